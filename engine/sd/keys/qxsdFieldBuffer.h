// Field values in the record buffer and their variants.
//
// Every field type has a fixed byte image in the record buffer (the length
// comes from TqxFieldDescriptor::SetupField):
//
//   Boolean 1 (0 false)      Char 1 (code page)     WideChar 2 (UTF-16LE)
//   Byte/Int8 1              Word16/Int16 2         Word32/Int32/AutoInc/RecRev 4
//   Int64 8                  Single 4               Double 8     Extended 10
//   Currency/BCD 8           the value x 10000 as a signed 64-bit integer
//   Date 4                   day number, 1 = 0001-01-01 (693594 = 1899-12-30)
//   Time 4                   milliseconds since midnight
//   DateTime 8               a double: day number x 86400000 + milliseconds
//   Blob kinds 8             a BLOB reference
//   ByteArray units          raw bytes
//   ShortString units+1      length byte, then the bytes in the code page
//   NullString units+1       the bytes in the code page, zero-terminated
//   WideString (units+1)*2   UTF-16LE code units, zero-terminated
//   Guid 16                  the GUID in its binary layout: the first three
//                            fields little-endian, then the eight bytes
//   FmtBCD (units+1)/2+2     the leading bytes of a TBcd (qxsdFmtBcd.h)
//
// All numbers are little-endian. A stored text is read only within the
// field's length: a length byte above the room is cut to the room and a
// missing terminator ends the text at the field's end.
//
// Code page 0 stands for the default code page (qxllWideString.h). The
// general conversion errors are the run-time library's plain exception
// (ErtlException) with the texts quoted below.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllGuidText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdTypes.h"

// The bytes of a type's fixed image in the table above (a BLOB kind's is
// its reference); 0 for the types whose length comes from the field.
int32_t qxFieldTypeFixedSize(TqxFieldType aType);

// Range checks of a 64-bit value against a column type; out of range with
// aRaise set raises "Value out of range for the target column type: %d".
bool qxCheckByteRange(bool aRaise, int64_t aValue);
bool qxCheckWordRange(bool aRaise, int64_t aValue);
bool qxCheckCardinalRange(bool aRaise, int64_t aValue);
bool qxCheckShortIntRange(bool aRaise, int64_t aValue);
bool qxCheckSmallIntRange(bool aRaise, int64_t aValue);
bool qxCheckIntegerRange(bool aRaise, int64_t aValue);

bool qxVarIsEmptyOrNull(const TqxVariant& aValue);
// The bytes of a byte-array variant as an 8-bit string.
std::string qxVarByteArrayToString(const TqxVariant& aValue);

// Date-times and time stamps (qxDateTimeToTimeStamp and the rest) are in
// qxllDates.h.
// The day number of a date, 1 for 0001-01-01; false for a date that does not
// exist (years 1 to 9999).
bool qxTryEncodeDayNumber(int aYear, int aMonth, int aDay, int32_t& aDayNumber);
// A date-time text under the format settings: a date in the order of
// ShortDateFormat with DateSeparator, a time of hours, minutes, optional
// seconds and milliseconds with TimeSeparator and an optional AM/PM string,
// or a date followed by a time.
bool qxTryStrToDateTime(std::u16string_view aText, const TqxFormatSettings& aSettings,
                        double& aDateTime);

// GUIDs: the 16-byte binary layout above; the braced text form is read by
// qxTryStrToGuid (qxllGuidText.h).
void qxGuidToBytes(const TGUID& aGuid, uint8_t* aBytes);
TGUID qxBytesToGuid(const uint8_t* aBytes);

// The variant of a field image of aLength bytes (see the table in the field
// descriptor's unit): nothing is read beyond aLength bytes. Interval and
// unknown types are a programming error.
TqxVariant qxFieldBufferToVariant(TqxFieldType aType, uint16_t aCodePage, int32_t aUnits,
                                  int32_t aLength, const uint8_t* aBuffer, int32_t aDecimals);
// The same into aValue, in place (a row's fields read one by one into one
// variant): the numbers and texts rows are read for most set the held value
// without a variant made and moved in, a text filling the room of the text
// aValue held. A text the code page cannot convert raises as above and
// leaves aValue Null.
void qxFieldBufferToVariant(TqxFieldType aType, uint16_t aCodePage, int32_t aUnits,
                            int32_t aLength, const uint8_t* aBuffer, int32_t aDecimals,
                            TqxVariant& aValue);
// The in-place form's 16-, 32- and 64-bit integers and doubles: the value
// of the image at aBuffer set into aValue, true; false (aValue untouched)
// for every other type. Inline: most fields a client reads row by row are
// of these types.
inline bool qxNumberFieldToVariant(TqxFieldType aType, const uint8_t* aBuffer,
                                   TqxVariant& aValue) {
    switch (aType) {
    case qxtInt16:
        aValue.Set(int16_t(qxGetLE16(aBuffer)));
        return true;
    case qxtInt32:
        aValue.Set(int32_t(qxGetLE32(aBuffer)));
        return true;
    case qxtInt64:
        aValue.Set(int64_t(qxGetLE64(aBuffer)));
        return true;
    case qxtDouble: {
        const uint64_t bits = qxGetLE64(aBuffer);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        aValue.Set(value);
        return true;
    }
    default:
        return false;
    }
}

// Writes a variant as the field image into aBuffer of aLength bytes. With
// aTruncate, text and byte arrays too wide for the field are cut instead of
// refused.
void qxVariantToFieldBufferFmt(const TqxFormatSettings& aSettings, TqxFieldType aType,
                               uint16_t aCodePage, bool aTruncate, int32_t aLength,
                               uint8_t* aBuffer, const TqxVariant& aValue, int32_t aDecimals,
                               int32_t aUnits);
// The same with the default format settings and without truncation.
void qxVariantToFieldBuffer(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                            uint8_t* aBuffer, const TqxVariant& aValue, int32_t aDecimals,
                            int32_t aUnits);

// The field image of a value as a byte array of the type's length (texts:
// the converted text and its terminator or length byte); Null gives an empty
// array. Date, time and timestamp texts must be SQL literals; integers are
// not range-checked.
TqxBytes qxVariantToByteArrayFmt(const TqxFormatSettings& aSettings, TqxFieldType aType,
                                 uint16_t aCodePage, const TqxVariant& aValue, int32_t aDecimals,
                                 int32_t aUnits);
TqxBytes qxVariantToByteArray(TqxFieldType aType, uint16_t aCodePage, const TqxVariant& aValue,
                              int32_t aDecimals, int32_t aUnits);
