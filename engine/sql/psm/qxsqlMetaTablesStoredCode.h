// The meta tables of stored code ("#FUNCTIONS", "#PROCEDURES", "#VIEWS",
// "#TRIGGERS", "#PROCEDURE_ARGUMENTS", "#FUNCTION_ARGUMENTS"), which live
// with the routine nodes they read.
#pragma once

// Registers their classes by name; called by the library's registration.
void qxRegisterSqlStoredCodeMetaTables();
