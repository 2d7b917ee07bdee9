// The data-set layer's field types and the size of each type's value in a
// field buffer.
#pragma once

#include <cstdint>
#include <string_view>

// The field types, in the order the engine's type tables index them (52
// values). The types nothing in the system makes (variable bytes, cursors,
// objects...) are here only to keep that order.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,
    ftSmallint,
    ftInteger,
    ftWord,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftBytes,
    ftVarBytes,
    ftAutoInc,
    ftBlob,
    ftMemo,
    ftGraphic,
    ftFmtMemo,
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftCursor,
    ftFixedChar,
    ftWideString,
    ftLargeint,
    ftADT,
    ftArray,
    ftReference,
    ftDataSet,
    ftOraBlob,
    ftOraClob,
    ftVariant,
    ftInterface,
    ftIDispatch,
    ftGuid,
    ftTimeStamp,
    ftFMTBcd,
    ftFixedWideChar,
    ftWideMemo,
    ftOraTimeStamp,
    ftOraInterval,
    ftLongWord,
    ftShortint,
    ftByte,
    ftExtended,
    ftConnection,
    ftParams,
    ftStream,
    ftTimeStampOffset,
    ftObject,
    ftSingle
};
inline constexpr int qxDataSetFieldTypeCount = ftSingle + 1;

// The type's name as messages show it ("String", "Integer", "WideMemo"...);
// "Unknown" for a value outside the type.
std::u16string_view qxFieldTypeName(TFieldType aType);

// The BLOB types: their value travels through BLOB streams, their field
// buffer holds the 8-byte BLOB number.
bool qxIsBlobFieldType(TFieldType aType);

// How many bytes a value of the type takes in a field buffer (the form the
// field classes read and write), for a field of aSize (characters of a text,
// bytes of a byte array); 0 for the types without a buffer form.
//
//   ftString, ftFixedChar   aSize 8-bit characters and a 0 byte
//   ftWideString            aSize UTF-16 units and a 0 unit
//   ftGuid                  38 characters in braces and a 0 byte
//   ftBoolean               16 bits: 0 false, all ones true
//   ftShortint, ftByte 1; ftSmallint, ftWord 2; ftInteger, ftLongWord,
//   ftAutoInc 4; ftLargeint 8 (little-endian)
//   ftFloat, ftCurrency     a double; ftExtended its 10-byte image
//   ftBCD, ftFMTBcd         a 34-byte TBcd
//   ftDate                  32-bit day number, 1 = 0001-01-01
//   ftTime                  32-bit milliseconds since midnight
//   ftDateTime, ftTimeStamp a double: day number x 86400000 + milliseconds
//   ftBytes                 aSize bytes
//   BLOB types              the 8-byte BLOB number
uint32_t qxFieldTypeDataSize(TFieldType aType, int32_t aSize);

// Field names are compared without regard to case (Polish letters too).
bool qxSameFieldName(std::u16string_view a, std::u16string_view b);
