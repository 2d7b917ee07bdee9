#include "engine/db/qxdbBase.h"

#include <mutex>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsField.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/qxllComponent.h"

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
