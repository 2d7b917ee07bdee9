// Classes chosen by name at run time.
//
// The engine picks many of its classes by name: a dictionary stream names its
// descriptors' classes, a descriptor names the engine class that carries it
// out, a component is looked up by its class name. C++ has no class
// references, so each such class has one metaclass object (TqxClass): its
// name, its parent's metaclass, the registry of its family (when it belongs
// to one) and, for a concrete class, a factory. A class declares its
// metaclass with QX_CLASS inside its body; a family root declares the family's
// registry with QX_CLASS_FAMILY_ROOT.
//
// Registration is explicit: each library has a registration routine that the
// engine calls once (static initialisers in unreferenced files are dropped by
// the linker from static libraries).
//
// Three kinds of registry live here:
//   - a family registry (TqxClassFamily): case-insensitive name -> class, a
//     class may stand under several names (aliases); it exists only while at
//     least one class is registered in it;
//   - the class library's registry of classes by their own names
//     (qxRegisterClass / qxGetClass);
//   - the class library's integer-constant names (qxRegisterIntegerConsts),
//     with which settings write and read enumerated integers by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"

class TqxClassFamily;

// The class library's string list error.
QX_DECLARE_RTL_EXCEPTION(EStringListError, ErtlException);
// The class library's invalid type cast error.
QX_DECLARE_RTL_EXCEPTION(EInvalidCast, ErtlException);
// The class library's error for an instance of an abstract class.
QX_DECLARE_RTL_EXCEPTION(EAbstractError, ErtlException);
// The class library's silent exception: it stops an operation without a
// message to the user.
QX_DECLARE_RTL_EXCEPTION(EAbort, ErtlException);

inline constexpr char16_t qxSDuplicateString[] = u"String list does not allow duplicates";
inline constexpr char16_t qxSInvalidCast[] = u"Invalid class typecast";
inline constexpr char16_t qxSAbstractError[] = u"Abstract error";
inline constexpr char16_t qxSOperationAborted[] = u"Operation aborted";

// Raises EAbstractError: an abstract class cannot be created.
[[noreturn]] void qxRaiseAbstractError(std::u16string_view className);

// The metaclass of one class.
class TqxClass {
public:
    // ownFamily is given by a family root only; every other class belongs to
    // its parent's family (none outside a family).
    TqxClass(std::u16string_view name, const TqxClass* parent, TqxClassFamily* ownFamily = nullptr);
    TqxClass(const TqxClass&) = delete;
    TqxClass& operator=(const TqxClass&) = delete;
    virtual ~TqxClass() = default;

    std::u16string_view ClassName() const { return name_; }
    const TqxClass* ClassParent() const { return parent_; }
    // True for the class itself and every class derived from ancestor.
    // Asked at every run of a statement in several places: an ancestor lies
    // exactly the difference of depths up the chain, and a class deeper
    // than this one is none of its ancestors.
    bool InheritsFrom(const TqxClass& ancestor) const {
        if (ancestor.depth_ > depth_)
            return false;
        const TqxClass* c = this;
        for (uint32_t n = depth_ - ancestor.depth_; n > 0; --n)
            c = c->parent_;
        return c == &ancestor;
    }
    // The family this class registers in; nullptr outside a family.
    TqxClassFamily* Family() const { return family_; }
    // Whether instances can be created through the metaclass.
    virtual bool IsAbstract() const { return true; }

private:
    std::u16string name_;
    const TqxClass* parent_;
    TqxClassFamily* family_;
    // The number of ancestors (0 for a root).
    uint32_t depth_;
};

// A metaclass whose concrete classes are created by a factory taking Args.
// Every class of a family shares the family root's TqxClassOf type.
template <class Base, class... Args>
class TqxClassOf : public TqxClass {
public:
    using Factory = Base* (*)(Args...);

    TqxClassOf(std::u16string_view name, const TqxClass* parent, Factory factory,
               TqxClassFamily* ownFamily = nullptr)
        : TqxClass(name, parent, ownFamily), factory_(factory) {}

    bool IsAbstract() const override { return factory_ == nullptr; }

    // A new instance; calling it on an abstract class is a programming error.
    std::unique_ptr<Base> Create(Args... args) const {
        if (factory_ == nullptr)
            qxRaiseAbstractError(ClassName());
        return std::unique_ptr<Base>(factory_(std::forward<Args>(args)...));
    }

    // The factory of Self: none for an abstract class.
    template <class Self>
    static Factory FactoryFor() {
        if constexpr (std::is_abstract_v<Self>)
            return nullptr;
        else
            return [](Args... args) -> Base* { return new Self(std::forward<Args>(args)...); };
    }

private:
    Factory factory_;
};

// Inside the body of a class derived from a class with a metaclass.
#define QX_CLASS(Self, Parent)                                                                     \
public:                                                                                            \
    static const ClassRefType& StaticClass() {                                                     \
        static const ClassRefType meta(u"" #Self, &Parent::StaticClass(),                          \
                                       ClassRefType::template FactoryFor<Self>());                 \
        return meta;                                                                               \
    }                                                                                              \
    const TqxClass& ClassType() const override {                                                   \
        return StaticClass();                                                                      \
    }                                                                                              \
                                                                                                   \
private:

// Inside the body of a family root; ClassRefType must be declared before it.
#define QX_CLASS_FAMILY_ROOT(Self, Parent)                                                         \
public:                                                                                            \
    static TqxClassFamily& FamilyRegistry() {                                                      \
        static TqxClassFamily family(u"" #Self);                                                   \
        return family;                                                                             \
    }                                                                                              \
    static const ClassRefType& StaticClass() {                                                     \
        static const ClassRefType meta(u"" #Self, &Parent::StaticClass(),                          \
                                       ClassRefType::template FactoryFor<Self>(),                  \
                                       &FamilyRegistry());                                         \
        return meta;                                                                               \
    }                                                                                              \
    const TqxClass& ClassType() const override {                                                   \
        return StaticClass();                                                                      \
    }                                                                                              \
                                                                                                   \
private:

// One entry of a registry: the name and the class registered under it.
struct TqxClassEntry {
    std::u16string name;
    const TqxClass* cls;
};
using TqxClassEntries = std::vector<TqxClassEntry>;

// The registry of one family. Names are compared without regard to case.
class TqxClassFamily {
public:
    explicit TqxClassFamily(std::u16string_view rootName);
    ~TqxClassFamily();
    TqxClassFamily(const TqxClassFamily&) = delete;
    TqxClassFamily& operator=(const TqxClassFamily&) = delete;

    // The family root's class name.
    std::u16string_view RootName() const { return rootName_; }
    // Whether the registry exists (at least one class is registered).
    bool Exists() const { return list_ != nullptr; }

    // Registers cls under name, or under its class name when name is empty;
    // a name already registered raises EStringListError.
    void Register(const TqxClass& cls, std::u16string_view name = {});
    // Removes every entry that maps to cls; destroys the registry when empty.
    void Unregister(const TqxClass& cls);
    // The class registered under name, or nullptr.
    const TqxClass* Find(std::u16string_view name) const;
    // Clears list and fills it with the entries in name order; without
    // aliases, entries whose name is not their class's own name are left out.
    void GetRegistered(TqxClassEntries& list, bool includeAliases) const;

private:
    struct List;
    std::u16string rootName_;
    std::unique_ptr<List> list_;
};

// Compares two names without regard to ASCII case, by code unit otherwise:
// negative, 0 or positive.
int qxCompareNamesIC(std::u16string_view a, std::u16string_view b);
bool qxSameNameIC(std::u16string_view a, std::u16string_view b);

// The class library's registry of classes by their own class names.
void qxRegisterClass(const TqxClass& cls);
void qxUnregisterClass(const TqxClass& cls);
// nullptr when no class of that name is registered (ignoring case).
const TqxClass* qxGetClass(std::u16string_view className);

// The class library's integer-constant names: a named integer type whose
// values can be written and read by identifier.
struct TqxIdentMapEntry {
    int32_t value;
    const char16_t* name;
};
void qxRegisterIntegerConsts(std::u16string_view typeName, std::span<const TqxIdentMapEntry> map);
void qxUnregisterIntegerConsts(std::u16string_view typeName);
// Identifier -> value (ignoring case); false when unknown.
bool qxIdentToInt(std::u16string_view typeName, std::u16string_view ident, int32_t& value);
// Value -> identifier; false when the value has no name.
bool qxIntToIdent(std::u16string_view typeName, int32_t value, std::u16string& ident);

// The readable (demangled) name of a C++ type.
std::u16string qxTypeName(const std::type_info& type);
