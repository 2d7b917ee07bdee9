/*
 * Implements the session, transaction context and database components on top of a server engine. A
 * session opens a server session through its engine; contexts and databases belong to a session,
 * may pick up the calling thread's default one, and create their own server objects on it when
 * they start. Server calls answer with a code: the methods ending in Ex hand it back, their plain
 * partners raise it as EqxDatabaseError. Links between components are held on both sides, so
 * changing, closing and destroying must undo both, and a component is closed before it lets go of
 * what it runs on.
 */
#include "engine/db/qxdbBase.h"

#include <algorithm>
#include <mutex>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/db/qxdbConversion.h"
#include "engine/db/qxdbCursor.h"
#include "engine/db/qxdbStatementDataSet.h"
#include "engine/db/qxdbTable.h"
#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllThread.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdServerEngine.h"

namespace {

// The text of a code-only error: the one the calling thread left for the
// same code, else the code's own message.
std::u16string codeText(uint32_t aCode) {
    uint32_t slotCode = 0;
    std::u16string slotText;
    EqxBaseException::GetLastConvertedException(slotCode, slotText);
    // The text a thread left behind counts only for the very same code, so the words of an
    // earlier, different failure do not appear under this one.
    if (slotCode == aCode && !slotText.empty())
        return slotText;
    return std::u16string(qxCodeMessagePlaceholder);
}

std::u16string withSubject(const TqxComponent_BCB* aComponent, std::u16string_view aText) {
    return EqxDatabaseError::ComponentDescription(aComponent) + u": " + std::u16string(aText);
}

// The two login defaults share this mutex. All three are function statics, built at first use, so
// the order in which global objects are initialised does not matter.
std::mutex& loginDefaultsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::u16string& defaultUserName() {
    static std::u16string value;
    return value;
}
std::u16string& defaultPassword() {
    static std::u16string value;
    return value;
}

} // namespace

// A field is described through its data set, by calling this again: if the data set's description
// is "ds1" and the field is "id", the result is "ds1 (FieldName: id)".
std::u16string EqxDatabaseError::ComponentDescription(const TqxComponent_BCB* aComponent) {
    if (const auto* field = dynamic_cast<const TqxField*>(aComponent))
        return ComponentDescription(field->DataSet()) + u" (FieldName: " + field->FullName() + u")";
    return qxComponentErrorName(aComponent);
}

EqxDatabaseError EqxDatabaseError::qxCreate(uint32_t aErrorCode) {
    return EqxDatabaseError(aErrorCode);
}

EqxDatabaseError EqxDatabaseError::qxCreate(uint32_t aErrorCode, std::u16string_view aAltMsg) {
    return EqxDatabaseError(aErrorCode, aAltMsg);
}

EqxDatabaseError EqxDatabaseError::qxCreate(std::u16string_view aMsg) {
    return EqxDatabaseError(aMsg);
}

// Uses codeText for the message, so a more precise text the calling thread left for this code
// replaces the general one. The overload with an alternative text uses that text instead.
EqxDatabaseError EqxDatabaseError::qxcCreate(const TqxComponent_BCB* aComponent,
                                             uint32_t aErrorCode) {
    return EqxDatabaseError(aErrorCode, std::u16string_view(withSubject(aComponent, codeText(aErrorCode))));
}

EqxDatabaseError EqxDatabaseError::qxcCreate(const TqxComponent_BCB* aComponent,
                                             uint32_t aErrorCode, std::u16string_view aAltMsg) {
    return EqxDatabaseError(aErrorCode, std::u16string_view(withSubject(aComponent, aAltMsg)));
}

EqxDatabaseError EqxDatabaseError::qxcCreate(const TqxComponent_BCB* aComponent,
                                             std::u16string_view aMsg) {
    return EqxDatabaseError(std::u16string_view(withSubject(aComponent, aMsg)));
}

EqxDatabaseError EqxDatabaseError::qxcCreate(const TqxComponent_BCB* aComponent,
                                             const TqxResString& aMsgRes) {
    return qxcCreate(aComponent, std::u16string_view(qxLoadResString(aMsgRes)));
}

void TqxDataAccessStateComponent::qxcRaiseCodeMsg(uint32_t aErrorCode,
                                                  std::u16string_view aMessage) const {
    RaiseCodeText(aErrorCode, std::u16string(aMessage));
}

// Three cases: no text gives the code's own message, code 0 gives an error made from the text
// alone, and otherwise the error carries both.
void TqxDataAccessStateComponent::RaiseException(uint32_t aCode,
                                                 std::optional<std::u16string> aText) const {
    if (!aText)
        throw EqxDatabaseError::qxcCreate(this, aCode);
    if (aCode == 0)
        throw EqxDatabaseError::qxcCreate(this, std::u16string_view(*aText));
    throw EqxDatabaseError::qxcCreate(this, aCode, std::u16string_view(*aText));
}

// ---- The login beep ------------------------------------------------------------

namespace {
// Atomic because the beep may be set on one thread and used on another. The release store and the
// acquire load make what the setter prepared beforehand visible to the caller of the beep.
std::atomic<TqxLoginBeep> dbLoginBeep{nullptr};
} // namespace

void qxSetLoginBeep(TqxLoginBeep aBeep) {
    dbLoginBeep.store(aBeep, std::memory_order_release);
}

void qxLoginErrorBeep() {
    // Loaded once into a local, so a change to nullptr between the test and the call has no
    // effect.
    if (TqxLoginBeep beep = dbLoginBeep.load(std::memory_order_acquire))
        beep();
}

// ---- The per-thread default session ------------------------------------------

// Each thread's slot, and the session's link to the slot it occupies, change
// only under one process-wide mutex. A thread that ends clears its slot and
// the session's link, so a session destroyed later on another thread never
// touches a finished thread's storage.
struct TqxBaseSession::TDefaultSlot {
    TqxBaseSession* session = nullptr;
    ~TDefaultSlot();
};

namespace {
// This mutex is not recursive, so a method must let go of it before it calls another one that
// locks it, as SetDefault does.
std::mutex& dbDefaultSessionMutex() {
    static std::mutex mutex;
    return mutex;
}
} // namespace

TqxBaseSession::TDefaultSlot::~TDefaultSlot() {
    std::lock_guard lock(dbDefaultSessionMutex());
    if (session)
        session->bsDefaultRef = nullptr;
    session = nullptr;
}

// A thread gets its slot at its first call here. The address stays the same until the thread ends,
// which lets a session keep a pointer to it.
static TqxBaseSession::TDefaultSlot& dbThreadDefaultSlot() {
    thread_local TqxBaseSession::TDefaultSlot slot;
    return slot;
}

// ---- TqxBaseSession ----------------------------------------------------------

namespace {

// Passes the server session's disconnection on to the component's own
// notifications.
class TqxSessionDisconnectRelay : public IqxSessionNotifier {
public:
    // The target is not owned and must outlive the relay. The relay is a separate object so that a
    // shared_ptr can be handed to the server session without giving it a share in the component's
    // lifetime.
    explicit TqxSessionDisconnectRelay(IqxSessionNotifier* aTarget) : target_(aTarget) {}
    void Disconnected() override { target_->Disconnected(); }

private:
    IqxSessionNotifier* target_;
};

// Used when neither the component nor its session sets a timeout of its own.
constexpr int32_t kDefaultSessionTimeout = 10000;

} // namespace

TqxBaseSession::TqxBaseSession(TqxComponent_BCB* aOwner) : TqxDataAccessStateComponent(aOwner) {}

// The slot may belong to another thread, so it is reached through the session's own link and only
// under the mutex. It is cleared only if it still holds this session.
TqxBaseSession::~TqxBaseSession() {
    std::lock_guard lock(dbDefaultSessionMutex());
    if (bsDefaultRef && bsDefaultRef->session == this)
        bsDefaultRef->session = nullptr;
    bsDefaultRef = nullptr;
}

// Setting the same value again is allowed while the session is open; a real change is checked by
// CheckInactive first. The new name takes effect at the next start, when DoStart reads it.
// Password and locale setting follow the same rule.
void TqxBaseSession::SetUserName(std::u16string_view aValue) {
    if (aValue == bsUserName)
        return;
    CheckInactive();
    bsUserName = aValue;
}

void TqxBaseSession::SetPassword(std::u16string_view aValue) {
    if (aValue == bsPassword)
        return;
    CheckInactive();
    bsPassword = aValue;
}

void TqxBaseSession::SetClientLocaleAsDefault(bool aValue) {
    if (aValue == bsClientLocaleAsDefault)
        return;
    CheckInactive();
    bsClientLocaleAsDefault = aValue;
}

// There is no CheckInactive here: a timeout may change while the session is open and is passed on
// at once.
void TqxBaseSession::SetTimeout(int32_t aValue) {
    if (aValue == bsTimeout)
        return;
    bsTimeout = aValue;
    bsTimeoutChanged();
}

// A negative value means that none was set: -1 gives 10000, while 0 is a real setting and stays 0.
int32_t TqxBaseSession::bsEffectiveTimeout() const {
    return bsTimeout >= 0 ? bsTimeout : kDefaultSessionTimeout;
}

TqxBaseServerEngine* TqxBaseSession::bsCheckServerEngine() const {
    TqxBaseServerEngine* engine = ServerEngine();
    if (!engine)
        qxcRaiseCode(qxeSessionNotConnected);
    return engine;
}

// Passes the new value to the server session, then has the databases and transaction contexts work
// out theirs again, since those without a timeout of their own use the session's.
void TqxBaseSession::bsTimeoutChanged() {
    {
        // Held so that FreeAbstractSession on another thread cannot take the server session away
        // while its timeout is being set.
        std::lock_guard lock(bsCancelMutex);
        if (TqxAbstractSession* session = AbstractSession())
            session->SetTimeout(uint32_t(bsEffectiveTimeout()));
    }
    // The loops run over copies of the lists, so a database or context that attaches or detaches
    // meanwhile does not disturb the walk.
    for (TqxDatabase* database : std::vector<TqxDatabase*>(bsDatabases))
        database->soTimeoutChanged();
    for (TqxTransContext* context : std::vector<TqxTransContext*>(bsTransContexts))
        context->soTimeoutChanged();
}

// Compares the two sides of the link. Default on this thread, the slot holds the session and
// bsDefaultRef points to that slot; default nowhere, both are empty. If the session is the default
// of another thread, its link is set but this slot does not hold it, and the call raises.
bool TqxBaseSession::Default() const {
    bool isDefault;
    bool consistent;
    {
        std::lock_guard lock(dbDefaultSessionMutex());
        TDefaultSlot& slot = dbThreadDefaultSlot();
        isDefault = slot.session == this;
        consistent = isDefault == (bsDefaultRef != nullptr) && (!isDefault || bsDefaultRef == &slot);
    }
    // Raised after the block above has released the mutex, so building the error does not happen
    // under a process-wide lock.
    if (!consistent)
        qxcRaiseCodeMsg(qxeIllegalReentry, qxSDefaultSessionInOtherThread);
    return isDefault;
}

// Makes the session the default of the calling thread, or takes that away. A thread has one
// default and a session is the default of one thread at most, so both the old session here and an
// old slot elsewhere have to let go.
void TqxBaseSession::SetDefault(bool aValue) {
    TqxBaseSession* previous;
    {
        std::lock_guard lock(dbDefaultSessionMutex());
        TDefaultSlot& slot = dbThreadDefaultSlot();
        // True when nothing would change: already the default and wanted, or not the default here
        // and not wanted.
        if ((slot.session == this) == aValue)
            return;
        previous = slot.session;
    }
    // Runs between the two locks because the call takes the same mutex. The previous session is in
    // this thread's slot, so its own call clears that slot.
    if (aValue && previous)
        previous->SetDefault(false);
    std::lock_guard lock(dbDefaultSessionMutex());
    TDefaultSlot& slot = dbThreadDefaultSlot();
    if (aValue) {
        // Default on another thread before: that thread's slot lets go.
        if (bsDefaultRef && bsDefaultRef->session == this)
            bsDefaultRef->session = nullptr;
        slot.session = this;
        bsDefaultRef = &slot;
    } else {
        // Reached only when this thread's slot held this session, as the first test lets no other
        // case through, so no other session loses its place.
        slot.session = nullptr;
        bsDefaultRef = nullptr;
    }
}

TqxBaseSession* TqxBaseSession::DefaultSession() {
    std::lock_guard lock(dbDefaultSessionMutex());
    return dbThreadDefaultSlot().session;
}

// Created at the first request. DoStart registers the disconnect relay only if the object exists
// by then, so ask for it before opening the session to hear of a disconnection reported by the
// server.
TqxSessionNotifications& TqxBaseSession::SessionNotifications() {
    if (!bsSessionNotifications)
        bsSessionNotifications = std::make_unique<TqxSessionNotifications>();
    return *bsSessionNotifications;
}

void TqxBaseSession::CancelProcessing() {
    // The stop takes the server session away under the same mutex, so the
    // session cannot be freed while it is being failed here.
    std::lock_guard lock(bsCancelMutex);
    if (TqxAbstractSession* session = AbstractSession())
        session->Failed(false);
}

void TqxBaseSession::DoInitialize() {
    TqxDataAccessStateComponent::DoInitialize();
    bsCheckServerEngine();
}

// Both texts go in and out, so a handler or prompt can correct them for the next try. A handler,
// when set, decides alone. The prompt is used on the main thread only, and on other threads the
// answer is false, which ends the retries.
bool TqxBaseSession::bsDoLogin(std::u16string& aUserName, std::u16string& aPassword) {
    if (bsOnLogin) {
        bool result = false;
        bsOnLogin(*this, aUserName, aPassword, result);
        return result;
    }
    if (TqxLoginPrompt prompt = qxLoginPrompt(); prompt && qxIsMainThread())
        return prompt(this, aUserName, aPassword);
    return false;
}

// Opens the server session, lets the user correct a refused login, sets the session up and makes
// it visible to others as the last step. A failure before that frees it again, so
// bsAbstractSession holds either nothing or a session that is ready.
void TqxBaseSession::DoStart() {
    TqxDataAccessStateComponent::DoStart();
    qxAssert(AbstractSession() == nullptr);
    TqxBaseServerEngine* engine = bsCheckServerEngine();
    // An empty name or password falls back to the process-wide default, each on its own.
    std::u16string userName = bsUserName.empty() ? qxDefaultUserName() : bsUserName;
    std::u16string password = bsPassword.empty() ? qxDefaultPassword() : bsPassword;
    const uint32_t timeout = uint32_t(bsEffectiveTimeout());
    TqxAbstractSession* session = nullptr;
    uint32_t code = engine->SessionOpen(session, userName, password, u"direct", timeout);
    // Counts extra tries only: with bsPasswordRetries at 3 there are up to four calls of
    // SessionOpen. A code other than a wrong user or password leaves the loop at once.
    for (int32_t attempt = 0; attempt < bsPasswordRetries && code == qxeUnknownUserOrPassword;
         ++attempt) {
        if (bsBeepOnLoginError)
            qxLoginErrorBeep();
        // A cancelled login leaves the code as it was, so the check below raises the login error.
        if (!bsDoLogin(userName, password))
            break;
        // A refused open may have left an object in session. It is freed and the variable set to
        // nullptr before the next call fills it.
        TqxAbstractServerObject::Free(std::exchange(session, nullptr));
        code = engine->SessionOpen(session, userName, password, u"direct", timeout);
    }
    try {
        // Stands inside the try so that an object returned together with an error code is freed as
        // well.
        qxcCheck(code);
        if (bsSessionNotifications)
            session->SessionNotifications().RegisterNotifier(
                std::make_shared<TqxSessionDisconnectRelay>(static_cast<IqxSessionNotifier*>(this)));
        if (bsClientLocaleAsDefault)
            qxcCheck(session->OptionSet(u"SQL_DEFAULT_LOCALE",
                                        qxUtf8ToUtf16(std::to_string(qxDefaultLocale()))));
    } catch (...) {
        TqxAbstractServerObject::Free(session);
        throw;
    }
    {
        // Under the cancel mutex, so CancelProcessing on another thread sees either no session or
        // the finished one.
        std::lock_guard lock(bsCancelMutex);
        bsAbstractSession.store(session, std::memory_order_release);
    }
    // The name that was accepted, which may have come from the default or from the login prompt
    // and so differ from bsUserName.
    bsCurrentUserName = userName;
}

// Takes the pointer away under the mutex and frees the object after releasing it. A
// CancelProcessing already under way finishes first, a later one finds nullptr, and the freeing
// itself does not hold up other threads.
void TqxBaseSession::FreeAbstractSession() {
    TqxAbstractSession* session;
    {
        std::lock_guard lock(bsCancelMutex);
        session = bsAbstractSession.exchange(nullptr, std::memory_order_acq_rel);
    }
    TqxAbstractServerObject::Free(session);
}

void TqxBaseSession::DoStop() {
    // The listeners are told first, while the server session still exists. It is freed as the last
    // step, after the base class has stopped.
    Disconnected();
    bsCurrentUserName.clear();
    TqxDataAccessStateComponent::DoStop();
    FreeAbstractSession();
}

// Wrong arguments are answered with a code before CheckStarted, so they are reported even on a
// closed session. The other alias methods keep the same order.
uint32_t TqxBaseSession::AddAliasEx(std::u16string_view aName, std::u16string_view aPath,
                                    bool aEnforce) {
    if (uint32_t code = qxValidateAliasName(aName, false))
        return code;
    if (aPath.empty())
        return qxeInvalidParameter;
    CheckStarted();
    return AbstractSession()->AliasAdd(aName, aPath, aEnforce);
}

void TqxBaseSession::AddAlias(std::u16string_view aName, std::u16string_view aPath,
                              bool aEnforce) {
    qxcCheck(AddAliasEx(aName, aPath, aEnforce));
}

uint32_t TqxBaseSession::DeleteAliasEx(std::u16string_view aName) {
    if (uint32_t code = qxValidateAliasName(aName, true))
        return code;
    CheckStarted();
    return AbstractSession()->AliasDelete(aName);
}

void TqxBaseSession::DeleteAlias(std::u16string_view aName) {
    qxcCheck(DeleteAliasEx(aName));
}

uint32_t TqxBaseSession::ModifyAliasEx(std::u16string_view aName, std::u16string_view aNewName,
                                       std::u16string_view aNewPath, bool aEnforce) {
    if (uint32_t code = qxValidateAliasName(aName, true))
        return code;
    // Either the new name or the new path may be left empty, but not both, as nothing would change
    // then.
    if (aNewName.empty() && aNewPath.empty())
        return qxeInvalidParameter;
    CheckStarted();
    return AbstractSession()->AliasModify(aName, aNewName, aNewPath, aEnforce);
}

void TqxBaseSession::ModifyAlias(std::u16string_view aName, std::u16string_view aNewName,
                                 std::u16string_view aNewPath, bool aEnforce) {
    qxcCheck(ModifyAliasEx(aName, aNewName, aNewPath, aEnforce));
}

uint32_t TqxBaseSession::GetAliasNamesEx(TStringList* aList, bool aEmptyList) {
    if (!aList)
        return qxeInvalidParameter;
    CheckStarted();
    aList->BeginUpdate();
    // Ends the update on every way out, an error raised while filling the list included.
    struct TEndUpdate {
        TStringList* list;
        ~TEndUpdate() { list->EndUpdate(); }
    } endUpdate{aList};
    if (aEmptyList)
        aList->Clear();
    std::vector<std::unique_ptr<TqxAliasDescriptor>> aliases;
    const uint32_t code = AbstractSession()->AliasGetList(aliases);
    // With aEmptyList false the names are added to those already present, and this test keeps a
    // name from appearing twice. Names the server delivered are added even when it also reports an
    // error code.
    for (const auto& alias : aliases)
        if (aList->IndexOf(alias->adAlias) < 0)
            aList->Add(alias->adAlias);
    return code;
}

void TqxBaseSession::GetAliasNames(TStringList* aList) {
    qxcCheck(GetAliasNamesEx(aList, true));
}

uint32_t TqxBaseSession::GetAliasPathEx(std::u16string_view aName, std::u16string& aPath) {
    // Cleared before the checks, so a caller that ignores the code does not go on with an old
    // path.
    aPath.clear();
    if (uint32_t code = qxValidateAliasName(aName, true))
        return code;
    CheckStarted();
    return AbstractSession()->AliasGetPath(aName, aPath);
}

void TqxBaseSession::GetAliasPath(std::u16string_view aName, std::u16string& aPath) {
    qxcCheck(GetAliasPathEx(aName, aPath));
}

// An error code for the name, whatever its reason, counts as "not an alias", and so does an empty
// path.
bool TqxBaseSession::IsAlias(std::u16string_view aName) {
    std::u16string path;
    return GetAliasPathEx(aName, path) == 0 && !path.empty();
}

void TqxBaseSession::PasswordAdd(std::u16string_view aPassword) {
    CheckStarted();
    qxcCheck(AbstractSession()->PasswordAdd(aPassword));
}

void TqxBaseSession::PasswordRemove(std::u16string_view aPassword) {
    CheckStarted();
    qxcCheck(AbstractSession()->PasswordRemove(aPassword));
}

void TqxBaseSession::PasswordRemoveAll() {
    CheckStarted();
    qxcCheck(AbstractSession()->PasswordRemoveAll());
}

void TqxBaseSession::CloseInactiveTables() {
    CheckStarted();
    qxcCheck(AbstractSession()->CloseInactiveTables());
}

// Made to be callable at any time: a null list is ignored, a closed session gives an empty list,
// and the server's code is dropped.
void TqxBaseSession::GetRegisteredClassList(TqxClassListType aClassListType, TStringList* aList) {
    if (!aList)
        return;
    aList->BeginUpdate();
    aList->Clear();
    TqxAbstractSession* session = AbstractSession();
    if (ServerEngine() && session)
        (void)session->GetRegisteredClassList(aClassListType, *aList);
    aList->EndUpdate();
}

int32_t TqxBaseSession::GetServerVersion() {
    CheckStarted();
    return AbstractSession()->ServerVersion();
}

namespace {

// The sizes are compared first, so texts of different length are told apart without converting
// them. Equal spelling is tried next, and only then are the uppercase forms built.
bool dbSameTextIC(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           (a == b || qxLCMapString(a, 0, qxLCMAP_UPPERCASE) == qxLCMapString(b, 0, qxLCMAP_UPPERCASE));
}

template <class T>
void dbAddOnce(std::vector<T*>& aList, T* aItem) {
    if (std::find(aList.begin(), aList.end(), aItem) == aList.end())
        aList.push_back(aItem);
}

template <class T>
void dbRemove(std::vector<T*>& aList, T* aItem) {
    aList.erase(std::remove(aList.begin(), aList.end(), aItem), aList.end());
}

// Runs the list's update bracket around aWork.
void dbInUpdate(TStringList& aList, const std::function<void()>& aWork) {
    aList.BeginUpdate();
    try {
        aWork();
    } catch (...) {
        // The bracket must be closed before the error goes on, or the list would be left in its
        // update state.
        aList.EndUpdate();
        throw;
    }
    aList.EndUpdate();
}

} // namespace

// Closes the session, frees the databases it created itself, and only then lets the base class go
// on.
void TqxBaseSession::BeforeDestruction() {
    Close();
    // Implicit databases live as long as their session.
    while (!bsTempDatabases.empty()) {
        // The entry is taken out before the database is freed. Destroying a database detaches it,
        // and bsRemoveDatabase then edits this same list, so a reference into it would not be
        // reliable.
        TqxDatabase* database = bsTempDatabases.back().second;
        bsTempDatabases.pop_back();
        qxReleaseAndNil(database);
    }
    TqxDataAccessStateComponent::BeforeDestruction();
}

void TqxBaseSession::bsAddDatabase(TqxDatabase* aDatabase) {
    dbAddOnce(bsDatabases, aDatabase);
}

// Clears each place that may name the database: the list, the default, and the entry of an
// implicit one. The database itself is not freed here, as it may be the one calling during its own
// destruction.
void TqxBaseSession::bsRemoveDatabase(TqxDatabase* aDatabase) {
    dbRemove(bsDatabases, aDatabase);
    if (bsDefaultDatabase == aDatabase)
        bsDefaultDatabase = nullptr;
    std::erase_if(bsTempDatabases, [&](const auto& aEntry) { return aEntry.second == aDatabase; });
}

void TqxBaseSession::bsAddTransContext(TqxTransContext* aTransContext) {
    dbAddOnce(bsTransContexts, aTransContext);
}

// Clears the default too, so DefaultTransContext does not hand out a context that has left the
// session.
void TqxBaseSession::bsRemoveTransContext(TqxTransContext* aTransContext) {
    dbRemove(bsTransContexts, aTransContext);
    if (bsDefaultTransContext == aTransContext)
        bsDefaultTransContext = nullptr;
}

// Finds the session's implicit database for an alias, or makes one. Names are compared without
// regard to case, so "Dane" and "DANE" share one database. Without aCreate a missing one gives
// nullptr.
TqxDatabase* TqxBaseSession::bsFindOrCreateDatabase(std::u16string_view aAliasName, bool aCreate) {
    qxcCheck(qxValidateAliasName(aAliasName, true));
    for (const auto& [name, database] : bsTempDatabases)
        if (dbSameTextIC(name, aAliasName))
            return database;
    if (!aCreate)
        return nullptr;
    auto* database = new TqxDatabase(nullptr);
    try {
        // The constructor may already have bound the calling thread's default session, so this
        // session is set explicitly.
        database->SetSession(this);
        database->SetAliasName(aAliasName);
    } catch (...) {
        qxReleaseAndNil(database);
        throw;
    }
    // Set only after session and alias are in place. From then on SetSession does nothing and
    // another alias or path is refused, which keeps the database true to the name it is listed
    // under.
    database->dbImplicit = true;
    // From here the session owns the database and frees it in BeforeDestruction.
    bsTempDatabases.emplace_back(std::u16string(aAliasName), database);
    return database;
}

// The database returned stays the session's: the caller may close it but must not free it.
TqxDatabase* TqxBaseSession::OpenDatabase(std::u16string_view aAliasName) {
    TqxDatabase* database = bsFindOrCreateDatabase(aAliasName, true);
    database->Open();
    return database;
}

TqxDatabase* TqxBaseSession::FindDatabase(std::u16string_view aAliasName) {
    return bsFindOrCreateDatabase(aAliasName, false);
}

// Runs aWork on the open implicit database and leaves it as it was: closed again if it was closed
// before, left open if it was open. An error raised by Open or by the work still leads to that
// closing and is then passed on.
void TqxBaseSession::bsWithImplicitDatabase(std::u16string_view aAliasName,
                                            const std::function<void(TqxDatabase&)>& aWork) {
    TqxDatabase* database = bsFindOrCreateDatabase(aAliasName, true);
    const bool wasActive = database->Active();
    try {
        database->Open();
        aWork(*database);
    } catch (...) {
        if (!wasActive)
            database->Close();
        throw;
    }
    if (!wasActive)
        database->Close();
}

void TqxBaseSession::CloseInactiveFolders() {
    CheckStarted();
    for (auto entry = bsTempDatabases.rbegin(); entry != bsTempDatabases.rend(); ++entry)
        // No cursor components exist yet, so no data set of an implicit
        // database can be active.
        if (entry->second->Active())
            entry->second->Close();
    qxcCheck(AbstractSession()->CloseInactiveFolders());
}

// Shared by the three methods below, which differ only in the member function they pass as aGet.
// The arguments are checked before a database is created or opened for them.
void TqxBaseSession::bsDatabaseList(std::u16string_view aAliasName, TStringList* aList,
                                    void (TqxDatabase::*aGet)(TStringList*)) {
    qxcCheck(qxValidateAliasName(aAliasName, true));
    if (!aList)
        qxcRaiseCode(qxeInvalidParameter);
    dbInUpdate(*aList, [&] {
        // Cleared before the database is opened, so a failed open leaves an empty list and not the
        // names of an earlier call.
        aList->Clear();
        bsWithImplicitDatabase(aAliasName,
                               [&](TqxDatabase& aDatabase) { (aDatabase.*aGet)(aList); });
    });
}

void TqxBaseSession::GetTableNames(std::u16string_view aAliasName, TStringList* aList) {
    bsDatabaseList(aAliasName, aList, &TqxDatabase::GetTableNames);
}

void TqxBaseSession::GetStoredProcNames(std::u16string_view aAliasName, TStringList* aList) {
    bsDatabaseList(aAliasName, aList, &TqxDatabase::GetStoredProcNames);
}

void TqxBaseSession::GetStoredFuncNames(std::u16string_view aAliasName, TStringList* aList) {
    bsDatabaseList(aAliasName, aList, &TqxDatabase::GetStoredFuncNames);
}

void TqxBaseSession::bsRoutineParams(
    std::u16string_view aAliasName, std::u16string_view aName, TqxSqlParamList& aParams,
    void (TqxDatabase::*aGet)(std::u16string_view, TqxSqlParamList&)) {
    // Emptied before the checks, so no parameters of another routine remain when one of them
    // raises.
    aParams.clear();
    qxcCheck(qxValidateAliasName(aAliasName, true));
    qxcCheck(qxValidateName(aName, true));
    bsWithImplicitDatabase(aAliasName,
                           [&](TqxDatabase& aDatabase) { (aDatabase.*aGet)(aName, aParams); });
}

void TqxBaseSession::GetStoredProcParams(std::u16string_view aAliasName,
                                         std::u16string_view aStoredProcName,
                                         TqxSqlParamList& aParams) {
    bsRoutineParams(aAliasName, aStoredProcName, aParams, &TqxDatabase::GetStoredProcParams);
}

void TqxBaseSession::GetStoredFuncParams(std::u16string_view aAliasName,
                                         std::u16string_view aStoredFuncName,
                                         TqxSqlParamList& aParams) {
    bsRoutineParams(aAliasName, aStoredFuncName, aParams, &TqxDatabase::GetStoredFuncParams);
}

void TqxBaseSession::GetChangedTables(std::u16string_view aAliasName, TStringList* aList) {
    qxcCheck(qxValidateAliasName(aAliasName, true));
    if (!aList)
        qxcRaiseCode(qxeInvalidParameter);
    aList->Clear();
    // Unlike the other lists, this one does not open the database: a closed one simply leaves the
    // list empty.
    TqxDatabase* database = bsFindOrCreateDatabase(aAliasName, true);
    if (database->Active())
        database->GetChangedTables(aList);
}

bool TqxBaseSession::TableExists(std::u16string_view aAliasName, std::u16string_view aTableName,
                                 std::u16string_view aPassword) {
    qxcCheck(qxValidateAliasName(aAliasName, true));
    // The last argument is false, where TqxDatabase::TableExists passes what its server database
    // allows for system tables. So a system table name does not get that allowance here.
    qxcCheck(qxValidateTableName(aTableName, true, false));
    bool exists = false;
    bsWithImplicitDatabase(aAliasName, [&](TqxDatabase& aDatabase) {
        exists = aDatabase.TableExists(aTableName, aPassword);
    });
    return exists;
}

IqxLoggedInUser* TqxBaseSession::LoggedInUser() {
    CheckStarted();
    // Only a security extender answers under "<Extenders>", and this system
    // has none.
    return nullptr;
}

IqxLoggedInAdministrator* TqxBaseSession::LoggedInAdministrator() {
    // The administrator interface is the logged-in user's, when it offers
    // it; without a user there is none.
    (void)LoggedInUser();
    return nullptr;
}

int32_t TqxBaseSession::ActivateClass(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                                      void** aInterface) {
    // Cleared before anything can fail, so the caller does not find an old pointer after an error.
    if (aInterface)
        *aInterface = nullptr;
    // A closed session is answered with a result code and not raised, as callers of this method
    // expect a code.
    TqxAbstractSession* session = AbstractSession();
    if (!session)
        return qxRPC_E_DISCONNECTED;
    return session->CreateInstanceFor(u"<Registry>", aClassID, aOuter, aInterfaceID, aInterface);
}

namespace {

// The server session's implementation of an interface asked by class id, or
// nullptr.
template <class I>
I* dbSessionInterface(TqxAbstractSession* aSession, uint32_t aClassID) {
    void* found = nullptr;
    // The pointer comes back untyped and is cast without a check, so the class id passed in must
    // be the one that belongs to I.
    if (!aSession || aSession->QueryInterface(aClassID, nullptr, 0, &found) != qxS_OK)
        return nullptr;
    return static_cast<I*>(found);
}

} // namespace

// Returns nullptr both when the session is closed and when the server session does not offer the
// interface.
TqxAbstractTaskInfo* TqxBaseSession::CreateRemoteTaskInfo(TqxBaseID aTaskID) {
    auto* creator = dbSessionInterface<IqxRemoteTaskInfoCreator>(AbstractSession(),
                                                                 qxRemoteTaskInfoCreatorClassID);
    return creator ? creator->CreateRemoteTaskInfo(aTaskID) : nullptr;
}

void TqxBaseSession::Disconnected() {
    if (bsSessionNotifications)
        bsSessionNotifications->Disconnected();
}

// A timeout of 0 stands for the session's own effective timeout. A closed session and one without
// the request interface give the same code, so the caller cannot tell them apart. RequestReceive
// follows the same rules.
uint32_t TqxBaseSession::RequestSend(uint32_t aRequest, TStream* aData, uint32_t aTimeout) {
    auto* requests =
        dbSessionInterface<IqxSessionRequests>(AbstractSession(), qxSessionRequestsClassID);
    if (!requests)
        return qxeNetworkServerUnreachable;
    return requests->RequestSend(aRequest, aData,
                                 aTimeout == 0 ? uint32_t(bsEffectiveTimeout()) : aTimeout);
}

uint32_t TqxBaseSession::RequestReceive(uint32_t& aRequest, TStream* aData, uint32_t aTimeout) {
    auto* requests =
        dbSessionInterface<IqxSessionRequests>(AbstractSession(), qxSessionRequestsClassID);
    if (!requests)
        return qxeNetworkServerUnreachable;
    return requests->RequestReceive(aRequest, aData,
                                    aTimeout == 0 ? uint32_t(bsEffectiveTimeout()) : aTimeout);
}

// Has no code to return, so without a session or the request interface it does nothing.
void TqxBaseSession::RequestCancel(uint32_t aTimeout) {
    if (auto* requests =
            dbSessionInterface<IqxSessionRequests>(AbstractSession(), qxSessionRequestsClassID))
        requests->RequestCancel(aTimeout == 0 ? uint32_t(bsEffectiveTimeout()) : aTimeout);
}

// ---- TqxSessionOwnedDataAccessStateComponent --------------------------------

TqxSessionOwnedDataAccessStateComponent::TqxSessionOwnedDataAccessStateComponent(
    TqxComponent_BCB* aOwner)
    : TqxDataAccessStateComponent(aOwner) {}

// Moves the component to another session, or to none when aValue is nullptr. Two links change
// together: the session's list, through soAttach and soDetach, and the notifications, through
// LinkComponents and UnlinkComponents.
void TqxSessionOwnedDataAccessStateComponent::SetSession(TqxBaseSession* aValue) {
    if (aValue == soSession)
        return;
    CheckInactive();
    // The pointer is emptied before the old session is told, so code running during the detach
    // already sees a component without a session.
    if (TqxBaseSession* old = std::exchange(soSession, nullptr)) {
        soDetach(old);
        UnlinkComponents(old);
    }
    // A session already being destroyed is not taken, and the component is left without one.
    if (aValue && !aValue->IsDestroying()) {
        soSession = aValue;
        LinkComponents(aValue);
        soAttach(aValue);
    }
}

void TqxSessionOwnedDataAccessStateComponent::SetTimeout(int32_t aValue) {
    if (aValue == soTimeout)
        return;
    soTimeout = aValue;
    soTimeoutChanged();
}

// Leaves a session that was set explicitly alone. The default looked up is that of the calling
// thread, so the thread that creates the component matters.
void TqxSessionOwnedDataAccessStateComponent::soBindDefaultSession() {
    if (!soSession)
        if (TqxBaseSession* session = TqxBaseSession::DefaultSession())
            SetSession(session);
}

void TqxSessionOwnedDataAccessStateComponent::soCheckSession() const {
    if (!soSession)
        qxcRaiseMsg(qxSNoOwningSession);
}

// Looks at the component first, then at its session, then at the constant. With -1 on the
// component and 5000 on the session the result is 5000.
int32_t TqxSessionOwnedDataAccessStateComponent::soEffectiveTimeout() const {
    if (soTimeout >= 0)
        return soTimeout;
    return soSession ? soSession->bsEffectiveTimeout() : kDefaultSessionTimeout;
}

bool TqxSessionOwnedDataAccessStateComponent::DependsOn(TqxComponent* aComponent) const {
    // The null test matters for a component without a session, which would otherwise claim to
    // depend on a null component.
    return aComponent != nullptr && aComponent == soSession;
}

void TqxSessionOwnedDataAccessStateComponent::ProcessNotification(TqxComponent* aSender,
                                                                  uint8_t aNotification,
                                                                  const void* aData) {
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == soSession)
        soSessionGoingAway();
    TqxDataAccessStateComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxSessionOwnedDataAccessStateComponent::soSessionGoingAway() {
    // Comes first, while soSession still points to the session, because the server objects being
    // freed were created on it.
    Close();
    if (TqxBaseSession* old = std::exchange(soSession, nullptr))
        soDetach(old);
}

void TqxSessionOwnedDataAccessStateComponent::Loaded() {
    TqxDataAccessStateComponent::Loaded();
    // Waits until loading has finished, so a session that was loaded with the component has
    // precedence over the thread's default.
    soBindDefaultSession();
}

// Done here and not in a destructor: by the time the base destructor runs, the derived part is
// gone and soDetach would no longer reach its override.
void TqxSessionOwnedDataAccessStateComponent::BeforeDestruction() {
    Close();
    if (TqxBaseSession* old = std::exchange(soSession, nullptr)) {
        soDetach(old);
        UnlinkComponents(old);
    }
    TqxDataAccessStateComponent::BeforeDestruction();
}

// ---- TqxTransContext ---------------------------------------------------------

TqxTransContext::TqxTransContext(TqxComponent_BCB* aOwner)
    : TqxSessionOwnedDataAccessStateComponent(aOwner) {
    // Called from this constructor and not from the base one, where soAttach would not yet reach
    // this class. While loading, Loaded does it instead.
    if (!Loading())
        soBindDefaultSession();
}

void TqxTransContext::soAttach(TqxBaseSession* aSession) {
    aSession->bsAddTransContext(this);
}

void TqxTransContext::soDetach(TqxBaseSession* aSession) {
    aSession->bsRemoveTransContext(this);
}

bool TqxTransContext::Default() const {
    return soSession && soSession->bsDefaultTransContext == this;
}

// The session holds the default, so a new one replaces the old without further steps. While
// loading there may be no session yet, so the wish is stored and carried out in Loaded.
void TqxTransContext::SetDefault(bool aValue) {
    if (Loading()) {
        tcLoadedDefault = aValue;
        return;
    }
    if (aValue == Default())
        return;
    soCheckSession();
    soSession->bsDefaultTransContext = aValue ? this : nullptr;
}

void TqxTransContext::Loaded() {
    TqxSessionOwnedDataAccessStateComponent::Loaded();
    // Comes after the inherited Loaded, which may bind the session that SetDefault requires.
    if (tcLoadedDefault)
        SetDefault(true);
}

void TqxTransContext::DoInitialize() {
    TqxSessionOwnedDataAccessStateComponent::DoInitialize();
    soCheckSession();
}

void TqxTransContext::DoStart() {
    TqxSessionOwnedDataAccessStateComponent::DoStart();
    soCheckSession();
    TqxAbstractSession* session = soSession->AbstractSession();
    // With no server session this call reports the session as not started, before the null pointer
    // would be used.
    if (!session)
        soSession->CheckStarted();
    qxcCheck(session->TransContextCreate(tcAbstractTransContext, uint32_t(soEffectiveTimeout())));
}

void TqxTransContext::DoStop() {
    TqxSessionOwnedDataAccessStateComponent::DoStop();
    // The member is set to nullptr before the object is freed, so soTimeoutChanged does not reach
    // a freed context.
    TqxAbstractServerObject::Free(std::exchange(tcAbstractTransContext, nullptr));
}

void TqxTransContext::soTimeoutChanged() {
    if (tcAbstractTransContext)
        tcAbstractTransContext->SetTimeout(uint32_t(soEffectiveTimeout()));
}

void TqxTransContext::StartTransaction(bool aSnapShot) {
    CheckStarted();
    qxcCheck(tcAbstractTransContext->TransactionStart(tcFailSafe, aSnapShot));
}

namespace {

// The engine cursors of the tables of a transaction; a closed table raises.
std::vector<TqxAbstractCursor*> qxdbTransactionCursors(const TqxComponent& aOwner,
                                                       std::span<TqxTable* const> aTables) {
    std::vector<TqxAbstractCursor*> cursors;
    // Keeps the order of the tables. The number in the message counts from 0, and a null table is
    // reported with an empty name.
    for (size_t i = 0; i < aTables.size(); ++i) {
        TqxTable* table = aTables[i];
        if (table == nullptr || !table->Active())
            aOwner.qxcRaiseMsgFmt("Table %d (%s) must be active", int(i),
                                  table ? qxUtf16ToUtf8(table->TableName()).c_str() : "");
        // The cursors remain the tables' property; the vector only lends them for the one call.
        cursors.push_back(table->AbstractCursor());
    }
    return cursors;
}

} // namespace

// Returns the server's code, yet a closed or null table still raises, because the cursors are
// collected before the server is asked.
uint32_t TqxTransContext::StartTransactionWithEx(std::span<TqxTable* const> aTables,
                                                 bool aSnapShot) {
    CheckStarted();
    const std::vector<TqxAbstractCursor*> cursors = qxdbTransactionCursors(*this, aTables);
    return tcAbstractTransContext->TransactionStartWith(tcFailSafe, aSnapShot, cursors);
}

void TqxTransContext::StartTransactionWith(std::span<TqxTable* const> aTables, bool aSnapShot) {
    qxcCheck(StartTransactionWithEx(aTables, aSnapShot));
}

// Returns false only because a transaction is already running. A start that fails raises an error.
bool TqxTransContext::TryStartTransaction(bool aSnapShot) {
    if (InTransaction())
        return false;
    StartTransaction(aSnapShot);
    return true;
}

void TqxTransContext::Commit() {
    CheckStarted();
    qxcCheck(tcAbstractTransContext->TransactionCommit());
}

void TqxTransContext::Rollback() {
    CheckStarted();
    qxcCheck(tcAbstractTransContext->TransactionRollback());
}

void TqxTransContext::TransactionCorrupted() {
    CheckStarted();
    qxcCheck(tcAbstractTransContext->TransactionCorrupted());
}

// "No transaction" comes as a code of its own and is an answer, not an error; any other code is
// checked as usual. Level 0 already counts as being in a transaction, while -1, the starting
// value, does not.
bool TqxTransContext::InTransaction() {
    CheckStarted();
    int32_t level = -1;
    const uint32_t code = tcAbstractTransContext->TransactionGetLevel(level);
    if (code == qxeNoTransactionInProgress)
        return false;
    qxcCheck(code);
    return level >= 0;
}

// ---- TqxDatabase -------------------------------------------------------------

TqxDatabase::TqxDatabase(TqxComponent_BCB* aOwner)
    : TqxSessionOwnedDataAccessStateComponent(aOwner) {
    if (!Loading())
        soBindDefaultSession();
}

void TqxDatabase::soAttach(TqxBaseSession* aSession) {
    aSession->bsAddDatabase(this);
}

void TqxDatabase::soDetach(TqxBaseSession* aSession) {
    aSession->bsRemoveDatabase(this);
}

void TqxDatabase::soSessionGoingAway() {
    // An implicit database goes with its session (the session frees it
    // before it tells its dependents it goes away).
    TqxSessionOwnedDataAccessStateComponent::soSessionGoingAway();
}

// An implicit database ignores the call, as it stays with the session that made it. For others the
// context has to belong to the same session, so one from elsewhere is replaced by the new
// session's default context, which may be none.
void TqxDatabase::SetSession(TqxBaseSession* aValue) {
    if (dbImplicit)
        return;
    TqxSessionOwnedDataAccessStateComponent::SetSession(aValue);
    if (soSession && (!dbTransContext || dbTransContext->Session() != soSession))
        SetTransContext(soSession->DefaultTransContext());
}

void TqxDatabase::soBindDefaultSession() {
    TqxSessionOwnedDataAccessStateComponent::soBindDefaultSession();
    // Does not depend on a session having been bound just now: a database that already had one
    // still gets its default context here.
    if (soSession && !dbTransContext && soSession->DefaultTransContext())
        SetTransContext(soSession->DefaultTransContext());
}

// Changes both sides of the link: the context's list of databases and the notifications. A context
// being destroyed is not taken.
void TqxDatabase::SetTransContext(TqxTransContext* aValue) {
    if (aValue == dbTransContext)
        return;
    CheckInactive();
    if (TqxTransContext* old = std::exchange(dbTransContext, nullptr)) {
        dbRemove(old->tcDatabases, this);
        UnlinkComponents(old);
    }
    if (aValue && !aValue->IsDestroying()) {
        dbTransContext = aValue;
        LinkComponents(aValue);
        dbAddOnce(aValue->tcDatabases, this);
        // SetSession may call back into SetTransContext, but dbTransContext is already set. For a
        // context of session B the session becomes B, the test there finds context and session in
        // agreement, and the calls end.
        if (aValue->Session())
            SetSession(aValue->Session());
    }
}

bool TqxDatabase::DependsOn(TqxComponent* aComponent) const {
    if (aComponent == nullptr)
        return false;
    // With a context the session is not named here: the context depends on it in turn.
    return dbTransContext ? aComponent == dbTransContext : aComponent == soSession;
}

void TqxDatabase::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                      const void* aData) {
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == dbTransContext) {
        // The database closes while the context is still linked, then leaves the context's list.
        // The inherited method afterwards deals with the case that the sender is the session.
        Close();
        dbRemove(dbTransContext->tcDatabases, this);
        dbTransContext = nullptr;
    }
    TqxSessionOwnedDataAccessStateComponent::ProcessNotification(aSender, aNotification, aData);
}

// Returns true only for a real change, which tells the caller to clear the other of the two names.
// A new spelling, such as "Dane" to "DANE", is accepted even while open and gives false. A real
// change needs a closed database and is refused for an implicit one.
bool TqxDatabase::dbAcceptName(std::u16string& aField, const std::u16string& aValue) {
    if (dbSameTextIC(aValue, aField)) {
        // Only the spelling changes, also while open.
        aField = aValue;
        return false;
    }
    if (dbImplicit)
        qxcRaiseMsg(qxSImplicitAliasChange);
    CheckInactive();
    aField = aValue;
    return true;
}

void TqxDatabase::SetAliasName(std::u16string_view aValue) {
    const std::u16string value = qxTrim(aValue);
    // Name and path exclude each other, and the last one set wins: after the path "/srv/db",
    // setting the name "Dane" empties the path. Setting an empty name leaves the path as it is.
    if (dbAcceptName(dbAliasName, value) && !value.empty())
        dbAliasPath.clear();
}

void TqxDatabase::SetAliasPath(std::u16string_view aValue) {
    std::u16string value = qxTrim(aValue);
    // One trailing delimiter goes, but the root keeps its own. There is no
    // drive-letter rule: a Linux path has no drives, and "c:" is an ordinary
    // relative name here.
    if (value.size() > 1 && value.back() == u'/')
        value.pop_back();
    if (dbAcceptName(dbAliasPath, value) && !value.empty())
        dbAliasName.clear();
}

void TqxDatabase::SetReadOnly(bool aValue) {
    if (aValue == dbReadOnly)
        return;
    CheckInactive();
    dbReadOnly = aValue;
}

void TqxDatabase::SetExclusive(bool aValue) {
    if (aValue == dbExclusive)
        return;
    CheckInactive();
    dbExclusive = aValue;
}

bool TqxDatabase::Default() const {
    return soSession && soSession->bsDefaultDatabase == this;
}

// Works like the default of a transaction context: kept by the session, and stored until Loaded
// while the component is loading.
void TqxDatabase::SetDefault(bool aValue) {
    if (Loading()) {
        dbLoadedDefault = aValue;
        return;
    }
    if (aValue == Default())
        return;
    soCheckSession();
    soSession->bsDefaultDatabase = aValue ? this : nullptr;
}

void TqxDatabase::Loaded() {
    TqxSessionOwnedDataAccessStateComponent::Loaded();
    if (dbLoadedDefault)
        SetDefault(true);
}

// Answers from the property when a path is set, without opening anything. With an alias name it
// asks the session, and then the database has to be started. GetPath, by contrast, asks the server
// database.
std::u16string TqxDatabase::Path() {
    if (!dbAliasPath.empty())
        return dbAliasPath;
    CheckStarted();
    std::u16string path;
    soSession->GetAliasPath(dbAliasName, path);
    return path;
}

// Checked before the start, so a missing session or a database with neither name nor path gets a
// clear message and not a server error.
void TqxDatabase::DoInitialize() {
    TqxSessionOwnedDataAccessStateComponent::DoInitialize();
    soCheckSession();
    if (dbAliasName.empty() && dbAliasPath.empty())
        qxcRaiseMsg(qxSAliasRequired);
}

void TqxDatabase::DoStart() {
    TqxSessionOwnedDataAccessStateComponent::DoStart();
    soCheckSession();
    TqxAbstractSession* session = soSession->AbstractSession();
    if (!session)
        soSession->CheckStarted();
    TqxAbstractTransContext* context =
        dbTransContext ? dbTransContext->AbstractTransContext() : nullptr;
    // The first text tells the server how to read the second. The setters keep only one of the two
    // filled, and a name would come first.
    const bool byName = !dbAliasName.empty();
    qxcCheck(session->DatabaseOpen(dbAbstractDatabase, byName ? u"Name" : u"Path",
                                   byName ? dbAliasName : dbAliasPath, context,
                                   dbReadOnly ? omReadOnly : omReadWrite,
                                   dbExclusive ? smExclusive : smShared,
                                   uint32_t(soEffectiveTimeout())));
    // Passed on separately because the opening call has no argument for it.
    dbAbstractDatabase->SetFailSafe(dbFailSafe);
}

// May change while the database is open. The stored value is also what the transaction starts
// below pass on.
void TqxDatabase::SetFailSafe(bool aValue) {
    dbFailSafe = aValue;
    if (dbAbstractDatabase)
        dbAbstractDatabase->SetFailSafe(aValue);
}

void TqxDatabase::DoStop() {
    TqxSessionOwnedDataAccessStateComponent::DoStop();
    // No statement outlives the server database it was prepared on.
    const std::vector<TqxCursor*> cursors = dbDataSets;
    // The walk is over a copy, so a cursor that leaves the database while it is being unprepared
    // does not disturb it. Data sets that are not statements are passed over.
    for (TqxCursor* cursor : cursors)
        if (auto* statement = dynamic_cast<TqxStatementDataSet*>(cursor->DataSet()))
            statement->Unprepare();
    // Last, after the statements have let go of the server database.
    TqxAbstractServerObject::Free(std::exchange(dbAbstractDatabase, nullptr));
}

// Goes to the server database if there is one, and to the registered cursors in any case, so they
// can work out their own timeouts again.
void TqxDatabase::soTimeoutChanged() {
    if (dbAbstractDatabase)
        dbAbstractDatabase->SetTimeout(uint32_t(soEffectiveTimeout()));
    const std::vector<TqxCursor*> cursors = dbDataSets;
    for (TqxCursor* cursor : cursors)
        cursor->crTimeoutChanged();
}

// Kind 1 is listed with the tables too and kind 2 with the queries; any other kind is in the
// general list alone.
void TqxDatabase::dbAddCursor(TqxCursor* aCursor, int aKind) {
    dbDataSets.push_back(aCursor);
    if (aKind == 1)
        dbTables.push_back(aCursor);
    else if (aKind == 2)
        dbQueries.push_back(aCursor);
}

// Needs no kind: erasing from a list that does not hold the cursor changes nothing.
void TqxDatabase::dbRemoveCursor(TqxCursor* aCursor) {
    for (auto* list : {&dbDataSets, &dbTables, &dbQueries})
        std::erase(*list, aCursor);
}

// Joins the check and the access, so the methods below do not use the pointer of a database that
// was not started.
TqxAbstractDatabase* TqxDatabase::dbStarted() {
    CheckStarted();
    return dbAbstractDatabase;
}

// The arguments are checked before dbStarted, so a missing dictionary or name gives its code even
// when the database is closed.
uint32_t TqxDatabase::CreateTableEx(bool aOverWrite, std::u16string_view aTableName,
                                    std::u16string_view aPassword, TqxDataDictionary* aDictionary,
                                    TqxTableScope aTableScope) {
    if (!aDictionary)
        return qxeInvalidParameter;
    if (aTableName.empty())
        return qxeInvalidTableName;
    TqxAbstractDatabase* database = dbStarted();
    return database->TableBuild(aOverWrite, aTableName, aPassword, *aDictionary, aTableScope,
                                database->ExplicitAllowSystem());
}

void TqxDatabase::CreateTable(bool aOverWrite, std::u16string_view aTableName,
                              std::u16string_view aPassword, TqxDataDictionary* aDictionary,
                              TqxTableScope aTableScope) {
    qxcCheck(CreateTableEx(aOverWrite, aTableName, aPassword, aDictionary, aTableScope));
}

// An empty name and a table that does not exist both count as done, so deleting twice is no error.
// Other codes are raised.
void TqxDatabase::DeleteTable(std::u16string_view aTableName, std::u16string_view aPassword) {
    if (aTableName.empty())
        return;
    const uint32_t code = dbStarted()->TableDelete(aTableName, aPassword);
    if (code != qxeTableDoesNotExist)
        qxcCheck(code);
}

// Here an empty name is an error, unlike in DeleteTable.
void TqxDatabase::EmptyTable(std::u16string_view aTableName, std::u16string_view aPassword) {
    if (aTableName.empty())
        qxcRaiseCode(qxeInvalidTableName);
    qxcCheck(dbStarted()->TableEmpty(aTableName, aPassword));
}

void TqxDatabase::RenameTable(std::u16string_view aOldName, std::u16string_view aNewName,
                              std::u16string_view aPassword) {
    if (aOldName.empty() || aNewName.empty())
        qxcRaiseCode(qxeInvalidTableName);
    qxcCheck(dbStarted()->TableRename(aOldName, aNewName, aPassword));
}

uint32_t TqxDatabase::PackTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                  TqxAbstractTaskInfo*& aTaskInfo) {
    // Set to nullptr before the first return, so a caller does not mistake an old task for a new
    // one when the call is refused. The other methods that start a task do the same.
    aTaskInfo = nullptr;
    if (aTableName.empty())
        return qxeInvalidTableName;
    return dbStarted()->TablePack(aTableName, aPassword, aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::PackTable(std::u16string_view aTableName,
                                            std::u16string_view aPassword) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(PackTableEx(aTableName, aPassword, task));
    return task;
}

uint32_t TqxDatabase::BackupTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                    TqxDatabase* aTarget, TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (aTableName.empty())
        return qxeInvalidTableName;
    if (!aTarget)
        return qxeInvalidParameter;
    // Tested after the null check, since it reads from the target. Both databases must belong to
    // the same session before the server is asked.
    if (aTarget->Session() != soSession)
        return qxeDifferentSessions;
    // Compared as stored, exactly: not the folders they reach.
    if (aTarget->AliasName() == dbAliasName && aTarget->AliasPath() == dbAliasPath)
        return qxeSameFolderDatabases;
    TqxAbstractDatabase* database = dbStarted();
    return database->TableBackup(aTableName, aPassword, aTarget->AbstractDatabase(), aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::BackupTable(std::u16string_view aTableName,
                                              std::u16string_view aPassword,
                                              TqxDatabase* aTarget) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(BackupTableEx(aTableName, aPassword, aTarget, task));
    return task;
}

// The server call takes a name and a number. This overload gives the name and -1; the next one
// gives an empty name and the number.
uint32_t TqxDatabase::ReIndexTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                     std::u16string_view aIndexName,
                                     TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (aTableName.empty())
        return qxeInvalidTableName;
    return dbStarted()->TableRebuildIndex(aTableName, aPassword, aIndexName, -1, aTaskInfo);
}

uint32_t TqxDatabase::ReIndexTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                     int32_t aIndexID, TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (aTableName.empty())
        return qxeInvalidTableName;
    return dbStarted()->TableRebuildIndex(aTableName, aPassword, u"", aIndexID, aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::ReIndexTable(std::u16string_view aTableName,
                                               std::u16string_view aPassword,
                                               std::u16string_view aIndexName) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(ReIndexTableEx(aTableName, aPassword, aIndexName, task));
    return task;
}

TqxAbstractTaskInfo* TqxDatabase::ReIndexTable(std::u16string_view aTableName,
                                               std::u16string_view aPassword, int32_t aIndexID) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(ReIndexTableEx(aTableName, aPassword, aIndexID, task));
    return task;
}

// Only the table name and the dictionary are checked here. aMapperDesc is handed on as it is,
// nullptr included.
uint32_t TqxDatabase::RestructureTableEx(std::u16string_view aTableName,
                                         std::u16string_view aPassword,
                                         TqxDataDictionary* aDictionary,
                                         TqxBaseTableMapperDescriptor* aMapperDesc,
                                         TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (aTableName.empty())
        return qxeInvalidTableName;
    if (!aDictionary)
        return qxeInvalidParameter;
    TqxAbstractDatabase* database = dbStarted();
    return database->TableRestructure(aTableName, aPassword, *aDictionary, aMapperDesc,
                                      database->ExplicitAllowSystem(), aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::RestructureTable(std::u16string_view aTableName,
                                                   std::u16string_view aPassword,
                                                   TqxDataDictionary* aDictionary,
                                                   TqxBaseTableMapperDescriptor* aMapperDesc) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(RestructureTableEx(aTableName, aPassword, aDictionary, aMapperDesc, task));
    return task;
}

uint32_t TqxDatabase::RecoverTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                                     TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    // Uses the name check for root tables, not just a test for an empty text, so other unsuitable
    // names are refused before the server sees them. VerifyChecksumTableEx does the same.
    if (uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return dbStarted()->TableRecover(aTableName, aPassword, aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::RecoverTable(std::u16string_view aTableName,
                                               std::u16string_view aPassword) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(RecoverTableEx(aTableName, aPassword, task));
    return task;
}

uint32_t TqxDatabase::VerifyChecksumTableEx(std::u16string_view aTableName,
                                            std::u16string_view aPassword, bool aRaw,
                                            bool aForceRecheck, TqxAbstractTaskInfo*& aTaskInfo) {
    aTaskInfo = nullptr;
    if (uint32_t code = qxValidateRootTableName(aTableName, true, false))
        return code;
    return dbStarted()->TableVerifyChecksum(aTableName, aPassword, aRaw, aForceRecheck, aTaskInfo);
}

TqxAbstractTaskInfo* TqxDatabase::VerifyChecksumTable(std::u16string_view aTableName,
                                                      std::u16string_view aPassword, bool aRaw,
                                                      bool aForceRecheck) {
    TqxAbstractTaskInfo* task = nullptr;
    qxcCheck(VerifyChecksumTableEx(aTableName, aPassword, aRaw, aForceRecheck, task));
    return task;
}

// Makes no checks of its own on the name or the passwords; the server's code is the whole answer.
uint32_t TqxDatabase::ChangePasswordEx(std::u16string_view aTableName,
                                       std::u16string_view aOldPassword,
                                       std::u16string_view aNewPassword) {
    return dbStarted()->TableChangePassword(aTableName, aOldPassword, aNewPassword);
}

void TqxDatabase::ChangePassword(std::u16string_view aTableName, std::u16string_view aOldPassword,
                                 std::u16string_view aNewPassword) {
    qxcCheck(ChangePasswordEx(aTableName, aOldPassword, aNewPassword));
}

// The name loses its extension before the server is asked, so a caller may pass a file name as
// well.
uint32_t TqxDatabase::GetDataDictionaryEx(std::u16string_view aTableName,
                                          std::u16string_view aPassword,
                                          TqxDataDictionary* aDictionary) {
    if (aTableName.empty())
        return qxeInvalidTableName;
    if (!aDictionary)
        return qxeInvalidParameter;
    TqxAbstractDatabase* database = dbStarted();
    return database->TableGetDictionary(qxdbTableNameWithoutExtension(aTableName), aPassword,
                                        *aDictionary);
}

void TqxDatabase::GetDataDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                    TqxDataDictionary* aDictionary) {
    qxcCheck(GetDataDictionaryEx(aTableName, aPassword, aDictionary));
}

// An empty name gives false, but a malformed one raises. The same allowSystem value goes to the
// name check and to the server, so the two cannot disagree about system tables.
bool TqxDatabase::TableExists(std::u16string_view aTableName, std::u16string_view aPassword) {
    if (aTableName.empty())
        return false;
    TqxAbstractDatabase* database = dbStarted();
    const bool allowSystem = database->ExplicitAllowSystem();
    qxcCheck(qxValidateTableName(aTableName, true, allowSystem));
    bool exists = false;
    qxcCheck(database->TableExists(aTableName, aPassword, exists, allowSystem));
    return exists;
}

void TqxDatabase::GetTableNames(TStringList* aList) {
    if (!aList)
        qxcRaiseCode(qxeInvalidParameter);
    // Fetched before the list is touched, so a closed database leaves the caller's names in place.
    // Once the clearing is done, a failing server call does not bring them back.
    TqxAbstractDatabase* database = dbStarted();
    dbInUpdate(*aList, [&] {
        aList->Clear();
        qxcCheck(database->TableGetList(*aList));
    });
}

void TqxDatabase::GetChangedTables(TStringList* aList) {
    if (!aList)
        qxcRaiseCode(qxeInvalidParameter);
    TqxAbstractDatabase* database = dbStarted();
    dbInUpdate(*aList, [&] {
        aList->Clear();
        qxcCheck(database->GetChangedTables(*aList));
    });
}

// Rests on an interface that a server database may lack. That is asked first, so the missing
// ability is reported even when aList is nullptr.
void TqxDatabase::GetTablesNeedingPack(TStringList* aList) {
    TqxAbstractDatabase* database = dbStarted();
    void* found = nullptr;
    if (database->CreateInstanceFor(u"<Self>", qxAbstractDatabase31000ClassID, nullptr, 0,
                                    &found) != qxS_OK ||
        found == nullptr)
        qxcRaiseCode(qxeCapabilityNotSupported);
    // Collected apart from the caller's list, which therefore stays unchanged if the server call
    // fails.
    std::vector<std::u16string> tables;
    qxcCheck(static_cast<IqxAbstractDatabase31000*>(found)->GetTablesNeedingPack(tables));
    if (!aList)
        return;
    dbInUpdate(*aList, [&] {
        aList->Clear();
        for (const auto& table : tables)
            aList->Add(table);
    });
}

void TqxDatabase::GetAutoIncValue(std::u16string_view aTableName, std::u16string_view aPassword,
                                  uint32_t& aValue) {
    qxcCheck(dbStarted()->TableAutoIncGet(aTableName, aPassword, aValue));
}

uint32_t TqxDatabase::GetFreeDiskSpaceEx(int64_t& aFreeSpace) {
    // Zeroed first, so the caller has a defined value even when the database is not started or the
    // server fails.
    aFreeSpace = 0;
    return dbStarted()->GetFreespace(aFreeSpace);
}

int64_t TqxDatabase::GetFreeDiskSpace() {
    int64_t space = 0;
    qxcCheck(GetFreeDiskSpaceEx(space));
    return space;
}

std::u16string TqxDatabase::GetPath() {
    std::u16string path;
    qxcCheck(dbStarted()->GetPath(path));
    return path;
}

void TqxDatabase::StartTransaction(bool aSnapShot) {
    qxcCheck(dbStarted()->TransactionStart(dbFailSafe, aSnapShot));
}

uint32_t TqxDatabase::StartTransactionWithEx(std::span<TqxTable* const> aTables, bool aSnapShot) {
    TqxAbstractDatabase* database = dbStarted();
    // Collected after dbStarted, so a closed database is reported before a closed table.
    const std::vector<TqxAbstractCursor*> cursors = qxdbTransactionCursors(*this, aTables);
    return database->TransactionStartWith(dbFailSafe, aSnapShot, cursors);
}

void TqxDatabase::StartTransactionWith(std::span<TqxTable* const> aTables, bool aSnapShot) {
    qxcCheck(StartTransactionWithEx(aTables, aSnapShot));
}

// The holder owns the table from the start, so an error while setting it up or opening it frees
// it. On success the ownership goes to the caller.
TqxOwnedComponent<TqxTable> TqxDatabase::OpenTable(std::u16string_view aTableName,
                                                   std::u16string_view aIndexName,
                                                   int aBlockReadSize) {
    TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
    table->SetDatabase(this);
    table->SetTableName(aTableName);
    table->SetIndexName(aIndexName);
    table->Open();
    // Set only once the table is open. A size of 0 or less leaves the table's own setting.
    if (aBlockReadSize > 0)
        table->SetBlockReadSize(aBlockReadSize);
    return table;
}

// On a closed database InTransaction gives false, so the call goes on to StartTransaction, where
// the start check applies.
bool TqxDatabase::TryStartTransaction(bool aSnapShot) {
    if (InTransaction())
        return false;
    StartTransaction(aSnapShot);
    return true;
}

void TqxDatabase::Commit() {
    qxcCheck(dbStarted()->TransactionCommit());
}

void TqxDatabase::Rollback() {
    qxcCheck(dbStarted()->TransactionRollback());
}

void TqxDatabase::TransactionCorrupted() {
    qxcCheck(dbStarted()->TransactionCorrupted());
}

bool TqxDatabase::InTransaction() {
    // A closed database has no transaction, so this answers false, where the transaction context
    // runs CheckStarted instead.
    if (!Active())
        return false;
    int32_t level = -1;
    const uint32_t code = dbStarted()->TransactionGetLevel(level);
    if (code == qxeNoTransactionInProgress)
        return false;
    qxcCheck(code);
    return level >= 0;
}

// Tries the cheap answers first: an open database exists, and one without a session cannot be
// looked up. A name is looked up among the aliases of the session; a path can only be tested by
// opening it.
bool TqxDatabase::Exists() {
    if (Active())
        return true;
    if (!soSession)
        return false;
    if (!dbAliasName.empty())
        return soSession->IsAlias(dbAliasName);
    if (dbAliasPath.empty())
        return false;
    try {
        // A real opening with the current settings, followed by closing. Whatever error it meets,
        // the answer is false, so a path that exists but cannot be opened counts as missing.
        Open();
        Close();
        return true;
    } catch (...) {
        Close();
        return false;
    }
}

// ---- TqxSession --------------------------------------------------------------

TqxSession::TqxSession(TqxComponent_BCB* aOwner) : TqxBaseSession(aOwner) {}

TqxSession::~TqxSession() = default;

void TqxSession::BeforeDestruction() {
    // Comes first because SetServerEngine checks that the session is inactive. The engine is
    // unlinked before the base class goes on with its own destruction.
    Close();
    SetServerEngine(nullptr);
    TqxBaseSession::BeforeDestruction();
}

void TqxSession::SetServerEngine(TqxBaseServerEngine* aValue) {
    if (aValue == sesServerEngine)
        return;
    CheckInactive();
    if (sesServerEngine)
        UnlinkComponents(sesServerEngine);
    // Emptied before the new engine is looked at, so an engine already being destroyed leaves the
    // session without one.
    sesServerEngine = nullptr;
    if (aValue && !aValue->IsDestroying()) {
        LinkComponents(aValue);
        sesServerEngine = aValue;
    }
}

bool TqxSession::DependsOn(TqxComponent* aComponent) const {
    return aComponent != nullptr && aComponent == sesServerEngine;
}

void TqxSession::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                     const void* aData) {
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == sesServerEngine) {
        // The session closes while the engine is still linked, since its server session was opened
        // by that engine.
        Close();
        sesServerEngine = nullptr;
    }
    TqxBaseSession::ProcessNotification(aSender, aNotification, aData);
}

// Returns a copy made under the lock, so the caller's text does not change when another thread
// sets a new default.
std::u16string qxDefaultUserName() {
    std::lock_guard lock(loginDefaultsMutex());
    return defaultUserName();
}

void qxSetDefaultUserName(std::u16string_view aValue) {
    std::lock_guard lock(loginDefaultsMutex());
    defaultUserName() = aValue;
}

std::u16string qxDefaultPassword() {
    std::lock_guard lock(loginDefaultsMutex());
    return defaultPassword();
}

void qxSetDefaultPassword(std::u16string_view aValue) {
    std::lock_guard lock(loginDefaultsMutex());
    defaultPassword() = aValue;
}

void qxdbInitialize() {
    qxRegisterVclFieldMappers();
}

// Undoes the registration and empties both login defaults, so sessions opened after another
// qxdbInitialize do not inherit them.
void qxdbFinalize() {
    qxUnregisterVclFieldMappers();
    qxSetDefaultUserName(u"");
    qxSetDefaultPassword(u"");
}

std::u16string_view qxdbTableNameWithoutExtension(std::u16string_view aTableName) {
    const size_t dot = aTableName.find_last_of(u'.');
    const size_t slash = aTableName.find_last_of(u'/');
    // A dot counts only behind the last slash: "klienci.dat" becomes "klienci", but
    // "dane.v1/klienci" stays whole, its dot at 4 being before the slash at 7. The npos test is
    // needed because npos is the largest value, and no dot position would exceed it.
    if (dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash))
        return aTableName.substr(0, dot);
    return aTableName;
}
