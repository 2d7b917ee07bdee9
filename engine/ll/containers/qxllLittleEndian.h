// Little-endian access to bytes of stored formats (records, streams, blocks).
// Every stored value is read and written byte by byte, whatever the machine.
#pragma once

#include <cstdint>

inline uint16_t qxGetLE16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t qxGetLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t qxGetLE64(const uint8_t* p) {
    return uint64_t(qxGetLE32(p)) | (uint64_t(qxGetLE32(p + 4)) << 32);
}
inline void qxPutLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// The stores are written out one per byte, not as a loop: the compiler
// merges written-out stores into one (a loop it did not always unroll left
// four or eight byte stores and a branch in the hot paths of the record and
// index engines).
inline void qxPutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline void qxPutLE64(uint8_t* p, uint64_t v) {
    qxPutLE32(p, uint32_t(v));
    qxPutLE32(p + 4, uint32_t(v >> 32));
}
