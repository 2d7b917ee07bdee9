// What the tests that compare rows with SQLite's share. Included by tests
// only.
#pragma once

#include <sqlite3.h>

namespace qxsql_lite_test {

// SQLite 3.40 leaves out a LEFT JOIN whose right table adds no row and no
// column (under DISTINCT, or joined on a unique key) also when that join is
// a parenthesised operand of an inner join after a RIGHT or FULL join, and
// then does not apply that inner join's ON to the right join's NULL-extended
// rows: SELECT DISTINCT a.b FROM a RIGHT JOIN c ON 1 = 0 JOIN (d LEFT JOIN e
// ON 1 = 0) ON a.s = 'q' gives a row. A connection whose rows a test takes
// as the reference runs without that omission (the bit is SQLite's own, not
// in its header), which changes no right answer.
inline void liteKeepsEveryJoin(sqlite3* aLite) {
    constexpr int kOmitNoopJoin = 0x00000100;
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, aLite, kOmitNoopJoin);
}

} // namespace qxsql_lite_test
