/*
 * Describes in code the layout of two sets of .dat tables, those of a card and the dictionaries,
 * as lists of columns with a kind and a size and lists of indexes. Small helpers build the column
 * entries, and two builder functions put the tables together. The public functions at the end run
 * their builder once and then hand out the same constant list. Nothing here opens a table; a
 * caller reads the descriptions by reference.
 */
#include "card/tabele/opisy_tabel.h"

namespace {

using R = TRodzajKolumny;

// The names passed to these helpers are literals, which last as long as the program, so the view
// is valid however long a description lives.
TKolumna tekst(std::u16string_view aNazwa, uint16_t aRozmiar) {
    return {aNazwa, R::Tekst, aRozmiar};
}
// For long text with no declared length, such as titles and abstracts. The size field is 0, as in
// the numeric columns; only the Tekst kind carries a length.
TKolumna dlugi(std::u16string_view aNazwa) {
    return {aNazwa, R::DlugiTekst, 0};
}
TKolumna liczba(std::u16string_view aNazwa) {
    return {aNazwa, R::Liczba, 0};
}
// The central database sends its identifiers as 64-bit integers.
TKolumna centralny(std::u16string_view aNazwa) {
    return {aNazwa, R::DuzaLiczba, 0};
}

// Names of people, of places and of dictionary entries; texts of institutions.
constexpr uint16_t kNazwa = 100;
// Sizes matching columns on both sides: Czasopismo_nazwa of a publication and czasopismo of the
// journal list both take 255, so a listed title fits the card. Change the constant, not one
// column, to keep them equal.
constexpr uint16_t kDluga = 255;
// The editors' lengths of an institution's seat address and of a person's
// workplace: a stored text is never cut.
constexpr uint16_t kAdres = 250;
// A workplace text of 300 would overflow kDluga but fits here.
constexpr uint16_t kMiejscePracy = 500;

// ID_QIM has two kinds: 64-bit through centralny for the card's basic data, institutions and
// people, but plain Liczba in the language, kbn, keyword and speciality tables. Choose the helper
// by table, not by column name. Empty braces at the end of an entry mean that the table has no
// index.
std::vector<TOpisTabeli> tabeleKarty() {
    // Shared by institutions, people and publications with the flag false; autorzy_publikacji.dat,
    // whose id is a Licznik, writes its own po_id with true.
    const TIndeks poId{u"po_id", u"id", false};
    return {
        {u"autorzy_publikacji.dat",
         {{u"id", R::Licznik, 0},
          liczba(u"publikacje_id"),
          liczba(u"osoby_id"),
          liczba(u"instytucje_id")},
         {{u"po_id", u"id", true}, {u"po_publikacji", u"publikacje_id", false}}},
        {u"dane_podstawowe.dat",
         {tekst(u"rodzaj_pracy", kNazwa),
          tekst(u"rodzaj_zgloszenia", 30),
          centralny(u"ID_QIM"),
          tekst(u"numer_grantu", 50),
          tekst(u"data_rozpoczecia", 20),
          tekst(u"data_zakonczenia", 20),
          tekst(u"data_uchwaly", 20),
          dlugi(u"tytul_p"),
          dlugi(u"tytul_a"),
          dlugi(u"tytul_org"),
          dlugi(u"charakterystyka_p"),
          dlugi(u"charakterystyka_a"),
          dlugi(u"oferta_p"),
          dlugi(u"oferta_a"),
          dlugi(u"wspolpraca_miedzynar"),
          dlugi(u"uwagi"),
          tekst(u"dziedzina_men", kNazwa),
          tekst(u"dyscyplina_men", kNazwa),
          tekst(u"dziedzina_oecd", kNazwa),
          tekst(u"dyscyplina_oecd", kNazwa),
          tekst(u"wypelnia_nazwisko", 60),
          tekst(u"wypelnia_imie", 40),
          tekst(u"wypelnia_tel", 30),
          tekst(u"wypelnia_email", 60),
          tekst(u"jawnosc", 50),
          tekst(u"wypelnia_faks", 30)},
         {}},
        {u"instytucje.dat",
         {liczba(u"id"), centralny(u"ID_QIM"), tekst(u"nazwa_1", kDluga), tekst(u"nazwa_2", kDluga),
          tekst(u"nazwa_3", kDluga), tekst(u"nazwa_4", kDluga), tekst(u"nazwa_5", kDluga),
          tekst(u"jest_nowa", 5), tekst(u"kraj", kNazwa), liczba(u"kraj_ID_QIM"),
          liczba(u"wojewodztwo_ID_QIM"), tekst(u"kod_pocztowy", kAdres),
          tekst(u"miejscowosc", kAdres), tekst(u"ulica_numer", kAdres), tekst(u"poczta", kAdres)},
         {poId}},
        {u"jezyki.dat", {liczba(u"ID_QIM"), tekst(u"nazwa", kNazwa)}, {}},
        {u"kbn.dat", {liczba(u"ID_QIM"), tekst(u"nazwa", kNazwa)}, {}},
        {u"osoby.dat",
         {liczba(u"id"), centralny(u"ID_QIM"), tekst(u"rola", 40), tekst(u"imie1", 40),
          tekst(u"imie2", 40), tekst(u"przedrostek_nazwiska", 20), tekst(u"nazwisko", 60),
          // Every degree of the list, each with its blank, fits.
          tekst(u"stopien", 150), centralny(u"miejsce_pracy_ID_QIM"),
          tekst(u"miejsce_pracy", kMiejscePracy), tekst(u"miejsce_pracy_adres", kDluga),
          tekst(u"plec", 20), tekst(u"obywatelstwo", kNazwa), liczba(u"obywatelstwo_ID_QIM"),
          tekst(u"PESEL", 20), tekst(u"data_ur", 20), tekst(u"dyscyplina_kbn", kNazwa),
          tekst(u"telefon_publiczny", 30), tekst(u"telefon_kontaktowy", 30),
          tekst(u"email_publiczny", 60), tekst(u"email_kontaktowy", 60)},
         {poId}},
        {u"publikacje.dat",
         {liczba(u"id"), tekst(u"rodzaj", kNazwa), dlugi(u"tytul"),
          tekst(u"Czasopismo_nazwa", kDluga), tekst(u"Czasopismo_id", 20), dlugi(u"wskaznik"),
          tekst(u"rok", 10), tekst(u"jezyk", kNazwa), dlugi(u"streszczenie_p"),
          dlugi(u"streszczenie_a")},
         {poId}},
        {u"rola_instytucji.dat", {liczba(u"instytucje_id"), tekst(u"rola", 40)}, {}},
        {u"slowa_kluczowe.dat",
         {tekst(u"nazwa_p", kDluga), tekst(u"nazwa_a", kDluga), liczba(u"ID_QIM"),
          liczba(u"zmiana_p"), liczba(u"zmiana_a")},
         {}},
        {u"specjalnosci.dat",
         {tekst(u"nazwa_p", kDluga), tekst(u"nazwa_a", kDluga), liczba(u"ID_QIM"),
          liczba(u"zmiana_p"), liczba(u"zmiana_a")},
         {}},
        {u"wersje.dat", {tekst(u"wersja", 20), tekst(u"rodzaj", 30)}, {}},
    };
}

std::vector<TOpisTabeli> slowniki() {
    // Unlike the po_id shared by the card's tables, this one has the flag true.
    const TIndeks poId{u"po_id", u"id", true};
    // Fits only tables with a column called nazwa; the bilingual ones have nazwa_p instead and
    // need their own index.
    const TIndeks poNazwie{u"po_nazwie", u"nazwa", false};
    // The two classifications: domains and disciplines under them.
    const std::vector<TKolumna> klasyfikacja{liczba(u"id"), tekst(u"nazwa", kNazwa),
                                             liczba(u"id_nad")};
    // A semicolon joins the columns of one key. With id_nad first and nazwa second, entries under
    // one parent stand together, ordered by name.
    const std::vector<TIndeks> indeksyKlasyfikacji{
        poId, poNazwie, {u"po_nadrzednej", u"id_nad;nazwa", false}};
    // Shared by keywords and specialities, so an edit here changes both tables.
    const std::vector<TKolumna> dwujezyczny{liczba(u"id"), tekst(u"nazwa_p", kDluga),
                                            tekst(u"nazwa_a", kDluga)};
    const std::vector<TIndeks> indeksyDwujezyczne{poId, {u"po_nazwie_p", u"nazwa_p", false}};
    return {
        {u"s_jezyki.dat", {liczba(u"id"), tekst(u"nazwa", kNazwa)}, {poId, poNazwie}},
        {u"s_klasyfikacja_KBN.dat", {liczba(u"id"), tekst(u"nazwa", kNazwa)}, {poId, poNazwie}},
        {u"s_klasyfikacja_MNiSW.dat", klasyfikacja, indeksyKlasyfikacji},
        {u"s_klasyfikacja_OECD.dat", klasyfikacja, indeksyKlasyfikacji},
        {u"s_kraje.dat", {liczba(u"id"), tekst(u"nazwa", kNazwa)}, {poId, poNazwie}},
        // The journal filter compares the year with a number.
        {u"s_lista_ministerstwa.dat",
         {liczba(u"id"), liczba(u"rok"), tekst(u"czasopismo", kDluga)},
         {poId, {u"po_roku", u"rok;czasopismo", false}}},
        {u"s_slowa_kluczowe.dat", dwujezyczny, indeksyDwujezyczne},
        {u"s_specjalnosci.dat", dwujezyczny, indeksyDwujezyczne},
        {u"s_wojewodztwa.dat", {liczba(u"id"), tekst(u"nazwa", 50)}, {poId, poNazwie}},
        {u"s_wersje.dat", {tekst(u"wersja", 20), tekst(u"rodzaj", 30)}, {}},
    };
}

} // namespace

// The list is built on the first call, and C++ makes that initialisation happen once even when
// threads race. The reference stays valid until the program's statics are destroyed.
const std::vector<TOpisTabeli>& opisy_tabel_karty() {
    static const std::vector<TOpisTabeli> opisy = tabeleKarty();
    return opisy;
}

const std::vector<TOpisTabeli>& opisy_slownikow() {
    static const std::vector<TOpisTabeli> opisy = slowniki();
    return opisy;
}
