// The engine data set's batch append, block reads, filters, find and locate,
// counted at the cursor on the real server engine.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/db/qxdbDatasetTestSupport.h"
#include "engine/db/qxdbMemoField.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/server/engine/qxsrServerTestSupport.h"

namespace qxdbDatasetBatch_test {

using qxdb_test::codeOf;
using qxdb_test::DatasetTest;
using qxdb_test::messageOf;
using qxdb_test::TTestTable;
using qxdb_test::utf8;

// A table whose batch entries may be at most `limit` bytes, so that the
// refusal of an entry too large for its size word shows without gigabytes.
class TLimitedTable : public TTestTable {
public:
    using TTestTable::TTestTable;
    uint64_t limit = UINT32_MAX;

protected:
    uint64_t dsBatchEntryLimit() const override { return limit; }
};

class DatasetBatchTest : public DatasetTest {
protected:
    // Appends one row in batch mode.
    static void BatchRow(TqxDataset& aTable, const char16_t* aName) {
        aTable.Append();
        aTable.FieldByName(u"Name")->SetAsString(aName);
        aTable.Post();
    }
    // The names of the rows stored, read by a data set of its own.
    std::vector<std::string> Stored() {
        TTestTable& reader = Table();
        reader.Open();
        std::vector<std::string> names = Names(reader);
        reader.Close();
        return names;
    }
};

// ---- Batch append ------------------------------------------------------------------------

TEST_F(DatasetBatchTest, ThreePostsGoToTheCursorInOneBatch) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    table.BeginBatchAppend(1 << 20);
    EXPECT_TRUE(table.InBatchAppend());
    for (const char16_t* name : {u"A", u"B", u"C"})
        BatchRow(table, name);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.counting->Calls("RecordInsertBatch"), 0);
    table.EndBatchAppend();
    EXPECT_FALSE(table.InBatchAppend());
    EXPECT_EQ(table.counting->Calls("RecordInsertBatch"), 1);
    EXPECT_EQ(table.counting->Calls("RecordInsert"), 0);
    EXPECT_EQ(Stored(), (std::vector<std::string>{"A", "B", "C"}));
    // Auto-increment values come from the engine.
    table.First();
    EXPECT_GT(table.FieldByName(u"Id")->AsInteger(), 0);
}

TEST_F(DatasetBatchTest, LevelsNestAndCancelDropsOnlyTheirRecords) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();

    // A cancelled inner level around the third post keeps the first two.
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"A");
    BatchRow(table, u"B");
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"C");
    table.CancelBatchAppend();
    EXPECT_TRUE(table.InBatchAppend());
    table.EndBatchAppend();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"A", "B"}));

    // Cancelled before any post: batch mode ends, nothing is sent.
    table.BeginBatchAppend(1 << 20);
    table.CancelBatchAppend();
    EXPECT_FALSE(table.InBatchAppend());
    EXPECT_EQ(table.counting->Calls("RecordInsertBatch"), 1);

    // Both levels begun before the batch exists: cancelling the inner one
    // keeps the batch's header, so the outer level's next record arrives
    // alone and whole.
    table.BeginBatchAppend(1 << 20);
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"X");
    table.CancelBatchAppend();
    BatchRow(table, u"Y");
    table.EndBatchAppend();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"A", "B", "Y"}));

    // A level begun after a flush emptied the batch is treated the same.
    table.BeginBatchAppend(1);
    BatchRow(table, u"Z"); // larger than the cut-off: flushed at once
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"Q");
    table.CancelBatchAppend();
    table.EndBatchAppend();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"A", "B", "Y", "Z"}));
}

TEST_F(DatasetBatchTest, MemosWrittenThroughTheBatchStreamArriveWithTheirRecord) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    const std::u16string longText(100000, u'\u0105');
    table.BeginBatchAppend(1 << 20);
    table.Append();
    table.FieldByName(u"Name")->SetAsString(u"A");
    table.FieldByName(u"Note")->SetAsString(u"notatka");
    table.FieldByName(u"Wide")->SetAsString(longText);
    // Read back before the post: from the batch buffer.
    EXPECT_EQ(utf8(table.FieldByName(u"Note")->AsString()), "notatka");
    table.Post();
    table.Append();
    table.FieldByName(u"Name")->SetAsString(u"B");
    table.FieldByName(u"Note")->SetAsString(u"skasowana");
    table.FieldByName(u"Note")->Clear();
    table.Post();
    table.EndBatchAppend();
    EXPECT_EQ(table.counting->Calls("BlobCreate"), 0);

    TTestTable& reader = Table();
    reader.Open();
    EXPECT_EQ(utf8(reader.FieldByName(u"Note")->AsString()), "notatka");
    EXPECT_TRUE(reader.FieldByName(u"Wide")->AsString() == longText);
    reader.Next();
    EXPECT_EQ(utf8(reader.FieldByName(u"Name")->AsString()), "B");
    EXPECT_TRUE(reader.FieldByName(u"Note")->IsNull());
}

TEST_F(DatasetBatchTest, AFailedBatchIsFreedAndTheLevelsReset) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    table.BeginBatchAppend(1 << 20);
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"A");
    table.counting->onCall = [](const std::string& aName) -> uint32_t {
        return aName == "RecordInsertBatch" ? qxeTableFull : 0;
    };
    EXPECT_EQ(codeOf([&] { table.FlushBatchAppend(); }), qxeTableFull);
    table.counting->onCall = nullptr;
    // Nothing of the lost batch comes back; the levels start afresh.
    BatchRow(table, u"B");
    table.CancelBatchAppend();
    BatchRow(table, u"C");
    table.EndBatchAppend();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"C"}));

    // Post in batch mode needs a level.
    EXPECT_EQ(messageOf([&] { table.BatchPost(); }),
              "Orbelle: <unnamed TTestTable instance>: BeginBatchAppend was not called [no "
              "error code]");
}

TEST_F(DatasetBatchTest, AnEntryTooLargeForItsSizeWordIsRefusedBeforeAppending) {
    MakeTable();
    tables.emplace_back(new TLimitedTable(nullptr));
    auto& table = static_cast<TLimitedTable&>(*tables.back());
    table.SetDatabase(mine.get());
    table.tableName = u"Karty";
    table.limit = 4096;
    table.Open();
    table.BeginBatchAppend(1 << 20);
    BatchRow(table, u"A");
    table.Append();
    table.FieldByName(u"Name")->SetAsString(u"B");
    table.FieldByName(u"Note")->SetAsString(std::u16string(5000, u'x'));
    EXPECT_EQ(codeOf([&] { table.Post(); }), qxeBlobTooLarge);
    EXPECT_EQ(table.State(), dsInsert);
    table.Cancel();
    table.EndBatchAppend();
    EXPECT_EQ(Stored(), (std::vector<std::string>{"A"}));
}

// ---- Block reads -------------------------------------------------------------------------

TEST_F(DatasetBatchTest, ABlockReadSizeSetWhileClosedTakesEffectOnOpen) {
    MakeTable();
    AddRows({u"A", u"B", u"C", u"D", u"E"});
    TTestTable& table = Table();
    table.SetBlockReadSize(100); // about two records a batch
    EXPECT_TRUE(table.IsUniDirectional());
    table.Open();
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_GT(table.counting->Calls("RecordGetBatch"), 2);
    EXPECT_EQ(table.counting->Calls("RecordGetNext"), 0);
    // The size survives a close.
    table.Close();
    EXPECT_EQ(table.dsBlockReadSizeValue(), 100);
    table.Open();
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");

    // Size 0 returns to record-by-record reading on the same record.
    table.Next();
    table.Next();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    table.SetBlockReadSize(0);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_FALSE(table.IsUniDirectional());
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    table.Prior();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "B");

    // A size set on an open data set restarts at the first record.
    table.SetBlockReadSize(1 << 16);
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");

    // Refreshing a block read starts it again from the first record.
    table.Next();
    table.Refresh();
    EXPECT_EQ(table.State(), dsBlockRead);
    EXPECT_FALSE(table.Eof());
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // FlipOrder reads the batches backwards: the table's start ends them.
    table.SetBlockReadSize(0);
    table.SetFlipOrder(true);
    table.SetBlockReadSize(100);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"E", "D", "C", "B", "A"}));
}

TEST_F(DatasetBatchTest, MemosComeWithTheBlockAndNoSeekReadsOutsideThem) {
    MakeTable();
    TTestTable& writer = Table();
    writer.Open();
    for (const char16_t* note : {u"pierwsza", u"", u"trzecia"}) {
        writer.Append();
        writer.FieldByName(u"Note")->SetAsString(note);
        writer.FieldByName(u"Wide")->SetAsString(std::u16string(note) + u" \u0142");
        writer.Post();
    }
    writer.Close();

    TTestTable& table = Table();
    table.SetBlockReadSize(1 << 16);
    table.Open();
    std::vector<std::string> notes;
    for (; !table.Eof(); table.Next()) {
        notes.push_back(utf8(table.FieldByName(u"Note")->AsString()));
        EXPECT_EQ(utf8(table.FieldByName(u"Wide")->AsString()), notes.back() + " \u0142");
    }
    EXPECT_EQ(notes, (std::vector<std::string>{"pierwsza", "", "trzecia"}));
    // Neither read nor released through the engine: a field's number there
    // is its place in the batch.
    EXPECT_EQ(table.counting->Calls("BlobRead"), 0);
    EXPECT_EQ(table.counting->Calls("BlobFree"), 0);

    table.First();
    TqxField* note = table.FieldByName(u"Note");
    TqxBlobStreamPtr stream = table.CreateBlobStream(note, bmRead);
    char bytes[16] = {};
    // Before the BLOB's start nothing is read, whatever the count.
    EXPECT_EQ(stream->Seek(int64_t(-4), soFromBeginning), -4);
    EXPECT_EQ(stream->Read(bytes, 8), 0);
    EXPECT_EQ(stream->Seek(int64_t(2), soFromBeginning), 2);
    EXPECT_EQ(stream->Seek(int64_t(-3), soFromCurrent), -1);
    EXPECT_EQ(stream->Read(bytes, 8), 0);
    EXPECT_EQ(stream->Seek(int64_t(-3), soFromEnd), 5);
    EXPECT_EQ(stream->Read(bytes, 16), 3);
    EXPECT_EQ(std::string(bytes, 3), "sza");
    EXPECT_EQ(stream->Write("x", 1), 0);
    EXPECT_EQ(codeOf([&] { static_cast<TqxBaseBlobStream&>(*stream).Truncate(); }),
              qxeFieldReadOnly);
    stream.reset();
    EXPECT_EQ(codeOf([&] { table.CreateBlobStream(note, bmWrite); }), qxeFieldReadOnly);
}

TEST_F(DatasetBatchTest, BookmarksInBlockReadsNeedThemInTheBatch) {
    MakeTable();
    AddRows({u"A", u"B"});
    TTestTable& table = Table();
    table.SetBlockReadSize(1 << 16);
    table.Open();
    table.Next();
    const TqxBookmark second = table.GetBookmark();
    EXPECT_EQ(second.size(), size_t(table.BookmarkSize()));
    EXPECT_FALSE(table.KeyAsVariant().IsNull());
    table.Close();
    table.SetBlockReadSize(0);
    table.Open();
    table.GotoBookmark(second);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "B");
    table.Close();

    table.SetBlockReadOptions({gboBlobs});
    table.SetBlockReadSize(1 << 16);
    table.Open();
    EXPECT_EQ(messageOf([&] { table.GetBookmark(); }),
              "Orbelle: <unnamed TTestTable instance>: GetBookmark is not supported in BlockRead "
              "mode without specifying gboBookmarks in BlockReadOptions [$3001/12289]");
    EXPECT_EQ(messageOf([&] { table.BookmarkStr(); }),
              "Orbelle: <unnamed TTestTable instance>: GetBookmarkStr is not supported in "
              "BlockRead mode without specifying gboBookmarks in BlockReadOptions [$3001/12289]");
    EXPECT_EQ(messageOf([&] { table.KeyAsVariant(); }),
              "Orbelle: <unnamed TTestTable instance>: KeyAsVariant is not supported in "
              "BlockRead mode without specifying gboBookmarks in BlockReadOptions [$3001/12289]");
    // Past the end there is no record: an empty bookmark.
    table.SetBlockReadOptions({gboBlobs, gboBookmarks});
    table.Next();
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_TRUE(table.GetBookmark().empty());
}

TEST_F(DatasetBatchTest, ATimedOutBatchIsAskedForAgainAndAPartialOneAccepted) {
    MakeTable();
    AddRows({u"A", u"B", u"C"});
    TTestTable& table = Table();
    table.Open();
    int timeouts = 2;
    table.counting->onCall = [&](const std::string& aName) -> uint32_t {
        return aName == "RecordGetBatch" && timeouts-- > 0 ? qxeFilterTimedOut : 0;
    };
    int asked = 0;
    table.SetOnServerFilterTimeout([&](TqxDataset&, bool&) { ++asked; });
    table.SetBlockReadSize(1 << 16);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C"}));

    // A handler that cancels ends the read with the time-out; the data set
    // is back to reading record by record.
    timeouts = 1;
    table.SetOnServerFilterTimeout([&](TqxDataset&, bool& aCancel) { aCancel = true; });
    EXPECT_EQ(codeOf([&] { table.First(); }), qxeFilterTimedOut);
    EXPECT_EQ(table.State(), dsBrowse);
    EXPECT_EQ(table.dsBlockReadSizeValue(), 0);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");
    table.counting->onCall = nullptr;

    // A batch the filter time-out cut short holds its records and says so;
    // reading goes on behind it.
    TqxTestClock clock;
    table.SetOnServerFilterTimeout(nullptr);
    table.SetOnFilterRecord([&](TqxBaseDataSet&, bool& aAccept) {
        clock.Advance(300);
        aAccept = true;
    });
    table.SetFiltered(true);
    table.SetBlockReadSize(1 << 16);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_GT(table.counting->Calls("RecordGetBatch"), 2);
}

// ---- Filters -------------------------------------------------------------------------------

TEST_F(DatasetBatchTest, AFilterTextShowsOnlyItsRowsAndCountsThem) {
    MakeTable();
    AddRows({u"A", u"B", u"C", u"D", u"E", u"F"});
    TTestTable& table = Table();
    table.SetFilterResync(false);
    table.Open();
    table.SetFilter(u"Id=5");
    table.SetFiltered(true);
    table.Refresh();
    // The window shows only the filter's row.
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "E");
    table.Next();
    EXPECT_TRUE(table.Eof());
    table.Prior();
    table.Prior();
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "E");
    EXPECT_EQ(Names(table), (std::vector<std::string>{"E"}));
    EXPECT_EQ(table.RecordCount(), 1);

    // A new text replaces the filter on the cursor.
    table.SetFilter(u"Name='B' or Name='C'");
    EXPECT_EQ(table.counting->Calls("FilterRemove"), 1);
    table.First();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(table.RecordCount(), 2);

    table.SetFiltered(false);
    table.First();
    EXPECT_EQ(Names(table).size(), 6u);
    EXPECT_EQ(table.RecordCount(), 6);

    // Set while closed: applied at open.
    table.Close();
    table.SetFilter(u"Id>=4");
    table.SetFiltered(true);
    table.Open();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"D", "E", "F"}));
    // An empty text sets no filter.
    table.SetFilter(u"");
    EXPECT_EQ(Names(table).size(), 6u);

    // A text the parser refuses names the data set.
    EXPECT_EQ(messageOf([&] { table.SetFilter(u"Id=="); }),
              "Orbelle: <unnamed TTestTable instance>: Operand expected at position 4 "
              "[$2743/10051]");
}

TEST_F(DatasetBatchTest, FilterResyncMovesToTheFirstRecordEvenWhenNothingChanges) {
    MakeTable();
    AddRows({u"A", u"B", u"C"});
    TTestTable& table = Table();
    table.Open();
    table.Next();
    table.Next();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    table.SetFiltered(false);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");

    table.Next();
    table.SetFilterResync(false);
    table.SetFiltered(false);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "B");
}

TEST_F(DatasetBatchTest, TheRecordHandlerFiltersAndTheFilterTimeOutRepeatsTheRead) {
    MakeTable();
    AddRows({u"A", u"B", u"C", u"D"});
    TqxTestClock clock;
    TTestTable& table = Table();
    table.Open();
    // Each record lets 600 ms pass: every read of the 500 ms filter time-out
    // ends after one record.
    table.SetOnFilterRecord([&](TqxBaseDataSet& aDataSet, bool& aAccept) {
        clock.Advance(600);
        EXPECT_EQ(aDataSet.State(), dsFilter);
        aAccept = aDataSet.FieldByName(u"Name")->AsString() == u"D";
    });
    table.SetFiltered(true);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"D"}));
    EXPECT_GT(table.counting->Calls("RecordGetNext"), 3);

    int asked = 0;
    table.SetOnServerFilterTimeout([&](TqxDataset&, bool& aCancel) {
        ++asked;
        aCancel = true;
    });
    EXPECT_EQ(codeOf([&] { table.First(); }), qxeFilterTimedOut);
    EXPECT_EQ(asked, 1);

    // A longer time-out goes to the open cursor at once.
    table.SetOnServerFilterTimeout(nullptr);
    table.SetFilterTimeout(100000);
    EXPECT_EQ(table.counting->Calls("FilterSetTimeout"), 1);
    const int reads = table.counting->Calls("RecordGetNext");
    table.First();
    EXPECT_EQ(table.counting->Calls("RecordGetNext"), reads + 1);
}

TEST_F(DatasetBatchTest, FilterTypesOtherThanExpressionsAreRefused) {
    MakeTable();
    AddRows({u"A"});
    TTestTable& table = Table();
    // No SQL engine here assigns the SQL filters' statement class.
    ASSERT_EQ(SqlFilterStatementClass.load(), nullptr);
    table.SetFilter(u"Name like 'A%'");
    table.SetFilterType(ftSqlWhere);
    EXPECT_EQ(messageOf([&] { table.Open(); }),
              "Orbelle: <unnamed TTestTable instance>: SQL Filters require "
              "SqlFilterStatementClass to be assigned [$3001/12289]");
    table.SetFilterType(ftSimple);
    table.SetFilter(u"Name='A'");
    table.Open();
    EXPECT_EQ(messageOf([&] { table.SetFilterType(TqxFilterType(2)); }),
              "Orbelle: <unnamed TTestTable instance>: FilterType not supported [$3001/12289]");
}

// ---- Find, locate and lookup ------------------------------------------------------------

TEST_F(DatasetBatchTest, FindSearchesThroughTheFilterWithoutFiltering) {
    MakeTable();
    AddRows({u"A", u"B", u"A", u"C", u"A"});
    TTestTable& table = Table();
    table.Open();
    table.SetFilter(u"Name='A'");
    EXPECT_TRUE(table.FindLast());
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 5);
    EXPECT_TRUE(table.FindPrior());
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 3);
    EXPECT_TRUE(table.FindFirst());
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 1);
    EXPECT_TRUE(table.FindNext());
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 3);
    EXPECT_TRUE(table.Found());
    // The others stay visible.
    table.Next();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    table.Next();
    EXPECT_FALSE(table.FindNext());
    EXPECT_FALSE(table.Found());
}

TEST_F(DatasetBatchTest, LocateAndLookupByFilter) {
    MakeTable();
    AddRows({u"Adam", u"Ewa", u"Ola", u"ewa"});
    TTestTable& table = Table();
    table.Open();
    table.Last();
    // The search starts at the first record wherever the data set stands.
    EXPECT_TRUE(table.Locate(u"Name", TqxVariant(u"Ewa"), {}));
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 2);
    EXPECT_TRUE(table.Locate(u"Name", TqxVariant(u"EWA"), {loCaseInsensitive}));
    EXPECT_EQ(table.FieldByName(u"Id")->AsInteger(), 2);
    EXPECT_TRUE(table.Locate(u"Name;Id", TqxVariant(TqxVariant::TArray{TqxVariant(u"ew"),
                                                                      TqxVariant(4)}),
                             {}) == false);
    EXPECT_TRUE(table.Locate(u"Id;Name", TqxVariant(TqxVariant::TArray{TqxVariant(4),
                                                                      TqxVariant(u"ew")}),
                             {loPartialKey}));
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "ewa");
    EXPECT_FALSE(table.Locate(u"Name", TqxVariant(u"Zenon"), {}));

    EXPECT_EQ(utf8(table.Lookup(u"Id", TqxVariant(3), u"Name").AsString()), "Ola");
    EXPECT_TRUE(table.Lookup(u"Name", TqxVariant(u"Zenon"), u"Id").IsNull());
    // Lookup leaves the data set's record alone.
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "ewa");
}

TEST_F(DatasetBatchTest, LocateInARangeSearchesThroughTheFilter) {
    MakeTable();
    AddRows({u"A", u"B", u"C", u"D", u"E"});
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(mine.get());
    table->SetTableName(u"Karty");
    table->SetIndexName(u"ById");
    table->Open();
    table->SetRange({TqxVariant(2)}, {TqxVariant(4)});
    // No index leads with Name: the filter search, inside the range only.
    EXPECT_FALSE(table->Locate(u"Name", TqxVariant(u"A"), {}));
    EXPECT_TRUE(table->Locate(u"Name", TqxVariant(u"D"), {}));
    EXPECT_EQ(table->FieldByName(u"Id")->AsInteger(), 4);
    EXPECT_TRUE(table->Lookup(u"Name", TqxVariant(u"E"), u"Id").IsNull());
    EXPECT_EQ(table->Lookup(u"Name", TqxVariant(u"B"), u"Id").AsInteger(), 2);
    EXPECT_EQ(table->idLookupCursor(), nullptr);
}

TEST_F(DatasetBatchTest, ALocatedRecordDeletedBeforeItIsShownIsSearchedAgain) {
    MakeTable();
    AddRows({u"A", u"B"});
    TTestTable& table = Table();
    table.Open();
    // Every found record is gone by the time it is read.
    table.counting->onCall = [](const std::string& aName) -> uint32_t {
        return aName == "RecordGet" ? qxeRecordDeleted : 0;
    };
    EXPECT_EQ(codeOf([&] { table.Locate(u"Name", TqxVariant(u"B"), {}); }), qxeRecordDeleted);
    EXPECT_EQ(table.counting->Calls("SetToFilter"), 101);

    // Gone only once: the second search shows it.
    int gone = 1;
    table.counting->onCall = [&](const std::string& aName) -> uint32_t {
        return aName == "RecordGet" && gone-- > 0 ? qxeRecordDeleted : 0;
    };
    EXPECT_TRUE(table.Locate(u"Name", TqxVariant(u"B"), {}));
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "B");
    EXPECT_EQ(table.counting->Calls("SetToFilter"), 103);
}

} // namespace qxdbDatasetBatch_test
