/*
 * Edits, checks, compares and streams the numbered list of files. The list owns its descriptors,
 * and a descriptor's number repeats its index, so an edit that shifts files ends in Renumber.
 * AddFile, InsertFileAt and loading all create descriptors through CreateFile, which checks the
 * class but not the extension; the two adding methods check that first. Insertions, moves and
 * removals run in a fixed order: check the arguments, announce, change the list, announce again. A
 * listener that throws at the first announcement therefore stops the change while the list is
 * still untouched.
 */
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

#include <algorithm>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdItemLists.h"

namespace {

// Never returns, so callers can use the index right after their range check without an else
// branch.
[[noreturn]] void fileIndexOutOfBounds(int32_t index) {
    throw EqxFilesDescriptorException(qxeInvalidDescriptorNumber, "Index out of bounds: %d", index);
}

[[noreturn]] void invalidExtension(std::u16string_view extension) {
    throw EqxFilesDescriptorException(qxeInvalidFileExtension, "Invalid file extension: \"%s\"",
                                      extension);
}

[[noreturn]] void duplicatedExtension(std::u16string_view extension) {
    throw EqxFilesDescriptorException(qxeNameNotUnique, "Duplicated file extension: \"%s\"",
                                      extension);
}

} // namespace

// ---- TqxFileDescriptor ---------------------------------------------------------------

TqxFileDescriptor::TqxFileDescriptor(TqxPersistent* aParent, std::u16string_view aExtension)
    : TqxDictionaryItem(aParent), fdExtension(aExtension) {}

void TqxFileDescriptor::SetDescription(std::u16string_view aDesc) {
    CheckReadOnly();
    fdDesc = aDesc;
}

void TqxFileDescriptor::SetBlockSize(TqxBlockSize aBlockSize) {
    if (aBlockSize == fdBlockSize)
        return;
    CheckReadOnly();
    fdBlockSize = aBlockSize;
}

void TqxFileDescriptor::SetBlockSizeBytes(int64_t aBytes) {
    // Tries the table block sizes in enumeration order. 16384 matches qxbs16k and goes on to
    // SetBlockSize; 5000 matches none and reaches the exception with the old size kept.
    for (int size = qxbs4k; size <= qxbsLastTableBlockSize; ++size)
        if (qxBlockSizeBytes(TqxBlockSize(size)) == aBytes) {
            SetBlockSize(TqxBlockSize(size));
            return;
        }
    throw EqxFileDescriptorException(qxeInvalidDescriptor, "%lld is not a valid BlockSize",
                                     (long long)aBytes);
}

uint32_t TqxFileDescriptor::GetUsableBlockSize() const {
    if (const TqxDataDictionary* dictionary = OwningDictionary())
        return dictionary->UsableBlockSize(fdBlockSize);
    // Without an owning dictionary there is nothing to ask, so the full block size is returned.
    return GetBlockSizeBytes();
}

void TqxFileDescriptor::SetInitialSize(TqxGrowSize aSize) {
    CheckReadOnly();
    // A value below the minimum is raised to it without an error, whereas LoadFromReader refuses
    // such a value.
    fdInitialSize = std::max(aSize, qxMinGrowSize);
}

void TqxFileDescriptor::SetGrowSize(TqxGrowSize aSize) {
    CheckReadOnly();
    fdGrowSize = std::max(aSize, qxMinGrowSize);
}

void TqxFileDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (fdNumber == 0) {
        if (!fdExtension.empty())
            throw EqxFileDescriptorException(qxeInvalidFileExtension);
        // The base file is finished here, because its empty extension would fail the name rule
        // below.
        return;
    }
    if (const uint32_t code = qxCheckIdentifier(fdExtension, qxeInvalidFileExtension, false, true))
        throw EqxFileDescriptorException(code);
}

bool TqxFileDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    // The cast gives null for a descriptor of another class, which then counts as different.
    // Extensions are compared exactly, so Idx and idx differ here although GetFileFromExt treats
    // them as the same. fdNumber is not compared.
    const auto* other = dynamic_cast<const TqxFileDescriptor*>(&aOther);
    return other != nullptr && fdExtension == other->fdExtension && fdDesc == other->fdDesc &&
           fdBlockSize == other->fdBlockSize && fdInitialSize == other->fdInitialSize &&
           fdGrowSize == other->fdGrowSize;
}

// The extension is not written here: the files descriptor puts it in front of this stream, because
// CreateFile needs it before the body can be read.
void TqxFileDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(fdDesc);
    aWriter.WriteInteger(int32_t(GetBlockSizeBytes()));
    aWriter.WriteInteger(fdInitialSize);
    aWriter.WriteInteger(fdGrowSize);
}

void TqxFileDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    fdDesc = aReader.ReadString();
    // Going through the setter makes a stream with a size that no table can have raise here,
    // before the remaining fields are read.
    SetBlockSizeBytes(aReader.ReadInt64());
    const int32_t initial = aReader.ReadInteger();
    const int32_t grow = aReader.ReadInteger();
    // The storage layer sizes files from these: only 1 to 2147483647 exist.
    if (initial < qxMinGrowSize || grow < qxMinGrowSize)
        qxRaiseIncompatibleStream();
    // Both sizes have been checked before either is stored, so a bad pair is never half applied.
    fdInitialSize = initial;
    fdGrowSize = grow;
}

// ---- TqxFilesDescriptor --------------------------------------------------------------

TqxFilesDescriptor::TqxFilesDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

TqxFilesDescriptor::~TqxFilesDescriptor() {
    // Destroys the descriptors while this object, which is their parent, is still whole, not after
    // the destructor body during member destruction.
    FileDescriptor.clear();
}

// aExcept is the number of the file that may already hold the extension, which lets a file change
// only the case of its own name: renaming file 1 from c to C finds 1 and passes. New files pass
// -1, which excepts nobody.
void TqxFilesDescriptor::CheckExtension(std::u16string_view aExtension, int32_t aExcept) const {
    if (qxCheckIdentifier(aExtension, qxeInvalidFileExtension, false, true) != 0)
        invalidExtension(aExtension);
    const int32_t existing = GetFileFromExt(aExtension);
    if (existing >= 0 && existing != aExcept)
        duplicatedExtension(aExtension);
}

// Appends a descriptor of the given class and numbers it with its index. A null aClass selects
// TqxFileDescriptor; a class outside that family is refused before the list changes. The extension
// is taken as given, so callers must have checked it.
TqxFileDescriptor* TqxFilesDescriptor::CreateFile(std::u16string_view aExtension,
                                                  const TqxClass* aClass) {
    const auto* cls = aClass ? dynamic_cast<const TqxFileDescriptor::ClassRefType*>(aClass)
                             : &TqxFileDescriptor::StaticClass();
    if (cls == nullptr || !cls->InheritsFrom(TqxFileDescriptor::StaticClass()))
        qxRaiseClassNotSupported(u"FileDescriptor", aClass->ClassName());
    FileDescriptor.push_back(cls->Create(this, aExtension));
    TqxFileDescriptor* file = FileDescriptor.back().get();
    file->fdNumber = FileCount() - 1;
    return file;
}

TqxFileDescriptor* TqxFilesDescriptor::AddFile(std::u16string_view aExtension,
                                               TqxBlockSize aBlockSize, std::u16string_view aDesc,
                                               const TqxClass* aClass) {
    CheckReadOnly();
    // Without a base file only an empty extension is accepted; once there is one, CheckExtension
    // refuses the empty extension. Nothing is announced, because appending leaves the existing
    // numbers as they are.
    if (FileDescriptor.empty()) {
        if (!aExtension.empty())
            invalidExtension(aExtension);
    } else {
        CheckExtension(aExtension, -1);
    }
    // The enumeration continues past the table block sizes, so the larger ones are refused here,
    // before a descriptor is created.
    if (aBlockSize > qxbsLastTableBlockSize)
        throw EqxFileDescriptorException(qxeInvalidDescriptor, "%d is not a valid BlockSize",
                                         int(qxBlockSizeBytes(aBlockSize)));
    TqxFileDescriptor* file = CreateFile(aExtension, aClass);
    file->fdDesc = aDesc;
    file->fdBlockSize = aBlockSize;
    return file;
}

TqxFileDescriptor* TqxFilesDescriptor::InsertFileAt(int32_t aPosition,
                                                    std::u16string_view aExtension,
                                                    TqxBlockSize aBlockSize,
                                                    std::u16string_view aDesc,
                                                    const TqxClass* aClass) {
    CheckReadOnly();
    // Position 0 is the base file: only an empty list takes a file there, so
    // the base file is never pushed to a later place.
    if (aPosition < 0 || aPosition > FileCount() || (aPosition == 0 && FileCount() > 0))
        fileIndexOutOfBounds(aPosition);
    // Refuse a bad extension before anyone hears of the insertion.
    if (FileDescriptor.empty()) {
        if (!aExtension.empty())
            invalidExtension(aExtension);
    } else {
        CheckExtension(aExtension, -1);
    }
    // The old number -1 marks an insertion. The list is still unchanged, so a listener can refuse
    // by throwing.
    fidFileChangeNotification(true, -1, aPosition);
    TqxFileDescriptor* file = AddFile(aExtension, aBlockSize, aDesc, aClass);
    // AddFile has put the file last, so it is moved into place unless it belongs there. Inserting
    // x at 1 into base, a, b first gives base, a, b, x, then base, x, a, b. Only ownership moves,
    // so the pointer in file stays valid.
    if (aPosition < FileCount() - 1) {
        auto owned = std::move(FileDescriptor.back());
        FileDescriptor.pop_back();
        FileDescriptor.insert(FileDescriptor.begin() + aPosition, std::move(owned));
    }
    Renumber(aPosition);
    fidFileChangeNotification(false, -1, aPosition);
    return file;
}

void TqxFilesDescriptor::MoveFile(int32_t aFrom, int32_t aTo) {
    CheckReadOnly();
    if (aFrom < 1 || aFrom >= FileCount())
        fileIndexOutOfBounds(aFrom);
    if (aTo < 1 || aTo >= FileCount())
        fileIndexOutOfBounds(aTo);
    if (aFrom == aTo)
        return;
    fidFileChangeNotification(true, aFrom, aTo);
    // aTo is the position in the finished list. Moving 3 to 1 in base, a, b, c leaves base, a, b
    // after the erase and base, c, a, b after the insert.
    auto owned = std::move(FileDescriptor[size_t(aFrom)]);
    FileDescriptor.erase(FileDescriptor.begin() + aFrom);
    FileDescriptor.insert(FileDescriptor.begin() + aTo, std::move(owned));
    // Files in front of the lower of the two positions have not shifted, so numbering starts
    // there.
    Renumber(std::min(aFrom, aTo));
    fidFileChangeNotification(false, aFrom, aTo);
}

void TqxFilesDescriptor::RemoveFile(int32_t aNumber) {
    CheckReadOnly();
    if (aNumber == 0)
        throw EqxFilesDescriptorException(qxeObjectInUse,
                                          u"Cannot remove the base file descriptor");
    if (aNumber < 1 || aNumber >= FileCount())
        return;
    fidFileChangeNotification(true, aNumber, -1);
    // Holding the descriptor here keeps it alive through the second announcement; it is destroyed
    // when the method returns.
    auto removed = std::move(FileDescriptor[size_t(aNumber)]);
    FileDescriptor.erase(FileDescriptor.begin() + aNumber);
    fidFileChangeNotification(false, aNumber, -1);
    Renumber(aNumber);
}

void TqxFilesDescriptor::RenameFile(int32_t aNumber, std::u16string_view aNewExtension) {
    CheckReadOnly();
    if (aNumber < 1 || aNumber >= FileCount())
        fileIndexOutOfBounds(aNumber);
    // File 0 never gets this far, so the base file keeps its empty extension. Nothing is
    // announced, since a rename changes no number.
    CheckExtension(aNewExtension, aNumber);
    FileDescriptor[size_t(aNumber)]->fdExtension = aNewExtension;
}

void TqxFilesDescriptor::RenameFile_2(std::u16string_view aOldExtension,
                                      std::u16string_view aNewExtension) {
    // An unknown extension gives -1, which RenameFile reports as an index out of bounds.
    RenameFile(GetFileFromExt(aOldExtension), aNewExtension);
}

int32_t TqxFilesDescriptor::GetFileFromExt(std::u16string_view aExtension) const {
    return qxFindItemName(FileDescriptor, aExtension, &TqxFileDescriptor::Extension);
}

void TqxFilesDescriptor::Clear(bool aNotify) {
    CheckReadOnly();
    const int32_t count = FileCount();
    // Announces every file, the base file included, before any is destroyed, so one refusal keeps
    // the whole list. Going from the last to the first matches removals that leave the remaining
    // numbers unchanged.
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            fidFileChangeNotification(true, i, -1);
    FileDescriptor.clear();
    // FileCount() is 0 by now, so the loop relies on the count taken before clearing.
    if (aNotify)
        for (int32_t i = count - 1; i >= 0; --i)
            fidFileChangeNotification(false, i, -1);
}

void TqxFilesDescriptor::Renumber(int32_t aFrom) {
    for (int32_t i = std::max(aFrom, 0); i < FileCount(); ++i)
        FileDescriptor[size_t(i)]->fdNumber = i;
}

void TqxFilesDescriptor::fidAddFileChangeNotify(TqxDictionaryItem* aItem) {
    fidFileChangeNotifies.Add(aItem);
}

void TqxFilesDescriptor::fidRemoveFileChangeNotify(TqxDictionaryItem* aItem) {
    fidFileChangeNotifies.Remove(aItem);
}

// The two numbers tell the kind of change: aOld -1 is an insertion, aNew -1 a removal, and two
// real numbers a move.
void TqxFilesDescriptor::fidFileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) {
    fidFileChangeNotifies.Notify(&TqxDictionaryItem::diFileNumberChanged, aBefore, aOld, aNew);
}

void TqxFilesDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (FileDescriptor.empty())
        throw EqxFilesDescriptorException(qxeInvalidRecordStructure,
                                          u"FilesDescriptor requires a minimum of one file");
    for (int32_t i = 0; i < FileCount(); ++i) {
        TqxFileDescriptor* file = FileDescriptor[size_t(i)].get();
        // A result below i means that an earlier file already has this extension, without regard
        // to case.
        if (GetFileFromExt(file->fdExtension) < i)
            duplicatedExtension(file->fdExtension);
        // The number must be right before the file checks itself, because it decides whether the
        // extension has to be empty or has to pass the name rule.
        file->fdNumber = i;
        file->CheckValid(aForBuild);
    }
}

bool TqxFilesDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFilesDescriptor*>(&aOther);
    return other != nullptr && qxSameItems(FileDescriptor, other->FileDescriptor);
}

void TqxFilesDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Refuses older clients before anything is written, so the stream gets no partial item.
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxFilesDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    qxSaveNamedItems(aWriter, aClientVersion, FileDescriptor, &TqxFileDescriptor::Extension);
}

void TqxFilesDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // Runs after the version check, so an unknown version leaves the present files in place.
    // Listeners are not told that the old files go.
    Clear(false);
    // The base file has no extension, whatever the stream says.
    qxLoadNamedItems<TqxFileDescriptor>(
        aReader, u"FileDescriptor", [](const TqxClass&) { return true; },
        [this](const TqxFileDescriptor::ClassRefType& aClass, const std::u16string& aExtension,
               int32_t aPosition) {
            return CreateFile(aPosition == 0 ? std::u16string_view() : aExtension, &aClass);
        });
}
