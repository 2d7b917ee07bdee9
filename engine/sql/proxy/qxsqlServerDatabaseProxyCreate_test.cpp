// CreateTable: generated index and CHECK names, the table locale, the
// refusals before anything is built, temporary tables.
#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlServerDatabaseProxyCreate_test {

using namespace qxsql_proxy_test;

// Drives CreateTable with one set of four columns and compares either the stored dictionary or the
// error text. The index lists in the tests use the column positions set up here: Id 0, Kod 1,
// Nazwa 2, Opis 3.
class CreateTable : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        // The two 1s are the start and step of an auto-increment, and the defaults of the lambda
        // give a column without DEFAULT.
        const auto add = [&](std::u16string_view aName, TqxFieldType aType, int32_t aUnits,
                             TqxSqlDefaultType aDefault = dtNull,
                             const TqxVariant& aValue = TqxVariant()) {
            defs.AddField(aName, u"", aType, aUnits, 0, 1, 1, false, aDefault, aValue, false,
                          nullptr, nullptr);
        };
        add(u"Id", qxtInt32, 0);
        add(u"Kod", qxtWideString, 10, dtLiteral, TqxVariant(u"PL"));
        add(u"Nazwa", qxtWideString, 40);
        // The large object column is there to be refused as a key part.
        add(u"Opis", qxtBlobMemo, 0);
    }
    // Creates aName with the index list and CHECK texts given.
    void Create(std::u16string_view aName, const std::vector<int32_t>& aIndexes,
                const std::vector<std::u16string>& aChecks = {}, uint32_t aLocale = 0,
                uint32_t aCodepage = 0, const std::vector<std::u16string>& aNames = {}) {
        // The scope is persistent throughout, so a temporary table in these tests comes from its
        // "#" name alone. The sort flags stay off, which leaves locale and code page to decide on
        // a table locale.
        proxy->CreateTable(nullptr, aName, defs, aIndexes, qxbs4k, 4, 1, u"", u"", u"", u"", {},
                           aLocale, aCodepage, u"", aChecks, aNames, tsPersistent, false, false,
                           false, false, false);
    }
    // The message of what Create raises.
    std::string Failure(std::u16string_view aName, const std::vector<int32_t>& aIndexes,
                        uint32_t aLocale = 0, uint32_t aCodepage = 0) {
        try {
            Create(aName, aIndexes, {}, aLocale, aCodepage);
        } catch (const EqxBaseException& e) {
            return qxUtf16ToUtf8(e.GetErrorString());
        }
        // Returned as text, so that a missing exception shows up as a plain mismatch in the
        // comparison.
        return "no exception";
    }
    std::unique_ptr<TqxDataDictionary> Dictionary(std::u16string_view aName) {
        auto dictionary = std::make_unique<TqxDataDictionary>();
        // An EXPECT and not an ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(database->TableGetDictionary(aName, u"", *dictionary), 0u);
        return dictionary;
    }

    TqxSqlFieldDefList defs;
};

TEST_F(CreateTable, GeneratedIndexAndCheckNames) {
    // A primary key on Id, unique keys on Kod and on Nazwa (the second
    // named), and a plain index on Nazwa descending.
    Create(u"Kraje",
           {2, 1, -1, 0, 0, -1,  //
            2, 0, -1, 1, 0, -1,  //
            2, 0, 0, 2, 0, -1,   //
            1, 0, -1, 2, 1, -1},
           {u"ok@Id > 0", u"@Kod <> ''", u"@Nazwa <> ''"}, 2048, 0, {u"UnikalnaNazwa"});
    std::unique_ptr<TqxDataDictionary> kept = Dictionary(u"Kraje");
    TqxDataDictionary& dictionary = *kept;
    TqxMainIndicesDescriptor* indices = dictionary.IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    const std::u16string expected[] = {u"$SQL$PRIMARYKEY$INDEX#0", u"$SQL$UNIQUE$INDEX#0",
                                       u"$SQL$UNIQUE$INDEX#1", u"$SQL$INDEX#0"};
    // Four groups were passed, yet five indices are expected: position 0 is taken before the first
    // group, hence the i + 1 below.
    ASSERT_EQ(indices->IndexCount(), 5);
    for (int32_t i = 0; i < 4; ++i) {
        TqxIndexDescriptor* index = indices->Index(i + 1);
        EXPECT_EQ(index->Name(), expected[i]);
        EXPECT_EQ(index->Description(), u"SQL generated key");
    }
    // The primary key was the first group, so it stands at position 1 and became the default
    // index.
    EXPECT_EQ(indices->DefaultIndex(), 1);
    EXPECT_EQ(indices->Index(1)->ConstraintName(), u"$SQL$PRIMARYKEY$INDEX#0");
    // The third group has name position 0, which picks the one entry of the name list.
    EXPECT_EQ(indices->Index(3)->ConstraintName(), u"UnikalnaNazwa");
    // A plain index without a given name gets no constraint name, unlike the keys above.
    EXPECT_EQ(indices->Index(4)->ConstraintName(), u"");
    // Code 2 in the list becomes idNull, and code 1 becomes idAll.
    EXPECT_EQ(indices->Index(1)->Dups(), idNull);
    EXPECT_EQ(indices->Index(4)->Dups(), idAll);
    auto* key = static_cast<TqxCompKeyDescriptor*>(indices->Index(4)->KeyDescriptor());
    // The last group holds the pair 2, 1: column Nazwa, descending.
    EXPECT_FALSE(key->ckdGetKeyField(0)->Ascending());
    EXPECT_EQ(key->ckdGetKeyField(0)->NullBehaviour(), nbTop);
    // Locale 2048 without a code page or flags: no table locale.
    EXPECT_EQ(dictionary.LocaleDescriptor(), nullptr);
    // The CHECKs: the named one and two numbered by their position.
    TqxFieldsValidationsDescriptor* checks = dictionary.FieldsDescriptor()->Validations();
    ASSERT_NE(checks, nullptr);
    ASSERT_EQ(checks->ValidationCount(), 3);
    EXPECT_EQ(checks->Validation(0)->Name(), u"ok");
    EXPECT_EQ(checks->Validation(1)->Name(), u"$SQL$DEFAULTCHECK1");
    EXPECT_EQ(checks->Validation(2)->Name(), u"$SQL$DEFAULTCHECK2");
    auto* third = static_cast<TqxSqlCheckValidationDescriptor*>(checks->Validation(2));
    // The "@" in front of the expression is gone, and the message quotes the expression without
    // it.
    EXPECT_EQ(third->Constraint(), u"Nazwa <> ''");
    EXPECT_EQ(third->ErrorMessage(), u"CHECK CONSTRAINT \"Nazwa <> ''\" failed");
    // The DEFAULT literal.
    auto* kod = dictionary.FieldsDescriptor()->Field(1);
    ASSERT_NE(kod->DefaultValue(), nullptr);
    EXPECT_EQ(static_cast<TqxConstDefaultValueDescriptor*>(kod->DefaultValue())
                  ->GetDefaultValue()
                  .AsString(),
              u"PL");
}

TEST_F(CreateTable, RefusalsBeforeAnythingIsBuilt) {
    // The field, index and CHECK lists would pass, so the locale alone causes this refusal.
    EXPECT_EQ(Failure(u"A", {}, 12345), "Invalid locale id:12345");
    EXPECT_EQ(Failure(u"A", {}, 0, 77777), "Invalid code page id:77777");
    // Column 3 is Opis, the large object field.
    EXPECT_EQ(Failure(u"A", {2, 0, -1, 3, 0, -1}),
              "Columns of large object type are not allowed in contexts where ordering is "
              "required: Opis.");
    // Stays in defs for the rest of the test, so it has to follow the cases above; any later
    // Create that got as far as the fields would fail on it.
    defs.AddField(u"Liczba", u"", qxtInt32, 0, 0, 1, 1, false, dtLiteral, TqxVariant(u"x"), false,
                  nullptr, nullptr);
    EXPECT_EQ(Failure(u"A", {}), "Type mismatch in DEFAULT expression for field \"Liczba\"");
    // None of the refused attempts may have left a table behind.
    EXPECT_FALSE(proxy->TableExists(u"A", u""));
    try {
        // The unsuitable DEFAULT is still in defs, so getting the name error also shows that the
        // name is checked first.
        Create(u"", {});
        FAIL() << "no exception";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeInvalidTableName);
    }
}

TEST_F(CreateTable, ALocaleWithACodePageMakesATableLocale) {
    // Both values are known ones, so they pass the checks and a locale descriptor is made, in
    // contrast to the 2048 case above.
    Create(u"Pl", {}, {}, 1045, 1250);
    std::unique_ptr<TqxDataDictionary> kept = Dictionary(u"Pl");
    TqxDataDictionary& dictionary = *kept;
    ASSERT_NE(dictionary.LocaleDescriptor(), nullptr);
    EXPECT_EQ(dictionary.LocaleDescriptor()->OverrideStorageCodePage(), 1250);
}

TEST_F(CreateTable, TemporaryTables) {
    // Shows that the name is free at the start, so the table found further down is the one made
    // here.
    EXPECT_EQ(Open(u"#t"), nullptr);
    Create(u"#t", {});
    // Looked up in another letter case than it was created with.
    EXPECT_TRUE(proxy->TableExists(u"#T", u""));
    std::unique_ptr<TqxSqlServerTableProxy> opened(Open(u"#t"));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->FIsTemp);
    // The four columns of the fixture reach the result set as they would a permanent table.
    EXPECT_EQ(opened->FieldCount(), 4);
    opened.reset();
    EXPECT_FALSE(proxy->TableExists(u"#t2", u""));
    try {
        // The second attempt must fail on the name, although the definition is the same valid one.
        Create(u"#t", {});
        FAIL() << "no exception";
    } catch (const EqxSqlProxyException& e) {
        EXPECT_EQ(qxUtf16ToUtf8(e.GetErrorString()), "Temporary table \"#t\" already exists");
    }
    // The meta tables' names, in any letter case, are reserved; "##" names
    // and "#" alone are not.
    for (const char16_t* name : {u"#tables", u"#Dummy", u"#SERVER_SETTINGS"}) {
        // Reserved names already count as existing, though nothing has created them.
        EXPECT_TRUE(proxy->TableExists(name, u""));
        try {
            Create(name, {});
            ADD_FAILURE() << "no exception";
        } catch (const EqxSqlProxyException& e) {
            // The message also shows which check fired: names already taken are tested first and
            // give another text.
            EXPECT_EQ(qxUtf16ToUtf8(e.GetErrorString()),
                      "\"" + qxUtf16ToUtf8(name) + "\" is a reserved table name");
        }
    }
    EXPECT_FALSE(qxSqlIsMetaTableName(u"##TABLES"));
    EXPECT_FALSE(qxSqlIsMetaTableName(u"#"));
    EXPECT_EQ(qxSqlMetaTableIndex(u"#indexes"), 4);
    EXPECT_EQ(qxSqlMetaTableIndex(u"#SERVER_SETTINGS"), 24);
    // A permanent table of the same name stays apart.
    EXPECT_FALSE(proxy->TableExists(u"t", u""));
    // Ends the temporary table, which no statement has dropped.
    proxy->CleanUp();
    EXPECT_FALSE(proxy->TableExists(u"#t", u""));
}

} // namespace qxsqlServerDatabaseProxyCreate_test
