/*
 * Turns mouse drags on the bar into a new width or height for the control beside it. A left press
 * records the mouse position and the control's size, each move works out a size from those two,
 * and the release applies its own position before it runs OnMoved. MaxSize measures the parent's
 * children afresh on each move.
 */
#include "platform/ui/qxpSplitter.h"

#include "platform/ui/qxpPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

TqxpSplitter::TqxpSplitter(TqxpPanel* parent, TqxpAlign side, TqxpPanel* control)
    : QWidget(parent), control_(control), side_(side) {
    resize(3, 3);
    setCursor(side == alLeft || side == alRight ? Qt::SplitHCursor : Qt::SplitVCursor);
    qxpSetAlign(this, side);
}

bool TqxpSplitter::Horizontal() const {
    return side_ == alLeft || side_ == alRight;
}

int TqxpSplitter::MaxSize() const {
    if (qxpAlign(this) == alNone)
        return QWIDGETSIZE_MAX;
    // What the controls aligned to the same axis leave to the client control.
    const QWidget* parent = parentWidget();
    int used = 0;
    for (const QObject* child : parent->children()) {
        if (!child->isWidgetType())
            continue;
        const auto* w = static_cast<const QWidget*>(child);
        // Asked relative to the parent, so children count even while the parent itself is not
        // shown.
        if (!w->isVisibleTo(parent))
            continue;
        const TqxpAlign a = qxpAlign(w);
        if (Horizontal() && (a == alLeft || a == alRight))
            used += w->width();
        else if (!Horizontal() && (a == alTop || a == alBottom))
            used += w->height();
    }
    const int total =
        Horizontal() ? parent->contentsRect().width() : parent->contentsRect().height();
    // An aligned control is itself part of used, so its size is added back: with 400 inside, the
    // control 100, the bar 3 and another control 97, the limit is 100 + 400 - 200 - 30 = 270.
    const int own = Horizontal() ? control_->width() : control_->height();
    return own + total - used - MinSize;
}

void TqxpSplitter::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    start_ = event->globalPosition().toPoint();
    startSize_ = Horizontal() ? control_->width() : control_->height();
}

void TqxpSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_)
        return;
    // Measured from the press, in global coordinates, because the bar may move under the mouse as
    // the control resizes.
    const QPoint delta = event->globalPosition().toPoint() - start_;
    int size = startSize_;
    switch (side_) {
    case alLeft:
        size += delta.x();
        break;
    case alRight:
        size -= delta.x();
        break;
    case alTop:
        size += delta.y();
        break;
    default:
        size -= delta.y();
        break;
    }
    // MinSize is applied last, so it wins when MaxSize falls below it.
    size = std::max(std::min(size, MaxSize()), MinSize);
    if (Horizontal())
        control_->SetWidth(size);
    else
        control_->SetHeight(size);
}

void TqxpSplitter::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton)
        return;
    mouseMoveEvent(event);
    dragging_ = false;
    if (OnMoved)
        OnMoved();
}

void TqxpSplitter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    if (Horizontal())
        option.state |= QStyle::State_Horizontal;
    style()->drawControl(QStyle::CE_Splitter, &option, &painter, this);
}
