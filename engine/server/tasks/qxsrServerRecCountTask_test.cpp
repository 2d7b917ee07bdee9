// A cursor's asynchronous record count: the count on a twin of the cursor
// on its own thread, and the counts answered at once. The work is held at
// a snapshot when a test needs it still running (events, no sleeps).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/server/tasks/qxsrServerRecCountTask.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerRecCountTask_test {

constexpr int32_t kId = 0;
constexpr int32_t kGroup = 1;
constexpr int32_t kById = 1;

// Holds the count at its first snapshot until let go; counts the
// snapshots and remembers what each had counted.
class SnapshotGate {
public:
    explicit SnapshotGate(bool aHold) : hold_(aHold) {
        TqxServerGetRecCountTaskInfo::SetSnapshotHook([this](uint32_t aCounted) {
            counted.push_back(aCounted);
            if (hold_.exchange(false)) {
                paused.SignalEvent();
                resume.WaitFor(0);
            }
        });
    }
    ~SnapshotGate() { TqxServerGetRecCountTaskInfo::SetSnapshotHook(nullptr); }

    TqxEvent paused;
    TqxEvent resume;
    // Written by the work only; read once it has stopped.
    std::vector<uint32_t> counted;

private:
    std::atomic<bool> hold_;
};

class ServerRecCount : public ServerIndexTest {
protected:
    // Table T (Id, Group = Id mod 7; ById) with Id 1..aCount.
    void MakeTable(int32_t aCount) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Group", u"", qxtInt32, 0, 0, false);
        AddKey(*dictionary.EnsureIndicesDescriptor(), u"ById", false).Add(kId);
        ASSERT_EQ(database->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxServerTableCursor& cursor = Cursor();
        TqxServerBaseTable& table = cursor.Table();
        {
            TqxServerTransaction trans(Buffers(), session, false, false, false);
            for (int32_t id = 1; id <= aCount; ++id) {
                const std::vector<uint8_t> record = Record(cursor, id);
                TqxRefNr refNr = 0;
                table.sbtRecordEngine->AddRecord(&trans, refNr, record.data());
                ASSERT_EQ(table.sbtIndicesEngine->InsertKeys(&trans, refNr, record.data(), nullptr),
                          0u);
            }
            trans.Commit();
        }
        EXPECT_EQ(cursor.Close(), 0u);
    }
    static std::vector<uint8_t> Record(TqxServerTableCursor& aCursor, int32_t aId) {
        TqxFieldsDescriptor& fields = *aCursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(aId));
        fields.fsdSetFieldByIndexAsVariant(record.data(), kGroup, TqxVariant(aId % 7));
        return record;
    }
    TqxServerTableCursor& Cursor(int32_t aIndex = kById) {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, u"T", u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        // A table that does not open ends the test, not the test program.
        if (opened == nullptr)
            throw std::runtime_error("table T does not open");
        auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
        EXPECT_EQ(cursor.SwitchToIndex(u"", aIndex, false), 0u);
        return cursor;
    }
    // The Ids the key filter of Narrow(aFrom, ...) leaves out.
    static std::pair<int32_t, int32_t> GapOf(int32_t aFrom) { return {aFrom + 100, aFrom + 199}; }
    // Whether Id aId passes the filters of Narrow(aFrom, ...).
    static bool Passes(int32_t aId, int32_t aFrom) {
        return aId % 7 != 3 && (aId < GapOf(aFrom).first || aId > GapOf(aFrom).second);
    }
    // Ids aFrom..aTo (inclusive), Group other than 3 (record filter), Id
    // outside GapOf(aFrom) (key filter).
    static void Narrow(TqxServerTableCursor& aCursor, int32_t aFrom, int32_t aTo) {
        const std::vector<uint8_t> from = Record(aCursor, aFrom);
        const std::vector<uint8_t> to = Record(aCursor, aTo);
        ASSERT_EQ(aCursor.RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true),
                  0u);
        TqxCANExprBuilder b;
        TqxFilterID filter = 0;
        ASSERT_EQ(aCursor.FilterAddExpression(b.Build(b.Compare(qxcoNotEqual, false, 0,
                                                                b.Field(2, "Group"),
                                                                b.Int32Constant(3))),
                                              filter),
                  0u)
            << qxTestLastError().second;
        ASSERT_EQ(aCursor.FilterActivate(filter), 0u);
        TqxCANExprBuilder k;
        const auto below = k.Compare(qxcoLess, false, 0, k.Field(1, "Id"),
                                     k.Int32Constant(GapOf(aFrom).first));
        const auto above = k.Compare(qxcoGreater, false, 0, k.Field(1, "Id"),
                                     k.Int32Constant(GapOf(aFrom).second));
        TqxKeyFilterID keyFilter = 0;
        ASSERT_EQ(aCursor.KeyFilterAddExpression(k.Build(k.Binary(qxcoOr, below, above)),
                                                 keyFilter),
                  0u)
            << qxTestLastError().second;
        ASSERT_EQ(aCursor.KeyFilterActivate(keyFilter), 0u);
    }
    // The records a walk of aCursor meets from its beginning.
    static uint32_t Walk(TqxServerTableCursor& aCursor) {
        EXPECT_EQ(aCursor.FilterSetTimeout(0), 0u);
        EXPECT_EQ(aCursor.SetToBegin(), 0u);
        uint32_t count = 0;
        uint32_t code = 0;
        while ((code = aCursor.RecordGetNext(qxltNoLock, nullptr)) == 0)
            ++count;
        EXPECT_EQ(code, qxeAtEndOfTable);
        return count;
    }
    static TqxTaskStatus Finish(TqxAbstractTaskInfo* aTask) { return finishTask(aTask); }
    static bool Threaded(TqxAbstractTaskInfo* aTask) {
        return dynamic_cast<TqxServerGetRecCountTaskInfo*>(aTask) != nullptr;
    }
    // A count of aCursor on its own thread, held by aGate at its first
    // snapshot.
    static TqxAbstractTaskInfo* StartHeld(TqxServerTableCursor& aCursor,
                                          TqxRecordCountOption aOption, SnapshotGate& aGate) {
        TqxAbstractTaskInfo* task = nullptr;
        EXPECT_EQ(aCursor.GetRecordCountExAsync(aOption, task), 0u);
        EXPECT_TRUE(Threaded(task));
        aGate.paused.WaitFor(30000);
        return task;
    }
};

TEST_F(ServerRecCount, AFilteredRangeCountOver100kRecordsAgreesWithTheSynchronousCountAndAWalk) {
    MakeTable(100000);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1001, 95000);
    const struct {
        TqxRecordCountOption option;
        uint32_t expected;
    } cases[] = {
        // The range alone: Ids 1001..95000.
        {rcoRangedKeyCount, 94000},
        // Without Group 3 and the key filter's gap.
        {rcoServerFilteredKeyCount, 0},
        {rcoClientFilteredKeyCount, 0},
    };
    uint32_t filtered = 0;
    for (int32_t id = 1001; id <= 95000; ++id)
        filtered += Passes(id, 1001) ? 1 : 0;
    const uint32_t walked = Walk(cursor);
    EXPECT_EQ(walked, filtered);
    // The client's cursor stays where the count found it.
    ASSERT_EQ(cursor.SetToBegin(), 0u);
    ASSERT_EQ(cursor.RecordGetNext(qxltNoLock, nullptr), 0u);
    std::vector<uint8_t> before(size_t(cursor.Table().sbtFieldsDescriptor->GetRecordLength()));
    ASSERT_EQ(cursor.RecordGet(qxltNoLock, before.data()), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.option));
        const uint32_t expected = c.expected != 0 ? c.expected : filtered;
        uint32_t synchronous = 0;
        ASSERT_EQ(cursor.GetRecordCountEx(c.option, synchronous, false), 0u);
        EXPECT_EQ(synchronous, expected);
        TqxAbstractTaskInfo* task = nullptr;
        ASSERT_EQ(cursor.GetRecordCountExAsync(c.option, task), 0u) << qxTestLastError().second;
        ASSERT_NE(task, nullptr);
        EXPECT_TRUE(Threaded(task));
        const TqxTaskStatus status = Finish(task);
        EXPECT_EQ(status.tsErrorCode, 0u) << qxUtf16ToUtf8(status.tsErrorMessage);
        EXPECT_EQ(status.tsTotalRecs, 100000u);
        EXPECT_EQ(status.tsRecsRead, expected);
        EXPECT_EQ(status.tsRecsWritten, expected);
        std::vector<uint8_t> after(before.size());
        ASSERT_EQ(cursor.RecordGet(qxltNoLock, after.data()), 0u);
        EXPECT_EQ(after, before);
    }
    EXPECT_EQ(cursor.Close(), 0u);
}

// The count takes no lock of the session: the client's thread reads, posts
// and counts through the same session and cursor while the work is held.
TEST_F(ServerRecCount, WhileACountRunsItsClientUsesTheSessionFreely) {
    MakeTable(3000);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1, 2000);
    uint32_t expected = 0;
    ASSERT_EQ(cursor.GetRecordCountEx(rcoServerFilteredKeyCount, expected, false), 0u);
    SnapshotGate gate(true);
    TqxAbstractTaskInfo* task = StartHeld(cursor, rcoServerFilteredKeyCount, gate);
    // Any refusal of the session lock would be raised here.
    EXPECT_NO_THROW({
        std::vector<uint8_t> record(size_t(cursor.Table().sbtFieldsDescriptor->GetRecordLength()));
        EXPECT_EQ(cursor.SetToBegin(), 0u);
        EXPECT_EQ(cursor.RecordGetNext(qxltNoLock, record.data()), 0u);
        record = Record(cursor, 5000);
        EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
        EXPECT_EQ(database->TransactionStart(false, false), 0u);
        record = Record(cursor, 5001);
        EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        EXPECT_EQ(database->TransactionCommit(), 0u);
        uint32_t count = 0;
        EXPECT_EQ(cursor.GetRecordCountEx(rcoTotalRecordCount, count, false), 0u);
        EXPECT_EQ(count, 3002u);
        TqxAbstractCursor* other = nullptr;
        EXPECT_EQ(database->CursorOpen(other, u"T", u"", omReadOnly, smShared, 0, false), 0u);
        EXPECT_EQ(other->Close(), 0u);
    });
    gate.resume.SignalEvent();
    const TqxTaskStatus status = Finish(task);
    EXPECT_EQ(status.tsErrorCode, 0u);
    // The records posted lie outside the range.
    EXPECT_EQ(status.tsRecsRead, expected);
    EXPECT_EQ(cursor.Close(), 0u);
}

TEST_F(ServerRecCount, ACancelAfterTheCountEndedKeepsItsResult) {
    MakeTable(300);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1, 250);
    uint32_t expected = 0;
    ASSERT_EQ(cursor.GetRecordCountEx(rcoServerFilteredKeyCount, expected, false), 0u);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(cursor.GetRecordCountExAsync(rcoServerFilteredKeyCount, task), 0u);
    ASSERT_TRUE(Threaded(task));
    TqxTaskStatus status = awaitTask(task);
    bool completed = false;
    EXPECT_EQ(task->Cancel(), 0u);
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsErrorCode, 0u);
    EXPECT_EQ(status.tsRecsRead, expected);
    task->Free();
    EXPECT_EQ(cursor.Close(), 0u);
}

TEST_F(ServerRecCount, ACancelEndsTheCountWith13062) {
    MakeTable(2000);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1, 1500);
    SnapshotGate gate(true);
    TqxAbstractTaskInfo* task = StartHeld(cursor, rcoClientFilteredKeyCount, gate);
    EXPECT_EQ(task->Cancel(), 0u);
    bool completed = false;
    TqxTaskStatus status;
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    gate.resume.SignalEvent();
    status = Finish(task);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    // The work stopped at the snapshot it was held at.
    EXPECT_EQ(gate.counted.size(), 1u);
    EXPECT_EQ(cursor.Close(), 0u);
}

// Closing the cursor cancels its count and waits for the work; the task
// stays its client's, who frees it afterwards.
TEST_F(ServerRecCount, ClosingTheCursorStopsItsCountAndLeavesTheTask) {
    MakeTable(2000);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1, 1500);
    SnapshotGate gate(true);
    TqxAbstractTaskInfo* task = StartHeld(cursor, rcoServerFilteredKeyCount, gate);
    // The close waits for the held work, so it runs on a thread of its own.
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(cursor.Close(), 0u);
        closed = true;
    });
    // The close has cancelled the task before it waits for the work.
    bool completed = false;
    TqxTaskStatus status;
    do
        EXPECT_EQ(task->GetStatus(completed, status), 0u);
    while (!completed);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    gate.resume.SignalEvent();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsErrorCode, qxeUpdateAborted);
    task->Free();
    // A database closed with its cursor's count running goes the same way.
    TqxServerTableCursor& again = Cursor();
    Narrow(again, 1, 1500);
    SnapshotGate second(true);
    task = StartHeld(again, rcoServerFilteredKeyCount, second);
    std::thread dropper([&] { EXPECT_EQ(database->Close(), 0u); });
    do
        EXPECT_EQ(task->GetStatus(completed, status), 0u);
    while (!completed);
    second.resume.SignalEvent();
    dropper.join();
    database = nullptr;
    EXPECT_EQ(Finish(task).tsErrorCode, qxeUpdateAborted);
}

TEST_F(ServerRecCount, CountsATwinCannotSeeAreAnsweredFinishedWithTheSynchronousCount) {
    MakeTable(700);
    TqxServerTableCursor& cursor = Cursor();
    Narrow(cursor, 1, 800);
    uint32_t committed = 0;
    ASSERT_EQ(cursor.GetRecordCountEx(rcoServerFilteredKeyCount, committed, false), 0u);
    // Inside the client's transaction: its own uncommitted record counts.
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    std::vector<uint8_t> added = Record(cursor, 701);
    ASSERT_TRUE(Passes(701, 1));
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, added.data()), 0u) << qxTestLastError().second;
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(cursor.GetRecordCountExAsync(rcoServerFilteredKeyCount, task), 0u);
    EXPECT_FALSE(Threaded(task));
    bool completed = false;
    TqxTaskStatus status;
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsRecsRead, committed + 1);
    task->Free();
    ASSERT_EQ(cursor.RangeReset(), 0u);
    ASSERT_EQ(cursor.GetRecordCountExAsync(rcoRangedKeyCount, task), 0u);
    EXPECT_FALSE(Threaded(task));
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsRecsRead, 701u);
    task->Free();
    ASSERT_EQ(database->TransactionRollback(), 0u);

    // A callback filter is called on the client's thread: counted here while
    // the count keeps it, on the twin when the count takes filters off.
    TqxServerTableCursor& other = Cursor();
    TqxFilterID id = 0;
    ASSERT_EQ(other.FilterAddCallback(
                  nullptr, [](void*, const uint8_t* aRecord) { return aRecord[0] % 2 == 0; }, id),
              0u);
    ASSERT_EQ(other.FilterActivate(id), 0u);
    ASSERT_EQ(other.GetRecordCountExAsync(rcoClientFilteredKeyCount, task), 0u);
    EXPECT_FALSE(Threaded(task));
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsRecsRead, 350u);
    task->Free();
    ASSERT_EQ(other.GetRecordCountExAsync(rcoRangedKeyCount, task), 0u);
    EXPECT_TRUE(Threaded(task));
    EXPECT_EQ(Finish(task).tsRecsRead, 700u);
    EXPECT_EQ(other.Close(), 0u);
    EXPECT_EQ(cursor.Close(), 0u);
}

// Counts the quick count answers: finished at once with the count as read
// and total; an empty table's count is 0 of 0, which is 0 %.
TEST_F(ServerRecCount, QuickCountsAreFinishedTasks) {
    MakeTable(250);
    TqxServerTableCursor& cursor = Cursor();
    const struct {
        int32_t index;
        TqxRecordCountOption option;
    } cases[] = {
        {kById, rcoTotalKeyCount},           {kById, rcoRangedKeyCount},
        {kById, rcoClientFilteredKeyCount},  {-1, rcoServerFilteredKeyCount},
        {-1, rcoTotalRecordCount},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.option));
        ASSERT_EQ(cursor.SwitchToIndex(u"", c.index, false), 0u);
        TqxAbstractTaskInfo* task = nullptr;
        ASSERT_EQ(cursor.GetRecordCountExAsync(c.option, task), 0u);
        EXPECT_FALSE(Threaded(task));
        bool completed = false;
        TqxTaskStatus status;
        EXPECT_EQ(task->GetStatus(completed, status), 0u);
        EXPECT_TRUE(completed);
        EXPECT_EQ(status.tsRecsRead, 250u);
        EXPECT_EQ(status.tsTotalRecs, 250u);
        EXPECT_EQ(status.tsPercentDone, 100);
        // Nothing to cancel.
        EXPECT_EQ(task->Cancel(), 0u);
        EXPECT_EQ(task->GetStatus(completed, status), 0u);
        EXPECT_EQ(status.tsErrorCode, 0u);
        task->Free();
    }
    EXPECT_EQ(cursor.Close(), 0u);
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"Empty", u"", dictionary, tsPersistent, false), 0u);
    TqxAbstractCursor* empty = nullptr;
    ASSERT_EQ(database->CursorOpen(empty, u"Empty", u"", omReadOnly, smShared, 0, false), 0u);
    TqxAbstractTaskInfo* task = nullptr;
    ASSERT_EQ(empty->GetRecordCountAsync(task), 0u);
    bool completed = false;
    TqxTaskStatus status;
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    EXPECT_EQ(status.tsRecsRead, 0u);
    EXPECT_EQ(status.tsTotalRecs, 0u);
    EXPECT_EQ(status.tsPercentDone, 0);
    task->Free();
    EXPECT_EQ(empty->Close(), 0u);
}

TEST_F(ServerRecCount, SnapshotsComeEveryHundredthOfTheTotal) {
    EXPECT_EQ(TqxServerGetRecCountTaskInfo::SnapshotEvery(0), 1u);
    EXPECT_EQ(TqxServerGetRecCountTaskInfo::SnapshotEvery(99), 1u);
    EXPECT_EQ(TqxServerGetRecCountTaskInfo::SnapshotEvery(250), 2u);
    MakeTable(2500);
    const struct {
        int32_t to;
        uint32_t counted;
    } cases[] = {{2500, 2500}, {60, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        TqxServerTableCursor& cursor = Cursor();
        const std::vector<uint8_t> from = Record(cursor, 1);
        const std::vector<uint8_t> to = Record(cursor, c.to);
        ASSERT_EQ(cursor.RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true),
                  0u);
        SnapshotGate gate(false);
        TqxAbstractTaskInfo* task = nullptr;
        ASSERT_EQ(cursor.GetRecordCountExAsync(rcoRangedKeyCount, task), 0u);
        ASSERT_TRUE(Threaded(task));
        const TqxTaskStatus status = Finish(task);
        EXPECT_EQ(status.tsRecsRead, c.counted);
        // The total is the key count, 2500: every 25 records.
        ASSERT_EQ(gate.counted.size(), c.counted / 25);
        for (size_t n = 0; n < gate.counted.size(); ++n)
            EXPECT_EQ(gate.counted[n], 25 * (n + 1));
        EXPECT_EQ(cursor.Close(), 0u);
    }
}

} // namespace qxsrServerRecCountTask_test
