/*
 * Tests the main window Tf_karta by driving real instances of it: they read a settings file, are
 * clicked and dragged like a user would, and are then compared in geometry, fonts, pixels and
 * written files. The fixture points the program's folders at a temporary directory, Ustawienia
 * puts a settings file there, and Okno opens a window that has read it. Closing a window writes
 * the settings back, so several tests close one window and open a second to check the round trip.
 * Modal dialogs run inside the click that opens them, so their answers are queued with
 * qxpQueueModalAnswer before that click.
 */
#include "card/karta/karta.h"

#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "card/ustawienia.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"
#include "platform/network/qxpSoap.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>
#include <stdexcept>

namespace karta_test {

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder
// and no settings file until it calls Ustawienia.
class Karta : public TqxpUiTest {
protected:
    void SetUp() override {
        // A QTemporaryDir that could not be created has an empty path, so the test stops here
        // before the program's folders are set from it.
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
    }

    // Replaces the whole settings file, since WriteOnly truncates it; tests that loop over cases
    // rely on nothing being left from the previous pass. The file is opened without the Text flag,
    // so line endings and code page bytes reach the disk exactly as given. Leaving the function
    // closes the file, which flushes it before a window reads it.
    void Ustawienia(const QByteArray& bytes) {
        QFile file(plik_ustawien());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The main window as the start of the program leaves it: settings read,
    // program font applied, shown.
    static std::unique_ptr<Tf_karta> Okno() {
        // The order matters: ustawfonty applies the font that wczytaj_ustawienia has read, and
        // showing comes last so that the first exposed state is the finished one. The exposure
        // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
        auto okno = std::make_unique<Tf_karta>();
        okno->wczytaj_ustawienia();
        okno->ustawfonty(okno.get());
        okno->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(okno.get()));
        return okno;
    }

    // Drags a splitter by the given distance, the pointer moving on the
    // screen while the splitter follows it.
    static void Przeciagnij(QWidget* splitter, QPoint by) {
        // The start and the target are kept in screen coordinates because the splitter moves
        // during the drag. A point one pixel inside its corner is sure to hit even a thin
        // splitter.
        const QPoint from = splitter->mapToGlobal(QPoint(1, 1));
        QTest::mousePress(splitter, Qt::LeftButton, {}, splitter->mapFromGlobal(from));
        QTest::mouseMove(splitter, splitter->mapFromGlobal(from + by));
        // The target is mapped to the splitter again, as the move above may have shifted it; a
        // local point computed earlier would now lie elsewhere on the screen and add to the drag.
        QTest::mouseRelease(splitter, Qt::LeftButton, {}, splitter->mapFromGlobal(from + by));
    }

    // Clicks a menu of the menu bar and then, when given, one of its items.
    static void Menu(Tf_karta& okno, QAction* top, QAction* item = nullptr) {
        // For a top entry without a submenu, such as Czcionka1, this click already triggers the
        // action, and a modal dialog it opens runs before mouseClick returns.
        QTest::mouseClick(okno.MainMenu1, Qt::LeftButton, {},
                          okno.MainMenu1->actionGeometry(top).center());
        if (!item)
            return;
        // An item can only be clicked while its popup is open, so a popup that did not appear ends
        // the helper here instead of sending the click to a hidden menu.
        QMenu* menu = top->menu();
        ASSERT_TRUE(menu && menu->isVisible());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    }

    // Deletes the folder with its contents when the fixture is destroyed at the end of the test.
    QTemporaryDir folder_;
};

TEST_F(Karta, MenuBarHoldsTheProgramsMenusInOrder) {
    Tf_karta okno;
    EXPECT_EQ(okno.windowTitle(), QStringLiteral("ZORVIK"));
    // Gives each entry as "name=text", for example "Plik1=&Plik". An action that opens a submenu
    // is listed under the object name of the QMenu, a plain one under its own, so one list can
    // cover both kinds.
    const auto names = [](const QList<QAction*>& actions) {
        QStringList list;
        for (const QAction* action : actions)
            list.append((action->menu() ? action->menu()->objectName() : action->objectName()) +
                        u'=' + action->text());
        return list;
    };
    EXPECT_EQ(names(okno.MainMenu1->actions()),
              QStringList({"Plik1=&Plik", "Drukuj1=&Drukuj", "Czcionka1=&Czcionka",
                           "Pomoc1=P&omoc", "Koniec1=&Koniec"}));
    EXPECT_EQ(names(okno.Plik1->actions()),
              QStringList({"Nowyplik1=&Nowa karta ZORVIK", "Wczytaj1=&Wczytaj dane",
                           "Zapisz1=&Zapisz dane", "Sprawd1=&Sprawdź kompletność danych",
                           "PrzelijdanedoQIM1=&Prześlij dane do QIM XAW"}));
    EXPECT_EQ(names(okno.Pomoc1->actions()),
              QStringList({"Pomocdoprogramu1=&Pomoc do programu", "Oprogramie1=&O programie"}));
    // findChild searches the whole widget tree, so this proves that the names exist but not how
    // the widgets are nested.
    for (const char* name :
         {"Panel1", "TreeView1", "Panel104", "SpeedButton1", "SpeedButton2", "Splitter1",
          "Panel103", "wybieracz", "Panel117", "Panel118", "SpeedButton3", "SpeedButton4",
          "Panel115", "podpowiedz", "Splitter4", "Panel3", "Panel114", "Panel2", "PageControl1"})
        EXPECT_NE(okno.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_TRUE(okno.podpowiedz->isReadOnly());
    EXPECT_EQ(okno.podpowiedz->palette().color(QPalette::Base), QColor(255, 255, 189));
    EXPECT_EQ(okno.podpowiedz->palette().color(QPalette::Text), QColor(0, 0, 128));
}

TEST_F(Karta, WithoutAViewSectionTheWindowIsMaximizedWithAQuarterAndASixth) {
    // The file has no [Widok] and no [Font] section, so everything below except the path comes
    // from defaults. The panel sizes are integer divisions of the client area: a client width of
    // 1280 would give a Panel1 of 320.
    Ustawienia("[Dane]\r\nPlik=/home/ala/karta.saj\r\n");
    auto okno = Okno();
    EXPECT_TRUE(okno->isMaximized());
    EXPECT_EQ(okno->geometry(), okno->screen()->availableGeometry());
    EXPECT_EQ(okno->Panel1->Width(), okno->ClientWidth() / 4);
    EXPECT_EQ(okno->Panel117->Height(), okno->ClientHeight() / 6);
    EXPECT_EQ(okno->F_wczytany_plik, QStringLiteral("/home/ala/karta.saj"));
    EXPECT_EQ(okno->F_Font.family(), QStringLiteral("Arial"));
    EXPECT_EQ(okno->F_Font.pointSize(), 12);
    // Tree expanded, help text shown.
    EXPECT_FALSE(okno->SpeedButton1->isHidden());
    EXPECT_TRUE(okno->Panel103->isHidden());
    EXPECT_FALSE(okno->SpeedButton3->isHidden());
    EXPECT_TRUE(okno->Panel115->isVisible());
    okno->pomoc_sekcji(QString());
    Screenshot(okno.get(), QStringLiteral("12pt"));
}

TEST_F(Karta, StoredLeftEdgeBeyondTheDesktopBecomesZero) {
    // The limit is inclusive: 1280 is still kept, while 1281 already falls back to 0. An edge
    // beyond it is not clamped to the limit but reset to zero.
    const struct {
        int left;
        int expected;
    } cases[] = {{100, 100}, {1280, 1280}, {1281, 0}, {50000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        // The value of Width becomes the y position and that of Top the width, so Width=40 and
        // Top=900 give a window at y 40 that is 900 wide.
        Ustawienia(QStringLiteral("[Widok]\nMaximized=0\nLeft=%1\nWidth=40\nTop=900\nHeight=600\n")
                       .arg(c.left)
                       .toUtf8());
        Tf_karta okno;
        okno.wczytaj_ustawienia();
        EXPECT_FALSE(okno.isMaximized());
        EXPECT_EQ(okno.geometry(), QRect(c.expected, 40, 900, 600));
    }
}

TEST_F(Karta, ClosingWritesTheGeometryThatReadingRestores) {
    // The section [aktualizacja] and the comment line do not belong to the window's geometry; the
    // section has to survive the rewrite on closing. Maximized=0 gives a normal window whose
    // geometry can then be set.
    Ustawienia(
        "; ustawienia programu\r\n[aktualizacja]\r\nwersja=1.2.3.4\r\n[Widok]\r\nMaximized=0\r\n");
    auto okno = Okno();
    okno->setGeometry(30, 50, 1000, 700);
    okno->SpeedButton1Click();
    okno->SpeedButton3Click();
    okno->F_wczytany_plik = QStringLiteral("/dane/karta ł.saj");
    // Taken after both panels were collapsed and before closing, so these are the very sizes that
    // close() has to store.
    const QSize panels(okno->Panel1->Width(), okno->Panel117->Height());
    okno->close();

    // Another reader finds every key, with the top edge under Width and the
    // width under Top, and the sections that were there.
    QProcess python;
    // Python's configparser checks the file independently of the program's own reader.
    // Interpolation is off so that a percent sign in a value stays literal. The script looks up
    // each key by section and joins the values with bars in the order of the list; a missing key
    // raises an error and gives a nonzero exit code.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.read(sys.argv[1], encoding='utf-8')
keys = [('Dane', 'Plik'), ('Font', 'Name'), ('Font', 'Size'), ('Widok', 'Pl_Visible'),
        ('Widok', 'Pl_Width'), ('Widok', 'Pd_Visible'), ('Widok', 'Pd_height'),
        ('Widok', 'Maximized'), ('Widok', 'Left'), ('Widok', 'Width'), ('Widok', 'Top'),
        ('Widok', 'Height'), ('aktualizacja', 'wersja')]
sys.stdout.write('|'.join(c[s][k] for s, k in keys))
)"),
                                             plik_ustawien()});
    // Also fails when python3 cannot be started, so the test needs it on the search path.
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // In file order the last numbers read Left=30, Width=50, Top=1000, Height=700, which is the
    // geometry set above with its two middle values under each other's keys. The zeros before the
    // panel sizes are the visibility flags of the two collapsed panels.
    EXPECT_EQ(QString::fromUtf8(python.readAllStandardOutput()),
              QStringLiteral("/dane/karta ł.saj|Arial|12|0|%1|0|%2|0|30|50|1000|700|1.2.3.4")
                  .arg(panels.width())
                  .arg(panels.height()));

    auto again = Okno();
    EXPECT_FALSE(again->isMaximized());
    EXPECT_EQ(again->geometry(), QRect(30, 50, 1000, 700));
    EXPECT_EQ(QSize(again->Panel1->Width(), again->Panel117->Height()), panels);
    EXPECT_TRUE(again->SpeedButton1->isHidden());
    EXPECT_TRUE(again->SpeedButton3->isHidden());
    EXPECT_EQ(again->F_wczytany_plik, QStringLiteral("/dane/karta ł.saj"));
}

TEST_F(Karta, CreationBindsTheServiceThroughItsComponentAndClosingReleasesIt) {
    // Has to come before the window is created, because the window's component takes its WSDL
    // address from the host set here.
    SetBrevianServiceHost("http://127.0.0.1:1");
    auto okno = Okno();
    EXPECT_EQ(komponent_webserwisu(), okno->HTTPRIO1.get());
    EXPECT_NE(webserwis(), nullptr);
    EXPECT_NE(naglowek_tokenu(), nullptr);
    ASSERT_NE(dane_uwierzytelnienia(), nullptr);
    EXPECT_TRUE(dane_uwierzytelnienia()->ipAdress.Value().empty());
    EXPECT_EQ(okno->HTTPRIO1->WSDLLocation(),
              "http://127.0.0.1:1/webservices/BrevianDatabaseService?wsdl");
    ASSERT_NE(okno->f_progressFrm2, nullptr);
    EXPECT_EQ(okno->f_progressFrm2->objectName(), QStringLiteral("f_progressFrm2"));
    // The progress window is created together with the main window but stays hidden until it is
    // needed.
    EXPECT_FALSE(okno->f_progressFrm2->isVisible());
    okno->close();
    EXPECT_EQ(webserwis(), nullptr);
    EXPECT_EQ(komponent_webserwisu(), nullptr);
    EXPECT_EQ(naglowek_tokenu(), nullptr);

    // A window destroyed without closing lets go of its component too, and
    // destroying an older window leaves a newer one's binding alone.
    auto starsze = std::make_unique<Tf_karta>();
    auto nowsze = std::make_unique<Tf_karta>();
    // There is one binding for the whole program, and the window created last takes it over from
    // the earlier one.
    EXPECT_EQ(komponent_webserwisu(), nowsze->HTTPRIO1.get());
    // The older window must see that the binding is no longer its own; if it cleared it
    // regardless, the newer window would be left without a service.
    starsze.reset();
    EXPECT_EQ(komponent_webserwisu(), nowsze->HTTPRIO1.get());
    nowsze.reset();
    EXPECT_EQ(webserwis(), nullptr);
    EXPECT_EQ(komponent_webserwisu(), nullptr);
    // The host outlives this test's window, so the default is put back for the tests that run
    // afterwards in the same process.
    SetBrevianServiceHost(kBrevianDefaultHost);
}

// The bytes B3, F3 and 9F do not form valid UTF-8 here, so the reader has to recognise the code
// page. The literal is split after \xF3 because a hex escape takes in every hex digit that follows
// it, and the letter d would become part of the number. Section and key names are written in mixed
// case to show that lookup ignores it.
TEST_F(Karta, ReadsAFileOfCodePage1250WithKeysInAnyCase) {
    // "łódź" in code page 1250.
    Ustawienia("[DANE]\r\nplik=C:\\Moje dokumenty\\\xB3\xF3"
               "d\x9F.saj\r\n"
               "[font]\r\nNAME=Liberation Serif\r\nsize=14\r\n"
               "[widok]\r\nmaximized=0\r\nLEFT=10\r\nwidth=20\r\ntop=800\r\nheight=600\r\n"
               "pl_visible=0\r\nPD_VISIBLE=0\r\n");
    Tf_karta okno;
    okno.wczytaj_ustawienia();
    EXPECT_EQ(okno.F_wczytany_plik, QStringLiteral("C:\\Moje dokumenty\\łódź.saj"));
    EXPECT_EQ(okno.F_Font.family(), QStringLiteral("Liberation Serif"));
    EXPECT_EQ(okno.F_Font.pointSize(), 14);
    EXPECT_EQ(okno.geometry(), QRect(10, 20, 800, 600));
    EXPECT_TRUE(okno.SpeedButton1->isHidden());
    EXPECT_TRUE(okno.SpeedButton3->isHidden());
}

TEST_F(Karta, StoredSizesStayWithinWhatTheSplittersAndTheFontDialogAllow) {
    // The text of each case starts inside [Widok], whose header is added in the loop, and opens
    // [Font] itself. Panel sizes are clamped to the nearest bound, so a width of 5 becomes 22 and
    // a height of 2 becomes 30. A font size out of range is not clamped but replaced by the
    // default: 7, -12 and 5000 all give 12, while 9 is kept.
    const struct {
        const char* settings;
        int panel1;   // -1: the largest the splitter allows
        int panel117; // likewise
        int fontSize;
    } cases[] = {
        {"Pl_Width=300\nPd_height=200\n[Font]\nSize=9", 300, 200, 9},
        {"Pl_Width=5\nPd_height=2\n[Font]\nSize=7", 22, 30, 12},
        {"Pl_Width=-40\nPd_height=-1\n[Font]\nSize=-12", 22, 30, 12},
        {"Pl_Width=50000\nPd_height=50000\n[Font]\nSize=5000", -1, -1, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Ustawienia(QByteArray("[Widok]\n") + c.settings);
        Tf_karta okno;
        okno.wczytaj_ustawienia();
        // The upper bound depends on the window's size, so it is asked from the splitter instead
        // of being written into the table.
        EXPECT_EQ(okno.Panel1->Width(), c.panel1 < 0 ? okno.Splitter1->MaxSize() : c.panel1);
        EXPECT_EQ(okno.Panel117->Height(), c.panel117 < 0 ? okno.Splitter4->MaxSize() : c.panel117);
        // Even at the largest stored width something must remain to the right of the panel.
        EXPECT_GT(okno.ClientWidth() - okno.Panel1->Width(), 0);
        EXPECT_EQ(okno.F_Font.pointSize(), c.fontSize);
    }
}

// The tree's width the user dragged to is the width of the next start,
// also at the largest font.
TEST_F(Karta, TheTreesWidthIsKeptBetweenStarts) {
    for (int points : {12, 18}) {
        SCOPED_TRACE(points);
        // Writing the file anew also drops the Pl_Width stored by the previous pass, so each font
        // size starts from the default width.
        Ustawienia(QByteArray("[Font]\nSize=") + QByteArray::number(points));
        int dragged = 0;
        {
            // The block destroys the first window before the second is opened, so the width can
            // only come from the file.
            auto okno = Okno();
            Przeciagnij(okno->Splitter1, {137, 0});
            dragged = okno->Panel1->Width();
            okno->close();
        }
        auto okno = Okno();
        // Lets pending layout events run first; a late resize that changed the restored width
        // would otherwise go unnoticed.
        QCoreApplication::processEvents();
        EXPECT_EQ(okno->Panel1->Width(), dragged);
        EXPECT_TRUE(okno->SpeedButton2->isHidden());
    }
}

TEST_F(Karta, UpdateObjectsKeepTheirVersionAndPathInTheirOwnSections) {
    Ustawienia("[Dane]\r\nPlik=a.saj\r\n[pomoc]\r\nwersja=2.0.0.1\r\n");
    // Section names are matched without regard to case. A missing key reads as an empty string,
    // and a missing section gives the version 0.0.0.0.
    EXPECT_EQ(wczytaj_wersje_obiektu(QStringLiteral("POMOC")).wersja, QStringLiteral("2.0.0.1"));
    EXPECT_EQ(wczytaj_wersje_obiektu(QStringLiteral("pomoc")).Obiekt, QString());
    EXPECT_EQ(wczytaj_wersje_obiektu(QStringLiteral("slowniki")).wersja, QStringLiteral("0.0.0.0"));

    // Changes the existing wersja where it stands and adds the missing Obiekt at the end of that
    // section. The next call names an unknown section, which is appended to the file.
    zapisz_wersje_obiektu(QStringLiteral("pomoc"), {"2.1.0.0", "/opt/zorvik/zorvik.chm"});
    zapisz_wersje_obiektu(QStringLiteral("lista"), {"1.0.0.0", "/opt/zorvik/lista.dat"});
    // A closing bracket in the name would end the section header too early, so the name is
    // refused; the comparison below shows that nothing of it reaches the file.
    EXPECT_THROW(zapisz_wersje_obiektu(QStringLiteral("zła]nazwa"), {"1.0.0.0", "x"}),
                 EqxpIniFileError);
    QFile file(plik_ustawien());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte by byte, so the order of sections, the CRLF line ends and the untouched [Dane]
    // section are checked as well.
    EXPECT_EQ(file.readAll(),
              QByteArray("[Dane]\r\nPlik=a.saj\r\n"
                         "[pomoc]\r\nwersja=2.1.0.0\r\nObiekt=/opt/zorvik/zorvik.chm\r\n"
                         "[lista]\r\nwersja=1.0.0.0\r\nObiekt=/opt/zorvik/lista.dat\r\n"));
}

TEST_F(Karta, TreePanelCollapsesAtItsSplittersThresholdAndByItsButtons) {
    Ustawienia("[Widok]\r\nPl_Width=200\r\n");
    auto okno = Okno();
    // Checks that every sign of the collapsed state agrees (both buttons, Panel103, and the tree's
    // alignment and place) and returns that state, so callers compare only one value.
    const auto collapsed = [&okno] {
        const bool c = !okno->SpeedButton2->isHidden();
        EXPECT_EQ(c, okno->SpeedButton1->isHidden());
        EXPECT_EQ(c, !okno->Panel103->isHidden());
        EXPECT_EQ(c, qxpAlign(okno->TreeView1) == alNone);
        if (c) {
            // The collapsed tree is not hidden but taken out of the alignment and moved to x 60,
            // which is beyond the right edge of the panel at the narrow widths dragged to below.
            EXPECT_EQ(okno->TreeView1->x(), 60);
        } else {
            EXPECT_EQ(okno->TreeView1->geometry(),
                      okno->Panel1->contentsRect().adjusted(0, 0, -okno->Panel104->Width(), 0));
        }
        return c;
    };
    // The rows depend on their order, as 24 keeps whatever state the panel is in: it stays
    // expanded when coming from 200, but stays collapsed when coming from 20. Only less than 24
    // collapses the panel and only more than 24 expands it, as 23 and 25 show.
    const struct {
        int clientWidth;
        bool collapsed;
    } drags[] = {{24, false}, {20, true}, {24, true}, {25, false}, {23, true}, {200, false}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.clientWidth);
        // The distance is the target minus the present width, so going from 20 to 24 moves the
        // pointer 4 pixels to the right.
        Przeciagnij(okno->Splitter1, {d.clientWidth - okno->Panel1->ClientWidth(), 0});
        EXPECT_EQ(okno->Panel1->ClientWidth(), d.clientWidth);
        EXPECT_EQ(collapsed(), d.collapsed);
    }
    // The panel never gets narrower than 22 pixels.
    Przeciagnij(okno->Splitter1, {-500, 0});
    EXPECT_EQ(okno->Panel1->Width(), 22);

    // The button opens the panel at a fixed client width of 280, whatever width it had before.
    okno->SpeedButton2Click();
    EXPECT_EQ(okno->Panel1->ClientWidth(), 280);
    EXPECT_FALSE(collapsed());
    Screenshot(okno.get(), QStringLiteral("expanded"));
    okno->SpeedButton1Click();
    EXPECT_EQ(okno->Panel1->ClientWidth(), okno->Panel104->Width() + 1);
    EXPECT_TRUE(collapsed());
    Screenshot(okno.get(), QStringLiteral("collapsed"));
}

TEST_F(Karta, HelpPanelHidesShowsAndFollowsItsSplitter) {
    Ustawienia("[Widok]\r\nPd_height=200\r\n");
    auto okno = Okno();
    okno->podpowiedz->setPlainText(QStringLiteral("Tekst podpowiedzi."));
    const int caption = okno->Panel118->Height();
    // The panel cannot get lower than 30, of which 2 belong to its frame, leaving a client height
    // of 28. If the threshold at caption + 2 were below that, the drags further down could not
    // reach it.
    ASSERT_GE(caption + 2, 30 - 2) << "the thresholds lie above the panel's minimum";
    // Checks that the two buttons and Panel115 agree on the state, then returns it.
    const auto shown = [&okno] {
        const bool s = !okno->SpeedButton3->isHidden();
        EXPECT_EQ(s, okno->SpeedButton4->isHidden());
        EXPECT_EQ(s, !okno->Panel115->isHidden());
        return s;
    };

    okno->SpeedButton3Click();
    EXPECT_FALSE(shown());
    EXPECT_EQ(okno->Panel117->ClientHeight(), caption);
    Screenshot(okno.get(), QStringLiteral("hidden"));
    // Hiding by the button remembers the height, so the panel returns to its 200 pixels. Panel115
    // gets what the frame of 2 and the caption leave.
    okno->SpeedButton4Click();
    EXPECT_TRUE(shown());
    EXPECT_EQ(okno->Panel117->Height(), 200);
    EXPECT_EQ(okno->Panel115->Height(), 200 - 2 - caption);
    Screenshot(okno.get(), QStringLiteral("shown"));

    // Unlike the tree panel, this one has a single threshold: caption + 2 hides the text and
    // caption + 3 shows it, from either direction. The repeated row is a drag over zero distance,
    // which must leave the text hidden.
    const struct {
        int clientHeight;
        bool shown;
    } drags[] = {{caption + 3, true}, {caption + 2, false}, {caption + 2, false},
                 {caption + 3, true}, {caption + 1, false}, {caption + 60, true}};
    for (const auto& d : drags) {
        SCOPED_TRACE(d.clientHeight - caption);
        // The splitter lies above the panel, so a drag upwards makes the panel higher and the
        // difference is the present height minus the target.
        Przeciagnij(okno->Splitter4, {0, okno->Panel117->ClientHeight() - d.clientHeight});
        EXPECT_EQ(okno->Panel117->ClientHeight(), d.clientHeight);
        EXPECT_EQ(shown(), d.shown);
    }
    // Text squeezed away by the splitter comes back at a readable height.
    Przeciagnij(okno->Splitter4, {0, 500});
    EXPECT_EQ(okno->Panel117->Height(), 30);
    EXPECT_FALSE(shown());
    okno->SpeedButton4Click();
    // After the splitter has squeezed the panel there is no useful height to return to, so the
    // text gets an eighth of the screen's height instead.
    EXPECT_EQ(okno->Panel115->Height(), okno->screen()->size().height() / 8);
}

TEST_F(Karta, FontChosenInTheDialogSizesEveryControlByItsClass) {
    auto okno = Okno();
    // Label118 keeps its own font.
    qxpSetTag(okno->Label118, -1);
    const QFont own = okno->Label118->font();
    QFont chosen(QStringLiteral("Liberation Sans"));
    chosen.setPointSize(16);
    const QFontMetrics metrics(chosen);
    const int text = metrics.height();

    // Cancelling comes first, while the old font is still in use, so the same choice can be shown
    // to have no effect until OK is pressed.
    for (const char* button : {"Anuluj", "OK"}) {
        SCOPED_TRACE(button);
        const QFont before = okno->wybieracz->font();
        // Queued before the menu click because the dialog blocks inside it; this action runs as
        // soon as the dialog is open and closes it with the button of this pass.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([button](QWidget* dialog) {
            auto* families = dialog->findChild<QListWidget*>(QStringLiteral("families"));
            families->setCurrentItem(
                families->findItems(QStringLiteral("Liberation Sans"), Qt::MatchExactly).front());
            dialog->findChild<QComboBox*>(QStringLiteral("sizes"))
                ->setCurrentText(QStringLiteral("16"));
            EXPECT_TRUE(qxpClickButton(dialog, QString::fromLatin1(button)));
        }));
        Menu(*okno, okno->Czcionka1);
        if (QByteArray(button) == "Anuluj") {
            EXPECT_EQ(okno->wybieracz->font(), before);
        }
    }
    EXPECT_TRUE(okno->isEnabled());
    EXPECT_EQ(okno->F_Font.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(okno->F_Font.pointSize(), 16);

    // Every control of the frame, by its class (the pages' own are checked
    // with the pages).
    QList<QWidget*> controls = qxpControls(okno.get());
    int checked = 0;
    // Walks the control tree breadth first: the children of each control are appended to the list
    // being walked, which is why the loop uses an index and reads the size again each time.
    // Controls with children only pass them on, and it is the leaves that are measured.
    for (int i = 0; i < controls.size(); ++i) {
        QWidget* control = controls[i];
        SCOPED_TRACE(control->objectName().toStdString());
        if (okno->PageControl1->isAncestorOf(control))
            continue;
        controls.append(qxpControls(control));
        if (!qxpControls(control).isEmpty() && !qxpIsClass(control, u"TPageControl"))
            continue;
        if (qxpTag(control) == -1) {
            EXPECT_EQ(control->font(), own);
            continue;
        }
        EXPECT_EQ(control->font().family(), chosen.family());
        EXPECT_EQ(control->font().pointSize(), 16);
        ++checked;
        if (qxpIsClass(control, u"TSpeedButton")) {
            // Each class adds its own margin to the text height: 8 for a speed button, 6 for a
            // memo, and 3 for a combo item with another 6 around the box. With a text height of 25
            // that gives 33, 31, 28 and 34.
            EXPECT_EQ(control->height(), text + 8);
            EXPECT_EQ(control->width(), static_cast<QToolButton*>(control)->iconSize().width() + 8);
        } else if (qxpIsClass(control, u"TComboBoxPR")) {
            EXPECT_EQ(okno->wybieracz->ItemHeight(), text + 3);
            EXPECT_EQ(control->height(), text + 9);
        } else if (qxpIsClass(control, u"TMemo")) {
            EXPECT_EQ(control->minimumHeight(), text + 6);
        }
    }
    // The frame's ten controls, the kind-of-work panel's five (two labels,
    // two combos, the button) and the caption bar's label.
    EXPECT_EQ(checked, 16);
    // The bars make room for their grown controls and place them again.
    EXPECT_EQ(okno->Panel118->Height(), text + 8 + 4);
    EXPECT_EQ(okno->SpeedButton3->x() + okno->SpeedButton3->width(), okno->Panel118->Width() - 4);
    // Panel103 is shown only while the tree is collapsed, so the panel is collapsed before its
    // layout is measured.
    okno->SpeedButton1Click();
    EXPECT_GE(okno->Panel103->ClientHeight(), okno->wybieracz->height() + 8);
    // The label and the selector are placed with gaps of 8: left of the label, between the two,
    // and right of the selector, which takes up the remaining width.
    EXPECT_EQ(okno->wybieracz->x(), 8 + okno->Label103->width() + 8);
    EXPECT_EQ(okno->wybieracz->x() + okno->wybieracz->width(), okno->Panel103->Width() - 8);
    okno->SpeedButton2Click();
    okno->pomoc_sekcji(QString());
    Screenshot(okno.get(), QStringLiteral("16pt"));
}

// The colours and amount of ink of one drawn selector item.
struct Ink {
    // Holds every colour that is not white, including the blended shades at the edges of the
    // letters, so a test can ask only whether a colour is present.
    QSet<QRgb> colours;
    int amount = 0;
    int firstColumn = -1; // of the text, right of the image
};

TEST_F(Karta, SelectorDrawsEachStateWithItsImageAndColour) {
    auto okno = Okno();
    TComboBoxPR& selector = *okno->wybieracz;
    const QString text = QStringLiteral("Klasyfikacja KBN");
    // The items are added in the order of the states, and the cases below use a state's number as
    // the item index. This holds only while the selector starts empty and the enumeration keeps
    // this order.
    for (TStanPozycji state : {spZaden, spZwykly, spObowiazkowy, spWypelniony}) {
        selector.addItem(text);
        selector.SetStanPozycji(selector.count() - 1, state);
    }
    // A plain owner-drawn combo with the same items.
    TComboBoxPR plain(nullptr);
    plain.setFont(selector.font());
    for (int i = 0; i < selector.count(); ++i) {
        plain.addItem(text);
        plain.SetStanPozycji(i, selector.StanyPozycji(i));
    }
    // The plain combo shares the font, texts and states of the selector and differs in being drawn
    // by the window's ComboBoxPR1DrawItem, so a difference in the result comes from the drawing
    // alone.
    plain.OnDrawItem = [&okno](TqxpComboBox& control, QPainter& canvas, int index,
                               const QRect& rect, TqxpOwnerDrawState state) {
        okno->ComboBoxPR1DrawItem(control, canvas, index, rect, state);
    };
    const int height = selector.ItemHeight();
    const QRgb white = qRgb(255, 255, 255);
    const auto draw = [&](TComboBoxPR& combo, int index, TqxpOwnerDrawState odState,
                          QImage* image) {
        *image = QImage(300, height, QImage::Format_RGB32);
        // Black makes gaps visible: a pixel the item does not paint counts as ink later, so the
        // item has to fill its whole rectangle with white. The painter ends with the lambda,
        // before the image is read.
        image->fill(Qt::black);
        QPainter painter(image);
        combo.DrawItem(painter, index, image->rect(), odState);
    };
    const auto ink = [&](const QImage& image, int from) {
        Ink result;
        // The outer loop runs over columns, so the first pixel found lies in the leftmost inked
        // column.
        for (int x = from; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != white) {
                    result.colours.insert(image.pixel(x, y));
                    ++result.amount;
                    if (result.firstColumn < 0)
                        result.firstColumn = x;
                }
        return result;
    };
    QPixmap icons[6];
    for (int i : {0, 2, 5}) {
        icons[i] = QPixmap(16, 16);
        icons[i].fill(Qt::white);
        // The images are drawn on white like the items, so transparent parts compare equal. Slots
        // other than 0, 2 and 5 stay null and are not used by the cases.
        QPainter painter(&icons[i]);
        okno->ImageList1.Draw(painter, 0, 0, i);
    }
    const struct {
        TStanPozycji state;
        TqxpOwnerDrawState odState;
        int image; // -1: none
        QRgb colour;
        bool plain = false;
    } cases[] = {
        {spZaden, 0, -1, qRgb(0, 0, 0)},
        {spZwykly, 0, 5, qRgb(0, 0, 0)},
        {spObowiazkowy, 0, 2, qRgb(255, 0, 0)},
        {spWypelniony, 0, 0, qRgb(0, 0, 128)},
        {spZwykly, odDisabled, 5, qRgb(0, 0, 0)},
        {spObowiazkowy, odDisabled, 2, qRgb(128, 128, 128)},
        {spWypelniony, odDisabled, 0, qRgb(128, 128, 128)},
        // The plain combos ignore the states.
        {spObowiazkowy, 0, -1, qRgb(0, 0, 0), true},
        {spWypelniony, odDisabled, -1, qRgb(0, 0, 0), true},
    };
    int normalInk = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.state) << " " << c.odState << " " << c.plain);
        QImage image;
        draw(c.plain ? plain : selector, c.state, c.odState, &image);
        // The image is expected at the left edge, centred vertically: an item height of 24 puts it
        // at 4.
        const int top = (height - 16) / 2;
        if (c.image >= 0) {
            EXPECT_EQ(image.copy(0, top, 16, 16),
                      icons[c.image].toImage().convertToFormat(QImage::Format_RGB32));
        }
        const Ink drawn = ink(image, c.image >= 0 ? 16 : 0);
        const int textLeft = c.image >= 0 ? 16 + 4 : 2;
        // Text starts 4 pixels after the image, or at 2 without one. Two more pixels are allowed
        // because a letter's ink may begin a little to the right of its origin.
        EXPECT_GE(drawn.firstColumn, textLeft);
        EXPECT_LE(drawn.firstColumn, textLeft + 2);
        EXPECT_TRUE(drawn.colours.contains(c.colour));
        // The enabled spZwykly case sets the measure, so its row must stand before the bold and
        // plain rows that are compared with it. If it counts 1000 pixels, bold text has to exceed
        // 1200 and plain text has to stay under 1100.
        if (c.state == spZwykly && !c.odState)
            normalInk = drawn.amount;
        // Bold text spends much more ink than the normal one.
        if (c.plain) {
            EXPECT_LT(drawn.amount, normalInk * 11 / 10);
        } else if (c.state == spObowiazkowy || c.state == spWypelniony) {
            EXPECT_GT(drawn.amount, normalInk * 6 / 5);
        }
    }

    okno->SpeedButton1Click();
    selector.setCurrentIndex(3);
    Screenshot(okno->Panel103, QStringLiteral("box"));
    selector.setCurrentIndex(2);
    selector.showPopup();
    QWidget* list = selector.view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    Screenshot(list, QStringLiteral("list"));
    selector.hidePopup();
    selector.setEnabled(false);
    selector.showPopup();
    Screenshot(selector.view()->window(), QStringLiteral("disabled"));
    selector.hidePopup();
}

TEST_F(Karta, ExceptionInAMenuHandlerIsReportedAndTheWindowStaysUsable) {
    // The menu's own handler finds a help file and shows it without a
    // question; the handler added here then throws.
    {
        // The file name is appended directly, so katalog_programu has to end with a separator. The
        // enclosing block closes the file, so its content is on disk before the menu handler looks
        // for it.
        QFile help(katalog_programu + QStringLiteral("zorvik.chm"));
        ASSERT_TRUE(help.open(QIODevice::WriteOnly));
        help.write("<html><body><p>Pomoc</p></body></html>");
    }
    auto okno = Okno();
    // Qt calls slots in the order they were connected, so the window's own handler runs before
    // this one. The exception must not pass through Qt's signal delivery, and qxpGuarded catches
    // it and reports it in a message window.
    QObject::connect(okno->Pomocdoprogramu1, &QAction::triggered, okno.get(),
                     qxpGuarded([] { throw std::runtime_error("Nie można otworzyć pomocy."); }));
    QString reported;
    // The ASSERT inside leaves only this lambda; reported then stays empty and the comparison
    // after the click fails as well.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&reported](QWidget* box) {
        // The program's own message window, not the toolkit's box.
        auto* message = qobject_cast<Tf_wiadomosc*>(box);
        ASSERT_NE(message, nullptr) << box->metaObject()->className();
        EXPECT_EQ(message->windowTitle(), QStringLiteral("ZORVIK"));
        EXPECT_FALSE(message->SpeedButtonPR4->isVisible());
        reported = message->Label1->text();
        EXPECT_TRUE(qxpClickButton(box, u"Dalej"));
    }));
    Menu(*okno, okno->Pomoc1->menuAction(), okno->Pomocdoprogramu1);
    EXPECT_EQ(reported, QStringLiteral("Nie można otworzyć pomocy."));

    // The window still answers its menu.
    EXPECT_TRUE(okno->isVisible() && okno->isEnabled());
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Anuluj")));
    Menu(*okno, okno->Czcionka1);
    // No answer may be left over: both were used, which proves that the message window and then
    // the font dialog really opened.
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

} // namespace karta_test
