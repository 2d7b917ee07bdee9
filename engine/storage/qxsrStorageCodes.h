// The engine error codes the table storage raises, by name.
#pragma once

#include <cstdint>

// Raised by ValidateBlock when the number stored in a block differs from the one expected.
inline constexpr uint32_t qxeCorruptFile = 0x2302;             // 8962
inline constexpr uint32_t qxeReadFailure = 0x2401;             // 9217
inline constexpr uint32_t qxeWriteFailure = 0x2402;            // 9218
inline constexpr uint32_t qxeCannotAccessFile = 0x2405;        // 9221
// CreateFactory raises this when header classes are registered but none matches the signature, be
// it a foreign format or a damaged header.
inline constexpr uint32_t qxeCannotOpenFile = 0x2708;          // 9992
inline constexpr uint32_t qxeInvalidPassword = 0x271F;         // 10015
inline constexpr uint32_t qxeTableReadOnly = 0x2A0B;           // 10763
inline constexpr uint32_t qxeCapabilityNotSupported = 0x3001;  // 12289
inline constexpr uint32_t qxeInvalidFileData = 0x3C00;         // 15360
inline constexpr uint32_t qxeFileCouldNotBeClosed = 0x3C03;    // 15363
inline constexpr uint32_t qxeDeleteFileError = 0x3C21;         // 15393
inline constexpr uint32_t qxeRenameFileError = 0x3C22;         // 15394
// Raised before the signature is looked at, when the registry is empty; it points to missing
// registration rather than to a bad file.
inline constexpr uint32_t qxeNoFileHeaderAccess = 0x3C36;      // 15414
inline constexpr uint32_t qxeNewerTableVersion = 0x3C37;       // 15415
inline constexpr uint32_t qxeInvalidTempBlock = 0x3C88;        // 15496
inline constexpr uint32_t qxeUnknownEngine = 0x3C8F;           // 15503
inline constexpr uint32_t qxeUnsupportedHeaderAccess = 0x3C90; // 15504
