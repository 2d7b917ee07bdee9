// Fields: the values of a data set's records, one object per column (data
// fields) or per value the data set works out itself (calculated and lookup
// fields).
//
// A field holds no value: it reads and writes its value in the data set's
// record buffers through the data set's field-data steps, in the byte form of
// its type (qxFieldTypeDataSize in qxdsFieldType.h). Every accessor converts
// through TqxVariant, so a field's text, number and Value never disagree.
// Reading a null value gives Value Null, AsString an empty text and the
// numbers 0.
//
// A field is a component: default fields belong to their data set and go
// when it closes; persistent fields (made by a caller and given a data set)
// stay and are bound to the definition of their name when the data set opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/db/dataset/qxdsFieldType.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/values/qxllVariant.h"

class TqxBaseDataSet;

// Data fields are the cursor's columns; calculated fields are computed by
// OnCalcFields; lookup fields show a value of another data set's record;
// internal calculated fields are computed by the cursor and kept with the
// record.
enum TqxFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

class TqxField : public TqxComponent_BCB {
    QX_CLASS(TqxField, TqxComponent_BCB)
public:
    explicit TqxField(TqxComponent_BCB* aOwner);
    // Leaves its data set.
    void BeforeDestruction() override;

    // ---- What the field is ------------------------------------------------------
    TqxBaseDataSet* DataSet() const { return dataSet_; }
    // Joins aDataSet's fields (leaving those of the one before); both must be
    // closed.
    void SetDataSet(TqxBaseDataSet* aDataSet);
    const std::u16string& FieldName() const { return fieldName_; }
    void SetFieldName(std::u16string_view aName);
    // The column's number from 1; 0 for calculated and lookup fields and for
    // an unbound field.
    int FieldNo() const { return fieldNo_; }
    TqxFieldKind FieldKind() const { return fieldKind_; }
    void SetFieldKind(TqxFieldKind aValue);
    bool Calculated() const { return fieldKind_ == fkCalculated; }
    bool Lookup() const { return fieldKind_ == fkLookup; }
    TFieldType DataType() const { return dataType_; }
    // Characters of a text, bytes of a byte array, decimals of a BCD number.
    int32_t Size() const { return size_; }
    void SetSize(int32_t aValue);
    // The bytes the value takes in a record buffer.
    virtual uint32_t DataSize() const { return qxFieldTypeDataSize(dataType_, size_); }
    std::u16string DisplayLabel() const { return displayLabel_; }
    void SetDisplayLabel(std::u16string_view aValue) { displayLabel_ = aValue; }
    // The label, else the name.
    std::u16string DisplayName() const;
    std::u16string FullName() const { return fieldName_; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool aValue) { readOnly_ = aValue; }
    bool Required() const { return required_; }
    void SetRequired(bool aValue) { required_ = aValue; }
    bool Visible() const { return visible_; }
    void SetVisible(bool aValue) { visible_ = aValue; }
    // A BLOB field's value was written since the record was read.
    bool Modified() const { return modified_; }
    void SetModified(bool aValue) { modified_ = aValue; }
    // Where a calculated or lookup field keeps its flag byte and value in
    // the calculated-field area of a record buffer.
    uint32_t Offset() const { return offset_; }

    // ---- Lookup fields ------------------------------------------------------------
    // The ";"-separated fields of this data set whose values are looked up...
    const std::u16string& KeyFields() const { return keyFields_; }
    void SetKeyFields(std::u16string_view aValue) { keyFields_ = aValue; }
    // ...in these fields of the lookup data set, which gives the value of its
    // result field.
    TqxBaseDataSet* LookupDataSet() const { return lookupDataSet_; }
    void SetLookupDataSet(TqxBaseDataSet* aValue);
    const std::u16string& LookupKeyFields() const { return lookupKeyFields_; }
    void SetLookupKeyFields(std::u16string_view aValue) { lookupKeyFields_ = aValue; }
    const std::u16string& LookupResultField() const { return lookupResultField_; }
    void SetLookupResultField(std::u16string_view aValue) { lookupResultField_ = aValue; }

    // ---- The value ------------------------------------------------------------------
    bool IsNull();
    TqxVariant Value() { return GetAsVariant(); }
    void SetValue(const TqxVariant& aValue) { SetAsVariant(aValue); }
    TqxVariant AsVariant() { return GetAsVariant(); }
    std::u16string AsString() { return GetAsString(); }
    void SetAsString(std::u16string_view aValue) { SetAsStringValue(aValue); }
    std::u16string AsWideString() { return GetAsWideString(); }
    void SetAsWideString(std::u16string_view aValue) { SetAsWideStringValue(aValue); }
    // The text in the thread's code page.
    std::string AsAnsiString() { return GetAsAnsiString(); }
    void SetAsAnsiString(std::string_view aValue) { SetAsAnsiStringValue(aValue); }
    int32_t AsInteger() { return GetAsInteger(); }
    void SetAsInteger(int32_t aValue) { SetAsVariant(TqxVariant(aValue)); }
    int64_t AsLargeInt() { return GetAsLargeInt(); }
    void SetAsLargeInt(int64_t aValue) { SetAsVariant(TqxVariant(aValue)); }
    double AsFloat() { return GetAsFloat(); }
    void SetAsFloat(double aValue) { SetAsVariant(TqxVariant(aValue)); }
    TqxCurrency AsCurrency() { return GetAsCurrency(); }
    void SetAsCurrency(TqxCurrency aValue) { SetAsVariant(TqxVariant(aValue)); }
    bool AsBoolean() { return GetAsBoolean(); }
    void SetAsBoolean(bool aValue) { SetAsVariant(TqxVariant(aValue)); }
    TBcd AsBCD() { return GetAsBCD(); }
    void SetAsBCD(const TBcd& aValue) { SetAsVariant(TqxVariant(aValue)); }
    TqxDateTime AsDateTime() { return GetAsDateTime(); }
    void SetAsDateTime(TqxDateTime aValue) { SetAsVariant(TqxVariant(aValue)); }
    // Makes the value null.
    void Clear() { SetData(nullptr); }
    // The value before the edit began, and the one being written (the data
    // set's old-value and new-value states).
    TqxVariant OldValue();
    TqxVariant NewValue();

    // ---- The byte form ------------------------------------------------------------------
    // Reads the value into aBuffer (DataSize bytes); false when it is null.
    // aNativeFormat false gives dates and times as a date-time double and
    // ftBCD as a 64-bit currency.
    bool GetData(void* aBuffer, bool aNativeFormat = true);
    // Writes the value from aBuffer; nullptr makes it null.
    void SetData(const void* aBuffer, bool aNativeFormat = true);

    // Raises the data set's error naming this field ("<data set> (FieldName:
    // <name>): <text>").
    [[noreturn]] void FieldError(std::u16string_view aText) const;

protected:
    friend class TqxBaseDataSet;

    // The conversions; the base ones go through the Variant.
    virtual TqxVariant GetAsVariant() = 0;
    virtual void SetAsVariant(const TqxVariant& aValue) = 0;
    virtual std::u16string GetAsString();
    virtual void SetAsStringValue(std::u16string_view aValue);
    virtual std::u16string GetAsWideString() { return GetAsString(); }
    virtual void SetAsWideStringValue(std::u16string_view aValue) { SetAsStringValue(aValue); }
    virtual std::string GetAsAnsiString();
    virtual void SetAsAnsiStringValue(std::string_view aValue);
    virtual int32_t GetAsInteger();
    virtual int64_t GetAsLargeInt();
    virtual double GetAsFloat();
    virtual TqxCurrency GetAsCurrency();
    virtual bool GetAsBoolean();
    virtual TBcd GetAsBCD();
    virtual TqxDateTime GetAsDateTime();

    // Forgets a lookup data set that goes away.
    void Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation) override;
    // Reads the byte form into buffer_ (sized to DataSize); false when null.
    bool ReadData();
    // The byte form (DataSize bytes): straight from the data set's record
    // where it keeps the value so (GetFieldBytes), else read into buffer_;
    // nullptr when null. Valid until the record or buffer_ changes.
    const uint8_t* ValueBytes();
    void SetDataType(TFieldType aValue) { dataType_ = aValue; }
    // "<value> is not a valid value for field '<name>'..." for an integer
    // outside [aMin, aMax].
    void CheckRange(int64_t aValue, int64_t aMin, int64_t aMax) const;
    // Raised for a Variant the field cannot take.
    [[noreturn]] void ConversionError(const TqxVariant& aValue) const;
    // The value as a number, or ConversionError for one that is none.
    double VariantAsDouble(const TqxVariant& aValue) const;
    int64_t VariantAsInt64(const TqxVariant& aValue) const;

    std::vector<uint8_t> buffer_;

private:
    TqxBaseDataSet* dataSet_ = nullptr;
    std::u16string fieldName_;
    std::u16string displayLabel_;
    TqxFieldKind fieldKind_ = fkData;
    TFieldType dataType_ = ftUnknown;
    int32_t size_ = 0;
    int fieldNo_ = 0;
    uint32_t offset_ = 0;
    bool readOnly_ = false;
    bool required_ = false;
    bool visible_ = true;
    bool modified_ = false;
    std::u16string keyFields_;
    TqxBaseDataSet* lookupDataSet_ = nullptr;
    std::u16string lookupKeyFields_;
    std::u16string lookupResultField_;
};

// ---- Texts ---------------------------------------------------------------------------

// 8-bit text of Size characters in the thread's code page (ftString,
// ftFixedChar). A longer text is cut to Size characters.
class TqxStringField : public TqxField {
    QX_CLASS(TqxStringField, TqxField)
public:
    explicit TqxStringField(TqxComponent_BCB* aOwner);
    // Whether the engine converts the text between the thread's code page and
    // the column's storage code page.
    bool Transliterate() const { return transliterate_; }
    void SetTransliterate(bool aValue) { transliterate_ = aValue; }
    bool FixedChar() const { return DataType() == ftFixedChar; }
    void SetFixedChar(bool aValue) { SetDataType(aValue ? ftFixedChar : ftString); }

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
    std::u16string GetAsString() override;
    void SetAsStringValue(std::u16string_view aValue) override;
    std::string GetAsAnsiString() override;
    void SetAsAnsiStringValue(std::string_view aValue) override;

private:
    bool transliterate_ = true;
};

// UTF-16 text of Size units (ftWideString).
class TqxWideStringField : public TqxField {
    QX_CLASS(TqxWideStringField, TqxField)
public:
    explicit TqxWideStringField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
    std::u16string GetAsString() override;
    void SetAsStringValue(std::u16string_view aValue) override;
};

// 38 characters in braces (ftGuid); a text that is not a GUID is refused.
class TqxGuidField : public TqxField {
    QX_CLASS(TqxGuidField, TqxField)
public:
    explicit TqxGuidField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};

// ---- Numbers ---------------------------------------------------------------------------

// The integer kinds by width; the class's type says width and sign. Values
// outside the type's range are refused.
class TqxIntegerField : public TqxField {
    QX_CLASS(TqxIntegerField, TqxField)
public:
    explicit TqxIntegerField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    // Read straight from the record where the value always fits.
    int32_t GetAsInteger() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};
class TqxSmallintField : public TqxIntegerField {
    QX_CLASS(TqxSmallintField, TqxIntegerField)
public:
    explicit TqxSmallintField(TqxComponent_BCB* aOwner);
};
class TqxShortintField : public TqxIntegerField {
    QX_CLASS(TqxShortintField, TqxIntegerField)
public:
    explicit TqxShortintField(TqxComponent_BCB* aOwner);
};
class TqxWordField : public TqxIntegerField {
    QX_CLASS(TqxWordField, TqxIntegerField)
public:
    explicit TqxWordField(TqxComponent_BCB* aOwner);
};
class TqxByteField : public TqxIntegerField {
    QX_CLASS(TqxByteField, TqxIntegerField)
public:
    explicit TqxByteField(TqxComponent_BCB* aOwner);
};
class TqxLongWordField : public TqxIntegerField {
    QX_CLASS(TqxLongWordField, TqxIntegerField)
public:
    explicit TqxLongWordField(TqxComponent_BCB* aOwner);
};
class TqxLargeintField : public TqxIntegerField {
    QX_CLASS(TqxLargeintField, TqxIntegerField)
public:
    explicit TqxLargeintField(TqxComponent_BCB* aOwner);
};
// A signed 32-bit auto-increment value, read-only to callers.
class TqxAutoIncField : public TqxIntegerField {
    QX_CLASS(TqxAutoIncField, TqxIntegerField)
public:
    explicit TqxAutoIncField(TqxComponent_BCB* aOwner);
};
// The engine's auto-increment values are unsigned 32-bit numbers.
class TqxUnsignedAutoIncField : public TqxAutoIncField {
    QX_CLASS(TqxUnsignedAutoIncField, TqxAutoIncField)
public:
    explicit TqxUnsignedAutoIncField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    int32_t GetAsInteger() override { return TqxField::GetAsInteger(); }
    void SetAsVariant(const TqxVariant& aValue) override;
};

// 16 bits: 0 false, all ones true (any other non-zero reads true).
class TqxBooleanField : public TqxField {
    QX_CLASS(TqxBooleanField, TqxField)
public:
    explicit TqxBooleanField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};

// A double (ftFloat).
class TqxFloatField : public TqxField {
    QX_CLASS(TqxFloatField, TqxField)
public:
    explicit TqxFloatField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};
// A double holding an amount; its Value is the amount in 1/10000 units,
// rounded to the nearest (ties to even).
class TqxCurrencyField : public TqxFloatField {
    QX_CLASS(TqxCurrencyField, TqxFloatField)
public:
    explicit TqxCurrencyField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
};
// The 10-byte extended image of a double; reads back equal to the double.
class TqxExtendedField : public TqxField {
    QX_CLASS(TqxExtendedField, TqxField)
public:
    explicit TqxExtendedField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};

// A 34-byte TBcd of Precision digits and Size decimals (ftBCD, ftFMTBcd).
// Written values are fitted to them: decimals beyond Size are dropped,
// integer digits that do not fit raise "BCD overflow". Precision 0 keeps a
// value as it is.
class TqxBCDField : public TqxField {
    QX_CLASS(TqxBCDField, TqxField)
public:
    explicit TqxBCDField(TqxComponent_BCB* aOwner);
    int32_t Precision() const { return precision_; }
    void SetPrecision(int32_t aValue) { precision_ = aValue; }

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;

private:
    int32_t precision_ = 0;
};
class TqxFMTBCDField : public TqxBCDField {
    QX_CLASS(TqxFMTBCDField, TqxBCDField)
public:
    explicit TqxFMTBCDField(TqxComponent_BCB* aOwner);
};

// ---- Dates and times ---------------------------------------------------------------------

// A 32-bit day number, 1 = 0001-01-01 (the time of a date-time is dropped).
class TqxDateField : public TqxField {
    QX_CLASS(TqxDateField, TqxField)
public:
    explicit TqxDateField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    TqxDateTime GetAsDateTime() override;
    void SetAsVariant(const TqxVariant& aValue) override;

private:
    // False for null.
    bool ReadValue(TqxDateTime& aValue);
};
// 32-bit milliseconds since midnight (the date is dropped).
class TqxTimeField : public TqxField {
    QX_CLASS(TqxTimeField, TqxField)
public:
    explicit TqxTimeField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    TqxDateTime GetAsDateTime() override;
    void SetAsVariant(const TqxVariant& aValue) override;

private:
    // False for null.
    bool ReadValue(TqxDateTime& aValue);
};
// A double: day number x 86400000 + milliseconds (ftDateTime, ftTimeStamp).
class TqxDateTimeField : public TqxField {
    QX_CLASS(TqxDateTimeField, TqxField)
public:
    explicit TqxDateTimeField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    TqxDateTime GetAsDateTime() override;
    void SetAsVariant(const TqxVariant& aValue) override;

private:
    // False for null.
    bool ReadValue(TqxDateTime& aValue);
};

// ---- Bytes and Variants --------------------------------------------------------------------

// Size bytes; a shorter value is padded with zeros, a longer one cut.
class TqxBytesField : public TqxField {
    QX_CLASS(TqxBytesField, TqxField)
public:
    explicit TqxBytesField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};

// Any Variant. It has no byte form: its field data is a TqxVariant object
// (GetData and SetData take a TqxVariant*), and a data set that keeps none
// reads it as Null.
class TqxVariantField : public TqxField {
    QX_CLASS(TqxVariantField, TqxField)
public:
    explicit TqxVariantField(TqxComponent_BCB* aOwner);
    uint32_t DataSize() const override { return 0; }

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
};
