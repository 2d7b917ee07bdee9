// BLOB handlers: the one door through which a table cursor's BLOB operations
// and record writes reach the table's BLOB engine.
//
// A record's BLOB field holds the 64-bit number of a BLOB in the table's BLOB
// engine (null or 0: no BLOB). A client makes a BLOB through its cursor,
// writes it, stores the number in its record buffer and posts the record.
// Nothing ties a BLOB to a record until the post: the record hooks, called
// by the cursor while it writes a record, make the BLOB storage agree with
// the record written, and a deleted record takes its BLOBs with it.
//
//   TqxNullBlobHandler         tables without BLOB engine or BLOB fields
//   TqxPassthroughBlobHandler  every change reaches the engine at once
//   TqxCachingBlobHandler      changes of stored BLOBs wait for the post
//
// Operations answer an engine error code; engine failures raise and the
// cursor converts them. readOld asks for the BLOB as stored, without the
// changes not yet posted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"

class IqxBlobCacheSource;
class TStream;
class TqxBaseTransaction;
class TqxFieldsDescriptor;

// Frees a handler (any server object) the way its owner cursor does.
struct TqxServerObjectFree {
    void operator()(TqxAbstractServerObject* aObject) const {
        TqxAbstractServerObject::Free(aObject);
    }
};

// Reads BLOBs that link to a BLOB of another table (the database's link
// handler implements it); handlers pass it to the engine on every read and
// length request.
class TqxBaseBlobLinkHandler : public TqxExtendableServerObject {
    QX_CLASS(TqxBaseBlobLinkHandler, TqxExtendableServerObject)
public:
    // Appends up to aLen bytes from aOffset of BLOB aBlobNr of table
    // aTableName to aStream; a code.
    virtual uint32_t BlobLinkRead(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                                  uint32_t aOffset, uint32_t aLen, TStream& aStream) = 0;
    virtual uint32_t BlobLinkGetLength(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                                       uint32_t& aLength) = 0;

protected:
    using TqxExtendableServerObject::TqxExtendableServerObject;
};

// The engine's link callbacks through aHandler; empty without one (the
// engine then refuses links).
TqxBlobLinkRead qxBlobLinkReadOf(TqxBaseBlobLinkHandler* aHandler);
TqxBlobLinkGetLength qxBlobLinkGetLengthOf(TqxBaseBlobLinkHandler* aHandler);

class TqxBaseBlobHandler : public TqxExtendableServerObject {
    QX_CLASS(TqxBaseBlobHandler, TqxExtendableServerObject)
public:
    virtual uint32_t BlobCreate(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                TqxBlobNr& aBlobNr) = 0;
    virtual uint32_t BlobCreateFile(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                    TqxBlobNr& aBlobNr, std::u16string_view aFileName) = 0;
    virtual uint32_t BlobCreateLink(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                    TqxBlobNr& aBlobNr, TqxBlobNr aTableBlobNr,
                                    std::u16string_view aTableName) = 0;
    virtual uint32_t BlobDelete(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                TqxBlobNr aBlobNr) = 0;
    // Drops what this edit did to the BLOB; aBlobDeleted when the BLOB went
    // and the caller must drop its number.
    virtual uint32_t BlobFree(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aBlobDeleted,
                              TqxBlobNr aBlobNr) = 0;
    virtual uint32_t BlobTruncate(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t aLength,
                                  TqxBlobNr aBlobNr) = 0;
    virtual uint32_t BlobWrite(TqxBaseTransaction* aTrans, int32_t aFieldNo, const void* aData,
                               uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr) = 0;
    virtual uint32_t BlobGetLength(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t& aLength,
                                   TqxBlobNr aBlobNr, bool aReadOld) = 0;
    // Whether the BLOB links to another table's BLOB, and which.
    virtual bool BlobIsLink(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aSourceBlobNr,
                            std::u16string& aSourceTableName, TqxBlobNr aBlobNr) = 0;
    // Appends up to aLength bytes from aOffset to aStream.
    virtual uint32_t BlobRead(TqxBaseTransaction* aTrans, int32_t aFieldNo, TStream& aStream,
                              uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr,
                              bool aReadOld) = 0;
    // Whether this edit changed the BLOB.
    virtual uint32_t BlobModified(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aModified,
                                  TqxBlobNr aBlobNr) = 0;

    // Record hooks, called by the cursor while it writes a record. A failure
    // marks the transaction corrupted, so that the change is rolled back.
    virtual uint32_t AfterDelete(TqxBaseTransaction* aTrans, const uint8_t* aRecord) = 0;
    virtual uint32_t BeforeInsert(TqxBaseTransaction* aTrans, uint8_t* aRecord) = 0;
    virtual uint32_t BeforeModify(TqxBaseTransaction* aTrans, uint8_t* aNewRecord) = 0;
    virtual uint32_t AfterModify(TqxBaseTransaction* aTrans, const uint8_t* aStoredRecord,
                                 const uint8_t* aNewRecord) = 0;
    // Whether record writes must run in a transaction level of their own.
    virtual bool NeedNested() = 0;

protected:
    // aParent: the cursor.
    explicit TqxBaseBlobHandler(TqxExtendableServerObject* aParent);
};

// A table without BLOB engine or BLOB fields: every BLOB operation answers
// qxeCapabilityNotSupported, the hooks 0.
class TqxNullBlobHandler final : public TqxBaseBlobHandler {
    QX_CLASS(TqxNullBlobHandler, TqxBaseBlobHandler)
public:
    explicit TqxNullBlobHandler(TqxExtendableServerObject* aParent) : TqxBaseBlobHandler(aParent) {}

    uint32_t BlobCreate(TqxBaseTransaction*, int32_t, TqxBlobNr&) override;
    uint32_t BlobCreateFile(TqxBaseTransaction*, int32_t, TqxBlobNr&, std::u16string_view) override;
    uint32_t BlobCreateLink(TqxBaseTransaction*, int32_t, TqxBlobNr&, TqxBlobNr,
                            std::u16string_view) override;
    uint32_t BlobDelete(TqxBaseTransaction*, int32_t, TqxBlobNr) override;
    uint32_t BlobFree(TqxBaseTransaction*, int32_t, bool&, TqxBlobNr) override;
    uint32_t BlobTruncate(TqxBaseTransaction*, int32_t, uint32_t, TqxBlobNr) override;
    uint32_t BlobWrite(TqxBaseTransaction*, int32_t, const void*, uint32_t, uint32_t,
                       TqxBlobNr) override;
    uint32_t BlobGetLength(TqxBaseTransaction*, int32_t, uint32_t&, TqxBlobNr, bool) override;
    bool BlobIsLink(TqxBaseTransaction*, int32_t, TqxBlobNr&, std::u16string&, TqxBlobNr) override {
        return false;
    }
    uint32_t BlobRead(TqxBaseTransaction*, int32_t, TStream&, uint32_t, uint32_t, TqxBlobNr,
                      bool) override;
    uint32_t BlobModified(TqxBaseTransaction*, int32_t, bool&, TqxBlobNr) override;
    uint32_t AfterDelete(TqxBaseTransaction*, const uint8_t*) override { return 0; }
    uint32_t BeforeInsert(TqxBaseTransaction*, uint8_t*) override { return 0; }
    uint32_t BeforeModify(TqxBaseTransaction*, uint8_t*) override { return 0; }
    uint32_t AfterModify(TqxBaseTransaction*, const uint8_t*, const uint8_t*) override { return 0; }
    bool NeedNested() override { return false; }

private:
    static uint32_t NotSupported();
};

// The handler a table cursor (aParent) owns: the null handler without a
// BLOB engine or without BLOB fields; else the caching handler when
// aCacheBlobs (its cache table from aCacheSource), else the pass-through
// handler. Released with Free.
TqxBaseBlobHandler* qxCreateBlobHandler(TqxExtendableServerObject* aParent,
                                        const TqxFieldsDescriptor& aFieldsDescriptor,
                                        TqxBaseBlobLinkHandler* aLinkHandler,
                                        TqxBaseBlobEngine* aBlobEngine, bool aCacheBlobs,
                                        IqxBlobCacheSource* aCacheSource);

// The BLOB number a record's field holds; 0 for null.
TqxBlobNr qxRecordBlobNr(const TqxFieldsDescriptor& aFields, int32_t aField,
                         const uint8_t* aRecord);
// Stores aBlobNr in the record's BLOB field.
void qxSetRecordBlobNr(const TqxFieldsDescriptor& aFields, int32_t aField, uint8_t* aRecord,
                       TqxBlobNr aBlobNr);

// Bytes a BLOB copy moves per read and write.
inline constexpr uint32_t qxBlobCopyChunk = 1048576;

// Where a BLOB copy reads: a BLOB of an engine in a transaction, links read
// through a link handler (may be nullptr).
struct TqxBlobCopySource {
    TqxBaseBlobEngine& engine;
    TqxBaseTransaction* trans;
    TqxBaseBlobLinkHandler* links;
    TqxBlobNr blobNr;
};

// A new BLOB of aDest with the first aMaxLength bytes of the source (-1: all
// of it), copied in chunks of qxBlobCopyChunk: its number in aNewBlobNr. A
// file BLOB is copied as a file BLOB on the same file (aMaxLength -1) or as
// an empty BLOB (0); any other length raises qxeFieldReadOnly. 0, or the
// code of a failed read (the BLOB made so far is left to the transaction).
uint32_t qxBlobCopyNew(const TqxBlobCopySource& aSource, TqxBaseBlobEngine& aDest,
                       TqxBaseTransaction* aDestTrans, int64_t aMaxLength, TqxBlobNr& aNewBlobNr);
// The same into the existing BLOB aDestBlobNr, which is then cut to the
// length copied.
uint32_t qxBlobCopyContent(const TqxBlobCopySource& aSource, TqxBaseBlobEngine& aDest,
                           TqxBaseTransaction* aDestTrans, int64_t aMaxLength,
                           TqxBlobNr aDestBlobNr);
