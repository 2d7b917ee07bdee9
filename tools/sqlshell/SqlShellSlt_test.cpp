/*
 * Checks the record runner on small scripts against a real shell, and the value and hash functions
 * on their own. The fixture gives each test a folder for its database, and Run opens a shell on it
 * for the length of one script. The scripts start with kTable, so their counts and line numbers
 * include its two records and six lines.
 */
#include "tools/sqlshell/SqlShellSlt.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace SqlShellSlt_test {

// A fresh database folder, removed at the end.
class SqlShellSlt : public ::testing::Test {
protected:
    // mkdtemp replaces the six X in place, so the template must end in them and folder_ holds the
    // real path afterwards.
    void SetUp() override {
        folder_ = (std::filesystem::temp_directory_path() / "sqlshell-slt-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder_.data()), nullptr);
    }
    // The overload with an error code reports a failed removal there instead of throwing.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // The shell lives only for this call, so it is gone before TearDown removes the folder. Ten
    // failures are kept, more than a script here produces.
    TSqlShellSltResult Run(const std::string& aScript) {
        TSqlShell shell(folder_, 0);
        return sqlShellRunSlt(shell, aScript, 10);
    }

    std::string folder_;
};

const char* const kTable = "statement ok\n"
                           "CREATE TABLE t (k INTEGER, x VARCHAR(10), r DOUBLE PRECISION)\n"
                           "\n"
                           "statement ok\n"
                           "INSERT INTO t VALUES (2, 'y', 2.5), (1, 'x', 1.25), (3, NULL, NULL)\n"
                           "\n";

// In the second hash case the count of 3 is right, but the digest is that of the values 1 and 2
// alone, so the record fails on the digest.
TEST_F(SqlShellSlt, RecordsPassFailAndSkipAsTheirExpectationsSay) {
    const struct {
        const char* records;
        int64_t passed, failed, skipped;
    } cases[] = {
        // Statements that run, and fail as expected.
        {"statement error\nSELECT * FROM nosuch\n\n", 1, 0, 0},
        {"statement ok\nSELECT * FROM nosuch\n\n", 0, 1, 0},
        {"statement error\nDELETE FROM t\n\n", 0, 1, 0},
        // Values one a line, sorted as asked; a row a line also reads.
        {"query IT rowsort\nSELECT k, x FROM t\n----\n1\nx\n2\ny\n3\nNULL\n\n", 1, 0, 0},
        {"query IT nosort\nSELECT k, x FROM t ORDER BY k\n----\n1 x\n2 y\n3 NULL\n\n", 1, 0, 0},
        {"query I valuesort\nSELECT k FROM t\n----\n1\n2\n3\n\n", 1, 0, 0},
        {"query I nosort\nSELECT k FROM t ORDER BY k DESC\n----\n1\n2\n3\n\n", 0, 1, 0},
        // The hash of the sorted values, each with its line feed.
        {"query IT rowsort\nSELECT k, x FROM t\n----\n"
         "6 values hashing to 93e4a6512b9136860d88254e4896cdb2\n\n",
         1, 0, 0},
        {"query I rowsort\nSELECT k FROM t\n----\n"
         "3 values hashing to 6ddb4095eb719e2a9f0a3f95677d24e0\n\n",
         0, 1, 0},
        // Reals by their column type; an empty text.
        {"query IRT rowsort\nSELECT r, r, '' FROM t WHERE k = 2\n----\n2\n2.500\n(empty)\n\n", 1, 0,
         0},
        // Too many columns.
        {"query I nosort\nSELECT k, x FROM t WHERE k = 1\n----\n1\n\n", 0, 1, 0},
        // Conditions: this engine is "zorvik".
        {"skipif zorvik\nstatement ok\nSELECT * FROM nosuch\n\n"
         "onlyif sqlite\nstatement ok\nSELECT * FROM nosuch\n\n"
         "onlyif zorvik\nstatement ok\nSELECT k FROM t\n\n",
         1, 0, 2},
        // halt ends the file where its conditions hold; comments are passed.
        {"# a comment\nonlyif mssql\nhalt\n\nhash-threshold 8\n\nstatement ok\nSELECT k FROM t\n\n"
         "halt\n\nstatement ok\nSELECT * FROM nosuch\n\n",
         1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records);
        // kTable creates t in each case, which needs a database without it, so the fixture's steps
        // are called by hand to change the folder.
        TearDown();
        SetUp();
        const TSqlShellSltResult result = Run(std::string(kTable) + c.records);
        // The 2 stands for kTable's own records, which must pass in every case. Records after a
        // halt that takes effect are not counted at all.
        EXPECT_EQ(result.records, 2 + c.passed + c.failed + c.skipped);
        EXPECT_EQ(result.passed, 2 + c.passed);
        EXPECT_EQ(result.failed, c.failed);
        EXPECT_EQ(result.skipped, c.skipped);
        EXPECT_EQ(result.timeouts, 0);
        ASSERT_EQ(result.failures.size(), size_t(c.failed));
    }
}

TEST_F(SqlShellSlt, FailuresNameTheirLineReasonAndStatement) {
    const TSqlShellSltResult result =
        Run(std::string(kTable) + "query I nosort\nSELECT k\n  FROM t WHERE k = 1\n----\n2\n\n"
                                  "statement ok\nSELECT * FROM nosuch\n");
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(result.failures[0].line, 7);
    // One value was found, 1, against one expected, 2.
    EXPECT_EQ(result.failures[0].reason, "1 values: 1; expected 1: 2");
    EXPECT_EQ(result.failures[0].sql, "SELECT k\n  FROM t WHERE k = 1");
    EXPECT_EQ(result.failures[1].line, 13);
    // rfind at position 0 asks whether the reason starts with "ERROR ", which leaves the code and
    // the message open.
    EXPECT_EQ(result.failures[1].reason.rfind("ERROR ", 0), 0u) << result.failures[1].reason;
}

// No shell is needed here. In the last case the tab and both bytes of the final character each
// turn into "@", which gives "a@b@@".
TEST(SqlShellSltValues, ValuesAreWrittenAsTheCorpusWritesThem) {
    // aText8 sets isText, which tells a real text from a number or a Boolean held as text.
    const auto value = [](TqxFieldType aType, const char* aText, bool aText8 = false) {
        TSqlShellValue v;
        v.type = aType;
        v.text = aText;
        v.isText = aText8;
        return v;
    };
    TSqlShellValue null;
    null.null = true;
    const struct {
        TSqlShellValue value;
        char type;
        const char* written;
    } cases[] = {
        {null, 'I', "NULL"},
        {null, 'T', "NULL"},
        {value(qxtInt32, "-17"), 'I', "-17"},
        {value(qxtInt32, "-17"), 'R', "-17.000"},
        {value(qxtInt32, "-17"), 'T', "-17"},
        {value(qxtDouble, "-2.75"), 'I', "-2"},
        {value(qxtDouble, "0.10000000000000001"), 'R', "0.100"},
        {value(qxtDouble, "3"), 'T', "3.0"},
        {value(qxtFmtBCD, "12.5"), 'I', "12"},
        {value(qxtBoolean, "TRUE"), 'I', "1"},
        {value(qxtBoolean, "FALSE"), 'T', "0"},
        {value(qxtWideString, "12abc", true), 'I', "12"},
        {value(qxtWideString, "abc", true), 'I', "0"},
        {value(qxtWideString, "", true), 'T', "(empty)"},
        {value(qxtWideString, "a\tb\xC5\x82", true), 'T', "a@b@@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " " + c.value.text);
        EXPECT_EQ(sqlShellSltValue(c.value, c.type), c.written);
    }
    // Without values the result is the MD5 of empty input.
    EXPECT_EQ(sqlShellSltHash({}), "d41d8cd98f00b204e9800998ecf8427e");
    // The bytes hashed are "1\n2\n".
    EXPECT_EQ(sqlShellSltHash({"1", "2"}), "6ddb4095eb719e2a9f0a3f95677d24e0");
}

} // namespace SqlShellSlt_test
