/*
 * Stores a small argument list and asks for switches by name, covering case, both prefixes and
 * arguments that are not switches.
 */
#include "engine/ll/threads/qxllCommandLine.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/values/qxllVariant.h"

TEST(qxllCommandLine, CommandLineSwitchesComeFromTheEngineInit) {
    const char* argv[] = {"program", "-Disable30900LocaleFixes", "/Test", "plain", "--x"};
    qxInitCommandLine(5, argv);
    EXPECT_TRUE(qxCommandLineSwitch(u"disable30900localefixes"));
    EXPECT_TRUE(qxCommandLineSwitch(u"TEST"));
    EXPECT_FALSE(qxCommandLineSwitch(u"plain"));
    EXPECT_FALSE(qxCommandLineSwitch(u"program"));
    // Only one dash is taken off as the prefix, so "--x" is the switch named "-x".
    EXPECT_TRUE(qxCommandLineSwitch(u"-x"));
    // A count of 0 never touches argv and leaves an empty list, so the earlier switches are gone.
    qxInitCommandLine(0, nullptr);
    EXPECT_FALSE(qxCommandLineSwitch(u"TEST"));
}
