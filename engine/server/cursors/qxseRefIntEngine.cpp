/*
 * Enforces references between tables when records are inserted, modified or deleted: it looks for
 * matching records in a target table and then blocks, cascades, clears or sets defaults. The
 * table's engine builds a reference engine per descriptor and passes on just the notifications
 * that some action asked for. A reference maps its source fields into target record buffers, sets
 * a key range on the target cursor from them and runs its actions on that range. The target cursor
 * is opened on first need, kept between notifications and given up on a close request once no
 * notification uses it. Failures travel as codes or as exceptions.
 */
#include "engine/server/cursors/qxseRefIntEngine.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <variant>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerCursor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerTransaction.h"

namespace {

// The referential-integrity notifications running on this thread, each
// inside the one before it.
thread_local int32_t tRefIntNesting = 0;

// Counts one running notification for as long as it lives, so the count also falls when an
// exception leaves the notification.
class TqxNestingLevel {
public:
    TqxNestingLevel() { ++tRefIntNesting; }
    ~TqxNestingLevel() { --tRefIntNesting; }
    TqxNestingLevel(const TqxNestingLevel&) = delete;
    TqxNestingLevel& operator=(const TqxNestingLevel&) = delete;
};

// A notification's use of a target cursor: the cursor is not freed by a
// close request while it lasts.
class TqxTargetUse {
public:
    explicit TqxTargetUse(TqxBaseTargetCursorEngine& aEngine) : engine_(aEngine) {
        engine_.BeginUse();
    }
    // Runs on early returns and exceptions too; a use left counted would make ReleaseCursor refuse
    // for good.
    ~TqxTargetUse() { engine_.EndUse(); }
    TqxTargetUse(const TqxTargetUse&) = delete;
    TqxTargetUse& operator=(const TqxTargetUse&) = delete;

private:
    TqxBaseTargetCursorEngine& engine_;
};

// Gives argument aIndex as a non-null pointer. A list that is too short, an argument of another
// type and a null pointer all throw qxeInvalidParameter, so callers use the result without a
// check.
const uint8_t* recordArg(TqxVarRecs aArgs, size_t aIndex) {
    if (aArgs.size() <= aIndex)
        throw EqxReferenceEngineException(qxeInvalidParameter);
    const auto* pointer = std::get_if<const void*>(&aArgs[aIndex]);
    if (pointer == nullptr || *pointer == nullptr)
        throw EqxReferenceEngineException(qxeInvalidParameter);
    return static_cast<const uint8_t*>(*pointer);
}

// Turns "A" and "B" into "A, B". An empty name at the start brings no separator with it.
std::u16string joinNames(const std::vector<std::u16string>& aNames) {
    std::u16string joined;
    for (const std::u16string& name : aNames) {
        if (!joined.empty())
            joined += u", ";
        joined += name;
    }
    return joined;
}

} // namespace

// ---- the table's engine ------------------------------------------------------------------

TqxRefIntegrityEngine::TqxRefIntegrityEngine(TqxRefIntegrityDescriptor* aDescriptor,
                                             TqxAbstractCursor* aCursor)
    : TqxBaseRefIntegrityEngine(aDescriptor, aCursor), rieDescriptor(aDescriptor),
      rieCursor(aCursor) {
    for (int32_t i = 0; i < aDescriptor->ReferenceCount(); ++i) {
        TqxReferenceDescriptor& reference = *aDescriptor->Reference(i);
        rieReferences.push_back(
            qxRefIntEngineClassFor<TqxReferenceEngine, EqxReferenceEngineException>(reference)
                .Create(this, &reference));
        // Calls back into NeedAction. A reference left out here would never be notified, as Notify
        // stops at actions nobody has asked for.
        rieReferences.back()->BuildActionMapping();
    }
}

TqxRefIntegrityEngine::~TqxRefIntegrityEngine() {
    // Target cursors go before the engines their sources and actions use.
    while (!rieReferences.empty())
        rieReferences.pop_back();
}

// Index 1 holds the actions wanted before the change and index 0 those wanted after it;
// reActionMapping uses the same indexes.
void TqxRefIntegrityEngine::NeedAction(TqxEngineAction aAction, bool aBefore) {
    rieActions[aBefore ? 1 : 0].Include(aAction);
}

// Asks the references from last to first and stops at the first code other than 0, so the
// references before that one are not asked.
uint32_t TqxRefIntegrityEngine::Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) {
    if (!rieActions[aBefore ? 1 : 0].Contains(aAction))
        return 0;
    // Tested before the level is raised: with a limit of N, notifications 1 to N may run inside
    // each other and the next one throws. Notifications filtered out above do not count.
    if (tRefIntNesting >= qxRefIntMaxNesting)
        throw EqxRefIntegrityEngineException(
            qxeRefIntNestedTooDeeply,
            "Referential integrity actions nest deeper than %d levels", qxRefIntMaxNesting);
    TqxNestingLevel level;
    for (auto it = rieReferences.rbegin(); it != rieReferences.rend(); ++it)
        if (const uint32_t code = (*it)->Notify(aAction, aBefore, aArgs))
            return code;
    return 0;
}

// ---- references --------------------------------------------------------------------------

TqxReferenceEngine::TqxReferenceEngine(TqxRefIntegrityEngine* aParent,
                                       TqxReferenceDescriptor* aDescriptor)
    : reParent(aParent), reDescriptor(aDescriptor) {
    // Only the engine object is made here. The target table is opened by the first call that needs
    // its cursor, so a target that cannot be opened shows up at a notification and not at
    // construction.
    TqxBaseTargetCursorDescriptor& target = *aDescriptor->TargetCursor();
    reTargetCursor =
        qxRefIntEngineClassFor<TqxBaseTargetCursorEngine, EqxBaseTargetCursorEngineException>(
            target)
            .Create(this, &target);
    // The order matters: source i is later tied to key field i of the target index.
    for (int32_t i = 0; i < aDescriptor->SourceCount(); ++i) {
        TqxBaseSourceDescriptor& source = *aDescriptor->Source(i);
        reSources.push_back(
            qxRefIntEngineClassFor<TqxBaseSourceEngine, EqxBaseSourceEngineException>(source)
                .Create(this, &source));
    }
    for (int32_t i = 0; i < aDescriptor->ActionCount(); ++i) {
        TqxBaseActionDescriptor& action = *aDescriptor->Action(i);
        reActions.push_back(
            qxRefIntEngineClassFor<TqxBaseActionEngine, EqxBaseActionEngineException>(action)
                .Create(this, &action));
    }
}

TqxReferenceEngine::~TqxReferenceEngine() {
    // Done in the body so that the target cursor goes while the sources and actions still exist;
    // members are destroyed only after the body ends.
    reTargetCursor.reset();
}

// Files each action under the events it requires, possibly both before and after. The lists keep
// the order of the descriptor's actions, and Notify runs them in that order.
void TqxReferenceEngine::BuildActionMapping() {
    for (const auto& action : reActions)
        for (int a = 0; a < qxEngineActionCount; ++a) {
            const auto on = TqxEngineAction(a);
            if (action->RequiredBeforeActions().Contains(on))
                AddActionMapping(*action, on, true);
            if (action->RequiredAfterActions().Contains(on))
                AddActionMapping(*action, on, false);
        }
}

void TqxReferenceEngine::AddActionMapping(TqxBaseActionEngine& aAction, TqxEngineAction aOn,
                                          bool aBefore) {
    // The mapping holds plain pointers to the engines in reActions, so an engine must stay there
    // for as long as the mapping is used.
    reActionMapping[aBefore ? 1 : 0][aOn].push_back(&aAction);
    reParent->NeedAction(aOn, aBefore);
}

// Prepares again after ReleaseCursor has given the cursor up. Inside a notification TqxTargetUse
// keeps the result valid; it should not be stored beyond that.
TqxSqlAbstractCursor& TqxReferenceEngine::Target() {
    if (!reTargetCursorPrepared)
        PrepareTarget();
    return reTargetCursor->Cursor();
}

// Ties the reference to the opened target: sizes the buffers, finds the key of the target index
// and gives each source its target field. An exception on the way leaves reTargetCursorPrepared
// false, so the next Target() tries again.
void TqxReferenceEngine::PrepareTarget() {
    TqxSqlAbstractCursor& cursor = reTargetCursor->Cursor();
    TqxBaseTableDescriptor& table = *cursor.TableDescriptor();
    reFieldsDescriptor = table.FieldsDescriptor();
    // Empty at the start and after UnprepareTarget, so a target opened anew gets buffers for its
    // own record length.
    if (reTargetRecordBuffer1.empty()) {
        reTargetRecordLength = reFieldsDescriptor->GetRecordLength();
        reTargetRecordBuffer1.assign(size_t(reTargetRecordLength) + 4, 0);
        reTargetRecordBuffer2.assign(size_t(reTargetRecordLength) + 4, 0);
    }
    const TqxMainIndicesDescriptor* indices = table.IndicesDescriptor();
    TqxIndexDescriptor* index =
        indices ? indices->GetDescriptorFromName(reDescriptor->TargetIndex()) : nullptr;
    if (index == nullptr)
        throw EqxReferenceEngineException(qxeIndexDoesNotExist);
    // The key's fields are read one by one below, which takes a composite key descriptor.
    reTargetKeyDescriptor = dynamic_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
    if (reTargetKeyDescriptor == nullptr)
        throw EqxReferenceEngineException(qxeInvalidIndexDescriptor,
                                          "A composite index is required");
    // An index may have more key fields than the reference has sources: with 3 key fields and 2
    // sources, ranges and comparisons use the first 2. The other way round, a source would have no
    // field to fill.
    if (reTargetKeyDescriptor->KeyFieldCount() < SourceCount())
        throw EqxReferenceEngineException(
            qxeInvalidDescriptor, "The reference descriptor has more fields than the target index.");
    for (int32_t i = 0; i < SourceCount(); ++i)
        reSources[size_t(i)]->Initialize(reTargetKeyDescriptor->ckdGetKeyField(i)->FieldNumber(),
                                         cursor);
    // Set last, when everything the other methods rely on is in place.
    reTargetCursorPrepared = true;
}

// Forgets all that was derived from the target cursor, whose descriptors may not outlive it.
// ReleaseCursor calls this under the padlock, before it frees the cursor.
void TqxReferenceEngine::UnprepareTarget() {
    reTargetCursorPrepared = false;
    reTargetRecordBuffer1.clear();
    reTargetRecordBuffer2.clear();
    reTargetRecordLength = 0;
    reTargetKeyDescriptor = nullptr;
    reFieldsDescriptor = nullptr;
}

// Writes the same key values into both buffers, the two ends of a range. The result is false when
// a null source has SkipOnNull, while aSawNull reports a null in any source. With two sources, the
// second null and without SkipOnNull, the result is true and aSawNull is true.
bool TqxReferenceEngine::FillBuffers(const uint8_t* aRecord, uint8_t* aBuffer1, uint8_t* aBuffer2,
                                     bool& aSawNull) {
    TqxFieldsDescriptor& fields = *reFieldsDescriptor;
    fields.InitRecord(aBuffer1);
    fields.InitRecord(aBuffer2);
    aSawNull = false;
    bool applies = true;
    for (const auto& source : reSources) {
        bool isNull = false;
        uint32_t code = source->SetValueTo(eaRecordInsert, aBuffer1, isNull, aRecord);
        // The second call reads the same source record, so it leaves isNull as the first call set
        // it.
        if (code == 0)
            code = source->SetValueTo(eaRecordInsert, aBuffer2, isNull, aRecord);
        if (code != 0)
            throw EqxReferenceEngineException(code);
        if (isNull) {
            if (source->SkipOnNull())
                applies = false;
            aSawNull = true;
        }
    }
    return applies;
}

// Limits the target to the records whose first SourceCount() key fields match aRecord. On false
// the cursor keeps its earlier range, so no action may run on it.
bool TqxReferenceEngine::SetTargetRange(const uint8_t* aRecord, bool& aSawNull) {
    // Target() comes before the data() calls because preparing the target allocates the buffers.
    TqxSqlAbstractCursor& target = Target();
    uint8_t* low = reTargetRecordBuffer1.data();
    uint8_t* high = reTargetRecordBuffer2.data();
    if (!FillBuffers(aRecord, low, high, aSawNull))
        return false;
    const int32_t count = SourceCount();
    if (const uint32_t code =
            target.sbcRangeSet(count, 0, false, low, true, count, 0, false, high, true))
        throw EqxReferenceEngineException(code);
    return true;
}

// Maps both records to target keys and lets the target index compare them, so a modify that
// touches other fields, or changes a value to one the index treats as equal, counts as no change.
// It overwrites both range buffers and therefore has to run before SetTargetRange.
bool TqxReferenceEngine::KeysEqual(const uint8_t* aRecord1, const uint8_t* aRecord2) {
    TqxSqlAbstractCursor& target = Target();
    uint8_t* first = reTargetRecordBuffer1.data();
    uint8_t* second = reTargetRecordBuffer2.data();
    reFieldsDescriptor->InitRecord(first);
    reFieldsDescriptor->InitRecord(second);
    for (const auto& source : reSources) {
        bool isNull = false;
        uint32_t code = source->SetValueTo(eaRecordModify, first, isNull, aRecord1);
        if (code == 0)
            code = source->SetValueTo(eaRecordModify, second, isNull, aRecord2);
        if (code != 0)
            throw EqxReferenceEngineException(code);
    }
    int32_t result = 0;
    if (const uint32_t code =
            target.CompareKeys(SourceCount(), 0, false, first, false, second, result))
        throw EqxReferenceEngineException(code);
    return result == 0;
}

uint32_t TqxReferenceEngine::Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) {
    // Tested before the target is touched, so an event without actions does not open the target
    // table.
    const std::vector<TqxBaseActionEngine*>& actions = reActionMapping[aBefore ? 1 : 0][aAction];
    if (actions.empty())
        return 0;
    // Taken before anything asks for the cursor and held until the return, so a close request in
    // between cannot free it.
    TqxTargetUse use(*reTargetCursor);
    const uint8_t* record = nullptr;
    const uint8_t* newRecord = nullptr;
    const uint8_t* storedRecord = nullptr;
    bool onNew = false;
    switch (aAction) {
    // The place of the record depends on the action: argument 1 for an insert, 0 for a delete. A
    // modify brings the new record at 0 and the stored one at 1.
    case eaRecordInsert:
        record = recordArg(aArgs, 1);
        break;
    case eaRecordDelete:
        record = recordArg(aArgs, 0);
        break;
    case eaRecordModify:
        newRecord = recordArg(aArgs, 0);
        storedRecord = recordArg(aArgs, 1);
        if (aBefore) {
            record = newRecord;
            break;
        }
        // The reference's key did not change, so the records that point to it still match.
        if (KeysEqual(newRecord, storedRecord))
            return 0;
        // Starts with the side the first action wants, so actions that agree share one range.
        onNew = actions.front()->WantsNewOnAfterModify();
        record = onNew ? newRecord : storedRecord;
        break;
    default:
        throw EqxReferenceEngineException(qxeCapabilityNotSupported, "Action not supported");
    }
    bool sawNull = false;
    bool applies = SetTargetRange(record, sawNull);
    for (TqxBaseActionEngine* action : actions) {
        // After a modify the range is set again only when the next action wants the other record.
        // For actions wanting stored, stored, new, it is set twice: once before the loop and once
        // at the third action.
        if (newRecord != nullptr && !aBefore && action->WantsNewOnAfterModify() != onNew) {
            onNew = !onNew;
            applies = SetTargetRange(onNew ? newRecord : storedRecord, sawNull);
        }
        // Without a valid range no action runs; with a null in the key, each action decides for
        // itself.
        if (!applies || (sawNull && action->SkipOnNull()))
            continue;
        if (const uint32_t code = action->Execute(aAction, aBefore, aArgs))
            return MakeViolation(code);
    }
    return 0;
}

// Stores a readable message for aCode and returns the code unchanged, so a caller can return the
// result directly. The message has the form "Referential Integrity Violation. Table(fields) ->
// Target(fields): " followed by the text of the cause.
uint32_t TqxReferenceEngine::MakeViolation(uint32_t aCode) {
    uint32_t lastCode = 0;
    std::u16string text;
    // The last converted text is used only if it belongs to this very code; a leftover of another
    // failure would mislead. When a nested violation has the same code, its message becomes the
    // text here and the chain stays readable.
    EqxBaseException::GetLastConvertedException(lastCode, text);
    if (lastCode != aCode || text.empty())
        text = qxCodeMessagePlaceholder;
    std::vector<std::u16string> sources;
    std::vector<std::u16string> targets;
    bool targetsKnown = true;
    for (const auto& source : reSources) {
        sources.push_back(source->SourceFieldName());
        targets.push_back(source->TargetFieldName());
        targetsKnown = targetsKnown && !targets.back().empty();
    }
    TqxBaseTableDescriptor* own = reParent->Cursor().TableDescriptor();
    std::u16string message = u"Referential Integrity Violation. ";
    message += own ? own->btdFullName() : reParent->Cursor().FullName();
    message += u"(" + joinNames(sources) + u") -> ";
    message += reDescriptor->TargetCursor()->ReferencedTableName();
    // A target that could not be prepared (its table not opened, its index
    // missing) has no key fields known yet: its index names them.
    message += targetsKnown ? u"(" + joinNames(targets) + u"): "
                            : u"(index " + reDescriptor->TargetIndex() + u"): ";
    message += text;
    EqxBaseException::SetLastConvertedException(aCode, message);
    return aCode;
}

// Marks the transaction context of the target cursor, or of the source cursor where the target is
// not a server cursor. Without a context nothing is marked.
void TqxReferenceEngine::MarkTargetCorrupted() {
    auto* cursor = dynamic_cast<TqxServerBaseCursor*>(&reTargetCursor->Cursor());
    if (cursor == nullptr)
        cursor = dynamic_cast<TqxServerBaseCursor*>(&reParent->Cursor());
    if (cursor != nullptr)
        if (TqxServerTransContext* context = cursor->sbcTransContext())
            context->stcTransactionMarkCorrupted();
}

// ---- target cursors ----------------------------------------------------------------------

TqxBaseTargetCursorEngine::~TqxBaseTargetCursorEngine() {
    if (btceCursor != nullptr) {
        // The callback holds this engine's address, so it is removed before the cursor is freed.
        btceCursor->SetOnRequestClose(nullptr);
        TqxAbstractServerObject::Free(std::exchange(btceCursor, nullptr));
    }
}

// The padlock orders the count against ReleaseCursor: without it, a release could read 0 and take
// the cursor away just as a notification begins.
void TqxBaseTargetCursorEngine::BeginUse() {
    TqxPadlockGuard guard(btcePadlock);
    btceInUse.fetch_add(1);
}

void TqxBaseTargetCursorEngine::EndUse() {
    TqxPadlockGuard guard(btcePadlock);
    btceInUse.fetch_sub(1);
}

// Returns the open cursor, or opens one and switches it to the target index. On failure nothing is
// kept, so the next call tries to open it again.
TqxSqlAbstractCursor& TqxBaseTargetCursorEngine::Cursor() {
    if (btceCursor != nullptr)
        return *btceCursor;
    TqxAbstractCursor* opened = nullptr;
    uint32_t code = OpenCursor(opened);
    auto* cursor = dynamic_cast<TqxSqlAbstractCursor*>(opened);
    // An open that succeeds with a cursor of another kind is turned into a failure, and that
    // cursor is freed below.
    if (code == 0 && cursor == nullptr)
        code = qxeInvalidHandle;
    // Ranges and key comparisons work on the cursor's current index, so the switch has to be done
    // before anyone uses it.
    if (code == 0)
        code = cursor->SwitchToIndex(btceParent->Descriptor().TargetIndex(), 0, false);
    if (code != 0) {
        // Reached also when the open succeeded and only the index switch failed.
        if (opened != nullptr)
            TqxAbstractServerObject::Free(opened);
        // Records the message before the throw. btceCursor is still null here, so MakeViolation
        // takes the target's name from the descriptor; asking for the cursor would start the open
        // again.
        btceParent->MakeViolation(code);
        throw EqxBaseTargetCursorEngineException(code);
    }
    btceCursor = cursor;
    // A close request (the SQL engine's result cache, a table's idle check)
    // is granted while no notification uses the cursor.
    cursor->SetOnRequestClose([this](TqxSqlAbstractCursor&) { ReleaseCursor(); });
    return *cursor;
}

// Answers a close request. While a notification uses the cursor the request is passed over and the
// cursor stays; a later request may succeed.
void TqxBaseTargetCursorEngine::ReleaseCursor() {
    TqxSqlAbstractCursor* cursor;
    {
        TqxPadlockGuard guard(btcePadlock);
        if (btceInUse.load() != 0 || btceCursor == nullptr)
            return;
        // The pointer is taken out under the padlock and the cursor freed after it is released. A
        // notification that starts in between finds no cursor and opens a new one.
        cursor = std::exchange(btceCursor, nullptr);
        btceParent->UnprepareTarget();
    }
    cursor->SetOnRequestClose(nullptr);
    TqxAbstractServerObject::Free(cursor);
}

// Opens the target in the source's database and with its time-out. The mode is read-write because
// actions may change or delete target records.
uint32_t TqxBaseTargetCursorEngine::OpenTable(std::u16string_view aTableName,
                                              std::u16string_view aPassword,
                                              TqxAbstractCursor*& aCursor) {
    TqxAbstractCursor& source = btceParent->Parent().Cursor();
    return source.Database()->CursorOpen(aCursor, aTableName, aPassword, omReadWrite, smShared,
                                         source.Timeout(), false);
}

uint32_t TqxCloneTargetCursorEngine::OpenCursor(TqxAbstractCursor*& aCursor) {
    // The target is the source's own table, reached by a second cursor, so setting ranges does not
    // move the source cursor.
    TqxAbstractCursor& source = btceParent->Parent().Cursor();
    const uint32_t code = source.Duplicate(omReadWrite, aCursor);
    // The duplicate changes records under the source's record locks: the
    // record being changed may be among its own targets.
    if (code == 0)
        if (auto* own = dynamic_cast<TqxServerTableCursor*>(&source))
            if (auto* duplicate = dynamic_cast<TqxServerTableCursor*>(aCursor))
                duplicate->ShareRecordLocksOf(own);
    return code;
}

uint32_t TqxTableTargetCursorEngine::OpenCursor(TqxAbstractCursor*& aCursor) {
    auto& target = static_cast<TqxTableTargetCursorDescriptor&>(*btceDescriptor);
    return OpenTable(target.TableName(), target.Password(), aCursor);
}

uint32_t TqxRelativeTargetCursorEngine::OpenCursor(TqxAbstractCursor*& aCursor) {
    std::u16string password;
    // The source's password is tried on the related table. It stays empty when the source is not
    // an SQL cursor.
    if (auto* source = dynamic_cast<TqxSqlAbstractCursor*>(&btceParent->Parent().Cursor()))
        password = source->sbcExtractPassword();
    return OpenTable(btceDescriptor->ReferencedTableName(), password, aCursor);
}

// ---- sources -----------------------------------------------------------------------------

bool TqxBaseSourceEngine::SkipOnNull() const {
    return bseDescriptor->SkipOnNull();
}

// Runs on each preparation of the target, since the descriptors and the offset belong to the
// cursor opened at that time.
void TqxBaseSourceEngine::Initialize(int32_t aTargetField, TqxSqlAbstractCursor& aTargetCursor) {
    bseSourceFields = bseParent->Parent().Cursor().TableDescriptor()->FieldsDescriptor();
    bseTargetFields = aTargetCursor.TableDescriptor()->FieldsDescriptor();
    bseTargetField = aTargetField;
    bseTargetOffset = bseTargetFields->Field(aTargetField)->Offset();
}

uint32_t TqxBaseSourceEngine::ClearField(TqxEngineAction, uint8_t* aTargetRecord) {
    // A null value pointer sets the field to null.
    bseTargetFields->SetRecordField(bseTargetField, aTargetRecord, nullptr);
    return 0;
}

uint32_t TqxBaseSourceEngine::SetFieldToDefault(TqxEngineAction aAction,
                                                TqxSqlAbstractCursor& aTargetCursor,
                                                uint8_t* aTargetRecord) {
    // Null where the target has no default (or no default handler).
    ClearField(aAction, aTargetRecord);
    aTargetCursor.sacSetDefault(aTargetRecord, bseTargetField);
    return 0;
}

TqxFieldSourceEngine::~TqxFieldSourceEngine() = default;

// MakeViolation may ask for the name before Initialize has run, when the target could not be
// opened. The name then comes from the source table by field number, and a number out of range
// gives an empty name instead of another failure.
std::u16string TqxFieldSourceEngine::SourceFieldName() const {
    if (!fseSourceName.empty())
        return fseSourceName;
    const int32_t number = static_cast<TqxFieldSourceDescriptor&>(*bseDescriptor).FieldNumber();
    TqxBaseTableDescriptor* table = bseParent->Parent().Cursor().TableDescriptor();
    TqxFieldsDescriptor* fields = table ? table->FieldsDescriptor() : nullptr;
    if (fields == nullptr || number < 0 || number >= fields->FieldCount())
        return {};
    return fields->Field(number)->Name();
}

void TqxFieldSourceEngine::Initialize(int32_t aTargetField, TqxSqlAbstractCursor& aTargetCursor) {
    // Goes first because it sets the field descriptors used below.
    TqxBaseSourceEngine::Initialize(aTargetField, aTargetCursor);
    auto& descriptor = static_cast<TqxFieldSourceDescriptor&>(*bseDescriptor);
    fseSourceField = descriptor.FieldNumber();
    TqxFieldDescriptor* source = bseSourceFields->Field(fseSourceField);
    TqxFieldDescriptor* target = bseTargetFields->Field(aTargetField);
    fseSourceOffset = source->Offset();
    fseSourceName = source->Name();
    fseTargetName = target->Name();
    // Emptied first, so the mapper of an earlier target is not used for a pair of fields that has
    // none; SetValueTo then finds it unassigned.
    fseMapper.Clear();
    fseMapperInst = TqxBaseFieldMapper::CreateMapper(*source, &bseParent->Parent().Cursor(),
                                                     *target, &aTargetCursor, nullptr, fseMapper);
}

// Copies one source field into the target record, converted to the target's type. A null source is
// reported in aSourceIsNull and gives a null target with code 0.
uint32_t TqxFieldSourceEngine::SetValueTo(TqxEngineAction, uint8_t* aTargetRecord,
                                          bool& aSourceIsNull, const uint8_t* aSourceRecord) {
    aSourceIsNull = bseSourceFields->IsRecordFieldNull(fseSourceField, aSourceRecord);
    if (aSourceIsNull) {
        bseTargetFields->SetRecordField(bseTargetField, aTargetRecord, nullptr);
        return 0;
    }
    if (!fseMapper.Assigned())
        return qxeInvalidFieldTransformation;
    // The mapper writes only the value at the field's offset, so the null mark is removed
    // separately.
    bseTargetFields->SetRecordFieldNull(bseTargetField, aTargetRecord, false);
    const uint32_t code =
        fseMapper(aSourceRecord + fseSourceOffset, aTargetRecord + bseTargetOffset);
    // The mapper's answer 1 makes the target null and counts as success, though aSourceIsNull
    // stays false.
    if (code == 1) {
        bseTargetFields->SetRecordField(bseTargetField, aTargetRecord, nullptr);
        return 0;
    }
    return code;
}

// ---- actions -----------------------------------------------------------------------------

bool TqxBaseActionEngine::SkipOnNull() const {
    return baeDescriptor->SkipOnNull();
}

void TqxBaseActionEngine::RequestNested() {
    baeParent->Parent().Cursor().RequestNestedTransactions();
}

// Only whether a record exists matters, so it is read without a lock and without a buffer. 0 means
// there is one, qxeAtEndOfTable that there is none, and any other code that the read failed.
uint32_t TqxBaseActionEngine::FindInRange() {
    TqxSqlAbstractCursor& target = baeParent->Target();
    target.sbcSetToBegin();
    return target.sbcRecordGetNext(qxltNoLock, nullptr);
}

template <class Change>
uint32_t TqxBaseActionEngine::ForEachInRange(Change&& aChange, TqxVarRecs aArgs) {
    TqxSqlAbstractCursor& target = baeParent->Target();
    // The records are read into the buffer that held the range's low end; SetTargetRange fills it
    // afresh the next time.
    uint8_t* buffer = baeParent->TargetRecordBuffer1();
    // A modify whose record is among its own targets (a row of a table that
    // references itself): the record changed here is the one the source is
    // writing, whose new image the source's other references then check.
    uint8_t* ownNew = nullptr;
    TqxRefNr ownRef = -1;
    // Four arguments are those of a modify. The delete actions pass an empty list, so ownNew stays
    // null for them.
    if (aArgs.size() == 4 &&
        dynamic_cast<TqxCloneTargetCursorEngine*>(&baeParent->TargetCursor()) != nullptr) {
        ownNew = const_cast<uint8_t*>(recordArg(aArgs, 0));
        ownRef = *reinterpret_cast<const TqxRefNr*>(recordArg(aArgs, 3));
    }
    // Each pass locks the next record, changes the key fields in the buffer and writes the record
    // back. The changed key takes the record out of the range, so the loop runs until the range is
    // empty.
    target.sbcSetToBegin();
    for (;;) {
        uint32_t code = target.sbcRecordGetNext(qxltWriteLock, buffer);
        if (code == qxeAtEndOfTable)
            break;
        if (code != 0)
            return code;
        const bool own = ownNew != nullptr && target.sacGetRefNr() == ownRef;
        for (int32_t i = 0; i < baeParent->SourceCount(); ++i)
            if ((code = aChange(baeParent->Source(i), buffer)) != 0) {
                // The lock of the record at hand is released on both failures, here before the
                // exception and below before the return.
                target.RecordLockRelease(false);
                throw EqxBaseActionEngineException(code);
            }
        if ((code = target.sbcRecordModify(buffer, true)) != 0) {
            target.RecordLockRelease(false);
            return code;
        }
        // Copied only after the modify has succeeded. In a cascade, aChange reads its new values
        // from this same memory, so the records that follow take them from the copied image.
        if (own)
            std::memcpy(ownNew, buffer, size_t(baeParent->TargetRecordLength()));
    }
    // Every changed record left the range with its key; one that stayed
    // (a default equal to the old key) is a fault of the reference.
    target.sbcSetToBegin();
    // Any answer other than the end of the table, a failed read included, ends in the assertion. A
    // record found here was locked by the read and is unlocked first.
    const uint32_t code = target.sbcRecordGetNext(qxltWriteLock, buffer);
    if (code != qxeAtEndOfTable) {
        if (code == 0)
            target.RecordLockRelease(false);
        qxAssert(false);
    }
    return 0;
}

// Deletes the whole range with one cursor call. A failure marks the transaction context before its
// code goes back.
uint32_t TqxCascadeDeleteActionEngine::Execute(TqxEngineAction, bool, TqxVarRecs) {
    const uint32_t code = baeParent->Target().sbcDeleteRecords();
    if (code != 0)
        baeParent->MarkTargetCorrupted();
    return code;
}

uint32_t TqxClearDeleteActionEngine::Execute(TqxEngineAction aAction, bool, TqxVarRecs) {
    return ForEachInRange(
        [aAction](TqxBaseSourceEngine& aSource, uint8_t* aRecord) {
            return aSource.ClearField(aAction, aRecord);
        },
        TqxVarRecs());
}

uint32_t TqxSetDefaultDeleteActionEngine::Execute(TqxEngineAction aAction, bool, TqxVarRecs) {
    TqxSqlAbstractCursor& target = baeParent->Target();
    return ForEachInRange(
        [aAction, &target](TqxBaseSourceEngine& aSource, uint8_t* aRecord) {
            return aSource.SetFieldToDefault(aAction, target, aRecord);
        },
        TqxVarRecs());
}

// Refuses the delete when at least one record is in the range. An empty range lets it pass, and a
// failed read returns its own code.
uint32_t TqxBlockDeleteActionEngine::Execute(TqxEngineAction, bool, TqxVarRecs) {
    const uint32_t code = FindInRange();
    if (code == 0)
        return qxeMasterHasDetails;
    return code == qxeAtEndOfTable ? 0 : code;
}

// Gives the records in the range the new key. If the key changes from 5 to 8 and the range is on
// 5, each record with 5 gets 8 and so leaves the range.
uint32_t TqxCascadeModifyActionEngine::Execute(TqxEngineAction aAction, bool, TqxVarRecs aArgs) {
    const uint8_t* newRecord = recordArg(aArgs, 0);
    return ForEachInRange(
        [aAction, newRecord](TqxBaseSourceEngine& aSource, uint8_t* aRecord) {
            bool isNull = false;
            return aSource.SetValueTo(aAction, aRecord, isNull, newRecord);
        },
        aArgs);
}

uint32_t TqxClearModifyActionEngine::Execute(TqxEngineAction aAction, bool, TqxVarRecs aArgs) {
    return ForEachInRange(
        [aAction](TqxBaseSourceEngine& aSource, uint8_t* aRecord) {
            return aSource.ClearField(aAction, aRecord);
        },
        aArgs);
}

uint32_t TqxSetDefaultModifyActionEngine::Execute(TqxEngineAction aAction, bool,
                                                  TqxVarRecs aArgs) {
    // The default comes from the target cursor, so it is the default of the target field and not
    // of the source field.
    TqxSqlAbstractCursor& target = baeParent->Target();
    return ForEachInRange(
        [aAction, &target](TqxBaseSourceEngine& aSource, uint8_t* aRecord) {
            return aSource.SetFieldToDefault(aAction, target, aRecord);
        },
        aArgs);
}

// Same test as for a blocked delete, but a record found here also marks the transaction context as
// corrupted.
uint32_t TqxBlockModifyActionEngine::Execute(TqxEngineAction, bool, TqxVarRecs) {
    const uint32_t code = FindInRange();
    if (code == 0) {
        baeParent->MarkTargetCorrupted();
        return qxeMasterHasDetails;
    }
    return code == qxeAtEndOfTable ? 0 : code;
}

// The opposite of the blocking actions: here the range must hold a record, and one is enough.
uint32_t TqxTargetRequiredActionEngine::Execute(TqxEngineAction, bool, TqxVarRecs) {
    const uint32_t code = FindInRange();
    if (code == 0)
        return 0;
    baeParent->MarkTargetCorrupted();
    // Only an empty range means a missing master: a read that failed
    // (a lock time-out, a damaged index) reports its own failure.
    return code == qxeAtEndOfTable ? qxeMasterRecordMissing : code;
}

// ---- registration ------------------------------------------------------------------------

namespace {

// Registered in this order and unregistered in reverse. An engine class added to the code needs an
// entry here to be registered.
const TqxClass* const kRefIntEngineClasses[] = {
    &TqxRefIntegrityEngine::StaticClass(),
    &TqxReferenceEngine::StaticClass(),
    &TqxCloneTargetCursorEngine::StaticClass(),
    &TqxTableTargetCursorEngine::StaticClass(),
    &TqxRelativeTargetCursorEngine::StaticClass(),
    &TqxFieldSourceEngine::StaticClass(),
    &TqxCascadeDeleteActionEngine::StaticClass(),
    &TqxClearDeleteActionEngine::StaticClass(),
    &TqxSetDefaultDeleteActionEngine::StaticClass(),
    &TqxBlockDeleteActionEngine::StaticClass(),
    &TqxCascadeModifyActionEngine::StaticClass(),
    &TqxClearModifyActionEngine::StaticClass(),
    &TqxSetDefaultModifyActionEngine::StaticClass(),
    &TqxBlockModifyActionEngine::StaticClass(),
    &TqxTargetRequiredActionEngine::StaticClass(),
};

// Guards the flag below and the registration as a whole, so two threads cannot both register.
std::mutex gRefIntEnginesMutex;
bool gRefIntEnginesRegistered = false;

} // namespace

// Repeated calls do nothing and are not counted: after two calls, a single
// qxUnregisterRefIntegrityEngines removes the classes.
void qxRegisterRefIntegrityEngines() {
    std::lock_guard<std::mutex> lock(gRefIntEnginesMutex);
    if (gRefIntEnginesRegistered)
        return;
    for (const TqxClass* cls : kRefIntEngineClasses)
        TqxRegisterableClasses::Register(*cls);
    gRefIntEnginesRegistered = true;
}

void qxUnregisterRefIntegrityEngines() {
    std::lock_guard<std::mutex> lock(gRefIntEnginesMutex);
    if (!gRefIntEnginesRegistered)
        return;
    // The test comes before the decrement takes effect, so the unsigned index runs from 14 down to
    // 0 for the 15 classes and the loop ends without using a wrapped value.
    for (size_t i = std::size(kRefIntEngineClasses); i-- > 0;)
        TqxRegisterableClasses::Unregister(*kRefIntEngineClasses[i]);
    gRefIntEnginesRegistered = false;
}
