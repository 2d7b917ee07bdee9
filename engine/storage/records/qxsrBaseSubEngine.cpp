/*
 * Runs the family checks over a table and the tables nested in it, and gives out blocks of a file
 * as holds that release themselves. A pin carries such a hold from one call to the next: the Take
 * methods move it out, the Keep methods put it back. What ties them together is the file's change
 * count, fiChanges, noted when a block is kept and compared before it is used again. Wrote moves
 * that count on for other holders while the writer's own pin stays current.
 */
#include "engine/storage/records/qxsrBaseSubEngine.h"

#include <mutex>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "engine/storage/files/qxsrBaseFile.h"

namespace {

struct FamilyBase {
    const TqxClass* cls;
    TqxBaseSubEngine::CheckValidProc checkValid;
};

// The family bases of CheckValidAll, in the order they joined. Filled at
// start-up and emptied at shut-down; read in between.
std::vector<FamilyBase>& familyBases() {
    // Built at the first call, so a family that registers during static initialisation of another
    // unit finds the list ready, whatever the order of the units.
    static std::vector<FamilyBase> bases;
    return bases;
}

// Depth first: a table passes the check of each family before its nested tables are visited. A
// check that throws ends the whole walk.
void checkTable(TqxBaseTableDescriptor& aTable) {
    for (const FamilyBase& base : familyBases())
        base.checkValid(aTable);
    if (TqxTablesDescriptor* tables = aTable.TablesDescriptor())
        for (int32_t i = 0; i < tables->TableCount(); ++i)
            checkTable(*tables->TableDescriptor(i));
}

} // namespace

TqxBaseSubEngine::~TqxBaseSubEngine() = default;

void TqxBaseSubEngine::RegisterEngineClass(const TqxClass& aClass, std::u16string_view aName) {
    Register(aClass, aName);
}

void TqxBaseSubEngine::UnregisterEngineClass(const TqxClass& aClass) {
    Unregister(aClass);
}

const TqxSubEngineClass* TqxBaseSubEngine::FindSubEngineClass(const TqxClass& aFamilyMember,
                                                              std::u16string_view aName) {
    // The cast also gives nullptr for a registered class whose metaclass is not a sub-engine one,
    // so callers see it as an unknown name.
    return dynamic_cast<const TqxSubEngineClass*>(FindEngineClass(aFamilyMember, aName));
}

void TqxBaseSubEngine::RegisterBaseClass(const TqxClass& aFamilyBase, CheckValidProc aCheckValid) {
    // A base registered twice keeps its first check and its place, and no table is checked twice
    // for it.
    for (const FamilyBase& base : familyBases())
        if (base.cls == &aFamilyBase)
            return;
    familyBases().push_back({&aFamilyBase, aCheckValid});
}

void TqxBaseSubEngine::UnregisterBaseClass(const TqxClass& aFamilyBase) {
    std::vector<FamilyBase>& bases = familyBases();
    std::erase_if(bases, [&](const FamilyBase& aBase) { return aBase.cls == &aFamilyBase; });
    if (bases.empty())
        bases.shrink_to_fit();
}

void TqxBaseSubEngine::CheckValidAll(TqxDataDictionary& aDictionary) {
    checkTable(aDictionary);
}

void TqxBaseSubEngine::CheckValidFromDescriptor(const TqxClass& aFamilyBase,
                                                TqxDictionaryItem* aDescriptor,
                                                std::u16string_view aEngineName,
                                                const char* aFamilyWord) {
    // Tested before the lookup, so the name passed beside a null descriptor plays no part.
    if (aDescriptor == nullptr)
        return;
    // Raises the default EqxBaseSubEngineException for an unknown name, whatever the family's own
    // exception class is.
    FindEngineClassOrRaise(aFamilyBase, aEngineName, aFamilyWord)
        .CheckValidDescriptor(*aDescriptor);
}

TqxHeldBlock qxNewBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, int32_t aID) {
    TqxReleaseMethod release;
    void* image = aHeader.GetNewBlock(aTrans, aID, release);
    return TqxHeldBlock(image, release);
}

TqxHeldBlock qxGetBlock(TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                        bool aMarkDirty, int32_t aID) {
    TqxReleaseMethod release;
    void* image = aAccess.GetBlock(aTrans, aBlock, release, aMarkDirty, aID);
    return TqxHeldBlock(image, release);
}

void qxMakeHeldBlockDirty(TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                          TqxBlockNumber aBlock, TqxHeldBlock& aHeld) {
    // Handed out as the transaction writes it at its innermost level, and
    // no level or image of the transaction changed since: the held image is
    // the one a fetch for writing gives. Only the file's change count moves,
    // as making a block writable moves it for blocks kept elsewhere.
    if (qxHeldWritableIn(aHeld, aTrans)) {
        aAccess.baFile->fiChanges.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    TqxReleaseMethod release;
    // The read hold stays in aHeld during this call and is let go by the assignment after it. If
    // the call throws, aHeld still holds its block for reading.
    void* image = aAccess.GetHeldBlockDirty(aTrans, aBlock, aHeld.ReleaseMethod(), release);
    aHeld = TqxHeldBlock(image, release);
}


namespace {

// Reads without a transaction may be kept. For a snapshot the callers test oneCall_ first, the one
// way its blocks get into a pin.
bool pinnable(TqxBaseTransaction* aTrans) {
    return aTrans == nullptr || !aTrans->Has(tsSnapshot);
}

} // namespace

TqxBlockPin::TqxBlockPin() = default;
TqxBlockPin::TqxBlockPin(bool aAllowed) : allowed_(aAllowed) {}

TqxBlockPin::TqxBlockPin(bool aAllowed, bool aOneCall) : allowed_(aAllowed), oneCall_(aOneCall) {}
// A hold has a single owner and would be released twice if it were duplicated, so the members take
// their defaults instead.
TqxBlockPin::TqxBlockPin(const TqxBlockPin&) {}
TqxBlockPin::~TqxBlockPin() = default;

// file_, number_ and changes_ may stay behind: they are read only together with a held block or a
// header and writer, which are gone now.
void TqxBlockPin::ReleaseKept() {
    held_.Release();
    header_.reset();
    writer_ = nullptr;
}

// Block 7 kept at change count 41 is handed out while the count is 41. At 42, or when block 8 is
// asked for, it is released and the caller has to fetch. After a successful take writer_ stays
// set, so that Keep can recognise a writable image coming back.
TqxHeldBlock TqxBlockPin::Take(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                               TqxBlockNumber aBlock) {
    if (!held_) {
        // Nothing came back since the last take, so a later Keep must not mistake a freshly
        // fetched block for the writable image.
        writer_ = nullptr;
        return {};
    }
    // A transaction's own image is no one else's.
    if (file_ == aAccess.baFile && number_ == aBlock && (oneCall_ || pinnable(aTrans)) &&
        (writer_ == nullptr || writer_ == aTrans) &&
        file_->fiChanges.load(std::memory_order_acquire) == changes_)
        return std::move(held_);
    Release();
    return {};
}

void TqxBlockPin::Keep(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                       TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock) {
    // A writable image taken and kept again stays writable as it was.
    TqxBaseTransaction* const writer =
        writer_ == aTrans && file_ == aAccess.baFile && number_ == aBlockNumber ? writer_
                                                                                : nullptr;
    // A refusal also empties the pin of what it held before; aBlock itself is released as the
    // parameter goes.
    if (!aBlock || !allowed_ || !(oneCall_ || pinnable(aTrans))) {
        Release();
        return;
    }
    held_ = std::move(aBlock);
    file_ = aAccess.baFile;
    number_ = aBlockNumber;
    // The count is read now, not when the block was fetched. A change between the two would go
    // unnoticed, hence the rule that holders exclude commits while they read.
    changes_ = file_->fiChanges.load(std::memory_order_acquire);
    writer_ = writer;
    if (writer_ == nullptr)
        header_.reset();
}

TqxHeldBlock TqxBlockPin::TakeWritable(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                                       TqxBlockNumber aBlock) {
    if (!held_) {
        writer_ = nullptr;
        return {};
    }
    // A level started since would need an image of its own.
    if (writer_ != nullptr && writer_ == aTrans && writerLevel_ == aTrans->btTransLevelsTail &&
        file_ == aAccess.baFile && number_ == aBlock &&
        file_->fiChanges.load(std::memory_order_acquire) == changes_)
        return std::move(held_);
    // A read-only image of the very block asked for goes too, and the header with it: the caller
    // has to fetch for writing.
    Release();
    return {};
}

void TqxBlockPin::KeepWritable(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                               TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock,
                               std::unique_ptr<TqxBaseFileHeaderAccess> aHeader) {
    // Keep decides whether the block may stay, and held_ tells the outcome. The writer is set
    // afterwards because Keep clears it for a new block. aTrans must not be null when a block is
    // kept, as its level is read here.
    Keep(aAccess, aTrans, aBlockNumber, std::move(aBlock));
    if (held_) {
        writer_ = aTrans;
        writerLevel_ = aTrans->btTransLevelsTail;
        header_ = std::move(aHeader);
    }
}

std::unique_ptr<TqxBaseFileHeaderAccess> TqxBlockPin::TakeHeader(const TqxBlockAccess& aAccess,
                                                                 TqxBaseTransaction* aTrans) {
    // No block number is compared, since the header belongs to the file and not to one block.
    if (header_ && writer_ != nullptr && writer_ == aTrans &&
        writerLevel_ == aTrans->btTransLevelsTail && file_ == aAccess.baFile &&
        file_->fiChanges.load(std::memory_order_acquire) == changes_)
        return std::move(header_);
    header_.reset();
    return {};
}

const uint8_t* TqxBlockPin::KeptBytes(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                                      TqxBlockNumber aBlock) const {
    // Take's terms, and Keep's for keeping the block again as it was.
    if (held_ && allowed_ && file_ == aAccess.baFile && number_ == aBlock &&
        (oneCall_ || pinnable(aTrans)) && (writer_ == nullptr || writer_ == aTrans) &&
        file_->fiChanges.load(std::memory_order_acquire) == changes_)
        return held_.Bytes();
    // A stale image is only refused here, not released; the next Take or Keep lets it go.
    return nullptr;
}

uint8_t* TqxBlockPin::KeptWritableBytes(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                                        TqxBlockNumber aBlock,
                                        TqxBaseFileHeaderAccess*& aHeader) const {
    // TakeWritable's and TakeHeader's terms, and Keep's for keeping the
    // block again as it was.
    if (held_ && header_ && allowed_ && writer_ != nullptr && writer_ == aTrans &&
        writerLevel_ == aTrans->btTransLevelsTail && file_ == aAccess.baFile &&
        number_ == aBlock && (oneCall_ || pinnable(aTrans)) &&
        file_->fiChanges.load(std::memory_order_acquire) == changes_) {
        // Image and header stay owned by the pin, so the caller may use them only until the pin is
        // next emptied or refilled.
        aHeader = header_.get();
        return held_.Bytes();
    }
    return nullptr;
}

void TqxBlockPin::Wrote(const TqxBlockAccess& aAccess) {
    // fetch_add returns the count before the step. With changes_ at 41 and 41 returned, both move
    // to 42. If another change came first, 42 is returned, changes_ stays 41 and the pin no longer
    // matches.
    const uint64_t was = aAccess.baFile->fiChanges.fetch_add(1, std::memory_order_acq_rel);
    // Another change in between leaves the pin stale.
    if (held_ && file_ == aAccess.baFile && was == changes_)
        changes_ = was + 1;
}

void TqxBlockPin::TakeOver(TqxBlockPin& aOther) {
    if (!aOther.held_)
        return;
    // A one-call pin may hold a snapshot's image, which must not pass to a pin that outlives the
    // call. A refusal still empties aOther but leaves this pin's own block.
    if (!allowed_ || aOther.writer_ != nullptr || aOther.oneCall_ != oneCall_) {
        aOther.Release();
        return;
    }
    ReleaseKept();
    held_ = std::move(aOther.held_);
    file_ = aOther.file_;
    number_ = aOther.number_;
    // Copied rather than read afresh: the current count would make an image that went stale in
    // aOther look valid here.
    changes_ = aOther.changes_;
    aOther.Release();
}

TqxBlockPins::TqxBlockPins() = default;
TqxBlockPins::TqxBlockPins(const TqxBlockPins&) {}
TqxBlockPins::~TqxBlockPins() = default;

void TqxBlockPins::Keep(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                        TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock) {
    // Unlike a single pin, an empty block leaves the place as it is.
    if (!allowed_ || !aBlock)
        return;
    if (!pins_) {
        // Pins start out not allowed, so each must be allowed here or it would drop what it is
        // given.
        pins_ = std::make_unique<TqxBlockPin[]>(kPlaces);
        for (uint32_t i = 0; i < kPlaces; ++i)
            pins_[i].Allow();
    }
    // Blocks 6, 38 and 70 share place 6, and the last one kept wins. The pin compares the full
    // block number, so a shared place never yields the wrong block.
    pins_[aBlockNumber % kPlaces].Keep(aAccess, aTrans, aBlockNumber, std::move(aBlock));
}

void TqxBlockPins::Release() {
    if (pins_)
        for (uint32_t i = 0; i < kPlaces; ++i)
            pins_[i].Release();
}

TqxBlockAccess& qxFileOf(const TqxBlockAccessList& aFiles, int32_t aFileNumber) {
    // With three files, numbers 0 to 2 pass and 3 raises. The range is tested before the entry is
    // read, and a null entry counts as a missing file.
    if (aFileNumber < 0 || size_t(aFileNumber) >= aFiles.size() ||
        aFiles[size_t(aFileNumber)] == nullptr)
        throw EqxBaseSubEngineException(
            qxeCorruptHeader, "The dictionary names file %d, which the table does not have",
            aFileNumber);
    return *aFiles[size_t(aFileNumber)];
}
