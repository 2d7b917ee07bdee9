// The header accesses and factories of the two table-file header formats:
// "QX!2", which the engine creates and reads, and the older "QX!1", which it
// only reads. The stored layout is in qxsrFileHeaderLayout.h.
//
// Everything read from block 0, a free-block map block or a sub-header list
// is checked before it is used: a value outside what the engine writes is a
// corrupt header (qxeCorruptHeader) in block 0 and a corrupt block
// (qxeCorruptFile) elsewhere, and every walk of a chain is bounded by the
// file's used-block count.
#pragma once

#include <cstdint>
#include <string>

#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/blocks/qxsrFileHeaderLayout.h"

QX_DECLARE_EXCEPTION(Eqx1xFileHeaderAccessException, EqxFileHeaderAccessException);
QX_DECLARE_EXCEPTION(Eqx2xFileHeaderAccessException, EqxFileHeaderAccessException);

// What both formats share: the file's identity from block 0.
class TqxCommonFileHeaderAccessFactory : public TqxBaseFileHeaderAccessFactory {
    QX_CLASS(TqxCommonFileHeaderAccessFactory, TqxBaseFileHeaderAccessFactory)
public:
    // Creating (aSignature not 0): block 0 of the file's block size is
    // zero-filled and given the identity of the file; aAdditional is the
    // format's additional reserved space. Opening: the file takes over the
    // identity read from aHeader, checked first.
    TqxCommonFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile,
                                     uint32_t aAdditional);

    uint32_t GetUsedBlocks(const uint8_t* aHeader) override;

    // U, the usable bytes per block.
    uint32_t cfUsable = 0;

protected:
    // qxeCorruptHeader with aWhat naming the bad value.
    [[noreturn]] void CorruptHeader(const char* aWhat) const;
};

class Tqx1xFileHeaderAccessFactory : public TqxCommonFileHeaderAccessFactory {
    QX_CLASS(Tqx1xFileHeaderAccessFactory, TqxCommonFileHeaderAccessFactory)
public:
    // Refuses to create (qxeCapabilityNotSupported).
    Tqx1xFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile);

    // A build refused: "QX!1" files are never created.
    static void ValidateDictionary(const TqxDataDictionary& aDictionary, bool aForBuild);
    TqxHeaderAccessClass HeaderAccessClass() const override;
};

class Tqx2xFileHeaderAccessFactory : public TqxCommonFileHeaderAccessFactory {
    QX_CLASS(Tqx2xFileHeaderAccessFactory, TqxCommonFileHeaderAccessFactory)
public:
    Tqx2xFileHeaderAccessFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile);

    static uint32_t GetAdditionalReservedSpace() { return 4; }
    TqxHeaderAccessClass HeaderAccessClass() const override;
    // The file's checksum size from its cipher; the checksum area zeroed
    // (creating) or copied into the file's running checksum (opening).
    void PrepareChecksum(uint8_t* aHeader, bool aCreating) override;
    // The base check, then the owner ID against aID (when not 0).
    void VerifyID(const uint8_t* aBlock, TqxBlockNumber aBlockNum, int32_t aID) override;
    // The base check, then the signature by owner ID.
    void ValidateBlock(const uint8_t* aBlock, TqxBlockNumber aBlockNum) override;
    int32_t GetID(const uint8_t* aBlock) override;
    uint8_t* GetEncryptionEngineHeader(uint8_t* aHeader) override;
    uint8_t* GetTableChecksum(uint8_t* aHeader) override;

    // E, the bytes kept for the cipher at the end of block 0's header area.
    uint16_t f2EncryptionSpace = 0;
};

// What both formats' header accesses share.
class TqxCommonFileHeaderAccess : public TqxBaseFileHeaderAccess {
public:
    uint32_t GetUsedBlocks() override;
    uint32_t GetAvailableBlocks() override;

protected:
    using TqxBaseFileHeaderAccess::TqxBaseFileHeaderAccess;
    // qxeWriteFailure unless the access is writable.
    void CheckDirty() const;
    // qxeTableFull when no block may be added; else the new used-block count.
    uint32_t NextUsedBlocks(uint32_t aUsed) const;
    // The usable bytes per block of the file.
    uint32_t Usable() const;
};

class Tqx1xFileHeaderAccess : public TqxCommonFileHeaderAccess {
public:
    Tqx1xFileHeaderAccess(bool aMarkDirty, TqxBlockAccess& aBlockAccess)
        : TqxCommonFileHeaderAccess(aMarkDirty, aBlockAccess) {}

    std::u16string_view ClassName() const override { return u"Tqx1xFileHeaderAccess"; }
    void* GetNewBlock(TqxBaseTransaction* aTrans, int32_t aID,
                      TqxReleaseMethod& aReleaseMethod) override;
    void DeleteBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) override;
    // The fixed offset of a section of the format; any other name is refused.
    uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate,
                                   bool aOverwrite) override;
};

class Tqx2xFileHeaderAccess : public TqxCommonFileHeaderAccess {
public:
    Tqx2xFileHeaderAccess(bool aMarkDirty, TqxBlockAccess& aBlockAccess)
        : TqxCommonFileHeaderAccess(aMarkDirty, aBlockAccess) {}

    std::u16string_view ClassName() const override { return u"Tqx2xFileHeaderAccess"; }
    // A nested table's view first finds (or, in a transaction, makes) its
    // sub-header block; the held block is then checked.
    void FetchHeader(TqxBaseTransaction* aTrans) override;
    void* GetNewBlock(TqxBaseTransaction* aTrans, int32_t aID,
                      TqxReleaseMethod& aReleaseMethod) override;
    void DeleteBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) override;
    void RetireBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) override;
    void ListRetiredBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) override;
    uint16_t RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate,
                                   bool aOverwrite) override;
    void ChangePassword(const std::u16string& aNewPassword) override;
    // The sub-header block of the nested table aID; made in aTrans when it
    // has none (without a transaction that is qxeCorruptHeader).
    TqxBlockNumber GetHeaderBlockForID(TqxBaseTransaction* aTrans, int32_t aID);

private:
    struct Walk;
    Tqx2xFileHeaderAccessFactory& Factory() const;
    // Checks block 0's fixed part.
    void CheckBlockZero() const;
    // The directory walk: where it ends, the lowest section start, and the
    // section called aName (0 when none) with its implied size.
    Walk WalkDirectory(const std::string& aName) const;
    // Checks a block number read from a block: within the file and not 0.
    void CheckStoredBlock(uint32_t aBlock, bool aInHeader, const char* aWhat) const;
    [[noreturn]] void CorruptBlock(TqxBlockNumber aBlock, const char* aWhat) const;
    // Checks a free-block map block's head; answers it.
    TqxFreeBlockMapHead CheckMapBlock(const uint8_t* aBlock) const;
    // Checks that block aBlock, taken from the free list, is free: a damaged
    // list naming a live block would let the new block overwrite it.
    void CheckFreeBlock(TqxBaseTransaction* aTrans, TqxBlockNumber aBlock) const;

    // T of the held header block.
    uint16_t sectionTop_ = 0;
};
