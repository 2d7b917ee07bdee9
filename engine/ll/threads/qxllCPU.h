// Processor detection, and the engine's fill and move entry points.
//
// The engine fills and moves memory through qxFill and qxMove. Any correct
// memset and memmove serves every caller, and the C library already picks
// the best variant for the processor, so both map to it; the processor
// records and the variant the detection would choose are kept as
// information (statistics, diagnostics).
//
// Detection reads CPUID on each processor the process may run on (the first
// 32), once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// memset: count bytes of value at destination.
inline void qxFill(void* destination, size_t count, uint8_t value) {
    std::memset(destination, value, count);
}

// memmove: overlapping ranges are handled.
inline void qxMove(const void* source, void* destination, size_t count) {
    std::memmove(destination, source, count);
}

// Vendor index of a processor record, by the 12-character CPUID vendor text.
enum TqxCPUVendor : uint8_t {
    qxcvUnknown = 0,
    qxcvAMD = 1,       // "AuthenticAMD"
    qxcvCentaur = 2,   // "CentaurHauls"
    qxcvCyrix = 3,     // "CyrixInstead"
    qxcvIntel = 4,     // "GenuineIntel"
    qxcvTransmeta = 5, // "GenuineTMx86"
    qxcvNexGen = 6,    // "NexGenDriven"
    qxcvRise = 7,      // "RiseRiseRise"
    qxcvUMC = 8,       // "UMC UMC UMC "
    qxcvNSC = 9,       // "Geode by NSC"
    qxcvSiS = 10,      // "SiS SiS SiS "
};

// Feature flags of a processor record.
enum : uint32_t {
    qxcfFPU = 0x1,
    qxcfTSC = 0x2,
    qxcfCX8 = 0x4,
    qxcfSEP = 0x8, // SYSENTER; cleared on early Intel models that misreport it
    qxcfCMOV = 0x10,
    qxcfMMX = 0x20,
    qxcfFXSR = 0x40,
    qxcfSSE = 0x80,
    qxcfSSE2 = 0x100,
    qxcfSSE3 = 0x200,
    qxcfSSSE3 = 0x400,
    qxcfSSE4A = 0x800,
    qxcfSSE41 = 0x1000,
    qxcfSSE42 = 0x2000,
    qxcfECX11 = 0x4000, // leaf 1 ECX bit 11
    qxcfAVX = 0x8000,   // only when the system saves the AVX registers
    qxcfMONITOR = 0x10000,
    qxcfCX16 = 0x20000,
    qxcfLongMode = 0x40000,
    qxcfExtMMX = 0x80000,
    qxcfExt3DNow = 0x100000,
    qxcf3DNow = 0x200000,
};

// What CPUID told about one logical processor.
struct TqxCPURecord {
    TqxCPUVendor vendor = qxcvUnknown;
    uint32_t signature = 0;   // leaf 1 EAX
    uint32_t family = 0;      // base family + extended family
    uint32_t model = 0;       // extended model << 4 | base model
    uint16_t l1DataCache = 0; // in KB (saturating at 65535)
    uint16_t l1CodeCache = 0; // in KB
    uint16_t l2Cache = 0;     // in KB
    uint16_t l3Cache = 0;     // in KB
    uint32_t features = 0;    // qxcf... flags
};

// The move variant the detection chooses by the first processor's flags.
enum TqxMoveVariant : uint8_t { qxmvPlain, qxmvMMX, qxmvSSE, qxmvSSE2, qxmvSSE3 };

struct TqxCPUInfo {
    static constexpr int kMaxProcessors = 32;

    int count = 0; // records filled, at least 1
    TqxCPURecord records[kMaxProcessors];
    // 0 to 10, from the first processor's record.
    int target = 0;
    // The fill variant's threshold for streaming stores, in bytes; 0 for none.
    uint32_t fillStreamingThreshold = 0;
    TqxMoveVariant moveVariant = qxmvPlain;
    // Moves longer than -moveNonTemporalThreshold bytes (half the first
    // processor's L2 cache) would use prefetching and non-temporal stores;
    // stored as L2 KB * -512.
    int32_t moveNonTemporalThreshold = 0;
};

// Detects on first use (thread-safe); the same record afterwards.
const TqxCPUInfo& qxCPUInfo();

// The parts of detection that need no processor, for tests.
TqxCPUVendor qxCPUVendorOf(const char vendorText[12]);
// Adds the sizes named by the bytes of one CPUID leaf 2 register to the
// record (family and model must be set); returns true when it held 0xFF
// (sizes are to come from leaf 4).
bool qxCPUApplyCacheDescriptors(uint32_t reg, TqxCPURecord& record);
// The target for a record (SSE state support of the system assumed).
int qxCPUTarget(const TqxCPURecord& record);
