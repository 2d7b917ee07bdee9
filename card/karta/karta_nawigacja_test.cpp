// Window tests of the navigation between sections: the page of every
// section, the edit lock, the next section, the selector, "dalej", the store
// question answered as a user would, and Return in the basic-data page.
#include "KartaTestSupport.h"

#include "card/katalogi.h"
#include "card/components/StringGridPR.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

namespace karta_nawigacja_test {

// The StateIndex of a node whose section is required. The heading, colour and "pomiń" checks below
// depend on it, and a test that changes a node's index must put this value back.
constexpr int kWymagana = 2;

// The tests reach the window through okno_ from the base fixture. The helpers find a node by its
// caption, so a renamed section breaks the lookups here and not just the text comparisons.
class Nawigacja : public TKartaTest {
protected:
    // A card of kind aRodzaj and report aZgloszenie, started as the user
    // starts it; a nostrification asks first whether the degree is known.
    void Karta(int aRodzaj, int aZgloszenie) {
        // The qualified name is needed because this method hides the base one; an unqualified call
        // would recurse without end.
        TKartaTest::Karta(aRodzaj, aZgloszenie);
        // For kinds 2 and 4 the opening question is answered by calling the button's handler
        // directly, and pending events are then processed so that a test starts from the settled
        // window.
        if (aRodzaj == 2 || aRodzaj == 4) {
            okno_->Button34Click();
            QCoreApplication::processEvents();
        }
    }

    // The index from znajdz_node is used in the list from wezly, so both must number the nodes in
    // the same order. A negative index means the name is not in this card's tree and gives
    // nullptr.
    QTreeWidgetItem* Wezel(const QString& aNazwa) {
        const int index = Tf_karta::znajdz_node(okno_->TreeView1, aNazwa);
        return index < 0 ? nullptr : Tf_karta::wezly(okno_->TreeView1)[index];
    }

    // A click on the node named aNazwa.
    void Kliknij(const QString& aNazwa) {
        QTreeWidgetItem* node = Wezel(aNazwa);
        // ASSERT_NE leaves only this helper. The calling test records the failure but carries on
        // with its next statement, without the click having been made.
        ASSERT_NE(node, nullptr) << aNazwa.toStdString();
        QTreeWidget* tree = okno_->TreeView1;
        // The node is scrolled into view first because visualItemRect is given in viewport
        // coordinates and the click must land inside the viewport. For the same reason the click
        // goes to the viewport and not to the tree widget itself.
        tree->scrollToItem(node);
        const QRect rect = tree->visualItemRect(node);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCoreApplication::processEvents();
    }

    // Reads the current item, which Qt keeps apart from the selected ones; tests that care about
    // the highlight compare selectedItems() as well. With no current item the result is an empty
    // string.
    QString Wybrana() const {
        QTreeWidgetItem* node = okno_->TreeView1->currentItem();
        return node ? node->text(0) : QString();
    }

    // The message box's texts, and the captions of its visible buttons from
    // left to right.
    static QString Tekst(QWidget* aOkno) {
        // For a window that is not a Tf_wiadomosc the text is empty, so a comparison in the test
        // fails instead of a null pointer being followed.
        auto* form = qobject_cast<Tf_wiadomosc*>(aOkno);
        return form ? form->Label1->text() : QString();
    }
    static QStringList Przyciski(QWidget* aOkno) {
        auto* form = qobject_cast<Tf_wiadomosc*>(aOkno);
        QList<QToolButton*> shown;
        // Only the buttons on show are counted, since a message may use fewer than three: the
        // store question shows three and a refusal shows one.
        for (QToolButton* b : {form->SpeedButtonPR1, form->SpeedButtonPR2, form->SpeedButtonPR3})
            if (b->isVisible())
                shown.append(b);
        // Sorting by x gives the order on the screen, which need not follow the numbers in the
        // members' names.
        std::sort(shown.begin(), shown.end(),
                  [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
        QStringList captions;
        for (QToolButton* b : shown)
            captions.append(b->text());
        return captions;
    }

    // The message over the main window, as the user sees both.
    void ZrzutNadOknem(QWidget* aOkno, const QString& aNazwa) {
        // A grab of the main window holds only that window, so the separate message window has to
        // be painted onto it.
        QPixmap picture = okno_->grab();
        {
            // The inner block ends the painter before the picture is saved; a pixmap should not be
            // read while a painter is still active on it.
            QPainter canvas(&picture);
            // Subtracting the two global origins gives the message's place within the main window.
            // With the main window at (100, 100) and the message at (340, 260), it is drawn at
            // (240, 160).
            canvas.drawPixmap(aOkno->mapToGlobal(QPoint(0, 0)) - okno_->mapToGlobal(QPoint(0, 0)),
                              aOkno->grab());
        }
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // Saving does not create directories, so the path is made first; mkpath also succeeds when
        // it already exists.
        QDir().mkpath(QStringLiteral(QX_SCREENSHOT_DIR));
        // The name joins suite, test and aNazwa, as in
        // "Nawigacja.RefusedStoreOfTheBasicDataKeepsTheLockWithItsMessage-odmowa.png". Two
        // pictures in one test therefore need different values of aNazwa, or the second overwrites
        // the first.
        EXPECT_TRUE(picture.save(QStringLiteral(QX_SCREENSHOT_DIR) + u'/' +
                                 QString::fromUtf8(test->test_suite_name()) + u'.' +
                                 QString::fromUtf8(test->name()) + u'-' + aNazwa +
                                 QStringLiteral(".png")));
    }

    // A KBN discipline chosen and removed again: the page is changed and
    // nothing is chosen.
    void ZmienionaKBN() {
        // Needs a card whose tree has "Klasyfikacja KBN". An entry is added to the list by hand,
        // so there is something to choose whatever the list already holds; BitBtn3Click then moves
        // it to the chosen ones and BitBtn4Click takes it out again.
        Tf_karta& k = *okno_;
        Kliknij(QStringLiteral("Klasyfikacja KBN"));
        k.lv_kbn->AddItem(QStringLiteral("biologia"), {QStringLiteral("7")});
        k.lv_kbn->setCurrentItem(k.lv_kbn->topLevelItem(0));
        k.lv_kbn->topLevelItem(0)->setSelected(true);
        k.BitBtn3Click();
        k.lv_wybrane->topLevelItem(0)->setSelected(true);
        k.BitBtn4Click();
        // F_zmienione records that an edit took place, not that the result differs: the chosen
        // list is empty again, yet the flag stays set. The tests use this to get a page that asks
        // to be stored and then fails validation.
        ASSERT_TRUE(k.F_zmienione);
        ASSERT_TRUE(k.lv_wybrane->Items().isEmpty());
    }
};

TEST_F(Nawigacja, TypingInTheStartDateLocksTheTreeSelectorAndThreeMenus) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    ASSERT_EQ(k.PageControl1->currentWidget(), k.dane_podst);
    // The unlocked state is checked first, so that the lock found later is known to come from the
    // typing.
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.Button7->isEnabled());

    // Real key events are sent to the field, with the cursor at the first position of the mask.
    // One digit is enough: the lock must come with the first change, long before the date is
    // complete.
    k.me_data_rozp->setFocus();
    k.me_data_rozp->setCursorPosition(0);
    QTest::keyClicks(k.me_data_rozp, QStringLiteral("0"));
    EXPECT_TRUE(k.F_zmienione);
    Blokada(true);
    EXPECT_TRUE(k.Button7->isEnabled());
    EXPECT_TRUE(k.Button8->isEnabled());

    // Required and filled nodes are drawn grey meanwhile.
    QTreeWidgetItem* required = Wezel(QStringLiteral("Tytuł w j. polskim"));
    // TreeView1CustomDrawItem returns its choice through the font and colour arguments, so the
    // drawing rule can be checked without reading pixels.
    QFont font;
    QColor colour;
    k.TreeView1CustomDrawItem(required, font, colour);
    // 8421504 is 128 * 65536 + 128 * 256 + 128, which is 128 in each of the three channels.
    EXPECT_EQ(colour, qxpColor(8421504));
    Tf_karta::SetImageIndex(required, 0);
    k.TreeView1CustomDrawItem(required, font, colour);
    EXPECT_EQ(colour, qxpColor(8421504));
    // The required mark is put back because the last check of this test expects the node in its
    // required colour again.
    Tf_karta::SetImageIndex(required, kWymagana);
    Screenshot(okno_.get(), QStringLiteral("zablokowane"));

    // "pomiń" lifts the lock.
    k.Button8->click();
    // click() does nothing on a disabled button, so the cleared flag also shows that the edit had
    // made Button8 usable.
    EXPECT_FALSE(k.F_zmienione);
    Blokada(false);
    EXPECT_FALSE(k.Button7->isEnabled());
    EXPECT_FALSE(k.Button8->isEnabled());
    // The node's index is the same as under the lock, so the different colour can come only from
    // the lock having been lifted.
    k.TreeView1CustomDrawItem(required, font, colour);
    EXPECT_EQ(colour, qxpColor(255));
}

TEST_F(Nawigacja, EverySectionShowsItsPageHeadingAndButtons) {
    Tf_karta& k = *okno_;
    // What one section is expected to show. A null strona skips the page checks for that section,
    // and a null zapisz skips those of the store and skip buttons.
    struct TStrona {
        QWidget* strona;
        QPushButton* zapisz;
        QPushButton* pomin;
        // "pomiń" disabled whatever the section's state.
        bool pomin_zawsze_wylaczony;
    };
    // Maps a section's name to its expected page. Several sections share one page, which is why
    // the heading is compared as well as the page.
    const auto strona = [&](const QString& aNazwa) -> TStrona {
        const auto jest = [&](std::initializer_list<const char*> names) {
            for (const char* n : names)
                if (aNazwa == QString::fromUtf8(n))
                    return true;
            return false;
        };
        if (aNazwa == QStringLiteral("Podstawowe dane"))
            return {k.dane_podst, k.Button7, k.Button8, true};
        if (jest({"Tytuł w j. polskim", "Tytuł w j. angielskim", "Tytuł oryginalny",
                  "Charakterystyka w j. polskim", "Charakterystyka w j. angielskim",
                  "Oferta w j. polskim", "Oferta w j. angielskim",
                  "Opis współpracy międzynarodowej",
                  "Aktualizacja danych osobowych i uwagi do programu"}))
            return {k.RTFEdit, k.Button1, k.Button2, false};
        if (jest({"Języki dokumentowania pracy", "Klasyfikacja KBN"}))
            return {k.slowniki, k.Button10, k.Button11, false};
        if (jest({"Słowa kluczowe", "Specjalność"}))
            return {k.slowa_klucz, k.Button22, k.Button25, false};
        if (jest({"Klasyfikacja MNiSW"}))
            return {k.klas_MEN, k.Button26, k.Button27, false};
        if (jest({"Klasyfikacja OECD"}))
            return {k.klas_oecd, k.Button14, k.Button15, false};
        if (jest({"Dane kontaktowe osoby"}))
            return {k.os_wyp, k.Button5, k.Button6, true};
        // This page is looked up by its object name under PageControl1. When it is not found the
        // pointer is null, and only the selection and the selector are checked for the section.
        if (jest({"Publikacje będące wynikiem pracy"}))
            return {k.PageControl1->findChild<QWidget*>(QStringLiteral("wykaz_publikacji")),
                    nullptr, nullptr, false};
        if (jest({"Koniec"}))
            return {k.koniec, nullptr, nullptr, false};
        // Every name not matched above is expected on the list page. A new section with a page of
        // its own needs a branch before this one.
        return {k.wykazy, nullptr, nullptr, false};
    };

    // Kinds whose trees together hold all 30 sections.
    QSet<QString> seen;
    // Each kind has its own tree, and a section may appear in several. The set counts it once,
    // while its page is checked again for every kind.
    for (int kind : {1, 2, 5, 7}) {
        Karta(kind, 2);
        for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1)) {
            const QString name = node->text(0);
            // A node without a parent is treated as a group heading. Selecting it must leave both
            // the page and F_wybrane on the previous section.
            if (!node->parent()) {
                // A group changes nothing.
                QWidget* before = k.PageControl1->currentWidget();
                const QString selected = k.F_wybrane;
                k.TreeView1->setCurrentItem(node);
                EXPECT_EQ(k.PageControl1->currentWidget(), before) << name.toStdString();
                EXPECT_EQ(k.F_wybrane, selected);
                continue;
            }
            SCOPED_TRACE(name.toStdString() + " of kind " + std::to_string(kind));
            seen.insert(name);
            k.TreeView1->setCurrentItem(node);
            const TStrona expected = strona(name);
            EXPECT_EQ(k.F_wybrane, name);
            EXPECT_EQ(k.wybieracz->currentText(), name);
            if (!expected.strona)
                continue; // the publication list comes with its own page
            ASSERT_EQ(k.PageControl1->currentWidget(), expected.strona);
            // The required mark is read from the node and not from a table here, since the heading
            // has to follow whatever the tree says for this kind of card.
            const bool required = Tf_karta::StateIndex(node) == kWymagana;
            TqxpPanel* heading = k.naglowek_strony(expected.strona);
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->Caption(), name);
            EXPECT_EQ(heading->font().bold(), required);
            EXPECT_EQ(heading->palette().color(QPalette::WindowText),
                      required ? qxpColor(255) : QApplication::palette().color(QPalette::WindowText));
            if (expected.zapisz) {
                EXPECT_FALSE(expected.zapisz->isEnabled());
                // For an optional text section this expects !false && !false, so "pomiń" is
                // enabled; for a required one it is disabled. "Podstawowe dane" gives !true and
                // expects it disabled in either case.
                EXPECT_EQ(expected.pomin->isEnabled(), !expected.pomin_zawsze_wylaczony && !required);
            }
            // Filling a page must not count as an edit. If it did, the next setCurrentItem in this
            // loop would raise the store question, for which no answer is queued.
            EXPECT_FALSE(k.F_zmienione);
            EXPECT_TRUE(k.TreeView1->isEnabled());
            EXPECT_EQ(k.podpowiedz->toPlainText(), Podpowiedz(name));
        }
    }
    // Adding, removing or renaming a section in these trees changes this number, and the table of
    // pages above must then be looked at too.
    EXPECT_EQ(seen.size(), 30);

    // The list page's details.
    Karta(5, 2);
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Kierownik pracy")));
    EXPECT_EQ(k.F_TypObiektu, toOsoba);
    // isHidden() reports the widget's own hidden state, whereas isVisible() would also be false
    // because of a hidden parent.
    EXPECT_TRUE(k.Panel34->isHidden());
    EXPECT_TRUE(k.Button3->isHidden());
    EXPECT_FALSE(k.Panel36->isHidden());
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Jednostka, w której wykonano pracę")));
    EXPECT_EQ(k.F_TypObiektu, toInstytucja);
    EXPECT_FALSE(k.Panel34->isHidden());
    EXPECT_EQ(k.Panel33->Caption(), QStringLiteral("Instytucje dotychczas użyte w programie"));
    Karta(1, 2);
    // Also an institution, but here Panel34 is hidden, so its state depends on the section and not
    // on F_TypObiektu alone.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Jednostka nadająca stopień")));
    EXPECT_TRUE(k.Panel34->isHidden());
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Specjalność")));
    // "Specjalność" and "Słowa kluczowe" share a page with two grids. F_DBGrid must point to the
    // one on show, and the other must be hidden; F_ListView does the same for the two dictionaries
    // below.
    EXPECT_EQ(k.F_DBGrid, k.dbg_specjalnosci);
    EXPECT_TRUE(k.dbg_slowa_klucz->isHidden());
    EXPECT_TRUE(k.Panel108->isHidden());
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Klasyfikacja KBN")));
    EXPECT_EQ(k.F_ListView, k.lv_kbn);
    EXPECT_TRUE(k.lv_jezyki->isHidden());

    // The closing page.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Koniec")));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.koniec);
    EXPECT_TRUE(k.Memo_koniec->isReadOnly());
    EXPECT_TRUE(k.Memo_koniec->toPlainText().contains(QStringLiteral("Zapisz dane")));
    EXPECT_TRUE(k.Memo_koniec->toPlainText().contains(QStringLiteral("Prześlij dane do QIM XAW")));
    Screenshot(okno_.get(), QStringLiteral("koniec"));
}

TEST_F(Nawigacja, NextSectionSkipsGroupsAndStopsAtTheLastNode) {
    Tf_karta& k = *okno_;
    Karta(1, 2);
    // The pairs cover a plain step, steps that may cross a group heading, and the last node, where
    // "Koniec" must lead to itself instead of running past the end or wrapping round.
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"Podstawowe dane", "Tytuł w j. polskim"},
        {"Tytuł oryginalny", "Języki dokumentowania pracy"},
        {"Recenzenci pracy", "Jednostka nadająca stopień"},
        {"Dane kontaktowe osoby", "Aktualizacja danych osobowych i uwagi do programu"},
        {"Koniec", "Koniec"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        k.TreeView1->setCurrentItem(Wezel(QString::fromUtf8(c.from)));
        k.nastepa_pozycjaExecute();
        EXPECT_EQ(Wybrana(), QString::fromUtf8(c.to));
        EXPECT_EQ(k.F_wybrane, QString::fromUtf8(c.to));
    }

    // "dalej": a button moves on, any other sender does not.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Promotor pracy")));
    // The handler decides by its sender: called with the grid it leaves the selection alone, while
    // the mouse click below passes the button and moves on.
    k.Button4Click(k.sg_wykaz);
    EXPECT_EQ(Wybrana(), QStringLiteral("Promotor pracy"));
    QTest::mouseClick(k.Button4, Qt::LeftButton);
    EXPECT_EQ(Wybrana(), QStringLiteral("Promotor pomocniczy"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.wykazy);
    // Both sections use the list page, so the page alone would not prove the move; the caption
    // does.
    EXPECT_EQ(k.Panel38->Caption(), QStringLiteral("Promotor pomocniczy"));

    // The selector selects the node of its entry.
    const int entry = k.wybieracz->findText(QStringLiteral("Słowa kluczowe"));
    ASSERT_GE(entry, 0);
    // Setting the index from code does not emit activated, which Qt keeps for the user's own
    // choice, so the signal is emitted by hand.
    k.wybieracz->setCurrentIndex(entry);
    emit k.wybieracz->activated(entry);
    EXPECT_EQ(Wybrana(), QStringLiteral("Słowa kluczowe"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.slowa_klucz);
    k.wybieracz->addItem(QStringLiteral("nie ma takiej sekcji"));
    k.wybieracz->setCurrentIndex(k.wybieracz->count() - 1);
    k.wybieraczChange();
    // A name that the tree lacks selects the first node instead of leaving the selection where it
    // was.
    EXPECT_EQ(k.TreeView1->currentItem(), Tf_karta::wezly(k.TreeView1)[0]);

    // Down arrow in the tree: the next node and its page.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Tytuł w j. angielskim")));
    k.TreeView1->setFocus();
    QTest::keyClick(k.TreeView1, Qt::Key_Down);
    EXPECT_EQ(Wybrana(), QStringLiteral("Tytuł oryginalny"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    EXPECT_EQ(k.Panel31->Caption(), QStringLiteral("Tytuł oryginalny"));
    // Two presses are needed here because the arrow key also stops on the group heading, which
    // nastepa_pozycjaExecute passes over.
    QTest::keyClick(k.TreeView1, Qt::Key_Down);
    QTest::keyClick(k.TreeView1, Qt::Key_Down);
    EXPECT_EQ(Wybrana(), QStringLiteral("Języki dokumentowania pracy"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.slowniki);
}

TEST_F(Nawigacja, StoreOfTheBasicDataMovesOnOnlyFromItsButton) {
    Tf_karta& k = *okno_;
    Karta(5, 1);
    // Today's date is worked out at run time, so the test does not depend on when it is run.
    const QString start = QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy"));
    k.me_data_rozp->SetText(start);
    ASSERT_TRUE(k.F_zmienione);
    // Through the store question: stored, and the page stays.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Tak")));
    // The answer has to be queued before this call, because the question is modal and the call
    // returns only once it has been answered.
    k.zapytaj_o_zapis();
    EXPECT_FALSE(przerwij);
    EXPECT_FALSE(k.F_zmienione);
    // Storing one page clears F_zmienione but does not set F_zapisane; the two flags must not be
    // taken for opposites.
    EXPECT_FALSE(k.F_zapisane);
    EXPECT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_FALSE(k.Button7->isEnabled());

    // Through its button: stored, and the next section.
    k.me_data_rozp->SetText(QDate::currentDate().addDays(-1).toString(QStringLiteral("dd-MM-yyyy")));
    // The first store disabled the button, so a second edit is needed. Yesterday's date differs
    // from the one just stored and therefore counts as a change.
    ASSERT_TRUE(k.Button7->isEnabled());
    QTest::mouseClick(k.Button7, Qt::LeftButton);
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_EQ(Wybrana(), QStringLiteral("Tytuł w j. polskim"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
}

// The filling person's store ends on "Koniec" by every road: its button,
// the store question asked as saving asks it, and the question asked as the
// tree's selection changes, which then goes on to the node it was for.
TEST_F(Nawigacja, StoreOfTheFillingPersonAlwaysEndsOnKoniec) {
    Tf_karta& k = *okno_;
    Karta(5, 1);
    // Each entry names the way of storing, performs it and gives the section expected afterwards.
    // The answer is queued inside the action, since the button route asks no question and would
    // leave an answer unused.
    const struct {
        const char* droga;
        std::function<void()> zapisz;
        const char* potem;
    } drogi[] = {
        {"button", [&k] { QTest::mouseClick(k.Button5, Qt::LeftButton); }, "Koniec"},
        {"question",
         [&k] {
             qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Tak")));
             k.zapytaj_o_zapis();
         },
         "Koniec"},
        {"tree",
         [this] {
             qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Tak")));
             okno_->TreeView1->setCurrentItem(Wezel(QStringLiteral("Podstawowe dane")));
         },
         "Podstawowe dane"},
    };
    for (const auto& d : drogi) {
        SCOPED_TRACE(d.droga);
        // Each round starts by coming back to the page, because the round before it ended on
        // another section.
        k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Dane kontaktowe osoby")));
        // The route's name serves as the surname, so this field differs in every round and the
        // page is changed even where the other values repeat.
        k.e_wyp_nazwisko->setText(QString::fromUtf8(d.droga));
        k.e_wyp_imie->setText(QStringLiteral("Łucja"));
        k.e_wyp_tel->setText(QStringLiteral("42 631 20 00"));
        k.e_wyp_mail->setText(QStringLiteral("lucja@example.pl"));
        ASSERT_TRUE(k.F_zmienione);
        d.zapisz();
        EXPECT_FALSE(przerwij);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_TRUE(k.TreeView1->isEnabled());
        EXPECT_EQ(Wybrana(), QString::fromUtf8(d.potem));
        EXPECT_EQ(k.F_wybrane, QString::fromUtf8(d.potem));
        // The cast gives both branches of the conditional a common pointer type.
        EXPECT_EQ(k.PageControl1->currentWidget(),
                  std::string(d.potem) == "Koniec" ? static_cast<QWidget*>(k.koniec) : k.dane_podst);
        // In the "tree" route the store itself goes to "Koniec" before the selection goes on, so
        // this makes sure that no second node stays highlighted.
        EXPECT_EQ(k.TreeView1->selectedItems(),
                  QList<QTreeWidgetItem*>{Wezel(QString::fromUtf8(d.potem))});
    }
}

TEST_F(Nawigacja, StoreQuestionReadsItsTextAndWrocKeepsThePage) {
    Tf_karta& k = *okno_;
    Karta(1, 2);
    ZmienionaKBN();
    // The action runs while the message is open and must close it by a button; until then the
    // click that raised the question does not return.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        EXPECT_EQ(Tekst(window),
                  QStringLiteral("Dane widoczne na ekranie zostały zmienione.\nUwaga! Nie "
                                 "zapisane zmiany zostaną utracone.\nCzy chcesz zapisać "
                                 "dokonane na ekranie zmiany?"));
        EXPECT_EQ(Przyciski(window), (QStringList{QStringLiteral("Tak"), QStringLiteral("Nie"),
                                                  QStringLiteral("Wróć")}));
        EXPECT_TRUE(qxpClickButton(window, u"Wróć"));
    }));
    Kliknij(QStringLiteral("Słowa kluczowe"));
    // przerwij set to true tells the caller that the move was called off. The page, the current
    // node and the highlight must then all still belong to the old section.
    EXPECT_TRUE(przerwij);
    EXPECT_EQ(Wybrana(), QStringLiteral("Klasyfikacja KBN"));
    EXPECT_EQ(k.TreeView1->selectedItems(), QList<QTreeWidgetItem*>{Wezel("Klasyfikacja KBN")});
    EXPECT_EQ(k.PageControl1->currentWidget(), k.slowniki);
    EXPECT_TRUE(k.F_zmienione);

    // The selector asks too, and shows the section still selected.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Wróć")));
    const int entry = k.wybieracz->findText(QStringLiteral("Słowa kluczowe"));
    k.wybieracz->setCurrentIndex(entry);
    emit k.wybieracz->activated(entry);
    EXPECT_EQ(Wybrana(), QStringLiteral("Klasyfikacja KBN"));
    // The selector had already switched to "Słowa kluczowe" when the question was asked, so after
    // "Wróć" its text has to be set back to match the tree.
    EXPECT_EQ(k.wybieracz->currentText(), QStringLiteral("Klasyfikacja KBN"));

    // The arrow keys ask as the click does.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Wróć")));
    k.TreeView1->setFocus();
    QTest::keyClick(k.TreeView1, Qt::Key_Down);
    EXPECT_EQ(Wybrana(), QStringLiteral("Klasyfikacja KBN"));

    // "Nie": the selection moves on.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Nie")));
    Kliknij(QStringLiteral("Słowa kluczowe"));
    // przerwij was true after the first "Wróć", so "Nie" must clear it, or the new selection would
    // still count as called off. The edits are dropped, which is why F_zmienione is false too.
    EXPECT_FALSE(przerwij);
    EXPECT_EQ(Wybrana(), QStringLiteral("Słowa kluczowe"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.slowa_klucz);
    EXPECT_FALSE(k.F_zmienione);
}

TEST_F(Nawigacja, TakOnAPageThatFailsValidationKeepsItsLockAndPage) {
    Tf_karta& k = *okno_;
    Karta(1, 2);
    ZmienionaKBN();
    // Answered by mouse, then from the keyboard.
    for (bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        // Two answers are queued, in the order in which the windows open: first the store
        // question, then the refusal that follows "Tak".
        qxpQueueModalAnswer(TqxpModalAnswer::Action([keyboard](QWidget* window) {
            if (!keyboard) {
                EXPECT_TRUE(qxpClickButton(window, u"Tak"));
                return;
            }
            // "Tak" must hold the focus as the question opens, so that Return alone chooses it.
            auto* button = qobject_cast<QToolButton*>(window->focusWidget());
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->text(), QStringLiteral("Tak"));
            QTest::keyClick(button, Qt::Key_Return);
        }));
        qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* window) {
            EXPECT_EQ(Tekst(window), QStringLiteral("Dane nie mogą zostać zapisane:\n\nNie "
                                                    "wybrano żadnej dyscypliny KBN.\n"));
            EXPECT_EQ(Przyciski(window), QStringList{QStringLiteral("Dalej")});
            EXPECT_TRUE(qxpClickButton(window, u"Dalej"));
        }));
        Kliknij(QStringLiteral("Słowa kluczowe"));
        EXPECT_TRUE(przerwij);
        // The second round depends on this: the refused store leaves the page changed, so the same
        // click asks again without a new edit.
        EXPECT_TRUE(k.F_zmienione);
        EXPECT_EQ(Wybrana(), QStringLiteral("Klasyfikacja KBN"));
        EXPECT_EQ(k.PageControl1->currentWidget(), k.slowniki);
    }
}

TEST_F(Nawigacja, RefusedStoreOfTheBasicDataKeepsTheLockWithItsMessage) {
    Tf_karta& k = *okno_;
    Karta(5, 2);
    k.me_data_rozp->setFocus();
    // The digits are typed without separators, which the mask supplies, giving 01-01-1970. The
    // date is complete and valid in form, but its year is below the limit of 1980.
    QTest::keyClicks(k.me_data_rozp, QStringLiteral("01011970"));
    ASSERT_FALSE(k.TreeView1->isEnabled());
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Tak")));
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* window) {
        // Only the opening and the two expected complaints are checked, as one message gathers all
        // the faults found on the page.
        EXPECT_TRUE(Tekst(window).startsWith(QStringLiteral("Dane nie mogą zostać zapisane:\n\n")));
        EXPECT_TRUE(Tekst(window).contains(QStringLiteral(
            "Nieprawidłowa data rozpoczęcia pracy:\n - zgłaszane powinno być tylko zakończenie "
            "prac rozpoczętych od roku 1980.")));
        EXPECT_TRUE(Tekst(window).contains(QStringLiteral("Nieprawidłowa data zakończenia pracy:")));
        // The picture is taken inside the action because the message exists only until its button
        // is clicked.
        ZrzutNadOknem(window, QStringLiteral("odmowa"));
        EXPECT_TRUE(qxpClickButton(window, u"Dalej"));
    }));
    // przerwij outlives a single question, so it is cleared first; the true found below then comes
    // from this call.
    przerwij = false;
    k.zapytaj_o_zapis();
    EXPECT_TRUE(przerwij);
    EXPECT_TRUE(k.F_zmienione);
    Blokada(true);
    EXPECT_TRUE(k.Button7->isEnabled());
    EXPECT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));

    // "zapisz" itself says the same and stays.
    qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("Dalej")));
    // The button stores without asking first, so a single answer is queued, the one for the
    // refusal.
    QTest::mouseClick(k.Button7, Qt::LeftButton);
    EXPECT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_TRUE(k.F_zmienione);
}

TEST_F(Nawigacja, ReturnWalksTheVisibleEnabledRowsThenFocusesZapisz) {
    Tf_karta& k = *okno_;
    Karta(1, 2);
    // The order walked below holds only for this set of visible rows, so the rows are checked
    // first.
    ASSERT_FALSE(k.Panel8->isHidden());
    ASSERT_TRUE(k.Panel60->isHidden());
    // Gives the widget that has the focus after Return; getting the starting widget back means
    // that the key moved nothing.
    const auto enter = [&](QWidget* from) {
        from->setFocus();
        QTest::keyClick(from, Qt::Key_Return);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(enter(k.me_data_rozp), k.me_data_zako);
    EXPECT_EQ(enter(k.me_data_zako), k.me_data_uchw);
    // "zapisz" disabled: the focus stays.
    EXPECT_EQ(enter(k.me_data_uchw), k.me_data_uchw);
    // Any change enables "zapisz", and the last row then has somewhere to pass the focus.
    k.me_data_uchw->SetText(QStringLiteral("01-01-2015"));
    ASSERT_TRUE(k.Button7->isEnabled());
    EXPECT_EQ(enter(k.me_data_uchw), k.Button7);
    // A disabled row is passed over.
    k.me_data_zako->setEnabled(false);
    EXPECT_EQ(enter(k.me_data_rozp), k.me_data_uchw);
    k.me_data_zako->setEnabled(true);

    // A project: the end and resolution rows hidden, the project number
    // shown.
    k.Button8Click();
    // The edit was dropped just before this, so the new card starts with no unsaved change.
    Karta(5, 1);
    EXPECT_EQ(enter(k.me_data_rozp), k.e_numer_projektu);
    k.e_numer_projektu->setText(QStringLiteral("N N123"));
    EXPECT_EQ(enter(k.e_numer_projektu), k.Button7);

    // The filling person's page likewise.
    k.Button8Click();
    // As with the card above, the project number typed earlier has to be dropped first; otherwise
    // this selection would raise the store question.
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Dane kontaktowe osoby")));
    EXPECT_EQ(enter(k.e_wyp_nazwisko), k.e_wyp_imie);
    k.e_wyp_mail->setText(QStringLiteral("a@b.pl"));
    // The address makes the page changed and so enables Button5; here too the last row leads to
    // the page's own store button.
    EXPECT_EQ(enter(k.e_wyp_mail), k.Button5);
}

} // namespace karta_nawigacja_test
