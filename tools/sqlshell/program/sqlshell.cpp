// The SQL shell: runs an SQL script against a database folder and writes
// what each block of it gave (SqlShell.h, README.md).
//
//   sqlshell [--timeout MS] DBDIR [SCRIPT]
//
// The script comes from the file SCRIPT, else from standard input. The exit
// code is 0 at the end of the input, failed statements or not; 2 for bad
// arguments or a script that cannot be read, 1 for a database that cannot
// be opened, each with a message on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllText.h"
#include "tools/sqlshell/SqlShell.h"
#include "tools/sqlshell/SqlShellScript.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: sqlshell [--timeout MS] DBDIR [SCRIPT]\n");
    return 2;
}

void writeOut(std::string_view aText) {
    std::fwrite(aText.data(), 1, aText.size(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    uint32_t timeout = 0;
    std::string folder, script;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--timeout") {
            if (i + 1 >= argc)
                return usage();
            const char* value = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long ms = std::strtoull(value, &end, 10);
            if (*value < '0' || *value > '9' || *end || errno != 0 || ms > 0xFFFFFFFFull)
                return usage();
            timeout = uint32_t(ms);
        } else if (arg.starts_with("-") && arg != "-") {
            return usage();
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
    if (positional == 0)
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
        TSqlShell shell(folder, timeout);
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
