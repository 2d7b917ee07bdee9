/*
 * Saves, restores and copies record mapper descriptors. WriteToWriter puts the class name ahead of
 * the body so that CreateFromReader can pick the class, while Duplicate already knows the class
 * and passes the body alone through a memory stream. Both ways end in the virtual SaveToWriter and
 * LoadFromReader, which must mirror each other.
 */
#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

#include <string>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

void TqxBaseRecordMapperDescriptor::SaveToWriter(TqxWriter& aWriter, int32_t) const {
    aWriter.WriteInteger(1);
}

void TqxBaseRecordMapperDescriptor::LoadFromReader(TqxReader& aReader) {
    if (aReader.ReadInteger() != 1)
        throw EqxBaseRecordMapperDescriptorException(qxeIncompatibleStream);
}

void TqxBaseRecordMapperDescriptor::WriteToWriter(TqxWriter& aWriter,
                                                  int32_t aClientVersion) const {
    aWriter.WriteIdent(ClassName());
    SaveToWriter(aWriter, aClientVersion);
}

std::unique_ptr<TqxBaseRecordMapperDescriptor>
TqxBaseRecordMapperDescriptor::CreateFromReader(TqxReader& aReader) {
    // The reader's own errors (a value of another type, bytes missing) mean
    // the stream is not a mapper stream.
    try {
        const std::u16string className = aReader.ReadIdent();
        const auto* cls = FindDescriptorClass<TqxBaseRecordMapperDescriptor>(className);
        // An abstract class may be found by name but cannot be instantiated, so it is refused like
        // an unknown one.
        if (cls == nullptr || cls->IsAbstract())
            throw EqxBaseRecordMapperDescriptorException(qxeUnsupportedDescriptor,
                                                         "%s class is not supported: %s",
                                                         u"RecordMapperDescriptor", className);
        std::unique_ptr<TqxBaseRecordMapperDescriptor> result = cls->Create();
        // Stays inside the try block, so a body that breaks off in a concrete class is reported
        // the same way as a bad name.
        result->LoadFromReader(aReader);
        return result;
    } catch (const EReadError&) {
        throw EqxBaseRecordMapperDescriptorException(qxeIncompatibleStream);
    }
}

std::unique_ptr<TqxBaseRecordMapperDescriptor> TqxBaseRecordMapperDescriptor::Duplicate() const {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        SaveToWriter(writer, qxEngineVersion);
        // Buffered bytes must be in the stream before it is rewound and read.
        writer.FlushBuffer();
    }
    stream.SetPosition(0);
    // Takes the class from the object itself, not from the registry, so an unregistered class can
    // be duplicated too.
    std::unique_ptr<TqxBaseRecordMapperDescriptor> result =
        static_cast<const ClassRefType&>(ClassType()).Create();
    TqxReader reader(stream);
    result->LoadFromReader(reader);
    return result;
}
