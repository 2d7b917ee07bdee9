/*
 * Packs table records into a shorter form and restores them, field by field. CompressRecord copies
 * the null bitmap and then the used part of each non-null field, as measured by storedLength; a
 * result of 0 tells the caller to store the record raw. DecompressRecord walks the same fields in
 * the same order and finds each length again from the stored bytes, since no lengths or offsets
 * are kept apart from them. The two must therefore change together, and a record can be read only
 * with the field layout it was written with.
 */
#include "engine/storage/records/qxseRecordCompression.h"

#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"

namespace {

// The stored bytes of field aField of aRecord (at most its length).
uint32_t storedLength(const TqxFieldDescriptor& aField, const uint8_t* aValue) {
    const uint32_t length = uint32_t(aField.Length());
    switch (aField.Type()) {
    case qxtShortString:
        // The length byte is capped at what the field can hold: in a field of 10 bytes, a length
        // byte of 200 counts as 9 characters, so 10 bytes are stored.
        return length == 0 ? 0 : std::min<uint32_t>(aValue[0], length - 1) + 1;
    case qxtNullString:
        for (uint32_t i = 0; i < length; ++i)
            if (aValue[i] == 0)
                return i + 1;
        return length;
    case qxtWideString:
        // Steps by whole 16-bit characters; i + 1 < length keeps the second byte of each inside
        // the field.
        for (uint32_t i = 0; i + 1 < length; i += 2)
            if (qxGetLE16(aValue + i) == 0)
                return i + 2;
        // Without a terminator an odd last byte is dropped, so 7 gives 6. DecompressRecord rounds
        // the same way.
        return length & ~1u;
    default:
        return length;
    }
}

// The lowest bit comes first: field 10 is bit 2 of byte 1.
bool isNull(const uint8_t* aBitmap, int32_t aField) {
    return (aBitmap[aField / 8] >> (aField % 8)) & 1;
}

} // namespace

void TqxNullRecordCompressionEngine::DecompressRecord(const uint8_t*, uint32_t, uint8_t*) {
    throw EqxNullRecordCompressionEngineException(
        qxeCapabilityNotSupported,
        u"DecompressRecord is not supported by TqxNullRecordCompressionEngine");
}

TqxSmartRecordCompressionEngine::TqxSmartRecordCompressionEngine(
    const TqxBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion)
    : TqxBaseRecordCompressionEngine(aDescriptor, aTableVersion) {
    // The fields are found through the table that owns the descriptor, so a descriptor outside a
    // table is refused here and not at the first record.
    const TqxBaseTableDescriptor* table =
        aDescriptor == nullptr
            ? nullptr
            : static_cast<const TqxBaseTableDescriptor*>(
                  aDescriptor->GetParentOfType(TqxBaseTableDescriptor::StaticClass()));
    if (table == nullptr || table->FieldsDescriptor() == nullptr)
        throw EqxBaseRecordCompressionEngineException(
            qxeInvalidDescriptor, u"Smart compression needs the fields of its table");
    srceFieldsDescriptor = table->FieldsDescriptor();
}

// The length check stands before each copy, so aTarget never receives more than the record length,
// but it may be partly written when 0 is returned. With two fields, a short string "abc" and a
// null integer, the result is 5 bytes: one of bitmap, the length byte and three characters.
uint16_t TqxSmartRecordCompressionEngine::CompressRecord(const uint8_t* aSource, uint8_t* aTarget) {
    const TqxFieldsDescriptor& fields = *srceFieldsDescriptor;
    const uint32_t recordLength = uint32_t(fields.GetRecordLength());
    const uint8_t* bitmap = aSource + fields.GetLogicalRecordLength();
    // One bit per field, rounded up to whole bytes: 9 fields take 2.
    const uint32_t bitmapBytes = uint32_t(fields.FieldCount() + 7) / 8;
    if (bitmapBytes == 0)
        return 0;
    std::memcpy(aTarget, bitmap, bitmapBytes);
    uint32_t at = bitmapBytes;
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        if (isNull(bitmap, i))
            continue;
        const TqxFieldDescriptor& field = *fields.Field(i);
        const uint8_t* value = aSource + field.Offset();
        const uint32_t length = storedLength(field, value);
        // Nothing is gained by a form as long as the record.
        if (at + length > recordLength)
            return 0;
        std::memcpy(aTarget + at, value, length);
        // The copied length byte may exceed the cap set in storedLength. It is rewritten to the
        // count really stored, because DecompressRecord takes a byte as large as the field for
        // damage.
        if (field.Type() == qxtShortString && length > 0)
            aTarget[at] = uint8_t(length - 1);
        at += length;
    }
    return uint16_t(at);
}

void TqxSmartRecordCompressionEngine::DecompressRecord(const uint8_t* aSource, uint32_t aSize,
                                                       uint8_t* aTarget) {
    const auto damaged = [] {
        return EqxBaseRecordCompressionEngineException(
            qxeCorruptFile, u"A compressed record does not match its table's fields");
    };
    const TqxFieldsDescriptor& fields = *srceFieldsDescriptor;
    const uint32_t bitmapBytes = uint32_t(fields.FieldCount() + 7) / 8;
    // Checked before the bitmap is copied; it also ensures that at starts no greater than aSize.
    if (aSize < bitmapBytes)
        throw damaged();
    // The loop writes neither null fields nor the bytes after a string's end, so the target is
    // prepared first. The stored bitmap must be copied after this, as it decides which fields are
    // read.
    fields.InitRecord(aTarget);
    uint8_t* bitmap = aTarget + fields.GetLogicalRecordLength();
    std::memcpy(bitmap, aSource, bitmapBytes);
    uint32_t at = bitmapBytes;
    for (int32_t i = 0; i < fields.FieldCount(); ++i) {
        if (isNull(bitmap, i))
            continue;
        const TqxFieldDescriptor& field = *fields.Field(i);
        // Cannot wrap below 0: each field is checked against left before at moves past it.
        const uint32_t left = aSize - at;
        const uint32_t fieldLength = uint32_t(field.Length());
        // The stored form ends where the field's own rule says, within the
        // field and within what is left.
        uint32_t length = fieldLength;
        switch (field.Type()) {
        case qxtShortString:
            // left is tested before the length byte is read, which would otherwise lie past the
            // end of the source.
            if (left == 0 || fieldLength == 0 || aSource[at] >= fieldLength)
                throw damaged();
            length = aSource[at] + 1u;
            break;
        case qxtNullString:
            // If no zero byte turns up, length stays the whole field. With a field of 10 bytes and
            // 6 left, that gives 10 > 6 and the record is refused below.
            for (uint32_t k = 0; k < fieldLength && k < left; ++k)
                if (aSource[at + k] == 0) {
                    length = k + 1;
                    break;
                }
            break;
        case qxtWideString:
            length = fieldLength & ~1u;
            for (uint32_t k = 0; k + 1 < fieldLength && k + 1 < left; k += 2)
                if (qxGetLE16(aSource + at + k) == 0) {
                    length = k + 2;
                    break;
                }
            break;
        default:
            break;
        }
        if (length > left)
            throw damaged();
        std::memcpy(aTarget + field.Offset(), aSource + at, length);
        at += length;
    }
    // Bytes left over after the last field are damage just as missing ones are.
    if (at != aSize)
        throw damaged();
}

// The base class is registered ahead of its engines, together with the check for its descriptors;
// unregistering runs the other way round.
void qxseRegisterRecordCompressionEngines() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseRecordCompressionEngine::StaticClass(),
                                        &TqxBaseRecordCompressionEngine::CheckValid);
    TqxBaseSubEngine::RegisterEngineClass(TqxNullRecordCompressionEngine::StaticClass(), u"Null");
    TqxBaseSubEngine::RegisterEngineClass(TqxNullRecordCompressionEngine::StaticClass(), {});
    TqxBaseSubEngine::RegisterEngineClass(TqxSmartRecordCompressionEngine::StaticClass(),
                                          qxDefaultRecordCompressionEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxSmartRecordCompressionEngine::StaticClass(), {});
}

void qxseUnregisterRecordCompressionEngines() {
    TqxBaseSubEngine::UnregisterEngineClass(TqxSmartRecordCompressionEngine::StaticClass());
    TqxBaseSubEngine::UnregisterEngineClass(TqxNullRecordCompressionEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseRecordCompressionEngine::StaticClass());
}
