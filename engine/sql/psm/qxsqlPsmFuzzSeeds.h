// The seeds of the procedural library's node-stream fuzz target: the
// records of statements that together name every node class this library
// registers, built from SQL text with the test builders. Included by the
// fuzz target and by the test that checks the seeds name every class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/psm/qxsqlPsmTestSupport.h"

struct TqxPsmTestSeed {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline const char16_t* const kqxPsmSeedStatements[] = {
    (u"CREATE FUNCTION db.f(a INTEGER, s VARCHAR(5) CHARACTER SET 'x' COLLATE 'y') "
     u"RETURNS VARCHAR(20) DETERMINISTIC READS SQL DATA RETURNS NULL ON NULL INPUT "
     u"DESCRIPTION 'opis' BEGIN DECLARE x, y INTEGER DEFAULT 5; "
     u"DECLARE c CURSOR FOR SELECT a FROM t; IF a > 1 THEN SET x = a; ELSEIF a < 0 THEN LEAVE; "
     u"ELSE SET y = NULL; END IF; WHILE x < 10 DO SET x = x + 1; ITERATE; END WHILE; "
     u"REPEAT SET y = y - 1; UNTIL y = 0 END REPEAT; OPEN c; FETCH ABSOLUTE 2 FROM c INTO x, y; "
     u"CLOSE c; TRY SIGNAL 'x'; CATCH TRUE SET x = DEFAULT; CATCH FALSE END; RETURN s; END"),
    u"CREATE FUNCTION g() RETURNS TABLE RETURN ((SELECT a FROM t))",
    u"CREATE FUNCTION h(a INTEGER) RETURNS INTEGER RETURN a + 1",
    (u"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10), INOUT c DATE) MODIFIES SQL DATA "
     u"BEGIN ATOMIC CALL q(a, b); q(1); LOGMESSAGE('a', a); EXECUTE IMMEDIATE 'SELECT 1 FROM t'; "
     u"RETURN (SELECT a FROM t UNION SELECT b FROM u); END"),
    (u"CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t REFERENCING OLD o NEW ROW AS n "
     u"FOR EACH ROW WHEN (n.a > 0) BEGIN SET n.b = 1; END"),
    u"DECLARE d DATE DEFAULT CURRENT_DATE",
    u"SET new.a = DEFAULT",
    u"FETCH FROM c INTO v",
};

// One seed per statement that builds and writes.
inline std::vector<TqxPsmTestSeed> qxTestPsmNodeSeeds() {
    qxTestSetPsmBuilders();
    std::vector<TqxPsmTestSeed> seeds;
    int n = 0;
    for (const char16_t* sql : kqxPsmSeedStatements) {
        TqxQueryScript s = qxTestCompileQuery(sql);
        if (!s.block || s.block->GetCount() != 1)
            continue;
        seeds.push_back(
            {"seed-psm-" + std::to_string(n++), qxTestNodeBytes(*s.block->GetStatement(0))});
    }
    return seeds;
}
