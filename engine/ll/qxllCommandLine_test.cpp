/*
 * Checks that arguments starting with '-' or '/' are found as switches whatever their case, and
 * that the program name and plain words are not.
 */
#include "engine/ll/qxllCommandLine.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllLiveObjects.h"
#include "engine/ll/qxllMemoryManager.h"
#include "engine/ll/qxllRtlError.h"
#include "engine/ll/qxllStringList.h"
#include "engine/ll/qxllVariant.h"

TEST(qxllCommandLine, CommandLineSwitchesComeFromTheEngineInit) {
    const char* argv[] = {"program", "-Disable30900LocaleFixes", "/Test", "plain", "--x"};
    qxInitCommandLine(5, argv);
    EXPECT_TRUE(qxCommandLineSwitch(u"disable30900localefixes"));
    EXPECT_TRUE(qxCommandLineSwitch(u"TEST"));
    EXPECT_FALSE(qxCommandLineSwitch(u"plain"));
    EXPECT_FALSE(qxCommandLineSwitch(u"program"));
    // One leading mark is removed, so "--x" is the switch "-x".
    EXPECT_TRUE(qxCommandLineSwitch(u"-x"));
    // Starting again with no arguments drops the earlier switches.
    qxInitCommandLine(0, nullptr);
    EXPECT_FALSE(qxCommandLineSwitch(u"TEST"));
}
