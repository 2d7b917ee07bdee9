// The print range of the print preview: all pages or pages "od" to "do", and
// of those all, the odd or the even ones.
#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TqxpMaskEdit;

class Tf_RichEditPR3_PrintRange : public QDialog {
    Q_OBJECT

public:
    explicit Tf_RichEditPR3_PrintRange(QWidget* owner);

    // The number of pages, the "do" of the range when the dialog is shown.
    int N = 0;

    QGroupBox* GroupBox1; // "Zakres stron"
    QRadioButton* RadioButton1; // "wszystko"
    QRadioButton* RadioButton2; // "strony"
    QLabel* Label1; // "od"
    TqxpMaskEdit* MaskEdit1;
    QLabel* Label2; // "do"
    TqxpMaskEdit* MaskEdit2;
    QLabel* Label3; // "Drukuj"
    QComboBox* ComboBox1;
    QPushButton* Button1; // "drukuj"
    QPushButton* Button2; // "wróć"

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    // The range's labels and edits follow "strony".
    void UstawZakres();
};

// The range kinds of ComboBox1, by item.
enum TRodzajZakresu { rzWszystkie = 0, rzNieparzyste = 1, rzParzyste = 2 };
