/*
 * Checks filter engines from end to end: how a descriptor yields its engine, how the engine
 * answers for a record before and after activation, and how descriptors are written to and read
 * from streams. The fixture builds one record whose Count field holds 7, and the callback and SQL
 * conditions compare that value with a limit. The SQL tests also install a statement class in the
 * process-wide SqlFilterStatementClass before an engine is made and clear it afterwards. Failures
 * are checked by code and by text; the text is taken straight after the failing call, as reading
 * it empties the slot.
 */
#include "engine/sd/keys/qxsdFilterEngineBase.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"

namespace qxsdFilterEngineBase_test {

// The message the engine exception for a code would carry now, on this
// thread (it takes the text left in the last-error slot).
std::string slotMessage(uint32_t aCode) {
    return qxUtf16ToUtf8(EqxBaseException(aCode).Message());
}

// Collects what DescribeTo writes into one flat map. Child levels are ignored, so a value written
// inside a child would share the map with the top level, and a repeated name keeps its last value.
class TSettings : public IqxSettingsWriter {
public:
    void WriteValue(std::u16string_view name, std::u16string_view value) override {
        values[qxUtf16ToUtf8(name)] = qxUtf16ToUtf8(value);
    }
    void BeginChild(std::u16string_view) override {}
    void EndChild() override {}
    std::map<std::string, std::string> values;
};

// A descriptor kind without an engine.
class TqxLonelyFilterDescriptor : public TqxBaseFilterDescriptor {
    // The engine's name is built from the descriptor's: TqxLonelyFilterDescriptor leads to
    // TqxLonelyFilterEngine, a class that does not exist, so CreateFor has to raise.
    QX_CLASS(TqxLonelyFilterDescriptor, TqxBaseFilterDescriptor)

public:
    TqxLonelyFilterDescriptor() = default;
    explicit TqxLonelyFilterDescriptor(TStream& aStream) : TqxBaseFilterDescriptor(aStream) {}
};

// The cookie points to the limit, which is read on each call, so a test can change the limit after
// the engine is made. The comparison is strict: 7 passes a limit of 6 but not one of 7.
bool countAboveCookie(void* aCookie, const uint8_t* aBuffer) {
    return aBuffer != nullptr && aBuffer[0] > *static_cast<int*>(aCookie);
}

// Gives each test a fresh dictionary with a byte field and a memo field, and one initialised
// record.
class Filters : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        fields.AddField(u"Count", u"", qxtByte, 0, 0, false);
        fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        // The buffer can be sized only after both fields are added, and the record must be
        // initialised before a field value is set in it.
        record.resize(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, uint8_t(7));
    }

    TqxDataDictionary dictionary;
    // Refers into dictionary, so dictionary must stay declared above it: members are initialised
    // in the order of their declaration.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    std::vector<uint8_t> record;
};

// A descriptor finds its engine by name, and a new engine starts inactive; a name without an
// engine raises an error that quotes it.
TEST_F(Filters, EnginesComeFromTheirDescriptorsClassNames) {
    int limit = 5;
    TqxCallbackFilterDescriptor descriptor(countAboveCookie, &limit);
    auto engine = TqxBaseFilterEngine::CreateFor(descriptor, &fields);
    EXPECT_STREQ(qxUtf16ToUtf8(engine->ClassName()).c_str(), "TqxCallbackFilterEngine");
    EXPECT_FALSE(engine->Active());

    TqxLonelyFilterDescriptor lonely;
    try {
        TqxBaseFilterEngine::CreateFor(lonely, &fields);
        ADD_FAILURE();
    } catch (const EqxBaseFilterEngineException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeSubEngineNotSupported);
        EXPECT_EQ(qxUtf16ToUtf8(e.GetErrorString()),
                  "Unknown Filter engine: \"TqxLonelyFilterEngine\"");
    }
}

TEST_F(Filters, CallbackEnginesAndHandles) {
    int limit = 5;
    TqxCallbackFilterDescriptor descriptor(countAboveCookie, &limit);
    std::unique_ptr<TqxBaseFilterEngine> engine =
        TqxBaseFilterEngine::CreateFor(descriptor, &fields);
    const TqxFilterID id = engine->FilterID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(qxLookupLiveObject(id), engine.get());

    // With a limit of 9 the callback would refuse the 7 in the record, so the true answer below
    // shows that an inactive engine does not ask it.
    limit = 9;
    EXPECT_TRUE(engine->MatchesBuffer(record.data()));
    EXPECT_TRUE(engine->IsEvalRemote());
    // A wrong handle is refused and leaves the engine inactive. The engine accepts its own handle,
    // and also 0, as the later calls show.
    EXPECT_EQ(engine->ActivateFilter(id + 1), qxeInvalidFilterHandle);
    EXPECT_FALSE(engine->Active());
    EXPECT_EQ(engine->ActivateFilter(id), 0u);
    EXPECT_TRUE(engine->IsEvalLocal());
    // Now that the engine is active the callback is asked, and 7 > 9 fails.
    EXPECT_FALSE(engine->MatchesBuffer(record.data()));
    limit = 6;
    EXPECT_TRUE(engine->MatchesBuffer(record.data()));

    // A duplicate takes over the active state, the callback and the cookie but gets a handle of
    // its own. Both engines read the same limit, so setting it to 7 makes the twin refuse the
    // record.
    const auto twin = engine->Duplicate(&fields);
    EXPECT_TRUE(twin->Active());
    EXPECT_NE(twin->FilterID(), id);
    limit = 7;
    EXPECT_FALSE(twin->MatchesBuffer(record.data()));

    TSettings settings;
    engine->DescribeTo(settings);
    EXPECT_EQ(settings.values["ClassName"], "TqxCallbackFilterEngine");
    EXPECT_EQ(settings.values["Active"], "True");
    EXPECT_FALSE(settings.values["Cookie"].empty());

    EXPECT_EQ(engine->DeactivateFilter(0), 0u);
    EXPECT_TRUE(engine->MatchesBuffer(record.data()));
    // RemoveFilter takes the owning pointer by reference. A wrong handle leaves the engine in
    // place; the right one destroys it, clears the pointer and ends the handle's lookup.
    EXPECT_EQ(engine->RemoveFilter(id + 1, engine), qxeInvalidFilterHandle);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->RemoveFilter(id, engine), 0u);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(qxLookupLiveObject(id), nullptr);

    // Without a callback every record passes.
    TqxCallbackFilterDescriptor empty(nullptr, nullptr);
    auto open = TqxBaseFilterEngine::CreateFor(empty, &fields);
    open->ActivateFilter(0);
    EXPECT_TRUE(open->MatchesBuffer(record.data()));
}

TEST_F(Filters, DescriptorStreamsAndTheirFailures) {
    // Callback descriptors have no stream form.
    TqxCallbackFilterDescriptor callback(countAboveCookie, nullptr);
    TqxMemoryStream stream;
    EXPECT_EQ(callback.WriteToStream(stream, qxEngineVersion), qxeCapabilityNotSupported);
    EXPECT_EQ(slotMessage(qxeCapabilityNotSupported),
              "Orbelle: WriteToStream is not supported by TqxCallbackFilterDescriptor "
              "[$3001/12289]");
    // A class name goes into the stream as a length byte and its characters; 0x1B is 27, the
    // length of this name. Reading from position 0 finds it there because the refused write above
    // put nothing into the stream.
    const std::string name = "TqxCallbackFilterDescriptor";
    stream.WriteBuffer("\x1B", 1);
    stream.WriteBuffer(name.data(), int32_t(name.size()));
    stream.SetPosition(0);
    std::unique_ptr<TqxBaseFilterDescriptor> filter;
    EXPECT_EQ(TqxBaseFilterDescriptor::CreateFromStream(stream, filter), qxeCapabilityNotSupported);
    EXPECT_EQ(slotMessage(qxeCapabilityNotSupported),
              "Orbelle: TqxCallbackFilterDescriptor can not be created from a stream "
              "[$3001/12289]");

    TqxMemoryStream unknown;
    // The length byte 4 and the four characters of the name make 5 bytes.
    unknown.WriteBuffer("\x04Tqx?", 5);
    unknown.SetPosition(0);
    EXPECT_EQ(TqxBaseFilterDescriptor::CreateFromStream(unknown, filter),
              qxeCapabilityNotSupported);
    EXPECT_EQ(slotMessage(qxeCapabilityNotSupported),
              "Orbelle: Filter descriptor not supported: Tqx? [$3001/12289]");
    // Neither failed read handed out a descriptor.
    EXPECT_EQ(filter, nullptr);
}

// ---- SQL filters ---------------------------------------------------------------------

// Passes records whose field named by the SQL text is above 5; a text
// "raise" raises in the evaluation.
class TqxTestSqlStatement : public TqxBaseSqlFilterStatement {
    QX_CLASS(TqxTestSqlStatement, TqxBaseSqlFilterStatement)

public:
    TqxTestSqlStatement(IqxFieldsSource* aFieldsSource, std::u16string_view aSqlText)
        : TqxBaseSqlFilterStatement(aFieldsSource, aSqlText), text(aSqlText) {}

protected:
    bool Evaluate() override {
        // The exception does not reach the caller: MatchesBuffer of the base class turns it into
        // false.
        if (text == u"raise")
            throw EqxBaseException(qxeIncompatibleStream);
        TqxFieldType type;
        int32_t size, decimals;
        TqxLocaleDescriptor* locale;
        const int32_t field = FindField(text, type, size, decimals, locale);
        // The index is tested first, so a name that is not found, which gives a negative index,
        // does not reach FieldValue. A Null value fails the condition too.
        return field >= 0 && !FieldValue(field).IsNull() && FieldValue(field).AsInteger() > 5;
    }

private:
    std::u16string text;
};

class SqlFilters : public Filters {
protected:
    void SetUp() override {
        Filters::SetUp();
        // The engine's constructor reads this variable, so it must be set before CreateFor is
        // called.
        SqlFilterStatementClass = &TqxTestSqlStatement::StaticClass();
    }
    // The variable outlives the fixture; left set, it would carry over into later tests.
    void TearDown() override { SqlFilterStatementClass = nullptr; }
};

// Follows an SQL filter from its text to the statement's answers, then covers a raising evaluation
// and a missing statement class.
TEST_F(SqlFilters, TheStatementClassEvaluates) {
    TqxSqlFilterDescriptor descriptor(u"count");
    auto engine = TqxBaseFilterEngine::CreateFor(descriptor, &fields);
    engine->ActivateFilter(0);
    EXPECT_TRUE(engine->MatchesBuffer(record.data()));
    // Without a buffer the engine answers true and does not ask the statement.
    EXPECT_TRUE(engine->MatchesBuffer(nullptr));
    fields.fsdSetFieldByIndexAsVariant(record.data(), 0, uint8_t(3));
    EXPECT_FALSE(engine->MatchesBuffer(record.data()));
    auto* statement = static_cast<TqxSqlFilterEngine&>(*engine).Statement();
    // The statement holds a buffer only while MatchesBuffer runs, so outside it a field reads as
    // Null.
    EXPECT_TRUE(statement->FieldValue(0).IsNull());
    TqxFieldType type;
    int32_t size = 0, decimals = 0;
    TqxLocaleDescriptor* locale = nullptr;
    EXPECT_EQ(statement->FindField(u"COUNT", type, size, decimals, locale), 0);
    EXPECT_EQ(type, qxtByte);
    EXPECT_EQ(size, 3);
    // A BLOB the source cannot read is no field to SQL filters.
    EXPECT_EQ(statement->FindField(u"Memo", type, size, decimals, locale), -1);
    EXPECT_EQ(statement->FindField(u"Nothing", type, size, decimals, locale), -1);

    TqxSqlFilterDescriptor raising(u"raise");
    auto failing = TqxBaseFilterEngine::CreateFor(raising, &fields);
    failing->ActivateFilter(0);
    EXPECT_FALSE(failing->MatchesBuffer(record.data()));

    TSettings settings;
    engine->DescribeTo(settings);
    EXPECT_EQ(settings.values["Expression"], "count");
    EXPECT_EQ(static_cast<TqxSqlFilterDescriptor&>(*engine->Duplicate(&fields)->CreateDescriptor())
                  .Expression(),
              u"count");

    // An engine takes the statement class when it is made, so clearing the variable makes the next
    // CreateFor fail.
    SqlFilterStatementClass = nullptr;
    try {
        TqxBaseFilterEngine::CreateFor(descriptor, &fields);
        ADD_FAILURE();
    } catch (const EqxSqlFilterEngineException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeCapabilityNotSupported);
        EXPECT_EQ(qxUtf16ToUtf8(e.GetErrorString()),
                  "SQL Filters require SqlFilterStatementClass to be assigned");
    }
}

TEST_F(SqlFilters, StreamVersions) {
    // The text has 7 UTF-16 units, stated in the length field and written low byte first; ł is
    // U+0142 and so becomes 0x42, 0x01.
    const auto made = TqxSqlFilterDescriptor::StaticClass().CreateFromText(u"a = 'ł'");
    TqxMemoryStream stream;
    ASSERT_EQ(made->WriteToStream(stream, qxEngineVersion), 0u);
    const std::string name = "TqxSqlFilterDescriptor";
    std::vector<uint8_t> expected{uint8_t(name.size())};
    expected.insert(expected.end(), name.begin(), name.end());
    for (uint8_t b : std::vector<uint8_t>{2, 7, 0, 0, 0, 'a', 0, ' ', 0, '=', 0, ' ', 0, '\'', 0,
                                          0x42, 0x01, '\'', 0})
        expected.push_back(b);
    EXPECT_EQ(std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()), expected);

    // Takes the bytes by value, so each case reads its own copy, and sets the text only when the
    // read succeeds.
    auto read = [](std::vector<uint8_t> bytes, std::u16string* aText) {
        TqxStaticMemoryStream in(bytes.data(), int64_t(bytes.size()));
        std::unique_ptr<TqxBaseFilterDescriptor> filter;
        const uint32_t code = TqxBaseFilterDescriptor::CreateFromStream(in, filter);
        if (code == 0 && aText)
            *aText = static_cast<TqxSqlFilterDescriptor&>(*filter).Expression();
        return code;
    };
    std::u16string text;
    EXPECT_EQ(read(expected, &text), 0u);
    EXPECT_EQ(text, u"a = 'ł'");

    // Keeps the length byte and the name and puts a version 1 body behind them: 3 bytes of 8-bit
    // text. The expected result needs a default code page in which 0xB3 is ł.
    std::vector<uint8_t> v1(expected.begin(), expected.begin() + 1 + long(name.size()));
    for (uint8_t b : std::vector<uint8_t>{1, 3, 0, 0, 0, 'x', 0xB3, 'y'})
        v1.push_back(b);
    EXPECT_EQ(read(v1, &text), 0u);
    EXPECT_EQ(text, u"xły");

    // The name has 22 characters, so the version is at index 23 and the length at 24 to 27.
    // Version 3 is unknown; a length of 8 needs 16 bytes where 14 remain; a top byte of 0x80 makes
    // the length negative, and 0x7F makes it far larger than the stream.
    std::vector<uint8_t> bad = expected;
    bad[name.size() + 1] = 3;
    EXPECT_EQ(read(bad, nullptr), qxeIncompatibleStream);
    bad = expected;
    bad[name.size() + 2] = 8;
    EXPECT_EQ(read(bad, nullptr), qxeIncompatibleStream);
    bad = expected;
    bad[name.size() + 5] = 0x80;
    EXPECT_EQ(read(bad, nullptr), qxeIncompatibleStream);
    bad = expected;
    bad[name.size() + 5] = 0x7F;
    EXPECT_EQ(read(bad, nullptr), qxeIncompatibleStream);
}

} // namespace qxsdFilterEngineBase_test
