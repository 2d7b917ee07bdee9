// The comparison of two SQL values: the relational test that comparison
// predicates, EQUIVALENT, merge joins and ASSERT apply, and the three-way
// comparison (0 less, 1 equal, 2 greater, 3 NULL) that the test, joins, row
// ranges, IN sub-queries and sorts apply.
//
// Texts compare under a locale (an LCID with the locale descriptor's
// comparison flags) through the ICU collators of qxsdCollation.h, or code
// unit by code unit when neither side has a locale. A string literal's
// locale (ldIsDefaultStringLiteralLocale) stands for whatever locale the
// other side has. Equality of doubles and singles allows a difference below
// qxSqlFloatTolerance, of dates one below qxSqlDateTimeTolerance (about a
// millisecond); currency equality is exact. The ordering operators (<, <=,
// >, >=) use no tolerance, so two doubles can be equal and not
// less-or-equal at once.
//
// NaN: every comparison treats NaN as equal to NaN and below every number,
// so that the three-way comparison is a total order and sorts stay sound.
//
// Byte arrays compare as 8-bit strings under the default locale; the side
// that is no array is taken as its text in the system code page. Byte
// strings that the collation holds equal (control bytes are ignorable to
// it) are ordered byte by byte, so that different arrays never compare
// equal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllVariant.h"

class TqxLocaleDescriptor;

// The relational operator of comparison predicates and of the planner's key
// relations; written into node streams as a 32-bit integer.
enum TqxSqlRelOp : uint8_t {
    roNone,
    roEQ,
    roLE,
    roL,
    roG,
    roGE,
    roNE,
    roBeginsWith,
    roDoesNotBeginWith,
    roInList,
    roNotInList
};

// Two texts compared as qxSqlCompareNative compares two wide texts: under
// the locale and flags, or by code unit without a locale (0, 1 or 2).
uint32_t qxSqlCompareTexts(std::u16string_view aText1, std::u16string_view aText2,
                           uint32_t aLocale, uint32_t aFlags);
// Whether aOp holds for a three-way result: roEQ equal, roLE, roL, roG,
// roGE as their names say, any other operator unequal (less or greater).
bool qxSqlRelationHolds(TqxSqlRelOp aOp, uint32_t aResult);

// The value of an integer kind (signed or unsigned, 8 to 64 bits) widened;
// false for every other kind.
bool qxSqlIntegerValue(const TqxVariant& aValue, __int128& aOut);

// The double nearest to 1e-10.
extern const double qxSqlFloatTolerance;
// One millisecond as a fraction of a day: the time of 00:00:00.002 less
// that of 00:00:00.001.
extern const double qxSqlDateTimeTolerance;

// The relational test: false when either value is NULL. aOp is never
// roNone. roBeginsWith: the text form of aValue1 begins with that of
// aValue2 (roDoesNotBeginWith: it does not). Raises "Incompatible locales" when two texts' locales may not be
// compared, unless aLocalesCompatible says the caller knows they may.
bool qxSqlTestRelOp(TqxSqlRelOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2,
                    const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                    bool aPad1, bool aPad2, bool aLocalesCompatible);
// The same on copies of the values whose texts lose their trailing blanks
// where their pad flag is set.
bool qxSqlTestRelOpPadded(TqxSqlRelOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2,
                          const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                          bool aPad1, bool aPad2, bool aLocalesCompatible);
// The test of two values that are neither NULL nor byte arrays; aKinds is
// qxSqlValueKinds of the two.
bool qxSqlTestRelOpTyped(TqxSqlRelOp aOp, uint32_t aKinds, const TqxVariant& aValue1,
                         const TqxVariant& aValue2, uint32_t aLocale, uint32_t aFlags);
// The test when at least one value is a byte array.
bool qxSqlCompareByteArrays(bool aIsArray1, bool aIsArray2, TqxSqlRelOp aOp,
                            const TqxVariant& aValue1, const TqxVariant& aValue2);

// Three-way comparison: 0 less, 1 equal, 2 greater, 3 when either is NULL.
// aLocale 0 compares texts by code unit.
uint32_t qxSqlCompareNative(const TqxVariant& aValue1, const TqxVariant& aValue2, uint32_t aLocale,
                            uint32_t aFlags);
// The same with two NULLs equal (1).
uint32_t qxSqlCompareNullsEqual(const TqxVariant& aValue1, const TqxVariant& aValue2,
                                uint32_t aLocale, uint32_t aFlags);
// Code unit by code unit: 0, 1 or 2; a text that is a prefix of the other
// is less.
uint32_t qxSqlCompareWideOrdinal(std::u16string_view aText1, std::u16string_view aText2);

// Whether texts of the two locales may be compared: either absent, equal,
// or either a string literal's.
bool qxSqlLocalesCompatible(const TqxLocaleDescriptor* aLocale1,
                            const TqxLocaleDescriptor* aLocale2);
// False when not compatible; else the governing descriptor: aLocale1 unless
// it is absent or a string literal's, then aLocale2.
bool qxSqlCommonLocale(const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                       const TqxLocaleDescriptor*& aCommon);
// The locale identifier and comparison flags a comparison of the two uses
// (0 and 0 when neither has a locale).
void qxSqlComparisonLocale(const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                           uint32_t& aLocale, uint32_t& aFlags);
// The text without its trailing U+0020 characters (no other white space).
void qxSqlTrimRightBlanks(std::u16string_view aText, std::u16string& aResult);
