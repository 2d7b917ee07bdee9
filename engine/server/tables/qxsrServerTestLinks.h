// A transaction link for tests that logs what is done to it. Included by
// tests only.
#pragma once

#include <string>
#include <vector>

#include "engine/ll/text/qxllText.h"
#include "engine/server/folders/qxsrServerTransaction.h"

namespace qxsr_test {

using Log = std::vector<std::string>;

// A link that writes what is done to it into a log ("A begin", ...).
class TTestLink : public TqxServerTransLink {
public:
    TTestLink(std::vector<std::string>& aLog, std::string aName, bool aExclusive,
              TqxServerTransLink* aConvertFrom = nullptr)
        : log(aLog), name(std::move(aName)), exclusive(aExclusive), from(aConvertFrom) {
        stlKey = u"/db/" + qxUtf8ToUtf16(aConvertFrom ? "T" : name);
    }
    ~TTestLink() override { Note("freed"); }
    bool stlIsExclusiveGranted() const override { return exclusive; }
    void stlBeginCommit() override { Note("begin"); }
    void stlEndCommit() override { Note("end"); }
    void stlUnlockCommit() override { Note("unlock"); }
    void stlRelease() override { Note("release"); }
    void stlRollbackRelease() override { Note("rollback"); }
    void stlRollbackCachedState() override { Note("cached"); }
    TqxServerTransLink* stlConvertFrom() const override { return from; }
    void stlRestoreConvertFrom() override { Note("restore"); }
    void stlAbsorbConvertFrom() override { Note("absorb"); }

    void Note(const char* aWhat) { log.push_back(name + " " + aWhat); }

    std::vector<std::string>& log;
    std::string name;
    bool exclusive;
    TqxServerTransLink* from;
};

} // namespace qxsr_test
