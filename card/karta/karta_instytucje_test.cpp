// The institution editor opened from the list page: its kinds, its five name
// levels with one new sub-unit at a time, the seat address and its country,
// and its layout, in real windows.
#include "card/karta/KartaTestSupport.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>

namespace karta_instytucje_test {

// Fixture for the editor's tests. They set and read the members of the window okno_ directly, and
// its helpers turn the state of rows and buttons into string lists that can be compared in one
// expectation.
class Instytucje : public TKartaTest {
protected:
    // The editor after the data module loaded an institution with these
    // levels.
    void Wczytana(const QString& aId, const QStringList& aPoziomy, bool aJestNowa) {
        // Follows the order the editor depends on: adding resets the previous entry, then the id,
        // the names and the mark are filled in, and instytucje_wczytana derives the state from
        // them.
        Tf_karta& k = *okno_;
        Sekcja(QStringLiteral("Jednostka, w której wykonano pracę"), toInstytucja);
        k.tb_wykazy_dodajClick();
        k.instytucja_id->SetCaption(aId);
        // value() returns an empty string past the end of the list, so a short list leaves the
        // deeper levels blank.
        for (int level = 1; level <= 5; ++level)
            k.e_instytucja_nazwa[level]->setText(aPoziomy.value(level - 1));
        k.jest_nowa->SetCaption(aJestNowa ? QStringLiteral("1") : QString());
        k.instytucje_wczytana();
        // Lets pending resize and layout events run, so that positions can be checked right after
        // the call.
        QCoreApplication::processEvents();
    }

    // The rows of the editor that are shown, by name.
    QStringList Widoczne() const {
        // Built on isHidden(), which tells whether the row itself was hidden and does not depend
        // on its parents being on screen. Comparing the lists also checks the order of the rows.
        QStringList shown;
        for (QWidget* row : qxpControls(okno_->ScrollBox5))
            if (!row->isHidden())
                shown.append(row->objectName());
        return shown;
    }

    // The shown add and remove buttons, each with whether it is enabled.
    QStringList Przyciski() const {
        // An enabled button gets a plus and a disabled one a minus, as in "b_dodaj_podrzedna_3+".
        // A button that is not hidden itself is listed even when the row it sits on is hidden.
        QStringList buttons;
        for (int level = 2; level <= 5; ++level)
            for (QPushButton* b : {okno_->b_dodaj_podrzedna[level], okno_->b_usun_podrzedna[level]})
                if (!b->isHidden())
                    buttons.append(b->objectName() + (b->isEnabled() ? u'+' : u'-'));
        return buttons;
    }
};

// Fills the controls with leftovers of another entry and checks that adding resets them, for four
// sections of type toInstytucja and one of type toJednostkaPublikacji.
TEST_F(Instytucje, AddShowsTheKindRowWithTheSearchAlone) {
    Tf_karta& k = *okno_;
    // The editor is built with "Polska" as its only country, so the dictionaries are needed before
    // "Niemcy" can be chosen.
    Slowniki();
    const struct {
        const char* section;
        TTypObiektu type;
    } cases[] = {{"Jednostka pierwszego wdrożenia", toInstytucja},
                 {"Jednostka, w której wykonano pracę", toInstytucja},
                 {"Jednostka nadająca stopień", toInstytucja},
                 {"Jednostka nostryfikująca", toInstytucja},
                 {"Jednostki afiliowane w publikacji", toJednostkaPublikacji}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        Sekcja(QString::fromUtf8(c.section), c.type);
        // What an earlier entry left behind.
        Wybierz(k.cb_instytucje_kraj, QStringLiteral("Niemcy"));
        k.instytucja_id->SetCaption(QStringLiteral("8"));
        k.e_instytucja_nazwa[2]->setText(QStringLiteral("Wydział"));
        k.e_instytucja_miejscowosc->setText(QStringLiteral("Berlin"));
        // Enabled on purpose, so that the check further down shows that adding turned it off.
        k.Button18->setEnabled(true);

        k.tb_wykazy_dodajClick();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.instytucje);
        EXPECT_EQ(Widoczne(), QStringList{QStringLiteral("p_rodzaj_instytucji")});
        EXPECT_EQ(k.cb_rodzaj_instytucji->currentIndex(), 0);
        EXPECT_EQ(k.cb_rodzaj_instytucji->currentText(),
                  QStringLiteral("najpierw poszukaj w bazie QIM XAW"));
        EXPECT_FALSE(k.b_instytucje_szukaj->isHidden());
        EXPECT_EQ(k.b_instytucje_szukaj->text(), QStringLiteral("znajdź instytucję w bazie QIM"));
        EXPECT_TRUE(k.b_instytucje_pokaz->isHidden());
        EXPECT_TRUE(k.instytucja_id->text().isEmpty());
        EXPECT_TRUE(k.e_instytucja_nazwa[2]->text().isEmpty());
        // Even the first level is locked: in this state an institution can be searched for but not
        // typed in.
        for (int level = 1; level <= 5; ++level)
            EXPECT_FALSE(k.e_instytucja_nazwa[level]->isEnabled()) << level;
        EXPECT_EQ(k.cb_instytucje_kraj->currentText(), QStringLiteral("Polska"));
        // "Niemcy" had left the combo without an item, so index 0 shows that the country rule ran
        // again for "Polska".
        EXPECT_EQ(k.cb_instytucje_wojewodztwo->currentIndex(), 0);
        EXPECT_TRUE(k.e_instytucja_miejscowosc->text().isEmpty());
        EXPECT_FALSE(k.Button18->isEnabled());
        EXPECT_EQ(k.Panel78->Caption(), QString::fromUtf8(c.section));
        EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(QStringLiteral("Znajdź jednostkę")));
        // While the editor is open the tree of sections and printing are locked, but the font can
        // still be changed.
        EXPECT_FALSE(k.TreeView1->isEnabled());
        EXPECT_FALSE(k.Drukuj1->isEnabled());
        EXPECT_TRUE(k.Czcionka1->isEnabled());
    }
}

// Covers the two places where the program selects the country itself, a new entry and a new
// sub-unit. Neither emits activated, so both have to apply the country rule on their own.
TEST_F(Instytucje, ChoosingPolandAgainAfterAForeignCountryEnablesTheVoivodeship) {
    // A new entry or a new sub-unit selects "Polska" itself: the voivodeship
    // that a foreign country of the previous entry disabled comes back, with
    // its caption and the postcode's required.
    Tf_karta& k = *okno_;
    Slowniki();
    Sekcja(QStringLiteral("Jednostka nostryfikująca"), toInstytucja);
    Wybierz(k.cb_instytucje_kraj, QStringLiteral("Francja"));
    // Without this the test would prove nothing, because the voivodeship might have been enabled
    // all along.
    ASSERT_FALSE(k.cb_instytucje_wojewodztwo->isEnabled());
    k.tb_wykazy_dodajClick();
    EXPECT_TRUE(k.cb_instytucje_wojewodztwo->isEnabled());
    EXPECT_TRUE(Wymagana(k.l_instytucje_wojewodztwo));
    EXPECT_TRUE(Wymagana(k.l_instytucja_kod_pocztowy));

    // One name and an id give depth 1, so the add button for level 2 is enabled. click() on a
    // disabled button would do nothing and the checks below would fail.
    Wczytana(QStringLiteral("31"), {QStringLiteral("Uniwersytet")}, false);
    Wybierz(k.cb_instytucje_kraj, QStringLiteral("Francja"));
    k.b_dodaj_podrzedna[2]->click();
    EXPECT_EQ(k.cb_instytucje_kraj->currentText(), QStringLiteral("Polska"));
    EXPECT_TRUE(k.cb_instytucje_wojewodztwo->isEnabled());
    EXPECT_TRUE(Wymagana(k.l_instytucja_kod_pocztowy));
}

// Starts from the worst case, an entry with all five levels filled and the last one marked as a
// new sub-unit.
TEST_F(Instytucje, ANewEntryKeepsNothingOfThePreviousOnesName) {
    // Adding empties all five levels and the sub-unit mark, so that the
    // deeper levels of the entry edited before never become part of the new
    // one's name.
    Tf_karta& k = *okno_;
    Wczytana(QStringLiteral("31"),
             {QStringLiteral("Uniwersytet"), QStringLiteral("Wydział"), QStringLiteral("Instytut"),
              QStringLiteral("Zakład"), QStringLiteral("Pracownia")},
             true);
    // Leaving the editor does not empty the names, so the checks below depend on the reset done by
    // adding.
    k.Button19Click();
    k.tb_wykazy_dodajClick();
    for (int level = 1; level <= 5; ++level)
        EXPECT_TRUE(k.e_instytucja_nazwa[level]->text().isEmpty()) << level;
    EXPECT_TRUE(k.jest_nowa->text().isEmpty());
}

// Runs instytucje_wczytana over its outcomes: identified, identified with a new sub-unit,
// identified at full depth, and new. Each case lists the complete rows and buttons, so one shown
// too many fails as well as one missing.
TEST_F(Instytucje, LoadedEntriesShowTheirLevelsAndExactlyTheirButtons) {
    Tf_karta& k = *okno_;
    Slowniki();
    const QStringList five = {"Uniwersytet", "Wydział", "Instytut", "Zakład", "Pracownia"};
    // kind is the index in the combo of kinds and editable holds the levels whose name can be
    // typed. show and showEnabled describe b_instytucje_pokaz, and showEnabled counts only where
    // show is true.
    const struct {
        const char* name;
        const char* id;
        QStringList levels;
        bool jestNowa;
        int kind;
        QStringList rows;
        QStringList buttons;
        QList<int> editable;
        bool show, showEnabled;
    } cases[] = {
        {"identified with two levels",
         "31",
         {"Uniwersytet", "Wydział"},
         false,
         1,
         {"p_rodzaj_instytucji", "p_instytucja_nazwa1", "p_instytucja_nazwa2"},
         {"b_dodaj_podrzedna_3+", "b_usun_podrzedna_3-"},
         {},
         true,
         true},
        {"identified with a new sub-unit at level 3",
         "31",
         {"Uniwersytet", "Wydział", "Zakład Nowy"},
         true,
         2,
         {"p_rodzaj_instytucji", "p_instytucja_nazwa1", "p_instytucja_nazwa2",
          "p_instytucja_nazwa3", "Panel30"},
         {"b_dodaj_podrzedna_3-", "b_usun_podrzedna_3+"},
         {3},
         true,
         false},
        {"identified with five levels",
         "31",
         five,
         false,
         1,
         {"p_rodzaj_instytucji", "p_instytucja_nazwa1", "p_instytucja_nazwa2",
          "p_instytucja_nazwa3", "p_instytucja_nazwa4", "p_instytucja_nazwa5"},
         {},
         {},
         true,
         true},
        {"new",
         "",
         {"Stowarzyszenie"},
         false,
         3,
         {"p_rodzaj_instytucji", "p_instytucja_nazwa1", "Panel30"},
         {},
         {1},
         false,
         false},
    };
    // The order of the cases matters for the buttons. The branch for a new institution hides just
    // the pair for level 2, and the pairs for levels 3 to 5 are hidden already because the case
    // with five levels ran before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wczytana(QString::fromUtf8(c.id), c.levels, c.jestNowa);
        // In the second case three names with the mark set give two identified levels and the
        // sub-unit at level 3, hence kind 2 and an editable level 3.
        EXPECT_EQ(k.cb_rodzaj_instytucji->currentIndex(), c.kind);
        EXPECT_EQ(Widoczne(), c.rows);
        EXPECT_EQ(Przyciski(), c.buttons);
        for (int level = 1; level <= 5; ++level)
            EXPECT_EQ(k.e_instytucja_nazwa[level]->isEnabled(), c.editable.contains(level))
                << level;
        EXPECT_EQ(!k.b_instytucje_pokaz->isHidden(), c.show);
        if (c.show) {
            EXPECT_EQ(k.b_instytucje_pokaz->isEnabled(), c.showEnabled);
        }
        // Exactly one of the two buttons is shown: the search for an entry without an id, the
        // description for one with an id.
        EXPECT_EQ(k.b_instytucje_szukaj->isHidden(), c.show);
        EXPECT_EQ(k.podpowiedz->toPlainText(),
                  Podpowiedz(c.kind == 3 ? QStringLiteral("Nowa jednostka")
                                         : QStringLiteral("Znaleziona jednostka")));
        // The address stands right under the level it belongs to.
        if (!k.Panel30->isHidden()) {
            // The last editable level is the one the address belongs to, 3 for the sub-unit and 1
            // for the new institution. A further case that shows the address needs at least one
            // editable level, since last() requires a list that is not empty.
            TqxpPanel* above = k.p_instytucja_nazwa[c.editable.last()];
            EXPECT_EQ(k.Panel30->y(), above->y() + above->height());
        }
    }
}

// Adds a sub-unit under an institution of one to four levels and removes it again, with real mouse
// clicks. Apart from the address, which is only hidden, the state afterwards must be that of the
// identified institution.
TEST_F(Instytucje, ASubUnitAddedAndRemovedRestoresTheIdentifiedInstitution) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (int level = 2; level <= 5; ++level) {
        SCOPED_TRACE(level);
        QStringList levels;
        // For level 3 this gives "Poziom 1" and "Poziom 2", so the depth is 2 and the buttons for
        // level 3 are the ones shown.
        for (int l = 1; l < level; ++l)
            levels.append(QStringLiteral("Poziom %1").arg(l));
        Wczytana(QStringLiteral("31"), levels, false);
        ASSERT_EQ(k.cb_rodzaj_instytucji->currentIndex(), 1);
        ASSERT_FALSE(k.b_dodaj_podrzedna[level]->isHidden());
        // Cleared so that the last check of the pass can tell whether adding, typing or removing
        // marked the page.
        k.F_zmienione = false;
        // Leftovers in the address, which adding must clear: a town and a voivodeship other than
        // the prompt at index 0.
        k.e_instytucja_miejscowosc->setText(QStringLiteral("Kraków"));
        k.cb_instytucje_wojewodztwo->setCurrentIndex(6);

        QTest::mouseClick(k.b_dodaj_podrzedna[level], Qt::LeftButton);
        EXPECT_FALSE(k.p_instytucja_nazwa[level]->isHidden());
        EXPECT_TRUE(k.e_instytucja_nazwa[level]->isEnabled());
        EXPECT_FALSE(k.b_dodaj_podrzedna[level]->isEnabled());
        EXPECT_TRUE(k.b_usun_podrzedna[level]->isEnabled());
        // Level 5 has no buttons for a further level, so there is nothing to check below it.
        if (level < 5) {
            EXPECT_TRUE(k.b_dodaj_podrzedna[level + 1]->isHidden());
            EXPECT_TRUE(k.b_usun_podrzedna[level + 1]->isHidden());
        }
        EXPECT_FALSE(k.Button18->isEnabled());
        EXPECT_FALSE(k.Panel30->isHidden());
        // Position and not only visibility is checked, because the address has to move for each
        // level: under row 2 in the first pass and under row 5 in the last.
        EXPECT_EQ(k.Panel30->y(),
                  k.p_instytucja_nazwa[level]->y() + k.p_instytucja_nazwa[level]->height());
        EXPECT_EQ(k.cb_instytucje_wojewodztwo->currentIndex(), 0);
        EXPECT_TRUE(k.e_instytucja_miejscowosc->text().isEmpty());
        EXPECT_EQ(k.cb_rodzaj_instytucji->currentText(),
                  QStringLiteral("jednostka nadrzędna zidentyfikowana w bazie QIM"));
        EXPECT_FALSE(k.b_instytucje_pokaz->isEnabled());
        EXPECT_EQ(k.jest_nowa->text(), QStringLiteral("1"));
        // Its name enables "zapisz" while it holds more than blanks.
        QTest::keyClicks(k.e_instytucja_nazwa[level], QStringLiteral("  "));
        EXPECT_FALSE(k.Button18->isEnabled());
        // Typed after the two blanks, so the field holds "  Nowa", which is no longer empty once
        // trimmed.
        QTest::keyClicks(k.e_instytucja_nazwa[level], QStringLiteral("Nowa"));
        EXPECT_TRUE(k.Button18->isEnabled());
        // One level is enough for the pictures. The font stays at 16 pt afterwards, so the rest of
        // this pass and the passes for levels 4 and 5 run with the large font.
        if (level == 3) {
            Czcionka(12);
            Screenshot(okno_.get(), QStringLiteral("12pt-rodzaj-2"));
            Czcionka(16);
            Screenshot(okno_.get(), QStringLiteral("16pt-rodzaj-2"));
        }

        QTest::mouseClick(k.b_usun_podrzedna[level], Qt::LeftButton);
        EXPECT_TRUE(k.p_instytucja_nazwa[level]->isHidden());
        EXPECT_TRUE(k.e_instytucja_nazwa[level]->text().isEmpty());
        EXPECT_TRUE(k.Panel30->isHidden());
        EXPECT_TRUE(k.b_dodaj_podrzedna[level]->isEnabled());
        EXPECT_FALSE(k.b_usun_podrzedna[level]->isEnabled());
        EXPECT_TRUE(k.b_instytucje_pokaz->isEnabled());
        EXPECT_EQ(k.cb_rodzaj_instytucji->currentText(),
                  QStringLiteral("instytucja zidentyfikowana w bazie QIM"));
        // Removing empties the name, and that alone would disable the button through the change
        // handler. It is enabled here because b_usun_podrzednaClick sets it after the text was
        // cleared.
        EXPECT_TRUE(k.Button18->isEnabled());
        EXPECT_TRUE(k.jest_nowa->text().isEmpty());
        // Neither the sub-unit's buttons nor the address mark the page.
        EXPECT_FALSE(k.F_zmienione);
    }
}

// Checks the condition in e_instytucja_nazwaChange by its three inputs: the id, the kind and the
// name of level 1.
TEST_F(Instytucje, TheFirstLevelOffersASubUnitOnlyToAnUnidentifiedNamedEntry) {
    Tf_karta& k = *okno_;
    // The last case has kind 1 but no id and still enables the button, which shows that the id
    // decides and that kind 3 is the only one to forbid it.
    const struct {
        const char* id;
        int kind;
        const char* name;
        bool add;
    } cases[] = {{"", 0, "Uniwersytet", true},
                 {"", 0, "   ", false},
                 {"", 3, "Uniwersytet", false},
                 {"31", 1, "Uniwersytet", false},
                 {"", 1, "Uniwersytet", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + "/" + std::to_string(c.kind) + "/" + c.name);
        Sekcja(QStringLiteral("Jednostka nostryfikująca"), toInstytucja);
        // Adding empties level 1, so each setText below changes the text. Setting an equal text
        // would emit no signal and the handler would not run.
        k.tb_wykazy_dodajClick();
        // The id and the kind come before the name, because the handler reads them when the text
        // changes.
        k.instytucja_id->SetCaption(QString::fromUtf8(c.id));
        k.cb_rodzaj_instytucji->setCurrentIndex(c.kind);
        // Set to the opposite of the expected state, so that a button left untouched cannot pass.
        k.b_dodaj_podrzedna[2]->setEnabled(!c.add);
        k.e_instytucja_nazwa[1]->setText(QString::fromUtf8(c.name));
        EXPECT_EQ(k.b_dodaj_podrzedna[2]->isEnabled(), c.add);
        // Unlike the add button, Button18 depends on the name alone, so just the case with three
        // blanks expects it disabled.
        EXPECT_EQ(k.Button18->isEnabled(), QString::fromUtf8(c.name).trimmed().size() > 0);
    }
    // Any level: "zapisz" follows that level's own name.
    k.e_instytucja_nazwa[4]->setText(QStringLiteral("Zakład"));
    EXPECT_TRUE(k.Button18->isEnabled());
    k.e_instytucja_nazwa[4]->setText(QStringLiteral(" "));
    // Level 1 still holds "Uniwersytet" from the last case, yet a blank level 4 disables the
    // button, because the level changed last decides.
    EXPECT_FALSE(k.Button18->isEnabled());
}

// An entry without an id is used because its address is shown straight away, under level 1.
// Choosing with Wybierz runs the country's handler as a user's choice would.
TEST_F(Instytucje, AForeignCountryDisablesTheVoivodeshipAndPolandRequiresIt) {
    Tf_karta& k = *okno_;
    Slowniki();
    Wczytana(QString(), {QStringLiteral("Stowarzyszenie")}, false);
    // The prompt and 16 voivodeships, with indexes from 0 to 16.
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->count(), 17);
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->itemText(0), QStringLiteral("- wybierz województwo -"));
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->itemText(16), QStringLiteral("zachodniopomorskie"));
    EXPECT_EQ(k.p_adres_naglowek->Caption(),
              QStringLiteral("  Adres siedziby  (dotyczy dodanej jednostki)"));
    k.F_zmienione = false;
    // A real voivodeship is chosen first, so that the foreign country has something to discard.
    k.cb_instytucje_wojewodztwo->setCurrentIndex(3);
    Wybierz(k.cb_instytucje_kraj, QStringLiteral("Niemcy"));
    EXPECT_FALSE(k.cb_instytucje_wojewodztwo->isEnabled());
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->currentIndex(), -1);
    EXPECT_FALSE(Wymagana(k.l_instytucje_wojewodztwo));
    EXPECT_FALSE(Wymagana(k.l_instytucja_kod_pocztowy));
    EXPECT_FALSE(k.l_instytucja_kod_pocztowy->font().bold());
    // Set by cb_instytucje_krajChange, which runs for the user's choice of a country and not when
    // the program selects one.
    EXPECT_TRUE(k.F_zmienione);
    Wybierz(k.cb_instytucje_kraj, QStringLiteral("Polska"));
    EXPECT_TRUE(k.cb_instytucje_wojewodztwo->isEnabled());
    // Back to the prompt and not to the earlier index 3: the voivodeship chosen before the foreign
    // country is not restored.
    EXPECT_EQ(k.cb_instytucje_wojewodztwo->currentIndex(), 0);
    EXPECT_TRUE(Wymagana(k.l_instytucje_wojewodztwo));
    EXPECT_TRUE(Wymagana(k.l_instytucja_kod_pocztowy));
    // The name of the main unit is required whatever the country is.
    EXPECT_TRUE(Wymagana(k.l_instytucja_nazwa[1]));
    // The address and the voivodeship do not mark the page.
    k.F_zmienione = false;
    // The flag was set by the two choices of a country above, so it is cleared before the fields
    // that must leave it alone are used.
    k.e_instytucja_poczta->setFocus();
    QTest::keyClicks(k.e_instytucja_poczta, QStringLiteral("Krakow 1"));
    Wybierz(k.cb_instytucje_wojewodztwo, QStringLiteral("małopolskie"));
    EXPECT_FALSE(k.F_zmienione);

    QTest::mouseClick(k.Button19, Qt::LeftButton);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    EXPECT_FALSE(k.Button18->isEnabled());
    // The section has type toInstytucja, one of the two for which Button19Click lifts the lock.
    EXPECT_TRUE(k.TreeView1->isEnabled());
}

// The order on screen and the order of the Tab key both come from the numbers given by
// adres_pod_poziomem, so a new sub-unit must move the address in both.
TEST_F(Instytucje, TabWalksTheShownLevelsAndTheAddressTopDown) {
    Tf_karta& k = *okno_;
    Slowniki();
    Wczytana(QStringLiteral("31"), {QStringLiteral("Uniwersytet"), QStringLiteral("Wydział")},
             false);
    k.b_dodaj_podrzedna[3]->click();
    // The name also enables Button18. Tab skips disabled controls, so without a name the last stop
    // of the expected list would be missing.
    k.e_instytucja_nazwa[3]->setText(QStringLiteral("Zakład"));
    // From the new level on: the locked levels above are never reached.
    const QList<QWidget*> expected = {k.cb_instytucje_kraj,
                                      k.cb_instytucje_wojewodztwo,
                                      k.e_instytucja_kod_pocztowy,
                                      k.e_instytucja_miejscowosc,
                                      k.e_instytucja_ulica_numer,
                                      k.e_instytucja_poczta,
                                      k.Button19,
                                      k.Button18};
    EXPECT_EQ(Tab(k.e_instytucja_nazwa[3], expected.size()), expected);
    // Twelve steps go beyond the eight expected stops, so a locked level reached after the button
    // bar would be found too.
    const QList<QWidget*> round = Tab(k.e_instytucja_nazwa[3], 12);
    for (int level : {1, 2})
        EXPECT_FALSE(round.contains(k.e_instytucja_nazwa[level])) << level;
}

// Checks the arithmetic of uloz_instytucje against the real sizes of the controls, with a small
// and a large font, so that no expected position is a fixed number of pixels except for the
// margins.
TEST_F(Instytucje, LayoutPutsTheLevelButtonsAtTheRightEdge) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (const int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        Wczytana(QStringLiteral("31"),
                 {QStringLiteral("Uniwersytet"), QStringLiteral("Wydział"),
                  QStringLiteral("Instytut"), QStringLiteral("Zakład")},
                 false);
        // Identified entries hide the address and the rows below their depth. They are shown by
        // hand so that the whole layout can be measured at once, and then laid out again.
        for (int level = 2; level <= 5; ++level)
            k.p_instytucja_nazwa[level]->show();
        k.Panel30->show();
        k.ScrollBox5Resize();
        QCoreApplication::processEvents();
        const int client = static_cast<TqxpPanel*>(k.ScrollBox5->widget())->ClientWidth();
        // The same formula as in the layout: the margin, the caption of level 1 and a gap of 4 px.
        const int x = 4 + k.l_instytucja_nazwa[1]->width() + 4;
        EXPECT_EQ(k.l_instytucja_nazwa[1]->x(), 4);
        for (int level = 1; level <= 5; ++level) {
            SCOPED_TRACE(level);
            TqxpLabel* label = k.l_instytucja_nazwa[level];
            // Captions of different widths share their right edge, 4 px before the fields.
            EXPECT_EQ(label->x() + label->width(), x - 4);
            EXPECT_EQ(k.e_instytucja_nazwa[level]->x(), x);
            EXPECT_EQ(k.e_instytucja_nazwa[level]->y(), 5);
        }
        // Walks back from the right edge: the margin, the remove button, a gap, the add button, a
        // gap, and the end of the name on the row above. Hidden buttons are measured too, since
        // the layout places them all the same.
        for (int level = 2; level <= 5; ++level) {
            QPushButton* remove = k.b_usun_podrzedna[level];
            QPushButton* add = k.b_dodaj_podrzedna[level];
            EXPECT_EQ(remove->x() + remove->width(), client - 4) << level;
            EXPECT_EQ(add->x() + add->width(), remove->x() - 4) << level;
            EXPECT_EQ(k.e_instytucja_nazwa[level - 1]->x() +
                          k.e_instytucja_nazwa[level - 1]->width(),
                      add->x() - 4);
        }
        // Row 5 has no buttons, so its name could reach further right. It is kept in line with
        // level 4.
        EXPECT_EQ(k.e_instytucja_nazwa[5]->width(), k.e_instytucja_nazwa[4]->width());
        for (TqxpLabel* label :
             {k.l_instytucje_kraj, k.l_instytucje_wojewodztwo, k.l_instytucja_kod_pocztowy,
              k.l_instytucja_miejscowosc, k.l_instytucja_ulica_numer, k.l_instytucja_poczta})
            EXPECT_EQ(label->x() + label->width(), x - 4) << label->text().toStdString();
        // The postcode is the one address field sized by a sample text and not by the room left in
        // the row.
        EXPECT_EQ(k.e_instytucja_kod_pocztowy->width(),
                  QFontMetrics(k.F_Font).horizontalAdvance(QStringLiteral("99-99999")));
        EXPECT_EQ(k.e_instytucja_poczta->x() + k.e_instytucja_poczta->width(), client - 4);
        // After the combo, or under it where the row has no room for the
        // combo's whole text and the button.
        const QWidget* b = k.b_instytucje_szukaj;
        const QWidget* c = k.cb_rodzaj_instytucji;
        // Either place is accepted, because the widths of the texts in the current font decide
        // which of them the layout takes.
        EXPECT_TRUE(b->x() == c->x() + c->width() + 4 ||
                    (b->x() == c->x() && b->y() >= c->y() + c->height() + 4));
        // Leaves room for the captions and two buttons as wide as the search button.
        EXPECT_EQ(static_cast<TqxpPanel*>(k.ScrollBox5->widget())->MinWidth(),
                  x + 2 * k.b_instytucje_szukaj->width() + 4);
    }
}

// Takes pictures for the eye and has no expectations of its own. The number at the end of each
// name is the index of the kind shown, from 0 to 3, once for each font size.
TEST_F(Instytucje, ScreenshotsOfTheFourKinds) {
    Tf_karta& k = *okno_;
    Slowniki();
    for (const int points : {12, 16}) {
        Czcionka(points);
        const QString size = QString::number(points) + QStringLiteral("pt");
        Sekcja(QStringLiteral("Jednostka pierwszego wdrożenia"), toInstytucja);
        k.tb_wykazy_dodajClick();
        Screenshot(okno_.get(), size + QStringLiteral("-rodzaj-0"));
        // An id without the mark gives kind 1, with both names locked.
        Wczytana(QStringLiteral("31"), {QStringLiteral("Uniwersytet"), QStringLiteral("Wydział")},
                 false);
        Screenshot(okno_.get(), size + QStringLiteral("-rodzaj-1"));
        // The same id with the mark turns the last name, "Nowy", into the new sub-unit and shows
        // the address, which gives kind 2.
        Wczytana(QStringLiteral("31"),
                 {QStringLiteral("Uniwersytet"), QStringLiteral("Wydział"), QStringLiteral("Nowy")},
                 true);
        Screenshot(okno_.get(), size + QStringLiteral("-rodzaj-2"));
        // Without an id the entry is a new institution, kind 3, with the address under its only
        // level.
        Wczytana(QString(), {QStringLiteral("Stowarzyszenie Badaczy")}, false);
        Screenshot(okno_.get(), size + QStringLiteral("-rodzaj-3"));
    }
}

} // namespace karta_instytucje_test
