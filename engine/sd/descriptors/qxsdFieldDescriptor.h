// Field descriptors: one column of a table.
//
// A field has a name (the name rule, code qxeInvalidFieldName), a type, units and decimals
// (normalised by SetupField), a place in the record buffer (offset and
// length, kept by the fields descriptor), a required flag, an optional
// default value and validations, an optional locale, and a flag that hides
// it from clients.
//
// Field body, after the item head (name, description, type, units, decimals
// and the required flag are written ahead of it by the fields descriptor):
//
//   Integer   body version: 3, or 1 for clients below 20000
//   Integer   fdOffset
//   Integer   fdLength
//   Boolean   a default value follows: String class name, its own stream
//   Boolean   fdNoClientAccess
//   version 2 on: the locale part of the localized item
//   version 3:    Boolean validations follow: String class name, their stream
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/keys/qxsdFieldsSource.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxBaseDefaultValueDescriptor;
class TqxFieldValidationsDescriptor;
class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxFieldDescriptorException, EqxLocalizedDictionaryItemException);

// Whether two field types hold compatible values: the same type, or both in
// one of {Word32, AutoInc, RecRev}, {Currency, BCD, FmtBCD}, {DateTime,
// Interval} and the four BLOB types.
bool qxFieldTypesCompatible(TqxFieldType a, TqxFieldType b);
inline bool qxIsBlobFieldType(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}
bool qxIsStringFieldType(TqxFieldType aType);

class TqxFieldDescriptor : public TqxLocalizedDictionaryItem, public IqxFieldDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxFieldDescriptor, TqxPersistent*, std::u16string_view,
                                    std::u16string_view, TqxFieldType, int32_t, int32_t, bool>;
    QX_CLASS_FAMILY_ROOT(TqxFieldDescriptor, TqxLocalizedDictionaryItem)

public:
    // Checks the name (qxeInvalidFieldName) and normalises the figures with SetupField.
    TqxFieldDescriptor(TqxPersistent* aParent, std::u16string_view aName, std::u16string_view aDesc,
                       TqxFieldType aType, int32_t aUnits, int32_t aDecimals, bool aRequired);
    ~TqxFieldDescriptor() override;

    // Normalises units, decimals and the required flag for a type and gives
    // the byte length in the record (see the table in the field buffer unit).
    static void SetupField(TqxFieldType aType, int32_t& aUnits, int32_t& aDecimals, bool& aRequired,
                           int32_t& aLength);
    // SetupField on the field's own figures.
    void UpdateSetup();

    const std::u16string& Name() const { return fdName; }
    const std::u16string& NameLowerCase() const { return fdNameLowerCase; }
    int32_t Number() const { return fdNumber; }
    const std::u16string& Description() const { return fdDesc; }
    void SetDescription(std::u16string_view aDesc);
    TqxFieldType Type() const { return fdType; }
    int32_t Units() const { return fdUnits; }
    int32_t Decimals() const { return fdDecPl; }
    // Read-only check; the figure as given. The setup is re-run by the caller
    // (UpdateSetup, or the fields descriptor's UpdateSetupAndOffsets, which
    // also moves the fields behind).
    void SetType(TqxFieldType aType);
    void SetUnits(int32_t aUnits);
    void SetDecimals(int32_t aDecimals);
    int32_t Offset() const { return fdOffset; }
    int32_t Length() const { return fdLength; }
    bool Required() const { return fdRequired; }
    // Read-only check; NOT NULL.
    void SetRequired(bool aValue);
    bool NoClientAccess() const { return fdNoClientAccess; }
    void SetNoClientAccess(bool aValue);

    // Read-only check, name rule (qxeInvalidFieldName), and no other field of that name
    // (qxeNameNotUnique, also the field's own name in another case).
    void ChangeName(std::u16string_view aNewName);

    TqxBaseDefaultValueDescriptor* DefaultValue() const { return fdDefaultValue.get(); }
    // Read-only check; replaces the default by one of the class (nullptr: the
    // constant default, found by its registered name).
    TqxBaseDefaultValueDescriptor* AddDefaultValue(const TqxClass* aClass = nullptr);
    void RemoveDefaultValue();
    TqxFieldValidationsDescriptor* Validations() const { return fdValidations.get(); }
    TqxFieldValidationsDescriptor* AddValidations(const TqxClass* aClass = nullptr);
    void RemoveValidations();
    TqxFieldValidationsDescriptor* EnsureValidations();

    // The field's bytes as a variant; nullptr gives Null.
    TqxVariant fdGetBufferAsVariant(const uint8_t* aFieldBuffer);
    // Empty and Null zero-fill the field's bytes; a failed conversion leaves
    // them zero-filled and raises.
    void fdSetBufferAsVariant(uint8_t* aFieldBuffer, const TqxVariant& aValue);

    // "[number] name - Type", with "(units)" for byte arrays and strings and
    // "(units,decimals)" for FmtBCD.
    std::u16string ToString() const;

    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

    // IqxFieldDescriptor
    std::u16string GetFieldName() override { return fdName; }
    TqxFieldType GetFieldType() override { return fdType; }
    int32_t GetFieldUnits() override { return fdUnits; }
    int32_t GetFieldDecimals() override { return fdDecPl; }
    TqxLocaleDescriptor* GetUsedLocaleDescriptor() override { return UsedLocaleDescriptor(); }
    uint16_t GetUsedStorageCodePage() override { return UsedStorageCodePage(); }

private:
    friend class TqxFieldsDescriptor;
    void SetName(std::u16string_view aName);

    std::u16string fdName;
    int32_t fdNumber = 0;
    std::u16string fdNameLowerCase;
    TqxFieldDescriptor* fdSameHashNext = nullptr;
    std::u16string fdDesc;
    TqxFieldType fdType;
    int32_t fdUnits;
    int32_t fdDecPl;
    int32_t fdOffset = 0;
    int32_t fdLength = 0;
    std::unique_ptr<TqxBaseDefaultValueDescriptor> fdDefaultValue;
    std::unique_ptr<TqxFieldValidationsDescriptor> fdValidations;
    bool fdRequired;
    bool fdNoClientAccess = false;
};
