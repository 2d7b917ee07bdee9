// The fixed-length record engine ("ma2uNckohgq", "Static"): records of one
// length in the slots of "QXDH" data blocks. The layouts are at the top of
// qxseStaticRecordEngine.cpp.
//
// Everything read from the header section and the data blocks is checked
// before it is used: a block count, a first free slot or a free-slot link
// beyond the block's slots, a free slot that is in use, a block whose used
// slots are fewer than its count, or a chain of data blocks longer than the
// file is a corrupt block (qxeCorruptFile); counters of the header section
// that would go below 0 or disagree are a corrupt header
// (qxeCorruptHeader). Nothing is ever written outside a slot.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

QX_DECLARE_EXCEPTION(EqxStaticRecordEngineException, EqxBaseRecordEngineException);

// How records of one length fill a block of U usable bytes.
struct TqxStaticRecordGeometry {
    // Record slots per data block.
    uint16_t recsPerBlock;
    // Bytes of the in-use bitmap.
    uint16_t inUseArraySize;
    // Bytes of a slot (at least the record length).
    uint16_t recordLength;
    // Offset of slot 1 in the block.
    uint16_t firstRecordOffset;

    // The geometry of records of aRecordLength bytes in blocks of aUsable
    // bytes; one that cannot hold a record, or whose slot could not hold a
    // free-slot link, is refused with qxeCorruptHeader.
    static TqxStaticRecordGeometry Compute(uint32_t aUsable, uint32_t aRecordLength);
};

class TqxStaticRecordEngine : public TqxBaseRecordEngine {
    QX_CLASS(TqxStaticRecordEngine, TqxBaseRecordEngine)
public:
    // The geometry from the data file's real usable block size, then the
    // 20-byte section: added and zeroed with aTrans (a new table), else
    // looked up.
    TqxStaticRecordEngine(const TqxBaseRecordDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                          const TqxBlockAccessList& aFiles);

    // The smallest block size whose usable size holds the record and 33
    // bytes (15495 when none does); the data file's block size is raised to
    // it when smaller. aItem is the table descriptor.
    static void CheckValidDescriptor(TqxDictionaryItem& aItem);

    void AddRecord(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, const uint8_t* aData) override;
    // Keeps the header block and the data block it fills held between
    // records (one fetch of each per block filled instead of per record).
    std::unique_ptr<Appender> CreateAppender(TqxBaseTransaction* aTrans) override;
    void DeleteRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr) override;
    // The data block and the access over the header stay held in aPin,
    // writable, while the file is unchanged but for these changes.
    void DeleteRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, TqxBlockPin& aPin) override;
    void TakeRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData,
                        TqxBlockPin& aPin) override;
    void ReadNextRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                        uint8_t* aData) override;
    void ReadPrevRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                        uint8_t* aData) override;
    // The found record's data block stays held in aPin while the file is
    // unchanged; a step from a record of the kept block reads on in it.
    void ReadStepKept(TqxBaseTransaction* aTrans, bool aBackward, TqxRefNr aFromRefNr,
                      TqxRefNr& aRefNr, uint8_t* aData, TqxBlockPin& aPin) override;
    void ReadRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData) override;
    // The data block stays held in aPin while the file is unchanged.
    void ReadRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData,
                        TqxBlockPin& aPin) override;
    void UpdateRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, const uint8_t* aNewRecord,
                      uint8_t* aOldRecord) override;
    // The data block stays held in aPin, writable, while the file is
    // unchanged but for these changes.
    void UpdateRecordKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, const uint8_t* aNewRecord,
                          TqxBlockPin& aPin) override;
    uint32_t GetRecordCount(TqxBaseTransaction* aTrans) override;
    uint32_t RecNoGet(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, TqxBaseFilterEngine* aFilter,
                      uint32_t& aRecNo, bool aFlipOrder) override;
    uint32_t RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo, TqxRefNr& aRefNr,
                      TqxBaseFilterEngine* aFilter, bool aFlipOrder) override;
    // bseID; 0 for a file of the old signature.
    int32_t GetRecoverID() const override { return reFileIsV1 ? 0 : bseID; }
    TqxRecordIteratorResult RecoverIterate(uint8_t* aBlock, TqxBlockNumber aBlockNumber,
                                           uint8_t** aData, const TqxRecordIterator& aIterator,
                                           void* aCookie) override;
    TqxRecordIteratorResult ReadRecordForIterate(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                                 uint8_t** aData,
                                                 const TqxRecordIterator& aIterator, void* aCookie,
                                                 TqxBaseFilterEngine* aFilter) override;
    void ReplaceAllRecords(TqxBaseTransaction* aTrans,
                           const TqxGetRecordCallback& aCallback) override;
    // Every data block emptied as NewDataBlock makes one (slots chained
    // 1, 2, ...), the blocks chained as free in their list's order: the next
    // records fill them as a new file's would, block after block.
    bool EmptyAllRecords(TqxBaseTransaction* aTrans) override;

    // Offset of the 20-byte section in block 0.
    uint16_t reHeaderSection = 0;
    uint16_t reRecsPerBlock = 0;
    uint16_t reInUseArraySize = 0;
    uint16_t reRecordLength = 0;
    uint16_t reFirstRecordOffset = 0;
    // The dictionary names the old table signature "QX!1".
    bool reFileIsV1 = false;

private:
    struct Section;
    class Walk;
    class HeldAppender;

    // AddRecord's work under a dirty header access: the record goes into
    // the first block of the free-slot chain, which is aBlock when aHeld
    // names it (else it is fetched, or made, into aBlock).
    void AddHeld(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, TqxHeldBlock& aBlock,
                 TqxBlockNumber& aHeld, TqxRefNr& aRefNr, const uint8_t* aData);

    // DeleteRecord's work in aBytes, the image of data block aNumber held
    // writable, under a dirty header access; with aData, the record is
    // first copied there (a free slot refuses it as deleted). Everything is
    // checked before the first byte of the block or header is written.
    // Made in its callers' frames, as DeleteKept: a DELETE of many rows
    // does both for each record.
    [[gnu::always_inline]] inline void DeleteIn(TqxBaseFileHeaderAccess& aHeader, uint8_t* aBytes,
                                                TqxBlockNumber aNumber, uint32_t aSlot,
                                                TqxRefNr aRefNr, uint8_t* aData);
    // DeleteRecordKept, the record first copied into aData unless nullptr
    // (TakeRecordKept).
    [[gnu::always_inline]] inline void DeleteKept(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                                  uint8_t* aData, TqxBlockPin& aPin);
    // DeleteKept where aPin does not keep the record's block writable: the
    // header and block taken from the pin or fetched, and kept there after.
    void DeleteFetched(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData,
                       TqxBlockPin& aPin);

    // ReadNextRecord (ReadPrevRecord when aBackward); with aPin as
    // ReadStepKept.
    void ReadStep(TqxBaseTransaction* aTrans, bool aBackward, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                  uint8_t* aData, TqxBlockPin* aPin);
    std::unique_ptr<TqxBaseFileHeaderAccess> HeaderAccess(TqxBaseTransaction* aTrans, bool aDirty);
    Section ReadSection(TqxBaseFileHeaderAccess& aHeader) const;
    void WriteSection(TqxBaseFileHeaderAccess& aHeader, const Section& aSection);
    // Whether aBlock lies within the file: by the block count of aHeader, or
    // without it (nullptr) by the count aTrans sees.
    bool WithinFile(TqxBaseFileHeaderAccess* aHeader, TqxBaseTransaction* aTrans,
                    TqxBlockNumber aBlock) const;
    // Data block aBlock, checked: within the file (15409), owned by this
    // engine (8962), a data block carrying its own number (15413), its count
    // and first free slot within its slots (8962).
    // aWithinChecked: the caller has just checked the number the same way
    // (CheckRef with the same header or transaction), which is not done
    // again (for a snapshot reader each check takes the buffer manager's
    // padlock).
    // aReadSlot: a slot (1 ..) whose record the caller reads next, asked
    // for while the block's head is checked; 0 none.
    TqxHeldBlock DataBlock(TqxBaseFileHeaderAccess* aHeader, TqxBaseTransaction* aTrans,
                           TqxBlockNumber aBlock, bool aDirty, bool aWithinChecked = false,
                           uint32_t aReadSlot = 0);
    // The block and slot of a reference: the block within the file (15409),
    // the slot within 1 .. reRecsPerBlock (15412).
    void CheckRef(TqxBaseFileHeaderAccess* aHeader, TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                  TqxBlockNumber& aBlock, uint32_t& aSlot) const;
    // A new data block at the end of the list and at the head of the
    // free-slot chain.
    TqxHeldBlock NewDataBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                              Section& aSection);
    uint8_t* Slot(uint8_t* aBlock, uint32_t aSlot) const {
        return aBlock + reFirstRecordOffset + (aSlot - 1) * uint32_t{reRecordLength};
    }
    const uint8_t* Slot(const uint8_t* aBlock, uint32_t aSlot) const {
        return aBlock + reFirstRecordOffset + (aSlot - 1) * uint32_t{reRecordLength};
    }
    bool InUse(const uint8_t* aBlock, uint32_t aSlot) const;
    void SetInUse(uint8_t* aBlock, uint32_t aSlot, bool aUsed);
    // aVisit(slot) for each used slot, upward (downward when aBackward),
    // until it answers false (then false) or the block's count is seen.
    template <class Visit>
    bool ForUsedSlots(uint8_t* aBlock, TqxBlockNumber aBlockNumber, bool aBackward, Visit aVisit);
    void IterateIn(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                   const TqxRecordIterator& aIterator, void* aCookie, TqxBaseFilterEngine* aFilter,
                   bool aBackward) override;
    [[noreturn]] void RecordDeleted(TqxRefNr aRefNr) const;
    [[noreturn]] void CorruptBlock(TqxBlockNumber aBlock, const char* aWhat) const;
    [[noreturn]] void CorruptSection(const char* aWhat) const;

    // The data block the last AddRecord wrote, held from one add to the
    // next, and its number: consecutive adds of one transaction fill one
    // block without asking the buffer manager for it each time. Used only
    // while it is still the image that transaction writes; let go with the
    // engine, which goes before the table's files close.
    TqxHeldBlock addKept_;
    TqxBlockNumber addKeptNumber_ = 0;
    // The header access it wrote through, kept on the same terms (declared
    // after the block: let go before it).
    std::unique_ptr<TqxBaseFileHeaderAccess> addHeader_;
};

// The record engine's registration.
void qxseRegisterStaticRecordEngine();
void qxseUnregisterStaticRecordEngine();
