/*
 * Gives stream access to the BLOB fields of a dataset in three ways: through the cursor, out of a
 * block read batch held in memory, and on the memory stream the dataset keeps for a batch append.
 * The cursor way starts from the BLOB number in the active record buffer, and a reading stream
 * refreshes that number when it proves stale. Every stream is linked to its dataset from
 * construction to destruction, so the dataset must outlive it. Engine codes are turned into
 * exceptions by the dataset, which is told the field.
 */
#include "engine/db/qxdbBlobStream.h"

#include <algorithm>
#include <cstring>

#include "engine/db/qxdbDataset.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"

// ---- TqxBaseBlobStream ---------------------------------------------------------------

TqxBaseBlobStream::TqxBaseBlobStream(TqxField* aField, TqxDataset* aDataset,
                                     TqxBlobStreamMode aMode)
    : bbsField(aField), bbsFieldNo(uint32_t(aField->FieldNo() - 1)), bbsDataset(aDataset),
      bbsMode(aMode) {
    // From here on the dataset knows the stream. A derived constructor that throws still gets the
    // link undone, because this base is complete by then and its destructor runs. bbsFieldNo
    // counts from 0, so FieldNo 1 becomes 0.
    bbsDataset->dsLinkBlobStream(this);
}

TqxBaseBlobStream::~TqxBaseBlobStream() {
    bbsDataset->dsUnlinkBlobStream(this);
}

void TqxBaseBlobStream::bbsCheck(uint32_t aCode) const {
    if (aCode != 0)
        bbsDataset->dsRaise(bbsField, aCode);
}

// ---- TqxBlobStream -------------------------------------------------------------------

TqxBlobStream::TqxBlobStream(TqxField* aField, TqxDataset* aDataset, TqxBlobStreamMode aMode,
                             bool aReadOrg)
    : TqxBaseBlobStream(aField, aDataset, aMode) {
    // The stream is linked: a failed check must unlink it again.
    try {
        if (aDataset->State() == dsFilter)
            aDataset->dsRaise(aField, 0, qxSNoAccessWhileFiltering);
        if (aMode != bmRead) {
            // A positive dsIgnoreReadOnlyCount lifts the field's own read-only state, but nothing
            // lifts the ban on writing with aReadOrg.
            if ((aField->ReadOnly() && aDataset->dsIgnoreReadOnlyCount() <= 0) || aReadOrg)
                aDataset->dsRaise(aField, 0, qxSReadOnlyBlobForWrite);
            if (aDataset->State() != dsEdit && aDataset->State() != dsInsert)
                aDataset->dsRaise(aField, 0, qxSBlobWriteNotEditing);
        }
        bsReadOrg = aReadOrg;
        // Without a record buffer a reading stream stays unopened and delivers 0 bytes, while the
        // other modes raise.
        bsBuffer = aDataset->ActiveRecBuf();
        bsOpened = bsBuffer != nullptr;
        if (!bsOpened && aMode != bmRead)
            aDataset->dsRaise(aField, 0, qxSNoFieldBuffer);
        // Needs bsOpened and bsBuffer set above, or the truncation would do nothing. It also sets
        // bsModified, so a bmWrite stream reports a change even if nothing is written afterwards.
        if (aMode == bmWrite)
            Truncate();
    } catch (...) {
        bsOpened = false;
        throw;
    }
}

TqxBlobStream::~TqxBlobStream() {
    // The change is announced once, when the stream is destroyed, and not on each Write. Listeners
    // learn of new content only then.
    if (bsOpened && bsModified) {
        bbsField->SetModified(true);
        try {
            bbsDataset->SendDataEvent(deFieldChange, reinterpret_cast<intptr_t>(bbsField));
        } catch (...) {
            // A destructor cannot pass the failure of a data event on.
        }
    }
}

// Tells which codes may come from a stale BLOB number and so justify a refresh. The last test
// takes the whole range 0x2300 to 0x23FF, that is 8960 to 9215.
bool TqxBlobStream::bsRetryable(uint32_t aCode) {
    return aCode == qxeInvalidBlockNumber || aCode == qxeNotAHeapBlock ||
           aCode == qxeInvalidSegmentNumber || aCode == qxeSegmentDeleted || (aCode >> 8) == 0x23;
}

// Reads the record again and takes over its BLOB number if that differs. True means the buffer has
// changed and another try makes sense; callers must then fetch the number again. False ends their
// loops, since the same number would fail the same way. For a record that is gone the number
// becomes 0 and aCode the code of this read.
bool TqxBlobStream::bsRefresh(uint32_t& aCode) {
    uint32_t lastCode = 0;
    std::u16string lastText;
    // The calls below may replace the thread's text. It is put back at the end if aCode is still
    // the code it belongs to, so that an error raised for that code keeps its text.
    EqxBaseException::GetLastConvertedException(lastCode, lastText);
    bool changed = false;
    bbsDataset->UpdateCursorPos();
    uint8_t* fresh = bbsDataset->dsAllocRecordBuffer();
    try {
        const uint32_t read = bbsDataset->AbstractCursor()->RecordGet(qxltNoLock, fresh);
        if (read == qxeRecordDeleted || read == qxeNoCurrentRecord) {
            aCode = read;
            bbsDataset->dsSetFieldBlobNr(bsBuffer, bbsFieldNo, 0);
            changed = true;
        } else {
            int64_t mine = 0, theirs = 0;
            bbsDataset->dsGetFieldBlobNr(bsBuffer, bbsFieldNo, mine);
            bbsDataset->dsGetFieldBlobNr(fresh, bbsFieldNo, theirs);
            if (mine != theirs) {
                bbsDataset->dsSetFieldBlobNr(bsBuffer, bbsFieldNo, theirs);
                changed = true;
            }
        }
    } catch (...) {
        bbsDataset->dsFreeRecordBuffer(fresh);
        throw;
    }
    bbsDataset->dsFreeRecordBuffer(fresh);
    if (aCode == lastCode)
        EqxBaseException::SetLastConvertedException(lastCode, lastText);
    return changed;
}

// Fetches the data in pieces of at most bsChunkSize and returns the bytes delivered. With a chunk
// size of 4096, a request for 10000 is read as 4096, 4096 and 1808.
int32_t TqxBlobStream::Read(void* aBuffer, int32_t aCount) {
    if (!bsOpened || aCount <= 0)
        return 0;
    int64_t blobNr = 0;
    if (bbsDataset->dsGetFieldBlobNr(bsBuffer, bbsFieldNo, blobNr) != 0 || blobNr == 0)
        return 0;
    TqxStaticMemoryStream target(aBuffer, aCount);
    TqxAbstractCursor* cursor = bbsDataset->AbstractCursor();
    for (;;) {
        const int64_t start = target.Position();
        const int32_t remaining = aCount - int32_t(start);
        const int32_t want = bsChunkSize > 0 && bsChunkSize < remaining ? bsChunkSize : remaining;
        uint32_t code = cursor->BlobRead(int32_t(bbsFieldNo), blobNr, uint32_t(bsPosition),
                                         uint32_t(want), target, bsReadOrg);
        // Only a reading stream retries: in the other modes the refresh would overwrite the BLOB
        // number in a record being edited.
        while (code != 0 && bbsMode == bmRead && bsRetryable(code)) {
            // A failed try may have delivered part of the piece, so the next one starts again at
            // the same place.
            target.SetPosition(start);
            if (!bsRefresh(code))
                break;
            bbsDataset->dsGetFieldBlobNr(bsBuffer, bbsFieldNo, blobNr);
            if (blobNr == 0) {
                code = qxeInvalidBlobOffset;
                break;
            }
            code = cursor->BlobRead(int32_t(bbsFieldNo), blobNr, uint32_t(bsPosition),
                                    uint32_t(want), target, bsReadOrg);
        }
        const int64_t delivered = target.Position() - start;
        // These codes end the read like the end of the data, without an exception. Pieces
        // completed earlier still count in the result.
        if (code == qxeRecordDeleted || code == qxeNoCurrentRecord ||
            code == qxeInvalidBlobOffset) {
            target.SetPosition(start);
            break;
        }
        bbsCheck(code);
        // Moved only after the check, so an exception leaves the position behind the last complete
        // piece.
        bsPosition += delivered;
        if (delivered < want || target.Position() >= aCount)
            break;
    }
    return int32_t(target.Position());
}

int32_t TqxBlobStream::Write(const void* aBuffer, int32_t aCount) {
    if (aCount <= 0 || !bsOpened || bbsMode == bmRead)
        return 0;
    int64_t blobNr = 0;
    // Supplies the BLOB number that all pieces below are written to, so it has to come before the
    // first BlobWrite.
    bbsCheck(bbsDataset->dsPrepareFieldBlob(bsBuffer, bbsFieldNo, blobNr));
    TqxAbstractCursor* cursor = bbsDataset->AbstractCursor();
    const uint8_t* bytes = static_cast<const uint8_t*>(aBuffer);
    int32_t done = 0;
    while (done < aCount) {
        const int32_t piece =
            bsChunkSize > 0 ? std::min(bsChunkSize, aCount - done) : aCount - done;
        bbsCheck(cursor->BlobWrite(int32_t(bbsFieldNo), blobNr, uint32_t(bsPosition),
                                   uint32_t(piece), bytes + done));
        done += piece;
        bsPosition += piece;
    }
    bsModified = true;
    return aCount;
}

// The result is not limited to the BLOB's length. Only soFromEnd asks the cursor: length 100 and
// offset -10 give position 90. An unknown origin leaves the position alone.
int64_t TqxBlobStream::Seek(int64_t aOffset, int aOrigin) {
    switch (aOrigin) {
    case soFromBeginning:
        bsPosition = aOffset;
        break;
    case soFromCurrent:
        bsPosition += aOffset;
        break;
    case soFromEnd: {
        uint32_t length = 0;
        int64_t blobNr = 0;
        if (bsOpened && bbsDataset->dsGetFieldBlobNr(bsBuffer, bbsFieldNo, blobNr) == 0 &&
            blobNr != 0) {
            TqxAbstractCursor* cursor = bbsDataset->AbstractCursor();
            uint32_t code = cursor->BlobGetLength(int32_t(bbsFieldNo), blobNr, length, bsReadOrg);
            // bsRefresh stands last because it changes the record buffer, which may happen only
            // for a reading stream and a retryable code.
            while (code != 0 && bbsMode == bmRead && bsRetryable(code) && bsRefresh(code)) {
                bbsDataset->dsGetFieldBlobNr(bsBuffer, bbsFieldNo, blobNr);
                length = 0;
                // The record no longer has a BLOB, which counts as length 0 and not as an error.
                if (blobNr == 0) {
                    code = 0;
                    break;
                }
                code = cursor->BlobGetLength(int32_t(bbsFieldNo), blobNr, length, bsReadOrg);
            }
            bbsCheck(code);
        }
        bsPosition = int64_t(length) + aOffset;
        break;
    }
    default:
        break;
    }
    return bsPosition;
}

// The mode is tested first, so a reading stream raises even when it is unopened, whereas Write
// just returns 0 there.
void TqxBlobStream::bsTruncateTo(int64_t aSize) {
    if (bbsMode == bmRead)
        bbsDataset->dsRaise(bbsField, qxeFieldReadOnly);
    if (!bsOpened)
        return;
    bbsCheck(bbsDataset->dsTruncateFieldBlob(bsBuffer, bbsFieldNo, aSize));
    bsModified = true;
}

void TqxBlobStream::SetSize(int64_t aNewSize) {
    bsTruncateTo(aNewSize);
}

void TqxBlobStream::Truncate() {
    bsTruncateTo(bsPosition);
}

// ---- TqxBlockModeBlobStream ----------------------------------------------------------

TqxBlockModeBlobStream::TqxBlockModeBlobStream(TqxField* aField, TqxDataset* aDataset,
                                               TqxBlobStreamMode aMode)
    : TqxBaseBlobStream(aField, aDataset, aMode) {
    if (aMode != bmRead)
        throw EqxDatabaseError::qxCreate(qxeFieldReadOnly);
    const uint8_t* record = aDataset->ActiveRecBuf();
    TqxMemoryStream* batch = aDataset->dsBlockReadBatch();
    if (record == nullptr || batch == nullptr)
        return;
    // In a block read the field's BLOB number is an offset into the batch, where four bytes of
    // length precede the data. The limit below keeps those four bytes inside: a batch of 100 bytes
    // accepts offsets 1 to 96.
    int64_t offset = 0;
    bbsCheck(aDataset->dsGetFieldBlobNr(record, bbsFieldNo, offset));
    // An offset outside the batch is no BLOB of it.
    if (offset > 0 && offset <= batch->Size() - 4)
        bmbsBlob = batch->Memory() + offset;
}

int64_t TqxBlockModeBlobStream::bmbsLength() const {
    return bmbsBlob ? int64_t(qxGetLE32(bmbsBlob)) : 0;
}

// Cuts the request to what is left: with length 10 and position 7, asking for 5 bytes gives 3.
// Positions that Seek has put outside the BLOB give 0.
int32_t TqxBlockModeBlobStream::Read(void* aBuffer, int32_t aCount) {
    if (bmbsBlob == nullptr || aCount <= 0 || bmbsPosition < 0)
        return 0;
    const int64_t count = std::min<int64_t>(aCount, bmbsLength() - bmbsPosition);
    if (count <= 0)
        return 0;
    std::memcpy(aBuffer, bmbsBlob + 4 + bmbsPosition, size_t(count));
    bmbsPosition += count;
    return int32_t(count);
}

int64_t TqxBlockModeBlobStream::Seek(int64_t aOffset, int aOrigin) {
    switch (aOrigin) {
    case soFromBeginning:
        bmbsPosition = aOffset;
        break;
    case soFromCurrent:
        bmbsPosition += aOffset;
        break;
    case soFromEnd:
        bmbsPosition = bmbsLength() + aOffset;
        break;
    default:
        break;
    }
    return bmbsPosition;
}

// The code is a nonzero constant, so this raises on every call.
void TqxBlockModeBlobStream::Truncate() {
    bbsCheck(qxeFieldReadOnly);
}

// ---- TqxBatchAppendBlobStream --------------------------------------------------------

TqxBatchAppendBlobStream::TqxBatchAppendBlobStream(TqxField* aField, TqxDataset* aDataset,
                                                   TqxBlobStreamMode aMode)
    : TqxBaseBlobStream(aField, aDataset, aMode), babsStream(&aDataset->dsBatchAppendBlob(bbsFieldNo)) {
    if (aMode == bmWrite)
        babsStream->SetSize(int64_t(0));
    // The memory stream belongs to the dataset and may have been left at any position by earlier
    // use.
    babsStream->SetPosition(0);
}

TqxBatchAppendBlobStream::~TqxBatchAppendBlobStream() {
    babsStream->SetPosition(0);
}

int32_t TqxBatchAppendBlobStream::Read(void* aBuffer, int32_t aCount) {
    return babsStream->Read(aBuffer, aCount);
}

int32_t TqxBatchAppendBlobStream::Write(const void* aBuffer, int32_t aCount) {
    if (bbsMode == bmRead)
        return 0;
    return babsStream->Write(aBuffer, aCount);
}

int64_t TqxBatchAppendBlobStream::Seek(int64_t aOffset, int aOrigin) {
    return babsStream->Seek(aOffset, aOrigin);
}

int64_t TqxBatchAppendBlobStream::Size() {
    return babsStream->Size();
}

void TqxBatchAppendBlobStream::SetSize(int64_t aNewSize) {
    babsStream->SetSize(aNewSize);
}

void TqxBatchAppendBlobStream::Truncate() {
    const int64_t position = babsStream->Position();
    // Without this test a position behind the end would enlarge the stream: at size 10, position 4
    // cuts it to 4, while position 12 leaves it at 10.
    if (position < babsStream->Size())
        babsStream->SetSize(position);
}
