/*
 * Builds SQL type texts, replaces characters that a name may not hold, takes quoted or dotted
 * texts apart and checks the prefixes of temporary table names. The functions keep no state
 * between calls and share only constant data: a table of type names indexed by field type and a
 * fixed set of permitted characters. The two prefix checks report a bad name by throwing; the
 * other functions answer through their result or output strings.
 */
#include "engine/sql/front/qxsqlTextHelpers.h"

#include <array>

#include "engine/ll/text/qxllText.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"

namespace {

// Looks at one UTF-16 unit, so a character stored as a surrogate pair fails twice and becomes two
// underscores.
bool isSafeNameChar(char16_t aChar) {
    if ((aChar >= u'0' && aChar <= u'9') || (aChar >= u'A' && aChar <= u'Z') ||
        (aChar >= u'a' && aChar <= u'z'))
        return true;
    return std::u16string_view(u" !#$%&()+-.@[]^_{}~").find(aChar) != std::u16string_view::npos;
}

// By TqxFieldType.
constexpr std::array<const char*, qxFieldTypeCount> kSqlTypeNames = {
    " BOOL",     " CHAR",      " NCHAR",       " TINYINT",    " WORD",     " DWORD",  " SHORTINT",
    " SMALLINT", " INT",       " LARGEINT",    " AUTOINC",    " FLOAT",    " REAL",   " EXTENDED",
    " MONEY",    " DATE",      " TIME",        " DATETIME",   " INTERVAL", " BLOB",   " TEXT",
    " IMAGE",    " BYTEARRAY", " SHORTSTRING", " NULLSTRING", " NVARCHAR", " RECREV", " GUID",
    " DECIMAL",  " NTEXT",     " FMTBCD"};

} // namespace

std::u16string qxSqlSafeName(std::u16string_view aText) {
    // The replacement is one for one, so the length stays the same, but different names can meet:
    // "x/y" and "x*y" both become "x_y".
    std::u16string result(aText);
    for (char16_t& c : result)
        if (!isSafeNameChar(c))
            c = u'_';
    return result;
}

std::u16string qxSqlTypeName(TqxFieldType aFieldType, int32_t aDecimals, int32_t aSize) {
    // Guards the table lookup below: a value past the last field type gives an empty text instead
    // of reading outside the array.
    if (aFieldType >= qxFieldTypeCount)
        return {};
    std::u16string result = qxUtf8ToUtf16(kSqlTypeNames[aFieldType]);
    switch (aFieldType) {
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        result += qxFormat("(%d)", aSize);
        break;
    case qxtSingle:
    case qxtDouble:
    case qxtExtended:
    case qxtCurrency:
        // Zero decimals means no precision was given, so the bare name stays: 2 gives " FLOAT(2)",
        // 0 gives " FLOAT".
        if (aDecimals != 0)
            result += qxFormat("(%d)", aDecimals);
        break;
    case qxtBCD:
    case qxtFmtBCD:
        // Size comes first and decimals second, the reverse of the parameter order, and zero
        // decimals is still written.
        result += qxFormat("(%d, %d)", aSize, aDecimals);
        break;
    default:
        break;
    }
    return result;
}

bool qxSqlIsReservedWord(std::u16string_view aText) {
    return IsReservedKeyword(aText);
}

int32_t qxSqlCharPos(char16_t aChar, std::u16string_view aText) {
    const size_t at = aText.find(aChar);
    return at == std::u16string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

void qxSqlSplitAtChar(char16_t aChar, std::u16string_view aText, std::u16string& aBefore,
                      std::u16string& aAfter) {
    // aText must not view either output string, because aBefore is changed before the rest of
    // aText is read.
    const size_t at = aText.find(aChar);
    if (at == std::u16string_view::npos) {
        aBefore.clear();
        aAfter = aText;
        return;
    }
    aBefore = aText.substr(0, at);
    aAfter = aText.substr(at + 1);
}

std::u16string qxSqlUnquote(std::u16string_view aText) {
    // The length test keeps a lone quote from serving as both the opening and the closing one, and
    // keeps front() and back() off an empty text.
    if (aText.size() >= 2 && (aText.front() == u'"' || aText.front() == u'\'') &&
        aText.back() == aText.front())
        return std::u16string(aText.substr(1, aText.size() - 2));
    return std::u16string(aText);
}

void qxSqlCheckGlobalTempName(const TTokenRecord* aToken) {
    if (!TokenUnquotedText(aToken).starts_with(u"###"))
        throw EqxInternalSQLException(
            u"The name of a global temporary table must start with a ### prefix");
}

void qxSqlCheckLocalTempName(const TTokenRecord* aToken) {
    // Names with two or three # signs pass as well, so this check alone does not tell a local name
    // from a global one.
    if (!TokenUnquotedText(aToken).starts_with(u"#"))
        throw EqxInternalSQLException(
            u"The name of a local temporary table must start with either a # or a ## prefix");
}
