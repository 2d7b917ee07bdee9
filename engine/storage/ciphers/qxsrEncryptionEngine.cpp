/*
 * Keeps two name-to-class maps under one mutex and resolves an engine name to the class that
 * builds the engine or answers its sizes. Register fills the maps and Unregister empties them; the
 * static queries and CreateEngine go through findClass, which holds the lock just for the lookup.
 * The maps store plain pointers and own nothing, so a class object must outlive its registration
 * and the calls still using it. Creation reports failure as a code, while the size queries throw.
 * The remaining methods are base behaviour that concrete engines inherit or override.
 */
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"

#include <map>
#include <mutex>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllConvertException.h"
#include "engine/ll/errors/qxllErrorCodes.h"

uint32_t
TqxEncryptionEngineClass::CreateInstance(bool aCreating, bool aForServer, uint8_t* aHeader,
                                         const TqxPasswordList& aPasswords,
                                         std::unique_ptr<TqxBaseEncryptionEngine>& aEngine) const {
    // Dropping the old engine first means a failed Create leaves aEngine null, not holding an
    // engine from an earlier call.
    aEngine.reset();
    try {
        aEngine = Create(aCreating, aForServer, aHeader, aPasswords);
        return 0;
    } catch (...) {
        // The catch-all keeps exceptions of every type from Create inside this call; the caller
        // sees just the converted code.
        return qxConvertException(std::current_exception());
    }
}

void TqxEncryptionEngineClass::beeAddChecksumForBlock(uint8_t*, const uint8_t*, uint32_t) const {
    qxAssert(false);
}

void TqxEncryptionEngineClass::beeAddChecksumForCookie(uint8_t*, const TqxEncryptionCookie&) const {
    qxAssert(false);
}

void TqxBaseEncryptionEngine::CodeBlockEx(const uint8_t* aBlockIn, uint8_t* aBlockOut,
                                          uint32_t aBlockLen, uint32_t aRandomizer,
                                          TqxEncryptionCookie&, uint8_t*) {
    // For block 3 of 4096 bytes the randomizer passed on is 12288. The cookie and checksum
    // arguments are ignored, so an engine that needs them must override this method.
    CodeBlock(aBlockIn, aBlockOut, aBlockLen, aRandomizer * aBlockLen);
}

void TqxBaseEncryptionEngine::DecodeBlockEx(uint8_t* aBlock, uint32_t aBlockLen,
                                            uint32_t aRandomizer, TqxEncryptionCookie& aCookie) {
    // Zeroed before deciphering, so the caller finds a cleared cookie even when DecodeBlock
    // throws. The multiplication must match the one in CodeBlockEx, or the block is deciphered
    // with another randomizer than it was written with.
    aCookie.fill(0);
    DecodeBlock(aBlock, aBlockLen, aRandomizer * aBlockLen);
}

void TqxBaseEncryptionEngine::ChangePassword(uint8_t*, const std::u16string&) {
    throw EqxBaseEncryptionEngineException(qxeCapabilityNotSupported, "%s not supported by %s",
                                           "ChangePassword", EngineClass().ClassName());
}

namespace {

// Names for which qxCompareNamesIC gives 0 are one key, so registering such a variant adds to the
// existing entry, which keeps the spelling it was first given.
struct NameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return qxCompareNamesIC(a, b) < 0;
    }
};

// Name -> priority -> class; the last entry of a name is the one used.
using Registry =
    std::map<std::u16string, std::map<uint32_t, const TqxEncryptionEngineClass*>, NameLess>;

std::mutex gRegistryMutex;
Registry gRegistries[2];

// The class used for a name; nullptr when none is registered.
const TqxEncryptionEngineClass* findClass(std::u16string_view aName, bool aForServer) {
    std::lock_guard lock(gRegistryMutex);
    const Registry& registry = gRegistries[aForServer ? 1 : 0];
    const auto it = registry.find(std::u16string(aName));
    // The inner map is ordered by ascending priority, so rbegin is the highest: with 0 and 10
    // registered, 10 is chosen. Taking rbegin without a check relies on no name having an empty
    // inner map, which Unregister ensures.
    return it == registry.end() ? nullptr : it->second.rbegin()->second;
}

// Being noreturn, it lets callers use the class pointer right after their null check.
[[noreturn]] void raiseUnknown(std::u16string_view aName) {
    throw EqxBaseEncryptionEngineException(qxeSubEngineNotSupported,
                                           "Unknown encryption engine: \"%s\"", aName);
}

} // namespace

void TqxBaseEncryptionEngine::Register(const TqxEncryptionEngineClass& aClass,
                                       std::u16string_view aName, bool aForServer,
                                       uint32_t aPriority) {
    std::lock_guard lock(gRegistryMutex);
    // Registering the same name and priority again replaces the earlier class.
    gRegistries[aForServer ? 1 : 0][std::u16string(aName)][aPriority] = &aClass;
}

void TqxBaseEncryptionEngine::Unregister(const TqxEncryptionEngineClass& aClass) {
    std::lock_guard lock(gRegistryMutex);
    for (Registry& registry : gRegistries) {
        for (auto it = registry.begin(); it != registry.end();) {
            std::erase_if(it->second, [&](const auto& entry) { return entry.second == &aClass; });
            // A name left without classes is erased, since findClass would otherwise dereference
            // rbegin of an empty map. The next iterator comes from erase or std::next, so the loop
            // never steps from an erased node.
            it = it->second.empty() ? registry.erase(it) : std::next(it);
        }
    }
}

void TqxBaseEncryptionEngine::GetRegisteredEngines(std::vector<std::u16string>& aList,
                                                   bool aForServer) {
    aList.assign(1, std::u16string());
    std::lock_guard lock(gRegistryMutex);
    for (const auto& entry : gRegistries[aForServer ? 1 : 0])
        aList.push_back(entry.first);
}

uint32_t TqxBaseEncryptionEngine::ReservedSpacePerBlock(std::u16string_view aEngine,
                                                        bool aForServer, TqxBlockSize aBlockSize) {
    if (aEngine.empty())
        return 0;
    const TqxEncryptionEngineClass* cls = findClass(aEngine, aForServer);
    if (cls == nullptr)
        raiseUnknown(aEngine);
    return cls->beeReservedSpacePerBlock(aBlockSize);
}

uint32_t TqxBaseEncryptionEngine::ReservedHeaderSpace(std::u16string_view aEngine,
                                                      bool aForServer) {
    if (aEngine.empty())
        return 0;
    const TqxEncryptionEngineClass* cls = findClass(aEngine, aForServer);
    if (cls == nullptr)
        raiseUnknown(aEngine);
    return cls->beeReservedHeaderSpace() + cls->beeChecksumSize();
}

uint32_t TqxBaseEncryptionEngine::CreateEngine(std::u16string_view aName,
                                               const TqxPasswordList& aPasswords, uint8_t* aHeader,
                                               bool aCreating, bool aForServer,
                                               std::unique_ptr<TqxBaseEncryptionEngine>& aEngine) {
    // Cleared here as well because an unknown name returns before CreateInstance does its own
    // reset. An empty name gets no special treatment, unlike in the size queries: it is looked up
    // as it stands.
    aEngine.reset();
    const TqxEncryptionEngineClass* cls = findClass(aName, aForServer);
    if (cls == nullptr)
        return EqxBaseException::qxSetMessage(qxeSubEngineNotSupported,
                                              "Unknown encryption engine: \"%s\"", aName);
    return cls->CreateInstance(aCreating, aForServer, aHeader, aPasswords, aEngine);
}
