/*
 * Exercises full-text descriptors through their public calls on a small table that is built afresh
 * for each fixture test. One fixture supplies the table and an empty full-text descriptor; a
 * second one fills that descriptor with filters, extractors, token indices, keys and BLOB storage,
 * and adds an empty sibling to read streams into. Stream tests write an item to bytes, read the
 * bytes or a damaged form of them into another item, and compare the two. Several expectations
 * rest on positions the fixtures set up, so adding or reordering members there changes numbers in
 * the tests. Validation is part of the data path: it brings token keys in line and creates storage
 * pieces, so whether it has run decides what some comparisons see.
 */
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdBitArrayStorageHandlers.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/sd/text/qxsdTokenKeys.h"

namespace qxsdDataDictionaryFulltext_test {

using Bytes = std::vector<uint8_t>;

// Writes only the item's own body, without the class, the name and the location index that an
// owning list stores beside it. The result can therefore be read into an item of the same class
// that has another name.
Bytes bodyOf(const TqxDictionaryItem& aItem, int32_t aClientVersion = qxEngineVersion) {
    TqxMemoryStream stream;
    {
        // The writer lives in an inner scope and is flushed there, so that everything it buffered
        // has reached the stream before the memory is copied out.
        TqxWriter writer(stream);
        aItem.SaveToWriter(writer, aClientVersion);
        writer.FlushBuffer();
    }
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Takes the bytes by value, so callers can pass a temporary or a shortened copy: the stream reads
// straight from this buffer, which has to stay alive until loading ends.
void readInto(TqxDictionaryItem& aItem, Bytes aBytes) {
    TqxStaticMemoryStream stream(aBytes.data(), int64_t(aBytes.size()));
    TqxReader reader(stream);
    aItem.LoadFromReader(reader);
}

// Replaces every occurrence of one byte text by another of the same length.
Bytes replaced(Bytes aBytes, std::string_view aFrom, std::string_view aTo) {
    // Overwrites in place and goes on behind the text just written, so a replacement that contains
    // the search text cannot loop. Equal lengths are required: the copy must not run into the
    // bytes that follow, and the string lengths stored in a stream have to stay right.
    for (auto pos = aBytes.begin();
         (pos = std::search(pos, aBytes.end(), aFrom.begin(), aFrom.end())) != aBytes.end();)
        pos = std::copy(aTo.begin(), aTo.end(), pos);
    return aBytes;
}

// A table with the fields ID (AutoInc), Title and Body (wide strings) and
// Code (Word32), and the indices 0 "Sequential Access Index" (reference
// key), 1 ByTitle, 2 ByID and 3 ByCode (one key field each).
class Fulltext : public ::testing::Test {
protected:
    // Positions matter more than names in the tests. Fields become ID 0, Title 1, Body 2 and Code
    // 3; indices become 0 sequential, 1 ByTitle, 2 ByID and 3 ByCode. Of these only 2 and 3 can
    // locate records.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        TqxFieldsDescriptor& fields = *table.FieldsDescriptor();
        fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
        fields.AddField(u"Title", u"", qxtWideString, 40, 0, false);
        fields.AddField(u"Body", u"", qxtWideString, 200, 0, false);
        fields.AddField(u"Code", u"", qxtWord32, 0, 0, false);
        TqxMainIndicesDescriptor& indices = Indices();
        // The sequential index is added only when the table does not bring an index already, so
        // that ByTitle gets position 1 in either case.
        if (indices.IndexCount() == 0)
            indices.AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                             &TqxRefKeyDescriptor::StaticClass());
        AddKeyIndex(u"ByTitle", 1, idNone);
        AddKeyIndex(u"ByID", 0, idNone);
        AddKeyIndex(u"ByCode", 3, idNone);
        fulltext = static_cast<TqxFulltextDescriptor*>(
            Customs().AddCustom(u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
    }

    TqxMainIndicesDescriptor& Indices() { return *table.EnsureIndicesDescriptor(); }
    TqxCustomDescsDescriptor& Customs() { return *table.CustomDescsDescriptor(); }

    // Appends an index to the main indices, so its number is the count before the call. The field
    // goes only into a key that is a composite key; a key of another class is left as it was
    // created. Without a key class the index gets a composite key, which is what lets ByID and
    // ByCode locate records.
    TqxIndexDescriptor* AddKeyIndex(std::u16string_view aName, int32_t aField, TqxIndexDups aDups,
                                    const TqxClass* aKeyClass = nullptr) {
        TqxIndexDescriptor* index = Indices().AddIndex(aName, 0, aDups, u"", aKeyClass);
        if (auto* key = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor()))
            key->Add(aField);
        return index;
    }

    TqxDataDictionary table;
    TqxFulltextDescriptor* fulltext = nullptr;
};

// ---- Location index ----------------------------------------------------------------------

TEST_F(Fulltext, LocationIndexIsTheDefaultIndexOrTheLowestThatLocatesRecords) {
    // Index 0 has a reference key and index 1 a wide string field, so neither qualifies. Index 2,
    // on the AutoInc field, is the lowest that does, ahead of index 3 on a Word32 field.
    EXPECT_EQ(qxDefaultLocationIndex(*fulltext), 2);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(qxIsValidLocationIndex(*fulltext, i), i == 2 || i == 3) << i;
    EXPECT_EQ(fulltext->AddFulltextIndex(u"")->LocationIndexNumber(), 2);
    EXPECT_EQ(fulltext->FulltextIndex(0)->Name(), u"Default");
    EXPECT_EQ(fulltext->FulltextIndex(0)->LocationIndex()->Name(), u"ByID");

    // The default index wins over a lower one as soon as it can locate records: 3 is now chosen
    // although 2 still qualifies.
    Indices().SetDefaultIndex(3);
    EXPECT_EQ(fulltext->AddFulltextIndex(u"Second")->LocationIndexNumber(), 3);
    TqxFulltextIndexDescriptor* index = fulltext->FulltextIndex(1);
    index->SetLocationIndexNumber(2);
    EXPECT_EQ(index->LocationIndexNumber(), 2);
    // A negative number asks for the default to be worked out again at the time of the call,
    // giving 3 here. It is not stored as -1.
    index->SetLocationIndexNumber(-1);
    EXPECT_EQ(index->LocationIndexNumber(), 3);
    // Index 1 exists but its key field is a string, so the number is refused for what the index
    // is, not for being out of range.
    EXPECT_EQ(engineError([&] { index->SetLocationIndexNumber(1); }),
              std::make_pair(qxeInvalidDescriptor, std::string("Invalid location index (1)")));
    EXPECT_EQ(engineError([&] { fulltext->AddFulltextIndex(u"SECOND"); }).first, qxeNameNotUnique);
    EXPECT_EQ(engineError([&] { fulltext->AddFulltextIndex(u"Bad:Name"); }).first, qxeInvalidName);
}

// Leaves ByID as the only index, now at position 0, and switches its duplicates mode to show that
// the key field alone is not enough to locate records.
TEST_F(Fulltext, TableWithoutLocatingIndexRefusesFulltextIndices) {
    // Only the composite index on the AutoInc field is left.
    for (const char16_t* name : {u"ByCode", u"ByTitle", u"Sequential Access Index"})
        Indices().RemoveIndex(name);
    ASSERT_EQ(Indices().IndexCount(), 1);
    Indices().Index(0)->SetDups(idAll);
    EXPECT_EQ(qxDefaultLocationIndex(*fulltext), -1);
    // Without a number the default is looked up, which yields -1, and that is the number the
    // message carries. An index named outright goes through the same check and is reported as 0.
    // The count further down shows that a refused call leaves no half-made index in the list.
    EXPECT_EQ(engineError([&] { fulltext->AddFulltextIndex(u"F"); }),
              std::make_pair(qxeInvalidDescriptor, std::string("Invalid location index (-1)")));
    EXPECT_EQ(engineError([&] { fulltext->AddFulltextIndex(u"F", nullptr, 0); }),
              std::make_pair(qxeInvalidDescriptor, std::string("Invalid location index (0)")));
    EXPECT_EQ(fulltext->FulltextIndexCount(), 0);
    Indices().Index(0)->SetDups(idNone);
    EXPECT_EQ(fulltext->AddFulltextIndex(u"F")->LocationIndexNumber(), 0);
}

// Numbers held inside full-text items are references into the table's lists. The table has to
// shift them when positions change and has to refuse removing what they point at; otherwise they
// would silently name another index or field.
TEST_F(Fulltext, HeldNumbersFollowRenumberingAndRefuseRemoval) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    AddKeyIndex(u"Tokens", 1, idNone, &TqxMainIndexTokenKeyDescriptor::StaticClass());
    auto* tokens = static_cast<TqxMainIndexTokenIndexDescriptor*>(
        index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()));
    tokens->SetMainIndexNumber(4);
    auto* extractor =
        static_cast<TqxFieldTokenExtractorDescriptor*>(index->AddFieldTokenExtractor(2));

    // ByID is held as the location index and Tokens, below, as the main index of a token index.
    // The two kinds of reference block a removal alike, whether it is asked for by name or by
    // position.
    EXPECT_EQ(
        engineError([&] { Indices().RemoveIndex(u"ByID"); }),
        std::make_pair(qxeObjectInUse, std::string("Cannot remove index ByID because it is still "
                                                   "referenced by a fulltext index")));
    EXPECT_EQ(
        engineError([&] { Indices().RemoveIndex(4); }),
        std::make_pair(qxeObjectInUse, std::string("Cannot remove index Tokens because it is still "
                                                   "referenced by a fulltext index")));
    EXPECT_EQ(Indices().IndexCount(), 5);
    // The reference here is the extractor on field 2, not a key field of an index, yet the message
    // is the one used for indices.
    EXPECT_EQ(
        engineError([&] { table.FieldsDescriptor()->RemoveField(2); }),
        std::make_pair(qxeObjectInUse, std::string("Cannot remove field Body because it is still "
                                                   "referenced by an index")));
    EXPECT_EQ(table.FieldsDescriptor()->FieldCount(), 4);

    // Order before: sequential, ByTitle, ByID, ByCode, Tokens. Without ByTitle, ByID goes from 2
    // to 1 and Tokens from 4 to 3.
    Indices().RemoveIndex(u"ByTitle");
    EXPECT_EQ(index->LocationIndexNumber(), 1);
    EXPECT_EQ(tokens->MainIndexNumber(), 3);
    // Moving ByID from 1 to 3 gives sequential, ByCode, Tokens, ByID. The moved index gets its new
    // place and Tokens, which it passed, drops from 3 to 2.
    Indices().MoveIndex(1, 3);
    EXPECT_EQ(index->LocationIndexNumber(), 3);
    EXPECT_EQ(tokens->MainIndexNumber(), 2);
    // An insertion at the front raises both numbers by one. The name checks below confirm that
    // they still lead to the same indices after all three changes.
    Indices().InsertIndexAt(0, u"First", 0, idNone, u"", &TqxRefKeyDescriptor::StaticClass());
    EXPECT_EQ(index->LocationIndexNumber(), 4);
    EXPECT_EQ(tokens->MainIndexNumber(), 3);
    EXPECT_EQ(index->LocationIndex()->Name(), u"ByID");
    EXPECT_EQ(tokens->MainIndex()->Name(), u"Tokens");

    table.FieldsDescriptor()->InsertFieldAt(0, u"Before", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(extractor->FieldNumber(), 3);
    EXPECT_EQ(extractor->Field()->Name(), u"Body");
}

TEST_F(Fulltext, TableValidatesClearsAndKeepsTheIndicesItsFulltextNeeds) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    index->AddFieldTokenExtractor(2);
    auto* tokens = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u""));
    tokens->AddIndex(0);
    // Items inside a full-text index use its locale before the table's.
    table.AddLocaleDescriptor();
    // With a locale on the table and one on the full-text index, both a token index and the filter
    // hub inside an extractor have to find the nearer one. Once that is removed, the same lookup
    // goes on up to the table.
    TqxLocaleDescriptor* own = index->AddLocaleDescriptor();
    EXPECT_EQ(tokens->UsedLocaleDescriptor(), own);
    EXPECT_EQ(index->TokenExtractor(0)->TokenFilter(-1)->UsedLocaleDescriptor(), own);
    index->RemoveLocaleDescriptor();
    EXPECT_EQ(tokens->UsedLocaleDescriptor(), table.LocaleDescriptor());

    // Validating the table reaches the full-text descriptor too. That is what creates the storage
    // handler and the BLOB descriptor checked below; neither was added by hand.
    table.CheckValid(false);
    EXPECT_NE(tokens->BitArrayStorageHandler(), nullptr);
    EXPECT_NE(fulltext->BlobDescriptor(), nullptr);
    // Dropping all main indices at once is refused like a single removal, because the full-text
    // index still needs its location index. The refusal comes before anything is removed: all four
    // indices are still there.
    EXPECT_EQ(engineError([&] { table.RemoveIndicesDescriptor(); }).first, qxeObjectInUse);
    ASSERT_NE(table.IndicesDescriptor(), nullptr);
    EXPECT_EQ(table.IndicesDescriptor()->IndexCount(), 4);
    // The custom descriptors go first, so the indices may follow.
    table.Clear();
    // The full-text descriptor is gone after clearing, so the pointers taken from it above must
    // not be used any more. The table itself is left with one index, not with none.
    EXPECT_EQ(qxFindFulltextDescriptor(table), nullptr);
    EXPECT_EQ(table.IndicesDescriptor()->IndexCount(), 1);
}

// ---- Hubs --------------------------------------------------------------------------------

TEST_F(Fulltext, HubMembersAreNamedAndNumberedByPosition) {
    // An empty name turns into "Default" and an omitted filter class into the wide char separator,
    // with a space as separator and distance 1. A second unnamed filter therefore collides with
    // the first one.
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    auto* filter =
        dynamic_cast<TqxWideCharSeparatorTokenFilterDescriptor*>(index->AddTokenFilter(u""));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->Name(), u"Default");
    EXPECT_EQ(filter->SeparatorChar(), u' ');
    EXPECT_EQ(filter->SeparatorDistance(), 1);
    EXPECT_EQ(engineError([&] { index->AddTokenFilter(u""); }).first, qxeNameNotUnique);
    EXPECT_EQ(engineError([&] { index->AddTokenFilter(u"dEFAULT"); }).first, qxeNameNotUnique);
    EXPECT_EQ(engineError([&] { index->AddTokenFilter(u" Lead"); }).first, qxeInvalidName);
    // Two classes that cannot be members of a filter hub: a base class within the filter family,
    // and a class from the extractor family. Both are refused with the same code.
    EXPECT_EQ(engineError([&] {
                  index->AddTokenFilter(u"X",
                                        &TqxBaseLocaleMappingTokenFilterDescriptor::StaticClass());
              }).first,
              qxeUnsupportedDescriptor);
    EXPECT_EQ(engineError([&] {
                  index->AddTokenFilter(u"X", &TqxFieldTokenExtractorDescriptor::StaticClass());
              }).first,
              qxeUnsupportedDescriptor);
    index->AddTokenFilter(u"Lower", &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    index->AddTokenFilter(u"Fold", &TqxDecomposeFoldStringTokenFilterDescriptor::StaticClass());
    EXPECT_EQ(index->TokenFilterCount(), 3);
    // Position -1 stands for the hub itself, which is a filter too, so callers can treat the whole
    // hub as one filter.
    EXPECT_EQ(index->TokenFilter(-1), index->TokenFilterHub());

    // The name is matched ignoring case. The gap closes: Lower goes from 1 to 0 and Fold from 2 to
    // 1, and each member's stored Number has to follow, because streams carry it.
    index->RemoveTokenFilter(u"default");
    ASSERT_EQ(index->TokenFilterCount(), 2);
    for (int32_t i = 0; i < 2; ++i)
        EXPECT_EQ(
            static_cast<TqxNumberedFulltextIndexDictionaryItem*>(index->TokenFilter(i))->Number(),
            i);
    EXPECT_EQ(index->TokenFilterName(0), u"Lower");
    EXPECT_EQ(
        static_cast<TqxBaseLocaleMappingTokenFilterDescriptor*>(index->TokenFilter(0))->Flags(),
        256u);
    EXPECT_EQ(static_cast<TqxBaseFoldStringTokenFilterDescriptor*>(index->TokenFilter(1))->Flags(),
              64u);
    // Removing a position outside the list does nothing; the next call, which names a member by
    // pointer, takes the count from 2 to 1.
    index->RemoveTokenFilter(5);
    index->RemoveTokenFilter(index->TokenFilter(1));
    EXPECT_EQ(index->TokenFilterCount(), 1);
    index->ClearTokenFilter();
    EXPECT_EQ(index->TokenFilterCount(), 0);

    // Token indices default to bit-array ones, extractors carry filters of
    // their own.
    EXPECT_NE(dynamic_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"")), nullptr);
    EXPECT_EQ(index->TokenIndexName(0), u"Default");
    TqxTokenExtractorHubDescriptor* nested = index->AddTokenExtractorHub(u"Nested");
    // A nested hub offers the same calls as the full-text index, and the extractor added to it
    // accepts filters of its own. Without a name the extractor is called after field 1, Title.
    nested->AddFieldTokenExtractor(1)->AddTokenFilter(
        u"Upper", &TqxUppercaseLocaleMappingTokenFilterDescriptor::StaticClass());
    EXPECT_EQ(nested->TokenExtractor(0)->TokenFilterName(0), u"Upper");
    EXPECT_EQ(nested->TokenExtractor(0)->Name(), u"Title");
    EXPECT_EQ(index->TokenExtractor(-1)->Name(), u"");
}

TEST_F(Fulltext, FieldExtractorsTakeTheFieldsNameAndCheckTheNumber) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    auto* body = static_cast<TqxFieldTokenExtractorDescriptor*>(index->AddFieldTokenExtractor(2));
    EXPECT_EQ(body->Name(), u"Body");
    EXPECT_EQ(body->FieldNumber(), 2);
    EXPECT_EQ(body->Field(), table.FieldsDescriptor()->Field(2));
    // Blanks around an extractor's name are trimmed, whereas a filter name with a leading blank is
    // refused.
    EXPECT_EQ(index->AddFieldTokenExtractor(1, u"  Heading ")->Name(), u"Heading");
    // No name is given here, so it would have to come from the field, and field -1 does not exist.
    // The later call with a name gets further, and its member has to be taken out when the number
    // is refused.
    EXPECT_EQ(engineError([&] { index->AddFieldTokenExtractor(-1); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid field number: -1")));
    // A named extractor on a missing field is taken out again.
    EXPECT_EQ(engineError([&] { index->AddFieldTokenExtractor(4, u"Missing"); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid field number: 4")));
    EXPECT_EQ(index->TokenExtractorCount(), 2);
    // A plain extractor starts without a field, which validation refuses.
    auto* plain =
        static_cast<TqxFieldTokenExtractorDescriptor*>(index->AddTokenExtractor(u"Plain"));
    EXPECT_EQ(plain->FieldNumber(), -1);
    EXPECT_EQ(plain->Field(), nullptr);
    EXPECT_EQ(engineError([&] { index->CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptorNumber, std::string("Invalid field number: -1")));
    // Field 3 is the Word32 field Code, so validation asks for an existing field, not for a text
    // field. An index without filters or token indices passes as well.
    plain->SetFieldNumber(3);
    EXPECT_NO_THROW(index->CheckValid(false));
}

// ---- Token indices and keys ---------------------------------------------------------------

TEST_F(Fulltext, BitArrayTokenIndexNamesAndSetsItsIndices) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"");
    // Both the full-text index and the token index are unnamed and so called "Default". This is
    // why the names of their indices below begin with "Default$Default".
    auto* tokens = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u""));
    EXPECT_EQ(tokens->MaxTokenSize(), 20);
    EXPECT_FALSE(tokens->PerFieldIndex());
    EXPECT_TRUE(tokens->PerLocationIndex());
    EXPECT_FALSE(tokens->SegmentIndex());
    EXPECT_EQ(tokens->IndexDescriptor(), nullptr);
    // The token index limits the size to 1 through 1024: 0 becomes 1 and 5000 becomes 1024. It is
    // then put back to 20, which the key lengths below depend on.
    tokens->SetMaxTokenSize(0);
    EXPECT_EQ(tokens->MaxTokenSize(), 1);
    tokens->SetMaxTokenSize(5000);
    EXPECT_EQ(tokens->MaxTokenSize(), 1024);
    tokens->SetMaxTokenSize(20);
    tokens->SetPerFieldIndex(true);

    // The first index added creates the token indices of the full-text descriptor. The new keys
    // take over the settings the token index has at that moment, including the per-field choice
    // made just before.
    TqxIndexDescriptor* forward = tokens->AddIndex(0);
    TqxIndexDescriptor* reverse = tokens->AddReverseIndex(0);
    ASSERT_NE(fulltext->IndicesDescriptor(), nullptr);
    EXPECT_EQ(fulltext->IndicesDescriptor()->HeaderSection(), "Fulltext$Indices");
    EXPECT_EQ(forward->Name(), u"Default$Default");
    EXPECT_EQ(reverse->Name(), u"Default$Default$Reverse");
    EXPECT_EQ(tokens->IndexDescriptor(), forward);
    EXPECT_EQ(tokens->ReverseIndexDescriptor(), reverse);
    EXPECT_EQ(forward->Dups(), idNone);
    auto* key = static_cast<TqxBitArrayTokenKeyDescriptor*>(forward->KeyDescriptor());
    auto* reverseKey = static_cast<TqxBitArrayTokenKeyDescriptor*>(reverse->KeyDescriptor());
    EXPECT_TRUE(key->PerFieldIndex());
    EXPECT_FALSE(key->Reverse());
    EXPECT_TRUE(reverseKey->Reverse());
    // Two bytes for each of the 20 characters plus 4 make 44, and the per-field setting adds 2
    // more, giving 46. Switching it off on the key alone drops the length to 44.
    EXPECT_EQ(key->KeyLength(), 46);
    EXPECT_FALSE(key->CanContainNulls());
    key->SetPerFieldIndex(false);
    EXPECT_EQ(key->KeyLength(), 44);
    // Adding again replaces the index of that kind.
    tokens->AddIndex(0);
    // The count stays at 2 because the forward index was replaced and not added a second time. The
    // pointers to the earlier forward index and its key must not be used from here on.
    EXPECT_EQ(fulltext->IndicesDescriptor()->IndexCount(), 2);
    tokens->RemoveReverseIndex();
    EXPECT_EQ(tokens->ReverseIndexDescriptor(), nullptr);
    EXPECT_EQ(fulltext->IndicesDescriptor()->IndexCount(), 1);
}

TEST_F(Fulltext, ValidationBringsTheTokenKeysInLine) {
    table.AddLocaleDescriptor()->SetLocale(1045);
    // The expected locale is read back from the descriptor, so the key is compared with what the
    // table really holds.
    const uint32_t locale = table.LocaleDescriptor()->Locale();
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    auto* tokens = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"T"));
    auto* key = static_cast<TqxBitArrayTokenKeyDescriptor*>(tokens->AddIndex(0)->KeyDescriptor());
    EXPECT_EQ(key->Locale(), locale);
    // Adding an index creates neither the storage handler nor the BLOB descriptor. Both stay
    // missing until validation.
    EXPECT_EQ(tokens->BitArrayStorageHandler(), nullptr);
    EXPECT_EQ(fulltext->BlobDescriptor(), nullptr);

    // Drives the token index and its key apart on purpose. Validation treats the token index as
    // the source: size 30 and the per-field setting are copied to the key, Reverse is cleared
    // because this is the forward index, and the locale is looked up again.
    tokens->SetMaxTokenSize(30);
    tokens->SetPerFieldIndex(true);
    key->SetReverse(true);
    key->SetLocale(0);
    fulltext->CheckValid(false);
    EXPECT_EQ(key->MaxTokenSize(), 30);
    EXPECT_TRUE(key->PerFieldIndex());
    EXPECT_FALSE(key->Reverse());
    EXPECT_EQ(key->Locale(), locale);
    // The index needs a storage handler, the handler the BLOB storage.
    EXPECT_NE(
        dynamic_cast<TqxSimpleBitArrayStorageHandlerDescriptor*>(tokens->BitArrayStorageHandler()),
        nullptr);
    ASSERT_NE(dynamic_cast<TqxHeapBlobDescriptor*>(fulltext->BlobDescriptor()), nullptr);
    EXPECT_EQ(fulltext->BlobDescriptor()->HeaderSection(), "Fulltext$Blob");

    // A read-only dictionary validates while nothing needs changing.
    table.MakeReadOnly();
    // Validation may write only when a value differs. If it assigned settings regardless, a
    // read-only dictionary could not even be checked.
    EXPECT_NO_THROW(fulltext->CheckValid(false));
    table.MakeWritable();
    // The key now holds 10 while the token index holds 30. Bringing it in line would be a change,
    // so the read-only check stops validation with an error.
    key->SetMaxTokenSize(10);
    table.MakeReadOnly();
    EXPECT_EQ(engineError([&] { fulltext->CheckValid(true); }).first, qxeDictionaryReadOnly);
    table.MakeWritable();

    // The index of a bit-array token index must have a bit-array key.
    fulltext->IndicesDescriptor()->RemoveIndex(u"F$T");
    // The replacement has the expected name but a reference key. Validation meets it under that
    // name and refuses it, because there are no token settings on such a key to bring in line.
    fulltext->IndicesDescriptor()->AddIndex(u"F$T", 0, idNone, u"",
                                            &TqxRefKeyDescriptor::StaticClass());
    EXPECT_EQ(engineMessage([&] { fulltext->CheckValid(false); }),
              std::make_pair(qxeInvalidDescriptor, std::string("Invalid descriptor.")));
}

TEST_F(Fulltext, MainIndexTokenIndexNeedsATokenKeyAndSetsItsLocale) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    auto* tokens = static_cast<TqxMainIndexTokenIndexDescriptor*>(
        index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()));
    EXPECT_EQ(tokens->MainIndexNumber(), -1);
    EXPECT_TRUE(tokens->IgnoreCase());
    EXPECT_EQ(tokens->MainIndex(), nullptr);
    // A new token index of this class points at no main index, and validation refuses it in that
    // state. The setter makes two checks in turn: 9 does not exist, while 2 exists but has a
    // composite key.
    EXPECT_EQ(engineError([&] { index->CheckValid(false); }).first, qxeIndexDoesNotExist);
    EXPECT_EQ(engineMessage([&] { tokens->SetMainIndexNumber(9); }),
              std::make_pair(qxeIndexDoesNotExist, std::string("Index does not exist.")));
    EXPECT_EQ(engineError([&] { tokens->SetMainIndexNumber(2); }),
              std::make_pair(qxeInvalidDescriptor,
                             std::string("Index must use a TqxMainIndexTokenIndexKeyDescriptor")));
    // This index allows all duplicates, which a location index must not do but an index that holds
    // tokens may. It is the fifth one and so gets number 4.
    TqxIndexDescriptor* main =
        AddKeyIndex(u"Tokens", 1, idAll, &TqxMainIndexTokenKeyDescriptor::StaticClass());
    tokens->SetMainIndexNumber(4);
    auto* key = static_cast<TqxMainIndexTokenKeyDescriptor*>(main->KeyDescriptor());
    EXPECT_EQ(key->KeyLength(), 42);
    // Including the location adds 4 bytes to the key, from 42 to 46.
    key->SetIncludeLocation(true);
    EXPECT_EQ(key->KeyLength(), 46);
    // Sizes the writers keep unchanged never wrap the key length.
    TqxBitArrayTokenKeyDescriptor bits(nullptr);
    // Unlike the token index, the key takes any size as given, so the length calculation has to
    // cope with extremes. Size 1024 gives 2 * 1024 + 4 = 2052; for -100 the same sum is negative
    // and is held at 0, and for INT32_MAX it would exceed the range and is held at INT32_MAX.
    for (const auto& [size, length] : {std::pair{INT32_MAX, INT32_MAX}, {-100, 0}, {1024, 2052}}) {
        bits.SetMaxTokenSize(size);
        EXPECT_EQ(bits.KeyLength(), length) << size;
    }

    // No locale is set at any level, so the key gets locale 0, and its flags of 1 come from
    // ignoring case alone. With a locale on the token index and ignoring case switched off, the
    // key holds exactly that locale's flags.
    index->CheckValid(false);
    EXPECT_EQ(key->Locale(), 0u);
    EXPECT_EQ(key->Flags(), 1u);
    tokens->AddLocaleDescriptor()->SetLocale(1045);
    tokens->SetIgnoreCase(false);
    index->CheckValid(false);
    EXPECT_EQ(key->Locale(), tokens->LocaleDescriptor()->Locale());
    EXPECT_EQ(key->Flags(), tokens->LocaleDescriptor()->Flags());
}

TEST_F(Fulltext, MainIndexTokenKeyWritesIncludeLocationForNewClientsOnly) {
    TqxMainIndexTokenKeyDescriptor key(nullptr);
    key.SetMaxTokenSize(12);
    key.SetLocale(1045);
    // The top bit is set to show that flags survive being written as a signed Integer.
    key.SetFlags(0x80000001u);
    // Taken while IncludeLocation is off, so this body has version 1 and lacks the extra Boolean.
    // It is used below as the old form of the stream.
    const Bytes plain = bodyOf(key, qxVersionDictionaryTree);
    key.SetIncludeLocation(true);
    // A client before 20700 cannot be told about the location. Writing fails instead of dropping
    // the setting, since the client would otherwise work with a key of another length.
    EXPECT_EQ(engineError([&] { bodyOf(key, qxVersionTokenLocation - 1); }).first,
              qxeIncompatibleVersion);
    TqxMainIndexTokenKeyDescriptor copy(nullptr);
    readInto(copy, bodyOf(key, qxVersionTokenLocation));
    EXPECT_TRUE(copy.IsEqual(key));
    EXPECT_EQ(copy.Flags(), 0x80000001u);
    // The copy still has IncludeLocation set from the read before. A version 1 body has no value
    // for it, so loading must reset it to false and not leave the old one.
    readInto(copy, plain);
    EXPECT_FALSE(copy.IncludeLocation());
    EXPECT_EQ(copy.MaxTokenSize(), 12);
    EXPECT_FALSE(copy.IsEqual(key));
    // Version 3 is unknown.
    Bytes v3 = plain;
    // The version follows the base key body: Ident "BKD", Integer 1,
    // Boolean false (no filter).
    const uint8_t head[] = {vaFalse, vaInt8, 1};
    auto at = std::search(v3.begin(), v3.end(), std::begin(head), std::end(head));
    ASSERT_NE(at, v3.end());
    // Offset 2 within the match is the version number itself. The bytes in front of it stay as
    // they were, so the refusal can come only from the version.
    at[2] = 3;
    EXPECT_EQ(engineError([&] { readInto(copy, v3); }).first, qxeIncompatibleStream);
}

// ---- Streams, equality, damaged data --------------------------------------------------------

// A full-text descriptor that holds every class of the unit.
class FulltextStream : public Fulltext {
protected:
    // Fills index F so that its extractors are Title 0 and Nested 1, its filters Comma 0, Cat 1,
    // Small 2, Map 3, Decompose 4 and Fold 5, and its token indices Bits 0 and Main 1. The tests
    // address them by these positions.
    void SetUp() override {
        Fulltext::SetUp();
        AddKeyIndex(u"Tokens", 1, idAll, &TqxMainIndexTokenKeyDescriptor::StaticClass());
        TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
        index->AddFieldTokenExtractor(1)->AddTokenFilter(
            u"Up", &TqxUppercaseLocaleMappingTokenFilterDescriptor::StaticClass());
        TqxTokenExtractorHubDescriptor* nested = index->AddTokenExtractorHub(u"Nested");
        nested->AddFieldTokenExtractor(2);
        nested->AddTokenFilter(u"PreCompose",
                               &TqxPreComposeFoldStringTokenFilterDescriptor::StaticClass());
        static_cast<TqxWideCharSeparatorTokenFilterDescriptor*>(index->AddTokenFilter(u"Comma"))
            ->SetSeparatorChar(u',');
        static_cast<TqxCategorySeparatorTokenFilterDescriptor*>(
            index->AddTokenFilter(u"Cat",
                                  &TqxCategorySeparatorTokenFilterDescriptor::StaticClass()))
            ->SetSeparatorDistance(3);
        index->AddTokenFilter(u"Small",
                              &TqxLowercaseLocaleMappingTokenFilterDescriptor::StaticClass());
        static_cast<TqxCustomLocaleMappingTokenFilterDescriptor*>(
            index->AddTokenFilter(u"Map",
                                  &TqxCustomLocaleMappingTokenFilterDescriptor::StaticClass()))
            ->SetFlags(0x400);
        index->AddTokenFilter(u"Decompose",
                              &TqxDecomposeFoldStringTokenFilterDescriptor::StaticClass());
        static_cast<TqxCustomFoldStringTokenFilterDescriptor*>(
            index->AddTokenFilter(u"Fold",
                                  &TqxCustomFoldStringTokenFilterDescriptor::StaticClass()))
            ->SetFlags(0x20);
        auto* bits = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
        bits->SetMaxTokenSize(32);
        bits->SetSegmentIndex(true);
        bits->AddTokenFilter(u"");
        bits->AddIndex(0);
        bits->AddReverseIndex(0);
        auto* main = static_cast<TqxMainIndexTokenIndexDescriptor*>(
            index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()));
        // Number 4 is the Tokens index added at the start of this method. It has to exist with its
        // token key by now, because the setter checks both.
        main->SetMainIndexNumber(4);
        main->SetIgnoreCase(false);
        // G has no members at all and uses location index 3 where F uses the default, 2. This puts
        // an empty index and a second location number into the stream.
        fulltext->AddFulltextIndex(u"G", nullptr, 3);
        fulltext->CheckValid(false);
        // The copy is a sibling in the same table, so field and index numbers read into it refer
        // to the same fields and main indices. It is added after validation and stays empty until
        // a test reads into it.
        copy = static_cast<TqxFulltextDescriptor*>(
            Customs().AddCustom(u"Copy", &TqxFulltextDescriptor::StaticClass()));
    }

    TqxFulltextDescriptor* copy = nullptr;
};

TEST_F(FulltextStream, BodyRoundTripsWithEveryClass) {
    const Bytes body = bodyOf(*fulltext);
    readInto(*copy, body);
    // Writing the copy again must give the same bytes. This catches values that are read and then
    // lost, even where no check below looks at them. The differing descriptor names do not disturb
    // it, as the name is not part of the body.
    EXPECT_EQ(bodyOf(*copy), body);
    ASSERT_EQ(copy->FulltextIndexCount(), 2);
    TqxFulltextIndexDescriptor* index = copy->FulltextIndex(0);
    EXPECT_EQ(index->Name(), u"F");
    EXPECT_EQ(index->LocationIndexNumber(), 2);
    EXPECT_EQ(copy->FulltextIndex(1)->LocationIndexNumber(), 3);
    EXPECT_EQ(index->TokenExtractorName(1), u"Nested");
    EXPECT_EQ(static_cast<TqxTokenExtractorHubDescriptor*>(index->TokenExtractor(1))
                  ->TokenExtractorName(0),
              u"Body");
    EXPECT_EQ(static_cast<TqxWideCharSeparatorTokenFilterDescriptor*>(index->TokenFilter(0))
                  ->SeparatorChar(),
              u',');
    EXPECT_EQ(
        static_cast<TqxCustomLocaleMappingTokenFilterDescriptor*>(index->TokenFilter(3))->Flags(),
        0x400u);
    auto* bits = static_cast<TqxBitArrayTokenIndexDescriptor*>(index->TokenIndex(0));
    EXPECT_EQ(bits->MaxTokenSize(), 32);
    EXPECT_TRUE(bits->SegmentIndex());
    // The storage handler is not written: validation makes it again.
    EXPECT_EQ(bits->BitArrayStorageHandler(), nullptr);
    EXPECT_EQ(
        static_cast<TqxMainIndexTokenIndexDescriptor*>(index->TokenIndex(1))->MainIndexNumber(), 4);
    ASSERT_NE(copy->IndicesDescriptor(), nullptr);
    // The forward and the reverse index of Bits. They arrive as part of the descriptor's own token
    // indices, not by being created again.
    EXPECT_EQ(copy->IndicesDescriptor()->IndexCount(), 2);
    EXPECT_NE(copy->BlobDescriptor(), nullptr);
    // Has to run before the comparisons: the storage handler is missing after reading, and
    // equality of the full-text indices takes it into account.
    copy->CheckValid(false);
    // Equal but for the name of the custom descriptor.
    EXPECT_FALSE(copy->IsEqual(*fulltext));
    EXPECT_TRUE(copy->FulltextIndex(0)->IsEqual(*fulltext->FulltextIndex(0)));
    EXPECT_TRUE(copy->IndicesDescriptor()->IsEqual(*fulltext->IndicesDescriptor()));
}

TEST_F(FulltextStream, CategorySeparatorWritesItsSevenBytes) {
    TqxFulltextIndexDescriptor* index = fulltext->FulltextIndex(0);
    // Filter 1 is the category separator, whose separator distance the fixture set to 3. Its seven
    // raw bytes are the last thing written, so they are found by counting back from the end.
    const Bytes body = bodyOf(*index->TokenFilter(1));
    const uint8_t categories[] = {0x00, 0x0E, 0xE0, 0x03, 0x00, 0x30, 0x20};
    ASSERT_GE(body.size(), 7u);
    EXPECT_TRUE(std::equal(body.end() - 7, body.end(), std::begin(categories)));
    // Distance 3, then the version of the category body.
    const uint8_t tail[] = {vaInt8, 1, vaInt8, 3, vaInt8, 1};
    EXPECT_TRUE(std::equal(body.end() - 13, body.end() - 7, std::begin(tail)));
}

TEST_F(FulltextStream, EqualityComparesSettingsButNotNames) {
    TqxFulltextIndexDescriptor* a = fulltext->FulltextIndex(0);
    // The storage handler is not streamed, and b has no token indices of
    // its own name to make it again.
    static_cast<TqxBitArrayTokenIndexDescriptor*>(a->TokenIndex(0))->RemoveBitArrayStorageHandler();
    TqxFulltextIndexDescriptor* b = copy->AddFulltextIndex(u"Other");
    // Reads the body of one full-text index into another that has a different name and a different
    // place in the list. Equality is then checked in both directions.
    readInto(*b, bodyOf(*a));
    EXPECT_TRUE(a->IsEqual(*b));
    EXPECT_TRUE(b->IsEqual(*a));
    // Each entry changes one setting of b. The functions look up their member when they run and
    // keep no pointer, because b is read anew before every change.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"separator character",
         [&] {
             static_cast<TqxWideCharSeparatorTokenFilterDescriptor*>(b->TokenFilter(0))
                 ->SetSeparatorChar(u';');
         }},
        {"separator distance",
         [&] {
             static_cast<TqxBaseSeparatorTokenFilterDescriptor*>(b->TokenFilter(1))
                 ->SetSeparatorDistance(4);
         }},
        {"categories",
         [&] {
             static_cast<TqxCategorySeparatorTokenFilterDescriptor*>(b->TokenFilter(1))
                 ->SetSeparatorCategories({});
         }},
        {"mapping flags",
         [&] {
             static_cast<TqxCustomLocaleMappingTokenFilterDescriptor*>(b->TokenFilter(3))
                 ->SetFlags(0);
         }},
        {"folding flags",
         [&] {
             static_cast<TqxCustomFoldStringTokenFilterDescriptor*>(b->TokenFilter(5))->SetFlags(0);
         }},
        {"field number",
         [&] {
             static_cast<TqxFieldTokenExtractorDescriptor*>(b->TokenExtractor(0))
                 ->SetFieldNumber(3);
         }},
        {"token size",
         [&] {
             static_cast<TqxBitArrayTokenIndexDescriptor*>(b->TokenIndex(0))->SetMaxTokenSize(8);
         }},
        {"token index filters", [&] { b->TokenIndex(1)->AddTokenFilter(u"Extra"); }},
        {"location index", [&] { b->SetLocationIndexNumber(3); }},
        {"extractor count", [&] { b->RemoveTokenExtractor(1); }},
    };
    for (const auto& [what, change] : changes) {
        readInto(*b, bodyOf(*a));
        // The location index is stored by the owning descriptor beside the index body, so reading
        // the body does not bring it back. Without this step the entry that sets it to 3 would
        // upset the ones after it.
        b->SetLocationIndexNumber(a->LocationIndexNumber());
        // Confirms that both start out equal, so that the inequality after the change can be put
        // down to that change alone.
        ASSERT_TRUE(a->IsEqual(*b)) << what;
        change();
        EXPECT_FALSE(a->IsEqual(*b)) << what;
    }
    // Token keys compare their settings.
    TqxBitArrayTokenKeyDescriptor k1(nullptr);
    TqxBitArrayTokenKeyDescriptor k2(nullptr);
    EXPECT_TRUE(k1.IsEqual(k2));
    k2.SetMaxTokenSize(21);
    EXPECT_FALSE(k1.IsEqual(k2));
}

TEST_F(FulltextStream, EveryTruncationIsRefusedAsDamaged) {
    const Bytes body = bodyOf(*fulltext);
    // Runs over each proper prefix, from no bytes at all to one byte short; the full body is left
    // out because it is valid. The same copy is used throughout, so a failed read must also leave
    // it able to load again.
    for (size_t length = 0; length < body.size(); ++length) {
        const auto [code, text] =
            engineError([&] { readInto(*copy, Bytes(body.begin(), body.begin() + length)); });
        ASSERT_EQ(code, qxeIncompatibleStream) << "length " << length << ": " << text;
    }
}

TEST_F(FulltextStream, DamagedBytesRaiseEngineErrorsOnly) {
    const Bytes body = bodyOf(*fulltext);
    for (size_t i = 0; i < body.size(); ++i)
        for (uint8_t value : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF), uint8_t(body[i] + 1)}) {
            Bytes damaged = body;
            damaged[i] = value;
            try {
                readInto(*copy, damaged);
            } catch (const EqxBaseException&) {
            }
        }
    // The copy still reads a sound body afterwards.
    readInto(*copy, body);
    copy->CheckValid(false);
    EXPECT_TRUE(copy->FulltextIndex(0)->IsEqual(*fulltext->FulltextIndex(0)));
}

TEST_F(FulltextStream, UnknownClassesAndWrongNumbersAreRefused) {
    const Bytes body = bodyOf(*fulltext);
    EXPECT_EQ(engineError([&] {
                  // The made-up name has the same length as the real one, so the stored string
                  // lengths still fit and the reader gets as far as looking up the class.
                  readInto(*copy, replaced(body, "TqxDecomposeFoldStringTokenFilterDescriptor",
                                           "TqxDecomposeFoldStringTokenFilterDescriptoX"));
              }),
              std::make_pair(qxeUnsupportedDescriptor,
                             std::string("TokenFilterDescriptor class is not supported: "
                                         "TqxDecomposeFoldStringTokenFilterDescriptoX")));
    EXPECT_EQ(engineError([&] {
                  readInto(*copy, replaced(body, "TqxFulltextIndexDescriptor",
                                           "TqxFulltextIndexDescriptoX"));
              }).first,
              qxeUnsupportedDescriptor);
    // Two filters of one name.
    EXPECT_EQ(engineError([&] { readInto(*copy, replaced(body, "Small", "Comma")); }).first,
              qxeNameNotUnique);
}

TEST_F(FulltextStream, MembersReadOnlyBodiesOfTheirOwnPosition) {
    TqxFulltextIndexDescriptor* index = fulltext->FulltextIndex(0);
    // Gets position 6, behind the fixture's six filters. It has the same class as filter 0, so the
    // two bodies differ in layout by nothing; the refusal comes from the stored Number, 6 against
    // 0.
    TqxBaseTokenFilterDescriptor* last = index->AddTokenFilter(u"Last");
    const Bytes body = bodyOf(*last);
    EXPECT_EQ(engineError([&] { readInto(*index->TokenFilter(0), body); }).first,
              qxeIncompatibleStream);
    EXPECT_NO_THROW(readInto(*last, body));
}

// The whole dictionary carries its full-text descriptor to the engine's own
// and to older peers; a token key holding the location needs a peer from
// 20700 on.
TEST_F(FulltextStream, DictionaryStreamCarriesTheFulltextDescriptor) {
    // Takes the sibling out so that the dictionary carries the full-text descriptor alone. The
    // member pointer to it must not be used afterwards.
    Customs().RemoveCustom(u"Copy");
    table.CheckValid(false);
    auto roundTrip = [&](int32_t aClientVersion, TqxDataDictionary& aRead) {
        TqxMemoryStream stream;
        table.WriteToStream(stream, aClientVersion);
        // Writing leaves the position at the end of the data, so the stream is rewound before
        // reading.
        stream.SetPosition(0);
        aRead.ReadFromStream(stream, u"T");
    };
    // Version 20500 is older than the one that introduced the location in token keys, and still
    // works: the setting is off, so the key is written in its first version.
    for (int32_t client : {qxEngineVersion, 30000, 20500}) {
        TqxDataDictionary read;
        roundTrip(client, read);
        TqxFulltextDescriptor* found = qxFindFulltextDescriptor(read);
        ASSERT_NE(found, nullptr) << client;
        EXPECT_TRUE(found->IsEqual(*fulltext)) << client;
        EXPECT_TRUE(read.IsEqual(table)) << client;
        EXPECT_EQ(found->FulltextIndex(0)->TokenIndexName(1), u"Main") << client;
    }
    // Main index 4 is Tokens. One key setting deep inside the table decides whether the whole
    // dictionary can be written for an older client.
    auto* key = static_cast<TqxMainIndexTokenKeyDescriptor*>(Indices().Index(4)->KeyDescriptor());
    key->SetIncludeLocation(true);
    // Tries the last version before the threshold and a much older one. The round trip at the
    // threshold itself, further down, shows that the limit is inclusive.
    for (int32_t client : {qxVersionTokenLocation - 1, 20500}) {
        TqxMemoryStream stream;
        EXPECT_EQ(engineError([&] { table.WriteToStream(stream, client); }).first,
                  qxeIncompatibleVersion)
            << client;
    }
    TqxDataDictionary read;
    roundTrip(qxVersionTokenLocation, read);
    EXPECT_TRUE(static_cast<TqxMainIndexTokenKeyDescriptor*>(
                    read.IndicesDescriptor()->Index(4)->KeyDescriptor())
                    ->IncludeLocation());
    EXPECT_TRUE(read.IsEqual(table));
}

TEST_F(FulltextStream, ShortDictionaryStreamsAreRefusedAsDamaged) {
    table.CheckValid(false);
    TqxMemoryStream stream;
    table.WriteToStream(stream, qxEngineVersion);
    const Bytes bytes(stream.Memory(), stream.Memory() + stream.Size());
    for (size_t length = 0; length < bytes.size(); ++length) {
        Bytes shortened(bytes.begin(), bytes.begin() + length);
        TqxStaticMemoryStream input(shortened.data(), int64_t(length));
        // Each length gets a new dictionary, so nothing can be left over from a previous attempt.
        // The check at the end of the loop shows that a failed read leaves no partly loaded
        // full-text descriptor in it.
        TqxDataDictionary read;
        ASSERT_EQ(engineError([&] { read.ReadFromStream(input, u"T"); }).first,
                  qxeIncompatibleStream)
            << "length " << length;
        EXPECT_EQ(qxFindFulltextDescriptor(read), nullptr);
    }
}

TEST_F(Fulltext, NestedHubsAreReadToABoundedDepth) {
    TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F");
    TqxTokenExtractorHubDescriptor* hub = index->TokenExtractorHub();
    auto* copy = static_cast<TqxFulltextDescriptor*>(
        Customs().AddCustom(u"Copy", &TqxFulltextDescriptor::StaticClass()));
    TqxFulltextIndexDescriptor* target = copy->AddFulltextIndex(u"F");
    // Hubs are built as deep as a stream brings them back, and no deeper.
    int32_t built = 0;
    for (;;) {
        // Each success moves hub one level down. When the call raises, the assignment does not
        // happen, so hub stays at the deepest level that was allowed; the last check relies on
        // this.
        const auto result = engineError([&] { hub = hub->AddTokenExtractorHub(u"H"); });
        if (result.first != 0) {
            EXPECT_EQ(result.first, qxeInvalidParameter);
            break;
        }
        // Also guarantees that the loop ends: if the depth were not limited, the test would fail
        // here instead of nesting for ever.
        ASSERT_LT(++built, qxMaxTokenHubDepth);
    }
    // Together with the check in the loop this leaves two possible counts, the limit less one or
    // less two. The limit must therefore neither be passed nor take hold much too early.
    EXPECT_GE(built, qxMaxTokenHubDepth - 2);
    readInto(*target, bodyOf(*index));
    EXPECT_TRUE(target->IsEqual(*index));
    // A stream that brings one level more is refused.
    const Bytes nested = bodyOf(*index->TokenExtractorHub());
    // The target is the deepest hub, which has no room for another level, while the body brings
    // the whole chain from the top. The limit has to count the levels above the hub being read,
    // not only those in the stream.
    EXPECT_EQ(engineError([&] { readInto(*hub, nested); }).first, qxeIncompatibleStream);
}

// ---- Finding and registration ----------------------------------------------------------------

TEST_F(Fulltext, FindsTheTablesFulltextDescriptorByName) {
    EXPECT_EQ(qxFindFulltextDescriptor(table), fulltext);
    EXPECT_EQ(qxFindFulltextDescriptor(table, &TqxFulltextDescriptor::StaticClass()), fulltext);
    Customs().RemoveCustom(u"fulltext");
    EXPECT_EQ(qxFindFulltextDescriptor(table), nullptr);
    // Without a class the custom descriptor is not a full-text one. The name still matches
    // ignoring case, and the search reports the wrong class by raising instead of acting as if
    // there were none.
    Customs().AddCustom(u"FULLTEXT");
    EXPECT_THROW(qxFindFulltextDescriptor(table), EInvalidCast);
}

TEST(FulltextRegistration, EveryClassStandsInItsFamily) {
    qxRegisterDataDictionaryClasses();
    // Pairs each class with the family it is looked up in. TqxFulltextIndexDescriptor is a family
    // of its own, and the hubs stand in the families of their members, which is what allows a hub
    // to be nested in another.
    const std::pair<const TqxClass*, const TqxClass*> members[] = {
        {&TqxFulltextDescriptor::StaticClass(), &TqxBaseCustomDescriptor::StaticClass()},
        {&TqxTokenIndicesDescriptor::StaticClass(), &TqxBaseIndicesDescriptor::StaticClass()},
        {&TqxFulltextIndexDescriptor::StaticClass(), &TqxFulltextIndexDescriptor::StaticClass()},
        {&TqxTokenExtractorHubDescriptor::StaticClass(),
         &TqxBaseTokenExtractorDescriptor::StaticClass()},
        {&TqxFieldTokenExtractorDescriptor::StaticClass(),
         &TqxBaseTokenExtractorDescriptor::StaticClass()},
        {&TqxTokenFilterHubDescriptor::StaticClass(), &TqxBaseTokenFilterDescriptor::StaticClass()},
        {&TqxCustomFoldStringTokenFilterDescriptor::StaticClass(),
         &TqxBaseTokenFilterDescriptor::StaticClass()},
        {&TqxTokenIndexHubDescriptor::StaticClass(), &TqxBaseTokenIndexDescriptor::StaticClass()},
        {&TqxBitArrayTokenIndexDescriptor::StaticClass(),
         &TqxBaseTokenIndexDescriptor::StaticClass()},
        {&TqxMainIndexTokenIndexDescriptor::StaticClass(),
         &TqxBaseTokenIndexDescriptor::StaticClass()},
        {&TqxBitArrayTokenKeyDescriptor::StaticClass(), &TqxBaseKeyDescriptor::StaticClass()},
        {&TqxMainIndexTokenKeyDescriptor::StaticClass(), &TqxBaseKeyDescriptor::StaticClass()},
        {&TqxSimpleBitArrayStorageHandlerDescriptor::StaticClass(),
         &TqxBaseBitArrayStorageHandlerDescriptor::StaticClass()},
    };
    // Looks each class up by its name within its family and compares addresses, so another class
    // registered under the same name would count as a failure.
    auto registered = [&] {
        for (const auto& [cls, family] : members)
            if (TqxBaseRegisterableDescriptor::FindDescriptorClass(*family, cls->ClassName()) !=
                cls)
                return false;
        return true;
    };
    EXPECT_TRUE(registered());
    // Families that belong to full-text indexing disappear altogether. The key family is shared
    // with the rest of the dictionary, so it loses only the token keys and still finds the
    // composite key.
    qxUnregisterFulltextDescriptorClasses();
    EXPECT_FALSE(TqxFulltextIndexDescriptor::FamilyRegistry().Exists());
    EXPECT_FALSE(TqxBaseTokenFilterDescriptor::FamilyRegistry().Exists());
    EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                  TqxBaseKeyDescriptor::StaticClass(), u"TqxBitArrayTokenKeyDescriptor"),
              nullptr);
    EXPECT_NE(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                  TqxBaseKeyDescriptor::StaticClass(), u"TqxCompKeyDescriptor"),
              nullptr);
    // Registration outlives the test, so the classes are put back for tests that run later in the
    // same process. This also shows that registering works again after unregistering.
    qxRegisterFulltextDescriptorClasses();
    EXPECT_TRUE(registered());
}

} // namespace qxsdDataDictionaryFulltext_test
