// The abstract server engine: the component every client opens its sessions
// on.
//
// It keeps its sessions in a list behind a padlock (the stopping step frees
// them all), its monitors in a list portal (every extendable object it makes
// is shown to the started ones), and the number of sessions, databases,
// transaction contexts, cursors and statements alive, which its statistics
// show after "Uptime". Exceptions of its server objects are converted into
// codes here, with the engine's event log.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/components/qxllStateComponent.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/sd/abstract/qxsdServerObject.h"

class TqxAbstractSession;

// An exception class as a value: makes the exception of that class for a
// code (which takes the text the thread left for the code).
using TqxExceptionClass = std::exception_ptr (*)(uint32_t aCode);
template <class E>
std::exception_ptr qxExceptionOfClass(uint32_t aCode) {
    return std::make_exception_ptr(E(aCode));
}

class TqxBaseServerEngine;
class TqxBaseSqlEngine;

// Raises aCode with the exception class of aEngine (EqxBaseException without
// an engine); a text given replaces the code's own message.
[[noreturn]] void qxRaiseServerError(const TqxBaseServerEngine* aEngine, uint32_t aCode,
                                     std::u16string_view aText = {});

class TqxBaseServerEngine : public TqxStateComponent {
    QX_CLASS(TqxBaseServerEngine, TqxStateComponent)
public:
    explicit TqxBaseServerEngine(TqxComponent_BCB* aOwner);
    ~TqxBaseServerEngine() override;

    // Objects alive.
    int32_t SessionCount() const { return bseCounts[coSession].load(); }
    int32_t DatabaseCount() const { return bseCounts[coDatabase].load(); }
    int32_t TransContextCount() const { return bseCounts[coTransContext].load(); }
    int32_t CursorCount() const { return bseCounts[coCursor].load(); }
    int32_t StatementCount() const { return bseCounts[coStatement].load(); }
    // Counts an object of aKind in (+1) or out (-1).
    void bseCountObject(TqxCountedObject aKind, int32_t aDelta);

    virtual TGUID ServerGuid() const = 0;
    std::u16string ServerName() const { return bseGetServerName(); }

    // qxConvertException with the engine's event log (when logging is on),
    // aObject as the source of exception data and the object's MinVersion as
    // the peer version (the engine's own without an object).
    virtual uint32_t bseConvertException(std::exception_ptr aException,
                                         TqxAbstractServerObject* aObject);
    // The class of the exceptions the engine raises.
    virtual TqxExceptionClass bseExceptionClass() const = 0;
    // Tell every started monitor, under the monitor list's read lock.
    virtual void bseExtendableObjectCreated(TqxExtendableServerObject* aObject);
    virtual void bseExtendableObjectDestroyed(TqxExtendableServerObject* aObject);
    virtual std::u16string bseGetServerName() const = 0;
    // The extension of the engine's table files (the main file's); empty
    // here.
    virtual std::u16string bseTableExtension() const { return {}; }
    // "<ServerEngine>" (without regard to case): the engine's own instance
    // creation; otherwise every component depending on the engine whose name
    // is aName (any, for an empty name) is asked in turn until one answers
    // S_OK; E_NOINTERFACE when none does.
    virtual int32_t bseCreateInstanceByName(TqxSessionID aSession, std::u16string_view aName,
                                            uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                            void** aInterface);
    // When the last session has left the list (inside the sessions padlock);
    // nothing here.
    virtual void bseAllSessionsClosed() {}
    // The SQL engine linked to the server engine, or nullptr.
    virtual TqxBaseSqlEngine* bseSqlEngine() const { return nullptr; }
    // Around a statement's run in the server statement frame: begun, and
    // ended (aCompleted: it returned rather than raised); nothing here.
    virtual void bseStatementRunBegin() {}
    virtual void bseStatementRunEnd(bool) {}
    // SessionOpenEx for a client of the engine's own version.
    virtual uint32_t SessionOpen(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                                 std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                                 uint32_t aTimeout);
    virtual uint32_t SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                                   std::u16string_view aPassword,
                                   std::u16string_view aConnectedFrom, uint32_t aTimeout,
                                   int32_t aClientVersion) = 0;

    // A monitor that becomes (or stops being) a dependent joins (or leaves)
    // the monitor list.
    void AddDependent(TqxComponent* aComponent) override;
    void RemoveDependent(TqxComponent* aComponent) override;
    bool ShowsUptime() const override { return true; }
    // The component's statistics, then "Sessions", "Databases",
    // "Transaction Contexts", "Cursors", "Statements".
    void GetStatsCaptions(std::vector<std::u16string>& aList) const override;
    void GetStatsValues(std::vector<std::u16string>& aList) const override;

protected:
    // Frees every session, last first.
    void DoStop() override;

private:
    friend class TqxAbstractSession;

    TqxPadlock bseSessionsPadlock;
    TqxAbstractSession* bseSessionsHead = nullptr;
    TqxAbstractSession* bseSessionsTail = nullptr;
    TqxListPortal bseMonitors;
    // The monitors' count as the list had it after its last change (set
    // under the list's write hold): without one, an object's creation and
    // end take no hold of the list.
    std::atomic<int32_t> bseMonitorCount{0};
    // Sets bseMonitorCount from the list.
    void CountMonitors();
    std::atomic<int32_t> bseCounts[coStatement + 1] = {};
};
