// SQL text to statement trees for the engine and definitions libraries'
// tests, fuzz targets and benchmarks: every builder up to this library in
// place, the statement kinds whose nodes later libraries make read over.
// Included by tests, fuzz targets and benchmarks only.
#pragma once

#include "engine/sql/engine/qxsqlDataManip.h"
#include "engine/sql/engine/qxsqlEngineRegistration.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"
#include "engine/sql/query/qxsqlValueList.h"

// The classes registered and the query and engine builders in place.
inline void qxTestSetEngineBuilders() {
    qxTestSetQueryBuilders();
    qxRegisterSqlEngineClasses();
}
