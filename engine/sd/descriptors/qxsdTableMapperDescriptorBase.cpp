/*
 * Keeps a tree of table mappings, in which each mapper owns an optional record mapper and its
 * nested mappers, and turns that tree into a typed stream and back. Streaming recurses through two
 * layers: WriteToWriter and CreateFromReader handle the class name, while the virtual SaveToWriter
 * and LoadFromReader handle the body. Duplicate uses the same body code, so a value that a body
 * does not write is missing from the copy. SetName, AddTable and LoadFromReader each check that
 * sibling names differ by more than case. A class must be registered before a stream that names it
 * can be read.
 */
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"

#include <mutex>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

namespace {

// The nesting depth of the mapper bodies the thread is reading.
thread_local int32_t tReadDepth = 0;

// Counts one nesting level for as long as it lives. The count belongs to the thread and not to a
// reader, so each recursive LoadFromReader on the thread adds to the same total.
class TReadDepthGuard {
public:
    TReadDepthGuard() {
        // The test comes before the increment because a constructor that throws gets no destructor
        // call. With a limit of 256, the 256th level finds 255 and passes, and the 257th finds 256
        // and is refused.
        if (tReadDepth >= qxTableMapperMaxDepth)
            throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
        ++tReadDepth;
    }
    ~TReadDepthGuard() { --tReadDepth; }
    // A copy would lower the count a second time for a single increment.
    TReadDepthGuard(const TReadDepthGuard&) = delete;
    TReadDepthGuard& operator=(const TReadDepthGuard&) = delete;
};

[[noreturn]] void duplicatedMapperName(std::u16string_view aName) {
    throw EqxBaseTableMapperDescriptorException(qxeNameNotUnique, "Duplicated table name: %s",
                                                aName);
}

} // namespace

TqxBaseTableMapperDescriptor::TqxBaseTableMapperDescriptor() : btmdName(u"."), btmdMapTo(u".") {}

TqxBaseTableMapperDescriptor::~TqxBaseTableMapperDescriptor() {
    Clear();
}

void TqxBaseTableMapperDescriptor::SetName(std::u16string_view aName) {
    if (btmdParent != nullptr) {
        // Finding itself is no clash, so a mapper can change just the case of its name, such as
        // "b" to "B". A mapper without a parent has no siblings and takes any name.
        const int32_t present = btmdParent->GetTableIndexFromName(aName);
        if (present >= 0 && btmdParent->TableDescriptor(present) != this)
            duplicatedMapperName(aName);
    }
    btmdName = aName;
}

TqxBaseRecordMapperDescriptor* TqxBaseTableMapperDescriptor::AddRecordMapper(
    const TqxBaseRecordMapperDescriptor::ClassRefType& aClass) {
    // The old record mapper is freed before the new one is made, so pointers obtained from
    // RecordMapper() earlier are dead after this call.
    RemoveRecordMapper();
    btmdRecordMapper = aClass.Create();
    return btmdRecordMapper.get();
}

void TqxBaseTableMapperDescriptor::RemoveRecordMapper() {
    btmdRecordMapper.reset();
}

TqxBaseTableMapperDescriptor* TqxBaseTableMapperDescriptor::AddTable(std::u16string_view aName,
                                                                     const ClassRefType* aClass) {
    // Checked before anything is created, so a refused name leaves the list as it was.
    if (GetTableIndexFromName(aName) >= 0)
        duplicatedMapperName(aName);
    std::unique_ptr<TqxBaseTableMapperDescriptor> table =
        (aClass != nullptr ? *aClass : StaticClass()).Create();
    table->btmdParent = this;
    table->btmdName = aName;
    btmdTableDescriptor.push_back(std::move(table));
    // The list holds owning pointers, so the returned address stays valid when the list grows; it
    // dies with RemoveTable, Clear or this mapper.
    return btmdTableDescriptor.back().get();
}

void TqxBaseTableMapperDescriptor::RemoveTable(int32_t aPosition) {
    if (aPosition < 0 || aPosition >= TableCount())
        return;
    // Taken out of the list before it is freed, so the list never holds a
    // mapper being destroyed.
    auto removed = std::move(btmdTableDescriptor[size_t(aPosition)]);
    btmdTableDescriptor.erase(btmdTableDescriptor.begin() + aPosition);
}

void TqxBaseTableMapperDescriptor::RemoveTable(std::u16string_view aName) {
    // An absent name gives position -1, which the other overload ignores.
    RemoveTable(GetTableIndexFromName(aName));
}

int32_t TqxBaseTableMapperDescriptor::GetTableIndexFromName(std::u16string_view aName) const {
    for (int32_t i = 0; i < TableCount(); ++i)
        if (qxSameNameIC(btmdTableDescriptor[size_t(i)]->btmdName, aName))
            return i;
    return -1;
}

TqxBaseTableMapperDescriptor*
TqxBaseTableMapperDescriptor::GetTableDescriptorFromName(std::u16string_view aName) const {
    const int32_t position = GetTableIndexFromName(aName);
    if (position < 0)
        throw EqxBaseTableMapperDescriptorException(qxeTableDoesNotExist);
    return TableDescriptor(position);
}

// Name, MapTo and the parent link stay as they are. LoadFromReader relies on this, as it sets both
// names before it clears.
void TqxBaseTableMapperDescriptor::Clear() {
    RemoveRecordMapper();
    btmdTableDescriptor.clear();
}

void TqxBaseTableMapperDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    // The order of these writes is the stream form and must match the reads in LoadFromReader. An
    // overriding class adds its own values after this body.
    aWriter.WriteInteger(1);
    aWriter.WriteString(btmdName);
    aWriter.WriteString(btmdMapTo);
    aWriter.WriteBoolean(btmdRecordMapper != nullptr);
    if (btmdRecordMapper)
        btmdRecordMapper->WriteToWriter(aWriter, aClientVersion);
    aWriter.WriteInteger(TableCount());
    for (const auto& table : btmdTableDescriptor)
        table->WriteToWriter(aWriter, aClientVersion);
}

void TqxBaseTableMapperDescriptor::LoadFromReader(TqxReader& aReader) {
    // Lives to the end of the method, so it also covers the loop that reads the nested mappers.
    const TReadDepthGuard depth;
    if (aReader.ReadInteger() != 1)
        throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
    btmdName = aReader.ReadString();
    btmdMapTo = aReader.ReadString();
    // Reached after the version check, so a wrong version leaves the old content alone. A later
    // failure leaves this mapper partly filled; CreateFromReader and Duplicate then drop it.
    Clear();
    if (aReader.ReadBoolean())
        btmdRecordMapper = TqxBaseRecordMapperDescriptor::CreateFromReader(aReader);
    const int32_t count = aReader.ReadInteger();
    // Every nested mapper takes several bytes; nested mappers are made one at
    // a time as their bodies are read.
    if (count < 0 || count > aReader.Remaining())
        throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
    for (int32_t i = 0; i < count; ++i) {
        std::unique_ptr<TqxBaseTableMapperDescriptor> table = CreateFromReader(aReader);
        // Compared with the siblings read so far, after the nested body has been read in full. For
        // the names "a" and "A", the second one is refused.
        if (GetTableIndexFromName(table->btmdName) >= 0)
            throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
        table->btmdParent = this;
        btmdTableDescriptor.push_back(std::move(table));
    }
}

void TqxBaseTableMapperDescriptor::WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const {
    aWriter.WriteIdent(ClassName());
    SaveToWriter(aWriter, aClientVersion);
}

std::unique_ptr<TqxBaseTableMapperDescriptor>
TqxBaseTableMapperDescriptor::CreateFromReader(TqxReader& aReader) {
    // The reader's own errors (a value of another type, bytes missing) mean
    // the stream is not a mapper stream.
    try {
        const std::u16string className = aReader.ReadIdent();
        // The lookup is made within the table mapper family, and the class found decides which
        // LoadFromReader reads the body.
        const auto* cls = FindDescriptorClass<TqxBaseTableMapperDescriptor>(className);
        if (cls == nullptr || cls->IsAbstract())
            throw EqxBaseTableMapperDescriptorException(qxeUnsupportedDescriptor,
                                                        "%s class is not supported: %s",
                                                        u"TableMapperDescriptor", className);
        std::unique_ptr<TqxBaseTableMapperDescriptor> result = cls->Create();
        result->LoadFromReader(aReader);
        return result;
    } catch (const EReadError&) {
        // Converted at the innermost mapper that fails; the levels above let the resulting engine
        // exception pass unchanged.
        throw EqxBaseTableMapperDescriptorException(qxeIncompatibleStream);
    }
}

std::unique_ptr<TqxBaseTableMapperDescriptor> TqxBaseTableMapperDescriptor::Duplicate() const {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        SaveToWriter(writer, qxEngineVersion);
        writer.FlushBuffer();
    }
    stream.SetPosition(0);
    // The copy must have the dynamic class of this mapper, because SaveToWriter above was a
    // virtual call and only the matching LoadFromReader reads that body. No class name is written
    // for the top, while nested mappers are still found by theirs.
    std::unique_ptr<TqxBaseTableMapperDescriptor> result =
        static_cast<const ClassRefType&>(ClassType()).Create();
    TqxReader reader(stream);
    result->LoadFromReader(reader);
    return result;
}

void qxRegisterTableMapperDescriptorClasses() {
    static std::once_flag once;
    // Later calls do nothing, so calling this repeatedly is fine.
    std::call_once(once, [] {
        TqxRegisterableClasses::Register(TqxBaseTableMapperDescriptor::StaticClass());
    });
}
