// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// query builders in place and checked as qxsqlBuildFuzzSupport.h says, and
// every SELECT of a query statement bound
// against a fixed database of two small tables, "a" (Id, A, B, C, Nazwa)
// and "b" (Id, X, Opis). Binding may refuse with an engine error; it may not
// crash, leak or allocate without bound. A SELECT that binds binds again to
// the same result columns after Unbind.
#include <string>

#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/sql/query/qxsqlFuzzServerTestSupport.h"

namespace {

// The engine, its session and the database with the two tables, made once.
struct TSelectFuzzDatabase : TqxSqlFuzzServer {
    TSelectFuzzDatabase() : TqxSqlFuzzServer("qxsqlSelectBind_fuzz") {
        server = Open(u"Main", "db");
        Build(*server, u"a", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"A", u"", qxtInt32, 0, 0, false);
            f.AddField(u"B", u"", qxtInt32, 0, 0, false);
            f.AddField(u"C", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
        });
        Build(*server, u"b", [](TqxFieldsDescriptor& f) {
            f.AddField(u"Id", u"", qxtInt32, 0, 0, false);
            f.AddField(u"X", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Opis", u"", qxtBlobMemo, 0, 0, false);
        });
        proxy = qxSqlDatabaseProxyFor(server, 1045, dmPersistant);
        qxSqlFuzzCheck(proxy != nullptr);
    }

    TqxServerDatabase* server = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
};

TSelectFuzzDatabase* gSelectFuzzDatabase = nullptr;

std::vector<std::u16string> selectFuzzColumns(const TqxSqlSELECT& aSelect) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; aSelect.FColumnList && i < aSelect.FColumnList->GetCount(); ++i)
        names.push_back(aSelect.FColumnList->GetColumn(i)->GetName());
    return names;
}

// The SELECTs of the statement, outermost first.
std::vector<TqxSqlSELECT*> selectFuzzSelects(TqxSqlTableExp* aQuery) {
    std::vector<TqxSqlSELECT*> selects;
    aQuery->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (auto* select = dynamic_cast<TqxSqlSELECT*>(aNode))
                selects.push_back(select);
        },
        nullptr, true);
    return selects;
}

// Binds every SELECT of the statement, outermost first. Binding a SELECT
// again starts its select list afresh, sub-queries in it included, so the
// SELECTs are looked up again by their place before each is bound.
void selectFuzzBind(TqxSqlTableExp* aQuery, TqxSqlContext& aContext) {
    for (size_t k = 0; k < 64; ++k) {
        const std::vector<TqxSqlSELECT*> selects = selectFuzzSelects(aQuery);
        if (k >= selects.size())
            return;
        TqxSqlSELECT* select = selects[k];
        try {
            select->Bind(false, &aContext);
        } catch (const EqxBaseException&) {
            qxSqlFuzzCheck(!select->Bound);
            continue;
        } catch (const ErtlException&) {
            qxSqlFuzzCheck(!select->Bound);
            continue;
        }
        qxSqlFuzzCheck(select->Bound);
        const std::vector<std::u16string> columns = selectFuzzColumns(*select);
        try {
            select->Unbind();
            select->Bind(false, &aContext);
        } catch (const EqxBaseException&) {
            continue;
        } catch (const ErtlException&) {
            continue;
        }
        qxSqlFuzzCheck(selectFuzzColumns(*select) == columns);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetQueryBuilders();
    gSelectFuzzDatabase = new TSelectFuzzDatabase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(
        data, size,
        [](TqxSqlRootNode* aStatement) { return dynamic_cast<TqxSqlTableExp*>(aStatement) != nullptr; },
        [](TqxSqlRootNode* aStatement) {
            TqxSqlContext context(gSelectFuzzDatabase->proxy, TqxDateTime{}, nullptr);
            aStatement->SetDatabase(gSelectFuzzDatabase->proxy);
            selectFuzzBind(static_cast<TqxSqlTableExp*>(aStatement), context);
        });
}
