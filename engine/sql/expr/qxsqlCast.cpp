/*
 * Evaluates and describes the SQL CAST expression node: one argument converted to the declared
 * type held in FDataType, FSize and FDecimalPlaces. Compute fetches the argument's value, hands
 * back nulls untouched and passes the rest to Convert, which branches on the target type and
 * delegates integer, float and text targets to ToInteger, ToFloat and ToText. Those three read the
 * same declared fields to check range, scale and length, and report failure by throwing. A
 * character set or collation is held either as a parser token or as plain text, with the token
 * taking precedence, and GetLocaleDesc turns them into a locale descriptor on demand. SaveToStream
 * and LoadFromStream must stay in step field by field.
 */
#include "engine/sql/expr/qxsqlCast.h"

#include <cmath>
#include <cwctype>
#include <limits>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTextHelpers.h"

namespace {

// The general float form: at most 15 significant digits, "." between.
std::u16string castFloatText(double aValue) {
    TqxFormatSettings settings = qxDefaultFormatSettings();
    // Fixes the separator on a local copy of the settings, so the text does not vary with the
    // default format settings.
    settings.DecimalSeparator = u'.';
    return qxFloatToStr(aValue, settings);
}

[[noreturn]] void castOverflow(TqxVarType aFrom, TqxVarType aTo) {
    throw EVariantOverflowError(
        qxFmt("Overflow while converting variant of type (%s) into type (%s)",
              TqxVariant::TypeName(aFrom), TqxVariant::TypeName(aTo)));
}

bool castIsInteger(TqxVarType aKind) {
    // A range test on the enumerators, so it depends on the integer kinds standing together in
    // TqxVarType with ShortInt first and UInt64 last.
    return aKind >= TqxVarType::ShortInt && aKind <= TqxVarType::UInt64;
}
bool castIsFloat(TqxVarType aKind) {
    return aKind == TqxVarType::Single || aKind == TqxVarType::Double ||
           aKind == TqxVarType::Currency || aKind == TqxVarType::Bcd;
}
bool castIsText(TqxVarType aKind) {
    return aKind == TqxVarType::UString || aKind == TqxVarType::AnsiString;
}

// A double truncated toward zero into 64 bits, or the overflow error.
int64_t castTruncate(double aValue, TqxVarType aFrom) {
    const double t = std::trunc(aValue);
    // The upper bound is exclusive because 2^63 is a double but does not fit int64_t, while -2^63
    // does fit. Written as a negated test so that NaN, which fails both comparisons, also ends in
    // the overflow error. Truncation comes first: 2.9 becomes 2 and -2.9 becomes -2.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
        castOverflow(aFrom, TqxVarType::Int64);
    return int64_t(t);
}

std::u16string castUpper(std::u16string aText) {
    for (char16_t& c : aText)
        c = char16_t(std::towupper(wint_t(c)));
    return aText;
}

// Expects 0 to 99 and pads with a zero: 7 gives "07", 42 gives "42".
std::u16string castTwoDigits(int aValue) {
    return std::u16string(1, char16_t(u'0' + aValue / 10)) + char16_t(u'0' + aValue % 10);
}

// The SQL literal text of a date-time value.
std::u16string castDateTimeText(double aValue) {
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(aValue);
    const int32_t ms = stamp.Time;
    // The time is in milliseconds since midnight, and integer division drops the fraction of a
    // second: 45296000 gives h = 12, m = 754 % 60 = 34 and s = 45296 % 60 = 56.
    const int h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60;
    const std::u16string time = castTwoDigits(h) + u":" + castTwoDigits(m) + u":" + castTwoDigits(s);
    // The literal kind follows from the value alone. A zero day part gives TIME, a day part with a
    // fraction gives TIMESTAMP, and a whole non-zero number of days gives DATE. So 0.5 prints as
    // TIME'12:00:00', and 0 itself prints as TIME'00:00:00'.
    if (std::trunc(aValue) == 0)
        return u"TIME'" + time + u"'";
    const std::u16string date = qxFormatDateTime(u"yyyy-mm-dd", aValue, qxDefaultFormatSettings());
    if (aValue != std::trunc(aValue))
        return u"TIMESTAMP'" + date + u" " + time + u"'";
    return u"DATE'" + date + u"'";
}

} // namespace

// Defined here, where TqxLocaleDescriptor is a complete type, so that the held FLocaleDesc can be
// destroyed.
TqxSqlsfCast::~TqxSqlsfCast() = default;

void TqxSqlsfCast::SetCompareFlags(TqxSqlCompareFlags* aNode) {
    Own(FCompareFlags, aNode);
}

std::u16string TqxSqlsfCast::CharacterSet() const {
    return FCharacterSet ? TokenUnquotedText(FCharacterSet) : FCharacterSetStr;
}
std::u16string TqxSqlsfCast::CollationName() const {
    return FCollationName ? TokenUnquotedText(FCollationName) : FCollationNameStr;
}
void TqxSqlsfCast::SetCharacterSetStr(std::u16string aText) {
    // CharacterSet() prefers the token, so a token with a different text has to be dropped or it
    // would hide the new string. A token that already says the same is kept. The comparison must
    // come before the move, which leaves aText unspecified.
    if (aText != CharacterSet())
        FCharacterSet = nullptr;
    FCharacterSetStr = std::move(aText);
}
void TqxSqlsfCast::SetCollationNameStr(std::u16string aText) {
    // Same rule as for the character set: a token that disagrees with the new text is dropped,
    // since CollationName() would go on returning it.
    if (aText != CollationName())
        FCollationName = nullptr;
    FCollationNameStr = std::move(aText);
}

// Must not return: callers use it as the end of a switch case or of an else branch, and in
// ToInteger and ToFloat the value would otherwise be used unset. aMore is appended after the
// location text, so it brings its own leading space.
void TqxSqlsfCast::RaiseInvalidCast(std::u16string_view aMore) const {
    RaiseStatementError(u"Invalid cast" + TokenLocationText(FLocation) + std::u16string(aMore));
}

// The argument's type is requested only for the work done in resolving it. The result is
// discarded, because a cast has its declared type whatever goes in.
TqxFieldType TqxSqlsfCast::InferType(TqxSqlContext* Context) {
    if (FArg1)
        FArg1->GetType(Context);
    return FDataType;
}

bool TqxSqlsfCast::IsAggregate(bool Strict) {
    return FArg1 && FArg1->IsAggregateExpression(Strict);
}

bool TqxSqlsfCast::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FArg1 && FArg1->IsDeterministic(Context, aWithinRow);
}

// Accepts a target from the same family as the expected type, so an expected integer is met by a
// cast to a float type. A type outside the text, date-time and numeric families must match
// exactly.
void TqxSqlsfCast::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    bool fits;
    if (qxSqlIsTextOrBlobType(ExpectedType))
        fits = qxSqlIsTextOrBlobType(FDataType);
    else if (qxSqlIsDateTimeType(ExpectedType))
        fits = qxSqlIsDateTimeType(FDataType);
    else if (qxSqlIsNumericType(ExpectedType))
        fits = qxSqlIsNumericType(FDataType);
    else
        fits = ExpectedType == FDataType;
    if (!fits)
        RaiseTypeMismatch(u"");
}

const TqxLocaleDescriptor* TqxSqlsfCast::GetLocaleDesc(TqxSqlContext* Context) {
    // Without a locale, code page, collation or character set of its own, the cast is transparent
    // and the argument's descriptor applies, or null when there is no argument.
    if (FCodepage == 0 && CollationName().empty() && CharacterSet().empty() && FLocale == 0)
        return FArg1 ? FArg1->GetLocaleDesc(Context) : nullptr;
    // Built once and kept by this node, so later calls return the same pointer and do not look the
    // names up again. An explicit FLocale or FCodepage wins: the collation or character set name
    // is resolved only where the number is still 0, and the result is stored back in the field.
    if (!FLocaleDesc) {
        if (FLocale == 0 && !CollationName().empty())
            FLocale = qxLocaleByName(CollationName());
        if (FCodepage == 0 && !CharacterSet().empty())
            FCodepage = qxCodePageByName(CharacterSet());
        auto desc = std::make_unique<TqxLocaleDescriptor>(nullptr);
        desc->SetLocale(uint32_t(FLocale));
        desc->SetOverrideStorageCodePage(uint16_t(FCodepage));
        if (FCompareFlags) {
            uint32_t flags = 0;
            if (FCompareFlags->FIgnoreKanaType)
                flags |= qxLocaleIgnoreKanaType;
            if (FCompareFlags->FIgnoreNonSpace)
                flags |= qxLocaleIgnoreNonSpace;
            if (FCompareFlags->FIgnoreSymbols)
                flags |= qxLocaleIgnoreSymbols;
            if (FCompareFlags->FIgnoreWidth)
                flags |= qxLocaleIgnoreWidth;
            if (FCompareFlags->FUseStringSort)
                flags |= qxLocaleStringSort;
            desc->SetFlags(flags);
        }
        FLocaleDesc = std::move(desc);
    }
    return FLocaleDesc.get();
}

bool TqxSqlsfCast::Equals(const TqxSqlNode* ANode) const {
    // The base comparison has to accept the node first, since the static_cast below relies on it
    // being a TqxSqlsfCast.
    if (!TqxSqlArgsFunc::Equals(ANode))
        return false;
    auto* other = static_cast<const TqxSqlsfCast*>(ANode);
    // Names are compared through the getters, so a name held as a token equals the same name held
    // as a string, ignoring ASCII case. FLocation is left out: two identical casts at different
    // places in a statement are equal.
    return FDataType == other->FDataType && FDecimalPlaces == other->FDecimalPlaces &&
           FSize == other->FSize && qxSameTextAscii(CharacterSet(), other->CharacterSet()) &&
           qxSameTextAscii(CollationName(), other->CollationName()) &&
           FCodepage == other->FCodepage && FLocale == other->FLocale &&
           NodesIdentical(FCompareFlags, other->FCompareFlags);
}

void TqxSqlsfCast::Assign(const TqxSqlNode& Source) {
    TqxSqlArgsFunc::Assign(Source);
    auto& source = static_cast<const TqxSqlsfCast&>(Source);
    FDataType = source.FDataType;
    FDecimalPlaces = source.FDecimalPlaces;
    FSize = source.FSize;
    FCodepage = source.FCodepage;
    FLocale = source.FLocale;
    FCharacterSet = source.FCharacterSet;
    FCharacterSetStr = source.FCharacterSetStr;
    FCollationName = source.FCollationName;
    FCollationNameStr = source.FCollationNameStr;
    FLocation = source.FLocation;
    // The compare flags are a child node, so this node gets its own clone instead of sharing the
    // source's. The character set and collation tokens above are merely referenced again.
    SetCompareFlags(source.FCompareFlags
                        ? static_cast<TqxSqlCompareFlags*>(source.FCompareFlags->Clone(this))
                        : nullptr);
}

std::u16string TqxSqlsfCast::ToString() const {
    // A missing argument prints as NULL, in line with Compute, which yields null for it.
    return u" CAST(" + (FArg1 ? FArg1->ToString() : std::u16string(u"NULL")) + u" AS " +
           // MONEY takes no written decimals: its 4 places are not printed,
           // so that the text reads back.
           qxSqlTypeName(FDataType, FDataType == qxtCurrency ? 0 : FDecimalPlaces, FSize) +
           u" )";
}

void TqxSqlsfCast::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The marker announces the extended body and the 1 after it is the body's version, which
    // LoadFromStream insists on. The marker must never equal a field type number, because the
    // short form has the target type in this position.
    Stream.WriteInt(qxSqlCastExtendedMarker);
    Stream.WriteInt(1);
    Stream.WriteInt(FDataType);
    Stream.WriteInt(FDecimalPlaces);
    WriteOptional(Stream, FArg1);
    Stream.WriteInt(FSize);
    // The text is written whichever way the name is held, so after loading it sits in the string
    // field and the token is null.
    Stream.WriteWString(CharacterSet());
    Stream.WriteInt(FCodepage);
    Stream.WriteWString(CollationName());
    Stream.WriteInt(FLocale);
    Stream.WriteBool(FCompareFlags != nullptr);
    if (FCompareFlags)
        FCompareFlags->SaveToStream(Stream);
}

void TqxSqlsfCast::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Clears the node first, because the short form sets none of the locale fields and old values
    // would otherwise survive the load.
    FreeArgs();
    FCompareFlags = nullptr;
    FCharacterSet = FCollationName = nullptr;
    FCharacterSetStr.clear();
    FCollationNameStr.clear();
    FCodepage = FLocale = 0;
    // The first integer tells the two forms apart. If it is the marker, a version and then the
    // type follow. Otherwise it is already the type, and the body ends after FSize.
    int32_t first = Stream.ReadInt();
    const bool extended = first == qxSqlCastExtendedMarker;
    if (extended) {
        if (Stream.ReadInt() != 1)
            qxSqlRaiseDamagedStream(u"Unknown CAST body");
        first = Stream.ReadInt();
    }
    // Checked before the conversion to TqxFieldType, so a damaged stream cannot plant a value
    // outside the enumeration in FDataType.
    if (first < 0 || first >= qxFieldTypeCount)
        qxSqlRaiseDamagedStream(u"Invalid CAST target type");
    FDataType = TqxFieldType(first);
    FDecimalPlaces = Stream.ReadInt();
    SetArg1(ReadOptional<TqxSqlSimpleExpression>(Stream, this));
    FSize = Stream.ReadInt();
    if (!extended)
        return;
    FCharacterSetStr = Stream.ReadWString();
    FCodepage = Stream.ReadInt();
    FCollationNameStr = Stream.ReadWString();
    FLocale = Stream.ReadInt();
    if (Stream.ReadBool()) {
        auto* flags = new TqxSqlCompareFlags(this);
        // The new node is handed over before it is read, so it already has an owner if reading
        // throws.
        SetCompareFlags(flags);
        flags->LoadFromStream(Stream);
    }
}

// ---- Evaluation -------------------------------------------------------------------------------

TqxVariant TqxSqlsfCast::Compute(TqxSqlContext* Context) {
    if (!FArg1)
        return TqxVariant::Null();
    GetType(Context);
    const TqxVariant value = FArg1->GetValue(Context);
    // Null passes through for each target type, so Convert and its helpers never see a null from
    // here.
    if (value.IsNull())
        return value;
    return Convert(Context, value);
}

// Works in two stages: the source is first brought to a signed 64-bit v, then v is checked against
// the target's range. A float is truncated before that check, so 255.9 casts to a byte as 255
// while 256.0 raises the range error.
TqxVariant TqxSqlsfCast::ToInteger(const TqxVariant& aValue) {
    const TqxVarType kind = aValue.VarType();
    int64_t v;
    if (castIsInteger(kind)) {
        // The upper half of the unsigned range has no int64_t counterpart and would turn negative,
        // slipping past the checks below as a wrong number.
        if (kind == TqxVarType::UInt64 && aValue.Get<uint64_t>() > uint64_t(INT64_MAX))
            castOverflow(kind, TqxVarType::Int64);
        v = aValue.AsInt64();
    } else if (castIsFloat(kind) || kind == TqxVarType::Date)
        v = castTruncate(aValue.AsDouble(), kind);
    else if (castIsText(kind)) {
        const std::u16string text = aValue.AsString();
        const TqxVariant number = qxSqlTextToNumber(text);
        // Text must read as an Int64. Text that yields another kind of number is refused, not
        // truncated as a float source would be.
        if (number.VarType() != TqxVarType::Int64)
            throw EConvertError(u"'" + text + u"' is not a valid integer value");
        v = number.Get<int64_t>();
    } else if (kind == TqxVarType::Boolean)
        v = aValue.Get<bool>() ? 1 : 0;
    else
        RaiseInvalidCast();
    auto check = [v](int64_t aLow, int64_t aHigh, const char* aName) {
        if (v < aLow || v > aHigh)
            throw EqxSqlException(
                qxeNumberOutOfRange,
                qxFmt("Range error while casting: %s value out of range:%lld", aName, (long long)v));
    };
    switch (FDataType) {
    case qxtByte:
        check(0, 255, "byte");
        return TqxVariant(uint8_t(v));
    case qxtWord16:
        check(0, 65535, "word");
        return TqxVariant(uint16_t(v));
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        check(0, 4294967295LL, "dword");
        // Unsigned 32-bit targets are returned as a Double, which holds each integer up to
        // 4294967295 exactly.
        return TqxVariant(double(v));
    case qxtInt8:
        check(-128, 127, "shortint");
        return TqxVariant(int8_t(v));
    case qxtInt16:
        check(-32768, 32767, "smallint");
        return TqxVariant(int16_t(v));
    case qxtInt32:
        check(INT32_MIN, INT32_MAX, "integer");
        return TqxVariant(int32_t(v));
    default:
        // Reached by the 64-bit target, which needs no check because v already fits.
        return TqxVariant(int64_t(v));
    }
}

// Brings the source to a double, then shapes it for the target. Single and double targets return
// straight away, while the decimal ones continue through a scaled 64-bit integer.
TqxVariant TqxSqlsfCast::ToFloat(const TqxVariant& aValue) {
    const TqxVarType kind = aValue.VarType();
    double v;
    if (castIsInteger(kind) || castIsFloat(kind) || kind == TqxVarType::Date)
        v = aValue.AsDouble();
    else if (castIsText(kind)) {
        const std::u16string text = aValue.AsString();
        TqxFormatSettings settings = qxDefaultFormatSettings();
        // Text is parsed with "." as the separator whatever the default settings say, matching
        // what castFloatText writes.
        settings.DecimalSeparator = u'.';
        if (!qxTryTextToFloat(text, v, settings))
            throw EConvertError(u"'" + text + u"' is not a valid floating point value");
    } else if (kind == TqxVarType::Boolean)
        v = aValue.Get<bool>() ? 1.0 : 0.0;
    else
        RaiseInvalidCast();
    switch (FDataType) {
    case qxtSingle:
        // The trip through float drops the precision a single cannot hold, though the result
        // travels as a Double: 0.1 comes back as about 0.100000001.
        return TqxVariant(double(float(v)));
    case qxtDouble:
    case qxtExtended:
        return TqxVariant(v);
    default:
        break;
    }
    // Currency, BCD and FmtBCD: in units of 1/10000, checked against 64 bits.
    const double units = std::nearbyint(v * 10000.0);
    if (!(units >= -9223372036854775808.0 && units < 9223372036854775808.0))
        castOverflow(kind, TqxVarType::Currency);
    if (FDataType == qxtCurrency)
        return TqxVariant(TqxCurrency{int64_t(units)});
    // At least one digit must remain before the point: precision 5 with scale 4 passes, precision
    // 4 with scale 4 is refused. A currency target has already returned and is not held to this.
    if (FDecimalPlaces >= FSize)
        throw EqxInternalSQLException(u"DECIMAL precision must be greater than scale");
    TBcd fitted;
    // Fits the units to the declared precision and scale. A BCD target makes this detour as well
    // and is then turned back into currency units, so that it obeys the same limits as FmtBCD.
    qxCurrToFmtBcdBufferChecked(FSize, FDecimalPlaces, qxBcdTrailingDigitsLost, fitted,
                                int64_t(units));
    if (FDataType == qxtFmtBCD)
        return TqxVariant(fitted);
    int64_t currency = 0;
    qxBcdToCurr(fitted, currency);
    return TqxVariant(TqxCurrency{currency});
}

TqxVariant TqxSqlsfCast::ToText(TqxSqlContext* Context, const TqxVariant& aValue) {
    const TqxVarType kind = aValue.VarType();
    std::u16string text;
    if (castIsText(kind)) {
        text = aValue.AsString();
        // Text that is too long is cut without an error, unlike the other sources below: 'abcdef'
        // cast to size 3 gives 'abc', whereas the integer 12345 cast to size 3 raises an error.
        if (FSize > 0 && int64_t(text.size()) > FSize)
            text.resize(size_t(FSize));
    } else {
        // The declared type is consulted as well as the value's kind, because a decimal expression
        // may deliver an integer variant. Such a value then takes the float form too.
        const TqxFieldType declared = FArg1->GetType(Context);
        if ((declared == qxtBCD || declared == qxtFmtBCD) &&
            (castIsInteger(kind) || castIsFloat(kind)))
            text = castFloatText(aValue.AsDouble());
        else if (castIsInteger(kind))
            text = aValue.AsString();
        else if (castIsFloat(kind))
            text = castFloatText(aValue.AsDouble());
        else if (kind == TqxVarType::Date)
            text = castDateTimeText(aValue.Get<TqxDateTime>().days);
        else if (kind == TqxVarType::Boolean)
            text = aValue.Get<bool>() ? u"TRUE" : u"FALSE";
        else
            RaiseInvalidCast();
        // A target without a size (TEXT, NTEXT) takes any length, as it
        // does for a text source.
        if (FSize > 0 && int64_t(text.size()) > FSize)
            RaiseInvalidCast(u" string data truncation");
    }
    // For this target FDecimalPlaces is not a scale: a positive value asks for padding with blanks
    // to the full size, so 'ab' with size 5 gets three blanks. It comes last, after the length
    // checks.
    if (FDataType == qxtNullString && FDecimalPlaces > 0 && int64_t(text.size()) < FSize)
        text.resize(size_t(FSize), u' ');
    return TqxVariant(std::move(text));
}

// Chooses by target type first and by the kind of the value second. Combinations without a rule
// end in RaiseInvalidCast, and the cases that close with it have no break because it does not
// return.
TqxVariant TqxSqlsfCast::Convert(TqxSqlContext* Context, const TqxVariant& aValue) {
    const TqxVarType kind = aValue.VarType();
    const bool number = castIsInteger(kind) || castIsFloat(kind);
    switch (FDataType) {
    case qxtBoolean:
        // Zero is false and other numbers are true, fractions such as 0.5 included.
        if (number)
            return TqxVariant(aValue.AsDouble() != 0);
        if (kind == TqxVarType::Boolean)
            return aValue;
        if (castIsText(kind)) {
            // Only the two words count, in upper or lower case. The text is not trimmed, so '
            // true' is refused, and so is '1', although the number 1 is accepted.
            const std::u16string upper = castUpper(aValue.AsString());
            if (upper == u"TRUE")
                return TqxVariant(true);
            if (upper == u"FALSE")
                return TqxVariant(false);
        }
        RaiseInvalidCast();
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        return ToInteger(aValue);
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return ToFloat(aValue);
    case qxtDate:
    case qxtTime:
    case qxtDateTime: {
        double days;
        // An integer is a count of whole days, so it can become a date or a timestamp but has no
        // time of day to offer.
        if (castIsInteger(kind)) {
            if (FDataType == qxtTime)
                RaiseInvalidCast();
            return TqxVariant(TqxDateTime{aValue.AsDouble()});
        }
        // Of the float kinds only Double is taken as a day count; Single, Currency and Bcd fall
        // through to the error.
        if (kind == TqxVarType::Double)
            days = aValue.Get<double>();
        else if (kind == TqxVarType::Date)
            days = aValue.Get<TqxDateTime>().days;
        else if (castIsText(kind)) {
            const std::u16string text = aValue.AsString();
            if (FDataType == qxtDate) {
                if (!qxIsSqlDateLiteral(text))
                    RaiseStatementError(u"Cast error: The string \"" + text +
                                        u"\" does not represent a valid SQL date");
                return TqxVariant(std::trunc(qxSqlDateLiteralToDateTime(text)));
            }
            if (FDataType == qxtTime) {
                if (!qxIsSqlTimeLiteral(text))
                    RaiseStatementError(u"Cast error: The string \"" + text +
                                        u"\" does not represent a valid SQL time");
                const double t = qxSqlTimeLiteralToDateTime(text);
                return TqxVariant(t - std::trunc(t));
            }
            // The literal is tested before it is converted, so malformed text gives a cast error
            // that quotes the string.
            if (!qxIsSqlTimestampLiteral(text))
                RaiseStatementError(u"Cast error: The string \"" + text +
                                    u"\" does not represent a valid SQL timestamp");
            return TqxVariant(TqxDateTime{qxSqlTimestampLiteralToDateTime(text)});
        } else
            RaiseInvalidCast();
        if (FDataType == qxtDate)
            return TqxVariant(TqxDateTime{std::trunc(days)});
        // The fraction is taken without its sign, because truncation toward zero leaves a negative
        // one for negative day counts: -1.25 gives 0.25, which is 06:00.
        if (FDataType == qxtTime)
            return TqxVariant(TqxDateTime{std::fabs(days - std::trunc(days))});
        // A date-time value with a zero day part is a bare time, and a timestamp made from it gets
        // today's date: 0.25 becomes today at 06:00. A Double below 1 is left as it is.
        if (kind == TqxVarType::Date && std::trunc(days) == 0)
            days += std::trunc(qxNow().days);
        return TqxVariant(TqxDateTime{days});
    }
    case qxtChar:
    case qxtWideChar:
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return ToText(Context, aValue);
    case qxtGuid:
        // Wide text passes through unchanged and its form is not examined here; other kinds,
        // AnsiString included, are refused.
        if (kind == TqxVarType::UString)
            return aValue;
        RaiseInvalidCast();
    case qxtBlob:
    case qxtBlobGraphic: {
        // Blobs are recognised by the argument's declared type, not by the kind of the value, and
        // the value is handed on unchanged.
        const TqxFieldType declared = FArg1->GetType(Context);
        if (declared == qxtBlob || declared == qxtBlobGraphic)
            return aValue;
        RaiseInvalidCast();
    }
    default:
        RaiseInvalidCast();
    }
}
