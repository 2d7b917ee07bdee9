// What the window tests of the list page and of the person and institution
// editors share: the main window shown at a program font, a section chosen
// the way the navigation chooses it, and the looks of a caption.
#pragma once

#include "card/dialogs/wiadomosc.h"
#include "card/karta/karta.h"
#include "card/katalogi.h"
#include "platform/ui/qxpApplication.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpModalAnswers.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

// The list page of section aSekcja holding aTyp, as the navigation opens
// it, with kind of work aRodzaj.
inline void sekcja_testowa(Tf_karta& k, const QString& aSekcja, TTypObiektu aTyp,
                           int aRodzaj = 1) {
    k.cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
    k.F_wybrane = aSekcja;
    k.F_TypObiektu = aTyp;
    k.Panel38->SetCaption(aSekcja);
    k.blokada_edycji(false);
    k.PageControl1->setCurrentWidget(k.wykazy);
    QCoreApplication::processEvents();
}

// The countries and the KBN disciplines as the dictionaries' loading leaves
// them.
inline void slowniki_testowe(Tf_karta& k) {
    for (QComboBox* combo : {static_cast<QComboBox*>(k.cb_obywatelstwo),
                             static_cast<QComboBox*>(k.cb_instytucje_kraj)}) {
        combo->clear();
        combo->addItems({QStringLiteral("Francja"), QStringLiteral("Niemcy"),
                         QStringLiteral("Polska"),
                         QStringLiteral("Republika Południowej Afryki")});
        combo->setCurrentIndex(-1);
    }
    k.cb_dyscyplina_osoby->clear();
    k.cb_dyscyplina_osoby->addItems({QStringLiteral(" - wybierz - "), QStringLiteral("biologia"),
                                     QStringLiteral("nauki o Ziemi i bardzo długie nazwy")});
}

// The next question answered by Return on the button that has its focus, as
// a stray key answers it; its text goes to aTekst, the focused button's
// caption to aPrzycisk.
inline void odpowiedz_enterem(QString& aTekst, QString& aPrzycisk) {
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&aTekst, &aPrzycisk](QWidget* w) {
        auto* m = qobject_cast<Tf_wiadomosc*>(w);
        if (!m) {
            ADD_FAILURE() << "not a question: " << w->metaObject()->className();
            w->close();
            return;
        }
        aTekst = m->Label1->text();
        auto* focused = qobject_cast<QToolButton*>(m->focusWidget());
        aPrzycisk = focused ? focused->text() : QString();
        QTest::keyClick(focused ? static_cast<QWidget*>(focused) : m, Qt::Key_Return);
        if (m->isVisible())
            m->reject();
    }));
}

// A caption marked required: bold red.
inline bool wymagana(const QWidget* label) {
    return label->font().bold() && label->palette().color(QPalette::WindowText) == qxpColor(255);
}

class TKartaTest : public TqxpUiTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        ustaw_katalogi(folder_.path());
        okno_ = std::make_unique<Tf_karta>();
        okno_->wczytaj_ustawienia();
        okno_->resize(1200, 800);
        okno_->ustawfonty(okno_.get());
        okno_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
        okno_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(okno_.get()));
    }

    void TearDown() override {
        okno_.reset();
        TqxpUiTest::TearDown();
    }

    // A card of kind aRodzaj and report aZgloszenie, started as the user
    // starts it.
    void Karta(int aRodzaj, int aZgloszenie) {
        Tf_karta& k = *okno_;
        k.wyczysc_wszystko();
        k.cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
        k.cb_rodz_zglo->setCurrentIndex(aZgloszenie);
        k.Button13Click();
        QCoreApplication::processEvents();
    }

    void Czcionka(int points) {
        okno_->F_Font = QFont(QStringLiteral("Arial"), points);
        okno_->ustawfonty(okno_.get());
        QCoreApplication::processEvents();
    }

    // The list page of section aSekcja holding aTyp, as the navigation
    // opens it, with kind of work aRodzaj.
    void Sekcja(const QString& aSekcja, TTypObiektu aTyp, int aRodzaj = 1) {
        sekcja_testowa(*okno_, aSekcja, aTyp, aRodzaj);
    }

    // The countries and the KBN disciplines as the dictionaries' loading
    // leaves them.
    void Slowniki() { slowniki_testowe(*okno_); }

    // A choice of the user's in a combo.
    static void Wybierz(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Bold red.
    static bool Wymagana(const QWidget* label) { return wymagana(label); }

    // The edit lock as the user meets it: on, the tree, the selector and the
    // menus "Plik", "Drukuj" and "Koniec" are disabled; "Czcionka" and
    // "Pomoc" never are.
    void Blokada(bool aWlaczona) const {
        const Tf_karta& k = *okno_;
        EXPECT_EQ(k.TreeView1->isEnabled(), !aWlaczona);
        EXPECT_EQ(k.wybieracz->isEnabled(), !aWlaczona);
        EXPECT_EQ(k.Plik1->menuAction()->isEnabled(), !aWlaczona);
        EXPECT_EQ(k.Drukuj1->isEnabled(), !aWlaczona);
        EXPECT_EQ(k.Koniec1->isEnabled(), !aWlaczona);
        EXPECT_TRUE(k.Czcionka1->isEnabled());
        EXPECT_TRUE(k.Pomoc1->menuAction()->isEnabled());
    }

    QString Podpowiedz(const QString& key) const {
        return Tf_karta::tekst_pomocy(key, okno_->cb_rodzaj_pracy->currentIndex(),
                                      okno_->F_TypWyszukiwaniaWWW)
            .split(QStringLiteral("<br>"))
            .join(u'\n');
    }

    // The focused control after each of count presses of Tab.
    QList<QWidget*> Tab(QWidget* from, int count) {
        from->setFocus();
        QList<QWidget*> visited;
        for (int i = 0; i < count; ++i) {
            QTest::keyClick(okno_->focusWidget(), Qt::Key_Tab);
            visited.append(okno_->focusWidget());
        }
        return visited;
    }

    QTemporaryDir folder_;
    std::unique_ptr<Tf_karta> okno_;
};
