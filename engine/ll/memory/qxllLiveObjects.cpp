#include "engine/ll/memory/qxllLiveObjects.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace {

struct TqxLiveObjects {
    std::shared_mutex loLock;
    std::unordered_map<uint32_t, void*> loObjects;
    uint32_t loNext = 1;
};

TqxLiveObjects& registry() {
    static TqxLiveObjects* objects = new TqxLiveObjects();
    return *objects;
}

} // namespace

uint32_t qxRegisterLiveObject(void* object) {
    TqxLiveObjects& r = registry();
    std::unique_lock lock(r.loLock);
    // After 2^32 registrations the ids wrap; skip 0 and those still in use
    // (one search of the table for an id that is free, as nearly all are).
    for (;; ++r.loNext) {
        if (r.loNext == 0)
            continue;
        if (r.loObjects.try_emplace(r.loNext, object).second)
            return r.loNext++;
    }
}

void* qxLookupLiveObject(uint32_t id) {
    TqxLiveObjects& r = registry();
    std::shared_lock lock(r.loLock);
    const auto it = r.loObjects.find(id);
    return it == r.loObjects.end() ? nullptr : it->second;
}

bool qxUnregisterLiveObject(uint32_t id) {
    TqxLiveObjects& r = registry();
    std::unique_lock lock(r.loLock);
    return r.loObjects.erase(id) != 0;
}
