// The table component and its indexed data set on the real server engine:
// opening by file name, the current index, key searches, ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbCountingCursor.h"
#include "engine/db/qxdbTable.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"

namespace qxdbTable_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::utf8;

struct TRow {
    int32_t number;
    std::u16string name;
};

// Rows of the model: a number and a Polish name, in insertion order.
const std::vector<TRow> kRows = {
    {1, u"Łukasz"}, {2, u"ala"},    {1, u"Ola"},   {3, u"łucja"}, {2, u"Łódź"},
    {1, u"Adam"},   {3, u"Zenon"},  {2, u"ćma"},   {1, u"Lech"},  {3, u"Ala"},
};

class TableTest : public qxdb_test::TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        dynamic_cast<TqxServerEngine&>(*engine).SetTableExtension(u"dat");
        qxdbInitialize();
        mine->Open();
    }
    void TearDown() override {
        tables.clear();
        TwoSessionChainTest::TearDown();
    }
    // "osoby.dat": Nr (integer), Name (text of 30); indices ByNrName (Nr,
    // Name ignoring case; the default) and ByName (Name, with case).
    void MakeTable(const char16_t* aName = u"osoby") {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Nr", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 30, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        auto& both = static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ByNrName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        both.Add(0);
        static_cast<TqxTextKeyFieldDescriptor*>(
            both.Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass()))
            ->SetIgnoreCase(true);
        auto& byName = static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        byName.Add(1, &TqxExtTextKeyFieldDescriptor::StaticClass());
        indices->SetDefaultIndex(1); // after the sequential access index
        mine->CreateTable(true, aName, u"", &dictionary, tsPersistent);
    }
    TqxTable& Table(const char16_t* aName = u"osoby.dat") {
        tables.emplace_back(new TqxTable(nullptr));
        TqxTable& table = *tables.back();
        table.SetDatabase(mine.get());
        table.SetTableName(aName);
        return table;
    }
    void Fill(TqxTable& aTable) {
        for (const TRow& row : kRows) {
            aTable.Append();
            aTable.FieldByName(u"Nr")->SetAsInteger(row.number);
            aTable.FieldByName(u"Name")->SetAsString(row.name);
            aTable.Post();
        }
    }
    static std::string Current(TqxTable& aTable) {
        return std::to_string(aTable.FieldByName(u"Nr")->AsInteger()) + " " +
               utf8(aTable.FieldByName(u"Name")->AsString());
    }
    static std::vector<std::string> Walk(TqxTable& aTable, bool aForward = true) {
        std::vector<std::string> seen;
        if (aForward) {
            for (aTable.First(); !aTable.Eof(); aTable.Next())
                seen.push_back(Current(aTable));
        } else {
            for (aTable.Last(); !aTable.Bof(); aTable.Prior())
                seen.push_back(Current(aTable));
        }
        return seen;
    }
    // The model's rows in the order of ByNrName: number, then the name
    // without case (Polish letters after their base letters).
    static std::vector<std::string> Model(int aFrom = 0, int aTo = 99) {
        std::vector<std::pair<int32_t, std::string>> rows;
        for (const TRow& row : kRows)
            if (row.number >= aFrom && row.number <= aTo)
                rows.emplace_back(row.number, utf8(row.name));
        std::vector<std::string> out;
        for (const auto& [number, name] : rows)
            out.push_back(std::to_string(number) + " " + name);
        return out;
    }

    std::vector<TqxOwnedComponent<TqxTable>> tables;
};

TEST_F(TableTest, OpensByFileNameAndSelectsIndices) {
    MakeTable();
    TqxTable& table = Table();
    table.Open();
    Fill(table);
    EXPECT_EQ(table.RecordCount(), 10);
    EXPECT_EQ(utf8(table.IndexName()), "");
    const std::vector<std::u16string> names = table.GetIndexNames();
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Sequential Access Index", u"ByNrName",
                                                  u"ByName"}));
    EXPECT_EQ(table.IndexFieldCount(), 2);

    table.SetIndexName(u"ByName");
    EXPECT_EQ(utf8(table.IndexName()), "ByName");
    EXPECT_EQ(table.IndexFieldCount(), 1);
    EXPECT_EQ(Walk(table).front(), "1 Adam");

    table.SetIndexFieldNames(u"");
    EXPECT_EQ(utf8(table.IndexName()), "");
    EXPECT_EQ(utf8(table.IndexFieldNames()), "");
    EXPECT_EQ(table.IndexFieldCount(), 2) << "the default index";

    table.SetIndexFieldNames(u"Nr");
    EXPECT_EQ(utf8(table.IndexFieldNames()), "Nr");
    EXPECT_EQ(utf8(table.IndexName()), "");
    EXPECT_EQ(table.IndexFieldCount(), 2);

    EXPECT_EQ(codeOf([&] { table.SetIndexName(u"NoSuchIndex"); }), qxeIndexDoesNotExist);
    EXPECT_EQ(utf8(table.IndexFieldNames()), "Nr") << "an unknown name changes nothing";
    table.Close();
    table.SetIndexName(u"ByName");
    table.Open();
    EXPECT_EQ(utf8(table.IndexName()), "ByName");
    EXPECT_EQ(table.IndexFieldCount(), 1);
}

TEST_F(TableTest, ReadOnlyEngineOpensTheTableReadOnly) {
    MakeTable();
    {
        TqxTable& table = Table();
        table.Open();
        Fill(table);
        table.Close();
    }
    tables.clear();
    mine->Close();
    theirs->Close();
    first->Close();
    second->Close();
    engine->Close();
    dynamic_cast<TqxServerEngine&>(*engine).SetOptions({seoReadOnly});
    mine->Open();
    TqxTable& table = Table();
    EXPECT_FALSE(table.ReadOnly());
    table.Open();
    EXPECT_TRUE(table.ReadOnly());
    EXPECT_FALSE(table.CanModify());
    EXPECT_EQ(table.RecordCount(), 10);
    EXPECT_NE(codeOf([&] { table.Edit(); table.Post(); }), 0u);
    table.Close();
    EXPECT_TRUE(table.ReadOnly());
}

TEST_F(TableTest, ReadOnlyDatabaseOpensTheTableReadOnly) {
    MakeTable();
    mine->Close();
    mine->SetReadOnly(true);
    mine->Open();
    TqxTable& table = Table();
    table.Open();
    EXPECT_FALSE(table.CanModify());
    EXPECT_NE(messageOf([&] { table.Append(); }), "");
}

TEST_F(TableTest, ExistsAnswersWithoutRaising) {
    TqxTable& table = Table(u"brak.dat");
    EXPECT_FALSE(table.Exists());
    MakeTable();
    EXPECT_TRUE(Table().Exists());
}

} // namespace qxdbTable_test
