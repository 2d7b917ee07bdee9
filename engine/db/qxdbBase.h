// The data-set components' database error and their process-wide login
// defaults.
//
// EqxDatabaseError is the exception every data-set component raises. It is
// the layer's database error (EqxDataSetError), so a caller catching that
// catches both, and an engine exception (IqxBaseException, IqxException) with
// the engine's fields: the code, the error string, whether a text was given,
// the custom information, the operating-system error and the exception data.
//
// Building one:
//   1. given only a code, the calling thread's last converted exception
//      (EqxBaseException::GetLastConvertedException) supplies the text when
//      it was left for the same code; otherwise the code's message stands;
//   2. the custom-information tags are cut out of a given text ("OSError"
//      becomes the operating-system error, "$ExceptionData$" the exception
//      data; a value that cannot be decoded leaves the error without data,
//      never another exception in its place);
//   3. "<[!þOrgþ!>" in the text stands where the code's message goes;
//   4. the message is "Orbelle: <subject>: <text> [$<hex>/<code>]", or
//      "... [no error code]", the subject being the component's description:
//      for a data-set field its data set's, then " (FieldName: <name>)"; for
//      another component its name, else "<unnamed <class> instance>"; for none
//      "<nil pointer>". Without a component the message is the engine's plain
//      "Orbelle: <text> [...]";
//   5. every constructor clears the thread's last converted exception.
// The component's description goes in front of the text, so the error string
// of a component's error begins with it, as in the engine's own component
// exceptions.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <string_view>

#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/ll/qxllError.h"
#include "engine/ll/qxllException.h"
#include "engine/ll/qxllStateComponent.h"
#include "engine/ll/qxllSessionNotifications.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxComponent_BCB;
class TqxAbstractSession;
class TqxBaseSession;
class TqxDatabase;
class TqxTransContext;
class TStringList;

class EqxDatabaseError : public EqxDataSetError {
public:
    using EqxDataSetError::EqxDataSetError;

    // ---- Without a component ----
    static EqxDatabaseError qxCreate(uint32_t aErrorCode);
    static EqxDatabaseError qxCreate(uint32_t aErrorCode, std::u16string_view aAltMsg);
    template <class... Args>
    static EqxDatabaseError qxCreate(uint32_t aErrorCode, const char* aAltMsg,
                                     const Args&... aArgs) {
        return qxCreate(aErrorCode, std::u16string_view(qxFormat(aAltMsg, aArgs...)));
    }
    static EqxDatabaseError qxCreate(std::u16string_view aMsg);
    template <class... Args>
    static EqxDatabaseError qxCreate(const char* aMsg, const Args&... aArgs) {
        return qxCreate(std::u16string_view(qxFormat(aMsg, aArgs...)));
    }

    // ---- For a component (nullptr: "<nil pointer>") ----
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode);
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode,
                                      std::u16string_view aAltMsg);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, uint32_t aErrorCode,
                                      const char* aAltMsg, const Args&... aArgs) {
        return qxcCreate(aComponent, aErrorCode,
                         std::u16string_view(qxFormat(aAltMsg, aArgs...)));
    }
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, std::u16string_view aMsg);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent, const char* aMsg,
                                      const Args&... aArgs) {
        return qxcCreate(aComponent, std::u16string_view(qxFormat(aMsg, aArgs...)));
    }
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent,
                                      const TqxResString& aMsgRes);
    template <class... Args>
    static EqxDatabaseError qxcCreate(const TqxComponent_BCB* aComponent,
                                      const TqxResString& aMsgRes, const Args&... aArgs) {
        return qxcCreate(aComponent,
                         std::u16string_view(qxFormat(
                             qxUtf16ToUtf8(qxLoadResString(aMsgRes)).c_str(), aArgs...)));
    }

    // The component as the messages describe it (see above).
    static std::u16string ComponentDescription(const TqxComponent_BCB* aComponent);
};

// The common base of the session, session-owned and cursor components: every
// error operation of the component (qxcCheck, qxcRaiseCode, qxcRaiseMsg, ...)
// raises EqxDatabaseError with the component.
class TqxDataAccessStateComponent : public TqxStateComponent {
    QX_CLASS(TqxDataAccessStateComponent, TqxStateComponent)
public:
    using TqxStateComponent::TqxStateComponent;

    // The class of the component's errors: EqxDatabaseError.
    virtual TqxExceptionClass qxcExceptionClass() const {
        return &qxExceptionOfClass<EqxDatabaseError>;
    }
    // Raises with the code and the text.
    [[noreturn]] void qxcRaiseCodeMsg(uint32_t aErrorCode, std::u16string_view aMessage) const;

protected:
    [[noreturn]] void RaiseException(uint32_t aCode,
                                     std::optional<std::u16string> aText) const override;
};

// The texts of the session and its components.
inline constexpr char16_t qxSDefaultSessionInOtherThread[] =
    u"Default session has been used in another thread";
inline constexpr char16_t qxSNoOwningSession[] = u"No owning session";
inline constexpr char16_t qxSAliasRequired[] = u"AliasName or AliasPath must be specified";
inline constexpr char16_t qxSImplicitAliasChange[] =
    u"AliasName can't be changed for an implicit database";

// The beep a session gives for a refused login (BeepOnLoginError): a
// process-wide routine that does nothing until the program installs one
// (nullptr removes it).
using TqxLoginBeep = void (*)();
void qxSetLoginBeep(TqxLoginBeep aBeep);
void qxLoginErrorBeep();

// ---- TqxBaseSession ----------------------------------------------------------

// A client's session on a server engine: it opens the server session when it
// starts and frees it when it stops, and offers the session-wide services of
// the engine contract (aliases, table passwords, closing idle folders and
// tables, cancelling, the per-thread default session).
class TqxBaseSession : public TqxDataAccessStateComponent {
    QX_CLASS(TqxBaseSession, TqxDataAccessStateComponent)
public:
    // (sender, var user name, var password, var result)
    using TqxLoginEvent = std::function<void(TqxBaseSession& aSender, std::u16string& aUserName,
                                             std::u16string& aPassword, bool& aResult)>;

    explicit TqxBaseSession(TqxComponent_BCB* aOwner);
    ~TqxBaseSession() override;

    // ---- Properties ----
    virtual TqxBaseServerEngine* ServerEngine() const = 0;
    const std::u16string& UserName() const { return bsUserName; }
    void SetUserName(std::u16string_view aValue);
    const std::u16string& CurrentUserName() const { return bsCurrentUserName; }
    const std::u16string& Password() const { return bsPassword; }
    void SetPassword(std::u16string_view aValue);
    int32_t PasswordRetries() const { return bsPasswordRetries; }
    void SetPasswordRetries(int32_t aValue) { bsPasswordRetries = aValue; }
    bool BeepOnLoginError() const { return bsBeepOnLoginError; }
    void SetBeepOnLoginError(bool aValue) { bsBeepOnLoginError = aValue; }
    // In milliseconds; negative: 10000 applies.
    int32_t Timeout() const { return bsTimeout; }
    void SetTimeout(int32_t aValue);
    void SetOnLogin(TqxLoginEvent aHandler) { bsOnLogin = std::move(aHandler); }
    bool ClientLocaleAsDefault() const { return bsClientLocaleAsDefault; }
    void SetClientLocaleAsDefault(bool aValue);
    // This session is the calling thread's default session; reading it on
    // another thread than the one it was made default on raises 8455.
    bool Default() const;
    void SetDefault(bool aValue);
    // The component's own notifications, made on first read.
    TqxSessionNotifications& SessionNotifications();
    // The server session while started (read atomically).
    TqxAbstractSession* AbstractSession() const {
        return bsAbstractSession.load(std::memory_order_acquire);
    }

    // The calling thread's default session, or nullptr.
    static TqxBaseSession* DefaultSession();
    // A thread's default-session slot.
    struct TDefaultSlot;

    virtual int32_t bsEffectiveTimeout() const;
    // The server engine; 15465 without one.
    virtual TqxBaseServerEngine* bsCheckServerEngine() const;
    virtual void bsTimeoutChanged();

    // ---- Operations ----
    bool IsConnected() const { return Active(); }
    // Fails the server session without making it permanent: whatever it does
    // on another thread stops with 15461. May be called from any thread.
    void CancelProcessing();
    uint32_t AddAliasEx(std::u16string_view aName, std::u16string_view aPath, bool aEnforce);
    void AddAlias(std::u16string_view aName, std::u16string_view aPath, bool aEnforce);
    uint32_t DeleteAliasEx(std::u16string_view aName);
    void DeleteAlias(std::u16string_view aName);
    uint32_t ModifyAliasEx(std::u16string_view aName, std::u16string_view aNewName,
                           std::u16string_view aNewPath, bool aEnforce);
    void ModifyAlias(std::u16string_view aName, std::u16string_view aNewName,
                     std::u16string_view aNewPath, bool aEnforce);
    uint32_t GetAliasNamesEx(TStringList* aList, bool aEmptyList);
    void GetAliasNames(TStringList* aList);
    uint32_t GetAliasPathEx(std::u16string_view aName, std::u16string& aPath);
    void GetAliasPath(std::u16string_view aName, std::u16string& aPath);
    bool IsAlias(std::u16string_view aName);
    void PasswordAdd(std::u16string_view aPassword);
    void PasswordRemove(std::u16string_view aPassword);
    void PasswordRemoveAll();
    void CloseInactiveTables();
    void GetRegisteredClassList(TqxClassListType aClassListType, TStringList* aList);
    int32_t GetServerVersion();

    // The dependent components.
    TqxDatabase* DefaultDatabase() const { return bsDefaultDatabase; }
    TqxTransContext* DefaultTransContext() const { return bsDefaultTransContext; }

protected:
    void DoInitialize() override;
    void DoStart() override;
    void DoStop() override;
    // Asks for new credentials after a refused login.
    virtual bool bsDoLogin(std::u16string& aUserName, std::u16string& aPassword);

private:
    void FreeAbstractSession();

    std::atomic<TqxAbstractSession*> bsAbstractSession{nullptr};
    // Guarded by the process-wide default-session mutex.
    TDefaultSlot* bsDefaultRef = nullptr;
    TqxDatabase* bsDefaultDatabase = nullptr;
    TqxTransContext* bsDefaultTransContext = nullptr;
    std::u16string bsUserName;
    std::u16string bsCurrentUserName;
    std::u16string bsPassword;
    int32_t bsPasswordRetries = 3;
    bool bsBeepOnLoginError = true;
    int32_t bsTimeout = -1;
    TqxLoginEvent bsOnLogin;
    std::unique_ptr<TqxSessionNotifications> bsSessionNotifications;
    bool bsClientLocaleAsDefault = false;
    // Held by a cancel while it uses the server session, and by the stop
    // while it takes the server session away.
    mutable std::mutex bsCancelMutex;
};

// A session on the server engine set in ServerEngine.
class TqxSession : public TqxBaseSession {
    QX_CLASS(TqxSession, TqxBaseSession)
public:
    explicit TqxSession(TqxComponent_BCB* aOwner);
    ~TqxSession() override;
    void BeforeDestruction() override;

    TqxBaseServerEngine* ServerEngine() const override { return sesServerEngine; }
    virtual void SetServerEngine(TqxBaseServerEngine* aValue);
    bool DependsOn(TqxComponent* aComponent) const override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;

private:
    TqxBaseServerEngine* sesServerEngine = nullptr;
};

// The process-wide default user name and password a session uses when its
// own are empty. Both start empty; nothing in the system sets them but
// tests, and qxdbFinalize clears them.
std::u16string qxDefaultUserName();
void qxSetDefaultUserName(std::u16string_view aValue);
std::u16string qxDefaultPassword();
void qxSetDefaultPassword(std::u16string_view aValue);

// The library's start-up and shutdown: the conversion registries
// (qxdbConversion.h) are filled and cleared, and the login defaults cleared.
void qxdbInitialize();
void qxdbFinalize();
