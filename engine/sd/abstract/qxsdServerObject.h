// Server objects: what every client of the engine holds.
//
//   TqxAbstractServerObject            identity (RemoteID), session, Close and
//                                      Free, instance paths, lookup by handle
//   > TqxExtendableServerObject        parent, name=value options, attached
//                                      engine extenders
//     > TqxLockedOptionsExtendableServerObject   options behind a padlock
//                                      (the server's folders and tables)
//     > TqxAbstractTimeoutObject       time-out and the shared session lock
//                                      (sessions, databases, transaction
//                                      contexts, cursors, statements)
//
// Public operations of server objects answer an engine error code (0 is
// success) and let no exception out: each sets the thread's time-out, takes the
// session lock and runs its work inside a guard that turns any exception into a
// code (asoConvertException), leaving the code's message in the thread's
// last-error slot. Only the lock's own refusals (qxeIllegalReentry,
// qxeInvalidHandle, qxeTimedOut) come before the guard and reach the caller as
// EqxBaseException.
//
// A server object is made with Create<T>(...), which runs its
// after-construction step (where an extender may refuse the object), and is
// released only with Free or Close. Its RemoteID is an id of the registry of
// live objects: handles that clients pass back are checked there
// (LookupByID), never by looking at memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"

class TqxPadlock;
class TStringList;
class TqxAbstractSession;
class TqxBaseServerEngine;
class TqxBaseEngineExtender;

// What engine extenders are told about, by operation.
enum TqxEngineAction : uint8_t {
    eaCreate,
    eaDestroy,
    eaChildCreate,
    eaChildDestroy,
    eaAliasAdd,
    eaAliasDelete,
    eaAliasModify,
    eaAliasGetList,
    eaAliasGetPath,
    eaCloseInactiveFolders,
    eaCloseInactiveTables,
    eaBuildPasswords,
    eaGetRegisteredClassList,
    eaTransactionStart,
    eaTransactionCommit,
    eaTransactionRollback,
    eaTableBuild,
    eaTablePack,
    eaTableBackup,
    eaTableRebuildIndex,
    eaTableRestructure,
    eaTableAddIndex,
    eaTableDropIndex,
    eaTableRename,
    eaTableRecover,
    eaTableVerifyChecksum,
    eaTableDelete,
    eaTableEmpty,
    eaTableExists,
    eaTableGetDictionary,
    eaTableGetList,
    eaGetChangedTables,
    eaOpenFile,
    eaOpenFiles,
    eaRecordGet,
    eaRecordInsert,
    eaRecordModify,
    eaRecordDelete,
    eaStatementPrepare,
    eaStatementExec,
    eaStatementSetParams,
    eaStatementGetParams,
};
inline constexpr int qxEngineActionCount = 42;
// Bit n stands for action n.
using TqxEngineActions = TqxSet<TqxEngineAction, qxEngineActionCount>;
inline constexpr TqxEngineActions qxAllEngineActions =
    TqxEngineActions::FromBits((uint64_t{1} << qxEngineActionCount) - 1);

// One argument of an extender notification: the operation's own values, in
// the operation's order.
using TqxVarRec = std::variant<bool, int64_t, double, std::u16string_view, TqxObject*, const void*>;
using TqxVarRecs = std::span<const TqxVarRec>;

// The objects whose number the engine keeps (TqxBaseServerEngine).
enum TqxCountedObject : uint8_t {
    coNone,
    coSession,
    coDatabase,
    coTransContext,
    coCursor,
    coStatement,
};

// The metaclass of server objects and extenders: named and ordered into the
// class tree, but never made by name.
class TqxServerObjectClass : public TqxClass {
public:
    TqxServerObjectClass(std::u16string_view aName, const TqxClass* aParent, std::nullptr_t)
        : TqxClass(aName, aParent) {}
    template <class Self>
    static std::nullptr_t FactoryFor() {
        return nullptr;
    }
};

class TqxAbstractServerObject : public TqxPersistent {
public:
    using ClassRefType = TqxServerObjectClass;
    QX_CLASS(TqxAbstractServerObject, TqxPersistent)
public:
    ~TqxAbstractServerObject() override;
    // Marks the object as being destroyed, ends its handle and runs
    // PrepareDestroy.
    void BeforeDestruction() override;

    // A new object: constructed, then its after-construction step; when that
    // step raises, the object is freed and the error passes on.
    template <class T, class... Args>
    static T* Create(Args&&... aArgs) {
        T* object = new T(static_cast<Args&&>(aArgs)...);
        TqxAbstractServerObject* base = object;
        try {
            base->AfterConstruction();
        } catch (...) {
            base->Free();
            throw;
        }
        return object;
    }

    // Releases the object: nothing for nullptr or an object already being
    // destroyed. The only way a server object goes.
    void Free();
    static void Free(TqxAbstractServerObject* aObject) {
        if (aObject)
            aObject->Free();
    }
    // Closes (frees) the object: 0 for nullptr, qxeIllegalReentry for an object
    // being destroyed; a failure of the release becomes its code.
    virtual uint32_t Close();
    static uint32_t Close(TqxAbstractServerObject* aObject) {
        return aObject ? aObject->Close() : 0;
    }

    // The session the object belongs to; nullptr for a session itself.
    TqxAbstractSession* Session() const { return asoSession; }
    bool Destroying() const { return asoDestroying.load(); }
    bool IsSession() const;
    // The object's handle: its id in the registry of live objects.
    virtual TqxBaseID RemoteID() const { return asoID; }
    virtual TqxThreadPriority RemoteThreadPriority() const { return 0; }
    virtual void SetRemoteThreadPriority(TqxThreadPriority) {}
    // The lowest engine version the object's peers understand: the session's,
    // else the engine's own.
    virtual int32_t MinVersion() const;

    // Writes "ClassName" and "Destroying".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    using TqxPersistent::QueryInterface;
    // E_NOINTERFACE unless a class implements the interface.
    virtual int32_t QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                   void** aInterface);
    virtual TqxBaseServerEngine* asoGetServerEngine() const { return nullptr; }
    // The engine's bseConvertException for this object; without an engine,
    // the plain conversion. Leaves the code and its message in the thread's
    // last-error slot.
    virtual uint32_t asoConvertException(std::exception_ptr aException);
    // The last step before the object is destroyed; nothing here.
    virtual void PrepareDestroy() {}

    // Checks a handle a client holds: 0 and the object when aBaseID names a
    // live object of aClass (or a class derived from it), not being destroyed,
    // of the session aSessionID (0 for a session looking itself up); otherwise
    // qxeInvalidHandle "Invalid handle to the function." and nullptr.
    static uint32_t LookupByID(const TqxClass& aClass, TqxSessionID aSessionID, TqxBaseID aBaseID,
                               TqxAbstractServerObject*& aBase);
    template <class T>
    static uint32_t LookupByID(TqxSessionID aSessionID, TqxBaseID aBaseID, T*& aBase) {
        TqxAbstractServerObject* found = nullptr;
        const uint32_t result = LookupByID(T::StaticClass(), aSessionID, aBaseID, found);
        aBase = static_cast<T*>(found);
        return result;
    }

    // Creates or finds an interface implementation named by a path of
    // elements separated by ".": "<Self>", "<Session>", any other first
    // element goes to the engine (bseCreateInstanceByName) with the whole
    // path. A missing rest means "<Self>". Subclasses answer their own
    // elements first.
    virtual int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                                      uint32_t aInterfaceID, void** aInterface);

protected:
    explicit TqxAbstractServerObject(TqxAbstractSession* aSession);

    // After the constructors of every class: nothing here.
    virtual void AfterConstruction() {}
    // The kind of object the engine counts this one as; coNone here.
    virtual TqxCountedObject asoCountedAs() const { return coNone; }
    // Adds the object to its engine's count; taken back once when its
    // destruction starts.
    void asoCountIn();
    void asoCountOut();

    std::atomic<bool> asoDestroying{false};
    TqxAbstractSession* asoSession;

private:
    void EndHandle();

    TqxBaseID asoID;
    std::atomic<bool> asoHandleEnded{false};
    // The engine the object is counted in, once counted, and as what.
    TqxBaseServerEngine* asoCountedIn = nullptr;
    TqxCountedObject asoCountedKind = coNone;
};

class TqxExtendableServerObject : public TqxAbstractServerObject {
    QX_CLASS(TqxExtendableServerObject, TqxAbstractServerObject)
public:
    ~TqxExtendableServerObject() override;
    // eaDestroy to the own extenders and eaChildDestroy to the parent's, then
    // PrepareDestroy.
    void BeforeDestruction() override;

    // The parent whose options this object inherits.
    virtual TqxExtendableServerObject* esoGetParent() const { return esoParent; }
    // A count, for the whole process, of the changes that can change an
    // effective option value: every option set or cleared on any object and
    // every change of an object's parent. A value read through
    // esoOptionGetEffective holds while the count is what it was before the
    // read, so a reader may keep it and look again only when it moved.
    static uint64_t esoOptionsChangeCount() {
        return esoChangeCount.load(std::memory_order_acquire);
    }
    static void esoOptionsChanged() { esoChangeCount.fetch_add(1, std::memory_order_acq_rel); }
    // The engine of the parent chain.
    TqxBaseServerEngine* asoGetServerEngine() const override;

    // Options: name=value lines, names compared without regard to case. Each
    // getter empties the value before it looks.
    //   own option removed (qxeObjectNotFound "Could not find object." when absent)
    virtual uint32_t esoOptionClear(std::u16string_view aName);
    //   own option set; an empty value removes it; 0
    virtual uint32_t esoOptionSet(std::u16string_view aName, std::u16string_view aValue);
    //   after every change; nothing here
    virtual void esoOptionChanged(std::u16string_view, std::u16string_view) {}
    //   own value, qxeObjectNotFound when absent
    virtual uint32_t esoOptionGet(std::u16string_view aName, std::u16string& aValue);
    //   the parent's effective value; qxeObjectNotFound without a parent
    virtual uint32_t esoOptionGetParent(std::u16string_view aName, std::u16string& aValue);
    //   own value, else the parent's effective one, up the whole chain
    virtual uint32_t esoOptionGetEffective(std::u16string_view aName, std::u16string& aValue);
    //   the list cleared, then the own lines
    virtual uint32_t esoOptionList(TStringList& aList);
    //   the parent's own lines (one level); nothing without a parent
    virtual uint32_t esoOptionListParent(TStringList& aList);
    //   own lines, then every name of the parent's own lines not yet present
    virtual uint32_t esoOptionListEffective(TStringList& aList);
    //   sets in aTarget every name of aSource that aTarget lacks
    virtual uint32_t esoOptionListMerge(TStringList& aTarget, const TStringList& aSource);
    // Asks each extender in turn until one answers S_OK; E_NOINTERFACE
    // without extenders.
    virtual int32_t esoCreateInstanceFromExtenders(uint32_t aClassID, void* aOuter,
                                                   uint32_t aInterfaceID, void** aInterface);

    // The public option operations: the eso forms.
    virtual uint32_t OptionClear(std::u16string_view aName);
    virtual uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue);
    virtual uint32_t OptionGet(std::u16string_view aName, std::u16string& aValue);
    virtual uint32_t OptionGetEffective(std::u16string_view aName, std::u16string& aValue);
    virtual uint32_t OptionList(TStringList& aList);
    virtual uint32_t OptionListEffective(TStringList& aList);

    // Tells the extenders interested in aAction, head to tail, and answers
    // the first non-zero answer (an extender's exception becomes its code);
    // 0 when none objects. Before an operation a non-zero answer cancels it
    // with that code; after it the answer is ignored.
    virtual uint32_t NotifyExtenders(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs);
    // Whether an extender attached now or before takes aAction (without
    // one, NotifyExtenders tells nobody of it).
    bool ExtendersTake(TqxEngineAction aAction) const {
        return TqxEngineActions::FromBits(esoExtendersActions.load()).Contains(aAction);
    }
    // Whether NotifyExtenders of aAction tells anyone: an extender that
    // takes it, or what a class's own NotifyExtenders tells besides. The
    // notices every object gives at its making and end are made only then.
    virtual bool esoTellsOf(TqxEngineAction aAction) const { return ExtendersTake(aAction); }
    uint32_t NotifyExtenders(TqxEngineAction aAction, bool aBefore,
                             std::initializer_list<TqxVarRec> aArgs = {}) {
        return NotifyExtenders(aAction, aBefore, TqxVarRecs(aArgs.begin(), aArgs.size()));
    }
    // The first attached extender of aExtenderClass or a class derived from
    // it; nullptr when none.
    TqxBaseEngineExtender* GetExtenderOfType(const TqxClass& aExtenderClass) const;
    template <class T>
    T* GetExtenderOfType() const {
        return static_cast<T*>(GetExtenderOfType(T::StaticClass()));
    }

    // Security checks are off while the counter of this object or of any
    // object up the parent chain is above 0.
    bool IgnoreSecurity() const;
    void BeginIgnoreSecurity() { esoIgnoreSecurity.fetch_add(1); }
    void EndIgnoreSecurity() { esoIgnoreSecurity.fetch_sub(1); }

    // Adds "Options".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    // Answers the whole path "<Extenders>" from the extenders.
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;

protected:
    // The object's session is the parent when that is a session, else the
    // parent's session.
    explicit TqxExtendableServerObject(TqxExtendableServerObject* aParent);

    // The engine is told of the new object, so that started monitors attach
    // their extenders; then the parent's extenders hear eaChildCreate and the
    // object's own eaCreate. A non-zero answer raises the engine's exception
    // class with that code. Then the object is counted.
    void AfterConstruction() override;
    // Passes PrepareDestroy to every extender; their exceptions are dropped.
    void PrepareDestroy() override;
    // The options as they are (nullptr while there are none); for the
    // subclasses that guard them.
    const TStringList* esoOptionsList() const { return esoOptions.get(); }

private:
    friend class TqxBaseEngineExtender;

    // The extender list, under its padlock (made on first use); taken before
    // a database's cursor and statement list padlocks, never after them
    // (qxsdAbstractDatabase.h).
    TqxPadlock& ExtendersLock();
    void AttachExtender(TqxBaseEngineExtender* aExtender);
    void DetachExtender(TqxBaseEngineExtender* aExtender);
    void FreeExtenders();
    [[noreturn]] void RaiseRefused(uint32_t aCode);
    static TqxAbstractSession* SessionOf(TqxExtendableServerObject* aParent);

    TqxExtendableServerObject* esoParent;
    std::atomic<TqxPadlock*> esoExtendersLock{nullptr};
    TqxBaseEngineExtender* esoExtendersHead = nullptr;
    TqxBaseEngineExtender* esoExtendersTail = nullptr;
    // The union of the attached extenders' actions; never shrinks.
    std::atomic<uint64_t> esoExtendersActions{0};
    std::unique_ptr<TStringList> esoOptions;
    std::atomic<int32_t> esoIgnoreSecurity{0};
    inline static std::atomic<uint64_t> esoChangeCount{1};
    // The engine told of the object's creation.
    TqxBaseServerEngine* esoToldEngine = nullptr;
};

// Options behind a padlock of their own: objects that several sessions share.
class TqxLockedOptionsExtendableServerObject : public TqxExtendableServerObject {
    QX_CLASS(TqxLockedOptionsExtendableServerObject, TqxExtendableServerObject)
public:
    ~TqxLockedOptionsExtendableServerObject() override;

    uint32_t esoOptionClear(std::u16string_view aName) override;
    uint32_t esoOptionSet(std::u16string_view aName, std::u16string_view aValue) override;
    uint32_t esoOptionGet(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t esoOptionList(TStringList& aList) override;
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    using TqxExtendableServerObject::TqxExtendableServerObject;

private:
    TqxPadlock& OptionsLock() const;

    mutable std::atomic<TqxPadlock*> loesoOptionsLock{nullptr};
};

// An object of a session, with a time-out and the session's lock.
class TqxAbstractTimeoutObject : public TqxExtendableServerObject {
    QX_CLASS(TqxAbstractTimeoutObject, TqxExtendableServerObject)
public:
    // The time-out of the object's public operations, in ms (0: none).
    uint32_t Timeout() const { return atoTimeout; }
    virtual void SetTimeout(uint32_t aTimeout) { atoTimeout = aTimeout; }
    // The session lock every object of the session shares.
    IqxSimpleLock* SessionLock() const { return atoLock.Get(); }

    // Closes the object under the session lock (a refusal of the lock is
    // raised); a session is failed permanently first, so that its clean-up
    // frees its children. A permanently failed session's objects are closed
    // without the lock.
    uint32_t Close() override;
    // The option operations under the session lock (a refusal is raised; an
    // exception of the work releases the lock and passes on).
    uint32_t OptionClear(std::u16string_view aName) override;
    uint32_t OptionSet(std::u16string_view aName, std::u16string_view aValue) override;
    uint32_t OptionGet(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t OptionGetEffective(std::u16string_view aName, std::u16string& aValue) override;
    uint32_t OptionList(TStringList& aList) override;
    uint32_t OptionListEffective(TStringList& aList) override;
    // Adds "Timeout".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    TqxAbstractTimeoutObject(TqxExtendableServerObject* aParent, uint32_t aTimeout);

    // The frame of a public operation: the thread's time-out from Timeout,
    // the session lock (its refusals raise), aWork inside a guard that turns
    // an exception into its code, then the lock left with the result (which
    // may turn a 0 into qxeTimedOut when the session was failed meanwhile).
    template <class Work>
    uint32_t atoRunLocked(Work&& aWork) {
        const IqxSimpleLockRef lock = atoLock;
        return atoRunUnder(lock.Get(), aWork);
    }
    // atoRunLocked for an operation that never frees its own object (reads,
    // moves, bookmarks): the lock is used through the object's reference,
    // which outlives the work, instead of a counted reference of its own for
    // every call (two locked operations). A permanently failed session whose
    // clean-up frees the object when the lock is left keeps the lock alive
    // itself until it is left.
    template <class Work>
    uint32_t atoRunLockedHeld(Work&& aWork) {
        return atoRunUnder(atoLock.Get(), aWork);
    }
    // The frame of both: aWork under aLock with the thread's time-out set.
    template <class Work>
    uint32_t atoRunUnder(IqxSimpleLock* aLock, Work& aWork) {
        atoSetThreadTimeout();
        qxAssert(aLock);
        aLock->Lock();
        uint32_t result;
        try {
            result = aWork();
        } catch (...) {
            result = asoConvertException(std::current_exception());
        }
        aLock->Unlock(result);
        return result;
    }
    // The lock without guard or time-out: a refusal raises, an exception of
    // aWork leaves the lock and passes on.
    template <class Work>
    uint32_t atoRunUnderLock(Work&& aWork) {
        const IqxSimpleLockRef lock = atoLock;
        return atoRunHolding(lock.Get(), aWork);
    }
    // The same under aLock, which the caller keeps alive while aWork runs.
    template <class Work>
    static uint32_t atoRunHolding(IqxSimpleLock* aLock, Work& aWork) {
        qxAssert(aLock);
        aLock->Lock();
        uint32_t result;
        try {
            result = aWork();
        } catch (...) {
            uint32_t ignored = 0;
            aLock->Unlock(ignored);
            throw;
        }
        aLock->Unlock(result);
        return result;
    }

    // Set by the session (its own lock) or taken from the parent.
    IqxSimpleLockRef atoLock;

private:
    void atoSetThreadTimeout() const;

    uint32_t atoTimeout;
};

// An instance path split at its first ".": the first element and the rest,
// "<Self>" when nothing follows.
struct TqxInstancePath {
    std::u16string_view head;
    std::u16string_view rest;
};
TqxInstancePath qxSplitInstancePath(std::u16string_view aName);

// Links aItem at the tail of a list of server objects threaded through aPrev/aNext members.
template <class T, class Prev, class Next>
void qxChainAppend(T*& aHead, T*& aTail, T* aItem, Prev aPrev, Next aNext) {
    aItem->*aPrev = aTail;
    aItem->*aNext = nullptr;
    if (aTail)
        aTail->*aNext = aItem;
    else
        aHead = aItem;
    aTail = aItem;
}

// Unlinks aItem from such a list.
template <class T, class Prev, class Next>
void qxChainRemove(T*& aHead, T*& aTail, T* aItem, Prev aPrev, Next aNext) {
    if (aItem->*aPrev)
        (aItem->*aPrev)->*aNext = aItem->*aNext;
    else if (aHead == aItem)
        aHead = aItem->*aNext;
    if (aItem->*aNext)
        (aItem->*aNext)->*aPrev = aItem->*aPrev;
    else if (aTail == aItem)
        aTail = aItem->*aPrev;
    aItem->*aPrev = nullptr;
    aItem->*aNext = nullptr;
}

// A server object as descriptions show it: its class and handle, or "nil".
std::u16string qxServerObjectText(const TqxAbstractServerObject* aObject);

// One alias of the engine: the name of a database folder and its path.
class TqxAliasDescriptor : public TqxObject {
public:
    TqxAliasDescriptor(std::u16string_view aAlias, std::u16string_view aPath)
        : adAlias(aAlias), adPath(aPath) {}
    std::u16string adAlias;
    std::u16string adPath;
};
