/*
 * Expands ranges of code points once into a flat table of characters and lets the user pick one
 * from a modal window. The combo selects a slice of that table, the grid shows it, and the
 * handlers copy the current cell into Edit1, where the text stays for the caller after done().
 * Group bounds are numbers into the flat table, so the ranges and kGrupyZnakow have to be changed
 * together. Final sizes are set on showing, once the font is known.
 */
#include "card/dialogs/znaki.h"

#include "card/components/StringGridPR2.h"
#include "card/dialogs/formularz.h"
#include "card/dialogs/okno_glowne.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The groups as ranges of code points, in the table's order.
struct TZakres {
    // Both ends belong to the range: 0x00A1 to 0x00AC is 12 characters.
    char16_t pierwszy;
    char16_t ostatni;
};

// The order here fixes each character's number. Adding or dropping a code point shifts all later
// numbers, and with them the bounds in kGrupyZnakow.
const std::initializer_list<TZakres> kZakresy[6] = {
    // Latin-1 without the soft hyphen.
    {{0x00A1, 0x00AC}, {0x00AE, 0x00FF}},
    // Latin Extended-A without the Polish letters.
    {{0x0100, 0x0103},
     {0x0108, 0x0117},
     {0x011A, 0x0140},
     {0x0145, 0x0159},
     {0x015C, 0x0178},
     {0x017D, 0x017F}},
    // Latin Extended-B.
    {{0x01A0, 0x01A1}, {0x01AF, 0x01B0}, {0x01CD, 0x01DC}, {0x01FA, 0x01FF}},
    // Mathematical operators, in this order.
    {{0x2202, 0x2202},
     {0x2206, 0x2206},
     {0x220F, 0x220F},
     {0x2211, 0x2212},
     {0x2215, 0x2215},
     {0x2219, 0x221A},
     {0x221E, 0x221F},
     {0x2229, 0x2229},
     {0x222B, 0x222B},
     {0x2248, 0x2248},
     {0x2260, 0x2261},
     {0x2264, 0x2265},
     {0x2190, 0x2190},
     {0x2192, 0x2192}},
    // Basic Greek, with the middle dot in place of the ano teleia.
    {{0x0384, 0x0386},
     {0x00B7, 0x00B7},
     {0x0388, 0x038A},
     {0x038C, 0x038C},
     {0x038E, 0x03A1},
     {0x03A3, 0x03CE}},
    // Cyrillic.
    {{0x0401, 0x040C},
     {0x040E, 0x044F},
     {0x0451, 0x045C},
     {0x045E, 0x045F},
     {0x0490, 0x0493},
     {0x0496, 0x0497},
     {0x049A, 0x049D},
     {0x04A2, 0x04A3},
     {0x04AE, 0x04B3},
     {0x04B8, 0x04BB},
     {0x04D8, 0x04D9},
     {0x04E8, 0x04E9}},
};

constexpr int kKolumny = 10;

} // namespace

// Bounds are inclusive, start at 1 and follow the sizes of kZakresy: Latin-1 has 12 + 82 = 94
// characters, so the next group starts at 95 and, having 112, ends at 206.
const TGrupaZnakow kGrupyZnakow[7] = {
    {"wszystkie znaki", 1, 441},
    {"Łaciński-1", 1, 94},
    {"Łaciński rozszerzony-A", 95, 206},
    {"Łaciński rozszerzony-B", 207, 232},
    {"Operatory matematyczne", 233, 251},
    {"Grecki podstawowy", 252, 323},
    {"Cyrylica", 324, 441},
};

// The list is built at the first call; later calls return the same object, so the reference stays
// valid.
const QStringList& znaki() {
    static const QStringList table = [] {
        QStringList all;
        // The counter is wider than the bounds, so stepping past a range's end could not wrap even
        // at 0xFFFF.
        for (const auto& group : kZakresy)
            for (const TZakres& range : group)
                for (char32_t c = range.pierwszy; c <= range.ostatni; ++c)
                    all.append(QString(QChar(char16_t(c))));
        return all;
    }();
    return table;
}

Tf_znaki::Tf_znaki(TOknoGlowne& glowne) : QDialog(glowne.Okno()), glowne_(glowne) {
    setObjectName(QStringLiteral("f_znaki"));
    setWindowTitle(QStringLiteral("Litery greckie i symbole matematyczne"));
    // A starting size of 364 by 460; FormShow keeps the height and works out the width again from
    // the real column width.
    resize(10 * 33 + 34, 460);
    TqxpPanel* client = obszar_klienta(this);

    Panel3 = new TqxpPanel(client, bvNone);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->resize(100, 33);
    qxpSetAlign(Panel3, alTop);
    ComboBox1 = new TqxpComboBox(Panel3);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(4, 4, 200, 25);
    // An item's index is its index in kGrupyZnakow, which ComboBox1Change relies on.
    for (const TGrupaZnakow& group : kGrupyZnakow)
        ComboBox1->addItem(QString::fromUtf8(group.nazwa));
    Panel3->OnResize = qxpGuarded([this] { Panel3Resize(); });

    Panel1 = new TqxpPanel(client, bvNone);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->resize(100, 41);
    qxpSetAlign(Panel1, alBottom);
    Button8 = new QPushButton(QStringLiteral("wróć"), Panel1);
    Button8->setObjectName(QStringLiteral("Button8"));
    Button8->setGeometry(0, 8, 75, 25);
    Button2 = new QPushButton(QStringLiteral("wstaw"), Panel1);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(0, 8, 75, 25);
    Panel1->OnResize = qxpGuarded([this] { Panel1Resize(); });

    Panel2 = new TqxpPanel(client, bvNone);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->resize(100, 37);
    qxpSetAlign(Panel2, alBottom);
    Edit1 = new QLineEdit(Panel2);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(0, 6, 80, 25);
    Edit1->setAlignment(Qt::AlignCenter);
    Panel2->OnResize = qxpGuarded([this] { Panel2Resize(); });

    StringGridPR21 = new TStringGridPR2(client);
    StringGridPR21->setObjectName(QStringLiteral("StringGridPR21"));
    // Neither the menu nor the shortcuts change the picker's table.
    qxpSetTag(StringGridPR21, 99);
    // Without fixed columns and rows the first character sits in cell (0, 0), as the arithmetic of
    // ComboBox1Change expects.
    StringGridPR21->SetFixedCols(0);
    StringGridPR21->SetFixedRows(0);
    StringGridPR21->SetColCount(kKolumny);
    StringGridPR21->SetDefaultColWidth(32);
    StringGridPR21->SetDefaultRowHeight(32);
    StringGridPR21->SetColAlign(taCenter);
    StringGridPR21->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGridPR21->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGridPR21->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    qxpSetAlign(StringGridPR21, alClient);

    // No button is the default: Return never means "wróć".
    Button8->setAutoDefault(false);
    Button2->setAutoDefault(false);
    StringGridPR21->installEventFilter(this);
    QWidget::setTabOrder(ComboBox1, StringGridPR21);
    QWidget::setTabOrder(StringGridPR21, Edit1);
    QWidget::setTabOrder(Edit1, Button8);
    QWidget::setTabOrder(Button8, Button2);

    // activated comes from the user's choice and not from setCurrentIndex, hence the direct call
    // in FormCreate.
    connect(ComboBox1, &QComboBox::activated, this, qxpGuarded([this] { ComboBox1Change(); }));
    connect(StringGridPR21, &QTableWidget::cellClicked, this,
            qxpGuarded([this] { StringGridPR21Click(); }));
    // A move of the current cell by the keyboard is a click.
    connect(StringGridPR21, &QTableWidget::currentCellChanged, this, [this] {
        // The signal also comes when the mouse or the program moves the current cell. The flag
        // picks out the keyboard, since a mouse click already arrives through cellClicked.
        if (wKlawiszu_)
            qxpGuarded([this] { StringGridPR21Click(); })();
    });
    connect(StringGridPR21, &QTableWidget::cellDoubleClicked, this,
            qxpGuarded([this] { StringGridPR21DblClick(); }));
    connect(Button2, &QPushButton::clicked, this, qxpGuarded([this] { Button2Click(); }));
    connect(Button8, &QPushButton::clicked, this, qxpGuarded([this] { Button8Click(); }));
    // Comes last because it fills the grid through the controls made above.
    FormCreate();
}

void Tf_znaki::FormCreate() {
    ComboBox1->setCurrentIndex(0);
    ComboBox1Change();
}

// Rows are rounded up: 112 characters give (112 + 9) / 10 = 12 rows, the last with two of its ten
// cells filled.
void Tf_znaki::ComboBox1Change() {
    // A combo without a selection reports -1, which is taken as item 0, all characters.
    const int index = std::max(ComboBox1->currentIndex(), 0);
    const TGrupaZnakow& group = kGrupyZnakow[index];
    const int count = group.ostatni - group.pierwszy + 1;
    StringGridPR21->SetRowCount((count + kKolumny - 1) / kKolumny);
    // Rows kept from the previous group still hold its text, and the tail of the last row would go
    // on showing it.
    for (int row = 0; row < StringGridPR21->RowCount(); ++row)
        for (int col = 0; col < kKolumny; ++col)
            StringGridPR21->SetCells(col, row, QString());
    // Numbers start at 1 and the list at 0. In the group starting at 95, i = 15 goes to column 5
    // of row 1 and shows item 109, U+0113.
    for (int i = 0; i < count; ++i)
        StringGridPR21->SetCells(i % kKolumny, i / kKolumny, znaki()[group.pierwszy - 1 + i]);
}

void Tf_znaki::StringGridPR21Click() {
    Edit1->setText(
        StringGridPR21->Cells(StringGridPR21->currentColumn(), StringGridPR21->currentRow()));
    Button2->setEnabled(true);
}

void Tf_znaki::StringGridPR21DblClick() {
    // Edit1 must hold this cell's text before done() ends the window, as the caller reads it from
    // there.
    StringGridPR21Click();
    done(mrOk);
}

void Tf_znaki::Button2Click() {
    done(mrOk);
}

void Tf_znaki::Button8Click() {
    done(mrCancel);
}

// Sees the grid's keys before the grid does. Return is consumed here; other keys go on to the grid
// with the flag already set.
bool Tf_znaki::eventFilter(QObject* watched, QEvent* event) {
    if (watched == StringGridPR21 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            qxpGuarded([this] { StringGridPR21DblClick(); })();
            return true;
        }
        // The grid moves its current cell while it handles the key.
        wKlawiszu_ = true;
    } else if (watched == StringGridPR21 && event->type() == QEvent::KeyRelease) {
        wKlawiszu_ = false;
    }
    return QDialog::eventFilter(watched, event);
}

// QDialog calls this for Escape and for closing the window; its own version would return 0 instead
// of mrCancel.
void Tf_znaki::reject() {
    done(mrCancel);
}

void Tf_znaki::showEvent(QShowEvent* event) {
    // The base class positions a dialog that was not moved, so the size has to be final first.
    qxpGuarded([this] { FormShow(); })();
    QDialog::showEvent(event);
}

void Tf_znaki::FormShow() {
    // The program font makes the cells as wide and high as "W" + 8.
    glowne_.ustawfonty(this);
    Edit1->resize(Edit1->width(), Edit1->sizeHint().height());
    // The panels take their heights from controls that grew with the font, so this follows
    // ustawfonty.
    Panel3->SetClientHeight(ComboBox1->height() + 8);
    Panel2->SetClientHeight(Edit1->height() + 12);
    Panel1->SetClientHeight(std::max(Button8->height(), Button2->height()) + 16);
    resize(kKolumny * StringGridPR21->DefaultColWidth() + 34, height());
    // A panel whose size did not change gets no resize event, though its controls may have
    // changed, so the placing is done directly.
    Panel1Resize();
    Panel2Resize();
    Panel3Resize();
    Button2->setEnabled(!Edit1->text().trimmed().isEmpty());
}

// Leaves 8 pixels between the buttons: with the centre at 150 and a width of 75, Button8 spans 71
// to 146 and Button2 starts at 154.
void Tf_znaki::Panel1Resize() {
    const int centre = Panel1->contentsRect().left() + Panel1->ClientWidth() / 2;
    Button8->move(centre - 4 - Button8->width(), (Panel1->ClientHeight() - Button8->height()) / 2);
    Button2->move(centre + 4, Button8->y());
}

void Tf_znaki::Panel2Resize() {
    Edit1->move(Panel2->contentsRect().left() + (Panel2->ClientWidth() - Edit1->width()) / 2,
                (Panel2->ClientHeight() - Edit1->height()) / 2);
}

// QRect::right() is the last pixel inside, hence the + 1. In an area of 300 with the combo at x =
// 4 the width is 292, leaving 4 pixels on the right.
void Tf_znaki::Panel3Resize() {
    ComboBox1->setGeometry(ComboBox1->x(), (Panel3->ClientHeight() - ComboBox1->height()) / 2,
                           Panel3->contentsRect().right() + 1 - 4 - ComboBox1->x(),
                           ComboBox1->height());
}
