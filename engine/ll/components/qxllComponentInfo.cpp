/*
 * Answers a client's questions by passing them to the component behind an atomic link. Each getter
 * loads the link once into a local, so the pointer tested is the pointer used, and gives an empty,
 * false, null or inactive answer once Disconnect has cleared it.
 */
#include "engine/ll/components/qxllComponentInfo.h"

#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/components/qxllStateComponent.h"

std::u16string TqxComponentInfo::GetClassName() const {
    TqxComponent* c = Component();
    return c ? std::u16string(c->ClassName()) : std::u16string();
}

std::u16string TqxComponentInfo::GetName() const {
    TqxComponent* c = Component();
    return c ? c->Name() : std::u16string();
}

std::u16string TqxComponentInfo::GetDisplayName() const {
    TqxComponent* c = Component();
    return c ? c->DisplayName() : std::u16string();
}

std::u16string TqxComponentInfo::GetDisplayCategory() const {
    TqxComponent* c = Component();
    return c ? c->DisplayCategory() : std::u16string();
}

std::vector<std::u16string> TqxComponentInfo::GetStatsCaptions() const {
    std::vector<std::u16string> list;
    if (TqxComponent* c = Component())
        c->GetStatsCaptions(list);
    return list;
}

std::vector<std::u16string> TqxComponentInfo::GetStatsValues() const {
    std::vector<std::u16string> list;
    if (TqxComponent* c = Component())
        c->GetStatsValues(list);
    return list;
}

void TqxComponentInfo::Disconnect() {
    // The release store pairs with the acquire load in Component(): a reader that sees null also
    // sees what was written before the disconnect.
    ciComponent.store(nullptr, std::memory_order_release);
}

bool TqxLoggableComponentInfo::GetLogEnabled() const {
    // The unchecked cast holds only if the object was made for a loggable component, as
    // TqxLoggableComponent::CreateComponentInfo does by passing itself.
    auto* c = static_cast<TqxLoggableComponent*>(Component());
    return c && c->EventLogEnabled();
}

IqxComponentInfo31000* TqxLoggableComponentInfo::GetEventLogInfo() const {
    auto* c = static_cast<TqxLoggableComponent*>(Component());
    // Null has two meanings here: the component has gone, or it has no event log. No reference is
    // added at this point.
    if (c == nullptr || c->EventLog() == nullptr)
        return nullptr;
    return c->EventLog()->ComponentInfo();
}

TqxState TqxStateComponentInfo::GetState() const {
    auto* c = static_cast<TqxStateComponent*>(Component());
    return c ? c->State() : qxsInactive;
}
