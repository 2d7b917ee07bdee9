// The system-table cursor wrapper on the server's table cursors: moving,
// deleting and BLOB texts on real tables, the statement log's sequence, and
// key searches on a named index.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/sd/abstract/qxsrSystemStorage.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"

using namespace qxsr_test;

namespace qxsrSystemStorageTable_test {

// The code and text of what aWork raised (0 and empty when nothing).
std::pair<uint32_t, std::u16string> raised(const std::function<void()>& aWork) {
    // Catches EqxBaseException alone, so any other exception still fails the test. A code of 0
    // does not by itself mean success: the wrapper's state errors come with code 0 and a text, and
    // callers that expect one must compare the text too.
    try {
        aWork();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), e.GetErrorString()};
    }
    return {0, {}};
}

// Opens a shared read-write database for each test and owns the wrappers that Wrap hands out.
// Derived fixtures build their tables on top of it.
class SystemStorageTable : public ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start();
        TqxAbstractDatabase* opened = nullptr;
        ASSERT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        // DatabaseOpen hands back the abstract type, while TableBuild and CursorOpen are called
        // through the server class. A database of another class gives null here and stops the
        // setup.
        database = dynamic_cast<TqxServerDatabase*>(opened);
        ASSERT_NE(database, nullptr);
    }
    void TearDown() override {
        // Gives back the one reference that Wrap took on each wrapper, before the base fixture's
        // own teardown runs.
        for (TqxsdCursorWrapper* each : wrappers)
            each->_Release();
        ServerSessionTest::TearDown();
    }
    // Adds an index with a composite key. aFields holds zero-based field positions in the order of
    // the AddField calls, so {1, 2} on a table of Name, A, B means A and B. Without aDups a second
    // record with the same key is refused at its post.
    static void AddKey(TqxDataDictionary& aDictionary, const char16_t* aName,
                       std::initializer_list<int32_t> aFields, bool aDups = false) {
        // The static_cast holds because AddIndex is given TqxCompKeyDescriptor as the class of the
        // key to create.
        auto& key = static_cast<TqxCompKeyDescriptor&>(
            *aDictionary.EnsureIndicesDescriptor()
                 ->AddIndex(aName, 0, aDups ? idAll : idNone, u"",
                            &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
        for (int32_t field : aFields)
            key.Add(field);
    }
    void Build(const char16_t* aName, TqxDataDictionary& aDictionary) {
        ASSERT_EQ(database->TableBuild(false, aName, u"", aDictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
    }
    // A wrapper of a new cursor on the table; freed by the fixture.
    TqxsdCursorWrapper& Wrap(const char16_t* aName) {
        // Each call opens a separate cursor, so two wrappers on one table have their own position
        // and record buffer. The function returns a reference, so it can use EXPECT but not
        // ASSERT, which needs a void function.
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(database->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        auto* wrapper = TqxInterfacedObject::Create<TqxsdCursorWrapper>(cursor, aName, false);
        // This reference keeps the wrapper alive until TearDown; tests must not release it
        // themselves.
        wrapper->_AddRef();
        wrappers.push_back(wrapper);
        return *wrapper;
    }

    TqxServerDatabase* database = nullptr;
    std::vector<TqxsdCursorWrapper*> wrappers;
};

// ---- Moving, deleting, states and BLOBs on a table "E" (Id, Note) ---------------------------

class SystemStorageEdges : public SystemStorageTable {
protected:
    void SetUp() override {
        SystemStorageTable::SetUp();
        TqxDataDictionary dictionary;
        dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
        dictionary.FieldsDescriptor()->AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        // Goes with the memo field Note, as it does with the two memo fields of the statement log.
        dictionary.EnsureBlobDescriptor();
        AddKey(dictionary, u"ById", {0});
        Build(u"E", dictionary);
    }
    // A wrapper of a cursor in the order of Id.
    TqxsdCursorWrapper& WrapById() {
        TqxsdCursorWrapper& wrapper = Wrap(u"E");
        // Without this the cursor would walk the records in the order they were added, and the
        // expected first and last ids would not hold.
        EXPECT_EQ(wrapper.Cursor()->SwitchToIndex(u"ById", 0, false), 0u);
        return wrapper;
    }
    // Leaves the wrapper on the last id posted, wherever that falls in the order of Id.
    void Add(TqxsdCursorWrapper& aWrapper, std::initializer_list<int32_t> aIds) {
        for (int32_t id : aIds) {
            aWrapper._Insert();
            aWrapper._SetFieldByName(u"Id", TqxVariant(id));
            aWrapper._Post();
        }
    }
    // The current record's id (-1 for null) and the two flags.
    static std::string At(TqxsdCursorWrapper& aWrapper) {
        // Reads the wrapper's buffer, not the table, so an id can still show after its record is
        // gone.
        const TqxVariant id = aWrapper._GetFieldByName(u"Id");
        return std::to_string(id.IsNull() ? -1 : id.AsInteger()) + (aWrapper._Bof() ? " bof" : "") +
               (aWrapper._Eof() ? " eof" : "");
    }
};

TEST_F(SystemStorageEdges, MovingAndDeletingSetBofAndEof) {
    TqxsdCursorWrapper& w = WrapById();
    // The same object seen two ways: the underscored methods return no code and raise on failure,
    // while the interface's methods answer a result code.
    IqxCursor& intf = w;
    // The cases run in order on one wrapper, and each starts where the one before it stopped.
    // Moving or removing a case changes what the later ones expect.
    const struct {
        const char* name;
        std::function<void()> work;
        std::string at;
    } cases[] = {
        // An empty table: no error, both flags.
        {"First on an empty table", [&] { EXPECT_EQ(intf.First(), qxS_OK); }, "-1 bof eof"},
        {"Last on an empty table", [&] { EXPECT_EQ(intf.Last(), qxS_OK); }, "-1 bof eof"},
        {"add 1 to 4",
         [&] {
             // Record 2 is current with both flags set, though 1 lies before it and 3 after.
             // Posting does not clear the flags that the moves on the empty table left.
             Add(w, {3, 1, 4, 2});
         },
         "2 bof eof"},
        // First leaves Bof set on the first record.
        {"First", [&] { w._First(); }, "1 bof"},
        {"Next", [&] { w._Next(); }, "2"},
        // Last leaves Eof set on the last record.
        {"Last", [&] { w._Last(); }, "4 eof"},
        {"Prior", [&] { w._Prior(); }, "3"},
        {"Next to the last", [&] { w._Next(); }, "4"},
        {"Next past the last", [&] { w._Next(); }, "4 eof"},
        // Deleting stands on the record before, else on the one after.
        {"delete 3", [&] { w._Last(), w._Prior(), w._Delete(); }, "2"},
        {"delete 1", [&] { w._First(), w._Delete(); }, "2 bof"},
        {"delete 4", [&] { w._Last(), w._Delete(); }, "2"},
        // Deleting the only record leaves both flags.
        {"delete 2, the only one", [&] { EXPECT_EQ(intf.Delete(), qxS_OK); }, "2 bof eof"},
        {"First again", [&] { w._First(); }, "2 bof eof"},
    };
    // Traced from the first deletion: 1 2 3 4 loses 3 and stands on 2; 1 2 4 loses 1, has nothing
    // before it and stands on 2 with Bof; 2 4 loses 4 and goes back to 2. After the last deletion
    // the buffer still shows 2, where a wrapper that never read a record shows -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.work();
        EXPECT_EQ(At(w), c.at);
    }
    // Starts at 9 so that a call which leaves the count untouched fails the check.
    uint32_t count = 9;
    EXPECT_EQ(intf.RecordCount(count), qxS_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(SystemStorageEdges, CountEmptyTableAndStateTexts) {
    TqxsdCursorWrapper& w = WrapById();
    Add(w, {5, 6, 7});
    EXPECT_EQ(w._RecordCount(), 3u);
    w._First();
    const std::u16string already = u"Already in Insert or Edit mode";
    const std::u16string notEditing = u"Not in Insert or Edit mode";
    // The code is 0 here, so only the text tells this refusal from a successful post.
    EXPECT_EQ(raised([&] { w._Post(); }), std::make_pair(0u, notEditing));
    w._Edit();
    EXPECT_EQ(raised([&] { w._Insert(); }), std::make_pair(0u, already));
    // The refusal just seen as an exception comes back from the interface method as a result code.
    EXPECT_EQ(w.Insert(), qxE_UNEXPECTED);
    // Changing 5 to 50 moves the record from the first place in the index to the last. The wrapper
    // still reports Bof afterwards, because the flag tells of the last move and not of the
    // record's present place.
    w._SetFieldByName(u"Id", TqxVariant(50));
    w._Post();
    EXPECT_EQ(At(w), "50 bof");
    // The edit's lock went with the post: another cursor may change it.
    TqxsdCursorWrapper& other = WrapById();
    // A fresh cursor finds 50 at the end, which proves that the index entry moved with the posted
    // key.
    other._Last();
    EXPECT_EQ(At(other), "50 eof");
    EXPECT_EQ(other.Edit(), qxS_OK);
    EXPECT_EQ(other.SetFieldByName(u"Id", TqxVariant(51)), qxS_OK);
    EXPECT_EQ(other.Post(), qxS_OK);

    // The other cursor has changed the record to 51 by now, but this wrapper has not read it
    // again, hence the 50 below.
    EXPECT_EQ(w.EmptyTable(), qxS_OK);
    // The buffer keeps what this wrapper read last.
    EXPECT_EQ(At(w), "50 bof eof");
    EXPECT_EQ(w._RecordCount(), 0u);
}

TEST_F(SystemStorageEdges, AnEmptyTextOnARecordWithoutBlobLeavesTheFieldNull) {
    TqxsdCursorWrapper& w = WrapById();
    w._Insert();
    w._SetFieldByName(u"Id", TqxVariant(1));
    // Setting an empty text must not create an empty BLOB: the field has to stay null, as if it
    // had never been set.
    w.SetBlobValue(u"Note", u"");
    w._Post();
    w._Insert();
    w._SetFieldByName(u"Id", TqxVariant(2));
    w.SetBlobValue(u"Note", u"Zażółć");
    w._Post();
    w._First();
    EXPECT_TRUE(w._GetFieldByName(u"Note").IsNull());
    // GetBlob answers an empty text for a null field, so the IsNull check is needed to show that
    // nothing is stored.
    EXPECT_EQ(w.GetBlob(u"Note"), u"");
    w._Next();
    EXPECT_EQ(w.GetBlob(u"Note"), u"Zażółć");
    // Emptied in an edit: null again.
    w._Edit();
    w.SetBlobValue(u"Note", u"");
    w._Post();
    EXPECT_TRUE(w._GetFieldByName(u"Note").IsNull());
    EXPECT_EQ(w.GetBlob(u"Note"), u"");
}

TEST_F(SystemStorageEdges, ACancelledEditLeavesTheStoredBlobsAsTheyWere) {
    TqxsdCursorWrapper& w = WrapById();
    w._Insert();
    w._SetFieldByName(u"Id", TqxVariant(1));
    w.SetBlobValue(u"Note", u"stored");
    w._Post();
    // The stored text has six characters; the three cases write a longer text, a shorter one and
    // none, each against the same stored value.
    const struct {
        const char* name;
        const char16_t* text;
    } cases[] = {{"rewritten", u"changed"}, {"shortened", u"st"}, {"emptied", u""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        w._Edit();
        w.SetBlobValue(u"Note", c.text);
        EXPECT_EQ(w.Cancel(), qxS_OK);
        // Reads the text after the cancel, so neither the stored BLOB nor the wrapper may keep
        // anything of the cancelled write.
        EXPECT_EQ(w.GetBlob(u"Note"), u"stored");
        // A later edit of the record posts nothing of the cancelled one.
        w._Edit();
        // Writes the id it already has, so the post goes through without touching Note. A text
        // left pending by the cancelled edit would reach the table here.
        w._SetFieldByName(u"Id", TqxVariant(1));
        w._Post();
        EXPECT_EQ(w.GetBlob(u"Note"), u"stored");
    }
}

// ---- The statement log ----------------------------------------------------------------------

class SystemStorageLog : public SystemStorageTable {
protected:
    void SetUp() override {
        SystemStorageTable::SetUp();
        // The order of the AddField calls matters: the key below names StartTime by its position,
        // 4, counted from ID as 0.
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
        fields.AddField(u"AliasName", u"", qxtShortString, 40, 0, false);
        fields.AddField(u"UserName", u"", qxtShortString, 40, 0, false);
        fields.AddField(u"Finished", u"", qxtBoolean, 0, 0, false);
        fields.AddField(u"StartTime", u"", qxtDateTime, 0, 0, false);
        fields.AddField(u"EndTime", u"", qxtDateTime, 0, 0, false);
        fields.AddField(u"Timeout", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"ErrorCode", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Query", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"ErrorString", u"", qxtBlobMemo, 0, 0, false);
        dictionary.EnsureBlobDescriptor();
        // Goes with the ID field, which LogStart leaves unset.
        dictionary.EnsureAutoIncDescriptor();
        // A second statement starting in the same instant is refused.
        AddKey(dictionary, u"ByStart", {4});
        Build(u"QueryLog", dictionary);
    }
    static void Check(int32_t aCode) {
        // Turns a failure code into an exception so that LogStart has a single path for
        // cancelling. The exception does not carry aCode, which is why LogStart keeps the post's
        // code in a variable.
        if (aCode != 0)
            throw EqxBaseException(qxeInvalidParameter);
    }
    // A statement's start as the SQL engine logs it: the new row's bookmark,
    // or the failure code with the row cancelled.
    int32_t LogStart(TqxsdCursorWrapper& aLog, double aStart, const std::u16string& aQuery,
                     std::vector<uint8_t>& aBookmark) {
        IqxCursor& log = aLog;
        // Stands outside the try block: if the insert itself fails there is no new row to cancel,
        // and the exception goes to the caller.
        Check(log.Insert());
        int32_t code = 0;
        try {
            Check(log.SetFieldByName(u"AliasName", TqxVariant(std::u16string(u"Karta"))));
            Check(log.SetFieldByName(u"UserName", TqxVariant(std::u16string(u"user"))));
            Check(log.SetFieldByName(u"Finished", TqxVariant(false)));
            Check(log.SetFieldByName(u"StartTime", TqxVariant(TqxDateTime{aStart})));
            Check(log.SetFieldByName(u"Timeout", TqxVariant(30000)));
            aLog.SetBlobValue(u"Query", aQuery);
            // Stored before it is checked, so the handler can return it. A failure in an earlier
            // step leaves code at 0 and is answered with -1.
            code = log.Post();
            Check(code);
        } catch (...) {
            EXPECT_EQ(log.Cancel(), qxS_OK);
            return code != 0 ? code : -1;
        }
        // The bookmark is taken after the post, while the cursor stands on the new row. The size
        // is asked first and sizes the buffer. A refused row never gets here, so aBookmark stays
        // as the caller passed it.
        int32_t size = 0;
        auto* cursor = dynamic_cast<TqxServerTableCursor*>(aLog.Cursor());
        EXPECT_EQ(cursor->sbcGetBookmarkSize(size), 0u);
        aBookmark.assign(size_t(size), 0);
        EXPECT_EQ(cursor->GetBookmark(aBookmark.data(), size), 0u);
        return 0;
    }
    void LogEnd(TqxsdCursorWrapper& aLog, const std::vector<uint8_t>& aBookmark, double aEnd,
                int32_t aErrorCode, const std::u16string& aErrorString) {
        IqxCursor& log = aLog;
        // Returns to the statement's own row wherever the cursor has gone since. It is an ASSERT
        // because going on after a failure would edit some other row.
        ASSERT_EQ(aLog.Cursor()->SetToBookmark(aBookmark.data(), int32_t(aBookmark.size())), 0u);
        ASSERT_EQ(log.Edit(), qxS_OK);
        EXPECT_EQ(log.SetFieldByName(u"Finished", TqxVariant(true)), qxS_OK);
        EXPECT_EQ(log.SetFieldByName(u"EndTime", TqxVariant(TqxDateTime{aEnd})), qxS_OK);
        EXPECT_EQ(log.SetFieldByName(u"ErrorCode", TqxVariant(aErrorCode)), qxS_OK);
        aLog.SetBlobValue(u"ErrorString", aErrorString);
        EXPECT_EQ(log.Post(), qxS_OK);
    }
};

TEST_F(SystemStorageLog, AStatementIsLoggedAtItsStartAndItsEnd) {
    TqxsdCursorWrapper& log = Wrap(u"QueryLog");
    const std::u16string query = u"SELECT * FROM osoby WHERE nazwisko = 'Żak'";
    const std::u16string error = u"Orbelle: Key violation. [$2601/9729]";
    std::vector<uint8_t> bookmark;
    ASSERT_EQ(LogStart(log, 45000.25, query, bookmark), 0);
    // A second statement of the same instant: the refused post answers the
    // failure code and its row is cancelled.
    std::vector<uint8_t> refused;
    // Both starts are 45000.25, so the unique key ByStart refuses the second post. Browse state
    // afterwards shows that the cancel ended the insert.
    EXPECT_EQ(LogStart(log, 45000.25, u"DELETE FROM osoby", refused), qxE_UNEXPECTED);
    EXPECT_EQ(log.State(), qxdsBrowse);
    EXPECT_TRUE(refused.empty());
    // The refused insert came in between, so the end can reach the first row only through its
    // bookmark.
    LogEnd(log, bookmark, 45000.5, 9729, error);

    // Read back through a wrapper of its own: the one row, with both texts.
    TqxsdCursorWrapper& reader = Wrap(u"QueryLog");
    ASSERT_EQ(reader.First(), qxS_OK);
    std::vector<std::u16string> texts;
    int rows = 0;
    // Next raises Eof when it is called on the last row, which ends the loop. The ASSERT on Next
    // leaves the test on an error instead of looping for ever.
    while (!reader._Eof()) {
        ++rows;
        EXPECT_EQ(reader._GetFieldByName(u"AliasName").AsString(), u"Karta");
        EXPECT_EQ(reader._GetFieldByName(u"UserName").AsString(), u"user");
        EXPECT_TRUE(reader._GetFieldByName(u"Finished").AsBoolean());
        EXPECT_EQ(reader._GetFieldByName(u"Timeout").AsInteger(), 30000);
        EXPECT_EQ(reader._GetFieldByName(u"ErrorCode").AsInteger(), 9729);
        EXPECT_DOUBLE_EQ(reader._GetFieldByName(u"EndTime").AsDouble(), 45000.5);
        texts.push_back(reader.GetBlob(u"Query"));
        texts.push_back(reader.GetBlob(u"ErrorString"));
        ASSERT_EQ(reader.Next(), qxS_OK);
    }
    EXPECT_EQ(rows, 1);
    // Comparing the whole list also shows that writing ErrorString in the later edit left Query as
    // it was.
    EXPECT_EQ(texts, (std::vector<std::u16string>{query, error}));
    EXPECT_EQ(reader._RecordCount(), 1u);
}

// ---- Key searches on a table "K" (Name, A, B) -----------------------------------------------

TEST_F(SystemStorageTable, FindKeyOnTheLeadingFieldsOfANamedIndex) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 10, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    dictionary.FieldsDescriptor()->AddField(u"B", u"", qxtInt32, 0, 0, false);
    // The key's fields are not the record's first ones.
    AddKey(dictionary, u"AB", {1, 2});
    AddKey(dictionary, u"ByName", {0}, true);
    Build(u"K", dictionary);
    TqxsdCursorWrapper& w = Wrap(u"K");
    // In the order of AB the rows are a (1,1), b (1,2), c (2,1), d (2,5), which is not the order
    // they are added in. A search for A = 1 must therefore give a, although b was added earlier.
    const struct {
        const char16_t* name;
        int32_t a, b;
    } rows[] = {{u"c", 2, 1}, {u"b", 1, 2}, {u"a", 1, 1}, {u"d", 2, 5}};
    for (const auto& row : rows) {
        w._Insert();
        w._SetFieldByName(u"Name", TqxVariant(std::u16string(row.name)));
        w._SetFieldByName(u"A", TqxVariant(row.a));
        w._SetFieldByName(u"B", TqxVariant(row.b));
        w._Post();
    }

    using V = std::vector<TqxVariant>;
    // A key that is not there gives false with code 0, while an unknown index or a wrong number of
    // values raises. The name "ab" finds AB, so case does not matter. The order of the cases
    // counts, as the one without a name relies on the searches before it.
    const struct {
        const char* name;
        const char16_t* index;
        V values;
        uint32_t code;
        bool found;
        const char16_t* at;
    } cases[] = {
        {"one value", u"AB", V{TqxVariant(1)}, 0, true, u"a"},
        {"two values", u"ab", V{TqxVariant(1), TqxVariant(2)}, 0, true, u"b"},
        {"one value, later", u"AB", V{TqxVariant(2)}, 0, true, u"c"},
        {"two values, missing", u"AB", V{TqxVariant(2), TqxVariant(2)}, 0, false, nullptr},
        {"one value, missing", u"AB", V{TqxVariant(3)}, 0, false, nullptr},
        // No name: the index the cursor stands in, AB by now.
        {"the current index", u"", V{TqxVariant(2), TqxVariant(5)}, 0, true, u"d"},
        {"another index", u"ByName", V{TqxVariant(std::u16string(u"b"))}, 0, true, u"b"},
        {"unknown index", u"Nope", V{TqxVariant(1)}, qxeIndexDoesNotExist, false, nullptr},
        {"no value", u"AB", V{}, qxeInvalidParameter, false, nullptr},
        {"more values than key fields", u"AB", V{TqxVariant(1), TqxVariant(1), TqxVariant(1)},
         qxeInvalidParameter, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays false when FindKey raises, which is what the error cases expect.
        bool found = false;
        EXPECT_EQ(raised([&] { found = w.FindKey(c.index, c.values); }).first, c.code);
        EXPECT_EQ(found, c.found);
        // The failing cases have no expected name, so at is null there and must not be compared.
        if (c.found) {
            EXPECT_EQ(w._GetFieldByName(u"Name").AsString(), c.at);
            // A search clears both flags even on the ends of the index, such as a at the start of
            // AB and d at its end.
            EXPECT_FALSE(w._Bof() || w._Eof());
        }
    }
    // The found record was read under a read lock: another cursor cannot
    // change it while it is held.
    ASSERT_TRUE(w.FindKey(u"AB", V{TqxVariant(1), TqxVariant(1)}));
    TqxsdCursorWrapper& other = Wrap(u"K");
    // This cursor was not switched to an index, so it walks the rows as added: c, b, a, d. Last is
    // d and Prior is a; in the order of AB it would be c.
    other._Last();
    other._Prior();
    ASSERT_EQ(other._GetFieldByName(u"Name").AsString(), u"a");
    other._Edit();
    other._SetFieldByName(u"Name", TqxVariant(std::u16string(u"z")));
    // The edit and the field change pass, and the other cursor's lock shows only at the post.
    EXPECT_EQ(other.Post(), qxE_UNEXPECTED);
    // The refused post leaves the cursor in edit mode, and the next _Edit would be refused without
    // this.
    EXPECT_EQ(other.Cancel(), qxS_OK);
    // Once the lock is gone the same change is posted, which shows that the lock alone stood in
    // its way.
    ASSERT_EQ(w.Cursor()->RecordLockRelease(true), 0u);
    other._Edit();
    other._SetFieldByName(u"Name", TqxVariant(std::u16string(u"z")));
    EXPECT_EQ(other.Post(), qxS_OK);
}

} // namespace qxsrSystemStorageTable_test
