// Owned lists of named dictionary items.
//
// The custom descriptors, the validations and the files of a table each own
// their entries as std::vector<std::unique_ptr<T>> and look them up, compare,
// write and read them alike; these helpers are what they share. Each list
// keeps its own error texts and decides itself which classes and names it
// takes. A name is got from an entry through aNameOf (a member such as
// &T::Name) and compared without regard to case.
//
// Entries in a stream, after the list's own head and version:
//   Integer count, then per entry: String class name, String name, the
//   entry's own body
//
// Included by the .cpp files of those lists only: it brings in the streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdDictionaryItem.h"

template <class T>
using TqxOwnedItems = std::vector<std::unique_ptr<T>>;

// The position of the first entry named aName; -1 when none. An entry is
// named again when this gives a position before its own.
template <class T, class NameOf>
int32_t qxFindItemName(const TqxOwnedItems<T>& aItems, std::u16string_view aName, NameOf aNameOf) {
    for (size_t i = 0; i < aItems.size(); ++i)
        if (qxSameNameIC(std::invoke(aNameOf, *aItems[i]), aName))
            return int32_t(i);
    return -1;
}

// The same number of entries, equal (IsEqual) in the same order.
template <class T>
bool qxSameItems(const TqxOwnedItems<T>& aA, const TqxOwnedItems<T>& aB) {
    if (aA.size() != aB.size())
        return false;
    for (size_t i = 0; i < aA.size(); ++i)
        if (!aA[i]->IsEqual(*aB[i]))
            return false;
    return true;
}

// Takes the entry out of the list before freeing it, so that it is never
// found in the list while it goes.
template <class T>
void qxRemoveItem(TqxOwnedItems<T>& aItems, size_t aPosition) {
    auto removed = std::move(aItems[aPosition]);
    aItems.erase(aItems.begin() + std::ptrdiff_t(aPosition));
}

// aClass (nullptr: Root itself) as a class of Root's family that can be
// made; any other raises qxeUnsupportedDescriptor for aKind.
template <class Root>
const typename Root::ClassRefType& qxCreatableClass(const TqxClass* aClass,
                                                    std::u16string_view aKind) {
    const TqxClass* cls = aClass ? aClass : &Root::StaticClass();
    const auto* ref = dynamic_cast<const typename Root::ClassRefType*>(cls);
    if (ref == nullptr || !ref->InheritsFrom(Root::StaticClass()) || ref->IsAbstract())
        qxRaiseClassNotSupported(aKind, cls->ClassName());
    return *ref;
}

template <class T, class NameOf>
void qxSaveNamedItems(TqxWriter& aWriter, int32_t aClientVersion, const TqxOwnedItems<T>& aItems,
                      NameOf aNameOf) {
    aWriter.WriteInteger(int32_t(aItems.size()));
    for (const auto& item : aItems) {
        aWriter.WriteString(item->ClassName());
        aWriter.WriteString(std::invoke(aNameOf, *item));
        item->SaveToWriter(aWriter, aClientVersion);
    }
}

// Reads the count and the entries. A class name is looked up in Root's
// family; one not found, or refused by aAccepts(class), raises qxeUnsupportedDescriptor for
// aKind. aMake(class, name, position) makes the entry, whose body is then
// read. Entries are made one at a time as their bodies are read: a count the
// stream cannot back fails at the first missing body.
template <class Root, class Accepts, class Make>
void qxLoadNamedItems(TqxReader& aReader, std::u16string_view aKind, Accepts aAccepts, Make aMake) {
    const int32_t count = aReader.ReadInteger();
    if (count < 0)
        qxRaiseIncompatibleStream();
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string className = aReader.ReadString();
        const auto* cls = TqxBaseRegisterableDescriptor::FindDescriptorClass<Root>(className);
        if (cls == nullptr || !aAccepts(*cls))
            qxRaiseClassNotSupported(aKind, className);
        const std::u16string name = aReader.ReadString();
        aMake(*cls, name, i)->LoadFromReader(aReader);
    }
}

// As qxLoadNamedItems, appending to a list of unique names made by aOwner:
// a name already read raises 15498.
template <class T, class NameOf, class Accepts>
void qxLoadUniqueNamedItems(TqxReader& aReader, std::u16string_view aKind, TqxPersistent* aOwner,
                            TqxOwnedItems<T>& aItems, NameOf aNameOf, Accepts aAccepts) {
    qxLoadNamedItems<T>(
        aReader, aKind, aAccepts,
        [&](const typename T::ClassRefType& aClass, const std::u16string& aName, int32_t) {
            if (qxFindItemName(aItems, aName, aNameOf) >= 0)
                qxRaiseIncompatibleStream();
            aItems.push_back(aClass.Create(aOwner, aName));
            return aItems.back().get();
        });
}
