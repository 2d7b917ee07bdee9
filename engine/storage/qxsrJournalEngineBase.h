// The abstract journal: for one top-level commit, the images of the blocks
// it changes, complete and on disk before the first table block is written,
// so that a commit cut short by a crash can be completed or undone when the
// folder is opened again. The concrete engines and recovery build on it.
#pragma once

#include <string>

#include "engine/ll/qxllRegisterableEngine.h"
#include "engine/ll/qxllTimeout.h"

class TqxBaseJournalEngine;
class TqxBaseTransaction;
class TqxReadOnlyBlock;

QX_DECLARE_EXCEPTION(EqxBaseJournalEngineException, EqxServerException);

// A journal engine class: its virtual constructor and its class-level
// recovery of a folder.
class TqxJournalEngineClass : public TqxClassOf<TqxBaseJournalEngine, const std::u16string&> {
public:
    using Check = void (*)(const std::u16string& aAlias, const std::u16string& aPath);

    TqxJournalEngineClass(std::u16string_view aName, const TqxClass* aParent, Factory aFactory,
                          Check aCheck = nullptr)
        : TqxClassOf(aName, aParent, aFactory), check_(aCheck) {}

    // Replays the journals left in aPath; asserts for a class without recovery.
    void CheckFolder(const std::u16string& aAlias, const std::u16string& aPath) const;

private:
    Check check_;
};

class TqxBaseJournalEngine : public TqxPersistent {
public:
    using ClassRefType = TqxJournalEngineClass;
    QX_CLASS(TqxBaseJournalEngine, TqxPersistent)

public:
    // The virtual constructor: a journal kept in aFileName.
    explicit TqxBaseJournalEngine(const std::u16string& aFileName) : bjeFileName(aFileName) {}

    // Creates the journal file, unfinished.
    virtual void PrepareJournal() = 0;
    // Records a block of aTrans.
    virtual void AddBlock(TqxBaseTransaction* aTrans, TqxReadOnlyBlock* aBlock) = 0;
    // Marks the journal finished and makes it durable.
    virtual void FinalizeJournal() = 0;

    // The commit's table writes failed: destroying the engine leaves its
    // file for recovery.
    void KeepFile() { bjeKeepFile = true; }
    bool IsFileKept() const { return bjeKeepFile; }

    std::u16string bjeFileName;

protected:
    bool bjeKeepFile = false;
};
