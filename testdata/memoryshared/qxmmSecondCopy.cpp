// A shared library with a copy of the engine allocator of its own, as a
// library of the program that links the engine's low-level library would
// have: its copy joins the instance the process started (or, loaded first
// as the optional allocator library "libqxmman.so", starts it). Built with
// hidden symbols, so that nothing of its copy binds to the program's.
#include <cstddef>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/memory/qxllMemoryManagerImpl.h"

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The copy starts with the library, as a library whose own objects are
// made when it loads.
__attribute__((constructor)) void startCopy() {
    qxmmEntries();
}

} // namespace

// The table this copy uses.
QX_EXPORT const void* SecondCopyTable() {
    return &qxmmEntries();
}

// Whether this copy started the process's instance.
QX_EXPORT bool SecondCopyCreated() {
    return qxmmCreatedSharedInstance();
}

QX_EXPORT void* SecondCopyAlloc(size_t aSize) {
    return qxAllocMem(aSize);
}

// False when the allocator refuses the block.
QX_EXPORT bool SecondCopyFree(void* aBlock) {
    try {
        qxFreeMem(aBlock);
        return true;
    } catch (const EInvalidPointer&) {
        return false;
    }
}
