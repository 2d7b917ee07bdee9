// The font dialog of the toolkit: the user picks an installed font family and
// a size in points between MinFontSize and MaxFontSize. Caption "Czcionka",
// buttons "OK" and "Anuluj".
#pragma once

#include <QDialog>
#include <QFont>

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

class TqxpFontDialog : public QDialog {
    Q_OBJECT

public:
    TqxpFontDialog(QWidget* parent, int minFontSize, int maxFontSize);

    // The font shown when the dialog opens and, after OK, the one chosen. A
    // family that is not installed shows as the family it resolves to.
    QFont Font() const { return font_; }
    void SetFont(const QFont& font);

    // Shows the dialog modally; true when the user chose a font with OK.
    bool Execute();

private:
    // Takes the font from the lists; false when the size is not allowed.
    bool Chosen(QFont& font) const;
    void Changed();

    int minFontSize_;
    int maxFontSize_;
    QFont font_;
    QListWidget* families_;
    QComboBox* sizes_;
    QLabel* sample_;
    QPushButton* ok_;
};
