// Whole keys whose parts are all numbers (integers and floating point, up to
// eight of them), compared as the composite key engine compares them: part
// by part, the null flags first (two nulls equal, a lone null on the field's
// side for nulls), then the part's value in the field's direction. The
// engine calls each part's bound routine through a pointer; the sort of a
// bulk build compares its millions of pairs here inline instead (the keys of
// an ORDER BY on numbers and an identity, say).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

class TqxBaseKeyEngine;

class TqxNumberKeyCompare {
public:
    // The comparison of aEngine's whole keys when aEngine is the plain or the
    // no-null composite key engine and each of its parts compares as a plain
    // number of its width; nothing for any other engine.
    static std::optional<TqxNumberKeyCompare> For(const TqxBaseKeyEngine& aEngine);

    // -1, 0 or 1 as the engine's CompareKey(aA, aB) answers. Inline for the
    // first part, which decides most pairs of a sort.
    [[gnu::always_inline]] int Compare(const uint8_t* aA, const uint8_t* aB) const {
        if (!nullFlags_ || ((aA[0] | aB[0]) & 1u) == 0) {
            const TPart& part = parts_[0];
            const int r = ComparePart(part.kind, aA + part.offset, aB + part.offset);
            if (r != 0)
                return part.descending ? -r : r;
            return count_ > 1 ? CompareFrom(1, aA, aB) : 0;
        }
        return CompareFrom(0, aA, aB);
    }

private:
    // The integer kinds as TqxIntegerKeyCompare::TKind has them, then the two
    // floating-point ones.
    enum TKind : uint8_t { kS8, kU8, kS16, kU16, kS32, kU32, kS64, kF32, kF64 };
    struct TPart {
        TKind kind = kS32;
        bool descending = false;
        // What a lone null answers against a value: -1 first, 1 last.
        int8_t nullOrder = -1;
        // Where the part starts in the key, in bytes.
        uint16_t offset = 0;
    };
    static constexpr uint32_t kMaxParts = 8;

    TqxNumberKeyCompare() = default;
    // Compare from part aFirst on, the parts before it equal.
    int CompareFrom(uint32_t aFirst, const uint8_t* aA, const uint8_t* aB) const;

    template <class T>
    static T Load(const uint8_t* aPart) {
        T v;
        std::memcpy(&v, aPart, sizeof v);
        return v;
    }
    // As the routines compare: below, above, else equal (so a NaN ties with
    // anything, as there).
    template <class T>
    static int ThreeWay(T aA, T aB) {
        return aA < aB ? -1 : (aB < aA ? 1 : 0);
    }
    template <class T>
    static int CompareAs(const uint8_t* aA, const uint8_t* aB) {
        return ThreeWay(Load<T>(aA), Load<T>(aB));
    }
    static int ComparePart(TKind aKind, const uint8_t* aA, const uint8_t* aB) {
        switch (aKind) {
        case kS8:
            return CompareAs<int8_t>(aA, aB);
        case kU8:
            return CompareAs<uint8_t>(aA, aB);
        case kS16:
            return CompareAs<int16_t>(aA, aB);
        case kU16:
            return CompareAs<uint16_t>(aA, aB);
        case kS32:
            return CompareAs<int32_t>(aA, aB);
        case kU32:
            return CompareAs<uint32_t>(aA, aB);
        case kS64:
            return CompareAs<int64_t>(aA, aB);
        case kF32:
            return CompareAs<float>(aA, aB);
        default:
            return CompareAs<double>(aA, aB);
        }
    }

    std::array<TPart, kMaxParts> parts_{};
    uint32_t count_ = 0;
    // The key starts with the flag bytes, bit i of byte i / 8 marking part i
    // null.
    bool nullFlags_ = false;
};
