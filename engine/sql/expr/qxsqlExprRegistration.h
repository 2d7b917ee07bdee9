// The registration routine of the expressions library: the engine calls it
// once at start, after the front end's. It registers the node classes of
// this library with the compiled-node stream (those of the front end first,
// so that calling it alone is enough) and the built-in function library
// with the process-wide function hub; it may be called again.
#pragma once

void qxRegisterSqlExprClasses();
