// CASE, COALESCE, NULLIF, SUBSTRING, TRIM and CHAR_LENGTH agree with SQLite
// on random integers and ASCII texts wherever both dialects mean the same:
// SUBSTRING(s FROM a FOR b) against substr(s, a, b) for a >= 1 and b >= 0,
// TRIM against trim/ltrim/rtrim with one trim character, CHAR_LENGTH against
// length. The two deliberate differences (a simple CASE matches NULL with
// NULL; POSITION with a NULL is 0) are checked on their own.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <random>
#include <string>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace qxsqlSyntaxFuncDiff_test {

// One expression in both dialects.
struct TPair {
    std::string ours;
    std::string theirs;
};

class TMaker {
public:
    explicit TMaker(uint32_t aSeed) : random_(aSeed) {}

    TPair Next() {
        switch (Pick(0, 8)) {
        case 0: { // searched CASE over integers
            const std::string a = IntOrNull(), b = IntOrNull(), x = IntOrNull(), y = IntOrNull();
            const std::string ops[] = {"=", "<>", "<", ">", "<=", ">="};
            const std::string op = ops[Pick(0, 5)];
            std::string t = "CASE WHEN " + a + " " + op + " " + b + " THEN " + x;
            if (Pick(0, 1))
                t += " WHEN " + b + " IS NULL THEN " + y;
            if (Pick(0, 1))
                t += " ELSE " + IntOrNull();
            t += " END";
            return {t, t};
        }
        case 1: { // searched CASE over texts (without blanks: trailing blanks do
                  // not count in our comparison, they do in SQLite's)
            const std::string s = TextOrNull("abx"), u = TextOrNull("abx");
            const std::string t = "CASE WHEN " + s + " < " + u + " THEN " + s + " ELSE " + u +
                                  " END";
            return {t, t};
        }
        case 2: { // COALESCE, the first argument never the bare NULL
            std::string t = "COALESCE(" + Int();
            for (int n = Pick(1, 3); n > 0; --n)
                t += ", " + IntOrNull();
            t = Pick(0, 1) ? t + ")" : "COALESCE(" + ColumnLike() + ", " + t.substr(9) + ")";
            return {t, t};
        }
        case 3: { // NULLIF
            const std::string t = "NULLIF(" + Int() + ", " + IntOrNull() + ")";
            return {t, t};
        }
        case 4: { // SUBSTRING with FOR
            const std::string s = TextOrNull(), a = std::to_string(Pick(1, 9)),
                              b = std::to_string(Pick(0, 9));
            return {"SUBSTRING(" + s + " FROM " + a + " FOR " + b + ")",
                    "substr(" + s + ", " + a + ", " + b + ")"};
        }
        case 5: { // SUBSTRING without FOR
            const std::string s = TextOrNull(), a = std::to_string(Pick(1, 9));
            return {"SUBSTRING(" + s + " FROM " + a + ")", "substr(" + s + ", " + a + ")"};
        }
        case 6: { // TRIM of blanks
            const std::string s = TextOrNull();
            const int side = Pick(0, 3);
            const char* ours[] = {"TRIM(", "TRIM(BOTH FROM ", "TRIM(LEADING FROM ",
                                  "TRIM(TRAILING FROM "};
            const char* theirs[] = {"trim(", "trim(", "ltrim(", "rtrim("};
            return {ours[side] + s + ")", theirs[side] + s + ")"};
        }
        case 7: { // TRIM of one character
            const std::string s = TextOrNull();
            const std::string c = Pick(0, 4) ? "'" + std::string(1, "abx "[Pick(0, 3)]) + "'"
                                             : std::string("NULL");
            const int side = Pick(0, 2);
            const char* ours[] = {"BOTH", "LEADING", "TRAILING"};
            const char* theirs[] = {"trim(", "ltrim(", "rtrim("};
            // Our trim character must have a text type: the NULL is typed.
            const std::string oc = c == "NULL" ? "CAST(NULL AS CHAR(1))" : c;
            return {"TRIM(" + std::string(ours[side]) + " " + oc + " FROM " + s + ")",
                    theirs[side] + s + ", " + c + ")"};
        }
        default: { // CHAR_LENGTH
            const std::string s = TextOrNull();
            return {"CHAR_LENGTH(" + s + ")", "length(" + s + ")"};
        }
        }
    }

private:
    int Pick(int aLow, int aHigh) {
        return std::uniform_int_distribution<int>(aLow, aHigh)(random_);
    }
    std::string Int() { return std::to_string(Pick(-5, 5)); }
    // The bare NULL is refused in comparisons and operands here: a typed one.
    std::string IntOrNull() { return Pick(0, 4) ? Int() : "CAST(NULL AS INT)"; }
    // An integer expression that may be NULL, typed in both dialects.
    std::string ColumnLike() { return "NULLIF(" + Int() + ", " + Int() + ")"; }
    std::string Text(const std::string& aAlphabet) {
        std::string t = "'";
        for (int n = Pick(0, 7); n > 0; --n)
            t += aAlphabet[size_t(Pick(0, int(aAlphabet.size()) - 1))];
        return t + "'";
    }
    std::string TextOrNull(const std::string& aAlphabet = "abx ") {
        return Pick(0, 5) ? Text(aAlphabet) : "CAST(NULL AS VARCHAR(5))";
    }

    std::mt19937 random_;
};

std::string ourValue(const std::string& aText, TqxSqlContext& aContext) {
    TqxTestScript s = qxTestValues(qxUtf8ToUtf16(aText));
    if (!s.error.empty())
        return "parse: " + s.error;
    try {
        const TqxVariant v = s.value()->GetValue(&aContext);
        return v.IsNull() ? "NULL" : u8(qxSqlValueToText(v));
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return u8(e.Message());
    }
}

std::string sqliteValue(sqlite3* aDb, const std::string& aText) {
    sqlite3_stmt* statement = nullptr;
    const std::string query = "SELECT " + aText;
    if (sqlite3_prepare_v2(aDb, query.c_str(), -1, &statement, nullptr) != SQLITE_OK)
        return std::string("prepare: ") + sqlite3_errmsg(aDb);
    std::string result = "no row";
    if (sqlite3_step(statement) == SQLITE_ROW)
        result = sqlite3_column_type(statement, 0) == SQLITE_NULL
                     ? "NULL"
                     : reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return result;
}

class SqlSyntaxFunctionDifferential : public ::testing::Test {
protected:
    SqlSyntaxFunctionDifferential() {
        qxRegisterDataDictionaryClasses();
        qxRegisterSqlExprClasses();
        qxTestSetExprBuilders(true);
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    }
    ~SqlSyntaxFunctionDifferential() override {
        sqlite3_close(db_);
        qxTestSetExprBuilders(false);
        qxFreeServerWideResolverHub();
    }
    sqlite3* db_ = nullptr;
    TqxSqlContext context_{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SqlSyntaxFunctionDifferential, RandomExpressionsAgreeWithSQLite) {
    // SQLite's CAST(NULL AS VARCHAR(5)) and CAST(NULL AS CHAR(1)) are NULL too.
    TMaker maker(9131);
    int disagreements = 0;
    for (int n = 0; n < 10000 && disagreements < 5; ++n) {
        const TPair pair = maker.Next();
        const std::string ours = ourValue(pair.ours, context_);
        const std::string theirs = sqliteValue(db_, pair.theirs);
        if (ours != theirs) {
            ADD_FAILURE() << pair.ours << " gives " << ours << "; SQLite's " << pair.theirs
                          << " gives " << theirs;
            ++disagreements;
        }
    }
}

// Where the dialects part on purpose: each side's answer, pinned.
TEST_F(SqlSyntaxFunctionDifferential, DeliberateDifferences) {
    struct Case {
        const char* ours;
        const char* ourValue;
        const char* theirs;
        const char* theirValue;
    } cases[] = {
        // A simple CASE matches NULL with NULL here; SQLite's never matches.
        {"CASE CAST(NULL AS INT) WHEN CAST(NULL AS INT) THEN 1 ELSE 2 END", "1",
         "CASE NULL WHEN NULL THEN 1 ELSE 2 END", "2"},
        // POSITION with a NULL operand is 0 here; SQLite's instr is NULL.
        {"POSITION(CAST(NULL AS VARCHAR(1)) IN 'abc')", "0", "instr('abc', NULL)", "NULL"},
        {"POSITION('b' IN CAST(NULL AS VARCHAR(1)))", "0", "instr(NULL, 'b')", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ours);
        EXPECT_EQ(ourValue(c.ours, context_), c.ourValue);
        EXPECT_EQ(sqliteValue(db_, c.theirs), c.theirValue);
    }
}

} // namespace qxsqlSyntaxFuncDiff_test
