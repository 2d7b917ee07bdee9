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
