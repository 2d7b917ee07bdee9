// The program's tables built into a temporary folder and read back by a new
// engine: the card tables empty with their columns, the dictionaries with
// every seed row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "card/tabele/opisy_tabel.h"
#include "card/tabele/stale.h"
#include "card/tabele/tabele_programu.h"
#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/text/qxllText.h"

namespace tabele_programu_test {

using qxdb_test::messageOf;
using qxdb_test::utf8;

// A chain of its own: an engine made by class name, a session and a
// database on a folder.
struct TLancuch {
    // Built from the bottom up: the session needs the engine, and the database needs the session.
    // The folder is given without a closing slash, which is added here.
    explicit TLancuch(const std::u16string& aKatalog) {
        const auto* klasa = TqxRegisterableComponent::FindRegisteredClass(u"TqxServerEngine");
        silnik.reset(dynamic_cast<TqxBaseServerEngine*>(klasa->Create(nullptr).release()));
        sesja.reset(new TqxSession(nullptr));
        sesja->SetServerEngine(silnik.get());
        baza.reset(new TqxDatabase(nullptr));
        baza->SetAliasPath(aKatalog + u"/");
        baza->SetSession(sesja.get());
    }
    // Takes the chain down from the top, so that no part outlives the one it is attached to.
    ~TLancuch() {
        baza.reset();
        sesja.reset();
        silnik.reset();
    }
    TqxOwnedComponent<TqxBaseServerEngine> silnik;
    TqxOwnedComponent<TqxSession> sesja;
    TqxOwnedComponent<TqxDatabase> baza;
};

// Works with two folders: the card tables are built through the inherited `mine` and read back
// from `folder`, while the dictionaries of the read-back test go to `stale`.
class TabeleProgramuTest : public qxdb_test::TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        qxdbInitialize();
        stale = temp.Path("dane stale");
        std::filesystem::create_directories(utf8(stale));
    }
    // The table comes back closed, so a test can still set a filter before opening it.
    TqxOwnedComponent<TqxTable> Tabela(TqxDatabase& aBaza, std::u16string_view aPlik) {
        TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
        t->SetDatabase(&aBaza);
        t->SetTableName(aPlik);
        return t;
    }
    // The rows of a seed file, header first, read line by line (no value of
    // the seed files spans lines): a value in quotes may hold commas and
    // doubled quotes.
    static std::vector<std::vector<std::string>> Wzorce(std::u16string_view aPlik) {
        std::string nazwa = utf8(aPlik);
        // Cuts the four characters of ".dat"; the name has to end in an extension of that length.
        nazwa = nazwa.substr(0, nazwa.size() - 4);
        // A reader separate from the one in the builder, so that a mistake in either shows up as a
        // difference. A missing file gives no rows, which the row count in the test then reports.
        std::ifstream plik(std::string(QX_DICTIONARIES_DIR) + "/" + nazwa + ".csv");
        std::vector<std::vector<std::string>> wiersze;
        for (std::string linia; std::getline(plik, linia);) {
            // Starts with one empty field, so a line with n commas outside quotes gives n + 1
            // fields, and "2," gives "2" and an empty one.
            std::vector<std::string> pola(1);
            bool cytat = false;
            for (size_t i = 0; i < linia.size(); ++i) {
                // The doubled quote has to be tested before the single one; otherwise both its
                // characters would only toggle `cytat` and the quote would be lost from the value.
                if (linia[i] == '"' && cytat && i + 1 < linia.size() && linia[i + 1] == '"')
                    pola.back() += linia[++i];
                else if (linia[i] == '"')
                    cytat = !cytat;
                else if (linia[i] == ',' && !cytat)
                    pola.emplace_back();
                else
                    pola.back() += linia[i];
            }
            wiersze.push_back(pola);
        }
        return wiersze;
    }

    std::u16string stale;
};

TEST_F(TabeleProgramuTest, TheConstantListsAreThePrograms) {
    EXPECT_EQ(tabele_karty.front(), u"autorzy_publikacji.dat");
    EXPECT_EQ(tabele_karty.back(), u"wersje.dat");
    EXPECT_EQ(tabele_slownikow[1], u"s_klasyfikacja_KBN.dat");
    EXPECT_EQ(stopnie[10], u"inż.");
    // Each longer degree stands before every shorter one it contains.
    for (size_t i = 0; i < stopnie.size(); ++i)
        for (size_t j = i + 1; j < stopnie.size(); ++j)
            EXPECT_EQ(stopnie[i].find(stopnie[j]) == std::u16string_view::npos ||
                          stopnie[i].size() > stopnie[j].size(),
                      true)
                << utf8(stopnie[i]) << " / " << utf8(stopnie[j]);
    // Descriptions and name lists are matched by index, so a table added or moved in one has to be
    // added or moved in the other.
    for (size_t i = 0; i < tabele_karty.size(); ++i)
        EXPECT_EQ(opisy_tabel_karty()[i].plik, tabele_karty[i]);
    for (size_t i = 0; i < tabele_slownikow.size(); ++i)
        EXPECT_EQ(opisy_slownikow()[i].plik, tabele_slownikow[i]);
}

// Every edit whose text a store writes as it stands (its length is not
// taken from its column at start) fits its column: the data set would cut a
// longer text without a word.
TEST(OpisyTabel, EveryStoredEditsDesignedLengthFitsItsColumn) {
    struct TPole {
        std::u16string_view plik, kolumna;
        int dlugosc; // the edit's length as the editors are designed
    };
    const TPole pola[] = {
        {u"dane_podstawowe.dat", u"data_rozpoczecia", 10},
        {u"dane_podstawowe.dat", u"data_zakonczenia", 10},
        {u"dane_podstawowe.dat", u"data_uchwaly", 10},
        {u"osoby.dat", u"miejsce_pracy", 500},
        {u"osoby.dat", u"miejsce_pracy_adres", 250},
        {u"osoby.dat", u"PESEL", 11},
        {u"osoby.dat", u"data_ur", 10},
        {u"instytucje.dat", u"nazwa_1", 200},
        {u"instytucje.dat", u"nazwa_2", 200},
        {u"instytucje.dat", u"nazwa_3", 200},
        {u"instytucje.dat", u"nazwa_4", 200},
        {u"instytucje.dat", u"nazwa_5", 200},
        {u"instytucje.dat", u"kod_pocztowy", 250},
        {u"instytucje.dat", u"miejscowosc", 250},
        {u"instytucje.dat", u"ulica_numer", 250},
        {u"instytucje.dat", u"poczta", 250},
        {u"slowa_kluczowe.dat", u"nazwa_p", 250},
        {u"slowa_kluczowe.dat", u"nazwa_a", 250},
        {u"specjalnosci.dat", u"nazwa_p", 250},
        {u"specjalnosci.dat", u"nazwa_a", 250},
        {u"publikacje.dat", u"rok", 4},
    };
    for (const TPole& pole : pola) {
        SCOPED_TRACE(utf8(pole.plik) + " " + utf8(pole.kolumna));
        // Points into the list that opisy_tabel_karty returns by reference, so it stays valid
        // after the loops.
        const TKolumna* znaleziona = nullptr;
        for (const TOpisTabeli& opis : opisy_tabel_karty())
            if (opis.plik == pole.plik)
                for (const TKolumna& kolumna : opis.kolumny)
                    if (kolumna.nazwa == pole.kolumna)
                        znaleziona = &kolumna;
        // An assertion that ends the test, because the next lines use the pointer.
        ASSERT_NE(znaleziona, nullptr);
        EXPECT_EQ(znaleziona->rodzaj, TRodzajKolumny::Tekst);
        // A column may be wider than the edit; only a narrower one fails.
        EXPECT_GE(int(znaleziona->rozmiar), pole.dlugosc);
    }
}

TEST_F(TabeleProgramuTest, TheTablesAreBuiltAndReadBackByANewEngine) {
    {
        // This chain lives only for the build, so the dictionaries are closed again before
        // `slowniki` opens the same folder.
        TLancuch budowa(stale);
        UtworzTabeleKarty(*mine);
        UtworzSlowniki(*budowa.baza, qxUtf8ToUtf16(QX_DICTIONARIES_DIR));
    }
    // The first database and engine let go of the card tables here, so that `karta` reads what was
    // stored in the files and not what the building engine still holds.
    mine->Close();
    engine->SetActive(false);

    TLancuch karta(folder);
    TLancuch slowniki(stale);

    // The card tables: empty, with their columns in order.
    for (const TOpisTabeli& opis : opisy_tabel_karty()) {
        SCOPED_TRACE(utf8(opis.plik));
        TqxOwnedComponent<TqxTable> t = Tabela(*karta.baza, opis.plik);
        t->Open();
        EXPECT_EQ(t->RecordCount(), 0);
        // Ends the test on a mismatch, since the loop below reaches the fields by the index of the
        // description.
        ASSERT_EQ(t->FieldCount(), int(opis.kolumny.size()));
        for (size_t k = 0; k < opis.kolumny.size(); ++k) {
            const TKolumna& kolumna = opis.kolumny[k];
            TqxField* pole = t->Fields(int(k));
            EXPECT_EQ(utf8(pole->FieldName()), utf8(kolumna.nazwa));
            // The counterpart of the switch in utworz: a new kind of column needs a case in both.
            // Size is compared for text alone, the one kind for which the builder sets it.
            switch (kolumna.rodzaj) {
            case TRodzajKolumny::Tekst:
                EXPECT_EQ(pole->DataType(), ftString);
                EXPECT_EQ(pole->Size(), kolumna.rozmiar);
                break;
            case TRodzajKolumny::DlugiTekst:
                EXPECT_EQ(pole->DataType(), ftMemo);
                break;
            case TRodzajKolumny::Liczba:
                EXPECT_EQ(pole->DataType(), ftInteger);
                break;
            case TRodzajKolumny::DuzaLiczba:
                EXPECT_EQ(pole->DataType(), ftLargeint);
                break;
            case TRodzajKolumny::Licznik:
                EXPECT_EQ(pole->DataType(), ftAutoInc);
                break;
            }
        }
    }

    // The header's single row comes with its first edit.
    {
        TqxOwnedComponent<TqxTable> t = Tabela(*karta.baza, u"dane_podstawowe.dat");
        t->Open();
        t->Edit();
        t->FieldByName(u"rodzaj_zgloszenia")->SetAsString(u"rozpoczęcie");
        // This phrase holds all nine Polish letters with diacritics, so a wrong code page anywhere
        // on the way would spoil it.
        t->FieldByName(u"tytul_p")->SetAsString(u"Zażółć gęślą jaźń");
        t->Post();
        // Closing and reopening makes the values below come from the stored row.
        t->Close();
        t->Open();
        EXPECT_EQ(t->RecordCount(), 1);
        EXPECT_EQ(utf8(t->FieldByName(u"rodzaj_zgloszenia")->AsString()), "rozpoczęcie");
        EXPECT_EQ(utf8(t->FieldByName(u"tytul_p")->AsString()), "Zażółć gęślą jaźń");
    }
    // Authors' links get their ids from the engine.
    {
        TqxOwnedComponent<TqxTable> t = Tabela(*karta.baza, u"autorzy_publikacji.dat");
        t->Open();
        for (int osoba = 1; osoba <= 3; ++osoba) {
            t->Append();
            t->FieldByName(u"publikacje_id")->SetAsInteger(1);
            t->FieldByName(u"osoby_id")->SetAsInteger(osoba);
            t->Post();
        }
        // Starting from 0, this asks that the ids be positive and rising in the order the rows are
        // walked, hence distinct, but not that they be 1, 2, 3.
        int poprzedni = 0;
        for (t->First(); !t->Eof(); t->Next()) {
            const int id = t->FieldByName(u"id")->AsInteger();
            EXPECT_GT(id, poprzedni);
            poprzedni = id;
        }
        EXPECT_EQ(t->RecordCount(), 3);
    }

    // The dictionaries: every seed row, texts exactly, empty ids null.
    const int liczby[] = {416, 59, 55, 48, 249, 1050, 226, 117, 16, 10};
    // `liczby` follows the order of opisy_slownikow: liczby[1] = 59 belongs to
    // s_klasyfikacja_KBN.dat and liczby[8] = 16 to s_wojewodztwa.dat. Adding or removing a seed
    // row means changing its number here.
    for (size_t s = 0; s < opisy_slownikow().size(); ++s) {
        const TOpisTabeli& opis = opisy_slownikow()[s];
        SCOPED_TRACE(utf8(opis.plik));
        const auto wzorce = Wzorce(opis.plik);
        TqxOwnedComponent<TqxTable> t = Tabela(*slowniki.baza, opis.plik);
        t->Open();
        EXPECT_EQ(t->RecordCount(), liczby[s]);
        // One less for the header: 417 lines of s_jezyki.csv make 416 rows. An empty line would
        // count here, although the builder skips it.
        ASSERT_EQ(int(wzorce.size()) - 1, liczby[s]);
        // Row 0 is the header. The table and the file are walked in step, so the rows also have to
        // come back in the order of the seed file.
        size_t wiersz = 1;
        for (t->First(); !t->Eof(); t->Next(), ++wiersz) {
            ASSERT_LT(wiersz, wzorce.size());
            ASSERT_EQ(wzorce[wiersz].size(), opis.kolumny.size());
            for (size_t k = 0; k < opis.kolumny.size(); ++k) {
                TqxField* pole = t->FieldByName(opis.kolumny[k].nazwa);
                const std::string& oczekiwana = wzorce[wiersz][k];
                // Holds for text columns as well as for ids, since the builder clears the field
                // for an empty value of whatever kind. Numbers are compared as text, so a seed
                // "05" would fail against a stored 5.
                if (oczekiwana.empty())
                    EXPECT_TRUE(pole->IsNull()) << wiersz << " " << k;
                else
                    EXPECT_EQ(utf8(pole->AsString()), oczekiwana) << wiersz << " " << k;
            }
        }
        // With the counter starting at 1, it reaches the size of the list only when each data row
        // has been met.
        EXPECT_EQ(wiersz, wzorce.size());
    }

    // The journal list's year is a number the filter compares.
    {
        TqxOwnedComponent<TqxTable> t = Tabela(*slowniki.baza, u"s_lista_ministerstwa.dat");
        // Set while the table is closed, so it opens already filtered: 150 of the 1050 rows have
        // this year.
        t->SetFilter(u"rok=2014");
        t->SetFiltered(true);
        t->Open();
        EXPECT_EQ(t->RecordCount(), 150);
    }
    // Names are matched to the files without regard to case.
    {
        // The file was created with KBN in capitals.
        TqxOwnedComponent<TqxTable> t = Tabela(*slowniki.baza, u"s_klasyfikacja_kbn.dat");
        t->Open();
        EXPECT_EQ(t->RecordCount(), 59);
    }
    // Filters of the dictionaries and Polish letters in them.
    {
        TqxOwnedComponent<TqxTable> t = Tabela(*slowniki.baza, u"s_wojewodztwa.dat");
        t->SetFilterResync(false);
        t->Open();
        t->SetFilter(u"id=5");
        t->SetFiltered(true);
        t->Refresh();
        t->First();
        EXPECT_EQ(t->RecordCount(), 1);
        EXPECT_EQ(utf8(t->FieldByName(u"nazwa")->AsString()), "łódzkie");
        t->SetFilter(u"nazwa='śląskie'");
        // After each change of the filter the table goes back to its first row before a value is
        // read, so the value comes from a row the new filter admits.
        t->First();
        EXPECT_EQ(t->FieldByName(u"id")->AsInteger(), 12);
        t->SetFiltered(false);
        t->First();
        EXPECT_EQ(t->RecordCount(), 16);
    }
}

// Works on a copy of the whole seed folder and rewrites only s_jezyki.csv. That dictionary is the
// first in the list, so each bad version stops the build before another dictionary is reached, and
// the last, good version can build all ten.
TEST_F(TabeleProgramuTest, ASeedValueThatDoesNotFitStopsTheBuild) {
    const std::u16string wzorce = temp.Path("wzorce");
    std::filesystem::create_directories(utf8(wzorce));
    std::filesystem::copy(QX_DICTIONARIES_DIR, utf8(wzorce),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    {
        std::ofstream plik(utf8(wzorce) + "/s_jezyki.csv", std::ios::trunc);
        // One character over the column's 100. The row is reported as 2 because the header is not
        // counted.
        plik << "id,nazwa\n1,polski\n2,\"" << std::string(101, 'x') << "\"\n";
    }
    mine->Open();
    EXPECT_EQ(messageOf([&] { UtworzSlowniki(*mine, wzorce); }),
              "Orbelle: Tabela \"s_jezyki.dat\", kolumna \"nazwa\", wiersz 2: 101 znaków, "
              "kolumna mieści 100 [no error code]");
    {
        std::ofstream plik(utf8(wzorce) + "/s_jezyki.csv", std::ios::trunc);
        plik << "id,nazwa\n1,polski\nx,angielski\n";
    }
    EXPECT_EQ(messageOf([&] { UtworzSlowniki(*mine, wzorce); }),
              "Orbelle: Tabela \"s_jezyki.dat\", kolumna \"id\", wiersz 2: to nie liczba "
              "całkowita [no error code]");
    {
        std::ofstream plik(utf8(wzorce) + "/s_jezyki.csv", std::ios::trunc);
        // The file holds "japoński, ""日本語""", which is read as one value with a comma and quotes.
        // Its ń exists in code page 1250 and the three Japanese characters do not; at 15
        // characters it is far below the limit, so the length plays no part.
        plik << "id,nazwa\n1,\"japoński, \"\"日本語\"\"\"\n";
    }
    EXPECT_EQ(messageOf([&] { UtworzSlowniki(*mine, wzorce); }),
              "Orbelle: Tabela \"s_jezyki.dat\", kolumna \"nazwa\", wiersz 1: tekst spoza strony "
              "kodowej 1250 [no error code]");
    {
        std::ofstream plik(utf8(wzorce) + "/s_jezyki.csv", std::ios::trunc);
        plik << "id,nazwa,kod\n1,polski,pl\n";
    }
    // Only a part of the message is looked for, because the whole holds the path of the temporary
    // folder. The extra column is refused on the header alone, before a row is looked at.
    EXPECT_NE(messageOf([&] { UtworzSlowniki(*mine, wzorce); }).find("nie ma kolumn tabeli"),
              std::string::npos);
    // A quoted comma and quote survive whole.
    {
        std::ofstream plik(utf8(wzorce) + "/s_jezyki.csv", std::ios::trunc);
        plik << "id,nazwa\n1,\"polski, \"\"nowy\"\"\"\n2,\n";
    }
    // The failed builds have used the same database and table name, so this also shows that a
    // build can be repeated after an error.
    UtworzSlowniki(*mine, wzorce);
    TqxOwnedComponent<TqxTable> t = Tabela(*mine, u"s_jezyki.dat");
    t->Open();
    EXPECT_EQ(utf8(t->FieldByName(u"nazwa")->AsString()), "polski, \"nowy\"");
    t->Next();
    // The row "2," has an empty second field, which is stored as null and not as an empty text.
    EXPECT_TRUE(t->FieldByName(u"nazwa")->IsNull());
}

} // namespace tabele_programu_test
