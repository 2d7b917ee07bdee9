/*
 * Compares, calculates with and converts variants under SQL's rules for mixed types. An operation
 * first sorts its variants into operand classes, then brings unlike classes together: an Empty
 * takes the zero of its partner, and a text beside a number is parsed as one. Integers and
 * currency are worked out in 128 bits and range-checked at the end, while other numbers go through
 * floating point. Internal helpers raise variant errors; the public arithmetic functions reword
 * overflows with the operands shown, and a separate function maps such errors to SQL error codes.
 */
#include "engine/sql/expr/qxsqlValue.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlNodeMemory.h"

namespace {

using int128 = __int128;

enum class TClass : uint8_t { N, E, B, I, F, C, D, T, Y };

// One operand sorted into its class, numbers widened so that no pair loses
// anything: integers as 128 bits, floats as double (a Single remembers it
// was one), currency as its 64-bit units.
struct TOperand {
    TOperand() = default;
    TOperand(const TOperand&) = delete; // t may point at ownText
    TOperand& operator=(const TOperand&) = delete;

    TClass cls = TClass::E;
    TqxVarType kind = TqxVarType::Empty; // the variant's own type
    // The number fields must start at zero. classify leaves them untouched for an Empty, and
    // emptyAsZeroOf then changes only the class and kind, relying on the zero already being here.
    int128 i = 0;
    double f = 0; // F and D
    int64_t c = 0;
    bool b = false;
    // Points either at ownText or into the variant itself, so the variant must outlive the
    // operand. The same holds for y.
    const std::u16string* t = nullptr;
    std::u16string ownText; // 8-bit text decoded
    const TqxVariant::TBytes* y = nullptr;
};

[[noreturn]] void castError(TqxVarType aFrom, TqxVarType aTo) {
    throw EVariantTypeCastError(qxFmt("Could not convert variant of type (%s) into type (%s)",
                                      TqxVariant::TypeName(aFrom), TqxVariant::TypeName(aTo)));
}

[[noreturn]] void overflowError(TqxVarType aFrom, TqxVarType aTo) {
    throw EVariantOverflowError(
        qxFmt("Overflow while converting variant of type (%s) into type (%s)",
              TqxVariant::TypeName(aFrom), TqxVariant::TypeName(aTo)));
}

[[noreturn]] void divByZero() {
    throw EDivByZero(u"Division by zero");
}

// Numbers as SQL spells them: "." as the decimal point, no thousands.
const TqxFormatSettings& sqlNumberSettings() {
    // Built once on first use. Replacing both separators keeps number texts independent of the
    // default format settings.
    static const TqxFormatSettings settings = [] {
        TqxFormatSettings s = qxDefaultFormatSettings();
        s.DecimalSeparator = u'.';
        s.ThousandSeparator = 0;
        return s;
    }();
    return settings;
}

// Decimal or "$" hexadecimal integer text with blanks around; false when the
// text is no integer or does not fit 64 signed bits.
bool parseInteger(std::u16string_view aText, int64_t& aOut) {
    size_t b = 0, e = aText.size();
    while (b < e && aText[b] == u' ')
        ++b;
    while (e > b && aText[e - 1] == u' ')
        --e;
    aText = aText.substr(b, e - b);
    size_t i = 0;
    bool negative = false;
    if (i < aText.size() && (aText[i] == u'-' || aText[i] == u'+'))
        negative = aText[i++] == u'-';
    unsigned base = 10;
    if (i < aText.size() && aText[i] == u'$')
        base = 16, ++i;
    // Reached by an empty or all-blank text, a lone sign or a lone "$"; none of them holds a
    // digit.
    if (i == aText.size())
        return false;
    uint64_t v = 0;
    for (; i < aText.size(); ++i) {
        const char16_t ch = aText[i];
        unsigned d;
        if (ch >= u'0' && ch <= u'9')
            d = ch - u'0';
        else if (base == 16 && ch >= u'a' && ch <= u'f')
            d = ch - u'a' + 10;
        else if (base == 16 && ch >= u'A' && ch <= u'F')
            d = ch - u'A' + 10;
        else
            return false;
        // Tests before multiplying, because unsigned arithmetic would wrap silently. v * base + d
        // fits exactly when v is at most (UINT64_MAX - d) / base, rounded down.
        if (v > (UINT64_MAX - d) / base)
            return false;
        v = v * base + d;
    }
    if (negative) {
        // The negative side reaches one further than the positive: "-9223372036854775808" is
        // accepted, while the same digits without the sign are refused below. Subtracting from
        // zero in unsigned arithmetic avoids negating a value that int64_t cannot hold.
        if (v > uint64_t(1) << 63)
            return false;
        aOut = int64_t(0 - v);
        return true;
    }
    if (base == 16) { // "$FFFFFFFFFFFFFFFF" is -1, as the engine's integer texts read
        aOut = int64_t(v);
        return true;
    }
    if (v > uint64_t(INT64_MAX))
        return false;
    aOut = int64_t(v);
    return true;
}

// Fills an operand from a variant. o must be freshly constructed, since only the fields of the
// chosen class are written. UString and Bytes are borrowed rather than copied. An array raises a
// cast error, so after a normal return the class is set.
void classify(const TqxVariant& aValue, TOperand& o) {
    o.kind = aValue.VarType();
    switch (o.kind) {
    case TqxVarType::Empty:
        o.cls = TClass::E;
        break;
    case TqxVarType::Null:
        o.cls = TClass::N;
        break;
    case TqxVarType::ShortInt:
        o.cls = TClass::I, o.i = aValue.Get<int8_t>();
        break;
    case TqxVarType::Byte:
        o.cls = TClass::I, o.i = aValue.Get<uint8_t>();
        break;
    case TqxVarType::SmallInt:
        o.cls = TClass::I, o.i = aValue.Get<int16_t>();
        break;
    case TqxVarType::Word:
        o.cls = TClass::I, o.i = aValue.Get<uint16_t>();
        break;
    case TqxVarType::Integer:
        o.cls = TClass::I, o.i = aValue.Get<int32_t>();
        break;
    case TqxVarType::LongWord:
        o.cls = TClass::I, o.i = aValue.Get<uint32_t>();
        break;
    case TqxVarType::Int64:
        o.cls = TClass::I, o.i = aValue.Get<int64_t>();
        break;
    case TqxVarType::UInt64:
        o.cls = TClass::I, o.i = aValue.Get<uint64_t>();
        break;
    case TqxVarType::Single:
        o.cls = TClass::F, o.f = aValue.Get<float>();
        break;
    case TqxVarType::Double:
        o.cls = TClass::F, o.f = aValue.Get<double>();
        break;
    case TqxVarType::Currency:
        o.cls = TClass::C, o.c = aValue.Get<TqxCurrency>().units;
        break;
    case TqxVarType::Bcd: {
        const TBcd& bcd = aValue.Get<TBcd>();
        int64_t units;
        // The digits are checked before any conversion reads them. A value that BcdToCurr accepts
        // is handled as exact currency; otherwise it continues as a double. kind is rewritten as
        // well, so the later type rules and messages see the type actually used.
        if (!IsValidBcd(bcd))
            castError(o.kind, TqxVarType::Currency);
        if (BcdToCurr(bcd, units)) {
            o.cls = TClass::C, o.c = units;
            o.kind = TqxVarType::Currency;
        } else {
            o.cls = TClass::F, o.f = BcdToDouble(bcd);
            o.kind = TqxVarType::Double;
        }
        break;
    }
    case TqxVarType::Date:
        o.cls = TClass::D, o.f = aValue.Get<TqxDateTime>().days;
        break;
    case TqxVarType::Boolean:
        o.cls = TClass::B, o.b = aValue.Get<bool>();
        break;
    case TqxVarType::AnsiString:
        // The decoded text needs an owner that lives as long as the operand, hence ownText. t must
        // be set after the assignment and would dangle if the operand could be copied.
        o.cls = TClass::T, o.ownText = aValue.AsString(), o.t = &o.ownText;
        o.kind = TqxVarType::UString;
        break;
    case TqxVarType::UString:
        o.cls = TClass::T, o.t = &aValue.Get<std::u16string>();
        break;
    case TqxVarType::Bytes:
        o.cls = TClass::Y, o.y = &aValue.Get<TqxVariant::TBytes>();
        break;
    case TqxVarType::Array:
        // No operation of SQL takes an array of values as one operand.
        castError(o.kind, TqxVarType::Double);
    }
}

// A text operand read as a number, in place.
void textToNumber(TOperand& o) {
    // qxSqlTextToNumber returns either an Int64 or a Double, so the else branch may read a double
    // without testing. It raises for a text that is no number, and the operand is then left
    // unchanged.
    const TqxVariant n = qxSqlTextToNumber(*o.t);
    if (n.VarType() == TqxVarType::Int64)
        o.cls = TClass::I, o.i = n.Get<int64_t>(), o.kind = TqxVarType::Int64;
    else
        o.cls = TClass::F, o.f = n.Get<double>(), o.kind = TqxVarType::Double;
}

// An empty operand becomes the zero of the other operand's class.
void emptyAsZeroOf(TOperand& o, const TOperand& other) {
    // Static because the operand keeps only pointers to them, which must stay valid after this
    // function returns.
    static const std::u16string kEmptyText;
    static const TqxVariant::TBytes kNoBytes;
    switch (other.cls) {
    case TClass::E:
    case TClass::I:
        // An Empty beside another Empty also lands here. A caller that then converts the second
        // one finds an integer partner, so Empty + Empty gives the Int64 0.
        o.cls = TClass::I, o.kind = TqxVarType::Int64;
        break;
    case TClass::B:
        o.cls = TClass::B, o.kind = TqxVarType::Boolean;
        break;
    case TClass::F:
        // Keeps Single as Single, so that an Empty beside a Single does not widen the result to
        // Double.
        o.cls = TClass::F, o.kind = other.kind;
        break;
    case TClass::C:
        o.cls = TClass::C, o.kind = TqxVarType::Currency;
        break;
    case TClass::D:
        o.cls = TClass::D, o.kind = TqxVarType::Date;
        break;
    case TClass::T:
        o.cls = TClass::T, o.t = &kEmptyText, o.kind = TqxVarType::UString;
        break;
    case TClass::Y:
        o.cls = TClass::Y, o.y = &kNoBytes, o.kind = TqxVarType::Bytes;
        break;
    case TClass::N:
        break;
    }
}

int sign(int128 a, int128 b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// -1, 0, 1; NaN equals NaN and stands below every number.
int compareFloats(long double a, long double b) {
    // Plain < and > are both false for NaN, which would make it equal to every number and break
    // any ordering built on this.
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB)
        return nanA && nanB ? 0 : (nanA ? -1 : 1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Two numbers (I, F, C, D) by exact value. An integer of at most 64 bits, a
// double and a double times 10000 are all exact in the 64-bit mantissa of a
// long double, so no pair rounds.
int compareNumbers(const TOperand& a, const TOperand& b) {
    const bool floatA = a.cls == TClass::F || a.cls == TClass::D;
    const bool floatB = b.cls == TClass::F || b.cls == TClass::D;
    if (a.cls == TClass::I && b.cls == TClass::I)
        return sign(a.i, b.i);
    if (a.cls == TClass::C && b.cls == TClass::C)
        return sign(a.c, b.c);
    // The integer is scaled to currency units instead of dividing the units: 2 against 2.5
    // compares 20000 with 25000. A 64-bit integer times 10000 fits easily in 128 bits.
    if (a.cls == TClass::I && b.cls == TClass::C)
        return sign(a.i * 10000, b.c);
    if (a.cls == TClass::C && b.cls == TClass::I)
        return sign(a.c, b.i * 10000);
    if (floatA && floatB)
        return compareFloats(a.f, b.f);
    // Swaps the operands so that the float comes second, and flips the sign of the answer. It
    // recurses once only, because b is no float here.
    if (floatA)
        return -compareNumbers(b, a);
    // a is I or C, b a float.
    if (a.cls == TClass::I)
        return compareFloats((long double)a.i, (long double)b.f);
    // Scales the float up to units, since dividing the currency by 10000 could round. Currency 2.5
    // is 25000 units and meets 2.5 * 10000 = 25000.
    return compareFloats((long double)a.c, (long double)b.f * 10000.0L);
}

// Orders by UTF-16 code units, with no language rules and no case folding: "Z" (0x5A) comes before
// "a" (0x61), and a prefix comes before the longer text.
int compareTexts(std::u16string_view a, std::u16string_view b) {
    const int r = a.compare(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int compareBytes(const TqxVariant::TBytes& a, const TqxVariant::TBytes& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    // memcmp is skipped at length zero, where data() may be a null pointer. When the common part
    // is equal, the shorter array is the smaller.
    const int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
    if (r != 0)
        return r < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// -1, 0, 1 for two non-NULL operands.
int compareOperands(TOperand& a, TOperand& b) {
    // The steps below depend on their order. Empties are resolved first, so that they take the
    // other side's class; bytes come next, so that they never reach the text or number rules. Both
    // operands may be changed on the way, so they are not reusable as the original values.
    if (a.cls == TClass::E && b.cls == TClass::E)
        return 0;
    if (a.cls == TClass::E)
        emptyAsZeroOf(a, b);
    if (b.cls == TClass::E)
        emptyAsZeroOf(b, a);
    if (a.cls == TClass::Y || b.cls == TClass::Y) {
        // Bytes compare only with bytes, or with an Empty, which has become a zero-length array by
        // now. The message names the type of the operand that is not bytes.
        if (a.cls != b.cls)
            castError(a.cls == TClass::Y ? b.kind : a.kind, TqxVarType::Bytes);
        return compareBytes(*a.y, *b.y);
    }
    // Two texts are never read as numbers: "10" against "9" is less here, while "10" against the
    // integer 9 is greater, because that pair goes on to textToNumber.
    if (a.cls == TClass::T && b.cls == TClass::T)
        return compareTexts(*a.t, *b.t);
    if (a.cls == TClass::B || b.cls == TClass::B) {
        auto asBool = [](TOperand& o) {
            if (o.cls == TClass::T) {
                // Beside a Boolean, a text is read as a Boolean too, so "True" equals true. Text
                // that cannot be read that way raises a cast error instead of comparing unequal.
                o.b = qxSqlValueToBoolean(TqxVariant(std::u16string(*o.t)));
                o.cls = TClass::B;
            }
        };
        asBool(a);
        asBool(b);
        if (a.cls == TClass::B && b.cls == TClass::B)
            return int(a.b) - int(b.b);
        // A Boolean against a number reads as 0 or 1.
        for (TOperand* o : {&a, &b})
            if (o->cls == TClass::B)
                o->cls = TClass::I, o->i = o->b ? 1 : 0;
        return compareNumbers(a, b);
    }
    if (a.cls == TClass::T)
        textToNumber(a);
    if (b.cls == TClass::T)
        textToNumber(b);
    return compareNumbers(a, b);
}

// ---- Arithmetic ---------------------------------------------------------------------

enum class TOp : uint8_t { Add, Subtract, Multiply, Divide, Modulus };

// Int64; UInt64 only when an operand was one (aUnsigned) and the result
// needs it.
TqxVariant integerResult(int128 aValue, bool aUnsigned, TqxVarType aFrom) {
    // Int64 is preferred even when an operand was UInt64: UInt64 3 minus 5 gives the Int64 -2.
    // Only a value from 2^63 up to UINT64_MAX comes back as UInt64.
    if (aValue >= INT64_MIN && aValue <= INT64_MAX)
        return TqxVariant(int64_t(aValue));
    if (aUnsigned && aValue >= 0 && aValue <= int128(UINT64_MAX))
        return TqxVariant(uint64_t(aValue));
    overflowError(aFrom, TqxVarType::Int64);
}

TqxVariant floatResult(long double aValue, bool aSingle, bool aInputsFinite, TqxVarType aFrom) {
    if (aSingle) {
        // An infinity counts as overflow only if both inputs were finite. An infinity or NaN that
        // came in with an operand is passed on as the result. A Single is tested after narrowing,
        // so 1e39 overflows here although a double could hold it.
        const float f = float(aValue);
        if (aInputsFinite && !std::isnan(aValue) && !std::isfinite(f))
            overflowError(aFrom, TqxVarType::Single);
        return TqxVariant(f);
    }
    const double d = double(aValue);
    if (aInputsFinite && !std::isnan(aValue) && !std::isfinite(d))
        overflowError(aFrom, TqxVarType::Double);
    return TqxVariant(d);
}

// Two unsigned 64-bit magnitudes multiply beyond a signed 128-bit integer.
int128 multiplyChecked(int128 a, int128 b, TqxVarType aFrom) {
    int128 r;
    if (__builtin_mul_overflow(a, b, &r))
        overflowError(aFrom, TqxVarType::Int64);
    return r;
}

TqxVariant currencyResult(int128 aUnits, TqxVarType aFrom) {
    if (aUnits < INT64_MIN || aUnits > INT64_MAX)
        overflowError(aFrom, TqxVarType::Currency);
    return TqxVariant(TqxCurrency{int64_t(aUnits)});
}

// a / b rounded half to even (b > 0 or < 0, never 0).
int128 divideRounded(int128 a, int128 b) {
    // Doubling the remainder finds the half without fractions: 7 / 2 has q 3 and a remainder
    // doubled to 2, a tie with an odd q, so it becomes 4, while 5 / 2 stays 2. The direction comes
    // from the operands' signs because q may be 0: -3 / 4 has q 0 and must become -1.
    int128 q = a / b, r = a % b;
    const int128 twice = (r < 0 ? -r : r) * 2;
    const int128 absB = b < 0 ? -b : b;
    if (twice > absB || (twice == absB && (q & 1))) {
        const bool negative = (a < 0) != (b < 0);
        q += negative ? -1 : 1;
    }
    return q;
}

// A number operand as the double (or long double) it stands for.
long double asFloat(const TOperand& o) {
    switch (o.cls) {
    case TClass::I:
        return (long double)o.i;
    case TClass::C:
        return (long double)o.c / 10000.0L;
    default:
        return o.f;
    }
}

// A number operand as a 64-bit integer for the remainder: fractions rounded
// half to even.
int128 asInteger(const TOperand& o) {
    switch (o.cls) {
    case TClass::I:
        return o.i;
    case TClass::C:
        return divideRounded(o.c, 10000);
    default: {
        // The limit is 2^64. Together with the finite test it keeps the conversion to int128
        // defined, since casting NaN, an infinity or an oversized float is not. Under the default
        // rounding mode 2.5 becomes 2 and 3.5 becomes 4.
        if (!std::isfinite(o.f) || std::fabs(o.f) >= 18446744073709551616.0)
            overflowError(o.kind, TqxVarType::Int64);
        return int128(std::nearbyint(o.f));
    }
    }
}

// A signed integer of 32 or 64 bits held by aValue into aTo; false for
// any other value.
bool signedInteger(const TqxVariant& aValue, int128& aTo) {
    // Narrower and unsigned integers return false and take the general path, which must give the
    // same results for the types listed here.
    switch (aValue.VarType()) {
    case TqxVarType::Integer:
        aTo = aValue.Get<int32_t>();
        return true;
    case TqxVarType::Int64:
        aTo = aValue.Get<int64_t>();
        return true;
    default:
        return false;
    }
}

// Calculates one operation for any pair of variants. The blocks after classification run from the
// most specific to the most general: text joining, remainder, integers, dates, exact currency and
// finally floating point. Each returns for the pairs it owns, so the later ones may assume those
// are gone.
TqxVariant arithmetic(TOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2) {
    // The common case first (a column plus a number, once per row): two
    // signed integers add, subtract and multiply as the general path below
    // would, without classifying the operands.
    if (aOp == TOp::Add || aOp == TOp::Subtract || aOp == TOp::Multiply) {
        int128 x, y;
        if (signedInteger(aValue1, x) && signedInteger(aValue2, y)) {
            const TqxVarType from = aValue1.VarType();
            if (aOp == TOp::Add)
                return integerResult(x + y, false, from);
            if (aOp == TOp::Subtract)
                return integerResult(x - y, false, from);
            return integerResult(multiplyChecked(x, y, from), false, from);
        }
    }
    TOperand a, b;
    classify(aValue1, a);
    classify(aValue2, b);
    // Tested after both operands are classified, so an array beside a NULL still raises. From here
    // on NULL wins over the type errors and the division by zero below.
    if (a.cls == TClass::N || b.cls == TClass::N)
        return TqxVariant::Null();
    if (a.cls == TClass::E)
        emptyAsZeroOf(a, b);
    if (b.cls == TClass::E)
        emptyAsZeroOf(b, a);
    // Taken before texts are turned into numbers, so a cast or overflow raised later names the
    // type the operand had until then.
    const TqxVarType from = a.kind;
    const bool anyUnsigned = a.kind == TqxVarType::UInt64 || b.kind == TqxVarType::UInt64;
    if (a.cls == TClass::B || a.cls == TClass::Y)
        castError(a.kind, TqxVarType::Double);
    if (b.cls == TClass::B || b.cls == TClass::Y)
        castError(b.kind, TqxVarType::Double);
    // Only two texts join: "1" + "2" is "12", while "1" + 2 parses the text and gives 3. The size
    // is charged before the joined string is built.
    if (a.cls == TClass::T && b.cls == TClass::T && aOp == TOp::Add) {
        qxSqlChargeValue((a.t->size() + b.t->size()) * sizeof(char16_t));
        return TqxVariant(*a.t + *b.t);
    }
    if (a.cls == TClass::T)
        textToNumber(a);
    if (b.cls == TClass::T)
        textToNumber(b);

    // Looks at the field that belongs to b's class; the other number fields are still zero and
    // would report a false division by zero.
    const bool isZeroB = b.cls == TClass::I ? b.i == 0 : b.cls == TClass::C ? b.c == 0 : b.f == 0;
    if ((aOp == TOp::Divide || aOp == TOp::Modulus) && isZeroB)
        divByZero();

    if (aOp == TOp::Modulus) {
        const int128 x = asInteger(a), y = asInteger(b);
        // A divisor can become zero only by rounding: 0.4 passes the test above but is 0 as an
        // integer.
        if (y == 0)
            divByZero();
        return integerResult(x % y, anyUnsigned, from);
    }

    // Two integers.
    if (a.cls == TClass::I && b.cls == TClass::I) {
        switch (aOp) {
        case TOp::Add:
            return integerResult(a.i + b.i, anyUnsigned, from);
        case TOp::Subtract:
            return integerResult(a.i - b.i, anyUnsigned, from);
        case TOp::Multiply:
            return integerResult(multiplyChecked(a.i, b.i, from), anyUnsigned, from);
        case TOp::Divide:
            // Signed operands divide to an integer, so 7 / 2 is 3 and -7 / 2 is -3. If either is
            // UInt64 the result is a Double, 3.5 for 7 / 2. INT64_MIN / -1 is computed in 128 bits
            // and then raises an overflow in integerResult.
            if (a.kind != TqxVarType::UInt64 && b.kind != TqxVarType::UInt64)
                return integerResult(a.i / b.i, anyUnsigned, from); // truncates toward zero
            return floatResult((long double)a.i / (long double)b.i, false, true, from);
        case TOp::Modulus:
            break;
        }
    }

    // Dates: + and - keep the date; two dates subtract to days.
    if ((a.cls == TClass::D || b.cls == TClass::D) && (aOp == TOp::Add || aOp == TOp::Subtract)) {
        const long double x = asFloat(a), y = asFloat(b);
        const long double r = aOp == TOp::Add ? x + y : x - y;
        const bool finite = std::isfinite(x) && std::isfinite(y);
        // Two dates subtract to a plain Double of days. Any other sum or difference with a date,
        // even a number minus a date, is wrapped as a date below. Multiplying or dividing a date
        // falls through to floating point and gives a Double.
        if (aOp == TOp::Subtract && a.cls == TClass::D && b.cls == TClass::D)
            return floatResult(r, false, finite, from);
        const TqxVariant days = floatResult(r, false, finite, from);
        return TqxVariant(TqxDateTime{days.Get<double>()});
    }

    // Currency with currency or integers stays exact.
    const bool exactCurrency = (a.cls == TClass::C || b.cls == TClass::C) && a.cls != TClass::F &&
                               b.cls != TClass::F && a.cls != TClass::D && b.cls != TClass::D;
    // Division is left out because a quotient of currencies need not fit four decimals; it goes on
    // to the floating path and returns a Double.
    if (exactCurrency && aOp != TOp::Divide) {
        const int128 x = a.cls == TClass::C ? a.c : a.i * 10000;
        const int128 y = b.cls == TClass::C ? b.c : b.i * 10000;
        switch (aOp) {
        case TOp::Add:
            return currencyResult(x + y, from);
        case TOp::Subtract:
            return currencyResult(x - y, from);
        default:
            // Here the units already carry the scale: 2.5 * 3 is 25000 * 3 = 75000 units, or 7.5.
            // With two currencies the scale is in the product twice, so it is divided out once:
            // 1.5 * 2.5 is 15000 * 25000 / 10000 = 37500 units, or 3.75.
            if (a.cls == TClass::I || b.cls == TClass::I) // units times a plain integer
                return currencyResult(a.cls == TClass::I ? multiplyChecked(a.i, b.c, from)
                                                         : multiplyChecked(a.c, b.i, from),
                                      from);
            // Both currency: up to 2^126, within 128 bits.
            return currencyResult(divideRounded(x * y, 10000), from);
        }
    }

    // Floating: Single only when no operand needs more.
    const bool singleA = a.kind == TqxVarType::Single, singleB = b.kind == TqxVarType::Single;
    // Single survives beside another Single or an integer, including a text that parsed as an
    // integer. Beside a Double or Currency the result is Double, and so is every quotient.
    const bool single = aOp != TOp::Divide && ((singleA && (singleB || b.cls == TClass::I)) ||
                                               (singleB && a.cls == TClass::I));
    const double x = double(asFloat(a)), y = double(asFloat(b));
    const bool finite = std::isfinite(x) && std::isfinite(y);
    double r = 0;
    switch (aOp) {
    case TOp::Add:
        r = x + y;
        break;
    case TOp::Subtract:
        r = x - y;
        break;
    case TOp::Multiply:
        r = x * y;
        break;
    case TOp::Divide:
        r = x / y;
        break;
    case TOp::Modulus:
        break;
    }
    return floatResult(r, single, finite, from);
}

} // namespace

// ---- Ordering and equality ----------------------------------------------------------

uint32_t qxSqlCompareGeneric(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    // Decided before classification, so a NULL beside an array or an invalid Bcd compares as NULL
    // instead of raising.
    if (aValue1.IsNull() || aValue2.IsNull())
        return qxSqlCmpNull;
    TOperand a, b;
    classify(aValue1, a);
    classify(aValue2, b);
    const int r = compareOperands(a, b);
    return r < 0 ? qxSqlCmpLess : (r > 0 ? qxSqlCmpGreater : qxSqlCmpEqual);
}

// A NULL on either side gives false, so a false result does not mean that the first value is less
// or equal.
bool qxSqlValueGreater(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return qxSqlCompareGeneric(aValue1, aValue2) == qxSqlCmpGreater;
}

// Differs from SQL's = in that two NULLs are equal and one NULL is unequal to any value. The early
// return is needed because qxSqlCompareGeneric reports qxSqlCmpNull for both cases.
bool qxSqlValueEquals(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    if (aValue1.IsNull() || aValue2.IsNull())
        return aValue1.IsNull() && aValue2.IsNull();
    return qxSqlCompareGeneric(aValue1, aValue2) == qxSqlCmpEqual;
}

// ---- Arithmetic ---------------------------------------------------------------------

namespace {

TqxVariant negate(const TqxVariant& aValue);

// A value as an overflow message shows it: short texts and numbers as they
// are, a long text cut.
std::u16string shownValue(const TqxVariant& aValue) {
    std::u16string text;
    // Runs while an overflow is being reported. An error raised by the text conversion would
    // replace that report, so it is swallowed and a "?" is shown.
    try {
        text = aValue.IsNull() ? std::u16string(u"NULL") : qxSqlValueToText(aValue);
    } catch (...) {
        return u"?";
    }
    if (text.size() > 40)
        text = text.substr(0, 40) + u"...";
    return aValue.IsString() ? u"'" + text + u"'" : text;
}

// The arithmetic, an overflow named with the operation and its operands.
TqxVariant namedArithmetic(TOp aOp, const TqxVariant& aValue1, const TqxVariant& aValue2) {
    try {
        return arithmetic(aOp, aValue1, aValue2);
    } catch (const EVariantOverflowError&) {
        // Indexed by the operation, so the order must match TOp. Only overflows are reworded; cast
        // errors and division by zero pass through unchanged.
        static constexpr const char16_t* kSigns[] = {u" + ", u" - ", u" * ", u" / ", u" MOD "};
        throw EVariantOverflowError(u"Arithmetic overflow: " + shownValue(aValue1) +
                                    kSigns[size_t(aOp)] + shownValue(aValue2) +
                                    u" does not fit its type");
    }
}

} // namespace

TqxVariant qxSqlValueAdd(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return namedArithmetic(TOp::Add, aValue1, aValue2);
}

TqxVariant qxSqlValueSubtract(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return namedArithmetic(TOp::Subtract, aValue1, aValue2);
}

TqxVariant qxSqlValueMultiply(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return namedArithmetic(TOp::Multiply, aValue1, aValue2);
}

// Two signed integers divide to an integer, cutting toward zero; the other number pairs give a
// Double. A zero divisor raises EDivByZero unless an operand is NULL, which gives NULL.
TqxVariant qxSqlValueDivide(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return namedArithmetic(TOp::Divide, aValue1, aValue2);
}

// Fractions are rounded to integers before the remainder is taken: 7.5 MOD 2 is 8 MOD 2 = 0. The
// sign follows the first operand, so -7 MOD 2 is -1.
TqxVariant qxSqlValueModulus(const TqxVariant& aValue1, const TqxVariant& aValue2) {
    return namedArithmetic(TOp::Modulus, aValue1, aValue2);
}

TqxVariant qxSqlValueNegate(const TqxVariant& aValue) {
    try {
        return negate(aValue);
    } catch (const EVariantOverflowError&) {
        throw EVariantOverflowError(u"Arithmetic overflow: -(" + shownValue(aValue) +
                                    u") does not fit its type");
    }
}

// Rethrowing is the way to look inside an exception_ptr, so aError must not be null. Range errors
// and division by zero share one SQL code, failed conversions get another, and the message text is
// kept. Any other exception is handed back as the same pointer.
std::exception_ptr qxSqlUserErrorOf(std::exception_ptr aError) {
    try {
        std::rethrow_exception(aError);
    } catch (const EVariantOverflowError& e) {
        return std::make_exception_ptr(EqxSqlException(qxeNumberOutOfRange, e.Message()));
    } catch (const ERangeError& e) {
        return std::make_exception_ptr(EqxSqlException(qxeNumberOutOfRange, e.Message()));
    } catch (const EVariantTypeCastError& e) {
        return std::make_exception_ptr(
            EqxSqlException(qxeInvalidFieldTransformation, e.Message()));
    } catch (const EConvertError& e) {
        return std::make_exception_ptr(
            EqxSqlException(qxeInvalidFieldTransformation, e.Message()));
    } catch (const EDivByZero& e) {
        return std::make_exception_ptr(EqxSqlException(qxeNumberOutOfRange, e.Message()));
    } catch (...) {
    }
    return aError;
}

namespace {

// NULL and Empty come back as they are; unlike in subtraction, an Empty does not become 0 here.
// Text is parsed first, so "5" gives the Int64 -5. Booleans and bytes raise a cast error.
TqxVariant negate(const TqxVariant& aValue) {
    TOperand o;
    classify(aValue, o);
    if (o.cls == TClass::T)
        textToNumber(o);
    switch (o.cls) {
    case TClass::N:
    case TClass::E:
        return aValue;
    case TClass::I:
        // Checked in 128 bits, where the negation itself cannot overflow. INT64_MIN raises because
        // 2^63 is too large, while a UInt64 of exactly 2^63 becomes INT64_MIN. The result is Int64
        // even for a narrower operand.
        if (-o.i < INT64_MIN || -o.i > INT64_MAX)
            overflowError(o.kind, TqxVarType::Int64);
        return TqxVariant(int64_t(-o.i));
    case TClass::F:
        return o.kind == TqxVarType::Single ? TqxVariant(-float(o.f)) : TqxVariant(-o.f);
    case TClass::C:
        return currencyResult(-int128(o.c), o.kind);
    case TClass::D:
        return TqxVariant(TqxDateTime{-o.f});
    case TClass::B:
    case TClass::Y:
    case TClass::T:
        break;
    }
    castError(o.kind, TqxVarType::Double);
}

} // namespace

// ---- Conversions --------------------------------------------------------------------

std::u16string qxSqlValueToText(const TqxVariant& aValue) {
    // The types with a fractional part are formatted here with a fixed point, so that the text can
    // be read back by qxSqlTextToNumber under the same settings.
    switch (aValue.VarType()) {
    case TqxVarType::Single:
        return qxFloatToStr(aValue.Get<float>(), sqlNumberSettings());
    case TqxVarType::Double:
        return qxFloatToStr(aValue.Get<double>(), sqlNumberSettings());
    case TqxVarType::Currency:
        return qxCurrToStr(aValue.Get<TqxCurrency>().units, sqlNumberSettings());
    case TqxVarType::Bcd:
        return BcdToStr(aValue.Get<TBcd>(), u'.');
    default:
        return aValue.AsString(); // raises for NULL and byte arrays
    }
}

TqxVariant qxSqlTextToNumber(std::u16string_view aText) {
    int64_t i;
    // Integers are tried first because a double would round large ones: "9007199254740993" stays
    // exact as Int64. Digits beyond 64 signed bits are offered to the float parser next.
    if (parseInteger(aText, i))
        return TqxVariant(i);
    double d;
    if (qxTryTextToFloat(aText, d, sqlNumberSettings()))
        return TqxVariant(d);
    throw EVariantTypeCastError(u"'" + std::u16string(aText.substr(0, 40)) +
                                (aText.size() > 40 ? u"...'" : u"'") + u" is not a number");
}

bool qxSqlValueToBoolean(const TqxVariant& aValue) {
    // A predicate's value, once per row.
    if (const bool* value = aValue.GetIf<bool>())
        return *value;
    TOperand o;
    classify(aValue, o);
    switch (o.cls) {
    case TClass::E:
        return false;
    case TClass::B:
        return o.b;
    case TClass::I:
        return o.i != 0;
    case TClass::F:
    case TClass::D:
        return o.f != 0;
    case TClass::C:
        return o.c != 0;
    case TClass::T:
        // The two words match in any ASCII case but without trimming. Other text counts as a
        // number, where nonzero is true: "7" is true and "0.0" is false.
        if (qxSameTextAscii(*o.t, u"True"))
            return true;
        if (qxSameTextAscii(*o.t, u"False"))
            return false;
        {
            int64_t i;
            if (parseInteger(*o.t, i))
                return i != 0;
            double d;
            if (qxTryTextToFloat(*o.t, d, sqlNumberSettings()))
                return d != 0;
        }
        break;
    case TClass::N:
    case TClass::Y:
        break;
    }
    // Reached by NULL, bytes and text that is neither a Boolean word nor a number. Callers that
    // allow NULL have to test for it first.
    castError(o.kind, TqxVarType::Boolean);
}
