// The persistent base of engines and descriptors, and their registries.
//
// Engines (filter, default-value, validation, key, mapper, referential-
// integrity and full-text engines) and descriptors are registered by name in
// the registry of their family and found again by name when a dictionary
// stream or a descriptor names them. Each family root declares its registry
// with QX_CLASS_FAMILY_ROOT; all classes below the root share it. The bases
// themselves belong to no family: registering one of them, or asking them for
// their family, is a programming error.
#pragma once

#include <string>
#include <string_view>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/memory/qxllMemoryManager.h"

// Where an object describes itself (its class and settings) as named texts,
// with nested children.
class IqxSettingsWriter {
public:
    virtual void WriteValue(std::u16string_view name, std::u16string_view value) = 0;
    virtual void BeginChild(std::u16string_view name) = 0;
    virtual void EndChild() = 0;

protected:
    ~IqxSettingsWriter() = default;
};

// The internal interface id by which a persistent object hands out itself.
extern const char qxPersistentSelfInterfaceId;

// The base of registerable engines and descriptors; its memory comes from the
// engine allocator. It answers the reference-counting operations without
// counting: the owner destroys it.
class TqxPersistent : public TqxObject {
public:
    using ClassRefType = TqxClassOf<TqxPersistent>;
    static const ClassRefType& StaticClass();
    virtual const TqxClass& ClassType() const { return StaticClass(); }
    std::u16string_view ClassName() const { return ClassType().ClassName(); }

    TqxPersistent() = default;

    // Both answer -1 and change nothing.
    int32_t _AddRef() { return -1; }
    int32_t _Release() { return -1; }
    // &qxPersistentSelfInterfaceId answers the object itself; every other id
    // E_NOINTERFACE, unless a class adds interfaces of its own.
    virtual int32_t QueryInterface(const void* interfaceId, void** result);

    // Writes "ClassName" with the object's class name.
    virtual void DescribeTo(IqxSettingsWriter& aWriter) const;
};

// Class operations shared by the engine and descriptor bases. aClass is any
// class of a family.
class TqxRegisterableClasses {
public:
    // The family of aClass; a class outside every family is a programming
    // error.
    static TqxClassFamily& GetList(const TqxClass& aClass);
    // Registers aClass under aName, or under its class name when aName is
    // empty; a name already registered raises EStringListError with "String
    // list does not allow duplicates". Aliases are further names.
    static void Register(const TqxClass& aClass, std::u16string_view aName = {});
    // Removes every entry that maps to aClass, from the last to the first.
    static void Unregister(const TqxClass& aClass);
};

// The engine class name of a descriptor class name: every "Descriptor"
// (any case) becomes "Engine".
std::u16string qxEngineClassNameOf(std::u16string_view aDescriptorClassName);

class TqxBaseRegisterableEngine : public TqxPersistent, public TqxRegisterableClasses {
    QX_CLASS(TqxBaseRegisterableEngine, TqxPersistent)
public:
    // The class registered under aName in the family of aFamilyMember
    // (ignoring case), or nullptr.
    static const TqxClass* FindEngineClass(const TqxClass& aFamilyMember,
                                           std::u16string_view aName);
    // The same, typed for the family root Root.
    template <class Root>
    static const typename Root::ClassRefType* FindEngineClass(std::u16string_view aName) {
        return dynamic_cast<const typename Root::ClassRefType*>(
            FindEngineClass(Root::StaticClass(), aName));
    }
    // The family's entries; without aliases only those under their class's
    // own name.
    static void GetRegisteredEngines(const TqxClass& aFamilyMember, TqxClassEntries& aList,
                                     bool aIncludeAliases);
};

class TqxBaseRegisterableDescriptor : public TqxPersistent, public TqxRegisterableClasses {
    QX_CLASS(TqxBaseRegisterableDescriptor, TqxPersistent)
public:
    static const TqxClass* FindDescriptorClass(const TqxClass& aFamilyMember,
                                               std::u16string_view aName);
    template <class Root>
    static const typename Root::ClassRefType* FindDescriptorClass(std::u16string_view aName) {
        return dynamic_cast<const typename Root::ClassRefType*>(
            FindDescriptorClass(Root::StaticClass(), aName));
    }
    static void GetRegisteredDescriptors(const TqxClass& aFamilyMember, TqxClassEntries& aList,
                                         bool aIncludeAliases);
};
