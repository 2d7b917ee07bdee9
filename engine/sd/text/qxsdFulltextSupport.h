// What the full-text units share inside the library: stream checks, class
// lookups, the name rule and the hubs' common work. Not for other units.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/text/qxsdFulltextItems.h"
#include "engine/sd/descriptors/qxsdItemLists.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace qx_fulltext {

inline constexpr std::u16string_view kDefaultName = u"Default";

inline void readVersion1(TqxReader& aReader) {
    if (aReader.ReadInteger() != 1)
        qxRaiseIncompatibleStream();
}

// A stream that ends early or holds a value of another type is damaged data
// of the dictionary, not a failure of the stream itself.
template <class F>
void readGuarded(F&& aRead) {
    try {
        aRead();
    } catch (const EFilerError&) {
        qxRaiseIncompatibleStream();
    }
}

// The class, which must be a concrete member of Root's family; nullptr gives
// aDefault.
template <class Root>
const typename Root::ClassRefType& resolveClass(const TqxClass* aClass,
                                                const typename Root::ClassRefType& aDefault,
                                                std::u16string_view aKind) {
    if (aClass == nullptr)
        return aDefault;
    const auto* cls = dynamic_cast<const typename Root::ClassRefType*>(aClass);
    if (cls == nullptr || !cls->InheritsFrom(Root::StaticClass()) || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, aClass->ClassName());
    return *cls;
}

// The class a stream names, looked up in Root's family.
template <class Root>
const typename Root::ClassRefType& readClass(TqxReader& aReader, std::u16string_view aKind) {
    const std::u16string name = aReader.ReadString();
    const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        qxRaiseClassNotSupported(aKind, name);
    return *cls;
}

inline void checkItemName(std::u16string_view aName) {
    if (const uint32_t code = qxCheckIdentifier(aName, qxeInvalidName, false, true))
        throw EqxBaseFulltextDictionaryItemException(code);
}

template <class T>
bool samePart(const T* a, const T* b) {
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->IsEqual(*b);
}

[[noreturn]] inline void refuseIndexRemoval(TqxDictionaryItem& aItem, int32_t aNumber) {
    std::u16string name = qxIntToStr(aNumber);
    if (const auto* indices = aItem.FindRelated<TqxMainIndicesDescriptor>())
        if (aNumber < indices->IndexCount())
            name = indices->Index(aNumber)->Name();
    throw EqxBaseFulltextDictionaryItemException(
        qxeObjectInUse, "Cannot remove index %s because it is still referenced by a fulltext index",
        name);
}

// The locale and flags a token key takes from an item's used locale.
inline void usedLocaleOf(TqxLocalizedDictionaryItem& aItem, uint32_t& aLocale, uint32_t& aFlags) {
    const TqxLocaleDescriptor* locale = aItem.UsedLocaleDescriptor();
    aLocale = locale != nullptr ? locale->Locale() : 0;
    aFlags = locale != nullptr ? locale->Flags() : 0;
}

inline const std::u16string& noName() {
    static const std::u16string empty;
    return empty;
}

inline int32_t tokenKeyLength(int32_t aMaxTokenSize, int32_t aLess) {
    const int64_t length = 2 * int64_t(aMaxTokenSize) + 6 - aLess;
    return int32_t(std::clamp<int64_t>(length, 0, INT32_MAX));
}

} // namespace qx_fulltext
