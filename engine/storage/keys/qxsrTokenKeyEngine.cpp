/*
 * Builds, compares and decodes fixed-length keys that hold one text token as a 16-bit unit count
 * followed by little-endian UTF-16 units. One engine puts a segment number before the token and,
 * per field, a field number after it; the other can keep a location in the key's last four bytes.
 * The constructors take sizes, locale and flags from the descriptor, and the later calls work from
 * those members. Tokens are cut to the maximum when written, and stored counts are limited to it
 * when read, so both sides must use the same maximum. The registration calls at the end add and
 * remove both engine classes together.
 */
#include "engine/storage/keys/qxsrTokenKeyEngine.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/sd/text/qxsdTokenKeys.h"

namespace {

// Throws EInvalidCast for a descriptor of another class, so the constructors never go on with a
// wrong one and CheckValidDescriptor can use the throw as its whole check.
template <class T>
T& castTokenDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    auto* d = dynamic_cast<T*>(&aDescriptor);
    if (d == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return *d;
}

// The first half of a UTF-16 pair; it stands for a character only together with the low half after
// it.
bool isHighSurrogate(char16_t aUnit) {
    return aUnit >= 0xD800 && aUnit <= 0xDBFF;
}

bool isLowSurrogate(char16_t aUnit) {
    return aUnit >= 0xDC00 && aUnit <= 0xDFFF;
}

// The number of code units a key keeps of aToken: at most aMax, one less
// when the cut would leave a high surrogate last.
size_t cutLength(std::u16string_view aToken, int32_t aMax) {
    // A negative maximum becomes 0 before the conversion, which would otherwise turn it into a
    // huge size and disable the cut.
    const size_t max = size_t(std::max(aMax, 0));
    if (aToken.size() <= max)
        return aToken.size();
    size_t n = max;
    // With a maximum of 4 and the units a, b, c, high, low, the fourth unit is a high surrogate,
    // so 3 units are kept. A token that fits is returned above untouched, whatever its last unit
    // is.
    if (n > 0 && isHighSurrogate(aToken[n - 1]))
        --n;
    return n;
}

// Writes the n units of aToken at aTo, in reverse order when aReverse with
// each surrogate pair kept in its own order at its mirrored place.
void putToken(uint8_t* aTo, std::u16string_view aToken, size_t aCount, bool aReverse) {
    // The caller passes a count no larger than the token, as cutLength gives it, and room for two
    // bytes a unit.
    if (!aReverse) {
        for (size_t i = 0; i < aCount; ++i)
            qxPutLE16(aTo + 2 * i, uint16_t(aToken[i]));
        return;
    }
    size_t i = 0;
    while (i < aCount) {
        // For a, high, low, b the a goes to place 3, the pair from index 1 to places 1 and 2 (4 -
        // 1 - 2 = 1) and b to place 0, giving b, high, low, a. A surrogate without its partner
        // inside the count is moved like any single unit.
        if (i + 1 < aCount && isHighSurrogate(aToken[i]) && isLowSurrogate(aToken[i + 1])) {
            const size_t at = aCount - i - 2;
            qxPutLE16(aTo + 2 * at, uint16_t(aToken[i]));
            qxPutLE16(aTo + 2 * (at + 1), uint16_t(aToken[i + 1]));
            i += 2;
        } else {
            qxPutLE16(aTo + 2 * (aCount - i - 1), uint16_t(aToken[i]));
            ++i;
        }
    }
}

// The count must already be limited to the key's maximum; nothing here checks it against the
// buffer.
std::u16string getToken(const uint8_t* aFrom, size_t aCount) {
    std::u16string text(aCount, u'\0');
    for (size_t i = 0; i < aCount; ++i)
        text[i] = char16_t(qxGetLE16(aFrom + 2 * i));
    return text;
}

// Two stored tokens of n1 and n2 code units: the empty one first, then by
// the locale, or without one by the bytes of the common length and then
// the shorter first.
int compareTokens(const uint8_t* aToken1, size_t aCount1, const uint8_t* aToken2, size_t aCount2,
                  uint32_t aLocale, uint32_t aFlags) {
    // Settled before the locale is asked, so an empty token sorts first under every locale and set
    // of flags.
    if (aCount1 == 0 || aCount2 == 0)
        return aCount1 == aCount2 ? 0 : (aCount1 == 0 ? -1 : 1);
    if (aLocale != 0) {
        // The same units are the same token under every locale: the keys of
        // one word lie side by side, so an index search meets it often.
        if (aCount1 == aCount2 && std::memcmp(aToken1, aToken2, 2 * aCount1) == 0)
            return 0;
        // Keys are compared all through an index search: tokens of a key's
        // length are read into the stack, not into new strings.
        constexpr size_t kShort = 128;
        // Just the first units of each array are filled and no terminator is written, so the views
        // have to carry the counts. Longer tokens take the path through strings below, with the
        // same result.
        if (aCount1 <= kShort && aCount2 <= kShort) {
            char16_t text1[kShort], text2[kShort];
            for (size_t i = 0; i < aCount1; ++i)
                text1[i] = char16_t(qxGetLE16(aToken1 + 2 * i));
            for (size_t i = 0; i < aCount2; ++i)
                text2[i] = char16_t(qxGetLE16(aToken2 + 2 * i));
            return qxLCCompareString(std::u16string_view(text1, aCount1),
                                     std::u16string_view(text2, aCount2), aLocale, aFlags);
        }
        return qxLCCompareString(getToken(aToken1, aCount1), getToken(aToken2, aCount2), aLocale,
                                 aFlags);
    }
    // This is byte order, not code unit order: U+0100 is stored as 00 01 and sorts before the
    // letter a, stored as 61 00. Stored indexes depend on that order, so it cannot change without
    // rebuilding them.
    const int c = std::memcmp(aToken1, aToken2, 2 * std::min(aCount1, aCount2));
    if (c != 0)
        return c < 0 ? -1 : 1;
    // The common part is equal here, so "ab" comes before "abc".
    return aCount1 == aCount2 ? 0 : (aCount1 < aCount2 ? -1 : 1);
}

int threeWay32(int32_t a, int32_t b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

// ---- TqxBitArrayTokenKeyEngine ----------------------------------------------------------

TqxBitArrayTokenKeyEngine::TqxBitArrayTokenKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : TqxBaseKeyEngine(aDescriptor) {
    // The maximum token size also fixes where the field number sits, so a key has to be read with
    // the size it was built with.
    auto& key = castTokenDescriptor<TqxBitArrayTokenKeyDescriptor>(aDescriptor);
    batkePerField = key.PerFieldIndex();
    batkeMaxTokenSize = key.MaxTokenSize();
    batkeReverse = key.Reverse();
    batkeLocale = key.Locale();
    batkeFlags = key.Flags();
}

void TqxBitArrayTokenKeyEngine::CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    castTokenDescriptor<TqxBitArrayTokenKeyDescriptor>(aDescriptor);
}

// The layout is segment at byte 0, unit count at 2, units from 4 and, per field, the field number
// at 4 + 2 * maximum, which is byte 24 for a maximum of 10. Bytes between a short token and the
// end of its slot are left as they were; CompareKey does not look at them, but a caller who needs
// the same bytes for the same key must call ClearKey first.
void TqxBitArrayTokenKeyEngine::InternalBuildKey(uint16_t aSegment, std::u16string_view aToken,
                                                 int16_t aField, uint8_t* aKey) const {
    const size_t n = cutLength(aToken, batkeMaxTokenSize);
    qxPutLE16(aKey, aSegment);
    qxPutLE16(aKey + 2, uint16_t(n));
    putToken(aKey + 4, aToken, n, batkeReverse);
    if (batkePerField)
        qxPutLE16(aKey + 4 + 2 * batkeMaxTokenSize, uint16_t(aField));
}

// A cleared key reads as segment 0 with an empty token and, per field, field 0.
void TqxBitArrayTokenKeyEngine::ClearKey(uint8_t* aKey) const {
    std::memset(aKey, 0, bkeKeyLength);
}

// Keys of this engine come from InternalBuildKey, which is given segment, token and field; nothing
// is written to the key buffer here.
uint32_t TqxBitArrayTokenKeyEngine::BuildKey(const uint8_t*, uint8_t*, int64_t, bool) const {
    return EqxBaseException::qxSetMessage(
        qxeCapabilityNotSupported, u"BuildKey is not supported by TqxBitArrayTokenKeyEngine");
}

// The two integers have no effect: this engine always compares whole keys and knows no prefix
// match.
int TqxBitArrayTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t,
                                          int32_t) const {
    return CompareKey(aKey1, aKey2);
}

int TqxBitArrayTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
    // The segment is the leading part and is compared unsigned, so all keys of one segment lie
    // together.
    const uint16_t s1 = qxGetLE16(aKey1), s2 = qxGetLE16(aKey2);
    if (s1 != s2)
        return s1 < s2 ? -1 : 1;
    const size_t max = size_t(batkeMaxTokenSize);
    // Limiting the stored counts keeps the comparison inside the token slot, so an oversized count
    // cannot pull the field number into the text.
    const int c =
        compareTokens(aKey1 + 4, std::min<size_t>(qxGetLE16(aKey1 + 2), max), aKey2 + 4,
                      std::min<size_t>(qxGetLE16(aKey2 + 2), max), batkeLocale, batkeFlags);
    if (c != 0 || !batkePerField)
        return c;
    const size_t at = 4 + 2 * max;
    // The field number only breaks ties between equal tokens. It is read as signed, so -1 sorts
    // before 0.
    return threeWay32(int16_t(qxGetLE16(aKey1 + at)), int16_t(qxGetLE16(aKey2 + at)));
}

// An index from 0 on gives that single value, while -1 gives an array of all two or three values
// in key order; anything else throws.
TqxKeyValue TqxBitArrayTokenKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
    const int32_t count = batkePerField ? 3 : 2;
    if (aField < -1 || aField >= count)
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    auto value = [&](int32_t aIndex) -> TqxVariant {
        switch (aIndex) {
        case 0:
            return TqxVariant(int16_t(qxGetLE16(aKey)));
        case 1: {
            const size_t n = std::min<size_t>(qxGetLE16(aKey + 2), size_t(batkeMaxTokenSize));
            // An empty token is reported as null. A token stored in reverse comes back as stored,
            // since nothing here turns it round again.
            return n == 0 ? TqxVariant::Null() : TqxVariant(getToken(aKey + 4, n));
        }
        default:
            return TqxVariant(int16_t(qxGetLE16(aKey + 4 + 2 * batkeMaxTokenSize)));
        }
    };
    TqxKeyValue v;
    if (aField >= 0) {
        v.value = value(aField);
        return v;
    }
    v.isArray = true;
    for (int32_t i = 0; i < count; ++i)
        v.elements.push_back(value(i));
    return v;
}

// Access by field is not offered for these keys: this call and the lookups by name, descriptor and
// first offset raise an error carrying the class name.
bool TqxBitArrayTokenKeyEngine::GetFieldForFilter(int32_t, std::u16string_view, const uint8_t*,
                                                  TqxFieldType&, int32_t&, bool&, const uint8_t*&,
                                                  uint16_t&) {
    qxRaiseAbstractError(ClassName());
}

int32_t TqxBitArrayTokenKeyEngine::GetFieldFromName(std::u16string_view) {
    qxRaiseAbstractError(ClassName());
}

// The index engine over this key asks for the field count when it is made:
// the values KeyAsVariant gives.
int32_t TqxBitArrayTokenKeyEngine::GetFieldCount() {
    return batkePerField ? 3 : 2;
}

IqxFieldDescriptor* TqxBitArrayTokenKeyEngine::GetFieldDescriptor(int32_t) {
    qxRaiseAbstractError(ClassName());
}

int32_t TqxBitArrayTokenKeyEngine::GetFirstFieldOffset() {
    qxRaiseAbstractError(ClassName());
}

// ---- TqxMainIndexTokenKeyEngine ---------------------------------------------------------

TqxMainIndexTokenKeyEngine::TqxMainIndexTokenKeyEngine(TqxBaseKeyDescriptor& aDescriptor)
    : TqxBaseKeyEngine(aDescriptor) {
    auto& key = castTokenDescriptor<TqxMainIndexTokenKeyDescriptor>(aDescriptor);
    mitkeMaxTokenSize = key.MaxTokenSize();
    mitkeIncludeLocation = key.IncludeLocation();
    mitkeLocale = key.Locale();
    mitkeFlags = key.Flags();
    // Without a locale the pointer stays empty, so it has to be tested before use. The comparison
    // does not need it: it passes the locale and flags on directly.
    if (mitkeLocale != 0) {
        mitkeLocaleDescriptor = std::make_unique<TqxLocaleDescriptor>(nullptr);
        mitkeLocaleDescriptor->SetLocale(mitkeLocale);
        mitkeLocaleDescriptor->SetFlags(mitkeFlags);
    }
}

// Defined here, where the locale descriptor's header is included, because deleting through a
// unique_ptr needs the complete type.
TqxMainIndexTokenKeyEngine::~TqxMainIndexTokenKeyEngine() = default;

void TqxMainIndexTokenKeyEngine::CheckValidDescriptor(TqxBaseKeyDescriptor& aDescriptor) {
    castTokenDescriptor<TqxMainIndexTokenKeyDescriptor>(aDescriptor);
}

// The unit count is at byte 0, the units from byte 2, and the location is placed from the end of
// the key, so it does not move with the token's length. Without a location in the key the argument
// is ignored. As in the engine above, the unused rest of the token slot is not cleared.
void TqxMainIndexTokenKeyEngine::InternalBuildKey(std::u16string_view aToken, uint32_t aLocation,
                                                  uint8_t* aKey) const {
    if (mitkeIncludeLocation)
        qxPutLE32(aKey + bkeKeyLength - 4, aLocation);
    const size_t n = cutLength(aToken, mitkeMaxTokenSize);
    qxPutLE16(aKey, uint16_t(n));
    putToken(aKey + 2, aToken, n, false);
}

void TqxMainIndexTokenKeyEngine::ClearKey(uint8_t* aKey) const {
    std::memset(aKey, 0, bkeKeyLength);
}

// Writes nothing and answers a fixed 1; keys are made through InternalBuildKey.
uint32_t TqxMainIndexTokenKeyEngine::BuildKey(const uint8_t*, uint8_t*, int64_t, bool) const {
    return 1;
}

// The location takes no part, so keys of one token at different locations compare as equal. The
// first integer is ignored.
int TqxMainIndexTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2, int32_t,
                                           int32_t aPartialLen) const {
    const size_t max = size_t(mitkeMaxTokenSize);
    size_t n1 = std::min<size_t>(qxGetLE16(aKey1), max);
    size_t n2 = std::min<size_t>(qxGetLE16(aKey2), max);
    // A prefix "as long as the given text" (a data set's partial key) is
    // the length of that key's token, as for text key fields.
    size_t prefix = aPartialLen > 0 ? size_t(aPartialLen) : 0;
    if (aPartialLen == qxKeyPrefixFirstLength)
        prefix = n1;
    else if (aPartialLen == qxKeyPrefixSecondLength)
        prefix = n2;
    // Lengths count code units, not bytes. A plain length of 3 makes "carbon" and "cart" equal,
    // both being cut to "car"; a token shorter than the prefix keeps its own length and sorts
    // first. Zero or less compares whole tokens.
    if (aPartialLen > 0) {
        n1 = std::min(n1, prefix);
        n2 = std::min(n2, prefix);
    }
    return compareTokens(aKey1 + 2, n1, aKey2 + 2, n2, mitkeLocale, mitkeFlags);
}

int TqxMainIndexTokenKeyEngine::CompareKey(const uint8_t* aKey1, const uint8_t* aKey2) const {
    return CompareKey(aKey1, aKey2, 0, 0);
}

// The number of leading key bytes CompareKey depends on: for "abc" that is 2 + 2 * 3 = 8. The
// unused rest of the slot and the location are outside it.
uint32_t TqxMainIndexTokenKeyEngine::ComparedLength(const uint8_t* aKey) const {
    return uint32_t(2 + 2 * std::min<size_t>(qxGetLE16(aKey), size_t(mitkeMaxTokenSize)));
}

// Both -1 and 0 give the token alone, never an array, even when the key holds a location. A null
// key is accepted and gives null for either field.
TqxKeyValue TqxMainIndexTokenKeyEngine::KeyAsVariant(const uint8_t* aKey, int32_t aField) const {
    if (aField < -1 || aField >= (mitkeIncludeLocation ? 2 : 1))
        throw EqxBaseKeyEngineException(qxeInvalidDescriptorNumber);
    TqxKeyValue v;
    if (aField == 1) {
        // The location is handed out as a signed number, so 4294967295 appears as -1.
        v.value = aKey == nullptr ? TqxVariant::Null()
                                  : TqxVariant(int32_t(qxGetLE32(aKey + bkeKeyLength - 4)));
        return v;
    }
    const size_t n =
        aKey == nullptr ? 0 : std::min<size_t>(qxGetLE16(aKey), size_t(mitkeMaxTokenSize));
    v.value = n == 0 ? TqxVariant::Null() : TqxVariant(getToken(aKey + 2, n));
    return v;
}

bool TqxMainIndexTokenKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName,
                                                   const uint8_t* aBuffer, TqxFieldType& aType,
                                                   int32_t& aSize, bool& aIsNull,
                                                   const uint8_t*& aData, uint16_t& aCodePage) {
    // A name takes precedence over the number passed in; an unknown one becomes -1 and ends in the
    // false at the bottom.
    if (!aName.empty())
        aField = GetFieldFromName(aName);
    if (aField == 0) {
        aType = qxtWideString;
        aCodePage = 0;
        // Without a buffer the call describes the field: its size is then the maximum and the
        // value counts as null.
        if (aBuffer == nullptr) {
            aIsNull = true;
            aSize = mitkeMaxTokenSize;
            aData = nullptr;
            return true;
        }
        aSize = std::min<int32_t>(qxGetLE16(aBuffer), mitkeMaxTokenSize);
        aIsNull = aSize == 0;
        // The data points into the caller's buffer and is valid only as long as that is. The text
        // has no terminator, and its size is in code units, whereas the location's 4 below is in
        // bytes.
        aData = aBuffer + 2;
        return true;
    }
    if (aField == 1 && mitkeIncludeLocation) {
        aType = qxtAutoInc;
        aSize = 4;
        aCodePage = 0;
        aIsNull = aBuffer == nullptr;
        aData = aBuffer == nullptr ? nullptr : aBuffer + bkeKeyLength - 4;
        return true;
    }
    return false;
}

int32_t TqxMainIndexTokenKeyEngine::GetFieldFromName(std::u16string_view aName) {
    if (qxSameNameIC(aName, u"Token"))
        return 0;
    // A key without a location answers -1 for this name as for an unknown one, so callers need no
    // separate test.
    if (mitkeIncludeLocation && qxSameNameIC(aName, u"Location"))
        return 1;
    return -1;
}

// The pointers lead to members of the engine, so callers must not delete them or keep them beyond
// its life.
IqxFieldDescriptor* TqxMainIndexTokenKeyEngine::GetFieldDescriptor(int32_t aField) {
    if (aField == 0)
        return &mitkeTokenField;
    if (aField == 1 && mitkeIncludeLocation)
        return &mitkeLocationField;
    return nullptr;
}

// ---- Registration -----------------------------------------------------------------------

namespace {

// Guards the flag and is held through the registration itself, so a second thread returns only
// when both classes are in place.
std::mutex gTokenKeyEnginesMutex;
bool gTokenKeyEnginesRegistered = false;

} // namespace

// Repeated calls do nothing and are not counted, so a single unregister undoes any number of them.
void qxRegisterTokenKeyEngines() {
    std::lock_guard<std::mutex> lock(gTokenKeyEnginesMutex);
    if (gTokenKeyEnginesRegistered)
        return;
    TqxRegisterableClasses::Register(TqxBitArrayTokenKeyEngine::StaticClass());
    TqxRegisterableClasses::Register(TqxMainIndexTokenKeyEngine::StaticClass());
    // Set last: if a registration throws, the flag stays false and a later call tries again.
    gTokenKeyEnginesRegistered = true;
}

void qxUnregisterTokenKeyEngines() {
    std::lock_guard<std::mutex> lock(gTokenKeyEnginesMutex);
    if (!gTokenKeyEnginesRegistered)
        return;
    // The classes leave in the reverse of the order in which they were registered.
    TqxRegisterableClasses::Unregister(TqxMainIndexTokenKeyEngine::StaticClass());
    TqxRegisterableClasses::Unregister(TqxBitArrayTokenKeyEngine::StaticClass());
    gTokenKeyEnginesRegistered = false;
}
