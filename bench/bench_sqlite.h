// What the benchmarks that run beside SQLite share: statements that raise
// SQLite's message, and the engine's collator as an SQLite collation.
#pragma once

#include <sqlite3.h>
#include <unicode/ucol.h>

#include <stdexcept>

#include "engine/sd/text/qxsdCollation.h"

inline void exec(sqlite3* aDb, const char* aSql) {
    if (sqlite3_exec(aDb, aSql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
}

inline sqlite3_stmt* prepare(sqlite3* aDb, const char* aSql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(aDb, aSql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(aDb));
    return statement;
}

// A TqxCollation (aCollation) on SQLite's UTF-8 texts.
inline int compareUtf8(void* aCollation, int aLengthA, const void* aA, int aLengthB,
                       const void* aB) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollUTF8(
        static_cast<const TqxCollation*>(aCollation)->ThreadCollator(),
        static_cast<const char*>(aA), aLengthA, static_cast<const char*>(aB), aLengthB, &status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

// aCollation registered under aName.
inline void registerCollation(sqlite3* aDb, const char* aName, const TqxCollation& aCollation) {
    sqlite3_create_collation_v2(aDb, aName, SQLITE_UTF8, const_cast<TqxCollation*>(&aCollation),
                                compareUtf8, nullptr);
}
