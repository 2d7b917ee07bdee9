#include "engine/server/fulltext/qxsrTokenIndexCursorEngine.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/server/fulltext/qxsrFulltextTestSupport.h"
#include "engine/storage/keys/qxsrTokenKeyEngine.h"

namespace qxsrTokenIndexCursorEngine_test {

// Every token operation of the two token indices, as "+word/field@location"
// or "-word/field@location".
std::vector<std::string> gOps;

std::string opText(bool aAdd, const TqxWideString& aToken, int16_t aField,
                   const TqxTokenPlace& aPlace) {
    return (aAdd ? "+" : "-") + qxUtf16ToUtf8(std::u16string(aToken.begin(), aToken.end())) +
           "/" + std::to_string(aField) + "@" + std::to_string(aPlace.tpLocation);
}

// The engine's own classes, counting what they do.
class TqxBitArrayTokenIndexCursorEngine : public ::TqxBitArrayTokenIndexCursorEngine {
    QX_CLASS(TqxBitArrayTokenIndexCursorEngine, ::TqxBitArrayTokenIndexCursorEngine)
public:
    using ::TqxBitArrayTokenIndexCursorEngine::TqxBitArrayTokenIndexCursorEngine;
    void ProcessToken(TqxBaseTransaction* aTrans, const TqxWideString& aToken, bool aAdd,
                      const TqxTokenPlace& aPlace, int16_t aField) override {
        gOps.push_back("B" + opText(aAdd, aToken, aField, aPlace));
        ::TqxBitArrayTokenIndexCursorEngine::ProcessToken(aTrans, aToken, aAdd, aPlace, aField);
    }
};

class TqxMainIndexTokenIndexCursorEngine : public ::TqxMainIndexTokenIndexCursorEngine {
    QX_CLASS(TqxMainIndexTokenIndexCursorEngine, ::TqxMainIndexTokenIndexCursorEngine)
public:
    using ::TqxMainIndexTokenIndexCursorEngine::TqxMainIndexTokenIndexCursorEngine;
    void ProcessToken(TqxBaseTransaction* aTrans, const TqxWideString& aToken, bool aAdd,
                      const TqxTokenPlace& aPlace, int16_t aField) override {
        gOps.push_back("M" + opText(aAdd, aToken, aField, aPlace));
        ::TqxMainIndexTokenIndexCursorEngine::ProcessToken(aTrans, aToken, aAdd, aPlace, aField);
    }
};

using Ops = std::vector<std::string>;

class TokenIndices : public testing::Test {
protected:
    void SetUp() override {
        gOps.clear();
        qxRegisterFulltextCursorEngines();
        swap(true);
        body = t.dictionary.FieldsDescriptor()->AddField(u"Body", u"", qxtWideString, 40, 0, false)
                   ->Number();
    }
    void TearDown() override {
        engine.reset();
        swap(false);
    }
    void swap(bool aCounting) {
        const TqxClass* own[] = {&::TqxBitArrayTokenIndexCursorEngine::StaticClass(),
                                 &::TqxMainIndexTokenIndexCursorEngine::StaticClass()};
        const TqxClass* counting[] = {&TqxBitArrayTokenIndexCursorEngine::StaticClass(),
                                      &TqxMainIndexTokenIndexCursorEngine::StaticClass()};
        for (int i = 0; i < 2; ++i) {
            TqxRegisterableClasses::Unregister(aCounting ? *own[i] : *counting[i]);
            TqxRegisterableClasses::Register(aCounting ? *counting[i] : *own[i]);
        }
    }
    TqxFieldsDescriptor& Fields() { return *t.dictionary.FieldsDescriptor(); }

    // A bit-array index with its index (and reverse index) on file 0.
    TqxBitArrayTokenIndexDescriptor* AddBits(bool aPerField = false, bool aPerLocation = true,
                                             bool aSegments = false, bool aReverse = false) {
        auto* bits = static_cast<TqxBitArrayTokenIndexDescriptor*>(t.index->AddTokenIndex(u"Bits"));
        bits->SetPerFieldIndex(aPerField);
        bits->SetPerLocationIndex(aPerLocation);
        bits->SetSegmentIndex(aSegments);
        bits->AddIndex(0);
        if (aReverse)
            bits->AddReverseIndex(0);
        return bits;
    }
    void AddMain() {
        static_cast<TqxMainIndexTokenIndexDescriptor*>(
            t.index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
            ->SetMainIndexNumber(2);
    }
    void AddText(int32_t aField, std::u16string aName, bool aLower = false) {
        t.index->AddFieldTokenExtractor(aField, aName);
        if (aLower)
            t.index->AddTokenFilter(u"Lower",
                                    &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    }
    void Make() {
        if (t.index->TokenExtractorCount() == 0)
            AddText(1, u"Title");
        t.index->AddTokenFilter(u"Space");
        t.Build();
        engine = std::make_unique<TqxFulltextCursorEngine>(t.tree.get(), nullptr);
    }
    // A record with location aID (-1: null) and the texts of Title and Body.
    std::vector<uint8_t> Record(int64_t aID, std::u16string aTitle, std::u16string aBody = u"") {
        std::vector<uint8_t> record(size_t(Fields().GetRecordLength()), 0);
        Fields().InitRecord(record.data());
        if (aID >= 0) {
            uint8_t id[4];
            qxPutLE32(id, uint32_t(aID));
            Fields().SetRecordField(0, record.data(), id);
        }
        auto setWide = [&](int32_t aField, const std::u16string& aText) {
            std::vector<uint8_t> bytes(size_t(Fields().Field(aField)->Length()), 0);
            for (size_t i = 0; i < aText.size(); ++i)
                qxPutLE16(bytes.data() + 2 * i, uint16_t(aText[i]));
            Fields().SetRecordField(aField, record.data(), bytes.data());
        };
        if (!aTitle.empty())
            setWide(1, aTitle);
        if (!aBody.empty())
            setWide(body, aBody);
        return record;
    }
    Ops Update(const std::vector<uint8_t>* aOld, int64_t aOldRef, const std::vector<uint8_t>* aNew,
               int64_t aNewRef) {
        gOps.clear();
        EXPECT_EQ(engine->UpdateIndex(t.file.Trans(), aOld ? aOld->data() : nullptr, aOldRef,
                                      aNew ? aNew->data() : nullptr, aNewRef),
                  0u);
        return gOps;
    }
    ::TqxBitArrayTokenIndexCursorEngine& Bits() {
        return dynamic_cast<::TqxBitArrayTokenIndexCursorEngine&>(
            *engine->ftceGetFulltextIndex(0)->ficeGetTokenIndex(0));
    }
    // Whether the bit-array index holds (segment, token, field).
    bool HasKey(uint16_t aSegment, std::u16string aToken, int16_t aField = -1) {
        auto& bits = Bits();
        std::vector<uint8_t> key(bits.baticeKeyEngine->KeyLength(), 0);
        bits.baticeKeyEngine->InternalBuildKey(aSegment, aToken, aField, key.data());
        auto path = bits.baticeIndexEngine->CreateIndexPath();
        return bits.baticeIndexEngine->FindKey(t.file.Trans(), key.data(), 0, 0, 0, *path,
                                               skaEqualFirst, nullptr);
    }
    // The number of keys of the main-index token index.
    uint32_t MainKeys() { return t.mainIndices->biseGetIndex(2)->GetKeyCount(t.file.Trans()); }

    TqxFulltextTestTable t;
    int32_t body = 0;
    std::unique_ptr<TqxFulltextCursorEngine> engine;
};

// Inserts only add, deletes only remove, an unchanged modification does
// nothing, a changed location moves every token; both kinds of index.
TEST_F(TokenIndices, ChangesTouchOnlyWhatDiffers) {
    AddBits();
    AddMain();
    Make();
    const auto a = Record(7, u"gamma alpha beta alpha");
    const auto sameWords = Record(7, u"beta  gamma alpha");
    const auto oneWord = Record(7, u"beta delta alpha");
    const auto moved = Record(9, u"beta delta alpha");
    EXPECT_EQ(Update(nullptr, 0, &a, 70),
              (Ops{"B+alpha/-1@7", "B+beta/-1@7", "B+gamma/-1@7", "M+alpha/-1@7", "M+beta/-1@7",
                   "M+gamma/-1@7"}));
    EXPECT_EQ(MainKeys(), 3u);
    EXPECT_TRUE(HasKey(0, u"gamma"));
    EXPECT_EQ(Update(&a, 70, &sameWords, 70), Ops{});
    EXPECT_EQ(Update(&sameWords, 70, &oneWord, 70),
              (Ops{"B+delta/-1@7", "B-gamma/-1@7", "M+delta/-1@7", "M-gamma/-1@7"}));
    EXPECT_FALSE(HasKey(0, u"gamma"));
    EXPECT_TRUE(HasKey(0, u"delta"));
    EXPECT_EQ(Update(&oneWord, 70, &moved, 70),
              (Ops{"B-alpha/-1@7", "B-beta/-1@7", "B-delta/-1@7", "B+alpha/-1@9", "B+beta/-1@9",
                   "B+delta/-1@9", "M-alpha/-1@7", "M-beta/-1@7", "M-delta/-1@7", "M+alpha/-1@9",
                   "M+beta/-1@9", "M+delta/-1@9"}));
    EXPECT_EQ(MainKeys(), 3u);
    // A new reference with the same location moves the main-index keys too.
    const auto again = Record(9, u"beta delta alpha");
    EXPECT_EQ(Update(&moved, 70, &again, 71).size(), 6u);
    EXPECT_EQ(Update(&again, 71, nullptr, 0),
              (Ops{"B-alpha/-1@9", "B-beta/-1@9", "B-delta/-1@9", "M-alpha/-1@9", "M-beta/-1@9",
                   "M-delta/-1@9"}));
    EXPECT_EQ(MainKeys(), 0u);
    EXPECT_FALSE(HasKey(0, u"alpha"));
}

// Case variants behind a lower-case filter, and words cut to the maximum
// token size, make one entry each; a null location enters nothing.
TEST_F(TokenIndices, DistinctTokensAfterFiltersAndTruncation) {
    AddText(1, u"Title", true);
    AddBits()->SetMaxTokenSize(7);
    Make();
    const auto cases = Record(1, u"Word word WORD");
    const auto cut = Record(2, u"abcdefgh abcdefgX");
    const auto nowhere = Record(-1, u"nothing here");
    EXPECT_EQ(Update(nullptr, 0, &cases, 10), Ops{"B+word/-1@1"});
    EXPECT_EQ(Update(nullptr, 0, &cut, 20), Ops{"B+abcdefg/-1@2"});
    EXPECT_TRUE(HasKey(0, u"abcdefg"));
    EXPECT_EQ(Update(nullptr, 0, &nowhere, 30), Ops{});
    EXPECT_EQ(Update(&nowhere, 30, nullptr, 0), Ops{});
}

// Location 524,289 is segment 1, bit 1: the first record of the segment
// with a token makes (1, t) and marks segment 1 under (0xFFFF, t); the last
// one to leave takes both away.
TEST_F(TokenIndices, SegmentsAndTheSegmentIndex) {
    AddBits(false, true, true, true);
    Make();
    const auto first = Record(3, u"tok");
    const auto second = Record(524289, u"tok");
    const auto third = Record(524290, u"tok");
    Update(nullptr, 0, &first, 1);
    EXPECT_TRUE(HasKey(0, u"tok"));
    EXPECT_TRUE(HasKey(0xFFFF, u"tok"));
    EXPECT_FALSE(HasKey(1, u"tok"));
    Update(nullptr, 0, &second, 2);
    Update(nullptr, 0, &third, 3);
    EXPECT_TRUE(HasKey(1, u"tok"));
    Update(&second, 2, nullptr, 0);
    EXPECT_TRUE(HasKey(1, u"tok"));
    Update(&third, 3, nullptr, 0);
    EXPECT_FALSE(HasKey(1, u"tok"));
    EXPECT_TRUE(HasKey(0xFFFF, u"tok"));
    Update(&first, 1, nullptr, 0);
    EXPECT_FALSE(HasKey(0, u"tok"));
    EXPECT_FALSE(HasKey(0xFFFF, u"tok"));
    // The reverse index followed: the same BLOBs went with their keys.
    auto& bits = Bits();
    EXPECT_EQ(bits.baticeReverseIndexEngine->GetKeyCount(t.file.Trans()), 0u);
    EXPECT_EQ(bits.baticeIndexEngine->GetKeyCount(t.file.Trans()), 0u);
}

// Per field and per location together: a token in fields 0 and 2 gives
// entries for 0, 2 and -1.
TEST_F(TokenIndices, PerFieldAndPerLocation) {
    AddText(1, u"A");
    AddText(body, u"B");
    AddText(1, u"C");
    AddBits(true, true);
    Make();
    const auto record = Record(5, u"x", u"y");
    EXPECT_EQ(Update(nullptr, 0, &record, 1),
              (Ops{"B+x/-1@5", "B+y/-1@5", "B+x/0@5", "B+y/1@5", "B+x/2@5"}));
    EXPECT_TRUE(HasKey(0, u"x", 0));
    EXPECT_TRUE(HasKey(0, u"x", 2));
    EXPECT_TRUE(HasKey(0, u"x", -1));
    EXPECT_FALSE(HasKey(0, u"x", 1));
}

// A main-index token index indexes only the records its key filter passes
// (Code < 10): a modification the filter rejects takes every token of the
// record out, one it passes again puts them back.
TEST_F(TokenIndices, TheKeyFilterDecidesWhichRecordsAreIndexed) {
    AddMain();
    TqxCANExprBuilder b;
    t.dictionary.IndicesDescriptor()->Index(2)->KeyDescriptor()->SetFilter(
        std::make_unique<TqxSimpleExpressionFilterDescriptor>(
            b.Build(b.Compare(qxcoLess, false, 0, b.Field(3, "Code"), b.Int32Constant(10))), -1));
    Make();
    auto withCode = [&](std::vector<uint8_t> aRecord, int32_t aCode) {
        Fields().fsdSetFieldByIndexAsVariant(aRecord.data(), 2, TqxVariant(aCode));
        return aRecord;
    };
    const auto in = withCode(Record(7, u"alpha beta"), 1);
    const auto out = withCode(Record(7, u"alpha gamma"), 20);
    const auto back = withCode(Record(7, u"alpha gamma"), 3);
    EXPECT_EQ(Update(nullptr, 0, &in, 70), (Ops{"M+alpha/-1@7", "M+beta/-1@7"}));
    EXPECT_EQ(Update(&in, 70, &out, 70), (Ops{"M-alpha/-1@7", "M-beta/-1@7"}));
    EXPECT_EQ(MainKeys(), 0u);
    EXPECT_EQ(Update(&out, 70, &back, 70), (Ops{"M+alpha/-1@7", "M+gamma/-1@7"}));
    EXPECT_EQ(MainKeys(), 2u);
    EXPECT_EQ(Update(&back, 70, nullptr, 0), (Ops{"M-alpha/-1@7", "M-gamma/-1@7"}));
    EXPECT_EQ(Update(nullptr, 0, &out, 71), Ops{});
    EXPECT_EQ(Update(&out, 71, nullptr, 0), Ops{});
}

// Under a locale a record's tokens come in the order of its collation, of
// those it finds equal the first that came: the main-index index ignores
// case, the bit-array index does not; marks composed or not, a soft hyphen
// (which the collation ignores), Polish and other letters, digits, symbols
// and a character outside the first plane. The same words in the other order
// change nothing.
TEST_F(TokenIndices, TokensComeInTheLocaleCollationOrder) {
    constexpr uint32_t kPolish = 0x0415;
    t.index->AddLocaleDescriptor()->SetLocale(kPolish);
    const int32_t text = Fields().AddField(u"Text", u"", qxtWideString, 200, 0, false)->Number();
    AddText(text, u"Text");
    AddBits();
    AddMain();
    Make();
    std::vector<std::u16string> words(1);
    for (const char16_t unit :
         std::u16string_view(u"zolw \u017C\u00F3\u0142w \u017B\u00F3\u0142w \u017B\u00D3\u0141W "
                             u"z\u00F3\u0142w a A \u0105 \u0104 b ab Ab e\u0301 \u00E9 x\u00ADy xy "
                             u"\u00DF ss 10 9 ch c \u0107 - ! \u0142 l L \u01C6 d\u017E \u0436 "
                             u"\u05D0 \u4E00 \U0001F600 \U0001D400"))
        if (unit == u' ')
            words.emplace_back();
        else
            words.back() += unit;
    auto withText = [&](const std::vector<std::u16string>& aWords) {
        std::vector<uint8_t> record = Record(5, u"");
        std::vector<uint8_t> bytes(size_t(Fields().Field(text)->Length()), 0);
        size_t at = 0;
        for (const std::u16string& word : aWords)
            for (const char16_t unit : word + u" ")
                qxPutLE16(bytes.data() + 2 * at++, uint16_t(unit));
        Fields().SetRecordField(text, record.data(), bytes.data());
        return record;
    };
    // The words as the comparer orders them, equal ones after the first
    // dropped.
    auto inOrder = [&](const char* aIndex, uint32_t aFlags) {
        TqxWideStringCompareStringWComparer comparer(kPolish, aFlags);
        std::vector<TqxWideString> list;
        for (const std::u16string& word : words)
            list.emplace_back(word.begin(), word.end());
        std::stable_sort(list.begin(), list.end(), [&](const auto& aLeft, const auto& aRight) {
            return comparer.Compare(aLeft, aRight) < 0;
        });
        Ops ops;
        for (size_t i = 0; i < list.size(); ++i)
            if (i == 0 || comparer.Compare(list[i - 1], list[i]) != 0)
                ops.push_back(aIndex + opText(true, list[i], -1, TqxTokenPlace{5, 50}));
        return ops;
    };
    Ops expected = inOrder("B", 0);
    const Ops main = inOrder("M", qxNORM_IGNORECASE);
    EXPECT_LT(main.size(), expected.size());
    expected.insert(expected.end(), main.begin(), main.end());
    const auto record = withText(words);
    EXPECT_EQ(Update(nullptr, 0, &record, 50), expected);
    const auto reversed = withText(std::vector<std::u16string>(words.rbegin(), words.rend()));
    EXPECT_EQ(Update(&record, 50, &reversed, 50), Ops{});
}

// A record of many distinct words, each twice, enters each word once (the
// words met before are looked up among more than a first room holds).
TEST_F(TokenIndices, ManyWordsOfARecordEachOnce) {
    const int32_t text = Fields().AddField(u"Text", u"", qxtWideString, 4000, 0, false)->Number();
    AddText(text, u"Text");
    AddMain();
    Make();
    std::u16string words;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i)
            words += u"w" + qxUtf8ToUtf16(std::to_string(i)) + u" ";
    std::vector<uint8_t> record = Record(5, u"");
    std::vector<uint8_t> bytes(size_t(Fields().Field(text)->Length()), 0);
    ASSERT_LE(words.size() * 2, bytes.size());
    for (size_t i = 0; i < words.size(); ++i)
        qxPutLE16(bytes.data() + 2 * i, uint16_t(words[i]));
    Fields().SetRecordField(text, record.data(), bytes.data());
    const Ops ops = Update(nullptr, 0, &record, 50);
    EXPECT_EQ(ops.size(), 300u);
    EXPECT_EQ(std::set<std::string>(ops.begin(), ops.end()).size(), 300u);
    EXPECT_EQ(MainKeys(), 300u);
}

// A token to remove without a key is a key violation; an index class that
// does not implement the update answers 12289 naming it.
TEST_F(TokenIndices, FailuresAreReported) {
    AddBits();
    Make();
    const auto record = Record(4, u"ghost");
    const std::u16string ghost = u"ghost";
    EXPECT_THROW(
        {
            try {
                Bits().ProcessToken(t.file.Trans(), TqxWideString(ghost.begin(), ghost.end()), false,
                                    TqxTokenPlace{4, 1}, -1);
            } catch (const EqxBitArrayTokenIndexCursorEngineException& e) {
                EXPECT_EQ(e.GetErrorCode(), qxeKeyViolation);
                throw;
            }
        },
        EqxBitArrayTokenIndexCursorEngineException);
    TqxBaseTokenIndexCursorEngine plain(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(plain.bticeUpdateIndex(t.file.Trans(), nullptr, 0, record.data(), 1),
              qxeCapabilityNotSupported);
    EXPECT_EQ(qxUtf16ToUtf8(EqxBaseException(qxeCapabilityNotSupported).GetErrorString()),
              "bticeUpdateIndex is not supported by TqxBaseTokenIndexCursorEngine");
}

} // namespace qxsrTokenIndexCursorEngine_test
