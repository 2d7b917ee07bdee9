// A table's view of one table file (TqxBlockAccess) and the base of the
// header accesses through which block 0 is read and changed.
//
// Every sub-engine of a table reaches its blocks through a view: the view
// fetches and dirties blocks through the file's buffer manager, inside the
// caller's transaction, and checks, through
// the file's header-access factory, that every block it hands out is the block
// asked for and belongs to the owner the caller expects. A view of a table
// nested in the file carries the nested table's ID and the root table's view
// of the same file as its main view.
//
// A header access holds the header block of its view (block 0, or a nested
// table's sub-header block) for one operation, read-only or writable in one
// transaction; freeing it releases the image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/common/qxsrStorageTypes.h"

class TqxBaseFile;
class TqxBaseFileHeaderAccess;
class TqxBaseTransaction;

class TqxBlockAccess : public TqxObject {
public:
    TqxBlockAccess(TqxBaseFile& aFile, int32_t aID, std::u16string aBaseName,
                   TqxBlockAccess* aMain);

    // The block as aTrans sees it (writable in aTrans when aMarkDirty),
    // checked by the factory's VerifyID against aBlockNumber and the expected
    // owner aID; a block that fails is released before the error passes on.
    void* GetBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                   TqxReleaseMethod& aReleaseMethod, bool aMarkDirty, int32_t aID);
    // A run of blocks (TqxBufferManager::GetBlockRun) as aTrans sees them,
    // read-only, added to aRun: each is checked by VerifyID against its
    // number and the expected owner aID before aStep sees it. Answers how
    // many were added.
    size_t GetBlockRun(TqxBaseTransaction* aTrans, TqxBlockNumber aFirst, int32_t aID,
                       const TqxRunStep& aStep, TqxBlockRun& aRun);
    // Block aBlockNumber, which the caller holds as GetBlock gave it to
    // aTrans (aHeld its release method), made writable in aTrans and held
    // again with aReleaseMethod: what GetBlock with aMarkDirty would give,
    // without finding and checking the block again (the writable image
    // starts as the one read). The first hold stays until the caller lets
    // it go.
    virtual void* GetHeldBlockDirty(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                    const TqxReleaseMethod& aHeld,
                                    TqxReleaseMethod& aReleaseMethod);
    // The block made writable in aTrans (only when cached; else nullptr).
    virtual void DirtyBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans,
                            void*& aModifiableBlock);
    // Block 0 never; else a number below the used-block count aTrans sees:
    // its own while it holds the file, a snapshot's from when it first read
    // the file, else the committed one.
    bool ValidBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans);
    // That used-block count.
    uint32_t UsedBlocks(TqxBaseTransaction* aTrans);
    // Block 0 never; else below the header access's used blocks (the file's
    // when there is no header access).
    bool ValidBlock(TqxBlockNumber aBlockNumber, TqxBaseFileHeaderAccess* aHeaderAccess);
    // A new header access from the file's factory; freeing it releases the
    // header image.
    std::unique_ptr<TqxBaseFileHeaderAccess> HeaderAccess(TqxBaseTransaction* aTrans,
                                                          bool aMarkDirty);
    // The LSN in the common header of the view's header block.
    TqxLSN baGetCurrentLSN(TqxBaseTransaction* aTrans);
    // Refused for a nested table's view and for a file without a cipher
    // (qxeCapabilityNotSupported); else done by a writable header access.
    void ChangePassword(TqxBaseTransaction* aTrans, const std::u16string& aNewPassword);
    std::u16string GetfiName() const;
    // U, the usable bytes per block, which block layouts are sized from.
    uint32_t GetfiBlockSizeBytes() const;

    // The buffer manager's side, on the file of this view. A block just
    // allocated: a new zero image writable in aTrans.
    virtual void* AddBlock(TqxBaseTransaction* aTrans, TqxReleaseMethod& aReleaseMethod,
                           TqxBlockNumber aBlockNumber);
    // A freed block's image is discarded in aTrans.
    virtual void DiscardBlock(TqxBlockNumber aBlockNumber, TqxBaseTransaction* aTrans);

    TqxBaseFile* baFile;
    // The block that holds this view's header sections (0 until resolved).
    TqxBlockNumber baHeaderBlock = 0;
    // 0 for a root table's views, the nested table's descriptor ID otherwise.
    int32_t baID;
    // A nested table's view: the root table's view of the same file.
    TqxBlockAccess* baMain;
    std::u16string baBaseName;

protected:
    // The buffer manager's GetBlock for this file.
    virtual void* FetchBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                             TqxReleaseMethod& aReleaseMethod, bool aMarkDirty);

    // FetchBlock with the image checked as GetBlock promises: by the buffer
    // manager's GetCheckedBlock, which checks a committed image once.
    virtual void* FetchCheckedBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                                    TqxReleaseMethod& aReleaseMethod, bool aMarkDirty,
                                    int32_t aID);
    // FetchBlock, then the image checked by the factory's VerifyID at every
    // visit, the hold let go when it fails: for a view whose blocks do not
    // come from the buffer manager.
    void* FetchAndVerify(TqxBaseTransaction* aTrans, TqxBlockNumber aBlockNumber,
                         TqxReleaseMethod& aReleaseMethod, bool aMarkDirty, int32_t aID);

    // The buffer manager's GetBlockRun for this file.
    virtual size_t FetchBlockRun(TqxBaseTransaction* aTrans, TqxBlockNumber aFirst,
                                 const TqxRunStep& aStep, TqxBlockRun& aRun);

private:
    // The used-block count aTrans sees when it does not hold the file.
    uint32_t SnapshotUsedBlocks(TqxBaseTransaction* aTrans);
};

class TqxBaseFileHeaderAccess : public TqxObject {
public:
    ~TqxBaseFileHeaderAccess() override;

    virtual uint32_t GetUsedBlocks() = 0;
    virtual uint32_t GetAvailableBlocks() = 0;
    // Gets the header block through the view, writable when bfhaIsDirty.
    virtual void FetchHeader(TqxBaseTransaction* aTrans);
    // A new block owned by aID, writable in aTrans; its number is in its
    // common header, its usable bytes after that header are zeros (a block
    // taken from the free list is cleared here, a new one comes cleared from
    // the buffer manager: its users do not clear it again).
    virtual void* GetNewBlock(TqxBaseTransaction* aTrans, int32_t aID,
                              TqxReleaseMethod& aReleaseMethod) = 0;
    virtual void DeleteBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) = 0;
    // DeleteBlock in two steps, for a caller that frees many blocks and
    // lists them in an order of its own: RetireBlock makes aBlock a freed
    // block at once (as aTrans reads it), ListRetiredBlock puts its number on
    // the free list later, in the same transaction level. Between the two the
    // block is neither in use nor free to be taken. Here: RetireBlock frees
    // it as DeleteBlock does and ListRetiredBlock has nothing left to do.
    virtual void RetireBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) {
        DeleteBlock(aTrans, aBlock);
    }
    virtual void ListRetiredBlock(TqxBaseTransaction*, TqxBlockNumber) {}
    // The offset of the header section aName of aSize bytes in the header
    // block: looked up, or added when aCreate (an existing one is answered
    // when aOverwrite, else refused).
    virtual uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate,
                                           bool aOverwrite) = 0;
    // Refused here: qxeCapabilityNotSupported.
    virtual void ChangePassword(const std::u16string& aNewPassword);
    // The class's name, for messages.
    virtual std::u16string_view ClassName() const = 0;

    // Makes the access writable in aTrans.
    void MarkDirty(TqxBaseTransaction* aTrans);
    TqxLSN GetCurrentLSN() const;
    uint8_t* Header() const { return static_cast<uint8_t*>(bfhaHeader); }

    // Makes an access of class T over aBlockAccess (the virtual constructor):
    // over the main view first, then the header block.
    template <class T>
    static std::unique_ptr<TqxBaseFileHeaderAccess> New(TqxBaseTransaction* aTrans, bool aMarkDirty,
                                                        TqxBlockAccess& aBlockAccess) {
        std::unique_ptr<TqxBaseFileHeaderAccess> access(new T(aMarkDirty, aBlockAccess));
        access->Open(aTrans, &New<T>);
        return access;
    }

    TqxBaseFile* bfhaHeaderFile;
    bool bfhaIsDirty;
    TqxReleaseMethod bfhaRelease;
    TqxBlockAccess* bfhaBlockAccess;
    std::unique_ptr<TqxBaseFileHeaderAccess> bfhaMainHeader;

protected:
    TqxBaseFileHeaderAccess(bool aMarkDirty, TqxBlockAccess& aBlockAccess);
    void ReleaseHeader();

    // The held image of the header block.
    void* bfhaHeader = nullptr;

private:
    using Maker = std::unique_ptr<TqxBaseFileHeaderAccess> (*)(TqxBaseTransaction*, bool,
                                                               TqxBlockAccess&);
    void Open(TqxBaseTransaction* aTrans, Maker aMaker);
};
