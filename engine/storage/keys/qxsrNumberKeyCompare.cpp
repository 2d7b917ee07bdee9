/*
 * Copies a composite key engine's part layout into a small table once, so that whole keys can then
 * be compared from that table alone. For reads kind, offset, direction and null side of each part
 * and gives up at the first one it cannot express. The inline Compare settles part 0 and hands a
 * tie, or a null in part 0, to CompareFrom, which walks on until a part differs.
 */
#include "engine/storage/keys/qxsrNumberKeyCompare.h"

#include <typeinfo>

#include "engine/sd/keys/qxsdKeyFieldEngine.h"
#include "engine/storage/keys/qxsrIntegerKeyCompare.h"
#include "engine/storage/keys/qxsrKeyEngine.h"

// The integer kinds are those of the one-integer comparison, in its order.
static_assert(int(TqxIntegerKeyCompare::kS8) == 0 && int(TqxIntegerKeyCompare::kS64) == 6);

std::optional<TqxNumberKeyCompare> TqxNumberKeyCompare::For(const TqxBaseKeyEngine& aEngine) {
    // A class derived further may compare otherwise.
    if (typeid(aEngine) != typeid(TqxCompKeyEngine) &&
        typeid(aEngine) != typeid(TqxNoNullCompKeyEngine))
        return std::nullopt;
    const auto& engine = static_cast<const TqxCompKeyEngine&>(aEngine);
    const int32_t count = engine.KeyFieldCount();
    if (count < 1 || uint32_t(count) > kMaxParts)
        return std::nullopt;
    TqxNumberKeyCompare compare;
    compare.count_ = uint32_t(count);
    compare.nullFlags_ = engine.HasNullFlags();
    // The flag bytes come first, one bit a part.
    const int32_t firstPart = compare.nullFlags_ ? (count + 7) / 8 : 0;
    for (int32_t i = 0; i < count; ++i) {
        const TqxCompositeKeyFieldEngine& field = engine.GetKeyFieldEngine(i);
        TPart& part = compare.parts_[size_t(i)];
        int32_t bytes = field.IntegerPartBytes();
        if (bytes != 0) {
            const auto kind = TqxIntegerKeyCompare::KindOf(bytes, field.IntegerPartSigned());
            if (!kind)
                return std::nullopt;
            part.kind = TKind(*kind);
        } else {
            bytes = field.FloatPartBytes();
            if (bytes == 4)
                part.kind = kF32;
            else if (bytes == 8)
                part.kind = kF64;
            else
                return std::nullopt;
        }
        const int32_t offset = engine.PartOffset(i);
        // A part may not overlap the flag byte or run past the key, and its offset must fit the 16
        // bits stored. With a 12-byte key, an 8-byte part at 4 passes (4 + 8 = 12), one at 5 is
        // refused.
        if (offset < firstPart || offset + bytes > aEngine.KeyLength() || offset > 0xFFFF)
            return std::nullopt;
        part.offset = uint16_t(offset);
        part.descending = field.Descending();
        part.nullOrder = field.InvertNull() ? 1 : -1;
    }
    return compare;
}

int TqxNumberKeyCompare::CompareFrom(uint32_t aFirst, const uint8_t* aA, const uint8_t* aB) const {
    for (uint32_t i = aFirst; i < count_; ++i) {
        const TPart& part = parts_[i];
        if (nullFlags_) {
            const unsigned bit = 1u << (i & 7);
            const unsigned nullA = aA[i >> 3] & bit, nullB = aB[i >> 3] & bit;
            if (nullA | nullB) {
                if (nullA & nullB)
                    continue;
                // The null side is already final, so the descending flag is not applied to it;
                // negating it when only B is null keeps swapped arguments antisymmetric.
                return nullA ? part.nullOrder : -part.nullOrder;
            }
        }
        const int r = ComparePart(part.kind, aA + part.offset, aB + part.offset);
        if (r != 0)
            return part.descending ? -r : r;
    }
    return 0;
}
