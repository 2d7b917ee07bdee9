/*
 * Drives the SQL engine through a started server engine and checks what its statements answer:
 * codes, reply bytes, parameters, transactions, settings and log rows. The usual path is Alloc,
 * Prepare, optionally SetParams, then Exec, after which a Reader takes the reply apart integer by
 * integer. Where a test needs a known outcome, it prepares a trivial script first and then swaps
 * the statements in its block for a test node, so Prepare has to come before the swap. Transaction
 * state is looked at both in the database's transaction context and in the database proxy, which
 * the tests share with the statements. The log tests build on the same fixture and read the log
 * table back through the database under test.
 */
#include "engine/sql/engine/qxsqlEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/abstract/qxsrSystemStorage.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/sql/engine/qxsqlDataManip.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlEngine_test {

using namespace qxsr_test;

// A statement of the tests: a result cursor on table "T" (RecordsRead 7),
// or 3 rows affected; sets positional parameter 1 (when there are two) to
// parameter 0 plus 1.
class TTestStatementNode : public TqxSqlTransactionBase {
public:
    TTestStatementNode(TqxSqlNode* aParent, bool aCursor)
        : TqxSqlTransactionBase(aParent), cursor_(aCursor) {}
    std::u16string ToString() const override { return u" TEST"; }
    int32_t Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override {
        // Parameters are touched only when there are exactly two, so a script given one marker or
        // none runs without them. With 41 in parameter 0, parameter 1 becomes 42.
        if (GetParameterCount() == 2) {
            TqxVariant* in = GetParmPtr(0);
            TqxVariant* out = GetParmPtr(1);
            if (in != nullptr && out != nullptr)
                *out = TqxVariant(int32_t(in->AsInteger() + 1));
        }
        // The two counts differ on purpose: a reply that swapped rows affected (3) and records
        // read (5) would be noticed. The cursor argument is left as it came.
        if (!cursor_) {
            RowsAffected = 3;
            RecordsRead = 5;
            return 0;
        }
        // The count is set before the open, and the open's code is the node's own result, so a
        // failed open fails the run. The cursor is opened read-write whatever mode Exec was given;
        // the live flag seen in the reply therefore follows the mode of Exec and not this call.
        RecordsRead = 7;
        return static_cast<int32_t>(Context->FDataBase->sdpDatabase->CursorOpen(
            aCursor, u"T", u"", omReadWrite, smShared, 0, false));
    }

private:
    bool cursor_;
};

// A statement of the tests that raises what it is given.
class TRaiseNode : public TqxSqlTransactionBase {
public:
    TRaiseNode(TqxSqlNode* aParent, std::function<void()> aRaise)
        : TqxSqlTransactionBase(aParent), raise_(std::move(aRaise)) {}
    std::u16string ToString() const override { return u" RAISE"; }
    int32_t Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) override {
        // The callables given by the tests throw, so control leaves here and the return below
        // serves only one that comes back.
        raise_();
        return 0;
    }

private:
    std::function<void()> raise_;
};

// A plain list that owns the settings handed to it, enough to collect what GetConfigSettings adds.
// Indexes given to the getter and setter are checked by at(), which throws when out of range.
class TSettings : public TqxBaseSettings {
public:
    std::vector<std::unique_ptr<TqxBaseSetting>> items;
    TqxBaseSetting* GetSetting(int i) const override { return items.at(i).get(); }
    void SetSetting(int i, std::unique_ptr<TqxBaseSetting> v) override {
        items.at(i) = std::move(v);
    }
    int Count() const override { return static_cast<int>(items.size()); }
    TqxBaseSetting* AddSetting(std::unique_ptr<TqxBaseSetting> s) override {
        items.push_back(std::move(s));
        // The pointer stays valid while the list grows, since the vector moves the unique_ptrs and
        // not the settings they own. It ends when the setting is removed or replaced.
        return items.back().get();
    }
    void RemoveSetting(int i) override { items.erase(items.begin() + i); }
};

// Refuses every statement execution with 13000.
class TRefuseExec : public TqxBaseEngineExtender {
public:
    explicit TRefuseExec(TqxExtendableServerObject* aObject)
        : TqxBaseEngineExtender(nullptr, aObject) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        // Only the notice before an execution is refused. The notice after it, and other actions,
        // get 0, so a statement with this extender can still be prepared and closed.
        return aAction == eaStatementExec && aBefore ? 13000u : 0u;
    }
};

// The 32-bit integers and texts of a reply.
struct Reader {
    // Keeps a reference and no position of its own: reading starts wherever the stream stands and
    // moves it. The stream must outlive the reader, and a second reader on the same stream goes on
    // where the first one stopped.
    explicit Reader(TStream& aStream) : stream(aStream) {}
    int32_t Int() {
        int32_t value = 0;
        // Too few bytes are recorded as a test failure, but the read still goes ahead, since a
        // function with a return value can't use the ASSERT macros.
        EXPECT_GE(stream.Size() - stream.Position(), 4);
        stream.ReadBuffer(&value, 4);
        return value;
    }
    uint8_t Byte() {
        uint8_t value = 0;
        stream.ReadBuffer(&value, 1);
        return value;
    }
    std::string Text() {
        const int32_t length = Int();
        // A negative length is taken as 0. Cast directly, -1 would become the largest size_t and
        // the string could not be allocated.
        std::string text(size_t(std::max(length, 0)), '\0');
        if (length > 0)
            stream.ReadBuffer(text.data(), length);
        return text;
    }
    std::vector<std::string> Lines() {
        // The layout is a count followed by that many texts, each with its own 4-byte length.
        std::vector<std::string> lines(static_cast<size_t>(Int()));
        for (std::string& line : lines)
            line = Text();
        return lines;
    }
    TStream& stream;
};

// A started server engine with the SQL engine, the server database "db" by
// the alias "Main" with its table "T" (Id AutoInc, A Int32).
class SqlEngine : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        // The node classes and statement builders are registered before the engine is made and
        // before any text is parsed.
        qxTestSetEngineBuilders();
        sql.reset(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        // The server engine gets the component before Start, and gets it as a bare pointer; the
        // fixture keeps the ownership.
        engine->SetSqlEngine(sql.get());
        Start();
        ASSERT_EQ(session->AliasAdd(u"Main", Dir(), false), 0u);
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        // Table "T" starts empty, so the row counts in the transaction tests come only from rows
        // those tests post.
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
        dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        ASSERT_EQ(database->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u);
    }
    void TearDown() override {
        // The base class takes its part down first, because the server engine was given a bare
        // pointer to the SQL engine. Resetting sql before that would leave the pointer dangling
        // during the teardown.
        ServerSessionTest::TearDown();
        sql.reset();
    }
    TqxAbstractStatement* Alloc(TqxAbstractDatabase* aDatabase = nullptr) {
        TqxAbstractStatement* statement = nullptr;
        // Null means the fixture's own database. A failure is recorded without stopping the test,
        // so the caller may get back a null statement.
        EXPECT_EQ((aDatabase ? aDatabase : database)->StatementAlloc(statement, 0), 0u)
            << qxTestLastError().second;
        return statement;
    }
    uint32_t Prepare(TqxAbstractStatement* aStatement, std::u16string_view aText,
                     TqxMemoryStream* aStream = nullptr) {
        // The text goes in as a query. With a null stream there is nowhere for a failure's text to
        // go, and only the code tells of it.
        return aStatement->Prepare(stQuery, aText, aStream);
    }
    // The script's statements replaced by one test node (with aParams
    // parameter markers).
    static void UseTestNode(TqxAbstractStatement* aStatement, bool aCursor, int aParams = 0) {
        // The cast is unchecked and relies on the engine handing out TqxSqlStatement objects,
        // which the first test confirms with a dynamic_cast. The root node exists only after a
        // successful Prepare.
        TqxSqlBlock* block = static_cast<TqxSqlStatement*>(aStatement)->RootNode();
        ASSERT_NE(block, nullptr);
        block->Clear();
        block->AddStatement(new TTestStatementNode(block, aCursor));
        // The test node has no parameter markers in any text, so the block's count is raised by
        // hand, once for each parameter wanted.
        for (int i = 0; i < aParams; ++i)
            block->IncParmCount();
    }
    uint32_t RecordCount() {
        // The locale and dictionary mode are the ones the engine itself reports (2048 and
        // dmPersistant in the settings test), so this asks for the proxy under the same settings
        // as the statements.
        TqxSqlServerDatabaseProxy* proxy = qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
        // The unique_ptr lets go of the table proxy as soon as the count is read, so no table
        // stays open between the steps of a test.
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", u"T", u"", somReadOnly, true, u""));
        return table->GetRecordCount();
    }
    // The error text of the failed step's reply (stream from the start).
    static std::string FailureText(TqxMemoryStream& aStream) {
        // Rewinds first, so it can be called again on the same reply, as the failure messages do.
        // Whatever position Exec left is lost.
        aStream.SetPosition(0);
        return Reader(aStream).Text();
    }

    TqxOwnedComponent<TqxSqlEngine> sql;
    // Borrowed from the session that opened it; the fixture never frees it.
    TqxServerDatabase* database = nullptr;
};

// ---- Replies ---------------------------------------------------------------------------------

TEST_F(SqlEngine, ARunWithoutCursorAnswersCountsWithThePositionAtRowsAffected) {
    TqxAbstractStatement* statement = Alloc();
    ASSERT_NE(dynamic_cast<TqxSqlStatement*>(statement), nullptr);
    ASSERT_EQ(Prepare(statement, u"START TRANSACTION; COMMIT"), 0u) << qxTestLastError().second;
    TqxMemoryStream stream;
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u) << qxTestLastError().second;
    EXPECT_EQ(cursor, nullptr);
    // A successful run leaves the stream past its first integer, ready for the rows affected.
    EXPECT_EQ(stream.Position(), 4);
    // Four integers of 4 bytes: the leading one, rows affected, records read and the number of log
    // lines.
    EXPECT_EQ(stream.Size(), 16);
    Reader reader(stream);
    EXPECT_EQ(reader.Int(), 0);  // rows affected
    EXPECT_EQ(reader.Int(), 0);  // records read
    EXPECT_EQ(reader.Int(), 0);  // no log lines
    stream.SetPosition(0);
    // The leading integer is 0 when there is no cursor; a run that hands one out has its handle
    // here instead.
    EXPECT_EQ(Reader(stream).Int(), 0);

    // With the log switched on, the lines follow in the code page.
    ASSERT_EQ(Prepare(statement, u"#L+ START TRANSACTION; COMMIT"), 0u);
    TqxMemoryStream logged;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &logged), 0u) << qxTestLastError().second;
    ASSERT_EQ(logged.Position(), 4);
    Reader lines(logged);
    EXPECT_EQ(lines.Int(), 0);
    EXPECT_EQ(lines.Int(), 0);
    const std::vector<std::string> log = lines.Lines();
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("Engine version: "), std::string::npos) << log[0];
    // Ending exactly at the size shows that nothing follows the log lines.
    EXPECT_EQ(logged.Position(), logged.Size());

    // A test statement: 3 rows affected, 5 records read.
    UseTestNode(statement, false);
    TqxMemoryStream counts;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &counts), 0u) << qxTestLastError().second;
    // Reading starts at position 4, where Exec left the stream, so the first integer is the rows
    // affected and the second the records read.
    Reader three(counts);
    EXPECT_EQ(three.Int(), 3);
    EXPECT_EQ(three.Int(), 5);
}

TEST_F(SqlEngine, ASyntaxErrorFailsPrepareWithItsTextAndExecAnswersNotApplicable) {
    TqxAbstractStatement* statement = Alloc();
    TqxMemoryStream stream;
    const char head[] = "xx";
    stream.WriteBuffer(head, 2);  // the message goes at the current position
    const uint32_t code = Prepare(statement, u"START TRANSACTION;\n  COMMIT FOO BAR", &stream);
    ASSERT_NE(code, 0u);
    stream.SetPosition(2);
    const std::string text = Reader(stream).Text();
    // rfind with position 0 matches only at the start of the text. The line is 2 because the
    // script breaks before COMMIT, so line numbers count from 1.
    EXPECT_EQ(text.rfind("Syntax error at line 2 pos ", 0), 0u) << text;
    EXPECT_NE(text.find(" expected: "), std::string::npos) << text;
    EXPECT_EQ(stream.Position(), stream.Size());

    // Nothing prepared: 10756 with its message (reply 4), never a stale stream.
    TqxMemoryStream exec;
    exec.WriteBuffer("stale bytes", 11);
    TqxAbstractCursor* cursor = nullptr;
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, &exec), uint32_t(qxeNotApplicable));
    EXPECT_EQ(FailureText(exec), "Operation not applicable.");
    // A 4-byte length and the 25 characters of the message make 29 bytes; the 11 stale bytes add
    // nothing to it.
    EXPECT_EQ(exec.Size(), 4 + 25);

    // An unknown character fails the scan.
    TqxMemoryStream scan;
    EXPECT_NE(Prepare(statement, u"COMMIT |", &scan), 0u);
    EXPECT_EQ(FailureText(scan).rfind("Invalid token: error at line 1 pos ", 0), 0u)
        << FailureText(scan);
}

TEST_F(SqlEngine, AFailedRunsReplyTextIsNeverEmpty) {
    const std::u16string marker(qxCodeMessagePlaceholder);
    const struct {
        // The throw happens inside the node's Execute, so the text goes through the engine's own
        // conversion from exception to reply.
        std::function<void()> raise;
        std::string text;
    } cases[] = {
        // A code alone: the code's message.
        {[] { throw EqxBaseException(qxeTableDoesNotExist); }, "Table does not exist."},
        {[] { throw EqxBaseException(qxeTableDoesNotExist, u"  "); }, "Table does not exist."},
        // A text that marks where the code's message goes.
        {[marker] { throw EqxBaseException(qxeTableDoesNotExist, marker + u" (\"X\")"); },
         "Table does not exist. (\"X\")"},
        // A text of its own stays.
        {[] { throw EqxInternalSQLException(u"Own text"); }, "Own text"},
    };
    TqxAbstractStatement* statement = Alloc();
    for (const auto& c : cases) {
        // Prepared afresh in each round, so every case starts from a new block and not from what
        // the failed run before it left.
        ASSERT_EQ(Prepare(statement, u"COMMIT"), 0u);
        TqxSqlBlock* block = static_cast<TqxSqlStatement*>(statement)->RootNode();
        block->Clear();
        block->AddStatement(new TRaiseNode(block, c.raise));
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_NE(statement->Exec(cursor, omReadOnly, &stream), 0u);
        const std::string text = FailureText(stream);
        // The expected text is searched for and not compared whole, which lets the engine put
        // words of its own around it.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The placeholder is internal and must have been replaced by the code's message before the
        // reply goes out.
        EXPECT_EQ(text.find(qxUtf16ToUtf8(marker)), std::string::npos) << text;
    }
}

TEST_F(SqlEngine, AResultCursorComesAsAHandleWithItsDictionaryLiveFlagAndIndexId) {
    TqxAbstractStatement* statement = Alloc();
    ASSERT_EQ(Prepare(statement, u"COMMIT"), 0u);
    UseTestNode(statement, true);
    // The statement is prepared once and run in both modes, which also shows that a prepared
    // script can be run again.
    for (const TqxOpenMode mode : {omReadWrite, omReadOnly}) {
        SCOPED_TRACE(int(mode));
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, mode, &stream), 0u) << qxTestLastError().second;
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(cursor->IsResultSet);
        // Left at the live flag, just after the dictionary.
        const int64_t position = stream.Position();
        // The position Exec left is kept above and compared after the dictionary has been read
        // from the start.
        stream.SetPosition(0);
        const int32_t handle = Reader(stream).Int();
        EXPECT_NE(handle, 0);
        TqxAbstractCursor* found = nullptr;
        // The handle is resolved within the session, as a client would use it, and must lead to
        // the very cursor Exec returned.
        EXPECT_EQ(TqxAbstractServerObject::LookupByID(session->RemoteID(), uint32_t(handle), found),
                  0u);
        EXPECT_EQ(found, cursor);
        TqxDataDictionary dictionary;
        // The dictionary begins right after the 4-byte handle. Reading it must end at the position
        // Exec left, which proves that the reply points at the live flag.
        dictionary.ReadFromStream(stream, u"T");
        EXPECT_EQ(stream.Position(), position);
        EXPECT_EQ(dictionary.FieldsDescriptor()->FieldCount(), 2);
        Reader reader(stream);
        // The live flag is a single byte and follows the mode given to Exec: 1 for read-write, 0
        // for read-only.
        EXPECT_EQ(reader.Byte(), mode == omReadWrite ? 1 : 0);
        reader.Int();  // index id
        // The 7 is the records read, as set by the test node; the 0 after it is the number of log
        // lines.
        EXPECT_EQ(reader.Int(), 7);
        EXPECT_EQ(reader.Int(), 0);
        EXPECT_EQ(stream.Position(), stream.Size());
        // A freed cursor's handle resolves to nothing.
        TqxAbstractServerObject::Free(cursor);
        EXPECT_EQ(TqxAbstractServerObject::LookupByID(session->RemoteID(), uint32_t(handle), found),
                  uint32_t(qxeInvalidHandle));
    }

    // A client below 20000 gets no index id.
    TqxAbstractSession* old = nullptr;
    ASSERT_EQ(engine->SessionOpenEx(old, u"old", u"", u"", 0, 10000), 0u);
    TqxAbstractDatabase* oldDatabase = nullptr;
    ASSERT_EQ(old->DatabaseOpen(oldDatabase, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
              0u);
    TqxAbstractStatement* oldStatement = Alloc(oldDatabase);
    ASSERT_EQ(Prepare(oldStatement, u"COMMIT"), 0u);
    UseTestNode(oldStatement, true);
    TqxMemoryStream stream;
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(oldStatement->Exec(cursor, omReadOnly, &stream), 0u) << qxTestLastError().second;
    const int64_t live = stream.Position();
    // The live flag (1), the records read (4) and the log line count (4) make 9 bytes. With the
    // index id there would be 13.
    EXPECT_EQ(stream.Size() - live, 1 + 4 + 4);
    TqxAbstractServerObject::Free(cursor);
    EXPECT_EQ(old->Close(), 0u);
}

TEST_F(SqlEngine, StoredProceduresNeedTheLoaderOfTheDefinitions) {
    TqxAbstractStatement* statement = Alloc();
    TqxMemoryStream stream;
    // The failure shows already at Prepare, as a code and as text in the stream, and leaves the
    // statement with nothing to run.
    EXPECT_EQ(statement->Prepare(stStoredProcedure, u"P", &stream),
              uint32_t(qxeCapabilityNotSupported));
    EXPECT_NE(FailureText(stream).find("Stored procedures are not supported"), std::string::npos);
    TqxAbstractCursor* cursor = nullptr;
    TqxMemoryStream exec;
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, &exec), uint32_t(qxeNotApplicable));
}

// ---- Parameters ------------------------------------------------------------------------------

TqxSqlParamDesc Param(TqxParamType aType, TqxFieldType aDataType, TqxByteArray aData,
                      std::u16string aName = u"") {
    TqxSqlParamDesc param;
    // The default empty name leaves the naming to SetParams, which fills in ":1", ":2" and so on
    // by position.
    param.piParamName = std::move(aName);
    param.piParamType = aType;
    param.piDataType = aDataType;
    param.piData = std::move(aData);
    return param;
}

TqxByteArray Int32Bytes(int32_t aValue) {
    TqxByteArray bytes(4);
    // The bytes are in the machine's own order, as the engine takes and returns them; on a
    // little-endian machine 41 becomes 29 00 00 00 in hexadecimal.
    std::memcpy(bytes.data(), &aValue, 4);
    return bytes;
}

TEST_F(SqlEngine, ParametersAreNamedInPlaceSetAndReadBackWithReplyFive) {
    TqxAbstractStatement* statement = Alloc();
    ASSERT_EQ(Prepare(statement, u"COMMIT"), 0u);
    // Two markers are what makes the test node work out parameter 1 from parameter 0.
    UseTestNode(statement, false, 2);
    TqxSqlParamList params = {Param(qxptInput, qxtInt32, Int32Bytes(41)),
                              Param(qxptOutput, qxtInt32, {})};
    ASSERT_EQ(statement->SetParams(params, nullptr), 0u) << qxTestLastError().second;
    // The names are written into the caller's list, so the same list can go to GetParams after the
    // run.
    EXPECT_EQ(params[0].piParamName, u":1");
    EXPECT_EQ(params[1].piParamName, u":2");
    TqxAbstractCursor* cursor = nullptr;
    TqxMemoryStream exec;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &exec), 0u) << qxTestLastError().second;
    TqxMemoryStream reply;
    // The values exist only once the script has run, so this comes after Exec. The list is updated
    // in place and the same values are written to the stream.
    ASSERT_EQ(statement->GetParams(params, &reply), 0u) << qxTestLastError().second;
    EXPECT_EQ(params[1].piData, Int32Bytes(42));
    EXPECT_TRUE(params[0].piData == Int32Bytes(41));  // an input entry is left alone

    reply.SetPosition(0);
    TqxReader reader(reply);
    // The reply is the number of parameters and then, for each, its type and the size of its data.
    // An input entry has size 0 and nothing more; an output entry is followed by its bytes between
    // list marks, here 4 bytes holding 42.
    EXPECT_EQ(reader.ReadInteger(), 2);
    EXPECT_EQ(reader.ReadInteger(), int32_t(qxtInt32));
    EXPECT_EQ(reader.ReadInteger(), 0);  // an input entry
    EXPECT_EQ(reader.ReadInteger(), int32_t(qxtInt32));
    EXPECT_EQ(reader.ReadInteger(), 4);
    reader.ReadListBegin();
    int32_t value = 0;
    reader.Read(&value, 4);
    EXPECT_EQ(value, 42);
    reader.ReadListEnd();
    EXPECT_EQ(reply.Position(), reply.Size());
}

TEST_F(SqlEngine, ParameterBytesThatDoNotFitTheirTypeAreRefused) {
    TqxAbstractStatement* statement = Alloc();
    ASSERT_EQ(Prepare(statement, u"COMMIT"), 0u);
    UseTestNode(statement, false, 1);
    struct Case {
        TqxFieldType type;
        TqxByteArray data;
        bool fits;
    };
    // Fixed-size types need their exact size, so an Int32 is refused with 2 bytes as well as with
    // 9. A short string starts with its length: {5, 'a', 'b'} claims five characters and brings
    // two, while {2, 'a', 'b'} agrees. Three bytes are no whole number of 16-bit characters, so
    // that wide string is refused. Memo and byte array data carry no such rule for the sizes tried
    // here.
    const Case cases[] = {
        {qxtInt32, TqxByteArray(2), false},      {qxtInt32, TqxByteArray(9), false},
        {qxtInt64, TqxByteArray(4), false},      {qxtDateTime, TqxByteArray(3), false},
        {qxtGuid, TqxByteArray(15), false},      {qxtShortString, {5, 'a', 'b'}, false},
        {qxtWideString, {'a', 0, 'b'}, false},   {qxtInterval, TqxByteArray(8), false},
        {qxtInt32, Int32Bytes(7), true},         {qxtShortString, {2, 'a', 'b'}, true},
        {qxtBlobMemo, {'a', 'b', 'c'}, true},    {qxtByteArray, {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        TqxSqlParamList params = {Param(qxptInput, c.type, c.data)};
        // The sizes are checked when the values are set. The script is never run here, so a misfit
        // can't go unnoticed until then.
        const uint32_t code = statement->SetParams(params, nullptr);
        if (c.fits)
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        else
            EXPECT_NE(code, 0u);
    }
}

TEST_F(SqlEngine, GettingParametersOfAScriptWithoutThemFails) {
    TqxAbstractStatement* statement = Alloc();
    ASSERT_EQ(Prepare(statement, u"COMMIT"), 0u);
    TqxSqlParamList params = {Param(qxptOutput, qxtInt32, {})};
    EXPECT_NE(statement->GetParams(params, nullptr), 0u);
    uint32_t code = 0;
    std::u16string text;
    // No stream was given to GetParams, so the text is fetched from the last converted exception
    // instead.
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_NE(text.find(u"Error: Attempt to get parameter on non-parameterized query"),
              std::u16string::npos)
        << qxUtf16ToUtf8(text);
}

// ---- SET PASSWORDS -----------------------------------------------------------------------------

TEST_F(SqlEngine, SetPasswordsAtTheHeadOfAScriptApplyAtPrepareAndNoOtherDoes) {
    // The list of passwords is read through the server's own session class; the abstract one is
    // used for the rest.
    auto* server = dynamic_cast<TqxServerSession*>(session);
    ASSERT_NE(server, nullptr);
    struct Case {
        const char16_t* script;
        std::vector<std::u16string> passwords; // after Prepare and after Exec alike
    };
    // Only the unbroken run of SET PASSWORDS statements at the start counts. In the first case
    // 'one' and 'two' are set and 'one' is removed, which leaves 'two'. In the second, START
    // TRANSACTION ends the run, so the later ADD changes nothing. In the last two another
    // statement comes first and no password is set at all.
    const Case cases[] = {
        {u"SET PASSWORDS 'one', 'two'; SET PASSWORDS REMOVE 'one'; START TRANSACTION; ROLLBACK",
         {u"two"}},
        {u"SET PASSWORDS 'one'; START TRANSACTION; SET PASSWORDS ADD 'two'; ROLLBACK", {u"one"}},
        {u"START TRANSACTION; SET PASSWORDS 'one'; ROLLBACK", {}},
        {u"START TRANSACTION; ROLLBACK; SET PASSWORDS 'one'; SET PASSWORDS 'two'", {}},
    };
    for (const Case& c : cases) {
        // Passwords belong to the session, which outlives each case, so what the case before left
        // is removed first.
        session->PasswordRemoveAll();
        TqxAbstractStatement* statement = Alloc();
        ASSERT_EQ(Prepare(statement, c.script), 0u) << qxTestLastError().second;
        EXPECT_EQ(server->Passwords(), c.passwords) << qxUtf16ToUtf8(c.script);
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxUtf16ToUtf8(c.script);
        // Checked again after the run: Exec must neither repeat the statements at the head nor
        // apply the later ones.
        EXPECT_EQ(server->Passwords(), c.passwords) << qxUtf16ToUtf8(c.script);
    }
}

// ---- Transactions ------------------------------------------------------------------------------

TEST_F(SqlEngine, TransactionStatementsDriveOneExplicitTransaction) {
    TqxAbstractStatement* statement = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    struct Case {
        const char16_t* script;
        const char* message;  // nullptr: succeeds
    };
    // In the first script the first START TRANSACTION succeeds and the second fails, so that run
    // stops with a transaction open. The lone COMMIT and ROLLBACK fail because no transaction is
    // open.
    const Case cases[] = {
        {u"START TRANSACTION; START TRANSACTION",
         "Explicit transaction already in progress - nested transactions are not supported"},
        {u"COMMIT", "No explicit transaction is currently in progress"},
        {u"ROLLBACK", "No explicit transaction is currently in progress"},
        {u"START TRANSACTION; ROLLBACK", nullptr},
        {u"START TRANSACTION; COMMIT WORK", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        // Every script here prepares without error; wrong nesting comes to light only when it is
        // run.
        ASSERT_EQ(Prepare(statement, c.script), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        const uint32_t code = statement->Exec(cursor, omReadOnly, &stream);
        if (c.message == nullptr) {
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        } else {
            EXPECT_NE(code, 0u);
            EXPECT_NE(FailureText(stream).find(c.message), std::string::npos)
                << FailureText(stream);
        }
        // A failing script rolls its explicit transaction back.
        EXPECT_FALSE(database->TransContext()->stcInTransaction());
    }

    // SNAPSHOT starts a snapshot transaction, which stays open after its
    // script for the next one.
    ASSERT_EQ(Prepare(statement, u"START TRANSACTION SNAPSHOT"), 0u) << qxTestLastError().second;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    EXPECT_TRUE(database->TransContext()->stcInSnapshot());
    // Preparing another script on the same statement doesn't end the open transaction, so the
    // ROLLBACK still finds it.
    ASSERT_EQ(Prepare(statement, u"ROLLBACK"), 0u);
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    EXPECT_FALSE(database->TransContext()->stcInTransaction());
}

TEST_F(SqlEngine, RowsWrittenAfterStartTransactionGoWithRollbackAndStayWithCommit) {
    TqxAbstractStatement* statement = Alloc();
    TqxSqlServerDatabaseProxy* proxy = qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
    TqxAbstractCursor* cursor = nullptr;
    // ROLLBACK goes first and the starting count is read anew in each pass. With an empty table
    // the first pass goes from 0 back to 0 and the second from 0 to 3.
    for (const char16_t* end : {u"ROLLBACK", u"COMMIT"}) {
        SCOPED_TRACE(qxUtf16ToUtf8(end));
        const uint32_t before = RecordCount();
        ASSERT_EQ(Prepare(statement, u"START TRANSACTION"), 0u);
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
        // The proxy must see the transaction the statement began, otherwise the rows posted
        // through it below would not belong to it.
        ASSERT_TRUE(proxy->GetExplicitTransInProgress());
        {
            // The inner block lets go of the table proxy before the script that ends the
            // transaction is run.
            std::unique_ptr<TqxSqlServerTableProxy> table(
                proxy->TableByName(nullptr, u"", u"T", u"", somWriteShared, true, u""));
            for (int32_t i = 0; i < 3; ++i) {
                table->Insert();
                table->FieldC(1)->SetValue(i, false, false);
                ASSERT_EQ(table->Post(false), 0u);
            }
        }
        ASSERT_EQ(Prepare(statement, end), 0u);
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
        EXPECT_FALSE(proxy->GetExplicitTransInProgress());
        // The string view makes this compare the characters; comparing the bare pointers would
        // test addresses of literals.
        EXPECT_EQ(RecordCount(), std::u16string_view(end) == u"COMMIT" ? before + 3 : before);
    }
}

TEST_F(SqlEngine, FreeingAStatementRollsItsExplicitTransactionBack) {
    TqxAbstractStatement* statement = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Prepare(statement, u"START TRANSACTION"), 0u);
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    ASSERT_TRUE(database->TransContext()->stcInTransaction());
    // Closed without COMMIT or ROLLBACK, so the freeing alone has to end the transaction, both in
    // the database's context and in the proxy.
    EXPECT_EQ(statement->Close(), 0u);
    EXPECT_FALSE(database->TransContext()->stcInTransaction());
    EXPECT_FALSE(qxSqlDatabaseProxyFor(database, 2048, dmPersistant)->GetExplicitTransInProgress());
}

TEST_F(SqlEngine, WhatTheProxyKeepsForStatementsGoesWithTheLastOfThem) {
    // A directory next to the first database's, so that the alias leads to a different database.
    const std::filesystem::path other = std::filesystem::path(dir).parent_path() / "other";
    std::filesystem::create_directories(other);
    ASSERT_EQ(session->AliasAdd(u"Other", qxUtf8ToUtf16(other.string()), false), 0u);
    TqxAbstractStatement* first = Alloc();
    TqxAbstractStatement* second = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Prepare(first, u"START TRANSACTION"), 0u);
    ASSERT_EQ(Prepare(second, u"COMMIT"), 0u);
    ASSERT_EQ(first->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    TqxSqlServerDatabaseProxy* proxy = qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
    // Looking up the other database by its alias makes the proxy open and keep it, which raises
    // the secondary count to 1.
    ASSERT_NE(proxy->GetServerDatabase(u"Other"), nullptr);
    ASSERT_EQ(proxy->SecondaryCount(), 1u);

    // The second statement did not begin the transaction, and the first is still alive, so closing
    // it must take nothing away from the proxy.
    EXPECT_EQ(second->Close(), 0u);
    EXPECT_EQ(proxy->SecondaryCount(), 1u);
    EXPECT_TRUE(proxy->GetExplicitTransInProgress());
    EXPECT_TRUE(database->TransContext()->stcInTransaction());

    // With the last statement gone the proxy gives up both the secondary database and the open
    // transaction.
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(proxy->SecondaryCount(), 0u);
    EXPECT_FALSE(proxy->GetExplicitTransInProgress());
    EXPECT_FALSE(database->TransContext()->stcInTransaction());
}

// ---- The engine component ------------------------------------------------------------------

TEST_F(SqlEngine, StoppingTheEngineFreesItsStatementsAndTheirHandlesResolveToNothing) {
    TqxAbstractStatement* first = Alloc();
    TqxAbstractStatement* second = Alloc();
    EXPECT_EQ(sql->StatementCount(), 2);
    // Both ids are copied while the objects are alive; after the stop neither pointer may be used
    // to ask for them.
    const TqxBaseID id = second->RemoteID();
    const TqxSessionID sessionId = session->RemoteID();
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(sql->StatementCount(), 1);
    sql->SetState(qxsStopped);
    EXPECT_EQ(sql->StatementCount(), 0);
    // The server engine may have stopped with it, its sessions freed.
    if (engine->State() != qxsStarted)
        session = nullptr;
    TqxAbstractStatement* found = nullptr;
    // The lookup goes by the numbers alone, so it works whether or not the session itself survived
    // the stop.
    EXPECT_EQ(TqxAbstractServerObject::LookupByID(sessionId, id, found),
              uint32_t(qxeInvalidHandle));
    EXPECT_EQ(found, nullptr);
}

TEST_F(SqlEngine, SettingsStreamConfigurationAndDictionaryMode) {
    EXPECT_EQ(sql->DisplayCategory(), u"SQL Engine");
    EXPECT_EQ(sql->StmtLogTableName(), u"QueryLog");
    EXPECT_EQ(sql->LCID(), 2048);
    sql->SetUseFieldCache(true);
    // The setter accepts true but the value stays false.
    EXPECT_FALSE(sql->UseFieldCache());
    ASSERT_TRUE(sql->Active());
    // The mode is fixed while the engine is active: the setter throws and leaves the mode as it
    // was. The inactive component below takes the change.
    EXPECT_THROW(sql->SetDictionaryMode(dmDisabled), EqxBaseException);
    EXPECT_EQ(sql->DictionaryMode(), dmPersistant);

    TqxOwnedComponent<TqxSqlEngine> other(new TqxSqlEngine(nullptr));
    other->SetName(u"Other");
    other->SetDictionaryMode(dmTemporaryGlobal);
    EXPECT_EQ(other->DictionaryMode(), dmTemporaryGlobal);
    other->SetStmtLogTableName(u"Log2");
    other->SetStmtLogPathName(u"/tmp/x");
    other->SetStmtLogging(true);
    other->SetSQLScriptFolder(u"Scripts");
    TqxMemoryStream stream;
    {
        // The writer's scope ends before the stream is rewound, so writing is finished when
        // reading starts.
        TqxWriter writer(stream);
        other->SaveSettingsToStream(writer);
    }
    TqxOwnedComponent<TqxSqlEngine> copy(new TqxSqlEngine(nullptr));
    copy->SetName(u"Other");
    stream.SetPosition(0);
    {
        TqxReader reader(stream);
        copy->LoadSettingsFromStream(reader);
    }
    EXPECT_EQ(copy->StmtLogTableName(), u"Log2");
    EXPECT_EQ(copy->StmtLogPathName(), u"/tmp/x");
    EXPECT_TRUE(copy->StmtLogging());
    EXPECT_EQ(copy->SQLScriptFolder(), u"Scripts");

    // Version 2 is not understood.
    TqxMemoryStream base;
    {
        TqxWriter writer(base);
        TqxOwnedComponent<TqxSqlEngine> plain(new TqxSqlEngine(nullptr));
        plain->SetName(u"Other");
        // The qualified call writes the base class's part only. The 2 written after it then stands
        // where the engine expects the version of its own part, which gives a stream that is well
        // formed up to that number.
        plain->TqxBaseSqlEngine::SaveSettingsToStream(writer);
        writer.WriteInteger(int32_t(2));
    }
    base.SetPosition(0);
    try {
        TqxReader reader(base);
        copy->LoadSettingsFromStream(reader);
        // Reached only when no exception came. The try block is used so that the error code can be
        // checked as well as the throw.
        ADD_FAILURE() << "version 2 read";
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), uint32_t(qxeIncompatibleStream));
    }

    // The five settings, with their labels.
    TSettings settings;
    other->GetConfigSettings(settings);
    ASSERT_GE(settings.Count(), 5);
    // The engine's five settings come after those its base classes add. With 8 settings in the
    // list, for instance, they start at index 3.
    const int first = settings.Count() - 5;
    const std::pair<const char16_t*, const char16_t*> expected[] = {
        {u"StmtLogTableName", u"Statement Log Table Name"},
        {u"StmtLogPathName", u"Statement Log Path Name"},
        {u"StmtLogging", u"Statement Logging"},
        {u"UseFieldCache", u"Use Field Cache"},
        {u"SQLScriptFolder", u"SQL Script Folder"}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(settings.GetSetting(first + i)->Name(), expected[i].first);
        EXPECT_EQ(settings.GetSetting(first + i)->PropertyName(), expected[i].first);
        EXPECT_EQ(settings.GetSetting(first + i)->_Label(), expected[i].second);
    }
}

TEST_F(SqlEngine, WithoutAnSqlEngineAServerDatabaseAllocatesNoStatement) {
    // The session is closed and its pointer cleared before the server engine goes inactive, and
    // the SQL engine is taken out only then. The fixture's database went with that session, so a
    // new one is opened below.
    session->Close();
    session = nullptr;
    engine->SetState(qxsInactive);
    engine->SetSqlEngine(nullptr);
    Start();
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
              0u);
    TqxAbstractStatement* statement = nullptr;
    // The database itself opens without an SQL engine; only allocating a statement on it is
    // refused.
    EXPECT_EQ(opened->StatementAlloc(statement, 0), uint32_t(qxeCapabilityNotSupported));
    EXPECT_EQ(statement, nullptr);
    EXPECT_EQ(qxTestLastError().second.find("An SQL Engine is required") != std::string::npos,
              true)
        << qxTestLastError().second;
}

// ---- Statement log -------------------------------------------------------------------------

class StatementLog : public SqlEngine {
protected:
    struct Row {
        int32_t id;
        bool finished;
        // Holds -1 when the column is null, so a row without a code can be told from one whose run
        // succeeded with 0.
        int32_t code;
        std::u16string error;
        std::u16string query;
    };
    std::vector<Row> Rows() {
        TqxAbstractCursor* cursor = nullptr;
        // The log is opened through the database under test, which works because the tests point
        // the log path at that database's directory.
        EXPECT_EQ(database->CursorOpen(cursor, u"QueryLog", u"", omReadOnly, smShared, 0, false),
                  0u);
        std::vector<Row> rows;
        if (cursor == nullptr)
            return rows;
        auto* wrapper = TqxInterfacedObject::Create<TqxsdCursorWrapper>(cursor, u"QueryLog", true);
        // The reference is held for the whole loop and given back by _Release after it; the
        // wrapper may not be used beyond that.
        wrapper->_AddRef();
        while (!wrapper->_Eof()) {
            const TqxVariant code = wrapper->_GetFieldByName(u"ErrorCode");
            // The values are copied out row by row, so the result doesn't depend on the wrapper or
            // the cursor.
            rows.push_back({wrapper->_GetFieldByName(u"LogID").AsInteger(),
                            wrapper->_GetFieldByName(u"Finished").AsBoolean(),
                            code.IsNull() ? -1 : code.AsInteger(), wrapper->GetBlob(u"ErrorString"),
                            wrapper->GetBlob(u"Query")});
            wrapper->_Next();
        }
        wrapper->_Release();
        return rows;
    }
};

TEST_F(StatementLog, EachRunLeavesARowAndAFailureItsCodeAndMessage) {
    sql->SetStmtLogPathName(Dir());
    sql->SetStmtLogging(true);
    TqxAbstractStatement* statement = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Prepare(statement, u"START TRANSACTION; COMMIT"), 0u);
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    ASSERT_EQ(Prepare(statement, u"#L+ COMMIT"), 0u);
    TqxMemoryStream stream;
    // The code is kept, because the log row must show the same number that the caller got.
    const uint32_t failed = statement->Exec(cursor, omReadOnly, &stream);
    ASSERT_NE(failed, 0u);
    // A refused run: its row stays unfinished.
    new TRefuseExec(statement);
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 13000u);
    // The passwords of the text are not kept.
    TqxAbstractStatement* passwords = Alloc();
    // The doubled quote in 'it''s' belongs to the literal, so two literals are masked here and not
    // three.
    ASSERT_EQ(Prepare(passwords, u"SET PASSWORDS 'secret', 'it''s'; START TRANSACTION; ROLLBACK"),
              0u);
    EXPECT_EQ(passwords->Exec(cursor, omReadOnly, nullptr), 0u);

    const std::vector<Row> rows = Rows();
    // One row for each call of Exec, in order: the successful run, the failed COMMIT, the refused
    // run and the script with passwords. Prepare alone leaves none.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_LT(rows[0].id, rows[1].id);
    EXPECT_LT(rows[1].id, rows[2].id);
    EXPECT_TRUE(rows[0].finished);
    EXPECT_EQ(rows[0].code, 0);
    EXPECT_EQ(rows[0].error, u"");
    EXPECT_EQ(rows[0].query, u"START TRANSACTION; COMMIT");
    EXPECT_TRUE(rows[1].finished);
    EXPECT_EQ(rows[1].code, int32_t(failed));
    EXPECT_NE(rows[1].error.find(u"No explicit transaction is currently in progress"),
              std::u16string::npos);
    // The failed script had its log switched on with #L+, so the log lines are kept in the error
    // text along with the message.
    EXPECT_NE(rows[1].error.find(u"SqlLog=\"[000000] Engine version: "), std::u16string::npos)
        << qxUtf16ToUtf8(rows[1].error);
    // The row is there although the run was refused, so it is written before the run starts and
    // marked finished only afterwards.
    EXPECT_FALSE(rows[2].finished);
    EXPECT_EQ(rows[3].query, u"SET PASSWORDS '****', '****'; START TRANSACTION; ROLLBACK");
}

// Logged runs on several sessions' threads while those sessions are freed
// (their statements with them) and the log is released and opened again;
// then the engine stops with statements alive. The log's session and
// database are opened under the log's padlock, while freeing a session or
// stopping frees statements under the server's list padlocks: the two may
// never wait on each other.
TEST_F(StatementLog, LoggedRunsGoOnBesideSessionsFreedAndTheEngineStopping) {
    sql->SetStmtLogPathName(Dir());
    sql->SetStmtLogging(true);
    constexpr int kThreads = 4;
    // Runs for each thread in total, shared by its two rounds: 6 in each session.
    constexpr int kRuns = 12;
    // Starts at the number of threads, so the loop below can't end before each of them has counted
    // itself out.
    std::atomic<int> running{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 2; ++round) {
                // Every round has a session, database and statement of its own, so no thread uses
                // another's objects; the engine and its log are what they share.
                TqxAbstractSession* own = nullptr;
                TqxAbstractDatabase* db = nullptr;
                TqxAbstractStatement* statement = nullptr;
                TqxAbstractCursor* cursor = nullptr;
                if (engine->SessionOpen(own, u"user", u"pw", u"direct", 0) != 0 ||
                    own->DatabaseOpen(db, u"Name", u"Main", nullptr, omReadWrite, smShared, 0) !=
                        0 ||
                    db->StatementAlloc(statement, 0) != 0 ||
                    statement->Prepare(stQuery, u"START TRANSACTION; COMMIT", nullptr) != 0) {
                    // The break leaves only the loop over the rounds. The thread still lowers the
                    // running count after it, without which the main thread would wait forever.
                    ++failures;
                    break;
                }
                for (int i = 0; i < kRuns / 2; ++i)
                    if (statement->Exec(cursor, omReadOnly, nullptr) != 0)
                        ++failures;
                // The session goes with its database and statement.
                if (own->Close() != 0)
                    ++failures;
            }
            --running;
        });
    // The log let go of and opened again by the next run, meanwhile.
    while (running.load() > 0) {
        sql->PrepareShutdown();
        // Gives the worker threads a chance to run between two releases of the log.
        std::this_thread::yield();
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0) << qxTestLastError().second;
    const std::vector<Row> rows = Rows();
    // 4 threads with 12 runs each make 48 rows. A run whose row got lost while the log was being
    // released would make the count fall short.
    EXPECT_EQ(rows.size(), size_t(kThreads * kRuns));
    std::set<int32_t> ids;
    for (const Row& row : rows)
        ids.insert(row.id);
    // The set drops duplicates, so equal sizes mean that no two runs were given the same id.
    EXPECT_EQ(ids.size(), rows.size());

    // Stopping frees the statements still alive, a logged one among them.
    TqxAbstractStatement* statement = Alloc();
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Prepare(statement, u"START TRANSACTION; COMMIT"), 0u);
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u);
    // Allocated but never prepared or run, so the stop meets both a used and an unused statement.
    Alloc();
    // The threads' statements no longer count, since closing their sessions freed them; only the
    // two allocated here are left.
    EXPECT_EQ(sql->StatementCount(), 2);
    sql->SetState(qxsStopped);
    EXPECT_EQ(sql->StatementCount(), 0);
    // When the server engine is no longer started its sessions may be gone, so the pointer is
    // cleared before the teardown.
    if (engine->State() != qxsStarted)
        session = nullptr;
}

TEST(SqlPasswordMask, TheLiteralsOfPasswordClausesAreMasked) {
    // Keywords match in either case. Masking ends with the statement, so the 'a' of the SELECT
    // stays, and keywords inside a literal or a comment start no masking. In the ENCRYPT case the
    // description is masked along with the key. An unterminated literal is masked to its end and
    // comes out with a closing quote.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"set passwords 'a', 'b'; SELECT 'a' FROM t", u"set passwords '****', '****'; SELECT 'a' FROM t"},
        {u"ALTER SYSTEMPASSWORD 'old' TO 'new'", u"ALTER SYSTEMPASSWORD '****' TO '****'"},
        {u"CREATE TABLE t (a INT) ENCRYPT WITH 'k' DESCRIPTION 'd'",
         u"CREATE TABLE t (a INT) ENCRYPT WITH '****' DESCRIPTION '****'"},
        {u"SELECT 'SET PASSWORDS' FROM t WHERE a = 'x'", u"SELECT 'SET PASSWORDS' FROM t WHERE a = 'x'"},
        {u"-- SET PASSWORDS\nSELECT 'x'", u"-- SET PASSWORDS\nSELECT 'x'"},
        {u"SET PASSWORDS 'unterminated", u"SET PASSWORDS '****'"},
    };
    for (const auto& [text, masked] : cases)
        EXPECT_EQ(qxSqlMaskPasswords(text), masked) << qxUtf16ToUtf8(text);
}

} // namespace qxsqlEngine_test
