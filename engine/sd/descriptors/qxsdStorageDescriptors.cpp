/*
 * Implements the descriptors that say which engine and which file a table's records, blobs,
 * autoinc values and streams use. Each class writes its parent's body first, then its own version
 * number and fields, and reads them back in the same order, so a save and its load must be changed
 * together. Heaps, block heaps and record compression are parts owned by their descriptor; the
 * shared templates create, write, read and compare them. Part classes are looked up by name on
 * reading, so qxRegisterStorageDescriptorClasses has to run before a stream holding parts is
 * loaded.
 */
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

#include <mutex>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

namespace {

// Both bounds are allowed. The version is returned so that the caller can decide which fields
// follow; a number outside the range means the body cannot be understood, so reading stops there.
int32_t readVersion(TqxReader& aReader, int32_t aLow, int32_t aHigh) {
    const int32_t version = aReader.ReadInteger();
    if (version < aLow || version > aHigh)
        qxRaiseIncompatibleStream();
    return version;
}

// A null aClass means the root class itself. A given class must belong to Root's family and be
// concrete: one from another family fails the cast or the inheritance test and is reported under
// aKind with its own name. The new part gets aOwner as its parent.
template <class Root>
std::unique_ptr<Root> createPart(const TqxClass* aClass, TqxPersistent* aOwner,
                                 std::u16string_view aKind) {
    const auto* cls =
        aClass ? dynamic_cast<const typename Root::ClassRefType*>(aClass) : &Root::StaticClass();
    if (cls == nullptr || !cls->InheritsFrom(Root::StaticClass()) || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, aClass->ClassName());
    return cls->Create(aOwner);
}

// An absent part costs a single false. A present one writes true, its class name and then its body
// through the virtual SaveToWriter, which is the order readPart relies on.
template <class Root>
void writePart(TqxWriter& aWriter, int32_t aClientVersion, const Root* aPart) {
    aWriter.WriteBoolean(aPart != nullptr);
    if (aPart != nullptr) {
        aWriter.WriteString(aPart->ClassName());
        aPart->SaveToWriter(aWriter, aClientVersion);
    }
}

// Reads the Boolean and, when a part follows, its class name and body.
template <class Root>
std::unique_ptr<Root> readPart(TqxReader& aReader, TqxPersistent* aOwner,
                               std::u16string_view aKind) {
    if (!aReader.ReadBoolean())
        return nullptr;
    const std::u16string name = aReader.ReadString();
    // Searches Root's family only, so a name that belongs to another kind of part is refused and
    // not created in the wrong place.
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, name);
    // The part has its owner before it loads. If loading raises, the unique_ptr frees the
    // half-read part.
    std::unique_ptr<Root> part = cls->Create(aOwner);
    part->LoadFromReader(aReader);
    return part;
}

// Two absent parts are equal, and one absent part differs from any present one. Only when both
// exist does the virtual IsEqual decide.
template <class T>
bool sameStoragePart(const T* a, const T* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->IsEqual(*b);
}

} // namespace

// ---- TqxBaseBlockHeapDescriptor --------------------------------------------------------

TqxBaseBlockHeapDescriptor::TqxBaseBlockHeapDescriptor(TqxPersistent* aParent)
    : TqxDictionaryItem(aParent) {}

// The read-only check comes first, so a refused call leaves the old name in place. The other
// setters here follow the same order.
void TqxBaseBlockHeapDescriptor::SetBlockHeapEngine(std::u16string_view aEngine) {
    CheckReadOnly();
    bbhdBlockHeapEngine = aEngine;
}

// The inherited fields are compared first. The cast gives null for an item of another kind, which
// counts as unequal, and engine names are compared without regard to case.
bool TqxBaseBlockHeapDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseBlockHeapDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(bbhdBlockHeapEngine, other->bbhdBlockHeapEngine);
}

void TqxBaseBlockHeapDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(bbhdBlockHeapEngine);
}

void TqxBaseBlockHeapDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    // Only version 1 exists for this body; any other number is refused before the engine name is
    // touched.
    readVersion(aReader, 1, 1);
    bbhdBlockHeapEngine = aReader.ReadString();
}

// ---- TqxBaseHeapDescriptor -------------------------------------------------------------

TqxBaseHeapDescriptor::TqxBaseHeapDescriptor(TqxPersistent* aParent) : TqxDictionaryItem(aParent) {}

TqxBaseHeapDescriptor::~TqxBaseHeapDescriptor() = default;

void TqxBaseHeapDescriptor::SetHeapEngine(std::u16string_view aEngine) {
    CheckReadOnly();
    bhdHeapEngine = aEngine;
}

// Replaces the current part. The old one is freed before the new one is created, so a refused
// class leaves the slot empty. The returned pointer stays owned by this descriptor and is invalid
// after the next add, remove or load.
TqxBaseBlockHeapDescriptor* TqxBaseHeapDescriptor::AddBlockHeapDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    bhdBlockHeapDescriptor.reset();
    bhdBlockHeapDescriptor =
        createPart<TqxBaseBlockHeapDescriptor>(aClass, this, u"BlockHeapDescriptor");
    return bhdBlockHeapDescriptor.get();
}

void TqxBaseHeapDescriptor::RemoveBlockHeapDescriptor() {
    CheckReadOnly();
    bhdBlockHeapDescriptor.reset();
}

// Not a pure check: a missing block heap is filled in with the root class before being checked.
// The fill goes through AddBlockHeapDescriptor and its read-only check, so a read-only descriptor
// without the part raises an error here.
void TqxBaseHeapDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (!bhdBlockHeapDescriptor)
        AddBlockHeapDescriptor();
    bhdBlockHeapDescriptor->CheckValid(aForBuild);
}

bool TqxBaseHeapDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseHeapDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(bhdHeapEngine, other->bhdHeapEngine) &&
           sameStoragePart(bhdBlockHeapDescriptor.get(), other->bhdBlockHeapDescriptor.get());
}

void TqxBaseHeapDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // Both versions have the same fields. The number only tells the reader what a missing block
    // heap means: version 1 asks for a default one, version 2 keeps it missing.
    aWriter.WriteInteger(aClientVersion < qxVersionDictionaryTree ? 1 : 2);
    aWriter.WriteString(bhdHeapEngine);
    writePart(aWriter, aClientVersion, bhdBlockHeapDescriptor.get());
}

void TqxBaseHeapDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    const int32_t version = readVersion(aReader, 1, 2);
    bhdHeapEngine = aReader.ReadString();
    // Drops the old part before reading, so an error in the new one cannot leave a part from the
    // previous contents.
    bhdBlockHeapDescriptor.reset();
    bhdBlockHeapDescriptor =
        readPart<TqxBaseBlockHeapDescriptor>(aReader, this, u"BlockHeapDescriptor");
    // Gives a version 1 body the default block heap it lacks; make_unique is used directly,
    // without the read-only check of the Add method.
    if (version == 1 && !bhdBlockHeapDescriptor)
        bhdBlockHeapDescriptor = std::make_unique<TqxBaseBlockHeapDescriptor>(this);
}

// ---- TqxBaseRecordCompressionDescriptor --------------------------------------------------

TqxBaseRecordCompressionDescriptor::TqxBaseRecordCompressionDescriptor(TqxPersistent* aParent)
    : TqxDictionaryItem(aParent) {}

void TqxBaseRecordCompressionDescriptor::SetRecordCompressionEngine(std::u16string_view aEngine) {
    CheckReadOnly();
    brcdRecordCompressionEngine = aEngine;
}

// Same kind, equal inherited fields and the same engine name apart from case make two compression
// descriptors equal.
bool TqxBaseRecordCompressionDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseRecordCompressionDescriptor*>(&aOther);
    return other != nullptr &&
           qxSameNameIC(brcdRecordCompressionEngine, other->brcdRecordCompressionEngine);
}

void TqxBaseRecordCompressionDescriptor::SaveToWriter(TqxWriter& aWriter,
                                                      int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(brcdRecordCompressionEngine);
}

// Mirrors SaveToWriter: the inherited part, version 1, then the engine name.
void TqxBaseRecordCompressionDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    readVersion(aReader, 1, 1);
    brcdRecordCompressionEngine = aReader.ReadString();
}

// ---- TqxFileStorageDescriptor ----------------------------------------------------------

TqxFileStorageDescriptor::TqxFileStorageDescriptor(TqxPersistent* aParent,
                                                   std::string_view aHeaderSection)
    : TqxDictionaryItem(aParent), fsHeaderSection(aHeaderSection) {
    // Signs up for file number changes, which arrive in diFileNumberChanged and keep fsFileNumber
    // in step with the file list.
    diAddFileChangeNotify();
}

// Must undo the constructor's registration, or a later change would be sent to a destroyed object.
TqxFileStorageDescriptor::~TqxFileStorageDescriptor() {
    diRemoveFileChangeNotify();
}

void TqxFileStorageDescriptor::SetEngine(std::u16string_view aEngine) {
    CheckReadOnly();
    fsEngine = aEngine;
}

// Valid numbers run from 0 to FileCount() - 1: with three files, 2 passes while 3 and -1 raise an
// error. When no files descriptor can be found there is nothing to check against, and any number
// passes. The exception type comes from the fsRaise of the concrete class.
void TqxFileStorageDescriptor::CheckFileNumber(int32_t aNumber) {
    if (auto* files = FindRelated<TqxFilesDescriptor>())
        if (aNumber < 0 || aNumber >= files->FileCount())
            fsRaise(qxeInvalidDescriptorNumber, qxFormat("Invalid file number: %d", aNumber));
}

void TqxFileStorageDescriptor::SetFileNumber(int32_t aNumber) {
    CheckReadOnly();
    // Checked before the assignment, so a refused number leaves the old one in place.
    CheckFileNumber(aNumber);
    fsFileNumber = aNumber;
}

// Called in two phases. With aBefore true it can only object: removal (aNew is -1) of the file in
// use raises an error, so with fsFileNumber 2 the call (true, 2, -1) fails and (true, 1, -1)
// passes. With aBefore false the change is a fact, and the stored number is adjusted to it.
void TqxFileStorageDescriptor::diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    if (aBefore) {
        if (aNew == -1 && aOld == fsFileNumber)
            fsRaise(qxeObjectInUse,
                    qxFormat("Cannot remove file %d because it is still referenced by %s engine",
                             aOld, fsEngineKind()));
        return;
    }
    fsFileNumber = qxFollowNumber(fsFileNumber, aOld, aNew);
}

void TqxFileStorageDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    // The number is tested again because LoadFromReader stores it unchecked and the file list may
    // have changed since it was set.
    CheckFileNumber(fsFileNumber);
}

// The file number counts as well as the engine name, so the same engine on another file is a
// different storage.
bool TqxFileStorageDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxFileStorageDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(fsEngine, other->fsEngine) &&
           fsFileNumber == other->fsFileNumber;
}

void TqxFileStorageDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    // Clients older than the dictionary tree get version 1, which has no file number. A descriptor
    // on file 2 sent that way is read back as being on file 0.
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 2;
    aWriter.WriteInteger(version);
    aWriter.WriteString(fsEngine);
    if (version >= 2)
        aWriter.WriteInteger(fsFileNumber);
}

void TqxFileStorageDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    const int32_t version = readVersion(aReader, 1, 2);
    fsEngine = aReader.ReadString();
    // Version 1 carries no number and means file 0; setting it explicitly also replaces whatever
    // number the object held before.
    fsFileNumber = version >= 2 ? aReader.ReadInteger() : 0;
}

// ---- TqxBaseRecordDescriptor -----------------------------------------------------------

TqxBaseRecordDescriptor::TqxBaseRecordDescriptor(TqxPersistent* aParent,
                                                 std::string_view aHeaderSection)
    : TqxFileStorageDescriptor(aParent, aHeaderSection) {}

// Gives the errors raised by the shared file checks the exception type of record descriptors. The
// blob and autoinc classes do the same with theirs.
void TqxBaseRecordDescriptor::fsRaise(uint32_t aCode, const std::u16string& aText) const {
    throw EqxBaseRecordDescriptorException(aCode, aText);
}

// ---- TqxHeapRecordDescriptor -----------------------------------------------------------

TqxHeapRecordDescriptor::TqxHeapRecordDescriptor(TqxPersistent* aParent,
                                                 std::string_view aHeaderSection)
    : TqxBaseRecordDescriptor(aParent, aHeaderSection) {}

TqxHeapRecordDescriptor::~TqxHeapRecordDescriptor() = default;

// Frees the old heap first, so a refused class leaves none. The pointer returned is still owned
// here and lasts until the heap is replaced, removed or loaded again.
TqxBaseHeapDescriptor* TqxHeapRecordDescriptor::AddHeapDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    hrdHeapDescriptor.reset();
    hrdHeapDescriptor = createPart<TqxBaseHeapDescriptor>(aClass, this, u"HeapDescriptor");
    return hrdHeapDescriptor.get();
}

void TqxHeapRecordDescriptor::RemoveHeapDescriptor() {
    CheckReadOnly();
    hrdHeapDescriptor.reset();
}

// Works like AddHeapDescriptor, but for a part that may stay absent: nothing in this class creates
// compression by itself.
TqxBaseRecordCompressionDescriptor*
TqxHeapRecordDescriptor::AddRecordCompressionDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    hrdRecordCompressionDescriptor.reset();
    hrdRecordCompressionDescriptor = createPart<TqxBaseRecordCompressionDescriptor>(
        aClass, this, u"RecordCompressionDescriptor");
    return hrdRecordCompressionDescriptor.get();
}

void TqxHeapRecordDescriptor::RemoveRecordCompressionDescriptor() {
    CheckReadOnly();
    hrdRecordCompressionDescriptor.reset();
}

// The heap is required and is created with the root class when missing, which raises an error on a
// read-only descriptor. Compression is optional, so it is checked only when present.
void TqxHeapRecordDescriptor::CheckValid(bool aForBuild) {
    TqxBaseRecordDescriptor::CheckValid(aForBuild);
    if (!hrdHeapDescriptor)
        AddHeapDescriptor();
    hrdHeapDescriptor->CheckValid(aForBuild);
    if (hrdRecordCompressionDescriptor)
        hrdRecordCompressionDescriptor->CheckValid(aForBuild);
}

// Both parts are compared in depth, and a part present on one side only makes the records differ.
bool TqxHeapRecordDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseRecordDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxHeapRecordDescriptor*>(&aOther);
    return other != nullptr && sameStoragePart(hrdHeapDescriptor.get(), other->hrdHeapDescriptor.get()) &&
           sameStoragePart(hrdRecordCompressionDescriptor.get(),
                    other->hrdRecordCompressionDescriptor.get());
}

void TqxHeapRecordDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseRecordDescriptor::SaveToWriter(aWriter, aClientVersion);
    // Writes version 1 or 3. Version 2 is accepted on reading but not written here. A version 1
    // body has no place for compression, so an older client does not receive it.
    const int32_t version = aClientVersion < qxVersionDictionaryTree ? 1 : 3;
    aWriter.WriteInteger(version);
    writePart(aWriter, aClientVersion, hrdHeapDescriptor.get());
    if (version >= 3)
        writePart(aWriter, aClientVersion, hrdRecordCompressionDescriptor.get());
}

// The version decides what follows. Version 1 holds a heap and gets a default one if it is absent;
// version 2 holds a heap that may stay absent; version 3 adds the compression part after it.
void TqxHeapRecordDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseRecordDescriptor::LoadFromReader(aReader);
    const int32_t version = readVersion(aReader, 1, 3);
    hrdHeapDescriptor.reset();
    // Cleared for all versions, because versions 1 and 2 read no compression and would otherwise
    // keep the part from the object's earlier contents.
    hrdRecordCompressionDescriptor.reset();
    hrdHeapDescriptor = readPart<TqxBaseHeapDescriptor>(aReader, this, u"HeapDescriptor");
    if (version == 1 && !hrdHeapDescriptor)
        hrdHeapDescriptor = std::make_unique<TqxBaseHeapDescriptor>(this);
    if (version >= 3)
        hrdRecordCompressionDescriptor = readPart<TqxBaseRecordCompressionDescriptor>(
            aReader, this, u"RecordCompressionDescriptor");
}

// ---- TqxBaseBlobDescriptor -------------------------------------------------------------

TqxBaseBlobDescriptor::TqxBaseBlobDescriptor(TqxPersistent* aParent,
                                             std::string_view aHeaderSection)
    : TqxFileStorageDescriptor(aParent, aHeaderSection) {}

void TqxBaseBlobDescriptor::fsRaise(uint32_t aCode, const std::u16string& aText) const {
    throw EqxBaseBlobDescriptorException(aCode, aText);
}

// ---- TqxHeapBlobDescriptor -------------------------------------------------------------

TqxHeapBlobDescriptor::TqxHeapBlobDescriptor(TqxPersistent* aParent,
                                             std::string_view aHeaderSection)
    : TqxBaseBlobDescriptor(aParent, aHeaderSection) {}

TqxHeapBlobDescriptor::~TqxHeapBlobDescriptor() = default;

// Has the same rules as the record's heap: the old part goes first, and the new one belongs to
// this descriptor.
TqxBaseHeapDescriptor* TqxHeapBlobDescriptor::AddHeapDescriptor(const TqxClass* aClass) {
    CheckReadOnly();
    hbdHeapDescriptor.reset();
    hbdHeapDescriptor = createPart<TqxBaseHeapDescriptor>(aClass, this, u"HeapDescriptor");
    return hbdHeapDescriptor.get();
}

void TqxHeapBlobDescriptor::RemoveHeapDescriptor() {
    CheckReadOnly();
    hbdHeapDescriptor.reset();
}

// A blob storage cannot go without a heap, so a missing one is created with the root class before
// it is checked.
void TqxHeapBlobDescriptor::CheckValid(bool aForBuild) {
    TqxBaseBlobDescriptor::CheckValid(aForBuild);
    if (!hbdHeapDescriptor)
        AddHeapDescriptor();
    hbdHeapDescriptor->CheckValid(aForBuild);
}

// The inherited comparison covers engine name and file number; the heap is then compared as a
// part.
bool TqxHeapBlobDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseBlobDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxHeapBlobDescriptor*>(&aOther);
    return other != nullptr && sameStoragePart(hbdHeapDescriptor.get(), other->hbdHeapDescriptor.get());
}

void TqxHeapBlobDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseBlobDescriptor::SaveToWriter(aWriter, aClientVersion);
    // As with the block heap, the two versions differ only in how a missing heap is understood on
    // reading.
    aWriter.WriteInteger(aClientVersion < qxVersionDictionaryTree ? 1 : 2);
    writePart(aWriter, aClientVersion, hbdHeapDescriptor.get());
}

void TqxHeapBlobDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseBlobDescriptor::LoadFromReader(aReader);
    const int32_t version = readVersion(aReader, 1, 2);
    hbdHeapDescriptor.reset();
    hbdHeapDescriptor = readPart<TqxBaseHeapDescriptor>(aReader, this, u"HeapDescriptor");
    // Only an old body gets the default heap. In version 2 absence is a stored state and is kept
    // until CheckValid fills it in.
    if (version == 1 && !hbdHeapDescriptor)
        hbdHeapDescriptor = std::make_unique<TqxBaseHeapDescriptor>(this);
}

// ---- TqxBaseAutoIncDescriptor ----------------------------------------------------------

TqxBaseAutoIncDescriptor::TqxBaseAutoIncDescriptor(TqxPersistent* aParent,
                                                   std::string_view aHeaderSection)
    : TqxFileStorageDescriptor(aParent, aHeaderSection) {}

void TqxBaseAutoIncDescriptor::fsRaise(uint32_t aCode, const std::u16string& aText) const {
    throw EqxBaseAutoIncDescriptorException(aCode, aText);
}

// Calls TqxDictionaryItem directly and skips the TqxFileStorageDescriptor body. This body has a
// single version that always carries the file number, so older clients receive it too.
void TqxBaseAutoIncDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(fsEngine);
    aWriter.WriteInteger(fsFileNumber);
}

// Skips the file storage level just as SaveToWriter does; calling that level's loader would take
// this body's values for its own.
void TqxBaseAutoIncDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    readVersion(aReader, 1, 1);
    fsEngine = aReader.ReadString();
    fsFileNumber = aReader.ReadInteger();
}

// ---- TqxAdvAutoIncDescriptor -----------------------------------------------------------

namespace {

// A stored step or initial value outside 1 to 4294967295 is a damaged stream.
TqxAutoIncStepRange readStepRange(TqxReader& aReader) {
    // Kept in 64 bits until the range has been tested, so a value that is too large is refused and
    // not cut to fit.
    const int64_t value = qxReadUInt32(aReader);
    if (value < 1 || value > int64_t(UINT32_MAX))
        qxRaiseIncompatibleStream();
    return TqxAutoIncStepRange(value);
}

} // namespace

TqxAdvAutoIncDescriptor::TqxAdvAutoIncDescriptor(TqxPersistent* aParent,
                                                 std::string_view aHeaderSection)
    : TqxBaseAutoIncDescriptor(aParent, aHeaderSection) {}

// Zero is refused here just as readStepRange refuses it in a stream, so a value set through this
// method can be loaded again.
void TqxAdvAutoIncDescriptor::SetInitialValue(TqxAutoIncStepRange aValue) {
    CheckReadOnly();
    if (aValue == 0)
        throw EqxAdvAutoIncDescriptorException(qxeInvalidDescriptorNumber,
                                               u"Invalid initial value: 0");
    aaidInitialValue = aValue;
}

// A step of 0 would give out the same value again and again, so it is refused; the old step then
// stays.
void TqxAdvAutoIncDescriptor::SetStep(TqxAutoIncStepRange aValue) {
    CheckReadOnly();
    if (aValue == 0)
        throw EqxAdvAutoIncDescriptorException(qxeInvalidDescriptorNumber, u"Invalid step: 0");
    aaidStep = aValue;
}

// Besides engine and file, both counter settings must match.
bool TqxAdvAutoIncDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxBaseAutoIncDescriptor::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxAdvAutoIncDescriptor*>(&aOther);
    return other != nullptr && aaidInitialValue == other->aaidInitialValue &&
           aaidStep == other->aaidStep;
}

void TqxAdvAutoIncDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxBaseAutoIncDescriptor::SaveToWriter(aWriter, aClientVersion);
    // Writes version 2 for all clients, whatever aClientVersion says; version 1 is only read.
    aWriter.WriteInteger(2);
    qxWriteUInt32(aWriter, aaidInitialValue);
    qxWriteUInt32(aWriter, aaidStep);
}

void TqxAdvAutoIncDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxBaseAutoIncDescriptor::LoadFromReader(aReader);
    const int32_t version = readVersion(aReader, 1, 2);
    if (version == 1) {
        // The old body kept the last value given out; the next one is what
        // the new form calls the initial value.
        const int64_t stored = qxReadUInt32(aReader);
        // The step has to be read before the initial value can be worked out, since the old body
        // stores the last value first.
        const TqxAutoIncStepRange step = readStepRange(aReader);
        // Added in 64 bits so that the sum cannot wrap. A last value of 10 with step 5 gives 15,
        // and 0 with step 1 gives 1; 4294967295 with step 1 gives 4294967296, which is over the
        // limit and refused.
        const int64_t initial = stored + int64_t(step);
        if (stored < 0 || initial < 1 || initial > int64_t(UINT32_MAX))
            qxRaiseIncompatibleStream();
        // Both fields are set only after all the checks, so a refused version 1 body leaves the
        // old pair unchanged.
        aaidInitialValue = TqxAutoIncStepRange(initial);
        aaidStep = step;
        return;
    }
    // Initial value first and step second, as SaveToWriter puts them; each is checked to lie from
    // 1 to 4294967295.
    aaidInitialValue = readStepRange(aReader);
    aaidStep = readStepRange(aReader);
}

// ---- TqxBaseStreamDescriptor -----------------------------------------------------------

TqxBaseStreamDescriptor::TqxBaseStreamDescriptor(TqxPersistent* aDictionary,
                                                 std::string_view aHeaderSection)
    : TqxDictionaryItem(aDictionary), bsdHeaderSection(aHeaderSection) {}

void TqxBaseStreamDescriptor::SetStreamEngine(std::u16string_view aEngine) {
    CheckReadOnly();
    bsdStreamEngine = aEngine;
}

// Only the engine name is compared beyond the inherited fields; bsdHeaderSection plays no part,
// nor is it stored by SaveToWriter.
bool TqxBaseStreamDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxBaseStreamDescriptor*>(&aOther);
    return other != nullptr && qxSameNameIC(bsdStreamEngine, other->bsdStreamEngine);
}

void TqxBaseStreamDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteString(bsdStreamEngine);
}

// Reads in the order of SaveToWriter and accepts version 1 only. The header section is not in the
// stream and keeps the value given to the constructor.
void TqxBaseStreamDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    readVersion(aReader, 1, 1);
    bsdStreamEngine = aReader.ReadString();
}

// Makes the classes here known by name, which readPart needs to turn a stored class name into an
// object. The once flag lets it be called repeatedly and from several threads: one call registers,
// and the others return when that is done.
void qxRegisterStorageDescriptorClasses() {
    static std::once_flag once;
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxBaseBlockHeapDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseHeapDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseRecordDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxHeapRecordDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseRecordCompressionDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseBlobDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxHeapBlobDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseAutoIncDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxAdvAutoIncDescriptor::StaticClass());
        TqxRegisterableClasses::Register(TqxBaseStreamDescriptor::StaticClass());
    });
}
