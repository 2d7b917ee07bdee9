// The duplicate checks of persons and institutions: before an editor stores
// a new entry, the data module looks the card up for the same person or
// unit and says what it found, whether to ask, and whether to refuse.
//
// Texts reach the statements as literals with their apostrophes doubled, and
// identifiers only as checked integers: a name such as O'Neill is looked up
// like any other, and no text can change a statement.
#include "card/dane/dane.h"

#include "card/karta/karta.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QLineEdit>

namespace dd {

// A column the result does not have reads as an empty text, because FindField gives null for it,
// so the messages are built without testing for columns first.
QString tekst(TqxDataset& aDane, std::u16string_view aPole) {
    TqxField* pole = aDane.FindField(aPole);
    return pole ? QString::fromStdU16String(pole->AsString()) : QString();
}

// Two texts joined by one blank, trimmed.
QString polacz(const QString& a, const QString& b) {
    return (a + u' ' + b).trimmed();
}

// The first row's id; 0 when there is none.
int32_t znaleziony(TqxDataset& aDane) {
    // Leaves the data set on the row it found; the callers read the other columns for their
    // message straight after this call.
    aDane.First();
    return aDane.Eof() ? 0 : aDane.FieldByName(u"id")->AsInteger();
}

// The text b has to end in a null character, since no length is passed with it.
bool rowne(const QString& a, const char16_t* b) {
    return QString::compare(a, QString::fromUtf16(b), Qt::CaseInsensitive) == 0;
}

} // namespace dd

// Works on a copy, as replace changes the string in place. The text d'Arc becomes 'd''Arc', and an
// empty text becomes an empty literal, not null.
QString Tf_dane::literal(const QString& aTekst) {
    return u'\'' + QString(aTekst).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// Searches by identifier or PESEL first and falls back to the name. An empty aKomunikat on return
// means that nobody was found. After a hit, either aIdOsoby holds the id and the user is to be
// asked whether it is the same person, or aStop is set, aIdOsoby stays 0 and the entry is refused.
void Tf_dane::SprawdzCzyJestOsoba(const QString& aSekcja, QString& aKomunikat, int32_t& aIdOsoby,
                                  bool& aStop) {
    Tf_karta& k = okno_;
    aKomunikat.clear();
    aStop = false;
    aIdOsoby = 0;
    // Query3 is shared with the institution check, the row counts and kierownik, so a result still
    // open in it is lost here.
    TqxQuery& z = *Query3;
    // Reads the current row, so it is called only once znaleziony has found one.
    const auto nazwa = [&] { return polacz_osobe(z); };
    int32_t id = 0;
    const QString qim = k.osoba_id->text();
    if (qim.isEmpty()) {
        // Without a central identifier the PESEL is the key. A blank one is left out, as it could
        // otherwise match persons stored without a number.
        if (!k.e_pesel->Text().trimmed().isEmpty()) {
            otworz(z, QStringLiteral("select * from \"osoby.dat\" where PESEL=") +
                          literal(k.e_pesel->Text()));
            id = dd::znaleziony(z);
            if (id > 0)
                aKomunikat = QStringLiteral("Osoba o takim numerze PESEL znajduje się już w "
                                            "systemie: ") +
                             nazwa() + QStringLiteral(", PESEL:") + dd::tekst(z, u"PESEL") +
                             QStringLiteral(", m.pracy:") + dd::tekst(z, u"miejsce_pracy") + u'\n';
        }
    } else {
        // A central identifier is a number; anything else finds nothing.
        bool liczba = false;
        const qlonglong n = qim.trimmed().toLongLong(&liczba);
        if (liczba) {
            // The parsed number is printed anew: 007 is searched as 7, and nothing of the typed
            // text itself reaches the statement.
            otworz(z, QStringLiteral("select * from \"osoby.dat\" where id_qim=") +
                          QString::number(n));
            id = dd::znaleziony(z);
            if (id > 0)
                aKomunikat = QStringLiteral("Ta osoba (zidentyfikowana w bazie \"Kestrava\")\n"
                                            "znajduje się już w systemie: ") +
                             nazwa() + u'\n';
        }
    }
    // The name is tried whenever the first search gave no hit, even with an identifier or PESEL
    // filled in. Only the first given name and the surname are compared, so a different second
    // name still counts as a hit.
    if (aKomunikat.isEmpty()) {
        otworz(z, QStringLiteral("select * from \"osoby.dat\" where lower(imie1)=") +
                      literal(k.e_imie1->text().toLower()) +
                      QStringLiteral(" and lower(nazwisko)=") +
                      literal(k.e_nazwisko->text().toLower()));
        id = dd::znaleziony(z);
        if (id > 0)
            aKomunikat =
                QStringLiteral("Osoba o takim imieniu i nazwisku znajduje się już w systemie: ") +
                nazwa() + u'\n';
    }
    // A message stands for a hit. The name search runs only without one, so z is still on the row
    // the message describes and the role can be read from it.
    if (!aKomunikat.isEmpty()) {
        const QString rola = dd::tekst(z, u"rola");
        if (rola.isEmpty()) {
            aKomunikat += QStringLiteral("Wprowadzona jako: Autor publikacji\n\nCzy jest to ta "
                                         "sama osoba?");
            aIdOsoby = id;
        } else {
            aKomunikat += QStringLiteral("Wprowadzona jako: ") + rola + QStringLiteral("\n\n");
            // A person who has a role may also be an author of a publication, so that section
            // asks. In other sections a further role is refused, whichever it is.
            if (!dd::rowne(aSekcja, u"Autorzy publikacji")) {
                aKomunikat += QStringLiteral("!!! Ta sama osoba nie może pełnić w pracy dwóch "
                                             "różnych ról (ani dwa razy tej samej roli)!!!");
                aStop = true;
            } else {
                aKomunikat += QStringLiteral("Czy jest to ta sama osoba?");
                aIdOsoby = id;
            }
        }
    }
    z.Close();
}

// The name pairs are trimmed on their own, so a missing second name or prefix leaves no double
// blank: dr hab., Ewa and Łęcka give "dr hab. Ewa Łęcka". The outer trim removes the leading blank
// of a person without a degree.
QString Tf_dane::polacz_osobe(TqxDataset& aDane) {
    return (dd::tekst(aDane, u"stopien") + u' ' +
            dd::polacz(dd::tekst(aDane, u"imie1"), dd::tekst(aDane, u"imie2")) + u' ' +
            dd::polacz(dd::tekst(aDane, u"przedrostek_nazwiska"), dd::tekst(aDane, u"nazwisko")))
        .trimmed();
}

// Picks one statement from the identifier and the jest_nowa mark, then weighs the stored roles of
// the unit against the role of the section. The three outputs work as in SprawdzCzyJestOsoba.
void Tf_dane::SprawdzCzyJestInstytucja(const QString& aSekcja, QString& aKomunikat,
                                       int32_t& aIdInstytucji, bool& aStop) {
    Tf_karta& k = okno_;
    aKomunikat.clear();
    aStop = false;
    aIdInstytucji = 0;
    QString klucz;
    // The names are joined with nothing between them and in level order, because the SQL
    // expression below joins its columns the same way and the two have to be equal.
    for (int poziom = 1; poziom <= 5; ++poziom)
        klucz += k.e_instytucja_nazwa[poziom]->text();
    klucz = klucz.toLower();
    const QString wyrazenie = QStringLiteral("lower(nazwa_1||nazwa_2||nazwa_3||nazwa_4||nazwa_5)=");
    const QString qim = k.instytucja_id->text();
    bool liczba = false;
    const qlonglong n = qim.trimmed().toLongLong(&liczba);
    QString sql, naglowek;
    // An empty identifier also fails to parse, so it is tested before liczba; the other way round,
    // a unit without an identifier would return unsearched.
    if (qim.isEmpty()) {
        sql = QStringLiteral("select * from \"instytucje.dat\" where jest_nowa is not null and ") +
              wyrazenie + literal(klucz);
        naglowek = QStringLiteral("Ta jednostka (która nie została zidentyfikowana w bazie "
                                  "\"Kestrava\")\nznajduje się już w systemie:\n");
    } else if (!liczba) {
        // A central identifier that is no number finds nothing.
        return;
    } else if (!k.jest_nowa->text().isEmpty()) {
        // Here the identifier is the parent's and several new units can share it, so the names
        // have to match as well.
        sql = QStringLiteral("select * from \"instytucje.dat\" where jest_nowa is not null and "
                             "id_qim=") +
              QString::number(n) + QStringLiteral(" and ") + wyrazenie + literal(klucz);
        naglowek = QStringLiteral("Ta jednostka (której nadrzędna została zidentyfikowana w "
                                  "bazie \"Kestrava\")\nznajduje się już w systemie:\n");
    } else {
        // Here the identifier is the unit's own, so the names are not compared.
        sql = QStringLiteral("select * from \"instytucje.dat\" where jest_nowa is null and "
                             "id_qim=") +
              QString::number(n);
        naglowek = QStringLiteral("Ta jednostka (zidentyfikowana w bazie \"Kestrava\")\n"
                                  "znajduje się już w systemie: ");
    }
    TqxQuery& z = *Query3;
    otworz(z, sql);
    const int32_t id = dd::znaleziony(z);
    if (id <= 0) {
        z.Close();
        return;
    }
    const QString reszta =
        (dd::tekst(z, u"nazwa_2").trimmed() + u' ' + dd::tekst(z, u"nazwa_3").trimmed() + u' ' +
         dd::tekst(z, u"nazwa_4").trimmed() + u' ' + dd::tekst(z, u"nazwa_5").trimmed())
            .trimmed();
    aKomunikat = naglowek + (dd::tekst(z, u"nazwa_1") + u' ' + reszta).trimmed() + u'\n';

    // A unit can have several roles, one row for each, unlike a person, whose role is a column of
    // the person's own row.
    TqxQuery& r = *Query4;
    otworz(r, QStringLiteral("select rola from \"rola_instytucji.dat\" where instytucje_id=") +
                  QString::number(id));
    QString role;
    for (r.First(); !r.Eof(); r.Next())
        role += dd::tekst(r, u"rola") + u' ';
    r.Close();
    if (role.trimmed().isEmpty()) {
        aKomunikat += QStringLiteral("Wprowadzona jako: Jednostka afiliowana w publikacji\n\n"
                                     "Czy jest to ta sama jednostka?");
        aIdInstytucji = id;
    } else {
        aKomunikat += QStringLiteral("Wprowadzona jako: ") + role + QStringLiteral("\n\n");
        const QString rola = rola_sekcji(aSekcja, k.cb_rodzaj_pracy->currentIndex());
        // A unit may take a second, different role: with "nadająca stopień" stored, "wykonująca"
        // leads to the question, and "nadająca stopień" again to the refusal. A section that has
        // no role of its own asks too.
        if (dd::rowne(aSekcja, u"Jednostki afiliowane w publikacji") || rola.isEmpty() ||
            !role.contains(rola)) {
            aKomunikat += QStringLiteral("Czy jest to ta sama jednostka?");
            aIdInstytucji = id;
        } else {
            aKomunikat += QStringLiteral("!!! Jednostka nie może pełnić w pracy dwa razy tej "
                                         "samej roli!!!");
            aStop = true;
        }
    }
    z.Close();
}
