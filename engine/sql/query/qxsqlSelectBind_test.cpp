// SELECTs built from text and bound against two small tables: TOP, the FROM
// items, star expansion, result column names, column resolution with its
// messages, correlation, DISTINCT's type check, rebinding and clones.
#include <gtest/gtest.h>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlColumnList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/query/qxsqlQueryProxyTestSupport.h"

namespace qxsqlSelectBind_test {

using namespace qxsql_proxy_test;

using Names = std::vector<std::u16string>;

// Name of the fourth column of b, after Id, X and Opis. The naming test below depends on its
// length: with a suffix added it passes the 128-character limit, so the base has to be cut.
const std::u16string kLong = qxsql_query_test::qxTestLongColumnName();

// Queries compiled against the tables "a" and "b" and bound.
class SelectBindTest : public qxsql_query_test::QueryProxyTest {
protected:
    // The message of binding the script's SELECT, empty when it binds.
    std::u16string BindMessage(const TqxQueryScript& aScript) {
        // Binds in the fixture's context, so a script compiled once can be passed here again to
        // bind it a second time, as the star column test does.
        const std::u16string message =
            MessageOf([&] { aScript.select()->Bind(false, &context); });
        // MessageOf gives this marker text when nothing was thrown. Turning it into an empty
        // string lets the case tables write u"" for a query that binds.
        return message == u"(no exception)" ? std::u16string() : message;
    }
    static Names ColumnNames(const TqxSqlSELECT& aSelect) {
        Names names;
        // The list pointer is tested in the loop condition, so a SELECT without a column list
        // gives no names instead of a null dereference.
        for (int32_t i = 0; aSelect.FColumnList && i < aSelect.FColumnList->GetCount(); ++i)
            names.push_back(aSelect.FColumnList->GetColumn(i)->GetName());
        return names;
    }
    // The select items' qualified titles.
    static Names ItemTitles(const TqxSqlSELECT& aSelect) {
        // These come from the select list as expanded, not from the result columns. A suffix that
        // makes a result name unique, as in Id_2, therefore shows in ColumnNames and not here.
        Names titles;
        for (int32_t i = 0; i < aSelect.FSelectionList->GetCount(); ++i)
            titles.push_back(aSelect.FSelectionList->GetItem(i)->FSimpleExpression->GetTitle(true));
        return titles;
    }
    // Binding aText binds (an empty aPart) or fails with a message holding
    // aPart, leaving the SELECT unbound.
    void ExpectBindMessage(std::u16string_view aText, std::u16string_view aPart) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(aText)));
        TqxQueryScript s = Compile(aText);
        const std::u16string message = BindMessage(s);
        // An empty part needs the exact comparison: Has finds an empty string in any text, so it
        // would accept a failed binding as well.
        if (aPart.empty())
            EXPECT_EQ(message, u"");
        else
            EXPECT_TRUE(Has(message, aPart)) << qxUtf16ToUtf8(message);
        // Bound has to agree with the message in both directions, so a binding that raised but
        // left the SELECT marked as bound fails here too.
        EXPECT_EQ(s.select()->Bound, aPart.empty());
    }
    static bool Has(const std::u16string& aText, std::u16string_view aPart) {
        return aText.find(aPart) != std::u16string::npos;
    }

    // Part of the fixture, which gtest makes anew for each test, so a flag that one test sets on
    // the context does not reach the next one.
    TqxSqlContext context{nullptr, TqxDateTime{}, nullptr};
};

TEST_F(SelectBindTest, StarsExpandToTheColumnsOfTheFromItems) {
    const Names a{u"a.Id", u"a.A", u"a.B", u"a.C", u"a.Nazwa"};
    const Names b{u"b.Id", u"b.X", u"b.Opis", u"b." + kLong};
    // Concatenates expected title lists in select-list order. For example, join({{u"X"}, b}) gives
    // X followed by the four qualified names of b.
    auto join = [](std::initializer_list<Names> aParts) {
        Names all;
        for (const Names& part : aParts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The flag is expected where one star is the whole select list and FROM has one item. "SELECT
    // X, * FROM b" reads one table too, but its extra item clears the flag, and so does a second
    // FROM item in "SELECT b.* FROM a, b".
    struct Case {
        std::u16string_view text;
        Names titles;
        bool singleTable;
    };
    for (const Case& c : {
             Case{u"SELECT * FROM a", a, true},
             Case{u"SELECT * FROM a, b", join({a, b}), false},
             Case{u"SELECT b.* FROM a, b", b, false},
             Case{u"SELECT a.* FROM a", a, true},
             Case{u"SELECT x.* FROM a AS x",
                  {u"x.Id", u"x.A", u"x.B", u"x.C", u"x.Nazwa"}, true},
             // A table read under an alias answers to its alias only.
             Case{u"SELECT a.* FROM a AS x",
                  {u"x.Id", u"x.A", u"x.B", u"x.C", u"x.Nazwa"}, true},
             Case{u"SELECT X, * FROM b", join({{u"X"}, b}), false},
             Case{u"SELECT b.*, A FROM a, b", join({b, {u"A"}}), false},
             Case{u"SELECT Id FROM a", {u"Id"}, false},
         }) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(c.text)));
        TqxQueryScript s = Compile(c.text);
        // A failed ASSERT leaves the whole test, so the remaining cases are skipped as well. The
        // titles below mean something only for a select list that binding has expanded.
        ASSERT_EQ(BindMessage(s), u"");
        // Columns that a star brings carry the alias where there is one (x.Id, not a.Id), while a
        // column written without a qualifier keeps its plain title, like the A after b.*.
        EXPECT_EQ(ItemTitles(*s.select()), c.titles);
        EXPECT_EQ(s.select()->FSelectStarFromSingleTable, c.singleTable);
        EXPECT_TRUE(s.select()->Bound);
    }
    // A qualifier that is neither a table nor an alias of the FROM list stops the expansion, and
    // the SELECT stays unbound.
    TqxQueryScript unknown = Compile(u"SELECT y.* FROM a");
    EXPECT_EQ(BindMessage(unknown), u"Unable to resolve table or alias y.");
    EXPECT_FALSE(unknown.select()->Bound);
}

// Each column a star brings reads the field its qualified name binds to,
// with that field's type and size, on the first binding and on the next.
TEST_F(SelectBindTest, StarColumnsReadTheFieldsTheirNamesFind) {
    for (std::u16string_view text : {
             u"SELECT * FROM a",
             u"SELECT * FROM b WHERE X = 1",
             u"SELECT a.* FROM a",
             u"SELECT * FROM a AS x",
             u"SELECT * FROM a, b",
             u"SELECT b.*, A FROM a, b",
             u"SELECT * FROM a AS x, a AS y",
             u"SELECT * FROM (SELECT * FROM b) AS d",
         }) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(text)));
        TqxQueryScript s = Compile(text);
        TqxSqlSELECT& select = *s.select();
        // The second pass binds the already bound SELECT without an Unbind between. The item count
        // is read again after each binding, because binding expands the list.
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_EQ(BindMessage(s), u"");
            for (int32_t i = 0; i < select.FSelectionList->GetCount(); ++i) {
                TqxSqlFieldRef* ref = nullptr;
                // Keeps the first field reference met below the item. The select lists here hold
                // nothing but columns, so finding none is a failure.
                select.FSelectionList->GetItem(i)->Traverse(
                    [&ref](TqxSqlNode* aNode, TqxObject*) {
                        if (!ref)
                            ref = dynamic_cast<TqxSqlFieldRef*>(aNode);
                    },
                    nullptr, false);
                ASSERT_NE(ref, nullptr);
                SCOPED_TRACE(qxUtf16ToUtf8(ref->GetTitle(true, false)));
                bool outer = false;
                // Looks the column up again from the table and field name the reference carries,
                // which gives an independent answer to compare the star's own binding with.
                TqxSqlFieldProxy* named =
                    select.BindColumn(&context, false, ref->GetTableNameStr(),
                                      ref->GetFieldNameStr(), u"", ref, bsNormal, outer, true);
                ASSERT_NE(named, nullptr);
                EXPECT_EQ(ref->GetType(&context), named->FType);
                EXPECT_EQ(ref->GetSize(&context), named->GetSize());
                // Compares the proxies themselves. With "a AS x, a AS y" the columns x.A and y.A
                // agree in type and size, so this line alone would notice a star column that reads
                // the wrong one of the two.
                EXPECT_EQ(ref->GetField(&context, true), named);
            }
        }
    }
}

TEST_F(SelectBindTest, ResultColumnsAreNamedOnceEach) {
    struct Case {
        std::u16string text;
        Names names;
    };
    for (const Case& c : {
             // Names are compared without regard to case, but each keeps its own spelling: Id, id,
             // ID become Id, id_2, ID_3. In the third case the second Id has already taken Id_2,
             // so the AS name Id_2 becomes the base of a new suffix, Id_2_2.
             Case{u"SELECT Id, Id FROM a", {u"Id", u"Id_2"}},
             Case{u"SELECT Id, id, ID FROM a", {u"Id", u"id_2", u"ID_3"}},
             // An AS name takes a suffix too when its name is taken.
             Case{u"SELECT Id, Id, A AS Id_2 FROM a", {u"Id", u"Id_2", u"Id_2_2"}},
             Case{u"SELECT * FROM a, b",
                  {u"Id", u"A", u"B", u"C", u"Nazwa", u"Id_2", u"X", u"Opis", kLong}},
             Case{u"SELECT A AS wynik, COUNT(*), A + 1 FROM a", {u"wynik", u"COUNT()", u"EXPR"}},
             // The base is cut so that it and its suffix stay within 128.
             Case{u"SELECT " + kLong + u", " + kLong + u" FROM b",
                  {kLong, kLong.substr(0, 126) + u"_2"}},
         }) {
        SCOPED_TRACE(qxUtf16ToUtf8(c.text));
        TqxQueryScript s = Compile(c.text);
        ASSERT_EQ(BindMessage(s), u"");
        EXPECT_EQ(ColumnNames(*s.select()), c.names);
    }
    // Aggregates of the select list (and only those) flag the SELECT.
    TqxQueryScript counted = Compile(u"SELECT COUNT(*) FROM a");
    ASSERT_EQ(BindMessage(counted), u"");
    EXPECT_TRUE(counted.select()->FHaveAggregates);
    // The flag stays false although the query counts. BuildResultTable still sends it down the
    // grouped road, because it looks at the GROUP BY list before it looks at HAVING or this flag.
    TqxQueryScript plain = Compile(u"SELECT A FROM a GROUP BY A HAVING COUNT(*) > 1");
    ASSERT_EQ(BindMessage(plain), u"");
    EXPECT_FALSE(plain.select()->FHaveAggregates);
}

TEST_F(SelectBindTest, FromItemsNamingOneTable) {
    struct Case {
        std::u16string_view text;
        std::u16string_view message;
    };
    for (const Case& c : {
             // Naming a table twice needs an alias on at least one of the two items, and names
             // differing in case alone still clash. The position in the alias message is that of
             // the second alias: in "SELECT * FROM a AS x, b AS X" the X is character 28, counted
             // from 1.
             Case{u"SELECT * FROM a, a", u"Ambiguous table reference: a"},
             Case{u"SELECT * FROM b, a, B", u"Ambiguous table reference: B"},
             Case{u"SELECT * FROM a AS x, a AS y", u""},
             Case{u"SELECT * FROM a, a AS y", u""},
             Case{u"SELECT * FROM a AS x, b AS X",
                  u"Error in statement: Ambiguous table reference:X at line 1, pos 28"},
             Case{u"SELECT * FROM nothere", u"Unable to open table"},
         }) {
        // The message is matched as a part of the text, so a case may give just its beginning.
        ExpectBindMessage(c.text, c.message);
    }
}

TEST_F(SelectBindTest, ColumnReferencesFindTheirFields) {
    struct Case {
        std::u16string_view text;
        std::u16string_view message;
    };
    for (const Case& c : {
             // Unqualified names bind when a single FROM item has them: X is found in b and C in
             // a, while Id is in both and is refused. The position given for a qualified name is
             // that of the column: in "WHERE a.A" the qualifier is at 28 and the reported A at 30.
             Case{u"SELECT * FROM a AS x WHERE x.A = 1", u""},
             Case{u"SELECT * FROM a AS x WHERE X.nazwa = 'k'", u""},
             // A reference binds quietly; its statement reports what it
             // could not find.
             Case{u"SELECT * FROM a AS x WHERE a.A = 1",
                  u"Unable to resolve the identifier \"a\".\"A\" at line 1, pos 30"},
             Case{u"SELECT * FROM a, b WHERE b.X = a.A AND X = C", u""},
             Case{u"SELECT * FROM a, b WHERE Id = 1",
                  u"Ambiguous column reference:\"Id\" - member of b and a  at line 1, pos 26"},
             Case{u"SELECT * FROM a WHERE a.Nope = 1", u"\"a\".\"Nope\""},
             Case{u"SELECT * FROM a WHERE Nope = 1", u"Nope"},
             Case{u"SELECT * FROM a WHERE z.A = 1", u"\"z\".\"A\""},
             // A derived table failing half way through its binding is
             // freed with the outer SELECT, partly bound.
             Case{u"SELECT * FROM a, (SELECT X, Nope FROM b) AS d WHERE d.X = a.A", u"Nope"},
         }) {
        ExpectBindMessage(c.text, c.message);
    }

    // FindField takes the qualifier and the column as one dotted text, and its last argument is
    // appended to the message when the lookup fails.
    TqxQueryScript s = Compile(u"SELECT * FROM a AS x, b");
    ASSERT_EQ(BindMessage(s), u"");
    TqxSqlSELECT& select = *s.select();
    TqxSqlFieldProxy* field = select.FindField(&context, u"x.Nazwa", u"");
    ASSERT_NE(field, nullptr);
    // The qualified and the plain name have to give the very same proxy, not merely an equal one.
    EXPECT_EQ(field, select.FindField(&context, u"Nazwa", u""));
    EXPECT_NE(select.FindField(&context, u"b.X", u""), nullptr);
    EXPECT_TRUE(Has(MessageOf([&] { select.FindField(&context, u"Nope", u" here"); }),
                    u"Unknown column: Nope here"));
    // Here the table name does not stand in for the alias: a.Id is refused for a table read as x,
    // although "SELECT a.* FROM a AS x" expands in the star test above.
    EXPECT_TRUE(Has(MessageOf([&] { select.FindField(&context, u"a.Id", u" here"); }),
                    u"Invalid column reference:a.Id here"));
    EXPECT_TRUE(Has(MessageOf([&] { select.FindField(&context, u"x.Nope", u" here"); }),
                    u"Unknown column: x.Nope"));
    // Starts as true so that the false expected below shows that BindColumn sets it even when it
    // finds no column. The lookup reports the miss by returning null and raises nothing.
    bool outer = true;
    EXPECT_EQ(select.BindColumn(&context, false, u"", u"Nope", u"", nullptr, bsNormal, outer, false),
              nullptr);
    EXPECT_FALSE(outer);
}

TEST_F(SelectBindTest, ASubQueryReadingTheOuterTableIsDependent) {
    struct Case {
        std::u16string_view text;
        bool dependent;
    };
    for (const Case& c : {
             // A name is looked for in the sub-query's own FROM first. In "X = A" table b has no
             // A, so the outer a supplies it and the sub-query is dependent; in "X = Id" table b
             // has an Id of its own, so the outer one is not read.
             Case{u"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE b.Id = a.Id)", true},
             Case{u"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE X = A)", true},
             Case{u"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE b.Id = 1)", false},
             Case{u"SELECT * FROM a WHERE A IN (SELECT X FROM b WHERE X = Id)", false},
         }) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(c.text)));
        TqxQueryScript s = Compile(c.text);
        TqxSqlSELECT* outer = s.select();
        // Taken before the outer SELECT is bound and used afterwards, so this relies on binding
        // leaving the nodes of the WHERE clause in place.
        TqxSqlSELECT* inner = qxTestInnerSelect(outer);
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(BindMessage(s), u"");
        EXPECT_EQ(inner->IsCorrelatedSubquery(&context), c.dependent);
        EXPECT_TRUE(inner->IsSubQuery());
        EXPECT_FALSE(outer->IsSubQuery());
        EXPECT_TRUE(inner->IsSelection());
        // EnsureResultTable asks Volatile when it decides whether to run a sub-query again. An
        // independent one has to answer false, or it would be run again for each outer row instead
        // of keeping its rows.
        EXPECT_EQ(inner->Volatile(&context), c.dependent);
    }
}

TEST_F(SelectBindTest, ASubQueryFailingToBindIsFreedWithItsBoundStatement) {
    TqxQueryScript s =
        Compile(u"SELECT * FROM a WHERE EXISTS (SELECT * FROM b WHERE b.Id = a.Id AND Nope = 1)");
    TqxSqlSELECT* outer = s.select();
    TqxSqlSELECT* inner = qxTestInnerSelect(outer);
    ASSERT_NE(inner, nullptr);
    // The outer SELECT binds although no table has a column Nope: the error comes up when the
    // sub-query itself is bound.
    ASSERT_EQ(BindMessage(s), u"");
    // The sub-query's tables are open and its outer reference bound when
    // the unknown column stops it; freeing the script unbinds both.
    EXPECT_TRUE(Has(MessageOf([&] { inner->Bind(false, &context); }), u"Nope"));
    EXPECT_FALSE(inner->Bound);
    // The failure stays within the sub-query, so at the end of the test a bound SELECT is freed
    // together with one that is partly bound.
    EXPECT_TRUE(outer->Bound);
}

TEST_F(SelectBindTest, DistinctRefusesLargeObjects) {
    TqxQueryScript s = Compile(u"SELECT DISTINCT X, Opis FROM b");
    // The position is that of the result column's name: Opis starts at character 20 here, and in
    // the query with AS below the o at 25 is reported, not the Opis at 17.
    EXPECT_EQ(BindMessage(s),
              u"Error in statement: The column Opis at line 1, pos 20 has a data type "
              u"(CHARACTER LARGE OBJECT), which is not supported in DISTINCT operations");
    EXPECT_FALSE(s.select()->Bound);
    TqxQueryScript named = Compile(u"SELECT DISTINCT Opis AS o FROM b");
    EXPECT_TRUE(Has(BindMessage(named), u"The column o at line 1, pos 25 has a data type"));
    // The check looks at the selected columns, not at the tables: b has the large object column
    // Opis, but it is not in this list.
    TqxQueryScript plain = Compile(u"SELECT DISTINCT X, Nazwa FROM a, b");
    EXPECT_EQ(BindMessage(plain), u"");
}

TEST_F(SelectBindTest, TopIsCheckedWhenBound) {
    struct Case {
        std::u16string_view text;
        std::u16string_view message;
        int32_t count;
    };
    for (const Case& c : {
             // The count may be an expression: 1 + 1 gives 2, and the star after it is still the
             // select list, not a multiplication. The second number of "TOP 2, 1" is the first row
             // to take, counted from 1, which is why 0 is refused. The count of a refused case is
             // a filler that is not compared.
             Case{u"SELECT TOP 3 * FROM a", u"", 3},
             Case{u"SELECT TOP 0 * FROM a", u"", 0},
             Case{u"SELECT TOP 1 + 1 * FROM a", u"", 2},
             Case{u"SELECT TOP -2 * FROM a", u"TOP must specify a value >= 0", 0},
             Case{u"SELECT TOP 2, 0 * FROM a",
                  u"The optional start value on TOP must be 1 or greater", 0},
             Case{u"SELECT TOP 2, 1 * FROM a", u"", 2},
         }) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(c.text)));
        TqxQueryScript s = Compile(c.text);
        EXPECT_EQ(BindMessage(s), c.message);
        if (c.message.empty()) {
            EXPECT_EQ(s.select()->LimitInt(), c.count);
        }
    }
    // A parameter: -1 means no TOP; a value beyond 32 bits raises rather
    // than wrapping to 0.
    struct ParmCase {
        int64_t value;
        bool fails;
        int32_t count;
    };
    // With a parameter -1 is accepted and LimitInt then gives -1, which the plain road treats as
    // no limit, while -2 is refused like a negative literal. 1 << 32 is 4294967296, whose low 32
    // bits are all zero; cut to 32 bits it would turn into TOP 0 and give an empty result.
    for (const ParmCase& c : {ParmCase{-1, false, -1}, ParmCase{7, false, 7},
                              ParmCase{int64_t(1) << 32, true, 0}, ParmCase{-2, true, 0}}) {
        SCOPED_TRACE(c.value);
        TqxQueryScript s = Compile(u"SELECT TOP ? * FROM a");
        // The value has to be set before Bind, which is where TOP is checked, and it goes in as a
        // 64-bit integer so that 1 << 32 arrives whole.
        s.block->SetParameter(0, TqxVariant(c.value), 0, nullptr, qxtInt64);
        bool failed = false;
        try {
            s.select()->Bind(false, &context);
        } catch (...) {
            failed = true;
        }
        // What is compared is whether binding raised, not the type or the text of the exception.
        EXPECT_EQ(failed, c.fails);
        if (!c.fails) {
            EXPECT_EQ(s.select()->LimitInt(), c.count);
        }
    }
}

TEST_F(SelectBindTest, RebindingAndClonesGiveTheSameColumns) {
    TqxQueryScript t = Compile(u"SELECT *, b.X AS x2, A FROM a AS t, b WHERE t.A = b.X");
    TqxSqlSELECT& good = *t.select();
    ASSERT_EQ(BindMessage(t), u"");
    const Names first = ColumnNames(good);
    // The star brings 5 columns of a and 4 of b, and x2 and A make it 11.
    EXPECT_EQ(first.size(), 11u);
    good.Unbind();
    EXPECT_FALSE(good.Bound);
    good.Bind(false, &context);
    EXPECT_EQ(ColumnNames(good), first);
    // Binds once more without an Unbind. The star has to be expanded from the list as written;
    // expanding on top of the previous expansion would add columns with each binding.
    good.Bind(false, &context);
    EXPECT_EQ(ColumnNames(good), first);

    // Cloned from a bound SELECT whose star is already expanded, and without a parent, so this
    // test owns the clone. Being declared after the script, it is destroyed before it.
    std::unique_ptr<TqxSqlSELECT> clone(static_cast<TqxSqlSELECT*>(good.Clone(nullptr)));
    clone->SetDatabase(proxy);
    clone->Bind(false, &context);
    EXPECT_EQ(ColumnNames(*clone), first);
    EXPECT_EQ(clone->ToString(), good.ToString());
}

TEST_F(SelectBindTest, FilterStatementsReadTheirWhere) {
    TqxQueryScript s = Compile(u"SELECT * FROM a WHERE 1 = 1");
    TqxSqlSELECT& select = *s.select();
    ASSERT_EQ(BindMessage(s), u"");
    EXPECT_TRUE(select.WhereIsValidFilterStatement());
    // The condition is bound on its own before it is evaluated. "1 = 1" reads no column, so it can
    // be answered without running the query.
    select.BindWhere(&context);
    EXPECT_EQ(select.EvaluateWhere(&context), tsbTrue);
    EXPECT_TRUE(select.EvaluateFirst(&context).AsBoolean());

    TqxQueryScript none = Compile(u"SELECT * FROM a");
    ASSERT_EQ(BindMessage(none), u"");
    // Without a WHERE the SELECT is no filter, and evaluating it raises an error instead of
    // counting as true.
    EXPECT_FALSE(none.select()->WhereIsValidFilterStatement());
    EXPECT_EQ(MessageOf([&] { none.select()->EvaluateWhere(&context); }),
              u"No WHERE clause in SQL expression");
    EXPECT_EQ(MessageOf([&] { none.select()->EvaluateFirst(&context); }),
              u"No WHERE clause in SQL expression");
}

TEST_F(SelectBindTest, QuestionsOfABoundSelect) {
    TqxQueryScript s = Compile(u"SELECT A FROM a AS t, b WHERE X = 1 ORDER BY Nazwa");
    TqxSqlSELECT& select = *s.select();
    ASSERT_EQ(BindMessage(s), u"");
    // RefersTo goes by the table's own name in any case, so the alias t is not recognised although
    // the query reads a under it.
    EXPECT_TRUE(select.RefersTo(u"B"));
    EXPECT_FALSE(select.RefersTo(u"t"));
    EXPECT_FALSE(select.RefersTo(u"c"));
    // A column used in ORDER BY alone counts as referred to. Table a has a C as well, but the
    // query does not use it, so the next line expects false.
    EXPECT_TRUE(select.RefersTo2(u"a", u"nazwa"));
    EXPECT_FALSE(select.RefersTo2(u"a", u"C"));
    EXPECT_FALSE(select.RefersToTemp());
    EXPECT_FALSE(select.IsView());
    EXPECT_FALSE(select.IsSelection());
    EXPECT_FALSE(select.Volatile(&context));
    EXPECT_FALSE(select.IsCorrelatedSubquery(&context));
    // The ORDER BY column the list does not supply is carried hidden.
    std::unique_ptr<TqxFastStringListIC> hidden = select.HiddenOrderColumns();
    // The name is kept as ORDER BY wrote it. AddHiddenOrderColumns splits it at the point, so
    // Nazwa gives a reference without a table name and t.A below gives table t and field A.
    ASSERT_EQ(hidden->Count(), 1);
    EXPECT_EQ(hidden->Strings(0), u"Nazwa");
    TqxQueryScript supplied = Compile(u"SELECT t.A FROM a AS t ORDER BY t.A");
    ASSERT_EQ(BindMessage(supplied), u"");
    EXPECT_EQ(supplied.select()->HiddenOrderColumns()->Count(), 0);
    // Another table's column of the same name supplies nothing.
    TqxQueryScript other = Compile(u"SELECT u.A FROM a AS t, a AS u ORDER BY t.A");
    ASSERT_EQ(BindMessage(other), u"");
    ASSERT_EQ(other.select()->HiddenOrderColumns()->Count(), 1);
    EXPECT_EQ(other.select()->HiddenOrderColumns()->Strings(0), u"t.A");

    TqxSqlTableProxy* table = select.FTableRefList->GetItem(0)->GetTableInternal();
    ASSERT_NE(table, nullptr);
    // Item 0 is a AS t, which supplies the selected A. Item 1 is b, which the query needs for the
    // X of its WHERE.
    EXPECT_TRUE(select.IsResultTable(table));
    EXPECT_TRUE(select.DependsOn(&context, select.FTableRefList->GetItem(1)->GetTableInternal()));
    // The select list's column ties it to its table as well (a sub-query
    // naming an enclosing query's column there runs for each of its rows).
    EXPECT_TRUE(select.DependsOn(&context, table));
    std::vector<std::u16string> qualified;
    // A, X and Nazwa are written without a qualifier, so the answer is false. The same vector goes
    // into the next call, whose result has to be exactly A, B, C with nothing left over from this
    // one.
    EXPECT_FALSE(select.AllColumnReferencesQualified(u"t", &qualified));
    TqxQueryScript all = Compile(u"SELECT t.A FROM a AS t WHERE t.B = 1 ORDER BY t.C");
    ASSERT_EQ(BindMessage(all), u"");
    // The names are collected from the select list, WHERE and ORDER BY in that order, and the
    // qualifier is compared without regard to case.
    EXPECT_TRUE(all.select()->AllColumnReferencesQualified(u"T", &qualified));
    EXPECT_EQ(qualified, (Names{u"A", u"B", u"C"}));

    // A nested query may read only the grouped columns of a grouped one.
    TqxQueryScript grouped = Compile(u"SELECT A FROM a GROUP BY A");
    ASSERT_EQ(BindMessage(grouped), u"");
    bool outer = false;
    // Column A is in the GROUP BY list and binds for a nested query, while B below is refused,
    // since a group has no single value of it.
    EXPECT_NE(grouped.select()->BindColumn(&context, false, u"a", u"A", u"", nullptr,
                                           bsCorrelation, outer, true),
              nullptr);
    // The two spaces before "here" are intended: one belongs to the message and one starts the
    // text passed in.
    EXPECT_EQ(MessageOf([&] {
                  grouped.select()->BindColumn(&context, false, u"a", u"B", u" here", nullptr,
                                               bsCorrelation, outer, true);
              }),
              u"Correlated column referenced must appear in the grouping list:a.B  here");

    // A run for an SQL filter evaluates the SELECT afresh each time.
    context.FIsSqlFilter = true;
    EXPECT_TRUE(select.Volatile(&context));
    context.FIsSqlFilter = false;
    select.Unbind();
    // Unbind lets go of the tables, so the table pointer taken earlier in this test is not to be
    // used from here on.
    EXPECT_EQ(select.FTableRefList->GetItem(0)->GetTableInternal(), nullptr);
}

// Verbose logging shows the expansion of the select list.
TEST_F(SelectBindTest, VerboseLoggingShowsTheExpansion) {
    TqxQueryScript s = Compile(u"SELECT b.* FROM b");
    // Has to come before the binding, since the expansion is logged while the SELECT binds.
    s.block->SetVerboseLogging(true);
    ASSERT_EQ(BindMessage(s), u"");
    std::vector<std::u16string> lines;
    for (int32_t i = 0; i < s.block->FLogList->Count(); ++i) {
        const std::u16string& line = s.block->FLogList->Strings(i);
        // Drops the prefix of a log line up to and including "] ", leaving the message. This
        // relies on each line having that mark.
        lines.push_back(line.substr(line.find(u"] ") + 2));
    }
    ASSERT_GE(lines.size(), 2u);
    // Looks at the last two lines, so whatever was logged before the expansion does not matter.
    // The heading and the expanded text are separate entries, and the second breaks its line with
    // a carriage return.
    EXPECT_EQ(lines[lines.size() - 2], u"* ExpandWildcards");
    EXPECT_EQ(lines.back(),
              u"Expanded to :\r" + s.select()->ToString());
    // The star's own item, now the last field, still prints as written.
    EXPECT_TRUE(Has(lines.back(), u"SELECT b.Id,  b.X,  b.Opis,  b.* FROM b"))
        << qxUtf16ToUtf8(lines.back());
}

// ORDER BY against the result of a bound SELECT of two columns.
TEST_F(SelectBindTest, OrderByPositionsCountTheResultColumns) {
    TqxQueryScript s = Compile(u"SELECT A, Nazwa FROM a ORDER BY 2 DESC, 3");
    TqxSqlSELECT& select = *s.select();
    // Binding accepts position 3 although there are two result columns; the range is checked when
    // the index is built.
    ASSERT_EQ(BindMessage(s), u"");
    // A hand-made description of the result's two columns stands in for a result table, so the
    // ORDER BY index can be built without running the query.
    TqxDataDictionary result;
    TqxFieldsDescriptor& fields = *result.FieldsDescriptor();
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Nazwa", u"", qxtWideString, 20, 0, false);
    EXPECT_EQ(MessageOf([&] { select.BuildOrderByIndex(&context, fields, nullptr, 1045, nullptr); }),
              u"Column index in ORDER BY out of range: 3");
    // Moves the second item to a position the two columns have, after which the same call
    // succeeds. The null last argument, where OrderIndexOver passes its resolver for column names,
    // is enough because both items are positions.
    select.FOrderList->GetItem(1)->FIndex = 1;
    std::unique_ptr<TqxIndexDescriptor> index =
        select.BuildOrderByIndex(&context, fields, nullptr, 1045, nullptr);
    ASSERT_NE(index, nullptr);
}

// A table asked to close (a DROP TABLE) while no run uses the SELECT
// unbinds the SELECT, which lets the table go.
TEST_F(SelectBindTest, ATableAskedToCloseUnbindsTheSelect) {
    TqxQueryScript s = Compile(u"SELECT * FROM b");
    ASSERT_EQ(BindMessage(s), u"");
    ASSERT_TRUE(s.select()->Bound);
    // No run is under way here. Execute and BuildResultTable mark theirs with BeginUse and EndUse,
    // and the script merely holds a binding, which is what keeps the table open.
    proxy->DeleteTable(u"b");
    EXPECT_FALSE(s.select()->Bound);
    // The FROM item itself stays in the list and has lost just its table, so the script can still
    // be freed in the ordinary way.
    EXPECT_EQ(s.select()->FTableRefList->GetItem(0)->GetTableInternal(), nullptr);
}

} // namespace qxsqlSelectBind_test
