// Storing the card's sections: the data module reads the main window's
// controls and writes the card tables.
//
// A store checks its plain texts before it writes anything: a text column
// holds code page 1250 and its own number of characters, and the data set
// would write a substitute or cut the text without a word. Long texts are
// RTF with their characters escaped and need no check. A list section, an
// institution with its role, a publication with its links and the clearing
// of the card each run in one transaction of the card database, rolled back
// on any error, which goes on to the caller: an engine error as EBladTabeli,
// naming the section's table. The section's mark in the tree follows only a
// store that succeeded. Before a store writes, the card folder's change mark
// says that the card tables hold more than the card file.
#include "card/dane/dane.h"

#include "card/components/ComboBoxPR.h"
#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/karta/karta.h"
#include "card/tabele/stale.h"
#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllWideString.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace dz {

// Section names are compared through here, so a difference in letter case alone still finds the
// section. The comparison follows Unicode case folding, so Polish letters match as well: "JĘZYKI"
// equals "języki".
bool rowne(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

std::u16string u16(const QString& aTekst) {
    return aTekst.toStdU16String();
}

// The caption of a label as a field's name: without its colon.
QString nazwa_pola(const QLabel* aEtykieta) {
    QString tekst = aEtykieta->text();
    // Every ampersand goes, since in a label it marks the shortcut letter. The text is trimmed
    // again at the end because blanks may stand before the colon: "&Rok :" becomes "Rok :", then
    // "Rok " and at last "Rok".
    tekst.remove(u'&');
    tekst = tekst.trimmed();
    while (tekst.endsWith(u':'))
        tekst.chop(1);
    return tekst.trimmed();
}

// The text of the selected item of a combo; empty without a selection.
QString wybrany(const QComboBox& aCombo) {
    // The index decides and not the text, since an editable combo can show typed text while its
    // index is -1.
    return aCombo.currentIndex() >= 0 ? aCombo.currentText() : QString();
}

// aTekst as a decimal integer: digits, a minus sign at most; 64-bit.
std::optional<int64_t> liczba_calkowita(const QString& aTekst) {
    const QString t = aTekst.trimmed();
    // Twenty characters are enough for the longest 64-bit value, "-9223372036854775808". Empty
    // text gives no number, just as wrong text does, so callers that accept an empty field test
    // the text itself as well.
    if (t.isEmpty() || t.size() > 20)
        return std::nullopt;
    bool dobra = false;
    const qlonglong n = t.toLongLong(&dobra);
    if (!dobra)
        return std::nullopt;
    // toLongLong also accepts a leading plus sign, which this loop turns down: "+5" parses as 5
    // but gives no number here, while "-5" passes.
    for (const QChar c : t)
        if (!c.isDigit() && c != u'-')
            return std::nullopt;
    return int64_t(n);
}

} // namespace dz

// ---- Checks before a store ------------------------------------------------------------------

void Tf_dane::sprawdz_tekst(const QString& aPole, const QString& aTekst, int aRozmiar) {
    const std::u16string tekst = dz::u16(aTekst);
    // The text goes to code page 1250 and back; a character the page lacks does not return as
    // itself, so any difference means a loss. Only then is the text taken apart to name the
    // characters at fault.
    if (qxStringToWideString(qxWideStringToString(tekst, 1250), 1250) != tekst) {
        QString znaki;
        for (qsizetype i = 0; i < aTekst.size(); ++i) {
            // One character may take two UTF-16 units.
            const qsizetype dlugosc = aTekst[i].isHighSurrogate() && i + 1 < aTekst.size() ? 2 : 1;
            const QString znak = aTekst.mid(i, dlugosc);
            // The loop's own step adds one more, so a surrogate pair moves i on by two in all.
            // Each character is tested alone and listed once: for "kot漢漢" the message ends with a
            // single "漢".
            i += dlugosc - 1;
            const std::u16string z = dz::u16(znak);
            if (qxStringToWideString(qxWideStringToString(z, 1250), 1250) != z &&
                !znaki.contains(znak))
                znaki += znak;
        }
        throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - pole „") + aPole +
                            QStringLiteral("” zawiera znaki, których nie można zapisać: ") + znaki);
    }
    // The size counts UTF-16 units. After the check above each unit is one character of code page
    // 1250, so it is also the length the column will hold. With a size of 5, five characters pass
    // and six are refused; a size of 0 means no limit.
    if (aRozmiar > 0 && aTekst.size() > aRozmiar)
        throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - pole „") + aPole +
                            QStringLiteral("” może mieć najwyżej ") + QString::number(aRozmiar) +
                            QStringLiteral(" znaków."));
}

// The limit comes from the open table's own column. If the column is not found the size is 0, so
// the characters are still checked but the length is not.
void Tf_dane::sprawdz_pole(TqxTable& aTabela, std::u16string_view aKolumna, const QString& aPole,
                           const QString& aTekst) {
    TqxField* pole = aTabela.FindField(aKolumna);
    sprawdz_tekst(aPole, aTekst, pole ? pole->Size() : 0);
}

// The message is kept twice: as UTF-8 for what() and as the QString for showing it. Since this is
// a plain std::runtime_error, the stores' handlers for EqxBaseException let a refusal through as
// it is, and it reaches the caller without a table's name.
EOdmowaZapisu::EOdmowaZapisu(const QString& aTekst)
    : std::runtime_error(aTekst.toStdString()), tekst_(aTekst) {}

// ---- Transactions ---------------------------------------------------------------------------

void Tf_dane::w_transakcji(std::initializer_list<TqxTable*> aTabele,
                           const std::function<void()>& aKroki) {
    // The start stands outside the try block: if it fails there is nothing to roll back and the
    // error goes straight on. Commit stands inside, so a failed commit is rolled back like a
    // failed step. The steps must post their own rows; nothing here does it for them.
    qxDatabase1->StartTransaction(false);
    try {
        aKroki();
        qxDatabase1->Commit();
    } catch (...) {
        // A row still being edited or appended is dropped before the rollback, so that no table
        // keeps a half-filled record of a transaction that is gone.
        for (TqxTable* t : aTabele)
            if (t->Active() && t->State() != dsBrowse)
                t->Cancel();
        try {
            qxDatabase1->Rollback();
        } catch (...) {
            // The failure that got here is the one to report.
        }
        // The tables show the rows the rollback brought back.
        for (TqxTable* t : aTabele)
            try {
                // A refresh that fails is swallowed for each table on its own, so the others are
                // still refreshed and the first error is not hidden.
                if (t->Active())
                    t->Refresh();
            } catch (...) {
            }
        // The inner handlers have ended by now, so this rethrows the exception that stopped the
        // steps or the commit, with its own type.
        throw;
    }
}

// Runs one statement directly on the card database, so it belongs to the transaction open at that
// moment. The hook, when set, sees the text first; if it throws, the statement is not run and the
// surrounding transaction rolls back.
void Tf_dane::wykonaj(const QString& aTekst) {
    if (F_przed_wykonaniem)
        F_przed_wykonaniem(aTekst);
    qxDatabase1->ExecQuery(dz::u16(aTekst));
}

// ---- The header row ---------------------------------------------------------------------------

void Tf_dane::ZachowajDane(int aCzesc) {
    // aCzesc picks the part of the header row to write: 0, 1, 15, 16 or 17. Another number writes
    // no column, yet above 0 it still reaches the marking at the end. The change mark is set
    // first, so it stays set even when a check below refuses the store.
    try {
        zaznacz_niezapisane_zmiany();
        Tf_karta& k = okno_;
        TqxTable& t = *t_dane_podstawowe;
        // Plain texts first: nothing is written when one cannot be stored.
        if (aCzesc == 1) {
            sprawdz_pole(t, u"numer_grantu", dz::nazwa_pola(k.l_numer_projektu),
                         k.e_numer_projektu->text());
        } else if (aCzesc == 17) {
            const std::pair<const char16_t*, std::pair<QLabel*, QLineEdit*>> pola[] = {
                {u"wypelnia_nazwisko", {k.l_wyp_nazwisko, k.e_wyp_nazwisko}},
                {u"wypelnia_imie", {k.l_wyp_imie, k.e_wyp_imie}},
                {u"wypelnia_tel", {k.l_wyp_tel, k.e_wyp_tel}},
                {u"wypelnia_email", {k.l_wyp_mail, k.e_wyp_mail}}};
            for (const auto& [kolumna, pole] : pola)
                sprawdz_pole(t, kolumna, dz::nazwa_pola(pole.first), pole.second->text());
        }
        // Only parts 0 and 1 write ID_QIM, so only they refuse a bad number: "12a" stops part 1
        // but does not stand in the way of part 17. An empty field is allowed and leaves the
        // column without a value.
        const std::optional<int64_t> praca = dz::liczba_calkowita(k.QIM_praca_id->text());
        if ((aCzesc == 0 || aCzesc == 1) && !k.QIM_praca_id->text().isEmpty() && !praca)
            throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - identyfikator pracy "
                                               "w bazie QIM nie jest liczbą."));

        const auto id_qim = [&] {
            if (praca)
                t.FieldByName(u"ID_QIM")->SetAsLargeInt(*praca);
            else
                t.FieldByName(u"ID_QIM")->Clear();
        };
        const auto pisz = [&](std::u16string_view aKolumna, const QString& aTekst) {
            t.FieldByName(aKolumna)->SetAsString(dz::u16(aTekst));
        };
        try {
            switch (aCzesc) {
            case 0: {
                t.Edit();
                // For the entries at 2 and 4 the flag replaces the combo's text with a fixed one
                // that says only the nostrification is meant. The positions are tied to the order
                // of the combo's entries, so reordering them would store the wrong kind.
                const int rodzaj = k.cb_rodzaj_pracy->currentIndex();
                if (rodzaj == 2 && k.F_TylkoNostryfikacja)
                    pisz(u"rodzaj_pracy", QStringLiteral("doktorat - tylko nostryfikacja"));
                else if (rodzaj == 4 && k.F_TylkoNostryfikacja)
                    pisz(u"rodzaj_pracy", QStringLiteral("habilitacja - tylko nostryfikacja"));
                else
                    pisz(u"rodzaj_pracy", k.cb_rodzaj_pracy->currentText());
                id_qim();
                pisz(u"rodzaj_zgloszenia", k.cb_rodz_zglo->currentText());
                t.Post();
                break;
            }
            case 1:
                t.Edit();
                id_qim();
                pisz(u"numer_grantu", k.e_numer_projektu->text());
                pisz(u"data_rozpoczecia", k.me_data_rozp->Text());
                pisz(u"data_zakonczenia", k.me_data_zako->Text());
                pisz(u"data_uchwaly", k.me_data_uchw->Text());
                t.Post();
                break;
            case 15:
                t.Edit();
                // Without a selection an empty text is written, which erases the stored value.
                // Part 16 does the opposite and keeps it.
                pisz(u"dziedzina_men", dz::wybrany(*k.cb_dziedziny_men));
                pisz(u"dyscyplina_men", dz::wybrany(*k.cb_dyscypliny_men));
                t.Post();
                break;
            case 16:
                t.Edit();
                // Without a selection the stored value stays.
                if (k.cb_dziedziny_oecd->currentIndex() >= 0)
                    pisz(u"dziedzina_oecd", k.cb_dziedziny_oecd->currentText());
                if (k.cb_dyscypliny_oecd->currentIndex() >= 0)
                    pisz(u"dyscyplina_oecd", k.cb_dyscypliny_oecd->currentText());
                t.Post();
                break;
            case 17:
                t.Edit();
                pisz(u"wypelnia_nazwisko", k.e_wyp_nazwisko->text());
                pisz(u"wypelnia_imie", k.e_wyp_imie->text());
                pisz(u"wypelnia_tel", k.e_wyp_tel->text());
                pisz(u"wypelnia_email", k.e_wyp_mail->text());
                t.Post();
                break;
            default:
                break;
            }
        } catch (...) {
            // A failed setter or post would leave the table in edit mode, and the next store would
            // begin on that half-changed row. Cancel returns it to browsing before the error goes
            // on.
            if (t.State() != dsBrowse)
                t.Cancel();
            throw;
        }
        // 1. The section is filled, once it is stored: a store that failed
        // leaves the mark as it was.
        if (aCzesc > 0) {
            // The mark goes to whatever is current in the tree and in wybieracz, not to a section
            // derived from aCzesc. Both must therefore still stand on the stored section when this
            // runs. Part 0 sets no mark.
            if (QTreeWidgetItem* wezel = k.TreeView1->currentItem())
                Tf_karta::SetImageIndex(wezel, 0);
            if (k.wybieracz->currentIndex() >= 0)
                k.wybieracz->SetStanPozycji(k.wybieracz->currentIndex(), spWypelniony);
            k.TreeView1->viewport()->update();
        }
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("dane_podstawowe.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::Zapisz_RTF(const QString& aSekcja) {
    try {
        zaznacz_niezapisane_zmiany();
        TqxTable& t = *t_dane_podstawowe;
        t.First();
        t.Edit();
        try {
            // The table of sections gives the column for the name. The one Editor serves all RTF
            // sections, so it must still hold the text of aSekcja at this point. A name without an
            // entry changes no column and posts the row as it was.
            for (const TSekcjaRTF& sekcja : sekcje_rtf)
                if (dz::rowne(QString::fromUtf16(sekcja.sekcja.data(), qsizetype(sekcja.sekcja.size())),
                              aSekcja))
                    t.FieldByName(sekcja.kolumna)->SetAsString(dz::u16(RTF2string(*okno_.Editor)));
            t.Post();
        } catch (...) {
            if (t.State() != dsBrowse)
                t.Cancel();
            throw;
        }
        // The plain text decides the mark, not the RTF: an editor with only blanks or empty
        // paragraphs still yields RTF to store, but its section counts as unfilled.
        okno_.ustaw_stan(aSekcja, !okno_.Editor->toPlainText().trimmed().isEmpty());
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("dane_podstawowe.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// ---- Lists of dictionary entries ------------------------------------------------------------

void Tf_dane::ZapiszDaneSlownika(const QString& aSekcja) {
    try {
        zaznacz_niezapisane_zmiany();
        // The section's name chooses the table; both are stored from the same list control. For
        // another name nothing is written, though the change mark has been set by then.
        TqxTable* t = dz::rowne(aSekcja, QStringLiteral("Języki dokumentowania pracy")) ? t_jezyki
                      : dz::rowne(aSekcja, QStringLiteral("Klasyfikacja KBN"))          ? t_kbn
                                                                                        : nullptr;
        if (!t)
            return;
        const QList<QTreeWidgetItem*> pozycje = okno_.lv_wybrane->Items();
        // All names are checked before the transaction starts, so one bad entry refuses the whole
        // list and leaves the stored rows untouched.
        for (const QTreeWidgetItem* p : pozycje)
            sprawdz_pole(*t, u"nazwa", aSekcja, p->text(0));
        w_transakcji({t}, [&] {
            // The filter must be off before the deletion: rows hidden by it would make the table
            // look empty, survive, and stand beside the new ones.
            t->SetFiltered(false);
            // The stored list is replaced, not compared. Each Delete removes the current row until
            // none is left, then the control's items are appended in their order: three stored
            // rows and a list of two end as two rows. An empty list just empties the table.
            for (t->First(); !t->IsEmpty();)
                t->Delete();
            for (const QTreeWidgetItem* p : pozycje) {
                t->Append();
                t->FieldByName(u"ID_QIM")->SetAsString(dz::u16(p->text(1)));
                t->FieldByName(u"nazwa")->SetAsString(dz::u16(p->text(0)));
                t->Post();
            }
        });
        // This stands after the transaction, so the mark changes only once the rows are committed.
        // An emptied list turns the section back to unfilled.
        okno_.ustaw_stan(aSekcja, !pozycje.isEmpty());
    } catch (const EqxBaseException& e) {
        // The table chosen above is out of scope in the handler, so the file's name is worked out
        // from the section once more. A new section must be added in both places.
        throw EBladTabeli(dz::rowne(aSekcja, QStringLiteral("Klasyfikacja KBN")) ? QStringLiteral("kbn.dat") : QStringLiteral("jezyki.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::ZapiszSlowaKluczowe(const QString& aSekcja) {
    try {
        zaznacz_niezapisane_zmiany();
        // Works as ZapiszDaneSlownika does, with its own pair of tables and with two checked names
        // for each entry, Polish in column 0 and English in column 1.
        TqxTable* t = dz::rowne(aSekcja, QStringLiteral("Słowa kluczowe")) ? t_slowa_kluczowe
                      : dz::rowne(aSekcja, QStringLiteral("Specjalność"))  ? t_specjalnosci
                                                                           : nullptr;
        if (!t)
            return;
        const QList<QTreeWidgetItem*> pozycje = okno_.lv_slo_klucz->Items();
        for (const QTreeWidgetItem* p : pozycje) {
            sprawdz_pole(*t, u"nazwa_p", dz::nazwa_pola(okno_.l_sklucz_pl), p->text(0));
            sprawdz_pole(*t, u"nazwa_a", dz::nazwa_pola(okno_.l_sklucz_en), p->text(1));
        }
        w_transakcji({t}, [&] {
            t->SetFiltered(false);
            for (t->First(); !t->IsEmpty();)
                t->Delete();
            for (const QTreeWidgetItem* p : pozycje) {
                // Entries may carry different numbers of sub-items, and a column is written only
                // if the entry has it. With a count of 2 the row gets ID_QIM and leaves zmiana_p
                // and zmiana_a unset; with 3 it gets zmiana_p too.
                const int podpozycji = TqxpListView::SubItemCount(p);
                t->Append();
                t->FieldByName(u"nazwa_p")->SetAsString(dz::u16(p->text(0)));
                t->FieldByName(u"nazwa_a")->SetAsString(dz::u16(p->text(1)));
                if (podpozycji >= 2)
                    t->FieldByName(u"ID_QIM")->SetAsString(dz::u16(p->text(2)));
                if (podpozycji >= 3)
                    t->FieldByName(u"zmiana_p")->SetAsString(dz::u16(p->text(3)));
                if (podpozycji >= 4)
                    t->FieldByName(u"zmiana_a")->SetAsString(dz::u16(p->text(4)));
                t->Post();
            }
        });
        okno_.ustaw_stan(aSekcja, !pozycje.isEmpty());
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(dz::rowne(aSekcja, QStringLiteral("Specjalność")) ? QStringLiteral("specjalnosci.dat") : QStringLiteral("slowa_kluczowe.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// ---- Persons, institutions and publications ------------------------------------------------

void Tf_dane::ZapiszDaneOsoby(const QString& aSekcja, int32_t aId, int aTypOperacji) {
    try {
        // A person is one row in one table, so a single Post stores it and no transaction is
        // opened. aTypOperacji 1 appends a row under aId, which the caller has to supply; any
        // other value edits the row with that id.
        zaznacz_niezapisane_zmiany();
        Tf_karta& k = okno_;
        TqxTable& t = *t_osoby;
        // 1. The role; none for the publications' authors and any other section.
        const QString rola = rola_sekcji(aSekcja, k.cb_rodzaj_pracy->currentIndex());

        // One list serves both the check and the writing, so a column added here gets both. The
        // texts are read from the controls once, which means that what was checked is exactly what
        // is written.
        const std::pair<const char16_t*, std::pair<QLabel*, QString>> teksty[] = {
            {u"imie1", {k.l_imie1, k.e_imie1->text()}},
            {u"imie2", {k.l_imie2, k.e_imie2->text()}},
            {u"przedrostek_nazwiska", {k.l_przedrostek, k.e_przedrostek->text()}},
            {u"nazwisko", {k.l_nazwisko, k.e_nazwisko->text()}},
            {u"miejsce_pracy", {k.l_praca, k.e_praca->text()}},
            {u"miejsce_pracy_adres", {k.l_praca_adres, k.e_praca_adres->text()}},
            {u"PESEL", {k.l_pesel, k.e_pesel->Text()}},
            {u"data_ur", {k.l_data_ur, k.e_data_ur->Text()}},
            {u"telefon_publiczny", {k.l_telefon_publiczny, k.e_telefon_publiczny->text()}},
            {u"telefon_kontaktowy", {k.l_telefon_kontaktowy, k.e_telefon_kontaktowy->text()}},
            {u"email_publiczny", {k.l_email_publiczny, k.e_email_publiczny->text()}},
            {u"email_kontaktowy", {k.l_email_kontaktowy, k.e_email_kontaktowy->text()}}};
        for (const auto& [kolumna, pole] : teksty)
            sprawdz_pole(t, kolumna, dz::nazwa_pola(pole.first), pole.second);
        // All ticked degrees go into one column, joined by blanks: "dr" and "inż." give "dr inż.
        // ", trimmed to "dr inż.". The joined text is what must fit the column, so the check
        // follows the loop.
        QString stopien;
        for (int i = 0; i < k.clb_stopien->count(); ++i)
            if (k.clb_stopien->Checked(i))
                stopien += k.clb_stopien->item(i)->text() + u' ';
        stopien = stopien.trimmed();
        sprawdz_pole(t, u"stopien", dz::nazwa_pola(k.l_stopien), stopien);
        const std::optional<int64_t> osoba = dz::liczba_calkowita(k.osoba_id->text());
        const std::optional<int64_t> miejsce = dz::liczba_calkowita(k.m_pracy_id->text());
        if ((!k.osoba_id->text().isEmpty() && !osoba) ||
            (!k.m_pracy_id->text().trimmed().isEmpty() && !miejsce))
            throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - identyfikator w bazie "
                                               "QIM nie jest liczbą."));

        try {
            // 2. A new row or the stored one.
            if (aTypOperacji == 1) {
                t.Append();
                t.FieldByName(u"id")->SetAsInteger(aId);
            } else {
                // The stored row is reached by narrowing the table to the id and taking the first
                // row. The controls' texts must not depend on the table's position from here on.
                filtruj(t, QStringLiteral("id=") + QString::number(aId));
                k.update();
                t.First();
                t.Edit();
            }
            // 3-12.
            if (!rola.isEmpty())
                t.FieldByName(u"rola")->SetAsString(dz::u16(rola));
            // An empty identifier clears the column, so editing a person and removing the number
            // also removes the link stored before. A text that is no number was refused above and
            // cannot end up here as a cleared value.
            if (osoba)
                t.FieldByName(u"ID_QIM")->SetAsLargeInt(*osoba);
            else
                t.FieldByName(u"ID_QIM")->Clear();
            for (const auto& [kolumna, pole] : teksty)
                t.FieldByName(kolumna)->SetAsString(dz::u16(pole.second));
            t.FieldByName(u"stopien")->SetAsString(dz::u16(stopien));
            if (miejsce)
                t.FieldByName(u"miejsce_pracy_ID_QIM")->SetAsLargeInt(*miejsce);
            else
                t.FieldByName(u"miejsce_pracy_ID_QIM")->Clear();
            t.FieldByName(u"plec")->SetAsString(dz::u16(dz::wybrany(*k.cb_plec)));
            // Name and identifier are written as a pair in both branches, so that an old
            // identifier does not stay beside a new or empty name. No choice is stored as an empty
            // name with -1.
            if (k.cb_obywatelstwo->currentIndex() >= 0) {
                t.FieldByName(u"obywatelstwo")->SetAsString(dz::u16(k.cb_obywatelstwo->currentText()));
                t.FieldByName(u"obywatelstwo_ID_QIM")
                    ->SetAsInteger(k.cb_obywatelstwo->id(k.cb_obywatelstwo->currentIndex()));
            } else {
                t.FieldByName(u"obywatelstwo")->SetAsString(u"");
                t.FieldByName(u"obywatelstwo_ID_QIM")->SetAsInteger(-1);
            }
            // The test is above 0 and not from 0 as for the citizenship: the first entry of this
            // combo counts as no discipline and is stored as an empty text.
            t.FieldByName(u"dyscyplina_kbn")
                ->SetAsString(k.cb_dyscyplina_osoby->currentIndex() > 0
                                  ? dz::u16(k.cb_dyscyplina_osoby->currentText())
                                  : std::u16string());
            t.Post();
        } catch (...) {
            if (t.State() != dsBrowse)
                t.Cancel();
            throw;
        }
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("osoby.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// Reads the controls and writes nothing, so ZapiszDaneInstytucji can call it before its
// transaction and a refusal needs no rollback.
void Tf_dane::sprawdz_instytucje() {
    Tf_karta& k = okno_;
    TqxTable& t = *t_instytucje;
    // The column's name is built from the level: u'0' + 3 is u'3', which gives "nazwa_3". This
    // holds for single digits only. The arrays of labels and edits are indexed by the level
    // itself, from 1.
    for (int poziom = 1; poziom <= 5; ++poziom)
        sprawdz_pole(t, u"nazwa_" + std::u16string(1, char16_t(u'0' + poziom)),
                     dz::nazwa_pola(k.l_instytucja_nazwa[poziom]),
                     k.e_instytucja_nazwa[poziom]->text());
    const std::pair<const char16_t*, std::pair<QLabel*, QLineEdit*>> adres[] = {
        {u"kod_pocztowy", {k.l_instytucja_kod_pocztowy, k.e_instytucja_kod_pocztowy}},
        {u"miejscowosc", {k.l_instytucja_miejscowosc, k.e_instytucja_miejscowosc}},
        {u"ulica_numer", {k.l_instytucja_ulica_numer, k.e_instytucja_ulica_numer}},
        {u"poczta", {k.l_instytucja_poczta, k.e_instytucja_poczta}}};
    for (const auto& [kolumna, pole] : adres)
        sprawdz_pole(t, kolumna, dz::nazwa_pola(pole.first), pole.second->text());
    if (!k.instytucja_id->text().isEmpty() && !dz::liczba_calkowita(k.instytucja_id->text()))
        throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - identyfikator "
                                           "instytucji w bazie QIM nie jest liczbą."));
}

void Tf_dane::ZapiszDaneInstytucji(const QString& aSekcja, int32_t aId, int aTypOperacji) {
    try {
        zaznacz_niezapisane_zmiany();
        Tf_karta& k = okno_;
        TqxTable& t = *t_instytucje;
        sprawdz_instytucje();
        // The row and its role belong together: if the role cannot be written, the institution's
        // row is rolled back too. Being listed here, the table also gets its pending edit
        // cancelled and its rows refreshed on an error.
        w_transakcji({&t}, [&] {
            if (aTypOperacji == 1) {
                t.Append();
                t.FieldByName(u"id")->SetAsInteger(aId);
            } else {
                filtruj(t, QStringLiteral("id=") + QString::number(aId));
                k.update();
                t.First();
                t.Edit();
            }
            // The central identifier, as an integer (the check let nothing else
            // through).
            if (const std::optional<int64_t> qim = dz::liczba_calkowita(k.instytucja_id->text()))
                t.FieldByName(u"ID_QIM")->SetAsLargeInt(*qim);
            else
                t.FieldByName(u"ID_QIM")->Clear();
            for (int poziom = 1; poziom <= 5; ++poziom)
                t.FieldByName(u"nazwa_" + std::u16string(1, char16_t(u'0' + poziom)))
                    ->SetAsString(dz::u16(k.e_instytucja_nazwa[poziom]->text()));
            // Without a caption no value: the duplicate checks tell new units by
            // it.
            if (k.jest_nowa->text().isEmpty())
                t.FieldByName(u"jest_nowa")->Clear();
            else
                t.FieldByName(u"jest_nowa")->SetAsString(dz::u16(k.jest_nowa->text()));
            // No selection is stored as -1, not as an empty value. The combo's own id is asked for
            // only with a valid index.
            const auto id = [](const TComboBoxPR& aCombo) {
                return aCombo.currentIndex() >= 0 ? aCombo.id(aCombo.currentIndex()) : -1;
            };
            t.FieldByName(u"kraj_ID_QIM")->SetAsInteger(id(*k.cb_instytucje_kraj));
            t.FieldByName(u"wojewodztwo_ID_QIM")->SetAsInteger(id(*k.cb_instytucje_wojewodztwo));
            t.FieldByName(u"kraj")->SetAsString(dz::u16(dz::wybrany(*k.cb_instytucje_kraj)));
            t.FieldByName(u"kod_pocztowy")->SetAsString(dz::u16(k.e_instytucja_kod_pocztowy->text()));
            t.FieldByName(u"miejscowosc")->SetAsString(dz::u16(k.e_instytucja_miejscowosc->text()));
            t.FieldByName(u"ulica_numer")->SetAsString(dz::u16(k.e_instytucja_ulica_numer->text()));
            t.FieldByName(u"poczta")->SetAsString(dz::u16(k.e_instytucja_poczta->text()));
            t.Post();
            // The role after the post: a failed post leaves no role for the id.
            if (aTypOperacji == 1)
                ZapiszRoleInstytucji(aSekcja, aId);
        });
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("instytucje.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// Replaces the row for one institution and one role. As the old row goes first, repeated calls
// leave a single row and not duplicates. Roles the institution has from other sections stay,
// because the deletion names the role as well.
void Tf_dane::ZapiszRoleInstytucji(const QString& aSekcja, int32_t aId) {
    try {
        zaznacz_niezapisane_zmiany();
        const QString rola = rola_sekcji(aSekcja, okno_.cb_rodzaj_pracy->currentIndex());
        // The old row and the new one in one transaction: a failure or a kill
        // between them never leaves the institution without its role. Inside a
        // store's own transaction (an institution stored with its role) it is
        // part of that one.
        const auto kroki = [&] {
            UsunRoleInstytucji(aSekcja, aId);
            wykonaj(QStringLiteral("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (") +
                    QString::number(aId) + QStringLiteral(",'") + rola + QStringLiteral("')"));
        };
        // ZapiszDaneInstytucji gets here with its transaction already open, and then the steps
        // just join it. Alone, the call opens its own; the table list is empty because the
        // statements go directly to the database and leave no data set in edit mode.
        if (qxDatabase1->InTransaction())
            kroki();
        else
            w_transakcji({}, kroki);
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("rola_instytucji.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

void Tf_dane::UsunRoleInstytucji(const QString& aSekcja, int32_t aId) {
    try {
        zaznacz_niezapisane_zmiany();
        // The role depends on the section and on the kind of work selected now. To remove a role,
        // the kind of work must still be the one it was stored under; otherwise the statement may
        // look for a different role and delete nothing.
        const QString rola = rola_sekcji(aSekcja, okno_.cb_rodzaj_pracy->currentIndex());
        wykonaj(QStringLiteral("delete from \"rola_instytucji.dat\" where instytucje_id=") +
                QString::number(aId) + QStringLiteral(" and rola='") + rola + u'\'');
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("rola_instytucji.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// Turns column 0 of a grid into row ids, in the grid's order. Empty cells are skipped, and an id
// that occurs twice is returned twice. Any other cell must name a row that exists in aTabela, or
// the whole store is refused.
std::vector<int32_t> Tf_dane::identyfikatory(const TStringGridPR& aSiatka,
                                             std::u16string_view aTabela, const QString& aPole) {
    std::vector<int32_t> id;
    for (int r = 0; r < aSiatka.RowCount(); ++r) {
        const QString komorka = aSiatka.Cells(0, r);
        if (komorka.isEmpty())
            continue;
        const std::optional<int64_t> n = dz::liczba_calkowita(komorka);
        // The range is tested before the query and before the narrowing cast at the end:
        // "3000000000" is a valid 64-bit number but exceeds 2147483647, so it is refused without
        // asking the database.
        bool jest = n && *n >= INT32_MIN && *n <= INT32_MAX;
        if (jest) {
            otworz(*Query4, QStringLiteral("select count(*) from \"") +
                                QString::fromUtf16(aTabela.data(), qsizetype(aTabela.size())) +
                                QStringLiteral("\" where id=") + QString::number(*n));
            // Query4 is shared, so it is closed after each row before the next one opens it. For
            // the cell "12" the count of rows with id=12 must be above 0.
            jest = Query4->Fields(0)->AsInteger() > 0;
            Query4->Close();
        }
        if (!jest)
            throw EOdmowaZapisu(QStringLiteral("Dane nie mogą zostać zapisane - pole „") + aPole +
                                QStringLiteral("” zawiera wiersz, który nie wskazuje zapisanej "
                                               "pozycji: ") +
                                komorka);
        // Reached only when jest is true, which implies that n holds a value within 32 bits; the
        // cast loses nothing.
        id.push_back(int32_t(*n));
    }
    return id;
}

// Stores the publication's row and its links to authors and units. The grids are resolved before
// the transaction, so a row that points to nothing stops the store while the old links are still
// in place.
void Tf_dane::ZapiszDanePublikacji(int32_t aId, int aTypOperacji) {
    try {
        zaznacz_niezapisane_zmiany();
        Tf_karta& k = okno_;
        TqxTable& t = *t_publikacje;
        // The grids' rows name stored persons and institutions, by integer.
        const std::vector<int32_t> autorzy = identyfikatory(*k.sg_autorzy_publikacji, u"osoby.dat",
                                                            dz::nazwa_pola(k.l_autorzy_publikacji));
        const std::vector<int32_t> jednostki = identyfikatory(
            *k.sg_jednostki_publikacji, u"instytucje.dat", dz::nazwa_pola(k.l_jednostki_publikacji));
        sprawdz_pole(t, u"Czasopismo_nazwa", dz::nazwa_pola(k.l_czasopismo), k.e_czasopismo->text());
        sprawdz_pole(t, u"Czasopismo_id", dz::nazwa_pola(k.l_czasopismo), k.czasopismo_id->text());
        sprawdz_pole(t, u"rok", dz::nazwa_pola(k.l_rok), k.e_rok->Text());
        const QString id = QString::number(aId);
        w_transakcji({&t}, [&] {
            if (aTypOperacji == 1) {
                t.Append();
                t.FieldByName(u"id")->SetAsInteger(aId);
            } else {
                // For a stored publication all its links are deleted and written again from the
                // grids, which also covers authors taken out of a grid. A new publication has none
                // to delete.
                wykonaj(QStringLiteral("delete from \"autorzy_publikacji.dat\" where publikacje_id=") +
                        id);
                filtruj(t, QStringLiteral("id=") + id);
                k.update();
                t.First();
                t.Edit();
            }
            t.FieldByName(u"rodzaj")->SetAsString(dz::u16(k.cb_rodzaj_publikacji->currentText()));
            t.FieldByName(u"tytul")->SetAsString(dz::u16(RTF2string(*k.rtf_tytul)));
            t.FieldByName(u"Czasopismo_nazwa")->SetAsString(dz::u16(k.e_czasopismo->text()));
            t.FieldByName(u"Czasopismo_id")->SetAsString(dz::u16(k.czasopismo_id->text()));
            t.FieldByName(u"wskaznik")->SetAsString(dz::u16(RTF2string(*k.rtf_wskaznik)));
            t.FieldByName(u"rok")->SetAsString(dz::u16(k.e_rok->Text()));
            t.FieldByName(u"jezyk")->SetAsString(dz::u16(k.cb_jezyk->currentText()));
            t.FieldByName(u"streszczenie_p")->SetAsString(dz::u16(RTF2string(*k.rtf_stre_pol)));
            t.FieldByName(u"streszczenie_a")->SetAsString(dz::u16(RTF2string(*k.rtf_stre_ang)));
            t.Post();
            for (const int32_t osoba : autorzy)
                wykonaj(QStringLiteral("insert into \"autorzy_publikacji.dat\" "
                                       "(publikacje_id,osoby_id) values (") +
                        id + u',' + QString::number(osoba) + u')');
            // Persons and institutions share the link table. A row fills either osoby_id or
            // instytucje_id, and czy_jest_autorem later searches by that column. The inserts come
            // after Post, so the publication's row is there before its links.
            for (const int32_t jednostka : jednostki)
                wykonaj(QStringLiteral("insert into \"autorzy_publikacji.dat\" "
                                       "(publikacje_id,instytucje_id) values (") +
                        id + u',' + QString::number(jednostka) + u')');
        });
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("publikacje.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// Links and row go in one transaction, so no link outlives its publication. The statements bypass
// the open table, which would go on showing the deleted row without the refresh that follows; on
// an error w_transakcji does the refreshing.
void Tf_dane::UsunPublikacje(int32_t aId) {
    try {
        zaznacz_niezapisane_zmiany();
        const QString id = QString::number(aId);
        w_transakcji({t_publikacje}, [&] {
            wykonaj(QStringLiteral("delete from \"autorzy_publikacji.dat\" where publikacje_id=") + id);
            wykonaj(QStringLiteral("delete from \"publikacje.dat\" where id=") + id);
        });
        // The table shows the rows left.
        if (t_publikacje->Active())
            t_publikacje->Refresh();
    } catch (const EqxBaseException& e) {
        throw EBladTabeli(QStringLiteral("publikacje.dat"), false, true, QString::fromUtf8(e.what()));
    }
}

// ---- A new card ---------------------------------------------------------------------------------

void Tf_dane::wyczysc_dane() {
    // Empties the card in the database first and the window after it. The controls are reached
    // only when the transaction has been committed, so a failure leaves them showing the data that
    // is still stored.
    Tf_karta& k = okno_;
    zaznacz_niezapisane_zmiany();
    // 1. The work below leads nowhere in the tree.
    const QSignalBlocker drzewo(k.TreeView1);
    // The selection model is an object of its own and emits its own signals, so blocking the tree
    // alone would not silence it. Both blockers last until the method is left, by an exception
    // too.
    const QSignalBlocker wybor(k.TreeView1->selectionModel());

    // 3. The tables that are emptied are closed over it.
    TqxTable* const zamykane[] = {t_jezyki, t_kbn,        t_slowa_kluczowe, t_specjalnosci,
                                  t_osoby,  t_instytucje, t_publikacje};
    // These tables are emptied by direct statements, past their data sets. The header row's table
    // stays open because it is edited through its data set, and so it alone is passed to
    // w_transakcji.
    for (TqxTable* t : zamykane)
        t->Close();
    TqxTable& t = *t_dane_podstawowe;
    try {
        w_transakcji({&t}, [&] {
            // 2. The header row emptied, its work "0".
            t.First();
            t.Edit();
            // Here the column gets 0, whereas ZachowajDane clears it when the identifier's field
            // is empty. Code that reads it must expect both for a card without a work.
            t.FieldByName(u"ID_QIM")->SetAsInteger(0);
            for (const char16_t* kolumna :
                 {u"rodzaj_pracy", u"rodzaj_zgloszenia", u"numer_grantu", u"data_rozpoczecia",
                  u"data_zakonczenia", u"data_uchwaly", u"jawnosc", u"dziedzina_men",
                  u"dyscyplina_men", u"dziedzina_oecd", u"dyscyplina_oecd", u"wypelnia_nazwisko",
                  u"wypelnia_imie", u"wypelnia_tel", u"wypelnia_faks", u"wypelnia_email"})
                t.FieldByName(kolumna)->SetAsString(u"");
            for (const TSekcjaRTF& sekcja : sekcje_rtf)
                t.FieldByName(sekcja.kolumna)->SetAsString(u"");
            t.Post();
            // 4. Every list of the card; "wersje.dat" stays.
            for (const char* tabela :
                 {"osoby", "instytucje", "jezyki", "kbn", "specjalnosci", "slowa_kluczowe",
                  "publikacje", "autorzy_publikacji", "rola_instytucji"})
                wykonaj(QStringLiteral("delete from \"") + QLatin1String(tabela) +
                        QStringLiteral(".dat\""));
        });
    } catch (...) {
        // By the time this runs w_transakcji has rolled back, so the tables reopen on their old
        // rows. Without this loop a failed clearing would leave them closed for every later store.
        // The error then goes on as it was thrown.
        for (TqxTable* z : zamykane)
            z->Open();
        throw;
    }
    // 5.
    for (TqxTable* z : zamykane)
        z->Open();

    // 6. The controls of a card without data.
    k.cb_rodzaj_pracy->setCurrentIndex(0);
    // Only the tree's signals are blocked. Changing a combo or an edit here still notifies
    // whatever is connected to it.
    k.cb_rodz_zglo->setCurrentIndex(0);
    k.e_numer_projektu->clear();
    for (TqxpMaskEdit* data : {k.me_data_rozp, k.me_data_zako, k.me_data_uchw})
        data->SetText(QString());
    k.QIM_praca_id->SetCaption(QString());
    k.cb_rodzaj_nostryfikacji->setCurrentIndex(1);
    k.b_nostryfikacja_znajdz->show();
    k.b_nostryfikacja_pokaz->hide();
    // The combos of fields keep their entries and just lose the selection. The combos of
    // disciplines lose their entries as well, so no discipline can be chosen until they are filled
    // again.
    k.cb_dziedziny_men->setCurrentIndex(-1);
    k.cb_dyscypliny_men->clear();
    k.cb_dziedziny_oecd->setCurrentIndex(-1);
    k.cb_dyscypliny_oecd->clear();
    for (QLineEdit* pole : {k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel, k.e_wyp_mail})
        pole->clear();
    // 7. The tree's handlers come back with the blockers' end.
}

// The id is one above the highest stored: 41 gives 42. Nothing is reserved, so two calls without a
// stored row between them return the same number. An id freed by deleting the highest row is given
// out again. aTabela comes without the ".dat" ending.
int32_t Tf_dane::nastepne_ID(const QString& aTabela) {
    otworz(*Query3, QStringLiteral("select max(id) from \"") + aTabela + QStringLiteral(".dat\""));
    const int32_t najwyzszy = Query3->Fields(0)->AsInteger();
    Query3->Close();
    return najwyzszy + 1;
}

bool Tf_dane::czy_jest_autorem(const QString& aOsobyId, const QString& aInstytucjeId) {
    QString warunek;
    // The person's id takes precedence, and the institution's is looked at only when the first is
    // empty. An id that is no integer, or two empty ones, gives false without a query. The
    // condition is built from the parsed number, not from the text passed in.
    if (!aOsobyId.isEmpty()) {
        const std::optional<int64_t> id = dz::liczba_calkowita(aOsobyId);
        if (!id)
            return false;
        warunek = QStringLiteral("osoby_id=") + QString::number(*id);
    } else if (!aInstytucjeId.isEmpty()) {
        const std::optional<int64_t> id = dz::liczba_calkowita(aInstytucjeId);
        if (!id)
            return false;
        warunek = QStringLiteral("instytucje_id=") + QString::number(*id);
    } else {
        return false;
    }
    otworz(*Query3, QStringLiteral("select id from \"autorzy_publikacji.dat\" where ") + warunek);
    Query3->First();
    // One link is enough for the answer, so only the first row is looked at. Query3 also serves
    // nastepne_ID and is closed before returning, which is why the result is copied out first.
    const bool jest = !Query3->Eof() && Query3->FieldByName(u"id")->AsInteger() > 0;
    Query3->Close();
    return jest;
}
