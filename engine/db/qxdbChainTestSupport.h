// The engine chain of the engine/db tests: the real server engine, made by
// class name from the component registry, two sessions on it, and a database
// of each session on the same folder ("dane" in a temporary folder); nothing
// is opened. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/db/qxdbBase.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerTestSupport.h"

namespace qxdb_test {

class TwoSessionChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        qxServerRegisterClasses();
        qxRegisterDataDictionaryClasses();
        const auto* cls = TqxRegisterableComponent::FindRegisteredClass(u"TqxServerEngine");
        ASSERT_NE(cls, nullptr);
        engine.reset(dynamic_cast<TqxBaseServerEngine*>(cls->Create(nullptr).release()));
        ASSERT_NE(engine, nullptr);
        dynamic_cast<TqxServerEngine&>(*engine).SetTempStorePath(temp.Path());
        folder = temp.Path("dane");
        std::filesystem::create_directories(qxUtf16ToUtf8(folder));
        for (auto* session : {&first, &second}) {
            session->reset(new TqxSession(nullptr));
            (*session)->SetServerEngine(engine.get());
        }
        for (auto* database : {&mine, &theirs}) {
            database->reset(new TqxDatabase(nullptr));
            (*database)->SetAliasPath(folder + u"/");
        }
        mine->SetSession(first.get());
        theirs->SetSession(second.get());
    }
    void TearDown() override {
        mine.reset();
        theirs.reset();
        first.reset();
        second.reset();
        engine.reset();
    }

    qxsr_test::TTempFolder temp;
    std::u16string folder;
    TqxOwnedComponent<TqxBaseServerEngine> engine;
    TqxOwnedComponent<TqxSession> first;
    TqxOwnedComponent<TqxSession> second;
    TqxOwnedComponent<TqxDatabase> mine;
    TqxOwnedComponent<TqxDatabase> theirs;
};

} // namespace qxdb_test
