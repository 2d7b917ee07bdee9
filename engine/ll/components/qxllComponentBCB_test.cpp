/*
 * Checks that destroying an owner destroys its child, and that a watcher linked to the child, but
 * owning nothing, hears of it.
 */
#include "engine/ll/components/qxllComponentBCB.h"

#include <gtest/gtest.h>

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllComponentBCB_test {

using namespace qxll_test;

TEST(ComponentBCB, OwnerDestroysOwnedComponentsAndFreeNotificationTells) {
    struct Watcher : TqxComponent_BCB {
        using TqxComponent_BCB::TqxComponent_BCB;
        std::vector<TqxComponent_BCB*> removed;
        void Notification(TqxComponent_BCB* c, TqxOperation op) override {
            if (op == opRemove)
                removed.push_back(c);
        }
    };
    TqxOwnedComponent<Watcher> owner(new Watcher(nullptr));
    auto* child = new TTestState(owner.get());
    child->SetName(u"child");
    child->Open();
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), owner.get());
    // Has no owner, so it outlives the owner's reset and can be asked afterwards what it heard.
    TqxOwnedComponent<Watcher> watcher(new Watcher(nullptr));
    watcher->FreeNotification(child);

    owner.reset();
    // The child is gone by now, so its pointer serves only as an address to compare. Equality with
    // a one-element list also proves that opRemove came exactly once.
    EXPECT_EQ(watcher->removed, std::vector<TqxComponent_BCB*>{child});
}

} // namespace qxllComponentBCB_test
