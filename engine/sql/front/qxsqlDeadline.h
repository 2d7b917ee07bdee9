// The statement's deadline while a statement is prepared: parsing,
// simplifying and binding check it as the loops of a run do, so that a
// statement whose text alone is costly ends with qxeTimedOut at its
// time-out instead of running on. A tree built outside a statement (a
// thread that never set a deadline) is not checked.
#pragma once

#include "engine/ll/threads/qxllTimeout.h"

inline void qxSqlCheckDeadline() {
    if (TimeoutDeadline() != 0)
        TimeoutCheck();
}
