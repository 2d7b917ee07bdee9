/*
 * Tests records against an expression stored as a block of nodes that refer to each other by
 * offset. A descriptor takes the block from memory or from a stream and checks it; the engine
 * copies it, fixes the code page and collects the field names by walking the tree. For each record
 * an active engine then makes a TEvaluator, which starts at node 0 and recurses into the operands.
 * In a comparison the left value decides how both sides are read. The evaluator does not check
 * offsets itself, so a block must have passed qxCheckCANExpr before it gets there.
 */
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/keys/qxsdFieldsSource.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"

namespace {

// The code chooses the exception class: a block from a stream raises the general descriptor
// exception, one given in memory the exception for simple expressions.
[[noreturn]] void raiseBadBlock(uint32_t aCode, const std::u16string& aReason) {
    std::u16string text(qxCodeMessagePlaceholder);
    text += u" ";
    text += aReason;
    if (aCode == qxeIncompatibleStream)
        throw EqxBaseFilterDescriptorException(aCode, text);
    throw EqxSimpleExpressionFilterDescriptorException(aCode, text);
}

// Brings every negative code page to -1, which means that none is stated. Thus -5 becomes -1,
// 65535 is kept and 65536 raises with the caller's code.
int32_t checkedCodePage(int32_t aCodePage, uint32_t aCode) {
    if (aCodePage < 0)
        return -1;
    if (aCodePage > 0xFFFF)
        raiseBadBlock(aCode, qxFormat("Invalid code page %d", aCodePage));
    return aCodePage;
}

// Joins the bytes low byte first, so the result does not depend on the byte order of the machine.
uint16_t readFilterWord(TStream& aStream) {
    uint8_t b[2];
    qxFilterReadBody(aStream, b, 2);
    return uint16_t(b[0] | (b[1] << 8));
}

// Writes the low 16 bits, low byte first. A larger value would be cut, which is why WriteToStream
// limits the filter text before it comes here.
void writeWord(TStream& aStream, size_t aValue) {
    const uint8_t b[2] = {uint8_t(aValue), uint8_t(aValue >> 8)};
    aStream.WriteBuffer(b, 2);
}

// ---- Evaluation ------------------------------------------------------------------

// The value of a field or constant node.
struct TValue {
    // Set by field and constant nodes. It stays false for an operand that yields just a truth
    // value, such as another comparison, and Compare then answers false.
    bool filled = false;
    // Tells which set of type codes the type member belongs to. The read functions test it first,
    // as fields and constants are numbered separately.
    bool isConstant = false;
    bool isNull = false;
    uint16_t type = 0; // a field type, or a constant's data type
    int32_t size = 0;  // field: units (ShortString: the length); constant: bytes
    // Borrowed: for a constant it points into the expression block, for a field to what the fields
    // source supplied. It must not be used after the evaluation.
    const uint8_t* data = nullptr;
    uint16_t codePage = 0;
};

// The way two values are compared, chosen from the left one.
enum TKind { kBoolean, kInteger, kFloat, kDateTime, kString, kBytes };

// Groups field types by how they compare. Currency and BCD fields count as numbers with a
// fraction, a GUID as text, and types not listed, such as BLOBs, as plain bytes.
TKind fieldKind(uint16_t aType) {
    switch (aType) {
    case qxtBoolean:
        return kBoolean;
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev:
        return kInteger;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
    case qxtBCD:
    case qxtFmtBCD:
        return kFloat;
    case qxtDate:
    case qxtTime:
    case qxtDateTime:
    case qxtInterval:
        return kDateTime;
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtGuid:
        return kString;
    default:
        return kBytes;
    }
}

TKind constantKind(uint16_t aType) {
    switch (aType) {
    case qxcdString:
        return kString;
    case qxcdDate:
    case qxcdTime:
    case qxcdTimeStamp:
        return kDateTime;
    case qxcdBoolean:
        return kBoolean;
    case qxcdInt16:
    case qxcdInt32:
    case qxcdWord16:
    case qxcdWord32:
    case qxcdInt64:
        return kInteger;
    case qxcdFloat:
    case qxcdExtended:
        return kFloat;
    default:
        return kBytes;
    }
}

// Copies instead of casting the pointer, because values in a record or a block need not be aligned
// for T.
template <class T>
T loadFilterValue(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

long double loadExtended(const uint8_t* p) {
    // Where long double has a 64-bit mantissa, the 10 bytes are its own format and are copied in;
    // v starts at 0 because the type may be wider than 10 bytes. Elsewhere the value is converted
    // to double and can lose digits.
    if constexpr (sizeof(long double) >= 10 && std::numeric_limits<long double>::digits == 64) {
        long double v = 0;
        std::memcpy(&v, p, 10);
        return v;
    } else {
        uint8_t bytes[10];
        std::memcpy(bytes, p, 10);
        return qxExtendedToDouble(bytes);
    }
}

// The bytes a field value takes in the record.
int32_t fieldByteLength(const TValue& aValue) {
    // The size of a ShortString value is already its length in bytes. For other types SetupField
    // works the length out from type and units; it gets local copies, so the value itself stays
    // unchanged.
    if (aValue.type == qxtShortString)
        return aValue.size;
    int32_t units = aValue.size, decimals = 0, length = 0;
    bool required = false;
    TqxFieldDescriptor::SetupField(TqxFieldType(aValue.type), units, decimals, required, length);
    return length < 0 ? 0 : length;
}

// Copies the smaller of the two sizes, so neither the source bytes nor the TBcd is overrun.
TBcd loadBcd(const uint8_t* p, size_t n) {
    TBcd bcd;
    std::memcpy(&bcd, p, n < sizeof bcd ? n : sizeof bcd);
    return bcd;
}

// A number that cannot be read (a damaged record) compares as unreadable:
// the evaluation raises only on failed text conversions.
bool readBcd(const TBcd& aBcd, long double& out) {
    if (aBcd.Precision == 0 || !IsValidBcd(aBcd))
        return false;
    try {
        out = qxBcdToFloat(aBcd);
    } catch (const ErtlException&) {
        return false;
    }
    return true;
}

// Accepts booleans and converts nothing else. A constant takes two bytes and a field one, and a
// nonzero value counts as true.
bool readBoolean(const TValue& v, bool& out) {
    if (v.isConstant) {
        if (v.type != qxcdBoolean)
            return false;
        out = loadFilterValue<uint16_t>(v.data) != 0;
        return true;
    }
    if (v.type != qxtBoolean)
        return false;
    out = v.data[0] != 0;
    return true;
}

// Declared early because the two functions use each other: readInteger falls back on readFloat for
// types it does not know, while readFloat calls readInteger just for integer types that it handles
// directly, so the calls cannot go round in circles.
bool readFloat(const TValue& v, long double& out);

bool readInteger(const TValue& v, int64_t& out) {
    if (v.isConstant) {
        switch (v.type) {
        case qxcdInt16:
            out = loadFilterValue<int16_t>(v.data);
            return true;
        case qxcdInt32:
            out = loadFilterValue<int32_t>(v.data);
            return true;
        case qxcdWord16:
            out = loadFilterValue<uint16_t>(v.data);
            return true;
        case qxcdWord32:
            out = loadFilterValue<uint32_t>(v.data);
            return true;
        case qxcdInt64:
            out = loadFilterValue<int64_t>(v.data);
            return true;
        // A boolean constant reads as 0 or 1, so it can be compared with an integer field.
        case qxcdBoolean:
            out = loadFilterValue<uint16_t>(v.data) != 0;
            return true;
        default:
            break;
        }
    } else {
        switch (v.type) {
        case qxtBoolean:
            out = v.data[0] != 0;
            return true;
        case qxtByte:
            out = v.data[0];
            return true;
        case qxtInt8:
            out = int8_t(v.data[0]);
            return true;
        case qxtWord16:
            out = loadFilterValue<uint16_t>(v.data);
            return true;
        case qxtInt16:
            out = loadFilterValue<int16_t>(v.data);
            return true;
        // Read as unsigned: the bytes FF FF FF FF mean 4294967295 here, but -1 for qxtInt32.
        case qxtWord32:
        case qxtAutoInc:
        case qxtRecRev:
            out = loadFilterValue<uint32_t>(v.data);
            return true;
        case qxtInt32:
            out = loadFilterValue<int32_t>(v.data);
            return true;
        case qxtInt64:
            out = loadFilterValue<int64_t>(v.data);
            return true;
        default:
            break;
        }
    }
    long double f;
    // The limits lie just inside the range of int64_t, about 9.22e18, so llround cannot overflow.
    // It rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Text, dates and unreadable
    // numbers end here with false.
    if (!readFloat(v, f) || !std::isfinite(f) || f < -9.2e18L || f > 9.2e18L)
        return false;
    out = std::llround(f);
    return true;
}

// Gives the value as long double. Booleans, text and dates are not converted and answer false.
bool readFloat(const TValue& v, long double& out) {
    if (v.isConstant) {
        switch (v.type) {
        case qxcdFloat:
            out = loadFilterValue<double>(v.data);
            return true;
        case qxcdExtended:
            out = loadExtended(v.data);
            return true;
        case qxcdSingle:
            out = loadFilterValue<float>(v.data);
            return true;
        case qxcdBcd:
            return readBcd(loadBcd(v.data, size_t(v.size)), out);
        case qxcdInt16:
        case qxcdInt32:
        case qxcdWord16:
        case qxcdWord32:
        // The result of readInteger needs no test: these types are handled in its switch, so i is
        // set.
        case qxcdInt64: {
            int64_t i;
            readInteger(v, i);
            out = static_cast<long double>(i);
            return true;
        }
        default:
            return false;
        }
    }
    switch (v.type) {
    case qxtSingle:
        out = loadFilterValue<float>(v.data);
        return true;
    case qxtDouble:
        out = loadFilterValue<double>(v.data);
        return true;
    case qxtExtended:
        out = loadExtended(v.data);
        return true;
    case qxtCurrency:
    case qxtBCD:
        // The stored integer counts ten-thousandths: 12345 is read as 1.2345.
        out = static_cast<long double>(loadFilterValue<int64_t>(v.data)) / 10000.0L;
        return true;
    case qxtFmtBCD:
        // A field's size is given in units, so it is turned into a byte count first; a constant
        // states its bytes directly.
        return readBcd(loadBcd(v.data, size_t(qxFmtBcdFieldSize(v.size))), out);
    case qxtByte:
    case qxtWord16:
    case qxtWord32:
    case qxtInt8:
    case qxtInt16:
    case qxtInt32:
    case qxtInt64:
    case qxtAutoInc:
    case qxtRecRev: {
        int64_t i;
        readInteger(v, i);
        out = static_cast<long double>(i);
        return true;
    }
    default:
        return false;
    }
}

// Brings dates, times and timestamps to one scale, milliseconds as a double, so that they can be
// compared with one another.
bool readDateTime(const TValue& v, double& out) {
    constexpr double kDay = double(qxMSecsPerDay);
    if (v.isConstant) {
        switch (v.type) {
        case qxcdDate:
            // The factor is a double, so the product is not limited to int32_t: day 730000 gives
            // 63072000000000.
            out = loadFilterValue<int32_t>(v.data) * kDay;
            return true;
        case qxcdTime:
            // A time has no date, so it is placed on day qxDateDelta; it can equal a timestamp
            // only on that day.
            out = loadFilterValue<int32_t>(v.data) + qxDateDelta * kDay;
            return true;
        case qxcdTimeStamp:
            out = loadFilterValue<double>(v.data);
            return true;
        default:
            return false;
        }
    }
    switch (v.type) {
    case qxtDate:
        out = loadFilterValue<int32_t>(v.data) * kDay;
        return true;
    case qxtTime:
        out = loadFilterValue<int32_t>(v.data) + qxDateDelta * kDay;
        return true;
    case qxtDateTime:
    case qxtInterval:
        out = loadFilterValue<double>(v.data);
        return true;
    default:
        return false;
    }
}

// Unlike the other read steps, a failed conversion raises instead of answering false, and the
// exception passes through MatchesBuffer to its caller.
std::u16string convertText(const uint8_t* aBytes, size_t aCount, uint16_t aCodePage) {
    try {
        return qxStringToWideString(std::string_view(reinterpret_cast<const char*>(aBytes), aCount),
                                    aCodePage);
    } catch (const EqxBaseException&) {
        errno = EINVAL;
        qxRaiseLastOSError(u"ConvertStringValue");
    }
}

size_t boundedFilterLength(const uint8_t* aBytes, size_t aMax) {
    // The search ends at aMax, so text that fills its space needs no closing zero. The bytes 'a',
    // 'b', 0, 'x' with a limit of 4 give 2.
    const void* zero = std::memchr(aBytes, 0, aMax);
    return zero ? size_t(static_cast<const uint8_t*>(zero) - aBytes) : aMax;
}

bool readString(const TValue& v, std::u16string& out) {
    if (v.isConstant) {
        if (v.type == qxcdString) {
            // Cut at the first zero byte, so a terminator counted in the constant's size does not
            // become part of the text.
            out = convertText(v.data, boundedFilterLength(v.data, size_t(v.size)), v.codePage);
            return true;
        }
        if (v.type == qxcdWideString) {
            // A wide constant starts with its length in bytes, followed by the text; a length of 6
            // gives 3 units, read from offset 2.
            const size_t units = loadFilterValue<uint16_t>(v.data) / 2;
            out.resize(units);
            std::memcpy(out.data(), v.data + 2, units * 2);
            return true;
        }
        return false;
    }
    const size_t size = v.size < 0 ? 0 : size_t(v.size);
    switch (v.type) {
    case qxtChar:
        out = convertText(v.data, 1, v.codePage);
        return true;
    case qxtWideChar: {
        const char16_t c = loadFilterValue<char16_t>(v.data);
        // A zero character stands for an empty string, not for a string of one zero.
        out.assign(c != 0 ? 1 : 0, c);
        return true;
    }
    case qxtShortString:
        // The size is the actual length here, so zero bytes inside the text are kept, unlike in a
        // qxtNullString.
        out = convertText(v.data, size, v.codePage);
        return true;
    case qxtNullString:
        out = convertText(v.data, boundedFilterLength(v.data, size), v.codePage);
        return true;
    case qxtWideString: {
        out.clear();
        // Ends at the first zero unit or after size units, whichever comes first.
        for (size_t i = 0; i < size; ++i) {
            const char16_t c = loadFilterValue<char16_t>(v.data + 2 * i);
            if (c == 0)
                break;
            out += c;
        }
        return true;
    }
    case qxtGuid:
        // Turned into its written form, so a GUID field can be compared with a text constant.
        out = qxGuidToStr(qxBytesToGuid(v.data));
        return true;
    default:
        return false;
    }
}

bool readBytes(const TValue& v, const uint8_t*& data, size_t& size) {
    data = v.data;
    size = v.isConstant ? size_t(v.size) : size_t(fieldByteLength(v));
    return true;
}

int sign(long double d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Evaluates one expression for one record. It holds pointers and references to the engine's block
// and names and to the caller's buffer, so it must not outlive the MatchesBuffer call that makes
// it.
class TEvaluator {
public:
    TEvaluator(const TqxCANExpr& aBlock, IqxFieldsSource* aSource, const uint8_t* aBuffer,
               uint16_t aCodePage, const std::unordered_map<size_t, std::u16string>& aNames)
        : b_(aBlock.data()), nodeStart_(qxCANWord(b_, 6)), literalStart_(qxCANWord(b_, 8)),
          source_(aSource), buffer_(aBuffer), codePage_(aCodePage), names_(aNames) {}

    // Returns the truth of a node and, for a field or a constant, also fills aValue when it is
    // given. A node starts with its class and its operator, four bytes each, and its operands
    // follow from byte 8 as 16-bit words.
    bool Eval(size_t aNode, TValue* aValue) {
        const size_t at = nodeStart_ + aNode;
        const uint32_t nodeClass = qxCANDWord(b_, at);
        const uint32_t op = qxCANDWord(b_, at + 4);
        auto operand = [&](int i) { return size_t(qxCANWord(b_, at + 8 + 2 * size_t(i))); };
        switch (nodeClass) {
        case qxcnUnary: {
            TValue v;
            // The operand's truth is needed for NOT and its null state for the blank tests. For
            // NOT over a true comparison the code falls through to false; over a false one it
            // reaches the last return and gives true. A blank test on an operand that fails is
            // false.
            if (Eval(operand(0), &v)) {
                if (op == qxcoIsBlank)
                    return v.isNull;
                if (op == qxcoNotBlank)
                    return !v.isNull;
                return false;
            }
            return op == qxcoNot;
        }
        case qxcnBinary:
            // The operands are asked for their truth alone. The second is skipped once the first
            // decides, so a text conversion that would raise there is not run.
            if (op == qxcoAnd)
                return Eval(operand(0), nullptr) && Eval(operand(1), nullptr);
            if (op == qxcoOr)
                return Eval(operand(0), nullptr) || Eval(operand(1), nullptr);
            // A plain binary comparison respects case and uses the whole text; a compare node can
            // change both.
            return Compare(op, operand(0), operand(1), false, 0);
        case qxcnCompare:
            // Operand 0 turns case off, operand 1 limits the characters compared, and operands 2
            // and 3 are the two sides.
            return Compare(op, operand(2), operand(3), operand(0) != 0, operand(1));
        case qxcnField: {
            // Field numbers in the block start at 1, while the fields source counts from 0.
            const int32_t number = int32_t(operand(0));
            if (source_ == nullptr)
                return false;
            if (aValue == nullptr)
                return number >= 1 && number <= source_->GetFieldCount();
            // The names are keyed by node offset, as the engine's constructor stored them.
            const auto name = names_.find(aNode);
            TqxFieldType type = qxtBoolean;
            if (!source_->GetFieldForFilter(number - 1,
                                            name != names_.end() ? std::u16string_view(name->second)
                                                                 : std::u16string_view(),
                                            buffer_, type, aValue->size, aValue->isNull,
                                            aValue->data, aValue->codePage))
                return false;
            aValue->type = type;
            // A field without data counts as null. Compare handles nulls before it reads values,
            // so the read functions do not get a null pointer from here.
            aValue->isNull = aValue->isNull || aValue->data == nullptr;
            aValue->filled = true;
            return true;
        }
        case qxcnConstant:
            // Operands 0 to 2 are the data type, the size in bytes and the offset in the literal
            // area. As a condition, a constant is true whatever its value.
            if (aValue != nullptr) {
                aValue->filled = true;
                aValue->isConstant = true;
                aValue->type = uint16_t(operand(0));
                aValue->size = int32_t(operand(1));
                aValue->data = b_ + literalStart_ + operand(2);
                aValue->codePage = codePage_;
            }
            return true;
        case qxcnContinue:
            return operand(0) != 0;
        default:
            return false;
        }
    }

private:
    // Brings both sides to one number, negative, zero or positive, and lets the operator judge it.
    // An operand without a value makes the comparison false, even for qxcoNotEqual.
    bool Compare(uint32_t aOp, size_t aLeft, size_t aRight, bool aIgnoreCase, size_t aPartial) {
        TValue left, right;
        if (!Eval(aLeft, &left) || !Eval(aRight, &right) || !left.filled || !right.filled)
            return false;
        int r;
        // Two nulls are equal, and a null is less than a value that is there. So null < 5 and null
        // <> 5 are true, and null > 5 is false.
        if (left.isNull || right.isNull) {
            r = left.isNull == right.isNull ? 0 : (left.isNull ? -1 : 1);
        } else if (!CompareValues(aOp, left, right, aIgnoreCase, aPartial, r)) {
            return false;
        }
        switch (aOp) {
        case qxcoEqual:
        // For text, CompareStrings gives 0 when qxcoLike is satisfied; for the other kinds
        // qxcoLike works like qxcoEqual.
        case qxcoLike:
            return r == 0;
        case qxcoNotEqual:
            return r != 0;
        case qxcoGreater:
            return r > 0;
        case qxcoLess:
            return r < 0;
        case qxcoGreaterEqual:
            return r >= 0;
        case qxcoLessEqual:
            return r <= 0;
        default:
            return false;
        }
    }

    // False when the right value cannot be read as the left value's kind.
    bool CompareValues(uint32_t aOp, const TValue& aLeft, const TValue& aRight, bool aIgnoreCase,
                       size_t aPartial, int& r) {
        // The left side decides, so exchanging the sides can change the answer. An integer field
        // holding 3 equals the constant 2.5, which is read as 3; with the constant on the left
        // both are compared as 2.5 and 3.0 and differ.
        const TKind kind = aLeft.isConstant ? constantKind(aLeft.type) : fieldKind(aLeft.type);
        switch (kind) {
        case kBoolean: {
            bool a, b;
            if (!readBoolean(aLeft, a) || !readBoolean(aRight, b))
                return false;
            // False sorts before true: the result is -1, 0 or 1.
            r = int(a) - int(b);
            return true;
        }
        case kInteger: {
            int64_t a, b;
            if (!readInteger(aLeft, a) || !readInteger(aRight, b))
                return false;
            r = a < b ? -1 : (a > b ? 1 : 0);
            return true;
        }
        case kFloat: {
            long double a, b;
            if (!readFloat(aLeft, a) || !readFloat(aRight, b))
                return false;
            // Numbers this close count as equal. The tolerance grows with the smaller magnitude
            // but is at least 1e-16: for values near 1000 it is about 1e-13, and for 0.5 it is
            // 1e-16.
            const long double smaller = std::fmin(std::fabs(a), std::fabs(b));
            r = std::fabs(a - b) <= std::fmax(1e-16L * smaller, 1e-16L) ? 0 : sign(a - b);
            return true;
        }
        case kDateTime: {
            double a, b;
            if (!readDateTime(aLeft, a) || !readDateTime(aRight, b))
                return false;
            // The same rule on a scale of milliseconds. A date near day 730000 is about 6.3e13, so
            // two timestamps within about 63 milliseconds of each other count as equal.
            const double smaller = std::fmin(std::fabs(a), std::fabs(b));
            r = std::fabs(a - b) <= std::fmax(1e-12 * smaller, 1e-12) ? 0 : sign(a - b);
            return true;
        }
        case kString: {
            std::u16string a, b;
            if (!readString(aLeft, a) || !readString(aRight, b))
                return false;
            r = CompareStrings(aOp, a, b, aIgnoreCase, aPartial);
            return true;
        }
        case kBytes: {
            const uint8_t *a, *b;
            size_t na, nb;
            readBytes(aLeft, a, na);
            readBytes(aRight, b, nb);
            // Compares just the length that both sides have: 4 bytes against 6 are equal if the
            // first 4 agree.
            r = qxCompareBytes(a, b, na < nb ? na : nb);
            return true;
        }
        }
        return false;
    }

    static int CompareStrings(uint32_t aOp, std::u16string& a, std::u16string& b, bool aIgnoreCase,
                              size_t aPartial) {
        // Cuts both texts to aPartial UTF-16 units, 0 meaning no cut. With 3, abcdef and abcxyz
        // are equal. The strings are changed in place, which is harmless because they are copies
        // local to the caller.
        if (aPartial > 0) {
            if (a.size() > aPartial)
                a.resize(aPartial);
            if (b.size() > aPartial)
                b.resize(aPartial);
        }
        if (aOp == qxcoLike) {
            if (aIgnoreCase) {
                qxLowerCase(a);
                qxLowerCase(b);
            }
            return qxTextContains(a, b);
        }
        if (aIgnoreCase)
            return TqxCollation::Get(qxDefaultLocale(), qxNORM_IGNORECASE).Compare(a, b);
        // Ordering follows the default locale, but equality below is exact, unit by unit. Two
        // texts that the collation ranks as equal can therefore satisfy both >= and <= and still
        // fail =.
        if (aOp != qxcoEqual && aOp != qxcoNotEqual)
            return TqxCollation::Get(qxDefaultLocale(), 0).Compare(a, b);
        // Just zero or not zero matters from here on, so texts of different length are settled
        // without looking at their characters. The byte comparison needs equal sizes, as it reads
        // the size of a from both.
        if (a.size() != b.size())
            return a.size() < b.size() ? -1 : 1;
        return qxCompareBytes(a.data(), b.data(), a.size() * 2);
    }

    // Must stay the first member, because the two start offsets below are read through it during
    // initialisation.
    const uint8_t* b_;
    size_t nodeStart_;
    size_t literalStart_;
    IqxFieldsSource* source_;
    const uint8_t* buffer_;
    uint16_t codePage_;
    const std::unordered_map<size_t, std::u16string>& names_;
};

} // namespace

// ---- TqxBaseSimpleExpressionFilterDescriptor ------------------------------------------

TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor(TStream& aStream) {
    uint8_t version = 0;
    qxFilterReadBody(aStream, &version, 1);
    // Version 1 holds the expression alone, version 2 adds 8-bit filter text, version 3 has UTF-16
    // text instead, and version 4 appends a code page to the layout of version 3.
    if (version < 1 || version > 4)
        throw EqxBaseFilterDescriptorException(qxeIncompatibleStream);
    const uint16_t length = readFilterWord(aStream);
    bsfdExpression.resize(length);
    qxFilterReadBody(aStream, bsfdExpression.data(), length);
    // Checked before it is used further, since the evaluator follows the offsets in the block
    // without testing them.
    const std::u16string reason = qxCheckCANExpr(bsfdExpression.data(), bsfdExpression.size());
    if (!reason.empty())
        raiseBadBlock(qxeIncompatibleStream, reason);
    if (version == 2) {
        std::string text(readFilterWord(aStream), '\0');
        qxFilterReadBody(aStream, text.data(), int32_t(text.size()));
        bsfdFilterText = qxStringToWideString(text);
    } else if (version >= 3) {
        // Counts UTF-16 units, not bytes: 5 units take 10 bytes. In version 2 the word counts
        // bytes.
        const uint16_t units = readFilterWord(aStream);
        std::vector<uint8_t> bytes(size_t(units) * 2);
        qxFilterReadBody(aStream, bytes.data(), int32_t(bytes.size()));
        bsfdFilterText.resize(units);
        for (size_t i = 0; i < units; ++i)
            bsfdFilterText[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    if (version == 4) {
        uint8_t b[4];
        qxFilterReadBody(aStream, b, 4);
        // The bytes FF FF FF FF read as -1, so the stream can also say that there is no code page.
        bsfdCodePage = checkedCodePage(int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) |
                                               (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24)),
                                       qxeIncompatibleStream);
    }
}

TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor(
    const uint8_t* aBlock, size_t aAvailable, int32_t aCodePage) {
    Init(aBlock, aAvailable, aCodePage);
}

TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor(
    const uint8_t* aBlock, size_t aAvailable, std::u16string_view aFilterText, int32_t aCodePage)
    : bsfdFilterText(aFilterText) {
    Init(aBlock, aAvailable, aCodePage);
}

TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor(
    const TqxCANExpr& aExpression, int32_t aCodePage) {
    Init(aExpression.data(), aExpression.size(), aCodePage);
}

TqxBaseSimpleExpressionFilterDescriptor::TqxBaseSimpleExpressionFilterDescriptor(
    const TqxCANExpr& aExpression, std::u16string_view aFilterText, int32_t aCodePage)
    : bsfdFilterText(aFilterText) {
    Init(aExpression.data(), aExpression.size(), aCodePage);
}

// Shared by the constructors that take a block from memory. If it raises, the constructor fails
// and no descriptor exists.
void TqxBaseSimpleExpressionFilterDescriptor::Init(const uint8_t* aBlock, size_t aAvailable,
                                                   int32_t aCodePage) {
    bsfdCodePage = checkedCodePage(aCodePage, qxeInvalidFilter);
    const size_t size = qxCANExprStatedSize(aBlock, aAvailable);
    // Leaves the expression empty; an engine made from such a descriptor passes all records.
    if (size == 0)
        return;
    // Must come before the check and the copy, which go by the stated size and would read past the
    // given bytes.
    if (size > aAvailable)
        raiseBadBlock(qxeInvalidFilter, qxFormat("CANExpr block states %lld bytes of %lld given",
                                                 (long long)size, (long long)aAvailable));
    const std::u16string reason = qxCheckCANExpr(aBlock, size);
    if (!reason.empty())
        raiseBadBlock(qxeInvalidFilter, reason);
    // Keeps the stated bytes alone; extra bytes behind the block are dropped.
    bsfdExpression.assign(aBlock, aBlock + size);
}

uint32_t TqxBaseSimpleExpressionFilterDescriptor::WriteToStream(TStream& aStream,
                                                                int32_t aVersion) const {
    // The text's length is written as a 16-bit word, so 65535 units are the most it can state. A
    // longer text is refused before the stream is touched.
    if (bsfdFilterText.size() > 0xFFFF)
        return EqxBaseException::qxSetMessage(qxeInvalidFilter,
                                              "Filter text of %lld characters exceeds 65535",
                                              (long long)bsfdFilterText.size());
    try {
        // Picks a form by what has to be stored: 1 without text, 3 with text, and 4 when there is
        // a code page and aVersion is new enough to know it. For an older aVersion the code page
        // is left out. Version 2 is read but not written.
        uint8_t version = bsfdFilterText.empty() ? 1 : 3;
        if (aVersion > qxVersionLastWithoutFilterCodePage && bsfdCodePage >= 0)
            version = 4;
        WriteClassName(aStream);
        aStream.WriteBuffer(&version, 1);
        writeWord(aStream, bsfdExpression.size());
        if (!bsfdExpression.empty())
            aStream.WriteBuffer(bsfdExpression.data(), int32_t(bsfdExpression.size()));
        // Version 4 gets here even without text and then writes a length of 0, which the reader
        // expects before the code page.
        if (version >= 3) {
            writeWord(aStream, bsfdFilterText.size());
            std::vector<uint8_t> bytes(bsfdFilterText.size() * 2);
            for (size_t i = 0; i < bsfdFilterText.size(); ++i) {
                bytes[2 * i] = uint8_t(bsfdFilterText[i]);
                bytes[2 * i + 1] = uint8_t(bsfdFilterText[i] >> 8);
            }
            if (!bytes.empty())
                aStream.WriteBuffer(bytes.data(), int32_t(bytes.size()));
        }
        if (version == 4) {
            const uint32_t cp = uint32_t(bsfdCodePage);
            const uint8_t b[4] = {uint8_t(cp), uint8_t(cp >> 8), uint8_t(cp >> 16),
                                  uint8_t(cp >> 24)};
            aStream.WriteBuffer(b, 4);
        }
    } catch (...) {
        return qxConvertException(std::current_exception());
    }
    return 0;
}

// ---- TqxSimpleExpressionFilterEngine ------------------------------------------------------

namespace {

const TqxBaseSimpleExpressionFilterDescriptor&
asExpressionDescriptor(const TqxBaseFilterDescriptor& aDescriptor) {
    // Lets the engine be made from the descriptors derived from this base and raises EInvalidCast
    // for others.
    const auto* d = dynamic_cast<const TqxBaseSimpleExpressionFilterDescriptor*>(&aDescriptor);
    if (d == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return *d;
}

} // namespace

TqxSimpleExpressionFilterEngine::TqxSimpleExpressionFilterEngine(
    const TqxBaseFilterDescriptor& aDescriptor, IqxFieldsSource* aFieldsSource)
    : TqxBaseSimpleExpressionFilterEngine(aDescriptor, aFieldsSource) {
    const auto& d = asExpressionDescriptor(aDescriptor);
    sfeExpression = d.Expression();
    sfeFilterText = d.FilterText();
    // Without a stated code page the engine takes that of the thread making it and keeps it for
    // life. The flag remembers the difference, so that CreateDescriptor can give back -1 instead
    // of a page nobody stated.
    sfeHasCodePage = d.CodePage() >= 0;
    sfeCodePage = sfeHasCodePage ? uint16_t(d.CodePage()) : uint16_t(qxThreadLocaleCodePage());
    // The descriptor checked the block; the engine relies on it, so it checks
    // once more what it is given.
    const std::u16string reason = qxCheckCANExpr(sfeExpression.data(), sfeExpression.size());
    if (!reason.empty())
        raiseBadBlock(qxeInvalidFilter, reason);
    // There is no node to start from, so the walk below must not run.
    if (sfeExpression.empty())
        return;
    const uint8_t* b = sfeExpression.data();
    const size_t nodeStart = qxCANWord(b, 6), literalStart = qxCANWord(b, 8);
    // Visits the nodes that can be reached from the root with a stack of its own, and converts the
    // field names once here instead of for each record.
    std::vector<size_t> pending{0};
    while (!pending.empty()) {
        const size_t node = pending.back();
        pending.pop_back();
        const size_t at = nodeStart + node;
        auto operand = [&](int i) { return size_t(qxCANWord(b, at + 8 + 2 * size_t(i))); };
        switch (qxCANDWord(b, at)) {
        case qxcnUnary:
            pending.push_back(operand(0));
            break;
        case qxcnBinary:
            pending.push_back(operand(0));
            pending.push_back(operand(1));
            break;
        case qxcnCompare:
            // Operands 0 and 1 of a compare node are its case flag and length, not nodes, so they
            // must not be followed.
            pending.push_back(operand(2));
            pending.push_back(operand(3));
            break;
        case qxcnField:
            // Operand 1 of a field node is the offset of its zero-terminated name in the literal
            // area. The key is the node's offset, by which Eval looks the name up.
            sfeFieldNames[node] =
                qxStringToWideString(reinterpret_cast<const char*>(b + literalStart + operand(1)));
            break;
        default:
            break;
        }
    }
}

std::unique_ptr<TqxBaseFilterDescriptor> TqxSimpleExpressionFilterEngine::CreateDescriptor() const {
    return std::make_unique<TqxSimpleExpressionFilterDescriptor>(
        sfeExpression, sfeFilterText, sfeHasCodePage ? int32_t(sfeCodePage) : -1);
}

bool TqxSimpleExpressionFilterEngine::MatchesBuffer(const uint8_t* aBuffer) {
    // An empty expression has no root node, so this test also protects the evaluator, which would
    // read the header at once.
    if (!bfActive || sfeExpression.empty())
        return true;
    TEvaluator evaluator(sfeExpression, bfFieldsSource, aBuffer, sfeCodePage, sfeFieldNames);
    // The root is asked for its truth alone. Values that cannot be compared make their comparison
    // false, while failed text conversions raise.
    return evaluator.Eval(0, nullptr);
}

void TqxSimpleExpressionFilterEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseSimpleExpressionFilterEngine::DescribeTo(aWriter);
    if (!sfeFilterText.empty())
        aWriter.WriteValue(u"FilterText", sfeFilterText);
    // Written just when the descriptor stated one; a code page taken from the thread is not shown.
    if (sfeHasCodePage)
        aWriter.WriteValue(u"CodePage", qxIntToStr(sfeCodePage));
}

void qxRegisterSimpleExpressionFilterClasses() {
    TqxRegisterableClasses::Register(TqxSimpleExpressionFilterDescriptor::StaticClass());
    TqxRegisterableClasses::Register(TqxSimpleExpressionFilterEngine::StaticClass());
}

void qxUnregisterSimpleExpressionFilterClasses() {
    // Takes the classes out in reverse order of their registration.
    TqxRegisterableClasses::Unregister(TqxSimpleExpressionFilterEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxSimpleExpressionFilterDescriptor::StaticClass());
}
