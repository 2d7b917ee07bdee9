// The completeness check of the stored card and the names of its main
// persons, for the File menu.
#include "card/dane/dane.h"

#include "card/karta/karta.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "platform/ui/qxpComboBox.h"

#include <QDate>

#include <map>

namespace {

// The length is passed on because a string view need not end in a null character.
QString z_utf16(std::u16string_view aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

// The persons' and institutions' count statements.
const char16_t kP1[] =
    u"select count(*) from \"osoby.dat\" where rola='autor rozprawy doktorskiej'";
const char16_t kP2[] = u"select count(*) from \"osoby.dat\" where rola='promotor'";
const char16_t kP3[] = u"select count(*) from \"osoby.dat\" where rola='recenzent'";
const char16_t kP4[] =
    u"select count(*) from \"osoby.dat\" where rola='autor rozprawy habilitacyjnej'";
const char16_t kP5[] = u"select count(*) from \"osoby.dat\" where rola='kierownik'";
// The join counts role rows that belong to a stored unit; a role row whose unit is gone does not
// count.
const char16_t kI1[] = u"select count(*) from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as "
                       u"r where i.id=r.instytucje_id and r.rola='nadająca stopień'";
const char16_t kI2[] = u"select count(*) from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as "
                       u"r where i.id=r.instytucje_id and r.rola='nostryfikująca'";
const char16_t kI3[] = u"select count(*) from \"instytucje.dat\" as i,\"rola_instytucji.dat\" as "
                       u"r where i.id=r.instytucje_id and r.rola='wykonująca'";

} // namespace

// Each failed check adds one line to wynik, in the order of the numbered steps, so the user sees
// the whole list at once and not just the first gap. The dates depend on the combo boxes of the
// window, while the lists, persons and institutions follow aRodzaj.
QString Tf_dane::sprawdz_kopletnosc(int aRodzaj) {
    Tf_karta& k = okno_;
    const int zgloszenie = k.cb_rodz_zglo->currentIndex();
    // With this flag set, the checks of the work itself (its dates, texts, lists and, for kinds 2
    // and 4, its persons) are skipped, and those of the nostrification remain.
    const bool tylko = k.F_TylkoNostryfikacja;
    const QDate dzis = QDate::currentDate();
    QString wynik;
    const auto brak = [&wynik](const char16_t* aTekst) { wynik += z_utf16(aTekst) + u'\n'; };

    // The header row's texts; an empty card has none.
    otworz(*Query3, QStringLiteral(
                        "select data_rozpoczecia,data_zakonczenia,data_uchwaly,tytul_p,tytul_a,"
                        "dziedzina_men,dziedzina_oecd,wypelnia_nazwisko,wypelnia_imie,"
                        "wypelnia_tel from \"dane_podstawowe.dat\""));
    // The row is copied out of Query3 because liczba_wierszy opens the same query for the counts
    // further down.
    std::map<QString, QString> naglowek;
    Query3->First();
    if (!Query3->Eof())
        for (int i = 0; i < Query3->FieldCount(); ++i)
            naglowek[z_utf16(Query3->Fields(i)->FieldName())] =
                z_utf16(Query3->Fields(i)->AsString());
    Query3->Close();
    // The map gives an empty text for a name it does not hold, so an empty card reports its header
    // fields as missing without a case of its own. A name asked for here also has to stand in the
    // select above, or it reads as missing on any card.
    const auto pole = [&naglowek](const char* aNazwa) {
        return naglowek[QString::fromLatin1(aNazwa)];
    };
    // Present: a real date from aOd to today.
    const auto data = [&](const char* aNazwa, const QDate& aOd) {
        return Tf_karta::sprawdz_date(pole(aNazwa), dzis, aOd) == 1;
    };

    // 1. The dates of the work.
    if (!tylko) {
        // Index 1 needs a start date from 1 January of last year on: during 2014 that is
        // 01-01-2013 or later. Index 2 needs both the start and the end, with fixed earliest
        // dates. Any other index checks no dates here.
        if (zgloszenie == 1) {
            if (!data("data_rozpoczecia", QDate(dzis.year() - 1, 1, 1)))
                brak(u" - daty rozpoczęcia pracy");
        } else if (zgloszenie == 2) {
            if (!data("data_rozpoczecia", QDate(2000, 1, 1)))
                brak(u" - daty rozpoczęcia pracy");
            if (!data("data_zakonczenia", QDate(2010, 1, 1)))
                brak(u" - daty zakończenia pracy");
        }
    }
    // 2. The resolution of the degree.
    const int rodzajOkna = k.cb_rodzaj_pracy->currentIndex();
    // This date is needed even when only the nostrification is reported; the flag changes just the
    // wording of the line.
    if (rodzajOkna >= 1 && rodzajOkna <= 4 && zgloszenie == 2 &&
        !data("data_uchwaly", QDate(2010, 1, 1)))
        brak(tylko ? u" - daty nostryfikacji" : u" - daty uchwały rady jednostki");
    // 3. The texts and lists.
    const bool stopien = aRodzaj >= 1 && aRodzaj <= 4;
    // The two classifications at the end of this block are needed for the degree kinds 1 to 4
    // only, the titles, KBN items and keywords for all kinds.
    if (!tylko) {
        if (pole("tytul_p").isEmpty())
            brak(u" - tytułu pracy w języku polskim");
        if (pole("tytul_a").isEmpty())
            brak(u" - tytułu pracy w języku angielskim");
        if (liczba_wierszy(u"select count(*) from \"kbn.dat\"") < 1)
            brak(u" - wybranych pozycji z klasyfikacji KBN");
        if (liczba_wierszy(u"select count(*) from \"slowa_kluczowe.dat\"") < 1)
            brak(u" - słów kluczowych");
        if (stopien && pole("dziedzina_men").isEmpty())
            brak(u" - wybranej pozycji z klasyfikacji CKdsSiT");
        if (stopien && pole("dziedzina_oecd").isEmpty())
            brak(u" - wybranej pozycji z klasyfikacji OECD");
    }
    // 4. The persons and institutions of the kind.
    const auto test = [&](const char16_t* aZapytanie, const char16_t* aBrak) {
        // One matching row is enough; how many there are is not told.
        if (liczba_wierszy(aZapytanie) < 1)
            brak(aBrak);
    };
    // These wordings are shared by several kinds; a text that a single kind uses stands at its
    // call.
    const char16_t* const p1 = u" - autora rozprawy doktorskiej";
    const char16_t* const p2 = u" - promotora rozprawy doktorskiej";
    const char16_t* const p3 = u" - recenzentów rozprawy doktorskiej";
    const char16_t* const p5 = u" - kierownika projektu";
    const char16_t* const i1 = u" - jednostki nadającej stopień";
    const char16_t* const i2 = u" - jednostki nostryfikującej stopień";
    const char16_t* const i3 = u" - jednostki, w której wykonano projekt";
    switch (aRodzaj) {
    case 1:
    case 2:
        // Kind 1 needs the persons and the granting unit in any case. Kind 2 drops them when only
        // the nostrification is reported, but still needs the nostrifying unit.
        if (aRodzaj == 1 || !tylko) {
            test(kP1, p1);
            test(kP2, p2);
            test(kP3, p3);
            test(kI1, i1);
        }
        if (aRodzaj == 2)
            test(kI2, i2);
        break;
    case 3:
    case 4:
        // The same pattern as for kinds 1 and 2, with the author of the habilitation and without a
        // supervisor.
        if (aRodzaj == 3 || !tylko) {
            test(kP4, u" - autora pracy");
            test(kP3, u" - recenzentów habilitacji");
            test(kI1, i1);
        }
        if (aRodzaj == 4)
            test(kI2, i2);
        break;
    case 7:
        test(kP2, p2);
        test(kI3, i3);
        break;
    case 8:
        test(kP5, p5);
        test(kI3, i3);
        break;
    // Takes in the kinds without a case, 0, 5 and 6 among them. It asks for the same two entries
    // as kind 8 and differs in the wording for the unit.
    default:
        test(kP5, p5);
        test(kI3, u" - jednostki wykonującej projekt");
        break;
    }
    // 5. The person who fills in the card.
    if (pole("wypelnia_nazwisko").isEmpty() || pole("wypelnia_imie").isEmpty() ||
        pole("wypelnia_tel").isEmpty())
        brak(u" - danych osoby wypełniającej kartę");
    // 6. The head.
    if (!wynik.isEmpty())
        wynik.prepend(QStringLiteral("Dane niekompletne - brak:\n"));
    // An empty text tells the caller that nothing is missing, which is why the heading is added
    // only when there are lines below it.
    return wynik;
}

// Returns the first column of the first row, so aZapytanie has to be a count statement; it does
// not count the rows of a plain select. Query3 is closed again, and whatever was open in it before
// is lost.
int32_t Tf_dane::liczba_wierszy(std::u16string_view aZapytanie) {
    otworz(*Query3, z_utf16(aZapytanie));
    Query3->First();
    const int32_t liczba = Query3->Eof() ? 0 : Query3->Fields(0)->AsInteger();
    Query3->Close();
    return liczba;
}

// The main person depends on the kind: the author of the thesis for 1 to 4, the supervisor for 7
// and the head of the project for the rest. Several matches are all named.
QString Tf_dane::kierownik(int aRodzaj) {
    QString warunek;
    if (aRodzaj == 1 || aRodzaj == 2)
        warunek = QStringLiteral("rola='autor rozprawy doktorskiej'");
    else if (aRodzaj == 3 || aRodzaj == 4)
        warunek = QStringLiteral("rola='autor rozprawy habilitacyjnej'");
    else if (aRodzaj == 7)
        warunek = QStringLiteral("rola='promotor'");
    else
        warunek = QStringLiteral("rola='kierownik'");
    Query3->Close();
    // The statement is handed over as two lines, so the line break separates "where" from the
    // condition.
    Query3->SetSQL(std::vector<std::u16string>{
        u"select imie1,nazwisko from \"osoby.dat\" where", warunek.toStdU16String()});
    Query3->Open();
    Query3->First();
    // With no match the first row's columns read as empty: one blank.
    QString wynik;
    if (Query3->Eof()) {
        wynik = QStringLiteral(" ");
    } else {
        // The separator goes in front of each name but the first: two rows give "Jan Nowak, Ewa
        // Łęcka". The order is the one the query returns, as the statement has no "order by".
        for (bool pierwszy = true; !Query3->Eof(); Query3->Next(), pierwszy = false) {
            if (!pierwszy)
                wynik += QStringLiteral(", ");
            wynik += z_utf16(Query3->FieldByName(u"imie1")->AsString()) + u' ' +
                     z_utf16(Query3->FieldByName(u"nazwisko")->AsString());
        }
    }
    Query3->Close();
    return wynik;
}
