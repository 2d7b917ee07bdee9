/*
 * Hands out and takes back chunks by keeping two levels of bit sets: a class records which regions
 * have a free chunk, and a region's record which of its chunks are free. Take picks a region from
 * the class's set, or gets a new one from the region manager, takes a chunk and then checks that
 * the region still belongs to the class, because no lock spans these steps. GiveBack and the
 * lookups by address start from the owner stored in the region record, and Cleanup empties wholly
 * free regions and returns them to the region manager.
 */
#include "engine/ll/memory/qxmmChunkManager.h"

TqxChunkManager::TqxChunkManager(TqxRegionManager& regions, bool physical)
    : cmRegions(regions), cmPhysical(physical) {
    for (int i = 0; i < qxBlockSizeCount; ++i) {
        TqxChunkClass& c = cmClasses[i];
        c.ccIndex = static_cast<TqxBlockSizeAll>(i);
        c.ccShift = qxBlockSizeShift(c.ccIndex);
        c.ccSize = uint32_t{1} << c.ccShift;
        c.ccSizeMask = c.ccSize - 1;
        c.ccAlignMask = ~uintptr_t{c.ccSizeMask};
        c.ccWords = c.ccIndex == qxbs4M ? 0 : (qxRegionSize >> c.ccShift) / 32;
        // A shift by 32 is undefined, so a set of 32 words gets its mask directly. A 64 KB class
        // has 4 MB / 64 KB / 32 = 2 words and the mask 3.
        c.ccFullWordMask = c.ccWords >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << c.ccWords) - 1;
        c.ccRegions.Clear();
        c.ccManager = this;
    }
}

bool TqxChunkManager::GiveBackRegion(void* region) {
    return cmPhysical ? cmRegions.GiveBackPhysicalRegion(region)
                      : cmRegions.GiveBackCommittedRegion(region);
}

void* TqxChunkManager::Take(TqxChunkClass& c) {
    for (;;) {
        int r = c.ccRegions.PeekHighest();
        if (r < 0) {
            void* region =
                cmPhysical ? cmRegions.GetPhysicalRegion() : cmRegions.GetCommittedRegion();
            if (!region)
                return nullptr;
            r = cmRegions.RegionIndex(region);
            TqxRegionRecord& fresh = cmRegions.Region(r);
            fresh.rrOwner.store(&c);
            if (c.ccWords == 0)
                return region;
            // The region enters the class's set only after its owner and its free chunks are in
            // place, so a thread that finds it there can use it.
            fresh.rrChunks.Fill(static_cast<int>(c.ccWords));
            c.ccRegions.Add(r);
        }
        TqxRegionRecord& rec = cmRegions.Region(r);
        TqxChunkClass* owner = rec.rrOwner.load();
        if (owner != &c) {
            // A region given back or cut by another class meanwhile.
            c.ccRegions.Remove(r);
            continue;
        }
        const int chunk = rec.rrChunks.TakeHighest();
        if (chunk < 0 || rec.rrChunks.IsEmpty()) {
            // Out of the class's set while it has no free chunk; a chunk
            // given back meanwhile may have found it still in the set, so
            // look again after the removal.
            c.ccRegions.Remove(r);
            if (!rec.rrChunks.IsEmpty())
                c.ccRegions.Add(r);
            if (chunk < 0)
                continue;
        }
        if (rec.rrOwner.load() == &c)
            return cmRegions.RegionAddress(r) + (size_t(chunk) << c.ccShift);
        // The region changed hands between the peek and the take: the chunk
        // belongs to the new owner's set.
        bool wasEmpty = false;
        rec.rrChunks.Add(chunk, &wasEmpty);
        // Adding the chunk to an empty set means the new owner may have dropped the region from
        // its set, so it is listed again.
        if (TqxChunkClass* now = rec.rrOwner.load(); now && wasEmpty)
            now->ccRegions.Add(r);
    }
}

bool TqxChunkManager::GiveBack(TqxChunkClass& c, void* address) {
    if (!address || c.ccManager != this)
        return false;
    const int r = cmRegions.RegionIndex(address);
    // Index 0 is refused along with addresses outside the arena.
    if (r <= 0)
        return false;
    TqxRegionRecord& rec = cmRegions.Region(r);
    if (rec.rrOwner.load() != &c || (reinterpret_cast<uintptr_t>(address) & c.ccSizeMask))
        return false;
    if (c.ccWords == 0) {
        // Cleared before the region goes back: once it is back, another class may take it and
        // store itself as owner.
        rec.rrOwner.store(nullptr);
        return GiveBackRegion(address);
    }
    const int chunk =
        static_cast<int>((static_cast<char*>(address) - cmRegions.RegionAddress(r)) >> c.ccShift);
    bool wasEmpty = false;
    // Add reports a chunk that was in the set before, which is how a second give-back is noticed.
    if (rec.rrChunks.Add(chunk, &wasEmpty))
        return false;
    if (!cmPhysical)
        cmRegions.FreedChunks(r).Add(chunk);
    if (wasEmpty)
        c.ccRegions.Add(r);
    return true;
}

void* TqxChunkManager::TakeByIndex(int index) {
    if (index < 0 || index >= qxBlockSizeCount)
        return nullptr;
    return Take(cmClasses[index]);
}

bool TqxChunkManager::GiveBackByAddress(void* address) {
    if (reinterpret_cast<uintptr_t>(address) & 0xFFF)
        return false;
    TqxChunkClass* owner = OwnerOf(address);
    return owner && GiveBack(*owner, address);
}

TqxChunkClass* TqxChunkManager::OwnerOf(const void* address) {
    const int r = cmRegions.RegionIndex(address);
    if (r <= 0)
        return nullptr;
    TqxChunkClass* owner = cmRegions.Region(r).rrOwner.load();
    return owner && owner->ccManager == this ? owner : nullptr;
}

bool TqxChunkManager::InUse(const void* address) {
    TqxChunkClass* owner = OwnerOf(address);
    if (!owner || (reinterpret_cast<uintptr_t>(address) & owner->ccSizeMask))
        return false;
    // A 4 MB chunk has no set of free chunks; ownership alone marks it as taken.
    if (owner->ccWords == 0)
        return true;
    const int r = cmRegions.RegionIndex(address);
    const int chunk = static_cast<int>(
        (static_cast<const char*>(address) - cmRegions.RegionAddress(r)) >> owner->ccShift);
    return !cmRegions.Region(r).rrChunks.Contains(chunk);
}

void TqxChunkManager::Cleanup() {
    for (int i = qxBlockSizeCount - 1; i >= 0; --i)
        CleanupClass(cmClasses[i]);
}

void TqxChunkManager::CleanupClass(TqxChunkClass& c) {
    if (c.ccWords == 0)
        return;
    for (int w = 0; w < TqxBitmapSet::kDataWords; ++w) {
        uint32_t members = c.ccRegions.Word(w);
        while (members) {
            const int b = 31 - __builtin_clz(members);
            members &= ~(uint32_t{1} << b);
            const int r = w * 32 + b;
            TqxRegionRecord& rec = cmRegions.Region(r);
            // The word was copied before the loop, so a region may have changed hands since; only
            // one still owned by c is touched.
            if (rec.rrOwner.load() != &c)
                continue;
            if (rec.rrChunks.FullSummary() == c.ccFullWordMask) {
                uint32_t taken[TqxBitmapSet::kDataWords];
                bool all = true;
                for (uint32_t i = 0; i < c.ccWords; ++i) {
                    // Swapping in 0 takes the free chunks away from other threads. A word that
                    // comes back as anything but all ones shows that a chunk was taken since the
                    // summary was read.
                    taken[i] = rec.rrChunks.ExchangeWord(static_cast<int>(i), 0);
                    all = all && taken[i] == 0xFFFFFFFFu;
                }
                if (all) {
                    c.ccRegions.Remove(r);
                    rec.rrOwner.store(nullptr);
                    void* region = cmRegions.RegionAddress(r);
                    // Its pages stay as they are: the region layer gives
                    // them back when the region stays unused for a while.
                    if (!cmPhysical) {
                        TqxBitmapSet& freed = cmRegions.FreedChunks(r);
                        for (int i = 0; i < TqxBitmapSet::kDataWords; ++i)
                            if (freed.Word(i))
                                freed.ExchangeWord(i, 0);
                    }
                    GiveBackRegion(region);
                    continue;
                }
                // Some chunk was taken meanwhile: the region is in use.
                for (uint32_t i = 0; i < c.ccWords; ++i)
                    if (taken[i])
                        rec.rrChunks.OrWord(static_cast<int>(i), taken[i]);
                // A thread that met the emptied words may have removed the region from the class's
                // set, so it is listed again.
                if (!rec.rrChunks.IsEmpty())
                    c.ccRegions.Add(r);
            }
            if (!cmPhysical) {
                TqxBitmapSet& freed = cmRegions.FreedChunks(r);
                for (int i = 0; i < TqxBitmapSet::kDataWords; ++i)
                    if (freed.Word(i))
                        freed.ExchangeWord(i, 0);
            }
        }
    }
}
