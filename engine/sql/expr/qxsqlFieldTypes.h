// Field-type classes and common types of SQL expressions.
//
// Which field types are character, integer, numeric or date-time types, and
// which may stand as operands of + and || (the operator checks of value
// expressions apply them); the common result type of two numeric or two
// character operands, which decides the type of arithmetic and
// concatenation, of COALESCE and of the merged column of a join with USING.
// Boolean, Interval, GUID and the plain BLOB and byte-array types belong to
// none of the arithmetic classes.
#pragma once

#include "engine/sd/descriptors/qxsdTypes.h"

class TqxSqlFieldProxy;

// Char, WideChar, BlobMemo, ShortString, NullString, WideString, BlobWideMemo.
bool qxSqlIsStringType(TqxFieldType aType);
// The character types, Blob and BlobGraphic: the first operand of ||.
bool qxSqlIsConcatType(TqxFieldType aType);
// Byte, Word16, Word32, Int8, Int16, Int32, Int64, AutoInc, RecRev.
bool qxSqlIsIntegerType(TqxFieldType aType);
// Byte, Word16, Int8, Int16, Int32, Int64: the integers a record holds as
// their plain numbers, whose keys order as the numbers.
bool qxSqlIsPlainIntegerType(TqxFieldType aType);
// The integer types, Single, Double, Extended, Currency, BCD, FmtBCD.
bool qxSqlIsNumericType(TqxFieldType aType);
// Date, Time, DateTime.
bool qxSqlIsDateTimeType(TqxFieldType aType);
// The first operand of +: Char to DateTime, BlobMemo, ShortString,
// NullString, WideString, RecRev, BCD, BlobWideMemo, FmtBCD.
bool qxSqlIsPlusLeftType(TqxFieldType aType);
// A further operand of + or -: Char to Currency and the same others.
bool qxSqlIsPlusRightType(TqxFieldType aType);

// Two integer types give Int64; equal types themselves; an integer with
// another numeric type that type; two different non-integer types Extended.
TqxFieldType qxSqlCommonNumericType(TqxFieldType aType1, TqxFieldType aType2);
// Two character types, by the first operand's row (not symmetric: Char then
// ShortString gives NullString, ShortString then Char ShortString).
TqxFieldType qxSqlCommonStringType(TqxFieldType aType1, TqxFieldType aType2);
// Both numeric: the common numeric type; both character: the common
// character type; otherwise aType1.
TqxFieldType qxSqlCommonFieldType(TqxFieldType aType1, TqxFieldType aType2);
// The column whose type the merged column of a join takes: aField1 unless
// the common type of the two differs from aField1's.
TqxSqlFieldProxy* qxSqlWiderFieldProxy(TqxSqlFieldProxy* aField1, TqxSqlFieldProxy* aField2);
