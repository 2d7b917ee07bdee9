// The SQL text a fuzz input stands for: bytes below 0xF0 are characters of
// their own value; a byte from 0xF0 up makes, with the byte after it, a
// character above 0xFF, so that texts stay mostly readable SQL. Included by
// fuzz targets only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::u16string qxSqlFuzzText(const uint8_t* aData, size_t aSize) {
    std::u16string text;
    for (size_t i = 0; i < aSize; ++i) {
        if (aData[i] >= 0xF0 && i + 1 < aSize) {
            text += static_cast<char16_t>(0x100 + ((aData[i] & 0x0F) << 8 | aData[i + 1]));
            ++i;
        } else {
            text += static_cast<char16_t>(aData[i]);
        }
    }
    return text;
}
