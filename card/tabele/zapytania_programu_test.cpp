// The program's SQL texts (testdata/sql/program_queries.sql) on the
// program's own tables: the dictionaries built from their seed rows, the card
// tables with sample rows (the identifiers 7 and 12 the texts use, roles,
// Polish names, nulls). Each text runs through the SQL engine as the program
// runs it (a query's Open, the database's ExecQuery, a data set's SQL filter)
// and gives the rows SQLite gives for the same text on the same rows; after
// each change both hold the same tables.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "card/tabele/opisy_tabel.h"
#include "card/tabele/tabele_programu.h"
#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/ll/text/qxllText.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/sql/psm/qxsqlPsmRegistration.h"
#include "engine/sql/engine/qxsqlEngine.h"

namespace zapytania_programu_test {

using qxdb_test::messageOf;
using qxdb_test::utf8;

// A row: each value as text, "NULL" for a null.
using Wiersz = std::vector<std::string>;
using Wiersze = std::vector<Wiersz>;

// The card tables' sample rows, as INSERT texts that both engines run. The
// link table's identifiers come from the engines.
const char* const kProbki[] = {
    "insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia,ID_QIM,numer_grantu,"
    "tytul_p,dziedzina_men,wypelnia_nazwisko,wypelnia_imie) values ('doktorat','rozpoczęcie',0,"
    "'N N204 1234 33','Synteza związków żółci','Dziedzina nauk ścisłych','Źrebiec','Łucja')",
    "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,imie2,nazwisko,stopien,plec,obywatelstwo,"
    "obywatelstwo_ID_QIM,PESEL,data_ur) values (7,null,'autor rozprawy doktorskiej','Łukasz',"
    "'Paweł','Żółkiewski','mgr inż.','mężczyzna','Polska',1,'80010112345','01-01-1980')",
    "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,nazwisko,stopien,obywatelstwo_ID_QIM,"
    "miejsce_pracy_ID_QIM,miejsce_pracy) values (12,12,'promotor','JAN','KOWALSKI',"
    "'prof. dr hab.',-1,12,'Politechnika Łódzka')",
    "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,przedrostek_nazwiska,nazwisko,PESEL) values "
    "(4,null,'recenzent','Jan','von','Kowalski','80010112345')",
    "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,nazwisko) values "
    "(3,40,'recenzent','Ścibor','Ćwikła')",
    "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (5,null,'Anna','Nowak-Żak')",
    "insert into \"osoby.dat\" (id,ID_QIM,rola,imie1,nazwisko) values "
    "(6,31,'kierownik','Ewa','Łęcka')",
    "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (8,'promotor','Jerzy','Ąbel')",
    "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,kraj,kraj_ID_QIM,"
    "wojewodztwo_ID_QIM,kod_pocztowy,miejscowosc,ulica_numer,poczta) values (12,12,"
    "'Politechnika Łódzka','Wydział Chemiczny','Polska',1,5,'90-924','Łódź',"
    "'ul. Żeromskiego 116','Łódź')",
    "insert into \"instytucje.dat\" (id,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,jest_nowa) "
    "values (7,'POLITECHNIKA',' ŁÓDZKA','','','','1')",
    "insert into \"instytucje.dat\" (id,nazwa_1,jest_nowa) values (9,'Politechnika Łódzka','1')",
    "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1,nazwa_2,nazwa_3,nazwa_4,nazwa_5,jest_nowa) "
    "values (3,12,'Wydział',' Chemiczny','','','','1')",
    "insert into \"instytucje.dat\" (id,ID_QIM,nazwa_1) values (5,12,'Instytut Chemii')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (12,'nadająca stopień')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (12,'nostryfikująca')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (7,'wykonująca')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (3,'wykonująca')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (5,'pierwszego wdrożenia')",
    "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (9,'')",
    "insert into \"publikacje.dat\" (id,rodzaj,tytul,Czasopismo_nazwa,Czasopismo_id,wskaznik,rok,"
    "jezyk,streszczenie_p) values (7,'artykuł','Zażółć gęślą jaźń','Acta Arithmetica','1',"
    "'Acta Arith. 12 (2014) 1-20','2014','polski','Źdźbło — żółw')",
    "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values (12,'monografia','Łąki','2015')",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,12)",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,5)",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (7,7)",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,instytucje_id) values (7,12)",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (12,12)",
    "insert into \"autorzy_publikacji.dat\" (publikacje_id,instytucje_id) values (12,5)",
    "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (300,'polski')",
    "insert into \"jezyki.dat\" (ID_QIM,nazwa) values (12,'angielski')",
    "insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')",
    "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) values "
    "('chemia obliczeniowa','computational chemistry',61,0,0)",
    "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
    "('Łódź przemysłowa','industrial Łódź',1,1)",
    "insert into \"specjalnosci.dat\" (nazwa_p,nazwa_a,ID_QIM,zmiana_p,zmiana_a) values "
    "('chemia organiczna','organic chemistry',25,0,0)",
    "insert into \"wersje.dat\" (wersja,rodzaj) values ('1.0.3.11','program')",
    "insert into \"wersje.dat\" (wersja,rodzaj) values ('2015.1.0.3','dane')",
};

// Texts whose meaning differs between the engines on these rows, with the
// rows the program's meaning gives: lower maps the Polish capitals too
// (SQLite's maps only ASCII letters), so the institution written in capitals
// is found. A null name level makes the joined name null in both engines
// (institution 9 is found by neither), so that needs no rows of its own.
const std::map<std::string, Wiersze>& RecznieLiczone() {
    // The key is compared with the text byte for byte, so an entry must repeat its line of the SQL
    // file exactly. The main test counts the entries it meets and expects every one, so an entry
    // whose text has changed or gone fails there.
    static const std::map<std::string, Wiersze> wiersze = {
        {"select * from \"instytucje.dat\" where jest_nowa is not null and "
         "lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5)='politechnika łódzka'",
         {{"7", "NULL", "POLITECHNIKA", " ŁÓDZKA", "", "", "", "1", "NULL", "NULL", "NULL", "NULL",
           "NULL", "NULL", "NULL"}}},
    };
    return wiersze;
}

// The order of the file matters: the first three texts serve as the grid queries, and changes add
// up from one text to the next until a select follows.
std::vector<std::string> Teksty() {
    return qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql");
}

// Works byte by byte; in the default C locale only ASCII letters change, so Polish letters in
// UTF-8 stay whole. The length stays the same too, and offsets found in the result can be used on
// the original text. The cast is needed because tolower is undefined for negative char values.
std::string Male(std::string aTekst) {
    for (char& c : aTekst)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return aTekst;
}

// Cuts spaces and line ends, not tabs. For " nazwa " the first kept index is 1 and the last is 5,
// so 5 characters remain. A blank text is answered first, as substr would throw on npos.
std::string Przytnij(const std::string& aTekst) {
    const size_t od = aTekst.find_first_not_of(" \r\n");
    if (od == std::string::npos)
        return std::string();
    return aTekst.substr(od, aTekst.find_last_not_of(" \r\n") - od + 1);
}

// A collation callback for SQLite: the first argument is the collator given at registration, and
// the lengths are in bytes because the texts need not end in a zero. ICU's negative, zero or
// positive result is what SQLite expects.
int PolskiPorzadek(void* aCollator, int aLength1, const void* aText1, int aLength2,
                   const void* aText2) {
    UErrorCode status = U_ZERO_ERROR;
    return ucol_strcollUTF8(static_cast<UCollator*>(aCollator), static_cast<const char*>(aText1),
                            aLength1, static_cast<const char*>(aText2), aLength2, &status);
}

// The ORDER BY terms of a text: each column's name (without a correlation
// name) and the text's SQLite form, NULLs first in either direction as the
// engine sorts them. No terms for a text without ORDER BY.
struct TPorzadek {
    // In the order of the terms and in lower case, to be looked up among the lower-cased column
    // names of a result.
    std::vector<std::string> kolumny;
    std::string lite;
};

TPorzadek Porzadek(const std::string& aTekst) {
    TPorzadek wynik{{}, aTekst};
    // The search runs on the lower-cased copy, so any letter case is found, and the offset is then
    // used on the original text. The 8 added below is the length of "order by".
    const size_t at = Male(aTekst).rfind("order by");
    if (at == std::string::npos)
        return wynik;
    wynik.lite = aTekst.substr(0, at + 8);
    std::string reszta = aTekst.substr(at + 8);
    // For " a, b", of size 5, the terms start at 0 and 3; after the last one the start becomes 6
    // and the loop ends.
    for (size_t od = 0; od <= reszta.size();) {
        size_t koniec = reszta.find(',', od);
        if (koniec == std::string::npos)
            koniec = reszta.size();
        std::string term = Przytnij(reszta.substr(od, koniec - od));
        // SQLite counts NULL as the smallest value and would put it last in a descending order,
        // hence the explicit NULLS FIRST on every term.
        wynik.lite += (od == 0 ? " " : ", ") + term + " NULLS FIRST";
        // Without a direction after the name there is no space, and substr with npos takes the
        // whole term.
        const size_t spacja = term.find(' ');
        std::string nazwa = term.substr(0, spacja);
        if (const size_t kropka = nazwa.find('.'); kropka != std::string::npos)
            nazwa = nazwa.substr(kropka + 1);
        wynik.kolumny.push_back(Male(nazwa));
        od = koniec + 1;
    }
    return wynik;
}

// Holds the same tables twice: in the engine under test, reached through the base class's database
// mine, and in an in-memory SQLite database. The helpers either run a text on one side or compare
// the two sides, with every value turned into text so that rows compare as plain strings.
class ZapytaniaProgramu : public qxdb_test::TwoSessionChainTest {
protected:
    // The steps build on each other: the SQL engine and the table extension are set before the
    // database opens, the dictionaries are complete before they are copied to SQLite, and the
    // sample rows come last because they need the tables on both sides.
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        qxdbInitialize();
        qxRegisterSqlPsmClasses();
        sql.reset(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        // The card program's chain: its table files have the extension "dat".
        dynamic_cast<TqxServerEngine&>(*engine).SetSqlEngine(sql.get());
        dynamic_cast<TqxServerEngine&>(*engine).SetTableExtension(u"dat");
        mine->Open();
        UtworzSlowniki(*mine, qxUtf8ToUtf16(QX_DICTIONARIES_DIR));
        // A keyword with an apostrophe in its Polish text, which no seed row
        // has, for the grid filter that looks for one.
        {
            TqxOwnedComponent<TqxTable> t = Otworz(u"s_slowa_kluczowe.dat");
            t->Open();
            t->Append();
            // Added before the dictionaries are read back, so SQLite receives this row with the
            // others.
            t->FieldByName(u"id")->SetAsInteger(1000);
            t->FieldByName(u"nazwa_p")->SetAsString(u"O'Brien");
            t->FieldByName(u"nazwa_a")->SetAsString(u"O'Brien's law");
            t->Post();
        }

        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open("pl", &status);
        ASSERT_TRUE(U_SUCCESS(status));
        // The connection takes over the collator and closes it through the lambda when it is
        // itself closed. The registration comes before the tables are created, because their
        // columns name this collation.
        sqlite3_create_collation_v2(
            lite, "pl", SQLITE_UTF8, collator, PolskiPorzadek,
            [](void* aCollator) { ucol_close(static_cast<UCollator*>(aCollator)); });
        // The same tables, texts in Polish order, each also by its name
        // without the extension; the dictionaries' rows read back from the
        // engine.
        for (const auto* opisy : {&opisy_tabel_karty(), &opisy_slownikow()})
            for (const TOpisTabeli& opis : *opisy) {
                const std::string plik = utf8(opis.plik);
                std::string kolumny;
                for (const TKolumna& kolumna : opis.kolumny) {
                    // The names go into the text without quotes, so a column must be a plain SQL
                    // identifier.
                    kolumny += (kolumny.empty() ? "" : ",") + utf8(kolumna.nazwa);
                    switch (kolumna.rodzaj) {
                    case TRodzajKolumny::Tekst:
                        // With the collation on the column, SQLite's comparisons and ORDER BY
                        // follow Polish rules without any change to the texts themselves.
                        kolumny += " TEXT COLLATE pl";
                        break;
                    case TRodzajKolumny::DlugiTekst:
                        kolumny += " TEXT";
                        break;
                    case TRodzajKolumny::Liczba:
                    case TRodzajKolumny::DuzaLiczba:
                        // One type serves both number kinds, as SQLite's INTEGER holds up to 64
                        // bits.
                        kolumny += " INTEGER";
                        break;
                    case TRodzajKolumny::Licznik:
                        // Gives the table an entry in sqlite_sequence, which PolozProbki clears to
                        // start the numbering again.
                        kolumny += " INTEGER PRIMARY KEY AUTOINCREMENT";
                        break;
                    }
                }
                // The view's name is the file name less its last four characters: "osoby.dat" has
                // 9, so 5 remain and the view is "osoby". A text can then name the table either
                // way.
                LiteExec("CREATE TABLE \"" + plik + "\"(" + kolumny + ");CREATE VIEW \"" +
                         plik.substr(0, plik.size() - 4) + "\" AS SELECT * FROM \"" + plik + "\";");
            }
        for (const TOpisTabeli& opis : opisy_slownikow()) {
            const Wiersze wiersze = Tabela(opis.plik);
            // Guards the comparison itself: two empty dictionaries would agree and prove nothing.
            ASSERT_GT(wiersze.size(), 5u);
            const std::string plik = utf8(opis.plik);
            for (const Wiersz& wiersz : wiersze) {
                std::string wartosci;
                // Values are matched to columns by position, so the engine's field order has to be
                // the order of the description.
                for (size_t k = 0; k < wiersz.size(); ++k) {
                    std::string w = wiersz[k];
                    // Number columns go in bare and the others in quotes. A counter is quoted as
                    // well, and SQLite turns it back into an integer because of the column's type.
                    // The word NULL stands for a null, so a text with exactly that value could not
                    // be told from one.
                    if (w != "NULL" && opis.kolumny[k].rodzaj != TRodzajKolumny::Liczba &&
                        opis.kolumny[k].rodzaj != TRodzajKolumny::DuzaLiczba) {
                        // Doubles each apostrophe and steps over both. In O'Brien the quote is at
                        // 1; after the insertion the search goes on from 3, the B. A step of 1
                        // would find the inserted quote again and never end.
                        for (size_t at = 0; (at = w.find('\'', at)) != std::string::npos; at += 2)
                            w.insert(at, 1, '\'');
                        w = "'" + w + "'";
                    }
                    wartosci += (k ? "," : "") + w;
                }
                LiteExec("INSERT INTO \"" + plik + "\" VALUES (" + wartosci + ")");
            }
        }
        PolozProbki();
    }
    // The SQL engine is released last, because the server engine was given a bare pointer to it
    // and the base class's teardown still has to run. Closing SQLite also frees the collator.
    void TearDown() override {
        sqlite3_close(lite);
        TwoSessionChainTest::TearDown();
        sql.reset();
    }

    // Accepts several statements in one text, as the table and view creation needs. A failure is
    // reported together with the text and the test goes on; the message belongs to SQLite and is
    // freed here, where null is allowed.
    void LiteExec(const std::string& aTekst) {
        char* blad = nullptr;
        EXPECT_EQ(sqlite3_exec(lite, aTekst.c_str(), nullptr, nullptr, &blad), SQLITE_OK)
            << aTekst << ": " << (blad ? blad : "");
        sqlite3_free(blad);
    }
    // SQLite's rows of a query and its column names.
    Wiersze Lite(const std::string& aTekst, std::vector<std::string>* aKolumny = nullptr) {
        // Stays null when the text does not compile. The loops below test for that, so the result
        // is then empty after the reported failure.
        sqlite3_stmt* zdanie = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(lite, aTekst.c_str(), -1, &zdanie, nullptr), SQLITE_OK)
            << aTekst << ": " << sqlite3_errmsg(lite);
        Wiersze wiersze;
        for (int k = 0; aKolumny && zdanie && k < sqlite3_column_count(zdanie); ++k)
            aKolumny->push_back(Male(sqlite3_column_name(zdanie, k)));
        while (zdanie && sqlite3_step(zdanie) == SQLITE_ROW) {
            Wiersz wiersz;
            // The type is asked first because sqlite3_column_text gives a null pointer for a NULL,
            // from which no string can be built.
            for (int k = 0; k < sqlite3_column_count(zdanie); ++k)
                wiersz.push_back(
                    sqlite3_column_type(zdanie, k) == SQLITE_NULL
                        ? "NULL"
                        : reinterpret_cast<const char*>(sqlite3_column_text(zdanie, k)));
            wiersze.push_back(wiersz);
        }
        sqlite3_finalize(zdanie);
        return wiersze;
    }

    // The rows a data set shows from its first, and its column names.
    static Wiersze Czytaj(TqxDataset& aDane, std::vector<std::string>* aKolumny = nullptr) {
        // Names are lower-cased here and in Lite, so the two engines' lists can be compared
        // whatever case each reports.
        for (int k = 0; aKolumny && k < aDane.FieldCount(); ++k)
            aKolumny->push_back(Male(utf8(aDane.Fields(k)->FieldName())));
        Wiersze wiersze;
        // Starts from the first row every time, so the same data set can be read again after its
        // filter has changed.
        for (aDane.First(); !aDane.Eof(); aDane.Next()) {
            Wiersz wiersz;
            for (int k = 0; k < aDane.FieldCount(); ++k) {
                TqxField* pole = aDane.Fields(k);
                // A null is asked for separately, which keeps it apart from an empty text.
                wiersz.push_back(pole->IsNull() ? "NULL" : utf8(pole->AsString()));
            }
            wiersze.push_back(wiersz);
        }
        return wiersze;
    }
    // Only prepares the table component: the caller opens it, and can set a filter before that.
    TqxOwnedComponent<TqxTable> Otworz(std::u16string_view aPlik) {
        TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
        t->SetDatabase(mine.get());
        t->SetTableName(aPlik);
        return t;
    }
    // Uses a new table component for each reading, so the rows come from the database and not from
    // a data set the test is still working with.
    Wiersze Tabela(std::u16string_view aPlik) {
        TqxOwnedComponent<TqxTable> t = Otworz(aPlik);
        t->Open();
        return Czytaj(*t);
    }
    // A query as the dictionary grids' queries are set up.
    TqxOwnedComponent<TqxQuery> Zapytanie(const std::string& aTekst) {
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(mine.get());
        q->SetParamCheck(false);
        q->SetSQL(qxUtf8ToUtf16(aTekst));
        return q;
    }

    // New card tables with the sample rows, in both engines.
    void PolozProbki() {
        // The engine gets its card tables made anew, while SQLite's are only emptied. The
        // dictionaries are not touched on either side, so changes made to them stay for the later
        // texts.
        UtworzTabeleKarty(*mine);
        for (const TOpisTabeli& opis : opisy_tabel_karty())
            LiteExec("DELETE FROM \"" + utf8(opis.plik) + "\"");
        // AUTOINCREMENT remembers the highest identifier even after its row is deleted. Without
        // this, the link rows would get ever higher identifiers in SQLite than in the engine's new
        // tables.
        LiteExec("DELETE FROM sqlite_sequence");
        for (const char* probka : kProbki) {
            // An empty message means that the statement raised no error.
            EXPECT_EQ(messageOf([&] { mine->ExecQuery(qxUtf8ToUtf16(probka)); }), "") << probka;
            LiteExec(probka);
        }
        // Checks the starting point, so that a later difference can be put down to the text that
        // was run.
        TeSameTabele();
    }
    // Every card table (and with aSlowniki every dictionary) holds the same
    // rows in both engines.
    void TeSameTabele(bool aSlowniki = false) {
        for (const auto* opisy : {&opisy_tabel_karty(), &opisy_slownikow()}) {
            // The dictionaries are recognised by address, which relies on opisy_slownikow
            // returning a reference to the same object at each call.
            if (opisy == &opisy_slownikow() && !aSlowniki)
                continue;
            for (const TOpisTabeli& opis : *opisy) {
                Wiersze nasze = Tabela(opis.plik);
                Wiersze wzor = Lite("SELECT * FROM \"" + utf8(opis.plik) + "\"");
                // Neither side promises an order for a whole table, so both are sorted; duplicate
                // rows still count.
                std::sort(nasze.begin(), nasze.end());
                std::sort(wzor.begin(), wzor.end());
                EXPECT_EQ(nasze, wzor) << utf8(opis.plik);
            }
        }
    }

    // The same rows (as sets, in the same order of the ORDER BY columns
    // when the text has them).
    static void TeSameWiersze(Wiersze aNasze, const std::vector<std::string>& aKolumny,
                              Wiersze aWzor, const std::vector<std::string>& aPorzadek) {
        // Positions of the ORDER BY columns in the rows. Such a column must be among the result's
        // columns, otherwise its order could not be seen and the check fails.
        std::vector<size_t> klucze;
        for (const std::string& nazwa : aPorzadek) {
            const auto at = std::find(aKolumny.begin(), aKolumny.end(), nazwa);
            ASSERT_NE(at, aKolumny.end()) << nazwa;
            klucze.push_back(size_t(at - aKolumny.begin()));
        }
        // Reduces each row to its ORDER BY values and keeps the sequence of the rows. A row too
        // short for a key gives "?" there instead of a read past its end.
        const auto rzut = [&](const Wiersze& aWiersze) {
            Wiersze wynik;
            for (const Wiersz& wiersz : aWiersze) {
                Wiersz klucz;
                for (const size_t k : klucze)
                    klucz.push_back(k < wiersz.size() ? wiersz[k] : "?");
                wynik.push_back(klucz);
            }
            return wynik;
        };
        // Rows with equal keys may come in either order. With (A,2),(A,1) against (A,1),(A,2) the
        // keys are A,A on both sides and agree; the sorted comparison below then checks the full
        // rows.
        if (!klucze.empty()) {
            EXPECT_EQ(rzut(aNasze), rzut(aWzor)) << "order";
        }
        std::sort(aNasze.begin(), aNasze.end());
        std::sort(aWzor.begin(), aWzor.end());
        EXPECT_EQ(aNasze, aWzor);
    }

    // The server engine holds a bare pointer to this object, so it must outlive the engine's use
    // of it.
    TqxOwnedComponent<TqxSqlEngine> sql;
    sqlite3* lite = nullptr;
};

TEST_F(ZapytaniaProgramu, EveryTextGivesSQLitesRowsAndLeavesTheSameTables) {
    const std::vector<std::string> teksty = Teksty();
    // A file that was cut short or not found would otherwise pass with little or nothing tested.
    ASSERT_GE(teksty.size(), 70u);
    // The dictionary grids' queries, on which their filters are set.
    const std::vector<std::string> siatki(teksty.begin(), teksty.begin() + 3);
    // Set by each changing text and cleared when the samples are laid again. Changes in a row
    // therefore build on each other, and a select starts from the sample rows of the card tables.
    bool zmienione = false;
    // Count the checks actually made, so that a branch which silently stops running is noticed at
    // the end.
    int filtry = 0, wyrazenia = 0, reczne = 0;
    for (const std::string& tekst : teksty) {
        SCOPED_TRACE(tekst);
        const std::string maly = Male(tekst);
        const std::string filtr = "select * from x where ";
        if (maly.rfind("select", 0) == 0 && zmienione) {
            PolozProbki();
            zmienione = false;
        }
        // Comes before the general select branch, because these texts also begin with "select".
        // The x is no table: only the condition after the prefix is used.
        if (maly.rfind(filtr, 0) == 0) {
            // A record filter as the filter driver wraps it: the condition
            // on the cursor of every table and grid query with its column.
            const std::string warunek = tekst.substr(filtr.size(), tekst.size() - filtr.size() - 1);
            // The condition has to begin with its column: from "rola='promotor'" this takes
            // "rola", up to the first space or comparison sign.
            const std::string kolumna = Male(warunek.substr(0, warunek.find_first_of(" =<>")));
            // Each source pairs the SQLite query that gives the expected rows with the data set to
            // be filtered.
            std::vector<std::pair<std::string, TqxOwnedComponent<TqxDataset>>> zrodla;
            for (const char16_t* plik : {u"osoby.dat", u"instytucje.dat"}) {
                TqxOwnedComponent<TqxTable> t = Otworz(plik);
                zrodla.emplace_back("SELECT * FROM \"" + utf8(plik) + "\"", std::move(t));
            }
            for (const std::string& siatka : siatki) {
                TqxOwnedComponent<TqxQuery> q = Zapytanie(siatka);
                q->SetReadOnly(true);
                q->SetFilterTimeout(5000000);
                zrodla.emplace_back(siatka, std::move(q));
            }
            int trafione = 0;
            // Adds up the rows over all sources: a filter may pass nothing in one of them, but not
            // in all.
            size_t wierszy = 0;
            for (auto& zrodlo : zrodla) {
                const std::string& wzorzec = zrodlo.first;
                TqxDataset* dane = zrodlo.second.get();
                SCOPED_TRACE(wzorzec);
                // Opened without a filter at first, only to see whether the source has the column.
                // A source without it is passed over; the others are closed and opened again with
                // the filter set.
                dane->Open();
                if (!dane->FindField(qxUtf8ToUtf16(kolumna)))
                    continue;
                ++trafione;
                dane->Close();
                dane->SetFilterType(ftSqlWhere);
                dane->SetFilter(qxUtf8ToUtf16(warunek));
                dane->SetFiltered(true);
                Wiersze nasze;
                std::vector<std::string> kolumny;
                EXPECT_EQ(messageOf([&] {
                              dane->Open();
                              nasze = Czytaj(*dane, &kolumny);
                              EXPECT_EQ(dane->RecordCount(), int(nasze.size()));
                          }),
                          "");
                // SQLite gets the source as a subquery with the condition outside it, for example
                // SELECT * FROM (SELECT * FROM "osoby.dat") WHERE id=7. No order is asked for, so
                // only the sets of rows are compared.
                TeSameWiersze(nasze, kolumny,
                              Lite("SELECT * FROM (" + wzorzec + ") WHERE " + warunek), {});
                wierszy += nasze.size();
                // The table components set "id=" and "rola='...'" as
                // expression filters (type 0): the same rows.
                if (wzorzec.rfind("SELECT * FROM", 0) == 0 &&
                    Male(warunek).find(" like ") == std::string::npos) {
                    // Reached for the two tables, whose reference queries are written above in
                    // capitals, and only for conditions without LIKE. The filter type changes
                    // while the data set is open, and the rows must then be the same in the same
                    // order.
                    Wiersze wyrazenie;
                    EXPECT_EQ(messageOf([&] {
                                  dane->SetFilterType(ftSimple);
                                  wyrazenie = Czytaj(*dane);
                              }),
                              "");
                    EXPECT_EQ(wyrazenie, nasze) << "as an expression filter";
                    ++wyrazenia;
                }
            }
            EXPECT_GE(trafione, 1);
            EXPECT_GT(wierszy, 0u) << "the sample rows leave the filter nothing to pass";
            ++filtry;
        } else if (maly.rfind("select", 0) == 0) {
            // The engine runs the text as it stands; SQLite runs the form with NULLS FIRST, so
            // that nulls sort alike on both sides.
            const TPorzadek porzadek = Porzadek(tekst);
            TqxOwnedComponent<TqxQuery> q = Zapytanie(tekst);
            Wiersze nasze;
            std::vector<std::string> kolumny, kolumnyWzoru;
            EXPECT_EQ(messageOf([&] {
                          q->Open();
                          nasze = Czytaj(*q, &kolumny);
                      }),
                      "");
            const Wiersze wzor = Lite(porzadek.lite, &kolumnyWzoru);
            // The engine titles COUNT(*) "COUNT()".
            std::replace(kolumnyWzoru.begin(), kolumnyWzoru.end(), std::string("count(*)"),
                         std::string("count()"));
            // Compares the names, their number and their order, so a "select *" must also list its
            // columns alike.
            EXPECT_EQ(kolumny, kolumnyWzoru);
            EXPECT_FALSE(nasze.empty()) << "the sample rows leave the text nothing to find";
            if (const auto at = RecznieLiczone().find(tekst); at != RecznieLiczone().end()) {
                // The hand-written rows must differ from SQLite's; once the two agree, the entry
                // has lost its purpose and the text belongs to the ordinary comparison.
                EXPECT_NE(wzor, at->second);
                TeSameWiersze(nasze, kolumny, at->second, porzadek.kolumny);
                ++reczne;
            } else {
                TeSameWiersze(nasze, kolumny, wzor, porzadek.kolumny);
            }
        } else {
            // Any text that is not a select is run on both sides and the tables are compared at
            // once, so the failure names the text that caused it.
            EXPECT_EQ(messageOf([&] { mine->ExecQuery(qxUtf8ToUtf16(tekst)); }), "");
            LiteExec(tekst);
            zmienione = true;
            // The dictionaries are compared only when the text names one: their table names begin
            // with s_, here right after the opening quote, as in "s_slowa_kluczowe.dat".
            TeSameTabele(maly.find("\"s_") != std::string::npos);
        }
    }
    // These totals depend on the SQL file and the sample tables: a filter text added or removed
    // changes the first, and one whose column is in the two tables may change the second.
    EXPECT_EQ(filtry, 7);
    EXPECT_EQ(wyrazenia, 3);
    EXPECT_EQ(reczne, int(RecznieLiczone().size()));
}

} // namespace zapytania_programu_test

namespace zapytania_programu_test {

// The central database's identifiers are 64-bit: one beyond 2^53 (where a
// double would round it) goes in by SQL and by a data set, reads back
// exactly both ways and is found by its value.
TEST_F(ZapytaniaProgramu, ACentralIdentifierBeyond2To53IsStoredReadAndFoundExactly) {
    // The value is 9007199254740993. Above 2^53 doubles step by 2, so a path through a double
    // would give 9007199254740992 and fail the exact comparisons below.
    constexpr int64_t kDuzy = (int64_t(1) << 53) + 1;
    const std::string duzy = std::to_string(kDuzy);
    for (const std::string& tekst : {"update \"osoby.dat\" set ID_QIM=" + duzy +
                                         ",miejsce_pracy_ID_QIM=" + duzy + " where id=7",
                                     "update \"instytucje.dat\" set ID_QIM=" + duzy + " where id=9",
                                     "update \"dane_podstawowe.dat\" set ID_QIM=" + duzy}) {
        EXPECT_EQ(messageOf([&] { mine->ExecQuery(qxUtf8ToUtf16(tekst)); }), "") << tekst;
        LiteExec(tekst);
    }
    // Values are compared as text, so a difference in the last digit is enough to fail.
    TeSameTabele();
    for (const char* tabela : {"osoby.dat", "instytucje.dat", "dane_podstawowe.dat"}) {
        SCOPED_TRACE(tabela);
        // The condition writes the column in lower case while the table has ID_QIM, so the lookup
        // also relies on names matching in any case.
        TqxOwnedComponent<TqxQuery> q =
            Zapytanie(std::string("select ID_QIM from \"") + tabela + "\" where id_qim=" + duzy);
        q->Open();
        ASSERT_EQ(q->RecordCount(), 1);
        EXPECT_EQ(q->FieldByName(u"ID_QIM")->AsLargeInt(), kDuzy);
        EXPECT_EQ(utf8(q->FieldByName(u"ID_QIM")->AsString()), duzy);
    }
    // Written by a data set, found by SQL.
    {
        TqxOwnedComponent<TqxTable> t = Otworz(u"osoby.dat");
        t->Open();
        // The filter leaves the single row with id 12, which is then the current row that Edit
        // changes.
        t->SetFilter(u"id=12");
        t->SetFiltered(true);
        t->Edit();
        // Adding 2 keeps the value odd, so no double can hold it; adding 1 would give
        // 9007199254740994, which one can. It also differs from the number stored by SQL above, so
        // the search below can find only this write.
        t->FieldByName(u"miejsce_pracy_ID_QIM")->SetAsLargeInt(kDuzy + 2);
        t->Post();
    }
    TqxOwnedComponent<TqxQuery> q = Zapytanie("select id from \"osoby.dat\" where "
                                              "miejsce_pracy_id_qim=" +
                                              std::to_string(kDuzy + 2));
    q->Open();
    ASSERT_EQ(q->RecordCount(), 1);
    EXPECT_EQ(q->FieldByName(u"id")->AsInteger(), 12);
}

} // namespace zapytania_programu_test

namespace zapytania_programu_test {

// A query's result is read-only: its memo columns (the long texts the card
// print reads) still read, row after row.
TEST_F(ZapytaniaProgramu, AQuerysMemoColumnsRead) {
    TqxOwnedComponent<TqxQuery> q =
        Zapytanie("select id,tytul,streszczenie_p from \"publikacje.dat\" order by id");
    q->Open();
    std::vector<std::string> teksty;
    for (q->First(); !q->Eof(); q->Next())
        teksty.push_back(utf8(q->FieldByName(u"tytul")->AsString()) + "|" +
                         utf8(q->FieldByName(u"streszczenie_p")->AsString()));
    // Publication 7 comes before 12 by its identifier. The second has no abstract in the sample
    // rows, and its null reads as an empty text after the bar.
    EXPECT_EQ(teksty, (std::vector<std::string>{"Zażółć gęślą jaźń|Źdźbło — żółw", "Łąki|"}));
}

TEST_F(ZapytaniaProgramu, TheInstitutionsAskedLiveAreLiveUnlessTheirOrderHasNoIndex) {
    // As the program's Query3 and Query4 ask: a live result where the SELECT
    // allows one, else a copy with the same rows.
    const auto wiersze = [&](const std::string& aTekst, bool aLive, bool& aZmienialne) {
        TqxOwnedComponent<TqxQuery> q = Zapytanie(aTekst);
        q->SetRequestLive(aLive);
        q->Open();
        // Asked while the query is open, since the answer describes the result and not just the
        // request.
        aZmienialne = q->CanModify();
        std::vector<std::string> nazwy;
        for (q->First(); !q->Eof(); q->Next())
            nazwy.push_back(utf8(q->FieldByName(u"id")->AsString()) + "|" +
                            utf8(q->FieldByName(u"nazwa_1")->AsString()));
        q->Close();
        // The order is left out of the comparison: this test is about the same rows and about
        // whether they can be changed.
        std::sort(nazwy.begin(), nazwy.end());
        return nazwy;
    };
    for (const char* tekst : {"select * from \"instytucje.dat\"",
                              "select * from \"instytucje.dat\" order by nazwa_1"}) {
        SCOPED_TRACE(tekst);
        // Starts as true, so the false expected from the copy has to come from the query.
        bool zmienialne = true;
        const std::vector<std::string> kopia = wiersze(tekst, false, zmienialne);
        EXPECT_FALSE(zmienialne);
        ASSERT_FALSE(kopia.empty());
        const std::vector<std::string> zywe = wiersze(tekst, true, zmienialne);
        // The plain select must give a result that can be changed; the one ordered by nazwa_1
        // falls back to a copy even though a live one was asked for.
        EXPECT_EQ(zmienialne, std::string(tekst).find("order by") == std::string::npos);
        EXPECT_EQ(zywe, kopia);
    }
}

} // namespace zapytania_programu_test

