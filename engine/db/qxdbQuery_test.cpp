// The query against the scripted SQL engine of the server's tests: what it
// sends, how it reads the reply, its prepared state and its errors.
#include "engine/db/qxdbStatementDataSet.h"

#include <gtest/gtest.h>

#include "engine/db/qxdbScriptedSqlTestSupport.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/server/engine/qxsrScriptedSqlEngineTestSupport.h"

namespace qxdbQuery_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

// Each test gets a new query attached to the database that the base fixture has opened. What the
// engine answers is set through sql->script, and what reached the engine is read back from sql's
// records.
class QueryTest : public qxdb_test::ScriptedSqlTest {
protected:
    void SetUp() override {
        ScriptedSqlTest::SetUp();
        query.reset(new TqxQuery(nullptr));
        query->SetDatabase(mine.get());
    }
    // The query goes before the base fixture's parts, so it never outlives the database and the
    // scripted engine it is attached to.
    void TearDown() override {
        query.reset();
        ScriptedSqlTest::TearDown();
    }

    TqxOwnedComponent<TqxQuery> query;
};

// Parameters are listed in the order in which the text names them: n is 0, a is 1 and b is 2.
// ParamByName fills them by name, but the engine gets them by position, so this order has to match
// that of the question marks.
TEST_F(QueryTest, ParametersAreCollectedAndSentPositionally) {
    query->SetSQL(u"UPDATE Karty SET Name = :n WHERE a = :a AND b = :b");
    ASSERT_EQ(query->ParamCount(), 3);
    EXPECT_EQ(utf8(query->Params().Items(1).Name()), "a");
    query->ParamByName(u"n").SetAsWideString(u"Ela");
    query->ParamByName(u"a").SetAsInteger(1);
    query->ParamByName(u"b").SetAsInteger(2);
    sql->script.rowsAffected = 3;
    query->ExecSQL();
    ASSERT_EQ(sql->prepared.size(), 1u);
    // The text is kept as lines, so even a single line is sent with a line break at its end.
    EXPECT_EQ(utf8(sql->prepared[0]), "UPDATE Karty SET Name = ? WHERE a = ? AND b = ?\r\n");
    ASSERT_EQ(sql->paramsSet.size(), 1u);
    EXPECT_EQ(sql->paramsSet[0].size(), 3u);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->RowsAffected(), 3);
    EXPECT_FALSE(query->Prepared()) << "a direct run leaves nothing prepared";

    // Without ParamCheck the list stays and the names are sent.
    query->SetParamCheck(false);
    // This text names one parameter, yet the count stays at the three of the UPDATE, because with
    // ParamCheck off a new text is not searched for names.
    query->SetSQL(u"DELETE FROM Karty WHERE x = :x");
    EXPECT_EQ(query->ParamCount(), 3);
    EXPECT_EQ(utf8(query->Text()), "DELETE FROM Karty WHERE x = :x\r\n");
}

// One query is opened again and again while the script and the query's properties change. Nothing
// is reset between the steps, so each one also runs under the settings left by those before it.
TEST_F(QueryTest, ASelectShowsItsRows) {
    sql->script.table = u"Karty";
    sql->script.recordsRead = 2;
    query->SetSQL(u"SELECT * FROM Karty");
    query->Open();
    ASSERT_TRUE(query->Active());
    std::vector<std::string> names;
    for (query->First(); !query->Eof(); query->Next())
        names.push_back(utf8(query->FieldByName(u"Name")->AsString()));
    EXPECT_EQ(names, (std::vector<std::string>{"Ala", "Ola"}));
    // A select affects no rows and reports -1 rather than 0, while RecordsRead repeats the 2
    // planned in the script.
    EXPECT_EQ(query->RowsAffected(), -1);
    EXPECT_EQ(query->RecordsRead(), 2);
    EXPECT_FALSE(query->CanModify()) << "read-only without RequestLive";
    query->Close();

    sql->script.live = true;
    query->SetRequestLive(true);
    query->Open();
    EXPECT_TRUE(query->CanModify());
    query->Close();

    query->SetReadOnly(true);
    query->Open();
    EXPECT_FALSE(query->CanModify()) << "ReadOnly refuses even a live result";
    query->Close();

    // The reply is read from where the statement leaves the stream, after
    // what it wrote before it (the result's handle and dictionary).
    sql->script.prefix = std::string(37, '\x7f');
    // Five differs from the table's two rows, so RecordCount, which counts the rows, and
    // RecordsRead, which comes from the reply, cannot be mistaken for each other.
    sql->script.recordsRead = 5;
    query->Open();
    EXPECT_EQ(query->RecordCount(), 2);
    EXPECT_EQ(query->RecordsRead(), 5);
    query->Close();
    // Without a table the script answers as a statement that has no result set. The 37 bytes of
    // prefix are still planned for this run.
    sql->script.table.clear();
    sql->script.rowsAffected = 4;
    query->ExecSQL();
    EXPECT_EQ(query->RowsAffected(), 4);
}

// The second Prepare finds the statement ready and allocates nothing. Both runs then use that
// statement, whereas an ExecSQL without Prepare drops its own at the end. A new text frees it,
// which brings the engine's count of live statements back to 0.
TEST_F(QueryTest, PreparedOnceAndUnpreparedByANewText) {
    query->SetSQL(u"UPDATE Karty SET Name = 'x'");
    query->Prepare();
    query->Prepare();
    EXPECT_EQ(sql->allocated, 1);
    EXPECT_EQ(sql->prepared.size(), 1u);
    query->ExecSQL();
    query->ExecSQL();
    EXPECT_EQ(sql->prepared.size(), 1u) << "a prepared statement runs again";
    EXPECT_TRUE(query->Prepared());
    query->SetSQL(u"UPDATE Karty SET Name = 'y'");
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(sql->alive, 0);
}

TEST_F(QueryTest, FailuresCarryTheEnginesCodeAndText) {
    sql->script.prepare = {qxeTableDoesNotExist, "no such table"};
    query->SetSQL(u"SELECT * FROM Nic");
    EXPECT_EQ(codeOf([&] { query->Prepare(); }), qxeTableDoesNotExist);
    // The query is prepared a second time here, since codeOf and messageOf each run their
    // callable. That no statement is alive afterwards shows that both failed attempts gave theirs
    // back.
    EXPECT_NE(
        messageOf([&] { query->Prepare(); }).find("Query preparation failed: \r\nno such table"),
        std::string::npos);
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(sql->alive, 0);

    // A run that raises keeps the log the exception carries.
    sql->script.prepare = {};
    sql->script.exec = {qxeInvalidParameter, "bad", true};
    sql->script.log = {"one", "two"};
    EXPECT_EQ(codeOf([&] { query->Open(); }), qxeInvalidParameter);
    EXPECT_FALSE(query->Active());
    EXPECT_EQ(query->Log(), (std::vector<std::u16string>{u"one", u"two"}));
}

TEST_F(QueryTest, OutputParametersComeBack) {
    sql->script.outputs[u"out"] = qxVariantToByteArray(qxtInt32, 65001, TqxVariant(42), 0, 0);
    sql->script.outputs[u"none"] = std::nullopt;
    // ParamCheck is turned off before the text is set, so the list is left to the two CreateParam
    // calls, made in the order of the question marks.
    query->SetParamCheck(false);
    query->SetSQL(u"CALL p(?, ?)");
    query->Params().CreateParam(ftInteger, u"out", ptOutput);
    // The 5 is there to be overwritten: a null afterwards proves that the reply's null was stored
    // and the old value not just left alone.
    query->Params().CreateParam(ftInteger, u"none", ptOutput).SetAsInteger(5);
    query->ExecSQL();
    EXPECT_EQ(query->ParamByName(u"out").Value().AsInteger(), 42);
    EXPECT_TRUE(query->ParamByName(u"none").Value().IsNull());
}

// ExecQuery runs a statement once and frees it whether the run succeeds or fails. It returns the
// values of the output parameters, so a statement without them gives an empty list.
TEST_F(QueryTest, ExecQueryGivesTheOutputValues) {
    sql->script.rowsAffected = 1;
    EXPECT_TRUE(mine->ExecQuery(u"DELETE FROM Karty").empty());
    EXPECT_EQ(utf8(sql->prepared.back()), "DELETE FROM Karty\r\n");
    EXPECT_EQ(sql->alive, 0);

    const TqxParamValue values[] = {int32_t(7)};
    EXPECT_TRUE(mine->ExecQuery(u"DELETE FROM Karty WHERE Nr = :nr", values).empty());
    EXPECT_EQ(sql->paramsSet.back().size(), 1u);

    const TqxParamValue other[] = {TqxParamValue::Other()};
    try {
        mine->ExecQuery(u"DELETE FROM Karty WHERE Nr = :nr", other);
        ADD_FAILURE() << "accepted";
    } catch (const EqxDataSetError& e) {
        EXPECT_NE(utf8(e.Message()).find("Invalid value for param 'nr'"), std::string::npos);
    }
    // A parameter given as a value makes the statement's unknown one an
    // output parameter, whose value comes back.
    sql->script.outputs[u"out"] = qxVariantToByteArray(qxtInt32, 65001, TqxVariant(42), 0, 0);
    // The parameter's own name plays no part: the value is found under the statement's name, out.
    // The list below holds a pointer to this object, so it has to live until the call returns.
    const TqxParam output(u"ignored", ptOutput, ftInteger);
    const TqxParamValue withOutput[] = {&output};
    const std::vector<TqxVariant> result = mine->ExecQuery(u"CALL p(:out)", withOutput);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].AsInteger(), 42);
    EXPECT_EQ(sql->paramsSet.back().at(0).piParamType, qxptOutput);

    sql->script.exec = {qxeInvalidParameter, "bad"};
    EXPECT_EQ(codeOf([&] { mine->ExecQuery(u"DELETE FROM Karty"); }), qxeInvalidParameter);
    EXPECT_EQ(sql->alive, 0) << "nothing is left of a failed run";
}

} // namespace qxdbQuery_test
