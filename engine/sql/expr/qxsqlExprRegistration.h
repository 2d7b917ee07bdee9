// The registration routine of the expressions library: the engine calls it
// once at start, after the front end's. It registers the node classes of
// this library with the compiled-node stream (those of the front end first,
// so that calling it alone is enough) and the built-in function library
// with the process-wide function hub; it may be called again.
#pragma once

#include <vector>

#include "engine/sql/front/qxsqlBase.h"

// The node classes of the SQL expressions that node streams may name, in
// the order they are registered. The full-text nodes (CONTAINS) are not
// among them: they have no stored form.
const std::vector<const TqxSqlNode::ClassRefType*>& qxSqlExprNodeClasses();

void qxRegisterSqlExprClasses();
