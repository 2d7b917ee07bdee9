/*
 * Keeps the edits of BLOBs apart from the stored BLOBs until their record is written. A new BLOB
 * goes straight to the main engine and is noted as created; the first write or truncation of a
 * stored one copies it to the cache's engine, where later edits go; a deletion is only noted. The
 * Before hooks set fields whose BLOB is gone to null, then AfterModify carries copies and
 * deletions over to the main engine. TqxBlobCacheTable holds such notes as rows, one for each BLOB
 * number. A failing hook marks the transaction as corrupted.
 */
#include "engine/server/blobs/qxsrBlobHandlerCaching.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// The cache dictionary's fields, in order.
constexpr int32_t kFieldBlobNr = 0;
constexpr int32_t kFieldState = 1;
constexpr int32_t kFieldCachedBlob = 2;
constexpr int32_t kFieldFieldNo = 3;

// The order of the AddField calls must match the kField constants, which are used as field indices
// by the code that reads and writes rows.
std::unique_ptr<TqxDataDictionary> buildCacheDictionary() {
    auto dictionary = std::make_unique<TqxDataDictionary>();
    TqxFieldsDescriptor& fields = *dictionary->FieldsDescriptor();
    fields.AddField(u"BlobNr", u"", qxtInt64, 0, 0, true);
    fields.AddField(u"BlobStateInfo", u"", qxtByte, 0, 0, true);
    fields.AddField(u"CachedBlob", u"", qxtBlob, 0, 0, false);
    fields.AddField(u"FieldNo", u"", qxtInt32, 0, 0, true);
    TqxIndexDescriptor* index = dictionary->EnsureIndicesDescriptor()->AddIndex(
        u"Default", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass());
    static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()).Add(kFieldBlobNr);
    static_cast<TqxHeapBlobDescriptor*>(dictionary->AddBlobDescriptor())
        ->AddHeapDescriptor()
        ->AddBlockHeapDescriptor();
    return dictionary;
}

void putField64(const TqxFieldsDescriptor& aFields, int32_t aField, uint8_t* aRecord,
                int64_t aValue) {
    uint8_t value[8];
    qxPutLE64(value, uint64_t(aValue));
    aFields.SetRecordField(aField, aRecord, value);
}

// The field's length picks the decoding, so the same call serves the one-byte state, the four-byte
// field number and the eight-byte BLOB numbers. A null field reads as 0, which for the cached BLOB
// means that there is no copy.
int64_t getField(const TqxFieldsDescriptor& aFields, int32_t aField, const uint8_t* aRecord) {
    bool isNull = true;
    uint8_t value[8] = {};
    aFields.GetRecordField(aField, aRecord, isNull, value);
    if (isNull)
        return 0;
    switch (aFields.Field(aField)->Length()) {
    case 1:
        return value[0];
    case 4:
        // The cast restores the sign: a field number of -1 is stored as four FF bytes and must
        // come back as -1, not as 4294967295.
        return int32_t(qxGetLE32(value));
    default:
        return int64_t(qxGetLE64(value));
    }
}

// Inner time-out calls keep the outer deadline while the handler works.
class TqxTimeoutNest {
public:
    // Enter and leave must stay paired, so the leave sits in the destructor, which runs on early
    // returns and exceptions too; a copy would leave twice.
    TqxTimeoutNest() { TimeoutNestEnter(); }
    ~TqxTimeoutNest() { TimeoutNestLeave(); }
    TqxTimeoutNest(const TqxTimeoutNest&) = delete;
    TqxTimeoutNest& operator=(const TqxTimeoutNest&) = delete;
};

} // namespace

const TqxDataDictionary& qxBlobCacheDictionary() {
    static const std::unique_ptr<TqxDataDictionary> dictionary = buildCacheDictionary();
    return *dictionary;
}

// ---- TqxBlobCacheTable -----------------------------------------------------------

TqxBlobCacheTable::TqxBlobCacheTable(TqxBaseRecordEngine& aRecords, TqxBaseBlobEngine& aBlobs)
    : records_(aRecords), blobs_(aBlobs),
      record_(size_t(qxBlobCacheDictionary().FieldsDescriptor()->GetRecordLength())) {}

TqxBlobCacheTable::~TqxBlobCacheTable() = default;

// Walks the rows from reference number 0 until the BLOB number matches, and returns the row's
// reference number, or 0 with aEntry untouched when there is none. The walk reuses record_, so
// whatever the buffer held before is lost.
int64_t TqxBlobCacheTable::Find(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                TqxBlobCacheEntry& aEntry) {
    const TqxFieldsDescriptor& fields = *qxBlobCacheDictionary().FieldsDescriptor();
    TqxRefNr at = 0;
    for (;;) {
        TqxRefNr next = 0;
        records_.ReadNextRecord(aTrans, at, next, record_.data());
        if (next == 0)
            return 0;
        if (getField(fields, kFieldBlobNr, record_.data()) == aBlobNr) {
            const int64_t state = getField(fields, kFieldState, record_.data());
            // Checked before the cast, so a byte above the known states is refused; this needs
            // bcsChanged to stay the highest state.
            if (state > bcsChanged)
                throw EqxBaseException(qxeGeneralBlobError);
            aEntry.blobNr = aBlobNr;
            aEntry.state = TqxBlobCacheState(state);
            aEntry.fieldNo = int32_t(getField(fields, kFieldFieldNo, record_.data()));
            aEntry.cachedBlob = getField(fields, kFieldCachedBlob, record_.data());
            return next;
        }
        at = next;
    }
}

bool TqxBlobCacheTable::Get(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                            TqxBlobCacheEntry& aEntry) {
    return Find(aTrans, aBlobNr, aEntry) != 0;
}

// A second entry for the same BLOB number throws, so a caller that changes an entry's state must
// remove the old one first.
void TqxBlobCacheTable::Add(TqxBaseTransaction* aTrans, const TqxBlobCacheEntry& aEntry) {
    TqxBlobCacheEntry present;
    if (Find(aTrans, aEntry.blobNr, present) != 0)
        throw EqxBaseException(qxeGeneralBlobError);
    const TqxFieldsDescriptor& fields = *qxBlobCacheDictionary().FieldsDescriptor();
    fields.InitRecord(record_.data());
    putField64(fields, kFieldBlobNr, record_.data(), aEntry.blobNr);
    const uint8_t state = aEntry.state;
    fields.SetRecordField(kFieldState, record_.data(), &state);
    if (aEntry.cachedBlob != 0)
        putField64(fields, kFieldCachedBlob, record_.data(), aEntry.cachedBlob);
    uint8_t fieldNo[4];
    qxPutLE32(fieldNo, uint32_t(aEntry.fieldNo));
    fields.SetRecordField(kFieldFieldNo, record_.data(), fieldNo);
    added_ = true;
    TqxRefNr refNr = 0;
    records_.AddRecord(aTrans, refNr, record_.data());
}

bool TqxBlobCacheTable::IsEmpty(TqxBaseTransaction* aTrans) {
    TqxRefNr first = 0;
    records_.ReadNextRecord(aTrans, 0, first, nullptr);
    return first == 0;
}

// Deletes the cached copy along with the row, since the row holds the copy's number. The BLOB in
// the main engine is not touched; a caller that wants it gone deletes it itself.
bool TqxBlobCacheTable::Remove(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) {
    TqxBlobCacheEntry entry;
    const TqxRefNr refNr = Find(aTrans, aBlobNr, entry);
    if (refNr == 0)
        return false;
    if (entry.cachedBlob != 0)
        blobs_.DeleteBlob(aTrans, entry.cachedBlob);
    records_.DeleteRecord(aTrans, refNr);
    return true;
}

// ---- TqxCachingBlobHandler ------------------------------------------------------

TqxCachingBlobHandler::TqxCachingBlobHandler(TqxExtendableServerObject* aOwner,
                                             IqxBlobCacheSource& aCacheSource,
                                             const TqxFieldsDescriptor& aFieldsDescriptor,
                                             TqxBaseBlobLinkHandler* aLinkHandler,
                                             TqxBaseBlobEngine& aBlobEngine)
    : TqxBaseBlobHandler(aOwner), cbhCacheSource(aCacheSource), cbhBlobEngine(aBlobEngine),
      cbhBlobLinkHandler(aLinkHandler), cbhFieldsDescriptor(aFieldsDescriptor) {
    qxBlobCacheDictionary();
    aFieldsDescriptor.HasBlobFields(&cbhBlobFields);
}

TqxCachingBlobHandler::~TqxCachingBlobHandler() = default;

// False means that the BLOB has no pending edit, and callers then work on the stored one. It does
// not create a cache. A field number of -1 on either side matches any field: an entry for field 3
// accepts 3 and -1, while 4 fails the assertion.
bool TqxCachingBlobHandler::Lookup(TqxBaseTransaction* aTrans, int32_t aFieldNo, TqxBlobNr aBlobNr,
                                   TqxBlobCacheEntry& aEntry) {
    if (!cbhCache || !cbhCache->Get(aTrans, aBlobNr, aEntry))
        return false;
    qxAssert(aEntry.fieldNo == -1 || aFieldNo == -1 || aEntry.fieldNo == aFieldNo);
    return true;
}

TqxBlobCache& TqxCachingBlobHandler::EnsureCache() {
    if (!cbhCache) {
        cbhCache = cbhCacheSource.CreateBlobCache(qxBlobCacheDictionary());
        qxAssert(cbhCache != nullptr);
    }
    return *cbhCache;
}

void TqxCachingBlobHandler::AddEntry(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                     TqxBlobCacheState aState, int32_t aFieldNo,
                                     TqxBlobNr aCachedBlob) {
    EnsureCache().Add(aTrans, {aBlobNr, aState, aFieldNo, aCachedBlob});
}

// Takes the first edit of a stored BLOB: copies up to aMaxLength bytes of it, or the whole for -1,
// lets aChange edit the copy, and only then adds the entry. The link handler goes along with the
// source, so for a link the content behind it is copied and the edit works on bytes of its own.
uint32_t TqxCachingBlobHandler::CacheStored(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                            TqxBlobNr aBlobNr, int64_t aMaxLength,
                                            const std::function<void(TqxBlobNr)>& aChange) {
    TqxBlobCache& cache = EnsureCache();
    TqxBlobNr copy = 0;
    if (const uint32_t code = qxBlobCopyNew({cbhBlobEngine, aTrans, cbhBlobLinkHandler, aBlobNr},
                                            cache.BlobEngine(), aTrans, aMaxLength, copy))
        return code;
    // A change the copy refuses leaves neither copy nor entry behind, as it
    // would leave a stored BLOB unchanged.
    try {
        aChange(copy);
    } catch (...) {
        cache.BlobEngine().DeleteBlob(aTrans, copy);
        throw;
    }
    AddEntry(aTrans, aBlobNr, bcsChanged, aFieldNo, copy);
    return 0;
}

bool TqxCachingBlobHandler::NeedNested() {
    return cbhCache && cbhCache->MayHoldEntries();
}

bool TqxCachingBlobHandler::HasEntries(TqxBaseTransaction* aTrans) {
    return NeedNested() && !cbhCache->IsEmpty(aTrans);
}

// ---- BLOB operations ----------------------------------------------------------------

uint32_t TqxCachingBlobHandler::BlobCreate(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                           TqxBlobNr& aBlobNr) {
    TqxTimeoutNest nest;
    // The BLOB is made in the main engine at once, so its number is final and can go into the
    // record; the entry lets BlobFree or BlobDelete take it back.
    cbhBlobEngine.AddBlob(aTrans, aBlobNr);
    AddEntry(aTrans, aBlobNr, bcsCreated, aFieldNo);
    return 0;
}

uint32_t TqxCachingBlobHandler::BlobCreateFile(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                               TqxBlobNr& aBlobNr, std::u16string_view aFileName) {
    TqxTimeoutNest nest;
    cbhBlobEngine.AddFileBlob(aTrans, aFileName, aBlobNr);
    AddEntry(aTrans, aBlobNr, bcsCreated, aFieldNo);
    return 0;
}

uint32_t TqxCachingBlobHandler::BlobCreateLink(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                               TqxBlobNr& aBlobNr, TqxBlobNr aTableBlobNr,
                                               std::u16string_view aTableName) {
    TqxTimeoutNest nest;
    cbhBlobEngine.AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
    AddEntry(aTrans, aBlobNr, bcsCreated, aFieldNo);
    return 0;
}

// A stored BLOB is copied whole at its first write, even if one byte changes, because AfterModify
// later replaces the stored content with the copy. Further writes find the entry and go to that
// copy. A BLOB noted as deleted gives qxeGeneralBlobError.
uint32_t TqxCachingBlobHandler::BlobWrite(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                          const void* aData, uint32_t aLength, uint32_t aOffset,
                                          TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    TqxBlobCacheEntry entry;
    if (!Lookup(aTrans, aFieldNo, aBlobNr, entry))
        return CacheStored(aTrans, aFieldNo, aBlobNr, -1, [&](TqxBlobNr aCopy) {
            cbhCache->BlobEngine().Write(aTrans, aCopy, aOffset, aLength, aData);
        });
    switch (entry.state) {
    case bcsCreated:
        cbhBlobEngine.Write(aTrans, aBlobNr, aOffset, aLength, aData);
        return 0;
    case bcsChanged:
        cbhCache->BlobEngine().Write(aTrans, entry.cachedBlob, aOffset, aLength, aData);
        return 0;
    default:
        return qxeGeneralBlobError;
    }
}

// Only the part to be kept is copied: cutting a stored BLOB of 5000 bytes to 10 copies 10. With 4
// bytes stored and a length of 10 the copy has 4 bytes, so the engine's Truncate still sees a
// length beyond the end.
uint32_t TqxCachingBlobHandler::BlobTruncate(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                             uint32_t aLength, TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    TqxBlobCacheEntry entry;
    if (!Lookup(aTrans, aFieldNo, aBlobNr, entry))
        // A length beyond the stored BLOB is refused as the engine refuses
        // it, not taken as a shorter copy.
        return CacheStored(aTrans, aFieldNo, aBlobNr, aLength, [&](TqxBlobNr aCopy) {
            cbhCache->BlobEngine().Truncate(aTrans, aCopy, aLength);
        });
    switch (entry.state) {
    case bcsCreated:
        cbhBlobEngine.Truncate(aTrans, aBlobNr, aLength);
        return 0;
    case bcsChanged:
        cbhCache->BlobEngine().Truncate(aTrans, entry.cachedBlob, aLength);
        return 0;
    default:
        return qxeGeneralBlobError;
    }
}

uint32_t TqxCachingBlobHandler::BlobGetLength(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                              uint32_t& aLength, TqxBlobNr aBlobNr, bool aReadOld) {
    TqxTimeoutNest nest;
    aLength = 0;
    TqxBlobCacheEntry entry;
    // The order of the tests matters: entry is filled only when Lookup succeeds, so its state may
    // be read only after that. With aReadOld the cache is passed by, and a changed or deleted BLOB
    // still gives its stored length.
    if (aReadOld || !Lookup(aTrans, aFieldNo, aBlobNr, entry) || entry.state == bcsCreated)
        return cbhBlobEngine.GetBlobLength(aTrans, aBlobNr,
                                           qxBlobLinkGetLengthOf(cbhBlobLinkHandler), aLength);
    if (entry.state == bcsDeleted)
        return qxeGeneralBlobError;
    return cbhCache->BlobEngine().GetBlobLength(aTrans, entry.cachedBlob,
                                                qxBlobLinkGetLengthOf(cbhBlobLinkHandler), aLength);
}

uint32_t TqxCachingBlobHandler::BlobRead(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                         TStream& aStream, uint32_t aLength, uint32_t aOffset,
                                         TqxBlobNr aBlobNr, bool aReadOld) {
    TqxTimeoutNest nest;
    TqxBlobCacheEntry entry;
    if (aReadOld || !Lookup(aTrans, aFieldNo, aBlobNr, entry) || entry.state == bcsCreated)
        return cbhBlobEngine.Read(aTrans, aBlobNr, aOffset, aLength,
                                  qxBlobLinkReadOf(cbhBlobLinkHandler), aStream);
    if (entry.state == bcsDeleted)
        return qxeGeneralBlobError;
    return cbhCache->BlobEngine().Read(aTrans, entry.cachedBlob, aOffset, aLength,
                                       qxBlobLinkReadOf(cbhBlobLinkHandler), aStream);
}

bool TqxCachingBlobHandler::BlobIsLink(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                       TqxBlobNr& aSourceBlobNr, std::u16string& aSourceTableName,
                                       TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    aSourceTableName.clear();
    aSourceBlobNr = 0;
    TqxBlobCacheEntry entry;
    if (!Lookup(aTrans, aFieldNo, aBlobNr, entry) || entry.state == bcsCreated)
        return cbhBlobEngine.IsBlobLink(aTrans, aBlobNr, aSourceTableName, aSourceBlobNr);
    if (entry.state == bcsDeleted)
        return false;
    return cbhCache->BlobEngine().IsBlobLink(aTrans, entry.cachedBlob, aSourceTableName,
                                             aSourceBlobNr);
}

uint32_t TqxCachingBlobHandler::BlobModified(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                             bool& aModified, TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    TqxBlobCacheEntry entry;
    aModified = Lookup(aTrans, aFieldNo, aBlobNr, entry);
    return 0;
}

// What a deletion does depends on the entry. A stored BLOB is only noted, so it can still be read
// as old or kept by BlobFree; one made in this edit disappears at once with its entry; a changed
// one loses its copy and becomes deleted. An entry already noted as deleted gives
// qxeGeneralBlobError.
uint32_t TqxCachingBlobHandler::BlobDelete(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                           TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    TqxBlobCacheEntry entry;
    if (!Lookup(aTrans, aFieldNo, aBlobNr, entry)) {
        AddEntry(aTrans, aBlobNr, bcsDeleted, aFieldNo);
        return 0;
    }
    switch (entry.state) {
    case bcsCreated:
        cbhBlobEngine.DeleteBlob(aTrans, aBlobNr);
        cbhCache->Remove(aTrans, aBlobNr);
        return 0;
    case bcsChanged:
        // Remove has to come first, because a second entry for the number is refused. The field
        // number is taken from the old entry, as the caller may pass -1.
        cbhCache->Remove(aTrans, aBlobNr);
        AddEntry(aTrans, aBlobNr, bcsDeleted, entry.fieldNo);
        return 0;
    default:
        return qxeGeneralBlobError;
    }
}

// Takes back the pending edit. A created BLOB goes from the main engine too, while for a changed
// or deleted one dropping the entry is enough, as the edit left the stored BLOB alone. Without an
// entry there is nothing to do.
uint32_t TqxCachingBlobHandler::BlobFree(TqxBaseTransaction* aTrans, int32_t aFieldNo,
                                         bool& aBlobDeleted, TqxBlobNr aBlobNr) {
    TqxTimeoutNest nest;
    aBlobDeleted = false;
    TqxBlobCacheEntry entry;
    if (!Lookup(aTrans, aFieldNo, aBlobNr, entry))
        return 0;
    if (entry.state == bcsCreated)
        cbhBlobEngine.DeleteBlob(aTrans, aBlobNr);
    cbhCache->Remove(aTrans, aBlobNr);
    return 0;
}

// ---- Record hooks ---------------------------------------------------------------------

uint32_t TqxCachingBlobHandler::HookFailed(TqxBaseTransaction* aTrans, uint32_t aCode) {
    // A hook can fail after earlier fields were already dealt with, leaving the edit half done, so
    // the transaction is marked before the code goes back to the caller.
    aTrans->MarkCorrupted();
    return aCode;
}

uint32_t TqxCachingBlobHandler::HookFailed(TqxBaseTransaction* aTrans,
                                           std::exception_ptr aException) {
    return HookFailed(aTrans, asoConvertException(aException));
}

// Works without the HasEntries shortcut of the other hooks, because the record's stored BLOBs have
// to go even when nothing was edited.
uint32_t TqxCachingBlobHandler::AfterDelete(TqxBaseTransaction* aTrans, const uint8_t* aRecord) {
    TqxTimeoutNest nest;
    try {
        for (const int32_t field : cbhBlobFields) {
            const TqxBlobNr blobNr = qxRecordBlobNr(cbhFieldsDescriptor, field, aRecord);
            if (blobNr == 0)
                continue;
            TqxBlobCacheEntry entry;
            const bool removed =
                !Lookup(aTrans, field, blobNr, entry) || cbhCache->Remove(aTrans, blobNr);
            cbhBlobEngine.DeleteBlob(aTrans, blobNr);
            if (!removed)
                return HookFailed(aTrans, qxeGeneralBlobError);
        }
        return 0;
    } catch (...) {
        return HookFailed(aTrans, std::current_exception());
    }
}

// Settles created entries before the record is first stored: the BLOB is already in the main
// engine, so the number in the record is all it needs and the entry goes. Changed or deleted
// entries stand for BLOBs stored earlier, so here they are an error. A number of 0, or one for
// which FreeBlob returns true, leaves the field null.
uint32_t TqxCachingBlobHandler::BeforeInsert(TqxBaseTransaction* aTrans, uint8_t* aRecord) {
    if (!HasEntries(aTrans))
        return 0;
    TqxTimeoutNest nest;
    try {
        for (const int32_t field : cbhBlobFields) {
            if (cbhFieldsDescriptor.IsRecordFieldNull(field, aRecord))
                continue;
            const TqxBlobNr blobNr = qxRecordBlobNr(cbhFieldsDescriptor, field, aRecord);
            bool freed = false;
            TqxBlobCacheEntry entry;
            if (blobNr == 0) {
                freed = true;
            } else if (!Lookup(aTrans, field, blobNr, entry)) {
                freed = cbhBlobEngine.FreeBlob(aTrans, blobNr);
            } else if (entry.state == bcsCreated) {
                freed = cbhBlobEngine.FreeBlob(aTrans, blobNr);
                if (!cbhCache->Remove(aTrans, blobNr))
                    return HookFailed(aTrans, qxeGeneralBlobError);
            } else {
                return HookFailed(aTrans, qxeGeneralBlobError);
            }
            if (freed)
                cbhFieldsDescriptor.SetRecordFieldNull(field, aRecord, true);
        }
        return 0;
    } catch (...) {
        return HookFailed(aTrans, std::current_exception());
    }
}

uint32_t TqxCachingBlobHandler::BeforeModify(TqxBaseTransaction* aTrans, uint8_t* aNewRecord) {
    if (!HasEntries(aTrans))
        return 0;
    TqxTimeoutNest nest;
    try {
        for (const int32_t field : cbhBlobFields) {
            if (cbhFieldsDescriptor.IsRecordFieldNull(field, aNewRecord))
                continue;
            const TqxBlobNr blobNr = qxRecordBlobNr(cbhFieldsDescriptor, field, aNewRecord);
            bool setNull = false;
            TqxBlobCacheEntry entry;
            if (blobNr == 0) {
                setNull = true;
            } else if (!Lookup(aTrans, field, blobNr, entry)) {
                setNull = cbhBlobEngine.FreeBlob(aTrans, blobNr);
            } else if (entry.state == bcsCreated) {
                // Unlike in BeforeInsert, the entry stays when the BLOB is kept, because
                // ApplyModify demands a created entry for a new number.
                if (cbhBlobEngine.FreeBlob(aTrans, blobNr)) {
                    if (!cbhCache->Remove(aTrans, blobNr))
                        return HookFailed(aTrans, qxeGeneralBlobError);
                    setNull = true;
                }
            } else if (entry.state == bcsChanged) {
                // The copy is measured, because the stored BLOB still has its old content. If it
                // is empty the edit becomes a deletion: with BLOB 5 in both records, the new field
                // turns null and ApplyModify then gets 5 and 0 and deletes BLOB 5.
                uint32_t length = 0;
                if (const uint32_t code =
                        cbhCache->BlobEngine().GetBlobLength(aTrans, entry.cachedBlob, {}, length))
                    return HookFailed(aTrans, code);
                if (length == 0) {
                    cbhCache->Remove(aTrans, blobNr);
                    AddEntry(aTrans, blobNr, bcsDeleted, entry.fieldNo);
                    setNull = true;
                }
            } else {
                return HookFailed(aTrans, qxeGeneralBlobError);
            }
            if (setNull)
                cbhFieldsDescriptor.SetRecordFieldNull(field, aNewRecord, true);
        }
        return 0;
    } catch (...) {
        return HookFailed(aTrans, std::current_exception());
    }
}

// Compares the numbers in the stored and the new record: 5 and 8 is a replacement, 5 and 5 an edit
// in place or no edit, 5 and 0 a deletion, 0 and 8 a first BLOB, 0 and 0 nothing. An entry whose
// state does not fit the case gives qxeGeneralBlobError.
uint32_t TqxCachingBlobHandler::ApplyModify(TqxBaseTransaction* aTrans, int32_t aField,
                                            TqxBlobNr aStored, TqxBlobNr aNew) {
    TqxBlobCacheEntry stored;
    TqxBlobCacheEntry made;
    if (aStored != 0 && aNew != 0 && aStored != aNew) {
        // The record's BLOB was replaced: the old one deleted in this edit,
        // the new one made in it.
        if (!Lookup(aTrans, aField, aStored, stored) || stored.state != bcsDeleted ||
            !Lookup(aTrans, aField, aNew, made) || made.state != bcsCreated)
            return qxeGeneralBlobError;
        cbhBlobEngine.DeleteBlob(aTrans, aStored);
        if (!cbhCache->Remove(aTrans, aStored) || !cbhCache->Remove(aTrans, aNew))
            return qxeGeneralBlobError;
    } else if (aStored != 0 && aStored == aNew) {
        if (!Lookup(aTrans, aField, aNew, made))
            return 0;
        if (made.state != bcsChanged)
            return qxeGeneralBlobError;
        // Writes the copy over the stored BLOB, which keeps its number and is cut if it was
        // longer. The entry goes afterwards, since Remove also deletes the copy being read. The
        // copy holds content and no link, so no link handler is passed.
        if (const uint32_t code =
                qxBlobCopyContent({cbhCache->BlobEngine(), aTrans, nullptr, made.cachedBlob},
                                  cbhBlobEngine, aTrans, -1, aNew))
            return code;
        if (!cbhCache->Remove(aTrans, aNew))
            return qxeGeneralBlobError;
    } else if (aStored != 0) {
        if (!Lookup(aTrans, aField, aStored, stored))
            return 0;
        if (stored.state != bcsDeleted)
            return qxeGeneralBlobError;
        cbhBlobEngine.DeleteBlob(aTrans, aStored);
        if (!cbhCache->Remove(aTrans, aStored))
            return qxeGeneralBlobError;
    } else if (aNew != 0) {
        // The new BLOB already is in the main engine under its final number, so dropping the entry
        // completes it.
        if (!Lookup(aTrans, aField, aNew, made) || made.state != bcsCreated ||
            !cbhCache->Remove(aTrans, aNew))
            return qxeGeneralBlobError;
    }
    return 0;
}

// Needs the new record as BeforeModify left it, since that hook sets the nulls and the deleted
// entries that ApplyModify goes by. The first field that fails ends the loop, with earlier fields
// already applied.
uint32_t TqxCachingBlobHandler::AfterModify(TqxBaseTransaction* aTrans,
                                            const uint8_t* aStoredRecord,
                                            const uint8_t* aNewRecord) {
    if (!HasEntries(aTrans))
        return 0;
    TqxTimeoutNest nest;
    try {
        for (const int32_t field : cbhBlobFields)
            if (const uint32_t code = ApplyModify(
                    aTrans, field, qxRecordBlobNr(cbhFieldsDescriptor, field, aStoredRecord),
                    qxRecordBlobNr(cbhFieldsDescriptor, field, aNewRecord)))
                return HookFailed(aTrans, code);
        return 0;
    } catch (...) {
        return HookFailed(aTrans, std::current_exception());
    }
}
