/*
 * Runs small stylesheets held as literals through compilation and transformation and checks the
 * resulting text. The first test also compares the output byte for byte with the xsltproc program
 * when that is installed. The others cover stylesheets that fail to compile, one that stops itself
 * while running, and one that tries to read a file through document().
 */
#include "platform/xml/qxpXslt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qxpXslt_test {

// Each TYTUL is written twice, first raw and then escaped, so one run shows both behaviours side
// by side. The link appears only for a WWW that is not empty.
constexpr const char* kArkusz = R"X(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html" encoding="UTF-8"/>
<xsl:template match="/OSOBA">
<div class="teksty"><xsl:for-each select="TYTUL">
<p><xsl:value-of select="." disable-output-escaping="yes"/></p>
<p><xsl:value-of select="."/></p></xsl:for-each>
<xsl:if test="WWW != ''"><a class="link"><xsl:attribute name="href"><xsl:value-of select="WWW"/></xsl:attribute>łącze</a></xsl:if>
</div>
</xsl:template>
</xsl:stylesheet>
)X";

// After parsing, the title is plain text that merely looks like markup: H<sub>2</sub>O & żółw. The
// sub element exists only in the output that is written without escaping.
constexpr const char* kDokument = R"X(<?xml version="1.0" encoding="UTF-8"?>
<OSOBA><TYTUL>H&lt;sub&gt;2&lt;/sub&gt;O &amp; żółw</TYTUL><WWW>http://a.pl/?x=1&amp;y=2</WWW></OSOBA>
)X";

TEST(qxpXslt, TransformsWithAndWithoutOutputEscaping) {
    const TqxpXslStylesheet arkusz(kArkusz);
    const std::string html = arkusz.Transform(TqxpXmlDocument::Parse(kDokument));
    EXPECT_NE(html.find("<p>H<sub>2</sub>O & żółw</p>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>H&lt;sub&gt;2&lt;/sub&gt;O &amp; żółw</p>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("href=\"http://a.pl/?x=1&amp;y=2\""), std::string::npos) << html;
    // The same stylesheet serves any number of documents.
    EXPECT_EQ(arkusz.Transform(TqxpXmlDocument::Parse(kDokument)), html);
    // A document the template does not match gives the built-in rules' text.
    EXPECT_EQ(arkusz.Transform(TqxpXmlDocument::Parse("<INNY>tekst</INNY>")).find("<div"),
              std::string::npos);

    // xsltproc writes the same.
    if (std::system("xsltproc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xsltproc is not installed";
    // The checks above have already run when xsltproc is absent; only this comparison is skipped.
    // The program takes paths, so both literals are first written to files.
    const std::string dir = ::testing::TempDir();
    std::ofstream(dir + "qxpXslt.xsl") << kArkusz;
    std::ofstream(dir + "qxpXslt.xml") << kDokument;
    const std::string command = "xsltproc " + dir + "qxpXslt.xsl " + dir + "qxpXslt.xml";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, appending by count so that the bytes stay exactly as written.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(out, html);
}

TEST(qxpXslt, BadStylesheetsAndFailuresRaise) {
    // The three fail for different reasons: not well formed, well formed but no stylesheet, and an
    // xsl:value-of without its required select attribute.
    EXPECT_THROW(TqxpXslStylesheet("<xsl:stylesheet"), EqxpXmlError);
    EXPECT_THROW(TqxpXslStylesheet("<a>not a stylesheet</a>"), EqxpXmlError);
    EXPECT_THROW(TqxpXslStylesheet(
                     R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:value-of/></xsl:template></xsl:stylesheet>)X"),
                 EqxpXmlError);
    // This one compiles; the failure comes only when the template runs and its message terminates
    // the transformation.
    const TqxpXslStylesheet przerwij(
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:template match="/"><xsl:message terminate="yes">koniec</xsl:message></xsl:template>
</xsl:stylesheet>)X");
    EXPECT_THROW(przerwij.Transform(TqxpXmlDocument::Parse("<a/>")), EqxpXmlError);
}

TEST(qxpXslt, TheTransformationReadsNoFiles) {
    // The file really exists and its path reaches the stylesheet through an attribute, so a
    // missing file cannot be what makes the test pass.
    const std::string plik = ::testing::TempDir() + "qxpXslt_tajne.xml";
    std::ofstream(plik) << "<tajne>sekret</tajne>";
    const TqxpXslStylesheet arkusz(
        R"X(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
<xsl:output method="html"/>
<xsl:template match="/"><p><xsl:value-of select="document(/a/@plik)"/></p></xsl:template>
</xsl:stylesheet>)X");
    std::string html;
    // Either outcome is accepted: an exception, which leaves html empty, or a result without the
    // file's content.
    try {
        html = arkusz.Transform(TqxpXmlDocument::Parse("<a plik=\"" + plik + "\"/>"));
    } catch (const EqxpXmlError&) {
    }
    EXPECT_EQ(html.find("sekret"), std::string::npos) << html;
}

} // namespace qxpXslt_test
