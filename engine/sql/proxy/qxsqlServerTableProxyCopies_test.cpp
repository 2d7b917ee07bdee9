// The table proxy's copies: limited, sorted and unique copies, renamed
// columns, duplicates, clones onto stored and temporary names, cursor
// transplants, and a model test of the unique and sorted copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlServerTableProxyCopies_test {

using namespace qxsql_proxy_test;

using Row = std::pair<TqxVariant, TqxVariant>;

// "T": A integer, S text (20); filled by Put.
class ProxyCopies : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"T", [](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"S", u"", qxtWideString, 20, 0, false);
        });
    }
    // Values go in by position, so any table whose first two fields are an integer and a text will
    // do, such as the temporary tables made from T's definitions. Rows are posted in the order
    // given, which the sorting tests rely on.
    static void Put(TqxSqlServerTableProxy& aTable, const std::vector<Row>& aRows) {
        for (const Row& row : aRows) {
            aTable.Insert();
            aTable.FieldC(0)->SetValue(row.first, false, false);
            aTable.FieldC(1)->SetValue(row.second, false, false);
            // Post answers 0 on success. A failed ASSERT returns from Put alone, not from the test
            // that called it, so the test goes on with the rows posted so far.
            ASSERT_EQ(aTable.Post(false), 0u);
        }
    }
    // The rows in the table's current order, NULL as -1 and "-".
    static std::vector<std::pair<int32_t, std::u16string>> Rows(TqxSqlServerTableProxy& aTable) {
        // The walk moves the table's own cursor and leaves it past the last record; a test that
        // needs a position must call First again. Since -1 and "-" stand for NULL, test rows must
        // not hold them as real values. An empty table gives an empty vector.
        std::vector<std::pair<int32_t, std::u16string>> rows;
        for (bool ok = aTable.First(); ok; ok = aTable.Next())
            rows.emplace_back(
                aTable.FieldC(0)->IsNull()
                    ? -1
                    : aTable.FieldC(0)->GetValue(nullptr, false, qxtInt32, false).AsInteger(),
                aTable.FieldC(1)->IsNull()
                    ? u"-"
                    : aTable.FieldC(1)->GetValue(nullptr, false, qxtWideString, false).AsString());
        return rows;
    }
    // Asked after a copy to see that the copy ended the transaction it worked in, by commit or,
    // when it was cut off, by taking it back.
    bool InTransaction() { return database->TransContext()->stcInTransaction(); }
};

TEST_F(ProxyCopies, CopyLimitedWindows) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Put(*t, {{int32_t(1), u"a"}, {int32_t(2), u"b"}, {int32_t(3), u"c"}, {int32_t(4), u"d"}});
    struct Case {
        int64_t count, begin;
        std::vector<int32_t> keys;
    };
    // From a fresh position the skip of n moves stands on record n.
    const std::vector<Case> cases = {{0, 0, {}},        {2, 0, {1, 2}},  {10, 0, {1, 2, 3, 4}},
                                     {2, 3, {3, 4}},    {1, 1, {1}},     {5, 4, {4}},
                                     {1, 5, {}},        {1, 4000000000, {}}};
    // A begin of 0 and a begin of 1 both start at the first record, and a count past the end stops
    // at the last one. With begin 3 and count 2 the copy holds 3 and 4. The begin of 4000000000
    // does not fit a signed 32-bit number: cut to one it would turn negative and could start at
    // the first record instead of finding nothing.
    for (const Case& c : cases) {
        // The table is opened anew for each case because the skip counts from where the cursor
        // stands: a table already on its first record would give other keys for the same begin.
        std::unique_ptr<TqxSqlServerTableProxy> fresh(Open(u"T"));
        std::unique_ptr<TqxSqlServerTableProxy> copy(
            fresh->CopyLimited(nullptr, c.count, c.begin, false, false));
        std::vector<int32_t> keys;
        for (const auto& row : Rows(*copy))
            keys.push_back(row.first);
        // The keys are compared in order, so this checks both which records were taken and that
        // they kept their sequence.
        EXPECT_EQ(keys, c.keys) << c.count << " from " << c.begin;
        EXPECT_TRUE(copy->FIsTemp);
        EXPECT_FALSE(InTransaction()) << "the copy's transaction was committed";
    }
}

TEST_F(ProxyCopies, CopyUniqueKeepsRowsThatDifferOnlyByANull) {
    const TqxVariant null = TqxVariant::Null();
    struct Case {
        std::vector<Row> rows;
        size_t unique;
    };
    // Two NULLs in the same column count as equal here, so (1, NULL) twice leaves one row, while
    // (1, NULL) and (1, "2") stay two. The fourth case puts the duplicates apart, with another row
    // between them, and the last one copies an empty table.
    const std::vector<Case> cases = {
        {{{int32_t(1), null}, {int32_t(1), null}}, 1},
        {{{int32_t(1), null}, {int32_t(1), u"2"}}, 2},
        {{{null, null}, {null, null}, {int32_t(1), null}}, 2},
        {{{int32_t(2), u"x"}, {int32_t(1), u"x"}, {int32_t(2), u"x"}}, 2},
        {{}, 0},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        // The source is a temporary table with T's fields and no index, so duplicates can be
        // posted freely. The extracted definitions live until the end of this full expression,
        // which covers the call that reads them.
        std::unique_ptr<TqxSqlServerTableProxy> source(
            proxy->CreateTemporaryTableWithoutIndex(nullptr, *Open(u"T")->ExtractFieldDef()));
        Put(*source, cases[c].rows);
        std::unique_ptr<TqxSqlServerTableProxy> copy(
            source->CopyUnique(nullptr, nullptr, true, false, false, false, false));
        // The number of rows is enough here; the order of a unique copy is checked against the
        // model in the last test.
        EXPECT_EQ(Rows(*copy).size(), cases[c].unique) << c;
        EXPECT_FALSE(InTransaction());
    }
}

TEST_F(ProxyCopies, RenameColumnsAndExtractFieldDef) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Put(*t, {{int32_t(7), u"x"}});
    std::unique_ptr<TqxSqlFieldDefList> defs = t->ExtractFieldDef();
    ASSERT_EQ(defs->GetCount(), 2);
    EXPECT_EQ(defs->GetField(1)->fdName, u"S");
    EXPECT_EQ(defs->GetField(1)->fdType, qxtWideString);
    EXPECT_EQ(defs->GetField(1)->fdUnits, 20);
    // The list of new names may be shorter than the list of columns: it is applied from the first
    // column on, and the rest keep their names. Here field 0 becomes "Nowa" and field 1 stays "S",
    // with the row carried over.
    std::unique_ptr<TqxSqlServerTableProxy> renamed(t->RenameColumns({u"Nowa"}, false));
    EXPECT_EQ(renamed->FieldC(0)->Name(), u"Nowa");
    EXPECT_EQ(renamed->FieldC(1)->Name(), u"S");
    EXPECT_EQ(Rows(*renamed), (std::vector<std::pair<int32_t, std::u16string>>{{7, u"x"}}));
}

TEST_F(ProxyCopies, DuplicateAndTransplant) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Put(*t, {{int32_t(1), u"a"}, {int32_t(2), u"b"}, {int32_t(3), u"c"}});
    std::unique_ptr<TqxSqlServerTableProxy> second(t->Duplicate(nullptr));
    EXPECT_TRUE(second->FIsTemp);
    EXPECT_EQ(second->FName, u"T");
    // The duplicate keeps the name but has a cursor of its own, so walking one table must not move
    // the other; the steps below depend on that.
    EXPECT_NE(second->GetCursor(), t->GetCursor());
    // Placed on the first record before the duplicate is walked to its end. Had that walk moved t
    // as well, the limited copy below would not start from record 1 and would not end up holding
    // 3.
    ASSERT_TRUE(t->First());
    EXPECT_EQ(Rows(*second).size(), 3u);

    // A field proxy taken before the transplant reads the new cursor.
    TqxSqlServerFieldProxy* a = t->FieldC(0);
    // t stands on its first record: two moves reach the third.
    TqxSqlServerTableProxy* copy = t->CopyLimited(nullptr, 1, 2, false, false);
    // The copy is a raw pointer handed over to the transplant and not touched after it, so its
    // cursor is noted beforehand for the comparison.
    TqxSqlAbstractCursor* taken = copy->GetCursor();
    t->TransplantCursorFrom(copy);
    EXPECT_EQ(t->GetCursor(), taken);
    ASSERT_TRUE(t->First());
    // The field proxy taken earlier now reads 3, the one record of the limited copy, where it read
    // from T's three records before. Code that holds field proxies across a transplant counts on
    // this.
    EXPECT_EQ(a->GetValue(nullptr, false, qxtInt32, false).AsInteger(), 3);
    EXPECT_EQ(t->GetRecordCount(), 1u);
    // The index set on the old cursor means nothing on the new one, so the current index name has
    // to be empty after the transplant.
    EXPECT_EQ(t->CurIndex, u"");
}

TEST_F(ProxyCopies, CloneTableOntoStoredAndTemporaryNames) {
    Build(u"K", [](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
        d.FieldsDescriptor()->AddField(u"S", u"", qxtWideString, 20, 0, false);
        AddIndex(d, u"ByA", {0});
    });
    // K differs from T in its index ByA, which lets the clones below show whether indices were
    // carried over or left behind.
    std::unique_ptr<TqxSqlServerTableProxy> k(Open(u"K"));
    Put(*k, {{int32_t(5), u"e"}, {int32_t(4), u"d"}});

    // Thin to a stored name: only the sequential access index.
    k->CloneTable(u"", u"Kopia", true, nullptr, true);
    std::unique_ptr<TqxSqlServerTableProxy> kopia(Open(u"Kopia"));
    // ByA is gone from the thin copy, and the one index left is the sequential one; both rows were
    // still copied.
    ASSERT_EQ(kopia->GetIndexCount(), 1);
    EXPECT_EQ(kopia->IndexName(0), u"Sequential Access Index");
    EXPECT_EQ(Rows(*kopia).size(), 2u);

    // Onto an existing stored table: refused, the table kept.
    try {
        k->CloneTable(u"", u"T", false, nullptr, true);
        FAIL() << "no exception";
    } catch (const EqxSqlDatabaseProxyException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTableAlreadyExists);
        // The message has to name the table that was in the way, in quotes, so that the user sees
        // which name was taken.
        EXPECT_NE(e.Message().find(u"\"T\""), std::u16string::npos) << qxUtf16ToUtf8(e.Message());
    }
    EXPECT_EQ(Open(u"T")->FieldCount(), 2);

    // Thin to a "#" name: no index; renamed columns; replaced when cloned
    // again.
    const std::vector<std::u16string> names = {u"X"};
    // One new name for two columns: field 0 becomes X and field 1 keeps its name, as with
    // RenameColumns.
    k->CloneTable(u"", u"#K", true, &names, true);
    std::unique_ptr<TqxSqlServerTableProxy> temp(
        proxy->TableByName(nullptr, u"", u"#K", u"", somWriteShared, true, u""));
    EXPECT_EQ(temp->GetIndexCount(), 0);
    EXPECT_EQ(temp->FieldC(0)->Name(), u"X");
    EXPECT_EQ(Rows(*temp).size(), 2u);
    // The proxy on the first #K is released before the name is cloned onto again, so the
    // replacement does not meet a table that is still open here.
    temp.reset();
    // Neither thin nor with data: the structure and its indices are copied but no rows. Finding A
    // again as the first name shows that the renamed #K was replaced and not added to.
    k->CloneTable(u"", u"#K", false, nullptr, false);
    temp.reset(proxy->TableByName(nullptr, u"", u"#K", u"", somWriteShared, true, u""));
    EXPECT_EQ(temp->FieldC(0)->Name(), u"A");
    EXPECT_EQ(Rows(*temp).size(), 0u);
    EXPECT_TRUE(temp->IndexExists(u"ByA")) << "a full copy keeps the indices";
}

TEST_F(ProxyCopies, CopySortedOnAllFieldsKeysEveryField) {
    // More sortable fields than 64, and a memo that is left out.
    TqxSqlFieldDefList defs;
    // Seventy integer fields give a key with more parts than a 64-bit mask could number, so a copy
    // that tracked its key fields in one would lose the last six.
    for (int i = 0; i < 70; ++i)
        defs.AddField(u"F" + qxIntToStr(i), u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(),
                      false, nullptr, nullptr);
    defs.AddField(u"M", u"", qxtBlobMemo, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> wide(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // Rows equal in the first 69 fields: only the 70th orders them.
    for (int last : {3, 1, 2}) {
        // The rows go in as 3, 1, 2, so a copy that kept the order of entry would fail. The memo
        // is left unset.
        wide->Insert();
        for (int i = 0; i < 69; ++i)
            wide->FieldC(i)->SetValue(int32_t(0), false, false);
        wide->FieldC(69)->SetValue(int32_t(last), false, false);
        wide->Post(false);
    }
    std::unique_ptr<TqxSqlServerTableProxy> sorted(wide->CopySortedOnAllFields(nullptr));
    EXPECT_EQ(sorted->CurIndex, u"#SORTINDEX");
    TqxIndexDups dups = idNone;
    bool filtered = false;
    int32_t count = 0;
    TqxSqlIndexSegmentInfoArray segments;
    std::u16string constraint;
    sorted->GetIndexProperties(u"#SORTINDEX", dups, filtered, count, segments, constraint);
    // Seventy key fields for seventy-one columns: each integer is in the key and the memo is not.
    EXPECT_EQ(count, 70);
    std::vector<int32_t> order;
    for (bool ok = sorted->First(); ok; ok = sorted->Next())
        order.push_back(sorted->FieldC(69)->GetValue(nullptr, false, qxtInt32, false).AsInteger());
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2, 3}));
}

// A sorted copy (the keyed rows of an IN sub-query) cut off while it copies,
// by its statement's deadline or a cancel, raises the cut's own code as the
// other copies do: an IN sub-query past its deadline was refused as an
// "Assertion failure" without a code. The copy's transaction is taken back.
TEST_F(ProxyCopies, ASortedCopyCutOffRaisesTheCutsCode) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    Put(*t, {{int32_t(2), u"b"}, {int32_t(1), u"a"}});
    *TimeoutCancelFlag() = true;
    // The code stays 0 when nothing is raised, so a copy that ignored the flag fails the check on
    // qxeTimedOut too. The flag was set after the rows were posted, so it is the copy that meets
    // it.
    uint32_t code = 0;
    std::string message;
    try {
        std::unique_ptr<TqxSqlServerTableProxy> sorted(t->CopySortedOnAllFields(nullptr));
    } catch (const EqxBaseException& e) {
        code = e.GetErrorCode();
        message = qxUtf16ToUtf8(e.Message());
    }
    *TimeoutCancelFlag() = false;
    EXPECT_EQ(code, uint32_t(qxeTimedOut)) << message;
    EXPECT_FALSE(InTransaction());
    // With the flag lowered the same table is copied again: the cut must leave neither a half-made
    // sort table in the way nor the source in a state that spoils the next copy.
    std::unique_ptr<TqxSqlServerTableProxy> sorted(t->CopySortedOnAllFields(nullptr));
    EXPECT_EQ(Rows(*sorted),
              (std::vector<std::pair<int32_t, std::u16string>>{{1, u"a"}, {2, u"b"}}));
}

// Random rows with NULLs, duplicates and Polish texts: the unique copy and
// the sorted copy hold the rows, in the order, of a model that sorts with
// NULLs first and compares texts as the copies' keys do.
TEST_F(ProxyCopies, UniqueAndSortedCopiesFollowTheModel) {
    // Only S gets this locale. Under it the words with Polish letters sort by the rules of the
    // language, not by code unit, which is what the model has to match.
    TqxLocaleDescriptor polish(nullptr);
    polish.SetLocale(1045);
    TqxSqlFieldDefList defs;
    defs.AddField(u"A", u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    defs.AddField(u"S", u"", qxtWideString, 12, 0, 1, 1, false, dtNull, TqxVariant(), false,
                  &polish, nullptr);
    const std::vector<std::u16string> words = {u"żółw", u"zebra", u"Łódź", u"łoś",  u"lody",
                                               u"ćma",  u"cma",   u"Ćma",  u"środa", u"sroka"};
    // A fixed seed gives the same rows at each run, so a failure can be repeated; the rounds
    // differ because they draw on from one generator.
    std::mt19937 random(82);
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<TqxSqlServerTableProxy> source(
            proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        std::vector<Row> rows;
        for (int i = 0; i < 60; ++i) {
            // The integer is 0 to 3, or NULL when 4 is drawn; the text is one of ten words, or
            // NULL for the eleventh number. That makes 55 possible pairs for 60 rows, so each
            // round has duplicates for certain.
            const int a = int(random() % 5);
            const size_t w = random() % (words.size() + 1);
            rows.emplace_back(a == 4 ? TqxVariant::Null() : TqxVariant(int32_t(a)),
                              w == words.size() ? TqxVariant::Null() : TqxVariant(words[w]));
        }
        Put(*source, rows);
        // Taken from the column and not from the constant above, so the model compares with the
        // locale the source really reports.
        const uint32_t locale = source->FieldC(1)->GetLocale();
        // The answers follow qxSqlCompareNative: 0 for less, 1 for equal, 2 for greater. NULLs are
        // settled before the call: two of them are equal, and one alone is less than any text.
        const auto compareText = [&](const TqxVariant& x, const TqxVariant& y) {
            if (x.IsNull() || y.IsNull())
                return x.IsNull() == y.IsNull() ? 1u : (x.IsNull() ? 0u : 2u);
            return qxSqlCompareNative(x, y, locale, 0);
        };
        // The integer decides first, and the text only where both integers are equal or both NULL.
        // So (NULL, "zebra") comes before (0, NULL), and (0, NULL) before (0, "cma").
        const auto less = [&](const Row& x, const Row& y) {
            if (x.first.IsNull() != y.first.IsNull())
                return x.first.IsNull();
            if (!x.first.IsNull() && x.first.AsInteger() != y.first.AsInteger())
                return x.first.AsInteger() < y.first.AsInteger();
            return compareText(x.second, y.second) == 0;
        };
        // Equal means that neither row sorts before the other, so sorting and dropping duplicates
        // use one rule and cannot disagree.
        const auto same = [&](const Row& x, const Row& y) { return !less(x, y) && !less(y, x); };
        std::vector<Row> model = rows;
        std::stable_sort(model.begin(), model.end(), less);
        const auto shown = [](const std::vector<Row>& aRows) {
            std::vector<std::pair<int32_t, std::u16string>> out;
            for (const Row& r : aRows)
                out.emplace_back(r.first.IsNull() ? -1 : r.first.AsInteger(),
                                 r.second.IsNull() ? u"-" : r.second.AsString());
            return out;
        };
        std::unique_ptr<TqxSqlServerTableProxy> sorted(source->CopySortedOnAllFields(nullptr));
        const auto sortedRows = Rows(*sorted);
        // Equal keys may come in either order: compare as runs.
        ASSERT_EQ(sortedRows.size(), model.size()) << round;
        // Rows turned NULL into -1 and "-", so the values are turned back before they are
        // compared. Neither mark can be a real value here: the integers are 0 to 3 and "-" is not
        // among the words.
        for (size_t i = 0; i < model.size(); ++i) {
            const Row got{sortedRows[i].first == -1 ? TqxVariant::Null() : TqxVariant(sortedRows[i].first),
                          sortedRows[i].second == u"-" ? TqxVariant::Null()
                                                       : TqxVariant(sortedRows[i].second)};
            EXPECT_TRUE(same(got, model[i])) << round << " row " << i << ": "
                                             << qxUtf16ToUtf8(sortedRows[i].second);
        }
        // The model is sorted, so equal rows stand side by side and a comparison with the last row
        // kept is enough.
        std::vector<Row> unique;
        for (const Row& r : model)
            if (unique.empty() || !same(unique.back(), r))
                unique.push_back(r);
        std::unique_ptr<TqxSqlServerTableProxy> distinct(
            source->CopyUnique(nullptr, nullptr, true, false, false, false, false));
        // Compared position by position: the unique copy has to come out in key order too, not
        // merely hold the right rows.
        EXPECT_EQ(Rows(*distinct), shown(unique)) << round;
    }
}

} // namespace qxsqlServerTableProxyCopies_test
