// The character and date pickers, and the program font on the program's own
// grids, masked edits and calendars.
#include "card/components/StringGridPR.h"
#include "card/components/StringGridPR2.h"
#include "card/dialogs/kalendarz.h"
#include "card/dialogs/znaki.h"

#include "card/karta/karta.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>

namespace {

// A calendar control of the toolkit's other kind, by its class name.
class TCalendar : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
};

// Each test gets a new fixture and so a new Tf_karta. Fonts, year limits and chosen characters set
// in one test don't reach the next, but within a test they last from one exec() of a dialog to the
// next, and several tests build on that.
class Wybieracze : public TqxpUiTest {
protected:
    // Stores the font in the window and touches no control. It has to come before ustawfonty() or
    // the dialog's exec(), which is when the tests expect the controls to have the new size.
    void Czcionka(int points) { okno_.F_Font = QFont(QStringLiteral("Arial"), points); }
    static QString Punkty(int points) { return QString::number(points) + QStringLiteral("pt"); }
    // Measures with the font that okno_ holds at the time of the call, so the expected sizes
    // follow the last Czcionka() and no pixel counts are tied to one machine's fonts.
    int Szerokosc(const QString& text) const {
        return QFontMetrics(okno_.F_Font).horizontalAdvance(text);
    }

    // The picker's table from Unicode's data: group number -> characters.
    static std::map<int, QStringList> Tabela() {
        QFile file(QStringLiteral(QX_TESTDATA_DIR "/znaki.txt"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        std::map<int, QStringList> groups;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            // Lines without exactly three tab-separated fields are passed over, among them the
            // empty piece that split() yields after a final newline.
            if (fields.size() != 3)
                continue;
            bool ok = false;
            // The field's first two characters are skipped and the rest is read as hexadecimal:
            // 03B1 after them gives 0x3B1, which is "α".
            const char32_t code = fields[1].mid(2).toUInt(&ok, 16);
            EXPECT_TRUE(ok) << line.toStdString();
            // Characters are appended as their lines come, so the order within a group is the
            // order in the file. The tests compare that order, so sorting the file differently
            // would break them.
            groups[fields[0].toInt()].append(QString::fromUcs4(&code, 1));
        }
        return groups;
    }

    // The grid's texts row by row, without the empty cells after the last.
    static QStringList Komorki(const TSiatkaPR& grid) {
        QStringList texts;
        for (int row = 0; row < grid.RowCount(); ++row)
            for (int col = 0; col < grid.ColCount(); ++col)
                texts.append(grid.Cells(col, row));
        // Only blanks at the very end go, as the last row may be partly filled. A blank cell
        // between characters stays in the list and makes the comparison with the table fail.
        while (!texts.isEmpty() && texts.back().isEmpty())
            texts.removeLast();
        return texts;
    }

    // Takes the column first, as Cells() does, while the model's index() wants the row first. The
    // point is in the viewport's coordinates, so clicks must be sent to grid.viewport() and not to
    // the grid.
    static QPoint Srodek(TSiatkaPR& grid, int col, int row) {
        return grid.visualRect(grid.model()->index(row, col)).center();
    }

    Tf_karta okno_;
};

TEST_F(Wybieracze, TheProgramFontSizesGridsMaskedEditsAndCalendars) {
    Czcionka(16);
    QDialog form;
    auto* panel = new TqxpPanel(&form);
    // The controls are children of the panel, not of the form itself, so the font has to reach
    // below the form's direct children. The form on the stack deletes them all through the panel.
    auto* edit = new TqxpMaskEdit(panel);
    auto* list = new TStringGridPR(panel);
    auto* picker = new TStringGridPR2(panel);
    auto* month = new QCalendarWidget(panel);
    auto* calendar = new TCalendar(panel);
    okno_.ustawfonty(&form);
    for (QWidget* control :
         {static_cast<QWidget*>(edit), static_cast<QWidget*>(list), static_cast<QWidget*>(picker),
          static_cast<QWidget*>(month), static_cast<QWidget*>(calendar)}) {
        SCOPED_TRACE(qxpClassName(control).toStdString());
        EXPECT_EQ(control->font().family(), QStringLiteral("Arial"));
        EXPECT_EQ(control->font().pointSize(), 16);
    }
    // The masked edit becomes exactly as wide as this text, with no margin added.
    EXPECT_EQ(edit->width(), Szerokosc(QStringLiteral("999999999,99")));
    // The picker's cells are square: the width of a "W" plus 8 pixels serves for both the columns
    // and the rows.
    const int cell = Szerokosc(QStringLiteral("W")) + 8;
    EXPECT_EQ(picker->DefaultColWidth(), cell);
    EXPECT_EQ(picker->DefaultRowHeight(), cell);
    // One column and one row are read as well as the defaults, so cells that already exist must
    // have taken the new size too.
    EXPECT_EQ(picker->ColWidths(4), cell);
    EXPECT_EQ(picker->RowHeights(4), cell);
    // The plain list takes the font but keeps its column width of 64; cells are fitted to the font
    // in TStringGridPR2 alone.
    EXPECT_EQ(list->DefaultColWidth(), 64);
    EXPECT_EQ(calendar->size(), QSize(7 * Szerokosc(QStringLiteral("000")),
                                      7 * QFontMetrics(okno_.F_Font).height() + 6));
}

TEST_F(Wybieracze, ThePickerHoldsThe441CharactersOfUnicodesGroupsInOrder) {
    const std::map<int, QStringList> table = Tabela();
    // The group sizes in order, adding up to 94 + 112 + 26 + 19 + 72 + 118 = 441. The first four
    // make 251, the offset at which the Greek group starts in znaki(); the click test subtracts
    // it.
    const int sizes[] = {94, 112, 26, 19, 72, 118};
    QStringList all;
    for (int group = 1; group <= 6; ++group) {
        // Stops the test on a missing group, because table.at() below would throw for it.
        ASSERT_EQ(table.count(group), 1u);
        EXPECT_EQ(table.at(group).size(), sizes[group - 1]);
        all += table.at(group);
    }
    ASSERT_EQ(all.size(), 441);
    EXPECT_EQ(znaki(), all);

    Tf_znaki& picker = *okno_.f_znaki;
    const QStringList names = {"wszystkie znaki",
                               "Łaciński-1",
                               "Łaciński rozszerzony-A",
                               "Łaciński rozszerzony-B",
                               "Operatory matematyczne",
                               "Grecki podstawowy",
                               "Cyrylica"};
    ASSERT_EQ(picker.ComboBox1->count(), 7);
    EXPECT_EQ(picker.ComboBox1->currentIndex(), 0);
    for (int group = 0; group <= 6; ++group) {
        SCOPED_TRACE(group);
        EXPECT_EQ(picker.ComboBox1->itemText(group), names[group]);
        picker.ComboBox1->setCurrentIndex(group);
        // setCurrentIndex() doesn't emit activated(), which Qt keeps for a choice made by the
        // user. The signal is sent by hand so that the grid is refilled as after a real choice.
        emit picker.ComboBox1->activated(group);
        // Entry 0 stands for all the groups together, so entries 1 to 6 match the group numbers of
        // the table directly.
        const QStringList expected = group == 0 ? all : table.at(group);
        EXPECT_EQ(picker.StringGridPR21->ColCount(), 10);
        // Rows are rounded up: all 441 characters need (441 + 9) / 10 = 45 rows, and a group of 19
        // needs 2.
        EXPECT_EQ(picker.StringGridPR21->RowCount(), (expected.size() + 9) / 10);
        EXPECT_EQ(Komorki(*picker.StringGridPR21), expected);
    }
    // "Operatory matematyczne": two rows, the second with 9.
    picker.ComboBox1->setCurrentIndex(4);
    emit picker.ComboBox1->activated(4);
    // 19 characters fill the first row and columns 0 to 8 of the second, so column 9 is the one
    // blank cell there.
    ASSERT_EQ(picker.StringGridPR21->RowCount(), 2);
    for (int col = 0; col < 10; ++col)
        EXPECT_EQ(picker.StringGridPR21->Cells(col, 1).isEmpty(), col == 9) << col;

    // The Polish letters of Latin Extended-A are left out; Ó and ó stay, in
    // Latin-1.
    for (const QChar letter : QStringLiteral("ĄąĆćĘęŁłŃńŚśŹźŻż"))
        EXPECT_FALSE(all.contains(QString(letter))) << QString(letter).toStdString();
    for (const QChar letter : QStringLiteral("Óó"))
        EXPECT_TRUE(table.at(1).contains(QString(letter))) << QString(letter).toStdString();
}

TEST_F(Wybieracze, ThePickerFitsTenCellsOfTheProgramFontAndCentresItsButtons) {
    // The same dialog object is run at both sizes, so the second pass shows that the layout is
    // worked out again for a changed font and not just at the first showing.
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Tf_znaki& picker = *okno_.f_znaki;
        picker.ComboBox1->setCurrentIndex(0);
        emit picker.ComboBox1->activated(0);
        picker.Edit1->clear();
        // exec() blocks until the dialog closes, so what is to be done inside it is queued first.
        // The lambda may capture locals by reference because they outlive the exec() below.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
            EXPECT_EQ(window, &picker);
            EXPECT_EQ(picker.windowTitle(),
                      QStringLiteral("Litery greckie i symbole matematyczne"));
            const int cell = Szerokosc(QStringLiteral("W")) + 8;
            EXPECT_EQ(picker.StringGridPR21->DefaultColWidth(), cell);
            EXPECT_EQ(picker.width(), 10 * cell + 34);
            // Ten columns fit beside the scroll bar.
            EXPECT_LE(10 * picker.StringGridPR21->columnWidth(0),
                      picker.StringGridPR21->viewport()->width());
            const QRect panel = picker.Panel1->contentsRect();
            const int centre = panel.left() + panel.width() / 2;
            // QRect::right() is the last pixel inside, so + 1 gives the edge after the button. One
            // button ends 4 pixels before the centre and the other starts 4 after it, which leaves
            // 8 between them.
            EXPECT_EQ(picker.Button8->geometry().right() + 1, centre - 4);
            EXPECT_EQ(picker.Button2->x(), centre + 4);
            EXPECT_EQ(picker.Button8->text(), QStringLiteral("wróć"));
            EXPECT_EQ(picker.Button2->text(), QStringLiteral("wstaw"));
            EXPECT_EQ(picker.ComboBox1->geometry().right() + 1, picker.Panel3->Width() - 4);
            // One pixel of tolerance, since an odd remainder of the width can't be halved evenly.
            EXPECT_NEAR(picker.Edit1->geometry().center().x(),
                        picker.Panel2->contentsRect().center().x(), 1);
            // The edit was cleared before the dialog was shown, and with no character in it there
            // is nothing to insert.
            EXPECT_FALSE(picker.Button2->isEnabled());
            EXPECT_EQ(picker.StringGridPR21->font().pointSize(), points);
            Screenshot(&picker, Punkty(points));
            EXPECT_TRUE(qxpClickButton(&picker, QStringLiteral("wróć")));
        }));
        // "wróć" ends the dialog with 2 and not with QDialog::Rejected, which is 0. Inserting ends
        // it with 1.
        EXPECT_EQ(picker.exec(), 2);
    }
}

TEST_F(Wybieracze, AClickChoosesACharacterAndADoubleClickInsertsIt) {
    Tf_znaki& picker = *okno_.f_znaki;
    picker.ComboBox1->setCurrentIndex(5);
    emit picker.ComboBox1->activated(5);
    picker.Edit1->clear();
    // The order matters: every case starts by choosing "α", and the last one leaves it in the
    // edit, which the final run after the loop needs.
    const struct {
        const char* name;
        int result;
    } cases[] = {{"wstaw", 1}, {"dwuklik", 1}, {"wróć", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
            TStringGridPR2& grid = *picker.StringGridPR21;
            // Where "α" is among the Greek characters (from number 252 on).
            const int index = int(znaki().indexOf(QStringLiteral("α"))) - 251;
            // The index counts along the rows of ten, so 25 would be column 5 of row 2.
            QTest::mouseClick(grid.viewport(), Qt::LeftButton, {},
                              Srodek(grid, index % 10, index / 10));
            EXPECT_EQ(picker.Edit1->text(), QStringLiteral("α"));
            EXPECT_TRUE(picker.Button2->isEnabled());
            if (QByteArray(c.name) == "dwuklik") {
                // The click moves the choice from "α" to the first cell, and the double click
                // there then has to close the dialog by itself, without a button. The edit can
                // still be read afterwards because the dialog object lives on after closing.
                QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, Srodek(grid, 0, 0));
                QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, Srodek(grid, 0, 0));
                EXPECT_EQ(picker.Edit1->text(), QStringLiteral("΄"));
            } else {
                // For these two cases the name is also the button's caption; it is decoded as
                // UTF-8 for the "ó".
                EXPECT_TRUE(qxpClickButton(&picker, QString::fromUtf8(c.name)));
            }
        }));
        EXPECT_EQ(picker.exec(), c.result);
    }
    // Shown again with a character in the edit, "wstaw" is enabled at once.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        EXPECT_TRUE(picker.Button2->isEnabled());
        EXPECT_TRUE(qxpClickButton(&picker, QStringLiteral("wstaw")));
    }));
    EXPECT_EQ(picker.exec(), 1);
}

TEST_F(Wybieracze, TheKeyboardChoosesACharacterAndReturnInsertsIt) {
    Czcionka(12);
    Tf_znaki& picker = *okno_.f_znaki;
    picker.ComboBox1->setCurrentIndex(0);
    emit picker.ComboBox1->activated(0);
    picker.Edit1->clear();
    TStringGridPR2& grid = *picker.StringGridPR21;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        grid.setFocus();
        grid.setCurrentCell(0, 0);
        ASSERT_EQ(grid.Cells(0, 0), QStringLiteral("¡"));
        // Making the first cell current doesn't choose its character: the edit stays empty until a
        // key moves the selection.
        EXPECT_FALSE(picker.Button2->isEnabled());
        // Two steps to the right lead from "¡" over "¢" to "£", and each move puts the new cell's
        // character into the edit.
        QTest::keyClick(&grid, Qt::Key_Right);
        QTest::keyClick(&grid, Qt::Key_Right);
        EXPECT_EQ(picker.Edit1->text(), QStringLiteral("£"));
        EXPECT_TRUE(picker.Button2->isEnabled());
        Screenshot(&picker, Punkty(12));
        QTest::keyClick(&grid, Qt::Key_Return);
    }));
    EXPECT_EQ(picker.exec(), 1);
    // The chosen character stays in the edit after the dialog has closed, so it can be read once
    // exec() has returned 1.
    EXPECT_EQ(picker.Edit1->text(), QStringLiteral("£"));

    // Escape in the grid is "wróć"; a refilled grid chooses nothing.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        picker.ComboBox1->setCurrentIndex(4);
        emit picker.ComboBox1->activated(4);
        // Refilling the grid with another group neither clears nor replaces the character chosen
        // before.
        EXPECT_EQ(picker.Edit1->text(), QStringLiteral("£"));
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key_Escape);
    }));
    EXPECT_EQ(picker.exec(), 2);

    // Return on a button never means "wróć": no button is the default.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        picker.Edit1->setFocus();
        // In a QDialog, Return in a line edit presses the default button if there is one. Here the
        // dialog must stay open, and it is closed by the click below.
        QTest::keyClick(picker.Edit1, Qt::Key_Return);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("wstaw")));
    }));
    EXPECT_EQ(picker.exec(), 1);
    // Push buttons in a QDialog are autoDefault unless told otherwise, so both properties have to
    // be off for Return to do nothing.
    EXPECT_FALSE(picker.Button8->autoDefault() || picker.Button8->isDefault());
    EXPECT_FALSE(picker.Button2->autoDefault() || picker.Button2->isDefault());
}

TEST_F(Wybieracze, TabRunsThroughThePickersFiveControlsInOrder) {
    Tf_znaki& picker = *okno_.f_znaki;
    // With a character in the edit "wstaw" is enabled. Tab skips a disabled button, and the list
    // of visited controls would then not match.
    picker.Edit1->setText(QStringLiteral("£"));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        const QList<QWidget*> expected = {picker.StringGridPR21, picker.Edit1, picker.Button8,
                                          picker.Button2, picker.ComboBox1};
        // Starts on the last control of the ring, so five Tabs pass through every one of them and
        // end back on the combo box.
        picker.ComboBox1->setFocus();
        QList<QWidget*> visited;
        for (int i = 0; i < expected.size(); ++i) {
            // The key goes to whatever has the focus at that moment, so each press carries on from
            // where the one before it led.
            QTest::keyClick(window->focusWidget(), Qt::Key_Tab);
            visited.append(window->focusWidget());
        }
        EXPECT_EQ(visited, expected);
        EXPECT_TRUE(qxpClickButton(window, QStringLiteral("wróć")));
    }));
    EXPECT_EQ(picker.exec(), 2);
}

TEST_F(Wybieracze, ScreenshotOfAKeyboardChosenCharacterAt16Points) {
    Czcionka(16);
    Tf_znaki& picker = *okno_.f_znaki;
    picker.Edit1->clear();
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        TStringGridPR2& grid = *picker.StringGridPR21;
        grid.setFocus();
        grid.setCurrentCell(0, 0);
        QTest::keyClick(&grid, Qt::Key_Down);
        QTest::keyClick(&grid, Qt::Key_Right);
        // Down and right from the first cell leads to column 1 of row 1. The expected character is
        // read from the grid, so this holds whichever group fills it.
        EXPECT_EQ(picker.Edit1->text(), grid.Cells(1, 1));
        Screenshot(&picker, Punkty(16));
        QTest::keyClick(&grid, Qt::Key_Escape);
    }));
    EXPECT_EQ(picker.exec(), 2);
}

TEST_F(Wybieracze, DatePickerOffersItsYearsAndJumpsToTheFirstWhenTheDateIsNotOffered) {
    Tf_kalendarz& calendar = *okno_.f_kalendarz;
    // The limits a new window starts with, read before the test replaces them.
    EXPECT_EQ(calendar.rok_min, 1980);
    EXPECT_EQ(calendar.rok_max, 2020);
    EXPECT_EQ(calendar.windowTitle(), QStringLiteral("Kalendarz"));
    EXPECT_EQ(calendar.Calendar1->firstDayOfWeek(), Qt::Monday);
    const QStringList months = {"styczeń",  "luty",        "marzec",   "kwiecień",
                                "maj",      "czerwiec",    "lipiec",   "sierpień",
                                "wrzesień", "październik", "listopad", "grudzień"};
    ASSERT_EQ(calendar.Combo_miesiac->count(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(calendar.Combo_miesiac->itemText(i), months[i]);

    // The start date of a card reported at start: last year and this year.
    const int year = QDate::currentDate().year();
    // The limits are plain fields and the year combo is checked only inside exec(), so they are
    // set before the dialog is run.
    calendar.rok_min = year - 1;
    calendar.rok_max = year;
    // A year outside the limits drops the whole date, day and month included. Run in 2024, the
    // limits are 2023 and 2024, and 15 June 2010 becomes 1 January 2023.
    calendar.Calendar1->setSelectedDate(QDate(2010, 6, 15));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        EXPECT_EQ(calendar.Combo_rok->count(), 2);
        EXPECT_EQ(calendar.Combo_rok->itemText(0), QString::number(year - 1));
        EXPECT_EQ(calendar.Combo_rok->itemText(1), QString::number(year));
        EXPECT_EQ(calendar.Combo_rok->currentIndex(), 0);
        EXPECT_EQ(calendar.Combo_miesiac->currentIndex(), 0);
        EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(year - 1, 1, 1));
        QWidget* focus = calendar.focusWidget();
        // QCalendarWidget may hand its focus to a view inside it, so a focused descendant counts
        // as the calendar too.
        EXPECT_TRUE(focus == calendar.Calendar1 || calendar.Calendar1->isAncestorOf(focus));
        EXPECT_TRUE(qxpClickButton(&calendar, QStringLiteral("wybierz")));
    }));
    EXPECT_EQ(calendar.exec(), 1);
    EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(year - 1, 1, 1));

    // An offered year keeps the date; no years offered leaves the combo
    // empty.
    const struct {
        int min, max;
        QDate date;
        // The expected number of entries, both limits included: 2010 to 2015 gives 6. Limits in
        // reverse order give none, and then the date stays as it was instead of jumping.
        int years;
        QDate shown;
    } cases[] = {
        {2010, 2015, QDate(2012, 8, 20), 6, QDate(2012, 8, 20)},
        {2015, 2010, QDate(2012, 8, 20), 0, QDate(2012, 8, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.min);
        calendar.rok_min = c.min;
        calendar.rok_max = c.max;
        calendar.Calendar1->setSelectedDate(c.date);
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
            EXPECT_EQ(calendar.Combo_rok->count(), c.years);
            EXPECT_EQ(calendar.Calendar1->selectedDate(), c.shown);
            if (c.years > 0) {
                EXPECT_EQ(calendar.Combo_rok->currentText(), QString::number(c.date.year()));
            }
            // The month combo follows the date even when no years are offered: August is index 7.
            EXPECT_EQ(calendar.Combo_miesiac->currentIndex(), c.date.month() - 1);
            EXPECT_TRUE(qxpClickButton(&calendar, QStringLiteral("wróć")));
        }));
        EXPECT_EQ(calendar.exec(), 2);
    }
}

TEST_F(Wybieracze, TheMonthAndYearCombosDriveTheCalendar) {
    Tf_kalendarz& calendar = *okno_.f_kalendarz;
    calendar.rok_min = 2010;
    calendar.rok_max = 2016;
    // The 31st is chosen because shorter months lack it, so changing the month has to adjust the
    // day.
    calendar.Calendar1->setSelectedDate(QDate(2015, 3, 31));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        const auto month = [&](int index) {
            calendar.Combo_miesiac->setCurrentIndex(index);
            emit calendar.Combo_miesiac->activated(index);
        };
        const auto year = [&](const char* text) {
            // findText() gives -1 for a year that isn't offered, so the years passed here must lie
            // within the limits set above, 2010 to 2016.
            const int index = calendar.Combo_rok->findText(QString::fromLatin1(text));
            calendar.Combo_rok->setCurrentIndex(index);
            emit calendar.Combo_rok->activated(index);
        };
        // Index 10 is November, which has 30 days, so the 31st becomes the 30th.
        month(10);
        EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(2015, 11, 30));
        // January has 31 days, yet the day stays 30: a change starts from the date now selected,
        // and the day first chosen isn't remembered.
        month(0);
        EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(2015, 1, 30));
        year("2010");
        EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(2010, 1, 30));
        // The days of February follow the year.
        calendar.Calendar1->setSelectedDate(QDate(2016, 2, 29));
        // 29 February exists in 2016 but not in 2015, so the day drops to 28. The month comes from
        // the date just set, not from the January chosen earlier.
        year("2015");
        EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(2015, 2, 28));
        // The page on view has to move along with the selected date, so it is checked separately.
        EXPECT_EQ(calendar.Calendar1->monthShown(), 2);
        EXPECT_EQ(calendar.Calendar1->yearShown(), 2015);
        EXPECT_TRUE(qxpClickButton(&calendar, QStringLiteral("wróć")));
    }));
    EXPECT_EQ(calendar.exec(), 2);
}

TEST_F(Wybieracze, ADoubleClickInTheCalendarChoosesTheDay) {
    Tf_kalendarz& calendar = *okno_.f_kalendarz;
    calendar.rok_min = 2000;
    calendar.rok_max = 2020;
    calendar.Calendar1->setSelectedDate(QDate(2014, 5, 14));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
        // The days are drawn by an item view inside QCalendarWidget, which has no accessor for it,
        // so it is looked up by type.
        auto* days = calendar.Calendar1->findChild<QAbstractItemView*>();
        ASSERT_NE(days, nullptr);
        // The view's current cell is that of the selected date, so the click hits 14 May without
        // working out its row and column.
        const QPoint day = days->visualRect(days->currentIndex()).center();
        QTest::mouseClick(days->viewport(), Qt::LeftButton, {}, day);
        QTest::mouseDClick(days->viewport(), Qt::LeftButton, {}, day);
    }));
    // The double click alone ends the dialog, with the same result as "wybierz".
    EXPECT_EQ(calendar.exec(), 1);
    EXPECT_EQ(calendar.Calendar1->selectedDate(), QDate(2014, 5, 14));
}

TEST_F(Wybieracze, DatePickerSizesItsCombosAndCalendarInTheProgramFont) {
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Tf_kalendarz& calendar = *okno_.f_kalendarz;
        calendar.rok_min = 2000;
        calendar.rok_max = 2015;
        // 2014 lies within the limits, so the date is kept and the month combo shows
        // "październik", the same name its width is measured by below.
        calendar.Calendar1->setSelectedDate(QDate(2014, 10, 14));
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget*) {
            EXPECT_EQ(calendar.Combo_rok->width(), Szerokosc(QStringLiteral("1999")) + 48);
            EXPECT_EQ(calendar.Combo_miesiac->x(),
                      calendar.Combo_rok->x() + calendar.Combo_rok->width() + 2);
            EXPECT_EQ(calendar.Combo_miesiac->width(),
                      Szerokosc(QStringLiteral("październik")) + 48);
            EXPECT_EQ(calendar.Combo_miesiac->currentText(), QStringLiteral("październik"));
            EXPECT_EQ(calendar.Calendar1->y(), calendar.Panel2->Height());
            // The calendar must reach at least to the right edge of the month combo, as the dialog
            // takes its width from the calendar.
            EXPECT_GE(calendar.Calendar1->width(), calendar.Combo_miesiac->geometry().right() + 1);
            EXPECT_EQ(calendar.Calendar1->font().pointSize(), points);
            EXPECT_EQ(calendar.width(), calendar.Calendar1->width());
            // The height is made up without gaps: the calendar starts right under Panel2, and
            // Panel1 follows directly below it.
            EXPECT_EQ(calendar.height(), calendar.Calendar1->y() + calendar.Calendar1->height() +
                                             calendar.Panel1->Height());
            EXPECT_EQ(calendar.Button2->geometry().right() + 1, calendar.Panel1->Width() - 4);
            Screenshot(&calendar, Punkty(points));
            EXPECT_TRUE(qxpClickButton(&calendar, QStringLiteral("wybierz")));
        }));
        EXPECT_EQ(calendar.exec(), 1);
    }
}

} // namespace

#include "karta_wybieracze_test.moc"
