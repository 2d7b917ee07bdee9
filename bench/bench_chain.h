// The engine chain of the data-set benchmarks: the server engine made by
// class name (its temporary storage in the benchmark's folder), a session
// and a database open on "<folder>/dane". A fixture derives from it; the
// chain closes after the fixture's own destructor. A benchmark that runs
// SQLite beside the chain gives both sides the same cache: the chain's
// kBenchCacheMB and SQLite's benchSqliteCachePragma().
#pragma once

#include <filesystem>
#include <string>

#include "bench/bench_folder.h"
#include "engine/db/qxdbBase.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"

// The cache of both sides of a benchmark beside SQLite, in MB.
constexpr int32_t kBenchCacheMB = 64;

// SQLite's cache of kBenchCacheMB.
inline std::string benchSqliteCachePragma() {
    return "PRAGMA cache_size=-" + std::to_string(kBenchCacheMB * 1024);
}

struct TBenchChain {
    // aName: the benchmark's folder name (benchTempFolder); aCacheMB: the
    // engine's cache (0: the engine's own default).
    explicit TBenchChain(const char* aName, int32_t aCacheMB = 0)
        : folder(benchTempFolder(aName)) {
        qxServerRegisterClasses();
        qxRegisterDataDictionaryClasses();
        qxdbInitialize();
        const auto* cls = TqxRegisterableComponent::FindRegisteredClass(u"TqxServerEngine");
        engine.reset(dynamic_cast<TqxBaseServerEngine*>(cls->Create(nullptr).release()));
        dynamic_cast<TqxServerEngine&>(*engine).SetTempStorePath(qxUtf8ToUtf16(folder));
        if (aCacheMB > 0)
            dynamic_cast<TqxServerEngine&>(*engine).SetMaxRAM(aCacheMB);
        session.reset(new TqxSession(nullptr));
        session->SetServerEngine(engine.get());
        database.reset(new TqxDatabase(nullptr));
        database->SetSession(session.get());
        std::filesystem::create_directories(folder + "/dane");
        database->SetAliasPath(qxUtf8ToUtf16(folder + "/dane"));
        database->Open();
    }
    ~TBenchChain() {
        database.reset();
        session.reset();
        engine.reset();
    }

    std::string folder;
    TqxOwnedComponent<TqxBaseServerEngine> engine;
    TqxOwnedComponent<TqxSession> session;
    TqxOwnedComponent<TqxDatabase> database;
};
