#include "engine/storage/indices/qxsrIndexEngineBase.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/files/qxsrBaseFile.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/keys/qxsrBookmarks.h"
#include "engine/storage/keys/qxsrIntegerKeyCompare.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/buffers/qxsrTransaction.h"

TqxHeldBlock qxReadIndexBlock(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                              TqxBlockNumber aBlock, bool aMarkDirty, int32_t aID) {
    if (!aFile.ValidBlock(aBlock, aTrans))
        throw EqxBaseIndexEngineException(
            qxeInvalidBlockNumber,
            "Block number is either < 0, or >= number of blocks in file [%s, block %d]",
            aFile.GetfiName(), static_cast<int32_t>(aBlock));
    TqxHeldBlock block = qxGetBlock(aFile, aTrans, aBlock, aMarkDirty, aID);
    const TqxBlockCommonHeader common = TqxBlockCommonHeader::Decode(block.Bytes());
    if (common.bchSignature != qxIndexBlockSignature || common.bchThisBlock != aBlock)
        throw EqxBaseIndexEngineException(
            qxeNotAnIndexBlock,
            "Block just read from file is not a valid index block [%s, block %d]",
            aFile.GetfiName(), static_cast<int32_t>(aBlock));
    if (aMarkDirty) {
        uint8_t* counter = block.Bytes() + qxIndexChangeCounterOffset;
        qxPutLE64(counter, qxGetLE64(counter) + 1);
    }
    return block;
}

void qxMakeIndexBlockDirty(TqxBlockAccess& aFile, TqxBaseTransaction* aTrans,
                           TqxBlockNumber aBlock, TqxHeldBlock& aHeld) {
    qxMakeHeldBlockDirty(aFile, aTrans, aBlock, aHeld);
    uint8_t* counter = aHeld.Bytes() + qxIndexChangeCounterOffset;
    qxPutLE64(counter, qxGetLE64(counter) + 1);
}

// ---- index paths ----

TqxBaseIndexPath::TqxBaseIndexPath(TqxBaseIndexEngine* aIndexEngine)
    : bipIndexEngine(aIndexEngine) {
    if (aIndexEngine != nullptr)
        Key.assign(aIndexEngine->bieKeyEngine->KeyLength(), 0);
}

TqxBaseIndexPath::~TqxBaseIndexPath() = default;

void TqxBaseIndexPath::Assign(const TqxBaseIndexPath& aSource) {
    if (aSource.bipIndexEngine != bipIndexEngine)
        throw EqxBaseIndexEngineException(qxeInvalidParameter,
                                          "An index path is assigned from another index's path");
    RefNr = aSource.RefNr;
    Position = aSource.Position;
    KeyValid = aSource.KeyValid;
    // A key of the same length (a cursor's path saved before each insert)
    // is copied over the one held, without the vector's own assignment.
    if (&aSource != this && Key.size() == aSource.Key.size() && !Key.empty())
        std::memcpy(Key.data(), aSource.Key.data(), Key.size());
    else
        Key = aSource.Key;
    Deleted = aSource.Deleted;
}

std::unique_ptr<TqxBaseIndexPath> TqxBaseIndexPath::Duplicate() const {
    std::unique_ptr<TqxBaseIndexPath> copy = bipIndexEngine != nullptr
                                                 ? bipIndexEngine->CreateIndexPath()
                                                 : std::make_unique<TqxBaseIndexPath>(nullptr);
    copy->Assign(*this);
    return copy;
}

void TqxBaseIndexPath::Clear() {
    RefNr = 0;
    KeyValid = false;
    Position = ippUnknown;
    Deleted = false;
}

void TqxBaseIndexPath::SetToEof() {
    Clear();
    Position = ippEof;
}

void TqxBaseIndexPath::SetToBof() {
    Clear();
    Position = ippBof;
}

void TqxBaseIndexPath::SetToCrackBefore() {
    if (IsOnCrack() || IsOnKey()) {
        Position = ippOnCrackBefore;
        Deleted = false;
    }
}

void TqxBaseIndexPath::SetToCrackAfter() {
    if (IsOnCrack() || IsOnKey()) {
        Position = ippOnCrackAfter;
        Deleted = false;
    }
}

void TqxBaseIndexPath::SetToDeleted() {
    if (IsOnKey()) {
        Position = ippOnCrackBefore;
        Deleted = true;
    }
}

uint32_t TqxBaseIndexPath::SetToRecord(const uint8_t* aRecord, TqxRefNr aRefNr) {
    Clear();
    // A standalone path (storage order) has no key to build.
    const uint32_t code =
        bipIndexEngine ? bipIndexEngine->bieKeyEngine->BuildKey(aRecord, Key.data(), aRefNr, true)
                       : qxeInvalidParameter;
    if (code != 0 && code != qxeInvalidParameter)
        return code;
    KeyValid = code == 0;
    RefNr = aRefNr;
    Position = ippOnKey;
    return 0;
}

uint32_t TqxBaseIndexPath::CheckCurrentState() const {
    if (Deleted)
        return qxeRecordDeleted;
    switch (Position) {
    case ippBof:
        return qxeAtBeginningOfTable;
    case ippOnKey:
        return 0;
    case ippEof:
        return qxeAtEndOfTable;
    default:
        return qxeNoCurrentRecord;
    }
}

const TqxBookmarkHandler& TqxBaseIndexPath::BookmarkHandler() const {
    return bipIndexEngine != nullptr ? *bipIndexEngine->bieBookmarkHandler
                                     : qxNoIndexBookmarkHandler();
}

uint32_t TqxBaseIndexPath::GetBookmarkSize() const {
    return BookmarkHandler().GetBookmarkSize();
}

uint32_t TqxBaseIndexPath::GetBookmark(uint8_t* aBookmark, uint32_t aSize) const {
    const TqxBookmarkPosition position{Position, KeyValid, Deleted, RefNr};
    return BookmarkHandler().WriteBookmark(position, Key.empty() ? nullptr : Key.data(), aBookmark,
                                           aSize);
}

uint32_t TqxBaseIndexPath::SetToBookmark(const uint8_t* aBookmark, uint32_t aSize) {
    // Read into a copy first so that a refused bookmark leaves the path as it was.
    std::vector<uint8_t> key(Key.size(), 0);
    TqxBookmarkPosition position;
    const uint32_t r = BookmarkHandler().ReadBookmark(aBookmark, aSize, position,
                                                      key.empty() ? nullptr : key.data());
    if (r != 0)
        return r;
    Clear();
    Position = position.position;
    RefNr = position.refNr;
    Deleted = position.deleted;
    KeyValid = position.keyValid;
    if (bipIndexEngine != nullptr)
        Key.swap(key);
    return 0;
}

uint32_t TqxBaseIndexPath::CheckBookmark(const uint8_t* aBookmark, uint32_t aSize) const {
    return BookmarkHandler().CheckBookmark(aBookmark, aSize);
}

uint32_t TqxBaseIndexPath::CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                            uint32_t aSize, int& aCompResult) const {
    return BookmarkHandler().CompareBookmarks(aBookmark1, aBookmark2, aSize, aCompResult);
}

uint32_t TqxBaseIndexPath::BookmarkAsVariant(const uint8_t* aBookmark, uint32_t aSize,
                                             TqxKeyValue& aVariant) const {
    aVariant = TqxKeyValue();
    return BookmarkHandler().BookmarkAsVariant(aBookmark, aSize, aVariant);
}

void TqxBaseIndexPath::DescribeTo(IqxSettingsWriter& aWriter) const {
    static constexpr const char16_t* kPositions[] = {
        u"ippUnknown", u"ippBof", u"ippOnCrackBefore", u"ippOnCrackAfter", u"ippOnKey", u"ippEof"};
    const auto boolean = [](bool aValue) { return aValue ? u"True" : u"False"; };
    aWriter.WriteValue(u"IndexEngine", bipIndexEngine != nullptr ? bipIndexEngine->bieIndexName
                                                                 : std::u16string(u"nil"));
    aWriter.WriteValue(u"RefNr", qxInt64ToStr(RefNr));
    aWriter.WriteValue(u"KeyValid", boolean(KeyValid));
    aWriter.WriteValue(u"Key", KeyValid && bipIndexEngine != nullptr
                                   ? bipIndexEngine->bieKeyEngine->KeyAsString(Key.data())
                                   : std::u16string());
    aWriter.WriteValue(u"Position", kPositions[Position]);
    aWriter.WriteValue(u"Deleted", boolean(Deleted));
}

// ---- header access ----

TqxBaseIndexHeaderAccess::TqxBaseIndexHeaderAccess(TqxBaseTransaction* aTrans, int32_t aPartialLen,
                                                   int32_t aFieldCount, bool aMarkIndexDirty,
                                                   bool aMarkFileDirty, TqxBaseIndexEngine& aIndex)
    : bhaTrans(aTrans), bhaFileMarkDirty(aMarkFileDirty), bhaIndexMarkDirty(aMarkIndexDirty),
      bhaID(aIndex.bieIndicesEngine->bseID), bhaIndex(&aIndex), bhaFieldCount(aFieldCount),
      bhaPartialLen(aPartialLen) {}

TqxBaseIndexHeaderAccess::~TqxBaseIndexHeaderAccess() = default;

void TqxBaseIndexHeaderAccess::ReleaseFileHeader() {
    bhaFileHeader.reset();
}

void TqxBaseIndexHeaderAccess::GetIndexCounts(TqxBlockNumber& aRoot, uint32_t& aPages,
                                              uint32_t& aKeys) {
    aRoot = GetIndexRoot();
    aPages = GetIndexPageCount();
    aKeys = GetIndexKeyCount();
}

TqxBaseFileHeaderAccess& TqxBaseIndexHeaderAccess::FileHeader(bool aForChange) {
    if (!bhaFileHeader)
        bhaFileHeader = bhaIndex->bieIndexFile->HeaderAccess(bhaTrans, bhaFileMarkDirty);
    if (aForChange && !bhaFileHeader->bfhaIsDirty)
        bhaFileHeader->MarkDirty(bhaTrans);
    return *bhaFileHeader;
}

// ---- bulk builders ----

uint32_t TqxBulkBuilderHub::InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                                      TqxBaseTransaction* aTrans) {
    for (auto& builder : bbhBulkBuilders)
        if (const uint32_t code = builder->InsertKey(aRefNr, aRecord, aTrans); code != 0)
            return code;
    return 0;
}

uint32_t TqxBulkBuilderHub::Finalize(TqxBaseTransaction* aTrans) {
    for (auto& builder : bbhBulkBuilders)
        if (const uint32_t code = builder->Finalize(aTrans); code != 0)
            return code;
    return 0;
}

TqxBaseIndexBulkBuilder::TqxBaseIndexBulkBuilder(TqxBaseTransaction* aTrans,
                                                 TqxBaseIndexEngine& aIndexEngine)
    : bibbIndexEngine(&aIndexEngine), bibbKeyEngine(aIndexEngine.bieKeyEngine.get()) {
    auto header = aIndexEngine.CreateHeaderAccess(aTrans, false, 0, 0, false);
    if (header->GetIndexRoot() != qxNoBlockNumber || header->GetIndexPageCount() != 0 ||
        header->GetIndexKeyCount() != 0)
        throw EqxBaseIndexBulkBuilder(qxeIndexNotEmpty);
}

TqxDefaultIndexBulkBuilder::TqxDefaultIndexBulkBuilder(TqxBaseTransaction* aTrans,
                                                       TqxBaseIndexEngine& aIndexEngine)
    : TqxBaseIndexBulkBuilder(aTrans, aIndexEngine), dibbKey(bibbKeyEngine->KeyLength()) {}

uint32_t TqxDefaultIndexBulkBuilder::InsertKey(TqxRefNr aRefNr, const uint8_t* aRecord,
                                               TqxBaseTransaction* aTrans) {
    const uint32_t code = bibbKeyEngine->BuildKey(aRecord, dibbKey.data(), aRefNr, false);
    if (code == 1)
        return 0;
    if (code != 0)
        return code;
    if (bibbIndexEngine->InsertKey(aTrans, dibbKey.data(), aRefNr, nullptr))
        return 0;
    aTrans->MarkCorrupted();
    return bibbIndexEngine->GetKeyError(etInsert, dibbKey.data(), aRefNr);
}

// ---- index engine ----

TqxBaseIndexEngine::TqxBaseIndexEngine(TqxBaseIndicesEngine& aIndicesEngine,
                                       TqxIndexDescriptor& aDescriptor,
                                       std::unique_ptr<TqxBaseKeyEngine> aKeyEngine)
    : bieIndicesEngine(&aIndicesEngine), bieKeyEngine(std::move(aKeyEngine)),
      bieIndexFile(&qxFileOf(aIndicesEngine.biseFiles, aDescriptor.FileNumber())),
      bieIndexNumber(aDescriptor.Number()), bieIndexName(aDescriptor.Name()) {
    bseID = aDescriptor.ID();
    bseTableVersion = aIndicesEngine.bseTableVersion;
    TqxBaseKeyDescriptor& key = *aDescriptor.KeyDescriptor();
    bieKeysAreRefs = dynamic_cast<TqxRefKeyDescriptor*>(&key) != nullptr;
    const bool nulls = key.CanContainNulls();
    bieDups = aDescriptor.Dups() == idAll || (aDescriptor.Dups() == idNull && nulls);
    bieDupsNullOnly = aDescriptor.Dups() == idNull && nulls;
    bieMaxFieldCount = bieKeyEngine->GetFieldCount();
    bieBookmarkHandler = std::make_unique<TqxBookmarkHandler>(bieIndexNumber, bieKeyEngine.get());
}

TqxBaseIndexEngine::~TqxBaseIndexEngine() = default;

std::unique_ptr<TqxBaseIndexEngine>
TqxBaseIndexEngine::CreateEngine(TqxBaseIndicesEngine& aIndicesEngine,
                                 std::unique_ptr<TqxBaseKeyEngine> aKeyEngine,
                                 TqxIndexDescriptor& aIndexDescriptor) {
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseIndexEngineException>(
            StaticClass(), aIndexDescriptor.IndexEngine(), kFamilyWord));
    return cls.Create(aIndicesEngine, aIndexDescriptor, std::move(aKeyEngine));
}

void TqxBaseIndexEngine::CheckValidDescriptor(TqxDictionaryItem& aIndexDescriptor) {
    TqxBaseKeyEngine::CheckValidBaseFromDescriptor(
        *static_cast<TqxIndexDescriptor&>(aIndexDescriptor).KeyDescriptor());
}

void TqxBaseIndexEngine::CheckValidBaseFromDescriptor(TqxIndexDescriptor& aIndexDescriptor) {
    FindEngineClassOrRaise<EqxBaseIndexEngineException>(StaticClass(),
                                                        aIndexDescriptor.IndexEngine(), kFamilyWord)
        .CheckValidDescriptor(aIndexDescriptor);
}

std::unique_ptr<TqxBaseIndexHeaderAccess>
TqxBaseIndexEngine::CreateHeaderAccess(TqxBaseTransaction* aTrans, bool aMarkFileDirty,
                                       int32_t aPartialLen, int32_t aFieldCount,
                                       bool aMarkIndexDirty) {
    // Whatever the transaction holds back of this index is made before the
    // index is read or changed otherwise.
    MakeDeferredKeys(aTrans);
    return bieIndicesEngine->NewHeaderAccess(aTrans, aPartialLen, aFieldCount, aMarkIndexDirty,
                                             aMarkFileDirty, *this);
}

TqxBaseIndexEngine::ChangeHeader::ChangeHeader(TqxBaseIndexEngine& aIndex,
                                               TqxBaseTransaction* aTrans)
    : index_(aIndex) {
    if (index_.bieChangeHeaderInUse || !index_.bieChangeHeader) {
        own_ = index_.CreateHeaderAccess(aTrans, false, 0, 0, true);
        access_ = own_.get();
        if (index_.bieChangeHeaderInUse)
            return;
        index_.bieChangeHeader = std::move(own_);
    } else {
        index_.MakeDeferredKeys(aTrans);
        access_ = index_.bieChangeHeader.get();
        access_->Renew(aTrans);
    }
    index_.bieChangeHeaderInUse = true;
}

TqxBaseIndexEngine::ChangeHeader::~ChangeHeader() {
    if (own_)
        return;
    access_->Renew(nullptr);
    index_.bieChangeHeaderInUse = false;
}

namespace {

// The entries of one index that one transaction holds back, and of each
// batch made at a nested level the entries of the levels below it, held
// back again should that level roll back.
class TqxDeferredIndexKeys final : public TqxDeferredWork {
public:
    explicit TqxDeferredIndexKeys(TqxBaseIndexEngine& aIndex)
        : index_(aIndex), keyLength_(aIndex.bieKeyEngine->KeyLength()),
          stored_(size_t(keyLength_) + kHead) {
        dwOwner = &aIndex;
    }
    ~TqxDeferredIndexKeys() override { SetHolding(false); }

    void Add(int32_t aLevel, const uint8_t* aKey, TqxRefNr aRefNr, bool aInsert,
             TqxKeyErrorType aError) {
        // Keys whose compared bytes are fewer than the key's (a full-text
        // key: its token, then zeros up to the location) are kept without
        // the zeros after them, decided by the first key held.
        if (!decided_) {
            packed_ = index_.bieKeyEngine->ComparedLength(aKey) < keyLength_;
            decided_ = true;
        }
        if (!packed_ && keyLength_ <= sizeof(Entry::whole)) {
            // A short key (a number, a record number) is kept in its entry,
            // written where it stands in the list.
            Entry& entry = pending_.PushNew();
            entry.level = aLevel;
            entry.insert = aInsert;
            entry.error = aError;
            entry.form = kWholeKey;
            entry.refNr = aRefNr;
            qxCopyShortBytes(entry.whole, aKey, keyLength_);
            if (!holding_)
                SetHolding(true);
            return;
        }
        AddKept(aLevel, aKey, aRefNr, aInsert, aError);
    }

    // Add of a key packed or too long for its entry: kept apart from the
    // short keys' steps, which it would slow.
    [[gnu::noinline]] void AddKept(int32_t aLevel, const uint8_t* aKey, TqxRefNr aRefNr,
                                   bool aInsert, TqxKeyErrorType aError) {
        const uint8_t* stored = aKey;
        size_t length = keyLength_;
        if (packed_) {
            length = Pack(aKey, stored_.data());
            stored = stored_.data();
            // The compared bytes of most keys repeat (a word, once per record
            // holding it): they are kept once and the entry names them, with
            // the few bytes after the zeros (a location) in the entry itself.
            const uint32_t compared = qxGetLE16(stored);
            const size_t rest = length - kHead - compared;
            if (rest <= sizeof(TqxInlineKey::rest) && prefixes_.size() < UINT32_MAX / 4) {
                Entry entry{aLevel, aInsert, aError, uint8_t(rest), aRefNr, {}};
                entry.inlined.prefix = PrefixId(stored + kHead, compared);
                std::memcpy(entry.inlined.rest, stored + kHead + compared, rest);
                pending_.Push(entry);
                SetHolding(true);
                return;
            }
        }
        pending_.Add({aLevel, aInsert, aError, kStoredKey, aRefNr, {}}, stored, length);
        SetHolding(true);
    }

    void dwFlush(TqxBaseTransaction& aTrans) override {
        if (pending_.entries.empty())
            return;
        Batch batch = std::move(pending_);
        pending_ = Batch();
        SetHolding(false);
        batch.level = aTrans.btTransLevelsTail->tlLevel;
        bool asCame = false;
        bool reversed = false;
        const std::vector<uint32_t> order = SortedOrder(batch, asCame, reversed);
        const size_t count = batch.entries.size();
        // In key order, most entries go into the leaf the one before
        // changed (the B*-tree keeps it), without a descent from the root;
        // each run of inserts or deletes goes to the index in calls of at
        // most kRun entries.
        constexpr size_t kRun = 1024;
        // The entries are read in key order, not as they lie: each one's
        // place and key are asked for a little ahead of their use.
        constexpr size_t kAhead = 8;
        const auto entryAt = [&](size_t aAt) -> const Entry& {
            return batch.entries[asCame ? aAt : reversed ? count - 1 - aAt : order[aAt]];
        };
        const size_t room = std::min(kRun, count);
        std::vector<const uint8_t*> keys(room);
        std::vector<TqxRefNr> refNrs(room);
        // A run's keys whole, when they are kept packed.
        std::vector<uint8_t> whole(packed_ ? room * keyLength_ : 0);
        // The lowest level of the entries, noted as each is gathered.
        int32_t lowest = INT32_MAX;
        // The nodes the deletes free are listed together, before a run of
        // inserts and at the end, however the batch ends.
        struct FreedNodes {
            TqxBaseIndexEngine& index;
            TqxBaseTransaction& trans;
            const int exceptions = std::uncaught_exceptions();
            ~FreedNodes() {
                if (std::uncaught_exceptions() == exceptions)
                    return;
                try {
                    index.ListFreedNodes(&trans);
                } catch (...) {
                    // The batch's own failure is the one that counts.
                }
            }
        } freedNodes{index_, aTrans};
        for (size_t at = 0; at < count;) {
            const bool insert = entryAt(at).insert;
            if (insert)
                index_.ListFreedNodes(&aTrans);
            else
                index_.HoldFreedNodes();
            const size_t last = std::min(count, at + kRun);
            size_t end = at;
            if ((asCame || reversed) && !packed_) {
                // Entries read as they lie, one after the other, from the
                // first or from the last, each key where it lies.
                const uint8_t** const keyOut = keys.data();
                TqxRefNr* const refNrOut = refNrs.data();
                const auto gather = [&](const auto& aEntries) {
                    for (; end < last; ++end) {
                        const Entry& entry = aEntries[asCame ? end : count - 1 - end];
                        if (entry.insert != insert)
                            break;
                        keyOut[end - at] = entry.form == kWholeKey ? entry.whole : entry.key;
                        refNrOut[end - at] = entry.refNr;
                        lowest = std::min(lowest, entry.level);
                    }
                };
                // Entries that lie together are read where they lie, with no
                // look for their chunk.
                if (const Entry* together = batch.entries.Together())
                    gather(together);
                else
                    gather(batch.entries);
            } else if (asCame || reversed) {
                for (; end < last; ++end) {
                    const Entry& entry = entryAt(end);
                    if (entry.insert != insert)
                        break;
                    keys[end - at] = KeyOf(entry, Slot(whole, end - at));
                    refNrs[end - at] = entry.refNr;
                    lowest = std::min(lowest, entry.level);
                }
            } else {
                for (; end < last && entryAt(end).insert == insert; ++end) {
                    if (end + 2 * kAhead < count)
                        __builtin_prefetch(&entryAt(end + 2 * kAhead));
                    if (end + kAhead < count)
                        __builtin_prefetch(StoredBytes(entryAt(end + kAhead)));
                    keys[end - at] = KeyOf(entryAt(end), Slot(whole, end - at));
                    refNrs[end - at] = entryAt(end).refNr;
                    lowest = std::min(lowest, entryAt(end).level);
                }
            }
            const size_t count = end - at;
            const size_t done =
                insert ? index_.InsertSortedKeys(&aTrans, keys.data(), refNrs.data(), count)
                       : index_.DeleteSortedKeys(&aTrans, keys.data(), refNrs.data(), count);
            if (done < count) {
                const Entry& refused = entryAt(at + done);
                throw EqxBaseIndexEngineException(
                    index_.GetKeyError(refused.error, keys[done], refused.refNr));
            }
            at = end;
        }
        index_.ListFreedNodes(&aTrans);
        // Made at a nested level: the entries of the levels below it are
        // kept, to be held back again if this level rolls back (none when
        // every entry came at this level, a statement's own).
        if (batch.level > 0 && lowest < batch.level) {
            Batch kept;
            kept.level = batch.level;
            for (size_t at = 0; at < batch.entries.size(); ++at)
                if (const Entry& entry = batch.entries[at]; entry.level < batch.level)
                    CopyTo(kept, entry);
            if (!kept.entries.empty())
                made_.push_back(std::move(kept));
        }
    }

    void dwLevelCommitted(int32_t aLevel, int32_t aInto) override {
        // The entries of a level follow those of the levels below it: the
        // committed level's are at the end.
        for (size_t at = pending_.entries.size(); at > 0 && pending_.entries[at - 1].level >= aLevel;
             --at)
            pending_.entries[at - 1].level = aInto;
        if (made_.empty())
            return;
        for (Batch& batch : made_)
            if (batch.level == aLevel)
                batch.level = aInto;
        // A batch none of whose entries lies below its level now has nothing
        // to hold back again.
        std::erase_if(made_, [&](const Batch& aBatch) {
            if (aBatch.level != aInto)
                return false;
            for (size_t at = 0; at < aBatch.entries.size(); ++at)
                if (aBatch.entries[at].level < aBatch.level)
                    return false;
            return true;
        });
    }

    void dwLevelRolledBack(int32_t aLevel) override {
        // Batches made at that level or inside it come undone with its
        // blocks: their entries of the levels below are held back again,
        // in the order they came, before anything held back since.
        Batch again;
        auto keep = [&](const Entry& aEntry) {
            if (aEntry.level < aLevel)
                CopyTo(again, aEntry);
        };
        for (const Batch& batch : made_)
            if (batch.level >= aLevel)
                for (size_t at = 0; at < batch.entries.size(); ++at)
                    keep(batch.entries[at]);
        std::erase_if(made_, [&](const Batch& aBatch) { return aBatch.level >= aLevel; });
        for (size_t at = 0; at < pending_.entries.size(); ++at)
            keep(pending_.entries[at]);
        pending_ = std::move(again);
        SetHolding(!pending_.entries.empty());
    }

private:
    struct Batch;

    // The batch's entries in key order, equal keys by reference, entries
    // alike in both in the order they came. Where many entries share their
    // key's compared bytes (the keys of one word, one per record holding
    // it), the distinct keys are ordered once and the entries by their
    // rank; the key engine's comparison, which may be a collation, is so
    // made per distinct key rather than per pair of entries.
    // aAsCame tells that the order is the one the entries came in,
    // aReversed that it is that order turned round; either way no order is
    // answered.
    std::vector<uint32_t> SortedOrder(const Batch& aBatch, bool& aAsCame, bool& aReversed) const {
        aAsCame = false;
        aReversed = false;
        const size_t count = aBatch.entries.size();
        TqxBaseKeyEngine& keys = *index_.bieKeyEngine;
        // Room for two whole keys where the batch keeps them packed (an
        // unpacked key is read where it lies: no room, no pointer into it).
        std::vector<uint8_t> scratch(packed_ ? 2 * size_t(keyLength_) : 0);
        uint8_t* const wholeLeft = packed_ ? scratch.data() : nullptr;
        uint8_t* const wholeRight = packed_ ? scratch.data() + keyLength_ : nullptr;
        // Keys of one integer (a number, a record number) are compared
        // inline, as their key engine compares them.
        const std::optional<TqxIntegerKeyCompare> integer =
            packed_ ? std::nullopt : TqxIntegerKeyCompare::For(keys);
        const auto compareKeys = [&](const uint8_t* aLeft, const uint8_t* aRight) {
            return integer ? integer->Compare(aLeft, aRight) : keys.CompareKey(aLeft, aRight);
        };
        const auto compare = [&](const Entry& aLeft, const Entry& aRight) {
            return compareKeys(KeyOf(aLeft, wholeLeft), KeyOf(aRight, wholeRight));
        };
        // Entries that came in order (the changes of a walk along the index
        // itself) are that order already: one comparison per entry instead
        // of a sort. Entries that came in falling order (the record numbers
        // of slots taken again in falling order, read along another index)
        // are that order turned round. Equal keys are in either order when
        // their references follow it.
        bool inOrder = true;
        bool falling = true;
        if (const Entry* together = aBatch.entries.Together();
            integer && !packed_ && keyLength_ <= sizeof(Entry::whole) && together != nullptr &&
            count <= size_t(INT32_MAX)) {
            // Keys of one integer kept whole in entries that lie together:
            // the key order's own walk finds where they stop rising
            // (falling), and only there are references compared.
            const auto ordered = [&](bool aFalling) {
                const auto n = int32_t(count);
                for (int32_t i = 1; i < n; ++i) {
                    const uint8_t* from = together[i - 1].whole;
                    i += (aFalling ? integer->FirstNotFalling(from, sizeof(Entry), n - i + 1)
                                   : integer->FirstNotRising(from, sizeof(Entry), n - i + 1)) -
                         1;
                    if (i == n)
                        break;
                    const Entry& l = together[i - 1];
                    const Entry& r = together[i];
                    if (integer->Compare(l.whole, r.whole) != 0 ||
                        (aFalling ? l.refNr <= r.refNr : l.refNr > r.refNr))
                        return false;
                }
                return true;
            };
            inOrder = ordered(false);
            falling = !inOrder && ordered(true);
        } else {
            // Each entry is compared with the one before, kept from the step
            // before.
            const Entry* left = count > 0 ? &aBatch.entries[0] : nullptr;
            for (uint32_t i = 1; i < count && inOrder; ++i) {
                const Entry& l = *left;
                const Entry& r = aBatch.entries[i];
                const int c = compare(l, r);
                inOrder = c < 0 || (c == 0 && l.refNr <= r.refNr);
                left = &r;
            }
            left = count > 0 ? &aBatch.entries[0] : nullptr;
            for (uint32_t i = 1; i < count && falling && !inOrder; ++i) {
                const Entry& l = *left;
                const Entry& r = aBatch.entries[i];
                const int c = compare(l, r);
                falling = c > 0 || (c == 0 && l.refNr > r.refNr);
                left = &r;
            }
        }
        if (inOrder) {
            aAsCame = true;
            return {};
        }
        if (falling) {
            aReversed = true;
            return {};
        }
        std::vector<uint32_t> order(count);
        for (uint32_t i = 0; i < count; ++i)
            order[i] = i;
        auto bytesOf = [&](const Entry& aEntry) {
            if (aEntry.form == kWholeKey)
                return std::string_view(reinterpret_cast<const char*>(aEntry.whole),
                                        std::min<size_t>(keys.ComparedLength(aEntry.whole),
                                                         keyLength_));
            if (aEntry.form != kStoredKey) {
                const TqxPrefix& prefix = prefixes_[aEntry.inlined.prefix];
                return std::string_view(reinterpret_cast<const char*>(prefix.bytes), prefix.length);
            }
            if (packed_)
                return std::string_view(reinterpret_cast<const char*>(aEntry.key) + kHead,
                                        qxGetLE16(aEntry.key));
            return std::string_view(reinterpret_cast<const char*>(aEntry.key),
                                    std::min<size_t>(keys.ComparedLength(aEntry.key), keyLength_));
        };
        std::vector<uint32_t> rank(count);
        std::vector<uint32_t> distinct;
        bool ranked = count >= 64;
        // Inline keys are ranked by the number of their compared bytes.
        bool allInline = ranked;
        for (uint32_t i = 0; i < count && allInline; ++i)
            allInline =
                aBatch.entries[i].form != kStoredKey && aBatch.entries[i].form != kWholeKey;
        if (allInline) {
            std::vector<uint32_t> distinctOf(prefixes_.size(), UINT32_MAX);
            for (uint32_t i = 0; i < count && ranked; ++i) {
                uint32_t& at = distinctOf[aBatch.entries[i].inlined.prefix];
                if (at == UINT32_MAX) {
                    at = uint32_t(distinct.size());
                    distinct.push_back(i);
                }
                rank[i] = at;
                ranked = distinct.size() * 2 <= count;
            }
        } else if (ranked) {
            std::unordered_map<std::string_view, uint32_t> seen;
            seen.reserve(count / 8);
            for (uint32_t i = 0; i < count && ranked; ++i) {
                const auto [at, added] =
                    seen.try_emplace(bytesOf(aBatch.entries[i]), uint32_t(distinct.size()));
                if (added)
                    distinct.push_back(i);
                rank[i] = at->second;
                // Mostly distinct keys: the plain sort is cheaper.
                ranked = distinct.size() * 2 <= count;
            }
        }
        if (!ranked) {
            // Packed keys are compared whole.
            std::vector<const uint8_t*> key(count);
            std::vector<uint8_t> whole(packed_ ? count * keyLength_ : 0);
            for (size_t i = 0; i < count; ++i)
                key[i] = KeyOf(aBatch.entries[i], Slot(whole, i));
            std::stable_sort(order.begin(), order.end(), [&](uint32_t aLeft, uint32_t aRight) {
                const int c = compareKeys(key[aLeft], key[aRight]);
                if (c != 0)
                    return c < 0;
                return aBatch.entries[aLeft].refNr < aBatch.entries[aRight].refNr;
            });
            return order;
        }
        // The distinct keys in key order; those the comparison finds equal
        // share a rank.
        std::vector<const uint8_t*> key(distinct.size());
        std::vector<uint8_t> whole(packed_ ? distinct.size() * keyLength_ : 0);
        for (size_t i = 0; i < distinct.size(); ++i)
            key[i] = KeyOf(aBatch.entries[distinct[i]], Slot(whole, i));
        std::vector<uint32_t> byKey(distinct.size());
        for (uint32_t i = 0; i < byKey.size(); ++i)
            byKey[i] = i;
        std::sort(byKey.begin(), byKey.end(), [&](uint32_t aLeft, uint32_t aRight) {
            return compareKeys(key[aLeft], key[aRight]) < 0;
        });
        std::vector<uint32_t> keyRank(distinct.size());
        uint32_t next = 0;
        for (size_t i = 0; i < byKey.size(); ++i) {
            if (i > 0 && compareKeys(key[byKey[i - 1]], key[byKey[i]]) != 0)
                ++next;
            keyRank[byKey[i]] = next;
        }
        // The entries by rank as they came (counted into place); the
        // entries of one rank then by reference where theirs did not come
        // rising (the changes of records taken in their order).
        std::vector<uint32_t> start(size_t(next) + 2, 0);
        for (uint32_t i = 0; i < count; ++i)
            ++start[keyRank[rank[i]] + 1];
        for (size_t r = 1; r < start.size(); ++r)
            start[r] += start[r - 1];
        {
            std::vector<uint32_t> place(start.begin(), start.end() - 1);
            for (uint32_t i = 0; i < count; ++i)
                order[place[keyRank[rank[i]]]++] = i;
        }
        for (size_t k = 0; k + 1 < start.size(); ++k) {
            const auto from = order.begin() + start[k];
            const auto to = order.begin() + start[k + 1];
            const auto byRef = [&](uint32_t aLeft, uint32_t aRight) {
                const TqxRefNr l = aBatch.entries[aLeft].refNr;
                const TqxRefNr r = aBatch.entries[aRight].refNr;
                return l != r ? l < r : aLeft < aRight;
            };
            if (!std::is_sorted(from, to, byRef))
                std::sort(from, to, byRef);
        }
        return order;
    }

    // A packed key kept in its entry: the number of its compared bytes in
    // prefixes_, and the bytes after its zeros.
    struct TqxInlineKey {
        uint32_t prefix;
        uint8_t rest[4];
    };
    // The form of an entry whose key lies in the keys of its batch, and of
    // one whose whole key lies in itself; any other form is the length of an
    // inline key's rest.
    static constexpr uint8_t kStoredKey = 0xFF;
    static constexpr uint8_t kWholeKey = 0xFE;
    struct Entry {
        int32_t level;
        bool insert;
        // The operation a refusal names.
        TqxKeyErrorType error;
        uint8_t form;
        TqxRefNr refNr;
        union {
            // In the keys of its batch (form kStoredKey).
            const uint8_t* key;
            TqxInlineKey inlined;
            // A key of at most 8 bytes kept whole (form kWholeKey), read
            // where it lies: a batch's entries stay in place while it is
            // made into the index.
            uint8_t whole[8];
        };
    };
    static_assert(sizeof(TqxInlineKey) <= sizeof(const uint8_t*));
    // The storage of a large batch made, kept by the thread for its next
    // batch: the first touch of every fresh page costs a fault (about 30
    // microseconds on a virtual machine), more than holding back the
    // entries a page takes, and a growing list moves to fresh pages each
    // time it doubles. At most 4 MB of entries and one block of keys, each
    // for two batches: a table's change of many rows holds back the keys
    // of each of its indices in a batch of its own.
    // Room for entries, taken without being written: an entry is added
    // where size is below capacity, without a call (a list's append is one
    // where its growth follows).
    struct Chunk {
        std::unique_ptr<Entry[]> at;
        size_t size = 0;
        size_t capacity = 0;
    };
    struct Spare {
        static constexpr size_t kBatches = 2;
        ~Spare() { gone = true; }
        Chunk entries[kBatches];
        std::unique_ptr<uint8_t[]> block[kBatches];
        // Destroyed with the thread: a batch let go later keeps its own.
        bool gone = false;
    };
    static Spare& TheSpare() {
        thread_local Spare spare;
        return spare;
    }
    // A batch's entries in chunks that never move: a large batch is not
    // copied to fresh memory each time it doubles, as one list would be
    // (every first touch of a page costs a fault). The first chunk grows as
    // a list and may come from the thread's spare storage.
    class EntryList {
    public:
        static constexpr size_t kChunkBits = 17;
        static constexpr size_t kChunk = size_t{1} << kChunkBits;

        size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Entry& operator[](size_t aAt) {
            return chunks_[aAt >> kChunkBits].at[aAt & (kChunk - 1)];
        }
        const Entry& operator[](size_t aAt) const {
            return chunks_[aAt >> kChunkBits].at[aAt & (kChunk - 1)];
        }
        void push_back(const Entry& aEntry) { push_new() = aEntry; }
        // A new entry at the end, zeroed: in place where the last chunk
        // has room, else by the call that makes room.
        Entry& push_new() {
            if (!chunks_.empty()) [[likely]] {
                Chunk& last = chunks_.back();
                if (last.size < last.capacity) [[likely]] {
                    ++size_;
                    Entry& entry = last.at[last.size++];
                    entry = Entry{};
                    return entry;
                }
            }
            return PushGrowing();
        }
        // push_new where the last chunk has no room (or there is none): a
        // full chunk is followed by one of kChunk entries, the first one
        // grows to twice its room up to kChunk.
        [[gnu::noinline]] Entry& PushGrowing() {
            if (chunks_.empty() || chunks_.back().size == kChunk) {
                chunks_.emplace_back();
                if (chunks_.size() > 1) {
                    chunks_.back().at = std::make_unique_for_overwrite<Entry[]>(kChunk);
                    chunks_.back().capacity = kChunk;
                }
            }
            Chunk& last = chunks_.back();
            if (last.size == last.capacity) {
                const size_t capacity = std::min(kChunk, std::max<size_t>(16, 2 * last.capacity));
                auto grown = std::make_unique_for_overwrite<Entry[]>(capacity);
                std::copy_n(last.at.get(), last.size, grown.get());
                last.at = std::move(grown);
                last.capacity = capacity;
            }
            ++size_;
            Entry& entry = last.at[last.size++];
            entry = Entry{};
            return entry;
        }
        // The entries where one chunk holds them all (one after the other
        // in memory), else nothing.
        const Entry* Together() const {
            return chunks_.size() == 1 ? chunks_.front().at.get() : nullptr;
        }
        // The first chunk's room, in entries.
        size_t FirstCapacity() const { return chunks_.empty() ? 0 : chunks_.front().capacity; }
        // Takes aChunk's room for the first chunk (no entry here yet), as
        // far as a chunk's room goes.
        void TakeFirst(Chunk& aChunk) {
            chunks_.emplace_back(std::move(aChunk));
            aChunk = Chunk();
            chunks_.front().size = 0;
            chunks_.front().capacity = std::min(chunks_.front().capacity, kChunk);
        }
        // Gives the first chunk's room to aChunk (empty), leaving no entry.
        void GiveFirst(Chunk& aChunk) {
            aChunk = std::move(chunks_.front());
            aChunk.size = 0;
            chunks_.clear();
            size_ = 0;
        }

    private:
        std::vector<Chunk> chunks_;
        size_t size_ = 0;
    };
    // Entries and their keys, the keys in blocks that never move (a batch
    // of a large transaction is not copied as it grows).
    struct Batch {
        static constexpr size_t kBlockBytes = 256 * 1024;
        static constexpr size_t kKeepFrom = 4096;
        static constexpr size_t kKeepAtMost = (4 << 20) / sizeof(Entry);
        Batch() = default;
        Batch(Batch&&) = default;
        Batch& operator=(Batch&&) = default;
        ~Batch() {
            Spare& spare = TheSpare();
            if (spare.gone)
                return;
            if (entries.FirstCapacity() >= kKeepFrom && entries.FirstCapacity() <= kKeepAtMost)
                for (Chunk& kept : spare.entries)
                    if (kept.capacity == 0) {
                        entries.GiveFirst(kept);
                        break;
                    }
            if (!blocks.empty() && firstBlockBytes == kBlockBytes)
                for (std::unique_ptr<uint8_t[]>& kept : spare.block)
                    if (!kept) {
                        kept = std::move(blocks.front());
                        break;
                    }
        }
        // An entry whose key it holds in itself.
        void Push(const Entry& aEntry) { PushNew() = aEntry; }
        // A new entry at the end, zeroed, for the caller to fill.
        Entry& PushNew() {
            if (entries.empty()) [[unlikely]]
                TakeSpareEntries();
            return entries.push_new();
        }
        void TakeSpareEntries() {
            Spare& spare = TheSpare();
            if (!entries.empty() || spare.gone)
                return;
            for (Chunk& kept : spare.entries)
                if (kept.capacity != 0) {
                    entries.TakeFirst(kept);
                    return;
                }
        }
        void Add(const Entry& aEntry, const uint8_t* aKey, size_t aLength) {
            if (blocks.empty() || used + aLength > kBlockBytes) {
                Spare& spare = TheSpare();
                const size_t bytes = std::max(kBlockBytes, aLength);
                if (blocks.empty()) {
                    TakeSpareEntries();
                    firstBlockBytes = bytes;
                }
                bool taken = false;
                if (blocks.empty() && bytes == kBlockBytes && !spare.gone)
                    for (std::unique_ptr<uint8_t[]>& kept : spare.block)
                        if (kept) {
                            blocks.push_back(std::move(kept));
                            taken = true;
                            break;
                        }
                if (!taken)
                    blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
                used = 0;
            }
            uint8_t* key = blocks.back().get() + used;
            std::memcpy(key, aKey, aLength);
            used += aLength;
            Entry entry{aEntry.level, aEntry.insert, aEntry.error, kStoredKey, aEntry.refNr, {}};
            entry.key = key;
            entries.push_back(entry);
        }

        int32_t level = 0;
        EntryList entries;
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        size_t used = 0;
        // The size of the first block of keys, in bytes.
        size_t firstBlockBytes = 0;
    };

    // A packed key: its compared length c and the length z of the zeros
    // after them (16 bits each), its first c bytes and the bytes after the
    // zeros.
    static constexpr size_t kHead = 4;
    size_t Pack(const uint8_t* aKey, uint8_t* aTo) const {
        const uint32_t compared =
            std::min<uint32_t>(index_.bieKeyEngine->ComparedLength(aKey), keyLength_);
        uint32_t zeros = 0;
        while (compared + zeros < keyLength_ && aKey[compared + zeros] == 0)
            ++zeros;
        qxPutLE16(aTo, uint16_t(compared));
        qxPutLE16(aTo + 2, uint16_t(zeros));
        std::memcpy(aTo + kHead, aKey, compared);
        const uint32_t rest = keyLength_ - compared - zeros;
        std::memcpy(aTo + kHead + compared, aKey + compared + zeros, rest);
        return kHead + compared + rest;
    }
    size_t StoredLength(const uint8_t* aStored) const {
        return packed_ ? kHead + keyLength_ - qxGetLE16(aStored + 2) : keyLength_;
    }
    // Key aAt of a buffer of whole keys (none when keys are not packed).
    uint8_t* Slot(std::vector<uint8_t>& aBuffer, size_t aAt) const {
        return aBuffer.empty() ? nullptr : aBuffer.data() + aAt * keyLength_;
    }
    // The entry's key whole: kept as it is, or unpacked into aWhole
    // (keyLength_ bytes).
    const uint8_t* KeyOf(const Entry& aEntry, uint8_t* aWhole) const {
        if (aEntry.form == kWholeKey)
            return aEntry.whole;
        return KeyMadeWhole(aEntry, aWhole);
    }
    // KeyOf for a key not kept whole in its entry.
    const uint8_t* KeyMadeWhole(const Entry& aEntry, uint8_t* aWhole) const {
        if (aEntry.form != kStoredKey) {
            const TqxPrefix& prefix = prefixes_[aEntry.inlined.prefix];
            const uint32_t rest = aEntry.form;
            std::memcpy(aWhole, prefix.bytes, prefix.length);
            std::memset(aWhole + prefix.length, 0, keyLength_ - prefix.length - rest);
            std::memcpy(aWhole + keyLength_ - rest, aEntry.inlined.rest, rest);
            return aWhole;
        }
        if (!packed_)
            return aEntry.key;
        const uint8_t* stored = aEntry.key;
        const uint32_t compared = qxGetLE16(stored);
        const uint32_t zeros = qxGetLE16(stored + 2);
        std::memcpy(aWhole, stored + kHead, compared);
        std::memset(aWhole + compared, 0, zeros);
        std::memcpy(aWhole + compared + zeros, stored + kHead + compared,
                    keyLength_ - compared - zeros);
        return aWhole;
    }

    // Where an entry's key bytes lie, to be read soon (its compared bytes
    // for an inline key).
    const uint8_t* StoredBytes(const Entry& aEntry) const {
        if (aEntry.form == kWholeKey)
            return aEntry.whole;
        return aEntry.form == kStoredKey ? aEntry.key : prefixes_[aEntry.inlined.prefix].bytes;
    }
    // The entry held back again in aBatch.
    void CopyTo(Batch& aBatch, const Entry& aEntry) const {
        if (aEntry.form == kStoredKey)
            aBatch.Add(aEntry, aEntry.key, StoredLength(aEntry.key));
        else
            aBatch.Push(aEntry);
    }
    // The number of a key's compared bytes in prefixes_, kept there the
    // first time they come.
    uint32_t PrefixId(const uint8_t* aBytes, size_t aLength) {
        // Open addressing over the numbers (plus one; 0 is a free slot),
        // each slot's run found by the bytes' hash.
        uint64_t hash = 0x9E3779B97F4A7C15ull ^ aLength;
        size_t at = 0;
        for (; at + 8 <= aLength; at += 8) {
            uint64_t word;
            std::memcpy(&word, aBytes + at, 8);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
        if (at < aLength) {
            uint64_t word = 0;
            std::memcpy(&word, aBytes + at, aLength - at);
            hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
            hash ^= hash >> 29;
        }
        const auto hash32 = uint32_t(hash ^ (hash >> 32));
        if ((prefixes_.size() + 1) * 2 > prefixSlots_.size()) {
            std::vector<uint32_t> slots(std::max<size_t>(1024, prefixSlots_.size() * 2), 0);
            const size_t mask = slots.size() - 1;
            for (uint32_t id = 0; id < prefixes_.size(); ++id) {
                size_t slot = prefixes_[id].hash & mask;
                while (slots[slot] != 0)
                    slot = (slot + 1) & mask;
                slots[slot] = id + 1;
            }
            prefixSlots_.swap(slots);
        }
        const size_t mask = prefixSlots_.size() - 1;
        size_t slot = hash32 & mask;
        for (; prefixSlots_[slot] != 0; slot = (slot + 1) & mask) {
            const TqxPrefix& prefix = prefixes_[prefixSlots_[slot] - 1];
            if (prefix.hash == hash32 && prefix.length == aLength &&
                std::memcmp(prefix.bytes, aBytes, aLength) == 0)
                return prefixSlots_[slot] - 1;
        }
        if (prefixBlocks_.empty() || prefixUsed_ + aLength > kPrefixBlockBytes) {
            prefixBlocks_.push_back(
                std::make_unique_for_overwrite<uint8_t[]>(std::max(kPrefixBlockBytes, aLength)));
            prefixUsed_ = 0;
        }
        uint8_t* bytes = prefixBlocks_.back().get() + prefixUsed_;
        std::memcpy(bytes, aBytes, aLength);
        prefixUsed_ += aLength;
        const auto id = uint32_t(prefixes_.size());
        prefixes_.push_back({bytes, uint32_t(aLength), hash32});
        prefixSlots_[slot] = id + 1;
        return id;
    }

    void SetHolding(bool aHolding) {
        if (aHolding != holding_)
            index_.bieDeferring.fetch_add(aHolding ? 1 : -1, std::memory_order_acq_rel);
        holding_ = aHolding;
    }

    TqxBaseIndexEngine& index_;
    const uint32_t keyLength_;
    // Whether keys are kept packed (Pack), and whether that was decided.
    bool packed_ = false;
    bool decided_ = false;
    // A key being packed.
    std::vector<uint8_t> stored_;
    // The compared bytes of inline keys, each distinct run once, in blocks
    // that never move; by number, and the number of each.
    struct TqxPrefix {
        const uint8_t* bytes;
        uint32_t length;
        uint32_t hash;
    };
    static constexpr size_t kPrefixBlockBytes = 64 * 1024;
    std::vector<TqxPrefix> prefixes_;
    std::vector<uint32_t> prefixSlots_;
    std::vector<std::unique_ptr<uint8_t[]>> prefixBlocks_;
    size_t prefixUsed_ = 0;
    Batch pending_;
    std::vector<Batch> made_;
    bool holding_ = false;
};

// The entries aTrans holds back of aIndex, made for its first one.
[[gnu::noinline]] TqxDeferredIndexKeys& newHeldKeys(TqxBaseIndexEngine& aIndex,
                                                    TqxBaseTransaction& aTrans) {
    aTrans.btDeferred.push_back(std::make_unique<TqxDeferredIndexKeys>(aIndex));
    return static_cast<TqxDeferredIndexKeys&>(*aTrans.btDeferred.back());
}

// Holds aKey's entry back in aTrans (MayDeferKey said it may be).
inline void holdBack(TqxBaseIndexEngine& aIndex, TqxBaseTransaction& aTrans, const uint8_t* aKey,
                     TqxRefNr aRefNr, bool aInsert, TqxKeyErrorType aError) {
    auto* held = static_cast<TqxDeferredIndexKeys*>(aTrans.FindDeferred(&aIndex));
    if (held == nullptr) [[unlikely]]
        held = &newHeldKeys(aIndex, aTrans);
    held->Add(aTrans.btTransLevelsTail->tlLevel, aKey, aRefNr, aInsert, aError);
}

} // namespace

void TqxBaseIndexEngine::MakeDeferredKeysOf(TqxBaseTransaction& aTrans) {
    if (TqxDeferredWork* held = aTrans.FindDeferred(this)) {
        try {
            held->dwFlush(aTrans);
        } catch (...) {
            aTrans.MarkCorrupted();
            throw;
        }
    }
}

bool TqxBaseIndexEngine::MayDeferKey(const TqxBaseTransaction* aTrans, bool aInsert) const {
    return aTrans != nullptr && aTrans->btDefersWork && (!aInsert || (bieDups && !bieDupsNullOnly));
}

bool TqxBaseIndexEngine::DeferKey(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                  TqxRefNr aRefNr, bool aInsert) {
    return DeferKey(aTrans, aKey, aRefNr, aInsert, aInsert ? etInsert : etDelete);
}

bool TqxBaseIndexEngine::DeferKey(TqxBaseTransaction* aTrans, const uint8_t* aKey,
                                  TqxRefNr aRefNr, bool aInsert, TqxKeyErrorType aError) {
    if (!MayDeferKey(aTrans, aInsert))
        return false;
    holdBack(*this, *aTrans, aKey, aRefNr, aInsert, aError);
    return true;
}

size_t TqxBaseIndexEngine::DeleteSortedKeys(TqxBaseTransaction* aTrans,
                                            const uint8_t* const* aKeys, const TqxRefNr* aRefNrs,
                                            size_t aCount) {
    for (size_t i = 0; i < aCount; ++i)
        if (!DeleteKey(aTrans, aKeys[i], aRefNrs[i], nullptr))
            return i;
    return aCount;
}

size_t TqxBaseIndexEngine::InsertSortedKeys(TqxBaseTransaction* aTrans,
                                            const uint8_t* const* aKeys, const TqxRefNr* aRefNrs,
                                            size_t aCount) {
    for (size_t i = 0; i < aCount; ++i)
        if (!InsertKey(aTrans, aKeys[i], aRefNrs[i], nullptr))
            return i;
    return aCount;
}

std::unique_ptr<TqxBaseBulkBuilder>
TqxBaseIndexEngine::CreateBulkBuilder(TqxBaseTransaction* aTrans) {
    return std::make_unique<TqxDefaultIndexBulkBuilder>(aTrans, *this);
}

uint32_t TqxBaseIndexEngine::GetKeyError(TqxKeyErrorType aErrorType, const uint8_t* aKey,
                                         TqxRefNr aRefNr) const {
    static constexpr const char16_t* kOperations[] = {u"Insert", u"Delete", u"Modify/Delete",
                                                      u"Modify/Insert", u"BulkCreate"};
    std::u16string text = u"<[!\u00FEOrg\u00FE!>";
    text += u"\r\nOperation: ";
    text += kOperations[aErrorType];
    text += u"\r\nFile: \"" + bieIndexFile->GetfiName() + u"\"";
    text += u"\r\nIndex: \"" + bieIndexName + u"\"";
    text += u"\r\nKey: " + bieKeyEngine->KeyAsString(aKey);
    text += u"\r\nRefNr: " + qxInt64ToStr(aRefNr);
    return EqxBaseException::qxSetMessage(qxeKeyViolation, std::u16string_view(text));
}

void TqxBaseIndexEngine::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxBaseSubEngine::DescribeTo(aWriter);
    const auto boolean = [](bool aValue) { return aValue ? u"True" : u"False"; };
    aWriter.WriteValue(u"IndexNumber", qxIntToStr(bieIndexNumber));
    aWriter.WriteValue(u"IndexName", bieIndexName);
    aWriter.WriteValue(u"Dups", boolean(bieDups));
    aWriter.WriteValue(u"DupsNullOnly", boolean(bieDupsNullOnly));
    aWriter.WriteValue(u"KeysAreRefs", boolean(bieKeysAreRefs));
    aWriter.BeginChild(u"KeyEngine");
    bieKeyEngine->DescribeTo(aWriter);
    aWriter.EndChild();
}

bool TqxBaseIndexEngine::GetNLSVersionChanged() const {
    return bieKeyEngine->NLSVersionChanged();
}

bool TqxBaseIndexEngine::GetContainsExtended() const {
    return bieKeyEngine->ContainsExtended();
}

// ---- indices engine ----

TqxBaseIndicesEngine::TqxBaseIndicesEngine(TqxBaseIndicesDescriptor& aDescriptor, bool,
                                           TqxBaseTransaction*, TqxBaseRecordEngine* aRecordEngine,
                                           const TqxBlockAccessList& aFiles)
    : biseDescriptor(&aDescriptor), biseFiles(aFiles), biseRecordEngine(aRecordEngine) {
    bseID = aDescriptor.ID();
    bseTableVersion = qxFileOf(aFiles, 0).baFile->fiOrbelleVersion;
    for (int32_t i = 0; i < aDescriptor.IndexCount(); ++i)
        biseIndices.push_back(MakeIndexEngine(*aDescriptor.Index(i)));
    AllocateKeys();
}

TqxBaseIndicesEngine::~TqxBaseIndicesEngine() = default;

std::unique_ptr<TqxBaseIndexEngine>
TqxBaseIndicesEngine::MakeIndexEngine(TqxIndexDescriptor& aDescriptor) {
    return TqxBaseIndexEngine::CreateEngine(
        *this, TqxBaseKeyEngine::CreateFor(*aDescriptor.KeyDescriptor()), aDescriptor);
}

void TqxBaseIndicesEngine::AllocateKeys() {
    const size_t n = biseIndices.size();
    biseNewKeys.assign(n, {});
    biseOldKeys.assign(n, {});
    biseNewKeysValid.assign(n, 0);
    biseOldKeysValid.assign(n, 0);
    biseComp.assign(n, 0);
    biseNLSVersionChanged = false;
    biseContainsExtended = false;
    for (size_t i = 0; i < n; ++i) {
        const TqxBaseIndexEngine& index = *biseIndices[i];
        biseNewKeys[i].assign(index.bieKeyEngine->KeyLength(), 0);
        biseOldKeys[i].assign(index.bieKeyEngine->KeyLength(), 0);
        biseNLSVersionChanged = biseNLSVersionChanged || index.GetNLSVersionChanged();
        biseContainsExtended = biseContainsExtended || index.GetContainsExtended();
    }
}

std::unique_ptr<TqxBaseIndicesEngine> TqxBaseIndicesEngine::CreateEngine(
    TqxBaseIndicesDescriptor* aDescriptor, const TqxBlockAccessList& aFiles,
    TqxBaseRecordEngine* aRecordEngine, TqxBaseTransaction* aTrans, bool aAddToExisting) {
    if (aDescriptor == nullptr)
        return nullptr;
    const auto& cls =
        static_cast<const ClassRefType&>(FindEngineClassOrRaise<EqxBaseIndicesEngineException>(
            StaticClass(), aDescriptor->IndicesEngine(), kFamilyWord));
    return cls.Create(*aDescriptor, aAddToExisting, aTrans, aRecordEngine, aFiles);
}

std::unique_ptr<TqxBaseIndicesEngine>
TqxBaseIndicesEngine::CreateEngine(TqxBaseTableDescriptor& aTable, const TqxBlockAccessList& aFiles,
                                   TqxBaseRecordEngine* aRecordEngine, TqxBaseTransaction* aTrans) {
    return CreateEngine(aTable.IndicesDescriptor(), aFiles, aRecordEngine, aTrans);
}

void TqxBaseIndicesEngine::CheckValid(TqxBaseTableDescriptor& aItem) {
    if (TqxBaseIndicesDescriptor* descriptor = aItem.IndicesDescriptor())
        FindEngineClassOrRaise<EqxBaseIndicesEngineException>(
            StaticClass(), descriptor->IndicesEngine(), kFamilyWord)
            .CheckValidDescriptor(*descriptor);
}

void TqxBaseIndicesEngine::CheckValidDescriptor(TqxDictionaryItem& aDescriptor) {
    auto& indices = static_cast<TqxBaseIndicesDescriptor&>(aDescriptor);
    for (int32_t i = 0; i < indices.IndexCount(); ++i)
        TqxBaseIndexEngine::CheckValidBaseFromDescriptor(*indices.Index(i));
}

void TqxBaseIndicesEngine::AddIndex(TqxBaseTransaction* aTrans, int32_t aIndex) {
    if (aIndex != biseDescriptor->IndexCount() - 1 || GetIndexCount() != aIndex)
        throw EqxBaseIndicesEngineException(qxeIndexNumberOutOfRange,
                                            "Index number passed to routine is out of range [%d]",
                                            aIndex);
    biseIndices.push_back(MakeIndexEngine(*biseDescriptor->Index(aIndex)));
    AllocateKeys();
    AddIndexStorage(aTrans, aIndex);
}

void TqxBaseIndicesEngine::RemoveIndex(TqxBaseTransaction* aTrans, int32_t aIndex) {
    if (GetIndexCount() != biseDescriptor->IndexCount() + 1 || aIndex < 0 ||
        aIndex >= GetIndexCount())
        throw EqxBaseIndicesEngineException(qxeIndexNumberOutOfRange,
                                            "Index number passed to routine is out of range [%d]",
                                            aIndex);
    biseIndices[size_t(aIndex)]->DeleteAllKeys(aTrans);
    RemoveIndexStorage(aTrans, aIndex);
    biseIndices.erase(biseIndices.begin() + aIndex);
    for (size_t i = size_t(aIndex); i < biseIndices.size(); ++i) {
        TqxBaseIndexEngine& index = *biseIndices[i];
        --index.bieIndexNumber;
        index.bieBookmarkHandler->SetIndexID(index.bieIndexNumber);
    }
    AllocateKeys();
}

// One record change's key changes, between BeginRecordChange and
// EndRecordChange.
class TqxBaseIndicesEngine::RecordChange {
public:
    RecordChange(TqxBaseIndicesEngine& aEngine, TqxBaseTransaction* aTrans) : engine_(aEngine) {
        engine_.BeginRecordChange(aTrans);
    }
    ~RecordChange() { engine_.EndRecordChange(); }
    RecordChange(const RecordChange&) = delete;
    RecordChange& operator=(const RecordChange&) = delete;

private:
    TqxBaseIndicesEngine& engine_;
};

uint32_t TqxBaseIndicesEngine::InsertKeys(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                          const uint8_t* aRecord, TqxBaseIndexPath* aPath) {
    const RecordChange change(*this, aTrans);
    const int32_t count = GetIndexCount();
    for (int32_t i = 0; i < count; ++i) {
        TqxBaseIndexEngine& index = *biseIndices[size_t(i)];
        uint8_t* key = biseNewKeys[size_t(i)].data();
        const uint32_t built = index.bieKeyEngine->BuildKey(aRecord, key, aRefNr, false);
        biseNewKeysValid[size_t(i)] = built == 0;
        if (built == 1)
            continue;
        uint32_t code = built;
        if (code == 0 && !index.InsertKey(aTrans, key, aRefNr, PathFor(aPath, index)))
            code = index.GetKeyError(etInsert, key, aRefNr);
        if (code == 0)
            continue;
        // Take back what the earlier indices took, last first.
        for (int32_t j = i - 1; j >= 0; --j) {
            if (!biseNewKeysValid[size_t(j)])
                continue;
            if (!biseIndices[size_t(j)]->DeleteKey(aTrans, biseNewKeys[size_t(j)].data(), aRefNr,
                                                   nullptr)) {
                aTrans->MarkCorrupted();
                break;
            }
        }
        return code;
    }
    return 0;
}

uint32_t TqxBaseIndicesEngine::DeleteKeys(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                          const uint8_t* aRecord, TqxBaseIndexPath* aPath,
                                          bool aDefer) {
    // Begun at the first key deleted here: keys only held back (a change of
    // many rows) read and write no index's header.
    std::optional<RecordChange> change;
    // A delete may be held back in any index where the transaction takes
    // held-back work (MayDeferKey of a delete): asked once for the record.
    const bool defer = aDefer && aTrans != nullptr && aTrans->btDefersWork;
    const int32_t count = GetIndexCount();
    for (int32_t i = 0; i < count; ++i) {
        TqxBaseIndexEngine& index = *biseIndices[size_t(i)];
        uint8_t* key = biseOldKeys[size_t(i)].data();
        const uint32_t built = index.bieKeyEngine->BuildKey(aRecord, key, aRefNr, false);
        if (built == 1)
            continue;
        uint32_t code = built;
        TqxBaseIndexPath* path = PathFor(aPath, index);
        if (code == 0 && defer && path == nullptr) {
            holdBack(index, *aTrans, key, aRefNr, false, etDelete);
            continue;
        }
        if (!change)
            change.emplace(*this, aTrans);
        if (code == 0 && !index.DeleteKey(aTrans, key, aRefNr, path))
            code = index.GetKeyError(etDelete, key, aRefNr);
        if (code != 0) {
            aTrans->MarkCorrupted();
            return code;
        }
    }
    return 0;
}

void TqxBaseIndicesEngine::MakeDeferredKeys(TqxBaseTransaction* aTrans) {
    // Every header access of the batches reads the shared header block once
    // instead of fetching it for each leaf the batch starts in; its change
    // counter rises with each access that writes it as before.
    const RecordChange change(*this, aTrans);
    for (const auto& index : biseIndices)
        index->MakeDeferredKeys(aTrans);
}

uint32_t TqxBaseIndicesEngine::UpdateKeys(TqxBaseTransaction* aTrans, TqxRefNr aOldRefNr,
                                          const uint8_t* aOldRecord, TqxRefNr aNewRefNr,
                                          const uint8_t* aNewRecord, TqxBaseIndexPath* aPath,
                                          bool aDefer) {
    const int32_t count = GetIndexCount();
    // A record whose key fields are as they were keeps its key: an UPDATE
    // of other columns builds no key of the index. A filter may read other
    // fields, so an index with one builds both. Unchanged bytes are the
    // common case and cheaper to see than a compare.
    const auto keepsKey = [&](const TqxBaseKeyEngine& aKeys) {
        return aOldRefNr == aNewRefNr && aKeys.ComparesRecordsDirectly() && !aKeys.Filter() &&
               (aKeys.SameKeyFields(aOldRecord, aNewRecord) ||
                aKeys.CompareRecord(aOldRecord, aOldRefNr, aNewRecord, aNewRefNr) == 0);
    };
    // A change that keeps every key touches no index: no record change of
    // the indices is begun for it.
    int32_t first = 0;
    while (first < count && keepsKey(*biseIndices[size_t(first)]->bieKeyEngine))
        ++first;
    if (first == count)
        return 0;
    const RecordChange change(*this, aTrans);
    // Indices that need work are marked in biseComp.
    for (int32_t i = 0; i < count; ++i)
        biseComp[size_t(i)] = 0;
    for (int32_t i = first; i < count; ++i) {
        const size_t n = size_t(i);
        TqxBaseIndexEngine& index = *biseIndices[n];
        TqxBaseKeyEngine& keys = *index.bieKeyEngine;
        if (i > first && keepsKey(keys))
            continue;
        uint8_t* oldKey = biseOldKeys[n].data();
        uint8_t* newKey = biseNewKeys[n].data();
        // A key the record does not have (1) is absent.
        uint32_t code = keys.BuildKey(aOldRecord, oldKey, aOldRefNr, false);
        biseOldKeysValid[n] = code == 0;
        if (code <= 1) {
            code = keys.BuildKey(aNewRecord, newKey, aNewRefNr, false);
            biseNewKeysValid[n] = code == 0;
        }
        if (code > 1)
            return code;
        const bool oldValid = biseOldKeysValid[n];
        const bool newValid = biseNewKeysValid[n];
        const bool work = oldValid != newValid ||
                          (oldValid && keys.CompareKey(oldKey, newKey) != 0) ||
                          aOldRefNr != aNewRefNr;
        if (!work)
            continue;
        biseComp[n] = 1;
        TqxBaseIndexPath* path = PathFor(aPath, index);
        // Held back, both are made with the index's next use (a restore
        // below included) or the run's end.
        if (aDefer && path == nullptr && index.MayDeferKey(aTrans, true)) {
            if (oldValid)
                index.DeferKey(aTrans, oldKey, aOldRefNr, false, etModifyDelete);
            if (newValid)
                index.DeferKey(aTrans, newKey, aNewRefNr, true, etModifyInsert);
            continue;
        }
        if (oldValid && !index.DeleteKey(aTrans, oldKey, aOldRefNr, path)) {
            aTrans->MarkCorrupted();
            return index.GetKeyError(etModifyDelete, oldKey, aOldRefNr);
        }
        if (!newValid || index.InsertKey(aTrans, newKey, aNewRefNr, path))
            continue;
        // Restore this index and the earlier ones that changed, last first.
        for (int32_t j = i; j >= 0; --j) {
            const size_t m = size_t(j);
            if (!biseComp[m])
                continue;
            TqxBaseIndexEngine& earlier = *biseIndices[m];
            const bool undone =
                (j == i || !biseNewKeysValid[m] ||
                 earlier.DeleteKey(aTrans, biseNewKeys[m].data(), aNewRefNr, nullptr)) &&
                (!biseOldKeysValid[m] ||
                 earlier.InsertKey(aTrans, biseOldKeys[m].data(), aOldRefNr, nullptr));
            if (!undone) {
                aTrans->MarkCorrupted();
                break;
            }
        }
        // A refusal during the restore may have left its own text behind.
        return index.GetKeyError(etModifyInsert, newKey, aNewRefNr);
    }
    return 0;
}

std::unique_ptr<TqxBaseBulkBuilder>
TqxBaseIndicesEngine::CreateBulkBuilder(TqxBaseTransaction* aTrans) {
    if (biseIndices.empty())
        return nullptr;
    if (biseIndices.size() == 1)
        return biseIndices[0]->CreateBulkBuilder(aTrans);
    auto hub = std::make_unique<TqxBulkBuilderHub>();
    for (auto& index : biseIndices)
        hub->bbhBulkBuilders.push_back(index->CreateBulkBuilder(aTrans));
    return hub;
}

void qxRegisterIndexFamilies() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseIndicesEngine::StaticClass(),
                                        &TqxBaseIndicesEngine::CheckValid);
}

void qxUnregisterIndexFamilies() {
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseIndicesEngine::StaticClass());
}
