// The BLOB converters: BLOB into BLOB, string fields into new BLOBs, and BLOB
// content into string fields. A BLOB field holds only its 64-bit BLOB number;
// the content is reached through the server cursors of the two tables, so
// these converters need both (a mapping without server cursors gets none).
//
// Common steps of every routine:
//   - an empty source (BLOB number 0, a BLOB or text of no bytes, or a
//     conversion that gives nothing) stores BLOB number 0 and returns 10002,
//     or 1 under dlaBestFit (the target then takes its default or null);
//   - a new BLOB is created on the target cursor and written at offset 0;
//     when the write fails it is deleted, the target's number set to 0 and
//     the write's code returned;
//   - cursor codes are returned unchanged.
//
// BLOB into BLOB of the same coding is copied at store level without reading
// the content. Memo BLOBs are re-coded between different code pages
// (0: none, the system's); wide memos hold UTF-16 without a terminator.
//
// BLOB content into a string field goes through the string converter of the
// target's type, whose source stands for the content bounded by the target:
// strict refuses a text longer than the target (10002), lenient cuts it;
// nothing is ever written past the target.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxFieldDescriptor;
class TqxServerBaseCursor;
class TqxServerTableCursor;

class TqxBlobMapper : public TqxBaseFieldMapper {
    QX_FIELD_MAPPER_CLASS(TqxBlobMapper, TqxBaseFieldMapper)
public:
    // Blob into the four BLOB types, BlobMemo into Blob and BlobGraphic,
    // BlobGraphic into the four, BlobWideMemo into Blob, BlobGraphic and
    // BlobWideMemo: the store-level copy.
    static std::unique_ptr<TqxBaseFieldMapper>
    ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
                   TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
                   const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);
    TqxBlobMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                  const TqxFieldMapperDescriptor* aMapperDesc, TqxServerTableCursor& aTargetCursor,
                  TqxFieldDescriptor& aTargetField, TqxServerTableCursor& aSourceCursor);
    ~TqxBlobMapper() override;

    uint32_t NullError() const { return bmNullError; }

    // The steps the routines share (public for the routines only).
    uint32_t Empty(void* aTarget) const;
    // The whole BLOB (at most aMax bytes) into aBytes.
    uint32_t ReadBlob(const void* aSource, std::string& aBytes,
                      uint32_t aMax = UINT32_MAX) const;
    // A new BLOB of the target holding the bytes; its number into aTarget.
    uint32_t WriteBlob(void* aTarget, const void* aData, size_t aCount) const;
    uint32_t CopyBlob(const void* aSource, void* aTarget) const;

    TqxServerTableCursor* bmSourceCursor;
    TqxServerTableCursor* bmTargetCursor;
    TqxFieldDescriptor* bmSourceField;
    TqxFieldDescriptor* bmTargetField;
    uint32_t bmNullError;
    // The code pages of the two fields (0: none) and the string converter
    // of a string target, with the field that stands for the content.
    uint16_t bmSourceCodepage = 0;
    uint16_t bmTargetCodepage = 0;
    std::unique_ptr<TqxFieldDescriptor> bmInnerSource;
    std::unique_ptr<TqxBaseFieldMapper> bmInnerMapper;
    TqxMappingMethod bmInnerMethod;
};

#define QX_BLOB_MAPPER_CLASS(Self)                                                                 \
    class Self : public TqxBlobMapper {                                                            \
        QX_FIELD_MAPPER_CLASS(Self, TqxBlobMapper)                                                 \
    public:                                                                                        \
        static std::unique_ptr<TqxBaseFieldMapper>                                                 \
        ResolveMapping(TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,         \
                       TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,         \
                       const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper);    \
        Self(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,                          \
             const TqxFieldMapperDescriptor* aMapperDesc, TqxServerTableCursor& aTargetCursor,     \
             TqxFieldDescriptor& aTargetField, TqxServerTableCursor& aSourceCursor);               \
    }

// BlobMemo into BlobMemo: re-coded between different code pages, else copied.
QX_BLOB_MAPPER_CLASS(TqxBlobMemoToBlobMemoMapper);
// BlobMemo into BlobWideMemo: widened with the source's code page.
QX_BLOB_MAPPER_CLASS(TqxBlobMemoToBlobWideMemoMapper);
// BlobWideMemo into BlobMemo: its byte count div 2 units narrowed.
QX_BLOB_MAPPER_CLASS(TqxBlobWideMemoToBlobMemoMapper);
// NullString, ShortString, WideString into the four BLOB types.
QX_BLOB_MAPPER_CLASS(TqxNullStringToBlobMapper);
QX_BLOB_MAPPER_CLASS(TqxShortStringToBlobMapper);
QX_BLOB_MAPPER_CLASS(TqxWideStringToBlobMapper);
// Blob, BlobMemo, BlobGraphic into NullString, ShortString (the first 255
// bytes), WideString (widened with the BLOB's code page).
QX_BLOB_MAPPER_CLASS(TqxBlobToNullStringMapper);
QX_BLOB_MAPPER_CLASS(TqxBlobToShortStringMapper);
QX_BLOB_MAPPER_CLASS(TqxBlobToWideStringMapper);
// BlobWideMemo into ShortString and NullString, and into WideString.
QX_BLOB_MAPPER_CLASS(TqxBlobWideMemoToAnsiStringMapper);
QX_BLOB_MAPPER_CLASS(TqxBlobWideMemoToWideStringMapper);

#undef QX_BLOB_MAPPER_CLASS

// The 40 cells of the BLOB converters in the matrix; the second takes them
// out.
void qxsrRegisterBlobFieldMappers();
void qxsrUnregisterBlobFieldMappers();
