/*
 * Describes one index of a table: its name, file number, duplicate rule, engine and the key
 * descriptor it owns. The constructor picks the key class and, if a files descriptor can be found,
 * registers for file changes so that the stored file number follows renumbering. An index can also
 * live without a parent; the standalone methods write the class names and constructor arguments
 * ahead of the normal body, so that a reader can build the right object before loading it.
 */
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"

#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"

namespace {

// Turns an optional class reference into one that can create a key descriptor; nullptr selects
// TqxCompKeyDescriptor. The cast ensures the reference has the right creation signature, and
// abstract classes are refused because they cannot be instantiated.
const TqxBaseKeyDescriptor::ClassRefType& keyClassOf(const TqxClass* aKeyClass) {
    if (aKeyClass == nullptr)
        return TqxCompKeyDescriptor::StaticClass();
    const auto* cls = dynamic_cast<const TqxBaseKeyDescriptor::ClassRefType*>(aKeyClass);
    if (cls == nullptr || !cls->InheritsFrom(TqxBaseKeyDescriptor::StaticClass()) ||
        cls->IsAbstract())
        qxRaiseClassNotSupported(u"KeyDescriptor", aKeyClass->ClassName());
    return *cls;
}

} // namespace

TqxIndexDescriptor::TqxIndexDescriptor(TqxPersistent* aParent, std::u16string_view aName,
                                       int32_t aFileNumber, const TqxClass* aKeyClass)
    : TqxDictionaryItem(aParent), idFileNumber(aFileNumber) {
    // A nonzero result is itself the error code to throw; zero means the name is acceptable.
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidIndexName, false, true))
        throw EqxIndexDescriptorException(code);
    idName = aName;
    // Without a files descriptor, as for a parentless index, there is nothing to register with,
    // and the flag stays false for the destructor.
    if (FindRelated<TqxFilesDescriptor>() != nullptr) {
        diAddFileChangeNotify();
        notifyRegistered_ = true;
    }
    try {
        idKeyDescriptor = keyClassOf(aKeyClass).Create(this);
    } catch (...) {
        // A throwing constructor does not run its own destructor, so the registration must be
        // removed here; otherwise the notifier would keep a reference to a dead object.
        if (notifyRegistered_)
            diRemoveFileChangeNotify();
        throw;
    }
}

TqxIndexDescriptor::~TqxIndexDescriptor() {
    try {
        // The key goes first, while the index it was given as parent is still whole.
        idKeyDescriptor.reset();
        if (notifyRegistered_)
            diRemoveFileChangeNotify();
    } catch (...) {
        // A destructor never raises; the list goes with its files descriptor.
    }
}

// Builds an index with no parent, owned by the caller. A null aIndexClass selects this class;
// another must be a concrete descendant with the matching creation signature.
std::unique_ptr<TqxIndexDescriptor>
TqxIndexDescriptor::CreateStandalone(int32_t aNumber, std::u16string_view aName,
                                     int32_t aFileNumber, const TqxClass* aKeyClass,
                                     const TqxClass* aIndexClass) {
    const ClassRefType* cls = &StaticClass();
    if (aIndexClass != nullptr) {
        cls = dynamic_cast<const ClassRefType*>(aIndexClass);
        if (cls == nullptr || !cls->InheritsFrom(StaticClass()) || cls->IsAbstract())
            qxRaiseClassNotSupported(u"IndexDescriptor", aIndexClass->ClassName());
    }
    auto index = cls->Create(nullptr, aName, aFileNumber, aKeyClass);
    // The constructor takes no index number, so it is set afterwards.
    index->idNumber = aNumber;
    return index;
}

// The two class names come first because the reader must know which classes to create before it
// can use the rest. This order is the stream format and must match CreateStandaloneFromReader.
void TqxIndexDescriptor::SaveStandalone(TqxWriter& aWriter, int32_t aClientVersion) const {
    aWriter.WriteString(ClassName());
    aWriter.WriteString(idKeyDescriptor->ClassName());
    aWriter.WriteInteger(idNumber);
    aWriter.WriteString(idName);
    aWriter.WriteInteger(idFileNumber);
    SaveToWriter(aWriter, aClientVersion);
}

std::unique_ptr<TqxIndexDescriptor>
TqxIndexDescriptor::CreateStandaloneFromReader(TqxReader& aReader) {
    const std::u16string indexName = aReader.ReadString();
    // A name that is unknown or belongs to an abstract class stops loading before any object is
    // created.
    const auto* indexClass = FindDescriptorClass<TqxIndexDescriptor>(indexName);
    if (indexClass == nullptr || indexClass->IsAbstract())
        qxRaiseClassNotSupported(u"IndexDescriptor", indexName);
    const std::u16string keyName = aReader.ReadString();
    const auto* keyClass = FindDescriptorClass<TqxBaseKeyDescriptor>(keyName);
    if (keyClass == nullptr || keyClass->IsAbstract())
        qxRaiseClassNotSupported(u"KeyDescriptor", keyName);
    const int32_t number = aReader.ReadInteger();
    const std::u16string name = aReader.ReadString();
    const int32_t fileNumber = aReader.ReadInteger();
    // The body is loaded last, into an object whose key descriptor already has the saved class.
    auto index = CreateStandalone(number, name, fileNumber, keyClass, indexClass);
    index->LoadFromReader(aReader);
    return index;
}

void TqxIndexDescriptor::SetIndexEngine(std::u16string_view aName) {
    CheckReadOnly();
    idIndexEngine = aName;
}

void TqxIndexDescriptor::SetDescription(std::u16string_view aDesc) {
    CheckReadOnly();
    idDesc = aDesc;
}

void TqxIndexDescriptor::SetFileNumber(int32_t aNumber) {
    CheckReadOnly();
    // The range is not tested here; CheckValid reports a bad number and IndexFile answers it with
    // nullptr.
    idFileNumber = aNumber;
}

void TqxIndexDescriptor::SetDups(TqxIndexDups aDups) {
    CheckReadOnly();
    idDups = aDups;
}

TqxFileDescriptor* TqxIndexDescriptor::IndexFile() {
    TqxFilesDescriptor* files = FindRelated<TqxFilesDescriptor>();
    // With two files, 0 and 1 are accepted; -1 and 2 give nullptr.
    if (files == nullptr || idFileNumber < 0 || idFileNumber >= files->FileCount())
        return nullptr;
    return files->File(idFileNumber);
}

// Uses the files of the given table, not those of this index's own parent, so a standalone index
// can be tested against a table.
bool TqxIndexDescriptor::IsValidFor(TqxBaseTableDescriptor& aTable) {
    TqxFilesDescriptor* files = aTable.FindRelated<TqxFilesDescriptor>();
    return files != nullptr && idFileNumber >= 0 && idFileNumber < files->FileCount() &&
           idKeyDescriptor->IsValidFor(aTable);
}

void TqxIndexDescriptor::diFileNumberChanged(bool aBefore, int32_t aOld, int32_t aNew) {
    const int32_t n = idFileNumber;
    if (aBefore) {
        // The call before the change can only refuse. With file number 1, aOld 1 and aNew -1
        // throws; aOld 0 and aNew -1 passes, and the number is adjusted in the call after the
        // change.
        if (aNew == -1 && aOld == n)
            throw EqxIndexDescriptorException(
                qxeObjectInUse, "Cannot remove file %d because it is still referenced by an index",
                n);
        return;
    }
    idFileNumber = qxFollowNumber(n, aOld, aNew);
}

void TqxIndexDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Version 1 stores the duplicate rule as a boolean, which has no room for idNull, so that
    // value alone needs version 2. Other indices stay in the older layout.
    const int32_t version = idDups == idNull ? 2 : 1;
    // Refused before the first write, so a client that is too old does not receive half a
    // descriptor.
    if (version == 2 && aClientVersion < qxVersionNullKeyIndices)
        throw EqxIndexDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(version);
    aWriter.WriteString(idIndexEngine);
    aWriter.WriteString(idDesc);
    if (version == 1)
        aWriter.WriteBoolean(idDups == idAll);
    else
        aWriter.WriteInteger(int32_t(idDups));
    idKeyDescriptor->SaveToWriter(aWriter, aClientVersion);
}

void TqxIndexDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    const int32_t version = aReader.ReadInteger();
    if (version != 1 && version != 2)
        qxRaiseIncompatibleStream();
    idIndexEngine = aReader.ReadString();
    idDesc = aReader.ReadString();
    if (version == 1) {
        idDups = aReader.ReadBoolean() ? idAll : idNone;
    } else {
        const int32_t dups = aReader.ReadInteger();
        // Range check before the cast, so that a damaged number does not become an enum value
        // outside idNone to idAll.
        if (dups < idNone || dups > idAll)
            qxRaiseIncompatibleStream();
        idDups = TqxIndexDups(dups);
    }
    idKeyDescriptor->LoadFromReader(aReader);
}

void TqxIndexDescriptor::CheckValid(bool aForBuild) {
    TqxDictionaryItem::CheckValid(aForBuild);
    if (const uint32_t code = qxCheckIdentifier(idName, qxeInvalidIndexName, false, true))
        throw EqxIndexDescriptorException(code);
    // The file number is tested only when a files descriptor is found; a standalone index has no
    // count to compare with.
    if (const TqxFilesDescriptor* files = FindRelated<TqxFilesDescriptor>())
        if (idFileNumber < 0 || idFileNumber >= files->FileCount())
            throw EqxIndexDescriptorException(qxeInvalidDescriptorNumber, "Invalid file number: %d",
                                              idFileNumber);
    idKeyDescriptor->CheckValid(aForBuild);
}

bool TqxIndexDescriptor::IsEqual(const TqxDictionaryItem& aOther) const {
    if (!TqxDictionaryItem::IsEqual(aOther))
        return false;
    const auto* other = dynamic_cast<const TqxIndexDescriptor*>(&aOther);
    // The engine name is compared through qxSameNameIC, unlike the name and description, which
    // must match exactly. The index number idNumber is left out of this comparison.
    return other != nullptr && idName == other->idName && idDesc == other->idDesc &&
           qxSameNameIC(idIndexEngine, other->idIndexEngine) &&
           idFileNumber == other->idFileNumber && idDups == other->idDups &&
           idKeyDescriptor->IsEqual(*other->idKeyDescriptor);
}
