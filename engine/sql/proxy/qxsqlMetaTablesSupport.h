// What the meta-table units of this library share: the value makers of
// their columns and the registration of each unit's meta tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllVariant.h"

class TqxFieldDescriptor;
class TqxLocaleDescriptor;

namespace qxsqlMetaValues {

// A text column's value, cut to aMax characters when aMax is given.
inline TqxVariant Text(std::u16string_view aText, int32_t aMax = -1) {
    if (aMax >= 0 && aText.size() > size_t(aMax))
        aText = aText.substr(0, size_t(aMax));
    return TqxVariant(std::u16string(aText));
}
inline TqxVariant Number(int64_t aValue) {
    return TqxVariant(aValue);
}
// One of the five flags of a locale (0 ignore kana type, 1 ignore non-space,
// 2 ignore symbols, 3 ignore width, 4 string sort); NULL without a locale.
TqxVariant LocaleFlag(const TqxLocaleDescriptor* aLocale, int32_t aFlag);
// The field's default value as SQL text; NULL without a default.
TqxVariant DefaultValueText(TqxFieldDescriptor& aField);

} // namespace qxsqlMetaValues

// The meta tables of tables, columns, indices and files, "#META" and
// "#DUMMY".
void qxRegisterSqlDictionaryMetaTables();
// Those of constraints, aliases, collations, code pages, assemblies and
// server settings.
void qxRegisterSqlEngineMetaTables();
