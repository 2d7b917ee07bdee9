// The read/write portal: the engine's re-entrant many-readers-one-writer
// lock, and the table of per-thread read counts it keeps.
//
// The counter rwpPortal is 65535 when the portal is free. Each thread that
// reads takes 1 from it, once however deeply it nests its reads; a writer
// that holds the portal or is trying to get in takes 65535. So 65535 - n
// means n readers and no writer, and 0 a writer alone. The writer may read
// and nest its writes; a reader may ask to write without giving up its read
// (its share is given back while it waits and taken again once it writes, so
// the counter reads -1 while such a reader writes). Reads and writes of one
// thread nest: the one begun last ends first.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "platform/threads/qxpThreads.h"

// One thread's read nesting on one portal.
struct TqxThreadState {
    std::atomic<TqxThreadState*> tsNext; // next entry of the bucket
    std::atomic<int32_t> tsInUse;        // -1 while owned by a thread, 0 when free
    uint32_t tsCount;                    // read nesting, written by the owner only
    std::atomic<uint32_t> tsID;          // the owning thread's id; 0 when free
};

// 16 buckets of entries, chosen by the exclusive-or of a thread id's four
// bytes. Entries come from one process-wide item pool; they are never
// unlinked while the table lives, and a free entry is reused by the next
// thread of its bucket.
class TqxThreadStates : public TqxObject {
public:
    static constexpr int kBuckets = 16;

    TqxThreadStates() = default;
    // Gives every entry back.
    ~TqxThreadStates() override;
    TqxThreadStates(const TqxThreadStates&) = delete;
    TqxThreadStates& operator=(const TqxThreadStates&) = delete;

    // The thread's entry; claims a free one or adds one when it has none.
    TqxThreadState* Acquire(uint32_t threadId);
    // Frees the entry for reuse.
    static void Release(TqxThreadState* entry);
    // True when no entry but those of threadId is owned by a thread.
    bool AllFreeBut(uint32_t threadId) const;

    static int BucketOf(uint32_t threadId);

private:
    std::atomic<TqxThreadState*> tlcHashTable[kBuckets] = {};
};

class TqxInternalReadWritePortal : public TqxObject {
public:
    static constexpr int32_t kFree = 65535;

    TqxInternalReadWritePortal() = default;
    // Destruction takes the write lock first, so nobody is inside when the
    // portal goes: in BeforeDestruction when released through
    // qxReleaseAndNil (where a failure can be raised), else here.
    ~TqxInternalReadWritePortal() override;
    void BeforeDestruction() override;
    TqxInternalReadWritePortal(const TqxInternalReadWritePortal&) = delete;
    TqxInternalReadWritePortal& operator=(const TqxInternalReadWritePortal&) = delete;

    // BeginRead answers the calling thread's entry, which EndRead may be
    // given back on the same thread (instead of looking it up again).
    TqxThreadState* BeginRead();
    void EndRead();
    void EndRead(TqxThreadState* aEntry);
    // True when no other thread was granted the write lock between the call
    // and the grant (and always for a nested write): what the caller read
    // under its read before asking still holds.
    bool BeginWrite();
    // Fails an assertion when the calling thread does not write.
    void EndWrite();

    // Make the portal on first use: end holding the one portal published in
    // aPortal, for reading or writing. A thread that loses the race to
    // publish leaves and destroys its own. The variable owns the portal.
    static void CreateAndRead(std::atomic<TqxInternalReadWritePortal*>& aPortal);
    static void CreateAndWrite(std::atomic<TqxInternalReadWritePortal*>& aPortal);

    // The counter (see above) and the number of write grants so far.
    int32_t Counter() const { return rwpPortal.load(std::memory_order_acquire); }
    uint32_t Generation() const { return rwpGeneration.load(std::memory_order_acquire); }

private:
    // Takes the write lock for good and waits until no other thread is still
    // inside an operation.
    void Close();
    template <bool Write>
    static void CreateAndEnter(std::atomic<TqxInternalReadWritePortal*>& aPortal);

    std::atomic<int32_t> rwpPortal{kFree};
    TqxThreadStates rwpThreadStates;
    // Reset while a writer asks for or holds the portal; new readers wait.
    TqxpEvent rwpReadEvent{true, true};
    // A writer that must wait waits here.
    TqxpEvent rwpWriteEvent{false, false};
    // Read by every thread, written by the writer only.
    std::atomic<uint32_t> rwpWriterID{0};
    uint32_t rwpWriterCount = 0;
    std::atomic<uint32_t> rwpGeneration{0};
    bool closing_ = false; // the destroying thread holds the write lock
};
