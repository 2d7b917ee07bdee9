// Small text helpers every engine unit needs: UTF-8 <-> UTF-16 conversion and
// printf-style formatting into wide text.
//
// Engine texts are UTF-16 (std::u16string); UTF-8 is used only at the edges
// (std::exception::what(), printf formats, file names on this system).
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD.
std::string qxUtf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16. Malformed, overlong or surrogate sequences become U+FFFD,
// one per offending byte, so the conversion never fails.
std::u16string qxUtf8ToUtf16(std::string_view text);

// printf-style formatting (format and %s arguments in UTF-8) into wide text.
std::u16string qxFmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string qxVFmt(const char* format, va_list args);

// printf-style formatting into UTF-8.
std::string qxFmt8(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Equal texts, ignoring the case of the ASCII letters only.
bool qxSameTextAscii(std::u16string_view a, std::u16string_view b);

// Shorthand for passing wide text to a %s of qxFmt.
inline std::string qxU8(std::u16string_view text) {
    return qxUtf16ToUtf8(text);
}
