// The filter hub: several filters of one cursor held as one filter.
//
// A cursor keeps one record filter (and one key filter). When it gets a
// second, the two go into a hub, which passes a record only when every
// filter in it does; further filters are appended. Removing a filter from the
// hub shrinks it; with one filter left, that filter takes the hub's place in
// the cursor's variable and the hub is destroyed (with none left, the
// variable is cleared). Filter handles are the filters' live-object ids
// (FilterID()).
//
// TqxFilterDescriptorHub describes a hub, so that a hub can be made again
// from its description (TqxBaseFilterEngine::CreateFor finds the hub engine
// by the descriptor's class name) and duplicated onto another fields source.
// It has no stream form of its own.
#pragma once

#include <memory>
#include <vector>

#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"

class TqxFilterDescriptorHub : public TqxBaseFilterDescriptor {
    QX_CLASS(TqxFilterDescriptorHub, TqxBaseFilterDescriptor)

public:
    TqxFilterDescriptorHub() = default;
    // No stream form: raises qxeCapabilityNotSupported.
    explicit TqxFilterDescriptorHub(TStream& aStream);
    // Frees the descriptors, last first.
    ~TqxFilterDescriptorHub() override;

    // Appends; the hub owns the descriptor.
    void AddFilter(std::unique_ptr<TqxBaseFilterDescriptor> aFilter);
    // Frees the descriptor at aPosition (ERangeError outside the list).
    void RemoveFilter(int32_t aPosition);
    // Frees aFilter when the hub holds it.
    void RemoveFilter(const TqxBaseFilterDescriptor* aFilter);
    TqxBaseFilterDescriptor& fdhGetFilter(int32_t aPosition) const;
    int32_t FilterCount() const { return int32_t(fdhList.size()); }

    // "ClassName", then "Filters[i]" with each descriptor's own entries.
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

private:
    std::vector<std::unique_ptr<TqxBaseFilterDescriptor>> fdhList;
};

class TqxFilterEngineHub : public TqxBaseFilterEngine {
    QX_CLASS(TqxFilterEngineHub, TqxBaseFilterEngine)

public:
    // A hub of two filters over aFilter1's fields source; takes both.
    TqxFilterEngineHub(std::unique_ptr<TqxBaseFilterEngine> aFilter1,
                       std::unique_ptr<TqxBaseFilterEngine> aFilter2);
    // One filter per descriptor of a TqxFilterDescriptorHub (another class
    // raises EInvalidCast), each made over aFieldsSource.
    TqxFilterEngineHub(const TqxBaseFilterDescriptor& aDescriptor, IqxFieldsSource* aFieldsSource);
    // An empty hub over aFieldsSource.
    explicit TqxFilterEngineHub(IqxFieldsSource* aFieldsSource);
    // Frees the filters, last first.
    ~TqxFilterEngineHub() override;

    // Appends; the hub takes the filter.
    void AddFilter(std::unique_ptr<TqxBaseFilterEngine> aFilter);
    TqxBaseFilterEngine& fehGetFilter(int32_t aPosition) const;
    int32_t FilterCount() const { return int32_t(fehList.size()); }

    // A hub over aFieldsSource with each filter's duplicate.
    std::unique_ptr<TqxBaseFilterEngine> Duplicate(IqxFieldsSource* aFieldsSource) const override;
    // A descriptor hub with each filter's descriptor.
    std::unique_ptr<TqxBaseFilterDescriptor> CreateDescriptor() const override;
    // False at the first filter that refuses the record.
    bool MatchesBuffer(const uint8_t* aBuffer) override;
    // The hub's own handle frees the hub (aFilterVar must hold it); a
    // filter's handle frees that filter, and when one is left it takes the
    // hub's place in aFilterVar (the hub is freed); qxeInvalidFilterHandle for a
    // handle the hub does not hold.
    uint32_t RemoveFilter(TqxFilterID aFilterID,
                          std::unique_ptr<TqxBaseFilterEngine>& aFilterVar) override;
    // Handle 0: every filter, the last one's result; another handle: the
    // filters in order until one takes it (0). qxeInvalidFilterHandle for an
    // empty hub or a handle no filter takes.
    uint32_t ActivateFilter(TqxFilterID aFilterID) override;
    uint32_t DeactivateFilter(TqxFilterID aFilterID) override;
    void Disconnect() override;
    // Whether any filter answers true.
    bool Active() const override;
    bool IsEvalLocal() const override;
    bool IsEvalRemote() const override;

private:
    template <class F>
    bool Any(F aQuestion) const;
    template <class F>
    uint32_t PassHandle(TqxFilterID aFilterID, F aOperation);

    std::vector<std::unique_ptr<TqxBaseFilterEngine>> fehList;
};

// Registers the hub's descriptor and engine classes; later calls do nothing
// until unregistered.
void qxRegisterFilterHub();
void qxUnregisterFilterHub();
