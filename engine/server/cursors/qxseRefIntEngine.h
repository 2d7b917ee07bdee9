// The referential-integrity engines: what keeps the records of related
// tables consistent as a table cursor changes its own.
//
// A table's referential-integrity descriptor lists references. Each
// reference reaches a target table (possibly the same one) through a target
// cursor switched to a named target index; its sources map fields of the
// changed (source) record onto the leading key fields of that index, so the
// target records "matching" a source record are the range of keys equal to
// the mapped values. Its actions say what a change of the source record
// does to them:
//
//   action engine        runs on                 does
//   cascade delete       after delete            deletes the range (cascading on)
//   clear delete         after delete            sets the mapped fields null
//   set default delete   after delete            sets them to their defaults
//   block delete         before delete           refuses when the range holds a record (9734)
//   cascade modify       after modify, key moved carries the new key into the old range
//   clear modify         after modify, key moved sets the mapped fields null
//   set default modify   after modify, key moved sets them to their defaults
//   block modify         after modify, key moved refuses when the old range holds a record
//   target required      after insert / modify   refuses when the new range is empty (9733)
//
// A master's dictionary holds the cascading and blocking kinds (its target is
// the dependents' foreign-key index), a dependent's the target-required one
// (its target is the master's key). Every action runs inside the change's
// own transaction: each action engine asks the source cursor for nested
// levels, so a refused or failed change is rolled back with every cascade it
// started. Cascades nest on the calling thread; their depth is bounded
// (qxRefIntMaxNesting) so that a long self-referencing chain, or two tables
// cascading into each other, fails the change instead of the thread's stack.
//
// A target record is changed through a cursor of its own, which takes the
// record's lock; a record whose reference names itself is among the targets
// of its own key change, and the cascade changes the new image the source is
// writing instead (ForEachInRange), as SQLite carries such a row along.
//
// Each engine class is found by its descriptor's class name with
// "Descriptor" replaced by "Engine", in one registry per family.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/threads/qxllSync.h"
#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/server/cursors/qxsrRefIntegrityEngineBase.h"

class TqxBaseActionDescriptor;
class TqxBaseActionEngine;
class TqxBaseSourceDescriptor;
class TqxBaseSourceEngine;
class TqxBaseTargetCursorDescriptor;
class TqxBaseTargetCursorEngine;
class TqxCompKeyDescriptor;
class TqxFieldDescriptor;
class TqxFieldsDescriptor;
class TqxReferenceDescriptor;
class TqxRefIntegrityEngine;
class TqxSqlAbstractCursor;

QX_DECLARE_EXCEPTION(EqxRefIntegrityEngineException, EqxBaseRefIntegrityEngineException);
QX_DECLARE_EXCEPTION(EqxReferenceEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseTargetCursorEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseSourceEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxBaseActionEngineException, EqxBaseException);

// How deeply referential-integrity notifications may nest on one thread:
// every cascade level is a notification inside the one before it.
inline constexpr int32_t qxRefIntMaxNesting = 100;

// Before and after, each indexed by the action.
using TqxRefIntActionSets = std::array<TqxEngineActions, 2>;

class TqxRefIntegrityEngine : public TqxBaseRefIntegrityEngine {
    QX_CLASS(TqxRefIntegrityEngine, TqxBaseRefIntegrityEngine)

public:
    // One reference engine per reference, in the descriptor's order.
    TqxRefIntegrityEngine(TqxRefIntegrityDescriptor* aDescriptor, TqxAbstractCursor* aCursor);
    ~TqxRefIntegrityEngine() override;

    // 0 for an action no reference needs; else the references from the last
    // to the first, the first non-zero answer being the result.
    uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;

    TqxRefIntegrityDescriptor& Descriptor() const { return *rieDescriptor; }
    TqxAbstractCursor& Cursor() const { return *rieCursor; }
    // Marks aAction as needed before (aBefore) or after it.
    void NeedAction(TqxEngineAction aAction, bool aBefore);
    const TqxRefIntActionSets& Actions() const { return rieActions; }

private:
    TqxRefIntegrityDescriptor* rieDescriptor;
    TqxAbstractCursor* rieCursor;
    // Index 1: before the change; 0: after it.
    TqxRefIntActionSets rieActions{};
    std::vector<std::unique_ptr<class TqxReferenceEngine>> rieReferences;
};

// One reference: its target cursor, sources and actions.
class TqxReferenceEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxReferenceEngine, TqxRefIntegrityEngine*, TqxReferenceDescriptor*>;
    QX_CLASS_FAMILY_ROOT(TqxReferenceEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "Reference";

    TqxReferenceEngine(TqxRefIntegrityEngine* aParent, TqxReferenceDescriptor* aDescriptor);
    ~TqxReferenceEngine() override;

    // Every action engine's required actions into the mapping and the
    // parent's sets.
    virtual void BuildActionMapping();
    virtual void AddActionMapping(TqxBaseActionEngine& aAction, TqxEngineAction aOn, bool aBefore);
    // Opens the target, finds the target index and initialises the sources
    // (9997, 10023, 10004 as EqxReferenceEngineException).
    virtual void PrepareTarget();
    // Forgets the buffers and the key descriptor; the next use prepares
    // again.
    virtual void UnprepareTarget();
    // Sets the target cursor's range to the keys aRecord maps to. False when
    // the reference does not apply (a null in a skip-on-null source);
    // aSawNull tells whether another source was null.
    virtual bool SetTargetRange(const uint8_t* aRecord, bool& aSawNull);
    // Whether two source records map to equal keys of the target index.
    virtual bool KeysEqual(const uint8_t* aRecord1, const uint8_t* aRecord2);
    virtual uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs);
    // Stores, for aCode, "Referential Integrity Violation. " + source table
    // (fields) + " -> " + target table (fields) + ": " + the code's text as
    // the thread's converted exception; answers aCode.
    virtual uint32_t MakeViolation(uint32_t aCode);

    TqxRefIntegrityEngine& Parent() const { return *reParent; }
    TqxReferenceDescriptor& Descriptor() const { return *reDescriptor; }
    TqxBaseTargetCursorEngine& TargetCursor() const { return *reTargetCursor; }
    // The target cursor as direct operations see it; prepared.
    TqxSqlAbstractCursor& Target();
    TqxFieldsDescriptor& TargetFields() const { return *reFieldsDescriptor; }
    uint8_t* TargetRecordBuffer1() { return reTargetRecordBuffer1.data(); }
    int32_t TargetRecordLength() const { return reTargetRecordLength; }
    int32_t SourceCount() const { return int32_t(reSources.size()); }
    TqxBaseSourceEngine& Source(int32_t aIndex) const { return *reSources[size_t(aIndex)]; }
    // The running transaction of the target's context marked corrupted.
    void MarkTargetCorrupted();

private:
    // Sets each source's value into both buffers; false as SetTargetRange.
    bool FillBuffers(const uint8_t* aRecord, uint8_t* aBuffer1, uint8_t* aBuffer2,
                     bool& aSawNull);

    TqxRefIntegrityEngine* reParent;
    TqxReferenceDescriptor* reDescriptor;
    std::unique_ptr<TqxBaseTargetCursorEngine> reTargetCursor;
    TqxFieldsDescriptor* reFieldsDescriptor = nullptr;
    bool reTargetCursorPrepared = false;
    int32_t reTargetRecordLength = 0;
    std::vector<uint8_t> reTargetRecordBuffer1;
    std::vector<uint8_t> reTargetRecordBuffer2;
    TqxCompKeyDescriptor* reTargetKeyDescriptor = nullptr;
    // [before][action]: the action engines to run, in order.
    std::array<std::array<std::vector<TqxBaseActionEngine*>, qxEngineActionCount>, 2>
        reActionMapping;
    std::vector<std::unique_ptr<TqxBaseSourceEngine>> reSources;
    std::vector<std::unique_ptr<TqxBaseActionEngine>> reActions;
};

// ---- Target cursors ---------------------------------------------------------------------

// The cursor on the target table: opened on first use, switched to the
// target index, kept until it is asked to close while unused.
class TqxBaseTargetCursorEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxClassOf<TqxBaseTargetCursorEngine, TqxReferenceEngine*,
                                    TqxBaseTargetCursorDescriptor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseTargetCursorEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "TargetCursor";

    TqxBaseTargetCursorEngine(TqxReferenceEngine* aParent,
                              TqxBaseTargetCursorDescriptor* aDescriptor)
        : btceParent(aParent), btceDescriptor(aDescriptor) {}
    // Frees the cursor.
    ~TqxBaseTargetCursorEngine() override;

    void BeginUse();
    void EndUse();
    // The cursor, opened and switched to the target index on first use; a
    // failure raises EqxBaseTargetCursorEngineException with the violation
    // text.
    TqxSqlAbstractCursor& Cursor();
    // Frees the cursor when no notification uses it (a close request).
    virtual void ReleaseCursor();
    TqxReferenceEngine& Parent() const { return *btceParent; }

protected:
    // Opens the target cursor: 0 and aCursor, or the failure's code.
    virtual uint32_t OpenCursor(TqxAbstractCursor*& aCursor) = 0;
    // Opens aTableName in the source cursor's database for writing.
    uint32_t OpenTable(std::u16string_view aTableName, std::u16string_view aPassword,
                       TqxAbstractCursor*& aCursor);

    TqxReferenceEngine* btceParent;
    TqxBaseTargetCursorDescriptor* btceDescriptor;
    TqxPadlock btcePadlock;
    std::atomic<int32_t> btceInUse{0};
    TqxSqlAbstractCursor* btceCursor = nullptr;
};

class TqxCloneTargetCursorEngine : public TqxBaseTargetCursorEngine {
    QX_CLASS(TqxCloneTargetCursorEngine, TqxBaseTargetCursorEngine)
public:
    using TqxBaseTargetCursorEngine::TqxBaseTargetCursorEngine;

protected:
    // A duplicate of the source cursor.
    uint32_t OpenCursor(TqxAbstractCursor*& aCursor) override;
};

class TqxTableTargetCursorEngine : public TqxBaseTargetCursorEngine {
    QX_CLASS(TqxTableTargetCursorEngine, TqxBaseTargetCursorEngine)
public:
    using TqxBaseTargetCursorEngine::TqxBaseTargetCursorEngine;

protected:
    // The table named ttcTableName with ttcPassword.
    uint32_t OpenCursor(TqxAbstractCursor*& aCursor) override;
};

class TqxRelativeTargetCursorEngine : public TqxBaseTargetCursorEngine {
    QX_CLASS(TqxRelativeTargetCursorEngine, TqxBaseTargetCursorEngine)
public:
    using TqxBaseTargetCursorEngine::TqxBaseTargetCursorEngine;

protected:
    // The table of the same dictionary the path leads to, with the source
    // table's extraction password.
    uint32_t OpenCursor(TqxAbstractCursor*& aCursor) override;
};

// ---- Sources ----------------------------------------------------------------------------

class TqxBaseSourceEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseSourceEngine, TqxReferenceEngine*, TqxBaseSourceDescriptor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseSourceEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "Source";

    TqxBaseSourceEngine(TqxReferenceEngine* aParent, TqxBaseSourceDescriptor* aDescriptor)
        : bseParent(aParent), bseDescriptor(aDescriptor) {}

    bool SkipOnNull() const;
    virtual std::u16string SourceFieldName() const = 0;
    virtual std::u16string TargetFieldName() const = 0;
    // aTargetField of the target cursor's table is the key field this
    // source fills.
    virtual void Initialize(int32_t aTargetField, TqxSqlAbstractCursor& aTargetCursor);
    // The source's value of aSourceRecord into aTargetRecord: 0 or an error
    // code; aSourceIsNull tells whether it was null.
    virtual uint32_t SetValueTo(TqxEngineAction aAction, uint8_t* aTargetRecord,
                                bool& aSourceIsNull, const uint8_t* aSourceRecord) = 0;
    virtual uint32_t ClearField(TqxEngineAction aAction, uint8_t* aTargetRecord);
    virtual uint32_t SetFieldToDefault(TqxEngineAction aAction, TqxSqlAbstractCursor& aTargetCursor,
                                       uint8_t* aTargetRecord);

protected:
    TqxReferenceEngine* bseParent;
    TqxBaseSourceDescriptor* bseDescriptor;
    TqxFieldsDescriptor* bseSourceFields = nullptr;
    TqxFieldsDescriptor* bseTargetFields = nullptr;
    int32_t bseTargetField = -1;
    int32_t bseTargetOffset = 0;
};

// A field of the source table, converted into the target's key field.
class TqxFieldSourceEngine : public TqxBaseSourceEngine {
    QX_CLASS(TqxFieldSourceEngine, TqxBaseSourceEngine)
public:
    using TqxBaseSourceEngine::TqxBaseSourceEngine;
    ~TqxFieldSourceEngine() override;

    // Known from the source's own fields before the target is prepared.
    std::u16string SourceFieldName() const override;
    std::u16string TargetFieldName() const override { return fseTargetName; }
    // Also chooses the converter (TqxBaseFieldMapper::CreateMapper).
    void Initialize(int32_t aTargetField, TqxSqlAbstractCursor& aTargetCursor) override;
    // Null gives null; a converter answer of 1 null as well, another
    // non-zero answer is the error; without a converter 10002.
    uint32_t SetValueTo(TqxEngineAction aAction, uint8_t* aTargetRecord, bool& aSourceIsNull,
                        const uint8_t* aSourceRecord) override;

private:
    int32_t fseSourceField = -1;
    int32_t fseSourceOffset = 0;
    TqxMappingMethod fseMapper;
    std::unique_ptr<TqxBaseFieldMapper> fseMapperInst;
    std::u16string fseSourceName;
    std::u16string fseTargetName;
};

// ---- Actions ----------------------------------------------------------------------------

class TqxBaseActionEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseActionEngine, TqxReferenceEngine*, TqxBaseActionDescriptor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseActionEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "Action";

    TqxBaseActionEngine(TqxReferenceEngine* aParent, TqxBaseActionDescriptor* aDescriptor)
        : baeParent(aParent), baeDescriptor(aDescriptor) {}

    bool SkipOnNull() const;
    // With the target range set: 0 or the refusing / failing code.
    virtual uint32_t Execute(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) = 0;
    virtual TqxEngineActions RequiredBeforeActions() const { return {}; }
    virtual TqxEngineActions RequiredAfterActions() const { return {}; }
    // Whether an after-modify ranges on the new record (else the stored).
    virtual bool WantsNewOnAfterModify() const { return false; }

protected:
    // Every concrete action asks the source cursor for nested levels.
    void RequestNested();
    // Every target record of the range changed by aChange and written back;
    // then none may be left in the range.
    // aArgs: a modify's notification arguments (new record, stored record,
    // release-lock flag, record reference), empty for a delete.
    template <class Change>
    uint32_t ForEachInRange(Change&& aChange, TqxVarRecs aArgs);
    // 0 when the range holds a record, 8706 when it is empty, else the
    // read's code.
    uint32_t FindInRange();

    TqxReferenceEngine* baeParent;
    TqxBaseActionDescriptor* baeDescriptor;
};

#define QX_REFINT_ACTION_ENGINE(Name, Body)                                                        \
    class Name : public TqxBaseActionEngine {                                                      \
        QX_CLASS(Name, TqxBaseActionEngine)                                                        \
    public:                                                                                        \
        Name(TqxReferenceEngine* aParent, TqxBaseActionDescriptor* aDescriptor)                    \
            : TqxBaseActionEngine(aParent, aDescriptor) {                                          \
            RequestNested();                                                                       \
        }                                                                                          \
        uint32_t Execute(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) override;        \
        Body                                                                                       \
    }

#define QX_REFINT_AFTER(...)                                                                       \
    TqxEngineActions RequiredAfterActions() const override { return {__VA_ARGS__}; }
#define QX_REFINT_BEFORE(...)                                                                      \
    TqxEngineActions RequiredBeforeActions() const override { return {__VA_ARGS__}; }

QX_REFINT_ACTION_ENGINE(TqxCascadeDeleteActionEngine, QX_REFINT_AFTER(eaRecordDelete));
QX_REFINT_ACTION_ENGINE(TqxClearDeleteActionEngine, QX_REFINT_AFTER(eaRecordDelete));
QX_REFINT_ACTION_ENGINE(TqxSetDefaultDeleteActionEngine, QX_REFINT_AFTER(eaRecordDelete));
QX_REFINT_ACTION_ENGINE(TqxBlockDeleteActionEngine, QX_REFINT_BEFORE(eaRecordDelete));
QX_REFINT_ACTION_ENGINE(TqxCascadeModifyActionEngine, QX_REFINT_AFTER(eaRecordModify));
QX_REFINT_ACTION_ENGINE(TqxClearModifyActionEngine, QX_REFINT_AFTER(eaRecordModify));
QX_REFINT_ACTION_ENGINE(TqxSetDefaultModifyActionEngine, QX_REFINT_AFTER(eaRecordModify));
QX_REFINT_ACTION_ENGINE(TqxBlockModifyActionEngine, QX_REFINT_AFTER(eaRecordModify));
QX_REFINT_ACTION_ENGINE(TqxTargetRequiredActionEngine,
                        QX_REFINT_AFTER(eaRecordInsert, eaRecordModify) bool
                            WantsNewOnAfterModify() const override { return true; });

#undef QX_REFINT_AFTER
#undef QX_REFINT_BEFORE
#undef QX_REFINT_ACTION_ENGINE

// Registers every engine class of this unit in its family (the
// referential-integrity, reference, target cursor, source and action
// engines); the server's registration routine calls them.
void qxRegisterRefIntegrityEngines();
void qxUnregisterRefIntegrityEngines();
