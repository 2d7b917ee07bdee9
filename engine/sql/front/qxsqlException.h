// The exceptions of the SQL engine.
//
// EqxInternalSQLException carries a message text only (no engine error
// code): the errors found while building, binding or running a node tree.
// EqxSqlException carries an engine error code with its message.
#pragma once

#include "engine/ll/errors/qxllException.h"

QX_DECLARE_EXCEPTION(EqxInternalSQLException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxSqlException, EqxBaseException);
