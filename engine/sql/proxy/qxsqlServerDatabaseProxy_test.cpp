// The database proxy on a server database: one proxy per database, table
// lookup with temporary and ordinary names, transactions, other databases
// by alias, the dictionary cache.
#include <gtest/gtest.h>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlServerDatabaseProxy_test {

using namespace qxsql_proxy_test;

// Tests start with one permanent table, Osoby, and later checks depend on its shape: two columns,
// with the Int32 one at index 0, since tests write field 0 with an int32_t variant.
class DatabaseProxy : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"Osoby", [](TqxDataDictionary& d) {
            d.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
            d.FieldsDescriptor()->AddField(u"Nazwisko", u"", qxtWideString, 30, 0, false);
        });
    }
    // A temporary result set entered under aName.
    void MakeTemp(std::u16string_view aName) {
        TqxSqlFieldDefList defs;
        defs.AddField(u"A", u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(), false,
                      nullptr, nullptr);
        std::unique_ptr<TqxSqlServerTableProxy> result(
            proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        // The cursor is fetched before ReleaseCursor and is then no longer tied to result, so it
        // outlives the unique_ptr and can be entered under aName.
        TqxSqlAbstractCursor* cursor = result->GetCursor();
        result->ReleaseCursor();
        proxy->MakeTempFromCursor(aName, cursor);
    }
};

TEST_F(DatabaseProxy, OneProxyPerDatabaseWhateverLocaleAndModeLaterCallsAsk) {
    // The call asks for LCID 1033 and dmDisabled, yet gets the existing proxy, which still holds
    // 1045 and dmPersistant as the next two lines show.
    EXPECT_EQ(qxSqlDatabaseProxyFor(database, 1033, dmDisabled), proxy);
    EXPECT_EQ(proxy->LCID(), 1045);
    EXPECT_EQ(proxy->Mode(), dmPersistant);
    TqxSqlServerDatabaseProxy* kept = proxy;
    // The release is balanced against the extra request above, so the next request, now with LCID
    // 0, still finds the same object.
    qxSqlReleaseDatabaseProxy(kept);
    EXPECT_EQ(qxSqlDatabaseProxyFor(database, 0, dmPersistant), proxy);
    // The format settings keep a decimal point and a year-first date although the proxy's LCID is
    // 1045.
    EXPECT_EQ(proxy->sdpFormatSettings.DecimalSeparator, u'.');
    EXPECT_EQ(proxy->sdpFormatSettings.ShortDateFormat, u"yyyy-mm-dd");
}

TEST_F(DatabaseProxy, TableByNameTakesTheRootNamesLetterCase) {
    std::unique_ptr<TqxSqlServerTableProxy> table(Open(u"OSOBY"));
    ASSERT_NE(table, nullptr);
    // The table was asked for as OSOBY, but FName holds the spelling it was built with.
    EXPECT_EQ(table->FName, u"Osoby");
    EXPECT_FALSE(table->FIsTemp);
    EXPECT_EQ(table->FieldCount(), 2);
    // The sixth argument decides how a missing table is reported: false gives nullptr, true
    // throws.
    EXPECT_EQ(proxy->TableByName(nullptr, u"", u"Brak", u"", somReadOnly, false, u""), nullptr);
    try {
        proxy->TableByName(nullptr, u"", u"Brak", u"", somReadOnly, true, u"");
        FAIL() << "no exception";
    } catch (const EqxSqlDatabaseProxyException& e) {
        EXPECT_NE(e.GetErrorCode(), 0u);
        const std::string text = qxUtf16ToUtf8(e.Message());
        // Just the fixed start of the message is compared, because the reason after it depends on
        // the error that came up underneath.
        EXPECT_NE(text.find("Unable to open cursor on table \"Brak\". Reason: "), std::string::npos)
            << text;
    }
}

TEST_F(DatabaseProxy, TemporaryNamesAreTheStatementsOwnAndDoubleHashNamesGoToTheServer) {
    EXPECT_EQ(Open(u"#t"), nullptr) << "no temporary table yet: nil whatever Fail says";
    EXPECT_FALSE(proxy->TableExists(u"#t", u""));
    MakeTemp(u"#t");
    // Entered as #t and found as #T: temporary names are matched without regard to letter case.
    EXPECT_TRUE(proxy->TableExists(u"#T", u""));
    std::unique_ptr<TqxSqlServerTableProxy> first(
        proxy->TableByName(nullptr, u"", u"#T", u"x", somReadOnly, true, u""));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->FIsTemp);
    EXPECT_EQ(first->FAlias, u"x");
    // Unlike a permanent table, a temporary one keeps the name as it was asked for, not as it was
    // entered.
    EXPECT_EQ(first->FName, u"#T");
    // Each open duplicates the stored cursor: both proxies read the same rows.
    first->Insert();
    first->FieldC(0)->SetValue(TqxVariant(int32_t(7)), false, false);
    ASSERT_EQ(first->Post(false), 0u);
    std::unique_ptr<TqxSqlServerTableProxy> second(Open(u"#t"));
    ASSERT_NE(second, nullptr);
    // The row with 7 was posted through first before second was opened, so finding it here shows
    // that the duplicate cursors share their rows.
    ASSERT_TRUE(second->First());
    EXPECT_EQ(second->FieldC(0)->GetValue(nullptr, false, qxtInt32, false).AsInteger(), 7);
    // The stored table goes with the statement; open copies keep reading.
    proxy->CleanUp();
    EXPECT_FALSE(proxy->TableExists(u"#t", u""));
    ASSERT_TRUE(first->First());
    first.reset();
    second.reset();
    // Entering the name again shows that CleanUp freed it, and gives DeleteTableEx below a table
    // to remove.
    MakeTemp(u"#t");

    // "##t" and "#" are ordinary names: the server has no such tables.
    for (std::u16string_view name : {std::u16string_view(u"##t"), std::u16string_view(u"#")}) {
        SCOPED_TRACE(qxUtf16ToUtf8(std::u16string(name)));
        EXPECT_FALSE(proxy->TableExists(name, u""));
        EXPECT_THROW(Open(name), EqxSqlDatabaseProxyException);
    }
    // A missing temporary table comes back as an error code here, not as an exception.
    EXPECT_EQ(proxy->DeleteTableEx(u"#nie"), qxeTableDoesNotExist);
    EXPECT_EQ(proxy->DeleteTableEx(u"#t"), 0u);
    EXPECT_FALSE(proxy->TableExists(u"#t", u""));
}

TEST_F(DatabaseProxy, MakeTempFromCursorReplacesATableOfTheSameName) {
    MakeTemp(u"#t");
    // The second name differs in letter case alone, so it must replace the first entry; a single
    // CleanUp then leaves nothing behind.
    MakeTemp(u"#T");
    EXPECT_TRUE(proxy->TableExists(u"#t", u""));
    proxy->CleanUp();
    EXPECT_FALSE(proxy->TableExists(u"#t", u""));
}

TEST_F(DatabaseProxy, RebuildIndexOfATemporaryTableRebuildsIt) {
    MakeTemp(u"#t");
    {
        // The block closes this proxy before the rebuild, so the test itself holds no open copy of
        // the table while RebuildIndex works.
        std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"#t"));
        ASSERT_NE(t, nullptr);
        // The values go in out of order, so that a walk by insertion order (3, 1, 2) can be told
        // from a walk by the index (1, 2, 3).
        for (int32_t v : {3, 1, 2}) {
            t->Insert();
            t->FieldC(0)->SetValue(TqxVariant(v), false, false);
            ASSERT_EQ(t->Post(false), 0u);
        }
        t->AddIndex(u"IA", {u"A"}, idAll, false, false);
    }
    EXPECT_NO_THROW(proxy->RebuildIndex(u"#T", u"IA"));
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"#t"));
    t->SetIndex(u"IA");
    std::vector<int64_t> order;
    for (bool more = t->First(); more; more = t->Next())
        order.push_back(t->FieldC(0)->GetValue(nullptr, false, qxtInt32, false).AsInteger());
    EXPECT_EQ(order, (std::vector<int64_t>{1, 2, 3}));

    // Folds the outcome into one number so that the two failures can be told apart: a table proxy
    // error gives its own code, an internal SQL error gives -1, and success gives 0.
    const auto code = [&](std::u16string_view aTable, std::u16string_view aIndex) -> int64_t {
        try {
            proxy->RebuildIndex(aTable, aIndex);
        } catch (const EqxSqlTableProxyException& e) {
            return e.GetErrorCode();
        } catch (const EqxInternalSQLException&) {
            return -1;
        }
        return 0;
    };
    // The table exists but the index does not, so the error comes with a table proxy code; in the
    // next line the table itself is missing, which is an internal SQL error.
    EXPECT_EQ(code(u"#t", u"Brak"), int64_t(qxeIndexDoesNotExist));
    EXPECT_EQ(code(u"#nie", u"IA"), -1);
}

TEST_F(DatabaseProxy, StartTransactionInsideASnapshotRefusesPermanentTables) {
    TqxAbstractTransContext* context = database->TransContext();
    // An ASSERT, because the refusals below mean something only while a snapshot is running.
    ASSERT_EQ(proxy->StartTransaction(true, false, false), 0u);
    ASSERT_TRUE(context->stcInSnapshot());
    // No tables at all count as all temporary.
    EXPECT_EQ(proxy->StartTransaction({}, true, false, false, false), 0u);
    // A null entry in the list does not count as a permanent table, so the call succeeds as it
    // does with an empty list.
    EXPECT_EQ(proxy->StartTransaction({nullptr}, true, false, false, false), 0u);
    std::unique_ptr<TqxSqlServerTableProxy> table(Open(u"Osoby", somReadOnly));
    // With true as the second argument the refusal is returned as a code; the same call with
    // false, below, throws an exception carrying that code.
    EXPECT_EQ(proxy->StartTransaction({table.get()}, true, false, false, false), qxeTableReadOnly);
    try {
        proxy->StartTransaction({table.get()}, false, false, false, false);
        FAIL() << "no exception";
    } catch (const EqxSqlDatabaseProxyException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeTableReadOnly);
    }
    // The successful calls above may have nested transactions, so the abort is repeated until the
    // context reports none.
    while (context->stcInTransaction())
        proxy->AbortTransaction();
    proxy->AbortTransaction(); // nothing runs: nothing happens
}

TEST_F(DatabaseProxy, StartTransactionWithoutTablesIsASnapshotUnlessForcedToWrite) {
    TqxAbstractTransContext* context = database->TransContext();
    ASSERT_EQ(proxy->StartTransaction({}, false, false, false, false), 0u);
    EXPECT_TRUE(context->stcInSnapshot());
    proxy->Commit();
    EXPECT_FALSE(context->stcInTransaction());
    // The last argument forces a writing transaction; with it false, the otherwise identical call
    // above opened a snapshot.
    ASSERT_EQ(proxy->StartTransaction({}, false, false, false, true), 0u);
    EXPECT_TRUE(context->stcInTransaction());
    EXPECT_FALSE(context->stcInSnapshot());
    // A write inside it is taken back by the abort.
    std::unique_ptr<TqxSqlServerTableProxy> table(Open(u"Osoby"));
    table->Insert();
    table->FieldC(0)->SetValue(TqxVariant(int32_t(1)), false, false);
    ASSERT_EQ(table->Post(false), 0u);
    proxy->AbortTransaction();
    EXPECT_EQ(table->GetRecordCount(), 0u);
    // With no transaction running Commit throws, whereas AbortTransaction in the same state does
    // nothing.
    EXPECT_THROW(proxy->Commit(), EqxSqlDatabaseProxyException);
}

TEST_F(DatabaseProxy, GetDatabaseByAlias) {
    // An empty alias and the main alias in any letter case both lead back to this proxy, and
    // neither adds a secondary.
    EXPECT_EQ(proxy->GetServerDatabase(u""), proxy);
    EXPECT_EQ(proxy->GetServerDatabase(u"mAIN"), proxy);
    EXPECT_EQ(proxy->SecondaryCount(), 0u);
    // The directory is created first, so the alias is added for a path that exists.
    std::filesystem::create_directories(utf8(temp.Path("other")));
    ASSERT_EQ(session->AliasAdd(u"Inna", temp.Path("other"), false), 0u);
    TqxSqlServerDatabaseProxy* other = proxy->GetServerDatabase(u"Inna");
    ASSERT_NE(other, proxy);
    // A second request in other letters reuses the secondary, which is why the count stays at 1.
    EXPECT_EQ(proxy->GetServerDatabase(u"INNA"), other);
    EXPECT_EQ(proxy->SecondaryCount(), 1u);
    // A secondary proxy asks its primary.
    EXPECT_EQ(other->GetServerDatabase(u"Main"), proxy);
    EXPECT_TRUE(proxy->IsDatabaseName(u"inna"));
    // IsDatabaseName answers false for an unknown alias, where GetServerDatabase throws.
    EXPECT_FALSE(proxy->IsDatabaseName(u"Nieznana"));
    EXPECT_THROW(proxy->GetServerDatabase(u"Nieznana"), EqxSqlDatabaseProxyException);
    // A table of the other database through the alias.
    Build(u"Tam", [](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"X", u"", qxtInt32, 0, 0, false);
    }, dynamic_cast<TqxServerDatabase*>(other->ServerDatabase()));
    std::unique_ptr<TqxSqlServerTableProxy> there(
        proxy->TableByName(nullptr, u"Inna", u"tam", u"", somReadOnly, true, u""));
    ASSERT_NE(there, nullptr);
    // The table was opened through the primary, but it belongs to the secondary proxy.
    EXPECT_EQ(there->Database(), other);
    // The table must go before CleanUp, because its Database() points to the secondary that
    // CleanUp drops.
    there.reset();
    proxy->CleanUp();
    EXPECT_EQ(proxy->SecondaryCount(), 0u);
}

TEST_F(DatabaseProxy, LastAutoincValue) {
    EXPECT_TRUE(proxy->LastAutoincValue().IsNull());
    database->SetLastAutoInc(5);
    // While the proxy has no value of its own, it reports the database's, here 5; once
    // sdpLastAutoInc is 9, that one wins.
    EXPECT_EQ(proxy->LastAutoincValue().AsInteger(), 5);
    proxy->sdpLastAutoInc = 9;
    EXPECT_EQ(proxy->LastAutoincValue().VarType(), TqxVarType::LongWord);
    EXPECT_EQ(proxy->LastAutoincValue().AsInteger(), 9);
    EXPECT_EQ(proxy->GetUser(), u"user");
}

TEST_F(DatabaseProxy, DictionaryCacheKeepsWhatItReadAndAsksAgainForMissingTables) {
    // Without a reference on the cache a lookup is refused, even for a table that exists.
    EXPECT_THROW(proxy->GetDictionary(u"Osoby"), EqxInternalSQLException);
    proxy->AddRefDictCache();
    proxy->AddRefDictCache();
    TqxDataDictionary* dictionary = proxy->GetDictionary(u"Osoby");
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(proxy->GetDictionary(u"OSOBY"), dictionary);
    EXPECT_EQ(dictionary->FieldsDescriptor()->FieldCount(), 2);
    // A miss is not remembered: once the table has been built, the next lookup finds it.
    EXPECT_EQ(proxy->GetDictionary(u"Pozniej"), nullptr);
    Build(u"Pozniej", [](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"X", u"", qxtInt32, 0, 0, false);
    });
    EXPECT_NE(proxy->GetDictionary(u"Pozniej"), nullptr);
    proxy->ReleaseDictCache();
    // One of the two references is left, so the cache still returns the same object; the second
    // release ends it and a third one throws.
    EXPECT_EQ(proxy->GetDictionary(u"Osoby"), dictionary);
    proxy->ReleaseDictCache();
    EXPECT_THROW(proxy->ReleaseDictCache(), EqxInternalSQLException);
}

// The order of the arguments matters: a ShortString accepts a WideChar but not the reverse, and an
// Interval accepts a DateTime but not the reverse.
TEST(FieldTypeCompatibility, GroupsAcceptTheirOwn) {
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtInt32, qxtBCD));
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtRecRev, qxtDouble));
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtShortString, qxtWideChar));
    EXPECT_FALSE(qxSqlFieldTypesCompatible(qxtWideChar, qxtShortString));
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtInterval, qxtDateTime));
    EXPECT_FALSE(qxSqlFieldTypesCompatible(qxtDateTime, qxtInterval));
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtBlobGraphic, qxtBlob));
    EXPECT_FALSE(qxSqlFieldTypesCompatible(qxtBoolean, qxtInt32));
    EXPECT_FALSE(qxSqlFieldTypesCompatible(qxtInt32, qxtWideString));
    EXPECT_TRUE(qxSqlFieldTypesCompatible(qxtGuid, qxtGuid));
}

} // namespace qxsqlServerDatabaseProxy_test
