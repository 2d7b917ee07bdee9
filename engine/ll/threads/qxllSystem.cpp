/*
 * Wraps Linux services behind handle, memory, collation and hook calls. The close functions take a
 * handle out of its variable by an atomic exchange before acting on it. The memory report starts
 * from sysinfo and refines it with figures read from /proc. Collation versions come from ICU on
 * the first request for a resolved locale and from a mutex-guarded list afterwards, while the
 * database hook is one atomic pointer that may be replaced at run time.
 */
#include "engine/ll/threads/qxllSystem.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <unicode/ucol.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/errors/qxllRtlError.h"

void qxCloseHandleAndNil(TqxHandle& handle) {
    // The exchange lets just one of several racing callers get the descriptor, so a number the
    // system may already have reused is not closed twice. The variable is 0 even when the close
    // below fails.
    const TqxHandle old = std::atomic_ref<TqxHandle>(handle).exchange(0);
    if (old == 0 || old == -1)
        return;
    if (::close(static_cast<int>(old)) != 0)
        qxRaiseLastOSErrorUnknown();
}

void qxSignalAndCloseEvent(TqxHandle& handle) {
    const TqxHandle old = std::atomic_ref<TqxHandle>(handle).exchange(0);
    if (old == 0 || old == -1)
        return;
    // An eventfd takes writes of exactly 8 bytes, which are added to its counter; adding 1 wakes
    // its waiters.
    const uint64_t one = 1;
    if (::write(static_cast<int>(old), &one, sizeof one) != sizeof one) {
        // The close may overwrite errno, so the write's error is kept and put back before raising.
        const int saved = errno;
        ::close(static_cast<int>(old));
        errno = saved;
        qxRaiseLastOSErrorUnknown();
    }
    if (::close(static_cast<int>(old)) != 0)
        qxRaiseLastOSErrorUnknown();
}

bool qxIsValidObject(uint32_t id, TqxObject*& object) {
    object = static_cast<TqxObject*>(qxLookupLiveObject(id));
    return object != nullptr;
}

namespace {

// A "Name:   value kB" line of a /proc file, in bytes; 0 when absent.
uint64_t procValue(const char* file, const char* name) {
    FILE* f = std::fopen(file, "re");
    if (!f)
        return 0;
    char line[256];
    uint64_t value = 0;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        // The colon check keeps a name from matching a longer one that starts with it.
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            // Parsing skips the blanks and stops at the unit: "MemAvailable:  2048 kB" gives 2048
            // * 1024 = 2097152.
            value = std::strtoull(line + n + 1, nullptr, 10) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

} // namespace

void qxGlobalMemoryStatus(TqxMemoryStatusEx& status) {
    status = TqxMemoryStatusEx{};
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
        // sysinfo counts in units of mem_unit bytes; a unit of 0 is taken as 1 so that the
        // products do not vanish.
        const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
        status.ullTotalPhys = uint64_t(si.totalram) * unit;
        status.ullAvailPhys = procValue("/proc/meminfo", "MemAvailable");
        // Without a MemAvailable line, free and buffer memory stand in for it.
        if (status.ullAvailPhys == 0)
            status.ullAvailPhys = uint64_t(si.freeram + si.bufferram) * unit;
        status.ullTotalPageFile = status.ullTotalPhys + uint64_t(si.totalswap) * unit;
        status.ullAvailPageFile = status.ullAvailPhys + uint64_t(si.freeswap) * unit;
        // The test prevents a division by zero. With 8 GiB in total and 2 GiB available, 200 / 8 =
        // 25 percent is free and the load is 75; the cap at 100 keeps the unsigned subtraction
        // from wrapping.
        if (status.ullTotalPhys)
            status.dwMemoryLoad = static_cast<uint32_t>(
                100 - std::min<uint64_t>(100, status.ullAvailPhys * 100 / status.ullTotalPhys));
    }
    // The user address space of x86-64 (47 bits) less what the process maps.
    status.ullTotalVirtual = (uint64_t(1) << 47) - 65536;
    const uint64_t used = procValue("/proc/self/status", "VmSize");
    status.ullAvailVirtual = status.ullTotalVirtual > used ? status.ullTotalVirtual - used : 0;
}

namespace {

// The versions found so far, by resolved locale: the collation library
// loaded into the process does not change, and opening a collator to ask
// costs more than the rest of making a table's descriptor (a new result
// table's locale fields are checked for every statement).
struct TNLSVersions {
    std::mutex lock;
    std::vector<std::pair<uint32_t, TqxNLSVersionInfoEx>> known;
};

TNLSVersions& nlsVersions() {
    // Allocated once and never deleted, so the list stays usable for callers that run during
    // static destruction.
    static TNLSVersions* versions = new TNLSVersions;
    return *versions;
}

bool findNLSVersionInfo(uint32_t resolved, TqxNLSVersionInfoEx& info) {
    info = TqxNLSVersionInfoEx{};
    info.dwNLSVersionInfoSize = sizeof info;
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(qxIcuLocaleOf(resolved), &err);
    // ICU's warnings, such as a fallback to the default locale's data, are not failures and pass
    // this test.
    if (U_FAILURE(err))
        return false;
    auto pack = [](const UVersionInfo v) {
        return (uint32_t(v[0]) << 24) | (uint32_t(v[1]) << 16) | (uint32_t(v[2]) << 8) | v[3];
    };
    UVersionInfo version;
    ucol_getVersion(c, version);
    info.dwNLSVersion = pack(version);
    ucol_getUCAVersion(c, version);
    info.guidCustomVersion.D1 = pack(version);
    ucol_close(c);
    u_getUnicodeVersion(version);
    info.dwDefinedVersion = pack(version);
    info.dwEffectiveId = qxFindLocaleInfo(resolved) ? resolved : 0;
    return true;
}

} // namespace

bool qxGetNLSVersionInfo(uint32_t locale, TqxNLSVersionInfoEx& info) {
    const uint32_t resolved = qxResolveLocale(locale);
    TNLSVersions& versions = nlsVersions();
    {
        std::lock_guard hold(versions.lock);
        for (const auto& [known, version] : versions.known)
            if (known == resolved) {
                info = version;
                return true;
            }
    }
    // A locale whose collation cannot be had is asked again next time.
    if (!findNLSVersionInfo(resolved, info))
        return false;
    // The lock was not held during the ICU calls, so two threads that both missed may each add the
    // same locale; the search takes the first entry.
    std::lock_guard hold(versions.lock);
    versions.known.emplace_back(resolved, info);
    return true;
}

std::u16string_view qxGlobalObjectNamePrefix() {
    return u"Global\\";
}
std::u16string_view qxLocalObjectNamePrefix() {
    return u"Local\\";
}

// ---- Hooks
// ----------------------------------------------------------------------------------------

namespace {
std::atomic<TqxDatabaseHook> gDatabaseHook{nullptr};
}

void qxSetDatabaseHook(TqxDatabaseHook hook) {
    gDatabaseHook.store(hook);
}

int32_t qxCallDatabaseHook(void* database) {
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // changes the hook in between.
    if (const TqxDatabaseHook hook = gDatabaseHook.load())
        return hook(database);
    return static_cast<int32_t>(0x80004001u);
}
