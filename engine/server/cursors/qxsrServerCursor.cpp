/*
 * Stands between the public cursor calls and the sbc methods that do the storage work. A public
 * call enters a run frame that takes the session's lock; RunWrite first refuses a read-only
 * cursor, and RunInContent adds the content lock. Inside a frame the sbc methods are called
 * directly, so a batch read fetches record after record under one lock. Results travel as codes, 0
 * for success. Record filters and key filters sit in two separately owned engine trees, and the
 * filter deadline must be set before a walk that tests it.
 */
#include "engine/server/cursors/qxsrServerCursor.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/keys/qxsdValidationEngine.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tasks/qxsrServerTask.h"
#include "engine/storage/keys/qxsrFilterEngineHub.h"

namespace {

// The capacity of a batch without a cut-off, in bytes.
constexpr size_t kBatchCapacity = 524288;
// The header of a batch: the code that ended it and the record count.
constexpr size_t kBatchHeaderSize = 8;

constexpr std::u16string_view kOutdatedFormat =
    u"Table format outdated. Table must be packed to enable write access";

// Read-write leaves the switch and shares the last return with a value outside the enumeration, so
// there is a name for every input.
std::u16string_view openModeName(TqxOpenMode aMode) {
    switch (aMode) {
    case omReadOnly:
        return u"omReadOnly";
    case omWriteOnly:
        return u"omWriteOnly";
    case omReadWrite:
        break;
    }
    return u"omReadWrite";
}

std::u16string filterText(const TqxBaseFilterEngine* aFilter) {
    return aFilter ? std::u16string(aFilter->ClassName()) : std::u16string(u"nil");
}

// A batch is built straight in the caller's memory stream, or in bytes that
// are then written to any other stream.
size_t batchSize(const std::string& aBatch) {
    return aBatch.size();
}
size_t batchSize(TqxMemoryStream& aBatch) {
    return size_t(aBatch.Size());
}
void batchResize(std::string& aBatch, size_t aSize) {
    aBatch.resize(aSize);
}
void batchResize(TqxMemoryStream& aBatch, size_t aSize) {
    aBatch.SetSize(int64_t(aSize));
}
// The pointer holds only until the batch grows, since a resize may move the bytes. Code that
// builds a batch therefore keeps offsets and asks for the pointer again after each append.
uint8_t* batchBytes(std::string& aBatch) {
    return reinterpret_cast<uint8_t*>(aBatch.data());
}
uint8_t* batchBytes(TqxMemoryStream& aBatch) {
    return aBatch.Memory();
}

// Overwrites four bytes that must already be part of the batch; nothing is grown here. The value
// 258 is stored as 02 01 00 00.
template <class Batch>
void putLE32(Batch& aBytes, size_t aAt, uint32_t aValue) {
    qxPutLE32(batchBytes(aBytes) + aAt, aValue);
}

template <class Batch>
void appendLE32(Batch& aBytes, uint32_t aValue) {
    // The old size is where the new word goes, so it is read before the resize; afterwards the
    // size would already count the four new bytes.
    const size_t at = batchSize(aBytes);
    batchResize(aBytes, at + 4);
    putLE32(aBytes, at, aValue);
}

template <class Batch>
void appendBatchBytes(Batch& aBytes, const std::string& aData) {
    const size_t at = batchSize(aBytes);
    batchResize(aBytes, at + aData.size());
    if (!aData.empty())
        std::memcpy(batchBytes(aBytes) + at, aData.data(), aData.size());
}

} // namespace

// The refusal code starts as qxeTableReadOnly with no message of its own, so a cursor opened with
// omReadOnly answers writes with that plain code until sbcSetReadOnly gives another reason.
TqxServerBaseCursor::TqxServerBaseCursor(TqxAbstractDatabase* aDatabase, TqxOpenMode aOpenMode,
                                         uint32_t aTimeout, TqxFieldsDescriptor* aFields)
    : TqxSqlAbstractCursor(aDatabase, aTimeout), sbcFields(aFields), sbcOpenMode(aOpenMode),
      sbcIsReadOnly(aOpenMode == omReadOnly), sbcReadOnlyResult(qxeTableReadOnly) {
    // These two handlers work for the server side. The one that fills a client's cleared buffer is
    // separate and is made on first use in RecordBufferClear.
    sbcDefaultValueHandler = TqxDefaultValueHandler::CreateFor(aFields, aaServer, this);
    sbcValidationsHandler = TqxValidationsHandler::CreateFor(aFields, aaServer, this);
}

TqxServerBaseCursor::~TqxServerBaseCursor() = default;

// A cursor opened for writing on a table whose dictionary version is below 2 turns read-only here,
// with qxeHigherTableLevelRequired and a text saying why. One that is read-only already keeps its
// first reason, and a missing dictionary changes nothing. The cursor then starts out before its
// first record.
void TqxServerBaseCursor::AfterConstruction() {
    TqxSqlAbstractCursor::AfterConstruction();
    TqxDataDictionary* dictionary = _Dictionary();
    if (!sbcIsReadOnly && dictionary != nullptr && dictionary->Version() < 2)
        sbcSetReadOnly(qxeHigherTableLevelRequired, kOutdatedFormat);
    sbcSetToBegin();
}

void TqxServerBaseCursor::PrepareDestroy() {
    // The count stops; its task stays the client's.
    try {
        qxsrCutTaskTie(sbcTaskInfo);
    } catch (...) {
        // A task that cannot be ended any more is no reason to keep the
        // cursor.
    }
    // The filters and handlers were made with pointers to this cursor or its key source, so they
    // go before the base class begins its own part of the teardown.
    sbcFilter.reset();
    sbcKeyFilter.reset();
    sbcDefaultValueHandler.reset();
    sbcValidationsHandler.reset();
    TqxSqlAbstractCursor::PrepareDestroy();
}

// ---- frames ------------------------------------------------------------------------------

template <class Work>
uint32_t TqxServerBaseCursor::RunWrite(Work&& aWork) {
    // Tested before the frame is entered, so a refused write takes no lock and its work does not
    // run.
    if (sbcIsReadOnly)
        return sbcGetReadOnlyResult();
    return atoRunLocked(static_cast<Work&&>(aWork));
}

// Nests the content lock inside the session's frame. When the content lock is refused, its code is
// returned and there is nothing to release; once it is held, it is given back exactly once,
// whether the work returns a code or throws, and an exception goes on to the outer frame.
template <class Work>
uint32_t TqxServerBaseCursor::RunInContent(Work&& aWork) {
    return atoRunLocked([&]() -> uint32_t {
        if (const uint32_t code = sbcBeginContentLock(false, false))
            return code;
        uint32_t result;
        try {
            result = aWork();
        } catch (...) {
            sbcEndContentLock();
            throw;
        }
        sbcEndContentLock();
        return result;
    });
}

// ---- read-only state and lock failures ---------------------------------------------------

uint32_t TqxServerBaseCursor::sbcGetReadOnlyResult() {
    // The message goes with the code only when a reason was recorded; setting an empty one would
    // put a blank text in place of the code's usual wording.
    if (!sbcReadOnlyResultMessage.empty())
        EqxBaseException::qxSetMessage(sbcReadOnlyResult, sbcReadOnlyResultMessage);
    return sbcReadOnlyResult;
}

void TqxServerBaseCursor::sbcSetReadOnly(uint32_t aCode, std::u16string_view aMessage) {
    sbcIsReadOnly = true;
    sbcReadOnlyResult = aCode;
    sbcReadOnlyResultMessage = aMessage;
}

// Changes the flag alone: the code and message stay as they were, so a read-write cursor marked
// this way refuses writes with qxeTableReadOnly. The result is 0 in every case.
uint32_t TqxServerBaseCursor::sbcMarkReadonly() {
    sbcIsReadOnly = true;
    return 0;
}

// Adds to a failed lock's code the reason that was gathered for it. With no reason on record the
// code comes back unchanged; a conflict within the same session turns it into qxeConflictingLock,
// whatever code came in.
uint32_t TqxServerBaseCursor::sbcLockFailureResult(uint32_t aCode) {
    if (sbcLockFailureReason.Count() > 0) {
        if (sbcLockFailureReason.SameSession)
            aCode = qxeConflictingLock;
        std::u16string text(qxCodeMessagePlaceholder);
        text += u"\r\r";
        text += sbcLockFailureReason.Text();
        // Cleared once its text has been taken, so that the next lock failure does not report this
        // one's reason again.
        sbcLockFailureReason.Clear();
        EqxBaseException::qxSetMessage(aCode, text);
    }
    return aCode;
}

TqxServerTransContext* TqxServerBaseCursor::FindTransContext() const {
    // A database whose context goes makes a new one, which moves the
    // database's generation: the context found is kept while it stays.
    // Asked several times for every record read, so the server's own class
    // is recognised without a cast's search.
    const TqxAbstractDatabase* database = Database();
    // Read before the context on purpose of order: should the context be replaced between the two
    // reads, the new pointer is stored with the older generation and merely looks out of date. The
    // other way round, an old pointer could be stored as current.
    const uint64_t generation = database->TransContextGeneration();
    TqxAbstractTransContext* context = database->TransContext();
    // The exact class takes the cheap static_cast. A class derived from it, a context of another
    // kind and a null context all go to dynamic_cast, which gives nullptr for the last two.
    TqxServerTransContext* found =
        context != nullptr && typeid(*context) == typeid(TqxServerTransContext)
            ? static_cast<TqxServerTransContext*>(context)
            : dynamic_cast<TqxServerTransContext*>(context);
    sbcFoundTransContext = found;
    sbcFoundGeneration = generation;
    // Set even when the answer is nullptr, because "no server context" is a result worth keeping
    // too; a null pointer alone could not be told from a search not yet made.
    sbcFound = true;
    return found;
}

// Gives nullptr both without a server context and when the context has no transaction running, so
// callers need just one test.
TqxServerTransaction* TqxServerBaseCursor::sbcTrans() const {
    TqxServerTransContext* context = sbcTransContext();
    return context ? context->Transaction() : nullptr;
}

// Having no transaction counts as a good state and gives 0; otherwise the transaction's own state
// decides.
uint32_t TqxServerBaseCursor::sbcCheckTransactionState() {
    TqxServerTransaction* trans = sbcTrans();
    return trans ? trans->CheckState() : 0;
}

// Resets the caller's structure, so that figures from an earlier call do not show through when a
// cursor class has none to give.
void TqxServerBaseCursor::sbcGetStats(TqxServerTableStats& aStats) {
    aStats = {};
}

// Refuses by default, and the text names the actual cursor class. A class that can rename fields
// has to override this.
uint32_t TqxServerBaseCursor::sbcRenameField(int32_t, std::u16string_view) {
    return EqxBaseException::qxSetMessage(
        qxeCapabilityNotSupported,
        qxFormat("%s is not supported by %s", u"sbcRenameField", ClassName()));
}

void TqxServerBaseCursor::sbcRequestClose() {
    // Once destruction has begun the handler is no longer called, as it would be handed a cursor
    // that is already going away.
    if (OnRequestClose() && !asoDestroying.load())
        OnRequestClose()(*this);
}

// ---- options, defaults, fields -----------------------------------------------------------

void TqxServerBaseCursor::esoOptionChanged(std::u16string_view aName, std::u16string_view aValue) {
    TqxSqlAbstractCursor::esoOptionChanged(aName, aValue);
    static constexpr struct {
        std::u16string_view name;
        TqxInsertOption option;
    } kOptions[] = {{u"INSERT_OPTIONS_SETDEFAULT", ioSetDefault},
                    {u"INSERT_OPTIONS_SETAUTOINC", ioSetAutoInc},
                    {u"INSERT_OPTIONS_VALIDATE", ioValidate}};
    // Names are compared without regard to ASCII case, and one that is not in the table changes
    // nothing here. Only "True", in any case, switches an option on: "TRUE" includes it, while
    // "1", "yes" or an empty value excludes it. RecordInsert passes the resulting set on with each
    // record.
    for (const auto& entry : kOptions) {
        if (!qxSameTextAscii(aName, entry.name))
            continue;
        if (qxSameTextAscii(aValue, u"True"))
            sbcInsertOptions.Include(entry.option);
        else
            sbcInsertOptions.Exclude(entry.option);
    }
}

// Without a handler the field keeps what the buffer holds; sacSetDefaultsInsert treats the whole
// record the same way.
void TqxServerBaseCursor::sacSetDefault(uint8_t* aRecordBuffer, int32_t aIndex) {
    if (sbcDefaultValueHandler)
        sbcDefaultValueHandler->SetDefaultValue(aRecordBuffer, aIndex);
}

void TqxServerBaseCursor::sacSetDefaultsInsert(uint8_t* aRecordBuffer) {
    if (sbcDefaultValueHandler)
        sbcDefaultValueHandler->SetDefaultValuesInsert(aRecordBuffer);
}

void TqxServerBaseCursor::RecordBufferClear(uint8_t* aRecord) {
    // The base class clears first and the defaults follow; in the other order the clearing would
    // wipe them out again.
    TqxSqlAbstractCursor::RecordBufferClear(aRecord);
    if (aRecord == nullptr)
        return;
    // The separate flag records that creation was tried. CreateFor may give no handler, and a test
    // of the pointer alone would then repeat the attempt for every cleared buffer.
    if (!sbcDefaultValueHandlerClientCreated) {
        sbcDefaultValueHandlerClient = TqxDefaultValueHandler::CreateFor(sbcFields, aaClient, this);
        sbcDefaultValueHandlerClientCreated = true;
    }
    if (sbcDefaultValueHandlerClient)
        sbcDefaultValueHandlerClient->SetDefaultValuesInsert(aRecord);
}

std::u16string TqxServerBaseCursor::GetSessionUserName() {
    return Session() ? Session()->UserName() : std::u16string();
}

void TqxServerBaseCursor::acGetFieldAsVariant(const uint8_t* aRecord, int32_t aField,
                                              TqxVariant& aValue) {
    if (aField < 0 || aField >= sbcFields->FieldCount()) {
        // Refused as a bad number.
        sbcFields->fsdGetFieldByIndexIntoVariant(aRecord, aField, aValue);
        return;
    }
    TqxFieldDescriptor& field = *sbcFields->Field(aField);
    // A BLOB field's place in the record holds just the number of the BLOB, so its value has to be
    // fetched through the cursor; other types are converted from the record's bytes directly.
    if (!qxIsBlobFieldType(field.Type())) {
        // In place: a client reading a row field by field into one variant
        // makes no variant per field.
        sbcFields->GetFieldIntoVariant(aRecord, aField, field, aValue);
        return;
    }
    BlobFieldAsVariant(aRecord, aField, field, aValue);
}

// Takes the eight-byte little-endian BLOB number out of the record, asks for the length, reads
// that many bytes and lets the field type choose the variant: text for the two memo types, a byte
// array for the rest. A BLOB of length 0 comes out as Null, just as a null field does.
void TqxServerBaseCursor::BlobFieldAsVariant(const uint8_t* aRecord, int32_t aField,
                                             TqxFieldDescriptor& aDescriptor,
                                             TqxVariant& aValue) {
    bool isNull = true;
    uint8_t number[8] = {};
    sbcFields->GetRecordField(aField, aRecord, isNull, number);
    const int64_t blobNr = static_cast<int64_t>(qxGetLE64(number));
    uint32_t length = 0;
    // A length that cannot be read is no length: Null, never a value left
    // from an earlier record.
    if (isNull || sbcBlobGetLength(aField, blobNr, length, false) != 0 || length == 0) {
        aValue = TqxVariant::Null();
        return;
    }
    TqxAnsiStringStream stream;
    const bool read = sbcBlobRead(aField, blobNr, 0, length, stream, false) == 0;
    std::string bytes = stream.DataString();
    switch (aDescriptor.Type()) {
    case qxtBlobMemo:
        // The stored bytes are in the field's own code page, so the number of characters may
        // differ from the BLOB's length in bytes.
        aValue = read ? TqxVariant(qxStringToWideString(bytes, aDescriptor.UsedStorageCodePage()))
                      : TqxVariant(std::u16string());
        return;
    case qxtBlobWideMemo: {
        // Brings the buffer to exactly the announced length, so the loop below stays inside it
        // even when the stream holds fewer bytes.
        bytes.resize(length);
        // Two bytes make one character, low byte first: 41 00 42 00 gives "AB". An odd length
        // loses its last byte, so 7 bytes give 3 characters.
        std::u16string text(length / 2, u'\0');
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
        aValue = TqxVariant(std::move(text));
        return;
    }
    default:
        bytes.resize(length);
        aValue = TqxVariant(TqxVariant::TBytes(bytes.begin(), bytes.end()));
        return;
    }
}

void TqxServerBaseCursor::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxSqlAbstractCursor::DescribeTo(aWriter);
    // The open mode and the read-only flag may disagree: sbcSetReadOnly and sbcMarkReadonly change
    // only the flag, so a cursor opened as omReadWrite can be listed with it and still be
    // read-only.
    aWriter.WriteValue(u"OpenMode", openModeName(sbcOpenMode));
    aWriter.WriteValue(u"IsReadOnly", qxBooleanText(sbcIsReadOnly));
    aWriter.WriteValue(u"IsWriteOnly", qxBooleanText(false));
    aWriter.WriteValue(u"IsResultSet", qxBooleanText(IsResultSet));
    aWriter.WriteValue(u"UseNestedTransaction", qxBooleanText(sbcUseNestedTransaction));
    aWriter.WriteValue(u"Filter", filterText(sbcFilter.get()));
    aWriter.WriteValue(u"KeyFilter", filterText(sbcKeyFilter.get()));
}

// ---- filters -----------------------------------------------------------------------------

void TqxServerBaseCursor::sbcAddFilterEngine(std::unique_ptr<TqxBaseFilterEngine>& aFilterVar,
                                             std::unique_ptr<TqxBaseFilterEngine> aEngine) {
    // A single engine stands alone, and a hub appears only with the second. Adding A, B and C in
    // turn leaves A, then a hub of A and B, then the same hub with C added. Ownership passes to
    // the variable or to the hub each time.
    if (!aFilterVar) {
        aFilterVar = std::move(aEngine);
    } else if (auto* hub = dynamic_cast<TqxFilterEngineHub*>(aFilterVar.get())) {
        hub->AddFilter(std::move(aEngine));
    } else {
        // The old engine is moved into the new hub before the assignment, so the variable is empty
        // when it receives the hub and no filter is freed on the way.
        aFilterVar =
            std::make_unique<TqxFilterEngineHub>(std::move(aFilterVar), std::move(aEngine));
    }
}

uint32_t
TqxServerBaseCursor::sbcFilterAddCustomEngine(std::unique_ptr<TqxBaseFilterEngine> aEngine) {
    sbcAddFilterEngine(sbcFilter, std::move(aEngine));
    return 0;
}

uint32_t
TqxServerBaseCursor::sbcKeyFilterAddCustomEngine(std::unique_ptr<TqxBaseFilterEngine> aEngine) {
    sbcAddFilterEngine(sbcKeyFilter, std::move(aEngine));
    return 0;
}

uint32_t TqxServerBaseCursor::sbcKeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                                    TqxKeyFilterID& aKeyFilterID) {
    // Built on the key field source and not on the cursor, because a key filter is matched against
    // key bytes, whose fields lie differently from those of a record.
    std::unique_ptr<TqxBaseFilterEngine> engine =
        TqxBaseFilterEngine::CreateFor(aFilter, sbcGetKeyFieldsSource());
    // The id is read while the engine is still owned here, since the move below leaves the pointer
    // empty. The caller's variable gets it only after the engine has been added.
    const TqxKeyFilterID id = engine->FilterID();
    sbcKeyFilterAddCustomEngine(std::move(engine));
    aKeyFilterID = id;
    return 0;
}

uint32_t TqxServerBaseCursor::sbcKeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) {
    return sbcKeyFilter ? sbcKeyFilter->DeactivateFilter(aKeyFilterID) : qxeInvalidFilterHandle;
}

uint32_t TqxServerBaseCursor::FilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                              TqxFilterID& aFilterID) {
    // Set outside the frame, so a call that fails for whatever reason leaves 0 and not an id from
    // before. FilterRemove takes 0 to mean the whole filter, so a caller should not pass on the id
    // of a failed call.
    aFilterID = 0;
    return atoRunLocked([&]() -> uint32_t {
        // Freed again (by the unique_ptr) when adding fails.
        std::unique_ptr<TqxBaseFilterEngine> engine = TqxBaseFilterEngine::CreateFor(aFilter, this);
        const TqxFilterID id = engine->FilterID();
        sbcFilterAddCustomEngine(std::move(engine));
        aFilterID = id;
        return 0;
    });
}

// Only stores the duration. sbcFilterBeginTimeout turns it into a deadline, so a walk whose
// deadline is already set keeps the old one; 0 means no limit for filters.
uint32_t TqxServerBaseCursor::FilterSetTimeout(uint32_t aTimeout) {
    return atoRunUnderLock([&] {
        sbcFilterTimeout = aTimeout;
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::FilterActivate(TqxFilterID aFilterID) {
    return atoRunLocked(
        [&] { return sbcFilter ? sbcFilter->ActivateFilter(aFilterID) : qxeInvalidFilterHandle; });
}

uint32_t TqxServerBaseCursor::FilterDeactivate(TqxFilterID aFilterID) {
    return atoRunLocked([&] {
        return sbcFilter ? sbcFilter->DeactivateFilter(aFilterID) : qxeInvalidFilterHandle;
    });
}

uint32_t TqxServerBaseCursor::FilterRemove(TqxFilterID aFilterID) {
    return atoRunLocked([&]() -> uint32_t {
        // An id of 0 drops the whole filter tree and succeeds even when there is none, while any
        // other id then gives qxeInvalidFilterHandle.
        if (aFilterID == 0) {
            sbcFilter.reset();
            return 0;
        }
        // The owning pointer goes along with the id so that the removal can change what the cursor
        // owns. The engine may be gone after the call and must not be used again here.
        return sbcFilter ? sbcFilter->RemoveFilter(aFilterID, sbcFilter) : qxeInvalidFilterHandle;
    });
}

uint32_t TqxServerBaseCursor::KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                                 TqxKeyFilterID& aKeyFilterID) {
    aKeyFilterID = 0;
    return atoRunLocked([&] { return sbcKeyFilterAddCustom(aFilter, aKeyFilterID); });
}

uint32_t TqxServerBaseCursor::KeyFilterActivate(TqxKeyFilterID aKeyFilterID) {
    return atoRunLocked([&] {
        return sbcKeyFilter ? sbcKeyFilter->ActivateFilter(aKeyFilterID) : qxeInvalidFilterHandle;
    });
}

uint32_t TqxServerBaseCursor::KeyFilterDeactivate(TqxKeyFilterID aKeyFilterID) {
    return atoRunLocked([&] { return sbcKeyFilterDeactivate(aKeyFilterID); });
}

uint32_t TqxServerBaseCursor::KeyFilterRemove(TqxKeyFilterID aKeyFilterID) {
    return atoRunLocked([&]() -> uint32_t {
        // This test comes first, so unlike in FilterRemove an id of 0 is refused too when the
        // cursor has no key filter.
        if (!sbcKeyFilter)
            return qxeInvalidFilterHandle;
        if (aKeyFilterID == 0) {
            sbcKeyFilter.reset();
            return 0;
        }
        return sbcKeyFilter->RemoveFilter(aKeyFilterID, sbcKeyFilter);
    });
}

// True means the record is accepted, and no filter accepts every record. The key test below
// answers the opposite question, so the two results must not be swapped.
bool TqxServerBaseCursor::sbcSetToFilterRecIterator(TqxBaseFilterEngine* aRecordFilter,
                                                    const uint8_t* aRecord) {
    return aRecordFilter == nullptr || aRecordFilter->MatchesBuffer(aRecord);
}

// True means the key is to be passed over: a filter is there and the key fails it. With no key
// filter the answer is false, and every key goes on.
bool TqxServerBaseCursor::sbcSetToFilterKeyIterator(TqxBaseFilterEngine* aKeyFilter,
                                                    const uint8_t* aKey) {
    return aKeyFilter != nullptr && !aKeyFilter->MatchesBuffer(aKey);
}

uint32_t TqxServerBaseCursor::SetToFilter(TqxBaseFilterDescriptor* aFilter,
                                          TqxBaseFilterDescriptor* aKeyFilter, bool aForward) {
    return atoRunLocked([&]() -> uint32_t {
        // One-off engines, freed whatever happens.
        std::unique_ptr<TqxBaseFilterEngine> recordEngine;
        std::unique_ptr<TqxBaseFilterEngine> keyEngine;
        // Either descriptor may be null, which leaves its engine null and that side of the search
        // unfiltered. The engines are not added to the cursor's own filter trees, and the raw
        // pointers given to sbcSetToFilter are good for this call only.
        if (aFilter) {
            recordEngine = TqxBaseFilterEngine::CreateFor(*aFilter, this);
            recordEngine->ActivateFilter(0);
        }
        if (aKeyFilter) {
            keyEngine = TqxBaseFilterEngine::CreateFor(*aKeyFilter, sbcGetKeyFieldsSource());
            keyEngine->ActivateFilter(0);
        }
        return sbcSetToFilter(recordEngine.get(), keyEngine.get(), aForward);
    });
}

// ---- the filter time-out -----------------------------------------------------------------

void TqxServerBaseCursor::sbcFilterBeginTimeout() {
    // A deadline of 0 is the mark for "no filter limit" that sbcFilterCheckTimeout tests, so it
    // also removes the deadline left by an earlier walk.
    if (sbcFilterTimeout == 0) {
        sbcFilterUntil = 0;
        return;
    }
    // The filter's limit cannot outlast the thread's own. At tick 10000 with a time-out of 500 the
    // deadline is 10500; a thread deadline of 10200 brings it forward to 10200, and one of 12000
    // leaves it alone.
    sbcFilterUntil = qxGetTickCount64() + sbcFilterTimeout;
    // A thread that never set a deadline (0) has none to bring this one
    // forward.
    const TqxTick deadline = TimeoutDeadline();
    if (deadline != 0 && deadline < sbcFilterUntil)
        sbcFilterUntil = deadline;
}

// Reports whether a walk has to stop, and writes aResult only then. The filter's deadline is
// tested first, so when both have passed the code is qxeFilterTimedOut.
bool TqxServerBaseCursor::sbcFilterCheckTimeout(uint32_t& aResult) {
    const TqxTick now = qxGetTickCount64();
    // A sbcFilterTimeoutLock above 0 suspends the filter's limit only; the thread's deadline and a
    // cancel still count. The comparison is strict: with a deadline of 10500 the walk goes on at
    // tick 10500 and ends at 10501.
    if (sbcFilterTimeoutLock <= 0 && sbcFilterUntil != 0 && now > sbcFilterUntil) {
        aResult = qxeFilterTimedOut;
        return true;
    }
    // As TimeoutCheck sees it: a thread that never set a deadline has
    // passed it, and a cancel of the session (CancelProcessing from another
    // thread) ends the walk at the next record that fails the filters.
    if (now > TimeoutDeadline() || TimeoutCancelFlag()->load(std::memory_order_acquire)) {
        aResult = qxeTimedOut;
        return true;
    }
    return false;
}

// ---- batch read --------------------------------------------------------------------------

template <class Batch>
uint32_t TqxServerBaseCursor::AppendBlobs(Batch& aBatch, size_t aRecordAt,
                                          uint32_t& aEntrySize) {
    // Puts each BLOB behind the record as a four-byte length and its bytes, and replaces the
    // number in the record by the offset of that length from the start of the batch. With the
    // header of 8, a size word at 8 and a 100-byte record at 12, a first BLOB of 5 bytes has its
    // length at 112, the field gets 112, and the entry's size grows from 100 to 109.
    for (int32_t fieldNo = 0; fieldNo < sbcFields->FieldCount(); ++fieldNo) {
        if (!qxIsBlobFieldType(sbcFields->Field(fieldNo)->Type()))
            continue;
        // Taken anew for each field, because the BLOB of the field before may have made the batch
        // grow and move.
        uint8_t* record = batchBytes(aBatch) + aRecordAt;
        bool isNull = true;
        uint8_t number[8] = {};
        sbcFields->GetRecordField(fieldNo, record, isNull, number);
        if (isNull)
            continue;
        const int64_t blobNr = static_cast<int64_t>(qxGetLE64(number));
        uint32_t length = 0;
        uint32_t code = 0;
        try {
            code = sbcBlobGetLength(fieldNo, blobNr, length, false);
        } catch (...) {
            code = asoConvertException(std::current_exception());
        }
        if (code != 0 || length == 0) {
            // The field is made null so that the BLOB's number does not stay in the record, where
            // the reader of the batch would take it for an offset.
            sbcFields->SetRecordField(fieldNo, record, nullptr);
            continue;
        }
        // An entry's size word cannot count more.
        if (uint64_t(aEntrySize) + length + 4 > UINT32_MAX)
            return qxeBlobTooLarge;
        // Noted before anything is appended, as this is the offset that goes into the record's
        // field further down.
        const size_t lengthAt = batchSize(aBatch);
        appendLE32(aBatch, length);
        TqxAnsiStringStream blob;
        try {
            code = sbcBlobRead(fieldNo, blobNr, 0, length, blob, false);
        } catch (...) {
            // An exception is turned into a code so that it meets the same test as an ordinary
            // failure and ends this batch, with the records before it still delivered.
            code = asoConvertException(std::current_exception());
        }
        // A BLOB that cannot be read whole ends the batch: delivering the
        // record with the field null would pass the failure off as an empty
        // field.
        if (code != 0 || blob.Size() != int64_t(length))
            return qxeReadFailure;
        appendBatchBytes(aBatch, blob.DataString());
        // Both appends may have moved the batch, so the earlier pointer can be stale; writing the
        // offset through it could hit freed memory.
        record = batchBytes(aBatch) + aRecordAt;
        uint8_t position[8];
        qxPutLE64(position, uint64_t(lengthAt));
        sbcFields->SetRecordField(fieldNo, record, position);
        // Counts the length word as well as the content. The test above has made sure that this
        // sum fits in 32 bits.
        aEntrySize += length + 4;
    }
    return 0;
}

// Adds entries to a batch that already has room for its header. An entry is a four-byte size, the
// record, the bookmark if asked for, and then the BLOBs; the size does not count its own four
// bytes. The result is the code that ended the reading, or 0 when the cut-off or the record limit
// did.
template <class Batch>
uint32_t TqxServerBaseCursor::ReadBatch(int32_t aCutoffSize, TqxRecordGetBatchExOptions aOptions,
                                        int32_t aMaxRecords, bool aForward, Batch& aBatch,
                                        int32_t& aCount) {
    const uint32_t recordLength = uint32_t(sbcFields->GetRecordLength());
    int32_t bookmarkSize = 0;
    if (aOptions.Contains(gboBookmarks)) {
        if (const uint32_t code = sbcGetBookmarkSize(bookmarkSize))
            return code;
    }
    // Worked out once for the batch, so that a table without BLOB fields does not go through its
    // fields again for each record.
    bool hasBlobs = false;
    if (aOptions.Contains(gboBlobs)) {
        for (int32_t fieldNo = 0; fieldNo < sbcFields->FieldCount() && !hasBlobs; ++fieldNo)
            hasBlobs = qxIsBlobFieldType(sbcFields->Field(fieldNo)->Type());
    }
    uint32_t result = 0;
    // The cut-off is tested before an entry and not within it, so the last one may go past it.
    // With a cut-off of 1000 and entries of 304 bytes, size word included, the batch grows from 8
    // over 312, 616 and 920 to 1224 and holds four records. A cut-off of 8 or less yields the
    // header alone.
    while (result == 0 && int64_t(batchSize(aBatch)) < int64_t(aCutoffSize) &&
           aCount < aMaxRecords) {
        uint32_t entrySize = recordLength + uint32_t(bookmarkSize);
        const size_t sizeAt = batchSize(aBatch);
        const size_t recordAt = sizeAt + 4;
        batchResize(aBatch, recordAt + entrySize);
        // A first value without the BLOBs, whose total is not known yet; the word is written again
        // once the entry is complete.
        putLE32(aBatch, sizeAt, entrySize);
        uint8_t* record = batchBytes(aBatch) + recordAt;
        // The record is read straight into its place in the batch, without a buffer in between. No
        // record lock is taken.
        result =
            aForward ? sbcRecordGetNext(qxltNoLock, record) : sbcRecordGetPrior(qxltNoLock, record);
        if (result == 0 && bookmarkSize > 0)
            result = sbcGetBookmark(record + recordLength, bookmarkSize);
        if (result == 0 && hasBlobs)
            result = AppendBlobs(aBatch, recordAt, entrySize);
        if (result != 0) {
            // Cut back to just behind the failed entry's size word.
            batchResize(aBatch, recordAt);
            break;
        }
        putLE32(aBatch, sizeAt, entrySize);
        // Counted only when record, bookmark and BLOBs are all in place, so the header's count
        // leaves a failed entry out and a reader must go by that count, not by the length of the
        // batch.
        ++aCount;
    }
    return result;
}

uint32_t TqxServerBaseCursor::RecordGetBatch(int32_t aCutoffSize,
                                             TqxRecordGetBatchExOptions aOptions, TStream& aStream,
                                             int32_t aMaxRecords, bool aForward) {
    // Zero or a negative number means no limit on the records, which leaves the cut-off or the end
    // of the data to finish the batch.
    if (aMaxRecords < 1)
        aMaxRecords = INT32_MAX;
    return RunInContent([&]() -> uint32_t {
        // Only the memory set aside at the start, not a limit on the batch. INT32_MAX, meaning no
        // cut-off, sets aside 524288 bytes; a negative cut-off sets aside none; one of 100 MB sets
        // aside 64 MB, and the batch grows from there as needed.
        const size_t capacity =
            aCutoffSize == INT32_MAX
                ? kBatchCapacity
                : std::min<size_t>(std::max(aCutoffSize, 0), std::size_t(64) << 20);
        int32_t count = 0;
        uint32_t ended = 0;
        if (auto* memory = dynamic_cast<TqxMemoryStream*>(&aStream)) {
            // Built in place: the stream keeps its memory from batch to batch.
            memory->SetSize(0);
            memory->SetCapacity(int64_t(capacity));
            memory->SetSize(int64_t(kBatchHeaderSize));
            ended = ReadBatch(aCutoffSize, aOptions, aMaxRecords, aForward, *memory, count);
            // The header's eight bytes were left free at the start and are filled last, since the
            // ending code and the count are known only now.
            putLE32(*memory, 0, ended);
            putLE32(*memory, 4, uint32_t(count));
            memory->SetPosition(memory->Size());
        } else {
            // Any other stream is written only after the batch is complete, so an exception during
            // the reading leaves its old content in place.
            std::string batch;
            batch.reserve(capacity);
            batch.resize(kBatchHeaderSize);
            ended = ReadBatch(aCutoffSize, aOptions, aMaxRecords, aForward, batch, count);
            putLE32(batch, 0, ended);
            putLE32(batch, 4, uint32_t(count));
            aStream.SetSize(0);
            aStream.SetPosition(0);
            // A stream write takes at most a 32-bit count; a batch with large
            // BLOBs may hold more.
            constexpr size_t kChunk = size_t(1) << 30;
            for (size_t at = 0; at < batch.size(); at += kChunk)
                aStream.WriteBuffer(batch.data() + at,
                                    int32_t(std::min(kChunk, batch.size() - at)));
        }
        // The ending code normally travels in the header and the call itself succeeds: three
        // records followed by the end of the table give 0, with the code and the count 3 in the
        // header. Only a filter time-out before the first record becomes the call's own result.
        return ended == qxeFilterTimedOut && count == 0 ? qxeFilterTimedOut : 0u;
    });
}

// ---- public operations -------------------------------------------------------------------

uint32_t TqxServerBaseCursor::SetToBegin() {
    return atoRunLockedHeld([&] {
        sbcSetToBegin();
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::SetToEnd() {
    return atoRunLockedHeld([&] {
        sbcSetToEnd();
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::SetToCursor(TqxAbstractCursor* aCursor) {
    return atoRunLockedHeld([&] { return sbcSetToCursor(aCursor); });
}

uint32_t TqxServerBaseCursor::GetBookmark(uint8_t* aBookmark, int32_t aSize) {
    return atoRunLockedHeld([&] { return sbcGetBookmark(aBookmark, aSize); });
}

uint32_t TqxServerBaseCursor::CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                               int32_t aSize, int32_t& aCompResult) {
    return atoRunLockedHeld(
        [&] { return sbcCompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult); });
}

uint32_t TqxServerBaseCursor::SetToBookmark(const uint8_t* aBookmark, int32_t aSize) {
    return atoRunLockedHeld([&] { return sbcSetToBookmark(aBookmark, aSize); });
}

uint32_t TqxServerBaseCursor::BookmarkAsVariant(const uint8_t* aBookmark, int32_t aSize,
                                                TqxVariant& aVariant) {
    return atoRunLockedHeld([&] {
        // Emptied first, so that a failing conversion does not leave the caller with the value of
        // an earlier bookmark.
        aVariant = TqxVariant();
        return sbcBookmarkAsVariant(aBookmark, aSize, aVariant);
    });
}

uint32_t TqxServerBaseCursor::RecNoGet(int32_t& aRecNo, bool aFlipOrder) {
    return RunInContent([&] { return sbcRecNoGet(aRecNo, aFlipOrder); });
}

uint32_t TqxServerBaseCursor::RecNoSet(int32_t aRecNo, bool aFlipOrder) {
    return RunInContent([&] { return sbcRecNoSet(aRecNo, aFlipOrder); });
}

uint32_t TqxServerBaseCursor::RecordGet(TqxLockType aLockType, uint8_t* aData) {
    return atoRunLockedHeld([&] { return sbcRecordGet(aLockType, aData); });
}

uint32_t TqxServerBaseCursor::RecordGetNext(TqxLockType aLockType, uint8_t* aData) {
    return atoRunLockedHeld([&] { return sbcRecordGetNext(aLockType, aData); });
}

uint32_t TqxServerBaseCursor::RecordGetPrior(TqxLockType aLockType, uint8_t* aData) {
    return atoRunLockedHeld([&] { return sbcRecordGetPrior(aLockType, aData); });
}

// The read and the bookmark of the record it reached under one session lock
// and one time-out; each keeps its own code, an exception of either becoming
// that call's code.
uint32_t TqxServerBaseCursor::RecordGetStep(bool aForward, TqxLockType aLockType, uint8_t* aData,
                                            uint8_t* aBookmark, int32_t aSize,
                                            uint32_t& aBookmarkResult) {
    aBookmarkResult = 0;
    return atoRunLockedHeld([&] {
        const uint32_t code = aForward ? sbcRecordGetNext(aLockType, aData)
                                       : sbcRecordGetPrior(aLockType, aData);
        // The bookmark is fetched only after a successful read and when a buffer was given.
        // Otherwise its result stays 0 with the buffer unwritten, so a caller has to look at the
        // read's code first.
        if (code == 0 && aBookmark != nullptr) {
            try {
                aBookmarkResult = sbcGetBookmark(aBookmark, aSize);
            } catch (...) {
                aBookmarkResult = asoConvertException(std::current_exception());
            }
        }
        return code;
    });
}

uint32_t TqxServerBaseCursor::RecordInsert(TqxLockType aLockType, uint8_t* aData) {
    return atoRunLocked([&] { return sbcRecordInsert(aLockType, sbcInsertOptions, aData); });
}

uint32_t TqxServerBaseCursor::RecordModify(uint8_t* aData, bool aReleaseLock) {
    return atoRunLocked([&] { return sbcRecordModify(aData, aReleaseLock); });
}

uint32_t TqxServerBaseCursor::RecordDelete(const uint8_t* aData) {
    return atoRunLocked([&] { return sbcRecordDelete(aData); });
}

uint32_t TqxServerBaseCursor::RecordIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) {
    return atoRunLocked([&] { return sbcRecordIsLocked(aLockType, aLockPresent); });
}

uint32_t TqxServerBaseCursor::RecordLockRelease(bool aAllLocks) {
    return atoRunLocked([&] { return sbcRecordLockRelease(aAllLocks); });
}

// The value is read under the content lock, and since sbcAutoIncGet returns the value itself and
// no code, the call reports 0 unless the frame, the lock or an exception ends it otherwise.
uint32_t TqxServerBaseCursor::AutoIncGet(uint32_t& aValue) {
    return RunInContent([&] {
        aValue = sbcAutoIncGet();
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::AutoIncSet(uint32_t aValue) {
    return RunWrite([&] { return sbcAutoIncSet(aValue); });
}

uint32_t TqxServerBaseCursor::SwitchToIndex(std::u16string_view aIndexName, int32_t aIndexID,
                                            bool aPosnOnRec) {
    return atoRunLocked([&] { return sbcSwitchToIndex(aIndexName, aIndexID, aPosnOnRec); });
}

uint32_t TqxServerBaseCursor::GetIndexID(int32_t& aIndexID) {
    return atoRunLocked([&] { return sbcGetIndexID(aIndexID); });
}

uint32_t TqxServerBaseCursor::SetToKey(TqxSearchKeyAction aSearchAction, int32_t aFieldCount,
                                       int32_t aPartialLen, bool aDirectKey,
                                       const uint8_t* aKeyData) {
    return atoRunLockedHeld(
        [&] { return sbcSetToKey(aSearchAction, aFieldCount, aPartialLen, aDirectKey, aKeyData); });
}

uint32_t TqxServerBaseCursor::RecordGetForKey(int32_t aFieldCount, int32_t aPartialLen,
                                              bool aDirectKey, const uint8_t* aKeyData,
                                              uint8_t* aData, bool aMatchFirst, bool aFirstCall) {
    return atoRunLockedHeld([&] {
        return sbcRecordGetForKey(aFieldCount, aPartialLen, aDirectKey, aKeyData, aData,
                                  aMatchFirst, aFirstCall);
    });
}

uint32_t TqxServerBaseCursor::RangeReset() {
    return atoRunLocked([&] {
        sbcRangeReset();
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::RangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                                       const uint8_t* aKeyData1, bool aKeyIncl1,
                                       int32_t aFieldCount2, int32_t aPartialLen2, bool aDirectKey2,
                                       const uint8_t* aKeyData2, bool aKeyIncl2) {
    // A range is set whole or not at all: a failure by code and one by exception both reset it.
    // The range that was in force before the call is then gone too, and the cursor is left without
    // one.
    return atoRunLocked([&]() -> uint32_t {
        uint32_t result;
        try {
            result = sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1, aKeyIncl1,
                                 aFieldCount2, aPartialLen2, aDirectKey2, aKeyData2, aKeyIncl2);
        } catch (...) {
            sbcRangeReset();
            throw;
        }
        if (result != 0)
            sbcRangeReset();
        return result;
    });
}

uint32_t TqxServerBaseCursor::CompareKeys(int32_t aFieldCount, int32_t aPartialLen,
                                          bool aDirectKey1, const uint8_t* aKeyData1,
                                          bool aDirectKey2, const uint8_t* aKeyData2,
                                          int32_t& aResult) {
    return atoRunLocked([&] {
        return sbcCompareKeys(aFieldCount, aPartialLen, aDirectKey1, aKeyData1, aDirectKey2,
                              aKeyData2, aResult);
    });
}

uint32_t TqxServerBaseCursor::RecordInsertBatch(TStream& aStream) {
    return RunWrite([&] { return sbcRecordInsertBatch(aStream); });
}

// The same as CopyRecordsEx with aCheckValFields set to true; both end in sbcCopyRecords, so a
// change there affects the two alike.
uint32_t TqxServerBaseCursor::CopyRecords(TqxAbstractCursor* aDestCursor,
                                          TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize) {
    return atoRunLocked(
        [&] { return sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, true); });
}

uint32_t TqxServerBaseCursor::CopyRecordsEx(TqxAbstractCursor* aDestCursor,
                                            TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize,
                                            bool aCheckValFields) {
    return atoRunLocked(
        [&] { return sbcCopyRecords(aDestCursor, aBlobCopyMode, aMaxTransSize, aCheckValFields); });
}

uint32_t TqxServerBaseCursor::DeleteRecords() {
    return atoRunLocked([&] { return sbcDeleteRecords(); });
}

// BLOB calls that change data go through RunWrite and are refused on a read-only cursor; those
// that only read, ask for a length or let go use the plain frame and work on any cursor.
uint32_t TqxServerBaseCursor::BlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
    return RunWrite([&] { return sbcBlobCreate(aFieldNo, aBlobNr); });
}

uint32_t TqxServerBaseCursor::BlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                             int64_t& aBlobNr) {
    return RunWrite([&] { return sbcBlobCreateFile(aFieldNo, aFileName, aBlobNr); });
}

uint32_t TqxServerBaseCursor::BlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
    return RunWrite([&] { return sbcBlobDelete(aFieldNo, aBlobNr); });
}

uint32_t TqxServerBaseCursor::BlobFree(int32_t aFieldNo, int64_t aBlobNr) {
    // Letting go of a BLOB that was read writes nothing: a read-only cursor
    // (a query's result) frees what its reads took like any other.
    return atoRunLocked([&] { return sbcBlobFree(aFieldNo, aBlobNr); });
}

uint32_t TqxServerBaseCursor::BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                       uint32_t aLen, TStream& aStream, bool aReadOrg) {
    return atoRunLocked(
        [&] { return sbcBlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg); });
}

uint32_t TqxServerBaseCursor::BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                        uint32_t aLen, const void* aData) {
    return RunWrite([&] { return sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aData); });
}

uint32_t TqxServerBaseCursor::BlobTruncate(int32_t aFieldNo, int64_t aBlobNr,
                                           uint32_t aBlobLength) {
    return RunWrite([&] { return sbcBlobTruncate(aFieldNo, aBlobNr, aBlobLength); });
}

uint32_t TqxServerBaseCursor::BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                                            bool aReadOrg) {
    return atoRunLocked([&] { return sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg); });
}

uint32_t TqxServerBaseCursor::BlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
    return atoRunLocked([&] { return sbcBlobModified(aFieldNo, aBlobNr, aModified); });
}

uint32_t TqxServerBaseCursor::TableStreamGetList(TStringList& aStreams) {
    return atoRunLocked([&] { return sbcTableStreamGetList(aStreams, false); });
}

// Streams follow the same split: writing and deleting are refused on a read-only cursor, while
// listing and reading are not.
uint32_t TqxServerBaseCursor::TableStreamWrite(std::u16string_view aName, TStream& aStream) {
    return RunWrite([&] { return sbcTableStreamWrite(aName, aStream, false); });
}

uint32_t TqxServerBaseCursor::TableStreamRead(std::u16string_view aName, TStream& aStream) {
    return atoRunLocked([&] { return sbcTableStreamRead(aName, aStream, false); });
}

uint32_t TqxServerBaseCursor::TableStreamDelete(std::u16string_view aName) {
    return RunWrite([&] { return sbcTableStreamDelete(aName, false); });
}

uint32_t TqxServerBaseCursor::TableIsLocked(TqxLockType aLockType, TqxLockPresent& aLockPresent) {
    return atoRunLocked([&] {
        // sbcTableIsLocked returns the answer and not a code, so it is stored for the caller and
        // the call reports success.
        aLockPresent = sbcTableIsLocked(aLockType);
        return 0u;
    });
}

uint32_t TqxServerBaseCursor::TableLockAcquire(TqxLockType aLockType) {
    return atoRunLocked([&] { return sbcTableLockAcquire(aLockType); });
}

uint32_t TqxServerBaseCursor::TableLockRelease(TqxLockType aLockType, bool aAllLocks) {
    return atoRunLocked([&] { return sbcTableLockRelease(aLockType, aAllLocks); });
}

uint32_t TqxServerBaseCursor::Duplicate(TqxOpenMode aOpenMode, TqxAbstractCursor*& aNewCursor) {
    aNewCursor = nullptr;
    return atoRunLocked([&]() -> uint32_t {
        // sbcDuplicate hands back only an id, and the cursor itself is found by looking that id
        // up. Both steps run in one frame, so other work under the session's lock cannot come
        // between them.
        TqxBaseID id = 0;
        if (const uint32_t code = sbcDuplicate(aOpenMode, id, false))
            return code;
        TqxSqlAbstractCursor* cursor = nullptr;
        // The id is looked up under the session's remote id, or under 0 when the cursor has no
        // session. If the duplicate could not be made, this is not reached and aNewCursor keeps
        // the nullptr set at the start.
        const uint32_t code =
            LookupByID(Session() ? Session()->RemoteID() : TqxBaseID(0), id, cursor);
        aNewCursor = cursor;
        return code;
    });
}

// Treated as a write, so a read-only cursor refuses it with its recorded reason before any lock is
// taken.
uint32_t TqxServerBaseCursor::ChangePassword(std::u16string_view aNewPassword) {
    return RunWrite([&] { return sbcChangePassword(aNewPassword); });
}

// GetRecordCountEx with the option fixed to rcoClientFilteredKeyCount; the asynchronous form below
// fixes the same option, so the two count by the same rule.
uint32_t TqxServerBaseCursor::GetRecordCount(uint32_t& aRecCount, bool aEstimate) {
    return atoRunLocked(
        [&] { return sbcGetRecordCount(rcoClientFilteredKeyCount, aRecCount, aEstimate); });
}

uint32_t TqxServerBaseCursor::GetRecordCountAsync(TqxAbstractTaskInfo*& aTaskInfo) {
    return GetRecordCountExAsync(rcoClientFilteredKeyCount, aTaskInfo);
}

uint32_t TqxServerBaseCursor::GetRecordCountEx(TqxRecordCountOption aOption, uint32_t& aRecCount,
                                               bool aEstimate) {
    return atoRunLocked([&] { return sbcGetRecordCount(aOption, aRecCount, aEstimate); });
}
