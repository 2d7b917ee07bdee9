// Text search primitives of LIKE and POSITION: exact, case-sensitive, on
// UTF-16 code units. A segment is a run of pattern characters; its mask,
// of the same length, holds "_" where the pattern has a wildcard (an escaped
// "_" is a literal in the segment and no wildcard in the mask).
#pragma once

#include <cstdint>
#include <string_view>

// The 1-based position of aNeedle's first occurrence in aText; 1 for an
// empty needle, 0 when absent.
int32_t qxSqlTextPos(std::u16string_view aNeedle, std::u16string_view aText);
// Whether the aCount characters of aSegment stand in aText from aStart
// (0-based); false when aCount exceeds aAvailable or the text's end.
bool qxSqlSegmentMatches(const char16_t* aSegment, int32_t aCount, std::u16string_view aText,
                         int32_t aStart, int32_t aAvailable);
// The same, where aMask holds "_" any character matches.
bool qxSqlSegmentMatchesWild(const char16_t* aSegment, const char16_t* aMask, int32_t aCount,
                             int32_t aStart, int32_t aAvailable, std::u16string_view aText);
// The first match of the segment in aText[0 .. aTextLength) at aStart or
// after: the 0-based position just after it, or -1. Callers make sure that
// aTextLength - aStart >= aCount (an assertion failure otherwise).
int32_t qxSqlFindSegment(const char16_t* aSegment, int32_t aCount, std::u16string_view aText,
                         int32_t aTextLength, int32_t aStart);
int32_t qxSqlFindSegmentWild(const char16_t* aSegment, const char16_t* aMask, int32_t aCount,
                             std::u16string_view aText, int32_t aTextLength, int32_t aStart);
