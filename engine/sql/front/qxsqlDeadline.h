// The statement's deadline while a statement is prepared: parsing,
// simplifying and binding check it as the loops of a run do, so that a
// statement whose text alone is costly ends with qxeTimedOut at its
// time-out instead of running on. A tree built outside a statement (a
// thread that never set a deadline) is not checked.
#pragma once

#include <cstdint>

#include "engine/ll/threads/qxllTimeout.h"

inline void qxSqlCheckDeadline() {
    if (TimeoutDeadline() != 0)
        TimeoutCheck();
}

// Raises qxeTimedOut when the statement's deadline has passed, and only
// then (a cancel is the loops' checks' to notice): where a run would end
// and answer, so that none answers OK after its deadline.
inline void qxSqlCheckDeadlinePassed() {
    const TqxTick deadline = TimeoutDeadline();
    if (deadline != 0 && deadline != qxNoDeadline && qxGetTickCount64() >= deadline)
        TimeoutCheck();
}

// The changes a statement ended on this thread (committed, or left to the
// client's transaction) after judging its deadline, counted: the run that
// made one answers by what it did, never by the clock read after its commit.
inline uint64_t& qxSqlChangesEnded() {
    thread_local uint64_t count = 0;
    return count;
}
inline void qxSqlNoteChangeEnded() {
    ++qxSqlChangesEnded();
}
