// The fast comparison of 8-bit text in a single-byte code page under a
// collation, with results identical to TqxCollation::CompareBytes.
//
// Text keys compare mostly at the primary level: two words usually differ in
// a letter, not only in case or accents. ICU decides the primary level before
// any other, by the sequences of primary weights of the two texts. When every
// byte of a code page has at most one primary weight, that sequence can be
// read straight off the bytes through a table of 256 ranks:
//
//   rank 0          the byte has no primary weight (ignorable at level 1:
//                   controls, and punctuation under "ignore symbols")
//   rank 1..256     the byte's primary weight, numbered in weight order
//   kRankStarter    the byte may start a contraction (Czech "ch", "L·"):
//                   plain rank unless the next byte continues one
//   kRankUnsafe     the byte has two or more primary weights ("ß", "™",
//                   "…"), or the collation is one the table cannot follow
//
// The table is made once per collation and code page from ICU's own data: the
// primary part of each character's sort key orders the ranks, the collation
// element iterator counts each character's primary weights, and the
// collation's contraction and prefix sets name the starters and the bytes
// that continue them. The first differing rank decides; equal rank sequences
// (case and accent twins, equal texts), an unsafe byte or a starter followed
// by its continuation hand the two texts to the exact ICU comparison.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TqxCollation;
struct TqxCodePageInfo;

class TqxCollationRanks {
public:
    // The table of a collation and a single-byte code page (aCodePage.table
    // set), made once and kept until the process ends.
    static const TqxCollationRanks& Get(const TqxCollation& aCollation,
                                        const TqxCodePageInfo& aCodePage);

    // -1, 0 or 1, as TqxCollation::CompareBytes of the same texts.
    int Compare(const uint8_t* aA, size_t aLengthA, const uint8_t* aB, size_t aLengthB) const {
        size_t i = 0, j = 0;
        for (;;) {
            uint16_t ra = 0, rb = 0;
            while (i < aLengthA && (ra = rank_[aA[i]]) == 0)
                ++i;
            while (j < aLengthB && (rb = rank_[aB[j]]) == 0)
                ++j;
            if (i == aLengthA || j == aLengthB)
                break;
            if ((ra | rb) >= kRankStarter) {
                if (!Plain(aA, i, aLengthA, ra) || !Plain(aB, j, aLengthB, rb))
                    return Exact(aA, aLengthA, aB, aLengthB);
                ra &= kRankMask;
                rb &= kRankMask;
            }
            if (ra != rb)
                return ra < rb ? -1 : 1;
            ++i;
            ++j;
        }
        if (i == aLengthA && j == aLengthB) {
            // Equal primaries: case, accents and the ignorables decide. Texts
            // of twins byte for byte (case twins under IGNORE CASE) are equal.
            if (aLengthA == aLengthB &&
                (std::memcmp(aA, aB, aLengthA) == 0 || Twins(aA, aB, aLengthA)))
                return 0;
            return Exact(aA, aLengthA, aB, aLengthB);
        }
        // One text ran out of primaries while the other has one more.
        if (i == aLengthA)
            return Plain(aB, j, aLengthB, rank_[aB[j]]) ? -1 : Exact(aA, aLengthA, aB, aLengthB);
        return Plain(aA, i, aLengthA, rank_[aA[i]]) ? 1 : Exact(aA, aLengthA, aB, aLengthB);
    }

    // The rank of a byte (0, 1..256, or with kRankStarter / kRankUnsafe).
    uint16_t Rank(uint8_t aByte) const { return rank_[aByte]; }
    // Whether aNext after aStarter may form a contraction.
    bool Continues(uint8_t aStarter, uint8_t aNext) const;

    static constexpr uint16_t kRankMask = 0x01FF;
    static constexpr uint16_t kRankStarter = 0x4000;
    static constexpr uint16_t kRankUnsafe = 0x8000;

    TqxCollationRanks(const TqxCollationRanks&) = delete;
    TqxCollationRanks& operator=(const TqxCollationRanks&) = delete;

private:
    TqxCollationRanks(const TqxCollation& aCollation, const TqxCodePageInfo& aCodePage);
    friend struct TqxCollationRanksMaker;

    // Whether the byte at aText[aAt] with rank aRank stands for its rank alone.
    bool Plain(const uint8_t* aText, size_t aAt, size_t aLength, uint16_t aRank) const {
        if (aRank < kRankStarter)
            return true;
        if (aRank >= kRankUnsafe)
            return false;
        return aAt + 1 >= aLength || !Continues(aText[aAt], aText[aAt + 1]);
    }
    int Exact(const uint8_t* aA, size_t aLengthA, const uint8_t* aB, size_t aLengthB) const;
    // Whether the texts of aLength bytes each are twins byte for byte: each
    // pair of bytes equal alone under the collation, and each standing for
    // its own character (no contraction with the next byte, no expansion).
    // Each character's weights then come alone, so the texts weigh alike at
    // every level the collation compares.
    bool Twins(const uint8_t* aA, const uint8_t* aB, size_t aLength) const {
        for (size_t k = 0; k < aLength; ++k) {
            const uint16_t twin = twin_[aA[k]];
            if (twin != twin_[aB[k]] || twin == kNoTwin)
                return false;
            const uint16_t ra = rank_[aA[k]], rb = rank_[aB[k]];
            if ((ra | rb) >= kRankStarter &&
                (!Plain(aA, k, aLength, ra) || !Plain(aB, k, aLength, rb)))
                return false;
        }
        return true;
    }

    static constexpr uint16_t kNoTwin = 0x100;

    std::array<uint16_t, 256> rank_{};
    // For each byte the least byte that compares equal to it alone under
    // the collation (itself when no other does), or kNoTwin for a byte that
    // may not stand for its own weights (an unsafe one).
    std::array<uint16_t, 256> twin_{};
    // For each starter byte, the index of its set of continuing bytes.
    std::array<uint8_t, 256> starterSet_{};
    std::vector<std::array<uint64_t, 4>> follow_;
    const TqxCollation& collation_;
    const TqxCodePageInfo& codePage_;
};
