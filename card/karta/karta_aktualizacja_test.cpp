// The update check and the installer against the local update server.
#include "card/karta/karta_aktualizacja.h"

#include "card/dane/DaneTestSupport.h"
#include "card/cardfile/ZLIBArchive.h"
#include "card/dialogs/about.h"
#include "card/dialogs/wiadomosc.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "card/services/aktualizacja.h"
#include "card/tabele/opisy_tabel.h"
#include "card/tabele/stale.h"
#include "card/ustawienia.h"
#include "engine/db/qxdbTableLocale.h"
#include "engine/ll/text/qxllText.h"
#include "platform/ui/qxpUiTesting.h"
#include "tools/standin/StandinAktualizacje.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace karta_aktualizacja_test {

// Compared character for character with the label of the message, so a change of wording in the
// installer has to be made here too. It is the first message of an installation that has something
// to install.
const QString kPytanie =
    QStringLiteral("Program 'ZORVIK' wykrył istnienie bardziej aktualnych wersji programu lub jego "
                   "składników.\nCzy chcesz, aby zostały one teraz zainstalowane?");
// Follows the question when a newer object carries a web address that may be opened; it is
// answered with "Dalej".
const QString kStrona = QStringLiteral(
    "Niestandardowy przypadek aktualizacji. Za chwilę zostanie otwarta strona internetowa ze "
    "szczegółowym opisem jakie czynności należy wykonać.");

// The name is the object's name in the version list, not its package: the object "strona" is
// reported as składnika "strona".
QString nieudana(const QString& nazwa) {
    return QStringLiteral("Nie udało się zainstalować aktualizacji składnika \"") + nazwa +
           QStringLiteral("\".\nProgram będzie działał z dotychczasową wersją.");
}

// A missing file reads as a marker text, so it cannot pass for an empty file. Two missing files do
// compare equal, which matters when only "unchanged" is checked.
QByteArray czytaj(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces the whole content and makes the folders on the way. The file is closed when the
// function returns, so the server or the installer can read it straight after.
void zapisz(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A fatal assertion leaves only this function: the test is marked failed, but its caller goes
    // on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One call of the "uruchom" service as the installer made it. A program of kind 4 gets no
// arguments; the updater gets its own path again as the first one.
struct Uruchomienie {
    std::string program;
    std::vector<std::string> argumenty;
    bool czekaj;
};

class Aktualizacje : public TqxpUiTest {
protected:
    // The order counts: the folders are set and the tables laid down before the window and the
    // data module are made, the data module takes the window by reference, and the chains open
    // last, when their tables are on the disk.
    void SetUp() override {
        ASSERT_TRUE(program_.isValid());
        ASSERT_TRUE(serwer_.isValid());
        ustaw_katalogi(program_.path());
        dane_test::poloz_tabele(program_.path());
        QDir().mkpath(serwer_.path() + QStringLiteral("/test"));
        standin_ = std::make_unique<TStandinAktualizacje>(serwer_.path().toStdString());
        ustaw_serwer_aktualizacji(QString::fromStdString(standin_->BaseUrl()));
        okno_ = std::make_unique<Tf_karta>();
        dane_ = std::make_unique<Tf_dane>(*okno_);
        dane_test::otworz_lancuchy(*dane_);
        TUslugiAktualizacji& u = uslugi_aktualizacji();
        // Reports success without opening a browser. This and the other two services capture the
        // fixture, so they must be taken back before it is destroyed.
        u.otworz = [this](const QUrl& url) {
            otwarte_ << url.toString();
            return true;
        };
        // The program of kind 4 is a shell script; the updater is not run.
        u.uruchom = [this](const std::string& program, const std::vector<std::string>& args,
                           bool czekaj) {
            uruchomione_.push_back({program, args, czekaj});
            // The unpacked script is handed to the shell as an argument, so it needs no execute
            // permission. The last argument asks for waiting, so the script's effects are there
            // when the service returns.
            if (czekaj)
                uruchom_program("/bin/sh", {program}, true);
            return true;
        };
        // Counted instead of carried out: the process lives on and the test can look at the state
        // in which the installer wanted to end.
        u.zakoncz = [this] { ++zakonczenia_; };
        // These are globals of the program and outlive a test, so each test starts from known
        // values.
        przerwij = false;
        tryb_testowy = false;
        serwer_dostepny = false;
    }

    // Undoes SetUp backwards: first the services that point into this fixture, then the global
    // list, then the chains, the data module and at last the window the data module was built
    // with.
    void TearDown() override {
        domyslne_uslugi_aktualizacji();
        lista_aktualizacji.clear();
        tryb_testowy = false;
        przerwij = false;
        // TearDown also runs when SetUp stopped at a failed assertion, and then there may be no
        // data module to close.
        if (dane_) {
            dane_test::zamknij_lancuchy(*dane_);
            dane_.reset();
        }
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // The version of kind aRodzaj recorded in "s_wersje.dat", as the
    // installer records it.
    void Wersja(const QString& aRodzaj, const QString& aWersja) {
        // Goes through the second database, so chain 2 has to be open when a test calls this.
        dane_->qxDatabase2->ExecQuery(polecenie_wersji(aRodzaj, aWersja).toStdU16String());
    }

    // The rows of a statement on a database, each its columns joined by "|".
    static QStringList Wiersze(TqxDatabase& aBaza, const QString& aSql) {
        TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
        z->SetDatabase(&aBaza);
        z->SetSQL(std::vector<std::u16string>{aSql.toStdU16String()});
        z->Open();
        QStringList wiersze;
        // The rows come in the order the engine gives them, so a caller that compares several rows
        // needs an "order by" in its statement.
        for (z->First(); !z->Eof(); z->Next()) {
            QStringList pola;
            // A null gets a mark of its own so that it differs from an empty text: a person
            // without a rola would read as "5|<null>|Anna|Żak".
            for (int i = 0; i < z->FieldCount(); ++i)
                pola.append(z->Fields(i)->IsNull()
                                ? QStringLiteral("<null>")
                                : QString::fromStdU16String(z->Fields(i)->AsString()));
            wiersze.append(pola.join(u'|'));
        }
        z->Close();
        return wiersze;
    }

    // Both chains open and answering a statement.
    void Uzywalne() {
        // The casts bring the entries to one pointer type, which the compiler needs to deduce the
        // type of a braced list in a for loop.
        for (TqxStateComponent* c :
             {dane_->qxSqlEngine1, static_cast<TqxStateComponent*>(dane_->qxServerEngine1),
              static_cast<TqxStateComponent*>(dane_->qxSession1),
              static_cast<TqxStateComponent*>(dane_->qxDatabase1), dane_->qxSqlEngine2,
              static_cast<TqxStateComponent*>(dane_->qxServerEngine2),
              static_cast<TqxStateComponent*>(dane_->qxSession2),
              static_cast<TqxStateComponent*>(dane_->qxDatabase2)})
            EXPECT_TRUE(c->Active()) << qxUtf16ToUtf8(c->Name());
        // A count gives one row even for an empty table, so here the single row only shows that
        // the statement ran. The check of "s_wersje.dat" below goes further and expects the value
        // 10.
        EXPECT_EQ(Wiersze(*dane_->qxDatabase1,
                          QStringLiteral("select count(*) from \"osoby.dat\"")).size(),
                  1);
        EXPECT_EQ(Wiersze(*dane_->qxDatabase2,
                          QStringLiteral("select count(*) from \"s_wersje.dat\"")),
                  QStringList{QStringLiteral("10")});
    }

    QString Program(const QString& name) const { return katalog_programu + name; }

    // The version list of the production (or test) folder: a first line and
    // then the given lines.
    void Lista(const QStringList& lines, bool test = false) {
        // The lines are joined with CR LF and the last one has no line end. An object is written
        // as name:version and then its kind, package, web address and local folder, each closed by
        // a semicolon; the tests label these fields in full (typ, plik, www, lokalnie) or by one
        // letter (t, p, w, l).
        zapisz(serwer_.path() + (test ? QStringLiteral("/test") : QString()) +
                   QStringLiteral("/zorvik_version.conf"),
               (QStringLiteral("ZORVIK update list\r\n") + lines.join(QStringLiteral("\r\n")))
                   .toUtf8());
    }

    // A package on the server made by the card file's archive component.
    void Pakiet(const QString& name, const QList<QPair<QString, QByteArray>>& members) {
        const QString path = serwer_.path() + u'/' + name;
        // Tests that run several rounds use the same package name again, so the package of the
        // round before is removed first.
        QFile::remove(path);
        TZLBArchive archive;
        archive.CreateArchive(path.toStdU16String());
        for (const auto& [member, bytes] : members) {
            TZLBMemoryStream stream(bytes.toStdString());
            archive.AddStream(member.toStdU16String(), stream);
        }
        // The archive has to be closed before the package is served or its bytes are read.
        archive.CloseArchive();
    }

    // The base address follows tryb_testowy at the moment of the call, so a test sets the mode
    // first.
    bool Sprawdz() {
        return sprawdz_aktualizacje(*okno_, adres_bazowy_aktualizacji() +
                                                QStringLiteral("zorvik_version.conf"));
    }

    // The next message is answered by caption; its text is kept.
    void Odpowiedz(const QString& caption) {
        // Answers are used up in the order they were queued, one for each message, so all of them
        // must be queued before Zainstaluj opens the first modal window. The text is kept before
        // the click, which closes the form.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([this, caption](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            komunikaty_ << form->Label1->text();
            EXPECT_TRUE(qxpClickButton(form, caption)) << caption.toStdString();
        }));
    }

    // Works on the list left by the last Sprawdz; without that call there is nothing for it to
    // install.
    void Zainstaluj() { instaluj_aktualizacje(*okno_, adres_bazowy_aktualizacji()); }

    // Column 0 of the about box holds the names and column 1 the local versions. A cell without an
    // item reads as an empty text, the same as a row for which a test expects no version.
    QString Siatka(int row, int col) const {
        const QTableWidgetItem* item = okno_->f_about->StringGrid1->item(row, col);
        return item ? item->text() : QString();
    }

    // Members are destroyed in reverse order, so the two folders declared first outlive the
    // server, the window and the data module that use them.
    QTemporaryDir program_;
    QTemporaryDir serwer_;
    std::unique_ptr<TStandinAktualizacje> standin_;
    std::unique_ptr<Tf_karta> okno_;
    std::unique_ptr<Tf_dane> dane_;
    QStringList otwarte_;
    std::vector<Uruchomienie> uruchomione_;
    // A count and not a flag, so that ending twice would show.
    int zakonczenia_ = 0;
    QStringList komunikaty_;
};

TEST_F(Aktualizacje, AClosedPortMeansNoServerAndNothingNewer) {
    Lista({QStringLiteral("inne:9.0.0.0;t:1;p:x.zlb;w:;l:;")});
    standin_->OdmawiajPolaczen();
    // Set to the opposite of the expected value, so the check itself has to clear it.
    serwer_dostepny = true;
    EXPECT_TRUE(Sprawdz());
    EXPECT_FALSE(serwer_dostepny);
    EXPECT_TRUE(lista_aktualizacji.empty());
    EXPECT_TRUE(standin_->Log().empty());
}

TEST_F(Aktualizacje, TestModeReadsTheTestFolder) {
    Lista({QStringLiteral("inne:9.0.0.0;t:1;p:x.zlb;w:;l:;")});
    Lista({QStringLiteral("inne:0.0.0.0;t:1;p:x.zlb;w:;l:;")}, true);
    tryb_testowy = true;
    EXPECT_TRUE(Sprawdz());
    EXPECT_TRUE(serwer_dostepny);
    // One entry in the log also shows that the production list was not asked for first.
    ASSERT_EQ(standin_->Log().size(), 1u);
    EXPECT_EQ(standin_->Log()[0].sciezka, "/aktualizacje/test/zorvik_version.conf");
    ASSERT_EQ(lista_aktualizacji.size(), 1u);
    EXPECT_TRUE(lista_aktualizacji[0].zrobione);
}

// The local versions come from different places: the one of pomoc from the settings file, those of
// kraje and lista ministra from "s_wersje.dat". The names differ between list and table: s_kraje
// is compared with the row "kraje", lista_czasopism with the row "lista ministra". Upper and lower
// case in "PROGRAM" and "Pomoc" make no difference.
TEST_F(Aktualizacje, EqualVersionsAreDoneAndTheAboutBoxShowsTheLocalVersions) {
    zapisz_wersje_obiektu(QStringLiteral("pomoc"), {QStringLiteral("1.0.3.2"), QString()});
    Wersja(QStringLiteral("kraje"), QStringLiteral("1.0.0.3"));
    Wersja(QStringLiteral("lista ministra"), QStringLiteral("1.0.57.0"));
    Lista({QStringLiteral("PROGRAM:3.0.0.0;typ:0;plik:zorvik.zlb;www:;lokalnie:;"),
           QStringLiteral("Pomoc:1.0.3.2;typ:1;plik:pomoc.zlb;www:;lokalnie:;"),
           QStringLiteral("s_kraje:1.0.0.3;typ:1;plik:s_kraje.zlb;www:;lokalnie:;"),
           QStringLiteral("lista_czasopism:1.0.57.0;typ:1;plik:l.zlb;www:;lokalnie:;")});
    // Leftovers of an earlier run.
    zapisz(Program(QStringLiteral("tmp/s_kraje.zlb")), "old");
    zapisz(Program(QStringLiteral("tmp/zorvik_version.conf")), "old");
    EXPECT_TRUE(Sprawdz());
    ASSERT_EQ(lista_aktualizacji.size(), 4u);
    for (const auto& o : lista_aktualizacji)
        EXPECT_TRUE(o.zrobione) << qxUtf16ToUtf8(o.nazwa);
    EXPECT_EQ(QString::fromStdU16String(lista_aktualizacji[0].obiekt), plik_programu());
    EXPECT_EQ(QString::fromStdU16String(lista_aktualizacji[2].obiekt),
              katalog_slownikow + QStringLiteral("s_kraje.dat"));
    // The old package and the old version list written above must be gone with the folder, so that
    // nothing of an earlier run can be taken for a fresh download.
    EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("tmp"))));

    // Nothing to install: the installer asks nothing and does nothing.
    const QStringList names = nazwy_wersji();
    ASSERT_EQ(names.size(), 12);
    // Rows that are not in the map give an empty text, so the other eight of the twelve rows must
    // show no version: the list does not name their objects.
    const QMap<int, QString> versions = {
        {0, "3.0.0.0"}, {6, "1.0.0.3"}, {10, "1.0.57.0"}, {11, "1.0.3.2"}};
    for (int row = 0; row < 12; ++row) {
        EXPECT_EQ(Siatka(row, 0), names[row]);
        EXPECT_EQ(Siatka(row, 1), versions.value(row)) << row;
    }
    // "Pomoc" -> "O programie".
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        // The action runs inside Oprogramie1Click below, while this function is still on the
        // stack, so capturing its locals by reference holds.
        EXPECT_EQ(window, okno_->f_about.get());
        for (int row = 0; row < 12; ++row)
            EXPECT_EQ(Siatka(row, 0), names[row]);
        Screenshot(window);
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("wróć")));
    }));
    // The about box is modal and returns only after it is closed, which is why the answer is
    // queued before this call.
    okno_->Oprogramie1Click();
}

TEST_F(Aktualizacje, AnswerNoLeavesEverythingAsItWas) {
    zapisz(Program(QStringLiteral("narzedzia/cel.txt")), "stary");
    zapisz_wersje_obiektu(
        QStringLiteral("narzedzie"),
        {QStringLiteral("1.0.0.0"), Program(QStringLiteral("narzedzia/cel.txt"))});
    // Taken after the old version was recorded, so that the comparison at the end shows any write
    // by the check or the installer.
    const QByteArray ini = czytaj(plik_ustawien());
    Pakiet(QStringLiteral("cel.zlb"), {{QStringLiteral("cel.txt"), "nowy"}});
    Lista({QStringLiteral("narzedzie:1.0.0.1;t:1;p:cel.zlb;w:;l:;")});
    EXPECT_FALSE(Sprawdz());
    EXPECT_FALSE(lista_aktualizacji[0].zrobione);
    EXPECT_EQ(lista_aktualizacji[0].wersja_lokalna, 1000);
    Odpowiedz(QStringLiteral("Nie"));
    Zainstaluj();
    EXPECT_EQ(komunikaty_, QStringList{kPytanie});
    EXPECT_EQ(czytaj(Program(QStringLiteral("narzedzia/cel.txt"))), "stary");
    EXPECT_EQ(czytaj(plik_ustawien()), ini);
    // The package is requested only after consent, so the answer "Nie" costs no download.
    EXPECT_EQ(standin_->Ile("cel.zlb"), 0u);
    EXPECT_FALSE(przerwij);
    // The chains were never closed.
    Uzywalne();
    EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("kraje")), QStringLiteral("1.0.0.0"));
}

TEST_F(Aktualizacje, KindsOneTwoAndFourUnpack) {
    Pakiet(QStringLiteral("narz.zlb"),
           {{QStringLiteral("narz.txt"), "narzędzie"}, {QStringLiteral("opis.txt"), "opis"}});
    Pakiet(QStringLiteral("dod.zlb"), {{QStringLiteral("dodatek.txt"), "dodatek"}});
    // The program of kind 4 is the package's name in its folder.
    Pakiet(QStringLiteral("run.sh"),
           {{QStringLiteral("run.sh"), "sleep 0.2\necho ran > \"$(dirname \"$0\")/znacznik\"\n"}});
    // An unchanged object is skipped.
    zapisz_wersje_obiektu(QStringLiteral("stale"), {QStringLiteral("2.0.0.0"), QString()});
    // One object for each way of unpacking and one that is up to date. The folder of "dodatki" is
    // written with a leading space and a backslash; " dodatki/a\b" has to end up as dodatki/a/b
    // below the program folder.
    Lista({QStringLiteral("narzedzie:1.2.0.0;typ:1;plik:narz.zlb;www:;lokalnie:narzedzia;"),
           QStringLiteral("stale:2.0.0.0;typ:1;plik:stale.zlb;www:;lokalnie:;"),
           QStringLiteral("dodatki:1.0.0.1;typ:2;plik:dod.zlb;www:;lokalnie: dodatki/a\\b;"),
           QStringLiteral("skrypt:1.0.0.0;typ:4;plik:run.sh;www:;lokalnie:skrypty;")});
    EXPECT_FALSE(Sprawdz());
    Odpowiedz(QStringLiteral("Tak"));
    Zainstaluj();
    EXPECT_EQ(komunikaty_, QStringList{kPytanie});
    EXPECT_EQ(czytaj(Program(QStringLiteral("narzedzia/narz.txt"))), "narzędzie");
    EXPECT_EQ(czytaj(Program(QStringLiteral("narzedzia/opis.txt"))), "opis");
    const TWersjaObiektu narzedzie = wczytaj_wersje_obiektu(QStringLiteral("narzedzie"));
    EXPECT_EQ(narzedzie.wersja, QStringLiteral("1.2.0.0"));
    // The recorded path is the target folder with the package's name, narz.zlb, and not one of the
    // two members that were unpacked there.
    EXPECT_EQ(narzedzie.Obiekt, Program(QStringLiteral("narzedzia/narz.zlb")));
    // Kind 2 leaves the settings file alone.
    EXPECT_EQ(czytaj(Program(QStringLiteral("dodatki/a/b/dodatek.txt"))), "dodatek");
    EXPECT_FALSE(otworz_ustawienia().SectionExists(QStringLiteral("dodatki")));
    // Kind 4 waited for its program.
    ASSERT_EQ(uruchomione_.size(), 1u);
    EXPECT_EQ(uruchomione_[0].program, Program(QStringLiteral("skrypty/run.sh")).toStdString());
    EXPECT_TRUE(uruchomione_[0].argumenty.empty());
    EXPECT_TRUE(uruchomione_[0].czekaj);
    // The script sleeps 0.2 s before it writes this file next to itself, so the file is there at
    // this point only because the installer waited for the script to end.
    EXPECT_EQ(czytaj(Program(QStringLiteral("skrypty/znacznik"))), "ran\n");
    // No such package was put on the server at all: an object with an equal version must not lead
    // to a request.
    EXPECT_EQ(standin_->Ile("stale.zlb"), 0u);
    for (const auto& o : lista_aktualizacji) {
        // After a success the local version in the list is raised to the server's, so the list
        // shows the object as current. The flag pobrane tells the two cases apart: "stale" was
        // equal from the start and was never downloaded.
        EXPECT_EQ(o.wersja_lokalna, o.wersja_serwer) << qxUtf16ToUtf8(o.nazwa);
        EXPECT_EQ(o.pobrane, o.nazwa != u"stale") << qxUtf16ToUtf8(o.nazwa);
    }
    // The packages and their folder are gone.
    EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("tmp"))));
    EXPECT_FALSE(przerwij);
    EXPECT_EQ(zakonczenia_, 0);
}

TEST_F(Aktualizacje, KindZeroHandsOverToTheUpdater) {
    Pakiet(QStringLiteral("zorvik.zlb"), {{QStringLiteral("zorvik"), "nowy program"}});
    Lista({QStringLiteral("Program:3.0.0.1;typ:0;plik:zorvik.zlb;www:;lokalnie:;")});
    EXPECT_FALSE(Sprawdz());
    Odpowiedz(QStringLiteral("Tak"));
    Zainstaluj();
    ASSERT_EQ(uruchomione_.size(), 1u);
    const std::string updater = Program(QStringLiteral("aktualizuj.exe")).toStdString();
    EXPECT_EQ(uruchomione_[0].program, updater);
    // The arguments repeat the updater's own path, then name the program file to replace and the
    // package. The updater expects just this order, see the direct run in the last test.
    EXPECT_EQ(uruchomione_[0].argumenty,
              (std::vector<std::string>{updater, plik_programu().toStdString(),
                                        Program(QStringLiteral("tmp/zorvik.zlb")).toStdString()}));
    // Waiting here would block both sides: the updater itself waits until this program has ended.
    EXPECT_FALSE(uruchomione_[0].czekaj);
    EXPECT_TRUE(przerwij);
    EXPECT_EQ(zakonczenia_, 1);
    // The program ends: its engine stays closed for the updater.
    EXPECT_FALSE(dane_->qxDatabase1->Active());
    EXPECT_FALSE(dane_->qxSqlEngine2->Active());
    // The package stays for the updater.
    EXPECT_EQ(czytaj(Program(QStringLiteral("tmp/zorvik.zlb"))),
              czytaj(serwer_.path() + QStringLiteral("/zorvik.zlb")));
}

// The second object is newer too and has a good package, but the one with the web address stands
// first in the list and ends the installation, so nothing is requested for the second.
TEST_F(Aktualizacje, AWebAddressEndsTheProgramBeforeAnythingElse) {
    Pakiet(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "a"}});
    Lista({QStringLiteral("strona:1.0.0.0;typ:1;plik:;www:https://aktualizacje.example/opis;l:;"),
           QStringLiteral("a:1.0.0.0;typ:2;plik:a.zlb;www:;lokalnie:;")});
    EXPECT_FALSE(Sprawdz());
    Odpowiedz(QStringLiteral("Tak"));
    Odpowiedz(QStringLiteral("Dalej"));
    Zainstaluj();
    EXPECT_EQ(komunikaty_, (QStringList{kPytanie, kStrona}));
    EXPECT_EQ(otwarte_, QStringList{QStringLiteral("https://aktualizacje.example/opis")});
    EXPECT_TRUE(przerwij);
    EXPECT_EQ(zakonczenia_, 1);
    EXPECT_FALSE(dane_->qxDatabase2->Active());
    EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("a.txt"))));
    EXPECT_EQ(standin_->Ile("a.zlb"), 0u);
}

// Only the scheme differs from the test before. The address is not opened and the message about
// the web page does not appear; the object counts as failed, and the object after it is still
// installed.
TEST_F(Aktualizacje, AFileAddressIsRefusedLikeAFailedObject) {
    Pakiet(QStringLiteral("a.zlb"), {{QStringLiteral("a.txt"), "a"}});
    Lista({QStringLiteral("strona:1.0.0.0;typ:1;plik:;www:file:///usr/bin/xterm;l:;"),
           QStringLiteral("a:1.0.0.0;typ:2;plik:a.zlb;www:;lokalnie:;")});
    EXPECT_FALSE(Sprawdz());
    Odpowiedz(QStringLiteral("Tak"));
    Odpowiedz(QStringLiteral("Dalej"));
    Zainstaluj();
    EXPECT_EQ(komunikaty_, (QStringList{kPytanie, nieudana(QStringLiteral("strona"))}));
    EXPECT_TRUE(otwarte_.isEmpty());
    EXPECT_FALSE(przerwij);
    EXPECT_EQ(zakonczenia_, 0);
    // The start goes on with the other objects.
    EXPECT_EQ(czytaj(Program(QStringLiteral("a.txt"))), "a");
    // The object had no recorded version, which reads as 0, and the failure leaves it so.
    EXPECT_EQ(lista_aktualizacji[0].wersja_lokalna, 0);
}

TEST_F(Aktualizacje, AFailedObjectKeepsItsFileAndVersion) {
    // One way to fail. The flags have defaults, so a row names them only when it damages the
    // package.
    struct Przypadek {
        const char* nazwa;
        QString plik;            // the list's package name
        TStandinUsterka usterka; // how the server answers it
        QByteArray zawartosc;    // the package's bytes, when not an archive
        bool zepsuj_crc = false;
        bool zepsuj_dane = false; // a member's bytes changed: the unpacking fails
    };
    // The rows go through the stages at which an object can fail: the answer of the server,
    // opening the archive, its CRC, unpacking a member, and last the names in the list that point
    // out of the permitted folders. The expectations are the same for all of them.
    const Przypadek cases[] = {
        {"404", QStringLiteral("cel.zlb"), TStandinUsterka::NieZnaleziono, {}},
        {"500", QStringLiteral("cel.zlb"), TStandinUsterka::BladSerwera, {}},
        {"short", QStringLiteral("cel.zlb"), TStandinUsterka::Urwany, {}},
        {"not an archive", QStringLiteral("cel.zlb"), TStandinUsterka::Brak, "cel.txt: nowy"},
        {"bad CRC", QStringLiteral("cel.zlb"), TStandinUsterka::Brak, {}, true},
        {"damaged member", QStringLiteral("cel.zlb"), TStandinUsterka::Brak, {}, false, true},
        {"parent", QStringLiteral("../cel.zlb"), TStandinUsterka::Brak, {}},
        {"absolute", QStringLiteral("/etc/cel.zlb"), TStandinUsterka::Brak, {}},
        {"lokalnie", QStringLiteral("cel.zlb"), TStandinUsterka::Brak, {}},
    };
    const QString target = Program(QStringLiteral("narzedzia/cel.txt"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nazwa);
        // The old file and its version are written anew in each round, so a round does not depend
        // on the result of the one before.
        zapisz(target, "stary");
        zapisz_wersje_obiektu(QStringLiteral("narzedzie"), {QStringLiteral("1.0.0.0"), target});
        const QByteArray ini = czytaj(plik_ustawien());
        if (!c.zawartosc.isEmpty()) {
            zapisz(serwer_.path() + QStringLiteral("/cel.zlb"), c.zawartosc);
        } else {
            Pakiet(QStringLiteral("cel.zlb"), {{QStringLiteral("cel.txt"), "nowy"}});
            if (c.zepsuj_dane) {
                QByteArray bytes = czytaj(serwer_.path() + QStringLiteral("/cel.zlb"));
                // Finds the member's bytes as they stand in the archive. The assertion stops the
                // test if they are not stored in the clear, since the change below would then hit
                // nothing.
                const qsizetype at = bytes.indexOf("nowy");
                ASSERT_GE(at, 0);
                bytes[at] = 'N';
                zapisz(serwer_.path() + QStringLiteral("/cel.zlb"), bytes);
            }
            if (c.zepsuj_crc) {
                QByteArray bytes = czytaj(serwer_.path() + QStringLiteral("/cel.zlb"));
                // Exclusive or with a nonzero value changes the byte whatever it was, so the
                // archive is certain to differ from the one that was written.
                bytes[0] = char(bytes[0] ^ 0x55);
                zapisz(serwer_.path() + QStringLiteral("/cel.zlb"), bytes);
            }
        }
        // Set in every round, also with Brak, so that the fault of an earlier round does not stay
        // in force for the same package name.
        standin_->Usterka("cel.zlb", c.usterka);
        // The local folder is chosen by the row's name: only the row called "lokalnie" gets
        // "../x". Renaming that row would turn it into a plain, successful update.
        const QString lokalnie =
            QString::fromUtf8(c.nazwa) == u"lokalnie" ? QStringLiteral("../x") : QString();
        Lista({QStringLiteral("narzedzie:2.0.0.0;typ:1;plik:") + c.plik +
               QStringLiteral(";www:;lokalnie:") + lokalnie + u';'});
        EXPECT_FALSE(Sprawdz());
        komunikaty_.clear();
        Odpowiedz(QStringLiteral("Tak"));
        Odpowiedz(QStringLiteral("Dalej"));
        Zainstaluj();
        // Exactly two messages: a failed object is reported once, whatever the stage at which it
        // failed.
        EXPECT_EQ(komunikaty_, (QStringList{kPytanie, nieudana(QStringLiteral("narzedzie"))}));
        EXPECT_EQ(czytaj(target), "stary");
        EXPECT_EQ(czytaj(plik_ustawien()), ini);
        EXPECT_EQ(lista_aktualizacji[0].wersja_lokalna, 1000);
        EXPECT_FALSE(lista_aktualizacji[0].pobrane);
        EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("tmp"))));
        // Where the package of the row "parent" would lie if its name were joined to the program
        // folder as it stands.
        EXPECT_FALSE(QFileInfo::exists(katalog_programu + QStringLiteral("../cel.zlb")));
        EXPECT_FALSE(przerwij);
        // The chains were closed for the replacement, and a failure has to open them again just as
        // a success does.
        Uzywalne();
    }
}

// --- The engine side: versions of "s_wersje.dat" and the card's structure ------

// A chain of its own on folder aFolder for aKroki, closed after.
void na_folderze(const QString& aFolder, const std::function<void(TqxDatabase&)>& aKroki) {
    // The parts are owned by this component and freed with it. They are linked as engine, server
    // engine, session and database, opened in that order and closed in reverse. After the return
    // the table files are closed, so callers can read their bytes.
    TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
    new TqxseAllEngines(w.get());
    TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
    TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
    auto* sesja = new TqxSession(w.get());
    sesja->SetServerEngine(serwer);
    auto* baza = new TqxDatabase(w.get());
    baza->SetSession(sesja);
    sql->Open();
    serwer->Open();
    sesja->Open();
    baza->SetAliasPath(aFolder.toStdU16String());
    baza->Open();
    aKroki(*baza);
    baza->Close();
    sesja->Close();
    serwer->Close();
    sql->Close();
}

// A table made from a description, as the program's builder makes its
// tables (card/tabele/tabele_programu.cpp), for packages of another
// structure.
void utworz_tabele(TqxDatabase& aBaza, const TOpisTabeli& aOpis) {
    TqxOwnedComponent<TqxTable> t(new TqxTable(nullptr));
    t->SetDatabase(&aBaza);
    t->SetTableName(aOpis.plik);
    for (const TKolumna& kolumna : aOpis.kolumny) {
        TqxFieldDef& pole = t->FieldDefs().AddFieldDef();
        pole.Name = kolumna.nazwa;
        switch (kolumna.rodzaj) {
        case TRodzajKolumny::Tekst:
            pole.DataType = ftString;
            // Only text columns take a size; the other kinds are defined by their type alone.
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
    // The first index of the description becomes the primary key, so the order of aOpis.indeksy
    // has a meaning. An index marked unikalny gets the unique option besides.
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
    // The handler has to be in place before CreateTable, because it sets the locale of the
    // dictionary while the table is being made.
    t->SetOnCreateTable([](TqxTable&, TqxDataDictionary& aSlownik) {
        qxdbSetDictionaryLocale(aSlownik, 0x0415);
    });
    t->CreateTable();
}

// The eleven card table files of katalog_danych.
QMap<QString, QByteArray> pliki_karty() {
    // Maps a file name to its bytes. A table that is not there shows as the marker of czytaj, so a
    // lost file makes two snapshots differ. The first chain should be closed first, so that the
    // files are complete.
    QMap<QString, QByteArray> pliki;
    for (std::u16string_view t : tabele_karty)
        pliki[QString::fromStdU16String(std::u16string(t))] =
            czytaj(katalog_danych + QString::fromStdU16String(std::u16string(t)));
    return pliki;
}

TEST_F(Aktualizacje, TheVersionsOfSWersjeDecideAndAKindOneDictionaryUpdateReplacesItsTable) {
    // The package: the installed countries and one more.
    QTemporaryDir nowe;
    ASSERT_TRUE(nowe.isValid());
    ASSERT_TRUE(QFile::copy(katalog_slownikow + QStringLiteral("s_kraje.dat"),
                            nowe.filePath(QStringLiteral("s_kraje.dat"))));
    na_folderze(nowe.path(), [](TqxDatabase& aBaza) {
        aBaza.ExecQuery(u"insert into \"s_kraje.dat\" (id,nazwa) values (9001,'Atlantyda')");
    });
    // Read after the other engine has closed the table. The same bytes serve as the package's
    // member and later as the expected content of the installed file.
    const QByteArray tabela = czytaj(nowe.filePath(QStringLiteral("s_kraje.dat")));
    Pakiet(QStringLiteral("s_kraje.zlb"), {{QStringLiteral("s_kraje.dat"), tabela}});
    Wersja(QStringLiteral("kraje"), QStringLiteral("1.0.0.3"));
    // The first object is one step newer than the recorded version, 1004 against 1003; the second
    // equals its row in "s_wersje.dat" and must be left alone.
    Lista({QStringLiteral("s_kraje:1.0.0.4;typ:1;plik:s_kraje.zlb;www:;lokalnie:;"),
           QStringLiteral("s_jezyki:1.0.0.0;typ:1;plik:s_jezyki.zlb;www:;lokalnie:;")});

    EXPECT_FALSE(Sprawdz());
    ASSERT_EQ(lista_aktualizacji.size(), 2u);
    EXPECT_FALSE(lista_aktualizacji[0].zrobione);
    EXPECT_EQ(lista_aktualizacji[0].wersja_lokalna, 1003);
    EXPECT_TRUE(lista_aktualizacji[1].zrobione);
    // The check already fills the grid with the local versions, before anything is installed.
    EXPECT_EQ(Siatka(6, 1), QStringLiteral("1.0.0.3"));
    EXPECT_EQ(Siatka(2, 1), QStringLiteral("1.0.0.0"));

    Odpowiedz(QStringLiteral("Tak"));
    Zainstaluj();
    EXPECT_EQ(komunikaty_, QStringList{kPytanie});
    // Compared byte for byte, so the table must have been put in place as a file and not altered
    // when the chain opened again.
    EXPECT_EQ(czytaj(katalog_slownikow + QStringLiteral("s_kraje.dat")), tabela);
    EXPECT_EQ(standin_->Ile("s_kraje.zlb"), 1u);
    EXPECT_EQ(standin_->Ile("s_jezyki.zlb"), 0u);
    EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("kraje")), QStringLiteral("1.0.0.4"));
    EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("języki")), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(Siatka(6, 1), QStringLiteral("1.0.0.4"));
    EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("tmp"))));
    // The chains are open again and the data module reads the new rows.
    Uzywalne();
    EXPECT_EQ(Wiersze(*dane_->qxDatabase2,
                      QStringLiteral("select nazwa from \"s_kraje.dat\" where id=9001")),
              QStringList{QStringLiteral("Atlantyda")});
    // Fills the lists of the window again from the tables, so that the new row can be looked for
    // where the user sees it.
    dane_->PrzygotujDane();
    okno_->ProgressFrm->hide();
    // findText gives -1 when there is no such entry.
    EXPECT_GE(okno_->cb_instytucje_kraj->findText(QStringLiteral("Atlantyda")), 0);

    // The next check finds nothing newer.
    EXPECT_TRUE(Sprawdz());
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        EXPECT_EQ(Siatka(6, 1), QStringLiteral("1.0.0.4"));
        Screenshot(window);
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("wróć")));
    }));
    okno_->Oprogramie1Click();
}

// The rounds build on each other. The version 1.0'0.2 goes into the statement as '1.0''0.2' and
// reads back unchanged. In the third round the apostrophes belong to the kind, which as a plain
// text matches no row, so "kraje" still shows the value of the second round.
TEST_F(Aktualizacje, TheVersionStatementKeepsApostrophesAsTheyRead) {
    const struct {
        const char* rodzaj;
        const char* wersja;
        const char* wynik; // what "kraje" reads after
    } przypadki[] = {
        {"kraje", "1.0'0.2", "1.0'0.2"},
        {"kraje", "x' or ''='", "x' or ''='"},
        {"kraje' or ''='", "9.9.9.9", "x' or ''='"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.wersja);
        Wersja(QString::fromUtf8(p.rodzaj), QString::fromUtf8(p.wersja));
        EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("kraje")), QString::fromUtf8(p.wynik));
        // The row of another kind shows whether the statement reached more than the row it names.
        EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("języki")), QStringLiteral("1.0.0.0"));
    }
    // A kind without a row reads as none.
    EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("pomoc")), QStringLiteral("0.0.0.0"));
}

TEST_F(Aktualizacje, ANewCardStructureMovesTheCardOrLeavesItWhole) {
    // A card of 5 persons and 3 publications.
    for (const char* sql : {
             "insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia,"
             "wypelnia_nazwisko) values ('doktorat','rozpoczęcie','Źrebiec')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (1,'autor rozprawy "
             "doktorskiej','Łukasz','Żółkiewski')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (2,'promotor','Jan',"
             "'Kowalski')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (3,'recenzent','Ewa',"
             "'Nowak')",
             "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (4,'recenzent','Adam',"
             "'Wiśniewski')",
             "insert into \"osoby.dat\" (id,imie1,nazwisko) values (5,'Anna','Żak')",
             "insert into \"instytucje.dat\" (id,nazwa_1,kraj) values (1,'Szkoła Główna',"
             "'Polska')",
             "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (1,'wykonująca')",
             "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values (1,'artykuł','Łąki',"
             "'2014')",
             "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values (2,'monografia',"
             "'Pola','2015')",
             "insert into \"publikacje.dat\" (id,rodzaj,tytul,rok) values (3,'inne','Lasy',"
             "'2016')",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (1,1)",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (1,5)",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,osoby_id) values (2,2)",
             "insert into \"autorzy_publikacji.dat\" (publikacje_id,instytucje_id) values (3,1)",
             "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
             "('łąka','meadow',0,0)"})
        dane_->qxDatabase1->ExecQuery(QString::fromUtf8(sql).toStdU16String());
    // The columns are named one by one, so a column added by a new structure does not change the
    // result. The tables with several rows are sorted to make the order fixed.
    const QStringList zapytania = {
        "select id,rola,imie1,nazwisko from \"osoby.dat\" order by id",
        "select id,rodzaj,tytul,rok from \"publikacje.dat\" order by id",
        "select publikacje_id,osoby_id,instytucje_id from \"autorzy_publikacji.dat\" order by "
        "publikacje_id,osoby_id",
        "select id,nazwa_1,kraj from \"instytucje.dat\" order by id",
        "select instytucje_id,rola from \"rola_instytucji.dat\"",
        "select rodzaj_pracy,rodzaj_zgloszenia,wypelnia_nazwisko from \"dane_podstawowe.dat\"",
        "select nazwa_p,nazwa_a from \"slowa_kluczowe.dat\""};
    // Joins the results of all the queries into one list, the content of the card as the tests
    // compare it before and after. It needs the first chain open.
    const auto karta = [&] {
        QStringList wszystko;
        for (const QString& z : zapytania)
            wszystko += Wiersze(*dane_->qxDatabase1, z);
        return wszystko;
    };
    const QStringList przed = karta();
    ASSERT_EQ(Wiersze(*dane_->qxDatabase1, zapytania[0]).size(), 5);
    // The files as the closed engine leaves them.
    dane_test::zamknij_lancuchy(*dane_);
    // Taken with the chains closed; a later comparison has to close them as well, or the files
    // could differ without a change of the data.
    const QMap<QString, QByteArray> pliki = pliki_karty();
    dane_test::otworz_lancuchy(*dane_);

    // The eleven tables of a new structure, osoby.dat changed by aZmiana.
    const auto pakiet = [&](const std::function<void(TOpisTabeli&)>& aZmiana, bool aWszystkie) {
        QTemporaryDir folder;
        na_folderze(folder.path(), [&](TqxDatabase& aBaza) {
            // The description is copied, so that aZmiana changes only the table built here and not
            // the description the program uses.
            for (TOpisTabeli opis : opisy_tabel_karty()) {
                if (opis.plik == u"osoby.dat")
                    aZmiana(opis);
                utworz_tabele(aBaza, opis);
            }
        });
        QList<QPair<QString, QByteArray>> czlonki;
        for (std::u16string_view t : tabele_karty) {
            const QString nazwa = QString::fromStdU16String(std::u16string(t));
            // With aWszystkie false the archive is good but lacks one table, kbn.dat.
            if (aWszystkie || nazwa != QStringLiteral("kbn.dat"))
                czlonki.append({nazwa, czytaj(folder.filePath(nazwa))});
        }
        Pakiet(QStringLiteral("dane.zlb"), czlonki);
    };
    const auto nowa_kolumna = [](TOpisTabeli& aOpis) {
        aOpis.kolumny.push_back({u"uwagi_osoby", TRodzajKolumny::Tekst, 50});
    };
    // A first name the new column cannot take.
    const auto imie_liczba = [](TOpisTabeli& aOpis) {
        // Turning imie1 into a number gives a package that is whole and installs, but names such
        // as "Łukasz" do not fit the column. The failure comes only when the saved card is read
        // back, after the tables were already replaced.
        for (TKolumna& k : aOpis.kolumny)
            if (k.nazwa == u"imie1")
                k.rodzaj = TRodzajKolumny::Liczba;
    };
    // The message of the card reader. It appears before the report of the failed object, and only
    // in the round whose read-back fails.
    const QString czytnik =
        QStringLiteral("Pliki danych nie mogą być wczytane - nieprawidłowa zawartość zbioru danych.");
    enum TPakiet { NieArchiwum, BezTabeli, ZlyOdczyt, NowaKolumna };
    // The order matters: the three rounds that fail leave the card's files as they were and can
    // share the snapshot in pliki. The successful round changes the structure for good and has to
    // be last.
    const struct {
        const char* nazwa;
        TPakiet pakiet;
    } przypadki[] = {{"not an archive", NieArchiwum},
                     {"a table missing", BezTabeli},
                     {"a read-back that fails", ZlyOdczyt},
                     {"a new column", NowaKolumna}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        switch (p.pakiet) {
        case NieArchiwum:
            zapisz(serwer_.path() + QStringLiteral("/dane.zlb"), "osoby.dat");
            break;
        case BezTabeli:
            pakiet(nowa_kolumna, false);
            break;
        case ZlyOdczyt:
            pakiet(imie_liczba, true);
            break;
        case NowaKolumna:
            pakiet(nowa_kolumna, true);
            break;
        }
        Lista({QStringLiteral("dane:1.0.0.1;typ:3;plik:dane.zlb;www:;lokalnie:;")});
        EXPECT_FALSE(Sprawdz());
        EXPECT_EQ(Siatka(1, 1), QStringLiteral("1.0.0.0"));
        komunikaty_.clear();
        Odpowiedz(QStringLiteral("Tak"));
        // The number of answers follows the number of messages: one for the new column, two for a
        // bad or incomplete package, three for the failed read-back.
        if (p.pakiet == ZlyOdczyt)
            Odpowiedz(QStringLiteral("Dalej"));
        if (p.pakiet != NowaKolumna)
            Odpowiedz(QStringLiteral("Dalej"));
        Zainstaluj();
        Uzywalne();
        // Holds in every round: the card reads the same whether its tables were replaced, put back
        // or never touched.
        EXPECT_EQ(karta(), przed);
        if (p.pakiet != NowaKolumna) {
            EXPECT_EQ(komunikaty_, (p.pakiet == ZlyOdczyt
                                        ? QStringList{kPytanie, czytnik, nieudana("dane")}
                                        : QStringList{kPytanie, nieudana("dane")}));
            // The comparison goes beyond the rows: the table files themselves have to be identical
            // to those before, hence the closed chains around it.
            dane_test::zamknij_lancuchy(*dane_);
            EXPECT_TRUE(pliki_karty() == pliki);
            dane_test::otworz_lancuchy(*dane_);
            EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("dane")), QStringLiteral("1.0.0.0"));
            EXPECT_EQ(Siatka(1, 1), QStringLiteral("1.0.0.0"));
            EXPECT_FALSE(lista_aktualizacji[0].pobrane);
            // The card's copy stays until a read-back succeeds.
            EXPECT_EQ(QFileInfo::exists(Program(QStringLiteral("tmp/dane_tmp.saj"))),
                      p.pakiet == ZlyOdczyt);
            // Removed by hand, so that the copy left by one round is not there when the next one
            // starts.
            QFile::remove(Program(QStringLiteral("tmp/dane_tmp.saj")));
            continue;
        }
        EXPECT_EQ(komunikaty_, QStringList{kPytanie});
        // The five persons came back into a table with one more column, and the old card has
        // nothing to put into it.
        EXPECT_EQ(Wiersze(*dane_->qxDatabase1,
                          QStringLiteral("select count(*) from \"osoby.dat\" where uwagi_osoby "
                                         "is null")),
                  QStringList{QStringLiteral("5")});
        EXPECT_EQ(wersja_slownika(*okno_, QStringLiteral("dane")), QStringLiteral("1.0.0.1"));
        EXPECT_EQ(Siatka(1, 1), QStringLiteral("1.0.0.1"));
        EXPECT_TRUE(lista_aktualizacji[0].pobrane);
        EXPECT_FALSE(QFileInfo::exists(Program(QStringLiteral("tmp"))));
        // Reading the card back from the temporary copy must not leave that copy as the name of
        // the file the user has open.
        EXPECT_EQ(okno_->F_wczytany_plik, QString());
    }
    // One download in each of the four rounds, failed ones included: there is no second attempt.
    EXPECT_EQ(standin_->Ile("dane.zlb"), 4u);
}

// --- The updater ---------------------------------------------------------------

pid_t uruchom(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which live until the call returns. The list has
    // to end with a null pointer, and the first string is both the path to run and the program's
    // own argument 0, so args must not be empty.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The environment is passed on so that the child sees the XDG_RUNTIME_DIR set by the test.
    // posix_spawn returns an error number, with 0 for success.
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

int zakonczony(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only that case is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1, which differs from every regular
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks up to 400 times at intervals of 50 ms, about 20 seconds, and then reports whether the file
// is there.
bool czekaj_na(const QString& path) {
    for (int i = 0; i < 400 && !QFileInfo::exists(path); ++i)
        usleep(50000);
    return QFileInfo::exists(path);
}

TEST(Aktualizator, ReplacesTheFileOnlyAfterTheProgramHasEnded) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.path() + QStringLiteral("/run");
    QDir().mkpath(runtime);
    const char* before = getenv("XDG_RUNTIME_DIR");
    // Copied because the pointer from getenv may not survive setenv. Later the pointer is used
    // only to tell whether the variable was set.
    const std::string saved = before ? before : "";
    // The lock file lies in this folder, so the test and the updater it starts share a lock of
    // their own, apart from that of a program running on the same machine.
    setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
    const std::string lock = plik_blokady_programu();
    EXPECT_EQ(QString::fromStdString(lock), runtime + QStringLiteral("/ZORVIK_2015_dziala"));

    const QString target = dir.path() + QStringLiteral("/program/zorvik");
    zapisz(target, "stary program");
    // The execute permission is given to the old file because the replacement has to carry it
    // over, which is checked at the end.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString package = dir.path() + QStringLiteral("/tmp/zorvik.zlb");
    QDir().mkpath(dir.path() + QStringLiteral("/tmp"));
    {
        TZLBArchive archive;
        archive.CreateArchive(package.toStdU16String());
        TZLBMemoryStream other(std::string("inny"));
        archive.AddStream(u"inny.txt", other);
        TZLBMemoryStream member(std::string("nowy program"));
        // The target is called zorvik, the member bin\ZORVIK: it has to be found by its bare name,
        // without regard to the folder or to upper and lower case, and behind another member that
        // comes first.
        archive.AddStream(u"bin\\ZORVIK", member);
        archive.CloseArchive();
    }
    const std::string updater = QX_AKTUALIZUJ_EXE;

    // The program: a process that holds the lock until told to end.
    const QString ready = dir.path() + QStringLiteral("/ready");
    const QString go = dir.path() + QStringLiteral("/go");
    // The shell receives the lock file as $0, the ready file as $1 and the go file as $2. It takes
    // the lock on descriptor 9, reports ready and polls for the go file, at most 1200 times 0.05
    // s, about a minute, so it does not stay behind if the test stops early. The lock is released
    // when the process ends.
    const pid_t program =
        uruchom({"/bin/sh", "-c",
                 "exec 9>\"$0\"; flock -x 9; echo > \"$1\"; i=0; while [ ! -e \"$2\" ] && "
                 "[ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done",
                 lock, ready.toStdString(), go.toStdString()});
    ASSERT_TRUE(czekaj_na(ready));
    // Confirms that the shell's lock is the one the program uses: taking it from here has to fail
    // while the other process holds it.
    EXPECT_LT(zablokuj_program(false), 0);

    const pid_t pid = uruchom({updater, updater, target.toStdString(), package.toStdString()});
    usleep(300000);
    int status = 0;
    // With WNOHANG the result 0 means that the child is still running. After 0.3 s the updater
    // must be waiting, with the old file untouched.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the updater did not wait";
    EXPECT_EQ(czytaj(target), "stary program");

    zapisz(go, "");
    // The holder of the lock is collected first; only its end lets the updater go on, and its
    // status is checked next.
    EXPECT_EQ(zakonczony(program), 0);
    EXPECT_EQ(zakonczony(pid), 0);
    EXPECT_EQ(czytaj(target), "nowy program");
    EXPECT_TRUE(QFileInfo(target).isExecutable());
    // Hidden entries are listed too, so a temporary or backup file left beside the program would
    // show.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/program"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("zorvik")});

    // A package without the file's member, or no package at all, changes
    // nothing; a wrong command line is refused.
    const QString other = dir.path() + QStringLiteral("/program/inny");
    // The file is named innyx, while the package holds inny.txt and ZORVIK. No member matches, so
    // the updater ends with status 1 and the file keeps its content.
    zapisz(other + QStringLiteral("x"), "x");
    EXPECT_EQ(zakonczony(uruchom({updater, updater, (other + QStringLiteral("x")).toStdString(),
                                  package.toStdString()})),
              1);
    EXPECT_EQ(czytaj(other + QStringLiteral("x")), "x");
    EXPECT_EQ(zakonczony(uruchom({updater, updater, target.toStdString(),
                                  (package + QStringLiteral("-brak")).toStdString()})),
              1);
    EXPECT_EQ(czytaj(target), "nowy program");
    // Without the package argument the command line is incomplete. Status 2 keeps this apart from
    // status 1, a replacement that failed.
    EXPECT_EQ(zakonczony(uruchom({updater, updater, target.toStdString()})), 2);
    // A variable that was not set before is removed and not set to an empty text, since the two
    // are different states for the tests that follow.
    if (before)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

} // namespace karta_aktualizacja_test
