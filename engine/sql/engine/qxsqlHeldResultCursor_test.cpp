// A SELECT's result of a few rows handed to the client from memory: read in
// order both ways as from its table, every other operation answered by the
// table the cursor then gets where it stood, the steps after the row
// builder (ordering, TOP, DISTINCT, SYSTEM_ROW#) still applied, and the rows
// kept whatever the statement does next (runs again, is freed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlHeldResultCursor.h"

namespace qxsqlHeldResultCursor_test {

using namespace qxsql_engine_session_test;

// t(id, name) with the index ById on id: ids 1..30, name "n<id>".
class HeldResult : public SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"name", u"", qxtWideString, 10, 0, false);
        static_cast<TqxCompKeyDescriptor*>(dictionary.EnsureIndicesDescriptor()
                                               ->AddIndex(u"ById", 0, idNone, u"",
                                                          &TqxCompKeyDescriptor::StaticClass())
                                               ->KeyDescriptor())
            ->Add(0);
        ASSERT_EQ(database->TableBuild(false, u"t", u"", dictionary, tsPersistent, false), 0u);
        std::u16string insert = u"INSERT INTO t VALUES ";
        for (int id = 1; id <= 30; ++id)
            insert += (id > 1 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(id)) + u", 'n" +
                      qxUtf8ToUtf16(std::to_string(id)) + u"')";
        Ok(insert);
    }
    // Adds the rows aFrom..aTo, name "n<id>".
    void AddRows(int aFrom, int aTo) {
        std::u16string insert = u"INSERT INTO t VALUES ";
        for (int id = aFrom; id <= aTo; ++id)
            insert += (id > aFrom ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(id)) + u", 'n" +
                      qxUtf8ToUtf16(std::to_string(id)) + u"')";
        Ok(insert);
    }
    // Runs the prepared statement (read-only) and hands out its cursor.
    TqxAbstractCursor* Open() {
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(Exec(reply, &cursor), "");
        EXPECT_NE(cursor, nullptr);
        return cursor;
    }
    static bool FromMemory(TqxAbstractCursor* aCursor) {
        auto* held = dynamic_cast<TqxSqlHeldResultCursor*>(aCursor);
        return held && held->ReadsFromMemory();
    }
    // The current record's fields joined by "|" ("" without a record).
    static std::string Row(TqxAbstractCursor* aCursor, const std::vector<uint8_t>& aRecord) {
        TqxFieldsDescriptor& f = *aCursor->TableDescriptor()->FieldsDescriptor();
        std::string row;
        for (int32_t i = 0; i < f.FieldCount(); ++i) {
            TqxVariant value;
            aCursor->acGetFieldAsVariant(aRecord.data(), i, value);
            row += (i ? "|" : "") + (value.IsNull() ? std::string("NULL")
                                                    : qxUtf16ToUtf8(value.AsString()));
        }
        return row;
    }
    // Every row from the first.
    static std::vector<std::string> Rows(TqxAbstractCursor* aCursor) {
        std::vector<uint8_t> record(
            size_t(aCursor->TableDescriptor()->FieldsDescriptor()->GetRecordLength()) + 4);
        std::vector<std::string> rows;
        EXPECT_EQ(aCursor->SetToBegin(), 0u);
        while (aCursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            rows.push_back(Row(aCursor, record));
        return rows;
    }
    // Runs aSelect, prepared with one INTEGER parameter, for aId: the code
    // of the run, and the cursor it hands out in aCursor.
    static uint32_t RunFor(TqxAbstractStatement* aSelect, int32_t aId,
                           TqxAbstractCursor*& aCursor) {
        TqxSqlParamList params(1);
        params[0].piParamType = qxptInput;
        params[0].piDataType = qxtInt32;
        params[0].piData.resize(4);
        std::memcpy(params[0].piData.data(), &aId, 4);
        EXPECT_EQ(aSelect->SetParams(params, nullptr), 0u);
        TqxMemoryStream reply;
        aCursor = nullptr;
        return aSelect->Exec(aCursor, omReadOnly, &reply);
    }
    // The rows of that run, or the code of a failed one.
    static std::vector<std::string> Find(TqxAbstractStatement* aSelect, int32_t aId) {
        TqxAbstractCursor* cursor = nullptr;
        if (const uint32_t code = RunFor(aSelect, aId, cursor)) {
            TqxAbstractServerObject::Free(cursor);
            return std::vector<std::string>{"code " + std::to_string(code)};
        }
        std::vector<std::string> rows = Rows(cursor);
        TqxAbstractServerObject::Free(cursor);
        return rows;
    }
    std::vector<std::string> Query(std::u16string_view aText) {
        EXPECT_EQ(Prepare(aText), "");
        TqxAbstractCursor* cursor = Open();
        std::vector<std::string> rows = cursor ? Rows(cursor) : std::vector<std::string>();
        TqxAbstractServerObject::Free(cursor);
        return rows;
    }
};

// One move of a walk: its code and the row it read ("" for none).
struct Step {
    uint32_t code;
    std::string row;
};

// The same walk over the rows held in memory and over the table the cursor
// gets: the same codes, rows, positions and counts, the rows at either end
// included.
TEST_F(HeldResult, AWalkReadsAsFromTheTable) {
    ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id BETWEEN 2 AND 4"), "");
    TqxAbstractCursor* held = Open();
    TqxAbstractCursor* table = Open();
    ASSERT_TRUE(FromMemory(held));
    ASSERT_TRUE(FromMemory(table));
    int32_t index = 0;
    // An index id is the table's answer: the cursor gets its table.
    ASSERT_EQ(table->GetIndexID(index), 0u);
    ASSERT_FALSE(FromMemory(table));
    auto walk = [&](TqxAbstractCursor* aCursor) {
        std::vector<uint8_t> record(
            size_t(aCursor->TableDescriptor()->FieldsDescriptor()->GetRecordLength()) + 4);
        std::vector<Step> steps;
        auto move = [&](uint32_t aCode) {
            steps.push_back({aCode, aCode == 0 ? Row(aCursor, record) : std::string()});
        };
        uint32_t count = 0;
        steps.push_back({aCursor->GetRecordCount(count, false), std::to_string(count)});
        aCursor->SetToBegin();
        move(aCursor->RecordGetPrior(qxltNoLock, record.data()));
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        move(aCursor->RecordGet(qxltNoLock, record.data()));
        move(aCursor->RecordGetPrior(qxltNoLock, record.data()));
        move(aCursor->RecordGetPrior(qxltNoLock, record.data()));
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        aCursor->SetToEnd();
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        move(aCursor->RecordGetPrior(qxltNoLock, record.data()));
        uint32_t bookmarkCode = 0;
        move(aCursor->RecordGetStep(false, qxltNoLock, record.data(), nullptr, 0, bookmarkCode));
        move(aCursor->RecordGetStep(true, qxltNoLock, record.data(), nullptr, 0, bookmarkCode));
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        move(aCursor->RecordGetNext(qxltNoLock, record.data()));
        steps.push_back({0, std::to_string(int(static_cast<TqxSqlAbstractCursor*>(aCursor)
                                                   ->Position()))});
        return steps;
    };
    const std::vector<Step> fromMemory = walk(held);
    const std::vector<Step> fromTable = walk(table);
    EXPECT_TRUE(FromMemory(held));
    ASSERT_EQ(fromMemory.size(), fromTable.size());
    for (size_t i = 0; i < fromMemory.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fromMemory[i].code, fromTable[i].code);
        EXPECT_EQ(fromMemory[i].row, fromTable[i].row);
    }
    EXPECT_EQ(fromMemory[0].row, "3");
    EXPECT_EQ(fromMemory[3].row, "3|n3");
    EXPECT_EQ(fromMemory[8].code, uint32_t(qxeAtEndOfTable));
    TqxAbstractServerObject::Free(held);
    TqxAbstractServerObject::Free(table);
}

// A bookmark, a record number and a write are the table's: the cursor gets
// it standing where it stood, and its read-only mark with it.
TEST_F(HeldResult, TheTableTakesOverWhereTheCursorStood) {
    ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id BETWEEN 2 AND 5"), "");
    TqxAbstractCursor* cursor = Open();
    ASSERT_TRUE(FromMemory(cursor));
    std::vector<uint8_t> record(
        size_t(cursor->TableDescriptor()->FieldsDescriptor()->GetRecordLength()) + 4);
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    std::vector<uint8_t> bookmark(64);
    ASSERT_EQ(cursor->GetBookmark(bookmark.data(), int32_t(bookmark.size())), 0u);
    EXPECT_FALSE(FromMemory(cursor));
    int32_t recNo = 0;
    EXPECT_EQ(cursor->RecNoGet(recNo, false), 0u);
    EXPECT_EQ(recNo, 2);
    ASSERT_EQ(cursor->RecordGet(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Row(cursor, record), "3|n3");
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor->SetToBookmark(bookmark.data(), int32_t(bookmark.size())), 0u);
    ASSERT_EQ(cursor->RecordGet(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(Row(cursor, record), "3|n3");
    EXPECT_EQ(cursor->RecordDelete(record.data()), uint32_t(qxeTableReadOnly));
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"2|n2", "3|n3", "4|n4", "5|n5"}));
    TqxAbstractServerObject::Free(cursor);

    // Straight from memory to a write: refused as the table refuses it.
    cursor = Open();
    ASSERT_TRUE(FromMemory(cursor));
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(cursor->RecordModify(record.data(), true), uint32_t(qxeTableReadOnly));
    EXPECT_EQ(Rows(cursor), (std::vector<std::string>{"2|n2", "3|n3", "4|n4", "5|n5"}));
    TqxAbstractServerObject::Free(cursor);
}

// A client cursor keeps its run's rows, read from memory or from its table,
// while the statement runs again over changed rows or is freed; the next
// run after the client has gone reads the table again.
TEST_F(HeldResult, TheRowsOutliveTheNextRunAndTheStatement) {
    const std::vector<std::string> before{"2|n2", "3|n3"};
    const std::vector<std::string> after{"2|x", "3|x"};
    struct Case {
        bool tableFirst;
        bool freeStatement;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true},
                         Case{true, true}}) {
        SCOPED_TRACE(std::to_string(c.tableFirst) + std::to_string(c.freeStatement));
        Ok(u"UPDATE t SET name = CASE id WHEN 2 THEN 'n2' ELSE 'n3' END WHERE id IN (2, 3)");
        ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id IN (2, 3)"), "");
        TqxAbstractCursor* first = Open();
        ASSERT_TRUE(FromMemory(first));
        int32_t index = 0;
        if (c.tableFirst) {
            ASSERT_EQ(first->GetIndexID(index), 0u);
        }
        TqxAbstractStatement* other = nullptr;
        ASSERT_EQ(database->StatementAlloc(other, 0), 0u);
        TqxMemoryStream reply;
        ASSERT_EQ(other->Prepare(stQuery, u"UPDATE t SET name = 'x'", &reply), 0u);
        TqxAbstractCursor* none = nullptr;
        ASSERT_EQ(other->Exec(none, omReadOnly, &reply), 0u);
        other->Free();
        if (c.freeStatement) {
            statement->Free();
            ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
            EXPECT_EQ(Rows(first), before);
            ASSERT_EQ(first->GetIndexID(index), 0u);
            EXPECT_EQ(Rows(first), before);
            TqxAbstractServerObject::Free(first);
            continue;
        }
        TqxAbstractCursor* second = Open();
        EXPECT_EQ(Rows(second), after);
        EXPECT_EQ(Rows(first), before);
        ASSERT_EQ(first->GetIndexID(index), 0u);
        EXPECT_EQ(Rows(first), before);
        TqxAbstractServerObject::Free(first);
        TqxAbstractServerObject::Free(second);
        TqxAbstractCursor* third = Open();
        EXPECT_EQ(Rows(third), after);
        ASSERT_EQ(third->GetIndexID(index), 0u);
        EXPECT_EQ(Rows(third), after);
        TqxAbstractServerObject::Free(third);
    }
}

// Runs of one prepared statement, by parameters, each read whole: every
// run reads its own rows, of any count (none, one, as many as are held, one
// more, which go through the table), after a run whose reader read from
// memory and went, took its table first, or still reads while the next one
// runs (its rows stay its own).
TEST_F(HeldResult, EachRunOfAStatementReadsItsOwnRowsWhateverTheRunBeforeLeft) {
    AddRows(31, 1030);
    ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id BETWEEN ? AND ?"), "");
    enum TReader { goes, takesTable, staysOpen };
    struct Case {
        int32_t from, to;
        TReader reader;
    };
    const Case cases[] = {{2, 4, goes},        {7, 7, goes},      {1040, 1050, goes},
                          {1, 1024, goes},     {5, 6, goes},      {1, 1025, goes},
                          {9, 9, goes},        {3, 5, takesTable}, {10, 11, goes},
                          {12, 14, staysOpen}, {20, 20, goes},    {21, 36, staysOpen},
                          {1, 1, staysOpen},   {30, 30, goes}};
    TqxSqlParamList params(2);
    for (TqxSqlParamDesc& param : params) {
        param.piParamType = qxptInput;
        param.piDataType = qxtInt32;
        param.piData.resize(4);
    }
    TqxAbstractCursor* open = nullptr;
    std::vector<std::string> openRows;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
        std::memcpy(params[0].piData.data(), &c.from, 4);
        std::memcpy(params[1].piData.data(), &c.to, 4);
        ASSERT_EQ(statement->SetParams(params, nullptr), 0u);
        std::vector<std::string> expected;
        for (int32_t id = c.from; id <= std::min(c.to, 1030); ++id)
            expected.push_back(std::to_string(id) + "|n" + std::to_string(id));
        TqxAbstractCursor* cursor = Open();
        ASSERT_NE(cursor, nullptr);
        if (c.reader == takesTable) {
            int32_t index = 0;
            ASSERT_EQ(cursor->GetIndexID(index), 0u);
        }
        EXPECT_EQ(Rows(cursor), expected);
        if (open) {
            EXPECT_EQ(Rows(open), openRows);
            TqxAbstractServerObject::Free(std::exchange(open, nullptr));
        }
        if (c.reader == staysOpen) {
            open = cursor;
            openRows = expected;
        } else {
            TqxAbstractServerObject::Free(cursor);
        }
    }
    TqxAbstractServerObject::Free(open);
}

// Two statements prepared on the same point SELECT, run in turn inside a
// client transaction that changes and deletes rows between their runs: each
// run reads the rows as the transaction left them, whichever statement ran
// before; the cursor of each run is freed on another thread while the same
// statement runs again (the cursor and the statement then share what the
// run left), and the rows of a run are read after the next run of its
// statement started, whether their reader has gone by then or not. After the
// rollback both read the rows as they were.
TEST_F(HeldResult, StatementsOnOneTextReadTheirOwnRowsWhileCursorsGoOnAnotherThread) {
    // The changes go through the fixture's statement.
    TqxAbstractStatement* selects[2] = {nullptr, nullptr};
    for (TqxAbstractStatement*& select : selects) {
        ASSERT_EQ(database->StatementAlloc(select, 0), 0u);
        TqxMemoryStream prepared;
        ASSERT_EQ(select->Prepare(stQuery, u"SELECT id, name FROM t WHERE id = ?", &prepared),
                  0u);
    }
    const auto row = [](int32_t aId, const std::string& aName) {
        return std::vector<std::string>{std::to_string(aId) + "|" + aName};
    };
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    std::vector<std::string> expected[31];
    for (int32_t id = 1; id <= 30; ++id)
        expected[id] = row(id, "n" + std::to_string(id));
    TqxAbstractCursor* last[2] = {nullptr, nullptr};
    std::vector<std::string> lastRows[2];
    for (int32_t round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const int32_t id = 1 + round * 7 % 30;
        const int32_t which = round % 2;
        TqxAbstractStatement* select = selects[which];
        if (round % 3 == 0) {
            const std::string name = "r" + std::to_string(round);
            Ok(u"UPDATE t SET name = '" + qxUtf8ToUtf16(name) + u"' WHERE id = " +
               qxUtf8ToUtf16(std::to_string(id)));
            expected[id] = row(id, name);
        } else if (round % 11 == 0 && !expected[id].empty()) {
            Ok(u"DELETE FROM t WHERE id = " + qxUtf8ToUtf16(std::to_string(id)));
            expected[id].clear();
        }
        // The cursor of this statement's last run goes on another thread
        // while the statement runs again, unless its rows are read after
        // this run.
        const bool readAfter = round % 4 == 1;
        std::thread freeing;
        if (last[which] && !readAfter)
            freeing = std::thread(
                [cursor = std::exchange(last[which], nullptr)] { cursor->Free(); });
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(RunFor(select, id, cursor), 0u);
        if (freeing.joinable())
            freeing.join();
        ASSERT_NE(cursor, nullptr);
        EXPECT_TRUE(FromMemory(cursor));
        if (last[which]) {
            EXPECT_EQ(Rows(last[which]), lastRows[which]);
            TqxAbstractServerObject::Free(std::exchange(last[which], nullptr));
        }
        EXPECT_EQ(Rows(cursor), expected[id]);
        last[which] = cursor;
        lastRows[which] = expected[id];
    }
    for (TqxAbstractCursor*& cursor : last)
        TqxAbstractServerObject::Free(std::exchange(cursor, nullptr));
    ASSERT_EQ(database->TransactionRollback(), 0u);
    for (const int32_t id : {1, 8, 15, 22, 29})
        for (TqxAbstractStatement* select : selects)
            EXPECT_EQ(Find(select, id), row(id, "n" + std::to_string(id)));
    for (TqxAbstractStatement* select : selects)
        select->Free();
}

// A point SELECT's key parameter finds, over the index, what the same
// comparison finds through no index, for a 32-bit integer at either end of
// its range and past the keys, a 64-bit one inside and outside the column's
// range, and a float with and without a fraction; the statements run in
// turn, each run by the value before.
TEST_F(HeldResult, AKeyParameterOfAnyNumberTypeFindsWhatNoIndexFinds) {
    TqxAbstractStatement* selects[2] = {nullptr, nullptr};
    const char16_t* texts[2] = {u"SELECT id, name FROM t WHERE id = ?",
                                u"SELECT id, name FROM t WHERE id + 0 = ?"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(database->StatementAlloc(selects[i], 0), 0u);
        TqxMemoryStream prepared;
        ASSERT_EQ(selects[i]->Prepare(stQuery, texts[i], &prepared), 0u);
    }
    struct Case {
        TqxFieldType type;
        int64_t integer;
        double real;
    };
    const Case cases[] = {{qxtInt32, 1, 0},          {qxtInt32, 30, 0},
                          {qxtInt32, 31, 0},         {qxtInt32, INT32_MIN, 0},
                          {qxtInt32, INT32_MAX, 0},  {qxtInt32, 17, 0},
                          {qxtInt64, 12, 0},         {qxtInt64, int64_t(1) << 32 | 12, 0},
                          {qxtInt64, INT64_MIN, 0},  {qxtDouble, 0, 9.0},
                          {qxtDouble, 0, 9.5},       {qxtDouble, 0, 4294967305.0},
                          {qxtInt32, 9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.type)) + " " + std::to_string(c.integer) + " " +
                     std::to_string(c.real));
        TqxSqlParamList params(1);
        params[0].piParamType = qxptInput;
        params[0].piDataType = c.type;
        if (c.type == qxtInt32) {
            const int32_t value = int32_t(c.integer);
            params[0].piData.resize(4);
            std::memcpy(params[0].piData.data(), &value, 4);
        } else if (c.type == qxtInt64) {
            params[0].piData.resize(8);
            std::memcpy(params[0].piData.data(), &c.integer, 8);
        } else {
            params[0].piData.resize(8);
            std::memcpy(params[0].piData.data(), &c.real, 8);
        }
        std::vector<std::string> found[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(selects[i]->SetParams(params, nullptr), 0u);
            TqxMemoryStream reply;
            TqxAbstractCursor* cursor = nullptr;
            const uint32_t code = selects[i]->Exec(cursor, omReadOnly, &reply);
            found[i] = code ? std::vector<std::string>{"code " + std::to_string(code)}
                            : Rows(cursor);
            TqxAbstractServerObject::Free(cursor);
        }
        EXPECT_EQ(found[0], found[1]);
    }
    for (TqxAbstractStatement* select : selects)
        select->Free();
}

// The steps after the row builder are not skipped for a result that could
// be held: a sort without a fitting index, TOP after it, DISTINCT of
// repeated values and SYSTEM_ROW# numbering; more rows than are held come
// through the table.
TEST_F(HeldResult, ResultsOfTheOtherStepsAreAsBefore) {
    struct Case {
        const char16_t* query;
        std::vector<std::string> rows;
        bool fromMemory;
    };
    const Case cases[] = {
        // The hidden ORDER BY column comes last.
        {u"SELECT id FROM t WHERE id <= 3 ORDER BY name DESC", {"3|n3", "2|n2", "1|n1"}, false},
        {u"SELECT TOP 2 id FROM t WHERE id <= 4 ORDER BY name DESC", {"4|n4", "3|n3"}, false},
        {u"SELECT DISTINCT 7 FROM t WHERE id <= 3", {"7"}, false},
        {u"SELECT SYSTEM_ROW#, id FROM t WHERE id IN (7, 9)", {"1|7", "2|9"}, false},
        {u"SELECT id FROM t WHERE id <= 3 ORDER BY id DESC", {"3", "2", "1"}, false},
        {u"SELECT id FROM t WHERE id <= 3 ORDER BY id", {"1", "2", "3"}, false},
        {u"SELECT TOP 2 id FROM t WHERE id > 27", {"28", "29"}, true},
        {u"SELECT id FROM t WHERE id = 0", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.query));
        ASSERT_EQ(Prepare(c.query), "");
        for (int run = 0; run < 2; ++run) {
            TqxAbstractCursor* cursor = Open();
            EXPECT_EQ(FromMemory(cursor), c.fromMemory);
            EXPECT_EQ(Rows(cursor), c.rows);
            TqxAbstractServerObject::Free(cursor);
        }
    }
    // As many rows as are held (1,024), and one more.
    AddRows(31, 1030);
    for (const auto& [query, rows, fromMemory] :
         {std::tuple{u"SELECT id FROM t WHERE id > 6", 1024u, true},
          std::tuple{u"SELECT id FROM t WHERE id > 5", 1025u, false}}) {
        SCOPED_TRACE(qxUtf16ToUtf8(query));
        ASSERT_EQ(Prepare(query), "");
        TqxAbstractCursor* cursor = Open();
        EXPECT_EQ(FromMemory(cursor), fromMemory);
        const std::vector<std::string> read = Rows(cursor);
        ASSERT_EQ(read.size(), rows);
        EXPECT_EQ(read.front(), std::to_string(1031 - rows));
        EXPECT_EQ(read.back(), "1030");
        TqxAbstractServerObject::Free(cursor);
    }
}

// A statement's result table outlives the statement, its client gone, for
// the next statement whose result has the same fields: each statement reads
// its own rows, whatever the table held (rows from memory or written into
// it), also once its cursor takes the table (which then goes with the
// cursor); a result of other fields or of another locale makes a table of
// its own; a table a client still reads is not taken.
TEST_F(HeldResult, AStatementsTableServesTheNextStatementOfItsFields) {
    auto ids = [](int aFrom, int aTo) {
        std::vector<std::string> rows;
        for (int id = aFrom; id <= aTo; ++id)
            rows.push_back(std::to_string(id) + "|n" + std::to_string(id));
        return rows;
    };
    struct Case {
        const char16_t* query;
        std::vector<std::string> rows;
        bool taken;       // the run took a table a statement before left
        bool cursorTable; // the client's cursor takes the table
    };
    const Case cases[] = {
        {u"SELECT id, name FROM t WHERE id = 3", {"3|n3"}, false, false},
        {u"SELECT id, name FROM t WHERE id = 4", {"4|n4"}, true, false},
        {u"SELECT id, name FROM t WHERE id > 5", ids(6, 30), true, false},
        {u"SELECT id, name FROM t WHERE id = 99", {}, true, true},
        {u"SELECT id, name FROM t WHERE id > 5", ids(6, 30), false, false},
        {u"SELECT id, name FROM t WHERE id > 10", ids(11, 30), true, false},
        {u"SELECT id, name FROM t WHERE id > 28", ids(29, 30), true, true},
        {u"SELECT id, name FROM t WHERE id > 12", ids(13, 30), false, false},
        {u"SELECT name AS id, id AS name FROM t WHERE id = 2", {"n2|2"}, false, false},
        {u"SELECT id, name FROM t WHERE id = 5", {"5|n5"}, true, false},
        {u"SELECT name AS id, id AS name FROM t WHERE id = 6", {"n6|6"}, true, false},
    };
    TqxSqlServerDatabaseProxy* proxy = Proxy();
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.query));
        ASSERT_EQ(Prepare(c.query), "");
        const size_t kept = proxy->KeptResultTableCount();
        TqxAbstractCursor* cursor = Open();
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(proxy->KeptResultTableCount() + 1 == kept, c.taken);
        EXPECT_EQ(Rows(cursor), c.rows);
        if (c.cursorTable) {
            int32_t index = 0;
            ASSERT_EQ(cursor->GetIndexID(index), 0u);
            EXPECT_EQ(Rows(cursor), c.rows);
        }
        TqxAbstractServerObject::Free(cursor);
    }

    // A client reading the rows of a freed statement keeps them.
    ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id = 7"), "");
    TqxAbstractCursor* reading = Open();
    for (const char16_t* query :
         {u"SELECT id, name FROM t WHERE id = 8", u"SELECT id, name FROM t WHERE id = 9"}) {
        ASSERT_EQ(Prepare(query), "");
        TqxAbstractCursor* next = Open();
        EXPECT_EQ(Rows(next), std::vector<std::string>{query[34] == u'8' ? "8|n8" : "9|n9"});
        TqxAbstractServerObject::Free(next);
    }
    EXPECT_EQ(Rows(reading), std::vector<std::string>{"7|n7"});
    int32_t index = 0;
    ASSERT_EQ(reading->GetIndexID(index), 0u);
    EXPECT_EQ(Rows(reading), std::vector<std::string>{"7|n7"});
    TqxAbstractServerObject::Free(reading);

    // The same name, type and size under another locale.
    for (const auto& [name, locale] : {std::pair{u"p", 1045u}, std::pair{u"q", 1033u}}) {
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()
            ->AddField(u"w", u"", qxtWideString, 10, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(locale);
        ASSERT_EQ(database->TableBuild(false, name, u"", dictionary, tsPersistent, false), 0u);
        Ok(std::u16string(u"INSERT INTO ") + name + u" VALUES ('" + name + u"')");
    }
    for (const char16_t* query :
         {u"SELECT w FROM p", u"SELECT w FROM q", u"SELECT w FROM p", u"SELECT w FROM q"}) {
        SCOPED_TRACE(qxUtf16ToUtf8(query));
        ASSERT_EQ(Prepare(query), "");
        TqxAbstractCursor* cursor = Open();
        ASSERT_NE(cursor, nullptr);
        const TqxLocaleDescriptor* locale =
            cursor->TableDescriptor()->FieldsDescriptor()->Field(0)->UsedLocaleDescriptor();
        ASSERT_NE(locale, nullptr);
        const bool p = query[14] == u'p';
        EXPECT_EQ(locale->Locale(), p ? 1045u : 1033u);
        EXPECT_EQ(Rows(cursor), std::vector<std::string>{p ? "p" : "q"});
        TqxAbstractServerObject::Free(cursor);
    }
}

// Each statement's result has the fields its own columns make, whatever
// table an earlier statement left: a star, an alias, an expression, a cast
// NULL and a hidden ORDER BY column, each next to a statement whose fields
// differ from its own in one name (case too), type, size, decimals or the
// hidden flag only. A NULL without a type is refused with tables kept.
TEST_F(HeldResult, EachStatementsFieldsAreItsOwnWhateverTableItTakes) {
    // Name:type:units:decimals of each field ("*" for a hidden one) and
    // the rows.
    auto run = [&](std::u16string_view aQuery) {
        EXPECT_EQ(Prepare(aQuery), "");
        TqxAbstractCursor* cursor = Open();
        if (!cursor)
            return std::string("no cursor");
        TqxFieldsDescriptor& f = *cursor->TableDescriptor()->FieldsDescriptor();
        std::string text;
        for (int32_t i = 0; i < f.FieldCount(); ++i) {
            const TqxFieldDescriptor& field = *f.Field(i);
            text += qxUtf16ToUtf8(field.Name()) + ":" + std::to_string(int(field.Type())) + ":" +
                    std::to_string(field.Units()) + ":" + std::to_string(field.Decimals()) +
                    (field.NoClientAccess() ? "*" : "") + " ";
        }
        for (const std::string& row : Rows(cursor))
            text += "[" + row + "]";
        TqxAbstractServerObject::Free(cursor);
        return text;
    };
    struct Case {
        const char16_t* query;
        const char* fields;
    };
    const Case cases[] = {
        {u"SELECT id, name FROM t WHERE id = 3", "id:8:10:0 name:25:10:0 [3|n3]"},
        {u"SELECT id AS ID, name FROM t WHERE id = 4", "ID:8:10:0 name:25:10:0 [4|n4]"},
        {u"SELECT * FROM t WHERE id = 5", "id:8:10:0 name:25:10:0 [5|n5]"},
        {u"SELECT id, CAST(name AS VARCHAR(11)) AS name FROM t WHERE id = 6",
         "id:8:10:0 name:24:11:0 [6|n6]"},
        {u"SELECT id, CAST(NULL AS VARCHAR(11)) AS name FROM t WHERE id = 7",
         "id:8:10:0 name:24:11:0 [7|NULL]"},
        {u"SELECT id + 0.5 AS id, name FROM t WHERE id = 8", "id:12:14:4 name:25:10:0 [8,5|n8]"},
        {u"SELECT CAST(id AS DECIMAL(10, 2)) AS id, name FROM t WHERE id = 9",
         "id:28:10:2 name:25:10:0 [9|n9]"},
        {u"SELECT CAST(id AS DECIMAL(10, 3)) AS id, name FROM t WHERE id = 10",
         "id:28:10:3 name:25:10:0 [10|n10]"},
        {u"SELECT id FROM t WHERE id < 3 ORDER BY name", "id:8:10:0 name:25:10:0* [1|n1][2|n2]"},
        {u"SELECT id, name FROM t WHERE id < 3", "id:8:10:0 name:25:10:0 [1|n1][2|n2]"},
        {u"SELECT id FROM t WHERE id < 3 ORDER BY name DESC",
         "id:8:10:0 name:25:10:0* [2|n2][1|n1]"},
        {u"SELECT name AS id, id AS name FROM t WHERE id = 11", "id:25:10:0 name:8:10:0 [n11|11]"},
        {u"SELECT id, name FROM t WHERE id = 12", "id:8:10:0 name:25:10:0 [12|n12]"},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(qxUtf16ToUtf8(c.query));
            EXPECT_EQ(run(c.query), c.fields);
        }
    EXPECT_GT(Proxy()->KeptResultTableCount(), 0u);
    EXPECT_NE(Run(u"SELECT NULL AS id, name FROM t WHERE id = 3").find("NULL must be cast"),
              std::string::npos);
}

// A result too large to be held (hundreds of rows over many blocks of its
// table) read by the client cursor, which keeps the block of the row it
// read for the next: both ways across the blocks; read on after the
// statement ran again over changed rows or was freed (the client's table
// keeps the first run's rows); a cursor freed, or left to its database,
// while it keeps a block.
TEST_F(HeldResult, AResultReadThroughItsTableKeepsItsRowsAcrossBlocksRunsAndFrees) {
    std::u16string insert = u"INSERT INTO t VALUES ";
    for (int id = 31; id <= 1500; ++id)
        insert += (id > 31 ? u", (" : u"(") + qxUtf8ToUtf16(std::to_string(id)) + u", 'n" +
                  qxUtf8ToUtf16(std::to_string(id)) + u"')";
    Ok(insert);
    std::vector<std::string> expected;
    for (int id = 101; id <= 1300; ++id)
        expected.push_back(std::to_string(id) + "|n" + std::to_string(id));
    const std::u16string text = u"SELECT id, name FROM t WHERE id BETWEEN 101 AND 1300";
    std::vector<uint8_t> record(size_t(1) << 12);
    // The first aCount rows from the cursor's first.
    const auto firstRows = [&](TqxAbstractCursor* aCursor, size_t aCount) {
        std::vector<std::string> rows;
        EXPECT_EQ(aCursor->SetToBegin(), 0u);
        while (rows.size() < aCount && aCursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            rows.push_back(Row(aCursor, record));
        return rows;
    };
    // The rows after the current one, then every row backward from the end.
    const auto restAndBack = [&](TqxAbstractCursor* aCursor, std::vector<std::string> aRows) {
        while (aCursor->RecordGetNext(qxltNoLock, record.data()) == 0)
            aRows.push_back(Row(aCursor, record));
        EXPECT_EQ(aRows, expected);
        std::vector<std::string> back;
        EXPECT_EQ(aCursor->SetToEnd(), 0u);
        while (aCursor->RecordGetPrior(qxltNoLock, record.data()) == 0)
            back.insert(back.begin(), Row(aCursor, record));
        EXPECT_EQ(back, expected);
    };
    // A change by another statement, the prepared SELECT left as it is.
    const auto change = [&](std::u16string_view aText) {
        TqxAbstractStatement* other = nullptr;
        ASSERT_EQ(database->StatementAlloc(other, 0), 0u);
        TqxMemoryStream reply;
        TqxAbstractCursor* none = nullptr;
        EXPECT_EQ(other->Prepare(stQuery, aText, &reply), 0u);
        EXPECT_EQ(other->Exec(none, omReadOnly, &reply), 0u);
        other->Free();
    };
    for (const char* next : {"run again", "freed", "cursor freed", "left open"}) {
        SCOPED_TRACE(next);
        change(u"UPDATE t SET name = 'n' || CAST(id AS VARCHAR(8)) WHERE id BETWEEN 101 AND 1300");
        ASSERT_EQ(Prepare(text), "");
        TqxAbstractCursor* first = Open();
        ASSERT_FALSE(FromMemory(first));
        std::vector<std::string> rows = firstRows(first, 700);
        const std::string which = next;
        if (which == "cursor freed" || which == "left open") {
            if (which == "cursor freed")
                TqxAbstractServerObject::Free(first);
            TqxAbstractCursor* second = Open();
            restAndBack(second, firstRows(second, 300));
            TqxAbstractServerObject::Free(second);
            continue;
        }
        change(u"UPDATE t SET name = 'x' WHERE id BETWEEN 101 AND 1300");
        if (which == "freed") {
            statement->Free();
            ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
            restAndBack(first, rows);
        } else {
            TqxAbstractCursor* second = Open();
            const std::vector<std::string> changed = firstRows(second, 2);
            EXPECT_EQ(changed, (std::vector<std::string>{"101|x", "102|x"}));
            restAndBack(first, rows);
            TqxAbstractServerObject::Free(second);
        }
        TqxAbstractServerObject::Free(first);
    }
}

// Client cursors left open when their database goes, reading from memory,
// from the table they took over or from the one handed to them: each table
// is freed once (the session's end frees the database with its statements
// and cursors).
TEST_F(HeldResult, CursorsLeftOpenGoWithTheirDatabase) {
    ASSERT_EQ(Prepare(u"SELECT id, name FROM t WHERE id IN (4, 5)"), "");
    TqxAbstractCursor* handedOver = Open();
    TqxAbstractCursor* taken = Open();
    int32_t index = 0;
    ASSERT_EQ(taken->GetIndexID(index), 0u);
    TqxAbstractCursor* inMemory = Open();
    EXPECT_FALSE(FromMemory(taken));
    EXPECT_TRUE(FromMemory(handedOver));
    EXPECT_TRUE(FromMemory(inMemory));
    EXPECT_EQ(Rows(handedOver), Rows(taken));
    ASSERT_EQ(handedOver->GetIndexID(index), 0u);
    EXPECT_EQ(Rows(handedOver), Rows(inMemory));
}

} // namespace qxsqlHeldResultCursor_test

namespace qxsqlHeldResultCursor_test {

// Counts the transaction starts and commits it is told of.
class TLevelsSeen : public TqxBaseEngineExtender {
public:
    explicit TLevelsSeen(TqxExtendableServerObject* aObject)
        : TqxBaseEngineExtender(nullptr, aObject) {}
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs) override {
        if (aBefore && aAction == eaTransactionStart)
            ++starts;
        if (aBefore && aAction == eaTransactionCommit)
            ++commits;
        return 0;
    }
    int starts = 0;
    int commits = 0;
};

// A point SELECT run again and again inside a client's transaction reads
// the transaction's own changes between its runs (a value made NULL too)
// and none after their rollback; in a transaction marked corrupt it is
// refused, as a start of its level is; with an extender of the transaction
// context each run's level is started and committed where the extender
// hears it.
TEST_F(HeldResult, APointSelectInAClientTransactionReadsItsChanges) {
    TqxAbstractStatement* select = nullptr;
    ASSERT_EQ(database->StatementAlloc(select, 0), 0u);
    TqxMemoryStream prepared;
    ASSERT_EQ(select->Prepare(stQuery, u"SELECT id, name FROM t WHERE id = ?", &prepared), 0u);
    const auto find = [&](int32_t aId) { return Find(select, aId); };
    using TRows = std::vector<std::string>;
    struct Case {
        const char16_t* change;
        int32_t id;
        TRows rows;
    };
    const Case cases[] = {
        {u"", 5, {"5|n5"}},
        {u"UPDATE t SET name = 'u5' WHERE id = 5", 5, {"5|u5"}},
        {u"DELETE FROM t WHERE id = 6", 6, {}},
        {u"UPDATE t SET name = NULL WHERE id = 7", 7, {"7|NULL"}},
        {u"INSERT INTO t VALUES (40, 'n40')", 40, {"40|n40"}},
        {u"UPDATE t SET id = 41 WHERE id = 40", 40, {}},
        {u"", 41, {"41|n40"}},
    };
    // The extender stays with the context: heard last.
    for (const bool heard : {false, true}) {
        SCOPED_TRACE(heard);
        TLevelsSeen* seen = heard ? new TLevelsSeen(database->TransContext()) : nullptr;
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        for (const Case& c : cases) {
            SCOPED_TRACE(qxUtf16ToUtf8(c.change));
            if (c.change[0] != 0)
                Ok(c.change);
            const int starts = seen ? seen->starts : 0;
            const int commits = seen ? seen->commits : 0;
            EXPECT_EQ(find(c.id), c.rows);
            if (seen) {
                EXPECT_EQ(seen->starts, starts + 1);
                EXPECT_EQ(seen->commits, commits + 1);
            }
        }
        ASSERT_EQ(database->TransactionCorrupted(), 0u);
        EXPECT_NE(find(5), TRows{"5|u5"});
        ASSERT_EQ(database->TransactionRollback(), 0u);
        for (const int32_t id : {5, 6, 7, 40, 41})
            EXPECT_EQ(find(id), id <= 30 ? TRows{std::to_string(id) + "|n" + std::to_string(id)}
                                         : TRows{})
                << id;
    }
    EXPECT_EQ(select->Close(), 0u);
}

// A prepared point SELECT over a LEFT JOIN is bound again at every run:
// each run inside a client transaction reads both tables as the changes
// before it left them, and as they were after the rollback.
TEST_F(HeldResult, APointSelectOverAnOuterJoinReadsTheChangesBetweenItsRuns) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"v", u"", qxtWideString, 10, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"u", u"", dictionary, tsPersistent, false), 0u);
    Ok(u"INSERT INTO u VALUES (5, 'a')");
    TqxAbstractStatement* select = nullptr;
    ASSERT_EQ(database->StatementAlloc(select, 0), 0u);
    TqxMemoryStream prepared;
    ASSERT_EQ(select->Prepare(stQuery,
                              u"SELECT t.id, u.v FROM t LEFT JOIN u ON u.id = t.id WHERE t.id = ?",
                              &prepared),
              0u);
    using TRows = std::vector<std::string>;
    struct Case {
        const char16_t* change;
        int32_t id;
        TRows rows;
    };
    const Case cases[] = {
        {u"", 5, {"5|a"}},
        {u"UPDATE u SET v = 'b' WHERE id = 5", 5, {"5|b"}},
        {u"DELETE FROM u WHERE id = 5", 5, {"5|NULL"}},
        {u"INSERT INTO u VALUES (6, 'c')", 6, {"6|c"}},
        {u"UPDATE t SET id = 31 WHERE id = 6", 6, {}},
        {u"", 31, {"31|NULL"}},
    };
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.change));
        if (c.change[0] != 0)
            Ok(c.change);
        EXPECT_EQ(Find(select, c.id), c.rows);
    }
    ASSERT_EQ(database->TransactionRollback(), 0u);
    EXPECT_EQ(Find(select, 5), TRows{"5|a"});
    EXPECT_EQ(Find(select, 6), TRows{"6|NULL"});
    EXPECT_EQ(Find(select, 31), TRows{});
    EXPECT_EQ(select->Close(), 0u);
}

} // namespace qxsqlHeldResultCursor_test
