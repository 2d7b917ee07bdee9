// The memory of SQL nodes.
//
// A statement's tree is made of many small nodes that are created one after
// the other while it is built and freed together with it. They come from
// chunks of 16 KB that the thread creating them cuts in order, so that a
// tree lies in few places, and making a node costs a few instructions. A
// chunk goes back once every node cut from it is freed, by whichever thread
// frees the last; the thread's current chunk is cut again from its start
// when all of its nodes are freed (a statement prepared and freed leaves
// the same memory for the next). A thread keeps a few free chunks for its
// next trees and gives the others back to the engine allocator, and gives
// all of its chunks back when it ends.
//
// A node is zero-filled, as every engine object. Nodes larger than a
// chunk's share come from the engine allocator as they are, and so does
// every node in builds with the address sanitizer, which watches each node
// on its own.
#pragma once

#include <cstddef>
#include <cstdint>

// A zero-filled block for a node of aSize bytes, aligned on 16 bytes.
void* qxSqlNodeAlloc(size_t aSize);
// Gives back a block of qxSqlNodeAlloc; nullptr is allowed.
void qxSqlNodeFree(void* aBlock) noexcept;

// What the calling thread holds, for tests: chunks with live nodes or kept
// for later, and of those the free ones kept.
struct TqxSqlNodeMemoryState {
    int32_t FreeChunks = 0;
    bool HasCurrent = false;
    // The nodes cut from the current chunk and not freed yet.
    int64_t CurrentLive = 0;
};
TqxSqlNodeMemoryState qxSqlNodeMemoryState();
// Whether nodes come from chunks in this build.
bool qxSqlNodeChunksUsed();

// ---- The memory of one statement ----------------------------------------------------

// The bytes a statement may take while it is built and bound, unless its
// engine sets another limit: 256 MB.
inline constexpr uint64_t qxSqlDefaultStatementMemoryLimit = uint64_t(256) << 20;

// Counts, on the calling thread, what a statement takes while it is built
// and bound, against aLimit bytes (0: no limit): every node made, times
// kNodeWeight for the lists and texts a node keeps beside it, and whatever
// qxSqlChargeStatementMemory is told. An inner count while another runs
// changes nothing: the outer statement's limit holds.
class TqxSqlStatementMemory {
public:
    // A node's own bytes stand for this many: its lists and texts come from
    // elsewhere.
    static constexpr uint64_t kNodeWeight = 3;

    explicit TqxSqlStatementMemory(uint64_t aLimit);
    ~TqxSqlStatementMemory();
    TqxSqlStatementMemory(const TqxSqlStatementMemory&) = delete;
    TqxSqlStatementMemory& operator=(const TqxSqlStatementMemory&) = delete;

private:
    bool outer_;
};

// Adds aBytes to the calling thread's count; past its limit the statement
// fails with EqxSqlException qxeInsufficientMemory (9473) "The statement
// needs more than %llu MB of memory", before the memory is taken. Nothing
// while no count runs.
void qxSqlChargeStatementMemory(uint64_t aBytes);
