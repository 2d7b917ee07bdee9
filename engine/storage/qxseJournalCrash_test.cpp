// The crash harness of fail-safe commits.
//
// A workload commits numbered transactions; after each kill or power loss
// the folder is recovered and the tables must hold exactly transactions 1
// to L, where L is at least the last id whose commit returned and at most
// one more (the transaction in flight, wholly present or wholly absent),
// and the next transaction must commit.
//
// Two ways to stop the writer:
// - kills: this test binary runs itself as a child (the test
//   CrashChild.Commit, told by QX_CRASH_CHILD) on this machine's files; the
//   child recovers the folder, commits and reports each id on a pipe after
//   its commit returns. The parent kills it with SIGKILL after a random
//   number of reports, or the child kills itself at a fault point named by
//   QX_CRASH_FAULT ("<point>:<k>:<m>": the k-th such operation of its m-th
//   commit): after a table write, after a journal write, once the journal
//   is final, before and after the journal is removed.
// - power losses: in-process on the file double, which keeps only what was
//   synced and tears the rest at a sector.
//
// QX_CRASH_KILLS sets the number of kills (100 by default); the CTest label
// crash-long runs 1,000.
//
// The workload is blocks of two table files; a workload of records, an
// index and BLOBs implements the same interface once those engines exist.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/ll/qxllLittleEndian.h"
#include "engine/ll/qxllText.h"
#include "engine/storage/qxseJournalEngine.h"
#include "engine/storage/qxsrRegistration.h"
#include "engine/storage/qxsrStorageTestSupport.h"
#include "platform/files/qxpForwardFiles.h"

namespace {

constexpr uint32_t kBlockBytes = 4096;

// ---- a file system that stops the process at a chosen operation ------------

struct FaultPoint {
    std::string point;   // "table-write", "journal-write", "journal-final", ...
    uint64_t nth = 0;    // the nth such operation
    uint64_t commit = 0; // of the child's commit with this number (from 1)
};

// Kills the process at the fault point.
class KillingFileSystem final : public TqxpForwardingFileSystem {
public:
    explicit KillingFileSystem(FaultPoint aFault)
        : TqxpForwardingFileSystem(qxpLocalFileSystem()), fault_(std::move(aFault)) {}

    // The child's commit under way (from 1).
    void SetCommit(uint64_t aCommit) {
        commit_ = aCommit;
        seen_ = 0;
    }
    void Before(TqxpFileOp aOp, const std::string& aPath) override {
        if (aOp == TqxpFileOp::Remove && isJournal(aPath))
            at("before-remove");
    }
    void After(TqxpFileOp aOp, const std::string& aPath) override {
        if (aOp == TqxpFileOp::Write)
            at(isJournal(aPath) ? "journal-write" : "table-write");
        else if (aOp == TqxpFileOp::Remove && isJournal(aPath))
            at("after-remove");
        else if (aOp == TqxpFileOp::SyncFolder)
            // The first of a commit makes its finished journal's name durable.
            at("journal-final");
    }

private:
    static bool isJournal(const std::string& aPath) {
        return aPath.find(".n$2") != std::string::npos;
    }
    // Dies when aPoint is the fault's and this is its nth occurrence.
    void at(const char* aPoint) {
        if (commit_ == fault_.commit && aPoint == fault_.point && ++seen_ == fault_.nth)
            ::kill(::getpid(), SIGKILL);
    }

    FaultPoint fault_;
    uint64_t commit_ = 0;
    uint64_t seen_ = 0;
};

// ---- the engine and the workload --------------------------------------------

using Engine = TqxTestFolderRun;

// What a harness drives: tables it makes, transactions it runs by number,
// and the check that the tables hold exactly transactions 1 to L.
class CrashWorkload {
public:
    virtual ~CrashWorkload() = default;
    // The tables of a new folder, as files on disk.
    virtual std::vector<std::pair<std::string, std::string>> InitialFiles() = 0;
    // Opens the tables into aEngine.
    virtual void Open(Engine& aEngine) = 0;
    // The number of the last transaction the tables hold.
    virtual uint64_t LastId(Engine& aEngine) = 0;
    // Makes the changes of transaction aId in aTrans.
    virtual void Apply(Engine& aEngine, TqxBaseTransaction& aTrans, uint64_t aId) = 0;
    // What is wrong with the files if they do not hold exactly transactions
    // 1 to aLast; empty when they do.
    virtual std::string Verify(const std::function<std::string(const std::string&)>& aContent,
                               uint64_t aLast) = 0;
};

// Blocks of two tables: transaction t rewrites block 1 of a.dat (its id:
// the last transaction committed), 2 to 5 further blocks of a.dat and, for
// every third t, 1 to 3 blocks of b.dat. Each block it writes carries t and
// bytes made from t and the block number, so that a torn or stale block
// shows.
class BlockWorkload final : public CrashWorkload {
public:
    static constexpr uint32_t kBlocks = 24;

    std::vector<std::pair<std::string, std::string>> InitialFiles() override {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : {"a.dat", "b.dat"}) {
            std::string content = testTableContent(kBlocks);
            for (uint32_t n = 1; n < kBlocks; ++n)
                content.replace(size_t{n} * kBlockBytes, kBlockBytes, Image(0, n, 0));
            files.emplace_back(name, content);
        }
        return files;
    }
    void Open(Engine& aEngine) override {
        a_ = &aEngine.Open(aEngine.folder + "/a.dat");
        b_ = &aEngine.Open(aEngine.folder + "/b.dat");
    }
    uint64_t LastId(Engine& aEngine) override {
        TqxReleaseMethod release;
        void* image = aEngine.manager.GetBlock(*a_, nullptr, release, false, 1);
        const uint64_t id = qxGetLE64(static_cast<uint8_t*>(image) + 100);
        release(image);
        return id;
    }
    void Apply(Engine& aEngine, TqxBaseTransaction& aTrans, uint64_t aId) override {
        for (const auto& [table, block] : Writes(aId)) {
            TqxReleaseMethod release;
            void* image =
                aEngine.manager.GetBlock(table == 0 ? *a_ : *b_, &aTrans, release, true, block);
            auto* p = static_cast<uint8_t*>(image);
            const std::string bytes = Image(aId, block, 0);
            // The header's LSN is the engine's.
            std::memcpy(p + 16, bytes.data() + 16, kBlockBytes - 16);
            release(image);
        }
    }
    std::string Verify(const std::function<std::string(const std::string&)>& aContent,
                       uint64_t aLast) override {
        // The last transaction up to aLast that wrote each block.
        std::vector<uint64_t> expected[2] = {std::vector<uint64_t>(kBlocks, 0),
                                             std::vector<uint64_t>(kBlocks, 0)};
        for (uint64_t t = 1; t <= aLast; ++t)
            for (const auto& [table, block] : Writes(t))
                expected[table][block] = t;
        const std::string initial = testTableContent(kBlocks).substr(0, kBlockBytes);
        for (int table = 0; table < 2; ++table) {
            const std::string name = table == 0 ? "a.dat" : "b.dat";
            const std::string content = aContent(name);
            if (content.size() < size_t{kBlocks} * kBlockBytes)
                return name + " is short";
            // Block 0: only its LSN may change.
            if (content.compare(0, 8, initial, 0, 8) != 0 ||
                content.compare(16, kBlockBytes - 16, initial, 16, kBlockBytes - 16) != 0)
                return name + ": block 0 differs";
            for (uint32_t n = 1; n < kBlocks; ++n) {
                const std::string want = Image(expected[table][n], n, 0);
                const std::string got = content.substr(size_t{n} * kBlockBytes, kBlockBytes);
                if (got.compare(0, 8, want, 0, 8) != 0 ||
                    got.compare(16, kBlockBytes - 16, want, 16, kBlockBytes - 16) != 0)
                    return name + ": block " + std::to_string(n) + " should hold transaction " +
                           std::to_string(expected[table][n]) + " but holds " +
                           std::to_string(
                               qxGetLE64(reinterpret_cast<const uint8_t*>(got.data()) + 100));
            }
        }
        return {};
    }

private:
    // The blocks transaction aId writes: (table, block).
    static std::vector<std::pair<int, uint32_t>> Writes(uint64_t aId) {
        std::mt19937_64 rng(aId);
        std::vector<std::pair<int, uint32_t>> writes{{0, 1}};
        auto pick = [&](int aTable, uint32_t aCount, uint32_t aFirst) {
            for (uint32_t i = 0; i < aCount; ++i) {
                const auto block = static_cast<uint32_t>(aFirst + rng() % (kBlocks - aFirst));
                if (std::find(writes.begin(), writes.end(), std::make_pair(aTable, block)) ==
                    writes.end())
                    writes.emplace_back(aTable, block);
            }
        };
        pick(0, 2 + rng() % 4, 2);
        if (aId % 3 == 0)
            pick(1, 1 + rng() % 3, 1);
        return writes;
    }
    // Block aBlock as transaction aId leaves it.
    static std::string Image(uint64_t aId, uint32_t aBlock, TqxLSN aLSN) {
        std::string image(kBlockBytes, '\0');
        auto* p = reinterpret_cast<uint8_t*>(image.data());
        TqxBlockCommonHeader{kTestSignature, aBlock, aLSN}.Encode(p);
        qxPutLE64(p + 100, aId);
        uint64_t x = aId * 0x9E3779B97F4A7C15ull + aBlock;
        for (uint32_t i = 108; i < kBlockBytes; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            p[i] = static_cast<uint8_t>(x);
        }
        return image;
    }

    TqxBaseFile* a_ = nullptr;
    TqxBaseFile* b_ = nullptr;
};

// Recovers the folder, opens the workload and answers the last id.
uint64_t recoverAndOpen(Engine& aEngine, CrashWorkload& aWorkload) {
    const TqxJournalRecovery result = qxJournalEngineClass()->CheckFolder(
        u"crash", qxUtf8ToUtf16(aEngine.folder + "/"), &aEngine.fs);
    if (!result.Complete())
        throw std::runtime_error("recovery kept a journal");
    aWorkload.Open(aEngine);
    return aWorkload.LastId(aEngine);
}

// Commits transaction aId fail-safe (or not) in aEngine.
void commit(Engine& aEngine, CrashWorkload& aWorkload, uint64_t aId, bool aFailSafe) {
    TqxTestTransaction trans(aEngine.manager, aFailSafe, false, nullptr);
    trans.btTransactionMgr = &aEngine.tmgr;
    try {
        aWorkload.Apply(aEngine, trans, aId);
        trans.Commit();
    } catch (...) {
        trans.Rollback();
        throw;
    }
}

uint64_t envNumber(const char* aName, uint64_t aDefault) {
    const char* value = std::getenv(aName);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : aDefault;
}

class CrashHarness : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qxsrRegisterClasses();
        format_ = new TqxTestFormat;
    }
    static void TearDownTestSuite() {
        delete format_;
        qxsrUnregisterClasses();
    }
    static TqxTestFormat* format_;
};

TqxTestFormat* CrashHarness::format_ = nullptr;

// The child: recovers the folder of QX_CRASH_CHILD, then commits the next
// transactions (at most 40), writing each id to descriptor QX_CRASH_REPORT
// once its commit returned.
TEST_F(CrashHarness, Child) {
    const char* folder = std::getenv("QX_CRASH_CHILD");
    if (folder == nullptr)
        GTEST_SKIP() << "run by the crash harness only";
    const int report = static_cast<int>(envNumber("QX_CRASH_REPORT", 0));
    FaultPoint fault;
    if (const char* text = std::getenv("QX_CRASH_FAULT")) {
        const std::string faultText = text;
        const size_t a = faultText.find(':');
        const size_t b = faultText.find(':', a + 1);
        fault = {faultText.substr(0, a), std::stoull(faultText.substr(a + 1, b - a - 1)),
                 std::stoull(faultText.substr(b + 1))};
    }
    KillingFileSystem fs(fault);
    BlockWorkload workload;
    Engine engine(fs, folder);
    uint64_t last = recoverAndOpen(engine, workload);
    for (uint64_t n = 1; n <= 40; ++n) {
        fs.SetCommit(n);
        commit(engine, workload, ++last, true);
        const std::string line = std::to_string(last) + "\n";
        ASSERT_EQ(::write(report, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
}

// Runs the child on aFolder with aFault (empty: none); kills it after
// aReports reports unless it stops first. Answers the last id reported, or
// aLast when none was.
uint64_t runChild(const std::string& aFolder, const std::string& aFault, uint64_t aReports,
                  uint64_t aLast, bool& aKilled) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls run.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "QX_CRASH_", 9) != 0)
            env.emplace_back(*e);
    env.push_back("QX_CRASH_CHILD=" + aFolder);
    env.push_back("QX_CRASH_REPORT=" + std::to_string(fds[1]));
    if (!aFault.empty())
        env.push_back("QX_CRASH_FAULT=" + aFault);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char name[] = "crash-child";
    char filter[] = "--gtest_filter=CrashHarness.Child";
    char* argv[] = {name, filter, nullptr};
    // The child's own output would only repeat the filter's banner.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(quiet);
    uint64_t last = aLast;
    uint64_t reports = 0;
    std::string pending;
    char buffer[256];
    // Reads what the child reported; false at the end of its reports.
    auto readReports = [&] {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            return false;
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            last = std::stoull(pending.substr(0, end));
            pending.erase(0, end + 1);
            ++reports;
        }
        return true;
    };
    while ((!aFault.empty() || reports < aReports) && readReports()) {
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child may have committed and reported more before the kill
    // reached it: every id it wrote counts as reported.
    while (readReports()) {
    }
    ::close(fds[0]);
    aKilled = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!aKilled && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
        throw std::runtime_error("the child failed with status " + std::to_string(status));
    return last;
}

// Kills with SIGKILL at random moments and at every fault point: every id
// reported is durable, the transaction in flight is whole or absent, and
// the next child commits on.
TEST_F(CrashHarness, FailSafeCommitsSurviveKills) {
    const uint64_t kills = envNumber("QX_CRASH_KILLS", 100);
    const std::string folder = testing::TempDir() + "qx-crash-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    BlockWorkload workload;
    for (const auto& [name, content] : workload.InitialFiles()) {
        TqxpOpenOptions options;
        options.access = TqxpAccess::ReadWrite;
        options.creation = TqxpCreation::CreateAlways;
        auto file = qxpLocalFileSystem().Open(folder + "/" + name, options);
        file->WriteAt(0, content.data(), content.size());
        file->Sync();
    }
    // Each point with the occurrences a commit has of it.
    const std::pair<const char*, uint64_t> points[] = {{"table-write", 2},
                                                       {"journal-write", 5},
                                                       {"journal-final", 2},
                                                       {"before-remove", 1},
                                                       {"after-remove", 1}};
    std::mt19937_64 rng(envNumber("QX_CRASH_SEED", 27));
    uint64_t reported = 0;
    uint64_t killed = 0;
    uint64_t inFlightPresent = 0;
    for (uint64_t round = 0; killed < kills && round < 2 * kills; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::string fault;
        if (round % 2 == 1) {
            const auto& [point, occurrences] = points[(round / 2) % std::size(points)];
            fault = std::string(point) + ":" + std::to_string(1 + rng() % occurrences) + ":" +
                    std::to_string(1 + rng() % 3);
        }
        bool wasKilled = false;
        reported = runChild(folder, fault, rng() % 6, reported, wasKilled);
        killed += wasKilled;
        // What the next engine finds.
        Engine engine(qxpLocalFileSystem(), folder);
        uint64_t last = 0;
        ASSERT_NO_THROW(last = recoverAndOpen(engine, workload));
        ASSERT_GE(last, reported) << "a reported commit was lost";
        ASSERT_LE(last, reported + 1);
        inFlightPresent += last > reported;
        auto content = [&](const std::string& aName) {
            std::string bytes;
            auto file = qxpLocalFileSystem().Open(folder + "/" + aName, {});
            bytes.resize(file->Size());
            file->ReadExactAt(0, bytes.data(), bytes.size());
            return bytes;
        };
        ASSERT_EQ(workload.Verify(content, last), "");
        reported = last;
    }
    EXPECT_EQ(killed, kills);
    RecordProperty("kills", static_cast<int>(killed));
    RecordProperty("commits", static_cast<int>(reported));
    RecordProperty("in_flight_present", static_cast<int>(inFlightPresent));
    std::filesystem::remove_all(folder);
}

// Power losses on the file double at random operations, keeping random
// sectors of unsynced writes: fail-safe commits lose nothing and tear
// nothing. Plain commits are counted, not judged: they may lose and tear.
TEST_F(CrashHarness, PowerLossesLoseNoFailSafeCommit) {
    const uint64_t losses = envNumber("QX_CRASH_KILLS", 100);
    for (bool failSafe : {true, false}) {
        SCOPED_TRACE(failSafe ? "fail-safe" : "plain");
        TqxpFaultFileSystem fs;
        BlockWorkload workload;
        for (const auto& [name, content] : workload.InitialFiles())
            fs.SetContent("/c/" + name, content);
        std::mt19937_64 rng(27);
        uint64_t reported = 0;
        uint64_t lost = 0;
        uint64_t torn = 0;
        for (uint64_t round = 0; round < losses; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            uint64_t last = 0;
            {
                Engine engine(fs, "/c");
                std::string wrong;
                try {
                    last = recoverAndOpen(engine, workload);
                    wrong = workload.Verify(
                        [&](const std::string& aName) { return fs.Content("/c/" + aName); }, last);
                } catch (const std::exception& e) {
                    wrong = e.what();
                }
                if (failSafe) {
                    ASSERT_GE(last, reported) << "a reported commit was lost";
                    ASSERT_LE(last, reported + 1);
                    ASSERT_EQ(wrong, "");
                } else {
                    lost += last < reported;
                    torn += !wrong.empty();
                    if (!wrong.empty())
                        break;
                }
                reported = last;
                fs.PowerLossAt(1 + rng() % 80, rng() % 12);
                try {
                    for (;;) {
                        commit(engine, workload, reported + 1, failSafe);
                        ++reported;
                    }
                } catch (const EqxBaseException&) {
                    qxClearEngineFatalError();
                }
            }
            fs.PowerLoss();
        }
        if (failSafe) {
            RecordProperty("power_losses", static_cast<int>(losses));
            RecordProperty("failsafe_commits", static_cast<int>(reported));
        } else {
            RecordProperty("plain_lost", static_cast<int>(lost));
            RecordProperty("plain_torn", static_cast<int>(torn));
        }
    }
}

} // namespace
