/*
 * Makes filter engines from descriptors, copies them, and switches or destroys them by handle.
 * Construction registers the engine as a live object, and the id received is the handle that the
 * later calls compare. The fields source is only borrowed, so it must outlive the engine.
 */
#include "engine/sd/keys/qxsdFilterEngineBase.h"

#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"

std::u16string_view qxBooleanText(bool aValue) {
    return aValue ? u"True" : u"False";
}

TqxBaseFilterEngine::TqxBaseFilterEngine(const TqxBaseFilterDescriptor&,
                                         IqxFieldsSource* aFieldsSource)
    : bfFieldsSource(aFieldsSource), bfFilterID(qxRegisterLiveObject(this)) {}

TqxBaseFilterEngine::TqxBaseFilterEngine(IqxFieldsSource* aFieldsSource)
    : bfFieldsSource(aFieldsSource), bfFilterID(qxRegisterLiveObject(this)) {}

// Ends the registration made in the constructor, so the handle does not outlive the engine.
TqxBaseFilterEngine::~TqxBaseFilterEngine() {
    qxUnregisterLiveObject(bfFilterID);
}

std::unique_ptr<TqxBaseFilterEngine>
TqxBaseFilterEngine::CreateFor(const TqxBaseFilterDescriptor& aDescriptor,
                               IqxFieldsSource* aFieldsSource) {
    const std::u16string name = qxEngineClassNameOf(aDescriptor.ClassName());
    const auto* cls = FindEngineClass<TqxBaseFilterEngine>(name);
    // An abstract class cannot be instantiated, so it is reported like an unknown one.
    if (cls == nullptr || cls->IsAbstract())
        throw EqxBaseFilterEngineException(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"",
                                           u"Filter", name);
    auto engine = cls->Create(aDescriptor, aFieldsSource);
    // Overrides whatever a derived constructor set, and writes the field directly so that no
    // SetActive override runs.
    engine->bfActive = false;
    return engine;
}

std::unique_ptr<TqxBaseFilterEngine>
TqxBaseFilterEngine::Duplicate(IqxFieldsSource* aFieldsSource) const {
    // The copy is built through a temporary descriptor that dies on return, so an engine must not
    // keep a reference to it.
    const std::unique_ptr<TqxBaseFilterDescriptor> descriptor = CreateDescriptor();
    auto engine = CreateFor(*descriptor, aFieldsSource);
    // CreateFor returns an inactive engine, so the state has to be carried over.
    engine->SetActive(Active());
    return engine;
}

uint32_t TqxBaseFilterEngine::RemoveFilter(TqxFilterID aFilterID,
                                           std::unique_ptr<TqxBaseFilterEngine>& aFilterVar) {
    // Unlike in ActivateFilter, 0 does not stand for this engine here.
    if (aFilterID != bfFilterID)
        return qxeInvalidFilterHandle;
    qxAssert(aFilterVar.get() == this);
    // This destroys the object itself, so no member may be used afterwards.
    aFilterVar.reset();
    return 0;
}

uint32_t TqxBaseFilterEngine::ActivateFilter(TqxFilterID aFilterID) {
    // A foreign handle returns before the flag changes.
    if (aFilterID != 0 && aFilterID != bfFilterID)
        return qxeInvalidFilterHandle;
    SetActive(true);
    return 0;
}

uint32_t TqxBaseFilterEngine::DeactivateFilter(TqxFilterID aFilterID) {
    if (aFilterID != 0 && aFilterID != bfFilterID)
        return qxeInvalidFilterHandle;
    SetActive(false);
    return 0;
}

void TqxBaseFilterEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseRegisterableEngine::DescribeTo(aWriter);
    aWriter.WriteValue(u"Active", qxBooleanText(bfActive));
}
