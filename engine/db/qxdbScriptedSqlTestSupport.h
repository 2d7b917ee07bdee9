// The engine chain of the query tests: the two-session chain with the
// scripted SQL engine of the server's tests linked to its server engine, the
// first database open and a table "Karty" of names (Ala, Ola). Included by
// tests only.
#pragma once

#include <string>
#include <vector>

#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbTable.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/engine/qxsrScriptedSqlEngineTestSupport.h"

namespace qxdb_test {

class ScriptedSqlTest : public TwoSessionChainTest {
protected:
    void SetUp() override {
        TwoSessionChainTest::SetUp();
        qxdbInitialize();
        sql.reset(new qxsr_test::TScriptedSqlEngine(nullptr));
        sql->SetName(u"Sql");
        dynamic_cast<TqxServerEngine&>(*engine).SetSqlEngine(sql.get());
        mine->Open();
        Table(u"Karty", {u"Name"}, {{u"Ala"}, {u"Ola"}});
    }
    void TearDown() override {
        TwoSessionChainTest::TearDown();
        sql.reset();
    }

    // A table of short-string fields (40 characters) with its rows.
    void Table(const std::u16string& aName, const std::vector<std::u16string>& aFields,
               const std::vector<std::vector<std::u16string>>& aRows) {
        TqxDataDictionary dictionary;
        for (const std::u16string& field : aFields)
            dictionary.FieldsDescriptor()->AddField(field, u"", qxtShortString, 40, 0, false);
        mine->CreateTable(true, aName, u"", &dictionary, tsPersistent);
        TqxOwnedComponent<TqxTable> table(new TqxTable(nullptr));
        table->SetDatabase(mine.get());
        table->SetTableName(aName);
        table->Open();
        for (const auto& row : aRows) {
            table->Append();
            for (size_t i = 0; i < row.size(); ++i)
                table->FieldByName(aFields[i])->SetAsString(row[i]);
            table->Post();
        }
    }

    TqxOwnedComponent<qxsr_test::TScriptedSqlEngine> sql;
};

} // namespace qxdb_test
