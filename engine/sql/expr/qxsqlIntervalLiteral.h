// The interval literal and the calendar and clock arithmetic of date-time
// values: INTERVAL [+ | -] text qualifier [TO qualifier].
//
// The engine has no interval values. An interval exists only as this
// literal, and only to be added to or subtracted from a date, time or
// timestamp inside a value expression: the expression asks the literal's
// AddIntervalTo or SubtractIntervalFrom for each row. The text is written
// in the statement ('1-6') or taken from a positional parameter (INTERVAL ?
// DAY; ":name" is one more positional parameter, the name is not used).
//
// The text is parsed into year, month, day, hour, minute, second and
// millisecond amounts by its qualifiers:
//   YEAR  Y               YEAR TO MONTH  Y-M          MONTH  M
//   DAY   D               DAY TO HOUR    D H
//   DAY TO MINUTE  D H:N  DAY TO SECOND  D H:N:S[.F]
//   HOUR  H               HOUR TO MINUTE H:N          HOUR TO SECOND H:N:S[.F]
//   MINUTE N              MINUTE TO SECOND N:S[.F]    SECOND S[.F]
// Every number is read with the digit reader of the date literals (every
// non-digit inside its stretch is skipped, an empty stretch is 0). The
// digits after the point are whole milliseconds ('10.5' SECOND is ten
// seconds and five milliseconds). A "-" leading the text inside the quotes
// negates every amount; with a "-" written after INTERVAL the two cancel.
//
// A written text is parsed once; a parameter's text is read and parsed at
// every evaluation (again only when it changed), so each execution uses its
// own parameter values. Copies (Assign, Clone) keep the parameter's
// positional number.
//
// Months move the date by calendar months, keeping the day of the month and
// the time of day and lowering the day to the last one of a shorter month
// (31 January plus one month is 28 or 29 February). The clock parts go
// through qxSqlAddTimeParts, and the days of a DAY form are added after
// them.
//
// Errors:
//   "Invalid character in interval literal%s:%s"   (location, character;
//                                 EqxInternalSQLException)
//   "Error in statement: Syntax error in interval literal" and
//     ": \"-\" expected" (YEAR TO MONTH), ": \" \" expected." (DAY TO ...),
//     ": \":\" expected." (the colon forms), "Use \".\" to specify
//     milliseconds." (a colon in a SECOND text), or nothing (a qualifier
//     pair that is not in the table)
//   "Error in statement: Type mismatch [...]" from MatchType against a type
//     other than qxtDate and qxtDateTime.
//
// Stream body: FEndDef:Int, FStartDef:Int (the end qualifier first),
// ValueStr:LString, FNegated:Bool. A literal whose text comes from a
// parameter cannot be written (the parameter has no stored form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlLiteral.h"

class TqxSqlFacParm;

// The qualifiers of intervals and the fields of EXTRACT; written to streams
// as an integer.
enum TqxSqlIntervalDef : int32_t { iUnspec, iYear, iMonth, iDay, iHour, iMinute, iSecond };

// "Unspec", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND".
std::u16string_view qxSqlIntervalDefName(TqxSqlIntervalDef aDef);

// The civil date of a day number (day 1 is 0001-01-01).
void qxSqlDecodeDayNumber(int32_t aDayNumber, int32_t& aYear, int32_t& aMonth, int32_t& aDay);
// aDateTime moved by aMonths calendar months, the time of day kept and the
// day lowered to the last day of the month reached when it is shorter.
// ERangeError "The date lies outside the years 1 to 9999" beyond them.
double qxSqlAddMonths(double aDateTime, int64_t aMonths);

class TqxSqlIntervalLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlIntervalLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;
    ~TqxSqlIntervalLiteral() override;

    // The token's text as written (quotes included) while one is held, else
    // the stored text.
    std::u16string GetValueStr() const;
    // Stores the text and drops the token when it differs.
    void SetValueStr(std::u16string_view aValue);
    // " at line %d, pos %d" of the token; empty without one.
    std::u16string LocationStr() const;
    // The parameter whose value gives the text; nullptr for a written
    // text. One this literal keeps is freed with it.
    TqxSqlFacParm* GetFactor() const { return FFactor; }
    void SetFactor(TqxSqlFacParm* aFactor);

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtInterval
    // The empty text: an interval has no value of its own.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;     // 0
    int32_t GetDecimals(TqxSqlContext* Context) override; // 0
    // qxtDate and qxtDateTime; a written text is then parsed, so that a
    // malformed one is reported at type checking.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    TqxDateTime AddIntervalTo(TqxSqlContext* Context, TqxDateTime aTarget) override;
    TqxDateTime SubtractIntervalFrom(TqxSqlContext* Context, TqxDateTime aTarget) override;
    // " INTERVAL ", "- " when negated, ValueStr ("?" for a parameter), " ",
    // the start qualifier, and " TO " and the end qualifier when there is
    // one.
    std::u16string ToString() const override;
    // ValueStr equal ignoring case, the same qualifiers, the same sign and
    // the same parameter number (or both without a parameter).
    bool Equals(const TqxSqlNode* ANode) const override;
    // Same class; ValueStr, the qualifiers, the sign and a copy of the
    // parameter with its number.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FValue = nullptr;
    std::u16string FValueStr;
    TqxSqlIntervalDef FStartDef = iUnspec;
    TqxSqlIntervalDef FEndDef = iUnspec;
    // The amounts; M1 holds months under YEAR and MONTH, minutes under the
    // others.
    int32_t Y1 = 0, M1 = 0, D1 = 0, H1 = 0, S1 = 0, MS1 = 0;
    // A "-" was written after INTERVAL.
    bool FNegated = false;
    bool Converted = false;

private:
    // Parses the text (the parameter's current one) when it is not parsed.
    void Convert(TqxSqlContext* Context);
    // The text to parse: the parameter's value as text, or ValueStr.
    std::u16string SourceText(TqxSqlContext* Context) const;
    void Parse(std::u16string aText);
    // The interval applied to aTarget with every amount times aSign.
    TqxDateTime Apply(TqxDateTime aTarget, int32_t aSign) const;

    TqxSqlFacParm* FFactor = nullptr;
    // The parameter text the amounts were parsed from.
    std::u16string parsedText_;
};
