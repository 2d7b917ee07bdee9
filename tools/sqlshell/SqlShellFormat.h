// The SQL shell's output of values: one field of a result row as the text
// of its column, and the escaping every text of the output goes through.
//
//   SQL NULL            NULL
//   a text "NULL"       \NULL
//   texts, memos        UTF-8, with tab, line feed, carriage return and
//                       backslash as \t, \n, \r and \\ (empty text: nothing)
//   integers            decimal
//   reals               17 significant digits, "." (they read back exactly)
//   decimals            exact, "." and no trailing zeros of the fraction
//   Booleans            TRUE, FALSE
//   dates, times        yyyy-mm-dd, hh:mm:ss.zzz, yyyy-mm-dd hh:mm:ss.zzz
//   GUIDs               {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
//   BLOBs, byte arrays  upper-case hexadecimal
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdTypes.h"

class TqxVariant;

// aText in UTF-8 with its tabs, line ends and backslashes escaped; the text
// "NULL" becomes "\NULL", so that it differs from SQL NULL.
std::string sqlShellEscape(std::u16string_view aText);
// The same for a text in UTF-8.
std::string sqlShellEscape(std::string_view aUtf8);

// A field image (the record-buffer bytes of a field of aType, aLength bytes
// long) as its column text; aCodePage and aDecimals as the field's
// descriptor gives them. BLOB types are not images: see sqlShellBlobText.
std::string sqlShellFieldText(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                              const uint8_t* aBuffer, int32_t aDecimals);

// Whether a column of the type is shown as a text (escaped): the character
// types.
bool sqlShellIsTextType(TqxFieldType aType);

// A text field image's text in UTF-8, not escaped; false when it reads as
// NULL.
bool sqlShellFieldString(TqxFieldType aType, uint16_t aCodePage, int32_t aLength,
                         const uint8_t* aBuffer, int32_t aDecimals, std::string& aText);

// A BLOB field's value as the cursor reads it (a memo as text, the others as
// bytes, an empty BLOB as Null) as its column text.
std::string sqlShellBlobText(const TqxVariant& aValue);

// The text of a real: 17 significant digits with ".".
std::string sqlShellRealText(double aValue);
