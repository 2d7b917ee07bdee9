#include "platform/ui/qxpTabSheet.h"

TqxpTabSheet::TqxpTabSheet(QWidget* parent) : QWidget(parent) {}

void TqxpTabSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
}
