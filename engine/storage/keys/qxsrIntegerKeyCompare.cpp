#include "engine/storage/keys/qxsrIntegerKeyCompare.h"

#include <bit>
#include <type_traits>
#include <typeinfo>

#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

std::optional<TqxIntegerKeyCompare> TqxIntegerKeyCompare::For(const TqxBaseKeyEngine& aEngine) {
    // A record-number key is its signed 64-bit little-endian reference,
    // compared whole (its field count and partial length ignored): the
    // host's own integer where the host is little-endian.
    if (typeid(aEngine) == typeid(TqxRefKeyEngine)) {
        if (std::endian::native != std::endian::little || aEngine.KeyLength() != 8)
            return std::nullopt;
        TqxIntegerKeyCompare compare;
        compare.kind_ = kS64;
        return compare;
    }
    // A class derived further may compare otherwise.
    if (typeid(aEngine) != typeid(TqxCompKeyEngine) &&
        typeid(aEngine) != typeid(TqxNoNullCompKeyEngine))
        return std::nullopt;
    const auto& engine = static_cast<const TqxCompKeyEngine&>(aEngine);
    if (engine.KeyFieldCount() != 1)
        return std::nullopt;
    const TqxCompositeKeyFieldEngine& field = engine.GetKeyFieldEngine(0);
    const int32_t bytes = field.IntegerPartBytes();
    const bool isSigned = field.IntegerPartSigned();
    const int32_t offset = engine.PartOffset(0);
    if (bytes == 0 || offset < 0 || offset > 1 || offset + bytes > aEngine.KeyLength())
        return std::nullopt;
    const std::optional<TKind> kind = KindOf(bytes, isSigned);
    if (!kind)
        return std::nullopt;
    TqxIntegerKeyCompare compare;
    compare.kind_ = *kind;
    compare.offset_ = uint8_t(offset);
    compare.nullFlag_ = engine.HasNullFlags();
    // One field's flags take one byte, before the part.
    if (compare.nullFlag_ != (offset == 1))
        return std::nullopt;
    compare.descending_ = field.Descending();
    compare.nullOrder_ = field.InvertNull() ? 1 : -1;
    return compare;
}

std::optional<TqxIntegerKeyCompare::TKind> TqxIntegerKeyCompare::KindOf(int32_t aBytes,
                                                                       bool aSigned) {
    switch (aBytes) {
    case 1:
        return aSigned ? kS8 : kU8;
    case 2:
        return aSigned ? kS16 : kU16;
    case 4:
        return aSigned ? kS32 : kU32;
    case 8:
        if (aSigned)
            return kS64;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The loop of Find for one kind of part and direction: the part read as
// the type it is stored in, with no choice of kind or direction at every
// probe. It looks for the first slot whose key is not before the value;
// each probe picks its half by a move rather than a jump, which the
// processor would guess wrong half of the time. The keys of a node rise
// strictly, so that slot holds the value when any slot does.
template <class T, bool NullFlag, bool Descending>
int32_t TqxIntegerKeyCompare::FindAs(int64_t aValue, const uint8_t* aKeys, uint32_t aStride,
                                     int32_t aLow, int32_t aHigh, uint32_t aWindowBytes,
                                     bool& aEqual) const {
    // A stored null comes before every value when nulls go first.
    const bool nullBefore = nullOrder_ < 0;
    const uint8_t* parts = aKeys + offset_;
    const auto valueAt = [&](int32_t aSlot) { return Load<T>(parts + uint32_t(aSlot) * aStride); };
    const auto isNull = [&](int32_t aSlot) { return SlotNull<NullFlag>(aKeys, aStride, aSlot); };
    // The key of aSlot comes before the value.
    const auto before = [&](int32_t aSlot) {
        const int64_t b = valueAt(aSlot);
        const bool less = Descending ? b > aValue : b < aValue;
        return isNull(aSlot) ? nullBefore : less;
    };
    aEqual = false;
    if (aLow > aHigh)
        return aLow;
    // The slot sought lies from base to base + count.
    int32_t base = aLow;
    int32_t count = aHigh - aLow + 1;
    bool windowAsked = false;
    while (count > 1) {
        // Once the keys left lie within the window, all their lines are
        // asked for at once.
        if (!windowAsked && uint32_t(count) * aStride <= aWindowBytes) {
            const uint8_t* end = aKeys + uint32_t(base + count) * aStride;
            for (const uint8_t* line = aKeys + uint32_t(base) * aStride; line < end; line += 64)
                __builtin_prefetch(line);
            __builtin_prefetch(end - 1);
            windowAsked = true;
        }
        const int32_t half = count / 2;
        base = before(base + half) ? base + half : base;
        count -= half;
    }
    if (before(base))
        ++base;
    aEqual = base <= aHigh && !isNull(base) && valueAt(base) == aValue;
    return base;
}

// The loop of FirstNotRising (FirstNotFalling with Falling) for one kind
// of part and direction, as FindAs is Find's.
template <class T, bool NullFlag, bool Descending, bool Falling>
int32_t TqxIntegerKeyCompare::FirstNotRisingAs(const uint8_t* aKeys, uint32_t aStride,
                                               int32_t aCount) const {
    const uint8_t* parts = aKeys + offset_;
    const auto valueAt = [&](int32_t aSlot) { return Load<T>(parts + uint32_t(aSlot) * aStride); };
    const auto isNull = [&](int32_t aSlot) { return SlotNull<NullFlag>(aKeys, aStride, aSlot); };
    if (aCount <= 0)
        return aCount;
    int64_t before = valueAt(0);
    bool beforeNull = isNull(0);
    for (int32_t i = 1; i < aCount; ++i) {
        const int64_t value = valueAt(i);
        const bool null = isNull(i);
        if (NullFlag && (beforeNull || null)) {
            // Compare(before, this) as it answers for a null.
            const int c = beforeNull && null ? 0 : beforeNull ? nullOrder_ : -nullOrder_;
            if (Falling ? c <= 0 : c >= 0)
                return i;
        } else if (Descending != Falling ? value >= before : value <= before) {
            return i;
        }
        before = value;
        beforeNull = null;
    }
    return aCount;
}

template <class F>
auto TqxIntegerKeyCompare::Dispatch(F&& aCall) const {
    const auto as = [&](auto aType) {
        using TTrue = std::bool_constant<true>;
        using TFalse = std::bool_constant<false>;
        if (descending_)
            return nullFlag_ ? aCall(aType, TTrue{}, TTrue{}) : aCall(aType, TFalse{}, TTrue{});
        return nullFlag_ ? aCall(aType, TTrue{}, TFalse{}) : aCall(aType, TFalse{}, TFalse{});
    };
    switch (kind_) {
    case kS8:
        return as(int8_t{});
    case kU8:
        return as(uint8_t{});
    case kS16:
        return as(int16_t{});
    case kU16:
        return as(uint16_t{});
    case kS32:
        return as(int32_t{});
    case kU32:
        return as(uint32_t{});
    default:
        return as(int64_t{});
    }
}

int32_t TqxIntegerKeyCompare::FirstNotRising(const uint8_t* aKeys, uint32_t aStride,
                                             int32_t aCount) const {
    return Dispatch([&](auto aType, auto aNull, auto aDescending) {
        return FirstNotRisingAs<decltype(aType), decltype(aNull)::value,
                                decltype(aDescending)::value, false>(aKeys, aStride, aCount);
    });
}

int32_t TqxIntegerKeyCompare::FirstNotFalling(const uint8_t* aKeys, uint32_t aStride,
                                              int32_t aCount) const {
    return Dispatch([&](auto aType, auto aNull, auto aDescending) {
        return FirstNotRisingAs<decltype(aType), decltype(aNull)::value,
                                decltype(aDescending)::value, true>(aKeys, aStride, aCount);
    });
}

int32_t TqxIntegerKeyCompare::Find(const TSought& aSought, const uint8_t* aKeys, uint32_t aStride,
                                   int32_t aLow, int32_t aHigh, uint32_t aWindowBytes,
                                   bool& aEqual) const {
    const int64_t v = aSought.value;
    return Dispatch([&](auto aType, auto aNull, auto aDescending) {
        return FindAs<decltype(aType), decltype(aNull)::value, decltype(aDescending)::value>(
            v, aKeys, aStride, aLow, aHigh, aWindowBytes, aEqual);
    });
}
