// The institution search page against a stand-in of the central database.
#include "card/karta/szukaj/SzukajTestSupport.h"

#include "platform/ui/qxpComboBox.h"
#include "platform/ui/qxpLabel.h"
#include "platform/ui/qxpPanel.h"
#include "platform/xml/qxpXml.h"
#include "platform/xml/qxpXslt.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QUrl>

namespace karta_szukaj_instytucji_test {

// Drives the window in okno_ through its own handlers and checks both the widgets and the requests
// recorded by standin_. Outside addresses are collected in otwarte_ instead of being opened, so a
// test can compare exactly what would have left the program.
class SzukajInstytucji : public TSzukajTest {
protected:
    void SetUp() override {
        // The base goes first, because the next line already needs the window.
        TSzukajTest::SetUp();
        okno_->OtworzAdres = [this](const QUrl& url) { otwarte_ << url.toString(); };
    }

    QString Strona() const { return okno_->wb_szukaj_instytucji->toPlainText(); }
    // Emits the browser's signal directly, so a test can try any address, even one that is not on
    // the displayed page.
    void Klik(const QString& aAdres) {
        emit okno_->wb_szukaj_instytucji->anchorClicked(QUrl(aAdres));
    }
    // Undoes the line break that the layout puts into long captions, so that the comparison does
    // not depend on the font.
    QString Podpis(QCheckBox* box) const { return box->text().replace(u'\n', u' '); }
    size_t Szczegoly() const { return standin_->Count("getInstitutionDetailsById"); }
    // Gives an empty result when nothing was asked, so a missing call shows as a failed comparison
    // and not as a read from an empty list.
    Elements OstatniSzczegol() const {
        const auto asked = Wyslane("getInstitutionDetailsById");
        return asked.empty() ? Elements{} : asked.back();
    }

    QStringList otwarte_;
};

// Runs the same window through several sections in turn, so it also checks that the notice
// disappears again after a section that showed it.
TEST_F(SzukajInstytucji, TheDegreeGrantingSectionsShowTheNoticeAndTheFacultyCaption) {
    Tf_karta& k = *okno_;
    const QString notice = QStringLiteral(
        "Jako jednostka nadająca lub nostryfikująca stopień naukowy lub stopień w zakresie sztuki "
        "musi zostać wskazana jednostka, która faktycznie ten stopień nadała, czyli posiada "
        "uprawnienie do nadania tego stopnia.");
    // The second case differs in the letters a to z and keeps a small ą, so it matches; the third
    // has a capital Ą and does not.
    const struct {
        const char* section;
        bool notice;
    } cases[] = {
        {"Jednostka nadająca stopień", true},  {"JEDNOSTKA NOSTRYFIKUJąCA", true},
        {"JEDNOSTKA NADAJĄCA STOPIEŃ", false}, {"Jednostka pierwszego wdrożenia", false},
        {"Jednostka, w której wykonano pracę", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        k.F_wybrane = QString::fromUtf8(c.section);
        k.b_instytucje_szukajClick();
        EXPECT_EQ(k.PageControl1->currentWidget(), k.szukaj_w_QIM_instytucji);
        EXPECT_EQ(k.Panel156->isVisible(), c.notice);
        EXPECT_EQ(Podpis(k.cb_szukaj_instytucji_nazwa_jedn),
                  c.notice ? QStringLiteral("nazwa jednostki (np. wydział)")
                           : QStringLiteral("nazwa jednostki (np. katedra)"));
        if (c.notice) {
            // The second matching case comes while the text of the first is still there, so a
            // notice appended twice would fail here.
            EXPECT_EQ(k.Memo3->toPlainText(), notice);
            Screenshot(okno_.get(), QStringLiteral("komunikat"));
        }
    }
    // A workplace never shows it.
    k.F_wybrane = QStringLiteral("Jednostka nadająca stopień");
    // The section name alone would call for the notice; opening for a workplace must override it.
    k.b_m_pracy_szukajClick();
    EXPECT_FALSE(k.Panel156->isVisible());
    EXPECT_EQ(Podpis(k.cb_szukaj_instytucji_nazwa_jedn),
              QStringLiteral("nazwa jednostki (np. katedra)"));
}

// The same text 0 means no identifier for an institution and object 0 for a workplace; the number
// of detail calls tells the two apart.
TEST_F(SzukajInstytucji, InstitutionsWantAPositiveIdentifierWorkplacesAnyText) {
    Tf_karta& k = *okno_;
    k.instytucja_id->SetCaption(QStringLiteral("0"));
    k.b_instytucje_szukajClick();
    // No detail was requested, so the page opened as a new search.
    EXPECT_EQ(Szczegoly(), 0u);
    EXPECT_EQ(k.b_szukanie_instytucji_wroc->text(), QStringLiteral("nowa instytucja"));
    EXPECT_TRUE(k.b_szukanie_instytucji_przypisz->isVisible());
    EXPECT_FALSE(k.b_szukanie_instytucji_przypisz->isEnabled());
    EXPECT_FALSE(k.b_szukanie_instytucji_usun_id->isVisible());
    EXPECT_EQ(k.F_TypWyszukiwaniaWWW, twInstytucja);
    EXPECT_TRUE(k.F_bylo_boczne_menu);

    k.m_pracy_id->SetCaption(QStringLiteral("0"));
    k.b_m_pracy_szukajClick();
    // A single call in total, made by the workplace opening alone.
    EXPECT_EQ(Szczegoly(), 1u);
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "0"}}));
    EXPECT_EQ(k.F_TypWyszukiwaniaWWW, twMiejscePracy);
    EXPECT_TRUE(k.b_szukanie_instytucji_usun_id->isVisible());
    EXPECT_EQ(k.e_szukaj_instytucji_ID->text(), QStringLiteral("0"));

    // "pokaz opis jednostki w bazie QIM": the workplace's detail, its
    // identifier in the ID edit, no criteria.
    k.m_pracy_id->SetCaption(QStringLiteral("2002"));
    k.b_m_pracy_pokazClick();
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "2002"}}));
    EXPECT_EQ(k.e_szukaj_instytucji_ID->text(), QStringLiteral("2002"));
    // The bar leading back to a list depends on the criteria panel, so both must be hidden.
    EXPECT_FALSE(k.Panel139->isVisible());
    EXPECT_FALSE(k.Panel161->isVisible());
    EXPECT_TRUE(Strona().contains(QStringLiteral("Wydział Elektroniki i Technik Informacyjnych")));
    // The institution editor's show button likewise.
    k.instytucja_id->SetCaption(QStringLiteral("2001"));
    k.b_instytucje_pokazClick();
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "2001"}}));
    // The edit held 2002 from the workplace, so this also shows that the identifier is replaced at
    // every opening.
    EXPECT_EQ(k.e_szukaj_instytucji_ID->text(), QStringLiteral("2001"));
    EXPECT_EQ(k.b_szukanie_instytucji_wroc->text(), QStringLiteral("wróć"));
}

// Follows typed criteria into the request and the answer into the list, then repeats the search
// from the keyboard.
TEST_F(SzukajInstytucji, CriteriaBecomeTheRequestAndReturnRunsTheSearch) {
    Tf_karta& k = *okno_;
    k.b_instytucje_szukajClick();
    Wpisz(k.e_szukaj_instytucji_nazwa_inst, QStringLiteral("Politechnika"));
    Wpisz(k.e_szukaj_instytucji_miasto, QStringLiteral("WARSZAWA"));
    // Position 1 sends the place as it stands, without the percent signs that the name gets at the
    // default position; both texts are put into lower case.
    k.c_szukaj_instytucji_miasto->setCurrentIndex(1);
    // Typing ticks the box, but x1 is not a usable identifier, so the search unticks it and sends
    // the remaining criteria.
    Wpisz(k.e_szukaj_instytucji_ID, QStringLiteral("x1"));
    EXPECT_TRUE(k.cb_szukaj_instytucji_ID->isChecked());
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    EXPECT_FALSE(k.cb_szukaj_instytucji_ID->isChecked());
    EXPECT_TRUE(k.cb_szukaj_instytucji_nazwa_inst->isChecked());
    auto sent = Wyslane("getInstitutionList");
    ASSERT_EQ(sent.size(), 1u);
    // The whole request is compared, so an identifier or an empty unit name slipping in would
    // fail.
    EXPECT_EQ(sent[0], (Elements{{"request/institutionName", "%politechnika%"},
                                 {"request/place", "warszawa"}}));
    // The directory's institutions of Warsaw named so.
    for (const char* name : {"Wydział Chemiczny", "Wydział Elektroniki i Technik Informacyjnych"})
        EXPECT_TRUE(Strona().contains(QString::fromUtf8(name))) << name;
    EXPECT_FALSE(Strona().contains(QStringLiteral("Gdańsk")));
    // An entry: its name, two blanks and the status in parentheses.
    EXPECT_TRUE(k.F_lista_instytucji_html.contains(
        QStringLiteral("<a href=\"http://inst_id.2001\">Politechnika Warszawska</a>  (aktualna)")));
    EXPECT_TRUE(k.F_lista_instytucji_html.contains(QStringLiteral("<style>.wyniki_tabela")));
    EXPECT_TRUE(k.F_lista_instytucji_html.contains(QStringLiteral("<body>&nbsp;<table")));
    Parsuje(k.F_lista_instytucji_html);

    // Return in any of the four edits runs the same search.
    k.cb_szukaj_instytucji_ID->setChecked(false);
    for (QLineEdit* edit : {k.e_szukaj_instytucji_nazwa_inst, k.e_szukaj_instytucji_nazwa_jedn,
                            k.e_szukaj_instytucji_miasto, k.e_szukaj_instytucji_ID}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const size_t before = Wyslane("getInstitutionList").size();
        QTest::keyClick(edit, Qt::Key_Return);
        sent = Wyslane("getInstitutionList");
        // Exactly one more request, so a Return that ran the search twice would be noticed.
        ASSERT_EQ(sent.size(), before + 1);
        // The criteria have not changed since the click, so the request must equal the first one.
        EXPECT_EQ(sent.back(), sent.front());
    }
    // The search leaves the shown detail's identifier as it was.
    k.F_szczegoly_id = QStringLiteral("77");
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("77"));
    EXPECT_FALSE(k.f_progressFrm2->isVisible());
    // A null override cursor means that each waiting cursor set during the searches was also taken
    // back.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Uses scripted answers to check what the list does with markup inside values and with a non-zero
// response code.
TEST_F(SzukajInstytucji, ListValuesAreEscapedAndCodesShowTheirPages) {
    Tf_karta& k = *okno_;
    k.b_instytucje_szukajClick();
    Wpisz(k.e_szukaj_instytucji_nazwa_inst, QStringLiteral("a"));
    // The identifier 8589934593 is 2 to the power of 33 plus 1, so a cut to 32 bits would turn it
    // into 1. The full name carries a link as text, and the name carries italics.
    standin_->ScriptList(
        "getInstitutionList", 0,
        "<institution><institutionFullName>&lt;a href=\"http://inst_id.5\"&gt;x&lt;/a&gt;"
        "</institutionFullName><institutionId>8589934593</institutionId><institutionName>"
        "Instytut &lt;i&gt;A&lt;/i&gt;</institutionName><place>Łódź</place><status>aktualna"
        "</status></institution>");
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    const QString html = k.F_lista_instytucji_html;
    // One link for one institution: the link written in the full name must not become a second
    // one.
    EXPECT_EQ(html.count(QStringLiteral("<a ")), 1);
    EXPECT_TRUE(html.contains(QStringLiteral("http://inst_id.8589934593")));
    // Italics are kept as markup, unlike the link.
    EXPECT_TRUE(html.contains(QStringLiteral("Instytut <i>A</i>")));
    Parsuje(html);
    // Code 2 brings a status page in place of the table, and its text is compared as a whole.
    standin_->ScriptList("getInstitutionList", 2);
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    EXPECT_EQ(Strona(), QStringLiteral("W systemie brak danych spełniających podane kryterium."));
}

// Walks from the list to an institution, on to one of its units, through outside addresses and
// back to the list, with nothing identified in the card.
TEST_F(SzukajInstytucji, UnitLinksShowTheUnitInPlaceAndSitesOpenOnlyOverHttp) {
    Tf_karta& k = *okno_;
    k.b_instytucje_szukajClick();
    Wpisz(k.e_szukaj_instytucji_nazwa_inst, QStringLiteral("politechnika warszawska"));
    QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
    Screenshot(okno_.get(), QStringLiteral("lista"));
    Klik(QStringLiteral("http://inst_id.2001"));
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "2001"}}));
    // The criteria panel is on show, so the detail offers the way back to the list.
    EXPECT_TRUE(k.Panel161->isVisible());
    EXPECT_TRUE(k.b_szukanie_instytucji_przypisz->isEnabled());
    ASSERT_NE(k.F_XmlDocument, nullptr);
    EXPECT_EQ(k.F_XmlDocument->Root().LocalName(), "INSTYTUCJA");
    Screenshot(okno_.get(), QStringLiteral("szczegoly"));

    // A sub-unit's link inside the detail: its detail in place.
    EXPECT_TRUE(k.F_XslDocument->Transform(*k.F_XmlDocument)
                    .find("http://localhost/opisInstytucji/objectId=2002") != std::string::npos);
    Klik(QStringLiteral("http://localhost/opisInstytucji/objectId=2002"));
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "2002"}}));
    EXPECT_EQ(k.F_szczegoly_id, QStringLiteral("2002"));
    EXPECT_TRUE(Strona().contains(QStringLiteral("Wydział Elektroniki i Technik Informacyjnych")));
    // Not identified: both buttons enabled.
    EXPECT_TRUE(k.b_szukanie_instytucji_przypisz->isEnabled());
    EXPECT_TRUE(k.b_szukanie_instytucji_usun_id->isEnabled());

    // Web sites and e-mail addresses go out; nothing else does.
    const size_t calls = standin_->Log().size();
    // Three of the eight addresses have an accepted scheme. Four have another scheme, and the last
    // has none because it is relative.
    for (const char* address :
         {"http://www.pw.example.invalid", "https://www.pw.example.invalid/a",
          "mailto:rektorat@pw.example.invalid", "file:///etc/passwd", "ftp://x.example.invalid",
          "javascript:alert(1)", "smb://host/share", "rektorat.html"})
        Klik(QString::fromUtf8(address));
    // The order is compared as well, since the addresses are recorded as they are clicked.
    EXPECT_EQ(otwarte_, (QStringList{"http://www.pw.example.invalid",
                                     "https://www.pw.example.invalid/a",
                                     "mailto:rektorat@pw.example.invalid"}));
    EXPECT_EQ(standin_->Log().size(), calls);

    // Back to the list, without a call.
    QTest::mouseClick(k.Button37, Qt::LeftButton);
    // The list therefore comes from the stored HTML and not from a new search.
    EXPECT_EQ(standin_->Log().size(), calls);
    EXPECT_FALSE(k.Panel161->isVisible());
    EXPECT_TRUE(k.F_szczegoly_id.isEmpty());
    EXPECT_TRUE(Strona().contains(QStringLiteral("Wydział Chemiczny")));
}

// Checks the rule that ties the two buttons to the identified unit, first for an institution and
// then for a workplace.
TEST_F(SzukajInstytucji, AnIdentifiedInstitutionCanLoseItsIdentityOnlyOnItsOwnDetail) {
    Tf_karta& k = *okno_;
    k.instytucja_id->SetCaption(QStringLiteral("2001"));
    k.b_instytucje_szukajClick();
    EXPECT_EQ(OstatniSzczegol(), (Elements{{"id", "2001"}}));
    EXPECT_TRUE(k.b_szukanie_instytucji_usun_id->isVisible());
    EXPECT_FALSE(k.b_szukanie_instytucji_przypisz->isVisible());
    EXPECT_EQ(k.b_szukanie_instytucji_wroc->text(), QStringLiteral("wróć"));
    // Unit 2002 is not the stored 2001, so neither button may act on it.
    Klik(QStringLiteral("http://localhost/opisInstytucji/objectId=2002"));
    EXPECT_FALSE(k.b_szukanie_instytucji_usun_id->isEnabled());
    EXPECT_FALSE(k.b_szukanie_instytucji_przypisz->isEnabled());
    // The trailing slash must not spoil the reading of the identifier, which has to come out as
    // 2001 and match again.
    Klik(QStringLiteral("http://localhost/opisInstytucji/objectId=2001/"));
    EXPECT_TRUE(k.b_szukanie_instytucji_usun_id->isEnabled());
    EXPECT_TRUE(k.b_szukanie_instytucji_przypisz->isEnabled());
    // A workplace is identified by any text.
    k.m_pracy_id->SetCaption(QStringLiteral("2002"));
    k.b_m_pracy_szukajClick();
    // 2001 was the institution's own a moment ago; it is foreign now, because the opening changed
    // the search type and the comparison uses m_pracy_id.
    Klik(QStringLiteral("http://localhost/opisInstytucji/objectId=2001"));
    EXPECT_FALSE(k.b_szukanie_instytucji_usun_id->isEnabled());
    Klik(QStringLiteral("http://localhost/opisInstytucji/objectId=2002"));
    EXPECT_TRUE(k.b_szukanie_instytucji_usun_id->isEnabled());
}

// Expected sizes are computed from the window's current font, so the test holds for any font
// installed; two sizes show that the layout follows a change.
TEST_F(SzukajInstytucji, CriteriaAreLaidOutWithTwoLineNameRows) {
    Tf_karta& k = *okno_;
    k.b_instytucje_szukajClick();
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        Czcionka(points);
        // Lets pending resize and layout events run before anything is measured.
        QCoreApplication::processEvents();
        const int line = QFontMetrics(k.F_Font).height();
        // The boxes are as wide as this sample text plus 32 pixels, whatever their own captions
        // say.
        const int box = QFontMetrics(k.F_Font).horizontalAdvance(QStringLiteral("nazwa jednostki")) + 32;
        for (QCheckBox* name : {k.cb_szukaj_instytucji_nazwa_inst, k.cb_szukaj_instytucji_nazwa_jedn}) {
            // Two text lines and 8 pixels: a line height of 20 gives 48.
            EXPECT_EQ(name->height(), 2 * line + 8);
            EXPECT_TRUE(name->text().contains(u'\n'));
        }
        for (QCheckBox* row : {k.cb_szukaj_instytucji_nazwa_inst, k.cb_szukaj_instytucji_nazwa_jedn,
                               k.cb_szukaj_instytucji_miasto, k.cb_szukaj_instytucji_ID}) {
            EXPECT_EQ(row->x(), 4);
            EXPECT_EQ(row->width(), box);
        }
        // Combo and edit centred on the two-line box.
        const QWidget* edit = k.e_szukaj_instytucji_nazwa_inst;
        // With a box 48 high and an edit 26 high, the edit starts 11 pixels below the top of the
        // box.
        EXPECT_EQ(edit->y() - k.cb_szukaj_instytucji_nazwa_inst->y(),
                  (k.cb_szukaj_instytucji_nazwa_inst->height() - edit->height()) / 2);
        EXPECT_EQ(edit->x() + edit->width(), k.Panel142->ClientWidth() - 4);
        // The ID row has no small button before its edit, so the edit starts where the other rows
        // have that button.
        EXPECT_EQ(k.e_szukaj_instytucji_ID->x(), k.sb_szukaj_instytucji_miasto->x());
        EXPECT_EQ(k.Panel139->MinWidth(), edit->x() + 104);
        EXPECT_EQ(k.b_szukaj_instytucji->x(),
                  (k.Panel141->ClientWidth() - k.b_szukaj_instytucji->width()) / 2);
    }
}

// Takes pictures of the notice with the list and of a detail, in both font sizes.
TEST_F(SzukajInstytucji, ScreenshotsAtTwoSizes) {
    Tf_karta& k = *okno_;
    for (int points : {12, 16}) {
        SCOPED_TRACE(points);
        const QString size = Czcionka(points);
        k.F_wybrane = QStringLiteral("Jednostka nadająca stopień");
        // An empty identifier makes the page open as a new search, whatever the previous round
        // left.
        k.instytucja_id->SetCaption(QString());
        k.b_instytucje_szukajClick();
        k.e_szukaj_instytucji_nazwa_inst->setText(QStringLiteral("politechnika"));
        QTest::mouseClick(k.b_szukaj_instytucji, Qt::LeftButton);
        // The font size is written into the list when it is built, so each round needs its own
        // search after the font change.
        EXPECT_TRUE(k.F_lista_instytucji_html.contains(QStringLiteral("font-size: %1pt").arg(points)));
        Screenshot(okno_.get(), size + QStringLiteral("-komunikat-lista"));
        Klik(QStringLiteral("http://inst_id.2001"));
        Screenshot(okno_.get(), size + QStringLiteral("-szczegoly"));
    }
}

} // namespace karta_szukaj_instytucji_test
