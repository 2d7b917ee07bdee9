/*
 * Drives the full-text cursor engine over a small test table and checks the token streams it hands
 * to the token index. The fixture swaps the engine's token index hub in the class registry for one
 * that reads its old and new sources into a global record. A test adds fields, extractors and
 * filters to the descriptors first, then builds the tree and engine from them, fills a record
 * buffer and calls UpdateIndex. Expected tokens are strings of text, distance and field, with the
 * text as UTF-8 bytes. Some tests skip the update and check a filter on its own, the links inside
 * the tree, or the errors raised while it is made.
 */
#include "engine/server/fulltext/qxsrFulltextCursorEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/fulltext/qxsrFulltextTestSupport.h"
#include "engine/server/fulltext/qxsrTokenIndexCursorEngine.h"

namespace qxsrFulltextCursorEngine_test {

// The Windows locale identifier of Polish. Its ANSI code page is 1250, which decides how the
// single-byte text of a null string field is read.
constexpr uint32_t kPolish = 0x0415;

std::string utf8(const TqxWideString& aText) {
    return qxUtf16ToUtf8(std::u16string(aText.begin(), aText.end()));
}

// "text/distance/field" of every token.
using TokenStream = std::vector<std::string>;

// Resets the source first, so a second call on the same source gives the same stream. The loop
// tests the reference and not the text, so a token with empty text is listed too: distance 7 and
// field 4 give "/7/4".
TokenStream readAll(TqxBaseTokenSourceCursorEngine& aSource) {
    TokenStream tokens;
    aSource.Reset();
    for (IqxTokenRef token = aSource.NextToken(); token; token = aSource.NextToken()) {
        TqxWideString text;
        token->GetToken(text);
        tokens.push_back(utf8(text) + "/" + std::to_string(token->GetDistance()) + "/" +
                         std::to_string(token->GetField()));
    }
    return tokens;
}

// The stand-in consumer of a full-text index: it records the token streams
// of the old and the new record, and can fail on request.
struct Recorded {
    TokenStream oldTokens, newTokens;
    int updates = 0;
    // The code the hub returns from an update when it does not raise; zero means success.
    uint32_t answer = 0;
    bool raise = false;
};
// Global because the engine's tree makes the hub itself from its registered class, which leaves a
// test no constructor to pass a target through. SetUp clears it, so settings such as raise do not
// reach the next test.
Recorded gRecorded;

// Has the same class name as the engine's hub but lives in this namespace. The engine finds its
// classes by registration under that name, so the two trade places in the registry and are not
// registered side by side.
class TqxTokenIndexHubCursorEngine : public TqxBaseTokenIndexCursorEngine {
    QX_CLASS(TqxTokenIndexHubCursorEngine, TqxBaseTokenIndexCursorEngine)
public:
    using TqxBaseTokenIndexCursorEngine::TqxBaseTokenIndexCursorEngine;
    // Ignores the record buffers and pulls both streams from the token sources, as a real index
    // would. On an insert or a delete the side without a record is read as well and must come out
    // empty.
    uint32_t bticeUpdateIndex(TqxBaseTransaction*, const uint8_t*, int64_t, const uint8_t*,
                              int64_t) override {
        ++gRecorded.updates;
        gRecorded.oldTokens = readAll(*bticeTokenSourceOld);
        gRecorded.newTokens = readAll(*bticeTokenSourceNew);
        // Comes after both streams are stored, so they can be inspected even when the update
        // raises.
        if (gRecorded.raise)
            throw EqxBaseTokenIndexCursorEngineException(qxeKeyViolation);
        return gRecorded.answer;
    }
};

// A helper object that counts the live ones.
int gLiveHelpers = 0;
// The count is not cleared by SetUp, so a test that checks it relies on every helper made before
// having been destroyed.
class Helper : public TqxObject {
public:
    Helper() { ++gLiveHelpers; }
    ~Helper() override { --gLiveHelpers; }
};

// The full-text cursor engine with the table's BLOBs in a map: reads are
// counted, failures planned per BLOB number.
class TestEngine : public TqxFulltextCursorEngine {
public:
    using TqxFulltextCursorEngine::TqxFulltextCursorEngine;
    // A planned failure returns before aLength is set. A BLOB number that is missing from the map
    // makes at() throw std::out_of_range, so a test must store the text before the update.
    uint32_t ftceBlobGetLength(int32_t, int64_t aBlobNr, uint32_t& aLength,
                               bool aReadOrg) override {
        ++lengthCalls;
        readOrg.insert(aReadOrg);
        if (failLength.count(aBlobNr))
            return qxeInvalidBlobHandle;
        aLength = uint32_t(blobs.at(aBlobNr).size());
        return 0;
    }
    // Writes aLength bytes from the stored string, so the length must not exceed its size; the
    // value ftceBlobGetLength reports fits exactly.
    uint32_t ftceBlobRead(int32_t, int64_t aBlobNr, uint32_t aLength, TStream& aStream,
                          bool) override {
        ++readCalls;
        if (failRead.count(aBlobNr))
            return qxeReadFailure;
        aStream.WriteBuffer(blobs.at(aBlobNr).data(), int32_t(aLength));
        return 0;
    }
    std::map<int64_t, std::string> blobs;
    std::set<int64_t> failLength, failRead;
    // The distinct aReadOrg values seen so far: false for a BLOB of the new record, true for one
    // of the old record. Values pile up over the life of the engine.
    std::set<bool> readOrg;
    int lengthCalls = 0, readCalls = 0;
};

// Fields, extractors and filters must be added before Make, and record values set after it,
// because Make builds from the descriptors and starts the record afresh.
class FulltextPipeline : public testing::Test {
protected:
    void SetUp() override {
        gRecorded = {};
        qxRegisterFulltextCursorEngines();
        // The stand-in takes the place of the engine's own hub.
        TqxRegisterableClasses::Unregister(::TqxTokenIndexHubCursorEngine::StaticClass());
        // Without the leading colons the name means the recording hub of this namespace; with them
        // it means the engine's own.
        TqxRegisterableClasses::Register(TqxTokenIndexHubCursorEngine::StaticClass());
    }
    // The engine goes first, while the class of its recording hub is still registered. The
    // registry is shared by the whole process, so the engine's own hub must be put back for later
    // tests.
    void TearDown() override {
        engine.reset();
        TqxRegisterableClasses::Unregister(TqxTokenIndexHubCursorEngine::StaticClass());
        TqxRegisterableClasses::Register(::TqxTokenIndexHubCursorEngine::StaticClass());
    }
    TqxFieldsDescriptor& Fields() { return *t.dictionary.FieldsDescriptor(); }
    int32_t AddField(std::u16string aName, TqxFieldType aType, int32_t aUnits = 0) {
        return Fields().AddField(aName, u"", aType, aUnits, 0, false)->Number();
    }
    // Can be called again after the descriptors change; the caller drops the old tree and main
    // indices before that.
    void Make() {
        t.Build();
        engine = std::make_unique<TestEngine>(t.tree.get(), nullptr);
        record.assign(size_t(Fields().GetRecordLength()), 0);
        // Leaves null fields null, which the "null field" case relies on: it sets nothing and
        // expects no token.
        Fields().InitRecord(record.data());
    }
    TqxFulltextIndexCursorEngine& Index() { return *engine->ftceGetFulltextIndex(0); }
    // SetRecordField gets a bare pointer without a length, so the value is padded with zeros to
    // the full field length, and a longer one is cut. The padding also wipes what a longer earlier
    // value left in the field.
    void Set(int32_t aField, const std::string& aBytes) {
        std::string value = aBytes;
        value.resize(size_t(Fields().Field(aField)->Length()), '\0');
        Fields().SetRecordField(aField, record.data(), reinterpret_cast<const uint8_t*>(value.data()));
    }
    // Stores UTF-16 units low byte first, whatever the host's byte order: U+0141 becomes the bytes
    // 41 01.
    void SetWide(int32_t aField, const std::u16string& aText) {
        std::string bytes;
        for (char16_t c : aText) {
            bytes += char(c & 0xFF);
            bytes += char(c >> 8);
        }
        Set(aField, bytes);
    }
    // The record holds just the number of the BLOB, as eight little-endian bytes; its content
    // belongs in engine->blobs. Number 0 means there is no BLOB, and gives no token.
    void SetBlob(int32_t aField, int64_t aNr) {
        uint8_t number[8];
        qxPutLE64(number, uint64_t(aNr));
        Set(aField, std::string(reinterpret_cast<const char*>(number), 8));
    }
    // The new record's tokens through an update of an insert.
    TokenStream Insert() {
        // ASSERT_EQ cannot be used in a function that returns a value. After a failure here the
        // function still returns whatever was recorded last, which may come from an earlier
        // update.
        EXPECT_EQ(engine->UpdateIndex(t.file.Trans(), nullptr, 0, record.data(), 1), 0u);
        return gRecorded.newTokens;
    }

    TqxFulltextTestTable t;
    std::unique_ptr<TestEngine> engine;
    std::vector<uint8_t> record;
};

// ---- separators -------------------------------------------------------------------------

// A stand-in source of given tokens.
class ListSource : public TqxBaseTokenSourceCursorEngine {
public:
    void Reset() override { next = 0; }
    // Each token gets field 4, a value no filter would produce by itself, so the tests show that
    // the filter copies the field on to the words it cuts.
    IqxTokenRef NextToken() override {
        if (next >= tokens.size())
            return {};
        const auto& [text, distance] = tokens[next++];
        lastMade = TqxToken::Make(TqxWideString(text.begin(), text.end()), distance, 4);
        return lastMade;
    }
    // Keeps a reference to the last token handed out, so that its address can be compared with
    // what a filter returns.
    IqxTokenRef lastMade;
    std::vector<std::pair<std::u16string, int32_t>> tokens;
    size_t next = 0;
};

TEST_F(FulltextPipeline, SeparatorsCutWordsAndCarryDistances) {
    auto* space = static_cast<TqxWideCharSeparatorTokenFilterDescriptor*>(
        t.index->AddTokenFilter(u"Space"));
    // Differs from the distances used in the inputs, so a result shows whether it came from the
    // separator or from the incoming token.
    space->SetSeparatorDistance(3);
    auto* category = static_cast<TqxCategorySeparatorTokenFilterDescriptor*>(t.index->AddTokenFilter(
        u"Punct", &TqxCategorySeparatorTokenFilterDescriptor::StaticClass()));
    TqxCharacterCategories categories{};
    categories.Include(ccWhiteSpace);
    categories.Include(ccPunctuationOther);
    category->SetSeparatorCategories(categories);
    Make();
    // The first word keeps the input's distance unless a separator stands before it; a word after
    // separators gets the filter's distance. With distance 3, "ab  cd " at 5 gives ab at 5 and cd
    // at 3: two spaces count once and the trailing one adds nothing. A token of separators alone
    // vanishes without changing the next one, so x keeps its 1. The category filter keeps its
    // default distance of 1.
    const struct {
        // The filter's position in the index, in the order added: 0 is "Space", 1 is "Punct".
        int32_t filter;
        std::vector<std::pair<std::u16string, int32_t>> input;
        TokenStream expected;
    } cases[] = {
        {0, {{u"ab cd", 0}}, {"ab/0/4", "cd/3/4"}},
        {0, {{u" ab", 0}}, {"ab/3/4"}},
        {0, {{u"ab  cd ", 5}}, {"ab/5/4", "cd/3/4"}},
        {0, {{u"abc", 2}}, {"abc/2/4"}},
        {0, {{u"   ", 0}, {u"x", 1}}, {"x/1/4"}},
        {0, {{u"", 7}}, {"/7/4"}},
        {1, {{u"ala, ma kota.", 0}}, {"ala/0/4", "ma/1/4", "kota/1/4"}},
        // Punctuation and letters of other pages of the character table.
        {1,
         {{u"\u017C\u060C\u0436\u3002\u0142\u00BFd", 0}},
         {"\xC5\xBC/0/4", "\xD0\xB6/1/4", "\xC5\x82/1/4", "d/1/4"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(i++);
        // Declared before the filter, which works on a pointer to it, so the source is destroyed
        // after the filter.
        ListSource source;
        source.tokens = c.input;
        auto filter = TqxBaseTokenFilterCursorEngine::CreateFor(
            &Index(), &source, t.Index().fiteGetTokenFilter(c.filter));
        EXPECT_EQ(readAll(*filter), c.expected);
        // A reset drops the input and starts again.
        filter->NextToken();
        // For "ab cd" the token just taken leaves "cd" pending. Had Reset kept it, this second
        // reading would not start with "ab" again.
        EXPECT_EQ(readAll(*filter), c.expected);
    }
    // An input without a separator is the very token.
    ListSource source;
    source.tokens = {{u"abc", 0}};
    auto filter = TqxBaseTokenFilterCursorEngine::CreateFor(&Index(), &source,
                                                            t.Index().fiteGetTokenFilter(0));
    filter->Reset();
    const IqxTokenRef first = filter->NextToken();
    EXPECT_EQ(first.Get(), source.lastMade.Get());
}

// ---- field extractor --------------------------------------------------------------------

TEST_F(FulltextPipeline, FieldExtractorsGiveTheWholeTextOfTheirFields) {
    const int32_t shortField = AddField(u"Short", qxtShortString, 20);
    const int32_t nullField = AddField(u"Null", qxtNullString, 20);
    const int32_t memo = AddField(u"Memo", qxtBlobMemo);
    const int32_t wideMemo = AddField(u"WideMemo", qxtBlobWideMemo);
    // Selects code page 1250 for this field: the bytes A3 F3 64 9F are read as U+0141, U+00F3, d
    // and U+017A. The literals are split before the d because it would otherwise be taken as a
    // further hex digit of the escape.
    Fields().Field(nullField)->AddLocaleDescriptor()->SetLocale(kPolish);
    const struct {
        const char* name;
        int32_t field;
        // Runs after Make, since Make clears the record and would undo values set earlier.
        std::function<void()> fill;
        TokenStream expected;
    } cases[] = {
        {"empty short string", shortField, [&] { Set(shortField, std::string(1, '\0')); },
         {}},
        {"short string", shortField, [&] { Set(shortField, "\x03" "abc"); },
         {"abc/0/0"}},
        {"null field", nullField, [] {}, {}},
        {"null string in 1250", nullField,
         [&] { Set(nullField, "\xA3\xF3" "d\x9F"); }, {"\xC5\x81\xC3\xB3" "d\xC5\xBA/0/0"}},
        {"wide string", 1, [&] { SetWide(1, u"\u0141\u00F3d\u017A"); },
         {"\xC5\x81\xC3\xB3" "d\xC5\xBA/0/0"}},
        {"memo with BLOB 0", memo, [&] { SetBlob(memo, 0); }, {}},
        {"field of another type", 2, [&] { Set(2, "\x05\0\0\0"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one set of descriptors, so each replaces the extractor and then rebuilds
        // the tree and the engine from them.
        t.index->ClearTokenExtractor();
        t.index->AddFieldTokenExtractor(c.field, u"X");
        t.tree.reset();
        engine.reset();
        t.mainIndices.reset();
        Make();
        c.fill();
        EXPECT_EQ(Insert(), c.expected);
    }
    // Memos come through the cursor: a megabyte of text, and wide text.
    t.index->ClearTokenExtractor();
    t.index->AddFieldTokenExtractor(memo, u"Memo");
    t.index->AddFieldTokenExtractor(wideMemo, u"Wide");
    t.tree.reset();
    t.mainIndices.reset();
    Make();
    const std::string big(1 << 20, 'x');
    engine->blobs[7] = big;
    // The explicit length of 4 is needed because the text contains a zero byte. The bytes 61 00 41
    // 01 7A give the units U+0061 and U+0141, and the last byte is dropped.
    engine->blobs[8] = std::string("a\0\x41\x01", 4) + "z"; // an odd last byte is no unit
    SetBlob(memo, 7);
    SetBlob(wideMemo, 8);
    EXPECT_EQ(Insert(), (TokenStream{big + "/0/0", "a\xC5\x81/0/1"}));
    // One length call and one read for each of the two BLOBs: the megabyte arrives in a single
    // read. The counts start at zero because Make has just created a new engine.
    EXPECT_EQ(engine->lengthCalls, 2);
    EXPECT_EQ(engine->readCalls, 2);
    EXPECT_EQ(engine->readOrg, std::set<bool>{false});
    // The old record reads its BLOBs as they were.
    ASSERT_EQ(engine->UpdateIndex(t.file.Trans(), record.data(), 1, nullptr, 0), 0u);
    EXPECT_EQ(gRecorded.oldTokens.size(), 2u);
    EXPECT_TRUE(gRecorded.newTokens.empty());
    // The false is left over from the insert above; the delete added the true.
    EXPECT_EQ(engine->readOrg, (std::set<bool>{false, true}));
}

// A BLOB that cannot be read ends the change with the cursor's code: the
// record's words are never left out of (or kept in) the index unknown.
TEST_F(FulltextPipeline, AnUnreadableBlobEndsTheUpdateWithItsCode) {
    const int32_t memo = AddField(u"Memo", qxtBlobMemo);
    t.index->AddFieldTokenExtractor(memo, u"Memo");
    Make();
    engine->blobs[3] = "tekst";
    SetBlob(memo, 3);
    // Walks over the two failure sets by address, so the expected code can be picked by asking
    // which set is in use.
    for (auto* fail : {&engine->failLength, &engine->failRead}) {
        fail->insert(3);
        uint32_t code = 0;
        try {
            // The BLOB functions return their error codes, but the update raises them as an
            // exception. If nothing were raised, code would stay 0 and the check below would fail.
            engine->UpdateIndex(t.file.Trans(), nullptr, 0, record.data(), 1);
        } catch (const EqxBaseException& e) {
            code = e.GetErrorCode();
        }
        EXPECT_EQ(code, fail == &engine->failLength ? qxeInvalidBlobHandle : qxeReadFailure);
        // Must be emptied so that the next round fails for its own reason, and so that the final
        // insert shows the same engine working again after both failures.
        fail->clear();
    }
    EXPECT_EQ(Insert(), TokenStream{"tekst/0/0"});
}

// ---- hubs and transformers ----------------------------------------------------------------

TEST_F(FulltextPipeline, TokensOfAHubMemberCarryItsPosition) {
    t.index->AddFieldTokenExtractor(1, u"A");
    t.index->AddFieldTokenExtractor(1, u"B");
    // The inner extractor is at position 0 of its own hub, yet its token arrives with field 2, the
    // position of "Nested" in the outer hub. The outermost position wins.
    t.index->AddTokenExtractorHub(u"Nested")->AddFieldTokenExtractor(1, u"C");
    Make();
    SetWide(1, u"ab");
    EXPECT_EQ(Insert(), (TokenStream{"ab/0/0", "ab/0/1", "ab/0/2"}));
}

TEST_F(FulltextPipeline, TransformersMapTheOldAndTheNewStream) {
    t.index->AddLocaleDescriptor()->SetLocale(kPolish);
    const struct {
        const TqxClass& filter;
        std::u16string input;
        std::string expected;
    } cases[] = {
        {TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass(), u"\u0141\u00D3D\u0179",
         "\xC5\x82\xC3\xB3" "d\xC5\xBA"},
        {TqxUppercaseLocaleMappingTokenFilterDescriptor::StaticClass(), u"\u0142\u00F3d\u017A",
         "\xC5\x81\xC3\x93" "D\xC5\xB9"},
        // A text the mapping leaves as it is passes with its own distance.
        {TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass(), u"\u0142\u00F3d\u017A",
         "\xC5\x82\xC3\xB3" "d\xC5\xBA"},
        {TqxPreComposeFoldStringTokenFilterDescriptor::StaticClass(), u"e\u0301", "\xC3\xA9"},
        {TqxDecomposeFoldStringTokenFilterDescriptor::StaticClass(), u"\u00E9", "e\xCC\x81"},
    };
    t.index->AddFieldTokenExtractor(1, u"Title");
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(TqxWideString(c.input.begin(), c.input.end())));
        t.index->ClearTokenFilter();
        // Stands before the mapping, so the text is cut into words first and the mapping sees one
        // word at a time, whose distance it must hand on.
        t.index->AddTokenFilter(u"Space");
        t.index->AddTokenFilter(u"T", &c.filter);
        t.tree.reset();
        engine.reset();
        t.mainIndices.reset();
        Make();
        SetWide(1, c.input + u" " + c.input);
        // A copy is needed because the next SetWide changes record in place. The old text holds
        // the word twice and the new one once, so mixed-up streams would show: the old side gives
        // distances 0 and 1, the new side just 0.
        std::vector<uint8_t> old = record;
        SetWide(1, c.input);
        ASSERT_EQ(engine->UpdateIndex(t.file.Trans(), old.data(), 1, record.data(), 1), 0u);
        EXPECT_EQ(gRecorded.oldTokens,
                  (TokenStream{c.expected + "/0/0", c.expected + "/1/0"}));
        EXPECT_EQ(gRecorded.newTokens, TokenStream{c.expected + "/0/0"});
    }
}

// A custom mapping that asks for sort keys is refused when the cursor's tree
// is made, and no tree is made.
TEST_F(FulltextPipeline, ACustomMappingToSortKeysIsRefused) {
    t.index->AddFieldTokenExtractor(1, u"Title");
    // With this flag the Windows mapping function yields the bytes of a sort key instead of text,
    // so there would be no words to index.
    static_cast<TqxCustomLocaleMappingTokenFilterDescriptor*>(
        t.index->AddTokenFilter(u"Keys", &TqxCustomLocaleMappingTokenFilterDescriptor::StaticClass()))
        ->SetFlags(qxLCMAP_SORTKEY);
    // Calls Build directly and not Make, so that the table's tree is built outside the try block
    // and the code caught below comes from the cursor engine's constructor.
    t.Build();
    uint32_t code = 0;
    try {
        engine = std::make_unique<TestEngine>(t.tree.get(), nullptr);
    } catch (const EqxBaseException& e) {
        code = e.GetErrorCode();
    }
    EXPECT_EQ(code, qxeCapabilityNotSupported);
    // The constructor raised inside make_unique, so the assignment did not happen and the pointer
    // is still empty.
    EXPECT_EQ(engine, nullptr);
}

// ---- the tree -------------------------------------------------------------------------------

TEST_F(FulltextPipeline, TheTreeFollowsTheTableEngines) {
    t.index->AddFieldTokenExtractor(1, u"Title")
        ->AddTokenFilter(u"Lower", &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    t.index->AddFieldTokenExtractor(1, u"Plain");
    t.index->AddTokenFilter(u"Space");
    Make();
    // Without a table engine tree the factory returns null and raises nothing.
    EXPECT_EQ(TqxBaseFulltextCursorEngine::CreateFor(nullptr, nullptr), nullptr);
    ASSERT_EQ(engine->ftceFulltextIndexCount(), 1);
    TqxFulltextIndexCursorEngine& index = Index();
    EXPECT_EQ(index.ficeFulltextIndexTableEngine, &t.Index());
    // Position -1 stands for the hub itself. The old and the new record have separate chains of
    // sources, so reading one does not disturb the other.
    EXPECT_NE(index.ficeGetTokenExtractorOld(-1), index.ficeGetTokenExtractorNew(-1));
    ASSERT_EQ(index.ficeTokenExtractorCount(), 2);
    auto* title = index.ficeGetTokenExtractorNew(0);
    EXPECT_NE(dynamic_cast<TqxFieldTokenExtractorCursorEngine*>(title), nullptr);
    ASSERT_EQ(title->bteceTokenFilterCount(), 1);
    EXPECT_NE(dynamic_cast<TqxLowercaseLocaleMappingTokenFilterCursorEngine*>(
                  title->bteceGetTokenFilter(0)),
              nullptr);
    // The first filter of an extractor reads from the hub source that the extractor holds for its
    // filters.
    EXPECT_EQ(dynamic_cast<TqxBaseTokenFilterCursorEngine*>(title->bteceGetTokenFilter(0))
                  ->btfceTokenSource,
              title->bteceTokenFilterHubSource.get());
    EXPECT_EQ(index.ficeGetTokenExtractorNew(1)->bteceGetTokenFilter(-1), nullptr);
    EXPECT_EQ(index.ficeTokenFilterCount(), 1);
    // The filters of the index read the combined stream of the extractors, and the old and new
    // chains are each linked within their own side.
    EXPECT_EQ(index.ficeGetTokenFilterNew(0)->btfceTokenSource, index.ficeGetTokenExtractorNew(-1));
    EXPECT_EQ(index.ficeGetTokenFilterOld(0)->btfceTokenSource, index.ficeGetTokenExtractorOld(-1));
    // There is one filter, at position 0, so position 1 is out of range and raises instead of
    // returning null.
    EXPECT_THROW(index.ficeGetTokenFilterNew(1), EListError);
    auto* hub = index.ficeGetTokenIndex(-1);
    // The end of the chain: the token index reads what the filter hub gives, that is, words that
    // have passed the extractors and the filters.
    EXPECT_EQ(hub->bticeTokenSourceOld, index.ficeGetTokenFilterOld(-1));
    EXPECT_EQ(hub->bticeTokenSourceNew, index.ficeGetTokenFilterNew(-1));
    SetWide(1, u"Ab Cd");
    // "Title" lowers the whole text to "ab cd" before the index's filter cuts it, while "Plain"
    // keeps the case. The stream of the first extractor ends before the second starts, and the
    // field tells them apart.
    EXPECT_EQ(Insert(), (TokenStream{"ab/0/0", "cd/1/0", "Ab/0/1", "Cd/1/1"}));
}

// An unregistered cursor engine class: 15503 with the family's word, and no
// engine is made (AddressSanitizer's leak check covers what was built).
TEST_F(FulltextPipeline, AnUnregisteredClassIsRefusedWithItsKindWord) {
    // The setup needs one class of each family named in the table below, so that the absence of
    // any of them stops the creation. A filter added without a class, like "Space", is the wide
    // character separator.
    t.index->AddFieldTokenExtractor(1, u"Title")
        ->AddTokenFilter(u"Lower", &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    t.index->AddTokenFilter(u"Space");
    t.Build();
    const struct {
        const TqxClass& cls;
        std::string message;
    } cases[] = {
        {TqxFulltextCursorEngine::StaticClass(),
         "Unknown Fulltext engine: \"TqxFulltextCursorEngine\""},
        {TqxFulltextIndexCursorEngine::StaticClass(),
         "Unknown FulltextIndex engine: \"TqxFulltextIndexCursorEngine\""},
        {TqxFieldTokenExtractorCursorEngine::StaticClass(),
         "Unknown TokenExtractor engine: \"TqxFieldTokenExtractorCursorEngine\""},
        {TqxLowercaseLocaleMappingTokenFilterCursorEngine::StaticClass(),
         "Unknown TokenFilter engine: \"TqxLowercaseLocaleMappingTokenFilterCursorEngine\""},
        {TqxWideCharSeparatorTokenFilterCursorEngine::StaticClass(),
         "Unknown TokenFilter engine: \"TqxWideCharSeparatorTokenFilterCursorEngine\""},
        {TqxTokenIndexHubCursorEngine::StaticClass(),
         "Unknown TokenIndex engine: \"TqxTokenIndexHubCursorEngine\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Declared outside the lambda so that it can be checked afterwards: an engine that was
        // made in spite of the error would be found here.
        std::unique_ptr<TqxBaseFulltextCursorEngine> made;
        EXPECT_EQ(qxErrorWithout(c.cls,
                                 [&] {
                                     made = TqxBaseFulltextCursorEngine::CreateFor(t.tree.get(),
                                                                                   nullptr);
                                 }),
                  std::make_pair(uint32_t(qxeSubEngineNotSupported), c.message));
        EXPECT_EQ(made, nullptr);
    }
    // Succeeds with the same tree, which shows that the classes are registered again after each
    // case and that the failed attempts did not spoil the tree.
    EXPECT_NE(TqxBaseFulltextCursorEngine::CreateFor(t.tree.get(), nullptr), nullptr);
}

// ---- update helpers -----------------------------------------------------------------------

TEST_F(FulltextPipeline, UpdateHelpersLiveForOneUpdate) {
    t.index->AddFieldTokenExtractor(1, u"Title");
    Make();
    engine->ftceSetTempUpdateHelper(u"One", std::make_unique<Helper>());
    TqxObject* one = engine->ftceGetTempUpdateHelper(u"ONE");
    EXPECT_NE(one, nullptr);
    // Names ignore case, so this replaces the helper stored as "One" and destroys it, which is why
    // one helper is alive and not two. The pointer in one must not be used from here on.
    engine->ftceSetTempUpdateHelper(u"one", std::make_unique<Helper>());
    EXPECT_EQ(gLiveHelpers, 1);
    engine->ftceSetTempUpdateHelper(u"Two", std::make_unique<Helper>());
    // Setting null removes the entry and destroys its helper, so the count falls back to 1 and
    // does not include an empty slot.
    engine->ftceSetTempUpdateHelper(u"Two", nullptr);
    EXPECT_EQ(engine->ftceGetTempUpdateHelper(u"Two"), nullptr);
    EXPECT_EQ(engine->ftceUpdateHelperCount(), 1);
    engine->ftceSetTempUpdateHelper(u"Three", std::make_unique<Helper>());
    EXPECT_EQ(gLiveHelpers, 2);
    // The engine owns the helpers and drops them at the end of the update, here "one" and "Three".
    Insert();
    EXPECT_EQ(gLiveHelpers, 0);
    EXPECT_EQ(engine->ftceUpdateHelperCount(), 0);
    // Also when the update raises, and a non-zero code is the result.
    engine->ftceSetTempUpdateHelper(u"Four", std::make_unique<Helper>());
    gRecorded.raise = true;
    EXPECT_THROW(engine->UpdateIndex(t.file.Trans(), nullptr, 0, record.data(), 1),
                 EqxBaseTokenIndexCursorEngineException);
    EXPECT_EQ(gLiveHelpers, 0);
    // Must be off again, since the hub checks raise before it returns its answer.
    gRecorded.raise = false;
    gRecorded.answer = qxeKeyViolation;
    engine->ftceSetTempUpdateHelper(u"Five", std::make_unique<Helper>());
    // The hub's code comes back unchanged as the result, without an exception, and the helpers are
    // released on this path too.
    EXPECT_EQ(engine->UpdateIndex(t.file.Trans(), nullptr, 0, record.data(), 1), qxeKeyViolation);
    EXPECT_EQ(gLiveHelpers, 0);
}

} // namespace qxsrFulltextCursorEngine_test
