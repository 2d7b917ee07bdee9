/*
 * Typing and pasting both ask how much room is left before the base class inserts anything, and
 * are refused or cut accordingly. Text set by the program passes through neither path and may
 * exceed the limit.
 */
#include "platform/ui/qxpRichEdit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>

#include <limits>

TqxpRichEdit::TqxpRichEdit(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(true);
}

int TqxpRichEdit::Length() const {
    // Qt counts a closing paragraph separator even in an empty document.
    return document()->characterCount() - 1;
}

qsizetype TqxpRichEdit::Room() const {
    if (maxLength_ <= 0)
        return std::numeric_limits<qsizetype>::max();
    const QTextCursor cursor = textCursor();
    // Selected text is about to be replaced, so it counts as room: with a limit of 10 and all 10
    // characters selected, the room is 10.
    const qsizetype used = Length() - (cursor.selectionEnd() - cursor.selectionStart());
    return std::max<qsizetype>(maxLength_ - used, 0);
}

void TqxpRichEdit::keyPressEvent(QKeyEvent* event) {
    if (OnKeyDown && OnKeyDown(event)) {
        event->accept();
        return;
    }
    const QString text = event->text();
    const bool typing = !text.isEmpty() && text.at(0).isPrint() &&
                        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    const bool breaking = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Keys that insert nothing, such as deleting or moving, still reach the base class when the
    // edit is full.
    if ((typing || breaking) && !isReadOnly() && Room() < (typing ? text.size() : 1)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TqxpRichEdit::insertFromMimeData(const QMimeData* source) {
    const qsizetype room = Room();
    if (!source || !source->hasText() || source->text().size() <= room) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    textCursor().insertText(source->text().left(room));
    ensureCursorVisible();
}
