// Sorting the records of a table that has indices: the indices of other
// keys are made again with the records, in one level.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/storage/records/qxsrServerDataDict.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerTableCursorSort_test {

// Sorts a table's stored records by a key taken from a separate dictionary and compares records
// and indices before and after. The tests open a cursor, take their baseline through storedRecords
// and indexEntries, call stcSortRecords and read the same things again. They cover a sort that
// succeeds, one that fails on a unique key after rewriting and must undo everything, and one that
// is refused before it changes the table. The baseline has to be taken after the last change to
// the data and before the sort.
constexpr int32_t kId = 0;
constexpr int32_t kSurname = 1;
constexpr int32_t kGiven = 2;
constexpr int32_t kCode = 3;

class ServerTableCursorSort : public ServerIndexTest {
protected:
    // Id, Surname, Given, Code; indices: by reference (0), ById unique,
    // ByPerson (Surname, Given: Polish text) with duplicates.
    static void Describe(TqxDataDictionary& aDictionary) {
        aDictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        // The order of these calls fixes the field numbers: kId to kCode are used both in the keys
        // and to set and get values, so a field moved here needs its constant moved too.
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Surname", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Given", u"", qxtShortString, 30, 0, false);
        fields.AddField(u"Code", u"", qxtInt32, 0, 0, false);
    }
    // Creates People, fills it with Ids 1 to aCount in one transaction and returns the open
    // cursor, which the test has to close itself. Ids do not repeat, so the unique ById index
    // accepts each record.
    TqxServerTableCursor& MakeTable(int32_t aCount) {
        TqxDataDictionary dictionary;
        Describe(dictionary);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(kId);
        TqxCompKeyDescriptor& person = AddKey(*indices, u"ByPerson", true);
        person.Add(kSurname);
        person.Add(kGiven);
        EXPECT_EQ(database->TableBuild(false, u"People", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, u"People", u"", omReadWrite, smShared, 0, false), 0u);
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        static const char16_t* const surnames[] = {u"Żak", u"Łoś", u"Ćwik", u"Adamczyk", u"Śliwa",
                                                   u"Nowak", u"Ząbek", u"Ębicki"};
        // Eight surnames and five given names make only 40 pairs, so 3000 records put at least 75
        // under some pair and ByPerson must cope with long runs of equal keys.
        static const char16_t* const given[] = {u"Łucja", u"Zofia", u"Ewa", u"Ćezary", u"Ola"};
        // A fixed seed, with each draw in a statement of its own, gives the same records on every
        // run.
        std::mt19937 random(11);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        EXPECT_EQ(database->TransactionStart(false, false), 0u);
        for (int32_t id = 1; id <= aCount; ++id) {
            // The buffer is reused for each record, so it is initialised again before its fields
            // are set.
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
            fields.fsdSetFieldByIndexAsVariant(record.data(), kSurname,
                                               TqxVariant(surnames[random() % 8]));
            fields.fsdSetFieldByIndexAsVariant(record.data(), kGiven,
                                               TqxVariant(given[random() % 5]));
            fields.fsdSetFieldByIndexAsVariant(record.data(), kCode,
                                               TqxVariant(int32_t(random() % 100000)));
            EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
        EXPECT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(cursor.SwitchToIndex({}, -1, false), 0u);
        return cursor;
    }
    // The key to sort by: Code.
    static std::unique_ptr<TqxDataDictionary> CodeIndex() {
        // Describe gives this dictionary the same fields as the table, so kCode means the same
        // column in both. The caller must keep the returned holder alive during the sort, since
        // the key descriptor passed in belongs to it.
        auto holder = std::make_unique<TqxDataDictionary>();
        Describe(*holder);
        AddKey(*holder->EnsureIndicesDescriptor(), u"ByCode", true).Add(kCode);
        return holder;
    }
    // Returns the codes in the order storedRecords gives them, without choosing an index, so
    // is_sorted on the result judges the records themselves.
    static std::vector<int32_t> Codes(TqxServerTableCursor& aCursor) {
        std::vector<int32_t> codes;
        for (const auto& [refNr, record] : storedRecords(aCursor.Table()))
            codes.push_back(aCursor.Table()
                                .sbtFieldsDescriptor->fsdGetFieldByIndexAsVariant(record.data(),
                                                                                  kCode)
                                .AsInteger());
        return codes;
    }
    // Keeps one list per index, by index number from 0, so comparing two results checks each index
    // entry by entry.
    static std::vector<std::vector<Entry>> AllEntries(TqxServerTableCursor& aCursor) {
        std::vector<std::vector<Entry>> all;
        TqxBaseIndicesEngine& indices = *aCursor.Table().sbtIndicesEngine;
        for (int32_t i = 0; i < indices.GetIndexCount(); ++i)
            all.push_back(indexEntries(*indices.biseGetIndex(i)));
        return all;
    }

};

TEST_F(ServerTableCursorSort, EveryIndexIsTrueToTheSortedRecords) {
    TqxServerTableCursor& cursor = MakeTable(3000);
    const std::vector<int32_t> unsorted = Codes(cursor);
    // Without this check, a sort that did nothing could still pass on data that was already in
    // order.
    ASSERT_FALSE(std::is_sorted(unsorted.begin(), unsorted.end()));
    const auto index = CodeIndex();
    // Index 0 is the one by reference, so ByCode, the first key added, is number 1.
    ASSERT_EQ(cursor.stcSortRecords(*index->IndicesDescriptor()->Index(1)), 0u)
        << qxTestLastError().second;
    const std::vector<int32_t> codes = Codes(cursor);
    // Catches lost or doubled records, which could still be in sorted order.
    EXPECT_EQ(codes.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    // Key for key as built from scratch, every record found by its keys.
    EXPECT_EQ(checkIndicesTrue(cursor.Table()), "");
    // And through the cursor: the composite index in Polish order.
    ASSERT_EQ(cursor.SwitchToIndex(u"ByPerson", -1, false), 0u);
    TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    cursor.SetToBegin();
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), kSurname).AsString(), u"Adamczyk");
    cursor.SetToEnd();
    ASSERT_EQ(cursor.RecordGetPrior(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), kSurname).AsString(), u"Żak");
    EXPECT_EQ(cursor.Close(), 0u);
}

TEST_F(ServerTableCursorSort, AFailureAfterTheRecordsAreRewrittenRollsTheWholeSortBack) {
    TqxServerTableCursor& cursor = MakeTable(500);
    {
        // A second record with Id 7 through the record engine alone: the
        // unique index refuses it when it is made again.
        TqxServerBaseTable& table = cursor.Table();
        TqxFieldsDescriptor& fields = *table.sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        // MakeTable has already stored Id 7 among 1 to 500, so this makes the duplicate.
        fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(7));
        // The other codes run from 0 to 99999, so -1 belongs first in the sorted order.
        fields.fsdSetFieldByIndexAsVariant(record.data(), kCode, TqxVariant(-1));
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        TqxRefNr refNr = 0;
        table.sbtRecordEngine->AddRecord(&trans, refNr, record.data());
        // Committed on its own, so the duplicate is part of the state that the failed sort must
        // return to.
        trans.Commit();
    }
    // Taken after the extra record is added, so the rollback is expected to keep that record too.
    const auto records = storedRecords(cursor.Table());
    const auto entries = AllEntries(cursor);
    const auto index = CodeIndex();
    EXPECT_EQ(cursor.stcSortRecords(*index->IndicesDescriptor()->Index(1)), qxeKeyViolation);
    EXPECT_EQ(storedRecords(cursor.Table()), records) << "the records in their old order";
    EXPECT_EQ(AllEntries(cursor), entries) << "every index as it was";
    EXPECT_EQ(cursor.Close(), 0u);
}

TEST_F(ServerTableCursorSort, ATableWithAFulltextIndexIsLeftAsItWas) {
    MakeTextTable(u"Texts", 50);
    TqxAbstractCursor* opened = nullptr;
    ASSERT_EQ(database->CursorOpen(opened, u"Texts", u"", omReadWrite, smShared, 0, false), 0u);
    auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
    ASSERT_EQ(cursor.SwitchToIndex({}, -1, false), 0u);
    const auto records = storedRecords(cursor.Table());
    const auto entries = AllEntries(cursor);
    // By title: the reverse of the stored order.
    TqxDataDictionary byTitle;
    DescribeText(byTitle);
    // Because this key reverses the stored order, a sort that went ahead in spite of the error
    // would show up in the comparison of records below.
    AddKey(*byTitle.EnsureIndicesDescriptor(), u"ByTitle", true).Add(1);
    EXPECT_EQ(cursor.stcSortRecords(*byTitle.IndicesDescriptor()->Index(1)),
              qxeCapabilityNotSupported);
    // The text is checked as well as the code, to tie the refusal to the full-text index.
    EXPECT_EQ(qxTestLastError().second,
              "SortRecords is not supported for a table with full-text indices");
    EXPECT_EQ(storedRecords(cursor.Table()), records);
    EXPECT_EQ(AllEntries(cursor), entries);
    EXPECT_EQ(cursor.Close(), 0u);
}

} // namespace qxsrServerTableCursorSort_test
