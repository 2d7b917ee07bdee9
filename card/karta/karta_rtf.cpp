// The long-text page RTFEdit: the editor's change and selection, its tool bar
// (formatting, indices, special characters, clipboard with the user's font,
// sentence case) and the length check of "zapisz"; and the special character
// of the plain edits' pop-up menu.
#include "card/dane/dane.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"

#include "card/components/konwersje_rtf.h"
#include "platform/ui/qxpRichEdit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>

namespace {

// Trimmed of blanks and control characters at both ends.
QString przytnij(const QString& aTekst) {
    qsizetype from = 0;
    qsizetype to = aTekst.size();
    while (from < to && aTekst[from].unicode() <= 0x20)
        ++from;
    while (to > from && aTekst[to - 1].unicode() <= 0x20)
        --to;
    return aTekst.mid(from, to - from);
}

bool jest(const QString& aSekcja, const char* aNazwa) {
    return aSekcja.compare(QString::fromUtf8(aNazwa), Qt::CaseInsensitive) == 0;
}

// Bold, italic and underline of the whole selection (of the typing format
// without one).
struct TStyl {
    bool styl[3];
};

bool ma_styl(const QTextCharFormat& aFormat, int aStyl) {
    switch (aStyl) {
    case 0:
        return aFormat.fontWeight() >= QFont::DemiBold;
    case 1:
        return aFormat.fontItalic();
    default:
        return aFormat.fontUnderline();
    }
}

TStyl styl_zaznaczenia(const QTextEdit& aEdit) {
    const QTextCursor cursor = aEdit.textCursor();
    TStyl result{};
    if (!cursor.hasSelection()) {
        for (int s = 0; s < 3; ++s)
            result.styl[s] = ma_styl(aEdit.currentCharFormat(), s);
        return result;
    }
    result = {{true, true, true}};
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    for (QTextBlock block = aEdit.document()->findBlock(start);
         block.isValid() && block.position() < end; block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() + fragment.length() <= start || fragment.position() >= end)
                continue;
            for (int s = 0; s < 3; ++s)
                result.styl[s] = result.styl[s] && ma_styl(fragment.charFormat(), s);
        }
    return result;
}

// One sentence: its first character in upper case, the rest in lower case.
QString zdanie(const QString& aTekst) {
    const QString text = przytnij(aTekst);
    if (text.isEmpty())
        return {};
    return text.left(1).toUpper() + text.mid(1).toLower();
}

} // namespace

int Tf_karta::limit_dlugosci(const QString& aSekcja) {
    for (const char* title : {"Tytuł w j. polskim", "Tytuł w j. angielskim", "Tytuł oryginalny"})
        if (jest(aSekcja, title))
            return 500;
    for (const char* text : {"Charakterystyka w j. polskim", "Charakterystyka w j. angielskim",
                             "Oferta w j. polskim", "Oferta w j. angielskim"})
        if (jest(aSekcja, text))
            return 20000;
    if (jest(aSekcja, "Opis współpracy międzynarodowej"))
        return 4000;
    return 0;
}

bool Tf_karta::Button1Click(QObject* aSender) {
    const int length = static_cast<int>(rtf2html(*Editor).size());
    const int limit = F_RTFedit ? limit_pola(F_RTFedit) : limit_dlugosci(F_wybrane);
    if (limit > 0 && length > limit) {
        MessagePR(QStringLiteral("Zawartość edytowanego pola nie może zostać zapisana.\n"
                                 "Przekroczono maksymalną dozwoloną długość tekstu (po "
                                 "przetłumaczeniu na format zapisu w bazie QIM XAW).\n"
                                 "Dozwolona liczba znaków: ") +
                      QString::number(limit) + u'\n' + QStringLiteral("Aktualna liczba znaków: ") +
                      QString::number(length),
                  mtWarning, mbOK, 0);
        return false;
    }
    // A section's text is stored first: a store that fails keeps the page,
    // its text and its lock.
    if (!F_RTFedit && f_dane) {
        try {
            f_dane->Zapisz_RTF(F_wybrane);
        } catch (...) {
            przerwij = true;
            zglos_blad(std::current_exception());
            return false;
        }
    }
    F_zmienione = false;
    F_zapisane = false;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    if (F_RTFedit) {
        // The publication's field takes the text; the publication editor's
        // own store or skip ends the edit.
        powrot_z_RTFEdit(true);
        return true;
    }
    blokada_edycji(false);
    if (aSender == Button1)
        nastepa_pozycjaExecute();
    return true;
}

void Tf_karta::EditorChange() {
    if (F_Wczytywanie_RTF)
        return;
    F_zmienione = true;
    // A title in Polish or English cannot be stored empty, nor a
    // publication's title or literature reference.
    const bool required =
        F_RTFedit ? F_RTFedit == rtf_tytul || F_RTFedit == rtf_wskaznik
                  : jest(F_wybrane, "Tytuł w j. polskim") || jest(F_wybrane, "Tytuł w j. angielskim");
    Button1->setEnabled(!required || !przytnij(Editor->toPlainText()).isEmpty());
    Button2->setEnabled(true);
    blokada_edycji(true);
}

void Tf_karta::EditorSelectionChange() {
    const QScopedValueRollback updating(F_RTF_Updating, true);
    const TStyl style = styl_zaznaczenia(*Editor);
    BoldButton->setChecked(style.styl[0]);
    ItalicButton->setChecked(style.styl[1]);
    UnderlineButton->setChecked(style.styl[2]);
    SuperscriptButton->setChecked(false);
    SubscriptButton->setChecked(false);
    const int index = getindex(*Editor);
    if (index == -1)
        SubscriptButton->setChecked(true);
    else if (index == 1)
        SuperscriptButton->setChecked(true);
}

bool Tf_karta::EditorKeyDown(QKeyEvent* aKey) {
    const auto modifiers = aKey->modifiers() & ~Qt::KeypadModifier;
    const bool paste = (aKey->key() == Qt::Key_V && modifiers == Qt::ControlModifier) ||
                       (aKey->key() == Qt::Key_Insert && modifiers == Qt::ShiftModifier);
    if (paste)
        PasteButtonClick();
    return paste;
}

void Tf_karta::przelacz_styl(int aStyl) {
    if (F_RTF_Updating)
        return;
    const bool on = styl_zaznaczenia(*Editor).styl[aStyl];
    QTextCharFormat format;
    if (aStyl == 0)
        format.setFontWeight(on ? QFont::Normal : QFont::Bold);
    else if (aStyl == 1)
        format.setFontItalic(!on);
    else
        format.setFontUnderline(!on);
    Editor->mergeCurrentCharFormat(format);
    EditorSelectionChange();
}

void Tf_karta::BoldButtonClick() {
    przelacz_styl(0);
}

void Tf_karta::ItalicButtonClick() {
    przelacz_styl(1);
}

void Tf_karta::UnderlineButtonClick() {
    przelacz_styl(2);
}

void Tf_karta::SuperscriptButtonClick(bool aPrzycisk) {
    if (F_RTF_Updating)
        return;
    SubscriptButton->setChecked(false);
    if (!aPrzycisk)
        SuperscriptButton->setChecked(!SuperscriptButton->isChecked());
    ustaw_indeks(*Editor, SuperscriptButton->isChecked() ? 1 : 0);
}

void Tf_karta::SubscriptButtonClick(bool aPrzycisk) {
    if (F_RTF_Updating)
        return;
    SuperscriptButton->setChecked(false);
    if (!aPrzycisk)
        SubscriptButton->setChecked(!SubscriptButton->isChecked());
    ustaw_indeks(*Editor, SubscriptButton->isChecked() ? -1 : 0);
}

void Tf_karta::SpeciallButtonClick() {
    if (f_znaki->exec() != mrOk)
        return;
    const QString text = f_znaki->Edit1->text();
    if (text.isEmpty())
        return;
    // Through the scratch edit and the clipboard, as every paste of the page.
    RErob->clear();
    RErob->setPlainText(text);
    QTextCursor first(RErob->document());
    first.setPosition(1, QTextCursor::KeepAnchor);
    RErob->setTextCursor(first);
    RErob->copy();
    Editor->paste();
}

void Tf_karta::UndoButtonClick() {
    Editor->undo();
}

void Tf_karta::CutButtonClick() {
    Editor->cut();
}

void Tf_karta::CopyButtonClick() {
    Editor->copy();
}

void Tf_karta::PasteButtonClick() {
    // The clipboard's text takes the user's font and black, keeping its bold,
    // italic, underline and indices; the clipboard keeps it so.
    RErob->clear();
    RErob->paste();
    QTextCursor all(RErob->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFontFamilies(QStringList{F_Font.family()});
    if (F_Font.pointSizeF() > 0)
        format.setFontPointSize(F_Font.pointSizeF());
    else
        format.setProperty(QTextFormat::FontPixelSize, F_Font.pixelSize());
    format.setForeground(QColor(Qt::black));
    all.mergeCharFormat(format);
    RErob->setTextCursor(all);
    RErob->copy();
    Editor->paste();
}

void Tf_karta::LowerButtonClick() {
    QTextCursor cursor = Editor->textCursor();
    if (!cursor.hasSelection())
        cursor.select(QTextCursor::Document);
    // Paragraph breaks count as line breaks, which trimming takes away.
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    QString result;
    QString piece;
    for (const QChar c : text) {
        piece += c;
        if (c == u'.') {
            result += zdanie(piece);
            piece.clear();
        }
    }
    result += zdanie(piece);
    cursor.insertText(result);
    Editor->setTextCursor(cursor);
}

void Tf_karta::wstawznakspecjalnylubobcy1Click() {
    QLineEdit* edit = PopupComponent;
    if (!edit || f_znaki->exec() != mrOk)
        return;
    edit->insert(f_znaki->Edit1->text());
}
