/*
 * Exercises a hub of filters the way a cursor uses it: matching records, removing filters by
 * handle, switching them on and off, and rebuilding the hub from its description. The fixture
 * supplies a data dictionary with one byte field and builds hubs of callback filters, each tied to
 * a counter that shows whether the hub asked it. The gates and the fields are referred to by
 * address, so they are declared before the hubs that use them. Handles that outlive their filter
 * are copied out beforehand and then looked up among the live objects to prove the filter was
 * freed.
 */
#include "engine/storage/keys/qxsrFilterEngineHub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/memory/qxllLiveObjects.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

namespace qxsrFilterEngineHub_test {

// A callback filter's cookie: passes records whose first byte is below
// limit, and counts the records it was asked about.
struct TGate {
    // The bound is exclusive: a limit of 5 passes first bytes 0 to 4.
    int limit;
    int calls = 0;
};

// The count rises before the verdict, so refused records are counted too. The cookie must point to
// a TGate that is still alive.
bool gate(void* aCookie, const uint8_t* aBuffer) {
    auto* g = static_cast<TGate*>(aCookie);
    ++g->calls;
    return aBuffer[0] < g->limit;
}

class TNames : public IqxSettingsWriter {
public:
    void WriteValue(std::u16string_view aName, std::u16string_view aValue) override {
        lines.push_back(path + qxUtf16ToUtf8(aName) + "=" + qxUtf16ToUtf8(aValue));
    }
    // Nested names build up as a dotted prefix with a trailing dot, so a value written inside
    // child "Filters[1]" is recorded as "Filters[1].ClassName=...".
    void BeginChild(std::u16string_view aName) override { path += qxUtf16ToUtf8(aName) + "."; }
    // Drops the trailing dot, then cuts back to just after the previous one: "A.B." becomes "A.",
    // and "A." becomes empty. Needs a matching BeginChild, since pop_back on an empty path is
    // undefined, and child names without dots.
    void EndChild() override {
        path.pop_back();
        path.erase(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1);
    }
    std::vector<std::string> lines;
    std::string path;
};

class FilterHub : public ::testing::Test {
protected:
    // Registration comes first because CreateFor finds the engine by the descriptor's class name.
    // Repeating it for each test is harmless, as later calls do nothing.
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        qxRegisterFilterHub();
        fields.AddField(u"N", u"", qxtByte, 0, 0, false);
    }
    // An active callback filter over the fields.
    std::unique_ptr<TqxBaseFilterEngine> Gate(TGate& aGate) {
        auto filter =
            TqxBaseFilterEngine::CreateFor(TqxCallbackFilterDescriptor(&gate, &aGate), &fields);
        filter->ActivateFilter(0);
        return filter;
    }
    // Needs at least two gates, since two are read unconditionally for the constructor; further
    // ones go through AddFilter. Filter positions follow the order of the list.
    std::unique_ptr<TqxBaseFilterEngine> Hub(std::initializer_list<TGate*> aGates) {
        auto it = aGates.begin();
        auto first = Gate(**it++);
        auto second = Gate(**it++);
        auto hub = std::make_unique<TqxFilterEngineHub>(std::move(first), std::move(second));
        for (; it != aGates.end(); ++it)
            hub->AddFilter(Gate(**it));
        return hub;
    }
    // The cast to a reference throws when the variable no longer holds a hub, so a dissolved hub
    // can't be mistaken for a live one.
    static TqxFilterEngineHub& AsHub(const std::unique_ptr<TqxBaseFilterEngine>& aFilter) {
        return dynamic_cast<TqxFilterEngineHub&>(*aFilter);
    }

    // Declared before fields, which is bound to this dictionary's descriptor during construction.
    TqxDataDictionary dictionary;
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
};

TEST_F(FilterHub, ARecordPassesOnlyWhenEveryFilterPassesIt) {
    TGate a{5}, b{3};
    auto hub = Hub({&a, &b});
    EXPECT_EQ(hub->FieldsSource(), &fields);
    const uint8_t two[1] = {2}, four[1] = {4}, six[1] = {6};
    EXPECT_TRUE(hub->MatchesBuffer(two));
    EXPECT_FALSE(hub->MatchesBuffer(four));
    EXPECT_EQ(b.calls, 2);
    // A refuses: B is not asked.
    EXPECT_FALSE(hub->MatchesBuffer(six));
    EXPECT_EQ(a.calls, 3);
    EXPECT_EQ(b.calls, 2);
    // An empty hub has no filter to refuse, so it passes even the record refused above.
    EXPECT_TRUE(TqxFilterEngineHub(&fields).MatchesBuffer(six));
}

TEST_F(FilterHub, RemovingFiltersShrinksTheHubAndDissolvesIt) {
    TGate a{5}, b{5}, c{5};
    // Down to one: the cursor's variable holds the last filter, the hub is gone.
    std::unique_ptr<TqxBaseFilterEngine> cursorFilter = Hub({&a, &b});
    // Both ids are read now because the removal below frees the hub and filter A.
    const TqxFilterID hubID = cursorFilter->FilterID();
    const TqxFilterID idA = AsHub(cursorFilter).fehGetFilter(0).FilterID();
    TqxBaseFilterEngine* filterB = &AsHub(cursorFilter).fehGetFilter(1);
    // The hub is called through the very variable it replaces, so it is destroyed in the course of
    // its own call; afterwards only cursorFilter may be used.
    EXPECT_EQ(cursorFilter->RemoveFilter(idA, cursorFilter), 0u);
    // The same address shows that the surviving filter was moved out of the hub, not duplicated.
    EXPECT_EQ(cursorFilter.get(), filterB);
    EXPECT_EQ(qxLookupLiveObject(hubID), nullptr);
    EXPECT_EQ(qxLookupLiveObject(idA), nullptr);

    // From three: a hub of the other two, in their order.
    cursorFilter = Hub({&a, &b, &c});
    TqxFilterEngineHub& hub = AsHub(cursorFilter);
    TqxBaseFilterEngine* filterA = &hub.fehGetFilter(0);
    TqxBaseFilterEngine* filterC = &hub.fehGetFilter(2);
    EXPECT_EQ(hub.RemoveFilter(hub.fehGetFilter(1).FilterID(), cursorFilter), 0u);
    ASSERT_EQ(cursorFilter.get(), &hub);
    ASSERT_EQ(hub.FilterCount(), 2);
    EXPECT_EQ(&hub.fehGetFilter(0), filterA);
    EXPECT_EQ(&hub.fehGetFilter(1), filterC);
    // A handle the hub does not hold.
    EXPECT_EQ(hub.RemoveFilter(hubID, cursorFilter), qxeInvalidFilterHandle);
    // Handle 0 means all filters when activating, but removal does not accept it.
    EXPECT_EQ(hub.RemoveFilter(0, cursorFilter), qxeInvalidFilterHandle);
    // The hub's own handle: the hub and its filters go.
    const TqxFilterID idC = filterC->FilterID();
    // Leaves hub and filterC dangling, which is why idC was copied first.
    EXPECT_EQ(hub.RemoveFilter(hub.FilterID(), cursorFilter), 0u);
    EXPECT_EQ(cursorFilter, nullptr);
    EXPECT_EQ(qxLookupLiveObject(idC), nullptr);

    // A hub left with none clears the variable.
    auto single = std::make_unique<TqxFilterEngineHub>(&fields);
    single->AddFilter(Gate(a));
    const TqxFilterID only = single->fehGetFilter(0).FilterID();
    cursorFilter = std::move(single);
    EXPECT_EQ(cursorFilter->RemoveFilter(only, cursorFilter), 0u);
    EXPECT_EQ(cursorFilter, nullptr);
}

TEST_F(FilterHub, HandlesActivateAndDeactivateTheirFilters) {
    TGate a{5}, b{5};
    auto cursorFilter = Hub({&a, &b});
    TqxFilterEngineHub& hub = AsHub(cursorFilter);
    TqxBaseFilterEngine& filterA = hub.fehGetFilter(0);
    TqxBaseFilterEngine& filterB = hub.fehGetFilter(1);
    EXPECT_EQ(hub.DeactivateFilter(0), 0u);
    EXPECT_FALSE(filterA.Active());
    EXPECT_FALSE(filterB.Active());
    EXPECT_FALSE(hub.Active());
    EXPECT_TRUE(hub.IsEvalRemote());
    // A is offered the handle first and declines it, then B takes it, so only B becomes active.
    EXPECT_EQ(hub.ActivateFilter(filterB.FilterID()), 0u);
    EXPECT_FALSE(filterA.Active());
    EXPECT_TRUE(filterB.Active());
    EXPECT_TRUE(hub.Active());
    EXPECT_TRUE(hub.IsEvalLocal());
    EXPECT_EQ(hub.ActivateFilter(0), 0u);
    EXPECT_TRUE(filterA.Active());
    // The hub's own handle works for RemoveFilter but not here, where just the contained filters
    // are asked.
    EXPECT_EQ(hub.DeactivateFilter(hub.FilterID()), qxeInvalidFilterHandle);
    EXPECT_TRUE(filterA.Active());
    TqxFilterEngineHub empty(&fields);
    // With no filter there is no last result to return, so even handle 0 fails.
    EXPECT_EQ(empty.ActivateFilter(0), qxeInvalidFilterHandle);
    EXPECT_FALSE(empty.Active());
    EXPECT_FALSE(empty.IsEvalLocal());
    EXPECT_FALSE(empty.IsEvalRemote());
}

TEST_F(FilterHub, AHubIsMadeAgainFromItsDescriptor) {
    TqxCANExprBuilder b;
    // Makes a filter for N < aLimit. The expression numbers the field 1, while the record setter
    // further down reaches the same field by index 0.
    auto below = [&](int32_t aLimit) {
        return TqxBaseFilterEngine::CreateFor(
            TqxSimpleExpressionFilterDescriptor(
                b.Build(b.Compare(qxcoLess, false, 0, b.Field(1, "N"), b.Int32Constant(aLimit))),
                -1),
            &fields);
    };
    TqxFilterEngineHub hub(below(9), below(4));
    hub.ActivateFilter(0);
    const std::unique_ptr<TqxBaseFilterDescriptor> descriptor = hub.CreateDescriptor();
    const auto& described = dynamic_cast<const TqxFilterDescriptorHub&>(*descriptor);
    ASSERT_EQ(described.FilterCount(), 2);
    EXPECT_EQ(described.fdhGetFilter(1).ClassName(), u"TqxSimpleExpressionFilterDescriptor");
    TNames names;
    described.DescribeTo(names);
    EXPECT_EQ(names.lines.front(), "ClassName=TqxFilterDescriptorHub");
    EXPECT_NE(std::find(names.lines.begin(), names.lines.end(),
                        "Filters[1].ClassName=TqxSimpleExpressionFilterDescriptor"),
              names.lines.end());

    // Over the fields of another table.
    TqxDataDictionary other;
    TqxFieldsDescriptor& otherFields = *other.FieldsDescriptor();
    otherFields.AddField(u"N", u"", qxtByte, 0, 0, false);
    // The extra field makes this table differ from the first, so the record length must come from
    // otherFields.
    otherFields.AddField(u"X", u"", qxtInt32, 0, 0, false);
    std::unique_ptr<TqxBaseFilterEngine> made =
        TqxBaseFilterEngine::CreateFor(*descriptor, &otherFields);
    auto& madeHub = dynamic_cast<TqxFilterEngineHub&>(*made);
    ASSERT_EQ(madeHub.FilterCount(), 2);
    EXPECT_EQ(madeHub.fehGetFilter(0).FieldsSource(), &otherFields);
    made->ActivateFilter(0);
    std::vector<uint8_t> record(size_t(otherFields.GetRecordLength()));
    // 3 is below both limits, 9 and 4; 5 is below 9 but not 4, so the second filter alone refuses
    // it.
    for (const auto& [n, passes] : {std::pair(uint8_t(3), true), std::pair(uint8_t(5), false)}) {
        otherFields.InitRecord(record.data());
        otherFields.fsdSetFieldByIndexAsVariant(record.data(), 0, n);
        // The cast makes a failure message print the number instead of a character.
        EXPECT_EQ(made->MatchesBuffer(record.data()), passes) << int(n);
    }
    const std::unique_ptr<TqxBaseFilterEngine> copy = hub.Duplicate(&otherFields);
    EXPECT_EQ(dynamic_cast<TqxFilterEngineHub&>(*copy).FilterCount(), 2);
    // No activation call precedes this: the duplicate takes over the active state of the hub's
    // filters.
    EXPECT_TRUE(copy->Active());

    TGate gateA{1};
    // A valid descriptor of a single filter is still refused, because this constructor accepts
    // only a hub's descriptor.
    EXPECT_THROW(TqxFilterEngineHub(TqxCallbackFilterDescriptor(&gate, &gateA), &fields),
                 EInvalidCast);
    // Position 2 is one past the end of a hub of two.
    EXPECT_THROW(described.fdhGetFilter(2), EListError);
}

} // namespace qxsrFilterEngineHub_test
