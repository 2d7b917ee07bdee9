// Fuzz target: an input is an engine header of 48 bytes followed by one
// enciphered block (cut or padded with zeros to the size its first byte
// picks). The engine is opened on the header with a password and deciphers
// the block; only engine exceptions may come out. Whenever the header opens,
// a password change must leave it opening under the new password with the
// block deciphering as before, or the target aborts.
//
// The corpus is seeded with a header made under the password and a block
// enciphered under its key, written into the first corpus folder when it
// lacks them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

constexpr char16_t kName[] = u"ma2uNckohgq";
constexpr uint32_t kHeaderSize = TqxBlowfishRC4KeyHeader::kEncodedLength;
const TqxPasswordList kPasswords = {u"wrong", u"pw"};

// 0 when the block deciphers, else the code it raises.
uint32_t decode(TqxBaseEncryptionEngine& aEngine, std::vector<uint8_t> aBlock) {
    try {
        TqxEncryptionCookie cookie{};
        aEngine.DecodeBlockEx(aBlock.data(), static_cast<uint32_t>(aBlock.size()), 1, cookie);
    } catch (const EqxBaseException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

std::string seed() {
    uint8_t header[kHeaderSize] = {};
    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    if (TqxBaseEncryptionEngine::CreateEngine(kName, {u"pw"}, header, true, false, engine) != 0)
        std::abort();
    std::vector<uint8_t> plain(4096, 0x41);
    std::vector<uint8_t> block(4096);
    TqxEncryptionCookie cookie{};
    engine->CodeBlockEx(plain.data(), block.data(), 4096, 1, cookie, nullptr);
    std::string bytes(1, '\0');
    bytes.append(reinterpret_cast<const char*>(header), kHeaderSize);
    bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxsrRegisterClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv))
        qxpWriteFuzzSeed(folder, "seed-header-and-block", seed());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + kHeaderSize)
        return 0;
    const uint32_t blockSize = 4096u << (data[0] % 5);
    uint8_t header[kHeaderSize];
    std::memcpy(header, data + 1, kHeaderSize);
    std::vector<uint8_t> block(blockSize, 0);
    std::memcpy(block.data(), data + 1 + kHeaderSize,
                std::min<size_t>(blockSize, size - 1 - kHeaderSize));

    std::unique_ptr<TqxBaseEncryptionEngine> engine;
    if (TqxBaseEncryptionEngine::CreateEngine(kName, kPasswords, header, false, false, engine) != 0)
        return 0;
    const uint32_t before = decode(*engine, block);
    engine->ChangePassword(header, u"new");
    std::unique_ptr<TqxBaseEncryptionEngine> reopened;
    if (TqxBaseEncryptionEngine::CreateEngine(kName, {u"new"}, header, false, false, reopened) !=
            0 ||
        decode(*reopened, block) != before)
        std::abort();
    return 0;
}
