// Types that every part of the table storage shares: block numbers, log
// sequence numbers, how a table file is opened and what kind of file it is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/ll/values/qxllTypes.h"
// How a file is opened and shared (TqxOpenMode, TqxShareMode) is the
// dictionary's: one definition for both layers.
#include "engine/sd/descriptors/qxsdTypes.h"

// A block of a table file, counted from 0 (block 0 is the file's header).
using TqxBlockNumber = uint32_t;
// The stored value for "no block"; no block of a file ever has this number.
inline constexpr TqxBlockNumber qxNoBlockNumber = 0xFFFFFFFF;
// The most blocks a table file may hold: a count, like every block number,
// stays below "no block".
inline constexpr uint64_t qxMaxBlockCount = qxNoBlockNumber - 1;

// A log sequence number: one counter per buffer manager that never goes down.
using TqxLSN = int64_t;

// A slot of the temporary storage.
using TqxBlockTmpNum = int32_t;

// What kind of file a table file object stands for.
enum TqxFileAttribute : uint8_t {
    qxfaTemporary,         // a table that lives only in memory: no file of the system
    qxfaMemTable,          // an in-memory table
    qxfaTransWriteThrough, // blocks are written as soon as they are committed
    qxfaReplicationLog,    // never set here
};
// A set of TqxFileAttribute: bit n stands for attribute n.
using TqxFileAttributes = uint8_t;
constexpr TqxFileAttributes qxfaSet(TqxFileAttribute aAttribute) {
    return static_cast<TqxFileAttributes>(1u << aAttribute);
}
constexpr bool qxfaHas(TqxFileAttributes aSet, TqxFileAttribute aAttribute) {
    return (aSet & qxfaSet(aAttribute)) != 0;
}

// What an iterator over the blocks of a file answers for each block.
enum TqxBlockIteratorResult : uint8_t { birContinue, birStop };

// The passwords offered for opening an enciphered table, tried in order.
using TqxPasswordList = std::vector<std::u16string>;

// What a cipher returns about a block it deciphered, kept with the block.
using TqxEncryptionCookie = std::array<uint8_t, 16>;
