/*
 * Builds and compares the parts of composite keys, with one engine for each key field, and joins
 * those parts into whole keys. An engine's constructor reads the descriptors once and binds
 * function pointers for comparing, prefix comparing and building, so later calls need no switch on
 * the field type. Engines are created through a lock-guarded registry of named classes, so the
 * classes must be registered before an engine or a layout is made. A layout places the null flag
 * bytes first and the parts behind them, fills them from a record engine by engine, and compares
 * until a field differs. Record fields are compared in place where their bytes already have the
 * key's form, otherwise through two temporary parts.
 */
#include "engine/sd/keys/qxsdKeyFieldEngine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/text/qxsdCollation.h"
#include "engine/sd/text/qxsdCollationRanks.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterDescriptorBase.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

static_assert(std::endian::native == std::endian::little,
              "key parts are read in place as little-endian numbers");

namespace {

// Key parts up to this size are built on the stack when field values are
// compared.
constexpr size_t kStackKeyBytes = 1024;

// Goes through memcpy because a part may start at any offset inside a key, so a plain pointer cast
// could read a misaligned value.
template <class T>
T load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Uses only the less-than operator. A floating-point NaN is neither less nor greater than another
// value, so it compares as equal (0) to everything.
template <class T>
int threeWay(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Folds only a to z. Bytes above 127 stay as they are, since their case would depend on a code
// page, which byte order comparisons do not consult.
uint8_t upperAscii(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c;
}

char16_t upperAscii16(char16_t c) {
    return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// Never reads beyond aMax bytes: text that fills its space without a terminator gets the length
// aMax.
size_t boundedLength(const uint8_t* aText, size_t aMax) {
    const void* zero = std::memchr(aText, 0, aMax);
    return zero ? size_t(static_cast<const uint8_t*>(zero) - aText) : aMax;
}

// Counts UTF-16 units, not bytes, so up to 2 * aMaxUnits bytes are read. Without a zero unit the
// result is aMaxUnits.
size_t boundedWideLength(const uint8_t* aText, size_t aMaxUnits) {
    for (size_t i = 0; i < aMaxUnits; ++i)
        if (load<char16_t>(aText + 2 * i) == 0)
            return i;
    return aMaxUnits;
}

// The common bytes, then the shorter text first.
int compareBytesThenLength(const uint8_t* aA, size_t aLengthA, const uint8_t* aB, size_t aLengthB,
                           bool aIgnoreCase) {
    const size_t n = std::min(aLengthA, aLengthB);
    for (size_t i = 0; i < n; ++i) {
        // Folding happens on the fly and the stored bytes stay untouched. With case ignored, "ab"
        // against "ABC" finds two equal bytes and is then settled by length, 2 against 3, giving
        // -1.
        const uint8_t x = aIgnoreCase ? upperAscii(aA[i]) : aA[i];
        const uint8_t y = aIgnoreCase ? upperAscii(aB[i]) : aB[i];
        if (x != y)
            return x < y ? -1 : 1;
    }
    return threeWay(aLengthA, aLengthB);
}

int compareUnitsThenLength(const uint8_t* aA, size_t aLengthA, const uint8_t* aB, size_t aLengthB,
                           bool aIgnoreCase) {
    const size_t n = std::min(aLengthA, aLengthB);
    for (size_t i = 0; i < n; ++i) {
        // Units are ordered by their numeric value, so a surrogate (0xD800 to 0xDFFF) sorts before
        // the units from 0xE000 up, although the character it encodes has a higher code point.
        char16_t x = load<char16_t>(aA + 2 * i), y = load<char16_t>(aB + 2 * i);
        if (aIgnoreCase) {
            x = upperAscii16(x);
            y = upperAscii16(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
    }
    return threeWay(aLengthA, aLengthB);
}

using TTextBuffer = TqxStackBuffer<char16_t, qxCollationStackUnits>;

// UTF-16 text copied out of a key part (which may lie at any address).
class TWideText {
public:
    TWideText(const uint8_t* aBytes, size_t aUnits) : buffer_(aUnits) {
        // The copy gives the collation properly aligned units. aUnits counts units, hence the
        // doubling.
        std::memcpy(buffer_.data(), aBytes, aUnits * 2);
    }
    const char16_t* data() const { return buffer_.data(); }
    size_t size() const { return buffer_.size(); }

private:
    TTextBuffer buffer_;
};

// 8-bit text decoded into UTF-16.
class TDecodedText {
public:
    TDecodedText(const TqxCodePageInfo& aInfo, const uint8_t* aBytes, size_t aCount,
                 const char16_t* aContext)
        : buffer_(aCount),
          size_(qxDecodeCodePage(aInfo, aBytes, aCount, buffer_.data(), aCount, aContext)) {}
    const char16_t* data() const { return buffer_.data(); }
    size_t size() const { return size_; }

private:
    // Must stay declared before size_: members are initialised in this order, and computing size_
    // decodes into this buffer.
    TTextBuffer buffer_;
    size_t size_;
};

// Turns a requested prefix length into a count that is never negative, provided the two text
// lengths fit an int32_t. With texts of 3 and 5 characters, the marker for the second length gives
// 5, and cut() then takes 3 from the first text and 5 from the second.
int32_t resolvePrefix(int32_t aLength, size_t aFirst, size_t aSecond) {
    // The two markers are tested before the sign, so that neither can be mistaken for an ordinary
    // length or turned into 0.
    if (aLength == qxKeyPrefixSecondLength)
        return int32_t(aSecond);
    if (aLength == qxKeyPrefixFirstLength)
        return int32_t(aFirst);
    return aLength < 0 ? 0 : aLength;
}

// Needs a prefix of 0 or more, as resolvePrefix returns. A negative one would become a huge size_t
// and cut nothing.
size_t cut(size_t aLength, int32_t aPrefix) {
    return std::min(aLength, size_t(aPrefix));
}

// A key part's bytes.
using TKeyBuffer = TqxStackBuffer<uint8_t, kStackKeyBytes>;

// ---- The registry of engine classes --------------------------------------------------

struct TEngineRegistry {
    TqxPadlock lock;
    // Null until the first registration and again once the last entry is removed, so each user has
    // to test it under the lock.
    std::unique_ptr<TqxClassEntries> entries; // sorted by name, ignoring case
};

// A function-local static is made on first use, so registration also works while other static
// objects are still being initialised.
TEngineRegistry& engineRegistry() {
    static TEngineRegistry registry;
    return registry;
}

// The pointer is used after the lock has been released, so a registered class object has to
// outlive the engines being created from it.
const TqxKeyFieldEngineClass* findEngineClass(std::u16string_view aName) {
    TEngineRegistry& r = engineRegistry();
    TqxPadlockGuard guard(r.lock);
    if (!r.entries)
        return nullptr;
    for (const TqxClassEntry& e : *r.entries)
        if (qxSameNameIC(e.name, aName))
            return static_cast<const TqxKeyFieldEngineClass*>(e.cls);
    return nullptr;
}

// Turns an unknown engine name into an exception, so that callers can use the result without a
// null test.
const TqxKeyFieldEngineClass& engineClassFor(const TqxKeyFieldDescriptor& aKeyField) {
    const TqxKeyFieldEngineClass* cls = findEngineClass(aKeyField.KeyFieldEngine());
    if (cls == nullptr)
        throw EqxCompositeKeyFieldEngineException(
            qxeSubEngineNotSupported, "CompositeKeyFieldEngine \"%s\" is not registered",
            aKeyField.KeyFieldEngine());
    return *cls;
}

} // namespace

// The routines an engine binds when it is made.
struct TqxKeyFieldRoutines {
    using E = TqxCompositeKeyFieldEngine;
    using Cmp = E::TCompareFn;
    using PartialCmp = E::TPartialCompareFn;

    template <int (*Core)(const E&, const uint8_t*, const uint8_t*), bool Desc>
    static int Directed(const E& e, const uint8_t* a, const uint8_t* b) {
        // The direction is a template argument, so an ascending engine pays nothing for it at run
        // time. Negation needs a core result that is not INT_MIN, since that value has no positive
        // counterpart.
        const int r = Core(e, a, b);
        return Desc ? -r : r;
    }
    template <int (*Core)(const E&, const uint8_t*, const uint8_t*, int32_t), bool Desc>
    static int DirectedPartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const int r = Core(e, a, b, n);
        return Desc ? -r : r;
    }
    template <int (*Core)(const E&, const uint8_t*, const uint8_t*)>
    static Cmp Pick(bool aDescending) {
        // The same core and direction always give the same function address. The engine
        // constructor relies on this when it recognises a bound routine by comparing pointers.
        return aDescending ? &Directed<Core, true> : &Directed<Core, false>;
    }
    template <int (*Core)(const E&, const uint8_t*, const uint8_t*, int32_t)>
    static PartialCmp PickPartial(bool aDescending) {
        return aDescending ? &DirectedPartial<Core, true> : &DirectedPartial<Core, false>;
    }

    // ---- Comparisons of two key parts (ascending) ----

    static int Boolean(const E&, const uint8_t* a, const uint8_t* b) {
        // Any non-zero byte counts as true, so 1 and 255 are equal, and false sorts before true.
        return int(a[0] != 0) - int(b[0] != 0);
    }
    template <class T>
    static int Number(const E&, const uint8_t* a, const uint8_t* b) {
        return threeWay(load<T>(a), load<T>(b));
    }
    static long double Extended(const uint8_t* p) {
        // A long double with a 64-bit mantissa can take the 10 stored bytes as they are. Elsewhere
        // the value is converted to double, where two values that differ only in the last mantissa
        // bits can become equal.
        if constexpr (std::numeric_limits<long double>::digits == 64) {
            long double v = 0;
            std::memcpy(&v, p, 10);
            return v;
        } else {
            uint8_t bytes[10];
            std::memcpy(bytes, p, 10);
            return qxExtendedToDouble(bytes);
        }
    }
    static int ExtendedNumber(const E&, const uint8_t* a, const uint8_t* b) {
        return threeWay(Extended(a), Extended(b));
    }
    static int FmtBcd(const E& e, const uint8_t* a, const uint8_t* b) {
        TBcd x, y;
        // The smaller of the two sizes is copied, so neither the key part is read nor x and y are
        // written beyond their end.
        const size_t n = std::min(size_t(e.ckfeKeyLength), sizeof(TBcd));
        std::memcpy(&x, a, n);
        std::memcpy(&y, b, n);
        return BcdCompare(x, y);
    }
    static int Bytes(const E& e, const uint8_t* a, const uint8_t* b) {
        return qxCompareBytes(a, b, size_t(e.ckfeKeyLength));
    }
    static int Guid(const E&, const uint8_t* a, const uint8_t* b) {
        return qxCompareBytes(a, b, 16);
    }
    static int GuidText(const E& e, const uint8_t* a, const uint8_t* b) {
        // Orders by the printed form under a collation, which need not agree with the order of the
        // 16 raw bytes. The constructor binds this routine only for a text key descriptor.
        return e.fGuidCollation->Compare(qxGuidToStr(qxBytesToGuid(a)),
                                         qxGuidToStr(qxBytesToGuid(b)));
    }
    static int CharBytes(const E& e, const uint8_t* a, const uint8_t* b) {
        return e.fIgnoreCase ? threeWay(upperAscii(a[0]), upperAscii(b[0])) : threeWay(a[0], b[0]);
    }
    static int CharLocale(const E& e, const uint8_t* a, const uint8_t* b) {
        char16_t x, y;
        // The decoded counts are passed on rather than a fixed 1, so the collation sees just the
        // units that the decoder reported.
        const size_t nx = qxDecodeCodePage(*e.fCompareCP, a, 1, &x, 1, u"CharCompareKey");
        const size_t ny = qxDecodeCodePage(*e.fCompareCP, b, 1, &y, 1, u"CharCompareKey");
        return e.fCollation->Compare(&x, nx, &y, ny);
    }
    static int WideCharBytes(const E& e, const uint8_t* a, const uint8_t* b) {
        char16_t x = load<char16_t>(a), y = load<char16_t>(b);
        if (e.fIgnoreCase) {
            x = upperAscii16(x);
            y = upperAscii16(y);
        }
        return threeWay(x, y);
    }
    static int WideCharLocale(const E& e, const uint8_t* a, const uint8_t* b) {
        const char16_t x = load<char16_t>(a), y = load<char16_t>(b);
        return e.fCollation->Compare(&x, 1, &y, 1);
    }

    // Text lengths within the part.
    static size_t ShortLength(const E& e, const uint8_t* p) {
        // The length byte is limited to what the part can hold: in a part of 11 bytes a stored
        // length of 200 is read as 10. The part must have at least one byte.
        return std::min(size_t(p[0]), size_t(e.ckfeKeyLength - 1));
    }
    static size_t NullLength(const E& e, const uint8_t* p) {
        // The last byte is kept for the terminator, so a part of 11 bytes holds at most 10 text
        // bytes even if no zero is found.
        return boundedLength(p, size_t(e.ckfeKeyLength - 1));
    }
    static size_t WideLength(const E& e, const uint8_t* p) {
        // The last unit is kept for the terminator: a part of 12 bytes has 6 units, of which 5 can
        // be text.
        return boundedWideLength(p, size_t(e.ckfeKeyLength / 2 - 1));
    }

    static int ShortBytes(const E& e, const uint8_t* a, const uint8_t* b) {
        return compareBytesThenLength(a + 1, ShortLength(e, a), b + 1, ShortLength(e, b),
                                      e.fIgnoreCase);
    }
    static int ShortLocale(const E& e, const uint8_t* a, const uint8_t* b) {
        return e.fCollation->CompareBytes(a + 1, ShortLength(e, a), b + 1, ShortLength(e, b),
                                          *e.fCompareCP);
    }
    static int ShortRanked(const E& e, const uint8_t* a, const uint8_t* b) {
        // Bound only if the constructor obtained fRanks, hence no null test here.
        return e.fRanks->Compare(a + 1, ShortLength(e, a), b + 1, ShortLength(e, b));
    }
    static int NullBytes(const E& e, const uint8_t* a, const uint8_t* b) {
        return compareBytesThenLength(a, NullLength(e, a), b, NullLength(e, b), e.fIgnoreCase);
    }
    static int NullLocale(const E& e, const uint8_t* a, const uint8_t* b) {
        return e.fCollation->CompareBytes(a, NullLength(e, a), b, NullLength(e, b), *e.fCompareCP);
    }
    static int NullRanked(const E& e, const uint8_t* a, const uint8_t* b) {
        return e.fRanks->Compare(a, NullLength(e, a), b, NullLength(e, b));
    }
    static int WideBytes(const E& e, const uint8_t* a, const uint8_t* b) {
        return compareUnitsThenLength(a, WideLength(e, a), b, WideLength(e, b), e.fIgnoreCase);
    }
    static int WideLocale(const E& e, const uint8_t* a, const uint8_t* b) {
        // The text is copied before the collation sees it, because its position inside the key may
        // be odd.
        const TWideText x(a, WideLength(e, a)), y(b, WideLength(e, b));
        return e.fCollation->Compare(x.data(), x.size(), y.data(), y.size());
    }

    // ---- Prefix comparisons ----

    static int BytesPartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t room = size_t(e.ckfeKeyLength);
        // A byte array has no length of its own and fills the part, so both length markers mean
        // the whole part.
        return qxCompareBytes(a, b, cut(room, resolvePrefix(n, room, room)));
    }
    static int ShortBytesPartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = ShortLength(e, a), lb = ShortLength(e, b);
        n = resolvePrefix(n, la, lb);
        // Each side is cut by its own length. With a prefix of 3, "abcdef" and "abcxyz" are equal,
        // while "ab" still sorts before "abc".
        return compareBytesThenLength(a + 1, cut(la, n), b + 1, cut(lb, n), e.fIgnoreCase);
    }
    static int ShortLocalePartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = ShortLength(e, a), lb = ShortLength(e, b);
        n = resolvePrefix(n, la, lb);
        // Uses fRanks without a test: this routine is bound only when the compare code page has a
        // table and a collation is in use, and in that case the constructor has set fRanks.
        return e.fRanks->Compare(a + 1, cut(la, n), b + 1, cut(lb, n));
    }
    // Multi-byte text is cut by characters, after decoding.
    static int DecodedPartial(const E& e, const uint8_t* a, size_t la, const uint8_t* b, size_t lb,
                              int32_t n, const char16_t* aContext) {
        const TDecodedText x(*e.fCompareCP, a, la, aContext), y(*e.fCompareCP, b, lb, aContext);
        // The prefix is resolved against the decoded sizes, so here it counts UTF-16 units and not
        // stored bytes. Cutting the bytes instead could end inside a multi-byte character.
        n = resolvePrefix(n, x.size(), y.size());
        return e.fCollation->Compare(x.data(), cut(x.size(), n), y.data(), cut(y.size(), n));
    }
    static int ShortMultiBytePartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        return DecodedPartial(e, a + 1, ShortLength(e, a), b + 1, ShortLength(e, b), n,
                              u"ShortAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar");
    }
    static int NullBytesPartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = NullLength(e, a), lb = NullLength(e, b);
        n = resolvePrefix(n, la, lb);
        return compareBytesThenLength(a, cut(la, n), b, cut(lb, n), e.fIgnoreCase);
    }
    static int NullLocalePartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = NullLength(e, a), lb = NullLength(e, b);
        n = resolvePrefix(n, la, lb);
        // Cutting by bytes is enough because the constructor binds this routine only for code
        // pages that have a table. Others take NullMultiBytePartial.
        return e.fRanks->Compare(a, cut(la, n), b, cut(lb, n));
    }
    static int NullMultiBytePartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        return DecodedPartial(e, a, NullLength(e, a), b, NullLength(e, b), n,
                              u"NullAnsiStrPartialCompareKeyMBCS/MultiByteToWideChar");
    }
    static int WideBytesPartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = WideLength(e, a), lb = WideLength(e, b);
        n = resolvePrefix(n, la, lb);
        return compareUnitsThenLength(a, cut(la, n), b, cut(lb, n), e.fIgnoreCase);
    }
    static int WideLocalePartial(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        const size_t la = WideLength(e, a), lb = WideLength(e, b);
        n = resolvePrefix(n, la, lb);
        // The cut comes before the copy, so only the compared units are copied.
        const TWideText x(a, cut(la, n)), y(b, cut(lb, n));
        return e.fCollation->Compare(x.data(), x.size(), y.data(), y.size());
    }

    // ---- Field values: build both keys, then compare ----

    static int BuiltCompare(const E& e, const uint8_t* a, const uint8_t* b) {
        // Both buffers have the full part length, since every builder fills the part to its end
        // through ZeroRest.
        TKeyBuffer x(size_t(e.ckfeKeyLength)), y(size_t(e.ckfeKeyLength));
        e.BuildKey(a, x.data());
        e.BuildKey(b, y.data());
        // The bound comparison has the direction built in, so the result is not negated again for
        // a descending field.
        return e.CompareKey(x.data(), y.data());
    }
    static int BuiltPartialCompare(const E& e, const uint8_t* a, const uint8_t* b, int32_t n) {
        TKeyBuffer x(size_t(e.ckfeKeyLength)), y(size_t(e.ckfeKeyLength));
        e.BuildKey(a, x.data());
        e.BuildKey(b, y.data());
        return e.PartialCompareKey(x.data(), y.data(), n);
    }

    // ---- Building ----

    static void ZeroRest(const E& e, uint8_t* k, size_t aWritten) {
        // Zeroes the unwritten tail, so no leftover buffer content gets into a key. Builders of
        // null-terminated and wide text also depend on it for their terminator.
        if (aWritten < size_t(e.ckfeKeyLength))
            std::memset(k + aWritten, 0, size_t(e.ckfeKeyLength) - aWritten);
    }
    static void BuildCopy(const E& e, const uint8_t* f, uint8_t* k) {
        // The build length is the smaller of key and field length, so the copy stays within both.
        // A shorter field leaves a tail that is zeroed next.
        std::memcpy(k, f, size_t(e.ckfeBuildKeyLength));
        ZeroRest(e, k, size_t(e.ckfeBuildKeyLength));
    }
    static void BuildShortCopy(const E& e, const uint8_t* f, uint8_t* k) {
        // Three limits apply: the stored length, the room in the key and the room in the field. A
        // length byte of 20 with a build length of 11 and a field length of 31 gives 10, so bytes
        // 0 to 10 are written and zeroing starts at 11.
        const size_t length = std::min(
            {size_t(f[0]), size_t(e.ckfeBuildKeyLength - 1), size_t(e.ckfeFieldLength - 1)});
        k[0] = uint8_t(length);
        std::memcpy(k + 1, f + 1, length);
        ZeroRest(e, k, length + 1);
    }
    static void BuildNullCopy(const E& e, const uint8_t* f, uint8_t* k) {
        const size_t n = size_t(e.ckfeBuildKeyLength);
        std::memcpy(k, f, n);
        // Ends the text even where the copy cut it in the middle. Bytes behind an earlier
        // terminator are copied along, but the text comparisons stop at that terminator.
        k[n - 1] = 0;
        ZeroRest(e, k, n);
    }
    static void BuildWideCopy(const E& e, const uint8_t* f, uint8_t* k) {
        // Rounded down to whole units: a build length of 11 copies 10 bytes, which is 4 text units
        // and the terminator.
        const size_t n = size_t(e.ckfeBuildKeyLength) & ~size_t(1);
        std::memcpy(k, f, n);
        // With fewer than two bytes there is no last unit to clear, and the index n - 2 would wrap
        // around.
        if (n >= 2)
            k[n - 2] = k[n - 1] = 0;
        ZeroRest(e, k, n);
    }

    // The stored text through UTF-16 into the key's code page: at most the
    // key characters, never a character split, at most aRoom bytes.
    static std::string ConvertText(const E& e, const uint8_t* aText, size_t aCount, size_t aRoom) {
        const TDecodedText wide(*e.fStorageCP, aText, aCount, u"BuildKey/MultiByteToWideChar");
        const uint16_t target = e.KeyCodePage();
        // Moves a cut back by one unit if it would fall behind a high surrogate. For "a" followed
        // by a pair, a cut at 2 becomes 1, while a cut at 3 is the whole text and stays.
        auto whole = [&](size_t n) {
            // A surrogate pair is one character.
            if (n > 0 && n < wide.size() && wide.data()[n - 1] >= 0xD800 &&
                wide.data()[n - 1] <= 0xDBFF)
                --n;
            return n;
        };
        auto encode = [&](size_t n) {
            return qxWideStringToString(std::u16string_view(wide.data(), n), target);
        };
        // The key's character limit is applied to UTF-16 units, and a negative limit counts as 0.
        size_t units = whole(std::min(wide.size(), size_t(std::max(e.ckfeKeyChars, 0))));
        std::string out = encode(units);
        // Most work ends here: a search is needed only if the encoded text takes more bytes than
        // aRoom, as characters can take several bytes in the target code page.
        if (out.size() <= aRoom)
            return out;
        // The longest whole prefix that fits: found by halving.
        size_t lo = 0, hi = units;
        // Text up to lo is known to fit, and hi is the highest cut still considered. With 10
        // one-byte units and room for 7, mid runs through 5 (fits), 8 (too long), 6 and 7 (both
        // fit), and lo ends at 7. This relies on a longer prefix never encoding to fewer bytes.
        while (lo < hi) {
            const size_t mid = whole((lo + hi + 1) / 2);
            // Rounding up puts the middle above lo, but whole() can move it back onto lo when it
            // would split a pair. Without this exit lo would be assigned to itself and the loop
            // would not end.
            if (mid <= lo) {
                hi = lo;
                break;
            }
            if (encode(mid).size() <= aRoom)
                lo = mid;
            else
                hi = mid - 1;
        }
        return encode(whole(lo));
    }
    static void BuildShortConvert(const E& e, const uint8_t* f, uint8_t* k) {
        const size_t length = std::min(size_t(f[0]), size_t(e.ckfeFieldLength - 1));
        // The room is one less than the part, because the length byte takes the first position.
        const std::string text = ConvertText(e, f + 1, length, size_t(e.ckfeKeyLength - 1));
        k[0] = uint8_t(text.size());
        std::memcpy(k + 1, text.data(), text.size());
        ZeroRest(e, k, text.size() + 1);
    }
    static void BuildNullConvert(const E& e, const uint8_t* f, uint8_t* k) {
        // The whole field length is allowed here, so a text that fills the field without a
        // terminator is still read completely.
        const size_t length = boundedLength(f, size_t(e.ckfeFieldLength));
        const std::string text = ConvertText(e, f, length, size_t(e.ckfeKeyLength - 1));
        std::memcpy(k, text.data(), text.size());
        // The text has at most the key length less one byte, so at least one zero is written and
        // ends it.
        ZeroRest(e, k, text.size());
    }

    // ---- Numbers only ----

    static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
    // The digits of 8-bit text; multi-byte text is decoded first, so that no
    // byte inside a character is taken for a digit.
    static size_t Digits(const E& e, const uint8_t* aText, size_t aCount, uint8_t* aOut,
                         size_t aRoom) {
        size_t n = 0;
        // With a table, each stored byte is a character of its own and can be tested directly,
        // which saves the decoding.
        if (e.fStorageCP->table != nullptr) {
            for (size_t i = 0; i < aCount && n < aRoom; ++i)
                if (IsDigit(aText[i]))
                    aOut[n++] = aText[i];
            return n;
        }
        const TDecodedText wide(*e.fStorageCP, aText, aCount, u"BuildKey/MultiByteToWideChar");
        // Only the units for 0 to 9 pass, so the narrowing to one byte loses nothing. Other
        // characters are dropped, including digits of other scripts: "+49 (30) 12" becomes
        // "493012", and with room for 4 it becomes "4930".
        for (size_t i = 0; i < wide.size() && n < aRoom; ++i)
            if (IsDigit(wide.data()[i]))
                aOut[n++] = uint8_t(wide.data()[i]);
        return n;
    }
    static void BuildShortDigits(const E& e, const uint8_t* f, uint8_t* k) {
        const size_t length = std::min(size_t(f[0]), size_t(e.ckfeFieldLength - 1));
        // The digits go straight into the key behind the length byte, which can be set only after
        // they have been counted.
        const size_t n = Digits(e, f + 1, length, k + 1, size_t(e.ckfeKeyLength - 1));
        k[0] = uint8_t(n);
        ZeroRest(e, k, n + 1);
    }
    static void BuildNullDigits(const E& e, const uint8_t* f, uint8_t* k) {
        const size_t length = boundedLength(f, size_t(e.ckfeFieldLength));
        // One byte is held back from the room, so that ZeroRest always has a terminator to write.
        const size_t n = Digits(e, f, length, k, size_t(e.ckfeKeyLength - 1));
        ZeroRest(e, k, n);
    }
    static void BuildWideDigits(const E& e, const uint8_t* f, uint8_t* k) {
        const size_t units = boundedWideLength(f, size_t(e.ckfeFieldLength / 2));
        // Counted in units, less one for the terminator: a part of 22 bytes takes at most 10
        // digits.
        const size_t room = size_t(e.ckfeKeyLength / 2 - 1);
        size_t n = 0;
        for (size_t i = 0; i < units && n < room; ++i) {
            const char16_t c = load<char16_t>(f + 2 * i);
            if (IsDigit(c)) {
                // A digit's unit has a zero high byte, so low byte then zero is its little-endian
                // form. The digits remain text: in byte order "10" sorts before "9".
                k[2 * n] = uint8_t(c);
                k[2 * n + 1] = 0;
                ++n;
            }
        }
        ZeroRest(e, k, 2 * n);
    }
};

// ---- TqxKeyFieldEngineClass -------------------------------------------------------------

void TqxKeyFieldEngineClass::CheckValid(TqxKeyFieldDescriptor&) const {}

// ---- TqxCompositeKeyFieldEngine ---------------------------------------------------------

void TqxCompositeKeyFieldEngine::Register(const ClassRefType& aClass, std::u16string_view aName) {
    TEngineRegistry& r = engineRegistry();
    TqxPadlockGuard guard(r.lock);
    if (!r.entries)
        r.entries = std::make_unique<TqxClassEntries>();
    auto& entries = *r.entries;
    // Finds the first entry whose name is not less than the new one. That is where a duplicate
    // would stand and also where inserting keeps the list sorted.
    const auto pos = std::lower_bound(entries.begin(), entries.end(), aName,
                                      [](const TqxClassEntry& e, std::u16string_view n) {
                                          return qxCompareNamesIC(e.name, n) < 0;
                                      });
    // Names that differ only in case count as duplicates. The exception leaves the existing entry
    // in place.
    if (pos != entries.end() && qxSameNameIC(pos->name, aName))
        throw EStringListError(qxSDuplicateString);
    // The name is copied but the class is kept by address, so the class object must live as long
    // as its entry.
    entries.insert(pos, TqxClassEntry{std::u16string(aName), &aClass});
}

void TqxCompositeKeyFieldEngine::Unregister(const ClassRefType& aClass) {
    TEngineRegistry& r = engineRegistry();
    TqxPadlockGuard guard(r.lock);
    if (!r.entries)
        return;
    auto& entries = *r.entries;
    // Removes by inheritance and not by name: taking out a base class also takes out each entry
    // whose class derives from it, under whatever name it was registered.
    entries.erase(
        std::remove_if(entries.begin(), entries.end(),
                       [&](const TqxClassEntry& e) { return e.cls->InheritsFrom(aClass); }),
        entries.end());
    if (entries.empty())
        r.entries.reset();
}

std::unique_ptr<TqxCompositeKeyFieldEngine>
TqxCompositeKeyFieldEngine::CreateEngine(TqxKeyFieldDescriptor& aKeyField) {
    return engineClassFor(aKeyField).Create(aKeyField);
}

void TqxCompositeKeyFieldEngine::CheckValidBase(TqxKeyFieldDescriptor& aKeyField) {
    engineClassFor(aKeyField).CheckValid(aKeyField);
}

TqxCompositeKeyFieldEngine::TqxCompositeKeyFieldEngine(TqxKeyFieldDescriptor& aKeyField) {
    using R = TqxKeyFieldRoutines;
    // CompareNulls puts nulls first unless fInvertNull is set. The two filter settings do not
    // change the order; they make the layout's BuildKey refuse a record according to whether this
    // field is null.
    switch (aKeyField.NullBehaviour()) {
    case nbBottom:
        fInvertNull = true;
        break;
    case nbAsAscend:
        // Nulls follow the direction of the values: first when ascending, last when descending.
        fInvertNull = !aKeyField.Ascending();
        break;
    case nbFilterNull:
        fFilterNull = true;
        break;
    case nbFilterNonNull:
        fFilterNonNull = true;
        break;
    case nbTop:
        break;
    }
    fDescending = !aKeyField.Ascending();

    TqxFieldDescriptor* field = aKeyField.Field();
    if (field == nullptr)
        throw EqxCompositeKeyFieldEngineException(
            qxeInvalidDescriptorNumber, "Invalid field number: %d", aKeyField.FieldNumber());
    ckfeFieldName = field->Name();
    ckfeFieldType = field->Type();
    ckfeFieldDecPl = field->Decimals();
    ckfeFieldLength = field->Length();
    ckfeFieldOffset = field->Offset();
    ckfeFieldNumber = field->Number();
    ckfeKeyChars = aKeyField.KeyPartChars();
    ckfeKeyLength = aKeyField.KeyPartLength();
    const bool stringType = ckfeFieldType == qxtShortString || ckfeFieldType == qxtNullString ||
                            ckfeFieldType == qxtWideString;
    // A string part may be shorter or longer than its field, so its units come from the key part.
    // Other types take theirs from the field.
    ckfeKeyUnits = stringType ? ckfeKeyChars : field->Units();
    // Keeps a plain copy inside both the field and the key. The build selection further down
    // replaces this value for texts that have to be cut.
    ckfeBuildKeyLength = std::min(ckfeKeyLength, ckfeFieldLength);

    ckfeStorageCodepage = field->UsedStorageCodePage();
    ckfeLocaleDescriptor = aKeyField.UsedLocaleDescriptor();
    // Null for a key field that is not a text one. Case is then significant, and a GUID field is
    // compared by its bytes.
    const auto* textKey = dynamic_cast<const TqxTextKeyFieldDescriptor*>(&aKeyField);
    fIgnoreCase = textKey != nullptr && textKey->IgnoreCase();
    ckfeCompareFlags = fIgnoreCase ? qxNORM_IGNORECASE : 0;
    if (ckfeLocaleDescriptor != nullptr) {
        ckfeLocale = ckfeLocaleDescriptor->Locale();
        ckfeCompareCodepage = ckfeLocaleDescriptor->CompareCodePage();
        ckfeCompareFlags |= ckfeLocaleDescriptor->Flags();
        // A changed sorting version matters only for text, so other field types never report it,
        // even with a locale descriptor.
        ckfeNLSVersionChanged = qxIsTextFieldType(ckfeFieldType) &&
                                !ckfeLocaleDescriptor->GetCurrentLocaleVersionEqualToBuildVersion();
    }

    const bool wideType = ckfeFieldType == qxtWideChar || ckfeFieldType == qxtWideString;
    // A locale always means collation. Without one, 8-bit text and all non-text types use byte
    // order, while for wide text the dictionary decides, or a global setting if there is no
    // dictionary.
    if (ckfeLocale != 0) {
        ckfeUseByteOrder = false;
    } else if (wideType) {
        const TqxDataDictionary* dictionary = aKeyField.OwningDictionary();
        ckfeUseByteOrder = dictionary != nullptr ? dictionary->UseByteOrderForWideString()
                                                 : !qxDisable30900LocaleFixes();
    } else {
        ckfeUseByteOrder = true;
    }
    const bool byteText = ckfeFieldType == qxtChar || ckfeFieldType == qxtShortString ||
                          ckfeFieldType == qxtNullString;
    // Both code pages are looked up even under byte order, because building a part may still have
    // to decode the stored text.
    if (byteText) {
        fStorageCP = &qxCodePageInfo(ckfeStorageCodepage);
        fCompareCP = &qxCodePageInfo(ckfeCompareCodepage);
    }
    const bool textType = byteText || wideType;
    // Has to follow the code above that completes the locale and the compare flags, since both
    // select the collation.
    if (textType && !ckfeUseByteOrder)
        fCollation = &TqxCollation::Get(ckfeLocale, ckfeCompareFlags);
    // Ranks need a collation and a code page with a table. They stay unset for multi-byte text,
    // which is compared through CompareBytes instead.
    if (byteText && fCollation != nullptr && fCompareCP->table != nullptr)
        fRanks = &TqxCollationRanks::Get(*fCollation, *fCompareCP);

    const bool desc = fDescending;
    const bool byteOrder = ckfeUseByteOrder;
    // Binds the comparison for the field type. Types that set no partial routine here have their
    // whole part compared when a prefix is asked for.
    switch (ckfeFieldType) {
    case qxtBoolean:
        fCompareKey = R::Pick<R::Boolean>(desc);
        break;
    case qxtChar:
        fCompareKey = byteOrder ? R::Pick<R::CharBytes>(desc) : R::Pick<R::CharLocale>(desc);
        break;
    case qxtWideChar:
        fCompareKey =
            byteOrder ? R::Pick<R::WideCharBytes>(desc) : R::Pick<R::WideCharLocale>(desc);
        break;
    case qxtByte:
        fCompareKey = R::Pick<R::Number<uint8_t>>(desc);
        break;
    case qxtWord16:
        fCompareKey = R::Pick<R::Number<uint16_t>>(desc);
        break;
    case qxtWord32:
    case qxtAutoInc:
    case qxtRecRev:
        fCompareKey = R::Pick<R::Number<uint32_t>>(desc);
        break;
    case qxtInt8:
        fCompareKey = R::Pick<R::Number<int8_t>>(desc);
        break;
    case qxtInt16:
        fCompareKey = R::Pick<R::Number<int16_t>>(desc);
        break;
    case qxtInt32:
    case qxtDate:
    case qxtTime:
        fCompareKey = R::Pick<R::Number<int32_t>>(desc);
        break;
    case qxtInt64:
    // These are compared as plain 64-bit integers without conversion. That keeps their order
    // because both values come from the same field and so share one scale.
    case qxtCurrency:
    case qxtBCD:
        fCompareKey = R::Pick<R::Number<int64_t>>(desc);
        break;
    case qxtSingle:
        fCompareKey = R::Pick<R::Number<float>>(desc);
        break;
    case qxtDouble:
    case qxtDateTime:
    case qxtInterval:
        fCompareKey = R::Pick<R::Number<double>>(desc);
        break;
    case qxtExtended:
        fCompareKey = R::Pick<R::ExtendedNumber>(desc);
        break;
    case qxtFmtBCD:
        fCompareKey = R::Pick<R::FmtBcd>(desc);
        break;
    case qxtByteArray:
        fCompareKey = R::Pick<R::Bytes>(desc);
        fPartialCompareKey = R::PickPartial<R::BytesPartial>(desc);
        break;
    case qxtGuid:
        // A text key descriptor asks for the order of the printed GUID, any other for the order of
        // its bytes.
        if (textKey != nullptr) {
            fGuidCollation = &TqxCollation::Get(qxLOCALE_SYSTEM_DEFAULT, 0);
            fCompareKey = R::Pick<R::GuidText>(desc);
        } else {
            fCompareKey = R::Pick<R::Guid>(desc);
        }
        break;
    case qxtShortString:
        if (byteOrder) {
            fCompareKey = R::Pick<R::ShortBytes>(desc);
            fPartialCompareKey = R::PickPartial<R::ShortBytesPartial>(desc);
        } else {
            fCompareKey =
                fRanks != nullptr ? R::Pick<R::ShortRanked>(desc) : R::Pick<R::ShortLocale>(desc);
            // The choice depends on how a prefix can be cut: by bytes if the code page has a
            // table, otherwise by characters after decoding.
            fPartialCompareKey = fCompareCP->table == nullptr
                                     ? R::PickPartial<R::ShortMultiBytePartial>(desc)
                                     : R::PickPartial<R::ShortLocalePartial>(desc);
        }
        break;
    case qxtNullString:
        if (byteOrder) {
            fCompareKey = R::Pick<R::NullBytes>(desc);
            fPartialCompareKey = R::PickPartial<R::NullBytesPartial>(desc);
        } else {
            fCompareKey =
                fRanks != nullptr ? R::Pick<R::NullRanked>(desc) : R::Pick<R::NullLocale>(desc);
            fPartialCompareKey = fCompareCP->table == nullptr
                                     ? R::PickPartial<R::NullMultiBytePartial>(desc)
                                     : R::PickPartial<R::NullLocalePartial>(desc);
        }
        break;
    case qxtWideString:
        if (byteOrder) {
            fCompareKey = R::Pick<R::WideBytes>(desc);
            fPartialCompareKey = R::PickPartial<R::WideBytesPartial>(desc);
        } else {
            fCompareKey = R::Pick<R::WideLocale>(desc);
            fPartialCompareKey = R::PickPartial<R::WideLocalePartial>(desc);
        }
        break;
    default:
        throw EqxCompositeKeyFieldEngineException(
            qxeCapabilityNotSupported, u"FieldType not supported by TqxCompositeKeyFieldEngine");
    }

    // Told by the routine bound, so that no other comparison is taken for one.
    const struct {
        TCompareFn routine;
        int32_t bytes;
        bool isSigned;
    } integers[] = {{R::Pick<R::Number<uint8_t>>(desc), 1, false},
                    {R::Pick<R::Number<uint16_t>>(desc), 2, false},
                    {R::Pick<R::Number<uint32_t>>(desc), 4, false},
                    {R::Pick<R::Number<int8_t>>(desc), 1, true},
                    {R::Pick<R::Number<int16_t>>(desc), 2, true},
                    {R::Pick<R::Number<int32_t>>(desc), 4, true},
                    {R::Pick<R::Number<int64_t>>(desc), 8, true}};
    // The length is checked as well as the routine, so a part declared with another size is not
    // reported as an integer. An Int32 field with a 4-byte part gives 4 bytes, signed, in either
    // direction.
    for (const auto& integer : integers)
        if (fCompareKey == integer.routine && ckfeKeyLength == integer.bytes) {
            fIntegerBytes = integer.bytes;
            fIntegerSigned = integer.isSigned;
        }
    // Reports 4 or 8 for a floating-point part of the natural size. The 10-byte extended type is
    // bound to a different routine and is not matched.
    if ((fCompareKey == R::Pick<R::Number<float>>(desc) && ckfeKeyLength == int32_t(sizeof(float))) ||
        (fCompareKey == R::Pick<R::Number<double>>(desc) && ckfeKeyLength == int32_t(sizeof(double))))
        fFloatBytes = ckfeKeyLength;

    // Building: a plain copy, unless a text must be cut or converted.
    const bool agree = KeyCodePage() == ckfeStorageCodepage;
    const bool coversAllUnits = ckfeKeyChars >= field->Units();
    switch (ckfeFieldType) {
    case qxtShortString:
    case qxtNullString: {
        const bool shortString = ckfeFieldType == qxtShortString;
        // Nothing is cut or converted, so the field's bytes already have the form of a part and
        // may be compared in place if the lengths agree too.
        if (agree && coversAllUnits) {
            SetBuildKey(shortString ? &R::BuildShortCopy : &R::BuildNullCopy, true);
        } else if (agree && fStorageCP->table != nullptr) {
            // In a code page with a table a character is one byte, so the text can be cut by
            // count. The extra byte is the length byte or the terminator: a 10-character part of a
            // 30-character field gets a build length of 11.
            ckfeBuildKeyLength = ckfeKeyChars + 1;
            SetBuildKey(shortString ? &R::BuildShortCopy : &R::BuildNullCopy, false);
        } else {
            // Remaining are texts in another code page and multi-byte texts that must be cut,
            // where a byte count could split a character.
            SetBuildKey(shortString ? &R::BuildShortConvert : &R::BuildNullConvert, false);
        }
        break;
    }
    case qxtWideString:
        if (coversAllUnits) {
            SetBuildKey(&R::BuildWideCopy, true);
        } else {
            // Two bytes for each character and two for the terminator: 10 characters give 22
            // bytes, and BuildWideCopy zeroes the last two.
            ckfeBuildKeyLength = ckfeKeyChars * 2 + 2;
            SetBuildKey(&R::BuildWideCopy, false);
        }
        break;
    default:
        SetBuildKey(&R::BuildCopy, true);
        break;
    }
}

TqxCompositeKeyFieldEngine::~TqxCompositeKeyFieldEngine() = default;

void TqxCompositeKeyFieldEngine::SetBuildKey(TBuildFn aBuild, bool aKeySameAsRecordFormat) {
    fBuildKey = aBuild;
    fKeySameAsRecordFormat = aKeySameAsRecordFormat;
    // The field comparisons depend on the flag just set, so they are chosen anew each time. A
    // derived constructor that replaces the build therefore gets matching comparisons as well.
    BindFieldCompares();
}

int32_t TqxCompositeKeyFieldEngine::CopiedKeyLength() const {
    // Non-zero only if the part is one unbroken copy of the field's bytes with no zeroed tail. A
    // 4-byte integer gives 4, while a string gives 0 because its builder also sets a length or
    // terminator.
    return fBuildKey == &TqxKeyFieldRoutines::BuildCopy && ckfeBuildKeyLength == ckfeKeyLength
               ? ckfeKeyLength
               : 0;
}

void TqxCompositeKeyFieldEngine::BindFieldCompares() {
    using R = TqxKeyFieldRoutines;
    // Comparing in place needs equal lengths too, since the routines use the key length as the
    // bound for both sides. A field of 31 bytes with a part of 11 has to be built first, or
    // characters beyond the cut would affect the order.
    if (fKeySameAsRecordFormat && ckfeKeyLength == ckfeFieldLength) {
        fCompareFieldDirect = fCompareKey;
        fPartialCompareFieldDirect = fPartialCompareKey;
    } else {
        fCompareFieldDirect = &R::BuiltCompare;
        // Stays null if there is no partial routine for keys, as BuiltPartialCompare would have
        // nothing to call.
        fPartialCompareFieldDirect = fPartialCompareKey ? &R::BuiltPartialCompare : nullptr;
    }
}

TqxVariant TqxCompositeKeyFieldEngine::KeyAsVariant(const uint8_t* aKey) const {
    return qxFieldBufferToVariant(ckfeFieldType, ckfeCompareCodepage, ckfeKeyUnits, ckfeKeyLength,
                                  aKey, ckfeFieldDecPl);
}

// ---- TqxNumbersOnlyCKFE -----------------------------------------------------------------

TqxNumbersOnlyCKFE::TqxNumbersOnlyCKFE(TqxKeyFieldDescriptor& aKeyField)
    : TqxCompositeKeyFieldEngine(aKeyField) {
    using R = TqxKeyFieldRoutines;
    // The base constructor has already bound the comparisons and refused unsupported types, so
    // only the build is replaced. Passing false makes record fields compare by their extracted
    // digits and not by the stored text.
    switch (FieldType()) {
    case qxtShortString:
        SetBuildKey(&R::BuildShortDigits, false);
        break;
    case qxtNullString:
        SetBuildKey(&R::BuildNullDigits, false);
        break;
    case qxtWideString:
        SetBuildKey(&R::BuildWideDigits, false);
        break;
    default:
        // The same build, but never taken for the record's own bytes.
        SetBuildKey(&R::BuildCopy, false);
        break;
    }
}

namespace {

std::mutex gKeyFieldEnginesMutex;
bool gKeyFieldEnginesRegistered = false;

} // namespace

void qxRegisterKeyFieldEngines() {
    std::lock_guard<std::mutex> lock(gKeyFieldEnginesMutex);
    // Makes repeated calls harmless. A second Register under the same name would throw.
    if (gKeyFieldEnginesRegistered)
        return;
    TqxCompositeKeyFieldEngine::Register(TqxCompositeKeyFieldEngine::StaticClass(), u"");
    TqxCompositeKeyFieldEngine::Register(TqxNumbersOnlyCKFE::StaticClass(), u"NumbersOnly");
    gKeyFieldEnginesRegistered = true;
}

void qxUnregisterKeyFieldEngines() {
    std::lock_guard<std::mutex> lock(gKeyFieldEnginesMutex);
    if (!gKeyFieldEnginesRegistered)
        return;
    // The derived class goes first. Removing the base class then clears each entry that derives
    // from it, including engines registered elsewhere.
    TqxCompositeKeyFieldEngine::Unregister(TqxNumbersOnlyCKFE::StaticClass());
    TqxCompositeKeyFieldEngine::Unregister(TqxCompositeKeyFieldEngine::StaticClass());
    gKeyFieldEnginesRegistered = false;
}

// ---- TqxCompositeKeyLayout ---------------------------------------------------------------

TqxCompositeKeyLayout::TqxCompositeKeyLayout(TqxCompKeyDescriptor& aKey,
                                             TqxFieldsDescriptor& aFields)
    : ckFields(aFields), ckNullFlagBytes(aKey.NullFlagBytes()) {
    // Summed in 64 bits so that the limit test sees the true total. One null flag byte, a 4-byte
    // integer and an 11-byte string give the offsets 1 and 5 and a key length of 16.
    int64_t offset = ckNullFlagBytes;
    for (int32_t i = 0; i < aKey.KeyFieldCount(); ++i) {
        ckEngines.push_back(TqxCompositeKeyFieldEngine::CreateEngine(*aKey.ckdGetKeyField(i)));
        // The offset is at most INT32_MAX at this point, because the test below has passed for all
        // earlier parts, so narrowing keeps its value.
        ckPartOffsets.push_back(int32_t(offset));
        offset += ckEngines.back()->KeyLength();
        if (offset > INT32_MAX)
            throw EqxCompositeKeyFieldEngineException(qxeInvalidDescriptor,
                                                      u"Composite key is longer than 2 GB");
    }
    ckKeyLength = int32_t(offset);
    // A key without a filter leaves ckFilter null, and BuildKey then accepts each record that
    // passes the null settings of its fields.
    if (aKey.Filter() != nullptr) {
        ckFilter = TqxBaseFilterEngine::CreateFor(*aKey.Filter(), &aFields);
        ckFilter->ActivateFilter(0);
    }
}

TqxCompositeKeyLayout::~TqxCompositeKeyLayout() = default;

bool TqxCompositeKeyLayout::NLSVersionChanged() const {
    return std::any_of(ckEngines.begin(), ckEngines.end(),
                       [](const auto& e) { return e->NLSVersionChanged(); });
}

void TqxCompositeKeyLayout::InitKey(uint8_t* aKey) const {
    // The order matters: the whole key is cleared first and then all null bits are set. Every
    // field thus starts as null with a zeroed part.
    std::memset(aKey, 0, size_t(ckKeyLength));
    std::memset(aKey, 255, size_t(ckNullFlagBytes));
}

bool TqxCompositeKeyLayout::IsNull(const uint8_t* aKey, int32_t aPosition) const {
    // Eight fields share a byte, lowest bit first: position 10 is bit 2 of byte 1. A key without
    // flag bytes never reports a null.
    return ckNullFlagBytes > 0 && ((aKey[aPosition >> 3] >> (aPosition & 7)) & 1) != 0;
}

bool TqxCompositeKeyLayout::BuildKey(const uint8_t* aRecord, uint8_t* aKey,
                                     bool aUnconditional) const {
    InitKey(aKey);
    for (size_t i = 0; i < ckEngines.size(); ++i) {
        const TqxCompositeKeyFieldEngine& engine = *ckEngines[i];
        const bool isNull = ckFields.IsRecordFieldNullFast(engine.FieldNumber(), aRecord);
        // Returning here leaves the key partly built, so after false its content must not be used.
        // An unconditional build ignores both settings.
        if (!aUnconditional && (isNull ? engine.FilterNull() : engine.FilterNonNull()))
            return false;
        // A null field keeps its set bit and its zeroed part, so whatever the record holds at that
        // place does not get into the key.
        if (isNull)
            continue;
        engine.BuildKey(aRecord + engine.FieldOffset(), aKey + ckPartOffsets[i]);
        // Clears the bit that InitKey set. For field 10 this is byte 1 and the mask ~4.
        if (ckNullFlagBytes > 0)
            aKey[i >> 3] &= uint8_t(~(1u << (i & 7)));
    }
    // The filter is asked last and tests the record, not the key. By then the key is complete,
    // even if the result is false.
    return aUnconditional || !ckFilter || ckFilter->MatchesBuffer(aRecord);
}

int TqxCompositeKeyLayout::CompareNulls(const uint8_t* aA, const uint8_t* aB, int32_t aPosition,
                                        bool& aDone) const {
    const bool nullA = IsNull(aA, aPosition), nullB = IsNull(aB, aPosition);
    // Tells the caller that nulls have settled this field and that its values must not be
    // compared. Two nulls give 0 with aDone set, so the caller goes on to the next field.
    aDone = nullA || nullB;
    if (!aDone || (nullA && nullB))
        return 0;
    // The field's direction is not applied here. Its effect on nulls is already contained in
    // InvertNull.
    const int r = nullA ? -1 : 1;
    return ckEngines[size_t(aPosition)]->InvertNull() ? -r : r;
}

int TqxCompositeKeyLayout::CompareKeys(const uint8_t* aA, const uint8_t* aB) const {
    for (int32_t i = 0; i < FieldCount(); ++i) {
        bool done;
        int r = CompareNulls(aA, aB, i, done);
        if (!done)
            r = ckEngines[size_t(i)]->CompareKey(aA + ckPartOffsets[size_t(i)],
                                                 aB + ckPartOffsets[size_t(i)]);
        // The first field that differs decides. Later parts only matter while all earlier ones are
        // equal.
        if (r != 0)
            return r;
    }
    return 0;
}

int TqxCompositeKeyLayout::CompareRecords(const uint8_t* aA, const uint8_t* aB,
                                          int32_t aFields) const {
    // aFields must not exceed the number of engines, since it is used as given. A smaller value
    // compares only the leading fields.
    for (int32_t i = 0; i < aFields; ++i) {
        const TqxCompositeKeyFieldEngine& engine = *ckEngines[size_t(i)];
        // Nulls are looked up only if the key has flag bytes, in line with IsNull, which reports
        // none for keys without them.
        if (ckNullFlagBytes > 0) {
            const bool nullA = ckFields.IsRecordFieldNullFast(engine.FieldNumber(), aA);
            const bool nullB = ckFields.IsRecordFieldNullFast(engine.FieldNumber(), aB);
            if (nullA || nullB) {
                if (nullA && nullB)
                    continue;
                // Has to give the same order as CompareNulls, so that records sort as their keys
                // do: a null comes first unless the engine inverts it.
                const int nullFirst = engine.InvertNull() ? 1 : -1;
                return nullA ? nullFirst : -nullFirst;
            }
        }
        const int32_t at = engine.FieldOffset();
        if (const int r = engine.CompareFieldDirect(aA + at, aB + at); r != 0)
            return r;
    }
    return 0;
}

int TqxCompositeKeyLayout::PartialCompareKeys(const uint8_t* aA, const uint8_t* aB, int32_t aFields,
                                              int32_t aPrefix) const {
    // Out-of-range counts are accepted: a negative one compares no whole field and a large one all
    // of them.
    const int32_t whole = std::clamp(aFields, 0, FieldCount());
    for (int32_t i = 0; i < whole; ++i) {
        bool done;
        int r = CompareNulls(aA, aB, i, done);
        if (!done)
            r = ckEngines[size_t(i)]->CompareKey(aA + ckPartOffsets[size_t(i)],
                                                 aB + ckPartOffsets[size_t(i)]);
        if (r != 0)
            return r;
    }
    // Without a positive prefix, or with no field left to apply it to, the keys count as equal as
    // soon as their whole fields are.
    if (aPrefix <= 0 || whole >= FieldCount())
        return 0;
    bool done;
    const int r = CompareNulls(aA, aB, whole, done);
    // A null on either side settles the prefix field, as a null part holds only zeros and no text.
    if (done)
        return r;
    const TqxCompositeKeyFieldEngine& engine = *ckEngines[size_t(whole)];
    const uint8_t* a = aA + ckPartOffsets[size_t(whole)];
    const uint8_t* b = aB + ckPartOffsets[size_t(whole)];
    // Types without prefixes, such as integers, are compared in full here, so a positive prefix
    // acts like one more whole field.
    return engine.HasPartialCompareKey() ? engine.PartialCompareKey(a, b, aPrefix)
                                         : engine.CompareKey(a, b);
}
