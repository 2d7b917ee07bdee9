// The crash harness of fail-safe commits.
//
// A workload commits numbered transactions; after each kill or power loss
// the folder is recovered and the tables must hold exactly transactions 1
// to L, where L is at least the last id whose commit returned and at most
// one more (the transaction in flight, wholly present or wholly absent),
// and the next transaction must commit.
//
// Two ways to stop the writer:
// - kills: a small program of its own, the child (qxseJournalCrash_child,
//   built beside this test: only the engine and the workload), runs on this
//   machine's files; it recovers the folder, commits and reports each id on
//   a pipe after its commit returns. The parent kills it with SIGKILL after
//   a random number of reports, or the child kills itself at a fault point
//   ("<point>:<k>:<m>": the k-th such operation of its m-th commit): after a
//   table write, after a journal write, once the journal is final, before
//   and after the journal is removed.
// - power losses: in-process on the file double, which keeps only what was
//   synced and tears the rest at a sector; the fail-safe commits run with a
//   journal file of their own each, and again taking the journal file of
//   the commit before (cleared, its records written over and cut to the
//   new commit's), as a server's folder takes it.
//
// QX_CRASH_KILLS sets the number of kills and of power losses (100 of each
// by default, 25 kills in the sanitizer builds, where every child costs
// several times as much; the CTest label crash-long runs 1,000),
// QX_CRASH_SEED the seed of the moments chosen (27).
//
// Two workloads, each in two table files: blocks written as they are, whose
// images show every torn or stale block; and records with two indices and
// a BLOB each, driven through the record, index and BLOB engines, whose
// records, keys, BLOB contents, trees, counts and free blocks are checked
// against a model of transactions 1 to L (qxseJournalCrashTestSupport.h).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"

namespace qxseJournalCrash_test {

using namespace qxse_crash;

// The sanitizer builds run fewer kills: each child is an instrumented
// program whose start and commits cost several times the plain ones.
#if defined(QX_SANITIZE) || defined(QX_TSAN)
constexpr uint64_t kDefaultKills = 25;
#else
constexpr uint64_t kDefaultKills = 100;
#endif
constexpr uint64_t kDefaultLosses = 100;

uint64_t envNumber(const char* aName, uint64_t aDefault) {
    const char* value = std::getenv(aName);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : aDefault;
}

class CrashHarness : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        TimeoutSet(0, true);
        format_ = new TqxTestFormat;
    }
    static void TearDownTestSuite() {
        delete format_;
        qxsrUnregisterClasses();
    }
    // Kills with SIGKILL at random moments and at every fault point: every
    // id reported is durable, the transaction in flight is whole or absent,
    // and the next child commits on.
    void SurviveKills(const std::string& aWorkload);
    // Power losses on the file double at random operations, keeping random
    // sectors of unsynced writes: fail-safe commits lose nothing and tear
    // nothing. Plain commits are counted, not judged: they may lose and tear.
    void SurvivePowerLosses(const std::string& aWorkload);

    static TqxTestFormat* format_;
};

TqxTestFormat* CrashHarness::format_ = nullptr;

// Runs the child of workload aWorkload on aFolder with aFault (empty:
// none); kills it after aReports reports unless it stops first. Answers the
// last id reported, or aLast when none was.
uint64_t runChild(const std::string& aWorkload, const std::string& aFolder,
                  const std::string& aFault, uint64_t aReports, uint64_t aLast, bool& aKilled) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe");
    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls run. The child program lies beside this one.
    std::string program = QX_CHILD_DIR "/qxseJournalCrash_child";
    std::string folder = aFolder;
    std::string workload = aWorkload;
    std::string report = std::to_string(fds[1]);
    std::string fault = aFault;
    char* argv[] = {program.data(), folder.data(), workload.data(), report.data(),
                    aFault.empty() ? nullptr : fault.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(fds[1]);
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

void CrashHarness::SurviveKills(const std::string& aWorkload) {
    const uint64_t kills = envNumber("QX_CRASH_KILLS", kDefaultKills);
    const std::string folder =
        testing::TempDir() + "qx-crash-" + aWorkload + "-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::unique_ptr<CrashWorkload> workload = workloadNamed(aWorkload);
    for (const auto& [name, content] : workload->InitialFiles()) {
        TqxpOpenOptions options;
        options.access = TqxpAccess::ReadWrite;
        options.creation = TqxpCreation::CreateAlways;
        auto file = qxpLocalFileSystem().Open(folder + "/" + name, options);
        file->WriteAt(0, content.data(), content.size());
        file->Sync();
    }
    // Each point with the occurrences a commit has of it at least; a commit
    // of records writes more blocks. A journal is written four times: its
    // header, its records gathered in one write, the header finished and
    // cleared.
    const bool records = aWorkload == "records";
    const std::pair<const char*, uint64_t> points[] = {{"table-write", records ? 4u : 2u},
                                                       {"journal-write", 4u},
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
        reported = runChild(aWorkload, folder, fault, rng() % 6, reported, wasKilled);
        killed += wasKilled;
        // What the next engine finds.
        Engine engine(qxpLocalFileSystem(), folder);
        std::unique_ptr<CrashTables> tables;
        uint64_t last = 0;
        ASSERT_NO_THROW({
            tables = recoverAndOpen(engine, *workload);
            last = tables->LastId();
        });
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
        ASSERT_EQ(tables->Verify(content, last), "");
        reported = last;
        if (killed == kills || round + 1 == 2 * kills) {
            // The last recovery takes a further write too.
            ASSERT_NO_THROW(commit(engine, *tables, ++reported, true));
            ASSERT_EQ(tables->Verify(content, reported), "");
        }
    }
    EXPECT_EQ(killed, kills);
    RecordProperty("kills", static_cast<int>(killed));
    RecordProperty("commits", static_cast<int>(reported));
    RecordProperty("in_flight_present", static_cast<int>(inFlightPresent));
    std::filesystem::remove_all(folder);
}

void CrashHarness::SurvivePowerLosses(const std::string& aWorkload) {
    const uint64_t losses = envNumber("QX_CRASH_KILLS", kDefaultLosses);
    const std::unique_ptr<CrashWorkload> workload = workloadNamed(aWorkload);
    // The operations before a loss: a few commits' worth (a commit of
    // records has about three times those of blocks).
    const uint64_t window = aWorkload == "records" ? 240 : 80;
    // Fail-safe commits each with a journal of its own, and taking the
    // journal file of the commit before, as a server's folder does.
    struct Mode {
        const char* what;
        bool failSafe;
        bool reuse;
    };
    for (const Mode mode : {Mode{"fail-safe", true, false},
                            Mode{"fail-safe, journal files taken again", true, true},
                            Mode{"plain", false, false}}) {
        SCOPED_TRACE(mode.what);
        const bool failSafe = mode.failSafe;
        TqxpFaultFileSystem fs;
        for (const auto& [name, content] : workload->InitialFiles())
            fs.SetContent("/c/" + name, content);
        std::mt19937_64 rng(envNumber("QX_CRASH_SEED", 27));
        uint64_t reported = 0;
        uint64_t lost = 0;
        uint64_t torn = 0;
        for (uint64_t round = 0; round < losses; ++round) {
            SCOPED_TRACE(testing::Message() << "round " << round);
            uint64_t last = 0;
            {
                Engine engine(fs, "/c", mode.reuse);
                std::unique_ptr<CrashTables> tables;
                std::string wrong;
                try {
                    tables = recoverAndOpen(engine, *workload);
                    last = tables->LastId();
                    wrong = tables->Verify(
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
                fs.PowerLossAt(1 + rng() % window, rng() % 12);
                try {
                    for (;;) {
                        commit(engine, *tables, reported + 1, failSafe);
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
            RecordProperty(mode.reuse ? "failsafe_commits_reused" : "failsafe_commits",
                           static_cast<int>(reported));
        } else {
            RecordProperty("plain_lost", static_cast<int>(lost));
            RecordProperty("plain_torn", static_cast<int>(torn));
        }
    }
}

// The free-block check the record workload relies on finds what it is for.
TEST_F(CrashHarness, FreeBlockCheckFindsLeakedDoubleAndStrayFreeBlocks) {
    using Fixed = TqxFileHeaderFixed;
    const std::string table = RecordWorkload().InitialFiles()[0].second;
    const auto* base = reinterpret_cast<const uint8_t*>(table.data());
    const uint32_t used = qxGetLE32(base + Fixed::kUsedBlocksOffset);
    const uint32_t usable = qxGetLE32(base + Fixed::kUsableOffset);
    ASSERT_GE(used, 2u);
    ASSERT_EQ(checkFreeBlocks(table), "");
    // The table with one more block, owned by nobody, and block 0's free
    // stack set to aFree.
    const auto grown = [&](std::vector<uint32_t> aFree) {
        std::string bytes =
            table.substr(0, size_t{used} * kBlockBytes) + std::string(kBlockBytes, '\0');
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        qxPutLE32(p + Fixed::kUsedBlocksOffset, used + 1);
        qxPutLE32(p + Fixed::kFreeCountOffset, uint32_t(aFree.size()));
        for (size_t i = 0; i < aFree.size() && i < Fixed::kFreeStackSlots; ++i)
            qxPutLE32(p + Fixed::kFreeStackOffset + 4 * i, aFree[i]);
        return bytes;
    };
    std::string unowned = table;
    qxPutLE32(reinterpret_cast<uint8_t*>(unowned.data()) + kBlockBytes + usable, 0);
    std::string strayMap = table;
    qxPutLE32(reinterpret_cast<uint8_t*>(strayMap.data()) + Fixed::kFirstMapOffset, 1);
    const struct {
        const char* what;
        std::string bytes;
        std::string wrong;
    } cases[] = {
        {"the new block listed", grown({used}), ""},
        {"the new block not listed", grown({}), "leaked"},
        {"an owned block lost its owner", unowned, "block 1 is owned by nobody"},
        {"listed twice", grown({used, used}), "free twice"},
        {"listed beyond the file", grown({used, used + 1}), "outside the file"},
        {"block 0 listed", grown({used, 0}), "outside the file"},
        {"a stack too deep", grown(std::vector<uint32_t>(21, used)), "free stack of 21"},
        {"a map that is no map block", strayMap, "chain of free-block maps at 1"},
        {"cut short", table.substr(0, size_t{used} * kBlockBytes - 1), "shorter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wrong = checkFreeBlocks(c.bytes);
        if (c.wrong.empty())
            EXPECT_EQ(wrong, "");
        else
            EXPECT_NE(wrong.find(c.wrong), std::string::npos) << wrong;
    }
}

// The record workload's check finds what it is for: each damage, committed
// after five good transactions, is named.
TEST_F(CrashHarness, RecordCheckFindsLeaksLostKeysAndTornBlobs) {
    // Damages reach records through the ids live after transaction 5.
    using Damage = std::function<void(RecordTable&, TqxBaseTransaction*, std::vector<uint32_t>)>;
    const struct {
        const char* what;
        Damage damage;
        const char* wrong;
    } cases[] = {
        {"none", [](RecordTable&, TqxBaseTransaction*, std::vector<uint32_t>) {}, ""},
        {"a BLOB no record names",
         [](RecordTable& aTable, TqxBaseTransaction* aTrans, std::vector<uint32_t>) {
             TqxBlobNr blob = 0;
             aTable.blobs->AddBlob(aTrans, blob);
             aTable.blobs->Write(aTrans, blob, 0, 3, "abc");
         },
         "blocks by owner"},
        {"a record without its keys",
         [](RecordTable& aTable, TqxBaseTransaction* aTrans, std::vector<uint32_t>) {
             TqxRefNr ref = 0;
             aTable.records->AddRecord(aTrans, ref, aTable.Record(99, 99, 0).data());
         },
         "records, not"},
        {"a key lost",
         [](RecordTable& aTable, TqxBaseTransaction* aTrans, std::vector<uint32_t> aIds) {
             const TqxRefNr ref = aTable.Find(aTrans, aIds[0]);
             const std::vector<uint8_t> record = aTable.Read(aTrans, ref);
             std::vector<uint8_t> key(aTable.Index(1).bieKeyEngine->KeyLength());
             qxRaiseOnError(
                 aTable.Index(1).bieKeyEngine->BuildKey(record.data(), key.data(), ref, false));
             ASSERT_TRUE(aTable.Index(1).DeleteKey(aTrans, key.data(), ref, nullptr));
         },
         "index 1 counts"},
        {"a BLOB byte changed",
         [](RecordTable& aTable, TqxBaseTransaction* aTrans, std::vector<uint32_t> aIds) {
             const TqxRefNr ref = aTable.Find(aTrans, aIds.back());
             aTable.blobs->Write(aTrans, aTable.BlobOf(aTable.Read(aTrans, ref)), 0, 1, "x");
         },
         "record 5 has a torn BLOB"},
        {"a record rewritten",
         [](RecordTable& aTable, TqxBaseTransaction* aTrans, std::vector<uint32_t> aIds) {
             const TqxRefNr ref = aTable.Find(aTrans, aIds[0]);
             const std::vector<uint8_t> old = aTable.Read(aTrans, ref);
             aTable.records->UpdateRecord(
                 aTrans, ref, aTable.Record(aIds[0], 99, aTable.BlobOf(old)).data(), nullptr);
         },
         "was written by transaction 99"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TqxpFaultFileSystem fs;
        for (const auto& [name, content] : RecordWorkload().InitialFiles())
            fs.SetContent("/c/" + name, content);
        Engine engine(fs, "/c");
        RecordWorkload::Tables tables(engine);
        for (uint64_t t = 1; t <= 5; ++t)
            commit(engine, tables, t, true);
        TqxTestTransaction trans(engine.manager, true, false, nullptr);
        trans.btTransactionMgr = &engine.tmgr;
        std::vector<uint32_t> ids;
        for (const auto& [id, version] : RecordModel::After(5).live[0])
            ids.push_back(id);
        c.damage(tables.Table(0), &trans, ids);
        trans.Commit();
        const std::string wrong =
            tables.Verify([&](const std::string& aName) { return fs.Content("/c/" + aName); }, 5);
        if (*c.wrong == 0)
            EXPECT_EQ(wrong, "");
        else
            EXPECT_NE(wrong.find(c.wrong), std::string::npos) << wrong;
    }
}

TEST_F(CrashHarness, FailSafeCommitsSurviveKills) {
    SurviveKills("blocks");
}

// Records with indices and BLOBs, sometimes in two tables at once.
TEST_F(CrashHarness, FailSafeRecordCommitsSurviveKills) {
    SurviveKills("records");
}

TEST_F(CrashHarness, PowerLossesLoseNoFailSafeCommit) {
    SurvivePowerLosses("blocks");
}

TEST_F(CrashHarness, PowerLossesLoseNoFailSafeRecordCommit) {
    SurvivePowerLosses("records");
}

} // namespace qxseJournalCrash_test
