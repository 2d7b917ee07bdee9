// The confirmation window: lines the caller puts into a read-only memo, sized
// to them in the program font, and the button "wróć". Shown modally, centred
// on the main window.
#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;
class TOknoGlowne;
class TqxpPanel;

class Tf_potwierdzenie : public QDialog {
    Q_OBJECT

public:
    explicit Tf_potwierdzenie(TOknoGlowne& glowne);

    QPlainTextEdit* Memo1;
    TqxpPanel* Panel1;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Panel1Resize();

    TOknoGlowne& glowne_;
    TqxpPanel* klient_;
};
