// The data dictionary of a table: the root of the dictionary item tree.
//
// TqxBaseTableDescriptor holds what every table has (here: its locale, its
// fields and its constraint names); TqxDataDictionary is the root table
// descriptor with the root-only data: the files of the table, the stream
// form's version, the identity counter every item draws from, the base name,
// the read-only state, the block signature and the encryption engine's name.
//
// The registration routine registers the dictionary's descriptor classes in
// their families, so that dictionary streams can name them; the engine calls
// it once at start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sd/qxsdDictionaryItem.h"
#include "engine/sd/qxsdTypes.h"

class TStringList;
class TqxFieldsDescriptor;
class TqxFilesDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseTableDescriptorException, EqxLocalizedDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxDataDictionaryException, EqxBaseTableDescriptorException);

// Set at start when the process was given the switch
// "Disable30900LocaleFixes" (with "-" or "/", any case): new dictionaries
// then record no collation versions and order wide text by collation.
bool qxDisable30900LocaleFixes();
void qxSetDisable30900LocaleFixes(bool aValue);

// Reads the switch from the command line and registers the descriptor
// classes; later calls do nothing.
void qxRegisterDataDictionaryClasses();

class TqxBaseTableDescriptor : public TqxLocalizedDictionaryItem {
    QX_CLASS(TqxBaseTableDescriptor, TqxLocalizedDictionaryItem)

public:
    // The item, then the fields descriptor.
    explicit TqxBaseTableDescriptor(TqxPersistent* aParent);
    ~TqxBaseTableDescriptor() override;

    TqxFieldsDescriptor* FieldsDescriptor() const { return tdFieldsDescriptor.get(); }
    // -1 when no field has the name (ignoring case).
    int32_t GetFieldFromName(std::u16string_view aFieldName) const;
    // The table's full name.
    virtual std::u16string btdFullName() const = 0;

    // Clears the list and fills it with the constraint names in name order.
    void GetConstraints(TStringList& aStrings) const;
    // The item carrying the name (ignoring case), nullptr when none.
    TqxDictionaryItem* GetConstraintByName(std::u16string_view aName) const;

    // A field of type AutoInc needs an auto-increment descriptor, a BLOB field
    // a BLOB descriptor: the table adds the default one when it has none.
    virtual void EnsureAutoIncDescriptor() {}
    virtual void EnsureBlobDescriptor() {}

    // A name already used in the table raises 10009.
    void diAddConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) override;
    void diRemoveConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) override;
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

protected:
    std::unique_ptr<TqxFieldsDescriptor> tdFieldsDescriptor;
    // (name, item), sorted by name without regard to case.
    std::vector<std::pair<std::u16string, TqxDictionaryItem*>> tdConstraints;
};

class TqxDataDictionary : public TqxBaseTableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxDataDictionary>;
    QX_CLASS(TqxDataDictionary, TqxBaseTableDescriptor)

public:
    // A new dictionary: version 3, the block signature "QX!2", and the base
    // file (file 0, "Data/DataDict File").
    TqxDataDictionary();
    ~TqxDataDictionary() override;

    int32_t Version() const { return ddVersion; }
    // The stream form's version, 1 to 4, as a stream read sets it; read-only
    // check.
    void SetVersion(int32_t aVersion);
    int32_t CurrentID() const { return ddCurrentID; }
    // Increments the identity counter and returns the new value.
    int32_t ddNextID() { return ++ddCurrentID; }
    const std::u16string& BaseName() const { return ddBaseName; }
    void SetBaseName(std::u16string_view aName) { ddBaseName = aName; }
    bool ReadOnly() const { return ddReadOnly; }
    // Freezes the dictionary and fills the caches of the whole tree.
    void MakeReadOnly();
    // Writable again, with the caches emptied.
    void MakeWritable();
    TqxFilesDescriptor* FilesDescriptor() const { return ddFilesDescriptor.get(); }
    bool UseByteOrderForWideString() const { return ddUseByteOrderForWideString; }
    const TqxBlockSignature& HeaderSignature() const { return ddHeaderSignature; }
    const std::u16string& EncryptionEngine() const { return ddEncryptionEngine; }

    // Read-only check, then the defaults of a new dictionary.
    void Clear();
    virtual void tdClear(bool aEmptyOnly);
    // The file number for an extension, -1 when none.
    int32_t GetFileFromExt(std::u16string_view aFileExt) const;
    // The usable bytes of a block of the given size.
    virtual uint32_t UsableBlockSize(TqxBlockSize aBlockSize) const;

    // Raises 15500 "The data dictionary is read only" when read-only.
    void CheckReadOnly() const override;
    // Tables of the oldest form (version 1) must be rebuilt.
    bool diRequiresPack() const override;
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    std::u16string btdFullName() const override { return ddBaseName; }
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    int32_t ddVersion = 3;
    int32_t ddCurrentID = 0;
    std::u16string ddBaseName;
    bool ddReadOnly = false;
    std::unique_ptr<TqxFilesDescriptor> ddFilesDescriptor;
    bool ddUseByteOrderForWideString = true;
    TqxBlockSignature ddHeaderSignature = {'Q', 'X', '!', '2'};
    std::u16string ddEncryptionEngine;
};
