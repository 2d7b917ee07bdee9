// A panel of the toolkit: a container with a bevel that places its aligned
// controls itself and tells its owner when it was resized.
//
// Controls aligned to the top take the full client width, one below the
// other from the top edge, each keeping its height; those aligned to the
// bottom likewise from the bottom edge up; then those aligned to the left and
// to the right take the height that is left, keeping their widths; a control
// aligned to the client fills what remains. Within one side the controls
// follow their order of creation. Hidden controls take no space, and controls
// without alignment stay where they are put. The panel places its controls
// again whenever it is resized or one of its aligned controls is shown,
// hidden or resized.
//
// A caption, when given, is drawn centred in the client area in the panel's
// font and text colour.
//
// Sizes follow the toolkit: setting a width or height takes effect at once
// (a layout that holds the panel is told), the client area is the inside of
// the bevel, and a minimum width or height is a constraint that every setting
// respects.
#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <vector>

enum TqxpBevel { bvNone, bvLowered, bvRaised };

class TqxpPanel : public QFrame {
    Q_OBJECT

public:
    explicit TqxpPanel(QWidget* parent, TqxpBevel bevel = bvRaised);

    // The resize handler: run after the panel was resized and its controls
    // placed, and by whoever lays out the panel again.
    std::function<void()> OnResize;

    int Width() const { return width(); }
    int Height() const { return height(); }
    int ClientWidth() const { return contentsRect().width(); }
    int ClientHeight() const { return contentsRect().height(); }
    void SetWidth(int width);
    void SetHeight(int height);
    void SetClientWidth(int width);
    void SetClientHeight(int height);
    int MinWidth() const { return minWidth_; }
    int MinHeight() const { return minHeight_; }
    void SetMinWidth(int width);
    void SetMinHeight(int height);

    // Places the aligned controls in the client area.
    void Realign();

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetSize(int width, int height);
    // Places the controls and runs the resize handler.
    void Resized();

    QString caption_;
    int minWidth_ = 0;
    int minHeight_ = 0;
    bool aligning_ = false;
    // The child widgets in their order of creation (raising a widget changes
    // the order of Qt's children, not this one).
    std::vector<QPointer<QWidget>> order_;
};
