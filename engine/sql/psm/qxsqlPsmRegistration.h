// Registers the procedural library's node classes with the compiled-node
// stream and its builders with the parser (the procedural statement kinds,
// CREATE FUNCTION, PROCEDURE and TRIGGER, and the call of a query primary),
// after those of the definitions library, and the routines the lower
// libraries call upward: the locals collector, the result of TABLE (call)
// and the stored-procedure loader of prepared statements. Safe to call more
// than once.
#pragma once

void qxRegisterSqlPsmClasses();
