// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// builders up to this library in place and checked as
// qxsqlBuildFuzzSupport.h says; every query built (a SELECT, or a table
// expression with UNION or EXCEPT) is then prepared against a small fixed
// database, run under a statement deadline, and every row of its result
// read, every column of it. The database, made once: "osoby" (Id, Nazwisko,
// Wiek, Notatka) and "prace" (Id, OsobaId, Tytul, Rok, Dane), with indices,
// NULLs, Polish texts and BLOBs. A run may fail with an engine error; it may
// not crash, leak, hang past its deadline, allocate without bound or change
// a row. The seeds (testdata/fuzz/qxsqlSelectRun_fuzz) are the query shapes
// of the corpus the engine is measured by: joins, GROUP BY, sub-queries and
// set operations.
#include <string>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlBuildFuzzSupport.h"
#include "engine/sql/query/qxsqlFuzzServerTestSupport.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// A run ends with 15461 once this many milliseconds have passed.
constexpr uint32_t kSelectFuzzDeadline = 2000;

// The engine, its session and the database with its two tables, made once.
struct TSelectFuzzDatabase : TqxSqlFuzzServer {
    TSelectFuzzDatabase() : TqxSqlFuzzServer("qxsqlSelectRun_fuzz") {
        server = Open(u"Main", "db");
        Table(u"osoby", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, true);
            f.AddField(u"Nazwisko", u"", qxtWideString, 30, 0, false);
            f.AddField(u"Wiek", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Notatka", u"", qxtBlobMemo, 0, 0, false);
            Index(d, u"PoId", idNone, {0});
            Index(d, u"PoNazwisku", idAll, {1});
        });
        Table(u"prace", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, true);
            f.AddField(u"OsobaId", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Tytul", u"", qxtWideString, 40, 0, false);
            f.AddField(u"Rok", u"", qxtInt32, 0, 0, false);
            f.AddField(u"Dane", u"", qxtBlob, 0, 0, false);
            Index(d, u"PoId", idNone, {0});
            Index(d, u"PoOsobie", idAll, {1, 3});
        });
        proxy = qxSqlDatabaseProxyFor(server, 1045, dmPersistant);
        qxSqlFuzzCheck(proxy != nullptr);
        const TqxVariant null;
        const auto i = [](int32_t aValue) { return TqxVariant(aValue); };
        const auto t = [](const char16_t* aText) { return TqxVariant(std::u16string(aText)); };
        Seed(u"osoby", {{i(1), t(u"Żółkiewski"), i(54), t(u"hetman")},
                        {i(2), t(u"Łukasiewicz"), i(40), null},
                        {i(3), t(u"Ćwik"), null, t(u"notatka ąęś")},
                        {i(4), null, i(23), null},
                        {i(5), t(u"Zając"), i(40), t(u"")}});
        Seed(u"prace", {{i(10), i(1), t(u"O rycerstwie"), i(1610), t(u"dane")},
                        {i(11), i(1), t(u"Kłuszyn"), i(1611), null},
                        {i(12), i(2), t(u"Nafta"), i(1853), t(u"ż")},
                        {i(13), null, t(u"Bez autora"), null, null},
                        {i(14), i(9), null, i(2001), t(u"x")}});
        counts = Counts();
    }
    template <class F>
    void Table(std::u16string_view aName, F&& aDefine) {
        TqxDataDictionary dictionary;
        dictionary.AddLocaleDescriptor()->SetLocale(1045);
        aDefine(dictionary);
        qxSqlFuzzCheck(server->TableBuild(false, aName, u"", dictionary, tsPersistent, false) == 0);
    }
    static void Index(TqxDataDictionary& aDictionary, std::u16string_view aName, TqxIndexDups aDups,
                      std::vector<int32_t> aFields) {
        auto* key = static_cast<TqxCompKeyDescriptor*>(
            aDictionary.EnsureIndicesDescriptor()->AddIndex(aName, 0, aDups, u"")->KeyDescriptor());
        for (int32_t field : aFields)
            key->Add(field);
    }
    void Seed(std::u16string_view aTable, const std::vector<std::vector<TqxVariant>>& aRows) {
        TqxSqlServerTableProxy* table =
            proxy->TableByName(nullptr, u"", aTable, u"", somWriteShared, true, u"");
        for (const std::vector<TqxVariant>& row : aRows) {
            table->Insert();
            for (size_t c = 0; c < row.size(); ++c)
                if (!row[c].IsNull())
                    table->FieldC(int32_t(c))->SetValue(row[c], false, false);
            qxSqlFuzzCheck(table->Post(true) == 0);
        }
        delete table;
    }
    std::u16string Counts() {
        std::u16string text;
        for (const char16_t* name : {u"osoby", u"prace"}) {
            TqxSqlServerTableProxy* table =
                proxy->TableByName(nullptr, u"", name, u"", somReadOnly, true, u"");
            text += std::u16string(name) + qxUtf8ToUtf16(std::to_string(table->GetRecordCount()));
            delete table;
        }
        return text;
    }

    TqxServerDatabase* server = nullptr;
    TqxSqlServerDatabaseProxy* proxy = nullptr;
    std::u16string counts;
};

TSelectFuzzDatabase* gSelectFuzzDatabase = nullptr;

bool selectFuzzRuns(TqxSqlRootNode* aStatement) {
    return dynamic_cast<TqxSqlSELECT*>(aStatement) || dynamic_cast<TqxSqlTableExp*>(aStatement);
}

// Reads every column of every row of the result, BLOBs included.
void selectFuzzRead(TqxSqlServerDatabaseProxy* aProxy, TqxAbstractCursor* aCursor) {
    TqxSqlServerTableProxy result(nullptr, aProxy, static_cast<TqxSqlAbstractCursor*>(aCursor),
                                  u"", u"", somReadOnly);
    for (bool found = result.First(); found; found = result.Next()) {
        TimeoutCheck();
        for (int32_t f = 0; f < result.FieldCount(); ++f)
            result.FieldNC(f)->GetValue(nullptr, false, qxtWideString, false);
    }
}

void selectFuzzRun(TqxSqlRootNode* aStatement) {
    TqxSqlServerDatabaseProxy* proxy = gSelectFuzzDatabase->proxy;
    aStatement->SetDatabase(proxy);
    TqxSqlContext context(proxy, TqxDateTime{}, nullptr);
    TimeoutNestEnter();
    TimeoutSet(kSelectFuzzDeadline, true);
    bool live = false;
    TqxAbstractCursor* cursor = nullptr;
    int32_t read = 0, affected = 0;
    try {
        aStatement->Execute(&context, live, cursor, read, affected);
        if (cursor != nullptr)
            selectFuzzRead(proxy, std::exchange(cursor, nullptr));
    } catch (const EqxBaseException&) {
    } catch (const ErtlException&) {
    }
    TimeoutSet(0, true);
    TimeoutNestLeave();
    if (cursor != nullptr)
        TqxAbstractServerObject::Free(cursor);
    try {
        aStatement->Unbind();
    } catch (const EqxBaseException&) {
    }
    proxy->CleanUp();
    qxSqlFuzzCheck(gSelectFuzzDatabase->Counts() == gSelectFuzzDatabase->counts);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetEngineBuilders();
    gSelectFuzzDatabase = new TSelectFuzzDatabase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return qxSqlFuzzBuild(data, size, selectFuzzRuns, selectFuzzRun);
}
