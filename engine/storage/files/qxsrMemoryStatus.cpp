#include "engine/storage/files/qxsrMemoryStatus.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

namespace {

std::atomic<TqxMemoryStatusSource> gSource{nullptr};

// The system's figures as last read, and when: reading them opens four
// files, which a hash join asking before each build paid on every run of
// its statement; figures a tenth of a second old serve as well.
constexpr std::chrono::milliseconds kFiguresKept{100};
std::mutex gFiguresLock;
TqxMemoryStatusEx gFigures;
std::chrono::steady_clock::time_point gFiguresRead;
bool gFiguresValid = false;

// The limit of the control group the process runs in; 0 when none is set.
uint64_t cgroupMemoryMax() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    std::string path;
    while (std::getline(groups, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    for (const std::string& file :
         {"/sys/fs/cgroup" + path + "/memory.max", std::string("/sys/fs/cgroup/memory.max")}) {
        std::ifstream in(file);
        std::string value;
        if (!(in >> value))
            continue;
        if (value == "max")
            return 0;
        try {
            return std::stoull(value);
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

void narrow(uint64_t& aTotal, uint64_t& aAvail, uint64_t aLimit) {
    if (aLimit == 0 || aLimit >= aTotal)
        return;
    const uint64_t used = aTotal > aAvail ? aTotal - aAvail : 0;
    aTotal = aLimit;
    aAvail = aLimit > used ? std::min(aAvail, aLimit - used) : 0;
}

} // namespace

bool qxsrSystemMemoryStatus(TqxMemoryStatusEx& aStatus) {
    const auto now = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> lock(gFiguresLock);
        if (gFiguresValid && now - gFiguresRead < kFiguresKept) {
            aStatus = gFigures;
            return true;
        }
    }
    qxGlobalMemoryStatus(aStatus);
    if (aStatus.ullTotalPhys == 0)
        return false;
    narrow(aStatus.ullTotalPhys, aStatus.ullAvailPhys, cgroupMemoryMax());
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        narrow(aStatus.ullTotalVirtual, aStatus.ullAvailVirtual, limit.rlim_cur);
    const std::lock_guard<std::mutex> lock(gFiguresLock);
    gFigures = aStatus;
    gFiguresRead = now;
    gFiguresValid = true;
    return true;
}

bool qxsrMemoryStatus(TqxMemoryStatusEx& aStatus) {
    aStatus = TqxMemoryStatusEx{};
    const TqxMemoryStatusSource source = gSource.load();
    return source != nullptr ? source(aStatus) : qxsrSystemMemoryStatus(aStatus);
}

void qxsrSetMemoryStatusSource(TqxMemoryStatusSource aSource) {
    gSource.store(aSource);
}
