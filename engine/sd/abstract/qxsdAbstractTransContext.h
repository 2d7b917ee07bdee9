// Transaction contexts: where the transactions of a session's databases run.
//
// TqxBaseTransContext declares the six transaction operations; a transaction
// context (TqxAbstractTransContext) implements them in the server, and a
// database (qxsdAbstractDatabase.h) is itself one that forwards them to the
// context it uses. Several databases of a session may share one context and
// with it one transaction; a database opened without one makes its own.
//
// The operations answer an engine error code (0 is success);
// qxeNoTransactionInProgress "No user transaction is currently in progress."
// tells a caller that nothing runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "engine/ll/threads/qxllSync.h"
#include "engine/sd/abstract/qxsdServerObject.h"

class TqxAbstractSession;
class TqxAbstractDatabase;
class TqxAbstractCursor;

class TqxBaseTransContext : public TqxAbstractTimeoutObject {
    QX_CLASS(TqxBaseTransContext, TqxAbstractTimeoutObject)
public:
    // Starts a transaction, nested one level deeper when one runs; aFailSafe
    // asks for a fail-safe transaction, aSnapShot for a read-only snapshot.
    virtual uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) = 0;
    // The same, taking the table locks of the cursors' tables at once.
    virtual uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                          std::span<TqxAbstractCursor* const> aCursors) = 0;
    // Commits / rolls back the innermost level.
    virtual uint32_t TransactionCommit() = 0;
    virtual uint32_t TransactionRollback() = 0;
    // Marks the running transaction corrupt: its commit then fails
    // (qxeCorruptTransaction) and only a rollback is left.
    virtual uint32_t TransactionCorrupted() = 0;
    // 0 for the outermost level, one more per nested level; aTransLevel is
    // left alone without a transaction.
    virtual uint32_t TransactionGetLevel(int32_t& aTransLevel) = 0;

protected:
    using TqxAbstractTimeoutObject::TqxAbstractTimeoutObject;
};

class TqxAbstractTransContext : public TqxBaseTransContext {
    QX_CLASS(TqxAbstractTransContext, TqxBaseTransContext)
public:
    // Shares the session's lock and joins the session's list.
    TqxAbstractTransContext(TqxAbstractSession* aSession, uint32_t aTimeout);
    // Leaves the session's list; every database still using the context gets
    // one of its own.
    ~TqxAbstractTransContext() override;

    TqxAbstractTransContext* SessionPrev() const { return atcSessionPrev; }
    TqxAbstractTransContext* SessionNext() const { return atcSessionNext; }
    // Failed was called: the transaction was rolled back by force.
    bool IsFailed() const { return atcFailed.load(); }

    // Rolls back every level of the running transaction; nothing here.
    virtual void atcForceRollback() {}

    // ---- The steps behind the public operations, for callers that hold
    // the session lock and the thread's deadline already (the SQL engine) ----
    // Starts a transaction, or a nested level when one runs. aNoMoreNested
    // closes the new level to further nesting; aForceNested nests even where
    // the running level would fold the start into itself;
    // aOverrideForceFailsafe lets aFailSafe hold against a context that
    // forces fail-safe transactions. Here: TransactionStart.
    virtual uint32_t stcTransactionStart(bool aFailSafe, bool aSnapShot,
                                         bool aOverrideForceFailsafe, bool aNoMoreNested,
                                         bool aForceNested);
    // The same, taking the table locks of the cursors' tables at once. Here:
    // TransactionStartWith.
    virtual uint32_t stcTransactionStartWith(bool aFailSafe, bool aSnapShot,
                                             std::span<TqxAbstractCursor* const> aCursors,
                                             bool aOverrideForceFailsafe, bool aNoMoreNested,
                                             bool aForceNested);
    // Here: TransactionCommit / TransactionRollback.
    virtual uint32_t stcTransactionCommit();
    virtual uint32_t stcTransactionRollback();
    // A transaction runs / the running one is a read-only snapshot; false
    // here.
    virtual bool stcInTransaction() const { return false; }
    virtual bool stcInSnapshot() const { return false; }
    // Whether a statement that only reads through this context (what it
    // writes goes to tables of their own transactions) may read in the
    // running transaction's current level instead of a nested level of its
    // own: a transaction runs that a start would not refuse, and nobody
    // hears its levels start and end. False here.
    virtual bool stcReadsMayJoinLevel() const { return false; }
    // Marks the context failed and forces a rollback; the context stays
    // usable for new transactions.
    virtual void Failed();

    // Adds "Session" and "AttachedDatabases" ("None", "One" or "Multiple").
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    // Answers the path element "<TransContext>" (itself).
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;

protected:
    // The inherited step, then Failed.
    void PrepareDestroy() override;
    TqxCountedObject asoCountedAs() const override { return coTransContext; }

private:
    friend class TqxAbstractSession;
    friend class TqxAbstractDatabase;

    std::atomic<bool> atcFailed{false};
    TqxAbstractTransContext* atcSessionPrev = nullptr;
    TqxAbstractTransContext* atcSessionNext = nullptr;
    mutable TqxPadlock atcDatabasesPadlock;
    TqxAbstractDatabase* atcDatabasesHead = nullptr;
    TqxAbstractDatabase* atcDatabasesTail = nullptr;
};
