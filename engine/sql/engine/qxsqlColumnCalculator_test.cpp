// The column calculator over a server table's records: expressions over its
// fields (texts, memos, NULLs), the errors of a bad text with their
// positions in the wrapped statement, a second statement, and BLOB fields
// without a cursor.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlColumnCalculator.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsqlColumnCalculator_test {

using namespace qxsql_engine_session_test;

std::string text8(std::u16string_view aText) {
    return qxUtf16ToUtf8(aText);
}

// t(id, nazwa, notatka): (1, 'Łódź', 'notatka o Łodzi'), (2, NULL, ''),
// (3, 'ala', NULL).
class ColumnCalculator : public SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"nazwa", u"", qxtWideString, 20, 0, false);
        f.AddField(u"notatka", u"", qxtBlobWideMemo, 0, 0, false);
        f.Field(1)->AddLocaleDescriptor()->SetLocale(1045);
        ASSERT_EQ(database->TableBuild(false, u"t", u"", dictionary, tsPersistent, false), 0u);
        table.reset(Proxy()->TableByName(nullptr, u"", u"t", u"", somWriteShared, true, u""));
        const struct {
            int32_t id;
            TqxVariant nazwa, notatka;
        } rows[] = {{1, TqxVariant(std::u16string(u"Łódź")),
                     TqxVariant(std::u16string(u"notatka o Łodzi"))},
                    {2, TqxVariant(), TqxVariant(std::u16string())},
                    {3, TqxVariant(std::u16string(u"ala")), TqxVariant()}};
        for (const auto& r : rows) {
            table->Insert();
            table->FieldNC(0)->SetValue(TqxVariant(r.id), false, false);
            if (!r.nazwa.IsEmpty())
                table->FieldNC(1)->SetValue(r.nazwa, false, false);
            if (!r.notatka.IsEmpty())
                table->FieldNC(2)->SetValue(r.notatka, false, false);
            ASSERT_EQ(table->Post(false), 0u);
        }
    }
    void TearDown() override {
        table.reset();
        SqlEngineSessionTest::TearDown();
    }
    std::unique_ptr<TqxSqlColumnCalculator> Calculator(std::u16string_view aText,
                                                       bool aWithCursor = true) {
        return std::make_unique<TqxSqlColumnCalculator>(
            &table->FieldsDescriptor(), aWithCursor ? table->GetCursor() : nullptr, aText);
    }
    // The calculator's value for each record, in storage order, as text
    // ("NULL" for NULL).
    std::vector<std::u16string> Values(TqxSqlColumnCalculator& aCalculator) {
        std::vector<std::u16string> values;
        for (bool more = table->First(); more; more = table->Next()) {
            const TqxVariant v = aCalculator.GetValue(table->RecordBuffer());
            values.push_back(v.IsNull() || v.IsEmpty() ? u"NULL" : v.AsString());
        }
        return values;
    }
    static std::u16string MessageOf(const std::function<void()>& aCall) {
        try {
            aCall();
        } catch (const EqxBaseException& e) {
            return e.Message();
        }
        return u"(nothing raised)";
    }

    std::unique_ptr<TqxSqlServerTableProxy> table;
};

TEST_F(ColumnCalculator, ComputesEachRecordsValueFromItsFieldsAndMemo) {
    const struct {
        const char16_t* expression;
        std::vector<std::u16string> values;
    } cases[] = {
        {u"nazwa", {u"Łódź", u"NULL", u"ala"}},
        {u"nazwa || 'x'", {u"Łódźx", u"NULL", u"alax"}},
        {u"lower(nazwa)", {u"łódź", u"NULL", u"ala"}},
        {u"id * 10", {u"10", u"20", u"30"}},
        // A memo reads its text; an empty memo and a NULL field are NULL.
        {u"notatka", {u"notatka o Łodzi", u"NULL", u"NULL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text8(c.expression));
        auto calculator = Calculator(c.expression);
        EXPECT_EQ(calculator->WideQuery(),
                  u"SELECT * FROM x WHERE " + std::u16string(c.expression) + u";");
        EXPECT_EQ(Values(*calculator), c.values);
    }
}

TEST_F(ColumnCalculator, ReportsBadTextAndSecondStatementsAndUnreadableBlobs) {
    // Positions count the 22 characters of "SELECT * FROM x WHERE " too.
    const std::u16string syntax = MessageOf([&] { Calculator(u"nazwa +"); });
    EXPECT_NE(syntax.find(u"Syntax error at line 1 pos 30: "), std::u16string::npos) << text8(syntax);
    EXPECT_NE(syntax.find(u" expected"), std::u16string::npos) << text8(syntax);
    const std::u16string token = MessageOf([&] { Calculator(u"nazwa = 'abc"); });
    EXPECT_NE(token.find(u"Invalid token: error at line 1 pos "), std::u16string::npos)
        << text8(token);
    // A second statement compiles, and the value is refused.
    auto twice = Calculator(u"1; DELETE FROM t");
    ASSERT_TRUE(table->First());
    const std::u16string second = MessageOf([&] { twice->GetValue(table->RecordBuffer()); });
    EXPECT_NE(second.find(u"Stand-alone SQL statement expected"), std::u16string::npos)
        << text8(second);
    EXPECT_EQ(table->GetRecordCount(), 3u);
    // Without a cursor a BLOB field is no column.
    EXPECT_NE(MessageOf([&] { Calculator(u"notatka", false); }), u"(nothing raised)");
    auto plain = Calculator(u"nazwa", false);
    EXPECT_EQ(Values(*plain), (std::vector<std::u16string>{u"Łódź", u"NULL", u"ala"}));
}

} // namespace qxsqlColumnCalculator_test
