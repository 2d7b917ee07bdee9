// An UPDATE moves the keys of the indices whose columns it changes and
// leaves the others: every row is found again through each index, and with
// the indices switched off, after updates of a column of no index, of a key
// column, of a text key's letter case alone (equal under its index) and of
// the primary key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/psm/qxsqlPsmTestSupport.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlUpdateKeys_test {

using namespace qxsqlQueryRunTest;

class SqlUpdateKeys : public SqlQueryRun {
protected:
    void SetUp() override {
        SqlQueryRun::SetUp();
        qxTestSetPsmBuilders();
    }
};

TEST_F(SqlUpdateKeys, IndicesFindTheRowsAfterUpdatesOfTheirOwnAndOtherColumns) {
    for (const char16_t* statement :
         {u"CREATE TABLE x (id INTEGER PRIMARY KEY, k INTEGER, name VARCHAR(20) LOCALE 1045, "
          u"note VARCHAR(10))",
          u"CREATE INDEX x_k ON x (k)", u"CREATE INDEX x_name ON x (name LOCALE 1045 IGNORE CASE)",
          u"INSERT INTO x VALUES (1, 10, 'abc', 'a'), (2, 20, 'def', 'b'), (3, 30, 'ghi', NULL)",
          u"UPDATE x SET note = 'n'", u"UPDATE x SET name = 'ABC' WHERE id = 1",
          u"UPDATE x SET k = 25 WHERE name = 'def'", u"UPDATE x SET id = 4 WHERE k = 30"})
        ASSERT_EQ(Run(statement), "") << u8(statement);
    const struct {
        const char16_t* where;
        Rows rows;
    } cases[] = {{u"k = 10", {{"1"}}},           {u"k = 20", {}},
                 {u"k = 25", {{"2"}}},           {u"k = 30", {{"4"}}},
                 {u"name = 'ABC'", {{"1"}}},     {u"name = 'def'", {{"2"}}},
                 {u"name LIKE 'gh%'", {{"4"}}},  {u"id = 3", {}},
                 {u"id = 4", {{"4"}}},           {u"note = 'n'", {{"1"}, {"2"}, {"4"}}}};
    for (const char16_t* prefix : {u"", u"#I- "})
        for (const auto& c : cases) {
            const std::u16string text =
                prefix + std::u16string(u"SELECT id FROM x WHERE ") + c.where + u" ORDER BY id";
            SCOPED_TRACE(u8(text));
            EXPECT_EQ(Query(text), c.rows);
        }
    EXPECT_EQ(Query(u"SELECT id, k, name, note FROM x ORDER BY id"),
              (Rows{{"1", "10", "ABC", "n"}, {"2", "25", "def", "n"}, {"4", "30", "ghi", "n"}}));
}

} // namespace qxsqlUpdateKeys_test
