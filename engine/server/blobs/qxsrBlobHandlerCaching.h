// The caching BLOB handler: changes of stored BLOBs wait in a private cache
// table until the record that references them is posted, so that an edit
// that is never posted leaves the stored BLOBs as they were.
//
// The cache holds one entry per BLOB this edit touched:
//
//   "BlobNr"         Int64  the number the record knows (key)
//   "BlobStateInfo"  Byte   0 created, 1 deleted, 2 changed
//   "CachedBlob"     Blob   the working copy of a changed BLOB
//   "FieldNo"        Int32  the BLOB's field (-1: any)
//
//   operation        not cached          created     deleted  changed
//   Create*          engine adds; 0      -           -        -
//   Write            copy whole; 2       stored      11896    copy
//   Truncate(n)      copy n bytes; 2     stored      11896    copy
//   Read, GetLength  stored              stored      11896    copy
//   Delete           entry 1             engine del  11896    entry 1
//   Free             nothing             engine del  dropped  dropped
//
// A created BLOB lives in the table's engine at once; its entry only marks
// it as this edit's. The record hooks apply the entries at the post: a
// changed copy goes back into the stored BLOB, a deleted BLOB leaves the
// engine, an emptied BLOB is removed and its field set null. BlobFree drops
// an entry: the cancel of an edit.
//
// The cache and its working copies live in the caller's transaction, so that
// a write or post that fails takes its cache changes back with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/server/blobs/qxsrBlobHandlerBase.h"

class TqxBaseRecordEngine;
class TqxDataDictionary;

// What this edit did to one BLOB ("BlobStateInfo").
enum TqxBlobCacheState : uint8_t { bcsCreated = 0, bcsDeleted = 1, bcsChanged = 2 };

// One entry of the cache table.
struct TqxBlobCacheEntry {
    TqxBlobNr blobNr = 0;
    TqxBlobCacheState state = bcsCreated;
    // -1: any field.
    int32_t fieldNo = -1;
    // The working copy of a changed BLOB in the cache's BLOB engine; 0 none.
    TqxBlobNr cachedBlob = 0;
};

// The cache table as the handler uses it: entries by BLOB number, working
// copies in the cache's own BLOB engine, all in the caller's transaction.
class TqxBlobCache {
public:
    virtual ~TqxBlobCache() = default;

    virtual bool Get(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, TqxBlobCacheEntry& aEntry) = 0;
    // A number already present raises qxeGeneralBlobError.
    virtual void Add(TqxBaseTransaction* aTrans, const TqxBlobCacheEntry& aEntry) = 0;
    // Removes the entry and its working copy; false when there is none.
    virtual bool Remove(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) = 0;
    // False only when no transaction can see an entry.
    virtual bool MayHoldEntries() = 0;
    // Whether aTrans sees no entry.
    virtual bool IsEmpty(TqxBaseTransaction* aTrans) = 0;
    // The storage of the working copies.
    virtual TqxBaseBlobEngine& BlobEngine() = 0;
};

// Where a caching handler gets its cache table, on first need: the owner
// cursor makes an unnamed temporary table of the dictionary in its database,
// with its time-out, and a cursor on its index "Default".
class IqxBlobCacheSource {
public:
    virtual std::unique_ptr<TqxBlobCache> CreateBlobCache(const TqxDataDictionary& aDictionary) = 0;

protected:
    ~IqxBlobCacheSource() = default;
};

// The dictionary every cache table has: the four fields above, the index
// "Default" on "BlobNr" and the default BLOB storage. Built once.
const TqxDataDictionary& qxBlobCacheDictionary();

// A cache on the record and BLOB engines (borrowed) of a table of the cache
// dictionary, without its index: the cache holds the changes of the one
// record being edited, so a walk over its records finds an entry.
class TqxBlobCacheTable : public TqxBlobCache {
public:
    TqxBlobCacheTable(TqxBaseRecordEngine& aRecords, TqxBaseBlobEngine& aBlobs);
    ~TqxBlobCacheTable() override;

    bool Get(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, TqxBlobCacheEntry& aEntry) override;
    void Add(TqxBaseTransaction* aTrans, const TqxBlobCacheEntry& aEntry) override;
    bool Remove(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) override;
    // True from the first entry on: a rolled-back removal may bring entries
    // back that no count kept here would know of.
    bool MayHoldEntries() override { return added_; }
    bool IsEmpty(TqxBaseTransaction* aTrans) override;
    TqxBaseBlobEngine& BlobEngine() override { return blobs_; }

private:
    // The entry's record reference; 0 when absent.
    int64_t Find(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, TqxBlobCacheEntry& aEntry);

    TqxBaseRecordEngine& records_;
    TqxBaseBlobEngine& blobs_;
    // A record buffer of the cache table.
    std::vector<uint8_t> record_;
    bool added_ = false;
};

class TqxCachingBlobHandler final : public TqxBaseBlobHandler {
    QX_CLASS(TqxCachingBlobHandler, TqxBaseBlobHandler)
public:
    // aOwner: the cursor; the engine, fields and link handler are borrowed
    // from its table and database. The BLOB fields are collected here.
    TqxCachingBlobHandler(TqxExtendableServerObject* aOwner, IqxBlobCacheSource& aCacheSource,
                          const TqxFieldsDescriptor& aFieldsDescriptor,
                          TqxBaseBlobLinkHandler* aLinkHandler, TqxBaseBlobEngine& aBlobEngine);
    ~TqxCachingBlobHandler() override;

    uint32_t BlobCreate(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr) override;
    uint32_t BlobCreateFile(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr,
                            std::u16string_view aFileName) override;
    uint32_t BlobCreateLink(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aBlobNr,
                            TqxBlobNr aTableBlobNr, std::u16string_view aTableName) override;
    uint32_t BlobDelete(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr aBlobNr) override;
    // Drops the entry (a created BLOB leaves the engine); aBlobDeleted is
    // always false.
    uint32_t BlobFree(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aBlobDeleted,
                      TqxBlobNr aBlobNr) override;
    uint32_t BlobTruncate(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t aLength,
                          TqxBlobNr aBlobNr) override;
    uint32_t BlobWrite(TqxBaseTransaction* aTrans, int32_t aFieldNo, const void* aData,
                       uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr) override;
    uint32_t BlobGetLength(TqxBaseTransaction* aTrans, int32_t aFieldNo, uint32_t& aLength,
                           TqxBlobNr aBlobNr, bool aReadOld) override;
    bool BlobIsLink(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr& aSourceBlobNr,
                    std::u16string& aSourceTableName, TqxBlobNr aBlobNr) override;
    uint32_t BlobRead(TqxBaseTransaction* aTrans, int32_t aFieldNo, TStream& aStream,
                      uint32_t aLength, uint32_t aOffset, TqxBlobNr aBlobNr,
                      bool aReadOld) override;
    uint32_t BlobModified(TqxBaseTransaction* aTrans, int32_t aFieldNo, bool& aModified,
                          TqxBlobNr aBlobNr) override;

    // Deletes the record's BLOBs and their entries, whether entries exist or
    // not.
    uint32_t AfterDelete(TqxBaseTransaction* aTrans, const uint8_t* aRecord) override;
    // The hooks below do nothing while the cache holds no entry.
    uint32_t BeforeInsert(TqxBaseTransaction* aTrans, uint8_t* aRecord) override;
    uint32_t BeforeModify(TqxBaseTransaction* aTrans, uint8_t* aNewRecord) override;
    uint32_t AfterModify(TqxBaseTransaction* aTrans, const uint8_t* aStoredRecord,
                         const uint8_t* aNewRecord) override;
    // True while the cache may hold an entry: asked without a transaction,
    // it stays true once an entry was made, as a rollback may bring entries
    // back.
    bool NeedNested() override;

    // The cache table; nullptr until an operation needed an entry.
    TqxBlobCache* Cache() const { return cbhCache.get(); }

private:
    // The entry of aBlobNr when cached; an entry of another field than
    // aFieldNo (unless either is -1) fails an assertion.
    bool Lookup(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr aBlobNr,
                TqxBlobCacheEntry& aEntry);
    TqxBlobCache& EnsureCache();
    // Whether aTrans sees an entry.
    bool HasEntries(TqxBaseTransaction* aTrans);
    void AddEntry(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, TqxBlobCacheState aState,
                  int32_t aFieldNo, TqxBlobNr aCachedBlob = 0);
    // A new working copy of the first aMaxLength bytes of the stored BLOB
    // (-1: all), changed by aChange, under a "changed" entry; 0 or the
    // copy's failure.
    uint32_t CacheStored(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr aBlobNr,
                         int64_t aMaxLength, const std::function<void(TqxBlobNr)>& aChange);
    // A hook's failure: the exception's code (when one is in flight) marks
    // the transaction corrupted.
    uint32_t HookFailed(TqxBaseTransaction* aTrans, uint32_t aCode);
    uint32_t HookFailed(TqxBaseTransaction* aTrans, std::exception_ptr aException);
    uint32_t ApplyModify(TqxBaseTransaction* aTrans, int32_t aField, TqxBlobNr aStored,
                         TqxBlobNr aNew);

    IqxBlobCacheSource& cbhCacheSource;
    TqxBaseBlobEngine& cbhBlobEngine;
    TqxBaseBlobLinkHandler* cbhBlobLinkHandler;
    const TqxFieldsDescriptor& cbhFieldsDescriptor;
    // The numbers of the table's BLOB fields.
    std::vector<int32_t> cbhBlobFields;
    std::unique_ptr<TqxBlobCache> cbhCache;
};
