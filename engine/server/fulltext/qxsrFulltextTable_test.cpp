// A server table with a full-text index, opened, changed through cursors and
// searched by word, against a model of its texts split into words by a
// tokenizer of this test's own (ICU's categories and lower case).
#include <gtest/gtest.h>

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenFilters.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"
#include "platform/files/qxpFaultFiles.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/keys/qxsrTokenKeyEngine.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;

namespace qxsrFulltextTable_test {

// Fields of "W".
constexpr int32_t kLoc = 1;   // the location (unique index ByLoc)
// Field numbers follow the order of the AddField calls in describeTable, where Id takes number 0.
// They differ from the positions 0, 1 and 2 that the full-text index gives Title, Note and Memo.
constexpr int32_t kTitle = 2; // wide string
constexpr int32_t kNote = 3;  // null string
constexpr int32_t kMemo = 4;  // memo, in the locale's code page
// Indices: the order by reference, ByLoc, then the token index.
constexpr int32_t kByLoc = 1;
// Index numbers also follow the order of creation: describeTable makes sure a sequential index
// holds number 0 before it adds ByLoc and Tokens.
constexpr int32_t kTokens = 2;
// Counted in UTF-16 units. The token key, the bit-array index and modelWords all take this limit;
// if one of them differed, long words would be stored in one form and looked up in another.
constexpr int32_t kMaxToken = 10;
// Locations per bit-array segment: a location's segment is loc / kSegment, so 524287 falls in
// segment 0 and 524289 in segment 1.
constexpr uint32_t kSegment = 524288;

// The words of a text as the index should see them: cut at spaces and
// punctuation other than dashes and connectors, lower case (Polish), at
// most kMaxToken units without splitting a surrogate pair.
std::set<std::u16string> modelWords(const std::u16string& aText) {
    std::set<std::u16string> words;
    // Works on single UTF-16 units. A surrogate has a category of its own that is not listed here,
    // so a character outside the basic plane stays whole inside its word. Symbols, like dashes and
    // connectors, do not cut either.
    auto isSeparator = [](char16_t c) {
        const int8_t type = u_charType(c);
        return u_isWhitespace(c) || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
               type == U_PARAGRAPH_SEPARATOR || type == U_START_PUNCTUATION ||
               type == U_END_PUNCTUATION || type == U_INITIAL_PUNCTUATION ||
               type == U_FINAL_PUNCTUATION || type == U_OTHER_PUNCTUATION;
    };
    size_t i = 0;
    while (i < aText.size()) {
        while (i < aText.size() && isSeparator(aText[i]))
            ++i;
        const size_t start = i;
        while (i < aText.size() && !isSeparator(aText[i]))
            ++i;
        // Separators at the end of a text leave an empty word here, as after the full stop of
        // "kot."; the outer loop then ends because i has reached the size.
        if (i == start)
            continue;
        const std::u16string word = aText.substr(start, i - start);
        UErrorCode status = U_ZERO_ERROR;
        std::u16string lower(word.size() * 2 + 4, u'\0');
        const int32_t length =
            u_strToLower(lower.data(), int32_t(lower.size()), word.data(), int32_t(word.size()),
                         "pl", &status);
        // Cuts the unused zeros off, which would otherwise count towards the size tested next and
        // become part of the word.
        lower.resize(size_t(length));
        // The limit applies after lower casing, so it counts the units that are stored.
        // "bezwzględność" has 13 units and becomes "bezwzględn".
        if (lower.size() > size_t(kMaxToken)) {
            size_t keep = size_t(kMaxToken);
            // A lead surrogate as the tenth unit would lose its trail, so such a word is cut to
            // nine units instead.
            if (U16_IS_LEAD(lower[keep - 1]))
                --keep;
            lower.resize(keep);
        }
        // Words that differ in case or only beyond the tenth unit end up as one entry, as do
        // repetitions within the text.
        words.insert(lower);
    }
    return words;
}

// One record as the model knows it. An empty text stands for a null field or a missing memo, since
// TRowWriter::Record leaves empty texts unset and a memo without text gets no BLOB of its own.
struct Row {
    std::u16string title;
    std::u16string note;
    std::u16string memo;
    // The power-loss test tells old rows from new ones with this comparison, so rows read back
    // must use an empty string for null as well.
    bool operator==(const Row&) const = default;
    // aField is the position within the full-text index: 0 Title, 1 Note, 2 Memo. It is not
    // kTitle, kNote or kMemo. With -1 the words of all three texts are joined, which matches the
    // bit-array keys that are not bound to a field.
    std::set<std::u16string> Words(int aField = -1) const {
        // The order must stay that of the AddFieldTokenExtractor calls in describeTable, or the
        // expected per-field keys would name the wrong field.
        const std::u16string* texts[] = {&title, &note, &memo};
        if (aField >= 0)
            return modelWords(*texts[aField]);
        std::set<std::u16string> all;
        for (const std::u16string* text : texts) {
            const auto more = modelWords(*text);
            all.insert(more.begin(), more.end());
        }
        return all;
    }
};
using Model = std::map<uint32_t, Row>; // by location

// "W": Id, Loc (the location, unique index ByLoc), Title, Note and Memo,
// all three in the full-text index "F" (separators by category, Polish
// lower case), which feeds the main-index token index Tokens and a
// bit-array index per field, per location and by segment.
void describeTable(TqxDataDictionary& aDictionary) {
    // The Polish locale. SetMemo writes the memo bytes in code page 1250, which fits it; a change
    // of the locale here needs the same change there and in Stored.
    aDictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
    fields.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
    fields.AddField(u"Loc", u"", qxtWord32, 0, 0, true);
    fields.AddField(u"Title", u"", qxtWideString, 300, 0, false);
    fields.AddField(u"Note", u"", qxtNullString, 400, 0, false);
    // The record itself holds an 8-byte BLOB number for this field; the text lies in the BLOB that
    // TRowWriter::SetMemo writes.
    fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    aDictionary.EnsureAutoIncDescriptor();
    aDictionary.EnsureBlobDescriptor();
    TqxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
    // Covers both cases, a descriptor that starts empty and one that brings its first index along,
    // so that ByLoc gets number 1 and Tokens number 2 either way.
    if (indices->IndexCount() == 0)
        indices->AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                          &TqxRefKeyDescriptor::StaticClass());
    // The key has Loc as its single field, which is why Locate can search it with a field count of
    // 1.
    static_cast<TqxCompKeyDescriptor&>(
        *indices->AddIndex(u"ByLoc", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor())
        .Add(kLoc);
    // Duplicates are allowed here, unlike in ByLoc, because one word occurs in many records.
    auto* tokenKey = static_cast<TqxMainIndexTokenKeyDescriptor*>(
        indices->AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
            ->KeyDescriptor());
    tokenKey->SetIncludeLocation(true);
    tokenKey->SetMaxTokenSize(kMaxToken);
    auto* fulltext = static_cast<TqxFulltextDescriptor*>(aDictionary.CustomDescsDescriptor()->AddCustom(
        u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
    // The index takes a record's location from ByLoc, not from the record's reference. A change of
    // Loc alone therefore has to move the record's words to the new location, and maybe to another
    // segment.
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F", nullptr, kByLoc);
    // The order of these three calls sets the field positions 0, 1 and 2 that HasBits and
    // Row::Words use.
    index->AddFieldTokenExtractor(kTitle, u"Title");
    index->AddFieldTokenExtractor(kNote, u"Note");
    index->AddFieldTokenExtractor(kMemo, u"Memo");
    // The text is split first and the pieces are then put in lower case, the same steps in the
    // same order as in modelWords.
    index->AddTokenFilter(u"Split", &TqxCategorySeparatorTokenFilterDescriptor::StaticClass());
    index->AddTokenFilter(u"Lower",
                          &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    // Token index 0 of "F" stores nothing apart from the table's own index: it points to Tokens,
    // so a cursor switched to kTokens can search the words.
    static_cast<TqxMainIndexTokenIndexDescriptor*>(
        index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
        ->SetMainIndexNumber(kTokens);
    // This becomes token index 1 of "F", the number HasBits asks for. Adding another one before it
    // would break that lookup.
    auto* bits = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bits->SetMaxTokenSize(kMaxToken);
    // Together these settings decide which keys Check expects for a word: one for the whole record
    // (field -1) and one per field, each for the location's own segment and again under 0xFFFF.
    bits->SetPerFieldIndex(true);
    bits->SetPerLocationIndex(true);
    bits->SetSegmentIndex(true);
    bits->AddIndex(0);
}

// The words the indices of a table find: the main index by a direct-key
// search through a cursor of the table, the bit arrays by their keys.
class TIndexProbe {
public:
    // The probe searches with a read-only cursor of its own, so a search does not move the cursor
    // that writes the records. The table must outlive the probe.
    TIndexProbe(TqxAbstractDatabase* aDatabase, TqxServerBaseTable& aTable)
        : table_(aTable),
          search_(TqxAbstractServerObject::Create<TqxServerTableCursor>(
              aDatabase, &aTable, 0u, omReadOnly, smShared, false)) {
        EXPECT_EQ(search_->SwitchToIndex({}, kTokens, false), 0u);
    }
    ~TIndexProbe() { search_->Free(); }

    // The locations the token index finds for a word (by prefix: its first
    // aPrefix units).
    std::set<uint32_t> Find(const std::u16string& aWord, int32_t aPrefix = 0) {
        // The key is built by hand and no token filter runs on it, so aWord must already be in
        // lower case and at most kMaxToken units long; a longer one would not fit into the buffer
        // of KeyLength bytes.
        const TqxBaseKeyEngine& keys = *table_.sbtIndicesEngine->biseGetIndex(kTokens)->bieKeyEngine;
        std::vector<uint8_t> key(keys.KeyLength(), 0);
        // The key starts with the word's length in units, then the units themselves, all
        // little-endian, with zeros behind. "kot" gives 03 00, 6B 00, 6F 00, 74 00.
        qxPutLE16(key.data(), uint16_t(aWord.size()));
        for (size_t i = 0; i < aWord.size(); ++i)
            qxPutLE16(key.data() + 2 + 2 * i, uint16_t(aWord[i]));
        std::set<uint32_t> found;
        // Both ends of the range are the same key and both are included, so the range holds just
        // the entries that match it. With aPrefix 3, "kot" also covers "kota" and "kotlet"; with 0
        // the whole word has to match.
        EXPECT_EQ(search_->RangeSet(0, aPrefix, true, key.data(), true, 0, aPrefix, true,
                                    key.data(), true),
                  0u);
        search_->SetToBegin();
        TqxFieldsDescriptor& fields = *table_.sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        uint32_t code;
        // A prefix can hit one record several times, as "kot" does in a text with both "kot" and
        // "kota". The set keeps its location once.
        while ((code = search_->RecordGetNext(qxltNoLock, record.data())) == 0)
            found.insert(uint32_t(fields.fsdGetFieldByIndexAsVariant(record.data(), kLoc).AsInt64()));
        // The loop stops at any nonzero code, so this check keeps a read error from passing as a
        // shorter result.
        EXPECT_EQ(code, qxeAtEndOfTable);
        // The cursor is used again by the next Find, which must not start inside this word's
        // range.
        search_->RangeReset();
        return found;
    }
    // Whether the bit-array index holds (segment, word, field), as committed.
    bool HasBits(uint16_t aSegment, const std::u16string& aWord, int16_t aField) {
        auto& tree = static_cast<TqxFulltextTableEngine&>(*table_.sbtFulltextEngine);
        // Full-text index 0 is "F" and token index 1 is "Bits". The cast to a reference throws if
        // the order in describeTable changes, rather than reading another engine's keys.
        auto& bits = dynamic_cast<TqxBitArrayTokenIndexTableEngine&>(
            *tree.ftteGetFulltextIndex(0)->fiteGetTokenIndex(1));
        auto& keys = dynamic_cast<TqxBitArrayTokenKeyEngine&>(*bits.batiteIndexEngine->bieKeyEngine);
        std::vector<uint8_t> key(keys.KeyLength(), 0);
        // The table's key engine builds the key, so the test does not repeat its layout. Field -1
        // means any field, and segment 0xFFFF is the key kept across the segments.
        keys.InternalBuildKey(aSegment, aWord, aField, key.data());
        auto path = bits.batiteIndexEngine->CreateIndexPath();
        // Tests that the key exists, not which bits are set in its array. Which locations hold the
        // word is checked through Find.
        return bits.batiteIndexEngine->FindKey(nullptr, key.data(), 0, 0, 0, *path, skaEqualFirst,
                                               nullptr);
    }
    // Every word of aVocabulary: the index finds exactly the records whose
    // texts hold it, and (with aBits: they are read as committed) the
    // bit-array keys exist exactly for the segments (and the fields) that
    // hold it.
    void Check(const Model& aModel, const std::vector<std::u16string>& aVocabulary,
               const char* aWhen, bool aBits = true) {
        SCOPED_TRACE(aWhen);
        std::set<std::u16string> words;
        // The vocabulary goes through the same cutting as the texts, so callers may pass words in
        // any case or length: "ĆMA" is looked up as "ćma", and the 32-letter word as "konstantyn".
        for (const auto& word : aVocabulary) {
            const auto cut = modelWords(word);
            words.insert(cut.begin(), cut.end());
        }
        // Each row's words, all of them (-1) and per field, cut once.
        std::map<uint32_t, std::map<int16_t, std::set<std::u16string>>> rowWords;
        // Done before the loop over the words, since the cutting would otherwise be repeated for
        // every row at every word.
        for (const auto& [loc, row] : aModel)
            for (int16_t field : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)})
                rowWords[loc][field] = row.Words(field);
        for (const auto& word : words) {
            std::set<uint32_t> expected;
            std::set<std::pair<uint16_t, int16_t>> keys;
            for (const auto& [loc, fields] : rowWords)
                for (const auto& [field, inField] : fields)
                    if (inField.count(word)) {
                        // Field -1 holds the words of all three texts, so it alone decides whether
                        // the record is expected from Find.
                        if (field == -1)
                            expected.insert(loc);
                        // A word that stands only in the title at location 524291 gives (1, -1),
                        // (1, 0), (0xFFFF, -1) and (0xFFFF, 0). Many records of a segment lead to
                        // the same pairs, hence a set.
                        keys.insert({uint16_t(loc / kSegment), field});
                        keys.insert({uint16_t(0xFFFF), field});
                    }
            // A failed ASSERT leaves Check but not its caller, so a test that must not go on has
            // to ask HasFatalFailure itself.
            ASSERT_EQ(Find(word), expected) << qxUtf16ToUtf8(word);
            if (!aBits)
                continue;
            // All combinations are tried, also those that must be missing: a key left behind after
            // its last record lost the word fails here just like a key that was not made.
            for (uint16_t segment : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(0xFFFF)})
                for (int16_t field : {int16_t(-1), int16_t(0), int16_t(1), int16_t(2)})
                    ASSERT_EQ(HasBits(segment, word, field), keys.count({segment, field}) > 0)
                        << qxUtf16ToUtf8(word) << " segment " << segment << " field " << field;
        }
    }

private:
    TqxServerBaseTable& table_;
    // Owned by the probe and released with Free, so the probe has to go before its table is
    // closed.
    TqxServerTableCursor* search_;
};

// Records of the model's rows written through a cursor on ByLoc, memos as
// a client writes them.
class TRowWriter {
protected:
    // Everything in this class works through cursor, so a fixture must set it before the first
    // call.
    TqxFieldsDescriptor& Fields() { return *cursor->Table().sbtFieldsDescriptor; }
    // Builds a record with neither Id nor Memo. The callers add those: SetMemo enters the BLOB
    // number, and Modify copies the stored Id.
    std::vector<uint8_t> Record(uint32_t aLoc, const Row& aRow) {
        std::vector<uint8_t> record(size_t(Fields().GetRecordLength()));
        Fields().InitRecord(record.data());
        Fields().fsdSetFieldByIndexAsVariant(record.data(), kLoc, TqxVariant(int64_t(aLoc)));
        // An empty title or note is left as InitRecord made it, so that it is stored as null.
        if (!aRow.title.empty())
            Fields().fsdSetFieldByIndexAsVariant(record.data(), kTitle, TqxVariant(aRow.title));
        if (!aRow.note.empty())
            Fields().fsdSetFieldByIndexAsVariant(record.data(), kNote, TqxVariant(aRow.note));
        return record;
    }
    // The memo of aRecord becomes aText: a new BLOB, or the stored one
    // rewritten (emptied when aText is).
    void SetMemo(std::vector<uint8_t>& aRecord, int64_t aStored, const std::u16string& aText) {
        int64_t blobNr = aStored;
        // With no stored BLOB and no text there is nothing to write, and the memo field stays
        // null.
        if (blobNr == 0 && aText.empty())
            return;
        // A stored BLOB keeps its number and is first cut to length 0; without that, a shorter new
        // text would leave the tail of the old one behind.
        const uint32_t made = blobNr == 0 ? cursor->BlobCreate(kMemo, blobNr)
                                          : cursor->BlobTruncate(kMemo, blobNr, 0);
        ASSERT_EQ(made, 0u) << qxTestLastError().second;
        // The BLOB holds bytes, not UTF-16. In this code page a Polish letter takes one byte, so
        // "żółw" is written as 4 bytes.
        const std::string bytes = qxWideStringToString(aText, 1250);
        // When an existing memo is emptied, its BLOB remains with length 0 and the field keeps
        // pointing to it instead of turning null.
        if (!bytes.empty()) {
            ASSERT_EQ(cursor->BlobWrite(kMemo, blobNr, 0, uint32_t(bytes.size()), bytes.data()),
                      0u)
                << qxTestLastError().second;
        }
        uint8_t value[8];
        qxPutLE64(value, uint64_t(blobNr));
        Fields().SetRecordField(kMemo, aRecord.data(), value);
    }
    // Returns 0 for a null field, the same value SetMemo takes as "no BLOB yet", so the result can
    // be passed straight on.
    int64_t MemoNr(const std::vector<uint8_t>& aRecord) {
        uint8_t value[8] = {};
        bool isNull = true;
        Fields().GetRecordField(kMemo, aRecord.data(), isNull, value);
        return isNull ? 0 : int64_t(qxGetLE64(value));
    }
    uint32_t Loc(const std::vector<uint8_t>& aRecord) {
        return uint32_t(Fields().fsdGetFieldByIndexAsVariant(aRecord.data(), kLoc).AsInt64());
    }

    // The cursor on the record at aLoc, read into aRecord.
    void Locate(uint32_t aLoc, std::vector<uint8_t>& aRecord) {
        // Serves as the search key: ByLoc reads Loc from it and the empty texts do not matter. The
        // cursor must be switched to ByLoc.
        const std::vector<uint8_t> key = Record(aLoc, {});
        ASSERT_EQ(cursor->SetToKey(skaEqualFirst, 1, 0, false, key.data()), 0u);
        aRecord.resize(size_t(Fields().GetRecordLength()));
        // SetToKey merely positions the cursor; this read fetches the record and makes it the
        // current one, which Modify and Delete then act on.
        ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, aRecord.data()), 0u);
        ASSERT_EQ(Loc(aRecord), aLoc);
    }
    void Insert(uint32_t aLoc, const Row& aRow) {
        std::vector<uint8_t> record = Record(aLoc, aRow);
        // The memo comes before the insert because the record must already carry the BLOB's number
        // when it is written.
        SetMemo(record, 0, aRow.memo);
        ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
    }
    // aOld must be the row as stored at aLoc. It is compared with aRow to decide whether the memo
    // is touched, so a wrong aOld could leave an old memo in place.
    void Modify(uint32_t aLoc, uint32_t aNewLoc, const Row& aOld, const Row& aRow) {
        std::vector<uint8_t> record;
        Locate(aLoc, record);
        // Starts from a fresh record rather than from the one read, so that a text that is now
        // empty becomes null instead of keeping its old value.
        std::vector<uint8_t> changed = Record(aNewLoc, aRow);
        Fields().fsdSetFieldByIndexAsVariant(changed.data(), 0,
                                             Fields().fsdGetFieldByIndexAsVariant(record.data(), 0));
        uint8_t memo[8] = {};
        bool isNull = true;
        Fields().GetRecordField(kMemo, record.data(), isNull, memo);
        // The stored BLOB number is carried over first. If the memo text is unchanged, this is all
        // that happens to it, and the record goes on using the same BLOB.
        if (!isNull)
            Fields().SetRecordField(kMemo, changed.data(), memo);
        // Rewrites the stored BLOB in place, or makes one if the record had none (MemoNr gives 0
        // then).
        if (aRow.memo != aOld.memo)
            SetMemo(changed, MemoNr(record), aRow.memo);
        ASSERT_EQ(cursor->RecordModify(changed.data(), true), 0u) << qxTestLastError().second;
    }
    void Delete(uint32_t aLoc) {
        std::vector<uint8_t> record;
        Locate(aLoc, record);
        ASSERT_EQ(cursor->RecordDelete(record.data()), 0u) << qxTestLastError().second;
    }

    // Not owned here: the fixtures free or close it. It must point to a cursor on ByLoc whenever a
    // record is written.
    TqxServerTableCursor* cursor = nullptr;
};

// Fixture over one open server table "W". It owns the table and the cursors made by Cursor, while
// the probe is created on the first search and lives until FreeCursors.
class FulltextTable : public ServerSessionTest, protected TRowWriter {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        Start();
        database = Open(Dir());
        MakeTable();
        cursor = &Cursor(kByLoc);
    }
    void TearDown() override {
        // Cursors go before the tables they stand on, and the tables before the base class takes
        // down the engine.
        FreeCursors();
        // The table is null when ReopenByPath closed it and the test did not open it again.
        if (table)
            table->Free();
        for (TqxServerRootTable* other : others)
            other->Free();
        ServerSessionTest::TearDown();
    }
    void FreeCursors() {
        // Freed in the reverse order of their making.
        for (auto it = cursors.rbegin(); it != cursors.rend(); ++it)
            (*it)->Free();
        cursors.clear();
        // The probe has a cursor on the table too, so it must go before the table is freed.
        // Dropping it also makes the next search build a probe on whatever table is then open.
        probe.reset();
    }
    // The table closed, and its folder opened again as a database by path.
    void ReopenByPath(TqxAbstractDatabase*& aOpened) {
        FreeCursors();
        table->Free();
        // Keeps TearDown from freeing the table a second time. The test may open a new one and put
        // it here.
        table = nullptr;
        qxsrRegisterServerDatabases();
        ASSERT_EQ(
            session->DatabaseOpen(aOpened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
            0u);
    }
    // Overwrites table without freeing the earlier one, so a test that makes a second table must
    // keep the first pointer itself.
    void MakeTable(const char16_t* aName = u"W") {
        table = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, aName, omReadWrite, smShared, tsPersistent);
        TqxDataDictionary dictionary;
        describeTable(dictionary);
        // The files are created within a transaction that is committed at the end; if
        // srtCreateFiles fails, the ASSERT returns before the commit.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        ASSERT_EQ(table->srtCreateFiles(&trans, {}, dictionary, false), 0u)
            << qxTestLastError().second;
        trans.Commit();
    }
    // Opens the table from its files alone, without passing a dictionary, so the full-text
    // definition and the indices must come from what was stored. The cursor is made anew because
    // the old one was freed with the table.
    void Reopen() {
        FreeCursors();
        table->Free();
        table = TqxAbstractServerObject::Create<TqxServerRootTable>(
            database->folder, u"W", omReadWrite, smShared, tsPersistent);
        bool readOnly = false;
        ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u)
            << qxTestLastError().second;
        cursor = &Cursor(kByLoc);
    }
    // As a client's: BLOB changes wait in the cursor's cache until the post.
    TqxServerTableCursor& Cursor(int32_t aIndex) {
        auto* made = TqxAbstractServerObject::Create<TqxServerTableCursor>(
            database, table, 0u, omReadWrite, smShared, true);
        // Recorded before the check of the index switch, so that TearDown frees the cursor even if
        // the switch fails.
        cursors.push_back(made);
        EXPECT_EQ(made->SwitchToIndex({}, aIndex, false), 0u);
        return *made;
    }
    TIndexProbe& Probe() {
        // Bound to the table that is current at the first call. Changing table afterwards has no
        // effect on an existing probe until FreeCursors drops it.
        if (!probe)
            probe = std::make_unique<TIndexProbe>(database, *table);
        return *probe;
    }
    std::set<uint32_t> Find(const std::u16string& aWord, int32_t aPrefix = 0) {
        return Probe().Find(aWord, aPrefix);
    }
    bool HasBits(uint16_t aSegment, const std::u16string& aWord, int16_t aField) {
        return Probe().HasBits(aSegment, aWord, aField);
    }
    void Check(const Model& aModel, const std::vector<std::u16string>& aVocabulary,
               const char* aWhen, bool aBits = true) {
        Probe().Check(aModel, aVocabulary, aWhen, aBits);
    }

    TTestServerDatabase* database = nullptr;
    TqxServerRootTable* table = nullptr;
    std::unique_ptr<TIndexProbe> probe;
    std::vector<TqxServerTableCursor*> cursors;
    // Tables that a test set aside when it made table point to another one; TearDown frees them.
    std::vector<TqxServerRootTable*> others;
};

TEST_F(FulltextTable, OpensChangesAndSearchesByWord) {
    Insert(1, {u"Ala ma kota, kot ma Alę.", u"zażółć gęślą jaźń", u""});
    // Location 524289 puts this record into segment 1 while the other two are in segment 0.
    Insert(kSegment + 1, {u"KOT (czarny)", u"", u""});
    Insert(2, {u"", u"Kotlet schabowy", u"Żółw w pamięci"});
    // "KOT" is found in lower case and free of its neighbour's brackets, whereas "Kotlet" in
    // record 2 is another word and must not be found.
    EXPECT_EQ(Find(u"kot"), (std::set<uint32_t>{1, kSegment + 1}));
    // As a prefix, the same three letters also reach "kotlet" in record 2. Record 1 matches twice,
    // by "kota" and "kot", but is reported once.
    EXPECT_EQ(Find(u"kot", 3), (std::set<uint32_t>{1, 2, kSegment + 1}));
    EXPECT_EQ(Find(u"gęślą"), (std::set<uint32_t>{1}));
    EXPECT_EQ(Find(u"ma"), (std::set<uint32_t>{1}));
    EXPECT_EQ(Find(u"pamięci"), (std::set<uint32_t>{2}));
    // "KOT" stands in the title, which is field position 0, of the record in segment 1.
    EXPECT_TRUE(HasBits(1, u"kot", 0));
    EXPECT_TRUE(HasBits(0xFFFF, u"kot", -1));
    Modify(1, 1, {u"Ala ma kota, kot ma Alę.", u"zażółć gęślą jaźń", u""},
           {u"Ala ma psa", u"zażółć gęślą jaźń", u""});
    // Only the memo grows, so the new word has to be picked up from a BLOB rewritten under the
    // same number.
    Modify(2, 2, {u"", u"Kotlet schabowy", u"Żółw w pamięci"},
           {u"", u"Kotlet schabowy", u"Żółw w pamięci i w sercu"});
    EXPECT_EQ(Find(u"sercu"), (std::set<uint32_t>{2}));
    EXPECT_EQ(Find(u"kot"), (std::set<uint32_t>{kSegment + 1}));
    EXPECT_EQ(Find(u"psa"), (std::set<uint32_t>{1}));
    Delete(kSegment + 1);
    EXPECT_EQ(Find(u"kot"), (std::set<uint32_t>{}));
    // That was the last record with "kot", so the keys must be gone both in its segment and across
    // segments. "kotlet" is a separate word and does not keep them alive.
    EXPECT_FALSE(HasBits(1, u"kot", -1));
    EXPECT_FALSE(HasBits(0xFFFF, u"kot", -1));
    // A client transaction rolled back leaves no word behind.
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    Insert(7, {u"ulotne słowo", u"", u""});
    // A search within the transaction already sees the insert, which makes the empty result after
    // the rollback meaningful.
    EXPECT_EQ(Find(u"ulotne"), (std::set<uint32_t>{7}));
    ASSERT_EQ(database->TransactionRollback(), 0u);
    EXPECT_EQ(Find(u"ulotne"), (std::set<uint32_t>{}));
    Reopen();
    EXPECT_EQ(Find(u"psa"), (std::set<uint32_t>{1}));
    EXPECT_EQ(Find(u"kotlet"), (std::set<uint32_t>{2}));
}

// Records copied into a table with a full-text index, memos copied with
// them, are found there by their words.
TEST_F(FulltextTable, CopiedRecordsAreIndexedInTheTarget) {
    // MakeTable and Cursor replace table and cursor, so the target's are kept here and put back
    // after the copy.
    TqxServerRootTable* target = table;
    TqxServerTableCursor* targetCursor = cursor;
    MakeTable(u"S");
    others.push_back(table);
    cursor = &Cursor(kByLoc);
    // Row 2 has no text at all, which covers a record without words and without a memo; row 524291
    // puts words into a second segment.
    const Model model = {{1, {u"Ala ma kota", u"zażółć gęślą", u"Żółw w pamięci"}},
                         {2, {u"", u"", u""}},
                         {kSegment + 3, {u"KOT (czarny)", u"", u"pies i kot"}}};
    for (const auto& [loc, row] : model)
        Insert(loc, row);
    // cursor stands on the source "S", and the copies arrive in the table of targetCursor.
    ASSERT_EQ(cursor->CopyRecords(targetCursor, qxbcmCopyFull, 0), 0u)
        << qxTestLastError().second;
    // Must happen before the first Check, because the probe binds to the current table when it is
    // created.
    table = target;
    cursor = targetCursor;
    Check(model, {u"ala", u"kota", u"gęślą", u"żółw", u"pamięci", u"kot", u"czarny", u"pies"},
          "after the copy");
}

// A restructure makes the table again in its new layout: every record's
// words are entered in the new table's token indices as it is written, its
// memo brought over with it.
TEST_F(FulltextTable, ARestructuredTableFindsItsRecordsByTheirWords) {
    const Model model = {{1, {u"Ala ma kota", u"zażółć gęślą", u"Żółw w pamięci"}},
                         {2, {u"", u"", u""}},
                         {kSegment + 3, {u"KOT (czarny)", u"", u"pies i kot"}}};
    for (const auto& [loc, row] : model)
        Insert(loc, row);
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReopenByPath(opened));
    TqxDataDictionary old, changed;
    ASSERT_EQ(opened->TableGetDictionary(u"W", u"", old), 0u);
    // Starting from a full copy keeps the full-text definition and the indices. Extra is added
    // last as number 5, so kLoc to kMemo stay valid.
    changed.Assign(old);
    changed.FieldsDescriptor()->AddField(u"Extra", u"", qxtInt32, 0, 0, false);
    TqxTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(old, changed, dlaFail);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(opened->TableRestructure(u"W", u"", changed, &mapper, false, task), 0u)
        << qxTestLastError().second;
    // A return of 0 from TableRestructure means that the task was started; whether it worked shows
    // in the status once it has finished.
    const TqxTaskStatus status = qxsr_index_test::finishTask(task);
    ASSERT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsWritten, uint32_t(model.size()));
    EXPECT_EQ(opened->Close(), 0u);
    table = TqxAbstractServerObject::Create<TqxServerRootTable>(
        database->folder, u"W", omReadWrite, smShared, tsPersistent);
    bool readOnly = false;
    ASSERT_EQ(table->srtOpenFiles(nullptr, {}, readOnly, false), 0u) << qxTestLastError().second;
    // Five fields and Extra: this proves that the new layout was opened and not the old table.
    ASSERT_EQ(table->sbtFieldsDescriptor->FieldCount(), 6);
    Check(model, {u"ala", u"kota", u"gęślą", u"żółw", u"pamięci", u"kot", u"czarny", u"pies"},
          "after the restructure");
    // The new table's indices change with its records.
    cursor = &Cursor(kByLoc);
    // Note and memo are emptied, so "żółw" has to vanish from the index although the record's BLOB
    // stays in place with length 0.
    Modify(1, 1, model.at(1), {u"Ala ma psa", u"", u""});
    Model changedModel = model;
    changedModel[1] = {u"Ala ma psa", u"", u""};
    Check(changedModel, {u"ala", u"kota", u"psa", u"żółw", u"kot"}, "after a change");
}

// The token index cannot be rebuilt from the records alone: the database
// refuses it before any task starts.
TEST_F(FulltextTable, RebuildingTheTokenIndexIsRefused) {
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_NO_FATAL_FAILURE(ReopenByPath(opened));
    TqxAbstractTaskInfo* task = nullptr;
    EXPECT_EQ(opened->TableRebuildIndex(u"W", u"", u"Tokens", -1, task),
              qxeCapabilityNotSupported);
    // Still null, so no task was started that someone would have to wait for.
    EXPECT_EQ(task, nullptr);
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(qxUtf16ToUtf8(text), "Rebuilding is not supported for this index");
    EXPECT_EQ(opened->Close(), 0u);
}

// Random inserts, modifications (some of one word, some moving the record
// to another location) and deletes of texts from a Zipf vocabulary with
// Polish letters, some inside client transactions that are rolled back,
// with locations in three segments; the index agrees with the model after
// every 100 operations and after reopening.
TEST_F(FulltextTable, AgreesWithABruteForceModel) {
    // Mixes upper and lower case, one-letter words, two words longer than kMaxToken, and "kot"
    // beside "Kotlet", which must be kept apart in a search for the whole word.
    const std::vector<std::u16string> vocabulary = {
        u"żółw", u"Źdźbło", u"łąka", u"ĆMA", u"gęś", u"jaźń", u"Świt", u"mąka", u"kot",
        u"Kotlet", u"pies", u"dom", u"okno", u"drzewo", u"rzeka", u"niebo", u"słońce",
        u"księżyc", u"gwiazda", u"wiatr", u"deszcz", u"śnieg", u"chmura", u"ptak", u"ryba",
        u"konstantynopolitańczykowianeczka", u"bezwzględność", u"a", u"i", u"z", u"ó"};
    const char16_t* separators[] = {u" ", u", ", u". ", u" (", u") ", u"! ", u" „", u"” "};
    // A fixed seed, so that a failing run can be repeated.
    std::mt19937 random(66);
    // Zipf: word k with weight 1 / (k + 1).
    std::vector<double> weights;
    // The first word has weight 1, the second 0.5, the third 0.33. Frequent words get entries in
    // many records, while rare ones appear and vanish, which makes and removes whole bit-array
    // keys.
    for (size_t k = 0; k < vocabulary.size(); ++k)
        weights.push_back(1.0 / double(k + 1));
    std::discrete_distribution<size_t> zipf(weights.begin(), weights.end());
    auto text = [&](int aMaxWords) {
        std::u16string result;
        // From 0 to aMaxWords words, so empty texts, and with them null fields and missing memos,
        // turn up too.
        const int count = int(random() % uint32_t(aMaxWords + 1));
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                result += separators[random() % std::size(separators)];
            result += vocabulary[zipf(random)];
        }
        return result;
    };
    // Draws until a location is unused, as ByLoc takes no duplicates. At most 2000 rows share
    // 1572864 locations, so repeats are rare.
    auto freeLocation = [&](const Model& aModel) {
        for (;;) {
            const uint32_t loc = uint32_t(random() % (3 * kSegment));
            if (!aModel.count(loc))
                return loc;
        }
    };
    Model model, saved;
    bool inTransaction = false;
    constexpr int kOperations = 2000;
    for (int op = 1; op <= kOperations; ++op) {
        if (!inTransaction && random() % 40 == 0) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
            saved = model;
            inTransaction = true;
        }
        // An empty model forces an insert, since the other kinds need a record to work on.
        // Otherwise 4 of 10 operations insert, 4 modify and 2 delete, so the table tends to grow.
        const uint32_t kind = model.empty() ? 0 : random() % 10;
        if (kind < 4) {
            const uint32_t loc = freeLocation(model);
            const Row row{text(6), text(8), text(12)};
            Insert(loc, row);
            model[loc] = row;
        } else if (kind < 8) {
            auto it = std::next(model.begin(), long(random() % model.size()));
            const uint32_t loc = it->first;
            Row row = it->second;
            uint32_t newLoc = loc;
            if (kind == 4) {
                row = {text(6), text(8), text(12)};
            } else if (kind == 5) {
                newLoc = freeLocation(model);
            } else {
                // One word more in the note or the memo.
                (kind == 6 ? row.note : row.memo) += u" " + vocabulary[zipf(random)];
            }
            // Must come before the erase, since the old row is passed as a reference into the
            // model.
            Modify(loc, newLoc, it->second, row);
            // Erasing first and then setting is right for both cases, the same location and a new
            // one.
            model.erase(loc);
            model[newLoc] = row;
        } else {
            auto it = std::next(model.begin(), long(random() % model.size()));
            Delete(it->first);
            model.erase(it);
        }
        // Each transaction in this test ends in a rollback, on average after eight operations;
        // commits are left to the test of nested levels below.
        if (inTransaction && random() % 8 == 0) {
            ASSERT_EQ(database->TransactionRollback(), 0u);
            model = saved;
            inTransaction = false;
        }
        // The bit arrays are read as committed, so a check inside an open transaction would
        // compare them with changes they do not show yet. If the hundredth operation falls into
        // one, that check is skipped.
        if (op % 100 == 0 && !inTransaction)
            Check(model, vocabulary, "after operations");
    }
    // The loop may end with a transaction still open. It has to be rolled back before the table is
    // checked and reopened.
    if (inTransaction) {
        ASSERT_EQ(database->TransactionRollback(), 0u);
        model = saved;
    }
    Check(model, vocabulary, "before reopening");
    Reopen();
    Check(model, vocabulary, "after reopening");
}

// The main token index takes a transaction's (word, record) keys in one
// batch in key order: Polish texts inserted, changed and deleted in a client
// transaction with nested levels; the words found inside the transaction
// (each search makes what is held back first), after a nested level's
// commit and rollback (also one that searched, and so made keys of the
// level below it), after the outer rollback and commit, and after
// reopening, are those of the model's texts.
TEST_F(FulltextTable, KeysHeldBackInATransactionAreFoundAtEveryLevelAndAfterItsEnd) {
    const std::vector<std::u16string> vocabulary = {
        u"żółw", u"Źdźbło", u"łąka", u"gęś", u"jaźń", u"Świt", u"kot", u"Kotlet", u"pies",
        u"dom", u"rzeka", u"śnieg", u"ćma", u"a", u"z", u"bezwzględność"};
    std::mt19937 random(147);
    auto text = [&](int aWords) {
        std::u16string result;
        for (int i = 0; i < aWords; ++i)
            result += (i ? u" " : u"") + vocabulary[random() % vocabulary.size()];
        return result;
    };
    Model model;
    // Counts up and is not set back by a rollback, so a location is not handed out twice and all
    // of them stay in segment 0.
    uint32_t next = 1;
    // Inserts, text changes (half of them with a new location) and deletes.
    auto change = [&](int aCount) {
        for (int i = 0; i < aCount; ++i) {
            // Below five rows it inserts only. After that half of the changes insert, a quarter
            // modify and a quarter delete.
            const uint32_t kind = model.size() < 5 ? 0 : random() % 4;
            if (kind <= 1) {
                const Row row{text(3), text(2), text(int(random() % 8))};
                Insert(next, row);
                model[next++] = row;
                continue;
            }
            auto it = std::next(model.begin(), long(random() % model.size()));
            if (kind == 2) {
                // The note is kept while title and memo get new texts, so some of the record's
                // words stay and others go.
                const Row row{text(3), it->second.note, text(int(random() % 8))};
                const uint32_t loc = random() % 2 ? next++ : it->first;
                Modify(it->first, loc, it->second, row);
                model.erase(it);
                model[loc] = row;
            } else {
                Delete(it->first);
                model.erase(it);
            }
        }
    };
    struct Step {
        const char* what;
        enum { kStart, kCommit, kRollback, kChange, kCheck } kind;
    };
    const Step steps[] = {
        {"committed rows", Step::kChange},
        {"start", Step::kStart},
        {"changes in the transaction", Step::kChange},
        {"inside the transaction", Step::kCheck},
        {"more changes, held back", Step::kChange},
        {"nested start", Step::kStart},
        {"changes at the nested level", Step::kChange},
        {"inside the nested level", Step::kCheck},
        {"more nested changes", Step::kChange},
        {"nested rollback", Step::kRollback},
        {"after the nested rollback", Step::kCheck},
        {"nested start again", Step::kStart},
        {"changes of the second nested level", Step::kChange},
        {"nested commit", Step::kCommit},
        {"after the nested commit", Step::kCheck},
        {"changes before the end", Step::kChange},
        {"rollback", Step::kRollback},
        {"after the rollback", Step::kCheck},
        {"start once more", Step::kStart},
        {"changes to commit", Step::kChange},
        {"nested start, no search", Step::kStart},
        {"nested changes to roll back", Step::kChange},
        {"nested rollback without a search", Step::kRollback},
        {"commit", Step::kCommit},
        {"after the commit", Step::kCheck},
    };
    // One model per open transaction level, taken at its start; empty means no transaction is
    // open.
    std::vector<Model> saved;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        switch (step.kind) {
        case Step::kStart:
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
            saved.push_back(model);
            break;
        case Step::kCommit:
            ASSERT_EQ(database->TransactionCommit(), 0u) << qxTestLastError().second;
            // The saved model is dropped and the current one kept: after a nested commit the
            // changes belong to the level below, and a later rollback there still returns to that
            // level's own saved model.
            saved.pop_back();
            break;
        case Step::kRollback:
            ASSERT_EQ(database->TransactionRollback(), 0u);
            // Returns to the state at the start of this level; changes made earlier in the outer
            // level are part of it and remain.
            model = saved.back();
            saved.pop_back();
            break;
        case Step::kChange:
            change(40);
            break;
        case Step::kCheck:
            // The bit arrays are read as committed: only outside.
            Check(model, vocabulary, step.what, saved.empty());
            break;
        }
        // An ASSERT inside change or Check returns from that function alone. Without this test the
        // remaining steps would run on a model that no longer fits the table.
        if (HasFatalFailure())
            return;
    }
    Reopen();
    Check(model, vocabulary, "after reopening");
}

// A power loss at each file operation of one fail-safe modification of a
// record with full text (the table file on the fault-injecting file double,
// the folder forcing fail-safe commits): after the folder's journal
// recovery the records are the old ones or the new ones, and the indices
// find exactly their words.
class FulltextPowerLoss : public qxsr_index_test::ServerIndexTest, protected TRowWriter {
protected:
    TqxServerEngineOptions Options() const override { return {seoForceFailSafe}; }
    void SetUp() override {
        ServerIndexTest::SetUp();
        TqxDataDictionary dictionary;
        describeTable(dictionary);
        ASSERT_EQ(database->TableBuild(false, u"W", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        cursor = OpenTable(*database);
        for (const auto& [loc, row] : before)
            Insert(loc, row);
        EXPECT_EQ(cursor->Close(), 0u);
        cursor = nullptr;
        // The engine is restarted before the file is read, so that the image is that of a closed
        // table.
        Restart();
        path = dir + "/W." + utf8(engine->TableExtension());
        initial = readFile(path);
        ASSERT_FALSE(initial.empty());
    }
    void TearDown() override {
        Close();
        ServerIndexTest::TearDown();
    }
    void Close() {
        // May be called repeatedly: StopEngine calls it in each round and TearDown once more at
        // the end.
        if (session) {
            session->Close();
            session = nullptr;
        }
        // Keeps an engine error raised in one round from carrying over into the next.
        qxClearEngineFatalError();
    }
    // The engine stopped, its folders and their open tables closed, so that
    // nothing of it outlives the file double.
    void StopEngine() {
        Close();
        engine->SetState(qxsInactive);
    }
    // A new engine whose folder keeps its files on fs.
    TqxServerDatabase* OpenOnDouble() {
        // The order matters: the old engine stops first, and the folder gets the double before a
        // table is opened, so that the table's files are opened there and not on disk.
        StopEngine();
        Start(Options());
        TqxServerDatabase* opened = OpenDatabase();
        opened->Folder()->SetFileSystem(*fs);
        return opened;
    }
    TqxServerTableCursor* OpenTable(TqxServerDatabase& aDatabase) {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(aDatabase.CursorOpen(opened, u"W", u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        auto* made = static_cast<TqxServerTableCursor*>(opened);
        // Stays null if the opening failed; callers that go on with the cursor after a recovery
        // check for that.
        if (made) {
            EXPECT_EQ(made->SwitchToIndex({}, kByLoc, false), 0u);
        }
        return made;
    }
    // The rows as stored, memos read back.
    Model Stored() {
        Model rows;
        TqxFieldsDescriptor& fields = Fields();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        cursor->SetToBegin();
        uint32_t code;
        while ((code = cursor->RecordGetNext(qxltNoLock, record.data())) == 0) {
            Row& row = rows[Loc(record)];
            // A null field leaves the string empty, the form the model uses, so that the rows can
            // be compared directly.
            for (auto [field, text] : {std::pair{kTitle, &row.title}, {kNote, &row.note}})
                if (!fields.IsRecordFieldNull(field, record.data()))
                    *text = fields.fsdGetFieldByIndexAsVariant(record.data(), field).AsString();
            if (const int64_t memo = MemoNr(record)) {
                TqxMemoryStream stream;
                EXPECT_EQ(cursor->BlobRead(kMemo, memo, 0, 0xFFFFFFFF, stream, false), 0u);
                // Turns the bytes back with the code page SetMemo wrote them in.
                row.memo = qxStringToWideString(
                    std::string_view(reinterpret_cast<const char*>(stream.Memory()),
                                     size_t(stream.Size())),
                    1250);
            }
        }
        EXPECT_EQ(code, qxeAtEndOfTable);
        return rows;
    }

    const Model before = {{1, {u"Ala ma kota", u"zażółć gęślą", u"Żółw w pamięci"}},
                          {2, {u"kot i pies", u"", u"rzeka"}},
                          {kSegment + 3, {u"KOT (czarny)", u"łąka", u"pies i kot"}}};
    // Holds words of both states: "mąka" and "świt" occur only after the change, "kota" and
    // "gęślą" only before it, so a half-updated index shows up whichever rows were recovered.
    const std::vector<std::u16string> vocabulary = {
        u"ala", u"ma", u"kota", u"kot", u"zażółć", u"gęślą", u"żółw", u"pamięci", u"pies",
        u"rzeka", u"czarny", u"łąka", u"mąka", u"świt", u"i", u"w"};
    std::string path;
    std::string initial;
    // The running engine works on this double, so StopEngine has to come before it is replaced.
    std::unique_ptr<TqxpFaultFileSystem> fs;
};

TEST_F(FulltextPowerLoss, AModificationCutAtAnyFileOperationLeavesIndexAndRecordsAgreeing) {
    Model after = before;
    after[1] = {u"Ala ma mąka", u"świt", u"Żółw w pamięci"};
    // The title and the note of record 1 change, its memo stays.
    const auto modify = [&](TqxServerDatabase& aDatabase) {
        // Returns the code instead of using TRowWriter::Modify, whose ASSERTs would report a
        // failure; with the power lost, errors are expected here.
        cursor = OpenTable(aDatabase);
        std::vector<uint8_t> record = Record(1, {});
        uint32_t code = cursor->SetToKey(skaEqualFirst, 1, 0, false, record.data());
        if (code == 0)
            code = cursor->RecordGetNext(qxltNoLock, record.data());
        std::vector<uint8_t> changed = Record(1, after.at(1));
        // Id and the memo's BLOB number are copied unchanged, so the record keeps its identity and
        // its stored memo.
        for (int32_t field : {0, int32_t(kMemo)}) {
            std::vector<uint8_t> value(8);
            bool isNull = true;
            Fields().GetRecordField(field, record.data(), isNull, value.data());
            Fields().SetRecordField(field, changed.data(), value.data());
        }
        if (code == 0)
            code = cursor->RecordModify(changed.data(), true);
        cursor->Close();
        cursor = nullptr;
        return code;
    };
    // The operations of one whole modification.
    uint64_t operations = 0;
    {
        fs = std::make_unique<TqxpFaultFileSystem>();
        fs->SetContent(path, initial);
        TqxServerDatabase* opened = OpenOnDouble();
        // Opens and closes the table once before counting starts. Each later round does the same
        // before the loss is set, so the operation numbers fit those counted here.
        EXPECT_EQ(OpenTable(*opened)->Close(), 0u);
        const uint64_t start = fs->Events().size();
        ASSERT_EQ(modify(*opened), 0u) << qxTestLastError().second;
        operations = fs->Events().size() - start;
        StopEngine();
    }
    ASSERT_GT(operations, 0u);
    // Rounds that recovered the old rows and the new ones.
    int olds = 0, news = 0;
    // One round more than there are operations: the last runs without a loss and must end with the
    // new rows.
    for (uint64_t at = 1; at <= operations + 1; ++at) {
        SCOPED_TRACE(testing::Message() << "power lost at operation " << at << " of "
                                        << operations);
        const bool lose = at <= operations;
        fs = std::make_unique<TqxpFaultFileSystem>();
        fs->SetContent(path, initial);
        {
            TqxServerDatabase* opened = OpenOnDouble();
            EXPECT_EQ(OpenTable(*opened)->Close(), 0u);
            if (lose)
                fs->PowerLossAt(at, at % 7);
            // With a loss, the code is not judged, because the modification may fail or may have
            // been committed just in time; the recovered rows decide.
            const uint32_t code = modify(*opened);
            if (!lose) {
                EXPECT_EQ(code, 0u) << qxTestLastError().second;
            }
            // The engine is shut down first, so that nothing still works on the double when the
            // loss is completed and the recovery runs.
            StopEngine();
        }
        if (lose)
            fs->PowerLoss();
        const auto recovery =
            qxJournalEngineClass()->CheckFolder(u"crash", qxUtf8ToUtf16(dir + "/"), fs.get());
        ASSERT_TRUE(recovery.Complete());
        TqxServerDatabase* opened = OpenOnDouble();
        cursor = OpenTable(*opened);
        ASSERT_NE(cursor, nullptr);
        const Model stored = Stored();
        // Compares the whole table, so a mixture such as the new title with the old note is
        // rejected too.
        ASSERT_TRUE(stored == before || stored == after) << "neither the old nor the new rows";
        ++(stored == before ? olds : news);
        if (!lose) {
            ASSERT_TRUE(stored == after);
        }
        {
            // The inner scope releases the probe's cursor before the table's own cursor is closed
            // and the engine stops.
            TIndexProbe probe(opened, cursor->Table());
            probe.Check(stored, vocabulary, "after the recovery");
        }
        // Stops after the first bad round, since a fatal failure inside Check or Stored does not
        // end the test by itself.
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(cursor->Close(), 0u);
        cursor = nullptr;
        StopEngine();
        // Looks at the file's bytes once the engine has stopped; an empty string means that the
        // check of the free blocks had nothing to report.
        ASSERT_EQ(qxse_crash::checkFreeBlocks(fs->Content(path)), "");
    }
    // Losses before the commit came through and after it.
    EXPECT_GT(olds, 0);
    // The round without a loss counts as one by itself, so more than one is needed to show that a
    // loss after the commit also kept the new rows.
    EXPECT_GT(news, 1);
}

} // namespace qxsrFulltextTable_test
