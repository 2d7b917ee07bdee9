/*
 * Runs the server side of the database engine: it holds the configuration, opens sessions through
 * a registered session class, and keeps a sorted list of open folders, through which their tables
 * are reached. Folders and tables that fall out of use go on two idle lists ordered by age, which
 * a timer thread trims. DoInitialize turns the settings into a buffer manager, DoStart starts the
 * timer, DoStop ends it and frees the folders, and DoDeactivate drops the buffer manager. Settings
 * therefore have to be in place while the engine is inactive, and the setters check for that. The
 * same settings travel through two storage forms, a named-key configuration and an ordered stream.
 */
#include "engine/server/engine/qxsrServerEngine.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/memory/qxllMemoryReservation.h"
#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/abstract/qxsrSqlEngineBase.h"
#include "engine/server/engine/qxsrAliasHandler.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"
#include "engine/storage/files/qxsrMemoryStatus.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// Compared for equality when a stream is loaded, so raising it makes streams written with the
// former number unreadable.
constexpr int32_t kEngineStreamVersion = 1;
constexpr int32_t kCleanupInterval = 1000;    // ms
constexpr int32_t kIdleFoldersKept = 16;      // folders cached beyond their idle time
constexpr double kFolderIdleDays = 2.0 / 3.0; // 16 hours
constexpr int32_t kIdleTablesKept = 256;      // tables cached beyond their idle time
constexpr double kTableIdleDays = 5.0 / 6.0;  // 20 hours
// The pause follows each failed attempt but the last, so 21 attempts sleep at most 20 times 50 ms,
// about one second.
constexpr int kCloseTablesAttempts = 21;      // of seCloseInactiveTables
constexpr auto kCloseTablesPause = std::chrono::milliseconds(50);
// The most numbered option keys a configuration is read or cleared for:
// there are 8 options, so more can only be damage.
constexpr int32_t kMaxOptionKeys = 1024;
constexpr int64_t kMB = 1048576;
// Temporary store sizes are counted in units of 3 MB, not in bytes or megabytes.
constexpr int64_t kTempStoreUnit = 3 * kMB;

// The position of a name is cast to and from the enumerator, so the order here has to follow
// TqxServerEngineOption. The names are also written to configurations and streams; a renamed one
// would no longer be recognised when old settings are read.
constexpr std::u16string_view kOptionNames[] = {
    u"seoReadOnly",  u"seoForceFailSafe", u"seoCloseInactiveFolders", u"seoCloseInactiveTables",
    u"seoInMemOnly", u"seoIsSecure",      u"seoVerifyTableNames",     u"seoCloseAllWhenInactive",
};
// Must match the number of entries in kOptionNames, because the loops over the options index that
// array up to this count.
constexpr int kOptionCount = 8;


// GetStatsValues pushes its numbers in this order, and the two lists are matched by position.
constexpr TqxResString kStatsCaptions[] = {
    {u"Executing Statements"}, {u"Executed Statements"}, {u"Active Folders"},
    {u"Inactive Folders"},     {u"Active Tables"},       {u"Inactive Tables"},
};

// Null until qxsrSetServerSessionClass is called. It is atomic so that it can be set on one thread
// while another opens a session.
std::atomic<TqxServerSessionClass> gSessionClass{nullptr};

// The option of that enumerator name (exactly), or false.
bool optionOfName(std::u16string_view aName, TqxServerEngineOption& aOption) {
    for (int i = 0; i < kOptionCount; ++i)
        if (kOptionNames[i] == aName) {
            aOption = static_cast<TqxServerEngineOption>(i);
            return true;
        }
    return false;
}

// Numbering starts at 1 in the callers: 1 gives "Options1", 12 gives "Options12". The bare key
// "Options" holds the bit form and does not collide.
std::u16string numberedKey(int32_t aNumber) {
    return u"Options" + qxUtf8ToUtf16(std::to_string(aNumber));
}

} // namespace

// The value indexes the array directly, so it has to be one of the eight enumerators.
std::u16string_view qxServerEngineOptionName(TqxServerEngineOption aOption) {
    return kOptionNames[aOption];
}

// Takes the larger of half the memory and what is left after a reserve of 2048 MB or 20 percent,
// whichever is more. With 16384 MB the reserve is 3276 and the result 13108. With 3000 MB the rest
// is only 952, so half, 1500, wins. On small machines the rest turns negative and half decides
// again.
int32_t qxsrDefaultMaxRAM(int64_t aTotalMB) {
    const int64_t half = aTotalMB / 2;
    const int64_t rest = aTotalMB - std::max<int64_t>(2048, aTotalMB * 2 / 10);
    return static_cast<int32_t>(std::clamp<int64_t>(std::max(half, rest), 0, INT32_MAX));
}

// The result is the smallest of three limits, in units of 3 MB: ten times the RAM figure, the free
// space, and the largest file the file system allows. With aMaxRAM 13108 the first is 131080;
// 307200 MB of free space gives 102400, which then wins. If the folder cannot be examined the
// result is 0.
int32_t qxsrDefaultTempStoreSize(const std::u16string& aFolder, int32_t aMaxRAM) {
    struct statvfs space {};
    if (::statvfs(qxUtf16ToUtf8(aFolder).c_str(), &space) != 0)
        return 0;
    int64_t size = int64_t(aMaxRAM) * 10;
    // f_bavail counts the blocks open to unprivileged processes and is measured in f_frsize units,
    // so the product is the free space in bytes.
    size = std::min<int64_t>(
        size, int64_t(uint64_t(space.f_bavail) * space.f_frsize / uint64_t(kTempStoreUnit)));
    // A file system that does not say how large a file may grow sets no limit.
    const uint64_t largest = qxCalcMaxFileSize(aFolder + u"/x");
    if (largest != 0)
        size = std::min<int64_t>(size, int64_t(largest / uint64_t(kTempStoreUnit)));
    return static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX));
}

// An empty TMPDIR is treated like an unset one; otherwise paths built from it would start at the
// root.
std::u16string qxsrSystemTempPath() {
    const char* dir = std::getenv("TMPDIR");
    return qxUtf8ToUtf16(dir != nullptr && *dir != 0 ? dir : "/tmp");
}

// Has to be called before the first session is opened; until then seSessionCreate answers
// qxeCapabilityNotSupported.
void qxsrSetServerSessionClass(TqxServerSessionClass aClass) {
    gSessionClass.store(aClass);
}

// ---- Construction -------------------------------------------------------------

TqxServerEngine::TqxServerEngine(TqxComponent_BCB* aOwner) : TqxBaseServerEngine(aOwner) {
    // If no GUID can be made the field is set to all zeros, so it never keeps a partly filled
    // value.
    if (!qxCreateGuid(seServerGuid))
        seServerGuid = TGUID{};
    seFolders.SetSorted(true);
    seFolders.SetDuplicates(dupError);
    // Keys are canonical paths (realpath). On a case-sensitive file system a
    // folder named in another case is another folder, so keys compare exactly.
    seFolders.SetCaseSensitive(true);
    // During construction this call reaches the version of seCreateAliasHandler in this class, not
    // one from a derived class. A derived engine that wants another handler has to set it
    // afterwards.
    SetAliasHandler(seCreateAliasHandler());
}

// The SQL engine belongs to someone else and is merely unlinked, while the alias handler is owned
// here and is freed as well.
TqxServerEngine::~TqxServerEngine() {
    // The component's destruction has stopped and deactivated the engine.
    if (seSqlEngine != nullptr)
        UnlinkComponents(seSqlEngine);
    if (seAliasHandler != nullptr) {
        UnlinkComponents(seAliasHandler.get());
        seAliasHandler.reset();
    }
}

TqxOwnedComponent<TqxBaseAliasHandler> TqxServerEngine::seCreateAliasHandler() {
    return TqxOwnedComponent<TqxBaseAliasHandler>(new TqxSimpleAliasHandler(nullptr));
}

// Takes over ownership of the handler; null is allowed and leaves the engine without one. The old
// handler is unlinked before it is freed, so that its destruction does not find this engine still
// linked to it.
void TqxServerEngine::SetAliasHandler(TqxOwnedComponent<TqxBaseAliasHandler> aHandler) {
    if (aHandler == seAliasHandler)
        return;
    CheckInactive();
    if (seAliasHandler != nullptr) {
        UnlinkComponents(seAliasHandler.get());
        seAliasHandler.reset();
    }
    seAliasHandler = std::move(aHandler);
    if (seAliasHandler != nullptr) {
        seAliasHandler->SetDisplayName(u"Aliases");
        // An engine named Main gets a handler named Main_AliasHandler, and an unnamed engine an
        // unnamed handler. SetName repeats this rule when the engine is renamed.
        seAliasHandler->SetName(Name().empty() ? std::u16string() : Name() + u"_AliasHandler");
        LinkComponents(seAliasHandler.get());
    }
}

// ---- Properties ---------------------------------------------------------------

void TqxServerEngine::SetMaxRAM(int32_t aValue) {
    // An unchanged value returns before CheckInactive, so assigning the current value is accepted
    // even while the engine is active. The setters for the temporary store, the SQL engine and the
    // table extension do the same.
    if (aValue == seMaxRAM)
        return;
    CheckInactive();
    // Zero or less asks DoInitialize to work out a limit from the machine's memory. The value is
    // handed to the buffer manager there, which is why it may not change while the engine is
    // active.
    seMaxRAM = aValue;
}

void TqxServerEngine::SetTempStorePath(std::u16string_view aValue) {
    if (aValue == seTempStorePath)
        return;
    CheckInactive();
    seTempStorePath = aValue;
}

void TqxServerEngine::SetTempStoreSize(int32_t aValue) {
    if (aValue == seTempStoreSize)
        return;
    CheckInactive();
    // A negative size asks DoInitialize for a computed one. Zero is taken literally here, unlike
    // in SetMaxRAM.
    seTempStoreSize = aValue;
}

// The engine is linked but not owned. The link lets ProcessNotification clear the pointer when the
// SQL engine is destroyed first.
void TqxServerEngine::SetSqlEngine(TqxBaseSqlEngine* aValue) {
    if (aValue == seSqlEngine)
        return;
    CheckInactive();
    if (seSqlEngine != nullptr)
        UnlinkComponents(seSqlEngine);
    seSqlEngine = aValue;
    if (seSqlEngine != nullptr)
        LinkComponents(seSqlEngine);
}

void TqxServerEngine::SetServerName(std::u16string_view aValue) {
    // There is no test for an equal value here or in SetOptions, so even an unchanged value needs
    // an inactive engine.
    CheckInactive();
    seServerName = aValue;
}

void TqxServerEngine::SetOptions(TqxServerEngineOptions aValue) {
    CheckInactive();
    seOptions = aValue;
}

void TqxServerEngine::SetTableExtension(std::u16string_view aValue) {
    if (aValue == seTableExtension)
        return;
    CheckInactive();
    // Checked before the assignment, so a rejected extension leaves the old one in place.
    CheckError(qxCheckIdentifier(aValue, qxeInvalidFileExtension, false, false));
    seTableExtension = aValue;
}

// ---- The engine contract ------------------------------------------------------

TqxExceptionClass TqxServerEngine::bseExceptionClass() const {
    return &qxExceptionOfClass<EqxServerEngineException>;
}

// Two names in angle brackets are reserved and compared without regard to case. The first is
// passed on to the alias handler, or answered with qxE_NOINTERFACE when there is none; the second
// is not implemented. Other names go to the base class.
int32_t TqxServerEngine::bseCreateInstanceByName(TqxSessionID aSession, std::u16string_view aName,
                                                 uint32_t aClassID, void* aOuter,
                                                 uint32_t aInterfaceID, void** aInterface) {
    if (qxSameNameIC(aName, u"<AliasHandler>")) {
        if (seAliasHandler == nullptr)
            return qxE_NOINTERFACE;
        return seAliasHandler->qxcCreateInstance(aSession, aClassID, aOuter, aInterfaceID,
                                                 aInterface);
    }
    if (qxSameNameIC(aName, u"<Registry>"))
        return qxE_NOTIMPL;
    return TqxBaseServerEngine::bseCreateInstanceByName(aSession, aName, aClassID, aOuter,
                                                        aInterfaceID, aInterface);
}

void TqxServerEngine::bseAllSessionsClosed() {
    if (seOptions.Contains(seoCloseAllWhenInactive)) {
        // Tables go first because they are reached by walking the folder list, which the second
        // call shortens. The result codes of both calls are dropped.
        seCloseInactiveTables();
        seCloseInactiveFolders();
    }
}

uint32_t TqxServerEngine::SessionOpenEx(TqxAbstractSession*& aSession,
                                        std::u16string_view aUserName,
                                        std::u16string_view aPassword,
                                        std::u16string_view aConnectedFrom, uint32_t aTimeout,
                                        int32_t aClientVersion) {
    // Cleared first so that the caller holds null on a refusal. CheckStarted and TimeoutSet stand
    // outside the try block, so their exceptions reach the caller, while those raised during
    // creation become a result code.
    aSession = nullptr;
    CheckStarted();
    TimeoutSet(aTimeout, false);
    try {
        uint32_t result = seSessionCreate(aSession, aUserName, aClientVersion, aTimeout,
                                          aConnectedFrom, aPassword);
        // A session has to exist before it can tell whether it is authenticated. On a secure
        // server a refused login is therefore created, asked and freed again, and the caller gets
        // null and an error code.
        if (result == 0 && seOptions.Contains(seoIsSecure) && !aSession->Authenticated()) {
            aSession->Free();
            aSession = nullptr;
            result = qxeUnknownUserOrPassword;
        }
        return result;
    } catch (...) {
        return bseConvertException(std::current_exception(), nullptr);
    }
}

TqxServerSessionClass TqxServerEngine::seSessionClass() const {
    return gSessionClass.load();
}

uint32_t TqxServerEngine::seSessionCreate(TqxAbstractSession*& aSession,
                                          std::u16string_view aUserName, int32_t aClientVersion,
                                          uint32_t aTimeout, std::u16string_view aConnectedFrom,
                                          std::u16string_view aPassword) {
    aSession = nullptr;
    // Once a fatal error has been flagged no further session is created, and the caller gets the
    // corrupt-transaction code with the stored text.
    if (qxEngineFatalError())
        return EqxBaseException::qxSetMessage(qxeCorruptTransaction, qxsrFatalErrorText);
    // Read once into a local, so that the null test and the call use the same pointer even if
    // another thread sets the class in between.
    const TqxServerSessionClass sessionClass = seSessionClass();
    if (sessionClass == nullptr)
        return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                              "%s is not supported by %s", "SessionOpen",
                                              qxUtf16ToUtf8(ClassName()).c_str());
    aSession = sessionClass(this, aUserName, aClientVersion, aTimeout, aConnectedFrom, aPassword);
    return 0;
}

uint32_t TqxServerEngine::seStatementAlloc(TqxAbstractDatabase* aDatabase,
                                           TqxAbstractStatement*& aStatement, uint32_t aTimeout) {
    // Cleared before the test, so the caller has null when no SQL engine is assigned.
    aStatement = nullptr;
    if (seSqlEngine == nullptr)
        return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                              u"An SQL Engine is required");
    return seSqlEngine->StatementAlloc(aDatabase, aStatement, aTimeout);
}

void TqxServerEngine::bseStatementRunBegin() {
    ++seExecutingStatements;
}

// Pairs with bseStatementRunBegin. The running count drops on failure too, while the total counts
// completed statements alone; a begin without its end would leave the running count too high.
void TqxServerEngine::bseStatementRunEnd(bool aCompleted) {
    --seExecutingStatements;
    if (aCompleted)
        ++seExecutedStatements;
}

// ---- Folders and tables -------------------------------------------------------

void TqxServerEngine::seFolderRegister(std::u16string_view aPath, TqxServerEngineFolder* aFolder) {
    // The lookup and the insertion share one lock, so two threads cannot both register the same
    // path. A clash is raised as qxeNameNotUnique.
    TqxPadlockGuard guard(seFoldersPadlock);
    int32_t index = 0;
    if (seFolders.Find(aPath, index))
        RaiseComponentError(qxeNameNotUnique);
    seFolders.AddObject(aPath, aFolder);
}

void TqxServerEngine::seFolderUnregister(TqxServerEngineFolder* aFolder) {
    TqxPadlockGuard guard(seFoldersPadlock);
    // Searched by object rather than by path. A folder that is not in the list is ignored, so
    // unregistering twice does no harm.
    const int32_t index = seFolders.IndexOfObject(aFolder);
    if (index >= 0)
        seFolders.Delete(index);
}

// Takes no padlock itself. The caller has to hold seFoldersPadlock, because the index could
// otherwise shift between Find and Objects and the folder could be freed before it is used.
TqxServerEngineFolder* TqxServerEngine::seFindFolder(std::u16string_view aPath) const {
    int32_t index = 0;
    if (!seFolders.Find(aPath, index))
        return nullptr;
    return static_cast<TqxServerEngineFolder*>(seFolders.Objects(index));
}

namespace {

// The links of an inactive list, one form for folders and for tables.
template <class T, T* T::*Prev, T* T::*Next, bool T::*InList, TqxDateTime T::*Since>
struct TqxIdleList {
    // New items go to the tail with the current time, so the head has been idle longest and the
    // cleanup need look no further than the head. An item already listed keeps its place and its
    // time. The caller holds the padlock of the list.
    static void Append(T*& aHead, T*& aTail, std::atomic<int32_t>& aCount, T* aItem) {
        if (aItem->*InList)
            return;
        aItem->*Since = qxNow();
        aItem->*Prev = aTail;
        aItem->*Next = nullptr;
        if (aTail != nullptr)
            aTail->*Next = aItem;
        else
            aHead = aItem;
        aTail = aItem;
        aItem->*InList = true;
        aCount.fetch_add(1);
    }
    // An item that is not listed is left alone, so callers need not know whether it is idle. Where
    // a neighbour is missing, the head or tail moves instead; removing the sole item sets both to
    // null.
    static void Remove(T*& aHead, T*& aTail, std::atomic<int32_t>& aCount, T* aItem) {
        if (!(aItem->*InList))
            return;
        if (aItem->*Prev != nullptr)
            aItem->*Prev->*Next = aItem->*Next;
        else
            aHead = aItem->*Next;
        if (aItem->*Next != nullptr)
            aItem->*Next->*Prev = aItem->*Prev;
        else
            aTail = aItem->*Prev;
        // Cleared so that a later Append starts without links to neighbours that may be gone.
        aItem->*Prev = aItem->*Next = nullptr;
        aItem->*InList = false;
        aCount.fetch_sub(1);
    }
};

using TqxIdleFolders =
    TqxIdleList<TqxServerEngineFolder, &TqxServerEngineFolder::sfInactivePrev,
                &TqxServerEngineFolder::sfInactiveNext, &TqxServerEngineFolder::sfInInactiveList,
                &TqxServerEngineFolder::sfInactiveSince>;
using TqxIdleTables =
    TqxIdleList<TqxServerEngineTable, &TqxServerEngineTable::srtInactivePrev,
                &TqxServerEngineTable::srtInactiveNext, &TqxServerEngineTable::srtInInactiveList,
                &TqxServerEngineTable::srtInactiveSince>;

// Unlocks a padlock taken by TryLock.
class TqxTakenPadlock {
public:
    // Adopts a padlock that is already held, so it may be created only after TryLock has returned
    // true; otherwise the destructor would unlock one this thread does not own.
    explicit TqxTakenPadlock(TqxPadlock& aPadlock) : padlock_(aPadlock) {}
    ~TqxTakenPadlock() { padlock_.Unlock(); }
    // A copy would unlock the same padlock a second time.
    TqxTakenPadlock(const TqxTakenPadlock&) = delete;
    TqxTakenPadlock& operator=(const TqxTakenPadlock&) = delete;

private:
    TqxPadlock& padlock_;
};

} // namespace

void TqxServerEngine::seInactiveFolderAdd(TqxServerEngineFolder* aFolder) {
    TqxPadlockGuard guard(seInactiveFoldersPadlock);
    TqxIdleFolders::Append(seInactiveFoldersHead, seInactiveFoldersTail, seInactiveFoldersCount_,
                           aFolder);
}

void TqxServerEngine::seInactiveFolderRemove(TqxServerEngineFolder* aFolder) {
    // CleanupFolders already holds this padlock and therefore calls TqxIdleFolders::Remove
    // directly.
    TqxPadlockGuard guard(seInactiveFoldersPadlock);
    TqxIdleFolders::Remove(seInactiveFoldersHead, seInactiveFoldersTail, seInactiveFoldersCount_,
                           aFolder);
}

void TqxServerEngine::seInactiveTableAdd(TqxServerEngineTable* aTable) {
    TqxPadlockGuard guard(seInactiveTablesPadlock);
    TqxIdleTables::Append(seInactiveTablesHead, seInactiveTablesTail, seInactiveTablesCount_,
                          aTable);
}

void TqxServerEngine::seInactiveTableRemove(TqxServerEngineTable* aTable) {
    TqxPadlockGuard guard(seInactiveTablesPadlock);
    TqxIdleTables::Remove(seInactiveTablesHead, seInactiveTablesTail, seInactiveTablesCount_,
                          aTable);
}

void TqxServerEngine::seCleanupTick() {
    // Runs on the timer thread. If the folder pass finds a padlock busy, the table pass is skipped
    // as well and both wait for the next tick.
    if (CleanupFolders())
        CleanupTables();
}

// Returns true when nothing more is due and false when a padlock was busy. With 20 idle folders
// the four oldest leave the list at once, whatever their age; the remaining 16 go one by one as
// each passes 16 hours.
bool TqxServerEngine::CleanupFolders() {
    for (;;) {
        // Taken anew for each folder, so other threads get a turn between two folders.
        TqxPadlockGuard inactive(seInactiveFoldersPadlock);
        TqxServerEngineFolder* folder = seInactiveFoldersHead;
        const bool tooMany = seInactiveFoldersCount_.load() > kIdleFoldersKept;
        if (folder == nullptr ||
            (!tooMany && qxNow().days - folder->sfInactiveSince.days <= kFolderIdleDays))
            return true;
        // Tried, not waited for. seCloseInactiveFolders and DoStop take the folder padlock first
        // and the idle-list padlock second; waiting here in the opposite order could deadlock with
        // them.
        if (!seFoldersPadlock.TryLock())
            return false;
        TqxTakenPadlock folders(seFoldersPadlock);
        // Off the list first: a folder whose freeing fails must not be tried
        // again and again within one tick.
        TqxIdleFolders::Remove(seInactiveFoldersHead, seInactiveFoldersTail,
                               seInactiveFoldersCount_, folder);
        try {
            // Asked again under the folder padlock, because the folder may have come back into use
            // while it was still listed.
            if (folder->sfIsInactive(false, false))
                folder->sfFree();
        } catch (...) {
            bseConvertException(std::current_exception(), nullptr);
        }
    }
}

// Works like CleanupFolders, with limits of 256 tables and 20 hours, but needs a third padlock,
// that of the tables in the folder concerned. When one cannot be taken, the table stays at the
// head and is the first one tried on the next tick.
bool TqxServerEngine::CleanupTables() {
    for (;;) {
        TqxPadlockGuard inactive(seInactiveTablesPadlock);
        TqxServerEngineTable* table = seInactiveTablesHead;
        const bool tooMany = seInactiveTablesCount_.load() > kIdleTablesKept;
        if (table == nullptr ||
            (!tooMany && qxNow().days - table->srtInactiveSince.days <= kTableIdleDays))
            return true;
        if (!seFoldersPadlock.TryLock())
            return false;
        TqxTakenPadlock folders(seFoldersPadlock);
        TqxPadlock& tablesPadlock = table->srtFolder().sfTablesPadlock();
        if (!tablesPadlock.TryLock())
            return false;
        TqxTakenPadlock tables(tablesPadlock);
        table->sbtLockIsInactive.fetch_add(1);
        bool idle = false;
        try {
            idle = table->srtIsInactive(false, false, 1);
        } catch (...) {
            table->srtConvertException(std::current_exception());
        }
        // fetch_sub returns the value before the subtraction, so 1 means that no one else held the
        // count. If a second holder had raised it to 2, this returns 2 and the table is not freed
        // here. The subtraction stands before idle because the short circuit would otherwise skip
        // it and leave the count raised.
        const bool free = table->sbtLockIsInactive.fetch_sub(1) == 1 && idle;
        // Done whether or not the table is freed, so the loop moves on to a new head, and before
        // srtFree, after which the table must not be touched through the list.
        TqxIdleTables::Remove(seInactiveTablesHead, seInactiveTablesTail, seInactiveTablesCount_,
                              table);
        if (free) {
            try {
                table->srtFree();
            } catch (...) {
                table->srtConvertException(std::current_exception());
            }
        }
    }
}

// Passes are repeated until one frees nothing, so a folder that becomes inactive through the
// freeing of another is caught too. An error does not stop the pass; the last one is returned.
uint32_t TqxServerEngine::seCloseInactiveFolders() {
    TqxPadlockGuard guard(seFoldersPadlock);
    uint32_t result = 0;
    bool freed = true;
    while (freed) {
        freed = false;
        for (int32_t i = seFolders.Count() - 1; i >= 0; --i) {
            // Freeing a folder may take more than one entry off the list, so the index is tested
            // again before it is used.
            if (i >= seFolders.Count())
                continue;
            auto* folder = static_cast<TqxServerEngineFolder*>(seFolders.Objects(i));
            try {
                if (!folder->sfIsInactive(false, true))
                    continue;
                seInactiveFolderRemove(folder);
                folder->sfFree();
                // Reached only if sfFree did not throw. A folder that keeps failing therefore
                // cannot keep the outer loop running.
                freed = true;
            } catch (...) {
                result = bseConvertException(std::current_exception(), nullptr);
            }
        }
    }
    return result;
}

// Tries again while the folder padlock is busy or a folder answers qxeRecordLocked. Success or a
// different error ends the attempts at once.
uint32_t TqxServerEngine::seCloseInactiveTables() {
    uint32_t result = 0;
    for (int attempt = 1; attempt <= kCloseTablesAttempts; ++attempt) {
        bool failed = true;
        if (seFoldersPadlock.TryLock()) {
            TqxTakenPadlock folders(seFoldersPadlock);
            // Clears a qxeRecordLocked left by an earlier attempt, which would otherwise stop the
            // loop before its first folder.
            result = 0;
            for (int32_t i = seFolders.Count() - 1; i >= 0 && result == 0; --i)
                result = static_cast<TqxServerEngineFolder*>(seFolders.Objects(i))
                             ->sfCloseInactiveTables();
            failed = result == qxeRecordLocked;
        }
        if (!failed)
            break;
        if (attempt < kCloseTablesAttempts)
            std::this_thread::sleep_for(kCloseTablesPause);
    }
    // Tables still locked after the last attempt are not reported as an error, since they are
    // merely in use; other errors are passed on.
    return result == qxeRecordLocked ? 0 : result;
}

// ---- Component ----------------------------------------------------------------

void TqxServerEngine::SetName(std::u16string_view aName) {
    TqxBaseServerEngine::SetName(aName);
    if (seAliasHandler != nullptr)
        seAliasHandler->SetName(aName.empty() ? std::u16string()
                                              : std::u16string(aName) + u"_AliasHandler");
}

void TqxServerEngine::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                          const void* aData) {
    TqxBaseServerEngine::ProcessNotification(aSender, aNotification, aData);
    if (aNotification != qxcnGoingAway || aSender == nullptr)
        return;
    if (aSender == seAliasHandler.get()) {
        // Deactivated while the pointer is still set, so the shutdown steps can still reach the
        // handler.
        SetActive(false);
        // Its owner is destroying it: forget it without freeing it again.
        (void)seAliasHandler.release();
    } else if (aSender == seSqlEngine) {
        // The pointer is cleared after the deactivation because DoStop calls PrepareShutdown
        // through it.
        SetActive(false);
        seSqlEngine = nullptr;
    }
}

bool TqxServerEngine::DependsOn(TqxComponent* aComponent) const {
    return (aComponent != nullptr && aComponent == seSqlEngine) ||
           TqxBaseServerEngine::DependsOn(aComponent);
}

// ---- Life cycle ---------------------------------------------------------------

void TqxServerEngine::DoInitialize() {
    // A path of blanks counts as empty and falls back to the system's temporary folder.
    std::u16string tempPath = qxTrim(seTempStorePath);
    if (tempPath.empty())
        tempPath = qxsrSystemTempPath();
    // The computed figures stay in locals. The property keeps its -1, so SaveConfig stores -1 and
    // the next start measures the machine afresh.
    int32_t maxRAM = seMaxRAM;
    if (maxRAM <= 0) {
        TqxMemoryStatusEx status;
        // Without the machine's figures the cache keeps its initial limit.
        maxRAM = qxsrMemoryStatus(status)
                     ? qxsrDefaultMaxRAM(int64_t(status.ullTotalPhys / uint64_t(kMB)))
                     : TqxBufferManager::kInitialMaxRAM;
    }
    int32_t tempStoreSize = seTempStoreSize;
    // Needs the RAM limit already resolved, because ten times that figure is one of its bounds.
    if (tempStoreSize < 0)
        tempStoreSize = qxsrDefaultTempStoreSize(tempPath, maxRAM);
    // Set up in a local and moved into the member when complete, so an exception on the way leaves
    // no half-configured manager behind. The base initialisation then runs with the manager in
    // place.
    auto bufferManager = std::make_unique<TqxBufferManager>(tempPath);
    bufferManager->SetMaxRAM(maxRAM);
    bufferManager->SetTempStoreSize(tempStoreSize);
    seBufferManager = std::move(bufferManager);
    TqxBaseServerEngine::DoInitialize();
}

void TqxServerEngine::DoDeactivate() {
    // The base class goes first, so the buffer manager still exists while it deactivates, the
    // reverse of DoInitialize.
    TqxBaseServerEngine::DoDeactivate();
    seBufferManager.reset();
    seExecutedStatements.store(0);
}

void TqxServerEngine::DoStart() {
    TqxBaseServerEngine::DoStart();
    // A memory manager that reserved less than it wants (an address-space
    // limit) says so where the engine logs.
    if (const std::string note = qxMemoryReservationNote(); !note.empty())
        lcLog(qxUtf8ToUtf16(note), TqxLogEntryInfo{0, lpWarn, u"memory"});
    // Started last, once the base class is running. The callback captures this, so the thread must
    // not outlive the engine; DoStop drops it.
    seCleanupThread = qxNewThread<TqxSimpleTimerThread>(
        kCleanupInterval, qxtpNormal, [this](TqxSimpleTimerThread&) { seCleanupTick(); });
}

void TqxServerEngine::DoStop() {
    // Dropped before anything else, so that no cleanup tick works on the folders while they are
    // being freed below.
    seCleanupThread.reset();
    if (seSqlEngine != nullptr)
        seSqlEngine->PrepareShutdown();
    TqxBaseServerEngine::DoStop();
    {
        TqxPadlockGuard guard(seFoldersPadlock);
        while (seFolders.Count() > 0) {
            const int32_t last = seFolders.Count() - 1;
            auto* folder = static_cast<TqxServerEngineFolder*>(seFolders.Objects(last));
            // Taken off the idle list before it is freed, so that the list keeps no pointer to a
            // destroyed folder.
            seInactiveFolderRemove(folder);
            try {
                folder->sfFree();
            } catch (...) {
                bseConvertException(std::current_exception(), nullptr);
            }
            // A folder whose freeing failed leaves the list all the same, so
            // that stopping ends.
            if (last < seFolders.Count() && seFolders.Objects(last) == folder)
                seFolders.Delete(last);
        }
    }
    seExecutedStatements.store(0);
}

// ---- Configuration ------------------------------------------------------------

void TqxServerEngine::GetConfigSettings(TqxBaseSettings& aSettings) {
    TqxBaseServerEngine::GetConfigSettings(aSettings);
    // The name is passed twice, as the key and as the last argument. The returned pointer lets a
    // caller add bounds or a value list after the setting has been handed over.
    auto add = [&](std::u16string_view aName, TqxVariant aDefault, TqxSettingType aType) {
        return aSettings.AddSetting(
            std::make_unique<TqxBaseSetting>(aName, aDefault, aType, aName));
    };
    add(u"ServerName", TqxVariant(u"Orbelle"), qxstString);
    // The default of -1 asks for a computed limit. The bounds belong to the setting alone;
    // SetMaxRAM does not test them.
    TqxBaseSetting* maxRAM = add(u"MaxRam", TqxVariant(int32_t(-1)), qxstInteger);
    maxRAM->SetMin(TqxVariant(int32_t(-1)));
    maxRAM->SetMax(TqxVariant(int32_t(131072)));
    add(u"TempStoreSize", TqxVariant(int32_t(-1)), qxstInteger)->SetMin(TqxVariant(int32_t(-1)));
    add(u"TempStorePath", TqxVariant(u""), qxstString);
    TqxBaseSetting* journal = add(u"JournalEngineClass", TqxVariant(u""), qxstString);
    journal->SetValueList(
        u"Tqx1xRollbackJournalEngine,Tqx1xJournalEngine,Tqx1xCommitJournalEngine");
    journal->SetEnforceValues(true);
    // The values follow the order of kOptionNames without the seo prefix. LoadConfig reads this
    // key as a number of bits, not as text.
    add(u"Options", TqxVariant(u""), qxstMultiOption)
        ->SetValueList(u"ReadOnly,ForceFailSafe,CloseInactiveFolders,CloseInactiveTables,"
                       u"InMemOnly,IsSecure,VerifyTableNames,CloseAllWhenInactive");
    add(u"ActiveOptions", TqxVariant(u""), qxstCaption)->SetLabel(u"Active Options");
}

// An unknown name raises an error on the given component if aMustExist is set and is ignored
// otherwise. The choice is stored through qxSetJournalEngineClass rather than in the engine, so it
// is not a setting of this one object.
void TqxServerEngine::UseJournalEngineClass(std::u16string_view aName, bool aMustExist,
                                            const TqxComponent& aComponent) {
    const TqxClass* found = qxGetClass(aName);
    if (found == nullptr) {
        if (aMustExist)
            aComponent.RaiseComponentError(qxeObjectNotFound, TqxResString{u"Class %s not found"},
                                           qxUtf16ToUtf8(aName).c_str());
        return;
    }
    // The test makes the cast below valid; a class of another kind is passed over without an
    // error.
    if (found->InheritsFrom(TqxBaseJournalEngine::StaticClass()))
        qxSetJournalEngineClass(static_cast<const TqxJournalEngineClass*>(found));
}

// The current property is the default for each lookup, so a missing key leaves the setting as it
// is. The setters called here need an inactive engine.
void TqxServerEngine::LoadConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseServerEngine::LoadConfig(aConfig);
    SetServerName(aConfig.GetValue(u"ServerName", TqxVariant(seServerName)).AsString());
    // The stored name is "MaxRAM"; the settings list spells it "MaxRam".
    const TqxVariant maxRAM = aConfig.GetValue(u"MaxRam", TqxVariant(seMaxRAM));
    // The value found under MaxRam is the fallback for MaxRAM. If only MaxRam holds 4096, the
    // result is 4096; if both are stored, MaxRAM wins.
    SetMaxRAM(aConfig.GetValue(u"MaxRAM", maxRAM).AsInteger());
    SetTempStorePath(aConfig.GetValue(u"TempStorePath", TqxVariant(seTempStorePath)).AsString());
    SetTempStoreSize(aConfig.GetValue(u"TempStoreSize", TqxVariant(seTempStoreSize)).AsInteger());
    const TqxJournalEngineClass* journal = qxJournalEngineClass();
    const std::u16string journalName =
        aConfig
            .GetValue(u"JournalEngineClass",
                      TqxVariant(journal ? std::u16string(journal->ClassName()) : u""))
            .AsString();
    UseJournalEngineClass(journalName, false, *this);

    // A configuration that names no options keeps the engine's own (fail-safe
    // commits by default); one that lists them, even none, sets them.
    const bool listed = aConfig.GetValue(u"OptionsCount", TqxVariant(int32_t(-1))).AsInteger() >= 0;
    TqxServerEngineOptions options;
    const int32_t count = std::clamp<int32_t>(
        aConfig.GetValue(u"OptionsCount", TqxVariant(int32_t(0))).AsInteger(), 0, kMaxOptionKeys);
    const bool newLogic = aConfig.GetValue(u"NewOptionsLogic", TqxVariant(int32_t(0))).AsInteger() == 1;
    if (!listed && !newLogic)
        return;
    // With NewOptionsLogic at 1 the options come from the bits under Options; otherwise from the
    // names under the numbered keys.
    if (newLogic) {
        const int32_t bits = aConfig.GetValue(u"Options", TqxVariant(int32_t(0))).AsInteger();
        // The mask keeps the low eight bits, one for each option: 0x102 becomes 0x02.
        options = TqxServerEngineOptions::FromBits(uint32_t(bits) & 0xFF);
    } else {
        // A count of 2 reads Options1 and Options2. Empty or unknown names are skipped without an
        // error.
        for (int32_t n = 1; n <= count; ++n) {
            TqxServerEngineOption option{};
            if (optionOfName(aConfig.GetValue(numberedKey(n), TqxVariant(u"")).AsString(), option))
                options.Include(option);
        }
    }
    SetOptions(options);
}

void TqxServerEngine::SaveConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseServerEngine::SaveConfig(aConfig);
    aConfig.SetValue(u"ServerName", TqxVariant(seServerName));
    aConfig.SetValue(u"MaxRAM", TqxVariant(seMaxRAM));
    aConfig.SetValue(u"TempStorePath", TqxVariant(seTempStorePath));
    aConfig.SetValue(u"TempStoreSize", TqxVariant(seTempStoreSize));
    const TqxJournalEngineClass* journal = qxJournalEngineClass();
    aConfig.SetValue(u"JournalEngineClass",
                     TqxVariant(journal ? std::u16string(journal->ClassName()) : u""));
    // Numbered keys from an earlier save are blanked first. If three options were stored and one
    // is set now, Options2 and Options3 would otherwise keep their old names.
    const int32_t previous = std::clamp<int32_t>(
        aConfig.GetValue(u"OptionsCount", TqxVariant(int32_t(0))).AsInteger(), 0, kMaxOptionKeys);
    for (int32_t n = 1; n <= previous; ++n)
        aConfig.SetValue(numberedKey(n), TqxVariant(u""));
    // Counts the options actually set, so the keys run from 1 without gaps, as LoadConfig expects,
    // and ends up as OptionsCount.
    int32_t n = 0;
    for (int i = 0; i < kOptionCount; ++i)
        if (seOptions.Contains(static_cast<TqxServerEngineOption>(i)))
            aConfig.SetValue(numberedKey(++n), TqxVariant(kOptionNames[i]));
    aConfig.SetValue(u"OptionsCount", TqxVariant(n));
    // Stored beside the names. The flag written next makes LoadConfig take the bits, while the
    // names still serve a reader that goes by the numbered keys.
    aConfig.SetValue(u"Options", TqxVariant(int32_t(seOptions.Bits())));
    aConfig.SetValue(u"NewOptionsLogic", TqxVariant(int32_t(1)));
}

std::u16string TqxServerEngine::GetDisplayOnlyValue(std::u16string_view aValueName) const {
    if (!qxSameNameIC(aValueName, u"ActiveOptions"))
        return TqxBaseServerEngine::GetDisplayOnlyValue(aValueName);
    // The engine's allocator has no physical memory windows in this build.
    std::u16string text = u", SecureServer, QX_PROTECT_SERVER_ON_CRITICAL_ERROR";
    if (qxDisable30900LocaleFixes())
        text += u", Disable30900LocaleFixes";
    // Each part starts with a comma and a blank, so dropping the first two characters leaves a
    // properly separated list.
    return text.substr(2);
}

void TqxServerEngine::SaveSettingsToStream(TqxWriter& aWriter) {
    TqxBaseServerEngine::SaveSettingsToStream(aWriter);
    // The stream has no keys; values are recognised by position alone, so LoadSettingsFromStream
    // has to read them in exactly this order.
    aWriter.WriteInteger(kEngineStreamVersion);
    aWriter.WriteString(seServerName);
    aWriter.WriteInteger(seMaxRAM);
    aWriter.WriteInteger(seTempStoreSize);
    aWriter.WriteString(seTempStorePath);
    const TqxJournalEngineClass* journal = qxJournalEngineClass();
    aWriter.WriteString(journal ? journal->ClassName() : std::u16string_view());
    // Options are written by name between list marks, without a count, so the reader goes on until
    // the end of the list and can pass over names it does not know.
    aWriter.WriteListBegin();
    for (int i = 0; i < kOptionCount; ++i)
        if (seOptions.Contains(static_cast<TqxServerEngineOption>(i)))
            aWriter.WriteString(kOptionNames[i]);
    aWriter.WriteListEnd();
}

void TqxServerEngine::LoadSettingsFromStream(TqxReader& aReader) {
    TqxBaseServerEngine::LoadSettingsFromStream(aReader);
    // Tested before any setting of this class is touched; the base class has already loaded its
    // part by then.
    if (aReader.ReadInteger() != kEngineStreamVersion)
        RaiseComponentError(qxeIncompatibleStream);
    SetServerName(aReader.ReadString());
    SetMaxRAM(aReader.ReadInteger());
    SetTempStoreSize(aReader.ReadInteger());
    SetTempStorePath(aReader.ReadString());
    // A stream written without a journal engine class names none.
    const std::u16string journalName = aReader.ReadString();
    // Unlike in LoadConfig, a class that is named but not registered raises an error here.
    if (!journalName.empty())
        UseJournalEngineClass(journalName, true, *this);
    TqxServerEngineOptions options;
    aReader.ReadListBegin();
    while (!aReader.EndOfList()) {
        TqxServerEngineOption option{};
        if (optionOfName(aReader.ReadString(), option))
            options.Include(option);
    }
    aReader.ReadListEnd();
    // Set even when the list was empty, so a stream without options clears those the engine had.
    SetOptions(options);
}

// ---- Statistics ---------------------------------------------------------------

void TqxServerEngine::GetStatsCaptions(std::vector<std::u16string>& aList) const {
    // The captions come in three blocks: base class, this engine, buffer manager. GetStatsValues
    // has to append its values in the same sequence.
    TqxBaseServerEngine::GetStatsCaptions(aList);
    for (const TqxResString& caption : kStatsCaptions)
        aList.push_back(qxLoadResString(caption));
    TqxBufferManager::GetStatsCaptions(aList);
}

void TqxServerEngine::GetStatsValues(std::vector<std::u16string>& aList) const {
    TqxBaseServerEngine::GetStatsValues(aList);
    // Each idle count is read once and used twice, so the active and inactive figures add up to
    // the total that was read: 10 folders with 3 idle show 7 and 3. The counters are read without
    // a common lock and may be from slightly different moments.
    const int32_t inactiveFolders = seInactiveFoldersCount_.load();
    const int32_t inactiveTables = seInactiveTablesCount_.load();
    for (const int64_t value :
         {int64_t(seExecutingStatements.load()), int64_t(seExecutedStatements.load()),
          int64_t(seFolderCount.load()) - inactiveFolders, int64_t(inactiveFolders),
          int64_t(seTableCount.load()) - inactiveTables, int64_t(inactiveTables)})
        aList.push_back(qxFormatCount(value));
    // The manager exists from DoInitialize to DoDeactivate. Outside that span the static form
    // supplies the values for its captions.
    if (seBufferManager != nullptr)
        seBufferManager->GetStatsValues(aList);
    else
        TqxBufferManager::GetStatsValuesStatic(aList);
}
