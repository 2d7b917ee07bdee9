/*
 * Follows an information object from its creation through its component's life and past its end,
 * checking result codes, answers and reference counts along the way.
 */
#include "engine/ll/components/qxllComponentInfo.h"

#include <gtest/gtest.h>

#include "engine/ll/components/qxllComponentTestSupport.h"

namespace qxllComponentInfo_test {

using namespace qxll_test;

TEST(ComponentInfo, InformationObjectFollowsTheComponent) {
    auto c = make<TTestState>(u"C");
    void* raw = nullptr;
    EXPECT_EQ(c->qxcCreateInstance(0, 1, nullptr, qxiiComponentInfo31000, &raw), qxE_NOTIMPL);
    ASSERT_EQ(
        c->qxcCreateInstance(0, qxComponentInfoClassID, nullptr, qxiiStateComponentInfo31000, &raw),
        qxS_OK);
    // The cast from void* must name the very interface that was asked for, since with several
    // bases the interface pointer may differ from the object's own address.
    auto* state = static_cast<IqxStateComponentInfo31000*>(raw);
    TqxComponentInfo* info = c->ComponentInfo();
    EXPECT_EQ(info, c->ComponentInfo()) << "made once";
    c->Open();
    EXPECT_EQ(state->GetState(), qxsStarted);
    EXPECT_EQ(u8(info->GetName()), "C");
    EXPECT_EQ(u8(info->GetClassName()), "TTestState");
    // One reference belongs to the component and one to the pointer handed out in raw; the
    // ComponentInfo() calls added none.
    EXPECT_EQ(info->RefCount(), 2);

    auto plain = make<TVeto>(u"P");
    EXPECT_EQ(plain->qxcCreateInstance(0, qxComponentInfoClassID, nullptr,
                                       qxiiStateComponentInfo31000, &raw),
              qxE_NOINTERFACE);

    // The count goes from 2 to 3, the component's end takes it back to 2, and the two _Release
    // calls below bring it to 0.
    info->_AddRef();
    c.reset();
    EXPECT_EQ(state->GetState(), qxsInactive) << "disconnected";
    EXPECT_EQ(u8(info->GetName()), "");
    info->_Release();
    info->_Release();
}

} // namespace qxllComponentInfo_test
