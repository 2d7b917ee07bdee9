/*
 * Checks how a database and the transaction context it works in depend on each other, using the
 * engine and session that the fixture supplies. Each test opens databases with or without a given
 * context, then frees or fails one side and looks at what the other side answers. The engine's
 * object counts show whether anything was left behind. Options and instance paths are tested over
 * the same tree, from cursor and statement up to the session.
 */
#include "engine/sd/abstract/qxsdAbstractDatabase.h"

#include <gtest/gtest.h>

#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdAbstractDatabase_test {

using Databases = TqxServerTest;

// No context is passed to OpenDatabase, so the one counted here was made by the database itself,
// and freeing the database has to bring both counts back to 0.
TEST_F(Databases, ADatabaseWithoutAContextMakesItsOwnAndFreesIt) {
    TqxTestDatabase* database = OpenDatabase();
    ASSERT_NE(database->TransContext(), nullptr);
    EXPECT_EQ(engine->TransContextCount(), 1);
    EXPECT_EQ(database->TransactionStart(false, false), 0u);
    auto* context = static_cast<TqxTestTransContext*>(database->TransContext());
    EXPECT_EQ(context->level, 1) << "the transaction runs in the database's context";

    // The database's time-out is its own context's too.
    database->SetTimeout(777);
    EXPECT_EQ(context->Timeout(), 777u);

    database->Free();
    EXPECT_EQ(engine->DatabaseCount(), 0);
    EXPECT_EQ(engine->TransContextCount(), 0);
}

// Frees a context while two databases still use it and a transaction is open in it.
TEST_F(Databases, DatabasesSharingAContextGetTheirOwnWhenItGoes) {
    TqxAbstractTransContext* shared = nullptr;
    ASSERT_EQ(session->TransContextCreate(shared, 0), 0u);
    TqxTestDatabase* first = OpenDatabase(shared);
    TqxTestDatabase* second = OpenDatabase(shared);
    ASSERT_EQ(first->TransContext(), shared);
    ASSERT_EQ(second->TransContext(), shared);

    EXPECT_EQ(first->TransactionStart(false, false), 0u);
    // Levels count from 0, so -1 cannot be mistaken for an answer: the first start gives 0, the
    // nested one 1.
    int32_t level = -1;
    EXPECT_EQ(second->TransactionGetLevel(level), 0u) << "one transaction for both";
    EXPECT_EQ(level, 0);
    EXPECT_EQ(first->TransactionStart(false, false), 0u);
    EXPECT_EQ(second->TransactionGetLevel(level), 0u);
    EXPECT_EQ(level, 1) << "nested one level deeper";

    // The context goes with a transaction open at level 1. Each database then has a new context,
    // which makes the count 2 (the shared one gone, two made), and the open transaction does not
    // carry over to them.
    shared->Free();
    ASSERT_NE(first->TransContext(), nullptr);
    ASSERT_NE(second->TransContext(), nullptr);
    EXPECT_NE(first->TransContext(), second->TransContext());
    EXPECT_EQ(engine->TransContextCount(), 2);
    level = 42;
    EXPECT_EQ(first->TransactionGetLevel(level), qxeNoTransactionInProgress);
    EXPECT_EQ(level, 42) << "left untouched without a transaction";
    EXPECT_EQ(second->TransactionStart(false, false), 0u) << "still usable";
    EXPECT_EQ(second->TransactionCommit(), 0u);
    // The commit before ended the one open level, so a second has nothing to commit.
    EXPECT_EQ(second->TransactionCommit(), qxeNoTransactionInProgress);
    first->Free();
    second->Free();
    EXPECT_EQ(engine->TransContextCount(), 0);
}

// A session that cannot make the context a database needs fails the
// database: no database is left without a context.
TEST_F(Databases, AFailedTransContextCreateFailsTheDatabase) {
    // While this field holds an error code, the session answers it instead of making a context; 0
    // lets creation work again.
    session->failTransContextCreate = qxeInsufficientMemory;
    TqxAbstractDatabase* database = nullptr;
    EXPECT_EQ(session->DatabaseOpen(database, u"Name", u"Cards", nullptr, omReadWrite, smShared, 0),
              qxeInsufficientMemory);
    EXPECT_EQ(database, nullptr);
    // DatabaseOpen answers a code, so the database is also created directly to see the exception
    // itself. The inner try checks its class and rethrows it, and engineError then hands back its
    // code.
    const auto [code, text] = engineError([&] {
        try {
            TqxAbstractServerObject::Create<TqxTestDatabase>(session, nullptr, 0u);
        } catch (const ETestServerEngineException&) {
            throw; // the engine's own exception class
        } catch (...) {
            ADD_FAILURE() << "not the engine's exception class";
        }
    });
    EXPECT_EQ(code, qxeInsufficientMemory);
    EXPECT_EQ(engine->DatabaseCount(), 0);
    EXPECT_EQ(engine->TransContextCount(), 0);

    // A database given a context needs none made.
    session->failTransContextCreate = 0;
    // The context is made while creation still works and the failure is switched on again
    // afterwards, so opening the database succeeds only if it asks for no context of its own.
    TqxAbstractTransContext* context = nullptr;
    ASSERT_EQ(session->TransContextCreate(context, 0), 0u);
    session->failTransContextCreate = qxeInsufficientMemory;
    TqxTestDatabase* given = OpenDatabase(context);
    ASSERT_NE(given, nullptr);

    // Nor does a database lose its context when a replacement cannot be made:
    // it answers qxeInvalidHandle instead.
    context->Free();
    EXPECT_EQ(given->TransContext(), nullptr);
    EXPECT_EQ(given->TransactionStart(false, false), qxeInvalidHandle);
    int32_t level = 7;
    EXPECT_EQ(given->TransactionGetLevel(level), qxeInvalidHandle);
    // The database has no context at this point, and Free must cope with that.
    given->Free();
}

TEST_F(Databases, OptionsInheritFromTheContextAndSystemAccessNeedsExactlyOne) {
    TqxAbstractTransContext* context = nullptr;
    ASSERT_EQ(session->TransContextCreate(context, 0), 0u);
    TqxTestDatabase* database = OpenDatabase(context);
    struct Case {
        const char16_t* value; // on the context; nullptr: not set
        bool allowed;
    };
    // The unset case has to come first: the loop does not clear the option, so a later nullptr row
    // would still see the value of the row before it.
    const Case cases[] = {
        {nullptr, false}, {u"1", true}, {u"0", false}, {u"yes", false}, {u"11", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? u8(c.value) : "not set");
        if (c.value) {
            ASSERT_EQ(context->OptionSet(qxAllowSystemTableAccessOption, c.value), 0u);
        }
        EXPECT_EQ(database->ExplicitAllowSystem(), c.allowed);
    }
    // The last row left "11" on the context, and that is what the database reads, having no value
    // of its own.
    std::u16string value;
    EXPECT_EQ(database->OptionGetEffective(u"allowsystemtableaccess", value), 0u);
    EXPECT_EQ(value, u"11");
    // Neither the database nor its context has a Locale, so the search passes both and ends at the
    // session.
    EXPECT_EQ(session->OptionSet(u"Locale", u"1045"), 0u);
    EXPECT_EQ(database->OptionGetEffective(u"Locale", value), 0u) << "up to the session";
    EXPECT_EQ(value, u"1045");
    // The two levels now disagree: the context's "0" alone would give false, so true proves that
    // the database's value is used.
    EXPECT_EQ(database->OptionSet(qxAllowSystemTableAccessOption, u"1"), 0u);
    EXPECT_EQ(context->OptionSet(qxAllowSystemTableAccessOption, u"0"), 0u);
    EXPECT_TRUE(database->ExplicitAllowSystem()) << "the database's own value first";
    // The database goes first; freeing the context under it would make it ask for a replacement.
    database->Free();
    context->Free();
}

TEST_F(Databases, ACorruptedTransactionCanOnlyBeRolledBackAndAFailedContextRollsBack) {
    TqxTestDatabase* database = OpenDatabase();
    auto* context = static_cast<TqxTestTransContext*>(database->TransContext());
    EXPECT_EQ(database->TransactionCorrupted(), qxeNoTransactionInProgress);
    EXPECT_EQ(database->TransactionStart(true, false), 0u);
    EXPECT_EQ(database->TransactionCorrupted(), 0u);
    // The refused commit leaves the transaction open, which is why the rollback after it still
    // answers 0.
    EXPECT_EQ(database->TransactionCommit(), qxeCorruptTransaction);
    EXPECT_EQ(database->TransactionRollback(), 0u);

    EXPECT_EQ(database->TransactionStart(false, false), 0u);
    EXPECT_EQ(database->TransactionStart(false, false), 0u);
    // Two levels are open, yet one forced rollback ends both: afterwards the database reports no
    // transaction at all.
    context->Failed();
    EXPECT_TRUE(context->IsFailed());
    EXPECT_EQ(context->forcedRollbacks, 1);
    int32_t level = 0;
    EXPECT_EQ(database->TransactionGetLevel(level), qxeNoTransactionInProgress);
    EXPECT_EQ(database->TransactionStart(false, false), 0u) << "usable for new transactions";
    database->Free();
}

TEST_F(Databases, InstancePathsAndDescriptionsNameTheObjectTree) {
    TqxAbstractTransContext* context = nullptr;
    ASSERT_EQ(session->TransContextCreate(context, 0), 0u);
    TqxTestDatabase* database = OpenDatabase(context);
    TqxTestCursor* cursor = OpenCursor(database);
    TqxAbstractStatement* statement = nullptr;
    ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);

    struct Case {
        const char* name;
        TqxAbstractServerObject* from;
        const char16_t* path;
        TqxAbstractServerObject* reached; // the object whose <Self> answers
    };
    // Each step of a path starts from the object reached so far, and a step naming that object's
    // own kind stays there. From the statement, the first <Database> goes up to the database and
    // the second remains on it.
    const Case cases[] = {
        {"cursor to its context", cursor, u"<Database>.<TransContext>", context},
        {"cursor to itself", cursor, u"<Cursor>", cursor},
        {"cursor to its database", cursor, u"<Database>", database},
        {"statement to itself", statement, u"<Statement>.<Self>", statement},
        {"statement to its database", statement, u"<Database>.<Database>", database},
        {"database to its context", database, u"<TransContext>", context},
        {"context to itself", context, u"<TransContext>.<TransContext>", context},
        {"database to its session", database, u"<Session>", session},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a pointer found by an earlier path cannot satisfy a later
        // check.
        void* found = nullptr;
        EXPECT_EQ(c.from->CreateInstanceFor(c.path, qxTestObjectClassID, nullptr, 0, &found),
                  qxS_OK);
        EXPECT_EQ(found, c.reached);
    }

    // Describes the context afresh on each call, so the answer follows the databases attached at
    // that moment: one, two, then none.
    const auto attached = [&] {
        TqxTestDescription description;
        context->DescribeTo(description);
        return description.values["AttachedDatabases"];
    };
    EXPECT_EQ(attached(), "One");
    TqxTestDatabase* second = OpenDatabase(context);
    EXPECT_EQ(attached(), "Multiple");
    second->Free();
    // The cursor and the statement belong to the database and go with it. The context was made by
    // the session, so it outlives its last database and is freed separately.
    database->Free();
    EXPECT_EQ(attached(), "None");
    context->Free();
}

} // namespace qxsdAbstractDatabase_test
