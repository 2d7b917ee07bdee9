// A lock for state changed by a few stores and moves at a time, under which
// no other lock is taken and nothing waits or allocates in the common case
// (a leaf): taken with one exchange of a word and left with one store,
// without the calls of a mutex, where an object made and ended at every run
// of a statement passes through it. A second thread waits by giving way.
// It meets the standard's BasicLockable (std::lock_guard).
#pragma once

#include <atomic>
#include <thread>

class TqxLeafLock {
public:
    void lock() noexcept {
        while (fTaken.exchange(true, std::memory_order_acquire))
            while (fTaken.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    void unlock() noexcept { fTaken.store(false, std::memory_order_release); }

private:
    std::atomic<bool> fTaken{false};
};
