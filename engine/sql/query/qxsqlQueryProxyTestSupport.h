// Queries compiled against a small database of two tables, for the tests
// of binding. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace qxsql_query_test {

// The name of b's last column: the longest a column name may be.
inline std::u16string qxTestLongColumnName() {
    return std::u16string(128, u'q');
}

// The tables "a" (Id, A, B, C, Nazwa) and "b" (Id, X, Opis: a memo, and a
// column of the longest name a column may have) in the database of the
// proxy.
class QueryProxyTest : public qxsql_proxy_test::ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        qxTestSetQueryBuilders();
        Build(u"a", [](TqxDataDictionary& d) { AddIdABCNazwa(d); });
        Build(u"b", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"X", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Opis", u"", qxtBlobMemo, 0, 0, false);
            f.AddField(qxTestLongColumnName(), u"", qxtInt32, 0, 0, false);
        });
    }
    // The query compiled, its statement given the database proxy.
    TqxQueryScript Compile(std::u16string_view aText) {
        TqxQueryScript script = qxTestCompileQuery(aText);
        EXPECT_EQ(script.error, "") << qxUtf16ToUtf8(std::u16string(aText));
        if (script.query())
            script.query()->SetDatabase(proxy);
        return script;
    }
};

} // namespace qxsql_query_test
