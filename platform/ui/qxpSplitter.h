// A splitter of the toolkit: a thin bar aligned to a side of its parent panel,
// beside the control it resizes. Dragging it changes that control's width
// (bar aligned left or right) or height (top or bottom) while the mouse
// moves; when the button is released the moved handler runs.
//
// The control never gets smaller than MinSize, nor so large that the space
// left to the control aligned to the client gets smaller than MinSize; the
// control's own minimum size holds as well.
//
// A bar whose owner sets its alignment to alNone after making it stands
// where the owner places it, between rows that the owner stacks: it keeps
// the side it was made for, and the control may grow without bound, since
// the rows' container grows with it.
#pragma once

#include "platform/ui/qxpControls.h"

#include <QPoint>
#include <QWidget>

#include <functional>

class TqxpPanel;

class TqxpSplitter : public QWidget {
    Q_OBJECT

public:
    // A bar of thickness 3 on the given side (alLeft, alRight, alTop, alBottom)
    // of parent, resizing control.
    TqxpSplitter(TqxpPanel* parent, TqxpAlign side, TqxpPanel* control);

    // Run when a drag ends.
    std::function<void()> OnMoved;
    int MinSize = 30;

    // The largest size the control may take now.
    int MaxSize() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool Horizontal() const;

    TqxpPanel* control_;
    TqxpAlign side_;
    bool dragging_ = false;
    QPoint start_;      // where the drag began, in global coordinates
    int startSize_ = 0; // the control's size when it began
};
