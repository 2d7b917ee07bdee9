// 100,000 point lookups by an integer key over 100,000 rows, three ways over
// the same rows and the same keys (a fixed pseudo-random order):
//   findkey   the table component: FindKey on the key's index, reading the
//             key field of the record found;
//   cursor    the engine cursor on the same index: RecordGetForKey with a
//             key record, the key field taken from the record;
//   sqlite    SQLite: a prepared SELECT by INTEGER PRIMARY KEY, stepped and
//             reset for each key.
// Reported: the component's time (manual time), nanoseconds per lookup of
// each ("findkey_ns", "cursor_ns", "sqlite_ns"), the component over SQLite
// ("vs_sqlite") and over the cursor ("vs_cursor"). Both engines keep their
// files in the temporary folder, each with a cache of kBenchCacheMB (64 MB);
// data are read warm.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/bench_folder.h"
#include "bench/bench_sqlite.h"
#include "bench/bench_three_way.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"

namespace {

constexpr int kRows = 100000;

struct TFixture : TBenchChain {
    TFixture() : TBenchChain("findkey_bench", kBenchCacheMB) {

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 40, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        database->CreateTable(true, u"Rows", u"", &dictionary, tsPersistent);

        sqlite3_open((folder + "/rows.sqlite").c_str(), &sqlite);
        exec(sqlite, ("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; " +
                      benchSqliteCachePragma())
                         .c_str());
        exec(sqlite, "CREATE TABLE rows(id INTEGER PRIMARY KEY, name TEXT)");
        sqlite3_stmt* insert = prepare(sqlite, "INSERT INTO rows VALUES (?, ?)");
        exec(sqlite, "BEGIN");

        TqxAbstractCursor* cursor = OpenCursor();
        TqxFieldsDescriptor& layout = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(layout.GetRecordLength()));
        database->StartTransaction(false);
        for (int i = 0; i < kRows; ++i) {
            const std::u16string name = u"Łukasz " + qxUtf8ToUtf16(std::to_string(i));
            layout.InitRecord(record.data());
            layout.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(i + 1));
            layout.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(name));
            if (cursor->RecordInsert(qxltNoLock, record.data()) != 0)
                throw std::runtime_error("insert failed");
            const std::string utf8 = qxUtf16ToUtf8(name);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        database->Commit();
        TqxAbstractServerObject::Free(cursor);
        exec(sqlite, "COMMIT");
        sqlite3_finalize(insert);

        // The keys in a fixed scattered order.
        for (int i = 0; i < kRows; ++i)
            keys.push_back(int32_t((int64_t(i) * 7919) % kRows) + 1);

        table.reset(new TqxTable(nullptr));
        table->SetDatabase(database.get());
        table->SetTableName(u"Rows");
        table->SetIndexName(u"ById");
        table->Open();
        lookupCursor = OpenCursor();
        if (lookupCursor->SwitchToIndex(u"ById", -1, false) != 0)
            throw std::runtime_error("switch failed");
        select = prepare(sqlite, "SELECT id, name FROM rows WHERE id = ?");
    }
    ~TFixture() {
        table.reset();
        TqxAbstractServerObject::Free(lookupCursor);
        sqlite3_finalize(select);
        sqlite3_close(sqlite);
    }
    TqxAbstractCursor* OpenCursor() {
        TqxAbstractCursor* cursor = nullptr;
        if (database->AbstractDatabase()->CursorOpen(cursor, u"Rows", u"", omReadWrite, smShared,
                                                     10000, false) != 0)
            throw std::runtime_error("cursor open failed");
        return cursor;
    }

    // Each run answers a checksum so that nothing is left unread.
    int64_t RunFindKey() {
        int64_t sum = 0;
        TqxField* id = table->FieldByName(u"Id");
        for (int32_t key : keys)
            if (table->FindKey({key}))
                sum += id->AsInteger();
        return sum;
    }
    int64_t RunCursor() {
        int64_t sum = 0;
        TqxFieldsDescriptor& layout = *lookupCursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> keyRecord(size_t(layout.GetRecordLength()));
        std::vector<uint8_t> record(size_t(layout.GetRecordLength()));
        uint8_t value[64];
        bool isNull = false;
        for (int32_t key : keys) {
            layout.InitRecord(keyRecord.data());
            layout.fsdSetFieldByIndexAsVariant(keyRecord.data(), 0, TqxVariant(key));
            if (lookupCursor->RecordGetForKey(1, 0, false, keyRecord.data(), record.data(), true,
                                              true) == 0) {
                layout.GetRecordField(0, record.data(), isNull, value);
                sum += int32_t(qxGetLE32(value));
            }
        }
        return sum;
    }
    int64_t RunSqlite() {
        int64_t sum = 0;
        exec(sqlite, "BEGIN");
        for (int32_t key : keys) {
            sqlite3_bind_int(select, 1, key);
            if (sqlite3_step(select) == SQLITE_ROW)
                sum += sqlite3_column_int(select, 0);
            sqlite3_reset(select);
        }
        exec(sqlite, "COMMIT");
        return sum;
    }

    TqxOwnedComponent<TqxTable> table;
    TqxAbstractCursor* lookupCursor = nullptr;
    sqlite3* sqlite = nullptr;
    sqlite3_stmt* select = nullptr;
    std::vector<int32_t> keys;
};

void BM_FindKey(benchmark::State& aState) {
    static TFixture fixture;
    benchThreeWay(
        aState, "findkey", kRows, [] { return fixture.RunFindKey(); },
        [] { return fixture.RunCursor(); }, [] { return fixture.RunSqlite(); });
}

} // namespace

BENCHMARK(BM_FindKey)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
