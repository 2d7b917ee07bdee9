/*
 * Carries out a table's BLOB operations by handing them straight to the BLOB engine, with the
 * caller's transaction and no state kept between calls. Where the engine call yields no code, the
 * method returns 0 once it comes back, and an exception from the engine passes through to the
 * caller. AfterDelete is the exception: it turns what it catches into a code. Requests for old
 * content or for a modified flag end in NotSupported before the engine is asked.
 */
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/storage/buffers/qxsrTransaction.h"

TqxPassthroughBlobHandler::TqxPassthroughBlobHandler(TqxExtendableServerObject* aParent,
                                                     const TqxFieldsDescriptor& aFieldsDescriptor,
                                                     TqxBaseBlobLinkHandler* aLinkHandler,
                                                     TqxBaseBlobEngine& aBlobEngine)
    : TqxBaseBlobHandler(aParent), ptbhBlobEngine(aBlobEngine), ptbhBlobLinkHandler(aLinkHandler),
      ptbhFieldsDescriptor(aFieldsDescriptor) {
    // Collected once, so AfterDelete need not search the descriptor for each record. The list is
    // not refreshed: the descriptor's BLOB fields must stay as they are while the handler lives.
    aFieldsDescriptor.HasBlobFields(&ptbhBlobFields);
}

// Records the message and returns the code in one step, so callers can refuse with a single
// return. The class name comes from ClassName(), giving for example "BlobModified not supported by
// TqxPassthroughBlobHandler".
uint32_t TqxPassthroughBlobHandler::NotSupported(const char* aWhat, bool aReadOld) const {
    // Held in a local because the formatting below reads its c_str() pointer.
    const std::string name = qxUtf16ToUtf8(ClassName());
    if (aReadOld)
        return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                              "%s with aReadOld = True is not supported by %s",
                                              aWhat, name.c_str());
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported, "%s not supported by %s",
                                          aWhat, name.c_str());
}

uint32_t TqxPassthroughBlobHandler::BlobCreate(TqxBaseTransaction* aTrans, int32_t,
                                               TqxBlobNr& aBlobNr) {
    // The engine picks the number and stores it in aBlobNr. The field number stays unnamed here
    // and in the methods below, as the engine is addressed by BLOB number alone.
    ptbhBlobEngine.AddBlob(aTrans, aBlobNr);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobCreateFile(TqxBaseTransaction* aTrans, int32_t,
                                                   TqxBlobNr& aBlobNr,
                                                   std::u16string_view aFileName) {
    ptbhBlobEngine.AddFileBlob(aTrans, aFileName, aBlobNr);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobCreateLink(TqxBaseTransaction* aTrans, int32_t,
                                                   TqxBlobNr& aBlobNr, TqxBlobNr aTableBlobNr,
                                                   std::u16string_view aTableName) {
    ptbhBlobEngine.AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobDelete(TqxBaseTransaction* aTrans, int32_t,
                                               TqxBlobNr aBlobNr) {
    ptbhBlobEngine.DeleteBlob(aTrans, aBlobNr);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobFree(TqxBaseTransaction* aTrans, int32_t,
                                             bool& aBlobDeleted, TqxBlobNr aBlobNr) {
    // A BLOB that still has content is no failure: the result is 0 with aBlobDeleted false.
    aBlobDeleted = ptbhBlobEngine.FreeBlob(aTrans, aBlobNr);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobTruncate(TqxBaseTransaction* aTrans, int32_t,
                                                 uint32_t aLength, TqxBlobNr aBlobNr) {
    ptbhBlobEngine.Truncate(aTrans, aBlobNr, aLength);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobWrite(TqxBaseTransaction* aTrans, int32_t,
                                              const void* aData, uint32_t aLength, uint32_t aOffset,
                                              TqxBlobNr aBlobNr) {
    // The engine takes offset before length, the reverse of this method's parameters. Both are
    // uint32_t, so the compiler would not notice a swap.
    ptbhBlobEngine.Write(aTrans, aBlobNr, aOffset, aLength, aData);
    return 0;
}

uint32_t TqxPassthroughBlobHandler::BlobGetLength(TqxBaseTransaction* aTrans, int32_t,
                                                  uint32_t& aLength, TqxBlobNr aBlobNr,
                                                  bool aReadOld) {
    // Cleared ahead of the refusal, so a caller's old value, say 9, comes back as 0 with the error
    // code.
    aLength = 0;
    if (aReadOld)
        return NotSupported("BlobGetLength", true);
    // The link handler's length lookup goes along because a link's content belongs to another
    // table.
    return ptbhBlobEngine.GetBlobLength(aTrans, aBlobNr, qxBlobLinkGetLengthOf(ptbhBlobLinkHandler),
                                        aLength);
}

bool TqxPassthroughBlobHandler::BlobIsLink(TqxBaseTransaction* aTrans, int32_t,
                                           TqxBlobNr& aSourceBlobNr,
                                           std::u16string& aSourceTableName, TqxBlobNr aBlobNr) {
    // Both outputs are reset first, so a BLOB that is no link leaves an empty name and 0 instead
    // of the caller's earlier values.
    aSourceTableName.clear();
    aSourceBlobNr = 0;
    return ptbhBlobEngine.IsBlobLink(aTrans, aBlobNr, aSourceTableName, aSourceBlobNr);
}

uint32_t TqxPassthroughBlobHandler::BlobRead(TqxBaseTransaction* aTrans, int32_t, TStream& aStream,
                                             uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr,
                                             bool aReadOld) {
    if (aReadOld)
        return NotSupported("BlobRead", true);
    return ptbhBlobEngine.Read(aTrans, aBlobNr, aOffset, aLength,
                               qxBlobLinkReadOf(ptbhBlobLinkHandler), aStream);
}

uint32_t TqxPassthroughBlobHandler::BlobModified(TqxBaseTransaction*, int32_t, bool& aModified,
                                                 TqxBlobNr) {
    // Set although the call is refused, so the flag is defined even for a caller that ignores the
    // code.
    aModified = false;
    return NotSupported("BlobModified", false);
}

uint32_t TqxPassthroughBlobHandler::AfterDelete(TqxBaseTransaction* aTrans,
                                                const uint8_t* aRecord) {
    try {
        // A BLOB number of 0 means the field holds nothing and is skipped.
        for (const int32_t field : ptbhBlobFields)
            if (const TqxBlobNr blobNr = qxRecordBlobNr(ptbhFieldsDescriptor, field, aRecord))
                ptbhBlobEngine.DeleteBlob(aTrans, blobNr);
        return 0;
    } catch (...) {
        const uint32_t code = asoConvertException(std::current_exception());
        // Earlier fields' BLOBs may already be deleted when a later one fails. Marking the
        // transaction keeps such a half-done delete from passing as good.
        aTrans->MarkCorrupted();
        return code;
    }
}
