#include "engine/storage/keys/qxsrIntegerKeyCompare.h"

#include <bit>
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
    TqxIntegerKeyCompare compare;
    switch (bytes) {
    case 1:
        compare.kind_ = isSigned ? kS8 : kU8;
        break;
    case 2:
        compare.kind_ = isSigned ? kS16 : kU16;
        break;
    case 4:
        compare.kind_ = isSigned ? kS32 : kU32;
        break;
    case 8:
        if (!isSigned)
            return std::nullopt;
        compare.kind_ = kS64;
        break;
    default:
        return std::nullopt;
    }
    compare.offset_ = uint8_t(offset);
    compare.nullFlag_ = engine.HasNullFlags();
    // One field's flags take one byte, before the part.
    if (compare.nullFlag_ != (offset == 1))
        return std::nullopt;
    compare.descending_ = field.Descending();
    compare.nullOrder_ = field.InvertNull() ? 1 : -1;
    return compare;
}

// The loop of Find for one kind of part: the part read as the type it is
// stored in, with no choice of kind at every probe.
template <class T, bool NullFlag>
int32_t TqxIntegerKeyCompare::FindAs(int64_t aValue, const uint8_t* aKeys, uint32_t aStride,
                                     int32_t aLow, int32_t aHigh, uint32_t aWindowBytes,
                                     bool& aEqual) const {
    // A stored null against the value sought.
    const int againstNull = -nullOrder_;
    const bool descending = descending_;
    const uint8_t* parts = aKeys + offset_;
    const auto probe = [&](int32_t aSlot) {
        const uint32_t at = uint32_t(aSlot) * aStride;
        if (NullFlag && (aKeys[at] & 1u) != 0)
            return againstNull;
        T v;
        std::memcpy(&v, parts + at, sizeof v);
        const int64_t b = int64_t(v);
        const int c = (aValue > b) - (aValue < b);
        return descending ? -c : c;
    };
    // One probe of the middle: true when it holds the value (aLow then
    // names its slot), else the half that cannot hold it left out.
    const auto halve = [&] {
        const int32_t middle = (aLow + aHigh) / 2;
        const int c = probe(middle);
        if (c == 0) {
            aLow = middle;
            return true;
        }
        if (c < 0)
            aHigh = middle - 1;
        else
            aLow = middle + 1;
        return false;
    };
    aEqual = false;
    // Wide: a probe at a time; then the rest asked for at once.
    while (aLow <= aHigh && uint32_t(aHigh - aLow + 1) * aStride > aWindowBytes)
        if (halve()) {
            aEqual = true;
            return aLow;
        }
    if (aLow > aHigh)
        return aLow;
    const uint8_t* end = aKeys + uint32_t(aHigh + 1) * aStride;
    for (const uint8_t* line = aKeys + uint32_t(aLow) * aStride; line < end; line += 64)
        __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
    while (aLow <= aHigh)
        if (halve()) {
            aEqual = true;
            return aLow;
        }
    return aLow;
}

int32_t TqxIntegerKeyCompare::Find(const TSought& aSought, const uint8_t* aKeys, uint32_t aStride,
                                   int32_t aLow, int32_t aHigh, uint32_t aWindowBytes,
                                   bool& aEqual) const {
    const auto find = [&](auto aType) {
        using T = decltype(aType);
        const int64_t v = aSought.value;
        return nullFlag_ ? FindAs<T, true>(v, aKeys, aStride, aLow, aHigh, aWindowBytes, aEqual)
                         : FindAs<T, false>(v, aKeys, aStride, aLow, aHigh, aWindowBytes, aEqual);
    };
    switch (kind_) {
    case kS8:
        return find(int8_t{});
    case kU8:
        return find(uint8_t{});
    case kS16:
        return find(int16_t{});
    case kU16:
        return find(uint16_t{});
    case kS32:
        return find(int32_t{});
    case kU32:
        return find(uint32_t{});
    default:
        return find(int64_t{});
    }
}
