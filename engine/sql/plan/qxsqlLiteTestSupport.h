// What the tests that compare rows with SQLite's share. Included by tests
// only.
#pragma once

#include <sqlite3.h>

namespace qxsql_lite_test {

// A connection whose rows a test takes as the reference runs without two
// rewrites that give wrong rows in SQLite 3.40 (the bits are SQLite's own,
// not in its header; leaving a rewrite out changes no right answer):
// - it leaves out a LEFT JOIN whose right table adds no row and no column
//   (under DISTINCT, or joined on a unique key) also when that join is a
//   parenthesised operand of an inner join after a RIGHT or FULL join, and
//   then does not apply that inner join's ON to the right join's
//   NULL-extended rows: SELECT DISTINCT a.b FROM a RIGHT JOIN c ON 1 = 0
//   JOIN (d LEFT JOIN e ON 1 = 0) ON a.s = 'q' gives a row;
// - flattening a derived UNION ALL one of whose operands has a FULL or
//   RIGHT join into the enclosing query drops another operand's WHERE:
//   SELECT 8 FROM (SELECT 2 FROM a JOIN b ON 1 WHERE b.t >= 'bb' UNION ALL
//   SELECT 3 FROM c FULL JOIN d ON 0) AS x gives every row of a x b.
inline void liteWithoutFaultyRewrites(sqlite3* aLite) {
    constexpr int kQueryFlattener = 0x00000001;
    constexpr int kOmitNoopJoin = 0x00000100;
    sqlite3_test_control(SQLITE_TESTCTRL_OPTIMIZATIONS, aLite, kQueryFlattener | kOmitNoopJoin);
}

} // namespace qxsql_lite_test
