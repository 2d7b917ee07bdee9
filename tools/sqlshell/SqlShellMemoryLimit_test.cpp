// The shell program started under an address-space limit (setrlimit in the
// child, as `ulimit -v` does): under 1 GB the engine's memory manager
// reserves less than its 4 GB and the shell runs its script; under a limit
// too low for even the smallest reservation the shell says so in a
// sentence and ends with 1, never by an uncaught exception. The sanitizers
// reserve terabytes of shadow memory, so the test runs in the plain builds
// only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace SqlShellMemoryLimit_test {

struct TRun {
    int status = 0;
    std::string out, err;
};

// The shell on aFolder with aScript on its input, under aLimit bytes of
// address space.
TRun runUnderLimit(const std::string& aFolder, const std::string& aScript, rlim_t aLimit) {
    const std::string base = aFolder + "/../run";
    const std::string input = base + ".in", output = base + ".out", errors = base + ".err";
    {
        FILE* f = std::fopen(input.c_str(), "wb");
        std::fwrite(aScript.data(), 1, aScript.size(), f);
        std::fclose(f);
    }
    std::string program = QX_SQLSHELL;
    std::string folder = aFolder;
    char* argv[] = {program.data(), folder.data(), nullptr};
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        const rlimit limit{aLimit, aLimit};
        ::setrlimit(RLIMIT_AS, &limit);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    TRun run;
    ::waitpid(pid, &run.status, 0);
    auto read = [](const std::string& aPath) {
        std::string text;
        if (FILE* f = std::fopen(aPath.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    };
    run.out = read(output);
    run.err = read(errors);
    return run;
}

TEST(SqlShellMemoryLimit, StartsUnderOneGigabyteAndSaysWhenItCannot) {
#if defined(QX_SANITIZE) || defined(QX_TSAN)
    GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#endif
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() /
        ("sqlshell-limit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "db");
    const std::string folder = (root / "db").string();

    const TRun fits = runUnderLimit(
        folder, "CREATE TABLE t (a INTEGER, b VARCHAR(20))\n;;\nINSERT INTO t VALUES (1, 'x')\n;;\n"
                "SELECT a, b FROM t\n;;\n",
        rlim_t{1} << 30);
    ASSERT_TRUE(WIFEXITED(fits.status)) << "signal " << WTERMSIG(fits.status) << ": " << fits.err;
    EXPECT_EQ(WEXITSTATUS(fits.status), 0) << fits.err;
    EXPECT_NE(fits.out.find("\n1\tx\n"), std::string::npos) << fits.out;
    EXPECT_EQ(fits.err, "");

    // Too little for the floor of 64 MB beside the program, enough for the
    // program to load.
    const TRun tight = runUnderLimit(folder, "SELECT 1 FROM t\n;;\n", rlim_t{112} << 20);
    ASSERT_TRUE(WIFEXITED(tight.status)) << "signal " << WTERMSIG(tight.status) << ": " << tight.err;
    EXPECT_EQ(WEXITSTATUS(tight.status), 1) << tight.err;
    EXPECT_EQ(tight.err.rfind("sqlshell: The engine cannot start: the process may map at most 112 MB "
                              "(ulimit -v)", 0),
              0u)
        << tight.err;
    std::filesystem::remove_all(root);
}

} // namespace SqlShellMemoryLimit_test
