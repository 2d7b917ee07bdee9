// The allocator's start in a process of its own, for the shared instance's
// tests:
//   qxllMemoryManager_child library   with the optional allocator library on
//       the library path: its copy must start the instance and this program
//       use it (exit 0; 2 not loaded, 3 another table, 4 this copy started
//       one, 5 a block refused across the copies);
//   qxllMemoryManager_child start     only starts the allocator (exit 0).
#include <dlfcn.h>

#include <cstring>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxllMemoryManagerImpl.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 1;
    void* own = qxAllocMem(100);
    if (std::strcmp(argv[1], "start") == 0) {
        qxFreeMem(own);
        return 0;
    }
    if (std::strcmp(argv[1], "library") != 0)
        return 1;
    void* library = dlopen("libqxmman.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return 2;
    const auto table = reinterpret_cast<const void* (*)()>(dlsym(library, "SecondCopyTable"));
    const auto created = reinterpret_cast<bool (*)()>(dlsym(library, "SecondCopyCreated"));
    const auto release = reinterpret_cast<bool (*)(void*)>(dlsym(library, "SecondCopyFree"));
    if (table == nullptr || created == nullptr || release == nullptr)
        return 2;
    if (table() != qxmmSharedEntries())
        return 3;
    if (qxmmCreatedSharedInstance() || !created())
        return 4;
    // A block of this program's given back through the library's copy.
    return release(own) ? 0 : 5;
}
