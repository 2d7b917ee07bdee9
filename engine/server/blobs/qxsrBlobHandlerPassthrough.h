// The pass-through BLOB handler: every BLOB operation goes to the table's
// BLOB engine at once, in the caller's transaction (result sets, and clients
// older than version 20000). Only a deleted record's BLOBs need the hooks.
#pragma once

#include <vector>

#include "engine/server/blobs/qxsrBlobHandlerBase.h"

class TqxPassthroughBlobHandler final : public TqxBaseBlobHandler {
    QX_CLASS(TqxPassthroughBlobHandler, TqxBaseBlobHandler)
public:
    // The engine, fields and link handler are borrowed from the cursor's
    // table and database; the BLOB fields are collected here.
    TqxPassthroughBlobHandler(TqxExtendableServerObject* aParent,
                              const TqxFieldsDescriptor& aFieldsDescriptor,
                              TqxBaseBlobLinkHandler* aLinkHandler, TqxBaseBlobEngine& aBlobEngine);

    uint32_t BlobCreate(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr) override;
    uint32_t BlobCreateFile(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr,
                            std::u16string_view aFileName) override;
    uint32_t BlobCreateLink(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr,
                            TqxBlobNr aTableBlobNr, std::u16string_view aTableName) override;
    uint32_t BlobDelete(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr aBlobNr) override;
    // Frees the BLOB when it is empty (then aBlobDeleted).
    uint32_t BlobFree(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aBlobDeleted,
                      TqxBlobNr aBlobNr) override;
    uint32_t BlobTruncate(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t aLength,
                          TqxBlobNr aBlobNr) override;
    uint32_t BlobWrite(TqxBaseTransaction* aTrans, int32_t aFieldNo, const void* aData,
                       uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr) override;
    // aReadOld: qxeCapabilityNotSupported (nothing is kept back here).
    uint32_t BlobGetLength(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t& aLength,
                           TqxBlobNr aBlobNr, bool aReadOld) override;
    bool BlobIsLink(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aSourceBlobNr,
                    std::u16string& aSourceTableName, TqxBlobNr aBlobNr) override;
    uint32_t BlobRead(TqxBaseTransaction* aTrans, int32_t aFieldNo, TStream& aStream,
                      uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr,
                      bool aReadOld) override;
    // qxeCapabilityNotSupported.
    uint32_t BlobModified(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aModified,
                          TqxBlobNr aBlobNr) override;

    // Deletes every BLOB the record's BLOB fields hold; a failure marks the
    // transaction corrupted.
    uint32_t AfterDelete(TqxBaseTransaction* aTrans, const uint8_t* aRecord) override;
    uint32_t BeforeInsert(TqxBaseTransaction*, uint8_t*) override { return 0; }
    uint32_t BeforeModify(TqxBaseTransaction*, uint8_t*) override { return 0; }
    uint32_t AfterModify(TqxBaseTransaction*, const uint8_t*, const uint8_t*) override { return 0; }
    bool NeedNested() override { return false; }

private:
    uint32_t NotSupported(const char* aWhat, bool aReadOld) const;

    TqxBaseBlobEngine& ptbhBlobEngine;
    TqxBaseBlobLinkHandler* ptbhBlobLinkHandler;
    const TqxFieldsDescriptor& ptbhFieldsDescriptor;
    // The numbers of the table's BLOB fields.
    std::vector<int32_t> ptbhBlobFields;
};
