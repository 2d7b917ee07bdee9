// The program's SQL names its tables by their files ("s_kraje.dat") and in
// any letter case, while its server engine keeps tables in files with the
// extension "dat": every such name must reach the one table of that file.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsqlTableFileNames_test {

using Rows = std::vector<std::string>;

// The engine with the program's table extension and the tables s_kraje,
// s_klasyfikacja_KBN (its file so named) and osoby, each (id, nazwa).
class SqlTableFileNames : public qxsql_engine_session_test::SqlEngineSessionTest {
protected:
    void SetBuilders() override {
        SqlEngineSessionTest::SetBuilders();
        engine->SetTableExtension(u"dat");
    }
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        for (const char16_t* name : {u"s_kraje", u"s_klasyfikacja_KBN", u"osoby"}) {
            TqxDataDictionary dictionary;
            dictionary.FieldsDescriptor()->AddField(u"id", u"", qxtInt32, 0, 0, false);
            dictionary.FieldsDescriptor()->AddField(u"nazwa", u"", qxtWideString, 20, 0, false);
            ASSERT_EQ(database->TableBuild(false, name, u"", dictionary, tsPersistent, false), 0u);
        }
        Ok(u"INSERT INTO s_kraje VALUES (2, 'Polska'), (1, 'Czechy')");
        Ok(u"INSERT INTO s_klasyfikacja_KBN VALUES (1, 'Fizyka')");
    }

    // The rows of a query that must succeed, each as "id nazwa".
    Rows Query(std::u16string_view aText) {
        Rows rows;
        if (std::string failure = Prepare(aText); !failure.empty()) {
            ADD_FAILURE() << qxUtf16ToUtf8(aText) << ": " << failure;
            return rows;
        }
        TqxMemoryStream reply;
        TqxAbstractCursor* cursor = nullptr;
        if (std::string failure = Exec(reply, &cursor); !failure.empty() || !cursor) {
            ADD_FAILURE() << qxUtf16ToUtf8(aText) << ": " << failure;
            return rows;
        }
        TqxSqlServerTableProxy result(nullptr, Proxy(), static_cast<TqxSqlAbstractCursor*>(cursor),
                                      u"", u"", somReadOnly);
        for (bool found = result.First(); found; found = result.Next()) {
            std::string row;
            for (int32_t f = 0; f < result.FieldCount(); ++f)
                if (!result.FieldNC(f)->IsHidden())
                    row += (row.empty() ? "" : " ") +
                           qxUtf16ToUtf8(result.FieldNC(f)
                                             ->GetValue(nullptr, false, qxtWideString, false)
                                             .AsString());
            rows.push_back(row);
        }
        return rows;
    }
    // The folder's tables: the open ones and those of its table files.
    std::set<std::string> Tables() const {
        TStringList list;
        database->Folder()->sfTableGetList(list);
        std::set<std::string> names;
        for (int32_t i = 0; i < list.Count(); ++i)
            names.insert(qxUtf16ToUtf8(list.Strings(i)));
        return names;
    }
};

// Each form of a name reads the same table, whichever form opened it first
// (the engine keeps an opened table for the next statement).
TEST_F(SqlTableFileNames, FileNameBareNameAndLetterCaseOpenOneTable) {
    const Rows kraje = {"1 Czechy", "2 Polska"};
    const Rows kbn = {"1 Fizyka"};
    struct Case {
        const char16_t* query;
        const Rows* rows;
    };
    const Case cases[] = {
        {u"SELECT id, nazwa FROM \"s_kraje.dat\" ORDER BY nazwa", &kraje},
        {u"SELECT id, nazwa FROM s_kraje ORDER BY nazwa", &kraje},
        {u"SELECT id, nazwa FROM \"S_Kraje.DAT\" ORDER BY nazwa", &kraje},
        {u"SELECT id, nazwa FROM \"s_klasyfikacja_kbn.dat\"", &kbn},
        {u"SELECT id, nazwa FROM s_klasyfikacja_kbn", &kbn},
        {u"SELECT k.id, c.nazwa FROM \"s_kraje.dat\" AS k, \"s_klasyfikacja_kbn.dat\" AS c "
         u"WHERE k.id = c.id",
         &kbn},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Query(c.query), *c.rows) << qxUtf16ToUtf8(c.query);
    EXPECT_EQ(Tables(), (std::set<std::string>{"osoby", "s_klasyfikacja_KBN", "s_kraje"}));
}

TEST_F(SqlTableFileNames, InsertAndDeleteThroughTheFileName) {
    Ok(u"INSERT INTO \"osoby.dat\" VALUES (7, 'Nowak')");
    Ok(u"INSERT INTO \"OSOBY.dat\" (id, nazwa) VALUES (8, 'Kowalska')");
    EXPECT_EQ(Query(u"SELECT id, nazwa FROM osoby ORDER BY id"), (Rows{"7 Nowak", "8 Kowalska"}));
    Ok(u"DELETE FROM \"osoby.dat\" WHERE id = 7");
    EXPECT_EQ(Query(u"SELECT id, nazwa FROM \"osoby.dat\""), (Rows{"8 Kowalska"}));
    Ok(u"DELETE FROM \"osoby.dat\"");
    EXPECT_EQ(Query(u"SELECT id, nazwa FROM osoby"), Rows{});
    EXPECT_EQ(Tables(), (std::set<std::string>{"osoby", "s_klasyfikacja_KBN", "s_kraje"}));
}

// A name whose extension is not the table extension stays a name of its own.
TEST_F(SqlTableFileNames, AnotherExtensionIsNotStripped) {
    EXPECT_TRUE(Fails(u"SELECT id FROM \"s_kraje.qx1\"", "Unable to open table"));
    EXPECT_TRUE(Fails(u"SELECT id FROM \"s_kraje.\"", "Unable to open table"));
}

} // namespace qxsqlTableFileNames_test
