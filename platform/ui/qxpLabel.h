// A label of the toolkit: with AutoSize (the default) it takes the size of
// its caption whenever the caption or the font changes.
#pragma once

#include <QLabel>

class TqxpLabel : public QLabel {
    Q_OBJECT

public:
    TqxpLabel(const QString& caption, QWidget* parent);

    bool AutoSize = true;
    void SetCaption(const QString& caption);

protected:
    void changeEvent(QEvent* event) override;
};
