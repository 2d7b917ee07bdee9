// Record mapper descriptors: how the fields of one record of an old table
// become a record of the new table when the table is restructured, packed,
// backed up or recovered. This is the family root; the concrete record
// mappers (which hold the field mappings) register in its family and continue
// its stream body.
//
// Stream form, typed values of qxllStreams:
//
//   Ident     the class name             (WriteToWriter only)
//   Integer   1                          body version; a concrete class
//                                        continues the body after it
//
// A mapper stream has no frame or version of its own: whoever stores or sends
// it frames it. Mapper descriptors are not dictionary items: no parent
// dictionary, no read-only state.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"

class TqxReader;
class TqxWriter;

QX_DECLARE_EXCEPTION(EqxBaseRecordMapperDescriptorException, EqxBaseException);

class TqxBaseRecordMapperDescriptor : public TqxBaseRegisterableDescriptor {
public:
    using ClassRefType = TqxClassOf<TqxBaseRecordMapperDescriptor>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRecordMapperDescriptor, TqxBaseRegisterableDescriptor)

public:
    TqxBaseRecordMapperDescriptor() = default;

    // The body: Integer 1.
    virtual void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // A version other than 1 raises 15498.
    virtual void LoadFromReader(TqxReader& aReader);

    // The class name as an Ident, then the body.
    void WriteToWriter(TqxWriter& aWriter, int32_t aClientVersion) const;
    // Reads an Ident and creates the class registered under it in this
    // family, which reads its body. An unknown or abstract class raises qxeUnsupportedDescriptor
    // "%s class is not supported: %s"; a stream that breaks off or holds a
    // value of another type raises 15498.
    static std::unique_ptr<TqxBaseRecordMapperDescriptor> CreateFromReader(TqxReader& aReader);
    // A new instance of the same class, read back from this one's body
    // written at the engine's own client version.
    std::unique_ptr<TqxBaseRecordMapperDescriptor> Duplicate() const;
};
