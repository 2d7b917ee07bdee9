// The message box of the program: every question and message goes through
// it. It is sized to its text and offers at most three buttons with Polish
// captions:
//
//   +----------------------------------------------+
//   | Label1: the message, one line per "\n",      |
//   |         words wrapped beyond 560 px          |
//   | Szczegoly: the technical details, shown by   |
//   |            "Szczegóły" (an error's only)     |
//   | +------------------------------------------+ |
//   | | Panel0 [Szczegóły]  [Tak]  [Nie]  [Wróć] | |
//   | +------------------------------------------+ |
//   +----------------------------------------------+
#pragma once

#include <QDialog>
#include <QFont>

#include <cstdint>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class TqxpPanel;

// Kinds of message; accepted and not shown.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// The buttons of a message, as a set of flags.
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;

// Results of modal windows.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class Tf_wiadomosc : public QDialog {
    Q_OBJECT

public:
    Tf_wiadomosc();

    // Shows text in a new message form in font and returns the result of
    // the clicked button: 6 "Tak" (or "Dalej" for OK alone), 7 "Nie",
    // 2 "Wróć". The kind and the help context are not used. Details, when
    // given, are shown below the text by the button "Szczegóły". The focus,
    // which Return answers, starts on "Tak", or on "Nie" where focused is
    // mbNo: a question whose "Tak" deletes or discards data is not to be
    // answered by a stray Return.
    static uint16_t Pokaz(const QFont& font, const QString& text, TMsgDlgType kind,
                          TMsgDlgButtons buttons, int helpContext,
                          const QString& details = QString(), TMsgDlgBtn focused = mbYes);

    QLabel* Label1;
    TqxpPanel* Panel0;
    QToolButton* SpeedButtonPR1;
    QToolButton* SpeedButtonPR2;
    QToolButton* SpeedButtonPR3;
    // "Szczegóły" and the details it shows; hidden without details.
    QToolButton* SpeedButtonPR4;
    QPlainTextEdit* Szczegoly;

    // Where the text goes: the client area inside the margins.
    TqxpPanel* Klient;

public slots:
    // Closing the window otherwise than by a button is "Wróć", as the
    // toolkit gives it.
    void reject() override;

protected:
    // Return and Enter click the focused button; Escape clicks "Wróć",
    // else "Nie", else "Dalej", whichever is shown first; the arrows move
    // between the buttons.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Sizes the form to text in font and shows the asked buttons.
    void Przygotuj(const QFont& font, const QString& text, TMsgDlgButtons buttons,
                   const QString& details);
    // Shows or hides the details, the window growing or shrinking by them.
    void PokazSzczegoly(bool aPokaz);
    void RozmiescPrzyciski();
};
