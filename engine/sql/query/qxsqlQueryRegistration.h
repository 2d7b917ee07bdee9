// The registration routine of the query library: the engine calls it once
// at start, after the expressions library's. It registers the query node
// classes with the compiled-node stream (those of the libraries below
// first, so that calling it alone is enough), the builder of statement
// kind 8 (a query expression as a statement), the query builder of the
// expression grammar's sub-queries and the proxy library's meta
// tables. It may be called again.
#pragma once

void qxRegisterSqlQueryClasses();
