/*
 * Decides whether two fields hold equal values by comparing the bytes in their record buffers. A
 * factory picks a comparer class from the first field's type; each class supplies only an equality
 * test, while one shared template deals with NULL and fetches the buffers. Because the buffers are
 * fetched on each call, one comparer can serve record after record. The second half is a separate
 * syntax-tree node with five string comparison flags that can be copied, compared, printed and
 * streamed.
 */
#include "engine/sql/expr/qxsqlNativeComparer.h"

#include <algorithm>
#include <cstring>

#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

template <class T>
T load(const uint8_t* aBytes) {
    // Copying the bytes works at any address, whereas casting the pointer to T* would need an
    // aligned field.
    T value;
    std::memcpy(&value, aBytes, sizeof(T));
    return value;
}
template <class T>
bool sameValue(const uint8_t* a, const uint8_t* b) {
    return load<T>(a) == load<T>(b);
}
// A negative size counts as 0; otherwise the casts to size_t in the string comparers would turn it
// into a huge length.
int32_t units(TqxSqlFieldProxy* aField) {
    return std::max(aField->GetSize(), 0);
}
// The length of a zero-terminated run of T within aCount items.
template <class T>
size_t boundedLength(const uint8_t* aBytes, size_t aCount) {
    size_t n = 0;
    // The bound is tested before the item is loaded, so nothing past aCount is read. Without a
    // zero the result is aCount itself.
    while (n < aCount && load<T>(aBytes + n * sizeof(T)) != 0)
        ++n;
    return n;
}

} // namespace

template <class Equal>
uint8_t TqxSqlNativeComparer::CompareWith(Equal aEqual) {
    // NULL has to be ruled out first, since the buffer of a NULL field says nothing about its
    // value. F2 is not asked when F1 is NULL.
    if (F1->IsNull() || F2->IsNull())
        return 0;
    return aEqual(F1->GetFieldBuffer(), F2->GetFieldBuffer()) ? 2 : 1;
}

uint8_t TqxSqlBooleanComparer::Compare() {
    // Comparing the bytes directly would call 1 and 255 different, though both mean true.
    return CompareWith([](const uint8_t* a, const uint8_t* b) { return (*a != 0) == (*b != 0); });
}
uint8_t TqxSqlCharComparer::Compare() {
    return CompareWith(sameValue<uint8_t>);
}
uint8_t TqxSqlWideCharComparer::Compare() {
    return CompareWith(sameValue<uint16_t>);
}
uint8_t TqxSqlByteComparer::Compare() {
    return CompareWith(sameValue<uint8_t>);
}
uint8_t TqxSqlWord16Comparer::Compare() {
    return CompareWith(sameValue<uint16_t>);
}
uint8_t TqxSqlWord32Comparer::Compare() {
    return CompareWith(sameValue<uint32_t>);
}
// For equality, signed and unsigned loads agree; what matters is that the width matches the stored
// field.
uint8_t TqxSqlInt8Comparer::Compare() {
    return CompareWith(sameValue<int8_t>);
}
uint8_t TqxSqlInt16Comparer::Compare() {
    return CompareWith(sameValue<int16_t>);
}
uint8_t TqxSqlInt32Comparer::Compare() {
    return CompareWith(sameValue<int32_t>);
}
uint8_t TqxSqlInt64Comparer::Compare() {
    return CompareWith(sameValue<int64_t>);
}
uint8_t TqxSqlShortStringComparer::Compare() {
    return CompareWith([this](const uint8_t* a, const uint8_t* b) {
        // A length byte never reaches past the field's units.
        const int32_t n1 = std::min<int32_t>(a[0], units(F1));
        const int32_t n2 = std::min<int32_t>(b[0], units(F2));
        // The text starts after the length byte. Lengths are compared first, so memcmp runs only
        // when n1 bytes lie within both fields. With 10 units, a length byte of 200 counts as 10.
        return n1 == n2 && std::memcmp(a + 1, b + 1, size_t(n1)) == 0;
    });
}
uint8_t TqxSqlNullStringComparer::Compare() {
    return CompareWith([this](const uint8_t* a, const uint8_t* b) {
        // The field holds its units and a terminator.
        const size_t n1 = boundedLength<uint8_t>(a, size_t(units(F1)) + 1);
        const size_t n2 = boundedLength<uint8_t>(b, size_t(units(F2)) + 1);
        return n1 == n2 && std::memcmp(a, b, n1) == 0;
    });
}
uint8_t TqxSqlWideStringComparer::Compare() {
    return CompareWith([this](const uint8_t* a, const uint8_t* b) {
        const size_t n1 = boundedLength<uint16_t>(a, size_t(units(F1)) + 1);
        const size_t n2 = boundedLength<uint16_t>(b, size_t(units(F2)) + 1);
        // The lengths are in 16-bit units, memcmp wants bytes.
        return n1 == n2 && std::memcmp(a, b, n1 * 2) == 0;
    });
}

// Only the first field's type is examined, so the caller must make sure the second has the same
// one: an Int64 comparer would read 8 bytes from an Int32 buffer of 4. The result is created with
// new and has to be deleted by its receiver; nullptr means the fields must be compared some other
// way.
TqxSqlNativeComparer* qxSqlChooseNativeComparer(TqxSqlFieldProxy* aField1,
                                                TqxSqlFieldProxy* aField2) {
    switch (aField1->FType) {
    case qxtBoolean:
        return new TqxSqlBooleanComparer(aField1, aField2);
    case qxtChar:
        return new TqxSqlCharComparer(aField1, aField2);
    case qxtWideChar:
        return new TqxSqlWideCharComparer(aField1, aField2);
    case qxtByte:
        return new TqxSqlByteComparer(aField1, aField2);
    case qxtWord16:
        return new TqxSqlWord16Comparer(aField1, aField2);
    case qxtWord32:
    case qxtAutoInc:
        return new TqxSqlWord32Comparer(aField1, aField2);
    case qxtInt8:
        return new TqxSqlInt8Comparer(aField1, aField2);
    case qxtInt16:
        return new TqxSqlInt16Comparer(aField1, aField2);
    case qxtInt32:
        return new TqxSqlInt32Comparer(aField1, aField2);
    case qxtInt64:
        return new TqxSqlInt64Comparer(aField1, aField2);
    case qxtShortString:
        // Under different locales the same bytes can stand for different characters, so a byte
        // comparison would prove nothing. Wide strings below need no such check.
        if (aField1->GetLocale() != aField2->GetLocale())
            return nullptr;
        return new TqxSqlShortStringComparer(aField1, aField2);
    case qxtNullString:
        if (aField1->GetLocale() != aField2->GetLocale())
            return nullptr;
        return new TqxSqlNullStringComparer(aField1, aField2);
    case qxtWideString:
        return new TqxSqlWideStringComparer(aField1, aField2);
    default:
        return nullptr;
    }
}

// ---- TqxSqlCompareFlags -----------------------------------------------------------------------

TqxSqlCompareFlags::TqxSqlCompareFlags(TqxSqlNode* AParent, const TqxSqlCompareFlagValues& aValues)
    : TqxSqlNode(AParent) {
    FIgnoreSymbols = aValues.IgnoreSymbols;
    FIgnoreNonSpace = aValues.IgnoreNonSpace;
    FIgnoreWidth = aValues.IgnoreWidth;
    FIgnoreKanaType = aValues.IgnoreKanaType;
    FUseStringSort = aValues.UseStringSort;
}
void TqxSqlCompareFlags::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCompareFlags*>(&Source);
    // RaiseNotCompatible must not return, because source is dereferenced right after it.
    if (source == nullptr)
        RaiseNotCompatible(Source);
    FIgnoreSymbols = source->FIgnoreSymbols;
    FIgnoreNonSpace = source->FIgnoreNonSpace;
    FIgnoreWidth = source->FIgnoreWidth;
    FIgnoreKanaType = source->FIgnoreKanaType;
    FUseStringSort = source->FUseStringSort;
}
TqxSqlNode* TqxSqlCompareFlags::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCompareFlags::Equals(const TqxSqlNode* ANode) const {
    // The class must match exactly, not merely derive from this one, which also makes the
    // static_cast below valid.
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCompareFlags*>(ANode);
    return other->FIgnoreSymbols == FIgnoreSymbols && other->FIgnoreNonSpace == FIgnoreNonSpace &&
           other->FIgnoreWidth == FIgnoreWidth && other->FIgnoreKanaType == FIgnoreKanaType &&
           other->FUseStringSort == FUseStringSort;
}
std::u16string TqxSqlCompareFlags::ToString() const {
    // Each part brings its own leading blank, so the text can be appended directly to what
    // precedes it. Kana type and width together give " IGNORE KANA TYPE IGNORE WIDTH"; no flags
    // give an empty string.
    std::u16string text;
    if (FIgnoreKanaType)
        text += u" IGNORE KANA TYPE";
    if (FIgnoreNonSpace)
        text += u" IGNORE NON-SPACE";
    if (FIgnoreSymbols)
        text += u" IGNORE SYMBOLS";
    if (FIgnoreWidth)
        text += u" IGNORE WIDTH";
    if (FUseStringSort)
        text += u" USE STRING SORT";
    return text;
}
void TqxSqlCompareFlags::Traverse(const TqxSqlCallback&, TqxObject*, bool) {}
// The order has to match SaveToStream and differs from the order in which the fields are declared.
// As all five are Booleans, a swapped pair would raise no error but exchange two options.
void TqxSqlCompareFlags::LoadFromStream(TqxSqlPSMReader& Stream) {
    FIgnoreKanaType = Stream.ReadBool();
    FIgnoreNonSpace = Stream.ReadBool();
    FIgnoreSymbols = Stream.ReadBool();
    FIgnoreWidth = Stream.ReadBool();
    FUseStringSort = Stream.ReadBool();
}
void TqxSqlCompareFlags::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteBool(FIgnoreKanaType);
    Stream.WriteBool(FIgnoreNonSpace);
    Stream.WriteBool(FIgnoreSymbols);
    Stream.WriteBool(FIgnoreWidth);
    Stream.WriteBool(FUseStringSort);
}
