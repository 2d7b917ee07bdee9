// The work search page against a stand-in of the central database, the
// nostrification answers that open it, and the program font's change over
// the lists of the three search pages.
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "card/ustawienia.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpModalAnswers.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

namespace karta_szukaj_pracy_test {

// Fixture for the tests below. Strona reads the result area as plain text, so expectations on it
// see what the user sees and not the markup. Szukaj clicks the real button, so the search runs
// through the page's own signal handling.
class SzukajPracy : public TSzukajTest {
protected:
    QString Strona() const { return okno_->wb_szukaj_pracy->toPlainText(); }
    void Szukaj() { QTest::mouseClick(okno_->b_szukaj_pracy, Qt::LeftButton); }
};

TEST_F(SzukajPracy, ListRowsBecomeTheRequestAndTheirEntriesInLowerCase) {
    Tf_karta& k = *okno_;
    k.b_nostryfikacja_znajdzClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
    // Opened from the card the page is in mode twPraca: it offers neither "there is no such work"
    // nor the removal of an identifier, and the assigning button stays disabled because no work is
    // displayed yet.
    EXPECT_EQ(k.F_TypWyszukiwaniaWWW, twPraca);
    EXPECT_FALSE(k.b_szukanie_pracy_nie_ma->isVisible());
    EXPECT_FALSE(k.b_szukanie_pracy_usun_id->isVisible());
    EXPECT_FALSE(k.b_szukanie_pracy_przypisz->isEnabled());
    EXPECT_EQ(k.c_szukaj_pracy_rodzaj->count(), 7);
    EXPECT_EQ(k.c_szukaj_pracy_osoba_funkcja->itemText(8), QStringLiteral("współautor"));

    // Choosing an entry other than the first ticks the row's box by itself, and going back to
    // entry 0 unticks it. This is why the second request carries no researchType although the
    // first one did.
    k.c_szukaj_pracy_rodzaj->setCurrentIndex(k.c_szukaj_pracy_rodzaj->findText(
        QStringLiteral("praca habilitacyjna")));
    EXPECT_TRUE(k.cb_szukaj_pracy_rodzaj->isChecked());
    Szukaj();
    k.c_szukaj_pracy_rodzaj->setCurrentIndex(0);
    EXPECT_FALSE(k.cb_szukaj_pracy_rodzaj->isChecked());
    k.c_szukaj_pracy_osoba_funkcja->setCurrentIndex(
        k.c_szukaj_pracy_osoba_funkcja->findText(QStringLiteral("promotor")));
    Szukaj();
    // The surname typed in capitals goes out as "szymań%": lower case, the Polish letter included,
    // with the wildcard behind it while entry 2 of the matching list is chosen.
    Wpisz(k.e_szukaj_pracy_osoba_nazwisko, QStringLiteral("SZYMAŃ"));
    k.c_szukaj_pracy_osoba_nazwisko->setCurrentIndex(2);
    // "12x" is no number, so the identifier's box stays unticked and the third request holds only
    // the surname and the function left from the second search.
    Wpisz(k.e_szukaj_pracy_ID, QStringLiteral("12x"));
    // Return pressed in an edit must start the search just as the button does.
    QTest::keyClick(k.e_szukaj_pracy_osoba_nazwisko, Qt::Key_Return);
    const auto sent = Wyslane("getResearchList");
    // An ASSERT and not an EXPECT, because the next lines index the vector and would read past its
    // end if a request were missing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], (Elements{{"researchRequest/researchType", "praca habilitacyjna"}}));
    EXPECT_EQ(sent[1], (Elements{{"researchRequest/personType", "promotor"}}));
    EXPECT_EQ(sent[2], (Elements{{"researchRequest/personSurname", "szymań%"},
                                 {"researchRequest/personType", "promotor"}}));
    EXPECT_FALSE(k.cb_szukaj_pracy_ID->isChecked());
    // The directory's one promoter named so.
    EXPECT_TRUE(Strona().contains(QStringLiteral("Sieci neuronowe w sterowaniu napędami")));
    // The stored list is checked as markup here, since the entry's link carries the work's
    // identifier in its address and the plain text would not show it.
    EXPECT_TRUE(k.F_lista_prac_html.contains(QStringLiteral("http://praca_id.3003")));
    EXPECT_TRUE(k.F_lista_prac_html.contains(QStringLiteral("promotor:</td>")));
    EXPECT_TRUE(k.F_lista_prac_html.contains(QStringLiteral(".kolumna_wyniki_01")));
    Parsuje(k.F_lista_prac_html);
    // The busy signs must be gone after the answer. An override cursor left behind would stay on
    // every window of the application.
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Nothing usable: nothing sent.
    k.c_szukaj_pracy_osoba_funkcja->setCurrentIndex(0);
    // Spaces alone are no criterion. With the kind and the function at entry 0 and the identifier
    // unticked, nothing remains to ask for, so the count stays at 3.
    k.e_szukaj_pracy_osoba_nazwisko->setText(QStringLiteral("  "));
    Szukaj();
    EXPECT_EQ(Wyslane("getResearchList").size(), 3u);
}

// Follows the page from list to detail and back, then opens the same detail a second way, from the
// identifier already on the card. The two ways differ in which buttons and panels are shown.
TEST_F(SzukajPracy, AnEntryShowsTheWorkAndAnIdentifiedWorkOpensOnItsDetail) {
    Tf_karta& k = *okno_;
    k.b_nostryfikacja_znajdzClick();
    k.c_szukaj_pracy_rodzaj->setCurrentIndex(4);
    Szukaj();
    Screenshot(okno_.get(), QStringLiteral("lista"));
    // The signal is emitted directly in place of a click on the link. The address ends with a
    // slash, which must not get into the identifier: the request has to carry "3002".
    emit k.wb_szukaj_pracy->anchorClicked(QUrl(QStringLiteral("http://praca_id.3002/")));
    EXPECT_EQ(Wyslane("getResearchDetailsById").back(), (Elements{{"arg0", "3002"}}));
    // A displayed detail brings up Panel149, which goes away again on the return to the list, and
    // enables assigning, as there is now a work to assign.
    EXPECT_TRUE(k.Panel149->isVisible());
    EXPECT_TRUE(k.b_szukanie_pracy_przypisz->isEnabled());
    EXPECT_TRUE(Strona().contains(QStringLiteral("Autor rozprawy habilitacyjnej:")));
    Screenshot(okno_.get(), QStringLiteral("szczegoly"));
    // Links inside a work's detail go nowhere, https ones included.
    const size_t calls = standin_->Log().size();
    // The third address has the prefix of an entry but no number after it; the others are no
    // entries at all. The whole log is counted, so a request of another operation would be noticed
    // too.
    for (const char* address : {"https://x.example.invalid", "http://x.example.invalid",
                                "http://praca_id.abc", "file:///etc/passwd"})
        emit k.wb_szukaj_pracy->anchorClicked(QUrl(QString::fromUtf8(address)));
    EXPECT_EQ(standin_->Log().size(), calls);
    // The way back shows the list from memory: the text is there again while the number of calls
    // has not grown.
    QTest::mouseClick(k.Button33, Qt::LeftButton);
    EXPECT_FALSE(k.Panel149->isVisible());
    EXPECT_TRUE(Strona().contains(QStringLiteral("Katalizatory żelazowe w syntezie amoniaku")));
    EXPECT_EQ(standin_->Log().size(), calls);

    // "pokaż opis pracy w bazie QIM": the identified work's detail.
    k.QIM_praca_id->SetCaption(QStringLiteral("3002"));
    // Opened this way there is no list behind the detail, so both the criteria panel and Panel149
    // stay hidden. Removing the identifier is offered in place of assigning, because the card
    // already has its work.
    k.b_nostryfikacja_pokazClick();
    EXPECT_EQ(Wyslane("getResearchDetailsById").back(), (Elements{{"arg0", "3002"}}));
    EXPECT_TRUE(k.b_szukanie_pracy_usun_id->isVisible());
    EXPECT_FALSE(k.b_szukanie_pracy_przypisz->isVisible());
    EXPECT_FALSE(k.Panel144->isVisible());
    EXPECT_FALSE(k.Panel149->isVisible());
    EXPECT_EQ(k.e_szukaj_pracy_ID->text(), QStringLiteral("3002"));
}

// Escape leaves the work search by its "wróć", from the criteria and from
// the result area, putting nothing on the card; opened by the
// nostrification question the page shows no "wróć", and Escape leaves it
// where it is rather than answer for the user.
TEST_F(SzukajPracy, EscapeLeavesThePageByItsBackButtonWhereItHasOne) {
    Tf_karta& k = *okno_;
    // Keyboard focus is given only inside an active window. Without this wait
    // QApplication::focusWidget() could be null when the key is sent.
    k.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    // Each pass opens the page anew, because Escape in the previous pass has already left it for
    // dane_podst.
    for (bool wynik : {false, true}) {
        SCOPED_TRACE(wynik ? "result area" : "identifier edit");
        k.QIM_praca_id->SetCaption(QStringLiteral("3002"));
        k.b_nostryfikacja_pokazClick();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
        ASSERT_TRUE(k.b_szukanie_pracy_wroc->isVisible());
        // The two branches have different pointer types; casting one to QWidget* gives the
        // conditional a common type.
        QWidget* focus = wynik ? static_cast<QWidget*>(k.wb_szukaj_pracy) : k.e_szukaj_pracy_ID;
        focus->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // The key goes to the widget that really holds the focus after the events have run, which
        // need not be the one that was asked to take it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCoreApplication::processEvents();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
        // The identifier on the card is the same as before: leaving by Escape neither clears nor
        // replaces it.
        EXPECT_EQ(k.QIM_praca_id->text(), QStringLiteral("3002"));
    }
    // From here the page is opened by the nostrification question, the case where Escape must do
    // nothing.
    k.cb_rodzaj_pracy->setCurrentIndex(4);
    k.PageControl1->setCurrentWidget(k.nostryfikacja);
    QTest::mouseClick(k.Button31, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
    // Taken only after the page is open, since setting the kind of work above may itself mark the
    // card as changed. The comparison then covers Escape alone.
    const bool zmienione = k.F_zmienione;
    k.e_szukaj_pracy_tytul->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
    EXPECT_EQ(k.F_zmienione, zmienione);
}

// Each case gives the kind of work on the card, the entry the page must then have preset, and
// whether its row is ticked. Kind 4 presets "praca habilitacyjna" and kind 2 "praca doktorska",
// while kind 1 leaves the list at its first entry and the row unticked.
TEST_F(SzukajPracy, TakOfTheNostrificationQuestionOpensThePreparedSearch) {
    Tf_karta& k = *okno_;
    const struct {
        int kind;
        const char* preset;
        bool ticked;
    } cases[] = {{4, "praca habilitacyjna", true}, {2, "praca doktorska", true},
                 {1, "-- wybierz --", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        k.cb_rodzaj_pracy->setCurrentIndex(c.kind);
        // A title left from an earlier search would narrow the new one, so opening the page has to
        // empty it.
        k.e_szukaj_pracy_tytul->setText(QStringLiteral("stary tytuł"));
        k.PageControl1->setCurrentWidget(k.nostryfikacja);
        // Kind 2 is answered with a button of its own; the other two cases share Button31.
        QTest::mouseClick(c.kind == 2 ? k.Button35 : k.Button31, Qt::LeftButton);
        EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
        EXPECT_EQ(k.c_szukaj_pracy_rodzaj->currentText(), QString::fromUtf8(c.preset));
        EXPECT_EQ(k.cb_szukaj_pracy_rodzaj->isChecked(), c.ticked);
        EXPECT_TRUE(k.e_szukaj_pracy_tytul->text().isEmpty());
        // In this mode the question needs an answer, so "wróć" is hidden and the button for a work
        // that cannot be found takes part, though it stays disabled until a search has been
        // answered.
        EXPECT_EQ(k.F_TypWyszukiwaniaWWW, twNostryfikacja);
        EXPECT_TRUE(k.b_szukanie_pracy_przypisz->isVisible());
        EXPECT_FALSE(k.b_szukanie_pracy_przypisz->isEnabled());
        EXPECT_FALSE(k.b_szukanie_pracy_usun_id->isVisible());
        EXPECT_FALSE(k.b_szukanie_pracy_wroc->isVisible());
        EXPECT_TRUE(k.b_szukanie_pracy_nie_ma->isVisible());
        // "nie mogę znaleźć pracy" once a search is answered, left of
        // "wybierz wyświetlaną pracę".
        EXPECT_FALSE(k.b_szukanie_pracy_nie_ma->isEnabled());
        // The buttons stand 4 pixels apart: one at x = 10 with a width of 100 puts the next at
        // 114.
        EXPECT_EQ(k.b_szukanie_pracy_przypisz->x(),
                  k.b_szukanie_pracy_nie_ma->x() + k.b_szukanie_pracy_nie_ma->width() + 4);
    }
    // The last case left no kind chosen, so one is picked by hand to give the search a criterion.
    k.c_szukaj_pracy_rodzaj->setCurrentIndex(4);
    Szukaj();
    EXPECT_TRUE(k.b_szukanie_pracy_nie_ma->isEnabled());
}

// The layout is computed from the font's metrics, so the same relations are checked at two sizes
// and not as fixed coordinates.
TEST_F(SzukajPracy, CriteriaAreLaidOutFromTwoPixels) {
    Tf_karta& k = *okno_;
    k.b_nostryfikacja_znajdzClick();
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        // Pending events are run first so that the positions read below are those of the new font.
        QCoreApplication::processEvents();
        // All five check boxes share one width, the text "instytucja wykonująca" in the current
        // font plus 32 pixels. If the text takes 130 pixels, each box is 162 wide, which keeps the
        // fields to their right in one column.
        const int box =
            QFontMetrics(k.F_Font).horizontalAdvance(QStringLiteral("instytucja wykonująca")) + 32;
        // The right edges are measured against this width less 4: with 400 pixels the fields must
        // end at 396.
        const int client = k.Panel148->ClientWidth();
        for (QCheckBox* row : {k.cb_szukaj_pracy_rodzaj, k.cb_szukaj_pracy_tytul,
                               k.cb_szukaj_pracy_ID, k.cb_szukaj_pracy_osoba_funkcja,
                               k.cb_szukaj_pracy_osoba_nazwisko}) {
            EXPECT_EQ(row->x(), 2);
            EXPECT_EQ(row->width(), box);
        }
        // Pick lists stretched, edits stretched, the ID where "Ω" stands.
        for (QWidget* right : {static_cast<QWidget*>(k.c_szukaj_pracy_rodzaj),
                               static_cast<QWidget*>(k.c_szukaj_pracy_osoba_funkcja),
                               static_cast<QWidget*>(k.e_szukaj_pracy_tytul),
                               static_cast<QWidget*>(k.e_szukaj_pracy_ID)})
            EXPECT_EQ(right->x() + right->width(), client - 4);
        // The identifier's edit starts at the left edge of the title's symbol button, and by the
        // loop above ends with the other fields.
        EXPECT_EQ(k.e_szukaj_pracy_ID->x(), k.sb_szukaj_pracy_tytul->x());
        EXPECT_LT(k.e_szukaj_pracy_ID->y(), k.Label148->y());
        EXPECT_LT(k.Label148->y(), k.cb_szukaj_pracy_osoba_funkcja->y());
        // The minimum follows the left edge of the title's edit, so an edit starting at 150 gives
        // 254. The panel therefore cannot be narrowed until the edit vanishes.
        EXPECT_EQ(k.Panel144->MinWidth(), k.e_szukaj_pracy_tytul->x() + 104);
    }
}

// Makes pictures for the eye and has no expectations of its own. The text returned by Czcionka
// starts each picture's name, which keeps the two sizes apart.
TEST_F(SzukajPracy, ScreenshotsAtTwoSizes) {
    Tf_karta& k = *okno_;
    k.b_nostryfikacja_znajdzClick();
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        const QString size = Czcionka(points);
        k.c_szukaj_pracy_rodzaj->setCurrentIndex(3);
        Szukaj();
        Screenshot(okno_.get(), size + QStringLiteral("-lista"));
        emit k.wb_szukaj_pracy->anchorClicked(QUrl(QStringLiteral("http://praca_id.3002")));
        Screenshot(okno_.get(), size + QStringLiteral("-szczegoly"));
        // Back to the list, so that the next size starts with the criteria on show.
        QTest::mouseClick(k.Button33, Qt::LeftButton);
    }
}

// A list on each of the three pages, then a new font from "Czcionka".
TEST_F(SzukajPracy, ANewFontRestylesEveryListAndEachPageKeepsItsOwn) {
    // The work page is filled last and is therefore the current one when the font changes; the
    // other two lists have to be restyled while their pages are hidden.
    Tf_karta& k = *okno_;
    k.b_osoby_szukajClick();
    k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Kowal"));
    QTest::mouseClick(k.b_szukaj_osoby, Qt::LeftButton);
    k.b_instytucje_szukajClick();
    k.e_szukaj_instytucji_nazwa_inst->setText(QStringLiteral("politechnika"));
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    k.b_nostryfikacja_znajdzClick();
    k.c_szukaj_pracy_rodzaj->setCurrentIndex(3);
    Szukaj();
    // Copies from before the change, to be compared with the fields once these have been
    // rewritten.
    const QString osoby = k.F_lista_osob_html;
    const QString instytucje = k.F_lista_instytucji_html;
    const QString prace = k.F_lista_prac_html;

    // The answer is queued before the action is triggered, because the trigger does not return
    // until the modal dialog is closed.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
        window->findChild<QComboBox*>(QStringLiteral("sizes"))->setCurrentText(QStringLiteral("16"));
        EXPECT_TRUE(qxpClickButton(window, u"OK"));
    }));
    k.Czcionka1->trigger();
    // No answer left over means that the dialog really opened and took it.
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    for (const QString* list : {&k.F_lista_osob_html, &k.F_lista_instytucji_html,
                                &k.F_lista_prac_html}) {
        // Finding the new size is not enough: the old one must be gone too, or the rules would
        // have been added to and not replaced.
        EXPECT_TRUE(list->contains(QStringLiteral("font-size: 16pt"))) << list->toStdString();
        EXPECT_FALSE(list->contains(QStringLiteral("font-size: 12pt")));
    }
    // Every list keeps its own rules and its rows.
    EXPECT_TRUE(k.F_lista_prac_html.contains(QStringLiteral(".kolumna_wyniki_01")));
    EXPECT_TRUE(k.F_lista_prac_html.contains(QStringLiteral(".kolumna_wyniki_02")));
    EXPECT_TRUE(k.F_lista_instytucji_html.contains(QStringLiteral("<style>.wyniki_tabela")));
    EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("<style type=\"text/css\">")));
    // Cuts off everything before the closing style tag. Equal remainders show that the font change
    // touched the rules alone and left the rows as they were.
    const auto body = [](const QString& html) { return html.mid(html.indexOf(u"</style>")); };
    EXPECT_EQ(body(k.F_lista_osob_html), body(osoby));
    EXPECT_EQ(body(k.F_lista_instytucji_html), body(instytucje));
    EXPECT_EQ(body(k.F_lista_prac_html), body(prace));
    EXPECT_TRUE(Strona().contains(QStringLiteral("Sieci neuronowe")));

    // A status page keeps its paragraph's rule in the new font.
    k.F_lista_osob_html = k.strona_statusu(2);
    // A status page sits in the same field as a list would, so the refresh must recognise it and
    // give it the rule for its paragraph, not the rules of a results table.
    k.odswiez_wyniki();
    EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("<style>p { font-family: ")));
    EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("font-size: 16pt;")));
    EXPECT_TRUE(k.F_lista_osob_html.contains(
        QStringLiteral("<p>W systemie brak danych spełniających podane kryterium.</p>")));
    // The real list is put back because the last step of the test looks for "Kowalski" on the
    // person page.
    k.F_lista_osob_html = osoby;
    k.odswiez_wyniki();

    // A detail open on the active page is shown again through its entry link.
    emit k.wb_szukaj_pracy->anchorClicked(QUrl(QStringLiteral("http://praca_id.3002")));
    const size_t details = Wyslane("getResearchDetailsById").size();
    // The font is set directly this time, without the dialog, to try the refresh alone. The detail
    // is fetched again, hence one request more, and its identifier stays the current one.
    k.F_Font = QFont(QStringLiteral("Arial"), 14);
    k.odswiez_wyniki();
    EXPECT_EQ(Wyslane("getResearchDetailsById").size(), details + 1);
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("3002"));

    // Each page's way back shows its own list.
    QTest::mouseClick(k.Button33, Qt::LeftButton);
    // The stored markup is turned into plain text by a second browser, so both sides have gone
    // through the same conversion and differ only if the content does.
    EXPECT_EQ(k.wb_szukaj_pracy->toPlainText(), [&] {
        QTextBrowser b;
        b.setHtml(k.F_lista_prac_html);
        return b.toPlainText();
    }());
    // These handlers are called directly, as the work page is still the current one and the
    // buttons of the other two are not on show.
    k.Button37Click();
    EXPECT_TRUE(k.wb_szukaj_instytucji->toPlainText().contains(QStringLiteral("Politechnika")));
    k.Button36Click();
    EXPECT_TRUE(k.wb_szukaj_osoby->toPlainText().contains(QStringLiteral("Kowalski")));
}

TEST_F(SzukajPracy, CriteriaPanelWidthsSurviveClosingAndReopening) {
    QFile ini(folder_.filePath(QStringLiteral("zorvik.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // Only the font is written, so the widths of the panels are absent and the defaults must
    // apply.
    ini.write("[Font]\nName=Arial\nSize=12\n");
    ini.close();
    okno_->wczytaj_ustawienia();
    // Missing keys: a third of the pages' width each.
    const int third = okno_->PageControl1->contentsRect().width() / 3;
    // The third gives way to the panel's minimum when it is narrower: pages 900 wide give 300, but
    // a minimum of 320 would win.
    EXPECT_EQ(okno_->Panel131->Width(), std::max(third, okno_->Panel131->MinWidth()));
    // Three different widths, so that keys mixed up between the panels would show.
    okno_->Panel131->SetWidth(501);
    okno_->Panel139->SetWidth(502);
    okno_->Panel144->SetWidth(503);
    // Closing is what writes the widths. The new window is built before the old one is destroyed,
    // so it can learn them only from the file.
    okno_->close();
    okno_ = std::make_unique<Tf_karta>();
    okno_->wczytaj_ustawienia();
    EXPECT_EQ(okno_->Panel131->Width(), 501);
    EXPECT_EQ(okno_->Panel139->Width(), 502);
    EXPECT_EQ(okno_->Panel144->Width(), 503);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Wo_Width=501")));
    EXPECT_TRUE(text.contains(QStringLiteral("Wi_Width=502")));
    EXPECT_TRUE(text.contains(QStringLiteral("Wp_Width=503")));
}

// The empty answer of a detail operation, as the server would send it.
std::string PustySzczegol(const std::string& aOperacja, const char* aWynik) {
    // The operation and the result element are parameters because the two services name them
    // differently: the institution's answer comes in returnBlob, the work's in return. The code is
    // 0 and the content empty, so the answer is well formed but holds no document.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
           "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body><ns2:" +
           aOperacja + "Response xmlns:ns2=\"" + std::string(kBrevianServiceNs) + "\"><" +
           aWynik + "><content></content><responseCode>0</responseCode></" + aWynik +
           "></ns2:" + aOperacja + "Response></S:Body></S:Envelope>";
}

// What the person page mends holds for the institution and work pages:
// 64-bit identifiers, addresses that are no number, empty documents.
TEST_F(SzukajPracy, InstitutionAndWorkEntriesReadTheirIdentifiersSoundly) {
    Tf_karta& k = *okno_;
    // Whatever differs between the two pages is in this table, so one loop puts both through the
    // same steps.
    const struct {
        QTextBrowser* browser;
        const char* prefix;
        std::string operation;
        const char* result;
        const char* element;
    } pages[] = {
        {k.wb_szukaj_instytucji, "http://inst_id.", "getInstitutionDetailsById", "returnBlob", "id"},
        {k.wb_szukaj_pracy, "http://praca_id.", "getResearchDetailsById", "return", "arg0"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.operation);
        const QString prefix = QString::fromLatin1(p.prefix);
        // 8589934593 is 2 to the power of 33, plus 1. Cut to 32 bits it would become 1 and ask for
        // another record without any error.
        emit p.browser->anchorClicked(QUrl(prefix + QStringLiteral("8589934593/")));
        ASSERT_EQ(Wyslane(p.operation).size(), 1u);
        EXPECT_EQ(Wyslane(p.operation).back(), (Elements{{p.element, "8589934593"}}));
        EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("8589934593"));
        // None of these tails is a usable identifier: letters, nothing, a negative number, and
        // twenty digits that exceed 64 bits. The count staying at 1 shows that they were dropped
        // before a request was made.
        for (const char* tail : {"12x", "", "-5", "99999999999999999999"})
            emit p.browser->anchorClicked(QUrl(prefix + QString::fromLatin1(tail)));
        EXPECT_EQ(Wyslane(p.operation).size(), 1u);
        // Scripted only now, since the first click of the pass needed an ordinary answer.
        standin_->ScriptRaw(p.operation, 200, "text/xml; charset=utf-8",
                            PustySzczegol(p.operation, p.result));
        emit p.browser->anchorClicked(QUrl(prefix + QStringLiteral("7")));
        EXPECT_EQ(Wyslane(p.operation).size(), 2u);
        EXPECT_EQ(p.browser->toPlainText(),
                  QStringLiteral("W systemie brak danych spełniających podane kryterium."));
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
    // An answer without a document gives nothing to assign, so both choosing buttons must be
    // disabled at the end.
    EXPECT_FALSE(k.b_szukanie_pracy_przypisz->isEnabled());
    EXPECT_FALSE(k.b_szukanie_instytucji_przypisz->isEnabled());
}

// A token made in the last second of a quarter hour that reaches the server
// in the next one is refused, and the detail comes with no document: the
// page says so in the words of code 3, asks nothing again, and the user's
// next click shows the detail.
TEST_F(SzukajPracy, ADetailRefusedAtTheTurnOfAQuarterHourSaysSo) {
    using namespace std::chrono;
    Tf_karta& k = *okno_;
    // One row for each search page, with the button that takes the displayed record and a piece of
    // text found only once the detail has arrived.
    const struct {
        QTextBrowser* browser;
        QPushButton* choose;
        const char* address;
        std::string operation;
        const char* detail;
    } pages[] = {
        {k.wb_szukaj_osoby, k.b_szukanie_osoby_przypisz, "http://osoba_id.1001",
         "getPersonDetailsById", "Id osoby: "},
        {k.wb_szukaj_instytucji, k.b_szukanie_instytucji_przypisz, "http://inst_id.2002",
         "getInstitutionDetailsById", "Wydział Elektroniki i Technik Informacyjnych"},
        {k.wb_szukaj_pracy, k.b_szukanie_pracy_przypisz, "http://praca_id.3002",
         "getResearchDetailsById", "Autor rozprawy habilitacyjnej:"},
    };
    const local_seconds quarter = TZegarTestowy::kChwila + minutes{8}; // 9:15
    for (const auto& p : pages) {
        SCOPED_TRACE(p.operation);
        const QUrl address(QString::fromLatin1(p.address));
        // The two arguments are the time the token is made and the time it reaches the server.
        // Both are 9:14 here, within one quarter, so the detail is shown and gives the next step
        // something to clear.
        zegar_.Ustaw(quarter - minutes{1}, quarter - minutes{1});
        emit p.browser->anchorClicked(address);
        EXPECT_TRUE(p.browser->toPlainText().contains(QString::fromUtf8(p.detail)));

        // Made at 9:14:59 and received at 9:15:00: one second apart, yet in different quarters, so
        // the server refuses the token.
        zegar_.Ustaw(quarter - seconds{1}, quarter);
        emit p.browser->anchorClicked(address);
        const auto log = standin_->Log();
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // logged.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().operation, p.operation);
        EXPECT_FALSE(log.back().tokenAccepted);
        EXPECT_EQ(p.browser->toPlainText(),
                  QStringLiteral("Pobranie danych z systemu Kestrava nie jest możliwe - brak "
                                 "bezpiecznego połączenia."));
        // The detail shown before must not linger as the current document, or the choosing button
        // could put a record on the card that is no longer displayed.
        EXPECT_EQ(k.F_XmlDocument, nullptr);
        EXPECT_FALSE(p.choose->isEnabled());
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

        // Both times are 9:15:00 now, so the token is good again. Three requests in all, one for
        // each click, prove that the refusal was not followed by a retry.
        zegar_.Ustaw(quarter, quarter);
        emit p.browser->anchorClicked(address);
        EXPECT_EQ(Wyslane(p.operation).size(), 3u);
        EXPECT_TRUE(p.browser->toPlainText().contains(QString::fromUtf8(p.detail)));
        EXPECT_TRUE(p.choose->isEnabled());
    }
}

} // namespace karta_szukaj_pracy_test
