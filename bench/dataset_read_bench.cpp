// 100,000 rows of an integer key, a Polish text and a date read three ways
// over the same rows, in one run each:
//   dataset   the engine's data set: First, then Next to the end, reading
//             the three fields (AsInteger, AsString, AsDateTime);
//   cursor    the engine cursor directly: SetToBegin, RecordGetNext, the
//             three fields taken from the record through the fields
//             descriptor (the text made UTF-16 as the data set's is);
//   sqlite    SQLite: sqlite3_step and sqlite3_column_int,
//             sqlite3_column_text16 and sqlite3_column_int on a table of
//             the same rows, in one read transaction.
// Every run scans all three and reports the data set's time (manual time),
// nanoseconds per row of each ("ds_ns", "cursor_ns", "sqlite_ns"), the data
// set over SQLite ("vs_sqlite") and over the cursor ("vs_cursor"). Both
// engines keep their files in the temporary folder, each with a cache of
// kBenchCacheMB (64 MB); the data are read warm (one scan of each before
// the runs).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_chain.h"
#include "bench/bench_folder.h"
#include "bench/bench_sqlite.h"
#include "bench/bench_three_way.h"
#include "engine/db/qxdbDataset.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"

namespace {

constexpr int kRows = 100000;

// A data set on one table of a database.
class TBenchTable : public TqxDataset {
    QX_CLASS(TBenchTable, TqxDataset)
public:
    explicit TBenchTable(TqxComponent_BCB* aOwner) : TqxDataset(aOwner) {}
    std::u16string tableName;

protected:
    void OpenAbstractCursor() override {
        TqxAbstractCursor* cursor = nullptr;
        dsCheck(Database()->AbstractDatabase()->CursorOpen(
            cursor, tableName, u"", omReadWrite, smShared, uint32_t(EffectiveTimeout()), false));
        dsAbstractCursor = cursor;
        ds_Dictionary = cursor->_Dictionary();
        dsTableDescriptor = cursor->TableDescriptor();
        dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
    }
};

std::u16string polishName(int aRow) {
    static const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                               u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo"};
    std::u16string name;
    for (int n = aRow, i = 0; i < 5; ++i, n /= 14)
        name += syllables[n % 14];
    return name;
}

struct TFixture : TBenchChain {
    TFixture() : TBenchChain("dataset_read_bench", kBenchCacheMB) {

        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 40, 0, false);
        fields.AddField(u"Day", u"", qxtDate, 0, 0, false);
        database->CreateTable(true, u"Rows", u"", &dictionary, tsPersistent);

        sqlite3_open((folder + "/rows.sqlite").c_str(), &sqlite);
        exec(sqlite, ("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; " +
                      benchSqliteCachePragma())
                         .c_str());
        exec(sqlite, "CREATE TABLE rows(id INTEGER, name TEXT, day INTEGER)");
        sqlite3_stmt* insert = prepare(sqlite, "INSERT INTO rows VALUES (?, ?, ?)");
        exec(sqlite, "BEGIN");

        TqxAbstractCursor* cursor = OpenCursor();
        TqxFieldsDescriptor& layout = *cursor->TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(layout.GetRecordLength()));
        database->StartTransaction(false);
        for (int i = 0; i < kRows; ++i) {
            const std::u16string name = polishName(i);
            const int32_t day = 40000 + i % 5000;
            layout.InitRecord(record.data());
            layout.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(i + 1));
            layout.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(name));
            layout.fsdSetFieldByIndexAsVariant(record.data(), 2,
                                               TqxVariant(TqxDateTime(double(day))));
            if (cursor->RecordInsert(qxltNoLock, record.data()) != 0)
                throw std::runtime_error("insert failed");
            const std::string utf8 = qxUtf16ToUtf8(name);
            sqlite3_bind_int(insert, 1, i + 1);
            sqlite3_bind_text(insert, 2, utf8.c_str(), int(utf8.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, day);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        database->Commit();
        TqxAbstractServerObject::Free(cursor);
        exec(sqlite, "COMMIT");
        sqlite3_finalize(insert);

        table.reset(new TBenchTable(nullptr));
        table->SetDatabase(database.get());
        table->tableName = u"Rows";
        table->Open();
        scanCursor = OpenCursor();
    }
    ~TFixture() {
        table.reset();
        TqxAbstractServerObject::Free(scanCursor);
        sqlite3_close(sqlite);
    }
    TqxAbstractCursor* OpenCursor() {
        TqxAbstractCursor* cursor = nullptr;
        if (database->AbstractDatabase()->CursorOpen(cursor, u"Rows", u"", omReadWrite, smShared,
                                                     10000, false) != 0)
            throw std::runtime_error("cursor open failed");
        return cursor;
    }

    // Each scan answers a checksum so that nothing is left unread.
    int64_t ScanDataset() {
        int64_t sum = 0;
        TqxField* id = table->FieldByName(u"Id");
        TqxField* name = table->FieldByName(u"Name");
        TqxField* day = table->FieldByName(u"Day");
        for (table->First(); !table->Eof(); table->Next()) {
            sum += id->AsInteger();
            sum += int64_t(name->AsString().size());
            sum += int64_t(day->AsDateTime().days);
        }
        return sum;
    }
    int64_t ScanCursor() {
        int64_t sum = 0;
        TqxFieldsDescriptor& layout = *scanCursor->TableDescriptor()->FieldsDescriptor();
        const uint16_t codePage = layout.Field(1)->UsedStorageCodePage();
        std::vector<uint8_t> record(size_t(layout.GetRecordLength()));
        uint8_t value[64];
        bool isNull = false;
        scanCursor->SetToBegin();
        while (scanCursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
            layout.GetRecordField(0, record.data(), isNull, value);
            sum += int32_t(qxGetLE32(value));
            layout.GetRecordField(1, record.data(), isNull, value);
            sum += int64_t(
                qxStringToWideString(
                    std::string_view(reinterpret_cast<const char*>(value + 1), value[0]), codePage)
                    .size());
            layout.GetRecordField(2, record.data(), isNull, value);
            sum += int32_t(qxGetLE32(value));
        }
        return sum;
    }
    int64_t ScanSqlite() {
        int64_t sum = 0;
        exec(sqlite, "BEGIN");
        sqlite3_stmt* select = prepare(sqlite, "SELECT id, name, day FROM rows");
        while (sqlite3_step(select) == SQLITE_ROW) {
            sum += sqlite3_column_int(select, 0);
            sqlite3_column_text16(select, 1);
            sum += sqlite3_column_bytes16(select, 1) / 2;
            sum += sqlite3_column_int(select, 2);
        }
        sqlite3_finalize(select);
        exec(sqlite, "COMMIT");
        return sum;
    }

    TqxOwnedComponent<TBenchTable> table;
    TqxAbstractCursor* scanCursor = nullptr;
    sqlite3* sqlite = nullptr;
};

void BM_DatasetRead(benchmark::State& aState) {
    static TFixture fixture;
    benchThreeWay(
        aState, "ds", kRows, [] { return fixture.ScanDataset(); },
        [] { return fixture.ScanCursor(); }, [] { return fixture.ScanSqlite(); });
}

} // namespace

BENCHMARK(BM_DatasetRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
