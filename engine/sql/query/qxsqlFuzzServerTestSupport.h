// The server engine of the fuzz targets that run SQL against real
// databases: the classes registered, an engine started with its temporary
// store in a scratch folder of the process, and one session. Included by
// fuzz targets only.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerSession.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"

struct TqxSqlFuzzServer {
    // The scratch folder <temp>/<aName>_<process id>, made empty. The
    // engine lives until the process ends; the folder goes with it (a crash
    // leaves it for a look).
    explicit TqxSqlFuzzServer(std::string_view aName) {
        folder = std::filesystem::temp_directory_path() /
                 (std::string(aName) + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        static const std::filesystem::path* scratch = nullptr;
        if (scratch == nullptr) {
            scratch = new std::filesystem::path(folder);
            std::atexit([] {
                std::error_code ignored;
                std::filesystem::remove_all(*scratch, ignored);
            });
        }
        qxServerRegisterClasses();
        qxsrRegisterServerSessions();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        qxSetJournalEngineClass(&Tqx1xRollbackJournalEngine::StaticClass());
        engine.reset(new TqxServerEngine(nullptr));
        engine->SetTempStorePath(qxUtf8ToUtf16(folder.string()));
        engine->SetMaxRAM(64);
        engine->SetTempStoreSize(16);
        // Scratch folders: no input is worth a wait for the disk.
        engine->SetOptions({});
        engine->SetState(qxsStarted);
        TqxAbstractSession* opened = nullptr;
        qxSqlFuzzCheck(engine->SessionOpen(opened, u"user", u"pw", u"direct", 0) == 0);
        session = dynamic_cast<TqxServerSession*>(opened);
        qxSqlFuzzCheck(session != nullptr);
    }
    // The database of the folder aSub of the scratch folder (made when new)
    // by the alias aAlias.
    TqxServerDatabase* Open(std::u16string_view aAlias, std::string_view aSub) {
        const std::filesystem::path path = folder / aSub;
        std::filesystem::create_directories(path);
        qxSqlFuzzCheck(session->AliasAdd(aAlias, qxUtf8ToUtf16(path.string()), false) == 0);
        TqxAbstractDatabase* database = nullptr;
        qxSqlFuzzCheck(session->DatabaseOpen(database, u"Name", aAlias, nullptr, omReadWrite,
                                              smShared, 0) == 0);
        auto* server = dynamic_cast<TqxServerDatabase*>(database);
        qxSqlFuzzCheck(server != nullptr);
        return server;
    }
    // Builds the table from the fields aFields adds.
    template <class F>
    static void Build(TqxServerDatabase& aDatabase, std::u16string_view aName, F&& aFields) {
        TqxDataDictionary dictionary;
        aFields(*dictionary.FieldsDescriptor());
        qxSqlFuzzCheck(aDatabase.TableBuild(false, aName, u"", dictionary, tsPersistent, false) ==
                       0);
    }

    std::filesystem::path folder;
    TqxOwnedComponent<TqxServerEngine> engine;
    TqxServerSession* session = nullptr;
};
