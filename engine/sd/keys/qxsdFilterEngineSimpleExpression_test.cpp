/*
 * Builds small CANExpr blocks, turns them into descriptors and engines, and checks which verdict
 * each gives for one prepared record. The fixture owns a ten-field table and that record; its
 * helpers build a one-comparison block and run a block through descriptor, engine and activation.
 * Later tests drop the engine and work on the descriptor alone: refusal of bad blocks, the exact
 * bytes written for each stream version, and the codes returned for damaged streams. Several tests
 * use field numbers counted from 1 in blocks but indexes counted from 0 when storing values, so a
 * change to the field list affects both.
 */
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace qxsdFilterEngineSimpleExpression_test {

using TNode = TqxCANExprBuilder::Node;

// Runs the call and gives back the code and UTF-8 message of the engine exception it raises. When
// nothing is raised the code is 0, so a test expecting an error code fails with a readable text
// instead of passing unnoticed. Exceptions of other types are not caught here.
std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), qxUtf16ToUtf8(e.Message())};
    }
    return {0, "(nothing raised)"};
}

// Fixture with one record whose values the expected results below depend on. Changing a value or
// the order of the fields changes the outcome of many cases.
class SimpleExpressionFilters : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        fields.AddField(u"Missing", u"", qxtInt32, 0, 0, false);     // 1, always null
        fields.AddField(u"Count", u"", qxtInt32, 0, 0, false);       // 2
        fields.AddField(u"Price", u"", qxtDouble, 0, 0, false);      // 3
        fields.AddField(u"Name", u"", qxtNullString, 20, 0, false);  // 4
        fields.AddField(u"Code", u"", qxtShortString, 10, 0, false); // 5
        fields.AddField(u"Wide", u"", qxtWideString, 10, 0, false);  // 6
        fields.AddField(u"Flag", u"", qxtBoolean, 0, 0, false);      // 7
        fields.AddField(u"Day", u"", qxtDate, 0, 0, false);          // 8
        fields.AddField(u"Cash", u"", qxtCurrency, 0, 0, false);     // 9
        fields.AddField(u"Bytes", u"", qxtByteArray, 3, 0, false);   // 10
        // The record is sized only after the last field is added, because its length depends on
        // the fields.
        record.resize(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        // The index counts from 0 while blocks number fields from 1: set(1, ...) fills Count,
        // which blocks call field 2. Index 0 is left out on purpose, so Missing stays null.
        auto set = [&](int32_t i, const TqxVariant& v) {
            fields.fsdSetFieldByIndexAsVariant(record.data(), i, v);
        };
        set(1, int32_t(7));
        set(2, 0.1 + 0.2);
        set(3, u"Kowalski 100%c");
        set(4, u"ABCDEFGH");
        set(5, u"Łódź");
        set(6, true);
        set(7, TqxDateTime{45000.0});
        set(8, TqxCurrency{25000});
        set(9, TqxVariant::TBytes{1, 2, 3});
    }
    // Gives the verdict of an active filter for the fixture's record, and on the way checks that
    // the same engine passes the record before activation. The default code page must agree with
    // the one the tests use to encode their 8-bit constants.
    bool Matches(const TqxCANExpr& aBlock, int32_t aCodePage = 1250) {
        TqxSimpleExpressionFilterDescriptor descriptor(aBlock, aCodePage);
        auto engine = TqxBaseFilterEngine::CreateFor(descriptor, &fields);
        // This must come before ActivateFilter; afterwards the result would be that of the
        // expression.
        EXPECT_TRUE(engine->MatchesBuffer(record.data())) << "inactive engines pass";
        engine->ActivateFilter(0);
        return engine->MatchesBuffer(record.data());
    }
    // field <op> constant, as the data-set layer's parser makes it.
    TqxCANExpr Compare(uint32_t aOp, int32_t aField,
                       std::function<TNode(TqxCANExprBuilder&)> aConst, bool aIgnoreCase = false,
                       uint16_t aPartial = 0) {
        // The field node is made in its own statement so that it precedes the constant in the
        // block. As two arguments of one call their order would be up to the compiler.
        TqxCANExprBuilder b;
        const TNode field = b.Field(aField, "F");
        return b.Build(b.Compare(aOp, aIgnoreCase, aPartial, field, aConst(b)));
    }

    // Must be declared before the reference below: members are initialized in order of
    // declaration, and fields is bound to the descriptor this dictionary supplies.
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    std::vector<uint8_t> record;
};

TEST_F(SimpleExpressionFilters, ComparisonsOfEveryKind) {
    // Each helper returns a function rather than a node, because a node can be made only once
    // Compare has its builder. The value is captured by copy and used when Compare calls the
    // function.
    auto i32 = [](int32_t v) { return [v](TqxCANExprBuilder& b) { return b.Int32Constant(v); }; };
    auto f64 = [](double v) { return [v](TqxCANExprBuilder& b) { return b.FloatConstant(v); }; };
    // Encodes the text in 1250, the default code page of Matches, so letters such as ł survive the
    // round trip.
    auto text = [](const char* v) {
        return [v](TqxCANExprBuilder& b) {
            return b.StringConstant(qxWideStringToString(qxUtf8ToUtf16(v), 1250));
        };
    };
    auto wide = [](const char16_t* v) {
        return [v](TqxCANExprBuilder& b) { return b.WideStringConstant(v); };
    };
    auto boolean = [](bool v) {
        return [v](TqxCANExprBuilder& b) { return b.BooleanConstant(v); };
    };
    // Makes a constant from a type number and its bytes as stored, for kinds that have no helper
    // here.
    auto raw = [](uint16_t type, std::vector<uint8_t> bytes) {
        return [type, bytes](TqxCANExprBuilder& b) {
            return b.Constant(type, bytes.data(), bytes.size());
        };
    };
    // Moves the day number 45000 of the Day field to the origin used by date constants. The case
    // below stores it low byte first in four bytes with the top one fixed at 0, which holds only
    // for values under 2 to the power 24.
    const int32_t day = 45000 + qxDateDelta;
    // Two groups sit right at a boundary. Price differs from 0.3 by about 5.5e-17 and counts as
    // equal, while 0.30000000000001 is about 1e-14 away and does not. With partial length 3,
    // ABCDEFGH is cut to ABC and matches; with 4 it is cut to ABCD and does not.
    const struct {
        const char* what;
        TqxCANExpr block;
        bool passes;
    } cases[] = {
        // A null field sorts before every value.
        {"null = 5", Compare(qxcoEqual, 1, i32(5)), false},
        {"null <> 5", Compare(qxcoNotEqual, 1, i32(5)), true},
        {"null < 5", Compare(qxcoLess, 1, i32(5)), true},
        {"null > 5", Compare(qxcoGreater, 1, i32(5)), false},
        {"7 = 7", Compare(qxcoEqual, 2, i32(7)), true},
        {"7 >= 8", Compare(qxcoGreaterEqual, 2, i32(8)), false},
        {"7 <= 7 (64-bit)", Compare(qxcoLessEqual, 2, [](auto& b) { return b.Int64Constant(7); }),
         true},
        {"7 = 7.0", Compare(qxcoEqual, 2, f64(7.0)), true},
        {"0.1 + 0.2 = 0.3", Compare(qxcoEqual, 3, f64(0.3)), true},
        {"0.1 + 0.2 > 0.3", Compare(qxcoGreater, 3, f64(0.3)), false},
        {"0.30000000000001 <> 0.3", Compare(qxcoEqual, 3, f64(0.30000000000001)), false},
        {"currency 2.5 = 2.5", Compare(qxcoEqual, 9, f64(2.5)), true},
        {"flag = true", Compare(qxcoEqual, 7, boolean(true)), true},
        {"flag = false", Compare(qxcoEqual, 7, boolean(false)), false},
        {"date = day",
         Compare(qxcoEqual, 8,
                 raw(qxcdDate, {uint8_t(day), uint8_t(day >> 8), uint8_t(day >> 16), 0})),
         true},
        {"name = text", Compare(qxcoEqual, 4, text("Kowalski 100%c")), true},
        {"name < later text", Compare(qxcoLess, 4, text("Nowak")), true},
        // Case-sensitive equality: the letters differ although the locale
        // orders them side by side.
        {"code = lower case", Compare(qxcoEqual, 5, text("abcdefgh")), false},
        {"code = lower case, ignoring case", Compare(qxcoEqual, 5, text("abcdefgh"), true), true},
        {"code < lower case by the locale", Compare(qxcoLess, 5, text("abcdefgh")), false},
        {"partial 3", Compare(qxcoEqual, 5, text("ABC"), false, 3), true},
        {"partial 4", Compare(qxcoEqual, 5, text("ABC"), false, 4), false},
        {"wide = UTF-16 constant", Compare(qxcoEqual, 6, wide(u"Łódź")), true},
        {"wide = 8-bit constant", Compare(qxcoEqual, 6, text("Łódź")), true},
        {"wide ignoring case", Compare(qxcoEqual, 6, text("łÓDŹ"), true), true},
        {"bytes", Compare(qxcoEqual, 10, raw(9, {1, 2, 3})), true},
        {"bytes differ", Compare(qxcoLess, 10, raw(9, {1, 2, 4})), true},
        // "like": the constant as it stands, anywhere in the value.
        {"like %c", Compare(qxcoLike, 4, text("%c")), true},
        {"like ski", Compare(qxcoLike, 4, text("ski")), true},
        {"like SKI", Compare(qxcoLike, 4, text("SKI")), false},
        {"like SKI ignoring case", Compare(qxcoLike, 4, text("SKI"), true), true},
        {"like %ski", Compare(qxcoLike, 4, text("%ski")), false},
        {"like k_w", Compare(qxcoLike, 4, text("K_w")), false},
        {"like empty", Compare(qxcoLike, 4, text("")), false},
        // A text constant against a number cannot be read: no match.
        {"count = text", Compare(qxcoEqual, 2, text("7")), false},
        {"unknown operator", Compare(40, 2, i32(7)), false},
        {"field past the last", Compare(qxcoEqual, 11, i32(7)), false},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since all cases share the same expectation line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Matches(c.block), c.passes);
    }
}

TEST_F(SimpleExpressionFilters, ConditionsNullTestsAndEmptyExpressions) {
    TqxCANExprBuilder b;
    // Makes an equality test on an integer field. Count is 7, so eq(2, 7) is true and eq(2, 6) is
    // false throughout this test.
    auto eq = [&](int32_t field, int32_t v) {
        return b.Compare(qxcoEqual, false, 0, b.Field(field, "F"), b.Int32Constant(v));
    };
    EXPECT_TRUE(
        Matches(b.Build(b.Binary(qxcoAnd, eq(2, 7), b.Unary(qxcoIsBlank, b.Field(1, "M"))))));
    // The left side is true, so the result rests on the right: Count holds 7 and is not blank.
    EXPECT_FALSE(
        Matches(b.Build(b.Binary(qxcoAnd, eq(2, 7), b.Unary(qxcoIsBlank, b.Field(2, "C"))))));
    // The left side is false here, which forces "or" to evaluate its right side.
    EXPECT_TRUE(
        Matches(b.Build(b.Binary(qxcoOr, eq(2, 6), b.Unary(qxcoNotBlank, b.Field(2, "C"))))));
    EXPECT_TRUE(Matches(b.Build(b.Unary(qxcoNot, eq(2, 6)))));
    EXPECT_FALSE(Matches(b.Build(b.Unary(qxcoNot, eq(2, 7)))));
    // A field as a condition: whether it exists; a constant: true.
    EXPECT_TRUE(Matches(b.Build(b.Field(10, "B"))));
    // The table has ten fields, so number 11 does not exist.
    EXPECT_FALSE(Matches(b.Build(b.Field(11, "X"))));
    // A constant counts as true whatever its value, even 0. Continue, tested next, does look at
    // its value.
    EXPECT_TRUE(Matches(b.Build(b.Int32Constant(0))));
    EXPECT_TRUE(Matches(b.Build(b.Continue(1))));
    EXPECT_FALSE(Matches(b.Build(b.Continue(0))));
    // A list node as the root passes the block check but yields no match, so making the descriptor
    // must not raise here.
    EXPECT_FALSE(Matches(b.Build(b.Raw(qxcnList, 0, {}))));
    EXPECT_TRUE(Matches(TqxCANExpr{}));
    // The binary form compares exactly: no partial length, case counts.
    const TNode field = b.Field(5, "Code");
    // Code holds ABCDEFGH. The same constant passes in a compare node with partial length 3, but a
    // binary node has no place for one, so the whole values are compared.
    EXPECT_FALSE(Matches(b.Build(b.Binary(qxcoEqual, field, b.StringConstant("ABC")))));
    // Without a record every field reads as null.
    TqxSimpleExpressionFilterDescriptor descriptor(b.Build(b.Unary(qxcoIsBlank, b.Field(2, "C"))),
                                                   -1);
    auto engine = TqxBaseFilterEngine::CreateFor(descriptor, &fields);
    engine->ActivateFilter(0);
    // Count is 7 in the fixture's record, so "is blank" can pass only because no record is given.
    EXPECT_TRUE(engine->MatchesBuffer(nullptr));
}

TEST_F(SimpleExpressionFilters, TextConstantsAreReadOnlyUpToTheirSize) {
    // A constant of 3 bytes without terminator, followed by other bytes.
    TqxCANExprBuilder b;
    const char bytes[] = {'A', 'B', 'C', 'X', 'Y'};
    const TNode abc = b.Constant(qxcdString, bytes, 3);
    // The returned node is not used. The call only places X and Y directly after ABC, so that
    // reading beyond the stated 3 bytes would give ABCXY and fail the match.
    b.Constant(qxcdString, bytes + 3, 2);
    // Index 4 is field 5, Code. It now equals the constant in full, as no partial length is used.
    fields.fsdSetFieldByIndexAsVariant(record.data(), 4, TqxVariant(u"ABC"));
    EXPECT_TRUE(Matches(b.Build(b.Compare(qxcoEqual, false, 0, b.Field(5, "Code"), abc))));
}

TEST_F(SimpleExpressionFilters, CodePagesOfConstants) {
    // "Łódź" in 1250 and in 852 are different bytes; the filter's code page
    // decides how they read.
    const std::string in852 = qxWideStringToString(u"Łódź", 852);
    // One block serves all the runs below; only the code page given to the descriptor changes.
    const TqxCANExpr block =
        Compare(qxcoEqual, 6, [&](auto& b) { return b.StringConstant(in852); });
    EXPECT_TRUE(Matches(block, 852));
    EXPECT_FALSE(Matches(block, 1250));
    TqxSimpleExpressionFilterDescriptor none(block, -1);
    const auto engine = TqxBaseFilterEngine::CreateFor(none, &fields);
    const auto* simple = static_cast<const TqxSimpleExpressionFilterEngine*>(engine.get());
    EXPECT_FALSE(simple->HasCodePage());
    // Without a code page the engine takes the thread's, so this expectation requires a thread
    // running with 1250.
    EXPECT_EQ(simple->CodePage(), 1250);
    // The new descriptor must say -1 again, not the 1250 in use. Otherwise a copy of the filter
    // would be tied to the code page of the thread that made it.
    EXPECT_EQ(static_cast<const TqxSimpleExpressionFilterDescriptor&>(*engine->CreateDescriptor())
                  .CodePage(),
              -1);
}

TEST_F(SimpleExpressionFilters, HostileBlocksAreRefusedWhenTheDescriptorIsMade) {
    TqxCANExpr block = Compare(qxcoEqual, 2, [](auto& b) { return b.Int32Constant(7); });
    // These two bytes hold the operand's offset, low byte first. Offset 0 is the root, so
    // evaluating the operand would lead back to the root without end.
    block[22] = block[23] = 0; // the root's left operand: the root itself
    const auto error = engineError([&] { TqxSimpleExpressionFilterDescriptor d(block, -1); });
    EXPECT_EQ(error.first, qxeInvalidFilter);
    EXPECT_NE(error.second.find("Invalid Filter. CANExpr node at offset 0 is reached twice"),
              std::string::npos)
        << error.second;
    // A block that states more bytes than it was given.
    const TqxCANExpr good = Compare(qxcoEqual, 2, [](auto& b) { return b.Int32Constant(7); });
    // One byte less than the block states is enough for refusal.
    EXPECT_EQ(engineError([&] {
                  TqxSimpleExpressionFilterDescriptor d(good.data(), good.size() - 1, -1);
              }).first,
              qxeInvalidFilter);
    EXPECT_EQ(TqxSimpleExpressionFilterDescriptor(nullptr, 0, -1).Expression().size(), 0u);
    // The available size is only an upper limit: it may exceed the size the block states, and the
    // descriptor keeps just the stated bytes.
    EXPECT_EQ(
        TqxSimpleExpressionFilterDescriptor(good.data(), good.size() + 20, u"t", 5).Expression(),
        good);
    // The engine holds the code page in 16 bits, so 70000, above 65535, cannot be represented.
    EXPECT_EQ(engineError([&] { TqxSimpleExpressionFilterDescriptor d(good, 70000); }).first,
              qxeInvalidFilter);
}

// ---- Streams ------------------------------------------------------------------------

std::vector<uint8_t> bytesOf(TqxMemoryStream& aStream) {
    // Copies everything from the start of the stream, whatever its current position.
    return std::vector<uint8_t>(aStream.Memory(), aStream.Memory() + aStream.Size());
}

TEST_F(SimpleExpressionFilters, StreamVersions) {
    const TqxCANExpr block = Compare(qxcoEqual, 2, [](auto& b) { return b.Int32Constant(7); });
    const std::string name = "TqxSimpleExpressionFilterDescriptor";
    // Builds the expected bytes by hand, independently of the writer: name length, name, version,
    // block length, block. The high byte of the block length is fixed at 0, so the block must stay
    // under 256 bytes.
    auto header = [&](uint8_t version) {
        std::vector<uint8_t> h{uint8_t(name.size())};
        h.insert(h.end(), name.begin(), name.end());
        h.push_back(version);
        h.push_back(uint8_t(block.size()));
        h.push_back(0);
        h.insert(h.end(), block.begin(), block.end());
        return h;
    };
    // The tails list what follows the block, low byte first. For "Ał" the count is 2 code units,
    // and ł, U+0142, becomes 0x42, 0x01. Code page 1250 is 0x04E2 and becomes 0xE2, 0x04, 0, 0.
    // The peer's version decides whether that code page may be written at all.
    const struct {
        const char* what;
        std::u16string text;
        int32_t codePage;
        int32_t peer;
        uint8_t version;
        std::vector<uint8_t> tail;
    } cases[] = {
        {"no text", u"", 1250, qxVersionLastWithoutFilterCodePage, 1, {}},
        {"text", u"Ał", 1250, qxVersionLastWithoutFilterCodePage, 3, {2, 0, 'A', 0, 0x42, 0x01}},
        {"text and code page",
         u"A",
         1250,
         qxVersionLastWithoutFilterCodePage + 1,
         4,
         {1, 0, 'A', 0, 0xE2, 0x04, 0, 0}},
        {"no code page", u"", -1, qxEngineVersion, 1, {}},
        {"code page without text", u"", 0, qxEngineVersion, 4, {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TqxSimpleExpressionFilterDescriptor d(block, c.text, c.codePage);
        TqxMemoryStream stream;
        ASSERT_EQ(d.WriteToStream(stream, c.peer), 0u);
        std::vector<uint8_t> expected = header(c.version);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(bytesOf(stream), expected);
        // Writing left the position at the end; reading has to start at the class name.
        stream.SetPosition(0);
        std::unique_ptr<TqxBaseFilterDescriptor> read;
        ASSERT_EQ(TqxBaseFilterDescriptor::CreateFromStream(stream, read), 0u);
        const auto& r = dynamic_cast<const TqxSimpleExpressionFilterDescriptor&>(*read);
        EXPECT_EQ(r.Expression(), block);
        EXPECT_EQ(r.FilterText(), c.text);
        // Only version 4 carries the code page. In the first two cases 1250 is lost on the way and
        // comes back as -1.
        EXPECT_EQ(r.CodePage(), c.version == 4 ? c.codePage : -1);
    }

    // Version 2 holds the text in 8 bits; the class name may lack its last
    // word.
    std::vector<uint8_t> v2{uint8_t(name.size() - 10)};
    // Drops the ten letters of "Descriptor", leaving 25 of 35, in line with the length byte above.
    v2.insert(v2.end(), name.begin(), name.end() - 10);
    v2.push_back(2);
    v2.push_back(uint8_t(block.size()));
    v2.push_back(0);
    v2.insert(v2.end(), block.begin(), block.end());
    // A two-byte count of 3, then the text. Byte 0xB3 is ł in 1250, and version 2 has no room to
    // name a code page.
    for (uint8_t c : {uint8_t(3), uint8_t(0), uint8_t('a'), uint8_t(0xB3), uint8_t('b')})
        v2.push_back(c);
    TqxStaticMemoryStream in(v2.data(), int64_t(v2.size()));
    std::unique_ptr<TqxBaseFilterDescriptor> read;
    ASSERT_EQ(TqxBaseFilterDescriptor::CreateFromStream(in, read), 0u);
    EXPECT_EQ(static_cast<TqxSimpleExpressionFilterDescriptor&>(*read).FilterText(), u"ałb");

    // A text too long for the format is refused, never cut.
    TqxSimpleExpressionFilterDescriptor longText(block, std::u16string(70000, u'x'), -1);
    TqxMemoryStream sink;
    // The descriptor itself accepts 70,000 units; the refusal comes as a returned code when
    // writing. Squeezed into the two-byte count, the length would read as 4,464.
    EXPECT_EQ(longText.WriteToStream(sink, qxEngineVersion), qxeInvalidFilter);
}

TEST_F(SimpleExpressionFilters, BadStreamsGiveTheirCodes) {
    const TqxCANExpr block = Compare(qxcoEqual, 2, [](auto& b) { return b.Int32Constant(7); });
    // With both a text and a code page this is written as version 4, the longest form, so the cuts
    // below reach every part of the body.
    TqxSimpleExpressionFilterDescriptor d(block, u"text", 1250);
    TqxMemoryStream good;
    ASSERT_EQ(d.WriteToStream(good, qxEngineVersion), 0u);
    const std::vector<uint8_t> bytes = bytesOf(good);
    // One length byte and the 35 letters of the class name come first, which makes this the index
    // of the version byte.
    const size_t body = 1 + 35;
    // Also checks that a filter is handed out exactly when the code is 0, so no failure leaves a
    // half-read one behind.
    auto read = [](std::vector<uint8_t> b) {
        TqxStaticMemoryStream in(b.data(), int64_t(b.size()));
        std::unique_ptr<TqxBaseFilterDescriptor> filter;
        const uint32_t code = TqxBaseFilterDescriptor::CreateFromStream(in, filter);
        EXPECT_EQ(filter == nullptr, code != 0);
        return code;
    };
    // These cuts end before or inside the class name. No class can be found yet, hence a different
    // code than for a damaged body.
    for (size_t cut : {size_t(0), size_t(1), size_t(20)})
        EXPECT_EQ(read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)),
                  qxeInvalidParameter)
            << cut;
    // From here the name is complete and only the body is short. The first cut lacks even the
    // version byte, and the loop stops before the full length, which would be valid.
    for (size_t cut = body; cut < bytes.size(); cut += 3)
        EXPECT_EQ(read(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut)),
                  qxeIncompatibleStream)
            << cut;
    // The nearest values on either side of the valid range 1 to 4.
    for (uint8_t version : {0, 5}) {
        std::vector<uint8_t> b = bytes;
        b[body] = version;
        EXPECT_EQ(read(b), qxeIncompatibleStream);
    }
    // A hostile block inside a stream.
    std::vector<uint8_t> cyclic = bytes;
    // The block starts 3 bytes into the body, after the version and the two-byte length; 22 and 23
    // are the root's left operand within it.
    cyclic[body + 3 + 22] = cyclic[body + 3 + 23] = 0;
    EXPECT_EQ(read(cyclic), qxeIncompatibleStream);
    uint32_t last = 0;
    std::u16string text;
    // Reading returns just a code, so the reason has to be fetched from the last converted
    // exception. Do this directly after the read, before another failure can replace it.
    EqxBaseException::GetLastConvertedException(last, text);
    EXPECT_EQ(last, qxeIncompatibleStream);
    EXPECT_NE(qxUtf16ToUtf8(text).find("reached twice"), std::string::npos);
}

} // namespace qxsdFilterEngineSimpleExpression_test
