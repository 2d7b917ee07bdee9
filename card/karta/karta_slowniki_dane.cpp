// What the keyword page reads through the data module: the filter of the
// dictionary grid over its query, with its wait window, and the grid's
// current row taken into the chosen list.
#include "card/karta/karta.h"

#include "card/components/ModelDanych.h"
#include "card/dane/dane.h"
#include "card/dialogs/progressFrm2.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>

QString Tf_karta::filtr_slow(const QString& aTekst, int aRodzaj, bool aPolski) {
    QString text = aTekst.trimmed().toLower();
    text.replace(u'\'', QStringLiteral("''"));
    const QString column = aPolski ? QStringLiteral("lnazwa_p") : QStringLiteral("lnazwa_a");
    switch (aRodzaj) {
    case 1:
        return column + QStringLiteral(" like '%") + text + QStringLiteral("%'");
    case 2:
        return column + QStringLiteral("='") + text + u'\'';
    default:
        return column + QStringLiteral(" like '") + text + QStringLiteral("%'");
    }
}

void Tf_karta::c_slowo_filtrujClick() {
    if (!f_dane)
        return;
    // 1. The wait window over the grid, gone on every path.
    struct TCzekanie {
        Tf_karta& k;
        explicit TCzekanie(Tf_karta& aK) : k(aK) {
            k.f_progressFrm2->Label1->SetCaption(
                QStringLiteral("Filtrowanie danych - proszę czekać."));
            k.f_progressFrm2->adjustSize();
            const QWidget* siatka = k.F_DBGrid->viewport();
            const QPoint lewyGorny = siatka->mapToGlobal(QPoint(0, 0));
            k.f_progressFrm2->show();
            k.f_progressFrm2->move(
                lewyGorny.x() + (siatka->width() - k.f_progressFrm2->width()) / 2,
                lewyGorny.y() + (siatka->height() - k.f_progressFrm2->height()) / 2);
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            QCoreApplication::processEvents();
        }
        void koniec() {
            k.f_progressFrm2->hide();
            QGuiApplication::restoreOverrideCursor();
            QCoreApplication::processEvents();
        }
        ~TCzekanie() {
            if (k.f_progressFrm2->isVisible())
                koniec();
        }
    } czekanie(*this);
    TqxQuery& q =
        F_DBGrid == dbg_specjalnosci ? *f_dane->aq_specjalnosci : *f_dane->aq_slowa_klucz;
    // 3. Unchecked: the whole dictionary.
    if (!c_slowo_filtruj->isChecked()) {
        q.SetFiltered(false);
        q.Refresh();
        return;
    }
    // 2. The grid is told once, when the filter is set and refreshed: each
    // change it hears makes it count its rows, which walks the whole
    // dictionary through the filter. (Told outside any destructor: that
    // count reads the query and may throw.)
    q.DisableControls();
    try {
        q.SetFilter(filtr_slow(e_slowa_szukaj->text(), cb_szukaj_rodzaj->currentIndex(),
                               rb_slowo_p->isChecked())
                        .toStdU16String());
        q.SetFiltered(true);
        q.Refresh();
    } catch (...) {
        q.EnableControls();
        throw;
    }
    q.EnableControls();
    // Nothing found: the refreshed query stands on no row (its count would
    // walk the dictionary once more).
    if (q.IsEmpty()) {
        czekanie.koniec();
        MessagePR(QStringLiteral("Nie znaleziono pozycji zawierającej podany ciąg znaków"),
                  mtWarning, mbOK, 0);
        // The box unchecked takes the filter off.
        q.SetFiltered(false);
        q.Refresh();
        const QSignalBlocker quiet(c_slowo_filtruj);
        c_slowo_filtruj->setChecked(false);
    }
}

void Tf_karta::BitBtn1Click() {
    if (!f_dane)
        return;
    const TModelDanych& m =
        F_DBGrid == dbg_specjalnosci ? *f_dane->m_specjalnosci : *f_dane->m_slowa_klucz;
    if (m.rowCount() == 0)
        return;
    const int row = std::max(F_DBGrid->currentIndex().row(), 0);
    const QString id = m.wartosc(row, QStringLiteral("id"));
    // 1. An entry of the dictionary is chosen once: its id compared as a
    // number.
    bool known = false;
    const int number = id.trimmed().toInt();
    for (const QTreeWidgetItem* item : lv_slo_klucz->Items())
        if (TqxpListView::SubItemCount(item) >= 2 && !item->text(2).trimmed().isEmpty() &&
            item->text(2).trimmed().toInt() == number) {
            known = true;
            break;
        }
    // 2.
    if (!known) {
        const QString polish = m.wartosc(row, QStringLiteral("nazwa_p"));
        const QString english = m.wartosc(row, QStringLiteral("nazwa_a"));
        lv_slo_klucz->AddItem(polish, {english, id,
                                       polish.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"),
                                       english.isEmpty() ? QStringLiteral("0")
                                                         : QStringLiteral("1")});
    }
    // 3.
    F_zmienione = true;
    Button22->setEnabled(true);
    Button25->setEnabled(true);
}
