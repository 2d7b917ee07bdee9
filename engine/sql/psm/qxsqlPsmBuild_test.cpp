// The grammar of stored routines, triggers and the procedural statements
// fills their nodes as written: one table from SQL text to the nodes'
// fields and source texts, and the refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/text/qxllTestTextLines.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/psm/qxsqlPsmFuzzSeeds.h"

#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlLiteral.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/psm/qxsqlCallStatement.h"
#include "engine/sql/psm/qxsqlCursorStatements.h"
#include "engine/sql/psm/qxsqlDynamicSql.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

namespace qxsqlPsmBuild_test {

// Engine strings are UTF-16, while the expected texts and gtest's messages are narrow strings, so
// every name and source text passes through here before it is joined or compared.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// Each parameter becomes " name:type/size/mode", so OUT b VARCHAR(10) reads " b:24/10/1". In the
// cases below mode is 0 for IN or when none is written, 1 for OUT and 2 for INOUT. The blank comes
// before each entry, so an empty list adds nothing and the caller's brackets read "( )".
std::string params(const std::vector<std::unique_ptr<TqxSqlParmDef>>& aList) {
    std::string text;
    for (const auto& p : aList)
        text += " " + u8(p->FNameStr) + ":" + std::to_string(p->FDataType) + "/" +
                std::to_string(p->FSize) + "/" + std::to_string(p->FMode);
    return text;
}

// The numbers are the raw field values. A routine that names no characteristic reads null=0
// access=1 clr=0 det=0; for access the cases show 0 for NO SQL, 2 for READS SQL DATA and 3 for
// MODIFIES SQL DATA. Where a characteristic is repeated the later one counts: NOT DETERMINISTIC
// DETERMINISTIC gives det=1, and LANGUAGE CLR LANGUAGE SQL gives clr=0.
std::string characteristics(const TqxSqlRoutineCharacteristics& c) {
    return " null=" + std::to_string(c.NullBehavior) + " access=" + std::to_string(c.SqlAccess) +
           " clr=" + std::to_string(c.IsCLR) + " det=" + std::to_string(c.IsDeterministic);
}

// Gives the statement count, an "A" for an atomic block, then the block's own printed text in
// brackets. The count stands beside the text so that a statement lost or split by the builder
// shows even if the text looks right.
std::string blockText(const TqxSqlStatementBlock* aBlock) {
    // A missing block is a valid result, not an error: an IF without ELSE and a CATCH without a
    // handler both have none. "-" keeps that apart from an empty block, which would start with
    // "0".
    if (!aBlock)
        return "-";
    return std::to_string(aBlock->GetCount()) + (aBlock->FAtomic ? "A" : "") + "[" +
           u8(aBlock->ToString()) + "]";
}

// The fields of a statement node as one line.
std::string describe(TqxSqlRootNode* aNode) {
    // An unqualified routine leaves the part before the dot empty, so f reads ".f" and db.f reads
    // "db.f". The source text goes last because it is free text of any length; it shows exactly
    // where the builder cut the statement.
    if (auto* f = dynamic_cast<TqxSqlCREATEFUNC*>(aNode)) {
        // The first body found in this order names the form: BEGIN ... END is "block", RETURN with
        // an expression "value", RETURN with a query "select". An EXTERNAL NAME body sets none of
        // the three and reads "none".
        const char* body = f->FBlock      ? "block"
                           : f->FValueExp ? "value"
                           : f->FSelect   ? "select"
                                          : "none";
        return "FUNC " + u8(f->GetDatabaseNameStr()) + "." + u8(f->GetFuncNameStr()) + " (" +
               params(f->FParmList) + " ) ret=" + std::to_string(f->FReturnType) + "/" +
               std::to_string(f->FReturnSize) + " table=" + std::to_string(f->FIsTableFunction) +
               " body=" + body + characteristics(f->FCharacteristics) +
               " desc=" + u8(f->GetDescriptionStr()) + " src=" + u8(f->FSource);
    }
    // A procedure has one kind of body only, so its block is printed in full: a single statement
    // without BEGIN still arrives as a block of one, as in "body=1[ SELECT 1 FROM t; ]".
    if (auto* p = dynamic_cast<TqxSqlCREATEPROC*>(aNode))
        return "PROC " + u8(p->GetDatabaseNameStr()) + "." + u8(p->GetProcNameStr()) + " (" +
               params(p->FParmList) + " ) body=" + blockText(p->FBlock) +
               characteristics(p->FCharacteristics) + " src=" + u8(p->FSource);
    // The type is 0 for BEFORE and 1 for AFTER. The events are bits added together: INSERT 1,
    // UPDATE 2, DELETE 4, so "INSERT, UPDATE OF a, b" reads 3 and "UPDATE OF a, DELETE" reads 6.
    if (auto* t = dynamic_cast<TqxSqlCREATETRIGGER*>(aNode)) {
        std::string columns;
        // The list is tested for null in the loop's condition, as a trigger without UPDATE OF has
        // none; it then prints "of=[ ]". The cast to TqxSqlInsertItem is unchecked and relies on
        // the builder putting only that class in the list.
        for (int32_t i = 0; t->FUpdateColumnList && i < t->FUpdateColumnList->GetCount(); ++i)
            columns += " " + u8(static_cast<TqxSqlInsertItem*>(t->FUpdateColumnList->GetItem(i))
                                    ->GetColumnNameStr());
        return "TRIGGER " + u8(t->GetTriggerNameStr()) +
               " type=" + std::to_string(t->FTriggerType) +
               " events=" + std::to_string(t->FTriggerIntercept) + " of=[" + columns +
               " ] on=" + u8(t->GetTargetTableStr()) + " old=" + u8(t->GetOldAliasStr()) +
               " new=" + u8(t->GetNewAliasStr()) + " when=" + (t->FTriggerCond ? "1" : "0") +
               " body=" + blockText(t->FBlock) + " src=" + u8(t->FSource);
    }
    // Each local reads "name:type/mode/default kind", then "=" and the default's text if it has a
    // value. DECLARE a, b INTEGER DEFAULT 5 gives "a:8/2/1= 5 b:8/2/1= 5": every name gets the
    // type and the default. The kinds seen below are 0 for no default, 1 for a value, 3 for
    // CURRENT_DATE and 7 for USER; the last two carry no value node.
    if (auto* d = dynamic_cast<TqxSqlDECLAREStatement*>(aNode)) {
        std::string text = "DECLARE";
        for (const auto& local : d->FLocalList)
            text += " " + u8(local->FNameStr) + ":" + std::to_string(local->FDataType) + "/" +
                    std::to_string(local->FMode) + "/" + std::to_string(local->FDefaultType) +
                    (local->FDefaultValue ? "=" + u8(local->FDefaultValue->ToString()) : "") +
                    (local->FCursorSelect ? "/cursor" : "");
        // The query of a cursor is looked for in two places, on the local ("/cursor") and on the
        // statement (" select"), so a builder that fills only one of them fails the cursor cases.
        return text + (d->FCursorSelect ? " select" : "");
    }
    // The kind tells where the value comes from: 0 for NULL, 1 for DEFAULT, 2 for an expression.
    // Only kind 2 has a source node in the cases, so NULL and DEFAULT are told apart by the number
    // alone. The qualifier new sets both the flag and the alias, as in "new=1 alias=new target=a".
    if (auto* s = dynamic_cast<TqxSqlSETStatement*>(aNode))
        return "SET new=" + std::to_string(s->FIsNew) + " alias=" + u8(s->GetTargetAliasStr()) +
               " target=" + u8(s->GetTargetStr()) + " kind=" + std::to_string(s->FValueSourceType) +
               " source=" + (s->FSource ? "1" : "0");
    // ELSEIF branches are only counted; their conditions and bodies do not appear in the line, so
    // a case here cannot catch a mistake inside one.
    if (auto* i = dynamic_cast<TqxSqlIfStatement*>(aNode))
        return "IF then=" + blockText(i->FBlock1) +
               " elseifs=" + std::to_string(i->GetElseIfCount()) + " else=" + blockText(i->FBlock2);
    // The body sits in FBlock, and the node's own statement count is printed to show that nothing
    // was added there as well: a loop with one statement reads "1[...] count=0".
    if (auto* w = dynamic_cast<TqxSqlWHILE*>(aNode))
        return "WHILE " + blockText(w->FBlock) + " count=" + std::to_string(w->GetCount());
    if (auto* r = dynamic_cast<TqxSqlREPEAT*>(aNode))
        return "REPEAT " + blockText(r->FBlock) + " cond=" + (r->FCond ? "1" : "0");
    // A bare RETURN reads "-". A single sub-query in brackets is a scalar and therefore a value,
    // while a query without brackets or a UNION inside them becomes the select, wrapped as SELECT
    // * FROM ( ... ); printing its text makes that wrapping visible.
    if (auto* r = dynamic_cast<TqxSqlRETURN*>(aNode))
        return std::string("RETURN ") + (r->FCondExp  ? "value"
                                         : r->FSelect ? "select:" + u8(r->FSelect->ToString())
                                                      : "-");
    // CALL p() and p() build the same class, and only FFunctionCall differs: 0 with CALL, 1
    // without it.
    if (auto* c = dynamic_cast<TqxSqlExecStatement*>(aNode))
        return "CALL " + u8(c->GetDatabaseNameStr()) + "." + u8(c->GetProcNameStr()) +
               " args=" + std::to_string(c->ArgumentCount()) +
               " function=" + std::to_string(c->FFunctionCall);
    // The position is 0 when no direction is written, 2 for PRIOR, 5 for ABSOLUTE and 6 for
    // RELATIVE. Only the last two bring an offset expression, shown as pos=1. The targets follow
    // in the order written, which is the order the INTO list must keep.
    if (auto* f = dynamic_cast<TqxSqlFetchStatement*>(aNode)) {
        std::string text = "FETCH " + std::to_string(f->FPosition) +
                           " from=" + u8(f->GetCursorNameStr()) +
                           " pos=" + (f->FPosExpr ? "1" : "0") + " into";
        for (const std::u16string& target : f->FTargets)
            text += " " + u8(target);
        return text;
    }
    if (auto* o = dynamic_cast<TqxSqlOpenStatement*>(aNode))
        return "OPEN " + u8(o->GetCursorNameStr()) + " line=" + std::to_string(o->FSourceLine);
    if (auto* c = dynamic_cast<TqxSqlCloseStatement*>(aNode))
        return "CLOSE " + u8(c->GetCursorNameStr());
    // Every CATCH must have its condition, which is read without a null test, but its handler may
    // be missing and then reads "-": CATCH TRUE END gives "catch( TRUE)=-".
    if (auto* t = dynamic_cast<TqxSqlTRY*>(aNode)) {
        std::string text = "TRY " + blockText(t->FProtectedBlock);
        for (int32_t i = 0; i < t->GetCatchBlockCount(); ++i)
            text += " catch(" + u8(t->GetCatchBlock(i)->FCatchPhrase->ToString()) +
                    ")=" + blockText(t->GetCatchBlock(i)->FHandler);
        return text;
    }
    // All other classes fall through to their class name and printed text, for example a query or
    // LOGMESSAGE. The text may be empty, which leaves just the name and a blank, as for the block
    // that holds only DISABLE PROCEDURE.
    return u8(aNode->ClassName()) + " " + u8(aNode->ToString());
}

class SqlPsmBuild : public ::testing::Test {
protected:
    // gtest makes a new fixture for each test, so the builders are in place before any test body
    // compiles SQL, whichever test runs first or alone.
    SqlPsmBuild() { qxTestSetPsmBuilders(); }
};

TEST_F(SqlPsmBuild, TheEdgeCasesBuildTheirNodesAsWritten) {
    struct Case {
        const char16_t* sql;
        // The statements' descriptions joined by " | ", or the error.
        const char* expected;
    };
    // An expected "" means neither a statement nor an error, as for the procedure with an external
    // body. The duplicate-name errors give the place of the routine's name, not of the repeated
    // parameter: in CREATE FUNCTION f(a INTEGER, A BIGINT) the f stands at position 17. That case
    // also shows that a and A count as the same name. In the ENABLE case only the block after it
    // is expected, so ENABLE itself adds no statement.
    const Case cases[] = {
        // The three CREATE FUNCTION forms with the ends of their source.
        {u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1",
         "FUNC .f ( a:8/0/0 ) ret=8/0 table=0 body=value null=0 access=1 clr=0 det=0 desc= "
         "src=CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1"},
        {u"CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1 ; SELECT 1 FROM t",
         "FUNC .f ( a:8/0/0 ) ret=8/0 table=0 body=value null=0 access=1 clr=0 det=0 desc= "
         "src=CREATE FUNCTION f(a INTEGER) RETURNS INTEGER RETURN a + 1 | TqxSqlTableExp"
         "  SELECT 1 FROM t"},
        // A body without BEGIN ... END ends the kept text, not the ';' after it.
        {u"CREATE FUNCTION f() RETURNS TABLE RETURN SELECT x FROM t;",
         "FUNC .f ( ) ret=0/0 table=1 body=select null=0 access=1 clr=0 det=0 desc= "
         "src=CREATE FUNCTION f() RETURNS TABLE RETURN SELECT x FROM t"},
        {u"CREATE PROCEDURE p() SELECT 1 FROM t;",
         "PROC .p ( ) body=1[ SELECT 1 FROM t; ] null=0 access=1 clr=0 det=0 src=CREATE "
         "PROCEDURE p() SELECT 1 FROM t"},
        {u"CREATE TRIGGER tr AFTER INSERT ON t SET x = 1;",
         "TRIGGER tr type=1 events=1 of=[ ] on=t old= new= when=0 body=1[SET x =  1; ] "
         "src=CREATE TRIGGER tr AFTER INSERT ON t SET x = 1"},
        {u"CREATE FUNCTION db.f() RETURNS TABLE RETURN ((SELECT x FROM t))",
         "FUNC db.f ( ) ret=0/0 table=1 body=select null=0 access=1 clr=0 det=0 desc= "
         "src=CREATE FUNCTION db.f() RETURNS TABLE RETURN ((SELECT x FROM t))"},
        {u"CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END;",
         "FUNC .f ( ) ret=8/0 table=0 body=block null=0 access=1 clr=0 det=0 desc= "
         "src=CREATE FUNCTION f() RETURNS INTEGER BEGIN RETURN 1; END"},
        {u"CREATE FUNCTION f(s AS VARCHAR(5)) RETURNS CHAR(3) RETURNS NULL ON NULL INPUT "
         u"CALLED ON NULL INPUT READS SQL DATA DESCRIPTION 'opis' AS EXTERNAL NAME a.b",
         "FUNC .f ( s:24/5/0 ) ret=24/3 table=0 body=none null=2 access=2 clr=0 det=0 "
         "desc=opis src=CREATE FUNCTION f(s AS VARCHAR(5)) RETURNS CHAR(3) RETURNS NULL ON NULL "
         "INPUT CALLED ON NULL INPUT READS SQL DATA DESCRIPTION 'opis' AS EXTERNAL NAME a.b"},
        {u"CREATE FUNCTION f(a INTEGER, A BIGINT) RETURNS INTEGER RETURN 1",
         "Duplicate name in parameter list:\"A\"  at line 1, pos 17"},
        // Parameter modes and characteristics.
        {u"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10), INOUT c DATE, d BYTE) "
         u"MODIFIES SQL DATA BEGIN SET b = 'x'; END",
         "PROC .p ( a:8/0/0 b:24/10/1 c:15/0/2 d:3/0/0 ) body=1[SET b =  'x'; ] null=0 "
         "access=3 clr=0 det=0 src=CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(10), INOUT c "
         "DATE, d BYTE) MODIFIES SQL DATA BEGIN SET b = 'x'; END"},
        {u"CREATE PROCEDURE p() LANGUAGE CLR EXTERNAL NAME a.b.c", ""},
        {u"CREATE PROCEDURE p(a INTEGER, b INTEGER, A INTEGER) SELECT 1 FROM t",
         "Duplicate name in parameter list:\"A\"  at line 1, pos 18"},
        {u"CREATE PROCEDURE p() NOT DETERMINISTIC DETERMINISTIC NO SQL LANGUAGE CLR "
         u"LANGUAGE SQL SELECT 1 FROM t",
         "PROC .p ( ) body=1[ SELECT 1 FROM t; ] null=0 access=0 clr=0 det=1 src=CREATE "
         "PROCEDURE p() NOT DETERMINISTIC DETERMINISTIC NO SQL LANGUAGE CLR LANGUAGE SQL SELECT 1 "
         "FROM t"},
        // Triggers: events, UPDATE OF, REFERENCING, WHEN.
        {u"CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t REFERENCING NEW ROW AS n "
         u"FOR EACH ROW WHEN (n.a > 0) BEGIN SET n.b = 1; END",
         "TRIGGER tr type=1 events=3 of=[ a b ] on=t old= new=n when=1 body=1[SET n.b =  1; ] "
         "src=CREATE TRIGGER tr AFTER INSERT, UPDATE OF a, b ON t REFERENCING NEW ROW AS n FOR "
         "EACH ROW WHEN (n.a > 0) BEGIN SET n.b = 1; END"},
        {u"CREATE TRIGGER tr BEFORE UPDATE OF a, DELETE ON t REFERENCING OLD o NEW AS n1 "
         u"NEW ROW n2 DESCRIPTION 'x' AS SET x = 1",
         "TRIGGER tr type=0 events=6 of=[ a ] on=t old=o new=n2 when=0 body=1[SET x =  1; ] "
         "src=CREATE TRIGGER tr BEFORE UPDATE OF a, DELETE ON t REFERENCING OLD o NEW AS n1 NEW "
         "ROW n2 DESCRIPTION 'x' AS SET x = 1"},
        // DECLARE.
        {u"DECLARE a, b INTEGER DEFAULT 5", "DECLARE a:8/2/1= 5 b:8/2/1= 5"},
        {u"DECLARE d DATE DEFAULT CURRENT_DATE; DECLARE e VARCHAR(3); DECLARE u CHAR DEFAULT USER",
         "DECLARE d:15/2/3 | DECLARE e:24/2/0 | DECLARE u:24/2/7"},
        {u"DECLARE c CURSOR FOR SELECT x FROM t", "DECLARE c:8/2/0/cursor select"},
        // Further cursor names are accepted and ignored.
        {u"DECLARE c, c2, c3 CURSOR FOR SELECT x FROM t", "DECLARE c:8/2/0/cursor select"},
        {u"DECLARE 'x' INTEGER", "Syntax error at line 1 pos 9"},
        // SET.
        {u"SET new.a = DEFAULT", "SET new=1 alias=new target=a kind=1 source=0"},
        {u"SET v = a > 1; SET v = NULL",
         "SET new=0 alias= target=v kind=2 source=1 | SET new=0 alias= target=v kind=0 source=0"},
        // IF, WHILE, REPEAT, LEAVE, ITERATE.
        {u"IF a = 1 THEN SET b = 1; ELSEIF a = 2 THEN SET b = 2; ELSE SET b = 3; END IF",
         "IF then=1[SET b =  1; ] elseifs=1 else=1[SET b =  3; ]"},
        {u"IF a = 1 THEN LEAVE; ITERATE; END IF", "IF then=2[BREAK; CONTINUE; ] elseifs=0 else=-"},
        {u"WHILE a < 3 DO SET a = a + 1; END WHILE; REPEAT SET a = a - 1; UNTIL a = 0 END REPEAT",
         "WHILE 1[SET a =  a +  1; ] count=0 | REPEAT 1[SET a =  a -  1; ] cond=1"},
        // RETURN: bare, a scalar sub-query, a query wrapped as SELECT *.
        {u"RETURN", "RETURN -"},
        {u"RETURN (SELECT a FROM t)", "RETURN value"},
        {u"RETURN (SELECT a FROM t UNION SELECT a FROM u)",
         "RETURN select:SELECT * FROM ( SELECT a FROM t UNION  SELECT a FROM u)"},
        {u"RETURN SELECT a FROM t", "RETURN select:SELECT * FROM ( SELECT a FROM t)"},
        // FETCH forms, OPEN and CLOSE.
        {u"FETCH FROM c INTO va, vb", "FETCH 0 from=c pos=0 into va vb"},
        {u"FETCH ABSOLUTE 5 FROM c INTO v", "FETCH 5 from=c pos=1 into v"},
        {u"FETCH PRIOR FROM c INTO v; FETCH RELATIVE -1 FROM c INTO v",
         "FETCH 2 from=c pos=0 into v | FETCH 6 from=c pos=1 into v"},
        // OPEN keeps the line of the token before it; first in the text, its own.
        {u"SELECT 1 FROM t;\n  OPEN c; CLOSE c", "TqxSqlTableExp  SELECT 1 FROM t | OPEN c line=1 "
                                                 "| CLOSE c"},
        {u"SELECT 1 FROM t\n;\n\n  OPEN c", "TqxSqlTableExp  SELECT 1 FROM t | OPEN c line=2"},
        {u"\n\nOPEN c", "OPEN c line=3"},
        // TRY with a handler-less CATCH; SIGNAL.
        {u"TRY SELECT 1 FROM t; CATCH TRUE END", "TRY 1[ SELECT 1 FROM t; ] catch( TRUE)=-"},
        {u"TRY SIGNAL 'x'; CATCH a = 1 SET b = 1; CATCH TRUE END",
         "TRY 1[SIGNAL 'x'; ] catch( a = 1)=1[SET b =  1; ] catch( TRUE)=-"},
        // CALL and the call without CALL build the same node.
        {u"CALL p(); p(); CALL db.q(1, a + 2); db.q(1, a + 2)",
         "CALL .p args=0 function=0 | CALL .p args=0 function=1 | CALL db.q args=2 function=0 | "
         "CALL db.q args=2 function=1"},
        {u"CALL p", "Syntax error at line 1 pos 7"},
        {u"LEAVE lbl", "Syntax error at line 1 pos 7"},
        // EXECUTE IMMEDIATE, LOGMESSAGE, ENABLE and DISABLE.
        {u"EXECUTE IMMEDIATE 'SELECT 1 FROM t'; LOGMESSAGE('a', NULL, 1); LOGMESSAGE()",
         "TqxSqlExecuteStatement EXECUTE IMMEDIATE 'SELECT 1 FROM t' | TqxSqlLogStatement "
         "LOG('a', NULL,  1) | TqxSqlLogStatement LOG()"},
        {u"ENABLE TRIGGER ALL; BEGIN DISABLE PROCEDURE p; END", "TqxSqlStatementBlock "},
    };
    for (const Case& c : cases) {
        // All cases share the same check, so a failure is told apart only by the SQL text this
        // adds to its message.
        SCOPED_TRACE(u8(c.sql));
        TqxQueryScript s = qxTestCompileQuery(c.sql);
        // The line starts with the error text and the statements are added after it, so a script
        // that reports an error and also leaves statements cannot match either expectation.
        std::string got = s.error;
        if (got.rfind("Syntax error", 0) == 0)
            got = got.substr(0, got.find(':'));
        // A refused script may have no block, hence the test before its count is read. The
        // separator goes before every statement but the first.
        for (int32_t i = 0; s.block && i < s.block->GetCount(); ++i)
            got += (i ? " | " : "") + describe(s.block->GetStatement(i));
        EXPECT_EQ(got, c.expected);
    }
}

// A procedure call as a query primary is the call node under the primary.
TEST_F(SqlPsmBuild, TableOfAProcedureCallHoldsTheCall) {
    TqxQueryScript s = qxTestCompileQuery(u"SELECT a FROM t1 UNION TABLE(db.p(1, 'x'))");
    // This must stop the test, since the block is used without a null test below.
    ASSERT_EQ(s.error, "");
    TqxSqlExecStatement* call = nullptr;
    // Walks the whole tree because the call lies deep under the second operand of the UNION. A
    // later match replaces an earlier one, so the query must hold just one call for the result to
    // be clear.
    s.block->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* found = dynamic_cast<TqxSqlExecStatement*>(aNode))
                call = found;
        },
        nullptr, true);
    // Describing a null node would fail every cast and then read its class name through the null
    // pointer, so the test ends here if no call was found.
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(describe(call), "CALL db.p args=2 function=1");
    // The printed form writes CALL inside TABLE although the source has none. The text therefore
    // cannot show which form was built, and the flag checked above is what does.
    EXPECT_EQ(u8(s.block->ToString()), " SELECT a FROM t1 UNION  TABLE (CALL db.p( 1, 'x'));");
}

// A recognised script, compiled with the builder of every statement kind of
// the language, ends exactly at its last token and code, or is refused with
// an engine error (a number too large for what it counts, a builder's own
// refusal) and leaves no tree.
void expectCompilesWhole(const std::u16string& aText) {
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    // A failed ASSERT leaves only this helper, not the test that called it, so the remaining
    // scripts are still tried.
    ASSERT_TRUE(tokenizer.Tokenize(aText.data(), aText.size(), false, tokens));
    // The parser gets a plain pointer to the token list, which stays owned by the local above;
    // declared in this order, the list outlives the parser.
    TqxSQLParser parser(tokens.get());
    ASSERT_TRUE(parser.Parse());
    // Taken between the two passes: after Parse this is the end of the codes it wrote. Compile has
    // to arrive at the same place, so a builder that reads one code too few or too many shows as a
    // difference.
    const int32_t codes = parser.CodePosition();
    try {
        parser.Compile();
        EXPECT_NE(parser.RootNode, nullptr);
        // Checked apart from the codes, as a builder may consume the right codes and still leave a
        // token behind or run past one.
        EXPECT_EQ(parser.TokenPosition(), tokens->Count());
        EXPECT_EQ(parser.CodePosition(), codes);
    } catch (const EqxBaseException& e) {
        // The tree must already be gone when the error arrives here. The scripts given to this
        // helper are all meant to compile, so the error itself is then reported as a failure too,
        // with its text.
        EXPECT_EQ(parser.RootNode, nullptr) << u8(e.GetErrorString());
        ADD_FAILURE() << u8(e.GetErrorString());
    }
}

TEST(SqlPsmBuildAll, EveryKindOfStatementCompilesToExactlyItsTokensAndCodes) {
    // This is a plain TEST without the fixture above, so it has to set the builders itself.
    qxTestSetPsmBuilders();
    // Each line of the file is compiled as a script of its own, so a statement there may not run
    // over several lines. The directory is a string literal supplied by the build and joined to
    // the file name at compile time.
    for (const std::string& query : qxReadTestTextLines(QX_TESTDATA_DIR "/sql/program_queries.sql")) {
        SCOPED_TRACE(query);
        expectCompilesWhole(qxUtf8ToUtf16(query));
    }
    // These are the same statements the node-stream fuzz seeds are built from. The seed builder
    // silently passes over one that does not give exactly one statement, whereas here a seed that
    // stops compiling is reported.
    for (const char16_t* statement : kqxPsmSeedStatements) {
        SCOPED_TRACE(u8(statement));
        expectCompilesWhole(statement);
    }
    // One of every other kind: definitions, data changes, transactions,
    // passwords, blocks, aliases, USE, assemblies, assertions.
    const char16_t* const others[] = {
        u"#L+ SET PASSWORDS ADD 'a'; START TRANSACTION; COMMIT; ROLLBACK",
        u"CREATE TABLE t (a INTEGER NOT NULL, b VARCHAR(10) DEFAULT 'x', PRIMARY KEY (a))",
        u"CREATE INDEX ix ON t (a DESC); DROP INDEX t.ix; DROP TABLE IF EXISTS t",
        u"ALTER TABLE t ADD FOREIGN KEY (a) REFERENCES m (id); ALTER TABLE t DROP CONSTRAINT k2",
        u"INSERT INTO t (a) VALUES (1), (2); UPDATE t SET a = a + 1 WHERE a > 1; "
        u"DELETE FROM t WHERE a = 3",
        u"CREATE VIEW v (x) AS SELECT a FROM t; DROP VIEW IF EXISTS v",
        u"BEGIN ATOMIC INSERT INTO t (a) VALUES (1); ENABLE TRIGGER ALL; END",
        u"CREATE ALIAS a FROM '#x' ENFORCE; ALTER ALIAS a SET NAME TO b; DROP ALIAS IF EXISTS b",
        u"USE x; USE DEFAULT_ALIAS; ALTER SYSTEMPASSWORD TO 'p'",
        u"CREATE SCRIPT ASSEMBLY a FROM 'x'; DROP ASSEMBLY IF EXISTS a",
        u"DROP TRIGGER IF EXISTS tr; DROP FUNCTION IF EXISTS f NORESTRICT; DROP PROCEDURE p",
        u"ASSERT TABLE a = TABLE b IGNORE ORDER",
        u"SELECT a FROM t1 UNION TABLE (db.p(1, 'x')); EXECUTE IMMEDIATE 'SELECT 1 FROM t'",
    };
    for (const char16_t* statement : others) {
        SCOPED_TRACE(u8(statement));
        expectCompilesWhole(statement);
    }
}

} // namespace qxsqlPsmBuild_test
