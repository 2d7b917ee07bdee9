#include "engine/sql/front/qxsqlNodeMemory.h"

#include <atomic>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sql/front/qxsqlDataType.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"

#if defined(__SANITIZE_ADDRESS__)
#define QX_SQL_NODE_CHUNKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_SQL_NODE_CHUNKS 0
#endif
#endif
#ifndef QX_SQL_NODE_CHUNKS
#define QX_SQL_NODE_CHUNKS 1
#endif

namespace {

// A node lies on a 16-byte boundary, after the 8 bytes that name the chunk
// it was cut from (nullptr for a block of the engine allocator).
// A chunk is an item of the engine allocator's largest pools, whose
// segments stay mapped: larger blocks are mapped afresh each time, and
// every page of them faults in again.
constexpr size_t kNodeChunkBytes = 16352;
constexpr size_t kNodeChunkHeader = 64;
constexpr size_t kNodeLargest = 1024;
constexpr int32_t kNodeFreeChunksKept = 16;
// Added to a chunk's balance while a thread cuts it: the balance is then
// kNodeCurrentBias less the nodes other threads freed, and after that the
// nodes live. The thread's own frees are counted apart meanwhile, without
// a locked instruction.
constexpr int64_t kNodeCurrentBias = int64_t(1) << 40;

struct TqxNodeChunk {
    std::atomic<int64_t> Balance;
    char* Next;
    int64_t Cut;     // nodes cut while it is current
    int64_t OwnFreed; // of those, freed by the thread cutting it
    TqxNodeChunk* NextFree;

    char* First() { return reinterpret_cast<char*>(this) + kNodeChunkHeader + 16; }
    char* End() { return reinterpret_cast<char*>(this) + kNodeChunkBytes; }
    void Restart() {
        Next = First();
        Cut = 0;
        OwnFreed = 0;
        Balance.store(kNodeCurrentBias, std::memory_order_relaxed);
    }
    // Every node cut from the current chunk is freed.
    bool AllFreed() const {
        return Balance.load(std::memory_order_acquire) == kNodeCurrentBias - (Cut - OwnFreed);
    }
};
static_assert(sizeof(TqxNodeChunk) <= kNodeChunkHeader);

// The thread's chunks: trivially destroyed, so reaching it costs no guard.
struct TqxNodeArena {
    TqxNodeChunk* Current;
    TqxNodeChunk* Free;
    int32_t FreeCount;
    uint8_t State; // 0 no chunk taken yet, 1 taking chunks, 2 thread ending
};
constinit thread_local TqxNodeArena tNodeArena{};

void giveChunkBack(TqxNodeChunk* aChunk) {
    TqxNodeArena& arena = tNodeArena;
    if (arena.State == 1 && arena.FreeCount < kNodeFreeChunksKept) {
        aChunk->NextFree = arena.Free;
        arena.Free = aChunk;
        ++arena.FreeCount;
        return;
    }
    qxFreeMem(aChunk);
}

// The current chunk let go: the last of its nodes to be freed gives it
// back. True when none is left, and the chunk is the caller's.
bool retireChunk(TqxNodeChunk* aChunk) {
    const int64_t delta = aChunk->Cut - aChunk->OwnFreed - kNodeCurrentBias;
    return aChunk->Balance.fetch_add(delta, std::memory_order_acq_rel) + delta == 0;
}

// Gives the thread's chunks back as it ends.
struct TqxNodeArenaEnd {
    ~TqxNodeArenaEnd() {
        TqxNodeArena& arena = tNodeArena;
        arena.State = 2;
        while (TqxNodeChunk* chunk = arena.Free) {
            arena.Free = chunk->NextFree;
            qxFreeMem(chunk);
        }
        arena.FreeCount = 0;
        if (TqxNodeChunk* chunk = arena.Current) {
            arena.Current = nullptr;
            if (retireChunk(chunk))
                qxFreeMem(chunk);
        }
    }
};

[[gnu::noinline]] TqxNodeChunk* nextChunk() {
    TqxNodeArena& arena = tNodeArena;
    if (TqxNodeChunk* chunk = arena.Current) {
        if (chunk->AllFreed() || retireChunk(chunk)) {
            chunk->Restart();
            return chunk;
        }
        arena.Current = nullptr;
    }
    if (arena.State == 0) {
        // Registers the thread's end.
        thread_local TqxNodeArenaEnd end;
        (void)end;
        arena.State = 1;
    }
    TqxNodeChunk* chunk = arena.Free;
    if (chunk) {
        arena.Free = chunk->NextFree;
        --arena.FreeCount;
    } else {
        chunk = static_cast<TqxNodeChunk*>(qxAllocMem(kNodeChunkBytes));
    }
    chunk->NextFree = nullptr;
    chunk->Restart();
    if (arena.State == 1)
        arena.Current = chunk;
    return chunk;
}

void* largeNode(size_t aSize) {
    char* block = static_cast<char*>(qxGetZeroMem(aSize + 16));
    *reinterpret_cast<TqxNodeChunk**>(block + 8) = nullptr;
    return block + 16;
}

} // namespace

bool qxSqlNodeChunksUsed() {
    return QX_SQL_NODE_CHUNKS != 0;
}

namespace {

// The calling thread's statement count: its limit (0: none), what it
// counted so far, and whether nodes count (while the statement is built).
struct TStatementCount {
    bool active = false;
    bool building = false;
    uint64_t limit = 0;
    uint64_t used = 0;
};
constinit thread_local TStatementCount tStatementCount{};

[[noreturn]] void failPastLimit(uint64_t aBytes) {
    TStatementCount& count = tStatementCount;
    // Counted once: the clean-up after the failure makes nodes too.
    count.limit = 0;
    throw EqxSqlException(qxeInsufficientMemory, "The statement needs more than %llu MB of memory",
                          static_cast<unsigned long long>(aBytes >> 20));
}

} // namespace

TqxSqlStatementMemory::TqxSqlStatementMemory(uint64_t aLimit, TPhase aPhase, uint64_t aStart)
    : outer_(!tStatementCount.active) {
    if (outer_)
        tStatementCount = {true, aPhase == Building, aLimit, aStart};
}

TqxSqlStatementMemory::~TqxSqlStatementMemory() {
    if (outer_)
        tStatementCount = {};
}

uint64_t TqxSqlStatementMemory::Used() const {
    return outer_ ? tStatementCount.used : 0;
}

void qxSqlChargeStatementMemory(uint64_t aBytes) {
    TStatementCount& count = tStatementCount;
    // A run makes and frees again what building only makes: it holds
    // (qxSqlHoldRunMemory) rather than adds up.
    if (!count.building || count.limit == 0)
        return;
    count.used += aBytes;
    if (count.used > count.limit) [[unlikely]]
        failPastLimit(count.used);
}

void qxSqlCheckDeclaredBytes(uint64_t aBytes) {
    const TStatementCount& count = tStatementCount;
    if (!count.active || count.limit == 0 || aBytes <= count.limit)
        return;
    throw EqxSqlException(qxeInsufficientMemory,
                          "A declared size of %llu MB is more than the statement's memory limit "
                          "of %llu MB",
                          static_cast<unsigned long long>(aBytes >> 20),
                          static_cast<unsigned long long>(count.limit >> 20));
}

void qxSqlCheckDeclaredType(const TqxSqlDataTypeValues& aType) {
    const uint64_t size = uint64_t(aType.Size > 0 ? aType.Size : 0);
    switch (aType.FieldType) {
    case qxtWideString:
    case qxtWideChar:
    case qxtBlobWideMemo:
        qxSqlCheckDeclaredBytes(size * sizeof(char16_t));
        return;
    case qxtChar:
    case qxtNullString:
    case qxtShortString:
    case qxtBlobMemo:
    case qxtByteArray:
        qxSqlCheckDeclaredBytes(size);
        return;
    default:
        return;
    }
}

void qxSqlHoldRunMemory(int64_t aBytes) {
    TStatementCount& count = tStatementCount;
    if (!count.active || aBytes == 0)
        return;
    if (aBytes > 0) {
        count.used += uint64_t(aBytes);
        qxSqlCheckHeldMemory();
        return;
    }
    const uint64_t back = uint64_t(-(aBytes + 1)) + 1;
    count.used = count.used > back ? count.used - back : 0;
}

void qxSqlCheckHeldMemory() {
    const TStatementCount& count = tStatementCount;
    if (count.active && count.limit != 0 && count.used > count.limit) [[unlikely]]
        failPastLimit(count.used);
}

void qxSqlNoteHeldMemory(int64_t aBytes) {
    TStatementCount& count = tStatementCount;
    if (!count.active)
        return;
    if (aBytes >= 0) {
        count.used += uint64_t(aBytes);
        return;
    }
    qxSqlHoldRunMemory(aBytes);
}

void qxSqlChargeLargeValue(uint64_t aBytes) {
    const TStatementCount& count = tStatementCount;
    if (!count.active)
        return;
    if (count.limit != 0 && (aBytes > count.limit / qxSqlValueWeight ||
                             count.used + aBytes * qxSqlValueWeight > count.limit))
        failPastLimit(count.used + aBytes * qxSqlValueWeight);
    if (aBytes >= qxSqlValueDeadlineBytes)
        qxSqlCheckDeadline();
}

void* qxSqlNodeAlloc(size_t aSize) {
    if (tStatementCount.building) [[unlikely]]
        qxSqlChargeStatementMemory(uint64_t(aSize) * TqxSqlStatementMemory::kNodeWeight);
    const size_t need = (aSize + 8 + 15) & ~size_t(15);
    if (!QX_SQL_NODE_CHUNKS || need > kNodeLargest)
        return largeNode(aSize);
    TqxNodeChunk* chunk = tNodeArena.Current;
    if (!chunk || size_t(chunk->End() - chunk->Next) < need) [[unlikely]]
        chunk = nextChunk();
    char* block = chunk->Next;
    chunk->Next += need;
    // A thread that has ended cuts one node from a chunk of its own, which
    // is let go at once.
    if (chunk != tNodeArena.Current) [[unlikely]] {
        chunk->Cut = 1;
        retireChunk(chunk);
    } else {
        ++chunk->Cut;
    }
    *reinterpret_cast<TqxNodeChunk**>(block - 8) = chunk;
    std::memset(block, 0, need - 8);
    return block;
}

void qxSqlNodeFree(void* aBlock) noexcept {
    if (!aBlock)
        return;
    char* block = static_cast<char*>(aBlock);
    TqxNodeChunk* chunk = *reinterpret_cast<TqxNodeChunk**>(block - 8);
    if (!chunk) {
        qxFreeMem(block - 16);
        return;
    }
    if (chunk == tNodeArena.Current) {
        // The thread's own chunk: cut again from its start once empty.
        ++chunk->OwnFreed;
        if (chunk->AllFreed())
            chunk->Restart();
        return;
    }
    if (chunk->Balance.fetch_sub(1, std::memory_order_acq_rel) == 1)
        giveChunkBack(chunk);
}

TqxSqlNodeMemoryState qxSqlNodeMemoryState() {
    TqxSqlNodeMemoryState state;
    const TqxNodeArena& arena = tNodeArena;
    state.FreeChunks = arena.FreeCount;
    state.HasCurrent = arena.Current != nullptr;
    if (arena.Current)
        state.CurrentLive =
            arena.Current->Cut - arena.Current->OwnFreed -
            (kNodeCurrentBias - arena.Current->Balance.load(std::memory_order_acquire));
    return state;
}
