#include "engine/ll/components/qxllRegistration.h"

#include <gtest/gtest.h>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/components/qxllComponent.h"

namespace qxllRegistration_test {

// Every registry this library fills, with every name it must hold after the
// library's registration routine, in name order. A library that adds a class
// to a family adds it here.
TEST(Registration, EveryRegistryHoldsEveryClassItShould) {
    qxllRegisterClasses();
    qxllRegisterClasses();

    TqxClassEntries components;
    TqxRegisterableComponent::GetRegisteredClasses(TqxComponent::StaticClass(), components);
    EXPECT_TRUE(components.empty()) << "this library registers no component class";

    const struct {
        const char16_t* type;
        std::vector<std::pair<const char16_t*, int32_t>> names;
    } constants[] = {
        {u"TqxThreadPriority",
         {{u"IDLE", -15},
          {u"LOWEST", -2},
          {u"BELOW_NORMAL", -1},
          {u"NORMAL", 0},
          {u"ABOVE_NORMAL", 1},
          {u"HIGHEST", 2}}},
    };
    for (const auto& c : constants)
        for (const auto& [name, value] : c.names) {
            int32_t v = 0;
            EXPECT_TRUE(qxIdentToInt(c.type, name, v)) << qxUtf16ToUtf8(name);
            EXPECT_EQ(v, value) << qxUtf16ToUtf8(name);
        }

    qxllUnregisterClasses();
    int32_t v = 0;
    EXPECT_FALSE(qxIdentToInt(u"TqxThreadPriority", u"IDLE", v));
    qxllRegisterClasses();
    EXPECT_TRUE(qxIdentToInt(u"TqxThreadPriority", u"IDLE", v));
}

} // namespace qxllRegistration_test
