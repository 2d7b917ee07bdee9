// The pages of the main window: their controls, names, captions and wiring.
// Where the toolkit's design gave sizes that no layout handler sets, the
// sizes here are of our own choosing.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>

namespace {

// Builds the pages of the window: makes the controls, gives them names, captions, sizes and tab
// order, and joins their signals to the window's handlers. utworz_strony runs the other builders
// and makes the pop-up menu that some edits share. The two data pages make their button bar before
// their rows, so the tab numbers, not the order of creation, say where Tab goes. Positions given
// here are a start; the resize handlers place the controls anew from the font. PageControl1,
// Panel3 and Panel114 must exist before the first call.
constexpr char kMaskaDaty[] = "99\\-99\\-9999;1;_";
constexpr char kPodpowiedzDaty[] = "(dzień - miesiąc - rok)";
// The page holds 5,000,000 characters at most, as the card's longest texts
// never come near.
constexpr int kNajdluzszyTekst = 5000000;

} // namespace

using namespace karta_elementy;

void Tf_karta::utworz_strony() {
    utworz_rodzaj_pracy();

    // One menu serves every edit that dodaj_menu_znakow prepares. Its action does not say which
    // edit it was opened on; PopupComponent, set just before the menu shows, does.
    PopupMenu1 = named(new QMenu(this), "PopupMenu1");
    wstawznakspecjalnylubobcy1 =
        named(PopupMenu1->addAction(QStringLiteral("wstaw znak specjalny lub obcy")),
              "wstawznakspecjalnylubobcy1");
    connect(wstawznakspecjalnylubobcy1, &QAction::triggered, this,
            qxpGuarded([this] { wstawznakspecjalnylubobcy1Click(); }));

    utworz_dane_podst();
    utworz_os_wyp();
    utworz_RTFEdit();
    utworz_nostryfikacja();
    utworz_klasyfikacje();
    utworz_slowniki();
    utworz_slowa_klucz();
    utworz_wykazy();
    utworz_osoby();
    utworz_instytucje();
    utworz_wykaz_publikacji();
    utworz_publikacja();
    utworz_czasopisma();
    utworz_szukaj_osoby();
    utworz_szukaj_instytucji();
    utworz_szukaj_pracy();

    TabSheet1 = strona(PageControl1, "TabSheet1");
    RErob = named(new TqxpRichEdit(TabSheet1), "RErob");
    RErob->setLineWrapMode(QTextEdit::NoWrap);
    RErob->hide();
    utworz_wydruk();
}

// Builds three date rows through one lambda, then the project number and the nostrification row.
// All four edits report to me_id_qimChange, so a keystroke in any of them marks the page as
// changed.
void Tf_karta::utworz_dane_podst() {
    dane_podst = strona(PageControl1, "dane_podst");
    // The bar first: the program font sizes its buttons before the rows,
    // whose layout measures them.
    pasek_dane_podst =
        pasek(dane_podst, "pasek_dane_podst", Button7, "Button7", Button8, "Button8");
    pasek_dane_podst->OnResize = [this] {
        pasek_dwoch_przyciskow(pasek_dane_podst, Button8, Button7);
    };
    TqxpPanel* rows = przewijany(dane_podst, "ScrollBox2", ScrollBox2);

    // Label, edit, button and hint come in as references to the window's members, so one call
    // builds the row and fills four pointers; the row's own pointer is the return value.
    const auto data = [this, rows](const char* rowName, const char* labelName, const char* caption,
                                   TqxpLabel*& label, const char* editName, TqxpMaskEdit*& edit,
                                   const char* buttonName, QToolButton*& button, int tag,
                                   const char* hintName, TqxpLabel*& hint) {
        TqxpPanel* row = wiersz(rows, rowName);
        label = etykieta(row, labelName, caption);
        edit = named(new TqxpMaskEdit(row), editName);
        // The mask keeps its dashes in the text: an empty field reads as ten characters, "  -  -
        // ", so comparing it with an empty string does not find a missing date.
        edit->SetEditMask(QString::fromLatin1(kMaskaDaty));
        // Just a first place. The layout puts the edit 4 px past its label and takes its width
        // from a sample number in the current font; top 4 stays.
        edit->setGeometry(200, 4, 90, 25);
        connect(edit, &QLineEdit::textChanged, this, qxpGuarded([this] { me_id_qimChange(); }));
        button = named(new QToolButton(row), buttonName);
        button->setText(QStringLiteral("…"));
        button->setToolTip(QStringLiteral("Kalendarz"));
        // Three buttons lead to one handler, which gets the button and with it the tag: 1 for the
        // start, 2 for the end, 3 for the resolution.
        qxpSetTag(button, tag);
        // The inner lambda copies the pointer that the reference holds at this moment, so the
        // button must be assigned before it is connected.
        connect(button, &QToolButton::clicked, this,
                qxpGuarded([this, button] { SpeedButton5Click(button); }));
        hint = etykieta(row, hintName, kPodpowiedzDaty);
        return row;
    };
    Panel14 = data("Panel14", "l_data_rozp", "Data rozpoczęcia:", l_data_rozp, "me_data_rozp",
                   me_data_rozp, "SpeedButton5", SpeedButton5, 1, "h_data_rozp", h_data_rozp);
    Panel7 = data("Panel7", "Label10", "Data zakończenia:", Label10, "me_data_zako", me_data_zako,
                  "SpeedButton6", SpeedButton6, 2, "h_data_zako", h_data_zako);
    Panel8 = data("Panel8", "Label11", "Data uchwały rady jednostki:", Label11, "me_data_uchw",
                  me_data_uchw, "SpeedButton7", SpeedButton7, 3, "h_data_uchw", h_data_uchw);

    Panel60 = wiersz(rows, "Panel60");
    l_numer_projektu = etykieta(Panel60, "l_numer_projektu", "Numer projektu badawczego:");
    e_numer_projektu = pole(Panel60, "e_numer_projektu", 100);
    connect(e_numer_projektu, &QLineEdit::textChanged, this,
            qxpGuarded([this] { me_id_qimChange(); }));

    Panel39 = wiersz(rows, "Panel39");
    l_nostryfikacja = etykieta(Panel39, "l_nostryfikacja", "Nostryfikowany stopień:");
    QIM_praca_id = etykieta(Panel39, "QIM_praca_id", "");
    QIM_praca_id->hide();
    cb_rodzaj_nostryfikacji = named(new TqxpComboBox(Panel39), "cb_rodzaj_nostryfikacji");
    // The order counts: index 0 is a work found in the base, 1 none. A new window stands on 1,
    // with the search button shown and the other hidden.
    cb_rodzaj_nostryfikacji->addItems(
        {"praca zidentyfikowana w bazie QIM", "brak pracy w bazie QIM"});
    cb_rodzaj_nostryfikacji->OnDrawItem = [this](TqxpComboBox& control, QPainter& canvas, int index,
                                                 const QRect& rect, TqxpOwnerDrawState state) {
        cb_rodzaj_nostryfikacjiDrawItem(control, canvas, index, rect, state);
    };
    cb_rodzaj_nostryfikacji->setGeometry(200, 4, 250, 25);
    b_nostryfikacja_znajdz =
        przycisk(Panel39, "b_nostryfikacja_znajdz", "znajdź pracę w bazie QIM");
    b_nostryfikacja_pokaz =
        przycisk(Panel39, "b_nostryfikacja_pokaz", "pokaż opis pracy w bazie QIM");

    // Rows take 0 to 4 from top to bottom, as they stand on the page. A new row needs its place in
    // this list, or Tab visits it out of turn.
    int order = 0;
    for (TqxpPanel* row : {Panel14, Panel7, Panel8, Panel60, Panel39})
        qxpSetTabOrder(row, order++);
    rows->OnResize = qxpGuarded([this] { ScrollBox2Resize(); });
    // The bar was built before the rows, so these two numbers are what puts the rows first.
    qxpSetTabOrder(ScrollBox2, 0);
    qxpSetTabOrder(pasek_dane_podst, 1);
}

// Builds the four rows of the person who fills in the card. All edits share e_wyp_nazwiskoChange,
// named after the first, so a change in the telephone or e-mail counts just as one in the surname.
void Tf_karta::utworz_os_wyp() {
    os_wyp = strona(PageControl1, "os_wyp");
    pasek_os_wyp = pasek(os_wyp, "pasek_os_wyp", Button5, "Button5", Button6, "Button6");
    pasek_os_wyp->OnResize = [this] { pasek_dwoch_przyciskow(pasek_os_wyp, Button6, Button5); };
    TqxpPanel* rows = przewijany(os_wyp, "ScrollBox3", ScrollBox3);
    const auto row = [this, rows](const char* rowName, const char* labelName, const char* caption,
                                  TqxpLabel*& label, const char* editName, QLineEdit*& edit,
                                  int length) {
        TqxpPanel* panel = wiersz(rows, rowName);
        label = etykieta(panel, labelName, caption);
        edit = pole(panel, editName, length);
        connect(edit, &QLineEdit::textChanged, this,
                qxpGuarded([this] { e_wyp_nazwiskoChange(); }));
        return panel;
    };
    p_wyp_nazwisko = row("p_wyp_nazwisko", "l_wyp_nazwisko", "Nazwisko:", l_wyp_nazwisko,
                         "e_wyp_nazwisko", e_wyp_nazwisko, 100);
    p_wyp_imie =
        row("p_wyp_imie", "l_wyp_imie", "Imiona:", l_wyp_imie, "e_wyp_imie", e_wyp_imie, 100);
    p_wyp_tel = row("p_wyp_tel", "l_wyp_tel", "Telefon:", l_wyp_tel, "e_wyp_tel", e_wyp_tel, 100);
    p_wyp_mail =
        row("p_wyp_mail", "l_wyp_mail", "E-mail:", l_wyp_mail, "e_wyp_mail", e_wyp_mail, 120);
    // The names may hold letters the keyboard lacks.
    dodaj_menu_znakow(e_wyp_nazwisko);
    dodaj_menu_znakow(e_wyp_imie);

    int order = 0;
    for (TqxpPanel* panel : {p_wyp_nazwisko, p_wyp_imie, p_wyp_tel, p_wyp_mail})
        qxpSetTabOrder(panel, order++);
    rows->OnResize = qxpGuarded([this] { ScrollBox3Resize(); });
    qxpSetTabOrder(ScrollBox3, 0);
    qxpSetTabOrder(pasek_os_wyp, 1);
}

// Builds the editor page: caption panel, tool bar, button bar and, with alClient, the editor in
// the space they leave. The editor's signals are joined after its setup, so nothing in that setup
// runs the handlers.
void Tf_karta::utworz_RTFEdit() {
    RTFEdit = strona(PageControl1, "RTFEdit");
    Panel31 = named(new TqxpPanel(RTFEdit, bvRaised), "Panel31");
    Panel31->resize(400, 30);
    qxpSetAlign(Panel31, alTop);
    Panel31->OnResize = [this] {
        const int height = QFontMetrics(Panel31->font()).height() + 10;
        // Setting the height brings on another resize, so it is done just when the height differs.
        // A font 16 px high asks for 26; the next pass finds 26 and stops.
        if (Panel31->ClientHeight() != height)
            Panel31->SetClientHeight(height);
    };

    ToolBar1 = named(new QToolBar(RTFEdit), "ToolBar1");
    ToolBar1->setMovable(false);
    ToolBar1->setFocusPolicy(Qt::NoFocus);
    const QFont plain = krojGlifow();
    // The five tools that switch a format pass true last; those that act once pass false.
    BoldButton = narzedzie(ToolBar1, "BoldButton", "tekst pogrubiony", QStringLiteral("B"),
                           krojGlifow(true), true);
    ItalicButton = narzedzie(ToolBar1, "ItalicButton", "tekst pochylony", QStringLiteral("I"),
                             krojGlifow(false, true), true);
    UnderlineButton = narzedzie(ToolBar1, "UnderlineButton", "tekst podkreślony",
                                QStringLiteral("U"), krojGlifow(false, false, true), true);
    SuperscriptButton =
        narzedzie(ToolBar1, "SuperscriptButton", "indeks górny", QStringLiteral("x²"), plain, true);
    SubscriptButton =
        narzedzie(ToolBar1, "SubscriptButton", "indeks dolny", QStringLiteral("x₂"), plain, true);
    ToolBar1->addSeparator();
    SpeciallButton = narzedzie(ToolBar1, "SpeciallButton", "litery greckie i symbole matematyczne",
                               QStringLiteral("Ω"), plain, false);
    ToolBar1->addSeparator();
    UndoButton = narzedzie(ToolBar1, "UndoButton", "cofnij", QStringLiteral("↶"), plain, false);
    CutButton = narzedzie(ToolBar1, "CutButton", "wytnij", QStringLiteral("✂"), plain, false);
    CopyButton = narzedzie(ToolBar1, "CopyButton", "kopiuj", QStringLiteral("❐"), plain, false);
    PasteButton = narzedzie(ToolBar1, "PasteButton", "wklej", QStringLiteral("▤"), plain, false);
    LowerButton = narzedzie(ToolBar1, "LowerButton", "zmień duże na małe", QStringLiteral("Aa"),
                            plain, false);
    // Measured after the last tool is in, as sizeHint depends on the buttons the bar holds.
    ToolBar1->resize(400, ToolBar1->sizeHint().height());
    qxpSetTag(ToolBar1, -1);
    qxpSetAlign(ToolBar1, alTop);

    pasek_RTFEdit = pasek(RTFEdit, "pasek_RTFEdit", Button1, "Button1", Button2, "Button2");
    pasek_RTFEdit->OnResize = [this] { pasek_dwoch_przyciskow(pasek_RTFEdit, Button2, Button1); };

    Editor = named(new TqxpRichEdit(RTFEdit), "Editor");
    Editor->SetMaxLength(kNajdluzszyTekst);
    // With the bar always there, the width for text stays the same when the text outgrows the
    // view, and its lines do not wrap anew.
    Editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the editor, as it does every control of the window.
    Editor->setTabChangesFocus(true);
    Editor->OnKeyDown = [this](QKeyEvent* key) { return EditorKeyDown(key); };
    qxpSetAlign(Editor, alClient);

    connect(Editor, &QTextEdit::textChanged, this, qxpGuarded([this] { EditorChange(); }));
    // A plain caret move sends just cursorPositionChanged, while Shift with an arrow key sends
    // both signals. EditorSelectionChange can thus run twice for one keystroke and must bear it.
    connect(Editor, &QTextEdit::selectionChanged, this,
            qxpGuarded([this] { EditorSelectionChange(); }));
    connect(Editor, &QTextEdit::cursorPositionChanged, this,
            qxpGuarded([this] { EditorSelectionChange(); }));
    const auto click = [this](QToolButton* button, auto handler) {
        connect(button, &QToolButton::clicked, this, qxpGuarded(handler));
    };
    click(BoldButton, [this] { BoldButtonClick(); });
    click(ItalicButton, [this] { ItalicButtonClick(); });
    click(UnderlineButton, [this] { UnderlineButtonClick(); });
    click(SuperscriptButton, [this] { SuperscriptButtonClick(true); });
    click(SubscriptButton, [this] { SubscriptButtonClick(true); });
    click(SpeciallButton, [this] { SpeciallButtonClick(); });
    click(UndoButton, [this] { UndoButtonClick(); });
    click(CutButton, [this] { CutButtonClick(); });
    click(CopyButton, [this] { CopyButtonClick(); });
    click(PasteButton, [this] { PasteButtonClick(); });
    click(LowerButton, [this] { LowerButtonClick(); });
    connect(Button1, &QPushButton::clicked, this, qxpGuarded([this] { Button1Click(Button1); }));
    connect(Button2, &QPushButton::clicked, this, qxpGuarded([this] { Button2Click(Button2); }));

    int order = 0;
    for (QWidget* control : {static_cast<QWidget*>(Panel31), static_cast<QWidget*>(ToolBar1),
                             static_cast<QWidget*>(Editor), static_cast<QWidget*>(pasek_RTFEdit)})
        qxpSetTabOrder(control, order++);
}

// Gives an edit the window's menu in place of Qt's: with CustomContextMenu the edit sends a signal
// instead of opening its standard menu. The pointer is caught by value, as the parameter is gone
// when the user asks for the menu.
void Tf_karta::dodaj_menu_znakow(QLineEdit* aEdit) {
    aEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(aEdit, &QWidget::customContextMenuRequested, this, [this, aEdit](const QPoint& at) {
        // popup returns at once, before an entry is chosen, so the edit has to be remembered in a
        // member. Opening the menu on another edit overwrites it.
        PopupComponent = aEdit;
        PopupMenu1->popup(aEdit->mapToGlobal(at));
    });
}

// Fills two panels that exist already and adds no page to PageControl1.
void Tf_karta::utworz_rodzaj_pracy() {
    // The kind of work and of report, and the button that starts the card.
    l_rodzaj_pracy = etykieta(Panel3, "l_rodzaj_pracy", "Wybierz rodzaj pracy:");
    cb_rodzaj_pracy = named(new TqxpComboBox(Panel3), "cb_rodzaj_pracy");
    // The test holds these places fixed: 0 is the prompt, 1 the doctorate, 10 the commissioned
    // project, 15 any other work. An entry put in between shifts all that follow.
    cb_rodzaj_pracy->addItems(
        {"-- wybierz rodzaj pracy --", "doktorat", "nostryfikacja stopnia doktora", "habilitacja",
         "nostryfikacja stopnia doktora habilitowanego", "rządowy projekt badawczy",
         "rządowy projekt badawczy własny", "rządowy projekt badawczy promotorski",
         "rządowy projekt badawczy habilitacyjny", "rządowy projekt badawczy celowy",
         "rządowy projekt badawczy zamawiany", "projekt badawczy UE", "praca naukowa",
         "praca badawczo-rozwojowa", "ekspertyza naukowa", "inna praca"});
    cb_rodzaj_pracy->setGeometry(200, 8, 300, 25);
    l_rodz_zglo = etykieta(Panel3, "l_rodz_zglo", "Rodzaj zgłoszenia:");
    // Font and palette cannot be changed in place, so each is copied, altered and set back; the
    // other colours stay as they were.
    QFont bold = l_rodz_zglo->font();
    bold.setBold(true);
    l_rodz_zglo->setFont(bold);
    QPalette red = l_rodz_zglo->palette();
    red.setColor(QPalette::WindowText, qxpColor(255));
    l_rodz_zglo->setPalette(red);
    cb_rodz_zglo = named(new TqxpComboBox(Panel3), "cb_rodz_zglo");
    // Index 1 is a start report, 2 a completion report. The start date's picker offers fewer years
    // for 1 than for 0 or 2.
    cb_rodz_zglo->addItems({"-- wybierz rodzaj zgłoszenia --", "rozpoczęcie", "zakończenie"});
    cb_rodz_zglo->setGeometry(200, 40, 300, 25);
    Button13 = przycisk(Panel3, "Button13", "rozpocznij wypełnianie");
    Button13->resize(160, 25);
    int order = 0;
    for (QWidget* control : {static_cast<QWidget*>(cb_rodzaj_pracy),
                             static_cast<QWidget*>(cb_rodz_zglo), static_cast<QWidget*>(Button13)})
        qxpSetTabOrder(control, order++);
    // A choice of the user's, by mouse or keyboard; the program's own
    // settings of the kind run no handler.
    connect(cb_rodzaj_pracy, &QComboBox::activated, this,
            qxpGuarded([this] { cb_rodzaj_pracyChange(); }));
    connect(Button13, &QPushButton::clicked, this, qxpGuarded([this] { Button13Click(); }));
    Panel3->OnResize = qxpGuarded([this] { Panel3Resize(); });

    // The caption bar: kind of work and report.
    Label31 = etykieta(Panel114, "Label31", "");
    Panel114->OnResize = qxpGuarded([this] { Panel114Resize(); });
}

// Builds the page that asks whether the degree was reported already: the question and its three
// answers share one band at the top, laid out by Panel150Resize.
void Tf_karta::utworz_nostryfikacja() {
    nostryfikacja = strona(PageControl1, "nostryfikacja");
    Panel150 = named(new TqxpPanel(nostryfikacja, bvNone), "Panel150");
    Panel150->resize(400, 41);
    qxpSetAlign(Panel150, alTop);
    l_nostryfikacja_pytanie =
        etykieta(Panel150, "l_nostryfikacja_pytanie",
                 "Czy informacja o nadaniu stopnia została zgłoszona do bazy QIM?");
    Button31 = przycisk(Panel150, "Button31", "tak");
    Button34 = przycisk(Panel150, "Button34", "nie");
    Button35 = przycisk(Panel150, "Button35", "nie wiem");
    connect(Button34, &QPushButton::clicked, this, qxpGuarded([this] { Button34Click(); }));
    Panel150->OnResize = qxpGuarded([this] { Panel150Resize(); });
}
