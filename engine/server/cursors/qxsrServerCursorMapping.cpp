/*
 * Presents one server cursor in another record layout. Reads fetch a record from the wrapped inner
 * cursor and map it out to the caller's layout, while inserts and modifies map the caller's record
 * in and hand it on. AfterConstruction must run before use: it picks the index both sides share,
 * allocates the two record buffers and hooks a filter engine into the inner cursor, which maps
 * each candidate record out before asking the outer filter. Bookmarks keep their bytes except for
 * index ID and checksum, which are rewritten in both directions. Position, locks and streams stay
 * with the inner cursor, and calls that take outer key values are refused.
 */
#include "engine/server/cursors/qxsrServerCursorMapping.h"

#include <cstring>

#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdValidationEngine.h"
#include "engine/storage/keys/qxsrBookmarks.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

namespace {

using TMappingLayout = TqxBookmarkLayout;

// The record length of a layout plus the four spare bytes every record
// block of a mapping cursor carries.
uint8_t* mappingRecordBlock(TqxFieldsDescriptor& aFields) {
    // A record length of 60 gives a block of 64 bytes, all zeroed. The block comes from
    // qxAllocMem, so its owner has to release it with qxFreeMem and not with delete.
    const size_t size = size_t(aFields.GetRecordLength()) + 4;
    auto* block = static_cast<uint8_t*>(qxAllocMem(size));
    std::memset(block, 0, size);
    return block;
}

// Builds the shared refusal text, for example "CreateDescriptor is not supported by
// TqxMappingFilterEngine".
std::u16string mappingRefusal(std::u16string_view aOperation, std::u16string_view aClass) {
    return std::u16string(aOperation) + u" is not supported by " + std::u16string(aClass);
}

} // namespace

// ---- TqxMappingFilterEngine ---------------------------------------------------------------------

TqxMappingFilterEngine::TqxMappingFilterEngine(TqxServerMappingCursor* aMappingCursor,
                                               IqxFieldsSource* aInnerFields,
                                               TqxBaseFilterEngine* const* aFilter)
    : TqxBaseFilterEngine(aInnerFields), mfMappingCursor(aMappingCursor), mfFilter(aFilter) {
    // Sized by the outer layout, since it receives records after mapping. The engine has its own
    // block instead of borrowing smcRecordBufferOuter, so filtering during a read or an iteration
    // does not overwrite a record the cursor holds there. The mapping cursor must already have its
    // mapping handler here, because _Dictionary() returns null without one.
    mfTempRecord = mappingRecordBlock(*aMappingCursor->_Dictionary()->FieldsDescriptor());
}

// Frees only the scratch record. The mapping cursor and the filter slot are plain pointers that
// the engine does not own, so both must outlive it.
TqxMappingFilterEngine::~TqxMappingFilterEngine() {
    qxFreeMem(mfTempRecord);
}

// Looks the filter up on each call instead of storing it. Without a slot, the filter currently set
// on the mapping cursor is used, so a filter set or changed later takes effect at once. With a
// slot, its content decides even when that is null: a null there means no filter and does not fall
// back to the cursor's own.
TqxBaseFilterEngine* TqxMappingFilterEngine::OuterFilter() const {
    return mfFilter ? *mfFilter : mfMappingCursor->Filter();
}

// This engine has no filter state of its own. Activity and the local and remote evaluation flags
// are those of the outer filter, and all three are false when there is none.
bool TqxMappingFilterEngine::Active() const {
    TqxBaseFilterEngine* outer = OuterFilter();
    return outer && outer->Active();
}

bool TqxMappingFilterEngine::IsEvalLocal() const {
    TqxBaseFilterEngine* outer = OuterFilter();
    return outer && outer->IsEvalLocal();
}

bool TqxMappingFilterEngine::IsEvalRemote() const {
    TqxBaseFilterEngine* outer = OuterFilter();
    return outer && outer->IsEvalRemote();
}

// aBuffer holds a record in the inner layout, while the outer filter knows only outer field
// numbers and offsets. The record is therefore mapped out to the scratch block first, and the
// filter judges that copy.
bool TqxMappingFilterEngine::MatchesBuffer(const uint8_t* aBuffer) {
    TqxBaseFilterEngine* outer = OuterFilter();
    // Checked before mapping, so that an unfiltered cursor does not pay for a conversion on each
    // record it passes over.
    if (!outer || !outer->Active())
        return true;
    mfMappingCursor->MappingHandler()->MapRecordOut(aBuffer, mfTempRecord);
    return outer->MatchesBuffer(mfTempRecord);
}

// Returns null, where CreateDescriptor throws. A caller must therefore test the result before
// using it.
std::unique_ptr<TqxBaseFilterEngine> TqxMappingFilterEngine::Duplicate(IqxFieldsSource*) const {
    return nullptr;
}

std::unique_ptr<TqxBaseFilterDescriptor> TqxMappingFilterEngine::CreateDescriptor() const {
    throw EqxMappingFilterEngine(qxeCapabilityNotSupported,
                                 mappingRefusal(u"CreateDescriptor", u"TqxMappingFilterEngine"));
}

// ---- TqxServerMappingCursor: life ---------------------------------------------------------------

TqxServerMappingCursor::TqxServerMappingCursor(TqxServerBaseCursor* aCursor,
                                               std::unique_ptr<TqxBaseMappingHandler> aMapper)
    : TqxServerBaseCursor(aCursor->Database(), aCursor->sacGetOpenMode(), aCursor->Timeout(),
                          aMapper->bmhDictionary->FieldsDescriptor()),
      smcPadLock(std::make_unique<TqxPadlock>()), smcCursor(aCursor),
      smcMappingHandler(std::move(aMapper)) {}

// The bookmark handler goes before the key engine because it was built with a raw pointer to that
// engine. If PrepareDestroy has already run, the mapping handler and the inner cursor are null by
// now, and std::exchange keeps the inner cursor from being freed twice.
TqxServerMappingCursor::~TqxServerMappingCursor() {
    qxFreeMem(smcRecordBufferInner);
    qxFreeMem(smcRecordBufferOuter);
    smcBookmarkHandler.reset();
    smcKeyEngine.reset();
    smcMappingHandler.reset();
    TqxAbstractServerObject::Free(std::exchange(smcCursor, nullptr));
}

void TqxServerMappingCursor::AfterConstruction() {
    // Runs while the inner cursor does not yet have the mapping filter engine, and settles the
    // index before the base class finishes its own construction step.
    KeepIndex();
    smcRecordBufferInner = mappingRecordBlock(*smcCursor->_Dictionary()->FieldsDescriptor());
    smcRecordBufferOuter = mappingRecordBlock(*smcMappingHandler->bmhDictionary->FieldsDescriptor());
    TqxServerBaseCursor::AfterConstruction();
    // From now on the inner cursor passes only records whose outer form
    // passes the filter set on this cursor.
    smcCursor->sbcFilterAddCustomEngine(
        std::make_unique<TqxMappingFilterEngine>(this, smcCursor, nullptr));
    // Comes last, so the handler is given a cursor whose buffers, kept index and filter hook are
    // in place.
    smcMappingHandler->Initialize(this);
}

// The base class goes first, while _Dictionary() and TableDescriptor() can still answer. After
// this the mapping handler and the inner cursor are null, so forwarding, record and blob calls
// must not follow.
void TqxServerMappingCursor::PrepareDestroy() {
    TqxServerBaseCursor::PrepareDestroy();
    smcMappingHandler.reset();
    TqxAbstractServerObject::Free(std::exchange(smcCursor, nullptr));
}

// Takes over both arguments, whatever the outcome: a caller must not free aInner after a failure.
// On success aCode is 0 and the new cursor owns the inner one; on failure the result is null and
// aCode says why.
TqxSqlAbstractCursor* TqxServerMappingCursor::Make(TqxSqlAbstractCursor* aInner,
                                                   std::unique_ptr<TqxBaseMappingHandler> aHandler,
                                                   uint32_t& aCode) {
    aCode = 0;
    auto* inner = dynamic_cast<TqxServerBaseCursor*>(aInner);
    // An inner cursor of another class, a missing handler or a handler without a dictionary is
    // turned down before construction, because the constructor reads the dictionary's fields
    // descriptor straight away.
    if (!inner || !aHandler || !aHandler->bmhDictionary) {
        TqxAbstractServerObject::Free(aInner);
        aCode = qxeCapabilityNotSupported;
        return nullptr;
    }
    try {
        return TqxAbstractServerObject::Create<TqxServerMappingCursor>(inner, std::move(aHandler));
    } catch (...) {
        // The cursor went, and its inner cursor with it.
        aCode = qxConvertException(std::current_exception());
        return nullptr;
    }
}

// Tells whether an inner index can be expressed in the outer layout: it must be a composite key,
// have no filter and have at least one key field, and each key field needs an outer counterpart.
// An ID outside 0 to IndexCount() - 1 gives false, so -1 can be passed. A sequential-access index
// fails the cast and also gives false, which is why KeepIndex tests for that kind separately.
bool TqxServerMappingCursor::Mappable(int32_t aIndexID) {
    TqxMainIndicesDescriptor* indices = smcCursor->TableDescriptor()->IndicesDescriptor();
    if (!indices || aIndexID < 0 || aIndexID >= indices->IndexCount())
        return false;
    auto* key = dynamic_cast<TqxCompKeyDescriptor*>(indices->Index(aIndexID)->KeyDescriptor());
    if (!key || key->Filter() || key->KeyFieldCount() == 0)
        return false;
    // One unmapped column is enough to reject the index. With key fields 1 and 4, where
    // MapFieldNoOut(4) is negative, the loop stops at the second field and returns false.
    for (int32_t i = 0; i < key->KeyFieldCount(); ++i)
        if (smcMappingHandler->MapFieldNoOut(key->ckdGetKeyField(i)->FieldNumber()) < 0)
            return false;
    return true;
}

// Chooses the index the inner cursor stays on and rebuilds it as the single index of the outer
// layout. An index that is already active on the inner cursor is left alone; the search below runs
// only when none is.
void TqxServerMappingCursor::KeepIndex() {
    smcCursor->sbcGetIndexID(smcInnerIndexID);
    TqxMainIndicesDescriptor* indices = smcCursor->TableDescriptor()->IndicesDescriptor();
    if (smcInnerIndexID < 0 && indices) {
        // Success is judged by asking the inner cursor which index it has after the switch, not by
        // the result of the switch. This also refreshes smcInnerIndexID for the code below.
        const auto tryIndex = [&](int32_t aIndexID) {
            smcCursor->sbcSwitchToIndex(u"", aIndexID, false);
            smcCursor->sbcGetIndexID(smcInnerIndexID);
            return smcInnerIndexID >= 0;
        };
        bool kept = false;
        // A sequential-access index first, then the default index, then
        // the first mappable one.
        for (int32_t i = 0; !kept && i < indices->IndexCount(); ++i) {
            auto* ref = dynamic_cast<TqxRefKeyDescriptor*>(indices->Index(i)->KeyDescriptor());
            if (ref && !ref->Filter())
                kept = tryIndex(i);
            // Only the first unfiltered sequential-access index is tried. If switching to it does
            // not work, the search moves on to the default index and not to another of this kind.
            if (ref && !ref->Filter())
                break;
        }
        if (!kept && indices->DefaultIndex() >= 0 && Mappable(indices->DefaultIndex()))
            kept = tryIndex(indices->DefaultIndex());
        for (int32_t i = 0; !kept && i < indices->IndexCount(); ++i) {
            if (Mappable(i))
                smcCursor->sbcSwitchToIndex(u"", i, false);
            smcCursor->sbcGetIndexID(smcInnerIndexID);
            kept = smcInnerIndexID >= 0;
        }
    }
    // A provisional value that holds for the early returns below: the outer ID then equals the
    // inner one and no bookmark handler exists, so bookmarks pass through unchanged. Once the
    // index has been copied, the outer ID becomes 0.
    smcOuterIndexID = smcInnerIndexID;

    // The outer layout belongs to no file and has no index but the kept one.
    TqxBaseTableDescriptor& outer = *smcMappingHandler->bmhTableDescriptor;
    // Clears the indices the handler's table descriptor may already have, so that the copy added
    // below gets position 0, the value smcOuterIndexID is set to.
    outer.RemoveIndicesDescriptor();
    // The kept index: a sequential-access one, or one whose key columns all
    // have outer counterparts.
    if (smcOuterIndexID < 0 || !indices || smcInnerIndexID >= indices->IndexCount())
        return;
    auto* ref = dynamic_cast<TqxRefKeyDescriptor*>(
        indices->Index(smcInnerIndexID)->KeyDescriptor());
    // An index that was already active has not been through the search, so it is tested again
    // here. A filtered sequential-access index fails both tests.
    if (!(ref && !ref->Filter()) && !Mappable(smcInnerIndexID))
        return;
    TqxIndexDescriptor& source = *indices->Index(smcInnerIndexID);
    TqxIndexDescriptor* copy = outer.AddIndicesDescriptor()->AddIndex(source);
    if (auto* key = dynamic_cast<TqxCompKeyDescriptor*>(copy->KeyDescriptor())) {
        for (int32_t i = 0; i < key->KeyFieldCount(); ++i) {
            TqxKeyFieldDescriptor& field = *key->ckdGetKeyField(i);
            // Key fields are renumbered from inner to outer. If inner field 5 appears as outer
            // field 2, a key on 5 becomes a key on 2. Mappable has made sure that no number here
            // is negative. The change is made on the descriptor AddIndex returned, as the inner
            // cursor goes on using the source with its own numbers.
            field.SetFieldNumber(smcMappingHandler->MapFieldNoOut(field.FieldNumber()));
        }
        // Has to follow the renumbering, since the key now refers to fields of the outer layout.
        key->ResetKeyLength();
    }
    copy->SetFileNumber(0);
    // The engine is created only after the key descriptor has its final field numbers and length.
    // The handler keeps using the engine through a raw pointer, so smcKeyEngine must not be
    // replaced while the handler exists.
    smcKeyEngine = TqxBaseKeyEngine::CreateFor(*copy->KeyDescriptor());
    smcBookmarkHandler = std::make_unique<TqxBookmarkHandler>(0, smcKeyEngine.get());
    // Room for exactly one bookmark, reused by sbcSetToBookmark for its rewritten copy.
    smcBookmarkBuffer.assign(smcBookmarkHandler->GetBookmarkSize(), 0);
    smcOuterIndexID = 0;
}

// Records the message and returns the code in one step. Methods that return a code pass it
// straight on, and those with another return type put it into an exception.
uint32_t TqxServerMappingCursor::Refused(std::u16string_view aOperation) {
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                          mappingRefusal(aOperation, ClassName()));
}

// ---- own answers --------------------------------------------------------------------------------

TqxDataDictionary* TqxServerMappingCursor::_Dictionary() {
    // Null once PrepareDestroy has released the handler.
    return smcMappingHandler ? smcMappingHandler->bmhDictionary : nullptr;
}

TqxBaseTableDescriptor* TqxServerMappingCursor::TableDescriptor() {
    return smcMappingHandler ? smcMappingHandler->bmhTableDescriptor : nullptr;
}

uint32_t TqxServerMappingCursor::sbcGetIndexID(int32_t& aIndexID) {
    // Reports the outer number: 0 when an index was copied, even if the inner cursor runs on index
    // 3, for example. Code that talks to the inner cursor needs smcInnerIndexID instead.
    aIndexID = smcOuterIndexID;
    return 0;
}

// Renames a field in the outer layout only; the inner table keeps its name. The number is checked
// before the name, and a name that any outer field already bears, the renamed one included, gives
// qxeNameNotUnique.
uint32_t TqxServerMappingCursor::sbcRenameField(int32_t aFieldNo, std::u16string_view aNewName) {
    TqxFieldsDescriptor& fields = *smcMappingHandler->bmhTableDescriptor->FieldsDescriptor();
    if (aFieldNo < 0 || aFieldNo >= fields.FieldCount())
        return qxeInvalidDescriptorNumber;
    if (fields.GetFieldFromName(aNewName) >= 0)
        return qxeNameNotUnique;
    fields.Field(aFieldNo)->ChangeName(aNewName);
    return 0;
}

uint32_t TqxServerMappingCursor::sbcSwitchToIndex(std::u16string_view aIndexName,
                                                  int32_t aIndexID, bool) {
    if (aIndexName.empty() || aIndexID == -1)
        return 0;
    return Refused(u"sbcSwitchToIndex");
}

// ---- forwarded ----------------------------------------------------------------------------------

std::u16string TqxServerMappingCursor::acGetFullName() const {
    // This and the calls that follow go to the inner cursor unchanged, because they carry neither
    // outer field numbers nor records in the outer layout.
    return smcCursor->acGetFullName();
}
std::u16string TqxServerMappingCursor::sbcGetRootName() const {
    return smcCursor->sbcGetRootName();
}
TqxIndexPathPosition TqxServerMappingCursor::sbcGetPosition() const {
    return smcCursor->sbcGetPosition();
}
void TqxServerMappingCursor::sbcSetToBegin() {
    // There is no second position to keep in step: this cursor stands wherever the inner one
    // stands.
    smcCursor->sbcSetToBegin();
}
void TqxServerMappingCursor::sbcSetToEnd() {
    smcCursor->sbcSetToEnd();
}
uint32_t TqxServerMappingCursor::sbcSetToCursor(TqxAbstractCursor* aCursor) {
    return smcCursor->sbcSetToCursor(aCursor);
}
uint32_t TqxServerMappingCursor::sbcGetRecordCount(TqxRecordCountOption aOption,
                                                   uint32_t& aRecCount, bool aEstimate) {
    return smcCursor->sbcGetRecordCount(aOption, aRecCount, aEstimate);
}
uint32_t TqxServerMappingCursor::sbcRecNoGet(int32_t& aRecNo, bool aFlipOrder) {
    return smcCursor->sbcRecNoGet(aRecNo, aFlipOrder);
}
uint32_t TqxServerMappingCursor::sbcRecNoSet(int32_t aRecNo, bool aFlipOrder) {
    return smcCursor->sbcRecNoSet(aRecNo, aFlipOrder);
}
uint32_t TqxServerMappingCursor::sbcRecordIsLocked(TqxLockType aLockType,
                                                   TqxLockPresent& aLockPresent) {
    return smcCursor->sbcRecordIsLocked(aLockType, aLockPresent);
}
uint32_t TqxServerMappingCursor::sbcRecordLockRelease(bool aAllLocks) {
    return smcCursor->sbcRecordLockRelease(aAllLocks);
}
uint32_t TqxServerMappingCursor::sbcAutoIncGet() {
    return smcCursor->sbcAutoIncGet();
}
uint32_t TqxServerMappingCursor::sbcAutoIncSet(uint32_t aValue) {
    return smcCursor->sbcAutoIncSet(aValue);
}
uint32_t TqxServerMappingCursor::sbcAutoIncSetDirect(uint32_t aValue) {
    return smcCursor->sbcAutoIncSetDirect(aValue);
}
uint32_t TqxServerMappingCursor::sbcBeginContentLock(bool aExclusive, bool aConditional) {
    return smcCursor->sbcBeginContentLock(aExclusive, aConditional);
}
void TqxServerMappingCursor::sbcEndContentLock() {
    smcCursor->sbcEndContentLock();
}
uint32_t TqxServerMappingCursor::sbcCheckTransactionState() {
    return smcCursor->sbcCheckTransactionState();
}
uint32_t TqxServerMappingCursor::sbcChangePassword(std::u16string_view aNewPassword) {
    return smcCursor->sbcChangePassword(aNewPassword);
}
std::u16string TqxServerMappingCursor::sbcExtractPassword() {
    return smcCursor->sbcExtractPassword();
}
uint32_t TqxServerMappingCursor::sbcDeleteRecords() {
    return smcCursor->sbcDeleteRecords();
}
uint32_t TqxServerMappingCursor::sbcGetBookmarkSize(int32_t& aSize) {
    // The inner size is valid for outer bookmarks too, because restamping overwrites bytes in
    // place and never changes the length.
    return smcCursor->sbcGetBookmarkSize(aSize);
}
IqxFieldsSource* TqxServerMappingCursor::sbcGetKeyFieldsSource() {
    // The source belongs to the inner cursor, so it describes the inner key and not the renumbered
    // copy.
    return smcCursor->sbcGetKeyFieldsSource();
}
TqxLockPresent TqxServerMappingCursor::sbcTableIsLocked(TqxLockType aLockType) {
    return smcCursor->sbcTableIsLocked(aLockType);
}
uint32_t TqxServerMappingCursor::sbcTableLockAcquire(TqxLockType aLockType) {
    return smcCursor->sbcTableLockAcquire(aLockType);
}
uint32_t TqxServerMappingCursor::sbcTableLockRelease(TqxLockType aLockType, bool aAllLocks) {
    return smcCursor->sbcTableLockRelease(aLockType, aAllLocks);
}
uint32_t TqxServerMappingCursor::sbcTableStreamGetList(TStringList& aStreams, bool aInternal) {
    return smcCursor->sbcTableStreamGetList(aStreams, aInternal);
}
uint32_t TqxServerMappingCursor::sbcTableStreamWrite(std::u16string_view aName, TStream& aStream,
                                                     bool aInternal) {
    return smcCursor->sbcTableStreamWrite(aName, aStream, aInternal);
}
uint32_t TqxServerMappingCursor::sbcTableStreamRead(std::u16string_view aName, TStream& aStream,
                                                    bool aInternal) {
    return smcCursor->sbcTableStreamRead(aName, aStream, aInternal);
}
uint32_t TqxServerMappingCursor::sbcTableStreamDelete(std::u16string_view aName, bool aInternal) {
    return smcCursor->sbcTableStreamDelete(aName, aInternal);
}

// ---- BLOBs --------------------------------------------------------------------------------------

uint32_t TqxServerMappingCursor::sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
    // In the blob calls only the field number is translated, from outer to inner; blob numbers are
    // the same on both sides. If outer field 2 comes from inner field 5, the inner cursor is asked
    // about field 5.
    return smcCursor->sbcBlobCreate(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr);
}
uint32_t TqxServerMappingCursor::sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                                   int64_t& aBlobNr) {
    return smcCursor->sbcBlobCreateFile(smcMappingHandler->MapFieldNoIn(aFieldNo), aFileName,
                                        aBlobNr);
}
uint32_t TqxServerMappingCursor::sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                                                   int64_t aTableBlobNr, int64_t& aBlobNr) {
    return smcCursor->sbcBlobCreateLink(smcMappingHandler->MapFieldNoIn(aFieldNo), aTableName,
                                        aTableBlobNr, aBlobNr);
}
uint32_t TqxServerMappingCursor::sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
    return smcCursor->sbcBlobDelete(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr);
}
uint32_t TqxServerMappingCursor::sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) {
    return smcCursor->sbcBlobFree(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr);
}
uint32_t TqxServerMappingCursor::sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr,
                                                  uint32_t& aLength, bool aReadOrg) {
    return smcCursor->sbcBlobGetLength(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr, aLength,
                                       aReadOrg);
}
uint32_t TqxServerMappingCursor::sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr,
                                                 bool& aModified) {
    return smcCursor->sbcBlobModified(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr,
                                      aModified);
}
uint32_t TqxServerMappingCursor::sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                             uint32_t aLen, TStream& aStream, bool aReadOrg) {
    return smcCursor->sbcBlobRead(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr, aOffset,
                                  aLen, aStream, aReadOrg);
}
uint32_t TqxServerMappingCursor::sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr,
                                                 uint32_t aBlobLength) {
    return smcCursor->sbcBlobTruncate(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr,
                                      aBlobLength);
}
uint32_t TqxServerMappingCursor::sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                              uint32_t aLen, const void* aData) {
    return smcCursor->sbcBlobWrite(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr, aOffset,
                                   aLen, aData);
}
bool TqxServerMappingCursor::sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr,
                                           std::u16string& aSrcTableName,
                                           int64_t& aSrcTableBlobNr) {
    // Cleared first, so that a name from an earlier call cannot remain when the blob turns out not
    // to be a link.
    aSrcTableName.clear();
    return smcCursor->sbcBlobIsLink(smcMappingHandler->MapFieldNoIn(aFieldNo), aBlobNr,
                                    aSrcTableName, aSrcTableBlobNr);
}

// ---- records ------------------------------------------------------------------------------------

uint32_t TqxServerMappingCursor::MappedRead(uint32_t aInnerResult, uint8_t* aData) {
    // The inner read is written as an argument of this call, so it has finished and filled
    // smcRecordBufferInner before the mapping starts. On a nonzero result the buffer may not hold
    // the wanted record, so aData is left untouched and the code is passed on.
    if (aInnerResult != 0)
        return aInnerResult;
    return smcMappingHandler->MapRecordOut(smcRecordBufferInner, aData);
}

uint32_t TqxServerMappingCursor::sbcRecordGet(TqxLockType aLockType, uint8_t* aData) {
    try {
        // Without a target there is nothing to map. The null goes on to the inner cursor, and the
        // shared inner buffer keeps its content.
        if (!aData)
            return smcCursor->sbcRecordGet(aLockType, nullptr);
        return MappedRead(smcCursor->sbcRecordGet(aLockType, smcRecordBufferInner), aData);
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerMappingCursor::sbcRecordGetNext(TqxLockType aLockType, uint8_t* aData) {
    try {
        // The move and any lock still happen in the inner cursor when no record is wanted.
        if (!aData)
            return smcCursor->sbcRecordGetNext(aLockType, nullptr);
        return MappedRead(smcCursor->sbcRecordGetNext(aLockType, smcRecordBufferInner), aData);
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerMappingCursor::sbcRecordGetPrior(TqxLockType aLockType, uint8_t* aData) {
    try {
        if (!aData)
            return smcCursor->sbcRecordGetPrior(aLockType, nullptr);
        return MappedRead(smcCursor->sbcRecordGetPrior(aLockType, smcRecordBufferInner), aData);
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerMappingCursor::sbcRecordDelete(const uint8_t* aData) {
    try {
        if (!aData)
            return smcCursor->sbcRecordDelete(nullptr);
        // The caller gets the affected record back in the outer layout, so aData is written to
        // despite its const type and must point to writable memory of outer record length.
        return MappedRead(smcCursor->sbcRecordDelete(smcRecordBufferInner),
                          const_cast<uint8_t*>(aData));
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerMappingCursor::sbcRecordInsert(TqxLockType aLockType,
                                                 TqxInsertOptions aInsertOptions, uint8_t* aData) {
    try {
        // Defaults are filled in before validation, so a field that must have a value can be
        // satisfied by its default. Both steps work on the outer record and depend on
        // aInsertOptions; the same options then go on to the inner insert.
        if (DefaultValueHandler() && aInsertOptions.Contains(ioSetDefault))
            DefaultValueHandler()->SetDefaultValuesInsert(aData);
        if (ValidationsHandler() && aInsertOptions.Contains(ioValidate))
            ValidationsHandler()->ValidateRecord(nullptr, aData);
        // The buffer still holds whatever record was last read or written. Inner fields without an
        // outer counterpart are not set by MapRecordIn, so without this reset they would carry
        // values from that other record into the new one.
        smcCursor->_Dictionary()->FieldsDescriptor()->InitRecord(smcRecordBufferInner);
        if (const uint32_t code = smcMappingHandler->MapRecordIn(aData, smcRecordBufferInner))
            return code;
        return smcCursor->sbcRecordInsert(aLockType, aInsertOptions, smcRecordBufferInner);
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerMappingCursor::sbcRecordModify(uint8_t* aData, bool aReleaseLock) {
    try {
        if (DefaultValueHandler())
            DefaultValueHandler()->SetDefaultValuesModify(aData);
        if (ValidationsHandler()) {
            // Validation needs the stored record to compare with the new one. The override is
            // opened on both cursors, since the read goes through this cursor into the inner one,
            // and it is closed in reverse order.
            sbcBeginReadOrgOverride();
            smcCursor->sbcBeginReadOrgOverride();
            uint32_t code;
            try {
                code = sbcRecordGet(qxltNoLock, smcRecordBufferOuter);
            } catch (...) {
                // sbcRecordGet turns a std::exception into a code, so only other exceptions arrive
                // here. Both overrides must end before the rethrow, or later reads would still run
                // under them.
                smcCursor->sbcEndReadOrgOverride();
                sbcEndReadOrgOverride();
                throw;
            }
            smcCursor->sbcEndReadOrgOverride();
            sbcEndReadOrgOverride();
            // Tested only after the overrides have ended, so that a failed read does not leave
            // them open.
            if (code != 0)
                return code;
            ValidationsHandler()->ValidateRecord(smcRecordBufferOuter, aData);
        }
        // Inner fields without an outer counterpart keep their stored values.
        if (const uint32_t code = smcCursor->sbcRecordGet(qxltNoLock, smcRecordBufferInner))
            return code;
        if (const uint32_t code = smcMappingHandler->MapRecordIn(aData, smcRecordBufferInner))
            return code;
        return smcCursor->sbcRecordModify(smcRecordBufferInner, aReleaseLock);
    } catch (const std::exception&) {
        return asoConvertException(std::current_exception());
    }
}

void TqxServerMappingCursor::sbcIterate(uint8_t** aData, const TqxKeyIterator& aKeyIterator,
                                        const TqxRecordIterator& aRecIterator, bool aBackward,
                                        void* aCookie) {
    uint8_t* localData = nullptr;
    // A caller may pass no pointer at all, or a pointer to null. In both cases the records appear
    // in smcRecordBufferOuter; in the second the caller's pointer is set to that block, which
    // still belongs to this cursor and must not be freed.
    uint8_t** data = aData ? aData : &localData;
    if (*data == nullptr)
        *data = smcRecordBufferOuter;
    // Fixed before the iteration starts, so changing *aData from within a callback does not
    // redirect later records.
    uint8_t* outer = *data;
    TqxRecordIterator mapped;
    // Without a record iterator, mapped stays empty, so the inner cursor also sees that none was
    // given. Capturing aRecIterator by reference requires that the inner cursor does not keep the
    // callback beyond this call.
    if (aRecIterator)
        mapped = [this, outer, &aRecIterator](void* aInnerCookie, int64_t aRefNr,
                                             uint8_t* aRecord) -> TqxRecordIteratorResult {
            smcMappingHandler->MapRecordOut(aRecord, outer);
            return aRecIterator(aInnerCookie, aRefNr, outer);
        };
    // Starts as null, so the choice of record buffer is left to the inner cursor. The key iterator
    // is passed on unmapped and receives what the inner cursor gives it.
    uint8_t* inner = nullptr;
    smcCursor->sbcIterate(&inner, aKeyIterator, mapped, aBackward, aCookie);
}

// ---- bookmarks ----------------------------------------------------------------------------------

void TqxServerMappingCursor::RestampBookmark(uint8_t* aBookmark, int32_t aIndexID) const {
    // The size without the header is the key part. If the header is H bytes and the bookmark H +
    // 8, the key length is 8 and the checksum runs over 28 bytes, starting at the index ID.
    const uint32_t keyLength = smcBookmarkHandler->GetBookmarkSize() - TMappingLayout::kHeaderLength;
    qxPutLE32(aBookmark + TMappingLayout::kIndexID, uint32_t(aIndexID));
    // The hashed range begins with the index ID, so the ID must be written first; in the other
    // order the checksum would not fit the bookmark.
    qxPutLE32(aBookmark + TMappingLayout::kCheck,
              qxElfHash(aBookmark + TMappingLayout::kIndexID, keyLength + 20));
}

uint32_t TqxServerMappingCursor::sbcGetBookmark(uint8_t* aBookmark, int32_t aSize) {
    const uint32_t code = smcCursor->sbcGetBookmark(aBookmark, aSize);
    // The bookmark comes back stamped for the inner index and is changed to the outer ID, which
    // the local handler expects. Nothing is rewritten after an error, without a handler, or when
    // the buffer is too small for a full bookmark.
    if (code == 0 && smcBookmarkHandler && aBookmark &&
        aSize >= int32_t(smcBookmarkHandler->GetBookmarkSize()))
        RestampBookmark(aBookmark, smcOuterIndexID);
    return code;
}

uint32_t TqxServerMappingCursor::sbcSetToBookmark(const uint8_t* aBookmark, int32_t aSize) {
    // A bookmark the local handler does not accept goes to the inner cursor as it is, so the inner
    // cursor decides about it and supplies the error code.
    if (!smcBookmarkHandler || aSize < 0 ||
        smcBookmarkHandler->CheckBookmark(aBookmark, uint32_t(aSize)) != 0)
        return smcCursor->sbcSetToBookmark(aBookmark, aSize);
    // The caller's bookmark is const and may be used again, so the inner index ID is stamped on a
    // copy. This is the reverse of the step in sbcGetBookmark.
    std::memcpy(smcBookmarkBuffer.data(), aBookmark, smcBookmarkBuffer.size());
    RestampBookmark(smcBookmarkBuffer.data(), smcInnerIndexID);
    return smcCursor->sbcSetToBookmark(smcBookmarkBuffer.data(), int32_t(smcBookmarkBuffer.size()));
}

uint32_t TqxServerMappingCursor::sbcCompareBookmarks(const uint8_t* aBookmark1,
                                                     const uint8_t* aBookmark2, int32_t aSize,
                                                     int32_t& aCompResult) {
    if (!smcBookmarkHandler)
        return smcCursor->sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
    if (aSize < 0)
        return qxeInvalidParameter;
    int result = 0;
    // Compared locally, because both bookmarks carry the outer index ID and its checksum, which
    // the inner cursor did not issue. The negative size is caught above, as it would turn into a
    // huge number in the unsigned conversion.
    const uint32_t code =
        smcBookmarkHandler->CompareBookmarks(aBookmark1, aBookmark2, uint32_t(aSize), result);
    aCompResult = result;
    return code;
}

uint32_t TqxServerMappingCursor::sbcBookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                                      TqxVariant& aVariant) {
    if (!smcBookmarkHandler)
        return smcCursor->sbcBookmarkAsVariant(aBookmark, aSize, aVariant);
    // Reset before any check, so the caller finds an empty variant after an error and not an old
    // value.
    aVariant = TqxVariant();
    if (aSize < 0)
        return qxeInvalidParameter;
    TqxKeyValue value;
    const uint32_t code = smcBookmarkHandler->BookmarkAsVariant(aBookmark, uint32_t(aSize), value);
    if (code != 0)
        return code;
    // The handler marks a value made of several elements with isArray. That becomes an array
    // variant; otherwise the single value is returned directly.
    aVariant = value.isArray ? TqxVariant(TqxVariant::TArray(value.elements)) : value.value;
    return 0;
}

// ---- filter -------------------------------------------------------------------------------------

uint32_t TqxServerMappingCursor::sbcSetToFilter(TqxBaseFilterEngine* aRecordFilter,
                                                TqxBaseFilterEngine* aKeyFilter, bool aForward) {
    TqxBaseFilterEngine* filter = aRecordFilter;
    // A wrapper for this one call, living on the stack together with the slot it reads, so the
    // inner cursor must not keep the pointer. It judges records by aRecordFilter and not by the
    // filter set on the cursor; a null aRecordFilter lets each record pass. The key filter is not
    // wrapped and therefore has to work on inner keys.
    TqxMappingFilterEngine mapped(this, smcCursor, &filter);
    return smcCursor->sbcSetToFilter(&mapped, aKeyFilter, aForward);
}

void TqxServerMappingCursor::sbcSetOnRequestClose(TNotifyEvent aHandler) {
    // The handler is replaced under the padlock, so the change cannot overlap with other code that
    // holds the same lock.
    TqxPadlockGuard guard(*smcPadLock);
    TqxServerBaseCursor::sbcSetOnRequestClose(std::move(aHandler));
}

// ---- refused ------------------------------------------------------------------------------------

uint32_t TqxServerMappingCursor::GetRecordCountExAsync(TqxRecordCountOption,
                                                       TqxAbstractTaskInfo*&) {
    // The refused calls leave their arguments unused and do not reach the inner cursor. Its
    // position stays as it was, and output parameters are not written.
    return Refused(u"GetRecordCountExAsync");
}
uint32_t TqxServerMappingCursor::sbcSetToKey(TqxSearchKeyAction, int32_t, int32_t, bool,
                                             const uint8_t*) {
    return Refused(u"sbcSetToKey");
}
uint32_t TqxServerMappingCursor::sbcRecordGetForKey(int32_t, int32_t, bool, const uint8_t*,
                                                    uint8_t*, bool, bool) {
    return Refused(u"sbcRecordGetForKey");
}
uint32_t TqxServerMappingCursor::sbcRangeSet(int32_t, int32_t, bool, const uint8_t*, bool, int32_t,
                                             int32_t, bool, const uint8_t*, bool) {
    return Refused(u"sbcRangeSet");
}
uint32_t TqxServerMappingCursor::sbcCompareKeys(int32_t, int32_t, bool, const uint8_t*, bool,
                                                const uint8_t*, int32_t&) {
    // The comparison result is not set, so a caller has to look at the returned code first.
    return Refused(u"sbcCompareKeys");
}
uint32_t TqxServerMappingCursor::sbcRecordInsertBatch(TStream&) {
    return Refused(u"sbcRecordInsertBatch");
}
uint32_t TqxServerMappingCursor::sbcCopyRecords(TqxAbstractCursor*, TqxBlobCopyMode, uint32_t,
                                                bool) {
    return Refused(u"sbcCopyRecords");
}
uint32_t TqxServerMappingCursor::sbcDuplicate(TqxOpenMode, TqxBaseID&, bool) {
    return Refused(u"sbcDuplicate");
}

bool TqxServerMappingCursor::sacHasKey(int32_t, const TqxVariant&) {
    // The return type has no room for an error code, so the refusal is thrown, with the code from
    // Refused and the same message text. The next two methods do likewise.
    throw EqxBaseException(Refused(u"sacHasKey"), mappingRefusal(u"sacHasKey", ClassName()));
}
int64_t TqxServerMappingCursor::sacGetRefNr() {
    throw EqxBaseException(Refused(u"sacGetRefNr"), mappingRefusal(u"sacGetRefNr", ClassName()));
}
void TqxServerMappingCursor::sacSetRefNr(int64_t) {
    throw EqxBaseException(Refused(u"sacSetRefNr"), mappingRefusal(u"sacSetRefNr", ClassName()));
}
uint32_t TqxServerMappingCursor::sacGetRecordByID(int64_t, uint8_t*) {
    // Returns a code again, so the refusal needs no exception here.
    return Refused(u"sacGetRecordByID");
}
