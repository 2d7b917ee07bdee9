#include "engine/ll/containers/qxllStreams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/memory/qxllTestAllocationProbe.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"

namespace qxllStreams_test {

using Bytes = std::vector<uint8_t>;

// The bytes a write produces.
template <class F>
Bytes written(F write) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        write(writer);
    }
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// A reader over fixed bytes.
struct TBytesReader {
    explicit TBytesReader(Bytes b) : bytes(std::move(b)), stream(bytes.data(), bytes.size()) {}
    Bytes bytes;
    TqxStaticMemoryStream stream;
};


TEST(qxllStreams, EncodingExamplesByteForByte) {
    const struct {
        const char* what;
        Bytes bytes;
        Bytes expected;
    } cases[] = {
        {"empty string", written([](TqxWriter& w) { w.WriteString(u""); }), {18, 0, 0, 0, 0}},
        {"abc", written([](TqxWriter& w) { w.WriteString(u"abc"); }), {6, 3, 97, 98, 99}},
        {"four-letter Polish word",
         written([](TqxWriter& w) { w.WriteString(u"żółw"); }),
         {20, 7, 0, 0, 0, 0xC5, 0xBC, 0xC3, 0xB3, 0xC5, 0x82, 'w'}},
        {"one Polish letter",
         written([](TqxWriter& w) { w.WriteString(u"ą"); }),
         {18, 1, 0, 0, 0, 0x05, 0x01}},
        {"127", written([](TqxWriter& w) { w.WriteInteger(127); }), {2, 127}},
        {"128", written([](TqxWriter& w) { w.WriteInteger(128); }), {3, 128, 0}},
        {"-32769",
         written([](TqxWriter& w) { w.WriteInteger(-32769); }),
         {4, 0xFF, 0x7F, 0xFF, 0xFF}},
        {"2^32",
         written([](TqxWriter& w) { w.WriteInteger(int64_t(4294967296)); }),
         {19, 0, 0, 0, 0, 1, 0, 0, 0}},
        {"int64 that fits", written([](TqxWriter& w) { w.WriteInteger(int64_t(-1)); }), {2, 0xFF}},
        {"booleans",
         written([](TqxWriter& w) {
             w.WriteBoolean(true);
             w.WriteBoolean(false);
         }),
         {9, 8}},
        {"identifiers",
         written([](TqxWriter& w) {
             w.WriteIdent(u"FALSE");
             w.WriteIdent(u"true");
             w.WriteIdent(u"NULL");
             w.WriteIdent(u"Nil");
             w.WriteIdent(u"EDV");
         }),
         {8, 9, 0, 13, 7, 3, 'E', 'D', 'V'}},
        {"wide string",
         written([](TqxWriter& w) { w.WriteWideString(u"ab"); }),
         {18, 2, 0, 0, 0, 'a', 0, 'b', 0}},
        {"ANSI string", written([](TqxWriter& w) { w.WriteAnsiString("\xB9"); }), {6, 1, 0xB9}},
        {"ANSI char", written([](TqxWriter& w) { w.WriteAnsiChar('x'); }), {6, 1, 'x'}},
        {"float 1.0",
         written([](TqxWriter& w) { w.WriteFloat(1.0); }),
         {5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {"GUID",
         written([](TqxWriter& w) {
             TGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
             w.WriteGuid(g);
         }),
         {10, 16, 0, 0, 0, 4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"empty byte array", written([](TqxWriter& w) { w.WriteBytes({}); }), {10, 0, 0, 0, 0}},
        {"list",
         written([](TqxWriter& w) {
             w.WriteListBegin();
             w.WriteInteger(1);
             w.WriteListEnd();
         }),
         {1, 2, 1, 0}},
        {"currency",
         written([](TqxWriter& w) { w.WriteCurrency(15000); }),
         {16, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.what;

    const std::u16string ascii300(300, u'x');
    const Bytes long300 = written([&](TqxWriter& w) { w.WriteString(ascii300); });
    ASSERT_EQ(long300.size(), 305u);
    EXPECT_EQ(Bytes(long300.begin(), long300.begin() + 5), (Bytes{12, 44, 1, 0, 0}));
    EXPECT_EQ(long300[5], 'x');
    const Bytes ansi256 = written([](TqxWriter& w) { w.WriteAnsiString(std::string(256, 'y')); });
    EXPECT_EQ(Bytes(ansi256.begin(), ansi256.begin() + 5), (Bytes{12, 0, 1, 0, 0}));
}

TEST(qxllStreams, EveryValueTypeRoundTrips) {
    TGUID guid{0xDEADBEEF, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    TStringList strings;
    strings.Add(u"jeden");
    strings.Add(u"dwa ż");
    const std::vector<TqxVariant> variants = {
        TqxVariant(),
        TqxVariant::Null(),
        TqxVariant(int8_t(-5)),
        TqxVariant(int16_t(-300)),
        TqxVariant(100000),
        TqxVariant(int64_t(1) << 40),
        TqxVariant(1.5f),
        TqxVariant(3.25),
        TqxVariant(TqxCurrency{-123456}),
        TqxVariant(TqxDateTime{42064.5}),
        TqxVariant(true),
        TqxVariant(u"łódź"),
    };
    TqxMemoryStream stream;
    {
        TqxWriter w(stream);
        w.WriteInteger(-7);
        w.WriteInteger(int64_t(-5000000000));
        w.WriteBoolean(true);
        w.WriteString(u"Zażółć gęślą jaźń");
        w.WriteString(std::u16string(70000, u'q'));
        w.WriteWideString(u"wide");
        w.WriteAnsiString("ansi");
        w.WriteAnsiChar('c');
        w.WriteIdent(u"TqxFieldDescriptor");
        w.WriteIdent(u"nil");
        w.WriteFloat(-0.1);
        w.WriteGuid(guid);
        w.WriteBinary("\x01\x02\x03", 3);
        w.WriteBytes({9, 8, 7});
        w.WriteStrings(strings);
        w.WriteWideStrings(strings);
        w.WriteAnsiStrings(strings);
        for (const auto& v : variants)
            w.WriteVariant(v);
    }
    stream.SetPosition(0);
    TqxReader r(stream);
    EXPECT_EQ(r.ReadInteger(), -7);
    EXPECT_EQ(r.ReadInt64(), -5000000000);
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_EQ(r.ReadString(), u"Zażółć gęślą jaźń");
    EXPECT_EQ(r.ReadString(), std::u16string(70000, u'q'));
    EXPECT_EQ(r.ReadWideString(), u"wide");
    EXPECT_EQ(r.ReadString(), u"ansi");
    EXPECT_EQ(r.ReadAnsiChar(), 'c');
    EXPECT_EQ(r.ReadIdent(), u"TqxFieldDescriptor");
    EXPECT_EQ(r.ReadIdent(), u"nil");
    EXPECT_EQ(r.ReadFloat(), -0.1);
    const TGUID g = r.ReadGuid();
    EXPECT_TRUE(qxSameGuid(g, guid));
    uint8_t bin[3];
    r.ReadBinary(bin, 3);
    EXPECT_EQ(std::memcmp(bin, "\x01\x02\x03", 3), 0);
    EXPECT_EQ(r.ReadBytes(), (TqxBytes{9, 8, 7}));
    for (int i = 0; i < 3; ++i) {
        TStringList back;
        r.ReadStrings(back);
        ASSERT_EQ(back.Count(), 2);
        EXPECT_EQ(back.Strings(1), u"dwa ż");
    }
    for (const auto& v : variants) {
        const TqxVariant back = r.ReadVariant();
        EXPECT_EQ(back.VarType(), v.VarType() == TqxVarType::Int64 && v.AsInt64() < INT32_MAX
                                      ? TqxVarType::Integer
                                      : v.VarType())
            << TqxVariant::TypeName(v.VarType());
        if (v.VarType() != TqxVarType::Int64) {
            EXPECT_EQ(back, v) << TqxVariant::TypeName(v.VarType());
        } else {
            EXPECT_EQ(back.AsInt64(), v.AsInt64());
        }
    }
    EXPECT_EQ(r.Remaining(), 0);
}

TEST(qxllStreams, VariantsWidenAndByteArraysFail) {
    // 8-bit integers are written as 64-bit integers, and so come back in the
    // smallest width that holds them.
    const Bytes b = written([](TqxWriter& w) {
        w.WriteVariant(TqxVariant(uint32_t(4000000000u)));
        w.WriteVariant(TqxVariant(uint8_t(200)));
    });
    EXPECT_EQ(b, (Bytes{19, 0, 0x28, 0x6B, 0xEE, 0, 0, 0, 0, 3, 200, 0}));
    TqxMemoryStream stream;
    TqxWriter w(stream);
    EXPECT_THROW(w.WriteVariant(TqxVariant(TqxVariant::TBytes{1})), EWriteError);
    // No stored format holds an array of variants: refused before a byte is written.
    try {
        w.WriteVariant(TqxVariant(TqxVariant::TArray{TqxVariant(1), TqxVariant(u"a")}));
        FAIL() << "an array of variants was written";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), u"Stream write error");
    }
    EXPECT_THROW(w.WriteVariant(TqxVariant(TqxVariant::TArray{})), EWriteError);
    EXPECT_EQ(stream.Size(), 0);
}

// Unsigned 32-bit numbers where a format names an Integer are written in 32
// bits however large; the 64-bit form of earlier writers still reads.
TEST(qxllStreams, UnsignedWordsAreWrittenAsIntegersAndReadInEitherForm) {
    struct Case {
        uint32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {2, 0}},
        {0x7F, {2, 0x7F}},
        {0x8000, {4, 0, 0x80, 0, 0}},
        {0x7FFFFFFF, {4, 0xFF, 0xFF, 0xFF, 0x7F}},
        {0x80000000, {4, 0, 0, 0, 0x80}},
        {0xFFFFFFFF, {2, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Bytes b = written([&](TqxWriter& w) { qxWriteUInt32(w, c.value); });
        EXPECT_EQ(b, c.bytes);
        TBytesReader in(b);
        TqxReader r(in.stream);
        EXPECT_EQ(qxReadUInt32(r), int64_t(c.value));
        // The form a 64-bit write gave.
        TBytesReader old(written([&](TqxWriter& w) { w.WriteInteger(int64_t(c.value)); }));
        TqxReader ro(old.stream);
        EXPECT_EQ(qxReadUInt32(ro), int64_t(c.value));
    }
    // A 64-bit value comes back as stored, for the caller to refuse.
    TBytesReader big(written([](TqxWriter& w) { w.WriteInteger(int64_t(1) << 32); }));
    TqxReader rb(big.stream);
    EXPECT_EQ(qxReadUInt32(rb), int64_t(1) << 32);
}

TEST(qxllStreams, ReaderGivesBackWhatItReadAhead) {
    TqxMemoryStream stream;
    {
        TqxWriter w(stream);
        w.WriteInteger(1000);
        w.WriteString(u"rest");
    }
    stream.SetPosition(0);
    {
        TqxReader r(stream);
        EXPECT_EQ(r.ReadInteger(), 1000);
        EXPECT_EQ(r.Position(), 3);
    }
    EXPECT_EQ(stream.Position(), 3);
}

TEST(qxllStreams, WrongTypeByteRaisesInvalidPropertyValue) {
    TBytesReader in({6, 1, 'x', 2, 5});
    TqxReader r(in.stream);
    try {
        r.ReadInteger();
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), u"Invalid property value");
    }
    TBytesReader list({2, 5, 0});
    TqxReader rl(list.stream);
    // A list begin that is not one skips the offending value first.
    EXPECT_THROW(rl.ReadListBegin(), EReadError);
    EXPECT_EQ(rl.ReadValue(), vaNull);
    TBytesReader guid({10, 15, 0, 0, 0});
    TqxReader rg(guid.stream);
    EXPECT_THROW(rg.ReadGuid(), EReadError);
    TBytesReader two({6, 2, 'a', 'b'});
    TqxReader rc(two.stream);
    EXPECT_THROW(rc.ReadAnsiChar(), EReadError);
    TBytesReader unknown({11});
    TqxReader ru(unknown.stream);
    try {
        ru.ReadVariant();
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), u"Stream read error");
    }
}

TEST(qxllStreams, LyingLengthsRaiseBeforeAllocating) {
    QX_NEEDS_ALLOCATION_PROBE();
    // A length is checked against what remains of the stream before anything
    // is allocated for it: no request may come near what the length claims.
    constexpr size_t kLimit = 4096;
    TAllocationProbe probe(kLimit);
    const Bytes cases[] = {
        {12, 0xFF, 0xFF, 0xFF, 0xFF},      // negative vaLString length
        {12, 0xFF, 0xFF, 0xFF, 0x7F},      // 2 GB vaLString
        {12, 0x00, 0x00, 0x10, 0x00, 'a'}, // 1 MB vaLString, under any fixed cap
        {18, 0x00, 0x00, 0x00, 0x40, 'a'}, // vaWString whose 2n overflows 32 bits
        {18, 0xFF, 0xFF, 0xFF, 0x7F},      // vaWString length beyond the stream
        {18, 2, 0, 0, 0, 'a', 0, 'b'},     // one byte short
        {20, 5, 0, 0, 0, 'a'},             // vaUTF8String beyond the stream
        {6, 9, 'a'},                       // short string beyond the stream
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(int(bytes[0]));
        TBytesReader in(bytes);
        TqxReader r(in.stream);
        try {
            r.ReadString();
            ADD_FAILURE() << "read";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Message(), u"Stream read error");
        }
    }
    const Bytes binaries[] = {
        {10, 0xFE, 0xFF, 0xFF, 0xFF},
        {10, 0x00, 0x00, 0x00, 0x10},
    };
    for (const auto& bytes : binaries) {
        TBytesReader in(bytes);
        TqxReader r(in.stream);
        EXPECT_THROW(r.ReadBytes(), EReadError);
        TBytesReader skip(bytes);
        TqxReader rs(skip.stream);
        EXPECT_THROW(rs.SkipValue(), EReadError);
    }
    EXPECT_LE(probe.Largest(), kLimit);
}

TEST(qxllStreams, EveryTruncationOfAValidStreamRaises) {
    const Bytes full = written([](TqxWriter& w) {
        w.WriteListBegin();
        w.WriteString(u"Zażółć");
        w.WriteInteger(int64_t(1) << 50);
        w.WriteFloat(2.5);
        w.WriteBytes({1, 2, 3});
        w.WriteListEnd();
    });
    for (size_t cut = 0; cut < full.size(); ++cut) {
        TBytesReader in(Bytes(full.begin(), full.begin() + cut));
        TqxReader r(in.stream);
        EXPECT_THROW(
            {
                r.ReadListBegin();
                r.ReadString();
                r.ReadInt64();
                r.ReadFloat();
                r.ReadBytes();
                r.ReadListEnd();
            },
            EReadError)
            << cut;
    }
}

TEST(qxllStreams, DeeplyNestedListsAreRefusedWhenSkipped) {
    Bytes nested(100000, vaList);
    TBytesReader in(nested);
    TqxReader r(in.stream);
    EXPECT_THROW(r.SkipValue(), EReadError);
}

TEST(qxllStreams, IdentifiersAreCutAtACharacterBoundary) {
    // 127 letters "ż" are 254 bytes; one more would split the next one.
    std::u16string ident(200, u'ż');
    const Bytes b = written([&](TqxWriter& w) { w.WriteIdent(ident); });
    ASSERT_EQ(b[0], vaIdent);
    EXPECT_EQ(b[1], 254);
    TBytesReader in(b);
    TqxReader r(in.stream);
    EXPECT_EQ(r.ReadIdent(), std::u16string(127, u'ż'));
    // What older files hold: the identifier cut after 255 bytes, inside a
    // character. It reads as the whole characters before the cut.
    Bytes old = {vaIdent, 255};
    for (int i = 0; i < 127; ++i) {
        old.push_back(0xC5);
        old.push_back(0xBC);
    }
    old.push_back(0xC5);
    TBytesReader oldIn(old);
    TqxReader ro(oldIn.stream);
    EXPECT_EQ(ro.ReadIdent(), std::u16string(127, u'ż'));
}

TEST(qxllStreams, ExtendedFloatCodecMatchesTheX87MemoryImage) {
    if constexpr (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the 80-bit extended type here";
    } else {
        std::mt19937_64 rng(12345);
        std::vector<double> values = {0.0,
                                      -0.0,
                                      1.0,
                                      -2.5,
                                      0.1,
                                      std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::denorm_min(),
                                      4.9406564584124654e-320,
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity()};
        for (int i = 0; i < 20000; ++i) {
            uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, 8);
            if (!std::isnan(d))
                values.push_back(d);
        }
        for (double d : values) {
            const long double ld = d;
            uint8_t image[16] = {};
            std::memcpy(image, &ld, 10);
            uint8_t ours[10];
            qxDoubleToExtended(d, ours);
            ASSERT_EQ(std::memcmp(ours, image, 10), 0) << d;
            const double back = qxExtendedToDouble(ours);
            ASSERT_EQ(std::memcmp(&back, &d, 8), 0) << d;
        }
        // Extended values of every exponent round to the nearest double as
        // the processor's conversion does.
        for (int i = 0; i < 200000; ++i) {
            uint8_t ext[10];
            const uint64_t mant = rng() | (uint64_t(1) << 63);
            const uint16_t se = uint16_t(rng() % 0x10000);
            if ((se & 0x7FFF) == 0x7FFF)
                continue;
            std::memcpy(ext, &mant, 8);
            std::memcpy(ext + 8, &se, 2);
            long double ld = 0;
            std::memcpy(&ld, ext, 10);
            const double expected = static_cast<double>(ld);
            const double ours = qxExtendedToDouble(ext);
            ASSERT_EQ(std::memcmp(&ours, &expected, 8), 0)
                << std::hex << se << " " << mant << " " << expected << " " << ours;
        }
        uint8_t nan[10];
        qxDoubleToExtended(std::numeric_limits<double>::quiet_NaN(), nan);
        EXPECT_TRUE(std::isnan(qxExtendedToDouble(nan)));
    }
}

// A write of each short length, at the end or past it over bytes a shrink
// left in memory, and over bytes already there: the bytes written, a gap
// before them reading as zeros, the rest as it was.
TEST(qxllStreams, MemoryStreamWritesEveryShortLengthAndZeroesTheGapBeforeIt) {
    uint8_t data[20];
    for (int i = 0; i < 20; ++i)
        data[i] = uint8_t(0x40 + i);
    const std::vector<uint8_t> stale(40, 0xEE);
    for (int32_t count = 0; count <= 20; ++count) {
        for (int32_t gap = 0; gap <= 9; ++gap) {
            SCOPED_TRACE(std::to_string(count) + " after a gap of " + std::to_string(gap));
            TqxMemoryStream s;
            s.WriteBuffer(stale.data(), int32_t(stale.size()));
            s.SetSize(3);
            s.Seek(3 + gap, soFromBeginning);
            ASSERT_EQ(s.Write(data, count), count);
            std::vector<uint8_t> expected(stale.begin(), stale.begin() + 3);
            expected.resize(size_t(3 + gap), 0);
            expected.insert(expected.end(), data, data + count);
            EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), expected);
            EXPECT_EQ(s.Position(), 3 + gap + count);
        }
        SCOPED_TRACE(std::to_string(count) + " over bytes there");
        TqxMemoryStream s;
        s.WriteBuffer(stale.data(), int32_t(stale.size()));
        s.Seek(5, soFromBeginning);
        ASSERT_EQ(s.Write(data, count), count);
        std::vector<uint8_t> expected = stale;
        std::copy(data, data + count, expected.begin() + 5);
        EXPECT_EQ(std::vector<uint8_t>(s.Memory(), s.Memory() + s.Size()), expected);
    }
}

TEST(qxllStreams, MemoryStreamReservesAndCommitsAsItGrows) {
    // A reservation the cache kept may be larger than the doubling asks:
    // at least the doubled size is reserved, and the committed pages cover
    // the size.
    TqxMemoryStream s;
    EXPECT_EQ(s.Reserved(), 0);
    s.WriteBuffer("x", 1);
    // A small block of the engine allocator, both reserved and committed.
    EXPECT_EQ(s.Committed(), TqxMemoryStream::kSmallFirst);
    EXPECT_EQ(s.Reserved(), TqxMemoryStream::kSmallFirst);
    EXPECT_EQ(s.ReservationCount(), 0u);
    s.SetSize(100000);
    EXPECT_GE(s.Reserved(), 131072);
    EXPECT_GE(s.Committed(), 102400);
    EXPECT_EQ(s.Committed() % 4096, 0);
    EXPECT_GE(s.ReservationCount(), 1u);
    EXPECT_EQ(s.Memory()[0], 'x');
    const uint8_t* before = s.Memory();
    const int64_t committed = s.Committed();
    s.SetSize(s.Reserved() + 1);
    // Growth in place keeps the bytes where they were, else they were copied.
    if (s.ReservationCount() == 2) {
        EXPECT_EQ(s.Memory(), before);
    }
    EXPECT_EQ(s.Memory()[0], 'x');
    // Shrinking keeps the pages; Clear releases everything.
    s.SetSize(10);
    EXPECT_GT(s.Committed(), committed);
    s.Seek(0, soFromEnd);
    EXPECT_EQ(s.Position(), 10);
    s.Clear();
    EXPECT_EQ(s.Reserved(), 0);
    EXPECT_EQ(s.Committed(), 0);
    EXPECT_EQ(s.Memory(), nullptr);
    EXPECT_EQ(s.Size(), 0);

    // The first reservation, past the small block: 65536 by default, else
    // the size asked rounded up to 65536, at least 524288.
    TqxMemoryStream big(100000);
    big.SetSize(TqxMemoryStream::kSmallMax + 1);
    EXPECT_GE(big.Reserved(), 131072);
    TqxMemoryStream small(1000);
    small.SetSize(TqxMemoryStream::kSmallMax + 1);
    EXPECT_GE(small.Reserved(), 524288);
}

TEST(qxllStreams, MemoryStreamMovesOutOfItsSmallBlockAndGivesItsMappingToTheNext) {
    // Every size on the way keeps the bytes written: the small block's
    // doublings, the move to a mapping, and the mapping's growth.
    std::vector<uint8_t> expected;
    {
        TqxMemoryStream s;
        for (int32_t i = 0; expected.size() < 300000; ++i) {
            const int32_t count = 1 + i % 997;
            std::vector<uint8_t> piece(static_cast<size_t>(count), static_cast<uint8_t>(i));
            s.WriteBuffer(piece.data(), count);
            expected.insert(expected.end(), piece.begin(), piece.end());
            if (s.Size() <= TqxMemoryStream::kSmallMax) {
                EXPECT_EQ(s.ReservationCount(), 0u);
                EXPECT_LE(s.Reserved(), TqxMemoryStream::kSmallMax);
            } else {
                EXPECT_GE(s.ReservationCount(), 1u);
            }
            ASSERT_EQ(std::memcmp(s.Memory(), expected.data(), expected.size()), 0) << i;
        }
        // Its pages go to the cache with the bytes of this stream.
    }
    // The next stream past its small block takes the mapping back, pages
    // committed; the bytes it grows by read as zeros all the same, as do
    // those a write beyond the end leaves between.
    const int64_t kept = TqxMemoryStream::CachedBytes();
    ASSERT_GT(kept, 0);
    TqxMemoryStream next;
    next.WriteBuffer("a", 1);
    next.SetSize(200000);
    EXPECT_LT(TqxMemoryStream::CachedBytes(), kept);
    EXPECT_EQ(next.Memory()[0], 'a');
    for (int64_t i = 1; i < next.Size(); ++i)
        ASSERT_EQ(next.Memory()[i], 0) << i;
    next.SetSize(100);
    next.Seek(250000, soFromBeginning);
    next.WriteBuffer("b", 1);
    EXPECT_EQ(next.Size(), 250001);
    for (int64_t i = 100; i < 250000; ++i)
        ASSERT_EQ(next.Memory()[i], 0) << i;
    EXPECT_EQ(next.Memory()[250000], 'b');
    // A small stream leaves the cache as it was.
    const int64_t cached = TqxMemoryStream::CachedBytes();
    {
        TqxMemoryStream tiny;
        tiny.WriteBuffer("c", 1);
    }
    EXPECT_EQ(TqxMemoryStream::CachedBytes(), cached);
}

TEST(qxllStreams, MemoryStreamGrowsLargeWithoutLosingBytes) {
    TqxMemoryStream s;
    std::vector<uint8_t> block(100000);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i * 7);
    for (int i = 0; i < 100; ++i)
        s.WriteBuffer(block.data(), int32_t(block.size()));
    EXPECT_EQ(s.Size(), 10000000);
    EXPECT_GE(s.Reserved(), 16777216);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(std::memcmp(s.Memory() + i * 100000, block.data(), block.size()), 0);
    // Negative positions and counts write nothing.
    s.Seek(-1, soFromBeginning);
    EXPECT_EQ(s.Write("a", 1), 0);
    EXPECT_EQ(s.Read(block.data(), 1), 0);
}

TEST(qxllStreams, StaticAndStringStreams) {
    char buffer[4] = {};
    TqxStaticMemoryStream st(buffer, 4);
    EXPECT_EQ(st.Write("abcdef", 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    st.SetPosition(2);
    char out[4];
    EXPECT_EQ(st.Read(out, 4), 2);

    TqxAnsiStringStream ss("hello");
    EXPECT_EQ(ss.Seek(2, soFromEnd), 3);
    EXPECT_EQ(ss.ReadString(10), "lo");
    ss.WriteString("!!");
    EXPECT_EQ(ss.DataString(), "hello!!");
    EXPECT_EQ(ss.Seek(-5, soFromBeginning), 0);
    EXPECT_EQ(ss.Seek(100, soFromBeginning), 7);
    ss.SetSize(3);
    EXPECT_EQ(ss.Position(), 3);
    EXPECT_EQ(ss.DataString(), "hel");
}

// A filler leaves a stream as writing the same pieces by WriteBuffer does:
// the same bytes, size and position, and the same error when the stream
// takes fewer, whether the pieces go into the stream's memory (past the
// caches for a run of several megabytes) or by Write, and when more or fewer
// pieces come than were announced.
TEST(qxllStreams, FillerWritesWhatWriteBufferWould) {
    const int64_t big = TqxStreamFiller::kStreamingMin + 4093;
    Bytes source(size_t(big) + 200);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i * 131 + (i >> 12));
    // Pieces of odd lengths from odd places, as BLOB blocks give them.
    auto piecesOf = [](int64_t aTotal) {
        std::vector<std::pair<size_t, int32_t>> pieces;
        const int32_t lengths[] = {4056, 1, 63, 65, 0, 4000, 129};
        for (int64_t at = 0, k = 0; at < aTotal; ++k) {
            const auto n = int32_t(std::min<int64_t>(lengths[k % 7], aTotal - at));
            pieces.push_back({size_t(at) + size_t(k % 5), n});
            at += n;
        }
        return pieces;
    };
    struct Case {
        const char* name;
        int kind; // 0 growable, 1 fixed buffer, 2 string
        int64_t start;    // position at the first piece
        int64_t announced; // bytes announced to the filler
        int64_t total;     // bytes put
        int64_t room;      // the fixed buffer's size
    };
    const Case cases[] = {
        {"growable, small", 0, 5, 9000, 9000, 0},
        {"growable, large", 0, 3, big, big, 0},
        {"growable, beyond its end", 0, 70000, 9000, 9000, 0},
        {"growable, more than announced", 0, 0, 5000, 9000, 0},
        {"growable, fewer than announced", 0, 0, 9000, 5000, 0},
        // A damaged length must not make the stream take room for it.
        {"growable, far fewer than announced", 0, 0, int64_t{3} << 30, 9000, 0},
        {"fixed, large", 1, 17, big, big, big + 17},
        {"fixed, too small", 1, 1, 9000, 9000, 8000},
        {"fixed, more than announced, too small", 1, 0, 5000, 9000, 8000},
        {"string", 2, 2, 9000, 9000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes fixedA(size_t(c.room), 0xEE), fixedB(size_t(c.room), 0xEE);
        auto make = [&](Bytes& aFixed) -> std::unique_ptr<TStream> {
            std::unique_ptr<TStream> stream;
            if (c.kind == 0)
                stream = std::make_unique<TqxMemoryStream>();
            else if (c.kind == 1)
                stream = std::make_unique<TqxStaticMemoryStream>(aFixed.data(), c.room);
            else
                stream = std::make_unique<TqxAnsiStringStream>("0123456789");
            if (c.kind == 0)
                stream->WriteBuffer("0123456789", 10);
            stream->SetPosition(c.start);
            return stream;
        };
        const auto pieces = piecesOf(c.total);
        auto expected = make(fixedA);
        bool expectedFailed = false;
        try {
            for (const auto& [from, n] : pieces)
                expected->WriteBuffer(source.data() + from, n);
        } catch (const EWriteError&) {
            expectedFailed = true;
        }
        auto actual = make(fixedB);
        bool failed = false;
        try {
            TqxStreamFiller out(*actual, c.announced);
            for (const auto& [from, n] : pieces)
                out.Put(source.data() + from, n);
        } catch (const EWriteError&) {
            failed = true;
        }
        EXPECT_EQ(failed, expectedFailed);
        ASSERT_EQ(actual->Size(), expected->Size());
        EXPECT_EQ(actual->Position(), expected->Position());
        Bytes a(size_t(actual->Size())), e(size_t(expected->Size()));
        actual->SetPosition(0);
        expected->SetPosition(0);
        actual->ReadBuffer(a.data(), int32_t(a.size()));
        expected->ReadBuffer(e.data(), int32_t(e.size()));
        EXPECT_TRUE(a == e);
        EXPECT_TRUE(fixedA == fixedB);
    }
}

// The pieces put before an error count as written, as with WriteBuffer.
TEST(qxllStreams, FillerKeepsThePiecesPutBeforeAnError) {
    TqxMemoryStream stream;
    try {
        TqxStreamFiller out(stream, 100);
        out.Put("abc", 3);
        out.Put("de", 2);
        throw std::runtime_error("damaged block");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.Memory()), 5), "abcde");
}

TEST(qxllStreams, MemoryStreamSavesAndLoadsFiles) {
    const std::u16string name = u"qxllStreams_test.tmp";
    TqxMemoryStream s;
    s.WriteBuffer("content", 7);
    s.SaveToFile(name);
    TqxMemoryStream back;
    back.LoadFromFile(name);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.Memory()), 7), "content");
    std::remove("qxllStreams_test.tmp");
    EXPECT_THROW(back.LoadFromFile(u"/nonexistent/x"), EqxBaseException);
}

} // namespace qxllStreams_test
