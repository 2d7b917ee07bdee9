/*
 * Maps numeric locale identifiers to a display name, an ICU locale name and a code page, all held
 * in one constant table. Every lookup first replaces the identifiers that mean "the default" by
 * the actual default locale, then searches for an exact match. Only the ICU name lookup goes
 * further and retries with the low 16 bits, so that an unlisted sort variant still gets the name
 * of its base language. The results point into the table and stay valid for the whole program.
 */
#include "engine/ll/qxllLocaleTable.h"

#include "engine/ll/qxllWideString.h"

namespace {

// Names and identifiers as the original listed them; the ICU locale carries
// the collation keyword of a sort variant.
constexpr TqxLocaleInfo kLocales[] = {
    {0x0436, u"Afrikaans", "af_ZA", 1252},
    {0x041C, u"Albanian", "sq_AL", 1250},
    {0x1401, u"Arabic (Algeria)", "ar_DZ", 1256},
    {0x3C01, u"Arabic (Bahrain)", "ar_BH", 1256},
    {0x0C01, u"Arabic (Egypt)", "ar_EG", 1256},
    {0x0801, u"Arabic (Iraq)", "ar_IQ", 1256},
    {0x2C01, u"Arabic (Jordan)", "ar_JO", 1256},
    {0x3401, u"Arabic (Kuwait)", "ar_KW", 1256},
    {0x3001, u"Arabic (Lebanon)", "ar_LB", 1256},
    {0x1001, u"Arabic (Libya)", "ar_LY", 1256},
    {0x1801, u"Arabic (Morocco)", "ar_MA", 1256},
    {0x2001, u"Arabic (Oman)", "ar_OM", 1256},
    {0x4001, u"Arabic (Qatar)", "ar_QA", 1256},
    {0x0401, u"Arabic (Saudi Arabia)", "ar_SA", 1256},
    {0x2801, u"Arabic (Syria)", "ar_SY", 1256},
    {0x1C01, u"Arabic (Tunisia)", "ar_TN", 1256},
    {0x3801, u"Arabic (U.A.E.)", "ar_AE", 1256},
    {0x2401, u"Arabic (Yemen)", "ar_YE", 1256},
    {0x042B, u"Armenian", "hy_AM", 0},
    {0x082C, u"Azeri (Cyrillic)", "az_Cyrl_AZ", 1251},
    {0x042C, u"Azeri (Latin)", "az_Latn_AZ", 1254},
    {0x042D, u"Basque", "eu_ES", 1252},
    {0x0423, u"Belarusian", "be_BY", 1251},
    {0x0402, u"Bulgarian", "bg_BG", 1251},
    {0x0403, u"Catalan", "ca_ES", 1252},
    {0x0C04, u"Chinese (Hong Kong S.A.R.) Stroke Count", "zh_HK@collation=stroke", 950},
    {0x1404, u"Chinese (Macau S.A.R.) Pronunciation", "zh_MO@collation=pinyin", 950},
    {0x21404, u"Chinese (Macau S.A.R.) Stroke Count", "zh_MO@collation=stroke", 950},
    {0x0804, u"Chinese (PRC) Pronunciation", "zh_CN@collation=pinyin", 936},
    {0x20804, u"Chinese (PRC) Stroke Count", "zh_CN@collation=stroke", 936},
    {0x1004, u"Chinese (Singapore) Pronunciation", "zh_SG@collation=pinyin", 936},
    {0x21004, u"Chinese (Singapore) Stroke Count", "zh_SG@collation=stroke", 936},
    {0x30404, u"Chinese (Taiwan) Bopomofo", "zh_TW@collation=zhuyin", 950},
    {0x0404, u"Chinese (Taiwan) Stroke Count", "zh_TW@collation=stroke", 950},
    {0x041A, u"Croatian", "hr_HR", 1250},
    {0x0405, u"Czech", "cs_CZ", 1250},
    {0x0406, u"Danish", "da_DK", 1252},
    {0x0465, u"Divehi", "dv_MV", 0},
    {0x0813, u"Dutch (Belgium)", "nl_BE", 1252},
    {0x0413, u"Dutch (Netherlands)", "nl_NL", 1252},
    {0x0C09, u"English (Australia)", "en_AU", 1252},
    {0x2809, u"English (Belize)", "en_BZ", 1252},
    {0x1009, u"English (Canada)", "en_CA", 1252},
    {0x2409, u"English (Caribbean)", "en_029", 1252},
    {0x1809, u"English (Ireland)", "en_IE", 1252},
    {0x2009, u"English (Jamaica)", "en_JM", 1252},
    {0x1409, u"English (New Zealand)", "en_NZ", 1252},
    {0x3409, u"English (Philippines)", "en_PH", 1252},
    {0x1C09, u"English (South Africa)", "en_ZA", 1252},
    {0x2C09, u"English (Trinidad)", "en_TT", 1252},
    {0x0809, u"English (United Kingdom)", "en_GB", 1252},
    {0x0409, u"English (United States)", "en_US", 1252},
    {0x3009, u"English (Zimbabwe)", "en_ZW", 1252},
    {0x0425, u"Estonian", "et_EE", 1257},
    {0x0438, u"Faroese", "fo_FO", 1252},
    {0x0429, u"Farsi", "fa_IR", 1256},
    {0x040B, u"Finnish", "fi_FI", 1252},
    {0x080C, u"French (Belgium)", "fr_BE", 1252},
    {0x0C0C, u"French (Canada)", "fr_CA", 1252},
    {0x040C, u"French (France)", "fr_FR", 1252},
    {0x140C, u"French (Luxembourg)", "fr_LU", 1252},
    {0x180C, u"French (Monaco)", "fr_MC", 1252},
    {0x100C, u"French (Switzerland)", "fr_CH", 1252},
    {0x042F, u"FYRO Macedonian", "mk_MK", 1251},
    {0x0456, u"Galician", "gl_ES", 1252},
    {0x10437, u"Georgian Modern", "ka_GE", 0},
    {0x0437, u"Georgian Traditional", "ka_GE", 0},
    {0x0C07, u"German (Austria)", "de_AT", 1252},
    {0x0407, u"German (Germany) Dictionary", "de_DE", 1252},
    {0x10407, u"German (Germany) Phone Book (DIN)", "de_DE@collation=phonebook", 1252},
    {0x1407, u"German (Liechtenstein)", "de_LI", 1252},
    {0x1007, u"German (Luxembourg)", "de_LU", 1252},
    {0x0807, u"German (Switzerland)", "de_CH", 1252},
    {0x0408, u"Greek", "el_GR", 1253},
    {0x0447, u"Gujarati", "gu_IN", 0},
    {0x040D, u"Hebrew", "he_IL", 1255},
    {0x0439, u"Hindi", "hi_IN", 0},
    {0x040E, u"Hungarian", "hu_HU", 1250},
    {0x1040E, u"Hungarian Technical", "hu_HU", 1250},
    {0x040F, u"Icelandic", "is_IS", 1252},
    {0x0421, u"Indonesian", "id_ID", 1252},
    {0x0410, u"Italian (Italy)", "it_IT", 1252},
    {0x0810, u"Italian (Switzerland)", "it_CH", 1252},
    {0x0411, u"Japanese XJIS", "ja_JP", 932},
    {0x044B, u"Kannada", "kn_IN", 0},
    {0x043F, u"Kazakh", "kk_KZ", 1251},
    {0x0457, u"Konkani", "kok_IN", 0},
    {0x0412, u"Korean Dictionary", "ko_KR", 949},
    {0x0440, u"Kyrgyz (Cyrillic)", "ky_KG", 1251},
    {0x0426, u"Latvian", "lv_LV", 1257},
    {0x0427, u"Lithuanian", "lt_LT", 1257},
    {0x083E, u"Malay (Brunei Darussalam)", "ms_BN", 1252},
    {0x043E, u"Malay (Malaysia)", "ms_MY", 1252},
    {0x044E, u"Marathi", "mr_IN", 0},
    {0x0450, u"Mongolian (Cyrillic)", "mn_MN", 1251},
    {0x0414, u"Norwegian (Bokmal)", "nb_NO", 1252},
    {0x0814, u"Norwegian (Nynorsk)", "nn_NO", 1252},
    {0x0415, u"Polish", "pl_PL", 1250},
    {0x0416, u"Portuguese (Brazil)", "pt_BR", 1252},
    {0x0816, u"Portuguese (Portugal)", "pt_PT", 1252},
    {0x0446, u"Punjabi", "pa_IN", 0},
    {0x0418, u"Romanian", "ro_RO", 1250},
    {0x0419, u"Russian", "ru_RU", 1251},
    {0x044F, u"Sanskrit", "sa_IN", 0},
    {0x0C1A, u"Serbian (Cyrillic)", "sr_Cyrl_RS", 1251},
    {0x081A, u"Serbian (Latin)", "sr_Latn_RS", 1250},
    {0x041B, u"Slovak", "sk_SK", 1250},
    {0x0424, u"Slovenian", "sl_SI", 1250},
    {0x2C0A, u"Spanish (Argentina)", "es_AR", 1252},
    {0x400A, u"Spanish (Bolivia)", "es_BO", 1252},
    {0x340A, u"Spanish (Chile)", "es_CL", 1252},
    {0x240A, u"Spanish (Colombia)", "es_CO", 1252},
    {0x140A, u"Spanish (Costa Rica)", "es_CR", 1252},
    {0x1C0A, u"Spanish (Dominican Republic)", "es_DO", 1252},
    {0x300A, u"Spanish (Ecuador)", "es_EC", 1252},
    {0x440A, u"Spanish (El Salvador)", "es_SV", 1252},
    {0x100A, u"Spanish (Guatemala)", "es_GT", 1252},
    {0x480A, u"Spanish (Honduras)", "es_HN", 1252},
    {0x0C0A, u"Spanish (International Sort) International", "es_ES", 1252},
    {0x080A, u"Spanish (Mexico)", "es_MX", 1252},
    {0x4C0A, u"Spanish (Nicaragua)", "es_NI", 1252},
    {0x180A, u"Spanish (Panama)", "es_PA", 1252},
    {0x3C0A, u"Spanish (Paraguay)", "es_PY", 1252},
    {0x280A, u"Spanish (Peru)", "es_PE", 1252},
    {0x500A, u"Spanish (Puerto Rico)", "es_PR", 1252},
    {0x040A, u"Spanish (Traditional Sort) Traditional", "es_ES@collation=traditional", 1252},
    {0x380A, u"Spanish (Uruguay)", "es_UY", 1252},
    {0x200A, u"Spanish (Venezuela)", "es_VE", 1252},
    {0x0441, u"Swahili", "sw_KE", 1252},
    {0x041D, u"Swedish", "sv_SE", 1252},
    {0x081D, u"Swedish (Finland)", "sv_FI", 1252},
    {0x045A, u"Syriac", "syr_SY", 0},
    {0x0449, u"Tamil", "ta_IN", 0},
    {0x0444, u"Tatar", "tt_RU", 1251},
    {0x044A, u"Telugu", "te_IN", 0},
    {0x041E, u"Thai", "th_TH", 874},
    {0x041F, u"Turkish", "tr_TR", 1254},
    {0x0422, u"Ukrainian", "uk_UA", 1251},
    {0x0420, u"Urdu", "ur_PK", 1256},
    {0x0843, u"Uzbek (Cyrillic)", "uz_Cyrl_UZ", 1251},
    {0x0443, u"Uzbek (Latin)", "uz_Latn_UZ", 1254},
    {0x042A, u"Vietnamese", "vi_VN", 1258},
};
// Guards against rows dropped or added by accident; update it with the table. It checks neither
// order nor duplicates: the search below takes the first row with a given identifier, so a second
// one would never be found.
static_assert(std::size(kLocales) == 142);

} // namespace

// Hands out a view of the table itself, without copying, in the table's own order, which follows
// the names and not the identifiers. Different rows can share an ICU name, as 0x040E and 0x1040E
// both have hu_HU, so that name cannot serve as a unique key.
std::span<const TqxLocaleInfo> qxBuiltInLocales() {
    return kLocales;
}

// Replaces only the three default markers and passes everything else through unchecked, so a
// result is not necessarily a listed locale. The default is asked for on each call and not
// remembered here.
uint32_t qxResolveLocale(uint32_t locale) {
    // Zero counts as "no locale chosen" and is treated like the user and system defaults; all
    // three lead to the same locale.
    if (locale == 0 || locale == qxLOCALE_USER_DEFAULT || locale == qxLOCALE_SYSTEM_DEFAULT)
        return qxDefaultLocale();
    return locale;
}

// Returns the row for exactly this identifier, or null when there is none, so callers must test
// the result. Sort variants are not reduced to their base: 0x10407 finds the phone book row, but
// 0x10409 finds nothing although 0x0409 is listed. The pointer refers to constant data and must
// not be freed.
const TqxLocaleInfo* qxFindLocaleInfo(uint32_t locale) {
    // Done before the search, since the markers stand for another locale and have to be exchanged
    // for its identifier to match that locale's row.
    locale = qxResolveLocale(locale);
    // A linear scan, because the rows are not sorted by identifier: 0x0436 comes before 0x041C. A
    // binary search would miss rows unless the table were reordered.
    for (const auto& info : kLocales)
        if (info.locale == locale)
            return &info;
    return nullptr;
}

// Gives the ICU name in two attempts, the full identifier first and then its base language. It
// never returns null, so the result can be used as a C string without a test; the caller does not
// own it.
const char* qxIcuLocaleOf(uint32_t locale) {
    // The exact match has to come first, because the upper bits choose the collation. 0x10407
    // gives de_DE@collation=phonebook here; reduced to 0x0407 at once it would give plain de_DE
    // and sort differently.
    if (const auto* info = qxFindLocaleInfo(locale))
        return info->icuLocale;
    // Drops the sort bits above the low 16: 0x10409 becomes 0x0409 and gives en_US. The default is
    // resolved before masking, so that the bits are taken from a real identifier. The inner lookup
    // resolves once more, so a value whose low 16 bits are zero, such as 0x10000, ends up at the
    // default locale.
    if (const auto* info = qxFindLocaleInfo(qxResolveLocale(locale) & 0xFFFF))
        return info->icuLocale;
    // Reached when neither the full identifier nor its low 16 bits have a row, which includes a
    // default locale that is not in the table.
    return "";
}
