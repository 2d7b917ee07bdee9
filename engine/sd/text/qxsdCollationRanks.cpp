/*
 * Builds and keeps the rank tables behind the fast byte comparison. The constructor asks ICU about
 * the 256 characters of the code page, numbers their primary weights, flags contraction starters
 * and last groups equal bytes; the later steps read the ranks, so the order matters. Bytes that
 * fail a check keep kRankUnsafe, which leads to the exact comparison. Get finds or builds a table
 * in a process-wide map under one mutex.
 */
#include "engine/sd/text/qxsdCollationRanks.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/sd/text/qxsdCollation.h"

namespace {

// The bytes of a sort key's primary level (up to the level separator 01).
std::string primaryPart(UCollator* aCollator, char16_t aChar) {
    uint8_t key[64];
    const UChar text[1] = {aChar};
    const int32_t n = ucol_getSortKey(aCollator, text, 1, key, sizeof key);
    std::string primary;
    // ucol_getSortKey returns the length the whole key needs, which may exceed the buffer, so both
    // bounds are tested. The closing 00 also stops the loop; a character without a primary weight
    // gives an empty string.
    for (int32_t i = 0; i < n && i < int32_t(sizeof key) && key[i] > 1; ++i)
        primary += char(key[i]);
    return primary;
}

// How many collation elements of the character carry a primary weight; a
// continuation (the second half of a long weight) is not counted again.
int primaryWeights(UCollator* aCollator, char16_t aChar, bool& aFailed) {
    UErrorCode err = U_ZERO_ERROR;
    const UChar text[1] = {aChar};
    UCollationElements* it = ucol_openElements(aCollator, text, 1, &err);
    if (U_FAILURE(err) || it == nullptr) {
        aFailed = true;
        return 0;
    }
    int count = 0;
    for (int32_t ce; (ce = ucol_next(it, &err)) != UCOL_NULLORDER && U_SUCCESS(err);) {
        const bool continuation = (uint32_t(ce) & 0xC0) == 0xC0;
        // The upper 16 bits hold the primary weight. They are zero for an element that carries
        // just an accent, so a letter followed by such an element counts 1.
        if (!continuation && (uint32_t(ce) >> 16) != 0)
            ++count;
    }
    aFailed = U_FAILURE(err);
    ucol_closeElements(it);
    return count;
}

// The collation is compared by address, not by content: two objects with equal settings get
// separate tables, and a collation must keep its address while its table is used.
struct TRanksKey {
    const TqxCollation* collation;
    uint16_t codePage;
    bool operator<(const TRanksKey& aOther) const {
        return std::pair(collation, codePage) < std::pair(aOther.collation, aOther.codePage);
    }
};

std::mutex& ranksMutex() {
    static std::mutex m;
    return m;
}

std::map<TRanksKey, std::unique_ptr<TqxCollationRanks>>& allRanks() {
    static std::map<TRanksKey, std::unique_ptr<TqxCollationRanks>> ranks;
    return ranks;
}

} // namespace

// std::make_unique could not reach the private constructor, but this friend can. The friend
// declaration names a global struct, so it stands outside the unnamed namespace.
struct TqxCollationRanksMaker {
    static std::unique_ptr<TqxCollationRanks> Make(const TqxCollation& aCollation,
                                                   const TqxCodePageInfo& aCodePage) {
        return std::unique_ptr<TqxCollationRanks>(new TqxCollationRanks(aCollation, aCodePage));
    }
};

TqxCollationRanks::TqxCollationRanks(const TqxCollation& aCollation,
                                     const TqxCodePageInfo& aCodePage)
    : collation_(aCollation), codePage_(aCodePage) {
    // Start from the worst case, so that each early return below leaves a table that defers to the
    // exact comparison.
    rank_.fill(kRankUnsafe);
    twin_.fill(kNoTwin);
    const char16_t* table = aCodePage.table;
    if (table == nullptr)
        return;
    UCollator* c = aCollation.ThreadCollator();
    UErrorCode err = U_ZERO_ERROR;
    // Attributes that change what a character weighs by its neighbours:
    // such collations always take the exact way.
    if (ucol_getAttribute(c, UCOL_NORMALIZATION_MODE, &err) == UCOL_ON ||
        ucol_getAttribute(c, UCOL_NUMERIC_COLLATION, &err) == UCOL_ON || U_FAILURE(err))
        return;

    // Contractions and prefix mappings.
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(c, contractions, nullptr, true, &err);
    const bool setsKnown = U_SUCCESS(err);

    std::string primaries[256];
    bool safe[256];
    for (int b = 0; b < 256; ++b) {
        const char16_t ch = table[b];
        bool failed = false;
        const int weights = primaryWeights(c, ch, failed);
        // A combining mark could join a contraction across other marks.
        safe[b] = setsKnown && !failed && weights <= 1 && u_getCombiningClass(ch) == 0 &&
                  !U16_IS_SURROGATE(ch);
        if (safe[b])
            primaries[b] = primaryPart(c, ch);
    }

    // Ranks in the order of the primary weights' bytes.
    std::vector<std::string> distinct;
    for (int b = 0; b < 256; ++b)
        if (safe[b] && !primaries[b].empty())
            distinct.push_back(primaries[b]);
    // std::string compares its chars as unsigned bytes, so weight bytes from 0x80 up sort above
    // the lower ones, as in a sort key.
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int b = 0; b < 256; ++b) {
        if (!safe[b])
            continue;
        if (primaries[b].empty()) {
            rank_[size_t(b)] = 0;
            continue;
        }
        const auto at = std::lower_bound(distinct.begin(), distinct.end(), primaries[b]);
        // Adding 1 keeps 0 free for ignorables. If the distinct weights were those of a, ą and b,
        // their ranks would be 1, 2 and 3, and A would share 1. The highest possible rank, 256,
        // fits kRankMask.
        rank_[size_t(b)] = uint16_t(at - distinct.begin() + 1);
    }

    // Every contraction (or prefix with its character) whose first two
    // characters are bytes of the code page makes its first byte a starter.
    if (setsKnown) {
        const int32_t items = uset_getItemCount(contractions);
        for (int32_t i = 0; i < items; ++i) {
            UChar s[64];
            UChar32 start, end;
            UErrorCode itemErr = U_ZERO_ERROR;
            const int32_t length = uset_getItem(contractions, i, &start, &end, s, 64, &itemErr);
            if (U_FAILURE(itemErr) || length < 2)
                continue;
            for (int first = 0; first < 256; ++first) {
                if (table[first] != s[0])
                    continue;
                for (int next = 0; next < 256; ++next) {
                    if (table[next] != s[1])
                        continue;
                    uint16_t& r = rank_[size_t(first)];
                    // An ignorable byte cannot just take the starter flag: its rank would no
                    // longer be 0, so Compare would stop skipping it and match a masked 0 against
                    // real weights.
                    if (r == 0 || r >= kRankUnsafe) {
                        r = kRankUnsafe;
                        continue;
                    }
                    if ((r & kRankStarter) == 0) {
                        r |= kRankStarter;
                        starterSet_[size_t(first)] = uint8_t(follow_.size());
                        follow_.push_back({});
                        if (follow_.size() > 255) {
                            // More starters than sets: give up on the table.
                            rank_.fill(kRankUnsafe);
                            uset_close(contractions);
                            return;
                        }
                    }
                    // Four 64-bit words hold one bit for each possible next byte: h is 0x68, or
                    // 104, so it sets bit 40 of word 1.
                    follow_[starterSet_[size_t(first)]][size_t(next) >> 6] |= uint64_t(1)
                                                                              << (next & 63);
                }
            }
        }
    }
    uset_close(contractions);

    // Twins: bytes of one primary weight that ICU finds equal alone.
    // Equality is transitive, so each byte's class is the least byte it
    // equals.
    for (int b = 0; b < 256; ++b) {
        if (rank_[size_t(b)] >= kRankUnsafe)
            continue;
        twin_[size_t(b)] = uint16_t(b);
        const uint8_t self = uint8_t(b);
        for (int a = 0; a < b; ++a) {
            const uint8_t other = uint8_t(a);
            // Trying just the bytes that are their own twin finds the least equal byte. With case
            // ignored, a (0x61) meets A (0x41) and gets twin 0x41; with case kept it stays its
            // own. The mask lets a starter match a plain byte.
            if (twin_[size_t(a)] == uint16_t(a) &&
                (rank_[size_t(a)] & kRankMask) == (rank_[size_t(b)] & kRankMask) &&
                aCollation.CompareBytes(&other, 1, &self, 1, aCodePage) == 0) {
                twin_[size_t(b)] = uint16_t(a);
                break;
            }
        }
    }
}

bool TqxCollationRanks::Continues(uint8_t aStarter, uint8_t aNext) const {
    // starterSet_ is 0 for bytes without a set too, so the flag must be tested before follow_,
    // which may be empty, is indexed.
    if ((rank_[aStarter] & kRankStarter) == 0 || rank_[aStarter] >= kRankUnsafe)
        return false;
    return (follow_[starterSet_[aStarter]][aNext >> 6] >> (aNext & 63)) & 1;
}

// Starts again from the first byte of both texts, wherever the fast walk stopped, because accents
// and case of earlier bytes still count when the primaries tie.
int TqxCollationRanks::Exact(const uint8_t* aA, size_t aLengthA, const uint8_t* aB,
                             size_t aLengthB) const {
    return collation_.CompareBytes(aA, aLengthA, aB, aLengthB, codePage_);
}

const TqxCollationRanks& TqxCollationRanks::Get(const TqxCollation& aCollation,
                                                const TqxCodePageInfo& aCodePage) {
    // The lock covers both search and build, so threads that miss together still make one table.
    // The constructor must not call Get, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(ranksMutex());
    auto& ranks = allRanks();
    const TRanksKey key{&aCollation, aCodePage.codePage};
    auto it = ranks.find(key);
    if (it == ranks.end())
        it = ranks.emplace(key, TqxCollationRanksMaker::Make(aCollation, aCodePage)).first;
    return *it->second;
}
