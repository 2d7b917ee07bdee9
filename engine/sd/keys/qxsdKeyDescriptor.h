// Key descriptors: what an index is ordered by.
//
// A key is either the record reference alone (TqxRefKeyDescriptor, 8 bytes)
// or an ordered list of key fields (TqxCompKeyDescriptor, and
// TqxNoNullCompKeyDescriptor over required fields only). A key field names a
// field of the table (or, with qxEnclosingFieldNumber, the field descriptor
// that encloses it, inside field validations), a direction, a null ordering,
// optional length overrides, an optional locale of its own and the name of
// the key-field engine that builds and compares its part (qxsdKeyFieldEngine).
// A key may carry a filter: only records that match it are indexed.
//
// Composite key (qxsdKeyFieldEngine.h has the byte layout):
//   (key field count + 7) div 8 null-flag bytes, then one part per key field
//   of its key part length; the no-null key has no flag bytes.
//
// Key part length, with L the field's length and U its units:
//   ByteArray                 the byte override when in 1..L-1, else L
//   ShortString, NullString   L, or chars + 1 when the character override is
//                             in 1..U-1; then the larger of that and the byte
//                             override
//   WideString                L, or (chars + 1) * 2 when the character
//                             override is in 1..U-1
//   every other type          L
//
// Stream bodies, after the item head (typed values):
//   base key      clients from 20000: Ident "BKD", Integer 1, Boolean filter
//                 follows: Integer n, n raw bytes of the filter descriptor's
//                 stream; a stream without "BKD" has no filter
//   reference     base, Integer 1
//   composite     base, Integer 1, Integer count, per key field: String class,
//                 Integer field number, the key field's stream
//   no-null       composite, Integer 1
//   key field     Integer version (2; 1 for clients below 20000), String
//                 description, String engine, Boolean ascending; version 2:
//                 the locale part, Integer byte override, Integer character
//                 override, String null behaviour ("nbTop"...)
//   text          key field, Integer 1, Boolean ignore case
//   extended text text, then Integer 2 and the locale part (clients from
//                 20000), or Integer 1 and the old locale form: Integer
//                 locale id and, after a non-zero id only, five Booleans
//                 (ignore kana type, ignore non-space, ignore symbols, ignore
//                 width, use string sort). The reader also takes five
//                 Booleans after an id of 0, as some writers put them there:
//                 it reads them when the next value is a Boolean (no valid
//                 stream has a Boolean there otherwise) and drops them.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxBaseFilterDescriptor;
class TqxBaseTableDescriptor;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;
class TqxCompKeyDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseKeyDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxRefKeyDescriptorException, EqxBaseKeyDescriptorException);
QX_DECLARE_EXCEPTION(EqxCompKeyDescriptorException, EqxBaseKeyDescriptorException);
QX_DECLARE_EXCEPTION(EqxNoNullCompKeyDescriptorException, EqxCompKeyDescriptorException);
QX_DECLARE_EXCEPTION(EqxKeyFieldDescriptorException, EqxLocalizedDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxTextKeyFieldDescriptorException, EqxKeyFieldDescriptorException);
QX_DECLARE_EXCEPTION(EqxExtTextKeyFieldDescriptorException, EqxTextKeyFieldDescriptorException);

// The key field's field number that means the field descriptor enclosing the
// key field.
inline constexpr int32_t qxEnclosingFieldNumber = INT32_MIN;

enum TqxNullBehaviour : uint8_t {
    nbTop,          // nulls first
    nbBottom,       // nulls last
    nbAsAscend,     // first when ascending, last when descending
    nbFilterNull,   // records whose field is null are not indexed
    nbFilterNonNull // records whose field is not null are not indexed
};
std::u16string_view qxNullBehaviourIdent(TqxNullBehaviour aValue);

// Whether a field type holds text (for locale and collation purposes).
bool qxIsTextFieldType(TqxFieldType aType);

class TqxBaseKeyDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxBaseKeyDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseKeyDescriptor, TqxDictionaryItem)

public:
    explicit TqxBaseKeyDescriptor(TqxPersistent* aParent);
    ~TqxBaseKeyDescriptor() override;

    // Only records that match the filter are indexed; nullptr: all.
    TqxBaseFilterDescriptor* Filter() const { return bkdFilter.get(); }
    // Read-only check; takes the filter (nullptr removes it).
    void SetFilter(std::unique_ptr<TqxBaseFilterDescriptor> aFilter);

    virtual bool IsValidFor(TqxBaseTableDescriptor& aTable);
    // The key length in bytes.
    virtual int32_t KeyLength() = 0;
    virtual bool CanContainNulls();

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::unique_ptr<TqxBaseFilterDescriptor> bkdFilter;
};

class TqxRefKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxRefKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxRefKeyDescriptor(TqxPersistent* aParent) : TqxBaseKeyDescriptor(aParent) {}

    // The 8-byte record reference.
    int32_t KeyLength() override { return 8; }
    bool CanContainNulls() override { return false; }
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
};

class TqxKeyFieldDescriptor : public TqxLocalizedDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxKeyFieldDescriptor, TqxPersistent*, int32_t>;
    QX_CLASS_FAMILY_ROOT(TqxKeyFieldDescriptor, TqxLocalizedDictionaryItem)

public:
    // A real field number joins the fields descriptor's renumbering list.
    TqxKeyFieldDescriptor(TqxPersistent* aParent, int32_t aFieldNumber);
    ~TqxKeyFieldDescriptor() override;

    int32_t FieldNumber() const { return kfdFieldNumber; }
    // Read-only check; resets the composite key's cached length.
    void SetFieldNumber(int32_t aNumber);
    const std::u16string& Description() const { return kfdDesc; }
    void SetDescription(std::u16string_view aDesc);
    // The key-field engine's registered name; empty: the default engine.
    const std::u16string& KeyFieldEngine() const { return kfdKeyFieldEngine; }
    void SetKeyFieldEngine(std::u16string_view aName);
    bool Ascending() const { return kfdAscend; }
    void SetAscending(bool aValue);
    int32_t OverrideLengthBytes() const { return kfdOverrideLengthBytes; }
    // Nothing when unchanged; else read-only check, reset of the composite
    // key's cached length, store.
    void SetOverrideLengthBytes(int32_t aValue);
    int32_t OverrideLengthChars() const { return kfdOverrideLengthChars; }
    void SetOverrideLengthChars(int32_t aValue);
    TqxNullBehaviour NullBehaviour() const { return kfdNullBehaviour; }
    void SetNullBehaviour(TqxNullBehaviour aValue);

    // The field: the enclosing field descriptor for qxEnclosingFieldNumber,
    // else the field at the number in the related fields descriptor; nullptr
    // when there is none.
    TqxFieldDescriptor* Field();
    // The key part's length in bytes, 0 without a field.
    int32_t KeyPartLength();
    // The key part's length in characters (string types), else 0.
    int32_t KeyPartChars();
    // The composite key that holds the key field, nullptr when none.
    TqxCompKeyDescriptor* CompositeKey() const;

    virtual bool IsValidFor(TqxBaseTableDescriptor& aTable);
    // Unless the null behaviour filters nulls or the field is required.
    virtual bool CanContainNulls();

    // The own locale, else the field's used locale.
    TqxLocaleDescriptor* ldiGetInheritedLocaleDescriptor() override;
    void diFieldNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) override;
    // A text field under a locale whose collation changed since the build.
    bool diRequiresPack() const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

protected:
    // Whether the version-1 body may drop the own locale (the extended text
    // key field writes it in its own old form).
    virtual bool WritesOldLocaleForm() const { return false; }

private:
    void ResetKeyLength() const;
    void UpdateNotifyRegistration();

    int32_t kfdFieldNumber;
    std::u16string kfdDesc;
    std::u16string kfdKeyFieldEngine;
    bool kfdAscend = true;
    int32_t kfdOverrideLengthBytes = 0;
    int32_t kfdOverrideLengthChars = 0;
    TqxNullBehaviour kfdNullBehaviour = nbTop;
    bool notifyRegistered_ = false;
};

class TqxTextKeyFieldDescriptor : public TqxKeyFieldDescriptor {
    QX_CLASS(TqxTextKeyFieldDescriptor, TqxKeyFieldDescriptor)

public:
    TqxTextKeyFieldDescriptor(TqxPersistent* aParent, int32_t aFieldNumber)
        : TqxKeyFieldDescriptor(aParent, aFieldNumber) {}

    bool IgnoreCase() const { return tkfIgnoreCase; }
    void SetIgnoreCase(bool aValue);

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    bool tkfIgnoreCase = false;
};

// The text key field that carries its own locale descriptor.
class TqxExtTextKeyFieldDescriptor : public TqxTextKeyFieldDescriptor {
    QX_CLASS(TqxExtTextKeyFieldDescriptor, TqxTextKeyFieldDescriptor)

public:
    TqxExtTextKeyFieldDescriptor(TqxPersistent* aParent, int32_t aFieldNumber)
        : TqxTextKeyFieldDescriptor(aParent, aFieldNumber) {}

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    bool WritesOldLocaleForm() const override { return true; }
};

class TqxCompKeyDescriptor : public TqxBaseKeyDescriptor {
    QX_CLASS(TqxCompKeyDescriptor, TqxBaseKeyDescriptor)

public:
    explicit TqxCompKeyDescriptor(TqxPersistent* aParent) : TqxBaseKeyDescriptor(aParent) {}
    ~TqxCompKeyDescriptor() override;

    // Read-only check; aClass nullptr: KeyFieldDescriptorClass.
    TqxKeyFieldDescriptor* Add(int32_t aFieldNumber, const TqxClass* aClass = nullptr);
    // The number of the field of that name (a missing fields descriptor
    // raises qxeObjectNotFound, a missing name gives -1), then Add.
    TqxKeyFieldDescriptor* Add_2(std::u16string_view aFieldName, const TqxClass* aClass = nullptr);
    TqxKeyFieldDescriptor* Insert(int32_t aPosition, int32_t aFieldNumber,
                                  const TqxClass* aClass = nullptr);
    TqxKeyFieldDescriptor* Insert_2(int32_t aPosition, std::u16string_view aFieldName,
                                    const TqxClass* aClass = nullptr);
    void Delete(int32_t aPosition);
    void Move(int32_t aFrom, int32_t aTo);
    void Clear();

    int32_t KeyFieldCount() const { return int32_t(ckdKeyFields.size()); }
    TqxKeyFieldDescriptor* ckdGetKeyField(int32_t aPosition) const;
    // The default class of new key fields.
    virtual const TqxKeyFieldDescriptor::ClassRefType& KeyFieldDescriptorClass() const;
    // The key fields' part lengths and (count + 7) div 8 null-flag bytes;
    // cached.
    int32_t KeyLength() override;
    // The null-flag bytes of the layout (none for the no-null key).
    virtual int32_t NullFlagBytes() const;
    bool CanContainNulls() override;
    bool IsValidFor(TqxBaseTableDescriptor& aTable) override;
    // The cached length is forgotten.
    void ResetKeyLength() { ckdKeyLen = -1; }

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    const TqxKeyFieldDescriptor::ClassRefType& ResolveClass(const TqxClass* aClass) const;
    int32_t FieldNumberOf(std::u16string_view aFieldName);
    void CheckPosition(int32_t aPosition, int32_t aLast) const;

    std::vector<std::unique_ptr<TqxKeyFieldDescriptor>> ckdKeyFields;
    int32_t ckdKeyLen = -1;
};

class TqxNoNullCompKeyDescriptor : public TqxCompKeyDescriptor {
    QX_CLASS(TqxNoNullCompKeyDescriptor, TqxCompKeyDescriptor)

public:
    explicit TqxNoNullCompKeyDescriptor(TqxPersistent* aParent) : TqxCompKeyDescriptor(aParent) {}

    int32_t NullFlagBytes() const override { return 0; }
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    // Every key field's field must be required.
    void CheckValid(bool aForBuild) override;
};
