// The lock container that a statement and every query node inside its
// SELECT statements share: a padlock for the structures they share, made on
// first use, and an atomic use count that tells whether the tree is being
// bound or run (a lock node may be destroyed only while it is 0). It may be
// used from several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "engine/ll/memory/qxllMemoryManager.h"

class TqxPadlock;

class IqxSqlLockContainer {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // One more use; the padlock is made if needed.
    virtual void IncUse() = 0;
    // One use less; the padlock must exist and the count must not go below 0
    // (both asserted).
    virtual void DecUse() = 0;
    // Acquires the padlock (made if needed); UnLock releases it.
    virtual void Lock() = 0;
    virtual void UnLock() = 0;
    virtual int32_t UseCount() = 0;

protected:
    ~IqxSqlLockContainer() = default;
};

// A counted reference to an IqxSqlLockContainer.
class IqxSqlLockContainerRef {
public:
    IqxSqlLockContainerRef() = default;
    explicit IqxSqlLockContainerRef(IqxSqlLockContainer* aContainer) : container_(aContainer) {
        if (container_)
            container_->_AddRef();
    }
    IqxSqlLockContainerRef(const IqxSqlLockContainerRef& aOther)
        : IqxSqlLockContainerRef(aOther.container_) {}
    IqxSqlLockContainerRef(IqxSqlLockContainerRef&& aOther) noexcept
        : container_(std::exchange(aOther.container_, nullptr)) {}
    IqxSqlLockContainerRef& operator=(IqxSqlLockContainerRef aOther) noexcept {
        std::swap(container_, aOther.container_);
        return *this;
    }
    ~IqxSqlLockContainerRef() { Reset(); }

    void Reset() {
        if (IqxSqlLockContainer* c = std::exchange(container_, nullptr))
            c->_Release();
    }
    IqxSqlLockContainer* operator->() const { return container_; }
    IqxSqlLockContainer* Get() const { return container_; }
    explicit operator bool() const { return container_ != nullptr; }

private:
    IqxSqlLockContainer* container_ = nullptr;
};

class TqxSqlLockContainer final : public TqxInterfacedObject, public IqxSqlLockContainer {
public:
    // A new container with no padlock and no use.
    static IqxSqlLockContainerRef Create();

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    void IncUse() override;
    void DecUse() override;
    void Lock() override;
    void UnLock() override;
    int32_t UseCount() override { return slcInUse.load(std::memory_order_acquire); }

    // Frees the padlock.
    ~TqxSqlLockContainer() override;

private:
    friend class TqxInterfacedObject;
    TqxSqlLockContainer() = default;
    TqxPadlock& Padlock();

    std::atomic<TqxPadlock*> slcPadlock{nullptr};
    std::atomic<int32_t> slcInUse{0};
};
