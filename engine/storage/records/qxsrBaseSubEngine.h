// Sub-engines: one object per job of a table's storage (streams, the
// auto-increment value, records, BLOBs, heaps, indices) working on the blocks
// of one table file through a block access.
//
// The dictionary names, for each job, the registered engine class that does
// it. Every family base (TqxBaseStreamEngine, TqxBaseAutoIncEngine,
// TqxBaseRecordEngine, ...) is the root of a class family with its own
// registry of engine names; an engine class is found there by name (ignoring
// case) and made through its metaclass, the family's virtual constructor.
// The family bases also stand on one process-wide list, from which
// CheckValidAll checks a whole dictionary: every engine a table names must be
// registered (15503 "Unknown %s engine" with the family's word) and must
// accept its descriptor.
//
// A sub-engine writes its owner ID (its descriptor's dictionary ID) into
// every block it allocates and expects it in every block it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseFile;
class TqxBaseFileHeaderAccess;
class TqxBaseTableDescriptor;
class TqxBaseTransaction;
class TqxBlockAccess;
class TqxDataDictionary;
class TqxDictionaryItem;

QX_DECLARE_EXCEPTION(EqxBaseSubEngineException, EqxServerException);

// A table's views of its files, by file number (borrowed).
using TqxBlockAccessList = std::vector<TqxBlockAccess*>;

// The metaclass of the sub-engines: the class's own check of its descriptor
// beside the family's virtual constructor (TqxSubEngineClassOf).
class TqxSubEngineClass : public TqxClass {
public:
    using CheckValidDescriptorProc = void (*)(TqxDictionaryItem& aDescriptor);

    TqxSubEngineClass(std::u16string_view aName, const TqxClass* aParent,
                      CheckValidDescriptorProc aCheck, TqxClassFamily* aOwnFamily)
        : TqxClass(aName, aParent, aOwnFamily), checkValidDescriptor_(aCheck) {}

    // The engine class's own check of a descriptor that names it.
    void CheckValidDescriptor(TqxDictionaryItem& aDescriptor) const {
        checkValidDescriptor_(aDescriptor);
    }

private:
    CheckValidDescriptorProc checkValidDescriptor_;
};

// The metaclass of one family: engines of the family are made from Args.
template <class Base, class... Args>
class TqxSubEngineClassOf : public TqxSubEngineClass {
public:
    struct Factory {
        Base* (*create)(Args...);
        CheckValidDescriptorProc checkValidDescriptor;
    };

    TqxSubEngineClassOf(std::u16string_view aName, const TqxClass* aParent, Factory aFactory,
                        TqxClassFamily* aOwnFamily = nullptr)
        : TqxSubEngineClass(aName, aParent, aFactory.checkValidDescriptor, aOwnFamily),
          create_(aFactory.create) {}

    bool IsAbstract() const override { return create_ == nullptr; }
    std::unique_ptr<Base> Create(Args... aArgs) const {
        if (create_ == nullptr)
            qxRaiseAbstractError(ClassName());
        return std::unique_ptr<Base>(create_(std::forward<Args>(aArgs)...));
    }

    template <class Self>
    static Factory FactoryFor() {
        Factory f{nullptr, &Self::CheckValidDescriptor};
        if constexpr (!std::is_abstract_v<Self>)
            f.create = [](Args... aArgs) -> Base* {
                return new Self(std::forward<Args>(aArgs)...);
            };
        return f;
    }

private:
    Base* (*create_)(Args...);
};

class TqxBaseSubEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseSubEngine>;
    QX_CLASS(TqxBaseSubEngine, TqxBaseRegisterableEngine)

public:
    // What a family base does with a whole table in CheckValidAll.
    using CheckValidProc = void (*)(TqxBaseTableDescriptor& aItem);

    // The engine class's own check of its descriptor; nothing here.
    static void CheckValidDescriptor(TqxDictionaryItem&) {}

    // ---- registries (class methods) ----

    // Adds aName -> aClass to the family registry of aClass; a name already
    // registered (ignoring case) raises EStringListError.
    static void RegisterEngineClass(const TqxClass& aClass, std::u16string_view aName);
    // Removes every name of aClass; the registry goes with its last entry.
    static void UnregisterEngineClass(const TqxClass& aClass);
    // The class registered under aName in the family of aFamilyMember, or
    // nullptr.
    static const TqxSubEngineClass* FindSubEngineClass(const TqxClass& aFamilyMember,
                                                       std::u16string_view aName);
    // The same, or 15503 "Unknown %s engine: "%s"" with aFamilyWord, raised
    // as the family's exception class E.
    template <class E = EqxBaseSubEngineException>
    static const TqxSubEngineClass& FindEngineClassOrRaise(const TqxClass& aFamilyMember,
                                                           std::u16string_view aName,
                                                           const char* aFamilyWord) {
        const TqxSubEngineClass* cls = FindSubEngineClass(aFamilyMember, aName);
        if (cls == nullptr)
            throw E(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"", aFamilyWord, aName);
        return *cls;
    }
    // Puts a family base on the list of CheckValidAll, with its check of a
    // table (a data dictionary or a nested table); takes it off again.
    static void RegisterBaseClass(const TqxClass& aFamilyBase, CheckValidProc aCheckValid);
    static void UnregisterBaseClass(const TqxClass& aFamilyBase);
    // Every listed family's check of aDictionary, then of every nested table
    // below it.
    static void CheckValidAll(TqxDataDictionary& aDictionary);
    // A nil descriptor passes; else the engine aEngineName must be registered
    // in the family (15503 with aFamilyWord) and accept the descriptor.
    static void CheckValidFromDescriptor(const TqxClass& aFamilyBase,
                                         TqxDictionaryItem* aDescriptor,
                                         std::u16string_view aEngineName, const char* aFamilyWord);

    // The owner ID of every block of this engine: its descriptor's ID.
    int32_t bseID = 0;
    // The format version x 10000 of the table file.
    int32_t bseTableVersion = 0;

protected:
    TqxBaseSubEngine() = default;
    // Abstract: only engine classes are made.
    ~TqxBaseSubEngine() override = 0;
};

// A block held from a block access or a header access; released when the
// holder goes.
class TqxHeldBlock {
public:
    TqxHeldBlock() = default;
    TqxHeldBlock(void* aImage, TqxReleaseMethod aRelease) : image_(aImage), release_(aRelease) {}
    // Taken over member by member: a new hold has nothing to let go first.
    TqxHeldBlock(TqxHeldBlock&& aOther) noexcept
        : image_(std::exchange(aOther.image_, nullptr)),
          release_(std::exchange(aOther.release_, {})) {}
    TqxHeldBlock& operator=(TqxHeldBlock&& aOther) noexcept {
        if (this != &aOther) {
            if (image_ != nullptr)
                Release();
            image_ = std::exchange(aOther.image_, nullptr);
            release_ = std::exchange(aOther.release_, {});
        }
        return *this;
    }
    ~TqxHeldBlock() {
        if (image_ != nullptr)
            Release();
    }

    uint8_t* Bytes() const { return static_cast<uint8_t*>(image_); }
    explicit operator bool() const { return image_ != nullptr; }
    const TqxReleaseMethod& ReleaseMethod() const { return release_; }
    void Release() {
        if (image_ != nullptr && release_)
            release_(image_);
        image_ = nullptr;
        release_ = {};
    }

private:
    void* image_ = nullptr;
    TqxReleaseMethod release_;
};

// A block a reader keeps held from one call to the next (a cursor's leaf or
// data block), so that reading on in it asks the buffer manager nothing. It
// serves only while its file is unchanged: any block of the file made
// writable, committed, rolled back or discarded moves the file's change
// count (TqxBaseFile::fiChanges), and the kept image is then let go and
// fetched again. A snapshot reader keeps nothing, since others commit
// beside it, but for a pin that serves one call of it (aOneCall): the
// image its snapshot was given stays its snapshot's, a commit beside it
// moving the image into the snapshot's copy, for as long as the snapshot
// lives, which is longer than the call. The holder's readers must exclude
// commits of the file while they read (the table's content portal or its
// transaction lock), and the holder lets the block go before the file is
// closed. A pin keeps nothing until its holder allows it (Allow). A copy
// starts empty and not allowed; assigning leaves the target as it is.
//
// A writer may keep the image its transaction writes (KeepWritable): while
// the file is unchanged and the transaction's innermost level is the one
// the block was made writable in, the image is still the one a fetch for
// writing would give, so the next change in the block asks the buffer
// manager nothing. Such a pin serves only its transaction. A change written
// through it moves the file's change count like any other (Wrote), for
// every other holder, while the pin itself stays valid.
class TqxBlockPin {
public:
    TqxBlockPin();
    explicit TqxBlockPin(bool aAllowed);
    // With aOneCall, a pin of a single call, let go before it returns: it
    // keeps a snapshot reader's blocks too.
    TqxBlockPin(bool aAllowed, bool aOneCall);
    TqxBlockPin(const TqxBlockPin&);
    TqxBlockPin& operator=(const TqxBlockPin&) { return *this; }
    ~TqxBlockPin();

    // The kept block when it is block aBlock of aAccess's file and the file
    // is unchanged since it was kept, moved out to the caller (who may hand
    // it back through Keep); else an empty block, the stale one let go.
    TqxHeldBlock Take(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                      TqxBlockNumber aBlock);
    // Keeps aBlock, block aBlockNumber of aAccess's file as the file is now
    // (nothing for a snapshot reader: the block is let go).
    void Keep(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
              TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock);
    // As Take, only a block kept by KeepWritable for aTrans while it is
    // still writable there as it was.
    TqxHeldBlock TakeWritable(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                              TqxBlockNumber aBlock);
    // Keeps aBlock, fetched writable in aTrans at its innermost level, and
    // with it aHeader, an access over the file's header writable there too.
    void KeepWritable(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                      TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock,
                      std::unique_ptr<TqxBaseFileHeaderAccess> aHeader = nullptr);
    // The header access kept by KeepWritable, on the terms of TakeWritable.
    std::unique_ptr<TqxBaseFileHeaderAccess> TakeHeader(const TqxBlockAccess& aAccess,
                                                        TqxBaseTransaction* aTrans);
    // The holder changed the image it took by TakeWritable and kept again
    // by KeepWritable, a block of aAccess's file.
    void Wrote(const TqxBlockAccess& aAccess);
    // Where Take followed by Keep of the same block, TakeWritable followed
    // by KeepWritable, or TakeHeader with its header kept again would change
    // nothing in the pin, the kept image or header used where it is
    // (nullptr where the pin would not hand it out): a record read or
    // deleted in the block of the one before asks the pin nothing else.
    const uint8_t* KeptBytes(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                             TqxBlockNumber aBlock) const;
    // For a writable image: the image with the header kept beside it (into
    // aHeader), nullptr (aHeader untouched) where TakeWritable would not hand
    // the block out or TakeHeader the header.
    uint8_t* KeptWritableBytes(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                               TqxBlockNumber aBlock, TqxBaseFileHeaderAccess*& aHeader) const;
    // Takes over the read-only image aOther keeps, as aOther kept it (the
    // file's change count of that time with it), aOther left empty; a
    // writable image goes instead. Nothing until this pin is allowed.
    void TakeOver(TqxBlockPin& aOther);
    // A pin that keeps nothing (most of the times a cursor lets its pins go
    // before a change) is left as it is without a call.
    void Release() {
        if (held_ || header_ || writer_ != nullptr)
            ReleaseKept();
    }
    bool Holds() const { return bool(held_); }
    // Holds an image that a transaction writes.
    bool HoldsWritable() const { return held_ && writer_ != nullptr; }
    // From now on blocks may be kept: the holder lets them go in time.
    void Allow() { allowed_ = true; }

private:
    TqxHeldBlock held_;
    const TqxBaseFile* file_ = nullptr;
    TqxBlockNumber number_ = 0;
    uint64_t changes_ = 0;
    // For a writable image: the header access kept with it, its transaction
    // and the level it is writable in.
    std::unique_ptr<TqxBaseFileHeaderAccess> header_;
    TqxBaseTransaction* writer_ = nullptr;
    const void* writerLevel_ = nullptr;
    bool allowed_ = false;
    bool oneCall_ = false;

    void ReleaseKept();
};

// A few blocks of one file kept as TqxBlockPin keeps one, each in the
// place its block number gives it (a block kept where another was lets that
// one go). The places are made at the first block kept. A copy starts empty
// and not allowed; assigning leaves the target as it is.
class TqxBlockPins {
public:
    static constexpr uint32_t kPlaces = 32;

    TqxBlockPins();
    TqxBlockPins(const TqxBlockPins&);
    TqxBlockPins& operator=(const TqxBlockPins&) { return *this; }
    ~TqxBlockPins();

    // TqxBlockPin::KeptBytes of the place of aBlock.
    const uint8_t* KeptBytes(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                             TqxBlockNumber aBlock) const {
        return pins_ ? pins_[aBlock % kPlaces].KeptBytes(aAccess, aTrans, aBlock) : nullptr;
    }
    // TqxBlockPin::Keep in the place of aBlockNumber (nothing until allowed).
    void Keep(const TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
              TqxBlockNumber aBlockNumber, TqxHeldBlock aBlock);
    void Release();
    void Allow() { allowed_ = true; }

private:
    std::unique_ptr<TqxBlockPin[]> pins_;
    bool allowed_ = false;
};

// The view of file aFileNumber in aFiles; a number the table does not have
// is a damaged dictionary (qxeCorruptHeader).
TqxBlockAccess& qxFileOf(const TqxBlockAccessList& aFiles, int32_t aFileNumber);
// A new block of aHeader for owner aID, held.
TqxHeldBlock qxNewBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, int32_t aID);
// Block aBlock through aAccess with expected owner aID, held (writable in
// aTrans when aMarkDirty).
TqxHeldBlock qxGetBlock(TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans, TqxBlockNumber aBlock,
                        bool aMarkDirty, int32_t aID);
// aHeld, block aBlock as qxGetBlock gave it to aTrans through aAccess, made
// writable in aTrans: what qxGetBlock with aMarkDirty would give, without
// finding and checking the block again. The read-only hold is let go.
void qxMakeHeldBlockDirty(TqxBlockAccess& aAccess, TqxBaseTransaction* aTrans,
                          TqxBlockNumber aBlock, TqxHeldBlock& aHeld);
// Whether aImage, held with aRelease as the buffer manager handed it out (a
// header access's), is still the image aTrans writes at its innermost level:
// it was handed out so, and since then no level of aTrans began or ended
// and none of its images was committed, rolled back, discarded or moved to
// another level. Such a hold may be kept from one call to the next and
// written without asking the buffer manager again; what it shows is what a
// fetch for writing would show. Inline: an index change asks it of its held
// blocks several times.
inline bool qxHeldWritableIn(const void* aImage, const TqxReleaseMethod& aRelease,
                             const TqxBaseTransaction* aTrans) {
    return aImage != nullptr && aTrans != nullptr && aRelease.rmWritableFor == aTrans &&
           aRelease.rmWritableEpoch == aTrans->ImageEpoch();
}
// The same for aHeld.
inline bool qxHeldWritableIn(const TqxHeldBlock& aHeld, const TqxBaseTransaction* aTrans) {
    return qxHeldWritableIn(aHeld.Bytes(), aHeld.ReleaseMethod(), aTrans);
}
