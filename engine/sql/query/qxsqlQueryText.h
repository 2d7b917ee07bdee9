// Names as the query nodes print them.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/front/qxsqlTextHelpers.h"

// The name, in double quotes when it is no plain identifier or is a
// reserved word, so that the text reads back as the same name.
inline std::u16string qxSqlQuotedName(std::u16string_view aName) {
    if (qxSqlNameNeedsQuotes(aName) || qxSqlIsReservedWord(aName))
        return u"\"" + std::u16string(aName) + u"\"";
    return std::u16string(aName);
}
