// The pages of the main window: the basic data and the person who fills in
// the card, their layout, the edit lock, the date pickers, and keyboard
// access from the tree into the shown page.
#include "card/karta/karta.h"

#include "card/components/StringGridPR2.h"
#include "card/katalogi.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"
#include "platform/ui/qxpWindow.h"

#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace karta_strony_test {

// Runs the main window and checks what a user would meet: captions, limits, places in pixels, the
// edit lock, the date and character pickers and the path of Tab. SetUp gives each test a new
// window over an empty temporary folder; the tests show a page with Pokaz before they measure it
// and read the window's members directly. Expected text widths are measured with the window's own
// font, so they follow its size. A modal picker holds up the click that opens it, so its answer is
// queued before that click.
class Strony : public TqxpUiTest {
protected:
    // The folders are set before the window is built and its settings are read, so neither step
    // sees those of an earlier test. The wait for exposure lets the window reach the screen before
    // a test measures it. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
    }

    void TearDown() override {
        // The window goes before the base class cleans up; left to the destructor, it would still
        // be open then.
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    void Czcionka(int points) {
        // Szerokosc measures with F_Font too, so after this call expected and real widths come
        // from the same font.
        okno_->F_Font = QFont(QStringLiteral("Arial"), points);
        okno_->ustawfonty(okno_.get());
    }

    void Pokaz(QWidget* page) {
        okno_->PageControl1->setCurrentWidget(page);
        // Resizes and layout requests may wait in the event queue; without this a test could
        // measure the page as it was before.
        QCoreApplication::processEvents();
    }

    int Szerokosc(const QString& text) const {
        return QFontMetrics(okno_->F_Font).horizontalAdvance(text);
    }

    // Every label of the two pages with its input.
    QList<std::pair<QWidget*, QWidget*>> Etykiety() const {
        const Tf_karta& k = *okno_;
        // The hints and QIM_praca_id have no input and are left out. The list spans both pages, so
        // a caller picks the labels of the page on show.
        return {{k.l_data_rozp, k.me_data_rozp},
                {k.Label10, k.me_data_zako},
                {k.Label11, k.me_data_uchw},
                {k.l_numer_projektu, k.e_numer_projektu},
                {k.l_nostryfikacja, k.cb_rodzaj_nostryfikacji},
                {k.l_wyp_nazwisko, k.e_wyp_nazwisko},
                {k.l_wyp_imie, k.e_wyp_imie},
                {k.l_wyp_tel, k.e_wyp_tel},
                {k.l_wyp_mail, k.e_wyp_mail}};
    }

    // The focused control after each of count presses of Tab.
    QList<QWidget*> Tab(QWidget* from, int count) {
        from->setFocus();
        QList<QWidget*> visited;
        for (int i = 0; i < count; ++i) {
            // The key goes to whatever has the focus now, not to from, so each press starts where
            // the last one ended. One press gives the control after from, which is itself not in
            // the list unless the walk comes round to it.
            QTest::keyClick(okno_->focusWidget(), Qt::Key_Tab);
            visited.append(okno_->focusWidget());
        }
        return visited;
    }

    // Opens the date picker of button, lets check see it and answers it by
    // clicking caption.
    void Kalendarz(QToolButton* button, const QString& caption,
                   std::function<void(Tf_kalendarz&)> check) {
        // The click below comes back only when the picker has closed, so the answer must be queued
        // first. check runs before caption is clicked and may therefore also change the choice.
        // ASSERT_NE leaves just the lambda, not the whole test.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([=](QWidget* window) {
            auto* picker = qobject_cast<Tf_kalendarz*>(window);
            ASSERT_NE(picker, nullptr);
            check(*picker);
            EXPECT_TRUE(qxpClickButton(picker, caption));
        }));
        button->click();
    }

    static QStringList Lata(int from, int to) {
        // Both ends count: 2013 to 2015 gives three years, equal ends give one. A start after the
        // end gives an empty list.
        QStringList years;
        for (int year = from; year <= to; ++year)
            years.append(QString::number(year));
        return years;
    }

    static QStringList Pozycje(const QComboBox* combo) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items.append(combo->itemText(i));
        return items;
    }

    // Declared before the window and so destroyed after it: the folder is still there for whatever
    // the window does on closing.
    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(Strony, PagesHoldTheirNamedControlsWithTheirCaptionsAndLimits) {
    Tf_karta& k = *okno_;
    for (const char* name : {"dane_podst", "os_wyp", "RTFEdit", "TabSheet1"}) {
        auto* page = k.findChild<TqxpTabSheet*>(QString::fromLatin1(name));
        ASSERT_NE(page, nullptr) << name;
        // QTabWidget keeps its pages in a stacked widget of its own, so the page control is the
        // grandparent, not the parent.
        EXPECT_EQ(page->parentWidget()->parentWidget(), k.PageControl1) << name;
    }
    // The count and index 10 catch an entry put in or taken out between the two ends.
    EXPECT_EQ(k.cb_rodzaj_pracy->count(), 16);
    EXPECT_EQ(k.cb_rodzaj_pracy->itemText(0), QStringLiteral("-- wybierz rodzaj pracy --"));
    EXPECT_EQ(k.cb_rodzaj_pracy->itemText(1), QStringLiteral("doktorat"));
    EXPECT_EQ(k.cb_rodzaj_pracy->itemText(10),
              QStringLiteral("rządowy projekt badawczy zamawiany"));
    EXPECT_EQ(k.cb_rodzaj_pracy->itemText(15), QStringLiteral("inna praca"));
    EXPECT_EQ(Pozycje(k.cb_rodz_zglo),
              QStringList({"-- wybierz rodzaj zgłoszenia --", "rozpoczęcie", "zakończenie"}));

    const struct {
        TqxpLabel* label;
        const char* caption;
    } captions[] = {{k.l_data_rozp, "Data rozpoczęcia:"},
                    {k.Label10, "Data zakończenia:"},
                    {k.Label11, "Data uchwały rady jednostki:"},
                    {k.l_numer_projektu, "Numer projektu badawczego:"},
                    {k.l_nostryfikacja, "Nostryfikowany stopień:"},
                    {k.h_data_rozp, "(dzień - miesiąc - rok)"},
                    {k.l_wyp_nazwisko, "Nazwisko:"},
                    {k.l_wyp_imie, "Imiona:"},
                    {k.l_wyp_tel, "Telefon:"},
                    {k.l_wyp_mail, "E-mail:"}};
    for (const auto& c : captions)
        EXPECT_EQ(c.label->text(), QString::fromUtf8(c.caption));
    for (TqxpMaskEdit* date : {k.me_data_rozp, k.me_data_zako, k.me_data_uchw}) {
        EXPECT_EQ(date->EditMask(), QStringLiteral("99\\-99\\-9999;1;_"));
        // An empty date is not an empty string: the mask's two dashes stay among eight spaces.
        EXPECT_EQ(date->Text(), QStringLiteral("  -  -    "));
    }
    EXPECT_EQ(qxpTag(k.SpeedButton5), 1);
    EXPECT_EQ(qxpTag(k.SpeedButton6), 2);
    EXPECT_EQ(qxpTag(k.SpeedButton7), 3);
    const struct {
        QLineEdit* edit;
        int length;
    } lengths[] = {{k.e_numer_projektu, 100},
                   {k.e_wyp_nazwisko, 100},
                   {k.e_wyp_imie, 100},
                   {k.e_wyp_tel, 100},
                   {k.e_wyp_mail, 120}};
    for (const auto& l : lengths)
        EXPECT_EQ(l.edit->maxLength(), l.length) << l.edit->objectName().toStdString();

    // The nostrification row as the window's creation leaves it.
    EXPECT_TRUE(k.QIM_praca_id->isHidden());
    EXPECT_EQ(k.QIM_praca_id->text(), QString());
    EXPECT_EQ(Pozycje(k.cb_rodzaj_nostryfikacji),
              QStringList({"praca zidentyfikowana w bazie QIM", "brak pracy w bazie QIM"}));
    // The second entry says there is no work in the base, so there is one to search for and none
    // to describe; the two buttons below follow from that.
    EXPECT_EQ(k.cb_rodzaj_nostryfikacji->currentIndex(), 1);
    EXPECT_FALSE(k.b_nostryfikacja_znajdz->isHidden());
    EXPECT_TRUE(k.b_nostryfikacja_pokaz->isHidden());
    EXPECT_EQ(k.b_nostryfikacja_znajdz->text(), QStringLiteral("znajdź pracę w bazie QIM"));
    EXPECT_EQ(k.b_nostryfikacja_pokaz->text(), QStringLiteral("pokaż opis pracy w bazie QIM"));

    for (auto [zapisz, pomin] : {std::pair{k.Button7, k.Button8}, std::pair{k.Button5, k.Button6},
                                 std::pair{k.Button1, k.Button2}}) {
        EXPECT_EQ(zapisz->text(), QStringLiteral("zapisz"));
        EXPECT_EQ(pomin->text(), QStringLiteral("pomiń"));
        // Both stay closed until something changes; the lock test finds them open after one
        // keystroke.
        EXPECT_FALSE(zapisz->isEnabled());
        EXPECT_FALSE(pomin->isEnabled());
    }
}

TEST_F(Strony, TypingInTheStartDateLocksTheTreeTheSelectorAndThreeMenus) {
    Tf_karta& k = *okno_;
    Pokaz(k.dane_podst);
    // Showing the page must not count as a change: the flag may rise just with the keystroke
    // below.
    EXPECT_FALSE(k.F_zmienione);
    QTest::keyClicks(k.me_data_rozp, QStringLiteral("1"));
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button7->isEnabled());
    EXPECT_TRUE(k.Button8->isEnabled());
    EXPECT_FALSE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.wybieracz->isEnabled());
    // Plik1 and Pomoc1 are menus and are checked through their entries in the bar; the other three
    // are actions themselves. Font and help stay open during an edit.
    EXPECT_FALSE(k.Plik1->menuAction()->isEnabled());
    EXPECT_FALSE(k.Drukuj1->isEnabled());
    EXPECT_FALSE(k.Koniec1->isEnabled());
    EXPECT_TRUE(k.Czcionka1->isEnabled());
    EXPECT_TRUE(k.Pomoc1->menuAction()->isEnabled());

    k.blokada_edycji(false);
    for (QAction* menu :
         {k.Plik1->menuAction(), k.Drukuj1, k.Czcionka1, k.Pomoc1->menuAction(), k.Koniec1})
        EXPECT_TRUE(menu->isEnabled()) << menu->text().toStdString();
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_TRUE(k.wybieracz->isEnabled());

    // The person who fills in the card locks the same way.
    Pokaz(k.os_wyp);
    // Lowered by hand, so that the next check shows the e-mail edit raising the flag and not the
    // date typed before.
    k.F_zmienione = false;
    QTest::keyClicks(k.e_wyp_mail, QStringLiteral("a"));
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button5->isEnabled());
    EXPECT_TRUE(k.Button6->isEnabled());
    EXPECT_FALSE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.Koniec1->isEnabled());
    EXPECT_TRUE(k.Czcionka1->isEnabled());
}

TEST_F(Strony, HiddenRowsTakeNoSpaceAndTheRestCloseUp) {
    Tf_karta& k = *okno_;
    Pokaz(k.dane_podst);
    // The first pixel below the row, which is the next row's top. A row at 0 and 33 high gives 33,
    // where QRect::bottom would give 32.
    const auto bottom = [](QWidget* row) { return row->y() + row->height(); };
    EXPECT_EQ(k.Panel14->y(), 0);
    EXPECT_EQ(k.Panel7->y(), bottom(k.Panel14));
    EXPECT_EQ(k.Panel8->y(), bottom(k.Panel7));
    EXPECT_EQ(k.Panel60->y(), bottom(k.Panel8));
    EXPECT_EQ(k.Panel39->y(), bottom(k.Panel60));

    k.Panel7->hide();
    k.uporzadkuj_elementy(k.ScrollBox2);
    EXPECT_EQ(k.Panel8->y(), bottom(k.Panel14));
    EXPECT_EQ(k.Panel60->y(), bottom(k.Panel8));
    k.Panel60->hide();
    k.Panel14->hide();
    k.uporzadkuj_elementy(k.ScrollBox2);
    // With three of the five rows gone, the third stands at the top and the fifth right under it.
    EXPECT_EQ(k.Panel8->y(), 0);
    EXPECT_EQ(k.Panel39->y(), bottom(k.Panel8));
    // The scroll box scrolls to the rows' height.
    EXPECT_EQ(k.ScrollBox2->widget()->minimumSizeHint().height(), bottom(k.Panel39));

    k.Panel7->show();
    k.uporzadkuj_elementy(k.ScrollBox2);
    // Panel14 is still hidden, so the second row takes the top and pushes the third down by its
    // height.
    EXPECT_EQ(k.Panel7->y(), 0);
    EXPECT_EQ(k.Panel8->y(), bottom(k.Panel7));
}

TEST_F(Strony, LabelsEndFourPixelsBeforeTheirInputsInEveryFontSize) {
    Tf_karta& k = *okno_;
    for (int points : {8, 12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        for (QWidget* page :
             {static_cast<QWidget*>(k.dane_podst), static_cast<QWidget*>(k.os_wyp)}) {
            Pokaz(page);
            for (const auto& [label, input] : Etykiety()) {
                // Pairs of the other page wait for their turn, when that page is on show.
                if (!page->isAncestorOf(label))
                    continue;
                SCOPED_TRACE(label->objectName().toStdString());
                EXPECT_EQ(QFontInfo(label->font()).pointSize(), points);
                EXPECT_EQ(label->x() + label->width() + 4, input->x());
                // Inputs at top 4, labels centred in their rows.
                EXPECT_EQ(input->y(), 4);
                // Twice the distance from the centre, which avoids halves: a label 16 high at 8 in
                // a row of 33 gives 16 + 16 - 33 = -1, the rounding that must pass.
                EXPECT_LE(
                    std::abs(2 * label->y() + label->height() - label->parentWidget()->height()),
                    1);
            }
        }

        // Basic data: the column of the widest label + 8; dates as wide as the
        // sample, each with a square calendar button at its right edge and
        // the hint 4 px after it; the project number stretched.
        Pokaz(k.dane_podst);
        // The 8 is 4 px on either side of the widest label: 180 px of text put the column at 188.
        // The captions of the first two dates are shorter and cannot decide it.
        const int column = std::max({Szerokosc(QStringLiteral("Data uchwały rady jednostki:")),
                                     Szerokosc(QStringLiteral("Numer projektu badawczego:")),
                                     Szerokosc(QStringLiteral("Nostryfikowany stopień:"))}) +
                           8;
        const struct {
            TqxpMaskEdit* edit;
            QToolButton* button;
            TqxpLabel* label;
            TqxpLabel* hint;
        } dates[] = {{k.me_data_rozp, k.SpeedButton5, k.l_data_rozp, k.h_data_rozp},
                     {k.me_data_zako, k.SpeedButton6, k.Label10, k.h_data_zako},
                     {k.me_data_uchw, k.SpeedButton7, k.Label11, k.h_data_uchw}};
        for (const auto& d : dates) {
            SCOPED_TRACE(d.edit->objectName().toStdString());
            EXPECT_EQ(d.edit->x(), column);
            EXPECT_EQ(d.edit->width(), Szerokosc(QStringLiteral("999999999,99")));
            // An edit at top 4 and 25 high gets a button at top 3, 27 by 27, touching its right
            // edge.
            EXPECT_EQ(d.button->geometry(), QRect(d.edit->x() + d.edit->width(), d.edit->y() - 1,
                                                  d.edit->height() + 2, d.edit->height() + 2));
            EXPECT_EQ(d.hint->x(), d.button->x() + d.button->width() + 4);
            EXPECT_EQ(d.hint->y(), d.label->y());
        }
        EXPECT_EQ(k.e_numer_projektu->x() + k.e_numer_projektu->width(), k.Panel60->width() - 4);
        EXPECT_EQ(k.b_nostryfikacja_znajdz->x(),
                  k.cb_rodzaj_nostryfikacji->x() + k.cb_rodzaj_nostryfikacji->width() + 4);
        EXPECT_EQ(k.cb_rodzaj_nostryfikacji->width(),
                  Szerokosc(QStringLiteral("praca zidentyfikowana w bazie QIM")) + 32);
        // The scroll box keeps the hint in view.
        EXPECT_GE(k.ScrollBox2->widget()->minimumSizeHint().width(),
                  k.h_data_uchw->x() + k.h_data_uchw->width() + 4);

        // The person: the surname's label at 4; every edit reaching 4 px from
        // the right edge.
        Pokaz(k.os_wyp);
        EXPECT_EQ(k.l_wyp_nazwisko->x(), 4);
        for (QLineEdit* edit : {k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel, k.e_wyp_mail})
            EXPECT_EQ(edit->x() + edit->width(), edit->parentWidget()->width() - 4);
        // Buttons 80 wide give 172: the two of them, the 8 px between and 4 to spare. The long
        // edits do not count, as they can shrink.
        EXPECT_EQ(k.ScrollBox3->widget()->minimumSizeHint().width(), 2 * k.Button5->width() + 12);

        // The bars: "pomiń" ends 4 px left of the centre, "zapisz" starts 4 px
        // right of it.
        for (auto [pomin, zapisz] :
             {std::pair{k.Button8, k.Button7}, std::pair{k.Button6, k.Button5},
              std::pair{k.Button2, k.Button1}}) {
            // Whole division: in a bar 401 wide the centre is 200, and the layout has to round the
            // same way.
            const int centre = zapisz->parentWidget()->width() / 2;
            EXPECT_EQ(pomin->x() + pomin->width(), centre - 4);
            EXPECT_EQ(zapisz->x(), centre + 4);
            EXPECT_EQ(zapisz->y(), 4);
            EXPECT_EQ(pomin->y(), 4);
        }
    }
}

TEST_F(Strony, ANarrowWindowShrinksStretchedInputsToTheRowAndScrollsTheBasicData) {
    Tf_karta& k = *okno_;
    // A maximized window would not keep the size set below. Collapsing the tree then leaves more
    // of the narrow window to the page.
    qxpSetMaximized(okno_.get(), false);
    k.SpeedButton1Click();
    okno_->setGeometry(50, 50, 300, 600);
    QCoreApplication::processEvents();

    Pokaz(k.os_wyp);
    const int view = k.ScrollBox3->viewport()->width();
    for (QLineEdit* edit : {k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel, k.e_wyp_mail}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_EQ(edit->parentWidget()->width(), view);
        EXPECT_EQ(edit->x() + edit->width(), view - 4);
        // Narrower than the sample: the edit gives way rather than push the row past the view.
        EXPECT_LT(edit->width(), Szerokosc(QStringLiteral("KOnstantynopolitanczykowianeczka")));
    }

    // The basic data keep their hints in view: the rows stay as wide as the
    // scroll box's minimum and scroll sideways; no input passes 4 px from
    // the row's right edge.
    Pokaz(k.dane_podst);
    const int minimum = k.ScrollBox2->widget()->minimumSizeHint().width();
    // Unlike the person's page, this one has hints and buttons that must stay whole, so its
    // minimum exceeds the view and a scroll range appears.
    EXPECT_GT(minimum, k.ScrollBox2->viewport()->width());
    EXPECT_GT(k.ScrollBox2->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(k.Panel60->width(), minimum);
    EXPECT_EQ(k.e_numer_projektu->x() + k.e_numer_projektu->width(), minimum - 4);
    for (TqxpMaskEdit* date : {k.me_data_rozp, k.me_data_zako, k.me_data_uchw})
        EXPECT_LE(date->x() + date->width(), minimum - 4);
}

TEST_F(Strony, TabFromTheTreeWalksTheVisibleRowsTopDownThenTheBar) {
    Tf_karta& k = *okno_;
    Pokaz(k.dane_podst);
    // Takes one row out, so its date and its button must be missing from the path below.
    k.Panel7->hide();
    k.uporzadkuj_elementy(k.ScrollBox2);
    // Tab passes over disabled buttons, and no edit has opened these. On the path "pomiń" comes
    // first, as it stands on the left.
    k.Button7->setEnabled(true);
    k.Button8->setEnabled(true);
    okno_->activateWindow();
    const QList<QWidget*> expected = {
        k.me_data_rozp,           k.SpeedButton5,     k.me_data_uchw,
        k.SpeedButton7,           k.e_numer_projektu, k.cb_rodzaj_nostryfikacji,
        k.b_nostryfikacja_znajdz, k.Button8,          k.Button7};
    EXPECT_EQ(Tab(k.TreeView1, expected.size()), expected);
    // With the first row hidden, the first visible row's input comes first.
    k.Panel14->hide();
    k.uporzadkuj_elementy(k.ScrollBox2);
    EXPECT_EQ(Tab(k.TreeView1, 1), QList<QWidget*>{k.me_data_uchw});
    k.Panel14->show();
    k.uporzadkuj_elementy(k.ScrollBox2);

    // From the selector, which stands in for a collapsed tree, likewise.
    k.SpeedButton1Click();
    EXPECT_EQ(Tab(k.wybieracz, 1), QList<QWidget*>{k.me_data_rozp});
    // Brings the tree back, as the walks below start from it.
    k.SpeedButton2Click();

    // The person's page: its four edits, then its bar.
    Pokaz(k.os_wyp);
    k.Button5->setEnabled(true);
    k.Button6->setEnabled(true);
    EXPECT_EQ(Tab(k.TreeView1, 6), (QList<QWidget*>{k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel,
                                                    k.e_wyp_mail, k.Button6, k.Button5}));

    // Round the whole window: never the panel buttons or the page control.
    const QList<QWidget*> round = Tab(k.TreeView1, 60);
    for (QWidget* never :
         {static_cast<QWidget*>(k.SpeedButton1), static_cast<QWidget*>(k.SpeedButton2),
          static_cast<QWidget*>(k.SpeedButton3), static_cast<QWidget*>(k.SpeedButton4),
          static_cast<QWidget*>(k.PageControl1)})
        EXPECT_FALSE(round.contains(never)) << never->objectName().toStdString();
    // Controls outside the page control may turn up, the tree for one; inside it, just those of
    // the page on show.
    for (QWidget* control : round)
        EXPECT_FALSE(k.PageControl1->isAncestorOf(control) && !k.os_wyp->isAncestorOf(control))
            << control->objectName().toStdString();
}

TEST_F(Strony, DatePickersOfferTheirFieldsYearsAndStartOnTheFieldsDate) {
    Tf_karta& k = *okno_;
    Pokaz(k.dane_podst);
    const QDate today = QDate::currentDate();
    const int year = today.year();

    // The start date: last year and this year for a start report, the years
    // from 2000 otherwise.
    const struct {
        QToolButton* button;
        int report;
        int from;
    } cases[] = {{k.SpeedButton5, 1, year - 1},
                 {k.SpeedButton5, 2, 2000},
                 {k.SpeedButton5, 0, 2000},
                 {k.SpeedButton6, 1, 2010},
                 {k.SpeedButton7, 2, 2010}};
    // The report is an index in cb_rodz_zglo. If this year were 2024, the start date would offer
    // 2023 and 2024 for index 1, but 2000 to 2024 for 0 and 2; the other two dates begin at 2010.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString() + " report " + std::to_string(c.report));
        k.cb_rodz_zglo->setCurrentIndex(c.report);
        Kalendarz(c.button, QStringLiteral("wróć"), [&](Tf_kalendarz& picker) {
            EXPECT_EQ(Pozycje(picker.Combo_rok), Lata(c.from, year));
            // An empty field opens the picker on today.
            EXPECT_EQ(picker.Calendar1->selectedDate(), today);
        });
    }
    // "wróć" closes the picker without writing, so five visits leave the page unchanged.
    EXPECT_FALSE(k.F_zmienione);

    // An incomplete date opens it on today; a whole one on that date.
    k.cb_rodz_zglo->setCurrentIndex(2);
    // The month is blank: the text has its full ten characters and still is no date.
    k.me_data_zako->SetText(QStringLiteral("12-  -2015"));
    Kalendarz(k.SpeedButton6, QStringLiteral("wróć"),
              [&](Tf_kalendarz& picker) { EXPECT_EQ(picker.Calendar1->selectedDate(), today); });
    k.me_data_zako->SetText(QStringLiteral("31-01-2015"));
    Kalendarz(k.SpeedButton6, QStringLiteral("wróć"), [&](Tf_kalendarz& picker) {
        EXPECT_EQ(picker.Calendar1->selectedDate(), QDate(2015, 1, 31));
        EXPECT_EQ(picker.Combo_rok->currentText(), QStringLiteral("2015"));
    });
    EXPECT_EQ(k.me_data_zako->Text(), QStringLiteral("31-01-2015"));

    // "wybierz" writes the chosen date with leading zeros; the page changes.
    k.F_zmienione = false;
    k.blokada_edycji(false);
    // The completion report is still chosen, so the years begin at 2000 and 2015 is on offer; a
    // start report would list last year and this one.
    Kalendarz(k.SpeedButton5, QStringLiteral("wybierz"),
              [&](Tf_kalendarz& picker) { picker.Calendar1->setSelectedDate(QDate(2015, 3, 5)); });
    EXPECT_EQ(k.me_data_rozp->Text(), QStringLiteral("05-03-2015"));
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_FALSE(k.TreeView1->isEnabled());
}

TEST_F(Strony, DatePickerStandsAtTheStartDateButtonWithinTheDesktop) {
    Tf_karta& k = *okno_;
    qxpSetMaximized(okno_.get(), false);
    const QRect desktop = okno_->screen()->virtualGeometry();
    // On a desktop 1920 wide the second round puts the window at 1520, so 600 of its 1000 px lie
    // beyond the right edge.
    for (int left : {0, desktop.width() - 400}) {
        SCOPED_TRACE(left);
        okno_->setGeometry(left, 60, 1000, 700);
        Pokaz(k.dane_podst);
        QCoreApplication::processEvents();
        const QPoint button = k.SpeedButton5->mapToGlobal(QPoint(0, 0));
        // Every date opens it at the start date's button.
        for (QToolButton* date : {k.SpeedButton5, k.SpeedButton7})
            Kalendarz(date, QStringLiteral("wróć"), [&](Tf_kalendarz& picker) {
                const QRect frame = picker.frameGeometry();
                EXPECT_TRUE(desktop.contains(frame)) << frame.x() << ' ' << frame.width();
                EXPECT_EQ(frame.y(), button.y());
                // At the left there is room, and the picker's corner meets the button's. At the
                // right the picker is moved in until its edge is the desktop's, while its top
                // stays level with the button.
                if (left == 0)
                    EXPECT_EQ(frame.topLeft(), button);
                else
                    EXPECT_EQ(frame.right(), desktop.right());
            });
    }
}

TEST_F(Strony, AYearChosenByKeyboardAndReturnChooseTheDate) {
    Tf_karta& k = *okno_;
    Pokaz(k.dane_podst);
    k.me_data_zako->SetText(QStringLiteral("15-06-2012"));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto* picker = qobject_cast<Tf_kalendarz*>(window);
        ASSERT_NE(picker, nullptr);
        picker->Combo_rok->setFocus();
        // Down steps from 2012 to 2013 and Return takes it. Day and month stay, so 15-06-2012
        // becomes 15-06-2013.
        QTest::keyClick(picker->Combo_rok, Qt::Key_Down);
        EXPECT_EQ(picker->Combo_rok->currentText(), QStringLiteral("2013"));
        QTest::keyClick(picker->Combo_rok, Qt::Key_Return);
    }));
    k.SpeedButton6->click();
    EXPECT_EQ(k.me_data_zako->Text(), QStringLiteral("15-06-2013"));

    // Return in the month combo, and in the calendar, choose as well.
    for (bool calendar : {false, true}) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([calendar](QWidget* window) {
            auto* picker = qobject_cast<Tf_kalendarz*>(window);
            ASSERT_NE(picker, nullptr);
            picker->Combo_miesiac->setFocus();
            QTest::keyClick(picker->Combo_miesiac, Qt::Key_Up);
            QWidget* target = picker->Combo_miesiac;
            if (calendar) {
                picker->Calendar1->setFocus();
                // QCalendarWidget hands the focus to a view inside it, so the key is sent there,
                // where a user's typing would go.
                target = picker->focusWidget();
            }
            QTest::keyClick(target, Qt::Key_Return);
        }));
        k.SpeedButton6->click();
    }
    EXPECT_EQ(k.me_data_zako->Text(), QStringLiteral("15-04-2013"));
}

TEST_F(Strony, SpecialCharacterOfThePopUpMenuReplacesTheEditsSelection) {
    Tf_karta& k = *okno_;
    Pokaz(k.os_wyp);
    k.e_wyp_nazwisko->setText(QStringLiteral("Kowalski"));
    // Starts after five letters and takes the last three, so five letters and the new sign must
    // remain.
    k.e_wyp_nazwisko->setSelection(5, 3);
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto* picker = qobject_cast<Tf_znaki*>(window);
        ASSERT_NE(picker, nullptr);
        const QList<QTableWidgetItem*> found =
            picker->StringGridPR21->findItems(QStringLiteral("α"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // The table takes its clicks in the viewport, and visualItemRect counts in the viewport's
        // coordinates.
        QTest::mouseClick(picker->StringGridPR21->viewport(), Qt::LeftButton, {},
                          picker->StringGridPR21->visualItemRect(found.front()).center());
        EXPECT_EQ(picker->Edit1->text(), QStringLiteral("α"));
        EXPECT_TRUE(qxpClickButton(picker, QStringLiteral("wstaw")));
    }));
    const QPoint at = k.e_wyp_nazwisko->rect().center();
    // The event carries one point twice, within the edit and on the screen. sendEvent delivers it
    // before returning and popup does not wait, so the menu is up for the next check.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, k.e_wyp_nazwisko->mapToGlobal(at));
    QCoreApplication::sendEvent(k.e_wyp_nazwisko, &menu);
    ASSERT_TRUE(k.PopupMenu1->isVisible());
    EXPECT_EQ(k.PopupMenu1->actions(), QList<QAction*>{k.wstawznakspecjalnylubobcy1});
    EXPECT_EQ(k.wstawznakspecjalnylubobcy1->text(),
              QStringLiteral("wstaw znak specjalny lub obcy"));
    // Choosing the entry opens the character picker, which the answer queued above fills and
    // closes before the text is read.
    QTest::mouseClick(k.PopupMenu1, Qt::LeftButton, {},
                      k.PopupMenu1->actionGeometry(k.wstawznakspecjalnylubobcy1).center());
    EXPECT_EQ(k.e_wyp_nazwisko->text(), QStringLiteral("Kowalα"));
}

// Fills both pages and takes a picture of each in two font sizes; the long names show how accented
// letters and wide text sit in the edits.
TEST_F(Strony, Screenshots) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Pokaz(k.dane_podst);
        k.me_data_rozp->SetText(QStringLiteral("01-10-2012"));
        k.me_data_zako->SetText(QStringLiteral("30-09-2015"));
        k.e_numer_projektu->setText(QStringLiteral("N N519 402937"));
        // A completion report's end date, required.
        QFont bold = k.Label10->font();
        bold.setBold(true);
        k.Label10->setFont(bold);
        QPalette red = k.Label10->palette();
        red.setColor(QPalette::WindowText, qxpColor(255));
        k.Label10->setPalette(red);
        // Bold letters are wider, and the label's new font does not move the inputs by itself; the
        // resize handler measures the labels again and sets the column.
        k.ScrollBox2Resize();
        Screenshot(okno_.get(), QStringLiteral("dane_podst-%1pt").arg(points));
        Pokaz(k.os_wyp);
        k.e_wyp_nazwisko->setText(QStringLiteral("Żółkiewska-Świętochowska"));
        k.e_wyp_imie->setText(QStringLiteral("Małgorzata Łucja"));
        k.e_wyp_tel->setText(QStringLiteral("+48 22 555 01 23"));
        k.e_wyp_mail->setText(QStringLiteral("m.swietochowska@example.pl"));
        Screenshot(okno_.get(), QStringLiteral("os_wyp-%1pt").arg(points));
    }
}

} // namespace karta_strony_test
