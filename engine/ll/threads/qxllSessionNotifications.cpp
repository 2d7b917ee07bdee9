/*
 * Keeps the parties to be told when a connection ends in a linked list, which gives the calling
 * order, and in a map, which finds an item by id and owns it. Both change together under one
 * padlock, made by the first Lock. Removal takes two steps: a thread claims an item by setting its
 * tick count to 0 under the padlock, then DestroyItem releases the notifier and unlinks the item.
 * Notifier code therefore runs while this thread has the padlock free.
 */
#include "engine/ll/threads/qxllSessionNotifications.h"

#include <chrono>

#include "engine/ll/memory/qxllLiveObjects.h"

namespace {

// Item ids are never handed out twice in a process (until the counter wraps),
// so a handle of a removed item cannot name a later one.
std::atomic<uint32_t> gNextItemID{1};

uint32_t tickCount() {
    using namespace std::chrono;
    // The cast below keeps the low 32 bits, so the count wraps after about 49.7 days: 4294967296
    // ms becomes 0 and is answered as 1.
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const auto tick = static_cast<uint32_t>(ms);
    // 0 marks an item being removed.
    return tick != 0 ? tick : 1;
}

} // namespace

TqxSessionNotifications::TqxSessionNotifications()
    : snID(qxRegisterLiveObject(static_cast<IqxSessionNotifications*>(this))) {}

TqxSessionNotifications::~TqxSessionNotifications() {
    // Disconnected takes the padlock, so it has to run before the padlock is destroyed.
    Disconnected();
    qxUnregisterLiveObject(snID);
    std::unique_ptr<TqxPadlock> padlock(snPadlock.exchange(nullptr));
}

void TqxSessionNotifications::Lock() {
    TqxPadlock::CreateAndLock(snPadlock, true);
}

void TqxSessionNotifications::Unlock() {
    snPadlock.load(std::memory_order_acquire)->Unlock();
}

TqxSessionNotifierHandle
TqxSessionNotifications::RegisterNotifier(IqxSessionNotifierPtr aNotifier) {
    if (!aNotifier)
        return {};
    auto owned = std::make_unique<TqxSessionNotifierItem>();
    TqxSessionNotifierItem* item = owned.get();
    item->sniTickCount = tickCount();
    item->sniParent = this;
    item->sniNotifier = std::move(aNotifier);
    uint32_t id;
    // fetch_add gives the old value: after 4294967295 comes 0, which the empty handle uses, so the
    // loop goes round once more and takes 1.
    do
        id = gNextItemID.fetch_add(1);
    while (id == 0);
    item->sniID = id;
    Lock();
    item->sniPrev = snTail;
    if (snTail)
        snTail->sniNext = item;
    else
        snHead = item;
    snTail = item;
    snItems.emplace(id, std::move(owned));
    Unlock();

    TqxSessionNotifierHandle handle;
    handle.snhNotifications = snID;
    handle.snhItem = id;
    handle.snhTickCount = item->sniTickCount;
    // For list 5, item 9 and tick count 1000 the check word is 996; a change to one field alone no
    // longer fits it.
    handle.snhCheck = handle.snhNotifications ^ handle.snhItem ^ handle.snhTickCount;
    return handle;
}

void TqxSessionNotifications::UnregisterNotifier(const TqxSessionNotifierHandle& aHandle) {
    if (aHandle.snhNotifications != snID ||
        aHandle.snhCheck != (aHandle.snhNotifications ^ aHandle.snhItem ^ aHandle.snhTickCount))
        return;
    TqxSessionNotifierItem* item = nullptr;
    Lock();
    const auto it = snItems.find(aHandle.snhItem);
    if (it != snItems.end() && it->second->sniTickCount == aHandle.snhTickCount &&
        aHandle.snhTickCount != 0) {
        item = it->second.get();
        // Claimed: a second unregistration finds a tick count of 0.
        item->sniTickCount = 0;
    }
    Unlock();
    if (item)
        DestroyItem(item);
}

void TqxSessionNotifications::DestroyItem(TqxSessionNotifierItem* aItem) {
    // The reference is released outside the padlock.
    aItem->sniNotifier.reset();
    Lock();
    if (aItem->sniPrev)
        aItem->sniPrev->sniNext = aItem->sniNext;
    else
        snHead = aItem->sniNext;
    if (aItem->sniNext)
        aItem->sniNext->sniPrev = aItem->sniPrev;
    else
        snTail = aItem->sniPrev;
    const auto it = snItems.find(aItem->sniID);
    // Taking the owner out of the map keeps the item alive past the erase; it is freed when the
    // method returns, after Unlock.
    std::unique_ptr<TqxSessionNotifierItem> owned = std::move(it->second);
    snItems.erase(it);
    Unlock();
}

void TqxSessionNotifications::Disconnected() {
    // Each round starts again at the head, because the list may change while the padlock is free
    // for the notifier's call.
    for (;;) {
        Lock();
        TqxSessionNotifierItem* item = snHead;
        // Skip items another thread is removing.
        while (item && item->sniTickCount == 0)
            item = item->sniNext;
        if (item)
            item->sniTickCount = 0;
        Unlock();
        if (!item)
            return;
        try {
            item->sniNotifier->Disconnected();
        } catch (...) {
        }
        DestroyItem(item);
    }
}

int TqxSessionNotifications::Count() {
    Lock();
    const int n = static_cast<int>(snItems.size());
    Unlock();
    return n;
}
