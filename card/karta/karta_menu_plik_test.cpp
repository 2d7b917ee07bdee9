// The menu "Plik": the completeness check as the table of its cases, the
// main persons' names, a new card, opening and saving through the dialogs,
// and the send counted in the stand-in's log.
#include "card/karta/karta.h"

#include "card/cardfile/ZLIBArchive.h"
#include "card/dane/DaneTestSupport.h"
#include "card/dialogs/potwierdzenie.h"
#include "card/plik/eksport.h"
#include "card/plik/import.h"
#include "card/services/webserwisy.h"
#include "card/services/ZegarTestSupport.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpFileLists.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpModalAnswers.h"
#include "platform/ui/qxpPanel.h"
#include "tools/standin/Standin.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

namespace karta_menu_plik_test {

// Gives dates in the day-month-year form of the header's literals, so 1 March 2024 becomes
// "01-03-2024" and can stand in a date column beside "01-10-2012".
QString Data(const QDate& aData) {
    return aData.toString(QStringLiteral("dd-MM-yyyy"));
}

class TMenuPlikTest : public TDaneTest {
protected:
    void SetUp() override {
        TStandinOptions opcje;
        zegar_.Podlacz(opcje);
        standin_ = std::make_unique<TStandin>(opcje);
        // The address is switched before the base SetUp runs, so nothing set up there works with
        // the default host.
        SetBrevianServiceHost(standin_->BaseUrl());
        TDaneTest::SetUp();
    }
    void TearDown() override {
        TDaneTest::TearDown();
        standin_.reset();
        SetBrevianServiceHost(kBrevianDefaultHost);
    }

    // The header row with aZmiany over a complete doctorate's: dates, titles,
    // domains and the person who fills in the card.
    void Naglowek(const std::map<QString, QString>& aZmiany = {}) {
        // Keyed by column name, so a caller names just the columns that differ.
        // Naglowek({{"tytul_p", QString()}}) blanks one title and leaves the other eleven columns
        // as here.
        std::map<QString, QString> pola = {
            {QStringLiteral("rodzaj_pracy"), QStringLiteral("doktorat")},
            {QStringLiteral("rodzaj_zgloszenia"), QStringLiteral("zakończenie")},
            {QStringLiteral("data_rozpoczecia"), QStringLiteral("01-10-2012")},
            {QStringLiteral("data_zakonczenia"), QStringLiteral("30-06-2015")},
            {QStringLiteral("data_uchwaly"), QStringLiteral("15-09-2015")},
            {QStringLiteral("tytul_p"), QStringLiteral("Łąki")},
            {QStringLiteral("tytul_a"), QStringLiteral("Meadows")},
            {QStringLiteral("dziedzina_men"), QStringLiteral("nauki ścisłe")},
            {QStringLiteral("dziedzina_oecd"), QStringLiteral("natural sciences")},
            {QStringLiteral("wypelnia_nazwisko"), QStringLiteral("Źrebiec")},
            {QStringLiteral("wypelnia_imie"), QStringLiteral("Łucja")},
            {QStringLiteral("wypelnia_tel"), QStringLiteral("42 000 00 00")}};
        // An existing key is overwritten and an unknown one is added, so aZmiany can also bring a
        // column that the defaults lack.
        for (const auto& [k, v] : aZmiany)
            pola[k] = v;
        // Filled in one loop over the same map, so the n-th value belongs to the n-th column of
        // the insert.
        QStringList kolumny, wartosci;
        for (const auto& [k, v] : pola) {
            kolumny.append(k);
            // Values go through the data module's own literal function and are not pasted between
            // quotes here.
            wartosci.append(Tf_dane::literal(v));
        }
        // The old row goes first, so the table holds exactly one header row afterwards. This lets
        // a test call Naglowek again after Kompletny just to change the header.
        Sql(QStringLiteral("delete from \"dane_podstawowe.dat\""));
        Sql(QStringLiteral("insert into \"dane_podstawowe.dat\" (") + kolumny.join(u',') +
            QStringLiteral(") values (") + wartosci.join(u',') + u')');
    }

    // A complete doctorate: the header, KBN, a keyword, the author, the
    // promoter, a reviewer and the unit that grants the degree.
    void Kompletny() {
        // Only the header is replaced. The statements below add rows with fixed ids, so Kompletny
        // is meant for emptied tables; a second call would add the persons and the unit again.
        Naglowek();
        // The unit takes two rows: its name in one table and, joined by instytucje_id 1, its role
        // in the other. The texts hold Polish letters in UTF-8, hence fromUtf8 at the end of the
        // loop.
        for (const char* sql :
             {"insert into \"kbn.dat\" (ID_QIM,nazwa) values (3,'chemia')",
              "insert into \"slowa_kluczowe.dat\" (nazwa_p,nazwa_a,zmiana_p,zmiana_a) values "
              "('łąka','meadow',0,0)",
              "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (1,'autor rozprawy "
              "doktorskiej','Łukasz','Żółkiewski')",
              "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (2,'promotor','Jan',"
              "'Kowalski')",
              "insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values (3,'recenzent','Ewa',"
              "'Nowak')",
              "insert into \"instytucje.dat\" (id,nazwa_1) values (1,'Politechnika Łódzka')",
              "insert into \"rola_instytucji.dat\" (instytucje_id,rola) values (1,'nadająca "
              "stopień')"})
            Sql(QString::fromUtf8(sql));
    }

    // The window's kind of work, report and nostrification flag.
    void Rodzaj(int aRodzaj, int aZgloszenie, bool aTylkoNostryfikacja = false) {
        // The indexes go with the header's texts: kind 1 is the doctorate, report 1 its start and
        // report 2 its end. Rodzaj(1, 2) therefore matches the default header of Naglowek.
        okno_->cb_rodzaj_pracy->setCurrentIndex(aRodzaj);
        okno_->cb_rodz_zglo->setCurrentIndex(aZgloszenie);
        okno_->F_TylkoNostryfikacja = aTylkoNostryfikacja;
    }

    // Counts with a query of its own on the card's database, so the result comes from the tables
    // and not from what the window shows. The name is put in double quotes because it contains a
    // dot, as in "osoby.dat".
    int Wiersze(const char* aTabela) {
        TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
        z->SetDatabase(dane_->qxDatabase1);
        // The statement is a temporary string; its c_str() stays valid to the end of this full
        // expression, so the call has to stay in one statement.
        z->SetSQL((u"select count(*) from \"" + QString::fromLatin1(aTabela).toStdU16String() +
                   u"\"")
                      .c_str());
        z->Open();
        return z->Fields(0)->AsInteger();
    }

    // The next message answered with aPrzycisk; its text into aTekst.
    static void Odpowiedz(QString& aTekst, const char16_t* aPrzycisk) {
        // Must be called before the action that opens the message, because that action returns
        // only after the message is closed. aTekst is held by reference and is written later, so
        // it has to outlive the message; aPrzycisk is kept as a bare pointer, which the literals
        // passed by the tests allow. Several calls in a row answer several messages in that order.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&aTekst, aPrzycisk](QWidget* w) {
            auto* m = qobject_cast<Tf_wiadomosc*>(w);
            // A failed ASSERT leaves just this lambda, not the test, and the class name in the
            // output tells which window came instead.
            ASSERT_NE(m, nullptr) << w->metaObject()->className();
            aTekst = m->Label1->text();
            qxpClickButton(m, aPrzycisk);
        }));
    }

    // The card saved as aNazwa in the test folder through the menu's dialog.
    QString Zapisana(const QString& aNazwa) {
        const QString folder = folder_.path();
        // The dialog has to be the first window to appear. With F_zmienione set, the menu asks a
        // question first, and that message would take this answer and fail the cast. A name
        // already present in the folder would bring the overwrite question, for which nothing is
        // queued here.
        qxpQueueModalAnswer(TqxpModalAnswer::Action([folder, aNazwa](QWidget* w) {
            auto* d = qobject_cast<Tf_eksport*>(w);
            ASSERT_NE(d, nullptr);
            d->DirectoryListBox1->SetDirectory(folder);
            d->Edit1->setText(aNazwa);
            qxpClickButton(d, u"zapisz");
        }));
        okno_->Zapisz1Click();
        // The path is put together from the arguments and does not prove that a file was written;
        // the caller checks that through F_zapisane and F_wczytany_plik.
        return folder + u'/' + aNazwa;
    }

    // The first line of the incomplete card's text. Each missing item follows as " - item" with a
    // newline of its own, so the expected texts are built by appending to it.
    static const QString kGlowa;
    TZegarTestowy zegar_;
    std::unique_ptr<TStandin> standin_;
};

// The newline at the end belongs to the constant: the texts are compared whole, and the first item
// follows directly.
const QString TMenuPlikTest::kGlowa = QStringLiteral("Dane niekompletne - brak:\n");

// Each case empties the tables, fills the card, sets the window and compares the whole text. The
// same check is then reached through the menu, for an empty and for a complete card.
TEST_F(TMenuPlikTest, CompletenessAsTheTableOfCases) {
    // Dates near the limit are counted from the current day, so the cases keep their meaning
    // whenever the test is run.
    const QDate dzis = QDate::currentDate();
    // karta fills the card when the case's turn comes, and wynik is the exact text expected; an
    // empty one means that nothing is missing.
    struct TPrzypadek {
        const char* nazwa;
        int rodzaj, zgloszenie;
        bool tylko;
        std::function<void()> karta;
        QString wynik;
    };
    // Returns a function and does not fill the card at once, because the whole table of cases is
    // built before the first one runs. aZmiany is captured by value, since the parameter is gone
    // by the time the function is called. The second Naglowek replaces the header that Kompletny
    // wrote.
    const auto kompletny = [this](std::map<QString, QString> aZmiany = {}) {
        return [this, aZmiany] {
            Kompletny();
            Naglowek(aZmiany);
        };
    };
    // Takes something away from a complete card. The pointer itself is kept, which is enough for
    // the string literal it is given.
    const auto usun = [this](const char* aSql) {
        return [this, aSql] {
            Kompletny();
            Sql(QString::fromUtf8(aSql));
        };
    };
    // Missing, too old and future start dates are all reported by this one line.
    const QString poczatek = QStringLiteral(" - daty rozpoczęcia pracy\n");
    // Some cases work as pairs. A start two years back is refused at report 1 and accepted at
    // report 2; today passes at report 1 while tomorrow does not. "31-02-2015" has the right form
    // but is no calendar day, so it counts as missing. Kinds 5, 7 and 3 get the doctorate's card,
    // whose persons and unit have roles those kinds don't accept: the doctoral author, for one,
    // does not count as the author kind 3 asks for.
    const TPrzypadek przypadki[] = {
        {"complete doctorate", 1, 2, false, kompletny(), QString()},
        {"two years back at the start", 1, 1, false,
         kompletny({{QStringLiteral("data_rozpoczecia"), Data(dzis.addYears(-2))}}),
         kGlowa + poczatek},
        {"two years back at the end", 1, 2, false,
         kompletny({{QStringLiteral("data_rozpoczecia"), Data(dzis.addYears(-2))}}), QString()},
        {"tomorrow", 1, 1, false,
         kompletny({{QStringLiteral("data_rozpoczecia"), Data(dzis.addDays(1))}}),
         kGlowa + poczatek},
        {"today", 1, 1, false, kompletny({{QStringLiteral("data_rozpoczecia"), Data(dzis)}}),
         QString()},
        {"ended in 2009", 1, 2, false,
         kompletny({{QStringLiteral("data_zakonczenia"), QStringLiteral("31-12-2009")}}),
         kGlowa + QStringLiteral(" - daty zakończenia pracy\n")},
        {"not a date", 1, 2, false,
         kompletny({{QStringLiteral("data_uchwaly"), QStringLiteral("31-02-2015")}}),
         kGlowa + QStringLiteral(" - daty uchwały rady jednostki\n")},
        {"nostrification only, empty", 2, 2, true, [] {},
         kGlowa + QStringLiteral(" - daty nostryfikacji\n - jednostki nostryfikującej stopień\n "
                                 "- danych osoby wypełniającej kartę\n")},
        {"nostrification only, its three", 2, 2, true,
         [this] {
             // The title and the start date are blanked, and no KBN, keyword or person is added,
             // yet nothing is expected to be missing: with the flag set the check asks just for
             // the three items of the case above.
             Naglowek({{QStringLiteral("tytul_p"), QString()},
                       {QStringLiteral("data_rozpoczecia"), QString()}});
             // The role row below refers to this id 5. A unit without the nostrifying role would
             // leave the card incomplete.
             Sql(QStringLiteral("insert into \"instytucje.dat\" (id,nazwa_1) values (5,'Uniwersytet')"));
             Sql(QStringLiteral("insert into \"rola_instytucji.dat\" (instytucje_id,rola) values "
                                "(5,'nostryfikująca')"));
         },
         QString()},
        {"kind 5 without a head and a unit", 5, 2, false, kompletny(),
         kGlowa + QStringLiteral(" - kierownika projektu\n - jednostki wykonującej projekt\n")},
        {"kind 7 without a promoter", 7, 2, false,
         usun("delete from \"osoby.dat\" where rola='promotor'"),
         kGlowa + QStringLiteral(" - promotora rozprawy doktorskiej\n - jednostki, w której "
                                 "wykonano projekt\n")},
        {"kind 3 needs the habilitation's author", 3, 2, false, kompletny(),
         kGlowa + QStringLiteral(" - autora pracy\n")},
        {"no filling person's phone", 1, 2, false,
         kompletny({{QStringLiteral("wypelnia_tel"), QString()}}),
         kGlowa + QStringLiteral(" - danych osoby wypełniającej kartę\n")},
    };
    for (const TPrzypadek& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        // Needed before each case because Kompletny adds rows to what is there. The "empty"
        // nostrification case fills nothing and so runs without even a header row.
        for (std::u16string_view n : tabele_karty)
            Sql(QStringLiteral("delete from \"") + QString::fromUtf16(n.data(), n.size()) + u'"');
        c.karta();
        // The report is not an argument of the check, so it has to be set on the window
        // beforehand. The two cases with a start two years back have the same rows and differ only
        // in this index.
        Rodzaj(c.rodzaj, c.zgloszenie, c.tylko);
        // Comparing the whole text also fixes the order of the items and shows that no others are
        // reported.
        EXPECT_EQ(dane_->sprawdz_kopletnosc(c.rodzaj), c.wynik);
    }

    // An empty doctorate at "rozpoczęcie": the head, then the start date.
    for (std::u16string_view n : tabele_karty)
        Sql(QStringLiteral("delete from \"") + QString::fromUtf16(n.data(), n.size()) + u'"');
    Rodzaj(1, 1);
    // The last " - " demands at least one more item after the start date without saying which, so
    // only the beginning of the long list is fixed.
    EXPECT_TRUE(dane_->sprawdz_kopletnosc(1).startsWith(kGlowa + poczatek + QStringLiteral(" - ")));

    // The menu: the text, or the complete card's message.
    QString tekst;
    Odpowiedz(tekst, u"Dalej");
    // The tables are still empty here, so the menu must show the list of missing items.
    okno_->Sprawd1Click();
    EXPECT_TRUE(tekst.startsWith(kGlowa));
    Kompletny();
    // Report 2, because the default header starts in 2012, which is too far back for a card
    // reported at its start.
    Rodzaj(1, 2);
    Odpowiedz(tekst, u"Dalej");
    okno_->Sprawd1Click();
    EXPECT_EQ(tekst,
              QStringLiteral("Dane sprawdzono wyłącznie pod względem ilościowym - dane są kompletne."));

    // Escape closes the result as its "Dalej" does.
    tekst.clear();
    // tekst was cleared just before, so the text of the previous message can't satisfy the check
    // below. The key goes to the control that holds the focus, as it would from a keyboard.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&tekst](QWidget* w) {
        auto* m = qobject_cast<Tf_wiadomosc*>(w);
        ASSERT_NE(m, nullptr);
        tekst = m->Label1->text();
        QTest::keyClick(w->focusWidget(), Qt::Key_Escape);
    }));
    okno_->Sprawd1Click();
    EXPECT_TRUE(tekst.startsWith(QStringLiteral("Dane sprawdzono"))) << tekst.toStdString();
    // A message that ignored Escape would still be the active modal window here.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// kierownik picks the role to look for by the kind of work: the author for 1 and 2, the promoter
// for 7, the heads for 5 and 15. The sample card brings the first two, and the inserts below add
// two heads, so that the joining with ", " is seen.
TEST_F(TMenuPlikTest, TheMainPersonsByKindOrASingleBlank) {
    PolozProbke();
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values "
                       "(20,'kierownik','Anna','Ącka')"));
    Sql(QStringLiteral("insert into \"osoby.dat\" (id,rola,imie1,nazwisko) values "
                       "(21,'kierownik','Olaf','Bąk')"));
    // Kinds 3 and 4 find nobody in this card and give one blank, not an empty string, so isEmpty()
    // on the result would not reveal the missing person.
    const struct {
        int rodzaj;
        const char* wynik;
    } przypadki[] = {{1, "Łukasz Żółkiewski"}, {2, "Łukasz Żółkiewski"}, {3, " "}, {4, " "},
                     {7, "Jan Kowalski"},      {5, "Anna Ącka, Olaf Bąk"},   {15, "Anna Ącka, Olaf Bąk"}};
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.rodzaj);
        EXPECT_EQ(dane_->kierownik(c.rodzaj), QString::fromUtf8(c.wynik));
    }
}

// The question is answered first with "Nie", which must change nothing, and then with "Tak", which
// must empty the card and bring the window back to its starting state.
TEST_F(TMenuPlikTest, ANewCardAsksByTheSavedFlagAndEmptiesAllButTheVersions) {
    PolozProbke();
    Przygotuj();
    // A made-up path that is never opened; it only shows whether the window forgets its file.
    okno_->F_wczytany_plik = QStringLiteral("/dane/stara.saj");
    QString pytanie;
    Odpowiedz(pytanie, u"Nie");
    okno_->Nowyplik1Click();
    EXPECT_EQ(pytanie, QStringLiteral("Utworzenie nowego pliku danych spowoduje usunięcie "
                                      "wszystkich danych!\nCzy chcesz kontynuować?"));
    // Four is the number of persons in the sample card, so "Nie" has deleted none of them.
    EXPECT_EQ(Wiersze("osoby.dat"), 4);
    EXPECT_EQ(okno_->F_wczytany_plik, QStringLiteral("/dane/stara.saj"));

    // With the card not saved the question changes to the sterner text expected below.
    okno_->F_zapisane = false;
    // Set so that the reset by the new card can be seen; left false, the check further down would
    // prove nothing.
    okno_->F_TylkoNostryfikacja = true;
    Odpowiedz(pytanie, u"Tak");
    okno_->Nowyplik1Click();
    EXPECT_EQ(pytanie, QStringLiteral("Uwaga!!!\nUtworzenie nowego pliku danych spowoduje "
                                      "całkowite usunięcie wprowadzonych/zmienionych danych!\nCzy "
                                      "chcesz kontynuować?"));
    // The expected count is a comparison turned into a number: 1 for the versions and the header,
    // 0 for the other tables.
    for (std::u16string_view n : tabele_karty) {
        const QString nazwa = QString::fromUtf16(n.data(), n.size());
        SCOPED_TRACE(nazwa.toStdString());
        // The header row stays, emptied; the versions stay whole.
        EXPECT_EQ(Wiersze(nazwa.toLatin1().constData()),
                  nazwa == QStringLiteral("wersje.dat") ||
                      nazwa == QStringLiteral("dane_podstawowe.dat"));
    }
    {
        TqxOwnedComponent<TqxQuery> z(new TqxQuery(nullptr));
        z->SetDatabase(dane_->qxDatabase1);
        // Four columns from different parts of the header are read back, because a row count of 1
        // alone would not show that the row was emptied.
        z->SetSQL(u"select rodzaj_pracy,numer_grantu,wypelnia_nazwisko,wypelnia_faks from "
                  u"\"dane_podstawowe.dat\"");
        z->Open();
        for (int i = 0; i < z->FieldCount(); ++i)
            EXPECT_TRUE(z->Fields(i)->AsString().empty()) << i;
    }
    Tf_karta& k = *okno_;
    EXPECT_TRUE(k.F_wczytany_plik.isEmpty());
    // The two flags differ. A new card is in no file yet, so it is not saved; nothing was edited
    // in the window either, so it is not changed. A changed card makes saving ask a question
    // first, an unsaved one makes opening and sending ask.
    EXPECT_FALSE(k.F_zapisane);
    EXPECT_FALSE(k.F_zmienione);
    EXPECT_FALSE(k.F_TylkoNostryfikacja);
    EXPECT_EQ(k.windowTitle(), QStringLiteral("ZORVIK - nowy opis - niezapisany"));
    // A new card shows this panel alone; the four panels below must be hidden.
    EXPECT_TRUE(k.Panel3->isVisible());
    for (QWidget* p : {k.Panel1, k.Panel2, k.Panel103, k.Panel114})
        EXPECT_FALSE(p->isVisible()) << p->objectName().toStdString();
}

// The file menu's questions whose "Tak" discards the card or another file
// start on "Nie": a stray Return keeps the card, its file and the other file.
TEST_F(TMenuPlikTest, ReturnOnTheQuestionsThatDiscardDataKeepsThem) {
    PolozProbke();
    Przygotuj();
    Tf_karta& k = *okno_;
    // Stands for a file of somebody else's in the save folder. Its content is plain text, so any
    // write by the card would be noticed.
    const QString obca = folder_.path() + QStringLiteral("/obca.saj");
    {
        // The block closes the file, so its content is on the disk before the dialog gets to it.
        QFile f(obca);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("inna karta");
    }
    const QString folder = folder_.path();
    // pytaj receives the question's text and the button that Return pressed as references, because
    // both are filled while the handler runs. zapisane chooses the wording: the new card's
    // question has a milder form when the card is saved.
    const struct {
        bool zapisane;
        // Brings the question, answered by Return, with a card of its own.
        std::function<void(QString&, QString&)> pytaj;
        QString pytanie;
    } cases[] = {
        {true,
         [&](QString& pytanie, QString& przycisk) {
             // The answer is queued first; the handler below does not return until the question
             // has been closed.
             odpowiedz_enterem(pytanie, przycisk);
             k.Nowyplik1Click();
         },
         "Utworzenie nowego pliku danych spowoduje usunięcie wszystkich danych!\nCzy chcesz "
         "kontynuować?"},
        {false,
         [&](QString& pytanie, QString& przycisk) {
             odpowiedz_enterem(pytanie, przycisk);
             k.Nowyplik1Click();
         },
         "Uwaga!!!\nUtworzenie nowego pliku danych spowoduje całkowite usunięcie "
         "wprowadzonych/zmienionych danych!\nCzy chcesz kontynuować?"},
        {false,
         [&](QString& pytanie, QString& przycisk) {
             odpowiedz_enterem(pytanie, przycisk);
             k.Wczytaj1Click();
         },
         "Uwaga!!!\nWczytanie nowego zbioru danych spowoduje całkowite usunięcie "
         "wprowadzonych/zmienionych danych!.\nCzy chcesz kontynuować?"},
        {false,
         [&](QString& pytanie, QString& przycisk) {
             // Two windows are nested here. The overwrite question opens while "zapisz" is being
             // clicked, so its answer is queued inside the dialog's answer, just before that
             // click.
             qxpQueueModalAnswer(TqxpModalAnswer::Action([&, folder](QWidget* w) {
                 auto* d = qobject_cast<Tf_eksport*>(w);
                 ASSERT_NE(d, nullptr) << w->metaObject()->className();
                 d->DirectoryListBox1->SetDirectory(folder);
                 d->Edit1->setText(QStringLiteral("obca.saj"));
                 odpowiedz_enterem(pytanie, przycisk);
                 qxpClickButton(d, u"zapisz");
                 // After "Nie" the dialog is still open, so it has to be closed by hand or
                 // Zapisz1Click would not return.
                 EXPECT_TRUE(d->isVisible()) << "the dialog stays for another name";
                 qxpClickButton(d, u"zrezygnuj");
             }));
             k.Zapisz1Click();
         },
         "Uwaga! Wskazany zbiór już istnieje.\nCzy na pewno chcesz zmienić jego zawartość?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pytanie.toStdString());
        // Set again for each case, so that a case that changed the file or the flag can't spoil
        // the next one.
        k.F_wczytany_plik = QStringLiteral("/dane/stara.saj");
        k.F_zapisane = c.zapisane;
        QString pytanie, przycisk;
        c.pytaj(pytanie, przycisk);
        EXPECT_EQ(pytanie, c.pytanie);
        // Shows which button Return hit; the unchanged card alone would not tell "Nie" from a
        // question that was never asked.
        EXPECT_EQ(przycisk, QStringLiteral("Nie"));
        EXPECT_EQ(Wiersze("osoby.dat"), 4);
        EXPECT_EQ(k.F_wczytany_plik, QStringLiteral("/dane/stara.saj"));
        EXPECT_EQ(k.F_zapisane, c.zapisane);
        // Opened afresh in each case, so the bytes come from the disk after the answer.
        QFile f(obca);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("inna karta"));
    }
}

TEST_F(TMenuPlikTest, OpeningWhenSavedAsksNothingAndShowsTheFilesCard) {
    PolozProbke();
    Przygotuj();
    const QString plik = folder_.path() + QStringLiteral("/karta.saj");
    // The archive is packed from the folder of the table files, so the engine is closed for that
    // time and the chains are opened again before the next statement runs.
    dane_->qxServerEngine1->Close();
    zapisz_archiwum_karty(katalog_danych, plik);
    dane_test::otworz_lancuchy(*dane_);
    // After this the four persons expected below can come only from the file.
    for (std::u16string_view n : tabele_karty)
        Sql(QStringLiteral("delete from \"") + QString::fromUtf16(n.data(), n.size()) + u'"');
    // A saved card brings no question, so the open dialog is the first window and takes the queued
    // answer.
    okno_->F_zapisane = true;
    // Editing is locked beforehand, so that the check with Blokada(false) shows that opening a
    // file unlocks it.
    okno_->blokada_edycji(true);
    qxpQueueModalAnswer(TqxpModalAnswer::Action([this, plik](QWidget* w) {
        auto* d = qobject_cast<Tf_import*>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        d->DirectoryListBox1->SetDirectory(folder_.path());
        d->FileListBox1->SetFileName(plik);
        qxpClickButton(d, u"wczytaj");
    }));
    okno_->Wczytaj1Click();
    Tf_karta& k = *okno_;
    EXPECT_EQ(Wiersze("osoby.dat"), 4);
    // The window's controls are checked besides the tables, since filling the tables would not by
    // itself show the card on the screen.
    EXPECT_EQ(k.cb_rodzaj_pracy->currentText(), QStringLiteral("doktorat"));
    EXPECT_EQ(k.e_numer_projektu->text(), QStringLiteral("N N204 1234 33"));
    EXPECT_EQ(k.F_wczytany_plik, plik);
    EXPECT_TRUE(k.F_zapisane);
    EXPECT_FALSE(k.F_zmienione);
    Blokada(false);

    // Unsaved: the question first; "Nie" opens nothing.
    k.F_zapisane = false;
    QString pytanie;
    // No answer is queued for the open dialog: after "Nie" it must not appear.
    Odpowiedz(pytanie, u"Nie");
    k.Wczytaj1Click();
    EXPECT_EQ(pytanie, QStringLiteral("Uwaga!!!\nWczytanie nowego zbioru danych spowoduje "
                                      "całkowite usunięcie wprowadzonych/zmienionych danych!.\nCzy "
                                      "chcesz kontynuować?"));
    // A finished opening sets this flag to true, as seen above, so false means that no file was
    // read.
    EXPECT_FALSE(k.F_zapisane);
}

// "Zapisz dane" by keys: a file of the list picked with the arrows and
// Return saves under its name (after the question for another existing
// file).
TEST_F(TMenuPlikTest, ReturnOnAFileOfTheSaveListSavesUnderItsName) {
    PolozProbke();
    Przygotuj();
    // Holds plain text and not an archive, so a later successful OpenArchive proves that the file
    // was rewritten.
    const QString istniejaca = folder_.path() + QStringLiteral("/istniejaca.saj");
    {
        QFile f(istniejaca);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("poprzednia karta");
    }
    Tf_karta& k = *okno_;
    // With no file of its own, the card treats the existing one as another file and has to ask
    // before replacing it.
    k.F_wczytany_plik.clear();
    // The dialog is set to the folder before it is shown, so its list already holds the file when
    // the keys arrive.
    k.okno_zapisu().DirectoryListBox1->SetDirectory(folder_.path());
    QString pytanie;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&pytanie](QWidget* w) {
        auto* d = qobject_cast<Tf_eksport*>(w);
        ASSERT_NE(d, nullptr) << w->metaObject()->className();
        d->FileListBox1->setFocus();
        QTest::keyClick(d->FileListBox1, Qt::Key_Down);
        // Down on a list with nothing chosen goes to the first row. An ASSERT here stops before
        // Return could save under a wrong name.
        ASSERT_EQ(d->FileListBox1->ItemIndex(), 0);
        // Queued while the dialog is open, because the question comes from the Return on the next
        // line.
        Odpowiedz(pytanie, u"Tak");
        QTest::keyClick(d->FileListBox1, Qt::Key_Return);
    }));
    k.Zapisz1Click();
    EXPECT_EQ(pytanie, QStringLiteral("Uwaga! Wskazany zbiór już istnieje.\nCzy na pewno chcesz "
                                      "zmienić jego zawartość?"));
    EXPECT_EQ(k.F_wczytany_plik, istniejaca);
    EXPECT_TRUE(k.F_zapisane);
    TZLBArchive zapisana;
    ASSERT_TRUE(zapisana.OpenArchive(istniejaca.toStdU16String()));
    // The archive holds one entry for each table of the card.
    EXPECT_EQ(zapisana.FileCount(), int(tabele_karty.size()));
}

// "Zapisz dane" by keys: the file list entered by Tab with no file chosen
// stands on its first file, chosen, while the typed name stays, so that
// Return in the name saves under it; Down and Return in the list save under
// the file moved to (after the question). A typed name of a listed file
// keeps that file chosen when the list is entered.
TEST_F(TMenuPlikTest, TheSaveListEnteredByTabShowsAFileAndKeepsTheTypedName) {
    // Each case makes two files, types a name, enters the list by Tab and saves either from the
    // list or from the name. Besides the saved file, the untouched one and the queue of answers
    // are checked.
    PolozProbke();
    Przygotuj();
    const struct {
        const char* opis;
        const char* wpisane;
        const char* pokazany; // the file chosen when the list takes the focus
        bool wDol;            // Down and Return in the list; else Return in the name
        const char* zapisany;
    } przypadki[] = {
        {"a new name, saved from the name", "nowa", "a_pierwsza.saj", false, "nowa.saj"},
        {"a new name, then a file picked", "nowa", "a_pierwsza.saj", true, "b_druga.saj"},
        {"a listed name", "b_druga.saj", "b_druga.saj", false, "b_druga.saj"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        // A new folder for each case. In a shared one the "nowa.saj" saved by the first case would
        // turn up in the list of the second and put it out of step.
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const char* nazwa : {"a_pierwsza.saj", "b_druga.saj"}) {
            QFile f(folder.path() + u'/' + QString::fromLatin1(nazwa));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("poprzednia karta");
        }
        Tf_karta& k = *okno_;
        k.F_wczytany_plik.clear();
        k.okno_zapisu().DirectoryListBox1->SetDirectory(folder.path());
        QString pytanie;
        // Set by the answer and checked after the handler, because a dialog that never appeared
        // would otherwise leave all the checks inside the answer unrun.
        bool pokazany = false;
        qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
            auto* d = qobject_cast<Tf_eksport*>(w);
            ASSERT_NE(d, nullptr) << w->metaObject()->className();
            pokazany = true;
            d->activateWindow();
            // Focus moves by Tab depend on the window being active, so the keys wait for that.
            ASSERT_TRUE(QTest::qWaitForWindowActive(d));
            // Sends the key to whatever has the focus at that moment, which changes as Tab moves
            // on. Backtab gets Shift with it, as on a keyboard, and the events are processed
            // before the next check reads the focus.
            const auto klawisz = [d](Qt::Key aKey) {
                QTest::keyClick(d->focusWidget(), aKey,
                                aKey == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
                QCoreApplication::processEvents();
            };
            ASSERT_EQ(d->focusWidget(), d->Edit1);
            // Selecting first makes the typed name replace what was in the field and not join it.
            d->Edit1->selectAll();
            QTest::keyClicks(d->Edit1, QString::fromLatin1(p.wpisane));
            const QString wpisane = QString::fromLatin1(p.wpisane);
            // The limit of ten steps makes a list that can't be reached by Tab fail on the check
            // below and not loop for ever. The name is compared after each step, since a list that
            // takes the focus could easily write its file into the field.
            for (int i = 0; i < 10 && d->focusWidget() != d->FileListBox1; ++i) {
                klawisz(Qt::Key_Tab);
                EXPECT_EQ(d->Edit1->text(), wpisane);
            }
            ASSERT_EQ(d->focusWidget(), d->FileListBox1);
            ASSERT_NE(d->FileListBox1->currentItem(), nullptr);
            EXPECT_TRUE(d->FileListBox1->currentItem()->isSelected());
            EXPECT_EQ(d->FileListBox1->currentItem()->text(), QString::fromLatin1(p.pokazany));
            EXPECT_EQ(d->Edit1->text(), wpisane);
            // Queued only when the target exists. For "nowa.saj" no question comes, and an answer
            // queued in vain would stay for the next window.
            if (QFileInfo::exists(folder.path() + u'/' + QString::fromLatin1(p.zapisany)))
                Odpowiedz(pytanie, u"Tak");
            if (p.wDol) {
                // Moves from "a_pierwsza.saj", where the list stood on entry, to "b_druga.saj",
                // which is then the name to save under and no longer the typed "nowa".
                klawisz(Qt::Key_Down);
                EXPECT_EQ(d->FileListBox1->currentItem()->text(), QString::fromLatin1(p.zapisany));
                klawisz(Qt::Key_Return);
                // Return has finished the dialog, so the steps below, which need its focus, are
                // left out.
                return;
            }
            // Walks back to the name, again at most ten steps.
            for (int i = 0; i < 10 && d->focusWidget() != d->Edit1; ++i)
                klawisz(Qt::Key_Backtab);
            ASSERT_EQ(d->focusWidget(), d->Edit1);
            EXPECT_EQ(d->Edit1->text(), wpisane);
            // The typed "nowa" is saved as "nowa.saj": the extension is added to the name.
            // "b_druga.saj", which already has it, stays as typed.
            klawisz(Qt::Key_Return);
        }));
        k.Zapisz1Click();
        ASSERT_TRUE(pokazany);
        const QString zapisany = folder.path() + u'/' + QString::fromLatin1(p.zapisany);
        EXPECT_EQ(k.F_wczytany_plik, zapisany);
        EXPECT_TRUE(k.F_zapisane);
        // Two yes-or-no values compared: the question stays unasked exactly in the case that saves
        // under the new name. The other two replace "b_druga.saj" and must ask.
        EXPECT_EQ(pytanie.isEmpty(), QString::fromLatin1(p.zapisany) == QStringLiteral("nowa.saj"));
        TZLBArchive archiwum;
        ASSERT_TRUE(archiwum.OpenArchive(zapisany.toStdU16String()));
        EXPECT_EQ(archiwum.FileCount(), int(tabele_karty.size()));
        // The other files as they were.
        for (const char* nazwa : {"a_pierwsza.saj", "b_druga.saj"}) {
            // The file saved by this case is skipped, so one old file is compared in the cases
            // that end in "b_druga.saj" and two when "nowa.saj" is new.
            const QString plik = folder.path() + u'/' + QString::fromLatin1(nazwa);
            if (plik == zapisany)
                continue;
            QFile f(plik);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("poprzednia karta")) << nazwa;
        }
        // No answer may be left over, or it would be taken by the first window of the next case.
        EXPECT_EQ(qxpPendingModalAnswers(), 0u);
    }
}

// The open and the save dialog by keys: Tab walks them as they read, top
// to bottom (the drive, the folders, the files, the name) and the buttons
// left to right, and wraps to the drive; Shift+Tab walks back the same way.
TEST_F(TMenuPlikTest, TabWalksTheOpenAndSaveDialogsTopToBottom) {
    PolozProbke();
    Przygotuj();
    // Lets the open dialog come up without the question about unsaved data, which would take the
    // queued answer.
    okno_->F_zapisane = true;
    struct TPrzypadek {
        const char* nazwa;
        bool zapis;
    };
    for (const TPrzypadek& c :
         {TPrzypadek{"Wczytaj dane", false}, TPrzypadek{"Zapisz dane", true}}) {
        SCOPED_TRACE(c.nazwa);
        // naprzod and wstecz are filled inside the dialog's answer and compared after the handler
        // returns; oczekiwane is filled before the answer is queued, as its size gives the number
        // of key presses.
        std::vector<QString> naprzod, wstecz, oczekiwane;
        // Presses Tab aIle times and records the focused control before the first press and after
        // each one, aIle + 1 names in all; then does the same backwards. The way back begins where
        // the way forward ended, so its list starts with the drive only if Tab has wrapped. The
        // cancel button closes the dialog at the end, so that the handler can return.
        const auto przejdz = [&](QDialog* d, QWidget* aPierwszy, int aIle) {
            aPierwszy->setFocus(Qt::OtherFocusReason);
            naprzod = {d->focusWidget()->objectName()};
            for (int i = 0; i < aIle; ++i) {
                QTest::keyClick(d->focusWidget(), Qt::Key_Tab);
                naprzod.push_back(d->focusWidget()->objectName());
            }
            wstecz = {d->focusWidget()->objectName()};
            for (int i = 0; i < aIle; ++i) {
                QTest::keyClick(d->focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
                wstecz.push_back(d->focusWidget()->objectName());
            }
            qxpClickButton(d, u"zrezygnuj");
        };
        if (c.zapis) {
            // Six controls, as the save dialog has the name field between the files and the
            // buttons. The open dialog below has none, hence five.
            oczekiwane = {QStringLiteral("DriveComboBox1"), QStringLiteral("DirectoryListBox1"),
                          QStringLiteral("FileListBox1"), QStringLiteral("Edit1"),
                          QStringLiteral("Button1"), QStringLiteral("Button2")};
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
                auto* d = qobject_cast<Tf_eksport*>(w);
                ASSERT_NE(d, nullptr) << w->metaObject()->className();
                przejdz(d, d->DriveComboBox1, int(oczekiwane.size()));
            }));
            okno_->Zapisz1Click();
        } else {
            oczekiwane = {QStringLiteral("DriveComboBox1"), QStringLiteral("DirectoryListBox1"),
                          QStringLiteral("FileListBox1"), QStringLiteral("Button1"),
                          QStringLiteral("Button2")};
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
                auto* d = qobject_cast<Tf_import*>(w);
                ASSERT_NE(d, nullptr) << w->metaObject()->className();
                przejdz(d, d->DriveComboBox1, int(oczekiwane.size()));
            }));
            okno_->Wczytaj1Click();
        }
        // Forward: the controls in reading order, then the drive again.
        std::vector<QString> wprzod = oczekiwane;
        // The added front is the wrap: six controls give seven names, the last again the drive.
        wprzod.push_back(oczekiwane.front());
        EXPECT_EQ(naprzod, wprzod);
        // Back from the drive: the last button first, down to the drive.
        std::vector<QString> wtyl = {oczekiwane.front()};
        // Reversed, the open dialog gives drive, Button2, Button1, files, folders, drive: five
        // steps from the drive back to it.
        wtyl.insert(wtyl.end(), oczekiwane.rbegin(), oczekiwane.rend());
        EXPECT_EQ(wstecz, wtyl);
    }
}

TEST_F(TMenuPlikTest, SavingPutsTheNoteInTheDialogAndWrocStopsIt) {
    Kompletny();
    Przygotuj();
    Rodzaj(1, 2);
    Tf_karta& k = *okno_;
    // "Wróć" to the store question: no dialog.
    k.F_zmienione = true;
    QString pytanie;
    // F_zmienione is set, so the window first asks about the pending changes. Nothing is queued
    // for the save dialog, which must not appear after this answer.
    Odpowiedz(pytanie, u"Wróć");
    k.Zapisz1Click();
    // The handler returns normally either way; this flag is what tells that the user has gone
    // back.
    EXPECT_TRUE(przerwij);
    EXPECT_FALSE(pytanie.isEmpty());
    // Left set, it would bring the same question before each save below.
    k.F_zmienione = false;

    const QString kompletna = QStringLiteral(
        "Wprowadzone dane są kompletne po względem ilościowym.\nJeżeli dane są również kompletne "
        "pod względem merytorycznym, prosimy o przesłanie pliku do QIM XAW, na adres "
        "pomoc@zorvik.pl");
    const QString niekompletna = QStringLiteral(
        "Wprowadzone dane nie są kompletne.\nZapisany plik nie może być jeszcze wysłany do QIM "
        "XAW.");
    // Two font sizes with a complete and an incomplete card, four dialogs in all. The size matters
    // because the note wraps and pushes down what lies under it.
    for (int punkty : {12, 16})
        for (bool pelna : {true, false}) {
            SCOPED_TRACE(punkty);
            SCOPED_TRACE(pelna);
            Czcionka(punkty);
            // One column is enough to switch between the notes: without the second title the card
            // is incomplete, and writing the title back makes it complete for the next font size.
            Sql(pelna ? QStringLiteral("update \"dane_podstawowe.dat\" set tytul_a='Meadows'")
                      : QStringLiteral("update \"dane_podstawowe.dat\" set tytul_a=''"));
            QString notka;
            qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
                auto* d = qobject_cast<Tf_eksport*>(w);
                ASSERT_NE(d, nullptr);
                // The sizes are read only after the layout has settled.
                SettleWindows();
                notka = d->Label1->text();
                // At least two lines of text high, so a label left at one line's height, with the
                // note cut off, fails here.
                EXPECT_GE(d->Label1->height(), 2 * QFontMetrics(d->Label1->font()).height());
                // The panel begins exactly where the note ends, without overlap or gap, whatever
                // height the font gives the note.
                EXPECT_EQ(d->Panel2->y(), d->Label1->height());
                EXPECT_EQ(QFontInfo(d->Button2->font()).pointSize(), punkty);
                Screenshot(d, QString::number(punkty) + (pelna ? QStringLiteral("pt-kompletne")
                                                               : QStringLiteral("pt-niekompletne")));
                // Cancelled, so no file is written and each of the four runs starts from the same
                // state.
                qxpClickButton(d, u"zrezygnuj");
            }));
            k.Zapisz1Click();
            EXPECT_EQ(notka, pelna ? kompletna : niekompletna);
        }
}

TEST_F(TMenuPlikTest, SendingASavedCardCountedInTheStandInsLog) {
    Kompletny();
    Przygotuj();
    Rodzaj(1, 2);
    const QString plik = Zapisana(QStringLiteral("wysylana.saj"));
    Tf_karta& k = *okno_;
    // Zapisana checks nothing itself. If the save had failed, sending would ask to save first and
    // all the queued answers below would be out of step.
    ASSERT_TRUE(k.F_zapisane);
    ASSERT_EQ(k.F_wczytany_plik, plik);
    QFile f(plik);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bajty = f.readAll();
    f.close();
    const QString potwierdzenie = QStringLiteral(
        "Dane sprawdzono wyłącznie pod względem ilościowym - dane są kompletne.\nCzy przesłać je "
        "do QIM XAW.");

    // Saved and unchanged: from the confirmation straight to one upload.
    QString pytanie;
    // Answers the confirmation; the report of the sending, answered below, is the second window.
    Odpowiedz(pytanie, u"Tak");
    QStringList linie;
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
        auto* p = qobject_cast<Tf_potwierdzenie*>(w);
        ASSERT_NE(p, nullptr) << w->metaObject()->className();
        linie = p->Memo1->toPlainText().split(u'\n');
        SettleWindows();
        Screenshot(p);
        qxpClickButton(p, u"wróć");
    }));
    k.PrzelijdanedoQIM1Click();
    EXPECT_EQ(pytanie, potwierdzenie);
    EXPECT_EQ(standin_->Count("addZorvikBlob"), 1u);
    ASSERT_EQ(standin_->ReceivedFiles().size(), 1u);
    // Equal sums show that the file went out unchanged and was not packed again for the sending.
    EXPECT_EQ(standin_->ReceivedFiles()[0], StandinMd5(bajty.toStdString()));
    // The kind of work and its main person, here the author, as kierownik gives for kind 1. The
    // same text is expected on the screen and in the request.
    const QString opis = QStringLiteral("doktorat - Łukasz Żółkiewski");
    // An ASSERT, because the lines are read by index up to 5 below.
    ASSERT_EQ(linie.size(), 6);
    EXPECT_EQ(linie[0],
              QStringLiteral("Przesłanie opisu pracy do bazy QIM XAW zakończyło się powodzeniem."));
    EXPECT_EQ(linie[1], QString());
    // The Polish form and the local time without a zone, whatever the
    // machine's locale.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Plik przesłano: \\d\\d\\.\\d\\d\\.\\d{4} "
                                                  "\\d\\d:\\d\\d:\\d\\d$"))
                    .match(linie[2])
                    .hasMatch())
        << linie[2].toStdString();
    EXPECT_TRUE(linie[2].startsWith(QStringLiteral("Plik przesłano: ") +
                                    QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))));
    EXPECT_EQ(linie[3], QStringLiteral("Plik jest widoczny dla operatora QIM jako: ") + opis);
    EXPECT_EQ(linie[4], QString());
    EXPECT_EQ(linie[5], QStringLiteral("Dziękujemy za przesłanie opisu pracy."));
    // The request itself is searched too, since the window could show one description and send
    // another.
    for (const TStandinRequest& r : standin_->Log())
        if (r.operation == "addZorvikBlob")
            for (const auto& [sciezka, wartosc] : r.elements)
                if (sciezka == "arg0/description") {
                    EXPECT_EQ(QString::fromStdString(wartosc), opis);
                }
    // The wait window and the wait cursor must both be gone after a success; the same is checked
    // later for a failure.
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The same file again: code 4 after one call.
    QString komunikat;
    // Two windows follow each other here: the confirmation, then the refusal as a plain message in
    // place of the report.
    Odpowiedz(pytanie, u"Tak");
    Odpowiedz(komunikat, u"Dalej");
    k.PrzelijdanedoQIM1Click();
    EXPECT_EQ(standin_->Count("addZorvikBlob"), 2u);
    EXPECT_EQ(komunikat, QStringLiteral("Plik został już wcześniej przesłany do bazy QIM XAW.\nNie "
                                        "można tego samego pliku przesyłać wielokrotnie."));

    // A failure other than 4: exactly two calls, a new authentication
    // between them, and the failure message.
    const QString niepowodzenie = QStringLiteral(
        "Przesłanie pliku do QIM XAW nie powiodło się.\nProszę spróbować w późniejszym "
        "terminie.\nW przypadku powtarzających się problemów z przesłaniem pliku prosimy o "
        "kontakt z QIM XAW.");
    // A well-formed reply with HTTP status 200 whose code is 1 and which adds nothing. The failure
    // is thus the service's own answer and not a broken connection, which is tried further down.
    const std::string odmowa =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
        "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
        "<ns2:addZorvikBlobResponse xmlns:ns2=\"" +
        std::string(kBrevianServiceNs) +
        "\"><return><responseCode>1</responseCode><isAdded>false</isAdded></return>"
        "</ns2:addZorvikBlobResponse></S:Body></S:Envelope>";
    for (int i = 0; i < 2; ++i)
        standin_->ScriptRaw("addZorvikBlob", 200, "text/xml; charset=utf-8", odmowa);
    // Counted before the sending, so that authentications made by the earlier steps don't matter.
    const size_t uwierzytelnienia = standin_->Count("getAuthentication");
    Odpowiedz(pytanie, u"Tak");
    Odpowiedz(komunikat, u"Dalej");
    k.PrzelijdanedoQIM1Click();
    // Two from before and two now; a third attempt would make it five.
    EXPECT_EQ(standin_->Count("addZorvikBlob"), 4u);
    EXPECT_EQ(standin_->Count("getAuthentication"), uwierzytelnienia + 1);
    EXPECT_EQ(komunikat, niepowodzenie);

    // An unsaved card whose save is cancelled sends nothing.
    k.F_zapisane = false;
    // Three windows in order: the confirmation, the question whether to save and the save dialog,
    // which is cancelled.
    Odpowiedz(pytanie, u"Tak");
    QString zapisac;
    Odpowiedz(zapisac, u"Tak");
    qxpQueueModalAnswer(TqxpModalAnswer::Action([](QWidget* w) {
        ASSERT_NE(qobject_cast<Tf_eksport*>(w), nullptr);
        qxpClickButton(w, u"zrezygnuj");
    }));
    k.PrzelijdanedoQIM1Click();
    EXPECT_EQ(zapisac, QStringLiteral("Przed wysłaniem do QIM XAW dane muszą zostać zapisane.\nCzy "
                                      "chcesz zapisać dane?"));
    // Unchanged from the step before, so giving up the save has also given up the sending.
    EXPECT_EQ(standin_->Count("addZorvikBlob"), 4u);

    // A stopped stand-in: the failure message, the wait window gone.
    k.F_zapisane = true;
    // Nothing listens at the address any more, so the connection itself fails. The counts can't be
    // asked for after this line.
    standin_.reset();
    Odpowiedz(pytanie, u"Tak");
    // Written out in place of Odpowiedz because the wait window and the cursor have to be checked
    // while the message is still open: left over, they would stand in the way of the user reading
    // it.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* w) {
        auto* m = qobject_cast<Tf_wiadomosc*>(w);
        ASSERT_NE(m, nullptr);
        komunikat = m->Label1->text();
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        qxpClickButton(m, u"Dalej");
    }));
    k.PrzelijdanedoQIM1Click();
    EXPECT_EQ(komunikat, niepowodzenie);

    // An incomplete card is refused before anything else.
    Sql(QStringLiteral("delete from \"kbn.dat\""));
    // A single answer is queued, for the refusal. A confirmation or a save question appearing
    // first would take it and leave a different text.
    Odpowiedz(komunikat, u"Dalej");
    k.PrzelijdanedoQIM1Click();
    // The refusal is put in front of the full text of the completeness check, so the user also
    // learns what is missing, here the KBN positions just deleted.
    EXPECT_EQ(komunikat, QStringLiteral("Dane nie mogą zostać przesłane do QIM XAW!\n") + kGlowa +
                             QStringLiteral(" - wybranych pozycji z klasyfikacji KBN\n"));
}

} // namespace karta_menu_plik_test
