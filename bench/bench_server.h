// Our side of the benchmarks beside SQLite: a started server engine with one
// session (the server's classes registered, the rollback journal, a
// temporary store of its own, a cache of the size given, the SQL engine
// where one is given), its databases opened on folders; and the Polish names
// both sides store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/journals/qxseJournalEngine.h"

// An engine's failure code as the benchmark's failure.
inline void benchCheck(uint32_t aCode) {
    if (aCode != 0)
        throw std::runtime_error("engine error " + std::to_string(aCode));
}

// The server's classes, its sessions, databases and dictionaries registered,
// and the rollback journal chosen (again: each time is the same).
inline void benchRegisterServer() {
    qxServerRegisterClasses();
    qxsrRegisterServerSessions();
    qxsrRegisterServerDatabases();
    qxRegisterDataDictionaryClasses();
    qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
}

class TBenchServer {
public:
    // The temporary store in aTemp (made here) of aTempStoreMB, a cache of
    // aCacheMB; aSql, if given, runs the SQL statements of the engine's
    // databases (it outlives this object).
    TBenchServer(const std::string& aTemp, int32_t aCacheMB, int32_t aTempStoreMB = 256,
                 TqxBaseSqlEngine* aSql = nullptr) {
        std::filesystem::create_directories(aTemp);
        benchRegisterServer();
        engine_ = std::make_unique<TqxServerEngine>(nullptr);
        engine_->SetTempStorePath(qxUtf8ToUtf16(aTemp));
        engine_->SetMaxRAM(aCacheMB);
        engine_->SetTempStoreSize(aTempStoreMB);
        if (aSql)
            engine_->SetSqlEngine(aSql);
        engine_->SetOptions({});
        engine_->SetState(qxsStarted);
        TqxAbstractSession* session = nullptr;
        benchCheck(engine_->SessionOpen(session, u"user", u"pw", u"direct", 0));
        session_ = session;
    }
    // The session closed with its databases, the engine stopped.
    ~TBenchServer() {
        session_->Close();
        engine_->SetState(qxsInactive);
    }
    TBenchServer(const TBenchServer&) = delete;
    TBenchServer& operator=(const TBenchServer&) = delete;

    // A database of the session on aFolder, read-write and shared.
    TqxServerDatabase* Open(const std::string& aFolder) {
        TqxAbstractDatabase* database = nullptr;
        benchCheck(session_->DatabaseOpen(database, u"Path", qxUtf8ToUtf16(aFolder), nullptr,
                                          omReadWrite, smShared, 0));
        return static_cast<TqxServerDatabase*>(database);
    }

private:
    std::unique_ptr<TqxServerEngine> engine_;
    TqxAbstractSession* session_ = nullptr;
};

// A Polish name of 2 to 8 syllables drawn by aRandom (at most 16
// characters).
inline std::u16string benchPolishName(std::mt19937& aRandom) {
    static const std::u16string syllables[] = {u"ka", u"ła", u"źd", u"żu", u"mo", u"lę", u"ąb",
                                               u"sz", u"ni", u"ó",  u"ce", u"Ła", u"Że", u"wo",
                                               u"rz", u"ść", u"pa", u"Ch", u"dy", u"ęk"};
    std::u16string name;
    const int length = 2 + int(aRandom() % 7);
    for (int s = 0; s < length; ++s)
        name += syllables[aRandom() % std::size(syllables)];
    return name;
}
