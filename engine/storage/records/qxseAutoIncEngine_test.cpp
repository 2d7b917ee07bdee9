/*
 * Tests the auto-increment engine against a real table file, through the factory CreateEngine and
 * the base class interface only. The fixture registers the classes and makes an empty table, and
 * create() puts a descriptor in the dictionary and builds the engine from it. Whether CreateEngine
 * gets a transaction decides if the counter's section is added or looked up, so the tests pass
 * trans() for a new table and nullptr for an existing one.
 */
#include "engine/storage/records/qxseAutoIncEngine.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

namespace qxseAutoIncEngine_test {

class AutoIncEngine : public testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        table_.Create();
    }
    // The reverse of SetUp: the engine works on the table's files and goes before they are closed,
    // and the classes are unregistered once no engine is left.
    void TearDown() override {
        engine_.reset();
        table_.Close();
        qxsrUnregisterClasses();
    }
    // The engine of a new table with an advanced descriptor of aInitial and aStep.
    void create(uint32_t aInitial, uint32_t aStep) {
        auto* d = static_cast<TqxAdvAutoIncDescriptor*>(
            dictionary_.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass()));
        d->SetInitialValue(aInitial);
        d->SetStep(aStep);
        engine_ = TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), trans());
        ASSERT_TRUE(engine_);
    }

    TqxBaseTransaction* trans() { return table_.Trans(); }

    // Declared before table_, which is constructed with a reference to it; members are destroyed
    // in reverse order, so the table goes first.
    TqxBufferManager manager_{u"/tmp"};
    TqxTestTableFile table_{manager_};
    TqxDataDictionary dictionary_;
    std::unique_ptr<TqxBaseAutoIncEngine> engine_;
};

TEST_F(AutoIncEngine, HandsOutTheInitialValueFirstThenSteps) {
    struct Case {
        uint32_t initial, step;
        uint32_t read, first, second;
    };
    // The column read is the start L = initial - step: 1 - 10 wraps to 0xFFFFFFF7, and adding 10
    // wraps back to 1.
    const Case cases[] = {{1, 1, 0, 1, 2}, {1, 10, 0xFFFFFFF7, 1, 11}, {100, 5, 95, 100, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << " step " << c.step);
        // The engine of the case before belongs to the table that Create replaces, so it goes
        // first.
        engine_.reset();
        table_.Create();
        create(c.initial, c.step);
        EXPECT_EQ(engine_->ReadAutoIncValue(trans()), c.read);
        EXPECT_EQ(engine_->NextAutoIncValue(trans()), c.first);
        EXPECT_EQ(engine_->NextAutoIncValue(trans()), c.second);
        EXPECT_EQ(engine_->ReadAutoIncValue(trans()), c.second);
    }
}

TEST_F(AutoIncEngine, SetValueIsFollowedByTheNextStep) {
    create(100, 5);
    engine_->SetAutoIncValue(trans(), 200);
    EXPECT_EQ(engine_->NextAutoIncValue(trans()), 205u);
    // An opened table finds its counter.
    const std::string bytes = table_.Save();
    engine_.reset();
    ASSERT_EQ(table_.Open(bytes), 0u);
    engine_ = TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), nullptr);
    EXPECT_EQ(engine_->ReadAutoIncValue(nullptr), 205u);
}

TEST_F(AutoIncEngine, ARolledBackValueIsHandedOutAgain) {
    create(1, 1);
    // Commits the new section, so that the rollback below undoes only the value handed out and not
    // the section itself.
    table_.Commit();
    EXPECT_EQ(engine_->NextAutoIncValue(trans()), 1u);
    table_.Rollback();
    EXPECT_EQ(engine_->NextAutoIncValue(trans()), 1u);
    table_.Commit();
    EXPECT_EQ(engine_->ReadAutoIncValue(nullptr), 1u);
}

TEST_F(AutoIncEngine, TheMaximumIsRefusedAndTheCounterStays) {
    create(1, 10);
    // 4294967286 + 10 is 4294967296, one past the largest 32-bit value.
    engine_->SetAutoIncValue(trans(), 0xFFFFFFFFu - 10 + 1);
    EXPECT_EQ(codeOf([&] { engine_->NextAutoIncValue(trans()); }), qxeMaximumValidityFailed);
    // The second refusal, like the read after it, shows that the first left the counter alone.
    EXPECT_EQ(qxTestTextOf([&] { engine_->NextAutoIncValue(trans()); }),
              "Maximum AutoInc value has been reached");
    EXPECT_EQ(engine_->ReadAutoIncValue(trans()), 0xFFFFFFFFu - 10 + 1);
    // 4294967295 itself is still handed out.
    engine_->SetAutoIncValue(trans(), 0xFFFFFFFFu - 10);
    EXPECT_EQ(engine_->NextAutoIncValue(trans()), 0xFFFFFFFFu);
}

TEST_F(AutoIncEngine, AnUnusedCounterWhoseStartWrapsHandsOutTheInitialValue) {
    // L = initial - step wraps below 0: its first value is still the initial one.
    create(1, 0xFFFFFFFFu);
    // L starts at 1 - 4294967295, which wraps to 2; 2 + 4294967295 wraps to 1. A plain overflow
    // check would refuse this first value, but the next, 1 + 4294967295, must be refused.
    EXPECT_EQ(engine_->NextAutoIncValue(trans()), 1u);
    EXPECT_EQ(codeOf([&] { engine_->NextAutoIncValue(trans()); }), qxeMaximumValidityFailed);
}

TEST_F(AutoIncEngine, SectionAndEngineErrors) {
    create(1, 1);
    // A second engine on the new table finds the section taken.
    EXPECT_EQ(
        codeOf([&] { TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), trans()); }),
        qxeNameNotUnique);
    engine_.reset();
    // A fresh table has no section, and without a transaction the engine looks for one instead of
    // adding it.
    table_.Create();
    EXPECT_EQ(
        codeOf([&] { TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), nullptr); }),
        qxeObjectNotFound);
    dictionary_.AutoIncDescriptor()->SetAutoIncEngine(u"Other");
    EXPECT_EQ(qxTestTextOf([&] {
                  TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), nullptr);
              }),
              "Unknown autoinc engine: \"Other\"");
    EXPECT_THROW(TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), nullptr),
                 EqxBaseAutoIncEngineException);
    dictionary_.RemoveAutoIncDescriptor();
    // No descriptor means no auto-increment: the result is an empty pointer, not an exception.
    EXPECT_FALSE(TqxBaseAutoIncEngine::CreateEngine(dictionary_, table_.Files(), nullptr));
}

} // namespace qxseAutoIncEngine_test
