// The BLOB engine family: the BLOB values of a table (texts and byte data of
// any length), each named by a 64-bit BLOB number that the record keeps in
// its BLOB field.
//
// Besides data BLOBs an engine stores two kinds of references: a file BLOB,
// the name of an external file whose bytes are the BLOB's content (read
// only), and a BLOB link, the name of another table and a BLOB number in it,
// read through the caller's callbacks. Offsets and lengths are unsigned
// 32-bit; codes are engine error codes, 0 for success. Codes of file BLOBs
// and link callbacks are returned, not raised.
//
// A file BLOB's stored name comes from a table file, which may come from
// anywhere: it is opened only beneath the folder of the table's file, never
// through a symbolic link and never by ".." out of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/records/qxsrBaseSubEngine.h"

class TStream;
class TqxBaseBlobDescriptor;

// Asks for the first cache lines of a BLOB piece that is copied next: a
// BLOB's blocks lie scattered in the cache, where the processor's own
// prefetching does not find the next one.
inline void qxPrefetchBlobPiece(const uint8_t* aBytes) {
    for (int line = 0; line < 8; ++line)
        __builtin_prefetch(aBytes + line * 64);
}

// Asks for the whole of a piece copied after the next one, in a read so long
// (TqxStreamFiller::Long) that its blocks come from memory, not the
// processor's caches: the copy would otherwise wait on memory for each of
// them as it begins. Shorter reads find their blocks in the caches, where
// asking costs more than it brings.
inline void qxPrefetchWholeBlobPiece(const uint8_t* aBytes, uint32_t aCount) {
    for (uint32_t at = 0; at < aCount; at += 64)
        __builtin_prefetch(aBytes + at);
}

QX_DECLARE_EXCEPTION(EqxBaseBlobEngineException, EqxBaseSubEngineException);

// A BLOB number: the heap reference of a segmented BLOB's root, the first
// block of a simple BLOB.
using TqxBlobNr = int64_t;

// The length of the BLOB aBlobNr of table aTableName, in aLength; a code.
using TqxBlobLinkGetLength =
    std::function<uint32_t(std::u16string_view aTableName, TqxBlobNr aBlobNr, uint32_t& aLength)>;
// Appends up to aLen bytes from aOffset of that BLOB to aStream; a code.
using TqxBlobLinkRead = std::function<uint32_t(std::u16string_view aTableName, TqxBlobNr aBlobNr,
                                               uint32_t aOffset, uint32_t aLen, TStream& aStream)>;

class TqxBaseBlobEngine : public TqxBaseSubEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseBlobEngine, const TqxBaseBlobDescriptor*,
                                             TqxBaseTransaction*, const TqxBlockAccessList&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseBlobEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "BLOB";

    // On the file the descriptor names; aTrans is given when the table is
    // being created.
    TqxBaseBlobEngine(const TqxBaseBlobDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                      const TqxBlockAccessList& aFiles);

    // The engine of the table's BLOB descriptor; nullptr without one; 15503
    // "BLOB" for an engine name not registered.
    static std::unique_ptr<TqxBaseBlobEngine> CreateEngine(const TqxBaseTableDescriptor& aDataDict,
                                                           const TqxBlockAccessList& aFiles,
                                                           TqxBaseTransaction* aTrans);
    static std::unique_ptr<TqxBaseBlobEngine> CreateEngine(const TqxBaseBlobDescriptor* aDescriptor,
                                                           const TqxBlockAccessList& aFiles,
                                                           TqxBaseTransaction* aTrans);
    // The family's check of a table: its BLOB descriptor's engine.
    static void CheckValid(TqxBaseTableDescriptor& aItem);
    // A nil descriptor passes; else its engine must be registered (15503
    // "BLOB") and accept it.
    static void CheckValidFromDescriptor(TqxBaseBlobDescriptor* aDescriptor);

    // A new empty BLOB.
    virtual void AddBlob(TqxBaseTransaction* aTrans, TqxBlobNr& aBlobNr) = 0;
    // A new link to BLOB aTableBlobNr of table aTableName.
    virtual void AddBlobLink(TqxBaseTransaction* aTrans, std::u16string_view aTableName,
                             TqxBlobNr aTableBlobNr, TqxBlobNr& aBlobNr) = 0;
    // A new file BLOB naming aFileName.
    virtual void AddFileBlob(TqxBaseTransaction* aTrans, std::u16string_view aFileName,
                             TqxBlobNr& aBlobNr) = 0;
    virtual void DeleteBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) = 0;
    // Frees the BLOB only when it is empty; true when freed.
    virtual bool FreeBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr) = 0;
    // The length in bytes; a link's through aLengthMethod.
    virtual uint32_t GetBlobLength(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                                   const TqxBlobLinkGetLength& aLengthMethod,
                                   uint32_t& aLength) = 0;
    virtual bool IsFileBlob(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                            std::u16string& aFileName) = 0;
    virtual bool IsBlobLink(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr,
                            std::u16string& aSrcTableName, TqxBlobNr& aSrcTableBlobNr) = 0;
    // Appends up to aLen bytes from aOffset to aStream; a link's through
    // aReadMethod.
    virtual uint32_t Read(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset,
                          uint32_t aLen, const TqxBlobLinkRead& aReadMethod, TStream& aStream) = 0;
    virtual void Truncate(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aLen) = 0;
    virtual void Write(TqxBaseTransaction* aTrans, TqxBlobNr aBlobNr, uint32_t aOffset,
                       uint32_t aLen, const void* aBlob) = 0;
    // aTrans was rolled back; nothing here.
    virtual void Rollback(TqxBaseTransaction* aTrans);

    // Up to aLen bytes at aOffset of the external file aFileName (taken
    // relative to the table file's folder and only beneath it) appended to
    // aStream: 0, or 15440 (cannot be opened, or lies outside the folder),
    // 15441 (reading failed), 15442 (closing failed).
    uint32_t ReadFileBlob(std::u16string_view aFileName, uint32_t aOffset, TStream& aStream,
                          uint32_t aLen);
    // The external file's length: 0 or 15440, 15442; 15490 for a file
    // longer than a BLOB can be.
    uint32_t GetFileBlobLength(std::u16string_view aFileName, uint32_t& aLength);

    // The file of the table's BLOBs.
    TqxBlockAccess* bbeBlobFile;
};

// A stored file name as a path beneath the folder aFolder (with its trailing
// "/"): blanks trimmed, "\" read as "/", a name that starts at the folder
// made relative; empty when the name would lead outside the folder.
std::string qxFileBlobPathBeneath(std::u16string_view aFileName, std::u16string_view aFolder);
