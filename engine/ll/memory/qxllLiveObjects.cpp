#include "engine/ll/memory/qxllLiveObjects.h"

#include <mutex>
#include <vector>

#include "engine/ll/threads/qxllLeafLock.h"

namespace {

// The registrations in a table of open addressing: a slot's home is its
// id's low bits (ids are handed out in turn, so the live ones spread over
// the table), and a slot taken elsewhere lies past its home, with no free
// slot between. An id of 0 marks a free slot. An object made and freed
// at every run of a query registers and ends without the heap.
struct TqxLiveSlot {
    uint32_t id;
    void* object;
};

constexpr size_t kFirstSlots = 1024;

struct TqxLiveObjects {
    TqxLiveObjects() : loSlots(kFirstSlots, TqxLiveSlot{0, nullptr}) {}
    // A few probes of the table at a time (a registration, a look-up or an
    // end), made for every cursor a statement hands out.
    TqxLeafLock loLock;
    std::vector<TqxLiveSlot> loSlots; // a power of two of them
    size_t loCount = 0;
    uint32_t loNext = 1;

    size_t Mask() const { return loSlots.size() - 1; }
    // The slot of id, or the table's size when it is not registered.
    size_t Find(uint32_t aId) const {
        const size_t mask = Mask();
        for (size_t i = aId & mask;; i = (i + 1) & mask) {
            if (loSlots[i].id == aId)
                return i;
            if (loSlots[i].id == 0)
                return loSlots.size();
        }
    }
    // Places a registration whose id is not in the table.
    void Place(TqxLiveSlot aSlot) {
        const size_t mask = Mask();
        size_t i = aSlot.id & mask;
        while (loSlots[i].id != 0)
            i = (i + 1) & mask;
        loSlots[i] = aSlot;
    }
    // Twice the slots, every registration placed again.
    void Grow() {
        std::vector<TqxLiveSlot> old(loSlots.size() * 2, TqxLiveSlot{0, nullptr});
        old.swap(loSlots);
        for (const TqxLiveSlot& slot : old)
            if (slot.id != 0)
                Place(slot);
    }
    // Frees slot aAt, moving back each later slot of its run that may lie
    // there (its home not between the freed slot and where it lies).
    void Erase(size_t aAt) {
        const size_t mask = Mask();
        size_t hole = aAt;
        for (size_t j = (hole + 1) & mask; loSlots[j].id != 0; j = (j + 1) & mask) {
            const size_t home = loSlots[j].id & mask;
            const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
            if (!stays) {
                loSlots[hole] = loSlots[j];
                hole = j;
            }
        }
        loSlots[hole] = TqxLiveSlot{0, nullptr};
    }
};

TqxLiveObjects& registry() {
    static TqxLiveObjects* objects = new TqxLiveObjects();
    return *objects;
}

} // namespace

uint32_t qxRegisterLiveObject(void* object) {
    TqxLiveObjects& r = registry();
    std::lock_guard<TqxLeafLock> lock(r.loLock);
    // At most half the slots are taken: a search ends soon at a free one.
    if ((r.loCount + 1) * 2 > r.loSlots.size())
        r.Grow();
    // After 2^32 registrations the ids wrap; skip 0 and those still in use
    // (one search of the table for an id that is free, as nearly all are).
    const size_t mask = r.Mask();
    for (;; ++r.loNext) {
        const uint32_t id = r.loNext;
        if (id == 0)
            continue;
        size_t i = id & mask;
        while (r.loSlots[i].id != 0 && r.loSlots[i].id != id)
            i = (i + 1) & mask;
        if (r.loSlots[i].id == id)
            continue;
        r.loSlots[i] = TqxLiveSlot{id, object};
        ++r.loCount;
        ++r.loNext;
        return id;
    }
}

void* qxLookupLiveObject(uint32_t id) {
    if (id == 0)
        return nullptr;
    TqxLiveObjects& r = registry();
    std::lock_guard<TqxLeafLock> lock(r.loLock);
    const size_t at = r.Find(id);
    return at == r.loSlots.size() ? nullptr : r.loSlots[at].object;
}

bool qxUnregisterLiveObject(uint32_t id) {
    if (id == 0)
        return false;
    TqxLiveObjects& r = registry();
    std::lock_guard<TqxLeafLock> lock(r.loLock);
    const size_t at = r.Find(id);
    if (at == r.loSlots.size())
        return false;
    r.Erase(at);
    --r.loCount;
    return true;
}
