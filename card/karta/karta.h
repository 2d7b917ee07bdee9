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
// The pages of PageControl1 (tab headers hidden: the program switches them)
// are built by karta_strony.cpp: the basic data dane_podst, the person who
// fills in the card os_wyp, the long texts RTFEdit and the hidden TabSheet1
// with the scratch edit RErob. A page holds a scroll box of row panels, one
// per field, stacked by their tab order (uporzadkuj_elementy), above a bar
// with "pomiń" left and "zapisz" right of its centre.
//
// The section tree panel Panel1 collapses to its button strip Panel104, and
// the selector bar Panel103 then stands in for the tree; the help panel
// Panel117 shrinks to its caption bar. The settings file keeps both, the
// window's geometry and the program font F_Font, which ustawfonty applies to
// every control of a window.
#pragma once

#include "card/components/ComboBoxPR.h"
#include "card/dane/dane.h"
#include "card/dialogs/about.h"
#include "card/dialogs/kalendarz.h"
#include "card/dialogs/okno_glowne.h"
#include "card/dialogs/progressFrm2.h"
#include "card/dialogs/wiadomosc.h"
#include "card/dialogs/znaki.h"
#include "card/services/BrevianDatabaseService.h"
#include "platform/ui/qxpImageList.h"

#include <QDate>
#include <QFont>
#include <QMainWindow>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QCheckBox;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;
class QTextBrowser;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TqxpBitBtn;
class TqxpCheckListBox;
class TqxpComboBox;
class TqxpDBGrid;
class TqxpLabel;
class TqxpListView;
class TqxpMaskEdit;
class TqxpPanel;
class TqxpRemoteInterface;
class personSearchWSO;
class TqxpXmlDocument;
class TqxpXslStylesheet;
class QUrl;
class TqxpRichEdit;
class TqxpSplitter;
class TqxpTabSheet;
class TSiatkaPR;
class TStringGridPR;
class TProgressFrm;
class TRichEditPR3;
class Tf_dane;
class Tf_logo;
class Tf_eksport;
class Tf_import;

// What a list page edits, and whether it adds an entry or edits one.
enum TTypObiektu { toOsoba, toInstytucja, toPublikacja, toAutorPublikacji, toJednostkaPublikacji };
enum TTypOperacji { toWstaw, toEdytuj };
// Who receives the result of a search in the central database: a person, an
// institution, the nostrified work of the card, a person's workplace, or the
// nostrified work chosen before the card's filling starts.
enum TTypWyszukiwaniaWWW { twOsoba, twInstytucja, twPraca, twMiejscePracy, twNostryfikacja };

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
    // questions here; one whose "Tak" deletes or discards data passes
    // focused mbNo.
    uint16_t MessagePR(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons,
                       int helpContext, TMsgDlgBtn focused = mbYes);

    // An error that ended a user's action: one Polish line for the message,
    // and the technical text (empty for the program's own errors).
    static std::pair<QString, QString> opis_bledu(std::exception_ptr aBlad);
    // Shows it in the program's message window, its details under
    // "Szczegóły", and writes both to the log. Every exception that leaves a
    // handler of the program comes here.
    void zglos_blad(std::exception_ptr aBlad);

    // The folder aFolder or one above it is hidden (its name begins with a
    // dot); "%s" and a folder that does not exist are not.
    static bool sprawdz_czy_ukryty(const QString& aFolder);
    // Where the card-file dialogs start instead of a hidden folder: the
    // user's documents folder ("Documents", else "Moje dokumenty" in the
    // home folder), else the home folder.
    static QString folder_dokumentow();

    // ---- Menu "Plik" ---------------------------------------------------------

    // "Nowa karta ZORVIK": after the question, the default tree, the card
    // emptied, the kind-of-work panel, the flags cleared.
    void Nowyplik1Click();
    // "Wczytaj dane": after the question on an unsaved card, the open
    // dialog; after a read the card in the window, saved and unlocked.
    void Wczytaj1Click();
    // "Zapisz dane" (also run by the send): the store question, the
    // completeness note in the save dialog, the save dialog.
    void Zapisz1Click();
    // "Sprawdź kompletność danych": what the card lacks, or that it is
    // complete.
    void Sprawd1Click();
    // "Prześlij dane do QIM XAW": a complete, saved card file sent to the
    // central database, with one retry after a new authentication.
    void PrzelijdanedoQIM1Click();
    // The open and the save dialog, made on first use over the data module.
    Tf_import& okno_wczytywania();
    Tf_eksport& okno_zapisu();

    // Menu "Czcionka": lets the user choose the program font.
    void Czcionka1Click();
    // After a font change: every search page's list restyled in the new
    // font, the open search page's detail or list shown again.
    void odswiez_wyniki();
    // Menu "Pomoc" -> "O programie": shows the about box modally.
    void Oprogramie1Click();
    // Menu "Koniec": closes the window.
    void Koniec1Click();

    // ---- Start and shutdown ----------------------------------------------------

    // The first showing: the required files, both engine chains, the update
    // check and the installer, the table and server checks, the settings, the
    // card file, the data module's preparation, the fonts and the edit
    // lengths. A refusal shows its message and ends the program through the
    // application (F_zakonczony is then set).
    void FormShow();
    // The closing: the store question, the save question, the settings, the
    // engine closed, the service released. False keeps the window open.
    bool FormClose();
    // The command line, the program file first (set by the program's entry).
    static QStringList F_parametry;
    // The start ended the program.
    bool F_zakonczony = false;
    // The start is done and the window ready.
    bool F_gotowe = false;
    // The application's help file.
    QString F_plik_pomocy;
    // The splash window, from the window's creation to the end of the update
    // check.
    std::unique_ptr<Tf_logo> f_logo;
    // Menu "Pomoc" -> "Pomoc do programu": the help file zorvik.chm of the
    // program folder (an HTML document) in the help window f_pomoc; a
    // message when the file is missing.
    void Pomocdoprogramu1Click();

    // Shows the help text of aKlucz (a section name or one of the extra keys
    // "Szukaj w QIM", "Znajdź osobę"..., compared without regard to case; an
    // empty key is the kind-of-work choice) in podpowiedz, one memo line per
    // piece between "<br>"s, scrolled to its start. Any other key empties
    // the memo.
    void pomoc_sekcji(const QString& aKlucz);
    // The help text of aKlucz with its "<br>"s, for a card of kind of work
    // aRodzajPracy, a search for aTyp and a publication of kind
    // aRodzajPublikacji (an index of cb_rodzaj_publikacji). The
    // publications' text also sets the hint Label53 of the publication
    // editor by that kind.
    static QString tekst_pomocy(const QString& aKlucz, int aRodzajPracy, TTypWyszukiwaniaWWW aTyp,
                                int aRodzajPublikacji = -1);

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
    // Place the kind-of-work panel, the caption bar and the nostrification
    // question.
    void Panel3Resize();
    void Panel114Resize();
    void Panel150Resize();

    // Draw items of the selector (and of the owner-drawn dictionary combos)
    // with their section state, and of the plain owner-drawn combos.
    void cb_dziedziny_menDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                  const QRect& rect, TqxpOwnerDrawState state);
    void ComboBoxPR1DrawItem(TqxpComboBox& control, QPainter& canvas, int index, const QRect& rect,
                             TqxpOwnerDrawState state);
    void cb_rodzaj_nostryfikacjiDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                         const QRect& rect, TqxpOwnerDrawState state);

    // ---- The card's workflow ------------------------------------------------

    // The default section tree: 11 groups of 30 sections, every node without
    // an image (index -1), with selected image 1 and state index -1, and
    // expanded. The tree's change signals are held back meanwhile.
    void wyczysc_wszystko();
    // Cuts the default tree to kind of work aRodzaj (1 to 15; with
    // F_TylkoNostryfikacja, kinds 2 and 4 keep the nostrification only):
    // its sections' images (2 required, 5 optional, -1 none), the state
    // index of every node set to its image, the sections it lacks and the
    // groups left empty deleted; shows the basic-data rows of the kind and
    // refills the selector from the sections.
    void ustaw_drzewo(int aRodzaj);
    // Marks section aSekcja filled (image 0) or returns it to its state
    // index, in the tree and in the selector; a name without a node does
    // nothing.
    void ustaw_stan(const QString& aSekcja, bool aWypelniony);
    // The index in tree order (see wezly) of the first node of aDrzewo whose
    // text equals aNazwa without regard to case; -1 when none.
    static int znajdz_node(QTreeWidget* aDrzewo, const QString& aNazwa);
    // Every node of aDrzewo in tree order: a group, then its sections.
    static QList<QTreeWidgetItem*> wezly(QTreeWidget* aDrzewo);
    // What a node carries besides its text: its image (0 filled, 2 required,
    // 5 optional, -1 none), its image when selected, and its state index
    // (the image the tree's cut gave it).
    static int ImageIndex(const QTreeWidgetItem* aNode);
    static void SetImageIndex(QTreeWidgetItem* aNode, int aIndex);
    static int SelectedIndex(const QTreeWidgetItem* aNode);
    static int StateIndex(const QTreeWidgetItem* aNode);
    static void SetStateIndex(QTreeWidgetItem* aNode, int aIndex);
    // The font and colour of a node: filled navy (bold when required),
    // required bold red, both grey while the tree is disabled; any other
    // node in the window-text colour.
    void TreeView1CustomDrawItem(const QTreeWidgetItem* aNode, QFont& aFont, QColor& aColour) const;

    // A new kind of work: the nostrifications (kinds 2 and 4) are reported
    // at completion only, any other kind asks for its report again.
    void cb_rodzaj_pracyChange();
    // "rozpocznij wypełnianie": with a kind of work and a report chosen,
    // asks the nostrification question (kinds 2 and 4, once) or cuts the
    // tree to the kind, shows the caption and the report's rows and selects
    // the first section.
    void Button13Click();
    // "nie" to the nostrification question: the full tree of the kind.
    void Button34Click();

    // The edit lock: on, the section tree, the section selector and the menus
    // "Plik", "Drukuj" and "Koniec" are disabled, so that a changed page is
    // left only through its "zapisz" or "pomiń" ("Czcionka" and "Pomoc" stay
    // enabled); off, they are enabled again.
    void blokada_edycji(bool aBlokada);

    // The date check of a "dd-mm-rrrr" text: 1 valid, 0 incomplete (day,
    // month or year missing: not a number, or 0), -1 not a calendar date,
    // -2 later than aNajpozniej, -3 earlier than aNajwczesniej.
    static int sprawdz_date(const QString& aData, const QDate& aNajpozniej,
                            const QDate& aNajwczesniej);
    // The date of a masked date edit; an invalid date when a part is missing
    // or the parts are not a calendar date.
    static QDate wez_date(const TqxpMaskEdit& aPole);

    // ---- Navigation between the sections and the store question ------------

    // The tree's selection changed: the selector follows, the page of the
    // section is shown with its heading and buttons, then its help text. A
    // group node leaves everything as it was.
    void TreeView1Change();
    // The selection is about to change: the store question; przerwij keeps
    // the selection where it is.
    void TreeView1Changing();
    // "Dane widoczne na ekranie zostały zmienione..." when the page was
    // changed: "Tak" stores the page without moving on, "Wróć" sets
    // przerwij, as does a store that is refused.
    void zapytaj_o_zapis();
    // The next section after the selected one, group nodes skipped; nothing
    // after the last node.
    void nastepa_pozycjaExecute();
    // The selector chose an entry: the first node with its text (node 0 when
    // none) is selected.
    void wybieraczChange();
    // "dalej" of the list pages: moves on only when aSender is a button.
    void Button4Click(QObject* aSender);
    // Return in a row's edit or combo: the next row's input that can take
    // the focus, else the first button of the page's bar when it is
    // enabled; true when the key was taken.
    bool me_id_qimKeyDown(QWidget* aSender);
    // "zapisz" of the header pages. aSender is the button when it was
    // clicked (then the next section follows) or the tree when the store
    // question runs it. False when the page was refused. The filling
    // person's store (Button5Click) always ends on the closing page.
    bool Button7Click(QObject* aSender);
    bool Button5Click(QObject* aSender);
    bool Button26Click(QObject* aSender);
    bool Button14Click(QObject* aSender);
    bool Button10Click(QObject* aSender);
    bool Button22Click(QObject* aSender);
    // "pomiń" of the same pages: the stored values back, the lock lifted;
    // the keywords' "pomiń" moves on when aSender is its button.
    void Button8Click();
    void Button6Click();
    void Button27Click();
    void Button15Click();
    void Button11Click();
    void Button25Click(QObject* aSender);
    // One part of the header row back into its page: 1 the basic data, 2
    // to 9 a long text into Editor, 15 MNiSW, 16 OECD, 17 the filling
    // person. A combo takes the entry of exactly the stored text, none when
    // no entry has it.
    void wczytaj_dane_podstawowe(int aCzesc);
    // The heading of a page: its section name, bold red when required.
    TqxpPanel* naglowek_strony(QWidget* aStrona) const;

    // ---- Validation of a section ---------------------------------------------

    // The problems of the page that serves section aSekcja, one line each;
    // empty when it may be stored. Sets przerwij when there are problems and
    // never clears it.
    void sprawdz_dane(const QString& aSekcja, QString& aProblemy);
    // The problems of a PESEL number for a person of sex aPlec (0 woman, 1
    // man, else not checked).
    static QString sprawdz_pesel(const QString& aPesel, int aPlec);
    // The problems of a date of birth "dd-mm-rrrr" on day aDzis.
    static QString sprawdz_date_urodzenia(const QString& aData, const QDate& aDzis);
    // The problems of the publication editor's page.
    void sprawdz_publikacje(QString& aProblemy);
    // Leaving the PESEL fills the date of birth it holds; leaving a complete
    // and valid date of birth rewrites the PESEL's first six digits.
    void e_peselExit();
    void e_data_urExit();

    // ---- Page dane_podst ----------------------------------------------------

    // Change of a date or of the project number: the page is changed.
    void me_id_qimChange();
    // The calendar button of a date (SpeedButton5, 6 or 7, told apart by
    // their tags 1 to 3): the date picker for that date.
    void SpeedButton5Click(QToolButton* aSender);

    // ---- Page os_wyp --------------------------------------------------------

    void e_wyp_nazwiskoChange();

    // ---- Page RTFEdit -------------------------------------------------------

    void EditorChange();
    void EditorSelectionChange();
    // Ctrl+V and Shift+Insert paste with the user's font; true when the key
    // was one of them.
    bool EditorKeyDown(QKeyEvent* aKey);
    void BoldButtonClick();
    void ItalicButtonClick();
    void UnderlineButtonClick();
    // aPrzycisk: run by a click on the button itself (the button has already
    // changed its state), not by the program.
    void SuperscriptButtonClick(bool aPrzycisk);
    void SubscriptButtonClick(bool aPrzycisk);
    void SpeciallButtonClick();
    void UndoButtonClick();
    void CutButtonClick();
    void CopyButtonClick();
    void PasteButtonClick();
    void LowerButtonClick();
    // "zapisz": refuses a text longer than the section's limit, with a
    // message; true when the text is within it. Storing the section is the
    // data module's.
    bool Button1Click(QObject* aSender);
    // The limit of the tagged text of section aSekcja; 0 for none.
    static int limit_dlugosci(const QString& aSekcja);

    // ---- Pages klas_MEN and klas_oecd --------------------------------------

    // A domain chosen (also run by the loading of the dictionaries): the
    // disciplines of the domain from the loaded classification, none of
    // them selected; MNiSW shows its discipline row only while two or more
    // exist. These pages do not lock the section tree.
    void cb_dziedziny_menChange();
    void cb_dziedziny_oecdChange();
    void cb_dyscypliny_menChange();
    void cb_dyscypliny_oecdChange();
    void ScrollBox6Resize();
    void ScrollBox7Resize();
    void klas_MENResize();
    void klas_oecdResize();

    // ---- Page slowniki ------------------------------------------------------

    // "Dodaj" (also a double click on the dictionary list and a drop on
    // lv_wybrane): the selected entries of F_ListView not chosen yet.
    void BitBtn3Click();
    // "Usuń" (also a drop of chosen items on a dictionary list).
    void BitBtn4Click();
    void b_slownik_szukajClick();
    void b_slownik_nastepnyClick();
    void e_slownik_szukajChange();
    // The caption an entry of a dictionary list is chosen with: trimmed,
    // without its first ">" and its first "+", trimmed again.
    static QString oczysc_nazwe(const QString& aNazwa);
    // The column widths of a list view: with two columns the first takes
    // the client width, with three half of it and the second the rest; the
    // last is 0.
    static void lv_wybraneResize(TqxpListView* aLista);
    void Panel79Resize();
    void Panel16Resize();
    void slownikiResize();

    // ---- Page slowa_klucz ---------------------------------------------------

    // "dodaj nowy element listy", "edytuj zaznaczony element listy" (also a
    // double click on lv_slo_klucz), "usuń zaznaczony element listy".
    void ToolButton4Click();
    void ToolButton5Click();
    void ToolButton6Click();
    // "Dodaj" (also a double click on a grid and a drop of a grid's row on
    // lv_slo_klucz or on "Dodaj"): F_DBGrid's current row, unless its id
    // is chosen already.
    void BitBtn1Click();
    // The check box of the grid's filter changed: the filter of the search
    // text set on the grid's query, or taken off.
    void c_slowo_filtrujClick();
    // The SQL-where filter of the keyword grid for text aTekst, kind aRodzaj
    // (0 "zaczyna się", 1 "zawiera", 2 "równa się") and language (Polish
    // when aPolski).
    static QString filtr_slow(const QString& aTekst, int aRodzaj, bool aPolski);
    // What the drops of the keyword page take: lv_slo_klucz and "Dodaj"
    // rows of either grid, a grid its own rows and lv_slo_klucz's items.
    bool slowa_kluczDragOver(QWidget* aCel, QWidget* aZrodlo) const;
    void slowa_kluczDragDrop(QWidget* aCel, QWidget* aZrodlo);
    // "dodaj"/"zapisz" of the editor panel (also Enter in e_sklucz_en).
    void Button20Click();
    // "wróć".
    void Button16Click();
    // The editor panel hidden; the chosen list takes back the focus the
    // panel held, on aPozycja when it is given.
    void zamknij_edycje_slowa(QTreeWidgetItem* aPozycja);
    // Any change of the filter's text, kind or language unchecks the box.
    void e_slowa_szukajChange();
    void Panel121Resize();
    void Panel108Resize();
    void Panel105Resize();
    void Panel106Resize();
    void slowa_kluczResize();

    // ---- Page wykazy: the persons or institutions of a section -------------

    // A click on the list while its first row is empty starts adding; a
    // double click edits the current row.
    void sg_wykazClick();
    void sg_wykazDblClick();
    // "dodaj nowy element listy": the person or the institution editor for
    // a new entry of what the list holds (F_TypObiektu); the edit lock.
    void tb_wykazy_dodajClick();
    // "edytuj zaznaczony element listy": the current row's entry, loaded by
    // the data module, in its editor; the empty row is added instead.
    void tb_wykazy_edytujClick();
    // "zapisz" of the person editor (Button9) and of the institution editor
    // (Button18): validation, the duplicate check, the entry stored as new,
    // as the existing one it names, or as the edited row, and its list row.
    // aSender is the button, or the tree when the store question runs it.
    // False when refused (przerwij is set).
    bool Button9Click(QObject* aSender);
    bool Button18Click(QObject* aSender);
    // "usuń zaznaczony element listy" and "usuń wszystkie elementy listy":
    // a person leaves the card (or only its role while it is a publication's
    // author), an institution loses the section's role, a publication's
    // author or unit leaves the list only.
    void tb_wykazy_usunClick();
    void tb_wykazy_usun_allClick();
    // "Dodaj" (and a double click on the second list, and a drop from it):
    // the second list's current entry taken into the list, unless there.
    void BitBtn2Click();
    // Shows or hides the second list with its heading and the arrow panel;
    // shown, the second list takes half of the page less the arrow panel.
    void pokaz_wykaz_wszystkie(bool aPokaz, const QString& aNaglowek = QString());
    void wykazyResize();
    void Panel34Resize();
    void Panel35Resize();
    void Panel36Resize();

    // ---- Page osoby: the person editor --------------------------------------

    // The editor for a new person (toOsoba) or publication author
    // (toAutorPublikacji): only the kind row, nothing chosen.
    void osoby_nowa();
    // The editor set up for the entry the data module loaded into it: an
    // identified person (osoba_id above 0) or a new one.
    void osoby_wczytana();
    // The degree list without a current or selected row: a new editor does
    // not show the last one's.
    void bez_biezacego_stopnia();
    // The degree rules after a tick, in their order; "zapisz" and
    // F_zmienione.
    void clb_stopienClickCheck();
    void cb_obywatelstwoChange();
    // A change of any other field of the person.
    void e_data_urChange();
    // "pomiń" of the person and of the institution editor.
    void Button12Click();
    void Button19Click();
    // Marks a caption required (bold red) or optional (regular, window
    // text colour).
    static void oznacz_wymagane(QWidget* aEtykieta, bool aWymagane);
    void ScrollBox4Resize();
    void Panel70Resize();

    // ---- Page instytucje: the institution editor ---------------------------

    // The editor for a new institution or affiliated unit: kind item 0.
    void instytucje_nowa();
    // The editor set up for the loaded entry: identified (kind 1, or 2 with
    // a new sub-unit when jest_nowa is set) or new (kind 3).
    void instytucje_wczytana();
    // "dodaj podrzędną" and "usuń podrzędną" of level aPoziom (2 to 5):
    // b_dodaj_podrzedna_2Click to _5Click, b_usun_podrzedna_2Click to
    // _5Click.
    void b_dodaj_podrzednaClick(int aPoziom);
    void b_usun_podrzednaClick(int aPoziom);
    // e_instytucja_nazwa1Change to e_instytucja_nazwa5Change.
    void e_instytucja_nazwaChange(int aPoziom);
    void cb_instytucje_krajChange();
    void ScrollBox5Resize();

    // Fits aGrid's column widths to its texts within its client width
    // less 24, and its rows' heights to their wrapped texts.
    void ustaw_dlugosci_kolumn(TSiatkaPR* aGrid);

    // ---- Page wykaz_publikacji: the publications of the card ---------------

    // A click on the list while its first row is empty adds; a double click
    // edits the current row.
    void sg_wykaz_publikacjiClick();
    void sg_wykaz_publikacjiDblClick();
    // "dodaj nowy element listy": the publication editor for a new
    // publication of the first kind, with empty fields; the edit lock.
    void tb_wykaz_publ_dodajClick();
    // "edytuj zaznaczony element listy": the current row's publication,
    // loaded by the data module, in the editor; the empty row adds instead.
    void tb_wykaz_publ_edytujClick();
    void wykaz_publikacjiResize();

    // ---- Page publikacja: the publication editor ---------------------------

    // The editor set up for the publication the data module loaded into it.
    void publikacja_wczytana();
    // A kind chosen: the journal emptied, its row shown for an article in a
    // journal of the ministry's list only; the section's hint.
    void cb_rodzaj_publikacjiChange();
    // The year left: a number before 2000 or after this year is refused.
    void e_rokExit();
    // A change of the language, journal, year or of a formatted field.
    void e_rokChange();
    // A click on the journal field, Return in it and "szukaj": the journal
    // page for the publication's year, searched for the journal's name or
    // for what was typed into the empty field. aWpisywanie: started by a
    // letter typed there, whose following letters must not meet a message.
    void e_czasopismoClick(bool aWpisywanie = false);
    // A key typed into the journal field: aTekst its text, empty for
    // Backspace. With a year the lookup starts, searched for what was typed;
    // without one the typing is kept for the lookup, shown in the field,
    // and the year is asked for in the hint.
    void czasopismo_wpisane(const QString& aTekst);
    // What was typed into the empty journal field for its lookup.
    void ustaw_wpisany_czasopism(const QString& aTekst);
    // The focus in the year, at its first unfilled position (the whole year
    // selected when it is complete).
    void fokus_roku();
    void b_czasopismo_szukajClick();
    // "usuń identyfikację".
    void b_czasopismo_usunClick();
    // "zapisz" of the publication editor: validation, the publication stored
    // (a new one with the next id) with its links, its list row and the
    // section's state. aSender is the button, or the tree when the store
    // question runs it. False when refused (przerwij is set).
    bool Button23Click(QObject* aSender);
    // "usuń zaznaczony element listy" and "usuń wszystkie elementy listy" of
    // the publication list: each publication deleted with its links.
    void tb_wykaz_publ_usunClick();
    void tb_wykaz_publ_usun_allClick();
    // "przypisz zaznaczone" (and a double click in the journal grid): the
    // current journal into the editor.
    void Button29Click();
    // "pomiń".
    void Button24Click();
    // Entering a formatted field (rtf_tytul, rtf_wskaznik, rtf_stre_ang,
    // rtf_stre_pol) edits it on RTFEdit.
    void rtf_stre_polEnter(TqxpRichEdit* aPole);
    // The author or unit grid edited on the list page (a click or Return on
    // the grid; Tab passes it); "wróć do publikacji" brings it back.
    void sg_autorzy_publikacjiEnter();
    void sg_jednostki_publikacjiEnter();
    void Button3Click();
    // The hint under the literature reference for publication kind aRodzaj
    // (an index of cb_rodzaj_publikacji).
    static QString tekst_Label53(int aRodzaj);
    // The limit of the tagged text of a formatted field of the editor.
    int limit_pola(const TqxpRichEdit* aPole) const;
    void ScrollBox1Resize();
    void Panel93Resize();
    void Panel94Resize();
    void Panel95Resize();
    void Panel98Resize();
    void Panel102Resize();
    void Panel113Resize();

    // ---- Page czasopisma: the listed journals ------------------------------

    // "znajdź": the filter of the journal query for the search text and the
    // chosen year (F_filtr_czasopism).
    void b_czasopismo_firstClick();
    // "wróć".
    void Button30Click();
    // The year of the journal list a publication of aRok is looked up in.
    static int rok_listy(int aRok);
    // The filter of the journal query for search text aTekst (not trimmed)
    // and list year aRok.
    static QString filtr_czasopism(const QString& aTekst, int aRok);
    void Panel123Resize();
    void czasopismaResize();

    // "pomiń" of RTFEdit.
    void Button2Click(QObject* aSender);

    // ---- Printing the card (karta_drukuj) -----------------------------------

    // Menu "Drukuj": the whole card into wydruk, then wydruk's preview.
    void Drukuj1Click();
    // Clears aWydruk, sets its page decoration, prints every node of the
    // section tree in order and the print date, under the progress window.
    void drukuj_karte(TRichEditPR3* aWydruk);
    // Prints node aIndeks of the tree (in tree order) by its text.
    void drukuj_pozycje_menu(TRichEditPR3* aWydruk, int aIndeks);
    // Appends aTekst ("\r\n" a paragraph break) in the component's font at
    // aRozmiar points, in the style of code aStyl (0 regular, 1 bold, 10
    // italic, 11 bold italic, 100 underline, 101 bold underline, 111 all
    // three; any other keeps the current style); a first-line indent
    // aWciecie above 0 (in points) is set on the paragraph first.
    void dopisz_do_wydruku(TRichEditPR3* aWydruk, const QString& aTekst, int aWciecie,
                           int aRozmiar, int aStyl);
    // Stored RTF text aTekst through RErob into aWydruk at its end, at
    // aRozmiar points with first-line indent aWciecie; the style for what
    // follows is then code 11 at 10 points.
    // aWiersz false: the text goes on in the same line, as the title of a
    // publication line does.
    void drukuj_rtf(TRichEditPR3* aWydruk, const QString& aTekst, int aWciecie, int aRozmiar,
                    bool aWiersz = true);

    // ---- Pop-up menu of the plain edits -------------------------------------

    // Gives aEdit the pop-up menu "wstaw znak specjalny lub obcy".
    void dodaj_menu_znakow(QLineEdit* aEdit);
    // The character picker; its text replaces the selection of the edit on
    // which the menu was opened.
    void wstawznakspecjalnylubobcy1Click();

    // ---- Page layout ----------------------------------------------------------

    // Stacks the visible row panels of aKontener (a panel, or the rows of a
    // scroll box) from the top by their tab order, each followed by the
    // splitter whose Tag is the row's tab order; a scroll box scrolls to
    // their height.
    void uporzadkuj_elementy(QWidget* aKontener);
    void ScrollBox2Resize();
    void ScrollBox3Resize();

    // The client area of the window (below the menu), as the layout gives it
    // now, also before the window is shown.
    int ClientWidth();
    int ClientHeight();

    // The program font.
    QFont F_Font;
    // The card file last opened or saved.
    QString F_wczytany_plik;
    // The folder of the program file.
    QString F_path;
    // The name of the selected section (the text of its tree node).
    QString F_wybrane;
    // The current page was changed and not stored: the edit lock is on.
    bool F_zmienione = false;
    // The card tables equal the last saved card file.
    bool F_zapisane = true;
    // The card only records the nostrification of a known degree.
    bool F_TylkoNostryfikacja = false;
    // Who receives the result of a search in the central database.
    TTypWyszukiwaniaWWW F_TypWyszukiwaniaWWW = twOsoba;
    // The section tree panel was expanded when a search page was opened.
    bool F_bylo_boczne_menu = false;
    // The tree panel's width when a search page collapsed it, given back
    // when the search expands it again.
    int szerokosc_drzewa_przed_wyszukiwaniem_ = 0;
    // The HTML of each search page's last result list: every page keeps its
    // own, so its "wróć do listy" shows its own list.
    QString F_lista_osob_html;
    QString F_lista_instytucji_html;
    QString F_lista_prac_html;
    // The identifier of the object whose detail is shown; empty when none.
    QString F_szczegoly_id;

    // The last detail document fetched and the stylesheet applied to it.
    std::unique_ptr<TqxpXmlDocument> F_XmlDocument;
    std::unique_ptr<TqxpXslStylesheet> F_XslDocument;

    // A criterion row of a search page: its check box, its mode selector (a
    // pick list in a list row), its edit and its "Ω" button; the edit and
    // the button are null where the row has none.
    struct TKryterium {
        QCheckBox* box = nullptr;
        TqxpComboBox* tryb = nullptr;
        QLineEdit* edit = nullptr;
        QToolButton* znak = nullptr;
    };

    // Where an address from an institution's detail is opened outside the
    // program: the desktop's handler unless a test records it.
    std::function<void(const QUrl&)> OtworzAdres;

    // The person search page.
    TqxpTabSheet* szukaj_w_QIM_osoby;
    TqxpPanel* Panel130;
    TqxpPanel* Panel131;
    TqxpPanel* Panel133;
    TqxpPanel* Panel136;
    TqxpPanel* Panel137;
    TqxpPanel* Panel160;
    TqxpLabel* Label136;
    QCheckBox* cb_szukaj_osoby_imie;
    QCheckBox* cb_szukaj_osoby_nazwisko;
    QCheckBox* cb_szukaj_osoby_ID;
    TqxpComboBox* c_szukaj_osoby_imie;
    TqxpComboBox* c_szukaj_osoby_nazwisko;
    TqxpComboBox* c_szukaj_osoby_ID;
    QLineEdit* e_szukaj_osoby_imie;
    QLineEdit* e_szukaj_osoby_nazwisko;
    QLineEdit* e_szukaj_osoby_ID;
    QToolButton* sb_szukaj_osoby_imie;
    QToolButton* sb_szukaj_osoby_nazwisko;
    QCheckBox* cb_szukaj_osoby_mgr;
    QCheckBox* cb_szukaj_osoby_dr;
    QCheckBox* cb_szukaj_osoby_dr_hab;
    QCheckBox* cb_szukaj_osoby_prof;
    QPushButton* b_szukaj_osoby;
    QPushButton* Button36;
    QTextBrowser* wb_szukaj_osoby;
    QPushButton* b_szukanie_osoby_przypisz;
    QPushButton* b_szukanie_osoby_wroc;
    QPushButton* b_szukanie_osoby_usun_id;

    // Person editor, "znajdź osobę w bazie QIM": the search page for a search
    // (on the detail of an identified person), the tree panel collapsed and
    // remembered in F_bylo_boczne_menu.
    void b_osoby_szukajClick();
    // Person editor, "pokaż opis osoby w bazie QIM": the page on the detail
    // of the identified person, without the criteria.
    void b_osoby_pokazClick();
    // "wyszukaj": the checked criteria as a person request, sent when there
    // is at least one; the answer as the page's list.
    void b_szukaj_osobyClick();
    // Writes aHtml as aBrowser's document; an empty text, an empty page.
    void LoadHtml(QTextBrowser* aBrowser, const QString& aHtml);
    // An empty page in aBrowser, the wait window centred over its client
    // area, the hour-glass cursor.
    void pokaz_oczekiwanie(QTextBrowser* aBrowser);
    // The pages of a list answer: the status page of codes 1 to 3, an empty
    // text for other codes but 0, else the list; values escaped but for the
    // inline formatting tags.
    QString strona_statusu(int32_t aKod) const;
    // A value from an answer as text of a page: escaped but for the inline
    // formatting tags <b>, <i>, <u>, <sup>, <sub> without attributes.
    static QString wartosc_html(const std::u16string& aWartosc);
    QString lista_osob_html(const personSearchWSO& aOdpowiedz) const;
    // Every address the person browser is to open: an entry link
    // "http://osoba_id." + identifier shows the person's detail; no
    // "http://" or "https://" address is opened.
    void wb_szukaj_osobyBeforeNavigate2(const QString& aAdres, bool& aCancel);
    // "wróć do listy osób": the page's list again, without a call.
    void Button36Click();
    // A detail's transformed body in the page of its head and style rules;
    // aInstytucje: the institutions' rules for their links.
    QString strona_szczegolow(const std::string& aTresc, bool aInstytucje = false) const;
    // The bar of the result's buttons, the search button's panel and the
    // criteria of the person search.
    void Panel133Resize();
    void Panel136Resize();
    void Panel137Resize();

    // The institution search page, for an institution (twInstytucja) or a
    // person's workplace (twMiejscePracy).
    TqxpTabSheet* szukaj_w_QIM_instytucji;
    TqxpPanel* Panel138;
    TqxpPanel* Panel156;
    QPlainTextEdit* Memo3;
    TqxpPanel* Panel139;
    TqxpPanel* Panel141;
    TqxpPanel* Panel142;
    TqxpPanel* Panel147;
    TqxpPanel* Panel161;
    QCheckBox* cb_szukaj_instytucji_nazwa_inst;
    QCheckBox* cb_szukaj_instytucji_nazwa_jedn;
    QCheckBox* cb_szukaj_instytucji_miasto;
    QCheckBox* cb_szukaj_instytucji_ID;
    TqxpComboBox* c_szukaj_instytucji_nazwa_inst;
    TqxpComboBox* c_szukaj_instytucji_nazwa_jedn;
    TqxpComboBox* c_szukaj_instytucji_miasto;
    TqxpComboBox* c_szukaj_instytucji_ID;
    QLineEdit* e_szukaj_instytucji_nazwa_inst;
    QLineEdit* e_szukaj_instytucji_nazwa_jedn;
    QLineEdit* e_szukaj_instytucji_miasto;
    QLineEdit* e_szukaj_instytucji_ID;
    QToolButton* sb_szukaj_instytucji_nazwa_inst;
    QToolButton* sb_szukaj_instytucji_nazwa_jedn;
    QToolButton* sb_szukaj_instytucji_miasto;
    QPushButton* b_szukaj_instytucji;
    QPushButton* Button37;
    QTextBrowser* wb_szukaj_instytucji;
    QPushButton* b_szukanie_instytucji_przypisz;
    QPushButton* b_szukanie_instytucji_wroc;
    QPushButton* b_szukanie_instytucji_usun_id;

    // The institution editor's and the person editor's workplace openers:
    // for a search, or on the detail of the identified institution.
    void b_instytucje_szukajClick();
    void b_instytucje_pokazClick();
    void b_m_pracy_szukajClick();
    void b_m_pracy_pokazClick();
    // "wyszukaj" of the institution search.
    void b_szukaj_instytucjiClick();
    QString lista_instytucji_html(const institutionSearchWSO& aOdpowiedz) const;
    // Entry links and links between units show a detail; a web-site or
    // e-mail link of a detail is opened outside (http, https, mailto only).
    void wb_szukaj_instytucjiBeforeNavigate2(const QString& aAdres, bool& aCancel);
    // "wróć do listy jednostek".
    void Button37Click();
    void Panel141Resize();
    void Panel142Resize();
    void Panel147Resize();

    // The work search page, for the nostrified work (twPraca,
    // twNostryfikacja).
    TqxpTabSheet* szukaj_w_QIM_pracy;
    TqxpPanel* Panel143;
    TqxpPanel* Panel144;
    TqxpPanel* Panel146;
    TqxpPanel* Panel148;
    TqxpPanel* Panel149;
    TqxpPanel* Panel155;
    TqxpLabel* Label148;
    QCheckBox* cb_szukaj_pracy_rodzaj;
    QCheckBox* cb_szukaj_pracy_tytul;
    QCheckBox* cb_szukaj_pracy_instytucja;
    QCheckBox* cb_szukaj_pracy_ID;
    QCheckBox* cb_szukaj_pracy_osoba_funkcja;
    QCheckBox* cb_szukaj_pracy_osoba_imie;
    QCheckBox* cb_szukaj_pracy_osoba_nazwisko;
    TqxpComboBox* c_szukaj_pracy_rodzaj;
    TqxpComboBox* c_szukaj_pracy_tytul;
    TqxpComboBox* c_szukaj_pracy_instytucja;
    TqxpComboBox* c_szukaj_pracy_ID;
    TqxpComboBox* c_szukaj_pracy_osoba_funkcja;
    TqxpComboBox* c_szukaj_pracy_osoba_imie;
    TqxpComboBox* c_szukaj_pracy_osoba_nazwisko;
    QLineEdit* e_szukaj_pracy_tytul;
    QLineEdit* e_szukaj_pracy_instytucja;
    QLineEdit* e_szukaj_pracy_ID;
    QLineEdit* e_szukaj_pracy_osoba_imie;
    QLineEdit* e_szukaj_pracy_osoba_nazwisko;
    QToolButton* sb_szukaj_pracy_tytul;
    QToolButton* sb_szukaj_pracy_instytucja;
    QToolButton* sb_szukaj_pracy_osoba_imie;
    QToolButton* sb_szukaj_pracy_osoba_nazwisko;
    QPushButton* b_szukaj_pracy;
    QPushButton* Button33;
    QTextBrowser* wb_szukaj_pracy;
    QPushButton* b_szukanie_pracy_przypisz;
    QPushButton* b_szukanie_pracy_wroc;
    QPushButton* b_szukanie_pracy_usun_id;
    QPushButton* b_szukanie_pracy_nie_ma;

    // The nostrification panel's openers: for a search, or on the detail of
    // the identified work.
    void b_nostryfikacja_znajdzClick();
    void b_nostryfikacja_pokazClick();
    // "tak" and "nie wiem" of the nostrification question: the work search
    // prepared for a nostrification.
    void Button31Click();
    // "wyszukaj" of the work search.
    void b_szukaj_pracyClick();
    QString lista_prac_html(const researchSearchWSO& aOdpowiedz) const;
    void wb_szukaj_pracyBeforeNavigate2(const QString& aAdres, bool& aCancel);
    // "wróć do listy prac badawczych".
    void Button33Click();
    void Panel146Resize();
    void Panel148Resize();
    void Panel155Resize();

    // ---- Putting a found record on the card ---------------------------------
    //
    // The bottom buttons of the three search pages. "wybierz" copies the
    // object of the detail shown (F_XmlDocument) into the editor that opened
    // the search, "usuń identyfikację" makes the editor's object a new one,
    // "wróć" goes back to the editor set up for the object's state. Nothing
    // here writes the card tables: the editor's "zapisz" does.

    // "wybierz wyświetlaną osobę": the identifier, names and degrees of the
    // person shown, locked in the person editor.
    void b_szukanie_osoby_przypiszClick();
    // "usuń identyfikację" of the person page: the editor's person becomes
    // a new, empty one.
    void b_szukanie_osoby_usun_idClick();
    // "wróć" / "nowa osoba".
    void b_szukanie_osoby_wrocClick();
    // "wybierz wyświetlaną instytucję": an institution's name levels, or a
    // person's workplace.
    void b_szukanie_instytucji_przypiszClick();
    void b_szukanie_instytucji_usun_idClick();
    // "wróć" / "nowa instytucja".
    void b_szukanie_instytucji_wrocClick();
    // "wybierz wyświetlaną pracę": the nostrified work, after its kind is
    // checked against the card's kind of work.
    void b_szukanie_pracy_przypiszClick();
    // "usuń identyfikację" of the work page: the search starts again.
    void b_szukanie_pracy_usun_idClick();
    void b_szukanie_pracy_wrocClick();
    // "nie mogę znaleźć pracy": the card's filling starts with the kind's
    // full tree.
    void b_szukanie_pracy_nie_maClick();

    // The children of the detail document's root, in order, each as its
    // element name and text; none without a document.
    std::vector<std::pair<QString, QString>> elementy_szczegolow() const;
    // A central identifier from a document's text: a decimal integer in the
    // 64-bit range, written back in decimal; anything else is no identifier.
    static std::optional<QString> identyfikator_z_dokumentu(const QString& aTekst);
    // The degree list's items ticked by the degrees text aTytul: each degree
    // of the list, longer forms first, found in what is left of the text
    // and cut off with everything before it.
    static std::vector<std::pair<QString, bool>> stopnie_z_tytulu(const QString& aTytul);
    // A surname split at its last blank: the prefix (none without a blank)
    // and the surname.
    static std::pair<std::optional<QString>, QString> podziel_nazwisko(const QString& aNazwisko);
    // An institution's indexed name split at ";" into at most five levels.
    static QStringList poziomy_nazwy(const QString& aNazwa);
    // The tree panel expanded again, at its width before the search, when
    // the search page collapsed it.
    void rozwin_drzewo_po_wyszukiwaniu();
    // The person editor's rows of an identified person: the names and the
    // degrees; the kind on its "identified" item.
    void wiersze_zidentyfikowanej_osoby();
    // The seat address of the institution editor back to "Polska", the
    // first voivodeship item and empty edits.
    void wyczysc_adres_instytucji();

    // What a list page edits, and how.
    TTypObiektu F_TypObiektu = toOsoba;
    TTypOperacji F_TypOperacji = toWstaw;
    // The tool bar of RTFEdit is being set to the selection: its handlers do
    // nothing.
    bool F_RTF_Updating = false;
    // A section's stored text is being put into Editor: no change of the
    // user's, so no edit lock (which would take the focus from the tree).
    bool F_Wczytywanie_RTF = false;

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
    TqxpLabel* Label31;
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

    // The kind of work and of report (Panel3).
    TqxpLabel* l_rodzaj_pracy;
    TqxpComboBox* cb_rodzaj_pracy;
    TqxpLabel* l_rodz_zglo;
    TqxpComboBox* cb_rodz_zglo;
    QPushButton* Button13;

    // Page dane_podst.
    TqxpTabSheet* dane_podst;
    QScrollArea* ScrollBox2;
    TqxpPanel* Panel14;
    TqxpLabel* l_data_rozp;
    TqxpMaskEdit* me_data_rozp;
    QToolButton* SpeedButton5;
    TqxpLabel* h_data_rozp;
    TqxpPanel* Panel7;
    TqxpLabel* Label10;
    TqxpMaskEdit* me_data_zako;
    QToolButton* SpeedButton6;
    TqxpLabel* h_data_zako;
    TqxpPanel* Panel8;
    TqxpLabel* Label11;
    TqxpMaskEdit* me_data_uchw;
    QToolButton* SpeedButton7;
    TqxpLabel* h_data_uchw;
    TqxpPanel* Panel60;
    TqxpLabel* l_numer_projektu;
    QLineEdit* e_numer_projektu;
    TqxpPanel* Panel39;
    TqxpLabel* l_nostryfikacja;
    TqxpLabel* QIM_praca_id;
    TqxpComboBox* cb_rodzaj_nostryfikacji;
    QPushButton* b_nostryfikacja_znajdz;
    QPushButton* b_nostryfikacja_pokaz;
    TqxpPanel* pasek_dane_podst;
    QPushButton* Button7;
    QPushButton* Button8;

    // Page os_wyp.
    TqxpTabSheet* os_wyp;
    QScrollArea* ScrollBox3;
    TqxpPanel* p_wyp_nazwisko;
    TqxpLabel* l_wyp_nazwisko;
    QLineEdit* e_wyp_nazwisko;
    TqxpPanel* p_wyp_imie;
    TqxpLabel* l_wyp_imie;
    QLineEdit* e_wyp_imie;
    TqxpPanel* p_wyp_tel;
    TqxpLabel* l_wyp_tel;
    QLineEdit* e_wyp_tel;
    TqxpPanel* p_wyp_mail;
    TqxpLabel* l_wyp_mail;
    QLineEdit* e_wyp_mail;
    TqxpPanel* pasek_os_wyp;
    QPushButton* Button5;
    QPushButton* Button6;

    // Page RTFEdit.
    TqxpTabSheet* RTFEdit;
    TqxpPanel* Panel31;
    QToolBar* ToolBar1;
    QToolButton* BoldButton;
    QToolButton* ItalicButton;
    QToolButton* UnderlineButton;
    QToolButton* SuperscriptButton;
    QToolButton* SubscriptButton;
    QToolButton* SpeciallButton;
    QToolButton* UndoButton;
    QToolButton* CutButton;
    QToolButton* CopyButton;
    QToolButton* PasteButton;
    QToolButton* LowerButton;
    TqxpRichEdit* Editor;
    TqxpPanel* pasek_RTFEdit;
    QPushButton* Button1;
    QPushButton* Button2;

    // Page nostryfikacja: the question whether the degree is known to the
    // central database, "tak" (Button31), "nie" (Button34), "nie wiem"
    // (Button35).
    TqxpTabSheet* nostryfikacja;
    TqxpPanel* Panel150;
    TqxpLabel* l_nostryfikacja_pytanie;
    QPushButton* Button31;
    QPushButton* Button34;
    QPushButton* Button35;

    // Page klas_MEN: the MNiSW domain and discipline.
    TqxpTabSheet* klas_MEN;
    QScrollArea* ScrollBox6;
    TqxpPanel* Panel62;
    TqxpLabel* l_dziedzina_men;
    TComboBoxPR* cb_dziedziny_men;
    TqxpPanel* Panel61;
    TqxpLabel* l_dyscyplina_men;
    TComboBoxPR* cb_dyscypliny_men;
    TqxpPanel* Panel63;
    QPushButton* Button26;
    QPushButton* Button27;

    // Page klas_oecd: the OECD domain and discipline.
    TqxpTabSheet* klas_oecd;
    QScrollArea* ScrollBox7;
    TqxpPanel* Panel28;
    TqxpLabel* l_dziedzina_oecd;
    TComboBoxPR* cb_dziedziny_oecd;
    TqxpPanel* Panel29;
    TqxpLabel* l_dyscyplina_oecd;
    TComboBoxPR* cb_dyscypliny_oecd;
    TqxpPanel* Panel64;
    QPushButton* Button14;
    QPushButton* Button15;

    // Page slowniki: languages or KBN disciplines, the dictionary list on
    // the left (F_ListView: lv_jezyki or lv_kbn), the chosen ones on the
    // right.
    TqxpTabSheet* slowniki;
    TqxpPanel* Panel80;
    TqxpPanel* Panel79;
    QLineEdit* e_slownik_szukaj;
    QPushButton* b_slownik_szukaj;
    QPushButton* b_slownik_nastepny;
    TqxpListView* lv_jezyki;
    TqxpListView* lv_kbn;
    TqxpPanel* Panel16;
    TqxpBitBtn* BitBtn3;
    TqxpBitBtn* BitBtn4;
    TqxpListView* lv_wybrane;
    TqxpPanel* Panel21;
    QPushButton* Button10;
    QPushButton* Button11;

    // Page slowa_klucz: keywords or specialities, the dictionary grid on the
    // left (F_DBGrid: dbg_slowa_klucz or dbg_specjalnosci) under its filter
    // row, the chosen ones on the right with the editor of a typed entry.
    TqxpTabSheet* slowa_klucz;
    TqxpPanel* Panel120;
    TqxpPanel* Panel121;
    QRadioButton* rb_slowo_p;
    QRadioButton* rb_slowo_a;
    TqxpComboBox* cb_szukaj_rodzaj;
    QLineEdit* e_slowa_szukaj;
    QPushButton* b_szukaj_slowo;
    QCheckBox* c_slowo_filtruj;
    TqxpDBGrid* dbg_slowa_klucz;
    TqxpDBGrid* dbg_specjalnosci;
    TqxpPanel* Panel106;
    TqxpBitBtn* BitBtn1;
    TqxpPanel* Panel105;
    QToolBar* ToolBar2;
    QToolButton* ToolButton4;
    QToolButton* ToolButton5;
    QToolButton* ToolButton6;
    TqxpListView* lv_slo_klucz;
    TqxpPanel* Panel108;
    TqxpLabel* l_sklucz_pl;
    QLineEdit* e_sklucz_pl;
    TqxpLabel* l_sklucz_en;
    QLineEdit* e_sklucz_en;
    QPushButton* Button20;
    QPushButton* Button16;
    TqxpPanel* Panel88;
    QPushButton* Button22;
    QPushButton* Button25;

    // The dictionary list of slowniki and the dictionary grid of
    // slowa_klucz the pages show now.
    TqxpListView* F_ListView = nullptr;
    TqxpDBGrid* F_DBGrid = nullptr;
    // The index in lv_slo_klucz of the entry being edited.
    int F_edytowana_pozycja = -1;

    // Page wykazy: the heading Panel38, the second list (Panel34, its
    // heading Panel33) with the arrow panel Panel35 on the left, the
    // section's list with its tool bar on the right (Panel40), and the bar
    // Panel36 with "dalej" and the hidden "wróć do publikacji".
    TqxpTabSheet* wykazy;
    TqxpPanel* Panel38;
    TqxpPanel* Panel34;
    TqxpPanel* Panel33;
    TStringGridPR* sg_wykaz_wszystkie;
    TqxpPanel* Panel35;
    TqxpBitBtn* BitBtn2;
    TqxpPanel* Panel40;
    QToolBar* ToolBar3;
    QToolButton* tb_wykazy_dodaj;
    QToolButton* tb_wykazy_edytuj;
    QToolButton* tb_wykazy_usun;
    QToolButton* tb_wykazy_usun_all;
    TStringGridPR* sg_wykaz;
    TqxpPanel* Panel36;
    QPushButton* Button4;
    QPushButton* Button3;

    // Page osoby: the heading Panel69, a row panel per field in ScrollBox4,
    // the bar with "zapisz" Button9 and "pomiń" Button12.
    TqxpTabSheet* osoby;
    TqxpPanel* Panel69;
    QScrollArea* ScrollBox4;
    TqxpPanel* p_rodzaj_osoby;
    TqxpComboBox* cb_rodzaj_osoby;
    QPushButton* b_osoby_szukaj;
    QPushButton* b_osoby_pokaz;
    TqxpLabel* osoba_id;
    TqxpPanel* p_imie1;
    TqxpLabel* l_imie1;
    QLineEdit* e_imie1;
    TqxpPanel* p_imie2;
    TqxpLabel* l_imie2;
    QLineEdit* e_imie2;
    TqxpPanel* p_przedrostek;
    TqxpLabel* l_przedrostek;
    QLineEdit* e_przedrostek;
    TqxpPanel* p_nazwisko;
    TqxpLabel* l_nazwisko;
    QLineEdit* e_nazwisko;
    TqxpPanel* Panel70;
    TqxpLabel* l_stopien;
    TqxpCheckListBox* clb_stopien;
    TqxpPanel* p_plec;
    TqxpLabel* l_plec;
    TqxpComboBox* cb_plec;
    TqxpPanel* p_obywatelstwo;
    TqxpLabel* l_obywatelstwo;
    TComboBoxPR* cb_obywatelstwo;
    TqxpPanel* p_pesel;
    TqxpLabel* l_pesel;
    TqxpMaskEdit* e_pesel;
    TqxpPanel* p_data_ur;
    TqxpLabel* l_data_ur;
    TqxpMaskEdit* e_data_ur;
    TqxpLabel* h_data_ur;
    TqxpPanel* p_m_pracy;
    TqxpLabel* l_m_pracy;
    TqxpComboBox* cb_rodzaj_m_pracy;
    QPushButton* b_m_pracy_szukaj;
    QPushButton* b_m_pracy_pokaz;
    TqxpLabel* m_pracy_id;
    TqxpPanel* p_praca;
    TqxpLabel* l_praca;
    QLineEdit* e_praca;
    TqxpPanel* p_praca_adres;
    TqxpLabel* l_praca_adres;
    QLineEdit* e_praca_adres;
    TqxpPanel* p_dyscyplina_osoby;
    TqxpLabel* l_dyscyplina_osoby;
    TComboBoxPR* cb_dyscyplina_osoby;
    TqxpPanel* p_telefon_publiczny;
    TqxpLabel* l_telefon_publiczny;
    QLineEdit* e_telefon_publiczny;
    TqxpPanel* p_email_kontaktowy;
    TqxpLabel* l_email_kontaktowy;
    QLineEdit* e_email_kontaktowy;
    TqxpPanel* p_email_publiczny;
    TqxpLabel* l_email_publiczny;
    QLineEdit* e_email_publiczny;
    TqxpPanel* p_telefon_kontaktowy;
    TqxpLabel* l_telefon_kontaktowy;
    QLineEdit* e_telefon_kontaktowy;
    TqxpPanel* p_Memo2;
    QPlainTextEdit* Memo2;
    TqxpPanel* pasek_osoby;
    QPushButton* Button9;
    QPushButton* Button12;

    // Page instytucje: the heading Panel78, the kind row, a row per name
    // level (the row of level K carries the buttons of level K + 1), the
    // address panel Panel30 placed under the new level, and the bar with
    // "zapisz" Button18 and "pomiń" Button19. Arrays by level, index 1 to 5
    // (the buttons 2 to 5).
    TqxpTabSheet* instytucje;
    TqxpPanel* Panel78;
    QScrollArea* ScrollBox5;
    TqxpPanel* p_rodzaj_instytucji;
    TqxpComboBox* cb_rodzaj_instytucji;
    QPushButton* b_instytucje_szukaj;
    QPushButton* b_instytucje_pokaz;
    TqxpLabel* instytucja_id;
    TqxpLabel* jest_nowa;
    TqxpPanel* p_instytucja_nazwa[6] = {};
    TqxpLabel* l_instytucja_nazwa[6] = {};
    QLineEdit* e_instytucja_nazwa[6] = {};
    QPushButton* b_dodaj_podrzedna[6] = {};
    QPushButton* b_usun_podrzedna[6] = {};
    TqxpPanel* Panel30;
    TqxpPanel* p_adres_naglowek;
    TqxpPanel* p_instytucje_kraj;
    TqxpLabel* l_instytucje_kraj;
    TComboBoxPR* cb_instytucje_kraj;
    TqxpPanel* p_instytucje_wojewodztwo;
    TqxpLabel* l_instytucje_wojewodztwo;
    TComboBoxPR* cb_instytucje_wojewodztwo;
    TqxpPanel* p_instytucja_kod_pocztowy;
    TqxpLabel* l_instytucja_kod_pocztowy;
    QLineEdit* e_instytucja_kod_pocztowy;
    TqxpPanel* p_instytucja_miejscowosc;
    TqxpLabel* l_instytucja_miejscowosc;
    QLineEdit* e_instytucja_miejscowosc;
    TqxpPanel* p_instytucja_ulica_numer;
    TqxpLabel* l_instytucja_ulica_numer;
    QLineEdit* e_instytucja_ulica_numer;
    TqxpPanel* p_instytucja_poczta;
    TqxpLabel* l_instytucja_poczta;
    QLineEdit* e_instytucja_poczta;
    TqxpPanel* pasek_instytucje;
    QPushButton* Button18;
    QPushButton* Button19;

    // Page wykaz_publikacji: the heading, the tool bar and the list.
    TqxpTabSheet* wykaz_publikacji;
    TqxpPanel* naglowek_wykazu_publikacji;
    QToolBar* ToolBar4;
    QToolButton* tb_wykaz_publ_dodaj;
    QToolButton* tb_wykaz_publ_edytuj;
    QToolButton* tb_wykaz_publ_usun;
    QToolButton* tb_wykaz_publ_usun_all;
    TStringGridPR* sg_wykaz_publikacji;
    // The list's bar with its one button "dalej" Button17.
    TqxpPanel* pasek_wykazu_publikacji;
    QPushButton* Button17;

    // Page publikacja: the heading, a row per field in ScrollBox1 (the rows
    // of a grid or a formatted field of a fixed height, each followed by
    // its splitter), the bar with "zapisz" Button23 and "pomiń" Button24.
    TqxpTabSheet* publikacja;
    TqxpPanel* naglowek_publikacji;
    QScrollArea* ScrollBox1;
    TqxpPanel* p_rodzaj_publikacji;
    TqxpLabel* l_rodzaj_publikacji;
    TqxpComboBox* cb_rodzaj_publikacji;
    TqxpPanel* Panel94;
    TqxpLabel* l_tytul;
    TqxpRichEdit* rtf_tytul;
    TqxpPanel* Panel98;
    TqxpLabel* l_autorzy_publikacji;
    TStringGridPR* sg_autorzy_publikacji;
    TqxpPanel* p_czasopismo;
    TqxpLabel* l_czasopismo;
    QLineEdit* e_czasopismo;
    TqxpLabel* czasopismo_id;
    QPushButton* b_czasopismo_szukaj;
    QPushButton* b_czasopismo_usun;
    TqxpPanel* Panel95;
    TqxpLabel* l_wskaznik;
    TqxpRichEdit* rtf_wskaznik;
    TqxpLabel* Label53;
    TqxpPanel* p_rok;
    TqxpLabel* l_rok;
    TqxpMaskEdit* e_rok;
    TqxpPanel* p_jezyk;
    TqxpLabel* l_jezyk;
    TqxpComboBox* cb_jezyk;
    TqxpPanel* Panel102;
    TqxpLabel* l_stre_ang;
    TqxpRichEdit* rtf_stre_ang;
    TqxpPanel* Panel113;
    TqxpLabel* l_stre_pol;
    TqxpRichEdit* rtf_stre_pol;
    TqxpPanel* Panel93;
    TqxpLabel* l_jednostki_publikacji;
    TStringGridPR* sg_jednostki_publikacji;
    TqxpPanel* pasek_publikacja;
    QPushButton* Button23;
    QPushButton* Button24;

    // Page czasopisma: the heading, the search bar Panel123, the journal
    // grid and the bar with "wróć" Button30 and "przypisz zaznaczone"
    // Button29.
    TqxpTabSheet* czasopisma;
    TqxpPanel* naglowek_czasopism;
    TqxpPanel* Panel123;
    TqxpLabel* l_czasopismo_rok;
    TqxpComboBox* cb_czasopismo_rok;
    TqxpLabel* l_czasopismo_szukaj;
    QLineEdit* e_czasopismo_szukaj;
    QPushButton* b_czasopismo_first;
    TqxpDBGrid* dbg_czasopisma;
    TqxpPanel* pasek_czasopisma;
    QPushButton* Button29;
    QPushButton* Button30;
    // The filter the journal query gets from "znajdź"; empty: none.
    QString F_filtr_czasopism;
    // Typed into the empty journal field before the year: the lookup's
    // search text, shown greyed in the field.
    QString F_czasopismo_wpisany;

    // The publication's field edited on RTFEdit; none for a section.
    TqxpRichEdit* F_RTFedit = nullptr;
    // The publication editor's F_TypOperacji while its lists are edited.
    TTypOperacji F_TypOperacjiPublikacje = toWstaw;

    // The hidden page with the scratch rich edit.
    TqxpTabSheet* TabSheet1;
    TqxpRichEdit* RErob;
    // The printable component the card is printed into, beside RErob.
    TRichEditPR3* wydruk;

    // The pop-up menu of the plain edits, and the edit it was opened on.
    QMenu* PopupMenu1;
    QAction* wstawznakspecjalnylubobcy1;
    QLineEdit* PopupComponent = nullptr;
    TqxpSplitter* Splitter4;
    TqxpPanel* Panel117;
    TqxpPanel* Panel118;
    TqxpLabel* Label118;
    QToolButton* SpeedButton3;
    QToolButton* SpeedButton4;
    TqxpPanel* Panel115;
    QPlainTextEdit* podpowiedz;

    // The closing page "Koniec" and the headings of the pages that had none.
    TqxpTabSheet* koniec;
    TqxpPanel* Panel_koniec;
    QPlainTextEdit* Memo_koniec;
    TqxpPanel* n_dane_podst;
    TqxpPanel* n_os_wyp;
    TqxpPanel* n_slowniki;
    TqxpPanel* n_slowa_klucz;
    TqxpPanel* n_klas_MEN;
    TqxpPanel* n_klas_oecd;

    // The about box, whose version grid the update check fills at start.
    std::unique_ptr<Tf_about> f_about;
    // The character and date pickers, shown by the editors.
    std::unique_ptr<Tf_znaki> f_znaki;
    std::unique_ptr<Tf_kalendarz> f_kalendarz;
    // The help window of "Pomoc do programu", made when first asked for.
    QTextBrowser* f_pomoc = nullptr;
    // The remote-interface component the central database's service is bound
    // through: bound at creation, released when the window closes.
    std::unique_ptr<TqxpRemoteInterface> HTTPRIO1;
    // The wait window shown while the central database is asked.
    std::unique_ptr<Tf_progressFrm2> f_progressFrm2;
    // The progress window of long actions (the data module's preparation).
    std::unique_ptr<TProgressFrm> ProgressFrm;
    // The data module, made after the window; it sets this while it lives.
    Tf_dane* f_dane = nullptr;
    // The open and the save dialog (see okno_wczytywania, okno_zapisu).
    std::unique_ptr<Tf_import> f_import;
    std::unique_ptr<Tf_eksport> f_eksport;

    // Section states: 0 filled, 1 selected, 2 required, 5 optional.
    TqxpImageList ImageList1;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Builds the pages of PageControl1 and the combos of Panel3.
    void utworz_strony();
    void utworz_dane_podst();
    void utworz_os_wyp();
    void utworz_RTFEdit();
    void utworz_rodzaj_pracy();
    void utworz_nostryfikacja();
    void utworz_klasyfikacje();
    void utworz_slowniki();
    void utworz_slowa_klucz();
    void utworz_wykazy();
    void utworz_osoby();
    void utworz_szukaj_osoby();
    void utworz_szukaj_instytucji();
    void utworz_szukaj_pracy();
    // wydruk on TabSheet1 and the menu "Drukuj" connected.
    void utworz_wydruk();
    // Inserts the character picker's text at aEdit's caret when it closes
    // with OK.
    void wstaw_znak_do(QLineEdit* aEdit);
    // Return in a criterion edit of a search page runs the page's search.
    bool szukaj_klawisz(QObject* watched, QEvent* event);
    std::map<QObject*, std::function<void()>> F_szukaj_enter;
    // The parts of the three search pages.
    struct TStronaWyszukiwania {
        TqxpTabSheet* strona;
        TqxpPanel* kryteria;
        TqxpPanel* wiersze;
        TqxpPanel* przycisk_panel;
        QPushButton* wyszukaj;
        TqxpPanel* pasek_listy;
        QPushButton* do_listy;
        QTextBrowser* przegladarka;
        TqxpPanel* dolny;
    };
    TStronaWyszukiwania utworz_strone_wyszukiwania(const char* aStrona, const char* aNaglowek,
                                                   const QString& aTytul, const char* aKryteria,
                                                   const char* aTytulKryteriow,
                                                   const char* aWiersze, const char* aPrzyciskPanel,
                                                   const char* aWyszukaj, const char* aPasekListy,
                                                   const char* aDoListy, const char* aDoListyTekst,
                                                   const char* aPrzegladarka, const char* aDolny,
                                                   const std::function<void()>& aSzukaj);
    // A criterion row: a text row (mode and edit, "Ω" when aZnak is given),
    // an identifier row (aZnak null, mode fixed at "równa się") or a list
    // row (aLista, aEdit null).
    TKryterium kryterium(QWidget* aPanel, const char* aBox, const char* aPodpis, const char* aTryb,
                         const char* aEdit, const char* aZnak, const std::function<void()>& aSzukaj,
                         std::initializer_list<const char*> aLista = {});
    // The value of a checked text row shaped by its mode, lower-cased; an
    // unusable row is unchecked and gives nothing.
    bool kryterium_tekstu(const TKryterium& aWiersz, TqxpOptional<std::u16string>& aCel) const;
    // A checked identifier row holding a 32-bit integer; else it is
    // unchecked and gives nothing.
    bool kryterium_id(const TKryterium& aWiersz, TqxpOptional<int64_t>& aCel) const;
    // A checked list row off its first entry: the entry in lower case.
    bool kryterium_listy(const TKryterium& aWiersz, TqxpOptional<std::u16string>& aCel) const;
    // Places criterion rows from aTop down: check boxes at aLewa as wide as
    // aWzor + 32, the mode 4 px after, "Ω", the edit stretched; the first
    // aDwuliniowe rows two text lines high. Returns the bottom of the rows.
    int uloz_kryteria(TqxpPanel* aPanel, const std::vector<TKryterium>& aWiersze, int aLewa,
                      const QString& aWzor, int aDwuliniowe, int aTop);
    // The keyboard's way through a search page: the criteria row by row
    // (then aReszta), the search button, the browser under its bar back to
    // the list, and the result's buttons last.
    void kolejnosc_wyszukiwania(TqxpPanel* aWiersze, TqxpPanel* aPrzyciskPanel,
                                QTextBrowser* aPrzegladarka, TqxpPanel* aDolny,
                                const std::vector<TKryterium>& aKryteria,
                                std::initializer_list<QWidget*> aReszta = {});
    // "wróć" and the result's button centred as a pair at top 4.
    static void pasek_wyniku(TqxpPanel* aPasek, QWidget* aLewy, QWidget* aPrawy);
    // A detail answer: the document's bytes and the answer's code.
    struct TSzczegol {
        TByteDynArray bajty;
        int32_t kod = 0;
    };
    // The detail of object aId through aPobierz, as the page of
    // aStylesheet's output. An empty document shows the page of code 3 when
    // the server refused the token (a quarter hour passed on its clock
    // while the call was on its way), else the page of code 2.
    // F_szczegoly_id, F_XmlDocument and F_XslDocument follow.
    QString szczegoly(QTextBrowser* aBrowser, int64_t aId, const char* aStylesheet,
                      const std::function<TSzczegol()>& aPobierz, bool aInstytucje);
    // The common head of the three lists, their style rules in the program
    // font (the block the font change rebuilds).
    QString styl_listy_osob() const;
    QString styl_listy_instytucji() const;
    QString styl_listy_prac() const;
    // The tree panel collapsed for a search page, remembered.
    void zwin_drzewo_dla_wyszukiwania();
    // The institution page on the detail of aId, its identifier in the ID
    // edit; or empty for a new search.
    void szczegoly_instytucji(const QString& aId);
    void nowe_wyszukiwanie_instytucji();
    // The unit row's caption and the notice by the current section.
    void ustaw_jednostke_nadajaca(bool aSekcja);
    // The work search's criteria emptied.
    void wyczysc_kryteria_pracy();
    // The identifier of an entry link after its aPrefiks characters: a
    // decimal number of at most 64 bits (one appended "/" dropped), nothing
    // else.
    static std::optional<int64_t> identyfikator_z_adresu(const QString& aAdres, int aPrefiks);
    // "font-family: ...; font-size: ...pt;" of the program font.
    QString styl_czcionki() const;
    // The wait window of a call: shown over a browser at creation, hidden
    // with the default cursor back at destruction, on every path.
    class TOczekiwanie {
    public:
        TOczekiwanie(Tf_karta& aOkno, QTextBrowser* aBrowser);
        ~TOczekiwanie();
        TOczekiwanie(const TOczekiwanie&) = delete;
        TOczekiwanie& operator=(const TOczekiwanie&) = delete;

    private:
        Tf_karta& okno_;
    };
    void utworz_instytucje();
    // Return on the buttons, the keys of the lists, F10, the editor's
    // formatting keys and the focus of a chosen section (karta_klawiatura).
    void utworz_klawiature();
    // Gives aStrona's first control that takes the focus the focus (the
    // rich-text page: its editor).
    void fokus_strony(QWidget* aStrona);
    // An editor or a search page brought to front starts with the same
    // focus every time: a search page in its first criterion's edit while
    // its criteria are shown, else as fokus_strony.
    void fokus_otwartej_strony(QWidget* aStrona);
    // The selector's entry was chosen in its open list, not by an arrow.
    bool F_wybor_z_listy = false;
    // The node's caption is seen whole in the tree's view, neither past its
    // right edge nor scrolled out at its left (else its tooltip shows it).
    bool podpis_miesci_sie(QTreeWidgetItem* aWezel) const;
    // The closing page, the headings, the tree's store question and the
    // handlers of navigation, of the stores and of Return.
    void utworz_nawigacje();
    // The stores' common steps: validation with its message, then the lock
    // lifted and, from its own button, the next section.
    // aZapis stores the page through the data module; a store that fails
    // keeps the page, its values and its lock, and sets przerwij.
    bool zapisz_strone(QObject* aSender, QPushButton* aZapisz, QPushButton* aPomin,
                       const std::function<void()>& aZapis);
    // The page shown is the publication editor or a passage from it: the
    // author or unit list, a formatted field, the journal page.
    bool strona_publikacji() const;
    // ... with the editor's "zapisz" enabled: its edits are not stored.
    bool edycja_publikacji() const;
    // "Tak" to the store question while a publication is edited: back to
    // the editor as the passage's own way back goes, keeping the edits,
    // then the publication stored.
    bool zapisz_publikacje_z_pytania();
    void pomin_strone(QPushButton* aZapisz, QPushButton* aPomin);
    void utworz_wykaz_publikacji();
    void utworz_publikacja();
    void utworz_czasopisma();
    // The domain change of either classification.
    // False when no domain is selected: nothing was done.
    bool zmiana_dziedziny(TComboBoxPR* aDziedziny, TComboBoxPR* aDyscypliny,
                          const std::vector<TDyscyplina>& aDyscyplinyKlasyfikacji,
                          TqxpPanel* aWiersz);
    // A classification page's rows: combos as wide as their widest item +
    // 48 within the page less 8, from the centre, labels before them.
    void uloz_klasyfikacje(TqxpTabSheet* aStrona, QScrollArea* aBox,
                           std::initializer_list<std::pair<TqxpLabel*, TComboBoxPR*>> aWiersze);
    // The dictionary list search from item aOd on; true when found.
    bool szukaj_w_slowniku(int aOd, bool aCzysc);
    // The page slowniki or slowa_klucz was changed.
    void zmiana_slownikow();
    void zmiana_slow_kluczowych();
    // The tree collapsed to its strip takes no focus; expanded, it does.
    void drzewo_zwiniete(bool aZwiniete);
    // Places a two-button bar: aLewy ends 4 px left of the centre, aPrawy
    // starts 4 px right of it, both at top 4.
    static void pasek_dwoch_przyciskow(TqxpPanel* aPasek, QWidget* aLewy, QWidget* aPrawy);
    // Bold, italic or underline of the whole selection.
    void przelacz_styl(int aStyl);

    void FormCreate();
    // The splash window hidden and freed.
    void zamknij_logo();
    // A refusal at start: the SQL engines of both chains closed when they
    // were opened, the service released, F_zakonczony set (the start routine
    // then ends the program).
    void zakoncz_program(bool aSilnikOtwarty);
    // The card file forgotten, in the window and in the settings file.
    void zapomnij_plik();
    // Before step 14: every table read whole. A damaged dictionary ends the
    // start after its message; a damaged card table asks whether to go on
    // with a new card (the card's files kept aside first, the card file
    // forgotten) or to end, nothing changed. False when the start ends.
    bool sprawdz_tabele();
    // The card tables' files moved into a new folder of the card folder,
    // empty tables made in their place and the card file forgotten.
    void odloz_karte(const QString& aFolder);
    // The eight engine components closed in the closing's order.
    void zamknij_silnik();
    // The bars take the height of their tallest control.
    void dopasuj_Panel103();
    void dopasuj_Panel118();
    // Keeps stored panel sizes to what the splitters could have set.
    void ogranicz_panele();
    // Text measures in the program font. The height is the font's line
    // height, the same for every text ("Tj" in the original measure).
    int wysokosc_tekstu() const;
    int szerokosc_tekstu(const QString& text) const;

    // A layout handler that resizes what runs it again.
    struct TUklad {
        bool trwa = false;
        bool ponownie = false;
        void Uloz(const std::function<void()>& aUklad);
    };
    TUklad uklad2_;
    TUklad uklad3_;
    void uloz_dane_podst();
    void uloz_os_wyp();
    // The person and institution editors.
    TUklad uklad4_;
    TUklad uklad5_;
    void uloz_osoby();
    void uloz_instytucje();
    // The captions of the person editor by the section, the kind of entry
    // and the citizenship.
    void oznacz_osobe(bool aNowa);
    // The contact rows belong to the section ("Kierownik pracy", "Autor
    // pracy", or "Promotor pracy" of kind of work 7).
    bool kontakt_osoby() const;
    // Shows or hides the four contact rows by kontakt_osoby.
    void wiersze_kontaktu_osoby();
    // The workplace row's states: identified in the central database, a new
    // institution, or not chosen yet (the unit name and address hidden).
    enum TStanMiejscaPracy { smpZidentyfikowana, smpNowa, smpNiewybrana };
    void stan_miejsca_pracy(TStanMiejscaPracy aStan);
    // The data-protection notice as the notice row's one line.
    void klauzula_osoby();
    // The country rule of the address: "Polska" enables the voivodeship at
    // item 0 and makes its caption and the postcode's required.
    void ustaw_kraj();
    // The publication editor.
    TUklad uklad1_;
    void uloz_publikacja();
    // Shows the publication editor with the focus on aFokus; entering its
    // grids and formatted fields meanwhile opens nothing.
    void pokaz_publikacje(QWidget* aFokus);
    bool F_powrot_do_publikacji = false;
    // Back from RTFEdit to the publication editor; aZapisz: the field takes
    // the editor's text.
    void powrot_z_RTFEdit(bool aZapisz);
    // Opens the publication's author (toAutorPublikacji) or unit list on
    // the list page.
    void otworz_liste_publikacji(TTypObiektu aTyp);
    // Places the address panel right under the row of level aPoziom.
    void adres_pod_poziomem(int aPoziom);
    // Opens an editor page with the list's caption in its heading.
    void otworz_edytor(TqxpTabSheet* aStrona, TqxpPanel* aNaglowek, QScrollArea* aBox);
    // The list page's actions on the data module connected.
    void polacz_wykazy();
    // The publication pages' actions on the data module connected.
    void polacz_publikacje();
    // The current row's publication into the editor, by the data module.
    void wczytaj_publikacje();
    // A stored publication's list text: its authors, title, journal and
    // reference.
    QString tekst_publikacji(int32_t aId);
    void usun_publikacje(int aOd, int aDo);
    // F_filtr_czasopism set on the journal query (none: every journal), with
    // the wait window; a filter that leaves nothing is dropped with a
    // warning.
    void filtruj_czasopisma();
    // The current row's entry into its editor, by the data module.
    void wczytaj_wpis();
    // A stored entry's list text: the person editor's degrees (not for an
    // author) and names; the institution editor's levels.
    QString tekst_osoby() const;
    QString tekst_instytucji() const;
    bool zapisz_wpis(QObject* aSender, bool aOsoba);
    // Rows aOd to aDo of the list deleted, as the section or the
    // publication deletes them.
    void usun_wiersze(int aOd, int aDo);
};
