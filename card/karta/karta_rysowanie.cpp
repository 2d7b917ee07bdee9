// Items of the owner-drawn combo boxes: the section selector with the icon
// and colour of each section's state, and the plain ones.
#include "card/karta/karta.h"

#include "platform/ui/qxpControls.h"

#include <QPainter>

namespace {

// Colours of the toolkit: navy for filled sections, red for required ones,
// grey for both while the control is disabled.
constexpr uint32_t kGranatowy = 8388608;
// These values keep red in the lowest byte: 255 is pure red, and 8388608 (0x800000) has only the
// third byte set, which is blue. QColor reads the bytes the other way round, so they go through
// qxpColor.
constexpr uint32_t kCzerwony = 255;
constexpr uint32_t kSzary = 8421504;

// The Active group is named outright, so a disabled control keeps its normal background and text
// colour.
QColor kolor_kontrolki(const QWidget& control) {
    return control.palette().color(QPalette::Active, QPalette::Base);
}

QColor kolor_tekstu(const QWidget& control) {
    return control.palette().color(QPalette::Active, QPalette::Text);
}

void pisz(QPainter& canvas, const QFont& font, const QColor& colour, int left, const QRect& rect,
          const QString& text) {
    canvas.setFont(font);
    canvas.setPen(colour);
    // QRect::right() is left + width - 1, hence the + 1: for a row from 0 that is 100 wide and
    // text at 2, the width comes to 98.
    canvas.drawText(QRect(left, rect.top(), rect.right() + 1 - left, rect.height()),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
}

} // namespace

void Tf_karta::cb_dziedziny_menDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                        const QRect& rect, TqxpOwnerDrawState state) {
    canvas.fillRect(rect, kolor_kontrolki(control));
    auto* own = qobject_cast<TComboBoxPR*>(&control);
    // The index is tested before the state is read, since a control with nothing chosen may be
    // drawn with -1. A combo of another class also ends as spZaden and is drawn without an icon.
    const TStanPozycji stan =
        own && index >= 0 && index < own->count() ? own->StanyPozycji(index) : spZaden;
    if (stan == spZaden) {
        pisz(canvas, control.font(), kolor_tekstu(control), rect.left() + 2, rect,
             control.itemText(index));
        return;
    }
    const int obraz = stan == spWypelniony ? 0 : stan == spObowiazkowy ? 2 : 5;
    // The icon is centred in height: a 16 px icon in a 24 px row starts 4 px down.
    ImageList1.Draw(canvas, rect.left(), rect.top() + (rect.height() - ImageList1.Height()) / 2,
                    obraz);
    QFont font = control.font();
    QColor colour = kolor_tekstu(control);
    // An spZwykly entry has an icon too but keeps the normal font and colour, even while disabled.
    if (stan != spZwykly) {
        font.setBold(true);
        colour = qxpColor((state & odDisabled)   ? kSzary
                          : stan == spWypelniony ? kGranatowy
                                                 : kCzerwony);
    }
    pisz(canvas, font, colour, rect.left() + ImageList1.Width() + 4, rect, control.itemText(index));
}

void Tf_karta::ComboBoxPR1DrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                   const QRect& rect, TqxpOwnerDrawState) {
    canvas.fillRect(rect, kolor_kontrolki(control));
    pisz(canvas, control.font(), kolor_tekstu(control), rect.left() + 2, rect,
         control.itemText(index));
}

void Tf_karta::cb_rodzaj_nostryfikacjiDrawItem(TqxpComboBox& control, QPainter& canvas, int index,
                                               const QRect& rect, TqxpOwnerDrawState state) {
    ComboBoxPR1DrawItem(control, canvas, index, rect, state);
}
