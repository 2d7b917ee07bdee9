/*
 * Lets a client's function decide which records pass. The engine copies the function and the
 * cookie out of its descriptor when it is made, and CreateDescriptor puts the same two pointers
 * into a new one. The cookie is not owned, so what it points to must live as long as the callback
 * can be called.
 */
#include "engine/sd/keys/qxsdFilterEngineCallback.h"

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/text/qxllText.h"

TqxCallbackFilterDescriptor::TqxCallbackFilterDescriptor(TStream&) {
    RaiseNoStreamForm(u"TqxCallbackFilterDescriptor");
}

namespace {

// Raises EInvalidCast for another kind of descriptor, before the engine's own members are set.
const TqxCallbackFilterDescriptor&
asCallbackDescriptor(const TqxBaseFilterDescriptor& aDescriptor) {
    const auto* d = dynamic_cast<const TqxCallbackFilterDescriptor*>(&aDescriptor);
    if (d == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return *d;
}

} // namespace

TqxCallbackFilterEngine::TqxCallbackFilterEngine(const TqxBaseFilterDescriptor& aDescriptor,
                                                 IqxFieldsSource* aFieldsSource)
    : TqxBaseFilterEngine(aDescriptor, aFieldsSource),
      cbfeCallback(asCallbackDescriptor(aDescriptor).Callback()),
      cbfeCookie(asCallbackDescriptor(aDescriptor).Cookie()) {}

std::unique_ptr<TqxBaseFilterDescriptor> TqxCallbackFilterEngine::CreateDescriptor() const {
    return std::make_unique<TqxCallbackFilterDescriptor>(cbfeCallback, cbfeCookie);
}

bool TqxCallbackFilterEngine::MatchesBuffer(const uint8_t* aBuffer) {
    // The tests run from left to right, so an inactive engine or a null callback gives true
    // without a call. The buffer is passed on as it is, even when null.
    return !(bfActive && cbfeCallback != nullptr && !cbfeCallback(cbfeCookie, aBuffer));
}

void TqxCallbackFilterEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseFilterEngine::DescribeTo(aWriter);
    aWriter.WriteValue(u"Cookie", qxFmt("%p", cbfeCookie));
}

void qxRegisterCallbackFilterClasses() {
    TqxRegisterableClasses::Register(TqxCallbackFilterDescriptor::StaticClass());
    TqxRegisterableClasses::Register(TqxCallbackFilterEngine::StaticClass());
}

void qxUnregisterCallbackFilterClasses() {
    // Undoes the registration in reverse order, the engine before its descriptor.
    TqxRegisterableClasses::Unregister(TqxCallbackFilterEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxCallbackFilterDescriptor::StaticClass());
}
