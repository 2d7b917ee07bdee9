// The publications of the card in real windows: the list page, the editor
// with its kinds and hints, the year, the passages to the journal page, to
// RTFEdit for the formatted fields and to the list page for the authors and
// units, the keyboard and the layout at any program font.
#include "card/karta/KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpSplitter.h"

#include <QDate>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBlock>
#include <QToolButton>
#include <QTreeWidget>

namespace karta_publikacje_test {

// Caption of the section, used as its key for Sekcja() and limit_dlugosci().
const QString kSekcja = QStringLiteral("Publikacje będące wynikiem pracy");

// Fixture for tests on the real window. Wykaz() opens the list page and Nowa() goes on from it to
// an empty editor; Kliknij() sends mouse clicks; Wypelnij() and Wiersze() write and read the
// grids. Messages are answered by Wiadomosc(), queued before the step that brings them up. The
// rows are put into the grids by hand, so the tests check pages, focus, buttons and F_ fields and
// no stored data.
class Publikacje : public TKartaTest {
protected:
    // The list page of the section, as the navigation opens it.
    void Wykaz() {
        Sekcja(kSekcja, toPublikacja);
        okno_->PageControl1->setCurrentWidget(okno_->wykaz_publikacji);
        // Lets pending layout and focus events finish, since the tests read sizes and the focus
        // right afterwards.
        QCoreApplication::processEvents();
    }

    // A new publication in the editor.
    void Nowa() {
        // Going through the list page makes the call repeatable: the font loops call it again for
        // a second size and start from the same place.
        Wykaz();
        okno_->tb_wykaz_publ_dodajClick();
        QCoreApplication::processEvents();
    }

    // Replaces the rows of a grid. Each entry needs two texts, id and name, as both columns are
    // read without a check. An empty list is passed as one row of two blanks, the form the grids
    // themselves use.
    static void Wypelnij(TStringGridPR* grid, const QList<QStringList>& rows) {
        grid->SetRowCount(rows.size());
        for (int row = 0; row < rows.size(); ++row)
            for (int col = 0; col < 2; ++col)
                grid->SetCells(col, row, rows[row][col]);
    }

    // Reads the two columns back in row order. An empty list comes out as one row of two empty
    // strings, not as an empty QList.
    static QList<QStringList> Wiersze(const TStringGridPR* grid) {
        QList<QStringList> rows;
        for (int row = 0; row < grid->RowCount(); ++row)
            rows.append({grid->Cells(0, row), grid->Cells(1, row)});
        return rows;
    }

    // The tree and the menus "Plik", "Drukuj" and "Koniec" are locked.
    bool Zablokowane() const {
        const Tf_karta& k = *okno_;
        // The font menu has to stay enabled, so a window disabled as a whole does not count as
        // locked. The result is true when all these conditions hold together; false means that at
        // least one fails, not that everything is open.
        return !k.TreeView1->isEnabled() && !k.wybieracz->isEnabled() &&
               !k.Plik1->menuAction()->isEnabled() && !k.Drukuj1->isEnabled() &&
               !k.Koniec1->isEnabled() && k.Czcionka1->isEnabled();
    }

    // Answers the next message: its text is expected, "Dalej" closes it.
    void Wiadomosc(const QString& text, int* count) {
        // The counter is raised before the window is examined, so a window of another kind is
        // counted too. It is held by pointer and must outlive the message; tests compare it to see
        // whether a message came at all.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([text, count](QWidget* window) {
            ++*count;
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), text);
            EXPECT_TRUE(qxpClickButton(form, QStringLiteral("Dalej")));
        }));
    }

    // A message leaves the window inactive: it takes no clicks until it is
    // active again.
    void Aktywne() {
        if (!okno_->isActiveWindow()) {
            okno_->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
        }
    }

    void Kliknij(QWidget* control) {
        Aktywne();
        // A scroll area takes its mouse events on the viewport, so grids and rich text fields are
        // clicked there and other controls directly.
        QWidget* target = control;
        if (auto* view = qobject_cast<QAbstractScrollArea*>(control))
            target = view->viewport();
        // The point lies near the top left corner, which in a grid falls into the first row. The
        // grid tests depend on this.
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(5, 5));
        QCoreApplication::processEvents();
    }
};

TEST_F(Publikacje, TheListAddsOnItsEmptyRowAndEditsOnADoubleClick) {
    Tf_karta& k = *okno_;
    Wykaz();
    EXPECT_EQ(k.tb_wykaz_publ_dodaj->toolTip(), QStringLiteral("dodaj nowy element listy"));
    EXPECT_EQ(k.tb_wykaz_publ_edytuj->toolTip(), QStringLiteral("edytuj zaznaczony element listy"));
    EXPECT_EQ(k.tb_wykaz_publ_usun->toolTip(), QStringLiteral("usuń zaznaczony element listy"));
    EXPECT_EQ(k.tb_wykaz_publ_usun_all->toolTip(), QStringLiteral("usuń wszystkie elementy listy"));
    EXPECT_EQ(k.sg_wykaz_publikacji->ColCount(), 2);
    // Column 0 holds the id and has no width; column 1 with the text takes the viewport less one
    // pixel.
    EXPECT_EQ(k.sg_wykaz_publikacji->ColWidths(0), 0);
    EXPECT_EQ(qxpTag(k.sg_wykaz_publikacji), 1);
    EXPECT_EQ(k.sg_wykaz_publikacji->ColWidths(1),
              k.sg_wykaz_publikacji->viewport()->width() - 1);

    // The empty row: a click adds.
    Kliknij(k.sg_wykaz_publikacji);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.F_TypOperacji, toWstaw);
    EXPECT_TRUE(Zablokowane());
    // Leaves the editor without storing, which also has to take the lock off the tree and the
    // menus.
    Kliknij(k.Button24);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykaz_publikacji);
    EXPECT_FALSE(Zablokowane());

    // A row: a click does nothing, a double click edits what the data
    // module loaded.
    Wypelnij(k.sg_wykaz_publikacji, {{"4", "J. Nowak, O kryształach"}});
    // The same click as on the blank row above, now on a row with an id: the page must not change.
    Kliknij(k.sg_wykaz_publikacji);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykaz_publikacji);
    // The kind and the empty journal id are set by hand, in place of a loaded publication. Index 2
    // is a kind without a journal row, so the row must be hidden once the editor opens.
    k.cb_rodzaj_publikacji->setCurrentIndex(2);
    k.czasopismo_id->SetCaption(QString());
    QTest::mouseDClick(k.sg_wykaz_publikacji->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.F_TypOperacji, toEdytuj);
    EXPECT_TRUE(k.p_czasopismo->isHidden());
    EXPECT_EQ(k.Label53->text(), Tf_karta::tekst_Label53(2));
    EXPECT_TRUE(Zablokowane());
}

TEST_F(Publikacje, AddEmptiesTheEditorAndEditFollowsTheJournalIdentifier) {
    Tf_karta& k = *okno_;
    Nowa();
    // What an earlier publication left behind.
    k.rtf_tytul->setPlainText(QStringLiteral("Stary tytuł"));
    k.rtf_wskaznik->setPlainText(QStringLiteral("s. 1-2"));
    k.rtf_stre_ang->setPlainText(QStringLiteral("Abstract"));
    k.rtf_stre_pol->setPlainText(QStringLiteral("Streszczenie"));
    k.e_czasopismo->setText(QStringLiteral("Acta Physica"));
    k.czasopismo_id->SetCaption(QStringLiteral("12"));
    k.e_rok->SetText(QStringLiteral("2010"));
    k.cb_jezyk->setCurrentIndex(1);
    k.cb_rodzaj_publikacji->setCurrentIndex(3);
    Wypelnij(k.sg_autorzy_publikacji, {{"1", "Jan Nowak"}});
    Wypelnij(k.sg_jednostki_publikacji, {{"2", "Uniwersytet"}});
    // The two buttons are put opposite to their state for a new publication, so the add has to
    // switch both.
    k.b_czasopismo_szukaj->setEnabled(false);
    k.b_czasopismo_usun->setEnabled(true);
    Kliknij(k.Button24);

    k.tb_wykaz_publ_dodajClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.cb_rodzaj_publikacji->currentText(),
              QStringLiteral("artykuł w czasopiśmie z listy Ministra"));
    EXPECT_FALSE(k.p_czasopismo->isHidden());
    for (const QTextEdit* field : {static_cast<QTextEdit*>(k.rtf_tytul),
                                   static_cast<QTextEdit*>(k.rtf_wskaznik),
                                   static_cast<QTextEdit*>(k.rtf_stre_ang),
                                   static_cast<QTextEdit*>(k.rtf_stre_pol)})
        EXPECT_TRUE(field->toPlainText().isEmpty()) << field->objectName().toStdString();
    EXPECT_TRUE(k.e_czasopismo->text().isEmpty());
    EXPECT_TRUE(k.czasopismo_id->text().isEmpty());
    // The masked field returns blanks for positions without a digit, so an empty year is compared
    // after trimming.
    EXPECT_EQ(k.e_rok->Text().trimmed(), QString());
    EXPECT_EQ(k.cb_jezyk->currentIndex(), 0);
    // The emptied grids keep one blank row, the place where a click or Return opens the list.
    for (const TStringGridPR* grid : {k.sg_autorzy_publikacji, k.sg_jednostki_publikacji})
        EXPECT_EQ(Wiersze(grid), (QList<QStringList>{{QString(), QString()}}));
    EXPECT_TRUE(k.b_czasopismo_szukaj->isEnabled());
    EXPECT_FALSE(k.b_czasopismo_usun->isEnabled());
    // Nothing has been changed yet, so there is nothing to store; leaving is possible at once.
    EXPECT_FALSE(k.Button23->isEnabled());
    EXPECT_TRUE(k.Button24->isEnabled());
    EXPECT_EQ(k.focusWidget(), k.cb_rodzaj_publikacji);
    EXPECT_TRUE(Zablokowane());

    // Edit: the buttons by the loaded journal identifier.
    Kliknij(k.Button24);
    Wypelnij(k.sg_wykaz_publikacji, {{"4", "J. Nowak, O kryształach"}});
    // The journal's text is the same in both rounds and the id alone differs. With "77" the
    // journal counts as identified and can be removed; with no id it can be searched for.
    for (const bool identified : {true, false}) {
        k.cb_rodzaj_publikacji->setCurrentIndex(0);
        k.czasopismo_id->SetCaption(identified ? QStringLiteral("77") : QString());
        k.tb_wykaz_publ_edytujClick();
        EXPECT_EQ(k.b_czasopismo_szukaj->isEnabled(), !identified);
        EXPECT_EQ(k.b_czasopismo_usun->isEnabled(), identified);
        EXPECT_FALSE(k.p_czasopismo->isHidden());
        EXPECT_TRUE(Zablokowane());
        Kliknij(k.Button24);
    }
}

TEST_F(Publikacje, TheKindSetsTheJournalRowTheHelpAndTheReferenceHint) {
    Tf_karta& k = *okno_;
    Nowa();
    // This sentence belongs to the help of the one kind that has a journal row; the help for the
    // other kinds must not contain it.
    const QString extension = QStringLiteral(
        "W programie dołączona jest lista czasopism MNiSW. Jeśli artykuł został zamieszczony w "
        "czasopiśmie z tej listy, prosimy o jego wybranie.");
    EXPECT_TRUE(k.podpowiedz->toPlainText().contains(extension));
    const struct {
        const char* kind;
        const char* hint;
    } cases[] = {
        {"artykuł w innym czasopiśmie",
         "W pozycji \"wskaźnik literaturowy\" należy wpisać nazwą i numer czasopisma i strony."},
        {"monografia",
         "W pozycji \"wskaźnik literaturowy\" należy wpisać wydawcę, miejsce wydania i strony."},
        {"podręcznik",
         "W pozycji \"wskaźnik literaturowy\" należy wpisać wydawcę, miejsce wydania i strony."},
        {"materiały konferencyjne", "W pozycji \"wskaźnik literaturowy\" należy wpisać nazwę "
                                    "konferencji i miejsce, gdzie się odbywała."},
        {"inne", ""},
        {"artykuł w czasopiśmie z listy Ministra",
         "W pozycji \"wskaźnik literaturowy\" należy wpisać numer czasopisma i strony."},
    };
    // A new publication already stands on the kind from the Minister's list, so that kind comes
    // last in the table: every choice is then a real change.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        // Journal, id, change flag and store button are set back in each round, so the checks show
        // the effect of this one choice and not of an earlier one.
        k.e_czasopismo->setText(QStringLiteral("Acta Physica"));
        k.czasopismo_id->SetCaption(QStringLiteral("12"));
        k.F_zmienione = false;
        k.Button23->setEnabled(false);
        // The prefix is long enough to part the two article kinds: "artykuł w czasopiśmie"
        // matches, "artykuł w innym" does not.
        const bool listed = QString::fromUtf8(c.kind).startsWith(QStringLiteral("artykuł w cz"));
        Wybierz(k.cb_rodzaj_publikacji, QString::fromUtf8(c.kind));
        EXPECT_TRUE(k.e_czasopismo->text().isEmpty());
        EXPECT_TRUE(k.czasopismo_id->text().isEmpty());
        EXPECT_EQ(k.p_czasopismo->isHidden(), !listed);
        EXPECT_EQ(k.Label53->text(), QString::fromUtf8(c.hint));
        EXPECT_EQ(k.podpowiedz->toPlainText().contains(extension), listed);
        EXPECT_TRUE(k.podpowiedz->toPlainText().startsWith(
            QStringLiteral("Nie należy wykazywać publikacji")));
        // Choosing a kind counts as a change of the publication, so storing becomes possible.
        EXPECT_TRUE(k.F_zmienione);
        EXPECT_TRUE(k.Button23->isEnabled());
        // The hint stands 4 px under the reference, as wide; a hidden journal
        // row takes no room.
        if (!k.Label53->text().isEmpty()) {
            EXPECT_EQ(k.Label53->y(), k.rtf_wskaznik->y() + k.rtf_wskaznik->height() + 4);
            EXPECT_EQ(k.Label53->x(), k.rtf_wskaznik->x());
            EXPECT_EQ(k.Label53->width(), k.rtf_wskaznik->width());
        }
        // With the journal row shown, Panel95 starts right under it. With the row hidden, it moves
        // up to Panel98, leaving 2 px for the splitter between them.
        EXPECT_EQ(k.Panel95->y(), listed ? k.p_czasopismo->y() + k.p_czasopismo->height()
                                         : k.Panel98->y() + k.Panel98->height() + 2);
    }
}

TEST_F(Publikacje, AYearOutsideTheListIsRefusedWhenLeft) {
    Tf_karta& k = *okno_;
    Nowa();
    // Taken from today's date, because the upper limit moves with the calendar: the current year
    // is accepted and the next one refused.
    const int next = QDate::currentDate().year() + 1;
    const struct {
        QString typed;
        bool refused;
    } cases[] = {
        {QStringLiteral("1999"), true},        {QString::number(next), true},
        {QStringLiteral("99"), true},          {QStringLiteral("2000"), false},
        {QString::number(next - 1), false},    {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // The mask has fixed positions, so the field is emptied and the cursor set to 0; otherwise
        // the digits could land in the middle.
        k.e_rok->SetText(QString());
        k.e_rok->setFocus();
        k.e_rok->setCursorPosition(0);
        QTest::keyClicks(k.e_rok, c.typed);
        int messages = 0;
        // The answer is queued for refused years alone, and it must be there before Tab leaves the
        // field and the message opens.
        if (c.refused)
            Wiadomosc(QStringLiteral("Niepoprawnie podany rok wydania"), &messages);
        QTest::keyClick(k.e_rok, Qt::Key_Tab);
        EXPECT_EQ(messages, c.refused ? 1 : 0);
        // A refused year brings the focus back to the year field; an accepted one, like an empty
        // field, lets Tab go on to the language.
        EXPECT_EQ(k.focusWidget(), c.refused ? static_cast<QWidget*>(k.e_rok)
                                             : static_cast<QWidget*>(k.cb_jezyk));
    }
    // A text that is no number gets no message.
    k.e_rok->SetText(QStringLiteral("2 1"));
    // The mask has four positions and fills the last with a blank. The gap between the digits is
    // what makes the text no number.
    ASSERT_EQ(k.e_rok->Text(), QStringLiteral("2 1 "));
    k.e_rok->setFocus();
    QTest::keyClick(k.e_rok, Qt::Key_Tab);
    EXPECT_EQ(k.focusWidget(), k.cb_jezyk);
}

TEST_F(Publikacje, TheJournalIsLookedUpInTheListOfThePublicationsYear) {
    Tf_karta& k = *okno_;
    Nowa();
    EXPECT_EQ(k.naglowek_czasopism->Caption(),
              QStringLiteral("Aktualny wykaz czasopism punktowanych MNiSW oraz ERIH"));
    EXPECT_FALSE(k.cb_czasopismo_rok->isEnabled());
    // Six years from 2009 to 2014, so the index is the year less 2009: 2011 has index 2 and 2014
    // has index 5. The box is disabled because the year follows from the publication.
    EXPECT_EQ(k.cb_czasopismo_rok->count(), 6);
    EXPECT_EQ(k.cb_czasopismo_rok->itemText(0), QStringLiteral("2009"));
    EXPECT_EQ(k.cb_czasopismo_rok->itemText(5), QStringLiteral("2014"));
    EXPECT_EQ(k.b_czasopismo_first->toolTip(),
              QStringLiteral("znajduje pierwsze wystąpienie podanego fragmentu nazwy czasopisma"));
    EXPECT_EQ(k.dbg_czasopisma->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("Czasopismo"));

    // A year the lists do not cover is said, with the list shown instead.
    const struct {
        const char* year;
        int selected;
        const char* journal;
        const char* filter;
        const char* message;
    } cases[] = {
        {"2007", -1, "Acta O'Brien", "lczasopismo like '%acta o''brien%' and rok=2006",
         "Listy czasopism obejmują lata 2009-2014; dla roku wydania 2007 pokazano czasopisma z "
         "listy z roku 2006."},
        {"2023", 5, "", "",
         "Listy czasopism obejmują lata 2009-2014; dla roku wydania 2023 pokazano czasopisma z "
         "listy z roku 2014."},
        {"2011", 2, "Studia", "lczasopismo like '%studia%' and rok=2011", nullptr},
    };
    // 2007 falls back to the list of 2006, which the box does not offer, so the selection is -1
    // while the filter says rok=2006. 2023 falls back to 2014, index 5. 2011 has a list of its own
    // and brings no message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        k.e_rok->SetText(QString::fromUtf8(c.year));
        k.e_czasopismo->setText(QString::fromUtf8(c.journal));
        int said = 0;
        if (c.message)
            Wiadomosc(QString::fromUtf8(c.message), &said);
        // Year and journal text are already set, because this click reads both to pick the list
        // and to prepare the search.
        Kliknij(k.e_czasopismo);
        EXPECT_EQ(said, c.message ? 1 : 0);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
        EXPECT_EQ(k.cb_czasopismo_rok->currentIndex(), c.selected);
        EXPECT_EQ(k.e_czasopismo_szukaj->text(), QString::fromUtf8(c.journal));
        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QStringLiteral("Szukaj czasopisma")));
        // The text goes into the filter in lower case with its apostrophe doubled: "Acta O'Brien"
        // becomes 'acta o''brien'. Without a text, as for 2023, the filter stays empty although a
        // year is selected.
        EXPECT_EQ(k.F_filtr_czasopism, QString::fromUtf8(c.filter));
        EXPECT_TRUE(Zablokowane());
        // Return in the search text runs "znajdź".
        k.F_filtr_czasopism.clear();
        k.e_czasopismo_szukaj->setText(QStringLiteral("Nature"));
        QTest::keyClick(k.e_czasopismo_szukaj, Qt::Key_Return);
        EXPECT_TRUE(k.F_filtr_czasopism.startsWith(QStringLiteral("lczasopismo like '%nature%'")));
        // "wróć": back in the editor, at the journal while none is chosen.
        Kliknij(k.Button30);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_EQ(k.focusWidget(), k.e_czasopismo);
    }

    // Fewer than four digits: the year first.
    k.e_rok->SetText(QStringLiteral("201"));
    int messages = 0;
    const QString bezRoku =
        QStringLiteral("Przed wskazaniem czasopisma musi zostać podany \"Rok wydania\"\nCzasopisma "
                       "wybiera się z listy Ministra ogłoszonej na rok wydania publikacji.");
    Wiadomosc(bezRoku, &messages);
    Kliknij(k.b_czasopismo_szukaj);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.focusWidget(), k.e_rok);

    // The year is typed where it is missing.
    EXPECT_EQ(k.e_rok->cursorPosition(), 3);
    QTest::keyClick(k.e_rok, Qt::Key_1);
    EXPECT_EQ(k.e_rok->Text(), QStringLiteral("2011"));

    // Typing into the journal field without a year: no message takes the
    // letters; they are kept for the lookup, shown greyed in the field, and
    // the hint asks for the year. Return asks for the lookup: the message,
    // then the year, typed from its start; Return again looks the typed
    // name up.
    Aktywne();
    k.e_czasopismo->clear();
    k.e_rok->SetText(QString());
    k.e_czasopismo->setFocus();
    // Backspace removes the last "l" and the next key puts it back: the kept letters can be
    // corrected although the field itself stays empty.
    QTest::keyClicks(k.e_czasopismo, QStringLiteral("Przegl"));
    QTest::keyClick(k.e_czasopismo, Qt::Key_Backspace);
    QTest::keyClick(k.e_czasopismo, 'l');
    // Still the one message from the incomplete year above, so the typing has brought up none.
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.focusWidget(), k.e_czasopismo);
    EXPECT_TRUE(k.e_czasopismo->text().isEmpty());
    EXPECT_EQ(k.e_czasopismo->placeholderText(), QStringLiteral("Przegl"));
    EXPECT_EQ(k.podpowiedz->toPlainText(), bezRoku);
    // Queued here, just before Return, as this is the key that asks for the lookup and brings up
    // the message.
    Wiadomosc(bezRoku, &messages);
    QTest::keyClick(k.e_czasopismo, Qt::Key_Return);
    EXPECT_EQ(messages, 2);
    Aktywne();
    ASSERT_EQ(k.focusWidget(), k.e_rok);
    // The year is empty, so typing starts at position 0, unlike above, where three digits were
    // already there.
    EXPECT_EQ(k.e_rok->cursorPosition(), 0);
    QTest::keyClicks(k.e_rok, QStringLiteral("2011"));
    EXPECT_EQ(k.e_rok->Text(), QStringLiteral("2011"));
    k.e_czasopismo->setFocus();
    QTest::keyClick(k.e_czasopismo, Qt::Key_Return);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
    // The kept letters become the search text, and the filter takes them in lower case with the
    // year just typed.
    EXPECT_EQ(k.e_czasopismo_szukaj->text(), QStringLiteral("Przegl"));
    EXPECT_EQ(k.F_filtr_czasopism, QStringLiteral("lczasopismo like '%przegl%' and rok=2011"));
    // Once the letters have been handed over to the lookup, the greyed text must be gone from the
    // field.
    EXPECT_TRUE(k.e_czasopismo->placeholderText().isEmpty());
    Kliknij(k.Button30);
    EXPECT_EQ(k.focusWidget(), k.e_czasopismo);

    // With a year: the list at the first letter, searched for what was
    // typed, the typing going on in the search text.

    QTest::keyClick(k.e_czasopismo, 'S');
    // The first letter has changed the page, so the next ones go to the widget that has the focus
    // now. "S" and then "tu" must arrive in the search text as "Stu", with no letter lost or
    // doubled.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tu"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
    EXPECT_EQ(k.e_czasopismo_szukaj->text(), QStringLiteral("Stu"));
    EXPECT_EQ(k.focusWidget(), k.e_czasopismo_szukaj);
    k.PageControl1->setCurrentWidget(k.publikacja);

    // "usuń identyfikację"; a year in the list leaves no message behind.
    k.e_rok->SetText(QStringLiteral("2011"));
    // An identified journal is set up by hand: text, id and the button states that go with them.
    // The change flag is cleared, so the removal itself has to set it.
    k.e_czasopismo->setText(QStringLiteral("Acta Physica"));
    k.czasopismo_id->SetCaption(QStringLiteral("12"));
    k.b_czasopismo_usun->setEnabled(true);
    k.b_czasopismo_szukaj->setEnabled(false);
    k.F_zmienione = false;
    Kliknij(k.b_czasopismo_usun);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.e_czasopismo->text().isEmpty());
    EXPECT_TRUE(k.czasopismo_id->text().isEmpty());
    EXPECT_TRUE(k.b_czasopismo_szukaj->isEnabled());
    EXPECT_FALSE(k.b_czasopismo_usun->isEnabled());
    EXPECT_EQ(k.focusWidget(), k.e_czasopismo);
}

TEST_F(Publikacje, FormattedFieldsAreEditedOnTheRichTextPageAndComeBackIntact) {
    Tf_karta& k = *okno_;
    Nowa();

    // The title: empty, it cannot be stored; over 2000 tagged characters it
    // is refused.
    Kliknij(k.rtf_tytul);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    // F_RTFedit remembers which field the shared editor works for, and is null again once the
    // editor is left.
    EXPECT_EQ(k.F_RTFedit, k.rtf_tytul);
    EXPECT_EQ(k.Panel31->Caption(), QStringLiteral("Tytuł:"));
    EXPECT_FALSE(k.Panel31->font().bold());
    EXPECT_EQ(k.Panel31->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(k.focusWidget(), k.Editor);
    // Opening a field is no change in itself; it neither sets the flag nor enables the button that
    // accepts the text.
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_TRUE(k.Button2->isEnabled());
    EXPECT_FALSE(k.Button1->isEnabled());
    EXPECT_TRUE(Zablokowane());
    // Blanks count as an empty title, so the accepting button stays off.
    k.Editor->setPlainText(QStringLiteral("   "));
    EXPECT_FALSE(k.Button1->isEnabled());
    // One character over the limit of 2000. The text has no formatting, so the tagged length is
    // also 2001, the number the message must name.
    k.Editor->setPlainText(QString(2001, u'a'));
    EXPECT_TRUE(k.Button1->isEnabled());
    int messages = 0;
    Wiadomosc(QStringLiteral("Zawartość edytowanego pola nie może zostać zapisana.\n"
                             "Przekroczono maksymalną dozwoloną długość tekstu (po przetłumaczeniu "
                             "na format zapisu w bazie QIM XAW).\nDozwolona liczba znaków: 2000\n"
                             "Aktualna liczba znaków: 2001"),
              &messages);
    Kliknij(k.Button1);
    EXPECT_EQ(messages, 1);
    // The refusal leaves the editor open with its text, so it can be shortened or skipped.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    EXPECT_TRUE(Zablokowane());
    // "pomiń": the title as it was.
    Kliknij(k.Button2);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.F_RTFedit, nullptr);
    EXPECT_TRUE(k.rtf_tytul->toPlainText().isEmpty());
    EXPECT_TRUE(Zablokowane());
    // Back in the editor the field has the focus without opening again.
    EXPECT_EQ(k.focusWidget(), k.rtf_tytul);

    // A summary with bold and subscript comes back with them.
    Kliknij(k.rtf_stre_pol);
    EXPECT_EQ(k.Panel31->Caption(), QStringLiteral("Streszczenie w języku polskim:"));
    // The text is inserted in three runs, each with its own format: "H" plain, "2" as subscript
    // and "O" bold.
    QTextCursor cursor(k.Editor->document());
    cursor.insertText(QStringLiteral("H"));
    QTextCharFormat sub;
    sub.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    cursor.insertText(QStringLiteral("2"), sub);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("O"), bold);
    // Switched off beforehand, so that accepting the text has to switch it on.
    k.Button23->setEnabled(false);
    Kliknij(k.Button1);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(k.F_RTFedit, nullptr);
    // rtf2html() writes the tags where the format changes: <sub> before "2", and before "O" first
    // <b> and then </sub>. Bold that runs to the end gets no closing tag here. The same string is
    // compared again below to show that the formatting is unchanged.
    EXPECT_EQ(rtf2html(*k.rtf_stre_pol), QStringLiteral("H<sub>2<b></sub>O"));
    EXPECT_TRUE(k.Button23->isEnabled());
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(Zablokowane());

    // Opened again it shows its text; "pomiń" keeps the field.
    Kliknij(k.rtf_wskaznik);
    EXPECT_EQ(k.Panel31->Caption(), QStringLiteral("Wskaźnik literaturowy:"));
    Kliknij(k.Button2);
    // Tab passes through a field; Return or a typed letter opens it, the
    // letter going on into the editor.
    QTest::keyClick(k.rtf_wskaznik, Qt::Key_Tab);
    QTest::keyClick(k.e_rok, Qt::Key_Tab);
    QTest::keyClick(k.cb_jezyk, Qt::Key_Tab);
    EXPECT_EQ(k.focusWidget(), k.rtf_stre_ang);
    EXPECT_EQ(k.F_RTFedit, nullptr);
    QTest::keyClick(k.rtf_stre_ang, Qt::Key_Return);
    EXPECT_EQ(k.F_RTFedit, k.rtf_stre_ang);
    EXPECT_EQ(k.Panel31->Caption(), QStringLiteral("Streszczenie w języku angielskim:"));
    Kliknij(k.Button2);
    QTest::keyClick(k.rtf_stre_ang, Qt::Key_Tab);
    EXPECT_EQ(k.focusWidget(), k.rtf_stre_pol);
    EXPECT_EQ(k.F_RTFedit, nullptr);
    // The key both opens the field and types: the editor holds the former "H2O" with an "x" at its
    // end.
    QTest::keyClick(k.rtf_stre_pol, Qt::Key_X);
    EXPECT_EQ(k.F_RTFedit, k.rtf_stre_pol);
    EXPECT_EQ(k.focusWidget(), k.Editor);
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("H2Ox"));
    EXPECT_TRUE(k.Button1->isEnabled());
    // With the "x" deleted the tagged text equals the stored one, so the formatting went into the
    // editor along with the letters.
    QTextCursor koniec(k.Editor->document());
    koniec.movePosition(QTextCursor::End);
    koniec.deletePreviousChar();
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("H<sub>2<b></sub>O"));
    // The editor's text is replaced and then skipped, which must leave the field with its former
    // text and formatting.
    k.Editor->setPlainText(QStringLiteral("inny"));
    Kliknij(k.Button2);
    EXPECT_EQ(rtf2html(*k.rtf_stre_pol), QStringLiteral("H<sub>2<b></sub>O"));
    EXPECT_TRUE(Zablokowane());
    // The section itself gives 0; the lengths are set by field instead: 4000 for the reference and
    // 10000 for a summary, beside the 2000 of the title seen above.
    EXPECT_EQ(Tf_karta::limit_dlugosci(kSekcja), 0);
    EXPECT_EQ(k.limit_pola(k.rtf_wskaznik), 4000);
    EXPECT_EQ(k.limit_pola(k.rtf_stre_ang), 10000);
}

TEST_F(Publikacje, TheAuthorAndUnitListsMakeARoundTripThroughTheListPage) {
    Tf_karta& k = *okno_;
    Nowa();
    // The ids 3, 1, 7 are in no sorted order, so a sort on either way would show in the
    // comparison.
    const QList<QStringList> authors = {
        {"3", "Jan Kowalski"}, {"1", "Anna Nowak"}, {"7", "Piotr Zieliński"}};
    Wypelnij(k.sg_autorzy_publikacji, authors);
    // Set by hand to a value that differs from the one an add leaves behind, so that its return
    // from the list page can be recognised.
    k.F_TypOperacji = toEdytuj;
    k.Button23->setEnabled(false);

    Kliknij(k.sg_autorzy_publikacji);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_EQ(k.F_TypObiektu, toAutorPublikacji);
    // The list page uses F_TypOperacji for its own entries, so the operation of the publication is
    // kept apart in this field until the way back.
    EXPECT_EQ(k.F_TypOperacjiPublikacje, toEdytuj);
    EXPECT_EQ(Wiersze(k.sg_wykaz), authors);
    EXPECT_EQ(k.Panel38->Caption(), QStringLiteral("Autorzy publikacji"));
    EXPECT_TRUE(Wymagana(k.Panel38));
    EXPECT_FALSE(k.Button3->isHidden());
    EXPECT_EQ(k.Button3->text(), QStringLiteral("wróć do publikacji"));
    EXPECT_TRUE(k.Button4->isHidden());
    EXPECT_FALSE(k.Panel34->isHidden());
    EXPECT_EQ(k.Panel33->Caption(), QStringLiteral("Osoby dotychczas użyte w programie"));
    // The two lists share the width left beside Panel35 in equal halves, rounded down.
    EXPECT_EQ(k.Panel34->width(), (k.wykazy->ClientWidth() - k.Panel35->width()) / 2);
    EXPECT_TRUE(k.Button23->isEnabled());
    // None used so far: the page starts on the authors, where Return adds
    // a new one.
    ASSERT_TRUE(k.sg_wykaz_wszystkie->PustaLista());
    EXPECT_EQ(k.focusWidget(), k.sg_wykaz);
    EXPECT_TRUE(Zablokowane());

    // An author added and skipped on the way keeps the lock.
    k.tb_wykazy_dodajClick();
    // The person's page is opened from within the publication. Leaving it must lead back to the
    // list page and not unlock the tree and the menus.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    Kliknij(k.Button12);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_TRUE(Zablokowane());

    // The flag and the button are cleared, so both have to be set by the way back to the
    // publication.
    k.F_zmienione = false;
    k.Button23->setEnabled(false);
    Kliknij(k.Button3);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    EXPECT_EQ(Wiersze(k.sg_autorzy_publikacji), authors);
    // Object type and operation are those of the publication again, not those of the authors'
    // list.
    EXPECT_EQ(k.F_TypObiektu, toPublikacja);
    EXPECT_EQ(k.F_TypOperacji, toEdytuj);
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button23->isEnabled());
    EXPECT_TRUE(k.Button3->isHidden());
    EXPECT_FALSE(k.Button4->isHidden());
    EXPECT_TRUE(Zablokowane());
    EXPECT_EQ(k.focusWidget(), k.sg_autorzy_publikacji);

    // The units: their own caption, in regular type, and the institutions.
    k.F_TypOperacji = toWstaw;
    Kliknij(k.sg_jednostki_publikacji);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_EQ(k.F_TypObiektu, toJednostkaPublikacji);
    EXPECT_EQ(k.Panel38->Caption(), QStringLiteral("Jednostki afiliowane w publikacji"));
    EXPECT_FALSE(k.Panel38->font().bold());
    EXPECT_EQ(k.Panel33->Caption(), QStringLiteral("Instytucje dotychczas użyte w programie"));
    // The rows are changed on the list page itself, so what comes back can only have been copied
    // from there. The authors must stay as they were, although both lists go through the same
    // grid.
    Wypelnij(k.sg_wykaz, {{"5", "Politechnika"}, {"2", "Uniwersytet"}});
    Kliknij(k.Button3);
    EXPECT_EQ(Wiersze(k.sg_jednostki_publikacji),
              (QList<QStringList>{{"5", "Politechnika"}, {"2", "Uniwersytet"}}));
    EXPECT_EQ(Wiersze(k.sg_autorzy_publikacji), authors);
    EXPECT_EQ(k.F_TypOperacji, toWstaw);
}

TEST_F(Publikacje, TabWalksTheRowsTopDownThroughEveryPassage) {
    Tf_karta& k = *okno_;
    Nowa();
    // A year inside the accepted range, so Tab can leave the year field without a message.
    k.e_rok->SetText(QStringLiteral("2010"));
    k.cb_rodzaj_publikacji->setFocus();
    const auto tab = [&k] {
        QTest::keyClick(k.focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    };
    // Tab stops at each formatted field and each grid without opening it,
    // Return opens it: a field on RTFEdit, a grid on the list page; "pomiń"
    // and "wróć do publikacji" come back to it.
    const auto otworz = [&k](TqxpRichEdit* aPole) {
        EXPECT_EQ(k.focusWidget(), aPole);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_EQ(k.F_RTFedit, nullptr);
        QTest::keyClick(aPole, Qt::Key_Return);
        EXPECT_EQ(k.F_RTFedit, aPole);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    };
    // Does the same for a grid, but also comes back through Button3, so the caller can go straight
    // on with Tab.
    const auto lista = [&](TStringGridPR* aSiatka, TTypObiektu aTyp) {
        EXPECT_EQ(k.focusWidget(), aSiatka);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_TRUE(aSiatka->currentIndex().isValid());
        QTest::keyClick(aSiatka, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        EXPECT_EQ(k.F_TypObiektu, aTyp);
        Kliknij(k.Button3);
        EXPECT_EQ(k.focusWidget(), aSiatka);
    };
    tab();
    otworz(k.rtf_tytul);
    Kliknij(k.Button2);
    tab();
    lista(k.sg_autorzy_publikacji, toAutorPublikacji);
    tab();
    // This stop exists because a new publication starts with the kind that shows the journal row.
    EXPECT_EQ(k.focusWidget(), k.e_czasopismo);
    tab();
    EXPECT_EQ(k.focusWidget(), k.b_czasopismo_szukaj);
    // "usuń identyfikację" is disabled.
    tab();
    // The search button is followed by the reference, as a disabled button takes no focus.
    otworz(k.rtf_wskaznik);
    Kliknij(k.Button2);
    tab();
    EXPECT_EQ(k.focusWidget(), k.e_rok);
    tab();
    EXPECT_EQ(k.focusWidget(), k.cb_jezyk);
    tab();
    otworz(k.rtf_stre_ang);
    Kliknij(k.Button2);
    tab();
    otworz(k.rtf_stre_pol);
    Kliknij(k.Button2);
    tab();
    lista(k.sg_jednostki_publikacji, toJednostkaPublikacji);
    tab();
    EXPECT_EQ(k.focusWidget(), k.Button24);
    tab();
    // For a new publication this button is disabled and would be passed over. It can be reached
    // here because coming back from the lists has enabled it.
    EXPECT_EQ(k.focusWidget(), k.Button23);
}

// The author and unit grids by keys: Tab and Shift+Tab pass them standing
// on their first row (also the blank row of an empty list) and a typed
// letter opens nothing; Return, keypad Enter and a click, also on the grid
// that has the focus, open the list page with the grid's rows, and "wróć do
// publikacji" gives the focus back to the grid.
TEST_F(Publikacje, TheGridsOpenTheirListOnReturnOrAClickAndTabPassesThem) {
    Tf_karta& k = *okno_;
    const struct {
        const char* opis;
        bool autorzy;
        QList<QStringList> wiersze;
    } przypadki[] = {
        {"authors, empty", true, {{"", ""}}},
        {"authors, two", true, {{"3", "Jan Kowalski"}, {"1", "Anna Nowak"}}},
        {"units, empty", false, {{"", ""}}},
        {"units, two", false, {{"5", "Politechnika"}, {"2", "Uniwersytet"}}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // Each case starts with a fresh publication; afterwards the rows of the case are written
        // into its grid.
        Nowa();
        TStringGridPR* siatka = p.autorzy ? k.sg_autorzy_publikacji : k.sg_jednostki_publikacji;
        // The field just before the grid in Tab order, so that one Tab from it must arrive at the
        // grid.
        TqxpRichEdit* przed = p.autorzy ? k.rtf_tytul : k.rtf_stre_pol;
        const TTypObiektu typ = p.autorzy ? toAutorPublikacji : toJednostkaPublikacji;
        Wypelnij(siatka, p.wiersze);
        Aktywne();
        const auto klawisz = [&k](Qt::Key aKey, Qt::KeyboardModifiers aMod = Qt::NoModifier) {
            QTest::keyClick(k.focusWidget(), aKey, aMod);
            QCoreApplication::processEvents();
        };
        const auto przechodzi = [&] {
            EXPECT_EQ(k.focusWidget(), siatka);
            EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
            // Column 1 is the current one because column 0, the id, has no width and a current
            // cell there could not be seen.
            EXPECT_EQ(siatka->currentRow(), 0);
            EXPECT_EQ(siatka->currentColumn(), 1);
        };
        // Compares the list page with the rows of the case and returns through Button3. The grid
        // then has the focus again, which is where the next way of opening starts.
        const auto otwiera = [&](const char* jak) {
            SCOPED_TRACE(jak);
            EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
            EXPECT_EQ(k.F_TypObiektu, typ);
            EXPECT_EQ(Wiersze(k.sg_wykaz), p.wiersze);
            Kliknij(k.Button3);
            EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
            EXPECT_EQ(k.focusWidget(), siatka);
            EXPECT_EQ(Wiersze(siatka), p.wiersze);
        };
        przed->setFocus();
        klawisz(Qt::Key_Tab);
        przechodzi();
        // A formatted field opens on a letter and passes it on; a grid must stay as it is.
        klawisz(Qt::Key_A);
        przechodzi();
        const QImage zFokusem = siatka->grab().toImage();
        // On past it and back to it; the focus was seen on it, also on the
        // blank row of an empty list.
        klawisz(Qt::Key_Tab);
        EXPECT_NE(k.focusWidget(), siatka);
        // The picture without the focus must differ from the one taken with it, which shows that
        // the focus is drawn even when the single row is blank.
        EXPECT_NE(siatka->grab().toImage(), zFokusem);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        // Qt reports Shift+Tab as a key of its own, Key_Backtab.
        klawisz(Qt::Key_Backtab);
        przechodzi();

        klawisz(Qt::Key_Return);
        otwiera("Return");
        klawisz(Qt::Key_Enter, Qt::KeypadModifier);
        otwiera("Enter");
        // The grid already has the focus, so this click brings no change of focus that could open
        // the list; the click has to do it.
        Kliknij(siatka);
        otwiera("a click on the focused grid");
        k.Button24Click();
    }
}

TEST_F(Publikacje, LayoutFollowsTheColumnAndTheSplittersResizeTheirRows) {
    Tf_karta& k = *okno_;
    for (const int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Nowa();
        okno_->resize(1200, 900);
        QCoreApplication::processEvents();
        const QFontMetrics metrics(k.F_Font);
        // The panel inside the scroll box carries the rows; its client width is the one that
        // counts for the right edges.
        auto* rows = static_cast<TqxpPanel*>(k.ScrollBox1->widget());
        const int client = rows->ClientWidth();
        // Left edge of the inputs: the wider of the two captions plus 8 px, which are 4 before the
        // caption and 4 after it. It grows with the font, so it is computed from the metrics and
        // not given as a number.
        const int x = std::max(metrics.horizontalAdvance(QStringLiteral("Rok wydania:")),
                               metrics.horizontalAdvance(
                                   QStringLiteral("Streszczenie w języku angielskim:"))) +
                      8;
        const struct {
            TqxpLabel* label;
            QWidget* input;
        } fields[] = {{k.l_rodzaj_publikacji, k.cb_rodzaj_publikacji},
                      {k.l_tytul, k.rtf_tytul},
                      {k.l_autorzy_publikacji, k.sg_autorzy_publikacji},
                      {k.l_czasopismo, k.e_czasopismo},
                      {k.l_wskaznik, k.rtf_wskaznik},
                      {k.l_rok, k.e_rok},
                      {k.l_jezyk, k.cb_jezyk},
                      {k.l_stre_ang, k.rtf_stre_ang},
                      {k.l_stre_pol, k.rtf_stre_pol}};
        for (const auto& f : fields) {
            SCOPED_TRACE(f.label->text().toStdString());
            EXPECT_EQ(f.input->x(), x);
            // The captions are aligned to the right: whatever their width, they end 4 px before
            // the inputs.
            EXPECT_EQ(f.label->x() + f.label->width(), x - 4);
        }
        EXPECT_EQ(k.l_tytul->y(), 6);
        // Stretched inputs end 4 px from the right edge.
        for (QWidget* input : {static_cast<QWidget*>(k.rtf_tytul),
                               static_cast<QWidget*>(k.sg_autorzy_publikacji),
                               static_cast<QWidget*>(k.rtf_wskaznik),
                               static_cast<QWidget*>(k.rtf_stre_ang),
                               static_cast<QWidget*>(k.rtf_stre_pol),
                               static_cast<QWidget*>(k.sg_jednostki_publikacji)})
            EXPECT_EQ(input->x() + input->width(), client - 4) << input->objectName().toStdString();
        // The height of a one-line caption serves as the unit: the reference must have room for
        // two lines and a summary for three, with some pixels to spare.
        const int label = k.l_wskaznik->height();
        EXPECT_GE(k.rtf_wskaznik->height(), 2 * label + 8);
        EXPECT_GE(k.rtf_stre_ang->height(), 3 * label + 12);
        EXPECT_GE(k.rtf_stre_pol->height(), 3 * label + 12);
        // Five digits wide for a year of four, which leaves room for the frame and the cursor.
        EXPECT_EQ(k.e_rok->width(), metrics.horizontalAdvance(QStringLiteral("99999")));
        // The journal's buttons at the right edge, its name up to them.
        EXPECT_EQ(k.b_czasopismo_usun->x() + k.b_czasopismo_usun->width(), client - 4);
        EXPECT_EQ(k.b_czasopismo_szukaj->x() + k.b_czasopismo_szukaj->width(),
                  k.b_czasopismo_usun->x() - 4);
        EXPECT_EQ(k.e_czasopismo->x() + k.e_czasopismo->width(), k.b_czasopismo_szukaj->x() - 4);
        // The units' caption wraps within the column.
        EXPECT_EQ(k.l_jednostki_publikacji->x(), 4);
        // From 4 px to the column's end at x - 4, hence x - 8. A caption too long for that wraps,
        // and the row has to be high enough for it.
        EXPECT_EQ(k.l_jednostki_publikacji->width(), x - 8);
        EXPECT_GE(k.Panel93->height(),
                  k.l_jednostki_publikacji->y() + k.l_jednostki_publikacji->height() + 8);
        for (const TStringGridPR* grid : {k.sg_autorzy_publikacji, k.sg_jednostki_publikacji}) {
            EXPECT_EQ(grid->ColWidths(0), 0);
            // The name column leaves 24 px of the viewport free, unlike the grid of the list page,
            // which leaves 1.
            EXPECT_EQ(grid->ColWidths(1), grid->viewport()->width() - 24);
        }
        // The kind box does not shrink with the window, so it sets the least width of the rows.
        EXPECT_EQ(rows->MinWidth(), k.cb_rodzaj_publikacji->x() + k.cb_rodzaj_publikacji->width() + 4);
        // Rows stacked with their splitters under them, none lower than 40.
        int top = 0;
        for (TqxpPanel* row : {k.p_rodzaj_publikacji, k.Panel94, k.Panel98, k.p_czasopismo,
                               k.Panel95, k.p_rok, k.p_jezyk, k.Panel102, k.Panel113, k.Panel93}) {
            EXPECT_EQ(row->y(), top) << row->objectName().toStdString();
            top += row->height();
            // A splitter belongs to the row whose tab order equals its tag. The least height of 40
            // is checked for rows that have a splitter; a row without one may be lower.
            bool fixed = false;
            for (const TqxpSplitter* bar :
                 row->parentWidget()->findChildren<TqxpSplitter*>(Qt::FindDirectChildrenOnly))
                if (qxpTag(bar) == qxpTabOrder(row)) {
                    fixed = true;
                    EXPECT_EQ(bar->y(), top);
                    EXPECT_EQ(bar->height(), 2);
                    top += 2;
                }
            if (fixed) {
                EXPECT_GE(row->height(), 40) << row->objectName().toStdString();
            }
        }
        Screenshot(okno_.get(), QString::number(points) + QStringLiteral("pt"));

        // Dragging the title's splitter: the row follows, the rows under it
        // move; it never gets lower than 40.
        auto* bar = rows->findChild<TqxpSplitter*>(QStringLiteral("Splitter_tytul"));
        ASSERT_NE(bar, nullptr);
        const auto drag = [bar](int by) {
            // The start is kept in global coordinates because the bar moves under the mouse during
            // the drag. Mapping each step back to the bar gives the distance really moved; local
            // points would be shifted by the bar's own movement.
            const QPoint from = bar->mapToGlobal(QPoint(5, 1));
            QTest::mousePress(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from));
            QTest::mouseMove(bar, bar->mapFromGlobal(from + QPoint(0, by / 2)));
            QTest::mouseMove(bar, bar->mapFromGlobal(from + QPoint(0, by)));
            QTest::mouseRelease(bar, Qt::LeftButton, {}, bar->mapFromGlobal(from + QPoint(0, by)));
            QCoreApplication::processEvents();
        };
        const int height = k.Panel94->height();
        const int below = k.Panel98->y();
        drag(50);
        EXPECT_EQ(k.Panel94->height(), height + 50);
        EXPECT_EQ(k.Panel98->y(), below + 50);
        EXPECT_EQ(bar->y(), k.Panel94->y() + k.Panel94->height());
        // The title field follows its row, with 8 px of the client height left over.
        EXPECT_EQ(k.rtf_tytul->height(), k.Panel94->ClientHeight() - 8);
        // Far more than the row has, so the result is the least height of 40. The next row then
        // starts 42 px below this one's top, after the 2 px splitter.
        drag(-1000);
        EXPECT_EQ(k.Panel94->height(), 40);
        EXPECT_EQ(k.Panel98->y(), k.Panel94->y() + 40 + 2);

        // A narrow window: the stretched inputs keep to the row.
        okno_->resize(700, 900);
        QCoreApplication::processEvents();
        EXPECT_LE(k.b_czasopismo_usun->x() + k.b_czasopismo_usun->width(), rows->ClientWidth() - 4);
    }
}

TEST_F(Publikacje, JournalSearchBarAndGridFollowTheirRules) {
    Tf_karta& k = *okno_;
    for (const int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Nowa();
        // A year that has its own journal list, so the click below opens the page without a
        // message to answer.
        k.e_rok->SetText(QStringLiteral("2012"));
        Kliknij(k.e_czasopismo);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
        const int client = k.Panel123->ClientWidth();
        EXPECT_EQ(k.l_czasopismo_rok->x(), 4);
        // The bar is laid out from the left in a chain: each control begins 4 px after the end of
        // the one before, so a larger font moves them all.
        EXPECT_EQ(k.cb_czasopismo_rok->x(), k.l_czasopismo_rok->x() + k.l_czasopismo_rok->width() + 4);
        EXPECT_EQ(k.l_czasopismo_szukaj->x(),
                  k.cb_czasopismo_rok->x() + k.cb_czasopismo_rok->width() + 4);
        EXPECT_EQ(k.e_czasopismo_szukaj->x(),
                  k.l_czasopismo_szukaj->x() + k.l_czasopismo_szukaj->width() + 4);
        EXPECT_EQ(k.b_czasopismo_first->x() + k.b_czasopismo_first->width(), client - 4);
        // The search text takes the room that remains between its caption and the button at the
        // right edge.
        EXPECT_EQ(k.e_czasopismo_szukaj->x() + k.e_czasopismo_szukaj->width(),
                  k.b_czasopismo_first->x() - 4);
        EXPECT_EQ(k.cb_czasopismo_rok->y(), 5);
        EXPECT_EQ(k.e_czasopismo_szukaj->y(), 5);
        EXPECT_EQ(k.b_czasopismo_first->y(), 4);
        // The single column leaves 16 px of the viewport free.
        EXPECT_EQ(k.dbg_czasopisma->columnWidth(0), k.dbg_czasopisma->viewport()->width() - 16);
        // "wróć" left of the bar's centre, "przypisz zaznaczone" right.
        const int centre = k.pasek_czasopisma->Width() / 2;
        EXPECT_EQ(k.Button30->x() + k.Button30->width(), centre - 4);
        EXPECT_EQ(k.Button29->x(), centre + 4);
        // Back to the editor, so that the next font size starts outside the journal page.
        Kliknij(k.Button30);
    }
}

// Takes four pictures for each font size: the article, the monograph, the journal page and the
// authors' list. It makes no comparison itself; the order of steps matters, as each picture starts
// from the page the one before has left.
TEST_F(Publikacje, Screenshots) {
    Tf_karta& k = *okno_;
    for (const int points : {12, 16}) {
        Czcionka(points);
        const QString size = QString::number(points) + QStringLiteral("pt");
        Nowa();
        Wypelnij(k.sg_autorzy_publikacji, {{"1", "Anna Nowak"}, {"2", "Jan Kowalski"}});
        Wypelnij(k.sg_jednostki_publikacji, {{"3", "Uniwersytet Jagielloński"}});
        String2RTF(QStringLiteral("O kryształach ciekłych"), *k.rtf_tytul, k.F_Font);
        k.e_rok->SetText(QStringLiteral("2012"));
        // Called directly, so that the rows are laid out for the filled fields before the picture
        // is taken.
        k.ScrollBox1Resize();
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), size + QStringLiteral("-artykul"));
        Wybierz(k.cb_rodzaj_publikacji, QStringLiteral("monografia"));
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), size + QStringLiteral("-monografia"));
        // The monograph has hidden the journal row, so the article kind is chosen again before the
        // journal field can be clicked. The year 2012 has its own list, so no message comes up.
        Wybierz(k.cb_rodzaj_publikacji, QStringLiteral("artykuł w czasopiśmie z listy Ministra"));
        Kliknij(k.e_czasopismo);
        Screenshot(okno_.get(), size + QStringLiteral("-czasopisma"));
        Kliknij(k.Button30);
        Kliknij(k.sg_autorzy_publikacji);
        Screenshot(okno_.get(), size + QStringLiteral("-autorzy"));
        // First from the list page to the editor, then from the editor to the list of
        // publications, so the next size starts afresh.
        Kliknij(k.Button3);
        Kliknij(k.Button24);
    }
}

} // namespace karta_publikacje_test
