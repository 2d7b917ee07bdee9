// Engine streams and the typed value reader and writer.
//
// TStream is the class library's stream: bytes at a position. The engine's
// memory streams are a growable one (TqxMemoryStream) that reserves address
// space and commits pages on demand past a small block from the engine
// allocator, so its bytes stay in place while the space behind them is free;
// one over a caller's fixed buffer
// (TqxStaticMemoryStream); and one over an 8-bit string (TqxAnsiStringStream).
//
// TqxReader and TqxWriter carry every structured value the engine stores:
// the data dictionary of every table file, descriptor bodies, filters,
// settings and exception data. Every value starts with one type byte;
// numbers are little-endian, lengths signed 32-bit:
//
//    0 vaNull        -             (also ends a list)
//    1 vaList        -             a list of values up to vaNull
//    2 vaInt8        1 byte        3 vaInt16  2 bytes     4 vaInt32  4 bytes
//    5 vaExtended    10 bytes      an 80-bit extended float
//    6 vaString      len:1  bytes  8-bit text in the default code page
//    7 vaIdent       len:1  bytes  UTF-8
//    8 vaFalse  9 vaTrue  13 vaNil  -
//   10 vaBinary      len:4  bytes
//   12 vaLString     len:4  bytes  8-bit text in the default code page
//   15 vaSingle      4 bytes       16 vaCurrency  8 bytes (value x 10000)
//   17 vaDate        8 bytes       a double: days since 1899-12-30
//   18 vaWString     len:4  2*len bytes of UTF-16LE
//   19 vaInt64       8 bytes       20 vaUTF8String  len:4  bytes of UTF-8
//   21 vaDouble      8 bytes
//
// (11 vaSet and 14 vaCollection are never written by the engine.)
//
// Everything read is checked before use: a type byte that is not the one
// expected raises EReadError "Invalid property value"; a length or count that
// is negative or larger than what remains in the stream raises EReadError
// "Stream read error" before anything is allocated.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/values/qxllTypes.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/ll/text/qxllWideString.h"

class TStringList;

// Seek origins.
inline constexpr int soFromBeginning = 0;
inline constexpr int soFromCurrent = 1;
inline constexpr int soFromEnd = 2;

// The class library's stream (an engine object).
class TStream : public TqxObject {
public:
    // At most count bytes; the number transferred.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // The new position.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    virtual int64_t Size();
    virtual void SetSize(int64_t newSize);
    // The 32-bit forms: the offset and size widened, the answer the low 32
    // bits of the 64-bit position. An int literal offset with an int origin
    // matches neither form better, so a caller must say which it means.
    int32_t Seek(int32_t offset, uint16_t origin) {
        return int32_t(uint32_t(uint64_t(Seek(int64_t(offset), int(origin)))));
    }
    void SetSize(int32_t newSize) { SetSize(int64_t(newSize)); }

    int64_t Position() { return Seek(int64_t(0), soFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
    // Exactly count bytes, else EReadError / EWriteError.
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // Copies count bytes from the source's position; count 0 copies the whole
    // source from its start. Returns the bytes copied.
    int64_t CopyFrom(TStream& source, int64_t count);

    // The memory where the next count bytes written at the position go, for
    // a writer that copies them there itself (TqxStreamFiller); nullptr when
    // the stream keeps no such memory or has no room there for all of them.
    // The bytes count as written, and the position moves past them, at
    // EndDirectWrite with the number of bytes filled from the start.
    virtual uint8_t* BeginDirectWrite(int64_t count);
    virtual void EndDirectWrite(int64_t count);
};

// 80-bit extended floats: sign, 15-bit exponent (bias 16383), 64-bit
// mantissa with its integer bit, little-endian. Doubles convert exactly;
// extended values round to the nearest double (ties to even), beyond the
// double range to infinity or zero.
void qxDoubleToExtended(double value, uint8_t (&bytes)[10]);
double qxExtendedToDouble(const uint8_t (&bytes)[10]);

// ---- Memory streams --------------------------------------------------------

// Bytes in memory at a position.
class TqxCustomMemoryStream : public TStream {
public:
    int32_t Read(void* buffer, int32_t count) override;
    // No bounds checks: the position may lie beyond the end.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return cmsSize; }
    // Makes the filled bytes written: the size grows to the position after them.
    void EndDirectWrite(int64_t count) override;

    // Writes all bytes to another stream / to a file (created or overwritten).
    void SaveToStream(TStream& stream);
    void SaveToFile(const std::u16string& fileName);
    TqxCustomMemoryStream& TheStream() { return *this; }
    // The start of the bytes.
    uint8_t* Memory() const { return cmsMemory; }

protected:
    uint8_t* cmsMemory = nullptr;
    int64_t cmsSize = 0;
    int64_t cmsPosition = 0;
};

// A growable memory stream. Up to kSmallMax bytes it lives in one block:
// the first, of kSmallFirst bytes, inside the stream itself (a short reply
// asks the allocator for nothing), the next from the engine allocator (its
// item pools: no system call), doubling and copied at each doubling;
// Reserved and Committed are then both the block's size. Past kSmallMax it reserves address space (first
// msReserveInitial bytes) and commits it in pages of 4096 bytes as it grows.
// A larger reservation is tried directly behind the current one first, so
// the bytes do not move; only when that space is taken is everything copied
// to a new reservation. Reservations given up go to a process-wide cache
// that the next stream past kSmallMax takes them from, pages still
// committed, instead of being unmapped: an unmap interrupts every processor
// that runs the engine's threads, and a new mapping faults in its pages
// again. Bytes the stream grows by through SetSize, or a write beyond its
// end leaves between, are zero.
class TqxMemoryStream : public TqxCustomMemoryStream {
public:
    // aInitial -1: a first reservation of 65536 bytes; otherwise at least
    // 524288, rounded up to a multiple of 65536.
    explicit TqxMemoryStream(int32_t aInitial = -1);
    ~TqxMemoryStream() override;
    // Its first block lies inside it.
    TqxMemoryStream(const TqxMemoryStream&) = delete;
    TqxMemoryStream& operator=(const TqxMemoryStream&) = delete;

    int32_t Write(const void* buffer, int32_t count) override;
    // Commits room for count bytes at the position, as Write would.
    uint8_t* BeginDirectWrite(int64_t count) override;
    void SetSize(int64_t newSize) override;
    // Commits at least capacity bytes (rounded up to pages past kSmallMax);
    // never releases memory except for capacity 0, which releases everything.
    void SetCapacity(int64_t capacity);
    // Capacity 0, size 0, position 0.
    void Clear();
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::u16string& fileName);

    int64_t Reserved() const { return msReserved; }
    int64_t Committed() const { return msCommited; }
    // The reservations that make up the address space, in order; more than
    // one when the stream grew in place; 0 while the stream is a small block.
    size_t ReservationCount() const;

    // The first small block, and the largest: the allocator serves requests
    // up to 32,735 bytes from its item pools; a larger one would be a mapping
    // of its own, made and unmapped with each stream.
    static constexpr int64_t kSmallFirst = 256;
    static constexpr int64_t kSmallMax = 32704;
    // Reservations the cache keeps: at most this many, of at most
    // kCacheOneMax committed bytes each and kCacheAllMax in all, so an idle
    // engine holds at most kCacheAllMax bytes of them (what statements'
    // replies, result batches and dictionary streams use, over and over).
    static constexpr int kCacheEntries = 16;
    static constexpr int64_t kCacheOneMax = int64_t{4} << 20;
    static constexpr int64_t kCacheAllMax = int64_t{16} << 20;
    // The committed bytes the cache holds now (for tests).
    static int64_t CachedBytes();

private:
    struct TReservation {
        uint8_t* base;
        size_t size;
    };
    void ReleaseAll() noexcept;
    // Capacity for newSize bytes without zeroing what it adds.
    void Resize(int64_t newSize);
    void SetSmallCapacity(int64_t capacity);
    [[noreturn]] void RaiseOSError();

    int64_t msReserveInitial;
    int64_t msReserved = 0;
    std::vector<TReservation> msReservedBases;
    int64_t msCommited = 0;
    // cmsMemory is msFirst or a block of the engine allocator.
    bool msSmall = false;
    // The first small block; its bytes are only what was written.
    alignas(16) uint8_t msFirst[kSmallFirst];
};

// A memory stream over a caller's buffer; it never grows.
class TqxStaticMemoryStream : public TqxCustomMemoryStream {
public:
    TqxStaticMemoryStream(void* aMemory, int64_t aSize);
    // Writes at most up to the end of the buffer.
    int32_t Write(const void* buffer, int32_t count) override;
    // nullptr when the count bytes do not all fit before the buffer's end.
    uint8_t* BeginDirectWrite(int64_t count) override;
};

// Writes a long run of pieces (a BLOB read block by block) to a stream. Into
// a memory stream with room for them it copies them straight into the
// stream's memory, a window at a time, and a run of several megabytes with
// stores that pass the processor's caches by: such a run is larger than a
// core's caches, would push out of them what is still needed, and would be
// gone from them before it is read. Other streams, and pieces beyond those
// announced, get each piece by WriteBuffer.
class TqxStreamFiller {
public:
    // Pieces of aCount bytes in all are to come.
    TqxStreamFiller(TStream& aStream, int64_t aCount);
    // Finish, whatever came.
    ~TqxStreamFiller();
    TqxStreamFiller(const TqxStreamFiller&) = delete;
    TqxStreamFiller& operator=(const TqxStreamFiller&) = delete;

    // The next piece; EWriteError as WriteBuffer when the stream takes fewer.
    void Put(const void* aData, int32_t aCount);
    // Makes the pieces put so far written to the stream and visible to other
    // threads; later pieces go by WriteBuffer.
    void Finish();

    // Runs of this many bytes or more are long: larger than a core's share
    // of the caches, they are copied past them.
    static constexpr int64_t kStreamingMin = int64_t{4} << 20;
    bool Long() const { return sfLong; }
    // The stream's memory is taken this many bytes at a time.
    static constexpr int64_t kWindow = int64_t{1} << 20;

private:
    // A window of the stream's memory for at least aAtLeast bytes, within
    // those announced; false when there is none.
    bool OpenWindow(int64_t aAtLeast);
    // The window's bytes written to the stream.
    void CloseWindow();

    TStream& sfStream;
    // Bytes announced from the window's start on; 0 once pieces go by Write.
    int64_t sfAhead;
    uint8_t* sfWindow = nullptr;
    int64_t sfRoom = 0;
    int64_t sfDone = 0;
    bool sfLong;
    bool sfStreaming = false;
};

// A stream over an 8-bit string.
class TqxAnsiStringStream : public TStream {
public:
    explicit TqxAnsiStringStream(std::string aString = {});

    int32_t Read(void* buffer, int32_t count) override;
    // Lengthens the string when writing beyond its end.
    int32_t Write(const void* buffer, int32_t count) override;
    // Origin 2 gives length - offset; the position is kept within 0..length.
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() override { return static_cast<int64_t>(assDataString.size()); }
    void SetSize(int64_t newSize) override;
    // Up to count bytes from the position.
    std::string ReadString(int32_t count);
    void WriteString(std::string_view text);
    const std::string& DataString() const { return assDataString; }

private:
    std::string assDataString;
    int64_t assPosition = 0;
};

// ---- Reader and writer ----------------------------------------------------------

enum TValueType : uint8_t {
    vaNull,
    vaList,
    vaInt8,
    vaInt16,
    vaInt32,
    vaExtended,
    vaString,
    vaIdent,
    vaFalse,
    vaTrue,
    vaBinary,
    vaSet,
    vaLString,
    vaNil,
    vaCollection,
    vaSingle,
    vaCurrency,
    vaDate,
    vaWString,
    vaInt64,
    vaUTF8String,
    vaDouble
};

// Reads typed values through a 4096-byte buffer. When it is destroyed it
// moves the stream's position back to just after the last byte it consumed.
class TqxReader : public TqxObject {
public:
    explicit TqxReader(TStream& aStream);
    ~TqxReader() override;

    TqxReader& TheReader() { return *this; }
    TStream& Stream() { return stream_; }

    // The next type byte, not consumed.
    TValueType NextValue();
    // The next type byte, consumed.
    TValueType ReadValue();
    // True when the next value is vaNull (the end of a list).
    bool EndOfList();
    void ReadListBegin();
    void ReadListEnd();
    // Skips one whole value.
    void SkipValue();

    int32_t ReadInteger();
    int64_t ReadInt64();
    bool ReadBoolean();
    std::u16string ReadString();
    std::u16string ReadWideString() { return ReadString(); }
    std::u16string ReadIdent();
    double ReadFloat();
    char ReadAnsiChar();
    TGUID ReadGuid();
    // A vaBinary of exactly size bytes.
    void ReadBinary(void* buffer, int32_t size);
    TqxBytes ReadBytes();
    void ReadStrings(TStringList& list);
    TqxVariant ReadVariant();

    // Raw bytes; EReadError when fewer remain.
    void Read(void* buffer, int32_t count);
    // The stream position of the next byte to consume.
    int64_t Position();
    // Bytes left to read: in the buffer and in the stream.
    int64_t Remaining();

private:
    // A length read from the stream, checked against what remains: each of
    // its units takes unitSize bytes.
    int32_t ReadLength(int32_t unitSize);
    void CheckValue(TValueType expected);
    std::string ReadBytesOf(int32_t count);
    void FillBuffer();
    void SkipValue(int depth);

    TStream& stream_;
    uint8_t buffer_[4096];
    int32_t bufPos_ = 0;
    int32_t bufEnd_ = 0;
};

// Writes typed values through a 4096-byte buffer, which goes to the stream
// when it is full and when the writer is destroyed (or FlushBuffer).
class TqxWriter : public TqxObject {
public:
    explicit TqxWriter(TStream& aStream);
    // Flushes; a failure to flush is lost here, so callers that must know
    // call FlushBuffer first.
    ~TqxWriter() override;

    TqxWriter& TheWriter() { return *this; }
    void FlushBuffer();

    void WriteValue(TValueType value);
    void WriteListBegin() { WriteValue(vaList); }
    void WriteListEnd() { WriteValue(vaNull); }
    void WriteInteger(int32_t value);
    // As a 32-bit integer when it fits.
    void WriteInteger(int64_t value);
    void WriteBoolean(bool value);
    // The general string write: vaWString, vaUTF8String or vaString/vaLString
    // by the text's UTF-8 length.
    void WriteString(std::u16string_view text);
    void WriteWideString(std::u16string_view text);
    void WriteAnsiString(std::string_view text);
    void WriteAnsiChar(char character);
    // "False", "True", "Null", "nil" (any case) as their own types; others as
    // vaIdent, UTF-8 cut at a character boundary to at most 255 bytes.
    void WriteIdent(std::u16string_view ident);
    void WriteFloat(double value);
    void WriteSingle(float value);
    void WriteCurrency(int64_t units);
    void WriteDate(double dateTime);
    void WriteGuid(const TGUID& guid);
    void WriteBinary(const void* buffer, int32_t size);
    void WriteBytes(const TqxBytes& bytes);
    void WriteStrings(const TStringList& list);
    void WriteWideStrings(const TStringList& list);
    // Each string in the default code page.
    void WriteAnsiStrings(const TStringList& list);
    // Byte arrays fail with EWriteError.
    void WriteVariant(const TqxVariant& value);
    // Raw bytes.
    void Write(const void* buffer, int32_t count);

private:
    TStream& stream_;
    uint8_t buffer_[4096];
    int32_t bufPos_ = 0;
};

// An unsigned 32-bit number where a format names an Integer (locale
// identifiers, collation version words, auto-increment settings): its 32
// bits written as a 32-bit integer value (vaInt8, vaInt16 or vaInt32 by
// size), never as vaInt64.
void qxWriteUInt32(TqxWriter& aWriter, uint32_t aValue);
// Reads such a number: a 32-bit integer value gives its 32 bits unsigned (0
// to 4294967295); a vaInt64, the form earlier writers gave numbers of 2^31
// or more, gives its value as stored, which the caller checks against its
// range.
int64_t qxReadUInt32(TqxReader& aReader);
