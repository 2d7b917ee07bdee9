// The engine data set's test fixture: a table data set whose engine cursor
// counts the calls of the cursor contract, on the real server engine of the
// two-session chain, and a small table "Karty" to run it on. Included by
// tests only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbCountingCursor.h"
#include "engine/db/qxdbDataset.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"

namespace qxdb_test {

// A table data set for the tests: opens tableName (in index indexName) on
// its database and puts a counting cursor in front of the engine's.
class TTestTable : public TqxDataset {
    QX_CLASS(TTestTable, TqxDataset)
public:
    explicit TTestTable(TqxComponent_BCB* aOwner) : TqxDataset(aOwner) {}
    std::u16string tableName;
    std::u16string indexName;
    TCountingCursor* counting = nullptr;
    using TqxBaseDataSet::SetUniDirectional;
    using TqxDataset::dsGetFieldBlobNr;

protected:
    void OpenAbstractCursor() override {
        TqxAbstractDatabase* database = Database()->AbstractDatabase();
        TqxAbstractCursor* cursor = nullptr;
        dsCheck(database->CursorOpen(cursor, tableName, u"", omReadWrite, smShared,
                                     uint32_t(EffectiveTimeout()), false));
        counting = TqxAbstractServerObject::Create<TCountingCursor>(database, cursor);
        dsAbstractCursor = counting;
        if (!indexName.empty())
            dsCheck(counting->SwitchToIndex(indexName, -1, false));
        ds_Dictionary = counting->_Dictionary();
        dsTableDescriptor = counting->TableDescriptor();
        dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
    }
};

class DatasetTest : public qxdb_test::TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        qxdbInitialize();
        mine->Open();
        theirs->Open();
    }
    void TearDown() override {
        tables.clear();
        TwoSessionChainTest::TearDown();
    }
    // A table "Karty": Id (auto-increment), Name (text of 40), Note (memo),
    // Wide (wide memo), Rev (record revision when aRecRev); index ById.
    void MakeTable(bool aRecRev = true, const char16_t* aName = u"Karty") {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 40, 0, false);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"Wide", u"", qxtBlobWideMemo, 0, 0, false);
        if (aRecRev)
            fields.AddField(u"Rev", u"", qxtRecRev, 0, 0, false);
        dictionary.EnsureAutoIncDescriptor();
        dictionary.EnsureBlobDescriptor();
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        static_cast<TqxCompKeyDescriptor&>(
            *indices->AddIndex(u"ById", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor())
            .Add(0);
        mine->CreateTable(true, aName, u"", &dictionary, tsPersistent);
    }
    TTestTable& Table(TqxDatabase* aDatabase = nullptr, const char16_t* aName = u"Karty") {
        tables.emplace_back(new TTestTable(nullptr));
        TTestTable& table = *tables.back();
        table.SetDatabase(aDatabase ? aDatabase : mine.get());
        table.tableName = aName;
        return table;
    }
    // Appends rows with the names given.
    void AddRows(std::initializer_list<const char16_t*> aNames) {
        TTestTable& table = Table();
        table.Open();
        for (const char16_t* name : aNames) {
            table.Append();
            table.FieldByName(u"Name")->SetAsString(name);
            table.Post();
        }
        table.Close();
    }
    static std::vector<std::string> Names(TqxDataset& aTable, bool aForward = true) {
        std::vector<std::string> names;
        if (aForward) {
            for (aTable.First(); !aTable.Eof(); aTable.Next())
                names.push_back(utf8(aTable.FieldByName(u"Name")->AsString()));
        } else {
            for (aTable.Last(); !aTable.Bof(); aTable.Prior())
                names.push_back(utf8(aTable.FieldByName(u"Name")->AsString()));
        }
        return names;
    }

    std::vector<TqxOwnedComponent<TTestTable>> tables;
};

} // namespace qxdb_test
