// The persons stylesheet on detail documents of the central database.
#include "card/opisy/ludzieNaukiOpis.h"

#include "card/opisy/OpisTestSupport.h"

#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace ludzieNaukiOpis_test {

using namespace opis_test_support;

// The namespace has to be named in full: this one-argument Html hides the two-argument one that
// the using directive brings in, so an unqualified call would not compile.
QString Html(const std::string& aDokument) {
    return opis_test_support::Html(ludzieNaukiOpisxsl, aDokument);
}

// A person abroad with every row filled.
std::string Pelna() {
    std::string doc = Plik("osoba-1001.xml");
    // The replaced text is 16 characters long, 13 for the tag and 3 for "nie". A fixture without
    // it makes find return npos, and replace then throws std::out_of_range, so the test fails
    // instead of running on an unchanged person.
    doc.replace(doc.find("<ZAGRANICZNY>nie"), 16, "<ZAGRANICZNY>tak");
    return doc;
}

TEST(LudzieNaukiOpis, EveryRowWithItsLabelInOrder) {
    const QString html = Html(Pelna());
    // The whole list is compared, so a row too many, a row missing or two rows swapped all fail.
    // "Dyscypliny KBN:" is expected twice in a row.
    EXPECT_EQ(Etykiety(html),
              (QStringList{"Id osoby: ", "Historia:", "Data urodzenia:", "Miejsce urodzenia:",
                           "Adres e-mail:", "Strona www:", "Dyscypliny KBN:", "Dyscypliny KBN:",
                           "Specjalności:", "Miejsca pracy:", "Pełnione funkcje:",
                           "Członkostwo:", "Ukończone studia:", "Uzyskany tytuł profesora:",
                           "Rozprawa doktorska:", "Rozprawa habilitacyjna:",
                           "Promotor prac doktorskich:",
                           "Recenzent prac doktorskich i habilitacyjnych:",
                           "Kierowane prace badawczo-naukowe:",
                           "Publikacje nadesłane w ramach prac Zorvik:", "Kraj:"}));
    // The heading: names in bold, the person abroad on a new line.
    EXPECT_TRUE(html.contains(QStringLiteral("<b>prof. dr hab.\u00a0Jan\u00a0Maria\u00a0Kowalski</b>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<br>uczony polski za granicą ")));
    // Current and former places, each a "wers" line; a reference of "nie"
    // is plain text, others are links without an address.
    EXPECT_TRUE(html.contains(QStringLiteral("<b>Aktualne:</b><div class=\"wers\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"raporty_lista_obrazek\">»</div>")));
    EXPECT_TRUE(html.contains(
        QStringLiteral("profesor zwyczajny\u00a0- <a class=\"link_raport_instytucja\">Wydział Chemii</a>")));
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"raport_justowanie\">Instytut Katalizy</div>")));
    // The works the person promoted, reviewed and led, each with its author
    // or institution; a work not in the database is plain text.
    EXPECT_TRUE(html.contains(QStringLiteral(
        "<a class=\"link_raport_praca\">Kinetyka reakcji</a>, 2005-01-31, <a "
        "class=\"link_raport_osoba\">Andrzej\u00a0Nowak</a>")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("Sorpcja na węglu, 2008-06-30, Piotr\u00a0Kowalczyk")));
    EXPECT_TRUE(html.contains(QStringLiteral("Instytucja: <a class=\"link_raport_instytucja\">")));
    // Only the person's own functions count: 1013 promoted work 79.
    EXPECT_EQ(html.count(QStringLiteral("Katalizatory dla przemysłu")), 1);
    // A link without an address has to drop the attribute altogether, not write it with an empty
    // value.
    EXPECT_FALSE(html.contains(QStringLiteral(" href=\"\"")));
}

TEST(LudzieNaukiOpis, MissingPartsWriteNoRows) {
    std::string doc = Plik("osoba-1001.xml");
    for (const char* part : {"ZATRUDNIENIE", "PRACE_BADAWCZE", "HISTORIA"}) {
        const std::string open = std::string("<") + part + ">";
        const std::string close = std::string("</") + part + ">";
        // The cut runs from the opening tag to the end of the first closing tag, both searched
        // without attributes. A part absent from the fixture gives npos here, and erase then
        // throws.
        const size_t from = doc.find(open);
        doc.erase(from, doc.find(close) + close.size() - from);
    }
    // The fixture is used without Pelna(), so ZAGRANICZNY keeps its "nie" and "Kraj:" belongs to
    // the absent labels too.
    const QStringList labels = Etykiety(Html(doc));
    for (const char* gone : {"Miejsca pracy:", "Historia:", "Promotor prac doktorskich:",
                             "Kierowane prace badawczo-naukowe:", "Kraj:"})
        EXPECT_FALSE(labels.contains(QString::fromUtf8(gone))) << gone;
    // An empty page would pass all the checks above; this row, expected to stay, rules that out.
    EXPECT_TRUE(labels.contains(QStringLiteral("Pełnione funkcje:")));
    // An empty value is no row either.
    const QString empty = Html("<PRACOWNIK_NAUKOWY><ID>5</ID><DATA_UR></DATA_UR><WWW/>"
                               "</PRACOWNIK_NAUKOWY>");
    EXPECT_EQ(Etykiety(empty), QStringList{QStringLiteral("Id osoby: ")});
}

TEST(LudzieNaukiOpis, WebSitesGetAnHttpAddressAndTitlesKeepTheirFormatting) {
    const struct {
        const char* www;
        const char* href;
    } cases[] = {{"zw.example.invalid", "http://zw.example.invalid"},
                 {"https://zw.example.invalid/a", "https://zw.example.invalid/a"},
                 {"http://x.example.invalid", "http://x.example.invalid"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.www);
        const QString html = Html(std::string("<PRACOWNIK_NAUKOWY><WWW>") + c.www +
                                  "</WWW></PRACOWNIK_NAUKOWY>");
        EXPECT_TRUE(html.contains(QStringLiteral("<a class=\"link_raport_osoba\" href=\"%1\">")
                                      .arg(QString::fromUtf8(c.href))))
            << html.toStdString();
    }
    const QString html = Html(Pelna());
    EXPECT_TRUE(html.contains(QStringLiteral("O <i>katalizie</i> w roztworach")));
    // The escaped form would mean that the title was written as plain text, with its tags visible
    // to the reader.
    EXPECT_FALSE(html.contains(QStringLiteral("&lt;i&gt;")));
}

TEST(LudzieNaukiOpis, XsltprocWritesTheSameHtml) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString xsl = dir.filePath(QStringLiteral("osoby.xsl"));
    const QString xml = dir.filePath(QStringLiteral("osoba.xml"));
    QFile(xsl).open(QIODevice::WriteOnly);
    {
        // The inner block closes the file, which flushes it, before xsltproc opens it by name.
        QFile f(xsl);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ludzieNaukiOpisxsl);
    }
    const std::string doc = Pelna();
    {
        QFile f(xml);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(doc.data(), static_cast<qint64>(doc.size()));
    }
    QProcess xsltproc;
    xsltproc.start(QStringLiteral("xsltproc"), {xsl, xml});
    // Waits at most 30 seconds. The result is also false when xsltproc could not be started, so a
    // machine without it fails here.
    ASSERT_TRUE(xsltproc.waitForFinished(30000));
    EXPECT_EQ(xsltproc.exitCode(), 0);
    // Both sides are compared whole, so a difference in white space alone fails too.
    EXPECT_EQ(QString::fromUtf8(xsltproc.readAllStandardOutput()), Html(doc));
}

} // namespace ludzieNaukiOpis_test
