/*
 * Enciphers storage blocks with a random data key that is itself kept in the header, wrapped under
 * a password. Creating an engine draws and wraps that key; opening one tries the given passwords
 * and then the class's default key. Blocks are coded with a cipher borrowed from the engine's
 * stack and carry their IV and check value in a trailer. A new password rewraps the same data key,
 * so blocks written earlier stay readable. Each rewrap is pending until HeaderCommitted or
 * HeaderRolledBack settles which password is in force.
 */
#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"

#include <cstring>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

using Header = TqxBlowfishRC4KeyHeader;
using Trailer = TqxBlowfishRC4BlockTrailer;

// The name both engine classes stand under.
constexpr char16_t kEngineName[] = u"ma2uNckohgq";

std::string_view engineBytesOf(const uint8_t* aData, size_t aLen) {
    return {reinterpret_cast<const char*>(aData), aLen};
}

// The key that wraps the data key: the salt, then the password's bytes.
std::string wrapKey(const uint8_t* aHeader, std::string_view aPassword) {
    // The salt is read from the header, so it must be there before this is called.
    std::string key(engineBytesOf(aHeader + Header::kSaltOffset, Header::kSaltSize));
    key += aPassword;
    return key;
}

// A block cipher of an engine, taken from its stack for one block and given
// back whatever happens.
class CipherLease {
public:
    explicit CipherLease(std::unique_ptr<TqxOwnedBlowFishRC4> aCipher)
        : cipher_(std::move(aCipher)) {}
    // Recycle takes over ownership, so the lease must end before the engine whose stack the cipher
    // returns to.
    ~CipherLease() { TqxOwnedBlowFishRC4::Recycle(std::move(cipher_)); }
    CipherLease(const CipherLease&) = delete;
    CipherLease& operator=(const CipherLease&) = delete;
    TqxBlowFishRC4* operator->() const { return cipher_.get(); }

private:
    std::unique_ptr<TqxOwnedBlowFishRC4> cipher_;
};

} // namespace

// ---- the class ----

TqxBlowfishRC4EncryptionEngineClass::TqxBlowfishRC4EncryptionEngineClass(
    std::u16string_view aClassName, std::string_view aDefaultKey)
    : name_(aClassName), defaultKey_(aDefaultKey) {}

std::unique_ptr<TqxBaseEncryptionEngine>
TqxBlowfishRC4EncryptionEngineClass::Create(bool aCreating, bool, uint8_t* aHeader,
                                            const TqxPasswordList& aPasswords) const {
    return std::make_unique<TqxBlowfishRC4EncryptionEngine>(*this, aCreating, aHeader, aPasswords);
}

// Built on the first call and the same object on each later one, so registering and unregistering
// mean the same class.
const TqxBlowfishRC4EncryptionEngineClass& qxUserBlowfishRC4EncryptionEngineClass() {
    static const TqxBlowfishRC4EncryptionEngineClass cls(
        u"TqxUserBlowfishRC4EncryptionEngine",
        "54dJbp41c4kSm84Ciqokr2H1zIneesAXqrC6giRhP4LUic7vpLiAzes1pR01Q34y");
    return cls;
}

const TqxBlowfishRC4EncryptionEngineClass& qxServerBlowfishRC4EncryptionEngineClass() {
    static const TqxBlowfishRC4EncryptionEngineClass cls(
        u"TqxServerBlowfishRC4EncryptionEngine",
        "XlY2C3uvKgpkd7b5LrsF5j7AQ6DklTzpNwlc4guXjSc8LfexqvkTMsEfFehAOhjR");
    return cls;
}

void qxRegisterEncryptionEngines() {
    TqxBaseEncryptionEngine::Register(qxUserBlowfishRC4EncryptionEngineClass(), kEngineName, false,
                                      0);
    TqxBaseEncryptionEngine::Register(qxServerBlowfishRC4EncryptionEngineClass(), kEngineName, true,
                                      0);
    TqxBlowFishRC4::RegisterClass();
}

void qxUnregisterEncryptionEngines() {
    // The cipher class goes first. If it is locked for the alternative mode this throws, and both
    // engine classes are still registered.
    TqxBlowFishRC4::UnregisterClass();
    TqxBaseEncryptionEngine::Unregister(qxServerBlowfishRC4EncryptionEngineClass());
    TqxBaseEncryptionEngine::Unregister(qxUserBlowfishRC4EncryptionEngineClass());
}

// ---- the engine ----

TqxBlowfishRC4EncryptionEngine::TqxBlowfishRC4EncryptionEngine(
    const TqxBlowfishRC4EncryptionEngineClass& aClass, bool aCreating, uint8_t* aHeader,
    const TqxPasswordList& aPasswords)
    : class_(aClass) {
    // Without a header the default key itself enciphers the blocks. beeDerivedKey and beeUsedKey
    // stay empty, which ChangePassword and AuthenticatePassword test for.
    if (aHeader == nullptr) {
        beeBlowfishKey = aClass.GetDefaultKey();
        return;
    }
    if (aCreating) {
        if (aPasswords.size() > 1)
            throw EqxBlowfishRC4EncryptionEngineException(
                qxeInvalidParameter, "More than one key specified when creating new table");
        beeDerivedKey.assign(Header::kKeySize, '\0');
        qxCipherRandomBytes(beeDerivedKey.data(), beeDerivedKey.size());
        // An empty password is none: the default key wraps, as ChangePassword does.
        const std::u16string password = aPasswords.empty() ? std::u16string() : aPasswords[0];
        WrapKey(aHeader, password);
        beeUsedKey = password;
    } else {
        // Passwords are tried in order and the first that passes the check wins. If only the
        // default key fits, beeUsedKey stays empty, which marks a header without a password.
        bool unwrapped = false;
        for (const std::u16string& password : aPasswords)
            if (!password.empty() && UnwrapKey(aHeader, qxWideStringToString(password))) {
                beeUsedKey = password;
                unwrapped = true;
                break;
            }
        if (!unwrapped && !UnwrapKey(aHeader, aClass.GetDefaultKey()))
            throw EqxBlowfishRC4EncryptionEngineException(qxeInvalidPassword,
                                                          "Invalid password given.");
    }
    beeBlowfishKey = beeDerivedKey;
    // WrapOf records beeUsedKey, so this comes after it is set. The result is what a rollback
    // returns to while no change has been committed.
    committed_ = WrapOf(aHeader);
}

TqxBlowfishRC4EncryptionEngine::~TqxBlowfishRC4EncryptionEngine() {
    // The stack holds untyped pointers, so each is cast back and owned again to be deleted. A
    // cipher on lease is not in it, so no block may be in work now.
    while (void* cipher = beeBlowfishCache.Pop())
        std::unique_ptr<TqxOwnedBlowFishRC4>(static_cast<TqxOwnedBlowFishRC4*>(cipher)).reset();
}

void TqxBlowfishRC4EncryptionEngine::WrapKey(uint8_t* aHeader,
                                             const std::u16string& aPassword) const {
    // The new salt comes first because wrapKey reads it back from the header. The data key is then
    // copied in and enciphered where it lies.
    qxCipherRandomBytes(aHeader + Header::kSaltOffset, Header::kSaltSize);
    const std::string password =
        aPassword.empty() ? std::string(class_.GetDefaultKey()) : qxWideStringToString(aPassword);
    TqxBlowFishRC4 cipher(wrapKey(aHeader, password));
    std::memcpy(aHeader + Header::kKeyOffset, beeDerivedKey.data(), Header::kKeySize);
    cipher.EncodeKey(aHeader + Header::kIVOffset, aHeader + Header::kKeyOffset, Header::kKeySize,
                     aHeader + Header::kCheckOffset);
}

bool TqxBlowfishRC4EncryptionEngine::UnwrapKey(const uint8_t* aHeader, std::string_view aPassword) {
    TqxBlowFishRC4 cipher(wrapKey(aHeader, aPassword));
    // Works on a copy: the header must stay intact for the next password, and beeDerivedKey
    // changes only after the check has passed.
    uint8_t key[Header::kKeySize];
    std::memcpy(key, aHeader + Header::kKeyOffset, sizeof key);
    if (!cipher.DecodeKey(aHeader + Header::kIVOffset, key, sizeof key,
                          aHeader + Header::kCheckOffset))
        return false;
    beeDerivedKey.assign(engineBytesOf(key, sizeof key));
    return true;
}

// Pop gives null when no idle cipher is left, for example when several blocks are in work at once.
// The new cipher joins the stack when its lease ends.
std::unique_ptr<TqxOwnedBlowFishRC4> TqxBlowfishRC4EncryptionEngine::TakeCipher() {
    if (void* cipher = beeBlowfishCache.Pop())
        return std::unique_ptr<TqxOwnedBlowFishRC4>(static_cast<TqxOwnedBlowFishRC4*>(cipher));
    return std::make_unique<TqxOwnedBlowFishRC4>(*this);
}

void TqxBlowfishRC4EncryptionEngine::CodeBlock(const uint8_t* aBlockIn, uint8_t* aBlockOut,
                                               uint32_t aBlockLen, uint32_t) {
    qxAssert(aBlockLen > Trailer::kEncodedLength && aBlockLen % TqxBlowFishRC4::kBlockLength == 0);
    const uint32_t length = aBlockLen - Trailer::kEncodedLength;
    // memmove allows both buffers to be the same or to overlap. The last kEncodedLength bytes of
    // the input are not read, as the output has its trailer there.
    std::memmove(aBlockOut, aBlockIn, length);
    CipherLease cipher(TakeCipher());
    cipher->EncodeTransport(aBlockOut + aBlockLen - Trailer::kIVFromEnd, aBlockOut, length,
                            aBlockOut + aBlockLen - Trailer::kCheckFromEnd);
}

void TqxBlowfishRC4EncryptionEngine::DecodeBlock(uint8_t* aBlock, uint32_t aBlockLen, uint32_t) {
    qxAssert(aBlockLen > Trailer::kEncodedLength && aBlockLen % TqxBlowFishRC4::kBlockLength == 0);
    const uint32_t length = aBlockLen - Trailer::kEncodedLength;
    CipherLease cipher(TakeCipher());
    if (!cipher->DecodeTransport(aBlock + aBlockLen - Trailer::kIVFromEnd, aBlock, length,
                                 aBlock + aBlockLen - Trailer::kCheckFromEnd))
        throw EqxBlowfishRC4EncryptionEngineException(qxeCorruptFile,
                                                      "Corrupt file - other than header.");
}

// Returns an error code instead of throwing. With no password in use any list passes, even an
// empty one; otherwise one exact match is enough.
uint32_t TqxBlowfishRC4EncryptionEngine::AuthenticatePassword(const TqxPasswordList& aPasswords) {
    if (beeUsedKey.empty())
        return 0;
    for (const std::u16string& password : aPasswords)
        if (password == beeUsedKey)
            return 0;
    return EqxBaseException::qxSetMessage(qxeInvalidPassword, "Invalid password given.");
}

void TqxBlowfishRC4EncryptionEngine::ChangePassword(uint8_t* aHeader,
                                                    const std::u16string& aNewPassword) {
    // An engine opened without a header has no wrapped key to change.
    if (aHeader == nullptr || beeDerivedKey.empty())
        TqxBaseEncryptionEngine::ChangePassword(aHeader, aNewPassword);
    WrapKey(aHeader, aNewPassword);
    // Must precede WrapOf, which stores beeUsedKey with the header bytes.
    beeUsedKey = aNewPassword;
    changes_.push_back(WrapOf(aHeader));
}

TqxBlowfishRC4EncryptionEngine::Wrap
TqxBlowfishRC4EncryptionEngine::WrapOf(const uint8_t* aHeader) const {
    Wrap wrap;
    std::memcpy(wrap.header.data(), aHeader, wrap.header.size());
    wrap.password = beeUsedKey;
    return wrap;
}

void TqxBlowfishRC4EncryptionEngine::HeaderCommitted(const uint8_t* aHeader) {
    if (aHeader == nullptr)
        return;
    // If the header holds none of the pending changes, committed_ stays as it was; the pending
    // list is emptied either way.
    for (const Wrap& change : changes_)
        if (std::memcmp(change.header.data(), aHeader, change.header.size()) == 0)
            committed_ = change;
    changes_.clear();
}

void TqxBlowfishRC4EncryptionEngine::HeaderRolledBack(const uint8_t* aHeader) {
    // The changes after the one the image holds are gone; the salt is random,
    // so no two wraps are alike. An image holding none of them holds the
    // committed wrap.
    size_t kept = 0;
    // kept counts from one, so zero means no match. With changes A, B, C and an image holding A,
    // the search from the newest back stops at i = 1, B and C are dropped and A's password is in
    // force again.
    if (aHeader != nullptr)
        for (size_t i = changes_.size(); i > 0 && kept == 0; --i)
            if (std::memcmp(changes_[i - 1].header.data(), aHeader, Header::kEncodedLength) == 0)
                kept = i;
    changes_.resize(kept);
    beeUsedKey = changes_.empty() ? committed_.password : changes_.back().password;
}
