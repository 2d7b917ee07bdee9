#include "engine/ll/values/qxllTypes.h"
// What the engine asks of the operating system: handles, live objects,
// memory figures, collation versions, names of shared objects, and the
// database hook.
#pragma once

#include <cstdint>
#include <string_view>

// A handle of the operating system: a file descriptor here; 0 and -1 hold none.
using TqxHandle = intptr_t;
// Takes the handle out of the variable (a locked exchange with 0) and, unless
// it was 0 or -1, closes it; a failed close raises qxRaiseLastOSErrorUnknown.
void qxCloseHandleAndNil(TqxHandle& handle);
// As qxCloseHandleAndNil for an event (an eventfd), signalled before it is
// closed.
void qxSignalAndCloseEvent(TqxHandle& handle);

class TqxObject;
// The engine object registered in the live-object registry under id; false
// (and nullptr) when nothing is registered under it. Memory is never probed.
bool qxIsValidObject(uint32_t id, TqxObject*& object);

// The operating system's memory figures, in bytes.
struct TqxMemoryStatusEx {
    uint32_t dwLength = sizeof(TqxMemoryStatusEx);
    uint32_t dwMemoryLoad = 0; // percent of physical memory in use
    uint64_t ullTotalPhys = 0;
    uint64_t ullAvailPhys = 0;
    uint64_t ullTotalPageFile = 0; // physical memory and swap
    uint64_t ullAvailPageFile = 0;
    uint64_t ullTotalVirtual = 0; // the process's user address space
    uint64_t ullAvailVirtual = 0;
    uint64_t ullAvailExtendedVirtual = 0; // always 0
};
void qxGlobalMemoryStatus(TqxMemoryStatusEx& status);

// The collation version of a locale (32 bytes).
struct TqxNLSVersionInfoEx {
    uint32_t dwNLSVersionInfoSize = 0; // 32
    uint32_t dwNLSVersion = 0;         // ICU's collator version of the locale
    uint32_t dwDefinedVersion = 0;     // ICU's Unicode version
    uint32_t dwEffectiveId = 0;        // the locale; 0 when it is not a known one
    TGUID guidCustomVersion;           // ICU's collation algorithm version in D1
};
static_assert(sizeof(TqxNLSVersionInfoEx) == 32);
// Zero-fills the record and fills it for the locale; false when the locale's
// collation cannot be had.
bool qxGetNLSVersionInfo(uint32_t locale, TqxNLSVersionInfoEx& info);

// The prefixes of names of objects shared across sessions and within one.
std::u16string_view qxGlobalObjectNamePrefix();
std::u16string_view qxLocalObjectNamePrefix();

// ---- Hooks ------------------------------------------------------------------------------------

// A process-wide hook called for databases; nothing in this system sets it.
using TqxDatabaseHook = int32_t (*)(void* database);
void qxSetDatabaseHook(TqxDatabaseHook hook);
// The hook's result, or E_NOTIMPL (0x80004001) when none is set.
int32_t qxCallDatabaseHook(void* database);
