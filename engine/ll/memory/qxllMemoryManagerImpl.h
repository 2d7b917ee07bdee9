// The allocator instance of the process and its table of entry points.
//
// One allocator serves the whole process: the first use starts it (region,
// chunk and item layers, the table, the hook library, the status page and the
// clean-up thread) and publishes its table; every user reaches it through the
// table, whose entries the memory hook may replace.
//
// The memory hook is an optional shared library, named by the environment
// variable "OrbelleMM5Hook" or found beside the program as the program's file
// name with "_OrbelleMM5Hook.so" in place of its extension. It is used only
// when all sixteen of its entries (qxmmHookEntryNames) resolve; its functions
// have the C signatures of TqxMemoryHook. Before-hooks get the arguments by
// address and may change them; after-hooks get the arguments and the result.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class TqxChunkClass;
struct TqxMemoryStatus;

struct TqxMemoryManagerEntries {
    void* (*mmGet)(size_t size);                                // 1
    int (*mmFree)(void* p);                                     // 2: 0, or not ours
    void* (*mmResize)(void* p, size_t size);                    // 3
    uint32_t (*mmPoolHandle)(uint32_t itemSize);                // 4
    uint32_t (*mmAllocationSize)(void* p);                      // 5: always 0
    void (*mmMemoryStatus)(TqxMemoryStatus& status);            // 6
    TqxChunkClass* mmCommittedClasses[6];                       // 7-12
    const void* mmStatusPage;                                   // 13
    TqxChunkClass* mmPhysicalClasses[6];                        // 14-19
    void* (*mmCommittedTake)(TqxChunkClass* c);                 // 20
    bool (*mmCommittedGiveBack)(TqxChunkClass* c, void* block); // 21
    void* (*mmPhysicalTake)(TqxChunkClass* c);                  // 22
    bool (*mmPhysicalGiveBack)(TqxChunkClass* c, void* block);  // 23
    void* (*mmPoolTake)(uint32_t handle);                       // 24
    int (*mmPoolGiveBack)(uint32_t handle, void* item);         // 25
    uint32_t mmPhysicalAvailable;                               // 26: 0
    uint32_t mmPhysicalSupported;                               // 27: 0
    void* (*mmCommittedTakeByIndex)(int index);                 // 28
    bool (*mmCommittedGiveBackByAddress)(void* block);          // 29
    void* (*mmMapPhysical)(void* block);                        // 30
    bool (*mmUnmapPhysical)(void* block, void* mapping);        // 31
    void* mmNotUsed[4];                                         // 32-35
    int32_t (*mmAddReference)();                                // 36
    int32_t (*mmRelease)();                                     // 37
    void* mmPhysicalAllocation;                                 // 38: not present
    void* mmPhysicalRelease;                                    // 39: not present
    uint32_t (*mmCleanNow)();                                   // 40
    const void* mmPressureWords[2];                             // 41, 42
    uint32_t (*mmIdle)();                                       // 43: not present
    std::atomic<int32_t>* mmClearOnFree;                        // 44
    const char* mmReservedText;                                 // 45
    void* mmReserved;                                           // 46
};

// The memory hook's functions. A hook library knows no class of ours: a
// block pool reaches it as an opaque pointer, and it is called through
// exactly the types it defines.
struct TqxMemoryHook {
    void (*BeforeGetMem)(size_t* size);
    void (*AfterGetMem)(size_t* size, void** result);
    void (*BeforeFreeMem)(void** p);
    void (*BeforeReallocMem)(void** p, size_t* size);
    void (*AfterReallocMem)(void** p, size_t* size, void** result);
    void (*BeforeGetAllocSize)(void** p);
    void (*AfterGetAllocSize)(void** p, uint32_t* result);
    void (*AfterBlockPoolCommittedAlloc)(void** pool, void** result);
    void (*BeforeBlockPoolCommittedDispose)(void** pool, void** block);
    void (*AfterBlockPoolCommittedLargeAlloc)(void** pool, void** result);
    void (*BeforeBlockPoolCommittedLargeDispose)(void** pool, void** block);
    void (*AfterBlockPoolPhysicalAlloc)(void** pool, void** result);
    void (*BeforeBlockPoolPhysicalDispose)(void** pool, void** block);
    void (*BeforeGetPool)(uint32_t* size);
    void (*AfterMemoryPoolAlloc)(uint32_t* handle, void** result);
    void (*BeforeMemoryPoolDispose)(uint32_t* handle, void** item);
};

// The export names, in the order of TqxMemoryHook's members.
extern const char* const qxmmHookEntryNames[16];

// Loads the hook library at path and resolves its entries into hook; false
// (and the library not kept) unless all sixteen resolve.
bool qxmmLoadHookLibrary(const char* path, TqxMemoryHook& hook);
// The table with entries 1-5 and 20-25 replaced by versions that call hook
// (which must stay valid while the table is used).
TqxMemoryManagerEntries qxmmHookedEntries(const TqxMemoryManagerEntries& plain,
                                          const TqxMemoryHook* hook);

// The shared instance: the first copy of the allocator in a process (the
// program's, or that of the optional allocator library "libqxmman.so",
// loaded first when it can be found) starts the allocator and publishes its
// table in the POSIX shared-memory object "/" + qxmmSharedInstanceName(pid);
// a later copy in the same process (a shared library that links its own)
// finds it and uses that table, so that the whole process has one allocator.
// The creating copy removes the name at its end; a start removes the names
// of this user's processes that are gone (killed before their end).
//
// The name for process aPid: "__OrbelleMM6__" and the id's four bytes, lowest
// first, each as two upper-case hexadecimal digits.
std::string qxmmSharedInstanceName(uint32_t aPid);
// Whether this copy of the allocator started the process's instance (false:
// it uses another copy's). The chunk, region and item managers below are
// the creating copy's only.
bool qxmmCreatedSharedInstance();

// Starts the process's allocator on first use and adds this module's
// reference; the table.
const TqxMemoryManagerEntries* qxmmModuleStart();
// Gives this module's reference back; the last one stops the clean-up thread.
void qxmmModuleEnd();
// The table of the process; nullptr before the allocator starts.
const TqxMemoryManagerEntries* qxmmSharedEntries();
// This module's copy of the table, the allocator started on first use.
const TqxMemoryManagerEntries& qxmmEntries();

// The chunk managers of the process (started with the allocator).
class TqxChunkManager;
TqxChunkManager& qxmmCommittedChunks();
class TqxRegionManager;
TqxRegionManager& qxmmRegions();
// True while the clean-up thread runs.
bool qxmmCleanupThreadRunning();
