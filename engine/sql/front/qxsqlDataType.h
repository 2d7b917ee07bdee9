// What a data type written in SQL gives: the values that column
// definitions, ALTER ... CAST, CAST, DECLARE and routine parameters take
// from it, each user the ones it has fields for.
#pragma once

#include <cstdint>

#include "engine/sd/descriptors/qxsdTypes.h"

struct TTokenRecord;

// The options of a compare-flags clause (IGNORE KANA TYPE, NONSPACE,
// SYMBOLS, WIDTH and USE STRING SORT), as written.
struct TqxSqlCompareFlagValues {
    bool IgnoreKanaType = false;
    bool IgnoreNonSpace = false;
    bool IgnoreSymbols = false;
    bool IgnoreWidth = false;
    bool UseStringSort = false;
};

struct TqxSqlDataTypeValues {
    // qxtInterval until a type name replaces it (no name gives it).
    TqxFieldType FieldType = qxtInterval;
    // Characters for strings, bytes for BYTEARRAY, precision for NUMERIC.
    int32_t Size = 0;
    // Scale for NUMERIC, precision for FLOAT, 1 for fixed-length strings.
    int32_t Decimals = 0;
    int32_t IncStart = 1;
    int32_t IncStep = 1;
    // The CHARACTER SET string token, nullptr without one.
    const TTokenRecord* CharacterSet = nullptr;
    int32_t CodePage = 0;
    // The COLLATE string token, nullptr without one.
    const TTokenRecord* CollationName = nullptr;
    int32_t Locale = 0;
    // Whether COLLATE or LOCALE was written, which brings the flags.
    bool HasCompareFlags = false;
    TqxSqlCompareFlagValues CompareFlags;
};
