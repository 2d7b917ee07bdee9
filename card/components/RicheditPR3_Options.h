// The page setup of the printable rich edit: the printer, the margins, and
// the header's and footer's text, alignment, font, height and line.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRichEditPR3;
class TqxpMaskEdit;

// The controls of a header's or a footer's settings.
struct TPasek {
    QGroupBox* group;
    QLineEdit* text;
    QComboBox* align;
    QComboBox* font;
    QComboBox* size;
    QComboBox* style;
    TqxpMaskEdit* height;
    QCheckBox* line;
    TqxpMaskEdit* length;
};

class Tf_RichEditPR3_options : public QDialog {
    Q_OBJECT

public:
    explicit Tf_RichEditPR3_options(QWidget* owner);

    QLabel* Label1; // "Drukarka"
    QComboBox* ComboBox1;
    QPushButton* Button4; // "Właściwości"

    QGroupBox* GroupBox1; // "Marginesy"
    TqxpMaskEdit* MaskEdit1; // left
    TqxpMaskEdit* MaskEdit2; // right
    TqxpMaskEdit* MaskEdit3; // top
    TqxpMaskEdit* MaskEdit4; // bottom

    QGroupBox* GroupBox3; // "Nagłówek strony"
    QLineEdit* Edit5;
    QComboBox* ComboBox2; // alignment
    QComboBox* ComboBox3; // font names, sorted
    QComboBox* ComboBox4; // sizes
    QComboBox* ComboBox5; // styles
    TqxpMaskEdit* MaskEdit5; // height
    QCheckBox* CheckBox1; // "Linia oddzielająca"
    TqxpMaskEdit* MaskEdit6; // line length

    QGroupBox* GroupBox4; // "Stopka strony"
    QLineEdit* Edit8;
    QComboBox* ComboBox6;
    QComboBox* ComboBox7; // font names in the printer's order
    QComboBox* ComboBox8; // sizes sorted as texts
    QComboBox* ComboBox9;
    TqxpMaskEdit* MaskEdit7;
    QCheckBox* CheckBox2;
    TqxpMaskEdit* MaskEdit8;
    QLabel* Label20; // the note on "&p"

    QPushButton* Button1; // "Zastosuj"
    QPushButton* Button2; // "Pomiń"

    // Fills the controls from the component's properties.
    void Wczytaj(const TRichEditPR3& E);
    // Takes the margins back into the component, and the header's and
    // footer's settings unless they are locked.
    void Zastosuj(TRichEditPR3& E) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TPasek Naglowek() const;
    TPasek Stopka() const;
    // The printers, the current one selected.
    void FormCreate();
    void Button4Click();
};

// The caption of the footer's note as the toolkit writes it: "&&" is shown
// as one ampersand.
inline constexpr char16_t kUwagaStopki[] =
    u"(znacznik &&p w tekście zostanie zamieniony na  numer strony)";
