/*
 * Byte streams held in memory or in a string, and a buffered reader and writer of tagged values
 * that run over a TStream. A growing memory stream goes from a block inside the object to heap
 * blocks, then to reserved address ranges whose pages become accessible as it grows; ranges it
 * gives up pass through one process-wide cache guarded by a mutex. TqxStreamFiller copies into a
 * window lent by BeginDirectWrite and falls back to WriteBuffer when none is lent. TqxWriter puts
 * a type byte before a value and TqxReader branches on that byte, so the two must change together.
 * Both keep bytes in a buffer of their own, so the stream's own position matches what was read or
 * written only after a flush or their destructor.
 */
#include "engine/ll/containers/qxllStreams.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Unit of the accessible part of a reserved range. mprotect needs a start address on a page
// boundary, and later calls start at msCommited, so that figure has to stay a multiple of this.
constexpr int64_t kPage = 4096;
constexpr int64_t kReserveGranularity = 65536;
// Reservations of this size or more fail as out of memory.
constexpr int64_t kMaxReservation = 1073741823;

// For v of 0 or more: 4097 with unit 4096 gives 8192 / 4096 * 4096 = 8192, while 4096 gives 8191 /
// 4096 = 1 unit and stays 4096.
int64_t roundUp(int64_t v, int64_t unit) {
    return (v + unit - 1) / unit * unit;
}

// memcpy is the defined way to see the bits of a double; reading through a cast pointer would
// break the aliasing rules.
uint64_t doubleBits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
double bitsDouble(uint64_t b) {
    double d;
    std::memcpy(&d, &b, 8);
    return d;
}

std::string fileNameOf(const std::u16string& name) {
    return qxUtf16ToUtf8(name);
}

// The UTF-8 form cut to at most max bytes without splitting a character.
std::string utf8CutAtBoundary(std::string s, size_t max) {
    if (s.size() <= max)
        return s;
    // s[cut] is the first byte to be dropped. If it continues a character, the cut lies inside
    // that character: with max 255 and a two-byte character at 254 and 255, cut falls to 254 and
    // the lead byte goes too.
    size_t cut = max;
    // Step back over continuation bytes to the start of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    s.resize(cut);
    return s;
}

// Drops an incomplete UTF-8 sequence at the end (older files cut
// identifiers inside a character).
std::string_view withoutCutTail(std::string_view s) {
    // Counts the continuation bytes at the end, then compares them with what the lead byte before
    // them calls for. For 61 E2 82 back is 1 and E2 needs 2, so only 61 remains; for 61 E2 82 AC
    // back is 2 and the text stays whole.
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80)
        --i, ++back;
    // The string is empty or made of continuation bytes alone; there is no lead byte to judge by,
    // so it is returned as it is.
    if (i == 0)
        return s;
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    // Stays 0 for an ASCII byte or anything else that is no lead byte, and such a tail is kept.
    size_t need = 0;
    if ((lead & 0xE0) == 0xC0)
        need = 1;
    else if ((lead & 0xF0) == 0xE0)
        need = 2;
    else if ((lead & 0xF8) == 0xF0)
        need = 3;
    if (need > back)
        return s.substr(0, i - 1);
    return s;
}

// Nested lists deeper than this are refused when skipped.
constexpr int kMaxSkipDepth = 256;

} // namespace

// ---- 80-bit extended floats -------------------------------------------------------

void qxDoubleToExtended(double value, uint8_t (&bytes)[10]) {
    // The conversion loses nothing: the 53 significant bits of a double fit the 64-bit mantissa.
    // 1.0 has exp11 1023, which becomes exponent 16383 (3FFF) with mantissa 2^63, stored as seven
    // bytes 00, then 80 FF 3F.
    const uint64_t b = doubleBits(value);
    const uint16_t sign = (b >> 63) ? 0x8000 : 0;
    const int exp11 = int((b >> 52) & 0x7FF);
    const uint64_t frac = b & ((uint64_t(1) << 52) - 1);
    uint16_t exp15;
    uint64_t mant;
    if (exp11 == 0x7FF) {
        // Infinity, or a NaN with its payload.
        exp15 = 0x7FFF;
        // The same shift as for normal numbers: fraction bit 51, which marks a quiet NaN, lands on
        // bit 62, where the extended format has it.
        mant = (uint64_t(1) << 63) | (frac << 11);
    } else if (exp11 == 0) {
        if (frac == 0) {
            exp15 = 0;
            mant = 0;
        } else {
            // A subnormal double is a normal extended number.
            const int top = 63 - __builtin_clzll(frac); // 0..51
            // Moves the leading bit of frac up to bit 63. The smallest subnormal, 2^-1074, has top
            // 0: the mantissa is 2^63 and the exponent -1074 + 16383 = 15309.
            mant = frac << (63 - top);
            exp15 = uint16_t(top - 1074 + 16383);
        }
    } else {
        exp15 = uint16_t(exp11 - 1023 + 16383);
        // A double implies its leading 1, the extended format stores it at bit 63. The 52 fraction
        // bits take bits 62 down to 11.
        mant = (uint64_t(1) << 63) | (frac << 11);
    }
    qxPutLE64(bytes, mant);
    // The sign shares the last two bytes with the 15 exponent bits.
    qxPutLE16(bytes + 8, uint16_t(sign | exp15));
}

// Normalises the mantissa, drops the low bits a double has no room for and rounds to nearest, ties
// to even. Values too large become infinity and values too small become zero, both with their sign
// kept.
double qxExtendedToDouble(const uint8_t (&bytes)[10]) {
    uint64_t mant = qxGetLE64(bytes);
    const uint16_t se = qxGetLE16(bytes + 8);
    const uint64_t sign = uint64_t(se >> 15) << 63;
    int exp15 = se & 0x7FFF;
    if (exp15 == 0x7FFF) {
        // The shift drops the integer bit, so infinity is recognised by its fraction alone.
        if ((mant << 1) == 0)
            return bitsDouble(sign | (uint64_t(0x7FF) << 52));
        const uint64_t payload = (mant >> 11) & ((uint64_t(1) << 52) - 1);
        // The quiet bit is forced on: a payload held in the low 11 bits is lost by the shift, and
        // with an all-zero fraction the NaN would turn into infinity.
        return bitsDouble(sign | (uint64_t(0x7FF) << 52) | (uint64_t(1) << 51) | payload);
    }
    // Zero has to leave here, since the count of leading zeros below is undefined for 0.
    if (mant == 0)
        return bitsDouble(sign);
    // value = mant * 2^(exp - 16383 - 63); exponent 0 is read as 1 (denormal).
    int e = (exp15 == 0 ? 1 : exp15) - 16383;
    // Denormal and unnormalised input has its top bit below bit 63; shifting it up and lowering e
    // by the same amount keeps the value.
    const int shift = __builtin_clzll(mant);
    mant <<= shift;
    e -= shift; // now value = 1.xxx * 2^e with the integer bit at bit 63
    if (e > 1023)
        return bitsDouble(sign | (uint64_t(0x7FF) << 52));
    // Bits to drop below the 53 (or fewer, for subnormals) that are kept.
    int drop = 11;
    int biased = e + 1023;
    // The result is subnormal and keeps fewer bits. e = -1023 gives biased 0 and drop 12, leaving
    // 52 bits; e = -1074 gives biased -51 and drop 63, leaving the one bit of the smallest
    // subnormal.
    if (biased <= 0) {
        drop += 1 - biased;
        biased = 0;
    }
    // Below half of the smallest subnormal, so rounding to nearest gives a signed zero.
    if (drop > 64)
        return bitsDouble(sign);
    uint64_t m, rest, half;
    // Kept apart because shifting a 64-bit value by 64 is undefined. Nothing of the mantissa is
    // kept, but the value is at least half of the smallest subnormal: exactly half ties to 0, more
    // rounds up to 1.
    if (drop == 64) {
        m = 0;
        rest = mant;
        half = uint64_t(1) << 63;
    } else {
        m = mant >> drop;
        rest = mant & ((uint64_t(1) << drop) - 1);
        half = uint64_t(1) << (drop - 1);
    }
    // With drop 11 half is 1024: a rest of 1025 rounds up, 1023 down, and 1024 goes up only if m
    // is odd.
    if (rest > half || (rest == half && (m & 1)))
        ++m;
    // For normals m holds the hidden bit at 52; a carry to bit 53 raises the
    // exponent. For subnormals a carry into bit 52 makes the smallest normal.
    uint64_t result;
    if (biased == 0) {
        result = m; // exponent field 0, or 1 via the carry into bit 52
    } else {
        // Rounding up 53 one bits gives exactly 2^53, whose low bits are zero, so the shift loses
        // nothing.
        if (m >> 53) {
            m >>= 1;
            ++biased;
        }
        // The carry can lift the largest exponent out of range, which is infinity again.
        if (biased >= 0x7FF)
            return bitsDouble(sign | (uint64_t(0x7FF) << 52));
        result = (uint64_t(biased) << 52) | (m & ((uint64_t(1) << 52) - 1));
    }
    return bitsDouble(sign | result);
}

// ---- TStream -----------------------------------------------------------------------------

int64_t TStream::Size() {
    // Takes three seeks and puts the position back. If one of the later seeks raises, the stream
    // may be left standing elsewhere.
    const int64_t pos = Seek(int64_t(0), soFromCurrent);
    const int64_t size = Seek(int64_t(0), soFromEnd);
    Seek(pos, soFromBeginning);
    return size;
}

// Resizing is refused unless a derived stream overrides this.
void TStream::SetSize(int64_t) {
    qxRaiseWriteError();
}

// Read is called once, so a short count raises even if a second call could bring the rest. Bytes
// that did arrive are already in the buffer and consumed from the stream. A count of 0 does not
// touch the stream.
void TStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count)
        qxRaiseReadError();
}

// All or an error, but not undone: when a stream takes 3 of 8 bytes, those 3 stay written before
// this raises.
void TStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count)
        qxRaiseWriteError();
}

// A count of 0 means the whole source from its start, whatever its position; other counts copy
// from where the source stands. A caller whose length may work out as 0 has to test for that
// first. Returns the number of bytes copied.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    std::vector<uint8_t> buffer(size_t(std::min<int64_t>(count, 61440)));
    while (count > 0) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(count, int64_t(buffer.size())));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// Null tells the caller that the stream lends no memory and that the bytes must go through Write,
// so there is nothing for EndDirectWrite to settle here.
uint8_t* TStream::BeginDirectWrite(int64_t) {
    return nullptr;
}

void TStream::EndDirectWrite(int64_t) {}

// ---- TqxCustomMemoryStream ----------------------------------------------------------------

int32_t TqxCustomMemoryStream::Read(void* buffer, int32_t count) {
    // Seek does not limit the position, so it may lie before the start or beyond the end; both
    // read as end of data.
    if (cmsPosition < 0 || count <= 0)
        return 0;
    const int64_t left = cmsSize - cmsPosition;
    if (left <= 0)
        return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, count));
    std::memcpy(buffer, cmsMemory + cmsPosition, size_t(n));
    cmsPosition += n;
    return n;
}

// Sets the position without checking it against the size. From the end the offset is added, so
// with a size of 100 an offset of -4 gives 96. An unknown origin moves nothing and just returns
// the position.
int64_t TqxCustomMemoryStream::Seek(int64_t offset, int origin) {
    switch (origin) {
    case soFromBeginning:
        cmsPosition = offset;
        break;
    case soFromCurrent:
        cmsPosition += offset;
        break;
    case soFromEnd:
        cmsPosition = cmsSize + offset;
        break;
    default:
        break;
    }
    return cmsPosition;
}

// Makes the bytes stored at the address from BeginDirectWrite part of the stream. count may be
// less than the room asked for: at position 10 of an empty stream, with 100 asked for and 30
// written, position and size become 40. It is not checked against that room, so the caller must
// keep within it.
void TqxCustomMemoryStream::EndDirectWrite(int64_t count) {
    cmsPosition += count;
    if (cmsPosition > cmsSize)
        cmsSize = cmsPosition;
}

void TqxCustomMemoryStream::SaveToStream(TStream& stream) {
    int64_t done = 0;
    while (done < cmsSize) {
        // WriteBuffer takes a 32-bit count, hence pieces of at most 1 GiB.
        const auto n = static_cast<int32_t>(std::min<int64_t>(cmsSize - done, 1 << 30));
        stream.WriteBuffer(cmsMemory + done, n);
        done += n;
    }
}

// Writes the whole content whatever the position. An existing file is cut to nothing first, so a
// failure part way leaves a partial file.
void TqxCustomMemoryStream::SaveToFile(const std::u16string& fileName) {
    const int fd =
        ::open(fileNameOf(fileName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        qxRaiseLastOSError(fileName, 0);
    int64_t done = 0;
    while (done < cmsSize) {
        // write may take fewer bytes than offered, so the loop goes on from what was taken; a call
        // interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, cmsMemory + done, size_t(cmsSize - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // close may change errno, so the cause of the failure is kept across it.
            const int saved = errno;
            ::close(fd);
            errno = saved;
            qxRaiseLastOSError(fileName, 0);
        }
        done += n;
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0)
        qxRaiseLastOSError(fileName, 0);
}

// ---- TqxMemoryStream -----------------------------------------------------------------------

namespace {

// The reservations memory streams gave up, their first pages still
// committed (readable and writable), for the next stream past its small
// block. Constant-initialised and never destroyed (its destructor is
// trivial), so a stream that goes in a static destructor still finds it.
class TqxMappingCache {
public:
    // One kept range: size bytes reserved from base, of which the first committed are readable and
    // writable and the rest inaccessible.
    struct TEntry {
        uint8_t* base;
        int64_t size;
        int64_t committed;
    };

    // The smallest kept reservation of at least aSize bytes, taken out of
    // the cache; false when none is kept.
    bool Take(int64_t aSize, TEntry& aEntry) {
        std::lock_guard<std::mutex> lock(mcLock);
        int best = -1;
        for (int i = 0; i < mcCount; ++i)
            if (mcEntries[i].size >= aSize && (best < 0 || mcEntries[i].size < mcEntries[best].size))
                best = i;
        if (best < 0)
            return false;
        aEntry = mcEntries[best];
        // The last entry fills the hole, which keeps the used entries packed in 0 to mcCount - 1;
        // their order means nothing.
        mcEntries[best] = mcEntries[--mcCount];
        mcCommitted -= aEntry.committed;
        return true;
    }

    // Keeps the reservation when it is small enough and there is room; else
    // unmaps it.
    void Give(uint8_t* aBase, int64_t aSize, int64_t aCommitted) noexcept {
        // Both the committed bytes of one range and their sum over the cache are limited. Reserved
        // size does not count, since inaccessible address space takes no memory. The lock is
        // released before an unmapping.
        if (aCommitted <= TqxMemoryStream::kCacheOneMax) {
            std::lock_guard<std::mutex> lock(mcLock);
            if (mcCount < TqxMemoryStream::kCacheEntries &&
                mcCommitted + aCommitted <= TqxMemoryStream::kCacheAllMax) {
                // The pages keep their old bytes, so whoever takes the range must not expect
                // zeros.
                mcEntries[mcCount++] = {aBase, aSize, aCommitted};
                mcCommitted += aCommitted;
                return;
            }
        }
        ::munmap(aBase, size_t(aSize));
    }

    int64_t Committed() {
        std::lock_guard<std::mutex> lock(mcLock);
        return mcCommitted;
    }

private:
    // Guards the count, the sum and the entries, since streams of different threads share the one
    // cache.
    std::mutex mcLock;
    int mcCount = 0;
    // Sum of committed over the used entries; Take and Give must change it together with them.
    int64_t mcCommitted = 0;
    TEntry mcEntries[TqxMemoryStream::kCacheEntries] = {};
};

// constinit makes the build fail if the object ever needs code to run at start-up, so static
// constructors elsewhere can rely on it being ready.
constinit TqxMappingCache gMappingCache;

} // namespace

// Records the size of the first reservation without reserving anything. -1 gives 65536, other
// values below 65536 give 524288, and larger ones are rounded up: 70000 becomes 131072.
TqxMemoryStream::TqxMemoryStream(int32_t aInitial) {
    if (aInitial == -1)
        msReserveInitial = kReserveGranularity;
    else
        msReserveInitial =
            roundUp(aInitial < kReserveGranularity ? 524288 : aInitial, kReserveGranularity);
}

TqxMemoryStream::~TqxMemoryStream() {
    ReleaseAll();
}

// A figure for the whole process, not for this stream.
int64_t TqxMemoryStream::CachedBytes() {
    return gMappingCache.Committed();
}

size_t TqxMemoryStream::ReservationCount() const {
    return msReservedBases.size();
}

// Reports errno, so a caller that cleans up first has to restore errno before calling.
void TqxMemoryStream::RaiseOSError() {
    qxRaiseLastOSError(u"TqxMemoryStream", 0);
}

// Gives the memory back and resets what describes it, but leaves cmsSize and cmsPosition alone.
// SetCapacity relies on that when it moves the content out of a small block; other callers must
// set them themselves.
void TqxMemoryStream::ReleaseAll() noexcept {
    if (msSmall) {
        // A block of this stream's own: giving it back cannot fail.
        if (cmsMemory != msFirst)
            try {
                qxFreeMem(cmsMemory);
            } catch (...) {
            }
    } else if (cmsMemory) {
        // The reservations lie one behind the other: one range.
        gMappingCache.Give(cmsMemory, msReserved, msCommited);
    }
    msReservedBases.clear();
    msSmall = false;
    cmsMemory = nullptr;
    msReserved = 0;
    msCommited = 0;
}

// Doubles from the current block, or from kSmallFirst, until capacity fits. The caller must pass
// at most kSmallMax, as the block is capped there. The first step uses msFirst and allocates
// nothing.
void TqxMemoryStream::SetSmallCapacity(int64_t capacity) {
    int64_t block = msReserved != 0 ? msReserved * 2 : kSmallFirst;
    while (block < capacity)
        block *= 2;
    block = std::min(block, kSmallMax);
    if (cmsMemory == nullptr && block == kSmallFirst) {
        cmsMemory = msFirst;
    } else if (cmsMemory == msFirst) {
        // msFirst lies inside the object and cannot be handed to the memory manager, so a new
        // block is taken and the bytes are copied over.
        void* memory = nullptr;
        qxReallocMem(memory, size_t(block));
        std::memcpy(memory, msFirst, sizeof msFirst);
        cmsMemory = static_cast<uint8_t*>(memory);
    } else {
        // A local copy of the pointer is passed, so cmsMemory changes only once the call has
        // returned.
        void* memory = cmsMemory;
        qxReallocMem(memory, size_t(block));
        cmsMemory = static_cast<uint8_t*>(memory);
    }
    msSmall = true;
    // All of a small block is usable, so both figures are equal and tests against msCommited work
    // alike for blocks and reserved ranges.
    msReserved = block;
    msCommited = block;
}

// Grows the accessible memory to at least capacity and never shrinks it, except that 0 gives
// everything back. Small requests go to SetSmallCapacity; others make more pages of the
// reservation accessible, extend it in place, or move to a new one. A call may change cmsMemory,
// so addresses taken before it may no longer hold.
void TqxMemoryStream::SetCapacity(int64_t capacity) {
    if (capacity < 0)
        capacity = 0;
    if (capacity == 0) {
        ReleaseAll();
        return;
    }
    if (capacity <= msCommited)
        return;
    // Once a stream lives in a reserved range it does not return to small blocks until ReleaseAll
    // has run.
    if (capacity <= kSmallMax && (msSmall || !cmsMemory)) {
        SetSmallCapacity(capacity);
        return;
    }
    capacity = roundUp(capacity, kPage);
    if (capacity <= msCommited)
        return;
    if (capacity > msReserved || msSmall) {
        // Doubling starts at the present reservation, or at the initial size when leaving a small
        // block. From 524288, a need of 1228800 gives 1048576, then 2097152.
        int64_t newSize = msReserved != 0 && !msSmall ? msReserved : msReserveInitial;
        while (newSize < capacity) {
            newSize *= 2;
            if (newSize >= kMaxReservation)
                break;
        }
        // Reached before anything is changed, so the stream keeps its content. Starting from
        // 524288 the last size that passes is 536870912, since the next doubling is above the
        // limit.
        if (newSize >= kMaxReservation)
            qxRaiseOutOfMemory();
        // A fresh reservation: one the cache kept, else a new mapping.
        auto reserve = [&](uint8_t*& aBase, int64_t& aSize) {
            // Hands back what was really obtained: the range through aBase and aSize, the
            // accessible bytes as the result. A kept range may exceed newSize and have more
            // accessible than capacity. The stream's fields are untouched here, so a failure
            // leaves it as it was.
            TqxMappingCache::TEntry kept{};
            if (gMappingCache.Take(newSize, kept)) {
                // The first kept.committed bytes are accessible already; only the pages behind
                // them need the call.
                if (kept.committed < capacity &&
                    ::mprotect(kept.base + kept.committed, size_t(capacity - kept.committed),
                               PROT_READ | PROT_WRITE) != 0) {
                    const int saved = errno;
                    // The range goes back with its old committed figure, as the new pages did not
                    // become accessible.
                    gMappingCache.Give(kept.base, kept.size, kept.committed);
                    errno = saved;
                    RaiseOSError();
                }
                aBase = kept.base;
                aSize = kept.size;
                return std::max(kept.committed, capacity);
            }
            // PROT_NONE with MAP_NORESERVE claims address space without memory behind it; pages
            // become usable through mprotect as the stream grows.
            void* p = ::mmap(nullptr, size_t(newSize), PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED)
                RaiseOSError();
            if (::mprotect(p, size_t(capacity), PROT_READ | PROT_WRITE) != 0) {
                const int saved = errno;
                ::munmap(p, size_t(newSize));
                errno = saved;
                RaiseOSError();
            }
            aBase = static_cast<uint8_t*>(p);
            aSize = newSize;
            return capacity;
        };
        if (!cmsMemory || msSmall) {
            uint8_t* base = nullptr;
            int64_t size = 0;
            const int64_t committed = reserve(base, size);
            if (msSmall) {
                // Out of the small block: its bytes move over once.
                if (cmsSize > 0)
                    std::memcpy(base, cmsMemory, size_t(std::min(cmsSize, msCommited)));
                // Comes after the copy because it frees the block being copied from, and before
                // the assignments below because it resets the same fields.
                ReleaseAll();
            }
            cmsMemory = base;
            msReservedBases.push_back({cmsMemory, size_t(size)});
            msReserved = size;
            msCommited = committed;
            return;
        }
        // The space directly behind the current reservation, if free: never
        // MAP_FIXED, which would replace whatever lives there.
        uint8_t* behind = cmsMemory + msReserved;
        // Just the added part: growing from 524288 to 1048576 maps another 524288 bytes.
        const size_t extra = size_t(newSize - msReserved);
        void* p = ::mmap(behind, extra, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
        // The two mappings touch, so one mprotect or munmap can span both. The content stays in
        // place and addresses into it keep their meaning.
        if (p == behind) {
            msReservedBases.push_back({behind, extra});
            if (::mprotect(cmsMemory + msCommited, size_t(capacity - msCommited),
                           PROT_READ | PROT_WRITE) != 0)
                RaiseOSError();
            msReserved = newSize;
            msCommited = capacity;
            return;
        }
        // Older kernels take the address as a hint and map elsewhere.
        if (p != MAP_FAILED)
            ::munmap(p, extra);
        uint8_t* moved = nullptr;
        int64_t size = 0;
        const int64_t committed = reserve(moved, size);
        if (cmsSize > 0)
            std::memcpy(moved, cmsMemory, size_t(std::min(cmsSize, msCommited)));
        // Must follow the copy, since the range may be unmapped or taken by another thread at
        // once, and precede the assignments, since it needs the old figures.
        gMappingCache.Give(cmsMemory, msReserved, msCommited);
        msReservedBases.clear();
        cmsMemory = moved;
        msReservedBases.push_back({cmsMemory, size_t(size)});
        msReserved = size;
        msCommited = committed;
        return;
    }
    // The reservation still has room: the next pages become accessible and no byte moves.
    if (::mprotect(cmsMemory + msCommited, size_t(capacity - msCommited), PROT_READ | PROT_WRITE) !=
        0)
        RaiseOSError();
    msCommited = capacity;
}

namespace {

// Copies count bytes; from 4 to 16 of them (a count, a length, a header:
// most writes of a reply or a batch of rows) as two overlapping words,
// without a call.
inline void memoryStreamCopy(uint8_t* aTo, const void* aFrom, size_t aCount) {
    // For 5 bytes the two words cover bytes 0 to 3 and 1 to 4; for 11 bytes, 0 to 7 and 3 to 10.
    // The shared bytes are stored twice with the same value.
    const auto* from = static_cast<const uint8_t*>(aFrom);
    if (aCount >= 8 && aCount <= 16) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + aCount - 8, 8);
        std::memcpy(aTo, &head, 8);
        std::memcpy(aTo + aCount - 8, &tail, 8);
    } else if (aCount >= 4 && aCount < 8) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + aCount - 4, 4);
        std::memcpy(aTo, &head, 4);
        std::memcpy(aTo + aCount - 4, &tail, 4);
    } else {
        std::memcpy(aTo, from, aCount);
    }
}

// Zeroes count bytes; 4 to 8 of them (the room a reply leaves for a handle
// written after what follows it) as two overlapping words, without a call.
inline void memoryStreamZero(uint8_t* aTo, size_t aCount) {
    // For 6 bytes the two words cover bytes 0 to 3 and 2 to 5.
    if (aCount >= 4 && aCount <= 8) {
        const uint32_t zero = 0;
        std::memcpy(aTo, &zero, 4);
        std::memcpy(aTo + aCount - 4, &zero, 4);
    } else {
        std::memset(aTo, 0, aCount);
    }
}

} // namespace

int32_t TqxMemoryStream::Write(const void* buffer, int32_t count) {
    // A count of 0 is let through: beyond the end it still extends the stream with zeros up to the
    // position.
    if (cmsPosition < 0 || count < 0)
        return 0;
    const int64_t end = cmsPosition + count;
    // The stream holds at most INT32_MAX bytes. An end of 0 leaves here as well, so an empty write
    // to an empty stream does not reach the memory, which may be null.
    if (end <= 0 || end > INT32_MAX)
        return 0;
    if (end > cmsSize) {
        if (end > msCommited)
            SetCapacity(end);
        // A gap between the old end and the position reads as zeros.
        if (cmsPosition > cmsSize)
            memoryStreamZero(cmsMemory + cmsSize, size_t(cmsPosition - cmsSize));
        // With size 4, position 10 and 2 bytes to write, bytes 4 to 9 are zeroed and the size
        // becomes 12.
        cmsSize = end;
    }
    memoryStreamCopy(cmsMemory + cmsPosition, buffer, size_t(count));
    cmsPosition = end;
    return count;
}

// Lends count writable bytes at the position without changing position or size; EndDirectWrite
// does that with the number really written. The address holds until the next change of capacity.
// Null means nothing was lent.
uint8_t* TqxMemoryStream::BeginDirectWrite(int64_t count) {
    if (cmsPosition < 0 || count <= 0 || cmsPosition + count > INT32_MAX)
        return nullptr;
    if (cmsPosition + count > msCommited)
        SetCapacity(cmsPosition + count);
    // A gap between the end and the position reads as zeros once written.
    if (cmsPosition > cmsSize)
        std::memset(cmsMemory + cmsSize, 0, size_t(cmsPosition - cmsSize));
    return cmsMemory + cmsPosition;
}

// Bytes gained hold whatever the memory held before, so callers must overwrite or zero them.
// Shrinking keeps the memory and pulls back a position beyond the new end.
void TqxMemoryStream::Resize(int64_t newSize) {
    if (newSize < 0 || newSize > INT32_MAX)
        qxRaiseWriteError();
    if (newSize > msCommited)
        SetCapacity(newSize);
    cmsSize = newSize;
    if (cmsPosition > newSize)
        cmsPosition = newSize;
}

void TqxMemoryStream::SetSize(int64_t newSize) {
    const int64_t old = cmsSize;
    // Resize may move the memory, so the address to zero is worked out after it.
    Resize(newSize);
    if (newSize > old)
        std::memset(cmsMemory + old, 0, size_t(newSize - old));
}

// Gives the memory back, unlike SetSize(0), which keeps it. Size and position are reset here
// because SetCapacity does not touch them.
void TqxMemoryStream::Clear() {
    SetCapacity(0);
    cmsSize = 0;
    cmsPosition = 0;
}

// Replaces the content with the whole source, read from its start. The position of this stream
// stays where it was, or at the new end if that comes first; LoadFromFile goes back to 0 instead.
void TqxMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    const int64_t size = stream.Size();
    Resize(size);
    int64_t done = 0;
    while (done < size) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
        stream.ReadBuffer(cmsMemory + done, n);
        done += n;
    }
}

void TqxMemoryStream::LoadFromFile(const std::u16string& fileName) {
    const int fd = ::open(fileNameOf(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        qxRaiseLastOSError(fileName, 0);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0 || size > INT32_MAX || ::lseek(fd, 0, SEEK_SET) != 0) {
        // A file that is too large is not a failed call and sets no errno, so EFBIG is supplied.
        const int saved = size > INT32_MAX ? EFBIG : errno;
        ::close(fd);
        errno = saved;
        qxRaiseLastOSError(fileName, 0);
    }
    Resize(size);
    int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, cmsMemory + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero bytes before size is reached means the file became shorter after it was
            // measured; read sets no errno then, so EIO is supplied.
            const int saved = n == 0 ? EIO : errno;
            ::close(fd);
            errno = saved;
            qxRaiseLastOSError(fileName, 0);
        }
        done += n;
    }
    ::close(fd);
    cmsPosition = 0;
}

// ---- TqxStaticMemoryStream -------------------------------------------------------------------

TqxStaticMemoryStream::TqxStaticMemoryStream(void* aMemory, int64_t aSize) {
    // Works directly in the caller's memory, which must outlive the stream. The whole area counts
    // as content from the start, and a negative size as empty.
    cmsMemory = static_cast<uint8_t*>(aMemory);
    cmsSize = aSize < 0 ? 0 : aSize;
}

// Does not grow: at position 8 of 10 a write of 5 stores 2 and returns 2, which WriteBuffer turns
// into an error.
int32_t TqxStaticMemoryStream::Write(const void* buffer, int32_t count) {
    if (cmsPosition < 0 || count <= 0 || cmsPosition >= cmsSize)
        return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(cmsSize - cmsPosition, count));
    std::memcpy(cmsMemory + cmsPosition, buffer, size_t(n));
    cmsPosition += n;
    return n;
}

// Unlike Write this is all or nothing: if count does not fit before the end, no memory is lent.
uint8_t* TqxStaticMemoryStream::BeginDirectWrite(int64_t count) {
    if (cmsPosition < 0 || count <= 0 || count > cmsSize - cmsPosition)
        return nullptr;
    return cmsMemory + cmsPosition;
}

// ---- TqxStreamFiller -------------------------------------------------------------------------

namespace {

#if defined(__x86_64__)
// Non-temporal stores of whole 32-byte halves of cache lines: each line of
// the target is written whole, in order, so the processor sends it to memory
// without reading it first. The bytes before the first line boundary and
// after the last go by ordinary stores.
__attribute__((target("avx2"))) void qxCopyPastCachesAvx2(uint8_t* aTo, const uint8_t* aFrom,
                                                          size_t aCount) {
    // Bytes up to the next 64-byte boundary: an address ending in 30 hex gives 16, an aligned one
    // 0. Short copies may end before the boundary.
    const size_t head = std::min(aCount, size_t(-reinterpret_cast<uintptr_t>(aTo) & 63));
    std::memcpy(aTo, aFrom, head);
    aTo += head;
    aFrom += head;
    aCount -= head;
    for (; aCount >= 64; aCount -= 64, aTo += 64, aFrom += 64) {
        // The source can have any alignment and is loaded unaligned; the streaming stores need a
        // 32-byte aligned target, which the head copy has ensured.
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFrom));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(aFrom + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(aTo), low);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(aTo + 32), high);
    }
    std::memcpy(aTo, aFrom, aCount);
}

// Narrower non-temporal stores measured slower than ordinary copies on
// processors that have AVX2, so without it every copy is an ordinary one.
bool qxCanCopyPastCaches() {
    // The processor is asked once; the static keeps the answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

} // namespace

// aCount is what the caller expects to put, not a limit. sfAhead holds the part of it not yet
// accounted for by a closed window.
TqxStreamFiller::TqxStreamFiller(TStream& aStream, int64_t aCount)
    : sfStream(aStream), sfAhead(std::max<int64_t>(aCount, 0)), sfLong(aCount >= kStreamingMin) {
#if defined(__x86_64__)
    sfStreaming = sfLong && qxCanCopyPastCaches();
#endif
    // The stream lends no memory or nothing was announced, so each Put goes through WriteBuffer.
    if (!OpenWindow(0))
        sfAhead = 0;
}

TqxStreamFiller::~TqxStreamFiller() {
    CloseWindow();
}

// Opens a window of up to kWindow bytes, or aAtLeast if that is more, but not beyond what is still
// announced. With 100 bytes ahead and 150 asked for, room is at most 100 and it returns false.
bool TqxStreamFiller::OpenWindow(int64_t aAtLeast) {
    // The count announced may come from a damaged length: the stream is not
    // asked for more room than a window ahead of the bytes that came.
    const int64_t room = std::min(sfAhead, std::max(kWindow, aAtLeast));
    if (room <= 0 || room < aAtLeast)
        return false;
    sfWindow = sfStream.BeginDirectWrite(room);
    sfRoom = room;
    sfDone = 0;
    return sfWindow != nullptr;
}

void TqxStreamFiller::CloseWindow() {
    if (sfWindow == nullptr)
        return;
#if defined(__x86_64__)
    // Non-temporal stores are not ordered with later ones: the fence makes
    // them visible before whatever tells another thread the bytes are there.
    if (sfStreaming)
        _mm_sfence();
#endif
    // Cleared first, so a second close does nothing. EndDirectWrite then counts the bytes filled,
    // and the unused rest of the window stays outside the stream's size.
    sfWindow = nullptr;
    sfAhead -= sfDone;
    sfStream.EndDirectWrite(sfDone);
}

// Copies into the open window. When the data does not fit, the window is closed at the bytes
// filled and the next one opened right behind them; if that fails, this and later data go through
// WriteBuffer.
void TqxStreamFiller::Put(const void* aData, int32_t aCount) {
    if (aCount == 0)
        return;
    if (sfWindow == nullptr || aCount < 0 || aCount > sfRoom - sfDone) {
        // Read before CloseWindow clears sfWindow. Without a window before, none is tried again,
        // and a negative count is left for WriteBuffer to judge.
        const bool direct = sfWindow != nullptr && aCount > 0;
        CloseWindow();
        if (!direct || !OpenWindow(aCount)) {
            // More than announced, or no room: the rest goes by Write.
            sfAhead = 0;
            sfStream.WriteBuffer(aData, aCount);
            return;
        }
    }
    uint8_t* to = sfWindow + sfDone;
    sfDone += aCount;
#if defined(__x86_64__)
    if (sfStreaming) {
        qxCopyPastCachesAvx2(to, static_cast<const uint8_t*>(aData), size_t(aCount));
        return;
    }
#endif
    std::memcpy(to, aData, size_t(aCount));
}

// Brings the stream's size and position up to date. Data put after this goes through WriteBuffer.
void TqxStreamFiller::Finish() {
    CloseWindow();
    sfAhead = 0;
}

// ---- TqxAnsiStringStream ---------------------------------------------------------------------

TqxAnsiStringStream::TqxAnsiStringStream(std::string aString) : assDataString(std::move(aString)) {}

int32_t TqxAnsiStringStream::Read(void* buffer, int32_t count) {
    const int64_t left = Size() - assPosition;
    if (count <= 0 || left <= 0)
        return 0;
    const auto n = static_cast<int32_t>(std::min<int64_t>(left, count));
    std::memcpy(buffer, assDataString.data() + assPosition, size_t(n));
    assPosition += n;
    return n;
}

int32_t TqxAnsiStringStream::Write(const void* buffer, int32_t count) {
    if (count <= 0)
        return 0;
    const int64_t end = assPosition + count;
    if (end > INT32_MAX)
        return 0;
    // The position is at most the size, so growing to end leaves no gap to fill.
    if (end > Size())
        assDataString.resize(size_t(end));
    std::memcpy(assDataString.data() + assPosition, buffer, size_t(count));
    assPosition = end;
    return count;
}

int64_t TqxAnsiStringStream::Seek(int64_t offset, int origin) {
    switch (origin) {
    case soFromBeginning:
        assPosition = offset;
        break;
    case soFromCurrent:
        assPosition += offset;
        break;
    case soFromEnd:
        // Here the offset counts backwards from the end: 4 on a 100-byte string gives 96, where
        // TqxCustomMemoryStream wants -4.
        assPosition = Size() - offset;
        break;
    default:
        break;
    }
    // Read, Write and ReadString index the string with this position and rely on it lying between
    // 0 and the size.
    assPosition = std::clamp<int64_t>(assPosition, 0, Size());
    return assPosition;
}

void TqxAnsiStringStream::SetSize(int64_t newSize) {
    if (newSize < 0 || newSize > INT32_MAX)
        qxRaiseWriteError();
    // Bytes gained are zeros, as std::string fills them.
    assDataString.resize(size_t(newSize));
    if (assPosition > newSize)
        assPosition = newSize;
}

// Returns fewer bytes at the end of the data, and an empty string when nothing is left.
std::string TqxAnsiStringStream::ReadString(int32_t count) {
    const int64_t left = Size() - assPosition;
    if (count <= 0 || left <= 0)
        return {};
    const auto n = size_t(std::min<int64_t>(left, count));
    std::string out = assDataString.substr(size_t(assPosition), n);
    assPosition += int64_t(n);
    return out;
}

void TqxAnsiStringStream::WriteString(std::string_view text) {
    if (text.size() > size_t(INT32_MAX))
        qxRaiseWriteError();
    WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// ---- TqxReader --------------------------------------------------------------------------------

TqxReader::TqxReader(TStream& aStream) : stream_(aStream) {}

TqxReader::~TqxReader() {
    // Give back what was read ahead, so the stream stands just after the last
    // byte consumed; a destructor never raises.
    if (bufEnd_ > bufPos_) {
        try {
            // The distance is negative: with 10 of 100 buffered bytes consumed, the stream goes
            // back by 90.
            stream_.Seek(int64_t(bufPos_) - int64_t(bufEnd_), soFromCurrent);
        } catch (...) {
        }
    }
}

void TqxReader::FillBuffer() {
    // Keep the unconsumed bytes at the front.
    const int32_t left = bufEnd_ - bufPos_;
    if (left > 0 && bufPos_ > 0)
        std::memmove(buffer_, buffer_ + bufPos_, size_t(left));
    bufPos_ = 0;
    bufEnd_ = left;
    // A single Read, which may bring less than fits. Callers see the end of the data by bufEnd_
    // still being 0.
    const int32_t n = stream_.Read(buffer_ + bufEnd_, int32_t(sizeof buffer_) - bufEnd_);
    if (n > 0)
        bufEnd_ += n;
}

// Delivers exactly count bytes or raises; bytes taken before the raise are consumed.
void TqxReader::Read(void* buffer, int32_t count) {
    if (count < 0)
        qxRaiseReadError();
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // Allowed only with an empty buffer, as the bytes still held there come first in the
        // stream.
        if (bufPos_ == bufEnd_ && count >= int32_t(sizeof buffer_)) {
            // Large blocks go straight from the stream.
            stream_.ReadBuffer(out, count);
            return;
        }
        if (bufPos_ == bufEnd_) {
            FillBuffer();
            if (bufEnd_ == 0)
                qxRaiseReadError();
        }
        const int32_t n = std::min(count, bufEnd_ - bufPos_);
        std::memcpy(out, buffer_ + bufPos_, size_t(n));
        bufPos_ += n;
        out += n;
        count -= n;
    }
}

// The stream is ahead by what is buffered: standing at 4096 with 4000 bytes unread, the reader is
// at 96.
int64_t TqxReader::Position() {
    return stream_.Position() - (bufEnd_ - bufPos_);
}

int64_t TqxReader::Remaining() {
    const int64_t inStream = stream_.Size() - stream_.Position();
    return (bufEnd_ - bufPos_) + (inStream > 0 ? inStream : 0);
}

// Looks at the next type byte without consuming it, so the caller can still hand the value to the
// method that reads it.
TValueType TqxReader::NextValue() {
    if (bufPos_ == bufEnd_) {
        FillBuffer();
        if (bufEnd_ == 0)
            qxRaiseReadError();
    }
    return static_cast<TValueType>(buffer_[bufPos_]);
}

TValueType TqxReader::ReadValue() {
    uint8_t b;
    Read(&b, 1);
    return static_cast<TValueType>(b);
}

// The end mark is the same byte WriteVariant writes for a Null, so a Null inside a list would end
// it early.
bool TqxReader::EndOfList() {
    return NextValue() == vaNull;
}

// A value of the wrong type is skipped whole before the raise, so a caller that catches the error
// stands at the next value. A damaged value may raise a read error from the skipping instead.
void TqxReader::CheckValue(TValueType expected) {
    if (NextValue() != expected) {
        SkipValue();
        qxRaiseInvalidPropertyValue();
    }
    ReadValue();
}

void TqxReader::ReadListBegin() {
    CheckValue(vaList);
}

void TqxReader::ReadListEnd() {
    CheckValue(vaNull);
}

// Reads a count of units, not bytes, and checks it against what is left before anyone allocates
// for it: a count of 5 with unitSize 2 needs 10 bytes. The product is taken in 64 bits so that it
// cannot wrap.
int32_t TqxReader::ReadLength(int32_t unitSize) {
    uint8_t b[4];
    Read(b, 4);
    const auto n = static_cast<int32_t>(qxGetLE32(b));
    if (n < 0 || int64_t(n) * unitSize > Remaining())
        qxRaiseReadError();
    return n;
}

std::string TqxReader::ReadBytesOf(int32_t count) {
    std::string s(size_t(count), '\0');
    Read(s.data(), count);
    return s;
}

void TqxReader::SkipValue() {
    SkipValue(0);
}

void TqxReader::SkipValue(int depth) {
    // The depth limit keeps nested data from using up the call stack.
    if (depth > kMaxSkipDepth)
        qxRaiseReadError();
    uint8_t skip[16];
    const TValueType t = ReadValue();
    switch (t) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
        break;
    case vaList:
        while (!EndOfList())
            SkipValue(depth + 1);
        // Consumes the end mark that EndOfList only looked at.
        ReadValue();
        break;
    case vaInt8:
        Read(skip, 1);
        break;
    case vaInt16:
        Read(skip, 2);
        break;
    case vaInt32:
    case vaSingle:
        Read(skip, 4);
        break;
    case vaExtended:
        Read(skip, 10);
        break;
    case vaInt64:
    case vaCurrency:
    case vaDate:
    case vaDouble:
        Read(skip, 8);
        break;
    case vaString:
    case vaIdent: {
        uint8_t n;
        Read(&n, 1);
        ReadBytesOf(n);
        break;
    }
    case vaBinary:
    case vaLString:
    case vaUTF8String:
        ReadBytesOf(ReadLength(1));
        break;
    case vaWString:
        ReadBytesOf(ReadLength(2) * 2);
        break;
    case vaSet:
        // Identifiers up to an empty one.
        for (;;) {
            uint8_t n;
            Read(&n, 1);
            if (n == 0)
                break;
            ReadBytesOf(n);
        }
        break;
    case vaCollection:
        // Items, each an optional order value, then a property list.
        while (!EndOfList()) {
            // The order value is optional and recognised by its integer type; the property list
            // has to follow in either case.
            const TValueType order = NextValue();
            if (order == vaInt8 || order == vaInt16 || order == vaInt32)
                SkipValue(depth + 1);
            CheckValue(vaList);
            while (!EndOfList())
                SkipValue(depth + 1);
            ReadValue();
        }
        ReadValue();
        break;
    default:
        // The length of an unknown type is unknown too, so there is no way to find the next value.
        qxRaiseReadError();
    }
}

int32_t TqxReader::ReadInteger() {
    uint8_t b[4];
    switch (ReadValue()) {
    case vaInt8:
        Read(b, 1);
        // The signed cast extends the sign: a stored byte FF is -1.
        return static_cast<int8_t>(b[0]);
    case vaInt16:
        Read(b, 2);
        return static_cast<int16_t>(qxGetLE16(b));
    case vaInt32:
        Read(b, 4);
        return static_cast<int32_t>(qxGetLE32(b));
    default:
        qxRaiseInvalidPropertyValue();
    }
}

int64_t TqxReader::ReadInt64() {
    if (NextValue() == vaInt64) {
        ReadValue();
        uint8_t b[8];
        Read(b, 8);
        return static_cast<int64_t>(qxGetLE64(b));
    }
    // WriteInteger stores small 64-bit values in the shorter forms, so those must be accepted
    // here.
    return ReadInteger();
}

bool TqxReader::ReadBoolean() {
    switch (ReadValue()) {
    case vaTrue:
        return true;
    case vaFalse:
        return false;
    default:
        qxRaiseInvalidPropertyValue();
    }
}

std::u16string TqxReader::ReadString() {
    switch (ReadValue()) {
    case vaString: {
        uint8_t n;
        Read(&n, 1);
        return qxStringToWideString(ReadBytesOf(n), 0);
    }
    case vaLString:
        return qxStringToWideString(ReadBytesOf(ReadLength(1)), 0);
    case vaWString: {
        const int32_t n = ReadLength(2);
        const std::string bytes = ReadBytesOf(n * 2);
        std::u16string out(size_t(n), u'\0');
        // The units are stored low byte first and are put together by hand, whatever the byte
        // order of the machine.
        for (int32_t i = 0; i < n; ++i)
            out[size_t(i)] =
                char16_t(uint8_t(bytes[size_t(2 * i)]) | (uint8_t(bytes[size_t(2 * i + 1)]) << 8));
        return out;
    }
    case vaUTF8String:
        return qxUtf8ToUtf16(ReadBytesOf(ReadLength(1)));
    default:
        qxRaiseInvalidPropertyValue();
    }
}

std::u16string TqxReader::ReadIdent() {
    switch (ReadValue()) {
    case vaIdent: {
        uint8_t n;
        Read(&n, 1);
        const std::string bytes = ReadBytesOf(n);
        // A name cut inside a character loses the incomplete bytes before conversion.
        return qxUtf8ToUtf16(withoutCutTail(bytes));
    }
    case vaFalse:
        // WriteIdent stores these four words as bare type bytes, so they come back in the spelling
        // given here.
        return u"False";
    case vaTrue:
        return u"True";
    case vaNull:
        return u"Null";
    case vaNil:
        return u"nil";
    default:
        qxRaiseInvalidPropertyValue();
    }
}

// Accepts both the 10-byte form, which WriteFloat writes, and the 8-byte one. A vaSingle is
// refused here; ReadVariant takes it.
double TqxReader::ReadFloat() {
    switch (ReadValue()) {
    case vaExtended: {
        uint8_t b[10];
        Read(b, 10);
        return qxExtendedToDouble(b);
    }
    case vaDouble: {
        uint8_t b[8];
        Read(b, 8);
        return bitsDouble(qxGetLE64(b));
    }
    default:
        qxRaiseInvalidPropertyValue();
    }
}

char TqxReader::ReadAnsiChar() {
    std::string s;
    const TValueType t = NextValue();
    // The byte forms are taken raw, without the way through UTF-16. Other string forms are
    // converted first and must give at most one byte; an empty string gives a zero character.
    if (t == vaString) {
        ReadValue();
        uint8_t n;
        Read(&n, 1);
        s = ReadBytesOf(n);
    } else if (t == vaLString) {
        ReadValue();
        s = ReadBytesOf(ReadLength(1));
    } else {
        s = qxWideStringToString(ReadString(), 0);
    }
    if (s.size() > 1)
        qxRaiseInvalidPropertyValue();
    return s.empty() ? '\0' : s[0];
}

TGUID TqxReader::ReadGuid() {
    CheckValue(vaBinary);
    uint8_t b[4];
    Read(b, 4);
    if (qxGetLE32(b) != 16)
        qxRaiseInvalidPropertyValue();
    uint8_t g[16];
    Read(g, 16);
    TGUID guid;
    // The first three fields are stored as little-endian numbers, the last eight bytes as they
    // are.
    guid.D1 = qxGetLE32(g);
    guid.D2 = qxGetLE16(g + 4);
    guid.D3 = qxGetLE16(g + 6);
    std::memcpy(guid.D4, g + 8, 8);
    return guid;
}

void TqxReader::ReadBinary(void* buffer, int32_t size) {
    CheckValue(vaBinary);
    const int32_t n = ReadLength(1);
    // The stored length must equal the caller's size; the buffer is not written to before this
    // holds.
    if (n != size)
        qxRaiseInvalidPropertyValue();
    Read(buffer, n);
}

TqxBytes TqxReader::ReadBytes() {
    CheckValue(vaBinary);
    const int32_t n = ReadLength(1);
    TqxBytes bytes(static_cast<size_t>(n));
    Read(bytes.data(), n);
    return bytes;
}

void TqxReader::ReadStrings(TStringList& list) {
    list.BeginUpdate();
    try {
        list.Clear();
        ReadListBegin();
        while (!EndOfList())
            list.Add(ReadString());
        ReadListEnd();
    } catch (...) {
        // Balances BeginUpdate when reading raises. The old items are gone by then and the list
        // holds those read so far.
        list.EndUpdate();
        throw;
    }
    list.EndUpdate();
}

TqxVariant TqxReader::ReadVariant() {
    uint8_t b[10];
    // The type byte is only looked at: ReadFloat, ReadString and ReadInt64 consume it themselves,
    // the other cases must do so before reading their bytes.
    switch (NextValue()) {
    case vaNil:
        ReadValue();
        return TqxVariant();
    case vaNull:
        ReadValue();
        return TqxVariant::Null();
    case vaInt8:
        ReadValue();
        Read(b, 1);
        return TqxVariant(static_cast<int8_t>(b[0]));
    case vaInt16:
        ReadValue();
        Read(b, 2);
        return TqxVariant(static_cast<int16_t>(qxGetLE16(b)));
    case vaInt32:
        ReadValue();
        Read(b, 4);
        return TqxVariant(static_cast<int32_t>(qxGetLE32(b)));
    case vaExtended:
    case vaDouble:
        return TqxVariant(ReadFloat());
    case vaSingle: {
        ReadValue();
        Read(b, 4);
        float f;
        const uint32_t bits = qxGetLE32(b);
        std::memcpy(&f, &bits, 4);
        return TqxVariant(f);
    }
    case vaCurrency:
        ReadValue();
        Read(b, 8);
        return TqxVariant(TqxCurrency{static_cast<int64_t>(qxGetLE64(b))});
    case vaDate:
        ReadValue();
        Read(b, 8);
        return TqxVariant(TqxDateTime{bitsDouble(qxGetLE64(b))});
    case vaString:
    case vaLString:
    case vaWString:
    case vaUTF8String:
        return TqxVariant(ReadString());
    case vaFalse:
    case vaTrue:
        return TqxVariant(ReadValue() == vaTrue);
    case vaInt64:
        return TqxVariant(ReadInt64());
    default:
        qxRaiseReadError();
    }
}

// ---- TqxWriter --------------------------------------------------------------------------------

TqxWriter::TqxWriter(TStream& aStream) : stream_(aStream) {}

// A failed write is lost here, so a caller that has to know calls FlushBuffer first.
TqxWriter::~TqxWriter() {
    try {
        FlushBuffer();
    } catch (...) {
    }
}

void TqxWriter::FlushBuffer() {
    if (bufPos_ > 0) {
        const int32_t n = bufPos_;
        // Reset before the write: if that raises, the destructor does not send the same bytes
        // again.
        bufPos_ = 0;
        stream_.WriteBuffer(buffer_, n);
    }
}

void TqxWriter::Write(const void* buffer, int32_t count) {
    if (count < 0)
        qxRaiseWriteError();
    const auto* in = static_cast<const uint8_t*>(buffer);
    // The buffer is flushed before the direct write, otherwise earlier bytes would land behind
    // later ones.
    if (count >= int32_t(sizeof buffer_)) {
        // Large blocks go straight to the stream.
        FlushBuffer();
        stream_.WriteBuffer(in, count);
        return;
    }
    while (count > 0) {
        if (bufPos_ == int32_t(sizeof buffer_))
            FlushBuffer();
        const int32_t n = std::min(count, int32_t(sizeof buffer_) - bufPos_);
        std::memcpy(buffer_ + bufPos_, in, size_t(n));
        bufPos_ += n;
        in += n;
        count -= n;
    }
}

void TqxWriter::WriteValue(TValueType value) {
    const uint8_t b = value;
    Write(&b, 1);
}

void TqxWriter::WriteInteger(int32_t value) {
    uint8_t b[5];
    // Picks the shortest form that holds the value: -5 is vaInt8 and FB, 200 is vaInt16 and C8 00.
    // The original width is not stored.
    if (value >= -128 && value <= 127) {
        b[0] = vaInt8;
        b[1] = uint8_t(value);
        Write(b, 2);
    } else if (value >= -32768 && value <= 32767) {
        b[0] = vaInt16;
        qxPutLE16(b + 1, uint16_t(value));
        Write(b, 3);
    } else {
        b[0] = vaInt32;
        qxPutLE32(b + 1, uint32_t(value));
        Write(b, 5);
    }
}

void TqxWriter::WriteInteger(int64_t value) {
    if (value >= INT32_MIN && value <= INT32_MAX) {
        WriteInteger(static_cast<int32_t>(value));
        return;
    }
    uint8_t b[9];
    b[0] = vaInt64;
    qxPutLE64(b + 1, uint64_t(value));
    Write(b, 9);
}

void TqxWriter::WriteBoolean(bool value) {
    WriteValue(value ? vaTrue : vaFalse);
}

void TqxWriter::WriteString(std::u16string_view text) {
    const std::string u = qxUtf16ToUtf8(text);
    // UTF-8 is used only when shorter than UTF-16. One euro sign takes 3 bytes against 2 and goes
    // wide; "café" takes 5 against 8 and stays UTF-8. An empty text, 0 against 0, goes wide as
    // well.
    if (u.size() >= 2 * text.size()) {
        WriteWideString(text);
        return;
    }
    bool ascii = true;
    for (char c : u)
        if (static_cast<unsigned char>(c) > 127) {
            ascii = false;
            break;
        }
    if (!ascii) {
        if (u.size() > size_t(INT32_MAX))
            qxRaiseWriteError();
        uint8_t b[5];
        b[0] = vaUTF8String;
        qxPutLE32(b + 1, uint32_t(u.size()));
        Write(b, 5);
        Write(u.data(), int32_t(u.size()));
        return;
    }
    // Pure ASCII takes the byte string form, whose head is 2 bytes instead of 5 for texts below
    // 256.
    WriteAnsiString(u);
}

void TqxWriter::WriteWideString(std::u16string_view text) {
    // The stored length counts 16-bit units; the limit keeps twice that number within 32 bits for
    // the reader.
    if (text.size() > size_t(INT32_MAX / 2))
        qxRaiseWriteError();
    uint8_t b[5];
    b[0] = vaWString;
    qxPutLE32(b + 1, uint32_t(text.size()));
    Write(b, 5);
    // Units are turned into low-byte-first order 256 at a time.
    uint8_t chunk[512];
    size_t i = 0;
    while (i < text.size()) {
        size_t k = 0;
        for (; k < sizeof chunk / 2 && i < text.size(); ++k, ++i)
            qxPutLE16(chunk + 2 * k, text[i]);
        Write(chunk, int32_t(2 * k));
    }
}

void TqxWriter::WriteAnsiString(std::string_view text) {
    if (text.size() > size_t(INT32_MAX))
        qxRaiseWriteError();
    // The length of vaString is a single byte: 255 bytes still fit, 256 need vaLString with four.
    if (text.size() < 256) {
        uint8_t b[2] = {vaString, uint8_t(text.size())};
        Write(b, 2);
    } else {
        uint8_t b[5];
        b[0] = vaLString;
        qxPutLE32(b + 1, uint32_t(text.size()));
        Write(b, 5);
    }
    Write(text.data(), int32_t(text.size()));
}

void TqxWriter::WriteAnsiChar(char character) {
    WriteAnsiString(std::string_view(&character, 1));
}

void TqxWriter::WriteIdent(std::u16string_view ident) {
    if (qxSameTextAscii(ident, u"False"))
        return WriteValue(vaFalse);
    if (qxSameTextAscii(ident, u"True"))
        return WriteValue(vaTrue);
    if (qxSameTextAscii(ident, u"Null"))
        return WriteValue(vaNull);
    if (qxSameTextAscii(ident, u"nil"))
        return WriteValue(vaNil);
    // The length has to fit one byte. A longer name is cut without an error, at the start of a
    // character.
    const std::string u = utf8CutAtBoundary(qxUtf16ToUtf8(ident), 255);
    uint8_t b[2] = {vaIdent, uint8_t(u.size())};
    Write(b, 2);
    Write(u.data(), int32_t(u.size()));
}

void TqxWriter::WriteFloat(double value) {
    uint8_t b[11];
    b[0] = vaExtended;
    uint8_t ext[10];
    qxDoubleToExtended(value, ext);
    std::memcpy(b + 1, ext, 10);
    Write(b, 11);
}

// ReadVariant takes this type back as a float; ReadFloat refuses it.
void TqxWriter::WriteSingle(float value) {
    uint8_t b[5];
    b[0] = vaSingle;
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    qxPutLE32(b + 1, bits);
    Write(b, 5);
}

void TqxWriter::WriteCurrency(int64_t units) {
    uint8_t b[9];
    b[0] = vaCurrency;
    qxPutLE64(b + 1, uint64_t(units));
    Write(b, 9);
}

void TqxWriter::WriteDate(double dateTime) {
    uint8_t b[9];
    b[0] = vaDate;
    qxPutLE64(b + 1, doubleBits(dateTime));
    Write(b, 9);
}

void TqxWriter::WriteGuid(const TGUID& guid) {
    // One type byte, four length bytes and the 16 bytes of the value, in the layout ReadGuid
    // expects.
    uint8_t b[21];
    b[0] = vaBinary;
    qxPutLE32(b + 1, 16);
    qxPutLE32(b + 5, guid.D1);
    qxPutLE16(b + 9, guid.D2);
    qxPutLE16(b + 11, guid.D3);
    std::memcpy(b + 13, guid.D4, 8);
    Write(b, 21);
}

void TqxWriter::WriteBinary(const void* buffer, int32_t size) {
    if (size < 0)
        qxRaiseWriteError();
    uint8_t b[5];
    b[0] = vaBinary;
    qxPutLE32(b + 1, uint32_t(size));
    Write(b, 5);
    Write(buffer, size);
}

void TqxWriter::WriteBytes(const TqxBytes& bytes) {
    if (bytes.size() > size_t(INT32_MAX))
        qxRaiseWriteError();
    WriteBinary(bytes.data(), int32_t(bytes.size()));
}

// ReadStrings accepts this list and those of the wide and ANSI variants alike, since ReadString
// goes by the type byte of each item.
void TqxWriter::WriteStrings(const TStringList& list) {
    WriteListBegin();
    for (int32_t i = 0; i < list.Count(); ++i)
        WriteString(list.Strings(i));
    WriteListEnd();
}

void TqxWriter::WriteWideStrings(const TStringList& list) {
    WriteListBegin();
    for (int32_t i = 0; i < list.Count(); ++i)
        WriteWideString(list.Strings(i));
    WriteListEnd();
}

void TqxWriter::WriteAnsiStrings(const TStringList& list) {
    WriteListBegin();
    for (int32_t i = 0; i < list.Count(); ++i)
        WriteAnsiString(qxWideStringToString(list.Strings(i), 0));
    WriteListEnd();
}

void TqxWriter::WriteVariant(const TqxVariant& value) {
    switch (value.VarType()) {
    case TqxVarType::Empty:
        return WriteValue(vaNil);
    case TqxVarType::Null:
        return WriteValue(vaNull);
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
    case TqxVarType::Word:
    case TqxVarType::Integer:
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
        // Stored by value, not by type: an Int64 of 5 becomes vaInt8 and is read back as an 8-bit
        // integer.
        return WriteInteger(value.AsInt64());
    case TqxVarType::UInt64:
        // The 64-bit integer write takes the bit pattern.
        return WriteInteger(static_cast<int64_t>(value.Get<uint64_t>()));
    case TqxVarType::Single:
        return WriteSingle(value.Get<float>());
    case TqxVarType::Double:
        return WriteFloat(value.Get<double>());
    case TqxVarType::Currency:
        return WriteCurrency(value.Get<TqxCurrency>().units);
    case TqxVarType::Date:
        return WriteDate(value.Get<TqxDateTime>().days);
    case TqxVarType::Boolean:
        return WriteBoolean(value.Get<bool>());
    case TqxVarType::Bytes:
    case TqxVarType::Array: // no stored format holds one
        qxRaiseWriteError();
    case TqxVarType::AnsiString:
    case TqxVarType::UString:
    case TqxVarType::Bcd:
        // These are stored as text, so a Bcd comes back from ReadVariant as a string.
        break;
    }
    WriteString(value.AsString());
}

// The bits go out as a signed number, which keeps large values short: 4294967295 is written as -1
// in two bytes. Reading it needs qxReadUInt32, as ReadInteger would give -1.
void qxWriteUInt32(TqxWriter& aWriter, uint32_t aValue) {
    aWriter.WriteInteger(static_cast<int32_t>(aValue));
}

int64_t qxReadUInt32(TqxReader& aReader) {
    if (aReader.NextValue() == vaInt64)
        return aReader.ReadInt64();
    // Undoes the sign: -1 becomes 4294967295. A value stored as vaInt64 is returned above as it
    // is, without a check against 32 bits.
    return static_cast<uint32_t>(aReader.ReadInteger());
}
