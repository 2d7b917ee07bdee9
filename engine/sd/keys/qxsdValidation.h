// Validation descriptors: the checks a field (TqxFieldValidationsDescriptor,
// owned by the field) or a whole record (TqxFieldsValidationsDescriptor,
// owned by the fields list) carries before a record is stored.
//
// Every validation has a name (the name rule, code qxeInvalidName) and says where it
// runs: in the server engine, in the client's data set or both. An SQL CHECK
// runs in the server only, whatever it is told.
//
// Minimum and maximum, and no change, compare through a key field of their
// own (order, locale, case) that describes the field owning the validation
// (field number qxEnclosingFieldNumber). A bound is empty or holds exactly
// the field's length in bytes, a value in the field's record format.
//
// Validation body, after the item head (clients from 20000 on):
//   Integer 1, Boolean at server, Boolean at client
// Minimum and maximum: the base body, Integer 1, Boolean minimum present and
// its raw bytes, Boolean maximum present and its raw bytes (the field's
// length each), Boolean key field present, then String class name and the
// key field's stream.
// No change: the base body, Integer 1, Boolean key field present, then
// String class name and the key field's stream.
// SQL CHECK: the base body, Integer 1, WideString constraint, String error
// message.
// List body, after the item head: Integer 1, Integer count, then per entry:
//   String class name, String name, the entry's body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxKeyFieldDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseFieldValidationDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxMinMaxValidationDescriptorException,
                     EqxBaseFieldValidationDescriptorException);
QX_DECLARE_EXCEPTION(EqxNoChangeValidationDescriptorException,
                     EqxBaseFieldValidationDescriptorException);
QX_DECLARE_EXCEPTION(EqxSqlCheckValidationDescriptorException,
                     EqxBaseFieldValidationDescriptorException);
QX_DECLARE_EXCEPTION(EqxFieldValidationsDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFieldsValidationsDescriptorException,
                     EqxFieldValidationsDescriptorException);

class TqxBaseFieldValidationDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseFieldValidationDescriptor, TqxPersistent*, std::u16string_view>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFieldValidationDescriptor, TqxDictionaryItem)

public:
    // A name that breaks the name rule raises qxeInvalidName before anything is made.
    TqxBaseFieldValidationDescriptor(TqxPersistent* aParent, std::u16string_view aName);

    const std::u16string& Name() const { return bvdName; }
    virtual TqxApplyAtSet GetApplyAt() const { return bvdApplyAt; }
    // Read-only check, then stores.
    virtual void SetApplyAt(TqxApplyAtSet aValue);
    // The field types the validation refuses: the four BLOB types.
    virtual TqxFieldTypes bvdUnsupportedFieldTypes() const;

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    std::u16string bvdName;
    TqxApplyAtSet bvdApplyAt{aaServer};
};

// The base of record validations.
class TqxBaseFieldsValidationDescriptor : public TqxBaseFieldValidationDescriptor {
    QX_CLASS(TqxBaseFieldsValidationDescriptor, TqxBaseFieldValidationDescriptor)
public:
    using TqxBaseFieldValidationDescriptor::TqxBaseFieldValidationDescriptor;
};

// The value of the field may not lie below Min nor above Max.
class TqxMinMaxValidationDescriptor : public TqxBaseFieldValidationDescriptor {
    QX_CLASS(TqxMinMaxValidationDescriptor, TqxBaseFieldValidationDescriptor)

public:
    TqxMinMaxValidationDescriptor(TqxPersistent* aParent, std::u16string_view aName);
    ~TqxMinMaxValidationDescriptor() override;

    // Empty when there is no such bound.
    const std::vector<uint8_t>& Min() const { return mmvdMin; }
    const std::vector<uint8_t>& Max() const { return mmvdMax; }
    // Null for an empty bound; else the bound through the field's conversion
    // (a missing field raises qxeObjectNotFound).
    TqxVariant MinAsVariant();
    TqxVariant MaxAsVariant();
    // Empty or Null empties the bound; else the bound takes the field's length
    // and the converted value (a failed conversion leaves it empty and
    // raises). No read-only check.
    void SetMinAsVariant(const TqxVariant& aValue);
    void SetMaxAsVariant(const TqxVariant& aValue);

    TqxKeyFieldDescriptor* KeyField() const { return mmvdKeyField.get(); }
    // Read-only check; replaces the key field by one of the class (nullptr:
    // TqxKeyFieldDescriptor) for the owning field.
    TqxKeyFieldDescriptor* AddKeyField(const TqxClass* aClass = nullptr);
    void RemoveKeyField();

    // The owning field must exist (qxeObjectNotFound) and be of a supported type
    // (qxeInvalidFieldDescriptor); a missing key field is added, then checked.
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    TqxVariant BoundAsVariant(const std::vector<uint8_t>& aBound);
    void SetBoundAsVariant(std::vector<uint8_t>& aBound, const TqxVariant& aValue);

    std::vector<uint8_t> mmvdMin;
    std::vector<uint8_t> mmvdMax;
    std::unique_ptr<TqxKeyFieldDescriptor> mmvdKeyField;
};

// A value once set may not change nor be cleared.
class TqxNoChangeValidationDescriptor : public TqxBaseFieldValidationDescriptor {
    QX_CLASS(TqxNoChangeValidationDescriptor, TqxBaseFieldValidationDescriptor)

public:
    TqxNoChangeValidationDescriptor(TqxPersistent* aParent, std::u16string_view aName);
    ~TqxNoChangeValidationDescriptor() override;

    TqxKeyFieldDescriptor* KeyField() const { return ncvdKeyField.get(); }
    // As for the minimum and maximum.
    TqxKeyFieldDescriptor* AddKeyField(const TqxClass* aClass = nullptr);
    void RemoveKeyField();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::unique_ptr<TqxKeyFieldDescriptor> ncvdKeyField;
};

class TqxSqlCheckValidationDescriptor : public TqxBaseFieldsValidationDescriptor {
    QX_CLASS(TqxSqlCheckValidationDescriptor, TqxBaseFieldsValidationDescriptor)

public:
    using TqxBaseFieldsValidationDescriptor::TqxBaseFieldsValidationDescriptor;

    // Only the server evaluates SQL.
    TqxApplyAtSet GetApplyAt() const override { return bvdApplyAt * TqxApplyAtSet{aaServer}; }
    void SetApplyAt(TqxApplyAtSet aValue) override;

    const std::u16string& Constraint() const { return scvdConstraint; }
    void SetConstraint(std::u16string_view aConstraint);
    const std::u16string& ErrorMessage() const { return scvdErrorMessage; }
    void SetErrorMessage(std::u16string_view aMessage);

    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::u16string scvdConstraint;
    std::u16string scvdErrorMessage;
};

class TqxFieldValidationsDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxFieldValidationsDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxFieldValidationsDescriptor, TqxDictionaryItem)

public:
    explicit TqxFieldValidationsDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}
    ~TqxFieldValidationsDescriptor() override;

    // The class every entry must have or derive from.
    virtual const TqxBaseFieldValidationDescriptor::ClassRefType& ValidationDescriptorClass() const;

    int32_t ValidationCount() const { return int32_t(ValidationDescriptor.size()); }
    TqxBaseFieldValidationDescriptor* Validation(int32_t aPosition) const {
        return ValidationDescriptor[size_t(aPosition)].get();
    }
    // Read-only check; a bad name raises qxeInvalidName, a name in use qxeNameNotUnique, a class
    // outside the list's base class qxeInvalidParameter (nullptr: the base class).
    TqxBaseFieldValidationDescriptor* AddValidation(std::u16string_view aName,
                                                    const TqxClass* aClass = nullptr);
    // Read-only check; a position outside the list does nothing.
    void RemoveValidation(int32_t aPosition);
    void RemoveValidation(std::u16string_view aName);
    // -1 when no entry has the name (ignoring case).
    int32_t GetValidationDescriptorFromName(std::u16string_view aName) const;
    void Clear();

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::vector<std::unique_ptr<TqxBaseFieldValidationDescriptor>> ValidationDescriptor;
};

class TqxFieldsValidationsDescriptor : public TqxFieldValidationsDescriptor {
    QX_CLASS(TqxFieldsValidationsDescriptor, TqxFieldValidationsDescriptor)

public:
    explicit TqxFieldsValidationsDescriptor(TqxPersistent* aParent)
        : TqxFieldValidationsDescriptor(aParent) {}
    const TqxBaseFieldValidationDescriptor::ClassRefType&
    ValidationDescriptorClass() const override;
};

// Registers the lists (the field list also as "TqxValidationsDescriptor")
// and the validation descriptors.
void qxRegisterValidationDescriptorClasses();
