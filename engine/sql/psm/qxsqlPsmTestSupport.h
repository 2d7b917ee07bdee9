// SQL text to statement trees for the procedural library's tests and fuzz
// targets: every builder of the language in place. Included by tests and
// fuzz targets only.
#pragma once

#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/psm/qxsqlPsmRegistration.h"

// The definitions library's test builders, then the procedural ones over
// them (CREATE FUNCTION, PROCEDURE and TRIGGER included).
inline void qxTestSetPsmBuilders() {
    qxTestSetDdlBuilders();
    qxRegisterSqlPsmClasses();
}
