// A page of a page control (QTabWidget), with the resize handler its owner
// may give it.
#pragma once

#include <QWidget>

#include <functional>

class TqxpTabSheet : public QWidget {
    Q_OBJECT

public:
    explicit TqxpTabSheet(QWidget* parent = nullptr);

    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
