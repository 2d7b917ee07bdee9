/*
 * Reads CPUID on the processors this thread may run on and turns the raw registers into records,
 * then derives a target number, thresholds and a move variant from the first record. The calling
 * thread is pinned to one processor after another, and its original affinity mask is put back at
 * the end. Within a record the order matters: vendor, family and model come first, since the
 * feature fixes and the cache decoding depend on them, and later cache sources overwrite earlier
 * ones. The result is built once, on first request, and shared from then on.
 */
#include "engine/ll/threads/qxllCPU.h"

#include <cpuid.h>
#include <sched.h>

#include <algorithm>

namespace {

// The registers EAX, EBX, ECX and EDX, in that order.
struct Regs {
    uint32_t a = 0, b = 0, c = 0, d = 0;
};

// The subleaf goes into ECX. It matters for leaves that list several items, such as leaf 4; others
// are read with 0.
Regs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    Regs r;
    __cpuid_count(leaf, subleaf, r.a, r.b, r.c, r.d);
    return r;
}

// Reads the mask of register states the system saves. The instruction faults unless the system has
// enabled it, so the caller must test the OSXSAVE bit first.
uint64_t xgetbv0() {
    uint32_t lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return uint64_t{hi} << 32 | lo;
}

// Saturates where a plain cast would wrap: 65536 KB becomes 65535 and not 0.
uint16_t kb(uint64_t value) {
    return static_cast<uint16_t>(std::min<uint64_t>(value, 0xFFFF));
}

enum CacheKind : uint8_t { L1Data, L1Code, L2, L3 };

struct Descriptor {
    uint8_t code;
    CacheKind kind;
    uint16_t sizeKB;
};

// Cache descriptors of CPUID leaf 2 that name a cache size.
constexpr Descriptor kDescriptors[] = {
    {0x06, L1Code, 8},  {0x08, L1Code, 16}, {0x09, L1Code, 32}, {0x0A, L1Data, 8},
    {0x0C, L1Data, 16}, {0x0D, L1Data, 16}, {0x0E, L1Data, 24}, {0x1D, L2, 128},
    {0x21, L2, 256},    {0x22, L3, 512},    {0x23, L3, 1024},   {0x24, L2, 1024},
    {0x25, L3, 2048},   {0x29, L3, 4096},   {0x2C, L1Data, 32}, {0x30, L1Code, 32},
    {0x39, L2, 128},    {0x3A, L2, 192},    {0x3B, L2, 128},    {0x3C, L2, 256},
    {0x3D, L2, 384},    {0x3E, L2, 512},    {0x41, L2, 128},    {0x42, L2, 256},
    {0x43, L2, 512},    {0x44, L2, 1024},   {0x45, L2, 2048},   {0x46, L3, 4096},
    {0x47, L3, 8192},   {0x48, L2, 3072},   {0x49, L2, 4096},   {0x4A, L3, 6144},
    {0x4B, L3, 8192},   {0x4C, L3, 12288},  {0x4D, L3, 16384},  {0x4E, L2, 6144},
    {0x60, L1Data, 16}, {0x66, L1Data, 8},  {0x67, L1Data, 16}, {0x68, L1Data, 32},
    {0x78, L2, 1024},   {0x79, L2, 128},    {0x7A, L2, 256},    {0x7B, L2, 512},
    {0x7C, L2, 1024},   {0x7D, L2, 2048},   {0x7F, L2, 512},    {0x80, L2, 512},
    {0x82, L2, 256},    {0x83, L2, 512},    {0x84, L2, 1024},   {0x85, L2, 2048},
    {0x86, L2, 512},    {0x87, L2, 1024},   {0xD0, L3, 512},    {0xD1, L3, 1024},
    {0xD2, L3, 2048},   {0xD6, L3, 1024},   {0xD7, L3, 2048},   {0xD8, L3, 4096},
    {0xDC, L3, 1536},   {0xDD, L3, 3072},   {0xDE, L3, 6144},   {0xE2, L3, 2048},
    {0xE3, L3, 4096},   {0xE4, L3, 8192},   {0xEA, L3, 12288},  {0xEB, L3, 18432},
    {0xEC, L3, 24576},
};

// Replaces the stored size and does not add to it, so when two sources name the same cache, the
// later one stands.
void setCache(TqxCPURecord& r, CacheKind kind, uint64_t sizeKB) {
    switch (kind) {
    case L1Data:
        r.l1DataCache = kb(sizeKB);
        break;
    case L1Code:
        r.l1CodeCache = kb(sizeKB);
        break;
    case L2:
        r.l2Cache = kb(sizeKB);
        break;
    case L3:
        r.l3Cache = kb(sizeKB);
        break;
    }
}

// Deterministic cache parameters, for processors whose leaf 2 says so.
void cachesFromLeaf4(TqxCPURecord& r) {
    // The list normally ends with type 0; the limit of 16 keeps the loop finite if that entry
    // never comes.
    for (uint32_t sub = 0; sub < 16; ++sub) {
        const Regs c = cpuid(4, sub);
        const uint32_t type = c.a & 0x1F; // 1 data, 2 code, 3 unified
        if (type == 0)
            break;
        const uint32_t level = (c.a >> 5) & 0x7;
        // Ways, partitions, line size and sets, each stored as one less than its value. With 8
        // ways, 1 partition, 64-byte lines and 64 sets this is 32768 bytes, or 32 KB. The 64-bit
        // operands keep large caches from overflowing.
        const uint64_t bytes = uint64_t((c.b >> 22) + 1) * (((c.b >> 12) & 0x3FF) + 1) *
                               ((c.b & 0xFFF) + 1) * (uint64_t{c.c} + 1);
        // The type separates data from code at level 1 only; levels 2 and 3 are taken whatever
        // their type, and deeper levels are ignored.
        if (level == 1 && type == 1)
            setCache(r, L1Data, bytes / 1024);
        else if (level == 1 && type == 2)
            setCache(r, L1Code, bytes / 1024);
        else if (level == 2)
            setCache(r, L2, bytes / 1024);
        else if (level == 3)
            setCache(r, L3, bytes / 1024);
    }
}

// Fills the record of the processor the calling thread runs on.
void detectCurrent(TqxCPURecord& r) {
    r = {};
    const uint32_t maxLeaf = __get_cpuid_max(0, nullptr);
    if (maxLeaf == 0 && !__get_cpuid_max(0x80000000, nullptr)) {
        // No CPUID; every x86-64 processor has a floating-point unit.
        r.features = qxcfFPU;
        return;
    }
    const Regs v = cpuid(0);
    char text[12];
    // The vendor text lies in EBX, EDX, ECX, not in register order: "Genu", "ineI", "ntel". It has
    // no terminator.
    std::memcpy(text, &v.b, 4);
    std::memcpy(text + 4, &v.d, 4);
    std::memcpy(text + 8, &v.c, 4);
    r.vendor = qxCPUVendorOf(text);

    if (maxLeaf >= 1) {
        const Regs f = cpuid(1);
        r.signature = f.a;
        // For signature 0x306C3 the family is 6 + 0 and the model is 3 << 4 | 0xC, which is 0x3C.
        // The extended family is added for any base, so base 15 with extension 8 gives 23.
        r.family = ((f.a >> 8) & 0xF) + ((f.a >> 20) & 0xFF);
        r.model = ((f.a >> 16) & 0xF) << 4 | ((f.a >> 4) & 0xF);
        struct Bit {
            uint32_t reg, bit, flag;
        };
        // reg: 0 EDX, 1 ECX
        constexpr Bit kBits[] = {
            {0, 0, qxcfFPU},    {0, 4, qxcfTSC},    {0, 8, qxcfCX8},   {0, 11, qxcfSEP},
            {0, 15, qxcfCMOV},  {0, 23, qxcfMMX},   {0, 24, qxcfFXSR}, {0, 25, qxcfSSE},
            {0, 26, qxcfSSE2},  {1, 0, qxcfSSE3},   {1, 9, qxcfSSSE3}, {1, 19, qxcfSSE41},
            {1, 20, qxcfSSE42}, {1, 11, qxcfECX11}, {1, 13, qxcfCX16},
        };
        for (const Bit& b : kBits)
            if (((b.reg == 0 ? f.d : f.c) >> b.bit) & 1)
                r.features |= b.flag;
        // The mask drops the reserved bits before the comparison, so 0x619 loses the flag while
        // 0x633 and above keep it.
        if (r.vendor == qxcvIntel && (r.signature & 0x0FFF3FFF) < 0x633)
            r.features &= ~qxcfSEP;
        if (r.vendor == qxcvIntel && (f.c >> 3) & 1)
            r.features |= qxcfMONITOR;
        const bool osxsave = (f.c >> 27) & 1;
        // Short-circuit order matters: xgetbv0 runs only once OSXSAVE is known to be set. Bits 1
        // and 2 of its result stand for the SSE and AVX state, and both must be on.
        if ((f.c >> 28) & 1 && osxsave && (xgetbv0() & 0x6) == 0x6)
            r.features |= qxcfAVX;
    }

    if (maxLeaf >= 2) {
        bool useLeaf4 = false;
        const Regs c = cpuid(2);
        const uint32_t regs[4] = {c.a & 0xFFFFFF00, c.b, c.c, c.d}; // AL is the repeat count
        // A set top bit marks a register without valid descriptors. The count byte cleared above
        // reads as 0, which matches no table entry.
        for (uint32_t reg : regs)
            if (!(reg >> 31))
                useLeaf4 |= qxCPUApplyCacheDescriptors(reg, r);
        // Runs after the descriptors, so its sizes replace theirs.
        if (useLeaf4 && maxLeaf >= 4)
            cachesFromLeaf4(r);
    }

    // The extended leaves have a maximum of their own, unrelated to maxLeaf.
    const uint32_t maxExt = __get_cpuid_max(0x80000000, nullptr);
    if (maxExt >= 0x80000001) {
        const Regs e = cpuid(0x80000001);
        if ((e.c >> 6) & 1)
            r.features |= qxcfSSE4A;
        if ((e.d >> 29) & 1)
            r.features |= qxcfLongMode;
        if ((e.d >> 22) & 1)
            r.features |= qxcfExtMMX;
        if ((e.d >> 30) & 1)
            r.features |= qxcfExt3DNow;
        if ((e.d >> 31) & 1)
            r.features |= qxcf3DNow;
    }
    // The size in KB sits in the top byte: 0x40020140 >> 24 is 64. Intel and Cyrix keep the L1
    // sizes found above.
    if (maxExt >= 0x80000005 && r.vendor != qxcvCyrix && r.vendor != qxcvIntel) {
        const Regs l1 = cpuid(0x80000005);
        r.l1DataCache = kb(l1.c >> 24);
        r.l1CodeCache = kb(l1.d >> 24);
    }
    if (maxExt >= 0x80000006) {
        const Regs l2 = cpuid(0x80000006);
        // This leaf overrides an L2 size from leaf 2 or 4 for any vendor. Normally the upper 16
        // bits hold KB, so 0x02006140 gives 512; one AMD signature gets a fixed 64, and two
        // Centaur models use the top 8 bits alone.
        if (r.vendor == qxcvAMD && r.signature == 0x630)
            r.l2Cache = 64;
        else if (r.vendor == qxcvCentaur && r.family == 6 && (r.model == 7 || r.model == 8))
            r.l2Cache = kb(l2.c >> 24);
        else
            r.l2Cache = kb(l2.c >> 16);
    }
}

// Bytes, not KB. Note that 256000 is a decimal figure, below 256 * 1024 = 262144. Targets 0, 1 and
// 7 fall to the default and have no threshold.
uint32_t fillStreamingThreshold(int target) {
    switch (target) {
    case 2:
    case 3:
        return 256000;
    case 4:
    case 5:
    case 6:
    case 8:
        return 512 * 1024;
    case 9:
    case 10:
        return 1024 * 1024;
    default:
        return 0;
    }
}

// Tested from newest to oldest, because a processor with SSE3 also reports the older sets and
// would otherwise stop at one of those.
TqxMoveVariant moveVariant(uint32_t f) {
    if (f & qxcfSSE3)
        return qxmvSSE3;
    if (f & qxcfSSE2)
        return qxmvSSE2;
    if (f & qxcfSSE)
        return qxmvSSE;
    if (f & qxcfMMX)
        return qxmvMMX;
    return qxmvPlain;
}

TqxCPUInfo detect() {
    TqxCPUInfo info;
    cpu_set_t saved;
    CPU_ZERO(&saved);
    // Without a mask there is nothing to visit or restore, so the one record describes whichever
    // processor the thread is on.
    if (sched_getaffinity(0, sizeof saved, &saved) != 0) {
        detectCurrent(info.records[0]);
        info.count = 1;
    } else {
        // Affinity binds only the calling thread, so this thread visits each
        // processor in turn; the kernel has moved it by the time the call
        // returns. A processor that refuses (taken offline, outside our
        // cpuset) is skipped.
        for (int cpu = 0; cpu < TqxCPUInfo::kMaxProcessors; ++cpu) {
            if (!CPU_ISSET(cpu, &saved))
                continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                continue;
            detectCurrent(info.records[info.count++]);
        }
        // Has to follow the loop on every path through it, or the thread would stay bound to the
        // last processor visited.
        sched_setaffinity(0, sizeof saved, &saved);
        // Happens when the permitted processors are all numbered 32 or higher, or each one
        // refused. One record is still filled, since the code below reads records[0].
        if (info.count == 0) {
            detectCurrent(info.records[0]);
            info.count = 1;
        }
    }
    const TqxCPURecord& first = info.records[0];
    info.target = qxCPUTarget(first);
    info.fillStreamingThreshold = fillStreamingThreshold(info.target);
    info.moveVariant = moveVariant(first.features);
    // Half the L2 size in bytes, negated: 512 KB gives -262144. The largest size, 65535 KB, still
    // fits in 32 bits.
    info.moveNonTemporalThreshold = static_cast<int32_t>(first.l2Cache) * -512;
    return info;
}

} // namespace

// The position in the table is the enum value, so the two must keep the same order. The loop stops
// at 1 and never compares the null entry, and 12 bytes are compared because the text has no
// terminator.
TqxCPUVendor qxCPUVendorOf(const char vendorText[12]) {
    static constexpr const char* kTexts[] = {
        nullptr,        "AuthenticAMD", "CentaurHauls", "CyrixInstead",
        "GenuineIntel", "GenuineTMx86", "NexGenDriven", "RiseRiseRise",
        "UMC UMC UMC ", "Geode by NSC", "SiS SiS SiS ",
    };
    for (int i = 10; i >= 1; --i)
        if (std::memcmp(vendorText, kTexts[i], 12) == 0)
            return static_cast<TqxCPUVendor>(i);
    return qxcvUnknown;
}

// Takes the bytes from lowest to highest. For 0x007D2C30, byte 30 sets L1 code to 32 KB, 2C sets
// L1 data to 32 KB, 7D sets L2 to 2048 KB, and 00 changes nothing. An 0xFF byte does not stop the
// scan, so sizes beside it are still recorded.
bool qxCPUApplyCacheDescriptors(uint32_t reg, TqxCPURecord& record) {
    bool useLeaf4 = false;
    for (int i = 0; i < 4; ++i) {
        const uint8_t code = static_cast<uint8_t>(reg >> (8 * i));
        if (code == 0xFF) {
            useLeaf4 = true;
            continue;
        }
        // 0x49 is the L3 cache of one Xeon MP model and the L2 cache elsewhere.
        if (code == 0x49 && record.family == 15 && record.model == 6) {
            setCache(record, L3, 4096);
            continue;
        }
        for (const Descriptor& d : kDescriptors)
            if (d.code == code)
                setCache(record, d.kind, d.sizeKB);
    }
    return useLeaf4;
}

// Starts from 1 or 0 by the basic features, then refines by vendor and family. Combinations not
// named keep that start value: an AMD processor of family 23 stays at 1 when it has all three
// features.
int qxCPUTarget(const TqxCPURecord& r) {
    const uint32_t f = r.features;
    int target = (f & qxcfFPU) && (f & qxcfCMOV) && (f & qxcfMMX) ? 1 : 0;
    // The system's support for SSE state is a given on x86-64 Linux.
    if (r.vendor == qxcvAMD) {
        if (r.family == 6)
            target = (f & qxcfSSE) ? 8 : 7;
        else if (r.family == 15)
            target = (f & qxcfSSE3) ? 10 : 9;
    } else if (r.vendor == qxcvIntel) {
        if (r.family == 6) {
            // Must come before the test for 7 and above, which would also take models 9 and 13.
            if (r.model == 9 || r.model == 13)
                target = 3;
            else if (r.model >= 7)
                target = 2;
        } else if (r.family == 15) {
            // Long mode is tested first, so a 64-bit processor gets 6 whether or not it has SSE3.
            target = (f & qxcfLongMode) ? 6 : (f & qxcfSSE3) ? 5 : 4;
        }
    }
    return target;
}

// The language runs the initializer once, even if several threads arrive together; the others wait
// while the first one visits the processors.
const TqxCPUInfo& qxCPUInfo() {
    static const TqxCPUInfo info = detect();
    return info;
}
