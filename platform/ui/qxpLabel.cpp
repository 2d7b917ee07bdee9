/*
 * Fits the label to its content only after the base class has taken in the new text or font, while
 * AutoSize is on.
 */
#include "platform/ui/qxpLabel.h"

#include <QEvent>

TqxpLabel::TqxpLabel(const QString& caption, QWidget* parent) : QLabel(parent) {
    SetCaption(caption);
}

void TqxpLabel::SetCaption(const QString& caption) {
    setText(caption);
    if (AutoSize)
        adjustSize();
}

void TqxpLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && AutoSize)
        adjustSize();
}
