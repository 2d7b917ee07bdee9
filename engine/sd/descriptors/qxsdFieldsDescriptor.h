// The fields descriptor: a table's fields in order, and the record layout.
//
// Record buffer (the same in memory, in record files and in every layer):
//
//   +---------+---------+-----+-----------+---------+---------------------+
//   | field 0 | field 1 | ... | field n-1 | padding | null bitmap         |
//   +---------+---------+-----+-----------+---------+---------------------+
//   0                                     ^         ^
//                             fsdLogRecLen          fsdLogRecLenAlign
//
// Fields are packed without alignment in dictionary order. The null bitmap
// holds (FieldCount + 31) div 32 little-endian 32-bit words from
// fsdLogRecLenAlign, fsdLogRecLen rounded up to 4; bit n and 31 of word
// n shr 5 set means field n is null. The record length is the aligned length
// plus the bitmap. Dictionaries of version 1 put the bitmap right after the
// fields (fsdLogRecLenAlign = fsdLogRecLen) while the record length is still
// computed from the rounded length.
//
// A new record is zero-filled with its first (FieldCount + 7) div 8 bitmap
// bytes 255: every field starts null; setting a field null zero-fills it.
//
// Stream body, after the item head (clients from 20000 on):
//   Integer 2, Integer FieldCount, per field: String class name, String
//   name, String description, String type identifier ("qxtInt32"), Integer
//   units, Integer decimals, Boolean required, the field's own stream;
//   Integer fsdLogRecLen, Integer fsdLogRecLenAlign, Boolean record
//   validations follow (String class name, their stream).
// A loaded layout must be the one its fields give: every field's length and
// offset, the logical length and its aligned form are checked, and a stream
// that disagrees is refused as corrupt (qxeInvalidRecordStructure).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/abstract/qxsdChangeNotifyList.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/keys/qxsdFieldsSource.h"

class TStringList;
class TqxFieldsValidationsDescriptor;

QX_DECLARE_EXCEPTION(EqxFieldsDescriptorException, EqxDictionaryItemException);

class TqxFieldsDescriptor : public TqxDictionaryItem, public IqxFieldsSource {
public:
    using ClassRefType = TqxClassOf<TqxFieldsDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxFieldsDescriptor, TqxDictionaryItem)

public:
    explicit TqxFieldsDescriptor(TqxPersistent* aParent);
    ~TqxFieldsDescriptor() override;

    int32_t FieldCount() const { return int32_t(FieldDescriptor.size()); }
    TqxFieldDescriptor* Field(int32_t aNumber) const {
        return FieldDescriptor[size_t(aNumber)].get();
    }
    int32_t LogRecLen() const { return fsdLogRecLen; }
    int32_t LogRecLenAlign() const { return fsdLogRecLenAlign; }
    // The aligned logical length plus the null bitmap.
    int32_t GetRecordLength() const;
    // The start of the null bitmap.
    int32_t GetLogicalRecordLength() const { return fsdLogRecLenAlign; }

    // ---- Building (each checks read-only first) ----
    TqxFieldDescriptor* AddField(std::u16string_view aName, std::u16string_view aDesc,
                                 TqxFieldType aType, int32_t aUnits, int32_t aDecimals,
                                 bool aRequired, const TqxClass* aFieldClass = nullptr);
    TqxFieldDescriptor* InsertFieldAt(int32_t aPosition, std::u16string_view aName,
                                      std::u16string_view aDesc, TqxFieldType aType, int32_t aUnits,
                                      int32_t aDecimals, bool aRequired,
                                      const TqxClass* aFieldClass = nullptr);
    // Gives field aNumber a new name; the caller makes sure no other field
    // has it.
    void RenameField(int32_t aNumber, std::u16string_view aName);
    void MoveField(int32_t aFrom, int32_t aTo);
    // A number outside the list does nothing.
    void RemoveField(int32_t aNumber);
    virtual void Clear(bool aNotify);
    // Normalises every field, recomputes offsets and rounds the aligned
    // length up to 4 whatever the dictionary version.
    void UpdateSetupAndOffsets();
    void UpdateLogRecLenAlign();
    // Takes the two lengths a stream gives for the fields already read: the
    // logical length must be the sum of the field lengths and the aligned
    // one its rounded form (the same in a version-1 dictionary), else 10003.
    void fsdSetLoadedLengths(int32_t aLogRecLen, int32_t aLogRecLenAlign);
    // Reads one field entry (class name, name, description, type, units,
    // decimals, required flag, the field's own stream) and appends the field;
    // its stored offset and length must be the ones its figures give (qxeInvalidRecordStructure).
    TqxFieldDescriptor* LoadFieldEntry(TqxReader& aReader);

    TqxFieldsValidationsDescriptor* Validations() const { return fsdValidations.get(); }
    TqxFieldsValidationsDescriptor* AddValidations(const TqxClass* aClass = nullptr);
    void RemoveValidations();
    TqxFieldsValidationsDescriptor* EnsureValidations();
    // The record validations' engine class, found once and kept.
    const TqxClass* CachedEngineClass() const { return fsdCachedEngineClass; }
    void SetCachedEngineClass(const TqxClass* aClass) { fsdCachedEngineClass = aClass; }

    // ---- Renumbering notifications ----
    void fsdAddFieldChangeNotify(TqxDictionaryItem* aItem);
    void fsdRemoveFieldChangeNotify(TqxDictionaryItem* aItem);
    void fsdFieldChangeNotification(bool aBefore, int32_t aOld, int32_t aNew);

    // ---- Reading the list ----
    // -1 when absent; names compare without regard to case.
    int32_t GetFieldFromName(std::u16string_view aName) const;
    // aLowerName already lower-cased.
    int32_t GetFieldFromNameFast(std::u16string_view aLowerName) const;
    void GetFields(TStringList& aStrings) const;
    bool HasAutoIncField(int32_t& aNumber) const;
    bool HasRecRevField(int32_t& aNumber) const;
    // With a list: cleared, then every BLOB field number.
    bool HasBlobFields(std::vector<int32_t>* aList) const;
    // Same count, lengths and compatible types field by field; with a list,
    // the BLOB field numbers met before the first difference.
    bool HasSameFields(const TqxFieldsDescriptor& aSource, std::vector<int32_t>* aList) const;

    // ---- Record access (no allocation; a nullptr record counts as all
    // null; a bad field number raises qxeInvalidDescriptorNumber unless said otherwise) ----
    void InitRecord(uint8_t* aRecord) const;
    bool IsRecordFieldNull(int32_t aField, const uint8_t* aRecord) const;
    // No range check and no nullptr test: for inner loops.
    bool IsRecordFieldNullFast(int32_t aField, const uint8_t* aRecord) const {
        const uint8_t* word = aRecord + fsdLogRecLenAlign + 4 * (aField >> 5);
        return (word[(aField & 31) >> 3] >> (aField & 7)) & 1;
    }
    // Reports null; when not null and aValue is given, copies the field.
    void GetRecordField(int32_t aField, const uint8_t* aRecord, bool& aIsNull,
                        uint8_t* aValue) const;
    // A value clears the null bit and is copied in; nullptr sets the field
    // null and zero-fills it.
    void SetRecordField(int32_t aField, uint8_t* aRecord, const uint8_t* aValue) const;
    void SetRecordFieldNull(int32_t aField, uint8_t* aRecord, bool aIsNull) const;
    // False for null (aData nullptr) and for a bad number (no raise).
    bool GetRecordFieldForFilter(int32_t aField, const uint8_t* aRecord, TqxFieldType& aType,
                                 int32_t& aSize, const uint8_t*& aData) const;
    const uint8_t* GetRecordFieldForFilter_2(int32_t aField, const uint8_t* aRecord) const;

    // Variant access: Null for a null field; Empty or Null sets the field
    // null; an unknown name raises qxeInvalidDescriptorNumber for the number -1.
    TqxVariant fsdGetFieldByIndexAsVariant(const uint8_t* aRecord, int32_t aField);
    // The same into aValue, in place (see qxFieldBufferToVariant); a bad
    // field number raises before aValue changes.
    void fsdGetFieldByIndexIntoVariant(const uint8_t* aRecord, int32_t aField, TqxVariant& aValue);
    // The same for field aField, whose descriptor aDescriptor is, where the
    // caller checked the number: a read of every field of every row looks
    // the field up once.
    void GetFieldIntoVariant(const uint8_t* aRecord, int32_t aField,
                             TqxFieldDescriptor& aDescriptor, TqxVariant& aValue);
    TqxVariant fsdGetFieldByNameAsVariant(const uint8_t* aRecord, std::u16string_view aName);
    void fsdSetFieldByIndexAsVariant(uint8_t* aRecord, int32_t aField, const TqxVariant& aValue);
    void fsdSetFieldByNameAsVariant(uint8_t* aRecord, std::u16string_view aName,
                                    const TqxVariant& aValue);

    // IqxFieldsSource over record buffers.
    bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const uint8_t* aRecord,
                           TqxFieldType& aType, int32_t& aSize, bool& aIsNull,
                           const uint8_t*& aData, uint16_t& aCodePage) override;
    TqxVariant GetFieldByIndexAsVariant(const uint8_t* aRecord, int32_t aField) override {
        return fsdGetFieldByIndexAsVariant(aRecord, aField);
    }
    bool CanReadBlobs() override { return false; }
    int32_t GetFieldFromName(std::u16string_view aName) override {
        return static_cast<const TqxFieldsDescriptor*>(this)->GetFieldFromName(aName);
    }
    int32_t GetFieldCount() override { return FieldCount(); }
    IqxFieldDescriptor* GetFieldDescriptor(int32_t aField) override;
    intptr_t GetSourceReserved() override { return 0; }
    int32_t GetFirstFieldOffset() override { return 0; }

    void diActivateCache() override;
    void diDeactivateCache() override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    void CheckFieldNumber(int32_t aField) const;
    TqxFieldDescriptor* CreateField(std::u16string_view aName, std::u16string_view aDesc,
                                    TqxFieldType aType, int32_t aUnits, int32_t aDecimals,
                                    bool aRequired, const TqxClass* aFieldClass);
    // Numbers and offsets from aFrom on; the two lengths.
    void Recompute(int32_t aFrom);
    // Whether the owning dictionary keeps the version-1 layout.
    bool VersionOneLayout() const;
    int32_t BitmapWords() const { return (FieldCount() + 31) / 32; }

    std::unique_ptr<TqxFieldsValidationsDescriptor> fsdValidations;
    int32_t fsdLogRecLen = 0;
    int32_t fsdLogRecLenAlign = 0;
    int32_t fsdCachedGetRecordLength = 0;
    TqxChangeNotifyList fsdFieldChangeNotifies;
    const TqxClass* fsdCachedEngineClass = nullptr;
    std::vector<TqxFieldDescriptor*> fsdFieldHashList;
    std::vector<std::unique_ptr<TqxFieldDescriptor>> FieldDescriptor;
};
