// The stored-code dictionary on server databases in temporary folders: its
// four enciphered tables, names without regard to case, the errors of each
// kind, the refers-to checks over stored test nodes with their pass-over
// rules, the add-abort, the re-keying all or none, the disabled mode, the
// upgrade of an older table, and the SQL engine's loading of a table's
// triggers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/ddl/qxsqlObjectDef.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlTestNodes.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/ddl/qxsqlStoredCodeTestSupport.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlStoredCodeDictionary_test {

using namespace qxsql_proxy_test;
using namespace qxsql_stored_code_test;

// The values of this enumeration double as array indexes: kTables, nameDescriptions,
// sourceDescriptions and fileDescriptions are all read with a kind as subscript. The order here
// has to stay that of kTables, with sckTrigger last, because two of those arrays have no entry for
// triggers.
const TqxSqlStoredCodeKind kKinds[] = {sckProcedure, sckView, sckFunction, sckTrigger};
const char16_t* const kTables[] = {u"$SQL$PROCEDURES", u"$SQL$VIEWS", u"$SQL$FUNCTIONS",
                                   u"$SQL$TRIGGERS"};

// Each test starts with a proxy from ProxyTest whose dictionary is already built. Tests that need
// another folder, open mode or transaction make a second database with Fresh and ask for a proxy
// on it themselves.
class SqlStoredCodeDictionary : public ProxyTest {
protected:
    void SetUp() override {
        // Both registrations come before the base SetUp, so the classes are known by the time the
        // proxy and its dictionary exist. The stored test nodes must be known to the compiled-node
        // stream before a test reads one back.
        qxRegisterSqlDdlClasses();
        qxTestRegisterStoredNodes();
        ProxyTest::SetUp();
        ASSERT_NE(proxy, nullptr);
        // The cast gives null for a missing dictionary as well as for one of another class. The
        // assertion below then fails SetUp, and the test framework skips the test body instead of
        // running it on a null pointer.
        dictionary = dynamic_cast<TqxSqlServerPSMDictionary*>(proxy->FPsmDictionary);
        ASSERT_NE(dictionary, nullptr);
    }

    // Takes the list over and frees it on return. Converting to UTF-8 strings lets a whole list be
    // compared with a vector literal and printed readably on failure.
    static std::vector<std::string> Names(std::unique_ptr<TqxFastStringListIC> aList) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < aList->Count(); ++i)
            names.push_back(u8(aList->Strings(i)));
        return names;
    }
    // Whether a cursor opens the table with only aPassword known.
    bool Opens(TqxAbstractDatabase& aDatabase, std::u16string_view aTable,
               std::u16string_view aPassword) {
        // A password the session remembers could open the table whatever aPassword says, so the
        // session's passwords are dropped first. This lasts beyond the call: later steps of a test
        // run without them too.
        session->PasswordRemoveAll();
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = aDatabase.CursorOpen(cursor, aTable, aPassword, omReadOnly,
                                                   smShared, 0, true);
        // The cursor stays null when the open fails. When it succeeds it is freed here, so the
        // probe leaves no extra cursor on a table the dictionary is also using.
        if (cursor)
            cursor->Free();
        return code == 0;
    }
    // A database on a new folder of the test's, opened by an alias of its
    // name.
    TqxServerDatabase* Fresh(std::u16string_view aName, TqxOpenMode aMode = omReadWrite) {
        // aName serves as folder, alias and database name at once, so calls within one test need
        // different names. The caller frees the returned database.
        const std::u16string path = Dir() + u"/" + std::u16string(aName);
        std::filesystem::create_directories(qxUtf16ToUtf8(path));
        // The checks are EXPECT and not ASSERT because a fatal assertion returns without a value
        // and cannot be used in a function that returns one. If opening fails, opened stays null,
        // the cast passes the null on, and callers catch it with their own assertion.
        EXPECT_EQ(session->AliasAdd(aName, path, false), 0u) << qxTestLastError().second;
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(session->DatabaseOpen(opened, u"Name", aName, nullptr, aMode, smShared, 0), 0u)
            << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(opened);
    }

    // Borrowed from the proxy, so it must not be deleted here or used once the proxy is gone.
    TqxSqlServerPSMDictionary* dictionary = nullptr;
};

// ---- The tables -------------------------------------------------------------------------------

TEST_F(SqlStoredCodeDictionary, AFreshDatabaseGetsTheFourEncipheredTablesOnce) {
    EXPECT_EQ(proxy->CreatedPsmDictionary(), dictionary);
    EXPECT_EQ(dictionary->Mode(), dmPersistant);
    // One expected column. The arrays below are in column order, since they are compared with the
    // stored fields by position.
    struct Field {
        const char16_t* name;
        TqxFieldType type;
        int32_t units;
        bool required;
        const char16_t* description; // nullptr: the kind's own
    };
    const Field five[] = {
        {u"Name", qxtNullString, 128, true, nullptr},
        {u"Description", qxtWideString, 128, false, u"A descriptive explanation"},
        {u"Code", qxtBlob, 0, false, u"The actual code"},
        {u"Source", qxtBlobWideMemo, 0, false, nullptr},
        {u"Filler", qxtByteArray, 16, false, u"Empty spaced for future enhancements"},
    };
    // Every trigger column has its own description. That keeps the lookup further down from
    // indexing nameDescriptions or sourceDescriptions with sckTrigger, for which they have no
    // entry.
    const Field eight[] = {
        {u"Name", qxtNullString, 128, true, u"The name of the trigger"},
        {u"Target", qxtNullString, 128, true, u"The name of the target table for the trigger"},
        {u"Description", qxtWideString, 128, false, u"A descriptive explanation"},
        {u"Code", qxtBlob, 0, false, u"The actual code"},
        {u"Source", qxtBlobWideMemo, 0, false,
         u"The SQL source block the trigger was defined with"},
        {u"Order", qxtWord32, 4, false,
         u"Firing order. Zero is first. Placeholder - not currently utilized."},
        {u"Disabled", qxtBoolean, 0, false, // the engine keeps no size for a Boolean
         u"When true, prevents the trigger from firing. Placeholder - not currently utilized."},
        {u"Filler", qxtByteArray, 16, false, u"Empty spaced for future enhancements"},
    };
    const char16_t* const nameDescriptions[] = {u"The name of the stored procedure",
                                                u"The name of the view",
                                                u"The name of the function"};
    const char16_t* const sourceDescriptions[] = {
        u"The SQL source block the procedure was defined with",
        u"The SQL source block the view was defined with",
        u"The SQL source block the function was defined with"};
    const char16_t* const fileDescriptions[] = {u"Stored procedures", u"Views", u"Functions",
                                                u"Triggers"};
    for (TqxSqlStoredCodeKind k : kKinds) {
        SCOPED_TRACE(u8(kTables[k]));
        const TqxDataDictionary& stored = *dictionary->Table(k)->GetCursor()->_Dictionary();
        const bool trigger = k == sckTrigger;
        const Field* fields = trigger ? eight : five;
        TqxFieldsDescriptor& got = *stored.FieldsDescriptor();
        // Has to be fatal: the loop runs to the stored field count, and a table with more columns
        // than expected would read past the end of five or eight.
        ASSERT_EQ(got.FieldCount(), trigger ? 8 : 5);
        for (int32_t i = 0; i < got.FieldCount(); ++i) {
            const Field& want = fields[i];
            TqxFieldDescriptor& field = *got.Field(i);
            EXPECT_EQ(u8(field.Name()), u8(want.name));
            EXPECT_EQ(field.GetFieldType(), want.type) << u8(want.name);
            EXPECT_EQ(field.Units(), want.units) << u8(want.name);
            EXPECT_EQ(field.Required(), want.required) << u8(want.name);
            // Only Name (i = 0) and Source (i = 3) of the five-column layout leave the description
            // null. For sckView, i = 0 gives "The name of the view" and i = 3 gives "The SQL
            // source block the view was defined with".
            const char16_t* description =
                want.description ? want.description
                : i == 0         ? nameDescriptions[k]
                                 : sourceDescriptions[k];
            EXPECT_EQ(u8(field.Description()), u8(description)) << u8(want.name);
        }
        TqxMainIndicesDescriptor& indices = *stored.IndicesDescriptor();
        // A missing index comes back as a negative number, as the check for "ixTarget" on the
        // other tables relies on. The fatal check must therefore come before the number is used as
        // a subscript.
        const int32_t name = indices.GetIndexFromName(u"ixName");
        ASSERT_GE(name, 0);
        EXPECT_EQ(indices.Index(name)->Dups(), idNone);
        const int32_t target = indices.GetIndexFromName(u"ixTarget");
        if (trigger) {
            ASSERT_GE(target, 0);
            // Several triggers may share one target table, so this index admits duplicates, while
            // "ixName" keeps a name unique within its table.
            EXPECT_EQ(indices.Index(target)->Dups(), idAll);
        } else {
            EXPECT_LT(target, 0);
        }
        TqxFileDescriptor& file = *stored.FilesDescriptor()->File(0);
        EXPECT_EQ(file.BlockSize(), qxbs4k);
        EXPECT_EQ(file.InitialSize(), 4);
        EXPECT_EQ(file.GrowSize(), 1);
        EXPECT_EQ(u8(file.Description()), u8(fileDescriptions[k]));
        EXPECT_TRUE(qxSameTextAscii(stored.EncryptionEngine(), u"ma2unckohgq"));
        // Enciphered: no cursor without the system password.
        EXPECT_FALSE(Opens(*database, kTables[k], u""));
        // The counterpart of the refusal above: the same open succeeds once the password is given,
        // so the refusal came from the password and not from the dictionary already having the
        // table open.
        EXPECT_TRUE(Opens(*database, kTables[k], qxSqlBuiltInSystemPassword));
        EXPECT_EQ(u8(dictionary->Table(k)->IndexName(dictionary->Table(k)->GetCurrentIndexIndex())),
                  "ixName");
    }

    // Another database on the folder opens the same tables and makes none.
    qxTestStore(*dictionary, sckFunction, u"Kept", {});
    TStringList before;
    ASSERT_EQ(database->TableGetList(before), 0u);
    TqxServerDatabase* again = OpenDatabase(u"Main");
    ASSERT_NE(again, database);
    auto* other = dynamic_cast<TqxSqlServerPSMDictionary*>(
        qxSqlDatabaseProxyFor(again, 1045, dmPersistant)->FPsmDictionary);
    ASSERT_NE(other, nullptr);
    TStringList after;
    ASSERT_EQ(again->TableGetList(after), 0u);
    EXPECT_EQ(after.Count(), before.Count());
    {
        // The inner block ends the lock before the database is freed, because the lock refers to a
        // dictionary reached through that database's proxy.
        TqxSqlPSMDictionaryLock lock(*other);
        EXPECT_TRUE(other->FunctionExists(u"kept"));
    }
    again->Free();
}

TEST_F(SqlStoredCodeDictionary, AReadOnlyDatabaseWithoutTheTablesFailsUnlessDisabled) {
    TqxServerDatabase* readOnly = Fresh(u"ro", omReadOnly);
    ASSERT_NE(readOnly, nullptr);
    try {
        qxSqlDatabaseProxyFor(readOnly, 1045, dmPersistant);
        ADD_FAILURE() << "no failure";
    } catch (const EqxSqlPSMException& e) {
        EXPECT_EQ(e.GetErrorCode(), 10503u);
        EXPECT_EQ(u8(e.GetErrorString()),
                  "One or more system tables can not be opened. Encrypted but no or wrong "
                  "password, or check that file access is not read only?");
    }
    // The same database object is used again after the failed attempt, so the exception must not
    // leave behind a half-made proxy that would stand in the way of this one.
    TqxSqlServerDatabaseProxy* disabledProxy = qxSqlDatabaseProxyFor(readOnly, 1045, dmDisabled);
    auto* disabled = dynamic_cast<TqxSqlServerPSMDictionary*>(disabledProxy->FPsmDictionary);
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(disabled->Mode(), dmDisabled);
    disabled->Lock();
    std::u16string a, b, c, name;
    // In disabled mode questions are answered as if nothing were stored: false, or an empty list
    // that is still a valid object. Adding, loading, dropping and changing the password raise the
    // error in refused instead.
    EXPECT_FALSE(disabled->FunctionExists(u"f"));
    EXPECT_FALSE(disabled->ProcedureExists(u"f"));
    EXPECT_FALSE(disabled->TriggerExists(u"f"));
    EXPECT_FALSE(disabled->ViewExists(u"f"));
    EXPECT_FALSE(disabled->FunctionQueryInfo(u"f", a, b));
    EXPECT_FALSE(disabled->TriggerQueryInfo(u"f", a, b, c));
    EXPECT_EQ(disabled->FunctionList()->Count(), 0);
    EXPECT_EQ(disabled->GetTriggerList()->Count(), 0);
    EXPECT_EQ(disabled->TriggerListByTarget(u"t")->Count(), 0);
    EXPECT_FALSE(disabled->AnyViewRefersTo(u"t", name));
    EXPECT_FALSE(disabled->AnyTriggerRefersTo(u"t", u"c", name));
    const std::pair<uint32_t, std::string> refused{
        12289u, "PSM Dictionary mode has been set to dmDisabled"};
    // The delete matters only if the call wrongly returns a stream: it is then released and the
    // comparison fails for want of an error.
    EXPECT_EQ(engineError([&] { delete disabled->FunctionAddBegin(u"f"); }), refused);
    EXPECT_EQ(engineError([&] { disabled->ViewAddEnd(u"f", u"", u"", new TqxMemoryStream); }),
              refused);
    EXPECT_EQ(engineError([&] { disabled->ProcedureDrop(u"f"); }), refused);
    EXPECT_EQ(engineError([&] { delete disabled->TriggerLoadBegin(u"f"); }), refused);
    EXPECT_EQ(engineError([&] { disabled->ChangeSystemPassword(u"", u"x"); }), refused);
    disabled->Unlock();
    readOnly->Free();
}

TEST_F(SqlStoredCodeDictionary, ASnapshotTransactionGivesADisabledDictionaryWithoutTables) {
    TqxServerDatabase* snapshot = Fresh(u"snap");
    ASSERT_NE(snapshot, nullptr);
    // The transaction must be running before the proxy is asked for, since the mode is settled
    // when the dictionary is made: dmPersistant is requested below and dmDisabled comes out.
    ASSERT_EQ(snapshot->TransContext()->stcTransactionStart(false, true, false, false, false), 0u)
        << qxTestLastError().second;
    auto* disabled = dynamic_cast<TqxSqlServerPSMDictionary*>(
        qxSqlDatabaseProxyFor(snapshot, 1045, dmPersistant)->FPsmDictionary);
    ASSERT_NE(disabled, nullptr);
    EXPECT_EQ(disabled->Mode(), dmDisabled);
    for (TqxSqlStoredCodeKind k : kKinds)
        EXPECT_EQ(disabled->Table(k), nullptr);
    // Ended before the tables are listed, so the empty list describes the database itself and not
    // just what the snapshot could see.
    EXPECT_EQ(snapshot->TransContext()->stcTransactionRollback(), 0u);
    TStringList tables;
    ASSERT_EQ(snapshot->TableGetList(tables), 0u);
    EXPECT_EQ(tables.Count(), 0);
    snapshot->Free();
}

TEST_F(SqlStoredCodeDictionary, AnOlderNameColumnIsRestructuredOrItsFailureRaised) {
    // An older string type of the column is restructured into the current
    // one and the table keeps its rows; a table without the column names
    // it.
    struct Case {
        const char16_t* folder;
        TqxFieldType nameType;
        const char16_t* nameColumn;
        // "(nothing raised)" is the text engineError gives when the call ends without an
        // exception, so the successful upgrade and the failure can share one comparison.
        std::string error;
    };
    const Case cases[] = {
        {u"wide", qxtWideString, u"Name", "(nothing raised)"},
        {u"noname", qxtNullString, u"Label",
         "Internal error. System table field not found:Name"},
    };
    for (const Case& c : cases) {
        TqxServerDatabase* older = Fresh(c.folder);
        ASSERT_NE(older, nullptr);
        TqxDataDictionary old;
        TqxFieldsDescriptor& f = *old.FieldsDescriptor();
        // The hand-made table has only a name column and Code, far fewer than the current layout.
        // The first case differs in the type of the name column, the second in its name while the
        // type is already the current one.
        f.AddField(c.nameColumn, u"", c.nameType, 128, 0, true);
        f.AddField(u"Code", u"", qxtBlob, 0, 0, false);
        ASSERT_EQ(older->TableBuild(false, u"$SQL$FUNCTIONS", u"", old, tsPersistent, true), 0u)
            << qxTestLastError().second;
        {
            TqxAbstractCursor* cursor = nullptr;
            ASSERT_EQ(older->CursorOpen(cursor, u"$SQL$FUNCTIONS", u"", omReadWrite, smShared, 0,
                                        true),
                      0u);
            std::vector<uint8_t> record(size_t(f.GetRecordLength()));
            // The buffer is raw bytes, so it is brought to the state of an empty record before the
            // name goes in; doing it afterwards would lose the name. Code may stay unset because
            // it is not a required column.
            f.InitRecord(record.data());
            f.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(u"stara"));
            ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u);
            // Freed before the proxy is requested, so that no cursor of the test holds the table
            // while it is being restructured.
            cursor->Free();
        }
        EXPECT_EQ(engineError([&] { qxSqlDatabaseProxyFor(older, 1045, dmPersistant); }).second,
                  c.error);
        // Only the wide-string case gets this far with a usable table. It must now have the
        // current column type and still hold the single row inserted above.
        if (c.nameType != qxtNullString) {
            TqxDataDictionary now;
            ASSERT_EQ(older->sdTableGetDictionary(u"$SQL$FUNCTIONS", u"", now), 0u);
            EXPECT_EQ(now.FieldsDescriptor()->Field(0)->GetFieldType(), qxtNullString);
            TqxAbstractCursor* cursor = nullptr;
            ASSERT_EQ(older->CursorOpen(cursor, u"$SQL$FUNCTIONS", u"", omReadOnly, smShared, 0,
                                        true),
                      0u);
            uint32_t count = 0;
            EXPECT_EQ(cursor->GetRecordCount(count, false), 0u);
            EXPECT_EQ(count, 1u);
            cursor->Free();
        }
        older->Free();
    }
}

// ---- Names and their errors -------------------------------------------------------------------

TEST_F(SqlStoredCodeDictionary, NamesAreFoundWithoutRegardToCaseAndMistakesAreNamed) {
    qxTestStore(*dictionary, sckFunction, u"FOO", {});
    qxTestStore(*dictionary, sckFunction, u"bar", {});
    qxTestStore(*dictionary, sckTrigger, u"Trg", {}, u"Orders");
    TqxSqlPSMDictionaryLock lock(*dictionary);
    EXPECT_TRUE(dictionary->FunctionExists(u"Foo"));
    // Each kind has a table of its own, so a function's name is not found among procedures, and
    // may be used again there.
    EXPECT_FALSE(dictionary->ProcedureExists(u"Foo"));
    EXPECT_TRUE(dictionary->TriggerExists(u"TRG"));
    // The list follows an order without regard to case. By character code "FOO" would come first,
    // since capital F is 0x46 and small b is 0x62.
    EXPECT_EQ(Names(dictionary->FunctionList()), (std::vector<std::string>{"bar", "FOO"}));
    std::u16string description, source, target;
    ASSERT_TRUE(dictionary->FunctionQueryInfo(u"foo", description, source));
    EXPECT_EQ(u8(description), "about");
    EXPECT_EQ(u8(source), "source of FOO");
    ASSERT_TRUE(dictionary->TriggerQueryInfo(u"trg", target, description, source));
    EXPECT_EQ(u8(target), "Orders");
    EXPECT_FALSE(dictionary->ViewQueryInfo(u"foo", description, source));

    struct Case {
        std::function<void()> call;
        std::string error;
    };
    // The inner lambda copies k and n because they are parameters of the outer one and are gone by
    // the time the case runs. The names are literals, so the copied views stay valid.
    auto begin = [&](TqxSqlStoredCodeKind k, std::u16string_view n) {
        return [&, k, n] { delete qxTestAddBegin(*dictionary, k, n); };
    };
    // The messages repeat the name as the caller spelt it: the function is stored as "FOO", yet
    // the duplicate is reported as "foo".
    const Case cases[] = {
        {begin(sckFunction, u"foo"), "Error in FunctionAddBegin: Function already exists: foo"},
        {begin(sckTrigger, u"trg"), "Error in TriggerAddBegin: Trigger already exists: trg"},
        {begin(sckFunction, u""), "Function name cannot be blank"},
        {begin(sckProcedure, u""), "Procedure name cannot be blank"},
        {begin(sckTrigger, u""), "Trigger name cannot be blank"},
        {begin(sckView, u""), "View name cannot be blank"},
        {[&] { delete dictionary->FunctionLoadBegin(u"none"); }, "Error loading function none"},
        {[&] { delete dictionary->ProcedureLoadBegin(u"none"); }, "Error loading procedure none"},
        {[&] { delete dictionary->TriggerLoadBegin(u"none"); }, "Error loading trigger none"},
        {[&] { delete dictionary->ViewLoadBegin(u"none"); }, "Error loading view none"},
        {[&] { dictionary->FunctionDrop(u"none"); }, "Function none was not found"},
        {[&] { dictionary->ProcedureDrop(u"none"); }, "Procedure none was not found"},
        {[&] { dictionary->TriggerDrop(u"none"); }, "Trigger none was not found"},
        {[&] { dictionary->ViewDrop(u"none"); }, "View none was not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engineError(c.call).second, c.error);

    // A load gives the stored bytes back; a drop frees the name.
    TStream* stream = dictionary->FunctionLoadBegin(u"Foo");
    TqxSqlPSMReader reader(*stream);
    std::unique_ptr<TqxSqlNode> node(reader.ReadNode(nullptr));
    // A stream from a load goes back to the dictionary through the matching LoadEnd and is not
    // deleted by the caller. That happens only after the node has been read, and the node outlives
    // the stream.
    dictionary->FunctionLoadEnd(stream);
    EXPECT_NE(dynamic_cast<TqxTestStoredRoutine*>(node.get()), nullptr);
    dictionary->FunctionDrop(u"foo");
    EXPECT_FALSE(dictionary->FunctionExists(u"FOO"));
    EXPECT_EQ(Names(dictionary->FunctionList()), (std::vector<std::string>{"bar"}));
}

TEST_F(SqlStoredCodeDictionary, AnAbortedAddLeavesNoRowAndTheNameFree) {
    TqxSqlPSMDictionaryLock lock(*dictionary);
    for (TqxSqlStoredCodeKind k : kKinds) {
        TStream* stream = qxTestAddBegin(*dictionary, k, u"half");
        // Something is written before the abort, so the test covers giving up a half-written
        // object and not just an empty one.
        stream->WriteBuffer("\xFF\x01", 2);
        switch (k) {
        case sckProcedure: dictionary->ProcedureAddAbort(u"half", stream); break;
        case sckView: dictionary->ViewAddAbort(u"half", stream); break;
        case sckFunction: dictionary->FunctionAddAbort(u"half", stream); break;
        case sckTrigger: dictionary->TriggerAddAbort(u"half", stream); break;
        }
        EXPECT_EQ(dictionary->Table(k)->GetRecordCount(), 0u) << u8(kTables[k]);
    }
    EXPECT_FALSE(dictionary->FunctionExists(u"half"));
    // qxTestStore takes the dictionary's lock while this test already holds it, so the lock must
    // be re-entrant on one thread.
    qxTestStore(*dictionary, sckFunction, u"half", {});
    EXPECT_TRUE(dictionary->FunctionExists(u"half"));
}

// ---- Dependencies -----------------------------------------------------------------------------

TEST_F(SqlStoredCodeDictionary, RefersToNamesTheFirstReferrerAndPassesOverByItsRules) {
    qxTestStore(*dictionary, sckProcedure, u"T", {u"T"});
    // Refers to the table only through a column. The table form compares the whole reference, so
    // "T.c" does not equal "t" and the search for "t" goes on to p3; the column form asks for
    // "t.C" and finds this one.
    qxTestStore(*dictionary, sckProcedure, u"p2", {u"u", u"T.c"});
    qxTestStore(*dictionary, sckProcedure, u"p3", {u"t"});
    qxTestStore(*dictionary, sckView, u"t", {u"T"});
    qxTestStore(*dictionary, sckView, u"broken", {}, u"", "not a node");
    qxTestStore(*dictionary, sckFunction, u"self", {u"T"});
    qxTestStore(*dictionary, sckFunction, u"other", {u"T"});
    qxTestStore(*dictionary, sckTrigger, u"trg", {u"T"}, u"T");
    TqxSqlPSMDictionaryLock lock(*dictionary);
    std::u16string name;
    // A procedure named like the table is passed over, the next is named.
    ASSERT_TRUE(dictionary->AnyProcedureRefersTo(u"t", name));
    EXPECT_EQ(u8(name), "p3");
    // A view named like the table is passed over, an unreadable one too.
    name.clear();
    EXPECT_FALSE(dictionary->AnyViewRefersTo(u"T", name));
    // A function passes over the name it is given.
    name = u"OTHER";
    // name goes in as the function to leave out and comes back as the referrer found. Both self
    // and other refer to T, so leaving out "OTHER" yields self, and leaving out "self" yields
    // other.
    ASSERT_TRUE(dictionary->AnyFunctionRefersTo(u"t", name));
    EXPECT_EQ(u8(name), "self");
    name = u"self";
    ASSERT_TRUE(dictionary->AnyFunctionRefersTo(u"t", name));
    EXPECT_EQ(u8(name), "other");
    // Triggers pass over nothing.
    ASSERT_TRUE(dictionary->AnyTriggerRefersTo(u"T", name));
    EXPECT_EQ(u8(name), "trg");
    // Only the procedure p2 refers to "u", and triggers are searched in their own table.
    EXPECT_FALSE(dictionary->AnyTriggerRefersTo(u"u", name));
    // The column forms pass over nothing.
    ASSERT_TRUE(dictionary->AnyProcedureRefersTo(u"t", u"C", name));
    EXPECT_EQ(u8(name), "p2");
    // The functions refer to the table as "T", which does not match "t.c": a reference to a table
    // does not count as one to each of its columns.
    EXPECT_FALSE(dictionary->AnyFunctionRefersTo(u"t", u"c", name));
    // Read failures: a view's only in the table form; any other's always.
    EXPECT_EQ(engineError([&] { dictionary->AnyViewRefersTo(u"t", u"c", name); }).first,
              uint32_t(qxeIncompatibleStream));
    // Stored only now because an unreadable function would disturb the function lookups above. No
    // function refers to "nothing", so the search cannot stop at a match before it reaches these
    // bytes.
    qxTestStore(*dictionary, sckFunction, u"damaged", {}, u"", "\xFF\x01");
    EXPECT_EQ(engineError([&] {
                  std::u16string none;
                  dictionary->AnyFunctionRefersTo(u"nothing", none);
              }).first,
              uint32_t(qxeIncompatibleStream));
    // Every load was given back: the next lookup works on "ixName".
    EXPECT_TRUE(dictionary->FunctionExists(u"OTHER"));
}

// Cannot read the second row it walks.
class TUnreadableDictionary : public TqxSqlServerPSMDictionary {
public:
    using TqxSqlServerPSMDictionary::TqxSqlServerPSMDictionary;

protected:
    std::u16string RowName(TqxSqlServerTableProxy& aTable) override {
        // Counts over the life of the object and not per list: the first row reads normally, the
        // second raises, and any later one reads normally again.
        if (++rows_ == 2)
            throw EqxInternalSQLException(u"unreadable");
        return TqxSqlServerPSMDictionary::RowName(aTable);
    }

private:
    int rows_ = 0;
};

TEST_F(SqlStoredCodeDictionary, TriggersAreListedByTargetAndIxNameStaysCurrent) {
    // Added before A_trg and listed before it under the target, although it sorts after it by
    // name. The differing case of "Orders" and "ORDERS" does not split the two rows.
    qxTestStore(*dictionary, sckTrigger, u"b_trg", {}, u"Orders");
    qxTestStore(*dictionary, sckTrigger, u"A_trg", {}, u"ORDERS");
    qxTestStore(*dictionary, sckTrigger, u"c_trg", {}, u"Items");
    TqxSqlPSMDictionaryLock lock(*dictionary);
    // In the order of "ixTarget": rows of one target as they were added.
    EXPECT_EQ(Names(dictionary->TriggerListByTarget(u"orders")),
              (std::vector<std::string>{"b_trg", "A_trg"}));
    TqxSqlServerTableProxy& table = *dictionary->Table(sckTrigger);
    // Listing by target walks "ixTarget", so it has to put "ixName" back afterwards; the lookups
    // by name depend on it being current.
    EXPECT_EQ(u8(table.IndexName(table.GetCurrentIndexIndex())), "ixName");
    EXPECT_EQ(Names(dictionary->GetTriggerList()),
              (std::vector<std::string>{"A_trg", "b_trg", "c_trg"}));

    // A row that cannot be read fails the list, and "ixName" is current
    // again for the next lookup.
    TUnreadableDictionary unreadable(proxy, dmPersistant);
    TqxSqlPSMDictionaryLock unreadableLock(unreadable);
    // The target must have at least two rows, or the counter in RowName would not reach the
    // failure.
    EXPECT_EQ(engineError([&] { unreadable.TriggerListByTarget(u"ORDERS"); }).second, "unreadable");
    TqxSqlServerTableProxy& other = *unreadable.Table(sckTrigger);
    EXPECT_EQ(u8(other.IndexName(other.GetCurrentIndexIndex())), "ixName");
    EXPECT_TRUE(unreadable.TriggerExists(u"C_TRG"));
}

// ---- The system password ----------------------------------------------------------------------

// Fails the re-keying of the third table once.
class TFailingDictionary : public TqxSqlServerPSMDictionary {
public:
    using TqxSqlServerPSMDictionary::TqxSqlServerPSMDictionary;
    int calls = 0;

protected:
    uint32_t ChangeTablePassword(TqxSqlServerTableProxy& aTable,
                                 std::u16string_view aPassword) override {
        // Only the third call fails. Calls four and five, which give the first two tables their
        // old password back, must go through to the real method.
        if (++calls == 3)
            return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported, u"refused");
        return TqxSqlServerPSMDictionary::ChangeTablePassword(aTable, aPassword);
    }
};

TEST_F(SqlStoredCodeDictionary, ChangeSystemPasswordReKeysAllFourTablesOrNone) {
    {
        // Kept in a block of its own so that this dictionary is gone before the passwords are
        // tried on the tables.
        TFailingDictionary failing(proxy, dmPersistant);
        EXPECT_EQ(engineError([&] { failing.ChangeSystemPassword(u"any", u"nowe"); }),
                  (std::pair<uint32_t, std::string>{12289u, "refused"}));
        EXPECT_EQ(failing.calls, 5); // three tried, two given back
    }
    for (const char16_t* table : kTables) {
        // Both directions are checked on all four tables, which covers the two changed and changed
        // back, the one that failed and the one not reached.
        EXPECT_TRUE(Opens(*database, table, qxSqlBuiltInSystemPassword)) << u8(table);
        EXPECT_FALSE(Opens(*database, table, u"nowe")) << u8(table);
    }

    dictionary->ChangeSystemPassword(u"any", u"nowe");
    for (const char16_t* table : kTables) {
        EXPECT_TRUE(Opens(*database, table, u"nowe")) << u8(table);
        EXPECT_FALSE(Opens(*database, table, qxSqlBuiltInSystemPassword)) << u8(table);
    }
    // The dictionary goes on working on the re-keyed tables.
    qxTestStore(*dictionary, sckView, u"v", {});
    TqxSqlPSMDictionaryLock lock(*dictionary);
    EXPECT_TRUE(dictionary->ViewExists(u"V"));
}

// ---- Triggers of a table for the SQL engine ---------------------------------------------------

TEST_F(SqlStoredCodeDictionary, TheSqlEngineLoadsATablesTriggers) {
    // The names run against the order of adding on purpose: this trigger refers to x and must come
    // out at index 0, so the list follows the order of adding within the target and not the names.
    qxTestStore(*dictionary, sckTrigger, u"second", {u"x"}, u"Orders");
    qxTestStore(*dictionary, sckTrigger, u"first", {u"y"}, u"orders");
    qxTestStore(*dictionary, sckTrigger, u"elsewhere", {}, u"Items");
    TqxOwnedComponent<TqxSqlEngine> engine(new TqxSqlEngine(nullptr));
    std::unique_ptr<std::vector<std::unique_ptr<TqxSqlNode>>> list;
    // The blanks around the name and its capitals must not matter: it has to match both "Orders"
    // and "orders".
    ASSERT_TRUE(engine->LoadTriggersForTable(proxy, u"  ORDERS ", list));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    // The static cast holds because qxTestStore writes a TqxTestStoredRoutine for every kind but
    // views. at(0) throws if the references were lost between saving and loading.
    EXPECT_EQ(u8(static_cast<TqxTestStoredRoutine&>(*(*list)[0]).refs_.at(0)), "x");
    EXPECT_EQ(u8(static_cast<TqxTestStoredRoutine&>(*(*list)[1]).refs_.at(0)), "y");

    // A table without triggers gives false and also clears the list, which still held the two
    // triggers from the call above.
    EXPECT_FALSE(engine->LoadTriggersForTable(proxy, u"Customers", list));
    EXPECT_EQ(list, nullptr);
    // A list that is not null is put in first to tell the two false results apart: for a name such
    // as UnnamedTable7 the engine returns without touching the list, while for Customers it reset
    // it.
    list = std::make_unique<std::vector<std::unique_ptr<TqxSqlNode>>>();
    EXPECT_FALSE(engine->LoadTriggersForTable(proxy, u" UnnamedTable7", list));
    EXPECT_NE(list, nullptr);
    // The dictionary's lock was left.
    std::thread other([&] {
        // Taken on another thread because this one could re-enter a lock it still held and notice
        // nothing. Had the engine kept the lock, the join below would not return.
        TqxSqlPSMDictionaryLock lock(*dictionary);
    });
    other.join();
}

} // namespace qxsqlStoredCodeDictionary_test
