// Small helpers the procedural nodes share: the class checks of Assign and
// Equals, and the keeping of an owned child.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/query/qxsqlQueryText.h"

// The source's class must be the node's own (else RaiseNotCompatible).
template <class T>
const T& qxPsmSourceOf(const TqxSqlNode& aSelf, const TqxSqlNode& aSource) {
    if (&aSource.ClassType() != &aSelf.ClassType())
        aSelf.RaiseNotCompatible(aSource);
    return static_cast<const T&>(aSource);
}

// The other node as the node's own class, nullptr for another class.
template <class T>
const T* qxPsmSameClass(const TqxSqlNode& aSelf, const TqxSqlNode* aNode) {
    if (!aNode || &aNode->ClassType() != &aSelf.ClassType())
        return nullptr;
    return static_cast<const T*>(aNode);
}

// "Method not implemented:" with the class name and ".Execute": the
// procedural statements run with the stored-code work.
[[noreturn]] inline void qxPsmRaiseNotRunYet(const TqxSqlNode& aNode) {
    TqxSqlNode::RaiseNotImplemented(std::u16string(aNode.ClassName()) + u".Execute");
}
