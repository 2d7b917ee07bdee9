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
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/dataset/qxdsDataSetError.h"
#include "engine/ll/qxllError.h"
#include "engine/ll/qxllException.h"
#include "engine/ll/qxllStateComponent.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"

class TqxComponent_BCB;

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
