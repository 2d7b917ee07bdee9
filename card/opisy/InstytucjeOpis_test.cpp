// The institutions and works stylesheets on detail documents of the central
// database.
#include "card/opisy/InstytucjeOpis.h"
#include "card/opisy/praceBadawczeOpis.h"

#include "card/opisy/OpisTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace InstytucjeOpis_test {

using namespace opis_test_support;

// Labels and addresses are compared as whole lists, so a missing, additional or misplaced row
// fails as well as a wrong one. Trailing blanks are part of the labels and differ between them:
// "Adres: " has one, "Dziekan:" has none.
TEST(InstytucjeOpis, RowsLabelsOrderAndLinkAddresses) {
    const QString html = Html(InstytucjeOpisxsl, Plik("instytucja.xml"));
    EXPECT_EQ(Etykiety(html),
              (QStringList{"ID instytucji: ", "Adres: ", "Dane kontaktowe: ", "Adres email: ",
                           "Strona www:", "Dyscypliny KBN: ", "Dziekan:", "Instytucje podrzędne: ",
                           "Kierunki działalności:", "Kierunki kształcenia:", "Studia doktoranckie:",
                           "Uprawnienia:", "Opis instytucji:", "Prace doktorskie: ",
                           "Zatrudnienie: ", "Konferencje:", "Wydawnictwa:"}));
    // Previous, superior and subordinate units lead to their details; the
    // site and the e-mail outside.
    EXPECT_EQ(Adresy(html), (QStringList{"http://localhost/opisInstytucji/objectId=1200",
                                         "http://localhost/opisInstytucji/objectId=1000",
                                         "mailto:dziekanat@example.invalid",
                                         "http://www.example.invalid",
                                         "http://localhost/opisInstytucji/objectId=1301"}));
    EXPECT_TRUE(html.contains(QStringLiteral("Poprzednia nazwa:")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Wydział Chemii</b>")));
    // The blanks in the output are no-break spaces, so the expected text has to hold U+00A0; an
    // ordinary space would not match.
    EXPECT_TRUE(html.contains(QStringLiteral("\u00a0\u00a0(aktualna)")));
    EXPECT_TRUE(html.contains(QStringLiteral("instytucja naukowa")));
    EXPECT_TRUE(html.contains(QStringLiteral("chemia,\u00a0")));
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Profesorowie: </b>")));
    EXPECT_TRUE(html.contains(QStringLiteral("doktor habilitowany\u00a0nauk\u00a0chemicznych\u00a0chemia")));
    // The check looks at the HTML source, where the ampersand of the text must still be escaped.
    EXPECT_TRUE(html.contains(QStringLiteral("Wydział kształci chemików &amp; biochemików.")));
}

// The same stylesheet treats the two kinds differently: a current institution leaves out former
// office holders and sub-units, while one that no longer exists lists its persons, sorted by
// surname.
TEST(InstytucjeOpis, ACurrentInstitutionListsCurrentPersonsAnOldOneAllSortedBySurname) {
    const QString current = Html(InstytucjeOpisxsl, Plik("instytucja-2001.xml"));
    // "Członek Rady Naukowej" is no row; a former rector is not listed.
    EXPECT_TRUE(Etykiety(current).contains(QStringLiteral("Rektor:")));
    EXPECT_TRUE(Etykiety(current).contains(QStringLiteral("Prorektor:")));
    EXPECT_FALSE(Etykiety(current).contains(QStringLiteral("Członek Rady Naukowej:")));
    EXPECT_FALSE(current.contains(QStringLiteral("Nowak")));
    // Only current sub-units, sorted by name.
    const qsizetype chemia = current.indexOf(QStringLiteral("objectId=2003"));
    const qsizetype elektronika = current.indexOf(QStringLiteral("objectId=2002"));
    // The unit 2003 comes before 2002, which shows that the order follows the name and not the
    // identifier.
    EXPECT_GT(elektronika, chemia);
    EXPECT_FALSE(current.contains(QStringLiteral("objectId=1999")));
    // The correspondence address first.
    EXPECT_LT(current.indexOf(QStringLiteral("skr. poczt. 7")),
              current.indexOf(QStringLiteral("pl. Politechniki 1")));

    const QString old = Html(InstytucjeOpisxsl, Plik("instytucja-2017.xml"));
    // Captures the content of the cell after the "Rektor:" label. The match is lazy, so it stops
    // at the first closing tag, and the dot has to match line breaks because the cell may span
    // lines. "Prorektor:" does not match, since the pattern is case-sensitive.
    static const QRegularExpression rektor(QStringLiteral("Rektor:</td>\\s*<td id=\"col2\">(.*?)</td>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QString persons = rektor.match(old).captured(1);
    QStringList surnames;
    // Takes what stands between the last no-break space and the end of a link followed by a comma.
    // Given names and titles are left out: "Jan", U+00A0, "Wieczorek" yields "Wieczorek".
    static const QRegularExpression name(QStringLiteral("\u00a0([^<\u00a0]+)</a>,"));
    for (const auto& m : name.globalMatch(persons))
        surnames << m.captured(1);
    // Equality of the whole list checks the order and also that nobody else is in the cell.
    EXPECT_EQ(surnames, (QStringList{"Grabowska", "Kwiatkowski", "Wieczorek"})) << old.toStdString();
    EXPECT_TRUE(old.contains(QStringLiteral("objectId=2031")));
    EXPECT_TRUE(old.contains(QStringLiteral("Następna nazwa:")));
}

TEST(InstytucjeOpis, AddressesWithABlankCommaOrSemicolonArePlainText) {
    const QString html = Html(InstytucjeOpisxsl, Plik("instytucja-2017.xml"));
    // The filter keeps only mail links, and a single plain address is the only one that becomes a
    // link.
    EXPECT_EQ(Adresy(html).filter(QStringLiteral("mailto:")),
              QStringList{"mailto:stara@example.invalid"});
    // A value holding two addresses stays together as text, since one link could not lead to both.
    EXPECT_TRUE(html.contains(QStringLiteral("wsr@example.invalid; archiwum@example.invalid")));
    EXPECT_TRUE(html.contains(QStringLiteral("dziekanat w budowie")));
    EXPECT_TRUE(html.contains(QStringLiteral("www.wsr.example.invalid, www.art.example.invalid")));
    EXPECT_FALSE(Adresy(html).contains(QStringLiteral("http://www.wsr.example.invalid, www.art.example.invalid")));
}

TEST(PraceBadawczeOpis, RowsLabelsAndOrderWithoutAddresses) {
    const QString html = Html(praceBadawczeOpisxsl, Plik("praca-3002.xml"));
    EXPECT_EQ(Etykiety(html),
              (QStringList{"Identyfikator pracy:", "Rodzaj pracy:", "Data rozpoczęcia: ",
                           "Data zakończenia: ", "Autor rozprawy habilitacyjnej:",
                           "Pozostali autorzy:", "Recenzent pracy:", "Jednostka wykonująca:",
                           "Jednostka nadająca stopień:", "Jednostka pierwszego wdrozenia:",
                           "Osoby powiązane z pracą:", "Instytucja powiązana:", "Dziedzina: ",
                           "Dyscyplina: ", "Oznaczenie:", "Charakterystyka pracy:",
                           "Oferta wykorzystania:", "Współpraca międzynarodowa:", "Publikacje: ",
                           "Słowa kluczowe:"}));
    // Persons and institutions connected with a work are printed as text only, unlike those of an
    // institution, whose units are links.
    EXPECT_TRUE(Adresy(html).isEmpty());
    // Titles formatted, not with visible tags.
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Katalizatory <i>żelazowe</i> w syntezie NH<sub>3</sub></b>")));
    // The inline tags of a title arrive in the page as real markup; if they were escaped, the
    // source would hold "&lt;i&gt;" instead.
    EXPECT_TRUE(html.contains(QStringLiteral("Tytuł oryginału:\u00a0Iron <i>catalysts</i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("(ID_QIM: 1002)\u00a0(PESEL: 61031400000)")));
    // Reviewers sorted by surname; one not in the database is plain text.
    EXPECT_LT(html.indexOf(QStringLiteral("Pawłowski")), html.indexOf(QStringLiteral("Zięba")));
    // The whole div is compared, so a link or an identifier added around this reviewer's name
    // would fail.
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"raport_justowanie\">Adam\u00a0Zięba</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("Ewa\u00a0Nowakowska-Kowal")));
    EXPECT_TRUE(html.contains(QStringLiteral("Komitet Badań Naukowych")));
    EXPECT_TRUE(html.contains(QStringLiteral("kataliza, amoniak")));
    // A doctorate's author.
    const QString doctorate = Html(praceBadawczeOpisxsl, Plik("praca.xml"));
    // The author's label depends on the kind of work: here it is "Autor:", while the work above
    // has "Autor rozprawy habilitacyjnej:".
    EXPECT_TRUE(Etykiety(doctorate).contains(QStringLiteral("Autor:")));
}

// Runs the same stylesheets through xsltproc as an independent processor. Its output must equal
// that of Html() character for character, so the stylesheets can be changed and tried outside the
// program with the same result.
TEST(InstytucjeOpis, XsltprocWritesTheSameHtml) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* stylesheet;
        const char* document;
    } cases[] = {{InstytucjeOpisxsl, "instytucja.xml"},
                 {InstytucjeOpisxsl, "instytucja-2001.xml"},
                 {InstytucjeOpisxsl, "instytucja-2017.xml"},
                 {praceBadawczeOpisxsl, "praca.xml"},
                 {praceBadawczeOpisxsl, "praca-3002.xml"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // Every case writes to the same name; opening for writing only truncates the file, so
        // nothing of the previous stylesheet remains.
        const QString xsl = dir.filePath(QStringLiteral("opis.xsl"));
        {
            // The inner block closes the file, and with that flushes it, before xsltproc opens it.
            QFile f(xsl);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.stylesheet);
        }
        QProcess xsltproc;
        xsltproc.start(QStringLiteral("xsltproc"),
                       {xsl, QStringLiteral(QX_TESTDATA_DIR "/standin/") + QString::fromUtf8(c.document)});
        // Also false when xsltproc cannot be started or takes longer than 30 seconds. Being fatal,
        // it ends the remaining cases too.
        ASSERT_TRUE(xsltproc.waitForFinished(30000));
        EXPECT_EQ(xsltproc.exitCode(), 0);
        // The output is decoded as UTF-8, the encoding the comparison with Html() depends on for
        // the Polish letters.
        EXPECT_EQ(QString::fromUtf8(xsltproc.readAllStandardOutput()),
                  Html(c.stylesheet, Plik(c.document)));
    }
}

} // namespace InstytucjeOpis_test
