// The toolkit's component: our stand-in for the class library's component,
// the base of every engine component (qxllComponent.h).
//
// A component has a name and an owner; an owner destroys the components it
// owns when it is destroyed. Two components told of each other with
// FreeNotification hear of each other's end (Notification with opRemove).
// The designing, loading and updating flags say what the component is being
// used for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllTypes.h"

enum TqxComponentStateFlag : uint8_t { csLoading, csDesigning, csUpdating, csDestroying };
using TqxComponentStateFlags = TqxSet<TqxComponentStateFlag, 4>;

enum TqxOperation : uint8_t { opInsert, opRemove };

// Destroys a component or another engine object the engine's way.
struct TqxComponentDeleter {
    void operator()(TqxObject* aObject) const noexcept { qxReleaseAndNil(aObject); }
};
template <class T>
using TqxOwnedComponent = std::unique_ptr<T, TqxComponentDeleter>;

// Our stand-in for the toolkit's component. An owner destroys the components
// it owns when it is destroyed; a component told of another's end with
// FreeNotification gets Notification(that one, opRemove).
class TqxComponent_BCB : public TqxObject {
public:
    using ClassRefType = TqxClassOf<TqxComponent_BCB, TqxComponent_BCB*>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }
    std::u16string_view ClassName() const { return ClassType().ClassName(); }
    bool InheritsFrom(const TqxClass& aClass) const { return ClassType().InheritsFrom(aClass); }

    explicit TqxComponent_BCB(TqxComponent_BCB* aOwner);
    ~TqxComponent_BCB() override;
    void BeforeDestruction() override;

    const std::u16string& Name() const { return name_; }
    virtual void SetName(std::u16string_view aName) { name_ = aName; }
    TqxComponent_BCB* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TqxComponent_BCB* Components(int aIndex) const { return components_.at(aIndex); }
    void InsertComponent(TqxComponent_BCB* aComponent);
    void RemoveComponent(TqxComponent_BCB* aComponent);

    // aComponent gets Notification(this, opRemove) when this one goes away,
    // and the other way round.
    void FreeNotification(TqxComponent_BCB* aComponent);
    void RemoveFreeNotification(TqxComponent_BCB* aComponent);

    TqxComponentStateFlags ComponentState() const { return state_; }
    bool Designing() const { return state_.Contains(csDesigning); }
    bool Loading() const { return state_.Contains(csLoading); }
    bool Updating() const { return state_.Contains(csUpdating); }
    bool Destroying() const { return state_.Contains(csDestroying); }
    void SetDesigning(bool aDesigning);
    // The component is being read from a form: properties are set, then
    // Loaded runs the after-loading work.
    void BeginLoading() { state_.Include(csLoading); }
    virtual void Loaded();
    void BeginUpdate() { state_.Include(csUpdating); }
    void EndUpdate() { state_.Exclude(csUpdating); }

protected:
    virtual void Notification(TqxComponent_BCB* aComponent, TqxOperation aOperation);

private:
    std::u16string name_;
    TqxComponent_BCB* owner_ = nullptr;
    std::vector<TqxComponent_BCB*> components_;
    std::vector<TqxComponent_BCB*> freeNotifies_;
    TqxComponentStateFlags state_;
};
