/*
 * Converts between the fixed binary layout a data set keeps for a column and the variants, texts,
 * numbers and dates its callers use. A read fetches bytes through ReadData, which refills the
 * shared buffer_, or through ValueBytes, which may borrow them from the data set, and then decodes
 * them by data type. A write sends Null and empty variants to Clear and otherwise checks the
 * value, builds a little-endian image on the side and passes it to SetData. The base class routes
 * its typed accessors through GetAsVariant and SetAsVariant, so a concrete field mainly supplies
 * those two. Layout properties can change only while the owning data set is inactive.
 */
#include "engine/db/dataset/qxdsField.h"

#include <cmath>
#include <cstring>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllGuidText.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Looked up anew for each conversion between 8-bit and wide text, so nothing here holds on to an
// earlier code page.
uint16_t threadCodePage() {
    return uint16_t(qxThreadLocaleCodePage());
}

// The 8-bit text of a buffer up to its first 0, within aMax bytes.
std::string_view cString(const std::vector<uint8_t>& aBuffer, size_t aMax) {
    // The result is a view into aBuffer, not a copy, so it must be used or copied before the
    // buffer is refilled. The limit also covers text that fills its whole width and has no 0 after
    // it.
    const char* text = reinterpret_cast<const char*>(aBuffer.data());
    const size_t limit = std::min(aMax, aBuffer.size());
    size_t length = 0;
    while (length < limit && text[length] != 0)
        ++length;
    return {text, length};
}

// A date or time field's value from its reader (false for null): as a
// variant, Null for null; as a date, 0 for null.
template <class Read>
TqxVariant dateTimeOrNull(Read aRead) {
    TqxDateTime value;
    return aRead(value) ? TqxVariant(value) : TqxVariant::Null();
}
template <class Read>
TqxDateTime dateTimeOrZero(Read aRead) {
    TqxDateTime value;
    return aRead(value) ? value : TqxDateTime{};
}

} // namespace

// ---- TqxField --------------------------------------------------------------------------

TqxField::TqxField(TqxComponent_BCB* aOwner) : TqxComponent_BCB(aOwner) {}

// Both links are cut while this object is still a complete field, and the pointers are cleared
// before the base class runs, so nothing later in the teardown can reach a data set through them.
void TqxField::BeforeDestruction() {
    if (dataSet_ != nullptr)
        dataSet_->RemoveField(this);
    dataSet_ = nullptr;
    if (lookupDataSet_ != nullptr)
        lookupDataSet_->RemoveFreeNotification(this);
    lookupDataSet_ = nullptr;
    TqxComponent_BCB::BeforeDestruction();
}

// Moves the field from one data set to another. Both sets are checked before anything changes, so
// a check that throws leaves the field attached where it was.
void TqxField::SetDataSet(TqxBaseDataSet* aDataSet) {
    if (aDataSet == dataSet_)
        return;
    if (dataSet_ != nullptr)
        dataSet_->CheckInactive();
    if (aDataSet != nullptr)
        aDataSet->CheckInactive();
    if (dataSet_ != nullptr)
        dataSet_->RemoveField(this);
    // The field counts as detached while AddField runs, and the new link is stored only after it
    // returns. If AddField throws, the field belongs to no data set rather than to one that did
    // not accept it.
    dataSet_ = nullptr;
    if (aDataSet != nullptr)
        aDataSet->AddField(this);
    dataSet_ = aDataSet;
}

// Uniqueness is checked only while the field is attached. Finding this same field under the new
// name is not a clash, so setting the current name again is allowed.
void TqxField::SetFieldName(std::u16string_view aName) {
    if (dataSet_ != nullptr) {
        dataSet_->CheckInactive();
        TqxField* other = dataSet_->FindField(aName);
        if (other != nullptr && other != this)
            FieldError(u"Duplicate field name '" + std::u16string(aName) + u"'");
    }
    fieldName_ = aName;
}

void TqxField::SetFieldKind(TqxFieldKind aValue) {
    if (dataSet_ != nullptr)
        dataSet_->CheckInactive();
    fieldKind_ = aValue;
}

void TqxField::SetSize(int32_t aValue) {
    if (dataSet_ != nullptr)
        dataSet_->CheckInactive();
    size_ = aValue;
}

// A field may not look up values in the data set it belongs to. The null test lets a detached
// field, whose dataSet_ is also null, have its lookup cleared without an error.
void TqxField::SetLookupDataSet(TqxBaseDataSet* aValue) {
    if (aValue == dataSet_ && aValue != nullptr)
        FieldError(u"Circular datalinks are not allowed");
    if (lookupDataSet_ != nullptr)
        lookupDataSet_->RemoveFreeNotification(this);
    lookupDataSet_ = aValue;
    // Asks to be told when the lookup set is destroyed; Notification then drops the pointer, which
    // would otherwise dangle.
    if (lookupDataSet_ != nullptr)
        lookupDataSet_->FreeNotification(this);
}

void TqxField::Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation) {
    TqxComponent_BCB::Notification(aComponent, aOperation);
    // The cast turns the lookup set's pointer into the same base type as aComponent, so the two
    // addresses can be compared. Removal of other components leaves the link alone.
    if (aOperation == opRemove && lookupDataSet_ != nullptr &&
        aComponent == static_cast<TqxComponent_BCB*>(lookupDataSet_))
        lookupDataSet_ = nullptr;
}

std::u16string TqxField::DisplayName() const {
    return displayLabel_.empty() ? fieldName_ : displayLabel_;
}

// Control never comes back from here: either the data set raises the error or the throw below
// does. Callers depend on this, for example GetData, which uses dataSet_ straight after its null
// check.
void TqxField::FieldError(std::u16string_view aText) const {
    if (dataSet_ != nullptr)
        dataSet_->RaiseFieldError(*this, aText);
    std::u16string text = u"<nil pointer> (FieldName: " + FullName() + u"): ";
    text += aText;
    throw EqxDataSetError(std::u16string_view(text));
}

// False means the field is null, and the readers below then ignore what the buffer holds.
bool TqxField::GetData(void* aBuffer, bool aNativeFormat) {
    if (dataSet_ == nullptr)
        FieldError(u"Field has no dataset");
    return dataSet_->GetFieldData(this, aBuffer, aNativeFormat);
}

void TqxField::SetData(const void* aBuffer, bool aNativeFormat) {
    if (dataSet_ == nullptr)
        FieldError(u"Field has no dataset");
    dataSet_->SetFieldData(this, aBuffer, aNativeFormat);
}

// Refills buffer_ from zeroed bytes, so nothing of an earlier, longer value remains. Each call
// overwrites the last result and ends any view or pointer taken into buffer_.
bool TqxField::ReadData() {
    buffer_.assign(DataSize(), 0);
    return GetData(buffer_.data());
}

// Prefers a pointer supplied by the data set, which saves a copy, and falls back to ReadData. Null
// is returned for a null value. The pointer is borrowed, so decode it at once and do not keep it
// across another read. Without a data set the fallback raises the error from GetData.
const uint8_t* TqxField::ValueBytes() {
    const uint8_t* data = nullptr;
    if (dataSet_ != nullptr && dataSet_->GetFieldBytes(this, data))
        return data;
    return ReadData() ? buffer_.data() : nullptr;
}

bool TqxField::IsNull() {
    // A field with no fixed data size has no bytes to fetch, so its variant decides. In the other
    // case this does a full read and replaces buffer_.
    if (DataSize() == 0)
        return GetAsVariant().IsNull();
    return !ReadData();
}

TqxVariant TqxField::OldValue() {
    if (dataSet_ == nullptr)
        FieldError(u"Field has no dataset");
    // The state object lives until the return value has been built, so GetAsVariant reads while
    // dsOldValue is in force. NewValue works the same way with dsNewValue.
    TqxDataSetTempState state(*dataSet_, dsOldValue);
    return GetAsVariant();
}

TqxVariant TqxField::NewValue() {
    if (dataSet_ == nullptr)
        FieldError(u"Field has no dataset");
    TqxDataSetTempState state(*dataSet_, dsNewValue);
    return GetAsVariant();
}

// This and the typed getters below turn null into an empty or zero value. A caller that must tell
// null from 0 or from empty text needs IsNull or GetAsVariant.
std::u16string TqxField::GetAsString() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? std::u16string() : value.AsString();
}

void TqxField::SetAsStringValue(std::u16string_view aValue) {
    SetAsVariant(TqxVariant(aValue));
}

// Goes through the wide text, so subclasses that change only GetAsString or GetAsVariant get a
// matching 8-bit form.
std::string TqxField::GetAsAnsiString() {
    return qxWideStringToString(GetAsString(), threadCodePage());
}

void TqxField::SetAsAnsiStringValue(std::string_view aValue) {
    SetAsStringValue(qxStringToWideString(aValue, threadCodePage()));
}

int32_t TqxField::GetAsInteger() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? 0 : value.AsInteger();
}

int64_t TqxField::GetAsLargeInt() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? 0 : value.AsInt64();
}

double TqxField::GetAsFloat() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? 0 : value.AsDouble();
}

TqxCurrency TqxField::GetAsCurrency() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? TqxCurrency{} : value.AsCurrency();
}

bool TqxField::GetAsBoolean() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? false : value.AsBoolean();
}

TBcd TqxField::GetAsBCD() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? VarToBcd(TqxVariant()) : VarToBcd(value);
}

TqxDateTime TqxField::GetAsDateTime() {
    const TqxVariant value = GetAsVariant();
    return value.IsNull() ? TqxDateTime{} : value.AsDateTime();
}

// Both bounds are allowed values. The message shows the field's display name, which falls back to
// the field name when there is no label.
void TqxField::CheckRange(int64_t aValue, int64_t aMin, int64_t aMax) const {
    if (aValue < aMin || aValue > aMax)
        FieldError(qxFmt("%lld is not a valid value for field '%s'. The allowed range is %lld to "
                         "%lld",
                         (long long)aValue, qxU8(DisplayName()).c_str(), (long long)aMin,
                         (long long)aMax));
}

// Ends in FieldError and so never returns, which is why the catch blocks that call it need no
// return value.
void TqxField::ConversionError(const TqxVariant& aValue) const {
    FieldError(qxFmt("Cannot assign a value of type %s to field '%s' of type %s",
                     TqxVariant::TypeName(aValue.VarType()), qxU8(DisplayName()).c_str(),
                     qxU8(qxFieldTypeName(DataType())).c_str()));
}

// Only a type mismatch is reworded to name the field and its type; any other exception from the
// variant passes through unchanged.
double TqxField::VariantAsDouble(const TqxVariant& aValue) const {
    try {
        return aValue.AsDouble();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
}

int64_t TqxField::VariantAsInt64(const TqxVariant& aValue) const {
    try {
        return aValue.AsInt64();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
}

// ---- Texts ---------------------------------------------------------------------------------

TqxStringField::TqxStringField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftString);
    SetSize(20);
}

std::string TqxStringField::GetAsAnsiString() {
    if (!ReadData())
        return {};
    // The max guards the conversion to size_t: a Size of -1 would otherwise become a huge limit
    // instead of 0.
    return std::string(cString(buffer_, size_t(std::max(Size(), 0))));
}

// Text longer than Size bytes is cut without an error: with a Size of 20, a 25-byte text keeps its
// first 20 bytes. The rest of the image stays 0, which is where reading stops. DataSize() must be
// at least Size() for the copy to fit.
void TqxStringField::SetAsAnsiStringValue(std::string_view aValue) {
    std::vector<uint8_t> data(DataSize(), 0);
    const size_t length = std::min(aValue.size(), size_t(std::max(Size(), 0)));
    std::memcpy(data.data(), aValue.data(), length);
    SetData(data.data());
}

std::u16string TqxStringField::GetAsString() {
    // From the data set in one step where it can; else decoded straight from
    // the field's buffer, without an 8-bit copy.
    std::u16string text;
    bool present = false;
    // The return value says whether the data set could serve the text at all, and present says
    // whether the field had a value. Only a false return leads on to the buffer read below.
    if (DataSet() != nullptr && DataSet()->GetFieldText(this, text, present)) {
        if (!present)
            text.clear();
        return text;
    }
    if (!ReadData())
        return {};
    return qxStringToWideString(cString(buffer_, size_t(std::max(Size(), 0))), threadCodePage());
}

// The text is converted before it is cut, so Size limits bytes in the thread's code page and not
// UTF-16 units.
void TqxStringField::SetAsStringValue(std::u16string_view aValue) {
    SetAsAnsiStringValue(qxWideStringToString(aValue, threadCodePage()));
}

// Keeps null apart from empty text, which GetAsString returns alike.
TqxVariant TqxStringField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    return TqxVariant(
        qxStringToWideString(cString(buffer_, size_t(std::max(Size(), 0))), threadCodePage()));
}

void TqxStringField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        Clear();
    else
        SetAsStringValue(aValue.AsString());
}

TqxWideStringField::TqxWideStringField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftWideString);
    SetSize(20);
}

std::u16string TqxWideStringField::GetAsString() {
    if (!ReadData())
        return {};
    std::u16string text;
    // Stops at a 0 unit, at Size units or at the end of the buffer, whichever comes first. Testing
    // i + 1 keeps the two-byte read inside a buffer of odd length.
    for (size_t i = 0; i + 1 < buffer_.size() && text.size() < size_t(std::max(Size(), 0));
         i += 2) {
        const char16_t unit = char16_t(qxGetLE16(&buffer_[i]));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}

// Size counts 16-bit units here, so the image needs two bytes for each and DataSize() must be at
// least twice Size. A character outside the basic plane takes two units. Longer text is cut
// without an error.
void TqxWideStringField::SetAsStringValue(std::u16string_view aValue) {
    std::vector<uint8_t> data(DataSize(), 0);
    const size_t length = std::min(aValue.size(), size_t(std::max(Size(), 0)));
    for (size_t i = 0; i < length; ++i)
        qxPutLE16(&data[i * 2], uint16_t(aValue[i]));
    SetData(data.data());
}

TqxVariant TqxWideStringField::GetAsVariant() {
    // Null has to be settled first, because GetAsString returns empty text both for null and for a
    // stored empty string.
    if (IsNull())
        return TqxVariant::Null();
    return TqxVariant(GetAsString());
}

void TqxWideStringField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        Clear();
    else
        SetAsStringValue(aValue.AsString());
}

TqxGuidField::TqxGuidField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftGuid);
    // GUID text in braces has 38 characters: 32 hex digits, 4 hyphens and 2 braces.
    SetSize(38);
}

TqxVariant TqxGuidField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    return TqxVariant(qxStringToWideString(cString(buffer_, 38), threadCodePage()));
}

void TqxGuidField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    const std::u16string text = aValue.AsString();
    // Empty text clears the field instead of failing as a malformed GUID.
    if (text.empty()) {
        Clear();
        return;
    }
    TGUID guid;
    if (!qxTryStrToGuid(text, guid))
        FieldError(u"'" + text + u"' is not a valid GUID value");
    // The parsed GUID is formatted again, so the stored spelling comes from qxGuidToStr and not
    // from the caller's text. Equal GUIDs typed differently are therefore stored alike.
    const std::string canonical = qxU8(qxGuidToStr(guid));
    std::vector<uint8_t> data(DataSize(), 0);
    std::memcpy(data.data(), canonical.data(), std::min<size_t>(canonical.size(), 38));
    SetData(data.data());
}

// ---- Integers ---------------------------------------------------------------------------

namespace {

// The stored width in bytes and the inclusive value range of an integer field type. SetAsVariant
// checks against the range first and then writes that many bytes.
struct TIntegerShape {
    uint32_t width;
    bool isSigned;
    int64_t min;
    int64_t max;
};

TIntegerShape integerShape(TFieldType aType) {
    switch (aType) {
    case ftShortint:
        return {1, true, INT8_MIN, INT8_MAX};
    case ftByte:
        return {1, false, 0, UINT8_MAX};
    case ftSmallint:
        return {2, true, INT16_MIN, INT16_MAX};
    case ftWord:
        return {2, false, 0, UINT16_MAX};
    case ftLongWord:
        return {4, false, 0, UINT32_MAX};
    case ftLargeint:
        return {8, true, INT64_MIN, INT64_MAX};
    default: // ftInteger, ftAutoInc
        return {4, true, INT32_MIN, INT32_MAX};
    }
}

} // namespace

TqxIntegerField::TqxIntegerField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftInteger);
}

// The data type alone selects width and sign, which is why the subclasses below need only set it.
// The casts restore the sign after the unsigned read: bytes FF FF give -1 as ftSmallint but 65535
// as ftWord.
TqxVariant TqxIntegerField::GetAsVariant() {
    const uint8_t* data = ValueBytes();
    if (data == nullptr)
        return TqxVariant::Null();
    switch (DataType()) {
    case ftShortint:
        return TqxVariant(int8_t(data[0]));
    case ftByte:
        return TqxVariant(uint8_t(data[0]));
    case ftSmallint:
        return TqxVariant(int16_t(qxGetLE16(data)));
    case ftWord:
        return TqxVariant(uint16_t(qxGetLE16(data)));
    case ftLongWord:
        return TqxVariant(uint32_t(qxGetLE32(data)));
    case ftLargeint:
        return TqxVariant(int64_t(qxGetLE64(data)));
    default:
        return TqxVariant(int32_t(qxGetLE32(data)));
    }
}

// The narrower types are decoded directly, without building a variant, and null gives 0.
int32_t TqxIntegerField::GetAsInteger() {
    // A 32-bit unsigned or 64-bit value may not fit: the variant checks it.
    if (DataType() == ftLongWord || DataType() == ftLargeint)
        return TqxField::GetAsInteger();
    const uint8_t* data = ValueBytes();
    if (data == nullptr)
        return 0;
    switch (DataType()) {
    case ftShortint:
        return int8_t(data[0]);
    case ftByte:
        return data[0];
    case ftSmallint:
        return int16_t(qxGetLE16(data));
    case ftWord:
        return qxGetLE16(data);
    default:
        return int32_t(qxGetLE32(data));
    }
}

void TqxIntegerField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    const TIntegerShape shape = integerShape(DataType());
    int64_t value = 0;
    // Unsigned 64-bit values are tested first, because one above INT64_MAX cannot be held in the
    // signed value used from here on.
    if (const uint64_t* unsignedValue = aValue.GetIf<uint64_t>()) {
        if (*unsignedValue > uint64_t(INT64_MAX))
            FieldError(qxFmt("%llu is not a valid value for field '%s'",
                             (unsigned long long)*unsignedValue, qxU8(DisplayName()).c_str()));
        value = int64_t(*unsignedValue);
    } else if (aValue.IsString()) {
        // Text is converted without the wrapper, so a failure surfaces as the variant raised it
        // and not as a type mismatch on this field.
        value = aValue.AsInt64();
    } else {
        value = VariantAsInt64(aValue);
    }
    // Must come before the narrowing casts below, which drop high bits silently: 300 in an ftByte
    // field would be stored as 44. Negative values that pass are stored in two's complement, so -2
    // in an ftSmallint field becomes the bytes FE FF.
    CheckRange(value, shape.min, shape.max);
    uint8_t data[8] = {};
    switch (shape.width) {
    case 1:
        data[0] = uint8_t(value);
        break;
    case 2:
        qxPutLE16(data, uint16_t(value));
        break;
    case 4:
        qxPutLE32(data, uint32_t(value));
        break;
    default:
        qxPutLE64(data, uint64_t(value));
        break;
    }
    SetData(data);
}

TqxSmallintField::TqxSmallintField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftSmallint);
}
TqxShortintField::TqxShortintField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftShortint);
}
TqxWordField::TqxWordField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftWord);
}
TqxByteField::TqxByteField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftByte);
}
TqxLongWordField::TqxLongWordField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftLongWord);
}
TqxLargeintField::TqxLargeintField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftLargeint);
}
TqxAutoIncField::TqxAutoIncField(TqxComponent_BCB* aOwner) : TqxIntegerField(aOwner) {
    SetDataType(ftAutoInc);
}
TqxUnsignedAutoIncField::TqxUnsignedAutoIncField(TqxComponent_BCB* aOwner)
    : TqxAutoIncField(aOwner) {}

// The data type is still ftAutoInc, which the inherited version would read as signed. Here the
// same four bytes FF FF FF FF give 4294967295 instead of -1.
TqxVariant TqxUnsignedAutoIncField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    return TqxVariant(uint32_t(qxGetLE32(buffer_.data())));
}

void TqxUnsignedAutoIncField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    const int64_t value = VariantAsInt64(aValue);
    // The value is still 64 bits wide here, so negative numbers and those above 4294967295 are
    // caught before the cast to 32 bits.
    CheckRange(value, 0, UINT32_MAX);
    uint8_t data[4];
    qxPutLE32(data, uint32_t(value));
    SetData(data);
}

// ---- Boolean and floats ---------------------------------------------------------------------

TqxBooleanField::TqxBooleanField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftBoolean);
}

TqxVariant TqxBooleanField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    // The stored form is a 16-bit word in which any nonzero value counts as true. Writing uses
    // 0xFFFF for true.
    return TqxVariant(qxGetLE16(buffer_.data()) != 0);
}

void TqxBooleanField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    // Set beforehand because the conversion happens inside the try block; a type mismatch leaves
    // through ConversionError, so the default itself is never stored.
    bool value = false;
    try {
        value = aValue.AsBoolean();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
    uint8_t data[2];
    qxPutLE16(data, value ? 0xFFFF : 0);
    SetData(data);
}

namespace {

// The bits are copied with memcpy because reading a double through a cast byte pointer would break
// alignment and aliasing rules. Going through the little-endian integer fixes the byte order on
// any host. writeFieldDouble is the exact reverse.
double readFieldDouble(const uint8_t* aData) {
    const uint64_t bits = qxGetLE64(aData);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

void writeFieldDouble(uint8_t* aData, double aValue) {
    uint64_t bits;
    std::memcpy(&bits, &aValue, 8);
    qxPutLE64(aData, bits);
}

} // namespace

TqxFloatField::TqxFloatField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftFloat);
}

TqxVariant TqxFloatField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    return TqxVariant(readFieldDouble(buffer_.data()));
}

void TqxFloatField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    const double value = VariantAsDouble(aValue);
    uint8_t data[8];
    writeFieldDouble(data, value);
    SetData(data);
}

TqxCurrencyField::TqxCurrencyField(TqxComponent_BCB* aOwner) : TqxFloatField(aOwner) {
    SetDataType(ftCurrency);
}

// The record holds a plain double, written by the inherited setter, and only reading turns it into
// a count of ten-thousandths: 1.5 becomes 15000 units.
TqxVariant TqxCurrencyField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    // nearbyint rounds half to even in the default rounding mode.
    const double units = std::nearbyint(readFieldDouble(buffer_.data()) * 10000.0);
    // Written as a negated comparison so that NaN, for which every comparison is false, is
    // rejected too. The limit lies just below 2^63, about 9.22e18, which keeps the cast to int64_t
    // defined.
    if (!(std::fabs(units) < 9.2e18))
        FieldError(u"Currency value out of range");
    return TqxVariant(TqxCurrency{int64_t(units)});
}

TqxExtendedField::TqxExtendedField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftExtended);
}

// The ten-byte image is handed out as a double, and the setter also starts from one, so values
// carry no more than double precision in either direction.
TqxVariant TqxExtendedField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    uint8_t image[10];
    std::memcpy(image, buffer_.data(), 10);
    return TqxVariant(qxExtendedToDouble(image));
}

void TqxExtendedField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    const double value = VariantAsDouble(aValue);
    uint8_t image[10];
    qxDoubleToExtended(value, image);
    SetData(image);
}

// ---- BCD ---------------------------------------------------------------------------------

TqxBCDField::TqxBCDField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftBCD);
    // Size means decimal places in this class, not a length: SetAsVariant uses it as the scale.
    SetSize(4);
}

TqxVariant TqxBCDField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    // The stored image has 34 bytes: precision, then sign and places, then 32 bytes of digits. It
    // is validated before it leaves, so a damaged record raises an error here rather than in later
    // BCD arithmetic.
    TBcd value;
    value.Precision = buffer_[0];
    value.SignSpecialPlaces = buffer_[1];
    std::memcpy(value.Fraction, &buffer_[2], 32);
    if (!IsValidBcd(value))
        FieldError(u"Invalid BCD value in the record");
    return TqxVariant(value);
}

void TqxBCDField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    TBcd value;
    try {
        value = VarToBcd(aValue);
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
    // With a precision of 0 or less the value is stored as converted, without fitting it to the
    // field's scale.
    if (precision_ > 0) {
        // The scale can be neither negative nor larger than the precision: a Size of 4 with a
        // precision of 3 gives 3.
        const int scale = std::clamp(Size(), 0, std::min(precision_, qxBcdMaxPlaces));
        // With precision 5 and scale 2, three integer digits fit: 123.456 is stored as 123.45,
        // while 1234.5 raises the overflow. Only the flag for lost leading digits is tested, so
        // lost decimals pass.
        TBcd fitted;
        // Decimals beyond the field's are dropped; integer digits that do
        // not fit are an overflow.
        if (BcdAlign(value, fitted, std::min(precision_, qxBcdMaxPrecision), scale) &
            qxBcdLeadingDigitsLost)
            throw EBcdOverflowException(u"BCD overflow");
        value = fitted;
    }
    uint8_t data[34];
    data[0] = value.Precision;
    data[1] = value.SignSpecialPlaces;
    std::memcpy(&data[2], value.Fraction, 32);
    SetData(data);
}

TqxFMTBCDField::TqxFMTBCDField(TqxComponent_BCB* aOwner) : TqxBCDField(aOwner) {
    SetDataType(ftFMTBcd);
    SetSize(8);
}

// ---- Dates and times ---------------------------------------------------------------------

TqxDateField::TqxDateField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftDate);
}

bool TqxDateField::ReadValue(TqxDateTime& aValue) {
    // The record holds a signed 32-bit day number. It is widened to 64 bits before the offset is
    // subtracted, so extreme stored values cannot overflow.
    const uint8_t* data = ValueBytes();
    if (data == nullptr)
        return false;
    // The day alone (qxTimeStampToDateTime with no time).
    aValue = TqxDateTime{double(int64_t(int32_t(qxGetLE32(data))) - qxDateDelta)};
    return true;
}

TqxVariant TqxDateField::GetAsVariant() {
    return dateTimeOrNull([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

TqxDateTime TqxDateField::GetAsDateTime() {
    return dateTimeOrZero([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

void TqxDateField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    TqxDateTime value;
    try {
        value = aValue.AsDateTime();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
    // Only the day part of the stamp is stored, so any time of day in the value is dropped. Day
    // numbers below 1 are refused, so a successful write stores a positive one.
    const TqxTimeStamp stamp = qxDateTimeToTimeStamp(value.days);
    if (stamp.Date < 1)
        FieldError(u"Invalid argument to date encode");
    uint8_t data[4];
    qxPutLE32(data, uint32_t(stamp.Date));
    SetData(data);
}

TqxTimeField::TqxTimeField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftTime);
}

bool TqxTimeField::ReadValue(TqxDateTime& aValue) {
    const uint8_t* data = ValueBytes();
    if (data == nullptr)
        return false;
    // The record holds milliseconds, which become a fraction of a day: 43200000 is noon, or 0.5.
    const int32_t ms = int32_t(qxGetLE32(data));
    aValue = TqxDateTime{double(ms) / double(qxMSecsPerDay)};
    return true;
}

TqxVariant TqxTimeField::GetAsVariant() {
    return dateTimeOrNull([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

TqxDateTime TqxTimeField::GetAsDateTime() {
    return dateTimeOrZero([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

void TqxTimeField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    TqxDateTime value;
    try {
        value = aValue.AsDateTime();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
    uint8_t data[4];
    // Takes only the time part of the stamp; the date in the value is discarded.
    qxPutLE32(data, uint32_t(qxDateTimeToTimeStamp(value.days).Time));
    SetData(data);
}

TqxDateTimeField::TqxDateTimeField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftDateTime);
}

bool TqxDateTimeField::ReadValue(TqxDateTime& aValue) {
    const uint8_t* data = ValueBytes();
    if (data == nullptr)
        return false;
    // Date and time are stored together as one count of milliseconds held in a double. The negated
    // test rejects NaN as well as values too large for int64_t, and the cast then drops any
    // fraction of a millisecond.
    const double ms = readFieldDouble(data);
    if (!(std::fabs(ms) < 9.0e18))
        FieldError(u"Invalid date-time value in the record");
    aValue = TqxDateTime{qxTimeStampToDateTime(qxMSecsToTimeStamp(int64_t(ms)))};
    return true;
}

TqxVariant TqxDateTimeField::GetAsVariant() {
    return dateTimeOrNull([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

TqxDateTime TqxDateTimeField::GetAsDateTime() {
    return dateTimeOrZero([this](TqxDateTime& aValue) { return ReadValue(aValue); });
}

void TqxDateTimeField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    TqxDateTime value;
    try {
        value = aValue.AsDateTime();
    } catch (const EVariantTypeCastError&) {
        ConversionError(aValue);
    }
    uint8_t data[8];
    // The reverse of ReadValue: days become a stamp, the stamp becomes milliseconds, and those are
    // written as a double.
    writeFieldDouble(data, qxTimeStampToMSecs(qxDateTimeToTimeStamp(value.days)));
    SetData(data);
}

// ---- Bytes and Variants ------------------------------------------------------------------

TqxBytesField::TqxBytesField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftBytes);
    SetSize(16);
}

TqxVariant TqxBytesField::GetAsVariant() {
    if (!ReadData())
        return TqxVariant::Null();
    // Returns the full width of the field, padding included: 3 bytes written to a field with a
    // DataSize() of 16 read back as 16 bytes, the last 13 of them 0.
    return TqxVariant(TqxVariant::TBytes(buffer_.begin(), buffer_.end()));
}

void TqxBytesField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    TqxVariant::TBytes bytes;
    // Text is stored as its 8-bit bytes with no parsing, so "0A" gives two character bytes and not
    // the single byte 10.
    if (aValue.IsString()) {
        const std::string text = aValue.AsAnsiString();
        bytes.assign(text.begin(), text.end());
    } else {
        try {
            bytes = aValue.AsBytes();
        } catch (const EVariantTypeCastError&) {
            ConversionError(aValue);
        }
    }
    std::vector<uint8_t> data(DataSize(), 0);
    // Shorter input leaves zeros at the end, and longer input is cut to the field's width without
    // an error.
    std::memcpy(data.data(), bytes.data(), std::min(bytes.size(), data.size()));
    SetData(data.data());
}

TqxVariantField::TqxVariantField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftVariant);
}

TqxVariant TqxVariantField::GetAsVariant() {
    // The buffer passed here is a TqxVariant object and not a byte image, so the data set must
    // fill it as one. SetAsVariant likewise passes the address of the caller's variant.
    TqxVariant value;
    if (!GetData(&value))
        return TqxVariant::Null();
    return value;
}

void TqxVariantField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        Clear();
    else
        SetData(&aValue);
}
