#include "card/ludzieNaukiOpis.h"

// One template over the root; every label a "lang.label." variable; a row
// only for a value that is there.
const char* const ludzieNaukiOpisxsl = R"XSL(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:fn="http://www.w3.org/2005/xpath-functions"
    xmlns:xdt="http://www.w3.org/2005/xpath-datatypes"
    xmlns:xs="http://www.w3.org/2001/XMLSchema">
<xsl:output method="html" encoding="UTF-8"/>
<xsl:param name="server-url"/>
<xsl:variable name="lang">pl</xsl:variable>
<xsl:variable name="lang.label.id">Id osoby: </xsl:variable>
<xsl:variable name="lang.label.historia">Historia:</xsl:variable>
<xsl:variable name="lang.label.data_ur">Data urodzenia:</xsl:variable>
<xsl:variable name="lang.label.miejsce_ur">Miejsce urodzenia:</xsl:variable>
<xsl:variable name="lang.label.mail">Adres e-mail:</xsl:variable>
<xsl:variable name="lang.label.www">Strona www:</xsl:variable>
<xsl:variable name="lang.label.kbn">Dyscypliny KBN:</xsl:variable>
<xsl:variable name="lang.label.specjalnosc">Specjalności:</xsl:variable>
<xsl:variable name="lang.label.kraj">Kraj:</xsl:variable>
<xsl:variable name="lang.label.nie_zyje">nie żyje</xsl:variable>
<xsl:variable name="lang.label.zagraniczny">uczony polski za granicą </xsl:variable>
<xsl:template match="/PRACOWNIK_NAUKOWY">
<div class="teksty">
<table class="table_ludzie" width="98%">
<tr><td colspan="2"><b><xsl:for-each select="PELEN_TYTUL"><xsl:value-of select="."/>&#160;</xsl:for-each><xsl:value-of select="IMIE1"/>&#160;<xsl:for-each select="IMIE2"><xsl:value-of select="."/>&#160;</xsl:for-each><xsl:for-each select="PRZEDROSTEK_NAZWISKA"><xsl:value-of select="."/>&#160;</xsl:for-each><xsl:value-of select="NAZWISKO"/></b><xsl:if test="ZMARL = 'tak'"> (<xsl:value-of select="$lang.label.nie_zyje"/>)</xsl:if><xsl:if test="ZAGRANICZNY = 'tak'"><br/><xsl:value-of select="$lang.label.zagraniczny"/></xsl:if></td></tr>
<xsl:if test="ID != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.id"/></td><td id="col2"><xsl:value-of select="ID"/></td></tr></xsl:if>
<xsl:if test="HISTORIA != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.historia"/></td><td id="col2"><xsl:value-of select="HISTORIA"/></td></tr></xsl:if>
<xsl:if test="DATA_UR != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.data_ur"/></td><td id="col2"><xsl:value-of select="DATA_UR"/></td></tr></xsl:if>
<xsl:if test="MIEJSCE_UR != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.miejsce_ur"/></td><td id="col2"><xsl:value-of select="MIEJSCE_UR"/></td></tr></xsl:if>
<xsl:if test="MAILE/MAIL != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.mail"/></td><td id="col2"><xsl:for-each select="MAILE/MAIL"><xsl:value-of select="."/><xsl:if test="position() != last()">&#160;</xsl:if></xsl:for-each></td></tr></xsl:if>
<xsl:if test="WWW != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.www"/></td><td id="col2"><a class="link_raport_osoba"><xsl:attribute name="href"><xsl:choose><xsl:when test="contains(WWW, 'http')"><xsl:value-of select="WWW"/></xsl:when><xsl:otherwise>http://<xsl:value-of select="WWW"/></xsl:otherwise></xsl:choose></xsl:attribute><xsl:value-of select="WWW"/></a></td></tr></xsl:if>
<xsl:for-each select="KLASYFIKACJA_KBN_P[. != '']"><tr><td id="col1"><xsl:value-of select="$lang.label.kbn"/></td><td id="col2"><xsl:value-of select="."/></td></tr></xsl:for-each>
<xsl:for-each select="SPECJALNOSC_P[. != '']"><tr><td id="col1"><xsl:value-of select="$lang.label.specjalnosc"/></td><td id="col2"><xsl:value-of select="."/></td></tr></xsl:for-each>
<xsl:if test="ZAGRANICZNY = 'tak' and KRAJ_P != ''"><tr><td id="col1"><xsl:value-of select="$lang.label.kraj"/></td><td id="col2"><xsl:value-of select="KRAJ_P"/></td></tr></xsl:if>
</table>
</div>
</xsl:template>
</xsl:stylesheet>
)XSL";
