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
inline void qxPutLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void qxPutLE64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
