// The procedural nodes' stored forms, copies and comparison: every class
// reads back writing the same bytes, a damaged record fails cleanly, the
// older DECLARE and CREATE PROCEDURE forms read, and the classes are
// registered with the compiled-node stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/psm/qxsqlCallStatement.h"
#include "engine/sql/psm/qxsqlCursorStatements.h"
#include "engine/sql/psm/qxsqlDynamicSql.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlPsmFuzzSeeds.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

namespace qxsqlPsmNodes_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// The classes whose Assign, Clone and Equals refuse ("Method not
// implemented:").
bool refusesCopies(const TqxSqlNode& aNode) {
    return dynamic_cast<const TqxSqlCREATEPROC*>(&aNode) ||
           dynamic_cast<const TqxSqlCREATETRIGGER*>(&aNode);
}

class SqlPsmNodes : public ::testing::Test {
protected:
    SqlPsmNodes() { qxTestSetPsmBuilders(); }
};

TEST_F(SqlPsmNodes, EveryStatementReadsBackAsWrittenAndCopiesEqual) {
    for (const char16_t* sql : kqxPsmSeedStatements) {
        SCOPED_TRACE(u8(sql));
        TqxQueryScript s = qxTestCompileQuery(sql);
        ASSERT_EQ(s.error, "");
        TqxSqlRootNode* statement = s.block->GetStatement(0);
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*statement);
        std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
        ASSERT_EQ(&back->ClassType(), &statement->ClassType());
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);
        EXPECT_EQ(u8(back->ToString()), u8(statement->ToString()));
        if (refusesCopies(*statement)) {
            EXPECT_THROW(statement->Equals(back.get()), EqxBaseException);
            EXPECT_THROW(statement->Clone(nullptr), EqxBaseException);
            continue;
        }
        // A function's RETURNS TABLE and database name are not stored, and
        // are compared.
        auto* func = dynamic_cast<TqxSqlCREATEFUNC*>(statement);
        const bool keepsAll = !func || (!func->FIsTableFunction && func->FDatabaseName == nullptr);
        EXPECT_EQ(back->Equals(statement), keepsAll);
        EXPECT_EQ(statement->Equals(back.get()), keepsAll);
        std::unique_ptr<TqxSqlNode> copy(statement->Clone(nullptr));
        EXPECT_TRUE(copy->Equals(statement));
        EXPECT_EQ(qxTestNodeBytes(*copy), bytes);
    }
}

// A CALL, LOGMESSAGE and TRY node on their own: the call and the log refuse
// to be compared, the others copy.
TEST_F(SqlPsmNodes, CallsAndLogLinesReadBackButRefuseComparison) {
    TqxQueryScript s = qxTestCompileQuery(
        u"CALL db.p(1, a || 'x'); q(); LOGMESSAGE('a', NULL); EXECUTE IMMEDIATE v; "
        u"TRY SELECT 1 FROM t; CATCH TRUE END");
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.block->GetCount(), 5);
    for (int32_t i = 0; i < s.block->GetCount(); ++i) {
        TqxSqlRootNode* statement = s.block->GetStatement(i);
        SCOPED_TRACE(u8(statement->ToString()));
        const std::vector<uint8_t> bytes = qxTestNodeBytes(*statement);
        std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
        EXPECT_EQ(qxTestNodeBytes(*back), bytes);
        EXPECT_EQ(u8(back->ToString()), u8(statement->ToString()));
        const bool refuses = dynamic_cast<TqxSqlExecStatement*>(statement) ||
                             dynamic_cast<TqxSqlLogStatement*>(statement);
        if (refuses)
            EXPECT_THROW(statement->Equals(back.get()), EqxBaseException);
        else
            EXPECT_TRUE(statement->Equals(back.get()));
    }
    auto* call = dynamic_cast<TqxSqlExecStatement*>(s.block->GetStatement(1));
    ASSERT_NE(call, nullptr);
    EXPECT_TRUE(call->FFunctionCall);
    EXPECT_TRUE(call->RefersTo(u"Q"));
    EXPECT_FALSE(call->RefersTo(u"p"));
}

// Every record cut short, and every byte of it changed, fails with an
// engine error or reads as some tree; none crashes or leaks.
TEST_F(SqlPsmNodes, DamagedRecordsFailCleanly) {
    for (const TqxPsmTestSeed& seed : qxTestPsmNodeSeeds()) {
        SCOPED_TRACE(seed.name);
        for (size_t cut = 0; cut < seed.bytes.size(); ++cut) {
            const std::vector<uint8_t> part(seed.bytes.begin(), seed.bytes.begin() + cut);
            EXPECT_THROW(qxTestReadNode(part), EqxBaseException) << cut;
        }
        for (size_t at = 0; at < seed.bytes.size(); ++at) {
            std::vector<uint8_t> damaged = seed.bytes;
            damaged[at] ^= 0xA5;
            try {
                qxTestReadNode(damaged);
            } catch (const EqxBaseException&) {
            } catch (const ErtlException&) {
            }
        }
    }
}

// The compiled-node stream knows each procedural class by name, and the
// fuzz target's seeds name every one of them.
TEST_F(SqlPsmNodes, TheClassesAreRegisteredAndTheFuzzSeedsNameEveryOne) {
    const char* const classes[] = {
        "TqxSqlCREATEFUNC",
        "TqxSqlCREATEPROC",
        "TqxSqlRETURN",
        "TqxSqlDECLAREStatement",
        "TqxSqlSETStatement",
        "TqxSqlIfStatement",
        "TqxSqlElseIfBlock",
        "TqxSqlWHILE",
        "TqxSqlREPEAT",
        "TqxSqlBreakStatement",
        "TqxSqlContinueStatement",
        "TqxSqlOpenStatement",
        "TqxSqlFetchStatement",
        "TqxSqlCloseStatement",
        "TqxSqlCatchBlock",
        "TqxSqlTHROW",
        "TqxSqlTRY",
        "TqxSqlCREATETRIGGER",
        "TqxSqlExecuteStatement",
        "TqxSqlLogStatement",
        "TqxSqlExecStatement",
    };
    const std::vector<TqxPsmTestSeed> seeds = qxTestPsmNodeSeeds();
    for (const std::string name : classes) {
        EXPECT_NE(qxSqlFindPSMClass(qxUtf8ToUtf16(name)), nullptr) << name;
        std::vector<uint8_t> record = {uint8_t(name.size())};
        record.insert(record.end(), name.begin(), name.end());
        bool found = false;
        for (const TqxPsmTestSeed& seed : seeds)
            found = found || std::search(seed.bytes.begin(), seed.bytes.end(), record.begin(),
                                         record.end()) != seed.bytes.end();
        EXPECT_TRUE(found) << name;
    }
    // The loops' base is never stored by itself.
    EXPECT_EQ(qxSqlFindPSMClass(u"TqxPSMSqlStatementBlock"), nullptr);
}

// A DECLARE record of the older forms: the count first (no cursor queries),
// and the tag -2 with one cursor query after the last local.
TEST_F(SqlPsmNodes, OlderDeclareRecordsRead) {
    TqxQueryScript s = qxTestCompileQuery(u"DECLARE c CURSOR FOR SELECT x FROM t");
    ASSERT_EQ(s.error, "");
    auto* cursorDeclare = static_cast<TqxSqlDECLAREStatement*>(s.block->GetStatement(0));
    // The select's record, cut out of the current form's record.
    const std::vector<uint8_t> selectRecord = qxTestNodeBytes(*cursorDeclare->FCursorSelect);

    const auto local = [](TqxMemoryStream& aStream, std::u16string_view aName) {
        TqxSqlPSMWriter w(aStream);
        w.WriteLString(aName);
        w.WriteInt(qxtInt32);
        w.WriteInt(0);
        w.WriteInt(0);
        w.WriteLString(u"");
        w.WriteLString(u"");
        w.WriteInt(0);
        w.WriteInt(0);
        w.WriteInt(dtNull);
        w.WriteBool(false);
    };
    const auto record = [](TqxMemoryStream& aBody) {
        TqxMemoryStream whole;
        TqxSqlPSMWriter w(whole);
        w.WriteByte(qxSqlPSMNodeMarker);
        w.WriteInt(qxSqlPSMVersion1);
        w.WritePString(u"TqxSqlDECLAREStatement");
        whole.WriteBuffer(aBody.Memory(), int32_t(aBody.Size()));
        const auto* bytes = static_cast<const uint8_t*>(whole.Memory());
        return std::vector<uint8_t>(bytes, bytes + whole.Size());
    };
    {
        TqxMemoryStream body;
        TqxSqlPSMWriter(body).WriteInt(2);
        local(body, u"a");
        local(body, u"b");
        std::unique_ptr<TqxSqlNode> node = qxTestReadNode(record(body));
        auto* declare = dynamic_cast<TqxSqlDECLAREStatement*>(node.get());
        ASSERT_NE(declare, nullptr);
        EXPECT_EQ(u8(declare->ToString()), "DECLARE a, b");
        EXPECT_EQ(declare->FLocalList[1]->FMode, pmInOut);
    }
    {
        TqxMemoryStream body;
        TqxSqlPSMWriter w(body);
        w.WriteInt(-2);
        w.WriteInt(1);
        local(body, u"c");
        w.WriteBool(true);
        body.WriteBuffer(selectRecord.data(), int32_t(selectRecord.size()));
        std::unique_ptr<TqxSqlNode> node = qxTestReadNode(record(body));
        auto* declare = dynamic_cast<TqxSqlDECLAREStatement*>(node.get());
        ASSERT_NE(declare, nullptr);
        ASSERT_NE(declare->FCursorSelect, nullptr);
        EXPECT_EQ(declare->FLocalList[0]->FCursorSelect, declare->FCursorSelect);
        EXPECT_TRUE(declare->Equals(cursorDeclare));
    }
    {
        TqxMemoryStream body;
        TqxSqlPSMWriter(body).WriteInt(-7);
        EXPECT_THROW(qxTestReadNode(record(body)), EqxBaseException);
    }
}

// Parameter and local definitions compare by their types and defaults, a
// cursor by its name and query; a copy is typed and owns its own literal.
TEST_F(SqlPsmNodes, DefinitionsCompareAndCopyAsDeclared) {
    TqxQueryScript s = qxTestCompileQuery(
        u"DECLARE a, b INTEGER DEFAULT 5; DECLARE c INTEGER DEFAULT 6; DECLARE d BIGINT; "
        u"DECLARE k CURSOR FOR SELECT x FROM t; DECLARE K CURSOR FOR SELECT x FROM t");
    ASSERT_EQ(s.error, "");
    const auto def = [&](int32_t aStatement, int32_t aLocal) -> TqxSqlParmDef& {
        return *static_cast<TqxSqlDECLAREStatement*>(s.block->GetStatement(aStatement))
                    ->FLocalList[size_t(aLocal)];
    };
    EXPECT_TRUE(def(0, 0).Equals(def(0, 1)));  // other names, the same type and default
    EXPECT_FALSE(def(0, 0).Equals(def(1, 0))); // another default literal
    EXPECT_FALSE(def(0, 0).Equals(def(2, 0))); // another type
    EXPECT_TRUE(def(3, 0).Equals(def(4, 0)));  // a cursor of the same name and query
    EXPECT_FALSE(def(3, 0).Equals(def(0, 0)));
    std::unique_ptr<TqxSqlParmDef> copy = def(0, 0).Clone();
    EXPECT_TRUE(copy->Equals(def(0, 0)));
    ASSERT_NE(copy->FDefaultValue, nullptr);
    EXPECT_NE(copy->FDefaultValue.get(), def(0, 0).FDefaultValue.get());
    EXPECT_EQ(def(3, 0).Clone()->FCursorSelect, nullptr);
}

// A procedure written by an engine before the default string-literal
// locale was stored (record version 1) reads without it.
TEST_F(SqlPsmNodes, AVersionOneProcedureRecordReadsWithoutItsLocale) {
    TqxQueryScript s = qxTestCompileQuery(u"CREATE PROCEDURE p(a INTEGER) SELECT a FROM t");
    ASSERT_EQ(s.error, "");
    std::vector<uint8_t> bytes = qxTestNodeBytes(*s.block->GetStatement(0));
    ASSERT_EQ(bytes[1], qxSqlPSMVersion2);
    // Marker, version, the class name, then the engine version and the
    // locale id (0) that version 1 lacks.
    const size_t body = 1 + 4 + 1 + bytes[5];
    bytes[1] = qxSqlPSMVersion1;
    bytes.erase(bytes.begin() + long(body + 4), bytes.begin() + long(body + 8));
    std::unique_ptr<TqxSqlNode> node = qxTestReadNode(bytes);
    auto* proc = dynamic_cast<TqxSqlCREATEPROC*>(node.get());
    ASSERT_NE(proc, nullptr);
    EXPECT_EQ(proc->FDefaultStringLocale, nullptr);
    EXPECT_EQ(u8(proc->ToString()), "CREATE PROCEDURE p(a) AS  SELECT a FROM t; ");
}

// RETURNS TABLE against the bodies: the RETURN walk of a block at any depth.
TEST_F(SqlPsmNodes, AFunctionReturnsATableWhenEveryReturnReturnsAQuery) {
    struct Case {
        const char16_t* sql;
        bool table;
    };
    const Case cases[] = {
        {u"CREATE FUNCTION f() RETURNS TABLE RETURN SELECT a FROM t", true},
        {u"CREATE FUNCTION f() RETURNS INTEGER RETURN 1", false},
        {u"CREATE FUNCTION f() RETURNS TABLE BEGIN WHILE TRUE DO RETURN SELECT a FROM t; "
         u"END WHILE; END",
         true},
        {u"CREATE FUNCTION f() RETURNS TABLE BEGIN IF a = 1 THEN RETURN SELECT a FROM t; "
         u"ELSE RETURN 1; END IF; END",
         false},
        {u"CREATE FUNCTION f() RETURNS TABLE BEGIN SELECT a FROM t; END", false},
        {u"CREATE FUNCTION f() RETURNS TABLE BEGIN TRY RETURN (SELECT a FROM t UNION SELECT b "
         u"FROM u); CATCH TRUE END; END",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        TqxQueryScript s = qxTestCompileQuery(c.sql);
        ASSERT_EQ(s.error, "");
        auto* func = static_cast<TqxSqlCREATEFUNC*>(s.block->GetStatement(0));
        EXPECT_EQ(func->ReturnsTable(), c.table);
        EXPECT_EQ(func->ReturnsTableOrQuery(), c.table);
        EXPECT_TRUE(func->IsStoredSqlFunction());
        EXPECT_FALSE(func->ModifiesSqlData());
    }
}

} // namespace qxsqlPsmNodes_test
