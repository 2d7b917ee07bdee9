-- The SQL texts the card program sends to the engine: its dictionary
-- queries, the card tables' reads and changes, the version rows, and the
-- record filters it sets (wrapped as the filter driver wraps them). Texts
-- that the program builds by joining pieces are given with sample values
-- (identifiers 7 and 12, sample roles and names). One statement a line; a
-- line starting with "--" is a comment.
select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from s_slowa_kluczowe order by nazwa_p
select id,nazwa_p,lower(nazwa_p) as lnazwa_p,nazwa_a,lower(nazwa_a) as lnazwa_a from s_specjalnosci order by nazwa_p
select id,rok,czasopismo,lower(czasopismo) as lczasopismo from s_lista_ministerstwa order by rok, czasopismo
select id,nazwa from "s_klasyfikacja_MNiSW.dat" where id_nad is null order by nazwa
select id,nazwa,id_nad from "s_klasyfikacja_MNiSW.dat" where id_nad is not null order by id_nad,nazwa
select id,nazwa from "s_klasyfikacja_kbn.dat" order by nazwa
select id,nazwa from "s_kraje.dat" order by nazwa
select id,nazwa from "s_wojewodztwa.dat" order by nazwa
select id,nazwa from "s_jezyki.dat" where (nazwa='angielski') or (nazwa='polski') order by nazwa desc
select id,nazwa from "s_jezyki.dat" where (nazwa<>'angielski') and (nazwa<>'polski') order by nazwa
select id,nazwa from "s_klasyfikacja_oecd.dat" where id_nad is null order by nazwa
select id,nazwa,id_nad from "s_klasyfikacja_oecd.dat" where id_nad is not null order by id_nad,nazwa
select rola,count(*) as n from "osoby.dat" group by rola order by rola
select rola,count(*) as n from "instytucje.dat" as i,"rola_instytucji.dat" as r where i.id=r.instytucje_id group by rola order by rola
select * from  "instytucje.dat"
select * from "instytucje.dat" where id in (select instytucje_id from "rola_instytucji.dat" where rola='nadająca stopień')
select * from "instytucje.dat" where id in (select instytucje_id from "rola_instytucji.dat" where rola='')
select * from  "instytucje.dat" where id in (select instytucje_id from "rola_instytucji.dat" where rola='wykonująca')
select imie1,imie2,przedrostek_nazwiska,nazwisko from "osoby.dat" as o,"autorzy_publikacji.dat" as a where a.osoby_id=o.id and a.publikacje_id=7
select o.id,imie1,imie2,przedrostek_nazwiska,nazwisko from "osoby.dat" as o,"autorzy_publikacji.dat" as a where a.osoby_id=o.id and a.publikacje_id=7
select i.id,nazwa_1,nazwa_2,nazwa_3 from "instytucje.dat" as i,"autorzy_publikacji.dat" as a where a.instytucje_id=i.id and a.publikacje_id=7
select imie1,nazwisko from "osoby.dat" as o,"autorzy_publikacji.dat" as a where a.osoby_id=o.id and a.publikacje_id=7
delete from "rola_instytucji.dat" where instytucje_id=12 and rola='nostryfikująca'
insert into "rola_instytucji.dat" (instytucje_id,rola) values (12,'nostryfikująca')
delete from "autorzy_publikacji.dat" where publikacje_id=7
insert into "autorzy_publikacji.dat" (publikacje_id,osoby_id) values (7,12)
insert into "autorzy_publikacji.dat" (publikacje_id,instytucje_id) values (7,12)
delete from "publikacje.dat" where id=7
delete from "osoby.dat" where id=12
update "osoby.dat" set rola=null where id=12
delete from "osoby.dat"
delete from "instytucje.dat"
delete from "jezyki.dat"
delete from "kbn.dat"
delete from "specjalnosci.dat"
delete from "slowa_kluczowe.dat"
delete from "publikacje.dat"
delete from "autorzy_publikacji.dat"
delete from "rola_instytucji.dat"
select max(id) from "osoby.dat"
select max(id) from "publikacje.dat"
select id from "autorzy_publikacji.dat" where osoby_id=12
select id from "autorzy_publikacji.dat" where instytucje_id=12
select count(*) from "osoby.dat" where rola='autor rozprawy doktorskiej'
select count(*) from "osoby.dat" where rola='promotor'
select count(*) from "osoby.dat" where rola='recenzent'
select count(*) from "osoby.dat" where rola='autor rozprawy habilitacyjnej'
select count(*) from "osoby.dat" where rola='kierownik'
select count(*) from "instytucje.dat" as i,"rola_instytucji.dat" as r where i.id=r.instytucje_id and r.rola='nadająca stopień'
select count(*) from "instytucje.dat" as i,"rola_instytucji.dat" as r where i.id=r.instytucje_id and r.rola='nostryfikująca'
select count(*) from "instytucje.dat" as i,"rola_instytucji.dat" as r where i.id=r.instytucje_id and r.rola='wykonująca'
select imie1,nazwisko from "osoby.dat" where\r\nrola='autor rozprawy doktorskiej'
select imie1,nazwisko from "osoby.dat" where\r\nrola='promotor'
select * from "osoby.dat" where PESEL='80010112345'
select * from "osoby.dat" where id_qim=12
select * from "osoby.dat" where lower(imie1)='jan' and lower(nazwisko)='kowalski'
select * from "instytucje.dat" where jest_nowa is not null and lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5)='politechnika łódzka'
select * from "instytucje.dat" where jest_nowa is not null and id_qim=12 and lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5)='wydział chemiczny'
select * from "instytucje.dat" where jest_nowa is null and id_qim=12
select rola from "rola_instytucji.dat" where instytucje_id=12
delete from "wersje.dat"
insert into "wersje.dat" (wersja, rodzaj) values ('1.0.3.12','program')
insert into "wersje.dat" (wersja, rodzaj) values ('2015.1.0.4','dane')
select wersja from "s_wersje.dat" where rodzaj='dane'
update "s_wersje.dat" set wersja='2015.1.0.5' where rodzaj='dane'
SELECT * FROM x WHERE id=12;
SELECT * FROM x WHERE rola='promotor';
SELECT * FROM x WHERE lnazwa_p like 'chemia%';
SELECT * FROM x WHERE lnazwa_a like '%chemistry%';
SELECT * FROM x WHERE lnazwa_p='o''brien';
SELECT * FROM x WHERE lczasopismo like 'acta%';
SELECT * FROM x WHERE lczasopismo like '%acta%' and rok=2006;
