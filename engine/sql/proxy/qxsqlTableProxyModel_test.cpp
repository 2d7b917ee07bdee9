// Random inserts, updates, deletes and reads by record id through a table
// proxy, on a table with two indices and a field of most kinds, checked
// against a model kept in memory.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlTableProxyModel_test {

using namespace qxsql_proxy_test;

// The Row array, Write and Expect all go by field ordinal, in the order SetUp adds the fields, so
// a new field changes this count, RandomRow and the ordinal tests in Expect together.
constexpr int32_t kFields = 11;

// Id, Tekst (wide), Krotki (8-bit, code page 1250), Notatka (wide memo),
// Kwota (BCD), Dzien (date), Chwila (timestamp), Klucz (GUID), Znacznik
// (Boolean), Liczba (double), Duza (64-bit); indices on Id (unique) and on
// Tekst.
class TableProxyModel : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"Model", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, true);
            f.AddField(u"Tekst", u"", qxtWideString, 30, 0, false);
            f.AddField(u"Krotki", u"", qxtNullString, 30, 0, false)
                ->AddLocaleDescriptor()
                ->SetOverrideStorageCodePage(1250);
            f.AddField(u"Notatka", u"", qxtBlobWideMemo, 0, 0, false);
            f.AddField(u"Kwota", u"", qxtBCD, 12, 2, false);
            f.AddField(u"Dzien", u"", qxtDate, 0, 0, false);
            f.AddField(u"Chwila", u"", qxtDateTime, 0, 0, false);
            f.AddField(u"Klucz", u"", qxtGuid, 0, 0, false);
            f.AddField(u"Znacznik", u"", qxtBoolean, 0, 0, false);
            f.AddField(u"Liczba", u"", qxtDouble, 0, 0, false);
            f.AddField(u"Duza", u"", qxtInt64, 0, 0, false);
            d.EnsureBlobDescriptor();
            AddIndex(d, u"ById", {0}, idNone);
            AddIndex(d, u"ByTekst", {1});
        });
    }
};

using Row = std::array<TqxVariant, kFields>;

// Ten words, one for each value pick can give in RandomRow. Their letters all exist in code page
// 1250, so the 8-bit field Krotki can hold them without loss, and no word is longer than 6
// characters, so two joined make at most 12 of the 30 that Tekst allows.
const char16_t* const kWords[] = {u"Łódź", u"Gdańsk", u"żółw", u"Źrebię", u"ćma", u"Ósemka",
                                  u"zażółć", u"gęślą", u"jaźń", u"Kraków"};

// A random row with id aId; NULLs now and then.
Row RandomRow(std::mt19937& aRandom, int32_t aId) {
    std::uniform_int_distribution<int> pick(0, 9);
    // A draw of 0 out of 0 to 9 gives NULL, about one time in ten. The value is built before the
    // call, so its own draws are spent even when it is dropped.
    const auto maybe = [&](TqxVariant aValue) { return pick(aRandom) == 0 ? TqxVariant::Null() : aValue; };
    Row row;
    row[0] = TqxVariant(aId);
    row[1] = maybe(TqxVariant(std::u16string(kWords[pick(aRandom)]) + kWords[pick(aRandom)]));
    row[2] = maybe(TqxVariant(std::u16string(kWords[pick(aRandom)])));
    std::u16string memo;
    // The memo has 0 to 360 words, in steps of 40, so it ranges from nothing to about two thousand
    // characters. A draw of 0 leaves it empty, and the model then holds NULL instead of an empty
    // string.
    for (int i = pick(aRandom) * 40; i > 0; --i)
        memo += kWords[pick(aRandom)];
    row[3] = memo.empty() ? TqxVariant::Null() : TqxVariant(memo);
    row[4] = maybe(TqxVariant(TqxCurrency{int64_t(std::uniform_int_distribution<int>(-999999, 999999)(aRandom)) * 100}));
    row[5] = maybe(TqxVariant(TqxDateTime{double(40000 + pick(aRandom) * 97)}));
    // Steps of an eighth of a day, three hours, are exact in binary, so the time part brings no
    // rounding of its own. The same holds for the eighths in Liczba below.
    row[6] = maybe(TqxVariant(TqxDateTime{45000.0 + pick(aRandom) * 0.125}));
    char16_t guid[] = u"{00000000-1111-2222-3333-444444444444}";
    // Positions 1 to 8 are the first group after the brace. As pick stops at 9, only decimal
    // digits are put in, and letter case never matters when Expect compares the GUID as text.
    for (int i = 1; i <= 8; ++i)
        guid[i] = u"0123456789ABCDEF"[pick(aRandom)];
    row[7] = maybe(TqxVariant(std::u16string(guid)));
    row[8] = maybe(TqxVariant(pick(aRandom) < 5));
    row[9] = maybe(TqxVariant(double(pick(aRandom)) / 8.0));
    row[10] = maybe(TqxVariant(int64_t(pick(aRandom)) * 1000000000007LL));
    return row;
}

// Sets every field, NULLs too, so nothing from the record read before an update can remain in the
// new row.
void Write(TqxSqlServerTableProxy& aTable, const Row& aRow) {
    for (int32_t i = 0; i < kFields; ++i)
        aTable.FieldC(i)->SetValue(aRow[size_t(i)], false, false);
}

// The row as the table proxy reads it, in the model's forms.
void Expect(TqxSqlServerTableProxy& aTable, const Row& aRow) {
    for (int32_t i = 0; i < kFields; ++i) {
        SCOPED_TRACE(i);
        TqxSqlServerFieldProxy* field = aTable.FieldC(i);
        const TqxVariant value = field->GetValue(nullptr, false, field->FType, false);
        const TqxVariant& expected = aRow[size_t(i)];
        if (expected.IsNull()) {
            EXPECT_TRUE(value.IsNull());
            continue;
        }
        // A failed ASSERT leaves only this function; the remaining fields go unchecked and the
        // test itself runs on.
        ASSERT_FALSE(value.IsNull());
        // The form of the expected value picks the text comparison, which covers Tekst, Krotki,
        // Notatka and Klucz. The other fields are told apart by ordinal, and the last branch is
        // left with Id and Duza.
        if (expected.IsString())
            EXPECT_EQ(value.AsString(), expected.AsString());
        else if (i == 4)
            EXPECT_EQ(value.AsCurrency().units, expected.AsCurrency().units);
        else if (i == 5 || i == 6)
            EXPECT_DOUBLE_EQ(value.AsDateTime().days, expected.AsDateTime().days);
        else if (i == 8)
            EXPECT_EQ(value.AsBoolean(), expected.AsBoolean());
        else if (i == 9)
            EXPECT_DOUBLE_EQ(value.AsDouble(), expected.AsDouble());
        else
            EXPECT_EQ(value.AsInt64(), expected.AsInt64());
    }
}

TEST_F(TableProxyModel, RandomChangesAgreeWithTheModel) {
    std::unique_ptr<TqxSqlServerTableProxy> table(Open(u"Model"));
    std::map<int64_t, Row> model; // record id -> row
    // The fixed seed repeats the same kinds of step in the same order, so the step number in a
    // failure's trace leads back to it.
    std::mt19937 random(20261213);
    int32_t nextId = 1;
    std::uniform_int_distribution<int> operation(0, 9);
    const auto anyRecord = [&]() {
        auto it = model.begin();
        std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
        return it;
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // An empty model forces an insert, because anyRecord would otherwise compute size() - 1
        // from zero and wrap round. Otherwise 0 to 3 insert, 4 to 6 update, 7 deletes, and 8 and 9
        // read.
        const int op = model.empty() ? 0 : operation(random);
        if (op < 4) {
            const Row row = RandomRow(random, nextId++);
            table->Insert();
            Write(*table, row);
            ASSERT_EQ(table->Post(false), 0u);
            const int64_t id = table->GetCurrentRecordID();
            ASSERT_NE(id, 0);
            // No live record may share the new id; an id whose record was deleted has left the
            // model and may come back.
            ASSERT_EQ(model.count(id), 0u);
            model[id] = row;
        } else if (op < 7) {
            auto it = anyRecord();
            ASSERT_EQ(table->GetRecordByID(it->first, qxltNoLock), 0u);
            // The row keeps its Id, so the unique index is not violated, while a new Tekst makes
            // the second index move its entry.
            Row row = RandomRow(random, it->second[0].AsInteger());
            Write(*table, row);
            ASSERT_EQ(table->Update(), 0u);
            it->second = row;
        } else if (op < 8) {
            auto it = anyRecord();
            ASSERT_EQ(table->GetRecordByID(it->first, qxltNoLock), 0u);
            ASSERT_EQ(table->Delete(), 0u);
            model.erase(it);
        } else {
            auto it = anyRecord();
            ASSERT_EQ(table->GetRecordByID(it->first, qxltNoLock), 0u);
            Expect(*table, it->second);
            // The same record is read a second time by the direct path, which must agree with the
            // first.
            ASSERT_EQ(table->GetRecordByIDDirect(it->first), 0u);
            Expect(*table, it->second);
        }
    }
    // The whole table in Id order through the unique index.
    ASSERT_EQ(table->GetCursor()->sbcSwitchToIndex(u"ById", 0, false), 0u);
    // The model is ordered by record id, so it is sorted again by Id here. The pointers stay valid
    // because the model no longer changes.
    std::map<int32_t, const Row*> byId;
    for (const auto& [id, row] : model)
        byId[row[0].AsInteger()] = &row;
    auto expected = byId.begin();
    // Both sides advance together: a surplus row in the table stops at the ASSERT before expected
    // is dereferenced, and a missing one leaves expected short of the end.
    for (bool ok = table->First(); ok; ok = table->Next(), ++expected) {
        ASSERT_NE(expected, byId.end());
        Expect(*table, *expected->second);
    }
    EXPECT_EQ(expected, byId.end());
    EXPECT_EQ(table->GetRecordCount(), model.size());
}

} // namespace qxsqlTableProxyModel_test
