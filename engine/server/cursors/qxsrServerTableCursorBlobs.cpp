// BLOBs, named streams, the password, record copies and index maintenance
// through a table cursor.
//
// Writes share the own-transaction pattern:
//
//   transaction state        a failure is the answer
//   insert guard             unless the cursor is exclusive (10245 refused)
//   a level of its own       nested in the client's transaction when one runs
//   exclusive content lock   around the work
//   commit, or roll back     the level, whatever the work answered
//
// Reads take the shared content lock for their duration. BLOB operations go
// through the cursor's BLOB handler, which decides when a change reaches
// the table's BLOB engine.
#include <algorithm>
#include <memory>

#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdRecordMapperEngineBase.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdValidationEngine.h"
#include "engine/server/blobs/qxsrBlobLinkHandler.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/server/tasks/qxsrServerRebuildIndexTask.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/sorting/qxsrSortEngineBase.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"
#include "engine/storage/buffers/qxsrTransaction.h"

namespace {

// At most this many indices per table.
constexpr int32_t kMaxIndices = 256;

// The cache of a caching BLOB handler on a private unnamed table, which
// lives exactly as long as the cursor that holds it open.
class TqxCursorBlobCache final : public TqxBlobCacheTable {
public:
    explicit TqxCursorBlobCache(TqxServerTableCursor* aCursor)
        : TqxBlobCacheTable(*aCursor->Table().sbtRecordEngine, *aCursor->Table().sbtBlobEngine),
          cursor_(aCursor) {}
    ~TqxCursorBlobCache() override { cursor_->Free(); }

private:
    TqxServerTableCursor* cursor_;
};

// A stream name as the public (or the engine's own) operations may use it.
uint32_t checkStreamName(std::u16string_view aName, bool aInternal) {
    return qxCheckIdentifier(aName, qxeInvalidName, false, aInternal);
}

} // namespace

// ---- shared frames -----------------------------------------------------------------------

uint32_t TqxServerTableCursor::stcInContent(bool aExclusive,
                                            const std::function<uint32_t()>& aWork) {
    if (const uint32_t code = sbcBeginContentLock(aExclusive, false))
        return code;
    uint32_t result;
    try {
        result = aWork();
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    sbcEndContentLock();
    return result;
}

TqxBaseBlobLinkHandler* TqxServerTableCursor::stcBlobLinkHandler() const {
    const auto* database = dynamic_cast<const TqxServerDatabase*>(Database());
    return database ? database->BlobLinkHandler() : nullptr;
}

TqxServerTableCursor*
TqxServerTableCursor::stcOpenUnnamedTable(const TqxDataDictionary& aDictionary) {
    TqxServerTableCursor* cursor =
        CreateResultSetIn(Database(), stcTable->sbtRoot->Folder(), Timeout(), aDictionary);
    // The sort runs of a result set live outside the client's transaction
    // as the result set does.
    if (UsesOwnTransactions())
        if (const uint32_t code = cursor->sacUseOwnTransactions()) {
            cursor->Free();
            qxRaiseServerError(asoGetServerEngine(), code);
        }
    return cursor;
}

std::unique_ptr<TqxBlobCache>
TqxServerTableCursor::CreateBlobCache(const TqxDataDictionary& aDictionary) {
    TqxServerTableCursor* cursor = stcOpenUnnamedTable(aDictionary);
    try {
        return std::make_unique<TqxCursorBlobCache>(cursor);
    } catch (...) {
        cursor->Free();
        throw;
    }
}

// ---- BLOBs -------------------------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) {
    return stcOwnTransaction([&] { return BlobHandler().BlobCreate(Trans(), aFieldNo, aBlobNr); });
}

uint32_t TqxServerTableCursor::sbcBlobCreateFile(int32_t aFieldNo, std::u16string_view aFileName,
                                                 int64_t& aBlobNr) {
    return stcOwnTransaction(
        [&] { return BlobHandler().BlobCreateFile(Trans(), aFieldNo, aBlobNr, aFileName); });
}

uint32_t TqxServerTableCursor::sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) {
    return stcOwnTransaction([&] { return BlobHandler().BlobDelete(Trans(), aFieldNo, aBlobNr); });
}

uint32_t TqxServerTableCursor::sbcBlobFree(int32_t aFieldNo, int64_t aBlobNr) {
    bool deleted = false;
    const uint32_t result = stcOwnTransaction(
        [&] { return BlobHandler().BlobFree(Trans(), aFieldNo, deleted, aBlobNr); });
    // Not a failure: the caller drops the number from its record buffer.
    return result == 0 && deleted ? uint32_t(qxeBlobModified) : result;
}

uint32_t TqxServerTableCursor::sbcBlobTruncate(int32_t aFieldNo, int64_t aBlobNr,
                                               uint32_t aBlobLength) {
    // The SQL engine and the field mapper call this slot directly, past the
    // public operation's read-only test.
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    return stcOwnTransaction(
        [&] { return BlobHandler().BlobTruncate(Trans(), aFieldNo, aBlobLength, aBlobNr); });
}

uint32_t TqxServerTableCursor::sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                            uint32_t aLen, const void* aData) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    return stcOwnTransaction(
        [&] { return BlobHandler().BlobWrite(Trans(), aFieldNo, aData, aLen, aOffset, aBlobNr); });
}

uint32_t TqxServerTableCursor::sbcBlobCreateLink(int32_t aFieldNo, std::u16string_view aTableName,
                                                 int64_t aTableBlobNr, int64_t& aBlobNr) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    auto create = [&] {
        return BlobHandler().BlobCreateLink(Trans(), aFieldNo, aBlobNr, aTableBlobNr, aTableName);
    };
    // A result set writing in its own transactions makes one for the link,
    // as for its other BLOB writes.
    if (UsesOwnTransactions() && Trans() == nullptr)
        return stcOwnTransaction(create);
    if (const uint32_t code = sbcCheckTransactionState())
        return code;
    return stcInContent(true, create);
}

uint32_t TqxServerTableCursor::sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset,
                                           uint32_t aLen, TStream& aStream, bool aReadOrg) {
    return stcInContent(false, [&] {
        return BlobHandler().BlobRead(Trans(), aFieldNo, aStream, aLen, aOffset, aBlobNr,
                                      aReadOrg || sbcReadingOrg());
    });
}

uint32_t TqxServerTableCursor::sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr,
                                                uint32_t& aLength, bool aReadOrg) {
    return stcInContent(false, [&] {
        return BlobHandler().BlobGetLength(Trans(), aFieldNo, aLength, aBlobNr,
                                           aReadOrg || sbcReadingOrg());
    });
}

uint32_t TqxServerTableCursor::sbcBlobModified(int32_t aFieldNo, int64_t aBlobNr, bool& aModified) {
    return stcInContent(
        false, [&] { return BlobHandler().BlobModified(Trans(), aFieldNo, aModified, aBlobNr); });
}

bool TqxServerTableCursor::sbcBlobIsLink(int32_t aFieldNo, int64_t aBlobNr,
                                         std::u16string& aSrcTableName, int64_t& aSrcTableBlobNr) {
    aSrcTableName.clear();
    return BlobHandler().BlobIsLink(Trans(), aFieldNo, aSrcTableBlobNr, aSrcTableName, aBlobNr);
}

uint32_t TqxServerTableCursor::sbcBlobCopyPrim(TqxServerTableCursor& aSource, int32_t,
                                               int64_t aMaxLength, int64_t& aNewBlobNr, int32_t,
                                               int64_t aSourceBlobNr) {
    // Outside any transaction of this cursor's database (a field mapper
    // filling a table of another database, for one) the copy runs in a
    // transaction of its own, as the other BLOB writes do: blocks change
    // only inside a transaction.
    if (Trans() == nullptr)
        return stcOwnTransaction([&] {
            return sbcBlobCopyPrim(aSource, 0, aMaxLength, aNewBlobNr, 0, aSourceBlobNr);
        });
    const TqxBlobCopySource source{*aSource.stcTable->sbtBlobEngine, aSource.Trans(),
                                   aSource.stcBlobLinkHandler(), aSourceBlobNr};
    return qxBlobCopyNew(source, *stcTable->sbtBlobEngine, Trans(), aMaxLength, aNewBlobNr);
}

uint32_t TqxServerTableCursor::sbcBlobCopyContentPrim(TqxServerTableCursor& aSource, int32_t,
                                                      int64_t aMaxLength, int64_t aDestBlobNr,
                                                      int32_t, int64_t aSourceBlobNr) {
    if (Trans() == nullptr)
        return stcOwnTransaction([&] {
            return sbcBlobCopyContentPrim(aSource, 0, aMaxLength, aDestBlobNr, 0, aSourceBlobNr);
        });
    const TqxBlobCopySource source{*aSource.stcTable->sbtBlobEngine, aSource.Trans(),
                                   aSource.stcBlobLinkHandler(), aSourceBlobNr};
    return qxBlobCopyContent(source, *stcTable->sbtBlobEngine, Trans(), aMaxLength, aDestBlobNr);
}

// ---- password and streams ----------------------------------------------------------------

uint32_t TqxServerTableCursor::sbcChangePassword(std::u16string_view aNewPassword) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    return stcOwnTransaction([&] {
        return stcTable->sbtRoot->srtChangePassword(Trans(), std::u16string(aNewPassword));
    });
}

uint32_t TqxServerTableCursor::sbcTableStreamWrite(std::u16string_view aName, TStream& aStream,
                                                   bool aInternal) {
    if (const uint32_t code = checkStreamName(aName, aInternal))
        return code;
    return stcOwnTransaction([&] {
        return stcTable->sbtRoot->srtStreamEngine->WriteNamedStream(Trans(), aName, aStream);
    });
}

uint32_t TqxServerTableCursor::sbcTableStreamDelete(std::u16string_view aName, bool aInternal) {
    if (const uint32_t code = checkStreamName(aName, aInternal))
        return code;
    return stcOwnTransaction(
        [&] { return stcTable->sbtRoot->srtStreamEngine->DeleteNamedStream(Trans(), aName); });
}

uint32_t TqxServerTableCursor::sbcTableStreamRead(std::u16string_view aName, TStream& aStream,
                                                  bool aInternal) {
    if (const uint32_t code = checkStreamName(aName, aInternal))
        return code;
    return stcInContent(false, [&] {
        return stcTable->sbtRoot->srtStreamEngine->ReadNamedStream(Trans(), aName, aStream);
    });
}

uint32_t TqxServerTableCursor::sbcTableStreamGetList(TStringList& aStreams, bool aInternal) {
    const uint32_t result = stcInContent(false, [&] {
        if (const uint32_t code =
                stcTable->sbtRoot->srtStreamEngine->GetNamedStreamList(Trans(), aStreams))
            return code;
        // Names the caller could not use stay hidden.
        for (int32_t i = aStreams.Count() - 1; i >= 0; --i)
            if (checkStreamName(aStreams.Strings(i), aInternal) != 0)
                aStreams.Delete(i);
        return 0u;
    });
    if (result != 0)
        aStreams.Clear();
    return result;
}

// ---- copying records ---------------------------------------------------------------------

namespace {

// Same number of fields, each of the same type, size and decimals: the
// records of one are records of the other, BLOB fields in the same places.
bool sameFields(const TqxFieldsDescriptor& aOne, const TqxFieldsDescriptor& aOther) {
    if (aOne.FieldCount() != aOther.FieldCount() ||
        aOne.GetRecordLength() != aOther.GetRecordLength())
        return false;
    for (int32_t i = 0; i < aOne.FieldCount(); ++i) {
        TqxFieldDescriptor& one = *aOne.Field(i);
        TqxFieldDescriptor& other = *aOther.Field(i);
        if (one.GetFieldType() != other.GetFieldType() || one.Units() != other.Units() ||
            one.Decimals() != other.Decimals())
            return false;
    }
    std::vector<int32_t> oneBlobs, otherBlobs;
    aOne.HasBlobFields(&oneBlobs);
    aOther.HasBlobFields(&otherBlobs);
    return oneBlobs == otherBlobs;
}

} // namespace

uint32_t TqxServerTableCursor::sbcCopyRecords(TqxAbstractCursor* aDestCursor,
                                              TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize,
                                              bool aCheckValFields) {
    auto* dest = dynamic_cast<TqxServerTableCursor*>(aDestCursor);
    if (dest == nullptr)
        return qxeInvalidHandle;
    if (dest->SessionLock() != SessionLock())
        return qxeDifferentSessions;
    if (dest->stcTable == stcTable)
        return qxeSameTableCursors;
    if (!sameFields(*stcTable->sbtFieldsDescriptor, *dest->stcTable->sbtFieldsDescriptor))
        return qxeIncompatibleDictionaries;

    // Both paths come back whatever happens.
    const std::unique_ptr<TqxBaseIndexPath> ownPath = stcIndexPath->Duplicate();
    const std::unique_ptr<TqxBaseIndexPath> destPath = dest->stcIndexPath->Duplicate();
    const auto restorePaths = [&] {
        stcIndexPath->Assign(*ownPath);
        dest->stcIndexPath->Assign(*destPath);
    };
    if (dest->IsReadOnly())
        return dest->sbcGetReadOnlyResult();
    if (const uint32_t code = dest->sbcCheckTransactionState())
        return code;
    if (dest->stcTable->sbtRoot->srtDictionary->Version() < 2)
        return qxeHigherTableLevelRequired;

    TqxServerBaseTable& target = *dest->stcTable;
    dest->LockFailureReason().Clear();
    const TqxLockResult guard = target.sbtLocks.GetRecordLock(
        dest->Trans(), this, &dest->LockFailureReason(), false, dest->stcSelfRefNr);
    if (!qxLockGranted(guard))
        return dest->sbcLockFailureResult(qxeFileLocked);
    TqxServerTransContext* context = dest->sbcTransContext();
    // Only a copy that runs in a transaction of its own may commit in parts.
    const bool ownTransaction = dest->sbcTrans() == nullptr;
    uint32_t result = context ? context->stcTransactionStart(false, false, false, true, false)
                              : uint32_t(qxeNoTransactionInProgress);
    const bool levelStarted = result == 0;
    bool destContent = false, ownContent = false;
    try {
        if (result == 0) {
            result = dest->sbcBeginContentLock(true, false);
            destContent = result == 0;
        }
        if (result == 0) {
            result = sbcBeginContentLock(false, false);
            ownContent = result == 0;
        }
        if (result == 0) {
            sbcSetToBegin();
            sbcDisableFilterTimeout();
            try {
                result = CopyAllRecords(*dest, aBlobCopyMode, aMaxTransSize, aCheckValFields,
                                        ownTransaction, destContent);
            } catch (...) {
                sbcEnableFilterTimeout();
                throw;
            }
            sbcEnableFilterTimeout();
        }
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (ownContent)
        sbcEndContentLock();
    if (destContent)
        dest->sbcEndContentLock();
    if (levelStarted) {
        if (result == 0)
            result = context->stcTransactionCommit();
        if (result != 0)
            context->stcTransactionRollback();
    }
    if (guard == lrGrantedNew)
        target.sbtLocks.ReleaseRecordLock(this, nullptr, dest->stcSelfRefNr);
    restorePaths();
    return result;
}

uint32_t TqxServerTableCursor::CopyAllRecords(TqxServerTableCursor& aDest,
                                              TqxBlobCopyMode aBlobCopyMode, uint32_t aMaxTransSize,
                                              bool aCheckValFields, bool aMayCommitParts,
                                              bool& aDestContent) {
    TqxServerBaseTable& target = *aDest.stcTable;
    TqxFieldsDescriptor& fields = *target.sbtFieldsDescriptor;
    TqxServerTransContext& context = *aDest.sbcTransContext();
    const int32_t autoIncField = target.sbtAutoIncField;
    TqxBaseAutoIncEngine* autoInc = autoIncField >= 0 ? target.sbtAutoIncEngine.get() : nullptr;
    uint32_t highest = autoInc ? autoInc->ReadAutoIncValue(aDest.Trans()) : 0;
    const std::u16string sourceName = stcTable->FullName();
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    for (;;) {
        uint32_t code = sbcRecordGetNext(qxltNoLock, sbcRecordBuffer);
        if (code == qxeAtEndOfTable)
            break;
        if (code != 0)
            return code;
        std::copy_n(sbcRecordBuffer, record.size(), record.data());
        uint8_t* const data = record.data();
        TqxBaseTransaction* trans = aDest.Trans();
        if (aCheckValFields && aDest.ValidationsHandler())
            aDest.ValidationsHandler()->ValidateRecord(nullptr, data);
        for (const int32_t field : target.sbtBlobFields) {
            if (fields.IsRecordFieldNull(field, data))
                continue;
            const TqxBlobNr source = qxRecordBlobNr(fields, field, data);
            if (source == 0 || aBlobCopyMode == qxbcmNoCopy) {
                fields.SetRecordFieldNull(field, data, true);
                continue;
            }
            TqxBlobNr copy = 0;
            if (aBlobCopyMode == qxbcmCreateLink) {
                target.sbtBlobEngine->AddBlobLink(trans, sourceName, source, copy);
            } else if (const uint32_t failed =
                           aDest.sbcBlobCopyPrim(*this, field, -1, copy, field, source)) {
                return failed;
            }
            qxSetRecordBlobNr(fields, field, data, copy);
        }
        if (const uint32_t failed = aDest.AddNewRecord(trans, data, false))
            return failed;
        if (autoInc && !fields.IsRecordFieldNull(autoIncField, data))
            highest = std::max(
                highest,
                uint32_t(fields.fsdGetFieldByIndexAsVariant(data, autoIncField).AsInt64()));
        if (aMayCommitParts && aMaxTransSize > 0 &&
            uint32_t(trans->btTransLevelsTail->tlBlockCount) > aMaxTransSize) {
            // This part stands; the next one starts in a level of its own.
            if (autoInc)
                autoInc->SetAutoIncValue(trans, highest);
            aDest.sbcEndContentLock();
            aDestContent = false;
            if ((code = context.stcTransactionCommit()) != 0 ||
                (code = context.stcTransactionStart(false, false, false, true, false)) != 0)
                return code;
            if ((code = aDest.sbcBeginContentLock(true, false)) != 0)
                return code;
            aDestContent = true;
            if (autoInc)
                highest = std::max(highest, autoInc->ReadAutoIncValue(aDest.Trans()));
        }
    }
    if (autoInc)
        autoInc->SetAutoIncValue(aDest.Trans(), highest);
    return 0;
}

// ---- index maintenance -------------------------------------------------------------------

namespace {

// A table's dictionary made writable for one change and read-only again.
class TqxDictionaryChange {
public:
    explicit TqxDictionaryChange(TqxServerDataDict& aDictionary) : dictionary_(aDictionary) {
        dictionary_.ForceOffReadOnly();
    }
    ~TqxDictionaryChange() { dictionary_.ForceOnReadOnly(); }

private:
    TqxServerDataDict& dictionary_;
};

} // namespace

void TqxServerTableCursor::TableStructureChanged() {
    // Unnamed temporary tables change nothing anyone lists.
    if (!stcIsUnnamedTemporary()) {
        stcTable->sbtRoot->Folder().sfStructureChanged();
        qxCatalogChanged();
    }
}

bool TqxServerTableCursor::stcIsUnnamedTemporary() const {
    return stcTable->sbtRoot->srtTableScope == tsTempUnnamed;
}

uint32_t TqxServerTableCursor::stcAddIndex(const TqxIndexDescriptor& aIndexDescriptor,
                                           bool aIsNewDefault) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    // An index change lives in memory (the dictionary, the indices engine)
    // as well as in the files, and only its own level's rollback puts the
    // memory back: a client's transaction rolled back later would take the
    // files back alone. A statement's result set meets no client's
    // transaction here (it writes in its own); another unnamed temporary
    // table is let through as well.
    if (sbcTrans() != nullptr && !stcIsUnnamedTemporary())
        return qxeTransactionInProgress;
    TqxServerBaseTable& table = *stcTable;
    TqxServerRootTable& root = *table.sbtRoot;
    TqxServerDataDict& dictionary = *root.srtDictionary;
    if (dictionary.Version() < 3)
        return qxeHigherTableLevelRequired;
    const TqxMainIndicesDescriptor* existing = table.sbtTableDescriptor->IndicesDescriptor();
    if (existing && existing->GetIndexFromName(aIndexDescriptor.Name()) >= 0)
        return qxeIndexAlreadyExists;
    if (existing && existing->IndexCount() >= kMaxIndices)
        return qxeTooManyIndexes;

    const bool hadDescriptor = existing != nullptr;
    const int32_t oldDefault = existing ? existing->DefaultIndex() : -1;
    const bool hadEngine = table.sbtIndicesEngine != nullptr;
    int32_t added = -1;
    bool engineChanged = false;
    const uint32_t result = stcInOwnLevel([&]() -> uint32_t {
        {
            TqxDictionaryChange change(dictionary);
            TqxMainIndicesDescriptor& indices =
                *table.sbtTableDescriptor->EnsureIndicesDescriptor();
            try {
                TqxIndexDescriptor& index = *indices.AddIndex(aIndexDescriptor);
                added = indices.IndexCount() - 1;
                index.CheckValid(true);
                TqxBaseIndexEngine::CheckValidBaseFromDescriptor(index);
            } catch (...) {
                asoConvertException(std::current_exception());
                return qxeInvalidIndexDescriptor;
            }
            if (aIsNewDefault)
                indices.SetDefaultIndex(added);
        }
        // The new index's blocks carry its new identity: the files accept
        // owners up to it.
        root.srtUpdateMaxID();
        dictionary.WriteToFile(*root.srtStreamEngine, Trans(), qxEngineVersion);
        engineChanged = true;
        if (hadEngine) {
            table.sbtIndicesEngine->AddIndex(Trans(), added);
            return FillIndex(
                table.sbtIndicesEngine->biseGetIndex(added)->CreateBulkBuilder(Trans()));
        }
        TqxBlockAccessList files;
        for (const auto& access : table.sbtBlockAccess)
            files.push_back(access.get());
        table.sbtIndicesEngine =
            TqxBaseIndicesEngine::CreateEngine(table.sbtTableDescriptor->IndicesDescriptor(), files,
                                               table.sbtRecordEngine.get(), Trans(), true);
        // A new engine fills every index its descriptor holds.
        return FillIndex(table.sbtIndicesEngine->CreateBulkBuilder(Trans()));
    });
    if (result == 0) {
        TableStructureChanged();
        return 0;
    }
    // The stored dictionary and index went with the rollback; the table's
    // objects in memory follow.
    if (engineChanged) {
        if (hadEngine)
            table.sbtIndicesEngine->biseIndices.resize(size_t(added));
        else
            table.sbtIndicesEngine.reset();
    }
    if (added >= 0) {
        TqxDictionaryChange change(dictionary);
        TqxMainIndicesDescriptor& indices = *table.sbtTableDescriptor->IndicesDescriptor();
        indices.RemoveIndex(added);
        if (!hadDescriptor)
            table.sbtTableDescriptor->RemoveIndicesDescriptor();
        else
            indices.SetDefaultIndex(oldDefault);
    }
    return result;
}

uint32_t TqxServerTableCursor::FillIndex(std::unique_ptr<TqxBaseBulkBuilder> aBuilder,
                                         const std::function<uint32_t(uint32_t)>& aProgress) {
    TqxBaseTransaction* trans = Trans();
    TqxBaseRecordEngine& records = *stcTable->sbtRecordEngine;
    TqxBaseBulkBuilder* builder = aBuilder.get();
    // One walk of the records in storage order, each record seen in its
    // block: a record read by its own call would fetch the file header and
    // the record's block again for every record.
    uint32_t read = 0;
    uint32_t code = 0;
    uint8_t* record = nullptr;
    TqxRefNr stoppedAt = 0;
    records.Iterate(
        trans, stoppedAt, &record,
        [&](void*, int64_t aRefNr, uint8_t* aRecord) {
            code = builder->InsertKey(aRefNr, aRecord, trans);
            if (code == 0) {
                ++read;
                if (aProgress)
                    code = aProgress(read);
            }
            return code == 0 ? rirContinue : rirStop;
        },
        nullptr, nullptr);
    if (code == 0)
        code = builder->Finalize(trans);
    if (code != 0)
        return code;
    // A last word before the caller commits: a stop asked for during the
    // build still takes it all back.
    return aProgress ? aProgress(read) : 0;
}

uint32_t TqxServerTableCursor::stcRebuildIndex(
    int32_t aIndex, const std::function<uint32_t(uint32_t)>& aProgress) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    TqxServerBaseTable& table = *stcTable;
    if (!table.sbtIndicesEngine || aIndex < 0 ||
        aIndex >= table.sbtIndicesEngine->GetIndexCount())
        return qxeIndexDoesNotExist;
    // The old keys are deleted in the same level that builds the new ones:
    // a failure, a cancel or a crash before the commit leaves all of them.
    return stcInOwnLevel([&]() -> uint32_t {
        TqxBaseIndexEngine& index = *table.sbtIndicesEngine->biseGetIndex(aIndex);
        index.DeleteAllKeys(Trans());
        return FillIndex(index.CreateBulkBuilder(Trans()), aProgress);
    });
}

uint32_t TqxServerTableCursor::stcRestructureFrom(
    TqxServerTableCursor& aSource, TqxBaseRecordMapperEngine& aMapper,
    const std::function<uint32_t(uint32_t)>& aProgress) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    if (const uint32_t code = aSource.sbcSwitchToIndex({}, -1, false))
        return code;
    aSource.sbcSetToBegin();
    TqxServerBaseTable& table = *stcTable;
    TqxFieldsDescriptor& fields = *table.sbtFieldsDescriptor;
    return stcInOwnLevel([&]() -> uint32_t {
        TqxBaseTransaction* trans = Trans();
        std::unique_ptr<TqxBaseBulkBuilder> builder;
        if (const uint32_t code = stcCreateBulkBuilder(builder))
            return code;
        std::vector<uint8_t> source(
            size_t(aSource.stcTable->sbtFieldsDescriptor->GetRecordLength()));
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        aMapper.BeforeFirstRecord();
        uint32_t read = 0;
        for (;;) {
            uint32_t code = aSource.sbcRecordGetNext(qxltNoLock, source.data());
            if (code == qxeAtEndOfTable)
                break;
            if (code != 0)
                return code;
            ++read;
            uint8_t* const data = record.data();
            fields.InitRecord(data);
            if ((code = aMapper.MapRecord(source.data(), data)) != 0)
                return code;
            if (ValidationsHandler())
                ValidationsHandler()->ValidateRecord(nullptr, data);
            table.sbtInitRecRev(data);
            TqxRefNr added = 0;
            table.sbtRecordEngine->AddRecord(trans, added, data);
            if (builder && (code = builder->InsertKey(added, data, trans)) != 0)
                return code;
            if (FulltextEngine() &&
                (code = FulltextEngine()->UpdateIndex(trans, nullptr, 0, data, added)) != 0)
                return code;
            if (aProgress && (code = aProgress(read)) != 0)
                return code;
        }
        if (builder)
            if (const uint32_t code = builder->Finalize(trans))
                return code;
        aMapper.BeforeCommit();
        if (table.sbtRecordEngine->GetRecordCount(trans) !=
            aSource.stcTable->sbtRecordEngine->GetRecordCount(aSource.Trans()))
            return qxeCorruptFile;
        return 0;
    });
}

uint32_t TqxServerTableCursor::stcCreateRebuildIndexTask(int32_t aIndexID,
                                                        TqxSqlAbstractTaskInfo*& aTask) {
    aTask = nullptr;
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    const TqxBaseIndicesEngine* indices = stcTable->sbtIndicesEngine.get();
    if (!indices || aIndexID < 0 || aIndexID >= indices->GetIndexCount())
        return qxeIndexDoesNotExist;
    try {
        aTask = TqxAbstractServerObject::Create<TqxBaseServerRebuildIndexTaskInfo>(this, aIndexID);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTableCursor::stcDropIndex(std::u16string_view aName, int32_t aIndexID) {
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    TqxServerBaseTable& table = *stcTable;
    const TqxMainIndicesDescriptor* existing = table.sbtTableDescriptor->IndicesDescriptor();
    int32_t index = aIndexID;
    if (!aName.empty())
        index = existing ? existing->GetIndexFromName(aName) : -1;
    // As for adding: the files and the memory must go back together.
    if (sbcTrans() != nullptr)
        return qxeTransactionInProgress;
    TqxServerRootTable& root = *table.sbtRoot;
    TqxServerDataDict& dictionary = *root.srtDictionary;
    if (dictionary.Version() < 3)
        return qxeHigherTableLevelRequired;
    if (!table.sbtIndicesEngine || !existing || existing->IndexCount() == 0)
        return qxeTableNotIndexed;
    if (index < 0 || index >= existing->IndexCount())
        return qxeIndexDoesNotExist;
    TqxBaseIndexEngine* dropped = table.sbtIndicesEngine->biseGetIndex(index);
    {
        // Another cursor standing on the index would be left without it.
        TqxPadlockGuard cursors(table.sbtCursorsPadlock);
        for (TqxServerTableCursorLink* link = table.sbtCursorsHead; link; link = link->stcNext) {
            auto* other = dynamic_cast<TqxServerTableCursor*>(link->stcCursor);
            if (other && other != this && other->stcIndexEngine == dropped)
                return qxeObjectInUse;
        }
    }

    // The dictionary as it was, for the way back.
    TqxDataDictionary before;
    const int32_t oldDefault = existing->DefaultIndex();
    bool changed = false;
    const uint32_t result = stcInOwnLevel([&]() -> uint32_t {
        before.Assign(dictionary);
        if (const uint32_t code = sbcSwitchToIndex({}, -1, false))
            return code;
        changed = true;
        {
            TqxDictionaryChange change(dictionary);
            table.sbtTableDescriptor->IndicesDescriptor()->RemoveIndex(index);
        }
        table.sbtIndicesEngine->RemoveIndex(Trans(), index);
        if (table.sbtIndicesEngine->GetIndexCount() == 0) {
            table.sbtIndicesEngine.reset();
            TqxDictionaryChange change(dictionary);
            table.sbtTableDescriptor->RemoveIndicesDescriptor();
        }
        dictionary.WriteToFile(*root.srtStreamEngine, Trans(), qxEngineVersion);
        return 0;
    });
    if (result != 0) {
        if (changed)
            RestoreDroppedIndex(before, index, oldDefault);
        return result;
    }
    if (const TqxMainIndicesDescriptor* indices = table.sbtTableDescriptor->IndicesDescriptor())
        sbcSwitchToIndex({}, indices->DefaultIndex(), false);
    TableStructureChanged();
    return 0;
}

void TqxServerTableCursor::RestoreDroppedIndex(const TqxDataDictionary& aBefore, int32_t aIndex,
                                               int32_t aDefault) {
    // The stored dictionary and index came back with the rollback: the
    // descriptor gets the index back in its place and the indices engine
    // is opened again on the storage.
    TqxServerBaseTable& table = *stcTable;
    TqxServerDataDict& dictionary = *table.sbtRoot->srtDictionary;
    try {
        const TqxMainIndicesDescriptor* saved = aBefore.IndicesDescriptor();
        if (table.sbtParent == nullptr && saved && aIndex < saved->IndexCount()) {
            TqxDictionaryChange change(dictionary);
            TqxMainIndicesDescriptor& indices =
                *table.sbtTableDescriptor->EnsureIndicesDescriptor();
            if (indices.IndexCount() < saved->IndexCount()) {
                indices.AddIndex(*saved->Index(aIndex));
                indices.MoveIndex(indices.IndexCount() - 1, aIndex);
            }
            indices.SetDefaultIndex(aDefault);
        }
        table.sbtIndicesEngine.reset();
        TqxBlockAccessList files;
        for (const auto& access : table.sbtBlockAccess)
            files.push_back(access.get());
        table.sbtIndicesEngine =
            TqxBaseIndicesEngine::CreateEngine(table.sbtTableDescriptor->IndicesDescriptor(), files,
                                               table.sbtRecordEngine.get(), nullptr);
    } catch (...) {
        asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerTableCursor::stcCreateBulkBuilder(std::unique_ptr<TqxBaseBulkBuilder>& aBuilder) {
    aBuilder.reset();
    if (!stcTable->sbtIndicesEngine)
        return 0;
    try {
        aBuilder = stcTable->sbtIndicesEngine->CreateBulkBuilder(Trans());
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

// ---- sorting -----------------------------------------------------------------------------

namespace {

// One run of a sort: a cursor on an unnamed temporary table. The run source
// frees the cursor, and with it the table, once the sort's levels have
// ended: until then the levels hold the table.
class TqxTableSortRun final : public IqxSortRun {
public:
    explicit TqxTableSortRun(TqxServerTableCursor* aCursor)
        : cursor_(aCursor),
          record_(size_t(aCursor->Table().sbtFieldsDescriptor->GetRecordLength())) {}

    uint32_t RecordInsert(const uint8_t* aRecord) override {
        std::copy_n(aRecord, record_.size(), record_.data());
        return cursor_->sbcRecordInsert(qxltNoLock, {}, record_.data());
    }
    uint32_t SetToBegin() override {
        cursor_->sbcSetToBegin();
        return 0;
    }
    uint32_t RecordGetNext(uint8_t* aRecord) override {
        return cursor_->sbcRecordGetNext(qxltNoLock, aRecord);
    }
    uint32_t RecordGet(uint8_t* aRecord) override {
        return cursor_->sbcRecordGet(qxltNoLock, aRecord);
    }

private:
    TqxServerTableCursor* cursor_;
    std::vector<uint8_t> record_;
};

// Runs of a sort through one cursor: unnamed tables of its folder.
class TqxCursorSortRuns final : public IqxSortRunSource {
public:
    explicit TqxCursorSortRuns(TqxServerTableCursor& aCursor) : cursor_(aCursor) {}
    ~TqxCursorSortRuns() override {
        for (TqxServerTableCursor* each : made_)
            each->Free();
    }

    uint32_t CreateRun(TqxDataDictionary& aDictionary, uint32_t,
                       std::unique_ptr<IqxSortRun>& aRun) override {
        try {
            made_.reserve(made_.size() + 1);
            made_.push_back(cursor_.stcOpenUnnamedTable(aDictionary));
            aRun = std::make_unique<TqxTableSortRun>(made_.back());
            return 0;
        } catch (...) {
            return cursor_.asoConvertException(std::current_exception());
        }
    }

private:
    TqxServerTableCursor& cursor_;
    std::vector<TqxServerTableCursor*> made_;
};

} // namespace

uint32_t TqxServerTableCursor::stcSortRecords(TqxIndexDescriptor& aIndexDescriptor) {
    if (stcIndexEngine)
        return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                              u"SortRecords needs the cursor in storage order");
    // Its words' indices are kept by the full-text engine, record by record:
    // they cannot be made again from the rewritten records here.
    if (stcTable->sbtFulltextEngine)
        return EqxBaseException::qxSetMessage(
            qxeCapabilityNotSupported, u"SortRecords is not supported for a table with full-text indices");
    const TqxSortEngineClass* sortClass = qxDefaultSortEngineClass();
    if (sortClass == nullptr)
        return EqxBaseException::qxSetMessage(
            qxeCapabilityNotSupported, u"SortRecords is not supported without a sort engine");
    if (IsReadOnly())
        return sbcGetReadOnlyResult();
    // The runs' tables go when the sort ends; a client's transaction would
    // still hold them. An unnamed temporary table is sorted all the same,
    // as for adding an index (a result set's runs write in their own
    // transactions as it does).
    if (sbcTrans() != nullptr && !stcIsUnnamedTemporary())
        return qxeTransactionInProgress;
    TqxServerRootTable& root = *stcTable->sbtRoot;
    TqxCursorSortRuns runs(*this);
    std::unique_ptr<TqxBaseSortEngine> sorter;
    try {
        sorter = sortClass->Create(&runs, *root.srtDictionary, aIndexDescriptor);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
    // Every record into the sort engine, in a level of its own.
    TqxServerTransContext* context = sbcTransContext();
    if (context == nullptr)
        return qxeNoTransactionInProgress;
    uint32_t result =
        context->stcTransactionStart(false, false, root.srtTableScope != tsPersistent, true, false);
    if (result != 0)
        return result;
    try {
        uint8_t* data = nullptr;
        sbcIterate(
            &data, nullptr,
            [&](void*, int64_t, uint8_t* aRecord) {
                if (const uint32_t code = sorter->Put(aRecord))
                    qxRaiseServerError(asoGetServerEngine(), code);
                return rirContinue;
            },
            false, nullptr);
    } catch (...) {
        result = asoConvertException(std::current_exception());
    }
    if (result == 0)
        result = context->stcTransactionCommit();
    if (result != 0) {
        context->stcTransactionRollback();
        return result;
    }
    // Every stored record replaced by the next in key order. The records
    // keep their references but not their contents: every index of other
    // keys is made again in the same level, so that the sort commits with
    // true indices or not at all.
    result = stcInOwnLevel([&]() -> uint32_t {
        stcTable->sbtRecordEngine->ReplaceAllRecords(
            Trans(), [&](uint8_t* aRecord) { return sorter->Get(aRecord); });
        if (sorter->Get(nullptr) != qxeAtEndOfTable)
            return qxeExceptionWithoutCode;
        return RebuildKeyIndices();
    });
    if (result == 0)
        sbcSetToBegin();
    return result;
}

namespace {

// The key engine of one index over a private copy of a table's dictionary.
class TqxServerRecordKeys final : public IqxRecordKeys {
public:
    TqxServerRecordKeys(const TqxDataDictionary& aDictionary, TqxIndexDescriptor& aIndex)
        : dictionary_(std::make_unique<TqxDataDictionary>()) {
        dictionary_->Assign(aDictionary);
        dictionary_->RemoveIndicesDescriptor();
        TqxIndexDescriptor* index = dictionary_->EnsureIndicesDescriptor()->AddIndex(aIndex);
        engine_ = TqxBaseKeyEngine::CreateFor(*index->KeyDescriptor());
    }
    int32_t KeyLength() const override { return engine_->KeyLength(); }
    uint32_t BuildKey(const uint8_t* aRecord, uint8_t* aKey) const override {
        return engine_->BuildKey(aRecord, aKey, 0, false);
    }
    int CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const override {
        return engine_->CompareKey(aKey1, aKey2);
    }
    int CompareRecords(const uint8_t* aRecord1, const uint8_t* aRecord2) const override {
        return engine_->CompareRecord(aRecord1, aRecord2);
    }

private:
    std::unique_ptr<TqxDataDictionary> dictionary_;
    std::unique_ptr<TqxBaseKeyEngine> engine_;
};

} // namespace

uint32_t TqxServerTableCursor::stcCreateRecordKeys(TqxIndexDescriptor& aIndexDescriptor,
                                                   std::unique_ptr<IqxRecordKeys>& aKeys) {
    aKeys.reset();
    try {
        aKeys = std::make_unique<TqxServerRecordKeys>(*stcTable->sbtRoot->srtDictionary,
                                                      aIndexDescriptor);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
    return 0;
}

uint32_t TqxServerTableCursor::RebuildKeyIndices() {
    TqxBaseIndicesEngine* indices = stcTable->sbtIndicesEngine.get();
    if (indices == nullptr)
        return 0;
    auto hub = std::make_unique<TqxBulkBuilderHub>();
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
        TqxBaseIndexEngine& index = *indices->biseGetIndex(i);
        if (index.bieKeysAreRefs)
            continue;
        index.DeleteAllKeys(Trans());
        hub->bbhBulkBuilders.push_back(index.CreateBulkBuilder(Trans()));
    }
    if (hub->bbhBulkBuilders.empty())
        return 0;
    return FillIndex(std::move(hub));
}

// ---- recovered records -------------------------------------------------------------------

uint32_t TqxServerTableCursor::RecoverInto(const uint8_t* aRecord, TqxServerTableCursor& aInto,
                                           TqxInsertOptions aInsertOptions, bool& aBlobFailed) {
    TqxFieldsDescriptor& fields = *aInto.stcTable->sbtFieldsDescriptor;
    uint8_t* const data = aInto.sbcRecordBuffer;
    std::copy_n(aRecord, size_t(fields.GetRecordLength()), data);
    TqxServerTransContext& context = *aInto.sbcTransContext();
    for (const int32_t field : aInto.stcTable->sbtBlobFields) {
        if (fields.IsRecordFieldNull(field, data))
            continue;
        const TqxBlobNr source = qxRecordBlobNr(fields, field, data);
        // Once one BLOB failed, the rest are not tried.
        uint32_t code = aBlobFailed ? uint32_t(qxeGeneralBlobError)
                                    : context.stcTransactionStart(false, false, false, false, true);
        TqxBlobNr copy = 0;
        if (code == 0) {
            try {
                code = aInto.sbcBlobCopyPrim(*this, field, -1, copy, field, source);
            } catch (...) {
                code = asoConvertException(std::current_exception());
            }
            if (code == 0)
                code = context.stcTransactionCommit();
            if (code != 0)
                context.stcTransactionRollback();
        }
        if (code != 0) {
            aBlobFailed = true;
            fields.SetRecordFieldNull(field, data, true);
        } else {
            qxSetRecordBlobNr(fields, field, data, copy);
        }
    }
    return aInto.sbcRecordInsert(qxltNoLock, aInsertOptions, data);
}

bool TqxServerTableCursor::stcRecoverRecord(const uint8_t* aRecord, TqxServerTableCursor& aTarget,
                                            TqxServerTableCursor& aFailed, uint32_t& aResult,
                                            bool aFailedOnly) {
    TqxServerTransContext& context = *aTarget.sbcTransContext();
    if (!aFailedOnly) {
        aResult = context.stcTransactionStart(false, false, false, false, true);
        if (aResult != 0)
            return true;
        bool blobFailed = false;
        aResult = RecoverInto(aRecord, aTarget, TqxInsertOptions{ioValidate}, blobFailed);
        if (aResult == 0 && !blobFailed) {
            aResult = context.stcTransactionCommit();
            if (aResult == 0)
                return false;
        }
        // Into the table of failed records, whole or with the BLOBs that
        // fail left null.
        context.stcTransactionRollback();
    }
    aResult = context.stcTransactionStart(false, false, false, false, true);
    if (aResult != 0)
        return true;
    bool ignored = false;
    aResult = RecoverInto(aRecord, aFailed, TqxInsertOptions{}, ignored);
    if (aResult == 0)
        aResult = context.stcTransactionCommit();
    if (aResult != 0)
        context.stcTransactionRollback();
    return true;
}
