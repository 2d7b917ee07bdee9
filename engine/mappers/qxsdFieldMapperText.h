// What the text converters share: a field's code page, the bounded reading
// and the storing of text and character fields, code-page conversions that
// raise the operating-system error with the routine's action text, and the
// readers of integer, float and Boolean texts.
//
// Text fields in a record (SL, TL: the source's and the target's fdLength):
//
//   ShortString  a length byte n, then n bytes       holds fdLength - 1 bytes
//   NullString   bytes ended by a zero byte          holds fdLength - 1 bytes
//   WideString   UTF-16 units ended by a zero unit   holds fdLength div 2 - 1
//
// Every read is bounded by the source field's length: a length byte above
// what the field holds, or a NullString or WideString without its zero inside
// the field, reads as the whole field and never past it. Every write is
// bounded by the target's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/sd/descriptors/qxsdTypes.h"

class TqxFieldDescriptor;

// The storage code page of the field's used locale; 0 when it has none
// (conversions read 0 as the system's ANSI code page).
uint16_t qxFieldCodePage(TqxFieldDescriptor& aField);
// Whether a code page (0: the system's) has characters of more than one
// byte; a code page that cannot be had raises the operating-system error.
bool qxIsMultiByteFieldCodePage(uint16_t aCodePage);
// A mapping trims trailing blanks when the source's fdDecPl is 0 and the
// target's is above 0.
bool qxTrimsBlanks(const TqxFieldDescriptor& aSource, const TqxFieldDescriptor& aTarget);
// The characters a text target of aType and aLength bytes holds.
int32_t qxTextUnits(TqxFieldType aType, int32_t aLength);

// The value's bytes (ShortString, NullString) or code units (WideString),
// bounded by the field's length.
size_t qxShortStringCount(const uint8_t* aField, int32_t aLength);
size_t qxNullStringCount(const uint8_t* aField, int32_t aLength);
size_t qxWideStringCount(const uint8_t* aField, int32_t aLength);
// The bytes of a ShortString or NullString value and their count.
const uint8_t* qxAnsiTextOf(TqxFieldType aType, const uint8_t* aField, int32_t aLength,
                            size_t& aCount);
// aCount little-endian code units into aText.
void qxReadWideUnits(const uint8_t* aField, size_t aCount, char16_t* aText);

// Stores a value; the caller has made sure it fits.
void qxStoreAnsiText(TqxFieldType aType, uint8_t* aField, const uint8_t* aBytes, size_t aCount);
void qxStoreWideText(uint8_t* aField, const char16_t* aText, size_t aCount);
// Where the characters of a ShortString or NullString target begin.
inline uint8_t* qxAnsiTextStart(TqxFieldType aType, uint8_t* aField) {
    return aType == qxtShortString ? aField + 1 : aField;
}
// Ends a ShortString or NullString value of aCount bytes already in place.
void qxEndAnsiText(TqxFieldType aType, uint8_t* aField, size_t aCount);

// Drop trailing blanks (0x20, U+0020); the new count.
size_t qxTrimBytes(const uint8_t* aBytes, size_t aCount);
size_t qxTrimUnits(const char16_t* aText, size_t aCount);

// The operating-system error of a failed code-page conversion, with the
// action text "aClass.aRoutine/aFunction".
[[noreturn]] void qxRaiseTextConversionError(std::u16string_view aClass,
                                             std::u16string_view aRoutine,
                                             std::u16string_view aFunction);

// Readers of number and Boolean texts. A read stops at the first character
// it cannot take: aPosition is then its 1-based position and the value what
// was read before it (0 when nothing was); aPosition 0 means the whole text
// was read.
//
// Integer: leading blanks, an optional sign, then decimal digits or
// hexadecimal ones after "$", "x", "X", "0x" or "0X"; nothing after. The
// 32-bit read takes decimal values of the Int32 range and up to eight
// hexadecimal digits as a 32-bit pattern ("$FFFFFFFF" is -1); the 64-bit read
// the same with the 64-bit range and sixteen digits. A value beyond the range
// (or a digit beyond the pattern's) stops the read at that digit, with the
// value the range's end in the sign's direction.
int64_t qxReadIntegerText(std::u16string_view aText, bool a64Bits, int& aPosition);
// Float: leading blanks, an optional sign, digits with an optional "." and
// fraction digits (not both parts empty), an optional exponent "E" or "e"
// with an optional sign and digits; nothing after. In 80-bit precision.
long double qxReadFloatText(std::u16string_view aText, int& aPosition);
// Boolean words: "1", "Y", "Yes", "T", "True" and "0", "N", "No", "F",
// "False", ASCII letters in either case, the whole text. 1 true, 0 false, -1
// neither.
int qxReadBooleanText(std::u16string_view aText);
