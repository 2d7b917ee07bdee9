// A memory hook library for the allocator's tests: every entry counts its
// calls, and BeforeGetMem adds 8 bytes to each request.
#include <cstddef>
#include <cstdint>

namespace {
int gCalls[16];
}

extern "C" {
// The calls of entry i (in the order of the export names).
int HookCalls(int i) {
    return gCalls[i];
}

void BeforeGetMem(size_t* size) {
    ++gCalls[0];
    *size += 8;
}
void AfterGetMem(size_t*, void**) {
    ++gCalls[1];
}
void BeforeFreeMem(void**) {
    ++gCalls[2];
}
void BeforeReallocMem(void**, size_t*) {
    ++gCalls[3];
}
void AfterReallocMem(void**, size_t*, void**) {
    ++gCalls[4];
}
void BeforeGetAllocSize(void**) {
    ++gCalls[5];
}
void AfterGetAllocSize(void**, uint32_t*) {
    ++gCalls[6];
}
void AfterBlockPoolCommittedAlloc(void**, void**) {
    ++gCalls[7];
}
void BeforeBlockPoolCommittedDispose(void**, void**) {
    ++gCalls[8];
}
void AfterBlockPoolCommittedLargeAlloc(void**, void**) {
    ++gCalls[9];
}
void BeforeBlockPoolCommittedLargeDispose(void**, void**) {
    ++gCalls[10];
}
void AfterBlockPoolPhysicalAlloc(void**, void**) {
    ++gCalls[11];
}
void BeforeBlockPoolPhysicalDispose(void**, void**) {
    ++gCalls[12];
}
void BeforeGetPool(uint32_t*) {
    ++gCalls[13];
}
void AfterMemoryPoolAlloc(uint32_t*, void**) {
    ++gCalls[14];
}
void BeforeMemoryPoolDispose(uint32_t*, void**) {
    ++gCalls[15];
}
}
