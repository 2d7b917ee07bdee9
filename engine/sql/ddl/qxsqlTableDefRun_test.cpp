// CREATE TABLE, CREATE INDEX, DROP INDEX and DROP TABLE run through the SQL
// engine's Prepare and Exec on a server database in a temporary folder; what
// they made is read back from the tables' dictionaries.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllError.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sql/ddl/qxsqlDdlTestSupport.h"
#include "engine/sql/ddl/qxsqlStoredCodeTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlTableDefRun_test {

using namespace qxsr_test;
using namespace qxsql_stored_code_test;

// Turns the engine's UTF-16 text into UTF-8, so that it can be joined to std::string, compared
// with narrow literals and printed in a failed check.
std::string u8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// A started server engine with the SQL engine and the definitions' builders,
// the server database "db" by the alias "Main", one statement on it.
class SqlTableDefRun : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    // Stands in for the base fixture's version without calling it, so both registrations have to
    // be made here.
    void SetBuilders() override {
        qxTestSetDdlBuilders();
        qxTestRegisterStoredNodes();
    }

    // The cast yields null for a dictionary of another class and the result is dereferenced at
    // once, so the proxy must hold the server's stored code dictionary.
    TqxSqlServerPSMDictionary& Dictionary() {
        return *dynamic_cast<TqxSqlServerPSMDictionary*>(Proxy()->FPsmDictionary);
    }
    // Each call asks the database for the dictionary again. One taken before a statement does not
    // show what the statement changed, so tests read it anew after a change. A failed read is
    // reported with the table's name, and the test goes on, as a function that returns a value
    // cannot use ASSERT.
    std::unique_ptr<TqxDataDictionary> Dict(std::u16string_view aName) {
        auto dictionary = std::make_unique<TqxDataDictionary>();
        EXPECT_EQ(database->TableGetDictionary(aName, u"", *dictionary), 0u) << u8(aName);
        return dictionary;
    }
    // Looks in the fixture's own database; a table of the same name under another alias is not
    // seen, which the test of the AS form relies on.
    bool Exists(std::u16string_view aName) { return Proxy()->TableExists(aName, u""); }
    // The names of the table's fields in order, joined by blanks.
    std::string Fields(std::u16string_view aName) {
        // Held in a local for the whole loop, because the field descriptors belong to it.
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string names;
        for (int32_t i = 0; i < d->FieldsDescriptor()->FieldCount(); ++i)
            names += (i ? " " : "") + u8(d->FieldsDescriptor()->Field(i)->Name());
        return names;
    }
    // The reference points into aDict and must not outlive it. The name has to be one of the
    // table's fields, since the number found for it is used as an index without a check.
    TqxFieldDescriptor& Field(TqxDataDictionary& aDict, std::u16string_view aName) {
        return *aDict.FieldsDescriptor()->Field(aDict.GetFieldFromName(aName));
    }
    // The names of the table's indices (the record-order index left out).
    std::string Indices(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        std::string names;
        // A table without an indices descriptor reads as one without indices. The blank depends on
        // the text gathered so far and not on i, because the entry left out may be the first one.
        const TqxMainIndicesDescriptor* indices = d->IndicesDescriptor();
        for (int32_t i = 0; indices && i < indices->IndexCount(); ++i)
            if (indices->Index(i)->Name() != u"Sequential Access Index")
                names += (names.empty() ? "" : " ") + u8(indices->Index(i)->Name());
        return names;
    }
    // Gives an empty string when the default index number is negative. Unlike Indices, it does
    // name the record-order index, as "Sequential Access Index".
    std::string DefaultIndex(std::u16string_view aName) {
        std::unique_ptr<TqxDataDictionary> d = Dict(aName);
        const int32_t index = d->IndicesDescriptor()->DefaultIndex();
        return index < 0 ? "" : u8(d->IndicesDescriptor()->Index(index)->Name());
    }
    // Opens the table for this one reading and closes it on return. A handle left open would get
    // in the way of a later statement that needs the table for itself, such as DROP TABLE.
    uint32_t Count(std::u16string_view aName) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", aName, u"", somReadOnly, true, u""));
        return table->GetRecordCount();
    }
    // Appends records with the values of the table's fields in order (Null
    // for an empty variant); the post's code.
    uint32_t Append(std::u16string_view aName, const std::vector<TqxVariant>& aValues) {
        // Opened for one record and closed on return, so that no handle of the helper stands in
        // the way of the statement a test runs next.
        std::unique_ptr<TqxSqlServerTableProxy> table(
            Proxy()->TableByName(nullptr, u"", aName, u"", somWriteShared, true, u""));
        // The new record has to be started before its fields are set, and it reaches the table
        // only with Post.
        table->Insert();
        // A field whose variant is empty is not touched and stays as Insert left it:
        // {TqxVariant(), TqxVariant(5)} sets the second field alone. A list shorter than the table
        // leaves the last fields untouched in the same way.
        for (size_t i = 0; i < aValues.size(); ++i)
            if (!aValues[i].IsEmpty())
                table->FieldNC(int32_t(i))->SetValue(aValues[i], false, false);
        // A refused record may show as a returned code or as an exception. Both end as a non-zero
        // result, and an exception that carries code 0 gives 1, so that 0 means the record was
        // posted.
        try {
            return table->Post(false);
        } catch (const EqxBaseException& e) {
            return e.GetErrorCode() ? e.GetErrorCode() : 1;
        }
    }
};

// A clock that moves a millisecond at every reading: where a run's deadline
// falls is counted in the readings of its steps, the same at every run.
std::atomic<TqxTick> tReadings{1000};
// Gives the value before the step, so the first reading is 1000 and the next 1001. A time-out of n
// milliseconds thus runs out after about n readings, however fast the machine is. Relaxed order is
// enough, as the counter guards no other data.
TqxTick readingClock() {
    return tReadings.fetch_add(1, std::memory_order_relaxed);
}

// A schema change is made at once, in no transaction: one that ran to its
// end answers OK whatever the clock says after it, and one that answers
// qxeTimedOut made nothing. Each runs with a deadline at every reading of
// its run.
TEST_F(SqlTableDefRun, ASchemaChangeAnsweredTimedOutMadeNothingAndOneAnsweredDoneIsMade) {
    // The 200 rows give CREATE INDEX records to go through. They share the value 0 in g, which the
    // index allows because it is not unique.
    Ok(u"CREATE TABLE b (id INTEGER, g INTEGER)");
    for (int32_t i = 1; i <= 200; ++i)
        ASSERT_EQ(Append(u"b", {TqxVariant(i), TqxVariant(int32_t(0))}), 0u);
    // One schema change, the question whether it took effect, and the statement that takes it back
    // before the next deadline is tried.
    struct Case {
        const char16_t* script;
        std::function<bool()> made;
        const char16_t* undo;
    };
    // The conditions read the dictionary or the file again at each call, so they show the state
    // after the run and not what the statement answered.
    const Case cases[] = {
        {u"CREATE TABLE d (a INTEGER)", [this] { return Exists(u"d"); }, u"DROP TABLE d"},
        {u"CREATE INDEX ixg ON b (g)", [this] { return Indices(u"b") == "ixg"; },
         u"DROP INDEX b.ixg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        // Runs the statement with the time-out; its readings from its start
        // to its answer.
        const auto run = [&](uint32_t aTimeout, TqxTick& aReadings) {
            // Each run has a statement of its own, so a time-out or a broken-off run does not
            // carry over to the next one. Prepare comes before the clock is changed and its
            // readings are not counted.
            TqxAbstractStatement* timed = nullptr;
            EXPECT_EQ(database->StatementAlloc(timed, 0), 0u);
            EXPECT_EQ(timed->Prepare(stQuery, c.script, nullptr), 0u);
            timed->SetTimeout(aTimeout);
            TqxAbstractCursor* cursor = nullptr;
            TqxMemoryStream reply;
            // The counting clock is in place around Exec alone, so the difference below is the
            // readings made while the statement ran. The counter is not set back between runs, and
            // load() looks at it without moving it.
            qxSetTickSource(&readingClock);
            const TqxTick start = tReadings.load();
            const uint32_t code = timed->Exec(cursor, omReadOnly, &reply);
            aReadings = tReadings.load() - start;
            // Taken off before Close and the checks, which would otherwise run on the counting
            // clock too.
            qxSetTickSource(nullptr);
            // The run's deadline is no later step's.
            TimeoutSet(0, true);
            EXPECT_EQ(timed->Close(), 0u);
            // A run has two permitted answers, done or timed out; another error code fails the
            // test.
            if (code != 0) {
                EXPECT_EQ(code, uint32_t(qxeTimedOut));
            }
            const bool made = c.made();
            // The rule under test, in both directions: code 0 with nothing made fails, and so does
            // a time-out that left the table or the index behind.
            EXPECT_EQ(made, code == 0);
            // Puts the database back to where the run began. Without it the next run would meet a
            // name that is taken and fail for that reason instead of its deadline.
            if (made)
                Ok(c.undo);
            return code;
        };
        // A first run with time-out 0 has to reach its end; its number of readings sets how far
        // the deadlines below go.
        TqxTick whole = 0;
        ASSERT_EQ(run(0, whole), 0u);
        int answeredDone = 0;
        // Moves the deadline one reading at a time from the first reading to well past the end of
        // an undisturbed run: with 30 readings in whole, the time-outs go from 1 to 80.
        for (TqxTick timeout = 1; timeout <= 2 * whole + 20; ++timeout) {
            SCOPED_TRACE("deadline after " + std::to_string(timeout) + " of " +
                         std::to_string(whole) + " readings");
            TqxTick readings = 0;
            // The comparison counts as 1 for a run that answered done and as 0 for one that timed
            // out.
            answeredDone += run(uint32_t(timeout), readings) == 0;
        }
        // Makes sure that some deadlines came late enough for the statement to finish. If each run
        // had timed out, the half of the rule about finished changes would not have been tried.
        EXPECT_GT(answeredDone, 0);
    }
}

// ---- CREATE TABLE ------------------------------------------------------------------------------

TEST_F(SqlTableDefRun, ATableWithoutOptionsGetsFourKilobyteBlocksAndOtherBlockSizesAreChecked) {
    Ok(u"CREATE TABLE t (a INTEGER)");
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    // The block size and the sizes for growth are kept with the table's file and not with its
    // fields; the table's first file is looked at here.
    const TqxFileDescriptor* file = d->FilesDescriptor()->File(0);
    EXPECT_EQ(file->BlockSize(), qxbs4k);
    EXPECT_EQ(file->InitialSize(), 4);
    EXPECT_EQ(file->GrowSize(), 1);
    Ok(u"CREATE TABLE t64 BLOCKSIZE 64 (a INTEGER)");
    EXPECT_EQ(Dict(u"t64")->FilesDescriptor()->File(0)->BlockSize(), qxbs64k);
    // 12 is no power of two, 0 is no size at all and 128 is twice the 64 accepted above. The three
    // rounds share the name u, and each checks that the refused statement left no table.
    for (const char16_t* size : {u"12", u"0", u"128"}) {
        const std::u16string text = u"CREATE TABLE u BLOCKSIZE " + std::u16string(size) + u" (a INTEGER)";
        EXPECT_TRUE(Fails(text, "Invalid block size specified for CREATE TABLE"));
        EXPECT_FALSE(Exists(u"u"));
    }
}

// Two UNIQUE constraints clash when they list the same columns in the same order, with case
// ignored: (a) and (A) clash, while (a, b) and (b, a) give two indices numbered #0 and #1. PRIMARY
// KEY UNIQUE on one column makes a single index, but a separate UNIQUE on the key's column is
// refused.
TEST_F(SqlTableDefRun, KeysAreCheckedAndMadeFromColumnsAndTableConstraints) {
    // A case with a failure text must be refused and leave no table; the others must succeed and
    // leave exactly the indices listed, in that order. In the foreign key cases the place in the
    // message is that of the new table's name, pos 14, and not that of the table referred to.
    struct Case {
        const char16_t* script;
        const char* failure;  // "" for none
        const char* indices;  // after success
    } cases[] = {
        {u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, PRIMARY KEY (b))",
         "Only one primary key definition may exist per table", ""},
        {u"CREATE TABLE t (a INTEGER PRIMARY KEY UNIQUE, b INTEGER)", "",
         "$SQL$PRIMARYKEY$INDEX#0"},
        {u"CREATE TABLE t (a INTEGER, b INTEGER, UNIQUE (a, b), UNIQUE (a, b))",
         "Multiple unique constraints defined for columns a, b", ""},
        {u"CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, UNIQUE (a))",
         "Multiple unique constraints defined for columns a", ""},
        {u"CREATE TABLE t (a INTEGER PRIMARY KEY, UNIQUE (A))",
         "Multiple unique constraints defined for columns A", ""},
        {u"CREATE TABLE t (a INTEGER, b INTEGER, UNIQUE (a, b), UNIQUE (b, a))", "",
         "$SQL$UNIQUE$INDEX#0 $SQL$UNIQUE$INDEX#1"},
        {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (a, A))",
         "Compound constraints may refer to the same column only once", ""},
        {u"CREATE TABLE t (a INTEGER, PRIMARY KEY (c))", "Unknown constraint column:\"c\"", ""},
        // A column that cannot be defined is named with its place.
        {u"CREATE TABLE t (a INTEGER, A INTEGER)", " at line 1, pos 28", ""},
        // A foreign key to a table that does not exist.
        {u"CREATE TABLE t (a INTEGER REFERENCES s (a))",
         "Table \"s at line 1, pos 14\" could not be opened", ""},
        {u"CREATE TABLE t (a INTEGER, FOREIGN KEY (a) REFERENCES s)",
         "Table \"s at line 1, pos 14\" could not be opened", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.script));
        // Looks at the first character, so "" means that the script has to succeed.
        if (*c.failure) {
            EXPECT_TRUE(Fails(c.script, c.failure));
            EXPECT_FALSE(Exists(u"t"));
            continue;
        }
        Ok(c.script);
        EXPECT_EQ(Indices(u"t"), c.indices);
        // The cases share the name t, so a table that was made has to go before the next one.
        Ok(u"DROP TABLE t");
    }
}

TEST_F(SqlTableDefRun, APrimaryKeyMakesItsColumnsNotNullAndTheDefaultIndex) {
    Ok(u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, c INTEGER)");
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    EXPECT_TRUE(Field(*d, u"a").Required());
    EXPECT_FALSE(Field(*d, u"b").Required());
    EXPECT_EQ(DefaultIndex(u"t"), "$SQL$PRIMARYKEY$INDEX#0");
    // Here the key is a table constraint with its columns in another order than the table's; both
    // become NOT NULL all the same.
    Ok(u"CREATE TABLE k (a INTEGER, b INTEGER, CONSTRAINT pk PRIMARY KEY (b, a))");
    // Frees the dictionary of the first table, so nothing obtained from it may be used from here
    // on.
    d = Dict(u"k");
    EXPECT_TRUE(Field(*d, u"a").Required());
    EXPECT_TRUE(Field(*d, u"b").Required());
    // The index goes by its generated name even when the constraint was given one; the name pk is
    // kept beside it, in the index descriptor.
    const TqxIndexDescriptor* key = d->IndicesDescriptor()->Index(d->GetIndexFromName(u"$SQL$PRIMARYKEY$INDEX#0"));
    EXPECT_EQ(key->ConstraintName(), u"pk");
}

TEST_F(SqlTableDefRun, LikeSourcesKeepTheirPlaceAndOnlyTheLastAutoIncStays) {
    // A table holds one AUTOINC column at most: two sources bring two.
    const auto build = [&](std::u16string_view aName, std::u16string_view aAuto) {
        // The source is built through the database and not by SQL, which fixes the types and
        // lengths of its fields exactly.
        TqxDataDictionary source;
        TqxFieldsDescriptor& f = *source.FieldsDescriptor();
        f.AddField(aAuto, u"", qxtAutoInc, 0, 0, false);
        // The second field's name is made from the first one's: "Id" gives "NazwaId" and "Nr"
        // gives "NazwaNr". The two sources therefore share no column name and can be copied into
        // one table.
        f.AddField(u"Nazwa" + std::u16string(aAuto), u"", qxtWideString, 20, 0, true);
        source.EnsureAutoIncDescriptor();
        ASSERT_EQ(database->TableBuild(false, aName, u"", source, tsPersistent, false), 0u);
    };
    build(u"s", u"Id");
    build(u"s2", u"Nr");

    // LIKE puts the source's columns where it stands in the list, giving x, Id, NazwaId, y as
    // fields 0 to 3. The UNIQUE constraint names a column that comes from the source and not from
    // the statement's own text.
    Ok(u"CREATE TABLE t (x INTEGER, LIKE s, y INTEGER, UNIQUE (NazwaId))");
    EXPECT_EQ(Fields(u"t"), "x Id NazwaId y");
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    EXPECT_EQ(Field(*d, u"Id").Type(), qxtAutoInc);
    EXPECT_TRUE(Field(*d, u"NazwaId").Required());
    EXPECT_EQ(Field(*d, u"NazwaId").Units(), 20);
    // The key is on the copied column.
    const TqxIndexDescriptor* key =
        d->IndicesDescriptor()->Index(d->GetIndexFromName(u"$SQL$UNIQUE$INDEX#0"));
    // NazwaId is field 1 in its source but field 2 in the new table, after x and Id. The key has
    // to hold the new number; the old one would index Id.
    EXPECT_EQ(static_cast<const TqxCompKeyDescriptor*>(key->KeyDescriptor())
                  ->ckdGetKeyField(0)
                  ->FieldNumber(),
              2);

    // Two sources: only the AUTOINC of the later one stays.
    Ok(u"CREATE TABLE two (LIKE s, z INTEGER, LIKE s2)");
    EXPECT_EQ(Fields(u"two"), "Id NazwaId z Nr NazwaNr");
    d = Dict(u"two");
    // The earlier AUTOINC column keeps its name and place and becomes a plain 32-bit number.
    EXPECT_EQ(Field(*d, u"Id").Type(), qxtWord32);
    EXPECT_EQ(Field(*d, u"Nr").Type(), qxtAutoInc);

    EXPECT_TRUE(Fails(u"CREATE TABLE m (LIKE missing)", "Unable to open table: \"missing\""));
    EXPECT_FALSE(Exists(u"m"));
}

TEST_F(SqlTableDefRun, CheckConditionsAreStoredByNameOrNumberAndRefusedWhenNoFilter) {
    // Column checks and table checks end in one list, in the order of the statement: the first is
    // unnamed and gets a name with a number, the second keeps its own.
    Ok(u"CREATE TABLE t (a INTEGER CHECK (a > 0), b INTEGER, CONSTRAINT dodatnie CHECK (b > 0))");
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    TqxFieldsValidationsDescriptor* checks = d->FieldsDescriptor()->Validations();
    ASSERT_NE(checks, nullptr);
    ASSERT_EQ(checks->ValidationCount(), 2);
    EXPECT_EQ(u8(checks->Validation(0)->Name()), "$SQL$DEFAULTCHECK0");
    EXPECT_EQ(u8(checks->Validation(1)->Name()), "dodatnie");
    // The stored condition is the text between the parentheses, with a blank in front.
    EXPECT_EQ(u8(static_cast<TqxSqlCheckValidationDescriptor*>(checks->Validation(0))->Constraint()),
              " a > 0");

    // CONTAINS parses but is refused as a check condition, and the refusal takes the whole table
    // with it.
    EXPECT_TRUE(Fails(u"CREATE TABLE u (a INTEGER, CHECK (CONTAINS(ix, 'x')))",
                      "The check condition \" CONTAINS(ix, 'x')\" is invalid"));
    EXPECT_FALSE(Exists(u"u"));
}

// Checking a record needs the statement class of CHECK constraints, which
// the SQL engine's registration installs.
TEST_F(SqlTableDefRun, AnUnnamedCheckRefusesARecordThatBreaksIt) {
    Ok(u"CREATE TABLE t (a INTEGER CHECK (a > 0))");
    // The record that keeps the condition goes first, so the refusal below is due to the value -1
    // and not to a check that fails for each record. The last error is printed if this one is
    // refused.
    ASSERT_EQ(Append(u"t", {TqxVariant(int32_t(1))}), 0u) << qxTestLastError().second;
    EXPECT_NE(Append(u"t", {TqxVariant(int32_t(-1))}), 0u);
    // The refused record must not have been stored beside the first.
    EXPECT_EQ(Count(u"t"), 1u);
}

TEST_F(SqlTableDefRun, AViewNameIsRefusedUnderTheDictionaryLock) {
    // The view is put straight into the stored code dictionary and has no table of its name, so
    // the refusal can come only from the dictionary.
    qxTestStore(Dictionary(), sckView, u"v", {});
    EXPECT_TRUE(Fails(u"CREATE TABLE v (a INTEGER)",
                      "Error  at line 1, pos 14: A table (view) named \"v\" already exists in "
                      "the target database"));
    // A view does not count as a table here, so this stays false unless the statement made one.
    EXPECT_FALSE(Exists(u"v"));
}

TEST_F(SqlTableDefRun, TheAsFormLooksForTheNameInTheDatabaseItWritesTo) {
    Ok(u"CREATE TABLE src (a INTEGER, b INTEGER)");
    ASSERT_EQ(Append(u"src", {TqxVariant(int32_t(1)), TqxVariant(int32_t(2))}), 0u);
    // The new table has the name of the one the query reads. The statement must stop at the name:
    // going on could empty src or add its own rows to it, and the count below would no longer be
    // 1.
    EXPECT_TRUE(Fails(u"CREATE TABLE src AS (SELECT a FROM src) WITH DATA",
                      "Error  at line 1, pos 14: A table named \"src\" already exists in the "
                      "target database"));
    EXPECT_EQ(Count(u"src"), 1u);

    // Another database by its alias: its table of the name is refused and
    // keeps its rows, though the statement's own database has none.
    const std::u16string other = Dir() + u"/../other";
    std::filesystem::create_directories(u8(other));
    ASSERT_EQ(session->AliasAdd(u"Inna", other, false), 0u);
    // The second database is reached by its alias through the fixture's proxy, which lets the test
    // build and read tables there without SQL.
    TqxSqlServerDatabaseProxy* there = Proxy()->GetServerDatabase(u"Inna");
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"a", u"", qxtInt32, 0, 0, false);
    ASSERT_EQ(there->ServerDatabase()->TableBuild(false, u"kopia", u"", dictionary, tsPersistent,
                                                  false),
              0u);
    {
        // The block closes this table before the statement runs, so that the refusal comes from
        // the name and not from a table still open for writing.
        std::unique_ptr<TqxSqlServerTableProxy> table(
            there->TableByName(nullptr, u"", u"kopia", u"", somWriteShared, true, u""));
        table->Insert();
        table->FieldNC(0)->SetValue(TqxVariant(int32_t(5)), false, false);
        ASSERT_EQ(table->Post(false), 0u);
    }
    EXPECT_TRUE(Fails(u"CREATE TABLE Inna.kopia AS (SELECT a FROM src) WITH DATA",
                      "A table named \"kopia\" already exists in the target database"));
    std::unique_ptr<TqxSqlServerTableProxy> kept(
        there->TableByName(nullptr, u"", u"kopia", u"", somReadOnly, true, u""));
    // The row with the value 5 is still there, and the check below shows that the statement did
    // not fall back to its own database and make the table there.
    EXPECT_EQ(kept->GetRecordCount(), 1u);
    EXPECT_FALSE(Exists(u"kopia"));
}

TEST_F(SqlTableDefRun, TheAsFormCopiesTheColumnsAndWithDataTheRows) {
    Ok(u"CREATE TABLE src (a INTEGER, b INTEGER)");
    ASSERT_EQ(Append(u"src", {TqxVariant(int32_t(1)), TqxVariant(int32_t(2))}), 0u);
    // WITH NO DATA takes the columns of the query and leaves out its rows: one row in src, none in
    // t1.
    Ok(u"CREATE TABLE t1 AS (SELECT a, b FROM src) WITH NO DATA");
    EXPECT_EQ(Fields(u"t1"), "a b");
    EXPECT_EQ(Count(u"t1"), 0u);
    // The listed names replace those of the query by position, so a becomes x and b becomes y.
    Ok(u"CREATE TABLE t2 (x, y) AS (SELECT a, b FROM src) WITH DATA");
    EXPECT_EQ(Fields(u"t2"), "x y");
    EXPECT_EQ(Count(u"t2"), 1u);
}

TEST_F(SqlTableDefRun, DefinitionsRefuseAtomicBlocksAndOpenTransactionsUnlessAutoCommitted) {
    // The block is refused for the word ATOMIC alone: the same statement in a plain BEGIN block
    // goes through below.
    EXPECT_TRUE(Fails(u"BEGIN ATOMIC CREATE TABLE t (a INTEGER); END",
                      "DDL statements not allowed in ATOMIC blocks"));
    EXPECT_FALSE(Exists(u"t"));
    Ok(u"BEGIN CREATE TABLE t (a INTEGER); END");
    EXPECT_TRUE(Exists(u"t"));

    EXPECT_TRUE(Fails(u"START TRANSACTION; CREATE TABLE u (a INTEGER); COMMIT",
                      "DDL statements cannot execute while a transaction is active"));
    EXPECT_FALSE(Exists(u"u"));
    // The option is set on the fixture's statement, and the script that was refused just above is
    // then accepted.
    ASSERT_EQ(statement->esoOptionSet(u"AUTOCOMMITONDDL", u"1"), 0u);
    Ok(u"START TRANSACTION; CREATE TABLE u (a INTEGER); COMMIT");
    EXPECT_TRUE(Exists(u"u"));
}

// ---- CREATE INDEX ------------------------------------------------------------------------------

TEST_F(SqlTableDefRun, CreateIndexChecksItsColumnsAndKeepsAnExistingIndex) {
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER)");
    // One unknown column refuses the whole index, though the column a before it is valid.
    EXPECT_TRUE(Fails(u"CREATE INDEX ix ON t (a, c)",
                      "Column c referenced in CREATE INDEX not found in table t"));
    EXPECT_EQ(Indices(u"t"), "");

    // A unique index counts NULLs as different: three records with a NULL in a are accepted, while
    // the second record with 7 is refused.
    Ok(u"CREATE UNIQUE INDEX ix ON t (a)");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Append(u"t", {TqxVariant(), TqxVariant(int32_t(i))}), 0u) << i;
    EXPECT_EQ(Append(u"t", {TqxVariant(int32_t(7)), TqxVariant()}), 0u);
    EXPECT_NE(Append(u"t", {TqxVariant(int32_t(7)), TqxVariant()}), 0u);

    EXPECT_TRUE(Fails(u"CREATE INDEX ix ON t (b)", "Index already exists."));
    // Shows that the refused statement left the old index as it was: its key is still field 0, the
    // column a, and not b, and the value 7 is still refused a second time.
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    const TqxIndexDescriptor* kept = d->IndicesDescriptor()->Index(d->GetIndexFromName(u"ix"));
    EXPECT_EQ(static_cast<const TqxCompKeyDescriptor*>(kept->KeyDescriptor())->ckdGetKeyField(0)->FieldNumber(), 0);
    EXPECT_NE(Append(u"t", {TqxVariant(int32_t(7)), TqxVariant()}), 0u);

    Ok(u"CREATE INDEX plain ON t (b DESC)");
    // b already holds 1 from the loop above, so taking another 1 shows that an index without
    // UNIQUE allows duplicates. The new value 8 keeps the unique index on a from refusing the
    // record.
    EXPECT_EQ(Append(u"t", {TqxVariant(int32_t(8)), TqxVariant(int32_t(1))}), 0u);
    EXPECT_EQ(Indices(u"t"), "ix plain");
}

TEST_F(SqlTableDefRun, APrimaryIndexBecomesTheDefaultAndMakesItsColumnsNotNull) {
    // Columns NOT NULL already: nothing to restructure.
    Ok(u"CREATE TABLE n (a INTEGER NOT NULL, b INTEGER)");
    // A primary index is unique without the word: after a record with 1 in a, a second one is
    // refused.
    Ok(u"CREATE PRIMARY INDEX main ON n (a)");
    EXPECT_EQ(DefaultIndex(u"n"), "main");
    EXPECT_EQ(Append(u"n", {TqxVariant(int32_t(1)), TqxVariant()}), 0u);
    EXPECT_NE(Append(u"n", {TqxVariant(int32_t(1)), TqxVariant()}), 0u);

    // Nullable columns: the table is restructured and keeps its rows.
    Ok(u"CREATE TABLE t (a INTEGER, b INTEGER, c INTEGER)");
    // The two rows are alike in b and differ in a. As keys (b, a) they read (2, 1) and (2, 2), so
    // the index can be built, while one on b alone would meet a duplicate.
    ASSERT_EQ(Append(u"t", {TqxVariant(int32_t(1)), TqxVariant(int32_t(2)), TqxVariant()}), 0u);
    ASSERT_EQ(Append(u"t", {TqxVariant(int32_t(2)), TqxVariant(int32_t(2)), TqxVariant(int32_t(3))}),
              0u);
    Ok(u"CREATE PRIMARY INDEX main ON t (b, a)");
    EXPECT_EQ(DefaultIndex(u"t"), "main");
    std::unique_ptr<TqxDataDictionary> d = Dict(u"t");
    EXPECT_TRUE(Field(*d, u"a").Required());
    EXPECT_TRUE(Field(*d, u"b").Required());
    // c is not in the key and stays nullable; the NULL in the first row would not have allowed
    // anything else.
    EXPECT_FALSE(Field(*d, u"c").Required());
    EXPECT_EQ(Count(u"t"), 2u);
    // The key (2, 1) is there already and is refused. The next record is refused for the NULL in
    // a, and the third is taken because (2, 3) is new.
    EXPECT_NE(Append(u"t", {TqxVariant(int32_t(1)), TqxVariant(int32_t(2)), TqxVariant()}), 0u);
    EXPECT_NE(Append(u"t", {TqxVariant(), TqxVariant(int32_t(5)), TqxVariant()}), 0u);
    EXPECT_EQ(Append(u"t", {TqxVariant(int32_t(3)), TqxVariant(int32_t(2)), TqxVariant()}), 0u);

    // A key column that holds a NULL cannot become NOT NULL: the statement
    // fails and leaves the table as it was, rows, columns and indices.
    Ok(u"CREATE TABLE u (a INTEGER, b INTEGER, UNIQUE (b))");
    ASSERT_EQ(Append(u"u", {TqxVariant(int32_t(1)), TqxVariant(int32_t(1))}), 0u);
    // This row's NULL in a is what stops the index below; b holds 1 and 2, so its UNIQUE
    // constraint is kept.
    ASSERT_EQ(Append(u"u", {TqxVariant(), TqxVariant(int32_t(2))}), 0u);
    // Remembered before the failing statement, so that the later check compares with what the
    // table really had.
    const std::string oldDefault = DefaultIndex(u"u");
    EXPECT_TRUE(Fails(u"CREATE PRIMARY INDEX k ON u (a)", "Field value required."));
    EXPECT_EQ(Count(u"u"), 2u);
    // The dictionary is a temporary that lives to the end of the whole expression, long enough for
    // the field reference taken from it.
    EXPECT_FALSE(Field(*Dict(u"u"), u"a").Required());
    EXPECT_EQ(Indices(u"u"), "$SQL$UNIQUE$INDEX#0");
    EXPECT_EQ(DefaultIndex(u"u"), oldDefault);
    // A table has one primary index at most.
    EXPECT_TRUE(Fails(u"CREATE PRIMARY INDEX p ON t (c)", "Table t already has a primary key"));
    EXPECT_EQ(DefaultIndex(u"t"), "main");
}

TEST_F(SqlTableDefRun, DroppingTheDefaultIndexMakesRecordOrderTheDefault) {
    Ok(u"CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
    // a goes up from 0 to 2 while b goes down from 10 to 8, so both indices have distinct keys.
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_EQ(Append(u"t", {TqxVariant(i), TqxVariant(int32_t(10 - i))}), 0u);
    Ok(u"CREATE INDEX other ON t (b)");
    // Dropping an index that is not the default leaves the default as it was.
    Ok(u"DROP INDEX t.other");
    EXPECT_EQ(DefaultIndex(u"t"), "$SQL$PRIMARYKEY$INDEX#0");
    // The generated name holds $ and # and is therefore quoted.
    Ok(u"DROP INDEX t.\"$SQL$PRIMARYKEY$INDEX#0\"");
    EXPECT_EQ(Indices(u"t"), "");
    EXPECT_EQ(DefaultIndex(u"t"), "Sequential Access Index");
    // The index goes without the rows: the three records remain.
    EXPECT_EQ(Count(u"t"), 3u);
}

TEST_F(SqlTableDefRun, AnIndexOnAHashTableNeedsItEmptyOrADoubleHash) {
    // Each case has a table name, whether the table gets a record before the index is made, and
    // the expected failure, empty for success.
    struct Case {
        const char16_t* name;
        bool rows;
        const char* failure;
    } cases[] = {
        {u"#e", false, ""},
        {u"#r", true,
         "You cannot add an index to a non-empty # table. Use a ## or ### table instead"},
        {u"##t", true, ""},
    };
    for (const Case& c : cases) {
        const std::u16string name = c.name;
        SCOPED_TRACE(u8(name) + (c.rows ? " with rows" : " empty"));
        // A "#" table lives until the end of the next statement.
        TqxDataDictionary dictionary;
        // The table has the one column a, which the index script below names.
        dictionary.FieldsDescriptor()->AddField(u"a", u"", qxtInt32, 0, 0, false);
        // The longer prefix is tested because a ## name begins with # as well. A ## table is built
        // like an ordinary one, a # table through the proxy's own call for temporary tables.
        if (name.starts_with(u"##")) {
            ASSERT_EQ(database->TableBuild(false, name, u"", dictionary, tsPersistent, false), 0u);
        } else {
            Proxy()->CreateTempTable(name, dictionary);
        }
        if (c.rows) {
            ASSERT_EQ(Append(name, {TqxVariant(int32_t(1))}), 0u);
        }
        const std::u16string script = u"CREATE INDEX ix ON " + name + u" (a)";
        if (*c.failure) {
            EXPECT_TRUE(Fails(script, c.failure));
        } else {
            Ok(script);
        }
        // Only the ## table is read back. A # table is gone once the CREATE INDEX statement has
        // ended, so for it the statement's success is all there is to check.
        if (name.starts_with(u"##")) {
            EXPECT_EQ(Indices(name), "ix");
        }
    }
}

// ---- DROP INDEX and DROP TABLE ------------------------------------------------------------------

TEST_F(SqlTableDefRun, DropIndexIfExistsAndTheForeignKeyDetailIndex) {
    Ok(u"CREATE TABLE t (a INTEGER)");
    // IF EXISTS turns a missing index into a success; the same statement without it fails on the
    // next line.
    Ok(u"DROP INDEX IF EXISTS t.nothing");
    EXPECT_TRUE(Fails(u"DROP INDEX t.nothing", "Index does not exist."));
    Ok(u"CREATE INDEX ix ON t (a)");
    Ok(u"DROP INDEX IF EXISTS t.ix");
    EXPECT_EQ(Indices(u"t"), "");
    // The table has no index of this name, yet the message speaks of constraints: the refusal goes
    // by the form of the name, before the index is looked for.
    EXPECT_TRUE(Fails(u"DROP INDEX t.\"$SQL$FOREIGNKEY$DETAIL$INDEX#0$m\"",
                      "Can't drop implicit SQL constraint index with DROP INDEX. Use ALTER TABLE "
                      "... DROP CONSTRAINT instead"));
}

TEST_F(SqlTableDefRun, DropTableIfExistsAndAMissingTableNamedWithItsPlace) {
    Ok(u"DROP TABLE IF EXISTS nothing");
    // The place counts characters from 1: "DROP TABLE " takes 11 of them, so the name starts at
    // 12. With "Inna." in front it starts at 17, and the message points at the table's name, not
    // at the database's.
    EXPECT_TRUE(Fails(u"DROP TABLE nothing",
                      "Can't DROP table. No such table:\"nothing\"  at line 1, pos 12"));
    // Another database's table is named with the database.
    const std::u16string other = Dir() + u"/../other";
    // The other database is an empty folder, so the table is missing there for certain.
    std::filesystem::create_directories(u8(other));
    ASSERT_EQ(session->AliasAdd(u"Inna", other, false), 0u);
    EXPECT_TRUE(Fails(u"DROP TABLE Inna.nothing",
                      "Can't DROP table. No such table:\"Inna\".\"nothing\"  at line 1, pos 17"));
    Ok(u"CREATE TABLE t (a INTEGER)");
    {
        // Open elsewhere: the table stays.
        std::unique_ptr<TqxSqlServerTableProxy> open(
            Proxy()->TableByName(nullptr, u"", u"t", u"", somWriteShared, true, u""));
        // DROP TABLE needs the table for itself, and the handle above, though opened as shared, is
        // enough to stop it. Once the block has closed it, the last DROP succeeds.
        EXPECT_TRUE(Fails(u"DROP TABLE t", "Can't DROP table. Unable to open table for exclusive "
                                           "use:\"t\"  at line 1, pos 12"));
    }
    EXPECT_TRUE(Exists(u"t"));
    Ok(u"DROP TABLE IF EXISTS t");
    EXPECT_FALSE(Exists(u"t"));
}

TEST_F(SqlTableDefRun, StoredCodeThatRefersToATableKeepsItAndItsTriggersGoWithIt) {
    // One kind of stored code and the message that names it; the message differs by kind, the
    // object's name "o" does not.
    struct Case {
        TqxSqlStoredCodeKind kind;
        const char* message;
    } cases[] = {
        {sckTrigger, "The table \"t\" cannot be dropped. It is referred to from the trigger \"o\""},
        {sckFunction, "The table \"t\" cannot be dropped. It is referred to from the user-defined "
                      "function \"o\""},
        {sckProcedure, "The table \"t\" cannot be dropped. It is referred to from the stored "
                       "procedure \"o\""},
        {sckView, "The table \"t\" cannot be dropped. It is referred to from the view \"o\""},
    };
    Ok(u"CREATE TABLE t (a INTEGER)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The stored object refers to "T" while the table is "t", so the match has to ignore case.
        // The last name is the table a trigger belongs to: "elsewhere" makes the trigger one that
        // only refers to t and would not go with it.
        qxTestStore(Dictionary(), c.kind, u"o", {u"T"}, u"elsewhere");
        EXPECT_TRUE(Fails(u"DROP TABLE t", c.message));
        EXPECT_TRUE(Exists(u"t"));
        // Taken after DROP TABLE has finished and held to the end of the round, while the object
        // is removed by the call for its kind. If it stayed, the next round's DROP could name this
        // object instead of its own.
        TqxSqlPSMDictionaryLock lock(Dictionary());
        switch (c.kind) {
        case sckTrigger: Dictionary().TriggerDrop(u"o"); break;
        case sckFunction: Dictionary().FunctionDrop(u"o"); break;
        case sckProcedure: Dictionary().ProcedureDrop(u"o"); break;
        case sckView: Dictionary().ViewDrop(u"o"); break;
        }
    }
    // A "#" table is dropped without looking at stored code.
    qxTestStore(Dictionary(), sckView, u"hashview", {u"#h"});
    // Both statements are in one script, so the table is still there when DROP TABLE comes to it.
    Ok(u"CREATE TABLE #h (a INTEGER); DROP TABLE #h");
    // Triggers on the table that refer to nothing else go with it.
    qxTestStore(Dictionary(), sckTrigger, u"one", {}, u"T");
    // The table's name is given once as "T" and once as "t"; both triggers belong to it. The third
    // is on u and must survive.
    qxTestStore(Dictionary(), sckTrigger, u"two", {}, u"t");
    qxTestStore(Dictionary(), sckTrigger, u"other", {}, u"u");
    Ok(u"DROP TABLE t");
    EXPECT_FALSE(Exists(u"t"));
    // The lock is held while the dictionary is asked about the triggers, and taken only after the
    // statement has ended.
    TqxSqlPSMDictionaryLock lock(Dictionary());
    EXPECT_FALSE(Dictionary().TriggerExists(u"one"));
    EXPECT_FALSE(Dictionary().TriggerExists(u"two"));
    EXPECT_TRUE(Dictionary().TriggerExists(u"other"));
}


// A prepared point SELECT keeps what it found out about its result and its
// ranges from one run to the next only while that holds: each run after a
// change of the table by another statement, a dropped or new index, a
// rolled back change, a column added or dropped gives the rows and the
// result layout (the reply's dictionary) that a new statement gives.
TEST_F(SqlTableDefRun, APreparedPointSelectFollowsChangesBetweenItsRuns) {
    Ok(u"CREATE TABLE q (id INTEGER PRIMARY KEY, name VARCHAR(8), x INTEGER)");
    Ok(u"CREATE INDEX q_name ON q (name)");
    // Row 2 is the one the steps below change; the others show that the key still picks out the
    // right rows.
    Ok(u"INSERT INTO q VALUES (1, 'a', 10), (2, 'b', 20), (3, 'c', 30)");
    using Rows = std::vector<std::string>;
    const auto setParam = [](TqxAbstractStatement* aStatement, const TqxVariant& aValue) {
        // Builds a list of one input parameter from raw bytes. Text is UTF-16 without a closing
        // zero, so "b" takes 2 bytes; a number is copied as a 32-bit integer of 4 bytes. The
        // declared type has to match the bytes.
        TqxSqlParamList list(1);
        list[0].piParamType = qxptInput;
        if (aValue.IsString()) {
            const std::u16string text = aValue.AsString();
            list[0].piDataType = qxtWideString;
            list[0].piData = TqxByteArray(text.size() * 2);
            std::memcpy(list[0].piData.data(), text.data(), text.size() * 2);
        } else {
            const int32_t value = int32_t(aValue.AsInt64());
            list[0].piDataType = qxtInt32;
            list[0].piData = TqxByteArray(4);
            std::memcpy(list[0].piData.data(), &value, 4);
        }
        return aStatement->SetParams(list, nullptr);
    };
    // The statement run with the key: the reply's dictionary (as bytes) and
    // the rows, each as its values joined by "|".
    const auto run = [&](TqxAbstractStatement* aStatement, const TqxVariant& aKey) {
        // The key is bound before each run, so a prepared statement does not depend on what an
        // earlier run left bound.
        EXPECT_EQ(setParam(aStatement, aKey), 0u);
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(aStatement->Exec(cursor, omReadOnly, &reply), 0u) << Text(reply);
        std::pair<std::string, Rows> result;
        // A run that gave no cursor returns an empty layout and no rows, which the comparisons
        // then report.
        if (!cursor)
            return result;
        TqxDataDictionary dictionary;
        // The dictionary starts behind the first four bytes of the reply, so the reading position
        // has to be moved there first.
        reply.SetPosition(4);
        dictionary.ReadFromStream(reply, u"result");
        // The dictionary is written out again so that two layouts can be compared as plain bytes.
        // The length is passed to assign because the bytes may contain zeros.
        TqxMemoryStream layout;
        dictionary.WriteToStream(layout, database->Session()->ClientVersion());
        result.first.assign(reinterpret_cast<const char*>(layout.Memory()), size_t(layout.Size()));
        const int32_t columns = cursor->TableDescriptor()->FieldsDescriptor()->FieldCount();
        // The buffer comes from the cursor and goes back to it, which has to happen before the
        // cursor itself is freed.
        uint8_t* record = cursor->RecordBufferAlloc();
        TqxVariant value;
        cursor->SetToBegin();
        // A result other than 0 ends the loop, be it the end of the rows or an error; rows lost to
        // an error would show in the comparison with the expected ones.
        while (cursor->RecordGetNext(qxltNoLock, record) == 0) {
            std::string row;
            for (int32_t c = 0; c < columns; ++c) {
                cursor->acGetFieldAsVariant(record, c, value);
                // NULL is written as a word, so that it differs from an empty text, and each value
                // is closed by "|": a row of 2, b, 22 and NULL reads "2|b|22|NULL|".
                row += (value.IsNull() ? std::string("NULL") : u8(value.AsString())) + "|";
            }
            result.second.push_back(row);
        }
        cursor->RecordBufferFree(record);
        cursor->Free();
        return result;
    };
    // The step is the statement run before the queries, or null for the first round, which runs
    // them on the table as filled.
    struct Case {
        const char16_t* step;
        Rows byId;   // SELECT * ... WHERE id = 2
        Rows byName; // SELECT name, id ... WHERE name = 'b', alone and joined
    };
    // The steps build on each other, so their order matters: the row with 'z' appears between an
    // UPDATE in an open transaction and the ROLLBACK that brings 'b' back. Adding y puts a NULL at
    // the end of SELECT *, and dropping x then turns "2|b|22|NULL|" into "2|b|NULL|".
    const Case cases[] = {
        {nullptr, {"2|b|20|"}, {"b|2|"}},
        {u"UPDATE q SET x = 21 WHERE id = 2", {"2|b|21|"}, {"b|2|"}},
        {u"DROP INDEX q.q_name", {"2|b|21|"}, {"b|2|"}},
        {u"INSERT INTO q VALUES (4, 'b', 40)", {"2|b|21|"}, {"b|2|", "b|4|"}},
        {u"CREATE INDEX q_name ON q (name)", {"2|b|21|"}, {"b|2|", "b|4|"}},
        {u"START TRANSACTION; UPDATE q SET name = 'z' WHERE id = 2", {"2|z|21|"}, {"b|4|"}},
        {u"ROLLBACK", {"2|b|21|"}, {"b|2|", "b|4|"}},
        {u"DELETE FROM q WHERE id = 2", {}, {"b|4|"}},
        {u"INSERT INTO q VALUES (2, 'b', 22)", {"2|b|22|"}, {"b|2|", "b|4|"}},
        {u"ALTER TABLE q ADD y INTEGER", {"2|b|22|NULL|"}, {"b|2|", "b|4|"}},
        {u"ALTER TABLE q DROP COLUMN x", {"2|b|NULL|"}, {"b|2|", "b|4|"}},
    };
    // The join pairs each row with itself by id, so the third text must give the same rows as the
    // second. ORDER BY id fixes the order whether or not the index on name exists.
    const std::u16string texts[] = {
        u"SELECT * FROM q WHERE id = ?", u"SELECT name, id FROM q WHERE name = ? ORDER BY id",
        // The inner table read by its key for each row of the outer one.
        u"SELECT b.name, a.id FROM q a JOIN q b ON b.id = a.id WHERE a.name = ? ORDER BY a.id"};
    // Matched to the texts by position: a number for the id, then the name for the other two.
    const TqxVariant keys[] = {TqxVariant(2), TqxVariant(u"b"), TqxVariant(u"b")};
    // The texts prepared once, each in a statement of its own.
    TqxAbstractStatement* prepared[3] = {nullptr, nullptr, nullptr};
    // Prepared before the first step and never again, so what these statements kept has to stand
    // up to the changes in between.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(database->StatementAlloc(prepared[i], 0), 0u);
        TqxMemoryStream reply;
        ASSERT_EQ(prepared[i]->Prepare(stQuery, texts[i], &reply), 0u) << Text(reply);
    }
    for (const Case& c : cases) {
        const std::string what = c.step ? u8(c.step) : "first runs";
        // Run answers with an empty string on success; after a failed step the expected rows would
        // mean nothing, so the test stops.
        if (c.step) {
            ASSERT_EQ(Run(c.step), "") << what;
        }
        for (int i = 0; i < 3; ++i) {
            // Twice: the second run reuses what the first kept.
            for (int again = 0; again < 2; ++again) {
                const auto got = run(prepared[i], keys[i]);
                // A new statement is prepared for the same text after the change, so it has
                // nothing kept from earlier runs and serves as the measure.
                TqxAbstractStatement* fresh = nullptr;
                ASSERT_EQ(database->StatementAlloc(fresh, 0), 0u);
                TqxMemoryStream reply;
                ASSERT_EQ(fresh->Prepare(stQuery, texts[i], &reply), 0u) << Text(reply);
                const auto want = run(fresh, keys[i]);
                fresh->Free();
                // The rows are compared with the written ones and with the new statement's, so an
                // error that both statements share is found as well. The layouts are compared only
                // with each other, byte by byte.
                EXPECT_EQ(got.second, i == 0 ? c.byId : c.byName) << what << ", text " << i;
                EXPECT_EQ(got.second, want.second) << what << ", text " << i;
                EXPECT_EQ(got.first, want.first) << what << ", text " << i;
            }
        }
    }
    // The three statements lived through all the steps and are given back here; the new ones were
    // freed in the loop.
    for (TqxAbstractStatement* s : prepared)
        s->Free();
}

} // namespace qxsqlTableDefRun_test
