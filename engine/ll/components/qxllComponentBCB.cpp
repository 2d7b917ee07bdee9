/*
 * Keeps a tree of owned components and, beside it, mutual links between components that want to
 * hear of each other's end. Inserting and removing keep the owner's list and the back pointer in
 * step and report through the virtual Notification. Destruction tells the linked components first,
 * then destroys the owned ones, and last leaves its own owner.
 */
#include "engine/ll/components/qxllComponentBCB.h"

#include <algorithm>

const TqxComponent_BCB::ClassRefType& TqxComponent_BCB::StaticClass() {
    static const ClassRefType meta(u"TqxComponent_BCB", nullptr,
                                   ClassRefType::FactoryFor<TqxComponent_BCB>());
    return meta;
}

TqxComponent_BCB::TqxComponent_BCB(TqxComponent_BCB* aOwner) {
    // The owner hears opInsert while only this base part is built, so its Notification must not
    // use derived parts of the new component.
    if (aOwner)
        aOwner->InsertComponent(this);
}

TqxComponent_BCB::~TqxComponent_BCB() {
    state_.Include(csDestroying);
    // Each pair is unlinked on both sides before the call, so a Notification that changes the list
    // does not upset the loop.
    while (!freeNotifies_.empty()) {
        TqxComponent_BCB* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        std::erase(other->freeNotifies_, this);
        other->Notification(this, opRemove);
    }
    while (!components_.empty()) {
        TqxComponent_BCB* owned = components_.back();
        components_.pop_back();
        // With no owner set, the child's destructor skips RemoveComponent, which would change the
        // list being emptied here. Children go in reverse order of insertion.
        owned->owner_ = nullptr;
        qxReleaseAndNil(owned);
    }
    if (owner_)
        owner_->RemoveComponent(this);
}

void TqxComponent_BCB::BeforeDestruction() {
    state_.Include(csDestroying);
}

void TqxComponent_BCB::InsertComponent(TqxComponent_BCB* aComponent) {
    // Inserting again into the same owner moves the component to the end of the list, with
    // opRemove and then opInsert.
    if (aComponent->owner_)
        aComponent->owner_->RemoveComponent(aComponent);
    aComponent->owner_ = this;
    components_.push_back(aComponent);
    Notification(aComponent, opInsert);
}

void TqxComponent_BCB::RemoveComponent(TqxComponent_BCB* aComponent) {
    // Told before the erase, so the handler still finds the component in the list with its owner
    // set.
    Notification(aComponent, opRemove);
    std::erase(components_, aComponent);
    aComponent->owner_ = nullptr;
}

void TqxComponent_BCB::FreeNotification(TqxComponent_BCB* aComponent) {
    if (aComponent == nullptr || aComponent == this)
        return;
    // Each side lists the other at most once, so repeated calls still give a single opRemove.
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), aComponent) == freeNotifies_.end())
        freeNotifies_.push_back(aComponent);
    if (std::find(aComponent->freeNotifies_.begin(), aComponent->freeNotifies_.end(), this) ==
        aComponent->freeNotifies_.end())
        aComponent->freeNotifies_.push_back(this);
}

void TqxComponent_BCB::RemoveFreeNotification(TqxComponent_BCB* aComponent) {
    if (aComponent == nullptr)
        return;
    std::erase(freeNotifies_, aComponent);
    std::erase(aComponent->freeNotifies_, this);
}

void TqxComponent_BCB::SetDesigning(bool aDesigning) {
    if (aDesigning)
        state_.Include(csDesigning);
    else
        state_.Exclude(csDesigning);
    // Reaches the whole owned tree as it stands now; InsertComponent does not hand the flag to
    // later arrivals.
    for (TqxComponent_BCB* owned : components_)
        owned->SetDesigning(aDesigning);
}

void TqxComponent_BCB::Loaded() {
    state_.Exclude(csLoading);
}

void TqxComponent_BCB::Notification(TqxComponent_BCB*, TqxOperation) {}
