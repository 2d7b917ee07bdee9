// The card's whole road in one window, as a user on a fresh machine walks it:
// the start routine in an empty program folder that the first start lays
// out, with the central service's stand-in (its directory of persons and
// institutions), the update stand-in and the PDF printer; a new doctorate
// filled through its pages, checked, saved, opened again, printed from the
// preview and sent; a second start showing the same card. What the user
// sees at seven points is compared with reviewed pictures.
#include "card/StartTestSupport.h"
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "card/components/RicheditPR3_Preview.h"
#include "card/components/StringGridPR.h"
#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/dialogs/potwierdzenie.h"
#include "card/dialogs/wiadomosc.h"
#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "card/services/ZegarTestSupport.h"
#include "platform/ini/qxpIniFile.h"
#include "platform/print/qxpPdfTestSupport.h"
#include "platform/print/qxpPrinter.h"
#include "platform/ui/qxpBitBtn.h"
#include "platform/ui/qxpCheckListBox.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpDBGrid.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpListView.h"
#include "platform/ui/qxpMaskEdit.h"
#include "platform/ui/qxpPanel.h"
#include "platform/ui/qxpRichEdit.h"
#include "platform/ui/qxpTabSheet.h"
#include "platform/ui/qxpUiTesting.h"
#include "tools/standin/Standin.h"
#include "tools/standin/StandinAktualizacje.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <memory>

namespace karta_droga_test {

// Drives the whole program through its real start routine, uruchom_program, three times over one
// temporary program folder. The fixture sets up the folders, the local servers and the environment
// before the first start, and its static helpers act on the pages of Tf_karta as a user would. The
// first start fills, saves, reloads, prints and sends a card; the later two find the file and
// settings it left behind. Modal dialogs block their caller, so the answer to each is queued
// before the action that opens it. The texts shown on the pages are collected into TPokazane and
// compared between the stages.
const QString kKompletne = QStringLiteral(
    "Dane sprawdzono wyłącznie pod względem ilościowym - dane są kompletne.");

// Holds all that outlives a single start: the folders, the servers, the clock and the printer
// environment. The helpers are static and take the window as an argument, because each start hands
// the test a new Tf_karta reference. An ASSERT inside a helper leaves that helper only, and its
// caller goes on.
class Droga : public TqxpUiTest {
protected:
    void SetUp() override {
        // A folder that could not be made ends SetUp here, and googletest then skips the test
        // body.
        ASSERT_TRUE(program_.isValid() && serwer_.isValid() && runtime_.isValid() &&
                    pdf_.isValid());
        // The old value is kept because the variable belongs to the whole process; TearDown puts
        // it back for the tests that follow.
        runtimeBefore_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
        // A fresh machine: the program's folder holds its updater alone.
        ASSERT_TRUE(QFile::copy(QStringLiteral(QX_AKTUALIZUJ_EXE), Program("aktualizuj.exe")));
        // Points the program at the temporary folder, so that files named through Program() are
        // the ones it reads and writes.
        ustaw_katalogi(program_.path());
        // The update server offers nothing newer.
        QDir().mkpath(serwer_.path() + QStringLiteral("/test"));
        // The same list goes into the root and into test/, so either address gets an answer. It
        // has a heading line and no entry.
        for (const char* folder : {"/", "/test/"}) {
            QFile lista(serwer_.path() + QLatin1String(folder) +
                        QStringLiteral("zorvik_version.conf"));
            ASSERT_TRUE(lista.open(QIODevice::WriteOnly));
            lista.write("ZORVIK update list\r\n");
        }
        // Started after the lists are written, so the first request already finds them.
        aktualizacje_ = std::make_unique<TStandinAktualizacje>(serwer_.path().toStdString());
        // The directory has to be on: the searches for Kowalski and Politechnika Warszawska later
        // in the test take their results from it.
        TStandinOptions opcje;
        opcje.fixtures = QX_TESTDATA_DIR "/standin";
        opcje.directory = true;
        zegar_.Podlacz(opcje);
        usluga_ = std::make_unique<TStandin>(opcje);
        // Both named as a user names other addresses.
        qputenv("ZORVIK_USLUGA", QByteArray::fromStdString(usluga_->BaseUrl()));
        // The addresses are asked of running servers, so the two variables can be set only after
        // both objects exist, and must be set before the first start reads them.
        qputenv("ZORVIK_AKTUALIZACJE", QByteArray::fromStdString(aktualizacje_->BaseUrl()));
    }
    // The addresses are withdrawn first and the servers stopped after that, so nothing is left
    // pointing at a server that is gone. The base class's TearDown comes last.
    void TearDown() override {
        qunsetenv("ZORVIK_USLUGA");
        qunsetenv("ZORVIK_AKTUALIZACJE");
        // The service host outlives the test as well; without this a later test in the same
        // process would keep the address used here.
        SetBrevianServiceHost(kBrevianDefaultHost);
        usluga_.reset();
        aktualizacje_.reset();
        // qgetenv gives an empty array for an unset variable, so empty is restored as unset.
        if (runtimeBefore_.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtimeBefore_);
        TqxpUiTest::TearDown();
    }

    QString Program(const char* aNazwa) const {
        return program_.path() + u'/' + QString::fromUtf8(aNazwa);
    }
    // Lies in a folder of its own, apart from the program's files, and goes away with pdf_.
    QString Pdf() const { return pdf_.filePath(QStringLiteral("karta.pdf")); }

    // The next message: its text checked when given, answered with
    // aPrzycisk.
    static void Wiadomosc(const QString& aTekst, const char16_t* aPrzycisk) {
        // Captured by value, since the action runs after Wiadomosc has returned. Of aPrzycisk only
        // the pointer is copied, so callers pass string literals, which live long enough.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([=](QWidget* w) {
            auto* m = qobject_cast<Tf_wiadomosc*>(w);
            ASSERT_NE(m, nullptr) << w->metaObject()->className();
            // An empty aTekst accepts whatever the message says, as for the plain "Tak"
            // confirmations.
            if (!aTekst.isEmpty()) {
                EXPECT_EQ(m->Label1->text(), aTekst);
            }
            EXPECT_TRUE(qxpClickButton(m, aPrzycisk)) << m->Label1->text().toStdString();
        }));
    }

    // A section chosen in the tree, as a click chooses it.
    static void Sekcja(Tf_karta& k, const QString& aNazwa) {
        // A negative index means that the tree has no such section; the check below stops before
        // it is used to index the nodes.
        const int i = Tf_karta::znajdz_node(k.TreeView1, aNazwa);
        ASSERT_GE(i, 0) << aNazwa.toStdString();
        k.TreeView1->setCurrentItem(Tf_karta::wezly(k.TreeView1)[i]);
        QCoreApplication::processEvents();
        // F_wybrane is the card's own record of the chosen section. Comparing it shows that the
        // card followed the tree and did not merely move the highlight.
        ASSERT_EQ(k.F_wybrane, aNazwa);
    }
    // Gives an empty string when nothing is selected, so a comparison with a section's name fails
    // without a crash. The test uses it to see where a "zapisz" moved the selection.
    static QString Wybrana(const Tf_karta& k) {
        const QTreeWidgetItem* node = k.TreeView1->currentItem();
        return node ? node->text(0) : QString();
    }
    // A choice of the user's in a combo.
    static void Wybierz(QComboBox* aCombo, const QString& aTekst) {
        const int i = aCombo->findText(aTekst);
        ASSERT_GE(i, 0) << aTekst.toStdString();
        aCombo->setCurrentIndex(i);
        // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so
        // handlers connected to that signal would not run without this line.
        emit aCombo->activated(i);
    }
    static void Kliknij(QAbstractButton* aPrzycisk) {
        // click() on a disabled button does nothing and reports nothing; the check turns that into
        // a failure that names the button.
        ASSERT_TRUE(aPrzycisk->isEnabled()) << aPrzycisk->objectName().toStdString();
        aPrzycisk->click();
        QCoreApplication::processEvents();
    }
    // Text typed into a field, a key per character (Polish ones too).
    static void Pisz(QWidget* aPole, const QString& aTekst) {
        aPole->setFocus();
        for (QChar c : aTekst) {
            // The character travels as the event's text and the key code is left unknown, so
            // letters such as "ż" need no keyboard layout that has them.
            QTest::sendKeyEvent(QTest::Press, aPole, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, aPole, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
        QCoreApplication::processEvents();
    }

    // A long text's page: typed, then "zapisz".
    static void Tekst(Tf_karta& k, const QString& aSekcja, const QString& aTekst) {
        // Selecting the section must open the shared rich-text page, which the next check
        // confirms; otherwise the keys would go into an editor that is not shown.
        Sekcja(k, aSekcja);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
        Pisz(k.Editor, aTekst);
        Kliknij(k.Button1);
        // Icon 0 on the section's node is the tree's sign that the text was stored. The node is
        // looked up again by name after the save.
        EXPECT_EQ(Tf_karta::ImageIndex(Tf_karta::wezly(
                      k.TreeView1)[Tf_karta::znajdz_node(k.TreeView1, aSekcja)]),
                  0)
            << aSekcja.toStdString() << " filled";
    }

    // A new person of the card's section: the search page's "nowa osoba",
    // the names and a degree, "zapisz".
    static void NowaOsoba(Tf_karta& k, const QString& aSekcja, const QString& aImie,
                          const QString& aNazwisko, const QString& aStopien) {
        // The road runs from the list page to the person page, on to the search page, and back to
        // the person page through the button that here reads "nowa osoba". Its label is checked
        // before the click, because that same button is the way back from the search.
        Sekcja(k, aSekcja);
        k.tb_wykazy_dodajClick();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
        Kliknij(k.b_osoby_szukaj);
        ASSERT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
        Kliknij(k.b_szukanie_osoby_wroc);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
        Pisz(k.e_imie1, aImie);
        Pisz(k.e_nazwisko, aNazwisko);
        for (int i = 0; i < k.clb_stopien->count(); ++i)
            if (k.clb_stopien->item(i)->text() == aStopien) {
                // Ticking the item from code does not count as a click, so the handler is called
                // by hand right after it.
                k.clb_stopien->SetChecked(i, true);
                k.clb_stopienClickCheck();
            }
        // The author, a Pole, with the PESEL that gives the date of birth.
        if (aSekcja == QStringLiteral("Autor pracy")) {
            // A PESEL begins with year, month and day: 440514 is 14 May 1944. Its tenth digit, 5,
            // is odd, which stands for a man and agrees with the sex chosen below.
            k.e_pesel->SetText(QStringLiteral("44051401359"));
            // SetText does not move the focus, so the handler for leaving the field is called
            // directly.
            k.e_peselExit();
            Wybierz(k.cb_plec, QStringLiteral("mężczyzna"));
        }
        // Which of these panels appear depends on the section. isHidden asks about the panel's own
        // state, whereas isVisible would also depend on its parents being shown.
        if (!k.p_telefon_kontaktowy->isHidden())
            Pisz(k.e_telefon_kontaktowy, QStringLiteral("42 631 20 00"));
        if (!k.p_email_kontaktowy->isHidden())
            Pisz(k.e_email_kontaktowy, QStringLiteral("osoba@example.pl"));
        // Entry 1 is taken, so the list must hold at least two entries.
        if (!k.p_dyscyplina_osoby->isHidden() && k.cb_dyscyplina_osoby->count() > 1) {
            k.cb_dyscyplina_osoby->setCurrentIndex(1);
            emit k.cb_dyscyplina_osoby->activated(1);
        }
        // A successful save returns to the list page; staying on the person page means that it was
        // refused.
        Zapisz(k, k.Button9, aSekcja);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy) << aSekcja.toStdString();
    }

    // An editor's "zapisz", its page valid.
    static void Zapisz(Tf_karta& k, QPushButton* aZapisz, const QString& aSekcja) {
        QString problemy;
        // The card's own check runs before the click, so a missing field is reported by its text
        // here and not through a message box that nobody has queued an answer for.
        k.sprawdz_dane(aSekcja, problemy);
        EXPECT_EQ(problemy, QString()) << aSekcja.toStdString();
        Kliknij(aZapisz);
    }

    // The rows of the list page's grid, the cells of each joined by "|".
    static QStringList Lista(const TStringGridPR* aSiatka) {
        // Row 0 is included, so the result has exactly RowCount() entries and an empty grid gives
        // an empty list. Two cells "a" and "b" become "a|b".
        QStringList wiersze;
        for (int r = 0; r < aSiatka->RowCount(); ++r) {
            QStringList komorki;
            for (int c = 0; c < aSiatka->ColCount(); ++c)
                komorki.append(aSiatka->Cells(c, r));
            wiersze.append(komorki.join(u'|'));
        }
        return wiersze;
    }

    // Members are destroyed in reverse order, so the folders declared here go last, after the
    // objects below that work with them.
    QTemporaryDir program_;
    QTemporaryDir serwer_;
    QTemporaryDir runtime_;
    QTemporaryDir pdf_;
    QByteArray runtimeBefore_;
    // Held by pointer because the server needs the folder that SetUp fills first, and so that
    // TearDown can stop it at a chosen moment.
    std::unique_ptr<TStandinAktualizacje> aktualizacje_;
    TZegarTestowy zegar_;
    std::unique_ptr<TStandin> usluga_;
    // No printer, as on many desktops: the PDF file writer stands in.
    TqxpPdfPrinterEnv drukarka_{QString{}};
};

// One long test, because each stage works on the state left by the one before: the printed, sent
// and reopened card is the one typed in at the beginning.
TEST_F(Droga, ANewDoctorateFromAFreshFolderToASentFileAndASecondStart) {
    const QString karta = Program("karta.saj");
    // What every page showed once filled, for the pages after reading.
    struct TPokazane {
        // Plain strings, one per section or group of fields, so that two snapshots can be compared
        // member by member and a failure names the text that differs.
        QString dane, tytul, jezyki, kbn, slowa, men, oecd, autor, promotor, recenzenci, nadajaca,
            wykonujaca, charakterystyka, publikacje, wypelnia;
    };
    // Reads the pages by visiting them through Sekcja, so it moves the selection and leaves "Dane
    // kontaktowe osoby" chosen. Call it only where the open page no longer matters and nothing
    // unsaved is being edited.
    const auto pokazane = [](Tf_karta& k) {
        TPokazane p;
        Sekcja(k, QStringLiteral("Podstawowe dane"));
        // The separators keep the fields apart: a date that slipped into its neighbour would
        // change the string.
        p.dane = k.me_data_rozp->Text() + u'|' + k.me_data_zako->Text() + u'|' +
                 k.me_data_uchw->Text();
        Sekcja(k, QStringLiteral("Tytuł w j. polskim"));
        // Taken as HTML, since plain text would lose the bold word and the subscript that have to
        // survive saving and loading.
        p.tytul = k.Editor->toHtml();
        Sekcja(k, QStringLiteral("Języki dokumentowania pracy"));
        for (const QTreeWidgetItem* i : k.lv_wybrane->Items())
            p.jezyki += i->text(0) + u';';
        // lv_wybrane serves the languages and KBN alike, so it is read again after each change of
        // section.
        Sekcja(k, QStringLiteral("Klasyfikacja KBN"));
        for (const QTreeWidgetItem* i : k.lv_wybrane->Items())
            p.kbn += i->text(0) + u';';
        Sekcja(k, QStringLiteral("Słowa kluczowe"));
        for (const QTreeWidgetItem* i : k.lv_slo_klucz->Items())
            p.slowa += i->text(0) + u'/' + i->text(1) + u';';
        Sekcja(k, QStringLiteral("Klasyfikacja MNiSW"));
        p.men = k.cb_dziedziny_men->currentText() + u'|' + k.cb_dyscypliny_men->currentText();
        Sekcja(k, QStringLiteral("Klasyfikacja OECD"));
        p.oecd = k.cb_dziedziny_oecd->currentText() + u'|' + k.cb_dyscypliny_oecd->currentText();
        const std::pair<QString*, const char*> listy[] = {
            {&p.autor, "Autor pracy"},
            {&p.promotor, "Promotor pracy"},
            {&p.recenzenci, "Recenzenci pracy"},
            {&p.nadajaca, "Jednostka nadająca stopień"},
            {&p.wykonujaca, "Jednostka, w której wykonano pracę"}};
        // The five sections share the grid sg_wykaz; each must be selected before Lista reads it,
        // or the rows of the previous one would be stored under the wrong name.
        for (const auto& [wynik, sekcja] : listy) {
            Sekcja(k, QString::fromUtf8(sekcja));
            *wynik = Lista(k.sg_wykaz).join(u';');
        }
        Sekcja(k, QStringLiteral("Charakterystyka w j. polskim"));
        p.charakterystyka = k.Editor->toPlainText();
        // The publications have a grid of their own, sg_wykaz_publikacji, and so stand outside the
        // loop above.
        Sekcja(k, QStringLiteral("Publikacje będące wynikiem pracy"));
        p.publikacje = Lista(k.sg_wykaz_publikacji).join(u';');
        Sekcja(k, QStringLiteral("Dane kontaktowe osoby"));
        p.wypelnia = k.e_wyp_nazwisko->text() + u'|' + k.e_wyp_imie->text() + u'|' +
                     k.e_wyp_tel->text() + u'|' + k.e_wyp_mail->text();
        return p;
    };
    // Declared outside the first start's callback, because the second and third starts compare
    // their pages with it after that window is gone.
    TPokazane wypelnione;

    // The callback does the user's work while the program runs. An ASSERT inside it leaves the
    // callback only; the lines after uruchom_program still run.
    EXPECT_TRUE(uruchom_program({}, [&](Tf_karta& k) {
        // Active, as the window a user works in: the editors' shortcuts
        // work in it.
        k.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&k));
        SettleWindows();
        CompareScreenshot(&k, QStringLiteral("testdata/ekrany/gotowe.png"));

        // "Nowa karta ZORVIK", a doctorate's completion, "rozpocznij
        // wypełnianie".
        Wiadomosc({}, u"Tak");
        // The confirmation was queued on the line above; trigger() opens the message and does not
        // return until it is answered.
        k.Nowyplik1->trigger();
        Wybierz(k.cb_rodzaj_pracy, QStringLiteral("doktorat"));
        Wybierz(k.cb_rodz_zglo, QStringLiteral("zakończenie"));
        // Starting to fill in the card moves the tree to its first section, which the next line
        // relies on.
        Kliknij(k.Button13);
        ASSERT_EQ(Wybrana(k), QStringLiteral("Podstawowe dane"));

        // The basic data: an end before the start is refused, then stored.
        k.me_data_rozp->SetText(QStringLiteral("30-06-2015"));
        k.me_data_zako->SetText(QStringLiteral("01-10-2012"));
        k.me_data_uchw->SetText(QStringLiteral("15-09-2015"));
        Wiadomosc(QStringLiteral("Dane nie mogą zostać zapisane:\n\nData zakończenia pracy musi "
                                 "być późniejsza od daty jej rozpoczęcia!\n"),
                  u"Dalej");
        Kliknij(k.Button7);
        // A refused save leaves the selection where it was; an accepted one moves on to the Polish
        // title, as the check after the second click shows.
        ASSERT_EQ(Wybrana(k), QStringLiteral("Podstawowe dane"));
        k.me_data_rozp->SetText(QStringLiteral("01-10-2012"));
        k.me_data_zako->SetText(QStringLiteral("30-06-2015"));
        SettleWindows();
        CompareScreenshot(&k, QStringLiteral("testdata/ekrany/dane_podstawowe.png"));
        Kliknij(k.Button7);
        ASSERT_EQ(Wybrana(k), QStringLiteral("Tytuł w j. polskim"));

        // The titles, the Polish with a bold word and a subscript.
        ASSERT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
        Pisz(k.Editor, QStringLiteral("Woda H"));
        // Ctrl+Shift+B turns the subscript on, and the same keys after the "2" turn it off, so
        // that "O " is normal again. Ctrl+B does the same for bold around "ciężka".
        QTest::keyClick(k.Editor, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        Pisz(k.Editor, QStringLiteral("2"));
        QTest::keyClick(k.Editor, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
        Pisz(k.Editor, QStringLiteral("O "));
        QTest::keyClick(k.Editor, Qt::Key_B, Qt::ControlModifier);
        Pisz(k.Editor, QStringLiteral("ciężka"));
        QTest::keyClick(k.Editor, Qt::Key_B, Qt::ControlModifier);
        Kliknij(k.Button1);
        Tekst(k, QStringLiteral("Tytuł w j. angielskim"), QStringLiteral("Heavy water"));

        // Languages and KBN: the first entries of their lists.
        for (const char* sekcja : {"Języki dokumentowania pracy", "Klasyfikacja KBN"}) {
            Sekcja(k, QString::fromUtf8(sekcja));
            ASSERT_NE(k.F_ListView, nullptr);
            // Clears what the list may have preselected, so that exactly one entry is taken over
            // and the count of 1 below holds.
            k.F_ListView->clearSelection();
            QTreeWidgetItem* pierwszy = k.F_ListView->topLevelItem(0);
            // Goes down to the first entry without children, so that a leaf and not a group
            // heading is selected. On an empty list the pointer is null and the loop does not
            // start.
            while (pierwszy && pierwszy->childCount() > 0)
                pierwszy = pierwszy->child(0);
            ASSERT_NE(pierwszy, nullptr) << sekcja;
            pierwszy->setSelected(true);
            Kliknij(k.BitBtn3);
            // One entry for each of the two sections also shows that the choice made for the
            // languages is not carried over into KBN.
            EXPECT_EQ(k.lv_wybrane->Items().size(), 1) << sekcja;
            Kliknij(k.Button10);
        }

        // Keywords: one from the filtered grid, one typed.
        Sekcja(k, QStringLiteral("Słowa kluczowe"));
        k.rb_slowo_p->setChecked(true);
        k.e_slowa_szukaj->setText(QStringLiteral("chem"));
        Kliknij(k.b_szukaj_slowo);
        // The search itself has to switch the filter on; the test never ticks this box.
        EXPECT_TRUE(k.c_slowo_filtruj->isChecked());
        // Makes a cell of the first filtered row current, which marks the keyword that the next
        // button takes over.
        k.F_DBGrid->setCurrentIndex(k.F_DBGrid->model()->index(0, 1));
        SettleWindows();
        CompareScreenshot(&k, QStringLiteral("testdata/ekrany/slowa_kluczowe.png"));
        Kliknij(k.BitBtn1);
        k.ToolButton4->click();
        Pisz(k.e_sklucz_pl, QStringLiteral("woda ciężka"));
        Pisz(k.e_sklucz_en, QStringLiteral("heavy water"));
        Kliknij(k.Button20);
        // One keyword from the grid and one typed: a search result that was not taken over would
        // leave a single row.
        EXPECT_EQ(k.lv_slo_klucz->Items().size(), 2);
        Kliknij(k.Button22);

        // MNiSW and OECD: the first domain and its last discipline.
        for (auto [sekcja, dziedziny, dyscypliny, zapisz] :
             {std::tuple{"Klasyfikacja MNiSW", k.cb_dziedziny_men, k.cb_dyscypliny_men, k.Button26},
              std::tuple{"Klasyfikacja OECD", k.cb_dziedziny_oecd, k.cb_dyscypliny_oecd,
                         k.Button14}}) {
            Sekcja(k, QString::fromUtf8(sekcja));
            dziedziny->setCurrentIndex(0);
            // The domain is activated before the disciplines are counted, so the count is that of
            // the chosen domain.
            emit dziedziny->activated(0);
            // With no disciplines there is no last entry to choose: count() - 1 would be -1. The
            // section is then saved with its domain alone.
            if (dyscypliny->count() > 0) {
                dyscypliny->setCurrentIndex(dyscypliny->count() - 1);
                emit dyscypliny->activated(dyscypliny->count() - 1);
            }
            Kliknij(zapisz);
        }

        // The persons: the author new, the promoter found in the service's
        // directory and chosen, two reviewers.
        NowaOsoba(k, QStringLiteral("Autor pracy"), QStringLiteral("Łukasz"),
                  QStringLiteral("Żółkiewski"), QStringLiteral("mgr"));
        Sekcja(k, QStringLiteral("Promotor pracy"));
        k.tb_wykazy_dodajClick();
        Kliknij(k.b_osoby_szukaj);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
        k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Kowalski"));
        Kliknij(k.b_szukaj_osoby);
        // The results are shown as HTML, so the persons found are picked out as the links that
        // begin with this prefix. An empty list means that the search found nobody, and front()
        // below would be invalid.
        const QStringList osoby = Linki(k.F_lista_osob_html, QStringLiteral("http://osoba_id."));
        ASSERT_FALSE(osoby.isEmpty());
        // Stands for a click on the link: a QTextBrowser reports one through this same signal.
        emit k.wb_szukaj_osoby->anchorClicked(QUrl(osoby.front()));
        Kliknij(k.b_szukanie_osoby_przypisz);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.osoby);
        // The number comes from the directory and not from typing, so it proves that the chosen
        // person was carried over to the person page.
        EXPECT_EQ(k.osoba_id->text(), QStringLiteral("1001"));
        // Clicked directly and not through Zapisz: this person's data come from the directory, and
        // the page is not checked beforehand as it is for persons typed in.
        Kliknij(k.Button9);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        NowaOsoba(k, QStringLiteral("Recenzenci pracy"), QStringLiteral("Ewa"),
                  QStringLiteral("Nowak"), QStringLiteral("prof."));
        NowaOsoba(k, QStringLiteral("Recenzenci pracy"), QStringLiteral("Adam"),
                  QStringLiteral("Wiśniewski"), QStringLiteral("dr hab."));
        // Both reviewers must be listed: saving the second adds a row and does not replace the
        // first.
        EXPECT_EQ(k.sg_wykaz->RowCount(), 2);
        SettleWindows();
        CompareScreenshot(&k, QStringLiteral("testdata/ekrany/osoby.png"));

        // The units: the degree-granting one found and chosen, the
        // executing one new with its address.
        Sekcja(k, QStringLiteral("Jednostka nadająca stopień"));
        // The units follow the same road as the persons, with pages, buttons and a link prefix of
        // their own.
        k.tb_wykazy_dodajClick();
        Kliknij(k.b_instytucje_szukaj);
        k.e_szukaj_instytucji_nazwa_inst->setText(QStringLiteral("Politechnika Warszawska"));
        Kliknij(k.b_szukaj_instytucji);
        const QStringList instytucje =
            Linki(k.F_lista_instytucji_html, QStringLiteral("http://inst_id."));
        ASSERT_FALSE(instytucje.isEmpty());
        emit k.wb_szukaj_instytucji->anchorClicked(QUrl(instytucje.front()));
        Kliknij(k.b_szukanie_instytucji_przypisz);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
        // As with the person's number, this one can come only from the directory entry that was
        // chosen.
        EXPECT_EQ(k.instytucja_id->text(), QStringLiteral("2001"));
        Kliknij(k.Button18);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);

        Sekcja(k, QStringLiteral("Jednostka, w której wykonano pracę"));
        k.tb_wykazy_dodajClick();
        Kliknij(k.b_instytucje_szukaj);
        // The button's label shows that it leads to a new unit before it is used for that.
        ASSERT_EQ(k.b_szukanie_instytucji_wroc->text(), QStringLiteral("nowa instytucja"));
        Kliknij(k.b_szukanie_instytucji_wroc);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.instytucje);
        Pisz(k.e_instytucja_nazwa[1], QStringLiteral("Instytut Chemii Wody"));
        Wybierz(k.cb_instytucje_kraj, QStringLiteral("Polska"));
        // Chosen after the country; the second entry is taken by position, whatever it is called.
        k.cb_instytucje_wojewodztwo->setCurrentIndex(1);
        emit k.cb_instytucje_wojewodztwo->activated(1);
        Pisz(k.e_instytucja_kod_pocztowy, QStringLiteral("90-924"));
        Pisz(k.e_instytucja_miejscowosc, QStringLiteral("Łódź"));
        Pisz(k.e_instytucja_ulica_numer, QStringLiteral("Żeromskiego 116"));
        Kliknij(k.Button18);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);

        // A characteristic.
        Tekst(k, QStringLiteral("Charakterystyka w j. polskim"),
              QStringLiteral("Badania nad wodą ciężką."));

        // A publication: its title and reference on the rich-text page, the
        // card's author from the list of the card's persons, a journal of
        // the list of its year.
        Sekcja(k, QStringLiteral("Publikacje będące wynikiem pracy"));
        k.tb_wykaz_publ_dodajClick();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        // The kind of publication is found by a part of its name, so its place in the list may
        // change. Without a match nothing is activated, and the check for the journal panel after
        // the loop shows it.
        for (int i = 0; i < k.cb_rodzaj_publikacji->count(); ++i)
            if (k.cb_rodzaj_publikacji->itemText(i).contains(QStringLiteral("czasopi"))) {
                k.cb_rodzaj_publikacji->setCurrentIndex(i);
                emit k.cb_rodzaj_publikacji->activated(i);
                break;
            }
        ASSERT_FALSE(k.p_czasopismo->isHidden());
        for (auto [pole, tekst] : {std::pair{k.rtf_tytul, "O wodzie ciężkiej"},
                                   std::pair{k.rtf_wskaznik, "t. 5, s. 1-10"}}) {
            // Entering either field opens the shared editor page. The button that stored a whole
            // section in Tekst here returns to the publication, so the editor has to know which
            // field it was opened for.
            k.rtf_stre_polEnter(pole);
            ASSERT_EQ(k.PageControl1->currentWidget(), k.RTFEdit);
            Pisz(k.Editor, QString::fromUtf8(tekst));
            Kliknij(k.Button1);
            ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        }
        // The handler for entering the authors' grid is called directly. It leads to the list
        // page, this time with the second grid of all the card's persons visible.
        k.sg_autorzy_publikacjiEnter();
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykazy);
        ASSERT_TRUE(k.sg_wykaz_wszystkie->isVisible());
        bool autor = false;
        // The break below leaves only the inner loop; the flag in this condition ends the outer
        // one, so the first matching row stays selected.
        for (int r = 0; r < k.sg_wykaz_wszystkie->RowCount() && !autor; ++r)
            for (int c = 0; c < k.sg_wykaz_wszystkie->ColCount(); ++c)
                if (k.sg_wykaz_wszystkie->Cells(c, r).contains(QStringLiteral("Żółkiewski"))) {
                    // Mind the order: setCurrentCell takes the row first, Cells takes the column
                    // first.
                    k.sg_wykaz_wszystkie->setCurrentCell(r, c);
                    autor = true;
                    break;
                }
        ASSERT_TRUE(autor);
        Kliknij(k.BitBtn2);
        Kliknij(k.Button3);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        k.e_rok->SetText(QStringLiteral("2011"));
        // The year is set and left before the journal is searched for, because the list of
        // journals depends on it.
        k.e_rokExit();
        k.e_czasopismo->setText(QStringLiteral("Acta Geologica"));
        // Only the beginning of the title is typed. The search opens the journal page, and
        // accepting its choice must bring back the full title, "Acta Geologica Polonica".
        Kliknij(k.b_czasopismo_szukaj);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.czasopisma);
        Kliknij(k.Button29);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.publikacja);
        EXPECT_EQ(k.e_czasopismo->text(), QStringLiteral("Acta Geologica Polonica"));
        k.cb_jezyk->setCurrentIndex(0);
        emit k.cb_jezyk->activated(0);
        SettleWindows();
        // The README's picture of the main window.
        CompareScreenshot(&k, QStringLiteral("docs/okno_glowne.png"));
        // Saving the publication has to lead back to the list of publications; any other page
        // means that it was not accepted.
        Kliknij(k.Button23);
        ASSERT_EQ(k.PageControl1->currentWidget(), k.wykaz_publikacji);

        // The filling person.
        Sekcja(k, QStringLiteral("Dane kontaktowe osoby"));
        Pisz(k.e_wyp_nazwisko, QStringLiteral("Źrebiec"));
        Pisz(k.e_wyp_imie, QStringLiteral("Łucja"));
        Pisz(k.e_wyp_tel, QStringLiteral("42 631 20 00"));
        Pisz(k.e_wyp_mail, QStringLiteral("lucja@example.pl"));
        Kliknij(k.Button5);

        // Complete; saved as "karta.saj", which the independent reader
        // opens with its eleven members.
        Wiadomosc(kKompletne, u"Dalej");
        // The check reports through a message, so the complete card is recognised by the full text
        // of kKompletne; the list of gaps of an incomplete card would not match it.
        k.Sprawd1->trigger();
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* d = qobject_cast<Tf_eksport*>(w);
            ASSERT_NE(d, nullptr) << w->metaObject()->className();
            // The folder is chosen before the name is typed; together they must give the path that
            // F_wczytany_plik is compared with below.
            d->DirectoryListBox1->SetDirectory(program_.path());
            d->Edit1->setText(QStringLiteral("karta.saj"));
            qxpClickButton(d, u"zapisz");
        }));
        k.Zapisz1->trigger();
        EXPECT_EQ(k.F_wczytany_plik, karta);
        EXPECT_TRUE(k.F_zapisane);
        QProcess czytnik;
        czytnik.start(QStringLiteral("python3"),
                      {QStringLiteral(QX_TESTDATA_DIR "/zlb_archive.py"), QStringLiteral("list"),
                       karta});
        ASSERT_TRUE(czytnik.waitForFinished(60000));
        EXPECT_EQ(czytnik.exitCode(), 0) << czytnik.readAllStandardError().toStdString();
        // One line per member. The output is trimmed first, since a final newline would make split
        // return a twelfth, empty part.
        EXPECT_EQ(czytnik.readAllStandardOutput().trimmed().split('\n').size(), 11);
        // Taken after saving and before the card is emptied, so it describes what the file should
        // contain.
        wypelnione = pokazane(k);
        // The Polish title keeps its bold word and its subscript.
        for (const char* wzor : {"font-weight:700;[^>]*>ciężka<", "vertical-align:sub;[^>]*>2<"})
            EXPECT_TRUE(wypelnione.tytul.contains(QRegularExpression(QString::fromUtf8(wzor))))
                << wypelnione.tytul.toStdString();

        // "Nowa karta ZORVIK" empties the card; "Wczytaj dane" opens the
        // file, and every page shows what was filled.
        Wiadomosc({}, u"Tak");
        // The card has to be emptied before loading; otherwise the old values still on the pages
        // would pass for loaded ones.
        k.Nowyplik1->trigger();
        EXPECT_TRUE(k.Panel3->isVisible());
        EXPECT_EQ(k.windowTitle(), QStringLiteral("ZORVIK - nowy opis - niezapisany"));
        // Loading first asks for confirmation and then opens its dialog, so the two answers are
        // queued in that order.
        Wiadomosc({}, u"Tak");
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* d = qobject_cast<Tf_import*>(w);
            ASSERT_NE(d, nullptr) << w->metaObject()->className();
            d->DirectoryListBox1->SetDirectory(program_.path());
            d->FileListBox1->SetFileName(karta);
            qxpClickButton(d, u"wczytaj");
        }));
        k.Wczytaj1->trigger();
        EXPECT_EQ(k.F_wczytany_plik, karta);
        const TPokazane wczytane = pokazane(k);
        // Pointers to members let one loop compare every part of the two snapshots. A part added
        // to TPokazane has to be added here as well, or it is read and never compared.
        for (auto pole :
             {&TPokazane::dane, &TPokazane::tytul, &TPokazane::jezyki, &TPokazane::kbn,
              &TPokazane::slowa, &TPokazane::men, &TPokazane::oecd, &TPokazane::autor,
              &TPokazane::promotor, &TPokazane::recenzenci, &TPokazane::nadajaca,
              &TPokazane::wykonujaca, &TPokazane::charakterystyka, &TPokazane::publikacje,
              &TPokazane::wypelnia}) {
            // Two empty snapshots would be equal, so each part must also have content. The
            // separators go first: four empty fields still give "|||", which is not an empty
            // string.
            EXPECT_FALSE(QString(wypelnione.*pole).remove(u'|').isEmpty());
            EXPECT_EQ(wczytane.*pole, wypelnione.*pole);
        }

        // "Drukuj" without a printer: the preview on an A4 page, and its
        // print to the PDF file the user names.
        bool podglad = false;
        // The flag is set inside the action and checked after the menu command. Without it the
        // test could not tell a preview that never opened from one that was answered.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* p = qobject_cast<Tf_RichEditPR3_Preview*>(w);
            ASSERT_NE(p, nullptr) << w->metaObject()->className();
            podglad = true;
            SettleWindows();
            // The print date's line of page 1 masked.
            CompareScreenshot(p, QStringLiteral("testdata/ekrany/podglad.png"),
                              {QRect(360, 834, 320, 22)});
            // With no printer in the environment, the preview must offer the PDF file writer as
            // its choice.
            EXPECT_EQ(p->ComboBox1->currentText(), QString::fromUtf16(kqxpPdfFileName));
            // The print dialog and the question for the file name appear while the preview is
            // still open, so their answers are queued from inside its action, before Drukuj() is
            // called.
            qxpQueueModalAnswer(TqxpModalAnswer::Button(QStringLiteral("drukuj")));
            qxpAnswerPdfFile(Pdf());
            p->Drukuj();
            // The preview is modal: until it is closed, the menu command that opened it does not
            // return.
            p->Zamknij1->trigger();
        }));
        k.Drukuj1->trigger();
        EXPECT_TRUE(podglad);
        QString wydruk;
        // Pages are numbered from 1. Their texts are joined, because a heading or a name may fall
        // on any page.
        for (int n = 1; n <= qxpPdfPages(Pdf()); ++n)
            wydruk += qxpPdfText(Pdf(), n);
        for (const QString& s : {QStringLiteral("Karta informacyjna systemu ZORVIK"),
                                 QStringLiteral("Osoby związane z wykonaniem pracy"),
                                 QStringLiteral("Wykaz publikacji"), QStringLiteral("Żółkiewski"),
                                 QStringLiteral("Kowalski"), QStringLiteral("Wiśniewski"),
                                 QStringLiteral("Acta Geologica Polonica"),
                                 // The Polish date whatever the machine's locale.
                                 QStringLiteral("Data wydruku: ") +
                                     QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))})
            EXPECT_TRUE(wydruk.contains(s)) << s.toStdString();
        // The page size is read from the finished PDF, which shows that A4 reached the file and
        // not only the preview.
        EXPECT_TRUE(qxpPdfInfo(Pdf(), QStringLiteral("Page size")).contains(QStringLiteral("A4")));
        // The publication in one line: the reference follows the title.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("Polonica, O wodzie ciężkiej, t\\. 5, s\\. "
                                                      "1-10\\s*\\n"))
                        .match(wydruk)
                        .hasMatch())
            << wydruk.toStdString();

        // "Prześlij dane do QIM XAW": one upload of the file's bytes, and
        // the confirmation.
        QFile plik(karta);
        ASSERT_TRUE(plik.open(QIODevice::ReadOnly));
        // The bytes are read before sending, so the upload is compared with the file as it was
        // saved.
        const QByteArray bajty = plik.readAll();
        plik.close();
        Wiadomosc({}, u"Tak");
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* p = qobject_cast<Tf_potwierdzenie*>(w);
            ASSERT_NE(p, nullptr) << w->metaObject()->className();
            SettleWindows();
            // The line with the date and time of the send.
            const QRect data = p->Memo1->cursorRect(
                QTextCursor(p->Memo1->document()->findBlockByNumber(2)));
            // The masked strip follows the third line of the memo (blocks count from 0), since its
            // height depends on the font. Its top is mapped from the viewport to the dialog, and
            // it is as wide as the dialog, so that the changing date and time never reach the
            // comparison.
            CompareScreenshot(p, QStringLiteral("testdata/ekrany/przeslane.png"),
                              {QRect(p->Memo1->viewport()->mapTo(p, QPoint(0, data.top())),
                                     QSize(p->width(), data.height()))});
            qxpClickButton(p, u"wróć");
        }));
        k.PrzelijdanedoQIM1->trigger();
        // Exactly one request and one file: a send repeated by mistake would fail here even if
        // both copies were right.
        EXPECT_EQ(usluga_->Count("addZorvikBlob"), 1u);
        ASSERT_EQ(usluga_->ReceivedFiles().size(), 1u);
        EXPECT_EQ(usluga_->ReceivedFiles()[0], StandinMd5(bajty.toStdString()));
    }));
    // "Koniec" ended it; the settings name the file, and a second start
    // shows the same card.
    {
        // Read only after the first start has ended, straight from the settings file, so the value
        // is what the next start will find.
        const TqxpIniFile ini = TqxpIniFile::Open(Program("zorvik.ini"), {});
        EXPECT_EQ(ini.ReadString(u"Dane", u"Plik", {}), karta);
    }
    // Nothing is queued and nothing is opened by hand: the card has to come up from the settings
    // alone.
    EXPECT_TRUE(uruchom_program({}, [&](Tf_karta& k) {
        EXPECT_EQ(k.F_wczytany_plik, karta);
        EXPECT_EQ(pokazane(k).autor, wypelnione.autor);
        EXPECT_EQ(pokazane(k).publikacje, wypelnione.publikacje);
    }));

    // A section stored and the program killed before "Zapisz dane": the
    // next start keeps the stored section, the card file stays the card's
    // file, and the rest of the card is the saved one.
    ASSERT_TRUE(
        zapisz_i_zabij(program_.path(), QString::fromStdString(aktualizacje_->BaseUrl())));
    // The third start follows a run that was killed, in the same folder, so it meets a stored
    // section that never reached the card file.
    EXPECT_TRUE(uruchom_program({}, [&](Tf_karta& k) {
        EXPECT_EQ(k.F_wczytany_plik, karta);
        // The card counts as unsaved, because the kept section differs from what karta.saj holds.
        EXPECT_FALSE(k.F_zapisane);
        const TPokazane po = pokazane(k);
        // The surname comes first in wypelnia, so the text up to the first "|" is exactly the
        // value stored before the kill, Polish letters included.
        EXPECT_TRUE(po.wypelnia.startsWith(QStringLiteral("Zachowana-Żółć|")))
            << po.wypelnia.toStdString();
        // The other sections must still equal the first start's snapshot: recovering one section
        // may not disturb the rest.
        EXPECT_EQ(po.autor, wypelnione.autor);
        EXPECT_EQ(po.publikacje, wypelnione.publikacje);
        // Closed without the save question: the next save is the user's.
        k.F_zapisane = true;
    }));
}

} // namespace karta_droga_test
