// The whole window at once: every page of PageControl1 laid out by the common
// rules at both ends of the font dialog, and walked by the keyboard.
#include "card/karta/KartaTestSupport.h"

#include "card/components/StringGridPR.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>

#include <functional>
#include <map>
#include <set>

namespace karta_okno_test {

class Okno : public TKartaTest {
protected:
    // A page as the program shows it, its state prepared by aUstaw; the
    // tree expanded and unlocked so that the walk can start from it.
    struct Strona {
        const char* nazwa;
        std::function<void()> ustaw;
    };

    std::vector<Strona> Strony() {
        Tf_karta& k = *okno_;
        const auto karta = [&k] {
            k.cb_rodzaj_pracy->setCurrentIndex(2);
            k.cb_rodz_zglo->setCurrentIndex(2);
            k.F_zmienione = true;
            k.Button13Click();
        };
        return {
            {"dane_podst", [&k, karta] {
                 karta();
                 k.PageControl1->setCurrentWidget(k.dane_podst);
             }},
            {"os_wyp", [&k] { k.PageControl1->setCurrentWidget(k.os_wyp); }},
            {"RTFEdit", [&k] { k.PageControl1->setCurrentWidget(k.RTFEdit); }},
            {"nostryfikacja", [&k] { k.PageControl1->setCurrentWidget(k.nostryfikacja); }},
            {"klas_MEN", [&k] { k.PageControl1->setCurrentWidget(k.klas_MEN); }},
            {"klas_oecd", [&k] { k.PageControl1->setCurrentWidget(k.klas_oecd); }},
            {"slowniki", [&k] { k.PageControl1->setCurrentWidget(k.slowniki); }},
            {"slowa_klucz", [&k] { k.PageControl1->setCurrentWidget(k.slowa_klucz); }},
            {"wykazy", [this] { Sekcja(QStringLiteral("Kierownik pracy"), toOsoba); }},
            {"osoby", [this, &k] {
                 Sekcja(QStringLiteral("Kierownik pracy"), toOsoba);
                 k.tb_wykazy_dodajClick();
                 k.osoba_id->SetCaption(QString());
                 k.osoby_wczytana();
             }},
            {"instytucje", [this, &k] {
                 Sekcja(QStringLiteral("Jednostka nadająca stopień"), toInstytucja);
                 k.tb_wykazy_dodajClick();
                 k.instytucja_id->SetCaption(QString());
                 k.instytucje_wczytana();
             }},
            {"osoby:zidentyfikowana", [this, &k] {
                 Sekcja(QStringLiteral("Autor pracy"), toOsoba);
                 k.tb_wykazy_dodajClick();
                 k.osoba_id->SetCaption(QStringLiteral("1001"));
                 k.e_imie1->setText(QStringLiteral("Jan"));
                 k.e_imie2->setText(QStringLiteral("Maria"));
                 k.e_nazwisko->setText(QStringLiteral("Kowalski"));
                 k.osoby_wczytana();
             }},
            {"instytucje:zidentyfikowana", [this, &k] {
                 Sekcja(QStringLiteral("Jednostka nadająca stopień"), toInstytucja);
                 k.tb_wykazy_dodajClick();
                 k.instytucja_id->SetCaption(QStringLiteral("2002"));
                 k.jest_nowa->SetCaption(QString());
                 k.e_instytucja_nazwa[1]->setText(QStringLiteral("Politechnika"));
                 k.e_instytucja_nazwa[2]->setText(QStringLiteral("Wydział"));
                 k.instytucje_wczytana();
             }},
            {"wykaz_publikacji", [&k] { k.PageControl1->setCurrentWidget(k.wykaz_publikacji); }},
            {"publikacja", [&k] { k.tb_wykaz_publ_dodajClick(); }},
            {"czasopisma", [&k] { k.PageControl1->setCurrentWidget(k.czasopisma); }},
            // New searches: nothing identified, no call.
            {"szukaj_w_QIM_osoby", [&k] {
                 k.osoba_id->SetCaption(QString());
                 k.b_osoby_szukajClick();
             }},
            {"szukaj_w_QIM_instytucji", [&k] {
                 k.instytucja_id->SetCaption(QString());
                 k.b_instytucje_szukajClick();
             }},
            {"szukaj_w_QIM_pracy", [&k] { k.b_nostryfikacja_znajdzClick(); }},
            {"koniec", [&k] { k.PageControl1->setCurrentWidget(k.koniec); }},
        };
    }

    void Pokaz(const Strona& aStrona) {
        Tf_karta& k = *okno_;
        aStrona.ustaw();
        k.blokada_edycji(false);
        if (k.SpeedButton1->isHidden())
            k.SpeedButton2Click();
        QCoreApplication::processEvents();
    }

    QWidget* Biezaca() const { return okno_->PageControl1->currentWidget(); }

    // The page's bar: its panel aligned to the bottom.
    static QWidget* Pasek(QWidget* aStrona) {
        for (QWidget* control : qxpControls(aStrona))
            if (qxpAlign(control) == alBottom && control->isVisible())
                return control;
        return nullptr;
    }

    static QRect Na(QWidget* aStrona, const QWidget* w) {
        return QRect(w->mapTo(aStrona, QPoint(0, 0)), w->size());
    }

    // What takes the keyboard: shown, enabled, reached by Tab, and not a
    // part of another control (a combo's edit, a scroll area's viewport).
    static bool Pole(QWidget* aStrona, QWidget* w) {
        if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            return false;
        if (w->focusProxy() || Przelacznik(w))
            return false;
        for (QWidget* p = w->parentWidget(); p && p != aStrona; p = p->parentWidget())
            if (qobject_cast<QComboBox*>(p) || qobject_cast<QAbstractScrollArea*>(p) ||
                qobject_cast<QAbstractSpinBox*>(p))
                if (!qobject_cast<QScrollArea*>(p))
                    return false;
        return true;
    }

    // A radio button of an exclusive group is reached by Tab when it is
    // the group's checked one (the arrows choose among them).
    static bool Przelacznik(QWidget* w) {
        auto* radio = qobject_cast<QRadioButton*>(w);
        if (!radio || !radio->autoExclusive() || radio->isChecked())
            return false;
        for (QRadioButton* other : radio->parentWidget()->findChildren<QRadioButton*>(
                 Qt::FindDirectChildrenOnly))
            if (other->isChecked())
                return true;
        return false;
    }

    static bool Wejscie(const QWidget* w) {
        return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
               qobject_cast<const QAbstractScrollArea*>(w);
    }
};

// The resize handlers of the window, each run by its name.
TEST_F(Okno, EveryResizeHandlerExistsAndRuns) {
    Tf_karta& k = *okno_;
    Slowniki();
    const std::vector<std::function<void()>> handlers = {
        [&] { k.Panel3Resize(); },      [&] { k.Panel114Resize(); },
        [&] { k.Panel103Resize(); },    [&] { k.Panel118Resize(); },
        [&] { k.Panel150Resize(); },    [&] { k.ScrollBox2Resize(); },
        [&] { k.ScrollBox3Resize(); },  [&] { k.ScrollBox4Resize(); },
        [&] { k.Panel70Resize(); },     [&] { k.ScrollBox5Resize(); },
        [&] { k.ScrollBox1Resize(); },  [&] { k.ScrollBox6Resize(); },
        [&] { k.ScrollBox7Resize(); },  [&] { k.klas_MENResize(); },
        [&] { k.klas_oecdResize(); },   [&] { k.Panel36Resize(); },
        [&] { k.Panel133Resize(); },    [&] { k.Panel147Resize(); },
        [&] { k.Panel155Resize(); },    [&] { k.Panel136Resize(); },
        [&] { k.Panel141Resize(); },    [&] { k.Panel146Resize(); },
        [&] { k.Panel137Resize(); },    [&] { k.Panel142Resize(); },
        [&] { k.Panel148Resize(); },    [&] { k.Panel121Resize(); },
        [&] { k.Panel108Resize(); },    [&] { k.Panel123Resize(); },
        [&] { k.Panel79Resize(); },     [&] { k.Panel16Resize(); },
        [&] { k.Panel105Resize(); },    [&] { k.Panel35Resize(); },
        [&] { k.slownikiResize(); },    [&] { k.slowa_kluczResize(); },
        [&] { k.wykazyResize(); },      [&] { k.wykaz_publikacjiResize(); },
        [&] { k.Panel34Resize(); },     [&] { k.Panel93Resize(); },
        [&] { k.Panel98Resize(); },     [&] { k.Panel94Resize(); },
        [&] { k.Panel113Resize(); },    [&] { k.Panel102Resize(); },
        [&] { k.Panel95Resize(); },     [&] { k.czasopismaResize(); },
        [&] { k.uporzadkuj_elementy(k.ScrollBox4); },
        [&] { k.ustaw_dlugosci_kolumn(k.sg_wykaz); },
    };
    // The two-button bars place their buttons in their own handlers.
    const std::vector<TqxpPanel*> bars = {
        k.pasek_dane_podst, k.pasek_os_wyp, k.pasek_RTFEdit, k.Panel63,         k.Panel64,
        k.Panel21,          k.Panel88,      k.pasek_osoby,   k.pasek_instytucje, k.pasek_publikacja,
        k.pasek_czasopisma};
    for (int points : {8, 16}) {
        Czcionka(points);
        for (const Strona& s : Strony()) {
            SCOPED_TRACE(s.nazwa);
            Pokaz(s);
            for (const auto& handler : handlers)
                handler();
            for (TqxpPanel* bar : bars)
                EXPECT_TRUE(qxpRunResizeHandler(bar)) << bar->objectName().toStdString();
        }
    }
}

// The common rules of the layout on every page.
TEST_F(Okno, EveryPageKeepsTheCommonRulesAtBothEndsOfTheFontDialog) {
    Tf_karta& k = *okno_;
    Slowniki();
    // Inputs that end at their row's right edge, and controls standing 4 px
    // from it.
    const std::vector<QWidget*> stretched = {
        k.e_numer_projektu, k.e_wyp_nazwisko, k.e_wyp_imie, k.e_wyp_tel, k.e_wyp_mail,
        k.e_praca, k.e_praca_adres, k.e_telefon_publiczny, k.e_email_kontaktowy,
        k.e_email_publiczny, k.e_telefon_kontaktowy, k.e_instytucja_miejscowosc,
        k.e_instytucja_ulica_numer, k.e_instytucja_poczta, k.b_usun_podrzedna[2],
        k.rtf_wskaznik, k.rtf_tytul, k.rtf_stre_pol, k.rtf_stre_ang, k.b_czasopismo_usun,
        k.e_szukaj_osoby_imie, k.e_szukaj_osoby_nazwisko, k.e_szukaj_osoby_ID,
        k.e_szukaj_instytucji_nazwa_inst, k.e_szukaj_instytucji_nazwa_jedn,
        k.e_szukaj_instytucji_miasto, k.e_szukaj_instytucji_ID, k.c_szukaj_pracy_rodzaj,
        k.e_szukaj_pracy_tytul, k.e_szukaj_pracy_instytucja, k.e_szukaj_pracy_ID,
        k.c_szukaj_pracy_osoba_funkcja, k.e_szukaj_pracy_osoba_imie,
        k.e_szukaj_pracy_osoba_nazwisko};
    for (int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        int labels = 0;
        int rights = 0;
        int bars = 0;
        int stacks = 0;
        for (const Strona& s : Strony()) {
            SCOPED_TRACE(s.nazwa);
            Pokaz(s);
            QWidget* page = Biezaca();
            ASSERT_EQ(page->objectName(), QString::fromLatin1(s.nazwa).section(u':', 0, 0));
            if (points == 16)
                Screenshot(okno_.get(), QString::fromLatin1(s.nazwa).replace(u':', u'-') +
                                            QStringLiteral("-16pt"));

            // Labels end 4 px before the input beside them.
            for (TqxpLabel* label : page->findChildren<TqxpLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty())
                    continue;
                QWidget* nearest = nullptr;
                for (QWidget* sibling : qxpControls(label->parentWidget())) {
                    if (sibling == label || !sibling->isVisible() || !Wejscie(sibling))
                        continue;
                    const QRect a = label->geometry();
                    const QRect b = sibling->geometry();
                    if (b.x() <= a.x() || b.bottom() < a.top() || b.top() > a.bottom())
                        continue;
                    if (!nearest || b.x() < nearest->x())
                        nearest = sibling;
                }
                if (nearest) {
                    ++labels;
                    EXPECT_EQ(label->x() + label->width() + 4, nearest->x())
                        << label->objectName().toStdString() << " before "
                        << nearest->objectName().toStdString();
                }
            }

            // Stretched inputs end 4 px from the right edge.
            for (QWidget* w : stretched) {
                if (!page->isAncestorOf(w) || !w->isVisible())
                    continue;
                ++rights;
                const QWidget* row = w->parentWidget();
                const int client = row->contentsRect().right() + 1;
                EXPECT_EQ(w->x() + w->width(), client - 4) << w->objectName().toStdString();
            }

            // A notice shows all its lines.
            for (QPlainTextEdit* memo : page->findChildren<QPlainTextEdit*>()) {
                if (memo->isVisible() && memo->isReadOnly()) {
                    EXPECT_EQ(memo->verticalScrollBar()->maximum(), 0)
                        << memo->objectName().toStdString();
                }
            }

            // Nothing of a row sticks out past its right edge.
            for (QScrollArea* box : page->findChildren<QScrollArea*>()) {
                if (!box->isVisible() || !box->widget())
                    continue;
                for (QWidget* row : box->widget()->findChildren<QWidget*>()) {
                    if (!row->isVisible() || !qobject_cast<TqxpPanel*>(row))
                        continue;
                    for (QWidget* c : qxpControls(row)) {
                        if (c->isVisible() && (Wejscie(c) || qobject_cast<QAbstractButton*>(c))) {
                            EXPECT_LE(c->x() + c->width(), row->contentsRect().right() + 1)
                                << c->objectName().toStdString();
                        }
                    }
                }
            }

            // Hidden rows leave no gap: a scroll box's rows from the top.
            for (QScrollArea* box : page->findChildren<QScrollArea*>()) {
                if (!box->isVisible() || !box->widget())
                    continue;
                QList<QWidget*> rows;
                for (QWidget* row : qxpControls(box->widget()))
                    if (row->isVisible())
                        rows << row;
                std::sort(rows.begin(), rows.end(),
                          [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
                int top = 0;
                for (QWidget* row : rows) {
                    ++stacks;
                    EXPECT_EQ(row->y(), top) << row->objectName().toStdString();
                    top = row->y() + row->height();
                }
            }

            // A bar of two buttons: 4 px either side of its centre, the
            // skip or back button on the left; a result bar's pair centred
            // as a group, 4 px apart.
            if (QWidget* bar = Pasek(page)) {
                QList<QPushButton*> buttons;
                for (QPushButton* b : bar->findChildren<QPushButton*>())
                    if (b->isVisible())
                        buttons << b;
                std::sort(buttons.begin(), buttons.end(),
                          [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
                const int client = static_cast<TqxpPanel*>(bar)->ClientWidth();
                const int centre = client / 2 + bar->contentsRect().x();
                for (QPushButton* b : buttons)
                    EXPECT_LE(b->y() + b->height(), bar->contentsRect().bottom() + 1)
                        << b->objectName().toStdString();
                if (buttons.size() == 2) {
                    ++bars;
                    EXPECT_EQ(buttons[0]->y(), 4);
                    EXPECT_EQ(buttons[1]->y(), 4);
                    if (page->objectName().startsWith(u"szukaj_w_QIM")) {
                        EXPECT_EQ(buttons[0]->x(),
                                  (client - buttons[0]->width() - buttons[1]->width() - 4) / 2);
                        EXPECT_EQ(buttons[1]->x(), buttons[0]->x() + buttons[0]->width() + 4);
                    } else {
                        EXPECT_EQ(buttons[0]->x() + buttons[0]->width(), centre - 4);
                        EXPECT_EQ(buttons[1]->x(), centre + 4);
                        EXPECT_TRUE(buttons[0]->text() == QStringLiteral("pomiń") ||
                                    buttons[0]->text() == QStringLiteral("wróć"))
                            << buttons[0]->text().toStdString();
                    }
                }
            }
        }
        // The rules were met where they apply, not skipped.
        EXPECT_GT(labels, 40);
        EXPECT_GT(rights, 20);
        EXPECT_GT(bars, 10);
        EXPECT_GT(stacks, 20);
    }
}

std::string Opis(const QWidget* w);

// Tab from the tree through the page and out through its bar, and back.
TEST_F(Okno, EveryPageIsWalkedTopDownByTabAndBackByShiftTab) {
    Tf_karta& k = *okno_;
    Slowniki();
    // One key; on the publication editor a grid or a formatted field would
    // open its page only if Tab opened it, which "wróć do publikacji" (or
    // "pomiń") leaves: the step is then that grid or field.
    std::vector<QWidget*> opened;
    const auto step = [&](Qt::Key aKey) -> QWidget* {
        QTest::keyClick(QApplication::focusWidget(), aKey);
        QCoreApplication::processEvents();
        if (k.PageControl1->currentWidget() == k.RTFEdit && k.F_RTFedit) {
            QWidget* field = k.F_RTFedit;
            opened.push_back(field);
            QTest::mouseClick(k.Button2, Qt::LeftButton);
            QCoreApplication::processEvents();
            return field;
        }
        if (k.PageControl1->currentWidget() == k.wykazy && !k.Button3->isHidden()) {
            QWidget* grid = k.F_TypObiektu == toAutorPublikacji
                                ? static_cast<QWidget*>(k.sg_autorzy_publikacji)
                                : static_cast<QWidget*>(k.sg_jednostki_publikacji);
            opened.push_back(grid);
            QTest::mouseClick(k.Button3, Qt::LeftButton);
            QCoreApplication::processEvents();
            return grid;
        }
        return QApplication::focusWidget();
    };
    for (int points : {8, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        for (const Strona& s : Strony()) {
            SCOPED_TRACE(s.nazwa);
            Pokaz(s);
            QWidget* page = Biezaca();
            QWidget* bar = Pasek(page);
            if (bar)
                for (QPushButton* b : bar->findChildren<QPushButton*>())
                    b->setEnabled(true);
            // What the walk must reach: every shown, enabled control of the
            // page that takes Tab, outside its bar.
            std::set<QWidget*> inputs;
            for (QWidget* w : page->findChildren<QWidget*>())
                if (Pole(page, w) && !(bar && bar->isAncestorOf(w)))
                    inputs.insert(w);
            std::map<QWidget*, QRect> where;
            for (QWidget* w : inputs)
                where[w] = Na(page, w);

            okno_->activateWindow();
            k.TreeView1->setFocus();
            QCoreApplication::processEvents();
            opened.clear();
            QList<QWidget*> walk;
            QWidget* out = nullptr;
            for (int i = 0; i < 200; ++i) {
                QWidget* f = step(Qt::Key_Tab);
                if (!f || !page->isAncestorOf(f) || (bar && bar->isAncestorOf(f))) {
                    out = f;
                    break;
                }
                walk << f;
            }
            QStringList names;
            for (QWidget* w : walk)
                names << w->objectName();
            SCOPED_TRACE(names.join(u' ').toStdString());
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(walk.isEmpty(), inputs.empty());
            if (bar) {
                EXPECT_TRUE(bar->isAncestorOf(out)) << out->objectName().toStdString();
            }
            std::set<QWidget*> seen;
            for (int i = 0; i < walk.size(); ++i) {
                QWidget* w = walk[i];
                EXPECT_TRUE(seen.insert(w).second) << "twice: " << w->objectName().toStdString();
                EXPECT_TRUE(inputs.count(w)) << "hidden or disabled: " << w->objectName().toStdString();
                // Top-down: never to a control wholly above the one before
                // (side by side columns are walked left to right).
                if (i > 0 && where.count(walk[i - 1]) && where.count(w) &&
                    where[w].left() <= where[walk[i - 1]].right()) {
                    EXPECT_GE(where[w].bottom(), where[walk[i - 1]].top())
                        << walk[i - 1]->objectName().toStdString() << " then "
                        << w->objectName().toStdString();
                }
            }
            for (QWidget* w : inputs)
                EXPECT_TRUE(seen.count(w)) << "not visited: " << w->objectName().toStdString();
            if (page == k.publikacja) {
                // The grids and the formatted fields were passed (visited
                // above) without opening their pages.
                std::vector<QWidget*> fields;
                for (QWidget* w : {static_cast<QWidget*>(k.sg_autorzy_publikacji),
                                   static_cast<QWidget*>(k.sg_jednostki_publikacji)})
                    if (inputs.count(w))
                        fields.push_back(w);
                EXPECT_TRUE(opened.empty());
                EXPECT_EQ(fields.size(), 2u);
                for (QWidget* w : fields)
                    EXPECT_TRUE(seen.count(w)) << w->objectName().toStdString();
                for (QWidget* w : {static_cast<QWidget*>(k.rtf_tytul),
                                   static_cast<QWidget*>(k.rtf_wskaznik),
                                   static_cast<QWidget*>(k.rtf_stre_pol),
                                   static_cast<QWidget*>(k.rtf_stre_ang)})
                    EXPECT_TRUE(seen.count(w)) << w->objectName().toStdString();
            }

            // Back the same way, from the bar to the tree.
            if (!bar)
                continue;
            opened.clear();
            QList<QWidget*> back;
            for (int i = 0; i < walk.size() + 1; ++i)
                back << step(Qt::Key_Backtab);
            QList<QWidget*> expected(walk.rbegin(), walk.rend());
            // Out of the page to the tree; the publication editor's fields
            // come back with the edit lock on, so there the walk leaves for
            // what comes before the disabled tree.
            ASSERT_FALSE(back.isEmpty());
            if (k.TreeView1->isEnabled()) {
                EXPECT_FALSE(back.back() && page->isAncestorOf(back.back()));
                expected << k.TreeView1;
            } else {
                // With the tree locked the page is the window's whole round:
                // Shift+Tab from its first field comes round to its bar.
                EXPECT_TRUE(back.back() && bar->isAncestorOf(back.back()))
                    << Opis(back.back());
                expected << back.back();
            }
            QStringList backNames;
            for (QWidget* w : back)
                backNames << (w ? w->objectName() : QStringLiteral("-"));
            EXPECT_EQ(back, expected) << backNames.join(u' ').toStdString();
            // Shift+Tab passes them too.
            EXPECT_TRUE(opened.empty());
        }
    }
}

// A focused control for the traces: its name and class.
std::string Opis(const QWidget* w) {
    if (!w)
        return "-";
    return (w->objectName() + u'(' + QString::fromLatin1(w->metaObject()->className()) + u')')
        .toStdString();
}

// Whether the user sees where the focus is: a control that draws its
// focus (a button, an edit, a combo), and a list or grid only with a
// current item while it has any; a panel, a scroll box or a splitter
// never.
bool FokusWidac(QWidget* w) {
    if (!w->isVisible() || !w->isEnabled())
        return false;
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        const QAbstractItemModel* model = view->model();
        const bool rows = model && model->rowCount(view->rootIndex()) > 0;
        return !rows || view->currentIndex().isValid();
    }
    // A text the user cannot type into has no caret: it must look
    // otherwise with the focus than without.
    const auto* text = qobject_cast<QTextEdit*>(w);
    const auto* plain = qobject_cast<QPlainTextEdit*>(w);
    if ((text && text->isReadOnly()) || (plain && plain->isReadOnly())) {
        QWidget* before = QApplication::focusWidget();
        w->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage with = w->grab().toImage();
        w->window()->setFocus(Qt::OtherFocusReason);
        w->clearFocus();
        QCoreApplication::processEvents();
        const QImage without = w->grab().toImage();
        if (before)
            before->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        return with != without;
    }
    return text || plain || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
           qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

// Tab from the tree round the whole window and back to it: every stop is a
// control whose focus is seen (no stop on a panel, a hidden control or a
// list without a current row), each page's bar is walked left to right,
// and Shift+Tab walks the same round backwards.
TEST_F(Okno, TabRoundTheWindowStopsOnlyWhereTheFocusIsSeenAndBarsRunLeftToRight) {
    Tf_karta& k = *okno_;
    Slowniki();
    // On the publication editor Tab passes the formatted fields and the
    // grids: a page one of them opened is a fault, left by "pomiń" or "wróć
    // do publikacji" to go on.
    const auto step = [&k](Qt::Key aKey) -> QWidget* {
        QTest::keyClick(QApplication::focusWidget(), aKey);
        QCoreApplication::processEvents();
        if (k.PageControl1->currentWidget() == k.RTFEdit && k.F_RTFedit) {
            QWidget* field = k.F_RTFedit;
            ADD_FAILURE() << "Tab opened " << field->objectName().toStdString();
            QTest::mouseClick(k.Button2, Qt::LeftButton);
            QCoreApplication::processEvents();
            return field;
        }
        if (k.PageControl1->currentWidget() == k.wykazy && !k.Button3->isHidden()) {
            ADD_FAILURE() << "Tab opened the list page";
            QWidget* grid = k.F_TypObiektu == toAutorPublikacji
                                ? static_cast<QWidget*>(k.sg_autorzy_publikacji)
                                : static_cast<QWidget*>(k.sg_jednostki_publikacji);
            QTest::mouseClick(k.Button3, Qt::LeftButton);
            QCoreApplication::processEvents();
            return grid;
        }
        return QApplication::focusWidget();
    };
    int barsWalked = 0;
    for (const Strona& s : Strony()) {
        SCOPED_TRACE(s.nazwa);
        Pokaz(s);
        QWidget* page = Biezaca();
        QWidget* bar = Pasek(page);
        if (bar)
            for (QPushButton* b : bar->findChildren<QPushButton*>())
                b->setEnabled(true);
        okno_->activateWindow();
        k.TreeView1->setFocus();
        QCoreApplication::processEvents();
        QList<QWidget*> round;
        bool closed = false;
        for (int i = 0; i < 300 && !closed; ++i) {
            QWidget* f = step(Qt::Key_Tab);
            ASSERT_NE(f, nullptr);
            closed = f == k.TreeView1 || round.contains(f);
            if (!closed)
                round << f;
        }
        std::string names;
        for (QWidget* w : round)
            names += Opis(w) + ' ';
        SCOPED_TRACE(names);
        ASSERT_TRUE(closed);
        for (QWidget* w : round)
            EXPECT_TRUE(FokusWidac(w)) << "unseen: " << Opis(w);
        QList<QWidget*> buttons;
        for (QWidget* w : round)
            if (bar && bar->isAncestorOf(w))
                buttons << w;
        if (bar && !bar->findChildren<QPushButton*>().isEmpty()) {
            ++barsWalked;
            EXPECT_FALSE(buttons.isEmpty());
        }
        for (int i = 1; i < buttons.size(); ++i)
            EXPECT_LT(buttons[i - 1]->mapTo(bar, QPoint(0, 0)).x(),
                      buttons[i]->mapTo(bar, QPoint(0, 0)).x())
                << Opis(buttons[i - 1]) << " then " << Opis(buttons[i]);
        if (page == k.publikacja)
            continue;
        // Backwards the same round.
        k.TreeView1->setFocus();
        QCoreApplication::processEvents();
        QList<QWidget*> back;
        for (int i = 0; i < round.size(); ++i)
            back << step(Qt::Key_Backtab);
        const QList<QWidget*> expected(round.rbegin(), round.rend());
        std::string backNames;
        for (QWidget* w : back)
            backNames += Opis(w) + ' ';
        EXPECT_EQ(back, expected) << backNames;
    }
    EXPECT_GT(barsWalked, 15);
}

// What of a control the user sees: its rectangle in aStrona's coordinates,
// cut by every parent; a scroll box cuts only its rows' sides (what is below
// its bottom is seen by scrolling down).
QRect Widoczny(QWidget* aStrona, QWidget* w) {
    QRect seen = w->rect();
    bool scrolled = false;
    for (QWidget* c = w; c != aStrona; c = c->parentWidget()) {
        QWidget* parent = c->parentWidget();
        seen.translate(c->pos());
        const auto* box = parent->parentWidget()
                              ? qobject_cast<QScrollArea*>(parent->parentWidget())
                              : nullptr;
        scrolled = scrolled || (box && box->viewport() == parent);
        if (scrolled)
            seen &= QRect(0, -1000000, parent->width(), 2000000);
        else
            seen &= parent->rect();
    }
    return seen;
}

// At every size of the program font from 8 to 18 points, every shown
// caption, button and combo of every page, editor and search shows its whole
// text, and every edit is as high as a line of the font: measured against
// the text's width in the control's font.
TEST_F(Okno, NoCaptionButtonOrComboIsCutAtAnyFontSize) {
    Tf_karta& k = *okno_;
    Slowniki();
    okno_->resize(1280, 1024);
    SettleWindows();
    int measured = 0;
    for (int points : {8, 12, 16, 18}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        for (const Strona& s : Strony()) {
            SCOPED_TRACE(s.nazwa);
            Pokaz(s);
            QWidget* page = Biezaca();
            if (points >= 16)
                Screenshot(okno_.get(), QString::fromLatin1(s.nazwa).replace(u':', u'-') +
                                            u'-' + QString::number(points) + QStringLiteral("pt"));
            for (QWidget* w : page->findChildren<QWidget*>()) {
                if (!w->isVisible())
                    continue;
                const QFontMetrics metrics(w->font());
                const QRect seen = Widoczny(page, w);
                const std::string name = w->objectName().toStdString();
                int width = 0;
                int height = 0;
                if (auto* label = qobject_cast<QLabel*>(w)) {
                    if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
                        !label->pixmap().isNull())
                        continue;
                    const QRect contents = label->contentsRect();
                    const QRect need = metrics.boundingRect(
                        QRect(0, 0, label->wordWrap() ? contents.width() : 100000, 100000),
                        int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0),
                        label->text());
                    // Lines of the font's height each (the bounding box may
                    // add the leading below the last).
                    const int lines = std::max(1, (need.height() + 1) / metrics.lineSpacing());
                    int text = need.width();
                    if (!label->wordWrap()) {
                        text = 0;
                        for (const QString& line : label->text().split(u'\n'))
                            text = std::max(text, metrics.horizontalAdvance(line));
                    }
                    width = text + (w->width() - contents.width());
                    height = lines * metrics.height() + (w->height() - contents.height());
                } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    if (button->text().isEmpty())
                        continue;
                    const QStringList lines = QString(button->text()).remove(u'&').split(u'\n');
                    for (const QString& line : lines)
                        width = std::max(width, metrics.horizontalAdvance(line));
                    if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w))
                        width += 4 + w->style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                                 w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
                    else if (qobject_cast<QPushButton*>(w))
                        width += 8;
                    else
                        width += 2;
                    height = int(lines.size()) * metrics.height() + 2;
                } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
                    height = metrics.height() + 4;
                    if (!combo->currentText().isEmpty())
                        width = metrics.horizontalAdvance(combo->currentText()) + 24;
                } else if (qobject_cast<QLineEdit*>(w) &&
                           !qobject_cast<QComboBox*>(w->parentWidget())) {
                    height = metrics.height() + 4;
                } else {
                    continue;
                }
                ++measured;
                EXPECT_GE(seen.width(), width) << name << " \"" 
                    << (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text()
                        : qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text()
                        : qobject_cast<QComboBox*>(w) ? qobject_cast<QComboBox*>(w)->currentText()
                        : QString()).toStdString() << "\"";
                EXPECT_GE(seen.height(), height) << name;
            }
            // The basic data fit the window's width.
            if (page == k.dane_podst) {
                EXPECT_FALSE(k.ScrollBox2->horizontalScrollBar()->isVisible());
            }
        }
    }
    EXPECT_GT(measured, 500);

    // The basic data of a card that records a nostrification only: the
    // nostrified degree's row with its combo and button, at 18 points.
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    k.cb_rodz_zglo->setCurrentIndex(2);
    k.F_TylkoNostryfikacja = true;
    k.F_zmienione = true;
    k.Button13Click();
    k.PageControl1->setCurrentWidget(k.dane_podst);
    QCoreApplication::processEvents();
    ASSERT_TRUE(k.Panel39->isVisible());
    for (QWidget* w : {static_cast<QWidget*>(k.l_nostryfikacja),
                       static_cast<QWidget*>(k.cb_rodzaj_nostryfikacji),
                       static_cast<QWidget*>(k.b_nostryfikacja_znajdz)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        const QRect seen = Widoczny(k.dane_podst, w);
        EXPECT_EQ(seen.size(), w->size());
    }
    EXPECT_FALSE(k.ScrollBox2->horizontalScrollBar()->isVisible());
    Screenshot(okno_.get(), QStringLiteral("nostryfikacja-18pt"));
}

// A section's caption the tree is too narrow for shows whole in a tooltip;
// one that fits shows none.
TEST_F(Okno, ACutSectionCaptionShowsWholeInATooltip) {
    Tf_karta& k = *okno_;
    Czcionka(18);
    SettleWindows();
    QTreeWidget* tree = k.TreeView1;
    const auto tip = [&](const QString& aNazwa, bool aPrzewiniete = false) {
        const int index = Tf_karta::znajdz_node(tree, aNazwa);
        EXPECT_GE(index, 0) << aNazwa.toStdString();
        QTreeWidgetItem* node = Tf_karta::wezly(tree)[std::max(index, 0)];
        tree->scrollToItem(node);
        if (aPrzewiniete)
            tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
        const QPoint at = tree->visualItemRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree->viewport(), &help);
        return QToolTip::text();
    };
    EXPECT_EQ(tip(QStringLiteral("Koniec")), QString());
    const QString longest = QStringLiteral("Aktualizacja danych osobowych i uwagi do programu");
    EXPECT_EQ(tip(longest), longest);
    // A short caption the tree's scroll bar has moved left out of view.
    EXPECT_EQ(tip(QStringLiteral("Koniec"), true), QStringLiteral("Koniec"));
    EXPECT_GT(tree->horizontalScrollBar()->value(), 0);
    QToolTip::hideText();
}

} // namespace karta_okno_test
