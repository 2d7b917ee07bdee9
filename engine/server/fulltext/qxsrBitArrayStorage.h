// Bit-array storage of bit-array token indices: each key of such an index
// leads to a BLOB of the full-text BLOB file that holds one bit per record
// location.
//
// A bit array, little-endian:
//
//   +-------------------------------+------------------------------------+
//   | 32-bit count of the bits set  | bit n: byte 4 + n div 8,           |
//   | (at least 1 in a stored BLOB) | mask 1 shl (n mod 8)               |
//   +-------------------------------+------------------------------------+
//
// A BLOB is only as long as the highest byte ever written; bytes past its
// end are zero bits. Clearing the last bit deletes the BLOB. A bit to set
// that is set, a bit to clear that is not, and a count that does not fit the
// BLOB (an index and its bit arrays out of step, or a damaged file) are
// refused with qxeKeyViolation before anything is written.
//
// The handler takes no locks: it runs inside the transaction of the cursor
// that changes a record, under that cursor's locks.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/storage/blobs/qxsrBlobEngineBase.h"

class TqxBaseBitArrayStorageHandlerDescriptor;
class TqxBaseTransaction;
class TqxBitArrayTokenIndexTableEngine;

QX_DECLARE_EXCEPTION(EqxBaseBitArrayStorageHandlerTableEngineException, EqxBaseException);
QX_DECLARE_EXCEPTION(EqxSimpleBitArrayStorageHandlerTableEngineException,
                     EqxBaseBitArrayStorageHandlerTableEngineException);

// A write-only stream that keeps the one 4-byte count written to it
// (little-endian; the bytes may come in several writes). Bytes beyond the
// fourth are not taken.
class TqxCountStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* aBuffer, int32_t aCount) override;
    int64_t Seek(int64_t, int) override { return csReceived; }
    // Whether all four bytes came.
    bool Complete() const { return csReceived == 4; }

    uint32_t csCount = 0;

private:
    int32_t csReceived = 0;
};

// A write-only stream that keeps the one byte written to it.
class TqxCurrentByteStream : public TStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* aBuffer, int32_t aCount) override;
    int64_t Seek(int64_t, int) override { return cbsReceived ? 1 : 0; }
    bool Complete() const { return cbsReceived; }

    uint8_t cbsCurrentByte = 0;

private:
    bool cbsReceived = false;
};

class TqxBaseBitArrayStorageHandlerTableEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseBitArrayStorageHandlerTableEngine, TqxBitArrayTokenIndexTableEngine*,
                   TqxBaseTransaction*, TqxBaseBitArrayStorageHandlerDescriptor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBitArrayStorageHandlerTableEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "BitArrayStorageHandler";

    // nullptr when aDescriptor is nil; else the class registered for the
    // descriptor's class (15503 "Unknown BitArrayStorageHandler engine").
    static std::unique_ptr<TqxBaseBitArrayStorageHandlerTableEngine>
    CreateFor(TqxBitArrayTokenIndexTableEngine* aParent,
              TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor, TqxBaseTransaction* aTrans);

    // The descriptor must outlive the engine.
    TqxBaseBitArrayStorageHandlerTableEngine(TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor)
        : bbashBitArrayStorageHandlerDescriptor(aDescriptor) {}
    ~TqxBaseBitArrayStorageHandlerTableEngine() override = default;

    // The BLOB number of a new bit array in which only aBit is set.
    virtual TqxBlobNr CreateNew(TqxBaseTransaction* aTrans, uint32_t aBit) = 0;
    // Sets a bit that is not set.
    virtual void SetBit(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aBit) = 0;
    // Clears a set bit; true when the BLOB was deleted because no bit
    // remained.
    virtual bool ClearBit(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aBit) = 0;

    TqxBaseBitArrayStorageHandlerDescriptor* Descriptor() const {
        return bbashBitArrayStorageHandlerDescriptor;
    }

protected:
    TqxBaseBitArrayStorageHandlerDescriptor* bbashBitArrayStorageHandlerDescriptor;
};

// Bit arrays in the BLOBs of the full-text BLOB engine.
class TqxSimpleBitArrayStorageHandlerTableEngine : public TqxBaseBitArrayStorageHandlerTableEngine {
    QX_CLASS(TqxSimpleBitArrayStorageHandlerTableEngine, TqxBaseBitArrayStorageHandlerTableEngine)

public:
    // On the BLOB engine of the full-text table engine above aParent; a
    // full-text descriptor without BLOB storage raises
    // EqxSimpleBitArrayStorageHandlerTableEngineException (qxeInvalidDescriptor).
    TqxSimpleBitArrayStorageHandlerTableEngine(
        TqxBitArrayTokenIndexTableEngine* aParent, TqxBaseTransaction* aTrans,
        TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor);
    // On aBlobEngine, which must outlive the handler.
    TqxSimpleBitArrayStorageHandlerTableEngine(
        TqxBaseBlobEngine& aBlobEngine, TqxBaseTransaction* aTrans,
        TqxBaseBitArrayStorageHandlerDescriptor* aDescriptor);

    // A failure after the BLOB is added deletes it and passes on.
    TqxBlobNr CreateNew(TqxBaseTransaction* aTrans, uint32_t aBit) override;
    // qxeKeyViolation when the bit is set, the count does not fit the BLOB
    // or a read answers an error; nothing is written then.
    void SetBit(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aBit) override;
    // qxeKeyViolation when the bit is not set (beyond the BLOB too), the
    // count does not fit the BLOB or a read answers an error; nothing is
    // written then.
    bool ClearBit(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aBit) override;

    TqxBaseBlobEngine& BlobEngine() const { return sbashBlobEngine; }

private:
    uint32_t ReadLength(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr) const;
    uint32_t ReadCount(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aLength) const;
    uint8_t ReadByte(TqxBaseTransaction* aTrans, TqxBlobNr aRefNr, uint32_t aOffset) const;

    TqxBaseBlobEngine& sbashBlobEngine;
};

// Registers the storage handler family's engines; later calls do nothing
// until unregistered.
void qxRegisterBitArrayStorageHandlers();
void qxUnregisterBitArrayStorageHandlers();
