/*
 * Supplies what the BLOB handlers share: engine callbacks built on a link handler, the handler for
 * tables without BLOBs, the choice of a cursor's handler, access to the BLOB number in a record,
 * and BLOB copying. Both copy functions run through copyChunks, which takes the source's length
 * and then moves the data chunk by chunk; qxBlobCopyNew makes its target first, while
 * qxBlobCopyContent cuts an existing target afterwards. A code from a length or read request ends
 * the copy at once, so the target may then be partly written.
 */
#include "engine/server/blobs/qxsrBlobHandlerBase.h"

#include <algorithm>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"

TqxBlobLinkRead qxBlobLinkReadOf(TqxBaseBlobLinkHandler* aHandler) {
    if (aHandler == nullptr)
        return {};
    // The callback holds the bare pointer and does not own the handler, so the handler must
    // outlive each copy of the callback.
    return [aHandler](std::u16string_view aTableName, TqxBlobNr aBlobNr, uint32_t aOffset,
                      uint32_t aLen, TStream& aStream) {
        return aHandler->BlobLinkRead(aTableName, aBlobNr, aOffset, aLen, aStream);
    };
}

TqxBlobLinkGetLength qxBlobLinkGetLengthOf(TqxBaseBlobLinkHandler* aHandler) {
    if (aHandler == nullptr)
        return {};
    return [aHandler](std::u16string_view aTableName, TqxBlobNr aBlobNr, uint32_t& aLength) {
        return aHandler->BlobLinkGetLength(aTableName, aBlobNr, aLength);
    };
}

TqxBaseBlobHandler::TqxBaseBlobHandler(TqxExtendableServerObject* aParent)
    : TqxExtendableServerObject(aParent) {}

// ---- TqxNullBlobHandler -------------------------------------------------------

uint32_t TqxNullBlobHandler::NotSupported() {
    // Sets the message and passes the resulting code on as the operation's answer, so the caller
    // gets a code here and not an exception.
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                          u"Operation not supported by TqxNullBlobHandler");
}

uint32_t TqxNullBlobHandler::BlobCreate(TqxBaseTransaction*, int32_t, TqxBlobNr&) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobCreateFile(TqxBaseTransaction*, int32_t, TqxBlobNr&,
                                            std::u16string_view) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobCreateLink(TqxBaseTransaction*, int32_t, TqxBlobNr&, TqxBlobNr,
                                            std::u16string_view) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobDelete(TqxBaseTransaction*, int32_t, TqxBlobNr) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobFree(TqxBaseTransaction*, int32_t, bool& aBlobDeleted, TqxBlobNr) {
    // Set although the call fails, so that a caller looking at the flag does not drop the number
    // from its record.
    aBlobDeleted = false;
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobTruncate(TqxBaseTransaction*, int32_t, uint32_t, TqxBlobNr) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobWrite(TqxBaseTransaction*, int32_t, const void*, uint32_t,
                                       uint32_t, TqxBlobNr) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobGetLength(TqxBaseTransaction*, int32_t, uint32_t& aLength,
                                           TqxBlobNr, bool) {
    // Gives the caller a defined length even if it ignores the code.
    aLength = 0;
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobRead(TqxBaseTransaction*, int32_t, TStream&, uint32_t, uint32_t,
                                      TqxBlobNr, bool) {
    return NotSupported();
}
uint32_t TqxNullBlobHandler::BlobModified(TqxBaseTransaction*, int32_t, bool& aModified,
                                          TqxBlobNr) {
    aModified = false;
    return NotSupported();
}

// ---- Helpers ----------------------------------------------------------------

TqxBaseBlobHandler* qxCreateBlobHandler(TqxExtendableServerObject* aParent,
                                        const TqxFieldsDescriptor& aFieldsDescriptor,
                                        TqxBaseBlobLinkHandler* aLinkHandler,
                                        TqxBaseBlobEngine* aBlobEngine, bool aCacheBlobs,
                                        IqxBlobCacheSource* aCacheSource) {
    // Tested first, so a table without BLOBs gets the null handler even when aCacheBlobs is set,
    // and the engine can be dereferenced further down.
    if (aBlobEngine == nullptr || !aFieldsDescriptor.HasBlobFields(nullptr))
        return TqxAbstractServerObject::Create<TqxNullBlobHandler>(aParent);
    if (aCacheBlobs) {
        // The source is passed on by reference, so a caller that asks for caching must supply one.
        qxAssert(aCacheSource != nullptr);
        return TqxAbstractServerObject::Create<TqxCachingBlobHandler>(
            aParent, *aCacheSource, aFieldsDescriptor, aLinkHandler, *aBlobEngine);
    }
    return TqxAbstractServerObject::Create<TqxPassthroughBlobHandler>(aParent, aFieldsDescriptor,
                                                                      aLinkHandler, *aBlobEngine);
}

void qxSetRecordBlobNr(const TqxFieldsDescriptor& aFields, int32_t aField, uint8_t* aRecord,
                       TqxBlobNr aBlobNr) {
    uint8_t value[8];
    // The number is laid out low byte first whatever the host's byte order: 258 becomes 02 01
    // followed by six zero bytes. qxRecordBlobNr reads the same layout.
    qxPutLE64(value, uint64_t(aBlobNr));
    aFields.SetRecordField(aField, aRecord, value);
}

TqxBlobNr qxRecordBlobNr(const TqxFieldsDescriptor& aFields, int32_t aField,
                         const uint8_t* aRecord) {
    // Starts as null with a zeroed buffer, so the answer is 0 unless GetRecordField reports a
    // value.
    bool isNull = true;
    uint8_t value[8] = {};
    aFields.GetRecordField(aField, aRecord, isNull, value);
    return isNull ? 0 : TqxBlobNr(qxGetLE64(value));
}

namespace {

// Copies up to aMaxLength bytes (-1: all) of the source into aDestBlobNr from
// offset 0; the bytes copied in aCopied. The source's length bounds the copy,
// so a link that keeps delivering cannot make it run on.
uint32_t copyChunks(const TqxBlobCopySource& aSource, TqxBaseBlobEngine& aDest,
                    TqxBaseTransaction* aDestTrans, int64_t aMaxLength, TqxBlobNr aDestBlobNr,
                    uint32_t& aCopied) {
    // Cleared before anything can fail, so the count is right on every return.
    aCopied = 0;
    uint32_t length = 0;
    if (const uint32_t code = aSource.engine.GetBlobLength(
            aSource.trans, aSource.blobNr, qxBlobLinkGetLengthOf(aSource.links), length))
        return code;
    // Compared in 64 bits, so a limit above the 32-bit range is not cut short before the minimum
    // is taken. With a limit of 0 the loop below does not run.
    const uint64_t total =
        aMaxLength < 0 ? length : std::min<uint64_t>(length, uint64_t(aMaxLength));
    const TqxBlobLinkRead linkRead = qxBlobLinkReadOf(aSource.links);
    while (aCopied < total) {
        // The last chunk takes only the rest: 2500000 bytes go as 1048576, 1048576 and 402848.
        const uint32_t ask = uint32_t(std::min<uint64_t>(qxBlobCopyChunk, total - aCopied));
        // A chunk on the heap: most BLOBs are small, and a mapped stream
        // costs two system calls and its page faults for each copy.
        TqxAnsiStringStream chunk;
        if (const uint32_t code =
                aSource.engine.Read(aSource.trans, aSource.blobNr, aCopied, ask, linkRead, chunk))
            return code;
        // Capped at the amount asked for, so a read that delivers too much cannot carry the copy
        // past the total.
        const uint32_t got = uint32_t(std::min<int64_t>(chunk.Size(), ask));
        // A read that brings nothing would repeat forever at the same offset. The copy ends here
        // with success, and aCopied tells how much really arrived.
        if (got == 0)
            break;
        aDest.Write(aDestTrans, aDestBlobNr, aCopied, got, chunk.DataString().data());
        aCopied += got;
    }
    return 0;
}

} // namespace

uint32_t qxBlobCopyNew(const TqxBlobCopySource& aSource, TqxBaseBlobEngine& aDest,
                       TqxBaseTransaction* aDestTrans, int64_t aMaxLength, TqxBlobNr& aNewBlobNr) {
    aNewBlobNr = 0;
    std::u16string fileName;
    // A file BLOB is settled here without reading its content: the new BLOB either names the same
    // file or is empty, and a partial copy raises before anything is added.
    if (aSource.engine.IsFileBlob(aSource.trans, aSource.blobNr, fileName)) {
        if (aMaxLength == -1)
            aDest.AddFileBlob(aDestTrans, fileName, aNewBlobNr);
        else if (aMaxLength == 0)
            aDest.AddBlob(aDestTrans, aNewBlobNr);
        else
            throw EqxBaseException(qxeFieldReadOnly);
        return 0;
    }
    // The BLOB must exist before chunks can be written to it. Its number is already in aNewBlobNr
    // if a later read fails.
    aDest.AddBlob(aDestTrans, aNewBlobNr);
    uint32_t copied = 0;
    return copyChunks(aSource, aDest, aDestTrans, aMaxLength, aNewBlobNr, copied);
}

uint32_t qxBlobCopyContent(const TqxBlobCopySource& aSource, TqxBaseBlobEngine& aDest,
                           TqxBaseTransaction* aDestTrans, int64_t aMaxLength,
                           TqxBlobNr aDestBlobNr) {
    uint32_t copied = 0;
    // Writes over the old content from offset 0. A failure returns before the cut below, so the
    // old tail is still there.
    if (const uint32_t code =
            copyChunks(aSource, aDest, aDestTrans, aMaxLength, aDestBlobNr, copied))
        return code;
    uint32_t length = 0;
    // Asked after the copy, because writing may have made the BLOB longer. No link callback is
    // passed for the target.
    if (const uint32_t code = aDest.GetBlobLength(aDestTrans, aDestBlobNr, {}, length))
        return code;
    // Removes what is left of longer old content: 300 bytes copied over 1000 leave a length of
    // 1000, which is cut to 300. Over 200 old bytes the length is already 300 and nothing is cut.
    if (length > copied)
        aDest.Truncate(aDestTrans, aDestBlobNr, copied);
    return 0;
}
