// The person editor opened from the list page: the rows it shows and the
// captions it marks for each section and kind of entry, the degree rules, the
// citizenship, the keyboard and its layout, in real windows.
#include "card/karta/KartaTestSupport.h"

#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"

#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTreeWidget>

namespace karta_osoby_test {

// Drives the person page of one Tf_karta window through its own handlers and reads the outcome
// back from the widgets. Sekcja picks the section, tb_wykazy_dodajClick empties and opens the
// page, the test writes into the fields what a load would bring, and osoby_wczytana then works out
// rows, locks and required captions from that content. The order matters: fields written before
// the add are cleared by it, and fields written after osoby_wczytana have no part in what it
// decided. Case tables reuse the same window, so each round opens the section and the page afresh.
// F_zmienione and Button9 carry the "changed" state and are reset by hand before a step that
// should set them.
class Osoby : public TKartaTest {
protected:
    // Every caption of the editor by its text.
    QList<TqxpLabel*> Etykiety() const {
        const Tf_karta& k = *okno_;
        return {k.l_imie1,
                k.l_imie2,
                k.l_przedrostek,
                k.l_nazwisko,
                k.l_stopien,
                k.l_plec,
                k.l_obywatelstwo,
                k.l_pesel,
                k.l_data_ur,
                k.l_m_pracy,
                k.l_praca,
                k.l_praca_adres,
                k.l_dyscyplina_osoby,
                k.l_telefon_publiczny,
                k.l_email_kontaktowy,
                k.l_email_publiczny,
                k.l_telefon_kontaktowy};
    }

    // Goes through the captions whether or not their rows are shown, so the marking can be checked
    // even while the page shows the kind row alone. The result is keyed by caption text, which
    // makes the comparison independent of order.
    QSet<QString> Wymagane() const {
        QSet<QString> required;
        for (TqxpLabel* label : Etykiety())
            if (Wymagana(label))
                required.insert(label->text());
        return required;
    }

    // The rows of the editor that are shown, by name.
    QStringList Widoczne() const {
        // isHidden() looks at the row's own flag and not at its parents, so a row counts as shown
        // even while the page around it is not on screen. The names keep the order qxpControls
        // gives, and some tests compare that order too.
        QStringList shown;
        for (QWidget* row : qxpControls(okno_->ScrollBox4))
            if (!row->isHidden())
                shown.append(row->objectName());
        return shown;
    }

    // Collected by text and as a set, so that a test names the degrees it expects without knowing
    // their places in the list.
    QSet<QString> Zaznaczone() const {
        QSet<QString> ticked;
        for (int i = 0; i < okno_->clb_stopien->count(); ++i)
            if (okno_->clb_stopien->Checked(i))
                ticked.insert(okno_->clb_stopien->item(i)->text());
        return ticked;
    }

    // Ticks or unticks by a real click in the middle of the item's check box, so the click
    // handling runs as it does for a user. The event goes to the viewport because that is the
    // widget in which an item view receives the mouse. A failed ASSERT leaves this helper only:
    // the calling test is marked failed but goes on.
    void Kliknij(const QString& degree) {
        TqxpCheckListBox* list = okno_->clb_stopien;
        const int index = list->IndexOf(degree);
        ASSERT_GE(index, 0) << degree.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckRect(index).center());
    }

    // The editor after the data module loaded a new person in section
    // aSekcja.
    void NowaOsoba(const QString& aSekcja, TTypObiektu aTyp = toOsoba, int aRodzaj = 1) {
        // The names and the citizenship go in after the add, which would wipe them, and before
        // osoby_wczytana, which reads them. osoba_id is left empty, and that is what makes the
        // person a new one. If the combo has no "Polska", findText gives -1 and the combo is left
        // without a selection.
        Tf_karta& k = *okno_;
        Sekcja(aSekcja, aTyp, aRodzaj);
        k.tb_wykazy_dodajClick();
        k.e_imie1->setText(QStringLiteral("Anna"));
        k.e_nazwisko->setText(QStringLiteral("Nowak"));
        k.cb_obywatelstwo->setCurrentIndex(k.cb_obywatelstwo->findText(QStringLiteral("Polska")));
        k.osoby_wczytana();
    }
};

// Each round first dirties the page, then adds, so an expectation of an empty or enabled field
// proves a reset and not merely the state of a fresh window.
TEST_F(Osoby, AddShowsTheKindRowAloneAndMarksTheSectionsRequiredCaptions) {
    Tf_karta& k = *okno_;
    Slowniki();
    // Required of a person in each section; an author of a publication needs only the first two of
    // them.
    const QSet<QString> always = {QStringLiteral("Imię:"), QStringLiteral("Nazwisko:"),
                                  QStringLiteral("Tytuł/stopień naukowy:"), QStringLiteral("Płeć:"),
                                  QStringLiteral("Obywatelstwo:")};
    // Required on top of the five in the sections whose data flag is set below.
    const QSet<QString> data = {QStringLiteral("Data urodzenia:"), QStringLiteral("PESEL:"),
                                QStringLiteral("Dyscyplina KBN:")};
    const struct {
        const char* section;
        TTypObiektu type;
        bool data;
    } cases[] = {
        {"Kierownik pracy", toOsoba, true},      {"Pozostali autorzy", toOsoba, false},
        {"Autor pracy", toOsoba, true},          {"Promotor pracy", toOsoba, false},
        {"Promotor pomocniczy", toOsoba, false}, {"Doktorant", toOsoba, true},
        {"Recenzenci pracy", toOsoba, false},    {"Autorzy publikacji", toAutorPublikacji, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const bool author = c.type == toAutorPublikacji;
        Sekcja(QString::fromUtf8(c.section), c.type);
        // What an earlier entry left behind is gone.
        k.e_imie1->setText(QStringLiteral("Jan"));
        // Disabled as an identified person would leave it, so that the later check for an enabled
        // first name has something to undo.
        k.e_imie1->setEnabled(false);
        k.clb_stopien->SetChecked(3, true);
        k.e_pesel->SetText(QStringLiteral("12345678901"));
        k.e_email_kontaktowy->setText(QStringLiteral("jan@example.pl"));
        k.e_praca_adres->setText(QStringLiteral("ul. Długa 1"));
        k.cb_plec->setCurrentIndex(1);
        k.cb_dyscyplina_osoby->setCurrentIndex(2);
        k.osoba_id->SetCaption(QStringLiteral("12"));
        // Enabled beforehand, because opening the page must count as "nothing changed" and switch
        // it off again.
        k.Button9->setEnabled(true);

        k.tb_wykazy_dodajClick();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
        EXPECT_EQ(k.F_TypOperacji, toWstaw);
        EXPECT_EQ(Widoczne(), QStringList{QStringLiteral("p_rodzaj_osoby")});
        // Nothing is selected yet, so the combo displays its placeholder. The text of item 1 is
        // nevertheless already set for the section's type, ready for osoby_wczytana to select it.
        EXPECT_EQ(k.cb_rodzaj_osoby->currentIndex(), -1);
        EXPECT_EQ(k.cb_rodzaj_osoby->placeholderText(),
                  QStringLiteral("najpierw poszukaj w bazie QIM XAW"));
        EXPECT_EQ(k.cb_rodzaj_osoby->itemText(1),
                  author ? QStringLiteral("autor publikacji")
                         : QStringLiteral("nowa osoba do bazy QIM XAW"));
        EXPECT_FALSE(k.cb_rodzaj_osoby->isEnabled());
        EXPECT_TRUE(k.e_imie1->text().isEmpty());
        EXPECT_TRUE(k.e_imie1->isEnabled());
        EXPECT_TRUE(k.clb_stopien->isEnabled());
        EXPECT_FALSE(k.clb_stopien->Checked(3));
        // A masked edit with nothing typed can still return blanks for its free places, hence the
        // trim before comparing with an empty string.
        EXPECT_EQ(k.e_pesel->Text().trimmed(), QString());
        EXPECT_TRUE(k.e_email_kontaktowy->text().isEmpty());
        // Also the workplace's address, which would otherwise be stored
        // with the new person.
        EXPECT_TRUE(k.e_praca_adres->text().isEmpty());
        EXPECT_TRUE(k.osoba_id->text().isEmpty());
        EXPECT_FALSE(k.e_praca->isEnabled());
        EXPECT_EQ(k.cb_plec->currentText(), QStringLiteral("kobieta"));
        EXPECT_EQ(k.cb_obywatelstwo->currentText(), QStringLiteral("Polska"));
        EXPECT_EQ(k.cb_dyscyplina_osoby->currentIndex(), 0);
        EXPECT_EQ(k.Panel69->Caption(), QString::fromUtf8(c.section));

        // The expected set is built up in steps. "Autorzy publikacji" stays at these two captions,
        // "Promotor pracy" gets the five, and "Doktorant" the five plus three, eight in all. The
        // rows of these captions are still hidden here; the marks are set already by the add.
        QSet<QString> required = {QStringLiteral("Imię:"), QStringLiteral("Nazwisko:")};
        if (!author)
            required = always;
        if (c.data)
            required += data;
        EXPECT_EQ(Wymagane(), required);

        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QStringLiteral("Znajdź osobę")));
        EXPECT_FALSE(k.Button9->isEnabled());
        EXPECT_FALSE(k.b_osoby_szukaj->isHidden());
        EXPECT_TRUE(k.b_osoby_pokaz->isHidden());
        // The edit lock: the tree, the selector, "Plik", "Drukuj" and
        // "Koniec", never "Czcionka" or "Pomoc".
        EXPECT_FALSE(k.TreeView1->isEnabled());
        EXPECT_FALSE(k.wybieracz->isEnabled());
        EXPECT_FALSE(k.Plik1->menuAction()->isEnabled());
        EXPECT_FALSE(k.Drukuj1->isEnabled());
        EXPECT_FALSE(k.Koniec1->isEnabled());
        EXPECT_TRUE(k.Czcionka1->isEnabled());
        EXPECT_TRUE(k.Pomoc1->menuAction()->isEnabled());
    }
}

// With no entry selected in the list, the edit command has nothing to load and must behave as an
// add, hence toWstaw. The rest pins texts, masks and limits that stay the same whatever the
// section.
TEST_F(Osoby, EditOfAnEmptyRowAddsAndCaptionsReadAsDesigned) {
    Tf_karta& k = *okno_;
    Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
    k.tb_wykazy_edytujClick();
    EXPECT_EQ(k.F_TypOperacji, toWstaw);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.osoby);
    // The captions as written, quotes and all.
    EXPECT_EQ(k.l_stopien->text(), QStringLiteral("Tytuł/stopień naukowy:"));
    EXPECT_EQ(k.l_telefon_publiczny->text(), QStringLiteral("Telefon \"publiczny\":"));
    EXPECT_EQ(k.l_email_publiczny->text(), QStringLiteral("E-mail \"publiczny\":"));
    EXPECT_EQ(k.h_data_ur->text(), QStringLiteral("(dd-mm-rrrr)"));
    EXPECT_EQ(k.e_pesel->EditMask(), QStringLiteral("99999999999;1;_"));
    // The middle part of the mask, 1, keeps the literal dashes in the text. An untouched date
    // therefore reads as blanks around two dashes and not as an empty string, so code asking
    // whether a date was given cannot test for emptiness alone.
    EXPECT_EQ(k.e_data_ur->EditMask(), QStringLiteral("99\\-99\\-9999;1;_"));
    EXPECT_EQ(k.b_m_pracy_pokaz->text(), QStringLiteral("pokaz opis jednostki w bazie QIM"));
    EXPECT_EQ(k.cb_plec->count(), 2);
    EXPECT_EQ(k.cb_dyscyplina_osoby->itemText(0), QStringLiteral(" - wybierz - "));
    EXPECT_EQ(qxpClassName(k.clb_stopien), QStringLiteral("TCheckListBox"));
    EXPECT_EQ(k.clb_stopien->count(), 12);
    EXPECT_EQ(k.clb_stopien->item(4)->text(), QStringLiteral("przew. kwal. II"));
    // QLineEdit cuts longer text at maxLength, typed or set from code, so a limit lowered here
    // would silently shorten loaded data as well.
    const struct {
        QLineEdit* edit;
        int length;
    } lengths[] = {{k.e_imie1, 70},
                   {k.e_imie2, 70},
                   {k.e_przedrostek, 8},
                   {k.e_nazwisko, 70},
                   {k.e_praca, 500},
                   {k.e_praca_adres, 250},
                   {k.e_telefon_publiczny, 250},
                   {k.e_email_kontaktowy, 250},
                   {k.e_email_publiczny, 250},
                   {k.e_telefon_kontaktowy, 250}};
    for (const auto& l : lengths)
        EXPECT_EQ(l.edit->maxLength(), l.length) << l.edit->objectName().toStdString();
    EXPECT_TRUE(k.Memo2->toPlainText().contains(QStringLiteral("Administratorem danych")));
}

// A non-empty osoba_id is what makes the person identified. Such a person is shown for recognition
// only: names and degrees are locked, and the remaining personal data is emptied and not shown.
TEST_F(Osoby, AnIdentifiedPersonShowsItsNamesLockedAndItsDescriptionButton) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (const bool prefix : {true, false}) {
        SCOPED_TRACE(prefix);
        Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
        k.tb_wykazy_dodajClick();
        // As the data module loads it.
        k.osoba_id->SetCaption(QStringLiteral("17"));
        k.e_imie1->setText(QStringLiteral("Jan"));
        // Blanks only, which must count as no second name: p_imie2 is missing from the expected
        // rows in both rounds.
        k.e_imie2->setText(QStringLiteral("  "));
        k.e_przedrostek->setText(prefix ? QStringLiteral("van der") : QString());
        k.e_nazwisko->setText(QStringLiteral("Berg"));
        k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(QStringLiteral("dr")), true);
        // From here on the fields get values that an identified person must not keep. They are
        // filled so that the checks for empty fields below cannot pass by themselves.
        k.e_pesel->SetText(QStringLiteral("80010112345"));
        k.e_data_ur->SetText(QStringLiteral("01-01-1980"));
        k.m_pracy_id->SetCaption(QStringLiteral("4"));
        k.e_praca->setText(QStringLiteral("Instytut"));
        k.cb_plec->setCurrentIndex(1);
        k.osoby_wczytana();

        // The prefix row appears only when there is a prefix: five rows with "van der", four
        // without. The list is compared in order, so the prefix has to stand between the first
        // name and the surname.
        QStringList rows = {QStringLiteral("p_rodzaj_osoby"), QStringLiteral("p_imie1")};
        if (prefix)
            rows.append(QStringLiteral("p_przedrostek"));
        rows += {QStringLiteral("p_nazwisko"), QStringLiteral("Panel70")};
        EXPECT_EQ(Widoczne(), rows);
        // The casts give the braced list a single element type; without them its type could not be
        // deduced from the differing widget classes.
        for (QWidget* locked :
             {static_cast<QWidget*>(k.e_imie1), static_cast<QWidget*>(k.e_imie2),
              static_cast<QWidget*>(k.e_przedrostek), static_cast<QWidget*>(k.e_nazwisko),
              static_cast<QWidget*>(k.clb_stopien)})
            EXPECT_FALSE(locked->isEnabled()) << locked->objectName().toStdString();
        // Locking the list must not lose the degree that was loaded.
        EXPECT_EQ(Zaznaczone(), QSet<QString>{QStringLiteral("dr")});
        EXPECT_FALSE(k.b_osoby_pokaz->isHidden());
        EXPECT_TRUE(k.b_osoby_szukaj->isHidden());
        EXPECT_EQ(k.cb_rodzaj_osoby->currentText(),
                  QStringLiteral("osoba zidentyfikowana w bazie QIM XAW"));
        EXPECT_EQ(k.e_pesel->Text().trimmed(), QString());
        EXPECT_EQ(k.e_data_ur->Text(), QStringLiteral("  -  -    "));
        EXPECT_TRUE(k.m_pracy_id->text().isEmpty());
        EXPECT_TRUE(k.e_praca->text().isEmpty());
        EXPECT_EQ(k.cb_plec->currentIndex(), -1);
        EXPECT_EQ(k.cb_obywatelstwo->currentIndex(), -1);
        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QStringLiteral("Znaleziona osoba")));
        // Without a citizenship the birth date and PESEL are optional.
        EXPECT_FALSE(Wymagana(k.l_data_ur));
        EXPECT_TRUE(Wymagana(k.l_imie1));
    }
    // The pictures show the state left by the last round, the person without a prefix.
    Czcionka(12);
    Screenshot(okno_.get(), QStringLiteral("12pt"));
    Czcionka(16);
    Screenshot(okno_.get(), QStringLiteral("16pt"));
}

// Neither the section nor the kind of work decides alone. "Promotor pracy" has the contact rows
// for kind 7 but not for 1 or 8, while "Doktorant" and "Recenzenci pracy" lack them even for kind
// 7.
TEST_F(Osoby, ContactRowsFollowTheSectionAndTheKindOfWork) {
    Tf_karta& k = *okno_;
    Slowniki();
    const QStringList contacts = {
        QStringLiteral("p_telefon_publiczny"), QStringLiteral("p_email_kontaktowy"),
        QStringLiteral("p_email_publiczny"), QStringLiteral("p_telefon_kontaktowy")};
    const struct {
        const char* section;
        int kind;
        bool contact;
    } cases[] = {{"Promotor pracy", 7, true},   {"Promotor pracy", 1, false},
                 {"Promotor pracy", 8, false},  {"Kierownik pracy", 5, true},
                 {"Autor pracy", 1, true},      {"Doktorant", 7, false},
                 {"Recenzenci pracy", 7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.kind));
        NowaOsoba(QString::fromUtf8(c.section), toOsoba, c.kind);
        const QStringList shown = Widoczne();
        // The four rows come and go together, so a single flag per case is enough.
        for (const QString& row : contacts)
            EXPECT_EQ(shown.contains(row), c.contact) << row.toStdString();
        // Being shown and being required differ: the contact e-mail and telephone become required
        // along with their rows, while the public e-mail stays optional even when it is visible.
        EXPECT_EQ(Wymagana(k.l_email_kontaktowy), c.contact);
        EXPECT_EQ(Wymagana(k.l_telefon_kontaktowy), c.contact);
        EXPECT_FALSE(Wymagana(k.l_email_publiczny));
        EXPECT_EQ(k.cb_rodzaj_osoby->currentText(), QStringLiteral("nowa osoba do bazy QIM XAW"));
        EXPECT_FALSE(k.b_osoby_szukaj->isHidden());
        EXPECT_TRUE(k.b_osoby_pokaz->isHidden());
        EXPECT_TRUE(k.e_imie1->isEnabled());
        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QStringLiteral("Nowa osoba")));
        // These rows belong to a new person in each of the cases, with or without the contact
        // rows.
        for (const char* row :
             {"p_imie2", "p_przedrostek", "Panel70", "p_plec", "p_pesel", "p_data_ur",
              "p_obywatelstwo", "p_dyscyplina_osoby", "p_m_pracy", "p_Memo2"})
            EXPECT_TRUE(shown.contains(QString::fromLatin1(row))) << row;
    }
    // The font is changed before the page is filled again, so the first picture shows a page both
    // opened and loaded at that size. The second only changes the font of an open page.
    Czcionka(12);
    NowaOsoba(QStringLiteral("Promotor pracy"), toOsoba, 7);
    Screenshot(okno_.get(), QStringLiteral("12pt"));
    Czcionka(16);
    Screenshot(okno_.get(), QStringLiteral("16pt"));

    // A new author: first name and surname only.
    NowaOsoba(QStringLiteral("Autorzy publikacji"), toAutorPublikacji);
    EXPECT_EQ(Widoczne(), (QStringList{QStringLiteral("p_rodzaj_osoby"), QStringLiteral("p_imie1"),
                                       QStringLiteral("p_nazwisko")}));
    EXPECT_EQ(k.cb_rodzaj_osoby->currentText(), QStringLiteral("autor publikacji"));
    EXPECT_EQ(Wymagane(), (QSet<QString>{QStringLiteral("Imię:"), QStringLiteral("Nazwisko:")}));
}

// The state follows from two fields: an id means an identified unit, a name without an id means a
// new one, and neither means that no unit was chosen. The two flags search and show are opposites
// in each case, so exactly one of the two buttons is offered.
TEST_F(Osoby, TheThreeWorkplaceStatesShowTheirRowsAndButtons) {
    Tf_karta& k = *okno_;
    Slowniki();
    const struct {
        const char* id;
        const char* unit;
        int kind;
        bool search, show, name, nameEnabled, address;
    } cases[] = {
        // Identified: the name locked, its description offered.
        {"4", "Instytut Fizyki", 0, false, true, true, false, false},
        // New: the name and the address typed in.
        {"", "Pracownia Własna", 1, true, false, true, true, true},
        // Not chosen yet: the search only.
        {"", "", -1, true, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("id '") + c.id + "' unit '" + c.unit + "'");
        // The steps are written out in place of NowaOsoba because the unit has to be in its fields
        // before osoby_wczytana runs.
        Sekcja(QStringLiteral("Pozostali autorzy"), toOsoba);
        k.tb_wykazy_dodajClick();
        k.m_pracy_id->SetCaption(QString::fromUtf8(c.id));
        k.e_praca->setText(QString::fromUtf8(c.unit));
        k.osoby_wczytana();
        EXPECT_EQ(k.cb_rodzaj_m_pracy->currentIndex(), c.kind);
        // Index -1 leaves the combo without a selection, and only then is the placeholder what the
        // user reads.
        if (c.kind < 0) {
            EXPECT_EQ(k.cb_rodzaj_m_pracy->placeholderText(),
                      QStringLiteral("najpierw wyszukaj w bazie QIM XAW"));
        }
        EXPECT_EQ(!k.b_m_pracy_szukaj->isHidden(), c.search);
        EXPECT_EQ(!k.b_m_pracy_pokaz->isHidden(), c.show);
        EXPECT_EQ(!k.p_praca->isHidden(), c.name);
        EXPECT_EQ(k.e_praca->isEnabled(), c.nameEnabled);
        EXPECT_EQ(!k.p_praca_adres->isHidden(), c.address);
        EXPECT_FALSE(k.cb_rodzaj_m_pracy->isEnabled());
    }
}

// Checks the final set of ticks and not the steps between. The outcome does not simply favour the
// last click: "mgr" clicked beside "lek." replaces it, yet "lek." clicked beside "mgr" gives way,
// so "mgr" wins in both orders. For "prof. zagr." and then "prof." the second click removes the
// first tick.
TEST_F(Osoby, DegreeTicksExcludeOneAnotherInTheirOrder) {
    Tf_karta& k = *okno_;
    const struct {
        QStringList before;
        QStringList clicks;
        QStringList after;
    } cases[] = {
        {{"dr", "dr zagr.", "przew. kwal. I", "przew. kwal. II", "dr hab. zagr.", "bez stopnia"},
         {"dr hab."},
         {"dr hab."}},
        // "prof." alone unticks nothing.
        {{"bez stopnia"}, {"prof."}, {"prof.", "bez stopnia"}},
        {{}, {"prof. zagr.", "prof."}, {"prof."}},
        {{"bez stopnia"}, {"prof. zagr."}, {"prof. zagr."}},
        {{"lek."}, {"mgr"}, {"mgr"}},
        // Beside "mgr" "lek." does not stay.
        {{"bez stopnia", "mgr"}, {"lek."}, {"mgr"}},
        {{"dr zagr.", "przew. kwal. I", "bez stopnia"}, {"dr"}, {"dr"}},
        {{"dr", "dr zagr.", "bez stopnia"}, {"przew. kwal. II"}, {"przew. kwal. II"}},
        {{"bez stopnia"}, {"dr hab. zagr."}, {"dr hab. zagr."}},
        {{"bez stopnia"}, {"inż."}, {"inż."}},
        // Ticking "bez stopnia" unticks nothing itself, but beside "dr" it
        // does not stay; unticking runs the rules too.
        {{"dr", "inż."}, {"bez stopnia", "inż."}, {"dr"}},
        {{"mgr"}, {"bez stopnia"}, {"mgr"}},
        {{"prof."}, {"bez stopnia"}, {"prof.", "bez stopnia"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.before.join(u',') + " + " + c.clicks.join(u',')).toStdString());
        Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
        k.tb_wykazy_dodajClick();
        // The add by itself shows the kind row alone; loading the still empty person brings out
        // the other rows, and the clicks need the degree list on screen.
        k.osoby_wczytana();
        for (const QString& degree : c.before)
            k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(degree), true);
        // Reset after the starting ticks, so that only the clicks can account for an enabled
        // button and a raised flag. This also covers clicks whose own tick does not stay, such as
        // "bez stopnia" beside "mgr".
        k.Button9->setEnabled(false);
        k.F_zmienione = false;
        // The clicks run in the order listed, and each one starts from the ticks the previous one
        // left.
        for (const QString& degree : c.clicks)
            Kliknij(degree);
        const QSet<QString> after(c.after.begin(), c.after.end());
        EXPECT_EQ(Zaznaczone(), after);
        EXPECT_TRUE(k.Button9->isEnabled());
        EXPECT_TRUE(k.F_zmienione);
    }
}

// The requirement has two conditions, the section and the citizenship "Polska". It must be worked
// out anew at each change of the combo, in both directions, and not only when the person is
// loaded.
TEST_F(Osoby, CitizenshipMakesBirthDateAndPeselRequiredInTheAuthorsSection) {
    Tf_karta& k = *okno_;
    Slowniki();
    NowaOsoba(QStringLiteral("Autor pracy"), toOsoba);
    EXPECT_TRUE(Wymagana(k.l_data_ur));
    EXPECT_TRUE(Wymagana(k.l_pesel));
    // Cleared so that the choice of a citizenship alone has to mark the page as changed.
    k.Button9->setEnabled(false);
    k.F_zmienione = false;
    Wybierz(k.cb_obywatelstwo, QStringLiteral("Niemcy"));
    EXPECT_FALSE(Wymagana(k.l_data_ur));
    EXPECT_FALSE(Wymagana(k.l_pesel));
    EXPECT_TRUE(k.Button9->isEnabled());
    EXPECT_TRUE(k.F_zmienione);
    Wybierz(k.cb_obywatelstwo, QStringLiteral("Polska"));
    EXPECT_TRUE(Wymagana(k.l_data_ur));
    EXPECT_TRUE(Wymagana(k.l_pesel));

    // Elsewhere "Polska" requires neither.
    NowaOsoba(QStringLiteral("Promotor pracy"), toOsoba);
    Wybierz(k.cb_obywatelstwo, QStringLiteral("Polska"));
    EXPECT_FALSE(Wymagana(k.l_data_ur));
    EXPECT_FALSE(Wymagana(k.l_pesel));
}

// The two rounds differ in what leaving the editor gives back: an ordinary section frees the tree
// and "Koniec", the publication's lists do not.
TEST_F(Osoby, TypingMarksThePageChangedAndSkipLeavesTheEditor) {
    Tf_karta& k = *okno_;
    for (const auto& [section, type, locked] :
         {std::tuple{"Recenzenci pracy", toOsoba, false},
          std::tuple{"Autorzy publikacji", toAutorPublikacji, true}}) {
        SCOPED_TRACE(section);
        NowaOsoba(QString::fromUtf8(section), type);
        k.Button9->setEnabled(false);
        k.F_zmienione = false;
        // setText left the cursor at the end, and a plain setFocus does not select the text as
        // tabbing in would. The keys are therefore appended: "Nowak" and "ska" give "Nowakska".
        k.e_nazwisko->setFocus();
        QTest::keyClicks(k.e_nazwisko, QStringLiteral("ska"));
        EXPECT_EQ(k.e_nazwisko->text(), QStringLiteral("Nowakska"));
        EXPECT_TRUE(k.Button9->isEnabled());
        EXPECT_TRUE(k.F_zmienione);

        // Skipping drops the changed state and returns to the list page, whose hint is again that
        // of the section.
        QTest::mouseClick(k.Button12, Qt::LeftButton);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_FALSE(k.Button9->isEnabled());
        EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        // A section's lock is lifted; the publication's lists keep it.
        EXPECT_EQ(k.TreeView1->isEnabled(), !locked);
        EXPECT_EQ(k.Koniec1->isEnabled(), !locked);
        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QString::fromUtf8(section)));
    }
}

// Return and Tab follow different routes. From e_email_kontaktowy Return jumps to Button9, while
// Tab goes on to e_email_publiczny.
TEST_F(Osoby, ReturnMovesOnAndTabWalksTheShownRowsTopDown) {
    Tf_karta& k = *okno_;
    Slowniki();
    NowaOsoba(QStringLiteral("Kierownik pracy"), toOsoba);
    // A disabled widget cannot take the focus, so without this neither Return nor the end of the
    // Tab walk could reach Button9.
    k.Button9->setEnabled(true);
    k.clb_stopien->setFocus();
    QTest::keyClick(k.clb_stopien, Qt::Key_Return);
    EXPECT_EQ(okno_->focusWidget(), k.cb_plec);
    for (QLineEdit* edit : {k.e_praca, k.e_email_kontaktowy, k.e_telefon_kontaktowy}) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(okno_->focusWidget(), k.Button9) << edit->objectName().toStdString();
    }

    // The shown rows top-down; the hidden address and unit rows are
    // skipped, as are the disabled kind selectors.
    const QList<QWidget*> expected = {k.e_imie1,
                                      k.e_imie2,
                                      k.e_przedrostek,
                                      k.e_nazwisko,
                                      k.clb_stopien,
                                      k.cb_plec,
                                      k.cb_obywatelstwo,
                                      k.e_pesel,
                                      k.e_data_ur,
                                      k.b_m_pracy_szukaj,
                                      k.cb_dyscyplina_osoby,
                                      k.e_telefon_publiczny,
                                      k.e_email_kontaktowy,
                                      k.e_email_publiczny,
                                      k.e_telefon_kontaktowy,
                                      k.Button12,
                                      k.Button9};
    // The walk starts at b_osoby_szukaj, which is therefore not in the list. One Tab is pressed
    // for each expected widget, so a row that is wrongly shown or skipped shifts the rest and
    // fails the comparison.
    EXPECT_EQ(Tab(k.b_osoby_szukaj, expected.size()), expected);
}

// The expected positions are computed from the font and from the widgets' own widths and not
// written as pixels, so the same checks hold at 8 and at 16 points.
TEST_F(Osoby, LayoutKeepsLabelsBeforeTheColumnAndEditsWithinTheRow) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (const int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        NowaOsoba(QStringLiteral("Kierownik pracy"), toOsoba);
        okno_->resize(1200, 800);
        // Lets the pending resize and layout events run; without it the positions below could
        // still be those of the old size.
        QCoreApplication::processEvents();
        const QFontMetrics metrics(k.F_Font);
        // The degree label sets the width of the caption column: 8 px margin, the label, 4 px gap.
        // If the label is 150 px wide, the edits start at 162 and the shown captions end at 158.
        const int x = 8 + k.l_stopien->width() + 4;
        EXPECT_EQ(k.l_stopien->x(), 8);
        EXPECT_EQ(k.e_imie1->x(), x);
        for (TqxpLabel* label : Etykiety()) {
            if (label->parentWidget()->isHidden())
                continue;
            // The captions are aligned by their right edge, taken as x plus width because
            // QRect::right() would be one pixel less. Captions in hidden rows are left out of the
            // check.
            EXPECT_EQ(label->x() + label->width(), x - 4) << label->text().toStdString();
        }
        // The degree label stands level with the surname's.
        EXPECT_EQ(k.l_stopien->y(), k.l_nazwisko->y());
        // The width of a name is that of a sample text in the current font, so it grows with the
        // font size. The prefix uses the first ten letters of the same sample.
        const int sample =
            metrics.horizontalAdvance(QStringLiteral("KOnstantynopolitanczykowianeczka"));
        EXPECT_EQ(k.e_imie1->width(), sample);
        EXPECT_EQ(k.e_przedrostek->width(),
                  metrics.horizontalAdvance(QStringLiteral("KOnstantyn")));
        // The search buttons 4 px after their combos, or, where the row has
        // no room for the combo's whole text and the button, under it.
        const auto po_lub_pod = [](const QWidget* b, const QWidget* c) {
            // Beside the combo the gap must be exactly 4 px; under it the left edges must agree
            // and the gap be at least 4. With a combo at x 162 and 300 px wide the button stands
            // at 466, or at 162 below it.
            return b->x() == c->x() + c->width() + 4 ||
                   (b->x() == c->x() && b->y() >= c->y() + c->height() + 4);
        };
        EXPECT_TRUE(po_lub_pod(k.b_osoby_szukaj, k.cb_rodzaj_osoby));
        EXPECT_TRUE(po_lub_pod(k.b_m_pracy_szukaj, k.cb_rodzaj_m_pracy));
        EXPECT_EQ(k.h_data_ur->x(), k.e_data_ur->x() + k.e_data_ur->width() + 4);
        EXPECT_EQ(k.h_data_ur->y(), k.l_data_ur->y());

        // The degree list: four items a column, three columns.
        TqxpCheckListBox* list = k.clb_stopien;
        // Exactly four items fit into the height, and that is what makes the list start a new
        // column after each fourth. With items 20 px high this is 84 px.
        EXPECT_EQ(list->ClientHeight(), 4 * list->ItemHeight() + 4);
        // The items that head the columns. The width is divided before it is multiplied: a client
        // width of 400 gives columns at 0, 133 and 266.
        for (const int i : {0, 4, 8}) {
            const QRect at = list->visualItemRect(list->item(i));
            EXPECT_EQ(at.y(), 0) << i;
            EXPECT_EQ(at.x(), (i / 4) * (list->ClientWidth() / 3)) << i;
        }
        // Item 3 lies below the top, so the items run down a column first and not along a row.
        EXPECT_GT(list->visualItemRect(list->item(3)).y(), 0);
        Screenshot(okno_.get(), QString::number(points) + QStringLiteral("pt"));

        // A narrow window shrinks the names to 4 px from the row's edge;
        // the prefix keeps its width.
        okno_->resize(560, 800);
        QCoreApplication::processEvents();
        // The width of the panel inside the scroll box, which is what the rows have to fit, and
        // not that of the window.
        const int client = static_cast<TqxpPanel*>(k.ScrollBox4->widget())->ClientWidth();
        // Whether 560 px is too narrow depends on the font, so the shrinking is checked only when
        // the sample does not fit. With a panel of 540 and x at 162 there is room for 374 px: a
        // sample of 400 is cut to that, one of 260 keeps its width.
        if (client - x - 4 < sample) {
            EXPECT_EQ(k.e_imie1->x() + k.e_imie1->width(), client - 4);
            EXPECT_EQ(k.e_nazwisko->width(), k.e_imie1->width());
        }
        EXPECT_LE(k.e_imie1->x() + k.e_imie1->width(), client - 4);
        EXPECT_EQ(k.e_przedrostek->width(),
                  metrics.horizontalAdvance(QStringLiteral("KOnstantyn")));
        // The list may reach past the 4 px margin by the width of its frame on both sides.
        EXPECT_LE(list->x() + list->width(), client - 4 + 2 * list->frameWidth());
        // The least width of the panel leaves room for the caption column and two search buttons
        // with 4 px between them. With x at 162 and buttons of 90 px this is 346.
        EXPECT_EQ(static_cast<TqxpPanel*>(k.ScrollBox4->widget())->MinWidth(),
                  x + 2 * k.b_osoby_szukaj->width() + 4);
    }
}

// Takes pictures only and holds no expectation of its own. Each state has its own suffix, so the
// three pictures of one size do not share a name.
TEST_F(Osoby, ScreenshotsOfTheEditorWhenAddingForANewAndForAnIdentifiedPerson) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (const int points : {12, 16}) {
        Czcionka(points);
        const QString size = QString::number(points) + QStringLiteral("pt");
        Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
        k.tb_wykazy_dodajClick();
        // Pending layout and paint events are handled first, so that the picture shows the
        // finished page.
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), size);

        NowaOsoba(QStringLiteral("Kierownik pracy"));
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), size + QStringLiteral("-nowa"));

        // Opened anew because the person just pictured would otherwise lend its fields to the next
        // one; the id then turns the entry into an identified person.
        Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
        k.tb_wykazy_dodajClick();
        k.osoba_id->SetCaption(QStringLiteral("17"));
        k.e_imie1->setText(QStringLiteral("Jan"));
        k.e_nazwisko->setText(QStringLiteral("Berg"));
        k.clb_stopien->SetChecked(k.clb_stopien->IndexOf(QStringLiteral("dr")), true);
        k.osoby_wczytana();
        QCoreApplication::processEvents();
        Screenshot(okno_.get(), size + QStringLiteral("-zidentyfikowana"));
    }
}

} // namespace karta_osoby_test
