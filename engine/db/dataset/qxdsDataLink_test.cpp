#include "engine/db/dataset/qxdsDataLink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/text/qxllText.h"

using qxds_test::TTestDataSet;

namespace qxdsDataLink_test {

// A link that writes down what reaches it.
class TRecordingLink : public TqxDataLink {
public:
    std::vector<std::string> events;

protected:
    void ActiveChanged() override { events.push_back(Active() ? "Active" : "Inactive"); }
    void DataSetChanged() override { events.push_back("DataSetChanged"); }
    void DataSetScrolled(int aDistance) override {
        events.push_back("Scrolled(" + std::to_string(aDistance) + ")");
    }
    void RecordChanged(TqxField*) override { events.push_back("RecordChanged"); }
};

// A detail data set fed through its master link.
class TDetailDataSet : public TTestDataSet {
public:
    explicit TDetailDataSet(TqxComponent_BCB* aOwner) : TTestDataSet(aOwner), link(this) {}
    TqxDataSource* GetDataSource() const override { return link.DataSource(); }
    TqxMasterDataLink link;
};

class DataLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ds->SetName(u"ds1");
        source->SetName(u"zrodlo1");
        ds->AddRecords(20);
        source->SetDataSet(ds.get());
    }

    TqxOwnedComponent<TTestDataSet> ds{new TTestDataSet(nullptr)};
    TqxOwnedComponent<TqxDataSource> source{new TqxDataSource(nullptr)};
};

TEST_F(DataLinkTest, ALinkWithFiveBuffersFollowsTheActiveRecordWhileTheDataSetScrolls) {
    TRecordingLink link;
    link.SetBufferCount(5);
    link.SetDataSource(source.get());
    EXPECT_FALSE(link.Active());
    ds->Open();
    ASSERT_TRUE(link.Active());
    EXPECT_EQ(ds->BufferCount(), 5); // the ring grew for the link
    EXPECT_EQ(link.RecordCount(), 5);

    // Forward to the end: the active row climbs to the window's last row and
    // stays there while the window scrolls.
    for (int id = 1; id <= 20; ++id) {
        EXPECT_EQ(link.ActiveRecord(), std::min(id - 1, 4)) << id;
        EXPECT_EQ(ds->WindowIds().at(size_t(link.FirstRecord() + link.ActiveRecord())),
                  ds->ActiveId());
        ds->Next();
    }
    // Back to the start: the active row falls to 0.
    for (int id = 20; id >= 1; --id) {
        EXPECT_EQ(ds->ActiveId(), id);
        EXPECT_EQ(link.ActiveRecord(), std::max(0, 4 - (20 - id))) << id;
        ds->Prior();
    }
    // A grid reads its rows by making each the active record a moment.
    ds->Last();
    const int saved = link.ActiveRecord();
    std::vector<int32_t> rows;
    for (int row = 0; row < link.RecordCount(); ++row) {
        link.SetActiveRecord(row);
        rows.push_back(ds->ActiveId());
    }
    link.SetActiveRecord(saved);
    EXPECT_EQ(rows, (std::vector<int32_t>{16, 17, 18, 19, 20}));
    EXPECT_EQ(ds->ActiveId(), 20);

    // A smaller link beside it keeps its own window; without links the ring
    // goes back to one buffer.
    TRecordingLink small;
    small.SetBufferCount(2);
    small.SetDataSource(source.get());
    EXPECT_EQ(small.ActiveRecord(), 1);
    link.SetDataSource(nullptr);
    small.SetDataSource(nullptr);
    EXPECT_EQ(ds->BufferCount(), 1);
    ds->Close();
}

TEST_F(DataLinkTest, DisabledControlsSendNothingAndEnablingSendsOneChange) {
    TRecordingLink link;
    link.SetDataSource(source.get());
    ds->Open();
    link.events.clear();
    ds->DisableControls();
    ds->Next();
    ds->Next();
    ds->DisableControls(); // nested
    ds->Last();
    ds->EnableControls();
    EXPECT_TRUE(link.events.empty());
    ds->EnableControls();
    EXPECT_EQ(link.events, (std::vector<std::string>{"DataSetChanged"}));
    EXPECT_EQ(link.ActiveRecord(), 0);

    // Closing the data set with controls disabled still stops the links.
    link.events.clear();
    ds->DisableControls();
    ds->Close();
    EXPECT_FALSE(link.Active());
    ds->EnableControls();
    EXPECT_EQ(link.events, (std::vector<std::string>{"Inactive"}));
}

TEST_F(DataLinkTest, TheMasterLinkCallsTheDetailWithTheMastersValuesOnEveryMove) {
    TqxOwnedComponent<TTestDataSet> master(
        new TTestDataSet(nullptr, {{u"id", ftInteger}, {u"nazwa", ftString, 10}}));
    master->SetName(u"nadrzedny");
    master->Open();
    for (int i = 1; i <= 4; ++i)
        master->AppendRecord({TqxVariant(int32_t(i)), TqxVariant(std::u16string(1, u'a'))});
    TqxOwnedComponent<TqxDataSource> masterSource(new TqxDataSource(nullptr));
    masterSource->SetDataSet(master.get());

    TqxOwnedComponent<TDetailDataSet> detail(new TDetailDataSet(nullptr));
    std::vector<int32_t> seen;
    int disabled = 0;
    detail->link.SetOnMasterChange([&] {
        seen.push_back(detail->link.Fields().at(0)->AsInteger());
    });
    detail->link.SetOnMasterDisable([&] { ++disabled; });
    detail->link.SetFieldNames(u"ID"); // any case
    detail->link.SetDataSource(masterSource.get());
    ASSERT_EQ(detail->link.Fields().size(), 1u);

    seen.clear();
    master->First();
    master->Next();
    master->Next();
    master->Prior();
    master->Last();
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 2, 4}));
    // A change of another field is not the detail's business.
    master->Edit();
    const size_t calls = seen.size();
    master->FieldByName(u"nazwa")->SetAsString(u"b");
    EXPECT_EQ(seen.size(), calls);
    master->FieldByName(u"id")->SetAsInteger(40);
    EXPECT_EQ(seen.back(), 40);
    master->Cancel();
    master->Close();
    EXPECT_EQ(disabled, 1);
}

TEST_F(DataLinkTest, ACircularLinkIsRefusedWithItsText) {
    TqxOwnedComponent<TDetailDataSet> a(new TDetailDataSet(nullptr));
    TqxOwnedComponent<TDetailDataSet> b(new TDetailDataSet(nullptr));
    a->SetName(u"a");
    b->SetName(u"b");
    TqxOwnedComponent<TqxDataSource> sourceA(new TqxDataSource(nullptr));
    TqxOwnedComponent<TqxDataSource> sourceB(new TqxDataSource(nullptr));
    sourceA->SetName(u"zrodloA");
    sourceB->SetName(u"zrodloB");
    sourceA->SetDataSet(a.get());
    sourceB->SetDataSet(b.get());
    b->link.SetDataSource(sourceA.get()); // b is a's detail

    auto message = [](const std::function<void()>& aCall) -> std::string {
        try {
            aCall();
        } catch (const EqxDataSetError& error) {
            return qxUtf16ToUtf8(error.Message());
        }
        return {};
    };
    // a fed by b, which a already feeds; a fed by its own source.
    EXPECT_NE(message([&] { a->link.SetDataSource(sourceB.get()); })
                  .find("Circular data link with data source [zrodloB]"),
              std::string::npos);
    EXPECT_NE(message([&] { a->link.SetDataSource(sourceA.get()); })
                  .find("Circular data link with data source [zrodloA]"),
              std::string::npos);
    EXPECT_EQ(a->link.DataSource(), nullptr);
    // A source feeding b cannot show b's detail... or b itself.
    EXPECT_NE(message([&] { sourceA->SetDataSet(b.get()); }).find("Circular data link"),
              std::string::npos);
    EXPECT_EQ(sourceA->DataSet(), a.get());
}

TEST_F(DataLinkTest, DestroyingEitherSideLeavesNoDanglingLink) {
    auto* link = new TRecordingLink;
    link->SetBufferCount(3);
    link->SetDataSource(source.get());
    ds->Open();
    EXPECT_EQ(ds->BufferCount(), 3);
    delete link;
    EXPECT_EQ(ds->BufferCount(), 1);
    TRecordingLink survivor;
    survivor.SetDataSource(source.get());
    source.reset();
    EXPECT_EQ(survivor.DataSource(), nullptr);
    EXPECT_FALSE(survivor.Active());
    TqxOwnedComponent<TqxDataSource> other(new TqxDataSource(nullptr));
    other->SetDataSet(ds.get());
    ds.reset();
    EXPECT_EQ(other->DataSet(), nullptr);
}

} // namespace qxdsDataLink_test
