#include "engine/sql/engine/qxsqlDataManip.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <variant>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/abstract/qxsrSystemStorage.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/engine/qxsqlFilterStatement.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlDataManipExec_test {

using namespace qxsr_test;

// A prepared statement whose one parameter is an integer: run(value) sets
// it and runs the statement, which must succeed.
struct TIntParameterRun {
    explicit TIntParameterRun(TqxAbstractStatement* aRunner) : runner(aRunner) {
        params[0].piParamType = qxptInput;
        params[0].piDataType = qxtInt32;
    }
    void operator()(int32_t aValue) {
        params[0].piData.resize(4);
        std::memcpy(params[0].piData.data(), &aValue, 4);
        ASSERT_EQ(runner->SetParams(params, nullptr), 0u) << qxTestLastError().second;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(runner->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    }
    TqxAbstractStatement* runner;
    TqxSqlParamList params{1};
};

// The outcome of one run: its code and failure text, or its counts.
struct Outcome {
    uint32_t code = 0;
    std::string message;
    int32_t rows = -1;
    int32_t read = -1;
};

// A field of a test table.
struct Column {
    const char16_t* name;
    TqxFieldType type;
    int32_t units = 0;
    int32_t decimals = 0;
    bool required = false;
    const TqxVariant* defaultValue = nullptr;
};

// The SQL engine on a started server engine, the database "Main" and one
// statement that stays allocated (its explicit transaction lives with it).
class Dml : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        qxTestSetEngineBuilders();
        sql.reset(new TqxSqlEngine(nullptr));
        sql->SetName(u"Sql");
        engine->SetSqlEngine(sql.get());
        Start();
        ASSERT_EQ(session->AliasAdd(u"Main", Dir(), false), 0u);
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Name", u"Main", nullptr, omReadWrite, smShared,
                                        0),
                  0u);
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
        proxy = qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
        const TqxVariant seven(int32_t(7));
        Build(u"T", {{u"Id", qxtAutoInc},
                     {u"A", qxtInt32},
                     {u"B", qxtInt32, 0, 0, false, &seven},
                     {u"Flag", qxtBoolean},
                     {u"G", qxtGuid},
                     {u"Price", qxtBCD, 10, 2},
                     {u"Note", qxtNullString, 20}});
        Build(u"U", {{u"A", qxtInt32}, {u"R", qxtInt32, 0, 0, true}});
    }
    void TearDown() override {
        if (statement)
            statement->Close();
        ServerSessionTest::TearDown();
        sql.reset();
    }
    // aCheck: a record CHECK constraint; aUniqueOn: the columns that get a
    // unique index each.
    void Build(std::u16string_view aName, const std::vector<Column>& aColumns,
               const char16_t* aCheck = nullptr, const std::vector<int32_t>& aUniqueOn = {}) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        for (const Column& c : aColumns) {
            TqxFieldDescriptor* field =
                fields.AddField(c.name, u"", c.type, c.units, c.decimals, c.required);
            if (c.defaultValue)
                static_cast<TqxConstDefaultValueDescriptor*>(field->AddDefaultValue())
                    ->SetDefaultValue(*c.defaultValue);
        }
        if (aCheck) {
            auto* check = static_cast<TqxSqlCheckValidationDescriptor*>(
                fields.EnsureValidations()->AddValidation(
                    u"Check", &TqxSqlCheckValidationDescriptor::StaticClass()));
            check->SetConstraint(aCheck);
        }
        for (const int32_t field : aUniqueOn)
            static_cast<TqxCompKeyDescriptor*>(
                dictionary.EnsureIndicesDescriptor()
                    ->AddIndex(u"U" + std::u16string(1, char16_t(u'0' + field)), 0, idNone, u"",
                               &TqxCompKeyDescriptor::StaticClass())
                    ->KeyDescriptor())
                ->Add(field);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
    }
    Outcome Run(std::u16string_view aScript, TqxSqlParamList* aParams = nullptr) {
        Outcome outcome;
        TqxMemoryStream stream;
        outcome.code = statement->Prepare(stQuery, aScript, &stream);
        if (outcome.code == 0 && aParams)
            outcome.code = statement->SetParams(*aParams, nullptr);
        if (outcome.code == 0) {
            stream.SetSize(0);
            TqxAbstractCursor* cursor = nullptr;
            outcome.code = statement->Exec(cursor, omReadOnly, &stream);
        }
        stream.SetPosition(0);
        if (outcome.code != 0) {
            outcome.message = Text(stream);
            return outcome;
        }
        EXPECT_EQ(Int(stream), 0); // no cursor
        outcome.rows = Int(stream);
        outcome.read = Int(stream);
        return outcome;
    }
    // Runs a script that must succeed.
    Outcome Ok(std::u16string_view aScript) {
        Outcome outcome = Run(aScript);
        EXPECT_EQ(outcome.code, 0u) << qxUtf16ToUtf8(aScript) << ": " << outcome.message;
        return outcome;
    }
    static int32_t Int(TStream& aStream) {
        int32_t value = 0;
        if (aStream.Size() - aStream.Position() >= 4)
            aStream.ReadBuffer(&value, 4);
        return value;
    }
    static std::string Text(TStream& aStream) {
        const int32_t length = Int(aStream);
        std::string text(size_t(std::max(length, 0)), '\0');
        if (length > 0)
            aStream.ReadBuffer(text.data(), length);
        return text;
    }
    // The table's rows, each "v1|v2|..." over the columns named (NULL for
    // null), in storage order.
    std::vector<std::string> Rows(std::u16string_view aTable,
                                  const std::vector<std::u16string>& aColumns) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u""));
        std::vector<std::string> rows;
        for (bool more = table->First(); more && !table->Eof(); more = table->Next()) {
            std::string row;
            for (const std::u16string& name : aColumns) {
                TqxSqlServerFieldProxy* field = table->FieldByNameEx(name);
                if (!field) {
                    ADD_FAILURE() << "no column " << qxUtf16ToUtf8(name);
                    return rows;
                }
                const TqxVariant value = field->GetValue(nullptr, false, qxtBoolean, false);
                row += (row.empty() ? "" : "|") +
                       (value.IsNull() || value.IsEmpty() ? std::string("NULL")
                                                          : qxUtf16ToUtf8(value.AsString()));
            }
            rows.push_back(row);
        }
        return rows;
    }
    uint32_t Count(std::u16string_view aTable) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u""));
        return table->GetRecordCount();
    }
    bool InTransaction() { return database->TransContext()->stcInTransaction(); }

    TqxOwnedComponent<TqxSqlEngine> sql;
    TqxServerDatabase* database = nullptr;
    TqxAbstractStatement* statement = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
};

// ---- INSERT -------------------------------------------------------------------------------------

TEST_F(Dml, InsertFormsWriteDefaultsNullsAndValues) {
    struct Case {
        const char16_t* script;
        int32_t rows;
        const char* row; // A|B|Note of the last row
    };
    const Case cases[] = {
        {u"INSERT INTO T DEFAULT VALUES", 1, "NULL|7|NULL"},
        {u"INSERT INTO T (A) VALUES (5)", 1, "5|7|NULL"},
        {u"INSERT INTO T (A, B) VALUES (5, NULL)", 1, "5|NULL|NULL"},
        {u"INSERT INTO T (A, B, Note) VALUES (6, DEFAULT, 'x')", 1, "6|7|x"},
        {u"INSERT INTO T VALUES (NULL, 1, 2, NULL, NULL, NULL, 'p')", 1, "1|2|p"},
        {u"INSERT INTO T (A) VALUES (1), (2), (3)", 3, "3|7|NULL"},
        {u"INSERT INTO T (A) VALUES (8); INSERT INTO T (A) VALUES (9)", 2, "9|7|NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        const uint32_t before = Count(u"T");
        const Outcome outcome = Ok(c.script);
        EXPECT_EQ(outcome.rows, c.rows);
        const std::vector<std::string> rows = Rows(u"T", {u"A", u"B", u"Note"});
        ASSERT_EQ(rows.size(), before + uint32_t(c.rows));
        EXPECT_EQ(rows.back(), c.row);
    }
}

TEST_F(Dml, InsertRefusesCountAndTypeMismatchesAndNothingIsWritten) {
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"INSERT INTO T VALUES (1, 2)",
         "Error in INSERT statement:Source table expression's column count does not match target "
         "table"},
        {u"INSERT INTO T (A) VALUES (1, 2)",
         "Column number mismatch. Source has more columns than target (2 vs 1)"},
        {u"INSERT INTO T (Flag) VALUES (1)",
         "Type mismatch: The source value type (INTEGER) and the target site type (column: Flag, "
         "[BOOLEAN]) are not assignment compatible"},
        {u"INSERT INTO T (A) VALUES ('x')", "Type mismatch: The source value type ("},
        {u"INSERT INTO T (Nothing) VALUES (1)", "Unknown column"},
        {u"INSERT INTO Missing VALUES (1)", "Unable to open table"},
    };
    for (const auto& [script, message] : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(script));
        const Outcome outcome = Run(script);
        EXPECT_NE(outcome.code, 0u);
        EXPECT_NE(outcome.message.find(message), std::string::npos) << outcome.message;
        EXPECT_FALSE(InTransaction());
    }
    EXPECT_EQ(Count(u"T"), 0u);
}

TEST_F(Dml, NonStrictAssignmentLetsAnIntegerIntoABooleanColumn) {
    Ok(u"#OPT::Session::NONSTRICTASSIGNMENT='1' INSERT INTO T (A, Flag) VALUES (1, 1)");
    EXPECT_EQ(Rows(u"T", {u"Flag"}), std::vector<std::string>{"True"});
}

TEST_F(Dml, ParametersGoIntoGuidColumnsAsTextAndNullIntoAnyColumn) {
    const std::u16string guid = u"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    TqxByteArray text(guid.size() * 2);
    std::memcpy(text.data(), guid.data(), text.size());
    TqxSqlParamList params(2);
    params[0].piParamType = qxptInput;
    params[0].piDataType = qxtWideString;
    params[0].piData = text;
    params[1].piParamType = qxptInput;
    params[1].piDataType = qxtWideString; // no bytes: NULL
    const Outcome outcome = Run(u"INSERT INTO T (G, Flag) VALUES (?, ?)", &params);
    ASSERT_EQ(outcome.code, 0u) << outcome.message;
    EXPECT_EQ(Rows(u"T", {u"G", u"Flag"}), std::vector<std::string>{qxUtf16ToUtf8(guid) + "|NULL"});
}

// A statement prepared once and run with new values each time stores each
// run's row: values given with a name of their own or by position only,
// NULLs (an input without bytes), values converted to the column's type. The
// caller's list keeps its values and gains ":N" names for the unnamed
// entries; a second preparation takes a list of its own, and preparing the
// first text again takes the first list again.
TEST_F(Dml, APreparedInsertStoresEachRunsValuesAndRebindsAfterAnotherPreparation) {
    auto bytesOf = [](const auto& aValue) {
        TqxByteArray bytes(sizeof(aValue));
        std::memcpy(bytes.data(), &aValue, sizeof(aValue));
        return bytes;
    };
    auto wide = [](std::u16string_view aText) {
        TqxByteArray bytes(aText.size() * 2);
        std::memcpy(bytes.data(), aText.data(), bytes.size());
        return bytes;
    };
    const std::u16string_view insert = u"INSERT INTO T (A, B, Note) VALUES (?, ?, ?)";
    auto prepare = [&](std::u16string_view aText) {
        TqxMemoryStream stream;
        ASSERT_EQ(statement->Prepare(stQuery, aText, &stream), 0u) << Text(stream);
    };
    auto run = [&](TqxSqlParamList& aParams) {
        ASSERT_EQ(statement->SetParams(aParams, nullptr), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u);
        stream.SetPosition(4); // past the cursor flag
        EXPECT_EQ(Int(stream), 1); // rows affected
    };
    TqxSqlParamList params(3);
    for (TqxSqlParamDesc& param : params)
        param.piParamType = qxptInput;
    params[0].piParamName = u"a";
    params[0].piDataType = qxtInt64; // into an INTEGER column
    params[1].piDataType = qxtInt32;
    params[2].piDataType = qxtWideString; // into an 8-bit text column
    struct Row {
        std::optional<int64_t> a;
        std::optional<int32_t> b;
        const char16_t* note; // nullptr: NULL
    };
    const Row runs[] = {
        {1, 10, u"ab"},
        {std::nullopt, std::nullopt, nullptr},
        {3, std::nullopt, u"Zażółć"},
        {-4, 2147483647, u"x"},
    };
    prepare(insert);
    for (const Row& r : runs) {
        params[0].piData = r.a ? bytesOf(*r.a) : TqxByteArray();
        params[1].piData = r.b ? bytesOf(*r.b) : TqxByteArray();
        params[2].piData = r.note ? wide(r.note) : TqxByteArray();
        run(params);
        EXPECT_EQ(params[0].piData, r.a ? bytesOf(*r.a) : TqxByteArray());
        EXPECT_EQ(params[2].piData, r.note ? wide(r.note) : TqxByteArray());
    }
    EXPECT_EQ(params[0].piParamName, u"a");
    EXPECT_EQ(params[1].piParamName, u":2");
    EXPECT_EQ(params[2].piParamName, u":3");

    prepare(u"INSERT INTO T (B, A) VALUES (?, ?)");
    TqxSqlParamList other(2);
    for (TqxSqlParamDesc& param : other)
        param.piParamType = qxptInput;
    other[0].piDataType = other[1].piDataType = qxtInt32;
    other[0].piData = bytesOf(int32_t(50));
    other[1].piData = bytesOf(int32_t(5));
    run(other);
    prepare(insert);
    run(params); // the last values of the first list
    EXPECT_EQ(Rows(u"T", {u"A", u"B", u"Note"}),
              (std::vector<std::string>{"1|10|ab", "NULL|NULL|NULL", "3|NULL|Zażółć",
                                        "-4|2147483647|x", "5|50|NULL", "-4|2147483647|x"}));
}

// A placeholder's value is stored from where the statement holds it; one
// with a sign or inside an expression is worked out as before, each run with
// that run's values. A text parameter's value ends at its first zero, also
// where it is written over the text of the run before.
TEST_F(Dml, APreparedInsertWorksOutSignedAndComputedParameters) {
    TqxMemoryStream prepared;
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO T (A, B, Note) VALUES (-?, ? + 1, ?)",
                                 &prepared),
              0u)
        << Text(prepared);
    TqxSqlParamList params(3);
    for (TqxSqlParamDesc& param : params) {
        param.piParamType = qxptInput;
        param.piDataType = qxtInt32;
    }
    params[2].piDataType = qxtWideString;
    const std::u16string notes[] = {u"plus", u"minus", std::u16string(u"ab\0cd", 5)};
    for (const int32_t n : {5, -7, 0}) {
        for (TqxSqlParamDesc* param : {&params[0], &params[1]}) {
            param->piData.resize(4);
            std::memcpy(param->piData.data(), &n, 4);
        }
        const std::u16string& note = notes[n > 0 ? 0 : n < 0 ? 1 : 2];
        params[2].piData.resize(note.size() * 2);
        std::memcpy(params[2].piData.data(), note.data(), params[2].piData.size());
        ASSERT_EQ(statement->SetParams(params, nullptr), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u);
    }
    EXPECT_EQ(Rows(u"T", {u"A", u"B", u"Note"}),
              (std::vector<std::string>{"-5|6|plus", "7|-6|minus", "0|1|ab"}));
}

// A text parameter written over the text of the run before ends at its
// first zero wherever that lies (in the first four units or after them), and
// without one runs to its last unit, whatever the units' bytes are.
TEST_F(Dml, APreparedTextParameterEndsAtItsFirstZeroWhereverItLies) {
    TqxMemoryStream prepared;
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO T (A, Note) VALUES (?, ?)", &prepared), 0u)
        << Text(prepared);
    TqxSqlParamList params(2);
    for (TqxSqlParamDesc& param : params)
        param.piParamType = qxptInput;
    params[0].piDataType = qxtInt32;
    params[1].piDataType = qxtWideString;
    const std::u16string notes[] = {
        u"abcdefghi",
        std::u16string(u"a\0bcdef", 7),
        std::u16string(u"abcd\0fgh", 8),
        std::u16string(u"abcdefg\0", 8),
        std::u16string(u"abcdefghi\0jk", 12),
        u"\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c\u20ac",
        u"abcde",
    };
    int32_t id = 0;
    for (const std::u16string& note : notes) {
        ++id;
        params[0].piData.assign(reinterpret_cast<const uint8_t*>(&id),
                                reinterpret_cast<const uint8_t*>(&id) + 4);
        params[1].piData.resize(note.size() * 2);
        std::memcpy(params[1].piData.data(), note.data(), params[1].piData.size());
        ASSERT_EQ(statement->SetParams(params, nullptr), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u);
    }
    EXPECT_EQ(Rows(u"T", {u"A", u"Note"}),
              (std::vector<std::string>{"1|abcdefghi", "2|a", "3|abcd", "4|abcdefg", "5|abcdefghi",
                                        "6|ąćęłńóśź"
                                        "ż€",
                                        "7|abcde"}));
}

// A number parameter set again over a value of its own type takes the new
// value where it holds the old one; after a NULL or a value of another type
// it takes the new value as it comes, and the next run's value of the same
// type again in place.
TEST_F(Dml, APreparedInsertsNumberParametersTakeEachRunsValue) {
    TqxMemoryStream prepared;
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO T (A, B) VALUES (?, ?)", &prepared), 0u)
        << Text(prepared);
    TqxSqlParamList params(2);
    for (TqxSqlParamDesc& param : params)
        param.piParamType = qxptInput;
    params[1].piDataType = qxtInt32;
    const struct {
        TqxFieldType type; // of A's parameter
        double a;          // NaN: NULL
        int32_t b;
    } runs[] = {
        {qxtInt32, 1, 10}, {qxtInt32, 2, 20}, {qxtInt32, NAN, 30}, {qxtInt32, 4, 40},
        {qxtDouble, 5, 50}, {qxtDouble, 6, 60}, {qxtInt32, 7, 70},
    };
    for (const auto& r : runs) {
        params[0].piDataType = r.type;
        params[0].piData.clear();
        if (r.type == qxtInt32 && !std::isnan(r.a)) {
            const int32_t a = int32_t(r.a);
            params[0].piData.assign(reinterpret_cast<const uint8_t*>(&a),
                                    reinterpret_cast<const uint8_t*>(&a) + 4);
        } else if (!std::isnan(r.a)) {
            params[0].piData.assign(reinterpret_cast<const uint8_t*>(&r.a),
                                    reinterpret_cast<const uint8_t*>(&r.a) + 8);
        }
        params[1].piData.assign(reinterpret_cast<const uint8_t*>(&r.b),
                                reinterpret_cast<const uint8_t*>(&r.b) + 4);
        ASSERT_EQ(statement->SetParams(params, nullptr), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u);
    }
    EXPECT_EQ(Rows(u"T", {u"A", u"B"}),
              (std::vector<std::string>{"1|10", "2|20", "NULL|30", "4|40", "5|50", "6|60",
                                        "7|70"}));
}

// A prepared INSERT run row by row in transactions the client began: a run
// refused by a unique key, the CHECK or a required column stores nothing
// and the runs after it store their rows, NULLs and values alternating; a
// rolled-back transaction's rows are gone and their keys free for the runs
// of the next one.
TEST_F(Dml, APreparedInsertStoresTheRowsAroundRefusedRunsAndARollback) {
    Build(u"K",
          {{u"A", qxtInt32}, {u"B", qxtInt32}, {u"C", qxtInt32}, {u"R", qxtInt32, 0, 0, true}},
          u"B <> 13", {0, 1});
    TqxMemoryStream prepared;
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO K VALUES (?, ?, ?, ?)", &prepared), 0u)
        << Text(prepared);
    TqxSqlParamList params(4);
    for (TqxSqlParamDesc& param : params) {
        param.piParamType = qxptInput;
        param.piDataType = qxtInt32;
    }
    constexpr int32_t kNull = INT32_MIN;
    constexpr uint32_t kRefused = UINT32_MAX; // any code but 0
    struct Step {
        int32_t values[4];
        uint32_t code;
        bool commitAfter;
        bool rollbackAfter;
    };
    const Step steps[] = {
        {{1, 1, kNull, 1}, 0, false, false},
        {{2, 2, 20, 2}, 0, false, false},
        {{1, 3, 30, 3}, qxeKeyViolation, false, false},
        {{3, 3, kNull, 3}, 0, false, false},
        {{4, 2, 40, 4}, qxeKeyViolation, false, false},
        {{4, 13, 40, 4}, kRefused, false, false},
        {{4, 4, 40, kNull}, qxeFieldValueRequired, false, false},
        {{4, 4, kNull, 4}, 0, false, false},
        {{5, 5, 50, 5}, 0, true, false},
        {{6, 6, 60, 6}, 0, false, false},
        {{7, 7, kNull, 7}, 0, false, false},
        {{5, 8, 80, 8}, qxeKeyViolation, false, true},
        {{6, 6, kNull, 6}, 0, false, false},
        {{1, 8, 80, 8}, qxeKeyViolation, false, false},
        {{8, 8, 80, 8}, 0, true, false},
    };
    bool open = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "A=" << step.values[0] << " B=" << step.values[1]);
        if (!open) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
        }
        open = true;
        for (size_t c = 0; c < 4; ++c) {
            params[c].piData.clear();
            if (step.values[c] != kNull)
                params[c].piData.assign(reinterpret_cast<const uint8_t*>(&step.values[c]),
                                        reinterpret_cast<const uint8_t*>(&step.values[c]) + 4);
        }
        ASSERT_EQ(statement->SetParams(params, nullptr), 0u) << qxTestLastError().second;
        TqxMemoryStream stream;
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = statement->Exec(cursor, omReadOnly, &stream);
        if (step.code == kRefused) {
            EXPECT_NE(code, 0u);
        } else {
            EXPECT_EQ(code, step.code);
        }
        EXPECT_TRUE(InTransaction());
        if (step.commitAfter) {
            ASSERT_EQ(database->TransactionCommit(), 0u);
        }
        if (step.rollbackAfter) {
            ASSERT_EQ(database->TransactionRollback(), 0u);
        }
        open = !step.commitAfter && !step.rollbackAfter;
    }
    std::vector<std::string> rows = Rows(u"K", {u"A", u"B", u"C", u"R"});
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1|1|NULL|1", "2|2|20|2", "3|3|NULL|3", "4|4|NULL|4",
                                              "5|5|50|5", "6|6|NULL|6", "8|8|80|8"}));
}

TEST_F(Dml, ADoubleGoesIntoABcdColumnCutToItsOwnPlaces) {
    Ok(u"INSERT INTO T (A, Price) VALUES (1, 1.239E0)");
    Ok(u"INSERT INTO T (A, Price) VALUES (2, 0.995E0)");
    std::vector<double> prices;
    for (const std::string& price : Rows(u"T", {u"Price"}))
        prices.push_back(qxBcdToFloat(qxStrToBcd(qxUtf8ToUtf16(price), price.find(',') == std::string::npos ? u'.' : u',')));
    EXPECT_EQ(prices, (std::vector<double>{1.23, 0.99}));
    // Integer digits that do not fit.
    const Outcome outcome = Run(u"INSERT INTO T (Price) VALUES (123456789.5E0)");
    EXPECT_EQ(outcome.code, uint32_t(qxeNumberOutOfRange)) << outcome.message;
    EXPECT_NE(outcome.message.find("BCD overflow"), std::string::npos) << outcome.message;
    EXPECT_EQ(Count(u"T"), 2u);
}

TEST_F(Dml, InsertSelectChecksTheFirstRowsTypesAndCopiesEveryRow) {
    Build(u"S", {{u"N", qxtNullString, 10}, {u"M", qxtInt32}});
    Ok(u"INSERT INTO S VALUES (NULL, 2), ('7', 1)");
    const std::pair<const char16_t*, const char*> refused[] = {
        {u"INSERT INTO T (A) SELECT N, M FROM S",
         "Error in INSERT statement:Source table expression's column count does not match target "
         "table"},
        {u"INSERT INTO T (A, B) SELECT M, N FROM S WHERE N IS NOT NULL",
         "The type for source column 1 (column name \"N\") is incompatible with the type for  "
         "target column 1 (column name \"B\")"},
    };
    for (const auto& [script, message] : refused) {
        SCOPED_TRACE(qxUtf16ToUtf8(script));
        const Outcome outcome = Run(script);
        EXPECT_NE(outcome.message.find(message), std::string::npos) << outcome.message;
    }
    EXPECT_EQ(Count(u"T"), 0u);
    // A NULL in the first row says nothing of its column's type; the text
    // of a later row converts.
    EXPECT_EQ(Ok(u"INSERT INTO T (A, B) SELECT M, N FROM S").rows, 2);
    EXPECT_EQ(Rows(u"T", {u"A", u"B"}), (std::vector<std::string>{"2|NULL", "1|7"}));
}

// INSERT ... SELECT moves numbers and 8-bit texts of the same type and
// length by their stored bytes: the target's records come out byte for byte
// as the VALUES road wrote the source's (NULLs, Polish texts, extremes,
// empty texts), beside columns that still go through a variant; a refused
// row in the middle takes every row back with the refusal VALUES gives.
TEST_F(Dml, InsertSelectStoresEachTypeAsTheValuesRoadDoes) {
    const std::vector<Column> columns = {
        {u"F", qxtBoolean},          {u"B", qxtByte},         {u"I8", qxtInt8},
        {u"W16", qxtWord16},         {u"I16", qxtInt16},      {u"I", qxtInt32},
        {u"W32", qxtWord32},         {u"L", qxtInt64},        {u"D", qxtDouble},
        {u"N", qxtNullString, 12},   {u"S", qxtShortString, 12}, {u"WS", qxtWideString, 6},
        {u"P", qxtBCD, 10, 2},       {u"DT", qxtDate}};
    Build(u"S", columns);
    Build(u"D", columns);
    Build(u"C", columns, u"I <> 3");
    Ok(u"INSERT INTO S VALUES "
       u"(TRUE, 255, -128, 65535, -32768, -2147483648, 4294967295, -9223372036854775807, "
       u"-1.5E300, 'Zażółć gęśl', 'Łódź €', 'ćma', 12345678.99, DATE '2024-02-29'), "
       u"(FALSE, 0, 127, 0, 32767, 2147483647, 0, 9223372036854775807, 4.9E-324, '', '', '', "
       u"-0.01, DATE '0001-01-01'), "
       u"(NULL, NULL, NULL, NULL, NULL, 3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
       u"(TRUE, 1, 0, 1, -1, 4, 1, 0, -0.0E0, 'ą', 'ź', NULL, 0, NULL)");
    const auto records = [&](std::u16string_view aTable) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u""));
        std::vector<std::string> out;
        for (bool more = table->First(); more && !table->Eof(); more = table->Next())
            out.emplace_back(reinterpret_cast<const char*>(table->RecordBuffer()),
                             size_t(table->RecordLen()));
        return out;
    };
    std::vector<std::u16string> names;
    for (const Column& c : columns)
        names.push_back(c.name);
    EXPECT_EQ(Ok(u"INSERT INTO D SELECT * FROM S").rows, 4);
    EXPECT_EQ(Rows(u"D", names), Rows(u"S", names));
    EXPECT_EQ(Rows(u"D", {u"N", u"S"})[0], "Zażółć gęśl|Łódź €");
    const std::vector<std::string> source = records(u"S");
    ASSERT_EQ(source.size(), 4u);
    EXPECT_EQ(records(u"D"), source);

    // The third row breaks C's CHECK: as VALUES refuses it, with no row kept.
    const Outcome values = Run(
        u"INSERT INTO C VALUES (NULL, NULL, NULL, NULL, NULL, 3, NULL, NULL, NULL, NULL, NULL, "
        u"NULL, NULL, NULL)");
    EXPECT_NE(values.code, 0u);
    const Outcome selected = Run(u"INSERT INTO C SELECT * FROM S");
    EXPECT_EQ(selected.code, values.code) << selected.message;
    EXPECT_EQ(selected.message, values.message);
    EXPECT_EQ(Count(u"C"), 0u);
    EXPECT_FALSE(InTransaction());
    // Without that row every record is the source's.
    EXPECT_EQ(Ok(u"INSERT INTO C SELECT * FROM S WHERE I <> 3").rows, 3);
    const std::vector<std::string> checked = records(u"C");
    EXPECT_EQ(checked, (std::vector<std::string>{source[0], source[1], source[3]}));
}

// INSERT ... SELECT of a plain query takes its rows as the query makes them
// and answers as it did when it read them from a finished result: the
// query's own failure comes before a failing or refused row, a count that
// does not match is refused without rows, a query of the target itself
// reads it as it was before the statement, and nothing of a refused
// statement stays.
TEST_F(Dml, InsertSelectAnswersAsAFinishedResultWould) {
    Build(u"S", {{u"A", qxtInt32}, {u"D", qxtInt32}, {u"N", qxtNullString, 10}});
    Build(u"K", {{u"A", qxtInt32}, {u"B", qxtInt32}}, nullptr, {0});
    Ok(u"INSERT INTO S VALUES (1, 1, 'one'), (1, 1, 'two'), (2, 0, 'three')");
    Ok(u"INSERT INTO K VALUES (9, 9)");
    struct Case {
        const char16_t* script;
        uint32_t code;       // 0: refused with any code
        const char* message; // part of the refusal
    };
    const Case cases[] = {
        // The second row breaks K's unique key, the third divides by zero.
        {u"INSERT INTO K SELECT A, 10 / D FROM S", 0, "Division by 0"},
        {u"INSERT INTO K SELECT A, D FROM S", qxeKeyViolation, ""},
        // The first row's text does not go into an integer column.
        {u"INSERT INTO K SELECT N, 10 / D FROM S", 0, "Division by 0"},
        {u"INSERT INTO K SELECT N, D FROM S",
         0, "The type for source column 0 (column name \"N\") is incompatible"},
        // No row: the count is refused all the same.
        {u"INSERT INTO K (A) SELECT A, D FROM S WHERE D > 5",
         0, "Source table expression's column count does not match target table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        const Outcome outcome = Run(c.script);
        EXPECT_NE(outcome.code, 0u);
        if (c.code != 0) {
            EXPECT_EQ(outcome.code, c.code) << outcome.message;
        }
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(Rows(u"K", {u"A", u"B"}), std::vector<std::string>{"9|9"});
        EXPECT_FALSE(InTransaction());
    }
    // Rows a query of the target reads are its rows before the statement.
    EXPECT_EQ(Ok(u"INSERT INTO S SELECT A + 10, D, N FROM S").rows, 3);
    EXPECT_EQ(Ok(u"INSERT INTO K SELECT A, D FROM S WHERE A > 1 AND N <> 'two'").rows, 3);
    EXPECT_EQ(Rows(u"K", {u"A", u"B"}),
              (std::vector<std::string>{"9|9", "2|0", "11|1", "12|0"}));
}

// Deleting a table asks every cursor on it to close: an idle bound
// statement lets its target go and binds again on its next run.
TEST_F(Dml, AStatementLetsItsTargetGoWhenAskedAndBindsAgain) {
    ASSERT_EQ(statement->Prepare(stQuery, u"INSERT INTO T (A) VALUES (1)", nullptr), 0u);
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    auto* insert = dynamic_cast<TqxSqlINSERT*>(
        static_cast<TqxSqlStatement*>(statement)->RootNode()->GetStatement(0));
    ASSERT_NE(insert, nullptr);
    ASSERT_TRUE(insert->Bound);
    ASSERT_EQ(proxy->DeleteTableEx(u"T"), 0u) << qxTestLastError().second;
    EXPECT_FALSE(insert->Bound);
    Build(u"T", {{u"A", qxtInt32}});
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
    EXPECT_TRUE(insert->Bound);
    EXPECT_EQ(Rows(u"T", {u"A"}), std::vector<std::string>{"1"});
}

// ---- Atomicity and transactions -----------------------------------------------------------------

TEST_F(Dml, AFailingRowTakesTheStatementsRowsBackAndOnlyValuesKeepsAnExplicitTransaction) {
    Ok(u"INSERT INTO U VALUES (0, 0)");
    // Without an explicit transaction: the code, nothing of the three rows.
    Outcome outcome = Run(u"INSERT INTO U VALUES (1, 1), (2, 2), (3, NULL)");
    EXPECT_EQ(outcome.code, uint32_t(qxeFieldValueRequired)) << outcome.message;
    EXPECT_EQ(Count(u"U"), 1u);
    EXPECT_FALSE(InTransaction());

    // Inside one: VALUES undoes its own rows and leaves it open.
    // (Consecutive INSERTs into one table merge into one statement.)
    Ok(u"START TRANSACTION; INSERT INTO U VALUES (4, 4)");
    outcome = Run(u"INSERT INTO U VALUES (1, 1), (2, 2), (3, NULL)");
    EXPECT_EQ(outcome.code, uint32_t(qxeFieldValueRequired)) << outcome.message;
    EXPECT_TRUE(proxy->GetExplicitTransInProgress());
    EXPECT_EQ(Rows(u"U", {u"A"}), (std::vector<std::string>{"0", "4"}));
    Ok(u"COMMIT");
    EXPECT_EQ(Rows(u"U", {u"A"}), (std::vector<std::string>{"0", "4"}));

    // DEFAULT VALUES, INSERT ... SELECT and UPDATE end it.
    Ok(u"INSERT INTO T (A, B) VALUES (1, NULL)");
    for (const char16_t* failing :
         {u"INSERT INTO U DEFAULT VALUES", u"INSERT INTO U SELECT A, B FROM T",
          u"UPDATE U SET R = NULL WHERE A = 4"}) {
        SCOPED_TRACE(qxUtf16ToUtf8(failing));
        outcome = Run(u"START TRANSACTION; INSERT INTO U VALUES (5, 5); " + std::u16string(failing));
        EXPECT_EQ(outcome.code, uint32_t(qxeFieldValueRequired)) << outcome.message;
        EXPECT_EQ(outcome.rows, -1);
        EXPECT_FALSE(proxy->GetExplicitTransInProgress());
        EXPECT_FALSE(InTransaction());
        outcome = Run(u"COMMIT");
        EXPECT_NE(outcome.message.find("No explicit transaction is currently in progress"),
                  std::string::npos)
            << outcome.message;
        EXPECT_EQ(Count(u"U"), 2u);
    }

    // A snapshot transaction refuses the write with 10763 and stays open.
    Ok(u"START TRANSACTION SNAPSHOT");
    outcome = Run(u"INSERT INTO U VALUES (7, 7)");
    EXPECT_EQ(outcome.code, uint32_t(qxeTableReadOnly)) << outcome.message;
    EXPECT_NE(outcome.message.find("Table is read only."), std::string::npos) << outcome.message;
    EXPECT_TRUE(proxy->GetExplicitTransInProgress());
    Ok(u"ROLLBACK");

    // ROLLBACK leaves the table as it was, COMMIT keeps the row.
    Ok(u"START TRANSACTION; INSERT INTO U VALUES (6, 6); ROLLBACK");
    EXPECT_EQ(Count(u"U"), 2u);
    Ok(u"START TRANSACTION; INSERT INTO U VALUES (6, 6); COMMIT");
    EXPECT_EQ(Count(u"U"), 3u);
}

// One VALUES row inside an explicit transaction, or one the client began
// through the database: whatever stops its insert (a required column, a
// CHECK, the first or the second of two unique keys, a BLOB column's
// table), nothing of the row stays, the transaction stays open and keeps
// its earlier rows, and a later row and the commit go through.
TEST_F(Dml, AFailingSingleRowLeavesNothingOfItselfAndTheTransactionOpen) {
    Build(u"K", {{u"A", qxtInt32}, {u"B", qxtInt32}, {u"R", qxtInt32, 0, 0, true}}, u"B <> 13",
          {0, 1});
    Build(u"M", {{u"A", qxtInt32}, {u"Memo", qxtBlobMemo}, {u"R", qxtInt32, 0, 0, true}}, nullptr,
          {0});
    Ok(u"INSERT INTO K VALUES (1, 1, 1)");
    Ok(u"INSERT INTO M VALUES (1, 'one', 1)");
    struct Case {
        const char16_t* table;
        const char16_t* failing;
        uint32_t code;
    };
    const Case cases[] = {
        {u"K", u"INSERT INTO K VALUES (3, 3, NULL)", qxeFieldValueRequired},
        {u"K", u"INSERT INTO K VALUES (3, 13, 3)", 0},
        {u"K", u"INSERT INTO K VALUES (1, 3, 3)", qxeKeyViolation},
        {u"K", u"INSERT INTO K VALUES (3, 1, 3)", qxeKeyViolation},
        {u"M", u"INSERT INTO M VALUES (1, 'three', 3)", qxeKeyViolation},
        {u"M", u"INSERT INTO M VALUES (3, 'three', NULL)", qxeFieldValueRequired},
    };
    for (const bool client : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(qxUtf16ToUtf8(c.failing) + (client ? " (client)" : ""));
            const std::u16string table(c.table);
            const std::vector<std::string> before = Rows(table, {u"A"});
            const bool memo = table == u"M";
            if (client)
                ASSERT_EQ(database->TransactionStart(false, false), 0u);
            else
                Ok(u"START TRANSACTION");
            Ok(u"INSERT INTO " + table + (memo ? u" VALUES (2, 'two', 2)" : u" VALUES (2, 2, 2)"));
            const Outcome outcome = Run(c.failing);
            EXPECT_NE(outcome.code, 0u);
            if (c.code != 0) {
                EXPECT_EQ(outcome.code, c.code) << outcome.message;
            }
            EXPECT_EQ(proxy->GetExplicitTransInProgress(), !client);
            EXPECT_TRUE(InTransaction());
            Ok(u"INSERT INTO " + table + (memo ? u" VALUES (4, 'four', 4)" : u" VALUES (4, 4, 4)"));
            if (client)
                ASSERT_EQ(database->TransactionCommit(), 0u);
            else
                Ok(u"COMMIT");
            EXPECT_FALSE(InTransaction());
            std::vector<std::string> expected = before;
            expected.insert(expected.end(), {"2", "4"});
            std::vector<std::string> rows = Rows(table, {u"A"});
            std::sort(rows.begin(), rows.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(rows, expected);
            Ok(u"DELETE FROM " + table + u" WHERE A > 1");
        }
    }
}

// Keeps the fail-safe flag of every transaction start it is told of.
class TStartsSeen : public TqxBaseEngineExtender {
public:
    explicit TStartsSeen(TqxExtendableServerObject* aObject)
        : TqxBaseEngineExtender(nullptr, aObject) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override {
        if (aAction == eaTransactionStart && aBefore && !aArgs.empty())
            failSafe.push_back(std::get<bool>(aArgs[0]));
        return 0;
    }
    std::vector<bool> failSafe;
};

// The database's fail-safe setting reaches the transactions the SQL engine
// starts: its implicit ones and START TRANSACTION.
TEST_F(Dml, TheDatabasesFailSafeSettingReachesTheTransactionsSqlStarts) {
    auto* context = dynamic_cast<TqxServerTransContext*>(database->TransContext());
    ASSERT_NE(context, nullptr);
    auto* seen = new TStartsSeen(context);
    for (const bool failSafe : {false, true}) {
        SCOPED_TRACE(failSafe);
        database->SetFailSafe(failSafe);
        seen->failSafe.clear();
        Ok(u"INSERT INTO U VALUES (1, 1)");
        Ok(u"UPDATE U SET R = 2");
        Ok(u"DELETE FROM U");
        ASSERT_FALSE(seen->failSafe.empty());
        for (const bool flag : seen->failSafe)
            EXPECT_EQ(flag, failSafe);
        Ok(u"START TRANSACTION");
        ASSERT_NE(context->Transaction(), nullptr);
        EXPECT_EQ(context->Transaction()->Has(tsFailsafe), failSafe);
        Ok(u"ROLLBACK");
    }
}

// A clock standing still: a deadline under 10 ms has passed at its first
// check.
TqxTick stillClock() {
    return 1000;
}

// The statement's deadline is checked while it is prepared (simplified),
// as while it runs: with a clock standing still and a time-out of 1 ms,
// only a text whose preparation has work to do ends with qxeTimedOut.
TEST_F(Dml, APreparationWithWorkToDoEndsAtTheStatementsDeadline) {
    std::u16string chain = u"SELECT A FROM U WHERE (A <> 0)";
    for (int i = 1; i < 2000; ++i)
        chain += u" AND (A <> " + qxUtf8ToUtf16(std::to_string(i)) + u")";
    struct Case {
        std::u16string text;
        uint32_t timeout;
        uint32_t code;
    };
    const Case cases[] = {{chain, 1, qxeTimedOut},
                          {u"SELECT A FROM U WHERE A <> 0", 1, 0},
                          {chain, 0, 0}};
    qxSetTickSource(&stillClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " " + std::to_string(c.timeout));
        TqxAbstractStatement* timed = nullptr;
        ASSERT_EQ(database->StatementAlloc(timed, c.timeout), 0u);
        EXPECT_EQ(timed->Prepare(stQuery, c.text, nullptr), c.code);
        EXPECT_EQ(timed->Close(), 0u);
    }
    qxSetTickSource(nullptr);
}

// Hostile values are refused with a named error, never cut, replaced or
// turned into an infinity.
TEST_F(Dml, HostileValuesAreRefusedWithNamedErrors) {
    Build(u"H", {{u"D", qxtDouble}, {u"S", qxtNullString, 10}, {u"W", qxtWideString, 10}});
    Ok(u"INSERT INTO H VALUES (1e308, 'x', 'y'), (1e308, 'x', 'y')");
    struct Case {
        const char16_t* script;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {u"SELECT SUM(D) FROM H", qxeNumberOutOfRange, "1E308 + 1E308 does not fit its type"},
        {u"SELECT AVG(D) FROM H", qxeNumberOutOfRange, "1E308 + 1E308 does not fit its type"},
        {u"SELECT CHR(-1) FROM H", qxeExceptionWithoutCode,
         "The CHR function only accepts argument values greater or equal to zero"},
        {u"SELECT CHR(0) FROM H", qxeExceptionWithoutCode, "does not accept 0"},
        {u"SELECT S FROM H WHERE S LIKE 'x' ESCAPE 'ab'", qxeExceptionWithoutCode,
         "The escape of LIKE must be a single character"},
        {u"SELECT CAST(S AS VARCHAR(0)) FROM H", qxeExceptionWithoutCode,
         "a character type of length 0"},
        {u"INSERT INTO H (S) VALUES ('x' || NCHR(0) || 'DROP')", qxeTranslateOutOfBounds,
         "NUL character"},
        {u"INSERT INTO H (W) VALUES ('x' || NCHR(0) || 'DROP')", qxeTranslateOutOfBounds,
         "NUL character"},
        {u"UPDATE H SET S = NCHR(1071)", qxeTranslateOutOfBounds,
         "a character the column's code page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        const Outcome outcome = Run(c.script);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
    }
    // What a column can hold goes in whole.
    Ok(u"INSERT INTO H (S, W) VALUES ('ąę€', NCHR(1071))");
    EXPECT_EQ(Count(u"H"), 3u);
}

// A name that is no column is refused when the statement binds, whatever
// predicate holds it, also while no row is there to be tested.
TEST_F(Dml, ANameThatIsNoColumnIsRefusedAlsoOverAnEmptyTable) {
    const char16_t* const scripts[] = {
        u"SELECT * FROM U WHERE Nope IN (1, 2)",
        u"SELECT * FROM U WHERE Nope NOT IN (SELECT A FROM U)",
        u"SELECT * FROM U WHERE Nope LIKE 'a%'",
        u"SELECT * FROM U WHERE CAST(A AS VARCHAR(5)) LIKE Nope",
        u"SELECT * FROM U WHERE Nope IS NULL",
        u"SELECT * FROM U WHERE NOT (Nope IN (1))",
        u"SELECT * FROM U WHERE A = 1 OR Nope IN (1)",
        u"SELECT COUNT(*) FROM U WHERE Nope IN (1)",
        u"SELECT A FROM U GROUP BY A HAVING Nope IN (1)",
        u"UPDATE U SET A = 1 WHERE Nope IN (1)",
        u"DELETE FROM U WHERE Nope LIKE 'x'",
    };
    for (const bool filled : {false, true}) {
        if (filled)
            Ok(u"INSERT INTO U VALUES (1, 2)");
        for (const char16_t* script : scripts) {
            SCOPED_TRACE(qxUtf16ToUtf8(script) + (filled ? " (one row)" : " (empty)"));
            const Outcome outcome = Run(script);
            EXPECT_NE(outcome.code, 0u);
            EXPECT_NE(outcome.message.find("Unable to resolve the identifier \"Nope\""),
                      std::string::npos)
                << outcome.message;
        }
    }
    // The same predicates over real columns still run.
    EXPECT_EQ(Ok(u"UPDATE U SET A = 3 WHERE A IN (1, 2) AND CAST(R AS VARCHAR(5)) LIKE '2' "
                 u"AND A IS NOT NULL").rows,
              1);
    EXPECT_EQ(Ok(u"DELETE FROM U WHERE NOT (A IN (1)) OR A IN (SELECT R FROM U)").rows, 1);
    EXPECT_EQ(Count(u"U"), 0u);
}

// ---- UPDATE and DELETE --------------------------------------------------------------------------

TEST_F(Dml, DeleteCountsWhatItRemoves) {
    EXPECT_EQ(Ok(u"DELETE FROM T").rows, 0);
    Ok(u"INSERT INTO T (A) VALUES (1), (2), (3), (4)");
    EXPECT_EQ(Ok(u"DELETE FROM T WHERE A > 2").rows, 2);
    EXPECT_EQ(Rows(u"T", {u"A"}), (std::vector<std::string>{"1", "2"}));
    const Outcome all = Ok(u"DELETE FROM T x WHERE x.A >= 0 OR A IS NULL");
    EXPECT_EQ(all.rows, 2);
    EXPECT_EQ(all.read, 2);
    EXPECT_EQ(Count(u"T"), 0u);
    EXPECT_FALSE(InTransaction());
}

TEST_F(Dml, UpdateComputesEveryValueFromTheRecordBeforeItsChanges) {
    Ok(u"INSERT INTO T (A, B) VALUES (1, 10), (2, 20)");
    EXPECT_EQ(Ok(u"UPDATE T SET A = B, B = A").rows, 2);
    EXPECT_EQ(Rows(u"T", {u"A", u"B"}), (std::vector<std::string>{"10|1", "20|2"}));
    // DEFAULT stores the column's default, NULL where it has none.
    EXPECT_EQ(Ok(u"UPDATE T SET B = DEFAULT, A = DEFAULT WHERE A = 10").rows, 1);
    EXPECT_EQ(Rows(u"T", {u"A", u"B"}), (std::vector<std::string>{"NULL|7", "20|2"}));
    EXPECT_EQ(Ok(u"UPDATE T SET Note = 'n' WHERE A = 99").rows, 0);
    EXPECT_NE(Run(u"UPDATE T SET Nothing = 1").message.find("Unknown column"), std::string::npos);
}

// A SET value that is an integer column of the record plus or minus an
// integer constant, into an integer column, is stored as the same value
// written "column * 1 + constant" (the variant way) stores it: NULL stays
// NULL, the columns' limits are reached, a result beyond the target's range
// or beyond 64 bits fails the statement with the same answer and changes
// nothing, and every value comes from the record before its changes.
TEST_F(Dml, AnIntegerColumnPlusAConstantStoresWhatTheVariantWayStores) {
    Build(u"I", {{u"A", qxtInt8},
                 {u"B", qxtInt16},
                 {u"C", qxtInt32},
                 {u"D", qxtInt64},
                 {u"E", qxtByte},
                 {u"F", qxtWord16}});
    const std::vector<std::u16string> columns = {u"A", u"B", u"C", u"D", u"E", u"F"};
    // The rows in order of their texts (the records' places differ after a
    // DELETE and INSERT).
    const auto rows = [&] {
        std::vector<std::string> all = Rows(u"I", columns);
        std::sort(all.begin(), all.end());
        return all;
    };
    const auto fill = [&] {
        Ok(u"DELETE FROM I");
        Ok(u"INSERT INTO I VALUES (126, 32766, 2147483646, 9223372036854775806, 254, 65534), "
           u"(NULL, NULL, NULL, NULL, NULL, NULL), "
           u"(-128, -32768, -2147483648, -9223372036854775807 - 1, 0, 0), (5, 6, 7, 8, 9, 10)");
    };
    // The SET list as written, and with every column factor times 1.
    const std::vector<std::pair<std::u16string, std::u16string>> cases = {
        {u"A = A + 1, B = B + 1, C = C + 1, D = D + 1, E = E + 1, F = F + 1",
         u"A = A * 1 + 1, B = B * 1 + 1, C = C * 1 + 1, D = D * 1 + 1, E = E * 1 + 1, "
         u"F = F * 1 + 1"},
        {u"A = A - 0, B = B - 0, C = C - 0, D = D - 0, E = E - 0, F = F - 0",
         u"A = A * 1 - 0, B = B * 1 - 0, C = C * 1 - 0, D = D * 1 - 0, E = E * 1 - 0, "
         u"F = F * 1 - 0"},
        {u"A = A + 2", u"A = A * 1 + 2"},
        {u"A = A - 1", u"A = A * 1 - 1"},
        {u"E = E - 1", u"E = E * 1 - 1"},
        {u"F = F + 2", u"F = F * 1 + 2"},
        {u"D = D + 2", u"D = D * 1 + 2"},
        {u"D = D - 2", u"D = D * 1 - 2"},
        {u"C = D + 0", u"C = D * 1 + 0"},
        {u"B = A + 100, A = B - 32700 WHERE E > 0",
         u"B = A * 1 + 100, A = B * 1 - 32700 WHERE E > 0"},
        {u"E = F - 65280, F = E WHERE E > 0", u"E = F * 1 - 65280, F = E * 1 WHERE E > 0"},
        {u"C = C - 1, B = (SELECT COUNT(*) FROM I)",
         u"C = C * 1 - 1, B = (SELECT COUNT(*) FROM I)"},
    };
    for (const auto& [fast, variant] : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(fast));
        fill();
        const Outcome one = Run(u"UPDATE I SET " + fast);
        const std::vector<std::string> oneRows = rows();
        fill();
        const Outcome other = Run(u"UPDATE I SET " + variant);
        EXPECT_EQ(one.code, other.code);
        EXPECT_EQ(one.message, other.message);
        EXPECT_EQ(one.rows, other.rows);
        EXPECT_EQ(oneRows, rows());
    }
    // The limits reached, and NULL kept.
    fill();
    Ok(u"UPDATE I SET A = A + 1, B = B + 1, C = C + 1, D = D + 1, E = E + 1, F = F + 1 "
       u"WHERE E > 0");
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"-128|-32768|-2147483648|-9223372036854775808|0|0",
                                        "127|32767|2147483647|9223372036854775807|255|65535",
                                        "6|7|8|9|10|11", "NULL|NULL|NULL|NULL|NULL|NULL"}));
    EXPECT_EQ(Run(u"UPDATE I SET A = A + 1").code, uint32_t(qxeNumberOutOfRange));
    EXPECT_FALSE(InTransaction());
}

// ---- The statement's snapshot ------------------------------------------------------------------

// UPDATE and DELETE whose values and conditions read their own table: every
// row's new values and its condition come from the table as it was before
// the statement (as in PostgreSQL), on a few rows and on enough rows for the
// index changes to be held back to the end. SQLite computes an UPDATE's
// values row by row, seeing the rows it changed before, so its side of an
// UPDATE is the standard's made explicit: the new values are selected first
// into a table, then stored. DELETE is the same statement on both sides.
class Snapshot : public Dml {
protected:
    // One statement: an UPDATE's assignments (column, value) and condition,
    // or with no assignments a DELETE's condition.
    struct Change {
        std::vector<std::pair<const char*, const char*>> set;
        const char* where = nullptr;
    };
    // Table Q (K, B) with an index on K, and the same rows in SQLite.
    void Fill(int aRows, const std::function<std::string(int)>& aB) {
        if (lite)
            sqlite3_close(std::exchange(lite, nullptr));
        if (built) {
            Ok(u"DELETE FROM Q");
            Insert(aRows, aB);
            return;
        }
        built = true;
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"K", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"B", u"", qxtInt32, 0, 0, false);
        static_cast<TqxCompKeyDescriptor*>(
            dictionary.EnsureIndicesDescriptor()
                ->AddIndex(u"ByK", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor())
            ->Add(0);
        ASSERT_EQ(database->TableBuild(false, u"Q", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        Insert(aRows, aB);
    }
    void Insert(int aRows, const std::function<std::string(int)>& aB) {
        std::string values;
        for (int k = 1; k <= aRows; ++k)
            values += (k > 1 ? ", (" : "(") + std::to_string(k) + ", " + aB(k) + ")";
        Ok(u"INSERT INTO Q VALUES " + qxUtf8ToUtf16(values));
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(lite, ("CREATE TABLE Q (K INTEGER, B INTEGER); INSERT INTO Q VALUES " +
                                      values)
                                         .c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    void TearDown() override {
        if (lite)
            sqlite3_close(lite);
        Dml::TearDown();
    }
    // SQLite's rows of Q, "K|B" in K's order.
    std::vector<std::string> LiteRows() {
        std::vector<std::string> rows;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(lite, "SELECT K, B FROM Q ORDER BY K, B", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < 2; ++c)
                row += (c ? "|" : "") + (sqlite3_column_type(select, c) == SQLITE_NULL
                                             ? std::string("NULL")
                                             : std::to_string(sqlite3_column_int(select, c)));
            rows.push_back(row);
        }
        sqlite3_finalize(select);
        return rows;
    }
    // Ours in the same order.
    std::vector<std::string> OurRows() {
        std::vector<std::string> rows = Rows(u"Q", {u"K", u"B"});
        const auto number = [](const std::string& aText) {
            return aText == "NULL" ? INT32_MIN : std::stoi(aText);
        };
        std::sort(rows.begin(), rows.end(), [&](const std::string& x, const std::string& y) {
            const size_t bx = x.find('|'), by = y.find('|');
            const int kx = number(x.substr(0, bx)), ky = number(y.substr(0, by));
            return kx != ky ? kx < ky : number(x.substr(bx + 1)) < number(y.substr(by + 1));
        });
        return rows;
    }
    // Runs the change on both; the rows and the counts must agree.
    void Same(const Change& aChange) {
        const std::string where = aChange.where ? std::string(" WHERE ") + aChange.where : "";
        std::string ours, lite1, lite2;
        if (aChange.set.empty()) {
            ours = "DELETE FROM Q" + where;
            lite1 = ours;
        } else {
            std::string select = "SELECT rowid AS r";
            std::string set;
            for (size_t i = 0; i < aChange.set.size(); ++i) {
                const std::string v = "v" + std::to_string(i);
                ours += std::string(i ? ", " : "") + aChange.set[i].first + " = " +
                        aChange.set[i].second;
                select += std::string(", ") + aChange.set[i].second + " AS " + v;
                set += std::string(i ? ", " : "") + aChange.set[i].first + " = (SELECT " + v +
                       " FROM nv WHERE r = Q.rowid)";
            }
            ours = "UPDATE Q SET " + ours + where;
            lite1 = "CREATE TEMP TABLE nv AS " + select + " FROM Q" + where;
            lite2 = "UPDATE Q SET " + set + " WHERE rowid IN (SELECT r FROM nv)";
        }
        SCOPED_TRACE(ours);
        const Outcome outcome = Ok(qxUtf8ToUtf16(ours));
        for (const std::string& step : {lite1, lite2}) {
            if (step.empty())
                continue;
            char* failure = nullptr;
            ASSERT_EQ(sqlite3_exec(lite, step.c_str(), nullptr, nullptr, &failure), SQLITE_OK)
                << step << ": " << failure;
        }
        EXPECT_EQ(outcome.rows, sqlite3_changes(lite));
        EXPECT_EQ(OurRows(), LiteRows());
    }
    sqlite3* lite = nullptr;
    bool built = false;
};

TEST_F(Snapshot, SubQueriesOnTheTargetSeeTheTableAsItWasBeforeTheStatement) {
    const Change changes[] = {
        {{{"B", "(SELECT MAX(x.B) FROM Q AS x WHERE x.B < Q.B)"}}},
        {{{"B", "(SELECT COUNT(*) FROM Q AS x WHERE x.B <= Q.B)"}}, "B IS NOT NULL"},
        {{{"K", "K + 10"}, {"B", "(SELECT MAX(x.K) FROM Q x WHERE x.K <= Q.K)"}}},
        {{{"B", "(SELECT x.B FROM Q x WHERE x.K = Q.K - 1)"}}},
        {{{"B", "B + (SELECT MIN(x.B) FROM Q x)"}}, "B > (SELECT MIN(B) FROM Q)"},
        {{{"B", "K * 2"}}, "B IN (SELECT x.B + 1 FROM Q x)"},
        {{{"B", "(SELECT SUM(x.B) FROM Q x WHERE x.K < Q.K)"}}, "K > 1"},
        {{}, "B > (SELECT MIN(B) FROM Q)"},
        {{}, "B = (SELECT MAX(x.B) FROM Q x WHERE x.K < Q.K)"},
        {{}, "EXISTS (SELECT * FROM Q x WHERE x.B = Q.B - 1)"},
        {{}, "(SELECT COUNT(*) FROM Q x WHERE x.K < Q.K) > 1"},
    };
    const std::vector<std::function<std::string(int)>> data = {
        [](int k) { return std::to_string(k); },
        [](int k) { return k % 4 == 0 ? std::string("NULL") : std::to_string((k * 7) % 5); },
    };
    for (size_t d = 0; d < data.size(); ++d)
        for (const Change& change : changes) {
            SCOPED_TRACE("data " + std::to_string(d));
            Fill(d == 0 ? 3 : 12, data[d]);
            Same(change);
        }
    // The issue's own case: 1, 2, 3 become NULL, 1, 2.
    Fill(3, data[0]);
    Ok(u"UPDATE Q SET B = (SELECT MAX(x.B) FROM Q AS x WHERE x.B < Q.B)");
    EXPECT_EQ(OurRows(), (std::vector<std::string>{"1|NULL", "2|1", "3|2"}));
}

TEST_F(Snapshot, ThousandsOfRowsWithHeldBackIndexChangesToo) {
    // Through the index on K: each row takes the old B of the row before it.
    const Change changes[] = {
        {{{"B", "(SELECT x.B FROM Q x WHERE x.K = Q.K - 1)"}}},
        {{{"K", "(SELECT x.K FROM Q x WHERE x.K = Q.K + 1)"}, {"B", "K"}}, "K < 1500"},
        {{}, "EXISTS (SELECT * FROM Q x WHERE x.K = Q.K - 1 AND x.B = Q.B)"},
        {{{"B", "B + 1"}}},
    };
    for (const Change& change : changes) {
        Fill(1500, [](int k) { return std::to_string(k % 3); });
        Same(change);
    }
}

// UPDATE and DELETE over ranges of the index on K: ranges the key answers
// wholly (both ends of integers, one value) and with a condition left after
// them (a residual factor, an OR, a NULL test, a bound that is no integer,
// one end only), changes of K itself inside the range read (its new keys
// must not be met again), values a sub-query makes from each row as it is
// collected, and rows whose K is NULL, on a few rows and on enough for the
// index changes to be held back to the end.
TEST_F(Snapshot, ChangesOverKeyRangesWithAndWithoutAConditionLeftGiveSqlitesRows) {
    const Change changes[] = {
        {{{"B", "B + 1"}}, "K BETWEEN 3 AND 8"},
        {{{"B", "B + 1"}}, "K >= 3 AND K < 8"},
        {{{"B", "B + 1"}}, "K > 3 AND K <= 8"},
        {{{"B", "B * 2"}}, "K = 5"},
        {{{"B", "B - 1"}}, "8 >= K AND 3 < K"},
        {{{"B", "1"}}, "K BETWEEN 8 AND 3"},
        {{{"B", "0"}}, "K BETWEEN 3 AND 8 AND B > 1"},
        {{{"B", "7"}}, "K BETWEEN 3 AND 8 AND B IS NULL"},
        {{{"B", "7"}}, "K BETWEEN 3 AND 8 OR B = 1"},
        {{{"B", "9"}}, "K BETWEEN 2.5 AND 7"},
        {{{"B", "9"}}, "K > 3"},
        {{{"B", "9"}}, "K IS NULL"},
        {{{"B", "9"}}, "K BETWEEN 3 AND 8 OR K IS NULL"},
        {{{"K", "K + 3"}}, "K BETWEEN 3 AND 8"},
        {{{"K", "K - 2"}, {"B", "K"}}, "K >= 4 AND K <= 9"},
        {{{"K", "K + 100"}}, "K = 6"},
        {{{"K", "NULL"}}, "K BETWEEN 2 AND 4"},
        {{{"B", "(SELECT COUNT(*) FROM Q x WHERE x.K < Q.K)"}}, "K BETWEEN 3 AND 8"},
        {{}, "K BETWEEN 3 AND 8"},
        {{}, "K = 4"},
        {{}, "K BETWEEN 3 AND 8 AND B = 2"},
        {{}, "K >= 3 AND K < 8 AND B IS NOT NULL"},
        {{}, "K BETWEEN 3 AND 8 OR K IS NULL"},
        {{{"B", "B + 1"}}, "K BETWEEN 100 AND 1400"},
        {{{"K", "K + 50"}}, "K BETWEEN 100 AND 1400"},
        {{{"B", "B + 1"}}, "K BETWEEN 100 AND 1400 AND B <> 2"},
        {{}, "K BETWEEN 100 AND 1400"},
        {{}, "K BETWEEN 100 AND 1400 AND B = 1"},
    };
    for (const int rows : {12, 1500})
        for (const Change& change : changes) {
            SCOPED_TRACE(std::to_string(rows) + " rows");
            Fill(rows, [](int k) { return k % 4 == 0 ? std::string("NULL") : std::to_string(k % 3); });
            // Two rows without a key.
            Ok(u"INSERT INTO Q VALUES (NULL, 3), (NULL, NULL)");
            ASSERT_EQ(sqlite3_exec(lite, "INSERT INTO Q VALUES (NULL, 3), (NULL, NULL)", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            Same(change);
        }
}

// UPDATE and DELETE over ranges of a unique index of texts (never answered
// by the key alone: texts are compared again for each row read), one of
// them changing the key column inside the range read, and a NULL key.
TEST_F(Dml, ChangesOverATextKeyRangeGiveSqlitesRows) {
    Build(u"X", {{u"K", qxtInt32}, {u"N", qxtNullString, 8}, {u"B", qxtInt32}}, nullptr, {1});
    const char* fill = "INSERT INTO X VALUES (1, 'a', 1), (2, 'b', 2), (3, 'ba', 0), (4, 'c', 1), "
                       "(5, 'cc', 2), (6, 'd', 0), (7, 'e', 1), (8, NULL, 2)";
    Ok(qxUtf8ToUtf16(fill));
    sqlite3* lite = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closer(lite, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(lite, (std::string("CREATE TABLE X (K INTEGER, N TEXT, B INTEGER); ") +
                                  fill).c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto liteRows = [&] {
        std::vector<std::string> rows;
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(lite, "SELECT K, N, B FROM X", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < 3; ++c)
                row += (c ? "|" : "") +
                       (sqlite3_column_type(select, c) == SQLITE_NULL
                            ? std::string("NULL")
                            : std::string(reinterpret_cast<const char*>(
                                  sqlite3_column_text(select, c))));
            rows.push_back(row);
        }
        sqlite3_finalize(select);
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    for (const char* change : {
             "UPDATE X SET B = B + 1 WHERE N BETWEEN 'b' AND 'd'",
             "UPDATE X SET B = 0 WHERE N = 'c'",
             "UPDATE X SET B = 5 WHERE N > 'b' AND N < 'd'",
             "UPDATE X SET B = 6 WHERE N >= 'b' AND N <= 'cc' AND B > 3",
             "UPDATE X SET N = N || 'z' WHERE N BETWEEN 'b' AND 'd'",
             "UPDATE X SET B = 9 WHERE N IS NULL",
             "DELETE FROM X WHERE N BETWEEN 'baz' AND 'ccz'",
             "DELETE FROM X WHERE N = 'e'",
         }) {
        SCOPED_TRACE(change);
        const Outcome outcome = Ok(qxUtf8ToUtf16(change));
        ASSERT_EQ(sqlite3_exec(lite, change, nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(outcome.rows, sqlite3_changes(lite));
        std::vector<std::string> ours = Rows(u"X", {u"K", u"N", u"B"});
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, liteRows());
    }
}

TEST_F(Dml, AFailingUpdateOfOneRecordLeavesAllAsTheyWere) {
    std::u16string values;
    for (int i = 1; i <= 100; ++i)
        values += (i > 1 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(i)) + u", 1)";
    Ok(u"INSERT INTO U VALUES " + values);
    const Outcome outcome = Run(u"UPDATE U SET R = NULLIF(A, 50)");
    EXPECT_EQ(outcome.code, uint32_t(qxeFieldValueRequired)) << outcome.message;
    const std::vector<std::string> rows = Rows(u"U", {u"R"});
    ASSERT_EQ(rows.size(), 100u);
    for (const std::string& r : rows)
        EXPECT_EQ(r, "1");
    EXPECT_FALSE(InTransaction());
}

// An UPDATE rebuilds only the keys whose fields change, and a field made
// NULL or given a value changes its key even where its bytes stay the same
// (0 and a NULL over a zeroed field): in a unique index, 0 is free again
// once its row holds NULL, and taken again once a row holds 0.
TEST_F(Dml, AnUpdateMovesTheKeyOfAFieldMadeNullOrGivenAValueWithTheSameBytes) {
    Build(u"K", {{u"A", qxtInt32}, {u"B", qxtInt32}}, nullptr, {0});
    Ok(u"INSERT INTO K VALUES (0, 1), (5, 2)");
    EXPECT_EQ(Ok(u"UPDATE K SET B = B + 10").rows, 2);
    EXPECT_EQ(Ok(u"UPDATE K SET A = NULL WHERE A = 0").rows, 1);
    Ok(u"INSERT INTO K VALUES (0, 3)");
    EXPECT_EQ(Run(u"UPDATE K SET A = 0 WHERE B = 11").code, uint32_t(qxeKeyViolation));
    EXPECT_EQ(Ok(u"DELETE FROM K WHERE B = 3").rows, 1);
    EXPECT_EQ(Ok(u"UPDATE K SET A = 0 WHERE B = 11").rows, 1);
    EXPECT_EQ(Run(u"INSERT INTO K VALUES (0, 4)").code, uint32_t(qxeKeyViolation));
    EXPECT_EQ(Rows(u"K", {u"A", u"B"}), (std::vector<std::string>{"0|11", "5|12"}));
    EXPECT_FALSE(InTransaction());
}

// Deletes the record with A = 2 through another cursor of the statement's
// database when the first record is about to be changed or deleted
// (another session would wait: the statement's transaction holds the
// table).
class TDeleteOther : public TqxBaseEngineExtender {
public:
    TDeleteOther(TqxExtendableServerObject* aObject, TqxSqlServerDatabaseProxy* aProxy,
                 std::u16string aTable)
        : TqxBaseEngineExtender(nullptr, aObject), proxy(aProxy), table(std::move(aTable)) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        if ((aAction != eaRecordModify && aAction != eaRecordDelete) || !aBefore || done)
            return 0;
        done = true;
        std::unique_ptr<TqxSqlServerTableProxy> other(
            proxy->TableByName(nullptr, u"", table, u"", somWriteShared, true, u""));
        int64_t id = 0;
        for (bool more = other->First(); more && !other->Eof(); more = other->Next())
            if (other->FieldByNameEx(u"A")->GetValue(nullptr, false, qxtBoolean, false)
                    .AsInteger() == 2)
                id = other->GetCurrentRecordID();
        const uint32_t fetched = other->GetRecordByID(id, qxltWriteLock);
        return fetched != 0 ? fetched : other->Delete();
    }
    TqxSqlServerDatabaseProxy* proxy;
    std::u16string table;
    bool done = false;
};

// Also where a DELETE takes the record's lock and reads it in the delete
// itself, without a locked read before.
TEST_F(Dml, ARecordDeletedAfterTheCollectionIsSkipped) {
    struct Case {
        const char16_t* table;
        const char16_t* text;
        int rows;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {u"T", u"UPDATE T SET B = A * 10", 2, {"1|10", "3|30"}},
        {u"D", u"DELETE FROM D WHERE A < 3", 1, {"3|NULL"}},
    };
    Build(u"D", {{u"A", qxtInt32}, {u"B", qxtInt32}});
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        const std::u16string table(c.table);
        // Bound by a first run on the empty table; the rows come after it.
        ASSERT_EQ(statement->Prepare(stQuery, c.text, nullptr), 0u);
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
        TqxAbstractStatement* fill = nullptr;
        ASSERT_EQ(database->StatementAlloc(fill, 0), 0u);
        ASSERT_EQ(fill->Prepare(stQuery, u"INSERT INTO " + table + u" (A) VALUES (1), (2), (3)",
                                nullptr),
                  0u);
        EXPECT_EQ(fill->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
        EXPECT_EQ(fill->Close(), 0u);
        auto* target = dynamic_cast<TqxSqlColumnListOwner*>(
            static_cast<TqxSqlStatement*>(statement)->RootNode()->GetStatement(0));
        ASSERT_NE(target, nullptr);
        ASSERT_NE(target->FT, nullptr);
        new TDeleteOther(static_cast<TqxSqlServerTableProxy*>(target->FT)->GetCursor(), proxy,
                         table);
        TqxMemoryStream stream;
        ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u) << qxTestLastError().second;
        stream.SetPosition(4);
        EXPECT_EQ(Int(stream), c.rows);
        EXPECT_EQ(Rows(table, {u"A", u"B"}), c.left);
        EXPECT_FALSE(InTransaction());
    }
}

// A statement leaves no record lock of its own behind, neither one on a
// record another cursor of the session deleted while it ran nor one on the
// record it failed on: a record that takes the freed place, and the record
// the statement failed on, are changed by the session's next statements.
// Each step stays prepared to the end of its sequence, as a client's
// statements do; "*" marks the step during which another cursor deletes the
// row A = 2, "%" stands for the sequence's own table (a new one for each, so
// that the rows lie in the order they were inserted in).
TEST_F(Dml, AStatementLeavesNoRecordLockOfItsOwnBehind) {
    struct Step {
        const char16_t* text;
        uint32_t code = 0;
    };
    struct Case {
        std::vector<Step> steps;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{{u"*UPDATE % SET R = A * 10"},
          {u"INSERT INTO % VALUES (4, 4)"},
          {u"UPDATE % SET R = R + 1"},
          {u"DELETE FROM % WHERE A = 4"}},
         {"1|11", "3|31"}},
        {{{u"*DELETE FROM % WHERE A < 3"},
          {u"INSERT INTO % VALUES (4, 4)"},
          {u"UPDATE % SET R = R + 1"},
          {u"DELETE FROM % WHERE A = 4"}},
         {"3|4"}},
        {{{u"UPDATE % SET R = NULLIF(A, 2)", qxeFieldValueRequired},
          {u"DELETE FROM % WHERE A = 2"},
          {u"INSERT INTO % VALUES (4, 4)"},
          {u"UPDATE % SET R = R + 1"},
          {u"DELETE FROM % WHERE A = 3"}},
         {"1|2", "4|5"}},
    };
    int made = 0;
    for (const bool transaction : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(qxUtf16ToUtf8(c.steps.front().text) +
                         (transaction ? " (in a transaction)" : ""));
            const std::u16string table = u"S" + qxUtf8ToUtf16(std::to_string(++made));
            Build(table, {{u"A", qxtInt32}, {u"R", qxtInt32, 0, 0, true}});
            const auto named = [&](const char16_t* aText) {
                std::u16string text(aText);
                text.replace(text.find(u'%'), 1, table);
                return text;
            };
            std::vector<TqxAbstractStatement*> statements;
            for (const Step& step : c.steps) {
                TqxAbstractStatement* stepStatement = nullptr;
                ASSERT_EQ(database->StatementAlloc(stepStatement, 0), 0u);
                statements.push_back(stepStatement);
                const bool other = step.text[0] == u'*';
                ASSERT_EQ(stepStatement->Prepare(stQuery, named(step.text + (other ? 1 : 0)),
                                                 nullptr),
                          0u);
                if (!other)
                    continue;
                // Bound by a first run on the empty table.
                TqxAbstractCursor* cursor = nullptr;
                ASSERT_EQ(stepStatement->Exec(cursor, omReadOnly, nullptr), 0u)
                    << qxTestLastError().second;
                auto* target = dynamic_cast<TqxSqlColumnListOwner*>(
                    static_cast<TqxSqlStatement*>(stepStatement)->RootNode()->GetStatement(0));
                ASSERT_NE(target, nullptr);
                ASSERT_NE(target->FT, nullptr);
                new TDeleteOther(static_cast<TqxSqlServerTableProxy*>(target->FT)->GetCursor(),
                                 proxy, table);
            }
            Ok(named(u"INSERT INTO % VALUES (1, 1), (2, 2), (3, 3)"));
            if (transaction) {
                ASSERT_EQ(database->TransactionStart(false, false), 0u);
            }
            for (size_t i = 0; i < c.steps.size(); ++i) {
                TqxAbstractCursor* cursor = nullptr;
                EXPECT_EQ(statements[i]->Exec(cursor, omReadOnly, nullptr), c.steps[i].code)
                    << qxUtf16ToUtf8(c.steps[i].text) << ": " << qxTestLastError().second;
            }
            if (transaction) {
                ASSERT_EQ(database->TransactionCommit(), 0u);
            }
            EXPECT_FALSE(InTransaction());
            std::vector<std::string> rows = Rows(table, {u"A", u"R"});
            std::sort(rows.begin(), rows.end());
            EXPECT_EQ(rows, c.left);
            for (TqxAbstractStatement* stepStatement : statements)
                EXPECT_EQ(stepStatement->Close(), 0u);
        }
    }
}

// A record another session holds locked fails an UPDATE or a DELETE with
// that answer and leaves every row as it was, also the rows before it that
// the statement had changed, and no transaction open.
TEST_F(Dml, ARecordAnotherSessionLockedFailsTheStatementAndLeavesNothing) {
    Build(u"D", {{u"A", qxtInt32}, {u"B", qxtInt32}});
    Ok(u"INSERT INTO D VALUES (1, 1), (2, 2), (3, 3)");
    TqxAbstractSession* opened = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"other", u"Main", opened, otherDatabase));
    {
        std::unique_ptr<TqxSqlServerTableProxy> other(
            qxSqlDatabaseProxyFor(otherDatabase, 2048, dmPersistant)
                ->TableByName(nullptr, u"", u"D", u"", somWriteShared, true, u""));
        int64_t id = 0;
        for (bool more = other->First(); more && !other->Eof(); more = other->Next())
            if (other->FieldByNameEx(u"A")->GetValue(nullptr, false, qxtInt32, false)
                    .AsInteger() == 2)
                id = other->GetCurrentRecordID();
        ASSERT_EQ(other->GetRecordByID(id, qxltWriteLock), 0u);
        for (const char16_t* text : {u"UPDATE D SET B = B + 10", u"DELETE FROM D"}) {
            SCOPED_TRACE(qxUtf16ToUtf8(text));
            EXPECT_EQ(Run(text).code, uint32_t(qxeRecordLocked));
            EXPECT_EQ(Rows(u"D", {u"A", u"B"}), (std::vector<std::string>{"1|1", "2|2", "3|3"}));
            EXPECT_FALSE(InTransaction());
        }
    }
    EXPECT_EQ(opened->Close(), 0u);
    EXPECT_EQ(Ok(u"DELETE FROM D").rows, 3);
}

// A new value that raises while its record is being changed (computed
// then, or, read from a sub-query, only stored then) fails the statement
// with its own answer, changes no row, leaves no transaction open and no
// record lock behind: another statement changes every row while the failed
// one stays prepared. Also on a table with a BLOB field, whose record is
// read before its change.
TEST_F(Dml, AValueThatRaisesDuringItsRecordsChangeFailsTheStatementWithItsAnswer) {
    struct Case {
        const char16_t* text;
        uint32_t code;
        const char* message;
    };
    const Case cases[] = {
        {u"UPDATE % SET R = A / (A - 2)", qxeNumberOutOfRange, "Division by 0"},
        {u"UPDATE % SET R = A * 2000000000", qxeNumberOutOfRange,
         "out of range for the target column type: 4000000000"},
        {u"UPDATE % SET R = (SELECT MAX(A) FROM %) * A * 1000000000", qxeNumberOutOfRange,
         "out of range for the target column type: 3000000000"},
    };
    Build(u"V", {{u"A", qxtInt32}, {u"R", qxtInt32}});
    Build(u"VM", {{u"A", qxtInt32}, {u"Memo", qxtBlobMemo}, {u"R", qxtInt32}});
    for (const std::u16string table : {u"V", u"VM"}) {
        Ok(u"INSERT INTO " + table + u" (A, R) VALUES (1, 0), (2, 0), (3, 0)");
        for (const Case& c : cases) {
            std::u16string text(c.text);
            for (size_t at; (at = text.find(u'%')) != std::u16string::npos;)
                text.replace(at, 1, table);
            SCOPED_TRACE(qxUtf16ToUtf8(text));
            TqxAbstractStatement* failing = nullptr;
            ASSERT_EQ(database->StatementAlloc(failing, 0), 0u);
            ASSERT_EQ(failing->Prepare(stQuery, text, nullptr), 0u);
            TqxAbstractCursor* cursor = nullptr;
            TqxMemoryStream reply;
            EXPECT_EQ(failing->Exec(cursor, omReadOnly, &reply), c.code);
            reply.SetPosition(0);
            const std::string message = Text(reply);
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(Rows(table, {u"A", u"R"}), (std::vector<std::string>{"1|0", "2|0", "3|0"}));
            EXPECT_FALSE(InTransaction());
            EXPECT_EQ(Ok(u"UPDATE " + table + u" SET R = R + 1").rows, 3);
            EXPECT_EQ(Ok(u"UPDATE " + table + u" SET R = 0").rows, 3);
            EXPECT_EQ(failing->Close(), 0u);
        }
    }
}

// A DELETE or an UPDATE of many rows takes no record lock of its own once
// the table's content is its transaction's and nothing else is locked: a
// record another session locked far past the first row still fails it with
// that answer, every row left as it was, and so does one locked before the
// statement by a second table of the same session.
TEST_F(Dml, ARecordLockedPastTheFirstRowFailsADeleteOrUpdateOfManyRows) {
    Build(u"D", {{u"A", qxtInt32}, {u"B", qxtInt32}});
    std::u16string insert = u"INSERT INTO D VALUES (1, 1)";
    for (int32_t n = 2; n <= 1500; ++n)
        insert += u", (" + qxUtf8ToUtf16(std::to_string(n)) + u", 0)";
    Ok(insert);
    const std::vector<std::string> before = Rows(u"D", {u"A", u"B"});
    TqxAbstractSession* opened = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"other", u"Main", opened, otherDatabase));
    const auto lockRow = [](TqxSqlServerTableProxy& aTable, int32_t aA) {
        for (bool more = aTable.First(); more && !aTable.Eof(); more = aTable.Next())
            if (aTable.FieldByNameEx(u"A")->GetValue(nullptr, false, qxtInt32, false)
                    .AsInteger() == aA)
                return aTable.GetRecordByID(aTable.GetCurrentRecordID(), qxltWriteLock);
        return uint32_t(qxeNoCurrentRecord);
    };
    const auto expectAll = [&] {
        EXPECT_EQ(Rows(u"D", {u"A", u"B"}), before);
        EXPECT_FALSE(InTransaction());
    };
    {
        std::unique_ptr<TqxSqlServerTableProxy> other(
            qxSqlDatabaseProxyFor(otherDatabase, 2048, dmPersistant)
                ->TableByName(nullptr, u"", u"D", u"", somWriteShared, true, u""));
        ASSERT_EQ(lockRow(*other, 1200), 0u);
        for (const char16_t* text : {u"DELETE FROM D", u"DELETE FROM D WHERE A > 100",
                                     u"UPDATE D SET B = B + 1", u"UPDATE D SET B = 2 WHERE A > 100"}) {
            SCOPED_TRACE(qxUtf16ToUtf8(text));
            EXPECT_EQ(Run(text).code, uint32_t(qxeRecordLocked));
            expectAll();
        }
    }
    EXPECT_EQ(opened->Close(), 0u);
    {
        std::unique_ptr<TqxSqlServerTableProxy> own(
            qxSqlDatabaseProxyFor(database, 2048, dmPersistant)
                ->TableByName(nullptr, u"", u"D", u"", somWriteShared, true, u""));
        ASSERT_EQ(lockRow(*own, 1400), 0u);
        for (const char16_t* text :
             {u"DELETE FROM D WHERE A > 100", u"UPDATE D SET B = 2 WHERE A > 100"}) {
            SCOPED_TRACE(qxUtf16ToUtf8(text));
            EXPECT_NE(Run(text).code, 0u);
            expectAll();
        }
    }
    EXPECT_EQ(Ok(u"UPDATE D SET B = A WHERE A > 50").rows, 1450);
    EXPECT_EQ(Ok(u"DELETE FROM D WHERE A > 100").rows, 1400);
    std::vector<std::string> left = Rows(u"D", {u"A", u"B"});
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected;
    for (int32_t n = 1; n <= 100; ++n)
        expected.push_back(std::to_string(n) + "|" +
                           (n > 50 ? std::to_string(n) : n == 1 ? "1" : "0"));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

// Sets the thread's cancel flag when the record change of its kind is
// about to happen for the nth time.
class TCancelAt : public TqxBaseEngineExtender {
public:
    TCancelAt(TqxExtendableServerObject* aObject, TqxEngineAction aAction, int aNth)
        : TqxBaseEngineExtender(nullptr, aObject), action(aAction), nth(aNth) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        if (aAction == action && aBefore && ++seen == nth)
            *TimeoutCancelFlag() = true;
        return 0;
    }
    TqxEngineAction action;
    int nth;
    int seen = 0;
};

// UPDATE looks for a cancel before every 128th record (the first included),
// DELETE after each deletion that makes its count 1 modulo 100; a cancel
// seen rolls the whole statement back.
TEST_F(Dml, UpdateAndDeleteNoticeACancelAtTheirIntervals) {
    struct Case {
        const char16_t* script;
        TqxEngineAction action;
        int nth;      // the change before which the cancel comes
        int records;  // in the table
        bool noticed;
    };
    const Case cases[] = {
        {u"UPDATE T SET B = 1", eaRecordModify, 1, 128, false},
        {u"UPDATE T SET B = 1", eaRecordModify, 1, 129, true},
        {u"DELETE FROM T", eaRecordDelete, 1, 2, true},
        {u"DELETE FROM T", eaRecordDelete, 2, 100, false},
        {u"DELETE FROM T", eaRecordDelete, 2, 101, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script) + " " + std::to_string(c.records));
        Ok(u"DELETE FROM T");
        // A first run on the empty table binds the statement and opens its
        // target.
        TqxAbstractStatement* runner = nullptr;
        ASSERT_EQ(database->StatementAlloc(runner, 0), 0u);
        ASSERT_EQ(runner->Prepare(stQuery, c.script, nullptr), 0u);
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(runner->Exec(cursor, omReadOnly, nullptr), 0u) << qxTestLastError().second;
        auto* node = static_cast<TqxSqlColumnListOwner*>(
            static_cast<TqxSqlStatement*>(runner)->RootNode()->GetStatement(0));
        ASSERT_NE(node->FT, nullptr);
        new TCancelAt(static_cast<TqxSqlServerTableProxy*>(node->FT)->GetCursor(), c.action, c.nth);
        std::u16string values;
        for (int i = 1; i <= c.records; ++i)
            values += (i > 1 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(i)) + u")";
        Ok(u"INSERT INTO T (A) VALUES " + values);
        TqxMemoryStream reply;
        const uint32_t code = runner->Exec(cursor, omReadOnly, &reply);
        *TimeoutCancelFlag() = false;
        EXPECT_EQ(runner->Close(), 0u);
        if (c.noticed) {
            EXPECT_EQ(code, uint32_t(qxeTimedOut));
            EXPECT_EQ(Count(u"T"), uint32_t(c.records));
            EXPECT_EQ(Rows(u"T", {u"B"}).front(), "7");
        } else {
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        }
        EXPECT_FALSE(InTransaction());
    }
}

// A clock that moves a millisecond at every reading, and a commit that
// takes kCommitTime of it: where a run's deadline falls is counted in the
// readings of its steps, the same at every run of the same work.
std::atomic<TqxTick> tReadings{1000};
TqxTick readingClock() {
    return tReadings.fetch_add(1, std::memory_order_relaxed);
}
constexpr TqxTick kCommitTime = 100;

// Moves the clock on by kCommitTime at the start of every commit of the
// transaction context while the clock runs, noting where the last began.
class TSlowCommit : public TqxBaseEngineExtender {
public:
    explicit TSlowCommit(TqxExtendableServerObject* aObject)
        : TqxBaseEngineExtender(nullptr, aObject) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        if (running && aBefore && aAction == eaTransactionCommit)
            lastCommit = tReadings.fetch_add(kCommitTime);
        return 0;
    }
    bool running = false;
    TqxTick lastCommit = 0;
};

// A change that answers qxeTimedOut has left its tables as they were, and
// one that answers OK has committed its change: another session reads it.
// Each statement runs with deadlines from early in its run to past its end,
// a dozen of them around its commit's start and inside its commit, where
// the deadline once passed after the change was committed and the answer
// was qxeTimedOut.
TEST_F(Dml, AChangeAnsweredTimedOutLeftTheTablesAndOneAnsweredDoneIsCommitted) {
    constexpr int32_t kRows = 2000;
    Build(u"B", {{u"Id", qxtInt32}, {u"G", qxtInt32}});
    Build(u"B0", {{u"Id", qxtInt32}, {u"G", qxtInt32}});
    Build(u"C", {{u"Id", qxtInt32}, {u"G", qxtInt32}});
    std::u16string values;
    for (int32_t i = 1; i <= kRows; ++i)
        values += (i > 1 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(i)) + u", 0)";
    Ok(u"INSERT INTO B VALUES " + values);
    Ok(u"INSERT INTO B0 SELECT * FROM B");
    TqxAbstractSession* otherSession = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"other", u"Main", otherSession, otherDatabase));
    // Rows and the sum of G of a table, as the other session reads them.
    const auto read = [&](std::u16string_view aTable) {
        std::unique_ptr<TqxSqlServerTableProxy> table(
            qxSqlDatabaseProxyFor(otherDatabase, 2048, dmPersistant)
                ->TableByName(nullptr, u"", aTable, u"", somReadOnly, true, u""));
        int64_t rows = 0, sum = 0;
        for (bool more = table->First(); more && !table->Eof(); more = table->Next()) {
            ++rows;
            sum += table->FieldByNameEx(u"G")->GetValue(nullptr, false, qxtInt64, false).AsInt64();
        }
        return std::to_string(rows) + " rows, G " + std::to_string(sum);
    };
    auto* commit = new TSlowCommit(database->TransContext());
    struct Case {
        const char16_t* script;
        const char16_t* table; // the table it changes
        const char16_t* undo;  // puts the table back after a change
    };
    const Case cases[] = {
        {u"UPDATE B SET G = G + 1 WHERE Id > 0", u"B", u"UPDATE B SET G = G - 1"},
        {u"DELETE FROM B WHERE Id > 10", u"B", u"INSERT INTO B SELECT * FROM B0 WHERE Id > 10"},
        {u"INSERT INTO C (Id, G) SELECT Id, G + 1 FROM B", u"C", u"DELETE FROM C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.script));
        const std::string before = read(c.table);
        std::string changed;
        // Runs the statement with the time-out; its readings from its start
        // to its answer, and to its last commit's start.
        const auto run = [&](uint32_t aTimeout, TqxTick& aReadings, TqxTick& aCommitAt) {
            TqxAbstractStatement* timed = nullptr;
            EXPECT_EQ(database->StatementAlloc(timed, 0), 0u);
            EXPECT_EQ(timed->Prepare(stQuery, c.script, nullptr), 0u);
            timed->SetTimeout(aTimeout);
            TqxAbstractCursor* cursor = nullptr;
            TqxMemoryStream reply;
            qxSetTickSource(&readingClock);
            commit->running = true;
            const TqxTick start = tReadings.load();
            const uint32_t code = timed->Exec(cursor, omReadOnly, &reply);
            aReadings = tReadings.load() - start;
            aCommitAt = commit->lastCommit - start;
            commit->running = false;
            qxSetTickSource(nullptr);
            // The run's deadline is no later step's.
            TimeoutSet(0, true);
            EXPECT_EQ(timed->Close(), 0u);
            EXPECT_FALSE(InTransaction());
            const std::string after = read(c.table);
            if (code == 0) {
                // Every change the same.
                if (!changed.empty()) {
                    EXPECT_EQ(after, changed);
                }
                changed = after;
                EXPECT_NE(after, before);
                Ok(c.undo);
            } else {
                EXPECT_EQ(code, uint32_t(qxeTimedOut));
                EXPECT_EQ(after, before);
            }
            EXPECT_EQ(read(c.table), before);
            return code;
        };
        TqxTick whole = 0, commitAt = 0;
        ASSERT_EQ(run(0, whole, commitAt), 0u);
        ASSERT_GT(commitAt, 0u);
        std::vector<TqxTick> timeouts = {whole / 5, whole * 2 / 5, commitAt / 2};
        for (TqxTick before = 0; before <= 12; ++before)
            timeouts.push_back(commitAt - before);
        for (const TqxTick inside : {TqxTick(1), TqxTick(10), kCommitTime / 2, kCommitTime - 1})
            timeouts.push_back(commitAt + inside);
        timeouts.push_back(whole + 10);
        int answeredDone = 0, answeredTimedOut = 0;
        for (const TqxTick timeout : timeouts) {
            SCOPED_TRACE("deadline after " + std::to_string(timeout) + " of " +
                         std::to_string(whole) + " readings, the commit at " +
                         std::to_string(commitAt));
            TqxTick readings = 0, at = 0;
            (run(uint32_t(timeout), readings, at) == 0 ? answeredDone : answeredTimedOut)++;
        }
        EXPECT_GT(answeredDone, 0);
        EXPECT_GT(answeredTimedOut, 0);
    }
    EXPECT_EQ(otherSession->Close(), 0u);
}

// Counts what it is told of aActions, by action and by before or after.
class TRecordTold : public TqxBaseEngineExtender {
public:
    TRecordTold(TqxExtendableServerObject* aObject, TqxEngineActions aActions)
        : TqxBaseEngineExtender(nullptr, aObject, aActions) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        ++told[{aAction, aBefore}];
        return 0;
    }
    std::map<std::pair<TqxEngineAction, bool>, int> told;
};

// An extender attached between two runs of a prepared statement (to its
// target's cursor, to the statement) for some actions hears of each of them
// in the second run: every record changed, before and after, the record read
// for each change, the run and its parameters.
TEST_F(Dml, ExtendersAttachedBetweenRunsHearEveryChangeAndStep) {
    using TTold = std::map<std::pair<TqxEngineAction, bool>, int>;
    struct Case {
        const char16_t* text;
        TTold cursorHears; // over the second run
        std::vector<std::string> left;
    };
    // The first run of each (by 100) binds the statement and opens its
    // target; the second (by 2) is heard.
    const Case cases[] = {
        {u"INSERT INTO U (A, R) VALUES (?, 1)",
         {{{eaRecordInsert, true}, 1}, {{eaRecordInsert, false}, 1}},
         {"3|1", "100|1", "2|1"}},
        {u"UPDATE U SET R = R + 1 WHERE A > ? AND A < 100",
         {{{eaRecordGet, false}, 1}, {{eaRecordModify, true}, 1}, {{eaRecordModify, false}, 1}},
         {"3|2", "100|1", "2|1"}},
        {u"DELETE FROM U WHERE A > ?",
         {{{eaRecordDelete, true}, 2}, {{eaRecordDelete, false}, 2}},
         {"2|1"}},
    };
    Ok(u"INSERT INTO U (A, R) VALUES (3, 1)");
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxAbstractStatement* runner = nullptr;
        ASSERT_EQ(database->StatementAlloc(runner, 0), 0u);
        ASSERT_EQ(runner->Prepare(stQuery, c.text, nullptr), 0u);
        TIntParameterRun run(runner);
        run(100);
        auto* node = static_cast<TqxSqlColumnListOwner*>(
            static_cast<TqxSqlStatement*>(runner)->RootNode()->GetStatement(0));
        ASSERT_NE(node->FT, nullptr);
        auto* onCursor =
            new TRecordTold(static_cast<TqxSqlServerTableProxy*>(node->FT)->GetCursor(),
                            {eaRecordGet, eaRecordInsert, eaRecordModify, eaRecordDelete});
        auto* onStatement = new TRecordTold(runner, {eaStatementExec, eaStatementSetParams});
        run(2);
        EXPECT_EQ(onCursor->told, c.cursorHears);
        EXPECT_EQ(onStatement->told, (TTold{{{eaStatementSetParams, true}, 1},
                                            {{eaStatementSetParams, false}, 1},
                                            {{eaStatementExec, true}, 1},
                                            {{eaStatementExec, false}, 1}}));
        EXPECT_EQ(runner->Close(), 0u);
        EXPECT_EQ(Rows(u"U", {u"A", u"R"}), c.left);
    }
}

TEST_F(Dml, AnUpdateOfThreeRowsRepliesItsCountsAndLogLines) {
    Ok(u"INSERT INTO T (A) VALUES (1), (2), (3), (4)");
    ASSERT_EQ(statement->Prepare(stQuery, u"#L+ UPDATE T SET Note = 'z' WHERE A < 4", nullptr), 0u);
    TqxMemoryStream stream;
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(statement->Exec(cursor, omReadOnly, &stream), 0u) << qxTestLastError().second;
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(stream.Position(), 4);
    stream.SetPosition(0);
    EXPECT_EQ(Int(stream), 0);
    EXPECT_EQ(Int(stream), 3);
    EXPECT_EQ(Int(stream), 4);
    const int32_t lines = Int(stream);
    std::string log;
    for (int32_t i = 0; i < lines; ++i)
        log += Text(stream) + "\n";
    EXPECT_NE(log.find("Rows read:4 Affected:3"), std::string::npos) << log;
    EXPECT_EQ(stream.Position(), stream.Size());
}

// ---- INSERT ... SELECT of many rows into empty indices --------------------------------------------

// Target D (Id required, Name, K) with a unique index on Id, one on Name
// that lets only NULLs repeat and one on K that lets anything repeat; with
// aCheck a record CHECK that is always true, which keeps the rows' keys
// written one by one (a check may read any table). Without it, 1,500 rows
// into its empty indices put their keys through the bulk builder at the
// statement's end.
class BulkKeys : public Dml {
protected:
    void BuildTarget(bool aCheck) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtNullString, 20, 0, false);
        fields.AddField(u"K", u"", qxtInt32, 0, 0, false);
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        const auto add = [&](const char16_t* aName, TqxIndexDups aDups, int32_t aField) {
            static_cast<TqxCompKeyDescriptor*>(
                indices.AddIndex(aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass())
                    ->KeyDescriptor())
                ->Add(aField);
        };
        add(u"ById", idNone, 0);
        add(u"ByName", idNull, 1);
        add(u"ByK", idAll, 2);
        if (aCheck)
            static_cast<TqxSqlCheckValidationDescriptor*>(
                fields.EnsureValidations()->AddValidation(
                    u"Check", &TqxSqlCheckValidationDescriptor::StaticClass()))
                ->SetConstraint(u"K IS NULL OR K >= 0");
        ASSERT_EQ(database->TableBuild(false, u"D", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
    }
    // Source S of kRows rows: Id i, Name "n<i>" (NULL every tenth), K i % 7,
    // with the changes aChange makes to row i's texts of Id and Name.
    static constexpr int kRows = 1500;
    void BuildSource(const std::function<void(int, std::string&, std::string&)>& aChange) {
        Build(u"S", {{u"Id", qxtInt32}, {u"Name", qxtNullString, 20}, {u"K", qxtInt32}});
        std::string values;
        for (int i = 1; i <= kRows; ++i) {
            std::string id = std::to_string(i);
            std::string name = i % 10 == 0 ? "NULL" : "'n" + std::to_string(i) + "'";
            aChange(i, id, name);
            values += (i > 1 ? ", (" : "(") + id + ", " + name + ", " + std::to_string(i % 7) + ")";
        }
        Ok(u"INSERT INTO S VALUES " + qxUtf8ToUtf16(values));
    }
    TqxServerTableCursor* OpenTarget(TqxAbstractCursor*& aCursor) {
        EXPECT_EQ(database->CursorOpen(aCursor, u"D", u"", omReadWrite, smShared, 0, false), 0u);
        return dynamic_cast<TqxServerTableCursor*>(aCursor);
    }
    // What is wrong with D's indices (empty when nothing is).
    std::string IndicesOfTarget() {
        TqxAbstractCursor* cursor = nullptr;
        TqxServerTableCursor* target = OpenTarget(cursor);
        const std::string wrong = target ? qxsr_index_test::checkIndicesTrue(target->Table())
                                         : std::string("no cursor");
        TqxAbstractServerObject::Free(cursor);
        return wrong;
    }
};

TEST_F(BulkKeys, InsertSelectIntoEmptyIndicesAnswersAndLeavesWhatRowByRowDoes) {
    struct Case {
        const char* name;
        std::function<void(int, std::string&, std::string&)> change;
        uint32_t code;
        const char* index; // the index named by the refusal
        const char* key;   // its key's text
    };
    const Case cases[] = {
        {"no duplicate", [](int, std::string&, std::string&) {}, 0, "", ""},
        {"an Id again late",
         [](int i, std::string& id, std::string&) {
             if (i == 1200)
                 id = "300";
         },
         qxeKeyViolation, "ById", "300"},
        {"a Name again before an Id again",
         [](int i, std::string& id, std::string& name) {
             if (i == 1400)
                 id = "10";
             if (i == 900)
                 name = "'n5'";
         },
         qxeKeyViolation, "ByName", "'n5'"},
        {"Id and Name again on one row: the first index",
         [](int i, std::string& id, std::string& name) {
             if (i == 800) {
                 id = "7";
                 name = "'n7'";
             }
         },
         qxeKeyViolation, "ById", "7"},
        {"a duplicate before a refused row",
         [](int i, std::string& id, std::string&) {
             if (i == 1100)
                 id = "5";
             if (i == 1300)
                 id = "NULL";
         },
         qxeKeyViolation, "ById", "5"},
        {"a refused row before a duplicate",
         [](int i, std::string& id, std::string&) {
             if (i == 1100)
                 id = "5";
             if (i == 600)
                 id = "NULL";
         },
         qxeFieldValueRequired, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcomes[2];
        std::string texts[2];
        std::vector<std::string> rows[2];
        for (const bool check : {true, false}) {
            BuildSource(c.change);
            BuildTarget(check);
            // Indices emptied by a delete keep their empty roots.
            Ok(u"INSERT INTO D VALUES (1, 'x', 1), (2, 'y', 2)");
            Ok(u"DELETE FROM D");
            // The check alone keeps the keys one by one.
            TqxAbstractCursor* cursor = nullptr;
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
            if (TqxServerTableCursor* target = OpenTarget(cursor)) {
                EXPECT_EQ(target->sacBeginInsertRun(kRows), !check);
                EXPECT_FALSE(target->sacBeginInsertRun(TqxServerTableCursor::kInsertRunRows - 1));
                EXPECT_EQ(target->sacEndInsertRun(), 0u);
            }
            TqxAbstractServerObject::Free(cursor);
            ASSERT_EQ(database->TransactionRollback(), 0u);
            outcomes[check] = Run(u"INSERT INTO D SELECT * FROM S");
            // The refusal's own text, as the thread keeps it for its code,
            // but for the refused record's reference: it names the place
            // the record had in the file, and the data blocks lie elsewhere
            // when no index block was made between them.
            texts[check] = outcomes[check].code == 0
                               ? std::string()
                               : qxUtf16ToUtf8(EqxBaseException(outcomes[check].code)
                                                   .GetProcessedErrorString());
            texts[check] = texts[check].substr(0, texts[check].find("\r\nRefNr: "));
            // As a set: storage order follows the blocks' places.
            rows[check] = Rows(u"D", {u"Id", u"Name", u"K"});
            std::sort(rows[check].begin(), rows[check].end());
            EXPECT_EQ(IndicesOfTarget(), "") << "check " << check;
            EXPECT_FALSE(InTransaction());
            ASSERT_EQ(proxy->DeleteTableEx(u"D"), 0u) << qxTestLastError().second;
            ASSERT_EQ(proxy->DeleteTableEx(u"S"), 0u) << qxTestLastError().second;
        }
        EXPECT_EQ(outcomes[0].code, c.code) << outcomes[0].message;
        EXPECT_EQ(outcomes[1].code, outcomes[0].code) << outcomes[1].message;
        EXPECT_EQ(outcomes[1].message, outcomes[0].message);
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(outcomes[1].rows, outcomes[0].rows);
        EXPECT_EQ(rows[1], rows[0]);
        EXPECT_EQ(rows[0].size(), c.code == 0 ? size_t(kRows) : 0u);
        if (c.code == qxeKeyViolation) {
            const std::string& message = texts[1];
            EXPECT_NE(message.find("Operation: Insert"), std::string::npos) << message;
            EXPECT_NE(message.find(std::string("Index: \"") + c.index + "\""), std::string::npos)
                << message;
            // The key is the last line before the reference.
            EXPECT_EQ(message.substr(message.rfind("\r\nKey: ")), std::string("\r\nKey: ") + c.key)
                << message;
        }
    }
}

// UPDATE and DELETE of thousands of rows, one after another: their
// collected lists grow past the size where the capacity doubles, and a later
// statement starts in the storage an earlier one left. Each statement
// changes exactly its rows (against a model of the table), answers its
// count, and leaves every index whole; a failing one changes nothing.
TEST_F(BulkKeys, UpdatesAndDeletesOfThousandsOfRowsChangeExactlyTheirRows) {
    BuildTarget(false);
    constexpr int kMany = 6000;
    struct Row {
        std::string name;
        int k;
    };
    std::map<int, Row> model;
    std::string values;
    for (int i = 1; i <= kMany; ++i) {
        model[i] = {i % 10 == 0 ? "NULL" : "n" + std::to_string(i), i % 7};
        values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " +
                  (i % 10 == 0 ? "NULL" : "'n" + std::to_string(i) + "'") + ", " +
                  std::to_string(i % 7) + ")";
    }
    Ok(u"INSERT INTO D VALUES " + qxUtf8ToUtf16(values));
    struct Case {
        const char16_t* sql;
        uint32_t code;
        // What it does to the model's row: kNo (not its row), kChanged or
        // kGone.
        std::function<int(int, Row&)> change;
    };
    enum { kNo, kChanged, kGone };
    const auto within = [](int aId, int aFrom, int aTo) { return aId >= aFrom && aId <= aTo; };
    const Case cases[] = {
        {u"UPDATE D SET K = K + 1 WHERE Id BETWEEN 1001 AND 4000", 0,
         [&](int aId, Row& aRow) {
             if (!within(aId, 1001, 4000))
                 return kNo;
             ++aRow.k;
             return kChanged;
         }},
        {u"DELETE FROM D WHERE Id BETWEEN 2001 AND 5000", 0,
         [&](int aId, Row&) { return within(aId, 2001, 5000) ? kGone : kNo; }},
        {u"UPDATE D SET Name = NULL WHERE K = 3", 0,
         [](int, Row& aRow) {
             if (aRow.k != 3)
                 return kNo;
             aRow.name = "NULL";
             return kChanged;
         }},
        {u"UPDATE D SET Id = 1 WHERE Id > 100", qxeKeyViolation, [](int, Row&) { return kNo; }},
        {u"DELETE FROM D WHERE Id > 5500", 0, [](int aId, Row&) { return aId > 5500 ? kGone : kNo; }},
        {u"UPDATE D SET K = Id WHERE Id <= 5500", 0,
         [](int aId, Row& aRow) {
             if (aId > 5500)
                 return kNo;
             aRow.k = aId;
             return kChanged;
         }},
        {u"DELETE FROM D", 0, [](int, Row&) { return kGone; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.sql));
        int32_t changed = 0;
        std::map<int, Row> after;
        for (auto [id, row] : model) {
            const int what = c.change(id, row);
            changed += what == kNo ? 0 : 1;
            if (what != kGone)
                after[id] = row;
        }
        const Outcome outcome = Run(c.sql);
        EXPECT_EQ(outcome.code, c.code) << outcome.message;
        if (c.code == 0) {
            EXPECT_EQ(outcome.rows, changed);
            model = std::move(after);
        }
        std::vector<std::string> expected;
        for (const auto& [id, row] : model)
            expected.push_back(std::to_string(id) + "|" + row.name + "|" + std::to_string(row.k));
        std::vector<std::string> rows = Rows(u"D", {u"Id", u"Name", u"K"});
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows, expected);
        EXPECT_EQ(IndicesOfTarget(), "");
        EXPECT_FALSE(InTransaction());
    }
}

// ---- UPDATE and DELETE of many rows: their index changes sorted --------------------------------

// Tables P and R built alike: Id (unique), Name under the Polish collation
// with an index that ignores case, K with an integer index; both Name and K
// hold NULLs and repeated values. P takes each change in one statement of
// thousands of rows, which holds its index changes back and makes them per
// index in key order at its end; R takes the same change in statements of
// at most kSlice rows, below a change run, one row's keys after another.
class ChangeRuns : public BulkKeys {
protected:
    static constexpr int kTableRows = 6000;
    static constexpr int kSlice = 500;
    void BuildTable(const char16_t* aName) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtWideString, 24, 0, false);
        fields.AddField(u"K", u"", qxtInt32, 0, 0, false);
        fields.Field(1)->AddLocaleDescriptor()->SetLocale(1045);
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        const auto add = [&](const char16_t* aIndex, TqxIndexDups aDups) {
            return static_cast<TqxCompKeyDescriptor*>(
                indices.AddIndex(aIndex, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass())
                    ->KeyDescriptor());
        };
        add(u"ById", idNone)->Add(0);
        auto* text = static_cast<TqxTextKeyFieldDescriptor*>(
            add(u"ByName", idAll)->Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass()));
        text->SetIgnoreCase(true);
        text->AddLocaleDescriptor()->SetLocale(1045);
        add(u"ByK", idAll)->Add(2);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        static const char* const kWords[] = {"Łódź", "łódka", "Żaba", "żółw", "Ćma", "ćwierć",
                                             "Ślimak", "źrebię", "Ąkacja", "ęsik", "Oset", "ósemka"};
        std::string values;
        for (int i = 1; i <= kTableRows; ++i) {
            // Names repeat (ignoring case too) and come in no order of Id.
            const std::string name = i % 9 == 0 ? "NULL"
                                                 : "'" + std::string(kWords[(i * 7) % 12]) +
                                                       std::to_string((i * 37) % 101) + "'";
            const std::string k = i % 11 == 0 ? "NULL" : std::to_string(i % 13);
            values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " + name + ", " + k + ")";
        }
        Ok(u"INSERT INTO " + std::u16string(aName) + u" VALUES " + qxUtf8ToUtf16(values));
    }
    // Every index's entries in order (key bytes and reference), and what is
    // wrong with the indices (the tree's checks, the entries the records
    // make).
    std::vector<std::vector<qxsr_index_test::Entry>> Entries(const char16_t* aName,
                                                            std::string& aWrong) {
        std::vector<std::vector<qxsr_index_test::Entry>> all;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->CursorOpen(cursor, aName, u"", omReadOnly, smShared, 0, false), 0u);
        auto* table = dynamic_cast<TqxServerTableCursor*>(cursor);
        if (!table) {
            aWrong = "no cursor";
            return all;
        }
        TqxBaseIndicesEngine& indices = *table->Table().sbtIndicesEngine;
        for (int32_t i = 0; i < indices.GetIndexCount(); ++i)
            all.push_back(qxsr_index_test::indexEntries(*indices.biseGetIndex(i)));
        aWrong = qxsr_index_test::checkIndicesTrue(table->Table());
        TqxAbstractServerObject::Free(cursor);
        return all;
    }
    // P and R hold the same rows and the same index entries, with nothing
    // wrong in either's indices.
    void ExpectPSameAsR(const std::vector<std::u16string>& aColumns = {u"Id", u"Name", u"K"}) {
        EXPECT_EQ(Rows(u"P", aColumns), Rows(u"R", aColumns));
        std::string wrongP, wrongR;
        EXPECT_EQ(Entries(u"P", wrongP), Entries(u"R", wrongR));
        EXPECT_EQ(wrongP, "");
        EXPECT_EQ(wrongR, "");
    }
    // The refusal's text, as the thread keeps it for its code until asked
    // (right after the statement), but for the line of the table's file.
    static std::string Refusal(const Outcome& aOutcome) {
        if (aOutcome.code == 0)
            return {};
        std::string text =
            qxUtf16ToUtf8(EqxBaseException(aOutcome.code).GetProcessedErrorString());
        const size_t file = text.find("\r\nFile: ");
        if (file != std::string::npos)
            text.erase(file, text.find("\r\n", file + 2) - file);
        return text;
    }
};

TEST_F(ChangeRuns, UpdatesAndDeletesOfThousandsOfRowsLeaveWhatRowByRowChangesLeave) {
    BuildTable(u"P");
    BuildTable(u"R");
    {
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        ASSERT_EQ(database->CursorOpen(cursor, u"P", u"", omReadWrite, smShared, 0, false), 0u);
        auto* target = dynamic_cast<TqxServerTableCursor*>(cursor);
        ASSERT_NE(target, nullptr);
        EXPECT_FALSE(target->sacBeginChangeRun(kSlice));
        EXPECT_FALSE(target->sacBeginChangeRun(TqxServerTableCursor::kChangeRunRows - 1));
        EXPECT_TRUE(target->sacBeginChangeRun(TqxServerTableCursor::kChangeRunRows));
        EXPECT_EQ(target->sacEndChangeRun(true), 0u);
        TqxAbstractServerObject::Free(cursor);
        ASSERT_EQ(database->TransactionRollback(), 0u);
    }
    // Each change as the text before the table's name and the text after
    // it; each changes more rows than a run needs.
    struct Change {
        const char* head;
        const char* tail;
    };
    const Change changes[] = {
        {"UPDATE ", " SET K = K + 1 WHERE Id BETWEEN 1001 AND 4000"},
        {"UPDATE ", " SET Name = Name || 'ś' WHERE Id BETWEEN 501 AND 3500"},
        {"DELETE FROM ", " WHERE Id BETWEEN 2001 AND 5000"},
        {"DELETE FROM ", " WHERE K < 6"},
        {"UPDATE ", " SET Name = NULL, K = K * 2 WHERE Id > 1000"},
        {"UPDATE ", " SET Name = 'Żółty', K = NULL WHERE Id <= 2000"},
    };
    for (const Change& c : changes) {
        const std::string text = std::string(c.head) + "P" + c.tail;
        SCOPED_TRACE(text);
        const Outcome whole = Run(qxUtf8ToUtf16(text));
        ASSERT_EQ(whole.code, 0u) << whole.message;
        EXPECT_GE(whole.rows, int32_t(TqxServerTableCursor::kChangeRunRows));
        int32_t sliced = 0;
        for (int from = 1; from <= kTableRows; from += kSlice) {
            const Outcome slice =
                Run(qxUtf8ToUtf16(std::string(c.head) + "R" + c.tail + " AND Id BETWEEN " +
                                  std::to_string(from) + " AND " + std::to_string(from + kSlice - 1)));
            ASSERT_EQ(slice.code, 0u) << slice.message;
            sliced += slice.rows;
        }
        EXPECT_EQ(whole.rows, sliced);
        ExpectPSameAsR();
        EXPECT_FALSE(InTransaction());
    }
    // Id 2000 becomes 6000, which stands: the last row of the statement is
    // refused, after well over a run's rows changed their keys, and the
    // statement rolls back. The rows of R up to 2000 answer the same.
    const std::vector<std::string> rowsBefore = Rows(u"P", {u"Id", u"Name", u"K"});
    std::string wrong;
    const auto entriesBefore = Entries(u"P", wrong);
    ASSERT_EQ(wrong, "");
    const char* const refused = " SET K = K + 1, Name = 'Ósmy', Id = 8000 - Id WHERE Id <= 2000";
    const Outcome whole = Run(qxUtf8ToUtf16(std::string("UPDATE P") + refused));
    const std::string text = Refusal(whole);
    const Outcome rowByRow =
        Run(qxUtf8ToUtf16(std::string("UPDATE R") + refused + " AND Id > 1500"));
    EXPECT_EQ(whole.code, uint32_t(qxeKeyViolation)) << whole.message;
    EXPECT_EQ(rowByRow.code, whole.code) << rowByRow.message;
    EXPECT_EQ(whole.message, rowByRow.message);
    EXPECT_EQ(text, Refusal(rowByRow));
    EXPECT_NE(text.find("Operation: Modify/Insert"), std::string::npos) << text;
    EXPECT_NE(text.find("Index: \"ById\""), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nKey: 6000"), std::string::npos) << text;
    EXPECT_EQ(Rows(u"P", {u"Id", u"Name", u"K"}), rowsBefore);
    EXPECT_EQ(Entries(u"P", wrong), entriesBefore);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(Rows(u"R", {u"Id", u"Name", u"K"}), rowsBefore);
    EXPECT_FALSE(InTransaction());
}

// A DELETE of many rows deletes its records by lists of their numbers,
// the checks of each change made once for a stretch of the list: a rollback
// of its transaction brings every row and entry back; a record already gone
// when a list reaches it is passed over and not counted; a number no
// record can have stops the list and leaves its transaction to a rollback;
// a table whose deletes an extender hears takes them row by row, each heard
// before and after. Each leaves what R's row-by-row deletes of the same
// rows leave.
TEST_F(ChangeRuns, DeletesByListsOfRecordNumbersLeaveWhatRowByRowDeletesLeave) {
    BuildTable(u"P");
    BuildTable(u"R");
    const auto sameAsR = [&] {
        ExpectPSameAsR();
        EXPECT_FALSE(InTransaction());
    };
    const auto sliceR = [&](int aFrom, int aTo) {
        for (int from = aFrom; from <= aTo; from += kSlice) {
            const Outcome slice =
                Run(qxUtf8ToUtf16("DELETE FROM R WHERE Id BETWEEN " + std::to_string(from) +
                                  " AND " + std::to_string(std::min(from + kSlice - 1, aTo))));
            ASSERT_EQ(slice.code, 0u) << slice.message;
        }
    };
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    const Outcome rolledBack = Run(u"DELETE FROM P WHERE Id BETWEEN 1001 AND 4000");
    EXPECT_EQ(rolledBack.code, 0u) << rolledBack.message;
    EXPECT_EQ(rolledBack.rows, 3000);
    ASSERT_EQ(database->TransactionRollback(), 0u);
    sameAsR();

    // The numbers of the rows with Id 1001 to 3000, two of them again after
    // their deletes: one long after, one right after (its block the one the
    // list has just written).
    std::unique_ptr<TqxSqlServerTableProxy> table(
        proxy->TableByName(nullptr, u"", u"P", u"", somWriteShared, true, u""));
    ASSERT_NE(table, nullptr);
    std::vector<int64_t> ids;
    for (bool more = table->First(); more && !table->Eof(); more = table->Next()) {
        const int32_t id =
            table->FieldByNameEx(u"Id")->GetValue(nullptr, false, qxtInt32, false).AsInteger();
        if (id >= 1001 && id <= 3000)
            ids.push_back(table->GetCurrentRecordID());
    }
    ASSERT_EQ(ids.size(), 2000u);
    ids.insert(ids.begin() + 1500, ids[700]);
    ids.insert(ids.begin() + 1001, ids[1000]);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    table->SetIndex(u"");
    ASSERT_TRUE(table->BeginChangeRun(int64_t(ids.size())));
    int32_t taken = 0, deleted = 0;
    EXPECT_EQ(table->DeleteByIDs(ids.data(), int32_t(ids.size()), taken, deleted), 0u)
        << qxTestLastError().second;
    EXPECT_EQ(taken, 2002);
    EXPECT_EQ(deleted, 2000);
    EXPECT_EQ(table->EndChangeRun(true), 0u);
    ASSERT_EQ(database->TransactionCommit(), 0u);
    table.reset();
    sliceR(1001, 3000);
    sameAsR();

    // A list that meets a number no record can have (a slot past the block
    // of the record before it) stops there, refused with its code after the
    // rows before it went. Its transaction is marked corrupted: the rest of
    // the list is refused before a row goes, and the rollback brings every
    // row back.
    table.reset(proxy->TableByName(nullptr, u"", u"P", u"", somWriteShared, true, u""));
    ASSERT_NE(table, nullptr);
    ids.clear();
    for (bool more = table->First(); more && !table->Eof(); more = table->Next())
        ids.push_back(table->GetCurrentRecordID());
    ASSERT_EQ(ids.size(), 4000u);
    ids.insert(ids.begin() + 1500, (ids[1499] & ~int64_t{0xFFFFFFFF}) | 0xFFFF);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    table->SetIndex(u"");
    ASSERT_TRUE(table->BeginChangeRun(int64_t(ids.size())));
    EXPECT_EQ(table->DeleteByIDs(ids.data(), int32_t(ids.size()), taken, deleted),
              uint32_t(qxeInvalidRecordReference));
    EXPECT_EQ(taken, 1500);
    EXPECT_EQ(deleted, 1500);
    EXPECT_EQ(table->DeleteByIDs(ids.data() + 1501, int32_t(ids.size()) - 1501, taken, deleted),
              uint32_t(qxeCorruptTransaction));
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(table->EndChangeRun(false), 0u);
    ASSERT_EQ(database->TransactionRollback(), 0u);
    table.reset();
    sameAsR();

    // Bound by a first run that deletes nothing; the extender hears the
    // second.
    TqxAbstractStatement* runner = nullptr;
    ASSERT_EQ(database->StatementAlloc(runner, 0), 0u);
    ASSERT_EQ(runner->Prepare(stQuery, u"DELETE FROM P WHERE Id > ?", nullptr), 0u);
    TIntParameterRun run(runner);
    run(kTableRows);
    auto* node = static_cast<TqxSqlColumnListOwner*>(
        static_cast<TqxSqlStatement*>(runner)->RootNode()->GetStatement(0));
    ASSERT_NE(node->FT, nullptr);
    auto* told = new TRecordTold(static_cast<TqxSqlServerTableProxy*>(node->FT)->GetCursor(),
                                 {eaRecordDelete});
    run(4000);
    EXPECT_EQ(told->told, (std::map<std::pair<TqxEngineAction, bool>, int>{
                              {{eaRecordDelete, true}, 2000}, {{eaRecordDelete, false}, 2000}}));
    EXPECT_EQ(runner->Close(), 0u);
    sliceR(4001, kTableRows);
    sameAsR();
}

// A DELETE whose WHERE is answered by one key range alone takes the
// records' numbers straight from the keys. Over either index, with both ends
// (from the lowest integer, above the NULLs of K), one end open, an empty
// range, one value of a key with duplicates and a range with more asked of
// each row, it deletes what the same WHERE read through no index deletes
// from R, rolled back and committed, one after the other.
TEST_F(ChangeRuns, DeletesByOneKeyRangeDeleteWhatAReadOfEveryRowDeletes) {
    BuildTable(u"P");
    BuildTable(u"R");
    struct Case {
        const char* where;
        const char* everyRow;
    };
    const Case cases[] = {
        {"Id BETWEEN 1001 AND 2500", "Id + 0 BETWEEN 1001 AND 2500"},
        {"Id BETWEEN 3000 AND 2000", "Id + 0 BETWEEN 3000 AND 2000"},
        {"Id >= 2400 AND Id <= 2600", "Id + 0 >= 2400 AND Id + 0 <= 2600"},
        {"K BETWEEN -2147483648 AND 1", "K + 0 BETWEEN -2147483648 AND 1"},
        {"K = 5", "K + 0 = 5"},
        {"Id BETWEEN 2501 AND 4500 AND K <> 4", "Id + 0 BETWEEN 2501 AND 4500 AND K + 0 <> 4"},
        {"Id BETWEEN 4601 AND 4601", "Id + 0 BETWEEN 4601 AND 4601"},
        {"K BETWEEN 7 AND 9", "K + 0 BETWEEN 7 AND 9"},
        {"Id < 301", "Id + 0 < 301"},
        {"Id BETWEEN 5990 AND 9000", "Id + 0 BETWEEN 5990 AND 9000"},
        {"Id > 5000", "Id + 0 > 5000"},
        {"Id BETWEEN 1 AND 6000", "Id + 0 BETWEEN 1 AND 6000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::u16string where = qxUtf8ToUtf16(c.where);
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        const Outcome rolledBack = Run(u"DELETE FROM P WHERE " + where);
        EXPECT_EQ(rolledBack.code, 0u) << rolledBack.message;
        ASSERT_EQ(database->TransactionRollback(), 0u);
        ExpectPSameAsR();
        const Outcome byRange = Run(u"DELETE FROM P WHERE " + where);
        const Outcome byEveryRow = Run(u"DELETE FROM R WHERE " + qxUtf8ToUtf16(c.everyRow));
        ASSERT_EQ(byRange.code, 0u) << byRange.message;
        ASSERT_EQ(byEveryRow.code, 0u) << byEveryRow.message;
        EXPECT_EQ(rolledBack.rows, byEveryRow.rows);
        EXPECT_EQ(byRange.rows, byEveryRow.rows);
        ExpectPSameAsR();
        EXPECT_FALSE(InTransaction());
    }
    EXPECT_EQ(Count(u"P"), 0u);
}

// A DELETE by one key range sees what its transaction changed before it
// (rows deleted, keys changed and rows inserted in the range, the index
// entries of those changes still held back) and not what another session's
// open transaction inserted: it answers and deletes what the same WHERE
// read through no index does on R after the same changes, then committed.
TEST_F(ChangeRuns, DeletesByOneKeyRangeAfterChangesOfItsOwnTransactionAndAnothers) {
    BuildTable(u"P");
    BuildTable(u"R");
    TqxAbstractSession* opened = nullptr;
    TqxAbstractDatabase* otherDatabase = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenOther(u"other", u"Main", opened, otherDatabase));
    TqxAbstractStatement* other = nullptr;
    ASSERT_EQ(otherDatabase->StatementAlloc(other, 0), 0u);
    const auto runOther = [&](const std::u16string& aText) {
        TqxAbstractCursor* cursor = nullptr;
        TqxMemoryStream reply;
        uint32_t code = other->Prepare(stQuery, aText, &reply);
        if (code == 0)
            code = other->Exec(cursor, omReadOnly, &reply);
        return code;
    };
    struct Case {
        const char* before; // run on P and R first, % the table (none: nullptr)
        const char* where;
        const char* everyRow;
        const char* others; // inserted by the other session, uncommitted
    };
    // Rows are inserted while no record was deleted, so that they take the
    // same places in both tables.
    const Case cases[] = {
        {"INSERT INTO % VALUES (-5, 'b', NULL), (7000, NULL, 12), (6001, 'a', 1)",
         "Id BETWEEN -10 AND 700", "Id + 0 BETWEEN -10 AND 700", nullptr},
        {"DELETE FROM % WHERE Id BETWEEN 1500 AND 1600", "Id BETWEEN 1001 AND 3000",
         "Id + 0 BETWEEN 1001 AND 3000", nullptr},
        {"UPDATE % SET K = 3 WHERE Id BETWEEN 3001 AND 3400", "K BETWEEN 2 AND 4",
         "K + 0 BETWEEN 2 AND 4", nullptr},
        {"DELETE FROM % WHERE K = 6", "Id > 5200", "Id + 0 > 5200", nullptr},
        {nullptr, "Id > 4000", "Id + 0 > 4000",
         "INSERT INTO % VALUES (8000, 'c', 6), (2000, NULL, 1), (4500, 'd', 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const auto onBoth = [](const char* aText, const char16_t* aTable) {
            std::u16string text = qxUtf8ToUtf16(aText);
            text.replace(text.find(u'%'), 1, aTable);
            return text;
        };
        if (c.others) {
            ASSERT_EQ(otherDatabase->TransactionStart(false, false), 0u);
            EXPECT_EQ(runOther(onBoth(c.others, u"P")), 0u);
            EXPECT_EQ(runOther(onBoth(c.others, u"R")), 0u);
        }
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        if (c.before) {
            const Outcome beforeP = Run(onBoth(c.before, u"P"));
            const Outcome beforeR = Run(onBoth(c.before, u"R"));
            EXPECT_EQ(beforeP.code, 0u) << beforeP.message;
            EXPECT_EQ(beforeP.rows, beforeR.rows);
        }
        const Outcome byRange = Run(u"DELETE FROM P WHERE " + qxUtf8ToUtf16(c.where));
        const Outcome byEveryRow = Run(u"DELETE FROM R WHERE " + qxUtf8ToUtf16(c.everyRow));
        EXPECT_EQ(byRange.code, byEveryRow.code) << byRange.message;
        EXPECT_EQ(byRange.rows, byEveryRow.rows);
        ASSERT_EQ(database->TransactionCommit(), 0u);
        if (c.others) {
            ASSERT_EQ(otherDatabase->TransactionRollback(), 0u);
        }
        ExpectPSameAsR();
    }
    EXPECT_EQ(other->Close(), 0u);
    EXPECT_EQ(opened->Close(), 0u);
}

// The keys a DELETE of many rows holds back are kept in their entries when
// they are short: keys of every width from 2 bytes (a Boolean's, a byte's,
// each with its null flag) to 9 (a 64-bit integer's, kept apart), NULLs
// among them, leave what the same rows deleted by slices under a run's size
// (one by one, nothing held back) leave.
TEST_F(ChangeRuns, DeletesOfManyRowsOverShortKeysOfEveryWidthLeaveWhatRowByRowDeletesLeave) {
    struct Field {
        const char16_t* name;
        TqxFieldType type;
    };
    const Field kFields[] = {{u"Id", qxtInt32}, {u"B", qxtBoolean}, {u"E", qxtInt8},
                             {u"S", qxtInt16},  {u"W", qxtWord32},  {u"L", qxtInt64},
                             {u"F", qxtDouble}};
    std::vector<std::u16string> columns;
    for (const Field& f : kFields)
        columns.push_back(f.name);
    constexpr int kRows = 3000;
    for (const char16_t* table : {u"P", u"R"}) {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        for (int32_t i = 0; i < int32_t(std::size(kFields)); ++i) {
            fields.AddField(kFields[i].name, u"", kFields[i].type, 0, 0, i == 0);
            static_cast<TqxCompKeyDescriptor*>(
                indices
                    .AddIndex(u"By" + std::u16string(kFields[i].name), 0, i == 0 ? idNone : idAll,
                              u"", &TqxCompKeyDescriptor::StaticClass())
                    ->KeyDescriptor())
                ->Add(i);
        }
        ASSERT_EQ(database->TableBuild(false, table, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        std::string values;
        for (int i = 1; i <= kRows; ++i) {
            const auto orNull = [&](int aEvery, const std::string& aValue) {
                return i % aEvery == 0 ? std::string("NULL") : aValue;
            };
            values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", " +
                      orNull(7, i % 2 ? "TRUE" : "FALSE") + ", " +
                      orNull(11, std::to_string(i % 200 - 100)) + ", " +
                      orNull(13, std::to_string((i * 37) % 60000 - 30000)) + ", " +
                      orNull(17, std::to_string((i * 40503) % 2000000000)) + ", " +
                      orNull(19, std::to_string((int64_t(i) * 7919 - 9000) << 31)) + ", " +
                      orNull(23, std::to_string(i % 97) + ".25") + ")";
        }
        Ok(u"INSERT INTO " + std::u16string(table) + u" VALUES " + qxUtf8ToUtf16(values));
    }
    for (const char* where : {"Id BETWEEN 401 AND 1600", "S < 0 OR B"}) {
        SCOPED_TRACE(where);
        const Outcome whole = Run(qxUtf8ToUtf16(std::string("DELETE FROM P WHERE ") + where));
        ASSERT_EQ(whole.code, 0u) << whole.message;
        EXPECT_GE(whole.rows, int32_t(TqxServerTableCursor::kChangeRunRows));
        int32_t sliced = 0;
        for (int from = 1; from <= kRows; from += kSlice) {
            const Outcome slice = Run(qxUtf8ToUtf16(
                std::string("DELETE FROM R WHERE (") + where + ") AND Id BETWEEN " +
                std::to_string(from) + " AND " + std::to_string(from + kSlice - 1)));
            ASSERT_EQ(slice.code, 0u) << slice.message;
            sliced += slice.rows;
        }
        EXPECT_EQ(whole.rows, sliced);
        ExpectPSameAsR(columns);
    }
}

// ---- SQL filters and CHECK constraints ----------------------------------------------------------

class Checks : public Dml {
protected:
    // The values of the field Age the filter lets through, in order.
    std::vector<std::string> Filtered(const char16_t* aFilter, uint32_t& aCode) {
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->CursorOpen(cursor, u"P", u"", omReadOnly, smShared, 0, false), 0u);
        std::vector<std::string> values;
        TqxFilterID id = 0;
        aCode = cursor->FilterAddCustom(TqxSqlFilterDescriptor(aFilter), id);
        if (aCode == 0 && (aCode = cursor->FilterActivate(id)) == 0) {
            auto* wrapper = TqxInterfacedObject::Create<TqxsdCursorWrapper>(cursor, u"P", true);
            wrapper->_AddRef();
            for (; !wrapper->_Eof(); wrapper->_Next()) {
                const TqxVariant age = wrapper->_GetFieldByName(u"Age");
                values.push_back(age.IsNull() ? "NULL" : qxUtf16ToUtf8(age.AsString()));
            }
            // The wrapper frees the cursor.
            wrapper->_Release();
            return values;
        }
        TqxAbstractServerObject::Free(cursor);
        return values;
    }
};

TEST_F(Checks, AFilterPassesOnlyTrueAndACheckRefusesOnlyFalse) {
    Build(u"P", {{u"Age", qxtInt32}, {u"Memo", qxtBlobMemo}});
    Ok(u"INSERT INTO P (Age) VALUES (31), (30), (NULL)");
    uint32_t code = 0;
    EXPECT_EQ(Filtered(u"Age > 30", code), std::vector<std::string>{"31"});
    EXPECT_EQ(code, 0u) << qxTestLastError().second;

    // A condition cut short fails on the wrapping's semicolon.
    const std::pair<const char16_t*, const char*> refused[] = {
        {u"Age > 30; DELETE FROM P",
         "The statement \"Age > 30; DELETE FROM P\" cannot be used as a stand-alone SQL filter "
         "statement"},
        {u"Age >", "Syntax error at line 1 pos 28: "},
        {u"Age >", " expected: ;"},
    };
    for (const auto& [filter, message] : refused) {
        SCOPED_TRACE(qxUtf16ToUtf8(filter));
        EXPECT_TRUE(Filtered(filter, code).empty());
        EXPECT_NE(code, 0u);
        const std::string error = qxTestLastError().second;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }

    Build(u"Q", {{u"Age", qxtInt32}}, u"Age > 30");
    EXPECT_EQ(Ok(u"INSERT INTO Q VALUES (31), (NULL)").rows, 2);
    EXPECT_NE(Run(u"INSERT INTO Q VALUES (30)").code, 0u);
    EXPECT_NE(Run(u"UPDATE Q SET Age = 30").code, 0u);
    EXPECT_EQ(Rows(u"Q", {u"Age"}), (std::vector<std::string>{"31", "NULL"}));
}

// An IN over a sub-query with a WHERE is judged by the type of that WHERE: a
// sound one filters and checks, one whose type does not hold is refused.
TEST_F(Checks, AnInSubQueryWithAWhereFiltersAndChecks) {
    Build(u"P", {{u"Age", qxtInt32}});
    Build(u"L", {{u"A", qxtInt32}});
    Ok(u"INSERT INTO P (Age) VALUES (31), (30), (-1), (NULL)");
    Ok(u"INSERT INTO L (A) VALUES (30), (-1), (5)");
    struct Case {
        const char16_t* filter;
        std::vector<std::string> rows; // empty: refused
    };
    const Case cases[] = {
        {u"Age IN (SELECT A FROM L WHERE A > 0)", {"30"}},
        {u"Age IN (SELECT A FROM L)", {"30", "-1"}},
        {u"Age NOT IN (SELECT A FROM L WHERE A > 0)", {"31", "-1"}},
        {u"Age > 0 AND Age IN (SELECT A FROM L WHERE A < 100 AND A <> 5)", {"30"}},
        {u"Age IN (SELECT A FROM L WHERE A > 'x')", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.filter));
        uint32_t code = 0;
        EXPECT_EQ(Filtered(c.filter, code), c.rows);
        EXPECT_EQ(code == 0, !c.rows.empty()) << qxTestLastError().second;
    }

    Build(u"Q", {{u"Age", qxtInt32}}, u"Age IN (SELECT A FROM L WHERE A > 0)");
    EXPECT_EQ(Ok(u"INSERT INTO Q VALUES (30), (5), (NULL)").rows, 3);
    EXPECT_NE(Run(u"INSERT INTO Q VALUES (-1)").code, 0u);
    EXPECT_NE(Run(u"INSERT INTO Q VALUES (31)").code, 0u);
    EXPECT_EQ(Rows(u"Q", {u"Age"}), (std::vector<std::string>{"30", "5", "NULL"}));
}

TEST_F(Checks, ACheckSeesTheChangeKindAndReadsMemosAsText) {
    Build(u"I", {{u"X", qxtInt32}}, u"INSERTING");
    Build(u"M", {{u"X", qxtInt32}, {u"Memo", qxtBlobMemo}}, u"Memo LIKE 'ok%' OR X = 0");
    EXPECT_EQ(Ok(u"INSERT INTO I VALUES (1)").rows, 1);
    EXPECT_NE(Run(u"UPDATE I SET X = 2").code, 0u);
    EXPECT_EQ(Rows(u"I", {u"X"}), std::vector<std::string>{"1"});

    EXPECT_EQ(Ok(u"INSERT INTO M VALUES (1, 'ok, zażółć')").rows, 1);
    EXPECT_NE(Run(u"INSERT INTO M VALUES (2, 'nie')").code, 0u);
    // An empty memo is NULL to the condition: unknown passes.
    EXPECT_EQ(Ok(u"INSERT INTO M VALUES (3, '')").rows, 1);
    EXPECT_EQ(Rows(u"M", {u"X"}), (std::vector<std::string>{"1", "3"}));
}

TEST_F(Checks, AFilterWithoutACursorResolvesThroughItsFieldsAndATwoStatementCheckRefusesAll) {
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"Age", u"", qxtInt32, 0, 0, false);
    const auto filter = TqxBaseFilterEngine::CreateFor(TqxSqlFilterDescriptor(u"age > 30"), &fields);
    filter->ActivateFilter(filter->FilterID());
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    const std::pair<TqxVariant, bool> cases[] = {
        {TqxVariant(int32_t(31)), true}, {TqxVariant(int32_t(30)), false}, {TqxVariant::Null(), false}};
    for (const auto& [age, passes] : cases) {
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, age);
        EXPECT_EQ(filter->MatchesBuffer(record.data()), passes) << qxUtf16ToUtf8(age.AsString());
    }

    Build(u"Q", {{u"Age", qxtInt32}}, u"Age > 30; DELETE FROM Q");
    EXPECT_NE(Run(u"INSERT INTO Q VALUES (31)").code, 0u);
    EXPECT_EQ(Count(u"Q"), 0u);
}

// ---- A killed SQL insert -------------------------------------------------------------------------
//
// A child program of its own (qxsqlInsertCrash_child) runs a three-row
// INSERT in an engine that forces fail-safe commits and is killed at a
// fault: as soon as the statement has answered, or at a file write of its
// run. The parent reopens the folder (recovering its journal) and counts.

class InsertCrash : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start();
        folder = utf8(temp.Path("crash"));
        childTemp = utf8(temp.Path("crash-temp"));
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(childTemp);
        TqxAbstractDatabase* opened = OpenFolder();
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        ASSERT_EQ(opened->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u);
    }
    // The crash folder's database (a server database: the fixture's Open
    // expects the test database class).
    TqxAbstractDatabase* OpenFolder() {
        TqxAbstractDatabase* database = nullptr;
        EXPECT_EQ(session->DatabaseOpen(database, u"Path", qxUtf8ToUtf16(folder), nullptr,
                                        omReadWrite, smShared, 0),
                  0u);
        return database;
    }
    // True when the child was killed, false when it ended.
    bool RunChild(const std::string& aFault) {
        std::string program = QX_CHILD_DIR "/qxsqlInsertCrash_child";
        std::string fault = aFault;
        char* argv[] = {program.data(), folder.data(), childTemp.data(), fault.data(), nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            return true;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
        return false;
    }
    uint32_t Count() {
        TqxSqlServerDatabaseProxy* proxy = qxSqlDatabaseProxyFor(OpenFolder(), 2048, dmPersistant);
        std::unique_ptr<TqxSqlServerTableProxy> table(
            proxy->TableByName(nullptr, u"", u"T", u"", somReadOnly, true, u""));
        return table->GetRecordCount();
    }
    std::string folder, childTemp;
};

TEST_F(InsertCrash, AnAnsweredInsertKeepsItsRowsAndOneKilledBeforeLosesThemAll) {
    struct Case {
        const char* fault;
        bool killed;
        uint32_t added;
    };
    const Case cases[] = {{"write:1", true, 0}, {"answered", true, 3}, {"write:9999", false, 3}};
    uint32_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Restart();
        EXPECT_EQ(RunChild(c.fault), c.killed);
        Restart();
        expected += c.added;
        EXPECT_EQ(Count(), expected);
    }
}

} // namespace qxsqlDataManipExec_test
