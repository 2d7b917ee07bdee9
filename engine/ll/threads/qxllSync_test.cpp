/*
 * Exercises the padlock, the events with their handle pool, the thread-safe stack and the cached
 * manual events, both alone and under contention. Threads record what they saw, and the main
 * thread compares the totals once they are joined. Manual events are cached between tests, so
 * those tests measure the cache or empty it rather than assume how full it is. Main-thread waits
 * limited by kBound end in a failed check, while a stuck unlimited wait or join hangs the test.
 */
#include "engine/ll/threads/qxllSync.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace qxllSync_test {

constexpr uint32_t kBound = 60000; // ms: a generous bound for every wait

// Counts arrivals; the last of n sets the event.
class Arrivals {
public:
    explicit Arrivals(int n) : left_(n) {}
    void Arrive() {
        if (--left_ == 0)
            all_.Set();
    }
    bool WaitAll() { return all_.Wait(kBound) == qxpwSignalled; }

private:
    std::atomic<int> left_;
    TqxpEvent all_{true, false};
};

TEST(Padlock, IsReentrantAndExcludesOtherThreads) {
    for (bool fast : {false, true}) {
        TqxPadlock p(fast);
        p.Lock();
        EXPECT_TRUE(p.TryLock());
        p.Unlock();
        // One of the two lock levels is still held here, so the other thread must be refused. The
        // flag starts as true, so only the call itself can make it false.
        bool other = true;
        std::thread([&] { other = p.TryLock(); }).join();
        EXPECT_FALSE(other);
        p.Unlock();
        std::thread([&] {
            other = p.TryLock();
            if (other)
                p.Unlock();
        }).join();
        EXPECT_TRUE(other);
    }
}

TEST(Padlock, CreateAndLockRacePublishesOnePadlockAndExcludes) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<TqxPadlock*> var{nullptr};
        std::atomic<int> inside{0};
        int counter = 0; // guarded by the padlock
        std::set<TqxPadlock*> seen;
        TqxpEvent go(true, false);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                go.Wait(kBound);
                // Neighbouring threads pass different flags, so both kinds race to be published;
                // all threads must still end up with the same pointer.
                TqxPadlock::CreateAndLock(var, t % 2 == 0);
                EXPECT_EQ(inside.exchange(1), 0);
                ++counter;
                seen.insert(var.load());
                inside = 0;
                var.load()->Unlock();
            });
        go.Set();
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(counter, kThreads);
        ASSERT_EQ(seen.size(), 1u);
        std::unique_ptr<TqxPadlock> published(var.load());
        EXPECT_EQ(*seen.begin(), published.get());
        EXPECT_TRUE(published->TryLock()); // nobody holds it any more
        published->Unlock();
    }
}

TEST(Padlock, CreateAndLockOnAnExistingPadlockBlocksUntilItIsUnlocked) {
    std::atomic<TqxPadlock*> var{nullptr};
    TqxPadlock::CreateAndLock(var, false);
    std::unique_ptr<TqxPadlock> published(var.load());
    std::atomic<bool> entered{false};
    TqxpEvent trying(true, false);
    std::thread other([&] {
        trying.Set();
        TqxPadlock::CreateAndLock(var, false);
        entered = true;
        var.load()->Unlock();
    });
    ASSERT_EQ(trying.Wait(kBound), qxpwSignalled);
    EXPECT_FALSE(entered); // it cannot get in while we hold the padlock
    published->Unlock();
    other.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(var.load(), published.get());
}

TEST(Event, ZeroTimeOutWaitsWithoutLimit) {
    TqxEvent e;
    TqxpEvent waiting(true, false), firstDone(true, false);
    TqxpWaitResult quiet = qxpwFailed;
    std::thread waiter([&] {
        waiting.Set();
        quiet = e.WaitForQuietly(0);
        firstDone.Set();
        EXPECT_NO_THROW(e.WaitFor(0));
    });
    ASSERT_EQ(waiting.Wait(kBound), qxpwSignalled);
    e.SignalEvent();
    // The second signal must wait until the first is used up: the event holds one signal at a
    // time, so two in a row could merge and leave the second wait, which has no limit, hanging.
    ASSERT_EQ(firstDone.Wait(kBound), qxpwSignalled);
    e.SignalEvent();
    waiter.join();
    EXPECT_EQ(quiet, qxpwSignalled);
}

TEST(Event, TimedOutWaitRaisesSyncException15461) {
    TqxEvent e;
    EXPECT_EQ(e.WaitForQuietly(1), qxpwTimeout);
    try {
        e.WaitFor(1);
        FAIL() << "no time-out";
    } catch (const EqxSyncException& x) {
        EXPECT_EQ(x.GetErrorCode(), qxeTimedOut);
    }
    // A signal with nobody waiting is kept for the next wait, which uses it up: the first wait
    // below succeeds and the second times out.
    e.SignalEvent();
    EXPECT_NO_THROW(e.WaitFor(1));
    EXPECT_EQ(e.WaitForQuietly(1), qxpwTimeout); // reset itself
}

TEST(Event, PooledHandleGivenBackSignalledComesBackNonSignalled) {
    // Without the pool the second event would have a handle of its own, and the test would show
    // nothing about reuse.
    ASSERT_NE(qxEventPool(), nullptr);
    {
        TqxEvent first;
        first.SignalEvent(); // given back signalled
    }
    TqxEvent second; // the same handle: the pool is last-in-first-out
    EXPECT_EQ(second.WaitForQuietly(1), qxpwTimeout);
}

TEST(ThreadSafeStack, EmptyPopAndLastInFirstOut) {
    TqxThreadSafeStack s;
    // Null is the answer for an empty stack, so the tests push only non-null values; a pushed null
    // could not be told from it.
    EXPECT_EQ(s.Pop(), nullptr);
    EXPECT_EQ(s.Count(), 0);
    int a, b;
    s.Push(&a);
    s.Push(&b);
    EXPECT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Pop(), &b);
    EXPECT_EQ(s.Pop(), &a);
    EXPECT_EQ(s.Pop(), nullptr);
    EXPECT_EQ(s.Count(), 0);
}

TEST(ThreadSafeStack, KeepsWholePointersAndTakesASecondPageAtThe512thValue) {
    TqxThreadSafeStack s;
    EXPECT_EQ(s.PageCount(), 1);
    // These are made-up addresses that are compared but never dereferenced. The shift by 32 needs
    // 64-bit pointers, and losing the upper half would make the comparisons below fail.
    auto value = [](uintptr_t i) { return reinterpret_cast<void*>((uintptr_t{0x7ABC} << 32) + i); };
    for (uintptr_t i = 1; i <= 511; ++i)
        s.Push(value(i));
    EXPECT_EQ(s.PageCount(), 1);
    s.Push(value(512));
    EXPECT_EQ(s.PageCount(), 2);
    for (uintptr_t i = 512; i >= 1; --i)
        ASSERT_EQ(s.Pop(), value(i)); // above 4 GB: never truncated
    EXPECT_EQ(s.Count(), 0);
}

TEST(ThreadSafeStack, EightThreadsLoseAndDuplicateNothing) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 20000;
    TqxThreadSafeStack s;
    std::vector<std::vector<uintptr_t>> popped(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Gives each push its own value: thread 0 uses 1 to 20000, thread 1 starts at
                // 20001. The + 1 keeps the very first from being null, which would look like an
                // empty stack.
                s.Push(reinterpret_cast<void*>(uintptr_t(t) * kPerThread + i + 1));
                if (i % 3 == 0)
                    if (void* v = s.Pop())
                        popped[t].push_back(reinterpret_cast<uintptr_t>(v));
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<uintptr_t> all;
    size_t n = 0;
    for (auto& list : popped)
        for (uintptr_t v : list) {
            all.insert(v);
            ++n;
        }
    EXPECT_EQ(s.Count(), int32_t(kThreads * kPerThread - n));
    while (void* v = s.Pop()) {
        all.insert(reinterpret_cast<uintptr_t>(v));
        ++n;
    }
    // The total alone could hide one value lost and another popped twice; the set's size settles
    // it, as a duplicate would make it smaller than n.
    EXPECT_EQ(n, size_t(kThreads * kPerThread));
    EXPECT_EQ(all.size(), n);
}

TEST(EventPool, GivesPooledOrNewHandlesAndFlushesDownToTheRetainCount) {
    TqxEventPool pool(3, 1);
    EXPECT_EQ(pool.Count(), 3);
    std::vector<TqxEventHandle> taken;
    for (int i = 0; i < 5; ++i) // two more than it holds: made anew
        taken.push_back(pool.Get());
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(std::set<TqxEventHandle>(taken.begin(), taken.end()).size(), 5u);
    for (TqxEventHandle h : taken)
        pool.Put(h);
    // Three handles at the start and two made on demand give five. The pool takes them all back,
    // so 3 is its starting stock and not a limit.
    EXPECT_EQ(pool.Count(), 5);
    pool.Flush();
    EXPECT_EQ(pool.Count(), 1);
}

TEST(ManualEvent, SignalReleasesWaitersAndStaysSet) {
    IqxManualEventRef e = qxGetManualEvent();
    EXPECT_FALSE(e->Handle()->IsSignalled());
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([e] { e->Wait(); });
    // Waiters that arrive after this call get through too, because the signal stays set; were it
    // used up by one waiter, the others would hang.
    e->Signal();
    for (auto& t : waiters)
        t.join();
    EXPECT_TRUE(e->Handle()->IsSignalled());
}

TEST(ManualEvent, ReleasedObjectsAreCachedAndReusedResetUpTo128) {
    // Empty whatever earlier tests left in the cache by taking it all.
    std::vector<IqxManualEventRef> held;
    const uint32_t before = TqxManualEvent::CacheCount();
    // Takes all the cached objects and 129 new ones. With before at 0, one release and reuse is
    // followed by the other 128: the cache is offered 129 objects and keeps 128.
    for (uint32_t i = 0; i < before + 129; ++i)
        held.push_back(qxGetManualEvent());
    EXPECT_EQ(TqxManualEvent::CacheCount(), 0u);
    for (auto& e : held)
        e->Signal();
    IqxManualEvent* last = held.back().Get();
    held.pop_back();
    EXPECT_EQ(TqxManualEvent::CacheCount(), 1u);
    IqxManualEventRef again = qxGetManualEvent();
    EXPECT_EQ(again.Get(), last);                 // reused
    EXPECT_FALSE(again->Handle()->IsSignalled()); // and reset
    again.Reset();
    held.clear(); // before + 128 more releases: the cache stops at 128
    EXPECT_EQ(TqxManualEvent::CacheCount(), TqxManualEvent::kCacheSize);
}

TEST(ManualEvent, CopiedReferencesKeepTheObjectOutOfTheCache) {
    IqxManualEventRef a = qxGetManualEvent();
    const uint32_t cached = TqxManualEvent::CacheCount();
    IqxManualEventRef b = a;
    a.Reset();
    EXPECT_EQ(TqxManualEvent::CacheCount(), cached);
    b.Reset();
    // The count was taken while a held its object, so the last release adds one, unless the cache
    // is full: 127 becomes 128, and 128 stays.
    EXPECT_EQ(TqxManualEvent::CacheCount(), std::min(cached + 1, TqxManualEvent::kCacheSize));
}

TEST(ManualEvent, ManyThreadsTakeAndReleaseThroughTheCache) {
    Arrivals done(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                IqxManualEventRef e = qxGetManualEvent();
                // Each round gives its object back signalled, so this fails if the reset is
                // missed, and can also fail if two threads are handed the same object.
                EXPECT_FALSE(e->Handle()->IsSignalled());
                e->Signal();
                e->Wait();
            }
            done.Arrive();
        });
    // A plain expectation, so that the threads are still joined when it fails.
    EXPECT_TRUE(done.WaitAll());
    for (auto& t : threads)
        t.join();
    EXPECT_LE(TqxManualEvent::CacheCount(), TqxManualEvent::kCacheSize);
}

} // namespace qxllSync_test
