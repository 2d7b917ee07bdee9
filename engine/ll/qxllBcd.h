// The binary-coded decimal number of the data-set layer (34 bytes).
//
//   byte 0      Precision: number of digits, 1 to 64
//   byte 1      bit 7 sign (set: negative), bit 6 special flag (carried along),
//               bits 0-5 number of digits after the decimal point
//   bytes 2-33  digits, two per byte, the first in the high nibble; unused
//               nibbles are 0
#pragma once

#include <cstdint>

struct TBcd {
    uint8_t Precision = 0;
    uint8_t SignSpecialPlaces = 0;
    uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

constexpr uint8_t qxBcdSignBit = 0x80;
constexpr uint8_t qxBcdSpecialBit = 0x40;
constexpr uint8_t qxBcdPlacesMask = 0x3F;
