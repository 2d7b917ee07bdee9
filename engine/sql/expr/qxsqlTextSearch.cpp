/*
 * Finds runs of UTF-16 code units in a text by comparing them unit by unit from left to right.
 * Each segment search tries rising start positions through its matching function, which has fits
 * check the range before any character is read. No state is kept between calls, so everything a
 * search depends on comes in through its arguments.
 */
#include "engine/sql/expr/qxsqlTextSearch.h"

#include "engine/ll/errors/qxllAssert.h"

namespace {

// aStart .. aStart + aCount within the text and within aAvailable.
bool fits(int32_t aCount, std::u16string_view aText, int32_t aStart, int32_t aAvailable) {
    // The sum is taken in 64 bits because a large start plus count could overflow int32_t. In a
    // text of 7, start 6 with count 2 gives 8 and is refused, even when aAvailable is 9.
    return aCount >= 0 && aStart >= 0 && aCount <= aAvailable &&
           int64_t(aStart) + aCount <= int64_t(aText.size());
}

} // namespace

int32_t qxSqlTextPos(std::u16string_view aNeedle, std::u16string_view aText) {
    if (aNeedle.empty())
        return 1;
    const size_t p = aText.find(aNeedle);
    // find counts from 0, so adding 1 leaves 0 free to mean absent.
    return p == std::u16string_view::npos ? 0 : int32_t(p + 1);
}

bool qxSqlSegmentMatches(const char16_t* aSegment, int32_t aCount, std::u16string_view aText,
                         int32_t aStart, int32_t aAvailable) {
    if (!fits(aCount, aText, aStart, aAvailable))
        return false;
    for (int32_t i = 0; i < aCount; ++i)
        if (aText[size_t(aStart + i)] != aSegment[i])
            return false;
    return true;
}

bool qxSqlSegmentMatchesWild(const char16_t* aSegment, const char16_t* aMask, int32_t aCount,
                             int32_t aStart, int32_t aAvailable, std::u16string_view aText) {
    if (!fits(aCount, aText, aStart, aAvailable))
        return false;
    // Where the mask holds "_", the segment's own character is never compared, so it may be
    // anything.
    for (int32_t i = 0; i < aCount; ++i)
        if (aMask[i] != u'_' && aText[size_t(aStart + i)] != aSegment[i])
            return false;
    return true;
}

int32_t qxSqlFindSegment(const char16_t* aSegment, int32_t aCount, std::u16string_view aText,
                         int32_t aTextLength, int32_t aStart) {
    qxAssert(aStart >= 0 && aTextLength - aStart >= aCount && aTextLength <= int64_t(aText.size()));
    // The last start tried is aTextLength - aCount, so 7 characters and a segment of 3 end at
    // start 4. An empty segment matches at once and gives back aStart.
    for (int32_t p = aStart; aTextLength - p >= aCount; ++p)
        if (qxSqlSegmentMatches(aSegment, aCount, aText, p, aTextLength - p))
            return p + aCount;
    return -1;
}

int32_t qxSqlFindSegmentWild(const char16_t* aSegment, const char16_t* aMask, int32_t aCount,
                             std::u16string_view aText, int32_t aTextLength, int32_t aStart) {
    qxAssert(aStart >= 0 && aTextLength - aStart >= aCount && aTextLength <= int64_t(aText.size()));
    for (int32_t p = aStart; aTextLength - p >= aCount; ++p)
        if (qxSqlSegmentMatchesWild(aSegment, aMask, aCount, p, aTextLength - p, aText))
            return p + aCount;
    return -1;
}
