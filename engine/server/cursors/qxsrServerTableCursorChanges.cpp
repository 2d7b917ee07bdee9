// Record changes through a table cursor: insert, modify, delete, batch
// insert, delete-all and the auto-increment value.
//
// Every change takes, in this order, and gives back in reverse:
//
//   insert guard or record lock    the table's lock container
//   a transaction level of its own when no transaction runs, when the
//                                  cursor asks for nested levels, or (for
//                                  inserts and modifies) its BLOB handler does
//   the exclusive content lock     the transaction's link to the table
//
// A level of its own commits when the change stood and rolls back otherwise.
// In the client's own transaction there is no level to roll back: a change
// that fails after it wrote is taken back here (the record's keys and the
// record for an insert, the keys and the stored record for a modify, the
// auto-increment value given back), so that the transaction stays usable;
// where that is not possible (an engine failed half-way, an undo failed, or
// extenders already saw the change) the transaction is marked corrupted and
// only a rollback remains. The record lock of a change goes back into the
// transaction, which then owns the table's changes until it ends.
#include <algorithm>
#include <cstring>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdEngineExtender.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sd/keys/qxsdValidationEngine.h"
#include "engine/server/blobs/qxsrBlobHandlerPassthrough.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

namespace {

// Records between two deadline checks of a delete-all / a batch insert.
constexpr uint32_t kDeleteCheckEvery = 500;
constexpr uint32_t kBatchCheckEvery = 100;

// A transaction level a change starts for itself: rolled back unless it was
// committed.
class TqxOwnLevel {
public:
    explicit TqxOwnLevel(TqxServerBaseCursor& aCursor) : cursor_(aCursor) {}
    ~TqxOwnLevel() { Rollback(); }
    TqxOwnLevel(const TqxOwnLevel&) = delete;
    TqxOwnLevel& operator=(const TqxOwnLevel&) = delete;

    // Fail-safe and snapshot off (a folder that forces fail-safe still
    // does), and no level nested inside it.
    uint32_t Start() {
        TqxServerTransContext* context = cursor_.sbcTransContext();
        if (context == nullptr)
            return qxeNoTransactionInProgress;
        nested_ = context->Transaction() != nullptr;
        const uint32_t code = context->stcTransactionStart(false, false, false, true, false);
        started_ = code == 0;
        return code;
    }
    // A level whose commit is refused stays to be rolled back.
    uint32_t Commit() {
        if (!started_)
            return 0;
        const uint32_t code = cursor_.sbcTransContext()->stcTransactionCommit();
        started_ = code != 0;
        return code;
    }
    // True when a level was rolled back.
    bool Rollback() {
        if (!started_)
            return false;
        started_ = false;
        // A deadlock rolled back the client's levels with this one: the
        // client's own rollback ends the transaction, as it would have
        // without this level.
        TqxServerTransaction* trans = cursor_.sbcTrans();
        if (nested_ && trans && trans->Ended())
            return true;
        cursor_.sbcTransContext()->stcTransactionRollback();
        return true;
    }

private:
    TqxServerBaseCursor& cursor_;
    bool started_ = false;
    // Started inside the client's transaction.
    bool nested_ = false;
};

// Which changes run in a transaction level of their own: those of a cursor
// outside a transaction or asking for nested levels, inserts and modifies
// also when the BLOB handler asks, and some always.
enum TqxLevelNeed : uint8_t { lnWhenAsked, lnOrBlobHandler, lnAlways };

// How a change's frame ended.
struct TqxChangeFrame {
    // The exclusive content lock was taken.
    bool content = false;
    // A level of its own was rolled back.
    bool rolledBack = false;
};

// The frame of every change: its level, the exclusive content lock around
// aWork (given whether the level is its own), the commit of the level or
// its rollback.
template <class Work>
uint32_t runChange(TqxServerTableCursor& aCursor, TqxLevelNeed aNeed, TqxChangeFrame& aFrame,
                   Work&& aWork) {
    TqxOwnLevel level(aCursor);
    uint32_t result;
    try {
        const bool own = aNeed == lnAlways || aCursor.UseNestedTransaction() ||
                         aCursor.sbcTrans() == nullptr ||
                         (aNeed == lnOrBlobHandler && aCursor.BlobHandler().NeedNested());
        result = own ? level.Start() : 0;
        if (result == 0) {
            result = aCursor.sbcBeginContentLock(true, false);
            aFrame.content = result == 0;
            if (aFrame.content) {
                try {
                    result = aWork(own);
                } catch (...) {
                    result = aCursor.asoConvertException(std::current_exception());
                }
                aCursor.sbcEndContentLock();
            }
        }
        if (result == 0)
            result = level.Commit();
    } catch (...) {
        result = aCursor.asoConvertException(std::current_exception());
    }
    if (result != 0)
        aFrame.rolledBack = level.Rollback();
    return result;
}

// Data of the running transaction changed in a way that cannot be taken
// back: only its rollback remains.
void markCorrupted(TqxServerBaseCursor& aCursor) {
    if (TqxServerTransContext* context = aCursor.sbcTransContext())
        context->stcTransactionMarkCorrupted();
}

bool autoIncIsUnset(TqxFieldsDescriptor& aFields, int32_t aField, const uint8_t* aRecord) {
    if (aFields.IsRecordFieldNull(aField, aRecord))
        return true;
    return aFields.fsdGetFieldByIndexAsVariant(aRecord, aField).AsInt64() == 0;
}

// Reads exactly aCount bytes or fails with the batch's stream code.
void readExactly(TStream& aStream, void* aBuffer, int64_t aCount) {
    if (aCount < 0 || aStream.Read(aBuffer, int32_t(aCount)) != aCount)
        throw EqxBaseException(qxeIncompatibleStream);
}

uint32_t readLE32(TStream& aStream) {
    uint8_t bytes[4];
    readExactly(aStream, bytes, 4);
    return qxGetLE32(bytes);
}

// The entries of a batch one after another from the stream's position: each
// a 32-bit size and that many bytes, the record first. A size that leaves
// the record short or runs past the stream's end is refused. A stream in
// memory (every batch a statement writes) is read where its bytes lie,
// without a call of the stream per read; any other through its reads.
class TBatchEntries {
public:
    TBatchEntries(TStream& aStream, int64_t aRecordLength)
        : stream_(aStream), memory_(dynamic_cast<TqxCustomMemoryStream*>(&aStream)),
          end_(aStream.Size()), next_(aStream.Position()), recordLength_(aRecordLength) {}

    // The next entry's record into aRecord; the stream's position is left
    // anywhere (Skip puts it after the last entry read).
    void Next(uint8_t* aRecord) {
        const int64_t entry = next_;
        const uint8_t* bytes =
            memory_ != nullptr && entry >= 0 && end_ - entry >= 4 ? memory_->Memory() + entry
                                                                   : nullptr;
        int64_t size;
        if (bytes != nullptr) {
            size = qxGetLE32(bytes);
        } else {
            stream_.SetPosition(entry);
            size = readLE32(stream_);
        }
        if (size < recordLength_ || size > end_ - entry - 4)
            throw EqxBaseException(qxeIncompatibleStream);
        if (bytes != nullptr)
            std::memcpy(aRecord, bytes + 4, size_t(recordLength_));
        else
            readExactly(stream_, aRecord, recordLength_);
        next_ = entry + 4 + size;
    }
    // The stream's position after the last entry read.
    void Skip() { stream_.SetPosition(next_); }

private:
    TStream& stream_;
    TqxCustomMemoryStream* const memory_;
    const int64_t end_;
    int64_t next_;
    const int64_t recordLength_;
};

// What a failed delete puts back on a path of a cursor standing on no index
// (a delete by record numbers): a few plain fields and no key, kept by the
// delete instead of a copy of the path.
void restorePlainPath(TqxBaseIndexPath& aPath, TqxRefNr aRefNr, TqxIndexPathPosition aPosition,
                      bool aKeyValid, bool aDeleted) {
    if (aPath.bipIndexEngine != nullptr)
        return;
    aPath.RefNr = aRefNr;
    aPath.Position = aPosition;
    aPath.KeyValid = aKeyValid;
    aPath.Deleted = aDeleted;
}

} // namespace

// ---- shared steps ------------------------------------------------------------------------

TqxBaseBlobHandler& TqxServerTableCursor::BlobHandler() {
    // A rollback may bring back cache entries that a post had used up, so
    // that the next post would write the rolled-back change: the client's
    // rollback ends the edit's cached changes. A handler that caches
    // nothing (also the one of a table without BLOB fields) has nothing to
    // end: it is asked for several times in every change.
    if (stcCacheBlobs && !(stcBlobHandler && stcBlobHandlerHoldsNothing)) {
        const TqxServerTransContext* context = sbcTransContext();
        const uint64_t rollbacks = context ? context->ClientRollbacks() : 0;
        if (rollbacks != stcBlobHandlerRollbacks) {
            stcBlobHandlerRollbacks = rollbacks;
            stcBlobHandler.reset();
        }
    }
    if (!stcBlobHandler) {
        TqxServerBaseTable& table = *stcTable;
        stcBlobHandler.reset(qxCreateBlobHandler(this, *table.sbtFieldsDescriptor,
                                                 stcBlobLinkHandler(), table.sbtBlobEngine.get(),
                                                 stcCacheBlobs, this));
        stcBlobHandlerHoldsNothing =
            dynamic_cast<TqxNullBlobHandler*>(stcBlobHandler.get()) != nullptr;
    }
    return *stcBlobHandler;
}

uint32_t TqxServerTableCursor::sbcCheckTransactionState() {
    TqxServerTransaction* trans = sbcTrans();
    if (trans && trans->Has(tsSnapshot)) {
        // Only a temporary table on disk is written in a snapshot.
        const TqxServerRootTable& root = *stcTable->sbtRoot;
        const TqxFileAttributes attributes =
            root.srtFiles.empty() ? 0 : root.srtFiles.front()->fiAttributes;
        if (!qxfaHas(attributes, qxfaTemporary) || qxfaHas(attributes, qxfaMemTable))
            return qxeTableReadOnly;
    }
    // The base class's check, with the transaction already looked up.
    return trans ? trans->CheckState() : 0;
}

uint32_t TqxServerTableCursor::AcquireInsertGuard(bool& aAcquired) {
    aAcquired = false;
    if (stcShareMode == smExclusive)
        return 0;
    // The table's content is the transaction's and no cursor holds a lock
    // on it: the guard would be granted and given back, changing nothing (a
    // prepared INSERT run for each row of a transaction asked at each row).
    if (ChangeNeedsNoRecordLock())
        return 0;
    LockFailureReason().Clear();
    TqxBaseTransaction* trans = Trans();
    if (stcTable->sbtLocks.TryNewRecordLock(trans, this, stcSelfRefNr)) {
        aAcquired = true;
        return 0;
    }
    const TqxLockResult result =
        stcTable->sbtLocks.GetRecordLock(trans, this, &LockFailureReason(), false, stcSelfRefNr);
    aAcquired = result == lrGrantedNew;
    return qxLockGranted(result) ? 0u : sbcLockFailureResult(qxeFileLocked);
}

void TqxServerTableCursor::ReleaseInsertGuard(bool aAcquired) {
    if (aAcquired)
        stcTable->sbtLocks.ReleaseRecordLock(this, nullptr, stcSelfRefNr);
}

std::unique_ptr<TqxBaseIndexPath>
TqxServerTableCursor::CopyPath(std::unique_ptr<TqxBaseIndexPath>& aKept) {
    std::unique_ptr<TqxBaseIndexPath> copy = std::move(aKept);
    if (copy && copy->bipIndexEngine == stcIndexPath->bipIndexEngine)
        copy->Assign(*stcIndexPath);
    else
        copy = stcIndexPath->Duplicate();
    return copy;
}

void TqxServerTableCursor::KeepPath(std::unique_ptr<TqxBaseIndexPath>& aKept,
                                    std::unique_ptr<TqxBaseIndexPath> aCopy) {
    if (aCopy->bipIndexEngine == stcIndexPath->bipIndexEngine)
        aKept = std::move(aCopy);
}

uint32_t TqxServerTableCursor::LockForChange(TqxRefNr aRefNr, uint32_t aRefusal, bool& aAcquired) {
    LockFailureReason().Clear();
    // Still held since the locked read of the record: the ask would answer
    // that it is (granted before, so not released by the change).
    const ReadLock& read = stcReadLock;
    if (read.valid && read.refNr == aRefNr && read.owner == RecordLockOwner() &&
        read.stamp == stcTable->sbtLocks.RecordLockStamp()) {
        aAcquired = false;
        return 0;
    }
    const TqxLockResult result =
        stcTable->sbtLocks.GetRecordLock(Trans(), RecordLockOwner(), &LockFailureReason(), false,
                                         aRefNr);
    aAcquired = result == lrGrantedNew;
    return qxLockGranted(result) ? 0u : sbcLockFailureResult(aRefusal);
}

bool TqxServerTableCursor::ChangeNeedsNoRecordLock() {
    if (UseNestedTransaction())
        return false;
    return stcTable->sbtLocks.ChangeNeedsNoRecordLock(sbcTrans(), stcNoLockKnown);
}

void TqxServerTableCursor::ReleaseChangeLock(TqxRefNr aRefNr, bool aIntoTransaction) {
    stcTable->sbtLocks.ReleaseRecordLock(RecordLockOwner(), aIntoTransaction ? Trans() : nullptr,
                                         aRefNr);
}

uint32_t TqxServerTableCursor::NotifyExtenders(TqxEngineAction aAction, bool aBefore,
                                               TqxVarRecs aArgs) {
    if (TqxBaseRefIntegrityEngine* refInt = RefIntEngine()) {
        uint32_t code;
        TimeoutNestEnter();
        try {
            code = refInt->Notify(aAction, aBefore, aArgs);
        } catch (...) {
            code = asoConvertException(std::current_exception());
        }
        TimeoutNestLeave();
        if (code != 0)
            return code;
    }
    return TqxServerBaseCursor::NotifyExtenders(aAction, aBefore, aArgs);
}

uint32_t TqxServerTableCursor::NotifyChangeToAll(TqxEngineAction aAction, bool aBefore,
                                                 std::initializer_list<TqxVarRec> aArgs) {
    try {
        return NotifyExtenders(aAction, aBefore, aArgs);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTableCursor::CheckStaysVisible(const uint8_t* aRecord) {
    if (stcIndexEngine) {
        const uint32_t built =
            stcIndexEngine->bieKeyEngine->BuildKey(aRecord, stcKeyBuffer.data(), 0, false);
        if (built == 1)
            return qxeRecordLockFailed;
        if (built != 0)
            return built;
        if (BeforeRange(stcKeyBuffer.data()) || AfterRange(stcKeyBuffer.data()))
            return qxeRecordLockFailed;
        if (KeyFilter() && KeyFilter()->Active() &&
            !KeyFilter()->MatchesBuffer(stcKeyBuffer.data()))
            return qxeRecordLockFailed;
    }
    if (Filter() && Filter()->Active() && !Filter()->MatchesBuffer(aRecord))
        return qxeRecordLockFailed;
    return 0;
}

uint32_t TqxServerTableCursor::ReadStoredForChange() {
    TqxBaseIndexPath& path = *stcIndexPath;
    if (stcIndexEngine)
        stcIndexEngine->ValidateIndexPath(Trans(), path);
    if (const uint32_t code = path.CheckCurrentState())
        return code;
    if (KeyFilter() && KeyFilter()->Active() &&
        !(path.KeyValid && KeyFilter()->MatchesBuffer(path.Key.data())))
        return qxeNoCurrentRecord;
    // The record as the locked read before found it, while no block of its
    // file has changed since (the change count moves with every block made
    // writable, committed or rolled back, by any transaction).
    const TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
    KeptRead& kept = stcKeptRead;
    if (kept.valid && kept.refNr == path.RefNr && kept.trans == Trans() &&
        kept.record.size() == records.breRecordLength &&
        kept.changes == records.breDataFile->baFile->fiChanges.load(std::memory_order_acquire))
        std::memcpy(sbcRecordBuffer, kept.record.data(), kept.record.size());
    else
        ReadRecord(path.RefNr, sbcRecordBuffer);
    kept.valid = false;
    if (Filter() && Filter()->Active()) {
        sbcBeginReadOrgOverride();
        bool passes = false;
        try {
            passes = Filter()->MatchesBuffer(sbcRecordBuffer);
        } catch (...) {
            sbcEndReadOrgOverride();
            throw;
        }
        sbcEndReadOrgOverride();
        if (!passes)
            return qxeNoCurrentRecord;
    }
    return 0;
}

bool TqxServerTableCursor::UndoInsert(TqxRefNr aRefNr, const uint8_t* aRecord, bool aKeysInserted) {
    try {
        if (aKeysInserted && stcTable->sbtIndicesEngine &&
            stcTable->sbtIndicesEngine->DeleteKeys(Trans(), aRefNr, aRecord, nullptr) != 0)
            return false;
        stcTable->sbtRecordEngine->DeleteRecord(Trans(), aRefNr);
        return true;
    } catch (...) {
        asoConvertException(std::current_exception());
        return false;
    }
}

// ---- insert ------------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecordInsert(TqxLockType aLockType,
                                               TqxInsertOptions aInsertOptions, uint8_t* aData) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    // An insert with a lock is kept out of a run of inserts: the run's keys
    // are written first.
    if (stcInsertRun && aLockType != qxltNoLock)
        if (const uint32_t code = sacEndInsertRun())
            return code;
    bool guard = false;
    if (const uint32_t code = AcquireInsertGuard(guard))
        return code;
    // Held here while the insert runs (an extender may insert through this
    // cursor again), kept for the next insert while the index stays.
    std::unique_ptr<TqxBaseIndexPath> saved = std::move(stcSavedPath);
    if (saved)
        saved->Assign(*stcIndexPath);
    else
        saved = stcIndexPath->Duplicate();
    uint32_t generated = 0;
    const size_t runBefore = stcInsertRun ? stcInsertRun->refNrs.size() : 0;
    TqxChangeFrame frame;
    const uint32_t result = runChange(*this, lnOrBlobHandler, frame, [&](bool aOwnLevel) {
        return InsertInContent(aLockType, aInsertOptions, aData, aOwnLevel, generated);
    });
    if (result != 0 && stcInsertRun && stcInsertRun->refNrs.size() > runBefore) {
        // The record is gone, its keys are in the builder.
        stcInsertRun->refNrs.resize(runBefore);
        stcInsertRun->broken = true;
    }
    if (result == 0) {
        ApplyRangeRule();
    } else {
        stcIndexPath->Assign(*saved);
        if (generated != 0)
            stcTable->sbtFieldsDescriptor->SetRecordFieldNull(stcTable->sbtAutoIncField, aData,
                                                              true);
    }
    ReleaseInsertGuard(guard);
    if (saved->bipIndexEngine == stcIndexPath->bipIndexEngine)
        stcSavedPath = std::move(saved);
    return result;
}

uint32_t TqxServerTableCursor::InsertInContent(TqxLockType aLockType,
                                               TqxInsertOptions aInsertOptions, uint8_t* aData,
                                               bool aOwnLevel, uint32_t& aGenerated) {
    TqxServerBaseTable& table = *stcTable;
    TqxFieldsDescriptor& fields = *table.sbtFieldsDescriptor;
    TqxServerTransaction* trans = sbcTrans();
    // What the client's transaction holds of this insert so far.
    enum { kNothing, kAdded, kKeyed, kUnknown } written = kNothing;
    TqxRefNr refNr = 0;
    uint32_t result;
    try {
        if (aInsertOptions.Contains(ioSetDefault) && DefaultValueHandler())
            DefaultValueHandler()->SetDefaultValuesInsert(aData);
        if (aInsertOptions.Contains(ioSetAutoInc) && table.sbtAutoIncField >= 0 &&
            table.sbtAutoIncEngine && autoIncIsUnset(fields, table.sbtAutoIncField, aData)) {
            written = kUnknown;
            aGenerated = table.sbtAutoIncEngine->NextAutoIncValue(trans);
            written = kNothing;
            fields.fsdSetFieldByIndexAsVariant(aData, table.sbtAutoIncField,
                                               TqxVariant(aGenerated));
        }
        result = BlobHandler().BeforeInsert(trans, aData);
        const int64_t noRefNr = 0;
        if (result == 0)
            result = NotifyChange(eaRecordInsert, true,
                                  {int64_t(aLockType), static_cast<const void*>(aData),
                                   static_cast<const void*>(&noRefNr)});
        if (result == 0) {
            table.sbtInitRecRev(aData);
            if (aInsertOptions.Contains(ioValidate) && ValidationsHandler())
                ValidationsHandler()->ValidateRecord(nullptr, aData);
            if (aLockType != qxltNoLock)
                result = CheckStaysVisible(aData);
        }
        if (result == 0) {
            written = kUnknown;
            if (stcInsertRun && stcInsertRun->appender && aLockType == qxltNoLock && !aOwnLevel)
                stcInsertRun->appender->Add(refNr, aData);
            else
                table.sbtRecordEngine->AddRecord(trans, refNr, aData);
            written = kAdded;
            TqxBaseIndexPath& path = *stcIndexPath;
            // A level of its own could take back the emptied root the
            // builder counts on: the run starts in the client's level.
            if (table.sbtIndicesEngine && stcInsertRun && aLockType == qxltNoLock && !aOwnLevel &&
                !stcInsertRun->builder)
                StartInsertRun(trans);
            if (table.sbtIndicesEngine && stcInsertRun && stcInsertRun->builder) {
                // The keys wait in the run's builder; the indices are not
                // touched, so taking the insert back is taking the record.
                written = kUnknown;
                result = stcInsertRun->builder->InsertKey(refNr, aData, trans);
                if (result == 0)
                    stcInsertRun->refNrs.push_back(refNr);
                else
                    stcInsertRun->broken = true;
                written = kAdded;
            } else if (table.sbtIndicesEngine) {
                written = kUnknown;
                // A refusal takes back the keys it had written.
                result = table.sbtIndicesEngine->InsertKeys(trans, refNr, aData, &path);
                written = result == 0 ? kKeyed : kAdded;
            }
            if (result == 0 && !stcIndexEngine) {
                path.RefNr = refNr;
                path.Position = ippOnKey;
                path.Deleted = false;
            }
            if (result == 0 && FulltextEngine()) {
                written = kUnknown;
                result = FulltextEngine()->UpdateIndex(trans, nullptr, 0, aData, refNr);
                if (result == 0)
                    written = kKeyed;
            }
        }
        if (result == 0 && aLockType != qxltNoLock) {
            TqxBaseIndexPath& path = *stcIndexPath;
            LockFailureReason().Clear();
            if (!path.IsOnKey() || !qxLockGranted(stcTable->sbtLocks.GetRecordLock(
                                       trans, this, &LockFailureReason(), true, refNr)))
                result = sbcLockFailureResult(qxeRecordLockFailed);
        }
        if (result == 0) {
            // Extenders have seen the record: it can no longer be taken back.
            written = kUnknown;
            result = NotifyChange(eaRecordInsert, false,
                                  {int64_t(aLockType), static_cast<const void*>(aData),
                                   static_cast<const void*>(&refNr)});
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result == 0 || aOwnLevel)
        return result;
    // The client's transaction: take back what this insert wrote.
    bool undone = written != kUnknown;
    if (undone && written != kNothing)
        undone = UndoInsert(refNr, aData, written == kKeyed);
    if (undone && aGenerated != 0)
        undone = sbcAutoIncSetDirect(aGenerated - 1) == 0;
    if (!undone)
        markCorrupted(*this);
    return result;
}

// ---- modify ------------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecordModify(uint8_t* aData, bool aReleaseLock) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    TqxBaseIndexPath& path = *stcIndexPath;
    uint32_t result = 0;
    try {
        if (DefaultValueHandler())
            DefaultValueHandler()->SetDefaultValuesModify(aData);
        if (!aReleaseLock)
            result = CheckStaysVisible(aData);
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result == 0)
        result = path.CheckCurrentState();
    if (result != 0)
        return result;
    return ModifyUnderLock(aData, aReleaseLock, qxeRecordLockFailed, nullptr);
}

uint32_t TqxServerTableCursor::sacModifyByID(int64_t aRefNr, uint8_t* aData,
                                             const TqxRecordMaker& aMake) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    sacSetRefNr(aRefNr);
    if (const uint32_t code = stcIndexPath->CheckCurrentState())
        return code;
    // A record held elsewhere answers as the locked read would.
    return ModifyUnderLock(aData, true, qxeRecordLocked, &aMake);
}

uint32_t TqxServerTableCursor::ModifyUnderLock(uint8_t* aData, bool aReleaseLock,
                                               uint32_t aRefusal, const TqxRecordMaker* aMake) {
    const TqxRefNr refNr = stcIndexPath->RefNr;
    // A change that gives its lock back at its end goes without it where
    // a delete does (see sbcRecordDelete): the table's content is the
    // transaction's and no cursor holds a lock on it, so the lock would be
    // granted and given back into the transaction, changing nothing.
    const bool unlocked = aReleaseLock && ChangeNeedsNoRecordLock();
    bool acquired = false;
    if (!unlocked)
        if (const uint32_t code = LockForChange(refNr, aRefusal, acquired))
            return code;
    std::unique_ptr<TqxBaseIndexPath> saved = CopyPath(stcSavedPath);
    TqxChangeFrame frame;
    const uint32_t result = runChange(*this, lnOrBlobHandler, frame, [&](bool aOwnLevel) {
        return ModifyInContent(aData, aReleaseLock, aOwnLevel, aMake);
    });
    if (result != 0)
        stcIndexPath->Assign(*saved);
    KeepPath(stcSavedPath, std::move(saved));
    // A lock kept by request stays with the cursor.
    if (!unlocked &&
        (acquired ? (result != 0 || aReleaseLock) : (result == 0 && aReleaseLock)))
        ReleaseChangeLock(refNr, frame.content && !frame.rolledBack);
    return result;
}

uint32_t TqxServerTableCursor::MakeFromStored(uint8_t* aData, const TqxRecordMaker& aMake) {
    std::memcpy(aData, sbcRecordBuffer, stcTable->sbtRecordEngine->breRecordLength);
    NotifyRecordGet(qxltWriteLock, aData);
    const uint32_t made = aMake(aData);
    if (made == 0 && DefaultValueHandler())
        DefaultValueHandler()->SetDefaultValuesModify(aData);
    return made;
}

uint32_t TqxServerTableCursor::ModifyInContent(uint8_t* aData, bool aReleaseLock, bool aOwnLevel,
                                               const TqxRecordMaker* aMake) {
    TqxServerBaseTable& table = *stcTable;
    TqxServerTransaction* trans = sbcTrans();
    TqxBaseIndexPath& path = *stcIndexPath;
    // The stored record, in sbcRecordBuffer from the read on.
    uint8_t* const stored = sbcRecordBuffer;
    enum { kNothing, kUpdated, kKeyed, kUnknown } written = kNothing;
    TqxRefNr refNr = path.RefNr;
    uint32_t result;
    try {
        result = ReadStoredForChange();
        refNr = path.RefNr;
        if (result == 0 && aMake)
            result = MakeFromStored(aData, *aMake);
        if (result == 0)
            result = table.sbtCheckRecRev(stored, aData);
        if (result == 0)
            result = BlobHandler().BeforeModify(trans, aData);
        if (result == 0)
            result =
                NotifyChange(eaRecordModify, true,
                             {static_cast<const void*>(aData), static_cast<const void*>(stored),
                              aReleaseLock, static_cast<const void*>(&refNr)});
        if (result == 0) {
            written = kUnknown;
            // A run of changes keeps the block it writes for the next
            // record's read and change.
            if (stcChangeRun)
                table.sbtRecordEngine->UpdateRecordKept(trans, refNr, aData, stcKeptRecordBlock);
            else
                table.sbtRecordEngine->UpdateRecord(trans, refNr, aData, nullptr);
            written = kUpdated;
            // Validation reads the table as changed.
            if (ValidationsHandler())
                ValidationsHandler()->ValidateRecord(stored, aData);
            // Only a range or a filter of the cursor can leave the changed
            // record out of its view: only then is the path before the
            // change needed again.
            const bool mayLeaveView =
                (stcIndexEngine && (stcRangeStart.riValid || stcRangeEnd.riValid)) || Filter() ||
                KeyFilter();
            std::unique_ptr<TqxBaseIndexPath> before =
                mayLeaveView ? CopyPath(stcBeforePath) : nullptr;
            if (table.sbtIndicesEngine) {
                written = kUnknown;
                // A refusal puts back the keys it had changed.
                result = table.sbtIndicesEngine->UpdateKeys(trans, refNr, stored, refNr, aData,
                                                            &path, stcChangeRun);
                written = result == 0 ? kKeyed : kUpdated;
            }
            if (result == 0 && FulltextEngine()) {
                written = kUnknown;
                result = FulltextEngine()->UpdateIndex(trans, stored, refNr, aData, refNr);
                if (result == 0)
                    written = kKeyed;
            }
            if (result == 0) {
                // Out of the cursor's view: a gap where the record was.
                const bool outside = mayLeaveView && path.KeyValid &&
                                     (BeforeRange(path.Key.data()) || AfterRange(path.Key.data()));
                const bool filtered =
                    mayLeaveView && path.IsOnKey() &&
                    ((Filter() && Filter()->Active() && !Filter()->MatchesBuffer(aData)) ||
                     (KeyFilter() && KeyFilter()->Active() &&
                      !(path.KeyValid && KeyFilter()->MatchesBuffer(path.Key.data()))));
                if (outside || filtered) {
                    path.Assign(*before);
                    if (path.IsOnKey())
                        path.SetToDeleted();
                }
                if (before)
                    KeepPath(stcBeforePath, std::move(before));
                if (!aReleaseLock && !path.IsOnKey())
                    result = sbcLockFailureResult(qxeRecordLockFailed);
            }
        }
        if (result == 0) {
            written = kUnknown;
            result =
                NotifyChange(eaRecordModify, false,
                             {static_cast<const void*>(aData), static_cast<const void*>(stored),
                              aReleaseLock, static_cast<const void*>(&refNr)});
            if (result == 0)
                result = BlobHandler().AfterModify(trans, stored, aData);
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result == 0 || aOwnLevel)
        return result;
    // The client's transaction: the keys and the stored record go back.
    bool undone = written != kUnknown;
    try {
        if (undone && written == kKeyed && table.sbtIndicesEngine)
            undone = table.sbtIndicesEngine->UpdateKeys(trans, refNr, aData, refNr, stored,
                                                        nullptr, stcChangeRun) == 0;
        if (undone && written != kNothing)
            table.sbtRecordEngine->UpdateRecord(trans, refNr, stored, nullptr);
    } catch (...) {
        asoConvertException(std::current_exception());
        undone = false;
    }
    if (!undone)
        markCorrupted(*this);
    return result;
}

// ---- delete ------------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecordDelete(const uint8_t*) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    TqxBaseIndexPath& path = *stcIndexPath;
    if (const uint32_t code = path.CheckCurrentState())
        return code;
    const TqxRefNr refNr = path.RefNr;
    // Once the table's content is the transaction's and no cursor holds a
    // lock on it (a DELETE of many rows after its first), the record lock
    // would be granted and given back into the transaction, changing
    // nothing: the delete goes without it, in the one gate of the ask.
    const bool unlocked = ChangeNeedsNoRecordLock();
    bool acquired = false;
    if (!unlocked)
        if (const uint32_t code = LockForChange(refNr, qxeRecordLocked, acquired))
            return code;
    // A cursor without an index (a DELETE of many rows by their record
    // numbers) stands on a path of a few plain fields and no key: those are
    // what a failure puts back, kept here instead of in a copy of the path.
    const bool standalone = path.bipIndexEngine == nullptr;
    const TqxIndexPathPosition position = path.Position;
    const bool keyValid = path.KeyValid, deleted = path.Deleted;
    std::unique_ptr<TqxBaseIndexPath> saved;
    if (!standalone)
        saved = CopyPath(stcSavedPath);
    TqxChangeFrame frame;
    const uint32_t result =
        runChange(*this, lnWhenAsked, frame, [&](bool) { return DeleteInContent(sbcTrans()); });
    if (standalone) {
        if (result != 0)
            restorePlainPath(*stcIndexPath, refNr, position, keyValid, deleted);
    } else {
        if (result != 0)
            stcIndexPath->Assign(*saved);
        KeepPath(stcSavedPath, std::move(saved));
    }
    if (!unlocked && (acquired || result == 0))
        ReleaseChangeLock(refNr, frame.content && !frame.rolledBack);
    return result;
}

uint32_t TqxServerTableCursor::sacDeleteByRefNrs(const uint8_t* aData, const int64_t* aRefNrs,
                                                 int32_t aCount, int32_t& aTaken,
                                                 int32_t& aDeleted) {
    // Record by record as the base does, where a delete is told to anyone
    // (a trigger, an integrity rule) or runs in a level of its own.
    TqxServerTransaction* const trans = sbcTrans();
    if (!stcChangeRun || trans == nullptr || IsReadOnly() || UseNestedTransaction() ||
        stcIndexEngine != nullptr || stcIndexPath->bipIndexEngine != nullptr ||
        Notified(eaRecordDelete))
        return TqxSqlAbstractCursor::sacDeleteByRefNrs(aData, aRefNrs, aCount, aTaken, aDeleted);
    aTaken = 0;
    aDeleted = 0;
    // The checks of sbcRecordDelete and the content lock of its change are
    // made once for a stretch of records that need no record lock: with the
    // table's content the transaction's, only this list changes it until
    // the list ends, and a failure ends the list. The transaction's state
    // is still asked at every record.
    bool content = false;
    uint32_t result = 0;
    // Where no filter may refuse a record and no full-text index holds it,
    // each record is read and freed in one step.
    const bool take = !FulltextEngine() && !(Filter() && Filter()->Active()) &&
                      !(KeyFilter() && KeyFilter()->Active());
    for (; aTaken < aCount; ++aTaken) {
        const TqxRefNr refNr = aRefNrs[aTaken];
        // ChangeNeedsNoRecordLock, its look at nested levels made above.
        if (!stcTable->sbtLocks.ChangeNeedsNoRecordLock(trans, stcNoLockKnown)) {
            if (content) {
                content = false;
                sbcEndContentLock();
            }
            sacSetRefNr(refNr);
            result = sbcRecordDelete(aData);
        } else {
            if (!content) {
                if ((result = sbcCheckTransactionState()) != 0)
                    break;
                try {
                    result = BeginContentLock(trans, true, false);
                } catch (...) {
                    result = asoConvertException(std::current_exception());
                }
                if (result != 0)
                    break;
                content = true;
            } else {
                if ((result = trans->CheckState()) != 0)
                    break;
                // What the content lock lets go (ReleaseKeptBlocks): the
                // index path keeps no block here, the cursor standing on no
                // index and the keys' deletes given no path; a read-only
                // record block is let go, the written one kept.
                if (!stcKeptRecordBlock.HoldsWritable())
                    stcKeptRecordBlock.Release();
            }
            TqxBaseIndexPath& path = *stcIndexPath;
            path.RefNr = refNr;
            path.Position = ippOnKey;
            path.Deleted = false;
            const bool keyValid = path.KeyValid;
            try {
                result = take ? TakeInContent(trans) : DeleteInContent(trans);
            } catch (...) {
                result = asoConvertException(std::current_exception());
            }
            // What a failure puts back, as sbcRecordDelete does.
            if (result != 0)
                restorePlainPath(*stcIndexPath, refNr, ippOnKey, keyValid, false);
        }
        if (result == qxeRecordDeleted) {
            result = 0;
            continue;
        }
        if (result != 0)
            break;
        ++aDeleted;
    }
    if (content)
        sbcEndContentLock();
    return result;
}

uint32_t TqxServerTableCursor::DeleteInContent(TqxServerTransaction* aTrans) {
    uint32_t result;
    try {
        result = ReadStoredForChange();
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result == 0)
        result = DeleteStored(stcIndexPath->RefNr, aTrans);
    return result;
}

uint32_t TqxServerTableCursor::TakeInContent(TqxServerTransaction* aTrans) {
    // Nobody hears the delete (sacDeleteByRefNrs asked), so nothing may
    // refuse it between the read and the free: the record's block is looked
    // up once for both. From the free on, a failure leaves only a rollback.
    TqxServerBaseTable& table = *stcTable;
    TqxBaseIndexPath& path = *stcIndexPath;
    const TqxRefNr refNr = path.RefNr;
    const uint8_t* const stored = sbcRecordBuffer;
    stcKeptRead.valid = false;
    uint32_t result = 0;
    try {
        table.sbtRecordEngine->TakeRecordKept(aTrans, refNr, sbcRecordBuffer, stcKeptRecordBlock);
    } catch (...) {
        result = asoConvertException(std::current_exception());
        // A record gone already is refused before any byte is written.
        if (result != qxeRecordDeleted)
            markCorrupted(*this);
        return result;
    }
    // DeleteStored's steps that are left for a record of no full-text index
    // on a path of no index, its notices heard by nobody.
    try {
        if (table.sbtIndicesEngine)
            result = table.sbtIndicesEngine->DeleteKeys(aTrans, refNr, stored, &path, stcChangeRun);
        if (result == 0) {
            path.SetToDeleted();
            result = BlobsAfterDelete(aTrans, stored);
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result != 0)
        markCorrupted(*this);
    return result;
}

uint32_t TqxServerTableCursor::BlobsAfterDelete(TqxServerTransaction* aTrans,
                                                const uint8_t* aStored) {
    // A handler that holds nothing (a table without BLOB fields) has
    // nothing to do after a delete.
    if (stcBlobHandler && stcBlobHandlerHoldsNothing)
        return 0;
    return BlobHandler().AfterDelete(aTrans, aStored);
}

uint32_t TqxServerTableCursor::DeleteStored(TqxRefNr aRefNr, TqxServerTransaction* aTrans) {
    TqxServerBaseTable& table = *stcTable;
    TqxServerTransaction* const trans = aTrans;
    TqxBaseIndexPath& path = *stcIndexPath;
    const uint8_t* const stored = sbcRecordBuffer;
    const int64_t refNr = aRefNr;
    // The arguments are made only where someone hears them.
    uint32_t result = 0;
    if (Notified(eaRecordDelete)) {
        result = NotifyChangeToAll(eaRecordDelete, true,
                                   {static_cast<const void*>(stored),
                                    static_cast<const void*>(&refNr)});
        if (result != 0)
            return result;
    }
    // From the keys on, a failure leaves only a rollback.
    try {
        if (table.sbtIndicesEngine)
            result = table.sbtIndicesEngine->DeleteKeys(trans, aRefNr, stored, &path, stcChangeRun);
        if (result == 0 && FulltextEngine())
            result = FulltextEngine()->UpdateIndex(trans, stored, aRefNr, nullptr, 0);
        if (result == 0) {
            // A run of changes keeps what it writes for the next record.
            if (stcChangeRun)
                table.sbtRecordEngine->DeleteRecordKept(trans, aRefNr, stcKeptRecordBlock);
            else
                table.sbtRecordEngine->DeleteRecord(trans, aRefNr);
            if (!stcIndexEngine && path.IsOnKey())
                path.SetToDeleted();
            if (Notified(eaRecordDelete))
                result = NotifyChangeToAll(
                    eaRecordDelete, false,
                    {static_cast<const void*>(stored), static_cast<const void*>(&refNr)});
        }
        if (result == 0)
            result = BlobsAfterDelete(trans, stored);
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result != 0)
        markCorrupted(*this);
    return result;
}

// ---- a run of inserts with its keys gathered ----------------------------------------------

namespace {

// An SQL check may read any table, this one among them.
bool hasSqlCheck(const TqxFieldsDescriptor& aFields) {
    const auto holds = [](const TqxFieldValidationsDescriptor* aList) {
        for (int32_t i = 0; aList && i < aList->ValidationCount(); ++i)
            if (dynamic_cast<const TqxSqlCheckValidationDescriptor*>(aList->Validation(i)))
                return true;
        return false;
    };
    if (holds(aFields.Validations()))
        return true;
    for (int32_t i = 0; i < aFields.FieldCount(); ++i)
        if (holds(aFields.Field(i)->Validations()))
            return true;
    return false;
}

} // namespace

bool TqxServerTableCursor::sacBeginInsertRun(int64_t aRows) {
    TqxServerBaseTable& table = *stcTable;
    if (stcInsertRun || aRows < kInsertRunRows || IsReadOnly() || UseNestedTransaction() || sbcTrans() == nullptr ||
        !table.sbtIndicesEngine || table.sbtIndicesEngine->GetIndexCount() == 0 ||
        table.sbtHasBlobFields || FulltextEngine() || RefIntEngine() ||
        GetExtenderOfType(TqxBaseEngineExtender::StaticClass()) != nullptr ||
        hasSqlCheck(*table.sbtFieldsDescriptor))
        return false;
    for (int32_t i = 0; i < table.sbtIndicesEngine->GetIndexCount(); ++i)
        if (!dynamic_cast<TqxStaticKeyBstarTreeIndexEngine*>(table.sbtIndicesEngine->biseGetIndex(i)))
            return false;
    stcInsertRun = std::make_unique<InsertRun>();
    return true;
}

void TqxServerTableCursor::StartInsertRun(TqxBaseTransaction* aTrans) {
    TqxBaseIndicesEngine& indices = *stcTable->sbtIndicesEngine;
    for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
        TqxBaseIndexEngine& index = *indices.biseGetIndex(i);
        const auto header = index.CreateHeaderAccess(aTrans, false, 0, 0, false);
        if (header->GetIndexKeyCount() != 0) {
            stcInsertRun.reset();
            return;
        }
    }
    for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
        TqxBaseIndexEngine& index = *indices.biseGetIndex(i);
        const auto header = index.CreateHeaderAccess(aTrans, false, 0, 0, false);
        const bool bare =
            header->GetIndexRoot() == qxNoBlockNumber && header->GetIndexPageCount() == 0;
        if (!bare)
            index.DeleteAllKeys(aTrans);
    }
    stcInsertRun->builder = indices.CreateBulkBuilder(aTrans);
    stcInsertRun->appender = stcTable->sbtRecordEngine->CreateAppender(aTrans);
}

uint32_t TqxServerTableCursor::sacEndInsertRun() {
    std::unique_ptr<InsertRun> run = std::move(stcInsertRun);
    if (run)
        run->appender.reset();
    if (!run || run->refNrs.empty())
        return 0;
    // The keys were not written where the cursor stands.
    if (stcIndexEngine)
        stcIndexPath->SetToBof();
    TqxChangeFrame frame;
    return runChange(*this, lnWhenAsked, frame, [&](bool) -> uint32_t {
        TqxBaseTransaction* trans = Trans();
        try {
            if (run->broken) {
                // Built again from the stored records of the run.
                run->builder.reset();
                run->builder = stcTable->sbtIndicesEngine->CreateBulkBuilder(trans);
                std::vector<uint8_t> record(size_t(stcTable->sbtFieldsDescriptor->GetRecordLength()));
                for (const TqxRefNr refNr : run->refNrs) {
                    ReadRecord(refNr, record.data(), trans);
                    if (const uint32_t code = run->builder->InsertKey(refNr, record.data(), trans)) {
                        markCorrupted(*this);
                        return code;
                    }
                }
            }
            return run->builder->Finalize(trans);
        } catch (const EqxBaseException& e) {
            if (e.GetErrorCode() != qxeKeyViolation)
                throw;
        }
        // A record of the run met an earlier one's key: what its own insert
        // would have answered. Its records stand without keys.
        run->builder.reset();
        const uint32_t code = FirstKeyViolation(*run);
        markCorrupted(*this);
        return code != 0 ? code : uint32_t(qxeKeyViolation);
    });
}

uint32_t TqxServerTableCursor::FirstKeyViolation(const InsertRun& aRun) {
    TqxBaseIndicesEngine& indices = *stcTable->sbtIndicesEngine;
    TqxBaseTransaction* trans = Trans();
    const size_t rows = aRun.refNrs.size();
    std::vector<uint8_t> record(size_t(stcTable->sbtFieldsDescriptor->GetRecordLength()));
    // The first record, in the order of the inserts, whose key an earlier
    // record holds; on one record the first index in order refuses it.
    size_t firstRow = rows;
    int32_t firstIndex = -1;
    for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
        TqxBaseIndexEngine& index = *indices.biseGetIndex(i);
        if (index.bieKeysAreRefs || (index.bieDups && !index.bieDupsNullOnly))
            continue;
        TqxBaseKeyEngine& keys = *index.bieKeyEngine;
        const size_t length = size_t(keys.KeyLength());
        std::vector<uint8_t> all(rows * length);
        std::vector<uint32_t> order;
        order.reserve(rows);
        for (size_t r = 0; r < rows; ++r) {
            ReadRecord(aRun.refNrs[r], record.data(), trans);
            if (keys.BuildKey(record.data(), all.data() + r * length, aRun.refNrs[r], false) == 0)
                order.push_back(uint32_t(r));
        }
        const auto key = [&](uint32_t aRow) { return all.data() + size_t(aRow) * length; };
        // Equal keys stay in the order of their inserts: the second of each
        // run of equal keys is the record refused.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t aA, uint32_t aB) {
            return keys.CompareKey(key(aA), key(aB)) < 0;
        });
        for (size_t k = 1; k < order.size(); ++k) {
            if (order[k] >= firstRow || keys.CompareKey(key(order[k - 1]), key(order[k])) != 0)
                continue;
            if (index.bieDupsNullOnly && keys.KeyContainsNulls(key(order[k])))
                continue;
            firstRow = order[k];
            firstIndex = i;
        }
    }
    if (firstIndex < 0)
        return 0;
    TqxBaseIndexEngine& index = *indices.biseGetIndex(firstIndex);
    std::vector<uint8_t> key(size_t(index.bieKeyEngine->KeyLength()));
    ReadRecord(aRun.refNrs[firstRow], record.data(), trans);
    index.bieKeyEngine->BuildKey(record.data(), key.data(), aRun.refNrs[firstRow], false);
    return index.GetKeyError(etInsert, key.data(), aRun.refNrs[firstRow]);
}

// ---- a run of deletes and modifies with their index changes held back ----------------------

bool TqxServerTableCursor::sacBeginChangeRun(int64_t aRows) {
    TqxServerBaseTable& table = *stcTable;
    if (stcChangeRun || aRows < kChangeRunRows || IsReadOnly() || sbcTrans() == nullptr ||
        !table.sbtIndicesEngine || table.sbtIndicesEngine->GetIndexCount() == 0)
        return false;
    stcChangeRun = true;
    return true;
}

uint32_t TqxServerTableCursor::sacEndChangeRun(bool aMake) {
    if (!std::exchange(stcChangeRun, false))
        return 0;
    // The block the run wrote is let go before its transaction ends.
    if (stcKeptRecordBlock.HoldsWritable())
        stcKeptRecordBlock.Release();
    if (!aMake)
        return 0;
    TqxChangeFrame frame;
    return runChange(*this, lnWhenAsked, frame, [&](bool) -> uint32_t {
        stcTable->sbtIndicesEngine->MakeDeferredKeys(Trans());
        return 0;
    });
}

// ---- batch insert ------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcRecordInsertBatch(TStream& aStream) {
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    bool guard = false;
    if (const uint32_t code = AcquireInsertGuard(guard))
        return code;
    TqxChangeFrame frame;
    const uint32_t result = runChange(*this, lnWhenAsked, frame, [&](bool aOwnLevel) {
        const uint32_t code = InsertBatchInContent(aStream);
        // Records of a batch are never taken back one by one.
        if (code != 0 && !aOwnLevel)
            markCorrupted(*this);
        return code;
    });
    ReleaseInsertGuard(guard);
    return result;
}

uint32_t TqxServerTableCursor::AddNewRecord(TqxBaseTransaction* aTrans, uint8_t* aData,
                                            bool aValidate,
                                            TqxBaseRecordEngine::Appender* aAppender) {
    TqxServerBaseTable& table = *stcTable;
    int64_t refNr = 0;
    if (const uint32_t code = NotifyChange(
            eaRecordInsert, true,
            {int64_t(0), static_cast<const void*>(aData), static_cast<const void*>(&refNr)}))
        return code;
    table.sbtInitRecRev(aData);
    if (aValidate && ValidationsHandler())
        ValidationsHandler()->ValidateRecord(nullptr, aData);
    TqxRefNr added = 0;
    if (aAppender)
        aAppender->Add(added, aData);
    else
        table.sbtRecordEngine->AddRecord(aTrans, added, aData);
    refNr = added;
    if (table.sbtIndicesEngine)
        if (const uint32_t code = table.sbtIndicesEngine->InsertKeys(aTrans, added, aData, nullptr))
            return code;
    if (FulltextEngine())
        if (const uint32_t code = FulltextEngine()->UpdateIndex(aTrans, nullptr, 0, aData, added))
            return code;
    return NotifyChange(
        eaRecordInsert, false,
        {int64_t(0), static_cast<const void*>(aData), static_cast<const void*>(&refNr)});
}

uint32_t TqxServerTableCursor::InsertBatchInContent(TStream& aStream) {
    TqxServerBaseTable& table = *stcTable;
    TqxFieldsDescriptor& fields = *table.sbtFieldsDescriptor;
    TqxServerTransaction* trans = sbcTrans();
    const int64_t recordLength = fields.GetRecordLength();
    std::vector<uint8_t> record(static_cast<size_t>(recordLength));
    std::vector<uint8_t> chunk;
    try {
        // When a record's insert writes nothing but the record storage (no
        // index, full text, BLOB, integrity, extender or SQL check), nothing
        // begins or ends a level, nor writes the storage, between two
        // records: the storage's blocks stay held from one to the next.
        std::unique_ptr<TqxBaseRecordEngine::Appender> appender;
        if ((!table.sbtIndicesEngine || table.sbtIndicesEngine->GetIndexCount() == 0) &&
            !table.sbtHasBlobFields && !FulltextEngine() && !RefIntEngine() &&
            GetExtenderOfType(TqxBaseEngineExtender::StaticClass()) == nullptr &&
            !hasSqlCheck(fields))
            appender = table.sbtRecordEngine->CreateAppender(trans);
        const int64_t end = aStream.Size();
        aStream.SetPosition(4);
        const uint32_t count = readLE32(aStream);
        TBatchEntries entries(aStream, recordLength);
        for (uint32_t done = 0; done < count; ++done) {
            entries.Next(record.data());
            for (const int32_t field :
                 table.sbtHasBlobFields ? table.sbtBlobFields : std::vector<int32_t>{}) {
                if (fields.IsRecordFieldNull(field, record.data()))
                    continue;
                if (!table.sbtBlobEngine)
                    throw EqxBaseException(qxeCapabilityNotSupported);
                // The field holds where its data lies in the stream.
                const int64_t at = qxRecordBlobNr(fields, field, record.data());
                if (at < 0 || at > end - 4)
                    throw EqxBaseException(qxeIncompatibleStream);
                aStream.SetPosition(at);
                const int64_t length = readLE32(aStream);
                if (length > end - at - 4)
                    throw EqxBaseException(qxeIncompatibleStream);
                if (length == 0) {
                    fields.SetRecordFieldNull(field, record.data(), true);
                    continue;
                }
                TqxBlobNr blobNr = 0;
                table.sbtBlobEngine->AddBlob(trans, blobNr);
                for (int64_t offset = 0; offset < length;) {
                    const int64_t part = std::min<int64_t>(length - offset, qxBlobCopyChunk);
                    chunk.resize(size_t(part));
                    readExactly(aStream, chunk.data(), part);
                    table.sbtBlobEngine->Write(trans, blobNr, uint32_t(offset), uint32_t(part),
                                               chunk.data());
                    offset += part;
                }
                qxSetRecordBlobNr(fields, field, record.data(), blobNr);
            }
            uint8_t* const data = record.data();
            if (DefaultValueHandler())
                DefaultValueHandler()->SetDefaultValuesInsert(data);
            if (table.sbtAutoIncField >= 0 && table.sbtAutoIncEngine &&
                autoIncIsUnset(fields, table.sbtAutoIncField, data))
                fields.fsdSetFieldByIndexAsVariant(
                    data, table.sbtAutoIncField,
                    TqxVariant(table.sbtAutoIncEngine->NextAutoIncValue(trans)));
            if (const uint32_t code = BlobHandler().BeforeInsert(trans, data))
                return code;
            if (const uint32_t code = AddNewRecord(trans, data, true, appender.get()))
                return code;
            if ((count - done - 1) % kBatchCheckEvery == 0)
                TimeoutCheck();
        }
        entries.Skip();
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// ---- delete all --------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcDeleteRecords() {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    TqxChangeFrame frame;
    return runChange(*this, lnWhenAsked, frame, [&](bool) { return DeleteAllInContent(); });
}

uint32_t TqxServerTableCursor::sacReplaceRecords(TStream& aStream) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    bool guard = false;
    if (const uint32_t code = AcquireInsertGuard(guard))
        return code;
    // One level for both: a result emptied and refilled for every run of
    // its statement would otherwise begin and commit two.
    TqxChangeFrame frame;
    const uint32_t result = runChange(*this, lnWhenAsked, frame, [&](bool aOwnLevel) {
        uint32_t code = DeleteAllInContent();
        if (code == 0) {
            code = InsertBatchInContent(aStream);
            if (code != 0 && !aOwnLevel)
                markCorrupted(*this);
        }
        return code;
    });
    ReleaseInsertGuard(guard);
    return result;
}

bool TqxServerTableCursor::EmptiesAtOnce() {
    const TqxServerBaseTable& table = *stcTable;
    return stcIsUnnamedTemporary() && table.sbtParent == nullptr &&
           table.sbtRoot->srtCursorCount.load() == 1 && !stcIndexEngine &&
           !(Filter() && Filter()->Active()) && !table.sbtHasBlobFields &&
           (!table.sbtIndicesEngine || table.sbtIndicesEngine->GetIndexCount() == 0) &&
           !FulltextEngine() && !RefIntEngine() &&
           GetExtenderOfType(TqxBaseEngineExtender::StaticClass()) == nullptr;
}

uint32_t TqxServerTableCursor::DeleteAllInContent() {
    TqxBaseIndexPath& path = *stcIndexPath;
    path.SetToBof();
    if (EmptiesAtOnce()) {
        // A statement's result emptied for its next run: its rows then go
        // where a new table's would, in the same order.
        try {
            if (stcTable->sbtRecordEngine->EmptyAllRecords(sbcTrans()))
                return 0;
        } catch (...) {
            markCorrupted(*this);
            return asoConvertException(std::current_exception());
        }
    }
    sbcDisableFilterTimeout();
    uint32_t result = 0;
    uint32_t count = 0;
    try {
        // Only what the cursor sees: its index, range and filters.
        while ((result = sbcRecordGetNext(qxltNoLock, sbcRecordBuffer)) == 0) {
            const TqxRefNr refNr = path.RefNr;
            bool acquired = false;
            if ((result = LockForChange(refNr, qxeRecordLocked, acquired)) != 0)
                break;
            result = DeleteStored(refNr, sbcTrans());
            if (acquired)
                ReleaseChangeLock(refNr, true);
            if (result != 0)
                break;
            if (++count % kDeleteCheckEvery == 1)
                TimeoutCheck();
        }
        if (result == qxeAtEndOfTable)
            result = 0;
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    sbcEnableFilterTimeout();
    // Records already gone cannot come back one by one.
    if (result != 0 && count != 0)
        markCorrupted(*this);
    return result;
}

// ---- auto-increment ----------------------------------------------------------------------

uint32_t TqxServerTableCursor::stcInOwnLevel(const std::function<uint32_t()>& aWork) {
    TqxChangeFrame frame;
    return runChange(*this, lnAlways, frame, [&](bool) { return aWork(); });
}

uint32_t TqxServerTableCursor::stcOwnTransaction(const std::function<uint32_t()>& aWork) {
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    bool guard = false;
    if (const uint32_t code = AcquireInsertGuard(guard))
        return code;
    const uint32_t result = stcInOwnLevel(aWork);
    ReleaseInsertGuard(guard);
    return result;
}

uint32_t TqxServerTableCursor::sbcAutoIncSet(uint32_t aValue) {
    return stcOwnTransaction([&] { return sbcAutoIncSetDirect(aValue); });
}

uint32_t TqxServerTableCursor::sbcAutoIncSetDirect(uint32_t aValue) {
    if (!stcTable->sbtAutoIncEngine)
        return EqxBaseException::qxSetMessage(
            qxeCapabilityNotSupported,
            u"AutoIncSet is only supported for tables with autoinc engines");
    try {
        stcTable->sbtAutoIncEngine->SetAutoIncValue(Trans(), aValue);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}
