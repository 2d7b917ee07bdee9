// Bookmarks: a self-checking byte image of a cursor's position in one index.
//
// Index paths write and read bookmarks; cursors and data sets pass them on as
// opaque buffers of GetBookmarkSize bytes. A bookmark of another index, or
// one whose bytes were changed, is refused with qxeBookmarksDoNotMatch.
//
//   0        4          8    9     10    11  12           20          24
//   +--------+----------+----+-----+-----+---+------------+-----------+-----------+
//   | check  | index no | ps | key | del | 0 | record ref | key len   | key ...   |
//   | (ELF)  | (-1: no  |    | ok  |     |   | (Int64)    | (0: no    | (key len  |
//   |        |  engine) |    |     |     |   |            |  engine)  |  bytes)   |
//   +--------+----------+----+-----+-----+---+------------+-----------+-----------+
//
// Little-endian. The check is the ELF hash of every byte from +4 to the end
// of the key. ps is the TqxIndexPathPosition; "key ok" and "del" are
// Booleans. The header is zero-filled before it is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/sd/descriptors/qxsdTypes.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

// Offsets of the bookmark's fields, in bytes.
struct TqxBookmarkLayout {
    static constexpr size_t kCheck = 0;
    static constexpr size_t kIndexID = 4;
    static constexpr size_t kPosition = 8;
    static constexpr size_t kKeyValid = 9;
    static constexpr size_t kDeleted = 10;
    static constexpr size_t kReserved = 11;
    static constexpr size_t kRefNr = 12;
    static constexpr size_t kKeyLength = 20;
    static constexpr size_t kKey = 24;
    static constexpr size_t kHeaderLength = 24;
};
static_assert(TqxBookmarkLayout::kKeyLength + 4 == TqxBookmarkLayout::kHeaderLength);

// What a bookmark says besides its key.
struct TqxBookmarkPosition {
    TqxIndexPathPosition position = ippUnknown;
    bool keyValid = false;
    bool deleted = false;
    int64_t refNr = 0;
};

class TqxBookmarkHandler : public TqxObject {
public:
    // aIndexID -1 and no key engine for paths without an index engine. The
    // key engine is borrowed.
    TqxBookmarkHandler(int32_t aIndexID, const TqxBaseKeyEngine* aKeyEngine);

    int32_t IndexID() const { return bmhIndexID; }
    // When an earlier index of the table is removed.
    void SetIndexID(int32_t aIndexID);
    const TqxBaseKeyEngine* KeyEngine() const { return bmhKeyEngine; }
    // 24 + the key length, in bytes.
    uint32_t GetBookmarkSize() const;

    // Writes a bookmark of a position (an index path's GetBookmark): the key
    // copied when valid, cleared otherwise. qxeInvalidParameter, writing nothing, when
    // aSize is below the bookmark size.
    uint32_t WriteBookmark(const TqxBookmarkPosition& aPosition, const uint8_t* aKey,
                           uint8_t* aBookmark, uint32_t aSize) const;
    // Checks a bookmark and reads it back (an index path's SetToBookmark):
    // the key into aKey (copied, or cleared when not valid; nothing without a
    // key engine). On failure the check's code, and nothing is written.
    uint32_t ReadBookmark(const uint8_t* aBookmark, uint32_t aSize, TqxBookmarkPosition& aPosition,
                          uint8_t* aKey) const;

    // qxeBookmarksDoNotMatch for a nil bookmark, one of another index or key length, one too
    // short for its key, one whose position is none of the path's, or one
    // whose bytes do not give its check value.
    uint32_t CheckBookmark(const uint8_t* aBookmark, uint32_t aSize) const;
    // -1, 0 or 1 in aCompResult: the beginning first, the end last, then the
    // keys, the record references and the crack positions.
    uint32_t CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2, uint32_t aSize,
                              int& aCompResult) const;
    // Null at the beginning and the end; the record reference without a key
    // engine; else the key's values.
    uint32_t BookmarkAsVariant(const uint8_t* aBookmark, uint32_t aSize,
                               TqxKeyValue& aVariant) const;

private:
    uint32_t KeyLength() const;

    // The check value over the bytes after the index number, hashed on from
    // the hash of this handler's index number (a bookmark of another index
    // is refused before its check value is computed).
    uint32_t CheckValue(const uint8_t* aBookmark, uint32_t aKeyLength) const;

    int32_t bmhIndexID;
    uint32_t bmhIndexIDHash = 0;
    const TqxBaseKeyEngine* bmhKeyEngine;
};

// The handler shared by the paths without an index engine.
const TqxBookmarkHandler& qxNoIndexBookmarkHandler();
