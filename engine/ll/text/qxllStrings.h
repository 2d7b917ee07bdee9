// String and character routines, hashes, and arrays of wide strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStringList;
class TqxVariant;

// Writes at most n code units and a terminating zero; nothing for nullptr.
void qxStrToWideBuffer(std::u16string_view text, char16_t* buffer, size_t n);
// A set of the 256 character codes 0-255.
using TqxCharSet = std::array<uint32_t, 8>;
TqxCharSet qxMakeCharSet(std::u16string_view characters);
// Splits at the first character below 256 that is in the set; without one,
// before = text and after is empty. The splitting character is in neither.
void qxSplitAtCharSet(std::u16string_view text, const TqxCharSet& set, std::u16string& before,
                      std::u16string& after);
void qxBytesToWideChars(const uint8_t* bytes, char16_t* chars, size_t n);
void qxSwapWordBytes(void* buffer, size_t n);
// The ELF (PJW) hash. aState is the hash of bytes before these: hashing on
// from it gives the hash of the bytes before and these together.
uint32_t qxElfHash(const void* data, size_t n, uint32_t aState = 0);
// qxElfHash of the text's UTF-16LE bytes; 0 for an empty text.
uint32_t qxElfHashText(std::u16string_view text);
// True when the text is not empty and holds none of  " * . / : < > ? \ |
bool qxHasNoCharOf(std::u16string_view text);
// The project locale's lower-casing, in place.
void qxLowerCase(std::u16string& text);
// Without the control characters and blanks at both ends.
std::u16string qxTrim(std::u16string_view text);
// Drops trailing lines that are empty after trimming; two or more remaining
// lines each end in CR LF with one more CR LF after them, a single line is
// trimmed on the right.
std::u16string qxTrimTrailingEmptyLines(std::u16string_view text);

// ---- Arrays ---------------------------------------------------------------------------------

using TqxUnicodeStrings = std::vector<std::u16string>;
// Empty for nullptr or an empty list.
TqxUnicodeStrings qxStringsToArray(const TStringList* list);
// One element, or none for an empty text.
void qxUnicodeStringsSetSingle(std::u16string_view text, TqxUnicodeStrings& array);
void qxUnicodeStringsAppend(TqxUnicodeStrings& array, std::u16string_view text);
// The element, removed with the later ones moved down; ERangeError outside.
std::u16string qxUnicodeStringsExtract(TqxUnicodeStrings& array, int32_t index);
// Clears the list and adds every element inside one update bracket.
void qxUnicodeStringsToStrings(const TqxUnicodeStrings& array, TStringList& list);
// The element count of an array variant (a byte array or an array of
// variants); EVariantError for any other variant.
int32_t qxVarArrayLength(const TqxVariant& value);
