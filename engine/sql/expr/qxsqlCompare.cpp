/*
 * Compares two engine values, either to test a relational operator or to rank them as less, equal
 * or greater. qxSqlTestRelOp is the full path: it settles NULL and byte arrays, checks the
 * locales, trims padded texts, picks one governing locale and hands over to qxSqlTestRelOpTyped.
 * Equality and inequality there allow floats a small tolerance, while the order tests use the
 * exact three-way result of qxSqlCompareNative. That function tries values of one kind, then
 * texts, then mixed integers, before the generic comparison. The only state kept is each thread's
 * last collation.
 */
#include "engine/sql/expr/qxsqlCompare.h"

#include <cmath>

#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlException.h"

// An absolute limit, and the difference must stay below it: 1.0 and 1.00000000005 count as equal.
// From about a million upwards neighbouring doubles lie further apart than this, so there only
// identical values are equal.
const double qxSqlFloatTolerance = 1e-10;
// Two milliseconds less one, as a fraction of a day of 86400000 ms: about 1.16e-8. Moments less
// than roughly a millisecond apart count as equal.
const double qxSqlDateTimeTolerance = 2.0 / 86400000.0 - 1.0 / 86400000.0;

namespace {

// The kind as 16 bits, so that two fit into one uint32_t: value 1's in the high half, value 2's in
// the low half.
constexpr uint16_t kind(TqxVarType aType) {
    return uint16_t(aType);
}

// The calling thread's last collation: a predicate compares under one
// locale row after row, and the shared table takes a lock.
const TqxCollation& collationFor(uint32_t aLocale, uint32_t aFlags) {
    // Keeping the address relies on the object returned by TqxCollation::Get staying in place for
    // as long as the thread may use it.
    thread_local uint32_t lastLocale = 0, lastFlags = 0;
    thread_local const TqxCollation* last = nullptr;
    // The null test is needed for the first call: the remembered locale and flags start at 0, so a
    // request for 0 and 0 would otherwise match and use a null pointer.
    if (last == nullptr || lastLocale != aLocale || lastFlags != aFlags) {
        last = &TqxCollation::Get(aLocale, aFlags);
        lastLocale = aLocale;
        lastFlags = aFlags;
    }
    return *last;
}

// Only the sign counts, so a comparer may return any negative or positive number.
uint32_t fromSign(int aSign) {
    return aSign < 0 ? qxSqlCmpLess : (aSign > 0 ? qxSqlCmpGreater : qxSqlCmpEqual);
}

// Uses nothing but "less than": equal means that neither is less. A NaN would come out equal to
// every number this way, which is why floats go through compareFloatKeys.
template <class T>
uint32_t compareScalars(T a, T b) {
    return a < b ? qxSqlCmpLess : (b < a ? qxSqlCmpGreater : qxSqlCmpEqual);
}

// NaN equals NaN and stands below every number.
uint32_t compareFloatKeys(double a, double b) {
    // Gives NaN a fixed place, so that sorting has a consistent order: NaN against -1 is less, 5
    // against NaN is greater.
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB)
        return nanA && nanB ? qxSqlCmpEqual : (nanA ? qxSqlCmpLess : qxSqlCmpGreater);
    return compareScalars(a, b);
}

// Whether two floats are equal within a tolerance (two NaN are).
bool withinTolerance(long double a, long double b, double aTolerance) {
    // NaN needs its own branch because a difference with NaN is never below the tolerance.
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB)
        return nanA && nanB;
    return std::fabs(a - b) < aTolerance;
}

} // namespace

// Widens any integer kind to 128 bits, which hold the full range of both Int64 and UInt64. Mixed
// signed and unsigned values can then be compared exactly. For other kinds, Boolean included, it
// returns false and leaves aOut as it was.
bool qxSqlIntegerValue(const TqxVariant& aValue, __int128& aOut) {
    switch (aValue.VarType()) {
    case TqxVarType::ShortInt:
        aOut = aValue.Get<int8_t>();
        return true;
    case TqxVarType::Byte:
        aOut = aValue.Get<uint8_t>();
        return true;
    case TqxVarType::SmallInt:
        aOut = aValue.Get<int16_t>();
        return true;
    case TqxVarType::Word:
        aOut = aValue.Get<uint16_t>();
        return true;
    case TqxVarType::Integer:
        aOut = aValue.Get<int32_t>();
        return true;
    case TqxVarType::LongWord:
        aOut = aValue.Get<uint32_t>();
        return true;
    case TqxVarType::Int64:
        aOut = aValue.Get<int64_t>();
        return true;
    case TqxVarType::UInt64:
        aOut = aValue.Get<uint64_t>();
        return true;
    default:
        return false;
    }
}

uint32_t qxSqlCompareTexts(std::u16string_view a, std::u16string_view b, uint32_t aLocale,
                           uint32_t aFlags) {
    // Locale 0 means no locale: texts are compared by code unit and the flags are ignored.
    if (aLocale == 0)
        return qxSqlCompareWideOrdinal(a, b);
    return fromSign(collationFor(aLocale, aFlags).Compare(a, b));
}

bool qxSqlRelationHolds(TqxSqlRelOp aOp, uint32_t aResult) {
    switch (aOp) {
    case roEQ:
        return aResult == qxSqlCmpEqual;
    case roLE:
        return aResult == qxSqlCmpLess || aResult == qxSqlCmpEqual;
    case roL:
        return aResult == qxSqlCmpLess;
    case roG:
        return aResult == qxSqlCmpGreater;
    case roGE:
        return aResult == qxSqlCmpEqual || aResult == qxSqlCmpGreater;
    // Inequality asks for less or greater instead of "not equal", so a result that is none of the
    // three makes every relation false.
    default:
        return aResult == qxSqlCmpLess || aResult == qxSqlCmpGreater;
    }
}

namespace {

// Step 2 of equality for the four floating kinds: whether the pair is one
// of them, and if so whether the two are equal.
bool floatingEquality(uint32_t aKinds, const TqxVariant& aValue1, const TqxVariant& aValue2,
                      bool& aEqual) {
    const uint16_t k1 = uint16_t(aKinds >> 16), k2 = uint16_t(aKinds);
    // The tolerance applies only when both sides have the same floating kind; a Single against a
    // Double returns false here, and aEqual stays unset, so callers may read it only after true.
    if (k1 != k2)
        return false;
    switch (TqxVarType(k1)) {
    case TqxVarType::Double:
        // For example 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and are equal here.
        aEqual = withinTolerance(aValue1.Get<double>(), aValue2.Get<double>(), qxSqlFloatTolerance);
        return true;
    case TqxVarType::Single: // the difference at extended precision
        aEqual = withinTolerance((long double)aValue1.Get<float>(),
                                 (long double)aValue2.Get<float>(), qxSqlFloatTolerance);
        return true;
    case TqxVarType::Date:
        aEqual = withinTolerance(aValue1.Get<TqxDateTime>().days, aValue2.Get<TqxDateTime>().days,
                                 qxSqlDateTimeTolerance);
        return true;
    case TqxVarType::Currency:
        // |a - b| / 10000 below 1e-10 means the units are equal.
        aEqual = aValue1.Get<TqxCurrency>().units == aValue2.Get<TqxCurrency>().units;
        return true;
    default:
        return false;
    }
}

bool isText(const TqxVariant& aValue) {
    return aValue.IsString();
}

} // namespace

// ---- Relational test ----------------------------------------------------------------------

bool qxSqlTestRelOp(TqxSqlRelOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2,
                    const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                    bool aPad1, bool aPad2, bool aLocalesCompatible) {
    // With a NULL on either side no relation holds, not even inequality.
    if (aValue1.IsNull() || aValue2.IsNull())
        return false;
    const bool array1 = aValue1.VarType() == TqxVarType::Bytes;
    const bool array2 = aValue2.VarType() == TqxVarType::Bytes;
    // One byte array is enough to compare both sides as bytes. This comes before the locale check,
    // so locales and padding play no part for them.
    if (array1 || array2)
        return qxSqlCompareByteArrays(array1, array2, aOp, aValue1, aValue2);
    // A caller that has already checked the pair passes aLocalesCompatible as true and saves the
    // check for each row.
    if (!aLocalesCompatible && !qxSqlLocalesCompatible(aLocale1, aLocale2))
        throw EqxInternalSQLException(u"Incompatible locales");
    // Padding matters for texts only; a pad flag on a number does not lead into the trimming path.
    if ((aPad1 && isText(aValue1)) || (aPad2 && isText(aValue2)))
        return qxSqlTestRelOpPadded(aOp, aValue1, aValue2, aLocale1, aLocale2, aPad1, aPad2,
                                    aLocalesCompatible);
    uint32_t locale, flags;
    qxSqlComparisonLocale(aLocale1, aLocale2, locale, flags);
    return qxSqlTestRelOpTyped(aOp, qxSqlValueKinds(aValue1, aValue2), aValue1, aValue2, locale,
                               flags);
}

bool qxSqlTestRelOpPadded(TqxSqlRelOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2,
                          const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                          bool aPad1, bool aPad2, bool aLocalesCompatible) {
    // The checks are repeated because this function can also be entered directly. It has no branch
    // for byte arrays, which qxSqlTestRelOp takes out beforehand.
    if (aValue1.IsNull() || aValue2.IsNull())
        return false;
    if (!aLocalesCompatible && !qxSqlLocalesCompatible(aLocale1, aLocale2))
        throw EqxInternalSQLException(u"Incompatible locales");
    // Trims a copy, and only on the side whose flag is set: a padded 'ab   ' equals 'ab', but
    // trailing blanks on a side without the flag still count.
    auto trimmed = [](const TqxVariant& aValue, bool aPad) {
        if (!aPad || !aValue.IsString())
            return aValue;
        std::u16string text;
        qxSqlTrimRightBlanks(aValue.AsString(), text);
        return TqxVariant(std::move(text));
    };
    const TqxVariant value1 = trimmed(aValue1, aPad1);
    const TqxVariant value2 = trimmed(aValue2, aPad2);
    uint32_t locale, flags;
    qxSqlComparisonLocale(aLocale1, aLocale2, locale, flags);
    // The kinds are taken from the trimmed copies, not from the arguments, because trimming
    // rebuilds a text from its wide form.
    return qxSqlTestRelOpTyped(aOp, qxSqlValueKinds(value1, value2), value1, value2, locale, flags);
}

// Expects values that are not NULL and an aKinds that describes exactly these two values, since
// the branches read them by the kinds it names.
bool qxSqlTestRelOpTyped(TqxSqlRelOp aOp, uint32_t aKinds, const TqxVariant& aValue1,
                         const TqxVariant& aValue2, uint32_t aLocale, uint32_t aFlags) {
    bool equal;
    switch (aOp) {
    case roEQ:
        // The integer 1 reads as TRUE, every other integer as FALSE.
        if (aKinds == (uint32_t(kind(TqxVarType::Boolean)) << 16 | kind(TqxVarType::Int64)))
            return aValue1.Get<bool>() == (aValue2.Get<int64_t>() == 1);
        // The same rule with the sides swapped: 1 equals TRUE, while 2 equals FALSE.
        if (aKinds == (uint32_t(kind(TqxVarType::Int64)) << 16 | kind(TqxVarType::Boolean)))
            return aValue2.Get<bool>() == (aValue1.Get<int64_t>() == 1);
        if (floatingEquality(aKinds, aValue1, aValue2, equal))
            return equal;
        return qxSqlCompareNative(aValue1, aValue2, aLocale, aFlags) == qxSqlCmpEqual;
    case roLE:
    case roL:
    case roG:
    case roGE:
        // No tolerance here: 1.0 is less than 1.00000000005 although the equality test above
        // accepts the pair.
        return qxSqlRelationHolds(aOp, qxSqlCompareNative(aValue1, aValue2, aLocale, aFlags));
    case roBeginsWith:
    case roDoesNotBeginWith: {
        // "%" asks whether the text form of value 1 (a number's too) begins
        // with the text form of value 2, under the comparison's locale.
        const std::u16string text = qxSqlValueToText(aValue1);
        const std::u16string prefix = qxSqlValueToText(aValue2);
        // The length test comes first, so a prefix longer than the text fails without comparing.
        // The number 12345 begins with 12: its first two characters are compared with the prefix.
        const bool begins =
            prefix.size() <= text.size() &&
            qxSqlCompareTexts(std::u16string_view(text).substr(0, prefix.size()), prefix, aLocale,
                              aFlags) == qxSqlCmpEqual;
        return begins == (aOp == roBeginsWith);
    }
    default:
        // Reverses the same tolerance test that equality uses, so for these kinds exactly one of
        // the two relations holds.
        if (floatingEquality(aKinds, aValue1, aValue2, equal))
            return !equal;
        return qxSqlRelationHolds(roNE, qxSqlCompareNative(aValue1, aValue2, aLocale, aFlags));
    }
}

// Compares as bytes when at least one side is a byte array. The other side is turned into its text
// form and then into 8-bit characters.
bool qxSqlCompareByteArrays(bool aIsArray1, bool aIsArray2, TqxSqlRelOp aOp,
                            const TqxVariant& aValue1, const TqxVariant& aValue2) {
    auto bytesOf = [](const TqxVariant& aValue, bool aIsArray) {
        if (aIsArray)
            return aValue.Get<TqxVariant::TBytes>();
        const std::string ansi = qxWideStringToString(qxSqlValueToText(aValue), 0);
        return TqxVariant::TBytes(ansi.begin(), ansi.end());
    };
    const TqxVariant::TBytes a = bytesOf(aValue1, aIsArray1);
    const TqxVariant::TBytes b = bytesOf(aValue2, aIsArray2);
    int r = collationFor(qxLOCALE_USER_DEFAULT, 0)
                .CompareBytes(a.data(), a.size(), b.data(), b.size(), qxCodePageInfo(0));
    // The collation may rank different bytes as equal. The plain byte order then decides, so
    // equality holds for identical arrays only; if the collation sees a tie, a shorter array that
    // begins the longer one comes first.
    if (r == 0 && a != b)
        r = a < b ? -1 : 1;
    return qxSqlRelationHolds(aOp, fromSign(r));
}

// ---- Three-way comparison ------------------------------------------------------------------

uint32_t qxSqlCompareNative(const TqxVariant& aValue1, const TqxVariant& aValue2, uint32_t aLocale,
                            uint32_t aFlags) {
    const TqxVarType t1 = aValue1.VarType(), t2 = aValue2.VarType();
    // Values of one kind are read directly, without conversion. Kinds without a case here go on to
    // the steps below.
    if (t1 == t2) {
        switch (t1) {
        case TqxVarType::ShortInt:
            return compareScalars(aValue1.Get<int8_t>(), aValue2.Get<int8_t>());
        case TqxVarType::SmallInt:
            return compareScalars(aValue1.Get<int16_t>(), aValue2.Get<int16_t>());
        case TqxVarType::Integer:
            return compareScalars(aValue1.Get<int32_t>(), aValue2.Get<int32_t>());
        case TqxVarType::Int64:
            return compareScalars(aValue1.Get<int64_t>(), aValue2.Get<int64_t>());
        case TqxVarType::Byte:
            return compareScalars(aValue1.Get<uint8_t>(), aValue2.Get<uint8_t>());
        case TqxVarType::Word:
            return compareScalars(aValue1.Get<uint16_t>(), aValue2.Get<uint16_t>());
        case TqxVarType::LongWord:
            return compareScalars(aValue1.Get<uint32_t>(), aValue2.Get<uint32_t>());
        // Widening a float to double is exact, so the order of two Singles is unchanged.
        case TqxVarType::Single:
            return compareFloatKeys(aValue1.Get<float>(), aValue2.Get<float>());
        case TqxVarType::Double:
            return compareFloatKeys(aValue1.Get<double>(), aValue2.Get<double>());
        case TqxVarType::Date:
            return compareFloatKeys(aValue1.Get<TqxDateTime>().days, aValue2.Get<TqxDateTime>().days);
        case TqxVarType::Boolean:
            return compareScalars(aValue1.Get<bool>(), aValue2.Get<bool>());
        case TqxVarType::UString:
            return qxSqlCompareTexts(aValue1.Get<std::u16string>(), aValue2.Get<std::u16string>(),
                                aLocale, aFlags);
        default:
            break;
        }
    }
    // Reached when at least one text is not a wide string, as two wide ones were settled above.
    if (aValue1.IsString() && aValue2.IsString()) {
        // 8-bit text, on either side or both, as its wide text.
        return qxSqlCompareTexts(aValue1.AsString(), aValue2.AsString(), aLocale, aFlags);
    }
    if (t1 != t2) {
        __int128 a, b;
        // Both must be integers. Int64 -1 against Byte 255 becomes -1 against 255 and is less,
        // with no wrap to a large unsigned number.
        if (qxSqlIntegerValue(aValue1, a) && qxSqlIntegerValue(aValue2, b))
            return compareScalars(a, b);
    }
    return qxSqlCompareGeneric(aValue1, aValue2);
}

uint32_t qxSqlCompareNullsEqual(const TqxVariant& aValue1, const TqxVariant& aValue2,
                                uint32_t aLocale, uint32_t aFlags) {
    // Lets NULL match NULL, unlike the relational tests. With a single NULL the call goes on, and
    // the generic comparison at the end of qxSqlCompareNative ranks it.
    if (aValue1.IsNull() && aValue2.IsNull())
        return qxSqlCmpEqual;
    return qxSqlCompareNative(aValue1, aValue2, aLocale, aFlags);
}

// Ranks by UTF-16 code unit, so 'Z' (90) comes before 'a' (97). If one text begins the other, the
// shorter is less: "ab" before "abc".
uint32_t qxSqlCompareWideOrdinal(std::u16string_view aText1, std::u16string_view aText2) {
    const size_t n = aText1.size() < aText2.size() ? aText1.size() : aText2.size();
    for (size_t i = 0; i < n; ++i)
        if (aText1[i] != aText2[i])
            return aText1[i] < aText2[i] ? qxSqlCmpLess : qxSqlCmpGreater;
    return compareScalars(aText1.size(), aText2.size());
}

// ---- Locales -------------------------------------------------------------------------------

bool qxSqlLocalesCompatible(const TqxLocaleDescriptor* aLocale1,
                            const TqxLocaleDescriptor* aLocale2) {
    // A missing locale, like that of a plain string literal, goes with any other. Compatibility
    // therefore does not carry over: two different locales may each suit a literal and still not
    // suit each other, so every pair needs its own check.
    if (aLocale1 == nullptr || aLocale2 == nullptr)
        return true;
    if (aLocale1->IsDefaultStringLiteralLocale() || aLocale2->IsDefaultStringLiteralLocale())
        return true;
    return aLocale1->IsEqual(*aLocale2);
}

bool qxSqlCommonLocale(const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                       const TqxLocaleDescriptor*& aCommon) {
    // On false aCommon is left unchanged. On true it can still be nullptr, for instance when
    // neither side has a locale.
    if (!qxSqlLocalesCompatible(aLocale1, aLocale2))
        return false;
    aCommon = aLocale1 == nullptr || aLocale1->IsDefaultStringLiteralLocale() ? aLocale2 : aLocale1;
    return true;
}

void qxSqlComparisonLocale(const TqxLocaleDescriptor* aLocale1, const TqxLocaleDescriptor* aLocale2,
                           uint32_t& aLocale, uint32_t& aFlags) {
    // The first side governs unless it has no locale of its own and the second has one. A
    // literal's locale is used only when nothing better exists. Two real locales are not compared
    // here, so the caller must have checked that they are compatible.
    const TqxLocaleDescriptor* governing = aLocale1;
    if ((aLocale1 == nullptr || aLocale1->IsDefaultStringLiteralLocale()) && aLocale2 != nullptr &&
        !aLocale2->IsDefaultStringLiteralLocale())
        governing = aLocale2;
    else if (aLocale1 == nullptr)
        governing = aLocale2;
    // Locale 0 makes qxSqlCompareTexts compare by code unit.
    if (governing == nullptr) {
        aLocale = 0;
        aFlags = 0;
        return;
    }
    aLocale = governing->Locale();
    aFlags = governing->Flags();
}

// Removes only the blank character at the end; tabs and leading blanks stay. A text of nothing but
// blanks becomes empty.
void qxSqlTrimRightBlanks(std::u16string_view aText, std::u16string& aResult) {
    size_t n = aText.size();
    while (n > 0 && aText[n - 1] == u' ')
        --n;
    aResult.assign(aText.substr(0, n));
}
