// The print preview window of the printable rich edit and the indicator shown
// while its pages are rendered.
//
// The component fills the window's page pictures (one per page, and one
// blank more) and the page size in printer pixels, and shows it modally. It
// shows one page at a time, stretched to a size the user zooms, with page
// navigation by the tool buttons, the menu and the keys Page Up, Page Down,
// Home and End.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPicture>
#include <QStringList>

#include <functional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QStatusBar;
class QToolButton;
class TqxpComboBox;
class TqxpPanel;

// A page picture: the page recorded in printer pixels, shown stretched to the
// control's size.
class TObrazStrony : public QWidget {
    Q_OBJECT

public:
    TObrazStrony(QWidget* parent, int W, int H);

    QPicture Strona;
    std::function<void()> OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int W_;
    int H_;
};

class Tf_RichEditPR3_Preview : public QDialog {
    Q_OBJECT

public:
    explicit Tf_RichEditPR3_Preview(QWidget* owner);

    TqxpPanel* Panel1;
    TqxpComboBox* ComboBox1;
    QToolButton* SpeedButton5; // drukuj
    QToolButton* SpeedButton3; // powiększ
    QToolButton* SpeedButton9; // dopasuj do okna
    QToolButton* SpeedButton4; // pomniejsz
    QToolButton* SpeedButton1; // first page
    QToolButton* SpeedButton6; // previous page
    QToolButton* SpeedButton7; // next page
    QToolButton* SpeedButton8; // last page
    QScrollArea* ScrollBox1;
    QStatusBar* StatusBar1;
    QLabel* StatusPanel;
    QMenuBar* MainMenu1;
    QAction* Drukuj1;
    QMenu* Widok1;
    QAction* Powieksz1;
    QAction* Dopasujdostrony1;
    QAction* Pomniejsz1;
    QMenu* Strona1;
    QAction* Pierwsza1;
    QAction* Poprzednia1;
    QAction* Nastepna1;
    QAction* Ostatnia1;
    QAction* Zamknij1;

    // The page pictures, prepared by the component: one per page and a
    // blank one.
    std::vector<TObrazStrony*> obrazy;
    // The page size in printer pixels.
    int W = 0;
    int H = 0;
    // The number of pages (set when the window is shown) and the index of
    // the shown page (-1 before one is shown).
    int N = 0;
    int current = -1;
    // Where the shown picture lies in the scroll box, in screen pixels.
    int Top = 0;
    int Left = 0;
    int Width = 0;
    int Height = 0;

    // The relative names of the pages saved by zapisz_strony.
    QStringList zapisane;

    // A new page picture in the scroll box, hidden, added to obrazy.
    TObrazStrony* NowyObraz();

    // Prints from the preview ("drukuj", menu "Drukuj"): the printer chosen
    // in the list becomes current, the print range is asked, and the pages
    // of the range are printed one to one from their pictures, without the
    // pictures' outline. A page number that is not a number raises
    // EConvertError before anything is printed.
    void Drukuj();

    // Saves every page (not the blank picture) as a JPEG picture of
    // 1050 x 1485 pixels, of quality 50, below folder F (which ends with a
    // separator): as F + b + "/" + a + ".jpg" for a random a below 500000
    // that names no file yet and b = (a div 1000) x 1000, the folder F + b
    // made when missing. Returns the names "b/a.jpg", one a page (also kept
    // in zapisane).
    QStringList zapisz_strony(const QString& F);

    // The scroll box's client area.
    int ClientWidth() const;
    int ClientHeight() const;

    void Powieksz();
    void Pomniejsz();
    void Dopasuj();
    void Pierwsza();
    void Poprzednia();
    void Nastepna();
    void Ostatnia();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    // Applies Top, Left, Width and Height to picture.
    void Zastosuj(TObrazStrony* picture);
    void Przejdz(int page);
    void UstawNawigacje();
    void UstawStatus();
    // The page keys; false for any other key.
    bool Klawisz(int key);
    void SkupPrzewijanie();
    void ZmianaRozmiaru();

    QWidget* tresc_;
    // The page as it is saved.
    QImage robocza_;
};

// Shown while the preview's pages are rendered.
class Tf_RichEditPR3_wskaznik : public QWidget {
    Q_OBJECT

public:
    explicit Tf_RichEditPR3_wskaznik(QWidget* owner);

    QLabel* Label2; // "strona " and the page number
    QLabel* Label1; // "Generowanie podglądu wydruku"

    void Strona(int n);
};
