#include "engine/server/blobs/qxsrBlobLinkHandler.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllSyncPortal.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"
#include "engine/server/tables/qxsrServerDatabase.h"

namespace {

// Leaves the portal's read lock however the reader leaves.
class TqxPortalRead {
public:
    explicit TqxPortalRead(std::atomic<TqxInternalReadWritePortal*>& aPortal) {
        TqxInternalReadWritePortal::CreateAndRead(aPortal);
        portal_ = aPortal.load(std::memory_order_acquire);
    }
    ~TqxPortalRead() { portal_->EndRead(); }
    TqxPortalRead(const TqxPortalRead&) = delete;
    TqxPortalRead& operator=(const TqxPortalRead&) = delete;
    TqxInternalReadWritePortal& Portal() const { return *portal_; }

private:
    TqxInternalReadWritePortal* portal_;
};

class TqxPortalWrite {
public:
    explicit TqxPortalWrite(TqxInternalReadWritePortal& aPortal) : portal_(aPortal) {
        portal_.BeginWrite();
    }
    ~TqxPortalWrite() { portal_.EndWrite(); }
    TqxPortalWrite(const TqxPortalWrite&) = delete;
    TqxPortalWrite& operator=(const TqxPortalWrite&) = delete;

private:
    TqxInternalReadWritePortal& portal_;
};

// A link's BLOB may itself be a link; a chain deeper than this is damage (a
// link of a damaged table that leads back to itself would otherwise recurse
// until the stack runs out).
constexpr int32_t kMaxLinkDepth = 32;
// The links this thread is following, one inside the other.
thread_local int32_t gLinkDepth = 0;

class TqxLinkDepth {
public:
    TqxLinkDepth() { ++gLinkDepth; }
    ~TqxLinkDepth() { --gLinkDepth; }
    TqxLinkDepth(const TqxLinkDepth&) = delete;
    TqxLinkDepth& operator=(const TqxLinkDepth&) = delete;
    bool TooDeep() const { return gLinkDepth > kMaxLinkDepth; }
};

} // namespace

TqxBlobLinkHandler::TqxBlobLinkHandler(TqxServerDatabase* aDatabase)
    : TqxBaseBlobLinkHandler(aDatabase), blhDatabase(aDatabase) {}

TqxBlobLinkHandler::~TqxBlobLinkHandler() {
    if (blhBlobCursors) {
        for (int32_t i = blhBlobCursors->Count() - 1; i >= 0; --i) {
            const std::u16string name = blhBlobCursors->Strings(i);
            TqxSqlAbstractCursor* cursor = Cached(name, true);
            if (cursor == nullptr)
                continue;
            blhBlobCursors->Delete(blhBlobCursors->IndexOfObject(cursor));
            cursor->SetOnRequestClose(nullptr);
            try {
                cursor->Free();
            } catch (...) {
                asoConvertException(std::current_exception());
            }
        }
    }
    delete blhPortal.exchange(nullptr);
}

uint32_t TqxBlobLinkHandler::OpenCursor(std::u16string_view aTableName,
                                        TqxSqlAbstractCursor*& aCursor) {
    TqxAbstractCursor* opened = nullptr;
    if (const uint32_t code =
            blhDatabase->sdCursorOpen(opened, aTableName, u"", false, omReadOnly, smShared, false,
                                      blhDatabase->Timeout(), false))
        return code;
    aCursor = dynamic_cast<TqxSqlAbstractCursor*>(opened);
    if (aCursor == nullptr) {
        TqxAbstractServerObject::Free(opened);
        return qxeInvalidHandle;
    }
    if (!blhBlobCursors) {
        blhBlobCursors = std::make_unique<TStringList>();
        blhBlobCursors->SetSorted(true);
        blhBlobCursors->SetDuplicates(dupError);
    }
    blhBlobCursors->AddObject(aTableName, aCursor);
    blhCursorIds[aCursor] = aCursor->RemoteID();
    aCursor->SetOnRequestClose([this](TqxSqlAbstractCursor& aSender) { Forget(aSender); });
    return 0;
}

template <class Work>
uint32_t TqxBlobLinkHandler::WithCursor(std::u16string_view aTableName, Work&& aWork) {
    const TqxLinkDepth depth;
    if (depth.TooDeep())
        return EqxBaseException::qxSetMessage(
            qxeCorruptFile, u"BLOB links lead through more than 32 links: the chain is damaged.");
    TqxPortalRead read(blhPortal);
    TqxSqlAbstractCursor* cursor = Cached(aTableName, false);
    if (cursor == nullptr) {
        TqxPortalWrite write(read.Portal());
        // Another thread may have opened it while this one waited.
        cursor = Cached(aTableName, true);
        if (cursor == nullptr)
            if (const uint32_t code = OpenCursor(aTableName, cursor))
                return code;
    }
    return aWork(*cursor);
}

void TqxBlobLinkHandler::Forget(TqxSqlAbstractCursor& aCursor) {
    // The table's idle check asks on the engine's clean-up thread, which
    // holds the table's cursor padlock and may only try further locks. The
    // session lock is borrowed only while the session is idle (else the
    // cursor stays, the table stays open), without refusing the session's
    // own thread meanwhile; while it is held no reader of the session is
    // inside the portal, so taking it for writing cannot wait.
    const IqxSimpleLockRef lock(aCursor.SessionLock());
    if (!lock->TryBorrow())
        return;
    TqxInternalReadWritePortal::CreateAndWrite(blhPortal);
    const int32_t index = blhBlobCursors ? blhBlobCursors->IndexOfObject(&aCursor) : -1;
    if (index >= 0) {
        blhBlobCursors->Delete(index);
        blhCursorIds.erase(&aCursor);
    }
    blhPortal.load(std::memory_order_acquire)->EndWrite();
    if (index >= 0) {
        aCursor.SetOnRequestClose(nullptr);
        try {
            aCursor.Free();
        } catch (...) {
            asoConvertException(std::current_exception());
        }
    }
    lock->EndBorrow();
}

TqxSqlAbstractCursor* TqxBlobLinkHandler::Cached(std::u16string_view aTableName, bool aDropStale) {
    int32_t index = 0;
    if (blhBlobCursors == nullptr || !blhBlobCursors->Find(aTableName, index))
        return nullptr;
    auto* cursor = static_cast<TqxSqlAbstractCursor*>(blhBlobCursors->Objects(index));
    const auto id = blhCursorIds.find(cursor);
    for (TqxAbstractCursor* each = blhDatabase->CursorsHead(); each; each = each->DatabaseNext())
        if (each == cursor && !each->Destroying() && id != blhCursorIds.end() &&
            each->RemoteID() == id->second)
            return cursor;
    if (aDropStale) {
        blhBlobCursors->Delete(index);
        if (id != blhCursorIds.end())
            blhCursorIds.erase(id);
    }
    return nullptr;
}

uint32_t TqxBlobLinkHandler::BlobLinkRead(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                                          uint32_t aOffset, uint32_t aLen, TStream& aStream) {
    // The field is not known here: -1 stands for any.
    return WithCursor(aTableName, [&](TqxSqlAbstractCursor& aCursor) {
        return aCursor.sbcBlobRead(-1, aBlobNr, aOffset, aLen, aStream, false);
    });
}

uint32_t TqxBlobLinkHandler::BlobLinkGetLength(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                                               uint32_t& aLength) {
    aLength = 0;
    return WithCursor(aTableName, [&](TqxSqlAbstractCursor& aCursor) {
        return aCursor.sbcBlobGetLength(-1, aBlobNr, aLength, false);
    });
}

int32_t TqxBlobLinkHandler::CursorCount() {
    TqxPortalRead read(blhPortal);
    return blhBlobCursors ? blhBlobCursors->Count() : 0;
}
