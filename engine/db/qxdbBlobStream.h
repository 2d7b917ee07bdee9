// The BLOB streams an engine data set hands out for its BLOB fields
// (TqxDataset::CreateBlobStream). A stream is linked into its data set's
// list while it lives; the data set refuses to move or change state while
// any is linked.
//
// TqxBlobStream reads and writes the BLOB of the field's BLOB number in the
// record buffer of the data set's current state through the engine cursor,
// in chunks of ChunkSize bytes (524288; 0: one piece). A read that meets a
// BLOB which changed under it (another session replaced or freed it: codes
// 15409, 15416, 15492, 15493 and class 0x23) rereads the record and goes on
// with the record's new BLOB; a read whose record is gone ends quietly with
// what it read.
#pragma once

#include <cstdint>

#include "engine/db/dataset/qxdsBlobField.h"
#include "engine/ll/containers/qxllStreams.h"

class TqxDataset;
class TqxField;

// The process-wide default chunk size of new BLOB streams.
inline constexpr int32_t qxDefaultBlobChunkSize = 524288;

class TqxBaseBlobStream : public TStream {
public:
    TqxBaseBlobStream(TqxField* aField, TqxDataset* aDataset, TqxBlobStreamMode aMode);
    // Leaves the data set's list.
    ~TqxBaseBlobStream() override;
    // Cuts the BLOB at the current position.
    virtual void Truncate() = 0;

    TqxField* Field() const { return bbsField; }
    TqxBaseBlobStream* Next() const { return bbsDataSetNext; }

protected:
    friend class TqxDataset;
    // A non-zero code raises the data set's database error naming the field.
    void bbsCheck(uint32_t aCode) const;

    TqxField* bbsField;
    // The field's number minus 1: the engine's field number.
    uint32_t bbsFieldNo;
    TqxDataset* bbsDataset;
    TqxBlobStreamMode bbsMode;
    TqxBaseBlobStream* bbsDataSetPrev = nullptr;
    TqxBaseBlobStream* bbsDataSetNext = nullptr;
};

class TqxBlobStream : public TqxBaseBlobStream {
public:
    // aReadOrg: read the committed content of the BLOB.
    TqxBlobStream(TqxField* aField, TqxDataset* aDataset, TqxBlobStreamMode aMode, bool aReadOrg);
    // A modified BLOB marks the field modified and sends its field change.
    ~TqxBlobStream() override;

    int32_t Read(void* aBuffer, int32_t aCount) override;
    int32_t Write(const void* aBuffer, int32_t aCount) override;
    int64_t Seek(int64_t aOffset, int aOrigin) override;
    using TStream::Seek;
    void SetSize(int64_t aNewSize) override;
    using TStream::SetSize;
    void Truncate() override;

    int32_t ChunkSize() const { return bsChunkSize; }
    void SetChunkSize(int32_t aValue) { bsChunkSize = aValue; }

private:
    // Brings the BLOB number in bsBuffer up to date after a failed call;
    // answers whether it changed (then the call is worth repeating) and may
    // turn aCode into 8708/8709 when the record is gone.
    bool bsRefresh(uint32_t& aCode);
    static bool bsRetryable(uint32_t aCode);
    void bsTruncateTo(int64_t aSize);

    uint8_t* bsBuffer = nullptr;
    bool bsModified = false;
    bool bsOpened = false;
    bool bsReadOrg = false;
    int64_t bsPosition = 0;
    int32_t bsChunkSize = qxDefaultBlobChunkSize;
};

// Reads a BLOB that came with a block-read batch, straight from the batch:
// the field's BLOB number there is the offset of the BLOB's length word.
// Only for reading: any other mode is refused with 10502.
class TqxBlockModeBlobStream : public TqxBaseBlobStream {
public:
    TqxBlockModeBlobStream(TqxField* aField, TqxDataset* aDataset, TqxBlobStreamMode aMode);

    // Nothing before the BLOB's start or after its end is ever read.
    int32_t Read(void* aBuffer, int32_t aCount) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t aOffset, int aOrigin) override;
    using TStream::Seek;
    // 10502.
    void Truncate() override;

private:
    int64_t bmbsLength() const;

    int64_t bmbsPosition = 0;
    // The length word in the batch; nullptr for a null field.
    const uint8_t* bmbsBlob = nullptr;
};

// Collects a BLOB of a record inserted in batch-append mode in the data
// set's batch BLOB buffer of the field, until BatchPost copies it into the
// batch.
class TqxBatchAppendBlobStream : public TqxBaseBlobStream {
public:
    TqxBatchAppendBlobStream(TqxField* aField, TqxDataset* aDataset, TqxBlobStreamMode aMode);
    ~TqxBatchAppendBlobStream() override;

    int32_t Read(void* aBuffer, int32_t aCount) override;
    int32_t Write(const void* aBuffer, int32_t aCount) override;
    int64_t Seek(int64_t aOffset, int aOrigin) override;
    using TStream::Seek;
    int64_t Size() override;
    void SetSize(int64_t aNewSize) override;
    using TStream::SetSize;
    void Truncate() override;

private:
    TqxMemoryStream* babsStream = nullptr;
};

inline constexpr char16_t qxSNoAccessWhileFiltering[] =
    u"No access to field whilst DataSet is being filtered";
inline constexpr char16_t qxSReadOnlyBlobForWrite[] =
    u"The field is readonly but BLOB stream is being opened for read/write access";
inline constexpr char16_t qxSBlobWriteNotEditing[] =
    u"The BLOB stream is being opened for read/write access but the DataSet is not being edited";
inline constexpr char16_t qxSNoFieldBuffer[] = u"No access to field buffer";
