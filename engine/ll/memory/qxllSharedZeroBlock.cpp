#include "engine/ll/memory/qxllSharedZeroBlock.h"

#include <sys/mman.h>

#include "engine/ll/memory/qxllMemoryManager.h"

namespace {

// A private anonymous mapping reads as zeros; without write permission a
// stray write is caught by the processor instead of spreading garbage.
class SharedZeroBlock {
public:
    SharedZeroBlock() {
        void* p =
            ::mmap(nullptr, qxSharedZeroBlockSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            qxRaiseOutOfMemory();
        block_ = static_cast<const uint8_t*>(p);
    }
    ~SharedZeroBlock() { ::munmap(const_cast<uint8_t*>(block_), qxSharedZeroBlockSize); }

    const uint8_t* Block() const { return block_; }

private:
    const uint8_t* block_;
};

} // namespace

const uint8_t* qxSharedZeroBlock() {
    static const SharedZeroBlock block;
    return block.Block();
}
