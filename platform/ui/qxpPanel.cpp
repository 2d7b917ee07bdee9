/*
 * Aligned children are placed one by one at the edges of a free rectangle that shrinks with each
 * of them. Placement runs again when the panel is resized, when an event filter sees an aligned
 * child change, and when a child is removed; a flag keeps the resizes made by placing from
 * starting it anew. Hidden widgets get no resize event at once, so SetSize and Realign call
 * Resized themselves for hidden panels, which carries new sizes down through nested panels before
 * they are shown.
 */
#include "platform/ui/qxpPanel.h"

#include "platform/ui/qxpControls.h"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>

#include <algorithm>

TqxpPanel::TqxpPanel(QWidget* parent, TqxpBevel bevel) : QFrame(parent) {
    switch (bevel) {
    case bvNone:
        setFrameStyle(QFrame::NoFrame);
        break;
    case bvLowered:
        setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
    case bvRaised:
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
    // The bevel takes 1 pixel on each side, so the client area of a bevelled panel is 2 smaller in
    // each direction.
    setLineWidth(1);
}

void TqxpPanel::SetSize(int width, int height) {
    width = std::max(width, minWidth_);
    height = std::max(height, minHeight_);
    if (size() == QSize(width, height))
        return;
    resize(width, height);
    // A widget that is not shown gets its resize event only when it is.
    if (!isVisible())
        Resized();
    updateGeometry();
    // The parent's event filter hears of the change only through a resize event, which a hidden
    // panel does not get yet, so the parent is told directly.
    if (auto* parent = qobject_cast<TqxpPanel*>(parentWidget()))
        parent->Realign();
}

void TqxpPanel::SetWidth(int width) {
    SetSize(width, height());
}

void TqxpPanel::SetHeight(int height) {
    SetSize(width(), height);
}

void TqxpPanel::SetClientWidth(int width) {
    // Adds the thickness of the frame: a panel 400 wide with a client width of 398, asked for 200,
    // becomes 200 + 400 - 398 = 202 wide.
    SetWidth(width + this->width() - ClientWidth());
}

void TqxpPanel::SetClientHeight(int height) {
    SetHeight(height + this->height() - ClientHeight());
}

void TqxpPanel::SetMinWidth(int width) {
    minWidth_ = width;
    // Setting the present width again lets SetSize raise it to the new minimum; a lower minimum
    // changes nothing.
    SetWidth(this->width());
}

void TqxpPanel::SetMinHeight(int height) {
    minHeight_ = height;
    SetHeight(this->height());
}

QSize TqxpPanel::sizeHint() const {
    return size();
}

QSize TqxpPanel::minimumSizeHint() const {
    return {minWidth_, minHeight_};
}

void TqxpPanel::Realign() {
    if (aligning_)
        return;
    aligning_ = true;
    QRect free = contentsRect();
    const auto place = [](QWidget* control, const QRect& bounds) {
        const QSize old = control->size();
        // The free rectangle turns negative once the controls want more than the client area; they
        // then get size 0.
        control->setGeometry(bounds.x(), bounds.y(), std::max(bounds.width(), 0),
                             std::max(bounds.height(), 0));
        auto* panel = qobject_cast<TqxpPanel*>(control);
        if (panel && !panel->isVisible() && panel->size() != old)
            panel->Resized();
    };
    for (TqxpAlign side : {alTop, alBottom, alLeft, alRight, alClient}) {
        for (const QPointer<QWidget>& control : order_) {
            // isVisibleTo tells whether the control would show if the panel did, so a panel that
            // is still hidden can be laid out too.
            if (!control || !control->isVisibleTo(this) || qxpAlign(control) != side)
                continue;
            const int w = control->width();
            const int h = control->height();
            switch (side) {
            case alTop:
                place(control, {free.left(), free.top(), free.width(), h});
                free.setTop(free.top() + h);
                break;
            case alBottom:
                // QRect::bottom() is the last row inside the rectangle, hence the + 1: with bottom
                // 298 and a height of 30 the control starts at 269.
                place(control, {free.left(), free.bottom() + 1 - h, free.width(), h});
                free.setBottom(free.bottom() - h);
                break;
            case alLeft:
                place(control, {free.left(), free.top(), w, free.height()});
                free.setLeft(free.left() + w);
                break;
            case alRight:
                place(control, {free.right() + 1 - w, free.top(), w, free.height()});
                free.setRight(free.right() - w);
                break;
            default:
                // The free rectangle is not reduced here, so several client controls would lie on
                // top of each other.
                place(control, free);
                break;
            }
        }
    }
    aligning_ = false;
}

void TqxpPanel::Resized() {
    Realign();
    if (OnResize)
        OnResize();
}

void TqxpPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TqxpPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (caption_.isEmpty())
        return;
    QPainter canvas(this);
    canvas.setFont(font());
    canvas.setPen(palette().color(QPalette::WindowText));
    canvas.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void TqxpPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Resized();
}

void TqxpPanel::childEvent(QChildEvent* event) {
    QFrame::childEvent(event);
    QObject* child = event->child();
    if (!child->isWidgetType())
        return;
    if (event->added()) {
        child->installEventFilter(this);
        // This event can arrive from within the child's constructor, so the child is only
        // recorded; its alignment is read later, when controls are placed.
        order_.emplace_back(static_cast<QWidget*>(child));
    } else if (event->removed()) {
        child->removeEventFilter(this);
        std::erase_if(order_, [child](const QPointer<QWidget>& c) { return !c || c == child; });
        Realign();
    }
}

bool TqxpPanel::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // These two follow the child's own show and hide calls, even while the panel itself is hidden.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::Resize:
        if (watched->isWidgetType() && qxpAlign(static_cast<QWidget*>(watched)) != alNone)
            Realign();
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
