// The crash test of SQL through the shell, as a user runs it (no option:
// fail-safe commits).
//
// The shell program runs as a child on a folder with one table (an index on
// its key, a text and a memo whose longer values live in the BLOB heap); the
// test writes INSERT, UPDATE and DELETE statements to its input one block at
// a time and applies to a model each one the shell answers "OK 1" for. The
// child is killed with SIGKILL after a random number of answers, either idle
// or just after the next statement was written (then that statement is in
// flight: wholly there after the kill or wholly absent). The folder is then
// opened in this process (which recovers it) and read twice, in key order
// and in storage order: both must give the model's rows exactly, with or
// without the statement in flight. Nothing answered may be lost, nothing may
// be torn. With --fast nothing of this is promised, and it is not tested.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tools/sqlshell/SqlShell.h"
#include "tools/sqlshell/SqlShellChildTestSupport.h"

namespace SqlShellCrash_test {

using sqlshell_test::TShellChild;

// A modest count, as every answered statement waits for the disk (300 kills
// were run when it was written); fewer in the sanitizer builds, where each
// child costs several times as much.
#if defined(QX_SANITIZE) || defined(QX_TSAN)
constexpr int kKills = 10;
#else
constexpr int kKills = 25;
#endif

// id -> (text, memo).
using TModel = std::map<int, std::pair<std::string, std::string>>;

// A statement and what it does to the model when it is done.
struct TStatement {
    std::string text;
    int id = 0;
    bool remove = false;
    std::string value, memo;
    void ApplyTo(TModel& aModel) const {
        if (remove)
            aModel.erase(id);
        else
            aModel[id] = {value, memo};
    }
};

// The rows a query gives, one line each, sorted.
std::vector<std::string> sortedRows(const std::string& aFolder, const std::string& aQuery,
                                    std::string& aEnd) {
    TSqlShell shell(aFolder, 0);
    std::string output;
    shell.RunBlock(aQuery, [&](std::string_view aText) { output += aText; });
    std::vector<std::string> rows;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(output.substr(start, end - start));
    // "OK 0" (or an error) and ".".
    aEnd = rows.size() >= 2 ? rows[rows.size() - 2] : "";
    rows.resize(rows.size() >= 2 ? rows.size() - 2 : 0);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::vector<std::string> modelRows(const TModel& aModel) {
    std::vector<std::string> rows;
    for (const auto& [id, values] : aModel)
        rows.push_back(std::to_string(id) + "\t" + values.first + "\t" + values.second);
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(SqlShellCrash, KilledAtRandomTheShellLosesAndTearsNothingItAnswered) {
    const std::string folder =
        testing::TempDir() + "qx-sqlshell-crash-" + std::to_string(::getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    {
        TSqlShell shell(folder, 0);
        std::string output;
        shell.RunBlock("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(40), "
                       "m CHARACTER LARGE OBJECT)",
                       [&](std::string_view aText) { output += aText; });
        ASSERT_EQ(output, "OK 0\n.\n");
    }
    std::mt19937 rng(119);
    TModel model;
    int nextId = 1;
    int inFlightPresent = 0;
    // A statement on the model: an insert of a new id, or an update or a
    // delete of an id present.
    auto nextStatement = [&] {
        TStatement s;
        const unsigned kind = model.empty() ? 0 : rng() % 3;
        if (kind == 2) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            s.id = it->first;
            s.remove = true;
            s.text = "DELETE FROM t WHERE id = " + std::to_string(s.id);
            return s;
        }
        if (kind == 0) {
            s.id = nextId++;
        } else {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            s.id = it->first;
        }
        s.value = "v" + std::to_string(s.id) + "-" + std::to_string(rng() % 100000);
        // Up to 3,000 characters: the longer memos go to the BLOB heap.
        s.memo = std::string(1 + rng() % 3000, char('a' + rng() % 26));
        const std::string values = std::to_string(s.id) + ", '" + s.value + "', '" + s.memo + "'";
        s.text = kind == 0 ? "INSERT INTO t VALUES (" + values + ")"
                           : "UPDATE t SET v = '" + s.value + "', m = '" + s.memo +
                                 "' WHERE id = " + std::to_string(s.id);
        return s;
    };
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE(testing::Message() << "kill " << kill);
        std::optional<TStatement> inFlight;
        {
            TShellChild child(folder);
            const unsigned answers = rng() % 6;
            for (unsigned i = 0; i < answers; ++i) {
                const TStatement s = nextStatement();
                child.Write(s.text);
                ASSERT_EQ(child.ReadBlock(), "OK 1\n") << s.text.substr(0, 60);
                s.ApplyTo(model);
            }
            if (rng() % 4 != 0) {
                inFlight = nextStatement();
                child.Write(inFlight->text);
            }
            child.Kill();
        }
        // What the next user finds, in key order and in storage order.
        std::string end;
        const std::vector<std::string> byKey =
            sortedRows(folder, "SELECT id, v, m FROM t ORDER BY id", end);
        ASSERT_EQ(end, "OK 0");
        const std::vector<std::string> stored =
            sortedRows(folder, "SELECT id, v, m FROM t WHERE v <> ''", end);
        ASSERT_EQ(end, "OK 0");
        ASSERT_EQ(byKey, stored) << "the index and the table differ";
        if (inFlight) {
            TModel after = model;
            inFlight->ApplyTo(after);
            if (byKey == modelRows(after)) {
                model = after;
                ++inFlightPresent;
                continue;
            }
        }
        ASSERT_EQ(byKey.size(), model.size()) << "an answered statement was lost";
        ASSERT_TRUE(byKey == modelRows(model))
            << "an answered statement was lost or torn; in flight: "
            << (inFlight ? inFlight->text.substr(0, 60) : "none");
    }
    RecordProperty("kills", kKills);
    RecordProperty("rows", int(model.size()));
    RecordProperty("in_flight_present", inFlightPresent);
    std::filesystem::remove_all(folder);
}

} // namespace SqlShellCrash_test
