#include "engine/db/qxdbBase.h"

#include <mutex>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/qxllComponent.h"
#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllText.h"
#include "engine/ll/qxllThread.h"
#include "engine/ll/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdServerEngine.h"

namespace {

// The text of a code-only error: the one the calling thread left for the
// same code, else the code's own message.
std::u16string codeText(uint32_t aCode) {
    uint32_t slotCode = 0;
    std::u16string slotText;
    EqxBaseException::GetLastConvertedException(slotCode, slotText);
    if (slotCode == aCode && !slotText.empty())
        return slotText;
    return std::u16string(qxCodeMessagePlaceholder);
}

std::u16string withSubject(const TqxComponent_BCB* aComponent, std::u16string_view aText) {
    return EqxDatabaseError::ComponentDescription(aComponent) + u": " + std::u16string(aText);
}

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
std::atomic<TqxLoginBeep> dbLoginBeep{nullptr};
} // namespace

void qxSetLoginBeep(TqxLoginBeep aBeep) {
    dbLoginBeep.store(aBeep, std::memory_order_release);
}

void qxLoginErrorBeep() {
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
    explicit TqxSessionDisconnectRelay(TqxSessionNotifications* aTarget) : target_(aTarget) {}
    void Disconnected() override { target_->Disconnected(); }

private:
    TqxSessionNotifications* target_;
};

constexpr int32_t kDefaultSessionTimeout = 10000;

} // namespace

TqxBaseSession::TqxBaseSession(TqxComponent_BCB* aOwner) : TqxDataAccessStateComponent(aOwner) {}

TqxBaseSession::~TqxBaseSession() {
    std::lock_guard lock(dbDefaultSessionMutex());
    if (bsDefaultRef && bsDefaultRef->session == this)
        bsDefaultRef->session = nullptr;
    bsDefaultRef = nullptr;
}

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

void TqxBaseSession::SetTimeout(int32_t aValue) {
    if (aValue == bsTimeout)
        return;
    bsTimeout = aValue;
    bsTimeoutChanged();
}

int32_t TqxBaseSession::bsEffectiveTimeout() const {
    return bsTimeout >= 0 ? bsTimeout : kDefaultSessionTimeout;
}

TqxBaseServerEngine* TqxBaseSession::bsCheckServerEngine() const {
    TqxBaseServerEngine* engine = ServerEngine();
    if (!engine)
        qxcRaiseCode(qxeSessionNotConnected);
    return engine;
}

void TqxBaseSession::bsTimeoutChanged() {
    std::lock_guard lock(bsCancelMutex);
    if (TqxAbstractSession* session = AbstractSession())
        session->SetTimeout(uint32_t(bsEffectiveTimeout()));
}

bool TqxBaseSession::Default() const {
    bool isDefault;
    bool consistent;
    {
        std::lock_guard lock(dbDefaultSessionMutex());
        TDefaultSlot& slot = dbThreadDefaultSlot();
        isDefault = slot.session == this;
        consistent = isDefault == (bsDefaultRef != nullptr) && (!isDefault || bsDefaultRef == &slot);
    }
    if (!consistent)
        qxcRaiseCodeMsg(qxeIllegalReentry, qxSDefaultSessionInOtherThread);
    return isDefault;
}

void TqxBaseSession::SetDefault(bool aValue) {
    TqxBaseSession* previous;
    {
        std::lock_guard lock(dbDefaultSessionMutex());
        TDefaultSlot& slot = dbThreadDefaultSlot();
        if ((slot.session == this) == aValue)
            return;
        previous = slot.session;
    }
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
        slot.session = nullptr;
        bsDefaultRef = nullptr;
    }
}

TqxBaseSession* TqxBaseSession::DefaultSession() {
    std::lock_guard lock(dbDefaultSessionMutex());
    return dbThreadDefaultSlot().session;
}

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

void TqxBaseSession::DoStart() {
    TqxDataAccessStateComponent::DoStart();
    qxAssert(AbstractSession() == nullptr);
    TqxBaseServerEngine* engine = bsCheckServerEngine();
    std::u16string userName = bsUserName.empty() ? qxDefaultUserName() : bsUserName;
    std::u16string password = bsPassword.empty() ? qxDefaultPassword() : bsPassword;
    const uint32_t timeout = uint32_t(bsEffectiveTimeout());
    TqxAbstractSession* session = nullptr;
    uint32_t code = engine->SessionOpen(session, userName, password, u"direct", timeout);
    for (int32_t attempt = 0; attempt < bsPasswordRetries && code == qxeUnknownUserOrPassword;
         ++attempt) {
        if (bsBeepOnLoginError)
            qxLoginErrorBeep();
        if (!bsDoLogin(userName, password))
            break;
        TqxAbstractServerObject::Free(std::exchange(session, nullptr));
        code = engine->SessionOpen(session, userName, password, u"direct", timeout);
    }
    try {
        qxcCheck(code);
        if (bsSessionNotifications)
            session->SessionNotifications().RegisterNotifier(
                std::make_shared<TqxSessionDisconnectRelay>(bsSessionNotifications.get()));
        if (bsClientLocaleAsDefault)
            qxcCheck(session->OptionSet(u"SQL_DEFAULT_LOCALE",
                                        qxUtf8ToUtf16(std::to_string(qxDefaultLocale()))));
    } catch (...) {
        TqxAbstractServerObject::Free(session);
        throw;
    }
    {
        std::lock_guard lock(bsCancelMutex);
        bsAbstractSession.store(session, std::memory_order_release);
    }
    bsCurrentUserName = userName;
}

void TqxBaseSession::FreeAbstractSession() {
    TqxAbstractSession* session;
    {
        std::lock_guard lock(bsCancelMutex);
        session = bsAbstractSession.exchange(nullptr, std::memory_order_acq_rel);
    }
    TqxAbstractServerObject::Free(session);
}

void TqxBaseSession::DoStop() {
    if (bsSessionNotifications)
        bsSessionNotifications->Disconnected();
    bsCurrentUserName.clear();
    TqxDataAccessStateComponent::DoStop();
    FreeAbstractSession();
}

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
    struct TEndUpdate {
        TStringList* list;
        ~TEndUpdate() { list->EndUpdate(); }
    } endUpdate{aList};
    if (aEmptyList)
        aList->Clear();
    std::vector<std::unique_ptr<TqxAliasDescriptor>> aliases;
    const uint32_t code = AbstractSession()->AliasGetList(aliases);
    for (const auto& alias : aliases)
        if (aList->IndexOf(alias->adAlias) < 0)
            aList->Add(alias->adAlias);
    return code;
}

void TqxBaseSession::GetAliasNames(TStringList* aList) {
    qxcCheck(GetAliasNamesEx(aList, true));
}

uint32_t TqxBaseSession::GetAliasPathEx(std::u16string_view aName, std::u16string& aPath) {
    aPath.clear();
    if (uint32_t code = qxValidateAliasName(aName, true))
        return code;
    CheckStarted();
    return AbstractSession()->AliasGetPath(aName, aPath);
}

void TqxBaseSession::GetAliasPath(std::u16string_view aName, std::u16string& aPath) {
    qxcCheck(GetAliasPathEx(aName, aPath));
}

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

// ---- TqxSession --------------------------------------------------------------

TqxSession::TqxSession(TqxComponent_BCB* aOwner) : TqxBaseSession(aOwner) {}

TqxSession::~TqxSession() = default;

void TqxSession::BeforeDestruction() {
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
        Close();
        sesServerEngine = nullptr;
    }
    TqxBaseSession::ProcessNotification(aSender, aNotification, aData);
}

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

void qxdbFinalize() {
    qxUnregisterVclFieldMappers();
    qxSetDefaultUserName(u"");
    qxSetDefaultPassword(u"");
}
