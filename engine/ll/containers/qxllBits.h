// Bit arrays: record null flags, allocation maps.
#pragma once

#include <cstdint>

// Bit i is bit i mod 32 of 32-bit word i div 32 (little-endian), that is bit
// i mod 8 of byte i div 8. Routines over n bits touch (n + 7) div 8 bytes.

void qxBitsClearAll(void* bits, int32_t n);
void qxBitsSetAll(void* bits, int32_t n);
void qxBitSet(void* bits, int32_t i);
void qxBitClear(void* bits, int32_t i);
bool qxBitIsSet(const void* bits, int32_t i);
// The first clear bit below n, -1 when all n are set.
int32_t qxBitsFindFirstClear(const void* bits, int32_t n);
// ORs (n + 7) div 32 whole words, then the remaining ((n + 7) div 8) mod 4
// bytes.
void qxBitsOr(void* target, const void* source, int32_t n);
