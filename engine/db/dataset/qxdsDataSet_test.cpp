/*
 * Drives the data-set layer through an in-memory data set whose step counters, buffer counts and
 * journal make the layer's inner work visible. The fixture holds one closed data set named ds1;
 * OpenWith stores records, sets the ring size and opens it, and a test then moves, edits or breaks
 * it and compares window, state, events and stored ids. Error checks pair errorOf, which turns a
 * raised error into text, with layerMessage, which builds the text expected. Counters and journal
 * grow over a data set's whole life, so tests clear the journal or take a count before the step
 * they measure.
 */
#include "engine/db/dataset/qxdsDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/text/qxllText.h"

using qxds_test::TTestDataSet;
using Strings = std::vector<std::string>;
using Ids = std::vector<int32_t>;

namespace qxdsDataSet_test {

// Converts to UTF-8, so that the layer's UTF-16 texts can be compared with ordinary string
// literals and printed by the test framework.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The message a call raises as the layer's error; empty when it raises none.
std::string errorOf(const std::function<void()>& aCall) {
    // Catching by reference to the layer's base error also accepts classes derived from it. An
    // exception of another type passes through and fails the calling test.
    try {
        aCall();
    } catch (const EqxDataSetError& error) {
        // An error whose message was empty would look the same as no error, so callers compare
        // with a full expected text.
        return u8(error.Message());
    }
    return {};
}

// The whole message for a failure of a data set named ds1; for the text "x" the middle part reads
// "ds1: x". Tests that compare against it must give their own data sets that name first.
std::string layerMessage(std::u16string_view aText) {
    return "Orbelle: ds1: " + u8(aText) + " [no error code]";
}

// The framework builds a new fixture for each test, so records, counters and journal start out
// fresh every time.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override { ds->SetName(u"ds1"); }

    // Opens over aRecords records with a ring of aBuffers.
    void OpenWith(int aRecords, int aBuffers) {
        // The order matters: the records must exist before the open fills the window. While the
        // cursor is closed, SetWantedBufferCount only stores the number, and the ring gets that
        // size when the data set opens.
        ds->AddRecords(aRecords);
        ds->SetWantedBufferCount(aBuffers);
        ds->Open();
    }

    // Made without an owner component, so this holder is what frees the data set at the end of the
    // test.
    TqxOwnedComponent<TTestDataSet> ds{new TTestDataSet(nullptr)};
};

// ---- The ring ------------------------------------------------------------------------

TEST_F(DataSetTest, WalkingForwardAndBackFetchesAtMostOneRecordPerMoveAndShiftsTheRing) {
    OpenWith(100, 5);
    EXPECT_EQ(ds->WindowIds(), (Ids{1, 2, 3, 4, 5}));
    ds->First();
    const int afterFirst = ds->Fetches();
    EXPECT_EQ(ds->Steps("GetRecord(next)"), 10); // 5 at open, 5 at First

    // Starts on record 1 with 1 to 5 in the window. Moves to 2, 3, 4 and 5 need no fetch; from 6
    // on each move fetches one record and drops the oldest from the ring.
    for (int expected = 2; expected <= 100; ++expected) {
        const int before = ds->Fetches();
        ds->Next();
        SCOPED_TRACE(expected);
        EXPECT_LE(ds->Fetches() - before, 1);
        ASSERT_EQ(ds->ActiveId(), expected);
        // Checks that the window stays a gapless run after each move. A slot reused in the wrong
        // order would break the step of one between neighbours even when the active record is
        // right.
        const Ids window = ds->WindowIds();
        ASSERT_EQ(window.size(), 5u);
        for (size_t i = 1; i < window.size(); ++i)
            ASSERT_EQ(window[i], window[i - 1] + 1);
    }
    EXPECT_EQ(ds->WindowIds(), (Ids{96, 97, 98, 99, 100}));
    EXPECT_EQ(ds->Fetches() - afterFirst, 95); // the first four moves stay in the window
    EXPECT_FALSE(ds->Eof());
    // Standing on record 100 is not yet the end: only this further move, whose fetch answers
    // grEOF, sets Eof. That fetch counts too, so the count for the way back is taken after it.
    ds->Next();
    EXPECT_TRUE(ds->Eof());

    const int atEnd = ds->Fetches();
    // The mirror of the walk forward: 99 to 96 are still in the window, and 95 down to 1 take one
    // backward fetch each, which gives the 95 checked below.
    for (int expected = 99; expected >= 1; --expected) {
        const int before = ds->Fetches();
        ds->Prior();
        SCOPED_TRACE(expected);
        EXPECT_LE(ds->Fetches() - before, 1);
        ASSERT_EQ(ds->ActiveId(), expected);
    }
    EXPECT_EQ(ds->WindowIds(), (Ids{1, 2, 3, 4, 5}));
    EXPECT_EQ(ds->Fetches() - atEnd, 95);
    // The window only ever shifted: nothing was read again where it stood.
    EXPECT_EQ(ds->Steps("GetRecord(current)"), 0);
    // The cursor was put back on the window's first record once, after it
    // ran past the end.
    EXPECT_EQ(ds->Steps("InternalSetToRecord"), 1);

    // Ring of 5, its spare and the temporary buffer, made once.
    EXPECT_EQ(ds->maxLiveBuffers, 7);
    EXPECT_EQ(ds->allocations, 7);
}

TEST_F(DataSetTest, CentredResyncPutsTheRecordInTheMiddleOfTheWindow) {
    OpenWith(100, 5);
    struct Case {
        int recNo;
        Ids window;
        int activeIndex;
    };
    // With five buffers the middle is index 2, so record 50 gets 48 and 49 before it and 51 and 52
    // after it. Record 100 has no followers, so the window is filled with earlier records and the
    // active index becomes 4.
    const Case cases[] = {
        {50, {48, 49, 50, 51, 52}, 2},
        {2, {1, 2, 3, 4, 5}, 1}, // too close to the start to centre
        {100, {96, 97, 98, 99, 100}, 4},
        {3, {1, 2, 3, 4, 5}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recNo);
        // The cases run on one data set, so each jump starts from the window the previous one
        // left, both forwards and backwards.
        ds->SetRecNo(c.recNo);
        EXPECT_EQ(ds->WindowIds(), c.window);
        EXPECT_EQ(ds->ActiveRecord(), c.activeIndex);
        EXPECT_EQ(ds->ActiveId(), c.recNo);
        // The number comes from the position of the stored record with the active buffer's serial,
        // plus one. It equals the id here because AddRecords numbers its ids from 1.
        EXPECT_EQ(ds->RecNo(), c.recNo);
    }
    EXPECT_EQ(ds->RecordCount(), 100);
    EXPECT_EQ(ds->maxLiveBuffers, 7);
}

TEST_F(DataSetTest, ResizingTheRingKeepsTheActiveRecordInTheWindow) {
    OpenWith(10, 1);
    // One ring buffer, the spare and the temporary buffer. The same two extras explain the later
    // counts: 5 + 2 = 7 and 2 + 2 = 4.
    EXPECT_EQ(ds->liveBuffers, 3);
    ds->MoveBy(2);
    EXPECT_EQ(ds->ActiveId(), 3);

    ds->SetWantedBufferCount(5); // a grid attaches: the window fills after the record
    EXPECT_EQ(ds->WindowIds(), (Ids{3, 4, 5, 6, 7}));
    EXPECT_EQ(ds->ActiveId(), 3);
    EXPECT_EQ(ds->liveBuffers, 7);

    // From 3 to 7 stays inside the window, so only the active index changes, from 0 to 4. This
    // puts the active record in the last slot, where a careless shrink would cut it off.
    EXPECT_EQ(ds->MoveBy(4), 4);
    EXPECT_EQ(ds->ActiveRecord(), 4);
    ds->SetWantedBufferCount(2); // records before the active one leave first
    EXPECT_EQ(ds->WindowIds(), (Ids{6, 7}));
    EXPECT_EQ(ds->ActiveId(), 7);
    EXPECT_EQ(ds->liveBuffers, 4);
    // Shows that cursor and window still agree after the shrink. Next fetches 8 and leaves 7 and 8
    // in the ring; the first Prior moves within it and the second has to fetch 6 from before it.
    ds->Next();
    EXPECT_EQ(ds->ActiveId(), 8);
    ds->Prior();
    ds->Prior();
    EXPECT_EQ(ds->ActiveId(), 6);

    ds->Close();
    EXPECT_EQ(ds->liveBuffers, 0);
    EXPECT_EQ(ds->BufferCount(), 0);
    // This step is counted when a pointer is freed that the data set does not know, for instance
    // one freed before. Zero here, together with no live buffers, means each buffer was freed
    // exactly once.
    EXPECT_EQ(ds->Steps("FreeRecordBuffer(unknown)"), 0);
}

TEST_F(DataSetTest, RecordsLongerThan65535BytesKeepTheirSize) {
    // Too large for 16 bits: kept in such a field it would wrap to 70000 - 65536 = 4464.
    constexpr uint32_t kSize = 70000;
    TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(nullptr, kSize));
    d->AddRecords(3);
    d->SetWantedBufferCount(2);
    d->Open();
    EXPECT_EQ(d->RecordSize(), kSize);
    d->Next();
    d->Edit();
    // Written straight into the buffer, which tells the layer nothing. The SetActiveRecord call
    // after it sends the field change that marks the record as modified.
    d->ActiveBuffer()[kSize - 1] = 0x5A; // the record's last byte
    d->SetActiveRecord(2, 22);
    d->Post();
    EXPECT_EQ(d->records[1].data.size(), kSize);
    EXPECT_EQ(d->records[1].data[kSize - 1], 0x5A);
    // Last loads records 2 and 3, and First loads 1 and 2 again. The byte checked at the end
    // therefore comes from a new fetch of the stored record and not from the buffer that was
    // edited.
    d->Last();
    d->First();
    d->Next();
    EXPECT_EQ(d->ActiveBuffer()[kSize - 1], 0x5A);
}

TEST_F(DataSetTest, MoveByCountsTheRecordsItMovedAndStopsAtTheEnds) {
    OpenWith(10, 3);
    EXPECT_EQ(ds->MoveBy(4), 4);
    EXPECT_EQ(ds->ActiveId(), 5);
    EXPECT_EQ(ds->MoveBy(-2), -2);
    EXPECT_EQ(ds->ActiveId(), 3);
    // Only seven records follow record 3, so the answer is 7 although 20 were asked for. The sign
    // gives the direction: going back from 10 to 1 answers -9.
    EXPECT_EQ(ds->MoveBy(20), 7);
    EXPECT_EQ(ds->ActiveId(), 10);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->MoveBy(1), 0);
    EXPECT_EQ(ds->MoveBy(-20), -9);
    EXPECT_EQ(ds->ActiveId(), 1);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->MoveBy(0), 0);
}

TEST_F(DataSetTest, ScrollEventsTellHowFarTheWindowMoved) {
    OpenWith(10, 3);
    ds->journal.clear();
    ds->Next(); // inside the window
    ds->Next();
    ds->Next(); // the ring shifts by one
    ds->Prior();
    ds->Prior();
    ds->Prior(); // one record comes in at the top
    Strings scrolls;
    // The journal can hold other data events as well, so only entries that begin with the scroll
    // event's name are kept; the number in brackets is the event's info value.
    for (const std::string& entry : ds->journal)
        if (entry.rfind("DataSetScroll", 0) == 0)
            scrolls.push_back(entry);
    // The number tells how far the rows already shown moved. The third Next brings in 4 at the
    // bottom and pushes the rows up by one, hence -1; the third Prior brings in 1 at the top,
    // hence 1. Moves inside the window give 0.
    EXPECT_EQ(scrolls, (Strings{"DataSetScroll(0)", "DataSetScroll(0)", "DataSetScroll(-1)",
                                "DataSetScroll(0)", "DataSetScroll(0)", "DataSetScroll(1)"}));
}

// ---- BOF and EOF ------------------------------------------------------------------------

TEST_F(DataSetTest, BofAndEofAsTheProgramReadsThem) {
    // An empty data set has both, after opening and after First.
    ds->Open();
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    EXPECT_TRUE(ds->IsEmpty());
    ds->First();
    EXPECT_TRUE(ds->Bof());
    EXPECT_TRUE(ds->Eof());
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    ds->Close();

    OpenWith(3, 2);
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    // Two moves reach record 3 and Eof is still false, because Eof means that a move found nothing
    // further, not that the last record is active. A loop that tests Eof before each Next
    // therefore still handles the last record.
    ds->Next();
    ds->Next();
    EXPECT_EQ(ds->ActiveId(), 3);
    EXPECT_FALSE(ds->Eof());
    ds->Next(); // on the last record: EOF, no move
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->ActiveId(), 3);
    // Bof works the same way. First sets it, but coming back to record 1 with Prior leaves it
    // false until one more Prior finds nothing before it.
    ds->First();
    ds->Next();
    ds->Prior();
    EXPECT_EQ(ds->ActiveId(), 1);
    EXPECT_FALSE(ds->Bof());
    ds->Prior(); // on the first record: BOF, no move
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->ActiveId(), 1);
    // Last sets Eof at once, without a further Next, and fills the two-record window backwards
    // from the end.
    ds->Last();
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ds->ActiveId(), 3);
    EXPECT_EQ(ds->WindowIds(), (Ids{2, 3}));
}

TEST_F(DataSetTest, AUnidirectionalDataSetRefusesToGoBack) {
    OpenWith(3, 5);
    // Set while the ring still has five buffers, so the refusals below come from the setting
    // itself and not from a lack of buffered records.
    ds->SetUniDirectional(true);
    const std::string refused = layerMessage(qxSDataSetUniDirectional);
    EXPECT_EQ(errorOf([&] { ds->Prior(); }), refused);
    EXPECT_EQ(errorOf([&] { ds->Last(); }), refused);
    EXPECT_EQ(errorOf([&] { ds->MoveBy(-1); }), refused);
    EXPECT_EQ(errorOf([&] { ds->CheckBiDirectional(); }), refused);
    // The ring size is worked out again when the data set opens. UpdateBufferCount then asks for
    // one buffer whatever number was wanted, so the earlier 5 no longer counts.
    ds->Close();
    ds->Open(); // a unidirectional data set keeps one buffer
    EXPECT_EQ(ds->BufferCount(), 1);
    ds->Next();
    ds->Next();
    EXPECT_EQ(ds->ActiveId(), 3);
    ds->Next();
    EXPECT_TRUE(ds->Eof());
    ds->First();
    EXPECT_EQ(ds->ActiveId(), 1);
    // Covers the whole test: the refused calls were stopped before they fetched anything, and
    // First starts again from the beginning instead of walking back.
    EXPECT_EQ(ds->Steps("GetRecord(prior)"), 0);
}

// ---- Events -------------------------------------------------------------------------------

TEST_F(DataSetTest, OperationsSendTheirEventsInOrder) {
    // One row of the table. The events of before are thrown away and only those of operation are
    // compared. An activeId of -1 stands for an empty or closed data set, as ActiveId answers that
    // whenever IsEmpty holds.
    struct Case {
        const char* name;
        int records;
        std::function<void(TTestDataSet&)> before;
        std::function<void(TTestDataSet&)> operation;
        Strings events;
        Ids stored;
        int32_t activeId;
        TqxDataSetState state;
    };
    // Shared by Insert, Append and Edit on an empty data set. CheckBrowseMode comes first, so a
    // pending edit is settled before the new one starts, and NewRecord runs before DataSetChange,
    // so values its handler fills in are there when the change is announced.
    const Strings insertEvents{"CheckBrowseMode", "BeforeInsert",  "BeforeScroll", "UpdateState",
                               "NewRecord",       "DataSetChange", "AfterInsert",  "AfterScroll"};
    // UpdateRecord comes before BeforePost, so linked controls can still hand over their input
    // before the handler looks at the record. AfterPost comes last, when the state is back to
    // browse.
    const Strings postEvents{"UpdateRecord", "CheckBrowseMode", "BeforePost",
                             "UpdateState",  "DataSetChange",   "AfterPost"};
    // Takes the first list by value and appends to that copy, so the shared lists stay unchanged
    // for the next row.
    auto join = [](Strings aFirst, const Strings& aSecond) {
        aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
        return aFirst;
    };
    auto none = [](TTestDataSet&) {};
    // An open without records sends no AfterScroll, since there is no record to arrive on. The
    // single FieldChange in the editing rows comes from SetActiveRecord. After a delete the
    // following record becomes active, or the one before it when the last was deleted.
    const Case cases[] = {
        {"open",
         3,
         none,
         [](TTestDataSet& d) { d.Open(); },
         {"BeforeOpen", "UpdateState", "AfterOpen", "AfterScroll"},
         {1, 2, 3},
         1,
         dsBrowse},
        {"open empty",
         0,
         none,
         [](TTestDataSet& d) { d.Open(); },
         {"BeforeOpen", "UpdateState", "AfterOpen"},
         {},
         -1,
         dsBrowse},
        {"close",
         3,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) { d.Close(); },
         {"BeforeClose", "UpdateState", "AfterClose"},
         {1, 2, 3},
         -1,
         dsInactive},
        {"append and post",
         3,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) {
             // InternalPost looks at the new buffer's bookmark flag: with bfEOF the record goes to
             // the end of the store, otherwise it is inserted at the cursor.
             d.Append();
             d.SetActiveRecord(4, 40);
             d.Post();
         },
         join(join(insertEvents, {"FieldChange"}), postEvents),
         {1, 2, 3, 4},
         4,
         dsBrowse},
        {"insert in the middle",
         3,
         [](TTestDataSet& d) {
             d.Open();
             d.Next();
         },
         [](TTestDataSet& d) {
             // Record 2 is active, so the new record takes its place and pushes it back: 1, 9, 2,
             // 3.
             d.Insert();
             d.SetActiveRecord(9, 90);
             d.Post();
         },
         join(join(insertEvents, {"FieldChange"}), postEvents),
         {1, 9, 2, 3},
         9,
         dsBrowse},
        {"edit and cancel",
         3,
         [](TTestDataSet& d) {
             d.Open();
             d.Next();
         },
         [](TTestDataSet& d) {
             d.Edit();
             // The new value lives only in the active buffer; InternalPost is the step that copies
             // it to the stored record, and Cancel never reaches it.
             d.SetActiveRecord(2, 99);
             d.Cancel();
         },
         {"CheckBrowseMode", "BeforeEdit", "UpdateState", "RecordChange", "AfterEdit",
          "FieldChange", "CheckBrowseMode", "BeforeCancel", "UpdateState", "DataSetChange",
          "AfterCancel"},
         {1, 2, 3},
         2,
         dsBrowse},
        {"edit and post",
         3,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) {
             d.Edit();
             // Changes the id itself. The post still finds its record, because it searches by the
             // serial kept behind the record bytes and not by the id, so 7 replaces 1 in place.
             d.SetActiveRecord(7, 70);
             d.Post();
         },
         join({"CheckBrowseMode", "BeforeEdit", "UpdateState", "RecordChange", "AfterEdit",
               "FieldChange"},
              postEvents),
         {7, 2, 3},
         7,
         dsBrowse},
        {"Edit on an empty data set appends",
         0,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) {
             // With no record to edit, Edit turns into an insert. The journal therefore shows the
             // insert events and no BeforeEdit or AfterEdit.
             d.Edit();
             EXPECT_EQ(d.State(), dsInsert);
             d.SetActiveRecord(1, 10);
             d.Post();
         },
         join(join(insertEvents, {"FieldChange"}), postEvents),
         {1},
         1,
         dsBrowse},
        {"delete of the last record",
         3,
         [](TTestDataSet& d) {
             d.Open();
             d.Last();
         },
         [](TTestDataSet& d) { d.Delete(); },
         {"CheckBrowseMode", "BeforeDelete", "BeforeScroll", "DataSetChange", "AfterDelete",
          "AfterScroll"},
         {1, 2},
         2,
         dsBrowse},
        {"delete in the middle",
         3,
         [](TTestDataSet& d) {
             d.Open();
             d.Next();
         },
         [](TTestDataSet& d) { d.Delete(); },
         {"CheckBrowseMode", "BeforeDelete", "BeforeScroll", "DataSetChange", "AfterDelete",
          "AfterScroll"},
         {1, 3},
         3,
         dsBrowse},
        {"refresh",
         3,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) { d.Refresh(); },
         {"CheckBrowseMode", "BeforeRefresh", "DataSetChange", "AfterRefresh"},
         {1, 2, 3},
         1,
         dsBrowse},
        {"refresh posts a pending edit first",
         3,
         [](TTestDataSet& d) { d.Open(); },
         [](TTestDataSet& d) {
             d.Edit();
             d.SetActiveRecord(5, 50);
             // Clears the journal inside the operation, so that only Refresh is compared.
             // UpdateRecord then appears twice in the expected list: once from the browse-mode
             // check that finds the edit pending, and once from the post it starts.
             d.journal.clear();
             d.Refresh();
         },
         join(join({"CheckBrowseMode", "UpdateRecord"}, postEvents),
              {"BeforeRefresh", "DataSetChange", "AfterRefresh"}),
         {5, 2, 3},
         5,
         dsBrowse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new data set for each row, so serials, counters and records left by one operation
        // cannot affect the next.
        TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(nullptr));
        d->AddRecords(c.records);
        d->SetWantedBufferCount(5);
        // The handlers are installed before the preparation runs, because the open rows need them
        // at the first open. Clearing the journal afterwards drops what the preparation sent.
        d->RecordEvents();
        c.before(*d);
        d->journal.clear();
        c.operation(*d);
        EXPECT_EQ(d->journal, c.events);
        EXPECT_EQ(d->StoredIds(), c.stored);
        EXPECT_EQ(d->ActiveId(), c.activeId);
        EXPECT_EQ(d->State(), c.state);
    }
}

TEST_F(DataSetTest, InsertedRecordsLandBeforeTheActiveOneAndCancelReturnsToIt) {
    OpenWith(4, 3);
    ds->MoveBy(2); // on 3, the last of the window
    ds->Insert();
    // The window was full with 1, 2 and 3. The new record takes the slot of 3, which leaves the
    // window, and shows id 0 because InternalInitRecord clears the record bytes.
    EXPECT_EQ(ds->WindowIds(), (Ids{1, 2, 0}));
    ds->Cancel();
    EXPECT_EQ(ds->ActiveId(), 3);
    EXPECT_EQ(ds->StoredIds(), (Ids{1, 2, 3, 4}));

    ds->Insert();
    ds->SetActiveRecord(8, 80);
    ds->Post();
    EXPECT_EQ(ds->StoredIds(), (Ids{1, 2, 8, 3, 4}));
    EXPECT_EQ(ds->ActiveId(), 8);
    // The window must match the store after the post: the record following 8 is 3, the one that
    // was active when the insert began.
    ds->Next();
    EXPECT_EQ(ds->ActiveId(), 3);

    // Appending first goes to the end, so cancelling lands on the last record, 4, and not on
    // record 3, where the append was called.
    ds->Append();
    ds->Cancel();
    EXPECT_EQ(ds->ActiveId(), 4);
    // One for the cancelled insert and one for the cancelled append; the insert that was posted
    // adds none.
    EXPECT_EQ(ds->Steps("InternalCancel"), 2);

    ds->Close();
    // Changed only while closed: the cursor is an index into this vector, and InternalOpen sets it
    // back to before the first record.
    ds->records.clear();
    ds->Open();
    ds->Insert(); // into an empty data set
    ds->SetActiveRecord(1, 10);
    ds->Post();
    EXPECT_EQ(ds->StoredIds(), (Ids{1}));
    EXPECT_EQ(ds->ActiveId(), 1);
}

TEST_F(DataSetTest, BrowseModeCheckPostsAModifiedRecordAndCancelsAnUntouchedOne) {
    OpenWith(3, 5);
    ds->Edit();
    ds->SetActiveRecord(1, 11);
    EXPECT_TRUE(ds->Modified());
    // Next has to leave edit mode first. Because the record was modified, it is posted without an
    // explicit Post, and only then does the move to record 2 happen.
    ds->Next();
    EXPECT_EQ(ds->Steps("InternalPost"), 1);
    // The value is a little-endian word at offset 4, so 11 sits entirely in its first byte.
    EXPECT_EQ(ds->records[0].data[4], 11);
    EXPECT_EQ(ds->ActiveId(), 2);

    ds->Edit();
    EXPECT_FALSE(ds->Modified());
    // Nothing was written since Edit, so leaving the record cancels instead of posting: the post
    // count stays at 1 and the cancel count goes to 1.
    ds->Next();
    EXPECT_EQ(ds->Steps("InternalPost"), 1);
    EXPECT_EQ(ds->Steps("InternalCancel"), 1);
    EXPECT_EQ(ds->ActiveId(), 3);

    ds->Append(); // an untouched new record is given up
    ds->First();
    EXPECT_EQ(ds->StoredIds(), (Ids{1, 2, 3}));
}

TEST_F(DataSetTest, EnablingControlsSendsOneChange) {
    OpenWith(5, 3);
    ds->DisableControls();
    ds->DisableControls();
    EXPECT_TRUE(ds->ControlsDisabled());
    ds->Next();
    // Disabling nests. After two calls this one only lowers the count to one, so the controls stay
    // disabled and the moves that follow are still held back.
    ds->EnableControls();
    ds->journal.clear();
    ds->Next();
    ds->Last();
    // The test data set writes down an event before the layer decides whether to pass it on, so
    // events from disabled moves can land in the journal. Clearing it here leaves only what the
    // last EnableControls sends.
    ds->journal.clear();
    ds->EnableControls();
    EXPECT_FALSE(ds->ControlsDisabled());
    EXPECT_EQ(ds->journal, (Strings{"DataSetChange"}));

    // A layout change or a change of state while disabled is told instead.
    ds->DisableControls();
    ds->Edit();
    ds->journal.clear();
    ds->EnableControls();
    // The data set was browsing when the controls were disabled and is editing now. The state
    // change is announced first, then the general change.
    EXPECT_EQ(ds->journal, (Strings{"UpdateState", "DataSetChange"}));
    ds->Cancel();
    ds->DisableControls();
    // A layout change covers more than a change of records, so enabling sends it in place of
    // DataSetChange and not in addition to it.
    ds->SendDataEvent(deLayoutChange);
    ds->journal.clear();
    ds->EnableControls();
    EXPECT_EQ(ds->journal, (Strings{"LayoutChange"}));
    ds->EnableControls(); // unbalanced: nothing
    EXPECT_EQ(ds->journal, (Strings{"LayoutChange"}));
}

// ---- Failing steps --------------------------------------------------------------------------

TEST_F(DataSetTest, AFailedStepLeavesTheRecordAsItWasAndTheErrorHandlerDecides) {
    // What the error event's handler decides. Without a handler, or with kFail, the error reaches
    // the caller; kAbort replaces it by EAbort; kRetry runs the failed step again.
    enum Handler { kNone, kFail, kAbort, kRetry };
    // One operation with the step that is made to fail in it. prepare brings the data set to the
    // point just before run, and the two id lists tell what is stored after a failure and after a
    // success.
    struct Operation {
        const char* name;
        const char* step;
        std::function<void(TTestDataSet&)> prepare;
        std::function<void(TTestDataSet&, TqxBaseDataSet::TErrorEvent)> setHandler;
        std::function<void(TTestDataSet&)> run;
        TqxDataSetState stateAfterFailure;
        Ids storedAfterFailure;
        Ids storedAfterSuccess;
    };
    // Edit stores nothing by itself, so its ids are the same in both lists; its failure shows only
    // in the state, which stays at browse.
    const Operation operations[] = {
        {"post of an edit",
         "InternalPost",
         [](TTestDataSet& d) {
             d.Next();
             d.Edit();
             d.SetActiveRecord(20, 99);
         },
         [](TTestDataSet& d, TqxBaseDataSet::TErrorEvent h) { d.SetOnPostError(std::move(h)); },
         [](TTestDataSet& d) { d.Post(); },
         dsEdit,
         {1, 2, 3},
         {1, 20, 3}},
        {"post of an insert",
         "InternalPost",
         [](TTestDataSet& d) {
             d.Next();
             d.Insert();
             d.SetActiveRecord(7, 70);
         },
         [](TTestDataSet& d, TqxBaseDataSet::TErrorEvent h) { d.SetOnPostError(std::move(h)); },
         [](TTestDataSet& d) { d.Post(); },
         dsInsert,
         {1, 2, 3},
         {1, 7, 2, 3}},
        {"edit",
         "InternalEdit",
         [](TTestDataSet& d) { d.Next(); },
         [](TTestDataSet& d, TqxBaseDataSet::TErrorEvent h) { d.SetOnEditError(std::move(h)); },
         [](TTestDataSet& d) { d.Edit(); },
         dsBrowse,
         {1, 2, 3},
         {1, 2, 3}},
        {"delete",
         "InternalDelete",
         [](TTestDataSet& d) { d.Next(); },
         [](TTestDataSet& d, TqxBaseDataSet::TErrorEvent h) { d.SetOnDeleteError(std::move(h)); },
         [](TTestDataSet& d) { d.Delete(); },
         dsBrowse,
         {1, 2, 3},
         {1, 3}},
    };
    for (const Operation& op : operations) {
        // Each operation meets each of the four handlers on its own data set, which makes sixteen
        // runs.
        for (Handler handler : {kNone, kFail, kAbort, kRetry}) {
            SCOPED_TRACE(std::string(op.name) + " / handler " + std::to_string(handler));
            TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(nullptr));
            d->SetName(u"ds1");
            d->AddRecords(3);
            d->SetWantedBufferCount(5);
            d->Open();
            op.prepare(*d);
            int calls = 0;
            std::string seen;
            if (handler != kNone) {
                const TqxDataAction action = handler == kFail    ? daFail
                                             : handler == kAbort ? daAbort
                                                                 : daRetry;
                // The chosen action is copied into the handler, while calls and seen are held by
                // reference, so the checks after the run can read what the handler noted.
                op.setHandler(*d, [&, action](TqxBaseDataSet& aDataSet, EqxDataSetError& aError,
                                              TqxDataAction& aAction) {
                    EXPECT_EQ(&aDataSet, d.get());
                    // The action arrives preset to daFail, so a handler that leaves it alone lets
                    // the error through.
                    EXPECT_EQ(aAction, daFail);
                    seen = u8(aError.Message());
                    ++calls;
                    aAction = action;
                });
            }
            const TqxDataSetState stateBefore = d->State();
            // Eight bytes cover the id and the value. The serial and the bookmark flag behind them
            // belong to the data set's bookkeeping and are left out.
            const std::vector<uint8_t> bufferBefore(d->ActiveBuffer(), d->ActiveBuffer() + 8);
            // Armed only after the open and the preparation, so that no earlier run of the same
            // step uses up the single failure.
            d->failIn = op.step;
            d->failTimes = 1;

            if (handler == kRetry) {
                op.run(*d);
                EXPECT_EQ(calls, 1);
                // The first run fails and the handler asks for a retry; the second passes because
                // the one failure is spent. The caller sees an ordinary success.
                EXPECT_EQ(d->Steps(op.step), 2);
                EXPECT_EQ(d->StoredIds(), op.storedAfterSuccess);
                continue;
            }
            // The original error does not reach the caller here; the handler still received it, as
            // the check of seen below shows.
            if (handler == kAbort) {
                EXPECT_THROW(op.run(*d), EAbort);
            } else {
                EXPECT_EQ(errorOf([&] { op.run(*d); }),
                          layerMessage(qxUtf8ToUtf16(op.step) + u" failed"));
            }
            EXPECT_EQ(calls, handler == kNone ? 0 : 1);
            if (handler != kNone) {
                EXPECT_EQ(seen, layerMessage(qxUtf8ToUtf16(op.step) + u" failed"));
            }
            // Nothing changed: the state, the buffer, the stored records.
            EXPECT_EQ(d->State(), stateBefore);
            EXPECT_EQ(d->State(), op.stateAfterFailure);
            EXPECT_EQ(std::vector<uint8_t>(d->ActiveBuffer(), d->ActiveBuffer() + 8), bufferBefore);
            EXPECT_EQ(d->StoredIds(), op.storedAfterFailure);
            // The same call succeeds once the step does.
            op.run(*d);
            // The failure left the edited buffer and the state in place, so repeating the call is
            // enough. A failed post of id 20, for example, now stores 1, 20, 3 without the edit
            // being entered again.
            EXPECT_EQ(d->StoredIds(), op.storedAfterSuccess);
        }
    }
}

TEST_F(DataSetTest, ATemporaryStateIsRestoredAlsoWhenTheStepRaises) {
    OpenWith(3, 2);
    ds->journal.clear();
    // The inner step raises while two temporary states are nested. Unwinding restores dsOldValue
    // and then dsBrowse; a guard that did not run on an exception would leave the data set in a
    // false state.
    EXPECT_THROW(ds->InTempState(dsOldValue,
                                 [&] {
                                     EXPECT_EQ(ds->State(), dsOldValue);
                                     ds->InTempState(dsCalcFields, [&] {
                                         EXPECT_EQ(ds->State(), dsCalcFields);
                                         throw EqxDataSetError(ds.get(), u"step failed");
                                     });
                                 }),
                 EqxDataSetError);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_TRUE(ds->journal.empty()); // temporary states are never announced

    // The calculated fields of a record run in their state, on their buffer
    // (a data set calculates only when it has calculated fields).
    ds->Close();
    // Belongs to the data set through its constructor argument, so the test never deletes it. It
    // is attached while the data set is closed and takes part from the next open on.
    auto* calc = new TqxIntegerField(ds.get());
    calc->SetFieldName(u"calc");
    calc->SetFieldKind(fkCalculated);
    calc->SetDataSet(ds.get());
    ds->Open();
    int calculated = 0;
    // Set after the open, so the records fetched to fill the window are not counted.
    ds->onCalculate = [&](TqxRecordBuffer aBuffer) {
        EXPECT_EQ(ds->State(), dsCalcFields);
        EXPECT_EQ(ds->CalcBuffer(), aBuffer);
        ++calculated;
    };
    // The window of two already holds records 1 and 2. The first Next fetches nothing, and the
    // second fetches record 3 and calculates once.
    ds->Next();
    ds->Next();
    EXPECT_EQ(calculated, 1); // one record fetched
    EXPECT_EQ(ds->CalcBuffer(), nullptr);

    // A calculation that raises while Edit computes it leaves the data set
    // browsing.
    ds->onCalculate = [&](TqxRecordBuffer) {
        throw EqxDataSetError(ds.get(), u"calculation failed");
    };
    EXPECT_EQ(errorOf([&] { ds->Edit(); }), layerMessage(u"calculation failed"));
    EXPECT_EQ(ds->State(), dsBrowse);
}

TEST_F(DataSetTest, AFailedOpenLeavesNothingOpen) {
    // The two steps break the open at different depths: InternalOpen raises before the cursor
    // counts as open, while the first fetch raises once it is open. In both cases InternalClose
    // has to run once and no buffer may remain.
    for (const char* step : {"InternalOpen", "GetRecord(next)"}) {
        SCOPED_TRACE(step);
        TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(nullptr));
        d->AddRecords(3);
        d->SetWantedBufferCount(5);
        d->RecordEvents();
        d->failIn = step;
        EXPECT_THROW(d->Open(), EqxDataSetError);
        EXPECT_FALSE(d->Active());
        EXPECT_EQ(d->State(), dsInactive);
        EXPECT_EQ(d->liveBuffers, 0);
        EXPECT_EQ(d->Steps("InternalClose"), 1);
        // No UpdateState is sent, so linked controls never hear of an open that did not succeed.
        EXPECT_EQ(d->journal, (Strings{"BeforeOpen"}));
        // The single failure is used up, so this open shows that nothing left over from the failed
        // one stands in the way.
        d->Open();
        EXPECT_EQ(d->ActiveId(), 1);
    }
}

TEST_F(DataSetTest, AnOpeningDataSetIsNotActiveUntilItsOpenCompletes) {
    ds->AddRecords(2);
    ds->RecordEvents();
    ds->openInBackground = true;
    // In this mode OpenCursor only switches to dsOpening and returns. No record is loaded and
    // Active stays false, so moves are refused as on a closed data set.
    ds->Open();
    EXPECT_EQ(ds->State(), dsOpening);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(errorOf([&] { ds->Next(); }), layerMessage(qxSDataSetClosed));
    EXPECT_EQ(ds->Steps("InternalOpen"), 0);
    ds->CompleteOpen();
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->ActiveId(), 1);
    // UpdateState appears twice, once for entering dsOpening and once for dsBrowse. AfterOpen and
    // AfterScroll wait until the open is complete.
    EXPECT_EQ(ds->journal,
              (Strings{"BeforeOpen", "UpdateState", "UpdateState", "AfterOpen", "AfterScroll"}));
}

TEST_F(DataSetTest, ANewRecordHandlerThatRaisesGivesTheNewRecordUp) {
    OpenWith(3, 5);
    ds->Next();
    ds->SetOnNewRecord([](TqxBaseDataSet& aDataSet) {
        throw EqxDataSetError(&aDataSet, u"no new records today");
    });
    EXPECT_EQ(errorOf([&] { ds->Insert(); }), layerMessage(u"no new records today"));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->ActiveId(), 2);
    EXPECT_EQ(ds->WindowIds(), (Ids{1, 2, 3}));
    // Append had already gone to the end when the handler raised, so the active record is now 3,
    // whereas the failed Insert returned to 2.
    EXPECT_EQ(errorOf([&] { ds->Append(); }), layerMessage(u"no new records today"));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->ActiveId(), 3);
    EXPECT_EQ(ds->StoredIds(), (Ids{1, 2, 3}));
}

TEST_F(DataSetTest, ActiveReadWhileLoadingOpensWhenLoaded) {
    ds->AddRecords(2);
    // While loading, SetActive(true) is only remembered, since other properties may still be
    // missing. Loaded then performs the open.
    ds->BeginLoading();
    ds->SetActive(true);
    EXPECT_FALSE(ds->Active());
    ds->Loaded();
    EXPECT_TRUE(ds->Active());
    EXPECT_EQ(ds->ActiveId(), 1);

    // At design time a failing open goes to the exception step, not the caller.
    TqxOwnedComponent<TTestDataSet> designed(new TTestDataSet(nullptr));
    designed->SetName(u"ds1");
    designed->SetDesigning(true);
    designed->BeginLoading();
    designed->SetActive(true);
    designed->failIn = "InternalOpen";
    EXPECT_NO_THROW(designed->Loaded());
    EXPECT_FALSE(designed->Active());
    // InternalHandleException rethrows the error being handled in order to read its text, so it
    // must be called from inside a catch block, as it is here.
    EXPECT_EQ(designed->handledError, layerMessage(u"InternalOpen failed"));

    TqxOwnedComponent<TTestDataSet> running(new TTestDataSet(nullptr));
    running->BeginLoading();
    running->SetActive(true);
    running->failIn = "InternalOpen";
    // Without design mode the same failure leaves Loaded as an exception, and the exception step
    // is never used.
    EXPECT_THROW(running->Loaded(), EqxDataSetError);
    EXPECT_EQ(running->Steps("InternalHandleException"), 0);
}

// ---- Refusals and texts ----------------------------------------------------------------------

TEST_F(DataSetTest, AClosedDataSetRefusesWhatNeedsARecord) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::u16string_view text;
    };
    // Post and UpdateRecord ask for edit or insert mode, so even on a closed data set they answer
    // with the editing text and not with the closed one.
    const Case cases[] = {
        {"First", [&] { ds->First(); }, qxSDataSetClosed},
        {"Last", [&] { ds->Last(); }, qxSDataSetClosed},
        {"Next", [&] { ds->Next(); }, qxSDataSetClosed},
        {"Prior", [&] { ds->Prior(); }, qxSDataSetClosed},
        {"MoveBy", [&] { ds->MoveBy(3); }, qxSDataSetClosed},
        {"Edit", [&] { ds->Edit(); }, qxSDataSetClosed},
        {"Insert", [&] { ds->Insert(); }, qxSDataSetClosed},
        {"Append", [&] { ds->Append(); }, qxSDataSetClosed},
        {"Delete", [&] { ds->Delete(); }, qxSDataSetClosed},
        {"Refresh", [&] { ds->Refresh(); }, qxSDataSetClosed},
        {"CheckBrowseMode", [&] { ds->CheckBrowseMode(); }, qxSDataSetClosed},
        {"Resync", [&] { ds->Resync({}); }, qxSDataSetClosed},
        {"RecNo", [&] { ds->SetRecNo(1); }, qxSDataSetClosed},
        {"SetBlockReadSize", [&] { ds->SetBlockReadSize(64); }, qxSDataSetClosed},
        {"RecordCount", [&] { ds->RecordCount(); }, qxSDataSetClosed},
        {"Post", [&] { ds->Post(); }, qxSNotEditing},
        {"UpdateRecord", [&] { ds->UpdateRecord(); }, qxSNotEditing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.call), layerMessage(c.text));
    }
    // Cancel has nothing to undo when no edit is running and returns silently, and CheckInactive
    // is content with a closed data set.
    EXPECT_NO_THROW(ds->Cancel());
    EXPECT_NO_THROW(ds->CheckInactive());
    // The refusals come before any ring buffer is made.
    EXPECT_EQ(ds->liveBuffers, 0);
}

TEST_F(DataSetTest, AnOpenDataSetRefusesWhatNeedsItClosedAndTheOtherRefusals) {
    OpenWith(0, 3);
    EXPECT_EQ(errorOf([&] { ds->CheckInactive(); }), layerMessage(qxSDataSetOpen));
    EXPECT_EQ(errorOf([&] { ds->Delete(); }), layerMessage(qxSDataSetEmpty));
    EXPECT_EQ(errorOf([&] { ds->Post(); }), layerMessage(qxSNotEditing));
    // This refusal comes from the test's own helper, which checks the state before it writes, as a
    // field would.
    EXPECT_EQ(errorOf([&] { ds->SetActiveRecord(1, 1); }), layerMessage(qxSNotEditing));
    ds->readOnly = true;
    EXPECT_EQ(errorOf([&] { ds->Append(); }), layerMessage(qxSDataSetReadOnly));
    // The data set is empty, so Edit would turn into an insert; read-only still refuses it and the
    // state stays at browse.
    EXPECT_EQ(errorOf([&] { ds->Edit(); }), layerMessage(qxSDataSetReadOnly));
    EXPECT_EQ(ds->State(), dsBrowse);

    // At design time a property that needs a closed data set closes it.
    ds->SetDesigning(true);
    // Raised an error a few lines above; in design mode the same call closes the data set and
    // returns.
    ds->CheckInactive();
    EXPECT_FALSE(ds->Active());
}

TEST_F(DataSetTest, TheLayersErrorNamesItsDataSetAndCarriesNoCode) {
    TqxOwnedComponent<TTestDataSet> unnamed(new TTestDataSet(nullptr));
    try {
        unnamed->First();
        // Reached only if First raised nothing; without it the test would pass with none of its
        // checks run.
        FAIL();
    } catch (const EqxBaseException& error) {
        EXPECT_EQ(u8(error.Message()), "Orbelle: <unnamed TTestDataSet instance>: " +
                                           u8(qxSDataSetClosed) + " [no error code]");
        EXPECT_EQ(error.GetErrorCode(), 0u);
        // The error string holds only the component and the text; the prefix and the note about
        // the code are part of Message alone.
        EXPECT_EQ(u8(error.GetErrorString()),
                  "<unnamed TTestDataSet instance>: " + u8(qxSDataSetClosed));
    }
    // The cast gives the null pointer a component type, which selects the constructor that takes a
    // component.
    EXPECT_EQ(u8(EqxDataSetError(static_cast<const TqxComponent_BCB*>(nullptr), u"x").Message()),
              "Orbelle: <nil pointer>: x [no error code]");
}

// ---- Block reads, field definitions, destruction --------------------------------------------

TEST_F(DataSetTest, ABlockReadSizePutsTheDataSetInTheBlockReadState) {
    OpenWith(4, 1);
    // A size above zero switches the data set to dsBlockRead, in which it still counts as active;
    // zero takes it back to browsing.
    ds->SetBlockReadSize(512);
    EXPECT_EQ(ds->State(), dsBlockRead);
    EXPECT_TRUE(ds->Active());
    ds->Next(); // through the block-read step
    EXPECT_EQ(ds->ActiveId(), 2);
    ds->SetBlockReadSize(0);
    EXPECT_EQ(ds->State(), dsBrowse);
    ds->SetBlockReadSize(512);
    // Closing in the middle of a block read must also reset the size, otherwise the next open
    // could start with the old one.
    ds->Close();
    EXPECT_EQ(ds->BlockReadSize(), 0);
    EXPECT_EQ(ds->State(), dsInactive);
}

TEST_F(DataSetTest, FieldDefinitionsOfAClosedDataSetOpenTheCursorForInformationOnly) {
    ds->InitFieldDefs();
    EXPECT_EQ(ds->Steps("InternalInitFieldDefs"), 1);
    EXPECT_EQ(ds->Steps("InternalOpen"), 0);
    // The cursor opened for information is closed again at once. InternalOpen never ran and no
    // record buffer was made.
    EXPECT_EQ(ds->Steps("InternalClose"), 1);
    EXPECT_FALSE(ds->Active());
    EXPECT_EQ(ds->allocations, 0);

    ds->Open();
    ds->InitFieldDefs();
    // InternalOpen fills the definitions directly, without the counted step, so the second count
    // comes from the InitFieldDefs call on the open data set.
    EXPECT_EQ(ds->Steps("InternalInitFieldDefs"), 2);
    EXPECT_TRUE(ds->Active());
}

// Records the buffers still alive when the cursor closes.
class TClosingProbe : public TTestDataSet {
public:
    TClosingProbe(TqxComponent_BCB* aOwner, int& aLiveAtClose)
        : TTestDataSet(aOwner), liveAtClose_(aLiveAtClose) {}

protected:
    void InternalClose() override {
        TTestDataSet::InternalClose();
        // Written through a reference to a variable of the test, because the data set no longer
        // exists when the value is checked.
        liveAtClose_ = liveBuffers;
    }

private:
    int& liveAtClose_;
};

TEST_F(DataSetTest, DestroyingAnOpenDataSetClosesItWithoutCloseEvents) {
    int liveAtClose = -1;
    bool closeEvent = false;
    {
        // The inner block destroys the owner and with it the open data set it owns, without a call
        // to Close.
        TqxOwnedComponent<TqxComponent_BCB> owner(new TqxComponent_BCB(nullptr));
        auto* probe = new TClosingProbe(owner.get(), liveAtClose);
        probe->AddRecords(3);
        probe->SetWantedBufferCount(4);
        probe->Open();
        // Installed after the open and only noted if called; the ring of four with its two extra
        // buffers makes the six checked below.
        probe->SetBeforeClose([&](TqxBaseDataSet&) { closeEvent = true; });
        EXPECT_EQ(probe->liveBuffers, 6);
    }
    // A value other than -1 proves that the override ran, so the close happened while the object
    // was still whole and not in a base destructor. Zero means the buffers were freed before the
    // cursor closed.
    EXPECT_EQ(liveAtClose, 0);
    EXPECT_FALSE(closeEvent);
}


// ---- Calculated and lookup fields ----------------------------------------------------------


using qxds_test::TColumnDef;

// A data set of ids and names with a calculated field "podwojone" (the id
// twice).
TqxOwnedComponent<TTestDataSet> calculatingDataSet(int aRecords) {
    // Fields are made by hand here for both columns too, since InternalOpen creates fields itself
    // only while the data set uses default ones. The list of definitions below must match the
    // columns given to the constructor.
    TqxOwnedComponent<TTestDataSet> d(
        new TTestDataSet(nullptr, {{u"id", ftInteger}, {u"nazwa", ftString, 10}}));
    d->SetName(u"ds1");
    d->SetWantedBufferCount(3);
    for (const TColumnDef& column :
         std::vector<TColumnDef>{{u"id", ftInteger}, {u"nazwa", ftString, 10}}) {
        // The cast gives both branches of the choice the same pointer type.
        TqxField* field = column.type == ftInteger
                              ? static_cast<TqxField*>(new TqxIntegerField(d.get()))
                              : new TqxStringField(d.get());
        field->SetFieldName(column.name);
        if (column.size > 0)
            field->SetSize(column.size);
        field->SetDataSet(d.get());
    }
    auto* doubled = new TqxIntegerField(d.get());
    // Has no column of its own; its value lives in the calculated area behind the record, so
    // AppendRecord below passes only the id and the name.
    doubled->SetFieldName(u"podwojone");
    doubled->SetFieldKind(fkCalculated);
    doubled->SetDataSet(d.get());
    d->Open();
    // Record 1 is stored as id 1 with the name "b", since the letter is counted from "a" plus i.
    for (int i = 1; i <= aRecords; ++i)
        d->AppendRecord(
            {TqxVariant(int32_t(i)), TqxVariant(std::u16string(1, char16_t(u'a' + i)))});
    // Handed back closed, so the caller can install its handlers before the first fetch that
    // matters.
    d->Close();
    return d;
}


TEST(CalculatedFieldsTest, OnCalcFieldsRunsOncePerFetchedRecordInTheCalculatedFieldsState) {
    TqxOwnedComponent<TTestDataSet> d = calculatingDataSet(10);
    std::vector<TqxDataSetState> states;
    d->SetOnCalcFields([&](TqxBaseDataSet& aDataSet) {
        // The state is only noted here and checked after the walk, when the number of calls is
        // known as well.
        states.push_back(aDataSet.State());
        TqxField* id = aDataSet.FieldByName(u"id");
        aDataSet.FieldByName(u"podwojone")->SetAsInteger(id->AsInteger() * 2);
    });
    // Filling the data set has already fetched records, so only the difference counts.
    const int fetchesBefore = d->Fetches();
    d->Open();
    // A null byte and the four bytes of an integer. The field starts at offset 0 of that area, and
    // its field number 0 says that no stored column belongs to it.
    EXPECT_EQ(d->CalcFieldsSize(), 1u + 4u);
    TqxField* doubled = d->FieldByName(u"podwojone");
    EXPECT_EQ(doubled->FieldNo(), 0);
    EXPECT_EQ(doubled->Offset(), 0u);
    for (int id = 1; id <= 10; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(doubled->AsInteger(), id * 2);
        d->Next();
    }
    // Once per fetched record: the last fetch answered the end.
    EXPECT_EQ(d->Fetches() - fetchesBefore, 11);
    EXPECT_EQ(states.size(), 10u);
    for (TqxDataSetState state : states)
        EXPECT_EQ(state, dsCalcFields);

    // Outside the calculation a calculated field cannot be written, not even
    // while editing.
    EXPECT_EQ(errorOf([&] { doubled->SetAsInteger(1); }),
              layerMessage(u"Dataset not in edit or insert mode"));
    // The loop ended on the last record, id 10, so all the edits below start from a calculated
    // value of 20.
    d->Edit();
    // Sends the change event for the calculated field directly, to show that the layer looks at
    // the kind of field before it marks the record as modified.
    d->SendDataEvent(deFieldChange, reinterpret_cast<intptr_t>(doubled));
    EXPECT_FALSE(d->Modified()); // a calculated value is no change of the record
    EXPECT_EQ(errorOf([&] { doubled->SetAsInteger(1); }),
              "Orbelle: ds1 (FieldName: podwojone): Field 'podwojone' cannot be modified [no "
              "error code]");
    // With AutoCalcFields a change of a data field recalculates at once; a
    // calculated value does not modify the record.
    d->FieldByName(u"id")->SetAsInteger(21);
    // Writing the id reports a field change, which runs the handler again on the same buffer: 21 *
    // 2 = 42.
    EXPECT_EQ(doubled->AsInteger(), 42);
    d->Cancel();
    d->SetAutoCalcFields(false);
    d->Edit();
    d->FieldByName(u"id")->SetAsInteger(30);
    // Without AutoCalcFields the new id 30 starts no calculation, so the field still shows 20 from
    // the stored id 10.
    EXPECT_EQ(doubled->AsInteger(), 20);
    d->Cancel();
}

TEST(CalculatedFieldsTest, ADataSetWithoutCalculatedFieldsNeverCalculates) {
    TqxOwnedComponent<TTestDataSet> d(new TTestDataSet(nullptr, {{u"id", ftInteger}}));
    d->AddRecords(5);
    int calculations = 0;
    // The handler is installed on purpose: having one is not enough, the data set must also have a
    // calculated field.
    d->SetOnCalcFields([&](TqxBaseDataSet&) { ++calculations; });
    d->Open();
    while (!d->Eof())
        d->Next();
    EXPECT_EQ(d->CalcFieldsSize(), 0u);
    EXPECT_EQ(calculations, 0);
    EXPECT_EQ(d->Steps("CalculateFields"), 0);
}

TEST(CalculatedFieldsTest, ALookupFieldShowsTheValueOfTheLookedUpRecord) {
    TqxOwnedComponent<TTestDataSet> roles(
        new TTestDataSet(nullptr, {{u"kod", ftInteger}, {u"rola", ftString, 12}}));
    roles->SetName(u"role");
    roles->Open();
    roles->AppendRecord({TqxVariant(int32_t(1)), TqxVariant(u"kierownik")});
    roles->AppendRecord({TqxVariant(int32_t(2)), TqxVariant(u"wykonawca")});
    // Stands on record 1, so the later check of the code can show whether the lookups moved the
    // data set and put it back.
    roles->First();

    TqxOwnedComponent<TTestDataSet> people(
        new TTestDataSet(nullptr, {{u"nazwisko", ftString, 20}, {u"kod_roli", ftInteger}}));
    people->SetName(u"osoby");
    auto* surname = new TqxStringField(people.get());
    surname->SetFieldName(u"nazwisko");
    surname->SetDataSet(people.get());
    auto* code = new TqxIntegerField(people.get());
    code->SetFieldName(u"kod_roli");
    code->SetDataSet(people.get());
    auto* role = new TqxStringField(people.get());
    role->SetFieldName(u"rola");
    role->SetSize(12);
    // The value of kod_roli is searched for in the other data set's kod field, and the rola of the
    // record found is shown. A code of 2 therefore gives "wykonawca".
    role->SetFieldKind(fkLookup);
    role->SetKeyFields(u"kod_roli");
    role->SetLookupDataSet(roles.get());
    role->SetLookupKeyFields(u"kod");
    role->SetLookupResultField(u"rola");
    role->SetDataSet(people.get());
    people->Open();
    people->AppendRecord({TqxVariant(u"Nowak"), TqxVariant(int32_t(2))});
    people->AppendRecord({TqxVariant(u"Kowalski"), TqxVariant(int32_t(1))});
    // Code 9 matches no role, and the last row has no code at all. Both leave the lookup field
    // null instead of raising.
    people->AppendRecord({TqxVariant(u"Zieliński"), TqxVariant(int32_t(9))});
    people->AppendRecord({TqxVariant(u"Wiśniewski"), TqxVariant::Null()});

    std::vector<std::u16string> shown;
    for (people->First(); !people->Eof(); people->Next())
        shown.push_back(role->IsNull() ? u"(null)" : role->AsString());
    EXPECT_EQ(shown,
              (std::vector<std::u16string>{u"wykonawca", u"kierownik", u"(null)", u"(null)"}));
    EXPECT_EQ(roles->FieldByName(u"kod")->AsInteger(), 1); // the lookup put it back
    EXPECT_EQ(role->FieldKind(), fkLookup);

    // The lookup data set going away leaves the field without one.
    roles.reset();
    // The field must let go of the destroyed data set, as the First that follows fetches and
    // calculates again and would otherwise use a dead pointer.
    EXPECT_EQ(role->LookupDataSet(), nullptr);
    people->First();
    EXPECT_TRUE(role->IsNull());
}

TEST(CalculatedFieldsTest, ALookupOverSeveralKeyFieldsPassesTheirValuesAsOneArray) {
    TqxOwnedComponent<TTestDataSet> grants(new TTestDataSet(
        nullptr, {{u"rok", ftInteger}, {u"nr", ftInteger}, {u"tytul", ftString, 20}}));
    grants->Open();
    grants->AppendRecord({TqxVariant(int32_t(2024)), TqxVariant(int32_t(1)), TqxVariant(u"A")});
    grants->AppendRecord({TqxVariant(int32_t(2024)), TqxVariant(int32_t(2)), TqxVariant(u"B")});
    grants->AppendRecord({TqxVariant(int32_t(2025)), TqxVariant(int32_t(1)), TqxVariant(u"C")});

    // Lookup itself: several key values as an array, several results as one.
    using TArray = TqxVariant::TArray;
    // With several result fields the answer is an array in the order they were named: title first,
    // then number. A single result field gives the plain value.
    EXPECT_EQ(grants->Lookup(u"rok;nr", TArray{TqxVariant(int32_t(2025)), TqxVariant(int32_t(1))},
                             u"tytul;nr"),
              TqxVariant(TArray{TqxVariant(u"C"), TqxVariant(int32_t(1))}));
    // Year 2025 and number 2 both occur, but in different records. All keys must match in one
    // record, so the answer is null.
    EXPECT_TRUE(
        grants->Lookup(u"rok;nr", TArray{TqxVariant(int32_t(2025)), TqxVariant(int32_t(2))}, u"tytul")
            .IsNull());

    TqxOwnedComponent<TTestDataSet> works(
        new TTestDataSet(nullptr, {{u"g_rok", ftInteger}, {u"g_nr", ftInteger}}));
    for (const char16_t* name : {u"g_rok", u"g_nr"}) {
        auto* key = new TqxIntegerField(works.get());
        key->SetFieldName(name);
        key->SetDataSet(works.get());
    }
    auto* title = new TqxStringField(works.get());
    title->SetFieldName(u"tytul");
    title->SetSize(20);
    title->SetFieldKind(fkLookup);
    // The key fields pair up by position with those of the lookup data set: g_rok with rok, g_nr
    // with nr. Changing the order in one list only would compare the wrong columns.
    title->SetKeyFields(u"g_rok;g_nr");
    title->SetLookupDataSet(grants.get());
    title->SetLookupKeyFields(u"rok;nr");
    title->SetLookupResultField(u"tytul");
    title->SetDataSet(works.get());
    works->Open();
    works->AppendRecord({TqxVariant(int32_t(2024)), TqxVariant(int32_t(2))});
    works->AppendRecord({TqxVariant(int32_t(2025)), TqxVariant(int32_t(1))});
    works->AppendRecord({TqxVariant(int32_t(2025)), TqxVariant(int32_t(7))});
    // One missing part is enough to make the lookup null, even though the year alone occurs in the
    // other data set.
    works->AppendRecord({TqxVariant(int32_t(2024)), TqxVariant::Null()}); // a part missing

    std::vector<std::u16string> shown;
    for (works->First(); !works->Eof(); works->Next())
        shown.push_back(title->IsNull() ? u"(null)" : title->AsString());
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"B", u"C", u"(null)", u"(null)"}));
}

// ---- Bookmarks ------------------------------------------------------------------------------

TEST_F(DataSetTest, ABookmarkLeadsBackToItsRecordAfterScrolling) {
    ds->RecordEvents();
    OpenWith(100, 5);
    // 41 moves from record 1 lead to record 42. Its bookmark is the four-byte serial and not a
    // position.
    ds->MoveBy(41);
    ASSERT_EQ(ds->ActiveId(), 42);
    const TqxBookmark mark = ds->GetBookmark();
    ASSERT_EQ(mark.size(), 4u);
    EXPECT_EQ(ds->BookmarkSize(), 4);
    // Ends on record 90, far outside any five-record window around 42, so the bookmark has to move
    // the cursor and fill the window again.
    ds->Last();
    ds->MoveBy(-10);
    ds->journal.clear();
    ds->GotoBookmark(mark);
    EXPECT_EQ(ds->ActiveId(), 42);
    EXPECT_EQ(ds->WindowIds(), (Ids{40, 41, 42, 43, 44})); // centred
    // The window is replaced as a whole, so DataSetChange is sent and no DataSetScroll.
    EXPECT_EQ(ds->journal,
              (Strings{"CheckBrowseMode", "BeforeScroll", "DataSetChange", "AfterScroll"}));
    // Its string form names the same record.
    ds->First();
    // The string is just the bookmark's bytes, so it can be made and compared byte by byte; the
    // bytes may include zeros, which is why the iterators are used.
    ds->SetBookmarkStr(std::string(mark.begin(), mark.end()));
    EXPECT_EQ(ds->ActiveId(), 42);
    EXPECT_EQ(ds->BookmarkStr(), std::string(mark.begin(), mark.end()));
    // An empty bookmark goes nowhere; freeing one empties it.
    ds->GotoBookmark({});
    EXPECT_EQ(ds->ActiveId(), 42);
    TqxBookmark copy = mark;
    TqxBaseDataSet::FreeBookmark(copy);
    EXPECT_TRUE(copy.empty());
}

TEST_F(DataSetTest, BookmarksCompareByTheirRecordsOrder) {
    OpenWith(10, 3);
    ds->MoveBy(2);
    const TqxBookmark third = ds->GetBookmark();
    ds->MoveBy(5);
    const TqxBookmark eighth = ds->GetBookmark();
    // The serials are first turned into positions in the store, and the positions are compared.
    // The result follows the order of the records and not the size of the serials.
    EXPECT_EQ(ds->CompareBookmarks(third, eighth), -1);
    EXPECT_EQ(ds->CompareBookmarks(eighth, third), 1);
    EXPECT_EQ(ds->CompareBookmarks(third, third), 0);
    // An empty bookmark sorts after one that names a record, and two empty ones are equal.
    EXPECT_EQ(ds->CompareBookmarks({}, third), 1);
    EXPECT_EQ(ds->CompareBookmarks(third, {}), -1);
    EXPECT_EQ(ds->CompareBookmarks({}, {}), 0);
}

TEST_F(DataSetTest, ABookmarkTurnsInvalidWhenItsRecordIsDeleted) {
    OpenWith(5, 3);
    ds->MoveBy(2);
    const TqxBookmark mark = ds->GetBookmark();
    EXPECT_TRUE(ds->BookmarkValid(mark));
    // Removes the marked record. Serials are never handed out twice, so the old bookmark cannot
    // come to mean another record.
    ds->Delete();
    EXPECT_FALSE(ds->BookmarkValid(mark));
    // The length is right, so the bookmark passes the size check and the error comes from the
    // search for the serial.
    EXPECT_EQ(errorOf([&] { ds->GotoBookmark(mark); }), layerMessage(qxSRecordNotFound));
}

TEST_F(DataSetTest, ABookmarkOfTheWrongLengthIsRefused) {
    OpenWith(5, 3);
    ds->Next();
    // One byte too few for the first and one too many for the second. The first four bytes of the
    // longer one are the serial of a real record, so only its length can give it away.
    for (const TqxBookmark& wrong : {TqxBookmark{1}, TqxBookmark{1, 0, 0, 0, 0}}) {
        SCOPED_TRACE(wrong.size());
        EXPECT_EQ(errorOf([&] { ds->GotoBookmark(wrong); }), layerMessage(qxSBookmarkMismatch));
        EXPECT_EQ(ds->ActiveId(), 2);
        EXPECT_FALSE(ds->BookmarkValid(wrong));
    }
    // The length is checked before the cursor step is called, so a refused bookmark cannot move
    // the cursor and record 2 stays active.
    EXPECT_EQ(ds->Steps("InternalGotoBookmark"), 0);
}

TEST_F(DataSetTest, OnlyARecordOfTheCursorHasABookmark) {
    EXPECT_TRUE(ds->GetBookmark().empty()); // closed
    OpenWith(0, 3);
    EXPECT_TRUE(ds->GetBookmark().empty()); // empty
    ds->Append();
    EXPECT_FALSE(ds->BookmarkAvailable()); // a new record is not stored yet
    EXPECT_TRUE(ds->GetBookmark().empty());
    ds->SetActiveRecord(1, 10);
    ds->Post();
    // Storing the record gave it a serial and wrote that into the buffer, so there is now
    // something for a bookmark to hold.
    EXPECT_TRUE(ds->BookmarkAvailable());
    EXPECT_EQ(ds->GetBookmark().size(), 4u);
}

} // namespace qxdsDataSet_test
