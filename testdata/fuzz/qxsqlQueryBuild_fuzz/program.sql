select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from s_slowa_kluczowe order by nazwa_p;
select rola,count(*) as n from "instytucje.dat" as i,"rola_instytucji.dat" as r where i.id=r.instytucje_id group by rola order by rola;
select * from "instytucje.dat" where id in (select instytucje_id from "rola_instytucji.dat" where rola='wykonująca');
select id,nazwa from "s_jezyki.dat" where (nazwa='angielski') or (nazwa='polski') order by nazwa desc
