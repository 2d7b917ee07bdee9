// The shared zero block: 64 KB of zero bytes that nobody may write, handed out
// as the image of a block that has no content yet (a new block, or one freed
// in a transaction) to readers that will not change it. Writing to it is a
// defect and faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t qxSharedZeroBlockSize = 65536;

// The block; mapped read-only on first use and released when the process ends.
const uint8_t* qxSharedZeroBlock();
