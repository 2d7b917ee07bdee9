// What the list page of persons and institutions and their editors write to
// the card through the data module: the store with its duplicate check, the
// deletes, the take-over from the second list, and the loads that open an
// entry or a publication's lists.
//
// Identifiers reach SQL only as checked integers: a list row whose column 0
// is no integer (a pasted text) is never used in a statement.
#include "card/karta/karta.h"
#include "card/karta/karta_elementy.h"

#include "card/components/StringGridPR.h"
#include "card/dane/dane.h"
#include "card/katalogi.h"
#include "engine/db/qxdbTable.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <array>
#include <optional>

using namespace karta_elementy;

namespace kwd {

// Column 0 of a list row as an identifier: a decimal 32-bit integer.
std::optional<int32_t> identyfikator(const TStringGridPR& aSiatka, int aWiersz) {
    // Cells takes the column first and the row second. Trimming lets a padded number through, so a
    // cell holding 12 between spaces still gives 12.
    const QString tekst = aSiatka.Cells(0, aWiersz).trimmed();
    bool dobry = !tekst.isEmpty();
    // The characters are checked before toInt because toInt alone would also take a plus sign:
    // "+5" gives no identifier here. "1 or 1=1" fails at its first space, and an empty text fails
    // because dobry starts out false.
    for (const QChar c : tekst)
        dobry = dobry && (c.isDigit() || c == u'-');
    if (!dobry)
        return std::nullopt;
    // The second check catches what the characters alone let through: "1-2" is no number and
    // "3000000000" does not fit 32 bits, so toInt clears dobry and the row has no identifier.
    const int n = tekst.toInt(&dobry);
    return dobry ? std::optional<int32_t>(n) : std::nullopt;
}

// The row that takes a new entry: the single empty row, or a new last one.
int nowy_wiersz(TStringGridPR& aSiatka) {
    if (pusta(&aSiatka))
        return 0;
    aSiatka.SetRowCount(aSiatka.RowCount() + 1);
    return aSiatka.RowCount() - 1;
}

// The list's mime type of a dragged row.
const char kWiersz[] = "application/x-zorvik-wiersz";

// Drags between the two lists: a drag starts when the mouse moves far
// enough with the left button held; a drop from the other list runs
// aUpusc.
class TPrzeciaganie : public QObject {
public:
    TPrzeciaganie(TStringGridPR* aSiatka, std::function<void(QObject*)> aUpusc)
        : QObject(aSiatka), siatka_(aSiatka), upusc_(std::move(aUpusc)) {
        // In a Qt item view the mouse and drag events arrive at the viewport, so the drop
        // permission and the filter both belong there and not on the grid itself.
        aSiatka->viewport()->setAcceptDrops(true);
        aSiatka->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* mysz = static_cast<QMouseEvent*>(event);
            if (mysz->button() == Qt::LeftButton)
                poczatek_ = mysz->position().toPoint();
            // The press goes on to the grid, which selects the row under the mouse. The drop
            // depends on this: its handlers read the list's current or selected rows, since the
            // drag itself carries no row number.
            return false;
        }
        case QEvent::MouseMove: {
            auto* mysz = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes. With a start distance of 10, a press at
            // (20,30) and a move to (24,33) give 4+3=7 and no drag; a move to (27,35) gives 12 and
            // starts one.
            if (!(mysz->buttons() & Qt::LeftButton) || poczatek_.isNull() ||
                (mysz->position().toPoint() - poczatek_).manhattanLength() <
                    QApplication::startDragDistance())
                return false;
            // Cleared before exec, which does not return until the drag ends, so one press starts
            // one drag at most.
            poczatek_ = QPoint();
            // The grid passed here is what source() returns at the drop, and the receiving side
            // compares it with its own list. The drag takes over the mime data, so nothing is
            // deleted here.
            auto* drag = new QDrag(siatka_);
            auto* dane = new QMimeData;
            dane->setData(kWiersz, siatka_->objectName().toUtf8());
            drag->setMimeData(dane);
            drag->exec(Qt::CopyAction);
            return true;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // Enter and move events both derive from QDropEvent, so one cast serves the two cases.
            auto* przeciaganie = static_cast<QDropEvent*>(event);
            if (przeciaganie->source() != siatka_ && przeciaganie->mimeData()->hasFormat(kWiersz)) {
                przeciaganie->acceptProposedAction();
                return true;
            }
            return false;
        }
        case QEvent::Drop: {
            auto* upuszczenie = static_cast<QDropEvent*>(event);
            if (upuszczenie->source() == siatka_ || !upuszczenie->mimeData()->hasFormat(kWiersz))
                return false;
            upuszczenie->acceptProposedAction();
            upusc_(upuszczenie->source());
            return true;
        }
        default:
            return false;
        }
    }

private:
    TStringGridPR* siatka_;
    std::function<void(QObject*)> upusc_;
    // Where the left button went down, in viewport coordinates; a null point means that no drag is
    // waiting to start.
    QPoint poczatek_;
};

} // namespace kwd

void Tf_karta::polacz_wykazy() {
    // To be called once for a window: a second call would connect each button again and add
    // further filters, so that one click would store or delete twice.
    connect(tb_wykazy_usun, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykazy_usunClick(); }));
    connect(tb_wykazy_usun_all, &QToolButton::clicked, this,
            qxpGuarded([this] { tb_wykazy_usun_allClick(); }));
    connect(BitBtn2, &QPushButton::clicked, this, qxpGuarded([this] { BitBtn2Click(); }));
    // The button passes itself as the sender. zapisz_wpis compares it with the storing button and
    // moves the focus on only when they match.
    connect(Button9, &QPushButton::clicked, this, qxpGuarded([this] { Button9Click(Button9); }));
    connect(Button18, &QPushButton::clicked, this, qxpGuarded([this] { Button18Click(Button18); }));
    sg_wykaz_wszystkie->viewport()->installEventFilter(new Klikniecia(
        sg_wykaz_wszystkie, [] {}, qxpGuarded([this] { BitBtn2Click(); })));
    // A drop of the other list's row: taken over into the section's list,
    // deleted from it onto the second list.
    new kwd::TPrzeciaganie(
        sg_wykaz, [this, dodaj = qxpGuarded([this] { BitBtn2Click(); })](QObject* aZrodlo) mutable {
            if (aZrodlo == sg_wykaz_wszystkie)
                dodaj();
        });
    new kwd::TPrzeciaganie(sg_wykaz_wszystkie, [this, usun = qxpGuarded([this] {
                                                          tb_wykazy_usunClick();
                                                      })](QObject* aZrodlo) mutable {
        // The deletion runs through the tool button's handler, so a drop asks the same question as
        // a click and removes the whole selection, not just the row under the mouse.
        if (aZrodlo == sg_wykaz)
            usun();
    });
}

// ---- Opening an entry ---------------------------------------------------------------------------

void Tf_karta::wczytaj_wpis() {
    if (!f_dane)
        return;
    // With no current row currentRow gives -1, which becomes row 0. In an empty list that row has
    // no identifier, so nothing is opened.
    const std::optional<int32_t> id =
        kwd::identyfikator(*sg_wykaz, std::max(sg_wykaz->currentRow(), 0));
    if (!id)
        return;
    if (F_TypObiektu == toOsoba || F_TypObiektu == toAutorPublikacji)
        f_dane->WczytajDaneOsoby(*id);
    else if (F_TypObiektu == toInstytucja || F_TypObiektu == toJednostkaPublikacji)
        f_dane->WczytajDaneInstytucji(*id);
}

// ---- Storing ------------------------------------------------------------------------------

QString Tf_karta::tekst_osoby() const {
    QStringList czesci;
    // Titles are left out for a publication's author: with "dr" ticked, Jan Nowak reads "dr Jan
    // Nowak" in a section's list and "Jan Nowak" among the authors.
    if (F_TypObiektu != toAutorPublikacji)
        for (int i = 0; i < clb_stopien->count(); ++i)
            if (clb_stopien->Checked(i))
                czesci.append(clb_stopien->item(i)->text().trimmed());
    for (const QLineEdit* pole : {e_imie1, e_imie2, e_przedrostek, e_nazwisko})
        if (!pole->text().trimmed().isEmpty())
            czesci.append(pole->text().trimmed());
    return czesci.join(u' ');
}

QString Tf_karta::tekst_instytucji() const {
    QStringList poziomy;
    for (int poziom = 1; poziom <= 5; ++poziom)
        if (!e_instytucja_nazwa[poziom]->text().trimmed().isEmpty())
            poziomy.append(e_instytucja_nazwa[poziom]->text().trimmed());
    return poziomy.join(QStringLiteral(", "));
}

bool Tf_karta::zapisz_wpis(QObject* aSender, bool aOsoba) {
    // Shared by the person and the institution editor. Each way out with false also sets przerwij
    // and leaves the page as it is, so the typed values stay in the editor; the switch to the list
    // page comes only after a successful store.
    const bool publikacja =
        F_TypObiektu == toAutorPublikacji || F_TypObiektu == toJednostkaPublikacji;
    // For a publication's authors and units F_wybrane names the publications' section, so the
    // checks and the store get a section name of their own.
    const QString sekcja = F_TypObiektu == toAutorPublikacji ? QStringLiteral("Autorzy publikacji")
                           : F_TypObiektu == toJednostkaPublikacji
                               ? QStringLiteral("Jednostki afiliowane w publikacji")
                               : F_wybrane;
    QPushButton* zapisz = aOsoba ? Button9 : Button18;
    // 1. Validation.
    QString problemy;
    sprawdz_dane(sekcja, problemy);
    if (!problemy.trimmed().isEmpty()) {
        MessagePR(QStringLiteral("Dane nie mogą zostać zapisane:\n\n") + problemy, mtInformation,
                  mbOK, 0);
        przerwij = true;
        return false;
    }
    try {
        // 2. The duplicate check, while adding.
        int32_t istniejacy = 0;
        if (F_TypOperacji == toWstaw && f_dane) {
            QString pytanie;
            bool stop = false;
            if (aOsoba)
                f_dane->SprawdzCzyJestOsoba(sekcja, pytanie, istniejacy, stop);
            else
                f_dane->SprawdzCzyJestInstytucja(sekcja, pytanie, istniejacy, stop);
            if (!pytanie.isEmpty()) {
                const QString tenSam = aOsoba ? QStringLiteral("Czy jest to ta sama osoba?")
                                              : QStringLiteral("Czy jest to ta sama jednostka?");
                if (stop) {
                    MessagePR(QStringLiteral("Dane nie mogą zostać wprowadzone.\n") + pytanie,
                              mtInformation, mbOK, 0);
                    przerwij = true;
                    return false;
                }
                // The two kinds of question are told apart by their wording, so this sentence must
                // match the one the data module writes. Here "yes" means the same person or unit:
                // istniejacy keeps the found identifier and no second record is made. "No" refuses
                // the store.
                if (pytanie.contains(tenSam)) {
                    if (MessagePR(pytanie, mtConfirmation, mbYes | mbNo, 0) != mrYes) {
                        MessagePR(aOsoba ? QStringLiteral("Dane nie mogą zostać zapisane - trzeba "
                                                          "skorygować dane jednej z wprowadzanych "
                                                          "osób.")
                                         : QStringLiteral("Dane nie mogą zostać zapisane - trzeba "
                                                          "skorygować dane jednej z wprowadzanych "
                                                          "jednostek."),
                                  mtInformation, mbOK, 0);
                        przerwij = true;
                        return false;
                    }
                } else {
                    // A question of the other kind only asks whether to go on. Zeroing the
                    // identifier sends a "yes" to the branch that creates a new record.
                    istniejacy = 0;
                    if (MessagePR(pytanie, mtConfirmation, mbYes | mbNo, 0) != mrYes) {
                        przerwij = true;
                        return false;
                    }
                }
            }
        }

        // 3. The entry stored.
        F_zapisane = false;
        int wiersz = std::max(sg_wykaz->currentRow(), 0);
        int32_t id = 0;
        if (F_TypOperacji == toEdytuj) {
            const std::optional<int32_t> biezacy = kwd::identyfikator(*sg_wykaz, wiersz);
            // Without an identifier there is no record to update. The exception is caught below,
            // reported, and ends the store like any other failure.
            if (!biezacy)
                throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - wiersz listy "
                                                   "nie wskazuje zapisanej pozycji."));
            id = *biezacy;
            if (f_dane) {
                if (aOsoba)
                    f_dane->ZapiszDaneOsoby(sekcja, id, 0);
                else
                    f_dane->ZapiszDaneInstytucji(sekcja, id, 0);
            }
        } else if (istniejacy > 0) {
            id = istniejacy;
            if (!aOsoba && f_dane && !publikacja)
                f_dane->ZapiszRoleInstytucji(sekcja, id);
            wiersz = kwd::nowy_wiersz(*sg_wykaz);
        } else if (f_dane) {
            // The last argument of the storing calls is 1 for a record under a fresh identifier
            // and 0 for one being edited. The list gets its row after the call, so a store that
            // throws leaves no row behind.
            id = f_dane->nastepne_ID(aOsoba ? QStringLiteral("osoby")
                                            : QStringLiteral("instytucje"));
            if (aOsoba)
                f_dane->ZapiszDaneOsoby(sekcja, id, 1);
            else
                f_dane->ZapiszDaneInstytucji(sekcja, id, 1);
            wiersz = kwd::nowy_wiersz(*sg_wykaz);
        }

        // 4. The row.
        sg_wykaz->SetCells(0, wiersz, QString::number(id));
        sg_wykaz->SetCells(1, wiersz, aOsoba ? tekst_osoby() : tekst_instytucji());
        sg_wykaz->setCurrentCell(wiersz, 1);
    } catch (...) {
        przerwij = true;
        zglos_blad(std::current_exception());
        return false;
    }
    F_zmienione = false;
    zapisz->setEnabled(false);
    PageControl1->setCurrentWidget(wykazy);
    // 5. A section's state, and its lock lifted.
    if (!publikacja) {
        ustaw_stan(F_wybrane, !sg_wykaz->Cells(1, 0).isEmpty());
        blokada_edycji(false);
    }
    // Stored by its button, the entry is done with: Return goes on, with
    // "dalej" to the next section or back to the publication, not into
    // the stored entry's editor again.
    if (aSender == zapisz) {
        // isVisibleTo asks whether the button would show on the list page, regardless of whether
        // the window itself is on screen.
        QPushButton* dalej = publikacja ? Button3 : Button4;
        if (dalej->isVisibleTo(wykazy) && dalej->isEnabled())
            dalej->setFocus(Qt::OtherFocusReason);
    }
    return true;
}

bool Tf_karta::Button9Click(QObject* aSender) {
    return zapisz_wpis(aSender, true);
}

bool Tf_karta::Button18Click(QObject* aSender) {
    return zapisz_wpis(aSender, false);
}

// ---- Deleting -------------------------------------------------------------------------------

void Tf_karta::usun_wiersze(int aOd, int aDo) {
    const bool publikacja =
        F_TypObiektu == toAutorPublikacji || F_TypObiektu == toJednostkaPublikacji;
    // Rows aOd to aDo, both included. The identifiers are all read in this first pass, before any
    // row is removed, because removing one shifts the numbers of those below it. A publication's
    // list changes no table here.
    for (int r = aOd; r <= aDo; ++r) {
        const std::optional<int32_t> id = kwd::identyfikator(*sg_wykaz, r);
        // A row that names no entry by its number is never used in SQL.
        if (!id || publikacja || !f_dane)
            continue;
        if (F_TypObiektu == toOsoba) {
            const QString n = QString::number(*id);
            zaznacz_niezapisane_zmiany();
            // A person who is also a publication's author keeps the record and loses only the
            // role; anyone else's record is deleted. The number joined into the statement comes
            // from a checked integer.
            if (f_dane->czy_jest_autorem(n, QString()))
                f_dane->qxDatabase1->ExecQuery(
                    (QStringLiteral("update \"osoby.dat\" set rola=null where id=") + n)
                        .toStdU16String());
            else
                f_dane->qxDatabase1->ExecQuery(
                    (QStringLiteral("delete from \"osoby.dat\" where id=") + n).toStdU16String());
        } else if (F_TypObiektu == toInstytucja) {
            f_dane->UsunRoleInstytucji(F_wybrane, *id);
        }
    }
    // The rows below move up; one empty row stays.
    for (int r = aDo; r >= aOd; --r)
        sg_wykaz->RemoveRow(r);
    if (sg_wykaz->RowCount() == 0) {
        sg_wykaz->SetRowCount(1);
        sg_wykaz->SetCells(0, 0, QString());
        sg_wykaz->SetCells(1, 0, QString());
    }
    // The row that moved up into the gap becomes current, or the last one if the gap was at the
    // end: of 5 rows, deleting 3 and 4 leaves 3, and min(3, 2) selects row 2.
    sg_wykaz->setCurrentCell(std::min(aOd, sg_wykaz->RowCount() - 1), 1);
    if (!publikacja)
        ustaw_stan(F_wybrane, !sg_wykaz->Cells(1, 0).isEmpty());
    F_zmienione = false;
    F_zapisane = false;
}

void Tf_karta::tb_wykazy_usunClick() {
    if (pusta(sg_wykaz))
        return;
    // "No" is the default button, so a stray Return deletes nothing.
    if (MessagePR(QStringLiteral("Czy na pewno chcesz usunąć zaznaczoną pozycję z tej listy?"),
                  mtWarning, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    const TGridRect wybor = sg_wykaz->Selection();
    // A selection may be given with its ends either way round and may reach outside the list, so
    // the ends are ordered and held within the existing rows before anything is deleted.
    const int od = std::clamp(std::min(wybor.Top, wybor.Bottom), 0, sg_wykaz->RowCount() - 1);
    const int dO = std::clamp(std::max(wybor.Top, wybor.Bottom), 0, sg_wykaz->RowCount() - 1);
    usun_wiersze(od, dO);
}

void Tf_karta::tb_wykazy_usun_allClick() {
    if (pusta(sg_wykaz))
        return;
    if (MessagePR(QStringLiteral("Czy na pewno chcesz usunąć WSZYSTKIE pozycje z tej listy?"),
                  mtWarning, mbYes | mbNo, 0, mbNo) != mrYes)
        return;
    usun_wiersze(0, sg_wykaz->RowCount() - 1);
}

// ---- Taking over ---------------------------------------------------------------------------

void Tf_karta::BitBtn2Click() {
    const std::optional<int32_t> id =
        kwd::identyfikator(*sg_wykaz_wszystkie, std::max(sg_wykaz_wszystkie->currentRow(), 0));
    if (!id)
        return;
    // An entry already in the list is not added twice. Rows without an identifier compare unequal
    // here, because id is known to hold a value.
    for (int r = 0; r < sg_wykaz->RowCount(); ++r)
        if (kwd::identyfikator(*sg_wykaz, r) == id)
            return;
    QString tekst = sg_wykaz_wszystkie->Cells(1, std::max(sg_wykaz_wszystkie->currentRow(), 0));
    // For a publication the text is built anew from the record, without the titles that the second
    // list's own text may carry, and the entry goes into the list without a role being stored.
    if (f_dane && (F_TypObiektu == toAutorPublikacji || F_TypObiektu == toJednostkaPublikacji)) {
        const bool osoby = F_TypObiektu == toAutorPublikacji;
        TqxTable& t = osoby ? *f_dane->t_osoby : *f_dane->t_instytucje;
        t.SetFiltered(false);
        t.SetFilter((QStringLiteral("id=") + QString::number(*id)).toStdU16String());
        t.SetFiltered(true);
        t.First();
        QStringList czesci;
        static const std::array<const char16_t*, 3> kOsoba{u"imie1", u"imie2", u"nazwisko"};
        static const std::array<const char16_t*, 3> kJednostka{u"nazwa_1", u"nazwa_2", u"nazwa_3"};
        // Both arrays have three elements, which gives the two sides of the conditional one type.
        // Empty fields are skipped, so a missing second name leaves no double space.
        for (const char16_t* pole : osoby ? kOsoba : kJednostka) {
            const QString czesc =
                QString::fromStdU16String(t.FieldByName(pole)->AsString()).trimmed();
            if (!czesc.isEmpty())
                czesci.append(czesc);
        }
        tekst = czesci.join(u' ');
    } else if (f_dane && F_TypObiektu == toInstytucja) {
        f_dane->ZapiszRoleInstytucji(F_wybrane, *id);
        F_zapisane = false;
    }
    // Added after the role is stored, so a failing store leaves the list unchanged.
    const int wiersz = kwd::nowy_wiersz(*sg_wykaz);
    sg_wykaz->SetCells(0, wiersz, QString::number(*id));
    sg_wykaz->SetCells(1, wiersz, tekst);
    sg_wykaz->setCurrentCell(wiersz, 1);
    F_zmienione = false;
    if (F_TypObiektu == toInstytucja)
        ustaw_stan(F_wybrane, true);
}
