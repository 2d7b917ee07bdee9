// The person search page against a stand-in of the central database.
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "card/dialogs/wiadomosc.h"
#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpUiTesting.h"
#include "platform/xml/qxpXml.h"
#include "tools/standin/Standin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QImage>
#include <QScreen>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextCharFormat>
#include <QToolButton>
#include <QUrl>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace karta_szukaj_osoby_test {

class SzukajOsoby : public TSzukajTest {
protected:
    // The window comes from the base class, so its SetUp has to run first. No person is identified
    // at that point, and the page opens for a new search.
    void SetUp() override {
        TSzukajTest::SetUp();
        okno_->b_osoby_szukajClick();
    }

    // The person searches the stand-in received, their criteria each.
    std::vector<Elements> Wyslane() const { return TSzukajTest::Wyslane("getPersonList"); }

    // A real click is sent instead of calling the handler, so the button's connection is tested
    // along with the search.
    void Szukaj() { QTest::mouseClick(okno_->b_szukaj_osoby, Qt::LeftButton); }

    QString Strona() const { return okno_->wb_szukaj_osoby->toPlainText(); }
};

TEST_F(SzukajOsoby, PageIsOpenedForASearchWithTheTreeCollapsedAndRemembered) {
    Tf_karta& k = *okno_;
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_TRUE(k.F_bylo_boczne_menu);
    EXPECT_FALSE(k.SpeedButton1->isVisible());
    EXPECT_TRUE(k.Panel131->isVisible());
    EXPECT_FALSE(k.Panel160->isVisible());
    // With openLinks off the browser only reports a click; the other tests rely on this when they
    // emit anchorClicked themselves.
    EXPECT_FALSE(k.wb_szukaj_osoby->openLinks());
    EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_FALSE(k.b_szukanie_osoby_usun_id->isVisible());
    EXPECT_EQ(k.c_szukaj_osoby_nazwisko->currentText(), QStringLiteral("zawiera"));
    EXPECT_EQ(k.c_szukaj_osoby_ID->currentText(), QStringLiteral("równa się"));
    // The identifier can only be compared for equality, so its mode is fixed.
    EXPECT_FALSE(k.c_szukaj_osoby_ID->isEnabled());
    // Later tests choose the mode by its index: 0 contains, 1 equals, 2 starts with, 3 ends with.
    EXPECT_EQ(k.c_szukaj_osoby_imie->count(), 4);
    EXPECT_EQ(k.c_szukaj_osoby_imie->itemText(3), QStringLiteral("kończy się"));
}

// Opened again after a search and a detail, the page starts as it did the
// first time: an empty page without the list's bar, the focus in the first
// name's edit and the same Tab chain after it, so that the same keys fill
// the same criteria.
TEST_F(SzukajOsoby, ASecondOpeningStartsAsTheFirstWithTheSameFocus) {
    Tf_karta& k = *okno_;
    k.activateWindow();
    // Keys and focus are dependable only in an active window, so the test stops here if it cannot
    // become one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // The focus at the opening, then after each of five Tabs, with
    // "Anna" typed at the start.
    const auto lancuch = [&] {
        // Gives six widgets: the one focused at the opening and the one reached by each of the
        // five Tabs. They are kept as pointers, so two runs can be compared directly.
        QList<QWidget*> visited{k.focusWidget()};
        // The text goes to whatever has the focus, not to a named edit; if the focus started
        // elsewhere, the checks on the first name's edit would fail.
        QTest::keyClicks(k.focusWidget(), QStringLiteral("Anna"));
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(k.focusWidget(), Qt::Key_Tab);
            visited << k.focusWidget();
        }
        return visited;
    };
    const QList<QWidget*> pierwszy = lancuch();
    EXPECT_EQ(pierwszy.first(), k.e_szukaj_osoby_imie);
    EXPECT_EQ(k.e_szukaj_osoby_imie->text(), QStringLiteral("Anna"));
    EXPECT_TRUE(k.cb_szukaj_osoby_imie->isChecked());

    // A search, a detail, and back to the person editor as a new person.
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    // Removes the "Anna" typed by the first run, so that the search goes by surname alone and
    // finds persons.
    k.e_szukaj_osoby_imie->clear();
    Szukaj();
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
    // Makes sure that the bar really was on show, otherwise its absence after the second opening
    // would prove nothing.
    ASSERT_TRUE(k.Panel160->isVisible());
    QTest::mouseClick(k.b_szukanie_osoby_wroc, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);

    QTest::mouseClick(k.b_osoby_szukaj, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_FALSE(k.Panel160->isVisible());
    // Neither the list nor the detail of the first visit may be left in the browser.
    EXPECT_TRUE(Strona().isEmpty());
    EXPECT_EQ(lancuch(), pierwszy);
    // Exactly "Anna" also shows that the edit was emptied at the opening; text left in it would
    // stand beside the typed letters.
    EXPECT_EQ(k.e_szukaj_osoby_imie->text(), QStringLiteral("Anna"));
    EXPECT_TRUE(k.e_szukaj_osoby_nazwisko->text().isEmpty());
}

// Escape leaves a search page from any of its controls as its own "nowa
// osoba" / "nowa instytucja" does: back to the editor, the typed criteria
// taken over as that button takes them, nothing put on the card.
TEST_F(SzukajOsoby, EscapeLeavesASearchPageByItsBackButton) {
    Tf_karta& k = *okno_;
    k.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // The focus is a function because it is asked for only after the page of its case is open; the
    // result list case even runs a search before it returns the browser.
    const struct {
        const char* name;
        bool instytucja;
        std::function<QWidget*()> focus;
    } cases[] = {
        {"surname edit", false, [&k] { return k.e_szukaj_osoby_nazwisko; }},
        {"mode combo", false, [&k] { return k.c_szukaj_osoby_imie; }},
        {"degree box", false, [&k] { return k.cb_szukaj_osoby_prof; }},
        {"result list", false,
         [this, &k] {
             Szukaj();
             return k.wb_szukaj_osoby;
         }},
        {"back button", false, [&k] { return k.b_szukanie_osoby_wroc; }},
        {"institution name edit", true, [&k] { return k.e_szukaj_instytucji_nazwa_inst; }},
        {"institution result area", true, [&k] { return k.wb_szukaj_instytucji; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.instytucja) {
            // An empty identifier makes the button open a new search instead of a detail; the
            // person branch below does the same.
            k.instytucja_id->SetCaption(QString());
            k.b_instytucje_szukajClick();
            ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_instytucji);
        } else {
            k.osoba_id->SetCaption(QString());
            k.b_osoby_szukajClick();
            ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
            // Typed anew in each case, because the opening clears the criteria, and the surname is
            // what the editor must have taken over at the end.
            Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
        }
        QWidget* focus = c.focus();
        focus->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // Escape is sent to this widget directly, so the test first confirms that it truly has the
        // focus, as it would for a user.
        ASSERT_EQ(QApplication::focusWidget(), focus);
        QTest::keyClick(focus, Qt::Key_Escape);
        QCoreApplication::processEvents();
        if (c.instytucja) {
            EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
        } else {
            EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
            // Leaving by Escape has to take the surname over into the editor, just as a click on
            // "nowa osoba" does.
            EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Kowal"));
        }
    }
}

// The result area is entered on an entry: by Tab on the first, by Shift+Tab
// on the last, and Return opens the marked one; a page without entries is
// framed while it has the focus, so the focus is never in it unseen.
TEST_F(SzukajOsoby, TheResultListIsEnteredOnAnEntryFromEitherSide) {
    Tf_karta& k = *okno_;
    k.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // The address of the marked entry, empty when none is marked.
    const auto zaznaczony = [&k] {
        // Works on a copy of the cursor and a probe of its own, so that asking does not move the
        // selection it examines.
        const QTextCursor cursor = k.wb_szukaj_osoby->textCursor();
        if (!cursor.hasSelection())
            return QString();
        QTextCursor probe(k.wb_szukaj_osoby->document());
        // A cursor's charFormat() describes the character before it. At the start of the selection
        // that would be the text ahead of the link, so the probe steps one character in.
        probe.setPosition(cursor.selectionStart() + 1);
        return probe.charFormat().anchorHref();
    };
    // Tells whether the frame is drawn by one pixel, near the left edge at half height, which has
    // the highlight colour only when framed.
    const auto ramka = [&k] {
        const QImage image = k.wb_szukaj_osoby->viewport()->grab().toImage();
        return image.pixelColor(1, image.height() / 2) ==
               k.wb_szukaj_osoby->palette().color(QPalette::Highlight);
    };

    // Nothing found yet: the empty page framed, from either side.
    k.b_szukaj_osoby->setFocus();
    // Only this one direction is tried on the empty page; the selection has to be empty and the
    // frame visible.
    QTest::keyClick(k.b_szukaj_osoby, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), k.wb_szukaj_osoby);
    EXPECT_TRUE(zaznaczony().isEmpty());
    EXPECT_TRUE(ramka());

    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    Szukaj();
    // The expected entries are taken from the kept HTML in the order of the list, so the test does
    // not depend on particular persons.
    const QStringList linki = Linki(k.F_lista_osob_html, QStringLiteral("http://osoba_id."));
    // With a single entry the first and the last would be the same, and the two directions could
    // not be told apart.
    ASSERT_GE(linki.size(), 2);
    const struct {
        const char* name;
        QWidget* from;
        Qt::Key key;
        QString marked;
    } cases[] = {
        {"Tab from wyszukaj", k.b_szukaj_osoby, Qt::Key_Tab, linki.first()},
        {"Shift+Tab from the bar", k.b_szukanie_osoby_wroc, Qt::Key_Backtab, linki.last()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The focus is put on the neighbour first, so that the key press enters the list from the
        // intended side.
        c.from->setFocus();
        QTest::keyClick(c.from, c.key);
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), k.wb_szukaj_osoby);
        EXPECT_EQ(zaznaczony(), c.marked);
        // A marked entry already shows where the focus is, so the frame must not be drawn as well.
        EXPECT_FALSE(ramka());
    }
    // Return opens the marked (last) entry's detail.
    QTest::keyClick(k.wb_szukaj_osoby, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(QStringLiteral("http://osoba_id.") + k.F_szczegoly_id, linki.last());
    EXPECT_TRUE(k.b_szukanie_osoby_przypisz->isEnabled());
}

// The bottom bar is walked left to right whichever pair it shows: "nowa
// osoba" then "wybierz wyświetlaną osobę" for a search, "wróć" then "usuń
// identyfikację" on an identified person's detail.
TEST_F(SzukajOsoby, TheBarIsWalkedLeftToRightInEveryState) {
    Tf_karta& k = *okno_;
    k.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // The third case returns to the first state after the second, which shows that the Tab order
    // follows when the right-hand button is exchanged again.
    const struct {
        const char* name;
        std::function<void()> open;
        QPushButton* right;
    } cases[] = {
        {"new search",
         [&k] {
             k.osoba_id->SetCaption(QString());
             k.b_osoby_szukajClick();
             // A new search leaves this button off, and Tab passes over a disabled button; it is
             // switched on here only to test the order.
             k.b_szukanie_osoby_przypisz->setEnabled(true);
         },
         k.b_szukanie_osoby_przypisz},
        {"identified person's detail",
         [&k] {
             // With an identifier set, the detail opens and "usuń identyfikację" takes the
             // right-hand place.
             k.osoba_id->SetCaption(QStringLiteral("1001"));
             k.b_osoby_pokazClick();
         },
         k.b_szukanie_osoby_usun_id},
        {"search again after the detail",
         [&k] {
             k.osoba_id->SetCaption(QString());
             k.b_osoby_szukajClick();
             k.b_szukanie_osoby_przypisz->setEnabled(true);
         },
         k.b_szukanie_osoby_przypisz},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.right->isVisible());
        // Ties the Tab order to what is seen: "wróć" must really stand at the left before the walk
        // from left to right is tested.
        ASSERT_LT(k.b_szukanie_osoby_wroc->x(), c.right->x());
        k.b_szukanie_osoby_wroc->setFocus();
        QTest::keyClick(k.b_szukanie_osoby_wroc, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), c.right);
        // The same pair is walked back, so the order holds in both directions.
        QTest::keyClick(c.right, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), k.b_szukanie_osoby_wroc);
    }
}

TEST_F(SzukajOsoby, CriteriaBecomeTheRequest) {
    Tf_karta& k = *okno_;
    // Each case names the complete set of elements expected in the request, so a criterion sent in
    // addition fails the test as much as a missing one.
    const struct {
        const char* name;
        std::function<void()> criteria;
        Elements sent;
    } cases[] = {
        {"profesor alone", [&] { k.cb_szukaj_osoby_prof->setChecked(true); },
         {{"personRequest/personTitle", "prof."}}},
        {"two degrees",
         [&] {
             // Two checked degrees still give one personTitle element, joined with a semicolon in
             // the order of the boxes.
             k.cb_szukaj_osoby_dr->setChecked(true);
             k.cb_szukaj_osoby_dr_hab->setChecked(true);
         },
         {{"personRequest/personTitle", "dr;dr hab."}}},
        {"starts with",
         [&] {
             // Typing also checks the row. The mode then decides where the % goes: "Kowal" is sent
             // in lower case as "kowal%", while the default mode would give "%kowal%".
             Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
             k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
         },
         {{"personRequest/surname", "kowal%"}}},
        {"equals",
         [&] {
             // Index 1 asks for equality, so the text goes out without any %.
             Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
             k.c_szukaj_osoby_nazwisko->setCurrentIndex(1);
         },
         {{"personRequest/surname", "kowal"}}},
        {"Polish capitals", [&] { Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("ŻÓŁW")); },
         {{"personRequest/surname", "%żółw%"}}},
        {"blanks kept", [&] { Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("  Nowak ")); },
         {{"personRequest/surname", "%  nowak %"}}},
        {"ends with, first name and identifier",
         [&] {
             // Index 3 puts the % in front: "Jan" becomes "%jan". The identifier is sent as it is,
             // as a second element beside the name.
             Wpisz(k.e_szukaj_osoby_imie, QStringLiteral("Jan"));
             k.c_szukaj_osoby_imie->setCurrentIndex(3);
             Wpisz(k.e_szukaj_osoby_ID, QStringLiteral("1001"));
         },
         {{"personRequest/firstName", "%jan"}, {"personRequest/personId", "1001"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the criteria of the previous case are taken back first.
        // Emptying an edit also unchecks its row.
        for (QCheckBox* box : {k.cb_szukaj_osoby_mgr, k.cb_szukaj_osoby_dr,
                               k.cb_szukaj_osoby_dr_hab, k.cb_szukaj_osoby_prof})
            box->setChecked(false);
        for (QLineEdit* edit : {k.e_szukaj_osoby_imie, k.e_szukaj_osoby_nazwisko,
                                k.e_szukaj_osoby_ID})
            edit->clear();
        k.c_szukaj_osoby_imie->setCurrentIndex(0);
        k.c_szukaj_osoby_nazwisko->setCurrentIndex(0);
        // The log grows over all cases; the count taken here lets the test demand exactly one new
        // request and look at that one.
        const size_t before = Wyslane().size();
        c.criteria();
        Szukaj();
        const auto sent = Wyslane();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), c.sent);
        // After every search the wait window must be hidden and no override cursor left, or the
        // program would still look busy.
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(SzukajOsoby, TypingChecksARowAndUnusableCriteriaSendNothing) {
    Tf_karta& k = *okno_;
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("K"));
    // The check box follows the edit: the first letter checks it, and deleting the last one
    // unchecks it.
    EXPECT_TRUE(k.cb_szukaj_osoby_nazwisko->isChecked());
    QTest::keyClick(k.e_szukaj_osoby_nazwisko, Qt::Key_Backspace);
    EXPECT_FALSE(k.cb_szukaj_osoby_nazwisko->isChecked());

    // Only blanks, and an identifier that is no number: unchecked silently.
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("   "));
    Wpisz(k.e_szukaj_osoby_ID, QStringLiteral("12x"));
    // While typing, any text checks the row; whether "12x" can be used is decided only when the
    // search starts.
    EXPECT_TRUE(k.cb_szukaj_osoby_ID->isChecked());
    Szukaj();
    // The search takes the check away from rows it cannot use, so the user sees that they did not
    // count.
    EXPECT_FALSE(k.cb_szukaj_osoby_ID->isChecked());
    EXPECT_FALSE(k.cb_szukaj_osoby_nazwisko->isChecked());
    // Beyond 32 bits is no number either.
    k.e_szukaj_osoby_ID->setText(QStringLiteral("2147483648"));
    // 2147483648 is one more than the largest signed 32-bit number, 2147483647, so the search
    // criterion refuses it.
    Szukaj();
    EXPECT_FALSE(k.cb_szukaj_osoby_ID->isChecked());
    EXPECT_TRUE(Wyslane().empty());
    // Without a usable criterion the search stops before any contact with the service, even before
    // signing in.
    EXPECT_EQ(standin_->Count("getAuthentication"), 0u);
}

// Starts one search by Return and one by the button and compares what was sent; the second answer
// then serves for the checks of the page.
TEST_F(SzukajOsoby, ReturnInAnEditRunsTheSameSearchAsTheButton) {
    Tf_karta& k = *okno_;
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
    QTest::keyClick(k.e_szukaj_osoby_nazwisko, Qt::Key_Return);
    Szukaj();
    const auto sent = Wyslane();
    ASSERT_EQ(sent.size(), 2u);
    // Equal elements in both requests mean that Return used the text and the mode just as the
    // button did.
    EXPECT_EQ(sent[0], sent[1]);
    // The directory's persons whose surname starts with "kowal", and no others.
    const QString page = Strona();
    for (const char* name : {"Kowalski", "Kowalska", "Kowalczyk", "Kowal", "Kowalewski"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(name))) << name;
    // This surname contains "Kowal" but does not start with it, so it would appear if the mode
    // were ignored.
    EXPECT_FALSE(page.contains(QStringLiteral("Nowakowska-Kowal")));
    EXPECT_FALSE(page.contains(QStringLiteral("Nowak ")));
    Parsuje(k.F_lista_osob_html);
    Screenshot(okno_.get(), QStringLiteral("lista"));
}

TEST_F(SzukajOsoby, AnswerCodesShowTheirPages) {
    Tf_karta& k = *okno_;
    // Some criterion is needed or nothing would be sent; this one stays checked for all the
    // searches of the test.
    k.cb_szukaj_osoby_prof->setChecked(true);
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "Wyszukiwanie zwróciło ponad 1000 pozycji. Proszę o doprecyzowanie kryteriów "
            "wyszukiwania."},
        {2, "W systemie brak danych spełniających podane kryterium."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The scripted answer is used up by the search that follows, so one is queued for each.
        standin_->ScriptList("getPersonList", c.code);
        Szukaj();
        EXPECT_EQ(Strona(), QString::fromUtf8(c.text));
        Parsuje(k.F_lista_osob_html);
    }

    // Code 3 is retried once after a new authentication; twice, its page.
    const size_t authentications = standin_->Count("getAuthentication");
    // Two answers are queued for one click: the first is refused with code 3, and the second is
    // what the repetition receives.
    standin_->ScriptList("getPersonList", 3);
    standin_->ScriptList("getPersonList", 0,
                         "<person><person>Jan Nowak</person><personId>7</personId></person>");
    Szukaj();
    // Exactly one more authentication than before, and the person from the second answer on the
    // page, so the user notices nothing of the refusal.
    EXPECT_EQ(standin_->Count("getAuthentication"), authentications + 1);
    EXPECT_TRUE(Strona().contains(QStringLiteral("Jan Nowak")));
    // Now the repetition is refused as well. The single click must cause two requests and no
    // third, and then show the page of code 3.
    standin_->ScriptList("getPersonList", 3);
    standin_->ScriptList("getPersonList", 3);
    const size_t searches = Wyslane().size();
    Szukaj();
    EXPECT_EQ(Wyslane().size(), searches + 2);
    EXPECT_EQ(Strona(), QStringLiteral("Pobranie danych z systemu Kestrava nie jest możliwe - "
                                       "brak bezpiecznego połączenia."));
    Parsuje(k.F_lista_osob_html);

    // Code 0 without elements: an empty table.
    standin_->ScriptList("getPersonList", 0);
    Szukaj();
    // The page is still complete when no person came: the table is there with nothing between its
    // body tags.
    EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("<tbody></tbody>")));
    EXPECT_TRUE(Strona().trimmed().isEmpty());
    Parsuje(k.F_lista_osob_html);
}

TEST_F(SzukajOsoby, ListRowsEscapeValuesButKeepInlineFormatting) {
    Tf_karta& k = *okno_;
    k.cb_szukaj_osoby_prof->setChecked(true);
    // The entities become real angle brackets once the answer is parsed, so the name carries a
    // link, a pair of italic tags and a bold tag with an attribute. The identifier 8589934593 is
    // 2^33 + 1 and would shrink to 1 in 32 bits.
    standin_->ScriptList(
        "getPersonList", 0,
        "<person><person>Jan &lt;a href=\"http://osoba_id.99\"&gt;Nowak&lt;/a&gt; &amp; "
        "&lt;i&gt;syn&lt;/i&gt;&lt;b onclick=\"x\"&gt;</person><personId>8589934593</personId>"
        "<specialty>kataliza</specialty></person>");
    Szukaj();
    const QString html = k.F_lista_osob_html;
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://osoba_id.8589934593\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("osoba_id.99\"")));
    // The only link is the one the list itself makes for the entry; the link inside the name has
    // become plain text.
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    // A simple formatting tag is kept as markup, whereas a tag with an attribute, checked next, is
    // escaped.
    EXPECT_TRUE(html.contains(QStringLiteral("<i>syn</i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b onclick")));
    const QString page = Strona();
    // The reader sees the name's link tags as written, while the italic tags work and are not
    // seen.
    EXPECT_TRUE(page.contains(QStringLiteral("Jan <a href=\"http://osoba_id.99\">Nowak</a> & syn")));
    // No disciplines: "brak danych".
    EXPECT_TRUE(page.contains(QStringLiteral("Dyscypliny KBN:\tbrak danych")) ||
                page.contains(QStringLiteral("Dyscypliny KBN:\nbrak danych")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("kataliza")));
    Parsuje(html);
}

// A service that is down: the program's own window, titled "ZORVIK", says
// so in one Polish line; the address and the library's message are only
// under "Szczegóły".
TEST_F(SzukajOsoby, AFailedCallIsReportedInPolishWithTheWaitWindowGone) {
    Tf_karta& k = *okno_;
    k.cb_szukaj_osoby_prof->setChecked(true);
    const std::string address = standin_->BaseUrl();
    standin_.reset();
    QStringList reported;
    QString details;
    // Queued before the search, because the message window is modal: the click does not return
    // until it is closed, and this action runs while it is open.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* box) {
        auto* message = qobject_cast<Tf_wiadomosc*>(box);
        ASSERT_NE(message, nullptr) << box->metaObject()->className();
        EXPECT_EQ(message->windowTitle(), QStringLiteral("ZORVIK"));
        reported << message->Label1->text();
        EXPECT_FALSE(message->Szczegoly->isVisible());
        ASSERT_TRUE(message->SpeedButtonPR4->isVisible());
        EXPECT_EQ(message->SpeedButtonPR4->text(), QStringLiteral("Szczegóły"));
        // The height is noted before the details are opened, to show that the window grows for
        // them instead of covering something.
        const int height = message->height();
        message->SpeedButtonPR4->click();
        EXPECT_TRUE(message->Szczegoly->isVisible());
        EXPECT_GT(message->height(), height);
        details = message->Szczegoly->toPlainText();
        Screenshot(message);
        // The wait must already be over while the message is still open, not only after it has
        // been closed.
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // Closes the message; without it the search below would not return.
        EXPECT_TRUE(qxpClickButton(box, u"Dalej"));
    }));
    Szukaj();
    // Shows that the action ran, and ran once; the next line also needs the first element to
    // exist.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0], QStringLiteral("Połączenie z bazą QIM XAW nie powiodło się."));
    EXPECT_TRUE(details.contains(QString::fromStdString(address))) << details.toStdString();
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // An answer still waiting here would mean that the window never came, and it could be used up
    // by a later test.
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

// The detail answer of an empty document, as the server would send it.
std::string PustySzczegol() {
    // The response code is 0 although the document is empty, so the page has to recognise the
    // missing content itself.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
           "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
           "<ns2:getPersonDetailsByIdResponse xmlns:ns2=\"" +
           std::string(kBrevianServiceNs) +
           "\"><return><personDetail></personDetail><responseCode>0</responseCode></return>"
           "</ns2:getPersonDetailsByIdResponse></S:Body></S:Envelope>";
}

TEST_F(SzukajOsoby, AnEntryShowsItsDetailAndTheBarLeadsBackToTheList) {
    Tf_karta& k = *okno_;
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
    Szukaj();
    const QString list = k.F_lista_osob_html;
    // Counts only the detail calls, so searches do not disturb the numbers checked below.
    const auto details = [&] { return standin_->Count("getPersonDetailsById"); };
    // Reads the log from its end to find the newest detail request; without one it returns an
    // empty set, which fails the comparison.
    const auto asked = [&] {
        const auto log = standin_->Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->operation == "getPersonDetailsById")
                return it->elements;
        return Elements{};
    };

    // Emitting the signal takes the place of a click on the entry, with the address the list
    // writes for it.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
    EXPECT_EQ(details(), 1u);
    EXPECT_EQ(asked(), (Elements{{"id", "1001"}}));
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("1001"));
    // From here on the person can be taken over: the identifier is kept and the parsed document is
    // there.
    EXPECT_TRUE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_TRUE(k.Panel160->isVisible());
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_NE(k.F_XmlDocument, nullptr);
    // The kept document is the person's own record and not the envelope it arrived in.
    EXPECT_EQ(k.F_XmlDocument->Root().LocalName(), "PRACOWNIK_NAUKOWY");
    EXPECT_TRUE(Strona().contains(QStringLiteral("Id osoby: ")));
    Screenshot(okno_.get(), QStringLiteral("szczegoly"));

    // Back to the list without a call.
    const size_t calls = standin_->Log().size();
    QTest::mouseClick(k.Button36, Qt::LeftButton);
    // The whole log is compared, not just one operation, so going back may make no call of any
    // kind.
    EXPECT_EQ(standin_->Log().size(), calls);
    EXPECT_FALSE(k.Panel160->isVisible());
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    // Going back gives up the choice as well, so no person can be assigned from the list view.
    EXPECT_TRUE(k.F_szczegoly_id.isEmpty());
    EXPECT_EQ(k.F_lista_osob_html, list);
    EXPECT_TRUE(Strona().contains(QStringLiteral("Kowalczyk")));

    // A "/" the browser appends, and identifiers beyond 32 bits.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1002/")));
    // The trailing slash is not part of the identifier: "1002/" has to be sent as 1002.
    EXPECT_EQ(asked(), (Elements{{"id", "1002"}}));
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.8589934593")));
    // Unlike the search criterion, an entry's identifier may exceed 32 bits and must reach the
    // service uncut.
    EXPECT_EQ(asked(), (Elements{{"id", "8589934593"}}));
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("8589934593"));
    EXPECT_EQ(details(), 3u);

    // Addresses that are no entry of a person make no call.
    for (const char* address : {"http://osoba_id.12x", "http://osoba_id.", "http://osoba_id.-5",
                                "http://osoba_id.99999999999999999999",
                                "http://zw.example.invalid", "mailto:a@example.invalid"}) {
        SCOPED_TRACE(address);
        // Covers letters behind the digits, no digits, a negative number, a number of 20 digits,
        // which exceeds 64 bits, and addresses of other kinds.
        emit k.wb_szukaj_osoby->anchorClicked(QUrl(QString::fromUtf8(address)));
        EXPECT_EQ(details(), 3u);
        // The identifier of the detail shown before is dropped even though the address led
        // nowhere.
        EXPECT_TRUE(k.F_szczegoly_id.isEmpty());
    }

    // An empty document: the page of code 2.
    standin_->ScriptRaw("getPersonDetailsById", 200, "text/xml; charset=utf-8", PustySzczegol());
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1003")));
    // The call was made this time; only its content is missing, so the fourth request is counted.
    EXPECT_EQ(details(), 4u);
    EXPECT_EQ(Strona(), QStringLiteral("W systemie brak danych spełniających podane kryterium."));
    // Without a document nobody can be assigned, although the response code was 0.
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SzukajOsoby, ADetailThatDoesNotParseIsReportedWithTheWaitWindowGone) {
    Tf_karta& k = *okno_;
    // The decoded text is a tag that is never closed, so the failure comes from parsing the
    // document, after the call itself has succeeded.
    const std::string base64 = "PG5pZQ=="; // "<nie"
    standin_->ScriptRaw(
        "getPersonDetailsById", 200, "text/xml; charset=utf-8",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
        "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
        "<ns2:getPersonDetailsByIdResponse xmlns:ns2=\"" +
            std::string(kBrevianServiceNs) + "\"><return><personDetail>" + base64 +
            "</personDetail><responseCode>0</responseCode></return>"
            "</ns2:getPersonDetailsByIdResponse></S:Body></S:Envelope>");
    int reports = 0;
    // Has to be queued before the signal is emitted, as the report opens and waits inside that
    // call.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* box) {
        ++reports;
        auto* message = qobject_cast<Tf_wiadomosc*>(box);
        ASSERT_NE(message, nullptr) << box->metaObject()->className();
        // The parser's own message may be long or technical; the visible text has to stay on one
        // line, with the rest behind the details button.
        EXPECT_FALSE(message->Label1->text().contains(u'\n')) << message->Label1->text().toStdString();
        EXPECT_TRUE(message->SpeedButtonPR4->isVisible());
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(qxpClickButton(box, u"Dalej"));
    }));
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
    // One failure gives one report; a second one would find no queued answer.
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

TEST_F(SzukajOsoby, ScreenshotsAtTwoSizesWithTheWaitWindowCentredOverTheBrowser) {
    Tf_karta& k = *okno_;
    // Both sizes run in the same window, so the second round also shows that the page follows a
    // change of font.
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        // The returned text goes into the names of the pictures, which keeps the two rounds apart.
        const QString size = Czcionka(points);
        k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Kowal"));
        k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
        Szukaj();
        // The size is written into the list's own style, so a list built after the change carries
        // the new one.
        EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("font-size: %1pt").arg(points)));
        Screenshot(okno_.get(), size + QStringLiteral("-lista"));
        emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
        Screenshot(okno_.get(), size + QStringLiteral("-szczegoly"));

        // Called directly, because during a real search the wait window is gone again before the
        // test gets control back.
        k.pokaz_oczekiwanie(k.wb_szukaj_osoby);
        Tf_progressFrm2& wait = *k.f_progressFrm2;
        EXPECT_TRUE(wait.isVisible());
        EXPECT_FALSE(wait.isModal());
        EXPECT_EQ(wait.Label1->text(),
                  QStringLiteral("Pobieranie danych z bazy QIM XAW - proszę czekać."));
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        const QWidget* client = k.wb_szukaj_osoby->viewport();
        const QPoint origin = client->mapToGlobal(QPoint(0, 0));
        // The window is centred over the visible part of the browser in screen coordinates: over
        // an area 600 wide starting at x = 100, a window 200 wide stands at 300.
        EXPECT_EQ(wait.pos(), QPoint(origin.x() + (client->width() - wait.width()) / 2,
                                     origin.y() + (client->height() - wait.height()) / 2));
        // The old content is taken off the page while waiting, so it cannot be mistaken for the
        // new answer.
        EXPECT_TRUE(Strona().isEmpty());
        Screenshot(&wait, size + QStringLiteral("-oczekiwanie"));
        // The screen as the user sees it: the wait window over the browser.
        QCoreApplication::processEvents();
        // The frame's rectangle is cut from a picture of the screen. Grabbing the main window
        // alone would leave out the wait window, which is a window of its own.
        const QRect frame = okno_->frameGeometry();
        const QImage screen =
            okno_->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .toImage();
        ASSERT_FALSE(screen.isNull());
        const QString file = QStringLiteral(QX_SCREENSHOT_DIR "/") +
                             QStringLiteral("SzukajOsoby.oczekiwanie-nad-przegladarka-") + size +
                             QStringLiteral(".png");
        EXPECT_TRUE(screen.save(file));
        // The wait was started by hand, so its window and its cursor have to be taken back by hand
        // before the next round.
        wait.hide();
        QGuiApplication::restoreOverrideCursor();
        QTest::mouseClick(k.Button36, Qt::LeftButton);
    }
}

TEST_F(SzukajOsoby, AnIdentifiedPersonOpensOnItsDetailAndTheShowButtonWithoutCriteria) {
    Tf_karta& k = *okno_;
    // From "pokaż opis osoby w bazie QIM": the detail, no criteria, no bar.
    k.osoba_id->SetCaption(QStringLiteral("1001"));
    // Another page is chosen first, so that the check below proves the button really switches to
    // the search page.
    k.PageControl1->setCurrentIndex(0);
    k.b_osoby_pokazClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_FALSE(k.Panel131->isVisible());
    // The bar stays hidden although a detail is loaded, because the criteria are hidden and there
    // is no list to go back to.
    EXPECT_FALSE(k.Panel160->isVisible());
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isVisible());
    EXPECT_TRUE(k.b_szukanie_osoby_usun_id->isVisible());
    EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("wróć"));
    EXPECT_EQ(k.e_szukaj_osoby_ID->text(), QStringLiteral("1001"));
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("1001"));
    EXPECT_EQ(standin_->Count("getPersonDetailsById"), 1u);
    // The search page shows the person's record straight away, after the single call counted
    // above.
    EXPECT_TRUE(Strona().contains(QStringLiteral("Kowalski")));
    EXPECT_TRUE(k.podpowiedz->toPlainText().startsWith(QStringLiteral("Jeśli osoby nie ma w bazie")));
    // "wróć" stands left of "usuń identyfikację", the pair centred.
    EXPECT_EQ(k.b_szukanie_osoby_wroc->x(),
              (k.Panel133->ClientWidth() - k.b_szukanie_osoby_wroc->width() -
               k.b_szukanie_osoby_usun_id->width() - 4) /
                  2);
    // The pair is centred as one block with 4 px between its buttons: with widths of 80 and 120 in
    // a bar of 604, "wróć" starts at 200 and its neighbour at 284.
    EXPECT_EQ(k.b_szukanie_osoby_usun_id->x(),
              k.b_szukanie_osoby_wroc->x() + k.b_szukanie_osoby_wroc->width() + 4);

    // From "znajdź osobę w bazie QIM" with an identified person: the detail
    // under the criteria, with its bar.
    k.b_osoby_szukajClick();
    EXPECT_TRUE(k.Panel131->isVisible());
    // The same detail now has its bar, because this way of opening shows the criteria.
    EXPECT_TRUE(k.Panel160->isVisible());
    // The detail is asked for again rather than reused from the first opening.
    EXPECT_EQ(standin_->Count("getPersonDetailsById"), 2u);
    EXPECT_TRUE(k.e_szukaj_osoby_nazwisko->text().isEmpty());
    EXPECT_EQ(k.e_szukaj_osoby_ID->text(), QStringLiteral("1001"));
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isVisible());

    // "0" or nothing: a new search.
    for (const char* id : {"0", ""}) {
        SCOPED_TRACE(id);
        // "0" is a number but no identifier, and an empty caption is no number at all; both must
        // count as not identified.
        k.osoba_id->SetCaption(QString::fromUtf8(id));
        k.b_osoby_szukajClick();
        // The count does not move, so neither value led to a call for a detail.
        EXPECT_EQ(standin_->Count("getPersonDetailsById"), 2u);
        EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
        EXPECT_TRUE(k.b_szukanie_osoby_przypisz->isVisible());
        EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
        EXPECT_TRUE(k.e_szukaj_osoby_ID->text().isEmpty());
    }
}

TEST_F(SzukajOsoby, CriteriaAreLaidOutByTheirRowsAtBothFontSizes) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        // Makes the panel wider than its minimum, so that the edits have to stretch and their
        // right ends can be checked; the events then deliver the resize.
        k.Panel131->SetWidth(k.Panel131->MinWidth() + 60);
        QCoreApplication::processEvents();
        const int client = k.Panel137->ClientWidth();
        // The two name rows have the same four controls, so one set of checks serves both; the
        // identifier row has no sign button and is checked separately.
        for (auto [box, mode, edit, sign] :
             {std::tuple{k.cb_szukaj_osoby_imie, k.c_szukaj_osoby_imie, k.e_szukaj_osoby_imie,
                         k.sb_szukaj_osoby_imie},
              std::tuple{k.cb_szukaj_osoby_nazwisko, k.c_szukaj_osoby_nazwisko,
                         k.e_szukaj_osoby_nazwisko, k.sb_szukaj_osoby_nazwisko}}) {
            EXPECT_EQ(box->x(), 4);
            // Each control starts 4 px behind the one before it, so a row is checked as a chain
            // from left to right.
            EXPECT_EQ(mode->x(), box->x() + box->width() + 4);
            EXPECT_EQ(sign->x(), mode->x() + mode->width() + 4);
            EXPECT_EQ(sign->width(), sign->height());
            EXPECT_EQ(sign->height(), edit->height());
            EXPECT_EQ(edit->x(), sign->x() + sign->width() + 4);
            // The edit takes up the remaining width and leaves the same 4 px at the right as there
            // are at the left.
            EXPECT_EQ(edit->x() + edit->width(), client - 4);
            EXPECT_EQ(mode->y(), edit->y());
        }
        // The identifier's edit starts where the others' "Ω" stands.
        EXPECT_EQ(k.e_szukaj_osoby_ID->x(), k.sb_szukaj_osoby_imie->x());
        // Equal widths come from measuring all captions and using the widest for every row.
        EXPECT_EQ(k.cb_szukaj_osoby_ID->width(), k.cb_szukaj_osoby_imie->width());
        EXPECT_EQ(k.c_szukaj_osoby_ID->width(), k.c_szukaj_osoby_imie->width());
        EXPECT_LT(k.cb_szukaj_osoby_ID->y() + k.cb_szukaj_osoby_ID->height(),
                  k.cb_szukaj_osoby_mgr->y());
        // The degrees: one column 4 px from the right, each 1 px below the
        // one before, the heading ending 12 px before it.
        int y = k.cb_szukaj_osoby_mgr->y();
        // y is carried along from the first box by each box's real height plus 1, so the check
        // holds for any font.
        for (QCheckBox* box : {k.cb_szukaj_osoby_mgr, k.cb_szukaj_osoby_dr,
                               k.cb_szukaj_osoby_dr_hab, k.cb_szukaj_osoby_prof}) {
            EXPECT_EQ(box->x() + box->width(), client - 4);
            EXPECT_EQ(box->y(), y);
            y += box->height() + 1;
        }
        EXPECT_EQ(k.Label136->x(), 4);
        // The heading ends where the gap of 12 px before the column begins, whatever the column's
        // width at this font.
        EXPECT_EQ(k.Label136->x() + k.Label136->width(), k.cb_szukaj_osoby_mgr->x() - 12);
        // "wyszukaj" centred in its panel.
        EXPECT_EQ(k.b_szukaj_osoby->x(),
                  (k.Panel136->ClientWidth() - k.b_szukaj_osoby->width()) / 2);
        // The minimum has to follow the edit's position at the current font, not keep the value
        // from when the page was made.
        EXPECT_EQ(k.Panel131->MinWidth(), k.e_szukaj_osoby_imie->x() + 104);
    }
}

// The stand-in as shipped, started on a free port like a user starts it.
class SzukajOsobyOffline : public TqxpUiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        // The program's folders are set to a temporary one before the window is created.
        ustaw_katalogi(folder_.path());
        // A port the system hands out as free.
        uint16_t port = 0;
        {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            ASSERT_GE(probe, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            // The address was cleared and its port left at 0, which asks the system to choose a
            // free one; getsockname then tells which it was.
            ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
            ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
            port = ntohs(address.sin_port);
            close(probe);
        }
        standin_.setProgram(QStringLiteral(QX_STANDIN_EXE));
        standin_.setArguments({QStringLiteral("--port"), QString::number(port)});
        standin_.start();
        ASSERT_TRUE(standin_.waitForStarted(30000));
        ASSERT_TRUE(standin_.waitForReadyRead(30000)) << standin_.readAllStandardError().toStdString();
        const QString line = QString::fromUtf8(standin_.readLine());
        // The line has to name the very port that was passed, so the window below talks to this
        // process.
        ASSERT_TRUE(line.contains(QStringLiteral("127.0.0.1:%1").arg(port))) << line.toStdString();
        // Set before the window is made and any call goes out, so that no call goes to the default
        // host.
        SetBrevianServiceHost("http://127.0.0.1:" + std::to_string(port));
        okno_ = std::make_unique<Tf_karta>();
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
    }
    void TearDown() override {
        // The window goes first, while its service still runs; the process is stopped after it and
        // waited for.
        okno_.reset();
        standin_.terminate();
        standin_.waitForFinished(30000);
        // The host is shared by the whole test program, so it is put back for the tests that
        // follow.
        SetBrevianServiceHost(kBrevianDefaultHost);
    }

    // Members are destroyed in reverse order, so the folder outlives both the window and the
    // process.
    QTemporaryDir folder_;
    QProcess standin_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(SzukajOsobyOffline, TheShippedStandInAnswersFromItsDirectory) {
    Tf_karta& k = *okno_;
    k.b_osoby_szukajClick();
    // Setting the text checks the row just as typing does, so nothing else is needed for the
    // criterion to count.
    k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
    QTest::mouseClick(k.b_szukaj_osoby, Qt::LeftButton);
    // The directory's persons whose surname starts with "kowal", and no others.
    QFile katalog(QStringLiteral(QX_TESTDATA_DIR "/standin/osoby.xml"));
    ASSERT_TRUE(katalog.open(QIODevice::ReadOnly));
    const TqxpXmlDocument doc = TqxpXmlDocument::Parse(katalog.readAll().toStdString());
    QStringList expected;
    // The expected list is worked out from the directory file. Case is ignored here because the
    // request carries the text in lower case.
    for (const TqxpXmlElement& osoba : doc.Root().Children("OSOBA"))
        if (QString::fromStdString(osoba.Attribute("nazwisko").value_or(""))
                .startsWith(QStringLiteral("Kowal"), Qt::CaseInsensitive))
            expected << QStringLiteral("http://osoba_id.") +
                            QString::fromStdString(osoba.Attribute("id").value_or(""));
    const QStringList shown = Linki(k.F_lista_osob_html, QStringLiteral("http://osoba_id."));
    // Compares the addresses and their order, so the list must follow the directory's order and
    // hold nobody else.
    EXPECT_EQ(shown, expected);
    // Two empty lists would be equal too; this shows that something was found, and the next line
    // needs a first entry.
    ASSERT_FALSE(shown.isEmpty());

    emit k.wb_szukaj_osoby->anchorClicked(QUrl(shown.front()));
    EXPECT_TRUE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_TRUE(k.wb_szukaj_osoby->toPlainText().contains(QStringLiteral("Id osoby:")));
    EXPECT_TRUE(k.wb_szukaj_osoby->toPlainText().contains(QStringLiteral("Kowalski")));
}

TEST_F(SzukajOsobyOffline, TheShippedStandInFindsInstitutionsAndTheirSubUnits) {
    Tf_karta& k = *okno_;
    k.b_instytucje_szukajClick();
    // The mode is left at its default, so the file is searched below for names that contain the
    // word anywhere.
    k.e_szukaj_instytucji_nazwa_inst->setText(QStringLiteral("politechnika"));
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    QFile katalog(QStringLiteral(QX_TESTDATA_DIR "/standin/instytucje.xml"));
    ASSERT_TRUE(katalog.open(QIODevice::ReadOnly));
    const TqxpXmlDocument doc = TqxpXmlDocument::Parse(katalog.readAll().toStdString());
    QStringList expected;
    // Builds the addresses in the form the institution list uses, in the order of the file.
    for (const TqxpXmlElement& inst : doc.Root().Children("INSTYTUCJA"))
        if (QString::fromStdString(inst.Attribute("nazwa").value_or(""))
                .contains(QStringLiteral("politechnika"), Qt::CaseInsensitive))
            expected << QStringLiteral("http://inst_id.") +
                            QString::fromStdString(inst.Attribute("id").value_or(""));
    const QStringList shown = Linki(k.F_lista_instytucji_html, QStringLiteral("http://inst_id."));
    EXPECT_EQ(shown, expected);
    // Guards against a directory too small for the comparison to mean much.
    EXPECT_GE(shown.size(), 5);

    emit k.wb_szukaj_instytucji->anchorClicked(QUrl(QStringLiteral("http://inst_id.2001")));
    // The detail of the parent institution lists its sub-units, whose links have another form than
    // those of the result list.
    EXPECT_TRUE(k.wb_szukaj_instytucji->toPlainText().contains(QStringLiteral("Instytucje podrzędne:")));
    emit k.wb_szukaj_instytucji->anchorClicked(
        QUrl(QStringLiteral("http://localhost/opisInstytucji/objectId=2002")));
    // The identifier is also taken from the "objectId=" form of the address, so a click on a
    // sub-unit leads on to its own detail.
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("2002"));
    EXPECT_TRUE(k.wb_szukaj_instytucji->toPlainText().contains(
        QStringLiteral("Politechnika Warszawska. Wydział Elektroniki i Technik Informacyjnych")));
}

} // namespace karta_szukaj_osoby_test
