// How the proxies compare names: tables, temporary tables, columns and
// aliases without regard to the case of the 26 ASCII letters (the rule of
// the dictionary's own names), and which names are the statement's own.
#pragma once

#include <algorithm>
#include <cstdint>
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

// The 25 meta tables, in the order whose position is each one's index:
// name and description. "#INDICES" and "#INDEXES" are one table.
struct TqxSqlMetaTableName {
    std::u16string_view Name;
    std::u16string_view Description;
};
inline constexpr TqxSqlMetaTableName qxSqlMetaTableNames[25] = {
    {u"#META", u"This table"},
    {u"#TABLES", u"Base tables"},
    {u"#FIELDS", u"Fields"},
    {u"#INDICES", u"Indices"},
    {u"#INDEXES", u"Indexes"},
    {u"#INDEXFIELDS", u"Index segments"},
    {u"#FILES", u"Physical files"},
    {u"#DUMMY", u"Virtual test table with NULL as only row/column"},
    {u"#FUNCTIONS", u"User-defined functions"},
    {u"#PROCEDURES", u"Stored procedures"},
    {u"#PROCEDURE_ARGUMENTS", u"Stored procedure arguments"},
    {u"#TRIGGERS", u"Triggers"},
    {u"#VIEWS", u"Views"},
    {u"#COLLATIONS", u"Supported collations"},
    {u"#CODEPAGES", u"Supported code pages"},
    {u"#CHECK_CONSTRAINTS", u"Check constraints"},
    {u"#REFERENCES", u"Referential constraints"},
    {u"#FUNCTION_ARGUMENTS", u"Stored function arguments"},
    {u"#SCHEMAS", u"Known database aliases"},
    {u"#FOREIGNKEY_CONSTRAINTS", u"Foreign Key Constraints"},
    {u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS", u"Foreign Key Constraints Referencing Columns"},
    {u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS", u"Foreign Key Constraints Referenced Columns"},
    {u"#ASSEMBLIES", u"Known assemblies"},
    {u"#ASSEMBLYFUNCTIONS", u"Functions of an Assembly"},
    {u"#SERVER_SETTINGS", u"ServerSettings"},
};

// The meta table's index (0 to 24) for a name with one leading "#",
// compared without regard to case; -1 for any other name.
inline int32_t qxSqlMetaTableIndex(std::u16string_view aName) {
    if (!qxSqlIsSingleHashName(aName))
        return -1;
    for (int32_t i = 0; i < 25; ++i)
        if (qxSqlCompareNamesIC(aName, qxSqlMetaTableNames[i].Name) == 0)
            return i;
    return -1;
}
inline bool qxSqlIsMetaTableName(std::u16string_view aName) {
    return qxSqlMetaTableIndex(aName) >= 0;
}
