// The name rule for dictionary names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Checks a dictionary name: not empty (unless allowed), no leading or trailing
// blank, at most 128 characters, only blank ! # $ % & ( ) + - . 0-9 @ A-Z
// [ ] ^ _ a-z { } ~, and no leading "$" unless reserved names are allowed.
// Returns 0 for a good name; otherwise leaves the reason, to be appended to
// the code's message, in the thread's last-error slot and returns errorCode.
uint32_t qxCheckIdentifier(std::u16string_view name, uint32_t errorCode, bool emptyAllowed,
                           bool reservedAllowed);
// A name that passes: at most the first 128 characters, with leading and
// trailing blanks and every character outside the allowed set replaced by
// "_".
std::u16string qxMakeIdentifier(std::u16string_view text);
