/*
 * Implements the built-in SQL functions and enters them in a function resolver under their SQL
 * names. A call reaches GetValue with the typed argument list, the calling node and the context,
 * and leaves its answer in aResult. The numeric functions mostly work in one order: a NULL
 * argument gives NULL, then the declared type is checked, then the range, and a float result
 * passes through finite before it is returned. Refusals are thrown as EqxInternalSQLException with
 * the function's name in the text. The random generator behind RAND is the only changing state
 * kept between calls, and gRandLock guards it.
 */
#include "engine/sql/expr/qxsqlFunctions.h"

#include <sys/random.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlVariantList.h"

// ---- Argument checks --------------------------------------------------------------------------

namespace {

// The format must hold exactly one %s, which takes the function name. Being noreturn, it lets a
// check end in a call to it without a return value.
[[noreturn]] void raise(const char* aFormat, std::u16string_view aName) {
    throw EqxInternalSQLException(qxFormat(aFormat, aName));
}

} // namespace

void qxSqlCheckNumericArg(TqxFieldType aType, std::u16string_view aName) {
    // Depends on the order of the TqxFieldType values: whatever lies from qxtByte to qxtCurrency
    // counts as numeric. The declared type is tested and not the value, so a string argument is
    // refused even when it holds digits.
    const bool numeric = (aType >= qxtByte && aType <= qxtCurrency) || aType == qxtRecRev ||
                         aType == qxtBCD || aType == qxtFmtBCD;
    if (!numeric)
        raise("The %s function only accepts numeric argument values", aName);
}
void qxSqlCheckIntegerRange(const TqxVariant& aValue, std::u16string_view aName) {
    const long double value = aValue.AsDouble();
    // Both ends are allowed, but a fraction above the top is not: 2147483647 passes and
    // 2147483647.5 raises. This keeps the later conversion to int32_t in CEILING within range.
    if (value > 2147483647.0L || value < -2147483648.0L)
        raise("The %s function only accepts argument values in the INTEGER range", aName);
}
void qxSqlCheckWordRange(int64_t aValue, std::u16string_view aName) {
    // Zero is accepted here, unlike in qxSqlCheckPositive.
    if (aValue < 0 || aValue > 65535)
        raise("The %s function only accepts argument values in the WORD range", aName);
}
void qxSqlCheckPositive(int64_t aValue, std::u16string_view aName) {
    // Negative values and zero are both refused, each with its own message.
    if (aValue < 0)
        raise("The %s function only accepts argument values greater or equal to zero", aName);
    if (aValue == 0)
        raise("The %s function does not accept 0 as an argument.", aName);
}
void qxSqlCheckNotNegative(const TqxVariant& aValue, std::u16string_view aName) {
    if ((long double)aValue.AsDouble() < 0)
        raise("The %s function only accepts argument values greater or equal to zero", aName);
}

namespace {

// ---- Helpers of the functions -----------------------------------------------------------------

const TqxVariant& arg(IqxTypedVariantList* aArgs, int32_t aIndex) {
    return aArgs->GetValueFast(aIndex);
}

// Whether any of the first aCount arguments is NULL.
bool anyNull(IqxTypedVariantList* aArgs, int32_t aCount) {
    // Callers ask this before they check types, so a NULL argument gives NULL even when its
    // declared type would be refused.
    for (int32_t i = 0; i < aCount; ++i)
        if (arg(aArgs, i).IsNull())
            return true;
    return false;
}

// The argument, checked for a numeric declared type, as a float.
double numericArg(IqxTypedVariantList* aArgs, int32_t aIndex, std::u16string_view aName) {
    qxSqlCheckNumericArg(aArgs->GetType(aIndex), aName);
    // Int64 values beyond 2^53 may lose their last digits here, as a double holds 53 significant
    // bits.
    return arg(aArgs, aIndex).AsDouble();
}

// A float result that is no number or no finite number never leaves a
// function.
double finite(double aResult, std::u16string_view aName) {
    // A NaN means the operation had no result, an infinity that it grew too large: EXP(1000)
    // becomes infinite and raises the overflow message.
    if (std::isnan(aResult))
        raise("Invalid floating point operation in the %s function", aName);
    if (std::isinf(aResult))
        raise("Floating point overflow in the %s function", aName);
    return aResult;
}

// The database proxy of the calling node's statement; nullptr without one.
TqxSqlDatabaseProxy* databaseOf(TqxSqlFieldRef* aOwner) {
    // The owner and its statement may each be missing, so callers have to handle nullptr. They
    // return NULL or an empty text then.
    TqxSqlRootNode* statement = aOwner ? aOwner->GetOwner() : nullptr;
    return statement ? statement->FDatabase : nullptr;
}

std::u16string asciiCase(std::u16string aText, bool aUpper) {
    for (char16_t& c : aText) {
        // Only the 26 ASCII letters change; a letter such as é stays as it is. The distance from
        // the start of the alphabet is kept: 'b' is 1 after 'a' and becomes 'B', 1 after 'A'.
        if (aUpper && c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
        else if (!aUpper && c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    }
    return aText;
}

void mapCase(IqxTypedVariantList* aArgs, TqxVariant& aResult, bool aUpper) {
    const TqxLocaleDescriptor* locale = nullptr;
    TqxVariant value;
    // This form of GetValue also delivers the argument's locale. With one, the locale's own case
    // rules apply; with nullptr, only ASCII letters are mapped.
    aArgs->GetValue(0, locale, value);
    if (value.IsNull()) {
        aResult = TqxVariant::Null();
        return;
    }
    std::u16string text = value.AsString();
    if (locale)
        aResult = TqxVariant(
            qxLCMapString(text, locale->Locale(), aUpper ? qxLCMAP_UPPERCASE : qxLCMAP_LOWERCASE));
    else
        aResult = TqxVariant(asciiCase(std::move(text), aUpper));
}

// Repeated squaring; a negative exponent gives the reciprocal.
long double integralPower(long double aBase, int64_t aExponent) {
    // The exponent is handled as a magnitude. POWER passes at most 2147483647 either way, so the
    // negation cannot overflow.
    uint64_t n = aExponent < 0 ? uint64_t(-aExponent) : uint64_t(aExponent);
    long double result = 1, factor = aBase;
    // Each bit of n stands for one squaring of the base. For 3 to the 5th, n is binary 101: result
    // 3, factor 9, then factor 81, then result 3 * 81 = 243. An exponent of 0 skips the loop and
    // gives 1, also for base 0.
    while (n) {
        if (n & 1)
            result *= factor;
        factor *= factor;
        n >>= 1;
    }
    // If the power itself overflowed to infinity, its reciprocal is 0 and no overflow is reported.
    // A base of 0 with a negative exponent has to be refused by the caller.
    return aExponent < 0 ? 1 / result : result;
}

// The display text's size for a call site of TOSTRING.
int32_t displaySize(TqxSqlNode* aArg, TqxSqlContext* Context) {
    auto* expression = dynamic_cast<TqxSqlSimpleExpression*>(aArg);
    // A value already known can be converted now and its text measured exactly. Otherwise the size
    // is estimated from the declared type.
    if (expression && expression->HasStaticValue(Context))
        return int32_t(
            qxSqlValueToDisplayText(expression->GetValue(Context), expression->GetType(Context))
                .size());
    const TqxFieldType type = aArg->GetType(Context);
    switch (type) {
    case qxtChar:
    case qxtWideChar:
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return aArg->GetSize(Context);
    case qxtDate:
    case qxtTime:
    case qxtDateTime:
        // The longest date text, yyyy-mm-dd hh:nn:ss.zzz, takes 23 characters.
        return 30;
    default:
        // The same set of types as in qxSqlCheckNumericArg; a type added to one belongs in the
        // other too.
        if ((type >= qxtByte && type <= qxtCurrency) || type == qxtRecRev || type == qxtBCD ||
            type == qxtFmtBCD)
            return 40;
        return 8192;
    }
}

// Held by TsfRAND while it draws from the shared generator.
std::mutex gRandLock;

} // namespace

std::u16string qxSqlValueToDisplayText(const TqxVariant& aValue, TqxFieldType aType) {
    // NULL becomes a visible text, so TOSTRING never returns NULL.
    if (aValue.IsNull())
        return u"<null>";
    if (aValue.VarType() == TqxVarType::Bytes) {
        static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
        std::u16string text = u"[";
        // Two hexadecimal digits a byte, high half first: the bytes 10 and 255 give "[0AFF]", and
        // no bytes give "[]".
        for (uint8_t b : aValue.Get<TqxVariant::TBytes>()) {
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
        return text + u"]";
    }
    if (aValue.VarType() == TqxVarType::Date) {
        const double moment = aValue.Get<TqxDateTime>().days;
        const TqxFormatSettings& settings = qxDefaultFormatSettings();
        // Date, time and timestamp values share one representation, so only the declared type
        // tells which part to print. A date value under any other declared type gives an empty
        // text.
        switch (aType) {
        case qxtDate:
            return qxFormatDateTime(u"yyyy\"-\"mm\"-\"dd", moment, settings);
        case qxtTime:
            return qxFormatDateTime(u"hh:nn:ss\".\"zzz", moment, settings);
        case qxtDateTime:
            return qxFormatDateTime(u"yyyy\"-\"mm\"-\"dd hh:nn:ss\".\"zzz", moment, settings);
        default:
            return std::u16string();
        }
    }
    return qxSqlValueToText(aValue);
}

// ---- The functions ----------------------------------------------------------------------------

void TsfABS::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    const TqxVariant& value = arg(aArgs, 0);
    if (value.IsNull()) {
        aResult = TqxVariant::Null();
        return;
    }
    const TqxFieldType type = aArgs->GetType(0);
    qxSqlCheckNumericArg(type, u"ABS");
    // The check above looked at the declared type, while this switch goes by how the value is
    // actually held. The two can differ: a formatted BCD arrives as a string.
    switch (value.VarType()) {
    case TqxVarType::Single:
    case TqxVarType::Double:
        aResult = TqxVariant(std::fabs(value.AsDouble()));
        return;
    case TqxVarType::Currency: {
        const TqxCurrency amount = value.Get<TqxCurrency>();
        // The sign is read from the integer units, so no rounding takes part.
        aResult = amount.units < 0 ? qxSqlValueNegate(value) : value;
        return;
    }
    case TqxVarType::Bcd:
        // The double serves only to find the sign. The result is made from the BCD value itself,
        // so the conversion costs no digits.
        aResult = value.AsDouble() < 0 ? qxSqlValueNegate(value) : value;
        return;
    case TqxVarType::UString:
    case TqxVarType::AnsiString:
        if (type == qxtFmtBCD) {
            // A formatted BCD is the text of its number: the sign goes.
            std::u16string text = value.AsString();
            // Working on the text keeps the digits as they stand: "-12.50" becomes "12.50", with
            // its trailing zero.
            const size_t sign = text.find(u'-');
            if (sign != std::u16string::npos)
                text.erase(sign, 1);
            aResult = TqxVariant(text);
            return;
        }
        [[fallthrough]];
    default: {
        // All remaining representations are widened to 64 bits, so the result is an Int64 even for
        // a smaller integer argument.
        const int64_t integer = value.AsInt64();
        // The smallest Int64 has no positive counterpart: the value layer's
        // overflow error.
        aResult = integer < 0 ? qxSqlValueNegate(TqxVariant(integer)) : TqxVariant(integer);
    }
    }
}

void TsfARCTAN::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                         TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    aResult = TqxVariant(finite(std::atan(numericArg(aArgs, 0, u"ARCTAN")), u"ARCTAN"));
}

void TsfARCTAN2::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                          TqxSqlContext*) {
    if (anyNull(aArgs, 2)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double y = numericArg(aArgs, 0, u"ARCTAN2");
    const double x = numericArg(aArgs, 1, u"ARCTAN2");
    // The first argument is y and the second x, and their signs choose the quadrant: (1, -1) gives
    // about 2.356, three quarters of pi, where the plain quotient would give minus one quarter.
    aResult = TqxVariant(finite(std::atan2(y, x), u"ARCTAN2"));
}

void TsfCEILING::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                          TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double value = numericArg(aArgs, 0, u"CEILING");
    // Must come before the cast, since converting a double outside the int32_t range is undefined
    // in C++. An accepted argument also stays in range after rounding up: 1.2 gives 2 and -1.2
    // gives -1.
    qxSqlCheckIntegerRange(arg(aArgs, 0), u"CEILING");
    aResult = TqxVariant(int32_t(std::ceil(value)));
}

void TsfCHR::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const int64_t code = arg(aArgs, 0).AsInt64();
    qxSqlCheckPositive(code, u"CHR");
    // Only the low 16 bits are used: 65601 is 65536 + 65 and gives "A". NCHR refuses such a code
    // instead.
    aResult = TqxVariant(std::u16string(1, char16_t(code & 0xFFFF)));
}

void TsfCURRENTDATE::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                              TqxSqlContext* Context) {
    // Takes the moment from the context and not from the clock, so calls under one context agree.
    // The whole part of the day count is the date: 45000.75 gives 45000.
    aResult = TqxVariant(TqxDateTime{std::trunc(Context->StartDateTime().days)});
}

void TsfCURRENTTIME::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                              TqxSqlContext* Context) {
    const double moment = Context->StartDateTime().days;
    // The fraction of the day is the time: 45000.75 leaves 0.75, which is 18:00.
    aResult = TqxVariant(TqxDateTime{moment - std::trunc(moment)});
}

void TsfFETCH_STATUS::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                               TqxSqlContext* Context) {
    aResult = TqxVariant(int32_t(Context->FetchStatus));
}

void TsfCURRENTDATETIME::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                                  TqxSqlContext* Context) {
    aResult = TqxVariant(Context->StartDateTime());
}

void TsfCURRENTUSER::GetValue(IqxTypedVariantList*, TqxSqlFieldRef* aOwner, TqxVariant& aResult,
                              TqxSqlContext*) {
    TqxSqlDatabaseProxy* database = databaseOf(aOwner);
    aResult = database ? TqxVariant(database->GetUser()) : TqxVariant::Null();
}

void TsfCOS::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    aResult = TqxVariant(finite(std::cos(numericArg(aArgs, 0, u"COS")), u"COS"));
}

void TsfDELETING::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                           TqxSqlContext* Context) {
    // INSERTING and UPDATING test the same field, so at most one of the three is true at a time.
    aResult = TqxVariant(Context->FTriggerAction == taDeleting);
}

void TsfEQUIVALENT::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                             TqxSqlContext*) {
    const TqxLocaleDescriptor* locale1 = nullptr;
    const TqxLocaleDescriptor* locale2 = nullptr;
    TqxVariant value1, value2;
    aArgs->GetValue(0, locale1, value1);
    aArgs->GetValue(1, locale2, value2);
    // NULL counts as a value here: two NULLs are equivalent, and one NULL against anything else is
    // false and not NULL.
    if (value1.IsNull() || value2.IsNull()) {
        aResult = TqxVariant(value1.IsNull() && value2.IsNull());
        return;
    }
    // Each side brings its own locale, and the comparison receives both.
    aResult =
        TqxVariant(qxSqlTestRelOp(roEQ, value1, value2, locale1, locale2, false, false, false));
}

void TsfEXCEPTIONMESSAGE::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                                   TqxSqlContext* Context) {
    // An empty message is taken as the sign that no exception is being handled.
    if (Context->FExceptionMessage.empty())
        throw EqxInternalSQLException(
            u"The ERROR_MESSAGE function may only be called from within a CATCH phrase");
    aResult = TqxVariant(Context->FExceptionMessage);
}

void TsfEXP::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    aResult = TqxVariant(finite(std::exp(numericArg(aArgs, 0, u"EXP")), u"EXP"));
}

void TsfFLOOR::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                        TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double value = numericArg(aArgs, 0, u"FLOOR");
    qxSqlCheckIntegerRange(arg(aArgs, 0), u"FLOOR");
    // The result stays a float, unlike CEILING's integer, although the argument is held to the
    // same INTEGER range. -1.2 gives -2.
    aResult = TqxVariant(std::floor(value));
}

void TsfIDENTITY::GetValue(IqxTypedVariantList*, TqxSqlFieldRef* aOwner, TqxVariant& aResult,
                           TqxSqlContext*) {
    TqxSqlDatabaseProxy* database = databaseOf(aOwner);
    aResult = database ? database->LastAutoincValue() : TqxVariant::Null();
}

void TsfINSERTING::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                            TqxSqlContext* Context) {
    aResult = TqxVariant(Context->FTriggerAction == taInserting);
}

void TsfLOG::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double value = numericArg(aArgs, 0, u"LN");
    // Written as a negation so that NaN is refused as well. Zero is caught here too, because its
    // logarithm is minus infinity and finite would call that an overflow.
    if (!(value > 0))
        raise("Invalid floating point operation in the %s function", u"LN");
    aResult = TqxVariant(finite(std::log(value), u"LN"));
}

void TsfLOWER::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                        TqxSqlContext*) {
    mapCase(aArgs, aResult, false);
}
int32_t TsfLOWER::CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) {
    // Changing the case is taken to keep the length, so the argument's declared size is passed on.
    // The function's own size is used only for a call without arguments.
    return aArgs.empty() ? GetReturnSize() : aArgs[0]->GetSize(Context);
}

void TsfMOD::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 2)) {
        aResult = TqxVariant::Null();
        return;
    }
    qxSqlCheckNumericArg(aArgs->GetType(0), u"MOD");
    qxSqlCheckNumericArg(aArgs->GetType(1), u"MOD");
    // A copy, because the dividend may be replaced below; the divisor is only read.
    TqxVariant dividend = arg(aArgs, 0);
    const TqxVariant& divisor = arg(aArgs, 1);
    // A float dividend beyond the INTEGER range goes on as a 64-bit integer. Smaller ones keep
    // their type.
    if (dividend.VarType() == TqxVarType::Double && dividend.AsDouble() > 2147483647.0)
        dividend = TqxVariant(dividend.AsInt64());
    // The divisor is tested after conversion to an integer, so a fraction that converts to 0 is
    // refused as well.
    if (divisor.AsInt64() == 0)
        throw EqxInternalSQLException(qxeNumberOutOfRange, u"Division by 0.");
    // In C++ the remainder of the smallest Int64 by -1 is undefined, although mathematically it is
    // 0, so this pair must not reach the modulus. The negation is called only for the error it
    // raises; its result is not used.
    if (divisor.AsInt64() == -1 && dividend.AsInt64() == std::numeric_limits<int64_t>::min())
        // The quotient has no 64-bit value: the value layer's overflow error.
        qxSqlValueNegate(TqxVariant(std::numeric_limits<int64_t>::min()));
    aResult = qxSqlValueModulus(dividend, divisor);
}

void TsfNCHR::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                       TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const int64_t code = arg(aArgs, 0).AsInt64();
    // With the code held to 0..65535 the cast below loses nothing. Code 0 gives a one-character
    // string holding a zero character.
    qxSqlCheckWordRange(code, u"NCHR");
    aResult = TqxVariant(std::u16string(1, char16_t(code)));
}

void TsfNEWGUID::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                          TqxSqlContext*) {
    uint8_t bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // delivers any. The loop goes on after the bytes already received, so no part of the array is
    // left unset.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EqxInternalSQLException(u"No random bytes for a new GUID");
        }
        got += size_t(n);
    }
    // Version 4, variant 10.
    bytes[6] = uint8_t((bytes[6] & 0x0F) | 0x40);
    // Only the top two bits are fixed and the other six stay random: FF becomes BF. The first
    // digit of the fourth group is therefore 8, 9, A or B, as the first digit of the third is 4.
    bytes[8] = uint8_t((bytes[8] & 0x3F) | 0x80);
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text = u"{";
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits. With the
        // braces the text has 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += u'-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    aResult = TqxVariant(text + u"}");
}

void TsfODD::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    // The lowest bit also decides for negative numbers in two's complement, so -3 is odd.
    aResult = TqxVariant((arg(aArgs, 0).AsInt64() & 1) != 0);
}

void TsfORD::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    const TqxVariant& value = arg(aArgs, 0);
    if (value.IsNull()) {
        aResult = TqxVariant::Null();
        return;
    }
    if (!value.IsString())
        throw EqxInternalSQLException(
            u"Error in argument to ORD standard function. String type expected");
    const std::u16string text = value.AsString();
    // The size counts UTF-16 units. An empty string is refused, and so is a single character
    // outside the 16-bit range, which takes two units.
    if (text.size() != 1)
        throw EqxInternalSQLException(
            u"Error in argument to ORD standard function. A string with length 1 expected");
    aResult = TqxVariant(uint16_t(text[0]));
}

void TsfPI::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult, TqxSqlContext*) {
    aResult = TqxVariant(double(3.1415926535897932385L));
}

void TsfPOWER::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                        TqxSqlContext*) {
    if (anyNull(aArgs, 2)) {
        aResult = TqxVariant::Null();
        return;
    }
    // Computed in long double, so that intermediate steps are at least as exact as the double that
    // is returned.
    const long double base = numericArg(aArgs, 0, u"POWER");
    const long double exponent = numericArg(aArgs, 1, u"POWER");
    long double result;
    // A whole exponent is multiplied out, which also works for a negative base: POWER(-2, 3) is
    // -8. The logarithm below could not do that.
    if (exponent == std::trunc(exponent) && std::fabs(exponent) <= 2147483647.0L) {
        if (base == 0 && exponent < 0)
            raise("Division by zero in the %s function", u"POWER");
        result = integralPower(base, int64_t(exponent));
    } else if (base == 0) {
        result = 0;
    } else {
        // A negative base with a fractional exponent has no real result, and its logarithm would
        // be NaN.
        if (base < 0)
            raise("Invalid floating point operation in the %s function", u"POWER");
        // Uses x^y = e^(y * ln x). For POWER(4, 0.5), ln 4 is about 1.386, half of it 0.693, and e
        // to that gives 2.
        result = std::exp(exponent * std::log(base));
    }
    // The check comes after narrowing to double, so a result that fits only a long double is
    // reported as an overflow.
    aResult = TqxVariant(finite(double(result), u"POWER"));
}

void TsfRAND::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult, TqxSqlContext*) {
    // The process's one generator, shared by every statement and thread.
    static std::mt19937_64 generator{std::random_device{}()};
    // The language makes the construction of the static generator thread-safe, but each draw
    // changes its state and needs the lock.
    std::lock_guard<std::mutex> hold(gRandLock);
    // Shifting 64 random bits right by 11 leaves 53, as many as a double holds exactly. Multiplied
    // by 2^-53 they give a value from 0 up to but not including 1.
    aResult = TqxVariant(double(generator() >> 11) * 0x1.0p-53);
}

void TsfBROUND::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                         TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double value = numericArg(aArgs, 0, u"BROUND");
    // std::remainder measures the signed distance to the nearest whole number and takes the even
    // one on a tie. 2.5 - 0.5 gives 2, and 3.5 - (-0.5) gives 4.
    const double rounded = value - std::remainder(value, 1.0);
    // The upper end is excluded because 2^63 itself does not fit an Int64. As a negation the test
    // also catches NaN, which would pass two plain comparisons. The call below is made only for
    // its error.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        // No 64-bit value: the value layer's overflow error.
        qxSqlValueNegate(TqxVariant(std::numeric_limits<int64_t>::min()));
    aResult = TqxVariant(int64_t(rounded));
}

void TsfROUND::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                        TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double x = numericArg(aArgs, 0, u"ROUND");
    // Halves go away from zero, unlike in BROUND: 2.5 becomes trunc(3.0) = 3 and -2.5 becomes
    // -trunc(3.0) = -3. The result stays a float, so no integer range limits it.
    aResult = TqxVariant(x >= 0 ? std::trunc(x + 0.5) : -std::trunc(0.5 - x));
}

void TsfROWSAFFECTED::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                               TqxSqlContext* Context) {
    aResult = TqxVariant(int32_t(Context->FRowsAffected));
}

void TsfROWSREAD::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                           TqxSqlContext* Context) {
    aResult = TqxVariant(int32_t(Context->FRowsRead));
}

void TsfSIN::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                      TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    aResult = TqxVariant(finite(std::sin(numericArg(aArgs, 0, u"SIN")), u"SIN"));
}

void TsfSQRT::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                       TqxSqlContext*) {
    if (anyNull(aArgs, 1)) {
        aResult = TqxVariant::Null();
        return;
    }
    const double value = numericArg(aArgs, 0, u"SQRT");
    // Refuses a negative argument with a message of its own, before the root would turn it into a
    // NaN.
    qxSqlCheckNotNegative(arg(aArgs, 0), u"SQRT");
    aResult = TqxVariant(finite(std::sqrt(value), u"SQRT"));
}

void TsfTOSTRING::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                           TqxSqlContext*) {
    aResult = TqxVariant(qxSqlValueToDisplayText(arg(aArgs, 0), aArgs->GetType(0)));
}
int32_t TsfTOSTRING::CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) {
    return aArgs.empty() ? GetReturnSize() : displaySize(aArgs[0], Context);
}

void TsfTOSTRINGLEN::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                              TqxSqlContext*) {
    std::u16string text = qxSqlValueToDisplayText(arg(aArgs, 0), aArgs->GetType(0));
    const TqxVariant& length = arg(aArgs, 1);
    // A NULL length counts as 0, and any length of 0 or less gives an empty text.
    const int64_t n = length.IsNull() ? 0 : length.AsInt64();
    if (n <= 0)
        text.clear();
    else if (uint64_t(n) < text.size())
        text.resize(size_t(n));
    aResult = TqxVariant(text);
}
int32_t TsfTOSTRINGLEN::CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) {
    auto* length = aArgs.size() > 1 ? dynamic_cast<TqxSqlSimpleExpression*>(aArgs[1]) : nullptr;
    if (!length)
        return GetReturnSize();
    // The value of the length argument is itself the size of the result. NULL gives 0, matching
    // the empty text from GetValue.
    const TqxVariant value = length->GetValue(Context);
    return value.IsNull() ? 0 : value.AsInteger();
}

void TsfUPPER::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef*, TqxVariant& aResult,
                        TqxSqlContext*) {
    mapCase(aArgs, aResult, true);
}
int32_t TsfUPPER::CalcReturnSize(std::span<TqxSqlNode* const> aArgs, TqxSqlContext* Context) {
    return aArgs.empty() ? GetReturnSize() : aArgs[0]->GetSize(Context);
}

void TsfUPDATING::GetValue(IqxTypedVariantList*, TqxSqlFieldRef*, TqxVariant& aResult,
                           TqxSqlContext* Context) {
    aResult = TqxVariant(Context->FTriggerAction == taUpdating);
}

void TsfOPTION::GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef* aOwner, TqxVariant& aResult,
                         TqxSqlContext*) {
    const TqxVariant& name = arg(aArgs, 0);
    // A NULL name is looked up as the empty name.
    const std::u16string optionName = name.IsNull() ? std::u16string() : name.AsString();
    std::u16string value;
    TqxSqlDatabaseProxy* database = databaseOf(aOwner);
    // The session is reached through the statement's database. If a link is missing, the value
    // stays empty, so the caller gets an empty text and not NULL.
    if (database && database->sdpDatabase)
        if (TqxAbstractSession* session = database->sdpDatabase->Session())
            session->OptionGetEffective(optionName, value);
    aResult = TqxVariant(value);
}

// ---- Registration -----------------------------------------------------------------------------

void qxSqlAddBuiltinFunctions(TqxInternalSqlFunctionResolver* aResolver) {
    const auto add = aResolver->GetInternalFunctionAdder();
    // A new object is made for each name and its pointer is not kept here. A class registered
    // under several names therefore has one object for each.
    auto reg = [&](std::u16string_view aName, TqxSqlAbstractFunc* aFunction) {
        add(nullptr, aName, aFunction);
    };
    reg(u"ABS", new TsfABS(nullptr));
    reg(u"ATAN", new TsfARCTAN(nullptr));
    reg(u"ATAN2", new TsfARCTAN2(nullptr));
    // A second name for ATAN2. Errors raised under either name say ARCTAN2, as the text is fixed
    // in the class.
    reg(u"ATN2", new TsfARCTAN2(nullptr));
    reg(u"CEILING", new TsfCEILING(nullptr));
    reg(u"CHR", new TsfCHR(nullptr));
    reg(u"CURRENT_DATE", new TsfCURRENTDATE(nullptr));
    reg(u"CURRENT_TIME", new TsfCURRENTTIME(nullptr));
    reg(u"@@FETCH_STATUS", new TsfFETCH_STATUS(nullptr));
    reg(u"LOCALTIME", new TsfCURRENTTIME(nullptr));
    reg(u"CURRENT_TIMESTAMP", new TsfCURRENTDATETIME(nullptr));
    reg(u"LOCALTIMESTAMP", new TsfCURRENTDATETIME(nullptr));
    reg(u"CURRENT_USER", new TsfCURRENTUSER(nullptr));
    reg(u"COS", new TsfCOS(nullptr));
    reg(u"DELETING", new TsfDELETING(nullptr));
    reg(u"EQUIVALENT", new TsfEQUIVALENT(nullptr));
    reg(u"ERROR_MESSAGE", new TsfEXCEPTIONMESSAGE(nullptr));
    reg(u"EXP", new TsfEXP(nullptr));
    reg(u"FLOOR", new TsfFLOOR(nullptr));
    reg(u"IDENTITY", new TsfIDENTITY(nullptr));
    reg(u"LASTAUTOINC", new TsfIDENTITY(nullptr));
    reg(u"INSERTING", new TsfINSERTING(nullptr));
    // The SQL name is LN, and that is also the name TsfLOG puts into its errors.
    reg(u"LN", new TsfLOG(nullptr));
    reg(u"LOWER", new TsfLOWER(nullptr));
    reg(u"MOD", new TsfMOD(nullptr));
    reg(u"NCHR", new TsfNCHR(nullptr));
    reg(u"NEWGUID", new TsfNEWGUID(nullptr));
    reg(u"ODD", new TsfODD(nullptr));
    reg(u"ORD", new TsfORD(nullptr));
    reg(u"PI", new TsfPI(nullptr));
    reg(u"POWER", new TsfPOWER(nullptr));
    reg(u"RAND", new TsfRAND(nullptr));
    reg(u"BROUND", new TsfBROUND(nullptr));
    reg(u"ROUND", new TsfROUND(nullptr));
    reg(u"ROWSAFFECTED", new TsfROWSAFFECTED(nullptr));
    reg(u"ROWSREAD", new TsfROWSREAD(nullptr));
    reg(u"SESSION_USER", new TsfCURRENTUSER(nullptr));
    reg(u"SIN", new TsfSIN(nullptr));
    reg(u"SQRT", new TsfSQRT(nullptr));
    reg(u"TOSTRING", new TsfTOSTRING(nullptr));
    reg(u"TOSTRINGLEN", new TsfTOSTRINGLEN(nullptr));
    reg(u"UPPER", new TsfUPPER(nullptr));
    reg(u"UPDATING", new TsfUPDATING(nullptr));
    reg(u"USER", new TsfCURRENTUSER(nullptr));
    reg(u"OPTION", new TsfOPTION(nullptr));
}

void qxRegisterBuiltinFunctions() {
    // The flag makes repeated or simultaneous calls install the library once. Only the address of
    // qxSqlAddBuiltinFunctions is handed over here; the function objects are made when it is
    // called with a resolver.
    static std::once_flag once;
    std::call_once(once, [] { qxSetServerWideFunctionLibrary(&qxSqlAddBuiltinFunctions); });
}
