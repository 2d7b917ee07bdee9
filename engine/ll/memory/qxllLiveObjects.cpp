#include "engine/ll/memory/qxllLiveObjects.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using TqxLiveObjectMap = std::unordered_map<uint32_t, void*>;

// Up to this many nodes of ended registrations are kept for the next ones:
// objects made and freed in turn (a cursor per run of a query) then take
// and give back a node without the heap.
constexpr size_t kSpareNodes = 64;

struct TqxLiveObjects {
    TqxLiveObjects() { loSpare.reserve(kSpareNodes); }
    std::shared_mutex loLock;
    TqxLiveObjectMap loObjects;
    std::vector<TqxLiveObjectMap::node_type> loSpare;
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
        if (r.loSpare.empty()) {
            if (r.loObjects.try_emplace(r.loNext, object).second)
                return r.loNext++;
            continue;
        }
        TqxLiveObjectMap::node_type node = std::move(r.loSpare.back());
        r.loSpare.pop_back();
        node.key() = r.loNext;
        node.mapped() = object;
        auto placed = r.loObjects.insert(std::move(node));
        if (placed.inserted)
            return r.loNext++;
        r.loSpare.push_back(std::move(placed.node));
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
    TqxLiveObjectMap::node_type node = r.loObjects.extract(id);
    if (node.empty())
        return false;
    if (r.loSpare.size() < kSpareNodes)
        r.loSpare.push_back(std::move(node));
    return true;
}
