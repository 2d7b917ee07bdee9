// What the tests of sessions, folders and transactions share: a started
// server engine with a server session, databases that only register with
// their folder, and helpers for the files of a folder. Included by tests only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/engine/qxsrServerTestSupport.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/buffers/qxsrBufferManager.h"

namespace qxsr_test {

// A database that does nothing but sit in its folder's list.
class TTestServerDatabase : public TqxTestDatabase {
    QX_CLASS(TTestServerDatabase, TqxTestDatabase)
public:
    TTestServerDatabase(TqxAbstractSession* aSession, TqxShareMode aShareMode,
                        TqxOpenMode aOpenMode, uint32_t aTimeout, TqxServerFolder* aFolder,
                        std::u16string_view aAlias, TqxServerTransContext* aTransContext)
        : TqxTestDatabase(aSession, aTransContext, aTimeout), folder(aFolder) {
        link.sfdDatabase = this;
        link.sfdOpenMode = aOpenMode;
        link.sfdShareMode = aShareMode;
        folder->sfDatabaseRegister(link, aAlias);
    }
    ~TTestServerDatabase() override { folder->sfDatabaseUnregister(link); }

    TqxServerFolder* folder;
    TqxServerFolderDatabase link;
};

inline TqxAbstractDatabase* newTestServerDatabase(TqxAbstractSession* aSession,
                                                  TqxShareMode aShareMode, TqxOpenMode aOpenMode,
                                                  uint32_t aTimeout, TqxServerFolder* aFolder,
                                                  std::u16string_view aAlias,
                                                  TqxServerTransContext* aTransContext) {
    return TqxAbstractServerObject::Create<TTestServerDatabase>(
        aSession, aShareMode, aOpenMode, aTimeout, aFolder, aAlias, aTransContext);
}

inline std::string utf8(const std::u16string& aText) {
    return qxUtf16ToUtf8(aText);
}

inline void writeFile(const std::string& aPath, const std::string& aBytes) {
    std::ofstream(aPath, std::ios::binary | std::ios::trunc) << aBytes;
}

inline std::string readFile(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string le64(int64_t aValue) {
    std::string bytes(8, '\0');
    qxPutLE64(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint64_t>(aValue));
    return bytes;
}

// A table file whose block 0 carries aLSN at offset 8 (the rest is zeros).
inline void writeTableLSN(const std::string& aPath, int64_t aLSN, size_t aSize = 64) {
    std::string bytes(std::max<size_t>(aSize, 16), '\0');
    bytes.replace(8, 8, le64(aLSN));
    bytes.resize(aSize);
    writeFile(aPath, bytes);
}

// Local noon of 15 March 2024, plus aSeconds.
inline std::time_t localNoon(int64_t aSeconds = 0) {
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 2;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    return std::mktime(&tm) + aSeconds;
}

inline void setStamp(const std::string& aPath, std::time_t aTime) {
    const timespec times[2] = {{aTime, 0}, {aTime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, aPath.c_str(), times, 0), 0);
}

// A started server engine and one server session on it.
class ServerSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxServerRegisterClasses();
        qxsrRegisterServerSessions();
        qxsrSetServerDatabaseClass(&newTestServerDatabase);
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
        engine.reset(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(temp.Path());
        engine->SetMaxRAM(64);
        engine->SetTempStoreSize(16);
        dir = utf8(temp.Path("db"));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        if (session) {
            EXPECT_EQ(session->Close(), 0u);
        }
        engine.reset();
        qxsrSetServerDatabaseClass(nullptr);
        qxClearEngineFatalError();
    }
    // Starts the engine with aOptions and opens the session.
    void Start(TqxServerEngineOptions aOptions = {}) {
        engine->SetOptions(aOptions);
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        ASSERT_EQ(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0), 0u);
        session = dynamic_cast<TqxServerSession*>(opened);
        ASSERT_NE(session, nullptr);
    }
    // A fresh block cache (its LSN counter at 0), folders and session.
    void Restart() {
        if (session) {
            ASSERT_EQ(session->Close(), 0u);
        }
        session = nullptr;
        const TqxServerEngineOptions options = engine->Options();
        engine->SetState(qxsInactive);
        Start(options);
    }
    // A database on aPath (type "Path"), or nullptr with the code in aCode.
    TTestServerDatabase* Open(const std::u16string& aPath, TqxOpenMode aOpenMode = omReadWrite,
                              TqxShareMode aShareMode = smShared, uint32_t* aCode = nullptr) {
        TqxAbstractDatabase* database = nullptr;
        const uint32_t code =
            session->DatabaseOpen(database, u"Path", aPath, nullptr, aOpenMode, aShareMode, 0);
        if (aCode != nullptr)
            *aCode = code;
        else
            EXPECT_EQ(code, 0u);
        return static_cast<TTestServerDatabase*>(database);
    }
    // Another session, of aUser, with the database of the alias aAlias open
    // in it shared (both nullptr when either fails: the test has failed).
    void OpenOther(std::u16string_view aUser, std::u16string_view aAlias,
                   TqxAbstractSession*& aSession, TqxAbstractDatabase*& aDatabase) {
        aSession = nullptr;
        aDatabase = nullptr;
        ASSERT_EQ(engine->SessionOpen(aSession, aUser, u"pw", u"direct", 0), 0u);
        ASSERT_EQ(aSession->DatabaseOpen(aDatabase, u"Name", aAlias, nullptr, omReadWrite,
                                         smShared, 0),
                  0u);
    }
    // The test's database folder, without a trailing "/".
    std::u16string Dir() const { return qxUtf8ToUtf16(dir); }
    TqxBufferManager& Buffers() { return *engine->BufferManager(); }
    // The next LSN the engine would give.
    TqxLSN NextLSN() { return Buffers().GetCurrentLSN() + 1; }

    TTempFolder temp;
    TqxOwnedComponent<TqxServerEngine> engine;
    TqxServerSession* session = nullptr;
    std::string dir;
};

} // namespace qxsr_test
