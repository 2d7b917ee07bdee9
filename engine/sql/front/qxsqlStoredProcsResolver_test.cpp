/*
 * These tests drive the resolver against an in-memory dictionary that logs its calls and counts
 * live streams and lock depth. They store routines and read them back, then cover missing names,
 * failing writers, damaged records and absent databases. After a failure they check that the
 * streams, and in most places the lock, were given back as well as which error came out. Each test
 * gets a fresh database and resolver from the fixture, so entries do not carry over between tests.
 */
#include "engine/sql/front/qxsqlStoredProcsResolver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllComponentBCB.h"
#include "engine/sql/front/qxsqlResolverTestSupport.h"

namespace qxsqlStoredProcsResolver_test {

struct StoredProcs : testing::Test {
    void SetUp() override {
        registerResolverTestClasses();
        // Only calls without a database argument, such as LookupFunction, depend on this; the
        // Store and Delete calls name their database themselves.
        resolver_->SetDatabase(&database_);
    }
    TTestPSMDictionary& Dictionary() { return database_.dictionary_; }

    // Declared before the resolver, so it is destroyed after it and the resolver's pointer to it
    // stays valid throughout.
    TTestDatabaseProxy database_;
    TqxOwnedComponent<TqxStoredProcsResolver> resolver_{new TqxStoredProcsResolver(nullptr)};
};

TEST_F(StoredProcs, ProcedureAndFunctionComeBackEqual) {
    std::unique_ptr<TTestCreateProc> procedure = makeTestProcedure(u"p1");
    resolver_->StoreProcedure(&database_, u"p1", u"Opis", u"CREATE PROCEDURE p1 ...",
                              procedure.get());
    std::unique_ptr<TTestCreateFunc> function = makeTestFunction(u"f1");
    EXPECT_EQ(resolver_->AddFunction(&database_, u"f1", u"Opis f", u"CREATE FUNCTION f1 ...", u"",
                                     u"", u"", qxsft_Internal, function.get(), true),
              nullptr);
    // The stored node stays the caller's.
    EXPECT_EQ(function->GetFuncNameStr(), u"f1");

    // The exact list also shows that a successful store makes no abort call.
    EXPECT_EQ(Dictionary().calls_,
              (std::vector<std::string>{"procedure add begin p1 @1", "procedure add end p1 @1",
                                        "function add begin f1 @1", "function add end f1 @1"}));
    // Stored as p1 and found as P1: letter case does not matter to the lookup.
    const TTestPSMDictionary::TEntry* stored =
        Dictionary().Find(TTestPSMDictionary::kProcedure, u"P1");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->description, u"Opis");
    EXPECT_EQ(stored->source, u"CREATE PROCEDURE p1 ...");
    // A node record: marker, version 2, the class name.
    ASSERT_GE(stored->bytes.size(), 6u);
    EXPECT_EQ(stored->bytes[0], 0xFF);
    EXPECT_EQ(stored->bytes[1], 2);

    // Emptied so that the list compared below holds the load's calls alone.
    Dictionary().calls_.clear();
    std::unique_ptr<TqxSqlCREATE> loaded(resolver_->LoadProcedure(&database_, u"P1", false));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(procedure->Equals(loaded.get()));
    // Without a parent the loaded node belongs to no tree, so the unique_ptr is its sole owner.
    EXPECT_EQ(loaded->GetParent(), nullptr);
    EXPECT_EQ(Dictionary().calls_,
              (std::vector<std::string>{"procedure load begin P1 @1", "procedure load end @1"}));

    TqxBaseSqlFunctionResolver* storage = nullptr;
    TqxSqlCREATE* found = resolver_->LookupFunction(u"F1", storage);
    ASSERT_NE(dynamic_cast<TTestCreateFunc*>(found), nullptr);
    EXPECT_EQ(storage, resolver_.get());
    EXPECT_TRUE(function->Equals(found));
    EXPECT_EQ(static_cast<TTestCreateFunc*>(found)->GetDescriptionStr(),
              u"Zwraca \u0142a\u0144cuch");
    // A stored function's release frees it.
    TqxSqlAbstractFunc::Release(static_cast<TqxSqlAbstractFunc*>(found));
    EXPECT_EQ(Dictionary().liveStreams_, 0);
}

TEST_F(StoredProcs, MissingRoutines) {
    EXPECT_EQ(engineError([&] { resolver_->LoadProcedure(&database_, u"ghost", false); }).second,
              "A stored procedure with the name ghost does not exist");
    EXPECT_EQ(resolver_->LoadProcedure(&database_, u"ghost", true), nullptr);
    EXPECT_EQ(engineError([&] { resolver_->LoadProcedure(nullptr, u"ghost", false); }).second,
              "A stored procedure with the name ghost does not exist");
    EXPECT_EQ(resolver_->LoadProcedure(nullptr, u"ghost", true), nullptr);
    // Starts non-null on purpose: the null expected afterwards then proves that the failed lookup
    // reset it.
    TqxBaseSqlFunctionResolver* storage = resolver_.get();
    EXPECT_EQ(resolver_->LookupFunction(u"ghost", storage), nullptr);
    EXPECT_EQ(storage, nullptr);
    // A resolver without a database knows nothing.
    resolver_->SetDatabase(nullptr);
    // The store succeeds because it uses the database passed in; the lookup that follows still
    // finds nothing, as it uses the resolver's own, now null. The temporary node lives until the
    // end of this statement, long enough for the call.
    resolver_->StoreProcedure(&database_, u"p", u"", u"", makeTestProcedure().get());
    EXPECT_EQ(resolver_->LookupFunction(u"p", storage), nullptr);
    // Storing needs a dictionary.
    EXPECT_EQ(engineError([&] {
                  resolver_->StoreProcedure(nullptr, u"q", u"", u"", makeTestProcedure().get());
              }).second,
              "No stored-code dictionary to store q in");
}

TEST_F(StoredProcs, AFailingWriterLeavesNoEntryAndTheNameFree) {
    using TStore = std::function<void(const TqxSqlCREATE*)>;
    struct TCase {
        const char* kind;
        TStore store;
    };
    const TCase cases[] = {
        {"procedure",
         [&](const TqxSqlCREATE* aNode) {
             resolver_->StoreProcedure(&database_, u"r", u"d", u"s", aNode);
         }},
        {"function",
         [&](const TqxSqlCREATE* aNode) {
             // The cast is unchecked, so every node given to this case must really be a
             // TqxSqlAbstractFunc. The good node below is therefore a TTestCreateFunc, which the
             // procedure and trigger cases accept too, since they take any TqxSqlCREATE.
             resolver_->StoreGlobalFunction(&database_, u"r", u"d", u"s",
                                            static_cast<const TqxSqlAbstractFunc*>(aNode));
         }},
        {"trigger",
         [&](const TqxSqlCREATE* aNode) {
             resolver_->StoreTrigger(&database_, u"r", u"t", u"d", u"s", aNode);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.kind);
        // The dictionary is shared by the three cases, so the log has to start empty for each.
        Dictionary().calls_.clear();
        TTestFailingNode failing(nullptr);
        // The writer's failure passes on.
        EXPECT_EQ(engineError([&] { c.store(&failing); }).second, "disk full while writing");
        const std::string kind = c.kind;
        // A begin followed by an abort, with no end between them, is what leaves the entry count
        // at 0.
        EXPECT_EQ(Dictionary().calls_,
                  (std::vector<std::string>{kind + " add begin r @1", kind + " abort r @1"}));
        EXPECT_EQ(Dictionary().EntryCount(), 0u);
        EXPECT_EQ(Dictionary().liveStreams_, 0);
        EXPECT_EQ(Dictionary().lockDepth_, 0);

        // The name can be added again, and then it is taken.
        std::unique_ptr<TTestCreateFunc> good = makeTestFunction(u"r");
        c.store(good.get());
        EXPECT_EQ(Dictionary().EntryCount(), 1u);
        // The second store fails in the begin, before a stream exists, so no abort runs and the
        // first entry stays: the count remains 1.
        EXPECT_EQ(engineError([&] { c.store(good.get()); }).second,
                  "Error in add begin: " + kind + " already exists: r");
        EXPECT_EQ(Dictionary().EntryCount(), 1u);
        EXPECT_EQ(Dictionary().liveStreams_, 0);
        if (kind == "trigger") {
            EXPECT_EQ(Dictionary().Find(TTestPSMDictionary::kTrigger, u"r")->target, u"t");
            resolver_->DeleteTrigger(&database_, u"R");
        } else if (kind == "function") {
            resolver_->DeleteFunction(&database_, u"R");
        } else {
            resolver_->DeleteProcedure(&database_, u"R");
        }
        // Besides checking the drop, this is what the next case relies on, as it expects a count
        // of 0 after its own failed store.
        EXPECT_EQ(Dictionary().EntryCount(), 0u);
    }
}

TEST_F(StoredProcs, DamagedStoredNodeRaisesAndGivesTheStreamBack) {
    std::unique_ptr<TTestCreateProc> procedure = makeTestProcedure(u"p1");
    resolver_->StoreProcedure(&database_, u"p1", u"", u"", procedure.get());
    // A copy, so the full record stays intact while shortened ones are put into the dictionary.
    std::vector<uint8_t> bytes = Dictionary().Find(TTestPSMDictionary::kProcedure, u"p1")->bytes;
    // Every cut of the record and a node of a class that is not a routine.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        // Put places the bytes directly, without the resolver. The cuts run from 0, an empty
        // record, to one byte short of the whole; a record of 6 bytes would give the lengths 0 to
        // 5.
        Dictionary().Put(TTestPSMDictionary::kProcedure, u"cut",
                         std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(cut)));
        EXPECT_THROW(resolver_->LoadProcedure(&database_, u"cut", false), EqxBaseException);
        EXPECT_EQ(Dictionary().liveStreams_, 0);
        EXPECT_EQ(Dictionary().lockDepth_, 0);
    }
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    auto leaf = std::make_unique<TqxTestLeaf>(nullptr);
    writer.WriteNode(leaf.get());
    Dictionary().Put(TTestPSMDictionary::kFunction, u"leaf",
                     std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size()));
    // Silent mode covers a missing name only: a record that is found but holds no routine still
    // raises. The entry is a function, so LoadProcedure searches functions as well as procedures.
    EXPECT_THROW(resolver_->LoadProcedure(&database_, u"leaf", true), EqxBaseException);
    EXPECT_EQ(Dictionary().liveStreams_, 0);
}

TEST_F(StoredProcs, DeletingWithoutADatabaseDoesNothing) {
    // Gives the three deletes below an entry of the same name that they could remove, so the count
    // of 1 means something.
    resolver_->StoreProcedure(&database_, u"p", u"", u"", makeTestProcedure().get());
    resolver_->DeleteProcedure(nullptr, u"p");
    resolver_->DeleteFunction(nullptr, u"p");
    resolver_->DeleteTrigger(nullptr, u"p");
    EXPECT_EQ(Dictionary().EntryCount(), 1u);
    // Storing through AddFunction needs a stored SQL function.
    auto builtin = std::make_unique<TTestBuiltin>(nullptr);
    // The assertion fires before the dictionary is touched. The same node passes in the next call
    // because aStore is false there, and the entry count is unchanged after both.
    EXPECT_THROW(resolver_->AddFunction(&database_, u"b", u"", u"", u"", u"", u"", qxsft_Internal,
                                        builtin.get(), true),
                 EAssertionFailed);
    EXPECT_EQ(resolver_->AddFunction(&database_, u"b", u"", u"", u"", u"", u"", qxsft_Internal,
                                     builtin.get(), false),
              nullptr);
    EXPECT_EQ(Dictionary().EntryCount(), 1u);

    TqxOwnedComponent<TqxTriggerResolver> triggers(new TqxTriggerResolver(nullptr));
    // The trigger resolver inherits its constructor and with it the SQL name, so the name does not
    // tell the two resolvers apart.
    EXPECT_EQ(triggers->GetSqlName(), u"StoredProcs");
}

} // namespace qxsqlStoredProcsResolver_test
