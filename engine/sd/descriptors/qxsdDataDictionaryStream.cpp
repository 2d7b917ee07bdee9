// The dictionary stream: the stored and transmitted form of a data dictionary.
//
// Every table file keeps its dictionary in this form, the SQL engine sends
// dictionaries to its peers in it, and a dictionary is copied in memory by
// writing and reading it. The stream is written for a client version (the
// peer's version number; the engine's own is 40005): an older peer gets an
// older layout, and what that layout cannot carry makes the write fail.
//
// Values are typed values of qxllStreams; Bytes(4) are four raw bytes.
//
//   Ident "Orbelle" | Integer V | Bytes(4) signature | String encryption engine
//   | tree body (V 3, 4) or flat body (V 1, 2) | Ident "Orbelle"
//
// V is the dictionary's version, lowered to at most 3 for clients below
// 30900 and to at most 2 for clients below 20000.
//
// Tree body:
//   [V 4: Boolean byte order for wide strings]
//   Ident "StreamDescriptor"  Boolean present  [String class, body]
//   Ident "FilesDescriptor"   Boolean true     String class, body
//   table body of the dictionary
//   Ident "CurrentID"         Integer
//
// Table body (the dictionary and every nested table): item head, Integer 1,
// Ident "LocaleDescriptor" and the locale part, then for the record, BLOB,
// fields, indices, auto-increment, custom descriptors and nested-tables
// descriptors in this order: Ident of the kind, Boolean present, and when
// present String class and the body. Fields, custom descriptors and nested
// tables are always present. The nested-tables body is the item head,
// Integer 1, Integer count, then per table String class, String name and its
// table body.
//
// Flat body (no item head for the table, no table locale, no record
// validations, no nested tables, no identity counter):
//   String stream engine, String auto-increment engine, String indices engine
//   Ident "RecordDescriptor"  Boolean present  [String class, body]
//   Ident "BlobDescriptor"    Boolean present  [String class, body]
//   Ident "FileDescriptor"    Integer count, per file: String class,
//                             String extension, Integer kind (0 base file,
//                             2 BLOB file, 1 other), body
//   Ident "FieldDescriptor"   Integer count, per field: the fields body's entry
//   Ident "IndexDescriptor"   Integer count, per index: the indices body's
//                             entry; Integer default index (0, -1 without)
//   Integer logical record length [V 2: Integer its aligned form]
//   Ident "CustomDescriptor"  Integer count, per entry: String class,
//                             String name, body
//
// Everything read is hostile until checked: every count is weighed against
// the bytes that remain, nested tables go no deeper than
// qxMaxNestedTableDepth, and every failure of the value reader is the
// dictionary's own 15498. A failed ReadFromStream leaves a new dictionary's
// defaults.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

namespace {

constexpr char16_t kFrameIdent[] = u"Orbelle";

// The fewest bytes any list entry of the stream takes (a class name and a
// name or number, each with its type byte): counts that the remaining bytes
// cannot back are refused before anything is made.
constexpr int64_t kMinEntryBytes = 4;

void expectIdent(TqxReader& aReader, std::u16string_view aIdent) {
    if (aReader.NextValue() != vaIdent || aReader.ReadIdent() != aIdent)
        qxRaiseIncompatibleStream();
}

void expectTrue(TqxReader& aReader) {
    if (!aReader.ReadBoolean())
        qxRaiseIncompatibleStream();
}

int32_t readCount(TqxReader& aReader) {
    const int32_t count = aReader.ReadInteger();
    if (count < 0 || count > aReader.Remaining() / kMinEntryBytes)
        qxRaiseIncompatibleStream();
    return count;
}

// The class named next, from the family of Root; qxeUnsupportedDescriptor when it has none of
// that name.
template <class Root>
const typename Root::ClassRefType* readStreamedClass(TqxReader& aReader, std::u16string_view aKind) {
    const std::u16string name = aReader.ReadString();
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, name);
    return cls;
}

// The class named next must be exactly that of an object the table always
// has, which then reads its body.
template <class Root>
void readExisting(TqxReader& aReader, std::u16string_view aKind, Root& aExisting) {
    expectIdent(aReader, aKind);
    expectTrue(aReader);
    if (readStreamedClass<Root>(aReader, aKind) != &aExisting.ClassType())
        qxRaiseIncompatibleStream();
    aExisting.LoadFromReader(aReader);
}

template <class T>
void writeOptional(TqxWriter& aWriter, int32_t aClientVersion, std::u16string_view aKind,
                   const T* aDescriptor) {
    aWriter.WriteIdent(aKind);
    aWriter.WriteBoolean(aDescriptor != nullptr);
    if (aDescriptor != nullptr) {
        aWriter.WriteString(aDescriptor->ClassName());
        aDescriptor->SaveToWriter(aWriter, aClientVersion);
    }
}

void writeExisting(TqxWriter& aWriter, int32_t aClientVersion, std::u16string_view aKind,
                   const TqxDictionaryItem& aDescriptor) {
    writeOptional(aWriter, aClientVersion, aKind, &aDescriptor);
}

[[noreturn]] void raiseHigherVersionRequired() {
    throw EqxDataDictionaryException(qxeIncompatibleStream, u"Higher dictionary version required");
}

} // namespace

// ---- Table descriptor body ---------------------------------------------------------------

void TqxBaseTableDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // Older clients receive the flat layout, which has no table body.
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxBaseTableDescriptorException(qxeIncompatibleVersion);
    TqxLocalizedDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteIdent(u"LocaleDescriptor");
    ldiSaveLocaleToWriter(aWriter, aClientVersion);
    writeOptional(aWriter, aClientVersion, u"RecordDescriptor", tdRecordDescriptor.get());
    writeOptional(aWriter, aClientVersion, u"BlobDescriptor", tdBlobDescriptor.get());
    writeExisting(aWriter, aClientVersion, u"FieldsDescriptor", *tdFieldsDescriptor);
    writeOptional(aWriter, aClientVersion, u"IndicesDescriptor", tdIndicesDescriptor.get());
    writeOptional(aWriter, aClientVersion, u"AutoIncDescriptor", tdAutoIncDescriptor.get());
    writeExisting(aWriter, aClientVersion, u"CustomDescsDescriptor", *tdCustomDescsDescriptor);
    writeExisting(aWriter, aClientVersion, u"TablesDescriptor", *tdTablesDescriptor);
}

void TqxBaseTableDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxLocalizedDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    if (ldiLocaleDescriptor)
        RemoveLocaleDescriptor();
    expectIdent(aReader, u"LocaleDescriptor");
    ldiLoadLocaleFromReader(aReader);

    RemoveRecordDescriptor();
    expectIdent(aReader, u"RecordDescriptor");
    if (aReader.ReadBoolean())
        AddRecordDescriptor(readStreamedClass<TqxBaseRecordDescriptor>(aReader, u"RecordDescriptor"))
            ->LoadFromReader(aReader);

    RemoveBlobDescriptor();
    expectIdent(aReader, u"BlobDescriptor");
    if (aReader.ReadBoolean())
        AddBlobDescriptor(readStreamedClass<TqxBaseBlobDescriptor>(aReader, u"BlobDescriptor"))
            ->LoadFromReader(aReader);

    readExisting<TqxFieldsDescriptor>(aReader, u"FieldsDescriptor", *tdFieldsDescriptor);

    RemoveIndicesDescriptor();
    expectIdent(aReader, u"IndicesDescriptor");
    if (aReader.ReadBoolean())
        AddIndicesDescriptor(readStreamedClass<TqxMainIndicesDescriptor>(aReader, u"IndicesDescriptor"))
            ->LoadFromReader(aReader);

    RemoveAutoIncDescriptor();
    expectIdent(aReader, u"AutoIncDescriptor");
    if (aReader.ReadBoolean())
        AddAutoIncDescriptor(readStreamedClass<TqxBaseAutoIncDescriptor>(aReader, u"AutoIncDescriptor"))
            ->LoadFromReader(aReader);

    readExisting<TqxCustomDescsDescriptor>(aReader, u"CustomDescsDescriptor",
                                           *tdCustomDescsDescriptor);
    readExisting<TqxTablesDescriptor>(aReader, u"TablesDescriptor", *tdTablesDescriptor);
}

// ---- Nested-tables body ------------------------------------------------------------------

void TqxTablesDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    if (aClientVersion < qxVersionDictionaryTree)
        throw EqxTablesDescriptorException(qxeIncompatibleVersion);
    TqxDictionaryItem::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(1);
    aWriter.WriteInteger(TableCount());
    for (int32_t i = 0; i < TableCount(); ++i) {
        const TqxNestedTableDescriptor* table = TableDescriptor(i);
        aWriter.WriteString(table->ClassName());
        aWriter.WriteString(table->Name());
        table->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxTablesDescriptor::LoadFromReader(TqxReader& aReader) {
    TqxDictionaryItem::LoadFromReader(aReader);
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
    // Clearing the list checks nothing itself.
    CheckReadOnly();
    Clear();
    const int32_t count = readCount(aReader);
    if (count > 0 && NestingDepth() > qxMaxNestedTableDepth)
        qxRaiseIncompatibleStream();
    for (int32_t i = 0; i < count; ++i) {
        const auto* cls = readStreamedClass<TqxNestedTableDescriptor>(aReader, u"TableDescriptor");
        const std::u16string name = aReader.ReadString();
        AddTable(name, cls)->LoadFromReader(aReader);
    }
}

// ---- The whole stream --------------------------------------------------------------------

void TqxDataDictionary::Assign(const TqxPersistent& aSource) {
    CheckReadOnly();
    const auto* source = dynamic_cast<const TqxDataDictionary*>(&aSource);
    if (source == nullptr) {
        TqxBaseTableDescriptor::Assign(aSource);
        return;
    }
    TqxMemoryStream stream;
    source->WriteToStream(stream, qxEngineVersion);
    stream.SetPosition(0);
    // Reading empties this dictionary first, which may be the source.
    const std::u16string baseName = source->ddBaseName;
    ReadFromStream(stream, baseName);
}

void TqxDataDictionary::WriteToStream(TStream& aStream, int32_t aClientVersion) const {
    TqxWriter writer(aStream);
    WriteToWriter(writer, aClientVersion);
    writer.FlushBuffer();
}

void TqxDataDictionary::WriteToStreamKept(TStream& aStream, int32_t aClientVersion) const {
    TqxKeptStream* kept = ddReadOnly ? ddKeptStream.get() : nullptr;
    if (kept == nullptr) {
        WriteToStream(aStream, aClientVersion);
        return;
    }
    const auto find = [&]() -> const TqxKeptBytes* {
        for (const TqxKeptBytes* node = kept->first.load(std::memory_order_acquire); node;
             node = node->next.get())
            if (node->clientVersion == aClientVersion)
                return node;
        return nullptr;
    };
    const TqxKeptBytes* node = find();
    if (node == nullptr) {
        std::lock_guard<std::mutex> guard(kept->mutex);
        node = find();
        if (node == nullptr) {
            TqxMemoryStream stream;
            WriteToStream(stream, aClientVersion);
            auto made = std::make_unique<TqxKeptBytes>();
            made->clientVersion = aClientVersion;
            made->bytes.assign(static_cast<const uint8_t*>(stream.Memory()),
                               static_cast<const uint8_t*>(stream.Memory()) + stream.Size());
            made->next = std::move(kept->nodes);
            kept->nodes = std::move(made);
            node = kept->nodes.get();
            kept->first.store(node, std::memory_order_release);
        }
    }
    aStream.WriteBuffer(node->bytes.data(), int32_t(node->bytes.size()));
}

void TqxDataDictionary::ReadFromStream(TStream& aStream, std::u16string_view aBaseName) {
    // Emptying the dictionary would lift its read-only state: refuse first.
    CheckReadOnly();
    const std::u16string baseName(aBaseName);
    try {
        tdClear(true);
        ddBaseName = baseName;
        {
            TqxReader reader(aStream);
            ReadFromReader(reader);
        }
        CheckValid(false);
    } catch (...) {
        tdClear(false);
        throw;
    }
}

void TqxDataDictionary::WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    int32_t version = ddVersion;
    if (aClientVersion < qxVersionDictionaryTree)
        version = std::min(version, 2);
    if (aClientVersion < qxVersionLocaleFixes)
        version = std::min(version, 3);
    aWriter.WriteIdent(kFrameIdent);
    aWriter.WriteInteger(version);
    aWriter.Write(ddHeaderSignature.data(), int32_t(ddHeaderSignature.size()));
    aWriter.WriteString(ddEncryptionEngine);
    if (version >= 3)
        ddWriteTreeBody(aWriter, aClientVersion, version);
    else
        ddWriteFlatBody(aWriter, aClientVersion, version);
    aWriter.WriteIdent(kFrameIdent);
}

void TqxDataDictionary::ReadFromReader(TqxReader& aReader) {
    CheckReadOnly();
    try {
        expectIdent(aReader, kFrameIdent);
        const int32_t version = aReader.ReadInteger();
        if (version < 1 || version > 4)
            qxRaiseIncompatibleStream();
        // The fields descriptor lays out a version-1 record differently.
        ddVersion = version;
        aReader.Read(ddHeaderSignature.data(), int32_t(ddHeaderSignature.size()));
        ddEncryptionEngine = aReader.ReadString();
        ddStreamDescriptor.reset();
        ddUseByteOrderForWideString = false;
        if (version >= 3)
            ddReadTreeBody(aReader, version);
        else
            ddReadFlatBody(aReader, version);
        expectIdent(aReader, kFrameIdent);
    } catch (const ErtlException&) {
        // The value reader's own errors (a stream cut short, a value of the
        // wrong type) are the dictionary's corrupt stream.
        qxRaiseIncompatibleStream();
    }
}

void TqxDataDictionary::ddWriteTreeBody(TqxWriter& aWriter, int32_t aClientVersion,
                                        int32_t aVersion) const {
    if (aVersion == 4)
        aWriter.WriteBoolean(ddUseByteOrderForWideString);
    writeOptional(aWriter, aClientVersion, u"StreamDescriptor", ddStreamDescriptor.get());
    writeExisting(aWriter, aClientVersion, u"FilesDescriptor", *ddFilesDescriptor);
    TqxBaseTableDescriptor::SaveToWriter(aWriter, aClientVersion);
    aWriter.WriteIdent(u"CurrentID");
    aWriter.WriteInteger(ddCurrentID);
}

void TqxDataDictionary::ddReadTreeBody(TqxReader& aReader, int32_t aVersion) {
    if (aVersion == 4)
        ddUseByteOrderForWideString = aReader.ReadBoolean();
    expectIdent(aReader, u"StreamDescriptor");
    if (aReader.ReadBoolean())
        AddStreamDescriptor(readStreamedClass<TqxBaseStreamDescriptor>(aReader, u"StreamDescriptor"))
            ->LoadFromReader(aReader);
    readExisting<TqxFilesDescriptor>(aReader, u"FilesDescriptor", *ddFilesDescriptor);
    TqxBaseTableDescriptor::LoadFromReader(aReader);
    expectIdent(aReader, u"CurrentID");
    ddCurrentID = aReader.ReadInteger();
}

void TqxDataDictionary::ddWriteFlatBody(TqxWriter& aWriter, int32_t aClientVersion,
                                        int32_t aVersion) const {
    aWriter.WriteString(ddStreamDescriptor ? ddStreamDescriptor->StreamEngine()
                                           : qxDefaultStorageEngine);
    aWriter.WriteString(tdAutoIncDescriptor ? tdAutoIncDescriptor->AutoIncEngine()
                                            : qxDefaultStorageEngine);
    aWriter.WriteString(tdIndicesDescriptor
                            ? std::u16string_view(tdIndicesDescriptor->IndicesEngine())
                            : qxDefaultStorageEngine);
    if (ldiLocaleDescriptor)
        raiseHigherVersionRequired();
    writeOptional(aWriter, aClientVersion, u"RecordDescriptor", tdRecordDescriptor.get());
    writeOptional(aWriter, aClientVersion, u"BlobDescriptor", tdBlobDescriptor.get());

    aWriter.WriteIdent(u"FileDescriptor");
    aWriter.WriteInteger(ddFilesDescriptor->FileCount());
    for (int32_t i = 0; i < ddFilesDescriptor->FileCount(); ++i) {
        const TqxFileDescriptor* file = ddFilesDescriptor->File(i);
        aWriter.WriteString(file->ClassName());
        aWriter.WriteString(file->Extension());
        int32_t kind = 1;
        if (i == 0)
            kind = 0;
        else if (tdBlobDescriptor && tdBlobDescriptor->FileNumber() == i)
            kind = 2;
        aWriter.WriteInteger(kind);
        file->SaveToWriter(aWriter, aClientVersion);
    }

    const TqxFieldsDescriptor& fields = *tdFieldsDescriptor;
    aWriter.WriteIdent(u"FieldDescriptor");
    aWriter.WriteInteger(fields.FieldCount());
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        const TqxFieldDescriptor* field = fields.Field(i);
        const TqxFieldType type = field->Type();
        if (type == qxtGuid || type == qxtBCD || type == qxtFmtBCD)
            raiseHigherVersionRequired();
        aWriter.WriteString(field->ClassName());
        aWriter.WriteString(field->Name());
        aWriter.WriteString(field->Description());
        aWriter.WriteString(qxFieldTypeIdent(type));
        aWriter.WriteInteger(field->Units());
        aWriter.WriteInteger(field->Decimals());
        aWriter.WriteBoolean(field->Required());
        field->SaveToWriter(aWriter, aClientVersion);
    }

    aWriter.WriteIdent(u"IndexDescriptor");
    if (const TqxMainIndicesDescriptor* indices = tdIndicesDescriptor.get()) {
        aWriter.WriteInteger(indices->IndexCount());
        for (int32_t i = 0; i < indices->IndexCount(); ++i) {
            const TqxIndexDescriptor* index = indices->Index(i);
            aWriter.WriteString(index->ClassName());
            aWriter.WriteString(index->KeyDescriptor()->ClassName());
            aWriter.WriteString(index->Name());
            aWriter.WriteInteger(index->FileNumber());
            index->SaveToWriter(aWriter, aClientVersion);
        }
        aWriter.WriteInteger(indices->DefaultIndex());
    } else {
        aWriter.WriteInteger(0);
        aWriter.WriteInteger(-1);
    }

    aWriter.WriteInteger(fields.LogRecLen());
    if (aVersion == 2)
        aWriter.WriteInteger(fields.LogRecLenAlign());

    const TqxCustomDescsDescriptor& customs = *tdCustomDescsDescriptor;
    aWriter.WriteIdent(u"CustomDescriptor");
    aWriter.WriteInteger(customs.CustomCount());
    for (int32_t i = 0; i < customs.CustomCount(); ++i) {
        const TqxBaseCustomDescriptor* custom = customs.Custom(i);
        aWriter.WriteString(custom->ClassName());
        aWriter.WriteString(custom->Name());
        custom->SaveToWriter(aWriter, aClientVersion);
    }
}

void TqxDataDictionary::ddReadFlatBody(TqxReader& aReader, int32_t aVersion) {
    // The flat form describes the whole table: nothing of an earlier content
    // may stay behind.
    if (ldiLocaleDescriptor)
        RemoveLocaleDescriptor();
    tdTablesDescriptor->Clear();
    tdCustomDescsDescriptor->Clear();
    RemoveIndicesDescriptor();
    tdFieldsDescriptor->Clear(false);
    ddFilesDescriptor->Clear(false);

    const std::u16string streamEngine = aReader.ReadString();
    const std::u16string autoIncEngine = aReader.ReadString();
    const std::u16string indicesEngine = aReader.ReadString();
    AddStreamDescriptor(nullptr)->SetStreamEngine(streamEngine);
    AddAutoIncDescriptor(nullptr)->SetAutoIncEngine(autoIncEngine);
    TqxMainIndicesDescriptor* indices = AddIndicesDescriptor(nullptr);
    indices->SetIndicesEngine(indicesEngine);

    expectIdent(aReader, u"RecordDescriptor");
    if (aReader.ReadBoolean())
        AddRecordDescriptor(readStreamedClass<TqxBaseRecordDescriptor>(aReader, u"RecordDescriptor"))
            ->LoadFromReader(aReader);
    else
        AddRecordDescriptor(nullptr);

    expectIdent(aReader, u"BlobDescriptor");
    TqxBaseBlobDescriptor* blob;
    if (aReader.ReadBoolean()) {
        blob = AddBlobDescriptor(readStreamedClass<TqxBaseBlobDescriptor>(aReader, u"BlobDescriptor"));
        blob->LoadFromReader(aReader);
    } else {
        blob = AddBlobDescriptor(&TqxHeapBlobDescriptor::StaticClass());
    }

    expectIdent(aReader, u"FileDescriptor");
    const int32_t fileCount = readCount(aReader);
    for (int32_t i = 0; i < fileCount; ++i) {
        const auto* cls = readStreamedClass<TqxFileDescriptor>(aReader, u"FileDescriptor");
        std::u16string extension = aReader.ReadString();
        const int32_t kind = aReader.ReadInteger();
        if (kind < 0 || kind > 2 || (kind == 0 && i != 0))
            qxRaiseIncompatibleStream();
        if (kind == 0)
            extension.clear();
        if (kind == 2 && blob->FileNumber() != 0 && blob->FileNumber() != i)
            throw EqxDataDictionaryException(qxeInvalidDescriptor,
                                             u"A BLOB file has already been defined");
        TqxFileDescriptor* file = ddFilesDescriptor->AddFile(extension, qxbs4k, u"", cls);
        if (kind == 2)
            blob->SetFileNumber(i);
        file->LoadFromReader(aReader);
    }

    expectIdent(aReader, u"FieldDescriptor");
    const int32_t fieldCount = readCount(aReader);
    for (int32_t i = 0; i < fieldCount; ++i)
        tdFieldsDescriptor->LoadFieldEntry(aReader);

    expectIdent(aReader, u"IndexDescriptor");
    const int32_t indexCount = readCount(aReader);
    if (indexCount > qxMaxIndexCount)
        qxRaiseIncompatibleStream();
    for (int32_t i = 0; i < indexCount; ++i)
        indices->LoadIndexEntry(aReader);
    indices->SetDefaultIndex(aReader.ReadInteger());
    if (indexCount < 1)
        RemoveIndicesDescriptor();

    const int32_t logRecLen = aReader.ReadInteger();
    const int32_t logRecLenAlign = aVersion == 1 ? logRecLen : aReader.ReadInteger();
    tdFieldsDescriptor->fsdSetLoadedLengths(logRecLen, logRecLenAlign);

    expectIdent(aReader, u"CustomDescriptor");
    const int32_t customCount = readCount(aReader);
    for (int32_t i = 0; i < customCount; ++i) {
        const auto* cls = readStreamedClass<TqxBaseCustomDescriptor>(aReader, u"CustomDescriptor");
        const std::u16string name = aReader.ReadString();
        tdCustomDescsDescriptor->AddCustom(name, cls)->LoadFromReader(aReader);
    }
}
