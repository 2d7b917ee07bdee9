// The engine's locales: Windows locale identifiers (LCIDs), as stored in the
// table files, mapped to ICU locales through one table.
//
// The table holds the 142 built-in locales in their list order, each with its
// English name, the ICU locale (with the collation keyword for the sort
// variants), its ANSI code page (0 for locales without one) and its number,
// date and currency formats. The formats were taken once from ICU's locale
// data into this table, so that formatting does not follow the ICU version;
// date formats use "/" and time formats ":" for the separators. The
// pseudo-identifiers of the system and user default locale (0x0800, 0x0400)
// and 0 stand for the project-wide default locale (qxDefaultLocale).
#pragma once

#include <cstdint>
#include <span>

struct TqxLocaleInfo {
    uint32_t locale;       // Windows locale identifier, sort id in bits 16-19
    const char16_t* name;  // the built-in English name
    const char* icuLocale; // ICU locale id, with keywords
    uint16_t ansiCodePage; // 0 when the locale has none
    char16_t decimalSeparator;
    char16_t thousandSeparator;
    char16_t dateSeparator;
    char16_t timeSeparator;
    char16_t listSeparator;
    const char16_t* shortDateFormat;
    const char16_t* longDateFormat;
    const char16_t* shortTimeFormat;
    const char16_t* longTimeFormat;
    const char16_t* timeAMString;
    const char16_t* timePMString;
    const char16_t* currencyString;
    uint8_t currencyFormat;   // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
    uint8_t negCurrFormat;    // the original's 16 negative forms, 0 to 15
    uint8_t currencyDecimals; // digits after the decimal separator
};

inline constexpr uint32_t qxLOCALE_USER_DEFAULT = 0x0400;
inline constexpr uint32_t qxLOCALE_SYSTEM_DEFAULT = 0x0800;

// The built-in locales in table order.
std::span<const TqxLocaleInfo> qxBuiltInLocales();

// The default pseudo-identifiers and 0 resolved to the project's locale.
uint32_t qxResolveLocale(uint32_t locale);

// The entry of a locale (after resolving), nullptr when it is not built in.
const TqxLocaleInfo* qxFindLocaleInfo(uint32_t locale);

// The ICU locale for a locale identifier: the built-in entry, else the entry
// of its language id with the default sort, else ICU's root locale ("").
const char* qxIcuLocaleOf(uint32_t locale);
