// The exceptions of the proxies through which SQL reaches databases, tables
// and fields, and of the record copiers. Each carries the engine error code
// of the failing server call (or a message of its own).
#pragma once

#include "engine/ll/errors/qxllException.h"

QX_DECLARE_EXCEPTION(EqxSqlProxyException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxSqlDatabaseProxyException, EqxSqlProxyException);
QX_DECLARE_EXCEPTION(EqxSqlTableProxyException, EqxSqlProxyException);
QX_DECLARE_EXCEPTION(EqxSqlFieldProxyException, EqxSqlProxyException);
QX_DECLARE_EXCEPTION(EqxSqlAbstractFieldCopierException, EqxSqlProxyException);
QX_DECLARE_EXCEPTION(EqxSqlMapFieldCopierException, EqxSqlAbstractFieldCopierException);
// A BLOB of a checked record or of a calculated column's record could not
// be read (its engine code).
QX_DECLARE_EXCEPTION(EqxSqlCheckStatementException, EqxBaseException);
