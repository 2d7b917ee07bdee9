// The main window of the program, "ZORVIK".
//
// Its client area, from the top down:
//
//   +--------------------------------------------------------------+
//   | Panel114: caption bar (kind of work and report)              |
//   | Panel3: kind of work                                         |
//   | Panel103: "Zakres danych:" [wybieracz                      v] |
//   +----------------+--+------------------------------------------+
//   | Panel1         |  | Panel2                                   |
//   |  TreeView1     |S |  PageControl1 (pages without headers)    |
//   |        Panel104|1 |                                          |
//   |        (<< >>) |  |                                          |
//   +----------------+--+------------------------------------------+
//   | Splitter4                                                    |
//   | Panel117: Panel118 "Podpowiedzi i wyjaśnienia"      (v) (^)  |
//   |           Panel115: podpowiedz                               |
//   +--------------------------------------------------------------+
//
// The section tree panel Panel1 collapses to its button strip Panel104, and
// the selector bar Panel103 then stands in for the tree; the help panel
// Panel117 shrinks to its caption bar. The settings file keeps both, the
// window's geometry and the program font F_Font, which ustawfonty applies to
// every control of a window.
#pragma once

#include "card/components/ComboBoxPR.h"
#include "card/dialogs/about.h"
#include "card/dialogs/kalendarz.h"
#include "card/dialogs/okno_glowne.h"
#include "card/dialogs/wiadomosc.h"
#include "card/dialogs/znaki.h"
#include "platform/ui/qxpImageList.h"

#include <QFont>
#include <QMainWindow>

#include <memory>

class QAction;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class TqxpLabel;
class TqxpPanel;
class TqxpSplitter;

class Tf_karta : public QMainWindow, public TOknoGlowne {
    Q_OBJECT

public:
    Tf_karta();
    ~Tf_karta() override;

    // Reads the settings file and applies it.
    void wczytaj_ustawienia();
    // Writes the settings file; raises EqxpIniFileError when it cannot.
    void zapisz_ustawienia();

    // Applies the program font to every control of container.
    void ustawfonty(QWidget* container) override;
    QWidget* Okno() override { return this; }
    QFont CzcionkaProgramu() const override { return F_Font; }

    // Shows a message in the program font (see Tf_wiadomosc) and returns the
    // result of the clicked button. Every window of the program asks its
    // questions here.
    uint16_t MessagePR(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons,
                       int helpContext);

    // Menu "Czcionka": lets the user choose the program font.
    void Czcionka1Click();
    // Menu "Pomoc" -> "O programie": shows the about box modally.
    void Oprogramie1Click();
    // Menu "Koniec": closes the window.
    void Koniec1Click();

    // Collapse and expand the tree panel; hide and show the help text.
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    // Follow a dragged splitter.
    void Splitter1Moved();
    void Splitter4Moved();
    // Place the controls of the selector bar and of the help caption bar.
    void Panel103Resize();
    void Panel118Resize();

    // Draw items of the selector (and of the owner-drawn dictionary combos)
    // with their section state, and of the plain owner-drawn combos.
    void cb_dziedziny_menDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                  const QRect& rect, TqxpOwnerDrawState state);
    void ComboBoxPR1DrawItem(TqxpComboBox& control, QPainter& canvas, int index, const QRect& rect,
                             TqxpOwnerDrawState state);
    void cb_rodzaj_nostryfikacjiDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                         const QRect& rect, TqxpOwnerDrawState state);

    // The client area of the window (below the menu), as the layout gives it
    // now, also before the window is shown.
    int ClientWidth();
    int ClientHeight();

    // The program font.
    QFont F_Font;
    // The card file last opened or saved.
    QString F_wczytany_plik;

    QMenuBar* MainMenu1;
    QMenu* Plik1;
    QAction* Nowyplik1;
    QAction* Wczytaj1;
    QAction* Zapisz1;
    QAction* Sprawd1;
    QAction* PrzelijdanedoQIM1;
    QAction* Drukuj1;
    QAction* Czcionka1;
    QMenu* Pomoc1;
    QAction* Pomocdoprogramu1;
    QAction* Oprogramie1;
    QAction* Koniec1;

    TqxpPanel* Panel114;
    TqxpPanel* Panel3;
    TqxpPanel* Panel103;
    TqxpLabel* Label103;
    TComboBoxPR* wybieracz;
    TqxpPanel* Panel1;
    QTreeWidget* TreeView1;
    TqxpPanel* Panel104;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    TqxpSplitter* Splitter1;
    TqxpPanel* Panel2;
    QTabWidget* PageControl1;
    TqxpSplitter* Splitter4;
    TqxpPanel* Panel117;
    TqxpPanel* Panel118;
    TqxpLabel* Label118;
    QToolButton* SpeedButton3;
    QToolButton* SpeedButton4;
    TqxpPanel* Panel115;
    QPlainTextEdit* podpowiedz;

    // The about box, whose version grid the update check fills at start.
    std::unique_ptr<Tf_about> f_about;
    // The character and date pickers, shown by the editors.
    std::unique_ptr<Tf_znaki> f_znaki;
    std::unique_ptr<Tf_kalendarz> f_kalendarz;

    // Section states: 0 filled, 1 selected, 2 required, 5 optional.
    TqxpImageList ImageList1;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    // The bars take the height of their tallest control.
    void dopasuj_Panel103();
    void dopasuj_Panel118();
    // Keeps stored panel sizes to what the splitters could have set.
    void ogranicz_panele();
    // Text measures in the program font. The height is the font's line
    // height, the same for every text ("Tj" in the original measure).
    int wysokosc_tekstu() const;
    int szerokosc_tekstu(const QString& text) const;
};
