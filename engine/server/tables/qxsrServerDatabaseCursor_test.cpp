// The database's cursor operations: opening under the sharing rules, cursor
// sources, result sets, the auto-increment value and cursors of two sessions.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"

using namespace qxsr_test;

namespace qxsrServerDatabaseCursor_test {

// Real server databases on the test folder with a table "T" (Id
// auto-increment, Name).
class ServerDatabaseCursor : public ServerSessionTest {
protected:
    // Both registrations run before Start, and the session is first used after it. A fatal failure
    // here keeps the test body from running, so the tests use database without checking it again.
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start();
        database = OpenOn(session);
        ASSERT_NE(database, nullptr);
        TqxDataDictionary dictionary;
        Build(dictionary);
        ASSERT_EQ(database->TableBuild(false, u"T", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
    }
    // The second session is closed before the base class tears down what both sessions run on. It
    // exists in the two-session test alone, hence the check.
    void TearDown() override {
        if (other) {
            EXPECT_EQ(other->Close(), 0u);
        }
        ServerSessionTest::TearDown();
    }
    // Field numbers follow the order of the calls: Id is 0 and Name is 1. The rename test relies
    // on these numbers.
    static void Build(TqxDataDictionary& aDictionary) {
        aDictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtAutoInc, 0, 0, true);
        aDictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 40, 0, false);
        aDictionary.EnsureAutoIncDescriptor();
    }
    // Each database opened here points at the same folder, so cursors of different databases or
    // sessions meet on the same table file. A failed open is recorded without stopping the test,
    // and the cast of a null pointer gives nullptr, which is why callers assert on the result.
    TqxServerDatabase* OpenOn(TqxAbstractSession* aSession, TqxOpenMode aOpenMode = omReadWrite) {
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(aSession->DatabaseOpen(opened, u"Path", Dir(), nullptr, aOpenMode, smShared, 0),
                  0u)
            << qxTestLastError().second;
        return dynamic_cast<TqxServerDatabase*>(opened);
    }
    // A cursor on "T", or nullptr with the code in aCode.
    TqxServerTableCursor* Open(TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                               uint32_t* aCode = nullptr, TqxServerDatabase* aDatabase = nullptr) {
        // With aCode the caller judges the code itself, as the refusal tests do; without it any
        // code but 0 is a test failure. A null aDatabase means the fixture's own database.
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code = (aDatabase ? aDatabase : database)
                                  ->CursorOpen(cursor, u"T", u"", aOpenMode, aShareMode, 0, false);
        if (aCode)
            *aCode = code;
        else
            EXPECT_EQ(code, 0u) << qxTestLastError().second;
        // A null cursor stays null through the cast, so a refused open comes back as nullptr
        // without a special case.
        return dynamic_cast<TqxServerTableCursor*>(cursor);
    }

    // Opened in SetUp on the fixture's session; TearDown does not close it itself.
    TqxServerDatabase* database = nullptr;
    // Stays null unless a test opens a second session and stores it here, which hands its closing
    // over to TearDown.
    TqxAbstractSession* other = nullptr;
};

// The first cursor stays open while the second is tried, so each row tests one pair of modes in
// one order. For example a reader that shares for reading only refuses a later writer, while a
// plain shared reader lets the same writer in.
TEST_F(ServerDatabaseCursor, SharingRulesAgainstTheOpenCursor) {
    const struct {
        const char* name;
        TqxOpenMode openMode;
        TqxShareMode shareMode;
        TqxOpenMode newOpenMode;
        TqxShareMode newShareMode;
        // What the second open must return; 0 means that both cursors live side by side.
        uint32_t code;
    } cases[] = {
        {"beside an exclusive one", omReadOnly, smExclusive, omReadOnly, smShared,
         qxeExclusiveUseRefused},
        {"exclusive beside a shared one", omReadOnly, smShared, omReadWrite, smExclusive,
         qxeExclusiveUseRefused},
        {"a writer beside a reader", omReadOnly, smShared, omReadWrite, smShared, 0},
        {"a writer beside a share-read one", omReadOnly, smShareRead, omReadWrite, smShared,
         qxeExclusiveUseRefused},
        {"share-read beside a writer", omReadWrite, smShared, omReadOnly, smShareRead,
         qxeExclusiveUseRefused},
        {"share-read beside a reader", omReadOnly, smShared, omReadOnly, smShareRead, 0},
        {"a writing share-read beside a share-read one", omReadOnly, smShareRead, omReadWrite,
         smShareRead, qxeExclusiveUseRefused},
    };
    // Both cursors are freed at the end of each round, so no row sees a cursor left over from the
    // row before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxServerTableCursor* first = Open(c.openMode, c.shareMode);
        ASSERT_NE(first, nullptr);
        uint32_t code = 0;
        TqxServerTableCursor* second = Open(c.newOpenMode, c.newShareMode, &code);
        EXPECT_EQ(code, c.code);
        // The pointer has to agree with the code: a refusal leaves no cursor behind, and a success
        // gives one.
        EXPECT_EQ(second != nullptr, c.code == 0);
        if (second)
            second->Free();
        first->Free();
    }
}

TEST_F(ServerDatabaseCursor, AnIdleCursorThatAgreesToCloseMakesRoomForAnExclusiveOne) {
    TqxServerTableCursor* idle = Open(omReadOnly, smShared);
    ASSERT_NE(idle, nullptr);
    uint32_t code = 0;
    // Without a close handler the idle reader counts like any other open cursor, so the exclusive
    // open is refused. This is the contrast for the same call below.
    EXPECT_EQ(Open(omReadWrite, smExclusive, &code), nullptr);
    EXPECT_EQ(code, qxeExclusiveUseRefused);
    // The owner closes it when asked.
    idle->SetOnRequestClose([](TqxSqlAbstractCursor& aCursor) { aCursor.Free(); });
    // The handler frees the idle cursor during this open. From here on idle points at a freed
    // object, so the test frees only the exclusive cursor.
    TqxServerTableCursor* exclusive = Open(omReadWrite, smExclusive, &code);
    EXPECT_EQ(code, 0u);
    ASSERT_NE(exclusive, nullptr);
    exclusive->Free();
}

// The read-only database stands on the same folder as the writable one from SetUp. The refusal
// must carry the database's own code and not a sharing code, since no other cursor is open on the
// table.
TEST_F(ServerDatabaseCursor, ReadOnlyDatabaseRefusesWritingCursors) {
    TqxServerDatabase* readOnly = OpenOn(session, omReadOnly);
    ASSERT_NE(readOnly, nullptr);
    uint32_t code = 0;
    EXPECT_EQ(Open(omReadWrite, smShared, &code, readOnly), nullptr);
    EXPECT_EQ(code, qxeDatabaseReadOnly);
    TqxServerTableCursor* reader = Open(omReadOnly, smShared, &code, readOnly);
    EXPECT_EQ(code, 0u);
    ASSERT_NE(reader, nullptr);
    // The mode asked for shows on the cursor itself.
    EXPECT_TRUE(reader->IsReadOnly());
    // Missing tables and bad names.
    TqxAbstractCursor* cursor = nullptr;
    // The table name is looked up in the folder and among the registered sources; with neither
    // knowing it, the open fails and leaves the caller's pointer null.
    EXPECT_EQ(database->CursorOpen(cursor, u"Missing", u"", omReadOnly, smShared, 0, false),
              qxeTableDoesNotExist);
    EXPECT_EQ(cursor, nullptr);
}

// A source that knows one table, "Virtual", and answers a cursor on "T".
class TVirtualSource final : public IqxDatabaseCursorSource {
public:
    // Returning nullptr means that the source does not know the table, and the search ends as for
    // a missing one. A cursor that is returned belongs to whoever asked for the open, who frees
    // it.
    TqxAbstractCursor* CursorFor(TqxAbstractDatabase& aDatabase,
                                 std::u16string_view aTableName) override {
        // Counted before the name is compared, so the test also notices calls for tables this
        // source does not know.
        ++asked;
        if (aTableName != u"Virtual")
            return nullptr;
        TqxAbstractCursor* cursor = nullptr;
        // The cast holds because this source is registered with a server database only. The nested
        // open names "T", which is a file, so it does not come back to this source.
        static_cast<TqxServerDatabase&>(aDatabase).sdCursorOpen(
            cursor, u"T", u"", false, omReadOnly, smShared, true, 0, true);
        return cursor;
    }
    int asked = 0;
};

TEST_F(ServerDatabaseCursor, CursorSourcesAnswerForTablesThatAreNoFiles) {
    TVirtualSource source;
    // The handle to the registration. It is needed later to take the source out again while the
    // source, a local object, still exists.
    IqxDatabaseCursorSourceControl* control = nullptr;
    ASSERT_EQ(database->RegisterCursorSource(&source, control), 0u);
    ASSERT_NE(control, nullptr);
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(database->CursorOpen(cursor, u"Virtual", u"", omReadOnly, smShared, 0, false), 0u);
    ASSERT_NE(cursor, nullptr);
    // The cursor was asked for as "Virtual" but reports "T", which shows that it came from the
    // source.
    EXPECT_EQ(cursor->FullName(), u"T");
    cursor->Free();
    // A table that is a file never asks.
    const int asked = source.asked;
    TqxServerTableCursor* real = Open(omReadOnly, smShared);
    ASSERT_NE(real, nullptr);
    real->Free();
    EXPECT_EQ(source.asked, asked);
    // After this call the name "Virtual" is a missing table again, and the unchanged counter below
    // shows that the source was not even asked.
    control->Unregister();
    EXPECT_EQ(database->CursorOpen(cursor, u"Virtual", u"", omReadOnly, smShared, 0, false),
              qxeTableDoesNotExist);
    EXPECT_EQ(source.asked, asked);
}

TEST_F(ServerDatabaseCursor, ResultSetGoesWithItsLastCursor) {
    TqxDataDictionary dictionary;
    Build(dictionary);
    // The number of tables the engine holds before the test. A result set must add exactly one to
    // it and take that one away when its last cursor goes.
    const int32_t tables = engine->seTableCount.load();
    TqxSqlAbstractCursor* result = database->sadCreateResultSet(dictionary, 0);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->IsUnnamed);
    EXPECT_EQ(engine->seTableCount.load(), tables + 1);
    auto& cursor = static_cast<TqxServerTableCursor&>(*result);
    // A result set belongs to its maker alone: its cursor is exclusive and may write.
    EXPECT_EQ(cursor.ShareMode(), smExclusive);
    EXPECT_FALSE(cursor.IsReadOnly());
    // Its columns may be renamed while it is the only cursor.
    const struct {
        // Valid numbers are 0 for Id and 1 for Name; 2 is one past the last field and -1 lies
        // before the first.
        int32_t field;
        const char16_t* name;
        uint32_t code;
    } renames[] = {{1, u"Nazwa", 0},
                   {0, u"nazwa", qxeNameNotUnique},
                   {1, u"NAZWA", 0},
                   {2, u"X", qxeInvalidDescriptorNumber},
                   {-1, u"X", qxeInvalidDescriptorNumber}};
    // The rows build on each other. Name becomes "Nazwa", so field 0 cannot become "nazwa",
    // because names are compared without regard to case. Field 1 itself may become "NAZWA", as its
    // own old name is no clash.
    for (const auto& r : renames) {
        SCOPED_TRACE(qxUtf16ToUtf8(r.name));
        EXPECT_EQ(cursor.sbcRenameField(r.field, r.name), r.code);
    }
    // The field is now called "NAZWA" and is still found as "nazwa", so the rename also reached
    // the lookup by name.
    EXPECT_EQ(cursor.Table().sbtFieldsDescriptor->GetFieldFromName(u"nazwa"), 1);
    // An exclusive table takes no second cursor through the database, and
    // one beside it stops renames.
    TqxAbstractCursor* second = nullptr;
    // Duplicate opens through the database and so meets the sharing rules, which refuse it beside
    // the exclusive cursor.
    EXPECT_EQ(cursor.Duplicate(omReadOnly, second), qxeExclusiveUseRefused);
    // Creating the cursor directly on the table goes past the database's sharing check. That is
    // the only way here to give the table two cursors and reach the refusal to rename.
    second = TqxAbstractServerObject::Create<TqxServerTableCursor>(database, &cursor.Table(), 0u,
                                                                   omReadOnly, smShared, false);
    EXPECT_EQ(cursor.sbcRenameField(1, u"Other"), qxeCapabilityNotSupported);
    second->Free();
    cursor.Free();
    // Both cursors are gone, and the table went with the last of them.
    EXPECT_EQ(engine->seTableCount.load(), tables);
}

// A result set made on a dictionary it takes over (the SQL engine's road)
// holds what the copy of the same dictionary holds: the stored form whole
// (columns, types, sizes, decimals, NULL flags, collations, the BLOB file),
// the record layout, and rows written and read back. A dictionary of
// another kind is copied; a bad one fails with the copy's error.
TEST_F(ServerDatabaseCursor, AResultSetTakingItsDictionaryHoldsWhatTheCopyHolds) {
    // The recipe for one column. The same recipes fill the copied and the taken dictionary, so a
    // difference found later comes from the way the result set was made.
    struct TColumn {
        const char16_t* name;
        TqxFieldType type;
        int32_t units;
        int32_t decimals;
        bool required;
        uint32_t locale; // 0: none
        uint32_t flags;  // of the locale
        bool hidden;
        // An empty variant means that the row leaves this column NULL. The one required column,
        // "Big", has a value.
        TqxVariant value;
    };
    // The order matters: the index below names columns by number, 0 for "I" and 5 for "Name", and
    // the one-column case takes just "I".
    const TColumn kinds[] = {
        {u"I", qxtInt32, 0, 0, false, 0, 0, false, TqxVariant(int32_t(-7))},
        {u"Big", qxtInt64, 0, 0, true, 0, 0, false, TqxVariant(int64_t(1) << 40)},
        {u"Flag", qxtBoolean, 0, 0, false, 0, 0, false, TqxVariant(true)},
        {u"X", qxtDouble, 0, 0, false, 0, 0, false, TqxVariant(2.5)},
        {u"Amount", qxtBCD, 12, 2, false, 0, 0, false, TqxVariant()},
        {u"Name", qxtShortString, 40, 0, false, 1045, 0, false,
         TqxVariant(std::u16string(u"Łódź"))},
        {u"NameCi", qxtShortString, 20, 0, false, 1045, 1, false, TqxVariant()},
        {u"Wide", qxtWideString, 30, 0, false, 1033, 0, false, TqxVariant(std::u16string(u"ab"))},
        {u"Plain", qxtShortString, 10, 0, false, 0, 0, false, TqxVariant(std::u16string(u"z"))},
        {u"When", qxtDate, 0, 0, false, 0, 0, false, TqxVariant()},
        {u"Memo", qxtBlobMemo, 0, 0, false, 1045, 0, false, TqxVariant()},
        {u"Data", qxtBlob, 0, 0, false, 0, 0, false, TqxVariant()},
        {u"$row", qxtInt32, 0, 0, false, 0, 0, true, TqxVariant(int32_t(3))},
    };
    // Uses the first aCount recipes. An index needs at least six columns, because its key refers
    // to column 5; the one-column case therefore asks for none.
    auto fill = [&](TqxDataDictionary& aDictionary, size_t aCount, bool aIndex) {
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        for (size_t i = 0; i < aCount; ++i) {
            const TColumn& c = kinds[i];
            TqxFieldDescriptor* field =
                fields.AddField(c.name, u"", c.type, c.units, c.decimals, c.required);
            if (c.hidden)
                field->SetNoClientAccess(true);
            // Columns with locale 0 get no locale descriptor at all, so the comparison also covers
            // columns without one.
            if (c.locale) {
                TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
                locale->SetLocale(c.locale);
                locale->SetFlags(c.flags);
            }
        }
        // Whatever index part the dictionary began with is dropped, so an index is there only in
        // the case that asks for it.
        aDictionary.RemoveIndicesDescriptor();
        if (aIndex) {
            TqxIndexDescriptor* index = aDictionary.AddIndicesDescriptor()->AddIndex(
                u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass());
            auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
            // The key is "Name" first and "I" second, so its order of parts differs from the order
            // of the columns.
            key->Add(5);
            key->Add(0);
        }
    };
    // Gives the dictionary's stored form as bytes. They are copied into a vector because the
    // stream's memory goes away when the lambda returns.
    auto stored = [](const TqxDataDictionary& aDictionary) {
        TqxMemoryStream stream;
        aDictionary.WriteToStream(stream, qxEngineVersion);
        const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
        return std::vector<uint8_t>(bytes, bytes + stream.Size());
    };
    const struct {
        const char* name;
        size_t columns;
        bool index;
        bool plainKind; // handed over as a plain dictionary: copied
    } cases[] = {{"one column", 1, false, false},
                 {"every kind", std::size(kinds), false, false},
                 {"every kind with an index", std::size(kinds), true, false},
                 {"a plain dictionary", std::size(kinds), false, true}};
    // In each round two result sets of the same definition are open at once, one made from a copy
    // of its dictionary and one that was handed its dictionary. They are compared part by part and
    // then both freed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TqxDataDictionary source;
        fill(source, c.columns, c.index);
        auto* copied = static_cast<TqxServerTableCursor*>(database->sadCreateResultSet(source, 0));
        ASSERT_NE(copied, nullptr);
        // Only a dictionary from sadNewResultDictionary is of the kind a result set can keep as
        // its own; the plain one leads to a copy.
        std::unique_ptr<TqxDataDictionary> given = c.plainKind
                                                       ? std::make_unique<TqxDataDictionary>()
                                                       : database->sadNewResultDictionary();
        fill(*given, c.columns, c.index);
        // Noted before the move, which leaves given empty. The address is only compared and never
        // followed, since a dictionary that was copied may already be destroyed.
        const TqxDataDictionary* givenAddress = given.get();
        auto* taken = static_cast<TqxServerTableCursor*>(
            database->sadCreateResultSetFrom(std::move(given), 0));
        ASSERT_NE(taken, nullptr);
        // The same address proves that the object was taken over; for the plain kind a different
        // address proves that it was copied.
        EXPECT_EQ(taken->TableDescriptor() == givenAddress, !c.plainKind);
        const auto& copiedDictionary =
            static_cast<const TqxDataDictionary&>(*copied->TableDescriptor());
        const auto& takenDictionary =
            static_cast<const TqxDataDictionary&>(*taken->TableDescriptor());
        // One comparison of bytes covers everything that is stored. The checks after it look at
        // the live objects and tell which property differs.
        EXPECT_EQ(stored(takenDictionary), stored(copiedDictionary));
        EXPECT_EQ(takenDictionary.ReadOnly(), copiedDictionary.ReadOnly());
        EXPECT_EQ((takenDictionary.BlobDescriptor() != nullptr),
                  (copiedDictionary.BlobDescriptor() != nullptr));
        TqxFieldsDescriptor& copiedFields = *copied->Table().sbtFieldsDescriptor;
        TqxFieldsDescriptor& takenFields = *taken->Table().sbtFieldsDescriptor;
        // Fatal, because the loops below index columns by the case's count.
        ASSERT_EQ(takenFields.FieldCount(), int32_t(c.columns));
        EXPECT_EQ(takenFields.GetRecordLength(), copiedFields.GetRecordLength());
        for (int32_t i = 0; i < takenFields.FieldCount(); ++i) {
            const TqxFieldDescriptor& a = *takenFields.Field(i);
            const TqxFieldDescriptor& b = *copiedFields.Field(i);
            SCOPED_TRACE(qxUtf16ToUtf8(a.Name()));
            EXPECT_EQ(a.Name(), b.Name());
            EXPECT_EQ(a.Type(), b.Type());
            EXPECT_EQ(a.Units(), b.Units());
            EXPECT_EQ(a.Decimals(), b.Decimals());
            EXPECT_EQ(a.Required(), b.Required());
            EXPECT_EQ(a.NoClientAccess(), b.NoClientAccess());
            EXPECT_EQ(a.Offset(), b.Offset());
            EXPECT_EQ(a.Length(), b.Length());
            // Either both columns have a locale descriptor or neither has. It has to stop the test
            // on a mismatch, because the next lines test only one of the two pointers and follow
            // both.
            ASSERT_EQ(a.LocaleDescriptor() != nullptr, b.LocaleDescriptor() != nullptr);
            if (a.LocaleDescriptor()) {
                EXPECT_EQ(a.LocaleDescriptor()->Locale(), b.LocaleDescriptor()->Locale());
                EXPECT_EQ(a.LocaleDescriptor()->Flags(), b.LocaleDescriptor()->Flags());
            }
        }
        // A row of values and NULLs reads back alike from both.
        auto roundTrip = [&](TqxServerTableCursor& aCursor, TqxFieldsDescriptor& aFields) {
            std::vector<uint8_t> record(size_t(aFields.GetRecordLength()));
            // InitRecord makes an empty row, and only recipes with a value are then written into
            // it; the other columns keep the NULL they start with.
            aFields.InitRecord(record.data());
            for (size_t i = 0; i < c.columns; ++i)
                if (!kinds[i].value.IsNull())
                    aFields.fsdSetFieldByIndexAsVariant(record.data(), int32_t(i), kinds[i].value);
            EXPECT_EQ(aCursor.RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
            // The buffer that was inserted is used again for reading, so SetToBegin and
            // RecordGetNext have to bring the row back from the table.
            std::vector<std::u16string> read;
            EXPECT_EQ(aCursor.SetToBegin(), 0u);
            EXPECT_EQ(aCursor.RecordGetNext(qxltNoLock, record.data()), 0u);
            for (size_t i = 0; i < c.columns; ++i) {
                // NULL is given a text of its own, so that it cannot pass for an empty string when
                // the two lists are compared.
                const TqxVariant value =
                    aFields.fsdGetFieldByIndexAsVariant(record.data(), int32_t(i));
                read.push_back(value.IsNull() ? u"NULL" : value.AsString());
            }
            return read;
        };
        // Each cursor goes with the field descriptor of its own table, so each row is written and
        // read with that table's offsets.
        const std::vector<std::u16string> fromTaken = roundTrip(*taken, takenFields);
        EXPECT_EQ(fromTaken, roundTrip(*copied, copiedFields));
        // Ties the comparison to a known value: two result sets that both lost the row's values
        // would otherwise still agree.
        EXPECT_EQ(fromTaken[0], u"-7");
        taken->Free();
        copied->Free();
    }
    // A code page nobody knows fails alike either way.
    auto makeBad = [](TqxDataDictionary& aDictionary) {
        // The locale is the one the good columns use, so the storage code page set after it is
        // what makes this dictionary fail.
        aDictionary.FieldsDescriptor()->AddField(u"N", u"", qxtShortString, 10, 0, false);
        TqxLocaleDescriptor* locale =
            aDictionary.FieldsDescriptor()->Field(0)->AddLocaleDescriptor();
        locale->SetLocale(1045);
        locale->SetOverrideStorageCodePage(1);
    };
    TqxDataDictionary bad;
    makeBad(bad);
    std::unique_ptr<TqxDataDictionary> badGiven = database->sadNewResultDictionary();
    makeBad(*badGiven);
    // Making a result set reports failure by an exception, not by a return code. This turns either
    // outcome into a pair of code and text, with 0 and an empty text for success, so that both
    // roads can be compared.
    auto failure = [&](const std::function<TqxSqlAbstractCursor*()>& aMake) {
        try {
            if (TqxSqlAbstractCursor* made = aMake())
                made->Free();
            return std::pair<uint32_t, std::string>(0, "");
        } catch (...) {
            // The exception is converted before the last error is read, so the text belongs to
            // this failure.
            const uint32_t code = database->asoConvertException(std::current_exception());
            return std::pair<uint32_t, std::string>(code, qxTestLastError().second);
        }
    };
    const auto copyFailure = failure([&] { return database->sadCreateResultSet(bad, 0); });
    // The dictionary is moved away inside the call, so this lambda can be run only once.
    const auto takeFailure =
        failure([&] { return database->sadCreateResultSetFrom(std::move(badGiven), 0); });
    // Names the expected code, since two successes would also be equal in the comparison that
    // follows.
    EXPECT_EQ(copyFailure.first, qxeInvalidLanguageDriver);
    EXPECT_EQ(takeFailure, copyFailure);
}

// A result set closed inside a transaction that locked it goes all the
// same; the transaction's end then touches nothing of it (AddressSanitizer
// saw a use after free).
TEST_F(ServerDatabaseCursor, ResultSetClosedInsideItsTransactionGoes) {
    const struct {
        const char* name;
        // The kind of content lock taken: false to read, true to write.
        bool exclusive;
        // How the client's transaction ends after the result set is gone.
        bool commit;
    } cases[] = {
        {"read, committed", false, true},
        {"written, committed", true, true},
        {"written, rolled back", true, false},
    };
    TqxDataDictionary dictionary;
    Build(dictionary);
    const int32_t tables = engine->seTableCount.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& cursor =
            static_cast<TqxServerTableCursor&>(*database->sadCreateResultSet(dictionary, 0));
        // The order is the point of the test: the lock is taken and given back inside the
        // transaction, the cursor is freed while the transaction is still open, and only then does
        // the transaction end.
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        ASSERT_EQ(cursor.sbcBeginContentLock(c.exclusive, false), 0u);
        cursor.sbcEndContentLock();
        cursor.Free();
        // Checked before the transaction ends: the table goes when its cursor is freed and does
        // not wait for the commit or rollback.
        EXPECT_EQ(engine->seTableCount.load(), tables);
        EXPECT_EQ(c.commit ? database->TransactionCommit() : database->TransactionRollback(), 0u);
    }
}

// A result set that writes in transactions of its own keeps the rows and
// the index it was given inside the client's transaction, however that
// transaction, or a level of it, ends; the file stays whole for the writes
// after it. Without (a session's "#" table) the rows are the client's
// transaction's and go with its rollback (read in storage order here).
TEST_F(ServerDatabaseCursor, AResultSetOfItsOwnTransactionsOutlivesTheClients) {
    // The shape says which transactions are open while the rows are written and how they end
    // afterwards. The two nested shapes open two levels and differ in which one is rolled back.
    enum TShape {
        sNone,
        sRollback,
        sCommit,
        sNestedRollback,
        sOuterRollback,
        sSnapshotRollback,
        sStartedWithItRollback
    };
    const struct {
        const char* name;
        TShape shape;
        // Whether the cursor is switched to transactions of its own before anything is written.
        bool own;
        // The ids expected once the transactions have ended. With the index they come in order of
        // name, Adam 3, Bartek 1, Cezary 2, which gives 3, 1, 2; without it in storage order, 1,
        // 2, 3.
        std::vector<int32_t> ids;
    } cases[] = {
        {"without a transaction", sNone, true, {3, 1, 2}},
        {"rolled back", sRollback, true, {3, 1, 2}},
        {"committed", sCommit, true, {3, 1, 2}},
        {"nested level rolled back, outer committed", sNestedRollback, true, {3, 1, 2}},
        {"nested level committed, outer rolled back", sOuterRollback, true, {3, 1, 2}},
        {"snapshot rolled back", sSnapshotRollback, true, {3, 1, 2}},
        // Named among the cursors a transaction starts with, it is not locked.
        {"started with its cursor, rolled back", sStartedWithItRollback, true, {3, 1, 2}},
        {"in the client's transaction, rolled back", sRollback, false, {}},
        {"in the client's transaction, committed", sCommit, false, {1, 2, 3}},
    };
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 20, 0, false);
    // A second dictionary with the same fields that only carries the index definition. The result
    // set is made without an index and gets this one later, as a sorted statement would add it.
    // The key is field 1, the name.
    TqxDataDictionary byName;
    byName.FieldsDescriptor()->Assign(*dictionary.FieldsDescriptor());
    static_cast<TqxCompKeyDescriptor&>(
        *byName.EnsureIndicesDescriptor()
             ->AddIndex(u"ByName", 0, idAll, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor())
        .Add(1);
    const int32_t tables = engine->seTableCount.load();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& cursor =
            static_cast<TqxServerTableCursor&>(*database->sadCreateResultSet(dictionary, 0));
        // Switched on while the result set is still empty and before the client's transaction
        // starts.
        if (c.own) {
            ASSERT_EQ(cursor.sacUseOwnTransactions(), 0u);
        }
        EXPECT_EQ(cursor.UsesOwnTransactions(), c.own);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        // One buffer serves both lambdas below; each of them overwrites it completely for its own
        // use.
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        // Returns the code and leaves the judgement to the caller, who asserts or expects as the
        // place requires.
        auto insert = [&](int32_t aId, const char16_t* aName) {
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aId));
            fields.fsdSetFieldByIndexAsVariant(record.data(), 1,
                                               TqxVariant(std::u16string(aName)));
            return cursor.RecordInsert(qxltNoLock, record.data());
        };
        // Walks the table in the order of the cursor's current index. Only the end-of-table code
        // is a proper end, so an error in the middle cannot pass for a short list.
        auto ids = [&] {
            std::vector<int32_t> read;
            EXPECT_EQ(cursor.SetToBegin(), 0u);
            uint32_t code;
            while ((code = cursor.RecordGetNext(qxltNoLock, record.data())) == 0)
                read.push_back(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger());
            EXPECT_EQ(code, qxeAtEndOfTable) << qxTestLastError().second;
            return read;
        };
        if (c.shape == sStartedWithItRollback) {
            TqxAbstractCursor* const with[] = {&cursor};
            ASSERT_EQ(database->TransactionStartWith(false, false, with), 0u)
                << qxTestLastError().second;
        } else if (c.shape != sNone) {
            // The second argument is true for the snapshot shape alone; all other shapes start an
            // ordinary transaction.
            ASSERT_EQ(database->TransactionStart(false, c.shape == sSnapshotRollback), 0u);
        }
        // A second start on the same database opens a nested level. The nested shapes have already
        // passed through the branch above, so they now have two levels to end.
        if (c.shape == sNestedRollback || c.shape == sOuterRollback) {
            ASSERT_EQ(database->TransactionStart(false, false), 0u);
        }
        // The rows go in with the names out of order, so that the order read back tells the index
        // from the storage order.
        for (const auto& [id, name] : {std::pair{1, u"Bartek"}, {2, u"Cezary"}, {3, u"Adam"}})
            ASSERT_EQ(insert(id, name), 0u) << qxTestLastError().second;
        // A statement's ORDER BY indexes its result where it was written.
        if (c.own) {
            // The index is added while the client's transaction is still open, so it has to
            // survive a rollback just as the rows do.
            ASSERT_EQ(cursor.stcAddIndex(*byName.IndicesDescriptor()->Index(1), true), 0u)
                << qxTestLastError().second;
        }
        // Each branch ends as many levels as were started, so no transaction is left open for the
        // checks below.
        switch (c.shape) {
        case sNone:
            break;
        case sRollback:
        case sSnapshotRollback:
        case sStartedWithItRollback:
            EXPECT_EQ(database->TransactionRollback(), 0u);
            break;
        case sCommit:
            EXPECT_EQ(database->TransactionCommit(), 0u);
            break;
        case sNestedRollback:
            // The first call ends the inner level and the second the outer one.
            EXPECT_EQ(database->TransactionRollback(), 0u);
            EXPECT_EQ(database->TransactionCommit(), 0u);
            break;
        case sOuterRollback:
            // The reverse of the shape above: the inner commit must not decide the fate of the
            // rows, because the outer level is still rolled back.
            EXPECT_EQ(database->TransactionCommit(), 0u);
            EXPECT_EQ(database->TransactionRollback(), 0u);
            break;
        }
        // Only these result sets have the index; the others are read in the order they were made
        // with.
        if (c.own) {
            ASSERT_EQ(cursor.SwitchToIndex(u"ByName", 0, false), 0u);
        }
        EXPECT_EQ(ids(), c.ids);
        uint32_t count = 0;
        // The stored record count must agree with the walk. After a rollback of rows in the
        // client's transaction both give 0.
        EXPECT_EQ(cursor.GetRecordCount(count, false), 0u);
        EXPECT_EQ(count, c.ids.size());
        // And it takes more afterwards, in a transaction or not.
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        // Row 4 is written inside a client transaction that is rolled back and row 5 outside any,
        // so the two tell apart whose transaction the writes belong to.
        EXPECT_EQ(insert(4, u"Aleksander"), 0u) << qxTestLastError().second;
        EXPECT_EQ(database->TransactionRollback(), 0u);
        EXPECT_EQ(insert(5, u"Zenon"), 0u) << qxTestLastError().second;
        std::vector<int32_t> more = c.ids;
        // Aleksander sorts between Adam and Bartek, so 3, 1, 2 becomes 3, 4, 1, 2, and Zenon then
        // makes it 3, 4, 1, 2, 5. Without transactions of its own row 4 is lost with the rollback:
        // an empty result gives 5, and 1, 2, 3 gives 1, 2, 3, 5.
        if (c.own)
            more.insert(more.begin() + 1, 4);
        more.push_back(5);
        EXPECT_EQ(ids(), more);
        cursor.Free();
    }
    EXPECT_EQ(engine->seTableCount.load(), tables);
}

TEST_F(ServerDatabaseCursor, AutoIncValueThroughACursorOfItsOwn) {
    TqxServerTableCursor* cursor = Open(omReadOnly, smShared);
    ASSERT_NE(cursor, nullptr);
    {
        // The value is set on the table's auto-increment engine directly, under a transaction made
        // by hand, so the cursor may be read-only. The block ends the transaction object before
        // the cursor is freed.
        TqxServerTransaction trans(Buffers(), session, false, false, false);
        cursor->Table().sbtAutoIncEngine->SetAutoIncValue(&trans, 41);
        trans.Commit();
    }
    cursor->Free();
    uint32_t value = 0;
    // The first cursor is already gone, so the 41 has to come from the table and not from anything
    // that cursor held.
    EXPECT_EQ(database->TableAutoIncGet(u"T", u"", value), 0u);
    EXPECT_EQ(value, 41u);
    EXPECT_EQ(database->TableAutoIncGet(u"Missing", u"", value), qxeTableDoesNotExist);
}

TEST_F(ServerDatabaseCursor, CursorsOfTwoSessionsStayApart) {
    TqxAbstractSession* opened = nullptr;
    ASSERT_EQ(engine->SessionOpen(opened, u"other", u"", u"elsewhere", 0), 0u);
    // Stored in the fixture at once, so that TearDown closes the session even when an assertion
    // below ends the test early.
    other = opened;
    // The same folder opened from the other session, so both cursors below stand on the same
    // table.
    TqxServerDatabase* theirs = OpenOn(other);
    ASSERT_NE(theirs, nullptr);
    TqxServerTableCursor* mine = Open(omReadOnly, smShared);
    TqxServerTableCursor* their = Open(omReadOnly, smShared, nullptr, theirs);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(their, nullptr);
    // A cursor takes its position only from a cursor of its own session, even though both are on
    // one table.
    EXPECT_EQ(mine->SetToCursor(their), qxeDifferentSessions);
    // A duplicate is opened through the database, in this session.
    TqxAbstractCursor* copy = nullptr;
    ASSERT_EQ(mine->Duplicate(omReadOnly, copy), 0u);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Database(), database);
    // The same call works with the duplicate, which shows that the refusal above came from the
    // session and not from the call as such.
    EXPECT_EQ(mine->SetToCursor(copy), 0u);
    // The database's changed tables see its table cursors.
    TStringList changed;
    EXPECT_EQ(database->GetChangedTables(changed), 0u);
}

// Two files of one table name in different case belong to no table: every
// operation that reaches the files by that name is refused with 10009 and a
// text that says so, under either name, and both files are left as they are. With one of them gone
// the other is found under either name again.
TEST_F(ServerDatabaseCursor, TwoFilesOfOneNameInDifferentCaseAreRefusedWhicheverIsAsked) {
    // The test needs a folder where these two names are two files; the copy stands for a second
    // table whose name differs only in case.
    const std::string upper = dir + "/T.qx1";
    const std::string lower = dir + "/t.qx1";
    ASSERT_TRUE(std::filesystem::copy_file(upper, lower));
    // Compared after the refused operations, to show that neither file was emptied or changed in
    // length.
    const auto size = std::filesystem::file_size(upper);
    for (const std::u16string name : {u"T", u"t"}) {
        SCOPED_TRACE(qxUtf16ToUtf8(name));
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->CursorOpen(cursor, name, u"", omReadWrite, smShared, 0, false),
                  qxeNameNotUnique);
        EXPECT_EQ(cursor, nullptr);
        const std::string text = qxTestLastError().second;
        // The user has to learn the reason, so part of the text is checked besides the code, and
        // the line after it makes sure that the refusal is not worded as an internal error.
        EXPECT_NE(text.find("\" cannot be opened: another file in its folder has the same name in "
                            "different letter case"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("INTERNAL"), std::string::npos) << text;
        EXPECT_EQ(database->CursorOpen(cursor, name, u"", omReadOnly, smShareRead, 0, false),
                  qxeNameNotUnique);
        TqxDataDictionary dictionary;
        EXPECT_EQ(database->TableGetDictionary(name, u"", dictionary), qxeNameNotUnique);
        // These three would change or remove files. They must be refused before they touch either
        // one, which the sizes and the absence of a "U" file confirm after the loop.
        EXPECT_EQ(database->TableDelete(name, u""), qxeNameNotUnique);
        EXPECT_EQ(database->TableRename(name, u"U", u""), qxeNameNotUnique);
        EXPECT_EQ(database->TableEmpty(name, u""), qxeNameNotUnique);
    }
    EXPECT_EQ(std::filesystem::file_size(upper), size);
    EXPECT_EQ(std::filesystem::file_size(lower), size);
    EXPECT_FALSE(std::filesystem::exists(dir + "/U.qx1"));

    // Only the lower-case file is left, so opening "T" below has to find it under a name of
    // different case.
    ASSERT_TRUE(std::filesystem::remove(upper));
    for (const std::u16string name : {u"T", u"t"}) {
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(database->CursorOpen(cursor, name, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        cursor->Free();
    }
}

// A table file cut short is a damaged table: the open or the walk through
// its records ends with the damaged-header code (cut inside block 0) or the
// damaged-file code, naming the file and the first block it lacks, never
// with an internal read error.
TEST_F(ServerDatabaseCursor, ATableCutShortIsDamagedAtTheBlockItLacks) {
    {
        TqxServerTableCursor* cursor = Open(omReadWrite, smShared);
        ASSERT_NE(cursor, nullptr);
        std::vector<uint8_t> record(cursor->Table().sbtFieldsDescriptor->GetRecordLength());
        for (int i = 0; i < 400; ++i) {
            // The record is cleared before each insert, so nothing an insert leaves in the buffer
            // reaches the next row.
            std::fill(record.begin(), record.end(), uint8_t{0});
            ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
        }
        cursor->Free();
    }
    // The cursor is freed first, which makes the table inactive. Closing it lets the file be read
    // complete and keeps the opens below from going on with a table already held open.
    ASSERT_EQ(database->Folder()->sfCloseInactiveTables(), 0u);
    const std::string path = dir + "/T.qx1";
    const std::string whole = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    // With at least six blocks the cuts counted from the start and those counted from the end fall
    // in different places.
    ASSERT_GE(whole.size(), 6u * 4096) << "the table should span several blocks";
    // The first two cut inside block 0, the next two at block boundaries and the fifth inside
    // block 2; the last two take away the final block's length and a single byte.
    const size_t cuts[] = {0, 100, 4096, 2 * 4096, 2 * 4096 + 1000, whole.size() - 4096,
                           whole.size() - 1};
    const std::string prefix =
        "File \"" + path + "\" is shorter than its header says: block ";
    for (const size_t cut : cuts) {
        SCOPED_TRACE(cut);
        // Each round starts from the complete bytes, not from the file cut before. The stream is a
        // temporary, so it is written out and closed at the end of this statement, before the
        // open.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        TqxAbstractCursor* opened = nullptr;
        uint32_t code = database->CursorOpen(opened, u"T", u"", omReadOnly, smShared, 0, false);
        std::vector<uint8_t> record(64 * 1024);
        size_t read = 0;
        // The damage may show at the open or only during the walk, and code carries whichever
        // comes first. A walk that simply reached the end of the table would fail the check of the
        // code below.
        if (code == 0) {
            while ((code = opened->RecordGetNext(qxltNoLock, record.data())) == 0)
                ++read;
            opened->Free();
        }
        const std::string message = qxTestLastError().second;
        // Cuts of 0 and 100 leave less than one block, so the header itself is damaged; from 4096
        // on the header is whole and the file code is expected.
        EXPECT_EQ(code, cut < 4096 ? qxeCorruptHeader : qxeCorruptFile) << message;
        // The search is allowed to match only at position 0, so this checks that the message
        // begins with the prefix. It is fatal because the next step reads from the end of the
        // prefix.
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        unsigned long long block = 0, end = 0, size = 0;
        char tail[16] = {};
        // Four conversions mean that the whole sentence had the expected form. The width 15 leaves
        // room for the closing zero in tail.
        ASSERT_EQ(std::sscanf(message.c_str() + prefix.size(),
                              "%llu ends at byte %llu, but the file holds only %llu %15s", &block,
                              &end, &size, tail),
                  4)
            << message;
        EXPECT_STREQ(tail, "bytes");
        // Blocks are counted from 0 and are 4096 bytes long, so block 2 ends at byte 12288. A file
        // cut at 9192 holds blocks 0 and 1 whole and only part of that one.
        EXPECT_EQ(end, (block + 1) * 4096);
        EXPECT_EQ(size, cut);
        // The block it names is one the file lacks, in whole or in part.
        EXPECT_GT((block + 1) * 4096, cut);
        // A shortened file must not deliver all 400 rows before it reports the damage.
        EXPECT_LT(read, 400u);
        // Closes the table again, so that the next round opens the newly cut file and not one
        // still held from this round.
        ASSERT_EQ(database->Folder()->sfCloseInactiveTables(), 0u);
    }
}

} // namespace qxsrServerDatabaseCursor_test
