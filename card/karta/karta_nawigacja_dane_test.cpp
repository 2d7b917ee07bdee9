// The navigation over built tables: every header and dictionary page stored
// by its "zapisz" and shown again by its section, its "pomiń" bringing back
// what is stored; the store question's "Tak" and "Nie" on the basic data; a
// failed store keeping its page; the store question over the editors and
// the publication's passages; the keyword grid's filter and additions; and
// "dalej" of the publication list.
#include "card/dane/DaneTestSupport.h"
#include "card/components/ModelDanych.h"
#include "card/components/StringGridPR.h"
#include "card/components/konwersje_rtf.h"
#include "card/dialogs/progressFrm2.h"
#include "card/dialogs/wiadomosc.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpRichEdit.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTreeWidgetItem>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace karta_nawigacja_dane_test {

using TWiersze = std::vector<QStringList>;

class TNawigacjaDane : public TDaneTest {
protected:
    TWiersze Wiersze(const QString& aSql) {
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(dane_->qxDatabase1);
        q->SetParamCheck(false);
        q->SetSQL(aSql.toStdU16String());
        q->Open();
        TWiersze wiersze;
        for (q->First(); !q->Eof(); q->Next()) {
            QStringList w;
            for (int k = 0; k < q->FieldCount(); ++k)
                w.append(q->Fields(k)->IsNull()
                             ? QStringLiteral("null")
                             : QString::fromStdU16String(q->Fields(k)->AsString()));
            wiersze.push_back(w);
        }
        return wiersze;
    }
    // The rows of a query, each row's values joined by "|", the rows sorted
    // and joined by ";".
    QString Tekst(const QString& aSql) {
        QStringList rows;
        for (const QStringList& w : Wiersze(aSql))
            rows.append(w.join(u'|'));
        rows.sort();
        return rows.join(u';');
    }
    // A card of kind aRodzaj and report aZgloszenie, started as the user
    // starts it (the kind is stored).
    void Karta(int aRodzaj, int aZgloszenie) {
        Tf_karta& k = *okno_;
        k.cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
        k.cb_rodz_zglo->setCurrentIndex(aZgloszenie);
        k.Button13Click();
        if (aRodzaj == 2 || aRodzaj == 4)
            k.Button34Click();
        QCoreApplication::processEvents();
    }
    QString Wybrana() const {
        QTreeWidgetItem* node = okno_->TreeView1->currentItem();
        return node ? node->text(0) : QString();
    }
    QTreeWidgetItem* Wezel(const QString& aNazwa) const {
        const int i = Tf_karta::znajdz_node(okno_->TreeView1, aNazwa);
        return i < 0 ? nullptr : Tf_karta::wezly(okno_->TreeView1)[i];
    }
    // The section selected in the tree, as a click selects it.
    void Wybierz(const QString& aNazwa) {
        QTreeWidgetItem* node = Wezel(aNazwa);
        ASSERT_NE(node, nullptr) << aNazwa.toStdString();
        okno_->TreeView1->setCurrentItem(node);
        QCoreApplication::processEvents();
        ASSERT_EQ(okno_->F_wybrane, aNazwa);
    }
    // A choice of the user's in a combo.
    static void Wybor(QComboBox* aCombo, int aIndeks) {
        ASSERT_LT(aIndeks, aCombo->count()) << aCombo->objectName().toStdString();
        aCombo->setCurrentIndex(aIndeks);
        emit aCombo->activated(aIndeks);
    }
    static QString Wybrany(const QComboBox* aCombo) {
        return aCombo->currentIndex() >= 0 ? aCombo->currentText() : QString();
    }
    // A message box answered with aPrzycisk, its text checked when given.
    static void Odpowiedz(const QString& aPrzycisk, const QString& aTekst = {}) {
        qxpQueueModalAnswer(TqxpModalAnswer::Action([aTekst, aPrzycisk](QWidget* window) {
            if (!aTekst.isEmpty()) {
                auto* form = qobject_cast<Tf_wiadomosc*>(window);
                ASSERT_NE(form, nullptr);
                EXPECT_EQ(form->Label1->text(), aTekst);
            }
            auto* form = qobject_cast<Tf_wiadomosc*>(window);
            EXPECT_TRUE(qxpClickButton(window, aPrzycisk))
                << aPrzycisk.toStdString() << " in: "
                << (form ? form->Label1->text().toStdString() : std::string("?"));
        }));
    }
    void Kliknij(QWidget* aPrzycisk) {
        if (!okno_->isActiveWindow()) {
            okno_->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
        }
        QTest::mouseClick(aPrzycisk, Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    // The chosen keywords: "Polish/English" of each item, sorted.
    QString Slowa() const {
        QStringList items;
        for (const QTreeWidgetItem* item : okno_->lv_slo_klucz->Items())
            items.append(item->text(0) + u'/' + item->text(1));
        items.sort();
        return items.join(u';');
    }
    // The keyword list emptied as the user empties it.
    void UsunSlowa() {
        Tf_karta& k = *okno_;
        if (k.lv_slo_klucz->Items().isEmpty())
            return;
        k.lv_slo_klucz->selectAll();
        Odpowiedz(QStringLiteral("Tak"));
        k.ToolButton6Click();
    }
    // Row aWiersz of the keyword grid taken with "Dodaj".
    void DodajSlowo(int aWiersz) {
        Tf_karta& k = *okno_;
        k.F_DBGrid->setCurrentIndex(k.F_DBGrid->model()->index(aWiersz, 1));
        k.BitBtn1Click();
    }
    // A keyword typed in.
    void WpiszSlowo(const QString& aPolski, const QString& aAngielski) {
        Tf_karta& k = *okno_;
        k.ToolButton4Click();
        k.e_sklucz_pl->setText(aPolski);
        k.e_sklucz_en->setText(aAngielski);
        k.Button20Click();
    }
    int Obraz(const QString& aSekcja) const {
        QTreeWidgetItem* node = Wezel(aSekcja);
        return node ? Tf_karta::ImageIndex(node) : -99;
    }
};

// Every header and dictionary page of a doctorate's card: what "zapisz"
// stores is what the page showed, the section shows it again when chosen,
// and "pomiń" after another change brings it back.
TEST_F(TNawigacjaDane, EachPageStoresWhatItShowsAndItsSkipBringsTheStoredValuesBack) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    struct TStrona {
        const char* sekcja;
        std::function<void(int)> wpisz; // variant 0 is stored, 1 is skipped
        std::function<QString()> pokazane;
        QPushButton* zapisz;
        QPushButton* pomin;
        const char* sql; // what is stored, as the page shows it; none for RTF
        bool dalejPoPominieciu;
    };
    const auto daty = [this](int w) {
        Tf_karta& k = *okno_;
        k.me_data_rozp->SetText(w == 0 ? "01-10-2015" : "02-11-2016");
        k.me_data_zako->SetText(w == 0 ? "15-06-2020" : "16-07-2021");
        k.me_data_uchw->SetText(w == 0 ? "20-06-2020" : "21-07-2021");
    };
    const auto klasyfikacja = [](QComboBox* aDziedziny, QComboBox* aDyscypliny) {
        return [=](int w) {
            Wybor(aDziedziny, w);
            if (aDyscypliny->count() > 0)
                Wybor(aDyscypliny, aDyscypliny->count() - 1);
        };
    };
    const TStrona strony[] = {
        {"Tytuł w j. polskim",
         [this](int w) {
             Tf_karta& k = *okno_;
             k.Editor->setHtml(w == 0 ? "<b>Łąki</b> i H<sub>2</sub>O <i>pola</i>" : "inne");
         },
         [this] { return rtf2html(*okno_->Editor); }, k.Button1, k.Button2, nullptr, true},
        {"Podstawowe dane", daty,
         [this] {
             Tf_karta& k = *okno_;
             return k.me_data_rozp->Text() + u'|' + k.me_data_zako->Text() + u'|' +
                    k.me_data_uchw->Text();
         },
         k.Button7, k.Button8,
         "select data_rozpoczecia,data_zakonczenia,data_uchwaly from \"dane_podstawowe.dat\"",
         false},
        {"Klasyfikacja MNiSW", klasyfikacja(k.cb_dziedziny_men, k.cb_dyscypliny_men),
         [this] {
             Tf_karta& k = *okno_; return Wybrany(k.cb_dziedziny_men) + u'|' + Wybrany(k.cb_dyscypliny_men); },
         k.Button26, k.Button27,
         "select dziedzina_men,dyscyplina_men from \"dane_podstawowe.dat\"", false},
        {"Klasyfikacja OECD", klasyfikacja(k.cb_dziedziny_oecd, k.cb_dyscypliny_oecd),
         [this] {
             Tf_karta& k = *okno_; return Wybrany(k.cb_dziedziny_oecd) + u'|' + Wybrany(k.cb_dyscypliny_oecd); },
         k.Button14, k.Button15,
         "select dziedzina_oecd,dyscyplina_oecd from \"dane_podstawowe.dat\"", false},
        {"Języki dokumentowania pracy",
         [this](int w) {
             Tf_karta& k = *okno_;
             k.lv_wybrane->selectAll();
             k.BitBtn4Click();
             k.lv_jezyki->clearSelection();
             for (int i : w == 0 ? std::vector<int>{0, 1} : std::vector<int>{2})
                 k.lv_jezyki->topLevelItem(i)->setSelected(true);
             k.BitBtn3Click();
         },
         [this] {
             Tf_karta& k = *okno_;
             QStringList names;
             for (const QTreeWidgetItem* item : k.lv_wybrane->Items())
                 names.append(item->text(0) + u'|' + item->text(1));
             names.sort();
             return names.join(u';');
         },
         k.Button10, k.Button11, "select nazwa,ID_QIM from \"jezyki.dat\"", false},
        {"Słowa kluczowe",
         [this](int w) {
             UsunSlowa();
             DodajSlowo(w == 0 ? 0 : 2);
             if (w == 0)
                 WpiszSlowo("własne słowo", "own word");
         },
         [this] { return Slowa(); }, k.Button22, k.Button25,
         "select nazwa_p || '/' || nazwa_a from \"slowa_kluczowe.dat\"", true},
        {"Dane kontaktowe osoby",
         [this](int w) {
             Tf_karta& k = *okno_;
             k.e_wyp_nazwisko->setText(w == 0 ? "Źrebiec" : "Nowak");
             k.e_wyp_imie->setText("Łucja");
             k.e_wyp_tel->setText("42 631 20 00");
             k.e_wyp_mail->setText(w == 0 ? "lucja@example.pl" : "inny@example.pl");
         },
         [this] {
             Tf_karta& k = *okno_;
             return k.e_wyp_nazwisko->text() + u'|' + k.e_wyp_imie->text() + u'|' +
                    k.e_wyp_tel->text() + u'|' + k.e_wyp_mail->text();
         },
         k.Button5, k.Button6,
         "select wypelnia_nazwisko,wypelnia_imie,wypelnia_tel,wypelnia_email from "
         "\"dane_podstawowe.dat\"",
         false},
    };
    for (const TStrona& s : strony) {
        const QString sekcja = QString::fromUtf8(s.sekcja);
        SCOPED_TRACE(s.sekcja);
        Wybierz(sekcja);
        s.wpisz(0);
        ASSERT_TRUE(s.zapisz->isEnabled());
        const QString zapisane = s.pokazane();
        Kliknij(s.zapisz);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_FALSE(k.F_zapisane);
        EXPECT_TRUE(k.TreeView1->isEnabled());
        EXPECT_NE(Wybrana(), sekcja) << "the button moves on";
        if (s.sql) {
            EXPECT_EQ(Tekst(QString::fromUtf8(s.sql)), zapisane);
        }
        EXPECT_EQ(Obraz(sekcja), 0) << "filled";

        // Chosen again, the section shows what is stored.
        Wybierz(sekcja);
        EXPECT_EQ(s.pokazane(), zapisane);
        s.wpisz(1);
        ASSERT_NE(s.pokazane(), zapisane);
        ASSERT_TRUE(s.pomin->isEnabled());
        Kliknij(s.pomin);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_FALSE(s.zapisz->isEnabled());
        EXPECT_FALSE(s.pomin->isEnabled());
        EXPECT_TRUE(k.TreeView1->isEnabled());
        EXPECT_EQ(Wybrana() != sekcja, s.dalejPoPominieciu);
        if (s.dalejPoPominieciu)
            Wybierz(sekcja);
        EXPECT_EQ(s.pokazane(), zapisane);
        if (s.sql) {
            EXPECT_EQ(Tekst(QString::fromUtf8(s.sql)), zapisane) << "the skip stored nothing";
        }
    }
    Wybierz("Tytuł w j. polskim");
    Screenshot(okno_.get(), QStringLiteral("tekst"));

    // The program started again on the same tables: every stored section
    // shows what was stored and is filled.
    std::vector<QString> zapisane;
    for (const TStrona& s : strony) {
        Wybierz(QString::fromUtf8(s.sekcja));
        zapisane.push_back(s.pokazane());
    }
    Ponownie();
    Przygotuj();
    Tf_karta& l = *okno_;
    EXPECT_EQ(l.cb_rodzaj_pracy->currentIndex(), 1);
    for (size_t i = 0; i < std::size(strony); ++i) {
        const QString sekcja = QString::fromUtf8(strony[i].sekcja);
        SCOPED_TRACE(strony[i].sekcja);
        EXPECT_EQ(Obraz(sekcja), 0);
        Wybierz(sekcja);
        EXPECT_EQ(strony[i].pokazane(), zapisane[i]);
    }
    EXPECT_EQ(Obraz("Tytuł w j. angielskim"), 2) << "required, not filled";
    Screenshot(okno_.get(), QStringLiteral("drzewo"));
}

// A card of each kind filled through its pages: every header, long-text,
// classification, language and keyword section the kind has is stored by
// its "zapisz"; the tree is rebuilt and the card loaded (the program
// started again on the tables), and every such section shows what it showed
// when stored, the stored ones filled and every other node in its built
// state. A nostrification-only card takes its identified work as the
// search gives it.
TEST_F(TNawigacjaDane, ACardOfEachKindFilledThroughThePagesShowsItAllWhenLoaded) {
    Przygotuj();
    const int rok = QDate::currentDate().year();
    // What a page shows of its section, and its fill.
    struct TStrona {
        std::function<void()> wpisz;
        std::function<QString()> pokazane;
        QPushButton* zapisz;
    };
    const auto lista = [this] {
        QStringList names;
        for (const QTreeWidgetItem* item : okno_->lv_wybrane->Items())
            names.append(item->text(0) + u'|' + item->text(1));
        names.sort();
        return names.join(u';');
    };
    const auto wybrane = [this](QTreeWidget* aLista, std::vector<int> aPozycje) {
        return [this, aLista, aPozycje] {
            Tf_karta& k = *okno_;
            aLista->clearSelection();
            for (int i : aPozycje)
                aLista->topLevelItem(i)->setSelected(true);
            k.BitBtn3Click();
        };
    };
    const auto klasyfikacja = [](QComboBox* aDziedziny, QComboBox* aDyscypliny) {
        return [=] {
            Wybor(aDziedziny, 1);
            if (aDyscypliny->count() > 0)
                Wybor(aDyscypliny, aDyscypliny->count() - 1);
        };
    };
    const auto wybor = [](QComboBox* aDziedziny, QComboBox* aDyscypliny) {
        return [=] { return Wybrany(aDziedziny) + u'|' + Wybrany(aDyscypliny); };
    };
    const auto strona = [&](const QString& aSekcja) -> std::optional<TStrona> {
        Tf_karta& k = *okno_;
        for (size_t i = 0; i < sekcje_rtf.size(); ++i)
            if (aSekcja == QString::fromStdU16String(std::u16string(sekcje_rtf[i].sekcja)))
                return TStrona{[this, i] {
                                   okno_->Editor->setHtml(
                                       QStringLiteral("<b>Część %1</b> łąk, H<sub>2</sub>O, "
                                                      "x<sup>2</sup> i <i>pola</i>")
                                           .arg(i + 1));
                               },
                               [this] { return rtf2html(*okno_->Editor); }, k.Button1};
        if (aSekcja == "Podstawowe dane")
            return TStrona{[this, rok] {
                               Tf_karta& k = *okno_;
                               if (k.F_TylkoNostryfikacja)
                                   return;
                               const bool koniec = k.cb_rodz_zglo->currentIndex() == 2;
                               k.me_data_rozp->SetText(koniec ? QStringLiteral("01-10-2015")
                                                              : QStringLiteral("01-03-%1").arg(rok - 1));
                               if (!k.Panel7->isHidden())
                                   k.me_data_zako->SetText("15-06-2020");
                               if (!k.Panel8->isHidden())
                                   k.me_data_uchw->SetText("20-06-2020");
                               if (!k.Panel60->isHidden())
                                   k.e_numer_projektu->setText("N N204 1234 33");
                           },
                           [this] {
                               Tf_karta& k = *okno_;
                               return QStringList{k.me_data_rozp->Text(), k.me_data_zako->Text(),
                                                  k.me_data_uchw->Text(), k.e_numer_projektu->text(),
                                                  k.QIM_praca_id->text(),
                                                  k.cb_rodzaj_nostryfikacji->currentText()}
                                   .join(u'|');
                           },
                           k.Button7};
        if (aSekcja == "Języki dokumentowania pracy")
            return TStrona{wybrane(k.lv_jezyki, {0, 1}), lista, k.Button10};
        if (aSekcja == "Klasyfikacja KBN")
            return TStrona{wybrane(k.lv_kbn, {0, 2, 4}), lista, k.Button10};
        if (aSekcja == "Słowa kluczowe" || aSekcja == "Specjalność")
            return TStrona{[this] {
                               DodajSlowo(0);
                               DodajSlowo(3);
                               WpiszSlowo("własne słowo", "own word");
                           },
                           [this] { return Slowa(); }, k.Button22};
        if (aSekcja == "Klasyfikacja MNiSW")
            return TStrona{klasyfikacja(k.cb_dziedziny_men, k.cb_dyscypliny_men),
                           wybor(k.cb_dziedziny_men, k.cb_dyscypliny_men), k.Button26};
        if (aSekcja == "Klasyfikacja OECD")
            return TStrona{klasyfikacja(k.cb_dziedziny_oecd, k.cb_dyscypliny_oecd),
                           wybor(k.cb_dziedziny_oecd, k.cb_dyscypliny_oecd), k.Button14};
        if (aSekcja == "Dane kontaktowe osoby")
            return TStrona{[this] {
                               Tf_karta& k = *okno_;
                               k.e_wyp_nazwisko->setText("Źrebiec");
                               k.e_wyp_imie->setText("Łucja");
                               k.e_wyp_tel->setText("42 631 20 00");
                               k.e_wyp_mail->setText("lucja@example.pl");
                           },
                           [this] {
                               Tf_karta& k = *okno_;
                               return QStringList{k.e_wyp_nazwisko->text(), k.e_wyp_imie->text(),
                                                  k.e_wyp_tel->text(), k.e_wyp_mail->text()}
                                   .join(u'|');
                           },
                           k.Button5};
        return std::nullopt; // the lists of persons, institutions and publications
    };
    const struct {
        int rodzaj;
        bool tylkoNostryfikacja;
        int zgloszenie;
        int sekcji; // how many sections the kind stores here
    } rodzaje[] = {{1, false, 2, 17}, {2, true, 2, 3}, {5, false, 1, 14}, {7, false, 2, 12}};
    for (const auto& r : rodzaje) {
        SCOPED_TRACE("kind " + std::to_string(r.rodzaj));
        Tf_karta& k = *okno_;
        // A new card of the kind.
        Odpowiedz(QStringLiteral("Tak"));
        k.Nowyplik1Click();
        if (r.tylkoNostryfikacja) {
            // The work found in the central database taken, as its search
            // takes it.
            k.cb_rodzaj_pracy->setCurrentIndex(r.rodzaj);
            k.cb_rodz_zglo->setCurrentIndex(r.zgloszenie);
            k.Button13Click();
            k.QIM_praca_id->SetCaption("9007199254740993");
            k.cb_rodzaj_nostryfikacji->setCurrentIndex(0);
            k.F_TylkoNostryfikacja = true;
            k.F_zmienione = true;
            k.Button13Click();
            QCoreApplication::processEvents();
        } else {
            Karta(r.rodzaj, r.zgloszenie);
        }
        ASSERT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));

        // Each section of the tree stored through its page.
        std::map<QString, QString> zapisane;
        std::set<QString> wypelnione;
        for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1)) {
            const QString sekcja = node->text(0);
            const std::optional<TStrona> s = node->parent() ? strona(sekcja) : std::nullopt;
            if (!s)
                continue;
            SCOPED_TRACE(sekcja.toStdString());
            Wybierz(sekcja);
            s->wpisz();
            if (s->zapisz->isEnabled()) {
                zapisane[sekcja] = s->pokazane();
                wypelnione.insert(sekcja);
                Kliknij(s->zapisz);
                ASSERT_FALSE(k.F_zmienione);
            } else {
                // Nothing to change: what the kind's start stored, the
                // identified work, which fills no date (the section stays
                // required).
                ASSERT_TRUE(r.tylkoNostryfikacja);
                zapisane[sekcja] = s->pokazane();
            }
        }
        EXPECT_EQ(int(zapisane.size()), r.sekcji);
        std::map<QString, int> obrazy;
        for (QTreeWidgetItem* node : Tf_karta::wezly(k.TreeView1))
            obrazy[node->text(0)] = Tf_karta::ImageIndex(node);

        // The tree rebuilt and the card loaded, as the program starts on it.
        Ponownie();
        Przygotuj();
        Tf_karta& l = *okno_;
        EXPECT_EQ(l.cb_rodzaj_pracy->currentIndex(), r.rodzaj);
        EXPECT_EQ(l.F_TylkoNostryfikacja, r.tylkoNostryfikacja);
        std::map<QString, int> wczytane;
        for (QTreeWidgetItem* node : Tf_karta::wezly(l.TreeView1)) {
            const QString sekcja = node->text(0);
            wczytane[sekcja] = Tf_karta::ImageIndex(node);
            if (wypelnione.count(sekcja)) {
                EXPECT_EQ(Tf_karta::ImageIndex(node), 0) << sekcja.toStdString() << " filled";
            } else {
                EXPECT_EQ(Tf_karta::ImageIndex(node), Tf_karta::StateIndex(node))
                    << sekcja.toStdString() << " in its built state";
            }
        }
        EXPECT_EQ(wczytane, obrazy) << "the states as they were when stored";
        for (const auto& [sekcja, pokazane] : zapisane) {
            SCOPED_TRACE(sekcja.toStdString());
            Wybierz(sekcja);
            EXPECT_EQ(strona(sekcja)->pokazane(), pokazane);
        }
    }
}

// The store question on the basic data: "Tak" stores and stays, "Nie"
// shows the stored dates again; "zapisz" itself moves to the first title.
TEST_F(TNawigacjaDane, TheStoreQuestionOnTheBasicDataStoresOrRestoresTheStoredDates) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(5, 1);
    const QString dzis = QDate::currentDate().toString(QStringLiteral("dd-MM-yyyy"));
    const QString wczoraj =
        QDate::currentDate().addDays(-1).toString(QStringLiteral("dd-MM-yyyy"));
    Wybierz("Podstawowe dane");
    k.me_data_rozp->SetText(dzis);
    ASSERT_TRUE(k.F_zmienione);
    Odpowiedz(QStringLiteral("Tak"));
    k.zapytaj_o_zapis();
    EXPECT_FALSE(przerwij);
    EXPECT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_EQ(Tekst("select data_rozpoczecia from \"dane_podstawowe.dat\""), dzis);

    // "Nie" as the section is left: the stored date comes back.
    k.me_data_rozp->SetText(wczoraj);
    Odpowiedz(QStringLiteral("Nie"));
    k.zapytaj_o_zapis();
    EXPECT_FALSE(przerwij);
    EXPECT_EQ(k.me_data_rozp->Text(), dzis);
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_EQ(Tekst("select data_rozpoczecia from \"dane_podstawowe.dat\""), dzis);

    // "zapisz" stores and moves on.
    k.me_data_rozp->SetText(wczoraj);
    Kliknij(k.Button7);
    EXPECT_EQ(Wybrana(), QStringLiteral("Tytuł w j. polskim"));
    EXPECT_EQ(Tekst("select data_rozpoczecia from \"dane_podstawowe.dat\""), wczoraj);
}

// A nostrification alone, its page changed (the work identified again):
// "zapisz" asks for the nostrification date, which its page shows, and stores
// once it is given.
TEST_F(TNawigacjaDane, AChangedNostrificationAloneIsStoredWithItsDate) {
    Przygotuj();
    Tf_karta& k = *okno_;
    k.cb_rodzaj_pracy->setCurrentIndex(2);
    k.cb_rodz_zglo->setCurrentIndex(2);
    k.Button13Click();
    k.F_TylkoNostryfikacja = true;
    k.F_zmienione = true;
    k.Button13Click();
    QCoreApplication::processEvents();
    ASSERT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_FALSE(k.Panel8->isHidden());
    EXPECT_EQ(k.Label11->text(), QStringLiteral("Data nostryfikacji:"));

    k.QIM_praca_id->SetCaption("3002");
    k.cb_rodzaj_nostryfikacji->setCurrentIndex(0);
    k.me_id_qimChange();
    Odpowiedz(QStringLiteral("Dalej"),
              QStringLiteral("Dane nie mogą zostać zapisane:\n\nNieprawidłowa data "
                             "nostryfikacji:\n\n"));
    Kliknij(k.Button7);
    EXPECT_EQ(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_TRUE(k.F_zmienione);

    k.me_data_uchw->SetText("20-06-2020");
    Kliknij(k.Button7);
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_TRUE(k.TreeView1->isEnabled());
    EXPECT_NE(Wybrana(), QStringLiteral("Podstawowe dane"));
    EXPECT_EQ(Obraz("Podstawowe dane"), 0);
    EXPECT_EQ(Tekst("select ID_QIM,data_uchwaly from \"dane_podstawowe.dat\""),
              "3002|20-06-2020");
}

// A store that fails keeps its page, its values and its lock, and writes
// nothing.
TEST_F(TNawigacjaDane, AFailedStoreKeepsItsPageItsValuesAndItsLock) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    const auto zawodzi = [](TqxBaseDataSet&) { throw std::runtime_error("wstrzyknięty błąd"); };

    // A long text.
    Wybierz("Tytuł w j. polskim");
    k.Editor->setPlainText("Łąki i pola");
    ASSERT_TRUE(k.F_zmienione);
    const QString tytul = Tekst("select tytul_p from \"dane_podstawowe.dat\"");
    dane_->t_dane_podstawowe->SetBeforePost(zawodzi);
    Odpowiedz(QStringLiteral("Dalej"));
    Kliknij(k.Button1);
    dane_->t_dane_podstawowe->SetBeforePost(nullptr);
    EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
    EXPECT_EQ(Wybrana(), QStringLiteral("Tytuł w j. polskim"));
    EXPECT_EQ(k.Editor->toPlainText(), "Łąki i pola");
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button1->isEnabled());
    EXPECT_FALSE(k.TreeView1->isEnabled());
    EXPECT_EQ(Tekst("select tytul_p from \"dane_podstawowe.dat\""), tytul);
    Kliknij(k.Button2);

    // A keyword list: the list and its "zapisz" stay.
    Wybierz("Słowa kluczowe");
    DodajSlowo(0);
    WpiszSlowo("własne", "own");
    const QString slowa = Slowa();
    dane_->t_slowa_kluczowe->SetBeforePost(zawodzi);
    Odpowiedz(QStringLiteral("Dalej"));
    Kliknij(k.Button22);
    dane_->t_slowa_kluczowe->SetBeforePost(nullptr);
    EXPECT_TRUE(przerwij);
    EXPECT_EQ(Wybrana(), QStringLiteral("Słowa kluczowe"));
    EXPECT_EQ(Slowa(), slowa);
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button22->isEnabled());
    EXPECT_EQ(Tekst("select count(*) from \"slowa_kluczowe.dat\""), "0");
}

// "Tak" to the store question, asked as closing, saving and sending ask it,
// over an editor or a passage of the publication editor stores the entry or
// the publication; a refused validation sets przerwij and keeps the page.
TEST_F(TNawigacjaDane, TakStoresTheEditorsEntryOrThePublicationFromEveryPassage) {
    Sql("insert into \"osoby.dat\" (id,imie1,nazwisko) values (5,'Anna','Żak')");
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    // A publication in the editor, valid when aWazna.
    const auto publikacja = [&](bool aWazna) {
        Wybierz("Publikacje będące wynikiem pracy");
        k.tb_wykaz_publ_dodajClick();
        Wybor(k.cb_rodzaj_publikacji, 1);
        k.rtf_tytul->setPlainText(aWazna ? "Łąki" : "");
        k.rtf_wskaznik->setPlainText("s. 1-10");
        k.e_rok->SetText("2015");
        Wybor(k.cb_jezyk, 0);
        k.sg_autorzy_publikacji->SetRowCount(1);
        k.sg_autorzy_publikacji->SetCells(0, 0, "5");
        k.sg_autorzy_publikacji->SetCells(1, 0, "Anna Żak");
        QCoreApplication::processEvents();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
    };
    // The page left by its own ways back, its edits dropped.
    const auto porzuc = [&] {
        QWidget* page = k.PageControl1->currentWidget();
        if (page == k.osoby) {
            k.Button12Click();
        } else if (page == k.instytucje) {
            k.Button19Click();
        } else {
            if (page == k.RTFEdit)
                k.Button2Click(k.Button2);
            else if (page == k.wykazy)
                k.Button3Click();
            else if (page == k.czasopisma)
                k.Button30Click();
            k.Button24Click();
        }
        QCoreApplication::processEvents();
        ASSERT_FALSE(k.F_zmienione);
        ASSERT_TRUE(k.TreeView1->isEnabled());
    };
    struct TPrzypadek {
        const char* opis;
        std::function<void(bool)> przygotuj; // aWazna
        QWidget* strona;                     // where the question is asked
        QWidget* poOdmowie;                  // the page a refusal keeps
        const char* sql;                     // what a store writes
    };
    const TPrzypadek przypadki[] = {
        {"the person editor",
         [&](bool aWazna) {
             Wybierz("Recenzenci pracy");
             k.tb_wykazy_dodajClick();
             k.b_szukanie_osoby_usun_idClick();
             k.e_imie1->setText("Jan");
             k.e_nazwisko->setText(aWazna ? "Nowak" : "");
             k.clb_stopien->SetChecked(k.clb_stopien->IndexOf("dr"), true);
             k.cb_dyscyplina_osoby->setCurrentIndex(1);
             k.e_telefon_kontaktowy->setText("42 631");
             k.e_email_kontaktowy->setText("k@example.pl");
             k.F_zmienione = true;
         },
         k.osoby, k.osoby, "select count(*) from \"osoby.dat\" where nazwisko='Nowak'"},
        {"the institution editor",
         [&](bool aWazna) {
             Wybierz("Jednostka nadająca stopień");
             k.tb_wykazy_dodajClick();
             k.F_TypWyszukiwaniaWWW = twInstytucja;
             k.b_szukanie_instytucji_usun_idClick();
             k.e_instytucja_nazwa[1]->setText("Politechnika Łódzka");
             k.cb_instytucje_kraj->setCurrentIndex(k.cb_instytucje_kraj->findText("Polska"));
             k.cb_instytucje_wojewodztwo->setCurrentIndex(1);
             k.e_instytucja_kod_pocztowy->setText("90-924");
             k.e_instytucja_miejscowosc->setText(aWazna ? "Łódź" : "");
             k.e_instytucja_ulica_numer->setText("ul. Żeromskiego 116");
             k.F_zmienione = true;
         },
         k.instytucje, k.instytucje, "select count(*) from \"instytucje.dat\""},
        {"the publication editor", [&](bool aWazna) { publikacja(aWazna); }, k.publikacja,
         k.publikacja, "select count(*) from \"publikacje.dat\""},
        {"its author list",
         [&](bool aWazna) {
             publikacja(aWazna);
             k.sg_autorzy_publikacjiEnter();
         },
         k.wykazy, k.publikacja,
         "select count(*) from \"autorzy_publikacji.dat\" where osoby_id=5"},
        {"its formatted field",
         [&](bool aWazna) {
             publikacja(aWazna);
             k.rtf_stre_polEnter(k.rtf_stre_pol);
             k.Editor->setPlainText("Streszczenie");
         },
         k.RTFEdit, k.publikacja,
         "select count(*) from \"publikacje.dat\" where streszczenie_p like '%Streszczenie%'"},
        {"a formatted field skipped, which clears F_zmienione",
         [&](bool aWazna) {
             publikacja(aWazna);
             k.rtf_stre_polEnter(k.rtf_stre_pol);
             k.Button2Click(k.Button2);
             ASSERT_FALSE(k.F_zmienione);
             ASSERT_TRUE(k.Button23->isEnabled());
         },
         k.publikacja, k.publikacja, "select count(*) from \"publikacje.dat\""},
        {"its journal page",
         [&](bool aWazna) {
             publikacja(aWazna);
             Wybor(k.cb_rodzaj_publikacji, 0);
             k.e_czasopismo->setText("Acta Physica Polonica");
             k.e_rok->SetText("2014");
             k.e_czasopismoClick();
         },
         k.czasopisma, k.publikacja,
         "select count(*) from \"publikacje.dat\" where Czasopismo_nazwa='Acta Physica Polonica'"},
    };
    for (const TPrzypadek& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // Refused: the validation's message, przerwij, and the page stays.
        p.przygotuj(false);
        ASSERT_EQ(k.PageControl1->currentWidget(), p.strona);
        const QString przed = Tekst(QString::fromUtf8(p.sql));
        Odpowiedz(QStringLiteral("Tak"));
        Odpowiedz(QStringLiteral("Dalej"));
        przerwij = false;
        k.zapytaj_o_zapis();
        EXPECT_TRUE(przerwij);
        EXPECT_EQ(qxpPendingModalAnswers(), 0u);
        EXPECT_EQ(k.PageControl1->currentWidget(), p.poOdmowie);
        EXPECT_EQ(Tekst(QString::fromUtf8(p.sql)), przed);
        porzuc();
        // Valid: stored.
        p.przygotuj(true);
        ASSERT_EQ(k.PageControl1->currentWidget(), p.strona);
        Odpowiedz(QStringLiteral("Tak"));
        k.zapytaj_o_zapis();
        EXPECT_FALSE(przerwij);
        EXPECT_EQ(qxpPendingModalAnswers(), 0u);
        EXPECT_EQ(Tekst(QString::fromUtf8(p.sql)).toInt(), przed.toInt() + 1);
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_FALSE(k.Button23->isEnabled());
        EXPECT_TRUE(k.TreeView1->isEnabled());
    }
}

// The keyword filter gives the rows the same condition gives over the seed
// rows; a text with an apostrophe is found; a text that finds nothing
// warns and leaves the grid whole; the same row added twice is one item.
TEST_F(TNawigacjaDane, TheKeywordFilterAndAddingFromTheGrid) {
    // The test's copy of the dictionary gets a keyword with an apostrophe.
    dane_->qxDatabase2->ExecQuery(
        u"insert into s_slowa_kluczowe (id,nazwa_p,nazwa_a) values (99001,'chłoniak "
        u"Hodgkin''s','Hodgkin''s lymphoma')");
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    Wybierz("Słowa kluczowe");
    TModelDanych& m = *dane_->m_slowa_klucz;
    const int wszystkie = m.rowCount();
    ASSERT_GT(wszystkie, 20);
    // The rows the filter shows, by id.
    const auto pokazane = [&] {
        QStringList ids;
        for (int r = 0; r < m.rowCount(); ++r)
            ids.append(m.wartosc(r, "id"));
        ids.sort();
        return ids;
    };
    // The same condition over the dictionary table itself.
    const auto oczekiwane = [&](const QString& aWarunek) {
        TqxOwnedComponent<TqxQuery> q(new TqxQuery(nullptr));
        q->SetDatabase(dane_->qxDatabase2);
        q->SetParamCheck(false);
        q->SetSQL((QStringLiteral("select id from (select id,lower(nazwa_p) as lnazwa_p,"
                                  "lower(nazwa_a) as lnazwa_a from s_slowa_kluczowe) as s where ") +
                   aWarunek)
                      .toStdU16String());
        q->Open();
        QStringList ids;
        for (q->First(); !q->Eof(); q->Next())
            ids.append(QString::fromStdU16String(q->FieldByName(u"id")->AsString()));
        ids.sort();
        return ids;
    };
    struct TFiltr {
        int rodzaj;
        bool polski;
        const char* tekst;
        const char* warunek;
    };
    const TFiltr filtry[] = {
        {0, true, "  CHEM", "lnazwa_p like 'chem%'"},
        {1, true, "ologi", "lnazwa_p like '%ologi%'"},
        {2, false, "Photonics", "lnazwa_a='photonics'"},
        {0, false, "COMP", "lnazwa_a like 'comp%'"},
        {1, false, "hodgkin's", "lnazwa_a like '%hodgkin''s%'"},
    };
    for (const TFiltr& f : filtry) {
        SCOPED_TRACE(f.tekst);
        k.c_slowo_filtruj->setChecked(false);
        (f.polski ? k.rb_slowo_p : k.rb_slowo_a)->setChecked(true);
        k.cb_szukaj_rodzaj->setCurrentIndex(f.rodzaj);
        k.e_slowa_szukaj->setText(QString::fromUtf8(f.tekst));
        EXPECT_FALSE(k.c_slowo_filtruj->isChecked()) << "a change unchecks the box";
        const QStringList expected = oczekiwane(QString::fromUtf8(f.warunek));
        ASSERT_FALSE(expected.isEmpty());
        Kliknij(k.b_szukaj_slowo);
        EXPECT_TRUE(k.c_slowo_filtruj->isChecked());
        EXPECT_EQ(pokazane(), expected);
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
    }
    EXPECT_EQ(pokazane(), QStringList{"99001"}) << "the apostrophe is found";
    Screenshot(okno_.get(), QStringLiteral("filtr"));
    // Unchecked: the whole dictionary.
    k.c_slowo_filtruj->setChecked(false);
    EXPECT_EQ(m.rowCount(), wszystkie);

    // Nothing found: the warning, the box unchecked, the grid whole.
    k.rb_slowo_p->setChecked(true);
    k.e_slowa_szukaj->setText("qqqżżż");
    Odpowiedz(QStringLiteral("Dalej"),
              QStringLiteral("Nie znaleziono pozycji zawierającej podany ciąg znaków"));
    QTest::keyClick(k.e_slowa_szukaj, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(k.c_slowo_filtruj->isChecked());
    EXPECT_EQ(m.rowCount(), wszystkie);

    // The same row added twice, by "Dodaj" and by a drop, is one item;
    // another row by a double click is a second.
    UsunSlowa();
    DodajSlowo(3);
    ASSERT_TRUE(k.slowa_kluczDragOver(k.BitBtn1, k.dbg_slowa_klucz));
    k.slowa_kluczDragDrop(k.lv_slo_klucz, k.dbg_slowa_klucz);
    ASSERT_EQ(k.lv_slo_klucz->Items().size(), 1);
    const QTreeWidgetItem* item = k.lv_slo_klucz->Items()[0];
    EXPECT_EQ(item->text(0), m.wartosc(3, "nazwa_p"));
    EXPECT_EQ(item->text(1), m.wartosc(3, "nazwa_a"));
    EXPECT_EQ(item->text(2), m.wartosc(3, "id"));
    EXPECT_EQ(item->text(3), "1");
    EXPECT_EQ(item->text(4), m.wartosc(3, "nazwa_a").isEmpty() ? "0" : "1");
    EXPECT_TRUE(k.F_zmienione);
    EXPECT_TRUE(k.Button22->isEnabled());
    const QModelIndex other = k.dbg_slowa_klucz->model()->index(5, 1);
    k.dbg_slowa_klucz->setCurrentIndex(other);
    emit k.dbg_slowa_klucz->doubleClicked(other);
    EXPECT_EQ(k.lv_slo_klucz->Items().size(), 2);

    // What each target takes; a drop on a grid deletes the chosen items.
    EXPECT_TRUE(k.slowa_kluczDragOver(k.lv_slo_klucz, k.dbg_specjalnosci));
    EXPECT_FALSE(k.slowa_kluczDragOver(k.lv_slo_klucz, k.lv_slo_klucz));
    EXPECT_TRUE(k.slowa_kluczDragOver(k.dbg_slowa_klucz, k.dbg_slowa_klucz));
    EXPECT_TRUE(k.slowa_kluczDragOver(k.dbg_slowa_klucz, k.lv_slo_klucz));
    EXPECT_FALSE(k.slowa_kluczDragOver(k.dbg_slowa_klucz, k.dbg_specjalnosci));
    EXPECT_FALSE(k.slowa_kluczDragOver(k.BitBtn1, k.lv_slo_klucz));
    k.lv_slo_klucz->clearSelection();
    k.lv_slo_klucz->Items()[0]->setSelected(true);
    Odpowiedz(QStringLiteral("Tak"),
              QStringLiteral("Czy na pewno chcesz usunąć zaznaczone pozycje z tej listy?"));
    k.slowa_kluczDragDrop(k.dbg_slowa_klucz, k.lv_slo_klucz);
    EXPECT_EQ(k.lv_slo_klucz->Items().size(), 1);
    EXPECT_EQ(k.e_sklucz_pl->maxLength(), 250);
    EXPECT_EQ(k.e_sklucz_en->maxLength(), 250);
}

// A row of the filtered keyword grid chosen by a click on its English name
// keeps the Polish column in view: the grid, narrower than its two columns,
// used to scroll sideways and show the Polish column's title and cells
// blank.
TEST_F(TNawigacjaDane, ARowClickedInTheFilteredKeywordGridKeepsThePolishColumnInView) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    Wybierz("Słowa kluczowe");
    TqxpDBGrid* g = k.dbg_slowa_klucz;
    k.e_slowa_szukaj->setFocus();
    QTest::keyClicks(k.e_slowa_szukaj, QStringLiteral("chem"));
    QTest::keyClick(k.e_slowa_szukaj, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_TRUE(k.c_slowo_filtruj->isChecked());
    ASSERT_GE(g->model()->rowCount(), 2);
    // The two columns share the grid's width: neither is pushed out of it.
    EXPECT_LE(g->columnWidth(0) + g->columnWidth(1), g->viewport()->width());
    // A click on a row's English name (the view scrolls to the clicked cell
    // once the double-click time has passed: run here at once), and the
    // arrow keys moving to that column.
    const auto polski_widoczny = [&](int aRow) {
        EXPECT_EQ(g->currentIndex().row(), aRow);
        EXPECT_EQ(g->horizontalHeader()->sectionViewportPosition(0), 0);
        EXPECT_EQ(g->visualRect(g->model()->index(aRow, 0)).left(), 0);
    };
    for (int row : {1, 0}) {
        SCOPED_TRACE(row);
        const QRect english = g->visualRect(g->model()->index(row, 1)) & g->viewport()->rect();
        ASSERT_FALSE(english.isEmpty());
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, english.center());
        QCoreApplication::processEvents();
        ASSERT_EQ(g->currentIndex().column(), 1);
        g->scrollTo(g->currentIndex());
        polski_widoczny(row);
    }
    g->setCurrentIndex(g->model()->index(1, 0));
    QTest::keyClick(g, Qt::Key_Right);
    ASSERT_EQ(g->currentIndex().column(), 1);
    polski_widoczny(1);
    QTest::keyClick(g, Qt::Key_Up);
    polski_widoczny(0);
    // "Dodaj" takes the row clicked last.
    UsunSlowa();
    Kliknij(k.BitBtn1);
    ASSERT_EQ(k.lv_slo_klucz->Items().size(), 1);
    EXPECT_EQ(k.lv_slo_klucz->Items()[0]->text(0), dane_->m_slowa_klucz->wartosc(0, "nazwa_p"));
}

// The keyword and speciality grids by keys: entered by Tab after a search
// read their rows again (a row chosen before it is gone), a grid stands on
// its first row, chosen; Down moves and Return adds the row it stands on, as
// "Dodaj" does. Entered again by Shift+Tab, it stands on the row it was left
// on.
TEST_F(TNawigacjaDane, TheKeywordGridsEnteredByKeysStandOnARowThatReturnAdds) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 1);
    const auto klawisz = [&k](Qt::Key aKey, Qt::KeyboardModifiers aMod = Qt::NoModifier) {
        ASSERT_NE(k.focusWidget(), nullptr);
        QTest::keyClick(k.focusWidget(), aKey, aMod);
        QCoreApplication::processEvents();
    };
    const struct {
        const char* sekcja;
        TModelDanych* model;
    } przypadki[] = {{"Słowa kluczowe", dane_->m_slowa_klucz},
                     {"Specjalność", dane_->m_specjalnosci}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.sekcja);
        Wybierz(QString::fromUtf8(p.sekcja));
        UsunSlowa();
        TqxpDBGrid* siatka = k.F_DBGrid;
        TModelDanych& m = *p.model;
        ASSERT_EQ(siatka->model(), &m);
        ASSERT_GT(m.rowCount(), 3);
        // A row chosen before the search.
        siatka->setCurrentIndex(m.index(2, 0));
        // The search: the first letter of the first name.
        const QString szukane = m.wartosc(0, "nazwa_p").left(1);
        k.e_slowa_szukaj->setFocus();
        QTest::keyClicks(k.e_slowa_szukaj, szukane);
        klawisz(Qt::Key_Return);
        ASSERT_TRUE(k.c_slowo_filtruj->isChecked());
        ASSERT_GE(m.rowCount(), 2) << szukane.toStdString();
        for (int i = 0; i < 10 && k.focusWidget() != siatka; ++i)
            klawisz(Qt::Key_Tab);
        ASSERT_EQ(k.focusWidget(), siatka);
        const auto stoi_na = [&](int aWiersz) {
            EXPECT_EQ(siatka->currentIndex().row(), aWiersz);
            const QModelIndexList wybrane = siatka->selectionModel()->selectedRows();
            ASSERT_EQ(wybrane.size(), 1);
            EXPECT_EQ(wybrane.first().row(), aWiersz);
        };
        stoi_na(0);
        klawisz(Qt::Key_Down);
        stoi_na(1);
        klawisz(Qt::Key_Return);
        ASSERT_EQ(k.lv_slo_klucz->Items().size(), 1);
        EXPECT_EQ(k.lv_slo_klucz->Items()[0]->text(2), m.wartosc(1, "id"));
        EXPECT_EQ(k.lv_slo_klucz->Items()[0]->text(0), m.wartosc(1, "nazwa_p"));
        // Out to "Dodaj" and back.
        klawisz(Qt::Key_Tab);
        ASSERT_EQ(k.focusWidget(), k.BitBtn1);
        klawisz(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(k.focusWidget(), siatka);
        stoi_na(1);
        klawisz(Qt::Key_Up);
        klawisz(Qt::Key_Return);
        QStringList ids;
        for (const QTreeWidgetItem* item : k.lv_slo_klucz->Items())
            ids.append(item->text(2));
        ids.sort();
        QStringList oczekiwane{m.wartosc(0, "id"), m.wartosc(1, "id")};
        oczekiwane.sort();
        EXPECT_EQ(ids, oczekiwane);
        k.c_slowo_filtruj->setChecked(false);
        k.Button25Click(nullptr);
    }
}

// The publication list's "dalej" selects the next section.
// Arrowing down the tree passes the long-text sections that hold text as
// those that hold none: each is loaded unchanged, the window stays unlocked
// and the focus stays in the tree; Return takes it into the editor.
TEST_F(TNawigacjaDane, ArrowsPassTheFilledLongTextsKeepingTheFocusInTheTree) {
    Sql(QStringLiteral("insert into \"dane_podstawowe.dat\" (rodzaj_pracy,rodzaj_zgloszenia,"
                       "tytul_p,tytul_a) values ('doktorat','rozpoczęcie','{\\rtf1\\ansi "
                       "Łąki\\par}','{\\rtf1\\ansi Meadows\\par}')"));
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 1);
    Wybierz("Podstawowe dane");
    k.TreeView1->setFocus();
    const struct {
        const char* sekcja;
        const char* tekst;
    } kolejne[] = {{"Tytuł w j. polskim", "Łąki"},
                   {"Tytuł w j. angielskim", "Meadows"},
                   {"Tytuł oryginalny", ""}};
    for (const auto& c : kolejne) {
        SCOPED_TRACE(c.sekcja);
        // Over a group's node on the way.
        for (int i = 0; i < 2 && Wybrana() != QString::fromUtf8(c.sekcja); ++i) {
            QTest::keyClick(k.TreeView1, Qt::Key_Down);
            QCoreApplication::processEvents();
        }
        ASSERT_EQ(Wybrana(), QString::fromUtf8(c.sekcja));
        EXPECT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
        EXPECT_EQ(k.Editor->toPlainText().trimmed(), QString::fromUtf8(c.tekst));
        EXPECT_EQ(QApplication::focusWidget(), k.TreeView1)
            << QApplication::focusWidget()->objectName().toStdString();
        EXPECT_FALSE(k.F_zmienione);
        EXPECT_FALSE(k.Button1->isEnabled());
        EXPECT_TRUE(k.TreeView1->isEnabled());
    }
    QTest::keyClick(k.TreeView1, Qt::Key_Up);
    QCoreApplication::processEvents();
    QTest::keyClick(k.TreeView1, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), k.Editor);
    EXPECT_EQ(k.Editor->toPlainText().trimmed(), QStringLiteral("Meadows"));
}

TEST_F(TNawigacjaDane, DalejOfThePublicationListSelectsTheNextSection) {
    Przygotuj();
    Tf_karta& k = *okno_;
    Karta(1, 2);
    Wybierz("Publikacje będące wynikiem pracy");
    ASSERT_TRUE(k.Button17->isVisible());
    EXPECT_EQ(k.Button17->text(), QStringLiteral("dalej"));
    const QList<QTreeWidgetItem*> nodes = Tf_karta::wezly(k.TreeView1);
    QTreeWidgetItem* next = k.TreeView1->itemBelow(k.TreeView1->currentItem());
    while (next && !next->parent())
        next = k.TreeView1->itemBelow(next);
    ASSERT_NE(next, nullptr);
    Kliknij(k.Button17);
    EXPECT_EQ(Wybrana(), next->text(0));
}

} // namespace karta_nawigacja_dane_test
