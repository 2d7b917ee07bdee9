// The data dictionary of a table: the root of the dictionary item tree.
//
// TqxBaseTableDescriptor holds what every table has: its locale, its fields,
// the storage of its records, BLOBs and auto-increment value, its indices,
// its custom descriptors, its nested tables and its constraint names.
// TqxNestedTableDescriptor is a named table inside another one (the audit log
// is one); TqxTablesDescriptor is a table's ordered list of them.
// TqxDataDictionary is the root table descriptor with the root-only data: the
// files of the table, the stream storage, the stream form's version, the
// identity counter every item draws from, the base name, the read-only state,
// the block signature and the encryption engine's name.
//
// Path of a nested table below a table (GetChild): names joined by ":",
// where "." stays on the table and ".." climbs to the table above.
//
// The registration routine registers the dictionary's descriptor classes in
// their families, so that dictionary streams can name them; the engine calls
// it once at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TStream;
class TStringList;
class TqxBaseAutoIncDescriptor;
class TqxBaseBlobDescriptor;
class TqxBaseRecordDescriptor;
class TqxBaseStreamDescriptor;
class TqxCustomDescsDescriptor;
class TqxFieldsDescriptor;
class TqxFilesDescriptor;
class TqxIndexDescriptor;
class TqxMainIndicesDescriptor;
class TqxNestedTableDescriptor;
class TqxTablesDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseTableDescriptorException, EqxLocalizedDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxNestedTableDescriptorException, EqxBaseTableDescriptorException);
QX_DECLARE_EXCEPTION(EqxTablesDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxDataDictionaryException, EqxBaseTableDescriptorException);

// The table file header sections of the sub-engines that the storage
// descriptors name.
inline constexpr std::string_view qxRecordHeaderSection = "Record";
inline constexpr std::string_view qxBlobHeaderSection = "Blob";
inline constexpr std::string_view qxIndicesHeaderSection = "Indices";
inline constexpr std::string_view qxAutoIncHeaderSection = "AutoInc";
inline constexpr std::string_view qxStreamHeaderSection = "Stream";

// The base file's description and the index every new dictionary has.
inline constexpr std::u16string_view qxDataDictFileDescription = u"Data/DataDict File";
inline constexpr std::u16string_view qxSequentialAccessIndexName = u"Sequential Access Index";

// Tables nest at most this deep below the dictionary: every table that can
// be built can also be read back from its stream.
inline constexpr int32_t qxMaxNestedTableDepth = 16;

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
    // The item, then the fields descriptor, the custom descriptors list and
    // the tables descriptor; no storage, index or locale descriptor yet.
    explicit TqxBaseTableDescriptor(TqxPersistent* aParent);
    // Frees the constraint list, then empties the table.
    ~TqxBaseTableDescriptor() override;

    TqxFieldsDescriptor* FieldsDescriptor() const { return tdFieldsDescriptor.get(); }
    TqxBaseBlobDescriptor* BlobDescriptor() const { return tdBlobDescriptor.get(); }
    TqxBaseRecordDescriptor* RecordDescriptor() const { return tdRecordDescriptor.get(); }
    TqxMainIndicesDescriptor* IndicesDescriptor() const { return tdIndicesDescriptor.get(); }
    TqxBaseAutoIncDescriptor* AutoIncDescriptor() const { return tdAutoIncDescriptor.get(); }
    TqxCustomDescsDescriptor* CustomDescsDescriptor() const {
        return tdCustomDescsDescriptor.get();
    }
    TqxTablesDescriptor* TablesDescriptor() const { return tdTablesDescriptor.get(); }

    // Each checks read-only and replaces the descriptor of its kind by one of
    // the class; nullptr: TqxBaseRecordDescriptor, TqxHeapBlobDescriptor,
    // TqxBaseAutoIncDescriptor, TqxMainIndicesDescriptor. A class outside the
    // kind's family raises 15499.
    TqxBaseRecordDescriptor* AddRecordDescriptor(const TqxClass* aClass = nullptr);
    TqxBaseBlobDescriptor* AddBlobDescriptor(const TqxClass* aClass = nullptr);
    TqxBaseAutoIncDescriptor* AddAutoIncDescriptor(const TqxClass* aClass = nullptr);
    TqxMainIndicesDescriptor* AddIndicesDescriptor(const TqxClass* aClass = nullptr);
    // Read-only check; nothing when absent.
    void RemoveRecordDescriptor();
    void RemoveBlobDescriptor();
    void RemoveAutoIncDescriptor();
    // Clears the indices with notification, so that every dependant hears of
    // each index going, then frees the descriptor.
    void RemoveIndicesDescriptor();
    // The indices descriptor, made with the default class when absent.
    TqxMainIndicesDescriptor* EnsureIndicesDescriptor();

    // -1 when no field or index has the name (ignoring case), or when there
    // is no indices descriptor.
    int32_t GetFieldFromName(std::u16string_view aFieldName) const;
    int32_t GetIndexFromName(std::u16string_view aIndexName) const;
    // The table at a path below or above this one (see the unit's head); a
    // missing table raises 10024.
    TqxBaseTableDescriptor* GetChild(std::u16string_view aChildName);

    // Clears the list and fills it with the constraint names in name order.
    void GetConstraints(TStringList& aStrings) const;
    // The item carrying the name (ignoring case), nullptr when none.
    TqxDictionaryItem* GetConstraintByName(std::u16string_view aName) const;

    // 24 without indices descriptor, else 24 plus the key length of index
    // aIndex; a number outside the indices raises 9999.
    int32_t BookmarkSize(int32_t aIndex) const { return tdGetBookmarkSize(aIndex); }
    // The key length of index aIndex; qxeInvalidDescriptorNumber outside the indices, and always
    // without indices descriptor.
    int32_t KeyLen(int32_t aIndex) const { return tdGetKeyLen(aIndex); }

    // Read-only check, then tdClear(false).
    void Clear();
    // Empties the table: custom descriptors, indices (with notification),
    // fields, record, BLOB, locale and auto-increment descriptors, nested
    // tables. The dictionary then puts its defaults back unless aEmptyOnly.
    virtual void tdClear(bool aEmptyOnly);
    // The table's full name.
    virtual std::u16string btdFullName() const = 0;
    // Rebuilds this table from the source's fields alone: no required flags,
    // defaults or validations, the nested tables likewise, a variable heap
    // record store with smart compression.
    virtual void AssignOnlyFields(const TqxBaseTableDescriptor& aSource);
    // False when the index's constraint name is already used in this table;
    // else the index's own check against this table.
    virtual bool IsIndexDescValid(TqxIndexDescriptor& aIndexDesc);

    // A field of type AutoInc needs an auto-increment descriptor, a BLOB field
    // a BLOB descriptor: the default one is added when there is none.
    virtual void EnsureAutoIncDescriptor();
    virtual void EnsureBlobDescriptor();

    // A name already used in the table raises 10009.
    void diAddConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) override;
    void diRemoveConstraintName(const std::u16string& aName, TqxDictionaryItem* aItem) override;
    // The table's own parts by class (tables, custom descriptors, fields,
    // main indices, BLOB, record, auto-increment), even when absent; other
    // classes as a localized item.
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // The table body of the dictionary stream; below client 20000: 12039.
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

protected:
    int32_t tdGetBookmarkSize(int32_t aIndex) const;
    int32_t tdGetKeyLen(int32_t aIndex) const;
    [[noreturn]] void tdIndexOutOfBounds(int32_t aIndex) const;

    std::unique_ptr<TqxFieldsDescriptor> tdFieldsDescriptor;
    std::unique_ptr<TqxBaseBlobDescriptor> tdBlobDescriptor;
    std::unique_ptr<TqxBaseRecordDescriptor> tdRecordDescriptor;
    std::unique_ptr<TqxMainIndicesDescriptor> tdIndicesDescriptor;
    std::unique_ptr<TqxBaseAutoIncDescriptor> tdAutoIncDescriptor;
    std::unique_ptr<TqxCustomDescsDescriptor> tdCustomDescsDescriptor;
    std::unique_ptr<TqxTablesDescriptor> tdTablesDescriptor;
    // (name, item), sorted by name without regard to case.
    std::vector<std::pair<std::u16string, TqxDictionaryItem*>> tdConstraints;

private:
    // The parts go without read-only checks: a destructor and the
    // dictionary's clearing use it.
    void tdClearParts();
};

// A named table inside another table.
class TqxNestedTableDescriptor : public TqxBaseTableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxNestedTableDescriptor, TqxPersistent*, std::u16string_view>;
    QX_CLASS_FAMILY_ROOT(TqxNestedTableDescriptor, TqxBaseTableDescriptor)

public:
    // The name is checked by the tables descriptor that adds the table.
    TqxNestedTableDescriptor(TqxPersistent* aParent, std::u16string_view aName);

    const std::u16string& Name() const { return ntdName; }

    // The full name of the table above, ":" and the name; the name alone
    // when no table is above.
    std::u16string btdFullName() const override;
    // Also the same name, ignoring case.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

private:
    friend class TqxTablesDescriptor;
    std::u16string ntdName;
};

// A table's nested tables, in order; owns them.
class TqxTablesDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxTablesDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxTablesDescriptor, TqxDictionaryItem)

public:
    explicit TqxTablesDescriptor(TqxPersistent* aParent);
    ~TqxTablesDescriptor() override;

    int32_t TableCount() const { return int32_t(tsdTables.size()); }
    TqxNestedTableDescriptor* TableDescriptor(int32_t aPosition) const {
        return tsdTables[size_t(aPosition)].get();
    }

    // How many table descriptors stand above this list.
    int32_t NestingDepth() const;

    // Read-only check; the name rule (qxeInvalidTableName); a name present (ignoring case)
    // raises qxeNameNotUnique "Duplicated table name: %s"; a table deeper than
    // qxMaxNestedTableDepth raises 9986. aClass nullptr:
    // TqxNestedTableDescriptor. Appended.
    TqxNestedTableDescriptor* AddTable(std::u16string_view aName, const TqxClass* aClass = nullptr);
    // Read-only check; a position outside the list, or an absent name, does
    // nothing.
    void RemoveTable(int32_t aPosition);
    void RemoveTable(std::u16string_view aName);
    // Read-only check; nothing when the names are equal (with case); the
    // name rule (qxeInvalidTableName); a new name that any entry has, the renamed one
    // included (ignoring case), raises qxeNameNotUnique; an absent old name 10024.
    void RenameTable(std::u16string_view aOldName, std::u16string_view aNewName);
    // -1 when absent (ignoring case).
    int32_t GetTableIndexFromName(std::u16string_view aName) const;
    // qxeTableDoesNotExist when absent.
    TqxNestedTableDescriptor* GetTableDescriptorFromName(std::u16string_view aName) const;
    // Clears the list and adds each name with its table as the object.
    void GetTables(TStringList& aStrings) const;
    // Frees every entry; no read-only check.
    void Clear();

    // Unique names (ignoring case, else qxeNameNotUnique "Duplicated table descriptor
    // name: %s"), then each table in order.
    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    // Each table's class, name and table body; nested tables deeper than
    // the reader's bound are refused (qxeIncompatibleStream).
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    std::vector<std::unique_ptr<TqxNestedTableDescriptor>> tsdTables;
};

class TqxDataDictionary : public TqxBaseTableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxDataDictionary>;
    QX_CLASS(TqxDataDictionary, TqxBaseTableDescriptor)

public:
    // The table descriptor without parent, the files descriptor, then the
    // defaults of tdClear(false).
    TqxDataDictionary();
    ~TqxDataDictionary() override;

    int32_t Version() const { return ddVersion; }
    // The stream form's version, 1 to 4, as a stream read sets it; read-only
    // check.
    void SetVersion(int32_t aVersion);
    int32_t CurrentID() const { return ddCurrentID; }
    // Read-only check.
    void SetCurrentID(int32_t aValue);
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
    TqxBaseStreamDescriptor* StreamDescriptor() const { return ddStreamDescriptor.get(); }
    // Read-only check; replaces the stream descriptor by one of the class
    // (nullptr: TqxBaseStreamDescriptor) with the header section "Stream".
    TqxBaseStreamDescriptor* AddStreamDescriptor(const TqxClass* aClass = nullptr);
    void RemoveStreamDescriptor();
    bool UseByteOrderForWideString() const { return ddUseByteOrderForWideString; }
    const TqxBlockSignature& HeaderSignature() const { return ddHeaderSignature; }
    const std::u16string& EncryptionEngine() const { return ddEncryptionEngine; }
    // Each checks read-only; the storage layer puts the table file's own
    // signature in before it freezes the dictionary.
    void SetUseByteOrderForWideString(bool aValue);
    void SetHeaderSignature(const TqxBlockSignature& aSignature);
    void SetEncryptionEngine(std::u16string_view aName);

    // The defaults of a new dictionary unless aEmptyOnly: the stream and
    // record descriptors, the base file and the sequential access index.
    void tdClear(bool aEmptyOnly) override;
    // The file number for an extension, -1 when none.
    int32_t GetFileFromExt(std::u16string_view aFileExt) const;
    // The usable bytes of a block of the given size.
    virtual uint32_t UsableBlockSize(TqxBlockSize aBlockSize) const;

    // Raises qxeDictionaryReadOnly "The data dictionary is read only" when read-only.
    void CheckReadOnly() const override;
    // Tables of the oldest form (version 1) must be rebuilt.
    bool diRequiresPack() const override;
    // The files and stream descriptors first, then as a table.
    bool FindRelatedDescriptorOfType(const TqxClass& aClass, TqxDictionaryItem*& aDescriptor,
                                     TqxDictionaryItem* aFrom = nullptr) override;
    std::u16string btdFullName() const override { return ddBaseName; }
    // As a table, then without indices.
    void AssignOnlyFields(const TqxBaseTableDescriptor& aSource) override;
    // With aForBuild the stream version and block signature are brought up
    // to date first.
    void CheckValid(bool aForBuild) override;
    // Version, identity, base name, read-only and byte-order flags and the
    // block signature take no part.
    bool IsEqual(const TqxDictionaryItem& aOther) const override;

    // ---- The dictionary stream (qxsdDataDictionaryStream.cpp) ----
    // Read-only check; another dictionary is written at the engine's own
    // version and read back under its base name; other sources as an item.
    void Assign(const TqxPersistent& aSource) override;
    // Read-only check; empties the dictionary, takes the base name, reads
    // the stream and validates it (not for build). A failure leaves a new
    // dictionary's defaults and passes on. The stream is left just after
    // the last value read.
    void ReadFromStream(TStream& aStream, std::u16string_view aBaseName);
    // The layout a peer of aClientVersion reads; nothing is validated.
    void WriteToStream(TStream& aStream, int32_t aClientVersion) const;
    // The same bytes; a read-only dictionary keeps those of the last client
    // version written and gives them again while it stays read-only (a
    // statement's result table written into each run's reply).
    void WriteToStreamKept(TStream& aStream, int32_t aClientVersion) const;
    // A corrupt stream raises qxeIncompatibleStream, a class its family does not know 15499.
    void ReadFromReader(TqxReader& aReader);
    // A feature the client's layout cannot carry raises qxeIncompatibleStream "Higher
    // dictionary version required" or 12039.
    void WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;

private:
    void ddWriteTreeBody(TqxWriter& aWriter, int32_t aClientVersion, int32_t aVersion) const;
    void ddReadTreeBody(TqxReader& aReader, int32_t aVersion);
    void ddWriteFlatBody(TqxWriter& aWriter, int32_t aClientVersion, int32_t aVersion) const;
    void ddReadFlatBody(TqxReader& aReader, int32_t aVersion);

    int32_t ddVersion = 3;
    int32_t ddCurrentID = 0;
    std::u16string ddBaseName;
    bool ddReadOnly = false;
    std::unique_ptr<TqxFilesDescriptor> ddFilesDescriptor;
    std::unique_ptr<TqxBaseStreamDescriptor> ddStreamDescriptor;
    bool ddUseByteOrderForWideString = true;
    TqxBlockSignature ddHeaderSignature = {'Q', 'X', '!', '2'};
    std::u16string ddEncryptionEngine;
    // The bytes WriteToStreamKept keeps: made by MakeReadOnly, dropped when
    // the dictionary becomes writable. One encoding per client version
    // asked for, the newest first; a node is neither changed nor freed
    // while the dictionary stays read-only, so the many readers of a frozen
    // dictionary find theirs without a lock, and only the making of a node
    // takes the mutex.
    struct TqxKeptBytes {
        int32_t clientVersion = 0;
        std::vector<uint8_t> bytes;
        std::unique_ptr<TqxKeptBytes> next;
    };
    struct TqxKeptStream {
        std::mutex mutex;
        std::unique_ptr<TqxKeptBytes> nodes;
        std::atomic<const TqxKeptBytes*> first{nullptr};
    };
    std::unique_ptr<TqxKeptStream> ddKeptStream;
};
