// Damaged table files opened through the server: a table with two indices
// and BLOBs, written by the engine, is damaged by a table of cases, and each
// copy is opened and walked in a child process (every index both ways, every
// record and every BLOB read, then one change tried and everything read
// again) under a time and memory limit. Every case ends in a named engine
// error or a correct read; none crashes, hangs or runs away with memory.
//
// The format keeps no checksum of record data or BLOB data (only ciphers
// check their blocks): a flipped byte inside a record's fields or inside a
// BLOB's bytes reads back flipped, and nothing can notice it. Those cases
// only have to end without a crash, a hang or a runaway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"

extern char** environ;

using namespace qxsr_test;

namespace qxsrServerTableDamage_test {

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kNote = 2;
// Index 0 is the order of record references; 1 by Id (unique), 2 by Name
// (duplicates allowed; its 200-byte keys give a tree of three levels).
constexpr int32_t kIndices = 3;
constexpr int32_t kRecords = 400;
constexpr uint32_t kBlock = 4096;
// Usable bytes of a block of an unencrypted 4 KB file.
constexpr uint32_t kUsable = 4092;

std::string nameOf(int32_t aId) {
    char text[16];
    std::snprintf(text, sizeof text, "n%05d", aId);
    return text;
}

// Every third record has a note of 1 to 9,000 bytes: BLOBs of one to three
// blocks of the simple engine.
std::string noteOf(int32_t aId) {
    if (aId % 3 != 0)
        return {};
    std::string note(size_t(aId * 137 % 9000 + 1), '\0');
    for (size_t i = 0; i < note.size(); ++i)
        note[i] = char(aId + int32_t(i) * 31);
    return note;
}

// Every fifth record is deleted again, so that the file has free blocks.
bool kept(int32_t aId) {
    return aId % 5 != 0;
}

struct Row {
    std::string name;
    std::string note;
    bool operator==(const Row&) const = default;
};

using Rows = std::map<int32_t, Row>;

Rows model() {
    Rows rows;
    for (int32_t id = 1; id <= kRecords; ++id)
        if (kept(id))
            rows[id] = {nameOf(id), noteOf(id)};
    return rows;
}

// The record the change of the child inserts: with a note longer than all
// free space, so that it takes every block of the free list and more.
constexpr int32_t kAddedId = 100000;
const std::string& addedNote() {
    static const std::string note(400000, 'x');
    return note;
}

// ---- the damage ----

struct File {
    std::string bytes;

    uint32_t Blocks() const { return uint32_t(bytes.size() / kBlock); }
    uint8_t* At(uint32_t aBlock, uint32_t aOffset = 0) {
        return reinterpret_cast<uint8_t*>(bytes.data()) + size_t(aBlock) * kBlock + aOffset;
    }
    uint32_t Signature(uint32_t aBlock) { return qxGetLE32(At(aBlock)); }
    // The blocks with signature aSignature that pass aWhich.
    std::vector<uint32_t> Find(const char* aSignature,
                               const std::function<bool(uint8_t*)>& aWhich = {}) {
        std::vector<uint32_t> found;
        for (uint32_t b = 1; b < Blocks(); ++b)
            if (std::memcmp(At(b), aSignature, 4) == 0 && (!aWhich || aWhich(At(b))))
                found.push_back(b);
        return found;
    }
    // The index nodes of index aIndex of kind aKind (1 internal, 2 leaf).
    std::vector<uint32_t> Nodes(int32_t aIndex, uint8_t aKind) {
        return Find("QXIH", [&](uint8_t* p) { return p[36] == aKind && p[37] == aIndex; });
    }
    uint32_t IndexHeader() {
        const std::vector<uint32_t> found =
            Find("QXIH", [](uint8_t* p) { return p[36] != 1 && p[36] != 2; });
        return found.empty() ? 0 : found.front();
    }
    uint32_t Root(int32_t aIndex) { return qxGetLE32(At(IndexHeader(), 1576 + 4 * aIndex)); }
    // The stored length of a key of index aIndex in an internal node: the
    // key engine's length (rounded up to 4 above 32), and the reference
    // where the index allows duplicates.
    uint32_t NodeKey(int32_t aIndex, bool aDups) {
        uint32_t length = qxGetLE16(At(IndexHeader(), 40 + 2 * aIndex));
        if (length > 32)
            length = (length + 3) / 4 * 4;
        return length + (aDups ? 8 : 0);
    }
    // Child pointer aSlot of an internal node of index aIndex with keys of
    // aKeyLength stored bytes (references included).
    uint8_t* Pointer(uint32_t aNode, int32_t aSlot, uint32_t aKeyLength) {
        return At(aNode, 40 + uint32_t(aSlot) * (aKeyLength + 4));
    }
    uint16_t Count(uint32_t aNode) { return qxGetLE16(At(aNode, 34)); }
    // The simple BLOB engine's chains, by their first block.
    std::vector<std::vector<uint32_t>> Chains() {
        std::set<uint32_t> linked;
        const std::vector<uint32_t> all = Find("QXBH");
        for (uint32_t b : all)
            if (qxGetLE32(At(b, 17)) != 0xFFFFFFFF)
                linked.insert(qxGetLE32(At(b, 17)));
        std::vector<std::vector<uint32_t>> chains;
        for (uint32_t b : all) {
            if (linked.contains(b))
                continue;
            std::vector<uint32_t> chain;
            for (uint32_t at = b; at != 0xFFFFFFFF && chain.size() < 10; at = qxGetLE32(At(at, 17)))
                chain.push_back(at);
            chains.push_back(chain);
        }
        return chains;
    }
    std::vector<uint32_t> ChainOf(size_t aBlocks) {
        for (const std::vector<uint32_t>& chain : Chains())
            if (chain.size() == aBlocks)
                return chain;
        ADD_FAILURE() << "no BLOB of " << aBlocks << " blocks";
        return {};
    }
    // Block 0: used blocks (32), first map block (24), free count (28) and
    // the free stack (104).
    void SetFree(std::initializer_list<uint32_t> aNumbers) {
        qxPutLE32(At(0, 28), uint32_t(aNumbers.size()));
        uint32_t i = 0;
        for (uint32_t n : aNumbers)
            qxPutLE32(At(0, 104 + 4 * i++), n);
    }
};

// What a case may end in.
enum class Expect {
    // A named engine error, or everything read as written.
    ErrorOrCorrect,
    // Everything reads as written; the change is refused with a named error,
    // the file stays as it was, and everything still reads as written.
    ChangeRefused,
    // Damage the format cannot notice: any end but a crash, hang or runaway.
    Unnoticed,
};

// The two halves of the cases, each a test of its own per table: damage to
// the file's frame (its length, block 0, the free-block lists) and damage to
// what the blocks hold (B*-trees, records, BLOB chains, heap blocks).
enum class Group { Frame, Contents };

struct Case {
    std::string name;
    Group group;
    // The table: "S" (simple BLOB engine) or "G" (segmented BLOB engine).
    std::u16string table;
    std::function<void(File&)> damage;
    Expect expect;
};

// The codes by which the engine names damage. A read past the end of a
// table file cut short is among them (the damaged-header or damaged-file
// code), never a read failure.
bool namedDamage(uint32_t aCode) {
    switch (aCode) {
    case qxeCorruptHeader:
    case qxeCorruptFile:
    case qxeCorruptIndex:
    case qxeGeneralBlobError:
    case qxeInvalidBlockNumber:
    case qxeNotADataBlock:
    case qxeNotAHeapBlock:
    case qxeNotAStreamBlock:
    case qxeNotAnIndexBlock:
    case qxeInvalidSegmentNumber:
    case qxeSegmentDeleted:
    case qxeInvalidRecordReference:
    case qxeInvalidBlobHandle:
    case qxeInvalidBlobOffset:
    case qxeInvalidBlobLength:
    case qxeTableFromNewerVersion:
        return true;
    default:
        return false;
    }
}

// ---- the child ----

// The child's report, one line each: the first walk, the change, the walk
// after it: "ok", "error <code> <message>" or "wrong <what>".
struct Report {
    std::string walk;
    std::string change;
    std::string after;
};

std::string error(uint32_t aCode) {
    return "error " + std::to_string(aCode) + " " + qxTestLastError().second;
}

class ServerTableDamage : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
    }
    void TearDown() override {
        for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it)
            (*it)->Free();
        cursors_.clear();
        ServerSessionTest::TearDown();
    }
    TqxServerDatabase* OpenDatabase(const std::u16string& aPath) {
        TqxAbstractDatabase* opened = nullptr;
        const uint32_t code =
            session->DatabaseOpen(opened, u"Path", aPath, nullptr, omReadWrite, smShared, 0);
        EXPECT_EQ(code, 0u) << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(opened);
    }
    // Id, Name, Note; indices by Id and by Name; the BLOBs in the simple
    // engine or in the segmented one.
    static void Dictionary(TqxDataDictionary& aDictionary, bool aSimpleBlobs) {
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 200, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        if (aSimpleBlobs)
            aDictionary.AddBlobDescriptor()->SetBlobEngine(u"qx1xSimple");
        else
            aDictionary.EnsureBlobDescriptor();
        TqxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
        const auto add = [&](const char16_t* aName, int32_t aField, bool aDups) {
            static_cast<TqxCompKeyDescriptor&>(
                *indices->AddIndex(aName, 0, aDups ? idAll : idNone, u"",
                                   &TqxCompKeyDescriptor::StaticClass())
                     ->KeyDescriptor())
                .Add(aField);
        };
        add(u"ById", kId, false);
        add(u"ByName", kName, true);
    }
    TqxServerTableCursor* Cursor(TqxServerDatabase* aDatabase, const std::u16string& aTable,
                                 uint32_t& aCode) {
        TqxAbstractCursor* cursor = nullptr;
        aCode = aDatabase->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false);
        if (aCode != 0)
            return nullptr;
        cursors_.push_back(cursor);
        return dynamic_cast<TqxServerTableCursor*>(cursor);
    }
    static TqxFieldsDescriptor& Fields(TqxServerTableCursor& aCursor) {
        return *aCursor.Table().sbtFieldsDescriptor;
    }
    static uint32_t Insert(TqxServerTableCursor& aCursor, int32_t aId, const std::string& aNote) {
        TqxFieldsDescriptor& fields = Fields(aCursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(aId));
        fields.fsdSetFieldByIndexAsVariant(record.data(), kName,
                                           TqxVariant(qxUtf8ToUtf16(nameOf(aId))));
        if (!aNote.empty()) {
            int64_t blobNr = 0;
            if (const uint32_t code = aCursor.BlobCreate(kNote, blobNr))
                return code;
            if (const uint32_t code =
                    aCursor.BlobWrite(kNote, blobNr, 0, uint32_t(aNote.size()), aNote.data()))
                return code;
            uint8_t value[8];
            qxPutLE64(value, uint64_t(blobNr));
            fields.SetRecordField(kNote, record.data(), value);
        } else {
            fields.SetRecordFieldNull(kNote, record.data(), true);
        }
        return aCursor.RecordInsert(qxltNoLock, record.data());
    }
    // Walks every index both ways, reading every record and BLOB, and
    // compares with aRows: "ok", "wrong ..." or "error ...".
    static std::string Walk(TqxServerTableCursor& aCursor, const Rows& aRows) {
        TqxFieldsDescriptor& fields = Fields(aCursor);
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        for (int32_t index = 0; index < kIndices; ++index)
            for (bool backward : {false, true}) {
                const std::string where = "index " + std::to_string(index) +
                                          (backward ? " backward" : " forward") + ": ";
                if (const uint32_t code = aCursor.SwitchToIndex(u"", index, false))
                    return error(code);
                if (const uint32_t code = backward ? aCursor.SetToEnd() : aCursor.SetToBegin())
                    return error(code);
                std::vector<int32_t> order;
                Rows read;
                for (;;) {
                    const uint32_t code =
                        backward ? aCursor.RecordGetPrior(qxltNoLock, record.data())
                                 : aCursor.RecordGetNext(qxltNoLock, record.data());
                    if (code == (backward ? qxeAtBeginningOfTable : qxeAtEndOfTable))
                        break;
                    if (code != 0)
                        return error(code);
                    if (read.size() > aRows.size())
                        return "wrong " + where + "more records than the table holds";
                    const int32_t id =
                        fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
                    Row row;
                    row.name = qxUtf16ToUtf8(
                        fields.fsdGetFieldByIndexAsVariant(record.data(), kName).AsString());
                    const int64_t blobNr = qxRecordBlobNr(fields, kNote, record.data());
                    if (blobNr != 0) {
                        TqxMemoryStream stream;
                        if (const uint32_t c =
                                aCursor.BlobRead(kNote, blobNr, 0, 0xFFFFFFFF, stream, false))
                            return error(c);
                        row.note.assign(reinterpret_cast<const char*>(stream.Memory()),
                                        size_t(stream.Size()));
                    }
                    // The added record's reference may lie before others.
                    if (id != kAddedId || index != 0)
                        order.push_back(id);
                    read[id] = row;
                }
                if (read != aRows)
                    return "wrong " + where + "the records differ";
                // References, ids and names all rise with the id.
                for (size_t i = 1; i < order.size(); ++i)
                    if (backward ? order[i] > order[i - 1] : order[i] < order[i - 1])
                        return "wrong " + where + "out of order";
            }
        // Searches from the root of both trees, for every seventh record.
        std::vector<uint8_t> key(record.size());
        for (int32_t index : {1, 2}) {
            if (const uint32_t code = aCursor.SwitchToIndex(u"", index, false))
                return error(code);
            int32_t n = 0;
            for (const auto& [id, row] : aRows) {
                if (n++ % 7 != 0)
                    continue;
                fields.InitRecord(key.data());
                fields.fsdSetFieldByIndexAsVariant(key.data(), kId, TqxVariant(id));
                fields.fsdSetFieldByIndexAsVariant(key.data(), kName,
                                                   TqxVariant(qxUtf8ToUtf16(row.name)));
                if (const uint32_t code = aCursor.RecordGetForKey(0, 0, false, key.data(),
                                                                  record.data(), true, true))
                    return code == qxeRecordNotFound
                               ? "wrong index " + std::to_string(index) + ": no record " +
                                     std::to_string(id)
                               : error(code);
                if (fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger() != id)
                    return "wrong index " + std::to_string(index) + ": another record for " +
                           std::to_string(id);
            }
        }
        return "ok";
    }

    void RunCases(const std::u16string& aTable, Group aGroup, std::set<uint32_t>& aCodes);

    std::vector<TqxAbstractCursor*> cursors_;
};

// The child: examines the table of the folder the parent named.
TEST_F(ServerTableDamage, Child) {
    const char* folder = std::getenv("QX_TABLE_DAMAGE_FOLDER");
    const char* table = std::getenv("QX_TABLE_DAMAGE_TABLE");
    if (folder == nullptr || table == nullptr)
        GTEST_SKIP() << "only inside a child of the damage test";
    Start();
    Report report;
    TqxServerDatabase* database = OpenDatabase(qxUtf8ToUtf16(folder));
    ASSERT_NE(database, nullptr);
    Rows rows = model();
    uint32_t code = 0;
    TqxServerTableCursor* cursor = Cursor(database, qxUtf8ToUtf16(table), code);
    report.walk = cursor == nullptr ? error(code) : Walk(*cursor, rows);
    if (report.walk == "ok") {
        // One transaction: a refused change takes back all of it.
        code = database->TransactionStart(false, false);
        if (code == 0) {
            code = Insert(*cursor, kAddedId, addedNote());
            if (code == 0)
                code = database->TransactionCommit();
            report.change = code == 0 ? "ok" : error(code);
            if (code != 0)
                database->TransactionRollback();
        } else {
            report.change = error(code);
        }
        if (code == 0)
            rows[kAddedId] = {nameOf(kAddedId), addedNote()};
        report.after = Walk(*cursor, rows);
    }
    writeFile(std::string(folder) + "/report.txt",
              report.walk + "\n" + report.change + "\n" + report.after + "\n");
}

// Runs the child on aFolder under the limits; its report, or a line that
// says how it ended otherwise.
Report runChild(const std::string& aFolder, const std::u16string& aTable) {
    // The child runs its one test whatever share of the tests this run
    // takes: a shard's settings would leave it nothing to run.
    const auto passed = [](const char* aVariable) {
        for (const char* dropped :
             {"QX_TABLE_DAMAGE_", "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_", "GTEST_OUTPUT="})
            if (std::strncmp(aVariable, dropped, std::strlen(dropped)) == 0)
                return false;
        return true;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (passed(*e))
            env.emplace_back(*e);
    env.push_back("QX_TABLE_DAMAGE_FOLDER=" + aFolder);
    env.push_back("QX_TABLE_DAMAGE_TABLE=" + qxUtf16ToUtf8(aTable));
    // One malloc arena: the address-space limit counts what arenas reserve.
    env.push_back("MALLOC_ARENA_MAX=1");
#if defined(QX_SANITIZE) || defined(QX_FUZZ) || defined(QX_TSAN)
    // A sanitizer reserves terabytes of address space for its shadow, so no
    // address-space limit can be set: memory is bounded by the sanitizer
    // instead, one allocation at 256 MB and the resident set at 1 GB (the
    // shadow and the quarantine inflate it several times over).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":max_allocation_size_mb=256:allocator_may_return_null=1:hard_rss_limit_mb=1024");
    constexpr bool limitAddressSpace = false;
#else
    constexpr bool limitAddressSpace = true;
#endif
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "table-damage-child";
    char filter[] = "--gtest_filter=ServerTableDamage.Child";
    char* argv[] = {name, filter, nullptr};
    std::filesystem::remove(aFolder + "/report.txt");
    // The child's output stays in its folder for a failure to show.
    const std::string log = aFolder + "/child.log";
    const int quiet = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        if (limitAddressSpace) {
            // Writable memory, that is: the allocators reserve inaccessible
            // address space ahead, which an RLIMIT_AS would count too.
            const rlimit limit{256u << 20, 256u << 20};
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        // A hang ends in SIGALRM, which survives the exec.
        ::alarm(120);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(quiet);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return {"signal " + std::to_string(WTERMSIG(status)) +
                    (WTERMSIG(status) == SIGALRM ? " (the time limit)" : "") + ":\n" +
                    readFile(log),
                {},
                {}};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"exit " + std::to_string(WEXITSTATUS(status)) + ":\n" + readFile(log), {}, {}};
    const std::string text = readFile(aFolder + "/report.txt");
    Report report;
    std::vector<std::string*> lines = {&report.walk, &report.change, &report.after};
    size_t at = 0;
    for (std::string* line : lines) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos)
            break;
        *line = text.substr(at, end - at);
        at = end + 1;
    }
    return report;
}

// The code of an "error <code> ..." line; 0 for any other.
uint32_t codeOf(const std::string& aLine) {
    return aLine.rfind("error ", 0) == 0 ? uint32_t(std::strtoul(aLine.c_str() + 6, nullptr, 10))
                                         : 0;
}

// Writes table aTable ("S" or "G") through the engine, damages copies of it
// by the cases of aGroup, has each copy examined by a child and checks how
// it ended; the codes of the named errors go to aCodes.
void ServerTableDamage::RunCases(const std::u16string& aTable, Group aGroup,
                                 std::set<uint32_t>& aCodes) {
    Start();
    // The table, written by the engine.
    {
        TqxServerDatabase* database = OpenDatabase(Dir());
        ASSERT_NE(database, nullptr);
        {
            const bool simple = aTable == u"S";
            TqxDataDictionary dictionary;
            Dictionary(dictionary, simple);
            const std::u16string table = simple ? u"S" : u"G";
            ASSERT_EQ(database->TableBuild(false, table, u"", dictionary, tsPersistent, false), 0u)
                << qxTestLastError().second;
            uint32_t code = 0;
            TqxServerTableCursor* cursor = Cursor(database, table, code);
            ASSERT_NE(cursor, nullptr) << code;
            for (int32_t id = 1; id <= kRecords; ++id)
                ASSERT_EQ(Insert(*cursor, id, noteOf(id)), 0u) << qxTestLastError().second;
            ASSERT_EQ(cursor->SwitchToIndex(u"", 1, false), 0u);
            std::vector<uint8_t> record(size_t(Fields(*cursor).GetRecordLength()));
            ASSERT_EQ(cursor->SetToBegin(), 0u);
            while (cursor->RecordGetNext(qxltNoLock, record.data()) == 0) {
                const int32_t id =
                    Fields(*cursor).fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
                if (!kept(id)) {
                    ASSERT_EQ(cursor->RecordDelete(nullptr), 0u) << qxTestLastError().second;
                }
            }
            ASSERT_EQ(Walk(*cursor, model()), "ok");
        }
        for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it)
            (*it)->Free();
        cursors_.clear();
    }
    // Closing the engine writes everything out.
    ASSERT_EQ(session->Close(), 0u);
    session = nullptr;
    engine->SetState(qxsInactive);
    const std::string ext = "." + qxUtf16ToUtf8(engine->TableExtension());
    std::map<std::u16string, File> pristine;
    pristine[aTable].bytes = readFile(dir + "/" + qxUtf16ToUtf8(aTable) + ext);
    ASSERT_EQ(pristine[aTable].bytes.size() % kBlock, 0u);
    ASSERT_GT(pristine[aTable].Blocks(), 40u);
    File& written = pristine[aTable];
    // The fixture has what the cases damage.
    const uint32_t nameKey = written.NodeKey(2, true);
    const uint32_t idKey = written.NodeKey(1, false);
    ASSERT_FALSE(written.Nodes(2, 1).empty());
    ASSERT_EQ(written.At(written.Root(2))[36], 1);
    ASSERT_EQ(written.At(qxGetLE32(written.Pointer(written.Root(2), 0, nameKey)))[36], 1)
        << "the tree by Name has three levels";
    uint32_t map = 0;
    if (aTable == u"S") {
        ASSERT_FALSE(written.Find("FBMH").empty()) << "no free-block map block";
        map = written.Find("FBMH").front();
    }

    std::vector<Case> cases;
    Group group = Group::Frame;
    const auto add = [&](std::string aName, std::u16string aCaseTable,
                         std::function<void(File&)> aDo, Expect aExpect) {
        if (aCaseTable == aTable && group == aGroup)
            cases.push_back({std::move(aName), group, std::move(aCaseTable), std::move(aDo),
                             aExpect});
    };
    for (const std::u16string table : {u"S", u"G"}) {
        group = Group::Frame;
        const std::string t = qxUtf16ToUtf8(table) + ": ";
        const uint32_t blocks = pristine[table].Blocks();
        // Truncation at block boundaries and inside blocks.
        for (const uint64_t size :
             {uint64_t(0), uint64_t(100), uint64_t(kBlock), uint64_t(kBlock + 1000),
              uint64_t(blocks / 2) * kBlock, uint64_t(blocks / 2) * kBlock + 7,
              uint64_t(blocks - 1) * kBlock, uint64_t(blocks) * kBlock - 1})
            add(t + "cut to " + std::to_string(size) + " bytes", table,
                [size](File& f) { f.bytes.resize(size); }, Expect::ErrorOrCorrect);
        // Block 0: huge and impossible counts, a free list that loops or
        // names a live block.
        add(t + "used-block count of 2^32-1", table,
            [](File& f) { qxPutLE32(f.At(0, 32), 0xFFFFFFFF); }, Expect::ErrorOrCorrect);
        add(t + "used-block count beyond the file", table,
            [](File& f) { qxPutLE32(f.At(0, 32), f.Blocks() + 50); }, Expect::ErrorOrCorrect);
        add(t + "free count of 2^32-1", table,
            [](File& f) { qxPutLE32(f.At(0, 28), 0xFFFFFFFF); }, Expect::ErrorOrCorrect);
        add(t + "a free slot naming the dictionary's block", table,
            [](File& f) { f.SetFree({f.Find("QXSH").front()}); }, Expect::ChangeRefused);
        add(t + "a free slot naming a data block", table,
            [](File& f) { f.SetFree({f.Find("QXDH").back()}); }, Expect::ChangeRefused);
        add(t + "a free slot naming an index leaf", table,
            [](File& f) { f.SetFree({f.Nodes(1, 2).front()}); }, Expect::ChangeRefused);
        add(t + "a free slot naming the index header", table,
            [](File& f) { f.SetFree({f.IndexHeader()}); }, Expect::ChangeRefused);
        add(t + "a free slot naming block 0", table, [](File& f) { f.SetFree({0}); },
            Expect::ErrorOrCorrect);
        add(t + "the first map block at a data block", table,
            [](File& f) {
                f.SetFree({});
                qxPutLE32(f.At(0, 24), f.Find("QXDH").front());
            },
            Expect::ChangeRefused);
        group = Group::Contents;
        // B*-trees.
        add(t + "the index header's root at -1 over keys", table,
            [](File& f) { qxPutLE32(f.At(f.IndexHeader(), 1576 + 4 * 2), 0xFFFFFFFF); },
            Expect::ErrorOrCorrect);
        add(t + "the index header's root at a leaf", table,
            [](File& f) {
                qxPutLE32(f.At(f.IndexHeader(), 1576 + 4 * 2), f.Nodes(2, 2)[3]);
            },
            Expect::ErrorOrCorrect);
        add(t + "the index header's root at an inner node", table,
            [=](File& f) {
                qxPutLE32(f.At(f.IndexHeader(), 1576 + 4 * 2),
                          qxGetLE32(f.Pointer(f.Root(2), 1, nameKey)));
            },
            Expect::ErrorOrCorrect);
        add(t + "an inner pointer to an inner node where a leaf belongs", table,
            [=](File& f) {
                const uint32_t inner = qxGetLE32(f.Pointer(f.Root(2), 0, nameKey));
                qxPutLE32(f.Pointer(inner, 1, nameKey),
                          qxGetLE32(f.Pointer(f.Root(2), 1, nameKey)));
            },
            Expect::ErrorOrCorrect);
        add(t + "a root pointer to a leaf where an inner node belongs", table,
            [=](File& f) {
                const uint32_t inner = qxGetLE32(f.Pointer(f.Root(2), 1, nameKey));
                qxPutLE32(f.Pointer(f.Root(2), 1, nameKey), qxGetLE32(f.Pointer(inner, 0, nameKey)));
            },
            Expect::ErrorOrCorrect);
        add(t + "a root pointer of the index by Id back to the root", table,
            [=](File& f) { qxPutLE32(f.Pointer(f.Root(1), 0, idKey), f.Root(1)); },
            Expect::ErrorOrCorrect);
        add(t + "a leaf chain in a circle", table,
            [](File& f) {
                const std::vector<uint32_t> leaves = f.Nodes(2, 2);
                qxPutLE32(f.At(leaves[5], 28), leaves[2]);
            },
            Expect::ErrorOrCorrect);
        add(t + "a leaf's key count of 65535", table,
            [](File& f) { qxPutLE16(f.At(f.Nodes(2, 2)[1], 34), 0xFFFF); },
            Expect::ErrorOrCorrect);
        // Record data: a flipped byte inside a name is noticed by nothing.
        add(t + "a byte inside a record's name", table,
            [](File& f) {
                const uint32_t block = f.Find("QXDH")[1];
                const std::string_view bytes(reinterpret_cast<const char*>(f.At(block)), kBlock);
                f.At(block, uint32_t(bytes.find("n00")) + 3)[0] ^= 0x01;
            },
            Expect::Unnoticed);
    }
    group = Group::Contents;
    // The simple engine's BLOB chains.
    add("S: a chain's second block back to its first", u"S",
        [](File& f) {
            const std::vector<uint32_t> chain = f.ChainOf(3);
            qxPutLE32(f.At(chain[1], 17), chain[0]);
        },
        Expect::ErrorOrCorrect);
    add("S: a chain's third block back to its second", u"S",
        [](File& f) {
            const std::vector<uint32_t> chain = f.ChainOf(3);
            qxPutLE32(f.At(chain[2], 17), chain[1]);
        },
        Expect::ErrorOrCorrect);
    add("S: a chain's last block on into another BLOB", u"S",
        [](File& f) {
            const std::vector<uint32_t> chain = f.ChainOf(2);
            qxPutLE32(f.At(chain[1], 17), f.ChainOf(3)[1]);
        },
        Expect::ErrorOrCorrect);
    add("S: a BLOB length of 2^31-1", u"S",
        [](File& f) { qxPutLE32(f.At(f.ChainOf(2)[0], 21), 0x7FFFFFFF); }, Expect::ErrorOrCorrect);
    add("S: a BLOB length of 2^32-1", u"S",
        [](File& f) { qxPutLE32(f.At(f.ChainOf(1)[0], 21), 0xFFFFFFFF); }, Expect::ErrorOrCorrect);
    add("S: a BLOB block's used count of 65535", u"S",
        [](File& f) { qxPutLE16(f.At(f.ChainOf(2)[1], 25), 0xFFFF); }, Expect::ErrorOrCorrect);
    add("S: a byte inside a BLOB's data", u"S",
        [](File& f) { f.At(f.ChainOf(2)[1], 100)[0] ^= 0x01; }, Expect::Unnoticed);
    group = Group::Frame;
    add("S: the map block's next back to itself", u"S",
        [map](File& f) { qxPutLE32(f.At(map, 16), map); }, Expect::ChangeRefused);
    add("S: the map block's count of 2^32-1", u"S",
        [map](File& f) { qxPutLE32(f.At(map, 24), 0xFFFFFFFF); }, Expect::ChangeRefused);
    add("S: the map block naming a live block", u"S",
        [map](File& f) {
            const uint32_t count = qxGetLE32(f.At(map, 24));
            qxPutLE32(f.At(map, 28 + 4 * (count - 1)), f.Find("QXDH").front());
            f.SetFree({});
        },
        Expect::ChangeRefused);
    // The segmented engine's heap blocks.
    group = Group::Contents;
    add("G: a heap data block's header bytes of 0xFF", u"G",
        [](File& f) { std::memset(f.At(f.Find("QXHD")[2], 16), 0xFF, 24); },
        Expect::ErrorOrCorrect);
    add("G: a heap management block's header bytes of 0xFF", u"G",
        [](File& f) { std::memset(f.At(f.Find("QXHM").front(), 16), 0xFF, 24); },
        Expect::ErrorOrCorrect);

    ASSERT_FALSE(cases.empty());
    std::set<uint32_t>& codes = aCodes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File damaged = pristine[c.table];
        c.damage(damaged);
        // One case's folder at a time: the last one stays for a failure.
        const std::string folder = utf8(temp.Path("case"));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/" + qxUtf16ToUtf8(c.table) + ext;
        writeFile(path, damaged.bytes);
        const Report report = runChild(folder, c.table);
        const auto ended = [](const std::string& aLine) {
            return aLine == "ok" || aLine.rfind("error ", 0) == 0 || aLine.rfind("wrong ", 0) == 0;
        };
        ASSERT_TRUE(ended(report.walk)) << report.walk;
        if (c.expect == Expect::Unnoticed)
            continue;
        const auto named = [&](const std::string& aLine) {
            const uint32_t code = codeOf(aLine);
            codes.insert(code);
            EXPECT_TRUE(namedDamage(code)) << aLine;
        };
        if (c.expect == Expect::ChangeRefused) {
            EXPECT_EQ(report.walk, "ok");
            named(report.change);
            EXPECT_EQ(report.after, "ok");
            EXPECT_TRUE(readFile(path) == damaged.bytes) << "the refused change wrote";
            continue;
        }
        if (report.walk != "ok") {
            named(report.walk);
            continue;
        }
        // Read as written: the change may work or be refused as damage.
        if (report.change != "ok")
            named(report.change);
        EXPECT_TRUE(report.after == "ok" || codeOf(report.after) != 0) << report.after;
        if (report.after != "ok")
            named(report.after);
    }
}

// Each table's halves run as tests of their own, so that they run side by
// side and each stays well inside its time limit under the sanitizers.
struct DamageRun {
    const char16_t* table;
    Group group;
    std::vector<uint32_t> codes; // named at least once by the run's cases
};

class ServerTableDamageRun : public ServerTableDamage,
                             public ::testing::WithParamInterface<DamageRun> {};

TEST_P(ServerTableDamageRun, EveryDamageEndsInANamedErrorOrACorrectRead) {
    if (std::getenv("QX_TABLE_DAMAGE_FOLDER") != nullptr)
        GTEST_SKIP() << "not inside a child";
    std::set<uint32_t> codes;
    RunCases(GetParam().table, GetParam().group, codes);
    for (const uint32_t code : GetParam().codes)
        EXPECT_TRUE(codes.contains(code)) << code;
}

std::string damageRunName(const ::testing::TestParamInfo<DamageRun>& aInfo) {
    return std::string(aInfo.param.table[0] == u'S' ? "Simple" : "Segmented") +
           (aInfo.param.group == Group::Frame ? "Frame" : "Contents");
}

// One instantiation per run: each is a test program's suite of its own, so
// the sanitizer run's per-suite tests take a quarter of the work each.
INSTANTIATE_TEST_SUITE_P(SimpleFrame, ServerTableDamageRun,
                         ::testing::Values(DamageRun{u"S", Group::Frame,
                                                     {qxeCorruptHeader, qxeCorruptFile}}),
                         damageRunName);
INSTANTIATE_TEST_SUITE_P(SimpleContents, ServerTableDamageRun,
                         ::testing::Values(DamageRun{u"S", Group::Contents,
                                                     {qxeCorruptFile, qxeGeneralBlobError}}),
                         damageRunName);
INSTANTIATE_TEST_SUITE_P(SegmentedFrame, ServerTableDamageRun,
                         ::testing::Values(DamageRun{u"G", Group::Frame,
                                                     {qxeCorruptHeader, qxeCorruptFile}}),
                         damageRunName);
INSTANTIATE_TEST_SUITE_P(SegmentedContents, ServerTableDamageRun,
                         ::testing::Values(DamageRun{u"G", Group::Contents, {qxeCorruptFile}}),
                         damageRunName);

} // namespace qxsrServerTableDamage_test
