// What the publication list, the publication editor and the journal page
// write and read through the data module: the store with its list row, the
// deletes (a publication with its links, in one transaction), and the
// journal lookup over the data module's journal query.
//
// Identifiers reach SQL only as checked integers: a list row whose column 0
// is no integer (a pasted text) is left alone.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "card/components/ModelDanych.h"
#include "card/components/StringGridPR.h"
#include "card/dane/dane.h"
#include "card/katalogi.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpRichEdit.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <functional>
#include <optional>

using namespace karta_elementy;

namespace kpd {

// Column 0 of a list row as an identifier: a decimal 32-bit integer.
std::optional<int32_t> identyfikator(const TStringGridPR& aSiatka, int aWiersz) {
    // Surrounding blanks are dropped first, so " 12 " gives 12. An empty cell, and so the blank
    // row of an empty list, yields nullopt rather than 0.
    const QString tekst = aSiatka.Cells(0, aWiersz).trimmed();
    bool dobry = !tekst.isEmpty();
    // This pass admits only digits and minus signs, which keeps out a leading plus that toInt
    // would accept. The position of a minus is left to toInt: "1-2" passes here and is refused
    // there, as is "3000000000", which overflows 32 bits.
    for (const QChar c : tekst)
        dobry = dobry && (c.isDigit() || c == u'-');
    const int n = dobry ? tekst.toInt(&dobry) : 0;
    return dobry ? std::optional<int32_t>(n) : std::nullopt;
}

} // namespace kpd

// Call this once per form: the slots are lambdas, so a second call would connect them again and
// one click would run its handler twice.
void Tf_karta::polacz_publikacje() {
    connect(tb_wykaz_publ_usun, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykaz_publ_usunClick(); }));
    connect(tb_wykaz_publ_usun_all, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykaz_publ_usun_allClick(); }));
    connect(Button23, &QPushButton::clicked, this, qxpGuarded([this] { Button23Click(Button23); }));
    connect(Button29, &QPushButton::clicked, this, qxpGuarded([this] { Button29Click(); }));
    connect(dbg_czasopisma, &QAbstractItemView::doubleClicked, this,
            qxpGuarded([this] { Button29Click(); }));
    // Return or Enter on a row of the journal list assigns it, as a double
    // click does.
    dbg_czasopisma->installEventFilter(
        new karta_elementy::PrzyEnterze(dbg_czasopisma, qxpGuarded([this] { Button29Click(); })));
}

// With no current row (currentRow is -1) the first row is used. A row without a valid identifier,
// or a form without a data module, loads nothing.
void Tf_karta::wczytaj_publikacje() {
    const std::optional<int32_t> id =
        kpd::identyfikator(*sg_wykaz_publikacji, std::max(sg_wykaz_publikacji->currentRow(), 0));
    if (f_dane && id)
        f_dane->WczytajDanePublikacji(*id);
}

// ---- Storing -------------------------------------------------------------------------------

QString Tf_karta::tekst_publikacji(int32_t aId) {
    // The authors come from the database, while the title, the journal and the last part are taken
    // from the editor's controls. The editor must therefore still hold publication aId when this
    // is called.
    QStringList autorzy;
    if (f_dane) {
        // Query3 belongs to the data module and is shared, so whatever result it had open is lost
        // here. It is closed before its SQL is replaced and again after reading. The identifier is
        // formatted from an integer, so no text from the list enters the statement.
        TqxQuery& z = *f_dane->Query3;
        z.Close();
        z.SetSQL((QStringLiteral("select imie1,nazwisko from \"osoby.dat\" as "
                                 "o,\"autorzy_publikacji.dat\" as a where a.osoby_id=o.id and "
                                 "a.publikacje_id=") +
                  QString::number(aId) + QStringLiteral(" order by a.id"))
                     .toStdU16String());
        z.Open();
        // Ordering by a.id lists the authors in the order of their link records. Trimming removes
        // the spare space when either name is empty.
        for (z.First(); !z.Eof(); z.Next())
            autorzy.append((QString::fromStdU16String(z.FieldByName(u"imie1")->AsString()) + u' ' +
                            QString::fromStdU16String(z.FieldByName(u"nazwisko")->AsString()))
                               .trimmed());
        z.Close();
    }
    QString tekst =
        autorzy.join(QStringLiteral(", ")) + QStringLiteral(", ") + rtf_tytul->toPlainText();
    if (!e_czasopismo->text().isEmpty())
        tekst += QStringLiteral(", ") + e_czasopismo->text();
    tekst += QStringLiteral(", ") + rtf_wskaznik->toPlainText();
    return tekst.trimmed();
}

// Stores the edited publication and brings its list row up to date. A false return always comes
// with przerwij set to true; a successful run does not clear it.
bool Tf_karta::Button23Click(QObject* aSender) {
    (void)aSender;
    // 1. Validation.
    QString problemy;
    sprawdz_dane(F_wybrane, problemy);
    if (!problemy.trimmed().isEmpty()) {
        MessagePR(QStringLiteral("Dane nie mogą zostać zapisane:\n\n") + problemy, mtInformation,
                  mbOK, 0);
        przerwij = true;
        return false;
    }
    // Everything that can throw while storing ends in the catch below, so the caller sees false
    // and not an exception. The editor is closed and F_zmienione cleared only after this block, so
    // a failed save leaves the editor open with its changes still marked.
    try {
        // 2-3. The row and its publication stored.
        F_zapisane = false;
        int wiersz = std::max(sg_wykaz_publikacji->currentRow(), 0);
        int32_t id = 0;
        // An edit must find the identifier in the current row; without one it is refused before
        // anything is written. A new publication gets its identifier from nastepne_ID. The second
        // argument of ZapiszDanePublikacji tells the two apart: 0 for an edit, 1 for a new record.
        if (F_TypOperacji == toEdytuj) {
            const std::optional<int32_t> biezacy = kpd::identyfikator(*sg_wykaz_publikacji, wiersz);
            if (!biezacy)
                throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - wiersz listy "
                                                   "nie wskazuje zapisanej publikacji."));
            id = *biezacy;
            if (f_dane)
                f_dane->ZapiszDanePublikacji(id, 0);
        } else if (f_dane) {
            id = f_dane->nastepne_ID(QStringLiteral("publikacje"));
            f_dane->ZapiszDanePublikacji(id, 1);
            // An empty list still has one blank row, which the first publication takes over.
            // Otherwise a row is appended: with 3 rows the count becomes 4 and the new entry goes
            // to index 3.
            if (!pusta(sg_wykaz_publikacji)) {
                sg_wykaz_publikacji->SetRowCount(sg_wykaz_publikacji->RowCount() + 1);
                wiersz = sg_wykaz_publikacji->RowCount() - 1;
            } else {
                wiersz = 0;
            }
        }
        // 4. Its list row.
        sg_wykaz_publikacji->SetCells(0, wiersz, QString::number(id));
        // Built after the store, because the author part is read back from the database.
        sg_wykaz_publikacji->SetCells(1, wiersz, tekst_publikacji(id));
        sg_wykaz_publikacji->setCurrentCell(wiersz, 1);
    } catch (...) {
        przerwij = true;
        zglos_blad(std::current_exception());
        return false;
    }
    // 5.
    F_zmienione = false;
    Button23->setEnabled(false);
    blokada_edycji(false);
    ustaw_stan(F_wybrane, !sg_wykaz_publikacji->Cells(1, 0).isEmpty());
    PageControl1->setCurrentWidget(wykaz_publikacji);
    return true;
}

// ---- Deleting ------------------------------------------------------------------------------

void Tf_karta::usun_publikacje(int aOd, int aDo) {
    // All database deletes run before the list is touched, so rows disappear only once every
    // delete has returned. A row without a valid identifier causes no database delete but is still
    // taken off the list.
    for (int r = aOd; r <= aDo; ++r)
        if (const std::optional<int32_t> id = kpd::identyfikator(*sg_wykaz_publikacji, r);
            id && f_dane)
            f_dane->UsunPublikacje(*id);
    // Removal goes from the bottom up because each removal shifts the rows below it. Going down
    // from row 2, old row 3 would become row 2 and be skipped.
    for (int r = aDo; r >= aOd; --r)
        sg_wykaz_publikacji->RemoveRow(r);
    // The grid keeps at least one row; a blank one stands for the empty list, and the test of
    // Cells(1, 0) below relies on it.
    if (sg_wykaz_publikacji->RowCount() == 0) {
        sg_wykaz_publikacji->SetRowCount(1);
        sg_wykaz_publikacji->SetCells(0, 0, QString());
        sg_wykaz_publikacji->SetCells(1, 0, QString());
    }
    // The selection moves to the row that followed the deleted ones, or to the new last row.
    // Deleting rows 3 to 4 of 5 leaves 3 rows, so min(3, 2) selects row 2.
    sg_wykaz_publikacji->setCurrentCell(std::min(aOd, sg_wykaz_publikacji->RowCount() - 1), 1);
    ustaw_stan(F_wybrane, !sg_wykaz_publikacji->Cells(1, 0).isEmpty());
    F_zmienione = false;
    F_zapisane = false;
}

void Tf_karta::tb_wykaz_publ_usunClick() {
    if (pusta(sg_wykaz_publikacji))
        return;
    if (MessagePR(QStringLiteral("Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?"),
                  mtWarning, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    // The selection may cover several rows, and all of them are deleted. Taking min and max
    // accepts a range with its ends in either order, and the clamp keeps both ends inside the
    // list.
    const TGridRect wybor = sg_wykaz_publikacji->Selection();
    const int ostatni = sg_wykaz_publikacji->RowCount() - 1;
    usun_publikacje(std::clamp(std::min(wybor.Top, wybor.Bottom), 0, ostatni),
                    std::clamp(std::max(wybor.Top, wybor.Bottom), 0, ostatni));
}

void Tf_karta::tb_wykaz_publ_usun_allClick() {
    if (pusta(sg_wykaz_publikacji))
        return;
    if (MessagePR(QStringLiteral("Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?"),
                  mtWarning, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    usun_publikacje(0, sg_wykaz_publikacji->RowCount() - 1);
}

// ---- The journals ---------------------------------------------------------------------------

void Tf_karta::filtruj_czasopisma() {
    if (!f_dane)
        return;
    // The wait window over the grid, gone on every path.
    struct TCzekanie {
        Tf_karta& k;
        explicit TCzekanie(Tf_karta& aK) : k(aK) {
            k.f_progressFrm2->Label1->SetCaption(
                QStringLiteral("Filtrowanie danych - proszę czekać."));
            k.f_progressFrm2->adjustSize();
            const QWidget* siatka = k.dbg_czasopisma->viewport();
            const QPoint lewyGorny = siatka->mapToGlobal(QPoint(0, 0));
            k.f_progressFrm2->show();
            k.f_progressFrm2->move(
                lewyGorny.x() + (siatka->width() - k.f_progressFrm2->width()) / 2,
                lewyGorny.y() + (siatka->height() - k.f_progressFrm2->height()) / 2);
            // Override cursors form a stack, so this call needs the matching restore in the
            // destructor. Processing events lets the window paint before the query blocks the
            // thread.
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            QCoreApplication::processEvents();
        }
        ~TCzekanie() {
            k.f_progressFrm2->hide();
            QGuiApplication::restoreOverrideCursor();
            QCoreApplication::processEvents();
        }
    } czekanie(*this);
    TqxQuery& q = *f_dane->aq_czasopisma;
    // An empty filter text means the whole journal list: filtering is switched off and the query
    // reloaded.
    if (F_filtr_czasopism.isEmpty()) {
        q.SetFiltered(false);
        q.Refresh();
        return;
    }
    q.SetFilter(F_filtr_czasopism.toStdU16String());
    q.SetFiltered(true);
    q.Refresh();
    // When nothing matches, the filter is switched off after the message so that the full list
    // returns. F_filtr_czasopism itself keeps its text.
    if (q.RecordCount() == 0) {
        MessagePR(QStringLiteral("Nie znaleziono pozycji zawierającej podany ciąg znaków"),
                  mtWarning, mbOK, 0);
        q.SetFiltered(false);
        q.Refresh();
    }
}

// Assigns the chosen journal to the publication in the editor. Only the controls change here;
// F_zmienione marks the edit as not yet stored.
void Tf_karta::Button29Click() {
    if (!f_dane)
        return;
    // Without a current index the row is -1 and the first journal is taken. An empty id then means
    // there is no journal to assign, and the editor stays as it was.
    const int wiersz = std::max(dbg_czasopisma->currentIndex().row(), 0);
    const QString id = f_dane->m_czasopisma->wartosc(wiersz, QStringLiteral("id"));
    if (id.isEmpty())
        return;
    czasopismo_id->SetCaption(id);
    e_czasopismo->setText(f_dane->m_czasopisma->wartosc(wiersz, QStringLiteral("czasopismo")));
    F_zmienione = true;
    // With a journal assigned, searching is disabled and removing it becomes possible.
    b_czasopismo_szukaj->setEnabled(false);
    b_czasopismo_usun->setEnabled(true);
    pokaz_publikacje(nullptr);
}
