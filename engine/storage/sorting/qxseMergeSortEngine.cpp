/*
 * Sorts records that are put one by one and hands them back in key order, spilling to runs when
 * they outgrow one buffer. Put fills the buffer and writes it out as a sorted run when it is full.
 * The first Get or iteration ends the putting phase through StartGetting, which sorts the buffer
 * or merges runs until one final merge is left. From then on Peek finds the next record and Take
 * consumes it, whichever source is in use. A failure while getting frees the runs, and its code is
 * answered to later calls.
 */
#include "engine/storage/sorting/qxseMergeSortEngine.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/sorting/qxsrSortRefs.h"

// msMaxRecCount must be declared before msBufferRefs, which is sized from it. With a bsRecLenBuf
// of 100, for example, the buffer has 10485 slots and its last 76 bytes stay unused.
TqxMergeSortEngine::TqxMergeSortEngine(IqxSortRunSource* aDB, TqxDataDictionary& aDict,
                                       TqxIndexDescriptor& aIndexDesc)
    : TqxBaseSortEngine(aDB, aDict, aIndexDesc),
      msBuffer(static_cast<uint8_t*>(qxAllocMem(kBufferBytes)), &qxFreeMem),
      msMaxRecCount(kBufferBytes / bsRecLenBuf), msBufferRefs(msMaxRecCount),
      msRecBuffer(bsRecLenBuf), msPeeked(bsRecLenBuf), msOwnCopy(bsRecLenBuf) {}

TqxMergeSortEngine::~TqxMergeSortEngine() {
    FreeAllRuns();
}

// Drops the borrowed run pointers before the runs they point to are destroyed.
void TqxMergeSortEngine::FreeAllRuns() {
    msMergeCursorCount = 0;
    msOutputCursor = nullptr;
    msPeekedCursor = -1;
    while (!msCursorList.empty())
        msCursorList.pop_back();
}

void TqxMergeSortEngine::Fail(uint32_t aCode) {
    // A zero code is replaced, because StartGetting would take a msFailure of 0 for success.
    msFailure = aCode != 0 ? aCode : qxeTimedOut;
    FreeAllRuns();
}

uint8_t* TqxMergeSortEngine::Slot(uint32_t aSlot) const {
    return msBuffer.get() + size_t(aSlot) * bsRecLenBuf;
}

uint32_t TqxMergeSortEngine::Put(const uint8_t* aRecord) {
    // Records cannot be added once getting has begun, since the order has been fixed by then.
    qxAssert(msState != qxspGetting);
    msState = qxspPutting;
    if (msRecCount == msMaxRecCount) {
        if (const uint32_t code = WriteRun(); code != 0)
            return code;
        // WriteRun resets only the record count, so the write position is put back here. If
        // WriteRun failed, neither has changed and the new record has not been stored.
        msBufferOffset = 0;
    }
    std::memcpy(msBuffer.get() + msBufferOffset, aRecord, bsRecLen);
    msBufferOffset += bsRecLenBuf;
    ++msRecCount;
    ++msTotalCount;
    return 0;
}

// Starts from the identity order each time, so sorting the same buffer again after a failed
// WriteRun is valid. Keys C, A, B in slots 0, 1, 2 give the references 1, 2, 0.
void TqxMergeSortEngine::SortBuffer() {
    for (uint32_t i = 0; i < msRecCount; ++i)
        msBufferRefs[i] = i;
    qxSortRefs(
        msBufferRefs.data(), msRecCount, [this](uint32_t aSlot) { return Slot(aSlot); },
        [this](const uint8_t* aA, const uint8_t* aB) {
            return bsKeyEngine->CompareRecord(aA, aB) < 0;
        },
        [] { TimeoutCheck(); });
}

uint32_t TqxMergeSortEngine::CreateRun(std::unique_ptr<IqxSortRun>& aRun) {
    // Without a run source the engine can sort only what fits in one buffer; the first spill
    // answers this code.
    if (bsDB == nullptr)
        return qxeCapabilityNotSupported;
    const uint32_t code = bsDB->CreateRun(*bsDictNoIdx, TimeoutRemaining(), aRun);
    if (code == 0 && !aRun)
        return qxeCapabilityNotSupported;
    return code;
}

uint32_t TqxMergeSortEngine::WriteRun() {
    SortBuffer();
    std::unique_ptr<IqxSortRun> run;
    if (const uint32_t code = CreateRun(run); code != 0)
        return code;
    // A failed insert frees the run; the buffer keeps its records.
    for (uint32_t i = 0; i < msRecCount; ++i)
        if (const uint32_t code = run->RecordInsert(Slot(msBufferRefs[i])); code != 0)
            return code;
    msCursorList.push_back(std::move(run));
    msRecCount = 0;
    return 0;
}

uint32_t TqxMergeSortEngine::StartGetting() {
    if (msState == qxspGetting)
        return msFailure;
    // Places the read position at the end until the sort succeeds, so an empty sort answers end of
    // table again on later calls.
    msRunIndex = msRecCount;
    // Set before the work starts, so that a failed start is not tried again: later calls return
    // msFailure.
    msState = qxspGetting;
    uint32_t code;
    try {
        code = DoStartGetting();
    } catch (const EqxBaseException& e) {
        Fail(e.GetErrorCode());
        throw;
    }
    if (code != 0 && code != qxeAtEndOfTable)
        Fail(code);
    return code;
}

uint32_t TqxMergeSortEngine::DoStartGetting() {
    if (msCursorList.empty()) {
        if (msRecCount == 0)
            return msTotalCount != 0 ? 0 : qxeAtEndOfTable;
        SortBuffer();
        msRunIndex = 0;
        return 0;
    }
    // Once anything has been spilled, the buffered rest must become a run too, because the merge
    // reads from runs alone.
    if (msRecCount > 0)
        if (const uint32_t code = WriteRun(); code != 0)
            return code;
    msRunIndex = 0;
    msMerging = true;
    // Each pass replaces five runs with one, so 12 runs become 8, then 4, and those 4 are left for
    // the final merge.
    while (msCursorList.size() > kMergeWidth) {
        OpenRuns();
        std::unique_ptr<IqxSortRun> output;
        if (const uint32_t code = CreateRun(output); code != 0)
            throw EqxMergeSortEngineException(code);
        msOutputCursor = output.get();
        // The list takes ownership before the run is filled, so Fail also frees a half-written
        // output.
        msCursorList.push_back(std::move(output));
        for (uint64_t merged = 1; msMergeCursorCount > 0; ++merged) {
            const uint16_t from = Smallest(msPeeked.data());
            // Advance may free the source run, but the record is already copied in msPeeked, and
            // Advance reads into msRecBuffer instead.
            Advance(from);
            if (const uint32_t code = msOutputCursor->RecordInsert(msPeeked.data()); code != 0)
                throw EqxMergeSortEngineException(code);
            // Checks at the 1st, 1001st, 2001st record and so on.
            if (merged % 1000 == 1)
                TimeoutCheck();
        }
        msOutputCursor = nullptr;
    }
    OpenRuns();
    return 0;
}

void TqxMergeSortEngine::OpenRuns() {
    msMergeCursorCount = 0;
    const size_t count = std::min<size_t>(kMergeWidth, msCursorList.size());
    for (size_t k = 0; k < count; ++k) {
        IqxSortRun& run = *msCursorList[k];
        // A run is never empty: any failure to stand on its first record is
        // the run's damage.
        uint32_t code = run.SetToBegin();
        if (code == 0)
            code = run.RecordGetNext(msRecBuffer.data());
        if (code != 0)
            throw EqxMergeSortEngineException(code);
        msMergeCursor[msMergeCursorCount++] = &run;
    }
}

// Needs at least one merge cursor, which the callers check. Overwrites msRecBuffer as scratch
// space.
uint16_t TqxMergeSortEngine::Smallest(uint8_t* aRecord) {
    if (const uint32_t code = msMergeCursor[0]->RecordGet(aRecord); code != 0)
        throw EqxMergeSortEngineException(code);
    uint16_t smallest = 0;
    for (uint16_t k = 1; k < msMergeCursorCount; ++k) {
        if (const uint32_t code = msMergeCursor[k]->RecordGet(msRecBuffer.data()); code != 0)
            throw EqxMergeSortEngineException(code);
        if (bsKeyEngine->CompareRecord(msRecBuffer.data(), aRecord) < 0) {
            std::memcpy(aRecord, msRecBuffer.data(), bsRecLen);
            smallest = k;
        }
    }
    return smallest;
}

void TqxMergeSortEngine::Advance(uint16_t aIndex) {
    IqxSortRun* run = msMergeCursor[aIndex];
    const uint32_t code = run->RecordGetNext(msRecBuffer.data());
    if (code == 0)
        return;
    // Any other failure would leave the run on the record just taken, which
    // the merge would then deliver again and again.
    if (code != qxeAtEndOfTable)
        throw EqxMergeSortEngineException(code);
    // The last cursor fills the gap: if position 1 of 5 ends, the cursor at 4 moves to 1.
    // Positions then no longer follow the age of the runs, so the tie rule in Smallest does not
    // keep equal keys in input order.
    msMergeCursor[aIndex] = msMergeCursor[--msMergeCursorCount];
    // The run is looked up by address, because its place in msCursorList need not match its merge
    // position.
    const auto at = std::find_if(msCursorList.begin(), msCursorList.end(),
                                 [&](const auto& aOwned) { return aOwned.get() == run; });
    if (at != msCursorList.end())
        msCursorList.erase(at);
}

bool TqxMergeSortEngine::Peek(uint8_t*& aRecord) {
    if (!msMerging) {
        if (msRunIndex >= msRecCount)
            return false;
        aRecord = Slot(msBufferRefs[msRunIndex]);
        return true;
    }
    // A record already found is kept until Take, so repeated peeks do not search the runs again.
    if (msPeekedCursor < 0) {
        if (msMergeCursorCount == 0)
            return false;
        msPeekedCursor = Smallest(msPeeked.data());
    }
    aRecord = msPeeked.data();
    return true;
}

// Call only after Peek has returned true; in a merge it uses the cursor that Peek remembered.
void TqxMergeSortEngine::Take() {
    if (!msMerging) {
        ++msRunIndex;
        return;
    }
    // Forgetting the cursor makes the next Peek search again, which is needed because Advance may
    // reorder the cursors.
    const auto from = uint16_t(std::exchange(msPeekedCursor, -1));
    Advance(from);
}

uint32_t TqxMergeSortEngine::Get(uint8_t* aRecord) {
    if (const uint32_t code = StartGetting(); code != 0)
        return code;
    try {
        uint8_t* record;
        if (!Peek(record))
            return qxeAtEndOfTable;
        // A null aRecord skips the record: it is still taken.
        if (aRecord != nullptr)
            std::memcpy(aRecord, record, bsRecLen);
        Take();
    } catch (const EqxBaseException& e) {
        Fail(e.GetErrorCode());
        throw;
    }
    return 0;
}

template <class Accept>
bool TqxMergeSortEngine::Deliver(uint8_t** aData, bool* aKeyChanged,
                                 const TqxRecordIterator& aIterator, void* aCookie,
                                 Accept&& aAccept) {
    if (StartGetting() != 0)
        return false;
    // Decided once before the loop, because the loop itself may point *aData at msOwnCopy.
    const bool intoCaller = aData != nullptr && *aData != nullptr;
    // The record delivered before, for the key comparison.
    std::vector<uint8_t> previous(bsRecLenBuf);
    bool first = true;
    bool goOn = false;
    try {
        uint8_t* record;
        while (Peek(record)) {
            // For the first record of a call, the one before it can still be compared when reading
            // from the buffer. In a merge it is gone, so the key counts as changed.
            bool changed;
            if (!first)
                changed = bsKeyEngine->CompareRecord(record, previous.data()) != 0;
            else if (!msMerging && msRunIndex > 0)
                changed =
                    bsKeyEngine->CompareRecord(record, Slot(msBufferRefs[msRunIndex - 1])) != 0;
            else
                changed = true;
            // Asked before Take, so a refused record stays next in line for the following call.
            if (!aAccept(first, changed))
                break;
            // The caller gets a copy of this copy, so a callback that alters its record does not
            // disturb the next key comparison.
            std::memcpy(previous.data(), record, bsRecLen);
            Take();
            uint8_t* delivered;
            if (intoCaller) {
                delivered = *aData;
            } else {
                delivered = msOwnCopy.data();
                if (aData != nullptr)
                    *aData = delivered;
            }
            std::memcpy(delivered, previous.data(), bsRecLen);
            if (aKeyChanged != nullptr)
                *aKeyChanged = changed;
            first = false;
            // The record is already taken when the callback runs, so stopping here does not
            // deliver it again.
            goOn = aIterator(aCookie, 0, delivered) == rirContinue;
            if (!goOn)
                break;
        }
    } catch (const EqxBaseException& e) {
        // Engine exceptions raised by the callback arrive here too and end the sort for good.
        Fail(e.GetErrorCode());
        throw;
    }
    // True when the records ran out or one was refused after the callback asked to continue; false
    // when it stopped or nothing was delivered.
    return goOn;
}

bool TqxMergeSortEngine::Iterate(uint8_t** aData, bool* aKeyChanged,
                                 const TqxRecordIterator& aIterator, void* aCookie) {
    return Deliver(aData, aKeyChanged, aIterator, aCookie, [](bool, bool) { return true; });
}

// With keys A, A, B the first call delivers both A records and leaves B, which the next call
// accepts because it comes first there.
bool TqxMergeSortEngine::IterateSameKey(uint8_t** aData, const TqxRecordIterator& aIterator,
                                        void* aCookie) {
    return Deliver(aData, nullptr, aIterator, aCookie,
                   [](bool aFirst, bool aChanged) { return aFirst || !aChanged; });
}

// Returns the same static object each time, which lets unregistering recognize this class by its
// address.
const TqxSortEngineClass& TqxMergeSortEngine::Class() {
    static const TqxSortEngineClass kClass{
        u"TqxMergeSortEngine",
        [](IqxSortRunSource* aDB, TqxDataDictionary& aDict,
           TqxIndexDescriptor& aIndexDesc) -> std::unique_ptr<TqxBaseSortEngine> {
            return std::make_unique<TqxMergeSortEngine>(aDB, aDict, aIndexDesc);
        }};
    return kClass;
}

void qxseRegisterMergeSortEngine() {
    if (qxDefaultSortEngineClass() == nullptr)
        qxSetDefaultSortEngineClass(&TqxMergeSortEngine::Class());
}

void qxseUnregisterMergeSortEngine() {
    if (qxDefaultSortEngineClass() == &TqxMergeSortEngine::Class())
        qxSetDefaultSortEngineClass(nullptr);
}
