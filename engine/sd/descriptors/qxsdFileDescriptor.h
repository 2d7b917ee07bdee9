// File descriptors: the files a table consists of.
//
// File 0 is the base file (table header and data, no extension); further
// files are told apart by their extensions. Every descriptor that stores
// something names its file by number, so renumbering is announced to the
// registered items before (they may refuse with qxeObjectInUse) and after the change.
//
// File descriptor body, after the item head:
//   Integer 1, String fdDesc, Integer block size in bytes, Integer
//   fdInitialSize, Integer fdGrowSize
// Files descriptor body, after the item head (clients from 20000 on):
//   Integer 1, Integer FileCount, then per file: String class name,
//   String extension, the file descriptor's own stream
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/abstract/qxsdChangeNotifyList.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"
#include "engine/sd/descriptors/qxsdTypes.h"

QX_DECLARE_EXCEPTION(EqxFileDescriptorException, EqxDictionaryItemException);
QX_DECLARE_EXCEPTION(EqxFilesDescriptorException, EqxDictionaryItemException);

class TqxFileDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxFileDescriptor, TqxPersistent*, std::u16string_view>;
    QX_CLASS_FAMILY_ROOT(TqxFileDescriptor, TqxDictionaryItem)

public:
    TqxFileDescriptor(TqxPersistent* aParent, std::u16string_view aExtension);

    const std::u16string& Extension() const { return fdExtension; }
    const std::u16string& Description() const { return fdDesc; }
    void SetDescription(std::u16string_view aDesc);
    TqxBlockSize BlockSize() const { return fdBlockSize; }
    // Nothing when unchanged; else read-only check.
    void SetBlockSize(TqxBlockSize aBlockSize);
    uint32_t GetBlockSizeBytes() const { return qxBlockSizeBytes(fdBlockSize); }
    // One of the five table block sizes in bytes; any other number raises
    // qxeInvalidDescriptor "%d is not a valid BlockSize".
    void SetBlockSizeBytes(int64_t aBytes);
    // The owning dictionary's usable bytes of a block of this size.
    uint32_t GetUsableBlockSize() const;
    TqxGrowSize InitialSize() const { return fdInitialSize; }
    void SetInitialSize(TqxGrowSize aSize);
    TqxGrowSize GrowSize() const { return fdGrowSize; }
    void SetGrowSize(TqxGrowSize aSize);
    int32_t Number() const { return fdNumber; }

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    friend class TqxFilesDescriptor;
    std::u16string fdExtension;
    std::u16string fdDesc;
    TqxBlockSize fdBlockSize = qxbs4k;
    TqxGrowSize fdInitialSize = 4;
    TqxGrowSize fdGrowSize = 1;
    int32_t fdNumber = 0;
};

class TqxFilesDescriptor : public TqxDictionaryItem {
public:
    using ClassRefType = TqxClassOf<TqxFilesDescriptor, TqxPersistent*>;
    QX_CLASS_FAMILY_ROOT(TqxFilesDescriptor, TqxDictionaryItem)

public:
    explicit TqxFilesDescriptor(TqxPersistent* aParent);
    ~TqxFilesDescriptor() override;

    int32_t FileCount() const { return int32_t(FileDescriptor.size()); }
    TqxFileDescriptor* File(int32_t aNumber) const { return FileDescriptor[size_t(aNumber)].get(); }

    // Appends a file: the first one must have no extension (the base file),
    // every later one an extension that passes the name rule (qxeInvalidFileExtension) and is
    // not yet used (qxeNameNotUnique). aClass nullptr: TqxFileDescriptor.
    TqxFileDescriptor* AddFile(std::u16string_view aExtension, TqxBlockSize aBlockSize,
                               std::u16string_view aDesc, const TqxClass* aClass = nullptr);
    // Adds a file at aPosition (0 only into an empty list, where it is the
    // base file; 1 to FileCount otherwise), renumbering the files behind it.
    TqxFileDescriptor* InsertFileAt(int32_t aPosition, std::u16string_view aExtension,
                                    TqxBlockSize aBlockSize, std::u16string_view aDesc,
                                    const TqxClass* aClass = nullptr);
    // Moves a file other than the base file.
    void MoveFile(int32_t aFrom, int32_t aTo);
    // File 0 raises qxeObjectInUse; a number outside the list does nothing.
    void RemoveFile(int32_t aNumber);
    void RenameFile(int32_t aNumber, std::u16string_view aNewExtension);
    void RenameFile_2(std::u16string_view aOldExtension, std::u16string_view aNewExtension);
    // -1 when no file has the extension (compared without regard to case).
    int32_t GetFileFromExt(std::u16string_view aExtension) const;
    virtual void Clear(bool aNotify);

    // The items told about renumbering.
    void fidAddFileChangeNotify(TqxDictionaryItem* aItem);
    void fidRemoveFileChangeNotify(TqxDictionaryItem* aItem);
    void fidFileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew);

    void CheckValid(bool aForBuild) override;
    bool IsEqual(const TqxDictionaryItem& aOther) const override;
    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    void LoadFromReader(TqxReader& aReader) override;

private:
    void CheckExtension(std::u16string_view aExtension, int32_t aExcept) const;
    TqxFileDescriptor* CreateFile(std::u16string_view aExtension, const TqxClass* aClass);
    void Renumber(int32_t aFrom);

    TqxChangeNotifyList fidFileChangeNotifies;
    std::vector<std::unique_ptr<TqxFileDescriptor>> FileDescriptor;
};
