// Per-locale format settings, and number and GUID texts under explicit
// format settings.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllTypes.h"

struct TqxFormatSettings {
    std::u16string CurrencyString;
    uint8_t CurrencyFormat = 0;
    uint8_t NegCurrFormat = 0;
    uint8_t CurrencyDecimals = 2;
    char16_t ThousandSeparator = u',';
    char16_t DecimalSeparator = u'.';
    char16_t DateSeparator = u'/';
    char16_t TimeSeparator = u':';
    char16_t ListSeparator = u',';
    std::u16string ShortDateFormat;
    std::u16string LongDateFormat;
    std::u16string TimeAMString;
    std::u16string TimePMString;
    std::u16string ShortTimeFormat;
    std::u16string LongTimeFormat;
    std::array<std::u16string, 12> ShortMonthNames;
    std::array<std::u16string, 12> LongMonthNames;
    std::array<std::u16string, 7> ShortDayNames; // Sunday first
    std::array<std::u16string, 7> LongDayNames;
    uint16_t TwoDigitYearCenturyWindow = 50;
};

// The settings of a locale, made once per locale and kept until the process
// ends; a locale that is not built in gets the project locale's settings.
const TqxFormatSettings& qxFormatSettingsForLocale(uint32_t locale);
// The settings of the project's default locale.
const TqxFormatSettings& qxDefaultFormatSettings();

// ---- Number and GUID texts -----------------------------------------------------

std::string qxIntToAnsiStr(int32_t value);
std::string qxInt64ToAnsiStr(int64_t value);
std::u16string qxIntToStr(int32_t value);
std::u16string qxInt64ToStr(int64_t value);
// Decimal (or "$"/"0x" hexadecimal) text to a 32-bit integer; the default for
// anything else.
int32_t qxAnsiStrToIntDef(std::string_view text, int32_t defaultValue);
// General format, 15 significant digits.
std::string qxFloatToAnsiStr(double value, const TqxFormatSettings& settings);
std::u16string qxFloatToStr(double value, const TqxFormatSettings& settings);
// A currency amount (units of 1/10000) with up to four decimals.
std::u16string qxCurrToStr(int64_t units, const TqxFormatSettings& settings);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::string qxGuidToAnsiStr(const TGUID& guid);
std::u16string qxGuidToStr(const TGUID& guid);

// Text to a double with the settings' decimal separator; false when the text
// is not a number.
bool qxTryTextToFloat(std::u16string_view text, double& value, const TqxFormatSettings& settings);

// A count with the project locale's thousands separators, no decimals.
std::u16string qxFormatCount(int64_t aCount);
