#include "card/karta/karta_aktualizacja.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane/dane.h"
#include "card/dialogs/about.h"
#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/services/aktualizacja.h"
#include "card/services/webserwisy.h"
#include "card/tabele/stale.h"
#include "card/ustawienia.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/text/qxllText.h"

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

QString& aktSerwer() {
    static QString adres = kSerwerDomyslny;
    return adres;
}

TUslugiAktualizacji aktDomyslne() {
    TUslugiAktualizacji u;
    u.otworz = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    u.uruchom = &uruchom_program;
    u.zakoncz = [] { QCoreApplication::exit(0); };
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

QString aktTmp() {
    return katalog_programu + QStringLiteral("tmp/");
}

void aktUsun(const QString& path) {
    std::error_code ec;
    std::filesystem::remove(aktSciezka(path), ec);
}

void aktWersjaWSiatce(Tf_karta& okno, int wiersz, const QString& wersja) {
    if (wiersz < 0 || !okno.f_about)
        return;
    QTableWidget* grid = okno.f_about->StringGrid1;
    if (wiersz >= grid->rowCount())
        return;
    if (!grid->item(wiersz, 1))
        grid->setItem(wiersz, 1, new QTableWidgetItem);
    grid->item(wiersz, 1)->setText(wersja);
}

// The card's copy of a new card table structure (kind 3).
QString aktKopiaKarty() {
    return aktTmp() + QStringLiteral("dane_tmp.saj");
}

// The leftovers of a run: the packages of the list, the list's copy, and the
// folder when it is then empty. The card's copy goes only with kopia, once
// the card was read back from it: until then it may be the only copy.
void aktPosprzataj(bool kopia) {
    const QString tmp = aktTmp();
    for (const auto& o : lista_aktualizacji)
        if (poprawna_nazwa_pakietu(o.plik))
            aktUsun(tmp + aktQ(o.plik));
    aktUsun(tmp + QStringLiteral("zorvik_version.conf"));
    if (kopia)
        aktUsun(aktKopiaKarty());
    QDir().rmdir(tmp);
}

// The data module's two engine chains while the installer replaces their
// files: closed in the order database, session, server engine, SQL engine
// (the card chain first) and opened in the reverse order of each chain.
// Whatever way the installer leaves, they are open again, but when it hands
// the program over to the updater or a web page (Zostaw).
class TLancuchyAkt {
public:
    explicit TLancuchyAkt(Tf_dane* dane) : dane_(dane) {}
    ~TLancuchyAkt() {
        if (zamkniete_)
            Otworz();
    }
    TLancuchyAkt(const TLancuchyAkt&) = delete;
    TLancuchyAkt& operator=(const TLancuchyAkt&) = delete;

    void Zamknij() {
        if (!dane_)
            return;
        zamkniete_ = true;
        for (TqxStateComponent* c : Kolejnosc(false))
            Wykonaj(c, false);
    }
    // False when a component did not open (each failure is logged).
    bool Otworz() {
        if (!dane_)
            return true;
        zamkniete_ = false;
        bool ok = true;
        for (TqxStateComponent* c : Kolejnosc(true))
            ok = Wykonaj(c, true) && ok;
        return ok;
    }
    void Zostaw() { zamkniete_ = false; }

private:
    std::vector<TqxStateComponent*> Kolejnosc(bool otwieranie) const {
        Tf_dane& d = *dane_;
        if (otwieranie)
            return {d.qxSqlEngine1, static_cast<TqxStateComponent*>(d.qxServerEngine1),
                    static_cast<TqxStateComponent*>(d.qxSession1),
                    static_cast<TqxStateComponent*>(d.qxDatabase1), d.qxSqlEngine2,
                    static_cast<TqxStateComponent*>(d.qxServerEngine2),
                    static_cast<TqxStateComponent*>(d.qxSession2),
                    static_cast<TqxStateComponent*>(d.qxDatabase2)};
        return {static_cast<TqxStateComponent*>(d.qxDatabase1),
                static_cast<TqxStateComponent*>(d.qxSession1),
                static_cast<TqxStateComponent*>(d.qxServerEngine1), d.qxSqlEngine1,
                static_cast<TqxStateComponent*>(d.qxDatabase2),
                static_cast<TqxStateComponent*>(d.qxSession2),
                static_cast<TqxStateComponent*>(d.qxServerEngine2), d.qxSqlEngine2};
    }
    // Each component is tried though another failed; a failure is logged.
    static bool Wykonaj(TqxStateComponent* c, bool otworz) {
        try {
            if (otworz)
                c->Open();
            else
                c->Close();
            return true;
        } catch (const std::exception& e) {
            qWarning("ZORVIK: %s %s: %s", otworz ? "open" : "close",
                     qxUtf16ToUtf8(c->Name()).c_str(), e.what());
        } catch (...) {
            qWarning("ZORVIK: %s %s failed", otworz ? "open" : "close",
                     qxUtf16ToUtf8(c->Name()).c_str());
        }
        return false;
    }

    Tf_dane* dane_;
    bool zamkniete_ = false;
};

// What the installer keeps from one object to the next.
struct TStanInstalacji {
    // The card's copy once a new card table structure was unpacked.
    QString kopia_karty;
    // The objects of kind 3 unpacked, whose versions wait for the read-back.
    std::vector<Tobiekt_aktualizacji*> struktury;
};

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
    fs::remove_all(aktSciezka(staging), ec);
    if (!QDir().mkpath(staging))
        return false;
    bool ok = false;
    try {
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        archive.SetExtractWithPath(false);
        if (archive.OpenArchive(aktU(pakiet))) {
            archive.ExtractAll(aktU(staging));
            archive.CloseArchive();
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

// Whether the package is an archive whose CRC is right holding each of the
// eleven card tables as a member of that bare name.
bool aktPakietKarty(const QString& pakiet) {
    try {
        TZLBArchive archive;
        archive.SetCheckCRC(true);
        if (!archive.OpenArchive(aktU(pakiet)))
            return false;
        bool ok = true;
        for (std::u16string_view tabela : tabele_karty) {
            bool jest = false;
            for (int i = 0; i < archive.FileCount() && !jest; ++i) {
                const TZLBFileRec rec = archive.GetFileItem(i);
                jest = rec.Path().empty() && rec.Name() == tabela;
            }
            ok = ok && jest;
        }
        archive.CloseArchive();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

enum class TWynik { Zainstalowane, Nieudane, Koniec };

TWynik aktInstaluj(Tf_karta& okno, Tobiekt_aktualizacji& o, const QString& adres_bazowy,
                   TStanInstalacji& stan) {
    TUslugiAktualizacji& uslugi = uslugi_aktualizacji();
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
    if (!poprawna_nazwa_pakietu(o.plik) || !poprawny_folder_lokalny(o.lokalnie))
        return TWynik::Nieudane;
    const QString pakiet = aktTmp() + aktQ(o.plik);
    if (!QFileInfo::exists(pakiet) &&
        !pobierz_plik(aktSciezka(adres_bazowy + aktQ(o.plik)), aktSciezka(pakiet)))
        return TWynik::Nieudane;
    if (!aktArchiwum(pakiet))
        return TWynik::Nieudane;

    switch (o.typ) {
    case 0: {
        const QString updater = katalog_programu + QStringLiteral("aktualizuj.exe");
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
        if (o.typ == 1) {
            try {
                zapisz_wersje_obiektu(aktQ(o.nazwa),
                                      {aktQ(liczba_na_wersje(o.wersja_serwer)), obiekt});
            } catch (const std::exception&) {
                return TWynik::Nieudane;
            }
        }
        if (o.typ == 4)
            uslugi.uruchom(aktSciezka(obiekt), {}, true);
        o.pobrane = true;
        return TWynik::Zainstalowane;
    }
    case 3: {
        // A new card table structure. Nothing is deleted before the package
        // proved whole, and the card's copy is written first (once, for the
        // first such object: a later one would copy the new empty tables).
        if (!okno.f_dane || !aktPakietKarty(pakiet))
            return TWynik::Nieudane;
        if (stan.kopia_karty.isEmpty()) {
            try {
                zapisz_archiwum_karty(katalog_danych, aktKopiaKarty());
            } catch (const std::exception& e) {
                qWarning("ZORVIK: the card cannot be kept for the new structure: %s", e.what());
                return TWynik::Nieudane;
            }
            stan.kopia_karty = aktKopiaKarty();
        }
        if (!aktRozpakuj(pakiet, katalog_danych)) {
            // Some tables may be new already: the previous ones come back.
            if (!aktRozpakuj(stan.kopia_karty, katalog_danych))
                qWarning("ZORVIK: the card tables could not be put back from %s",
                         qUtf8Printable(stan.kopia_karty));
            return TWynik::Nieudane;
        }
        stan.struktury.push_back(&o);
        return TWynik::Zainstalowane;
    }
    default:
        // Any other kind installs nothing.
        return TWynik::Zainstalowane;
    }
}

// Step 4: the kept card read back into the new tables by the card-file
// reader (the chains open). On success the objects of kind 3 are installed
// and the copy may go; on a failure the previous tables are put back from
// the copy, which stays, and each object is reported.
bool aktWczytajKarte(Tf_karta& okno, TLancuchyAkt& lancuchy, TStanInstalacji& stan) {
    if (stan.kopia_karty.isEmpty())
        return true;
    // The reader names the file it read in the window: the copy is no card
    // file of the user's.
    const QString plik = okno.F_wczytany_plik;
    const QString tytul = okno.windowTitle();
    bool ok = false;
    if (stan.struktury.empty()) {
        // Every package failed after the copy was written: the tables are
        // the previous ones already.
        ok = true;
    } else {
        Tf_import czytnik(okno, *okno.f_dane);
        ok = czytnik.wczytaj_wszystkie_dane(stan.kopia_karty);
    }
    okno.F_wczytany_plik = plik;
    okno.setWindowTitle(tytul);
    if (!ok) {
        lancuchy.Zamknij();
        if (!aktRozpakuj(stan.kopia_karty, katalog_danych))
            qWarning("ZORVIK: the card tables could not be put back from %s",
                     qUtf8Printable(stan.kopia_karty));
        lancuchy.Otworz();
    }
    for (Tobiekt_aktualizacji* o : stan.struktury) {
        if (!ok) {
            o->pobrane = false;
            aktNieUdalo(okno, o->nazwa);
            continue;
        }
        o->pobrane = true;
        o->wersja_lokalna = o->wersja_serwer;
        aktWersjaWSiatce(okno, aktWiersz(o->nazwa), aktQ(liczba_na_wersje(o->wersja_serwer)));
    }
    return ok;
}

} // namespace

QString serwer_aktualizacji() {
    return aktSerwer();
}

void ustaw_serwer_aktualizacji(const QString& adres) {
    aktSerwer() = adres.endsWith(u'/') ? adres : adres + u'/';
}

QString adres_bazowy_aktualizacji() {
    return aktSerwer() + (tryb_testowy ? QStringLiteral("test/") : QString());
}

TUslugiAktualizacji& uslugi_aktualizacji() {
    static TUslugiAktualizacji uslugi = aktDomyslne();
    return uslugi;
}

void domyslne_uslugi_aktualizacji() {
    uslugi_aktualizacji() = aktDomyslne();
}

QString plik_programu() {
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? katalog_programu + QStringLiteral("zorvik") : path;
}

bool sprawdz_aktualizacje(Tf_karta& okno, const QString& adres_listy) {
    // 1. The server must be reachable.
    if (!polaczenie_dostepne(aktSciezka(adres_listy))) {
        serwer_dostepny = false;
        return true;
    }
    // 2. The list.
    serwer_dostepny = true;
    obsluga_komunikatow = [] { QCoreApplication::processEvents(); };
    lista_aktualizacji = czytaj_liste_aktualizacji(pobierz_tekst(aktSciezka(adres_listy)));
    obsluga_komunikatow = {};
    // 4. The row names of the about box.
    const QStringList names = nazwy_wersji();
    if (okno.f_about) {
        QTableWidget* grid = okno.f_about->StringGrid1;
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
            lokalna = wersja_slownika(okno, QString::fromUtf8(known.rodzaj));
            o.obiekt = aktU((known.slownik ? katalog_slownikow : katalog_danych) +
                            QString::fromStdU16String(known.plik));
        } else {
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
        if (o.wersja_lokalna < o.wersja_serwer) {
            o.pobrane = false;
            wynik = false;
        } else {
            o.zrobione = true;
        }
    }
    // 6. The leftovers of an earlier run.
    aktPosprzataj(false);
    return wynik;
}

void instaluj_aktualizacje(Tf_karta& okno, const QString& adres_bazowy) {
    if (okno.MessagePR(QStringLiteral("Program 'ZORVIK' wykrył istnienie bardziej aktualnych "
                                      "wersji programu lub jego składników.\nCzy chcesz, aby "
                                      "zostały one teraz zainstalowane?"),
                       mtConfirmation, mbYes | mbNo, 0) != mrYes)
        return;
    // 2. No file of a chain is replaced while its engine holds it.
    TLancuchyAkt lancuchy(okno.f_dane);
    lancuchy.Zamknij();
    TStanInstalacji stan;
    obsluga_komunikatow = [] { QCoreApplication::processEvents(); };
    for (auto& o : lista_aktualizacji) {
        if (o.zrobione || o.wersja_lokalna >= o.wersja_serwer)
            continue;
        const TWynik wynik = aktInstaluj(okno, o, adres_bazowy, stan);
        if (wynik == TWynik::Koniec) {
            // The updater or the web page takes over; the program ends.
            lancuchy.Zostaw();
            obsluga_komunikatow = {};
            return;
        }
        if (wynik == TWynik::Nieudane) {
            aktNieUdalo(okno, o.nazwa);
            continue;
        }
        if (o.typ == 3)
            continue;
        o.wersja_lokalna = o.wersja_serwer;
        aktWersjaWSiatce(okno, aktWiersz(o.nazwa), aktQ(liczba_na_wersje(o.wersja_serwer)));
    }
    obsluga_komunikatow = {};
    // 6. The chains open again; the reader of step 4 copies through the
    // card chain.
    lancuchy.Otworz();
    // 4-5.
    const bool wczytana = aktWczytajKarte(okno, lancuchy, stan);
    aktPosprzataj(wczytana);
    // 7. The versions of what was installed, on the dictionary chain.
    if (!okno.f_dane)
        return;
    for (const auto& o : lista_aktualizacji) {
        const int wiersz = aktWiersz(o.nazwa);
        if (!o.pobrane || wiersz <= 0)
            continue;
        try {
            okno.f_dane->qxDatabase2->ExecQuery(
                polecenie_wersji(QString::fromUtf8(kZnane[wiersz].rodzaj),
                                 aktQ(o.wersja_serwer_txt))
                    .toStdU16String());
        } catch (const std::exception& e) {
            // The next start offers the object again.
            qWarning("ZORVIK: the version of %s was not recorded: %s",
                     qxUtf16ToUtf8(o.nazwa).c_str(), e.what());
        }
    }
}

QString wersja_slownika(Tf_karta& okno, const QString& aRodzaj) {
    const QString brak = QStringLiteral("0.0.0.0");
    if (!okno.f_dane)
        return brak;
    TqxQuery& z = *okno.f_dane->Query2;
    try {
        z.Close();
        z.SetSQL(std::vector<std::u16string>{});
        z.SetSQL(std::vector<std::u16string>{
            (QStringLiteral("select wersja from \"s_wersje.dat\" where rodzaj=") +
             Tf_dane::literal(aRodzaj))
                .toStdU16String()});
        z.Open();
        z.First();
        const QString wersja = z.IsEmpty() ? brak : aktQ(z.Fields(0)->AsString());
        z.Close();
        return wersja;
    } catch (const std::exception& e) {
        qWarning("ZORVIK: the version of %s cannot be read: %s", qUtf8Printable(aRodzaj),
                 e.what());
        try {
            z.Close();
        } catch (...) {
        }
        return brak;
    }
}

QString polecenie_wersji(const QString& aRodzaj, const QString& aWersja) {
    return QStringLiteral("update \"s_wersje.dat\" set wersja=") + Tf_dane::literal(aWersja) +
           QStringLiteral(" where rodzaj=") + Tf_dane::literal(aRodzaj);
}
