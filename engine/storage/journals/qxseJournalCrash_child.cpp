// The crash harness's child (qxseJournalCrash_test.cpp): a program of its own,
// only the engine and the workload, so that each of the harness's many kills
// starts little.
//
//   qxseJournalCrash_child FOLDER WORKLOAD REPORT-FD [FAULT]
//
// Recovers FOLDER, then commits the next transactions of WORKLOAD ("blocks"
// or "records"; at most 40) fail-safe, writing each id and a line feed to
// descriptor REPORT-FD once its commit returned. FAULT ("<point>:<k>:<m>")
// kills the process at the k-th operation of that point in its m-th commit.
// Exits 0 after the 40 commits, 1 on a failure (told on standard error), 2
// on wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/journals/qxseJournalCrashTestSupport.h"

using namespace qxse_crash;

namespace {

// "<point>:<k>:<m>"; false when aText is not of that form.
bool parseFault(const std::string& aText, FaultPoint& aFault) {
    const size_t a = aText.find(':');
    const size_t b = a == std::string::npos ? a : aText.find(':', a + 1);
    if (b == std::string::npos)
        return false;
    char* end = nullptr;
    aFault.point = aText.substr(0, a);
    aFault.nth = std::strtoull(aText.c_str() + a + 1, &end, 10);
    if (end != aText.c_str() + b)
        return false;
    aFault.commit = std::strtoull(aText.c_str() + b + 1, &end, 10);
    return *end == '\0';
}

int run(const char* aFolder, const std::string& aWorkload, int aReport, const FaultPoint& aFault) {
    const std::unique_ptr<CrashWorkload> workload = workloadNamed(aWorkload);
    KillingFileSystem fs(aFault);
    Engine engine(fs, aFolder);
    const std::unique_ptr<CrashTables> tables = recoverAndOpen(engine, *workload);
    uint64_t last = tables->LastId();
    for (uint64_t n = 1; n <= 40; ++n) {
        fs.SetCommit(n);
        commit(engine, *tables, ++last, true);
        const std::string line = std::to_string(last) + "\n";
        if (::write(aReport, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            std::fprintf(stderr, "qxseJournalCrash_child: the report of %llu was not written\n",
                         static_cast<unsigned long long>(last));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    FaultPoint fault;
    char* end = nullptr;
    const long report = argc >= 4 ? std::strtol(argv[3], &end, 10) : -1;
    if (argc < 4 || argc > 5 || *end != '\0' || report < 0 ||
        (argc == 5 && !parseFault(argv[4], fault))) {
        std::fprintf(stderr, "usage: qxseJournalCrash_child FOLDER blocks|records REPORT-FD "
                             "[POINT:K:M]\n");
        return 2;
    }
    qxRegisterDataDictionaryClasses();
    qxsrRegisterClasses();
    TimeoutSet(0, true);
    int code = 1;
    try {
        TqxTestFormat format;
        code = run(argv[1], argv[2], static_cast<int>(report), fault);
    } catch (const EqxBaseException& e) {
        std::fprintf(stderr, "qxseJournalCrash_child: %s\n",
                     qxUtf16ToUtf8(e.GetErrorString()).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qxseJournalCrash_child: %s\n", e.what());
    }
    qxsrUnregisterClasses();
    return code;
}
