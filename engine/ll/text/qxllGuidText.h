// Reading a GUID from its text form.
//
// The one form read is the one qxGuidToStr writes: 38 characters, "{", five
// groups of 8, 4, 4, 4 and 12 hexadecimal digits (either letter case)
// separated by "-", then "}". The groups are the 32-bit field, the two
// 16-bit fields, the first two single bytes and the last six, each written
// most significant digit first. Anything else, a missing closing brace
// included, is not a GUID.
#pragma once

#include <string>
#include <string_view>

#include "engine/ll/values/qxllTypes.h"

// False (aGuid unchanged) when the text is not a GUID.
bool qxTryStrToGuid(std::u16string_view aText, TGUID& aGuid);
// The same for 8-bit text (characters above 0x7F are never digits).
bool qxTryAnsiStrToGuid(std::string_view aText, TGUID& aGuid);
// EConvertError "'%s' is not a valid GUID value" with the text when it is
// not a GUID.
TGUID qxStrToGuid(std::u16string_view aText);
