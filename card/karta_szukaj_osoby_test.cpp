// The person search page against a stand-in of the central database.
#include "card/karta.h"

#include "card/katalogi.h"
#include "card/services/webserwisy.h"
#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpControls.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpUiTesting.h"
#include "platform/xml/qxpXml.h"
#include "tools/standin/Standin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QImage>
#include <QScreen>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace karta_szukaj_osoby_test {

using Elements = std::vector<std::pair<std::string, std::string>>;

class SzukajOsoby : public TqxpUiTest {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body but still runs TearDown, where resetting an
        // empty pointer does nothing.
        ASSERT_TRUE(folder_.isValid());
        // The folders come before the window, so that folder_programu() already answers with the
        // temporary folder when the window is built.
        ustaw_katalogi(folder_.path());
        TStandinOptions options;
        options.fixtures = QX_TESTDATA_DIR "/standin";
        options.directory = true;
        standin_ = std::make_unique<TStandin>(options);
        SetBrevianServiceHost(standin_->BaseUrl());
        okno_ = std::make_unique<Tf_karta>();
        okno_->show();
        // isVisible() of a child widget is true only while its window is shown, so the visibility
        // checks in the tests depend on this.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(okno_.get()));
        okno_->b_osoby_szukajClick();
    }
    void TearDown() override {
        // The window goes first, so it never outlives the server it talks to. The host setting is
        // not part of the fixture and would stay for the next test, so it is put back last.
        okno_.reset();
        standin_.reset();
        SetBrevianServiceHost(kBrevianDefaultHost);
    }

    // The person searches the stand-in received, their criteria each.
    std::vector<Elements> Wyslane() const {
        // The log's order is kept, so back() is the latest search. A repeated attempt after an
        // answer code counts as a search of its own.
        std::vector<Elements> sent;
        for (const TStandinRequest& r : standin_->Log())
            if (r.operation == "getPersonList")
                sent.push_back(r.elements);
        return sent;
    }

    // Sends real key events, so the edit reacts as it does to a user; setText() would not emit
    // textEdited. The text is added at the cursor and does not replace what is there.
    void Wpisz(QLineEdit* edit, const QString& text) {
        // Key by key, letters outside ASCII too.
        edit->setFocus();
        for (QChar c : text) {
            // The line edit inserts the text carried by the event, so a letter such as "Ż" needs
            // no key code of its own.
            QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
        }
    }

    // The tests read the log and the page right after this call without waiting, so they rely on
    // the click handler finishing the whole search before it returns.
    void Szukaj() { QTest::mouseClick(okno_->b_szukaj_osoby, Qt::LeftButton); }

    // The text without markup, for what the user reads; checks on tags and links use
    // F_lista_osob_html instead.
    QString Strona() const { return okno_->wb_szukaj_osoby->toPlainText(); }

    // The page's HTML is a well-formed HTML document for xmllint.
    static void Parsuje(const QString& html) {
        // Closing the file flushes it for the other process; the file itself stays on disk until
        // this object is destroyed at the end of the function.
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(html.toUtf8());
        file.close();
        QProcess lint;
        lint.start(QStringLiteral("xmllint"),
                   {QStringLiteral("--html"), QStringLiteral("--noout"), file.fileName()});
        // Also fails when xmllint cannot be started. An ASSERT ends only this helper, and the
        // calling test goes on.
        ASSERT_TRUE(lint.waitForFinished(30000));
        // The streamed message is evaluated only on failure, so after a passing check the error
        // output is still unread for the next line. Anything written there fails the test even
        // with exit code 0.
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
        EXPECT_TRUE(lint.readAllStandardError().isEmpty()) << html.toStdString();
    }

    // Members are destroyed in reverse order, so the folder is removed after the window and the
    // server are gone.
    QTemporaryDir folder_;
    std::unique_ptr<TStandin> standin_;
    std::unique_ptr<Tf_karta> okno_;
};

TEST_F(SzukajOsoby, PageIsOpenedForASearchWithTheTreeCollapsedAndRemembered) {
    Tf_karta& k = *okno_;
    EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_osoby);
    EXPECT_TRUE(k.F_bylo_boczne_menu);
    EXPECT_FALSE(k.SpeedButton1->isVisible());
    EXPECT_TRUE(k.Panel131->isVisible());
    EXPECT_FALSE(k.Panel160->isVisible());
    // With openLinks off the browser does not navigate by itself; it still emits anchorClicked,
    // which is how an entry of the list reaches the page's code.
    EXPECT_FALSE(k.wb_szukaj_osoby->openLinks());
    EXPECT_EQ(k.b_szukanie_osoby_wroc->text(), QStringLiteral("nowa osoba"));
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_FALSE(k.b_szukanie_osoby_usun_id->isVisible());
    EXPECT_EQ(k.c_szukaj_osoby_nazwisko->currentText(), QStringLiteral("zawiera"));
    // An identifier can only be compared for equality, so its comparison is fixed and the box
    // disabled.
    EXPECT_EQ(k.c_szukaj_osoby_ID->currentText(), QStringLiteral("równa się"));
    EXPECT_FALSE(k.c_szukaj_osoby_ID->isEnabled());
    // The position in this list decides where the "%" goes: 0 gives "%x%", 1 gives "x", 2 gives
    // "x%" and 3 gives "%x". The request test below selects by these indexes.
    EXPECT_EQ(k.c_szukaj_osoby_imie->count(), 4);
    EXPECT_EQ(k.c_szukaj_osoby_imie->itemText(3), QStringLiteral("kończy się"));
}

TEST_F(SzukajOsoby, CriteriaBecomeTheRequest) {
    Tf_karta& k = *okno_;
    // Each case fills in the form and names the exact elements expected, in order. A criterion
    // that is not filled in must send no element at all, not an empty one.
    const struct {
        const char* name;
        std::function<void()> criteria;
        Elements sent;
    } cases[] = {
        {"profesor alone", [&] { k.cb_szukaj_osoby_prof->setChecked(true); },
         {{"personRequest/personTitle", "prof."}}},
        {"two degrees",
         [&] {
             // Several degrees share one element, joined by ";" without a blank, rather than one
             // element each.
             k.cb_szukaj_osoby_dr->setChecked(true);
             k.cb_szukaj_osoby_dr_hab->setChecked(true);
         },
         {{"personRequest/personTitle", "dr;dr hab."}}},
        {"starts with",
         [&] {
             // The text is lower-cased before it is sent: "Kowal" with index 2 becomes "kowal%".
             Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
             k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
         },
         {{"personRequest/surname", "kowal%"}}},
        {"equals",
         [&] {
             Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
             k.c_szukaj_osoby_nazwisko->setCurrentIndex(1);
         },
         {{"personRequest/surname", "kowal"}}},
        {"Polish capitals", [&] { Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("ŻÓŁW")); },
         {{"personRequest/surname", "%żółw%"}}},
        {"blanks kept", [&] { Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("  Nowak ")); },
         {{"personRequest/surname", "%  nowak %"}}},
        {"ends with, first name and identifier",
         [&] {
             // Two criteria give two elements, the first name before the identifier, and the
             // identifier carries no "%".
             Wpisz(k.e_szukaj_osoby_imie, QStringLiteral("Jan"));
             k.c_szukaj_osoby_imie->setCurrentIndex(3);
             Wpisz(k.e_szukaj_osoby_ID, QStringLiteral("1001"));
         },
         {{"personRequest/firstName", "%jan"}, {"personRequest/personId", "1001"}}},
    };
    // The cases share one window, so whatever one leaves in the form would show up in the next
    // one's request. Degrees, edits and comparisons are therefore all reset first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (QCheckBox* box : {k.cb_szukaj_osoby_mgr, k.cb_szukaj_osoby_dr,
                               k.cb_szukaj_osoby_dr_hab, k.cb_szukaj_osoby_prof})
            box->setChecked(false);
        for (QLineEdit* edit : {k.e_szukaj_osoby_imie, k.e_szukaj_osoby_nazwisko,
                                k.e_szukaj_osoby_ID})
            edit->clear();
        k.c_szukaj_osoby_imie->setCurrentIndex(0);
        k.c_szukaj_osoby_nazwisko->setCurrentIndex(0);
        const size_t before = Wyslane().size();
        c.criteria();
        Szukaj();
        const auto sent = Wyslane();
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back(), c.sent);
        // The wait window and the wait cursor belong to the running call. overrideCursor() is null
        // only when every override has been taken back, so one left behind would be noticed here.
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(SzukajOsoby, TypingChecksARowAndUnusableCriteriaSendNothing) {
    Tf_karta& k = *okno_;
    // Text in the edit checks the row's box, and deleting the last character unchecks it again.
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("K"));
    EXPECT_TRUE(k.cb_szukaj_osoby_nazwisko->isChecked());
    QTest::keyClick(k.e_szukaj_osoby_nazwisko, Qt::Key_Backspace);
    EXPECT_FALSE(k.cb_szukaj_osoby_nazwisko->isChecked());

    // Only blanks, and an identifier that is no number: unchecked silently.
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("   "));
    // Typing does not judge the value: "12x" checks the box like any other text, and only the
    // search finds it unusable and unchecks it.
    Wpisz(k.e_szukaj_osoby_ID, QStringLiteral("12x"));
    EXPECT_TRUE(k.cb_szukaj_osoby_ID->isChecked());
    Szukaj();
    EXPECT_FALSE(k.cb_szukaj_osoby_ID->isChecked());
    EXPECT_FALSE(k.cb_szukaj_osoby_nazwisko->isChecked());
    // Beyond 32 bits is no number either.
    k.e_szukaj_osoby_ID->setText(QStringLiteral("2147483648"));
    // 2147483648 is 2^31, one more than the largest signed 32-bit number, so a typed identifier
    // ends at 2147483647. The identifiers in the list's links are not bound by this limit.
    Szukaj();
    EXPECT_FALSE(k.cb_szukaj_osoby_ID->isChecked());
    EXPECT_TRUE(Wyslane().empty());
    // Criteria are judged before any contact with the server, so not even an authentication was
    // asked for.
    EXPECT_EQ(standin_->Count("getAuthentication"), 0u);
}

TEST_F(SzukajOsoby, ReturnInAnEditRunsTheSameSearchAsTheButton) {
    Tf_karta& k = *okno_;
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
    // Return searches first and the button second with the form untouched, so both requests must
    // hold the same elements.
    QTest::keyClick(k.e_szukaj_osoby_nazwisko, Qt::Key_Return);
    Szukaj();
    const auto sent = Wyslane();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    // The directory's persons whose surname starts with "kowal", and no others.
    const QString page = Strona();
    for (const char* name : {"Kowalski", "Kowalska", "Kowalczyk", "Kowal", "Kowalewski"})
        EXPECT_TRUE(page.contains(QString::fromUtf8(name))) << name;
    // This surname contains "kowal" but does not start with it, so it would appear if the
    // comparison had been sent as "%kowal%".
    EXPECT_FALSE(page.contains(QStringLiteral("Nowakowska-Kowal")));
    // The blank after "Nowak" limits the check to that surname, as longer ones begin with the same
    // letters.
    EXPECT_FALSE(page.contains(QStringLiteral("Nowak ")));
    Parsuje(k.F_lista_osob_html);
    Screenshot(okno_.get(), QStringLiteral("lista"));
}

TEST_F(SzukajOsoby, AnswerCodesShowTheirPages) {
    Tf_karta& k = *okno_;
    // One usable criterion is needed, since without any the search sends nothing and the scripted
    // answers would never be used.
    k.cb_szukaj_osoby_prof->setChecked(true);
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "Wyszukiwanie zwróciło ponad 1000 pozycji. Proszę o doprecyzowanie kryteriów "
            "wyszukiwania."},
        {2, "W systemie brak danych spełniających podane kryterium."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        standin_->ScriptList("getPersonList", c.code);
        Szukaj();
        EXPECT_EQ(Strona(), QString::fromUtf8(c.text));
        Parsuje(k.F_lista_osob_html);
    }

    // Code 3 is retried once after a new authentication; twice, its page.
    const size_t authentications = standin_->Count("getAuthentication");
    standin_->ScriptList("getPersonList", 3);
    // This answer is for the repeated request; the user sees the result of one search and nothing
    // of the first refusal.
    standin_->ScriptList("getPersonList", 0,
                         "<person><person>Jan Nowak</person><personId>7</personId></person>");
    Szukaj();
    EXPECT_EQ(standin_->Count("getAuthentication"), authentications + 1);
    EXPECT_TRUE(Strona().contains(QStringLiteral("Jan Nowak")));
    standin_->ScriptList("getPersonList", 3);
    standin_->ScriptList("getPersonList", 3);
    // The search sends its request and one repetition, hence plus two. A second code 3 ends it, so
    // a server that keeps refusing cannot cause an endless loop.
    const size_t searches = Wyslane().size();
    Szukaj();
    EXPECT_EQ(Wyslane().size(), searches + 2);
    EXPECT_EQ(Strona(), QStringLiteral("Pobranie danych z systemu Kestrava nie jest możliwe - "
                                       "brak bezpiecznego połączenia."));
    Parsuje(k.F_lista_osob_html);

    // Code 0 without elements: an empty table.
    standin_->ScriptList("getPersonList", 0);
    // Code 0 means success even without persons, so the page is an empty table and not the message
    // of code 2.
    Szukaj();
    EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("<tbody></tbody>")));
    EXPECT_TRUE(Strona().trimmed().isEmpty());
    Parsuje(k.F_lista_osob_html);
}

TEST_F(SzukajOsoby, ListRowsEscapeValuesButKeepInlineFormatting) {
    Tf_karta& k = *okno_;
    k.cb_szukaj_osoby_prof->setChecked(true);
    // The value is escaped once for the XML, so the page receives a real link to 99, an "&", an
    // "<i>" pair and a "<b>" with an attribute. The identifier 8589934593 is 2^33 + 1; cut to 32
    // bits it would become 1.
    standin_->ScriptList(
        "getPersonList", 0,
        "<person><person>Jan &lt;a href=\"http://osoba_id.99\"&gt;Nowak&lt;/a&gt; &amp; "
        "&lt;i&gt;syn&lt;/i&gt;&lt;b onclick=\"x\"&gt;</person><personId>8589934593</personId>"
        "<specialty>kataliza</specialty></person>");
    Szukaj();
    const QString html = k.F_lista_osob_html;
    // The row's link is built from personId, not from anything inside the name.
    EXPECT_TRUE(html.contains(QStringLiteral("href=\"http://osoba_id.8589934593\"")));
    EXPECT_FALSE(html.contains(QStringLiteral("osoba_id.99\"")));
    // The only link is the row's own; the one inside the name has become text.
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    EXPECT_TRUE(html.contains(QStringLiteral("<i>syn</i>")));
    // A tag with an attribute is escaped, while the bare "<i>" above stays as formatting.
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b onclick")));
    // In the plain text the escaped link is readable as typed, whereas "<i>" has turned into
    // italics and left only "syn".
    const QString page = Strona();
    EXPECT_TRUE(page.contains(QStringLiteral("Jan <a href=\"http://osoba_id.99\">Nowak</a> & syn")));
    // No disciplines: "brak danych".
    EXPECT_TRUE(page.contains(QStringLiteral("Dyscypliny KBN:\tbrak danych")) ||
                page.contains(QStringLiteral("Dyscypliny KBN:\nbrak danych")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("kataliza")));
    Parsuje(html);
}

TEST_F(SzukajOsoby, AFailedCallIsReportedInPolishWithTheWaitWindowGone) {
    Tf_karta& k = *okno_;
    k.cb_szukaj_osoby_prof->setChecked(true);
    // Nothing listens at the address any more, but the window still uses it, so the call fails at
    // the connection. TearDown then resets an empty pointer.
    standin_.reset();
    QStringList reported;
    // Queued before the click, because the message box blocks inside Szukaj() until it is
    // answered. The checks within run while the box is open, which proves the wait window and
    // cursor went away before it appeared.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* box) {
        reported << static_cast<QMessageBox*>(box)->text();
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(qxpClickButton(box, u"OK"));
    }));
    Szukaj();
    ASSERT_EQ(reported.size(), 1);
    // Only the first line is compared; further lines of the message are left open.
    EXPECT_EQ(reported[0].section(u'\n', 0, 0),
              QStringLiteral("Połączenie z bazą QIM XAW nie powiodło się."));
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // Zero left over means the box really came up and used the queued answer.
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

// The detail answer of an empty document, as the server would send it.
std::string PustySzczegol() {
    // The response code is 0, so the call itself succeeds; the missing document is the only sign
    // that there is no such person.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
           "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
           "<ns2:getPersonDetailsByIdResponse xmlns:ns2=\"" +
           std::string(kBrevianServiceNs) +
           "\"><return><personDetail></personDetail><responseCode>0</responseCode></return>"
           "</ns2:getPersonDetailsByIdResponse></S:Body></S:Envelope>";
}

TEST_F(SzukajOsoby, AnEntryShowsItsDetailAndTheBarLeadsBackToTheList) {
    Tf_karta& k = *okno_;
    Wpisz(k.e_szukaj_osoby_nazwisko, QStringLiteral("Kowal"));
    k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
    Szukaj();
    const QString list = k.F_lista_osob_html;
    const auto details = [&] { return standin_->Count("getPersonDetailsById"); };
    // Looks from the end of the log for the latest detail request and returns its elements, or an
    // empty list when there was none.
    const auto asked = [&] {
        const auto log = standin_->Log();
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->operation == "getPersonDetailsById")
                return it->elements;
        return Elements{};
    };

    // The signal is emitted directly, so the test does not depend on where the link is drawn.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
    EXPECT_EQ(details(), 1u);
    EXPECT_EQ(asked(), (Elements{{"id", "1001"}}));
    // The identifier is kept and the button enabled only while a person's detail is shown; going
    // back to the list clears both.
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("1001"));
    EXPECT_TRUE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_TRUE(k.Panel160->isVisible());
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_NE(k.F_XmlDocument, nullptr);
    // This root is what the template in ludzieNaukiOpisxsl matches, and "Id osoby: " is one of its
    // labels.
    EXPECT_EQ(k.F_XmlDocument->Root().LocalName(), "PRACOWNIK_NAUKOWY");
    EXPECT_TRUE(Strona().contains(QStringLiteral("Id osoby: ")));
    Screenshot(okno_.get(), QStringLiteral("szczegoly"));

    // Back to the list without a call.
    const size_t calls = standin_->Log().size();
    QTest::mouseClick(k.Button36, Qt::LeftButton);
    EXPECT_EQ(standin_->Log().size(), calls);
    EXPECT_FALSE(k.Panel160->isVisible());
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_TRUE(k.F_szczegoly_id.isEmpty());
    EXPECT_EQ(k.F_lista_osob_html, list);
    EXPECT_TRUE(Strona().contains(QStringLiteral("Kowalczyk")));

    // A "/" the browser appends, and identifiers beyond 32 bits.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1002/")));
    EXPECT_EQ(asked(), (Elements{{"id", "1002"}}));
    // The identifier from a link is passed on in full, although a typed one may not exceed 32
    // bits.
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.8589934593")));
    EXPECT_EQ(asked(), (Elements{{"id", "8589934593"}}));
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("8589934593"));
    EXPECT_EQ(details(), 3u);

    // Addresses that are no entry of a person make no call.
    for (const char* address : {"http://osoba_id.12x", "http://osoba_id.", "http://osoba_id.-5",
                                "http://osoba_id.99999999999999999999",
                                "http://zw.example.invalid", "mailto:a@example.invalid"}) {
        // In turn: letters after digits, no digits, a negative number, twenty digits that exceed
        // even 64 bits, another host and another scheme.
        SCOPED_TRACE(address);
        emit k.wb_szukaj_osoby->anchorClicked(QUrl(QString::fromUtf8(address)));
        EXPECT_EQ(details(), 3u);
        // The identifier of the person shown before is dropped as well, even though no call is
        // made.
        EXPECT_TRUE(k.F_szczegoly_id.isEmpty());
    }

    // An empty document: the page of code 2.
    standin_->ScriptRaw("getPersonDetailsById", 200, "text/xml; charset=utf-8", PustySzczegol());
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1003")));
    // Unlike the addresses above, this one is valid and does reach the server; the answer decides
    // which page is shown.
    EXPECT_EQ(details(), 4u);
    EXPECT_EQ(Strona(), QStringLiteral("W systemie brak danych spełniających podane kryterium."));
    EXPECT_FALSE(k.b_szukanie_osoby_przypisz->isEnabled());
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SzukajOsoby, ADetailThatDoesNotParseIsReportedWithTheWaitWindowGone) {
    Tf_karta& k = *okno_;
    // The detail document travels as Base64. The decoding succeeds here and yields a tag that is
    // never closed, so the failure comes from the XML parser and not from the call.
    const std::string base64 = "PG5pZQ=="; // "<nie"
    standin_->ScriptRaw(
        "getPersonDetailsById", 200, "text/xml; charset=utf-8",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><S:Envelope "
        "xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\"><S:Body>"
        "<ns2:getPersonDetailsByIdResponse xmlns:ns2=\"" +
            std::string(kBrevianServiceNs) + "\"><return><personDetail>" + base64 +
            "</personDetail><responseCode>0</responseCode></return>"
            "</ns2:getPersonDetailsByIdResponse></S:Body></S:Envelope>");
    int reports = 0;
    // As with a failed call, the wait window and cursor must be gone by the time the message box
    // opens.
    qxpQueueModalAnswer(TqxpModalAnswer::Action([&](QWidget* box) {
        ++reports;
        EXPECT_FALSE(k.f_progressFrm2->isVisible());
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_TRUE(qxpClickButton(box, u"OK"));
    }));
    emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(qxpPendingModalAnswers(), 0u);
}

TEST_F(SzukajOsoby, ScreenshotsAtTwoSizesWithTheWaitWindowCentredOverTheBrowser) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        const QString size = QString::number(points) + QStringLiteral("pt");
        // The font is set before the search because its size is written into the page's HTML when
        // the list is built.
        k.F_Font = QFont(QStringLiteral("Arial"), points);
        k.ustawfonty(&k);
        k.e_szukaj_osoby_nazwisko->setText(QStringLiteral("Kowal"));
        k.c_szukaj_osoby_nazwisko->setCurrentIndex(2);
        Szukaj();
        EXPECT_TRUE(k.F_lista_osob_html.contains(QStringLiteral("font-size: %1pt").arg(points)));
        Screenshot(okno_.get(), size + QStringLiteral("-lista"));
        emit k.wb_szukaj_osoby->anchorClicked(QUrl(QStringLiteral("http://osoba_id.1001")));
        Screenshot(okno_.get(), size + QStringLiteral("-szczegoly"));

        // Called directly, because after a normal search the wait window is already hidden again
        // when the click returns.
        k.pokaz_oczekiwanie(k.wb_szukaj_osoby);
        Tf_progressFrm2& wait = *k.f_progressFrm2;
        EXPECT_TRUE(wait.isVisible());
        EXPECT_FALSE(wait.isModal());
        EXPECT_EQ(wait.Label1->text(),
                  QStringLiteral("Pobieranie danych z bazy QIM XAW - proszę czekać."));
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // The viewport is the browser's area without its frame, and the window is centred over
        // that. With the origin at x 100, a width of 800 and a wait window of 300, the expected x
        // is 100 + (800 - 300) / 2 = 350.
        const QWidget* client = k.wb_szukaj_osoby->viewport();
        const QPoint origin = client->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(wait.pos(), QPoint(origin.x() + (client->width() - wait.width()) / 2,
                                     origin.y() + (client->height() - wait.height()) / 2));
        // The old page is cleared while waiting, so no outdated result shows behind the wait
        // window.
        EXPECT_TRUE(Strona().isEmpty());
        Screenshot(&wait, size + QStringLiteral("-oczekiwanie"));
        // The screen as the user sees it: the wait window over the browser.
        QCoreApplication::processEvents();
        // The picture is taken from the screen, because the wait window is a window of its own and
        // rendering the main window would leave it out.
        const QRect frame = okno_->frameGeometry();
        const QImage screen =
            okno_->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                .toImage();
        ASSERT_FALSE(screen.isNull());
        const QString file = QStringLiteral(QX_SCREENSHOT_DIR "/") +
                             QStringLiteral("SzukajOsoby.oczekiwanie-nad-przegladarka-") + size +
                             QStringLiteral(".png");
        EXPECT_TRUE(screen.save(file));
        // No call ends this wait, so the test takes back both the window and the cursor itself.
        // Otherwise the cursor override would carry over into the next size.
        wait.hide();
        QGuiApplication::restoreOverrideCursor();
        QTest::mouseClick(k.Button36, Qt::LeftButton);
    }
}

} // namespace karta_szukaj_osoby_test
