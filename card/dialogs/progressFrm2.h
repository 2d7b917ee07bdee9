// The wait window: a borderless box with one line of text, shown while the
// central database is asked. It takes the size of its text in the program
// font.
#pragma once

#include <QDialog>

class TOknoGlowne;
class TqxpLabel;
class TqxpPanel;

class Tf_progressFrm2 : public QDialog {
    Q_OBJECT

public:
    explicit Tf_progressFrm2(TOknoGlowne& glowne);

    TqxpPanel* Panel1;
    TqxpLabel* Label1;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Automatic size: the panel around the label, the window around the
    // panel.
    void dopasuj();

    TOknoGlowne& glowne_;
};
