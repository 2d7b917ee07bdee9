/*
 * Checks expression blocks by what they select: a text or a set of keys is turned into a block, a
 * filter engine runs it over four fixed records, and the ids that match are compared with the
 * expected ones. The fixture describes the same eight columns as field definitions and as a record
 * layout, and the locate test repeats them as a data set; their order must agree, since blocks
 * refer to fields by number. Bad input is tested through errorOf, which turns an exception into a
 * code and a message that can be compared.
 */
#include "engine/db/qxdbFilterParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

namespace qxdbFilterParser_test {

using Ids = std::vector<int32_t>;

// One record in plain C++ form, from which both the record buffers and the locate test's expected
// ids are made.
struct TRow {
    int32_t id;
    const char16_t* rola;
    const char16_t* nazwisko;
    const char16_t* nazwa;
    int32_t a;
    // Without a value the column is left unset in the record, which gives the null tests their
    // row.
    std::optional<int32_t> b;
    double c;
    int32_t spaced;
};

// The rows differ just where the cases need it: 1 and 7 hold the same rola but for its case, 1 and
// 9 the same nazwa but for its case, and 5 has the apostrophe and the only missing b. Changing a
// value shifts the expected ids of several cases.
const std::vector<TRow> kRows = {
    {1, u"kierownik", u"Nowak", u"Łódź", 0, 5, 1.0, 10},
    {5, u"autor", u"O'Brien", u"Łomża", 2, std::nullopt, 3.0, 20},
    {7, u"Kierownik", u"Kowalski", u"Kraków", 3, 4, 2.5, 30},
    {9, u"redaktor", u"Łęcki", u"ŁÓDŹ", 1, 1, 2.0, 40},
};

// The same columns as field definitions (for the parser), as a fields
// descriptor with records (for the dictionary's evaluator) and as a data set
// (for the locate builder's fields).
class FilterTextTest : public ::testing::Test {
protected:
    // Definitions and descriptor fields are added in the same order, so that a field's number
    // means the same column to the parser and to the engine.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        defs.Add(u"id", ftInteger);
        defs.Add(u"rola", ftString, 20);
        defs.Add(u"nazwisko", ftString, 20);
        defs.Add(u"nazwa", ftString, 20);
        defs.Add(u"a", ftInteger);
        defs.Add(u"b", ftInteger);
        defs.Add(u"c", ftFloat);
        defs.Add(u"pole z odstepem", ftInteger);
        fields.AddField(u"id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"rola", u"", qxtNullString, 20, 0, false);
        fields.AddField(u"nazwisko", u"", qxtNullString, 20, 0, false);
        fields.AddField(u"nazwa", u"", qxtNullString, 20, 0, false);
        fields.AddField(u"a", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"b", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"c", u"", qxtDouble, 0, 0, false);
        fields.AddField(u"pole z odstepem", u"", qxtInt32, 0, 0, false);
        for (const TRow& row : kRows) {
            std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
            // Has to come before the values are set: for the row without b nothing more is written
            // to that column, and the "b is null" case expects it to read as null.
            fields.InitRecord(record.data());
            // Takes the column's index from 0, while the blocks number fields from 1.
            auto set = [&](int32_t i, const TqxVariant& v) {
                fields.fsdSetFieldByIndexAsVariant(record.data(), i, v);
            };
            set(0, row.id);
            set(1, std::u16string(row.rola));
            set(2, std::u16string(row.nazwisko));
            set(3, std::u16string(row.nazwa));
            set(4, row.a);
            if (row.b)
                set(5, *row.b);
            set(6, row.c);
            set(7, row.spaced);
            // Kept in the order of kRows, because Select takes the id of a match from the row at
            // the same index.
            records.push_back(std::move(record));
        }
    }

    // The ids of the records the block selects, checked first.
    Ids Select(const TqxCANExpr& aBlock) {
        // An empty result means that the block is well formed. A failure is noted but the
        // evaluation still runs.
        EXPECT_EQ(qxUtf16ToUtf8(qxCheckCANExpr(aBlock.data(), aBlock.size())), "");
        // The same code page that the parser and the locate builder use by default, so the bytes
        // of the constants are read back as they were written.
        TqxSimpleExpressionFilterDescriptor descriptor(aBlock, qxThreadLocaleCodePage());
        auto engine = TqxBaseFilterEngine::CreateFor(descriptor, &fields);
        engine->ActivateFilter(0);
        Ids ids;
        // Ids come out in row order, so expected lists must be written in that order as well.
        for (size_t i = 0; i < records.size(); ++i)
            if (engine->MatchesBuffer(records[i].data()))
                ids.push_back(kRows[i].id);
        return ids;
    }

    TqxFieldDefs defs{nullptr};
    TqxDataDictionary dictionary;
    // Refers into the dictionary, which therefore has to be declared before it.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    std::vector<std::vector<uint8_t>> records;
};

// Gives code 0 when nothing was raised, so a missing error shows up as a failed comparison.
// Exceptions of other types pass through and fail the test.
std::pair<uint32_t, std::string> errorOf(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& error) {
        return {error.GetErrorCode(), qxUtf16ToUtf8(error.Message())};
    }
    return {0, "(nothing raised)"};
}

TEST_F(FilterTextTest, FilterTextsSelectTheExpectedRecords) {
    const TqxFilterOptions none;
    const TqxFilterOptions ci{foCaseInsensitive};
    const TqxFilterOptions exact{foNoPartialCompare};
    struct Case {
        const char16_t* text;
        TqxFilterOptions options;
        Ids expected;
    };
    // Each option has a case that would fail without it: 'kierownik' finds 1 alone and also 7 when
    // case is ignored; 'Ł*' finds 1, 5 and 9 but nothing once the "*" is an ordinary character. In
    // "(a > 1) and not (b is null)" rows 5 and 7 pass the first half and the missing b removes 5.
    const std::vector<Case> cases = {
        {u"id=5", none, {5}},
        {u"ID = 5", none, {5}},
        {u"rola='kierownik'", none, {1}},
        {u"rola='kierownik'", ci, {1, 7}},
        {u"nazwisko='O''Brien'", none, {5}},
        {u"nazwa='Ł*'", none, {1, 5, 9}},
        {u"nazwa='Ł*'", exact, {}},
        {u"nazwa='łódź'", none, {}},
        {u"nazwa='łódź'", ci, {1, 9}},
        {u"nazwa='łó*'", ci, {1, 9}},
        {u"(a > 1) and not (b is null)", none, {7}},
        {u"a <> 1 or c <= 2.5", none, {1, 5, 7, 9}},
        {u"[pole z odstepem] >= 30", none, {7, 9}},
        {u"b is null", none, {5}},
        {u"b is not null and a < 2", none, {1, 9}},
        {u"not not (id = 1) or ((id=9))", none, {1, 9}},
        {u"c > -1.5 and c < 2.25", none, {1, 9}},
        {u"id=1 and a=0 or id=9", none, {1, 9}}, // "and" binds closer
    };
    for (const Case& c : cases)
        EXPECT_EQ(Select(qxParseFilterText(c.text, c.options, defs)), c.expected)
            << qxUtf16ToUtf8(c.text);
    // Blank text gives an empty block, which is not run through Select.
    EXPECT_TRUE(qxParseFilterText(u"  ", none, defs).empty());
}

TEST_F(FilterTextTest, MalformedTextsAreRefusedWithTheirPosition) {
    struct Case {
        const char16_t* text;
        const char* expected;
    };
    // Positions count from 1 and point at the start of the offending token, or one past the last
    // character when the text ends too soon: "id=5 and" has 8 characters, hence 9. An unclosed "("
    // or "[" is reported where it was opened.
    const std::vector<Case> cases = {
        {u"rola='abc", "Unterminated text at position 6"},
        {u"brak=1", "Unknown field 'brak' at position 1"},
        {u"id=", "Operand expected at end of text at position 4"},
        {u"id=5 and", "Operand expected at end of text at position 9"},
        {u"(id=5", "Missing ')' at position 1"},
        {u"id=5)", "Unexpected ')' at position 5"},
        {u"id 5", "Operator expected at position 4"},
        {u"[pole=1", "Missing ']' at position 1"},
        {u"id=5 % 2", "Unexpected character '%' at position 6"},
        {u"1=2", "A comparison needs a field at position 1"},
        {u"id is 5", "'null' expected at position 7"},
        {u"id=1.2.3", "Invalid number at position 4"},
        {u"id=99999999999999999999", "Invalid number at position 4"},
        {u"and=1", "Operand expected at position 1"},
    };
    for (const Case& c : cases) {
        const auto [code, message] = errorOf([&] { qxParseFilterText(c.text, {}, defs); });
        EXPECT_EQ(code, 10051u) << qxUtf16ToUtf8(c.text);
        // Searches for the reason within the message, so other wording around it doesn't matter.
        EXPECT_NE(message.find(c.expected), std::string::npos)
            << qxUtf16ToUtf8(c.text) << ": " << message;
    }
}

TEST_F(FilterTextTest, DeepOrLargeTextsAreRefusedNotOverflowed) {
    // Stopped by the nesting count in Factor, long before 100,000 levels of recursion; the run of
    // "not"s below ends the same way.
    const std::u16string parentheses(100000, u'(');
    EXPECT_EQ(errorOf([&] { qxParseFilterText(parentheses, {}, defs); }).first, 10051u);
    std::u16string nots;
    for (int i = 0; i < 100000; ++i)
        nots += u"not ";
    EXPECT_EQ(errorOf([&] { qxParseFilterText(nots + u"id=1", {}, defs); }).first, 10051u);
    // A long chain of "or"s is a deep tree too.
    std::u16string chain = u"id=1";
    // Here the recursion stays flat and only the tree grows: 1,001 comparisons joined from the
    // left are 1,002 levels deep, so it is the depth check in TTree that refuses.
    for (int i = 0; i < 1000; ++i)
        chain += u" or id=1";
    EXPECT_EQ(errorOf([&] { qxParseFilterText(chain, {}, defs); }).first, 10051u);
    // Nesting up to the bound is fine.
    std::u16string nested = u"id=5";
    // Parentheses add to the nesting count only; the tree remains the two levels of "id=5".
    for (int i = 0; i < 100; ++i)
        nested = u"(" + nested + u")";
    EXPECT_EQ(Select(qxParseFilterText(nested, {}, defs)), (Ids{5}));
    // A block over 65,535 bytes is refused whole.
    const std::u16string longText = u"rola='" + std::u16string(70000, u'x') + u"'";
    // The literal alone is 70,000 bytes, so it is already refused as an operand, before a block is
    // built.
    EXPECT_EQ(errorOf([&] { qxParseFilterText(longText, {}, defs); }).first, 10051u);
}

TEST_F(FilterTextTest, LocateBlocksSelectWhatThePredicateSelects) {
    // Supplies the TqxField objects the locate builder needs. It holds no rows of its own: the
    // blocks run over the fixture's records, so its columns must keep the fixture's order.
    TqxOwnedComponent<qxds_test::TTestDataSet> ds(new qxds_test::TTestDataSet(
        nullptr, {{u"id", ftInteger},
                  {u"rola", ftString, 20},
                  {u"nazwisko", ftString, 20},
                  {u"nazwa", ftString, 20},
                  {u"a", ftInteger},
                  {u"b", ftInteger},
                  {u"c", ftFloat},
                  {u"pole z odstepem", ftInteger}}));
    ds->Open();
    auto lower = [](std::u16string aText) { return qxUtf8ToUtf16(qxUtf16ToUtf8(aText)); };
    (void)lower;
    // The predicate states the expected match in plain C++, apart from the block being tested.
    struct Case {
        const char16_t* fields;
        std::vector<TqxVariant> values;
        TqxLocateOptions options;
        std::function<bool(const TRow&)> predicate;
    };
    const std::u16string kier = u"kierownik";
    // The cases pin down how the keys combine. Row 7 has a=3 and b=4, yet the key "kierownik"
    // misses it because of the capital K. With loPartialKey on rola and nazwa only nazwa is
    // partial: "Ł" matches the start of "Łódź" in row 1, while rola must still match in full. The
    // null key for b finds row 5.
    const std::vector<Case> cases = {
        {u"id", {TqxVariant(int32_t(7))}, {}, [](const TRow& r) { return r.id == 7; }},
        {u"id", {TqxVariant(int32_t(7)), TqxVariant(int32_t(1))}, {}, // the first value
         [](const TRow& r) { return r.id == 7; }},
        {u"rola;a;b",
         {TqxVariant(u"kierownik"), TqxVariant(int32_t(0)), TqxVariant(int32_t(5))},
         {},
         [](const TRow& r) { return r.id == 1; }},
        {u"rola;a;b",
         {TqxVariant(u"kierownik"), TqxVariant(int32_t(3)), TqxVariant(int32_t(4))},
         {},
         [](const TRow&) { return false; }},
        {u"rola", {TqxVariant(u"KIEROWNIK")}, {loCaseInsensitive},
         [](const TRow& r) { return r.id == 1 || r.id == 7; }},
        {u"rola;nazwa", {TqxVariant(u"kierownik"), TqxVariant(u"Ł")}, {loPartialKey},
         [](const TRow& r) { return r.id == 1; }},
        {u"nazwa", {TqxVariant(u"łó")}, {loPartialKey, loCaseInsensitive},
         [](const TRow& r) { return r.id == 1 || r.id == 9; }},
        {u"b", {TqxVariant::Null()}, {}, [](const TRow& r) { return !r.b.has_value(); }},
        {u"c", {TqxVariant(2.5)}, {}, [](const TRow& r) { return r.c == 2.5; }},
    };
    for (const Case& c : cases) {
        Ids expected;
        for (const TRow& row : kRows)
            if (c.predicate(row))
                expected.push_back(row.id);
        // The values go in as a list even for one key, so this loop covers the array form; single
        // values are tested further down.
        EXPECT_EQ(Select(qxBuildLocateExpr(ds->GetFieldList(c.fields), c.values, c.options)),
                  expected)
            << qxUtf16ToUtf8(c.fields);
    }
    // Two fields but one value: the count of 1 is below 2, so the builder refuses before making a
    // node.
    EXPECT_EQ(errorOf([&] {
                  qxBuildLocateExpr(ds->GetFieldList(u"id;a"), {TqxVariant(int32_t(1))}, {});
              }).first,
              10051u);
    // The key values as one variant: a single value for one field is the
    // array of one; a single value, an empty array or too short an array for
    // several fields is refused.
    using TArray = TqxVariant::TArray;
    EXPECT_EQ(Select(qxBuildLocateExpr(ds->GetFieldList(u"id"), TqxVariant(int32_t(5)), {})),
              Ids{5});
    // Matches row 7 exactly, in the case of the text and in a=3, so no option is needed.
    EXPECT_EQ(Select(qxBuildLocateExpr(ds->GetFieldList(u"rola;a"),
                                       TqxVariant(TArray{TqxVariant(u"Kierownik"),
                                                         TqxVariant(int32_t(3))}),
                                       {})),
              Ids{7});
    // The three forms count as 0, 1 and 1 values for two fields; a single value is not reused for
    // the second field.
    for (const TqxVariant& values :
         {TqxVariant(TArray{}), TqxVariant(int32_t(1)), TqxVariant(TArray{TqxVariant(int32_t(1))})}) {
        EXPECT_EQ(errorOf([&] { qxBuildLocateExpr(ds->GetFieldList(u"id;a"), values, {}); }).first,
                  10051u);
    }
    // An empty array is too short even for one field, unlike a null value, which would ask for a
    // blank field.
    EXPECT_EQ(errorOf([&] { qxBuildLocateExpr(ds->GetFieldList(u"id"), TArray{}, {}); }).first,
              10051u);
    ds->Close();
}

} // namespace qxdbFilterParser_test
