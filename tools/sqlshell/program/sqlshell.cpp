// The SQL shell: runs an SQL script against a database folder and writes
// what each block of it gave (SqlShell.h, README.md).
//
//   sqlshell [--timeout MS] [--fast] DBDIR [SCRIPT]
//   sqlshell --slt [--timeout MS] [--failures N] FILE...
//
// The script comes from the file SCRIPT, else from standard input. The exit
// code is 0 at the end of the input, failed statements or not; 2 for bad
// arguments or a script that cannot be read, 1 for an engine that cannot start (an
// address-space limit too low) or a database that cannot
// be opened, each with a message on standard error. With --slt each FILE
// is a sqllogictest file run on a fresh database of its own (SqlShellSlt.h);
// its figures and first N failures (default 10) are written.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "engine/ll/text/qxllText.h"
#include "tools/sqlshell/SqlShell.h"
#include "tools/sqlshell/SqlShellScript.h"
#include "tools/sqlshell/SqlShellSlt.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sqlshell [--timeout MS] [--fast] DBDIR [SCRIPT]\n"
                         "       sqlshell --slt [--timeout MS] [--failures N] FILE...\n");
    return 2;
}

// A decimal number up to aLimit; false when it is none.
bool readNumber(const char* aText, unsigned long long aLimit, unsigned long long& aValue) {
    char* end = nullptr;
    errno = 0;
    aValue = std::strtoull(aText, &end, 10);
    return *aText >= '0' && *aText <= '9' && *end == 0 && errno == 0 && aValue <= aLimit;
}

void writeFigures(const std::string& aName, const TSqlShellSltResult& aResult) {
    std::printf("%s: records %lld, passed %lld, failed %lld (timeouts %lld), skipped %lld\n",
                aName.c_str(), static_cast<long long>(aResult.records),
                static_cast<long long>(aResult.passed), static_cast<long long>(aResult.failed),
                static_cast<long long>(aResult.timeouts), static_cast<long long>(aResult.skipped));
}

// Each file on a fresh database folder of its own, removed afterwards.
int runSlt(const std::vector<std::string>& aFiles, uint32_t aTimeout, size_t aKept) {
    int exitCode = 0;
    TSqlShellSltResult total;
    for (const std::string& file : aFiles) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "sqlshell: %s: cannot be read\n", file.c_str());
            exitCode = 2;
            continue;
        }
        std::string folder = (std::filesystem::temp_directory_path() / "sqlshell-slt-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::fprintf(stderr, "sqlshell: no database folder: %s\n", std::strerror(errno));
            return 1;
        }
        TSqlShellSltResult result;
        try {
            // The folder is thrown away afterwards: its commits need not
            // be durable.
            TSqlShell shell(folder, aTimeout, true);
            result = sqlShellRunSlt(shell, text.str(), aKept);
        } catch (const ESqlShellOpenError& e) {
            std::fprintf(stderr, "sqlshell: %s: %s\n", folder.c_str(), e.what());
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return 1;
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        writeFigures(file, result);
        for (const TSqlShellSltFailure& failure : result.failures) {
            std::printf("  line %lld: %s\n", static_cast<long long>(failure.line),
                        failure.reason.c_str());
            std::istringstream sql(failure.sql);
            for (std::string line; std::getline(sql, line);)
                std::printf("      %s\n", line.c_str());
        }
        total.records += result.records;
        total.passed += result.passed;
        total.failed += result.failed;
        total.timeouts += result.timeouts;
        total.skipped += result.skipped;
        std::fflush(stdout);
    }
    if (aFiles.size() > 1)
        writeFigures("total", total);
    return exitCode;
}

void writeOut(std::string_view aText) {
    std::fwrite(aText.data(), 1, aText.size(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    // An address-space limit the engine cannot start under is told in a
    // sentence, before anything else would fail on it.
    if (std::string why; !qxMemoryManagerStart(why)) {
        std::fprintf(stderr, "sqlshell: %s\n", why.c_str());
        return 1;
    }
    uint32_t timeout = 0;
    bool fast = false;
    std::string folder, script;
    int positional = 0;
    bool slt = false;
    bool failuresGiven = false;
    unsigned long long failures = 10;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout") {
            unsigned long long ms = 0;
            if (i + 1 >= argc || !readNumber(argv[++i], 0xFFFFFFFFull, ms))
                return usage();
            timeout = uint32_t(ms);
        } else if (arg == "--slt") {
            slt = true;
        } else if (arg == "--failures") {
            if (i + 1 >= argc || !readNumber(argv[++i], 1000000000ull, failures))
                return usage();
            failuresGiven = true;
        } else if (arg == "--fast") {
            fast = true;
        } else if (arg.starts_with("-") && arg != "-") {
            return usage();
        } else if (slt) {
            files.push_back(arg);
        } else if (positional == 0) {
            folder = arg;
            ++positional;
        } else if (positional == 1) {
            script = arg;
            ++positional;
        } else {
            return usage();
        }
    }
    if (slt) {
        if (files.empty() || positional != 0)
            return usage();
        return runSlt(files, timeout, size_t(failures));
    }
    if (positional == 0 || failuresGiven)
        return usage();
    int input = STDIN_FILENO;
    if (!script.empty()) {
        input = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
        if (input < 0) {
            std::fprintf(stderr, "sqlshell: %s: %s\n", script.c_str(), std::strerror(errno));
            return 2;
        }
    }
    try {
        TSqlShell shell(folder, timeout, fast);
        TSqlShellScriptReader reader([input](char* aBuffer, size_t aCount) -> size_t {
            for (;;) {
                const ssize_t count = ::read(input, aBuffer, aCount);
                if (count >= 0)
                    return size_t(count);
                if (errno != EINTR)
                    return 0;
            }
        });
        TSqlShellBlock block;
        while (reader.Next(block)) {
            if (block.tooLong)
                TSqlShell::WriteError(
                    qxeInsufficientMemory,
                    qxUtf8ToUtf16("The block is longer than " +
                                  std::to_string(TSqlShellScriptReader::kDefaultLimit) +
                                  " bytes and was not run."),
                    writeOut);
            else
                shell.RunBlock(block.text, writeOut);
            std::fflush(stdout);
        }
    } catch (const ESqlShellOpenError& e) {
        std::fprintf(stderr, "sqlshell: %s: %s\n", folder.c_str(), e.what());
        return 1;
    }
    return 0;
}
