// The last statements of the language through SQL text: triggers stored,
// loaded and dropped (nothing fires them), routines dropped after their
// dependency checks, aliases, USE (also a failed one and one inside a
// procedure), ALTER SYSTEMPASSWORD and the assemblies.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"

namespace qxsqlStoredCodeStatements_test {

std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

class StoredCodeStatements : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override { qxTestSetPsmBuilders(); }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        Ok(u"CREATE TABLE t (n INTEGER)");
        Ok(u"INSERT INTO t (n) VALUES (1), (2)");
    }
    // The rows of a one-column query, joined by ";" in the cursor's order;
    // the failure's text when it fails.
    std::string Query(std::u16string_view aText) {
        if (std::string failure = Prepare(aText); !failure.empty())
            return failure;
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        if (std::string failure = Exec(reply, &cursor); !failure.empty())
            return failure;
        if (!cursor)
            return "no cursor";
        TqxFieldsDescriptor& fields = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()) + 4);
        std::string rows;
        cursor->SetToBegin();
        while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            rows += (rows.empty() ? "" : ";") +
                    (fields.IsRecordFieldNull(0, record.data())
                         ? std::string("NULL")
                         : u8(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsString()));
        cursor->Free();
        return rows;
    }
    // A folder of the test's under the alias aName.
    void AliasFolder(std::u16string_view aName) {
        const std::u16string path = Dir() + u"/" + std::u16string(aName);
        std::filesystem::create_directories(u8(path));
        Ok(u"CREATE ALIAS " + std::u16string(aName) + u" FROM '" + path + u"'");
    }
    std::u16string AliasPath(std::u16string_view aName) {
        std::u16string path;
        EXPECT_EQ(session->AliasGetPath(aName, path), 0u);
        return path;
    }
    bool TriggerExists(std::u16string_view aName) {
        auto& dictionary = static_cast<TqxSqlServerPSMDictionary&>(*Proxy()->FPsmDictionary);
        TqxSqlPSMDictionaryLock lock(dictionary);
        return dictionary.TriggerExists(aName);
    }
    // Whether the table opens with the password alone.
    bool Opens(std::u16string_view aTable, std::u16string_view aPassword) {
        session->PasswordRemoveAll();
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code =
            database->CursorOpen(cursor, aTable, aPassword, omReadOnly, smShared, 0, true);
        if (cursor)
            cursor->Free();
        return code == 0;
    }
};

TEST_F(StoredCodeStatements, TriggersAreStoredUncheckedLoadedAndNeverFired) {
    Ok(u"CREATE TABLE t1 (a INTEGER, b INTEGER)");
    Ok(u"CREATE TRIGGER tr BEFORE UPDATE OF nosuchcolumn ON t1 REFERENCING NEW AS n "
       u"BEGIN SET n.b = nosuch(1); INSERT INTO nowhere VALUES (1); END");
    EXPECT_TRUE(TriggerExists(u"TR"));
    // The table behaves as without it.
    Ok(u"INSERT INTO t1 (a, b) VALUES (1, 1), (2, 2)");
    Ok(u"UPDATE t1 SET b = 5 WHERE a = 1");
    Ok(u"DELETE FROM t1 WHERE a = 2");
    EXPECT_EQ(Query(u"SELECT b FROM t1"), "5");
    EXPECT_TRUE(Fails(u"CREATE TRIGGER tr AFTER INSERT ON t1 SET x = 1",
                      "Trigger already exists: tr"));

    std::unique_ptr<std::vector<std::unique_ptr<TqxSqlNode>>> list;
    ASSERT_TRUE(sql->LoadTriggersForTable(Proxy(), u"T1", list));
    ASSERT_EQ(list->size(), 1u);
    auto* trigger = dynamic_cast<TqxSqlCREATETRIGGER*>(list->front().get());
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(u8(trigger->GetTriggerNameStr()), "tr");
    EXPECT_EQ(trigger->FTriggerType, ttBefore);
    EXPECT_FALSE(sql->LoadTriggersForTable(Proxy(), u"UnnamedTable1", list));
    EXPECT_FALSE(sql->LoadTriggersForTable(Proxy(), u"t", list));

    // Another cursor on the table keeps the trigger out.
    TqxAbstractCursor* other = nullptr;
    ASSERT_EQ(database->CursorOpen(other, u"t1", u"", omReadWrite, smShared, 0, false), 0u);
    EXPECT_TRUE(Fails(u"CREATE TRIGGER held AFTER DELETE ON t1 SET x = 1",
                      "Error in statement: Unable to obtain exclusive access to table: \"t1\" at "
                      "line 1, pos 37"));
    other->Free();
    EXPECT_FALSE(TriggerExists(u"held"));
    EXPECT_TRUE(Fails(u"CREATE TABLE #tmp (a INTEGER); CREATE TRIGGER tt AFTER INSERT ON #tmp "
                      u"SET x = 1",
                      "Triggers on temporary tables are not supported"));
    EXPECT_FALSE(TriggerExists(u"tt"));
    EXPECT_TRUE(Fails(u"CREATE TRIGGER tn AFTER INSERT ON nosuch SET x = 1",
                      "Unable to open table: \"nosuch\""));
}

TEST_F(StoredCodeStatements, TriggersAndRoutinesAreDroppedAfterTheirChecks) {
    Ok(u"CREATE TABLE t1 (a INTEGER)");
    Ok(u"CREATE TABLE t2 (a INTEGER)");
    Ok(u"CREATE TRIGGER tr AFTER INSERT ON t1 SET x = 1");
    Ok(u"CREATE TRIGGER gone AFTER INSERT ON t2 SET x = 1");
    EXPECT_TRUE(Fails(u"DROP TRIGGER x", "Unknown trigger:x"));
    Ok(u"DROP TRIGGER IF EXISTS x");
    Ok(u"DROP TRIGGER tr");
    EXPECT_FALSE(TriggerExists(u"tr"));
    // The table of this one is gone: the trigger goes without it.
    ASSERT_EQ(database->TableDelete(u"t2", u""), 0u);
    Ok(u"DROP TRIGGER gone");
    EXPECT_FALSE(TriggerExists(u"gone"));

    Ok(u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a");
    Ok(u"CREATE PROCEDURE p() BEGIN DECLARE x INTEGER; SET x = f(1); END");
    Ok(u"CREATE FUNCTION g() RETURNS INTEGER RETURN 1");
    struct Case {
        const char16_t* sql;
        const char* failure;
    };
    const Case cases[] = {
        {u"DROP PROCEDURE f", "No procedure found with the name \"f\""},
        {u"DROP FUNCTION p", "No function found with the name \"p\""},
        {u"DROP ROUTINE nosuch", "No routine found with the name \"nosuch\""},
        {u"DROP ROUTINE IF EXISTS nosuch", ""},
        {u"DROP FUNCTION f",
         "The routine \"f\" cannot be dropped. It is referred to from the stored procedure \"p\""},
        {u"DROP FUNCTION f NORESTRICT", ""},
        {u"DROP ROUTINE g", ""},
        {u"DROP ROUTINE g", "No routine found with the name \"g\""},
        {u"DROP PROCEDURE p", ""},
        // The procedure that calls h may drop it; a DROP PROCEDURE read back
        // from a stored body drops a routine of any kind.
        {u"CREATE FUNCTION h() RETURNS INTEGER RETURN 1; CREATE FUNCTION k() RETURNS INTEGER "
         u"RETURN 2; CREATE PROCEDURE dropper() BEGIN DECLARE x INTEGER; SET x = h(); "
         u"DROP FUNCTION h; DROP PROCEDURE k; END",
         ""},
        {u"CALL dropper()", ""},
        {u"DROP ROUTINE h", "No routine found with the name \"h\""},
        {u"DROP ROUTINE k", "No routine found with the name \"k\""},
        // ENABLE and DISABLE change nothing, also inside a block.
        {u"ENABLE TRIGGER ALL", ""},
        {u"BEGIN DISABLE PROCEDURE p; ENABLE TRIGGER ALL; END", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        const std::string failure = Run(c.sql);
        if (*c.failure == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
}

TEST_F(StoredCodeStatements, AliasesAndUseChooseTheDatabase) {
    Ok(u"CREATE ALIAS a FROM '#x' ENFORCE");
    EXPECT_EQ(u8(AliasPath(u"a")), "#x");
    Ok(u"ALTER ALIAS a SET NAME TO b");
    EXPECT_EQ(u8(AliasPath(u"b")), "#x");
    EXPECT_EQ(Run(u"DROP ALIAS a"), "Unknown database.");
    Ok(u"DROP ALIAS IF EXISTS a");
    Ok(u"DROP ALIAS b");
    // Two in-memory databases made at once are two.
    Ok(u"CREATE ALIAS m1 FROM MEMORY; CREATE ALIAS m2 FROM MEMORY");
    EXPECT_TRUE(AliasPath(u"m1").starts_with(u"#memorydb"));
    EXPECT_NE(AliasPath(u"m1"), AliasPath(u"m2"));

    AliasFolder(u"x");
    Ok(u"USE x; CREATE TABLE t (n INTEGER); INSERT INTO t (n) VALUES (9)");
    EXPECT_EQ(Query(u"SELECT n FROM t"), "9");
    EXPECT_EQ(Query(u"USE DEFAULT_ALIAS; SELECT n FROM t"), "1;2");
    EXPECT_EQ(Query(u"SELECT n FROM t"), "1;2");
    // A USE whose script fails leaves the database as it was.
    EXPECT_TRUE(Fails(u"USE x; SELECT n FROM nosuch", "nosuch"));
    EXPECT_EQ(Query(u"SELECT n FROM t"), "1;2");
    EXPECT_TRUE(Fails(u"USE x; SELECT n FROM t WHERE", "Syntax error"));
    EXPECT_EQ(Query(u"SELECT n FROM t"), "1;2");
    // A procedure's USE ends with the call.
    Ok(u"CREATE PROCEDURE usex() MODIFIES SQL DATA BEGIN USE x; INSERT INTO t (n) VALUES (10); END");
    EXPECT_EQ(Query(u"CALL usex(); SELECT n FROM t"), "1;2");
    EXPECT_EQ(Query(u"USE x; SELECT n FROM t"), "9;10");
    Ok(u"USE DEFAULT_ALIAS");
    // A statement that reports its failure by its result is caught like
    // one that raises.
    Ok(u"TRY DROP ALIAS nosuch; CATCH TRUE INSERT INTO t (n) VALUES (3); END");
    EXPECT_EQ(Query(u"SELECT n FROM t"), "1;2;3");
}

TEST_F(StoredCodeStatements, AlterSystemPasswordReKeysTheStoredCodeTables) {
    const char16_t* const tables[] = {u"$SQL$PROCEDURES", u"$SQL$VIEWS", u"$SQL$FUNCTIONS",
                                      u"$SQL$TRIGGERS"};
    Ok(u"CREATE FUNCTION f() RETURNS INTEGER RETURN 7");
    Ok(u"ALTER SYSTEMPASSWORD TO 'p'");
    for (const char16_t* table : tables) {
        EXPECT_TRUE(Opens(table, u"p")) << u8(table);
        EXPECT_FALSE(Opens(table, qxSqlBuiltInSystemPassword)) << u8(table);
    }
    Ok(u"BEGIN ATOMIC ALTER SYSTEMPASSWORD TO 'q'; END");
    // A routine that holds one could not be read back: it is refused and
    // leaves its name free.
    EXPECT_TRUE(Fails(u"CREATE PROCEDURE pw() BEGIN ALTER SYSTEMPASSWORD TO 'z'; END",
                      "ALTER SYSTEMPASSWORD cannot be stored in a compiled statement"));
    Ok(u"CREATE PROCEDURE pw() BEGIN DECLARE x INTEGER; END");
    for (const char16_t* table : tables) {
        EXPECT_TRUE(Opens(table, u"q")) << u8(table);
        EXPECT_FALSE(Opens(table, u"p")) << u8(table);
    }
}

// The passwords at the head of a script apply before the statement reads the
// stored-code tables: a new session works with the changed system password
// and is refused cleanly without it.
TEST_F(StoredCodeStatements, AChangedSystemPasswordOpensANewSessionWithIt) {
    Ok(u"CREATE FUNCTION f() RETURNS INTEGER RETURN 7");
    Ok(u"ALTER SYSTEMPASSWORD TO 'secret'");
    const auto newSession = [&] {
        Restart();
        // The alias outlives the session (10009: it is there already).
        const uint32_t alias = session->AliasAdd(u"Main", Dir(), false);
        ASSERT_TRUE(alias == 0u || alias == 10009u) << alias;
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
    };
    struct Case {
        const char16_t* script;
        const char* answer; // rows, or a part of the failure's text
    };
    const Case cases[] = {
        {u"SELECT n FROM t WHERE n = 1", "One or more system tables can not be opened"},
        {u"SET PASSWORDS 'wrong'; SELECT f() FROM t WHERE n = 1", "One or more system tables can not be opened"},
        {u"SET PASSWORDS 'secret'; SELECT f() FROM t WHERE n = 1", "7"},
        {u"SET PASSWORDS 'secret'; SET PASSWORDS ADD 'other'; SELECT n FROM t ORDER BY n", "1;2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        newSession();
        const std::string answer = Query(c.script);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
    }
    // The session that was refused still works once it gives the password.
    newSession();
    EXPECT_NE(Query(u"SELECT n FROM t").find("One or more system tables can not be opened"), std::string::npos);
    EXPECT_EQ(Query(u"SET PASSWORDS 'secret'; SELECT n FROM t ORDER BY n"), "1;2");
}

TEST_F(StoredCodeStatements, AssembliesAreRefusedAndTheBuiltInsStay) {
    struct Case {
        const char16_t* sql;
        const char* failure;
    };
    const Case cases[] = {
        {u"CREATE SCRIPT ASSEMBLY a FROM 'x'", "The ASSEMBLY type [SCRIPT] not supported."},
        {u"CREATE ASSEMBLY a FROM 'x'", "The ASSEMBLY type [] not supported."},
        {u"CREATE ASSEMBLY InternalStorage FROM 'x'",
         "An ASSEMBLY with this name [InternalStorage] is already loaded."},
        {u"DROP ASSEMBLY IF EXISTS nosuch", ""},
        {u"DROP ASSEMBLY nosuch", "An ASSEMBLY with this name [nosuch] is not loaded."},
        {u"DROP ASSEMBLY InternalStorage", "The ASSEMBLY [InternalStorage] cannot be removed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.sql));
        const std::string failure = Run(c.sql);
        if (*c.failure == 0)
            EXPECT_EQ(failure, "");
        else
            EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
    EXPECT_EQ(Query(u"SELECT UPPER('a') FROM t WHERE n = 1"), "A");
}

} // namespace qxsqlStoredCodeStatements_test
