/*
 * Translates between enumeration ordinals and their text: field types to identifiers and SQL
 * names, and parameter directions to keywords, both ways. Two constant tables hold the text and
 * are indexed directly by ordinal. Going from SQL name back to type uses a sorted list that is
 * derived from the first table on first use and then kept for the life of the program. An
 * unmatched SQL name raises an exception, whereas an unmatched direction name gives a plain result
 * value.
 */
#include "engine/sd/descriptors/qxsdTypes.h"

#include <algorithm>
#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllException.h"

namespace {

struct FieldTypeNames {
    const char16_t* ident;
    const char16_t* sqlName;
    const char16_t* sqlName2;
};

// A row's position is the ordinal of its type, so rows must stay in the order of TqxFieldType. A
// missing row would still compile and leave null pointers at the end.
constexpr FieldTypeNames kFieldTypeNames[qxFieldTypeCount] = {
    {u"qxtBoolean", u"BOOLEAN", u""},
    {u"qxtChar", u"SINGLECHAR", u""},
    {u"qxtWideChar", u"NSINGLECHAR", u""},
    {u"qxtByte", u"BYTE", u""},
    {u"qxtWord16", u"WORD", u""},
    {u"qxtWord32", u"DWORD", u""},
    {u"qxtInt8", u"SHORTINT", u""},
    {u"qxtInt16", u"SMALLINT", u""},
    {u"qxtInt32", u"INTEGER", u""},
    {u"qxtInt64", u"BIGINT", u""},
    {u"qxtAutoInc", u"AUTOINC", u""},
    {u"qxtSingle", u"FLOAT", u""},
    {u"qxtDouble", u"DOUBLE PRECISION", u""},
    {u"qxtExtended", u"EXTENDED", u""},
    {u"qxtCurrency", u"MONEY", u""},
    {u"qxtDate", u"DATE", u""},
    {u"qxtTime", u"TIME", u""},
    {u"qxtDateTime", u"TIMESTAMP", u""},
    {u"qxtInterval", u"", u""},
    {u"qxtBlob", u"BINARY LARGE OBJECT", u""},
    {u"qxtBlobMemo", u"CHARACTER LARGE OBJECT", u""},
    {u"qxtBlobGraphic", u"IMAGE", u""},
    {u"qxtByteArray", u"BYTEARRAY", u""},
    {u"qxtShortString", u"SHORTSTRING", u""},
    {u"qxtNullString", u"CHARACTER", u"CHARACTER VARYING"},
    {u"qxtWideString", u"NATIONAL CHARACTER", u"NATIONAL CHARACTER VARYING"},
    {u"qxtRecRev", u"RECREV", u""},
    {u"qxtGuid", u"GUID", u""},
    {u"qxtBCD", u"DECIMAL", u""},
    {u"qxtBlobWideMemo", u"NATIONAL CHARACTER LARGE OBJECT", u""},
    {u"qxtFmtBCD", u"DECIMAL", u""},
};

struct SqlNameEntry {
    std::u16string_view name;
    TqxFieldType type;
};

// Every SQL name, and each second form, with the first type that carries it,
// sorted by name without regard to case.
const std::vector<SqlNameEntry>& sqlNameLookup() {
    // Built once, by the first caller; C++ makes other threads wait for the initialisation. The
    // views stay valid because they point at string literals.
    static const std::vector<SqlNameEntry> lookup = [] {
        std::vector<SqlNameEntry> list;
        auto add = [&list](std::u16string_view name, TqxFieldType type) {
            const auto pos = std::lower_bound(list.begin(), list.end(), name,
                                              [](const SqlNameEntry& e, std::u16string_view n) {
                                                  return qxCompareNamesIC(e.name, n) < 0;
                                              });
            // A name already present is skipped, which is how the lower ordinal wins: "DECIMAL"
            // comes in with qxtBCD (28), and the later qxtFmtBCD (30) changes nothing.
            if (pos == list.end() || qxCompareNamesIC(pos->name, name) != 0)
                list.insert(pos, SqlNameEntry{name, type});
        };
        for (int t = 0; t < qxFieldTypeCount; ++t)
            add(kFieldTypeNames[t].sqlName, static_cast<TqxFieldType>(t));
        // Second forms go in after all first forms, so a second form could never displace a first
        // one.
        for (int t = 0; t < qxFieldTypeCount; ++t)
            if (kFieldTypeNames[t].sqlName2[0] != 0)
                add(kFieldTypeNames[t].sqlName2, static_cast<TqxFieldType>(t));
        return list;
    }();
    return lookup;
}

constexpr const char16_t* kParamTypeNames[] = {u"", u"IN", u"OUT", u"INOUT", u"RESULT"};

} // namespace

// The ordinal is not range-checked here or in the two functions below; it must be less than
// qxFieldTypeCount.
std::u16string_view qxFieldTypeIdent(TqxFieldType type) {
    return kFieldTypeNames[type].ident;
}

std::u16string_view qxFieldTypeSqlName(TqxFieldType type) {
    return kFieldTypeNames[type].sqlName;
}

std::u16string_view qxFieldTypeSqlName2(TqxFieldType type) {
    return kFieldTypeNames[type].sqlName2;
}

TqxFieldType qxFieldTypeBySqlName(std::u16string_view name) {
    const auto& lookup = sqlNameLookup();
    // The search must compare exactly as the insertion did, or the list would not count as sorted.
    const auto pos = std::lower_bound(lookup.begin(), lookup.end(), name,
                                      [](const SqlNameEntry& e, std::u16string_view n) {
                                          return qxCompareNamesIC(e.name, n) < 0;
                                      });
    if (pos == lookup.end() || qxCompareNamesIC(pos->name, name) != 0)
        throw EqxBaseException(qxeObjectNotFound);
    return pos->type;
}

std::u16string_view qxParamTypeName(TqxParamType type) {
    return kParamTypeNames[type];
}

TqxParamType qxParamTypeByName(std::u16string_view name) {
    // Starts past qxptUnknown, whose table entry is empty and is no direction name.
    for (int t = qxptInput; t <= qxptResult; ++t)
        if (qxSameNameIC(kParamTypeNames[t], name))
            return static_cast<TqxParamType>(t);
    return qxptUnknown;
}
