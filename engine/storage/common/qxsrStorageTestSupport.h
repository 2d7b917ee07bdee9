// What the storage tests share: a header-access factory and a cipher of a
// small test format, and a table file on the in-memory file double.
//
// Block 0 of the test format:
//
//    0      4       8      16     17     20        24      28    29         64      80
//    | TST! | block | LSN  | size |  -   | version | used  | len | engine   | cipher |
//                                                          | name (ASCII) | header |
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/blocks/qxsrBlockCommonHeader.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaderAccess.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "platform/files/qxpFaultFiles.h"

// The engine error code aRun raises; 0 when it raises none.
inline uint32_t codeOf(const std::function<void()>& aRun) {
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

inline constexpr uint32_t kTestSignature = qxSignatureValue("TST!");

class TqxTestHeaderFactory : public TqxBaseFileHeaderAccessFactory {
    QX_CLASS(TqxTestHeaderFactory, TqxBaseFileHeaderAccessFactory)
public:
    TqxTestHeaderFactory(uint32_t aSignature, uint8_t* aHeader, TqxBaseFile& aFile)
        : TqxBaseFileHeaderAccessFactory(aSignature, aHeader, aFile) {
        aFile.fiBlockSize = static_cast<TqxBlockSize>(aHeader[16] % 5);
        aFile.fiBlockSizeBytes = qxBlockSizeBytes(aFile.fiBlockSize);
        aFile.fiOrbelleVersion = static_cast<int32_t>(qxGetLE32(aHeader + 20));
        // A new file's header is still zeros: its engine comes from its dictionary.
        const uint8_t length = std::min<uint8_t>(aHeader[28], 35);
        if (length != 0)
            aFile.fiEncryptionEngineName.assign(aHeader + 29, aHeader + 29 + length);
    }
    TqxHeaderAccessClass HeaderAccessClass() const override { return nullptr; }
    uint32_t GetUsedBlocks(const uint8_t* aHeader) override { return qxGetLE32(aHeader + 24); }
    uint8_t* GetEncryptionEngineHeader(uint8_t* aHeader) override { return aHeader + 64; }
};

// Block 0 of the test format.
inline std::string testHeader(int32_t aVersion, TqxBlockSize aBlockSize = qxbs4k,
                              const std::string& aEngine = {}) {
    std::string block(qxBlockSizeBytes(aBlockSize), '\0');
    auto* p = reinterpret_cast<uint8_t*>(block.data());
    TqxBlockCommonHeader{kTestSignature, 0, 0}.Encode(p);
    p[16] = aBlockSize;
    qxPutLE32(p + 20, static_cast<uint32_t>(aVersion));
    p[28] = static_cast<uint8_t>(aEngine.size());
    std::memcpy(p + 29, aEngine.data(), aEngine.size());
    return block;
}

// A table of aBlocks blocks of the test format: block n holds the byte
// n % 251 at offset 100, block 0 the used-block count.
inline std::string testTableContent(uint32_t aBlocks) {
    std::string content = testHeader(0);
    qxPutLE32(reinterpret_cast<uint8_t*>(content.data()) + 24, aBlocks);
    content.resize(size_t{aBlocks} * 4096);
    for (uint32_t n = 1; n < aBlocks; ++n) {
        auto* p = reinterpret_cast<uint8_t*>(content.data()) + size_t{n} * 4096;
        TqxBlockCommonHeader{kTestSignature, n, 0}.Encode(p);
        p[100] = static_cast<uint8_t>(n % 251);
    }
    return content;
}

// A cipher that XORs every byte with a key kept in its header part.
class TqxXorEngine : public TqxBaseEncryptionEngine {
public:
    // Answers qxeTableReadOnly with the engine for a table opened read-only.
    class EngineClassType : public TqxEncryptionEngineClassOf<TqxXorEngine> {
    public:
        using TqxEncryptionEngineClassOf::TqxEncryptionEngineClassOf;
        uint32_t CreateInstance(bool aCreating, bool aForServer, uint8_t* aHeader,
                                const TqxPasswordList& aPasswords,
                                std::unique_ptr<TqxBaseEncryptionEngine>& aEngine) const override {
            const uint32_t code = TqxEncryptionEngineClassOf::CreateInstance(
                aCreating, aForServer, aHeader, aPasswords, aEngine);
            if (code == 0 && static_cast<TqxXorEngine&>(*aEngine).readOnly_)
                return qxeTableReadOnly;
            return code;
        }
    };
    static const TqxEncryptionEngineClass& Class() {
        static const EngineClassType cls(u"TqxXorEngine");
        return cls;
    }

    // The key is the first character of the first password (0x5A without
    // one); opening needs it among the passwords, a "!" password opens the
    // table read-only.
    TqxXorEngine(bool aCreating, bool, uint8_t* aHeader, const TqxPasswordList& aPasswords) {
        if (aCreating) {
            key_ = aPasswords.empty() ? 0x5A : static_cast<uint8_t>(aPasswords[0][0]);
            aHeader[0] = key_ ^ 0xFF;
            return;
        }
        key_ = aHeader[0] ^ 0xFF;
        for (const std::u16string& password : aPasswords)
            if (password == u"!")
                readOnly_ = true;
            else if (!password.empty() && static_cast<uint8_t>(password[0]) == key_)
                return;
        if (!readOnly_ && !(key_ == 0x5A && aPasswords.empty()))
            throw EqxBaseEncryptionEngineException(qxeInvalidPassword);
    }

    const TqxEncryptionEngineClass& EngineClass() const override { return Class(); }
    // Another open of the table: the same passwords as opening.
    uint32_t AuthenticatePassword(const TqxPasswordList& aPasswords) override {
        for (const std::u16string& password : aPasswords)
            if (password == u"!")
                return qxeTableReadOnly;
            else if (!password.empty() && static_cast<uint8_t>(password[0]) == key_)
                return 0;
        return key_ == 0x5A && aPasswords.empty() ? 0 : qxeInvalidPassword;
    }
    void CodeBlock(const uint8_t* aIn, uint8_t* aOut, uint32_t aLen, uint32_t) override {
        for (uint32_t i = 0; i < aLen; ++i)
            aOut[i] = aIn[i] ^ key_;
    }
    void DecodeBlock(uint8_t* aBlock, uint32_t aLen, uint32_t) override {
        for (uint32_t i = 0; i < aLen; ++i)
            aBlock[i] ^= key_;
    }
    bool readOnly_ = false;

private:
    uint8_t key_ = 0;
};

// Registers the test format's factory and cipher for the life of a test suite.
struct TqxTestFormat {
    TqxTestFormat() {
        TqxBaseFileHeaderAccessFactory::Register(TqxTestHeaderFactory::StaticClass(),
                                                 kTestSignature);
        TqxBaseEncryptionEngine::Register(TqxXorEngine::Class(), u"Xor", false, 0);
    }
    ~TqxTestFormat() {
        TqxBaseEncryptionEngine::Unregister(TqxXorEngine::Class());
        TqxBaseFileHeaderAccessFactory::UnRegister(TqxTestHeaderFactory::StaticClass());
    }
};

// A committed block image stamped with its own number, filled with aFill.
inline std::unique_ptr<TqxReadOnlyBlock> testBlock(TqxBufferManager& aManager, TqxBaseFile& aFile,
                                                   TqxBlockNumber aBlockNum, uint8_t aFill) {
    auto block = std::make_unique<TqxReadOnlyBlock>(aManager, aFile, aBlockNum, true);
    block->boCacheBlock = std::make_unique<TqxCacheBlock>(nullptr, aFile.fiBlockSize);
    std::memset(block->Image(), aFill, aFile.DiskBlockBytes());
    TqxBlockCommonHeader{kTestSignature, aBlockNum, 0}.Encode(block->Image());
    return block;
}

// A transaction that commits as the server's does: a nested level folds into
// its parent, the top level commits with a flush list and flushes it; a
// write-through commit asked for while nested runs once the nesting ends.
class TqxTestTransaction : public TqxBaseTransaction {
public:
    using TqxBaseTransaction::TqxBaseTransaction;
    void Commit() override {
        if (btTransLevelsTail->Level() == 0) {
            TqxFlushList list;
            btBufferManager->CommitTransaction(this, &list, false);
            list.Flush(false);
        } else if (btTransLevelsTail->StopNested()) {
            btBufferManager->CommitTransaction(this, nullptr, false);
            EndLevel();
            if (btWriteThroughCommit && !Nested()) {
                btWriteThroughCommit = false;
                btBufferManager->CommitTransaction(this, nullptr, true);
            }
        }
    }
    void Rollback() override {
        const bool nested = btTransLevelsTail->tlLevel > 0;
        btBufferManager->RollbackTransaction(this);
        if (nested)
            EndLevel();
    }
};

// A folder's transaction manager: journals of the process-wide class in
// its folder, on its file system; with aReuse their files are taken again
// from commit to commit, as the server's folders take them.
class TqxTestTransactionMgr : public TqxBaseTransactionMgr {
public:
    TqxTestTransactionMgr(TqxBufferManager& aManager, std::u16string aFolder,
                          TqxpFileSystem* aFileSystem, bool aReuse = false)
        : TqxBaseTransactionMgr(aManager), folder_(std::move(aFolder)), fs_(aFileSystem),
          pool_(aReuse ? std::make_shared<TqxJournalFilePool>() : nullptr) {}
    std::unique_ptr<TqxBaseJournalEngine> CreateJournal(TqxLSN aLSN) override {
        return qxCreateFolderJournal(folder_, aLSN, fs_, pool_);
    }
    const std::shared_ptr<TqxJournalFilePool>& Pool() const { return pool_; }

private:
    std::u16string folder_;
    TqxpFileSystem* fs_;
    std::shared_ptr<TqxJournalFilePool> pool_;
};

// One run of the engine on a folder: a buffer manager, the folder's
// transaction manager and the tables it opened, removed and closed at the
// end (a file a power loss cut closes as it can).
struct TqxTestFolderRun {
    // aFolder without a trailing "/"; aReuse: the folder's commits take
    // their journal files again.
    TqxTestFolderRun(TqxpFileSystem& aFs, const std::string& aFolder, bool aReuse = false)
        : fs(aFs), folder(aFolder), tmgr(manager, qxUtf8ToUtf16(aFolder + "/"), &aFs, aReuse) {}
    ~TqxTestFolderRun() {
        for (auto& file : files) {
            manager.RemoveFile(*file);
            try {
                file->CloseFile();
            } catch (const EqxBaseException&) {
            }
        }
    }
    // Opens the table aPath into the cache, shared.
    TqxBaseFile& Open(const std::string& aPath) {
        auto file = std::make_unique<TqxOverlappedWin32File>(fs);
        file->fiName = qxUtf8ToUtf16(aPath);
        file->fiPath = qxUtf8ToUtf16(qxpFolderOf(aPath) + "/");
        file->OpenFile(omReadWrite, smShared, false, false);
        bool readOnly = false;
        void* image = nullptr;
        TqxReleaseMethod release;
        const uint32_t code = manager.AddFile(*file, nullptr, readOnly, image, release, false, {});
        if (code != 0)
            throw EqxBaseException(code);
        release(image);
        files.push_back(std::move(file));
        return *files.back();
    }
    // Byte 100 of a block becomes aValue in aTrans.
    void Write(TqxBaseFile& aFile, TqxBlockNumber aBlock, TqxBaseTransaction& aTrans,
               uint8_t aValue) {
        TqxReleaseMethod release;
        void* image = manager.GetBlock(aFile, &aTrans, release, true, aBlock);
        static_cast<uint8_t*>(image)[100] = aValue;
        release(image);
    }

    TqxpFileSystem& fs;
    std::string folder;
    TqxBufferManager manager{u"/tmp"};
    TqxTestTransactionMgr tmgr;
    std::vector<std::unique_ptr<TqxOverlappedWin32File>> files;
};
