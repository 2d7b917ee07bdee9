// The database's BLOB link handler: reads the BLOBs that BLOB links of the
// database's tables point to, in other tables of the same database.
//
// It keeps one read-only, shared cursor per linked table, opened on first
// need and kept for later reads; a cursor the table asks to close (its idle
// check) leaves the cache and is freed. A read-write portal guards the
// cache: reads share it, opening or forgetting a cursor writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "engine/server/blobs/qxsrBlobHandlerBase.h"

class TStringList;
class TqxInternalReadWritePortal;
class TqxServerDatabase;
class TqxSqlAbstractCursor;

class TqxBlobLinkHandler final : public TqxBaseBlobLinkHandler {
    QX_CLASS(TqxBlobLinkHandler, TqxBaseBlobLinkHandler)
public:
    // aDatabase opens the cursors, with its time-out, and is the parent.
    explicit TqxBlobLinkHandler(TqxServerDatabase* aDatabase);
    // Frees every cached cursor (failures are converted and dropped).
    ~TqxBlobLinkHandler() override;

    uint32_t BlobLinkRead(std::u16string_view aTableName, TqxBlobNr aBlobNr, uint32_t aOffset,
                          uint32_t aLen, TStream& aStream) override;
    uint32_t BlobLinkGetLength(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                               uint32_t& aLength) override;

    // The number of cached cursors.
    int32_t CursorCount();

private:
    // aWork with the cursor of aTableName, under the portal's read lock; the
    // cursor is opened and cached when there is none. The open's failure is
    // the answer. A link followed inside more than 32 others on this thread
    // (a chain of a damaged table that leads back to itself) answers
    // qxeCorruptFile without reading.
    template <class Work>
    uint32_t WithCursor(std::u16string_view aTableName, Work&& aWork);
    // Opens and caches the cursor of aTableName (the caller writes).
    uint32_t OpenCursor(std::u16string_view aTableName, TqxSqlAbstractCursor*& aCursor);
    // A cursor its table asks to close: out of the cache, then freed.
    void Forget(TqxSqlAbstractCursor& aCursor);
    // The cached cursor of aTableName while the database still lists it
    // (a table that goes frees its cursors without asking); else nullptr,
    // and with aDropStale (the caller writes) the stale entry goes.
    TqxSqlAbstractCursor* Cached(std::u16string_view aTableName, bool aDropStale);

    std::atomic<TqxInternalReadWritePortal*> blhPortal{nullptr};
    TqxServerDatabase* blhDatabase;
    // Table name -> cursor; names compared without regard to case.
    std::unique_ptr<TStringList> blhBlobCursors;
    // Each cached cursor's id: a later cursor at a freed one's address is
    // another cursor.
    std::map<const TqxSqlAbstractCursor*, TqxBaseID> blhCursorIds;
};
