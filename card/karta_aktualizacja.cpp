/*
 * Compares the installed versions of the program and its components with a list fetched from the
 * update server and, if the user agrees, installs the newer ones. sprawdz_aktualizacje fills the
 * shared lista_aktualizacji and notes each entry's target and local version; instaluj_aktualizacje
 * works through that same list, so it has to come second. A package is downloaded to the tmp
 * folder, checked, and then either unpacked over its target or handed to a separate updater.
 * Opening pages, starting programs, ending this one and asking for dictionary versions go through
 * a set of functions that callers can replace.
 */
#include "card/karta_aktualizacja.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dialogs/about.h"
#include "card/karta.h"
#include "card/katalogi.h"
#include "card/services/aktualizacja.h"
#include "card/services/webserwisy.h"
#include "card/ustawienia.h"
#include "engine/ll/qxllText.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QTableWidget>
#include <QUrl>

#include <filesystem>
#include <system_error>

namespace {

// The production folder of the local update stand-in.
const QString kSerwerDomyslny = QStringLiteral("http://127.0.0.1:18081/aktualizacje/");

// Holds the address for the whole run; it starts as the default and changes through
// ustaw_serwer_aktualizacji.
QString& aktSerwer() {
    static QString adres = kSerwerDomyslny;
    return adres;
}

TUslugiAktualizacji aktDomyslne() {
    TUslugiAktualizacji u;
    u.otworz = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    u.uruchom = &uruchom_program;
    u.zakoncz = [] { QCoreApplication::exit(0); };
    u.wersja_slownika = [](const QString&) { return QStringLiteral("0.0.0.0"); };
    return u;
}

// An object whose version the program knows without the settings file: its
// name, its kind in "s_wersje.dat" (empty for the program), its file below
// the card or dictionary folder, and its row in the about box's grid.
struct TZnanyObiekt {
    const char16_t* nazwa;
    const char* rodzaj;
    const char16_t* plik;
    bool slownik; // the file is in the dictionary folder (else the card folder)
};

// The order matters: an entry's index is also its row in the grid, and sprawdz_aktualizacje takes
// the first entry for the program and the last for the help. A new object therefore belongs
// between them, with the grid's rows in step.
const TZnanyObiekt kZnane[] = {
    {u"program", "", u"", false},
    {u"dane", "dane", u"dane_podstawowe.dat", false},
    {u"s_jezyki", "języki", u"s_jezyki.dat", true},
    {u"s_klasyfikacja_KBN", "klasyfikacja KBN", u"s_klasyfikacja_KBN.dat", true},
    {u"s_klasyfikacja_MNiSW", "klasyfikacja MNiSW", u"s_klasyfikacja_MNiSW.dat", true},
    {u"s_klasyfikacja_OECD", "klasyfikacja OECD", u"s_klasyfikacja_OECD.dat", true},
    {u"s_kraje", "kraje", u"s_kraje.dat", true},
    {u"s_slowa_kluczowe", "słowa kluczowe", u"s_slowa_kluczowe.dat", true},
    {u"s_specjalnosci", "specjalności", u"s_specjalnosci.dat", true},
    {u"s_wojewodztwa", "województwa", u"s_wojewodztwa.dat", true},
    {u"lista_czasopism", "lista ministra", u"s_lista_ministerstwa.dat", true},
    {u"pomoc", "pomoc", u"", false},
};

// The row of a known object (names compared ignoring the case of A to Z
// only), -1 for any other.
int aktWiersz(const std::u16string& nazwa) {
    for (int i = 0; i < int(std::size(kZnane)); ++i)
        if (qxSameTextAscii(nazwa, kZnane[i].nazwa))
            return i;
    return -1;
}

QString aktQ(const std::u16string& text) {
    return QString::fromStdU16String(text);
}
std::u16string aktU(const QString& text) {
    return text.toStdU16String();
}
std::string aktSciezka(const QString& path) {
    return path.toStdString();
}

// The closing slash is needed, because callers append file names directly.
QString aktTmp() {
    return katalog_programu + QStringLiteral("tmp/");
}

void aktUsun(const QString& path) {
    // With an error code the removal does not throw, so a file that is missing or in use does not
    // stop the cleaning.
    std::error_code ec;
    std::filesystem::remove(aktSciezka(path), ec);
}

void aktWersjaWSiatce(Tf_karta& okno, int wiersz, const QString& wersja) {
    // Row -1, an object outside kZnane, and an about box that does not exist are both normal and
    // simply show nothing.
    if (wiersz < 0 || !okno.f_about)
        return;
    QTableWidget* grid = okno.f_about->StringGrid1;
    if (wiersz >= grid->rowCount())
        return;
    // A cell that was never filled has no item, so one is created before its text is set.
    if (!grid->item(wiersz, 1))
        grid->setItem(wiersz, 1, new QTableWidgetItem);
    grid->item(wiersz, 1)->setText(wersja);
}

// The leftovers of a run: the packages of the list, the list's and the
// card's copies, and the folder when it is then empty.
void aktPosprzataj() {
    const QString tmp = aktTmp();
    // The names come from the server's list, so one that fails the check is never joined to a path
    // and deleted.
    for (const auto& o : lista_aktualizacji)
        if (poprawna_nazwa_pakietu(o.plik))
            aktUsun(tmp + aktQ(o.plik));
    aktUsun(tmp + QStringLiteral("zorvik_version.conf"));
    aktUsun(tmp + QStringLiteral("dane_tmp.saj"));
    // rmdir removes only an empty folder, so other files found there stay.
    QDir().rmdir(tmp);
}

void aktNieUdalo(Tf_karta& okno, const std::u16string& nazwa) {
    okno.MessagePR(QStringLiteral("Nie udało się zainstalować aktualizacji składnika \"") +
                       aktQ(nazwa) +
                       QStringLiteral("\".\nProgram będzie działał z dotychczasową wersją."),
                   mtWarning, mbOK, 0);
}

// Unpacks the package into a staging folder by the members' bare names and
// then renames each over its namesake in folder. Nothing in folder changes
// unless the package opened with its CRC right and every member came out.
bool aktRozpakuj(const QString& pakiet, const QString& folder) {
    namespace fs = std::filesystem;
    QString staging = aktTmp() + QStringLiteral("rozpakowane/");
    std::error_code ec;
    // Clears what an interrupted run left behind; its files would otherwise be moved into the
    // folder along with this package's.
    fs::remove_all(aktSciezka(staging), ec);
    if (!QDir().mkpath(staging))
        return false;
    bool ok = false;
    try {
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        // Members come out without their paths, all directly in the staging folder, which the loop
        // below reads without going into subfolders.
        archive.SetExtractWithPath(false);
        if (archive.OpenArchive(aktU(pakiet))) {
            archive.ExtractAll(aktU(staging));
            archive.CloseArchive();
            // Reached only if opening, extracting and closing all passed without an exception.
            ok = true;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) {
        QDir().mkpath(folder);
        for (const auto& entry : fs::directory_iterator(aktSciezka(staging), ec)) {
            if (!entry.is_regular_file())
                continue;
            // A rename replaces an existing file in one step but cannot cross file systems. On an
            // error the loop ends and the caller hears of the failure; members moved before it
            // stay in place.
            fs::rename(entry.path(), fs::path(aktSciezka(folder)) / entry.path().filename(), ec);
            if (ec) {
                ok = false;
                break;
            }
        }
    }
    fs::remove_all(aktSciezka(staging), ec);
    return ok;
}

// Whether the package is an archive whose CRC is right.
bool aktArchiwum(const QString& pakiet) {
    // Opening with the CRC check on is the whole test, and nothing is extracted. An exception
    // counts as a bad package.
    try {
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        const bool ok = archive.OpenArchive(aktU(pakiet));
        archive.CloseArchive();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

// Nieudane concerns one object and lets the run go on to the next. Koniec means that the program
// is ending, so the caller must stop at once.
enum class TWynik { Zainstalowane, Nieudane, Koniec };

TWynik aktInstaluj(Tf_karta& okno, Tobiekt_aktualizacji& o, const QString& adres_bazowy) {
    TUslugiAktualizacji& uslugi = uslugi_aktualizacji();
    // An entry with a web page is not installed here: the user is told, the page opened and the
    // program ended. The fields for a package are not looked at.
    if (!o.www.empty()) {
        if (!poprawny_adres_www(o.www))
            return TWynik::Nieudane;
        okno.MessagePR(QStringLiteral("Niestandardowy przypadek aktualizacji. Za chwilę zostanie "
                                      "otwarta strona internetowa ze szczegółowym opisem jakie "
                                      "czynności należy wykonać."),
                       mtInformation, mbOK, 0);
        uslugi.otworz(QUrl(aktQ(o.www)));
        przerwij = true;
        uslugi.zakoncz();
        return TWynik::Koniec;
    }
    // Both values are checked before either becomes part of a path.
    if (!poprawna_nazwa_pakietu(o.plik) || !poprawny_folder_lokalny(o.lokalnie))
        return TWynik::Nieudane;
    const QString pakiet = aktTmp() + aktQ(o.plik);
    // A package already in tmp is not fetched again, so two entries naming the same one share a
    // download. Either way it must pass the archive check below.
    if (!QFileInfo::exists(pakiet) &&
        !pobierz_plik(aktSciezka(adres_bazowy + aktQ(o.plik)), aktSciezka(pakiet)))
        return TWynik::Nieudane;
    if (!aktArchiwum(pakiet))
        return TWynik::Nieudane;

    switch (o.typ) {
    case 0: {
        const QString updater = katalog_programu + QStringLiteral("aktualizuj.exe");
        // Kind 0 is left to a separate program, which gets its own path as the first argument,
        // then the object to replace and the package. The package must outlive this process, which
        // is why Koniec skips the cleaning.
        uslugi.uruchom(aktSciezka(updater),
                       {aktSciezka(updater), qxUtf16ToUtf8(o.obiekt), aktSciezka(pakiet)}, false);
        przerwij = true;
        rozlacz_webserwis();
        uslugi.zakoncz();
        return TWynik::Koniec;
    }
    case 1:
    case 2:
    case 4: {
        // The target: the object's own file, or the package's name in the
        // local folder. It is replaced by the unpacking, never deleted first.
        QString obiekt = aktQ(o.obiekt).trimmed();
        QString folder;
        if (!obiekt.isEmpty()) {
            // Unpacking goes to the folder of the object's own file, so a target of
            // "dane/kraje.dat" gives the absolute path of "dane/". Without an object the local
            // folder is used: "a\b" becomes "a/b/" below the program folder.
            folder = QFileInfo(obiekt).absolutePath() + u'/';
        } else {
            folder = katalog_programu + aktQ(o.lokalnie);
            folder.replace(u'\\', u'/');
            if (!folder.endsWith(u'/'))
                folder += u'/';
            obiekt = folder + aktQ(o.plik);
        }
        if (!aktRozpakuj(pakiet, folder))
            return TWynik::Nieudane;
        o.obiekt = aktU(obiekt);
        // Only kind 1 records its version in the settings, where sprawdz_aktualizacje finds it
        // next time. If that fails the object is reported as not installed, although its files are
        // already in place.
        if (o.typ == 1) {
            try {
                zapisz_wersje_obiektu(aktQ(o.nazwa),
                                      {aktQ(liczba_na_wersje(o.wersja_serwer)), obiekt});
            } catch (const std::exception&) {
                return TWynik::Nieudane;
            }
        }
        // Started only after the unpacking, since the file to run is the one just put there.
        if (o.typ == 4)
            uslugi.uruchom(aktSciezka(obiekt), {}, true);
        o.pobrane = true;
        return TWynik::Zainstalowane;
    }
    default:
        // Kind 3 (a new card table structure) needs the engine; any other
        // kind installs nothing.
        return TWynik::Zainstalowane;
    }
}

} // namespace

QString serwer_aktualizacji() {
    return aktSerwer();
}

void ustaw_serwer_aktualizacji(const QString& adres) {
    // Ensures the closing slash, as "test/" and the package names are appended without one: "akt"
    // becomes "akt/".
    aktSerwer() = adres.endsWith(u'/') ? adres : adres + u'/';
}

QString adres_bazowy_aktualizacji() {
    return aktSerwer() + (tryb_testowy ? QStringLiteral("test/") : QString());
}

TUslugiAktualizacji& uslugi_aktualizacji() {
    // Returned by reference, so a replaced function stays in force until
    // domyslne_uslugi_aktualizacji restores the set.
    static TUslugiAktualizacji uslugi = aktDomyslne();
    return uslugi;
}

void domyslne_uslugi_aktualizacji() {
    uslugi_aktualizacji() = aktDomyslne();
}

QString plik_programu() {
    const QString path = QCoreApplication::applicationFilePath();
    // Qt gives an empty path when there is no application object yet; the name in the program
    // folder then serves.
    return path.isEmpty() ? katalog_programu + QStringLiteral("zorvik") : path;
}

// True means that there is nothing to install, which includes a server that cannot be reached;
// serwer_dostepny tells the two apart.
bool sprawdz_aktualizacje(Tf_karta& okno, const QString& adres_listy) {
    // 1. The server must be reachable.
    if (!polaczenie_dostepne(aktSciezka(adres_listy))) {
        serwer_dostepny = false;
        return true;
    }
    // 2. The list.
    serwer_dostepny = true;
    // Lets the windows keep handling events during the download. It is cleared right afterwards so
    // that later transfers do not inherit it.
    obsluga_komunikatow = [] { QCoreApplication::processEvents(); };
    lista_aktualizacji = czytaj_liste_aktualizacji(pobierz_tekst(aktSciezka(adres_listy)));
    obsluga_komunikatow = {};
    // 4. The row names of the about box.
    const QStringList names = nazwy_wersji();
    if (okno.f_about) {
        QTableWidget* grid = okno.f_about->StringGrid1;
        // Stops at the shorter of the two, the names or the grid's rows.
        for (int row = 0; row < names.size() && row < grid->rowCount(); ++row) {
            if (!grid->item(row, 0))
                grid->setItem(row, 0, new QTableWidgetItem);
            grid->item(row, 0)->setText(names[row]);
        }
    }
    // 5. Each object against its local version.
    bool wynik = true;
    for (auto& o : lista_aktualizacji) {
        const int wiersz = aktWiersz(o.nazwa);
        QString lokalna;
        if (wiersz == 0) {
            lokalna = QStringLiteral("3.0.0.0");
            o.obiekt = aktU(plik_programu());
        } else if (wiersz == int(std::size(kZnane)) - 1) {
            lokalna = wczytaj_wersje_obiektu(QStringLiteral("pomoc")).wersja;
            o.obiekt = aktU(katalog_programu + QStringLiteral("zorvik.chm"));
        } else if (wiersz > 0) {
            const TZnanyObiekt& known = kZnane[wiersz];
            lokalna = uslugi_aktualizacji().wersja_slownika(QString::fromUtf8(known.rodzaj));
            o.obiekt = aktU((known.slownik ? katalog_slownikow : katalog_danych) +
                            QString::fromStdU16String(known.plik));
        } else {
            // For an object outside the table both the version and the path come from the
            // settings, as saved by an earlier installation.
            const TWersjaObiektu zapis = wczytaj_wersje_obiektu(aktQ(o.nazwa));
            lokalna = zapis.wersja;
            o.obiekt = aktU(zapis.Obiekt);
        }
        aktWersjaWSiatce(okno, wiersz, lokalna);
        // A local version that cannot be read counts as none.
        try {
            o.wersja_lokalna = wersja_na_liczbe(aktU(lokalna));
        } catch (const EWersja&) {
            o.wersja_lokalna = 0;
        }
        o.zrobione = false;
        // Only a lower local version calls for an update; an equal or newer one is marked as done
        // and passed over when installing.
        if (o.wersja_lokalna < o.wersja_serwer) {
            o.pobrane = false;
            wynik = false;
        } else {
            o.zrobione = true;
        }
    }
    // 6. The leftovers of an earlier run.
    aktPosprzataj();
    return wynik;
}

void instaluj_aktualizacje(Tf_karta& okno, const QString& adres_bazowy) {
    // Any answer but Yes, such as closing the box, leaves everything as it is.
    if (okno.MessagePR(QStringLiteral("Program 'ZORVIK' wykrył istnienie bardziej aktualnych "
                                      "wersji programu lub jego składników.\nCzy chcesz, aby "
                                      "zostały one teraz zainstalowane?"),
                       mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    obsluga_komunikatow = [] { QCoreApplication::processEvents(); };
    for (auto& o : lista_aktualizacji) {
        if (o.zrobione || o.wersja_lokalna >= o.wersja_serwer)
            continue;
        const TWynik wynik = aktInstaluj(okno, o, adres_bazowy);
        // The program is ending, so the remaining entries are left for the next start and tmp is
        // not cleaned: the updater may still need its package.
        if (wynik == TWynik::Koniec) {
            obsluga_komunikatow = {};
            return;
        }
        // One failure does not hold up the other objects. Its local version stays as it was, so it
        // is still seen as out of date.
        if (wynik == TWynik::Nieudane) {
            aktNieUdalo(okno, o.nazwa);
            continue;
        }
        // Nothing was installed for kind 3, so its version must not be raised to the server's.
        if (o.typ == 3)
            continue;
        // Brings the list and the about box up to date, so a second call in the same run skips
        // this object.
        o.wersja_lokalna = o.wersja_serwer;
        aktWersjaWSiatce(okno, aktWiersz(o.nazwa), aktQ(liczba_na_wersje(o.wersja_serwer)));
    }
    obsluga_komunikatow = {};
    aktPosprzataj();
}
