// Putting a found person, institution, workplace or work on the card, and
// the ways back from the search pages, against a stand-in of the central
// database.
#include "card/karta/KartaTestSupport.h"
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "card/dialogs/wiadomosc.h"
#include "card/components/ComboBoxPR.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"
#include "platform/xml/qxpXml.h"

#include <QAction>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

namespace karta_przypisz_test {

class Przypisz : public TSzukajTest {
protected:
    // The base class runs first because okno_ is dereferenced right after it. Events are processed
    // at the end so that the font change has been laid out before a test looks at positions,
    // visibility or pictures.
    void SetUp() override {
        TSzukajTest::SetUp();
        // The program font applied as at start: buttons fit their captions.
        okno_->ustawfonty(okno_.get());
        QCoreApplication::processEvents();
    }

    // The list page of section aSekcja holding aTyp, on a card of kind of
    // work aRodzaj, its editor opened for a new entry.
    void Edytor(const QString& aSekcja, TTypObiektu aTyp, int aRodzaj = 1) {
        // The section's list page has to be in place before the add button is pressed, since the
        // new entry belongs to the section and type shown there.
        sekcja_testowa(*okno_, aSekcja, aTyp, aRodzaj);
        okno_->tb_wykazy_dodajClick();
        QCoreApplication::processEvents();
    }

    // aXml as the detail document last shown, for receiver aTyp.
    void Dokument(TTypWyszukiwaniaWWW aTyp, const std::string& aXml) {
        // The receiver is set together with the document because one handler can serve two
        // receivers: b_szukanie_instytucji_przypiszClick fills the institution for twInstytucja
        // and the person's workplace for twMiejscePracy. A document planted with a stale receiver
        // would land in the wrong fields.
        okno_->F_TypWyszukiwaniaWWW = aTyp;
        okno_->F_XmlDocument =
            std::make_unique<TqxpXmlDocument>(TqxpXmlDocument::Parse(aXml));
    }

    // The degrees ticked in the person editor, in the list's order.
    QStringList Zaznaczone() const {
        // Reads the tick marks, not the selected or current row, which are separate states of the
        // list. Expected values must follow the list's order, which need not be the order of the
        // words in a title.
        QStringList ticked;
        const TqxpCheckListBox& list = *okno_->clb_stopien;
        for (int i = 0; i < list.count(); ++i)
            if (list.Checked(i))
                ticked << list.item(i)->text();
        return ticked;
    }

    QString Podpowiedz() const { return okno_->podpowiedz->toPlainText(); }
    // Builds the expected help text for comparison with Podpowiedz. The hint is read as plain
    // text, where a line break is a newline, so "a<br>b" is turned into "a", newline, "b". The
    // result depends on the kind of work and the receiver at the moment of the call, so call it
    // after the action under test.
    QString Pomoc(const char* aKlucz) const {
        return Tf_karta::tekst_pomocy(QString::fromUtf8(aKlucz),
                                      okno_->cb_rodzaj_pracy->currentIndex(),
                                      okno_->F_TypWyszukiwaniaWWW)
            .split(QStringLiteral("<br>"))
            .join(u'\n');
    }

    // The tree panel is expanded (its collapse button shown).
    bool Rozwiniete() const { return !okno_->SpeedButton1->isHidden(); }

    // The message box's text and visible button captions, answered with
    // its only button.
    void Ostrzezenie(const QString& aTekst) {
        // Only queues the answer, so it must be called before the handler that opens the box, as a
        // modal box holds up its caller until it is answered. The text is captured by value
        // because the lambda runs after this method has returned. Callers then check that
        // qxpPendingModalAnswers() is 0, which proves that the box did appear.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([aTekst](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            // A failed ASSERT here leaves the lambda alone, not the test that queued it.
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Label1->text(), aTekst);
            QStringList shown;
            // Just the visible buttons are collected, so the comparison with the single caption
            // "Dalej" also proves that the other two are not shown.
            for (QToolButton* b :
                 {form->SpeedButtonPR1, form->SpeedButtonPR2, form->SpeedButtonPR3})
                if (b->isVisible())
                    shown << b->text();
            EXPECT_EQ(shown, QStringList{QStringLiteral("Dalej")});
            EXPECT_TRUE(qxpClickButton(window, u"Dalej"));
        }));
    }

    // Both tests that expect "Polska" as a preset choice call this, and they do so before Edytor
    // opens the editor.
    void Slowniki() { slowniki_testowe(*okno_); }
    static bool Wymagana(const QWidget* label) { return wymagana(label); }

    // The content is pasted in as it is, with no escaping, so it must be well-formed XML. Its
    // element order is kept, which matters because the person handler depends on where the
    // identifier stands.
    static std::string Osoba(const std::string& aTresc) {
        return "<PRACOWNIK_NAUKOWY>" + aTresc + "</PRACOWNIK_NAUKOWY>";
    }
};

// Follows the whole path with no planted document: editor, search page, result list, details,
// assignment, and back to the editor with the person's data locked.
TEST_F(Przypisz, AFoundPersonIsChosenEndToEndThroughTheStandIn) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    QTest::mouseClick(k.b_osoby_szukaj, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_FALSE(Rozwiniete());
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(
        k.c_szukaj_osoby_nazwisko->findText(QStringLiteral("zaczyna się")));
    QTest::mouseClick(k.b_szukaj_osoby, Qt::LeftButton);
    const QStringList links = Linki(k.F_lista_osob_html, QStringLiteral("http://osoba_id."));
    ASSERT_FALSE(links.isEmpty());
    // The browser's signal is emitted directly, which spares the test from finding the link's
    // position on the screen.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(links.front()));
    // A mouse click on a disabled button does nothing, so without this check a failure to load the
    // details would show up only later, as wrong field values.
    ASSERT_TRUE(k.b_szukanie_osoby_przypisz->isEnabled());
    QTest::mouseClick(k.b_szukanie_osoby_przypisz, Qt::LeftButton);

    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.osoba_id->text(), QStringLiteral("1001"));
    EXPECT_EQ(k.e_imie1->text(), QStringLiteral("Jan"));
    EXPECT_EQ(k.e_imie2->text(), QStringLiteral("Maria"));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Kowalski"));
    EXPECT_EQ(Zaznaczone(), (QStringList{QStringLiteral("prof."), QStringLiteral("dr hab.")}));
    // The casts give the braced list one element type. Its pointers are of different widget
    // classes, and a range-for over such a list could not deduce a common type.
    for (QWidget* locked : {static_cast<QWidget*>(k.e_imie1), static_cast<QWidget*>(k.e_imie2),
                            static_cast<QWidget*>(k.e_przedrostek),
                            static_cast<QWidget*>(k.e_nazwisko),
                            static_cast<QWidget*>(k.clb_stopien)})
        EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
    EXPECT_TRUE(k.b_osoby_pokaz->isVisible());
    EXPECT_FALSE(k.b_osoby_szukaj->isVisible());
    EXPECT_EQ(k.cb_rodzaj_osoby->currentText(),
              QStringLiteral("osoba zidentyfikowana w bazie QIM XAW"));
    EXPECT_EQ(Podpowiedz(), Pomoc("Znaleziona osoba"));
    EXPECT_TRUE(k.Button9->isEnabled());
    // The identified person's rows: names and degrees, nothing else.
    for (QWidget* row : {k.p_imie1, k.p_imie2, k.p_nazwisko, k.Panel70})
        EXPECT_TRUE(row->isVisible()) << row->objectName().toStdString();
    // The prefix row is in this list because "Kowalski" contains no blank and so yields no prefix.
    // For a surname such as "van der Berg" the same action shows the row.
    for (QWidget* row : {k.p_przedrostek, k.p_data_ur, k.p_plec, k.p_pesel, k.p_Memo2, k.p_praca,
                         k.p_m_pracy, k.p_obywatelstwo, k.p_praca_adres, k.p_telefon_publiczny,
                         k.p_email_kontaktowy, k.p_email_publiczny, k.p_telefon_kontaktowy,
                         k.p_dyscyplina_osoby})
        EXPECT_FALSE(row->isVisible()) << row->objectName().toStdString();
    // The search page collapsed the tree; choosing expands it again.
    EXPECT_TRUE(Rozwiniete());
    Screenshot(okno_.get(), QStringLiteral("znaleziona-osoba"));
}

// A found person's degree list, disabled, shows only the person's degrees:
// no row the user clicked in an earlier editor stays drawn as chosen.
TEST_F(Przypisz, AFoundPersonsDegreesShowNoRowOfAnEarlierEditor) {
    Tf_karta& k = *okno_;
    Slowniki();
    // An earlier editor: a new person, a degree clicked, the entry skipped.
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    // Going to the search page and straight back, with nobody chosen, is how a test gets the
    // editor of a new person, in which the degrees can be edited.
    QTest::mouseClick(k.b_osoby_szukaj, Qt::LeftButton);
    QTest::mouseClick(k.b_szukanie_osoby_wroc, Qt::LeftButton);
    ASSERT_TRUE(k.clb_stopien->isVisible());
    const int dr = k.clb_stopien->IndexOf(QStringLiteral("dr"));
    ASSERT_GE(dr, 0);
    // Item views receive mouse events on their viewport, so the click goes there, at the centre of
    // the row's rectangle. It makes "dr" the current row, which is the leftover state this test is
    // about.
    QTest::mouseClick(k.clb_stopien->viewport(), Qt::LeftButton, {},
                      k.clb_stopien->visualItemRect(k.clb_stopien->item(dr)).center());
    ASSERT_EQ(k.clb_stopien->currentRow(), dr);
    QTest::mouseClick(k.Button12, Qt::LeftButton);
    // The change flag and the edit lock are reset by hand so that the second editor opens on a
    // form that counts as unedited.
    k.F_zmienione = false;
    k.blokada_edycji(false);

    // The next editor takes a found person.
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    EXPECT_EQ(k.clb_stopien->currentRow(), -1);
    QTest::mouseClick(k.b_osoby_szukaj, Qt::LeftButton);
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("kowal"));
    QTest::mouseClick(k.b_szukaj_osoby, Qt::LeftButton);
    const QStringList links = Linki(k.F_lista_osob_html, QStringLiteral("http://osoba_id."));
    ASSERT_FALSE(links.isEmpty());
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(links.front()));
    QTest::mouseClick(k.b_szukanie_osoby_przypisz, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
    ASSERT_FALSE(k.clb_stopien->isEnabled());
    EXPECT_EQ(Zaznaczone(), (QStringList{QStringLiteral("prof."), QStringLiteral("dr hab.")}));
    // Ticks and the current row are checked apart: the person's two degrees must be ticked while
    // no row is current or selected. The picture then confirms that nothing else is drawn as
    // chosen.
    EXPECT_EQ(k.clb_stopien->currentRow(), -1);
    EXPECT_TRUE(k.clb_stopien->selectedItems().isEmpty());
    CompareScreenshot(k.Panel70, QStringLiteral("testdata/ekrany/stopnie_znalezionej_osoby.png"));
}

// Some degrees are the beginning of longer ones: "dr" of "dr hab.", and "prof." of "prof. zagr.".
// The longer form must win and use up its words, otherwise the shorter degree would be ticked as
// well.
TEST_F(Przypisz, DegreesAreTickedByTheLongestFormFirst) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    struct Case {
        const char* title;
        QStringList ticked;
    };
    // For "prof. zagr. dr hab." exactly two ticks are expected. "prof. zagr." takes the first two
    // words, so plain "prof." stays unticked, and "dr hab." takes the rest, so plain "dr" stays
    // unticked. In "dr inż." no longer form fits, and "dr" itself is ticked.
    const Case cases[] = {
        {"prof. dr hab. inż.", {"prof.", "dr hab.", "inż."}},
        {"dr hab. inż.", {"dr hab.", "inż."}},
        {"prof. zagr. dr hab.", {"prof. zagr.", "dr hab."}},
        {"dr inż.", {"dr", "inż."}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Every degree ticked before: the unmatched ones are unticked.
        for (int i = 0; i < k.clb_stopien->count(); ++i)
            k.clb_stopien->SetChecked(i, true);
        // The identifier comes before the title on purpose, as the person handler gives up on a
        // document whose identifier is not where it expects it.
        Dokument(twOsoba, Osoba(std::string("<ID>7</ID><PELEN_TYTUL>") + c.title +
                                "</PELEN_TYTUL><NAZWISKO>Nowak</NAZWISKO>"));
        k.b_szukanie_osoby_przypiszClick();
        EXPECT_EQ(Zaznaczone(), c.ticked);
        EXPECT_EQ(k.osoba_id->text(), QStringLiteral("7"));
    }
}

TEST_F(Przypisz, ASurnameIsSplitAtItsLastBlank) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    struct Case {
        const char* surname;
        const char* prefixBefore;
        const char* prefix;
        const char* rest;
    };
    // In "van der Berg" the last blank stands before "Berg", giving the prefix "van der" and the
    // surname "Berg". "Kowalski" has no blank, so nothing is split off and the prefix already in
    // the field, "de", stays and keeps its row visible.
    const Case cases[] = {
        {"van der Berg", "", "van der", "Berg"},
        {"Kowalski", "de", "de", "Kowalski"},
        {"de la Cruz", "", "de la", "Cruz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surname);
        // Set anew in each round, because the round before leaves its own prefix in the field and
        // a surname without a blank would keep it.
        k.e_przedrostek->setText(QString::fromUtf8(c.prefixBefore));
        Dokument(twOsoba,
                 Osoba(std::string("<ID>8</ID><NAZWISKO>") + c.surname + "</NAZWISKO>"));
        k.b_szukanie_osoby_przypiszClick();
        EXPECT_EQ(k.e_przedrostek->text(), QString::fromUtf8(c.prefix));
        EXPECT_EQ(k.e_nazwisko->text(), QString::fromUtf8(c.rest));
        // The prefix row only when there is one.
        EXPECT_EQ(k.p_przedrostek->isVisible(), *c.prefix != 0);
    }
    // Element names are compared ignoring the case of A to Z.
    Dokument(twOsoba, Osoba("<id>9</id><Imie1>Ewa</Imie1><nazwisko>Zięba</nazwisko>"));
    k.b_szukanie_osoby_przypiszClick();
    EXPECT_EQ(k.osoba_id->text(), QStringLiteral("9"));
    EXPECT_EQ(k.e_imie1->text(), QStringLiteral("Ewa"));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Zięba"));
}

// Fixes how far the handler gets when the title precedes the identifier: the title, as first
// element, is still turned into ticks, but the identifier and surname after it are ignored, the
// editor stays unlocked and the page does not change.
TEST_F(Przypisz, WithoutTheIdentifierFirstNothingAfterTheFirstElementIsTaken) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    k.b_osoby_szukajClick();
    // A marker value: finding "przed" afterwards proves that the surname was not written at all,
    // which an empty field could not show.
    k.e_nazwisko->setText(QStringLiteral("przed"));
    Dokument(twOsoba, Osoba("<PELEN_TYTUL>dr inż.</PELEN_TYTUL><ID>5</ID>"
                            "<NAZWISKO>Nowak</NAZWISKO>"));
    k.b_szukanie_osoby_przypiszClick();
    EXPECT_EQ(Zaznaczone(), (QStringList{QStringLiteral("dr"), QStringLiteral("inż.")}));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("przed"));
    EXPECT_TRUE(k.osoba_id->text().isEmpty());
    EXPECT_TRUE(k.e_nazwisko->isEnabled());
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
}

TEST_F(Przypisz, AnIdentifierThatIsNoNumberIsNotTaken) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    // The cases cover trailing text, a number of twenty digits that does not fit in 64 bits, no
    // digits at all, a blank between digits, and the hexadecimal and exponent notations that a
    // lenient conversion might accept.
    for (const char* id : {"12; drop", "99999999999999999999", "", "12 34", "0x10", "1e3"}) {
        SCOPED_TRACE(id);
        const std::string ident = std::string("<ID>") + id + "</ID>";
        // A person: the whole action stops at the identifier.
        k.b_osoby_szukajClick();
        // The marker shows that the first name, which follows the identifier in the document, was
        // not written either.
        k.e_imie1->setText(QStringLiteral("przed"));
        Dokument(twOsoba, Osoba(ident + "<IMIE1>Jan</IMIE1><NAZWISKO>Nowak</NAZWISKO>"));
        k.b_szukanie_osoby_przypiszClick();
        EXPECT_TRUE(k.osoba_id->text().isEmpty());
        EXPECT_EQ(k.e_imie1->text(), QStringLiteral("przed"));
        EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);

        // An institution and a workplace.
        Dokument(twInstytucja, "<INSTYTUCJA>" + ident +
                                   "<NAZWA_W_INDEKSIE_P>A;B</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
        k.b_szukanie_instytucji_przypiszClick();
        EXPECT_TRUE(k.instytucja_id->text().isEmpty());
        // The form is still on the person search page here, since this test never opens the
        // institution search. The check is therefore that the institution editor was not entered,
        // not that a certain page was kept.
        EXPECT_NE(k.PageControl1->currentWidget(), k.instytucje);
        // Identifier and name are preset so that both outcomes can be told apart from leftovers:
        // the identifier must stay empty and the name must keep its marker.
        k.m_pracy_id->SetCaption(QString());
        k.e_praca->setText(QStringLiteral("przed"));
        Dokument(twMiejscePracy, "<INSTYTUCJA>" + ident +
                                     "<NAZWA_W_INDEKSIE_P>A</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
        k.b_szukanie_instytucji_przypiszClick();
        EXPECT_TRUE(k.m_pracy_id->text().isEmpty());
        EXPECT_EQ(k.e_praca->text(), QStringLiteral("przed"));

        // A work: nothing more is done.
        k.cb_rodzaj_pracy->setCurrentIndex(1);
        // Cleared in each round so that the two checks below speak for this call alone. The flag
        // staying false shows that the handler left before marking the card as changed.
        k.QIM_praca_id->SetCaption(QString());
        k.F_zmienione = false;
        Dokument(twPraca, "<PRACA_BADAWCZA>" + ident +
                              "<RODZAJ_PRACY_P>praca doktorska</RODZAJ_PRACY_P></PRACA_BADAWCZA>");
        k.b_szukanie_pracy_przypiszClick();
        EXPECT_TRUE(k.QIM_praca_id->text().isEmpty());
        EXPECT_FALSE(k.F_zmienione);
    }
    // A number with blanks around it, and the largest 64-bit one, are.
    Dokument(twOsoba, Osoba("<ID> 9223372036854775807 </ID><NAZWISKO>Nowak</NAZWISKO>"));
    // 9223372036854775807 is the largest signed 64-bit value, 2^63 - 1, so this is the upper edge
    // of what is accepted. The blanks around it are dropped from the stored identifier.
    k.b_szukanie_osoby_przypiszClick();
    EXPECT_EQ(k.osoba_id->text(), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
}

// Fills the person's fields, partly through a document and partly by hand, and then checks that
// removing the identification empties them, unlocks the editor and shows the rows that a new
// person needs.
TEST_F(Przypisz, RemovingAPersonsIdentificationMakesANewPerson) {
    Tf_karta& k = *okno_;
    Slowniki();
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    k.b_osoby_szukajClick();
    // The surname has a prefix so that e_przedrostek is filled too; otherwise its being empty
    // after the removal would prove nothing.
    Dokument(twOsoba, Osoba("<ID>1001</ID><PELEN_TYTUL>dr</PELEN_TYTUL><IMIE1>Jan</IMIE1>"
                            "<NAZWISKO>van Nowak</NAZWISKO>"));
    k.b_szukanie_osoby_przypiszClick();
    // The workplace and e-mail are written straight into the fields, as the person document brings
    // neither.
    k.m_pracy_id->SetCaption(QStringLiteral("55"));
    k.e_praca->setText(QStringLiteral("Wydział"));
    k.e_email_kontaktowy->setText(QStringLiteral("a@b.pl"));
    k.b_osoby_szukajClick();
    ASSERT_TRUE(k.b_szukanie_osoby_usun_id->isVisible());
    // Reset after the setup, which may itself have marked the card as changed, so that a true flag
    // below comes from the removal.
    k.F_zmienione = false;
    QTest::mouseClick(k.b_szukanie_osoby_usun_id, Qt::LeftButton);

    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_TRUE(k.F_zmienione);
    for (QLineEdit* edit : {k.e_imie1, k.e_imie2, k.e_przedrostek, k.e_nazwisko, k.e_praca,
                            k.e_email_kontaktowy}) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
        // e_praca is left out of the enabled check: at this point no workplace has been chosen and
        // its row is hidden.
        EXPECT_TRUE(edit->objectName() == QStringLiteral("e_praca") || edit->isEnabled());
    }
    EXPECT_TRUE(k.osoba_id->text().isEmpty());
    EXPECT_TRUE(k.m_pracy_id->text().isEmpty());
    EXPECT_TRUE(Zaznaczone().isEmpty());
    EXPECT_TRUE(k.clb_stopien->isEnabled());
    EXPECT_EQ(k.cb_plec->currentIndex(), 0);
    EXPECT_EQ(k.cb_obywatelstwo->currentText(), QStringLiteral("Polska"));
    // No discipline is chosen after a removal, whereas returning from the search page as a new
    // person selects index 0, as the next test shows. The two ways to a new person are not
    // interchangeable.
    EXPECT_EQ(k.cb_dyscyplina_osoby->currentIndex(), -1);
    EXPECT_EQ(k.cb_rodzaj_osoby->currentText(), QStringLiteral("nowa osoba do bazy QIM XAW"));
    EXPECT_TRUE(k.b_osoby_szukaj->isVisible());
    EXPECT_FALSE(k.b_osoby_pokaz->isVisible());
    // The workplace not chosen: no unit name nor address.
    EXPECT_EQ(k.cb_rodzaj_m_pracy->currentIndex(), -1);
    // With index -1 the combo box shows its placeholder, so this is the text the user sees while
    // no workplace has been chosen.
    EXPECT_EQ(k.cb_rodzaj_m_pracy->placeholderText(),
              QStringLiteral("najpierw wyszukaj w bazie QIM XAW"));
    EXPECT_TRUE(k.b_m_pracy_szukaj->isVisible());
    EXPECT_FALSE(k.b_m_pracy_pokaz->isVisible());
    EXPECT_FALSE(k.p_praca->isVisible());
    EXPECT_FALSE(k.p_praca_adres->isVisible());
    // The section has contact rows.
    for (QWidget* row : {k.p_imie2, k.Panel70, k.p_pesel, k.p_plec, k.p_data_ur, k.p_m_pracy,
                         k.p_obywatelstwo, k.p_dyscyplina_osoby, k.p_Memo2,
                         k.p_telefon_publiczny, k.p_email_kontaktowy, k.p_email_publiczny,
                         k.p_telefon_kontaktowy})
        EXPECT_TRUE(row->isVisible()) << row->objectName().toStdString();
    EXPECT_FALSE(k.Memo2->toPlainText().isEmpty());
    EXPECT_FALSE(k.Memo2->toPlainText().contains(u'\n'));
    EXPECT_EQ(Podpowiedz(), Pomoc("Nowa osoba"));
    EXPECT_TRUE(Rozwiniete());

    // Another section has none.
    k.F_wybrane = QStringLiteral("Promotor pracy");
    // Changing F_wybrane alone is enough to switch sections here, without opening another editor,
    // because the removal handler decides on the contact rows when it runs.
    k.b_osoby_szukajClick();
    k.b_szukanie_osoby_usun_idClick();
    EXPECT_FALSE(k.p_email_kontaktowy->isVisible());
    EXPECT_FALSE(k.p_telefon_publiczny->isVisible());
}

// The same return button leads to three editor layouts: a new person with the section's rows, an
// identified person with names and degrees, and a publication's author with the names alone. What
// decides is whether osoba_id is filled and which section is in F_wybrane.
TEST_F(Przypisz, ReturningFromThePersonPageSetsTheEditorUpForItsState) {
    Tf_karta& k = *okno_;
    Slowniki();
    Edytor(QStringLiteral("Autor pracy"), toOsoba);
    QTest::mouseClick(k.b_osoby_szukaj, Qt::LeftButton);
    ASSERT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
    // The names typed as search terms are carried into the new person's fields, so the user does
    // not have to type them again.
    k.e_szukaj_osoby_imie->setText(QStringLiteral("Anna"));
    k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Lis"));
    QTest::mouseClick(k.b_szukanie_osoby_wroc, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.e_imie1->text(), QStringLiteral("Anna"));
    EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Lis"));
    EXPECT_EQ(k.cb_rodzaj_osoby->currentIndex(), 1);
    EXPECT_EQ(Podpowiedz(), Pomoc("Nowa osoba"));
    EXPECT_TRUE(k.p_email_kontaktowy->isVisible());
    EXPECT_TRUE(Wymagana(k.l_email_kontaktowy));
    EXPECT_TRUE(Wymagana(k.l_telefon_kontaktowy));
    EXPECT_FALSE(k.p_praca->isVisible());
    EXPECT_EQ(k.cb_dyscyplina_osoby->currentIndex(), 0);
    EXPECT_TRUE(Rozwiniete());

    // An identified person goes back to its names and degrees.
    k.b_osoby_szukajClick();
    Dokument(twOsoba, Osoba("<ID>3</ID><IMIE1>Jan</IMIE1><NAZWISKO>Nowak</NAZWISKO>"));
    k.b_szukanie_osoby_przypiszClick();
    k.b_osoby_szukajClick();
    // The caption follows the identifier: with osoba_id filled the button reads "wróć", with it
    // empty "nowa osoba".
    EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("wróć"));
    k.b_szukanie_osoby_wrocClick();
    EXPECT_EQ(k.cb_rodzaj_osoby->currentIndex(), 0);
    EXPECT_EQ(Podpowiedz(), Pomoc("Znaleziona osoba"));
    EXPECT_FALSE(k.p_imie2->isVisible());
    EXPECT_FALSE(k.p_pesel->isVisible());
    EXPECT_TRUE(k.Panel70->isVisible());

    // A publication's author gets only the names.
    k.osoba_id->SetCaption(QString());
    // The identifier was cleared just before, so this is a new person and the short layout can
    // only come from the section.
    k.F_wybrane = QStringLiteral("Publikacje będące wynikiem pracy");
    k.b_osoby_szukajClick();
    k.b_szukanie_osoby_wrocClick();
    EXPECT_TRUE(k.p_imie1->isVisible());
    EXPECT_TRUE(k.p_nazwisko->isVisible());
    for (QWidget* row : {k.p_imie2, k.p_przedrostek, k.Panel70, k.p_plec, k.p_pesel, k.p_Memo2,
                         k.p_data_ur, k.p_obywatelstwo, k.p_dyscyplina_osoby, k.p_m_pracy,
                         k.p_praca, k.p_email_kontaktowy})
        EXPECT_FALSE(row->isVisible()) << row->objectName().toStdString();
}

// The indexed name is cut at semicolons, blanks around the parts are trimmed, and there are at
// most five levels. Whatever is left over stays together in the fifth: "A;B;C;D;E;F" gives "A",
// "B", "C", "D" and "E;F".
TEST_F(Przypisz, AnInstitutionsNameIsSplitIntoLevels) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Instytucja realizująca"), toInstytucja);
    struct Case {
        const char* name;
        QStringList levels;
    };
    const Case cases[] = {
        {"A;B;C;D;E;F", {"A", "B", "C", "D", "E;F"}},
        {" Uniwersytet ; Wydział ;Katedra ", {"Uniwersytet", "Wydział", "Katedra", "", ""}},
        {"Politechnika", {"Politechnika", "", "", "", ""}},
        {"A;B;C;D;E", {"A", "B", "C", "D", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from the search page again, so that the check for the institution
        // editor proves a page change and not the result of the round before.
        k.b_instytucje_szukajClick();
        Dokument(twInstytucja, std::string("<INSTYTUCJA><ID>2001</ID><NAZWA_W_INDEKSIE_P>") +
                                   c.name + "</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
        k.b_szukanie_instytucji_przypiszClick();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
        // The form's arrays are used from index 1 to match the level numbers, while the expected
        // list starts at 0, hence level - 1. Unused levels are locked as well, though their rows
        // are hidden.
        for (int level = 1; level <= 5; ++level) {
            EXPECT_EQ(k.e_instytucja_nazwa[level]->text(), c.levels[level - 1]) << level;
            EXPECT_FALSE(k.e_instytucja_nazwa[level]->isEnabled()) << level;
            EXPECT_EQ(k.p_instytucja_nazwa[level]->isVisible(), !c.levels[level - 1].isEmpty())
                << level;
        }
    }
}

TEST_F(Przypisz, AThreeLevelUnitMayHaveASubUnitAdded) {
    Tf_karta& k = *okno_;
    Edytor(QStringLiteral("Instytucja realizująca"), toInstytucja);
    QTest::mouseClick(k.b_instytucje_szukaj, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_instytucji);
    // Another element stands before the identifier here and the institution is still taken. This
    // differs from a person, where the identifier has to come first.
    Dokument(twInstytucja, "<INSTYTUCJA><NAZWA_P>x</NAZWA_P><ID>2002</ID><NAZWA_W_INDEKSIE_P>"
                           "Politechnika Warszawska;Wydział Elektroniki;Instytut Radioelektroniki"
                           "</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
    // The document was planted without a search, so the button is enabled by hand; otherwise the
    // click below would have no effect.
    k.b_szukanie_instytucji_przypisz->setEnabled(true);
    QTest::mouseClick(k.b_szukanie_instytucji_przypisz, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_EQ(k.instytucja_id->text(), QStringLiteral("2002"));
    EXPECT_TRUE(k.b_dodaj_podrzedna[4]->isVisible());
    EXPECT_TRUE(k.b_dodaj_podrzedna[4]->isEnabled());
    // The remove button of level 4 shows next to the add button but is disabled, as no sub-unit
    // has been added yet.
    EXPECT_TRUE(k.b_usun_podrzedna[4]->isVisible());
    EXPECT_FALSE(k.b_usun_podrzedna[4]->isEnabled());
    for (int level : {2, 3}) {
        EXPECT_FALSE(k.b_dodaj_podrzedna[level]->isVisible()) << level;
        EXPECT_FALSE(k.b_usun_podrzedna[level]->isVisible()) << level;
    }
    EXPECT_FALSE(k.Panel30->isVisible());
    EXPECT_EQ(k.cb_rodzaj_instytucji->currentText(),
              QStringLiteral("instytucja zidentyfikowana w bazie QIM"));
    EXPECT_FALSE(k.b_instytucje_szukaj->isVisible());
    EXPECT_TRUE(k.b_instytucje_pokaz->isVisible());
    EXPECT_TRUE(k.b_instytucje_pokaz->isEnabled());
    EXPECT_TRUE(k.Button18->isEnabled());
    EXPECT_TRUE(k.jest_nowa->text().isEmpty());
    EXPECT_EQ(Podpowiedz(), Pomoc("Znaleziona jednostka"));
    EXPECT_TRUE(Rozwiniete());
    // The rows stacked without gaps: level 3 right under level 2.
    EXPECT_EQ(k.p_instytucja_nazwa[3]->y(),
              k.p_instytucja_nazwa[2]->y() + k.p_instytucja_nazwa[2]->height());
    Screenshot(okno_.get(), QStringLiteral("jednostka-trzy-poziomy"));

    // Adding the sub-unit is then the editor's own.
    QTest::mouseClick(k.b_dodaj_podrzedna[4], Qt::LeftButton);
    EXPECT_TRUE(k.p_instytucja_nazwa[4]->isVisible());
    // The address panel, hidden for the identified unit, appears once a new sub-unit is added to
    // it.
    EXPECT_TRUE(k.Panel30->isVisible());
}

TEST_F(Przypisz, RemovingAndReturningOnTheInstitutionPage) {
    Tf_karta& k = *okno_;
    Slowniki();
    Edytor(QStringLiteral("Instytucja realizująca"), toInstytucja);
    k.b_instytucje_szukajClick();
    Dokument(twInstytucja, "<INSTYTUCJA><ID>2002</ID><NAZWA_W_INDEKSIE_P>A;B"
                           "</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
    k.b_szukanie_instytucji_przypiszClick();
    // A foreign caption is planted so that the check after the return proves that the caption was
    // set again and not merely left alone.
    k.Panel78->SetCaption(QStringLiteral("inny"));

    // "wróć" to the identified unit, with the list page's caption.
    k.b_instytucje_szukajClick();
    QTest::mouseClick(k.b_szukanie_instytucji_wroc, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_EQ(k.Panel78->Caption(), QStringLiteral("Instytucja realizująca"));
    EXPECT_EQ(k.cb_rodzaj_instytucji->currentIndex(), 1);
    EXPECT_TRUE(k.p_instytucja_nazwa[2]->isVisible());
    EXPECT_FALSE(k.p_instytucja_nazwa[3]->isVisible());
    EXPECT_FALSE(k.Panel30->isVisible());
    EXPECT_TRUE(Rozwiniete());

    // "usuń identyfikację": a new institution, the tree left collapsed.
    k.b_instytucje_szukajClick();
    EXPECT_FALSE(Rozwiniete());
    // Typed in so that the removal has an address field to empty.
    k.e_instytucja_kod_pocztowy->setText(QStringLiteral("00-001"));
    QTest::mouseClick(k.b_szukanie_instytucji_usun_id, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
    EXPECT_FALSE(Rozwiniete());
    EXPECT_TRUE(k.instytucja_id->text().isEmpty());
    // jest_nowa becomes "1" through the removal but is empty again after the later return with
    // "nowa instytucja", although both end in the editor of a new institution. Code that reads it
    // cannot take an empty value to mean an identified one.
    EXPECT_EQ(k.jest_nowa->text(), QStringLiteral("1"));
    for (int level = 1; level <= 5; ++level) {
        EXPECT_TRUE(k.e_instytucja_nazwa[level]->text().isEmpty());
        EXPECT_TRUE(k.e_instytucja_nazwa[level]->isEnabled());
        EXPECT_EQ(k.p_instytucja_nazwa[level]->isVisible(), level == 1);
    }
    EXPECT_FALSE(k.b_dodaj_podrzedna[2]->isVisible());
    EXPECT_TRUE(k.Panel30->isVisible());
    EXPECT_TRUE(k.e_instytucja_kod_pocztowy->text().isEmpty());
    EXPECT_EQ(k.cb_instytucje_kraj->currentText(), QStringLiteral("Polska"));
    EXPECT_EQ(k.cb_rodzaj_instytucji->currentText(), QStringLiteral("nowa instytucja do bazy QIM"));
    EXPECT_TRUE(k.b_instytucje_szukaj->isVisible());
    EXPECT_FALSE(k.b_instytucje_pokaz->isVisible());
    EXPECT_EQ(Podpowiedz(), Pomoc("Nowa jednostka"));
    // The address right under the first level.
    EXPECT_EQ(k.Panel30->y(), k.p_instytucja_nazwa[1]->y() + k.p_instytucja_nazwa[1]->height());

    // "nowa instytucja" back to the new one.
    k.b_instytucje_szukajClick();
    EXPECT_EQ(k.b_szukanie_instytucji_wroc->text(), QStringLiteral("nowa instytucja"));
    k.b_szukanie_instytucji_wrocClick();
    // Index 3 goes with a new institution and index 1 with an identified one, as the checks
    // earlier in this test show.
    EXPECT_EQ(k.cb_rodzaj_instytucji->currentIndex(), 3);
    EXPECT_TRUE(k.e_instytucja_nazwa[1]->isEnabled());
    EXPECT_FALSE(k.b_dodaj_podrzedna[2]->isEnabled());
    EXPECT_TRUE(k.jest_nowa->text().isEmpty());
    EXPECT_TRUE(k.Panel30->isVisible());
    EXPECT_EQ(Podpowiedz(), Pomoc("Nowa jednostka"));
}

TEST_F(Przypisz, AWorkplaceTakesTheWholeNameAndCanBeRemoved) {
    Tf_karta& k = *okno_;
    Slowniki();
    Edytor(QStringLiteral("Kierownik pracy"), toOsoba);
    k.b_osoby_szukajClick();
    k.b_szukanie_osoby_wrocClick();
    ASSERT_FALSE(k.p_praca->isVisible());
    QTest::mouseClick(k.b_m_pracy_szukaj, Qt::LeftButton);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_instytucji);
    // An address from an earlier workplace: choosing an identified one must both hide its row and
    // empty the field, or the old address would stay on the card unseen.
    k.e_praca_adres->setText(QStringLiteral("ul. Stara 1"));
    // The name contains a semicolon on purpose. For an institution it would be cut into two
    // levels, but a workplace has a single field and takes the text whole.
    Dokument(twMiejscePracy, "<INSTYTUCJA><ID>2002</ID><NAZWA_W_INDEKSIE_P>Politechnika; "
                             "Wydział</NAZWA_W_INDEKSIE_P></INSTYTUCJA>");
    k.b_szukanie_instytucji_przypiszClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_EQ(k.m_pracy_id->text(), QStringLiteral("2002"));
    EXPECT_EQ(k.e_praca->text(), QStringLiteral("Politechnika; Wydział"));
    EXPECT_FALSE(k.e_praca->isEnabled());
    EXPECT_TRUE(k.p_praca->isVisible());
    EXPECT_FALSE(k.p_praca_adres->isVisible());
    EXPECT_TRUE(k.e_praca_adres->text().isEmpty());
    EXPECT_EQ(k.cb_rodzaj_m_pracy->currentIndex(), 0);
    EXPECT_TRUE(k.b_m_pracy_pokaz->isVisible());
    EXPECT_FALSE(k.b_m_pracy_szukaj->isVisible());
    EXPECT_TRUE(Rozwiniete());
    // The institution's own fields are not touched.
    EXPECT_TRUE(k.instytucja_id->text().isEmpty());

    // Removed: a new workplace with its address.
    QTest::mouseClick(k.b_m_pracy_pokaz, Qt::LeftButton);
    k.F_zmienione = false;
    // This handler also serves the institution page. It acts on the workplace because the search
    // page was opened from the workplace's button just before.
    k.b_szukanie_instytucji_usun_idClick();
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    EXPECT_TRUE(k.m_pracy_id->text().isEmpty());
    EXPECT_TRUE(k.e_praca->text().isEmpty());
    EXPECT_TRUE(k.e_praca->isEnabled());
    EXPECT_TRUE(k.p_praca->isVisible());
    EXPECT_TRUE(k.p_praca_adres->isVisible());
    EXPECT_EQ(k.p_praca_adres->y(), k.p_praca->y() + k.p_praca->height());
    EXPECT_EQ(k.cb_rodzaj_m_pracy->currentIndex(), 1);
    EXPECT_TRUE(k.Button9->isEnabled());
    EXPECT_TRUE(k.F_zmienione);

    // "wróć" keeps a new person's new workplace.
    k.b_m_pracy_szukajClick();
    // Coming back with no identifier must not reset the choice: the index stays 1, new workplace,
    // and the address row remains visible.
    k.b_szukanie_instytucji_wrocClick();
    EXPECT_EQ(k.cb_rodzaj_m_pracy->currentIndex(), 1);
    EXPECT_TRUE(k.p_praca_adres->isVisible());
    EXPECT_TRUE(k.p_dyscyplina_osoby->isVisible());
    EXPECT_TRUE(k.p_Memo2->isVisible());
}

// The kind of the chosen work is compared with the kind of work on the card: index 2 accepts only
// a doctoral work and index 4 only a habilitation. On a mismatch a warning is shown, no identifier
// is stored and the search page stays open.
TEST_F(Przypisz, AWorksKindIsCheckedAgainstTheNostrifiedDegree) {
    Tf_karta& k = *okno_;
    k.cb_rodz_zglo->setCurrentIndex(2);
    const auto praca = [](const char* kind) {
        return std::string("<PRACA_BADAWCZA><ID>3002</ID><RODZAJ_PRACY_P>") + kind +
               "</RODZAJ_PRACY_P></PRACA_BADAWCZA>";
    };
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    k.b_nostryfikacja_znajdzClick();
    Dokument(twPraca, praca("praca habilitacyjna"));
    Ostrzezenie(QStringLiteral(
        "Wskazana praca nie jest pracą doktorską!\nProszę wybrać opis właściwej pracy."));
    k.b_szukanie_pracy_przypiszClick();
    // Zero pending answers proves that the warning was really shown; without this a missing box
    // would go unnoticed.
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    EXPECT_TRUE(k.QIM_praca_id->text().isEmpty());
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);

    k.cb_rodzaj_pracy->setCurrentIndex(4);
    Dokument(twPraca, praca("praca doktorska"));
    Ostrzezenie(QStringLiteral(
        "Wskazana praca nie jest pracą habilitacyjną!\nProszę wybrać opis właściwej pracy."));
    k.b_szukanie_pracy_przypiszClick();
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    EXPECT_TRUE(k.QIM_praca_id->text().isEmpty());

    // The kind's case does not matter; a later element overrides.
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    // The flag and Button7 are put in the opposite state first, so that the checks below show what
    // this assignment did.
    k.F_zmienione = false;
    k.Button7->setEnabled(false);
    // The first pair, 1 and "inna", would be refused on its own. The work is accepted as 3002, so
    // the kind is judged only after the whole document has been read, with the last value of each
    // element.
    Dokument(twPraca, "<PRACA_BADAWCZA><ID>1</ID><RODZAJ_PRACY_P>inna</RODZAJ_PRACY_P>"
                      "<ID>3002</ID><RODZAJ_PRACY_P>Praca Doktorska</RODZAJ_PRACY_P>"
                      "</PRACA_BADAWCZA>");
    k.b_szukanie_pracy_przypiszClick();
    EXPECT_EQ(k.QIM_praca_id->text(), QStringLiteral("3002"));
    EXPECT_EQ(k.cb_rodzaj_nostryfikacji->currentIndex(), 0);
    // isHidden() reports the widget's own state, even when a parent is not on the screen, where
    // isVisible() would be false for both buttons.
    EXPECT_TRUE(k.b_nostryfikacja_znajdz->isHidden());
    EXPECT_FALSE(k.b_nostryfikacja_pokaz->isHidden());
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button7->isEnabled());
    EXPECT_TRUE(k.Button8->isEnabled());
    EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
    // The edit lock.
    EXPECT_FALSE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.Drukuj1->isEnabled());
    EXPECT_TRUE(Rozwiniete());
}

// A nostrification may start from a work found in the database, which gives a short section tree,
// or without one, which gives the full tree for the kind of work.
TEST_F(Przypisz, ANostrificationStartsFromTheChosenWorkOrWithoutOne) {
    Tf_karta& k = *okno_;
    // The trees to expect: the nostrification alone, and the kind's whole.
    const auto sekcje = [&] {
        QStringList names;
        for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1))
            names << node->text(0);
        return names;
    };
    // Builds a tree for reference with the same ustaw_drzewo the form offers, so no section names
    // are written out here. The flag is set between clearing and building, and both tree and flag
    // are reset afterwards to leave nothing behind for the actual test.
    const auto drzewo = [&](bool aTylko) {
        k.wyczysc_wszystko();
        k.F_TylkoNostryfikacja = aTylko;
        k.ustaw_drzewo(2);
        const QStringList names = sekcje();
        k.wyczysc_wszystko();
        k.F_TylkoNostryfikacja = false;
        return names;
    };
    const QStringList tylko = drzewo(true);
    const QStringList cale = drzewo(false);
    // If both trees were alike, the comparisons below could not tell the two ways apart.
    ASSERT_LT(tylko.size(), cale.size());

    // Brings the form to the work search by way of the nostrification question. It is a lambda, so
    // a failed ASSERT in it ends only the lambda and the test goes on.
    const auto pytanie = [&] {
        k.F_zmienione = false;
        k.cb_rodzaj_pracy->setCurrentIndex(2);
        k.cb_rodz_zglo->setCurrentIndex(2);
        k.Button13Click();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.nostryfikacja);
        QTest::mouseClick(k.Button31, Qt::LeftButton);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
        // The receiver is twNostryfikacja and not twPraca, though the search page and the assign
        // handler are the same. That is what makes the assignment build a tree here.
        ASSERT_EQ(k.F_TypWyszukiwaniaWWW, twNostryfikacja);
    };
    pytanie();
    Dokument(twNostryfikacja, "<PRACA_BADAWCZA><ID>3001</ID><RODZAJ_PRACY_P>praca doktorska"
                              "</RODZAJ_PRACY_P></PRACA_BADAWCZA>");
    k.b_szukanie_pracy_przypiszClick();
    EXPECT_TRUE(k.F_TylkoNostryfikacja);
    EXPECT_EQ(k.QIM_praca_id->text(), QStringLiteral("3001"));
    EXPECT_EQ(sekcje(), tylko);

    k.wyczysc_wszystko();
    k.F_TylkoNostryfikacja = false;
    // The first half left an identifier, a tree and the flag. All are cleared so that the second
    // half starts as if no work had been chosen.
    k.QIM_praca_id->SetCaption(QString());
    pytanie();
    // No search was made in this test, so the button is enabled by hand to let the click through.
    k.b_szukanie_pracy_nie_ma->setEnabled(true);
    QTest::mouseClick(k.b_szukanie_pracy_nie_ma, Qt::LeftButton);
    EXPECT_FALSE(k.F_TylkoNostryfikacja);
    EXPECT_TRUE(k.QIM_praca_id->text().isEmpty());
    EXPECT_EQ(sekcje(), cale);
}

// Unlike removing a person or an institution, which leads back to the editor, this stays on the
// search page, emptied and ready for a new search.
TEST_F(Przypisz, RemovingAWorksIdentificationKeepsTheSearchPage) {
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    // The state of an identified work is put together by hand: the identifier and index 0 of the
    // combo box, which changes to 1 once the identification is gone.
    k.QIM_praca_id->SetCaption(QStringLiteral("3002"));
    k.cb_rodzaj_nostryfikacji->setCurrentIndex(0);
    k.PageControl1->setCurrentWidget(k.dane_podst);
    k.b_nostryfikacja_pokazClick();
    ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
    // The details have to be on show first, or the empty browser after the removal would prove
    // nothing.
    ASSERT_FALSE(k.wb_szukaj_pracy->toPlainText().isEmpty());
    k.e_szukaj_pracy_tytul->setText(QStringLiteral("x"));
    QTest::mouseClick(k.b_szukanie_pracy_usun_id, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_pracy);
    EXPECT_TRUE(k.wb_szukaj_pracy->toPlainText().isEmpty());
    EXPECT_TRUE(k.QIM_praca_id->text().isEmpty());
    EXPECT_EQ(k.cb_rodzaj_nostryfikacji->currentIndex(), 1);
    EXPECT_FALSE(k.b_nostryfikacja_znajdz->isHidden());
    EXPECT_TRUE(k.b_nostryfikacja_pokaz->isHidden());
    EXPECT_TRUE(k.e_szukaj_pracy_tytul->text().isEmpty());
    EXPECT_TRUE(k.e_szukaj_pracy_ID->text().isEmpty());
    EXPECT_TRUE(k.b_szukanie_pracy_przypisz->isVisible());
    // The assign button is back in view but disabled, as no work's details are shown any more.
    EXPECT_FALSE(k.b_szukanie_pracy_przypisz->isEnabled());
    EXPECT_FALSE(k.b_szukanie_pracy_usun_id->isVisible());
    EXPECT_TRUE(k.Panel144->isVisible());

    // "wróć": the basic data, the lock lifted, the tree left collapsed.
    k.blokada_edycji(true);
    // The edit lock was switched on by hand just before, so the enabled tree and print action
    // below can only come from this return.
    QTest::mouseClick(k.b_szukanie_pracy_wroc, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_TRUE(k.Drukuj1->isEnabled());
    EXPECT_FALSE(Rozwiniete());
}

} // namespace karta_przypisz_test
