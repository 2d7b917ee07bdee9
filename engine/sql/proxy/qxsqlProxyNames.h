// How the proxies compare names: tables, temporary tables, columns and
// aliases without regard to the case of the 26 ASCII letters (the rule of
// the dictionary's own names), and which names are the statement's own.
#pragma once

#include <algorithm>
#include <string_view>

// -1, 0 or 1 as a sorts before, with or after b.
inline int qxSqlCompareNamesIC(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A name of at least two characters with exactly one leading "#": a meta
// table or a temporary table of the statement.
inline bool qxSqlIsSingleHashName(std::u16string_view aName) {
    return aName.size() >= 2 && aName[0] == u'#' && aName[1] != u'#';
}
