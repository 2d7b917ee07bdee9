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

// The bytes a statement may take, unless its engine sets another limit:
// 256 MB, counted while it is built and bound and again while it runs.
inline constexpr uint64_t qxSqlDefaultStatementMemoryLimit = uint64_t(256) << 20;

// Counts, on the calling thread, what a statement takes against aLimit
// bytes (0: no limit). While it is built and bound (TqxSqlStatementMemory::
// Building): every node made, times kNodeWeight for the lists and texts a
// node keeps beside it, and whatever qxSqlChargeStatementMemory is told.
// While it runs (Running, from aStart: what its building counted, the tree
// being alive): what the run holds (qxSqlHoldRunMemory: locals, tables
// opened, texts gathered) and, for a moment, each large value it makes
// (qxSqlChargeValue); nodes made while it runs are not counted, as a loop
// makes and frees them over and over. An inner count while another runs
// changes nothing: the outer statement's limit holds.
class TqxSqlStatementMemory {
public:
    // A node's own bytes stand for this many: its lists and texts come from
    // elsewhere.
    static constexpr uint64_t kNodeWeight = 3;
    enum TPhase : uint8_t { Building, Running };

    explicit TqxSqlStatementMemory(uint64_t aLimit, TPhase aPhase = Building, uint64_t aStart = 0);
    ~TqxSqlStatementMemory();
    TqxSqlStatementMemory(const TqxSqlStatementMemory&) = delete;
    TqxSqlStatementMemory& operator=(const TqxSqlStatementMemory&) = delete;

    // What the count holds now, in bytes (0 for an inner count).
    uint64_t Used() const;

private:
    bool outer_;
};

// Adds aBytes to the calling thread's count while a statement is built;
// past its limit the statement fails with EqxSqlException
// qxeInsufficientMemory (9473) "The statement needs more than %llu MB of
// memory", before the memory is taken. Nothing while no statement is built.
void qxSqlChargeStatementMemory(uint64_t aBytes);

// A declared size (a local's, a parameter's, a CAST's) whose value would
// take aBytes: refused with 9473 "A declared size of %llu MB is more than
// the statement's memory limit of %llu MB" when aBytes pass the limit of
// the count running (the statement being built), so that no run tries it.
void qxSqlCheckDeclaredBytes(uint64_t aBytes);
// The same for a data type written in SQL: a text's characters (two bytes
// each when wide) or a byte array's bytes.
struct TqxSqlDataTypeValues;
void qxSqlCheckDeclaredType(const TqxSqlDataTypeValues& aType);

// Memory a run holds for a while: aBytes > 0 taken (checked as
// qxSqlChargeStatementMemory), aBytes < 0 given back. Nothing while no
// count runs; what is given back never takes the count below 0.
void qxSqlHoldRunMemory(int64_t aBytes);
// The same without failing, for what is taken where a failure cannot be
// raised (a constructor owning what it was given): the next charge, or
// qxSqlCheckHeldMemory where the object is whole, fails instead.
void qxSqlNoteHeldMemory(int64_t aBytes);
// Fails with 9473 when what the count holds has passed its limit.
void qxSqlCheckHeldMemory();

// A value of aBytes about to be made while a statement runs or is built (a
// concatenation's result, the texts a LIST gathers): it and the copies made
// as it is passed on (qxSqlValueWeight in all: a local, a field, a memo
// written) must fit beside what the count holds, or the statement fails
// with 9473 before the value is made. A value of qxSqlValueDeadlineBytes
// or more also checks the statement's deadline, so that a run making large
// values ends at its time-out. Values below qxSqlValueCheckedBytes pass at
// the cost of one comparison.
inline constexpr uint64_t qxSqlValueCheckedBytes = uint64_t(64) << 10;
inline constexpr uint64_t qxSqlValueDeadlineBytes = uint64_t(1) << 20;
inline constexpr uint64_t qxSqlValueWeight = 3;
void qxSqlChargeLargeValue(uint64_t aBytes);
inline void qxSqlChargeValue(uint64_t aBytes) {
    if (aBytes >= qxSqlValueCheckedBytes) [[unlikely]]
        qxSqlChargeLargeValue(aBytes);
}
