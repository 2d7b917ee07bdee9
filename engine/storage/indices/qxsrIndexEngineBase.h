// The index engine family: how a table's indices follow its records.
//
// One indices engine per table (TqxBaseIndicesEngine) owns one index engine
// per index (TqxBaseIndexEngine), kept in index-number order, and turns every
// record change into the key changes of all indices, taking back what it did
// when an index refuses a key. A cursor's place in one index is an index path
// (TqxBaseIndexPath); the per-index entries of the file (root, page count, key
// count) are reached through a short-lived index header access.
//
// Index blocks carry the signature "QXIH"; ReadIndexBlock checks the number
// (15409) and the signature and own number (15424) of every one it hands out,
// and adds 1 to the 64-bit change counter at +16 of a block read for
// modification, so that paths notice a changed node.
//
// A refused key is answered as 9729 with a text naming the operation, file,
// index, key and record reference; the transaction is marked corrupted only
// when an undo fails or a delete was refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/storage/records/qxsrBaseSubEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

class TqxBaseFilterEngine;
class TqxBaseIndicesDescriptor;
class TqxBaseKeyEngine;
class TqxBaseIndexEngine;
class TqxBaseIndicesEngine;
class TqxBookmarkHandler;
class TqxIndexDescriptor;
struct TqxKeyValue;

QX_DECLARE_EXCEPTION(EqxBaseIndicesEngineException, EqxBaseSubEngineException);
QX_DECLARE_EXCEPTION(EqxBaseIndexEngineException, EqxBaseSubEngineException);
QX_DECLARE_EXCEPTION(EqxBaseIndexBulkBuilder, EqxBaseSubEngineException);

// The index signature "QXIH" as stored.
inline constexpr uint32_t qxIndexBlockSignature = 0x48495851;
// Where every index block keeps its 64-bit change counter.
inline constexpr uint32_t qxIndexChangeCounterOffset = 16;

// The operation a key violation names.
enum TqxKeyErrorType : uint8_t { etInsert, etDelete, etModifyDelete, etModifyInsert, etBulkCreate };

// One end of a key range; not valid: the range is open at that end.
// riFieldCount and riPartitial compare as for FindKey.
struct TqxRangeInfo {
    const uint8_t* riKey = nullptr;
    int32_t riFieldCount = 0;
    int32_t riPartitial = 0;
    bool riExclusive = false;
    bool riValid = false;
};

// Block aBlock of an index file through aFile, for owner aID, held (writable
// in aTrans when aMarkDirty, with its change counter raised by 1). 15409 for
// a number outside the file, 15424 for a block that is not "QXIH" or carries
// another number.
TqxHeldBlock qxReadIndexBlock(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                              TqxBlockNumber aBlock, bool aMarkDirty, int32_t aID);
// aHeld, index block aBlock as qxReadIndexBlock read it for aTrans without
// modification, made writable in aTrans with its change counter raised by
// 1: what reading it for modification would have given, without finding and
// checking it again.
void qxMakeIndexBlockDirty(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                           TqxBlockNumber aBlock, TqxHeldBlock& aHeld);

// A cursor's position in one index.
class TqxBaseIndexPath : public TqxObject {
public:
    // aIndexEngine nullptr: a standalone path.
    explicit TqxBaseIndexPath(TqxBaseIndexEngine* aIndexEngine);
    ~TqxBaseIndexPath() override;

    // From a path of the same engine: reference, position, key and flags.
    virtual void Assign(const TqxBaseIndexPath& aSource);
    // A new path of the same class and engine at this position.
    virtual std::unique_ptr<TqxBaseIndexPath> Duplicate() const;
    virtual void Clear();
    void SetToEof();
    void SetToBof();
    // Only from a crack or on a key; the deleted flag goes.
    void SetToCrackBefore();
    void SetToCrackAfter();
    // Only from on a key: crack before, deleted.
    void SetToDeleted();
    // On the record's key; a key the key engine cannot build whole (9986)
    // leaves the key not valid, as does a standalone path; other build
    // errors are answered.
    uint32_t SetToRecord(const uint8_t* aRecord, TqxRefNr aRefNr);
    bool IsOnKey() const { return Position == ippOnKey; }
    bool IsOnCrack() const { return Position == ippOnCrackBefore || Position == ippOnCrackAfter; }
    bool IsEof() const { return Position == ippEof; }
    bool IsBof() const { return Position == ippBof; }
    bool IsDeleted() const { return Deleted; }
    // 8708 deleted, 8705 at beginning, 0 on a key, 8706 at end, else 8709.
    uint32_t CheckCurrentState() const;
    // "IndexEngine", "RefNr", "KeyValid", "Key", "Position", "Deleted".
    void DescribeTo(IqxSettingsWriter& aWriter) const;

    // The engine's handler; the shared one without an index engine.
    const TqxBookmarkHandler& BookmarkHandler() const;
    uint32_t GetBookmarkSize() const;
    // qxeInvalidParameter, writing nothing, when aSize is below the bookmark size.
    uint32_t GetBookmark(uint8_t* aBookmark, uint32_t aSize) const;
    // The check's code on failure, the path unchanged. Else the path takes the
    // bookmark's position, reference, flags and key; it must still be
    // validated before use.
    uint32_t SetToBookmark(const uint8_t* aBookmark, uint32_t aSize);
    uint32_t CheckBookmark(const uint8_t* aBookmark, uint32_t aSize) const;
    uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, uint32_t aSize,
                              int& aCompResult) const;
    uint32_t BookmarkAsVariant(const uint8_t* aBookmark, uint32_t aSize,
                               TqxKeyValue& aVariant) const;

    TqxBaseIndexEngine* bipIndexEngine;
    TqxRefNr RefNr = 0;
    bool KeyValid = false;
    // The key engine's key length in bytes (empty for a standalone path).
    std::vector<uint8_t> Key;
    TqxIndexPathPosition Position = ippUnknown;
    bool Deleted = false;
    // The leaf the path stands in, kept held between a cursor's steps while
    // the index file is unchanged (an engine's choice; Clear lets it go).
    TqxBlockPin bipKeptLeaf;
    // The leaf kept there when the path was last cleared (a new range or
    // lookup starts so), kept the same way: the next lookup whose key lies
    // inside it searches it alone (an engine's choice; Clear keeps it).
    TqxBlockPin bipLastLeaf;
    // The index's root as a lookup last read it, kept the same way, so that
    // the next lookup of an unchanged file reads neither the root nor the
    // index header again (an engine's choice; Clear keeps it).
    TqxBlockPin bipKeptRoot;
    // The inner nodes between the root and the leaves as lookups last read
    // them, kept the same way (an engine's choice; Clear keeps them).
    TqxBlockPins bipKeptNodes;
};

// One index's entries in the file, for one operation in one transaction.
class TqxBaseIndexHeaderAccess : public TqxObject {
public:
    TqxBaseIndexHeaderAccess(TqxBaseTransaction* aTrans, int32_t aPartialLen, int32_t aFieldCount,
                             bool aMarkIndexDirty, bool aMarkFileDirty, TqxBaseIndexEngine& aIndex);
    ~TqxBaseIndexHeaderAccess() override;

    // -1: an empty tree.
    virtual TqxBlockNumber GetIndexRoot() = 0;
    virtual void SetIndexRoot(TqxBlockNumber aRoot) = 0;
    virtual uint32_t GetIndexPageCount() = 0;
    virtual void SetIndexPageCount(uint32_t aCount) = 0;
    virtual uint32_t GetIndexKeyCount() = 0;
    virtual void SetIndexKeyCount(uint32_t aCount) = 0;
    // The root, the node count and the key count in one call (an insert
    // reads all three); here through the three getters.
    virtual void GetIndexCounts(TqxBlockNumber& aRoot, uint32_t& aPages, uint32_t& aKeys);
    virtual TqxLSN GetIndexLSN() = 0;
    // Block 0 of the index's file, opened on first use; made writable when
    // aForChange (to allocate or free nodes).
    TqxBaseFileHeaderAccess& FileHeader(bool aForChange = false);
    // Lets go of every block the access holds and serves aTrans from now on,
    // as an access made anew with the same other arguments would. Inline
    // (below): an index change renews its kept access twice.
    virtual void Renew(TqxBaseTransaction* aTrans);

    TqxBaseTransaction* bhaTrans;
    bool bhaFileMarkDirty;
    bool bhaIndexMarkDirty;
    // The indices engine's owner ID.
    int32_t bhaID;
    TqxBaseIndexEngine* bhaIndex;
    // The comparison of searches through this view.
    int32_t bhaFieldCount;
    int32_t bhaPartialLen;

private:
    void ReleaseFileHeader();

    std::unique_ptr<TqxBaseFileHeaderAccess> bhaFileHeader;
};

class TqxBaseBulkBuilder : public TqxObject {
public:
    virtual uint32_t InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                               TqxBaseTransaction* aTrans) = 0;
    virtual uint32_t Finalize(TqxBaseTransaction* aTrans) = 0;
};

// One builder per index; the first non-zero answer stops and is answered.
class TqxBulkBuilderHub : public TqxBaseBulkBuilder {
public:
    uint32_t InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                       TqxBaseTransaction* aTrans) override;
    uint32_t Finalize(TqxBaseTransaction* aTrans) override;

    std::vector<std::unique_ptr<TqxBaseBulkBuilder>> bbhBulkBuilders;
};

class TqxBaseIndexBulkBuilder : public TqxBaseBulkBuilder {
public:
    // The index must be empty (root -1, no pages, no keys), else 15511.
    TqxBaseIndexBulkBuilder(TqxBaseTransaction* aTrans, TqxBaseIndexEngine& aIndexEngine);

    TqxBaseIndexEngine* bibbIndexEngine;
    TqxBaseKeyEngine* bibbKeyEngine;
};

// Inserts each key through the index engine.
class TqxDefaultIndexBulkBuilder : public TqxBaseIndexBulkBuilder {
public:
    TqxDefaultIndexBulkBuilder(TqxBaseTransaction* aTrans, TqxBaseIndexEngine& aIndexEngine);

    // Not indexed: 0; refused: the key error of etInsert, the transaction
    // marked corrupted.
    uint32_t InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                       TqxBaseTransaction* aTrans) override;
    uint32_t Finalize(TqxBaseTransaction*) override { return 0; }

    std::vector<uint8_t> dibbKey;
};

class TqxBaseIndexEngine : public TqxBaseSubEngine {
public:
    using ClassRefType =
        TqxSubEngineClassOf<TqxBaseIndexEngine, TqxBaseIndicesEngine&, TqxIndexDescriptor&,
                            std::unique_ptr<TqxBaseKeyEngine>>;
    QX_CLASS_FAMILY_ROOT(TqxBaseIndexEngine, TqxBaseSubEngine)

public:
    static constexpr const char* kFamilyWord = "Index";

    TqxBaseIndexEngine(TqxBaseIndicesEngine& aIndicesEngine, TqxIndexDescriptor& aDescriptor,
                       std::unique_ptr<TqxBaseKeyEngine> aKeyEngine);
    ~TqxBaseIndexEngine() override;

    // The class registered under the descriptor's index engine name (15503
    // "Index" when unknown), made with aKeyEngine.
    static std::unique_ptr<TqxBaseIndexEngine>
    CreateEngine(TqxBaseIndicesEngine& aIndicesEngine, std::unique_ptr<TqxBaseKeyEngine> aKeyEngine,
                 TqxIndexDescriptor& aIndexDescriptor);
    // The key descriptor through the key engine classes.
    static void CheckValidDescriptor(TqxDictionaryItem& aIndexDescriptor);
    // Finds the class (15503) and lets it check the index descriptor.
    static void CheckValidBaseFromDescriptor(TqxIndexDescriptor& aIndexDescriptor);

    virtual std::unique_ptr<TqxBaseIndexPath> CreateIndexPath() = 0;
    std::unique_ptr<TqxBaseIndexHeaderAccess>
    CreateHeaderAccess(TqxBaseTransaction* aTrans, bool aMarkFileDirty, int32_t aPartialLen,
                       int32_t aFieldCount, bool aMarkIndexDirty);
    // The access CreateHeaderAccess(aTrans, false, 0, 0, true) gives, for
    // one change of the index: the engine keeps one from change to change
    // instead of making it each time (a change begun within another gets an
    // access of its own). It lets go of its blocks when the change ends.
    class ChangeHeader {
    public:
        ChangeHeader(TqxBaseIndexEngine& aIndex, TqxBaseTransaction* aTrans);
        ~ChangeHeader();
        ChangeHeader(const ChangeHeader&) = delete;
        ChangeHeader& operator=(const ChangeHeader&) = delete;
        TqxBaseIndexHeaderAccess& operator*() const { return *access_; }
        TqxBaseIndexHeaderAccess* operator->() const { return access_; }

    private:
        TqxBaseIndexEngine& index_;
        std::unique_ptr<TqxBaseIndexHeaderAccess> own_;
        TqxBaseIndexHeaderAccess* access_;
    };
    // Revalidates a path kept across other changes of the index.
    virtual void ValidateIndexPath(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath) = 0;
    // Inserts (aInsert) or deletes the entry (aKey, aRefNr) later, in one
    // batch with the transaction's other held-back entries of this index
    // taken in key order (equal entries in the order given): before the
    // index is next read or changed otherwise in aTrans (any header access
    // of it), at the latest before the outermost commit (TqxDeferredWork).
    // False when nothing was held back (MayDeferKey). The caller then makes
    // the change itself. An insert the index refuses or a delete of an
    // entry it does not hold raises 9729 where the batch is made, with the
    // text of aError (etInsert or etDelete by aInsert when not given), the
    // transaction marked corrupted.
    bool DeferKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr, bool aInsert);
    bool DeferKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr, bool aInsert,
                  TqxKeyErrorType aError);
    // Whether DeferKey holds an insert (aInsert) or a delete back: not
    // without a transaction or in one that does not defer work, and no
    // insert into an index that may refuse it (no duplicates, or duplicates
    // of null keys only), whose refusal must come at once. A delete is
    // refused only where the index lost the entry (damage), which no
    // order hides.
    bool MayDeferKey(const TqxBaseTransaction* aTrans, bool aInsert) const;
    // Makes the entries aTrans holds back of this index (DeferKey): every
    // header access does, and every walk of a path.
    void MakeDeferredKeys(TqxBaseTransaction* aTrans) {
        if (aTrans != nullptr && bieDeferring.load(std::memory_order_acquire) != 0)
            MakeDeferredKeysOf(*aTrans);
    }
    virtual std::unique_ptr<TqxBaseBulkBuilder> CreateBulkBuilder(TqxBaseTransaction* aTrans);

    virtual void DeleteAllKeys(TqxBaseTransaction* aTrans) = 0;
    // False when the key with that reference is not in the index.
    virtual bool DeleteKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr,
                           TqxBaseIndexPath* aPath) = 0;
    // Deletes the entries (aKeys[i], aRefNrs[i]) for i below aCount, given in
    // the index's order, as DeleteKey one after another (no path); answers
    // how many it deleted before the first the index does not hold (aCount
    // when none). Here: DeleteKey for each.
    virtual size_t DeleteSortedKeys(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                                    const TqxRefNr* aRefNrs, size_t aCount);
    // The nodes that deletes free from HoldFreedNodes on go onto the file's
    // free list together at ListFreedNodes, in the same transaction level,
    // so that the next nodes made take them again in file order. Here:
    // nodes are listed as they are freed.
    virtual void HoldFreedNodes() {}
    virtual void ListFreedNodes(TqxBaseTransaction*) {}
    // Inserts the entries (aKeys[i], aRefNrs[i]) for i below aCount, given in
    // the index's order, as InsertKey one after another (no path); answers
    // how many it inserted before the first the index refuses (aCount when
    // none). Here: InsertKey for each.
    virtual size_t InsertSortedKeys(TqxBaseTransaction* aTrans, const uint8_t* const* aKeys,
                                    const TqxRefNr* aRefNrs, size_t aCount);
    // False when the index may not take the key.
    virtual bool InsertKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, TqxRefNr aRefNr,
                           TqxBaseIndexPath* aPath) = 0;
    virtual bool FindKey(TqxBaseTransaction* aTrans, const uint8_t* aKey, int32_t aFieldCount,
                         int32_t aPartialLen, TqxRefNr aRefNr, TqxBaseIndexPath& aPath,
                         TqxSearchKeyAction aAction, TqxBaseFilterEngine* aKeyFilter) = 0;
    virtual bool NextKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                         TqxBaseFilterEngine* aKeyFilter) = 0;
    virtual bool PrevKey(TqxBaseTransaction* aTrans, TqxBaseIndexPath& aPath,
                         TqxBaseFilterEngine* aKeyFilter) = 0;
    virtual uint32_t GetKeyCount(TqxBaseTransaction* aTrans) = 0;

    // Leaves the key-violation text for 9729 in the thread's last-error slot
    // and answers 9729.
    uint32_t GetKeyError(TqxKeyErrorType aErrorType, const uint8_t* aKey, TqxRefNr aRefNr) const;
    // "IndexNumber", "IndexName", "Dups", "DupsNullOnly", "KeysAreRefs",
    // "KeyEngine".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    bool GetNLSVersionChanged() const;
    bool GetContainsExtended() const;

    TqxBaseIndicesEngine* bieIndicesEngine;
    std::unique_ptr<TqxBaseKeyEngine> bieKeyEngine;
    std::unique_ptr<TqxBookmarkHandler> bieBookmarkHandler;
    TqxBlockAccess* bieIndexFile;
    int32_t bieIndexNumber;
    std::u16string bieIndexName;
    bool bieDups = false;
    bool bieDupsNullOnly = false;
    bool bieKeysAreRefs = false;
    int32_t bieMaxFieldCount = 0;
    // How many transactions hold entries of this index back (DeferKey).
    std::atomic<int32_t> bieDeferring{0};

private:
    void MakeDeferredKeysOf(TqxBaseTransaction& aTrans);

    // ChangeHeader's kept access, and whether a change uses it now.
    std::unique_ptr<TqxBaseIndexHeaderAccess> bieChangeHeader;
    bool bieChangeHeaderInUse = false;
};

class TqxBaseIndicesEngine : public TqxBaseSubEngine {
public:
    using ClassRefType =
        TqxSubEngineClassOf<TqxBaseIndicesEngine, TqxBaseIndicesDescriptor&, bool,
                            TqxBaseTransaction*, TqxBaseRecordEngine*, const TqxBlockAccessList&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseIndicesEngine, TqxBaseSubEngine)

public:
    static constexpr const char* kFamilyWord = "Indices";

    // One index engine per index descriptor, in order, each with a key engine
    // made for its key descriptor; then the key buffers.
    TqxBaseIndicesEngine(TqxBaseIndicesDescriptor& aDescriptor, bool aAddToExisting,
                         TqxBaseTransaction* aTrans, TqxBaseRecordEngine* aRecordEngine,
                         const TqxBlockAccessList& aFiles);
    ~TqxBaseIndicesEngine() override;

    // nullptr for no descriptor; else the class registered under its
    // indices engine name (15503 "Indices" when unknown). aTrans is given
    // when the table is being created.
    static std::unique_ptr<TqxBaseIndicesEngine> CreateEngine(TqxBaseIndicesDescriptor* aDescriptor,
                                                              const TqxBlockAccessList& aFiles,
                                                              TqxBaseRecordEngine* aRecordEngine,
                                                              TqxBaseTransaction* aTrans,
                                                              bool aAddToExisting = false);
    static std::unique_ptr<TqxBaseIndicesEngine> CreateEngine(TqxBaseTableDescriptor& aTable,
                                                              const TqxBlockAccessList& aFiles,
                                                              TqxBaseRecordEngine* aRecordEngine,
                                                              TqxBaseTransaction* aTrans);
    // The family's check of a table (for CheckValidAll).
    static void CheckValid(TqxBaseTableDescriptor& aItem);
    // Every index descriptor through its index engine class.
    static void CheckValidDescriptor(TqxDictionaryItem& aDescriptor);

    // The index descriptor aIndex must just have been appended (15425).
    void AddIndex(TqxBaseTransaction* aTrans, int32_t aIndex);
    // The index descriptor aIndex must just have been removed (15425).
    void RemoveIndex(TqxBaseTransaction* aTrans, int32_t aIndex);

    // Key maintenance of a record change over every index in order; aPath,
    // the calling cursor's path, ends on the changed key of its own index.
    // With aDefer (a run of many changes) the key changes of the other
    // indices that cannot be refused are held back (DeferKey), to be made
    // together in key order: every delete, and the modify's delete and
    // insert where the index takes any key. A modify's key that an index
    // may refuse is changed at once, as is its own index's (the index's
    // held-back changes made first), so that a refusal answers where and as
    // it would one change after another.
    uint32_t InsertKeys(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, const uint8_t* aRecord,
                        TqxBaseIndexPath* aPath);
    uint32_t DeleteKeys(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, const uint8_t* aRecord,
                        TqxBaseIndexPath* aPath, bool aDefer = false);
    uint32_t UpdateKeys(TqxBaseTransaction* aTrans, TqxRefNr aOldRefNr, const uint8_t* aOldRecord,
                        TqxRefNr aNewRefNr, const uint8_t* aNewRecord, TqxBaseIndexPath* aPath,
                        bool aDefer = false);
    // Makes what aTrans holds back of every index (the end of a run of
    // changes), index after index, the header blocks the indices share held
    // from the first change to the last as within one record change.
    void MakeDeferredKeys(TqxBaseTransaction* aTrans);

    // nullptr without indices, the index's own builder for one, else a hub.
    std::unique_ptr<TqxBaseBulkBuilder> CreateBulkBuilder(TqxBaseTransaction* aTrans);
    // A new header access of this engine's kind.
    virtual std::unique_ptr<TqxBaseIndexHeaderAccess>
    NewHeaderAccess(TqxBaseTransaction* aTrans, int32_t aPartialLen, int32_t aFieldCount,
                    bool aMarkIndexDirty, bool aMarkFileDirty, TqxBaseIndexEngine& aIndex) = 0;

    TqxBlockAccess* biseGetFile(int32_t aFile) const { return biseFiles[size_t(aFile)]; }
    TqxBaseIndexEngine* biseGetIndex(int32_t aIndex) const {
        return biseIndices[size_t(aIndex)].get();
    }
    int32_t GetFileCount() const { return int32_t(biseFiles.size()); }
    int32_t GetIndexCount() const { return int32_t(biseIndices.size()); }

    TqxBaseIndicesDescriptor* biseDescriptor;
    TqxBlockAccessList biseFiles;
    std::vector<std::unique_ptr<TqxBaseIndexEngine>> biseIndices;
    TqxBaseRecordEngine* biseRecordEngine;
    bool biseNLSVersionChanged = false;
    bool biseContainsExtended = false;

protected:
    // Storage of a new index / of a removed one; nothing here.
    virtual void AddIndexStorage(TqxBaseTransaction*, int32_t) {}
    virtual void RemoveIndexStorage(TqxBaseTransaction*, int32_t) {}
    // Around the key changes of one record change in aTrans (InsertKeys,
    // DeleteKeys, UpdateKeys): what the indices share may be held from the
    // first index to the last, and is let go at the end, error or not.
    // Nothing here.
    virtual void BeginRecordChange(TqxBaseTransaction*) {}
    virtual void EndRecordChange() {}

private:
    class RecordChange;

    std::unique_ptr<TqxBaseIndexEngine> MakeIndexEngine(TqxIndexDescriptor& aDescriptor);
    void AllocateKeys();
    TqxBaseIndexPath* PathFor(TqxBaseIndexPath* aPath, const TqxBaseIndexEngine& aIndex) const {
        return aPath != nullptr && aPath->bipIndexEngine == &aIndex ? aPath : nullptr;
    }

    // One key pair, two validity flags and one comparison per index.
    std::vector<std::vector<uint8_t>> biseNewKeys;
    std::vector<std::vector<uint8_t>> biseOldKeys;
    std::vector<uint8_t> biseNewKeysValid;
    std::vector<uint8_t> biseOldKeysValid;
    std::vector<uint8_t> biseComp;
};

inline void TqxBaseIndexHeaderAccess::Renew(TqxBaseTransaction* aTrans) {
    if (bhaFileHeader)
        ReleaseFileHeader();
    bhaTrans = aTrans;
    bhaID = bhaIndex->bieIndicesEngine->bseID;
}

// The family bases' registration.
void qxRegisterIndexFamilies();
void qxUnregisterIndexFamilies();
