/*
 * Guards a log's enabled flag with the lock of its dependents list, and passes a component's
 * entries on to the log it is linked to. Entries get through only when the component's own flag is
 * on and a log is set. The link is made in SetEventLog and dropped there or when the log announces
 * its end.
 */
#include "engine/ll/components/qxllComponentLog.h"

#include "engine/ll/components/qxllComponentInfo.h"

// ---- TqxBaseLog --------------------------------------------------------------------

bool TqxBaseLog::Enabled() const {
    TqxListReadHold hold(DependentList());
    return blEnabled;
}

void TqxBaseLog::SetEnabled(bool aEnabled) {
    TqxListReadHold hold(DependentList());
    blEnabled = aEnabled;
}

void TqxBaseLog::RaiseException(uint32_t aCode, std::optional<std::u16string> aText) const {
    if (aText)
        throw EqxBaseLogException(this, aCode, *aText);
    throw EqxBaseLogException(this, aCode);
}

// ---- TqxLoggableComponent --------------------------------------------------------

void TqxLoggableComponent::SetEventLog(TqxBaseLog* aLog) {
    if (aLog == lcEventLog)
        return;
    if (lcEventLog)
        UnlinkComponents(lcEventLog);
    // Cleared before linking, so a null log, one being destroyed or a LinkComponents that throws
    // leaves no log set rather than the old one.
    lcEventLog = nullptr;
    if (aLog && !aLog->IsDestroying()) {
        LinkComponents(aLog);
        lcEventLog = aLog;
    }
}

void TqxLoggableComponent::lcLog(std::u16string_view aMsg, const TqxLogEntryInfo& aInfo) {
    // Only this component's flag is tested; the log's own Enabled() is not asked here.
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteString(aMsg, aInfo);
}

void TqxLoggableComponent::lcLog(std::u16string_view aMsg, const void* aBuf, size_t aBufLen,
                                 const TqxLogEntryInfo& aInfo) {
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteBlock(aMsg, aBuf, aBufLen, aInfo);
}

void TqxLoggableComponent::lcLogs(std::span<const std::u16string> aMsgs,
                                  const TqxLogEntryInfo& aInfo) {
    if (lcLogEnabled && lcEventLog)
        lcEventLog->WriteStrings(aMsgs, aInfo);
}

void TqxLoggableComponent::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                               const void* aData) {
    // Forgets the log when it is the one going away, so that later lcLog calls do nothing. Notices
    // from other senders leave the link alone, and the inherited handling runs in either case.
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == lcEventLog)
        lcEventLog = nullptr;
    TqxRegisterableComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxLoggableComponent::RaiseException(uint32_t aCode,
                                          std::optional<std::u16string> aText) const {
    // Tests whether a text was given, not whether it has characters: an empty string still counts
    // as the text, and only nullopt picks the form with the code alone.
    if (aText)
        throw EqxLoggableComponentException(this, aCode, *aText);
    throw EqxLoggableComponentException(this, aCode);
}

TqxComponentInfo* TqxLoggableComponent::CreateComponentInfo() {
    // The type made here must match the component, because its getters cast the link back to
    // TqxLoggableComponent without a check.
    return TqxInterfacedObject::Create<TqxLoggableComponentInfo>(this);
}
