// What a table cursor asks of the referential-integrity engine of its table:
// a notification of every record change, before and after it. The engine
// classes (qxseRefIntEngine.h) are found by the descriptor's class name with
// "Descriptor" replaced by "Engine" in this family's registry.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/sd/abstract/qxsdServerObject.h"

class TqxAbstractCursor;
class TqxBaseTableDescriptor;
class TqxRefIntegrityDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseRefIntegrityEngineException, EqxBaseException);

class TqxBaseRefIntegrityEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseRefIntegrityEngine, TqxRefIntegrityDescriptor*, TqxAbstractCursor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseRefIntegrityEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "RefIntegrity";

    TqxBaseRefIntegrityEngine(TqxRefIntegrityDescriptor*, TqxAbstractCursor*) {}

    // The engine for aCursor on a table of aTable: the table's
    // referential-integrity descriptor's engine, nullptr when it has none.
    static std::unique_ptr<TqxBaseRefIntegrityEngine> CreateFor(TqxBaseTableDescriptor& aTable,
                                                                TqxAbstractCursor& aCursor);
    // nullptr for a nil descriptor; else the class registered for the
    // descriptor's class (15503 "Unknown RefIntegrity engine" when none is),
    // kept in the descriptor once found.
    static std::unique_ptr<TqxBaseRefIntegrityEngine>
    CreateFor(TqxRefIntegrityDescriptor* aDescriptor, TqxAbstractCursor& aCursor);

    // 0, or the code that refuses the change (before it) / that reports a
    // failed action (after it).
    virtual uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) = 0;
};

// The engine class of a descriptor of the family rooted at Root: the one the
// descriptor cached (when it has a cache), else the one registered under the descriptor's class
// name with "Descriptor" replaced by "Engine", cached from then on; 15503
// "Unknown <family> engine" as E when none is registered.
template <class Root, class E, class Descriptor>
const typename Root::ClassRefType& qxRefIntEngineClassFor(Descriptor& aDescriptor) {
    constexpr bool kCaches = requires { aDescriptor.CachedEngineClass(); };
    if constexpr (kCaches) {
        if (const auto* cached = dynamic_cast<const typename Root::ClassRefType*>(
                aDescriptor.CachedEngineClass().Get()))
            return *cached;
    }
    const std::u16string name = qxEngineClassNameOf(aDescriptor.ClassName());
    const auto* cls = TqxBaseRegisterableEngine::FindEngineClass<Root>(name);
    if (cls == nullptr || cls->IsAbstract())
        throw E(qxeSubEngineNotSupported, "Unknown %s engine: \"%s\"", Root::kFamilyWord, name);
    if constexpr (kCaches)
        aDescriptor.CachedEngineClass().Set(cls);
    return *cls;
}
