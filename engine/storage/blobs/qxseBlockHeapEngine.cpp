// Segments inside one heap data block of U usable bytes. With H the start
// of the segment area ((owner header + 7) and not 3) and N slots:
//
//    0          H-4     H-2  H                           F          E       U-6  U-4  U-2  U
//    | owner's  | live  |    | L | payload | L | ... | | S | free | F | d_N .. d_1 | R | fh | N |
//    | header   | count |    | segments, 4-aligned     | area     |   | directory  |   |    |   |
//
// E = U - 8 - 2N holds the free area's offset F (0: no free area), whose
// first word holds its size S = E - F - 4: a segment of up to S payload
// bytes fits there with its length word and one new directory entry. A
// segment of L bytes takes need(L) = the multiple of 4 at or above L + 2.
// Directory entry d_i (at U - 6 - 2i): a live segment's offset; offset + 1
// for a deleted segment whose space is not yet reclaimed; 4 x next + 2 for
// a slot on the free-slot list headed by fh. R counts the bytes that
// deleted, shrunk and moved segments left behind; compaction reclaims them.
#include "engine/storage/blobs/qxseBlockHeapEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"

namespace {

// The length word's two bytes are added before rounding up, so the next segment starts 4-aligned
// again: need(2) = 4, need(3) = 8, need(10) = 12.
constexpr uint32_t need(uint32_t aLength) {
    return (aLength + 2 + 3) & ~3u;
}

// Segment offsets are multiples of 4, which leaves an entry's low two bits for its state. Both
// clear mean a live segment; both set is a state the checks refuse.
enum : uint16_t { kDeletedFlag = 1, kFreeSlotFlag = 2, kFlagMask = 3 };

uint32_t get16(const uint8_t* aBlock, uint32_t aOffset) {
    return qxGetLE16(aBlock + aOffset);
}
void put16(uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) {
    qxPutLE16(aBlock + aOffset, uint16_t(aValue));
}

} // namespace

TqxNonfragmentingBlockHeapEngine::TqxNonfragmentingBlockHeapEngine(
    const TqxBaseBlockHeapDescriptor* aDescriptor, uint32_t aBlockSize, uint16_t aHeaderSize,
    int32_t aTableVersion)
    : TqxBaseBlockHeapEngine(aDescriptor, aBlockSize, aHeaderSize, aTableVersion) {
    // At least four bytes stay between the owner's header and H, so the live count at H - 4 cannot
    // overlap the header: 16 header bytes give H = 20, 18 give 24.
    bheHeaderSize = uint16_t((uint32_t{aHeaderSize} + 7) & ~3u);
    // A block that cannot hold a one-byte segment has no heap; the owner
    // refuses such a file.
    const int64_t max = int64_t{aBlockSize} - bheHeaderSize - 12;
    // This is S of an empty block. With U = 4096 and H = 20 it is 4064. Offsets are stored in 16
    // bits, so a block above 0xFFFF bytes gets 0, and AllocSegment then refuses any segment of a
    // byte or more.
    bbheMaxSegmentSize = aBlockSize <= 0xFFFF && max > 0 ? uint16_t(max) : 0;
}

void TqxNonfragmentingBlockHeapEngine::Corrupt(const char* aWhat) const {
    throw EqxNonfragmentingBlockHeapEngineException(qxeCorruptFile, "Damaged heap block: %s",
                                                    aWhat);
}

uint32_t TqxNonfragmentingBlockHeapEngine::Count(const uint8_t* aBlock) const {
    const uint32_t n = get16(aBlock, bbheBlockSize - 2);
    // Once this passes, E is at or above H, so FreeAreaEntry and EntryPos cannot wrap below zero
    // for slots up to N.
    if (8 + 2 * n + bheHeaderSize > bbheBlockSize)
        Corrupt("its directory reaches into its segments");
    return n;
}

bool TqxNonfragmentingBlockHeapEngine::FreeArea(const uint8_t* aBlock, uint32_t aCount,
                                                uint32_t& aOffset, uint32_t& aSize) const {
    const uint32_t e = FreeAreaEntry(aCount);
    aOffset = get16(aBlock, e);
    aSize = 0;
    if (aOffset == 0)
        return false;
    // Adding 5 demands an S of at least 1, since S = E - F - 4. The test must precede the read of
    // S, whose own two bytes have to lie below E.
    if (aOffset % 4 != 0 || aOffset < bheHeaderSize || aOffset + 5 > e)
        Corrupt("its free area lies outside its segment area");
    aSize = get16(aBlock, aOffset);
    if (aSize != e - aOffset - 4)
        Corrupt("its free area's size does not match its place");
    return true;
}

uint32_t TqxNonfragmentingBlockHeapEngine::LiveSegment(const uint8_t* aBlock, uint32_t aSlot,
                                                       uint32_t aCount, bool aFreeing) const {
    if (aSlot < 1 || aSlot > aCount)
        throw EqxNonfragmentingBlockHeapEngineException(qxeInvalidSegmentNumber,
                                                        "invalid segment number (%d)", aSlot);
    const uint32_t entry = get16(aBlock, EntryPos(aSlot));
    switch (entry & kFlagMask) {
    case kFreeSlotFlag:
        throw EqxNonfragmentingBlockHeapEngineException(qxeInvalidSegmentNumber,
                                                        "invalid segment number (%d)", aSlot);
    case kDeletedFlag:
        throw EqxNonfragmentingBlockHeapEngineException(
            qxeSegmentDeleted, aFreeing ? "segment already deleted (%d)" : "segment deleted (%d)",
            aSlot);
    case kFlagMask:
        Corrupt("a directory entry is invalid");
    }
    const uint32_t e = FreeAreaEntry(aCount);
    // Evaluated left to right: the length word must lie below E before get16 reads it, and its
    // value must then keep the payload below E too.
    if (entry < bheHeaderSize || entry + 2 > e || entry + 2 + get16(aBlock, entry) > e)
        Corrupt("a segment lies outside its segment area");
    return entry;
}

// Reads its figures back from the block, so it must run after the last write of a change. Up to
// eight bytes of R are held back because compaction may lose them to alignment: R = 20 is reported
// as 12, R = 6 as 0. Together with S this equals GetFreespace.
void TqxNonfragmentingBlockHeapEngine::Changed(uint8_t* aBlock) {
    const uint32_t n = Count(aBlock);
    uint32_t f, s;
    FreeArea(aBlock, n, f, s);
    const uint32_t r = get16(aBlock, bbheBlockSize - 6);
    DoBlockChanged(aBlock, uint16_t(get16(aBlock, bheHeaderSize - 4)), uint16_t(s),
                   uint16_t(r - std::min(8u, r)));
}

void TqxNonfragmentingBlockHeapEngine::InitBlock(uint8_t* aBlock) {
    const uint32_t u = bbheBlockSize;
    put16(aBlock, u - 2, 0);
    put16(aBlock, u - 4, 0);
    put16(aBlock, u - 6, 0);
    put16(aBlock, FreeAreaEntry(0), bheHeaderSize);
    put16(aBlock, bheHeaderSize, bbheMaxSegmentSize);
    put16(aBlock, bheHeaderSize - 4, 0);
}

uint16_t TqxNonfragmentingBlockHeapEngine::GetFreespace(uint8_t* aBlock) {
    uint32_t f, s;
    FreeArea(aBlock, Count(aBlock), f, s);
    const uint32_t r = get16(aBlock, bbheBlockSize - 6);
    return uint16_t(std::min<uint32_t>(0xFFFF, s + r - std::min(8u, r)));
}

uint8_t* TqxNonfragmentingBlockHeapEngine::AllocSegment(uint8_t* aBlock, uint32_t aSegmentSize,
                                                        uint32_t& aSegment) {
    const uint32_t length = aSegmentSize;
    if (length > bbheMaxSegmentSize)
        return nullptr;
    uint32_t n = Count(aBlock);
    uint32_t f, s;
    bool have = FreeArea(aBlock, n, f, s);
    const uint32_t r = get16(aBlock, bbheBlockSize - 6);
    if (!have || s < length) {
        // A cheap refusal before the rebuild. S already has the length word and directory entry
        // deducted, so the plain length is compared; without a free area, R must also pay for the
        // length word and the rounding.
        if ((have ? s : 0) + r < (have ? length : need(length)))
            return nullptr;
        CompactBlock(aBlock, 0, 0);
        // Compaction may have dropped freed slots at the directory's end, which changes N, E and
        // the place of F, so they are read anew.
        n = Count(aBlock);
        have = FreeArea(aBlock, n, f, s);
        if (!have || s < length) {
            // Alignment may cost up to 8 of R's bytes.
            Changed(aBlock);
            return nullptr;
        }
    }
    const uint32_t e = FreeAreaEntry(n);
    const uint32_t span = need(length);
    put16(aBlock, f, length);
    uint32_t slot;
    const uint32_t head = get16(aBlock, bbheBlockSize - 4);
    // A reused slot leaves N and E as they are. Its entry is checked before the upper bits become
    // the new list head, so a bad link is not carried on.
    if (head != 0) {
        if (head > n)
            Corrupt("its free-slot list starts outside its directory");
        const uint32_t entry = get16(aBlock, EntryPos(head));
        if ((entry & kFlagMask) != kFreeSlotFlag || (entry >> 2) > n)
            Corrupt("its free-slot list is broken");
        slot = head;
        put16(aBlock, bbheBlockSize - 4, entry >> 2);
        put16(aBlock, EntryPos(slot), f);
        // The rest's S shrinks by the span: S = 100 and a length of 10 leave 88. If the span takes
        // S or more, at most four bytes remain; they get no free area and are not added to R.
        if (span < s) {
            put16(aBlock, f + span, s - span);
            put16(aBlock, e, f + span);
        } else {
            put16(aBlock, e, 0);
        }
    } else {
        slot = n + 1;
        put16(aBlock, bbheBlockSize - 2, slot);
        // The entry of slot n + 1 lies exactly where F was, so F moves down two bytes and the free
        // area loses them: S = 100 and a length of 10 give rest = 88 and a new S of 86. The type
        // is signed because the rounded span can exceed s.
        put16(aBlock, e, f);
        const int64_t rest = int64_t{s} - span;
        if (rest < 3) {
            put16(aBlock, e - 2, 0);
        } else {
            put16(aBlock, f + span, uint32_t(rest - 2));
            put16(aBlock, e - 2, f + span);
        }
    }
    const uint32_t live = get16(aBlock, bheHeaderSize - 4);
    if (live == 0xFFFF)
        Corrupt("its live segment count overflows");
    put16(aBlock, bheHeaderSize - 4, live + 1);
    Changed(aBlock);
    aSegment = slot;
    return aBlock + f + 2;
}

void TqxNonfragmentingBlockHeapEngine::FreeSegment(uint8_t* aBlock, uint32_t aSegment) {
    const uint32_t n = Count(aBlock);
    const uint32_t offset = LiveSegment(aBlock, aSegment, n, true);
    uint32_t span = need(get16(aBlock, offset));
    // The last segment may end at an E that is no multiple of 4, where its rounded span would run
    // into the directory. At offset 100 with length 4 and E = 106, need is 8 and 108 passes E, so
    // R gets 4.
    if (offset + span > FreeAreaEntry(n))
        span -= 4;
    const uint32_t r = get16(aBlock, bbheBlockSize - 6) + span;
    const uint32_t live = get16(aBlock, bheHeaderSize - 4);
    if (r > 0xFFFF || live == 0)
        Corrupt("its counts do not match its segments");
    put16(aBlock, bbheBlockSize - 6, r);
    // The entry keeps the offset, and the slot number is not given out again until a compaction
    // has put it on the free-slot list or dropped it from the directory.
    put16(aBlock, EntryPos(aSegment), offset | kDeletedFlag);
    put16(aBlock, bheHeaderSize - 4, live - 1);
    // Last, since the owner may give back a block that has no live segment left.
    Changed(aBlock);
}

uint8_t* TqxNonfragmentingBlockHeapEngine::GetSegment(uint8_t* aBlock, uint32_t aSegment,
                                                      uint16_t& aSegmentSize) {
    // The pointer leads into the block itself and goes stale once AllocSegment or ReAllocSegment
    // moves segments; the slot number stays valid.
    const uint32_t offset = LiveSegment(aBlock, aSegment, Count(aBlock));
    aSegmentSize = uint16_t(get16(aBlock, offset));
    return aBlock + offset + 2;
}

uint8_t* TqxNonfragmentingBlockHeapEngine::GetNextSegment(uint8_t* aBlock, uint32_t& aSegment,
                                                          uint16_t& aSegmentSize) {
    const uint32_t n = Count(aBlock);
    // Starting from 0 begins at the first slot. The 64-bit counter keeps aSegment = 0xFFFFFFFF
    // from wrapping to slot 0. When no live slot follows, aSegment keeps its value.
    for (uint64_t slot = uint64_t{aSegment} + 1; slot <= n; ++slot) {
        if ((get16(aBlock, EntryPos(uint32_t(slot))) & kFlagMask) != 0)
            continue;
        aSegment = uint32_t(slot);
        return GetSegment(aBlock, aSegment, aSegmentSize);
    }
    return nullptr;
}

uint8_t* TqxNonfragmentingBlockHeapEngine::GetPrevSegment(uint8_t* aBlock, uint32_t& aSegment,
                                                          uint16_t& aSegmentSize) {
    const uint32_t n = Count(aBlock);
    // A start past the directory is cut to n + 1, so a large number begins at the last slot. The
    // test compares before it decrements: 1 or 0 ends at once, and slot 0 is not looked up.
    for (uint32_t slot = std::min(aSegment, n + 1); slot-- > 1;) {
        if ((get16(aBlock, EntryPos(slot)) & kFlagMask) != 0)
            continue;
        aSegment = slot;
        return GetSegment(aBlock, aSegment, aSegmentSize);
    }
    return nullptr;
}

// Tries the ways that leave the other segments in place first and compacts last. The slot number
// stays the same throughout. nullptr means the new length does not fit and nothing was written;
// bytes added by growth are for the caller to fill.
uint8_t* TqxNonfragmentingBlockHeapEngine::ReAllocSegment(uint8_t* aBlock, uint32_t aNewSegmentSize,
                                                          uint32_t aSegment) {
    const uint32_t n = Count(aBlock);
    const uint32_t offset = LiveSegment(aBlock, aSegment, n);
    const uint32_t length = get16(aBlock, offset);
    const uint32_t newLength = aNewSegmentSize;
    if (newLength > bbheMaxSegmentSize)
        return nullptr;
    const uint32_t e = FreeAreaEntry(n);
    uint32_t r = get16(aBlock, bbheBlockSize - 6);
    uint32_t f, s;
    const bool have = FreeArea(aBlock, n, f, s);
    const auto done = [&](uint32_t aOffset) {
        Changed(aBlock);
        return aBlock + aOffset + 2;
    };
    if (newLength <= length) {
        // A segment that took the whole free area spans only up to its end.
        const uint32_t end = have ? f : e;
        const auto span = [&](uint32_t aLength) { return std::min(need(aLength), end - offset); };
        // The freed part goes to R, even when the free area lies right behind: shrinking from 20
        // to 5 bytes adds 24 - 8 = 16.
        r += span(length) - span(newLength);
        if (r > 0xFFFF)
            Corrupt("its recoverable space overflows");
        put16(aBlock, bbheBlockSize - 6, r);
        put16(aBlock, offset, newLength);
        return done(offset);
    }
    // The same span, unless the segment is the last before an unaligned
    // directory, whose span ends before the 4-byte boundary.
    if (need(newLength) == need(length) && offset + 2 + newLength <= (have ? f : e)) {
        put16(aBlock, offset, newLength);
        return done(offset);
    }
    if (!have && offset + 2 + newLength <= e) {
        // The last segment before the directory grows in place.
        bool last = true;
        for (uint32_t slot = 1; slot <= n && last; ++slot) {
            const uint32_t entry = get16(aBlock, EntryPos(slot));
            // Deleted segments count as well: growing over one would overwrite its length word,
            // which CheckBlock still reads for its bounds.
            if ((entry & kFreeSlotFlag) == 0 && (entry & ~3u) > offset)
                last = false;
        }
        if (last) {
            // The gap it grows into was recoverable space.
            const uint32_t grown =
                std::min(need(newLength), e - offset) - std::min(need(length), e - offset);
            // R may hold less than the segment gains, because AllocSegment drops a small rest
            // without counting it; the subtraction therefore stops at 0.
            put16(aBlock, bbheBlockSize - 6, r - std::min(r, grown));
            put16(aBlock, offset, newLength);
            return done(offset);
        }
    }
    // The segment's own span counts as space, since a compaction can reuse it.
    if (uint64_t{have ? s : 0} + r + need(length) < need(newLength))
        return nullptr;
    if (have && f == offset + need(length) && offset + 2 + newLength <= e) {
        // Into the free area that follows.
        const uint32_t newFree = offset + need(newLength);
        // A segment at 100 that grows from 10 to 30 bytes moves F from 112 to 132. R stays, for
        // the bytes come from S.
        if (newFree + 5 <= e) {
            put16(aBlock, newFree, e - newFree - 4);
            put16(aBlock, e, newFree);
        } else {
            put16(aBlock, e, 0);
        }
        put16(aBlock, offset, newLength);
        return done(offset);
    }
    if (have && newLength <= s) {
        // Moved into the free area; its old span is recoverable.
        r += need(length);
        if (r > 0xFFFF)
            Corrupt("its recoverable space overflows");
        put16(aBlock, bbheBlockSize - 6, r);
        // Just the old payload is copied; the added bytes keep what the free area held. Rewriting
        // the entry moves the segment without changing its number.
        std::memmove(aBlock + f + 2, aBlock + offset + 2, length);
        put16(aBlock, f, newLength);
        put16(aBlock, EntryPos(aSegment), f);
        const uint32_t span = need(newLength);
        if (span < s) {
            put16(aBlock, f + span, s - span);
            put16(aBlock, e, f + span);
        } else {
            put16(aBlock, e, 0);
        }
        return done(f);
    }
    // The new length is applied during the rebuild, so old and new copies need not fit side by
    // side. The segment may have moved, so its offset is read again.
    if (!CompactBlock(aBlock, aSegment, newLength))
        return nullptr;
    return done(get16(aBlock, EntryPos(aSegment)));
}

bool TqxNonfragmentingBlockHeapEngine::CompactBlock(uint8_t* aBlock, uint32_t aResizeSegment,
                                                    uint32_t aNewSegmentSize) {
    VerifyBlock(aBlock, true);
    const uint32_t u = bbheBlockSize;
    const uint32_t h = bheHeaderSize;
    uint32_t n = Count(aBlock);
    uint32_t oldFree, oldSize;
    FreeArea(aBlock, n, oldFree, oldSize);
    const uint32_t oldR = get16(aBlock, u - 6);
    // Freed slots at the end are given up, which returns two bytes of directory for each; those in
    // the middle stay so that live segments keep their numbers.
    while (n > 0 && (get16(aBlock, EntryPos(n)) & kFlagMask) != 0 && n != aResizeSegment)
        --n;
    if (n == 0) {
        InitBlock(aBlock);
        return true;
    }
    // Building in a scratch block lets a false return or an exception leave aBlock as it was. The
    // zero filling also clears the gaps and the added bytes of a grown segment.
    bheTempBlock.assign(u, 0);
    uint8_t* out = bheTempBlock.data();
    std::memcpy(out, aBlock, h);
    const uint32_t e = FreeAreaEntry(n);
    uint32_t b = h;
    uint32_t head = 0, tail = 0;
    for (uint32_t slot = 1; slot <= n; ++slot) {
        const uint32_t entry = get16(aBlock, EntryPos(slot));
        if ((entry & kFlagMask) != 0) {
            // Freed slots are chained in ascending order.
            put16(out, EntryPos(slot), kFreeSlotFlag);
            // The link goes into the previous freed slot, and the last one keeps next = 0. With
            // slots 2 and 5 freed, head is 2, entry 2 holds 4 x 5 + 2 = 22 and entry 5 holds 2.
            if (tail == 0)
                head = slot;
            else
                put16(out, EntryPos(tail), 4 * slot + kFreeSlotFlag);
            tail = slot;
            continue;
        }
        const uint32_t length = get16(aBlock, entry);
        const uint32_t newLength = slot == aResizeSegment ? aNewSegmentSize : length;
        if (b + 2 + newLength > e) {
            if (slot == aResizeSegment)
                return false;
            Corrupt("its segments do not fit its segment area");
        }
        put16(out, b, newLength);
        std::memcpy(out + b + 2, aBlock + entry + 2, std::min(length, newLength));
        put16(out, EntryPos(slot), b);
        b += need(newLength);
    }
    uint32_t s = 0;
    // Six bytes or less get no free area, and F stays 0 from the zero filling. With b = 100, E =
    // 106 leaves none while E = 108 gives S = 4.
    if (b + 6 < e && e - b - 2 > 4) {
        s = e - b - 4;
        put16(out, b, s);
        put16(out, e, b);
    }
    // Without a resize the new S must reach the free space reported before the rebuild; less means
    // that R was wrong. The test precedes the copy back.
    if (aResizeSegment == 0 && s < oldSize + oldR - std::min(8u, oldR))
        Corrupt("its recoverable space is more than its gaps");
    put16(out, u - 2, n);
    put16(out, u - 4, head);
    put16(out, u - 6, 0);
    std::memcpy(aBlock, out, u);
    return true;
}

void TqxNonfragmentingBlockHeapEngine::CheckBlock(const uint8_t* aBlock) const {
    const uint32_t n = Count(aBlock);
    const uint32_t e = FreeAreaEntry(n);
    uint32_t f, s;
    const bool have = FreeArea(aBlock, n, f, s);
    const uint32_t end = have ? f : e;
    uint32_t live = 0, free = 0, spans = 0;
    for (uint32_t slot = 1; slot <= n; ++slot) {
        const uint32_t entry = get16(aBlock, EntryPos(slot));
        switch (entry & kFlagMask) {
        case kFlagMask:
            Corrupt("a directory entry is invalid");
        case kFreeSlotFlag:
            ++free;
            if ((entry >> 2) > n)
                Corrupt("its free-slot list leaves its directory");
            continue;
        }
        // A deleted segment must lie in bounds too, but its span is not added, for its bytes are
        // already part of R.
        const uint32_t offset = entry & ~3u;
        if (offset < bheHeaderSize || offset + 2 > end || offset + 2 + get16(aBlock, offset) > end)
            Corrupt("a segment lies outside its segment area");
        if ((entry & kDeletedFlag) == 0) {
            ++live;
            spans += std::min(need(get16(aBlock, offset)), end - offset);
        }
    }
    if (live != get16(aBlock, bheHeaderSize - 4))
        Corrupt("its live segment count is wrong");
    if (spans + get16(aBlock, bbheBlockSize - 6) > end - bheHeaderSize)
        Corrupt("its recoverable space is more than its gaps");
    // The free-slot list holds every free slot once.
    uint32_t slot = get16(aBlock, bbheBlockSize - 4);
    // The number of free slots limits the walk, so a circular list ends in an error rather than an
    // endless loop. A list whose head is 0 skips the loop and is tested after it.
    for (uint32_t seen = 0; slot != 0; ++seen) {
        if (slot > n || seen == free)
            Corrupt("its free-slot list is broken");
        const uint32_t entry = get16(aBlock, EntryPos(slot));
        if ((entry & kFlagMask) != kFreeSlotFlag)
            Corrupt("its free-slot list is broken");
        slot = entry >> 2;
        if (slot == 0 && seen + 1 != free)
            Corrupt("its free-slot list misses free slots");
    }
    if (get16(aBlock, bbheBlockSize - 4) == 0 && free != 0)
        Corrupt("its free-slot list misses free slots");
}

void TqxNonfragmentingBlockHeapEngine::VerifyBlock(const uint8_t* aBlock, bool aBefore) const {
    // A block is checked before it is rebuilt and may be checked after any
    // change; either way a broken layout is damage, never followed.
    (void)aBefore;
    CheckBlock(aBlock);
    const uint32_t n = Count(aBlock);
    uint32_t f, s;
    const uint32_t end = FreeArea(aBlock, n, f, s) ? f : FreeAreaEntry(n);
    std::vector<std::pair<uint32_t, uint32_t>> segments;
    for (uint32_t slot = 1; slot <= n; ++slot) {
        const uint32_t entry = get16(aBlock, EntryPos(slot));
        if ((entry & kFlagMask) == 0)
            segments.emplace_back(entry, entry + 2 + get16(aBlock, entry));
    }
    // Sorted by offset, neighbours can be compared in one pass. With H = 20, a segment of 10 bytes
    // at 20 stops at 32; the next at 40 adds a gap of 8, while one at 28 would overlap.
    std::sort(segments.begin(), segments.end());
    uint32_t at = bheHeaderSize, gaps = 0;
    for (const auto& [start, stop] : segments) {
        if (start < at)
            Corrupt("its segments overlap");
        gaps += start - at;
        at = (stop + 3) & ~3u;
    }
    if (at < end)
        gaps += end - at;
    // R may be less than the gaps, since small rests are dropped uncounted, but more would promise
    // space that compaction cannot deliver.
    if (gaps < get16(aBlock, bbheBlockSize - 6))
        Corrupt("its recoverable space is more than its gaps");
}
