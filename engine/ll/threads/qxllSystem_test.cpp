/*
 * Checks live-object lookup before and after unregistering, closing of empty and real handles, the
 * plausibility of the memory figures, and the database hook's default result.
 */
#include "engine/ll/threads/qxllSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllSystem, ObjectChecksGoThroughTheLiveObjectRegistry) {
    class TThing : public TqxObject {};
    TThing thing;
    const uint32_t id = qxRegisterLiveObject(&thing);
    TqxObject* found = nullptr;
    EXPECT_TRUE(qxIsValidObject(id, found));
    EXPECT_EQ(found, &thing);
    qxUnregisterLiveObject(id);
    EXPECT_FALSE(qxIsValidObject(id, found));
    EXPECT_EQ(found, nullptr);
}

TEST(qxllSystem, HandlesMemoryAndHooks) {
    // -1 holds no descriptor, so nothing is closed, yet the variable still ends up as 0.
    TqxHandle none = -1;
    qxCloseHandleAndNil(none);
    EXPECT_EQ(none, 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TqxHandle h = fds[0];
    qxCloseHandleAndNil(h);
    EXPECT_EQ(h, 0);
    ::close(fds[1]);
    TqxMemoryStatusEx mem;
    qxGlobalMemoryStatus(mem);
    EXPECT_GT(mem.ullTotalPhys, 0u);
    EXPECT_LE(mem.ullAvailPhys, mem.ullTotalPhys);
    EXPECT_LE(mem.dwMemoryLoad, 100u);

    // Holds only while no earlier code in the test process has set a hook, since the hook is
    // process-wide.
    EXPECT_EQ(qxCallDatabaseHook(nullptr), static_cast<int32_t>(0x80004001u));
}
