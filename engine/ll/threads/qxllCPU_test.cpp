/*
 * Checks the byte move and fill routines first, then the processor detection behind qxCPUInfo. The
 * vendor, cache and target tests pass hand-made inputs to single steps, so they give the same
 * answer on whatever machine runs them. The last test runs the real detection and compares the
 * fields derived from it with the first processor's record.
 */
#include "engine/ll/threads/qxllCPU.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <numeric>
#include <string>
#include <vector>

namespace qxllCPU_test {

TEST(FillAndMove, MoveHandlesOverlapInBothDirections) {
    std::vector<uint8_t> buf(100);
    std::iota(buf.begin(), buf.end(), 0);
    // The source comes first and the destination second. Bytes 0 to 49 land on 10 to 59, so an
    // ascending copy would overwrite byte 10 before reading it.
    qxMove(buf.data(), buf.data() + 10, 50); // forward overlap: copied backwards
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(buf[10 + i], i);
    std::iota(buf.begin(), buf.end(), 0);
    qxMove(buf.data() + 10, buf.data(), 50);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(buf[i], 10 + i);
    qxMove(buf.data(), buf.data() + 1, 0); // nothing to do
    // The move before left buf[i] at 10 + i, so buf[1] is 11. Copying even one byte here would
    // turn it into 10.
    EXPECT_EQ(buf[1], 11);

    // Only indexes 3 to 7 may change. The neighbours 2 and 8 still hold 10 + i, which exposes a
    // fill that starts early or runs long.
    qxFill(buf.data() + 3, 5, 0xAB);
    EXPECT_EQ(buf[2], 12);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(buf[i], 0xAB);
    EXPECT_EQ(buf[8], 18);
}

TEST(ProcessorDetection, VendorTextsMapToTheirIndex) {
    // The last row differs from the Intel text in its final letter only, so a match on a prefix is
    // not enough.
    const std::pair<const char*, TqxCPUVendor> cases[] = {
        {"AuthenticAMD", qxcvAMD},   {"CentaurHauls", qxcvCentaur},   {"CyrixInstead", qxcvCyrix},
        {"GenuineIntel", qxcvIntel}, {"GenuineTMx86", qxcvTransmeta}, {"NexGenDriven", qxcvNexGen},
        {"RiseRiseRise", qxcvRise},  {"UMC UMC UMC ", qxcvUMC},       {"Geode by NSC", qxcvNSC},
        {"SiS SiS SiS ", qxcvSiS},   {"HygonGenuine", qxcvUnknown},   {"GenuineIntex", qxcvUnknown},
    };
    for (const auto& [text, vendor] : cases)
        EXPECT_EQ(qxCPUVendorOf(text), vendor) << text;
}

TEST(ProcessorDetection, CacheDescriptorsFillSizesAnd0xFFAsksForLeaf4) {
    TqxCPURecord r;
    r.family = 6;
    EXPECT_FALSE(qxCPUApplyCacheDescriptors(0x00'2C'30'7D, r));
    EXPECT_EQ(r.l1DataCache, 32);
    EXPECT_EQ(r.l1CodeCache, 32);
    EXPECT_EQ(r.l2Cache, 2048);
    // The 0xFF byte makes the call return true, yet the other descriptor in the same word still
    // has to reach the record.
    EXPECT_TRUE(qxCPUApplyCacheDescriptors(0x00'00'FF'4D, r));
    EXPECT_EQ(r.l3Cache, 16384);

    // 0x49: L3 on family 15 model 6, L2 elsewhere.
    TqxCPURecord xeon;
    xeon.family = 15;
    xeon.model = 6;
    qxCPUApplyCacheDescriptors(0x49, xeon);
    EXPECT_EQ(xeon.l3Cache, 4096);
    EXPECT_EQ(xeon.l2Cache, 0);
    TqxCPURecord other;
    other.family = 15;
    other.model = 4;
    qxCPUApplyCacheDescriptors(0x49, other);
    EXPECT_EQ(other.l2Cache, 4096);
}

TEST(ProcessorDetection, TargetFollowsVendorFamilyModelAndFlags) {
    constexpr uint32_t base = qxcfFPU | qxcfCMOV | qxcfMMX;
    struct Case {
        TqxCPUVendor vendor;
        uint32_t family, model, features;
        int target;
    };
    // Within one family the flags decide: Intel family 15 gives 6 with long mode and SSE3, 5 with
    // SSE3 alone and 4 with neither. AMD family 23 has no row of its own kind and gets the same 1
    // as an unknown vendor.
    const Case cases[] = {
        {qxcvUnknown, 6, 0, qxcfFPU, 0},
        {qxcvUnknown, 6, 0, base, 1},
        {qxcvAMD, 6, 0, base | qxcfSSE, 8},
        {qxcvAMD, 6, 0, base, 7},
        {qxcvAMD, 15, 0, base | qxcfSSE3, 10},
        {qxcvAMD, 15, 0, base, 9},
        {qxcvAMD, 23, 0, base, 1},
        {qxcvIntel, 6, 9, base, 3},
        {qxcvIntel, 6, 13, base, 3},
        {qxcvIntel, 6, 7, base, 2},
        {qxcvIntel, 6, 0x9E, base, 2},
        {qxcvIntel, 6, 6, base, 1},
        {qxcvIntel, 15, 0, base | qxcfLongMode | qxcfSSE3, 6},
        {qxcvIntel, 15, 0, base | qxcfSSE3, 5},
        {qxcvIntel, 15, 0, base, 4},
    };
    for (const Case& c : cases) {
        TqxCPURecord r;
        r.vendor = c.vendor;
        r.family = c.family;
        r.model = c.model;
        r.features = c.features;
        EXPECT_EQ(qxCPUTarget(r), c.target)
            << int(c.vendor) << " family " << c.family << " model " << c.model;
    }
}

TEST(ProcessorDetection, DetectsEveryAllowedProcessorAndRestoresTheAffinity) {
    // The mask has to be read before qxCPUInfo is called, or there would be nothing to compare the
    // restored affinity with.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    const TqxCPUInfo& info = qxCPUInfo();
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));

    int allowed = 0;
    for (int i = 0; i < TqxCPUInfo::kMaxProcessors; ++i)
        allowed += CPU_ISSET(i, &before) ? 1 : 0;
    EXPECT_GE(info.count, 1);
    EXPECT_LE(info.count, std::max(allowed, 1));
    // Every x86-64 processor has these.
    constexpr uint32_t must = qxcfFPU | qxcfTSC | qxcfCX8 | qxcfCMOV | qxcfMMX | qxcfFXSR |
                              qxcfSSE | qxcfSSE2 | qxcfLongMode;
    for (int i = 0; i < info.count; ++i)
        EXPECT_EQ(info.records[i].features & must, must) << "processor " << i;
    EXPECT_EQ(info.moveVariant, info.records[0].features & qxcfSSE3 ? qxmvSSE3 : qxmvSSE2);
    // The expected threshold is negative: an l2Cache of 2048 gives 2048 * -512 = -1048576.
    EXPECT_EQ(info.moveNonTemporalThreshold, info.records[0].l2Cache * -512);
    EXPECT_EQ(info.target, qxCPUTarget(info.records[0]));
    EXPECT_EQ(&qxCPUInfo(), &info); // detected once
}

} // namespace qxllCPU_test
