// Layout of the pages: the row panels stacked by their tab order, the rows of
// the basic data and of the person who fills in the card, and the two-button
// bars. Every measure is taken in the program font; an input's label ends
// 4 px before it.
#include "card/karta/karta.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpSplitter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>

namespace {

// The sample that sizes every masked edit.
const QString kProbkaMaski = QStringLiteral("999999999,99");

// Lets a scroll box size the panel it scrolls again after the panel's
// minimum size changed.
void dopasuj_przewijanie(QScrollArea* box) {
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(box, &request);
}

// A row: its input at left aLeft, top 4, with its height; the row as high as
// the input + 8; the label centred in it, ending 4 px before the input.
void wiersz_z_polem(TqxpPanel* row, TqxpLabel* label, QWidget* input, int left, int width,
                    int height) {
    input->setGeometry(left, 4, std::max(width, 0), height);
    row->resize(row->width(), height + 8);
    label->move(left - label->width() - 4, (row->height() - label->height()) / 2);
}

} // namespace

void Tf_karta::pasek_dwoch_przyciskow(TqxpPanel* aPasek, QWidget* aLewy, QWidget* aPrawy) {
    const int height = std::max(aLewy->height(), aPrawy->height()) + 8;
    if (aPasek->ClientHeight() != height)
        aPasek->SetClientHeight(height);
    const int centre = aPasek->Width() / 2;
    aLewy->move(centre - 4 - aLewy->width(), 4);
    aPrawy->move(centre + 4, 4);
}

void Tf_karta::uporzadkuj_elementy(QWidget* aKontener) {
    auto* box = qobject_cast<QScrollArea*>(aKontener);
    QWidget* area = box ? box->widget() : aKontener;
    if (!area)
        return;
    const QList<QWidget*> children = qxpControls(aKontener);
    const QRect client = area->contentsRect();
    int top = client.top();
    const auto place = [&](QWidget* control) {
        control->setGeometry(client.left(), top, client.width(), control->height());
        top += control->height();
    };
    for (int t = 0; t < children.size(); ++t) {
        for (QWidget* child : children)
            if (qxpIsClass(child, u"TPanel") && qxpTabOrder(child) == t && !child->isHidden()) {
                place(child);
                break;
            }
        for (QWidget* child : children)
            if (qxpIsClass(child, u"TSplitter") && qxpTag(child) == t) {
                place(child);
                break;
            }
    }
    if (box) {
        if (auto* rows = qobject_cast<TqxpPanel*>(area)) {
            rows->SetMinHeight(top - client.top());
            dopasuj_przewijanie(box);
        }
    }
}

void Tf_karta::TUklad::Uloz(const std::function<void()>& aUklad) {
    // Placing the rows resizes them and the scroll box may resize its panel
    // in turn: a layout asked for meanwhile runs again after this one, a few
    // times at most (a scroll bar that comes and goes must not loop).
    if (trwa) {
        ponownie = true;
        return;
    }
    trwa = true;
    for (int i = 0; i < 4; ++i) {
        ponownie = false;
        aUklad();
        if (!ponownie)
            break;
    }
    trwa = false;
}

void Tf_karta::ScrollBox2Resize() {
    uklad2_.Uloz([this] { uloz_dane_podst(); });
}

void Tf_karta::ScrollBox3Resize() {
    uklad3_.Uloz([this] { uloz_os_wyp(); });
}

void Tf_karta::uloz_dane_podst() {
    auto* rows = static_cast<TqxpPanel*>(ScrollBox2->widget());
    const int client = rows->ClientWidth();

    // The input column: the widest of the labels that fix it, + 8.
    int column = szerokosc_tekstu(QStringLiteral("Data uchwały rady jednostki:"));
    if (!Panel60->isHidden())
        column = std::max(column, szerokosc_tekstu(QStringLiteral("Numer projektu badawczego:")));
    if (!Panel39->isHidden())
        column = std::max(column, szerokosc_tekstu(QStringLiteral("Nostryfikowany stopień:")));
    column += 8;

    // Dates: the edit sized by the sample, shrunk to the row; the calendar
    // button square at its right edge; the hint 4 px after the button.
    const int sample = szerokosc_tekstu(kProbkaMaski);
    int right = 0;
    const struct {
        TqxpPanel* row;
        TqxpLabel* label;
        TqxpMaskEdit* edit;
        QToolButton* button;
        TqxpLabel* hint;
    } dates[] = {{Panel14, l_data_rozp, me_data_rozp, SpeedButton5, h_data_rozp},
                 {Panel7, Label10, me_data_zako, SpeedButton6, h_data_zako},
                 {Panel8, Label11, me_data_uchw, SpeedButton7, h_data_uchw}};
    for (const auto& d : dates) {
        const int height = d.edit->sizeHint().height();
        wiersz_z_polem(d.row, d.label, d.edit, column, std::min(sample, client - column - 4),
                       height);
        const int side = height + 2;
        d.button->setGeometry(d.edit->x() + d.edit->width(), d.edit->y() - 1, side, side);
        d.hint->move(d.button->x() + d.button->width() + 4, d.label->y());
        right = std::max(right, d.hint->x() + d.hint->width());
    }

    // The project number reaches 4 px from the right edge.
    wiersz_z_polem(Panel60, l_numer_projektu, e_numer_projektu, column, client - column - 4,
                   e_numer_projektu->sizeHint().height());

    // The nostrified degree: the combo as wide as its first item + 32, the
    // search and show buttons (one of them shown) 4 px after it.
    // Where the combo and the wider button do not fit side by side (a large
    // font), the buttons go under the combo.
    const int comboWidth = szerokosc_tekstu(cb_rodzaj_nostryfikacji->itemText(0)) + 32;
    const int combo = cb_rodzaj_nostryfikacji->height();
    const int buttonHeight = std::max(b_nostryfikacja_znajdz->height(), b_nostryfikacja_pokaz->height());
    const int buttonWidth = std::max(b_nostryfikacja_znajdz->width(), b_nostryfikacja_pokaz->width());
    const bool pod = column + comboWidth + 4 + buttonWidth + 4 > client;
    wiersz_z_polem(Panel39, l_nostryfikacja, cb_rodzaj_nostryfikacji, column, comboWidth, combo);
    Panel39->resize(Panel39->width(),
                    (pod ? combo + 4 + buttonHeight : std::max(combo, buttonHeight)) + 8);
    l_nostryfikacja->move(l_nostryfikacja->x(),
                          pod ? 4 + (combo - l_nostryfikacja->height()) / 2
                              : (Panel39->height() - l_nostryfikacja->height()) / 2);
    const int buttons =
        pod ? column : cb_rodzaj_nostryfikacji->x() + cb_rodzaj_nostryfikacji->width() + 4;
    const int buttonsTop = pod ? 4 + combo + 4 : 4;
    for (QPushButton* button : {b_nostryfikacja_znajdz, b_nostryfikacja_pokaz}) {
        button->move(buttons, buttonsTop);
        // A hidden row widens nothing.
        if (!Panel39->isHidden())
            right = std::max(right, button->x() + button->width());
    }
    QIM_praca_id->move(buttons, buttonsTop);

    // The scroll box is at least as wide as its rightmost fixed element + 4.
    rows->SetMinWidth(right + 4);
    uporzadkuj_elementy(ScrollBox2);
}

void Tf_karta::uloz_os_wyp() {
    auto* rows = static_cast<TqxpPanel*>(ScrollBox3->widget());
    const int client = rows->ClientWidth();
    // The surname's label at 4 fixes the column; every edit reaches 4 px
    // from the right edge.
    const int column = 4 + l_wyp_nazwisko->width() + 4;
    const struct {
        TqxpPanel* row;
        TqxpLabel* label;
        QLineEdit* edit;
    } fields[] = {{p_wyp_nazwisko, l_wyp_nazwisko, e_wyp_nazwisko},
                  {p_wyp_imie, l_wyp_imie, e_wyp_imie},
                  {p_wyp_tel, l_wyp_tel, e_wyp_tel},
                  {p_wyp_mail, l_wyp_mail, e_wyp_mail}};
    for (const auto& f : fields)
        wiersz_z_polem(f.row, f.label, f.edit, column, client - column - 4,
                       f.edit->sizeHint().height());
    rows->SetMinWidth(2 * Button5->width() + 12);
    uporzadkuj_elementy(ScrollBox3);
}
