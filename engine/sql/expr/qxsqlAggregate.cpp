/*
 * Computes the SQL aggregates COUNT, MIN, MAX, SUM, AVG, MED, STD and LIST over the values of a
 * statement's rows. An aggregate node first gets a counter and one value source from
 * CreateCounter, either a field or an expression; Update then feeds it row by row,
 * GetAggregateValue reads the result, and ResetCounters empties it for another run of values. With
 * DISTINCT, a hash set beside the counter holds back values already seen. A factor node wraps the
 * aggregate so that it can stand inside a larger expression, and reads the counter's value at the
 * moment it is evaluated. NULLs are dropped in Update, so the counters need no case for them.
 */
#include "engine/sql/expr/qxsqlAggregate.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/expr/qxsqlValueOps.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// Indexed directly by the TqxSQLAggFunction value, so the order here must follow the order of that
// enum.
constexpr std::u16string_view kAggNames[] = {u"COUNT", u"MIN", u"MAX", u"SUM",
                                             u"AVG",   u"MED", u"STD", u"LIST"};

[[noreturn]] void notImplemented() {
    throw EqxInternalSQLException(u"Not implemented");
}

// The integer and the numeric types an aggregate knows: RecRev is none.
bool isIntegerType(TqxFieldType aType) {
    return qxSqlIsIntegerType(aType) && aType != qxtRecRev;
}

// The types SUM, AVG, MED and STD take.
bool isAggNumericType(TqxFieldType aType) {
    return qxSqlIsNumericType(aType) && aType != qxtRecRev;
}

// Types whose values DISTINCT cannot tell apart.
bool isDistinctRefused(TqxFieldType aType) {
    switch (aType) {
    case qxtInterval:
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtByteArray:
    case qxtRecRev:
    case qxtBlobWideMemo:
        return true;
    default:
        // Type codes numbered after qxtFmtBCD are refused too, so a type added behind it stays
        // refused until it gets a case of its own above.
        return int(aType) > int(qxtFmtBCD);
    }
}

bool isTextValue(const TqxVariant& aValue) {
    return aValue.VarType() == TqxVarType::UString || aValue.VarType() == TqxVarType::AnsiString;
}

} // namespace

std::u16string_view qxSqlAggFunctionName(TqxSQLAggFunction aFunction) {
    qxAssert(aFunction >= agCount && aFunction <= agList);
    return kAggNames[aFunction];
}

// Strips blanks and control characters up to U+0020 from both ends but stops at a CR or LF, so "
// \r\nab \t" becomes "\r\nab". Line breaks at the ends of a text thus survive for LIST to show.
std::u16string qxSqlTrimKeepLineBreaks(std::u16string_view aText) {
    auto trimmed = [](char16_t c) { return c <= u' ' && c != u'\r' && c != u'\n'; };
    size_t first = 0, last = aText.size();
    while (first < last && trimmed(aText[first]))
        ++first;
    while (last > first && trimmed(aText[last - 1]))
        --last;
    return std::u16string(aText.substr(first, last - first));
}

// ---- Counters ---------------------------------------------------------------------------------

TqxVariant TAggCounter::GetMax() {
    // The base counter raises here and in the getters below, so asking a counter for a result its
    // class does not override fails loudly instead of yielding a made-up value.
    notImplemented();
}
TqxVariant TAggCounter::GetMin() {
    notImplemented();
}
TqxVariant TAggCounter::GetSum() {
    notImplemented();
}
TqxVariant TAggCounter::GetAvg(bool) {
    notImplemented();
}
TqxVariant TAggCounter::GetMed() {
    notImplemented();
}
TqxVariant TAggCounter::GetSTD() {
    notImplemented();
}
std::u16string TAggCounter::GetList() {
    notImplemented();
}
void TAggCounter::Increment() {
    notImplemented();
}
void TAggCounter::Reset() {
    notImplemented();
}

// Sorts a value into one of two accumulator kinds. Only the output that matches aIsInteger is
// written and the other keeps what the caller put there, which is why callers start both at 0.
// Currency and BCD are read as doubles. A false return means the value is no number here: the
// callers have counted it by then but add nothing for it.
bool TAggCounter::ReadNumber(const TqxVariant& aValue, bool& aIsInteger, int64_t& aInteger,
                             double& aFloat) const {
    switch (aValue.VarType()) {
    case TqxVarType::ShortInt:
    case TqxVarType::Byte:
    case TqxVarType::SmallInt:
    case TqxVarType::Word:
    case TqxVarType::Integer:
    case TqxVarType::LongWord:
    case TqxVarType::Int64:
        aIsInteger = true;
        aInteger = aValue.AsInt64();
        return true;
    case TqxVarType::Single:
    case TqxVarType::Double:
    case TqxVarType::Currency:
    case TqxVarType::Bcd:
        aIsInteger = false;
        aFloat = aValue.AsDouble();
        return true;
    case TqxVarType::UString:
    case TqxVarType::AnsiString:
        // A formatted BCD arrives as the text of its number.
        if (!fTextsAreNumbers)
            return false;
        return ReadNumber(qxSqlTextToNumber(aValue.AsString()), aIsInteger, aInteger, aFloat);
    default:
        return false;
    }
}

namespace {

// The value layer's three-way comparison, with a short way for two values
// of one integer kind.
uint32_t compareValues(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    // UInt64 is left to the general comparison because its values above 9223372036854775807 have
    // no int64_t form, and a signed comparison would order them wrongly.
    if (aValue1.VarType() == aValue2.VarType() && aValue1.IsOrdinal() &&
        aValue1.VarType() != TqxVarType::UInt64) {
        const int64_t a = aValue1.AsInt64(), b = aValue2.AsInt64();
        return a < b ? qxSqlCmpLess : a == b ? qxSqlCmpEqual : qxSqlCmpGreater;
    }
    return qxSqlCompareGeneric(aValue1, aValue2);
}

// The value to order by: formatted-BCD texts as their numbers.
TqxVariant orderKey(const TqxVariant& aValue, bool aTextsAreNumbers) {
    if (aTextsAreNumbers && isTextValue(aValue))
        return qxSqlTextToNumber(aValue.AsString());
    return aValue;
}

// The order of a new value against the kept one.
uint32_t orderOf(const TqxVariant& aValue, const TqxVariant& aKept, bool aTextsAreNumbers) {
    // One text among the two is enough to compare both as numbers. Compared as texts "10" would
    // come before "9"; as numbers 9 is the smaller. Only the comparison uses the converted values,
    // so the counter keeps the value in the form it arrived in.
    if (aTextsAreNumbers && (isTextValue(aValue) || isTextValue(aKept)))
        return compareValues(orderKey(aValue, true), orderKey(aKept, true));
    return compareValues(aValue, aKept);
}

} // namespace

void TAggCounterMin::Add(const TqxVariant& aValue) {
    // The first value is taken without a comparison, so whatever FMin held before does not matter
    // while FCount is 0. A later value must be strictly less to replace it, so among equal values
    // the earliest stays.
    if (FCount == 0 || orderOf(aValue, FMin, fTextsAreNumbers) == qxSqlCmpLess)
        FMin = aValue;
    ++FCount;
}

void TAggCounterMax::Add(const TqxVariant& aValue) {
    if (FCount == 0 || orderOf(aValue, FMax, fTextsAreNumbers) == qxSqlCmpGreater)
        FMax = aValue;
    ++FCount;
}

// Whole numbers and floating ones are summed apart, which keeps a purely integer sum exact to the
// last digit instead of rounding it through a double. HasFloats records that a floating value has
// come and decides which form of result the readers give.
void TAggSum::Add(bool aIsInteger, int64_t aInteger, double aFloat) {
    if (!aIsInteger) {
        // A sum of finite values past the double's range is the overflow of
        // the addition, as in arithmetic, not an infinity.
        const double sum = Floats + aFloat;
        // Only finite operands that give a non-finite sum count as overflow, such as 1e308 +
        // 1e308. An infinity or NaN that was already among the values passes through into the sum
        // without an error.
        if (!std::isfinite(sum) && std::isfinite(Floats) && std::isfinite(aFloat))
            qxSqlValueAdd(TqxVariant(Floats), TqxVariant(aFloat)); // raises the overflow error
        Floats = sum;
        HasFloats = true;
        return;
    }
    int64_t sum;
    // On overflow the built-in leaves the wrapped value in the local sum. Integers is assigned
    // only afterwards, so the raised error leaves the total as it was. Two values of
    // 9000000000000000000 get here, as their sum exceeds 9223372036854775807.
    if (__builtin_add_overflow(Integers, aInteger, &sum))
        qxSqlValueAdd(TqxVariant(Integers), TqxVariant(aInteger)); // raises the overflow error
    Integers = sum;
}

TqxVariant TAggCounterSum::GetSum() {
    // One floating value is enough to turn the whole sum into a double; otherwise the result stays
    // an Int64.
    if (FSum.HasFloats)
        return TqxVariant(FSum.AsDouble());
    return TqxVariant(FSum.Integers);
}
void TAggCounterSum::Add(const TqxVariant& aValue) {
    // Counted before it is known to be a number, so FCount tells how many non-NULL values came,
    // not how many were added. A sum over values that held no number at all is therefore 0, not
    // NULL.
    ++FCount;
    bool isInteger = false;
    int64_t integer = 0;
    double number = 0;
    if (ReadNumber(aValue, isInteger, integer, number))
        FSum.Add(isInteger, integer, number);
}
void TAggCounterSum::Reset() {
    FCount = 0;
    FSum.Clear();
}

// For an integer argument the average is cut toward zero on both paths: a sum of 7 over 2 values
// gives 3, and -7 over 2 gives -3, by integer division as well as by trunc. The check for no
// values also keeps that integer division from dividing by zero.
TqxVariant TAggCounterAvg::GetAvg(bool aIntegerResult) {
    // An average of no values is unknown, whatever the argument's type.
    if (FCount == 0)
        return TqxVariant::Null();
    if (aIntegerResult) {
        if (!FSum.HasFloats)
            return TqxVariant(FSum.Integers / FCount);
        return TqxVariant(int64_t(std::trunc(FSum.AsDouble() / double(FCount))));
    }
    return TqxVariant(FSum.AsDouble() / double(FCount));
}
void TAggCounterAvg::Add(const TqxVariant& aValue) {
    // As for SUM, a value that is no number still raises the count, so it weighs as 0 in the
    // average.
    ++FCount;
    bool isInteger = false;
    int64_t integer = 0;
    double number = 0;
    if (ReadNumber(aValue, isInteger, integer, number))
        FSum.Add(isInteger, integer, number);
}
void TAggCounterAvg::Reset() {
    FCount = 0;
    FSum.Clear();
}

namespace {

// Stores a number at the position of the value just counted; the positions
// of earlier values that were no numbers hold 0.
void storeAtCount(std::vector<double>& aValues, int64_t aCount, double aValue) {
    // With 5, a non-number and 7 arriving in that order, the vector becomes {5, 0, 7}. The resize
    // must only ever grow the vector, so FCount and the values have to be reset together; a count
    // restarted alone would cut stored values off.
    aValues.resize(size_t(aCount), 0.0);
    aValues[size_t(aCount - 1)] = aValue;
}

double asDouble(bool aIsInteger, int64_t aInteger, double aFloat) {
    // An integer beyond 9007199254740992 in size may be rounded here, because a double holds whole
    // numbers exactly only up to that point.
    return aIsInteger ? double(aInteger) : aFloat;
}

} // namespace

// Returns the middle value, or the mean of the two middle ones for an even count: 4, 1, 3, 2 sorts
// to 1, 2, 3, 4, and the elements at 1 and 2 give 2.5. The division is done after adding in long
// double, so that two large values do not overflow where that type is wider than double.
TqxVariant TAggCounterMed::GetMed() {
    const size_t n = Values.size();
    if (n == 0)
        return TqxVariant::Null();
    if (n == 1)
        return TqxVariant(Values[0]);
    // Sorts the stored values in place, so they lose their order of arrival. A later Add is not
    // disturbed, as it writes only behind them.
    qxSqlSortDoubles(Values, 0, int32_t(n - 1));
    if (n % 2 == 1)
        return TqxVariant(Values[n / 2]);
    const long double mean = ((long double)Values[n / 2 - 1] + (long double)Values[n / 2]) / 2;
    return TqxVariant(double(mean));
}
void TAggCounterMed::Add(const TqxVariant& aValue) {
    ++FCount;
    bool isInteger = false;
    int64_t integer = 0;
    double number = 0;
    if (ReadNumber(aValue, isInteger, integer, number))
        storeAtCount(Values, FCount, asDouble(isInteger, integer, number));
}
void TAggCounterMed::Reset() {
    FCount = 0;
    Values.clear();
}

// The sample standard deviation, with n - 1 as divisor: 2, 4 and 6 have the mean 4, the squares
// add up to 8, 8 / 2 is 4, and the result is 2. The mean must be known before any deviation can be
// taken, which is why the values are stored and gone through again here. A single value answers 0
// directly, since its divisor would be 0.
TqxVariant TAggCounterStd::GetSTD() {
    const size_t n = Values.size();
    if (n == 0)
        return TqxVariant::Null();
    if (n == 1)
        return TqxVariant(int32_t(0));
    // In the extended type, whose range the squares of any two doubles'
    // difference fit: a deviation that fits a double is never an infinity
    // on the way.
    const long double mean = (long double)FSum / (long double)FCount;
    long double squares = 0;
    for (double value : Values) {
        const long double deviation = (long double)value - mean;
        squares += deviation * deviation;
    }
    const double deviation = double(std::sqrt(squares / (long double)(n - 1)));
    // The squares may fit the wider type while the root does not fit a double, so the check comes
    // after the narrowing.
    if (!std::isfinite(deviation))
        throw EVariantOverflowError(u"Arithmetic overflow: the standard deviation of the values "
                                    u"does not fit a double");
    return TqxVariant(deviation);
}
void TAggCounterStd::Add(const TqxVariant& aValue) {
    ++FCount;
    bool isInteger = false;
    int64_t integer = 0;
    double number = 0;
    if (ReadNumber(aValue, isInteger, integer, number)) {
        const double value = asDouble(isInteger, integer, number);
        // A sum past the double's range is the overflow of the addition,
        // as for SUM.
        const double sum = FSum + value;
        if (!std::isfinite(sum) && std::isfinite(FSum) && std::isfinite(value))
            qxSqlValueAdd(TqxVariant(FSum), TqxVariant(value)); // raises the overflow error
        FSum = sum;
        storeAtCount(Values, FCount, value);
    }
}
void TAggCounterStd::Reset() {
    FCount = 0;
    FSum = 0;
    Values.clear();
}

// A line break inside a listed text travels as U+000E, so that the CR and
// LF of the separators can be told from it.
static constexpr char16_t kLineBreakMark = u'\x0E';

// Joins the texts with ", " and then works in a fixed order: single CRs and LFs become commas and
// blanks, the tail is cut, and only then are the marks turned back into CR LF. Restoring the marks
// earlier would let the replacement destroy them. "a\r\nb" and "c" are joined as "a", mark, "b, c,
// " and come out as "a\r\nb, c".
std::u16string TAggCounterList::GetList() {
    if (!StringValues || StringValues->Count() == 0)
        return std::u16string();
    std::u16string text;
    for (int32_t i = 0; i < StringValues->Count(); ++i) {
        text += StringValues->Strings(i);
        text += u", ";
    }
    for (char16_t& c : text)
        if (c == u'\r')
            c = u',';
        else if (c == u'\n')
            c = u' ';
    size_t length = text.size();
    // Removes the separator behind the last text, and with it commas and blanks that ended that
    // text itself.
    while (length > 1 && (text[length - 1] == u' ' || text[length - 1] == u','))
        --length;
    text.resize(length);
    std::u16string result;
    result.reserve(text.size());
    for (char16_t c : text)
        if (c == kLineBreakMark)
            result += u"\r\n";
        else
            result += c;
    return result;
}
void TAggCounterList::Add(const TqxVariant& aValue) {
    ++FCount;
    if (!isTextValue(aValue))
        return;
    if (!StringValues) {
        StringValues = std::make_unique<TqxFastStringListIC>();
        // Find needs a sorted list. As a consequence a DISTINCT list comes out in sort order,
        // while a plain one keeps the order in which the rows arrived.
        if (fDistinct) {
            StringValues->SetDuplicates(dupAccept);
            StringValues->SetSorted(true);
        }
    }
    const std::u16string trimmed = qxSqlTrimKeepLineBreaks(aValue.AsString());
    std::u16string text;
    text.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        // Only a CR directly followed by an LF becomes the mark. A single CR or LF is kept as it
        // is here, and GetList later turns it into a comma or a blank.
        if (trimmed[i] == u'\r' && i + 1 < trimmed.size() && trimmed[i + 1] == u'\n') {
            text += kLineBreakMark;
            ++i;
        } else {
            text += trimmed[i];
        }
    }
    int32_t index = 0;
    // The DISTINCT set in front of the counter sees the raw values; this second check sees the
    // trimmed texts, so "a" and " a " are listed once.
    if (fDistinct && StringValues->Find(text, index))
        return;
    // Charges the memory of the whole list so far, not of this text alone, and does so before the
    // text is stored. The 2 stands for the separator: texts of 3 and 4 characters charge first 5
    // and then 11 characters, which is 10 and 22 bytes.
    FLength += text.size() + 2;
    qxSqlChargeValue(FLength * sizeof(char16_t));
    StringValues->Add(text);
}
void TAggCounterList::Reset() {
    FCount = 0;
    FLength = 0;
    // The list is dropped, not emptied; the next Add builds it again with the sorting that
    // fDistinct asks for.
    StringValues.reset();
}

// ---- The DISTINCT set -------------------------------------------------------------------------

uint32_t qxSqlHashBytes(const uint8_t* aBytes, size_t aCount) {
    // Rotates the hash left by one bit and mixes in the next byte, up to the first zero byte: 1, 1
    // gives 1 and then 2 ^ 1 = 3. Bytes behind a zero do not take part, which can only cost extra
    // collisions, as the hash never decides equality by itself.
    uint32_t h = 0;
    for (size_t i = 0; i < aCount && aBytes[i] != 0; ++i)
        h = std::rotl(h, 1) ^ aBytes[i];
    return h;
}

namespace {

// Mixes both halves so that the high bits count too: 0x0000000100000002 gives 3.
uint32_t foldHalves(uint64_t aBits) {
    return uint32_t(aBits) ^ uint32_t(aBits >> 32);
}

template <class T>
uint64_t bitsOf(const T& aValue) {
    static_assert(sizeof(T) == 8);
    uint64_t bits;
    std::memcpy(&bits, &aValue, 8);
    return bits;
}

} // namespace

// The hash depends on the kind of the value as well as on its number: -1 hashes to 0xFFFFFFFF as
// an Integer but to 0 as an Int64. Values are compared only within one chain, so the values put
// into one set should all be of one kind.
uint32_t qxSqlVariantHash(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocaleDesc) {
    switch (aValue.VarType()) {
    case TqxVarType::SmallInt:
        return uint32_t(int32_t(aValue.Get<int16_t>()));
    case TqxVarType::Boolean:
        // The 16-bit truth value: -1 for TRUE.
        return aValue.Get<bool>() ? 0xFFFFFFFFu : 0u;
    case TqxVarType::Integer:
        return uint32_t(aValue.Get<int32_t>());
    case TqxVarType::LongWord:
        return aValue.Get<uint32_t>();
    case TqxVarType::Single:
        return std::bit_cast<uint32_t>(aValue.Get<float>());
    case TqxVarType::Double:
        return foldHalves(bitsOf(aValue.Get<double>()));
    case TqxVarType::Currency:
        return foldHalves(uint64_t(aValue.Get<TqxCurrency>().units));
    case TqxVarType::Date:
        return foldHalves(bitsOf(aValue.Get<TqxDateTime>().days));
    case TqxVarType::Int64:
        return foldHalves(uint64_t(aValue.Get<int64_t>()));
    case TqxVarType::ShortInt:
        return uint32_t(int32_t(aValue.Get<int8_t>()));
    case TqxVarType::Byte:
        return aValue.Get<uint8_t>();
    case TqxVarType::Word:
        return aValue.Get<uint16_t>();
    case TqxVarType::UString: {
        // Text is hashed by its sort key under the source's locale and flags, or under 0 and 0
        // when there is no descriptor. The key only picks the chain; sameAggregateValue decides
        // whether two texts are equal.
        uint32_t locale = 0, flags = 0;
        if (aLocaleDesc) {
            locale = aLocaleDesc->Locale();
            flags = aLocaleDesc->Flags();
        }
        const TqxBytes key = qxLCSortKey(aValue.Get<std::u16string>(), locale, flags);
        return qxSqlHashBytes(key.data(), key.size());
    }
    default:
        // Kinds without a case share the chain of 0. They are still told apart by comparison, only
        // more slowly as the chain grows.
        return 0;
    }
}

namespace {

// Equal by the value layer's comparison; two values of one kind other than
// the floating ones (whose NaN equals NaN there) and BCD compare directly.
bool sameAggregateValue(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    const TqxVarType kind = aValue1.VarType();
    if (kind == aValue2.VarType() && kind != TqxVarType::Single && kind != TqxVarType::Double &&
        kind != TqxVarType::Date && kind != TqxVarType::Bcd)
        return aValue1 == aValue2;
    return qxSqlCompareGeneric(aValue1, aValue2) == qxSqlCmpEqual;
}

} // namespace

// The descriptor is kept by pointer, so it must live as long as the set.
TqxSqlUniqueVariantList::TqxSqlUniqueVariantList(const TqxLocaleDescriptor* aLocaleDesc)
    : FLocaleDesc(aLocaleDesc) {}

TqxSqlUniqueVariantList::~TqxSqlUniqueVariantList() {
    Clear();
}

// Returns true when the value is new and has been stored, false when an equal one is already
// there. A new entry goes to the head of its chain and links to the former head, so adding never
// walks further than the search did.
bool TqxSqlUniqueVariantList::AddValue(const TqxVariant& aValue) {
    const uint32_t h = qxSqlVariantHash(aValue, FLocaleDesc) % ChainCount;
    for (TSqlHashEntry* entry = HashTable[h]; entry; entry = entry->Next)
        if (sameAggregateValue(entry->Value, aValue))
            return false;
    HashTable[h] = new TSqlHashEntry{HashTable[h], aValue};
    return true;
}

void TqxSqlUniqueVariantList::Clear() {
    // The loop variable is a reference to the table's own slot, so each head ends up null and the
    // set can be filled again. Next is read before its entry is deleted.
    for (TSqlHashEntry*& chain : HashTable) {
        while (chain) {
            TSqlHashEntry* next = chain->Next;
            delete chain;
            chain = next;
        }
    }
}

// ---- The aggregate node -----------------------------------------------------------------------

TqxSqlAggregate::~TqxSqlAggregate() {
    FreeKeptNodes();
}

// Takes the expression into this node's keeping unless it is there already, as one cloned or read
// with this node as parent may be. The former expression is not freed here, so Assign and
// LoadFromStream delete it first.
void TqxSqlAggregate::SetSimpleExpression(TqxSqlSimpleExpression* aExpression) {
    if (aExpression && aExpression->Keeper() != this)
        Keep(aExpression);
    FSimpleExpression = aExpression;
}

void TqxSqlAggregate::AddAggregate(TqxSqlNodeList* Target) {
    Target->Add(this);
}

void TqxSqlAggregate::FlagAggregate(TqxSqlColumnListOwner* Select) {
    Select->FHaveAggregates = true;
}

bool TqxSqlAggregate::IntegerAvg(TqxFieldType aSourceType) const {
    return FAgFunction == agAvg && isIntegerType(aSourceType);
}

void TqxSqlAggregate::NewCounter(TqxFieldType aSourceType) {
    // The old DISTINCT set goes together with the old counter. CreateCounter must therefore call
    // this before it builds the new set.
    FCounter.reset();
    ValueList.reset();
    switch (FAgFunction) {
    case agCount:
        FCounter = std::make_unique<TAggCounterCount>();
        break;
    case agMin:
        FCounter = std::make_unique<TAggCounterMin>();
        break;
    case agMax:
        FCounter = std::make_unique<TAggCounterMax>();
        break;
    case agSum:
        FCounter = std::make_unique<TAggCounterSum>();
        break;
    case agAvg:
        FCounter = std::make_unique<TAggCounterAvg>();
        break;
    case agMed:
        FCounter = std::make_unique<TAggCounterMed>();
        break;
    case agSTD:
        FCounter = std::make_unique<TAggCounterStd>();
        break;
    case agList:
        FCounter = std::make_unique<TAggCounterList>();
        break;
    default:
        qxAssert(false && "qxsqlCondExp: unknown aggregate function");
    }
    FCounter->fDistinct = FDistinct;
    // Formatted BCD values reach the counters as texts, and this flag makes the counters read and
    // order them as numbers.
    FCounter->fTextsAreNumbers = aSourceType == qxtFmtBCD;
    fIntegerAvg = IntegerAvg(aSourceType);
}

void TqxSqlAggregate::CheckDistinctType(TqxFieldType aType, std::u16string_view aWhat,
                                        bool aColumn) {
    if (!isDistinctRefused(aType))
        return;
    // Refused codes can lie beyond the table of type names; those are reported with an empty name
    // instead of being looked up.
    const std::u16string typeName(int(aType) < qxFieldTypeCount ? qxFieldTypeSqlName(aType)
                                                                : std::u16string_view());
    if (aColumn)
        RaiseStatementError(qxFormat(
            "The column %s has a data type (%s), which is not supported in DISTINCT operations",
            aWhat, typeName));
    RaiseStatementError(qxFormat("The expression \"%s\" has a data type (%s), which is not "
                                 "supported in DISTINCT operations",
                                 aWhat, typeName));
}

// Sets the node up to read its values from a field. Without a field only COUNT counts rows, as in
// COUNT(*). The two sources exclude each other, so the expression is cleared.
void TqxSqlAggregate::CreateCounter(TqxSqlFieldProxy* aSourceField,
                                    std::optional<TqxFieldType> aArgumentType) {
    const TqxFieldType type = aSourceField ? aSourceField->FType : qxtInt64;
    NewCounter(type);
    // The type of the original argument overrides that of the field, so an average over an integer
    // argument stays whole even if the field delivering the values has another type.
    if (aArgumentType)
        fIntegerAvg = IntegerAvg(*aArgumentType);
    FSourceField = aSourceField;
    FSourceExpression = nullptr;
    if (FDistinct && aSourceField) {
        CheckDistinctType(type, aSourceField->Name(), true);
        ValueList = std::make_unique<TqxSqlUniqueVariantList>(aSourceField->GetLocaleDesc());
    }
}

void TqxSqlAggregate::CreateCounter(TqxSqlSimpleExpression* aSourceExpression,
                                    TqxSqlContext* Context) {
    const TqxFieldType type = aSourceExpression ? aSourceExpression->GetType(Context) : qxtInt64;
    NewCounter(type);
    FSourceField = nullptr;
    FSourceExpression = aSourceExpression;
    if (FDistinct && aSourceExpression) {
        // The text serves only to name the expression in the error message, so the blanks that
        // ToString puts around it are cut off.
        std::u16string text = aSourceExpression->ToString();
        const size_t first = text.find_first_not_of(u' ');
        const size_t last = text.find_last_not_of(u' ');
        text =
            first == std::u16string::npos ? std::u16string() : text.substr(first, last - first + 1);
        CheckDistinctType(type, text, false);
        // Duplicates cannot change a minimum or a maximum, so these two are spared the memory of a
        // set.
        if (FAgFunction != agMin && FAgFunction != agMax)
            ValueList = std::make_unique<TqxSqlUniqueVariantList>(
                aSourceExpression->GetLocaleDesc(Context));
    }
}

// Unlike ResetCounters this also forgets the value source. Until CreateCounter is called again,
// Update does nothing and GetAggregateValue answers 0.
void TqxSqlAggregate::DeleteCounter() {
    FCounter.reset();
    ValueList.reset();
    FSourceField = nullptr;
    FSourceExpression = nullptr;
}

void TqxSqlAggregate::ResetCounters() {
    // The counter, its settings and its source stay in place, so Update can go on at once with the
    // next run of values.
    if (FCounter)
        FCounter->Reset();
    if (ValueList)
        ValueList->Clear();
}

TqxVariant TqxSqlAggregate::SourceValue(TqxSqlContext* Context) {
    // The field is asked first, then the expression without a check, so the caller must have made
    // sure that one of them is set.
    if (FSourceField)
        return FSourceField->GetValue(Context, false, FSourceField->FType, false);
    return FSourceExpression->GetValue(Context);
}

// Takes the current row into the counter. COUNT without a source counts the row itself; otherwise
// NULLs are skipped first and DISTINCT repeats next. COUNT(DISTINCT x) over 3, NULL, 3 and 5 thus
// arrives at 2.
void TqxSqlAggregate::Update(TqxSqlContext* Context) {
    if (!FCounter)
        return;
    const bool hasSource = FSourceField || FSourceExpression;
    if (FAgFunction == agCount && !hasSource) {
        FCounter->Increment();
        return;
    }
    if (!hasSource)
        return;
    const TqxVariant value = SourceValue(Context);
    if (value.IsNull())
        return;
    // A DISTINCT MIN or MAX over a field does own a set, but it is not consulted, since a repeated
    // value changes nothing in the result.
    const bool usesSet = ValueList && FAgFunction != agMin && FAgFunction != agMax;
    if (FDistinct && usesSet && !ValueList->AddValue(value))
        return;
    if (FAgFunction == agCount)
        FCounter->Increment();
    else
        FCounter->Add(value);
}

// Without any value COUNT answers 0, LIST an empty text and the others NULL. MIN, MAX and SUM need
// the test here because their getters do not look at the count, while AVG, MED and STD check for
// emptiness themselves.
TqxVariant TqxSqlAggregate::GetAggregateValue() {
    if (!FCounter)
        return TqxVariant(int32_t(0));
    TAggCounter& counter = *FCounter;
    switch (FAgFunction) {
    case agCount:
        return TqxVariant(counter.FCount);
    case agMin:
        return counter.FCount == 0 ? TqxVariant::Null() : counter.GetMin();
    case agMax:
        return counter.FCount == 0 ? TqxVariant::Null() : counter.GetMax();
    case agSum:
        return counter.FCount == 0 ? TqxVariant::Null() : counter.GetSum();
    case agAvg:
        return counter.GetAvg(fIntegerAvg);
    case agMed:
        return counter.GetMed();
    case agSTD:
        return counter.GetSTD();
    case agList:
        return TqxVariant(counter.GetList());
    }
    return TqxVariant::Null();
}

// LIST passes here with any type; its demand for a character argument is enforced in GetType.
bool TqxSqlAggregate::ValidType(TqxFieldType aType) const {
    switch (FAgFunction) {
    case agSum:
    case agAvg:
    case agMed:
    case agSTD:
        return isAggNumericType(aType);
    default:
        return true;
    }
}

// A numeric expectation is accepted without looking at the aggregate's own type. Otherwise the
// types must be the same, except that the date and time types may stand for one another.
void TqxSqlAggregate::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (isAggNumericType(ExpectedType))
        return;
    const TqxFieldType type = GetType(Context);
    if (ExpectedType == type || (qxSqlIsDateTimeType(ExpectedType) && qxSqlIsDateTimeType(type)))
        return;
    RaiseTypeMismatch(u"");
}

bool TqxSqlAggregate::IsOuterAggregate(TqxSqlContext* Context) {
    return FSimpleExpression && FSimpleExpression->ContainsOuterReference(Context);
}

// Without an argument the title is "COUNT()", while ToString writes "COUNT(*)".
std::u16string TqxSqlAggregate::GetTitle(bool Qualified) {
    std::u16string title(qxSqlAggFunctionName(FAgFunction));
    title += u"(";
    if (FSimpleExpression) {
        if (FDistinct)
            title += u"DISTINCT ";
        title += FSimpleExpression->GetTitle(Qualified);
    }
    return title + u")";
}

TqxFieldType TqxSqlAggregate::GetType(TqxSqlContext* Context) {
    if (FAgFunction == agCount)
        return qxtInt64;
    if (!FSimpleExpression)
        return qxtDouble;
    const TqxFieldType type = FSimpleExpression->GetType(Context);
    if (FAgFunction == agList) {
        if (!qxSqlIsStringType(type))
            throw EqxSqlException(
                u"The LIST aggregate function expects an argument of character type");
        return qxtNullString;
    }
    if (isIntegerType(type) || type == qxtSingle || type == qxtDouble) {
        // SUM widens its result, integers to qxtInt64 and qxtSingle to qxtDouble, because a total
        // soon outgrows the type of its column. The other functions keep the argument's type,
        // which for AVG fits the whole-number result of an integer average.
        if (FAgFunction == agSum)
            return isIntegerType(type) ? qxtInt64 : qxtDouble;
        return type;
    }
    switch (type) {
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return type;
    default:
        // For an argument that is not numeric, AVG, MED and STD still name a numeric result, while
        // MIN and MAX return a value of the argument and so have its type.
        return FAgFunction == agAvg || FAgFunction == agMed || FAgFunction == agSTD ? qxtDouble
                                                                                    : type;
    }
}

int32_t TqxSqlAggregate::GetSize(TqxSqlContext* Context) {
    if (FAgFunction == agList)
        return 4096;
    if (!FSimpleExpression)
        return 0;
    // Leaves room for the decimals within 20 digits: with 4 decimals the size is 16.
    if (FAgFunction == agSum && GetType(Context) == qxtBCD)
        return 20 - GetDecimals(Context);
    return FSimpleExpression->GetSize(Context);
}

int32_t TqxSqlAggregate::GetDecimals(TqxSqlContext* Context) {
    if (FAgFunction == agCount)
        return 0;
    return FSimpleExpression ? FSimpleExpression->GetDecimals(Context) : 2;
}

const TqxLocaleDescriptor* TqxSqlAggregate::GetLocaleDesc(TqxSqlContext* Context) {
    return FSimpleExpression ? FSimpleExpression->GetLocaleDesc(Context) : nullptr;
}

// An aggregate without an argument refers to no table or column, so this and the reference tests
// below answer false for COUNT(*).
bool TqxSqlAggregate::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExpression && FSimpleExpression->DependsOn(Context, Table);
}
bool TqxSqlAggregate::RefersTo(std::u16string_view aTableName) {
    return FSimpleExpression && FSimpleExpression->RefersTo(aTableName);
}
bool TqxSqlAggregate::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExpression && FSimpleExpression->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlAggregate::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExpression && FSimpleExpression->RefersToContextVars(Context);
}
bool TqxSqlAggregate::IsColumnRefExpr() {
    return FSimpleExpression && FSimpleExpression->IsColumnRefExpr();
}
bool TqxSqlAggregate::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                   std::vector<std::u16string>* QualRefList) {
    // With no argument there is no column reference that could lack its qualifier, so the answer
    // is true.
    return !FSimpleExpression ||
           FSimpleExpression->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TqxSqlAggregate::Simplify() {
    return FSimpleExpression && FSimpleExpression->Simplify();
}
void TqxSqlAggregate::Unbind() {
    if (FSimpleExpression)
        FSimpleExpression->Unbind();
}

// Copies the function, the DISTINCT flag and a clone of the argument, but no counter: the
// receiving node needs a CreateCounter of its own. Source must be another node, because the old
// argument is deleted before the source's is cloned.
void TqxSqlAggregate::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlAggregate&>(Source);
    delete FSimpleExpression;
    FSimpleExpression = nullptr;
    FAgFunction = source.FAgFunction;
    FDistinct = source.FDistinct;
    if (source.FSimpleExpression)
        SetSimpleExpression(
            static_cast<TqxSqlSimpleExpression*>(source.FSimpleExpression->Clone(this)));
}
TqxSqlNode* TqxSqlAggregate::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlAggregate::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlAggregate*>(ANode);
    return other->FAgFunction == FAgFunction && other->FDistinct == FDistinct &&
           NodesIdentical(FSimpleExpression, other->FSimpleExpression);
}
std::u16string TqxSqlAggregate::ToString() const {
    std::u16string text = u" " + std::u16string(qxSqlAggFunctionName(FAgFunction)) + u"(";
    // ALL is written out whenever DISTINCT is not set. No blank follows either word, so the
    // expression's text has to begin with its own.
    if (FSimpleExpression)
        text += (FDistinct ? u" DISTINCT" : u" ALL") + FSimpleExpression->ToString();
    else
        text += u"*";
    return text + u")";
}
void TqxSqlAggregate::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                               bool IncludeNested) {
    // The node itself is reported before its argument, so a callback meets the aggregate before
    // anything inside it.
    Callback(this, UserData);
    if (FSimpleExpression)
        FSimpleExpression->Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlAggregate::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t function = Stream.ReadInt();
    // The number is checked before the cast because it later indexes the name table and selects
    // the counter. The reads must keep the order in which SaveToStream writes: function, DISTINCT
    // flag, presence flag, then the argument if there is one.
    if (function < agCount || function > agList)
        qxSqlRaiseDamagedStream(u"Invalid aggregate function");
    FAgFunction = TqxSQLAggFunction(function);
    FDistinct = Stream.ReadBool();
    delete FSimpleExpression;
    FSimpleExpression = nullptr;
    if (Stream.ReadBool())
        SetSimpleExpression(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
}
void TqxSqlAggregate::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FAgFunction);
    Stream.WriteBool(FDistinct);
    Stream.WriteBool(FSimpleExpression != nullptr);
    if (FSimpleExpression)
        Stream.WriteNode(FSimpleExpression);
}

// ---- The aggregate factor ---------------------------------------------------------------------

TqxSqlFacAgg::~TqxSqlFacAgg() {
    FreeKeptNodes();
}
TqxSqlNode* TqxSqlFacAgg::Wrapped() const {
    return FAggregate;
}
void TqxSqlFacAgg::SetWrapped(TqxSqlNode* aNode) {
    if (aNode && !dynamic_cast<TqxSqlAggregate*>(aNode)) {
        // The factor takes over the node it is given, so a node of the wrong class is deleted
        // before the error leaves; the caller would not free it. Null is accepted and clears the
        // link.
        delete aNode;
        qxSqlRaiseDamagedStream(u"An aggregate factor must hold an aggregate");
    }
    if (aNode && aNode->Keeper() != this)
        Keep(aNode);
    FAggregate = static_cast<TqxSqlAggregate*>(aNode);
}
void TqxSqlFacAgg::DetermineType(TqxSqlContext* Context) {
    qxAssert(FAggregate != nullptr);
    DetermineTypeOf(FAggregate->GetType(Context));
}
// Reads the counter as it stands at this moment, so the rows must have gone through Update before.
// A factor already reduced to a constant does not touch the aggregate at all.
TqxVariant TqxSqlFacAgg::GetValue(TqxSqlContext*) {
    if (FHasStaticValue)
        return ConstantValue;
    qxAssert(FAggregate != nullptr);
    return Negated(FAggregate->GetAggregateValue());
}
bool TqxSqlFacAgg::IsColumnRefExpr() {
    return FAggregate && FAggregate->IsColumnRefExpr();
}
void TqxSqlFacAgg::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (FAggregate)
        FAggregate->MatchType(Context, ExpectedType);
}
bool TqxSqlFacAgg::Simplify() {
    return FAggregate && FAggregate->Simplify();
}
bool TqxSqlFacAgg::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                std::vector<std::u16string>* QualRefList) {
    // A factor that holds no aggregate has nothing unqualified in it and answers true, unlike the
    // other tests here, which answer false.
    return !FAggregate || FAggregate->AllColumnReferencesQualified(AliasName, QualRefList);
}
bool TqxSqlFacAgg::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FAggregate && FAggregate->DependsOn(Context, Table);
}
const TqxLocaleDescriptor* TqxSqlFacAgg::GetLocaleDesc(TqxSqlContext* Context) {
    return FAggregate ? FAggregate->GetLocaleDesc(Context) : nullptr;
}
std::u16string TqxSqlFacAgg::GetTitle(bool Qualified) {
    return FAggregate ? FAggregate->GetTitle(Qualified) : std::u16string();
}
bool TqxSqlFacAgg::RefersTo(std::u16string_view aTableName) {
    return FAggregate && FAggregate->RefersTo(aTableName);
}
bool TqxSqlFacAgg::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FAggregate && FAggregate->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlFacAgg::RefersToContextVars(TqxSqlContext* Context) {
    return FAggregate && FAggregate->RefersToContextVars(Context);
}
void TqxSqlFacAgg::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    qxAssert(FAggregate != nullptr);
    TqxSqlWrappingFac::Traverse(Callback, UserData, IncludeNested);
}
void TqxSqlFacAgg::Unbind() {
    if (FAggregate)
        FAggregate->Unbind();
    // The type was derived from the bound argument, so it has to be determined anew after the next
    // binding.
    TypeKnown = false;
}
