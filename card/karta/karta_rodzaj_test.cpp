// The start of a card: the kind of work and of report, "rozpocznij
// wypełnianie", the nostrification question, the basic-data rows of each
// kind and report, the caption bar, and their layout.
#include "card/karta/karta.h"

#include "card/katalogi.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"
#include "platform/ui/qxpWindow.h"

#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace karta_rodzaj_test {

// Drives a real Tf_karta window through the first steps of a card and checks what the user would
// see. The fixture builds and shows one window per test and brings it to the new-card state; the
// tests then choose a kind and a report, press Button13 and look at the panels, the tree, the
// captions and the geometry. Choices made by keys run the form's handlers, while setCurrentIndex
// sets a combo without them, so the way of choosing matters. Layout checks first set the window's
// width, then compare positions with text widths measured in the form's font.
class RodzajPracy : public TqxpUiTest {
protected:
    // The folders are set before Tf_karta is constructed and reads its settings, so that it works
    // on the temporary folder from the start. Nowa comes last because it pumps events for a window
    // already on screen. A failed ASSERT ends SetUp, and Google Test then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
        Nowa();
    }

    // The window goes first, while the base fixture is still set up; the base TearDown then runs
    // with no form left.
    void TearDown() override {
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // A new card: the default tree, only the kind-of-work panel in sight.
    void Nowa() {
        // The combos are set by the program here, which runs no handler, so nothing else undoes
        // the lock that a nostrification kind puts on cb_rodz_zglo: it has to be enabled by hand.
        // The two flags are cleared too, as both change the outcome of a start.
        Tf_karta& k = *okno_;
        k.wyczysc_wszystko();
        k.F_TylkoNostryfikacja = false;
        k.F_zmienione = false;
        k.Panel1->hide();
        k.Panel2->hide();
        k.Panel103->hide();
        k.Panel114->hide();
        k.Panel3->show();
        k.cb_rodzaj_pracy->setCurrentIndex(0);
        k.cb_rodz_zglo->setCurrentIndex(0);
        k.cb_rodz_zglo->setEnabled(true);
        k.pomoc_sekcji(QString());
        QCoreApplication::processEvents();
    }

    // Chooses item index of combo from the keyboard, as the user does.
    void Wybierz(QComboBox* combo, int index) {
        // One key moves the choice by one item, so the kinds passed on the way run their handlers
        // as well: going from 0 to 4 visits 1, 2 and 3. The loop ends only when index is reached,
        // so index must exist in the list and the combo must be enabled; otherwise the test hangs.
        okno_->activateWindow();
        combo->setFocus();
        while (combo->currentIndex() != index)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
    }

    // A maximized window would not keep the width asked for, so it is restored first. Events are
    // processed before the return, so that the resize reaches the panels before a test reads their
    // geometry.
    void Szerokosc(int width) {
        qxpSetMaximized(okno_.get(), false);
        okno_->resize(width, 700);
        QCoreApplication::processEvents();
        okno_->ClientWidth();
    }

    // Measures in F_Font as it is at the call; widths kept from before a change of the font no
    // longer match.
    int Tekst(const QString& text) const {
        return QFontMetrics(okno_->F_Font).horizontalAdvance(text);
    }

    // Returns the rows in the fixed order of the list below, not by their position on the page, so
    // expected lists have to use the same order.
    QList<TqxpPanel*> WidoczneWiersze() const {
        QList<TqxpPanel*> rows;
        const Tf_karta& k = *okno_;
        for (TqxpPanel* row : {k.Panel14, k.Panel7, k.Panel8, k.Panel60, k.Panel39})
            if (!row->isHidden())
                rows.append(row);
        return rows;
    }

    // Declared before okno_ and so destroyed after it: the folder outlasts the window even without
    // TearDown.
    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(RodzajPracy, KindOfWorkPanelHoldsItsCaptionsAndButton) {
    Tf_karta& k = *okno_;
    EXPECT_EQ(k.l_rodzaj_pracy->text(), QStringLiteral("Wybierz rodzaj pracy:"));
    EXPECT_EQ(k.l_rodz_zglo->text(), QStringLiteral("Rodzaj zgłoszenia:"));
    EXPECT_TRUE(k.l_rodz_zglo->font().bold());
    EXPECT_EQ(k.l_rodz_zglo->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(k.Button13->text(), QStringLiteral("rozpocznij wypełnianie"));
    EXPECT_EQ(k.Button13->parentWidget(), k.Panel3);
    EXPECT_EQ(k.Label31->parentWidget(), k.Panel114);
    EXPECT_EQ(k.l_nostryfikacja_pytanie->text(),
              QStringLiteral("Czy informacja o nadaniu stopnia została zgłoszona do bazy QIM?"));
    EXPECT_EQ(k.Button31->text(), QStringLiteral("tak"));
    EXPECT_EQ(k.Button34->text(), QStringLiteral("nie"));
    EXPECT_EQ(k.Button35->text(), QStringLiteral("nie wiem"));
    // isAncestorOf also holds if Panel150 lies deeper in the page, so a container put between them
    // does not break this.
    EXPECT_TRUE(k.nostryfikacja->isAncestorOf(k.Panel150));
}

// A nostrification kind, 2 or 4, sets the report to index 2 and disables its combo; kinds 3 and 5
// give back an enabled combo with no report chosen.
TEST_F(RodzajPracy, NostrificationsAreReportedAtCompletionAndOtherKindsAskForTheReport) {
    Tf_karta& k = *okno_;
    Wybierz(k.cb_rodzaj_pracy, 1);
    // With report 1 already chosen, the first step shows that kind 2 replaces a choice and does
    // not merely fill an empty one.
    Wybierz(k.cb_rodz_zglo, 1);
    const struct {
        int kind;
        int report;
        bool enabled;
    } steps[] = {{2, 2, false}, {3, 0, true},  {4, 2, false},
                 {5, 0, true},  {4, 2, false}, {3, 0, true}};
    // Neighbouring steps differ by one kind, so each costs a single key press and no kind in
    // between runs its handler. The state carries over: kind 3 after kind 2 has to drop report 2
    // back to 0.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.kind);
        Wybierz(k.cb_rodzaj_pracy, s.kind);
        EXPECT_EQ(k.cb_rodz_zglo->currentIndex(), s.report);
        EXPECT_EQ(k.cb_rodz_zglo->isEnabled(), s.enabled);
    }
    EXPECT_EQ(k.cb_rodz_zglo->currentText(), QStringLiteral("-- wybierz rodzaj zgłoszenia --"));
    // The program's own setting of the kind runs no handler.
    k.cb_rodz_zglo->setCurrentIndex(1);
    // The handler would have forced report 2 and a disabled combo for kind 2; index 1 and an
    // enabled combo prove that it did not run.
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    EXPECT_EQ(k.cb_rodz_zglo->currentIndex(), 1);
    EXPECT_TRUE(k.cb_rodz_zglo->isEnabled());
}

TEST_F(RodzajPracy, StartNeedsKindAndReportAndAsksTheNostrificationQuestionOnce) {
    Tf_karta& k = *okno_;
    // The size of the whole tree, compared after each refused start and again at the question,
    // since sections are taken out only after the answer.
    const int nodes = Tf_karta::wezly(k.TreeView1).size();

    // Without a report, or without a kind, nothing happens.
    for (auto [kind, report] : {std::pair{1, 0}, std::pair{0, 2}, std::pair{0, 0}}) {
        SCOPED_TRACE(testing::Message() << kind << " " << report);
        // Set by the program, so no handler can complete or reset the pair. The last pair, 0 and
        // 0, leaves both combos ready for the key presses that follow.
        k.cb_rodzaj_pracy->setCurrentIndex(kind);
        k.cb_rodz_zglo->setCurrentIndex(report);
        QTest::mouseClick(k.Button13, Qt::LeftButton);
        EXPECT_TRUE(k.Panel3->isVisible());
        EXPECT_TRUE(k.Panel114->isHidden());
        EXPECT_TRUE(k.Panel2->isHidden());
        EXPECT_EQ(Tf_karta::wezly(k.TreeView1).size(), nodes);
    }

    // Kind 2: the question, the tree still whole and hidden.
    Wybierz(k.cb_rodzaj_pracy, 2);
    // No report was picked by hand: reaching kind 2 by keys set it to 2, which is why this start
    // is accepted.
    QTest::mouseClick(k.Button13, Qt::LeftButton);
    EXPECT_TRUE(k.Panel3->isHidden());
    EXPECT_TRUE(k.Panel2->isVisible());
    EXPECT_EQ(k.PageControl1->currentWidget(), k.nostryfikacja);
    EXPECT_TRUE(k.l_nostryfikacja_pytanie->isVisible());
    EXPECT_TRUE(k.Panel1->isHidden());
    EXPECT_TRUE(k.Panel114->isHidden());
    EXPECT_EQ(Tf_karta::wezly(k.TreeView1).size(), nodes);

    // "nie": the full tree of kind 2, its caption, its first section.
    QTest::mouseClick(k.Button34, Qt::LeftButton);
    EXPECT_TRUE(k.Panel1->isVisible());
    EXPECT_TRUE(k.Panel114->isVisible());
    EXPECT_EQ(k.Label31->text(), QStringLiteral("nostryfikacja stopnia doktora - zakończenie"));
    // znajdz_node gives a node's place in the tree, or -1 when there is no such section. The
    // places 15 and 19 belong to this kind and report; a section added or removed before them
    // shifts them.
    EXPECT_EQ(Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Promotor pracy")), 15);
    EXPECT_EQ(Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Jednostka nostryfikująca")), 19);
    EXPECT_EQ(Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Oferta w j. polskim")), -1);
    EXPECT_EQ(k.TreeView1->currentItem()->text(0), QStringLiteral("Podstawowe dane"));
    // Building the tree and selecting its first section must not count as an edit.
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_FALSE(k.F_zapisane);
    // The first section's page is shown unchanged: nothing to store or skip.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
    EXPECT_FALSE(k.Button7->isEnabled());
    EXPECT_FALSE(k.Button8->isEnabled());
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_TRUE(k.wybieracz->isEnabled());
    EXPECT_TRUE(k.Plik1->menuAction()->isEnabled());
    EXPECT_TRUE(k.Drukuj1->isEnabled());
    EXPECT_TRUE(k.Koniec1->isEnabled());
    EXPECT_TRUE(k.Panel3->isHidden());
    EXPECT_TRUE(k.Panel103->isHidden());
}

TEST_F(RodzajPracy, CaptionBarShowsKindAndReportCentredAtAnyWidth) {
    Tf_karta& k = *okno_;
    Wybierz(k.cb_rodzaj_pracy, 1);
    Wybierz(k.cb_rodz_zglo, 2);
    QTest::mouseClick(k.Button13, Qt::LeftButton);
    EXPECT_EQ(k.Label31->text(), QStringLiteral("doktorat - zakończenie"));
    for (int width : {1280, 900, 600}) {
        SCOPED_TRACE(width);
        Szerokosc(width);
        const int client = k.Panel114->ClientWidth();
        // x counts from the panel's outer edge, so the border is taken off before the comparison.
        // With a client of 900 and a label of 200 the label stands at 350.
        EXPECT_EQ(k.Label31->x() - k.Panel114->contentsRect().left(),
                  (client - k.Label31->width()) / 2);
        // The label is exactly as wide as its text, so a centred label means a centred text.
        EXPECT_EQ(k.Label31->width(), Tekst(k.Label31->text()));
        EXPECT_GE(k.Panel114->ClientHeight(), k.Label31->height());
    }
    Screenshot(okno_.get());
}

// All cases run in the same window, so the panel pointers in the table stay valid and each case
// also shows that nothing of the one before is left over.
TEST_F(RodzajPracy, BasicDataRowsFollowKindAndReport) {
    Tf_karta& k = *okno_;
    const struct {
        int kind;
        int report;
        bool only;
        QList<TqxpPanel*> rows;
        const char* resolution; // caption of Label11 when its row is shown
    } cases[] = {
        {1, 2, false, {k.Panel14, k.Panel7, k.Panel8}, "Data uchwały rady jednostki:"},
        {1, 1, false, {k.Panel14}, nullptr},
        {3, 2, false, {k.Panel14, k.Panel7, k.Panel8}, "Data uchwały rady jednostki:"},
        {4, 2, false, {k.Panel14, k.Panel7, k.Panel8}, "Data nostryfikacji:"},
        {2, 2, false, {k.Panel14, k.Panel7, k.Panel8}, "Data nostryfikacji:"},
        {14, 2, false, {k.Panel14, k.Panel7}, nullptr},
        {14, 1, false, {k.Panel14}, nullptr},
        {10, 2, false, {k.Panel14, k.Panel7, k.Panel60}, nullptr},
        {5, 1, false, {k.Panel14, k.Panel60}, nullptr},
        {11, 2, false, {k.Panel14, k.Panel7}, nullptr},
        // The nostrification alone shows only its own date, the one it
        // cannot be stored without.
        {2, 2, true, {k.Panel8, k.Panel39}, "Data nostryfikacji:"},
        {4, 2, true, {k.Panel8, k.Panel39}, "Data nostryfikacji:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << c.kind << " report " << c.report << (c.only ? " only" : ""));
        // Must come before the assignments below, since it resets both combos and both flags.
        Nowa();
        k.cb_rodzaj_pracy->setCurrentIndex(c.kind);
        k.cb_rodz_zglo->setCurrentIndex(c.report);
        k.F_TylkoNostryfikacja = c.only;
        k.F_zmienione = true; // past the nostrification question
        QTest::mouseClick(k.Button13, Qt::LeftButton);
        // The page is chosen by hand, so the row checks do not depend on the section that the
        // start opens.
        k.PageControl1->setCurrentWidget(k.dane_podst);
        QCoreApplication::processEvents();
        // Names are compared in place of pointers, so a failure tells which rows differ.
        const auto names = [](const QList<TqxpPanel*>& rows) {
            QStringList list;
            for (const TqxpPanel* row : rows)
                list.append(row->objectName());
            return list;
        };
        EXPECT_EQ(names(WidoczneWiersze()), names(c.rows));
        // Stacked from the top without gaps.
        int top = 0;
        // Each row must begin where the one above it ends: after heights of 30 and 28 the third
        // row starts at 58. As the list has a fixed order, this also proves that the rows stand in
        // that order on the page.
        for (TqxpPanel* row : WidoczneWiersze()) {
            EXPECT_EQ(row->y(), top) << row->objectName().toStdString();
            top += row->height();
        }
        // In the table these are exactly the cases that show Panel7.
        if (c.report == 2 && !c.only) {
            EXPECT_EQ(k.Label10->text(), QStringLiteral("Data zakończenia:"));
            EXPECT_TRUE(k.Label10->font().bold());
            EXPECT_EQ(k.Label10->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        }
        if (c.resolution) {
            EXPECT_EQ(k.Label11->text(), QString::fromUtf8(c.resolution));
        }
        if (c.kind == 1 && c.report == 2 && !c.only)
            Screenshot(okno_.get(), QStringLiteral("doktorat"));
    }
    // Shows what the last case left, kind 4 with only set, so reordering the table changes this
    // picture.
    Screenshot(okno_.get(), QStringLiteral("nostryfikacja"));
}

TEST_F(RodzajPracy, TabWalksKindReportAndButtonAndSpaceStartsTheCard) {
    Tf_karta& k = *okno_;
    okno_->activateWindow();
    Wybierz(k.cb_rodzaj_pracy, 1);
    // Later keys are sent to named widgets on the assumption that the focus moved along this
    // chain, so a wrong start ends the test.
    ASSERT_EQ(okno_->focusWidget(), k.cb_rodzaj_pracy);
    QTest::keyClick(k.cb_rodzaj_pracy, Qt::Key_Tab);
    EXPECT_EQ(okno_->focusWidget(), k.cb_rodz_zglo);
    QTest::keyClick(k.cb_rodz_zglo, Qt::Key_Down);
    EXPECT_EQ(k.cb_rodz_zglo->currentIndex(), 1);
    QTest::keyClick(k.cb_rodz_zglo, Qt::Key_Tab);
    EXPECT_EQ(okno_->focusWidget(), k.Button13);
    QTest::keyClick(k.Button13, Qt::Key_Space);
    EXPECT_TRUE(k.Panel114->isVisible());
    EXPECT_EQ(k.Label31->text(), QStringLiteral("doktorat - rozpoczęcie"));
    EXPECT_EQ(Tf_karta::znajdz_node(k.TreeView1, QStringLiteral("Kierownik pracy")), -1);
}

// The expected layout is worked out from measured text widths, so the checks hold for whatever
// font the machine gives; which branch a width takes depends on that font.
TEST_F(RodzajPracy, KindOfWorkPanelCentresItsRowsWhenTheyFitAndStretchesOtherwise) {
    Tf_karta& k = *okno_;
    int widest = 0;
    // The combo is sized for its longest item, not for the chosen one, so a choice does not move
    // the row.
    for (int i = 0; i < k.cb_rodzaj_pracy->count(); ++i)
        widest = std::max(widest, Tekst(k.cb_rodzaj_pracy->itemText(i)));
    const int label = Tekst(k.l_rodzaj_pracy->text());
    for (int width : {1280, 700, 450}) {
        SCOPED_TRACE(width);
        Szerokosc(width);
        const QRect area = k.Panel3->contentsRect();
        const int client = area.width();
        const int left = k.cb_rodzaj_pracy->x() - area.left();
        // 36 is the gap of 4 between label and combo plus the 32 that the combo adds to its widest
        // text. With a label of 150, a widest item of 400 and a client of 1280 the row is 586 wide
        // and begins at 347; the combo begins at 501.
        if (label + widest + 36 <= client) {
            EXPECT_EQ(k.cb_rodzaj_pracy->width(), widest + 32);
            EXPECT_EQ(left - 4 - label, (client - (label + 4 + widest + 32)) / 2);
        } else {
            // Too narrow for the full row: a margin of 4 stays at either side and the combo takes
            // what is left.
            EXPECT_EQ(k.l_rodzaj_pracy->x() - area.left(), 4);
            EXPECT_EQ(left + k.cb_rodzaj_pracy->width(), client - 4);
        }
        EXPECT_EQ(k.l_rodzaj_pracy->x() + k.l_rodzaj_pracy->width(), k.cb_rodzaj_pracy->x() - 4);
        // The report row under it.
        EXPECT_EQ(k.cb_rodz_zglo->x(), k.cb_rodzaj_pracy->x());
        EXPECT_EQ(k.cb_rodz_zglo->width(), k.cb_rodzaj_pracy->width());
        EXPECT_GT(k.cb_rodz_zglo->y(), k.cb_rodzaj_pracy->y() + k.cb_rodzaj_pracy->height());
        EXPECT_EQ(k.l_rodz_zglo->x() + k.l_rodz_zglo->width(), k.cb_rodz_zglo->x() - 4);
        // The button centred below both, inside the panel.
        EXPECT_EQ(k.Button13->x() - area.left(), (client - k.Button13->width()) / 2);
        EXPECT_GT(k.Button13->y(), k.cb_rodz_zglo->y() + k.cb_rodz_zglo->height());
        // bottom() is the last pixel row inside the rectangle, so at least one row stays free
        // under the button.
        EXPECT_LE(k.Button13->y() + k.Button13->height(), area.bottom());
        if (width != 450)
            Screenshot(okno_.get(), QString::number(width));
    }
    // The program font changed: the same rules.
    okno_->F_Font = QFont(QStringLiteral("Arial"), 16);
    // A new F_Font reaches the widgets only through ustawfonty. The sums label and widest were
    // measured in the old font, so the checks here use positions and a fresh measurement.
    okno_->ustawfonty(okno_.get());
    EXPECT_EQ(k.l_rodzaj_pracy->x() + k.l_rodzaj_pracy->width(), k.cb_rodzaj_pracy->x() - 4);
    EXPECT_EQ(k.Button13->width(), Tekst(k.Button13->text()) + 16);
}

TEST_F(RodzajPracy, NostrificationQuestionStandsOnOneLineWhenItFitsElseWraps) {
    Tf_karta& k = *okno_;
    // Reaching kind 4 by keys also sets the report, so the click leads straight to the question.
    Wybierz(k.cb_rodzaj_pracy, 4);
    QTest::mouseClick(k.Button13, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.nostryfikacja);
    const int line = Tekst(k.l_nostryfikacja_pytanie->text());
    for (int width : {1280, 560}) {
        SCOPED_TRACE(width);
        Szerokosc(width);
        const QRect area = k.Panel150->contentsRect();
        const int client = area.width();
        const int buttons = k.Button31->width() + k.Button34->width() + k.Button35->width();
        QLabel* question = k.l_nostryfikacja_pytanie;
        // 20 is a margin of 8 plus three gaps of 4, one before each button. With a line of 500,
        // buttons of 180 together and a client of 1200 the sum is 700 and the question begins at
        // 250.
        if (line + buttons + 20 <= client) {
            EXPECT_EQ(question->x() - area.left(), (client - (line + buttons + 20)) / 2);
            EXPECT_EQ(question->height(), QFontMetrics(okno_->F_Font).height());
        } else {
            EXPECT_EQ(question->x() - area.left(), 8);
            // The question gets what the buttons leave, and the row fills the client exactly: 8 +
            // (client - buttons - 20) + 3 * 4 + buttons = client.
            EXPECT_EQ(question->width(), client - buttons - 20);
            EXPECT_TRUE(question->wordWrap());
            EXPECT_GT(question->height(), QFontMetrics(okno_->F_Font).height());
        }
        EXPECT_EQ(k.Button31->x(), question->x() + question->width() + 4);
        EXPECT_EQ(k.Button34->x(), k.Button31->x() + k.Button31->width() + 4);
        EXPECT_EQ(k.Button35->x(), k.Button34->x() + k.Button34->width() + 4);
        // right() is the last pixel inside, so adding 1 gives the edge itself, which the last
        // button touches in the wrapped layout.
        EXPECT_LE(k.Button35->x() + k.Button35->width(), area.right() + 1);
        for (QPushButton* button : {k.Button31, k.Button34, k.Button35})
            EXPECT_EQ(button->y() - area.top(), 8);
        // Heights are halved as integers on both sides, hence the tolerance of one pixel.
        EXPECT_NEAR(question->y() + question->height() / 2,
                    area.top() + k.Panel150->ClientHeight() / 2, 1);
        Screenshot(okno_.get(), QString::number(width));
    }
}

} // namespace karta_rodzaj_test
