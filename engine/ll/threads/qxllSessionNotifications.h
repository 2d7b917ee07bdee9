// A session's notifier list: the parties that want to hear when the
// session's connection goes away, with tamper-checked handles.
//
// The list lives inside its session. A handle names the list and the item by
// ids that are never addresses; unregistering checks that the list is this
// one, that the check word fits, and that the item is still registered here
// with the same tick count, so stale, forged and foreign handles do nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/values/qxllTypes.h"

class TqxSessionNotifications;

// One registration.
struct TqxSessionNotifierItem : TqxObject {
    // The tick count (ms) when it was registered; 0 once it is being removed.
    uint32_t sniTickCount = 0;
    TqxSessionNotifications* sniParent = nullptr;
    TqxSessionNotifierItem* sniNext = nullptr;
    TqxSessionNotifierItem* sniPrev = nullptr;
    IqxSessionNotifierPtr sniNotifier;
    uint32_t sniID = 0;
};

class TqxSessionNotifications final : public IqxSessionNotifications {
public:
    TqxSessionNotifications();
    // Tells the remaining notifiers that the session went away.
    ~TqxSessionNotifications();
    TqxSessionNotifications(const TqxSessionNotifications&) = delete;
    TqxSessionNotifications& operator=(const TqxSessionNotifications&) = delete;

    // Links the notifier at the tail; nullptr registers nothing and gives
    // the all-zero handle.
    TqxSessionNotifierHandle RegisterNotifier(IqxSessionNotifierPtr aNotifier) override;
    void UnregisterNotifier(const TqxSessionNotifierHandle& aHandle) override;
    // Calls every notifier's Disconnected in registration order (errors
    // ignored) and empties the list.
    void Disconnected();
    int Count();

private:
    void Lock();
    void Unlock();
    // Releases the item's notifier, then unlinks and frees the item.
    void DestroyItem(TqxSessionNotifierItem* aItem);

    std::atomic<TqxPadlock*> snPadlock{nullptr};
    TqxSessionNotifierItem* snHead = nullptr;
    TqxSessionNotifierItem* snTail = nullptr;
    // The live items by id, under the padlock; they own the items.
    std::unordered_map<uint32_t, std::unique_ptr<TqxSessionNotifierItem>> snItems;
    uint32_t snID;
};
