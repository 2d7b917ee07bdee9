// The character picker "Litery greckie i symbole matematyczne": 441 foreign
// letters and mathematical symbols in six groups, chosen by the group combo
// and shown ten to a row in the grid. A click puts the character into Edit1,
// a double click or "wstaw" returns 1 (the caller inserts Edit1's text),
// "wróć" returns 2. From the keyboard a move in the grid is a click, Return
// in it a double click, and Tab runs ComboBox1, the grid, Edit1, "wróć",
// "wstaw"; no button is the default.
//
//   +--------------------------------------+
//   | Panel3: [wszystkie znaki          v] |
//   | StringGridPR21: 10 columns           |
//   |   ¡ ¢ £ ¤ ¥ ¦ § ¨ © ª                |
//   | Panel2:          [Edit1]             |
//   | Panel1:     [wróć] | [wstaw]         |
//   +--------------------------------------+
#pragma once

#include <QDialog>
#include <QStringList>

class QLineEdit;
class QPushButton;
class TOknoGlowne;
class TStringGridPR2;
class TqxpComboBox;
class TqxpPanel;

// The characters, numbered 1 to 441 (item n - 1), and the groups of the
// combo: item 0 all of them, then each group with its first and last number.
struct TGrupaZnakow {
    const char* nazwa;
    int pierwszy;
    int ostatni;
};
const QStringList& znaki();
extern const TGrupaZnakow kGrupyZnakow[7];

class Tf_znaki : public QDialog {
    Q_OBJECT

public:
    explicit Tf_znaki(TOknoGlowne& glowne);

    TqxpPanel* Panel3;
    TqxpComboBox* ComboBox1;
    TStringGridPR2* StringGridPR21;
    TqxpPanel* Panel2;
    QLineEdit* Edit1;
    TqxpPanel* Panel1;
    QPushButton* Button8;
    QPushButton* Button2;

    void FormCreate();
    void FormShow();
    void ComboBox1Change();
    void StringGridPR21Click();
    void StringGridPR21DblClick();
    void Button2Click();
    void Button8Click();
    void Panel1Resize();
    void Panel2Resize();
    void Panel3Resize();

protected:
    void showEvent(QShowEvent* event) override;
    // The keyboard in the grid: a move of the current cell is a click,
    // Return a double click.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window is "wróć".
    void reject() override;

private:
    TOknoGlowne& glowne_;
    // The grid is handling a key (from its press to its release).
    bool wKlawiszu_ = false;
};
