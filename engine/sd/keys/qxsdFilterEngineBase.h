// Filter engines: carry out a filter descriptor for one cursor.
//
// A cursor makes its engine with TqxBaseFilterEngine::CreateFor from a
// descriptor; the engine class is the one registered under the descriptor's
// class name with every "Descriptor" replaced by "Engine". An engine answers
// for each record buffer whether the record passes. It is created inactive;
// an inactive engine passes every record. The engine's handle (TqxFilterID)
// is an id from the registry of live objects, never its address.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class IqxFieldsSource;
class TqxBaseFilterDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseFilterEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseSqlFilterEngineException, EqxBaseFilterEngineException);
QX_DECLARE_EXCEPTION(EqxSqlFilterEngineException, EqxBaseSqlFilterEngineException);

class TqxBaseFilterEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseFilterEngine, const TqxBaseFilterDescriptor&, IqxFieldsSource*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFilterEngine, TqxBaseRegisterableEngine)

public:
    // aFieldsSource: the record layout of the cursor (borrowed).
    TqxBaseFilterEngine(const TqxBaseFilterDescriptor& aDescriptor, IqxFieldsSource* aFieldsSource);
    // An engine made of other engines, without a descriptor of its own.
    explicit TqxBaseFilterEngine(IqxFieldsSource* aFieldsSource);
    ~TqxBaseFilterEngine() override;

    // The engine for a descriptor, inactive; an unknown engine class raises
    // qxeSubEngineNotSupported "Unknown Filter engine: \"%s\"".
    static std::unique_ptr<TqxBaseFilterEngine>
    CreateFor(const TqxBaseFilterDescriptor& aDescriptor, IqxFieldsSource* aFieldsSource);

    virtual bool Active() const { return bfActive; }
    virtual void SetActive(bool aValue) { bfActive = aValue; }
    // A new engine of the same kind and active state over aFieldsSource.
    virtual std::unique_ptr<TqxBaseFilterEngine> Duplicate(IqxFieldsSource* aFieldsSource) const;
    // A descriptor that makes an engine like this one.
    virtual std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const = 0;
    // Whether the record in aBuffer passes.
    virtual bool MatchesBuffer(const uint8_t* aBuffer) = 0;
    // aFilterID must be this engine's handle (else qxeInvalidFilterHandle) and aFilterVar the
    // variable that holds it; clears the variable, destroying the engine.
    virtual uint32_t RemoveFilter(TqxFilterID aFilterID,
                                  std::unique_ptr<TqxBaseFilterEngine>& aFilterVar);
    // aFilterID 0 or this engine's handle: sets the active flag and answers
    // 0; any other handle qxeInvalidFilterHandle "Filter handle is invalid".
    virtual uint32_t ActivateFilter(TqxFilterID aFilterID);
    virtual uint32_t DeactivateFilter(TqxFilterID aFilterID);
    virtual void Disconnect() {}
    // Active filters evaluate here, inactive ones are left to the peer.
    virtual bool IsEvalLocal() const { return bfActive; }
    virtual bool IsEvalRemote() const { return !bfActive; }

    // The engine's handle.
    TqxFilterID FilterID() const { return bfFilterID; }
    IqxFieldsSource* FieldsSource() const { return bfFieldsSource; }

    // "ClassName" and "Active".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    IqxFieldsSource* bfFieldsSource;
    bool bfActive = false;

private:
    TqxFilterID bfFilterID;
};

// Whether aBuffer passes aFilter: no filter, or an inactive one, lets
// everything pass.
inline bool qxFilterPasses(TqxBaseFilterEngine* aFilter, const uint8_t* aBuffer) {
    return aFilter == nullptr || !aFilter->Active() || aFilter->MatchesBuffer(aBuffer);
}

// "True" or "False", as descriptions write Booleans.
std::u16string_view qxBooleanText(bool aValue);
