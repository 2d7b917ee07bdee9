// Live SELECT results through Exec with omReadWrite: which queries are
// live (a second cursor on the base table, ranged by the WHERE through an
// index, filtered, with calculated columns), every refusal with its log
// line and the same rows as the copy, and edits through a live result
// reaching the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/query/qxsqlQueryRunTestSupport.h"

namespace qxsqlSelectLive_test {

using namespace qxsqlQueryRunTest;

// osoby(id, a, b, nazwa, x) with ById (unique) on id and ByAB on (a, b):
// ten rows, id 1..10, a = id % 3, b "x<id>" or "y<id>", x = id + id % 4 * 3.
class SelectLive : public SqlQueryRun {
protected:
    // Builds the table through a dictionary and then fills it, so each test starts from the same
    // ten rows. Id 5, for example, is stored as a = 2, b = "x5", nazwa = "Osoba 5" and x = 5 + 1 *
    // 3 = 8.
    void SetUp() override {
        SqlQueryRun::SetUp();
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045);
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"a", u"", qxtInt32, 0, 0, false);
        f.AddField(u"b", u"", qxtWideString, 20, 0, false);
        f.AddField(u"nazwa", u"", qxtWideString, 20, 0, false);
        f.AddField(u"x", u"", qxtInt32, 0, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor*>(
            indices->AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor())
            ->Add(0);
        auto* ab = static_cast<TqxCompKeyDescriptor*>(
            indices->AddIndex(u"ByAB", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        // Key parts are given as field positions in the order the fields were added: 1 is a, 2 is
        // b. With a first, an equality on a alone already selects one stretch of this index.
        ab->Add(1);
        ab->Add(2);
        ASSERT_EQ(database->TableBuild(false, u"osoby", u"", dictionary, tsPersistent, false), 0u);
        std::vector<std::vector<TqxVariant>> rows;
        for (int32_t id = 1; id <= 10; ++id)
            rows.push_back({id, int32_t(id % 3),
                            TqxVariant((id % 2 ? u"x" : u"y") + qxIntToStr(id)),
                            TqxVariant(u"Osoba " + qxIntToStr(id)), int32_t(id + id % 4 * 3)});
        Fill(u"osoby", rows);
    }
    // A cursor still held by the fixture is released before the base class takes down what it set
    // up.
    void TearDown() override {
        if (cursor_)
            cursor_->Free();
        SqlQueryRun::TearDown();
    }
    // Runs the query asking for a live result: whether the reply says live;
    // the rows into rows_, the cursor kept in cursor_.
    bool Live(std::u16string_view aQuery) {
        // The pointer is cleared before the old cursor is freed, so an early return below leaves
        // nothing for TearDown to free a second time.
        if (cursor_)
            std::exchange(cursor_, nullptr)->Free();
        rows_.clear();
        EXPECT_EQ(Prepare(aQuery), "") << u8(aQuery);
        reply_ = std::make_unique<TqxMemoryStream>();
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = statement->Exec(cursor, omReadWrite, reply_.get());
        EXPECT_EQ(code, 0u) << u8(aQuery) << " " << Text(*reply_);
        // Without a cursor there is nothing to walk: rows_ stays empty and the answer is false,
        // the same value a refusal gives. The expectation on the code above is what tells a failed
        // run from a refused one.
        if (code != 0 || !cursor)
            return false;
        cursor_ = static_cast<TqxSqlAbstractCursor*>(cursor);
        // The reply is read in the order it was written: a four-byte handle, which is not used
        // here, the result's dictionary, then the one-byte live flag. The dictionary has to be
        // read, though nothing uses it, to bring the stream to the flag.
        reply_->SetPosition(0);
        int32_t handle = 0;
        reply_->ReadBuffer(&handle, 4);
        TqxDataDictionary dictionary;
        dictionary.ReadFromStream(*reply_, u"result");
        uint8_t live = 0;
        reply_->ReadBuffer(&live, 1);
        TqxSqlServerTableProxy result(nullptr, Proxy(), cursor_, u"", u"", somReadOnly);
        // The proxy is a local that ends with this call, while cursor_ is used by the tests
        // afterwards and freed by the fixture.
        result.FLeaveOpen = true;
        rows_ = Walk(result);
        return live == 1;
    }
    // Searches the raw bytes of the whole reply by its size, so zero bytes ahead of the log do not
    // end the search. It sees the reply of the latest Live call only, as each call replaces the
    // stream.
    bool Logged(std::string_view aText) const {
        const std::string bytes(reinterpret_cast<const char*>(reply_->Memory()),
                                size_t(reply_->Size()));
        return bytes.find(aText) != std::string::npos;
    }
    // A live result may come in index order and a copy in another, so both sides are sorted and
    // only the set of rows, duplicates included, is compared.
    static Rows Sorted(Rows aRows) {
        std::sort(aRows.begin(), aRows.end());
        return aRows;
    }

    // Owned by the fixture. A test that frees it early has to null it as well, or TearDown frees
    // it again.
    TqxSqlAbstractCursor* cursor_ = nullptr;
};

TEST_F(SelectLive, SimpleQueriesAreLiveRangedAndFiltered) {
    // The second text is a log line particular to the way the query is read. For a = 1 AND b LIKE
    // 'x%' the rows are ids 1 and 7, since 4 and 10 have a b starting with "y"; no row has x = 7,
    // so the OR query gives ids 1, 4, 7 and 10.
    const struct {
        const char16_t* query;
        const char* line;
    } cases[] = {
        {u"SELECT * FROM osoby", "Result is live"},
        {u"SELECT * FROM osoby WHERE id = 5", "Found range. Depth:1"},
        {u"SELECT * FROM osoby WHERE a = 1 AND b LIKE 'x%'", "partial key equal range found"},
        {u"SELECT * FROM osoby WHERE id < 4", "< sub-range found"},
        {u"SELECT * FROM osoby WHERE a = 1 OR x = 7", "Result is live"},
        {u"SELECT id, lower(nazwa) AS m, nazwa || 'x' AS n FROM osoby WHERE id <= 3",
         "Result is live"},
        {u"SELECT nazwa, id FROM osoby ORDER BY id", "Found matching index:ById"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        const Rows copy = Sorted(Query(c.query));
        EXPECT_TRUE(Live(u"#L+ #V+ " + std::u16string(c.query)));
        EXPECT_TRUE(Logged("Live result requested"));
        EXPECT_TRUE(Logged("Result is live"));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(Sorted(rows_), copy);
    }
    // WHERE x < 10 reads an inclusive range; OR sets no range.
    Live(u"#L+ #V+ SELECT * FROM osoby WHERE a = 1 OR x = 7");
    EXPECT_FALSE(Logged("Found range. Depth:"));
    Live(u"SELECT * FROM osoby WHERE id = 5");
    EXPECT_EQ(rows_.size(), 1u);
}

TEST_F(SelectLive, RefusalsAreLoggedAndGiveTheCopysRows) {
    // Both ids also exist in osoby, so the sub-query and the join below each have two matching
    // rows to compare.
    Table(u"druga", {{u"id", qxtInt32}});
    Fill(u"druga", {{1}, {2}});
    Ok(u"SELECT * INTO \"#kopia\" FROM osoby");
    // Each query has one trait that rules out a live result. ORDER BY nazwa is refused because
    // neither index starts with nazwa, whereas ORDER BY id can follow ById.
    const struct {
        const char16_t* query;
        const char* line;
    } cases[] = {
        {u"SELECT * FROM osoby WHERE id IN (SELECT id FROM druga)",
         "Query has sub query, live request cannot be satisfied"},
        {u"SELECT * FROM osoby, druga WHERE osoby.id = druga.id",
         "Request is for multi-table query, live request cannot be satisfied"},
        {u"SELECT a FROM osoby GROUP BY a",
         "Query is grouped, live request cannot be satisfied"},
        {u"SELECT TOP 3 * FROM osoby", "Request is limited, live request cannot be satisfied"},
        {u"SELECT DISTINCT a FROM osoby",
         "Request is for distinct values, live request cannot be satisfied"},
        {u"SELECT SUBSTRING(nazwa FROM 1 FOR 3) FROM osoby",
         "is a function expression, live request cannot be satisfied"},
        {u"SELECT * FROM osoby ORDER BY nazwa",
         "Query is ordered in a way that does not match an existing index, live request cannot "
         "be satisfied"},
        {u"SELECT * FROM \"#META\"", "Request is for a system table, live request cannot be satisfied"},
        {u"SELECT * FROM \"#kopia\"",
         "Outermost table is an intermediate result, live request cannot be satisfied"},
        {u"SELECT * INTO \"#druga_kopia\" FROM osoby",
         "Query has INTO clause, live request cannot be satisfied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(u8(c.query));
        const Rows copy = Sorted(Query(c.query));
        // A refusal is not an error: Live still expects code 0 and a readable cursor, and only the
        // flag differs.
        EXPECT_FALSE(Live(u"#L+ " + std::u16string(c.query)));
        EXPECT_TRUE(Logged(c.line));
        EXPECT_EQ(Sorted(rows_), copy);
    }
}

TEST_F(SelectLive, EditsThroughALiveResultReachTheTable) {
    ASSERT_TRUE(Live(u"SELECT id, nazwa FROM osoby WHERE id >= 9"));
    TqxFieldsDescriptor& f = *cursor_->TableDescriptor()->FieldsDescriptor();
    // The buffer follows the result's own descriptor, which has two fields, id at 0 and nazwa at
    // 1, and not the five of the table.
    std::vector<uint8_t> record(size_t(f.GetRecordLength()) + 4);
    cursor_->SetToBegin();
    ASSERT_EQ(cursor_->RecordGetNext(qxltNoLock, record.data()), 0u);
    // Only nazwa is overwritten in the record just read, so the id in the buffer stays 9. The
    // modify then applies to the row the cursor stands on.
    f.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(u"Zmieniona")));
    ASSERT_EQ(cursor_->RecordModify(record.data(), true), 0u);
    cursor_->SetToBegin();
    ASSERT_EQ(cursor_->RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(f.fsdGetFieldByIndexAsVariant(record.data(), 1).AsString(), u"Zmieniona");
    // Clears what the last read left in the buffer, so that no value of row 9 passes into the new
    // row.
    f.InitRecord(record.data());
    f.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int32_t(11)));
    f.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(u"Nowa")));
    ASSERT_EQ(cursor_->RecordInsert(qxltNoLock, record.data()), 0u);
    std::exchange(cursor_, nullptr)->Free();
    // Reads the table itself. The x values 12 and 16 show that the modify left a column outside
    // the result alone; row 11 has NULL there because the result had no x to set.
    EXPECT_EQ(Query(u"SELECT id, nazwa, x FROM osoby WHERE id >= 9 ORDER BY id"),
              (Rows{{"9", "Zmieniona", "12"}, {"10", "Osoba 10", "16"}, {"11", "Nowa", "NULL"}}));
}

TEST_F(SelectLive, RandomEditsThroughALiveResultMatchTheSameEditsInSql) {
    // A copy of the table takes the same edits as SQL statements; the live
    // result of a ranged, filtered SELECT never shows a row its WHERE
    // rejects.
    Ok(u"SELECT * INTO kopia FROM osoby");
    ASSERT_TRUE(Live(u"SELECT id, nazwa, x FROM osoby WHERE id >= 3 AND id <= 60 AND x > 5"));
    TqxFieldsDescriptor& f = *cursor_->TableDescriptor()->FieldsDescriptor();
    std::vector<uint8_t> record(size_t(f.GetRecordLength()) + 4);
    // Walks the result from its start until a read returns a code other than 0. It overwrites the
    // shared record buffer and leaves the cursor past the last row.
    const auto visible = [&] {
        std::vector<std::pair<int32_t, int32_t>> rows;
        cursor_->SetToBegin();
        while (cursor_->RecordGetNext(qxltNoLock, record.data()) == 0)
            rows.emplace_back(int32_t(f.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInt64()),
                              int32_t(f.fsdGetFieldByIndexAsVariant(record.data(), 2).AsInt64()));
        return rows;
    };
    // Positions the live cursor on its aAt-th visible row (from 0).
    const auto seek = [&](size_t aAt) {
        cursor_->SetToBegin();
        // The bound is inclusive because one read is needed to stand on row 0. The row found is
        // left in record as well.
        for (size_t n = 0; n <= aAt; ++n)
            EXPECT_EQ(cursor_->RecordGetNext(qxltNoLock, record.data()), 0u);
    };
    // The fixed seed repeats the same edits on each run with one standard library; the
    // distribution's mapping may differ in another.
    std::mt19937 random(137);
    const auto pick = [&](int aHigh) { return std::uniform_int_distribution<int>(0, aHigh)(random); };
    for (int step = 0; step < 30; ++step) {
        SCOPED_TRACE(step);
        const auto rows = visible();
        for (const auto& [id, x] : rows) {
            EXPECT_TRUE(id >= 3 && id <= 60 && x > 5) << id << " " << x;
        }
        // 0 inserts, 1 modifies, 2 deletes. With no visible row only an insert is possible, and
        // picking from an empty list would ask for the range 0 to -1.
        const int op = rows.empty() ? 0 : pick(2);
        const std::u16string nazwa = u"N" + qxIntToStr(step);
        // Values from 0 to 12 fall on both sides of x > 5, so an edit can also take a row out of
        // the result.
        const int32_t x = pick(12);
        if (op == 0) {
            // In the range or past it, never taken.
            const int32_t id = step % 3 ? 20 + step : 100 + step;
            // Step 4 inserts id 24, inside 3 to 60, and step 6 inserts 106, outside it; both must
            // be accepted. Columns a and b are absent from the result and from the INSERT alike.
            f.InitRecord(record.data());
            f.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(id));
            f.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(nazwa));
            f.fsdSetFieldByIndexAsVariant(record.data(), 2, TqxVariant(x));
            ASSERT_EQ(cursor_->RecordInsert(qxltNoLock, record.data()), 0u);
            Ok(u"INSERT INTO kopia (id, nazwa, x) VALUES (" + qxIntToStr(id) + u", '" + nazwa +
               u"', " + qxIntToStr(x) + u")");
        } else {
            const size_t at = size_t(pick(int(rows.size()) - 1));
            const int32_t id = rows[at].first;
            // The walk in visible() ran to the end, so the cursor has to be put back on the chosen
            // row before it is modified or deleted.
            seek(at);
            if (op == 1) {
                f.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(nazwa));
                f.fsdSetFieldByIndexAsVariant(record.data(), 2, TqxVariant(x));
                ASSERT_EQ(cursor_->RecordModify(record.data(), true), 0u);
                Ok(u"UPDATE kopia SET nazwa = '" + nazwa + u"', x = " + qxIntToStr(x) +
                   u" WHERE id = " + qxIntToStr(id));
            } else {
                ASSERT_EQ(cursor_->RecordDelete(nullptr), 0u);
                Ok(u"DELETE FROM kopia WHERE id = " + qxIntToStr(id));
            }
        }
    }
    std::exchange(cursor_, nullptr)->Free();
    // Compares all columns of both tables, so rows the live WHERE hides are checked too.
    EXPECT_EQ(Query(u"SELECT id, a, b, nazwa, x FROM osoby ORDER BY id"),
              Query(u"SELECT id, a, b, nazwa, x FROM kopia ORDER BY id"));
}

} // namespace qxsqlSelectLive_test
