/*
 * Reads and writes the class name at the head of a filter descriptor stream and builds the
 * matching descriptor. CreateFromStream takes the name, looks up its class and passes on the same
 * stream, now at the body, to that class's constructor. Errors raised there, such as those of
 * qxFilterReadBody, come back as codes.
 */
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"

#include <string>

#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"

TqxBaseFilterDescriptor::TqxBaseFilterDescriptor(TStream&) {
    RaiseNoStreamForm(u"TqxBaseFilterDescriptor");
}

void TqxBaseFilterDescriptor::RaiseNoStreamForm(std::u16string_view aClassName) {
    throw EqxBaseFilterDescriptorException(qxeCapabilityNotSupported,
                                           "%s can not be created from a stream", aClassName);
}

uint32_t
TqxBaseFilterDescriptor::CreateFromStream(TStream& aStream,
                                          std::unique_ptr<TqxBaseFilterDescriptor>& aFilter) {
    // Cleared first, so that every failure leaves the caller with an empty pointer.
    aFilter.reset();
    uint8_t length = 0;
    if (aStream.Read(&length, 1) != 1)
        return EqxBaseException::qxSetMessage(qxeInvalidParameter,
                                              u"Filter descriptor class name is missing");
    std::string name(length, '\0');
    if (length > 0 && aStream.Read(name.data(), length) != length)
        return EqxBaseException::qxSetMessage(qxeInvalidParameter,
                                              u"Filter descriptor class name is cut short");
    const std::u16string className = qxStringToWideString(name);
    const auto* cls = FindDescriptorClass<TqxBaseFilterDescriptor>(className);
    // A stream may carry the short name: X is tried as X, then as XDescriptor.
    if (cls == nullptr)
        cls = FindDescriptorClass<TqxBaseFilterDescriptor>(className + u"Descriptor");
    if (cls == nullptr)
        return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                              "Filter descriptor not supported: %s", className);
    try {
        aFilter = cls->Create(aStream);
    } catch (...) {
        return qxConvertException(std::current_exception());
    }
    return 0;
}

uint32_t TqxBaseFilterDescriptor::WriteToStream(TStream&, int32_t) const {
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                          "WriteToStream is not supported by %s", ClassName());
}

void TqxBaseFilterDescriptor::WriteClassName(TStream& aStream) const {
    const std::string name = qxWideStringToString(ClassName());
    // The length must fit the one byte CreateFromStream reads back, so the 8-bit name may take at
    // most 255 bytes.
    const uint8_t length = uint8_t(name.size());
    aStream.WriteBuffer(&length, 1);
    aStream.WriteBuffer(name.data(), length);
}

void qxFilterReadBody(TStream& aStream, void* aBuffer, int32_t aCount) {
    // A negative count is refused before the stream is touched, and zero reads nothing. Asking for
    // 4 bytes and getting 3 raises.
    if (aCount < 0 || (aCount > 0 && aStream.Read(aBuffer, aCount) != aCount))
        throw EqxBaseFilterDescriptorException(qxeIncompatibleStream);
}
