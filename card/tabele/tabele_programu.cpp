/*
 * Builds each table file from its TOpisTabeli: utworz turns the description into field and index
 * definitions and creates the file, and for a dictionary wypelnij then appends the rows of its CSV
 * file. The rows pass from wzorce, which reads the file and compares its header with the
 * description, to wstawWiersz, which checks every value before setting it. Errors leave through
 * blad as an exception, so nothing after a bad value runs except the clean-up in wypelnij. The
 * table has to exist before it is filled, and the CSV columns have to stand in the order of the
 * description, because values are matched to columns by position.
 */
#include "card/tabele/tabele_programu.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "card/tabele/opisy_tabel.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTableLocale.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Polish: texts in code page 1250.
constexpr uint32_t kLokalizacjaPolska = 0x0415;
// Has to agree with kLokalizacjaPolska: wstawWiersz tests texts against this code page, while the
// tables are created with that locale.
constexpr uint16_t kStronaKodowa = 1250;
// The batch is handed to the engine every this many bytes.
constexpr int32_t kPorcjaWstawiania = 1 << 20;

using TWiersz = std::vector<std::u16string>;

[[noreturn]] void blad(const std::u16string& aTekst) {
    throw EqxDatabaseError::qxCreate(std::u16string_view(aTekst));
}

std::string utf8(std::u16string_view aTekst) {
    return qxUtf16ToUtf8(aTekst);
}

// Gives a table that is attached and named but not yet open or created; the caller does either.
// The database is passed by address and has to outlive the result.
TqxOwnedComponent<TqxTable> tabela(TqxDatabase& aBaza, std::u16string_view aPlik) {
    TqxOwnedComponent<TqxTable> wynik(new TqxTable(nullptr));
    wynik->SetDatabase(&aBaza);
    wynik->SetTableName(aPlik);
    return wynik;
}

void utworz(TqxDatabase& aBaza, const TOpisTabeli& aOpis) {
    TqxOwnedComponent<TqxTable> t = tabela(aBaza, aOpis.plik);
    for (const TKolumna& kolumna : aOpis.kolumny) {
        TqxFieldDef& pole = t->FieldDefs().AddFieldDef();
        pole.Name = kolumna.nazwa;
        switch (kolumna.rodzaj) {
        case TRodzajKolumny::Tekst:
            pole.DataType = ftString;
            // Only text columns take a size; for the other kinds the type alone settles it, and
            // rozmiar stays unused.
            pole.Size = kolumna.rozmiar;
            break;
        case TRodzajKolumny::DlugiTekst:
            pole.DataType = ftMemo;
            break;
        case TRodzajKolumny::Liczba:
            pole.DataType = ftInteger;
            break;
        case TRodzajKolumny::DuzaLiczba:
            pole.DataType = ftLargeint;
            break;
        case TRodzajKolumny::Licznik:
            pole.DataType = ftAutoInc;
            break;
        }
    }
    // The first index of a description becomes the primary one, so the order of `indeksy` matters:
    // putting another index in front changes the primary key.
    bool pierwszy = true;
    for (const TIndeks& indeks : aOpis.indeksy) {
        TqxIndexOptions opcje;
        if (pierwszy)
            opcje.Include(ixPrimary);
        if (indeks.unikalny)
            opcje.Include(ixUnique);
        t->IndexDefs().Add(indeks.nazwa, indeks.pola, opcje);
        pierwszy = false;
    }
    // Set before CreateTable, since the handler works on the dictionary from which the table is
    // being created.
    t->SetOnCreateTable([](TqxTable&, TqxDataDictionary& aSlownik) {
        qxdbSetDictionaryLocale(aSlownik, kLokalizacjaPolska);
    });
    t->CreateTable();
}

// ---- The seed rows --------------------------------------------------------------------------

// The rows of a CSV text (RFC 4180), the header first.
std::vector<TWiersz> wierszeCsv(const std::string& aTekst) {
    std::vector<TWiersz> wiersze;
    TWiersz wiersz;
    std::string pole;
    bool wCudzyslowie = false;
    // Tells an empty line, which is skipped, from a line with an empty value: the line "" has an
    // empty `pole` too, but counts as a row of one empty field.
    bool cokolwiek = false;
    for (size_t i = 0; i < aTekst.size(); ++i) {
        const char c = aTekst[i];
        if (wCudzyslowie) {
            if (c != '"')
                pole += c;
            else if (i + 1 < aTekst.size() && aTekst[i + 1] == '"')
                pole += aTekst[++i];
            else
                wCudzyslowie = false;
            continue;
        }
        switch (c) {
        case '"':
            wCudzyslowie = true;
            cokolwiek = true;
            break;
        case ',':
            wiersz.push_back(qxUtf8ToUtf16(pole));
            pole.clear();
            cokolwiek = true;
            break;
        case '\r':
            break;
        case '\n':
            if (cokolwiek || !pole.empty()) {
                wiersz.push_back(qxUtf8ToUtf16(pole));
                wiersze.push_back(std::move(wiersz));
            }
            // The row may have just been moved from; clearing it gives it a known empty state for
            // the next line.
            wiersz.clear();
            pole.clear();
            cokolwiek = false;
            break;
        default:
            pole += c;
            cokolwiek = true;
            break;
        }
    }
    // The last line may lack its line end.
    if (cokolwiek || !pole.empty()) {
        wiersz.push_back(qxUtf8ToUtf16(pole));
        wiersze.push_back(std::move(wiersz));
    }
    return wiersze;
}

std::u16string nazwaBezRozszerzenia(std::u16string_view aPlik) {
    return std::u16string(qxdbTableNameWithoutExtension(aPlik));
}

std::vector<TWiersz> wzorce(const std::u16string& aKatalog, const TOpisTabeli& aOpis) {
    const std::u16string sciezka = aKatalog + u"/" + nazwaBezRozszerzenia(aOpis.plik) + u".csv";
    // Binary, so that line ends inside quoted values arrive unchanged; wierszeCsv itself drops a
    // carriage return outside quotes.
    std::ifstream plik(utf8(sciezka), std::ios::binary);
    if (!plik)
        blad(qxFormat("Brak pliku \"%s\" z wierszami tabeli \"%s\"", utf8(sciezka).c_str(),
                      utf8(aOpis.plik).c_str()));
    std::ostringstream tekst;
    tekst << plik.rdbuf();
    std::vector<TWiersz> wiersze = wierszeCsv(tekst.str());
    TWiersz oczekiwany;
    for (const TKolumna& kolumna : aOpis.kolumny)
        oczekiwany.emplace_back(kolumna.nazwa);
    if (wiersze.empty() || wiersze.front() != oczekiwany)
        blad(qxFormat("Plik \"%s\" nie ma kolumn tabeli \"%s\"", utf8(sciezka).c_str(),
                      utf8(aOpis.plik).c_str()));
    // The header stays in the result as element 0, and wypelnij starts after it.
    return wiersze;
}

[[noreturn]] void zlaWartosc(const TOpisTabeli& aOpis, const TKolumna& aKolumna, size_t aWiersz,
                             const char* aPowod) {
    blad(qxFormat("Tabela \"%s\", kolumna \"%s\", wiersz %d: %s", utf8(aOpis.plik).c_str(),
                  utf8(aKolumna.nazwa).c_str(), int(aWiersz), aPowod));
}

// aNumer counts data rows from 1, without the header or empty lines, so it can differ from the
// line in the file. On an error after Append the new row is left unposted, and wypelnij cancels
// it.
void wstawWiersz(TqxTable& aTabela, const TOpisTabeli& aOpis, const TWiersz& aWiersz,
                 size_t aNumer) {
    if (aWiersz.size() != aOpis.kolumny.size())
        blad(qxFormat("Tabela \"%s\", wiersz %d: %d wartości zamiast %d", utf8(aOpis.plik).c_str(),
                      int(aNumer), int(aWiersz.size()), int(aOpis.kolumny.size())));
    aTabela.Append();
    for (size_t k = 0; k < aWiersz.size(); ++k) {
        const TKolumna& kolumna = aOpis.kolumny[k];
        const std::u16string& wartosc = aWiersz[k];
        TqxField* pole = aTabela.FieldByName(kolumna.nazwa);
        if (wartosc.empty()) {
            pole->Clear();
            continue;
        }
        if (kolumna.rodzaj == TRodzajKolumny::Liczba ||
            kolumna.rodzaj == TRodzajKolumny::DuzaLiczba) {
            const std::string cyfry = utf8(wartosc);
            int64_t liczba = 0;
            const auto [koniec, kod] =
                std::from_chars(cyfry.data(), cyfry.data() + cyfry.size(), liczba);
            // The whole text has to be one number: "12a" stops at the "a" and is refused, as is a
            // leading space or plus sign. A Liczba also has to fit 32 bits, so 2147483648 passes
            // only as a DuzaLiczba.
            if (kod != std::errc() || koniec != cyfry.data() + cyfry.size() ||
                (kolumna.rodzaj == TRodzajKolumny::Liczba &&
                 (liczba < INT32_MIN || liczba > INT32_MAX)))
                zlaWartosc(aOpis, kolumna, aNumer, "to nie liczba całkowita");
            pole->SetAsLargeInt(liczba);
            continue;
        }
        // A character missing from the code page does not come back the same from the round trip.
        // Once this passes, each character is one byte, so the length compared below is also the
        // stored length.
        if (qxStringToWideString(qxWideStringToString(wartosc, kStronaKodowa), kStronaKodowa) !=
            wartosc)
            zlaWartosc(aOpis, kolumna, aNumer, "tekst spoza strony kodowej 1250");
        if (kolumna.rodzaj == TRodzajKolumny::Tekst && wartosc.size() > kolumna.rozmiar)
            blad(qxFormat("Tabela \"%s\", kolumna \"%s\", wiersz %d: %d znaków, kolumna mieści %d",
                          utf8(aOpis.plik).c_str(), utf8(kolumna.nazwa).c_str(), int(aNumer),
                          int(wartosc.size()), int(kolumna.rozmiar)));
        pole->SetAsString(wartosc);
    }
    aTabela.Post();
}

void wypelnij(TqxDatabase& aBaza, const TOpisTabeli& aOpis, const std::u16string& aKatalog) {
    const std::vector<TWiersz> wiersze = wzorce(aKatalog, aOpis);
    TqxOwnedComponent<TqxTable> t = tabela(aBaza, aOpis.plik);
    t->Open();
    t->BeginBatchAppend(kPorcjaWstawiania);
    try {
        for (size_t i = 1; i < wiersze.size(); ++i)
            wstawWiersz(*t, aOpis, wiersze[i], i);
    } catch (...) {
        // The unposted row goes first, then the batch, and the error passes on to the caller.
        t->Cancel();
        t->CancelBatchAppend();
        throw;
    }
    t->EndBatchAppend();
    t->Close();
}

} // namespace

void UtworzTabeleKarty(TqxDatabase& aBaza) {
    for (const TOpisTabeli& opis : opisy_tabel_karty())
        utworz(aBaza, opis);
}

// Each dictionary is finished before the next is begun, so an error leaves the earlier ones built
// and the later ones untouched.
void UtworzSlowniki(TqxDatabase& aBaza, const std::u16string& aKatalogWzorcow) {
    for (const TOpisTabeli& opis : opisy_slownikow()) {
        utworz(aBaza, opis);
        wypelnij(aBaza, opis, aKatalogWzorcow);
    }
}
