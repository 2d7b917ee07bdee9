// What a test may ask of the run-time heap while a TAllocationProbe lives:
// the probe sees every request of its thread to the global operator new
// (strings and vectors included), keeps the largest and the total, and the
// most its thread held at once (the heap's own sizes of the blocks, from
// malloc_usable_size), and refuses with std::bad_alloc any single request
// above its limit, so that a test shows that hostile input made nothing
// large be allocated without having to survive the allocation first.
//
// Included by tests only, and by exactly one file of a test executable: it
// replaces the global operator new and delete of that executable.
//
// Not under ThreadSanitizer: its run time brings its own operator new and
// delete (clang links them in statically, so a second definition does not
// link). There the replacement is left out, the probe sees nothing, and a
// test that needs it skips itself with QX_NEEDS_ALLOCATION_PROBE().
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

class TAllocationProbe {
public:
    explicit TAllocationProbe(size_t aLimit) : limit_(aLimit), outer_(active_) { active_ = this; }
    ~TAllocationProbe() { active_ = outer_; }
    TAllocationProbe(const TAllocationProbe&) = delete;
    TAllocationProbe& operator=(const TAllocationProbe&) = delete;

    size_t Largest() const { return largest_; } // largest single request, in bytes
    size_t Total() const { return total_; }     // sum of all requests, in bytes
    // The most the thread held at once beyond what it held when the probe
    // began, in bytes (blocks made before and freed under the probe count
    // as given back).
    size_t Peak() const { return size_t(peak_ > 0 ? peak_ : 0); }

#ifdef QX_TSAN
    static constexpr bool kSeesRequests = false;
#else
    static constexpr bool kSeesRequests = true;
#endif

    // Called by operator new; throws when the request is above the limit.
    static void Request(size_t aSize) {
        TAllocationProbe* probe = active_;
        if (!probe)
            return;
        if (aSize > probe->largest_)
            probe->largest_ = aSize;
        probe->total_ += aSize;
        if (aSize > probe->limit_)
            throw std::bad_alloc();
    }

    // Called by operator new and delete with the block made or about to be
    // freed.
    static void Made(void* aBlock) {
        if (TAllocationProbe* probe = active_) {
            probe->held_ += int64_t(malloc_usable_size(aBlock));
            if (probe->held_ > probe->peak_)
                probe->peak_ = probe->held_;
        }
    }
    static void Freeing(void* aBlock) {
        if (TAllocationProbe* probe = active_; probe && aBlock)
            probe->held_ -= int64_t(malloc_usable_size(aBlock));
    }

private:
    static inline thread_local TAllocationProbe* active_ = nullptr;
    size_t limit_;
    TAllocationProbe* outer_;
    size_t largest_ = 0;
    size_t total_ = 0;
    int64_t held_ = 0;
    int64_t peak_ = 0;
};

// Skips the rest of the test where the probe sees no requests.
#define QX_NEEDS_ALLOCATION_PROBE()                                                                \
    do {                                                                                           \
        if (!TAllocationProbe::kSeesRequests)                                                      \
            GTEST_SKIP() << "The allocation probe cannot replace operator new under "              \
                            "ThreadSanitizer";                                                     \
    } while (false)

#ifndef QX_TSAN
// Kept out of line: inlined, g++ would pair the malloc and free it sees.
[[gnu::noinline]] void* operator new(size_t aSize) {
    TAllocationProbe::Request(aSize);
    if (void* p = std::malloc(aSize ? aSize : 1)) {
        TAllocationProbe::Made(p);
        return p;
    }
    throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new(size_t aSize, const std::nothrow_t&) noexcept {
    try {
        return operator new(aSize);
    } catch (...) {
        return nullptr;
    }
}

[[gnu::noinline]] void operator delete(void* p) noexcept {
    TAllocationProbe::Freeing(p);
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, size_t) noexcept {
    TAllocationProbe::Freeing(p);
    std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    TAllocationProbe::Freeing(p);
    std::free(p);
}
#endif // QX_TSAN
