// The simple stream engine ("ma2uNckohgq"): every stream is a chain of
// "QXSH" blocks; the dictionary stream "DICT" and the stream map "SMAP",
// which names every other named stream, hang from an 8-byte header section.
// The layouts are at the top of qxseStreamEngine.cpp.
//
// Everything read from a stream block or the map is checked before use: a
// length no chain of the file could hold, a chain that ends early, leaves the
// file or strays into another stream is a corrupt block (qxeCorruptFile); a
// map whose count, name lengths or names do not fit its bytes is a corrupt
// header (qxeCorruptHeader). Reading a stream allocates at most what the
// blocks actually read hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/records/qxsrStreamEngineBase.h"

QX_DECLARE_EXCEPTION(EqxseStreamEngineExcpetion, EqxStreamEngineException);

// The header section of the simple stream engine.
//
//    0             4             8
//    | DICT block  | SMAP block  |
//
// 0 stands for "no stream".
struct TqxStreamSection {
    static constexpr uint32_t kDictOffset = 0;
    static constexpr uint32_t kMapOffset = 4;
    // The encoded length in bytes.
    static constexpr uint32_t kSize = 8;
    static_assert(kDictOffset + 4 == kMapOffset && kMapOffset + 4 == kSize);
};

// A stream block after its common header.
//
//    16        20          24       28            32              U
//    | next    | signature | length | first block | data (U - 32) |
//
// next is 0xFFFFFFFF in the last block; length is set in the first block
// only (0 in the others); every block names the stream's first block.
struct TqxStreamBlockHead {
    static constexpr uint32_t kNextOffset = 16;
    static constexpr uint32_t kSignatureOffset = 20;
    static constexpr uint32_t kLengthOffset = 24;
    static constexpr uint32_t kFirstBlockOffset = 28;
    // Where the data starts.
    static constexpr uint32_t kDataOffset = 32;
    static_assert(kNextOffset + 4 == kSignatureOffset && kSignatureOffset + 4 == kLengthOffset &&
                  kLengthOffset + 4 == kFirstBlockOffset && kFirstBlockOffset + 4 == kDataOffset);

    uint32_t next = 0xFFFFFFFF;
    uint32_t signature = 0;
    uint32_t length = 0;
    uint32_t firstBlock = 0;

    static TqxStreamBlockHead Decode(const uint8_t* aBlock) {
        return {qxGetLE32(aBlock + kNextOffset), qxGetLE32(aBlock + kSignatureOffset),
                qxGetLE32(aBlock + kLengthOffset), qxGetLE32(aBlock + kFirstBlockOffset)};
    }
    void Encode(uint8_t* aBlock) const {
        qxPutLE32(aBlock + kNextOffset, next);
        qxPutLE32(aBlock + kSignatureOffset, signature);
        qxPutLE32(aBlock + kLengthOffset, length);
        qxPutLE32(aBlock + kFirstBlockOffset, firstBlock);
    }
};

class TqxSimpleStreamEngine : public TqxBaseStreamEngine {
    QX_CLASS(TqxSimpleStreamEngine, TqxBaseStreamEngine)
public:
    // With aTrans (a new table) the section is added and zeroed (10009 when
    // it exists); without, it is looked up (8712 when missing, 8961 when its
    // size is not 8).
    TqxSimpleStreamEngine(const TqxBaseStreamDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                          TqxBlockAccess& aDataFile);

    void DeleteStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr) override;
    void ReadStream(TqxBaseTransaction* aTrans, uint32_t aStreamNr, TStream& aStream) override;
    void WriteStream(TqxBaseTransaction* aTrans, uint32_t& aStreamNr, TStream& aStream,
                     bool aCreateNew, uint32_t aStreamSig) override;
    // The map's names in order, then "DICT" when the table has a dictionary.
    uint32_t GetNamedStreamList(TqxBaseTransaction* aTrans, TStringList& aStreams) override;
    // The map's entries; "DICT" does not count.
    uint32_t GetNamedStreamCount(TqxBaseTransaction* aTrans, uint32_t& aCount) override;
    uint32_t DeleteNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName) override;
    uint32_t ReadNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName,
                             TStream& aStream) override;
    uint32_t WriteNamedStream(TqxBaseTransaction* aTrans, std::u16string_view aName,
                              TStream& aStream) override;

    // Offset of the section in the header block of bseDataFile.
    uint16_t seHeaderSection = 0;

private:
    struct MapEntry {
        std::u16string name;
        uint32_t firstBlock;
    };
    using Map = std::vector<MapEntry>;

    uint32_t SectionField(TqxBaseFileHeaderAccess& aHeader, uint32_t aOffset) const;
    void SetSectionField(TqxBaseFileHeaderAccess& aHeader, uint32_t aOffset, uint32_t aValue);
    // Stream block aBlock, checked: within the file (15409), owned by this
    // engine, a stream block carrying its own number (15421).
    TqxHeldBlock StreamBlock(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                             uint32_t aBlock, bool aMarkDirty);
    void Read(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, uint32_t aStreamNr,
              TStream& aStream);
    void Write(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, uint32_t& aStreamNr,
               TStream& aStream, bool aCreateNew, uint32_t aStreamSig);
    // Frees the blocks after a stream's first, from aNext on; aLength is the
    // stream's length, which bounds the chain.
    void FreeChain(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans,
                   uint32_t aFirstBlock, uint32_t aNext, uint32_t aLength);
    void Delete(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, uint32_t aStreamNr);
    Map LoadMap(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans);
    void StoreMap(TqxBaseFileHeaderAccess& aHeader, TqxBaseTransaction* aTrans, const Map& aMap);
    // The usable bytes per block, checked.
    uint32_t Usable() const;
};

// The stream engine's registration.
void qxseRegisterStreamEngine();
void qxseUnregisterStreamEngine();
