/*
 * Shows an about dialog: a caption, a version grid of twelve rows and two columns, a note, a
 * description and a button that closes it. The constructor creates the widgets but leaves the
 * grid's cells empty, so their texts have to be in place before the dialog is shown. On show,
 * rozmiesc measures those texts and works out the geometry from top to bottom, ending with the
 * window's own size. Cells are painted by a delegate that hands each one back to the dialog's
 * StringGrid1DrawCell.
 */
#include "card/dialogs/about.h"

#include "card/dialogs/formularz.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

namespace {

// Every cell is drawn by the about box.
class TRysowanieKomorek : public QStyledItemDelegate {
public:
    // The dialog is also the QObject parent, because setItemDelegate does not take ownership of
    // the delegate.
    explicit TRysowanieKomorek(Tf_about* owner) : QStyledItemDelegate(owner), owner_(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // StringGrid1DrawCell changes the pen, brush, font and clip; without save and restore the
        // clip of one cell would carry over to whatever is painted next.
        painter->save();
        owner_->StringGrid1DrawCell(*painter, index.column(), index.row(), option.rect);
        painter->restore();
    }

private:
    Tf_about* owner_;
};

constexpr int kKolumnyOpisu = 2;
constexpr int kWiersze = 12;
// Grid lines are one pixel, counted in Qt's sections.
constexpr int kLinia = 1;

} // namespace

// The list has twelve entries, equal to kWiersze; a name added here needs that constant raised as
// well.
QStringList nazwy_wersji() {
    return {QStringLiteral("program"),
            QStringLiteral("dane"),
            QStringLiteral("słowniki - języki"),
            QStringLiteral("słowniki - klasyfikacja KBN"),
            QStringLiteral("słowniki - klasyfikacja MNiSW"),
            QStringLiteral("słowniki - klasyfikacja OECD"),
            QStringLiteral("słowniki - kraje"),
            QStringLiteral("słowniki - słowa kluczowe"),
            QStringLiteral("słowniki - specjalności"),
            QStringLiteral("słowniki - województwa"),
            QStringLiteral("lista czasopism"),
            QStringLiteral("pomoc")};
}

Tf_about::Tf_about()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("f_about"));
    setWindowTitle(QStringLiteral("O programie ..."));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(15);
    setFont(font);
    resize(480, 480);
    TqxpPanel* client = obszar_klienta(this);

    Panel1 = new TqxpPanel(client, bvRaised);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->resize(480, 420);
    qxpSetAlign(Panel1, alTop);

    Label1 = new QLabel(QStringLiteral("ZORVIK 2015"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont bold = font;
    bold.setPixelSize(22);
    bold.setBold(true);
    Label1->setFont(bold);
    Label1->setAlignment(Qt::AlignCenter);

    Label2 = new QLabel(QStringLiteral("wersja:"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));

    StringGrid1 = new QTableWidget(kWiersze, kKolumnyOpisu, Panel1);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid1->setSelectionMode(QAbstractItemView::NoSelection);
    StringGrid1->setFocusPolicy(Qt::NoFocus);
    StringGrid1->setItemDelegate(new TRysowanieKomorek(this));
    // The style's default minimum section size could override the sizes set in rozmiesc, and the
    // grid's summed width and height would then no longer match its sections.
    StringGrid1->verticalHeader()->setMinimumSectionSize(1);
    StringGrid1->horizontalHeader()->setMinimumSectionSize(1);
    // A new QTableWidget has null items. Each cell gets one here because rozmiesc reads item(row,
    // col)->text() without a null check.
    for (int row = 0; row < kWiersze; ++row)
        for (int col = 0; col < kKolumnyOpisu; ++col)
            StringGrid1->setItem(row, col, new QTableWidgetItem);

    Memo1 = new QPlainTextEdit(Panel1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QStringLiteral(
        "Uwagi o programie, pytania i zgłoszenia błędów prosimy przesyłać do administratora "
        "bazy QIM XAW, podając wersję programu i słowników widoczną powyżej."));

    Label3 = new QLabel(
        QStringLiteral("Program do wypełniania karty informacyjnej pracy badawczej."), Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);

    Button1 = new QPushButton(QStringLiteral("wróć"), client);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->resize(75, 25);
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrOk); });
}

// Gives the column's width without its grid line: a widest text of 100 px in column 0 makes a
// section of 109 and a result of 108.
int Tf_about::ColWidth(int col) const {
    return StringGrid1->columnWidth(col) - kLinia;
}

void Tf_about::StringGrid1DrawCell(QPainter& canvas, int col, int row, const QRect& rect) {
    canvas.setPen(qxpColor(8421504));
    canvas.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's width and height, so the
    // right and bottom edges move in by 1 to stay within the cell.
    canvas.drawRect(rect.adjusted(0, 0, -1, -1));
    const QRect inside = rect.adjusted(1, 1, -1, -1);
    canvas.fillRect(inside, StringGrid1->palette().color(QPalette::Base));
    canvas.setFont(StringGrid1->font());
    canvas.setPen(StringGrid1->palette().color(QPalette::Text));
    // Plain text: an "&" is a character like any other. The text keeps to
    // the inside of the frame, moved 4 px in from its top left corner.
    const QTableWidgetItem* item = StringGrid1->item(row, col);
    // Text too long for the cell is cut off here instead of running over the frame. The clip lasts
    // until the delegate's restore.
    canvas.setClipRect(inside);
    canvas.drawText(inside.adjusted(4, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                    item ? item->text() : QString());
}

void Tf_about::showEvent(QShowEvent* event) {
    // The layout comes before centring because it may change the window's size.
    rozmiesc();
    wysrodkuj_na_ekranie(this);
    QDialog::showEvent(event);
}

void Tf_about::rozmiesc() {
    // Columns as wide as their widest text, with the grid's font.
    const QFontMetrics canvas(StringGrid1->font());
    // Room added to the widest text of each column. Text starts 5 px into the cell, 1 for the
    // frame and 4 for the inset, so the 8 of column 0 leaves 3 px on the right.
    const int extra[kKolumnyOpisu] = {8, 16};
    int gridWidth = 0;
    for (int col = 0; col < kKolumnyOpisu; ++col) {
        int widest = 0;
        for (int row = 0; row < kWiersze; ++row)
            widest =
                std::max(widest, canvas.horizontalAdvance(StringGrid1->item(row, col)->text()));
        StringGrid1->setColumnWidth(col, widest + extra[col] + kLinia);
        gridWidth += widest + extra[col] + kLinia;
    }
    // A font height of 17 gives rows of 25, sections of 26 with the line, and 312 for all twelve.
    const int rowHeight = canvas.height() + 8;
    int gridHeight = 0;
    for (int row = 0; row < kWiersze; ++row) {
        StringGrid1->setRowHeight(row, rowHeight + kLinia);
        gridHeight += rowHeight + kLinia;
    }
    // The widget's own frame takes space on both sides; left out, the last row and column would be
    // partly hidden, with no scroll bars to reach them.
    const int frame = 2 * StringGrid1->frameWidth();
    StringGrid1->resize(gridWidth + frame, gridHeight + frame);

    // The label needs its final size first, since the window's width and the centring below are
    // computed from it.
    Label2->adjustSize();
    // The window is at least wide enough for the label and the grid.
    const int clientWidth = std::max(width(), Label2->width() + StringGrid1->width() + 8 + 32);
    Label1->setGeometry(0, 8, clientWidth, Label1->sizeHint().height());
    // QRect::bottom() is y + height - 1, hence the + 1 before each 8 px gap: a label 26 px high at
    // y 8 has bottom 33, and the next row starts at 42.
    const int top = Label1->geometry().bottom() + 1 + 8;
    // Centres label, gap and grid as one block. With widths of 50 and 400 the window needs 490,
    // and (490 - 50 - 400 - 8) / 2 leaves 16 px at each side.
    Label2->move((clientWidth - Label2->width() - StringGrid1->width() - 8) / 2, top);
    StringGrid1->move(Label2->x() + Label2->width() + 8, top);
    Memo1->setGeometry(8, StringGrid1->geometry().bottom() + 1 + 8, clientWidth - 16,
                       4 * QFontMetrics(Memo1->font()).lineSpacing() + 8 + 2 * Memo1->frameWidth());
    // The height is asked for at the same width the label gets, so the wrapped text fits.
    Label3->setGeometry(8, Memo1->geometry().bottom() + 1 + 8, clientWidth - 16,
                        Label3->heightForWidth(clientWidth - 16));
    // The panel's height must be set before Button1 is placed, because the button sits 8 px below
    // it.
    Panel1->SetHeight(Label3->geometry().bottom() + 1 + 8);
    Button1->move((clientWidth - Button1->width()) / 2, Panel1->Height() + 8);
    resize(clientWidth, Button1->geometry().bottom() + 1 + 8);
}
