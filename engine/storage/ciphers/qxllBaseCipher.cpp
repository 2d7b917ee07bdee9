/*
 * Supplies random bytes, runs a cipher message from IV to check value, and keeps two process-wide
 * registries of cipher class objects. The storage forms hand over to the transport forms, which
 * call the virtual IV, Encode or Decode, and Final steps in that order. Both registries hold plain
 * pointers, so a class object must outlive its registration, and each has its own mutex. The
 * alternative-mode registry also counts locks, and its current class stays the same while that
 * count is above zero.
 */
#include "engine/storage/ciphers/qxllBaseCipher.h"

#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/memory/qxllStackBuffer.h"

void qxCipherRandomBytes(void* aData, size_t aSize) {
    auto* out = static_cast<uint8_t*>(aData);
    // getrandom may deliver fewer bytes than asked: if 300 are wanted and 256 arrive, the next
    // round asks for the other 44. A size of 0 returns without a call.
    while (aSize > 0) {
        const ssize_t got = getrandom(out, aSize, 0);
        if (got < 0) {
            // A signal interrupted the call before any byte was delivered, so the same request is
            // repeated.
            if (errno == EINTR)
                continue;
            throw EqxBaseCipherException(qxeOSError, "getrandom failed with error %d", errno);
        }
        out += got;
        aSize -= static_cast<size_t>(got);
    }
}

void TqxCipherClass::EncodeAltMode(uint8_t*, size_t) const {
    qxAssert(false);
}

void TqxCipherClass::DecodeAltMode(uint8_t*, size_t) const {
    qxAssert(false);
}

void TqxCipherClass::GenerateRandom(uint8_t* aData, size_t aLength) const {
    const uint32_t block = BlockLength();
    // GetRandomBlock writes whole blocks, so a partial last block would run past the end of aData.
    // With 8-byte blocks, 24 bytes take three calls, at offsets 0, 8 and 16.
    qxAssert(aLength % block == 0);
    for (size_t done = 0; done < aLength; done += block)
        GetRandomBlock(aData + done);
}

void TqxCipherClass::GetRandomBlock(uint8_t* aData) const {
    qxCipherRandomBytes(aData, BlockLength());
}

void TqxBaseCipher::EncodeStorage(uint8_t* aIV, uint32_t, TqxEncryptionCookie&,
                                  const uint8_t* aDataIn, uint8_t* aDataOut, size_t aLen,
                                  uint8_t* aMac) {
    // memmove lets the two buffers overlap or be the same. The cipher then works in place on the
    // copy.
    std::memmove(aDataOut, aDataIn, aLen);
    EncodeTransport(aIV, aDataOut, aLen, aMac);
}

void TqxBaseCipher::EncodeTransport(uint8_t* aIV, uint8_t* aData, size_t aLen, uint8_t* aMac) {
    RandomIVBlock(aIV);
    Encode(aData, aLen);
    Final(aMac);
}

bool TqxBaseCipher::DecodeStorage(const uint8_t* aIV, uint32_t, TqxEncryptionCookie& aCookie,
                                  uint8_t* aData, size_t aLen, const uint8_t* aMac) {
    aCookie.fill(0);
    return DecodeTransport(aIV, aData, aLen, aMac);
}

bool TqxBaseCipher::DecodeTransport(const uint8_t* aIV, uint8_t* aData, size_t aLen,
                                    const uint8_t* aMac) {
    ResetIVBlock(aIV);
    Decode(aData, aLen);
    const uint32_t length = CipherClass().BlockLength();
    TqxStackBuffer<uint8_t, 64> mac(length);
    Final(mac.data());
    // aData has already been deciphered in place when the check values are compared, so on false
    // the caller must discard its contents.
    return std::memcmp(mac.data(), aMac, length) == 0;
}

// ---- the key-wrap registry ----

namespace {

struct CipherNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
        return qxCompareNamesIC(a, b) < 0;
    }
};

// Name -> priority -> class, as the engine registries: the last entry of a
// name is the one used; a class registered at a taken priority replaces the
// one there.
std::mutex gKeyWrapMutex;
std::map<std::u16string, std::map<uint32_t, const TqxCipherClass*>, CipherNameLess> gKeyWraps;

} // namespace

void TqxBaseCipher::KeyWrapRegister(const TqxCipherClass& aClass) {
    std::lock_guard lock(gKeyWrapMutex);
    // Names that compare equal share one entry, which keeps the spelling registered first.
    gKeyWraps[std::u16string(aClass.KeyWrapName())][aClass.KeyWrapPriority()] = &aClass;
}

void TqxBaseCipher::KeyWrapUnregister(const TqxCipherClass& aClass) {
    std::lock_guard lock(gKeyWrapMutex);
    for (auto it = gKeyWraps.begin(); it != gKeyWraps.end();) {
        // Matches by address, not by name and priority, so a class that was replaced at its
        // priority does not take its successor out.
        std::erase_if(it->second, [&](const auto& entry) { return entry.second == &aClass; });
        // A name left without classes is erased, because the lookups take rbegin of the inner map
        // without checking that it is empty.
        it = it->second.empty() ? gKeyWraps.erase(it) : std::next(it);
    }
}

const TqxCipherClass* TqxBaseCipher::FindKeyWrapClass(std::u16string_view aName) {
    std::lock_guard lock(gKeyWrapMutex);
    const auto it = gKeyWraps.find(std::u16string(aName));
    return it == gKeyWraps.end() ? nullptr : it->second.rbegin()->second;
}

const TqxCipherClass& TqxBaseCipher::MustFindKeyWrapClass(std::u16string_view aName) {
    const TqxCipherClass* cls = FindKeyWrapClass(aName);
    if (cls == nullptr)
        throw EqxBaseCipherException(
            qxeObjectNotFound, "Unable to find key wrap class with algorithm name \"%s\"", aName);
    return *cls;
}

void TqxBaseCipher::GetRegisteredKeyWrapClasses(std::vector<std::u16string>& aList) {
    aList.clear();
    std::lock_guard lock(gKeyWrapMutex);
    for (const auto& entry : gKeyWraps)
        aList.push_back(entry.first);
}

const TqxCipherClass* TqxBaseCipher::PreferredKeyWrapClass() {
    std::lock_guard lock(gKeyWrapMutex);
    const TqxCipherClass* best = nullptr;
    for (const auto& name : gKeyWraps) {
        const auto& top = *name.second.rbegin();
        // Strictly greater, so among equal priorities the first name in map order wins.
        if (best == nullptr || top.first > best->KeyWrapPriority())
            best = top.second;
    }
    return best;
}

// ---- the alternative-mode registry ----

namespace {

// The registered classes, the current one (the highest AltPriority, the
// first registered among equals) and how often it is locked.
struct AltRegistry {
    std::mutex mutex;
    std::condition_variable unlocked;
    std::vector<const TqxCipherClass*> classes;
    const TqxCipherClass* current = nullptr;
    int32_t locks = 0;

    const TqxCipherClass* Best() const {
        const TqxCipherClass* best = nullptr;
        for (const TqxCipherClass* cls : classes)
            if (best == nullptr || cls->AltPriority() > best->AltPriority())
                best = cls;
        return best;
    }
};

AltRegistry& altRegistry() {
    static AltRegistry registry;
    return registry;
}

// Locks the current class for the life of the object.
class AltHold {
public:
    // When AltLock throws, the object was never constructed and its destructor does not run, so
    // the lock count stays balanced.
    AltHold() : class_(TqxBaseCipher::AltLock()) {}
    ~AltHold() { TqxBaseCipher::AltUnLock(); }
    AltHold(const AltHold&) = delete;
    AltHold& operator=(const AltHold&) = delete;
    const TqxCipherClass& Class() const { return class_; }

private:
    const TqxCipherClass& class_;
};

} // namespace

void TqxBaseCipher::AltRegister(const TqxCipherClass& aClass) {
    AltRegistry& r = altRegistry();
    std::unique_lock lock(r.mutex);
    for (const TqxCipherClass* cls : r.classes)
        if (cls == &aClass)
            return;
    // Only a class that would take over has to wait. With a locked current class of priority 0, a
    // class of priority 1 waits and another of priority 0 is added at once. A thread holding a
    // lock must not register a higher class, since it would wait for itself.
    if (r.current == nullptr || aClass.AltPriority() > r.current->AltPriority())
        r.unlocked.wait(lock, [&] { return r.locks == 0; });
    r.classes.push_back(&aClass);
    r.current = r.Best();
}

void TqxBaseCipher::AltUnregister(const TqxCipherClass& aClass) {
    AltRegistry& r = altRegistry();
    std::lock_guard lock(r.mutex);
    // Other classes can be removed at any time, as AltLock hands out only the current one.
    if (r.current == &aClass && r.locks > 0)
        throw EqxBaseCipherException(
            qxeRecordLocked,
            "The alternative mode cipher about to the unregistered is currently locked as begin "
            "in use");
    std::erase(r.classes, &aClass);
    r.current = r.Best();
}

const TqxCipherClass& TqxBaseCipher::AltLock() {
    AltRegistry& r = altRegistry();
    std::lock_guard lock(r.mutex);
    if (r.current == nullptr)
        throw EqxBaseCipherException(qxeCapabilityNotSupported,
                                     "No alternative mode cipher class registered");
    ++r.locks;
    return *r.current;
}

void TqxBaseCipher::AltUnLock() {
    AltRegistry& r = altRegistry();
    {
        std::lock_guard lock(r.mutex);
        qxAssert(r.locks > 0);
        --r.locks;
    }
    // Several registrations may be waiting, and each checks the count again under the mutex.
    r.unlocked.notify_all();
}

void TqxBaseCipher::EncodeAlt(uint8_t* aData, size_t aLen) {
    // The lock covers this call only. A caller that deciphers later must hold its own AltLock in
    // between, or a class of higher priority could become current and DecodeAlt would use that
    // one. Locks nest: the count goes from 1 to 2 and back.
    AltHold hold;
    hold.Class().EncodeAltMode(aData, aLen);
}

void TqxBaseCipher::DecodeAlt(uint8_t* aData, size_t aLen) {
    AltHold hold;
    hold.Class().DecodeAltMode(aData, aLen);
}
