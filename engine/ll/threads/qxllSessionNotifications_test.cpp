/*
 * Checks the notifier list from outside, through its handles, its count and what the notifiers
 * record. Each log is declared before the list that writes to it, because a list's destructor
 * still calls the notifiers left in it. Reference counts on a shared notifier show when a list
 * lets go of it.
 */
#include "engine/ll/threads/qxllSessionNotifications.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qxllSessionNotifications_test {

// Writes its id to a log that it only refers to, and does so before it throws, so a failing
// notifier still shows up in the order.
class TRecorder : public IqxSessionNotifier {
public:
    TRecorder(std::vector<int>& log, int id, bool fail = false) : log_(log), id_(id), fail_(fail) {}
    void Disconnected() override {
        log_.push_back(id_);
        if (fail_)
            throw std::runtime_error("notifier failed");
    }

private:
    std::vector<int>& log_;
    int id_;
    bool fail_;
};

TEST(SessionNotifications, DisconnectedCallsEveryNotifierInRegistrationOrder) {
    std::vector<int> log;
    TqxSessionNotifications list;
    // The second of the three throws, which puts a failure between two notifiers that must still
    // be called.
    for (int i = 1; i <= 3; ++i)
        list.RegisterNotifier(std::make_shared<TRecorder>(log, i, i == 2));
    EXPECT_EQ(list.Count(), 3);
    list.Disconnected();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3})) << "a failing notifier does not stop the others";
    EXPECT_EQ(list.Count(), 0);
}

TEST(SessionNotifications, RegisteringNothingGivesTheZeroHandle) {
    TqxSessionNotifications list;
    EXPECT_EQ(list.RegisterNotifier(nullptr), TqxSessionNotifierHandle{});
    EXPECT_EQ(list.Count(), 0);
}

TEST(SessionNotifications, StaleForgedAndForeignHandlesAreIgnored) {
    std::vector<int> log;
    TqxSessionNotifications list, other;
    auto notifier = std::make_shared<TRecorder>(log, 1);
    const TqxSessionNotifierHandle handle = list.RegisterNotifier(notifier);
    const TqxSessionNotifierHandle otherHandle = other.RegisterNotifier(notifier);
    // One reference is the local variable's and one is held by each list.
    EXPECT_EQ(notifier.use_count(), 3);

    TqxSessionNotifierHandle forged = handle;
    // Flipping a bit of the tick count, or adding 1 to the item id below, leaves the check word
    // unchanged, so it no longer fits.
    forged.snhTickCount ^= 1;
    list.UnregisterNotifier(forged);
    forged = handle;
    forged.snhItem += 1;
    list.UnregisterNotifier(forged);
    // This handle's check word fits, but it names the other list.
    list.UnregisterNotifier(otherHandle);
    EXPECT_EQ(list.Count(), 1);

    list.UnregisterNotifier(handle);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(notifier.use_count(), 2) << "the reference is released once";
    list.UnregisterNotifier(handle);
    EXPECT_EQ(notifier.use_count(), 2) << "a second unregistration finds nothing";
    EXPECT_EQ(other.Count(), 1);
    EXPECT_TRUE(log.empty());
}

TEST(SessionNotifications, TheDestructorTellsTheRemainingNotifiers) {
    std::vector<int> log;
    {
        TqxSessionNotifications list;
        list.RegisterNotifier(std::make_shared<TRecorder>(log, 7));
    }
    EXPECT_EQ(log, std::vector<int>{7});
}

TEST(SessionNotifications, ConcurrentFirstRegistrationsShareOnePadlock) {
    std::vector<int> logs[8];
    TqxSessionNotifications list;
    std::vector<std::thread> threads;
    // Sized beforehand, so that each thread writes only its own 50 slots and the vector never
    // moves: thread 7 ends at slot 399.
    std::vector<TqxSessionNotifierHandle> handles(8 * 50);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                handles[t * 50 + i] =
                    list.RegisterNotifier(std::make_shared<TRecorder>(logs[t], i));
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(list.Count(), 400);
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Even indexes go, 25 of each thread's 50, which leaves 8 * 25 = 200 to be told by
            // Disconnected.
            for (int i = 0; i < 50; i += 2)
                list.UnregisterNotifier(handles[t * 50 + i]);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(list.Count(), 200);
    list.Disconnected();
    for (const auto& log : logs)
        EXPECT_EQ(log.size(), 25u);
}

} // namespace qxllSessionNotifications_test
