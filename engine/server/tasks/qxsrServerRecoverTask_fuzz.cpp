// Fuzz target: an input is a table file, damaged as it may come to a user.
// It is written as "Karta" into a fresh folder, a database is opened there
// and the table recovered through the database's background task, as a
// client does (started, polled until finished, freed). A recovery may end
// with an error code, or fail to start (a header or dictionary it cannot
// read); it may not crash, hang past libFuzzer's timeout, change the
// damaged file, or store what cannot be read back: every record of
// "Karta_Recovered" and "Karta_Failed" (and of their nested tables) is read
// through a cursor, every field of it and every BLOB whole (but a file
// BLOB's, whose content is a file outside the table).
//
// Memory: the live heap may grow by at most kMemoryBound bytes over what it
// was when the run began (counted through the allocator's hooks, across the
// task's thread too); the recovery keeps a block and a record per table, the
// targets' transaction holds what it wrote, and the inputs are small files,
// so anything near the bound is an allocation taken from a damaged count or
// length. After each run no folder or table of the engine is left open.
//
// The seeds are files the engine makes, written into the first corpus
// folder when it lacks them: a table of the fixed-length record engine
// (a unique index, an index of Polish names, short memos and one of several
// blocks), the same with a note that is a BLOB link to another, and one of
// the variable record engine with a nested table.
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

constexpr int64_t kMemoryBound = 64 << 20;

// ---- the live heap, through the allocator's hooks ----------------------------------------

std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};

void onMalloc(const volatile void*, size_t aSize) {
    const int64_t live = gLive.fetch_add(int64_t(aSize), std::memory_order_relaxed) + int64_t(aSize);
    int64_t peak = gPeak.load(std::memory_order_relaxed);
    while (live > peak && !gPeak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
}

void onFree(const volatile void* aPointer) {
    if (aPointer != nullptr && __sanitizer_get_ownership(const_cast<const void*>(aPointer)))
        gLive.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(aPointer))),
                        std::memory_order_relaxed);
}

[[noreturn]] void fail(const std::string& aWhat) {
    std::fprintf(stderr, "qxsrServerRecoverTask_fuzz: %s\n", aWhat.c_str());
    std::abort();
}

void must(bool aTrue, const char* aWhat) {
    if (!aTrue)
        fail(aWhat);
}

std::string readFile(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the engine ---------------------------------------------------------------------------

struct TRecoverFuzz {
    TRecoverFuzz() {
        scratch = std::filesystem::temp_directory_path() /
                  ("qxsrServerRecoverTask_fuzz_" + std::to_string(::getpid()));
        std::filesystem::remove_all(scratch);
        std::filesystem::create_directories(scratch / "temp");
        qxServerRegisterClasses();
        qxsrRegisterServerSessions();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
        engine.reset(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(qxUtf8ToUtf16((scratch / "temp").string()));
        engine->SetMaxRAM(16);
        engine->SetTempStoreSize(16);
        // Scratch folders: no input is worth a wait for the disk.
        engine->SetOptions({});
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        must(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0) == 0, "session");
        session = opened;
    }
    ~TRecoverFuzz() { std::filesystem::remove_all(scratch); }

    TqxAbstractDatabase* Open(const std::filesystem::path& aFolder) {
        TqxAbstractDatabase* database = nullptr;
        must(session->DatabaseOpen(database, u"Path", qxUtf8ToUtf16(aFolder.string()), nullptr,
                                   omReadWrite, smShared, 0) == 0,
             "database");
        return database;
    }
    // The database closed and the folder's objects freed: none may stay.
    void Close(TqxAbstractDatabase* aDatabase) {
        must(aDatabase->Close() == 0, "database close");
        engine->seCloseInactiveFolders();
        if (engine->seFolderCount.load() != 0 || engine->seTableCount.load() != 0)
            fail("a folder or table stayed open after the run");
    }
    std::filesystem::path TablePath(const std::filesystem::path& aFolder) const {
        return aFolder / ("Karta." + qxUtf16ToUtf8(engine->TableExtension()));
    }

    std::filesystem::path scratch;
    TqxOwnedComponent<TqxServerEngine> engine;
    TqxAbstractSession* session = nullptr;
};

TRecoverFuzz* gFuzz = nullptr;

TqxAbstractCursor* openCursor(TqxAbstractDatabase& aDatabase, std::u16string_view aName,
                              TqxOpenMode aMode) {
    TqxAbstractCursor* cursor = nullptr;
    return aDatabase.CursorOpen(cursor, aName, u"", aMode, smShared, 0, false) == 0 ? cursor
                                                                                    : nullptr;
}

// ---- the seeds ----------------------------------------------------------------------------

// The rows of a seed: aRecords records of Id, Name and Note (every fifth a
// short note, the last one of 9,000 bytes, a chain of blocks; with aLink
// the second record's note a BLOB link to the first one's); aLines records in the nested
// table "Linie" when it has one.
void fillSeed(TqxAbstractDatabase& aDatabase, int32_t aRecords, int32_t aLines, bool aLink) {
    TqxAbstractCursor* cursor = openCursor(aDatabase, u"Karta", omReadWrite);
    must(cursor != nullptr, "seed cursor");
    TqxFieldsDescriptor& fields = *cursor->_Dictionary()->FieldsDescriptor();
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    static const char16_t* const kWords[] = {u"Żaneta", u"łódź", u"Ćma", u"Adam", u"źrebię"};
    int64_t firstNote = 0;
    for (int32_t n = 1; n <= aRecords; ++n) {
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(n));
        fields.fsdSetFieldByIndexAsVariant(
            record.data(), 1, TqxVariant(kWords[n % 5] + qxUtf8ToUtf16(std::to_string(n % 13))));
        std::string note;
        if (aLink && n <= 2)
            note = "pierwsza";
        if (n == aRecords)
            for (int i = 0; note.size() < 9000; ++i)
                note += std::to_string(i) + ",";
        else if (n % 5 == 0)
            note = "notatka " + std::to_string(n);
        if (aLink && n == 2) {
            TqxServerTransaction trans(*gFuzz->engine->BufferManager(), gFuzz->session, false,
                                       false, false);
            int64_t link = 0;
            static_cast<TqxServerTableCursor*>(cursor)->Table().sbtBlobEngine->AddBlobLink(
                &trans, u"Karta", firstNote, link);
            trans.Commit();
            qxSetRecordBlobNr(fields, 2, record.data(), link);
        } else if (!note.empty()) {
            int64_t blob = 0;
            must(cursor->BlobCreate(2, blob) == 0, "seed BLOB");
            must(cursor->BlobWrite(2, blob, 0, uint32_t(note.size()), note.data()) == 0,
                 "seed BLOB write");
            qxSetRecordBlobNr(fields, 2, record.data(), blob);
            if (n == 1)
                firstNote = blob;
        }
        must(cursor->RecordInsert(qxltNoLock, record.data()) == 0, "seed insert");
    }
    must(cursor->Close() == 0, "seed close");
    if (aLines == 0)
        return;
    cursor = openCursor(aDatabase, u"Karta:Linie", omReadWrite);
    must(cursor != nullptr, "seed lines");
    TqxFieldsDescriptor& lines = *cursor->_Dictionary()->FieldsDescriptor();
    record.assign(size_t(lines.GetRecordLength()), 0);
    for (int32_t n = 1; n <= aLines; ++n) {
        lines.InitRecord(record.data());
        lines.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(n));
        lines.fsdSetFieldByIndexAsVariant(record.data(), 1,
                                          TqxVariant(u"wiersz " + qxUtf8ToUtf16(std::to_string(n))));
        must(cursor->RecordInsert(qxltNoLock, record.data()) == 0, "seed line");
    }
    must(cursor->Close() == 0, "seed lines close");
}

// A seed table's file: aVariable chooses the variable record engine and a
// nested table, else aLink a BLOB link among the notes.
std::string makeSeed(bool aVariable, bool aLink = false) {
    const std::filesystem::path folder = gFuzz->scratch / "seed";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    TqxAbstractDatabase* database = gFuzz->Open(folder);
    TqxDataDictionary dictionary;
    dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Name", u"", aVariable ? qxtWideString : qxtShortString, 30, 0, false);
    fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
    dictionary.EnsureBlobDescriptor();
    if (aVariable) {
        auto* record = static_cast<TqxHeapRecordDescriptor*>(
            dictionary.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
        record->SetRecordEngine(u"Variable");
        TqxNestedTableDescriptor* lines = dictionary.TablesDescriptor()->AddTable(u"Linie");
        lines->AddRecordDescriptor();
        lines->FieldsDescriptor()->AddField(u"Nr", u"", qxtInt32, 0, 0, false);
        lines->FieldsDescriptor()->AddField(u"Tekst", u"", qxtShortString, 20, 0, false);
    }
    TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    static_cast<TqxCompKeyDescriptor*>(
        indices.AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
            ->KeyDescriptor())
        ->Add(0);
    static_cast<TqxCompKeyDescriptor*>(
        indices.AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
            ->KeyDescriptor())
        ->Add(1);
    must(database->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false) == 0,
         "seed build");
    fillSeed(*database, aVariable ? 40 : 80, aVariable ? 12 : 0, aLink);
    gFuzz->Close(database);
    std::string bytes = readFile(gFuzz->TablePath(folder));
    std::filesystem::remove_all(folder);
    return bytes;
}

// ---- the checks of a run ------------------------------------------------------------------

// Every record of table aName read through a cursor, every field and every
// BLOB whole; then its nested tables.
void readBack(TqxAbstractDatabase& aDatabase, const std::u16string& aName) {
    TqxAbstractCursor* opened = openCursor(aDatabase, aName, omReadOnly);
    if (opened == nullptr)
        fail("the table " + qxUtf16ToUtf8(aName) + " does not open");
    auto& cursor = static_cast<TqxServerTableCursor&>(*opened);
    TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    uint32_t count = 0;
    must(cursor.GetRecordCount(count, false) == 0, "record count");
    uint32_t seen = 0;
    must(cursor.SetToBegin() == 0, "to the beginning");
    for (;;) {
        const uint32_t code = cursor.RecordGetNext(qxltNoLock, record.data());
        if (code == qxeAtEndOfTable)
            break;
        if (code != 0)
            fail("a record of " + qxUtf16ToUtf8(aName) + " does not read back: " +
                 std::to_string(code));
        ++seen;
        for (int32_t i = 0; i < fields.FieldCount(); ++i) {
            if (fields.IsRecordFieldNull(i, record.data()))
                continue;
            if (qxIsBlobFieldType(fields.Field(i)->Type())) {
                // A file BLOB's content is a file outside the table, named
                // by whatever the damaged record held: not read.
                const TqxBlobNr blob = qxRecordBlobNr(fields, i, record.data());
                std::u16string file;
                if (cursor.Table().sbtBlobEngine->IsFileBlob(nullptr, blob, file))
                    continue;
                TqxMemoryStream stream;
                const uint32_t read = cursor.BlobRead(i, blob, 0, 0xFFFFFFFF, stream, false);
                if (read != 0)
                    fail("a BLOB of " + qxUtf16ToUtf8(aName) + " does not read back: " +
                         std::to_string(read));
            } else {
                (void)fields.fsdGetFieldByIndexAsVariant(record.data(), i);
            }
        }
    }
    if (seen != count)
        fail("the count of " + qxUtf16ToUtf8(aName) + " differs from its records");
    std::vector<std::u16string> nested;
    const TStringList& children = cursor.Table().sbtChildNames;
    for (int32_t i = 0; i < children.Count(); ++i)
        nested.push_back(aName + u":" + children.Strings(i));
    must(cursor.Close() == 0, "read-back close");
    for (const std::u16string& name : nested)
        readBack(aDatabase, name);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
    gFuzz = new TRecoverFuzz;
    // The engine lives until the process ends; its scratch folder goes
    // with it (a crash leaves it for a look).
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gFuzz->scratch, ignored);
    });
    if (const char* corpus = qxpFuzzCorpusFolder(*aArgc, *aArgv)) {
        qxpWriteFuzzSeed(corpus, "fixed_records", makeSeed(false));
        qxpWriteFuzzSeed(corpus, "variable_records_nested", makeSeed(true));
        qxpWriteFuzzSeed(corpus, "fixed_records_link", makeSeed(false, true));
    }
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    const std::filesystem::path folder = gFuzz->scratch / "run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string input(reinterpret_cast<const char*>(aData), aSize);
    {
        std::ofstream out(gFuzz->TablePath(folder), std::ios::binary);
        out.write(input.data(), std::streamsize(input.size()));
    }
    const int64_t before = gLive.load();
    gPeak.store(before);
    TqxAbstractDatabase* database = gFuzz->Open(folder);
    TqxAbstractTaskInfo* task = nullptr;
    if (database->TableRecover(u"Karta", u"", task) == 0) {
        bool completed = false;
        TqxTaskStatus status;
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            must(task->GetStatus(completed, status) == 0, "status");
        } while (!completed);
        task->Free();
        if (readFile(gFuzz->TablePath(folder)) != input)
            fail("the damaged file was changed");
        readBack(*database, u"Karta_Recovered");
        readBack(*database, u"Karta_Failed");
    }
    gFuzz->Close(database);
    const int64_t grown = gPeak.load() - before;
    if (grown > kMemoryBound)
        fail("the heap grew by " + std::to_string(grown) + " bytes in one run");
    std::filesystem::remove_all(folder);
    return 0;
}
