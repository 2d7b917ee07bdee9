/*
 * Checks the wide-string list, its comparers and its transformers against tables of expected
 * results, and against ICU and std::sort. A test usually builds a list, drives it through its
 * public calls, then turns the stored lines into plain std::u16string values and compares them
 * with the expected ones. Comparers and transformers are reference-counted objects handed to a
 * list when it is built, so a list's lookups and stored text depend on what it was given. Streams
 * are rewound by hand between writing and reading. The default code page is state outside any
 * list, so the tests of 8-bit text that rely on it set it first.
 */
#include "engine/ll/containers/qxllWideStringList.h"

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"

namespace qxllWideStringList_test {

TqxWideString W(std::u16string_view s) {
    return TqxWideString(s.begin(), s.end());
}

std::u16string U(const TqxWideString& s) {
    return std::u16string(s.begin(), s.end());
}

// Reads through the base class and its bounds-checked getter, so the same helper serves any list
// class derived from it.
std::vector<std::u16string> linesOf(const TqxWideStrings& aList) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < aList.Count(); ++i)
        out.push_back(U(aList.wsGetString(i)));
    return out;
}

// Copies the whole stream from its start, whatever its current position is, so it can be called
// straight after a save.
std::vector<uint8_t> bytesOf(TqxMemoryStream& aStream) {
    return std::vector<uint8_t>(aStream.Memory(), aStream.Memory() + aStream.Size());
}

// The returned reference is the only holder of the new object: ListsShareTransformersByCount
// expects a count of 1 straight after this call.
template <class T, class... Args>
IqxWideStringTransformerRef transformer(Args&&... args) {
    return IqxWideStringTransformerRef(TqxInterfacedObject::Create<T>(std::forward<Args>(args)...));
}

// The output starts with text in it, so a transformer that appends, or that returns early on empty
// input without clearing the output, gives a wrong result instead of passing by luck.
TqxWideString transform(IqxWideStringTransformer& aTransformer, std::u16string_view aInput) {
    TqxWideString out = W(u"garbage");
    aTransformer.Transform(W(aInput), out);
    return out;
}

// The Windows locale identifier for Polish. Its alphabet puts ą, ł, ź and ż beside their base
// letters, which makes locale order differ from code order.
constexpr uint32_t kPolish = 0x0415;

// ---- The edge cases the lists are known by ---------------------------------

TEST(WideStringList, EdgeCases) {
    {
        SCOPED_TRACE("a lower-case list stores ABC as abc and finds Abc");
        TqxWideStringList list({}, transformer<TqxWideStringLowerCaseTransformer>(kPolish));
        list.Add(u"ABC");
        EXPECT_EQ(linesOf(list), std::vector<std::u16string>{u"abc"});
        // The text searched for goes through the transformer as well: Abc becomes abc before it is
        // compared. A list without a transformer tells the cases apart, as
        // ThreeFormsOfAddAndInsert shows.
        EXPECT_EQ(list.IndexOf(u"Abc"), 0);
    }
    {
        SCOPED_TRACE("FE FF 00 41 00 42 is AB");
        // FE FF marks big-endian text, so the pair 00 41 is U+0041. The mark itself must not
        // become part of the first line.
        const uint8_t bytes[] = {0xFE, 0xFF, 0x00, 0x41, 0x00, 0x42};
        TqxStaticMemoryStream stream(const_cast<uint8_t*>(bytes), sizeof bytes);
        TqxWideStringList list;
        list.LoadFromStream(stream);
        EXPECT_EQ(linesOf(list), std::vector<std::u16string>{u"AB"});
    }
    {
        SCOPED_TRACE("FF FE 41 00 0A 00 42 00 is two lines");
        const uint8_t bytes[] = {0xFF, 0xFE, 0x41, 0x00, 0x0A, 0x00, 0x42, 0x00};
        TqxStaticMemoryStream stream(const_cast<uint8_t*>(bytes), sizeof bytes);
        TqxWideStringList list;
        list.LoadFromStream(stream);
        EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"A", u"B"}));
    }
    {
        SCOPED_TRACE("two lines saved in Unicode with a BOM");
        TqxWideStringList list;
        list.Add(u"a");
        list.Add(u"b");
        TqxMemoryStream stream;
        list.SaveToStream(stream, true, true);
        // FF FE is the little-endian mark, and 28 20 is U+2028, the separator written between
        // lines. Nothing follows the last line.
        EXPECT_EQ(bytesOf(stream), (std::vector<uint8_t>{0xFF, 0xFE, 'a', 0, 0x28, 0x20, 'b', 0}));
    }
    {
        SCOPED_TRACE("a CR LF b CR c LF is a, b, c");
        TqxWideStringList list;
        list.SetText(W(u"a\r\nb\rc\n"));
        EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"b", u"c"}));
    }
    {
        SCOPED_TRACE("ab and a surrogate pair cut to 3 units is ab");
        auto truncate = transformer<TqxWideStringTruncateTransformer>(3);
        // A plain cut after 3 units would keep the high half of the pair alone, so the cut moves
        // back to 2.
        EXPECT_EQ(U(transform(*truncate.Get(), u"ab\U0001F600")), u"ab");
    }
    {
        SCOPED_TRACE("a sorted dupIgnore list answers the existing position");
        TqxWideStringList list;
        list.SetSorted(true);
        list.SetDuplicates(dupIgnore);
        for (auto s : {u"c", u"a", u"b"})
            list.Add(s);
        // The stored order is a, b, c, so the refused duplicate reports index 1 and the count
        // stays at 3.
        EXPECT_EQ(list.Add(u"b"), 1);
        EXPECT_EQ(list.Count(), 3);
    }
    {
        SCOPED_TRACE("wsSetValue abcdef=x, then y");
        TqxWideStringList list;
        list.wsSetValue(W(u"abcdef"), W(u"x"));
        EXPECT_EQ(linesOf(list), std::vector<std::u16string>{u"abcdef=x"});
        // The name is already there, so its line is replaced in place rather than a second one
        // added.
        list.wsSetValue(W(u"abcdef"), W(u"y"));
        EXPECT_EQ(linesOf(list), std::vector<std::u16string>{u"abcdef=y"});
        EXPECT_EQ(list.IndexOfName(W(u"abcdef")), 0);
        EXPECT_EQ(U(list.wsGetValue(W(u"abcdef"))), u"y");
    }
}

// ---- Comparers ---------------------------------------------------------------

TEST(WideStringComparer, ByteAndLocaleOrders) {
    auto bytes = IqxWideStringComparerRef(TqxInterfacedObject::Create<TqxWideStringByteComparer>());
    auto locale = IqxWideStringComparerRef(
        TqxInterfacedObject::Create<TqxWideStringCompareStringWComparer>(kPolish, 0));
    auto ignoreCase =
        IqxWideStringComparerRef(TqxInterfacedObject::Create<TqxWideStringCompareStringWComparer>(
            kPolish, qxNORM_IGNORECASE));
    struct Case {
        std::u16string a, b;
        int byBytes, byLocale, byLocaleIgnoringCase;
    };
    // The byte order looks at the low byte of each unit first. Z (5A) therefore comes before a
    // (61), while the locale puts a before Z. For ł (U+0142) and m (U+006D) the low bytes 42 and
    // 6D happen to give the locale's answer too. A text that is the start of another sorts before
    // it in all three orders.
    const Case cases[] = {
        {u"", u"", 0, 0, 0},
        {u"", u"a", -1, -1, -1},
        {u"a", u"", 1, 1, 1},
        {u"a", u"a", 0, 0, 0},
        {u"ab", u"abc", -1, -1, -1},
        {u"Z", u"a", -1, 1, 1},
        {u"a", u"A", 1, -1, 0},
        // The low byte decides first: 0x0100 (low 00) before 0x0001 (low 01).
        {u"\u0100", u"\u0001", -1, 1, 1},
        {u"\u0142", u"m", -1, -1, -1},      // ł
        {u"\u0105", u"b", -1, -1, -1},      // ą
        {u"\u017A", u"\u017C", -1, -1, -1}, // ź before ż
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a.begin(), c.a.end()) + " / " +
                     std::string(c.b.begin(), c.b.end()));
        // The results are compared exactly, so a comparer has to return -1, 0 or 1 and not just a
        // number of the right sign.
        EXPECT_EQ(bytes->Compare(W(c.a), W(c.b)), c.byBytes);
        EXPECT_EQ(locale->Compare(W(c.a), W(c.b)), c.byLocale);
        EXPECT_EQ(ignoreCase->Compare(W(c.a), W(c.b)), c.byLocaleIgnoringCase);
    }
}

// ---- Transformers ---------------------------------------------------------------

// The normal forms as Python's unicodedata.normalize gave them (Unicode 14,
// which agrees with 15 on these texts), and the texts with every decimal digit
// folded to ASCII (unicodedata.decimal).
struct NormalForms {
    // The input, followed by what each folding must make of it. The nfkc and nfkd columns also
    // replace compatibility characters, such as the fi ligature by f and i.
    const char16_t* text;
    const char16_t* nfc;
    const char16_t* nfd;
    const char16_t* nfkc;
    const char16_t* nfkd;
    // Only decimal digits change here and nothing is composed or decomposed. Full-width 1 becomes
    // ASCII 1, but the superscript two and the circled one stay as they are.
    const char16_t* digits;
};
// The rows cover different rules. The letter ł has no decomposition, so it stays whole in every
// form. The Angstrom sign U+212B turns into U+00C5 even under plain composition. In the last row
// the dot below (U+0323) has a lower combining class than the tilde (U+0303), so it moves in front
// of it, and only then can n and the dot compose to U+1E47. The row before it composes Hangul jamo
// into one syllable.
const NormalForms kNormalForms[] = {
    {u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
     u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
     u"Zaz\u0307o\u0301\u0142c\u0301 ge\u0328s\u0301la\u0328 jaz\u0301n\u0301",
     u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
     u"Zaz\u0307o\u0301\u0142c\u0301 ge\u0328s\u0301la\u0328 jaz\u0301n\u0301",
     u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144"},
    {u"ZAZ\u0307O\u0301\u0141C\u0301 GE\u0328S\u0301LA\u0328 JAZ\u0301N\u0301",
     u"ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143",
     u"ZAZ\u0307O\u0301\u0141C\u0301 GE\u0328S\u0301LA\u0328 JAZ\u0301N\u0301",
     u"ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143",
     u"ZAZ\u0307O\u0301\u0141C\u0301 GE\u0328S\u0301LA\u0328 JAZ\u0301N\u0301",
     u"ZAZ\u0307O\u0301\u0141C\u0301 GE\u0328S\u0301LA\u0328 JAZ\u0301N\u0301"},
    {u"e\u0301cole", u"\u00E9cole", u"e\u0301cole", u"\u00E9cole", u"e\u0301cole", u"e\u0301cole"},
    {u"A\u030A\u212B", u"\u00C5\u00C5", u"A\u030AA\u030A", u"\u00C5\u00C5", u"A\u030AA\u030A",
     u"A\u030A\u212B"},
    {u"\uFB01\uFB02 \u01C6", u"\uFB01\uFB02 \u01C6", u"\uFB01\uFB02 \u01C6", u"fifl d\u017E",
     u"fifl dz\u030C", u"\uFB01\uFB02 \u01C6"},
    {u"\uFF21\uFF22\uFF23\uFF11\uFF12\uFF13", u"\uFF21\uFF22\uFF23\uFF11\uFF12\uFF13",
     u"\uFF21\uFF22\uFF23\uFF11\uFF12\uFF13", u"ABC123", u"ABC123", u"\uFF21\uFF22\uFF23123"},
    {u"x\u00B2 \u2460", u"x\u00B2 \u2460", u"x\u00B2 \u2460", u"x2 1", u"x2 1", u"x\u00B2 \u2460"},
    {u"\u0663\u0664 \u096A\u0968", u"\u0663\u0664 \u096A\u0968", u"\u0663\u0664 \u096A\u0968",
     u"\u0663\u0664 \u096A\u0968", u"\u0663\u0664 \u096A\u0968", u"34 42"},
    {u"\u1100\u1161\u11A8", u"\uAC01", u"\u1100\u1161\u11A8", u"\uAC01", u"\u1100\u1161\u11A8",
     u"\u1100\u1161\u11A8"},
    {u"n\u0303\u0323", u"\u1E47\u0303", u"n\u0323\u0303", u"\u1E47\u0303", u"n\u0323\u0303",
     u"n\u0303\u0323"},
};

// Gives ICU's own answer for a text.
std::u16string icuNormalize(const icu::Normalizer2* aNormalizer, std::u16string_view aText) {
    UErrorCode err = U_ZERO_ERROR;
    // The false argument says that the text is not zero-terminated. This constructor only aliases
    // the caller's characters, so they must stay alive until normalize returns. The result is
    // copied out below, before the ICU string that owns its buffer goes away.
    icu::UnicodeString out = aNormalizer->normalize(
        icu::UnicodeString(false, reinterpret_cast<const UChar*>(aText.data()),
                           int32_t(aText.size())),
        err);
    // A non-fatal check, because the fatal ASSERT macros can only be used in functions that return
    // void.
    EXPECT_TRUE(U_SUCCESS(err));
    return std::u16string(reinterpret_cast<const char16_t*>(out.getBuffer()), size_t(out.length()));
}

TEST(WideStringTransformer, FoldStringAgreesWithIcuAndPython) {
    // ICU calls do nothing once the error code holds a failure, so one check after the four calls
    // covers them all.
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(err);
    ASSERT_TRUE(U_SUCCESS(err));
    // Each call builds a new transformer. The temporary reference lives to the end of the full
    // expression, long enough for the pointer taken with Get to be used inside transform.
    auto fold = [](uint32_t aFlags) {
        return transformer<TqxWideStringFoldStringTransformer>(aFlags);
    };
    auto precompose = transformer<TqxWideStringPreComposeTransformer>();
    for (const NormalForms& f : kNormalForms) {
        SCOPED_TRACE(qxUtf16ToUtf8(f.text));
        EXPECT_EQ(U(transform(*fold(qxMAP_PRECOMPOSED).Get(), f.text)), f.nfc);
        EXPECT_EQ(U(transform(*precompose.Get(), f.text)), f.nfc);
        EXPECT_EQ(U(transform(*fold(qxMAP_COMPOSITE).Get(), f.text)), f.nfd);
        EXPECT_EQ(U(transform(*fold(qxMAP_FOLDCZONE).Get(), f.text)), f.nfkc);
        // Compatibility folding composes by default: adding the precomposed flag changes nothing,
        // while adding the composite flag gives the decomposed form.
        EXPECT_EQ(U(transform(*fold(qxMAP_FOLDCZONE | qxMAP_PRECOMPOSED).Get(), f.text)), f.nfkc);
        EXPECT_EQ(U(transform(*fold(qxMAP_EXPAND_LIGATURES).Get(), f.text)), f.nfkc);
        EXPECT_EQ(U(transform(*fold(qxMAP_FOLDCZONE | qxMAP_COMPOSITE).Get(), f.text)), f.nfkd);
        // Digit folding alone must leave everything else untouched, even a text that is not in a
        // normal form, such as e followed by a combining acute.
        EXPECT_EQ(U(transform(*fold(qxMAP_FOLDDIGITS).Get(), f.text)), f.digits);
        // Python and ICU agree on every sample.
        EXPECT_EQ(icuNormalize(nfc, f.text), f.nfc);
        EXPECT_EQ(icuNormalize(nfd, f.text), f.nfd);
        EXPECT_EQ(icuNormalize(nfkc, f.text), f.nfkc);
        EXPECT_EQ(icuNormalize(nfkd, f.text), f.nfkd);
    }
    // Digits fold after the normal form.
    EXPECT_EQ(U(transform(*fold(qxMAP_FOLDDIGITS | qxMAP_FOLDCZONE).Get(), u"\uFF11\u0663")),
              u"13");
}

TEST(WideStringTransformer, FoldStringRefusesFlagsAsTheSystemDoes) {
    // No flags at all, two values that are refused on their own, and three pairs that cannot be
    // combined: precomposed with composite, and ligature expansion with either of them.
    for (uint32_t flags :
         {0u, 0x1u, 0x100u, qxMAP_PRECOMPOSED | qxMAP_COMPOSITE,
          qxMAP_EXPAND_LIGATURES | qxMAP_PRECOMPOSED, qxMAP_EXPAND_LIGATURES | qxMAP_COMPOSITE}) {
        SCOPED_TRACE(flags);
        // Built outside the try block: bad flags do not stop the construction and are only
        // reported when a text is transformed.
        auto fold = transformer<TqxWideStringFoldStringTransformer>(flags);
        try {
            transform(*fold.Get(), u"abc");
            ADD_FAILURE() << "accepted";
        } catch (const EqxBaseException& e) {
            EXPECT_NE(qxUtf16ToUtf8(e.GetErrorString())
                          .find("TqxWideStringFoldStringTransformer.Transform/FoldStringW/1"),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(e.GetOSError(), uint32_t(EINVAL));
        }
        // An empty text never reaches the call.
        EXPECT_TRUE(transform(*fold.Get(), u"").empty());
    }
}

TEST(WideStringTransformer, CaseMappingAgreesWithIcuAndPython) {
    // Lower and upper case as Python's str.lower and str.upper gave them.
    struct Case {
        const char16_t* text;
        const char16_t* lower;
        const char16_t* upper;
    };
    const Case cases[] = {
        {u"ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143",
         u"za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
         u"ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143"},
        {u"Za\u017C\u00F3\u0142\u0107 G\u0119\u015Bl\u0105 Ja\u017A\u0144",
         u"za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105 ja\u017A\u0144",
         u"ZA\u017B\u00D3\u0141\u0106 G\u0118\u015AL\u0104 JA\u0179\u0143"},
        {u"Stra\u00DFe", u"stra\u00DFe", u"STRASSE"},
        {u"\u0130stanbul", u"i\u0307stanbul", u"\u0130STANBUL"},
        {u"\u01C5", u"\u01C6", u"\u01C4"},
        {u"\u03A3\u0391\u03A3", u"\u03C3\u03B1\u03C2", u"\u03A3\u0391\u03A3"},
        {u"", u"", u""},
    };
    auto lower = transformer<TqxWideStringLowerCaseTransformer>(kPolish);
    auto upper = transformer<TqxWideStringUpperCaseTransformer>(kPolish);
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        EXPECT_EQ(U(transform(*lower.Get(), c.text)), c.lower);
        EXPECT_EQ(U(transform(*upper.Get(), c.text)), c.upper);
        // ICU's own case mapping for Polish answers the same.
        const std::u16string_view text(c.text);
        for (bool toUpper : {false, true}) {
            // One unit can grow to at most three in a full case mapping. The extra unit leaves
            // room for a terminator and keeps the buffer from being empty when the text is. For
            // the six units of Straße this gives 19, of which the upper case uses 7.
            std::u16string icu(text.size() * 3 + 1, u'\0');
            UErrorCode err = U_ZERO_ERROR;
            const auto* src = reinterpret_cast<const UChar*>(text.data());
            auto* dst = reinterpret_cast<UChar*>(icu.data());
            const int32_t n =
                toUpper
                    ? u_strToUpper(dst, int32_t(icu.size()), src, int32_t(text.size()), "pl", &err)
                    : u_strToLower(dst, int32_t(icu.size()), src, int32_t(text.size()), "pl", &err);
            // Fatal, because the returned length is used next to resize the buffer, and after an
            // overflow it could exceed what was written.
            ASSERT_TRUE(U_SUCCESS(err));
            icu.resize(size_t(n));
            EXPECT_EQ(icu, toUpper ? c.upper : c.lower);
        }
    }
}

TEST(WideStringTransformer, LocaleMappingRefusesSortKeys) {
    try {
        // The constructor itself refuses, unlike the fold transformer, which waits for Transform.
        // The sort key flag is refused even next to a case flag that would be accepted alone.
        TqxInterfacedObject::Create<TqxWideStringLocaleMappingTransformer>(
            kPolish, qxLCMAP_SORTKEY | qxLCMAP_LOWERCASE);
        ADD_FAILURE() << "accepted";
    } catch (const EqxWideStringLocaleMappingTransformerException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeCapabilityNotSupported);
        EXPECT_EQ(e.GetErrorString(),
                  u"LCMAP_SORTKEY is not supported by TqxWideStringLocaleMappingTransformer");
    }
    // Other flags are taken as they are: without a case flag the text stays.
    auto plain = transformer<TqxWideStringLocaleMappingTransformer>(kPolish, 0u);
    EXPECT_EQ(U(transform(*plain.Get(), u"AbC")), u"AbC");
}

TEST(WideStringTransformer, TruncateNullAndHub) {
    struct Case {
        std::u16string text;
        int32_t max;
        std::u16string expected;
    };
    const Case cases[] = {
        {u"abc", 2, u"ab"},
        {u"abc", 3, u"abc"},
        {u"abc", 10, u"abc"},
        {u"abc", 0, u""},
        {u"abc", -5, u""},
        {u"ab\U0001F600", 3, u"ab"},
        {u"ab\U0001F600", 4, u"ab\U0001F600"},
        {u"\U0001F600", 1, u""},
        {u"a\xDE00", 2, u"a\xDE00"}, // a lone low surrogate stays
        {u"a\xD800", 2, u"a\xD800"}, // not cut: the text is not longer
        {u"a\xD800z", 2, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        auto truncate = transformer<TqxWideStringTruncateTransformer>(c.max);
        EXPECT_EQ(U(transform(*truncate.Get(), c.text)), c.expected);
    }
    auto null = transformer<TqxWideStringNullTransformer>();
    EXPECT_EQ(U(transform(*null.Get(), u"Ab\0c")), u"Ab\0c");

    // Each transformer gets the previous one's output: straße becomes STRASSE, then STR.
    auto hub = transformer<TqxWideStringTransformerHub>(std::vector<IqxWideStringTransformerRef>{
        transformer<TqxWideStringUpperCaseTransformer>(kPolish),
        transformer<TqxWideStringTruncateTransformer>(3)});
    EXPECT_EQ(U(transform(*hub.Get(), u"stra\u00DFe")), u"STR");
    // The same kinds of steps in the other order. The cut to 5 gives straß, and upper-casing then
    // makes it STRASS, so a limit applied early does not bound the final length.
    auto reversed =
        transformer<TqxWideStringTransformerHub>(std::vector<IqxWideStringTransformerRef>{
            transformer<TqxWideStringTruncateTransformer>(5),
            transformer<TqxWideStringUpperCaseTransformer>(kPolish)});
    EXPECT_EQ(U(transform(*reversed.Get(), u"stra\u00DFe")), u"STRASS");
    // A hub without transformers passes the text through.
    auto empty =
        transformer<TqxWideStringTransformerHub>(std::vector<IqxWideStringTransformerRef>{});
    EXPECT_EQ(U(transform(*empty.Get(), u"xY")), u"xY");
}

TEST(WideStringTransformer, ListsShareTransformersByCount) {
    auto lower = transformer<TqxWideStringLowerCaseTransformer>(kPolish);
    // The interface reference is cast back to the class to reach the count. The raw pointer adds
    // no reference of its own and relies on the variable above to keep the object alive.
    auto* object = static_cast<TqxWideStringLowerCaseTransformer*>(lower.Get());
    EXPECT_EQ(object->RefCount(), 1);
    {
        TqxWideStringList first({}, lower);
        TqxWideStringList second({}, lower);
        // One reference from the local variable and one from each list. Both lists give theirs
        // back when the block ends.
        EXPECT_EQ(object->RefCount(), 3);
    }
    EXPECT_EQ(object->RefCount(), 1);
}

// ---- Lists ----------------------------------------------------------------------

TEST(WideStringList, ThreeFormsOfAddAndInsert) {
    // The marker passed below stands for this page, so it must be set before the 8-bit strings are
    // added.
    qxSetDefaultCodePage(1250);
    TqxWideStringList list;
    int object = 0;
    EXPECT_EQ(list.Add(W(u"one")), 0);
    EXPECT_EQ(list.Add(u"two"), 1);
    EXPECT_EQ(list.Add("\xB9", qxDefaultCodePageMarker), 2); // ą in 1250
    EXPECT_EQ(list.Add("\xE0", 1252), 3);                    // à in 1252
    EXPECT_EQ(list.AddObject(u"five", &object), 4);
    list.Insert(0, "\xB3", qxDefaultCodePageMarker); // ł
    // After the insert at 0 the list holds six strings, so index 6 is its end. The same insert has
    // moved five, and its object, from 4 to 5.
    list.InsertObject(6, u"last", &object);
    list.Append(u"appended");
    EXPECT_EQ(linesOf(list),
              (std::vector<std::u16string>{u"\u0142", u"one", u"two", u"\u0105", u"\u00E0", u"five",
                                           u"last", u"appended"}));
    EXPECT_EQ(list.wsGetObject(5), &object);
    EXPECT_EQ(list.wsGetObject(6), &object);
    // The object is attached to two strings, and the lower index is returned.
    EXPECT_EQ(list.IndexOfObject(&object), 5);
    // Strings added without an object hold a null one, so searching for null finds the first of
    // them.
    EXPECT_EQ(list.IndexOfObject(nullptr), 0);
    EXPECT_EQ(list.IndexOf(u"two"), 2);
    EXPECT_EQ(list.IndexOf(u"Two"), -1);
}

TEST(WideStringList, RefusalsAndTheirTexts) {
    TqxWideStringList list;
    list.Add(u"a");
    // Runs an action that must be refused and compares the whole message, including the index
    // quoted in it.
    const auto expectError = [](auto&& aAction, const char16_t* aText) {
        try {
            aAction();
            ADD_FAILURE() << "accepted";
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), aText);
        }
    };
    expectError([&] { list.wsGetString(1); }, u"List index out of bounds (1)");
    expectError([&] { list.wsGetString(-1); }, u"List index out of bounds (-1)");
    expectError([&] { list.wsPutObject(2, nullptr); }, u"List index out of bounds (2)");
    expectError([&] { list.wsGetObject(1); }, u"List index out of bounds (1)");
    expectError([&] { list.Delete(1); }, u"List index out of bounds (1)");
    // Index 0 exists and 1 does not, and the message names the bad one.
    expectError([&] { list.Exchange(0, 1); }, u"List index out of bounds (1)");
    // Inserting takes one index more than reading does: with one string, 0 and 1 are valid and 2
    // is not.
    expectError([&] { list.Insert(2, u"x"); }, u"List index out of bounds (2)");
    expectError([&] { list.Insert(-1, u"x"); }, u"List index out of bounds (-1)");
    list.Insert(1, u"b"); // at Count: allowed
    list.SetSorted(true);
    // A position chosen by the caller could break the order that Find depends on, so inserting and
    // overwriting by index are both refused while the list is sorted.
    expectError([&] { list.Insert(0, u"x"); }, u"Operation not allowed on sorted list");
    expectError([&] { list.wsPutString(0, W(u"x")); }, u"Operation not allowed on sorted list");
    list.SetDuplicates(dupError);
    expectError([&] { list.Add(u"a"); }, u"String list does not allow duplicates");
    // None of the refused calls may have changed the list.
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"b"}));
}

TEST(WideStringList, SortedAddFindAndDuplicates) {
    TqxWideStringList list;
    list.SetSorted(true);
    for (auto s : {u"m", u"c", u"x", u"a", u"q"})
        list.Add(s);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"c", u"m", u"q", u"x"}));
    struct Case {
        std::u16string s;
        bool found;
        int32_t index;
    };
    // When nothing matches, Find answers the position where the text would go: b belongs between a
    // and c, so 1, and z goes after everything, so 5, which equals the count. IndexOf turns the
    // same misses into -1.
    for (const Case& c :
         {Case{u"a", true, 0}, Case{u"x", true, 4}, Case{u"m", true, 2}, Case{u"", false, 0},
          Case{u"b", false, 1}, Case{u"n", false, 3}, Case{u"z", false, 5}}) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.s));
        // Starts at a value that no search gives, so a Find that leaves the index unset is
        // noticed.
        int32_t index = -7;
        EXPECT_EQ(list.Find(W(c.s), index), c.found);
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(list.IndexOf(c.s), c.found ? c.index : -1);
    }
    list.SetDuplicates(dupAccept);
    const int32_t at = list.Add(u"m");
    // Either side of the equal string keeps the order, so the test does not fix which one is used.
    EXPECT_TRUE(at == 2 || at == 3);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"c", u"m", u"m", u"q", u"x"}));
    // Clearing the flag keeps the order; setting it on an unsorted list sorts.
    list.SetSorted(false);
    // Allowed again now that the flag is cleared, and it puts zz in front of a, so setting the
    // flag once more has real sorting to do.
    list.Insert(0, u"zz");
    list.SetSorted(true);
    EXPECT_EQ(linesOf(list),
              (std::vector<std::u16string>{u"a", u"c", u"m", u"m", u"q", u"x", u"zz"}));
}

TEST(WideStringList, SortAgreesWithStdSortOnManyOrders) {
    // The fixed seed makes every run see the same lists, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const int n = int(random() % 300);
        std::vector<std::u16string> texts;
        for (int i = 0; i < n; ++i) {
            std::u16string s;
            const int length = int(random() % 4);
            // Odd rounds use only three letters. With lengths of 0 to 3 that gives at most 1 + 3 +
            // 9 + 27 = 40 different texts, so longer lists are full of duplicates.
            for (int j = 0; j < length; ++j)
                s += char16_t(u'a' + random() % (round % 2 ? 3 : 26));
            texts.push_back(s);
        }
        if (round % 5 == 1)
            std::sort(texts.begin(), texts.end());
        // Sorting through reverse iterators leaves the texts in descending order. Together with
        // the ascending rounds above, this covers input that is already ordered one way or the
        // other.
        if (round % 5 == 2)
            std::sort(texts.rbegin(), texts.rend());
        TqxWideStringList list;
        for (const auto& s : texts)
            list.Add(s);
        list.Sort();
        // std::sort compares whole units. The texts hold only the letters a to z, whose high byte
        // is zero, so a byte order with the low byte first agrees with it.
        std::sort(texts.begin(), texts.end());
        ASSERT_EQ(linesOf(list), texts) << "round " << round;
    }
}

// A comparer after McIlroy's adversary ("A killer adversary for quicksort"),
// turned round so that every pivot it meets becomes the largest of its part:
// values are frozen from the top down, and items not yet frozen ("gas") sort
// below every frozen one. It notes how deep the stack went below the sort.
class TAdversaryComparer : public TqxWideStringComparerBase {
public:
    // Everything starts as gas. Each item is frozen at most once, so the values run from the count
    // minus 1 down to 0 and never reach the gas marker.
    explicit TAdversaryComparer(int32_t aCount) : values_(size_t(aCount), kGas), next_(aCount) {}

    // Two gas items cannot be answered for, so one of them is frozen first, just below all values
    // given out so far. Earlier answers stay true, since a gas item was already reported as
    // smaller than every frozen one. With 4 items, comparing 0 and 1 freezes item 0 at 3, makes
    // item 1 the candidate and answers 1.
    int Compare(const TqxWideString& a, const TqxWideString& b) override {
        NoteDepth();
        const size_t x = indexOf(a), y = indexOf(b);
        // The candidate is the gas item that last met a frozen one, which in a partition step is
        // likely to be the pivot. Freezing it makes it larger than all the remaining gas.
        if (values_[x] == kGas && values_[y] == kGas)
            values_[x == candidate_ ? x : y] = --next_;
        if (values_[x] == kGas)
            candidate_ = x;
        else if (values_[y] == kGas)
            candidate_ = y;
        return values_[x] < values_[y] ? -1 : (values_[x] > values_[y] ? 1 : 0);
    }

    // The frozen value, or -1 for gas.
    int32_t ValueOf(const TqxWideString& s) const { return values_[indexOf(s)]; }
    // Must be called before the sort, from the frame that the depth is measured against.
    void SetTop(const char* aTop) { top_ = aTop; }
    // Assumes a stack that grows towards lower addresses. It means something only after SetTop and
    // at least one comparison have set both ends.
    size_t Depth() const { return size_t(top_ - lowest_); }

private:
    static constexpr int32_t kGas = -1;

    // Undoes the encoding used when the list is filled: the low 16 bits of the item number are in
    // the first unit and the high bits in the second. Every string needs two units, and zero units
    // must survive storage.
    static size_t indexOf(const TqxWideString& s) { return size_t(s[0]) | (size_t(s[1]) << 16); }

    // Kept out of line so that it has a frame of its own, and the address it reads reflects how
    // deep the current call is.
    __attribute__((noinline)) void NoteDepth() {
        const char* frame = static_cast<const char*>(__builtin_frame_address(0));
        if (lowest_ == nullptr || frame < lowest_)
            lowest_ = frame;
    }

    // Indexed by item number, not by position in the list, so it stays valid while the sort moves
    // strings about.
    std::vector<int32_t> values_;
    // The value given out last. It is lowered before each use.
    int32_t next_;
    size_t candidate_ = 0;
    const char* top_ = nullptr;
    const char* lowest_ = nullptr;
};

TEST(WideStringList, SortStaysShallowOnAnAdversarialOrder) {
    // The sort used to recurse into the left part and loop over the right
    // one; against this comparer the left part is always the large one, so
    // the stack went as deep as the list is long (about 100 bytes a level).
    constexpr int32_t kCount = 4000;
    auto* adversary = TqxInterfacedObject::Create<TAdversaryComparer>(kCount);
    // The list's reference keeps the comparer alive, so the raw pointer above may be used only as
    // long as this list exists.
    TqxWideStringList list{IqxWideStringComparerRef(adversary)};
    list.SetCapacity(kCount);
    for (int32_t i = 0; i < kCount; ++i)
        list.Add(TqxWideString{char16_t(i & 0xFFFF), char16_t(i >> 16)});
    adversary->SetTop(static_cast<const char*>(__builtin_frame_address(0)));
    list.Sort();
    // At about 100 bytes a level, one level per item would need some 400,000 bytes, far above this
    // limit of 65,536. A sort whose depth grows slowly with the count stays well under it.
    EXPECT_LT(adversary->Depth(), size_t(64 * 1024)) << "bytes of stack below the sort";
    // Checks the result against the values that the comparer settled on during the sort, since the
    // order did not exist beforehand.
    for (int32_t i = 1; i < kCount; ++i)
        ASSERT_LE(adversary->ValueOf(list.StringAt(i - 1)), adversary->ValueOf(list.StringAt(i)))
            << i;
}

TEST(WideStringList, CapacityGrowsByAQuarter16Or4) {
    TqxWideStringList list;
    std::vector<int32_t> capacities;
    for (int i = 0; i < 120; ++i) {
        list.Add(u"x");
        if (capacities.empty() || capacities.back() != list.GetCapacity())
            capacities.push_back(list.GetCapacity());
    }
    // The step depends on the current capacity: 4 up to 8, then 16 up to 64, then a quarter
    // rounded down. So 12 grows to 28, 60 to 76, and from there 76 + 19 = 95, 95 + 23 = 118 and
    // 118 + 29 = 147.
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118, 147}));
    // A capacity below the count is not refused: the strings past it are dropped, here 117 of the
    // 120.
    list.SetCapacity(3);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.GetCapacity(), 3);
    list.Add(u"y");
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"x", u"x", u"x", u"y"}));
    EXPECT_THROW(list.SetCapacity(-1), EStringListError);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clearing also gives up the storage, so the next add starts from a capacity of zero.
    EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(WideStringList, NotificationsOnlyOutsideUpdates) {
    TqxWideStringList list;
    std::u16string log;
    // The log takes one mark for each notification, so comparing it checks both their number and
    // their order.
    list.SetOnChanging([&](TqxWideStringList&) { log += u'<'; });
    list.SetOnChange([&](TqxWideStringList&) { log += u'>'; });
    list.Add(u"a");
    EXPECT_EQ(log, u"<>");
    log.clear();
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add(u"b");
    list.Delete(0);
    list.EndUpdate();
    // Updates nest. The first EndUpdate only leaves the inner one, so the closing notification
    // waits for the second, and the two changes in between share a single pair.
    EXPECT_EQ(log, u"<");
    list.EndUpdate();
    EXPECT_EQ(log, u"<>");
    log.clear();
    list.SetText(W(u"x\ny\nz"));
    // Replacing the whole text counts as one change, however many lines it adds.
    EXPECT_EQ(log, u"<>");
    log.clear();
    list.Exchange(0, 2);
    list.Move(0, 1);
    EXPECT_EQ(log, u"<><>");
    // The exchange turns x, y, z into z, y, x, and the move then takes z to index 1.
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"y", u"z", u"x"}));
    log.clear();
    list.Clear();
    list.Clear(); // empty: no notification
    EXPECT_EQ(log, u"<>");
    {
        TqxWideStringList dying;
        dying.Add(u"a");
        // Set after the add, so only the destruction of the list could write this mark. The list
        // still holds a string at that point and must stay silent.
        dying.SetOnChanging([&](TqxWideStringList&) { log += u'!'; });
    }
    EXPECT_EQ(log, u"<>");
}

TEST(WideStringList, ExchangeMoveAndObjects) {
    TqxWideStringList list;
    // Only the addresses serve, as distinct objects. The values are never read.
    int objects[4];
    for (int i = 0; i < 4; ++i)
        list.AddObject(std::u16string(1, char16_t(u'a' + i)), &objects[i]);
    list.Exchange(0, 3);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"d", u"b", u"c", u"a"}));
    EXPECT_EQ(list.wsGetObject(0), &objects[3]);
    EXPECT_EQ(list.wsGetObject(3), &objects[0]);
    list.Move(0, 2);
    // The target index is the place in the finished list: d leaves index 0, b and c close up, and
    // d lands at 2.
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"b", u"c", u"d", u"a"}));
    EXPECT_EQ(list.wsGetObject(2), &objects[3]);
    list.Move(3, 3);
    list.Move(3, 0);
    EXPECT_EQ(linesOf(list), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
    EXPECT_EQ(list.wsGetObject(0), &objects[0]);
    list.wsPutString(1, W(u"B"));
    // Overwriting a string keeps the object attached to it.
    EXPECT_EQ(list.wsGetObject(1), &objects[1]);
    EXPECT_EQ(U(list.GetSeparatedText(W(u", "))), u"a, B, c, d");
    EXPECT_EQ(U(list.GetSeparatedText(u';')), u"a;B;c;d");
    EXPECT_EQ(U(list.GetText()), u"a\u2028B\u2028c\u2028d");
    TqxWideStringList empty;
    EXPECT_TRUE(empty.GetSeparatedText(u';').empty());
}

TEST(WideStringList, AssignAddStringsAndEquals) {
    int object = 0;
    TStringList strings;
    strings.Add(u"x");
    strings.AddObject(u"\u0105", &object);

    TqxWideStringList lower({}, transformer<TqxWideStringUpperCaseTransformer>(kPolish));
    lower.Add(u"old");
    lower.Assign(strings);
    // Assigning drops the old string and passes the new ones through this list's transformer. The
    // objects come along unchanged.
    EXPECT_EQ(linesOf(lower), (std::vector<std::u16string>{u"X", u"\u0104"}));
    EXPECT_EQ(lower.wsGetObject(1), &object);

    TqxWideStringList plain;
    plain.Add(u"keep");
    plain.AddStrings(strings);
    EXPECT_EQ(linesOf(plain), (std::vector<std::u16string>{u"keep", u"x", u"\u0105"}));
    // The source grows while it is being read, so the number of strings to copy has to be fixed
    // beforehand: 3 + 3 = 6.
    plain.AddStrings(plain); // each string of itself once
    EXPECT_EQ(plain.Count(), 6);

    TqxWideStringList copy;
    copy.Assign(lower);
    EXPECT_TRUE(copy.Equals(lower));
    EXPECT_EQ(copy.wsGetObject(1), &object);
    // Assigning a list to itself must not clear it before reading it.
    copy.Assign(copy);
    EXPECT_EQ(copy.Count(), 2);

    TqxWideStringList target;
    lower.AssignTo(target);
    EXPECT_TRUE(target.Equals(lower));
    TStringList back;
    back.Add(u"gone");
    lower.AssignTo(back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_EQ(back.Strings(0), u"X");
    EXPECT_EQ(back.Objects(1), &object);

    TqxWideStringList other;
    other.Add(u"X");
    EXPECT_FALSE(other.Equals(lower));
    other.Add(u"\u0105"); // differs by bytes
    EXPECT_FALSE(other.Equals(lower));
    TqxWideStringList ignoringCase(
        IqxWideStringComparerRef(TqxInterfacedObject::Create<TqxWideStringCompareStringWComparer>(
            kPolish, qxNORM_IGNORECASE)));
    ignoringCase.Add(u"x");
    ignoringCase.Add(u"\u0105");
    // The comparer of the list on which Equals is called decides: this list ignores case, though
    // the argument was built without a comparer.
    EXPECT_TRUE(ignoringCase.Equals(lower));
}

TEST(WideStringList, NamesAndValues) {
    TqxWideStringList list({}, transformer<TqxWideStringLowerCaseTransformer>(kPolish));
    // Every line is lower-cased as it is stored, so two entries with the name key result, at 1 and
    // 2.
    list.SetText(W(u"no equals\nKey=Value\nkey=second\n=empty name\nlong name here=1"));
    struct Case {
        std::u16string name;
        int32_t index;
        std::u16string value;
    };
    // The name asked for is transformed too, so KEY finds key, and the first of equal names wins.
    // A line without an equals sign has no name and is not found by its text, while a line that
    // begins with the sign has an empty name.
    for (const Case& c :
         {Case{u"KEY", 1, u"value"}, Case{u"no equals", -1, u""}, Case{u"", 3, u"empty name"},
          Case{u"long name here", 4, u"1"}, Case{u"missing", -1, u""}}) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.name));
        EXPECT_EQ(list.IndexOfName(W(c.name)), c.index);
        EXPECT_EQ(U(list.wsGetValue(W(c.name))), c.value);
    }
    EXPECT_EQ(U(list.wsGetName(0)), u"");
    EXPECT_EQ(U(list.wsGetName(1)), u"key");
    list.wsSetValue(W(u"key"), W(u"NEW"));
    // The new value is lower-cased like any other text, and only the first of the two entries
    // changes.
    EXPECT_EQ(U(list.wsGetString(1)), u"key=new");
    list.wsSetValue(W(u"added"), W(u"v"));
    EXPECT_EQ(U(list.wsGetString(5)), u"added=v");
    // An empty value deletes the entry instead of storing key= with nothing after it, so the later
    // lines move up by one.
    list.wsSetValue(W(u"key"), {});
    EXPECT_EQ(list.IndexOfName(W(u"key")), 1); // the second entry of that name
    EXPECT_EQ(U(list.wsGetValue(W(u"key"))), u"second");
    list.wsSetValue(W(u"nothing"), {});
    // Six lines after the addition, less the deleted one. An empty value for an unknown name
    // neither adds nor removes anything.
    EXPECT_EQ(list.Count(), 5);

    // A transformer that changes lengths: the value starts after the stored "=".
    TqxWideStringList upper({}, transformer<TqxWideStringUpperCaseTransformer>(kPolish));
    upper.Add(u"stra\u00DFe=1");
    EXPECT_EQ(upper.IndexOfName(W(u"stra\u00DFe")), 0);
    // The name given has 6 units, but the stored one, STRASSE, has 7. Skipping the length of the
    // name given plus one would answer =1 instead of 1.
    EXPECT_EQ(U(upper.wsGetValue(W(u"stra\u00DFe"))), u"1");
}

TEST(WideStringList, TextSplitsAtEveryLineEnd) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> lines;
    };
    // CR LF is one break, but LF CR is two, with an empty line between them. A zero unit, a
    // vertical tab, a form feed, U+2028 and U+2029 break lines too, while U+0085 does not. The
    // text with a zero unit is given its length, as the literal would otherwise end there.
    const Case cases[] = {
        {u"", {}},
        {u"a", {u"a"}},
        {u"a\n", {u"a"}},
        {u"\n", {u""}},
        {u"\r\n", {u""}},
        {u"\n\n", {u"", u""}},
        {u"a\r\n\r\nb", {u"a", u"", u"b"}},
        {u"a\n\rb", {u"a", u"", u"b"}},
        {std::u16string(u"a\0b", 3), {u"a", u"b"}},
        {u"a\vb\fc", {u"a", u"b", u"c"}},
        {u"a\u2028b\u2029c", {u"a", u"b", u"c"}},
        {u"a\u0085b", {u"a\u0085b"}},
        {u"a\r", {u"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxWideStringList list;
        // An earlier line must go even when the new text is empty.
        list.Add(u"old");
        list.SetText(W(c.text));
        EXPECT_EQ(linesOf(list), c.lines);
    }
}

TEST(WideStringList, LoadFromStreamByteOrderMarksAndCodePages) {
    qxSetDefaultCodePage(1250);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool forceUnicode;
        uint16_t codePage;
        std::vector<std::u16string> lines;
    };
    // Without a mark the bytes are 8-bit text in the code page, unless Unicode is forced, when
    // they are read as little-endian units. A big-endian mark is obeyed even then: FE FF 00 61
    // gives a, not U+6100. An odd last byte makes no unit and is dropped, so a single forced byte
    // gives no lines.
    const Case cases[] = {
        {"empty", {}, false, qxDefaultCodePageMarker, {}},
        {"empty forced", {}, true, qxDefaultCodePageMarker, {}},
        {"one ANSI byte", {'a'}, false, qxDefaultCodePageMarker, {u"a"}},
        {"one byte forced", {'a'}, true, qxDefaultCodePageMarker, {}},
        {"BOM alone", {0xFF, 0xFE}, false, qxDefaultCodePageMarker, {}},
        {"LE odd byte", {0xFF, 0xFE, 'a', 0, 'b'}, false, qxDefaultCodePageMarker, {u"a"}},
        {"BE odd byte", {0xFE, 0xFF, 0, 'a', 0}, false, qxDefaultCodePageMarker, {u"a"}},
        {"BE Polish",
         {0xFE, 0xFF, 0x01, 0x05, 0x20, 0x28, 0x01, 0x42},
         false,
         qxDefaultCodePageMarker,
         {u"\u0105", u"\u0142"}},
        {"forced LE", {'a', 0, '\n', 0, 'b', 0}, true, qxDefaultCodePageMarker, {u"a", u"b"}},
        {"forced keeps a BE mark", {0xFE, 0xFF, 0, 'a'}, true, qxDefaultCodePageMarker, {u"a"}},
        {"ANSI 1250",
         {0xB9, 0xEA, '\r', '\n', 'x'},
         false,
         qxDefaultCodePageMarker,
         {u"\u0105\u0119", u"x"}},
        {"ANSI 1252", {0xE0, 0xE9}, false, 1252, {u"\u00E0\u00E9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading starts at the stream's position.
        std::vector<uint8_t> bytes = {'s', 'k', 'i', 'p'};
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        TqxStaticMemoryStream stream(bytes.data(), int64_t(bytes.size()));
        // The four bytes in front must be ignored, and a byte order mark is looked for here, not
        // at the start of the stream.
        stream.SetPosition(4);
        TqxWideStringList list;
        list.Add(u"old");
        list.LoadFromStream(stream, c.forceUnicode, c.codePage);
        EXPECT_EQ(linesOf(list), c.lines);
        // The load uses up the stream to its end, including an odd byte that it drops.
        EXPECT_EQ(stream.Position(), int64_t(bytes.size()));
    }
}

TEST(WideStringList, SaveToStreamForms) {
    qxSetDefaultCodePage(1250);
    TqxWideStringList list;
    list.Add(u"\u0105");
    list.Add(u"b");
    struct Case {
        bool unicode, withBOM;
        uint16_t codePage;
        std::vector<uint8_t> bytes;
    };
    // In 8-bit form no mark is written even if one is asked for. The separator U+2028 has no place
    // in these code pages and becomes a question mark, as does ą in 1252, so such a save does not
    // keep the lines apart.
    const Case cases[] = {
        {true, true, 0, {0xFF, 0xFE, 0x05, 0x01, 0x28, 0x20, 'b', 0}},
        {true, false, 0, {0x05, 0x01, 0x28, 0x20, 'b', 0}},
        {false, true, qxDefaultCodePageMarker, {0xB9, '?', 'b'}},
        {false, false, 1252, {'?', '?', 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.unicode << c.withBOM << c.codePage);
        TqxMemoryStream stream;
        list.SaveToStream(stream, c.unicode, c.withBOM, c.codePage);
        EXPECT_EQ(bytesOf(stream), c.bytes);
    }
    // Unicode round trip.
    TqxMemoryStream stream;
    // Saving and loading both use their default arguments here, so the two sets of defaults have
    // to fit each other.
    list.SaveToStream(stream);
    stream.SetPosition(0);
    TqxWideStringList back;
    back.LoadFromStream(stream);
    EXPECT_TRUE(back.Equals(list));
}

TEST(WideStringList, FilesThroughThePlatform) {
    // The process number keeps test runs that go on at the same time out of each other's folder.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("qxllWideStringList_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::u16string name = qxUtf8ToUtf16((folder / "lines.txt").string());
    TqxWideStringList list;
    list.SetText(W(u"pierwsza\u2028\u017Caba"));
    list.SaveToFile(name);
    list.SaveToFile(name); // truncates
    TqxWideStringList back;
    back.LoadFromFile(name);
    EXPECT_EQ(linesOf(back), (std::vector<std::u16string>{u"pierwsza", u"\u017Caba"}));
    list.SaveToFile(name, false, false, 1250);
    // Eight bytes for pierwsza, one question mark in place of the separator and four for żaba,
    // with no mark in front. A file left longer by the earlier Unicode saves would show here.
    EXPECT_EQ(std::filesystem::file_size(folder / "lines.txt"), 13u);
    back.LoadFromFile(name, false, 1250);
    // The question mark is ordinary text when read back, so the two lines have become one.
    EXPECT_EQ(linesOf(back), (std::vector<std::u16string>{u"pierwsza?\u017Caba"}));
    try {
        back.LoadFromFile(qxUtf8ToUtf16((folder / "missing.txt").string()));
        ADD_FAILURE() << "loaded a missing file";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetOSError(), uint32_t(ENOENT));
    }
    std::filesystem::remove_all(folder);
}

TEST(WideStringList, FormPropertyWideStrings) {
    TqxWideStringList list;
    list.SetText(W(u"a\nb"));
    TqxWideStringList empty;
    TqxWideStringList same;
    same.SetText(W(u"a\nb"));
    struct Case {
        const char* name;
        const TqxWideStrings* self;
        const TqxWideStrings* ancestor;
        bool written;
    };
    // Without an ancestor the property is written when the list has lines. With one, it is written
    // when the two differ. The last case matters: an empty list must be written if its ancestor
    // has lines, or reading it back would leave the ancestor's lines in place.
    for (const Case& c :
         {Case{"not empty", &list, nullptr, true}, Case{"empty", &empty, nullptr, false},
          Case{"as the ancestor", &list, &same, false},
          Case{"unlike the ancestor", &list, &empty, true},
          Case{"empty unlike the ancestor", &empty, &list, true}}) {
        SCOPED_TRACE(c.name);
        TqxMemoryStream stream;
        {
            // The inner block destroys the writer before the size of the stream is looked at.
            TqxWriter writer(stream);
            c.self->DefineProperties(writer, c.ancestor);
        }
        EXPECT_EQ(stream.Size() > 0, c.written);
        if (!c.written)
            continue;
        stream.SetPosition(0);
        TqxReader reader(stream);
        // The name has to be taken off the stream first, because ReadWideStringsProperty reads
        // only the value after it.
        EXPECT_EQ(reader.ReadIdent(), TqxWideStrings::kWideStringsProperty);
        TqxWideStringList back;
        back.ReadWideStringsProperty(reader);
        EXPECT_TRUE(back.Equals(*c.self));
    }
    // The value may also come as an 8-bit or a UTF-8 string.
    for (TValueType type : {vaString, vaUTF8String, vaLString}) {
        SCOPED_TRACE(int(type));
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            // C5 BC is ż in UTF-8, and BF is ż in code page 1250, so all three types must give the
            // same two lines.
            const std::string bytes = type == vaUTF8String ? "x\xC5\xBC\ny" : "x\xBF\ny";
            writer.WriteValue(type);
            if (type == vaString) {
                // This type has a length of one byte. The other two have four, lowest byte first,
                // and filling only the lowest is enough for texts of 4 or 5 bytes.
                writer.Write(std::string(1, char(bytes.size())).data(), 1);
            } else {
                const int32_t n = int32_t(bytes.size());
                const uint8_t length[4] = {uint8_t(n), 0, 0, 0};
                writer.Write(length, 4);
            }
            writer.Write(bytes.data(), int32_t(bytes.size()));
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        TqxWideStringList back;
        back.ReadWideStringsProperty(reader);
        EXPECT_EQ(linesOf(back), (std::vector<std::u16string>{u"x\u017C", u"y"}));
    }
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        writer.WriteInteger(int32_t(5));
    }
    stream.SetPosition(0);
    TqxReader reader(stream);
    // A value that is not a string is refused with a read error.
    EXPECT_THROW(list.ReadWideStringsProperty(reader), EReadError);
}

} // namespace qxllWideStringList_test
