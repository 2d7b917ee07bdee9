// The command-line switches given to the engine at start.
#pragma once

#include <string_view>

// Gives the engine its process arguments (argv[0] is the program); the
// engine's start calls it once before switches are asked.
void qxInitCommandLine(int argc, const char* const* argv);
// True when an argument after the program is the switch name after "-" or
// "/", ignoring case.
bool qxCommandLineSwitch(std::u16string_view name);
