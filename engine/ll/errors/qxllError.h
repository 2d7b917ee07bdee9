// Engine error codes and their messages.
//
// An engine error code fits in 16 bits: the high byte is the class of the
// error (0x22 not found, 0x28 locking, ...), the low byte its number within
// the class. 0 is success. Public operations of engine objects return codes,
// engine exceptions carry them. The codes are named in qxllErrorCodes.h.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"

// The class of an error code: its high byte (0x22 for 0x2206).
constexpr uint32_t qxErrCat(uint32_t code) {
    return (code >> 8) & 0xFF;
}

// The message of an engine error code. Any code without a message of its own
// (0, negative numbers, values above 0xFFFF, gaps inside a class) gives
// "Unknown (server exception object has unknown error code)". The code is
// compared as a whole number: no masking, no fallback to a class text.
std::u16string qxErrorCodeMessage(int64_t code);

// A localizable text of the engine. The texts are compiled in (English); a
// translated catalogue would be chosen inside qxLoadResString.
struct TqxResString {
    const char16_t* text;
};

std::u16string qxLoadResString(const TqxResString& res);
