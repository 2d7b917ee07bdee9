// How other layers read fields without knowing who holds them.
//
// IqxFieldDescriptor describes one field; IqxFieldsSource reads the fields
// of a buffer (a record, or a key in the key engines). Filter engines and the
// SQL filter and check statements evaluate through IqxFieldsSource; the
// fields descriptor, the key engines and the server cursors implement it.
// Neither interface is reference-counted: the implementer's owner keeps it
// alive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxLocaleDescriptor;

class IqxFieldDescriptor {
public:
    virtual std::u16string GetFieldName() = 0;
    virtual TqxFieldType GetFieldType() = 0;
    virtual int32_t GetFieldUnits() = 0;
    virtual int32_t GetFieldDecimals() = 0;
    // nullptr when the field has no locale.
    virtual TqxLocaleDescriptor* GetUsedLocaleDescriptor() = 0;
    // 0 without locale.
    virtual uint16_t GetUsedStorageCodePage() = 0;

protected:
    ~IqxFieldDescriptor() = default;
};

class IqxFieldsSource {
public:
    // The field's data in aBuffer: false for a bad field number. aData points
    // at the value (nullptr when null); aSize is the field's units, and for a
    // ShortString the stored length with aData behind the length byte.
    virtual bool GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                   const uint8_t* aBuffer, TqxFieldType& aType, int32_t& aSize,
                                   bool& aIsNull, const uint8_t*& aData, uint16_t& aCodePage) = 0;
    virtual TqxVariant GetFieldByIndexAsVariant(const uint8_t* aBuffer, int32_t aField) = 0;
    // Whether BLOB fields can be read through this source; when not, an SQL
    // filter treats a BLOB field as one that does not exist.
    virtual bool CanReadBlobs() = 0;
    // -1 when no field has the name (ignoring case).
    virtual int32_t GetFieldFromName(std::u16string_view aName) = 0;
    virtual int32_t GetFieldCount() = 0;
    virtual IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) = 0;
    // A member kept for the interface's order; record sources answer 0.
    virtual intptr_t GetSourceReserved() = 0;
    // Where the first field starts in the buffer: 0 for record buffers.
    virtual int32_t GetFirstFieldOffset() = 0;

protected:
    ~IqxFieldsSource() = default;
};

// A fields source whose fields can also be set.
class IqxFieldsAccess : public IqxFieldsSource {
public:
    virtual void SetFieldFromVariant(uint8_t* aBuffer, int32_t aField,
                                     const TqxVariant& aValue) = 0;

protected:
    ~IqxFieldsAccess() = default;
};
