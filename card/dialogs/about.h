// The about box: the product name, the versions of the program and of its
// dictionaries in a grid, where to send remarks, and the button "wróć".
//
//   +-----------------------------------------------+
//   |                  ZORVIK 2015                  |
//   |        wersja: | program      | 1.0.0.0 |     |
//   |                | dane         | ...     |     |
//   |  +-----------------------------------------+  |
//   |  | Memo1: where to send remarks            |  |
//   |  +-----------------------------------------+  |
//   |  Label3                                       |
//   |-----------------------------------------------|
//   |                    [wróć]                     |
//   +-----------------------------------------------+
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class TqxpPanel;

// The names of the grid's rows (column 0), which the update check writes in:
// the program, the data and each dictionary, the journal list and the help.
QStringList nazwy_wersji();

class Tf_about : public QDialog {
    Q_OBJECT

public:
    Tf_about();

    // Draws cell (col, row) of the version grid into rect.
    void StringGrid1DrawCell(QPainter& canvas, int col, int row, const QRect& rect);

    TqxpPanel* Panel1;
    QLabel* Label1;
    QLabel* Label2;
    QTableWidget* StringGrid1;
    QPlainTextEdit* Memo1;
    QLabel* Label3;
    QPushButton* Button1;

    // The width of column col without its grid line.
    int ColWidth(int col) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rozmiesc();
};
