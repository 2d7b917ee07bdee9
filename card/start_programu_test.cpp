// The program's start and shutdown, run through the start routine the entry
// runs, in a temporary program folder laid out here (the settings file, the
// help document, the updater, the 21 tables) with the update stand-in on a
// free port; the built program itself for the single-instance rule.
#include "card/start_programu.h"
#include "card/StartTestSupport.h"
#include "card/components/RicheditPR3_Preview.h"
#include "card/dane/DaneTestSupport.h"
#include "card/dialogs/wiadomosc.h"
#include "card/karta/karta_aktualizacja.h"
#include "card/plik/import.h"
#include "card/services/aktualizacja.h"
#include "card/tabele/stale.h"
#include "card/ustawienia.h"
#include "platform/files/qxpFiles.h"
#include "platform/ini/qxpIniFile.h"
#include "platform/print/qxpPdfTestSupport.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpUiTesting.h"
#include "tools/standin/StandinAktualizacje.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QImage>
#include <QScreen>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <memory>
#include <vector>
#include <string>

namespace start_programu_test {

const QString kBrakPlikow = QStringLiteral(
    "Program nie może zostać uruchomiony - brak plików niezbędnych do jego prawidłowego "
    "działania.\nProszę ponownie zainstalować program.");
const QString kBrakSerwera =
    QStringLiteral("Program nie może zostać uruchomiony.\nBrak połączenia z serwerem QIM XAW.");
const QString kBrakKarty =
    QStringLiteral("Uwaga! Ostatnio zapisany plik jest niedostępny.\nProgram wczyta dane z "
                   "tymczasowej bazy danych.");

class Start : public TqxpUiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(program_.isValid());
        ASSERT_TRUE(serwer_.isValid());
        ASSERT_TRUE(runtime_.isValid());
        // A single-instance lock of these tests' own: other test programs
        // running at the same time take the user's.
        if (!runtimeSaved_) {
            runtimeBefore_ = qgetenv("XDG_RUNTIME_DIR");
            runtimeSaved_ = true;
        }
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        const QString p = program_.path() + u'/';
        ustaw_katalogi(p);
        dane_test::poloz_tabele(program_.path());
        QFile::copy(QStringLiteral(QX_HELP_FILE), p + QStringLiteral("zorvik.chm"));
        QFile::copy(QStringLiteral(QX_AKTUALIZUJ_EXE), p + QStringLiteral("aktualizuj.exe"));
        Zapisz(p + QStringLiteral("zorvik.ini"), "[Dane]\r\nPlik=\r\n");
        // The update server offers nothing newer, in both folders.
        QDir().mkpath(serwer_.path() + QStringLiteral("/test"));
        for (const char* folder : {"/", "/test/"})
            Zapisz(serwer_.path() + QLatin1String(folder) + QStringLiteral("zorvik_version.conf"),
                   "ZORVIK update list\r\n");
        standin_ = std::make_unique<TStandinAktualizacje>(serwer_.path().toStdString());
        ustaw_serwer_aktualizacji(QString::fromStdString(standin_->BaseUrl()));
        tryb_testowy = false;
    }
    void TearDown() override {
        standin_.reset();
        tryb_testowy = false;
        przerwij = false;
        if (runtimeBefore_.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtimeBefore_);
        TqxpUiTest::TearDown();
    }

    static void Zapisz(const QString& aSciezka, const QByteArray& aBajty) {
        QFile file(aSciezka);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(aBajty);
    }
    QString Program(const QString& aNazwa) const { return program_.path() + u'/' + aNazwa; }

    // The next message: its text checked, its picture taken when named,
    // closed with "Dalej".
    static void Komunikat(const QString& aTekst, const QString& aZrzut = {}) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([aTekst, aZrzut](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), aTekst);
            if (!aZrzut.isEmpty())
                Screenshot(window, aZrzut);
            EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Dalej")));
        }));
    }

    // The start routine with aParametry; aGotowe is given the ready window.
    static bool Uruchom(const QStringList& aParametry,
                        const std::function<void(Tf_karta&)>& aGotowe = {}) {
        return uruchom_program(aParametry, aGotowe);
    }

    QTemporaryDir program_;
    QTemporaryDir serwer_;
    QTemporaryDir runtime_;
    QByteArray runtimeBefore_;
    bool runtimeSaved_ = false;
    std::unique_ptr<TStandinAktualizacje> standin_;
};

TEST_F(Start, ASecondStartEndsAtOnceWithoutAWindowWithCodeZero) {
    const int blokada = zablokuj_program(false);
    ASSERT_GE(blokada, 0);
    // The start routine, and the built program.
    EXPECT_FALSE(Uruchom({}));
    QProcess built;
    built.start(QStringLiteral(QX_ZORVIK_EXE), {});
    ASSERT_TRUE(built.waitForFinished(30000));
    EXPECT_EQ(built.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(built.exitCode(), 0);
    EXPECT_TRUE(standin_->Log().empty()) << "nothing was asked";
    odblokuj_program(blokada);
}

// Each refusal with its message; the engine is opened only after the
// required files are there.
TEST_F(Start, RefusalsEndTheProgramAfterTheirMessage) {
    struct TOdmowa {
        const char* opis;
        std::function<void()> psuj;
        QString komunikat;
        bool silnik;     // the engine was opened
        bool aktualizacje; // the version list was read
    };
    const TOdmowa odmowy[] = {
        {"without zorvik.chm", [&] { QFile::remove(Program("zorvik.chm")); }, kBrakPlikow, false,
         false},
        {"without a dictionary table",
         [&] { QFile::remove(Program("dane stale/s_kraje.dat")); }, kBrakPlikow, true, true},
        {"with the update server's port closed",
         [&] {
             standin_.reset();
         },
         kBrakSerwera, true, false},
    };
    for (const TOdmowa& o : odmowy) {
        SCOPED_TRACE(o.opis);
        SetUp();
        o.psuj();
        Komunikat(o.komunikat, QStringLiteral("odmowa") + QString::number(&o - odmowy));
        EXPECT_FALSE(Uruchom({}));
        EXPECT_EQ(qxpPendingModalAnswers(), 0u);
        EXPECT_EQ(QFile::exists(Program("dane/qxTrans.cfg")), o.silnik);
        EXPECT_EQ(QFile::exists(Program("dane stale/qxTrans.cfg")), o.silnik);
        if (standin_) {
            EXPECT_EQ(!standin_->Log().empty(), o.aktualizacje);
        }
    }
}

// The card folder held by another program (a plain opener of its
// transaction file stands for one): the start tells it in Polish, naming the
// folder, and ends without opening the dictionaries' folder.
TEST_F(Start, ACardFolderHeldByAnotherProgramEndsTheStartWithItsMessage) {
    std::unique_ptr<TqxpFile> inny = qxpLocalFileSystem().Open(
        Program("dane/qxTrans.cfg").toStdString(),
        {TqxpAccess::ReadWrite, TqxpShare::None, TqxpCreation::CreateAlways});
    const QString folder = QDir::toNativeSeparators(QDir(Program("dane")).canonicalPath());
    Komunikat(QStringLiteral("Folder danych „") + folder +
              QStringLiteral("” jest używany przez inny program. Zamknij tamten program i "
                             "spróbuj ponownie."),
              QStringLiteral("folder_zajety"));
    EXPECT_FALSE(Uruchom({}));
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    EXPECT_FALSE(QFile::exists(Program("dane stale/qxTrans.cfg")));
    EXPECT_TRUE(standin_->Log().empty()) << "nothing was asked";
}

// The command line: "test" in any case reads the test folder's list; the
// last ".saj" parameter is opened; a capital extension is no card file; a
// named file that does not exist gives the warning.
TEST_F(Start, TheCommandLineNamesTheTestFolderAndTheCardFile) {
    const QString karta1 = Program("pierwsza.saj");
    const QString karta2 = Program("druga.saj");
    for (const QString& k : {karta1, karta2})
        QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), k);
    QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), Program("DUZA.SAJ"));

    // "TEST" among the parameters.
    EXPECT_TRUE(Uruchom({QStringLiteral("TEST")}));
    ASSERT_FALSE(standin_->Log().empty());
    EXPECT_EQ(standin_->Log()[0].sciezka, "/aktualizacje/test/zorvik_version.conf");

    // Two card files: the later is read; one in capitals is passed over.
    QString wczytany;
    EXPECT_TRUE(Uruchom({karta1, karta2, Program("DUZA.SAJ")}, [&](Tf_karta& k) {
        wczytany = k.F_wczytany_plik;
        Screenshot(&k, QStringLiteral("wczytana_karta"));
    }));
    EXPECT_EQ(wczytany, karta2);
    EXPECT_TRUE(tryb_testowy == false);

    // A named file that does not exist: the warning, and the tables as they
    // are.
    Komunikat(kBrakKarty);
    EXPECT_TRUE(Uruchom({Program("brak.saj")}, [&](Tf_karta& k) { wczytany = k.F_wczytany_plik; }));
    EXPECT_TRUE(wczytany.isEmpty());
}

// A card read at start opens as after any load: nothing changed, "pomiń"
// and "zapisz" disabled, the menus usable. "Nowa karta ZORVIK" chosen from
// there by its keys leaves "Plik", "Drukuj" and "Koniec" usable, so that
// "Wczytaj dane" is reached from the keyboard at once.
TEST_F(Start, ANewCardFromACardReadAtStartLeavesTheMenusUsable) {
    const QString karta = Program("karta.saj");
    QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), karta);
    Zapisz(Program("zorvik.ini"), ("[Dane]\r\nPlik=" + karta + "\r\n").toUtf8());
    const auto menu_dostepne = [](Tf_karta& k) {
        EXPECT_TRUE(k.Plik1->menuAction()->isEnabled());
        EXPECT_TRUE(k.Drukuj1->isEnabled());
        EXPECT_TRUE(k.Koniec1->isEnabled());
    };
    const auto klawisz = [](QWidget* aGdzie, Qt::Key aKlawisz, Qt::KeyboardModifiers aZ = {}) {
        QTest::keyClick(aGdzie, aKlawisz, aZ);
        QCoreApplication::processEvents();
    };
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        EXPECT_EQ(k.F_wczytany_plik, karta);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
        EXPECT_FALSE(k.Button7->isEnabled());
        EXPECT_FALSE(k.Button8->isEnabled());
        menu_dostepne(k);

        k.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&k));
        qxpQueueModalAnswer(TqxpModalAnswer::Action(
            [](QWidget* w) { EXPECT_TRUE(qxpClickButton(w, QStringLiteral("Tak"))); }));
        klawisz(QApplication::focusWidget() ? QApplication::focusWidget() : &k, Qt::Key_P,
                Qt::AltModifier);
        ASSERT_TRUE(k.Plik1->isVisible());
        klawisz(k.Plik1, Qt::Key_N);
        EXPECT_TRUE(k.F_wczytany_plik.isEmpty());
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_TRUE(k.Panel3->isVisible());
        menu_dostepne(k);

        // "Wczytaj dane" from the keyboard: its question, answered "Nie".
        QString pytanie;
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&pytanie](QWidget* w) {
            if (auto* m = qobject_cast<Tf_wiadomosc*>(w))
                pytanie = m->Label1->text();
            EXPECT_TRUE(qxpClickButton(w, QStringLiteral("Nie")));
        }));
        klawisz(QApplication::focusWidget() ? QApplication::focusWidget() : &k, Qt::Key_P,
                Qt::AltModifier);
        ASSERT_TRUE(k.Plik1->isVisible());
        klawisz(k.Plik1, Qt::Key_W);
        EXPECT_TRUE(pytanie.startsWith(QStringLiteral("Uwaga!!!\nWczytanie nowego zbioru")))
            << pytanie.toStdString();
        // Closing asks to save the new card: "Nie".
        qxpQueueModalAnswer(TqxpModalAnswer::Action(
            [](QWidget* w) { EXPECT_TRUE(qxpClickButton(w, QStringLiteral("Nie"))); }));
    }));
}

// The splash: shown, borderless and centred, with its captions, while the
// window is made; gone once the program is ready.
TEST_F(Start, TheSplashShowsWhileTheProgramStartsAndIsGoneWhenReady) {
    bool widziany = false;
    QTimer szukaj;
    QObject::connect(&szukaj, &QTimer::timeout, [&] {
        QWidget* logo = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("f_logo") && w->isVisible())
                logo = w;
        if (!logo || widziany)
            return;
        widziany = true;
        EXPECT_TRUE(logo->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_LE((logo->frameGeometry().center() -
                   QGuiApplication::primaryScreen()->geometry().center())
                      .manhattanLength(),
                  2);
        QStringList napisy;
        for (QLabel* l : logo->findChildren<QLabel*>())
            napisy << l->text();
        EXPECT_TRUE(napisy.contains(QStringLiteral("Badania naukowe")));
        EXPECT_TRUE(napisy.contains(QStringLiteral("ZORVIK")));
        Screenshot(logo, QStringLiteral("logo"));
    });
    szukaj.start(0);
    bool bez_logo = false;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta&) {
        bez_logo = true;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("f_logo") && w->isVisible())
                bez_logo = false;
    }));
    szukaj.stop();
    EXPECT_TRUE(widziany);
    EXPECT_TRUE(bez_logo);
}

// A damaged remembered card: the reader's message, the program starts, and
// the settings no longer name the file.
TEST_F(Start, ADamagedRememberedCardIsForgottenAndTheProgramStarts) {
    const QString zly = Program("zla.saj");
    Zapisz(zly, QByteArray(300, 'x'));
    Zapisz(Program("zorvik.ini"), ("[Dane]\r\nPlik=" + zly + "\r\n").toUtf8());
    qxpQueueModalAnswer(TqxpModalAnswer::Action(
        [](QWidget* window) { EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Dalej"))); }));
    EXPECT_TRUE(Uruchom({}, [](Tf_karta& k) { EXPECT_TRUE(k.F_wczytany_plik.isEmpty()); }));
    const TqxpIniFile ini = TqxpIniFile::Open(Program("zorvik.ini"), {});
    EXPECT_TRUE(ini.ReadString(u"Dane", u"Plik", QStringLiteral("?")).isEmpty());
}

// 300 bytes of noise over a table file at aOd; the bytes it had before.
QByteArray uszkodz(const QString& aPlik, qint64 aOd) {
    QFile f(aPlik);
    if (!f.open(QIODevice::ReadWrite))
        return {};
    QByteArray szum(300, '\0');
    uint32_t x = 2463534242u;
    for (char& c : szum) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    f.seek(aOd);
    f.write(szum);
    f.close();
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

QByteArray bajty(const QString& aPlik) {
    QFile f(aPlik);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A damaged dictionary: its message names it, and the start ends in order
// (the start routine returns, nothing aborts), the tables as they were.
TEST_F(Start, ADamagedDictionaryIsToldByNameAndTheStartEndsInOrder) {
    const QString slownik = Program("dane stale/s_jezyki.dat");
    const QByteArray uszkodzony = uszkodz(slownik, 0);
    QString tekst;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        tekst = form->Label1->text();
        Screenshot(window, QStringLiteral("slownik"));
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Dalej")));
    }));
    EXPECT_FALSE(Uruchom({}));
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    EXPECT_TRUE(tekst.startsWith(QStringLiteral("Błąd słownika „s_jezyki.dat”: dane nie mogą "
                                                "zostać odczytane")))
        << tekst.toStdString();
    EXPECT_TRUE(tekst.contains(QStringLiteral("zostanie zakończony")));
    EXPECT_EQ(bajty(slownik), uszkodzony);
}

// A damaged card table: the message names it and asks. "Nie" ends the
// start with every file as it was; "Tak" starts a new card, the card's
// files kept whole in the folder the message names, the card file forgotten.
TEST_F(Start, ADamagedCardTableIsToldByNameAndANewCardKeepsTheOldFilesAside) {
    const QString karta = Program("karta.saj");
    QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), karta);
    Zapisz(Program("zorvik.ini"), ("[Dane]\r\nPlik=" + karta + "\r\n").toUtf8());
    const QByteArray uszkodzony = uszkodz(Program("dane/osoby.dat"), 0);
    // The card folder's entries but the engine's transaction file, which any
    // start makes.
    const auto wpisy = [&] {
        QStringList w = QDir(Program("dane")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        w.removeAll(QStringLiteral("qxTrans.cfg"));
        return w;
    };
    const QStringList przed = wpisy();
    QString tekst;
    const auto odpowiedz = [&](const QString& aPrzycisk) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&tekst, aPrzycisk](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            tekst = form->Label1->text();
            Screenshot(window, aPrzycisk);
            if (aPrzycisk == QStringLiteral("Escape"))
                QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
            else
                EXPECT_TRUE(qxpClickButton(window, aPrzycisk));
        }));
    };
    // Escape answers as "Nie" does: the start ends, nothing changed.
    odpowiedz(QStringLiteral("Escape"));
    EXPECT_FALSE(Uruchom({}));
    EXPECT_TRUE(tekst.contains(QStringLiteral("Czy rozpocząć nową kartę?"))) << tekst.toStdString();
    EXPECT_EQ(bajty(Program("dane/osoby.dat")), uszkodzony);
    EXPECT_EQ(wpisy(), przed);
    tekst.clear();
    odpowiedz(QStringLiteral("Nie"));
    EXPECT_FALSE(Uruchom({}));
    EXPECT_TRUE(tekst.startsWith(QStringLiteral("Błąd tabeli „osoby.dat” karty: dane nie mogą "
                                                "zostać odczytane")))
        << tekst.toStdString();
    EXPECT_TRUE(tekst.contains(QStringLiteral("Czy rozpocząć nową kartę?")));
    EXPECT_EQ(bajty(Program("dane/osoby.dat")), uszkodzony);
    EXPECT_EQ(wpisy(), przed);
    {
        const TqxpIniFile ini = TqxpIniFile::Open(Program("zorvik.ini"), {});
        EXPECT_EQ(ini.ReadString(u"Dane", u"Plik", {}), karta);
    }

    odpowiedz(QStringLiteral("Tak"));
    int osoby = -1;
    QString plik = QStringLiteral("?");
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        osoby = k.f_dane->t_osoby->RecordCount();
        plik = k.F_wczytany_plik;
    }));
    EXPECT_EQ(osoby, 0);
    EXPECT_TRUE(plik.isEmpty());
    const QStringList odlozone =
        QDir(Program("dane")).entryList({QStringLiteral("uszkodzona-karta-*")}, QDir::Dirs);
    ASSERT_EQ(odlozone.size(), 1);
    const QString folder = Program("dane/") + odlozone[0];
    EXPECT_TRUE(tekst.contains(u'„' + folder + u'”')) << tekst.toStdString();
    EXPECT_TRUE(tekst.contains(u'„' + folder + QStringLiteral("/osoby.dat”")));
    EXPECT_EQ(bajty(folder + QStringLiteral("/osoby.dat")), uszkodzony);
    for (std::u16string_view n : tabele_karty)
        EXPECT_TRUE(QFile::exists(folder + u'/' + QString::fromUtf16(n.data(), n.size())));
    // The card file itself untouched.
    EXPECT_EQ(bajty(karta), bajty(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj")));
}

// What the window shows of a card, a line for each thing in the order the
// window made them: the caption, the panels seen, and every edit's text,
// combo's choice, box's tick, list's and tree's rows, rich text and label,
// with the section tree's marks.
QStringList ekran(Tf_karta& k) {
    QStringList w{QStringLiteral("tytuł: ") + k.windowTitle()};
    for (QWidget* p : {static_cast<QWidget*>(k.Panel1), static_cast<QWidget*>(k.Panel2),
                       static_cast<QWidget*>(k.Panel3), static_cast<QWidget*>(k.Panel103),
                       static_cast<QWidget*>(k.Panel114)})
        w << p->objectName() +
                 (p->isVisibleTo(&k) ? QStringLiteral(" widoczny") : QStringLiteral(" ukryty"));
    for (QWidget* c : k.findChildren<QWidget*>()) {
        const QString nazwa = QString::fromLatin1(c->metaObject()->className()) + u' ' +
                              c->objectName() + QStringLiteral(": ");
        if (auto* e = qobject_cast<QLineEdit*>(c))
            w << nazwa + e->text();
        else if (auto* b = qobject_cast<QComboBox*>(c))
            w << nazwa + QString::number(b->currentIndex()) + u' ' + b->currentText();
        else if (auto* p = qobject_cast<QAbstractButton*>(c); p && p->isCheckable())
            w << nazwa + (p->isChecked() ? u'x' : u'-');
        else if (auto* t = qobject_cast<QTextEdit*>(c))
            w << nazwa + t->toPlainText();
        else if (auto* l = qobject_cast<QLabel*>(c))
            w << nazwa + l->text();
        else if (auto* d = qobject_cast<QTreeWidget*>(c)) {
            QStringList wezly;
            for (QTreeWidgetItemIterator i(d); *i; ++i)
                wezly << (*i)->text(0) + u'/' + QString::number(Tf_karta::StateIndex(*i)) + u'/' +
                             QString::number(Tf_karta::ImageIndex(*i));
            w << nazwa + wezly.join(u'|');
        } else if (auto* v = qobject_cast<QAbstractItemView*>(c); v && v->model())
            w << nazwa + QString::number(v->model()->rowCount());
    }
    return w;
}

// "Sprawdź kompletność danych": its answer.
QString kompletnosc(Tf_karta& k) {
    QString tekst;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&tekst](QWidget* window) {
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        tekst = form->Label1->text();
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Dalej")));
    }));
    k.Sprawd1Click();
    return tekst;
}

// A card in the card tables whose persons' table is damaged inside, and
// "Tak" to a new card: the window shows what a start on an empty card shows,
// nothing of the old card (its kind, dates, number, ticks and texts), and
// "Sprawdź kompletność danych" judges the new card; so does the next start.
TEST_F(Start, ANewCardAfterADamagedTableShowsWhatAnEmptyCardShows) {
    QStringList pusty;
    QString pusty_kompletnosc;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        pusty = ekran(k);
        pusty_kompletnosc = kompletnosc(k);
    }));
    ASSERT_FALSE(pusty.isEmpty());
    // The sample card read into the card tables, and the program ended.
    const QString karta = Program("karta.saj");
    QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), karta);
    QStringList pelny;
    EXPECT_TRUE(Uruchom({karta}, [&](Tf_karta& k) { pelny = ekran(k); }));
    EXPECT_NE(pelny, pusty);

    const QString osoby = Program("dane/osoby.dat");
    ASSERT_GT(QFileInfo(osoby).size(), 20300);
    for (qint64 od : {4096, 9000, 20000})
        uszkodz(osoby, od);
    QString pytanie;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&pytanie](QWidget* window) {
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        pytanie = form->Label1->text();
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Tak")));
    }));
    QStringList po;
    QString po_kompletnosc;
    bool rodzaje = false;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        po = ekran(k);
        rodzaje = k.Panel3->isVisible() && !k.Panel2->isVisible();
        po_kompletnosc = kompletnosc(k);
    }));
    EXPECT_TRUE(pytanie.startsWith(QStringLiteral("Błąd tabeli „osoby.dat” karty")))
        << pytanie.toStdString();
    EXPECT_TRUE(rodzaje);
    ASSERT_EQ(po.size(), pusty.size());
    for (qsizetype i = 0; i < po.size(); ++i)
        EXPECT_EQ(po[i], pusty[i]);
    EXPECT_EQ(po_kompletnosc, pusty_kompletnosc);

    QStringList nastepny;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) { nastepny = ekran(k); }));
    EXPECT_EQ(nastepny, pusty);
}

// "Wczytaj dane" by keys in a started program: the file list has the focus
// with a current file shown, Down picks the next one and Return reads it
// ("wczytaj" is the default button, not "zrezygnuj"). The card opens
// unchanged, as a start opens it: "pomiń" and "zapisz" of "Podstawowe dane"
// off, the menus usable, and closing asks nothing.
TEST_F(Start, ReturnOnAFilePickedByArrowsOpensItUnchanged) {
    const QString karty = Program("karty");
    ASSERT_TRUE(QDir().mkpath(karty));
    const QString druga = karty + QStringLiteral("/b_druga.saj");
    for (const QString& plik : {karty + QStringLiteral("/a_pierwsza.saj"), druga})
        ASSERT_TRUE(QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), plik));
    bool pokazany = false;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        k.okno_wczytywania().DirectoryListBox1->SetDirectory(karty);
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&pokazany](QWidget* w) {
            auto* d = qobject_cast<Tf_import*>(w);
            ASSERT_NE(d, nullptr) << w->metaObject()->className();
            pokazany = true;
            TqxpFileListBox* lista = d->FileListBox1;
            EXPECT_EQ(d->focusWidget(), lista);
            ASSERT_NE(lista->currentItem(), nullptr);
            EXPECT_TRUE(lista->currentItem()->isSelected());
            EXPECT_EQ(lista->currentItem()->text(), QStringLiteral("a_pierwsza.saj"));
            EXPECT_TRUE(d->Button2->isDefault());
            QTest::keyClick(lista, Qt::Key_Down);
            EXPECT_EQ(lista->currentItem()->text(), QStringLiteral("b_druga.saj"));
            QTest::keyClick(lista, Qt::Key_Return);
        }));
        k.Wczytaj1->trigger();
        EXPECT_TRUE(pokazany);
        EXPECT_EQ(k.F_wczytany_plik, druga);
        EXPECT_EQ(k.f_dane->t_osoby->RecordCount(), 4);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
        EXPECT_FALSE(k.Button7->isEnabled());
        EXPECT_FALSE(k.Button8->isEnabled());
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_TRUE(k.F_zapisane);
        EXPECT_TRUE(k.Plik1->menuAction()->isEnabled());
        EXPECT_TRUE(k.Drukuj1->isEnabled());
        EXPECT_TRUE(k.Koniec1->isEnabled());
    }));
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

// Qt's own dialogs speak Polish: the PDF file question of the print
// preview, in a program started as the entry starts it, without a printer.
TEST_F(Start, QtsOwnPdfFileQuestionSpeaksPolish) {
    TqxpPdfPrinterEnv bez_drukarki{QString()};
    QStringList napisy;
    bool podglad = false;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            auto* p = qobject_cast<Tf_RichEditPR3_Preview*>(window);
            ASSERT_NE(p, nullptr) << window->metaObject()->className();
            podglad = true;
            qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("drukuj")));
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&napisy](QWidget* okno) {
                auto* d = qobject_cast<QFileDialog*>(okno);
                ASSERT_NE(d, nullptr) << okno->metaObject()->className();
                for (const char* etykieta : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                    auto* l = d->findChild<QLabel*>(QString::fromLatin1(etykieta));
                    napisy << (l ? l->text() : QString());
                }
                auto* przyciski = d->findChild<QDialogButtonBox*>();
                ASSERT_NE(przyciski, nullptr);
                for (QAbstractButton* b : przyciski->buttons())
                    napisy << b->text();
                // The columns of the detailed view.
                if (auto* widok = d->findChild<QAbstractItemView*>(QStringLiteral("treeView")))
                    for (int i = 0; i < widok->model()->columnCount(); ++i)
                        napisy << widok->model()->headerData(i, Qt::Horizontal).toString();
                d->reject();
            }));
            p->Drukuj();
            p->Zamknij1->trigger();
        }));
        k.Drukuj1->trigger();
    }));
    EXPECT_TRUE(podglad);
    EXPECT_EQ(napisy, (QStringList{QStringLiteral("Szukaj w:"), QStringLiteral("Nazwa &pliku:"),
                                   QStringLiteral("Pliki rodzaju:"), QStringLiteral("&Zachowaj"),
                                   QStringLiteral("Anuluj"), QStringLiteral("Nazwa"),
                                   QStringLiteral("Rozmiar"), QStringLiteral("Rodzaj"),
                                   QStringLiteral("Data modyfikacji")}));
}

// The child of StoredSectionsSurviveAKillOfTheProgram: starts the program
// on the given folder (its remembered card file read), stores the filling
// person, says so, and waits to be killed.
TEST_F(Start, ChildStoresASectionAndWaitsToBeKilled) {
    const QString folder = qEnvironmentVariable("ZORVIK_TEST_DZIECKO");
    if (folder.isEmpty())
        GTEST_SKIP() << "run as a child by StoredSectionsSurviveAKillOfTheProgram";
    ustaw_katalogi(folder + u'/');
    ustaw_serwer_aktualizacji(qEnvironmentVariable("ZORVIK_AKTUALIZACJE"));
    Uruchom({}, [](Tf_karta& k) {
        k.e_wyp_nazwisko->setText(QStringLiteral("Zachowana-Żółć"));
        k.f_dane->ZachowajDane(17);
        std::printf("zapisane\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    });
}

// A section stored, the program killed (a child process), the next start:
// the stored section is there, the remembered card file was not read over
// it and is still the card's file, and the card counts as not saved.
TEST_F(Start, StoredSectionsSurviveAKillOfTheProgram) {
    const QString karta = Program("karta.saj");
    QFile::copy(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj"), karta);
    Zapisz(Program("zorvik.ini"), ("[Dane]\r\nPlik=" + karta + "\r\n").toUtf8());
    // A killed save's leftover beside the card file goes at the start.
    Zapisz(Program(".zapis-AbCd1234"), "przerwany zapis");
    ASSERT_TRUE(zapisz_i_zabij(program_.path(), QString::fromStdString(standin_->BaseUrl())));

    QString nazwisko, plik, tytul;
    bool zapisane = true;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        nazwisko = k.e_wyp_nazwisko->text();
        plik = k.F_wczytany_plik;
        tytul = k.windowTitle();
        zapisane = k.F_zapisane;
        k.F_zapisane = true;
    }));
    EXPECT_EQ(nazwisko, QStringLiteral("Zachowana-Żółć"));
    EXPECT_EQ(plik, karta);
    EXPECT_EQ(tytul, QStringLiteral("ZORVIK - ") + karta);
    EXPECT_FALSE(zapisane);
    EXPECT_FALSE(QFile::exists(Program(".zapis-AbCd1234")));
    EXPECT_EQ(bajty(karta), bajty(QStringLiteral(QX_TESTDATA_DIR "/karta_probna.saj")));
}

// Closing: "Nie" with an unsaved card ends the program and the next start
// shows the card from the tables; "Tak" and a cancelled save keep the
// window open; the geometry and the font are written; the thirteen edits
// take their columns' sizes.
TEST_F(Start, ClosingAsksAndWritesTheSettings) {
    // A card changed and not saved; "Nie" to the save question. The engine
    // components' state events tell the order they close in.
    bool zamkniete = false;
    QString pytanie;
    auto zamykane = std::make_shared<std::vector<std::string>>();
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        Tf_dane& d = *k.f_dane;
        const std::pair<TqxStateComponent*, const char*> skladniki[] = {
            {d.qxDatabase1, "qxDatabase1"},         {d.qxSession1, "qxSession1"},
            {d.qxServerEngine1, "qxServerEngine1"}, {d.qxSqlEngine1, "qxSqlEngine1"},
            {d.qxDatabase2, "qxDatabase2"},         {d.qxSession2, "qxSession2"},
            {d.qxServerEngine2, "qxServerEngine2"}, {d.qxSqlEngine2, "qxSqlEngine2"}};
        for (const auto& [skladnik, nazwa] : skladniki)
            skladnik->SetOnStateChanged([zamykane, nazwa = nazwa](TqxStateComponent& aSkladnik) {
                if (aSkladnik.State() == qxsInactive)
                    zamykane->push_back(nazwa);
            });
        k.cb_rodzaj_pracy->setCurrentIndex(5);
        k.cb_rodz_zglo->setCurrentIndex(1);
        k.Button13Click();
        k.F_zapisane = false;
        // "Tak", then "zrezygnuj" in the save dialog: the window stays.
        qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Tak")));
        qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
            EXPECT_TRUE(qxpClickButton(window, QStringLiteral("zrezygnuj")));
        }));
        EXPECT_FALSE(k.close());
        EXPECT_TRUE(k.isVisible());
        EXPECT_TRUE(zamykane->empty());
        // "Nie": closed. The question says what stays and what goes.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&pytanie](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            pytanie = form->Label1->text();
            EXPECT_TRUE(qxpClickButton(window, QStringLiteral("Nie")));
        }));
        zamkniete = k.close();
        for (const auto& skladnik : skladniki)
            skladnik.first->SetOnStateChanged({});
    }));
    EXPECT_TRUE(zamkniete);
    EXPECT_EQ(pytanie,
              QStringLiteral("Opis pracy został zmieniony, ale wprowadzone dane nie zostały "
                             "zapisane w pliku.\nSekcje zachowane przyciskiem „zapisz” pozostaną "
                             "w programie do następnego zapisania danych lub utworzenia nowej "
                             "karty; utracone zostaną tylko dane wpisane, lecz niezachowane.\n"
                             "Czy przed zamknięciem programu chcesz zapisać dane?"));
    EXPECT_EQ(*zamykane, (std::vector<std::string>{"qxDatabase1", "qxSession1", "qxServerEngine1",
                                                   "qxSqlEngine1", "qxDatabase2", "qxSession2",
                                                   "qxServerEngine2", "qxSqlEngine2"}));
    const TqxpIniFile ini = TqxpIniFile::Open(Program("zorvik.ini"), {});
    EXPECT_TRUE(ini.ValueExists(u"Widok", u"Maximized"));
    EXPECT_TRUE(ini.ValueExists(u"Widok", u"Pl_Width"));
    EXPECT_FALSE(ini.ReadString(u"Font", u"Name", {}).isEmpty());

    // The next start shows the same card from the tables.
    int rodzaj = -1;
    std::vector<std::pair<int, int>> dlugosci;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) {
        rodzaj = k.cb_rodzaj_pracy->currentIndex();
        Tf_dane& d = *k.f_dane;
        const std::pair<QLineEdit*, std::pair<TqxTable*, const char16_t*>> pola[] = {
            {k.e_numer_projektu, {d.t_dane_podstawowe, u"numer_grantu"}},
            {k.e_wyp_nazwisko, {d.t_dane_podstawowe, u"wypelnia_nazwisko"}},
            {k.e_wyp_imie, {d.t_dane_podstawowe, u"wypelnia_imie"}},
            {k.e_wyp_tel, {d.t_dane_podstawowe, u"wypelnia_tel"}},
            {k.e_wyp_mail, {d.t_dane_podstawowe, u"wypelnia_email"}},
            {k.e_imie1, {d.t_osoby, u"imie1"}},
            {k.e_imie2, {d.t_osoby, u"imie2"}},
            {k.e_przedrostek, {d.t_osoby, u"przedrostek_nazwiska"}},
            {k.e_nazwisko, {d.t_osoby, u"nazwisko"}},
            {k.e_telefon_publiczny, {d.t_osoby, u"telefon_publiczny"}},
            {k.e_telefon_kontaktowy, {d.t_osoby, u"telefon_kontaktowy"}},
            {k.e_email_publiczny, {d.t_osoby, u"email_publiczny"}},
            {k.e_email_kontaktowy, {d.t_osoby, u"email_kontaktowy"}}};
        for (const auto& [edit, column] : pola)
            dlugosci.emplace_back(edit->maxLength(),
                                  column.first->FieldByName(column.second)->Size());
        Screenshot(&k, QStringLiteral("gotowe"));
    }));
    EXPECT_EQ(rodzaj, 5);
    ASSERT_EQ(dlugosci.size(), 13u);
    for (const auto& [edit, column] : dlugosci)
        EXPECT_EQ(edit, column);
}

// The first start lays out a folder without "zorvik.ini" and keeps what it
// holds: an empty folder gets the tables, the help and the settings; a
// folder without the settings but with a filled card keeps the card.
TEST_F(Start, TheFirstStartLaysOutWhatTheFolderLacksAndKeepsTheCard) {
    // A fresh machine: the program and its updater alone.
    for (const QString& name : QDir(program_.path()).entryList(QDir::Files | QDir::Dirs |
                                                               QDir::NoDotAndDotDot))
        if (name != QStringLiteral("aktualizuj.exe")) {
            QDir(Program(name)).removeRecursively();
            QFile::remove(Program(name));
        }
    EXPECT_TRUE(Uruchom({}, [](Tf_karta& k) {
        k.cb_rodzaj_pracy->setCurrentIndex(5);
        k.cb_rodz_zglo->setCurrentIndex(1);
        k.Button13Click();
        k.F_zapisane = true;
    }));
    for (std::u16string_view plik : tabele_karty)
        EXPECT_TRUE(QFile::exists(Program("dane/") + QString::fromUtf16(plik.data(), plik.size())));
    for (std::u16string_view plik : tabele_slownikow)
        EXPECT_TRUE(
            QFile::exists(Program("dane stale/") + QString::fromUtf16(plik.data(), plik.size())));
    QFile chm(Program("zorvik.chm"));
    QFile shipped(QStringLiteral(QX_HELP_FILE));
    ASSERT_TRUE(chm.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
    EXPECT_EQ(chm.readAll(), shipped.readAll());
    {
        const TqxpIniFile ini = TqxpIniFile::Open(Program("zorvik.ini"), {});
        EXPECT_EQ(ini.ReadString(u"pomoc", u"wersja", {}), QStringLiteral("1.0.0.0"));
    }

    // The settings and the help lost: laid out again, the card kept.
    QFile::remove(Program("zorvik.ini"));
    QFile::remove(Program("zorvik.chm"));
    int rodzaj = -1;
    EXPECT_TRUE(Uruchom({}, [&](Tf_karta& k) { rodzaj = k.cb_rodzaj_pracy->currentIndex(); }));
    EXPECT_EQ(rodzaj, 5);
    EXPECT_TRUE(QFile::exists(Program("zorvik.ini")));
}

// A loopback port nothing listens on now.
int wolny_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// Whether something answers on a loopback port.
bool odpowiada(int aPort) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(aPort));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Whether the X server holds a top-level window named "ZORVIK" of another
// process: the windows of the start tests run in this process before (a
// main window just destroyed, a hidden message box) do not count.
bool okno_zorvik() {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(10000))
        return false;
    for (const QByteArray& wiersz : xwininfo.readAllStandardOutput().split('\n')) {
        if (!wiersz.contains("\"ZORVIK\""))
            continue;
        // "     0x200008 "ZORVIK": ..."; its owner's "_NET_WM_PID(CARDINAL) = 1234".
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"),
                                               QString::fromLatin1(wiersz.trimmed().split(' ')[0]),
                                               QStringLiteral("_NET_WM_PID")});
        if (!xprop.waitForFinished(10000))
            continue;
        const QByteArray wlasciciel = xprop.readAllStandardOutput();
        if (wlasciciel.mid(wlasciciel.lastIndexOf('=') + 1).trimmed().toLongLong() !=
            QCoreApplication::applicationPid())
            return true;
    }
    return false;
}

// Waits, within a bound, until aWarunek holds.
bool doczekaj(const std::function<bool()>& aWarunek) {
    for (int i = 0; i < 200; ++i) {
        if (aWarunek())
            return true;
        QTest::qWait(300);
    }
    return false;
}

// The built program from a copy in a folder of its own, with the update
// stand-in on a free port: it lays its folder out, shows its window
// "ZORVIK", and SIGTERM ends it with code 0, its settings written and only
// table files left in its card folder.
TEST_F(Start, TheBuiltProgramLaysOutItsFolderShowsItsWindowAndEndsOnSigterm) {
    QTemporaryDir kopia;
    ASSERT_TRUE(kopia.isValid());
    const QString program = kopia.path() + QStringLiteral("/zorvik");
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_ZORVIK_EXE), program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_AKTUALIZUJ_EXE),
                            kopia.path() + QStringLiteral("/aktualizuj.exe")));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVIK_AKTUALIZACJE"), QString::fromStdString(standin_->BaseUrl()));
    env.insert(QStringLiteral("ZORVIK_USLUGA"),
               QStringLiteral("http://127.0.0.1:%1").arg(wolny_port()));
    p.setProcessEnvironment(env);
    p.start(program, {});
    ASSERT_TRUE(p.waitForStarted(30000));
    EXPECT_TRUE(doczekaj(okno_zorvik));
    // Ready: the maximized window painted where the splash is not, and the
    // screen settled (the progress window gone).
    QImage ekran;
    EXPECT_TRUE(doczekaj([&] {
        const QImage poprzedni = ekran;
        ekran = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return QFile::exists(kopia.path() + QStringLiteral("/zorvik.ini")) &&
               ekran.pixelColor(40, 120) != QColor(Qt::black) && ekran == poprzedni;
    }));
    QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR));
    ekran.save(QStringLiteral(QX_SCREENSHOT_DIR "/Start.TheBuiltProgram-okno.png"));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(QFile::exists(kopia.path() + QStringLiteral("/zorvik.ini")));
    EXPECT_TRUE(QFile::exists(kopia.path() + QStringLiteral("/zorvik.chm")));
    for (const QString& plik : QDir(kopia.path() + QStringLiteral("/dane")).entryList(QDir::Files))
        EXPECT_TRUE(plik.endsWith(QStringLiteral(".dat")) || plik == QStringLiteral("qxTrans.cfg"))
            << plik.toStdString();
}

// The start script on a build: it starts the stand-in and the program, and
// after SIGTERM neither runs.
TEST_F(Start, TheStartScriptStartsTheStandinAndTheProgramAndStopsBoth) {
    QTemporaryDir build;
    ASSERT_TRUE(build.isValid());
    QDir().mkpath(build.path() + QStringLiteral("/card"));
    QDir().mkpath(build.path() + QStringLiteral("/tools/standin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_ZORVIK_EXE), build.path() + QStringLiteral("/card/zorvik")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_AKTUALIZUJ_EXE),
                            build.path() + QStringLiteral("/card/aktualizuj.exe")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_STANDIN_EXE),
                            build.path() + QStringLiteral("/tools/standin/zorvik_standin")));
    const int usluga = wolny_port();
    const int aktualizacje = wolny_port();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVIK_USLUGA"), QStringLiteral("http://127.0.0.1:%1").arg(usluga));
    env.insert(QStringLiteral("ZORVIK_AKTUALIZACJE"),
               QStringLiteral("http://127.0.0.1:%1/aktualizacje/").arg(aktualizacje));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QX_TESTDATA_DIR "/../tools/uruchom.sh"), {build.path()});
    ASSERT_TRUE(p.waitForStarted(30000));
    EXPECT_TRUE(doczekaj(okno_zorvik));
    EXPECT_TRUE(odpowiada(usluga));
    EXPECT_TRUE(odpowiada(aktualizacje));
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_FALSE(odpowiada(usluga));
    EXPECT_FALSE(odpowiada(aktualizacje));
    EXPECT_TRUE(doczekaj([] { return !okno_zorvik(); }));
}

} // namespace start_programu_test
