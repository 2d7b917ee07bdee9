// The stored procedure, the database's and session's statement services
// (stored routines, ExecQueryFromFile/Stream, ExecStoredProc, OpenQuery,
// OpenStoredProc), a query's master link and its provider support, against
// the scripted SQL engine of the server's tests.
#include "engine/db/qxdbStoredProc.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/db/qxdbScriptedSqlTestSupport.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/server/engine/qxsrScriptedSqlEngineTestSupport.h"

namespace qxdbStoredProc_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

// Keys must match the text as the engine receives it: the source's :name has become ? and a line
// end has been added.
constexpr char16_t kProcArgs[] = u"SELECT * FROM #PROCEDURE_ARGUMENTS WHERE PROCEDURE_NAME = ?\r\n";
constexpr char16_t kFuncArgs[] = u"SELECT * FROM #FUNCTION_ARGUMENTS WHERE FUNCTION_NAME = ?\r\n";

// Points the catalogue queries at small real tables. Scripts are chosen by statement text alone,
// so every procedure name gets the same two argument rows unless a test redirects the script
// first.
class StatementServicesTest : public qxdb_test::ScriptedSqlTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the tables and scripts below are added to what it
        // creates.
        ScriptedSqlTest::SetUp();
        // The meta tables stand in real tables the scripts open.
        Table(u"Procs", {u"PROCEDURE_NAME"}, {{u"p_count"}, {u"p_list"}});
        Table(u"Funcs", {u"FUNCTION_NAME"}, {{u"f_sum"}});
        Table(u"ProcArgs",
              {u"PROCEDURE_ARGUMENT_NAME", u"PROCEDURE_ARGUMENT_TYPE", u"PROCEDURE_ARGUMENT_KIND"},
              {{u"who", u"CHARACTER", u"IN"}, {u"n", u"INTEGER", u"OUT"}});
        Table(u"FuncArgs",
              {u"FUNCTION_ARGUMENT_NAME", u"FUNCTION_ARGUMENT_TYPE", u"FUNCTION_ARGUMENT_KIND"},
              {{u"x", u"INTEGER", u"IN"}, {u"result", u"INTEGER", u"RESULT"}});
        // The columns are declared although there are no rows: qxRoutineParams looks its three
        // fields up before the loop, even for an empty answer.
        Table(u"NoArgs",
              {u"PROCEDURE_ARGUMENT_NAME", u"PROCEDURE_ARGUMENT_TYPE", u"PROCEDURE_ARGUMENT_KIND"},
              {});
        Table(u"NoFuncArgs",
              {u"FUNCTION_ARGUMENT_NAME", u"FUNCTION_ARGUMENT_TYPE", u"FUNCTION_ARGUMENT_KIND"},
              {});
        // The lower-case "from" repeats the spelling of the query in GetStoredProcNames.
        sql->scripts[u"SELECT * from #PROCEDURES\r\n"].table = u"Procs";
        sql->scripts[u"SELECT * from #FUNCTIONS\r\n"].table = u"Funcs";
        sql->scripts[kProcArgs].table = u"ProcArgs";
        sql->scripts[kFuncArgs].table = u"FuncArgs";
    }

    // The texts of the parameter values the engine was last given.
    std::vector<std::string> LastValues() const {
        std::vector<std::string> values;
        // back() needs at least one earlier run that set parameters. A value without data gives
        // "", so Null and an empty string look alike here.
        for (const TqxSqlParamDesc& param : sql->paramsSet.back())
            values.push_back(param.piData.empty()
                                 ? std::string()
                                 : utf8(qxFieldBufferToVariant(param.piDataType, 65001, 0,
                                                               int32_t(param.piData.size()),
                                                               param.piData.data(), 0)
                                            .AsString()));
        return values;
    }
};

// ---- The stored procedure -------------------------------------------------------------------

TEST_F(StatementServicesTest, AStoredProcedureLoadsItsParametersAndReturnsItsOutputs) {
    TqxOwnedComponent<TqxStoredProc> proc(new TqxStoredProc(nullptr));
    proc->SetDatabase(mine.get());
    proc->SetStoredProcName(u"p_count");
    // Outside design time, setting the name does not ask the engine for anything.
    ASSERT_EQ(proc->ParamCount(), 0);
    proc->Prepare();
    ASSERT_EQ(proc->ParamCount(), 2) << "an empty list is loaded by Prepare";
    EXPECT_EQ(utf8(proc->Params().Items(0).Name()), "who");
    EXPECT_EQ(proc->Params().Items(0).ParamType(), ptInput);
    EXPECT_EQ(proc->Params().Items(0).DataType(), ftString);
    EXPECT_EQ(proc->Params().Items(1).ParamType(), ptOutput);
    EXPECT_EQ(proc->Params().Items(1).DataType(), ftInteger);
    // front(), not back(): Prepare prepares the procedure's own statement first and runs the
    // argument query afterwards.
    EXPECT_EQ(sql->preparedTypes.front(), stStoredProcedure);
    EXPECT_EQ(utf8(sql->prepared.front()), "p_count");

    // Outputs are keyed by parameter name and hold the engine's bytes for the type, here an int32
    // of 2 for the INTEGER argument n.
    sql->scripts[u"p_count"].outputs[u"n"] =
        qxVariantToByteArray(qxtInt32, 65001, TqxVariant(int32_t(2)), 0, 0);
    proc->ParamByName(u"who").SetAsString("Ala");
    proc->ExecProc();
    EXPECT_EQ(proc->ParamByName(u"n").Value().AsInteger(), 2);
    // ExecProc must leave the data set closed even though it delivered an output.
    EXPECT_FALSE(proc->Active());
    // No value at all, as opposed to bytes that hold zero. The second run must replace the 2 left
    // by the first.
    sql->scripts[u"p_count"].outputs[u"n"] = std::nullopt;
    proc->ExecProc();
    EXPECT_TRUE(proc->ParamByName(u"n").Value().IsNull()) << "a null output is Null";

    // A new name unprepares and clears the parameters.
    proc->SetStoredProcName(u"p_list");
    EXPECT_FALSE(proc->Prepared());
    EXPECT_EQ(proc->ParamCount(), 0);
    // Freed by hand so that the statement count can be checked within the test.
    proc.reset();
    EXPECT_EQ(sql->alive, 0);
}

TEST_F(StatementServicesTest, AFunctionsParametersWhenNoProcedureHasThatName) {
    // With no procedure rows, spLoadParams goes on to the function query, which answers with x and
    // result.
    sql->scripts[kProcArgs].table = u"NoArgs";
    TqxOwnedComponent<TqxStoredProc> proc(new TqxStoredProc(nullptr));
    proc->SetDatabase(mine.get());
    proc->SetStoredProcName(u"f_sum");
    // Loads the list without Prepare, so the argument queries are the only statements run so far.
    proc->RefreshParam();
    ASSERT_EQ(proc->ParamCount(), 2);
    EXPECT_EQ(utf8(proc->Params().Items(1).Name()), "result");
    EXPECT_EQ(proc->Params().Items(1).ParamType(), ptResult);
    // The routine's name is the meta query's parameter.
    EXPECT_EQ(LastValues(), (std::vector<std::string>{"f_sum"}));

    // An empty name is refused before anything reaches the engine.
    proc->SetStoredProcName(u"");
    // GetStatementText hands over the empty name, and the run fails with a message instead of a
    // scripted engine code.
    EXPECT_NE(messageOf([&] { proc->ExecProc(); }).find("No SQL statement specified"),
              std::string::npos);
}

TEST_F(StatementServicesTest, ExecStoredProcGivesTheOutputValues) {
    sql->scripts[u"p_count"].outputs[u"n"] =
        qxVariantToByteArray(qxtInt32, 65001, TqxVariant(int32_t(7)), 0, 0);
    // One value for two parameters: "Ola" goes to the input who, while n is an output and takes
    // none.
    const TqxParamValue values[] = {"Ola"};
    const std::vector<TqxVariant> result = mine->ExecStoredProc(u"p_count", values);
    // Only outputs are returned, so the result has one entry for n and none for who.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].AsInteger(), 7);
    // back() this time: ExecStoredProc loads the arguments before it runs, so the procedure's
    // statement is the last one prepared.
    EXPECT_EQ(sql->preparedTypes.back(), stStoredProcedure);
    EXPECT_EQ(LastValues().at(0), "Ola");

    // Makes the run itself fail with this code; the argument query has its own script and still
    // succeeds.
    sql->scripts[u"p_count"].exec = {qxeInvalidParameter, "refused"};
    EXPECT_EQ(codeOf([&] { mine->ExecStoredProc(u"p_count", values); }), qxeInvalidParameter);
    // p_count has a single input, so the second value has no place. EListError, not the scripted
    // refusal, shows that the values are checked before the run.
    const TqxParamValue tooMany[] = {"a", "b"};
    EXPECT_THROW(mine->ExecStoredProc(u"p_count", tooMany), EListError);
    EXPECT_EQ(sql->alive, 0) << "nothing is left of a failed run";
}

// ---- The stored-routine lists ---------------------------------------------------------------

TEST_F(StatementServicesTest, RoutineListsComeFromTheMetaTables) {
    TStringList names;
    // A leftover entry: the count of 2 below would be 3 if the list were not emptied first.
    names.Add(u"old");
    mine->GetStoredProcNames(&names);
    ASSERT_EQ(names.Count(), 2);
    EXPECT_EQ(utf8(names.Strings(0)), "p_count");
    EXPECT_EQ(utf8(names.Strings(1)), "p_list");
    // The same list is used again, so the two procedure names must give way to the one function
    // name.
    mine->GetStoredFuncNames(&names);
    ASSERT_EQ(names.Count(), 1);
    EXPECT_EQ(utf8(names.Strings(0)), "f_sum");
    EXPECT_EQ(codeOf([&] { mine->GetStoredProcNames(nullptr); }), qxeInvalidParameter);

    // Starts with three blank entries; appending without clearing would give 5, not 2.
    TqxSqlParamList params(3);
    mine->GetStoredProcParams(u"p_count", params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(utf8(params[0].piParamName), "who");
    // This is the engine's own type for CHARACTER. The data set's Params show the same argument as
    // ftString after mapping.
    EXPECT_EQ(params[0].piDataType, qxtNullString);
    EXPECT_EQ(params[0].piParamType, qxptInput);
    EXPECT_EQ(params[1].piDataType, qxtInt32);
    EXPECT_EQ(params[1].piParamType, qxptOutput);
    mine->GetStoredFuncParams(u"f_sum", params);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[1].piParamType, qxptResult);
    EXPECT_EQ(sql->alive, 0);

    // The session's forms run on the implicit database of an alias.
    first->AddAlias(u"Dane", folder, false);
    first->GetStoredProcNames(u"Dane", &names);
    EXPECT_EQ(names.Count(), 2);
    first->GetStoredFuncNames(u"Dane", &names);
    EXPECT_EQ(names.Count(), 1);
    first->GetStoredProcParams(u"Dane", u"p_count", params);
    EXPECT_EQ(params.size(), 2u);
    first->GetStoredFuncParams(u"Dane", u"f_sum", params);
    EXPECT_EQ(params.size(), 2u);
    // An alias that was never added must end in an error code, not in an empty list.
    EXPECT_NE(codeOf([&] { first->GetStoredProcNames(u"Nieznany", &names); }), 0u);
    // params still holds the two function arguments from the call before, which gives the check
    // below its meaning.
    EXPECT_NE(codeOf([&] { first->GetStoredProcParams(u"Dane", u"", params); }), 0u);
    EXPECT_TRUE(params.empty()) << "the out list is emptied first";
}

// ---- Open and run through the database ------------------------------------------------------

TEST_F(StatementServicesTest, OpenQueryAndOpenStoredProcHandOverAnOpenDataSet) {
    // The script answers with the whole Karty table, whatever value the parameter has.
    sql->scripts[u"SELECT * FROM Karty WHERE Name <> ?\r\n"].table = u"Karty";
    const TqxParamValue values[] = {u"Ela"};
    TqxOwnedComponent<TqxQuery> query =
        mine->OpenQuery(u"SELECT * FROM Karty WHERE Name <> :n", values, 10, true);
    ASSERT_TRUE(query->Active());
    EXPECT_TRUE(query->RequestLive());
    EXPECT_EQ(query->BlockReadSize(), 10);
    EXPECT_EQ(sql->execModes.back(), omReadWrite);
    std::vector<std::string> names;
    // There is no First call: a newly opened query already stands on its first record.
    for (; !query->Eof(); query->Next())
        names.push_back(utf8(query->FieldByName(u"Name")->AsString()));
    EXPECT_EQ(names, (std::vector<std::string>{"Ala", "Ola"})) << "read in blocks";
    // Released here so that it does not count in the data set and statement totals at the end.
    query.reset();

    sql->scripts[u"p_list"].table = u"Karty";
    // Both argument queries must come back empty; otherwise p_list would be given the arguments
    // who and n.
    sql->scripts[kProcArgs].table = u"NoArgs";
    sql->scripts[kFuncArgs].table = u"NoFuncArgs";
    TqxOwnedComponent<TqxStoredProc> proc = mine->OpenStoredProc(u"p_list", {}, 0);
    ASSERT_TRUE(proc->Active());
    EXPECT_EQ(proc->RecordCount(), 2);
    proc.reset();

    // A failing open frees what it made.
    sql->scripts[u"p_list"].exec = {qxeTableDoesNotExist, "gone"};
    EXPECT_EQ(codeOf([&] { mine->OpenStoredProc(u"p_list", {}, 0); }), qxeTableDoesNotExist);
    // SELECT 1 has no script of its own, so it takes the general one, which now fails at the
    // earlier prepare step.
    sql->script.prepare = {qxeTableDoesNotExist, "gone"};
    EXPECT_EQ(codeOf([&] { mine->OpenQuery(u"SELECT 1", {}, 0, false); }), qxeTableDoesNotExist);
    EXPECT_EQ(codeOf([&] { mine->OpenTable(u"Brak", u"", 0); }), qxeTableDoesNotExist);
    // The failed components must also have left the database's list of data sets, not just freed
    // their statements.
    EXPECT_EQ(mine->DataSetCount(), 0);
    EXPECT_EQ(sql->alive, 0);
}

TEST_F(StatementServicesTest, ExecQueryFromAFileOrAStream) {
    const std::string path = utf8(temp.Path("skrypt.sql"));
    {
        // The inner block closes the file, so its text is on disk before it is read back.
        std::ofstream file(path, std::ios::binary);
        // A UTF-8 byte order mark; it must not reach the engine, where the prepared text starts
        // with DELETE.
        file << "\xEF\xBB\xBF"
             << "DELETE FROM Karty WHERE Name = :n\n";
    }
    const TqxParamValue values[] = {u"Żaneta"};
    EXPECT_TRUE(mine->ExecQueryFromFile(qxUtf8ToUtf16(path), values).empty());
    EXPECT_EQ(utf8(sql->prepared.back()), "DELETE FROM Karty WHERE Name = ?\r\n");
    // A letter outside ASCII shows that the value survives the conversion from UTF-16 and back to
    // UTF-8.
    EXPECT_EQ(LastValues().at(0), "Żaneta");

    TqxMemoryStream stream;
    const std::string text = "skipped;DELETE FROM Karty";
    stream.WriteBuffer(text.data(), int32_t(text.size()));
    // "skipped;" is 8 bytes long, so reading starts at the D of DELETE.
    stream.SetPosition(8);
    mine->ExecQueryFromStream(stream);
    EXPECT_EQ(utf8(sql->prepared.back()), "DELETE FROM Karty\r\n") << "from the stream's position";

    TqxMemoryStream wide;
    // FF FE marks little-endian UTF-16, so the six bytes that follow are the three letters S, Q
    // and L.
    const unsigned char bytes[] = {0xFF, 0xFE, 'S', 0, 'Q', 0, 'L', 0};
    wide.WriteBuffer(bytes, sizeof bytes);
    // Writing leaves the position at the end; without the rewind nothing would be left to read.
    wide.SetPosition(0);
    mine->ExecQueryFromStream(wide);
    EXPECT_EQ(utf8(sql->prepared.back()), "SQL\r\n");

    const size_t before = sql->prepared.size();
    // A missing file must raise an error, and the unchanged count shows that no statement was
    // sent.
    EXPECT_THROW(mine->ExecQueryFromFile(temp.Path("brak.sql")), EqxBaseException);
    EXPECT_EQ(sql->prepared.size(), before);
}

TEST_F(StatementServicesTest, StoppingTheDatabaseUnpreparesItsStatements) {
    // One query is only prepared and the other is also open, so closing the database has to handle
    // both states.
    TqxOwnedComponent<TqxQuery> idle(new TqxQuery(nullptr));
    idle->SetDatabase(mine.get());
    idle->SetSQL(u"UPDATE Karty SET Name = 'x'");
    idle->Prepare();
    sql->scripts[u"SELECT * FROM Karty\r\n"].table = u"Karty";
    TqxOwnedComponent<TqxQuery> open(new TqxQuery(nullptr));
    open->SetDatabase(mine.get());
    open->SetSQL(u"SELECT * FROM Karty");
    open->Prepare();
    open->Open();
    // Explicitly prepared statements stay alive, one for each query.
    ASSERT_EQ(sql->alive, 2);
    mine->Close();
    EXPECT_FALSE(idle->Prepared());
    EXPECT_FALSE(open->Prepared());
    EXPECT_FALSE(open->Active());
    EXPECT_EQ(sql->alive, 0);
    // Both run again on the reopened database.
    mine->Open();
    // No Prepare call is needed after the database was stopped; opening or running prepares the
    // statement by itself.
    open->Open();
    EXPECT_TRUE(open->Active());
    idle->ExecSQL();
    // The count is 0 although the other query is still open: a statement prepared implicitly is
    // not kept, unlike the two above.
    EXPECT_EQ(sql->alive, 0) << "a direct run frees its statement";
}

// ---- The master link ------------------------------------------------------------------------

TEST_F(StatementServicesTest, AMasterFeedsTheUnboundParametersAndRerunsTheQuery) {
    TqxOwnedComponent<TqxTable> master(new TqxTable(nullptr));
    master->SetDatabase(mine.get());
    master->SetTableName(u"Karty");
    TqxOwnedComponent<TqxDataSource> source(new TqxDataSource(nullptr));
    source->SetDataSet(master.get());

    sql->scripts[u"SELECT * FROM Karty WHERE Name = ? AND x = ?\r\n"].table = u"Karty";
    TqxOwnedComponent<TqxQuery> detail(new TqxQuery(nullptr));
    detail->SetDatabase(mine.get());
    detail->SetSQL(u"SELECT * FROM Karty WHERE Name = :Name AND x = :x");
    // Assigning a value binds x, while Name stays unbound and is filled from the master's field of
    // the same name.
    detail->ParamByName(u"x").SetAsString("bound");
    detail->SetDataSource(source.get());
    EXPECT_EQ(detail->DataSource(), source.get());

    // The master opens first, so the detail's first run already finds a current record, Ala.
    master->Open();
    detail->Open();
    EXPECT_EQ(LastValues().at(0), "Ala");
    EXPECT_EQ(LastValues().at(1), "bound") << "a bound parameter keeps its value";
    // Feeding a value from the master must not bind the parameter, or the next move of the master
    // would no longer change it.
    EXPECT_FALSE(detail->ParamByName(u"Name").Bound());

    // The number of parameter sets stands for the number of runs, so exactly one more proves a
    // single rerun for each move.
    const size_t runs = sql->paramsSet.size();
    master->Next();
    ASSERT_EQ(sql->paramsSet.size(), runs + 1) << "the master's move runs the detail again";
    EXPECT_EQ(LastValues().at(0), "Ola");
    EXPECT_TRUE(detail->Active());

    // A closed detail stays closed.
    detail->Close();
    // The master really moves here, from Ola back to Ala, so the unchanged count is not due to a
    // move that did nothing.
    master->First();
    EXPECT_EQ(sql->paramsSet.size(), runs + 1);
    EXPECT_FALSE(detail->Active());
    detail->SetDataSource(nullptr);
}

TEST_F(StatementServicesTest, ACircularDataLinkIsRefused) {
    TqxOwnedComponent<TqxQuery> other(new TqxQuery(nullptr));
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    TqxOwnedComponent<TqxDataSource> ofQuery(new TqxDataSource(nullptr));
    TqxOwnedComponent<TqxDataSource> ofOther(new TqxDataSource(nullptr));
    // The name is set because the message quotes the data source in brackets.
    ofQuery->SetName(u"ofQuery");
    ofQuery->SetDataSet(query.get());
    ofOther->SetDataSet(other.get());
    EXPECT_NE(messageOf([&] {
                  // The shortest circle: the query would be its own master.
                  query->SetDataSource(ofQuery.get());
              }).find("Circular data link with data source [ofQuery]"),
              std::string::npos);
    // Allowed by itself: other follows query. It prepares a longer circle, in which query would
    // follow other.
    other->SetDataSource(ofQuery.get());
    EXPECT_NE(messageOf([&] { query->SetDataSource(ofOther.get()); }).find("Circular data link"),
              std::string::npos);
    // A refused assignment leaves the link as it was, here empty.
    EXPECT_EQ(query->DataSource(), nullptr);
    other->SetDataSource(nullptr);
}

// ---- Provider support and stored parameters -------------------------------------------------

TEST_F(StatementServicesTest, ProviderStatementsRunThroughAQueryOfTheirOwn) {
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(mine.get());
    table->SetTableName(u"Karty");
    TqxParams params;
    // The parameters have no names, so only their order ties them to the question marks: Ela is
    // the new name and Ala the one searched for.
    params.CreateParam(ftString, u"", ptInput).SetAsString("Ela");
    params.CreateParam(ftString, u"", ptInput).SetAsString("Ala");
    sql->script.rowsAffected = 1;
    // The text has four question marks but two parameters; those inside quotes are literals and
    // must pass through unchanged.
    EXPECT_EQ(table->PSExecuteStatement(u"UPDATE Karty SET Name = ? WHERE Name = ? AND '?' = '?'",
                                        params),
              1);
    EXPECT_EQ(utf8(sql->prepared.back()),
              "UPDATE Karty SET Name = ? WHERE Name = ? AND '?' = '?'\r\n");
    EXPECT_EQ(LastValues().at(0), "Ela");
    EXPECT_EQ(LastValues().at(1), "Ala");

    sql->scripts[u"SELECT * FROM Karty WHERE Name <> ?\r\n"].table = u"Karty";
    TqxParams one;
    one.CreateParam(ftString, u"", ptInput).SetAsString("x");
    TqxBaseDataSet* result = nullptr;
    // A statement with a result set reports -1 rows and hands its open query to the caller.
    EXPECT_EQ(table->PSExecuteStatement(u"SELECT * FROM Karty WHERE Name <> ?", one, result), -1);
    ASSERT_NE(result, nullptr);
    // The caller must free the result, so the owner takes it over; a result of another class would
    // leave the owner null.
    TqxOwnedComponent<TqxQuery> owned(dynamic_cast<TqxQuery*>(result));
    ASSERT_NE(owned, nullptr);
    EXPECT_TRUE(owned->Active());
    // The unnamed marker was given a generated name, P1 for the first one.
    EXPECT_EQ(utf8(owned->SQL().at(0)), "SELECT * FROM Karty WHERE Name <> :P1");
    owned.reset();
    // A null address means the caller wants no data set; the call then returns the scripted row
    // count of 1.
    TqxBaseDataSet** none = nullptr;
    EXPECT_EQ(table->PSExecuteStatement(u"DELETE FROM Karty", {}, none), 1);
    EXPECT_EQ(sql->alive, 0);
    EXPECT_EQ(mine->DataSetCount(), 1) << "only the table is left";
}

TEST_F(StatementServicesTest, ProviderPropertiesOfTheQueryAndTheProcedure) {
    sql->scripts[u"SELECT * FROM Karty ORDER BY 1 DESC\r\n"].table = u"Karty";
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    query->SetDatabase(mine.get());
    query->PSSetCommandText(u"");
    EXPECT_TRUE(query->SQL().empty()) << "an empty text changes nothing";
    query->PSSetCommandText(u"SELECT * FROM Karty ORDER BY 1 DESC");
    // The table name is found in the SQL text while the query is still closed.
    EXPECT_EQ(utf8(query->PSGetTableName()), "Karty");
    query->Open();
    // The 1 in ORDER BY 1 DESC is a column position and must be resolved to the first column,
    // Name, which is also listed as descending.
    const TqxIndexDef* order = query->PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(utf8(order->Fields()), "Name");
    EXPECT_EQ(utf8(order->DescFields()), "Name");

    // The provider's parameters replace the list, close and reset.
    TqxParams params;
    params.CreateParam(ftInteger, u"k", ptInput).SetAsInteger(3);
    // The query is open here, so new parameters have to close it before they take effect.
    query->PSSetParams(params);
    EXPECT_FALSE(query->Active());
    ASSERT_EQ(query->PSGetParams()->Count(), 1);
    EXPECT_EQ(query->PSGetParams()->Items(0).Value().AsInteger(), 3);
    query->PSSetParams(TqxParams());
    EXPECT_EQ(query->ParamCount(), 1) << "an empty list keeps the parameters";

    TqxOwnedComponent<TqxStoredProc> proc(new TqxStoredProc(nullptr));
    proc->SetDatabase(mine.get());
    proc->PSSetCommandText(u"p_count");
    EXPECT_EQ(utf8(proc->StoredProcName()), "p_count");
    // Setting an empty name directly would clear the procedure; through the provider it is
    // ignored.
    proc->PSSetCommandText(u"");
    EXPECT_EQ(utf8(proc->StoredProcName()), "p_count");
}

TEST_F(StatementServicesTest, ParamDataIsStoredWhenThereAreParametersOrTheyDiffer) {
    TqxOwnedComponent<TqxQuery> query(new TqxQuery(nullptr));
    TqxOwnedComponent<TqxQuery> ancestor(new TqxQuery(nullptr));
    EXPECT_FALSE(query->ParamDataStored());
    EXPECT_FALSE(query->ParamDataStored(ancestor.get()));
    // Setting the SQL creates the parameter n, so both queries now have equal lists.
    query->SetSQL(u"SELECT * FROM Karty WHERE Name = :n");
    ancestor->SetSQL(u"SELECT * FROM Karty WHERE Name = :n");
    EXPECT_TRUE(query->ParamDataStored());
    EXPECT_FALSE(query->ParamDataStored(ancestor.get())) << "the same as the ancestor's";
    // A difference in value alone is enough to make the lists differ, though names and SQL still
    // agree.
    query->ParamByName(u"n").SetAsString("Ala");
    EXPECT_TRUE(query->ParamDataStored(ancestor.get()));
}

} // namespace qxdbStoredProc_test
