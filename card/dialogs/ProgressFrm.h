// The progress window of long actions: the step text over a blue gauge.
// Callers set the gauge's range and position and the text, show the window
// (modeless) and step it with Inc.
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class TOknoGlowne;
class TqxpPanel;

class TProgressFrm : public QDialog {
    Q_OBJECT

public:
    explicit TProgressFrm(TOknoGlowne& glowne);

    // Adds steps to the gauge's position.
    void Inc(int steps);

    TqxpPanel* Panel2;
    QLabel* Lbl;
    TqxpPanel* Panel1;
    QProgressBar* Pasek;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TOknoGlowne& glowne_;
};
