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
    // The count is atomic: the padlock is made for the structures the
    // container guards, and no reader of the count takes it.
    Padlock();
    slcInUse.fetch_add(1, std::memory_order_acq_rel);
}

void TqxSqlLockContainer::DecUse() {
    qxAssert(slcPadlock.load(std::memory_order_acquire) != nullptr);
    int32_t count = slcInUse.load(std::memory_order_acquire);
    while (count > 0 &&
           !slcInUse.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel))
        ;
    qxAssert(count > 0);
}

void TqxSqlLockContainer::Lock() {
    Padlock().Lock();
}

void TqxSqlLockContainer::UnLock() {
    TqxPadlock* padlock = slcPadlock.load(std::memory_order_acquire);
    qxAssert(padlock != nullptr);
    padlock->Unlock();
}
