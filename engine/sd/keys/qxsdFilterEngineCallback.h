// Callback filters: a routine of the client decides which records pass.
//
// The descriptor carries the routine and a cookie handed back to it (a
// pointer of the client); it has no stream form.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"

// Answers whether the record in aBuffer passes.
using TqxFilterCallback = bool (*)(void* aCookie, const uint8_t* aBuffer);

class TqxCallbackFilterDescriptor : public TqxBaseFilterDescriptor {
    QX_CLASS(TqxCallbackFilterDescriptor, TqxBaseFilterDescriptor)

public:
    TqxCallbackFilterDescriptor(TqxFilterCallback aCallback, void* aCookie)
        : cbfdCallback(aCallback), cbfdCookie(aCookie) {}
    // No stream form: qxeCapabilityNotSupported "%s can not be created from a stream".
    explicit TqxCallbackFilterDescriptor(TStream& aStream);

    TqxFilterCallback Callback() const { return cbfdCallback; }
    void* Cookie() const { return cbfdCookie; }

private:
    TqxFilterCallback cbfdCallback = nullptr;
    void* cbfdCookie = nullptr;
};

class TqxCallbackFilterEngine : public TqxBaseFilterEngine {
    QX_CLASS(TqxCallbackFilterEngine, TqxBaseFilterEngine)

public:
    // aDescriptor must be a TqxCallbackFilterDescriptor.
    TqxCallbackFilterEngine(const TqxBaseFilterDescriptor& aDescriptor,
                            IqxFieldsSource* aFieldsSource);

    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override;
    // False only when active, with a callback, and the callback says so.
    bool MatchesBuffer(const uint8_t* aBuffer) override;
    // "Active" and "Cookie".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

private:
    TqxFilterCallback cbfeCallback;
    void* cbfeCookie;
};

// Registers the callback filter's descriptor and engine classes.
void qxRegisterCallbackFilterClasses();
void qxUnregisterCallbackFilterClasses();
