// What the proxies' tests share: a started server engine with one session
// and a server database on a fresh folder, tables built from dictionaries,
// and the database proxy of that database. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsql_proxy_test {

using namespace qxsr_test;

// A started engine, a session and the server database "db" (also known by
// the alias "Main"), with its database proxy.
class ProxyTest : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start();
        ASSERT_EQ(session->AliasAdd(u"Main", Dir(), false), 0u) << qxTestLastError().second;
        database = OpenDatabase(u"Main");
        ASSERT_NE(database, nullptr);
        proxy = qxSqlDatabaseProxyFor(database, 1045, dmPersistant);
    }
    // A database opened by alias ("Name").
    TqxServerDatabase* OpenDatabase(std::u16string_view aAlias) {
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(session->DatabaseOpen(opened, u"Name", aAlias, nullptr, omReadWrite, smShared, 0),
                  0u)
            << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(opened);
    }
    // Builds aName from the dictionary aBuild fills.
    void Build(std::u16string_view aName, const std::function<void(TqxDataDictionary&)>& aBuild,
               TqxServerDatabase* aDatabase = nullptr) {
        TqxDataDictionary dictionary;
        aBuild(dictionary);
        ASSERT_EQ((aDatabase ? aDatabase : database)
                      ->TableBuild(false, aName, u"", dictionary, tsPersistent, false),
                  0u)
            << qxTestLastError().second;
    }
    // An index on the fields named, ascending.
    static void AddIndex(TqxDataDictionary& aDictionary, std::u16string_view aName,
                         std::initializer_list<int32_t> aFields, TqxIndexDups aDups = idAll) {
        TqxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
        TqxIndexDescriptor* index =
            indices->AddIndex(aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass());
        auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        for (int32_t field : aFields)
            key->Add(field);
    }
    // The fields Id (auto-increment), A, B, C (integers) and Nazwa (text
    // of 20).
    static void AddIdABCNazwa(TqxDataDictionary& aDictionary) {
        TqxFieldsDescriptor& f = *aDictionary.FieldsDescriptor();
        f.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
        f.AddField(u"A", u"", qxtInt32, 0, 0, false);
        f.AddField(u"B", u"", qxtInt32, 0, 0, false);
        f.AddField(u"C", u"", qxtInt32, 0, 0, false);
        f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        aDictionary.EnsureAutoIncDescriptor();
    }
    TqxSqlServerTableProxy* Open(std::u16string_view aName,
                                 TqxSqlOpenmode aMode = somWriteShared) {
        return proxy->TableByName(nullptr, u"", aName, u"", aMode, true, u"");
    }
    // The records of the table as the server counts them.
    uint32_t Count(std::u16string_view aName) {
        std::unique_ptr<TqxSqlServerTableProxy> table(Open(aName, somReadOnly));
        return table->GetRecordCount();
    }

    // The message of the exception aCall raises without the engine's frame
    // around it (the product prefix and the code in brackets).
    template <class F>
    static std::u16string MessageOf(F&& aCall) {
        try {
            aCall();
        } catch (const EqxBaseException& e) {
            std::u16string text = e.Message();
            if (text.starts_with(u"Orbelle: "))
                text.erase(0, 9);
            const size_t frame = text.rfind(u" [");
            return frame == std::u16string::npos ? text : text.substr(0, frame);
        }
        return u"(no exception)";
    }

    TqxServerDatabase* database = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
};

} // namespace qxsql_proxy_test
