// The engine data set's batch paths: block reads (records fetched from the
// cursor in batches, RecordGetBatch) and batch append (inserted records
// collected and handed to the cursor in one RecordInsertBatch).
//
// Both batches have the same layout:
//
//   0  int32  the code that ended the batch (0 for an append batch)
//   4  int32  the number of records
//   8  per record: int32 entry size, then the entry: the engine record,
//      [its bookmark: block reads with gboBookmarks], then per BLOB field
//      that travels with it an int32 length and the bytes. Such a field
//      holds, as its BLOB number, the stream offset of that length word.
#include <algorithm>
#include <cstring>

#include "engine/db/qxdbDataset.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdValidationEngine.h"

namespace {

// Reads in place and leaves the stream's position alone. The four bytes at aAt must already be in
// the stream, as nothing here checks the bound.
uint32_t dsbGetWord(TqxMemoryStream& aStream, int64_t aAt) {
    return qxGetLE32(aStream.Memory() + aAt);
}

void dsbPutWord(TqxMemoryStream& aStream, int64_t aAt, uint32_t aValue) {
    qxPutLE32(aStream.Memory() + aAt, aValue);
}

// Writes at the stream's current position and moves it on, unlike dsbPutWord, which overwrites a
// word already there.
void dsbWriteWord(TqxMemoryStream& aStream, uint32_t aValue) {
    uint8_t bytes[4];
    qxPutLE32(bytes, aValue);
    aStream.WriteBuffer(bytes, 4);
}

// Appends all of aSource (from its start) to aTarget.
void dsbAppendAll(TqxMemoryStream& aTarget, TqxMemoryStream& aSource) {
    const uint8_t* bytes = aSource.Memory();
    for (int64_t left = aSource.Size(); left > 0;) {
        // WriteBuffer is given its count as an int32_t, so a source of 2.5 GiB goes over as 1, 1
        // and 0.5 GiB.
        const int32_t part = int32_t(std::min<int64_t>(left, int64_t(1) << 30));
        aTarget.WriteBuffer(bytes, part);
        bytes += part;
        left -= part;
    }
}

} // namespace

// ---- Block reads -----------------------------------------------------------------------------

void TqxDataset::SetBlockReadSize(int aValue) {
    aValue = std::max(aValue, 0);
    dsBlockReadSize = aValue;
    SetUniDirectional(aValue > 0);
    if (!Active()) {
        // Remembered for the next open.
        if (aValue == 0)
            TqxBaseDataSet::SetBlockReadSize(0);
        return;
    }
    // Must be read before the base class takes the new size.
    const bool wasReading = BlockReadSize() > 0;
    // Back on the record the batch showed.
    TqxBookmark current;
    // The bookmark is copied out now because dsRestartBlockRead empties the batch. Without
    // gboBookmarks it stays empty, and the cursor is then not moved back before the Resync.
    if (aValue == 0 && wasReading && dsBlockReadOptions.Contains(gboBookmarks))
        if (const TqxRecordBuffer record = GetActiveRecBuf())
            current.assign(record + dsOffsetBookmark, record + dsOffsetBookmark + bookmarkSize_);
    TqxBaseDataSet::SetBlockReadSize(aValue);
    dsRestartBlockRead();
    if (aValue == 0 && wasReading) {
        if (!current.empty() && !dsInternalWriteOnly)
            dsCheck(dsAbstractCursor->SetToBookmark(current.data(), int32_t(current.size())));
        CursorPosChanged();
        Resync({});
    }
}

// During a block read a resync starts again from the first record, unless rmExact asks for the
// base class's handling.
void TqxDataset::Resync(TqxResyncModes aMode) {
    if (State() != dsBlockRead || aMode.Contains(rmExact)) {
        TqxBaseDataSet::Resync(aMode);
        return;
    }
    dsRestartBlockRead();
    DataEvent(deDataSetChange, 0);
}

void TqxDataset::dsRestartBlockRead() {
    // The batch is dropped; its memory is kept for the next one.
    if (dsBlockReadStream)
        dsBlockReadStream->SetSize(int64_t(0));
    dsBlockReadCount = 0;
    dsBlockReadPos = 0;
    dsBlockReadEof = false;
    if (State() != dsBlockRead)
        return;
    // If the first fetch fails, the data set falls back to reading record by record from the first
    // record. Errors of that fallback are swallowed so that the caller gets the original one. The
    // nested SetBlockReadSize(0) comes back into this method, but returns above once the state is
    // no longer dsBlockRead.
    try {
        ActivateBuffers();
        bof_ = true;
        if (!dsInternalWriteOnly)
            dsCheck(dsFlipOrder ? dsAbstractCursor->SetToEnd() : dsAbstractCursor->SetToBegin());
        dsFetchBlock();
    } catch (...) {
        ClearBuffers();
        try {
            SetBlockReadSize(0);
            First();
        } catch (...) {
        }
        throw;
    }
}

void TqxDataset::dsFetchBlock() {
    if (dsBlockReadStream)
        dsBlockReadStream->SetSize(int64_t(0));
    else
        dsBlockReadStream = std::make_unique<TqxMemoryStream>();
    TqxMemoryStream& batch = *dsBlockReadStream;
    // At least one record a batch: a size within the header would read none
    // and never end.
    const int32_t cutoff = std::max<int32_t>(BlockReadSize(), int32_t(qxBatchHeaderSize) + 1);
    uint32_t code;
    // A time-out returned as the call's result is retried for as long as DoServerFilterTimeout
    // agrees. Otherwise it falls through to dsCheck as an error.
    for (;;) {
        code = dsAbstractCursor->RecordGetBatch(cutoff, dsBlockReadOptions, batch, -1,
                                                !dsFlipOrder);
        if (code != qxeFilterTimedOut || DoServerFilterTimeout())
            break;
    }
    dsCheck(code);
    // Both header words are read next, so a batch shorter than the header is refused first.
    if (batch.Size() < qxBatchHeaderSize)
        dsRaise(this, qxeIncompatibleStream);
    uint32_t status = dsbGetWord(batch, 0);
    dsBlockReadCount = int32_t(dsbGetWord(batch, 4));
    // The position counts from 1 and the stream stands on the current entry's size word.
    // BlockReadNext relies on the two moving together.
    dsBlockReadPos = 1;
    batch.SetPosition(qxBatchHeaderSize);
    // Read backwards, the table's start is where the data ends. The two codes are swapped so that
    // the test below needs to know only one of them.
    if (dsFlipOrder && status == qxeAtBeginningOfTable)
        status = qxeAtEndOfTable;
    else if (dsFlipOrder && status == qxeAtEndOfTable)
        status = qxeAtBeginningOfTable;
    // The last batch may still hold records, so only the flag is set and they are walked as usual.
    // The buffers are cleared at once only if it came back empty.
    if (status == qxeAtEndOfTable) {
        dsBlockReadEof = true;
        if (dsBlockReadCount == 0)
            ClearBuffers();
    } else if (status != 0 && status != qxeFilterTimedOut) {
        // A filter time-out inside the header is no error: the batch was cut short, its records
        // are kept, and the next fetch goes on behind them.
        dsRaise(this, status);
    }
}

// Steps within the batch while it has records, fetches the next one when it is used up, and clears
// the buffers once the end was reported.
void TqxDataset::BlockReadNext() {
    CheckActive();
    if (dsBlockReadStream && dsBlockReadPos < dsBlockReadCount) {
        ++dsBlockReadPos;
        TqxMemoryStream& batch = *dsBlockReadStream;
        const int64_t at = batch.Position();
        // Skips the size word and the entry: from an entry at 8 whose size is 200, the next one is
        // at 8 + 4 + 200 = 212.
        batch.SetPosition(at + 4 + int64_t(dsbGetWord(batch, at)));
    } else if (dsInternalWriteOnly || dsBlockReadEof || !dsBlockReadStream) {
        ClearBuffers();
    } else {
        dsFetchBlock();
    }
    if (CalcFieldsSize() > 0)
        if (const TqxRecordBuffer record = GetActiveRecBuf()) {
            // Calculated fields are worked out on a copy of the record, taken afresh at each step.
            // Past the end there is no record and nothing is calculated.
            std::memcpy(TempBuffer(), record, size_t(dsRecordLength));
            GetCalcFields(TempBuffer());
        }
    DataEvent(deDataSetScroll, 0);
}

void TqxDataset::dsCheckBlockReadBookmarks(std::u16string_view aText) const {
    if (State() == dsBlockRead && !dsBlockReadOptions.Contains(gboBookmarks))
        dsRaise(this, qxeCapabilityNotSupported, aText);
}

TqxBookmark TqxDataset::GetBookmark() {
    if (State() != dsBlockRead)
        return TqxBaseDataSet::GetBookmark();
    // Block reads take the bookmark from the batch entry, where it exists only if gboBookmarks was
    // requested. With no current record the result is empty.
    dsCheckBlockReadBookmarks(qxSBookmarkInBlockRead);
    TqxBookmark bookmark;
    if (const TqxRecordBuffer record = GetActiveRecBuf())
        bookmark.assign(record + dsOffsetBookmark, record + dsOffsetBookmark + bookmarkSize_);
    return bookmark;
}

std::string TqxDataset::BookmarkStr() {
    // Checked here as well as in GetBookmark, so that the error carries this method's own text.
    dsCheckBlockReadBookmarks(qxSBookmarkStrInBlockRead);
    const TqxBookmark bookmark = GetBookmark();
    return std::string(bookmark.begin(), bookmark.end());
}

// ---- Batch append -----------------------------------------------------------------------------

TqxMemoryStream& TqxDataset::dsBatchAppendBlob(uint32_t aFieldNo) {
    // Slots are indexed by field number and their streams made on demand. A returned reference
    // survives a later resize, since the vector holds pointers to the streams.
    if (dsBatchAppendBlobs.size() < size_t(dsFieldsDescriptor->FieldCount()))
        dsBatchAppendBlobs.resize(size_t(dsFieldsDescriptor->FieldCount()));
    std::unique_ptr<TqxMemoryStream>& blob = dsBatchAppendBlobs.at(aFieldNo);
    if (!blob)
        blob = std::make_unique<TqxMemoryStream>();
    return *blob;
}

// Empties the streams but keeps them for the next record. BatchPost takes a stream of size 0 as a
// field without a BLOB.
void TqxDataset::dsFreeBatchBlobs() {
    for (std::unique_ptr<TqxMemoryStream>& blob : dsBatchAppendBlobs)
        if (blob)
            blob->SetSize(int64_t(0));
}

// Leaves dsBatchAppendData null, which the other methods read as "no batch yet", and keeps the
// emptied stream as the spare for the next one.
void TqxDataset::dsFreeBatch() {
    if (!dsBatchAppendData)
        return;
    dsBatchAppendData->SetSize(int64_t(0));
    dsBatchAppendSpare = std::move(dsBatchAppendData);
}

// The levels stay open after a flush, but their earlier records are gone from the batch. A later
// cancel can therefore drop only what was posted since.
void TqxDataset::dsResetBatchLevels() {
    // A level's records start behind the header, never in it.
    std::fill(dsBatchAppendStartOffset.begin(), dsBatchAppendStartOffset.end(),
              qxBatchHeaderSize);
    std::fill(dsBatchAppendRecordCount.begin(), dsBatchAppendRecordCount.end(), 0);
}

void TqxDataset::BeginBatchAppend(int32_t aCutoffSize) {
    CheckActive();
    CheckBiDirectional();
    ++dsBatchAppend;
    // Each level remembers the batch's size and record count at its start, which is what
    // CancelBatchAppend returns to.
    if (dsBatchAppendData) {
        dsBatchAppendStartOffset.push_back(dsBatchAppendData->Size());
        dsBatchAppendRecordCount.push_back(int32_t(dsbGetWord(*dsBatchAppendData, 4)));
    } else {
        dsBatchAppendStartOffset.push_back(qxBatchHeaderSize);
        dsBatchAppendRecordCount.push_back(0);
    }
    // One cut-off serves all levels: an inner level's value stays in force after that level ends.
    // The batch may already exceed the new value, hence the flush below.
    dsBatchAppendCutoff = aCutoffSize;
    if (dsBatchAppendData && dsBatchAppendData->Size() > int64_t(aCutoffSize))
        FlushBatchAppend();
}

void TqxDataset::BatchPost() {
    CheckActive();
    CheckBiDirectional();
    if (dsBatchAppend < 1)
        RaiseError(qxSBeginBatchAppendNotCalled);
    UpdateRecord();
    DoBeforePost();
    const TqxRecordBuffer buffer = ActiveBuffer();
    if (dsValidationsHandler)
        dsValidationsHandler->ValidateRecord(nullptr, buffer);

    // The entry: the record, then the BLOBs written through the batch
    // streams, in field order. Its size word must hold its size.
    std::vector<uint8_t> record(buffer, buffer + dsRecordLength);
    std::vector<TqxMemoryStream*> blobs;
    uint64_t entrySize = uint64_t(dsRecordLength);
    for (int32_t fieldNo = 0; fieldNo < dsFieldsDescriptor->FieldCount(); ++fieldNo) {
        if (!qxIsBlobFieldType(dsFieldsDescriptor->Field(fieldNo)->Type()))
            continue;
        TqxMemoryStream* blob = size_t(fieldNo) < dsBatchAppendBlobs.size()
                                    ? dsBatchAppendBlobs[size_t(fieldNo)].get()
                                    : nullptr;
        if (blob == nullptr || blob->Size() == 0) {
            // Only the batch carries BLOBs: any other number would be read
            // as an offset into it.
            dsFieldsDescriptor->SetRecordField(fieldNo, record.data(), nullptr);
            continue;
        }
        blobs.push_back(blob);
        entrySize += 4 + uint64_t(blob->Size());
    }
    // Refused before the batch is touched, so the records collected so far stay intact and the
    // data set remains in its edit state.
    if (entrySize > dsBatchEntryLimit())
        dsRaise(this, qxeBlobTooLarge);

    if (!dsBatchAppendData) {
        // Room for the cut-off at once (within reason).
        const int64_t capacity = std::clamp<int64_t>(dsBatchAppendCutoff, 0, int64_t(64) << 20);
        if (dsBatchAppendSpare)
            dsBatchAppendData = std::move(dsBatchAppendSpare);
        else
            dsBatchAppendData = std::make_unique<TqxMemoryStream>(int32_t(capacity));
        dsBatchAppendData->SetCapacity(capacity + entrySize + qxBatchHeaderSize);
        dsbWriteWord(*dsBatchAppendData, 0);
        dsbWriteWord(*dsBatchAppendData, 1);
        dsBatchAppendStartOffset.front() = qxBatchHeaderSize;
    } else {
        dsbPutWord(*dsBatchAppendData, 4, dsbGetWord(*dsBatchAppendData, 4) + 1);
    }
    TqxMemoryStream& batch = *dsBatchAppendData;
    // The words and bytes below are written at the current position, which must be the end of the
    // batch.
    batch.Seek(int64_t(0), soFromEnd);
    const int64_t entryAt = batch.Size();
    // BLOB offsets count from the start of the whole batch, not of the entry. With the entry at 8
    // and a record length of 100, the first length word is at 112; after a BLOB of 10 bytes the
    // next is at 126.
    int64_t blobAt = entryAt + 4 + dsRecordLength;
    size_t next = 0;
    // A second pass, because the offsets depend on where the entry begins. It must follow the
    // order in which the BLOBs are written below.
    for (int32_t fieldNo = 0; fieldNo < dsFieldsDescriptor->FieldCount() && next < blobs.size();
         ++fieldNo) {
        if (size_t(fieldNo) >= dsBatchAppendBlobs.size() ||
            dsBatchAppendBlobs[size_t(fieldNo)].get() != blobs[next])
            continue;
        uint8_t offset[8];
        qxPutLE64(offset, uint64_t(blobAt));
        dsFieldsDescriptor->SetRecordField(fieldNo, record.data(), offset);
        blobAt += 4 + blobs[next]->Size();
        ++next;
    }
    dsbWriteWord(batch, uint32_t(entrySize));
    batch.WriteBuffer(record.data(), dsRecordLength);
    for (TqxMemoryStream* blob : blobs) {
        dsbWriteWord(batch, uint32_t(blob->Size()));
        dsbAppendAll(batch, *blob);
    }
    dsFreeBatchBlobs();
    for (TqxBlobField* field : dsBlobFields)
        field->SetModified(false);
    FreeFieldBuffers();
    SetState(dsBrowse);
    CursorPosChanged();
    DoAfterPost();
    // Tested after the append, so a batch can pass the cut-off by up to one entry; a batch of
    // exactly the cut-off size stays. The pointer is tested again because DoAfterPost ran in
    // between.
    if (dsBatchAppendData && dsBatchAppendData->Size() > int64_t(dsBatchAppendCutoff))
        FlushBatchAppend();
}

void TqxDataset::FlushBatchAppend() {
    CheckActive();
    CheckBiDirectional();
    if (!dsBatchAppendData) {
        dsResetBatchLevels();
        return;
    }
    dsBatchAppendData->SetPosition(0);
    uint32_t code;
    // Whether the insert throws or returns an error code, the batch is freed and the levels reset
    // before the error goes out. Its records are not sent again by a later flush.
    try {
        code = dsAbstractCursor->RecordInsertBatch(*dsBatchAppendData);
    } catch (...) {
        dsFreeBatch();
        dsResetBatchLevels();
        throw;
    }
    dsFreeBatch();
    dsResetBatchLevels();
    dsCheck(code);
}

void TqxDataset::EndBatchAppend() {
    CheckActive();
    CheckBiDirectional();
    // Ending an inner level only forgets its start, so its records now belong to the level around
    // it. Ending the outermost one sends the batch.
    if (dsBatchAppend > 0) {
        --dsBatchAppend;
        dsBatchAppendStartOffset.pop_back();
        dsBatchAppendRecordCount.pop_back();
    }
    if (dsBatchAppend <= 0) {
        dsBatchAppend = 0;
        FlushBatchAppend();
    }
}

void TqxDataset::CancelBatchAppend() {
    if (dsBatchAppend <= 0)
        return;
    const int64_t start = std::max(dsBatchAppendStartOffset.back(), qxBatchHeaderSize);
    const int32_t count = dsBatchAppendRecordCount.back();
    --dsBatchAppend;
    dsBatchAppendStartOffset.pop_back();
    dsBatchAppendRecordCount.pop_back();
    if (dsBatchAppend > 0) {
        // With A and B posted before this level and C within it, the batch is cut back to its size
        // after B and the count returns to 2. After a flush there may be no batch, and nothing to
        // cut.
        if (dsBatchAppendData && dsBatchAppendData->Size() >= start) {
            dsBatchAppendData->SetSize(start);
            dsbPutWord(*dsBatchAppendData, 4, uint32_t(count));
            dsBatchAppendData->Seek(int64_t(0), soFromEnd);
        }
        return;
    }
    // Cancelling the outermost level drops the batch unsent. Records flushed earlier have already
    // gone to the cursor and are not taken back.
    dsFreeBatch();
    dsBatchAppendStartOffset.clear();
    dsBatchAppendRecordCount.clear();
}
