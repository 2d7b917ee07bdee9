// The dates of the basic-data page: their check, their reading, the date
// picker of their calendar buttons, and the change handlers of the simple
// pages.
#include "card/karta/karta.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QCalendarWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>

namespace {

// A part of a date text as a number: leading blanks are skipped, anything
// else that is not a digit makes it no number. 0 for no number.
int czesc_daty(const QString& aData, int aOd, int aDlugosc) {
    const QString part = aData.mid(aOd, aDlugosc);
    qsizetype i = 0;
    while (i < part.size() && part[i] == u' ')
        ++i;
    if (i == part.size())
        return 0;
    int value = 0;
    for (; i < part.size(); ++i) {
        const char16_t c = part[i].unicode();
        if (c < u'0' || c > u'9')
            return 0;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// Day, month and year of "dd-mm-rrrr"; false when one is missing.
bool czesci_daty(const QString& aData, int& aDzien, int& aMiesiac, int& aRok) {
    aDzien = czesc_daty(aData, 0, 2);
    aMiesiac = czesc_daty(aData, 3, 2);
    aRok = czesc_daty(aData, 6, 4);
    return aDzien != 0 && aMiesiac != 0 && aRok != 0;
}

} // namespace

int Tf_karta::sprawdz_date(const QString& aData, const QDate& aNajpozniej,
                           const QDate& aNajwczesniej) {
    int day = 0;
    int month = 0;
    int year = 0;
    if (!czesci_daty(aData, day, month, year))
        return 0;
    const QDate date(year, month, day);
    if (!date.isValid())
        return -1;
    if (date > aNajpozniej)
        return -2;
    if (date < aNajwczesniej)
        return -3;
    return 1;
}

QDate Tf_karta::wez_date(const TqxpMaskEdit& aPole) {
    int day = 0;
    int month = 0;
    int year = 0;
    if (!czesci_daty(aPole.Text(), day, month, year))
        return {};
    return QDate(year, month, day);
}

void Tf_karta::me_id_qimChange() {
    F_zmienione = true;
    Button7->setEnabled(true);
    Button8->setEnabled(true);
    blokada_edycji(true);
}

void Tf_karta::e_wyp_nazwiskoChange() {
    F_zmienione = true;
    Button5->setEnabled(true);
    Button6->setEnabled(true);
    blokada_edycji(true);
}

void Tf_karta::SpeedButton5Click(QToolButton* aSender) {
    const QDate today = QDate::currentDate();
    const int year = today.year();
    TqxpMaskEdit* field = nullptr;
    int lowest = 2010;
    switch (qxpTag(aSender)) {
    case 1:
        field = me_data_rozp;
        lowest = cb_rodz_zglo->currentIndex() == 1 ? year - 1 : 2000;
        break;
    case 2:
        field = me_data_zako;
        break;
    case 3:
        field = me_data_uchw;
        break;
    default:
        return;
    }
    f_kalendarz->rok_min = lowest;
    f_kalendarz->rok_max = year;
    const QDate start = wez_date(*field);
    f_kalendarz->Calendar1->setSelectedDate(start.isValid() ? start : today);

    // At the start-date button, kept on the desktop. The picker takes its
    // size when it is shown; it is sized now to be placed.
    f_kalendarz->FormShow();
    const QRect desktop = screen()->virtualGeometry();
    const QSize size = f_kalendarz->frameGeometry().size();
    QPoint at = SpeedButton5->mapToGlobal(QPoint(0, 0));
    at.setX(std::max(std::min(at.x(), desktop.right() + 1 - size.width()), desktop.left()));
    at.setY(std::max(std::min(at.y(), desktop.bottom() + 1 - size.height()), desktop.top()));
    f_kalendarz->move(at);

    if (f_kalendarz->exec() != mrOk)
        return;
    const QDate chosen = f_kalendarz->Calendar1->selectedDate();
    field->SetText(
        QString::asprintf("%.2d-%.2d-%.4d", chosen.day(), chosen.month(), chosen.year()));
}
