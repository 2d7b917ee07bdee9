#include "engine/server/engine/qxsrServerEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/abstract/qxsrSqlEngineBase.h"
#include "engine/server/engine/qxsrAliasHandler.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerTestSupport.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/buffers/qxsrBufferManager.h"
#include "engine/storage/journals/qxsrJournalEngineBase.h"
#include "engine/storage/files/qxsrMemoryStatus.h"
#include "engine/storage/buffers/qxsrTransaction.h"
#include "platform/threads/qxpThreads.h"

namespace qxsrServerEngine_test {

using namespace qxsr_test;

// An upper bound only: a wait ends as soon as its event is set, so a passing run doesn't spend
// this time, and a failing one ends instead of hanging.
constexpr uint32_t kGenerousWait = 10000; // ms

// A session that takes the password "secret" as proof of its user.
class TTestSession : public TqxTestSession {
    QX_CLASS(TTestSession, TqxTestSession)
public:
    TTestSession(TqxBaseServerEngine* aEngine, uint32_t aTimeout, std::u16string_view aUserName,
                 std::u16string_view aPassword, std::u16string_view aConnectedFrom)
        : TqxTestSession(aEngine, aTimeout, aUserName, aPassword, aConnectedFrom) {
        // Decided in the constructor, so the answer is there as soon as the engine has made the
        // session. It only matters with seoIsSecure; other engines accept the session either way.
        asAuthenticated = aPassword == u"secret";
    }
};

// Has the signature of TqxServerSessionClass and drops the client version. The password and the
// connected-from text change places on the way to the constructor; both are string views, so the
// compiler would not notice a mix-up.
TqxAbstractSession* newTestSession(TqxBaseServerEngine* aEngine, std::u16string_view aUserName,
                                   int32_t, uint32_t aTimeout, std::u16string_view aConnectedFrom,
                                   std::u16string_view aPassword) {
    return TqxAbstractServerObject::Create<TTestSession>(aEngine, aTimeout, aUserName, aPassword,
                                                         aConnectedFrom);
}

// The machine the tests pretend to run on.
std::atomic<uint64_t> gTotalMB{8192};
// Turns the pretend megabytes into bytes, so 8192 becomes 8 GB of physical memory with half of it
// available. The figure is read at each call, so a case can change gTotalMB up to the moment it
// opens the engine.
bool testMemory(TqxMemoryStatusEx& aStatus) {
    aStatus.ullTotalPhys = gTotalMB.load() * 1048576;
    aStatus.ullAvailPhys = aStatus.ullTotalPhys / 2;
    aStatus.ullTotalVirtual = aStatus.ullAvailVirtual = uint64_t(1) << 46;
    return true;
}

// An SQL engine that counts what the server asks of it.
class TTestSqlEngine : public TqxBaseSqlEngine {
    QX_CLASS(TTestSqlEngine, TqxBaseSqlEngine)
public:
    using TqxBaseSqlEngine::TqxBaseSqlEngine;
    int shutdowns = 0;
    int allocations = 0;
    void PrepareShutdown() override { ++shutdowns; }
    uint32_t StatementAlloc(TqxAbstractDatabase*, TqxAbstractStatement*& aStatement,
                            uint32_t) override {
        // Success with a null statement is enough here: the counter shows that the engine passed
        // the request on, and no statement needs freeing.
        ++allocations;
        aStatement = nullptr;
        return 0;
    }
};

// Writes nothing. It exists so that a registered journal engine class can be found by its name.
class TTestJournal : public TqxBaseJournalEngine {
    QX_CLASS(TTestJournal, TqxBaseJournalEngine)
public:
    using TqxBaseJournalEngine::TqxBaseJournalEngine;
    void PrepareJournal() override {}
    void AddBlock(TqxBaseTransaction*, TqxReadOnlyBlock*) override {}
    void FinalizeJournal() override {}
};

class ServerEngine : public ::testing::Test {
protected:
    // The memory source and the session class are set before the engine exists, so it can't start
    // with the real machine's figures. Temporary storage is pointed at the case's own folder.
    void SetUp() override {
        qxServerRegisterClasses();
        qxsrSetMemoryStatusSource(&testMemory);
        qxsrSetServerSessionClass(&newTestSession);
        engine.reset(new TqxServerEngine(nullptr));
        engine->SetName(u"Srv");
        engine->SetTempStorePath(temp.Path());
    }
    void TearDown() override {
        // The engine goes first, while the hooks it may still call are in place. The fatal-error
        // flag lives outside the engine and would otherwise make later cases fail to open
        // sessions.
        engine.reset();
        qxsrSetServerSessionClass(nullptr);
        qxsrSetMemoryStatusSource(nullptr);
        qxClearEngineFatalError();
    }

    // The code of a session opened by "user"; the session is closed again.
    uint32_t openSession(std::u16string_view aPassword = u"pw") {
        TqxAbstractSession* session = nullptr;
        const uint32_t code = engine->SessionOpen(session, u"user", aPassword, u"direct", 0);
        // Code and pointer must agree: 0 comes with a session, and any other code leaves the
        // pointer null. An engine that isn't started raises instead of returning a code, so this
        // helper is not for that case.
        EXPECT_EQ(code == 0, session != nullptr);
        if (session) {
            EXPECT_EQ(session->Close(), 0u);
        }
        return code;
    }

    // Declared before the engine, so the folder is destroyed after it.
    TTempFolder temp;
    TqxOwnedComponent<TqxServerEngine> engine;
};

TEST(ServerEngineDefaults, MaxRAMFromTheMachine) {
    // Each row follows max(half, total - max(2048, a fifth)). For 16384 the fifth is 3276 in whole
    // numbers, leaving 13108, more than the half of 8192. For 1024 the subtraction goes below
    // zero, so the half, 512, is taken. At 10240 the fifth is exactly 2048, where the two reserves
    // meet.
    const struct {
        int64_t totalMB, maxRAM;
    } cases[] = {{4096, 2048}, {16384, 13108}, {8192, 6144}, {1024, 512}, {10240, 8192}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.totalMB);
        EXPECT_EQ(qxsrDefaultMaxRAM(c.totalMB), c.maxRAM);
    }
}

TEST(ServerEngineDefaults, TempStoreSizeFromTheFreeSpace) {
    TTempFolder temp;
    EXPECT_EQ(qxsrDefaultTempStoreSize(temp.Path("missing"), 100), 0)
        << "a folder whose free space cannot be read gives no temporary storage";
    // With a MaxRAM of 1 the tenfold rule caps the result at 10. The free space of the test
    // machine is unknown, so only the range can be checked.
    const int32_t size = qxsrDefaultTempStoreSize(temp.Path(), 1);
    EXPECT_GE(size, 0);
    EXPECT_LE(size, 10) << "at most ten times MaxRAM";
}

TEST_F(ServerEngine, StartsAndStopsWithItsCleanupThread) {
    // Must come before Open, because a MaxRAM of -1 is worked out when the engine starts.
    gTotalMB = 1024;
    EXPECT_EQ(engine->BufferManager(), nullptr);
    engine->Open();
    ASSERT_EQ(engine->State(), qxsStarted);
    ASSERT_NE(engine->BufferManager(), nullptr);
    EXPECT_EQ(engine->BufferManager()->bmMaxRAM, 512) << "MaxRAM -1 on a 1024 MB machine";
    EXPECT_TRUE(engine->CleanupRunning());

    // Stopping is only half of closing: the thread ends, but the block cache stays until the
    // engine becomes inactive.
    engine->SetState(qxsStopped);
    EXPECT_FALSE(engine->CleanupRunning()) << "the thread is joined when the engine stops";
    EXPECT_NE(engine->BufferManager(), nullptr);
    engine->Close();
    EXPECT_EQ(engine->BufferManager(), nullptr);

    // Explicit values replace the derived ones; they can be set here because the engine is
    // inactive again.
    engine->SetMaxRAM(64);
    engine->SetTempStoreSize(0);
    engine->Open();
    EXPECT_EQ(engine->BufferManager()->bmMaxRAM, 64);
    EXPECT_EQ(engine->BufferManager()->GetTempStoreSize(), 0);
    engine->Close();
    // The figure is shared by the whole program, so the usual 8192 is put back for the cases that
    // follow.
    gTotalMB = 8192;
}

TEST_F(ServerEngine, RegisteredAsAComponentClass) {
    // The class is found although the name is given in lower case.
    const auto* cls = TqxRegisterableComponent::FindRegisteredClass(u"tqxserverengine");
    ASSERT_EQ(cls, &TqxServerEngine::StaticClass());
    TqxOwnedComponent<TqxComponent_BCB> made(cls->Create(nullptr).release());
    auto* other = dynamic_cast<TqxServerEngine*>(made.get());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(u8(other->TableExtension()), "qx1");
    EXPECT_EQ(other->MaxRAM(), -1);
    EXPECT_EQ(other->TempStoreSize(), -1);
    const TGUID mine = engine->ServerGuid();
    const TGUID its = other->ServerGuid();
    EXPECT_NE(std::memcmp(&mine, &its, sizeof mine), 0) << "each engine has its own GUID";
    // The top four bits of D3 hold the GUID's version, and version 4 is the random kind.
    EXPECT_EQ(mine.D3 >> 12, 4) << "a random GUID";
}

TEST_F(ServerEngine, SettersOfAnActiveEngine) {
    engine->Open();
    // These three assignments repeat the current values. The setters must see that before they
    // look at the engine's state, or they would raise here.
    engine->SetMaxRAM(-1);
    engine->SetTempStorePath(temp.Path());
    engine->SetTableExtension(u"qx1");
    EXPECT_EQ(engine->State(), qxsStarted) << "the same value changes nothing";
    const std::string mustBeInactive =
        "This component must be inactive when performing this operation.";
    for (const auto& change : std::vector<std::function<void()>>{
             [&] { engine->SetMaxRAM(100); },
             [&] { engine->SetTempStoreSize(5); },
             [&] { engine->SetServerName(u"Orbelle"); },
             [&] { engine->SetOptions({seoReadOnly}); },
             [&] { engine->SetTableExtension(u"dat"); },
         }) {
        const auto [code, text] = engineMessage(change);
        EXPECT_NE(text.find(mustBeInactive), std::string::npos) << text;
    }
    // A refused change must leave both the old value and the running engine as they were.
    EXPECT_EQ(engine->MaxRAM(), -1);
    EXPECT_EQ(engine->State(), qxsStarted);
    engine->Close();

    engine->SetTableExtension(u"dat");
    EXPECT_EQ(u8(engine->TableExtension()), "dat");
    // An extension has to be a dictionary name, so the empty text, a leading blank, a slash and a
    // leading dollar sign are each refused, and "dat" from before stays in force.
    for (const std::u16string_view bad : {u"", u" dat", u"d/t", u"$dat"}) {
        SCOPED_TRACE(u8(bad));
        EXPECT_EQ(engineError([&] { engine->SetTableExtension(bad); }).first,
                  qxeInvalidFileExtension);
    }
    EXPECT_EQ(u8(engine->TableExtension()), "dat");

    // At design time a change deactivates the engine instead.
    engine->SetDesigning(true);
    engine->Open();
    ASSERT_EQ(engine->State(), qxsStarted);
    engine->SetMaxRAM(77);
    EXPECT_EQ(engine->State(), qxsInactive);
    EXPECT_EQ(engine->MaxRAM(), 77);
}

TEST_F(ServerEngine, SessionsOnlyWhileStarted) {
    TqxAbstractSession* session = nullptr;
    // The state is checked before exceptions are turned into codes, so a session asked of an
    // inactive engine raises instead of returning an error code.
    const auto [code, text] =
        engineMessage([&] { engine->SessionOpen(session, u"u", u"p", u"direct", 0); });
    EXPECT_NE(text.find("must be started"), std::string::npos) << text;
    engine->Open();
    EXPECT_EQ(openSession(), 0u);
    EXPECT_EQ(engine->SessionCount(), 0);
}

TEST_F(ServerEngine, NoSessionAfterAFatalError) {
    engine->Open();
    qxSetEngineFatalError();
    EXPECT_EQ(openSession(), qxeCorruptTransaction);
    uint32_t code = 0;
    std::u16string text;
    // The caller of SessionOpen gets only a number; the text of the converted exception is fetched
    // separately through this call.
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(code, qxeCorruptTransaction);
    EXPECT_EQ(u8(text), "A fatal error has occurred. Server operations are suspended until the "
                        "server is restarted. Check exception log at server for further "
                        "information");
    EXPECT_EQ(engine->SessionCount(), 0);
    // Clearing the flag is enough for the same running engine to accept sessions again, which
    // shows that the engine asks for it at each session and keeps no copy.
    qxClearEngineFatalError();
    EXPECT_EQ(openSession(), 0u);
}

TEST_F(ServerEngine, SecureEngineRefusesUnauthenticatedSessions) {
    // Options can only be changed while the engine is inactive, hence before Open. The helper's
    // default password "pw" leaves the session unauthenticated.
    engine->SetOptions({seoIsSecure});
    engine->Open();
    EXPECT_EQ(openSession(), qxeUnknownUserOrPassword);
    EXPECT_EQ(engine->SessionCount(), 0) << "no session object is kept";
    EXPECT_EQ(openSession(u"secret"), 0u);
}

TEST_F(ServerEngine, WithoutSessionClassNoSession) {
    qxsrSetServerSessionClass(nullptr);
    engine->Open();
    EXPECT_EQ(openSession(), qxeCapabilityNotSupported);
}

TEST_F(ServerEngine, StopFreesTheSessions) {
    engine->Open();
    TqxAbstractSession* session = nullptr;
    ASSERT_EQ(engine->SessionOpen(session, u"u", u"p", u"direct", 0), 0u);
    EXPECT_EQ(engine->SessionCount(), 1);
    // The session is left open on purpose. Stopping frees it, so the pointer must not be used
    // after this line.
    engine->Close();
    EXPECT_EQ(engine->SessionCount(), 0);
}

TEST_F(ServerEngine, OptionsFromTheConfiguration) {
    TTestConfig config;
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoForceFailSafe})) << "the default";
    engine->LoadConfig(config);
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoForceFailSafe}))
        << "a configuration naming no options keeps the default";
    config.values[u"NewOptionsLogic"] = int32_t(1);
    // 33 is 1 + 32, bits 0 and 5, which are seoReadOnly and seoIsSecure. While NewOptionsLogic is
    // present this number decides and the numbered keys are ignored, so seoInMemOnly doesn't
    // appear.
    config.values[u"Options"] = int32_t(33);
    config.values[u"OptionsCount"] = int32_t(2);
    config.values[u"Options1"] = u"seoInMemOnly";
    config.values[u"Options2"] = u"nonsense";
    config.values[u"Options3"] = u"seoReadOnly";
    engine->LoadConfig(config);
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoReadOnly, seoIsSecure}));

    // Without that key the engine reads the numbered names instead and ignores the 33. The count
    // of 2 stops it before Options3, so only seoInMemOnly results.
    config.values.erase(u"NewOptionsLogic");
    engine->LoadConfig(config);
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoInMemOnly}))
        << "only the numbered keys up to OptionsCount, skipping what is no option";

    // A damaged count does not make the engine read for ever.
    config.values[u"OptionsCount"] = int32_t(2000000000);
    // The large count now takes in Options3 as well, but the load has to end long before two
    // thousand million keys have been tried.
    engine->LoadConfig(config);
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoInMemOnly, seoReadOnly}));
}

TEST_F(ServerEngine, SavedConfigurationClearsOldNumberedKeys) {
    TTestConfig config;
    config.values[u"OptionsCount"] = int32_t(3);
    for (const char16_t* key : {u"Options1", u"Options2", u"Options3"})
        config.values[key] = u"seoReadOnly";
    // One option replaces three stored ones. If Options2 and Options3 kept their old text, a
    // reader going by the numbered keys could pick up options that are no longer set.
    engine->SetOptions({seoVerifyTableNames});
    engine->SetServerName(u"Orbelle");
    engine->SetMaxRAM(300);
    engine->SaveConfig(config);
    EXPECT_EQ(config.Text(u"Options1"), "seoVerifyTableNames");
    EXPECT_EQ(config.Text(u"Options2"), "");
    EXPECT_EQ(config.Text(u"Options3"), "");
    EXPECT_EQ(config.values.at(u"OptionsCount").AsInteger(), 1);
    // seoVerifyTableNames has ordinal 6, and 1 shifted by 6 is 64.
    EXPECT_EQ(config.values.at(u"Options").AsInteger(), 64);
    EXPECT_EQ(config.values.at(u"NewOptionsLogic").AsInteger(), 1);
    EXPECT_EQ(config.values.at(u"MaxRAM").AsInteger(), 300);

    auto other = TqxOwnedComponent<TqxServerEngine>(new TqxServerEngine(nullptr));
    other->LoadConfig(config);
    EXPECT_EQ(other->Options(), (TqxServerEngineOptions{seoVerifyTableNames}));
    EXPECT_EQ(u8(other->ServerName()), "Orbelle");
    EXPECT_EQ(other->MaxRAM(), 300);
}

TEST_F(ServerEngine, MaxRamIsReadUnderEitherSpelling) {
    TTestConfig config;
    config.values[u"MaxRam"] = int32_t(200);
    engine->LoadConfig(config);
    EXPECT_EQ(engine->MaxRAM(), 200);
    // Both spellings are now present, with 200 under one and 400 under the other, so the result
    // tells which one is preferred.
    config.values[u"MaxRAM"] = int32_t(400);
    engine->LoadConfig(config);
    EXPECT_EQ(engine->MaxRAM(), 400) << "the stored name wins";
}

TEST_F(ServerEngine, JournalEngineClassByName) {
    qxRegisterClass(TTestJournal::StaticClass());
    qxRegisterClass(TTestSqlEngine::StaticClass());
    // The journal engine class belongs to the process, not to this engine, so the previous one is
    // kept to be put back at the end.
    const TqxJournalEngineClass* before = qxJournalEngineClass();
    TTestConfig config;
    // A registered component class of the wrong kind: the name is found, but the load has to pass
    // over it without raising and without changing the class in use.
    config.values[u"JournalEngineClass"] = u"TTestSqlEngine";
    engine->LoadConfig(config);
    EXPECT_EQ(qxJournalEngineClass(), before) << "a class that is no journal engine is ignored";
    config.values[u"JournalEngineClass"] = u"TTestJournal";
    engine->LoadConfig(config);
    EXPECT_EQ(qxJournalEngineClass(), &TTestJournal::StaticClass());
    TTestConfig saved;
    engine->SaveConfig(saved);
    EXPECT_EQ(saved.Text(u"JournalEngineClass"), "TTestJournal");
    config.values[u"JournalEngineClass"] = u"Tqx1xCommitJournalEngine";
    engine->LoadConfig(config);
    EXPECT_EQ(qxJournalEngineClass(), &Tqx1xCommitJournalEngine::StaticClass())
        << "the storage's journal classes are found by name";
    // Put back before the test class is unregistered, so the process doesn't go on with a journal
    // class that can no longer be found by name.
    qxSetJournalEngineClass(before);
    qxUnregisterClass(TTestSqlEngine::StaticClass());
    qxUnregisterClass(TTestJournal::StaticClass());
}

// The engine's settings stream from its version on, after the blocks of the
// component and the state component.
void writeStream(TqxMemoryStream& aStream, int32_t aVersion, std::u16string_view aJournal,
                 std::initializer_list<std::u16string_view> aOptions) {
    TqxWriter writer(aStream);
    // The base classes read their part first, so these five values must come in this order ahead
    // of the engine's version. A value missing here would shift everything after it.
    writer.WriteInteger(1);
    writer.WriteString(u"Srv");
    writer.WriteInteger(1);
    writer.WriteBoolean(false);
    writer.WriteBoolean(false);
    writer.WriteInteger(aVersion);
    writer.WriteString(u"Name");
    writer.WriteInteger(100);
    writer.WriteInteger(7);
    writer.WriteString(u"/tmp/x");
    writer.WriteString(aJournal);
    // The options are stored as names between list marks, without a count, so the list may hold as
    // many as the caller gives.
    writer.WriteListBegin();
    for (const auto option : aOptions)
        writer.WriteString(option);
    writer.WriteListEnd();
}

TEST_F(ServerEngine, SettingsStream) {
    TqxMemoryStream good;
    writeStream(good, 1, u"", {u"seoIsSecure", u"junk", u"seoReadOnly"});
    // Writing leaves the position at the end of the stream, so it has to be rewound before a
    // reader can start.
    good.SetPosition(0);
    {
        TqxReader reader(good);
        engine->LoadSettingsFromStream(reader);
    }
    EXPECT_EQ(u8(engine->ServerName()), "Name");
    EXPECT_EQ(engine->MaxRAM(), 100);
    EXPECT_EQ(engine->TempStoreSize(), 7);
    EXPECT_EQ(u8(engine->TempStorePath()), "/tmp/x");
    // The unknown name "junk" is skipped without an error and doesn't stop the reading of the name
    // after it.
    EXPECT_EQ(engine->Options(), (TqxServerEngineOptions{seoReadOnly, seoIsSecure}));

    // What the engine writes reads back the same.
    TqxMemoryStream written;
    {
        TqxWriter writer(written);
        engine->SaveSettingsToStream(writer);
    }
    auto other = TqxOwnedComponent<TqxServerEngine>(new TqxServerEngine(nullptr));
    // The stream was saved by an engine of this name, so the second engine is given the same one
    // before it loads.
    other->SetName(u"Srv");
    written.SetPosition(0);
    {
        TqxReader reader(written);
        other->LoadSettingsFromStream(reader);
    }
    EXPECT_EQ(other->Options(), engine->Options());
    EXPECT_EQ(u8(other->TempStorePath()), "/tmp/x");

    TqxMemoryStream version2;
    // The engine knows version 1 of its block only; a higher number is refused because the layout
    // that follows can't be known.
    writeStream(version2, 2, u"", {});
    version2.SetPosition(0);
    TqxReader reader2(version2);
    EXPECT_EQ(engineError([&] { engine->LoadSettingsFromStream(reader2); }).first,
              qxeIncompatibleStream);

    TqxMemoryStream unknownJournal;
    // In a stream, a journal class name that isn't registered is an error, unlike the unsuitable
    // class that LoadConfig passes over.
    writeStream(unknownJournal, 1, u"TNoSuchJournal", {});
    unknownJournal.SetPosition(0);
    TqxReader reader3(unknownJournal);
    EXPECT_EQ(engineError([&] { engine->LoadSettingsFromStream(reader3); }).first,
              qxeObjectNotFound);
}

TEST_F(ServerEngine, SettingsListAndActiveOptions) {
    TTestSettings settings;
    engine->GetConfigSettings(settings);
    std::vector<std::string> names;
    for (const auto& setting : settings.items)
        names.push_back(u8(setting->Name()));
    // The order matters as well as the names, since the checks below pick settings by index: 2 is
    // ServerName, 3 MaxRam, 6 JournalEngineClass and 8 ActiveOptions.
    EXPECT_EQ(names, (std::vector<std::string>{"Active", "EventLogEnabled", "ServerName", "MaxRam",
                                               "TempStoreSize", "TempStorePath",
                                               "JournalEngineClass", "Options", "ActiveOptions"}));
    EXPECT_EQ(settings.items[3]->Max().AsInteger(), 131072);
    EXPECT_EQ(u8(settings.items[2]->DefaultValue().AsString()), "Orbelle");
    EXPECT_TRUE(settings.items[6]->EnforceValues());
    EXPECT_EQ(u8(settings.items[8]->_Label()), "Active Options");
    // The value name is matched without regard to case.
    EXPECT_EQ(u8(engine->GetDisplayOnlyValue(u"activeoptions")),
              "SecureServer, QX_PROTECT_SERVER_ON_CRITICAL_ERROR");
}

TEST_F(ServerEngine, StatisticsLineUpWithTheirCaptions) {
    std::vector<std::u16string> captions, values;
    engine->GetStatsCaptions(captions);
    // The engine is still inactive and has no block cache, yet the values must fill the same rows
    // as the captions, or a display pairing the two by position would show wrong figures.
    engine->GetStatsValues(values);
    EXPECT_EQ(captions.size(), values.size()) << "placeholders without a buffer manager";
    EXPECT_NE(std::find(captions.begin(), captions.end(), u"Inactive Tables"), captions.end());
    engine->Open();
    values.clear();
    engine->GetStatsValues(values);
    EXPECT_EQ(captions.size(), values.size());
}

TEST_F(ServerEngine, AliasHandlerIsNamedAfterTheEngine) {
    TqxBaseAliasHandler* handler = engine->AliasHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(u8(handler->Name()), "Srv_AliasHandler");
    EXPECT_EQ(u8(handler->DisplayName()), "Aliases");
    // An engine without a name gives its handler an empty name too, not the bare suffix
    // "_AliasHandler".
    engine->SetName(u"");
    EXPECT_EQ(u8(handler->Name()), "");
    EXPECT_TRUE(engine->HasDependent(handler));
    void* instance = nullptr;
    // The special names are matched without regard to case, so this reaches the same branch as
    // "<Registry>".
    EXPECT_EQ(engine->bseCreateInstanceByName(0, u"<registry>", 1, nullptr, 1, &instance),
              qxE_NOTIMPL);
}

TEST_F(ServerEngine, SqlEngineLinkAndStatements) {
    TqxAbstractStatement* statement = nullptr;
    // Asked while the engine is inactive: a statement needs the linked SQL engine, not a started
    // server.
    EXPECT_EQ(engine->seStatementAlloc(nullptr, statement, 0), qxeCapabilityNotSupported);
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    EXPECT_EQ(u8(text), "An SQL Engine is required");

    TqxOwnedComponent<TTestSqlEngine> sql(new TTestSqlEngine(nullptr));
    sql->SetName(u"Sql");
    engine->SetSqlEngine(sql.get());
    EXPECT_TRUE(engine->DependsOn(sql.get()));
    EXPECT_EQ(engine->seStatementAlloc(nullptr, statement, 0), 0u);
    EXPECT_EQ(sql->allocations, 1);

    engine->Open();
    EXPECT_EQ(sql->State(), qxsStarted) << "the SQL engine starts first";
    engine->Close();
    EXPECT_EQ(sql->shutdowns, 1);

    engine->Open();
    // Destroys the SQL engine while the server is running with it. The notification has to close
    // the server and clear the link, or the server would keep a dangling pointer.
    sql.reset();
    EXPECT_EQ(engine->SqlEngine(), nullptr) << "an SQL engine that goes away is forgotten";
    EXPECT_EQ(engine->State(), qxsInactive);
}

// A folder as the engine sees it: it joins the folder list when made and
// leaves the engine's lists when freed.
class TTestFolder : public TqxServerEngineFolder {
public:
    TTestFolder(TqxServerEngine& aEngine, std::u16string_view aPath,
                std::vector<std::string>& aFreed)
        : engine_(aEngine), path_(aPath), freed_(aFreed) {
        // The folder joins the engine's list from its own constructor, so a test that makes one
        // need not keep the pointer: the engine can find it and free it through sfFree.
        engine_.seFolderRegister(aPath, this);
    }
    ~TTestFolder() override {
        // Leaves both lists before its memory goes, since the engine holds plain pointers. The
        // event is set last, after the path has been recorded, so a thread woken by it finds the
        // entry in place.
        engine_.seInactiveFolderRemove(this);
        engine_.seFolderUnregister(this);
        freed_.push_back(u8(path_));
        onFreed.Set();
    }
    bool sfIsInactive(bool, bool) override { return inactive; }
    uint32_t sfCloseInactiveTables() override {
        // Counted before the lock is tried, so failed attempts show up in the total too. A busy
        // padlock answers qxeRecordLocked, which makes the engine try again.
        ++closeRequests;
        if (!sfTablesPadlock().TryLock())
            return qxeRecordLocked;
        sfTablesPadlock().Unlock();
        return 0;
    }
    TqxPadlock& sfTablesPadlock() override { return tables_; }
    void sfFree() override { delete this; }

    bool inactive = true;
    std::atomic<int> closeRequests{0};
    // One event serves every test folder, so a case that waits on it resets it first.
    static inline TqxpEvent onFreed{false, false};

private:
    TqxServerEngine& engine_;
    std::u16string path_;
    std::vector<std::string>& freed_;
    TqxPadlock tables_;
};

class TTestTable : public TqxServerEngineTable {
public:
    TTestTable(TqxServerEngineFolder& aFolder, int& aFreed) : folder_(aFolder), freed_(aFreed) {}
    bool srtIsInactive(bool, bool, int32_t aExpected) override {
        // The caller says which lock count it expects. Any other count means that somebody else is
        // holding the table, and it then counts as in use even with the flag set.
        return inactive && sbtLockIsInactive.load() == aExpected;
    }
    TqxServerEngineFolder& srtFolder() override { return folder_; }
    void srtFree() override {
        // The counter goes up first, because no member may be touched after the object has deleted
        // itself.
        ++freed_;
        delete this;
    }
    uint32_t srtConvertException(std::exception_ptr) override { return 0; }
    bool inactive = true;

private:
    TqxServerEngineFolder& folder_;
    int& freed_;
};

// Holds a padlock on another thread until released.
class TOtherHolder {
public:
    explicit TOtherHolder(TqxPadlock& aPadlock)
        : thread_([&] {
              aPadlock.Lock();
              held_.Set();
              release_.Wait(kGenerousWait);
              aPadlock.Unlock();
          }) {
        // The constructor returns only once the other thread has the padlock, so the code after it
        // is sure to meet a busy lock.
        EXPECT_EQ(held_.Wait(kGenerousWait), qxpwSignalled);
    }
    ~TOtherHolder() {
        // The join makes sure that the padlock is free again when the holder's scope ends.
        release_.Set();
        thread_.join();
    }

private:
    // Both events stand before the thread, because members are built in this order and the thread
    // uses the events as soon as it starts.
    TqxpEvent held_{true, false};
    TqxpEvent release_{true, false};
    std::thread thread_;
};

TqxDateTime hoursAgo(double aHours) {
    // Dates count in days, so 17 hours back is a subtraction of about 0.71.
    return TqxDateTime{qxNow().days - aHours / 24};
}

TEST_F(ServerEngine, TickClosesFoldersBeyondSixteenOrIdleOverSixteenHours) {
    std::vector<std::string> freed;
    std::vector<TTestFolder*> folders;
    for (int i = 0; i < 17; ++i) {
        folders.push_back(new TTestFolder(*engine, qxUtf8ToUtf16("/f" + std::to_string(i)), freed));
        // Folders join at the tail, so /f0 stands at the head as the one idle longest.
        engine->seInactiveFolderAdd(folders.back());
    }
    engine->seCleanupTick();
    EXPECT_EQ(freed, (std::vector<std::string>{"/f0"})) << "the oldest of 17, whatever its age";
    EXPECT_EQ(engine->seInactiveFoldersCount(), 16);
    engine->seCleanupTick();
    EXPECT_EQ(freed.size(), 1u) << "16 recently idle folders stay";

    // The oldest idle over 16 hours goes; one that is in use again only
    // leaves the list.
    folders[1]->sfInactiveSince = hoursAgo(17);
    folders[2]->sfInactiveSince = hoursAgo(17);
    folders[2]->inactive = false;
    folders[3]->sfInactiveSince = hoursAgo(15);
    // Of the 16 left, /f1 is freed and /f2, in use again, is only unlinked, while /f3 with its 15
    // hours stays: 14 remain on the list.
    engine->seCleanupTick();
    EXPECT_EQ(freed, (std::vector<std::string>{"/f0", "/f1"}));
    EXPECT_EQ(engine->seInactiveFoldersCount(), 14);
    EXPECT_FALSE(folders[2]->sfInInactiveList);

    // Never waits for the folder list.
    folders[3]->sfInactiveSince = hoursAgo(17);
    {
        TOtherHolder busy(engine->seFoldersPadlock);
        engine->seCleanupTick();
    }
    EXPECT_EQ(freed.size(), 2u);
    engine->seCleanupTick();
    EXPECT_EQ(freed.size(), 3u);
    // Goes through the registered folders, not the idle list. The 13 from /f4 to /f16 join the 3
    // already freed, which makes 16.
    EXPECT_EQ(engine->seCloseInactiveFolders(), 0u);
    EXPECT_EQ(freed.size(), 16u) << "every folder but the one in use";
    folders[2]->inactive = true;
    // /f2 left the idle list earlier but is still registered, so it is found and freed as soon as
    // it reports itself inactive.
    EXPECT_EQ(engine->seCloseInactiveFolders(), 0u);
    EXPECT_EQ(freed.size(), 17u);
}

TEST_F(ServerEngine, TickClosesIdleTablesByTryLockOnly) {
    std::vector<std::string> freedFolders;
    auto* folder = new TTestFolder(*engine, u"/f", freedFolders);
    int freed = 0;
    std::vector<TTestTable*> tables;
    // One table more than the 256 that may stay idle, so a single tick has exactly one to close on
    // number alone.
    for (int i = 0; i < 257; ++i) {
        tables.push_back(new TTestTable(*folder, freed));
        engine->seInactiveTableAdd(tables.back());
    }
    {
        TOtherHolder busy(folder->sfTablesPadlock());
        engine->seCleanupTick();
        EXPECT_EQ(freed, 0) << "a busy table padlock ends the tick";
    }
    engine->seCleanupTick();
    EXPECT_EQ(freed, 1) << "the oldest of 257";
    tables[1]->srtInactiveSince = hoursAgo(21);
    tables[1]->inactive = false;
    tables[2]->srtInactiveSince = hoursAgo(21);
    // The count is at its limit, so only age counts now. Table 2 is freed; table 1 is in use and
    // just leaves the list: 256 - 2 = 254.
    engine->seCleanupTick();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(engine->seInactiveTablesCount(), 254);
    // Whatever count the tick placed on the table while examining it must be taken back, or the
    // table would look held from then on.
    EXPECT_EQ(tables[1]->sbtLockIsInactive.load(), 0);
    // The idle list links the tables themselves, so they have to leave it before they are deleted.
    for (size_t i = 3; i < tables.size(); ++i)
        engine->seInactiveTableRemove(tables[i]);
    // Tables 0 and 2 were freed by the ticks and must not be deleted again. Table 1 was only
    // unlinked and is still the test's to delete.
    for (size_t i = 1; i < tables.size(); ++i)
        if (i != 2)
            delete tables[i];
    folder->sfFree();
}

TEST_F(ServerEngine, CloseInactiveTablesRetriesThenAnswersZero) {
    std::vector<std::string> freed;
    auto* folder = new TTestFolder(*engine, u"/f", freed);
    EXPECT_EQ(engine->seCloseInactiveTables(), 0u);
    EXPECT_EQ(folder->closeRequests.load(), 1);
    {
        TOtherHolder busy(folder->sfTablesPadlock());
        EXPECT_EQ(engine->seCloseInactiveTables(), 0u);
    }
    // One request from the first call and 21 from the second. At 50 ms apart these take about a
    // second, well within the time the other thread holds the padlock.
    EXPECT_EQ(folder->closeRequests.load(), 1 + 21);
    folder->sfFree();
}

TEST_F(ServerEngine, CleanupThreadClosesTheSeventeenthIdleFolder) {
    std::vector<std::string> freed;
    engine->Open();
    TTestFolder::onFreed.Reset();
    // The thread is already running while folders are added, but up to 16 recent ones are within
    // the limit, so nothing is freed before the seventeenth arrives.
    for (int i = 0; i < 17; ++i)
        engine->seInactiveFolderAdd(
            new TTestFolder(*engine, qxUtf8ToUtf16("/f" + std::to_string(i)), freed));
    ASSERT_EQ(TTestFolder::onFreed.Wait(kGenerousWait), qxpwSignalled);
    EXPECT_EQ(freed, (std::vector<std::string>{"/f0"}));
    engine->Close();
    EXPECT_EQ(freed.size(), 17u) << "stopping frees the rest";
}

TEST_F(ServerEngine, StopFreesEveryFolder) {
    std::vector<std::string> freed;
    engine->Open();
    // Neither folder is put on the idle list, so this shows that stopping works from the
    // registered folders. They are freed from the last to the first, hence /b before /a.
    new TTestFolder(*engine, u"/a", freed);
    new TTestFolder(*engine, u"/b", freed);
    engine->Close();
    EXPECT_EQ(freed, (std::vector<std::string>{"/b", "/a"}));
}

} // namespace qxsrServerEngine_test
