/*
 * Checks the locale and code page lookups in both directions, with known and unknown keys, and
 * then the NLS version records that locale identifiers lead to.
 */
#include "engine/ll/text/qxllLocales.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/threads/qxllSystem.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllLocales, LocaleAndCodePageLists) {
    EXPECT_EQ(qxLocaleList().Count(), 142);
    EXPECT_EQ(qxLocaleByName(u"Polish"), 0x0415);
    // Sort id 1 in bits 16-19 above language 0x0407 gives 0x10407, an entry of its own beside
    // plain German.
    EXPECT_EQ(qxLocaleByName(u"German (Germany) Phone Book (DIN)"), 0x10407);
    EXPECT_EQ(qxLocaleByName(u"Klingon"), -1);
    EXPECT_EQ(qxLocaleName(0x0C0A), u"Spanish (International Sort) International");
    EXPECT_EQ(qxLocaleName(0x7777), u"<Unknown>");
    EXPECT_TRUE(qxIsKnownLocale(0x30404));
    // The system default's pseudo-identifier is no list entry, as the lookup does not resolve it.
    EXPECT_FALSE(qxIsKnownLocale(0x0800));
    EXPECT_EQ(qxCodePageName(1250), u"ANSI - Central Europe");
    EXPECT_EQ(qxCodePageByName(u"ANSI - Latin I"), 1252);
    EXPECT_TRUE(qxIsKnownCodePage(65001));
    EXPECT_FALSE(qxIsKnownCodePage(1));
    EXPECT_EQ(qxCodePageName(2), u"<Unknown>");
    // Holds only while the project's default code page is 1250.
    EXPECT_EQ(qxThreadLocaleCodePage(), 1250);
    TqxNLSVersionInfoEx info;
    EXPECT_TRUE(qxGetNLSVersionInfo(0x0415, info));
    EXPECT_EQ(info.dwNLSVersionInfoSize, 32u);
    EXPECT_EQ(info.dwEffectiveId, 0x0415u);
    EXPECT_NE(info.dwNLSVersion, 0u);
    // An unknown locale still succeeds; only the effective id of 0 tells it apart.
    EXPECT_TRUE(qxGetNLSVersionInfo(0x7777, info));
    EXPECT_EQ(info.dwEffectiveId, 0u);
    // Asked again (a version once found is kept), and through the default
    // locale's stand-in: the same record, byte for byte.
    for (const auto& [asked, same] : {std::pair{0x0415u, 0x0415u}, std::pair{0x7777u, 0x7777u},
                                      std::pair{0u, qxDefaultLocale()}}) {
        TqxNLSVersionInfoEx first, again;
        ASSERT_TRUE(qxGetNLSVersionInfo(same, first));
        ASSERT_TRUE(qxGetNLSVersionInfo(asked, again));
        // Comparing whole records also covers the fields that the checks above do not name.
        EXPECT_EQ(std::memcmp(&first, &again, sizeof first), 0) << asked;
    }
}
