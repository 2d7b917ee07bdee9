/*
 * Keeps a UTF-16 copy of the process arguments and answers whether a given switch is among them.
 * One mutex guards the list for both storing and searching, and storing again replaces the earlier
 * list.
 */
#include "engine/ll/threads/qxllCommandLine.h"

#include <mutex>
#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"

namespace {

char16_t upperSwitchChar(char16_t c) {
    // Only ASCII letters are folded; other characters must match exactly.
    return (c >= u'a' && c <= u'z') ? c - 32 : c;
}

} // namespace

namespace {

std::mutex gCommandLineLock;
std::vector<std::u16string> gCommandLine;

} // namespace

void qxInitCommandLine(int argc, const char* const* argv) {
    std::lock_guard lock(gCommandLineLock);
    gCommandLine.clear();
    for (int i = 0; i < argc; ++i)
        gCommandLine.push_back(qxUtf8ToUtf16(argv[i] ? argv[i] : ""));
}

bool qxCommandLineSwitch(std::u16string_view name) {
    std::lock_guard lock(gCommandLineLock);
    for (size_t i = 1; i < gCommandLine.size(); ++i) {
        const std::u16string& arg = gCommandLine[i];
        // The empty test must come first, as arg[0] and size() - 1 rely on at least one character.
        if (arg.empty() || (arg[0] != u'-' && arg[0] != u'/') || arg.size() - 1 != name.size())
            continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k)
            same = upperSwitchChar(arg[k + 1]) == upperSwitchChar(name[k]);
        if (same)
            return true;
    }
    return false;
}
