/*
 * Drives the portal with several threads and the thread-state table directly. Readers are parked
 * inside the portal while the main thread looks at the counter or lets a writer ask, and events
 * set by each side fix the order. What a thread leaves in plain variables is read only after a
 * join, or after an event the thread sets later. Waits through the helper are bounded, but the
 * portal's own waits are not, so a lost wake-up there shows as a hanging test.
 */
#include "engine/ll/threads/qxllSyncPortal.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"

namespace qxllSyncPortal_test {

constexpr uint32_t kBound = 60000; // ms: a generous bound for every wait

bool Wait(TqxpEvent& e) {
    return e.Wait(kBound) == qxpwSignalled;
}

// Counts arrivals; the last of n sets the event.
class Arrivals {
public:
    // n must match the number of arrivals: the atomic decrement lets one thread alone see 0. The
    // event then stays set, so WaitAll also succeeds when called after the last arrival.
    explicit Arrivals(int n) : left_(n) {}
    void Arrive() {
        if (--left_ == 0)
            all_.Set();
    }
    bool WaitAll() { return Wait(all_); }

private:
    std::atomic<int> left_;
    TqxpEvent all_{true, false};
};

// A thread that enters the portal for reading and stays until told to leave.
class Reader {
public:
    explicit Reader(TqxInternalReadWritePortal& p, std::atomic<int>* leaving = nullptr)
        : thread_([this, &p, leaving] {
              p.BeginRead();
              in_.Set();
              Wait(leave_);
              // Counted before EndRead, because a writer let in by this EndRead must already find
              // the reader counted.
              if (leaving)
                  ++*leaving;
              p.EndRead();
          }) {
        EXPECT_TRUE(Wait(in_));
    }
    ~Reader() { Leave(); }
    // When this returns after the join, EndRead has finished. The destructor's call after an
    // explicit Leave finds nothing left to join.
    void Leave() {
        leave_.Set();
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Declared before thread_, so that both events exist when the thread starts to use them.
    TqxpEvent in_{true, false}, leave_{true, false};
    std::thread thread_;
};

TEST(Portal, CounterShowsReadersAndWriter) {
    TqxInternalReadWritePortal p;
    EXPECT_EQ(p.Counter(), 65535);
    {
        Reader a(p), b(p), c(p);
        EXPECT_EQ(p.Counter(), 65532);
    }
    EXPECT_EQ(p.Counter(), 65535);
    EXPECT_TRUE(p.BeginWrite());
    EXPECT_EQ(p.Counter(), 0);
    p.EndWrite();
    EXPECT_EQ(p.Counter(), 65535);
}

TEST(Portal, NestedReadsCountOnceAndTheWritersReadsNotAtAll) {
    TqxInternalReadWritePortal p;
    p.BeginRead();
    EXPECT_EQ(p.Counter(), 65534);
    p.BeginRead();
    EXPECT_EQ(p.Counter(), 65534);
    p.EndRead();
    EXPECT_EQ(p.Counter(), 65534);
    p.EndRead();
    EXPECT_EQ(p.Counter(), 65535);

    EXPECT_TRUE(p.BeginWrite());
    EXPECT_TRUE(p.BeginWrite()); // nested write
    // For the writer, reads change only tsCount: BeginRead and EndRead see its id in rwpWriterID
    // and leave the counter alone, so it stays 0.
    p.BeginRead();
    p.BeginRead();
    EXPECT_EQ(p.Counter(), 0);
    p.EndRead();
    p.EndRead();
    EXPECT_EQ(p.Counter(), 0);
    p.EndWrite();
    EXPECT_EQ(p.Counter(), 0);
    p.EndWrite();
    EXPECT_EQ(p.Counter(), 65535);
    EXPECT_EQ(p.Generation(), 1u); // the nested write granted nothing new
}

TEST(Portal, ReaderAsksToWriteAndWaitsForTheOtherReaders) {
    TqxInternalReadWritePortal p;
    std::atomic<int> leaving{0};
    auto b = std::make_unique<Reader>(p, &leaving);
    auto c = std::make_unique<Reader>(p, &leaving);
    TqxpEvent asking(true, false), wrote(true, false), ended(true, false);
    int32_t whileWriting = 0, afterWrite = 0;
    int othersGone = 0;
    bool granted = false;
    std::thread a([&] {
        // With both others still inside, the counter is 65532 after this read and 65533 once
        // BeginWrite gives the read's share back. The two leaving readers bring it to 65535; the
        // writer takes 65535 and then its own 1 again, giving -1. EndWrite adds 65535, which
        // leaves 65534.
        p.BeginRead();
        asking.Set();
        granted = p.BeginWrite();
        othersGone = leaving.load();
        whileWriting = p.Counter();
        p.EndWrite();
        afterWrite = p.Counter();
        wrote.Set();
        Wait(ended);
        p.EndRead();
    });
    ASSERT_TRUE(Wait(asking));
    b->Leave();
    c->Leave();
    ASSERT_TRUE(Wait(wrote));
    EXPECT_TRUE(granted);
    EXPECT_EQ(othersGone, 2);
    EXPECT_EQ(whileWriting, -1); // its own read still counted
    EXPECT_EQ(afterWrite, 65534);
    EXPECT_EQ(p.Counter(), 65534);
    ended.Set();
    a.join();
    EXPECT_EQ(p.Counter(), 65535);
}

TEST(Portal, WriterExcludesNewReadersUntilItEnds) {
    TqxInternalReadWritePortal p;
    ASSERT_TRUE(p.BeginWrite());
    std::atomic<bool> read{false};
    TqxpEvent starting(true, false);
    std::thread r([&] {
        starting.Set();
        p.BeginRead();
        read = true;
        p.EndRead();
    });
    ASSERT_TRUE(Wait(starting));
    // Holds whether or not the thread has reached BeginRead yet, since no read is granted while
    // the main thread holds the write lock.
    EXPECT_FALSE(read);
    p.EndWrite();
    r.join();
    EXPECT_TRUE(read);
    EXPECT_EQ(p.Counter(), 65535);
}

TEST(Portal, BeginWriteAnswersFalseWhenAnotherWriterWentFirst) {
    // Two writers wait behind a reader; when it leaves, the first to get in
    // answers true and the second, which waited through that grant, false.
    // The one schedule where the second asks only after the first wrote (and
    // so also answers true) is possible but rare; a few rounds show both.
    bool sawFalse = false;
    for (int round = 0; round < 50 && !sawFalse; ++round) {
        TqxInternalReadWritePortal p;
        Reader reader(p);
        bool results[2] = {};
        Arrivals asking(2);
        std::vector<std::thread> writers;
        for (int w = 0; w < 2; ++w)
            writers.emplace_back([&, w] {
                asking.Arrive();
                // If both ask at generation 0, the first grant makes it 1, which is 0 + 1, so
                // true; the second makes it 2, so false. Whoever is granted first has read 0, so
                // at least one answer is true.
                results[w] = p.BeginWrite();
                p.EndWrite();
            });
        ASSERT_TRUE(asking.WaitAll());
        reader.Leave();
        for (auto& t : writers)
            t.join();
        EXPECT_TRUE(results[0] || results[1]);
        EXPECT_EQ(p.Generation(), 2u);
        sawFalse = !results[0] || !results[1];
    }
    EXPECT_TRUE(sawFalse);
}

TEST(Portal, EndWriteByANonWriterFailsAnAssertion) {
    TqxInternalReadWritePortal p;
    // EndWrite checks the writer's id before it changes anything, so the failing calls leave the
    // counts alone and the last EndWrite still matches the one BeginWrite.
    EXPECT_THROW(p.EndWrite(), EAssertionFailed);
    ASSERT_TRUE(p.BeginWrite());
    std::thread([&] { EXPECT_THROW(p.EndWrite(), EAssertionFailed); }).join();
    p.EndWrite();
}

TEST(Portal, ReleaseWaitsUntilEveryoneHasLeft) {
    auto* p = new TqxInternalReadWritePortal;
    std::atomic<int> leaving{0};
    Reader reader(*p, &leaving);
    TqxpEvent releasing(true, false);
    int leftBeforeRelease = -1;
    std::thread destroyer([&] {
        releasing.Set();
        qxReleaseAndNil(p);
        // The release needs the write lock, and so the reader's EndRead; the reader adds itself to
        // leaving just before that, hence 1.
        leftBeforeRelease = leaving.load();
    });
    ASSERT_TRUE(Wait(releasing));
    reader.Leave();
    destroyer.join();
    EXPECT_EQ(leftBeforeRelease, 1);
    EXPECT_EQ(p, nullptr);
}

TEST(ThreadStates, IdsOfOneBucketKeepSeparateEntriesAndFreeEntriesAreReused) {
    // Each of these ids has a single byte of 1, so both fall in bucket 1, as does 0x00010000
    // below. For 0x12345678 the bytes combine to 0x26, 0x70 and then 0x08: bucket 8.
    EXPECT_EQ(TqxThreadStates::BucketOf(0x00000001), TqxThreadStates::BucketOf(0x00000100));
    EXPECT_EQ(TqxThreadStates::BucketOf(0x12345678), (0x12 ^ 0x34 ^ 0x56 ^ 0x78) & 0xF);
    TqxThreadStates states;
    TqxThreadState* a = states.Acquire(0x00000001);
    TqxThreadState* b = states.Acquire(0x00000100);
    EXPECT_NE(a, b);
    a->tsCount = 3;
    b->tsCount = 5;
    EXPECT_EQ(states.Acquire(0x00000001), a);
    EXPECT_EQ(states.Acquire(0x00000100), b);
    EXPECT_EQ(a->tsInUse.load(), -1);
    // Release does not clear tsCount. Left at 3, it would make the next owner's first BeginRead
    // look nested and take no share of the counter.
    a->tsCount = 0;
    TqxThreadStates::Release(a);
    EXPECT_EQ(a->tsID.load(), 0u);
    EXPECT_EQ(a->tsInUse.load(), 0);
    // Another thread of the same bucket takes the freed entry.
    EXPECT_EQ(states.Acquire(0x00010000), a);
    EXPECT_EQ(a->tsID.load(), 0x00010000u);
}

TEST(Portal, CreateAndReadRacePublishesOnePortal) {
    for (bool write : {false, true}) {
        std::atomic<TqxInternalReadWritePortal*> var{nullptr};
        constexpr int kThreads = 8;
        Arrivals in(kThreads);
        TqxpEvent go(true, false), leave(true, false);
        std::atomic<int> writersInside{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&] {
                Wait(go);
                if (write) {
                    TqxInternalReadWritePortal::CreateAndWrite(var);
                    EXPECT_EQ(writersInside.exchange(1), 0);
                    writersInside = 0;
                    in.Arrive();
                    var.load()->EndWrite();
                } else {
                    TqxInternalReadWritePortal::CreateAndRead(var);
                    in.Arrive();
                    Wait(leave);
                    var.load()->EndRead();
                }
            });
        go.Set();
        ASSERT_TRUE(in.WaitAll());
        std::unique_ptr<TqxInternalReadWritePortal> portal(var.load());
        if (!write) {
            EXPECT_EQ(portal->Counter(), 65535 - kThreads); // all hold the one portal
        }
        leave.Set();
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(portal->Counter(), 65535);
        if (write) {
            // The winner's grant was made before it published its portal and counts there. A
            // loser's first grant went to a portal of its own, since destroyed, so the published
            // one counts one grant per thread.
            EXPECT_EQ(portal->Generation(), uint32_t(kThreads));
        }
    }
}

// Readers with nested reads, writers with nested writes and reads, and
// readers that upgrade, all at once: a writer is always alone, readers see
// no half-written state, and the portal ends free.
TEST(Portal, MixedReadersWritersAndUpgradesStayConsistent) {
    TqxInternalReadWritePortal p;
    std::atomic<int> readers{0}, writers{0}, faults{0};
    int64_t a = 0, b = 0; // written only by a writer; always equal outside it
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                switch ((t + i) % 4) {
                case 0:
                case 1:
                    p.BeginRead();
                    p.BeginRead();
                    ++readers;
                    if (writers.load() != 0 || a != b)
                        ++faults;
                    --readers;
                    p.EndRead();
                    p.EndRead();
                    break;
                case 2:
                    p.BeginWrite();
                    p.BeginRead();
                    if (writers.exchange(1) != 0 || readers.load() != 0)
                        ++faults;
                    ++a;
                    ++b;
                    writers = 0;
                    // The read must end inside the write: it took no share, so an EndRead after
                    // EndWrite would add 1 to a free counter and leave 65536.
                    p.EndRead();
                    p.EndWrite();
                    break;
                case 3:
                    // This read is kept out of readers: while it waits to upgrade, its share is
                    // given back and another writer may go first, which case 2 would then count as
                    // a fault.
                    p.BeginRead();
                    if (a != b)
                        ++faults;
                    // Several readers may upgrade at once; each gives its share back first, so
                    // they do not wait for each other for ever.
                    p.BeginWrite();
                    p.BeginWrite();
                    if (writers.exchange(1) != 0)
                        ++faults;
                    ++a;
                    ++b;
                    writers = 0;
                    p.EndWrite();
                    p.EndWrite();
                    p.EndRead();
                    break;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(faults, 0);
    // Each thread runs every case 500 times. Cases 2 and 3 add 1 each time, so a thread adds 1000
    // and eight threads 8000.
    EXPECT_EQ(a, 8 * 2000 / 2);
    EXPECT_EQ(p.Counter(), 65535);
}

} // namespace qxllSyncPortal_test
