// The layer's filter, locate and provider-support steps as a data set
// without its own filters sees them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/text/qxllText.h"

using qxds_test::TTestDataSet;

namespace qxdsFilterSteps_test {

// Exposes the filter step to the test.
class TFilteringDataSet : public TTestDataSet {
public:
    using TTestDataSet::TTestDataSet;
    using TTestDataSet::Buffer;
    using TTestDataSet::FilterRecord;
};

// One data set passes through every phase in turn, and each handler stays attached until the next
// replaces it, so the steps depend on their order.
TEST(FilterStepsTest, TheFilterHandlerReadsTheRecordItIsGivenInTheFilterState) {
    TqxOwnedComponent<TFilteringDataSet> ds(
        new TFilteringDataSet(nullptr, {{u"id", ftInteger}, {u"nazwa", ftString, 10}}));
    // Three buffers for three records, so that after First the buffers 0 to 2 hold ids 1 to 3.
    ds->SetWantedBufferCount(3);
    ds->Open();
    for (int i = 1; i <= 3; ++i)
        ds->AppendRecord({TqxVariant(int32_t(i)), TqxVariant(std::u16string(u"x"))});
    // Makes id 1 the active record, which the later checks on the id field rely on.
    ds->First();
    EXPECT_TRUE(ds->FilterRecord(ds->Buffer(1))); // no handler: every record passes

    std::vector<TqxDataSetState> states;
    // The handler is not told which buffer is being tested. It reads fields through the data set,
    // so FilterRecord has to point field access at the given buffer while the handler runs. Ids 1,
    // 2 and 3 leave remainders 1, 0 and 1, so only the middle record passes.
    ds->SetOnFilterRecord([&](TqxBaseDataSet& aDataSet, bool& aAccept) {
        states.push_back(aDataSet.State());
        aAccept = aDataSet.FieldByName(u"id")->AsInteger() % 2 == 0;
    });
    std::vector<bool> passed;
    for (int i = 0; i < 3; ++i)
        passed.push_back(ds->FilterRecord(ds->Buffer(i)));
    EXPECT_EQ(passed, (std::vector<bool>{false, true, false}));
    // Three entries also show that the handler ran once per call.
    EXPECT_EQ(states, (std::vector<TqxDataSetState>(3, dsFilter)));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 1); // the active record again

    // A handler that raises leaves the state as it was.
    ds->SetOnFilterRecord([](TqxBaseDataSet&, bool&) { throw std::runtime_error("x"); });
    // Buffer 2 holds id 3, so a field access left pointing at it would show up below as 3 instead
    // of 1.
    EXPECT_THROW(ds->FilterRecord(ds->Buffer(2)), std::runtime_error);
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(ds->FieldByName(u"id")->AsInteger(), 1);

    // The properties only store their values; the base neither finds nor
    // locates anything.
    ds->SetFilter(u"id=5");
    ds->SetFilterOptions({foCaseInsensitive});
    // The raising handler is still attached, so this also shows that switching filtering on does
    // not run it here.
    ds->SetFiltered(true);
    EXPECT_EQ(ds->Filter(), u"id=5");
    EXPECT_TRUE(ds->FilterOptions().Contains(foCaseInsensitive));
    EXPECT_TRUE(ds->Filtered());
    EXPECT_FALSE(ds->FindFirst());
    EXPECT_FALSE(ds->Found());
    // A record with id 2 exists, so false means that no search took place.
    EXPECT_FALSE(ds->Locate(u"id", TqxVariant(int32_t(2)), {}));
    EXPECT_EQ(ds->GetFieldList(u"nazwa; ID").size(), 2u);
    // One unknown name fails the whole list, although id is valid.
    EXPECT_THROW(ds->GetFieldList(u"id;brak"), EqxDataSetError);
}

TEST(FilterStepsTest, ProviderSupportAnswersAsADataSetWithoutSql) {
    TqxOwnedComponent<TTestDataSet> ds(new TTestDataSet(nullptr));
    TqxParams params;
    // Starts non-null so that the null check below proves the call cleared it.
    TqxBaseDataSet* result = ds.get();
    EXPECT_EQ(ds->PSExecuteStatement(u"delete from t", params), 0);
    EXPECT_EQ(ds->PSExecuteStatement(u"select 1", params, result), 0);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(ds->PSExecuteStatement(u"select 1", params, static_cast<TqxBaseDataSet**>(nullptr)),
              0);
    EXPECT_EQ(ds->PSGetQuoteChar(), u"\"");
    EXPECT_FALSE(ds->PSIsSQLBased());
    EXPECT_FALSE(ds->PSIsSQLSupported());
    EXPECT_FALSE(ds->PSInTransaction());
    EXPECT_EQ(ds->PSGetDefaultOrder(), nullptr);
    EXPECT_TRUE(ds->PSGetIndexDefs({ixPrimary}).empty());
    EXPECT_TRUE(ds->PSGetKeyFields().empty());
    EXPECT_TRUE(ds->PSGetTableName().empty());

    // The layer's errors become update errors carrying the previous code.
    const EqxUpdateError previous(u"earlier", 0, 17);
    const EqxDataSetError raised(std::u16string_view(u"zle"));
    const auto update = ds->PSGetUpdateException(raised, &previous);
    ASSERT_NE(update, nullptr);
    EXPECT_NE(qxUtf16ToUtf8(update->Message()).find("zle"), std::string::npos);
    EXPECT_EQ(qxUtf16ToUtf8(update->Message()), "Orbelle: zle [no error code]");
    // The prefix and the error code suffix are already in the raised error's message, so the
    // conversion must not add them again.
    EXPECT_TRUE(update->Message() == raised.Message());
    EXPECT_EQ(update->PreviousError(), 17);
    EXPECT_EQ(update->UpdateErrorCode(), 0);
    // An exception of another type is not converted and gives null.
    EXPECT_EQ(ds->PSGetUpdateException(std::runtime_error("x"), nullptr), nullptr);
}

} // namespace qxdsFilterSteps_test
