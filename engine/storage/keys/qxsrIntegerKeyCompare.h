// Whole keys of one integer key field, compared as the composite key engine
// compares them: the null flag first (two nulls equal, a lone null on the
// field's side for nulls), then the part's value in the field's direction.
// The engine walks its fields and calls the part's bound routine through a
// pointer for every probe of a node; an index whose keys are one integer
// (an identity, a number) compares here inline instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

class TqxBaseKeyEngine;

class TqxIntegerKeyCompare {
public:
    // The comparison of aEngine's whole keys when they are one integer part
    // of a composite key engine (the plain or the no-null one) whose field
    // compares as a plain integer, or the record numbers of a record-number
    // key engine; nothing for any other engine.
    static std::optional<TqxIntegerKeyCompare> For(const TqxBaseKeyEngine& aEngine);

    // The kinds of part; the kind of a part of aBytes bytes, signed or not,
    // that compares as a plain integer (none for a width without one).
    enum TKind : uint8_t { kS8, kU8, kS16, kU16, kS32, kU32, kS64 };
    static std::optional<TKind> KindOf(int32_t aBytes, bool aSigned);

    // -1, 0 or 1 as the engine's CompareKey(aA, aB) answers.
    int Compare(const uint8_t* aA, const uint8_t* aB) const {
        if (nullFlag_) {
            const unsigned nullA = aA[0] & 1u, nullB = aB[0] & 1u;
            if (nullA | nullB) {
                if (nullA & nullB)
                    return 0;
                return nullA ? nullOrder_ : -nullOrder_;
            }
        }
        const int64_t a = Value(aA + offset_), b = Value(aB + offset_);
        const int r = a < b ? -1 : (b < a ? 1 : 0);
        return descending_ ? -r : r;
    }

    // A key a search compares with many stored keys, read once.
    struct TSought {
        int64_t value;
        bool null;
    };
    TSought Sought(const uint8_t* aKey) const {
        return {Value(aKey + offset_), nullFlag_ && (aKey[0] & 1u) != 0};
    }
    // Compare(aKey, aB) for the key aKey that aSought was read from.
    int Compare(const TSought& aSought, const uint8_t* aB) const {
        if (nullFlag_) {
            const bool nullB = (aB[0] & 1u) != 0;
            if (aSought.null || nullB) {
                if (aSought.null && nullB)
                    return 0;
                return aSought.null ? nullOrder_ : -nullOrder_;
            }
        }
        const int64_t b = Value(aB + offset_);
        const int r = aSought.value < b ? -1 : (b < aSought.value ? 1 : 0);
        return descending_ ? -r : r;
    }

    // A binary search of aSought among the keys from slot aLow to aHigh of
    // a node, aStride bytes apart from aKeys, rising in this order: the slot
    // of a key that compares equal (aEqual set), else the slot where aSought
    // would go (aEqual clear). Once the keys left lie within aWindowBytes,
    // all their lines are asked for at once, so that the probes after that
    // wait for none. aSought must not be null.
    int32_t Find(const TSought& aSought, const uint8_t* aKeys, uint32_t aStride, int32_t aLow,
                 int32_t aHigh, uint32_t aWindowBytes, bool& aEqual) const;

    // The first of aCount keys, aStride bytes apart from aKeys, that does
    // not come after the key before it (Compare answers 0 or more for the
    // two), from 1; aCount when each comes after the one before. Each key is
    // read once.
    int32_t FirstNotRising(const uint8_t* aKeys, uint32_t aStride, int32_t aCount) const;
    // The same for keys each of which comes before the one before it
    // (Compare answers 0 or less for the first that does not).
    int32_t FirstNotFalling(const uint8_t* aKeys, uint32_t aStride, int32_t aCount) const;

private:
    template <class T, bool NullFlag, bool Descending, bool Falling>
    int32_t FirstNotRisingAs(const uint8_t* aKeys, uint32_t aStride, int32_t aCount) const;
    template <class T, bool NullFlag, bool Descending>
    int32_t FindAs(int64_t aValue, const uint8_t* aKeys, uint32_t aStride, int32_t aLow,
                   int32_t aHigh, uint32_t aWindowBytes, bool& aEqual) const;

    // Calls aCall(T{}, null flag, descending) with the key part's integer type
    // and this order's two switches as compile-time constants
    // (std::bool_constant), for the searches made once for each.
    template <class F>
    auto Dispatch(F&& aCall) const;


    TqxIntegerKeyCompare() = default;

    template <class T>
    static int64_t Load(const uint8_t* aPart) {
        T v;
        std::memcpy(&v, aPart, sizeof v);
        return int64_t(v);
    }
    // Whether the key of aSlot, aStride bytes apart from aKeys, is null.
    template <bool NullFlag>
    static bool SlotNull(const uint8_t* aKeys, uint32_t aStride, int32_t aSlot) {
        return NullFlag && (aKeys[uint32_t(aSlot) * aStride] & 1u) != 0;
    }
    // Every kind widened to 64 bits keeps its order.
    int64_t Value(const uint8_t* aPart) const {
        switch (kind_) {
        case kS8:
            return Load<int8_t>(aPart);
        case kU8:
            return Load<uint8_t>(aPart);
        case kS16:
            return Load<int16_t>(aPart);
        case kU16:
            return Load<uint16_t>(aPart);
        case kS32:
            return Load<int32_t>(aPart);
        case kU32:
            return Load<uint32_t>(aPart);
        default:
            return Load<int64_t>(aPart);
        }
    }

    TKind kind_ = kS32;
    // Where the part starts in the key, in bytes (after the flag byte).
    uint8_t offset_ = 0;
    // The key starts with a flag byte whose bit 0 marks the field null.
    bool nullFlag_ = false;
    bool descending_ = false;
    // What a lone null answers against a value: -1 first, 1 last.
    int nullOrder_ = -1;
};
