// Filter descriptors: how a record filter set on a cursor is described, so
// that it can travel in a stream and a filter engine can be made from it.
//
// Three kinds exist: a callback filter (a routine of the client decides), a
// simple-expression filter (a CANExpr block) and an SQL filter (an SQL
// condition). Each kind lives in its own unit with its engine.
//
// Filter descriptor stream (raw bytes, not typed values):
//
//   1 byte n, n bytes   the descriptor's class name, 8-bit
//   the class's own body (see the kinds' units); a callback filter has none
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/components/qxllRegisterableEngine.h"

class TStream;

QX_DECLARE_EXCEPTION(EqxBaseFilterDescriptorException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseSimpleExpressionFilterDescriptorException,
                     EqxBaseFilterDescriptorException);
QX_DECLARE_EXCEPTION(EqxSimpleExpressionFilterDescriptorException,
                     EqxBaseSimpleExpressionFilterDescriptorException);
QX_DECLARE_EXCEPTION(EqxBaseSqlFilterDescriptorException, EqxBaseFilterDescriptorException);
QX_DECLARE_EXCEPTION(EqxSqlFilterDescriptorException, EqxBaseSqlFilterDescriptorException);

class TqxBaseFilterDescriptor : public TqxBaseRegisterableDescriptor {
public:
    // The factory is the stream constructor.
    using ClassRefType = TqxClassOf<TqxBaseFilterDescriptor, TStream&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFilterDescriptor, TqxBaseRegisterableDescriptor)

public:
    TqxBaseFilterDescriptor() = default;
    // At this level a descriptor cannot be read: qxeCapabilityNotSupported "%s can not be
    // created from a stream".
    explicit TqxBaseFilterDescriptor(TStream& aStream);

    // Reads the class name (a short read gives qxeInvalidParameter), finds the class by that
    // name or by the name followed by "Descriptor", and builds the descriptor
    // with the class's stream constructor. An unknown class gives qxeCapabilityNotSupported with
    // "Filter descriptor not supported: %s" in the thread's last-error slot;
    // an exception of the constructor is converted to its code. 0 on success.
    static uint32_t CreateFromStream(TStream& aStream,
                                     std::unique_ptr<TqxBaseFilterDescriptor>& aFilter);

    // Writes the class name and the body for a peer of aVersion; 0 on
    // success, else the error code with its text in the last-error slot. At
    // this level: qxeCapabilityNotSupported "WriteToStream is not supported by %s".
    virtual uint32_t WriteToStream(TStream& aStream, int32_t aVersion) const;

protected:
    // qxeCapabilityNotSupported "%s can not be created from a stream".
    [[noreturn]] static void RaiseNoStreamForm(std::u16string_view aClassName);
    // Writes the class name as the stream's first byte string.
    void WriteClassName(TStream& aStream) const;
};

// Reads exactly aCount bytes or raises qxeIncompatibleStream (a body cut short).
void qxFilterReadBody(TStream& aStream, void* aBuffer, int32_t aCount);
