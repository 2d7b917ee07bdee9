/*
 * Checks how a locale item resolves identifiers and code pages, packs its flags, records a
 * collation version for a build and travels through a stream. Most stream tests write a body by
 * hand or with SaveToWriter, rewind the memory stream, load it into a fresh descriptor and compare
 * the outcome. The hand-written bodies share one layout: the item head (Integer 3, a list, an
 * identifier, a string), then the body version, locale, five flags, code page and optional build
 * version. The switch set by qxSetDisable30900LocaleFixes outlives a single test, so the fixture
 * turns it off after each one.
 */
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdLocaleDescriptor_test {

class LocaleDescriptor : public ::testing::Test {
protected:
    // Runs before each test, so the registration has to bear being repeated within one process.
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
    // Some tests end with the switch on; without this reset later ones would get body version 1
    // and no build version.
    void TearDown() override { qxSetDisable30900LocaleFixes(false); }

    // The body version a locale writes for a client.
    static int32_t bodyVersion(const TqxLocaleDescriptor& locale, int32_t client) {
        TqxMemoryStream stream;
        {
            // The inner scope destroys the writer before the stream is rewound, so nothing it
            // still buffers can be missing when the reader starts.
            TqxWriter writer(stream);
            locale.SaveToWriter(writer, client);
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        TqxLocaleDescriptor copy(nullptr);
        copy.LoadFromReader(reader);
        // Asks the loaded copy and not the source, because the body version is chosen while
        // writing for the given client.
        return copy.Version();
    }
};

TEST_F(LocaleDescriptor, StartsWithTheSystemLocale) {
    TqxLocaleDescriptor locale(nullptr);
    // The expected numbers need a system locale of 0x0415 (Polish), whose ANSI code page is 1250.
    EXPECT_EQ(locale.Locale(), 0x0415u);
    EXPECT_EQ(locale.CompareCodePage(), 1250);
    EXPECT_EQ(locale.StorageCodePage(), 1250);
    // Zero is kept as "no locale" and is not resolved to the system one; both code pages then
    // become 0.
    locale.SetLocale(0);
    EXPECT_EQ(locale.Locale(), 0u);
    EXPECT_EQ(locale.CompareCodePage(), 0);
    EXPECT_EQ(locale.StorageCodePage(), 0);
    // An override supplies the storage code page even when there is no locale to derive one from.
    locale.SetOverrideStorageCodePage(1252);
    EXPECT_EQ(locale.StorageCodePage(), 1252);
    // Default and neutral identifiers become concrete ones.
    locale.SetLocale(0x0400);
    // 0x0400 is the Windows identifier for the user's default locale, which resolves to 0x0415
    // here.
    EXPECT_EQ(locale.Locale(), 0x0415u);
    locale.SetLocale(0x0007); // German, neutral
    // A neutral identifier has only the language in its low 10 bits; adding the default
    // sublanguage 1 above them gives 0x0400 + 0x0007 = 0x0407.
    EXPECT_EQ(locale.Locale(), 0x0407u);
    EXPECT_EQ(locale.CompareCodePage(), 1252);
}

TEST_F(LocaleDescriptor, FlagsAsOneNumber) {
    TqxLocaleDescriptor locale(nullptr);
    // Bit 1 belongs to no flag and drops out: 135171 goes in and 135170 is read back below.
    locale.SetFlags(2 | 4096 | 131072 | 1);
    EXPECT_TRUE(locale.IgnoreNonSpace());
    EXPECT_TRUE(locale.UseStringSort());
    EXPECT_TRUE(locale.IgnoreWidth());
    EXPECT_FALSE(locale.IgnoreSymbols());
    EXPECT_FALSE(locale.IgnoreKanaType());
    EXPECT_EQ(locale.Flags(), 2u | 4096u | 131072u);
    TqxLocaleDescriptor other(nullptr);
    // Flags count in the comparison, and passing them on as one number is enough to make the two
    // locales equal.
    EXPECT_FALSE(locale.IsEqual(other));
    other.SetFlags(locale.Flags());
    EXPECT_TRUE(locale.IsEqual(other));
}

TEST_F(LocaleDescriptor, ValidityOfLocaleAndCodePage) {
    TqxLocaleDescriptor locale(nullptr);
    // The setters take unknown numbers without complaint; it is CheckValid that refuses them.
    locale.SetLocale(12345);
    EXPECT_EQ(engineError([&] { locale.CheckValid(false); }),
              std::make_pair(qxeInvalidLanguageDriver,
                             std::string("Locale not supported/installed: 12345")));
    locale.SetLocale(0x0415);
    locale.SetOverrideStorageCodePage(4711);
    EXPECT_EQ(engineError([&] { locale.CheckValid(false); }),
              std::make_pair(qxeInvalidLanguageDriver, std::string("Invalid codepage: 4711")));
    // Zero takes the override away, so the code page comes from the locale again and the check
    // passes.
    locale.SetOverrideStorageCodePage(0);
    locale.CheckValid(false);
    // CheckValid(false) is a check without a build, so it leaves no collation version behind.
    EXPECT_EQ(locale.BuildVersion(), nullptr);
}

TEST_F(LocaleDescriptor, RecordsTheCollationVersionOfABuild) {
    TqxLocaleDescriptor locale(nullptr);
    // With no version recorded there is nothing to differ from, and the answer is true.
    EXPECT_TRUE(locale.GetCurrentLocaleVersionEqualToBuildVersion());
    // The argument true marks a build, which makes the check record the current collation version.
    locale.CheckValid(true);
    ASSERT_NE(locale.BuildVersion(), nullptr);
    EXPECT_EQ(locale.BuildVersion()->dwEffectiveId, 0x0415u);
    EXPECT_NE(locale.BuildVersion()->dwNLSVersion, 0u);
    EXPECT_TRUE(locale.GetCurrentLocaleVersionEqualToBuildVersion());
    // The version travels in body version 2 and is compared on arrival.
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        locale.SaveToWriter(writer, qxVersionLocaleFixes);
    }
    stream.SetPosition(0);
    TqxLocaleDescriptor copy(nullptr);
    {
        TqxReader reader(stream);
        copy.LoadFromReader(reader);
    }
    // Stops the test here on a null pointer, which the next line would dereference.
    ASSERT_NE(copy.BuildVersion(), nullptr);
    EXPECT_EQ(copy.BuildVersion()->dwNLSVersion, locale.BuildVersion()->dwNLSVersion);
    EXPECT_TRUE(copy.GetCurrentLocaleVersionEqualToBuildVersion());
    EXPECT_TRUE(copy.IsEqual(locale));
    // With the switch, a build records nothing.
    qxSetDisable30900LocaleFixes(true);
    // A second build with the switch on also clears the version that the first build recorded, and
    // a missing version again compares as equal.
    locale.CheckValid(true);
    EXPECT_EQ(locale.BuildVersion(), nullptr);
    EXPECT_TRUE(locale.GetCurrentLocaleVersionEqualToBuildVersion());
}

TEST_F(LocaleDescriptor, ADifferentCollationVersionIsNoticed) {
    // A stream recorded under another collation.
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        writer.WriteInteger(3);
        writer.WriteListBegin();
        writer.WriteListEnd();
        writer.WriteInteger(0);
        writer.WriteString(u"");
        // Body version 2 is the one with room for a build version; the locale and five flags
        // follow it.
        writer.WriteInteger(2);
        writer.WriteInteger(0x0415);
        for (int i = 0; i < 5; ++i)
            writer.WriteBoolean(false);
        writer.WriteInteger(0);
        // True announces the version words and the GUID that come next.
        writer.WriteBoolean(true);
        // The effective locale matches, while NLS version 1 and defined version 2 are taken to
        // differ from what the running system reports, so the comparison must fail.
        writer.WriteInteger(1);
        writer.WriteInteger(2);
        writer.WriteInteger(0x0415);
        writer.WriteGuid(TGUID{});
    }
    stream.SetPosition(0);
    TqxLocaleDescriptor locale(nullptr);
    TqxReader reader(stream);
    locale.LoadFromReader(reader);
    EXPECT_EQ(locale.Version(), 2);
    EXPECT_FALSE(locale.GetCurrentLocaleVersionEqualToBuildVersion());
}

// The locale identifier and the version words are Integers of the format:
// written in 32 bits however large (a collator's packed version is 2^31 or
// more), so that a reader that follows the format takes every body; bodies
// that earlier writers gave the 64-bit form still read.
TEST_F(LocaleDescriptor, VersionWordsAreWrittenAsIntegersAndReadInEitherForm) {
    struct Words {
        uint32_t locale, nls, defined, effective;
    };
    // The values lie on both sides of 2^31: 0x7FFFFFFF fits a signed 32-bit Integer as it is,
    // while 0x80000000 and 0xFFFFFFFF fit only as negative numbers.
    const Words cases[] = {
        {0x0415, 0x8A1F0003, 0x8A1F0003, 0x0415},
        {0x0415, 0xFFFFFFFF, 0x80000000, 0x0415},
        {0x80000415, 0x7FFFFFFF, 0, 0xFFFFFFFF},
    };
    // Writes just the item head, so that each caller goes on directly with the locale's own body
    // version.
    const auto head = [](TqxWriter& w) {
        w.WriteInteger(3);
        w.WriteListBegin();
        w.WriteListEnd();
        w.WriteInteger(0);
        w.WriteString(u"");
    };
    for (const Words& c : cases) {
        SCOPED_TRACE(c.nls);
        // A body in the 64-bit form.
        TqxMemoryStream old;
        {
            TqxWriter w(old);
            head(w);
            w.WriteInteger(2);
            // The cast to int64_t keeps values with the top bit set positive: 0x80000415 is
            // written as 2147484693, which no signed 32-bit form can hold.
            w.WriteInteger(int64_t(c.locale));
            for (int i = 0; i < 5; ++i)
                w.WriteBoolean(false);
            w.WriteInteger(0);
            w.WriteBoolean(true);
            w.WriteInteger(int64_t(c.nls));
            w.WriteInteger(int64_t(c.defined));
            w.WriteInteger(int64_t(c.effective));
            w.WriteGuid(TGUID{});
        }
        old.SetPosition(0);
        TqxLocaleDescriptor locale(nullptr);
        {
            TqxReader r(old);
            locale.LoadFromReader(r);
        }
        ASSERT_NE(locale.BuildVersion(), nullptr);
        EXPECT_EQ(locale.Locale(), c.locale);
        EXPECT_EQ(locale.BuildVersion()->dwNLSVersion, c.nls);

        TqxMemoryStream stream;
        {
            TqxWriter w(stream);
            locale.SaveToWriter(w, qxVersionLocaleFixes);
        }
        stream.SetPosition(0);
        // Read as the format says: every Integer a 32-bit integer value.
        TqxReader r(stream);
        // Reads the raw values and not through a descriptor, since LoadFromReader accepts both
        // forms and would hide a 64-bit word. Casting to uint32_t restores the number: 0xFFFFFFFF
        // arrives as -1.
        EXPECT_EQ(r.ReadInteger(), 3);
        r.ReadListBegin();
        r.ReadListEnd();
        r.ReadInteger();
        r.ReadString();
        EXPECT_EQ(r.ReadInteger(), 2);
        EXPECT_EQ(uint32_t(r.ReadInteger()), c.locale);
        for (int i = 0; i < 5; ++i)
            r.ReadBoolean();
        EXPECT_EQ(r.ReadInteger(), 0);
        EXPECT_TRUE(r.ReadBoolean());
        EXPECT_EQ(uint32_t(r.ReadInteger()), c.nls);
        EXPECT_EQ(uint32_t(r.ReadInteger()), c.defined);
        EXPECT_EQ(uint32_t(r.ReadInteger()), c.effective);
        r.ReadGuid();
        // Nothing may follow the GUID, so the values read above are the whole body.
        EXPECT_EQ(r.Remaining(), 0);
    }
    // A 64-bit word beyond 32 bits is a damaged body.
    TqxMemoryStream bad;
    {
        TqxWriter w(bad);
        head(w);
        w.WriteInteger(1);
        // 2^32 is the first number that needs more than 32 bits. Loading fails at this word, so
        // the rest of the body need not be written.
        w.WriteInteger(int64_t(1) << 32);
    }
    bad.SetPosition(0);
    TqxLocaleDescriptor locale(nullptr);
    TqxReader r(bad);
    EXPECT_EQ(engineError([&] { locale.LoadFromReader(r); }).first, qxeIncompatibleStream);
}

TEST_F(LocaleDescriptor, BodyVersionFollowsTheClient) {
    TqxLocaleDescriptor locale(nullptr);
    EXPECT_EQ(bodyVersion(locale, 30000), 1);
    EXPECT_EQ(bodyVersion(locale, qxVersionLocaleFixes), 2);
    // The switch outranks the client: even the engine's own version now gets body 1.
    qxSetDisable30900LocaleFixes(true);
    EXPECT_EQ(bodyVersion(locale, qxEngineVersion), 1);
    TqxMemoryStream stream;
    TqxWriter writer(stream);
    // A client older than the dictionary tree is refused outright and not given an older body.
    EXPECT_EQ(engineError([&] { locale.SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
}

TEST_F(LocaleDescriptor, ConcurrentFirstFetchesKeepOneRecord) {
    TqxLocaleDescriptor locale(nullptr);
    // One slot for each thread, sized beforehand, so the threads write to separate elements and
    // need no lock.
    std::vector<const TqxNLSVersionInfo*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &locale.CurrentVersion(); });
    // All threads must have ended before their slots are read and before the locale they use goes
    // away.
    for (auto& t : threads)
        t.join();
    // Compares addresses and not contents, so a second record with equal values would still be
    // caught.
    for (const auto* record : seen)
        EXPECT_EQ(record, seen[0]);
}

TEST_F(LocaleDescriptor, ReadOnlyDictionariesKeepTheirLocale) {
    TqxDataDictionary dictionary;
    TqxLocaleDescriptor* locale = dictionary.AddLocaleDescriptor();
    // Sealing the dictionary seals its locale too: the item's setter and the removal through the
    // dictionary raise the same error.
    dictionary.MakeReadOnly();
    EXPECT_EQ(engineError([&] { locale->SetLocale(0x0407); }).first, qxeDictionaryReadOnly);
    EXPECT_EQ(engineError([&] { dictionary.RemoveLocaleDescriptor(); }).first,
              qxeDictionaryReadOnly);
}

// A locale read from the item's stream form: its head (identifier,
// constraint name, custom strings) and body as given.
struct TLocaleForm {
    const char* what;
    int32_t id = 7;
    const char16_t* constraint = u"";
    // Null writes an empty list, which is not the same as a list holding one empty string.
    const char16_t* custom = nullptr;
    uint32_t locale = 0x0415;
    bool flags[5] = {};
    int32_t codePage = 0;
    // The value of nls reaches the stream only when this is true.
    bool build = false;
    uint32_t nls = 1;
};

// Builds the stream by hand, following the layout that LoadFromReader expects, so that a mistake
// in SaveToWriter cannot shape the source locale.
std::unique_ptr<TqxLocaleDescriptor> madeFrom(const TLocaleForm& aForm) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        writer.WriteInteger(3);
        writer.WriteListBegin();
        if (aForm.custom)
            writer.WriteString(aForm.custom);
        writer.WriteListEnd();
        writer.WriteInteger(aForm.id);
        writer.WriteString(aForm.constraint);
        writer.WriteInteger(2);
        writer.WriteInteger(int32_t(aForm.locale));
        for (bool flag : aForm.flags)
            writer.WriteBoolean(flag);
        writer.WriteInteger(aForm.codePage);
        writer.WriteBoolean(aForm.build);
        if (aForm.build) {
            writer.WriteInteger(int32_t(aForm.nls));
            // The defined version and effective locale are fixed, so two forms with a build
            // version can differ in nls alone.
            writer.WriteInteger(2);
            writer.WriteInteger(0x0415);
            writer.WriteGuid(TGUID{});
        }
    }
    stream.SetPosition(0);
    auto locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
    TqxReader reader(stream);
    locale->LoadFromReader(reader);
    return locale;
}

// Writes for the engine's own version, which leaves the switch alone to decide the body version.
// The string holds its own copy of the bytes and outlives the stream.
std::string bytesOf(const TqxLocaleDescriptor& aLocale) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        aLocale.SaveToWriter(writer, qxEngineVersion);
    }
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// A copy made field by field (a plain source) is what the written copy read
// back gives, and two locales are found alike exactly when they write the
// same bytes: each field of the head and the body told apart, with and
// without the collation-version switch (which drops the build version).
TEST_F(LocaleDescriptor, CopiesAndComparisonsFollowTheStoredForm) {
    // All 14 slots start as the plain form and slot 0 stays so; the others then change one thing
    // each.
    std::vector<TLocaleForm> forms(14, TLocaleForm{"plain"});
    forms[1] = {"identifier", 8};
    forms[2] = {"constraint name", 7, u"Locale_c"};
    forms[3] = {"custom string", 7, u"", u"x"};
    forms[4] = {"locale", 7, u"", nullptr, 0x0407};
    forms[5] = {"no locale", 7, u"", nullptr, 0};
    // Fills slots 6 to 10, each with a different one of the five flags set.
    for (int flag = 0; flag < 5; ++flag) {
        forms[size_t(6 + flag)] = TLocaleForm{"a flag"};
        forms[size_t(6 + flag)].flags[flag] = true;
    }
    forms[11] = {"code page", 7, u"", nullptr, 0x0415, {}, 1252};
    forms[12] = {"build version", 7, u"", nullptr, 0x0415, {}, 0, true, 1};
    forms[13] = {"another build version", 7, u"", nullptr, 0x0415, {}, 0, true, 2};
    for (bool disabled : {false, true}) {
        qxSetDisable30900LocaleFixes(disabled);
        for (const TLocaleForm& a : forms) {
            const auto x = madeFrom(a);
            // The copy keeps its own identifier, as the item's Assign does.
            const auto copy = madeFrom({"target", 99});
            copy->Assign(*x);
            TLocaleForm expected = a;
            expected.id = 99;
            SCOPED_TRACE(std::string(a.what) + (disabled ? ", switch on" : ""));
            // The expected bytes come from the source's form with only the identifier replaced by
            // 99, so any field that Assign drops or adds shows up.
            EXPECT_EQ(bytesOf(*copy), bytesOf(*madeFrom(expected)));
            EXPECT_EQ(copy->ID(), 99);
            EXPECT_EQ(copy->Version(), disabled ? 1 : 2);
            // Compares each form with all 14, itself included. With the switch on, the two
            // build-version forms write the same bytes as the plain one and must be found alike.
            for (const TLocaleForm& b : forms) {
                const auto y = madeFrom(b);
                EXPECT_EQ(x->SameStoredForm(*y), bytesOf(*x) == bytesOf(*y)) << b.what;
            }
        }
    }
}

} // namespace qxsdLocaleDescriptor_test
