// Iteration lists: a set of components collected through their dependents
// (TqxComponent::IterateDependents), ordered by display name, and the
// settings stream of such a set.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/containers/qxllList.h"

class TqxComponent;
class TqxIterationList;
class TqxReader;
class TqxWriter;

// The record handed around with notification 6.
struct TqxIterationData {
    TqxIterationList* IteratonList = nullptr;
    // Class names to skip (ignoring ASCII case), or nullptr.
    std::unique_ptr<TqxFastStringListIC> IgnoreIterateClasses;
};

// Components ordered by display name (ignoring case, by the project locale);
// components of equal display name keep apart, ordered by address, so that
// none of them is taken for another.
class TqxIterationList : public TqxSortedList {
public:
    using ClassRefType = TqxClassOf<TqxIterationList>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }

    TqxIterationList() = default;

    TqxComponent* Items(int32_t aIndex) const { return static_cast<TqxComponent*>(blGet(aIndex)); }
    // Adds a component when AcceptComponent lets it through: its index (the
    // existing one when it is in the list already), or -1 when refused.
    int32_t Add(void* aItem) override;
    int32_t Add(TqxComponent* aComponent) { return Add(static_cast<void*>(aComponent)); }
    // The acceptance test of Add: true at this level.
    virtual bool AcceptComponent(TqxComponent*) { return true; }

    // The settings stream of the whole set (format 2 written; formats 1 and
    // 2 read).
    virtual void LoadSetttingsFromStream(TqxReader& aReader);
    virtual void SaveSettingsToStream(TqxWriter& aWriter);

    int8_t Compare(const void* aItem1, const void* aItem2) const override;
};
