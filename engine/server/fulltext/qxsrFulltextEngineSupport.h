// What the full-text table and cursor engine units share: finding a family's
// class by name, checked casts and the hubs' member lists. Not for other
// units.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"

namespace qx_fulltext_engines {

// The concrete class registered in Root's family for aObject's class name
// with every aFrom replaced by aTo; 15503 "Unknown <kind> engine" as E when
// there is none.
template <class Root, class E>
const typename Root::ClassRefType& classFor(const TqxPersistent& aObject, std::u16string_view aFrom,
                                            std::u16string_view aTo) {
    const std::u16string name = qxFulltextEngineClassName(aObject.ClassName(), aFrom, aTo);
    const auto* cls = TqxBaseRegisterableEngine::FindEngineClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        throw E(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"", Root::kFamilyWord, name);
    return *cls;
}

// EInvalidCast when aObject is not a T.
template <class T, class U>
T* castOrRaise(U* aObject) {
    T* result = dynamic_cast<T*>(aObject);
    if (result == nullptr)
        throw EInvalidCast(qxSInvalidCast);
    return result;
}

template <class T, class U>
std::unique_ptr<T> castOrRaise(std::unique_ptr<U> aObject) {
    T* result = castOrRaise<T>(aObject.get());
    aObject.release();
    return std::unique_ptr<T>(result);
}

// EListError outside 0 .. count - 1.
template <class T>
T* memberAt(const std::vector<std::unique_ptr<T>>& aMembers, int32_t aPosition) {
    if (aPosition < 0 || aPosition >= int32_t(aMembers.size()))
        throw EListError(qxSListIndexError, aPosition);
    return aMembers[size_t(aPosition)].get();
}

// Hubs free their members from the first to the last.
template <class T>
void freeFirstToLast(std::vector<std::unique_ptr<T>>& aMembers) {
    for (auto& member : aMembers)
        member.reset();
    aMembers.clear();
}

} // namespace qx_fulltext_engines
