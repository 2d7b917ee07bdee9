/*
 * Turns an index position into a flat byte image and back, and orders two such images or gives
 * their key as a value. Writing fills the header and key first and the check value last; reading,
 * comparing and converting all go through CheckBookmark before they use a byte. The handler keeps
 * only its index number, the hash of that number and a borrowed key engine, which must outlive it.
 * Without a key engine the key length is 0 and the record reference alone identifies the record.
 */
#include "engine/storage/keys/qxsrBookmarks.h"

#include <cstring>
#include <exception>

#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllStrings.h"

namespace {

using L = TqxBookmarkLayout;

TqxIndexPathPosition positionOf(const uint8_t* aBookmark) {
    return TqxIndexPathPosition(aBookmark[L::kPosition]);
}

// Compares instead of subtracting, since the difference of two 64-bit references can overflow.
int threeWayBookmark(int64_t a, int64_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The order of two positions after equal keys and references.
int crackOrder(TqxIndexPathPosition a, TqxIndexPathPosition b) {
    // The cracks lie on either side of their key: on a key against ippOnCrackAfter gives -1, and
    // against ippOnCrackBefore gives 1.
    switch (a) {
    case ippOnCrackBefore:
        return b == ippOnCrackBefore ? 0 : -1;
    case ippOnCrackAfter:
        return b == ippOnCrackAfter ? 0 : 1;
    default: // on a key
        return b == ippOnCrackBefore ? 1 : (b == ippOnCrackAfter ? -1 : 0);
    }
}

} // namespace

TqxBookmarkHandler::TqxBookmarkHandler(int32_t aIndexID, const TqxBaseKeyEngine* aKeyEngine)
    : bmhKeyEngine(aKeyEngine) {
    SetIndexID(aIndexID);
}

void TqxBookmarkHandler::SetIndexID(int32_t aIndexID) {
    bmhIndexID = aIndexID;
    // The same four little-endian bytes that WriteBookmark stores, so this hash can stand in for
    // hashing them in each bookmark.
    uint8_t id[4];
    qxPutLE32(id, uint32_t(aIndexID));
    bmhIndexIDHash = qxElfHash(id, sizeof id);
}

uint32_t TqxBookmarkHandler::CheckValue(const uint8_t* aBookmark, uint32_t aKeyLength) const {
    // The hash goes on from the index number, so the position must follow it directly. For a
    // 10-byte key, 24 - 8 + 10 = 26 bytes are hashed here.
    static_assert(L::kPosition == L::kIndexID + 4);
    return qxElfHash(aBookmark + L::kPosition, L::kHeaderLength - L::kPosition + aKeyLength,
                     bmhIndexIDHash);
}

uint32_t TqxBookmarkHandler::KeyLength() const {
    return bmhKeyEngine != nullptr ? bmhKeyEngine->KeyLength() : 0;
}

uint32_t TqxBookmarkHandler::GetBookmarkSize() const {
    return uint32_t(L::kHeaderLength) + KeyLength();
}

uint32_t TqxBookmarkHandler::WriteBookmark(const TqxBookmarkPosition& aPosition,
                                           const uint8_t* aKey, uint8_t* aBookmark,
                                           uint32_t aSize) const {
    if (aBookmark == nullptr || aSize < GetBookmarkSize())
        return qxeInvalidParameter;
    // Also zeroes the reserved byte, which is covered by the check value and so needs a fixed
    // content.
    std::memset(aBookmark, 0, L::kHeaderLength);
    qxPutLE32(aBookmark + L::kIndexID, uint32_t(bmhIndexID));
    aBookmark[L::kPosition] = uint8_t(aPosition.position);
    aBookmark[L::kKeyValid] = aPosition.keyValid ? 1 : 0;
    aBookmark[L::kDeleted] = aPosition.deleted ? 1 : 0;
    qxPutLE64(aBookmark + L::kRefNr, uint64_t(aPosition.refNr));
    qxPutLE32(aBookmark + L::kKeyLength, KeyLength());
    if (bmhKeyEngine != nullptr) {
        // The key area is hashed whether or not the key is valid, so it must be given defined
        // bytes in both cases.
        if (aPosition.keyValid && aKey != nullptr)
            bmhKeyEngine->CopyKey(aKey, aBookmark + L::kKey);
        else
            bmhKeyEngine->ClearKey(aBookmark + L::kKey);
    }
    // Must come last, as it covers every field after itself and the key.
    qxPutLE32(aBookmark + L::kCheck, CheckValue(aBookmark, KeyLength()));
    return 0;
}

uint32_t TqxBookmarkHandler::CheckBookmark(const uint8_t* aBookmark, uint32_t aSize) const {
    if (aBookmark == nullptr || aSize < GetBookmarkSize())
        return qxeBookmarksDoNotMatch;
    // The check value is seeded with this handler's index number, not the stored one, so a changed
    // index field has to be caught by this comparison. The key length must agree before it can
    // bound the hashed bytes.
    if (int32_t(qxGetLE32(aBookmark + L::kIndexID)) != bmhIndexID ||
        qxGetLE32(aBookmark + L::kKeyLength) != KeyLength())
        return qxeBookmarksDoNotMatch;
    // A position none of the path's could be taken from it.
    if (aBookmark[L::kPosition] > ippEof)
        return qxeBookmarksDoNotMatch;
    if (qxGetLE32(aBookmark + L::kCheck) != CheckValue(aBookmark, KeyLength()))
        return qxeBookmarksDoNotMatch;
    return 0;
}

uint32_t TqxBookmarkHandler::ReadBookmark(const uint8_t* aBookmark, uint32_t aSize,
                                          TqxBookmarkPosition& aPosition, uint8_t* aKey) const {
    const uint32_t r = CheckBookmark(aBookmark, aSize);
    if (r != 0)
        return r;
    // The cast stays in range because CheckBookmark has refused values above ippEof.
    aPosition.position = positionOf(aBookmark);
    aPosition.keyValid = aBookmark[L::kKeyValid] != 0;
    aPosition.deleted = aBookmark[L::kDeleted] != 0;
    aPosition.refNr = int64_t(qxGetLE64(aBookmark + L::kRefNr));
    if (bmhKeyEngine != nullptr && aKey != nullptr) {
        if (aPosition.keyValid)
            bmhKeyEngine->CopyKey(aBookmark + L::kKey, aKey);
        else
            bmhKeyEngine->ClearKey(aKey);
    }
    return 0;
}

uint32_t TqxBookmarkHandler::CompareBookmarks(const uint8_t* aBookmark1, const uint8_t* aBookmark2,
                                              uint32_t aSize, int& aCompResult) const {
    uint32_t r = CheckBookmark(aBookmark1, aSize);
    if (r == 0)
        r = CheckBookmark(aBookmark2, aSize);
    if (r != 0)
        return r;
    const TqxIndexPathPosition p1 = positionOf(aBookmark1), p2 = positionOf(aBookmark2);
    // An unknown position has no place in the order, even against another unknown one.
    if (p1 == ippUnknown || p2 == ippUnknown)
        return qxeBookmarksDoNotMatch;
    // The two ends are settled before the key is looked at, because a bookmark there need not hold
    // a valid key.
    if (p1 == ippBof) {
        aCompResult = p2 == ippBof ? 0 : -1;
        return 0;
    }
    if (p1 == ippEof) {
        aCompResult = p2 == ippEof ? 0 : 1;
        return 0;
    }
    if (p2 == ippBof || p2 == ippEof) {
        aCompResult = p2 == ippBof ? 1 : -1;
        return 0;
    }
    int result = 0;
    if (bmhKeyEngine != nullptr) {
        if (aBookmark1[L::kKeyValid] == 0 || aBookmark2[L::kKeyValid] == 0)
            return qxeBookmarksDoNotMatch;
        try {
            result = bmhKeyEngine->CompareKey(aBookmark1 + L::kKey, aBookmark2 + L::kKey);
        } catch (...) {
            return qxConvertException(std::current_exception());
        }
    }
    // Equal keys are told apart by reference, and so are all records when there is no key engine.
    // The reference outranks the crack: after reference 7 still sorts before reference 8.
    if (result == 0)
        result = threeWayBookmark(int64_t(qxGetLE64(aBookmark1 + L::kRefNr)),
                          int64_t(qxGetLE64(aBookmark2 + L::kRefNr)));
    if (result == 0)
        result = crackOrder(p1, p2);
    // Apart from the two ends this is the only assignment, so the caller's variable keeps its
    // value when an error is returned.
    aCompResult = result;
    return 0;
}

uint32_t TqxBookmarkHandler::BookmarkAsVariant(const uint8_t* aBookmark, uint32_t aSize,
                                               TqxKeyValue& aVariant) const {
    // Reset first, so that a refused bookmark leaves no earlier value behind.
    aVariant = TqxKeyValue();
    const uint32_t r = CheckBookmark(aBookmark, aSize);
    if (r != 0)
        return r;
    switch (positionOf(aBookmark)) {
    case ippUnknown:
        return qxeBookmarksDoNotMatch;
    case ippBof:
    case ippEof:
        aVariant.value = TqxVariant::Null();
        return 0;
    default:
        break;
    }
    if (bmhKeyEngine == nullptr) {
        aVariant.value = int64_t(qxGetLE64(aBookmark + L::kRefNr));
        return 0;
    }
    if (aBookmark[L::kKeyValid] == 0)
        return qxeBookmarksDoNotMatch;
    try {
        aVariant = bmhKeyEngine->KeyAsVariant(aBookmark + L::kKey, -1);
    } catch (...) {
        aVariant = TqxKeyValue();
        return qxConvertException(std::current_exception());
    }
    return 0;
}

const TqxBookmarkHandler& qxNoIndexBookmarkHandler() {
    // Built once, on the first call, and shared as a constant from then on.
    static const TqxBookmarkHandler handler(-1, nullptr);
    return handler;
}
