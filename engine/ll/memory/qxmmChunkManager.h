// The chunk layer of the engine allocator: regions cut into power-of-two
// chunks of 4 KB to 64 KB, or taken whole as 4 MB chunks.
//
// A chunk class owns the regions it has cut; each region record holds the set
// of its free chunks and each class the set of its regions that have a free
// chunk, so finding a free chunk is two bit scans and one compare-exchange.
// Committed chunks are the 64 KB segments of the item pools and the blocks of
// the buffer manager. A parallel set of classes over physical memory exists
// for systems that have it; this one has not, so those classes stay empty.
#pragma once

#include <cstdint>

#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/memory/qxmmRegionManager.h"

class TqxChunkManager;

class TqxChunkClass {
public:
    uint32_t ccShift;        // 12 .. 16, 22
    uint32_t ccSize;         // bytes of a chunk
    uint32_t ccSizeMask;     // ccSize - 1
    uintptr_t ccAlignMask;   // -ccSize
    uint32_t ccWords;        // data words of a region's chunk set; 0 for 4 MB
    uint32_t ccFullWordMask; // the full-summary value of an all-free region
    TqxBitmapSet ccRegions;  // regions with a free chunk of this class
    TqxChunkManager* ccManager;
    TqxBlockSizeAll ccIndex;
};

class TqxChunkManager {
public:
    TqxChunkManager(TqxRegionManager& regions, bool physical);
    TqxChunkManager(const TqxChunkManager&) = delete;
    TqxChunkManager& operator=(const TqxChunkManager&) = delete;

    TqxChunkClass& Class(TqxBlockSizeAll index) { return cmClasses[index]; }
    bool Physical() const { return cmPhysical; }
    TqxRegionManager& Regions() { return cmRegions; }

    // A chunk of class c aligned on its size; nullptr when no region can be
    // had.
    void* Take(TqxChunkClass& c);
    // False (nothing changes) for nullptr, an address outside the arena, a
    // region class c does not own, an address not aligned to c's size, or a
    // chunk that is free already.
    bool GiveBack(TqxChunkClass& c, void* address);
    void* TakeByIndex(int index);
    // Gives a chunk back to the class that owns its region; refused unless
    // the address is 4 KB aligned.
    bool GiveBackByAddress(void* address);
    // The class that owns the region holding address; nullptr when none.
    TqxChunkClass* OwnerOf(const void* address);
    // True when address is a chunk start of its region's class that is not
    // in the region's free set (a chunk in use).
    bool InUse(const void* address);

    // Gives whole free regions back to the region layer and clears the
    // freed-chunk flags (clean-up thread).
    void Cleanup();

private:
    void CleanupClass(TqxChunkClass& c);
    bool GiveBackRegion(void* region);

    TqxRegionManager& cmRegions;
    bool cmPhysical;
    TqxChunkClass cmClasses[qxBlockSizeCount];
};
