// The session lock.
//
// All server objects of one session (the session, its databases, transaction
// contexts, cursors and statements) share one TqxSimpleLock through the
// interface IqxSimpleLock. A session serves one thread at a time: the lock is
// re-entrant for the thread that holds it and refuses any other thread at once
// with qxeIllegalReentry "System has been illegally re-entered." instead of
// letting it wait.
//
// Another thread may borrow an idle session's lock for a short piece of work
// on the session's objects (a table that another session needs asks an idle
// statement to let it go): TryBorrow takes it only while nobody is inside,
// and a thread of the session that asks for the lock meanwhile waits for
// EndBorrow instead of being refused. A borrow neither reports nor clears a
// failure: those stay for the session's own threads.
//
// Any thread may fail the session (Failed). The holder's cancel flag is set, so
// its next time-out check stops its work with qxeTimedOut; an operation that
// still ends well has its result turned into qxeTimedOut "Processing cancelled.
// Operation may have partially or fully succeeded" when the holder leaves. A
// failure that finds the session idle is reported once, by the next Lock. A
// permanent failure kills the session: every later Lock raises
// qxeInvalidHandle, and the session's clean-up runs once, as soon as nobody is
// inside.
//
// Holder id and nesting count change only by atomic operations. The holder
// and a failing thread meet at a small spinlock that guards the holder's
// cancel flag and the clean-up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/threads/qxllThreadActivity.h"
#include "platform/threads/qxpThreads.h"

class IqxSimpleLock {
public:
    virtual int32_t _AddRef() = 0;
    virtual int32_t _Release() = 0;
    // Enters the lock or raises EqxBaseException: qxeInvalidHandle when the
    // session failed permanently, qxeTimedOut "Processing cancelled" once after
    // a failure, qxeIllegalReentry while another thread is inside.
    virtual void Lock() = 0;
    // Leaves the lock (qxeIllegalReentry when the calling thread does not hold
    // it). The last leave turns a 0 in aResult into qxeTimedOut when the
    // session was failed meanwhile, and runs the clean-up of a permanently
    // failed session.
    virtual void Unlock(uint32_t& aResult) = 0;
    // Fails the session from any thread; aWait (with aPermanent) waits up to
    // 60000 ms for the clean-up to be reported done.
    virtual void Failed(bool aPermanent, bool aWait) = 0;
    // Enters the lock for the calling thread when nobody is inside, or when
    // the thread is inside already; false, with nothing changed, while
    // another thread is inside or once the session failed permanently.
    virtual bool TryBorrow() = 0;
    // TryBorrow, after waiting while another thread's borrow holds the lock
    // (false as TryBorrow's otherwise).
    virtual bool BorrowAfterBorrowers() = 0;
    // Leaves what a borrow entered; a permanent failure that came in
    // meanwhile has its clean-up run here.
    virtual void EndBorrow() = 0;
    virtual void SetFailedCleanupDone() = 0;
    virtual bool IsFailedPermanent() const = 0;

protected:
    ~IqxSimpleLock() = default;
};

// A counted reference to an IqxSimpleLock.
class IqxSimpleLockRef {
public:
    IqxSimpleLockRef() = default;
    explicit IqxSimpleLockRef(IqxSimpleLock* aLock) : lock_(aLock) {
        if (lock_)
            lock_->_AddRef();
    }
    IqxSimpleLockRef(const IqxSimpleLockRef& aOther) : IqxSimpleLockRef(aOther.lock_) {}
    IqxSimpleLockRef(IqxSimpleLockRef&& aOther) noexcept : lock_(std::exchange(aOther.lock_, {})) {}
    IqxSimpleLockRef& operator=(IqxSimpleLockRef aOther) noexcept {
        std::swap(lock_, aOther.lock_);
        return *this;
    }
    ~IqxSimpleLockRef() { Reset(); }

    void Reset() {
        if (IqxSimpleLock* lock = std::exchange(lock_, nullptr))
            lock->_Release();
    }
    IqxSimpleLock* operator->() const { return lock_; }
    IqxSimpleLock* Get() const { return lock_; }
    explicit operator bool() const { return lock_ != nullptr; }

private:
    IqxSimpleLock* lock_ = nullptr;
};

class TqxSimpleLock final : public TqxInterfacedObject, public IqxSimpleLock {
public:
    // The session's clean-up after a permanent failure; it is run once, on
    // whichever thread finds the session idle, and reports itself done with
    // SetFailedCleanupDone. Its exceptions are dropped.
    using TqxFailedCleanup = std::function<void()>;

    explicit TqxSimpleLock(TqxFailedCleanup aFailedCleanup);
    // Fails an assertion while a thread holds the lock.
    ~TqxSimpleLock() override;

    int32_t _AddRef() override { return TqxInterfacedObject::_AddRef(); }
    int32_t _Release() override { return TqxInterfacedObject::_Release(); }
    void Lock() override;
    void Unlock(uint32_t& aResult) override;
    void Failed(bool aPermanent, bool aWait) override;
    bool TryBorrow() override;
    bool BorrowAfterBorrowers() override;
    void EndBorrow() override;
    void SetFailedCleanupDone() override { slFailedCleanupDone.Set(); }
    bool IsFailedPermanent() const override { return slFailedPermanent.load(); }

    // The session's exception-hook information: the current activity of every
    // thread inside the lock. Filled by the session's thread.
    TqxThreadActivity& ExceptionHookInfo() { return slExceptionHookInfo; }
    // The thread inside (0 when none) and its nesting depth.
    uint32_t LockingThread() const { return slLockingThread.load(); }
    int32_t LockCount() const { return slLockCount.load(); }

private:
    // The refusals made before the lock is taken: qxeInvalidHandle and, unless
    // another thread is inside, qxeTimedOut. Asked at every entry, so the
    // usual answer (no failure) is read here, without a call.
    void CheckFailed(uint32_t aThread) {
        if (slFailedPermanent.load() || slFailed.load())
            RaiseFailed(aThread);
    }
    // The failure CheckFailed saw, raised unless it is another thread's.
    void RaiseFailed(uint32_t aThread);
    [[noreturn]] void RaiseReentered();
    void TakeSpinlock();
    void ReleaseSpinlock();
    // The last leave of aThread, its count already back at 0: restores its
    // cancel flag, runs a due clean-up or reports a failure into aResult (when
    // given), and frees the lock.
    void LeaveLast(uint32_t aThread, uint32_t* aResult);
    // Runs the clean-up once; called under the spinlock.
    void RunCleanupOnce();

    std::atomic<uint32_t> slLockingThread{0};
    // The thread whose borrow holds or is taking the lock (0 when none);
    // set before it takes the lock, cleared after it left it.
    std::atomic<uint32_t> slBorrower{0};
    std::atomic<int32_t> slLockCount{0};
    std::atomic<int32_t> slFailedSpinlock{0};
    // Under the spinlock: the holder's cancel flag and its value on entry.
    std::atomic<bool>* slFailedFlag = nullptr;
    bool slFailedOrg = false;
    std::atomic<bool> slFailed{false};
    std::atomic<bool> slFailedPermanent{false};
    TqxFailedCleanup slFailedCleanup;
    // Under the spinlock.
    bool slFailedCleanedup = false;
    TqxpEvent slFailedCleanupDone{true, false};
    TqxThreadActivity slExceptionHookInfo;
};
