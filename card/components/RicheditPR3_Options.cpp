#include "card/components/RicheditPR3_Options.h"

#include "card/components/RicheditPR3.h"
#include "card/components/RicheditPR3_Okna.h"
#include "platform/print/qxpPrinter.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A length in millimetres: one or two digits; a percentage: one to three.
constexpr char kMaskaMilimetrow[] = "09;1; ";
// A line may be 100 percent long, so this mask has a third digit.
constexpr char kMaskaProcentu[] = "099;1; ";
constexpr int kSzerokoscLiczby = 40;

// The bytes run blue, green, red: 0x800000 has 0x80 in its blue byte and shows as #000080.
constexpr uint32_t kclNavy = 0x800000;
constexpr uint32_t kclGrayText = 0x808080;

// The style items: none, bold, italic, both.
enum TStylCzcionki { scNormalny = 0, scPogrubiony = 1, scPochylony = 2, scOba = 3 };
// When no size item is the font's.
constexpr int kDomyslnyRozmiar = 2;

// Makes a number field. The mask and the length must agree: two places for millimetres, three for
// a percentage.
TqxpMaskEdit* liczba_ustawien(QWidget* parent, const char* name, const char* mask, int length) {
    auto* edit = new TqxpMaskEdit(parent);
    edit->setObjectName(QLatin1StringView(name));
    edit->SetEditMask(QString::fromLatin1(mask));
    edit->setMaxLength(length);
    edit->setFixedWidth(kSzerokoscLiczby);
    return edit;
}

// With a buddy, an ampersand in the caption would mark a shortcut key; without one it is shown as
// it stands.
QLabel* etykieta_ustawien(QWidget* parent, const QString& caption, QWidget* buddy = nullptr) {
    auto* label = new QLabel(caption, parent);
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// The list is not editable, so its current text is one of items, or empty when nothing is
// selected.
QComboBox* lista_ustawien(QWidget* parent, const char* name, const QStringList& items) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QLatin1StringView(name));
    combo->addItems(items);
    return combo;
}

// An edit, its caption before it and its unit after it, in a row.
QWidget* wiersz_liczby(QWidget* parent, const QString& caption, TqxpMaskEdit* edit,
                       const QString& unit) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The edit was created in the group; from here on the row is its parent.
    edit->setParent(row);
    layout->addWidget(etykieta_ustawien(row, caption, edit));
    layout->addWidget(edit);
    layout->addWidget(new QLabel(unit, row));
    // The stretch takes the spare width, so the unit stays beside its number.
    layout->addStretch(1);
    return row;
}


// The property of a font or size list that holds the item shown in place
// of a font or size the list lacks; -1 when the list shows the font's own.
constexpr char kZastepczy[] = "qx_zastepczy";

// The list still shows the item that stands in for the font's own.
bool nietkniety(const QComboBox* aLista) {
    const QVariant item = aLista->property(kZastepczy);
    return item.isValid() && item.toInt() >= 0 && item.toInt() == aLista->currentIndex();
}

// What the component holds of a header or a footer.
struct TUstawieniaPaska {
    // The pointers lead into the component itself: writing through them changes it, and they hold
    // only as long as it lives.
    QString* text;
    int* height;
    QFont* font;
    int* line;
    TMy_Align* align;
    // A copy, taken when the struct is built.
    bool lock;
};

void wczytaj_pasek(const TPasek& p, const TUstawieniaPaska& u) {
    p.text->setText(*u.text);
    p.height->SetText(QString::number(*u.height));
    // Both 0 and a negative length mean no line: -5 shows as 0 with the box unticked, 7 shows as 7
    // with the box ticked.
    if (*u.line > 0) {
        p.length->SetText(QString::number(*u.line));
        p.line->setChecked(true);
    } else {
        p.length->SetText(QStringLiteral("0"));
        p.line->setChecked(false);
    }
    // The items stand in the order of TMy_Align, so its value serves as the index.
    p.align->setCurrentIndex(int(*u.align));
    // A font the printer does not list shows as the installed family that
    // stands in for it ("Arial" as "Liberation Sans"), never as some other
    // font; either way, applied untouched it keeps the font as it was.
    int font = p.font->findText(u.font->family(), Qt::MatchExactly);
    if (font < 0)
        font = p.font->findText(QFontInfo(*u.font).family(), Qt::MatchExactly);
    // When the list has neither name, font is -1: no item is selected, and zastosuj_pasek then
    // leaves the family alone.
    p.font->setCurrentIndex(font);
    // This must follow setCurrentIndex, as it compares the item now shown with the font's own
    // family. For "Arial" shown as "Liberation Sans" the mark is the index of that item; for a
    // family the list holds it is -1.
    p.font->setProperty(kZastepczy, font >= 0 && p.font->currentText() != u.font->family()
                                        ? font
                                        : -1);
    const int size = p.size->findText(QString::number(u.font->pointSize()), Qt::MatchExactly);
    // Index 2 is "10" in the header's list but "12" in the footer's, which is sorted as texts. A 7
    // point font therefore shows as 10 or 12, and the mark keeps its 7 when the settings are
    // applied.
    p.size->setCurrentIndex(size >= 0 ? size : kDomyslnyRozmiar);
    p.size->setProperty(kZastepczy, size >= 0 ? -1 : kDomyslnyRozmiar);
    // Each check may overwrite the one before, so the check for both must stay last: a bold italic
    // font goes through 1 and 2 and ends at 3.
    int style = scNormalny;
    if (u.font->bold())
        style = scPogrubiony;
    if (u.font->italic())
        style = scPochylony;
    if (u.font->bold() && u.font->italic())
        style = scOba;
    p.style->setCurrentIndex(style);
    // Underline and strike-out are not shown.
    p.group->setEnabled(!u.lock);
    // This sets the colour for every state of the palette, so a disabled group shows the grey
    // chosen here and not the style's own.
    QPalette palette = p.group->palette();
    palette.setColor(QPalette::WindowText, qxpColor(u.lock ? kclGrayText : kclNavy));
    p.group->setPalette(palette);
}

// Writes the controls of one header or footer back. A locked one is left as it was, whatever its
// controls hold. The numbers go through liczba_wydruku, which raises an error for a text that is
// no integer.
void zastosuj_pasek(const TPasek& p, const TUstawieniaPaska& u) {
    if (u.lock)
        return;
    *u.text = p.text->text();
    *u.height = liczba_wydruku(p.height->Text().trimmed());
    *u.line = p.line->isChecked() ? liczba_wydruku(p.length->Text().trimmed()) : 0;
    // With no item selected the index is -1 and the alignment stays as it was.
    switch (p.align->currentIndex()) {
    case 0:
        *u.align = mal_left;
        break;
    case 1:
        *u.align = mal_center;
        break;
    case 2:
        *u.align = mal_right;
        break;
    default:
        break;
    }
    // "Arial" shown as "Liberation Sans" stays "Arial" until the user picks an item, even that
    // same one.
    if (p.font->currentIndex() >= 0 && !nietkniety(p.font))
        u.font->setFamily(p.font->currentText());
    // A 20 point font shown as "10" keeps its 20 in the same way.
    if (!nietkniety(p.size))
        u.font->setPointSize(liczba_wydruku(p.size->currentText()));
    // The font is changed in place, so what the dialog does not show, such as an underline, is
    // kept.
    const int style = p.style->currentIndex();
    u.font->setBold(style == scPogrubiony || style == scOba);
    u.font->setItalic(style == scPochylony || style == scOba);
}

// The initialisers must follow the order of the fields in TUstawieniaPaska. The height and the
// line are both int pointers, so the compiler would accept them swapped.
TUstawieniaPaska naglowek(TRichEditPR3& E) {
    return {&E.header_text, &E.header_height, &E.header_Font,
            &E.header_line, &E.header_align,  E.header_lock};
}

TUstawieniaPaska stopka(TRichEditPR3& E) {
    return {&E.footer_text, &E.footer_height, &E.footer_Font,
            &E.footer_line, &E.footer_align,  E.footer_lock};
}

} // namespace

// Builds the window from top to bottom: printer, margins, header, footer, buttons. With
// CustomizeWindowHint only the hints named here apply, so the title bar has no minimise or
// maximise button.
Tf_RichEditPR3_options::Tf_RichEditPR3_options(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_RichEditPR3_options"));
    setWindowTitle(QStringLiteral("Ustawienia wydruku"));
    czcionka_okna_wydruku(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);

    auto* printer = new QHBoxLayout;
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setMinimumWidth(240);
    Label1 = etykieta_ustawien(this, QStringLiteral("Drukarka"), ComboBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Button4 = new QPushButton(QStringLiteral("Właściwości"), this);
    Button4->setObjectName(QStringLiteral("Button4"));
    // Return thus still goes to the default button while this one has the focus.
    Button4->setAutoDefault(false);
    printer->addWidget(Label1);
    printer->addWidget(ComboBox1, 1);
    printer->addWidget(Button4);
    layout->addLayout(printer);

    GroupBox1 = new QGroupBox(QStringLiteral("Marginesy"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    auto* margins = new QHBoxLayout(GroupBox1);
    MaskEdit1 = liczba_ustawien(GroupBox1, "MaskEdit1", kMaskaMilimetrow, 2);
    MaskEdit2 = liczba_ustawien(GroupBox1, "MaskEdit2", kMaskaMilimetrow, 2);
    MaskEdit3 = liczba_ustawien(GroupBox1, "MaskEdit3", kMaskaMilimetrow, 2);
    MaskEdit4 = liczba_ustawien(GroupBox1, "MaskEdit4", kMaskaMilimetrow, 2);
    margins->addWidget(wiersz_liczby(GroupBox1, QStringLiteral("Lewy="), MaskEdit1, "mm"));
    margins->addWidget(wiersz_liczby(GroupBox1, QStringLiteral("Prawy="), MaskEdit2, "mm"));
    margins->addWidget(wiersz_liczby(GroupBox1, QStringLiteral("Górny="), MaskEdit3, "mm"));
    margins->addWidget(wiersz_liczby(GroupBox1, QStringLiteral("Dolny="), MaskEdit4, "mm"));
    layout->addWidget(GroupBox1);

    // The printer's fonts: the header's list sorted, the footer's in the
    // printer's order; the footer's sizes sorted as texts.
    const QStringList fonts = QFontDatabase::families();
    // A copy is sorted, because the footer's list needs fonts in its original order.
    QStringList sorted = fonts;
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    const QStringList sizes = {"8", "9", "10", "11", "12", "13", "14", "15", "16"};
    // As texts "10" comes before "8", which gives 10 to 16 and then 8, 9.
    QStringList sizesAsTexts = sizes;
    std::sort(sizesAsTexts.begin(), sizesAsTexts.end());
    const QStringList aligns = {QStringLiteral("lewo"), QStringLiteral("środek"),
                                QStringLiteral("prawo")};
    // The order must match TStylCzcionki, whose values are used as indexes into this list.
    const QStringList styles = {QStringLiteral("normalny"), QStringLiteral("pogrubiony"),
                                QStringLiteral("pochylony"),
                                QStringLiteral("pogrubiony i pochylony")};

    // Builds the group of a header or a footer and adds it below what layout already holds, so the
    // order of the calls is the order in the window. The new controls are handed back through
    // references to the dialog's own pointers, and the caller supplies the object names and the
    // font and size items, which differ between the two groups.
    const auto grupa = [&](const char* name, const QString& caption, QLineEdit*& text,
                           const char* textName, QComboBox*& align, const char* alignName,
                           QComboBox*& font, const char* fontName, const QStringList& fontItems,
                           QComboBox*& size, const char* sizeName, const QStringList& sizeItems,
                           QComboBox*& style, const char* styleName, TqxpMaskEdit*& height,
                           const char* heightName, QCheckBox*& line, const char* lineName,
                           TqxpMaskEdit*& length, const char* lengthName) {
        auto* group = new QGroupBox(caption, this);
        group->setObjectName(QLatin1StringView(name));
        auto* grid = new QGridLayout(group);
        text = new QLineEdit(group);
        text->setObjectName(QLatin1StringView(textName));
        align = lista_ustawien(group, alignName, aligns);
        font = lista_ustawien(group, fontName, fontItems);
        size = lista_ustawien(group, sizeName, sizeItems);
        style = lista_ustawien(group, styleName, styles);
        height = liczba_ustawien(group, heightName, kMaskaMilimetrow, 2);
        line = new QCheckBox(QStringLiteral("Linia oddzielająca"), group);
        line->setObjectName(QLatin1StringView(lineName));
        length = liczba_ustawien(group, lengthName, kMaskaProcentu, 3);
        grid->addWidget(etykieta_ustawien(group, QStringLiteral("Tekst"), text), 0, 0);
        grid->addWidget(text, 0, 1, 1, 4);
        grid->addWidget(etykieta_ustawien(group, QStringLiteral("Wyrównanie"), align), 1, 0);
        grid->addWidget(align, 1, 1);
        grid->addWidget(etykieta_ustawien(group, QStringLiteral("Font"), font), 1, 2);
        grid->addWidget(font, 1, 3);
        grid->addWidget(size, 1, 4);
        grid->addWidget(style, 2, 3, 1, 2);
        grid->addWidget(wiersz_liczby(group, QStringLiteral("Wysokość="), height, "mm"), 2, 0, 1,
                        2);
        grid->addWidget(line, 3, 0, 1, 2);
        grid->addWidget(wiersz_liczby(group, QStringLiteral("Szerokość="), length, "%"), 3, 2, 1,
                        3);
        // Spare width goes to the column of the font list.
        grid->setColumnStretch(3, 1);
        layout->addWidget(group);
        return group;
    };
    GroupBox3 = grupa("GroupBox3", QStringLiteral("Nagłówek strony"), Edit5, "Edit5", ComboBox2,
                      "ComboBox2", ComboBox3, "ComboBox3", sorted, ComboBox4, "ComboBox4", sizes,
                      ComboBox5, "ComboBox5", MaskEdit5, "MaskEdit5", CheckBox1, "CheckBox1",
                      MaskEdit6, "MaskEdit6");
    GroupBox4 = grupa("GroupBox4", QStringLiteral("Stopka strony"), Edit8, "Edit8", ComboBox6,
                      "ComboBox6", ComboBox7, "ComboBox7", fonts, ComboBox8, "ComboBox8",
                      sizesAsTexts, ComboBox9, "ComboBox9", MaskEdit7, "MaskEdit7", CheckBox2,
                      "CheckBox2", MaskEdit8, "MaskEdit8");
    // A font or size the user picks is taken, even the one that was shown.
    for (QComboBox* list : {ComboBox3, ComboBox4, ComboBox7, ComboBox8})
        connect(list, &QComboBox::activated, list, [list] { list->setProperty(kZastepczy, -1); });
    // A label without a buddy shows its caption as it is: the toolkit's
    // "&&" is one ampersand.
    Label20 = new QLabel(QString::fromUtf16(kUwagaStopki).replace(QStringLiteral("&&"),
                                                                   QStringLiteral("&")),
                         GroupBox4);
    Label20->setObjectName(QStringLiteral("Label20"));
    // The cast holds because grupa gives its group a QGridLayout. Rows 0 to 3 are taken there, so
    // the note gets row 4 across all five columns.
    static_cast<QGridLayout*>(GroupBox4->layout())->addWidget(Label20, 4, 0, 1, 5);

    przyciski_okna_wydruku(this, layout, Button1, QStringLiteral("Zastosuj"), Button2,
                           QStringLiteral("Pomiń"));
    // The window follows the size its content asks for and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    // Fills ComboBox1, so it must come after the controls are made.
    FormCreate();
}

// The position of an item is the printer's index, so the names must stay in the order of
// Printers() for PrinterIndex() to select the right one.
void Tf_RichEditPR3_options::FormCreate() {
    TqxpPrinter& printer = qxpPrinter();
    ComboBox1->clear();
    ComboBox1->addItems(printer.Printers());
    ComboBox1->setCurrentIndex(printer.PrinterIndex());
}

// The setup can leave another printer current, so the selection is read again afterwards; the
// items are not reloaded.
void Tf_RichEditPR3_options::Button4Click() {
    TqxpPrinter& printer = qxpPrinter();
    printer.Setup(this);
    ComboBox1->setCurrentIndex(printer.PrinterIndex());
}

void Tf_RichEditPR3_options::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when the window is restored.
    // Centring only on the program's own show leaves the window where the user has moved it.
    if (!event->spontaneous())
        wysrodkuj_okno_wydruku(this);
}

// The order must follow the fields of TPasek; the four lists share one type, so a swap among them
// would compile.
TPasek Tf_RichEditPR3_options::Naglowek() const {
    return {GroupBox3, Edit5, ComboBox2, ComboBox3, ComboBox4, ComboBox5, MaskEdit5, CheckBox1,
            MaskEdit6};
}

TPasek Tf_RichEditPR3_options::Stopka() const {
    return {GroupBox4, Edit8, ComboBox6, ComboBox7, ComboBox8, ComboBox9, MaskEdit7, CheckBox2,
            MaskEdit8};
}

void Tf_RichEditPR3_options::Wczytaj(const TRichEditPR3& E) {
    MaskEdit1->SetText(QString::number(E.Margin_left));
    MaskEdit2->SetText(QString::number(E.Margin_right));
    MaskEdit3->SetText(QString::number(E.Margin_top));
    MaskEdit4->SetText(QString::number(E.Margin_bottom));
    // The loading only reads the component.
    TRichEditPR3& source = const_cast<TRichEditPR3&>(E);
    wczytaj_pasek(Naglowek(), naglowek(source));
    wczytaj_pasek(Stopka(), stopka(source));
}

// The margins are taken even when the header and footer are locked, since zastosuj_pasek checks
// each lock by itself. The texts are trimmed so that the blanks of unfilled places do not reach
// the conversion.
void Tf_RichEditPR3_options::Zastosuj(TRichEditPR3& E) const {
    E.Margin_left = liczba_wydruku(MaskEdit1->Text().trimmed());
    E.Margin_right = liczba_wydruku(MaskEdit2->Text().trimmed());
    E.Margin_top = liczba_wydruku(MaskEdit3->Text().trimmed());
    E.Margin_bottom = liczba_wydruku(MaskEdit4->Text().trimmed());
    zastosuj_pasek(Naglowek(), naglowek(E));
    zastosuj_pasek(Stopka(), stopka(E));
}
