// The variable-length record engine ("Variable"): each record is one heap
// segment, passed through a record compression engine, in the table's data
// file. The formats are drawn at the top of qxseVariableRecordEngine.cpp.
//
// A record reference is the heap reference of the record's first segment
// and stays for the record's life: a record that outgrows its segment moves
// to a new one (a moved body) and its first segment becomes a forwarder to
// it. A forwarder is followed one hop only; a forwarder that leads to
// anything but a moved body is damage (qxeCorruptFile), as is a segment
// whose flags, length or padding do not fit what it claims to hold.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/blobs/qxsrHeapEngineBase.h"
#include "engine/storage/records/qxsrRecordCompressionBase.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

QX_DECLARE_EXCEPTION(EqxVariableRecordEngineException, EqxBaseRecordEngineException);

// Keeps the record heap's root in the engine's header section and links
// the heap's data blocks in creation order through their 24-byte header.
class TqxVariableRecordHeapHeaderHandler : public TqxHeapHeaderHandler {
public:
    explicit TqxVariableRecordHeapHeaderHandler(uint16_t aHeaderSection)
        : rhhhHeaderSection(aHeaderSection) {}

    // Links the block last.
    void DataBlockAdded(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeaderAccess,
                        uint8_t* aBlock) override;
    // Unlinks the block; links that do not meet it are damage.
    void DataBlockRemoved(TqxBaseTransaction* aTrans, TqxBaseFileHeaderAccess& aHeaderAccess,
                          uint8_t* aBlock) override;
    uint16_t HeaderSize() const override { return 24; }
    TqxBlockNumber GetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess) override;
    void SetFirstManagementBlock(TqxBaseFileHeaderAccess& aHeaderAccess,
                                 TqxBlockNumber aBlockNumber) override;

    // Offset of the engine's 24-byte section in the header block.
    uint16_t rhhhHeaderSection;
};

class TqxVariableRecordEngine : public TqxBaseRecordEngine {
    QX_CLASS(TqxVariableRecordEngine, TqxBaseRecordEngine)
public:
    // The record descriptor must be a TqxHeapRecordDescriptor with a heap
    // descriptor (10004); a block too small for the largest record is
    // refused (qxeCorruptHeader). The 24-byte section is added and zeroed
    // with aTrans (a new table), else looked up.
    TqxVariableRecordEngine(const TqxBaseRecordDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                            const TqxBlockAccessList& aFiles);
    ~TqxVariableRecordEngine() override;

    // The descriptor's classes as above (10004); the data file's block size
    // raised to the smallest whose usable size holds the record length + 41
    // bytes (15495 when none does).
    static void CheckValidDescriptor(TqxDictionaryItem& aItem);

    // 15495 when the heap takes no segment of the encoded record.
    void AddRecord(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, const uint8_t* aData) override;
    void DeleteRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr) override;
    void ReadNextRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                        uint8_t* aData) override;
    void ReadPrevRecord(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                        uint8_t* aData) override;
    void ReadRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, uint8_t* aData) override;
    // The reference stays; a record that outgrows its segment moves behind a
    // forwarder.
    void UpdateRecord(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, const uint8_t* aNewRecord,
                      uint8_t* aOldRecord) override;
    uint32_t GetRecordCount(TqxBaseTransaction* aTrans) override;
    uint32_t RecNoGet(TqxBaseTransaction* aTrans, TqxRefNr aRefNr, TqxBaseFilterEngine* aFilter,
                      uint32_t& aRecNo, bool aFlipOrder) override;
    uint32_t RecNoSet(TqxBaseTransaction* aTrans, uint32_t aRecNo, TqxRefNr& aRefNr,
                      TqxBaseFilterEngine* aFilter, bool aFlipOrder) override;
    // The heap's owner ID.
    int32_t GetRecoverID() const override { return reHeapEngine->bseID; }
    TqxRecordIteratorResult RecoverIterate(uint8_t* aBlock, TqxBlockNumber aBlockNumber,
                                           uint8_t** aData, const TqxRecordIterator& aIterator,
                                           void* aCookie) override;
    TqxRecordIteratorResult ReadRecordForIterate(TqxBaseTransaction* aTrans, TqxRefNr aRefNr,
                                                 uint8_t** aData,
                                                 const TqxRecordIterator& aIterator, void* aCookie,
                                                 TqxBaseFilterEngine* aFilter) override;
    // 12289: records are not replaced in place here.
    void ReplaceAllRecords(TqxBaseTransaction* aTrans,
                           const TqxGetRecordCallback& aCallback) override;
    // The heap drops what it cached of aTrans.
    void Rollback(TqxBaseTransaction* aTrans) override;

    // The handler class of the record heap, and a new one.
    virtual const char* GetHeapHeaderHandlerClass() const {
        return "TqxVariableRecordHeapHeaderHandler";
    }
    virtual std::unique_ptr<TqxHeapHeaderHandler> CreateHeapHeaderHandler();

    // Offset of the 24-byte section.
    uint16_t reHeaderSection = 0;
    // The compression output: max(record length + 4, 9) bytes.
    std::vector<uint8_t> reRecordBuffer;
    // Zero bytes after a raw record shorter than 9 bytes.
    std::vector<uint8_t> reRawPadding;
    uint16_t reRawPaddingSize = 0;
    std::unique_ptr<TqxBaseHeapEngine> reHeapEngine;
    std::unique_ptr<TqxBaseRecordCompressionEngine> reCompressionEngine;

private:
    struct Encoded;
    class Walk;

    std::unique_ptr<TqxBaseFileHeaderAccess> HeaderAccess(TqxBaseTransaction* aTrans, bool aDirty);
    Encoded Encode(const uint8_t* aRecord);
    // Segment aSize bytes at aSegment (reference aRef) decoded into aData
    // (nullptr: only checked as far as it can be without decoding),
    // following a forwarder one hop.
    void Decode(TqxBaseTransaction* aTrans, TqxRefNr aRef, const uint8_t* aSegment, uint32_t aSize,
                uint8_t* aData);
    // A segment's payload without following anything: flags checked.
    void DecodePayload(uint8_t aFlags, const uint8_t* aPayload, uint32_t aSize, uint8_t* aData);
    // The moved body a forwarder names, held in aBlock; damage unless it is
    // one.
    uint8_t* Body(TqxBaseTransaction* aTrans, const uint8_t* aForwarder, bool aDirty,
                  uint16_t& aSize, TqxHeldBlock& aBlock, TqxHeapRef& aBodyRef);
    void IterateIn(TqxBaseTransaction* aTrans, TqxRefNr& aRefNr, uint8_t** aData,
                   const TqxRecordIterator& aIterator, void* aCookie, TqxBaseFilterEngine* aFilter,
                   bool aBackward) override;
    void ReadAdjacent(TqxBaseTransaction* aTrans, TqxRefNr aFromRefNr, TqxRefNr& aRefNr,
                      uint8_t* aData, bool aBackward);
    [[noreturn]] void Corrupt(const char* aWhat) const;
    [[noreturn]] void CorruptSection(const char* aWhat) const;

    // A decoded record lent to iterators.
    std::vector<uint8_t> reWalkRecord;
};

// The variable-length record engine's registration, with the record
// compression engines.
void qxseRegisterVariableRecordEngine();
void qxseUnregisterVariableRecordEngine();
