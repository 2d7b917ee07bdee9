// The engine versions that streams are written for.
//
// Everything the engine writes for a peer (dictionary streams, descriptor
// bodies, filter descriptors, exception data, replies) is written for that
// peer's version number: an older peer gets an older layout, and a feature
// its layout cannot carry makes the write fail with qxeIncompatibleVersion.
// A version number is major * 10000 + minor (40005 is 4.0005). Code compares
// peer versions with these names, never with the numbers.
#pragma once

#include <cstdint>

// The dictionary as a tree of items: item heads with ID, constraint name and
// custom strings, versioned descriptor bodies, dictionary stream layout 3.
// Older peers get the flat layout (stream layout 2) and no locale, custom,
// validation, default-value or referential-integrity descriptors.
inline constexpr int32_t qxVersionDictionaryTree = 20000;

// Indices whose duplicates rule is idNull (index descriptor version 2).
inline constexpr int32_t qxVersionNullKeyIndices = 20400;

// Main-index token keys that include the token's location (key version 2).
inline constexpr int32_t qxVersionTokenLocation = 20700;

// Table file format 30000: file BLOB names and BLOB links in UTF-16.
inline constexpr int32_t qxVersionWideTableFiles = 30000;

// The last peer without filter code pages: simple-expression filters carry
// their code page (descriptor version 4) only for peers above it.
inline constexpr int32_t qxVersionLastWithoutFilterCodePage = 30001;

// The locale fixes: locale bodies with the collator's version (body version
// 2), dictionary streams of layout 4 with the byte order of wide strings.
inline constexpr int32_t qxVersionLocaleFixes = 30900;

// The engine's own version: what the engine writes for itself (copies through
// a memory stream) and for a thread that serves no peer.
inline constexpr int32_t qxEngineVersion = 40005;
