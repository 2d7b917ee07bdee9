// The main window from the keyboard alone: Return on the focused button,
// the menus' access keys and F10, the editor's formatting keys, Escape on
// the help window, the keys of the lists, and where the focus goes as the
// sections are walked.
#include "KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace karta_klawiatura_test {

class Klawiatura : public TKartaTest {
protected:
    QTreeWidgetItem* Wezel(const QString& aNazwa) {
        const int index = Tf_karta::znajdz_node(okno_->TreeView1, aNazwa);
        return index < 0 ? nullptr : Tf_karta::wezly(okno_->TreeView1)[index];
    }

    QString Wybrana() const {
        QTreeWidgetItem* node = okno_->TreeView1->currentItem();
        return node ? node->text(0) : QString();
    }

    // A key pressed on whatever has the focus.
    static void Klawisz(int aKey, Qt::KeyboardModifiers aModifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key(aKey), aModifiers);
        QCoreApplication::processEvents();
    }
};

TEST_F(Klawiatura, TheFocusStartsInTheTree) {
    EXPECT_EQ(QApplication::focusWidget(), okno_->TreeView1);
}

// Return and keypad Enter press the focused push or tool button, as a
// click does.
TEST_F(Klawiatura, ReturnAndEnterPressTheFocusedButton) {
    Tf_karta& k = *okno_;
    struct Przypadek {
        const char* nazwa;
        std::function<QAbstractButton*()> ustaw;
        std::function<bool()> nacisniety;
    };
    const Przypadek przypadki[] = {
        {"zapisz of the basic data",
         [&] {
             Karta(5, 1);
             k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Podstawowe dane")));
             k.me_data_rozp->SetText(QString());
             k.me_data_rozp->SetText(
                 QDate::currentDate().addDays(-1).toString(QStringLiteral("dd-MM-yyyy")));
             return static_cast<QAbstractButton*>(k.Button7);
         },
         [&] { return Wybrana() == QStringLiteral("Tytuł w j. polskim"); }},
        {"add tool button of a person list",
         [&] {
             Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
             return static_cast<QAbstractButton*>(k.tb_wykazy_dodaj);
         },
         [&] { return k.PageControl1->currentWidget() == k.osoby; }},
        {"pomiń of the person editor",
         [&] {
             Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
             k.tb_wykazy_dodajClick();
             return static_cast<QAbstractButton*>(k.Button12);
         },
         [&] { return k.PageControl1->currentWidget() == k.wykazy; }},
        {"add tool button of the keywords",
         [&] {
             Karta(1, 1);
             k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Słowa kluczowe")));
             return static_cast<QAbstractButton*>(k.ToolButton4);
         },
         [&] { return k.Panel108->isVisible(); }},
    };
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        for (const Przypadek& c : przypadki) {
            SCOPED_TRACE(c.nazwa);
            SCOPED_TRACE(key);
            QAbstractButton* button = c.ustaw();
            QCoreApplication::processEvents();
            ASSERT_TRUE(button->isVisible());
            ASSERT_TRUE(button->isEnabled());
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            ASSERT_FALSE(c.nacisniety());
            QTest::keyClick(button, Qt::Key(key),
                            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            QCoreApplication::processEvents();
            EXPECT_TRUE(c.nacisniety());
            // Whatever the button began is left as the user would leave it.
            if (k.F_zmienione && k.PageControl1->currentWidget() == k.osoby)
                k.Button12Click();
            k.F_zmienione = false;
            k.blokada_edycji(false);
            k.Panel108->hide();
        }
    }
}

// Alt and a menu's letter open it; F10 opens the first menu that is
// enabled; a letter in an open menu runs its item.
TEST_F(Klawiatura, AltLetterOpensEachMenuAndF10TheFirstEnabled) {
    Tf_karta& k = *okno_;
    struct Przypadek {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool blokada;
        QMenu* menu;
    };
    const Przypadek przypadki[] = {
        {Qt::Key_P, Qt::AltModifier, false, k.Plik1},
        {Qt::Key_O, Qt::AltModifier, false, k.Pomoc1},
        {Qt::Key_F10, Qt::NoModifier, false, k.Plik1},
        {Qt::Key_F10, Qt::NoModifier, true, k.Pomoc1},
    };
    for (const Przypadek& c : przypadki) {
        SCOPED_TRACE(c.menu->objectName().toStdString() + (c.blokada ? " locked" : ""));
        k.blokada_edycji(c.blokada);
        k.TreeView1->setEnabled(true);
        k.TreeView1->setFocus();
        QTest::keyClick(k.TreeView1, c.key, c.modifiers);
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.menu->isVisible());
        c.menu->hide();
        QCoreApplication::processEvents();
    }
    k.blokada_edycji(false);

    // A letter of the open "Plik" runs its item (its handler, which needs
    // the data module, is not what is tested here).
    QObject::disconnect(k.Wczytaj1, &QAction::triggered, &k, nullptr);
    QSignalSpy wczytaj(k.Wczytaj1, &QAction::triggered);
    k.TreeView1->setFocus();
    QTest::keyClick(k.TreeView1, Qt::Key_P, Qt::AltModifier);
    ASSERT_TRUE(k.Plik1->isVisible());
    QTest::keyClick(k.Plik1, Qt::Key_W);
    QCoreApplication::processEvents();
    EXPECT_EQ(wczytaj.count(), 1);
    EXPECT_FALSE(k.Plik1->isVisible());
}

// "Drukuj", an item of the bar that opens no menu, runs from the keyboard:
// Alt, then D, highlights it, and Return or Down runs it.
TEST_F(Klawiatura, AltDThenReturnOrDownRunsDrukuj) {
    Tf_karta& k = *okno_;
    k.blokada_edycji(false);
    // Its handler needs the data module; which is not what is tested here.
    QObject::disconnect(k.Drukuj1, &QAction::triggered, &k, nullptr);
    QSignalSpy drukuj(k.Drukuj1, &QAction::triggered);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Down}) {
        SCOPED_TRACE(key);
        k.TreeView1->setFocus();
        QTest::keyClick(k.TreeView1, Qt::Key_Alt);
        QCoreApplication::processEvents();
        QTest::keyClick(k.MainMenu1, Qt::Key_D);
        QCoreApplication::processEvents();
        ASSERT_EQ(k.MainMenu1->activeAction(), k.Drukuj1);
        ASSERT_EQ(drukuj.count(), 0);
        QTest::keyClick(k.MainMenu1, key);
        QCoreApplication::processEvents();
        EXPECT_EQ(drukuj.count(), 1);
        drukuj.clear();
    }
    // The bar gave the keyboard back.
    EXPECT_EQ(k.MainMenu1->activeAction(), nullptr);
}

// Tab, Shift+Tab and Ctrl+Tab leave the dictionary grids of "Słowa
// kluczowe" and "Specjalność" for the controls beside them.
TEST_F(Klawiatura, TabLeavesTheDictionaryGrids) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    for (const char* sekcja : {"Słowa kluczowe", "Specjalność"}) {
        k.TreeView1->setCurrentItem(Wezel(QString::fromUtf8(sekcja)));
        QCoreApplication::processEvents();
        QWidget* siatka = k.F_DBGrid;
        ASSERT_TRUE(siatka->isVisible());
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } klawisze[] = {{Qt::Key_Tab, Qt::NoModifier},
                        {Qt::Key_Backtab, Qt::ShiftModifier},
                        {Qt::Key_Tab, Qt::ControlModifier},
                        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier}};
        for (const auto& c : klawisze) {
            SCOPED_TRACE(std::string(sekcja) + " " + std::to_string(c.key) + " " +
                         std::to_string(c.modifiers.toInt()));
            siatka->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(siatka->hasFocus());
            Klawisz(c.key, c.modifiers);
            QWidget* fokus = QApplication::focusWidget();
            ASSERT_NE(fokus, nullptr);
            EXPECT_NE(fokus, siatka);
            EXPECT_FALSE(siatka->isAncestorOf(fokus));
        }
        // Tab reaches "Dodaj" beside the grid.
        siatka->setFocus(Qt::TabFocusReason);
        Klawisz(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), k.BitBtn1)
            << QApplication::focusWidget()->objectName().toStdString();
    }
}

// Ctrl+B, Ctrl+I, Ctrl+U, Ctrl+Shift+P and Ctrl+Shift+B format the
// selection as the tool bar's bold, italic, underline, superscript and
// subscript do, and take it back when pressed again.
TEST_F(Klawiatura, TheEditorsFormattingKeysActAsItsToolBar) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Tytuł w j. polskim")));
    ASSERT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    k.Editor->setFocus();
    QTest::keyClicks(k.Editor, QStringLiteral("H2O"));
    QTextCursor cursor = k.Editor->textCursor();
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    k.Editor->setTextCursor(cursor);
    const auto format = [&] { return k.Editor->textCursor().charFormat(); };
    struct Przypadek {
        const char* nazwa;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        QToolButton* button;
        std::function<bool(const QTextCharFormat&)> jest;
    };
    const Przypadek przypadki[] = {
        {"bold", Qt::ControlModifier, Qt::Key_B, k.BoldButton,
         [](const QTextCharFormat& f) { return f.fontWeight() >= QFont::Bold; }},
        {"italic", Qt::ControlModifier, Qt::Key_I, k.ItalicButton,
         [](const QTextCharFormat& f) { return f.fontItalic(); }},
        {"underline", Qt::ControlModifier, Qt::Key_U, k.UnderlineButton,
         [](const QTextCharFormat& f) { return f.fontUnderline(); }},
        {"superscript", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_P, k.SuperscriptButton,
         [](const QTextCharFormat& f) {
             return f.verticalAlignment() == QTextCharFormat::AlignSuperScript;
         }},
        {"subscript", Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_B, k.SubscriptButton,
         [](const QTextCharFormat& f) {
             return f.verticalAlignment() == QTextCharFormat::AlignSubScript;
         }},
    };
    for (const Przypadek& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        ASSERT_FALSE(c.jest(format()));
        QTest::keyClick(k.Editor, c.key, c.modifiers);
        EXPECT_TRUE(c.jest(format()));
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_EQ(k.Editor->toPlainText(), QStringLiteral("H2O"));
        EXPECT_TRUE(k.Editor->hasFocus());
        QTest::keyClick(k.Editor, c.key, c.modifiers);
        EXPECT_FALSE(c.jest(format()));
        EXPECT_FALSE(c.button->isChecked());
    }
    // The subscript stays for the next step of the walk through the card.
    QTest::keyClick(k.Editor, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    Screenshot(okno_.get());
}

// The arrows in the tree and in the selector move through the sections and
// leave the focus where it is, past the rich-text sections too; Return
// gives the chosen section's page the focus.
TEST_F(Klawiatura, ArrowsMoveTheSectionAndKeepTheFocusReturnGivesItToThePage) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    k.TreeView1->setFocus();
    QStringList passed;
    for (int i = 0; i < 6; ++i) {
        Klawisz(Qt::Key_Down);
        passed << Wybrana();
        EXPECT_EQ(QApplication::focusWidget(), k.TreeView1) << Wybrana().toStdString();
    }
    SCOPED_TRACE(passed.join(u',').toStdString());
    EXPECT_TRUE(passed.contains(QStringLiteral("Tytuł w j. polskim")));
    // Back to a rich-text section; Return puts the focus in its editor.
    while (k.PageControl1->currentWidget() != k.RTFEdit)
        Klawisz(Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), k.TreeView1);
    Klawisz(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), k.Editor);

    // The selector, shown in place of the collapsed tree.
    k.SpeedButton1Click();
    ASSERT_TRUE(k.wybieracz->isVisible());
    k.wybieracz->setFocus();
    const QString before = Wybrana();
    Klawisz(Qt::Key_Down);
    EXPECT_NE(Wybrana(), before);
    EXPECT_EQ(QApplication::focusWidget(), k.wybieracz);
    Klawisz(Qt::Key_Return);
    EXPECT_TRUE(k.PageControl1->currentWidget()->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->objectName().toStdString();
    k.SpeedButton2Click();
}

// Insert adds, Return and F2 edit the current entry, Delete deletes it, on
// the list pages as their tool buttons do.
TEST_F(Klawiatura, TheListsAnswerInsertReturnF2AndDelete) {
    Tf_karta& k = *okno_;
    struct Przypadek {
        const char* nazwa;
        std::function<QWidget*()> lista;
        Qt::Key key;
        QAbstractButton* button;
    };
    const auto osoby = [&] {
        Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
        return static_cast<QWidget*>(k.sg_wykaz);
    };
    const auto publikacje = [&] {
        Karta(1, 1);
        k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Publikacje będące wynikiem pracy")));
        return static_cast<QWidget*>(k.sg_wykaz_publikacji);
    };
    const auto slowa = [&] {
        Karta(1, 1);
        k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Słowa kluczowe")));
        return static_cast<QWidget*>(k.lv_slo_klucz);
    };
    // The page of two lists: the institutions used so far on the left, where
    // the section's page puts the focus.
    const auto uzyte = [&] {
        Karta(1, 1);
        QTreeWidgetItem* node = Wezel(QStringLiteral("Jednostka, w której wykonano pracę"));
        EXPECT_NE(node, nullptr);
        k.TreeView1->setFocus();
        k.TreeView1->setCurrentItem(node);
        Klawisz(Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), k.sg_wykaz_wszystkie);
        return static_cast<QWidget*>(k.sg_wykaz_wszystkie);
    };
    const Przypadek przypadki[] = {
        {"persons Insert", osoby, Qt::Key_Insert, k.tb_wykazy_dodaj},
        {"persons Return", osoby, Qt::Key_Return, k.tb_wykazy_edytuj},
        {"persons F2", osoby, Qt::Key_F2, k.tb_wykazy_edytuj},
        {"persons Delete", osoby, Qt::Key_Delete, k.tb_wykazy_usun},
        {"publications Insert", publikacje, Qt::Key_Insert, k.tb_wykaz_publ_dodaj},
        {"publications F2", publikacje, Qt::Key_F2, k.tb_wykaz_publ_edytuj},
        {"publications Delete", publikacje, Qt::Key_Delete, k.tb_wykaz_publ_usun},
        {"keywords Insert", slowa, Qt::Key_Insert, k.ToolButton4},
        {"keywords Return", slowa, Qt::Key_Return, k.ToolButton5},
        {"keywords Delete", slowa, Qt::Key_Delete, k.ToolButton6},
        {"institutions used so far Insert", uzyte, Qt::Key_Insert, k.tb_wykazy_dodaj},
    };
    for (const Przypadek& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        QWidget* list = c.lista();
        QCoreApplication::processEvents();
        ASSERT_TRUE(list->isVisible());
        list->setFocus();
        QSignalSpy pressed(c.button, &QAbstractButton::clicked);
        QTest::keyClick(list, c.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(pressed.count(), 1);
        // The editors the adds opened are left by their "pomiń".
        if (k.PageControl1->currentWidget() == k.osoby)
            k.Button12Click();
        else if (k.PageControl1->currentWidget() == k.instytucje)
            k.Button19Click();
        else if (k.PageControl1->currentWidget() == k.publikacja)
            k.Button24Click();
        k.F_zmienione = false;
        k.blokada_edycji(false);
    }
}

// Each editor opens with the same first focus every time, whichever way it
// is opened (Insert in its list, Return on the add button, a click on it)
// and wherever the focus was before.
TEST_F(Klawiatura, EachEditorOpensWithTheSameFirstFocus) {
    Tf_karta& k = *okno_;
    struct Przypadek {
        const char* nazwa;
        std::function<QWidget*()> lista;
        QAbstractButton* dodaj;
        QWidget* strona;
        QAbstractButton* pomin;
    };
    const Przypadek przypadki[] = {
        {"person",
         [&] {
             Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
             return static_cast<QWidget*>(k.sg_wykaz);
         },
         k.tb_wykazy_dodaj, k.osoby, k.Button12},
        {"institution",
         [&] {
             Sekcja(QStringLiteral("Jednostka nadająca stopień"), toInstytucja);
             return static_cast<QWidget*>(k.sg_wykaz);
         },
         k.tb_wykazy_dodaj, k.instytucje, k.Button19},
        {"publication",
         [&] {
             Karta(1, 1);
             k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Publikacje będące wynikiem pracy")));
             return static_cast<QWidget*>(k.sg_wykaz_publikacji);
         },
         k.tb_wykaz_publ_dodaj, k.publikacja, k.Button24},
    };
    for (const Przypadek& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        QList<QWidget*> fokusy;
        for (int sposob = 0; sposob < 3; ++sposob) {
            SCOPED_TRACE(sposob);
            QWidget* lista = c.lista();
            QCoreApplication::processEvents();
            if (sposob == 0) {
                lista->setFocus();
                Klawisz(Qt::Key_Insert);
            } else if (sposob == 1) {
                c.dodaj->setFocus(Qt::TabFocusReason);
                Klawisz(Qt::Key_Return);
            } else {
                k.TreeView1->setFocus();
                QTest::mouseClick(c.dodaj, Qt::LeftButton);
                QCoreApplication::processEvents();
            }
            ASSERT_EQ(k.PageControl1->currentWidget(), c.strona);
            QWidget* fokus = QApplication::focusWidget();
            ASSERT_NE(fokus, nullptr);
            EXPECT_TRUE(c.strona->isAncestorOf(fokus)) << fokus->objectName().toStdString();
            fokusy << fokus;
            QTest::mouseClick(c.pomin, Qt::LeftButton);
            QCoreApplication::processEvents();
            k.F_zmienione = false;
            k.blokada_edycji(false);
        }
        EXPECT_EQ(fokusy.value(1), fokusy.value(0)) << fokusy.value(1)->objectName().toStdString();
        EXPECT_EQ(fokusy.value(2), fokusy.value(0)) << fokusy.value(2)->objectName().toStdString();
    }
}

// Escape closes the help window.
TEST_F(Klawiatura, EscapeClosesTheHelpWindow) {
    Tf_karta& k = *okno_;
    ASSERT_TRUE(QFile::copy(QStringLiteral(QX_HELP_FILE),
                            katalog_programu + QStringLiteral("zorvik.chm")));
    k.Pomocdoprogramu1Click();
    ASSERT_NE(k.f_pomoc, nullptr);
    // Waited for as an event with a generous bound: on a loaded machine
    // (under sanitizers) the window may be exposed well past the default
    // five seconds. Escape's shortcut answers only in the active window,
    // which the window manager may make it a little after it is exposed,
    // and a late activation of the card's window may take that back before
    // the key arrives: the key is pressed again (a few times at most) while
    // the help window is active; it closes the window at once.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(k.f_pomoc, 60000));
    for (int proba = 0; proba < 5 && k.f_pomoc->isVisible(); ++proba) {
        k.f_pomoc->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(k.f_pomoc, 60000));
        QTest::keyClick(k.f_pomoc, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(k.f_pomoc->isVisible());
}

// "zapisz" of the filling person's contact data ends on "Koniec".
// The languages' and the KBN disciplines' lists entered by Tab stand on
// their first entry, seen selected; Return on a dictionary entry adds it, as
// "Dodaj" and a double click do, and the focus stays to add the next;
// Delete on a chosen entry gives it back, as "Usuń".
TEST_F(Klawiatura, TheDictionaryListsStandOnAnEntryAndReturnAddsIt) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    for (const char* sekcja : {"Języki dokumentowania pracy", "Klasyfikacja KBN"}) {
        SCOPED_TRACE(sekcja);
        QTreeWidgetItem* node = Wezel(QString::fromUtf8(sekcja));
        ASSERT_NE(node, nullptr);
        k.TreeView1->setFocus();
        k.TreeView1->setCurrentItem(node);
        Klawisz(Qt::Key_Return);
        TqxpListView* slownik = k.F_ListView;
        ASSERT_TRUE(slownik->isVisible());
        // As the dictionaries' loading leaves the list, and the chosen list
        // as a card's loading leaves it.
        slownik->clear();
        slownik->AddItem(QStringLiteral("polski"), {QStringLiteral("300")});
        slownik->AddItem(QStringLiteral("angielski"), {QStringLiteral("301")});
        slownik->AddItem(QStringLiteral("niemiecki"), {QStringLiteral("302")});
        k.lv_wybrane->clear();
        k.lv_wybrane->AddItem(QStringLiteral("włoski"), {QStringLiteral("303")});

        k.b_slownik_szukaj->setFocus(Qt::TabFocusReason);
        Klawisz(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), slownik)
            << QApplication::focusWidget()->objectName().toStdString();
        ASSERT_NE(slownik->currentItem(), nullptr);
        EXPECT_EQ(slownik->currentItem()->text(0), QStringLiteral("polski"));
        EXPECT_TRUE(slownik->currentItem()->isSelected());
        Klawisz(Qt::Key_Return);
        Klawisz(Qt::Key_Down);
        Klawisz(Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), slownik);
        QStringList wybrane;
        for (QTreeWidgetItem* item : k.lv_wybrane->Items())
            wybrane << item->text(0) + u'/' + item->text(1);
        EXPECT_EQ(wybrane, (QStringList{QStringLiteral("angielski/301"),
                                        QStringLiteral("polski/300"),
                                        QStringLiteral("włoski/303")}));
        EXPECT_TRUE(k.Button10->isEnabled());

        // On to the chosen list: its first entry; Delete gives it back.
        Klawisz(Qt::Key_Tab);
        Klawisz(Qt::Key_Tab);
        Klawisz(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), k.lv_wybrane)
            << QApplication::focusWidget()->objectName().toStdString();
        ASSERT_NE(k.lv_wybrane->currentItem(), nullptr);
        EXPECT_EQ(k.lv_wybrane->currentItem()->text(0), QStringLiteral("angielski"));
        EXPECT_TRUE(k.lv_wybrane->currentItem()->isSelected());
        Klawisz(Qt::Key_Delete);
        EXPECT_EQ(k.lv_wybrane->topLevelItemCount(), 2);
        EXPECT_EQ(k.lv_wybrane->topLevelItem(0)->text(0), QStringLiteral("polski"));
        k.Button11Click();
    }
}

// The keyword page: what is typed first is the search text; "+" puts the
// focus in the new entry's Polish name, the English one a Tab further, and
// "dodaj" back in the list on the new entry.
TEST_F(Klawiatura, TheKeywordPageTakesTypingInItsSearchAndItsNewEntry) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    k.TreeView1->setFocus();
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Słowa kluczowe")));
    Klawisz(Qt::Key_Return);
    ASSERT_EQ(QApplication::focusWidget(), k.e_slowa_szukaj)
        << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("laka"));
    EXPECT_EQ(k.e_slowa_szukaj->text(), QStringLiteral("laka"));

    k.lv_slo_klucz->setFocus(Qt::TabFocusReason);
    Klawisz(Qt::Key_Insert);
    ASSERT_TRUE(k.Panel108->isVisible());
    ASSERT_EQ(QApplication::focusWidget(), k.e_sklucz_pl)
        << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pole"));
    Klawisz(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), k.e_sklucz_en)
        << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("field"));
    Klawisz(Qt::Key_Return);
    EXPECT_FALSE(k.Panel108->isVisible());
    ASSERT_EQ(k.lv_slo_klucz->topLevelItemCount(), 1);
    EXPECT_EQ(k.lv_slo_klucz->topLevelItem(0)->text(0), QStringLiteral("pole"));
    EXPECT_EQ(k.lv_slo_klucz->topLevelItem(0)->text(1), QStringLiteral("field"));
    EXPECT_EQ(QApplication::focusWidget(), k.lv_slo_klucz);
    EXPECT_EQ(k.lv_slo_klucz->currentItem(), k.lv_slo_klucz->topLevelItem(0));

    // The same from the button, and "wróć" back in the list.
    k.ToolButton4->setFocus(Qt::TabFocusReason);
    Klawisz(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), k.e_sklucz_pl);
    k.Button16->setFocus(Qt::TabFocusReason);
    Klawisz(Qt::Key_Return);
    EXPECT_FALSE(k.Panel108->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), k.lv_slo_klucz);
    EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 1);
}

// The keyword grid's Polish and English columns fit the grid, their titles
// whole, at the window's size and after it is made smaller or larger.
TEST_F(Klawiatura, TheKeywordGridsColumnsFitTheGrid) {
    Tf_karta& k = *okno_;
    QStandardItemModel model(0, 2);
    model.setHorizontalHeaderLabels({QStringLiteral("w j.polskim"), QStringLiteral("w j.angielskim")});
    model.appendRow({new QStandardItem(QStringLiteral("bardzo długa nazwa słowa kluczowego, "
                                                      "dłuższa niż połowa strony okna programu")),
                     new QStandardItem(QStringLiteral("a very long keyword name"))});
    model.appendRow({new QStandardItem(QStringLiteral("łąka")), new QStandardItem(QStringLiteral("meadow"))});
    k.dbg_slowa_klucz->setModel(&model);
    Karta(1, 1);
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Słowa kluczowe")));
    QCoreApplication::processEvents();
    TqxpDBGrid* siatka = k.dbg_slowa_klucz;
    ASSERT_TRUE(siatka->isVisible());
    for (const QSize rozmiar : {k.size(), QSize(900, 600), QSize(1260, 960)}) {
        SCOPED_TRACE(std::to_string(rozmiar.width()));
        k.resize(rozmiar);
        QCoreApplication::processEvents();
        QHeaderView* naglowek = siatka->horizontalHeader();
        const int szerokosc = siatka->viewport()->width();
        EXPECT_EQ(naglowek->sectionViewportPosition(0), 0);
        EXPECT_LE(naglowek->sectionViewportPosition(1) + naglowek->sectionSize(1), szerokosc);
        const QFontMetrics metryka(naglowek->font());
        for (int kolumna = 0; kolumna < 2; ++kolumna)
            EXPECT_GE(naglowek->sectionSize(kolumna),
                      metryka.horizontalAdvance(model.headerData(kolumna, Qt::Horizontal).toString()))
                << kolumna;
        EXPECT_GE(naglowek->sectionSize(0) + naglowek->sectionSize(1), szerokosc - 2);
    }
    k.dbg_slowa_klucz->setModel(nullptr);
}

TEST_F(Klawiatura, StoringTheFillingPersonEndsOnKoniec) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    k.TreeView1->setCurrentItem(Wezel(QStringLiteral("Dane kontaktowe osoby")));
    k.e_wyp_nazwisko->setText(QStringLiteral("Nowak"));
    k.e_wyp_imie->setText(QStringLiteral("Anna"));
    k.e_wyp_tel->setText(QStringLiteral("123456789"));
    k.e_wyp_mail->setText(QStringLiteral("anna@nowak.pl"));
    ASSERT_TRUE(k.Button5->isEnabled());
    k.Button5->setFocus();
    Klawisz(Qt::Key_Return);
    EXPECT_EQ(Wybrana(), QStringLiteral("Koniec"));
    EXPECT_EQ(k.PageControl1->currentWidget(), k.koniec);
}

} // namespace karta_klawiatura_test

namespace karta_klawiatura_test {

// "pomiń" disables itself: the focus stays on its page, on the page's first
// field, rather than passing on to a control out of the page or out of
// sight; where "pomiń" moves on to the next section, on that one's page.
TEST_F(Klawiatura, PominLeavesTheFocusOnItsPage) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    const struct {
        const char* sekcja;
        QPushButton* pomin;
        bool dalej;
    } cases[] = {
        {"Podstawowe dane", k.Button8, false},
        {"Języki dokumentowania pracy", k.Button11, false},
        {"Klasyfikacja KBN", k.Button11, false},
        {"Słowa kluczowe", k.Button25, true},
        {"Klasyfikacja MNiSW", k.Button27, false},
        {"Klasyfikacja OECD", k.Button15, false},
        {"Tytuł oryginalny", k.Button2, true},
        {"Dane kontaktowe osoby", k.Button6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sekcja);
        QTreeWidgetItem* node = Wezel(QString::fromUtf8(c.sekcja));
        ASSERT_NE(node, nullptr);
        k.TreeView1->setFocus();
        k.TreeView1->setCurrentItem(node);
        Klawisz(Qt::Key_Return);
        QWidget* page = k.PageControl1->currentWidget();
        ASSERT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
        QWidget* first = QApplication::focusWidget();
        // Changed, as a first change leaves the page.
        k.F_zmienione = true;
        c.pomin->setEnabled(true);
        c.pomin->setFocus();
        Klawisz(Qt::Key_Return);
        EXPECT_FALSE(c.pomin->isEnabled());
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
        if (c.dalej) {
            EXPECT_NE(k.PageControl1->currentWidget(), page);
            EXPECT_TRUE(k.PageControl1->currentWidget()->isAncestorOf(focus))
                << focus->objectName().toStdString();
        } else {
            EXPECT_EQ(k.PageControl1->currentWidget(), page);
            EXPECT_EQ(focus, first) << focus->objectName().toStdString();
        }
    }
}

} // namespace karta_klawiatura_test

namespace karta_klawiatura_test {

// Escape answers each of the program's messages with the button that
// changes nothing: a message closes as its "Dalej" does (the entry's
// editor stays open), a yes-or-no
// question is answered "Nie" (nothing deleted, the card kept), the store
// question "Wróć" (the section not left).
TEST_F(Klawiatura, EscapeAnswersEachMessageWithTheButtonThatChangesNothing) {
    Tf_karta& k = *okno_;
    Karta(1, 1);
    const struct {
        const char* name;
        QStringList buttons;
        std::function<void()> show;
        std::function<void()> check;
    } cases[] = {
        {"keyword without its Polish name",
         {QStringLiteral("Dalej")},
         [&k] {
             k.ToolButton4Click();
             k.Button20Click();
         },
         [&k] {
             EXPECT_FALSE(k.Panel108->isHidden());
             k.Button16Click();
         }},
        {"keyword deletion",
         {QStringLiteral("Nie"), QStringLiteral("Tak")},
         [&k] {
             k.lv_slo_klucz->clear();
             auto* item = new QTreeWidgetItem(
                 k.lv_slo_klucz, {QStringLiteral("woda"), QStringLiteral("water")});
             item->setSelected(true);
             k.ToolButton6Click();
         },
         [&k] { EXPECT_EQ(k.lv_slo_klucz->topLevelItemCount(), 1); }},
        {"new card",
         {QStringLiteral("Nie"), QStringLiteral("Tak")},
         [&k] { k.Nowyplik1Click(); },
         [&k] {
             EXPECT_EQ(k.cb_rodzaj_pracy->currentIndex(), 1);
             EXPECT_FALSE(k.Panel3->isVisible());
         }},
        {"store question",
         {QStringLiteral("Tak"), QStringLiteral("Nie"), QStringLiteral("Wróć")},
         [&k] {
             k.F_zmienione = true;
             k.zapytaj_o_zapis();
         },
         [&k] {
             EXPECT_TRUE(przerwij);
             EXPECT_TRUE(k.F_zmienione);
             k.F_zmienione = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&shown](QWidget* window) {
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            ASSERT_NE(form, nullptr);
            QList<QToolButton*> buttons;
            for (QToolButton* b : {form->SpeedButtonPR1, form->SpeedButtonPR2, form->SpeedButtonPR3})
                if (b->isVisible())
                    buttons << b;
            std::sort(buttons.begin(), buttons.end(),
                      [](QToolButton* a, QToolButton* b) { return a->x() < b->x(); });
            for (QToolButton* b : buttons)
                shown << b->text();
            QTest::keyClick(window->focusWidget(), Qt::Key_Escape);
        }));
        c.show();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown, c.buttons);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        c.check();
    }
}

} // namespace karta_klawiatura_test
