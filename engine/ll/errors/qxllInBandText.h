// Texts of a user's that travel inside engine messages.
//
// An engine message carries signs in its text (qxllException.h): the place of
// the code's own message and custom values. A text a user chose (a SIGNAL's)
// must not form one by chance, and a statement's reply carries its message
// in the default code page, which may lack some of its characters. Such a
// text travels as a literal: each character that would be at risk is
// written as a third sign, "<[#" + its code point in upper-case hexadecimal
// + "]>", which GetProcessedErrorString turns back last of all.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::u16string_view qxLiteralCharOpen = u"<[#";
inline constexpr std::u16string_view qxLiteralCharClose = u"]>";

// The text with a sign for every "<" and for every ">" after "]" (every
// sign begins or ends so: none can form in the text, not even one whose "þ"
// a code page turned into "?"), for every character the default code page
// cannot hold, and for a blank or control character at either end (a
// message is trimmed).
std::u16string qxInBandLiteral(std::u16string_view text);
// The characters of the literal signs put back; text that only looks like
// a sign (no digits, not hexadecimal, past U+10FFFF, unclosed) is left as it
// stands.
std::u16string qxResolveLiteralChars(std::u16string text);
