// The long-text page RTFEdit: the length check of "zapisz", the change of
// the text, the tool bar's formatting, indices, sentence case, paste with the
// user's font and special characters.
#include "card/karta/karta.h"

#include "card/components/StringGridPR2.h"
#include "card/components/konwersje_rtf.h"
#include "card/dialogs/wiadomosc.h"
#include "card/katalogi.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace karta_rtf_test {

// Exercises the long-text page of a shown Tf_karta: its store check, edit lock, tool bar and
// pastes. The fixture opens the window on RTFEdit; Sekcja puts a section and a text there as if
// just loaded, Zaznacz sets the selection and Odcinki reads back the runs of formatted text. The
// tests act through clicks and keys or call a handler directly, then compare the editor's text,
// its rtf2html form, the buttons and the clipboard. Message and picker windows are modal, so a
// test queues its answer before the action that opens one.
class RTFEdit : public TqxpUiTest {
protected:
    // The folders must be in place before the form is constructed. The page is made current before
    // the window is shown, so the editor is on screen when the first key or click reaches it.
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->ustawfonty(okno_.get());
        okno_->PageControl1->setCurrentWidget(okno_->RTFEdit);
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
    }

    // The form is destroyed before the base class takes its own part down.
    void TearDown() override {
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // The editor's text and its page state as the section's loading leaves
    // them.
    void Sekcja(const QString& name, const QString& text) {
        // setPlainText changes the editor and so runs EditorChange, which marks the text as
        // changed, sets the buttons and locks the card; the resets therefore have to follow it.
        // F_wybrane comes first, because EditorChange and the length limit both read it. Button2
        // stays as EditorChange left it.
        okno_->F_wybrane = name;
        okno_->Panel31->SetCaption(name);
        okno_->Editor->setPlainText(text);
        okno_->F_zmienione = false;
        okno_->blokada_edycji(false);
        okno_->Button1->setEnabled(false);
    }

    void Zaznacz(int from, int to) {
        // The anchor goes to the first position and the caret to the second, so the end is
        // exclusive: 4 and 6 in "Ala ma kota" select "ma". Equal values give a bare caret. A
        // changed selection also brings the tool bar up to date through EditorSelectionChange.
        QTextCursor cursor(okno_->Editor->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        okno_->Editor->setTextCursor(cursor);
    }

    // Runs of the document: text, family, bold.
    struct TRun {
        QString text;
        QString family;
        bool bold;
        // Compares all three fields, which lets a test check a whole list of runs with one
        // EXPECT_EQ.
        bool operator==(const TRun&) const = default;
    };
    // A fragment is a stretch of one character format, so a difference that TRun does not hold,
    // such as italic, still begins a new run. Paragraph ends are not recorded, and an empty
    // paragraph adds nothing.
    static QList<TRun> Odcinki(const QTextDocument& document) {
        QList<TRun> runs;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                // Bold here needs a weight of at least QFont::Bold, while the form's own ma_styl
                // already accepts DemiBold.
                runs.append({it.fragment().text(), format.font().family(),
                             format.fontWeight() >= QFont::Bold});
            }
        return runs;
    }

    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;

public:
    // TRun is a protected type of the fixture, so the printer needs friendship to name it in its
    // parameters.
    friend void PrintTo(const TRun& run, std::ostream* out);
};

// Google Test finds this function through the argument's namespace and uses it to show the runs
// when a comparison fails.
void PrintTo(const RTFEdit::TRun& run, std::ostream* out) {
    *out << '{' << run.text.toStdString() << ", " << run.family.toStdString() << ", " << run.bold
         << '}';
}

TEST_F(RTFEdit, AnOverlongTitleIsRefusedWithTheLimitAndTheLength) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Tytuł w j. polskim"), QString());
    // 496 characters and one bold word: 501 tagged ("<b>" without "</b>").
    QTextCursor cursor(k.Editor->document());
    // The tagged length is 497 plain characters, 3 for the tag and 1 for the letter. The visible
    // text has only 498 characters and would pass the limit of 500, so the test tells a count of
    // the tagged form from a count of the plain text.
    cursor.insertText(QString(496, u'a') + u' ');
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("b"), bold);
    ASSERT_EQ(rtf2html(*k.Editor).size(), 501);
    // Inserting through a cursor on the document runs EditorChange just as typing does. That is
    // what enables Button1, which Sekcja left disabled; a click on a disabled button would do
    // nothing.
    ASSERT_TRUE(k.F_zmienione);
    ASSERT_TRUE(k.Button1->isEnabled());
    const QString before = k.Editor->toHtml();

    int messages = 0;
    // Queued before the click, since the message is modal and the click returns only after it is
    // closed. The ASSERT inside leaves only this action, not the test; the counter shows that the
    // action ran exactly once.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&messages](QWidget* window) {
        ++messages;
        auto* form = qobject_cast<Tf_wiadomosc*>(window);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->Label1->text(),
                  QStringLiteral("Zawartość edytowanego pola nie może zostać zapisana.\n"
                                 "Przekroczono maksymalną dozwoloną długość tekstu (po "
                                 "przetłumaczeniu na format zapisu w bazie QIM XAW).\n"
                                 "Dozwolona liczba znaków: 500\nAktualna liczba znaków: 501"));
        EXPECT_TRUE(qxpClickButton(form, QStringLiteral("Dalej")));
    }));
    QTest::mouseClick(k.Button1, Qt::LeftButton);
    EXPECT_EQ(messages, 1);
    // The page, the lock and the text stay.
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    // Button1Click returns before it clears F_zmienione or lifts the lock, so the user can shorten
    // the text and try again.
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_FALSE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.Koniec1->isEnabled());
    EXPECT_TRUE(k.Button1->isEnabled());
    EXPECT_EQ(k.Editor->toHtml(), before);
}

TEST_F(RTFEdit, LimitsFollowTheSectionAndTextsWithinThemPass) {
    Tf_karta& k = *okno_;
    const struct {
        const char* section;
        int limit;
    } cases[] = {{"Tytuł w j. polskim", 500},
                 {"TYTUŁ W J. ANGIELSKIM", 500},
                 {"Tytuł oryginalny", 500},
                 {"Charakterystyka w j. polskim", 20000},
                 {"Charakterystyka w j. angielskim", 20000},
                 {"Oferta w j. polskim", 20000},
                 {"Oferta w j. angielskim", 20000},
                 {"Opis współpracy międzynarodowej", 4000},
                 {"Aktualizacja danych osobowych i uwagi do programu", 0}};
    // Each section is checked twice: for the number that limit_dlugosci gives and for a store of a
    // text of just that length. The title in capitals shows that section names are compared
    // without regard to case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        EXPECT_EQ(Tf_karta::limit_dlugosci(QString::fromUtf8(c.section)), c.limit);
        // Exactly the limit (or, without one, far beyond any) shows nothing:
        // a message would find no answer and fail the test.
        Sekcja(QString::fromUtf8(c.section), QString(c.limit ? c.limit : 30000, u'x'));
        // Called directly because Sekcja leaves Button1 disabled. With Button1 as the sender an
        // accepted store also runs nastepa_pozycjaExecute, so the next round has to set the
        // section anew, which Sekcja does.
        EXPECT_TRUE(k.Button1Click(k.Button1));
    }
    // Blanks and line breaks at the ends do not count.
    Sekcja(QStringLiteral("Tytuł w j. polskim"),
           QStringLiteral("\n  ") + QString(500, u'x') + QStringLiteral("  \n"));
    // The raw text has 3 + 500 + 3 = 506 characters, so it passes only if the ends are trimmed
    // before the length is taken.
    EXPECT_TRUE(k.Button1Click(k.Button1));
}

TEST_F(RTFEdit, EmptyPolishAndEnglishTitlesCannotBeStoredOthersCan) {
    Tf_karta& k = *okno_;
    const struct {
        const char* section;
        bool emptyStores;
    } cases[] = {{"Tytuł w j. polskim", false},
                 {"Tytuł w j. angielskim", false},
                 {"Tytuł oryginalny", true},
                 {"Charakterystyka w j. polskim", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        Sekcja(QString::fromUtf8(c.section), QStringLiteral("x"));
        k.Editor->selectAll();
        // The blank replaces the selected text. The editor then holds one character, but
        // EditorChange trims it to nothing, so it counts as empty for the two titles that must be
        // filled.
        QTest::keyClick(k.Editor, Qt::Key_Space);
        EXPECT_TRUE(k.F_zmienione);
        EXPECT_EQ(k.Button1->isEnabled(), c.emptyStores);
        EXPECT_TRUE(k.Button2->isEnabled());
        EXPECT_FALSE(k.TreeView1->isEnabled());
        EXPECT_FALSE(k.wybieracz->isEnabled());
        EXPECT_FALSE(k.Plik1->menuAction()->isEnabled());
        // The lock takes the tree and the file menu, but the font can still be changed during an
        // edit.
        EXPECT_TRUE(k.Czcionka1->isEnabled());
        // The text is now a blank and a letter, which no longer trims to nothing, so storing is
        // allowed for every section of the table.
        QTest::keyClick(k.Editor, Qt::Key_A);
        EXPECT_TRUE(k.Button1->isEnabled());
    }
}

TEST_F(RTFEdit, FormattingButtonsToggleTheSelectionAndFollowIt) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Tytuł w j. polskim"), QStringLiteral("Ala ma kota"));
    Zaznacz(4, 6);
    EXPECT_FALSE(k.BoldButton->isChecked());
    k.BoldButton->click();
    k.ItalicButton->click();
    // The closing tags follow the order bold, italic and do not mirror the opening ones; the
    // comparison is exact.
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("Ala <b><i>ma</b></i> kota"));
    EXPECT_TRUE(k.BoldButton->isChecked());
    // A selection partly bold is not bold: the click makes all of it bold.
    Zaznacz(0, 6);
    // styl_zaznaczenia reports a style only if each fragment of the selection has it. "Ala " is
    // not bold, so przelacz_styl sees bold as off and turns it on for all six characters.
    EXPECT_FALSE(k.BoldButton->isChecked());
    k.BoldButton->click();
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("<b>Ala <i>ma</b></i> kota"));
    // All bold: the click takes it away.
    k.BoldButton->click();
    k.UnderlineButton->click();
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("<u>Ala <i>ma</i></u> kota"));
    // Without a selection the bar reads the typing format, which at position 5 is that of the "m"
    // before the caret.
    Zaznacz(5, 5);
    EXPECT_TRUE(k.ItalicButton->isChecked());
    EXPECT_TRUE(k.UnderlineButton->isChecked());
    EXPECT_FALSE(k.BoldButton->isChecked());

    // While the bar follows the selection its handlers do nothing.
    k.F_RTF_Updating = true;
    Zaznacz(0, 3);
    k.BoldButtonClick();
    k.SuperscriptButtonClick(false);
    k.F_RTF_Updating = false;
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("<u>Ala <i>ma</i></u> kota"));
}

TEST_F(RTFEdit, SuperscriptAppliedToSubscriptedTextGivesSuperscriptOnly) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Tytuł oryginalny"), QStringLiteral("H2O i x2"));
    Zaznacz(1, 2);
    // A click toggles the checkable button before its handler runs, so the handler only has to
    // read the new state.
    k.SubscriptButton->click();
    EXPECT_EQ(getindex(*k.Editor), -1);
    EXPECT_TRUE(k.SubscriptButton->isChecked());
    // The handler releases the other button and sets index 1 in place of -1, so the text ends up
    // with a single tag and not with one index inside the other.
    k.SuperscriptButton->click();
    EXPECT_EQ(getindex(*k.Editor), 1);
    EXPECT_TRUE(k.SuperscriptButton->isChecked());
    EXPECT_FALSE(k.SubscriptButton->isChecked());
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("H<sup>2</sup>O i x2"));
    // A second click of the pressed button takes the index away.
    k.SuperscriptButton->click();
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("H2O i x2"));

    // Run by the program, the button toggles its state and the format (a tag
    // still open at the end is not closed).
    Zaznacz(7, 8);
    // The argument false says that no click has toggled the button, so the handler does it itself
    // before it sets the index.
    k.SubscriptButtonClick(false);
    EXPECT_TRUE(k.SubscriptButton->isChecked());
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("H2O i x<sub>2"));
    k.SuperscriptButtonClick(false);
    EXPECT_EQ(rtf2html(*k.Editor), QStringLiteral("H2O i x<sup>2"));
    // The selection shows its index on the bar.
    Zaznacz(0, 1);
    EXPECT_FALSE(k.SuperscriptButton->isChecked());
    // The selection comes from the plain "H", so the bar has to press the button from the text
    // alone, with no click involved.
    Zaznacz(7, 8);
    EXPECT_TRUE(k.SuperscriptButton->isChecked());
    EXPECT_FALSE(k.SubscriptButton->isChecked());
}

TEST_F(RTFEdit, SentenceCaseCapitalisesEachSentenceAndJoinsThem) {
    Tf_karta& k = *okno_;
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"ala MA kota. PIES ma ALE", "Ala ma kota.Pies ma ale"},
        {"  ŻÓŁW.  ŁOŚ idzie.\n", "Żółw.Łoś idzie."},
        {"...", "..."},
        {"", ""},
    };
    // The first text is cut after its full stop into "ala MA kota." and " PIES ma ALE"; each piece
    // is trimmed and recased, so the blank between them is lost. In the second, the piece after
    // the last full stop is only a line break and trims to nothing. The three dots make three
    // pieces of one character each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Sekcja(QStringLiteral("Opis współpracy międzynarodowej"), QString::fromUtf8(c.text));
        // Nothing is selected after Sekcja, so the handler takes the whole document.
        k.LowerButton->click();
        EXPECT_EQ(k.Editor->toPlainText(), QString::fromUtf8(c.expected));
        // Inserting over the selection leaves a bare caret behind the new text, and the handler
        // gives that cursor back to the editor.
        EXPECT_FALSE(k.Editor->textCursor().hasSelection());
    }
    // Only the selection, when there is one.
    Sekcja(QStringLiteral("Opis współpracy międzynarodowej"), QStringLiteral("AB. CD EF. GH"));
    // These positions hold "CD EF."; the blank at 3 lies outside the selection and so survives,
    // unlike a blank between two sentences inside it.
    Zaznacz(4, 10);
    k.LowerButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("AB. Cd ef. GH"));
}

TEST_F(RTFEdit, PasteGivesTheClipboardsTextTheUsersFontKeepingBold) {
    Tf_karta& k = *okno_;
    const QString family = k.F_Font.family();
    // If the user's font were Times itself, the runs would match even when the paste left the font
    // alone.
    ASSERT_NE(family, QStringLiteral("Times"));
    const QList<TRun> expected = {{QStringLiteral("Ala ma "), family, false},
                                  {QStringLiteral("kota"), family, true},
                                  {QStringLiteral(" i psa"), family, false}};
    // The button, Ctrl+V and Shift+Insert (the keys never reach the editor's
    // own paste).
    const std::function<void()> pastes[] = {
        [&k] { k.PasteButton->click(); },
        [&k] { QTest::keyClick(k.Editor, Qt::Key_V, Qt::ControlModifier); },
        [&k] { QTest::keyClick(k.Editor, Qt::Key_Insert, Qt::ShiftModifier); }};
    int i = 0;
    for (const auto& paste : pastes) {
        SCOPED_TRACE(i++);
        Sekcja(QStringLiteral("Charakterystyka w j. polskim"), QString());
        // Each round needs a new object: the clipboard takes ownership of it, and the paste before
        // has replaced the clipboard's content with the version in the user's font.
        auto* mime = new QMimeData;
        mime->setHtml(QStringLiteral("<span style=\"font-family:'Times'; font-size:20pt\">Ala ma "
                                     "<b>kota</b> i psa</span>"));
        mime->setText(QStringLiteral("Ala ma kota i psa"));
        QApplication::clipboard()->setMimeData(mime);
        paste();
        EXPECT_EQ(Odcinki(*k.Editor->document()), expected);
        // PasteButtonClick copies the reworked text back, so the clipboard's HTML is parsed again
        // and has to give the same runs as the editor.
        QTextDocument clipboard;
        clipboard.setHtml(QApplication::clipboard()->mimeData()->html());
        EXPECT_EQ(Odcinki(clipboard), expected);
        EXPECT_TRUE(k.F_zmienione);
        // TRun holds no size, so it is checked apart on the first fragment: the 20 points of the
        // source must have become the size of F_Font.
        EXPECT_EQ(QFontInfo(k.Editor->document()->begin().begin().fragment().charFormat().font())
                      .pointSize(),
                  k.F_Font.pointSize());
    }
}

TEST_F(RTFEdit, SpecialCharacterGoesFromThePickerToTheCaret) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Tytuł w j. angielskim"), QStringLiteral("ab"));
    Zaznacz(1, 1);
    // The click below does not return until the picker closes, so everything done in the picker is
    // queued beforehand.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto* picker = qobject_cast<Tf_znaki*>(window);
        ASSERT_NE(picker, nullptr);
        const QList<QTableWidgetItem*> found =
            picker->StringGridPR21->findItems(QStringLiteral("α"), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        // A table's cells receive the mouse on its viewport, and visualItemRect gives coordinates
        // in that same viewport.
        QTest::mouseClick(picker->StringGridPR21->viewport(), Qt::LeftButton, {},
                          picker->StringGridPR21->visualItemRect(found.front()).center());
        EXPECT_TRUE(qxpClickButton(picker, QStringLiteral("wstaw")));
    }));
    k.SpeciallButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("aαb"));
    // One character went in at 1, so the caret stands right behind it and typing continues there.
    EXPECT_EQ(k.Editor->textCursor().position(), 2);
    EXPECT_TRUE(k.F_zmienione);

    // "wróć" inserts nothing, and nor does "wstaw" after the user emptied the
    // picker's edit: the clipboard's old text is not pasted instead.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("wróć")));
    // Any result but mrOk ends the handler before it reads the picker's edit.
    k.SpeciallButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("aαb"));
    QApplication::clipboard()->setText(QStringLiteral("stary tekst"));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        auto* picker = qobject_cast<Tf_znaki*>(window);
        ASSERT_NE(picker, nullptr);
        // With an empty edit the handler returns before it touches the scratch edit or the
        // clipboard. The known text put on the clipboard would appear in the editor if it pasted
        // all the same.
        picker->Edit1->clear();
        EXPECT_TRUE(qxpClickButton(picker, QStringLiteral("wstaw")));
    }));
    k.SpeciallButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("aαb"));
}

TEST_F(RTFEdit, ToolBarCarriesTheHintsAndTheEditorItsLimit) {
    Tf_karta& k = *okno_;
    const QStringList hints = {"tekst pogrubiony",
                               "tekst pochylony",
                               "tekst podkreślony",
                               "indeks górny",
                               "indeks dolny",
                               "litery greckie i symbole matematyczne",
                               "cofnij",
                               "wytnij",
                               "kopiuj",
                               "wklej",
                               "zmień duże na małe"};
    QStringList seen;
    // Direct children come in the order they were added, so the comparison fixes the order of the
    // buttons as well as their hints. Buttons without a hint are passed over.
    for (QToolButton* button : k.ToolBar1->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        if (!button->toolTip().isEmpty())
            seen.append(button->toolTip());
    EXPECT_EQ(seen, hints);
    for (QToolButton* button :
         {k.BoldButton, k.ItalicButton, k.UnderlineButton, k.SuperscriptButton, k.SubscriptButton})
        EXPECT_TRUE(button->isCheckable());
    // The editor's own limit lies far above the section limits, the largest of which is 20000, so
    // a text too long to store can still be written and is refused only by Button1Click.
    EXPECT_EQ(k.Editor->MaxLength(), 5000000);
    // The program font gives the rich edits the memo's minimum height.
    EXPECT_EQ(qxpClassName(k.Editor), QStringLiteral("TRichEdit"));
    EXPECT_EQ(k.Editor->minimumHeight(), QFontMetrics(k.F_Font).height() + 6);
    EXPECT_EQ(k.Editor->font().pointSize(), k.F_Font.pointSize());
    EXPECT_EQ(k.Editor->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // RErob is the scratch edit that PasteButtonClick and SpeciallButtonClick work through; it
    // stays out of sight on another page.
    EXPECT_EQ(k.RErob->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_FALSE(k.RErob->isVisible());
    EXPECT_EQ(k.RErob->parentWidget(), k.TabSheet1);

    // Undo, cut and copy are the editor's.
    Sekcja(QStringLiteral("Tytuł oryginalny"), QStringLiteral("abc"));
    Zaznacz(0, 1);
    k.CutButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("bc"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a"));
    k.UndoButton->click();
    EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("abc"));
    Zaznacz(1, 3);
    k.CopyButton->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("bc"));
}

// Takes pictures and compares nothing; it fills the page with each kind of formatting at two font
// sizes.
TEST_F(RTFEdit, Screenshots) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        k.F_Font = QFont(QStringLiteral("Arial"), points);
        // Setting F_Font alone changes nothing on screen; this call carries it to the widgets, so
        // it has to come before the picture.
        k.ustawfonty(okno_.get());
        Sekcja(QStringLiteral("Charakterystyka w j. polskim"), QString());
        k.Panel31->SetCaption(QStringLiteral("Charakterystyka w j. polskim"));
        QTextCursor cursor(k.Editor->document());
        QTextCharFormat plain;
        plain.setFontFamilies({k.F_Font.family()});
        plain.setFontPointSize(points);
        // This format and the three after it are copies of plain, so each carries the font and
        // size and differs in one trait only.
        QTextCharFormat bold = plain;
        bold.setFontWeight(QFont::Bold);
        QTextCharFormat italic = plain;
        italic.setFontItalic(true);
        QTextCharFormat sup = plain;
        sup.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        QTextCharFormat sub = plain;
        sub.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        cursor.insertText(QStringLiteral("Zbadano "), plain);
        cursor.insertText(QStringLiteral("wpływ żółtych źdźbeł"), bold);
        cursor.insertText(QStringLiteral(" na wzrost roślin w glebie o pH 5,5 i stężeniu CO"),
                          plain);
        cursor.insertText(QStringLiteral("2"), sub);
        cursor.insertText(QStringLiteral(" równym 400 ppm; plon wyniósł 12 t/ha"), plain);
        cursor.insertText(QStringLiteral("-1"), sup);
        cursor.insertText(QStringLiteral(". "), plain);
        cursor.insertText(QStringLiteral("Łąki nad Wisłą"), italic);
        cursor.insertText(QStringLiteral(" okazały się najbardziej odporne."), plain);
        // Positions 9 to 13 lie inside the bold words, so the picture shows a selection together
        // with a pressed Bold button.
        Zaznacz(9, 14);
        Screenshot(okno_.get(), QStringLiteral("%1pt").arg(points));
    }
}

} // namespace karta_rtf_test
