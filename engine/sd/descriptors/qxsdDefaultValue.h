// Default values: what value a field receives when a record is inserted or
// modified, where (server, client or both) and whether a field that already
// holds a value is overwritten.
//
// Five kinds exist: a constant (kept in the field's own byte format and
// brought in step when the field changes), the current local date or time, a
// new GUID, the current session user's name and an empty value. At run time a
// TqxDefaultValueHandler built for a table's fields and one place holds an
// engine per applicable default and fills record buffers.
//
// Base body, after the item head, for clients from 20000 on:
//   Ident "BDVD", Integer 1, Boolean apply on insert, Boolean apply on
//   modify, Boolean overwrite non-null, Boolean at server, Boolean at client
// (older clients get no body; a reader finding no identifier takes the
// defaults). Constant: the base body, Integer 1, then the constant's raw
// bytes, exactly the field's length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxFieldDescriptor;
class TqxFieldsDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseDefaultValueDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxConstDefaultValueDescriptorException,
                     EqxBaseDefaultValueDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseDefaultValueEngineException, EqxBaseException);

enum TqxApplyAt : uint8_t { aaServer, aaClient };
using TqxApplyAtSet = TqxSet<TqxApplyAt, 2>;

// What a default-value engine is created for: the cursor answers its
// session's user name (the server engine provides it).
class IqxDefaultValueCursor {
public:
    virtual std::u16string GetSessionUserName() = 0;

protected:
    ~IqxDefaultValueCursor() = default;
};

class TqxBaseDefaultValueDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseDefaultValueDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseDefaultValueDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseDefaultValueDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

    // The field types the kind cannot serve.
    virtual TqxFieldTypes bdvUnsupportedFieldTypes() const;

    TqxApplyAtSet ApplyAt() const { return bdvApplyAt; }
    bool ApplyOnInsert() const { return bdvApplyOnInsert; }
    bool ApplyOnModify() const { return bdvApplyOnModify; }
    bool OverwriteNonNull() const { return bdvOverwriteNonNull; }
    void SetApplyAt(TqxApplyAtSet aValue);
    void SetApplyOnInsert(bool aValue);
    void SetApplyOnModify(bool aValue);
    void SetOverwriteNonNull(bool aValue);
    // The field the default belongs to, nullptr outside a field.
    TqxFieldDescriptor* bdvFieldDescriptor() const;

    // The related field's type must not be refused by the kind (qxeInvalidFieldDescriptor).
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    friend class TqxBaseDefaultValueEngine;
    const TqxClass* bdvCachedEngineClass = nullptr;
    TqxApplyAtSet bdvApplyAt{aaServer, aaClient};
    bool bdvApplyOnInsert = true;
    bool bdvApplyOnModify = false;
    bool bdvOverwriteNonNull = false;
};

class TqxConstDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    QX_CLASS(TqxConstDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)

public:
    // Takes the related field's format; the constant is all zero.
    explicit TqxConstDefaultValueDescriptor(TqxPersistent* aParent);

    // The constant in the field's present format, as a variant (converted
    // when the field changed).
    TqxVariant GetDefaultValue();
    // Read-only check; stores the value in the field's present format.
    void SetDefaultValue(const TqxVariant& aValue);
    const std::vector<uint8_t>& DefaultValueBytes() const { return cdvDefaultValue; }
    // Brings the constant in step with its field: unchanged attributes do
    // nothing; else the constant becomes zeros of the field's length under
    // the field's attributes and, with aConvert, the old value converted
    // (a failure raises qxeInvalidFieldTransformation and leaves the zeros).
    void cdvSyncWithField(bool aConvert);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxFieldType cdvFieldType = qxtBoolean;
    uint16_t cdvFieldCodePage = 0;
    int32_t cdvFieldUnits = 0;
    int32_t cdvFieldDecPl = 0;
    int32_t cdvFieldLength = 0;
    std::vector<uint8_t> cdvDefaultValue;
};

class TqxCurrentDateTimeDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    QX_CLASS(TqxCurrentDateTimeDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)
public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
    TqxFieldTypes bdvUnsupportedFieldTypes() const override;
};

class TqxCurrentUserDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    QX_CLASS(TqxCurrentUserDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)
public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
    TqxFieldTypes bdvUnsupportedFieldTypes() const override;
};

class TqxAutoGuidDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    QX_CLASS(TqxAutoGuidDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)
public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
    TqxFieldTypes bdvUnsupportedFieldTypes() const override;
};

class TqxEmptyDefaultValueDescriptor : public TqxBaseDefaultValueDescriptor {
    QX_CLASS(TqxEmptyDefaultValueDescriptor, TqxBaseDefaultValueDescriptor)
public:
    using TqxBaseDefaultValueDescriptor::TqxBaseDefaultValueDescriptor;
    TqxFieldTypes bdvUnsupportedFieldTypes() const override;
};

// The class a field's AddDefaultValue creates when it is given none.
inline constexpr char16_t qxDefaultDefaultValueClassName[] = u"TqxConstDefaultValueDescriptor";

// ---- Engines --------------------------------------------------------------------------

class TqxBaseDefaultValueEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseDefaultValueEngine, TqxBaseDefaultValueDescriptor*,
                                    IqxDefaultValueCursor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseDefaultValueEngine, TqxBaseRegisterableEngine)

public:
    TqxBaseDefaultValueEngine(TqxBaseDefaultValueDescriptor* aDescriptor,
                              IqxDefaultValueCursor* aCursor);

    // The engine registered under the descriptor's class name with
    // "Descriptor" read as "Engine"; none raises 15503.
    static std::unique_ptr<TqxBaseDefaultValueEngine>
    CreateFor(TqxBaseDefaultValueDescriptor* aDescriptor, IqxDefaultValueCursor* aCursor);

    // Writes the default into the field's bytes; whether the field now holds
    // a value.
    virtual bool SetDefaultValue(uint8_t* aFieldBuffer) = 0;

    TqxBaseDefaultValueDescriptor* Descriptor() const { return bdceDescriptor; }
    TqxFieldDescriptor* FieldDescriptor() const { return bdceFieldDescriptor; }

protected:
    TqxBaseDefaultValueDescriptor* bdceDescriptor;
    TqxFieldDescriptor* bdceFieldDescriptor;
};

class TqxConstDefaultValueEngine : public TqxBaseDefaultValueEngine {
    QX_CLASS(TqxConstDefaultValueEngine, TqxBaseDefaultValueEngine)
public:
    using TqxBaseDefaultValueEngine::TqxBaseDefaultValueEngine;
    // Never writes past the field, whatever the constant's length.
    bool SetDefaultValue(uint8_t* aFieldBuffer) override;
};

class TqxCurrentDateTimeDefaultValueEngine : public TqxBaseDefaultValueEngine {
    QX_CLASS(TqxCurrentDateTimeDefaultValueEngine, TqxBaseDefaultValueEngine)
public:
    using TqxBaseDefaultValueEngine::TqxBaseDefaultValueEngine;
    // Local time: today's day number, the milliseconds since midnight or the
    // time stamp's milliseconds.
    bool SetDefaultValue(uint8_t* aFieldBuffer) override;
};

class TqxCurrentUserDefaultValueEngine : public TqxBaseDefaultValueEngine {
    QX_CLASS(TqxCurrentUserDefaultValueEngine, TqxBaseDefaultValueEngine)
public:
    // Prepares the session user's name in the field's format.
    TqxCurrentUserDefaultValueEngine(TqxBaseDefaultValueDescriptor* aDescriptor,
                                     IqxDefaultValueCursor* aCursor);
    bool SetDefaultValue(uint8_t* aFieldBuffer) override;

private:
    std::vector<uint8_t> cudveUserName;
};

class TqxAutoGuidDefaultValueEngine : public TqxBaseDefaultValueEngine {
    QX_CLASS(TqxAutoGuidDefaultValueEngine, TqxBaseDefaultValueEngine)
public:
    using TqxBaseDefaultValueEngine::TqxBaseDefaultValueEngine;
    // A version 4 GUID from the system's random source; false when none
    // could be drawn.
    bool SetDefaultValue(uint8_t* aFieldBuffer) override;
};

class TqxEmptyDefaultValueEngine : public TqxBaseDefaultValueEngine {
    QX_CLASS(TqxEmptyDefaultValueEngine, TqxBaseDefaultValueEngine)
public:
    using TqxBaseDefaultValueEngine::TqxBaseDefaultValueEngine;
    bool SetDefaultValue(uint8_t* aFieldBuffer) override;
};

// A version 4 GUID (random, Windows layout); false when the random source
// fails. The random source can be replaced for tests.
bool qxCreateGuid(TGUID& aGuid);
using TqxRandomSource = bool (*)(void* aBuffer, size_t aSize);
void qxSetRandomSource(TqxRandomSource aSource);

class TqxDefaultValueHandler : public TqxObject {
public:
    explicit TqxDefaultValueHandler(TqxFieldsDescriptor* aFields);
    ~TqxDefaultValueHandler() override;

    // A handler for the defaults applied at aPlace; nullptr when none is.
    static std::unique_ptr<TqxDefaultValueHandler>
    CreateFor(TqxFieldsDescriptor* aFields, TqxApplyAt aPlace, IqxDefaultValueCursor* aCursor);

    void SetDefaultValuesInsert(uint8_t* aRecord);
    void SetDefaultValuesModify(uint8_t* aRecord);
    // The field's engine applied whatever the field holds; false without one.
    bool SetDefaultValue(uint8_t* aRecord, int32_t aFieldNumber);

private:
    using Engines = std::vector<TqxBaseDefaultValueEngine*>;
    void Apply(const Engines (&aArrays)[2], uint8_t* aRecord);
    bool ApplyOne(TqxBaseDefaultValueEngine* aEngine, uint8_t* aRecord);

    TqxFieldsDescriptor* dvhFieldsDescriptor;
    std::vector<std::unique_ptr<TqxBaseDefaultValueEngine>> dvhEngines;
    Engines dvhEnginesInsert[2];
    Engines dvhEnginesModify[2];
    Engines dvhEnginesByIndex;
};

// Registers the default-value descriptors and engines under their class names.
void qxRegisterDefaultValueClasses();
