// Small helpers the query nodes share: names as they print them, and the
// copy, text and visit of an optional child.
#pragma once

#include <string>
#include <string_view>

#include "engine/ll/text/qxllCompare.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/query/qxsqlTableExp.h"

// Names of tables, columns and aliases compare without regard to case.
inline bool qxSqlSameName(std::u16string_view a, std::u16string_view b) {
    return qxCompareStringLocaleI(a, b) == 0;
}

// A clone of aSource in aField of aSelf (nothing for no source); the field
// must be empty.
template <class T>
void qxSqlCloneChild(TqxSqlNode* aSelf, T*& aField, const T* aSource) {
    if (aSource)
        qxSqlSetChild(aSelf, aField, static_cast<T*>(aSource->Clone(aSelf)));
}

// The child's text, empty for none.
inline std::u16string qxSqlNodeText(const TqxSqlNode* aNode) {
    return aNode ? aNode->ToString() : std::u16string();
}

// The child's Traverse, nothing for none.
inline void qxSqlTraverseChild(TqxSqlNode* aNode, const TqxSqlCallback& aCallback,
                               TqxObject* aUserData, bool aIncludeNested) {
    if (aNode)
        aNode->Traverse(aCallback, aUserData, aIncludeNested);
}

// The name, in double quotes when it is no plain identifier or is a
// reserved word, so that the text reads back as the same name.
inline std::u16string qxSqlQuotedName(std::u16string_view aName) {
    if (qxSqlNameNeedsQuotes(aName) || qxSqlIsReservedWord(aName))
        return u"\"" + std::u16string(aName) + u"\"";
    return std::u16string(aName);
}
