/*
 * Turns the quoted text of an SQL interval into signed amounts and moves a date and time forward
 * or back by them. The text comes from a token, a stored string or a parameter's current value.
 * Convert hands it to Parse, which splits it as the start and end qualifiers dictate, and Apply
 * then reads the same amounts under the same qualifiers. AddIntervalTo and SubtractIntervalFrom
 * run Convert first, because Apply itself never parses. The Converted flag marks the amounts as
 * current, so a change of text, parameter or qualifiers has to clear it.
 */
#include "engine/sql/expr/qxsqlIntervalLiteral.h"

#include <cstdint>
#include <string>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/expr/qxsqlValueOps.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

constexpr int32_t kIntervalLastDay = 3652059; // 9999-12-31

// The detail is appended with nothing in between, so callers bring their own punctuation, as in ":
// \":\" expected.".
[[noreturn]] void raiseIntervalSyntax(std::u16string_view aDetail) {
    TqxSqlNode::RaiseStatementError(u"Syntax error in interval literal" + std::u16string(aDetail));
}

[[noreturn]] void raiseIntervalDateRange() {
    throw ERangeError(u"The date lies outside the years 1 to 9999");
}

// aAmount times aSign (1 or -1); the one amount without a negative
// (-2147483648) stays itself rather than overflowing.
int32_t signedAmount(int32_t aSign, int32_t aAmount) {
    return int32_t(int64_t(aSign) * aAmount);
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
bool isLeapYear(int32_t aYear) {
    return (aYear % 4 == 0 && aYear % 100 != 0) || aYear % 400 == 0;
}

// aMonth must be 1 to 12, since it indexes the table unchecked. The caller here gets it from a
// remainder of 12 plus 1.
int32_t daysInMonth(int32_t aYear, int32_t aMonth) {
    static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return aMonth == 2 && isLeapYear(aYear) ? 29 : days[aMonth - 1];
}

// The text of an interval, its inside split at separators. Positions are
// 0-based into the inside of the quotes.
struct TIntervalText {
    std::u16string inside;

    // The number in [aFrom, aTo).
    int32_t Number(size_t aFrom, size_t aTo) const {
        // An empty range counts as 0, so a missing amount is not an error by itself; only a
        // missing separator is.
        if (aTo <= aFrom)
            return 0;
        // The digit reader takes a 1-based start and a length, hence the + 1 on the 0-based
        // position.
        return qxParseDigits(inside, int(aFrom) + 1, int(aTo - aFrom));
    }
    int32_t Number(size_t aFrom) const { return Number(aFrom, inside.size()); }
    // The first aSeparator at or after aFrom; npos when there is none.
    size_t Find(char16_t aSeparator, size_t aFrom = 0) const {
        return aFrom > inside.size() ? std::u16string::npos : inside.find(aSeparator, aFrom);
    }
};

} // namespace

std::u16string_view qxSqlIntervalDefName(TqxSqlIntervalDef aDef) {
    // Indexed by the enum value, so the order has to follow TqxSqlIntervalDef from iUnspec to
    // iSecond. A value outside that range yields "Unspec".
    static const char16_t* const names[] = {u"Unspec", u"YEAR",   u"MONTH", u"DAY",
                                            u"HOUR",   u"MINUTE", u"SECOND"};
    return aDef >= iUnspec && aDef <= iSecond ? names[aDef] : u"Unspec";
}

// Day number 1 is 0001-01-01. Years are counted from March, which puts the leap day at the end of
// the year and keeps the month arithmetic regular. Day 719163 gives z 719468, era 4, day 135080 of
// the era, year 369 of the era and day 306 of that year, which is 1970-01-01.
void qxSqlDecodeDayNumber(int32_t aDayNumber, int32_t& aYear, int32_t& aMonth, int32_t& aDay) {
    // Days from 1970-01-01 shifted to an era starting on 0000-03-01.
    const int64_t z = int64_t(aDayNumber) - 719163 + 719468;
    // An era is 400 years, or 146097 days. Division truncates toward zero, so a negative z is
    // shifted first to round down: z = -1 belongs to era -1, not 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out before dividing by 365: one per 1460 days, less the century
    // years, plus the one that closes the era.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. Any five months from March or August span 153 days, which
    // gives the lengths 31, 30, 31, 30, 31.
    const int64_t mp = (5 * doy + 2) / 153;
    aDay = int32_t(doy - (153 * mp + 2) / 5 + 1);
    aMonth = int32_t(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    aYear = int32_t(yoe + era * 400 + (aMonth <= 2));
}

// Only the date part of the stamp changes, so the time of day is kept. A day the target month
// lacks becomes that month's last day: 2024-01-31 plus 1 month is 2024-02-29.
double qxSqlAddMonths(double aDateTime, int64_t aMonths) {
    TqxTimeStamp stamp = qxDateTimeToTimeStamp(aDateTime);
    int32_t year = 0, month = 0, day = 0;
    qxSqlDecodeDayNumber(stamp.Date, year, month, day);
    // Months are counted from January of year 0 in 64 bits, so large amounts reach the range check
    // without wrapping. 2024-01 plus 1 gives 24289, which splits into year 2024 and remainder 1,
    // February.
    const int64_t total = int64_t(year) * 12 + (month - 1) + aMonths;
    // 12 is January of year 1 and 119999 is December of 9999. The lower bound also keeps the
    // division and remainder below away from negative totals.
    if (total < 12 || total >= 10000 * 12)
        raiseIntervalDateRange();
    year = int32_t(total / 12);
    month = int32_t(total % 12) + 1;
    if (day > daysInMonth(year, month))
        day = daysInMonth(year, month);
    int32_t dayNumber = 0;
    if (!qxTryEncodeDayNumber(year, month, day, dayNumber))
        raiseIntervalDateRange();
    stamp.Date = dayNumber;
    return qxTimeStampToDateTime(stamp);
}

// ---- The literal ------------------------------------------------------------------------------

TqxSqlIntervalLiteral::~TqxSqlIntervalLiteral() {
    FreeKeptNodes();
}

// The token wins over the stored string for as long as one is attached.
std::u16string TqxSqlIntervalLiteral::GetValueStr() const {
    return FValue ? TokenText(FValue) : FValueStr;
}
void TqxSqlIntervalLiteral::SetValueStr(std::u16string_view aValue) {
    // Equal text leaves the token in place, and with it the location that error messages quote.
    if (GetValueStr() == aValue)
        return;
    FValueStr = aValue;
    // GetValueStr prefers the token, so one left here would hide the new string.
    FValue = nullptr;
    Converted = false;
}
std::u16string TqxSqlIntervalLiteral::LocationStr() const {
    return TokenLocationText(FValue);
}
// Takes over a parameter node and forgets what was parsed from the previous one. Passing the
// current node again does not delete it.
void TqxSqlIntervalLiteral::SetFactor(TqxSqlFacParm* aFactor) {
    // One made under this literal is its own; one made elsewhere belongs
    // to the node it was made under.
    if (FFactor && FFactor != aFactor && FFactor->Keeper() == this)
        delete FFactor;
    FFactor = aFactor;
    Converted = false;
    parsedText_.clear();
}

TqxFieldType TqxSqlIntervalLiteral::GetType(TqxSqlContext*) {
    return qxtInterval;
}
// An interval has no value of its own: this returns an empty string, and size and decimals are 0.
// Its effect comes through AddIntervalTo and SubtractIntervalFrom.
TqxVariant TqxSqlIntervalLiteral::GetValue(TqxSqlContext*) {
    return TqxVariant(std::u16string());
}
int32_t TqxSqlIntervalLiteral::GetSize(TqxSqlContext*) {
    return 0;
}
int32_t TqxSqlIntervalLiteral::GetDecimals(TqxSqlContext*) {
    return 0;
}
// An interval fits only where a date or a date with time is expected. Literal text is parsed here
// already, so a syntax error surfaces before the interval is applied to a date.
void TqxSqlIntervalLiteral::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtDate && ExpectedType != qxtDateTime)
        RaiseTypeMismatch(u"");
    // A parameter's text exists only once values are given: it is read when
    // the interval is applied.
    if (FFactor == nullptr)
        Convert(Context);
}

std::u16string TqxSqlIntervalLiteral::SourceText(TqxSqlContext* Context) const {
    if (FFactor == nullptr)
        return GetValueStr();
    const TqxVariant value = FFactor->GetValue(Context);
    // An unset or null parameter reads as empty text. Parse turns that into 0 for a single
    // qualifier such as DAY, but raises for a pair such as DAY TO HOUR, whose separator is
    // missing.
    if (value.IsEmpty() || value.IsNull())
        return std::u16string();
    return qxSqlValueToText(value);
}

void TqxSqlIntervalLiteral::Convert(TqxSqlContext* Context) {
    if (FFactor == nullptr) {
        if (!Converted)
            Parse(GetValueStr());
        return;
    }
    // The parameter's value of this execution.
    std::u16string text = SourceText(Context);
    // A parameter can change between executions, so the flag alone is not enough: the text must
    // also match the one last parsed.
    if (Converted && text == parsedText_)
        return;
    Converted = false;
    Parse(text);
    // Stored only after Parse has succeeded. If it throws, Converted stays false and the next call
    // parses again.
    parsedText_ = std::move(text);
}

// Fills the amounts that the qualifiers call for and sets Converted as the last step, so any
// exception leaves the literal unconverted. The qualifiers must be set before the call.
void TqxSqlIntervalLiteral::Parse(std::u16string aText) {
    Converted = false;
    // Parameter text usually arrives without quotes. Adding them lets both sources share the code
    // below, which drops the first and last character.
    if (!aText.empty() && aText.front() != u'\'')
        aText = qxSqlQuotedText(aText);
    if (aText.size() > 2) {
        for (size_t i = 1; i + 1 < aText.size(); ++i) {
            const char16_t c = aText[i];
            if (!(c == u' ' || c == u'-' || c == u'.' || c == u':' || (c >= u'0' && c <= u'9')))
                throw EqxInternalSQLException(u"Invalid character in interval literal" +
                                              LocationStr() + u":" + std::u16string(1, c));
        }
    }
    TIntervalText text;
    if (aText.size() >= 2)
        text.inside = aText.substr(1, aText.size() - 2);
    // A "-" leading the amounts makes them negative (the digit reader has no
    // signs); it is no separator.
    int32_t sign = 1;
    const size_t first = text.inside.find_first_not_of(u' ');
    if (first != std::u16string::npos && text.inside[first] == u'-') {
        sign = -1;
        // Removing the sign keeps the search for the year-month dash from stopping on it. "-1-6"
        // as YEAR TO MONTH becomes "1-6" with sign -1, giving Y1 = -1 and M1 = -6, or 18 months
        // back.
        text.inside.erase(0, first + 1);
    }
    auto put = [sign](int32_t& aAmount, int32_t aValue) { aAmount = signedAmount(sign, aValue); };
    auto required = [&](char16_t aSeparator, size_t aFrom, std::u16string_view aMessage) {
        const size_t at = text.Find(aSeparator, aFrom);
        if (at == std::u16string::npos)
            raiseIntervalSyntax(aMessage);
        return at;
    };
    static constexpr std::u16string_view colonExpected = u": \":\" expected.";
    // S[.F] from aFrom to the end.
    auto seconds = [&](size_t aFrom) {
        const size_t point = text.Find(u'.', aFrom);
        if (point == std::u16string::npos) {
            put(S1, text.Number(aFrom));
            put(MS1, 0);
        } else {
            put(S1, text.Number(aFrom, point));
            put(MS1, text.Number(point + 1));
        }
    };
    // H:N[:S[.F]] or N[:S[.F]] from aFrom: the first amount in aFirst.
    auto clock = [&](size_t aFrom, int32_t* aFirst, bool aToSecond) {
        const size_t colon = required(u':', aFrom, colonExpected);
        put(*aFirst, text.Number(aFrom, colon));
        if (aToSecond) {
            const size_t second = required(u':', colon + 1, colonExpected);
            put(M1, text.Number(colon + 1, second));
            seconds(second + 1);
        } else {
            put(M1, text.Number(colon + 1));
        }
    };
    // The other amounts are not cleared and may hold values from an earlier parse, so Apply must
    // read only those its qualifiers cover. M1 means months under YEAR and MONTH, minutes under
    // DAY, HOUR and MINUTE.
    MS1 = 0;
    switch (FStartDef) {
    case iYear:
        if (FEndDef == iUnspec) {
            put(Y1, text.Number(0));
        } else if (FEndDef == iMonth) {
            const size_t dash = required(u'-', 0, u": \"-\" expected");
            put(Y1, text.Number(0, dash));
            put(M1, text.Number(dash + 1));
        } else {
            raiseIntervalSyntax(u"");
        }
        break;
    case iMonth:
        if (FEndDef != iUnspec)
            raiseIntervalSyntax(u"");
        put(M1, text.Number(0));
        break;
    case iDay: {
        if (FEndDef == iUnspec) {
            put(D1, text.Number(0));
            break;
        }
        if (FEndDef != iHour && FEndDef != iMinute && FEndDef != iSecond)
            raiseIntervalSyntax(u"");
        // The first blank ends the days and the clock starts right after it: "3 04:05" has it at
        // 1, so D1 = 3 and the clock is read from 2.
        const size_t blank = required(u' ', 0, u": \" \" expected.");
        put(D1, text.Number(0, blank));
        if (FEndDef == iHour)
            put(H1, text.Number(blank + 1));
        else
            clock(blank + 1, &H1, FEndDef == iSecond);
        break;
    }
    case iHour:
        if (FEndDef == iUnspec)
            put(H1, text.Number(0));
        else if (FEndDef == iMinute || FEndDef == iSecond)
            clock(0, &H1, FEndDef == iSecond);
        else
            raiseIntervalSyntax(u"");
        break;
    case iMinute:
        if (FEndDef == iUnspec) {
            put(M1, text.Number(0));
        } else if (FEndDef == iSecond) {
            const size_t colon = required(u':', 0, colonExpected);
            put(M1, text.Number(0, colon));
            seconds(colon + 1);
        } else {
            raiseIntervalSyntax(u"");
        }
        break;
    case iSecond:
        if (FEndDef != iUnspec)
            raiseIntervalSyntax(u"");
        // Checked first because "1:30" has no point and would otherwise go to the digit reader
        // whole.
        if (text.Find(u':') != std::u16string::npos)
            raiseIntervalSyntax(u"Use \".\" to specify milliseconds.");
        seconds(0);
        break;
    default:
        raiseIntervalSyntax(u"");
    }
    Converted = true;
}

// aSign is the direction of the operation and is multiplied with amounts that may already be
// negative from the text. Hours and smaller units go through qxSqlAddTimeParts, years and months
// through qxSqlAddMonths.
TqxDateTime TqxSqlIntervalLiteral::Apply(TqxDateTime aTarget, int32_t aSign) const {
    // An end at seconds implies minutes too. Amounts beyond the end qualifier are passed as 0,
    // since their fields may be left over from another parse.
    const bool toMinute = FEndDef == iMinute || FEndDef == iSecond;
    const bool toSecond = FEndDef == iSecond;
    const int32_t seconds = toSecond ? signedAmount(aSign, S1) : 0;
    const int32_t milliseconds = toSecond ? signedAmount(aSign, MS1) : 0;
    switch (FStartDef) {
    case iYear:
        return {qxSqlAddMonths(aTarget.days,
                               aSign * (int64_t(Y1) * 12 + (FEndDef == iMonth ? M1 : 0)))};
    case iMonth:
        return {qxSqlAddMonths(aTarget.days, int64_t(aSign) * M1)};
    case iDay: {
        double result = aTarget.days;
        if (FEndDef != iUnspec)
            result =
                qxSqlAddTimeParts(result, signedAmount(aSign, H1),
                                  toMinute ? signedAmount(aSign, M1) : 0, seconds, milliseconds);
        // The days after the clock, on the day number: a date before
        // 1899-12-30 keeps its time of day.
        TqxTimeStamp stamp = qxDateTimeToTimeStamp(result);
        // Summed in 64 bits so that a large D1 meets the range check instead of wrapping.
        const int64_t day = int64_t(stamp.Date) + int64_t(aSign) * D1;
        if (day < 1 || day > kIntervalLastDay)
            raiseIntervalDateRange();
        stamp.Date = int32_t(day);
        return {qxTimeStampToDateTime(stamp)};
    }
    case iHour:
        return {qxSqlAddTimeParts(aTarget.days, signedAmount(aSign, H1),
                                  toMinute ? signedAmount(aSign, M1) : 0, seconds, milliseconds)};
    case iMinute:
        return {qxSqlAddTimeParts(aTarget.days, 0, signedAmount(aSign, M1), seconds, milliseconds)};
    case iSecond:
        return {qxSqlAddTimeParts(aTarget.days, 0, 0, signedAmount(aSign, S1),
                                  signedAmount(aSign, MS1))};
    default:
        return aTarget;
    }
}

TqxDateTime TqxSqlIntervalLiteral::AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) {
    Convert(Context);
    // The minus before the literal, the one inside its text and the operation all combine: adding
    // INTERVAL - '-1' DAY has sign -1 and D1 = -1, so the date moves one day forward.
    return Apply(aTarget, FNegated ? -1 : 1);
}
TqxDateTime TqxSqlIntervalLiteral::SubtractIntervalFrom(TqxSqlContext* Context,
                                                        TqxDateTime aTarget) {
    Convert(Context);
    // Subtracting reverses the direction, so a negated interval is added.
    return Apply(aTarget, FNegated ? 1 : -1);
}

std::u16string TqxSqlIntervalLiteral::ToString() const {
    std::u16string text = u" INTERVAL ";
    if (FNegated)
        text += u"- ";
    const std::u16string value = GetValueStr();
    // A parameter without text of its own prints as "?". The FNegated minus goes outside the
    // value, while a minus within the text stays part of it.
    text += value.empty() && FFactor ? u"?" : value;
    text += u" ";
    text += qxSqlIntervalDefName(FStartDef);
    if (FEndDef != iUnspec) {
        text += u" TO ";
        text += qxSqlIntervalDefName(FEndDef);
    }
    return text;
}
// Compares source texts rather than parsed amounts, so it works before any conversion. Parameters
// match by index, whatever values they currently hold.
bool TqxSqlIntervalLiteral::Equals(const TqxSqlNode* ANode) const {
    if (ANode == nullptr || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlIntervalLiteral*>(ANode);
    if ((FFactor == nullptr) != (other->FFactor == nullptr) ||
        (FFactor && FFactor->FParmIndex != other->FFactor->FParmIndex))
        return false;
    return qxCompareStringLocaleI(GetValueStr(), other->GetValueStr()) == 0 &&
           FStartDef == other->FStartDef && FEndDef == other->FEndDef &&
           FNegated == other->FNegated;
}
void TqxSqlIntervalLiteral::Assign(const TqxSqlNode& Source) {
    if (&Source.ClassType() != &ClassType())
        RaiseNotCompatible(Source);
    auto& source = static_cast<const TqxSqlIntervalLiteral&>(Source);
    if (&source == this)
        return;
    SetValueStr(source.GetValueStr());
    FStartDef = source.FStartDef;
    FEndDef = source.FEndDef;
    FNegated = source.FNegated;
    // The copy reads the same positional parameter.
    SetFactor(source.FFactor ? static_cast<TqxSqlFacParm*>(source.FFactor->Clone(this)) : nullptr);
    Converted = false;
}
TqxSqlNode* TqxSqlIntervalLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
void TqxSqlIntervalLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
// Reads in the order SaveToStream writes: end qualifier, start qualifier, text, negation. The
// qualifiers are checked as plain integers before the cast to the enum; whether the two go
// together is left to Parse.
void TqxSqlIntervalLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    const int32_t endDef = Stream.ReadInt();
    const int32_t startDef = Stream.ReadInt();
    if (endDef < iUnspec || endDef > iSecond || startDef < iUnspec || startDef > iSecond)
        qxSqlRaiseDamagedStream(u"Invalid qualifier of an interval literal");
    FEndDef = TqxSqlIntervalDef(endDef);
    FStartDef = TqxSqlIntervalDef(startDef);
    SetValueStr(Stream.ReadLString());
    FNegated = Stream.ReadBool();
    // SetValueStr returns early on equal text, yet new qualifiers give the same text other
    // amounts, so the flag is cleared here in any case.
    Converted = false;
}
void TqxSqlIntervalLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // Written without its parameter the literal would read back as another
    // interval.
    if (FFactor)
        throw EqxInternalSQLException(u":-style parameter references cannot be streamed");
    // Amounts are not written: they follow from the text and qualifiers and are parsed again after
    // loading. Changing this order means changing LoadFromStream with it.
    Stream.WriteInt(FEndDef);
    Stream.WriteInt(FStartDef);
    Stream.WriteLString(GetValueStr());
    Stream.WriteBool(FNegated);
}
