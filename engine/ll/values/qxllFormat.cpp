/*
 * Supplies the format settings of a locale and turns numbers, currency amounts and GUIDs into text
 * and back. Settings are built on first request from the built-in locale table plus ICU's month
 * and day names, then kept in a map shared by all threads under a lock, with a small per-thread
 * shortcut in front. The number functions keep no state of their own: most take the separators
 * from the settings passed in, while qxFormatCount asks for the default locale's. Wide results are
 * mostly built as plain ASCII first and then widened.
 */
#include "engine/ll/values/qxllFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <unicode/dtfmtsym.h>
#include <unicode/locid.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Widens each byte to the code unit of the same value. The cast through unsigned char keeps bytes
// from 0x80 up at U+0080 to U+00FF; a signed char would be sign-extended to 0xFFxx.
std::u16string latin1ToWide(std::string_view s) {
    std::u16string out(s.size(), u'\0');
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

} // namespace

namespace {

// Copies by length, since the ICU buffer need not end in a null character.
std::u16string fromIcu(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()),
                          static_cast<size_t>(s.length()));
}

// Fills the month and day names from ICU's data of the locale.
void fillNames(TqxFormatSettings& fs, const char* icuLocale) {
    // ICU calls do nothing when handed an error code that already holds a failure, so it must
    // start as success. If the symbols cannot be loaded, the names stay empty and the other
    // settings remain usable.
    UErrorCode err = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols{icu::Locale(icuLocale), err};
    if (U_FAILURE(err))
        return;
    using Ctx = icu::DateFormatSymbols;
    int32_t count = 0;
    const icu::UnicodeString* names = symbols.getMonths(count, Ctx::STANDALONE, Ctx::WIDE);
    // ICU can report more than 12 months for some calendars; the second bound protects the fixed
    // array.
    for (int32_t i = 0; i < count && i < 12; ++i)
        fs.LongMonthNames[size_t(i)] = fromIcu(names[i]);
    names = symbols.getMonths(count, Ctx::STANDALONE, Ctx::ABBREVIATED);
    for (int32_t i = 0; i < count && i < 12; ++i)
        fs.ShortMonthNames[size_t(i)] = fromIcu(names[i]);
    // ICU's weekday arrays start with an unused element at index 0.
    names = symbols.getWeekdays(count, Ctx::STANDALONE, Ctx::WIDE);
    // Index 1 is Sunday in ICU and lands at index 0 here, the Sunday-first order of the settings.
    for (int32_t i = 1; i < count && i <= 7; ++i)
        fs.LongDayNames[size_t(i - 1)] = fromIcu(names[i]);
    names = symbols.getWeekdays(count, Ctx::STANDALONE, Ctx::ABBREVIATED);
    for (int32_t i = 1; i < count && i <= 7; ++i)
        fs.ShortDayNames[size_t(i - 1)] = fromIcu(names[i]);
}

// Copies the table entry and adds the names. TwoDigitYearCenturyWindow is not set here and keeps
// its default of 50.
std::unique_ptr<TqxFormatSettings> makeSettings(const TqxLocaleInfo& info) {
    auto fs = std::make_unique<TqxFormatSettings>();
    fs->CurrencyString = info.currencyString;
    fs->CurrencyFormat = info.currencyFormat;
    fs->NegCurrFormat = info.negCurrFormat;
    fs->CurrencyDecimals = info.currencyDecimals;
    fs->ThousandSeparator = info.thousandSeparator;
    fs->DecimalSeparator = info.decimalSeparator;
    fs->DateSeparator = info.dateSeparator;
    fs->TimeSeparator = info.timeSeparator;
    fs->ListSeparator = info.listSeparator;
    fs->ShortDateFormat = info.shortDateFormat;
    fs->LongDateFormat = info.longDateFormat;
    fs->TimeAMString = info.timeAMString;
    fs->TimePMString = info.timePMString;
    fs->ShortTimeFormat = info.shortTimeFormat;
    fs->LongTimeFormat = info.longTimeFormat;
    fillNames(*fs, info.icuLocale);
    return fs;
}

// Guards gFormatSettings. The settings are held by pointer, so references already handed out stay
// valid while the map grows.
std::mutex gFormatSettingsLock;
// Keyed by the locale identifier's decimal text, as the original kept them.
std::map<std::u16string, std::unique_ptr<TqxFormatSettings>> gFormatSettings;

} // namespace

const TqxFormatSettings& qxFormatSettingsForLocale(uint32_t locale) {
    // Resolving comes first so that the shortcut below compares resolved identifiers, not the
    // value the caller passed.
    locale = qxResolveLocale(locale);
    // A locale's settings are made once and never change or go, and a thread
    // asks for the same locale again and again (every field it sets): keep
    // its last answer without the lock and the lookup.
    thread_local uint32_t lastLocale = 0;
    thread_local const TqxFormatSettings* lastSettings = nullptr;
    // The pointer test tells an empty shortcut from a stored one; lastLocale alone cannot, as it
    // starts at 0.
    if (lastSettings != nullptr && lastLocale == locale)
        return *lastSettings;
    const TqxLocaleInfo* info = qxFindLocaleInfo(locale);
    // Falls back in steps: the exact identifier, its low 16 bits (0x00010415 becomes 0x0415), the
    // default locale, then 0x0415. The last step has to find an entry, because info is
    // dereferenced below.
    if (!info) {
        info = qxFindLocaleInfo(locale & 0xFFFF);
        if (!info)
            info = qxFindLocaleInfo(qxDefaultLocale());
        if (!info)
            info = qxFindLocaleInfo(0x0415);
    }
    // The key comes from the entry found, not from the request, so locales that fall back to the
    // same entry share one object. For 0x0415 the key is "1045".
    const std::u16string key = qxIntToStr(static_cast<int32_t>(info->locale));
    // Held while the settings are built too, so two threads cannot make the same entry twice.
    std::lock_guard lock(gFormatSettingsLock);
    auto& slot = gFormatSettings[key];
    if (!slot)
        slot = makeSettings(*info);
    if (info->locale == locale) { // not a fall-back that follows the default locale
        lastLocale = locale;
        lastSettings = slot.get();
    }
    return *slot;
}

const TqxFormatSettings& qxDefaultFormatSettings() {
    return qxFormatSettingsForLocale(0);
}

// ---- Number texts ---------------------------------------------------------------------------

std::string qxIntToAnsiStr(int32_t value) {
    return std::to_string(value);
}
std::string qxInt64ToAnsiStr(int64_t value) {
    return std::to_string(value);
}
std::u16string qxIntToStr(int32_t value) {
    return latin1ToWide(std::to_string(value));
}
std::u16string qxInt64ToStr(int64_t value) {
    return latin1ToWide(std::to_string(value));
}

// Skips leading blanks, then takes an optional sign and an optional prefix. All remaining
// characters must be digits of the base, so a trailing blank yields the default.
int32_t qxAnsiStrToIntDef(std::string_view text, int32_t defaultValue) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A text that is empty or holds only a sign or prefix has no digits and gives the default.
    if (i == text.size())
        return defaultValue;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return defaultValue;
        value = value * unsigned(base) + unsigned(d);
        // Checking after each digit keeps value below 2^32, so the next multiplication by 16
        // cannot overflow 64 bits.
        if (value > 0xFFFFFFFFull)
            return defaultValue;
    }
    if (base == 10) {
        // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
        if (value > (negative ? 0x80000000ull : 0x7FFFFFFFull))
            return defaultValue;
        return negative ? static_cast<int32_t>(-static_cast<int64_t>(value))
                        : static_cast<int32_t>(value);
    }
    // Hexadecimal texts give the bit pattern.
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(value));
    // For example, $FFFFFFFF gives -1 and -$10 gives -16.
    return negative ? -bits : bits;
}

std::string qxFloatToAnsiStr(double value, const TqxFormatSettings& settings) {
    return qxWideStringToString(qxFloatToStr(value, settings), 0);
}

std::u16string qxFloatToStr(double value, const TqxFormatSettings& settings) {
    if (std::isnan(value))
        return u"NAN";
    if (std::isinf(value))
        return value < 0 ? u"-INF" : u"INF";
    // Negative zero compares equal too, so it is written without a sign.
    if (value == 0)
        return u"0";
    // 15 significant digits: d.dddddddddddddde[+-]x
    char buf[40];
    // Rounding to 15 digits happens here, so 0.1 + 0.2 gives 3.00000000000000e-01 and ends up as
    // 0.3. The sign is added later.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(value));
    std::string digits;
    digits += buf[0];
    // Skips buf[1], the decimal point, so digits holds the bare 15 digits.
    digits.append(buf + 2, 14);
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    // The decimal point stands after `point` digits (value = 0.digits x 10^point).
    const int point = exp10 + 1;
    std::u16string out;
    if (value < 0)
        out += u'-';
    // Fixed notation covers 0.0001 (point -3) up to 15 whole digits. Beyond that, 0.00001 becomes
    // 1E-5 and 1e15 becomes 1E15.
    if (point > 15 || point < -3) {
        out += char16_t(digits[0]);
        if (digits.size() > 1) {
            out += settings.DecimalSeparator;
            for (size_t i = 1; i < digits.size(); ++i)
                out += char16_t(digits[i]);
        }
        out += u'E';
        out += latin1ToWide(std::to_string(point - 1));
        return out;
    }
    // For 0.05 the digits are "5" and point is -1, so one zero goes between the separator and the
    // 5.
    if (point <= 0) {
        out += u'0';
        out += settings.DecimalSeparator;
        out.append(size_t(-point), u'0');
        for (char c : digits)
            out += char16_t(c);
        return out;
    }
    // Zeros stripped above are put back in the whole part: 1200 has digits "12" and point 4.
    for (int i = 0; i < point; ++i)
        out += size_t(i) < digits.size() ? char16_t(digits[size_t(i)]) : u'0';
    if (digits.size() > size_t(point)) {
        out += settings.DecimalSeparator;
        for (size_t i = size_t(point); i < digits.size(); ++i)
            out += char16_t(digits[i]);
    }
    return out;
}

std::u16string qxCurrToStr(int64_t units, const TqxFormatSettings& settings) {
    const bool negative = units < 0;
    // Subtracting as unsigned gives the right magnitude even for the lowest int64_t, whose
    // negation would not fit.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : uint64_t(units);
    std::u16string out;
    if (negative)
        out += u'-';
    out += latin1ToWide(std::to_string(magnitude / 10000));
    // Adding 10000 and dropping the leading 1 keeps the fraction's leading zeros. For 10500 units
    // the remainder 500 becomes "0500", then "05", giving 1.05.
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty()) {
        out += settings.DecimalSeparator;
        out += latin1ToWide(fraction);
    }
    return out;
}

// Checks the text by hand while copying it to ASCII with "." as the decimal point, the form
// std::from_chars reads. Thousands separators are refused, as are the INF and NAN that
// qxFloatToStr writes. On failure value is left untouched.
bool qxTryTextToFloat(std::u16string_view text, double& value, const TqxFormatSettings& settings) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == u' ')
        ++b;
    while (e > b && text[e - 1] == u' ')
        --e;
    text = text.substr(b, e - b);
    std::string ascii;
    size_t i = 0;
    // Copies a run of digits, moves the index past it and returns its length.
    auto digitsAt = [&](size_t& k) {
        const size_t start = k;
        while (k < text.size() && text[k] >= u'0' && text[k] <= u'9')
            ascii += char(text[k++]);
        return k - start;
    };
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        ascii += char(text[i++]);
    size_t mantissa = digitsAt(i);
    if (i < text.size() && text[i] == settings.DecimalSeparator) {
        ascii += '.';
        ++i;
        mantissa += digitsAt(i);
    }
    // Digits on one side of the separator are enough, so "5." and ".5" pass but a lone separator
    // does not.
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
            ascii += char(text[i++]);
        if (digitsAt(i) == 0)
            return false;
    }
    if (i != text.size())
        return false;
    const char* first = ascii.data();
    // std::from_chars accepts no leading plus sign.
    if (*first == '+')
        ++first;
    double v = 0;
    const auto r = std::from_chars(first, ascii.data() + ascii.size(), v);
    // This also refuses numbers outside the range of double, such as 1e999.
    if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size())
        return false;
    value = v;
    return true;
}

std::string qxGuidToAnsiStr(const TGUID& g) {
    // The text takes 38 characters plus the terminating null.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.D1, g.D2,
                  g.D3, g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
    return buf;
}

std::u16string qxGuidToStr(const TGUID& guid) {
    return latin1ToWide(qxGuidToAnsiStr(guid));
}

std::u16string qxFormatCount(int64_t aCount) {
    const char16_t separator = qxDefaultFormatSettings().ThousandSeparator;
    const uint64_t magnitude =
        aCount < 0 ? uint64_t(0) - static_cast<uint64_t>(aCount) : static_cast<uint64_t>(aCount);
    const std::u16string digits = qxFormat("%llu", static_cast<unsigned long long>(magnitude));
    std::u16string result;
    if (aCount < 0)
        result += u'-';
    // Counts digits from the right: with a comma, 1234567 gets one before the 2 and the 5. The i >
    // 0 test prevents a leading separator, and a separator of 0 means no grouping.
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0 && separator != 0)
            result += separator;
        result += digits[i];
    }
    return result;
}
