#include "engine/sql/front/qxsqlLockContainer.h"

#include <memory>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/threads/qxllInterlocked.h"
#include "engine/ll/threads/qxllSync.h"

IqxSqlLockContainerRef TqxSqlLockContainer::Create() {
    TqxSqlLockContainer* container = TqxInterfacedObject::Create<TqxSqlLockContainer>();
    // The construction reference is gone: the counted reference keeps it.
    return IqxSqlLockContainerRef(container);
}

TqxSqlLockContainer::~TqxSqlLockContainer() {
    delete slcPadlock.exchange(nullptr);
}

// Made once: a thread that loses the race frees its own.
TqxPadlock& TqxSqlLockContainer::Padlock() {
    if (TqxPadlock* padlock = slcPadlock.load(std::memory_order_acquire))
        return *padlock;
    auto own = std::make_unique<TqxPadlock>();
    if (TqxPadlock* winner = qxLockedCompareExchangeObj(slcPadlock, own.get(), nullptr))
        return *winner;
    return *own.release();
}

void TqxSqlLockContainer::IncUse() {
    TqxPadlock& padlock = Padlock();
    padlock.Lock();
    slcInUse.fetch_add(1);
    padlock.Unlock();
}

void TqxSqlLockContainer::DecUse() {
    TqxPadlock* padlock = slcPadlock.load(std::memory_order_acquire);
    qxAssert(padlock != nullptr);
    padlock->Lock();
    const bool wasPositive = slcInUse.load() > 0;
    if (wasPositive)
        slcInUse.fetch_sub(1);
    padlock->Unlock();
    qxAssert(wasPositive);
}

void TqxSqlLockContainer::Lock() {
    Padlock().Lock();
}

void TqxSqlLockContainer::UnLock() {
    TqxPadlock* padlock = slcPadlock.load(std::memory_order_acquire);
    qxAssert(padlock != nullptr);
    padlock->Unlock();
}
