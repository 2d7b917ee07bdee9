/*
 * Checks the cursor wrapper from both sides, through the IqxCursor operations that answer codes
 * and through the methods that raise, over a test cursor that refuses record operations. The
 * fixture sets up four fields, opens a database and hands a logging cursor to a wrapper, which
 * owns it from then on. Since record reads fail here, the tests look at what can still be
 * observed: answers, state changes, field values in the record buffer, the cursor's BLOB map and
 * its log of reads and lock releases. Exceptions go through one helper that turns them into a code
 * and a text to compare.
 */
#include "engine/sd/abstract/qxsrSystemStorage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

namespace qxsrSystemStorage_test {

// Fields of the test table.
constexpr int32_t kId = 0;    // Int32, required
// The positions follow the order of the AddField calls in the fixture's constructor; a field added
// or moved there must be moved here too.
constexpr int32_t kName = 1;  // ShortString of 20
constexpr int32_t kQuery = 2; // memo
constexpr int32_t kWide = 3;  // wide memo

// The contract's test cursor, whose record operations answer
// qxeCapabilityNotSupported, telling what the wrapper asked of it.
class TLoggingCursor : public TqxTestCursor {
public:
    using TqxTestCursor::TqxTestCursor;
    // Logged before the base answers, so a release that is refused still shows in the log.
    uint32_t RecordLockRelease(bool aAllLocks) override {
        calls.push_back(aAllLocks ? "release all" : "release");
        return TqxTestCursor::RecordLockRelease(aAllLocks);
    }
    // Only the write lock is told apart; a read under another lock type is logged as a plain
    // "get".
    uint32_t RecordGet(TqxLockType aLockType, uint8_t* aData) override {
        calls.push_back(aLockType == qxltWriteLock ? "get write" : "get");
        return TqxTestCursor::RecordGet(aLockType, aData);
    }

    // In call order and growing until a test clears it, so a test that compares the whole list
    // also proves that nothing else was logged.
    std::vector<std::string> calls;
};

// Holds one reference to the wrapper. The wrapper frees the cursor, so the cursor pointer is good
// only while the wrapper lives, and a test that releases the wrapper early has to put another in
// its place for the destructor.
class CursorWrapper : public TqxServerTest {
protected:
    CursorWrapper() {
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, true);
        fields.AddField(u"Name", u"", qxtShortString, 20, 0, false);
        fields.AddField(u"Query", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"Wide", u"", qxtBlobWideMemo, 0, 0, false);
        database = OpenDatabase();
        cursor = TqxAbstractServerObject::Create<TLoggingCursor>(database, 0u);
        // Without aDoFirst, because standing on the first record would raise over this cursor and
        // no wrapper would come out.
        wrapper = TqxInterfacedObject::Create<TqxsdCursorWrapper>(cursor, u"Log", false);
        wrapper->_AddRef();
    }
    // Runs before the base fixture is torn down, so the wrapper and its cursor go while the base's
    // objects still exist.
    ~CursorWrapper() override { wrapper->_Release(); }

    IqxCursor& Intf() { return *wrapper; }
    TqxFieldsDescriptor& Fields() { return *dictionary.FieldsDescriptor(); }

    TqxTestDatabase* database = nullptr;
    TLoggingCursor* cursor = nullptr;
    TqxsdCursorWrapper* wrapper = nullptr;
};

// The code and text of what aWork raised (0 and empty when nothing).
std::pair<uint32_t, std::u16string> raised(const std::function<void()>& aWork) {
    // Only EqxBaseException and what derives from it is caught; another exception passes on and
    // fails the test.
    try {
        aWork();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), e.GetErrorString()};
    }
    // State refusals also carry code 0, so a zero code alone does not show that nothing was
    // raised; the text tells the two apart.
    return {0, {}};
}

// The cases share one wrapper and depend on their order. Edit enters edit state, the refused Post
// and PostBuffer leave it there, and Cancel returns to browse although it answers an error. Only
// then can Insert succeed, and SetFieldByName after it. Moving or removing a case changes the
// state the later ones start from.
TEST_F(CursorWrapper, EveryInterfaceOperationAnswersACodeOverAFailingCursor) {
    // What cannot fail answers 0; what the cursor refuses, what is used in
    // the wrong state and what names no field answer qxE_UNEXPECTED.
    std::u16string text;
    int32_t number = 0;
    TqxWordBool flag = 0;
    // Starts at a value the failed count does not give, so the 0 expected at the end shows that
    // RecordCount wrote it.
    uint32_t count = 7;
    TqxVariant value;
    const struct {
        const char* name;
        std::function<int32_t()> call;
        int32_t code;
    } cases[] = {
        {"GetTableName", [&] { return Intf().GetTableName(text); }, qxS_OK},
        {"GetFieldCount", [&] { return Intf().GetFieldCount(number); }, qxS_OK},
        {"GetFieldIndex", [&] { return Intf().GetFieldIndex(u"nope", number); }, qxS_OK},
        {"GetFieldName", [&] { return Intf().GetFieldName(4, text); }, qxE_UNEXPECTED},
        {"Eof", [&] { return Intf().Eof(flag); }, qxS_OK},
        {"Bof", [&] { return Intf().Bof(flag); }, qxS_OK},
        {"First", [&] { return Intf().First(); }, qxE_UNEXPECTED},
        {"Last", [&] { return Intf().Last(); }, qxE_UNEXPECTED},
        // A failed read is the end, not an error.
        {"Next", [&] { return Intf().Next(); }, qxS_OK},
        {"Prior", [&] { return Intf().Prior(); }, qxS_OK},
        {"Post in browse state", [&] { return Intf().Post(); }, qxE_UNEXPECTED},
        {"PostBuffer in browse state", [&] { return Intf().PostBuffer(); }, qxE_UNEXPECTED},
        {"Cancel in browse state", [&] { return Intf().Cancel(); }, qxE_UNEXPECTED},
        {"Delete", [&] { return Intf().Delete(); }, qxE_UNEXPECTED},
        {"RecordCount", [&] { return Intf().RecordCount(count); }, qxS_OK},
        {"EmptyTable", [&] { return Intf().EmptyTable(); }, qxE_UNEXPECTED},
        {"GetFieldByName", [&] { return Intf().GetFieldByName(u"nope", value); }, qxE_UNEXPECTED},
        {"SetFieldByName in browse state",
         [&] { return Intf().SetFieldByName(u"Id", TqxVariant(1)); }, qxE_UNEXPECTED},
        {"GetFieldByIndex", [&] { return Intf().GetFieldByIndex(-1, value); }, qxE_UNEXPECTED},
        {"SetFieldByIndex in browse state",
         [&] { return Intf().SetFieldByIndex(0, TqxVariant(1)); }, qxE_UNEXPECTED},
        {"GetFieldType", [&] { return Intf().GetFieldType(4, number); }, qxE_UNEXPECTED},
        {"GetFieldLength", [&] { return Intf().GetFieldLength(-1, number); }, qxE_UNEXPECTED},
        {"GetFieldRequired", [&] { return Intf().GetFieldRequired(99, flag); }, qxE_UNEXPECTED},
        // The re-read under a write lock is not checked; EditBuffer reads
        // nothing.
        {"Edit", [&] { return Intf().Edit(); }, qxS_OK},
        {"Edit in edit state", [&] { return Intf().Edit(); }, qxE_UNEXPECTED},
        {"EditBuffer in edit state", [&] { return Intf().EditBuffer(); }, qxE_UNEXPECTED},
        {"Insert in edit state", [&] { return Intf().Insert(); }, qxE_UNEXPECTED},
        {"Post of the edit", [&] { return Intf().Post(); }, qxE_UNEXPECTED},
        {"PostBuffer of the edit", [&] { return Intf().PostBuffer(); }, qxE_UNEXPECTED},
        // The state is left, then the refused lock release answers.
        {"Cancel of the edit", [&] { return Intf().Cancel(); }, qxE_UNEXPECTED},
        {"Insert", [&] { return Intf().Insert(); }, qxS_OK},
        {"SetFieldByName", [&] { return Intf().SetFieldByName(u"ID", TqxVariant(5)); }, qxS_OK},
        {"Post of the insert", [&] { return Intf().Post(); }, qxE_UNEXPECTED},
        {"Cancel of the insert", [&] { return Intf().Cancel(); }, qxS_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t code = 0;
        // Checked apart from the code: if an exception got out, code would keep its 0 and look
        // like success for the cases that expect qxS_OK.
        EXPECT_NO_THROW(code = c.call());
        EXPECT_EQ(code, c.code);
    }
    EXPECT_EQ(wrapper->State(), qxdsBrowse);
    // The failed count leaves what the cursor gave, and the exception texts
    // are not kept.
    EXPECT_EQ(count, 0u);
    // Filled beforehand, so the empty text expected below must have been written by LastError.
    std::u16string lastError = u"x";
    EXPECT_EQ(wrapper->LastError(lastError), qxS_OK);
    EXPECT_EQ(lastError, u"");
}

TEST_F(CursorWrapper, StateTextsAndTheLockReleaseOnLeavingEditState) {
    const std::u16string already = u"Already in Insert or Edit mode";
    const std::u16string notEditing = u"Not in Insert or Edit mode";
    // State refusals raise with a text and no code, hence the fixed 0 and the comparison of the
    // text.
    const auto expect = [](const std::function<void()>& aWork, const std::u16string& aText) {
        const auto [code, text] = raised(aWork);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(text, aText);
    };
    expect([&] { wrapper->_Post(); }, notEditing);
    expect([&] { wrapper->_PostBuffer(); }, notEditing);
    expect([&] { wrapper->_Cancel(); }, notEditing);
    expect([&] { wrapper->_SetFieldByIndex(kId, TqxVariant(1)); }, notEditing);
    expect([&] { wrapper->SetBlobValue(u"Query", u"x"); }, notEditing);
    // From here the refusals are the opposite ones: a second insert or edit is turned down, and
    // the state must still be insert afterwards.
    wrapper->_Insert();
    expect([&] { wrapper->_Insert(); }, already);
    expect([&] { wrapper->_Edit(); }, already);
    expect([&] { wrapper->_EditBuffer(); }, already);
    EXPECT_EQ(wrapper->State(), qxdsInsert);
    // Leaving insert state releases nothing.
    wrapper->_Cancel();
    // One plain read is all the cursor saw so far. A refused _Edit that had got as far as its read
    // would have added "get write".
    EXPECT_EQ(cursor->calls, (std::vector<std::string>{"get"}));

    // Drops the read from the insert part, so the list compared at the end covers the edit part
    // alone.
    cursor->calls.clear();
    wrapper->_EditBuffer();
    EXPECT_EQ(wrapper->State(), qxdsEdit);
    // Every way out of edit state releases the record locks.
    EXPECT_NE(raised([&] { wrapper->_Next(); }).first, 0u);
    // The move raised, yet edit state is over: the state is left even when the lock release is
    // refused.
    EXPECT_EQ(wrapper->State(), qxdsBrowse);
    wrapper->_Edit();
    EXPECT_NE(raised([&] { wrapper->_Cancel(); }).first, 0u);
    // In order: the release by _Next, the write-lock read by _Edit, the release by _Cancel.
    // _EditBuffer adds no entry, as it keeps the buffer without reading.
    EXPECT_EQ(cursor->calls, (std::vector<std::string>{"release all", "get write", "release all"}));
}

// In browse state the same Delete answers qxE_UNEXPECTED over this cursor, so the qxS_OK here
// shows that the insert took the other path.
TEST_F(CursorWrapper, DeleteDuringAnInsertCancelsItAndDeletesNoStoredRecord) {
    ASSERT_EQ(Intf().Insert(), qxS_OK);
    // The cursor would refuse a record delete: none is asked for.
    EXPECT_EQ(Intf().Delete(), qxS_OK);
    EXPECT_EQ(wrapper->State(), qxdsBrowse);
}

TEST_F(CursorWrapper, FieldsByNameAndPosition) {
    int32_t number = 0;
    EXPECT_EQ(Intf().GetFieldCount(number), qxS_OK);
    EXPECT_EQ(number, 4);
    // Names match without regard to case, here "qUERY" for "Query".
    EXPECT_EQ(Intf().GetFieldIndex(u"qUERY", number), qxS_OK);
    EXPECT_EQ(number, kQuery);
    EXPECT_EQ(Intf().GetFieldIndex(u"Missing", number), qxS_OK);
    // An unknown name is not an error for GetFieldIndex: it answers qxS_OK, so callers must test
    // the index for -1.
    EXPECT_EQ(number, -1);
    std::u16string text;
    EXPECT_EQ(Intf().GetFieldName(kWide, text), qxS_OK);
    EXPECT_EQ(text, u"Wide");
    EXPECT_EQ(Intf().GetTableName(text), qxS_OK);
    EXPECT_EQ(text, u"Log");

    const struct {
        int32_t field;
        int32_t type;
        int32_t units;
        TqxWordBool required;
    } cases[] = {
        {kId, qxtInt32 + 100, Fields().Field(kId)->Units(), qxWordTrue},
        {kName, qxtShortString + 100, 20, qxWordFalse},
        {kWide, qxtBlobWideMemo + 100, Fields().Field(kWide)->Units(), qxWordFalse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // These start values differ from the expected answers; 1, for one, is neither qxWordTrue
        // (-1) nor qxWordFalse (0). An out parameter left unwritten therefore fails.
        int32_t type = 0, units = -5;
        TqxWordBool required = 1;
        EXPECT_EQ(Intf().GetFieldType(c.field, type), qxS_OK);
        EXPECT_EQ(Intf().GetFieldLength(c.field, units), qxS_OK);
        EXPECT_EQ(Intf().GetFieldRequired(c.field, required), qxS_OK);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(required, c.required);
    }

    // Fields can be set only in insert or edit state, and an insert gives a buffer of nulls
    // without a successful read.
    ASSERT_EQ(Intf().Insert(), qxS_OK);
    TqxVariant value;
    EXPECT_EQ(Intf().GetFieldByName(u"name", value), qxS_OK);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(Intf().SetFieldByName(u"name", TqxVariant(std::u16string(u"Żółw"))), qxS_OK);
    EXPECT_EQ(Intf().SetFieldByIndex(kId, TqxVariant(42)), qxS_OK);
    EXPECT_EQ(Intf().GetFieldByIndex(kName, value), qxS_OK);
    EXPECT_EQ(value.AsString(), u"Żółw");
    EXPECT_EQ(Intf().GetFieldByName(u"ID", value), qxS_OK);
    EXPECT_EQ(value.AsInteger(), 42);
    // Null and Empty make a field null again.
    EXPECT_EQ(Intf().SetFieldByIndex(kId, TqxVariant()), qxS_OK);
    EXPECT_EQ(Intf().GetFieldByIndex(kId, value), qxS_OK);
    EXPECT_TRUE(value.IsNull());
    // A new insert starts from a record of nulls.
    ASSERT_EQ(Intf().Cancel(), qxS_OK);
    ASSERT_EQ(Intf().Insert(), qxS_OK);
    EXPECT_EQ(Intf().GetFieldByIndex(kName, value), qxS_OK);
    EXPECT_TRUE(value.IsNull());
}

TEST_F(CursorWrapper, BlobTextsOfMemoAndWideMemo) {
    ASSERT_EQ(Intf().Insert(), qxS_OK);
    // The memo keeps its text in the default code page, so this round trip needs one that has the
    // Polish letters.
    const std::u16string polish = u"Zażółć gęślą jaźń";
    // The character beyond the 16-bit range takes two UTF-16 units, which makes 6 units in all and
    // 12 bytes in the BLOB.
    const std::u16string wide = u"Ω \U0001F600 ż";

    // An empty text on a record without a BLOB: the field null, nothing made.
    wrapper->SetBlobValue(u"query", u"");
    TqxVariant value;
    EXPECT_EQ(Intf().GetFieldByIndex(kQuery, value), qxS_OK);
    EXPECT_TRUE(value.IsNull());
    EXPECT_TRUE(cursor->blobs.empty());
    EXPECT_EQ(wrapper->GetBlob(u"Query"), u"");

    wrapper->SetBlobValue(u"Query", polish);
    wrapper->SetBlobValue(u"Wide", wide);
    // The test cursor numbers its BLOBs from 1 in the order they are made: 1 is the memo, 2 the
    // wide memo.
    ASSERT_EQ(cursor->blobs.size(), 2u);
    // The memo holds the default code page's bytes, the wide memo UTF-16.
    EXPECT_EQ(cursor->blobs.at(1), qxWideStringToString(polish));
    EXPECT_EQ(cursor->blobs.at(2).size(), wide.size() * 2);
    // The first letter is U+03A9, stored low byte first as A9 03.
    EXPECT_EQ(cursor->blobs.at(2).substr(0, 2), std::string("\xA9\x03", 2));
    EXPECT_EQ(wrapper->GetBlob(u"QUERY"), polish);
    EXPECT_EQ(wrapper->GetBlob(u"Wide"), wide);

    // A shorter text truncates the BLOB it rewrites; a longer one grows it.
    wrapper->SetBlobValue(u"Query", u"abc");
    // Three characters give 3 bytes; without the truncation the tail of the longer Polish text
    // would stay behind "abc".
    EXPECT_EQ(cursor->truncatedTo, 3u);
    EXPECT_EQ(wrapper->GetBlob(u"Query"), u"abc");
    wrapper->SetBlobValue(u"Query", u"abcdef");
    EXPECT_EQ(wrapper->GetBlob(u"Query"), u"abcdef");
    // Still two, so both rewrites went into the existing BLOB and made no new one.
    EXPECT_EQ(cursor->blobs.size(), 2u);

    // An empty text deletes the BLOB and makes the field null.
    wrapper->SetBlobValue(u"Query", u"");
    EXPECT_EQ(cursor->blobs.count(1), 0u);
    EXPECT_EQ(cursor->blobs.size(), 1u);
    EXPECT_EQ(wrapper->GetBlob(u"Query"), u"");
    EXPECT_EQ(Intf().GetFieldByIndex(kQuery, value), qxS_OK);
    EXPECT_TRUE(value.IsNull());
}

TEST_F(CursorWrapper, BlobAccessRefusals) {
    ASSERT_EQ(Intf().Insert(), qxS_OK);
    // Gives the integer field a value other than null or zero, so that reading it as a BLOB would
    // have a number to go by and only the type check stops it.
    ASSERT_EQ(Intf().SetFieldByIndex(kId, TqxVariant(7)), qxS_OK);
    const struct {
        const char* name;
        std::function<void()> work;
        uint32_t code;
    } cases[] = {
        {"read of no field", [&] { wrapper->GetBlob(u"Nope"); }, qxeInvalidFieldName},
        {"write of no field", [&] { wrapper->SetBlobValue(u"Nope", u"x"); }, qxeInvalidFieldName},
        // The integer's bytes are never taken for a BLOB number.
        {"read of an integer", [&] { wrapper->GetBlob(u"Id"); }, qxeInvalidFieldType},
        {"write of a text field", [&] { wrapper->SetBlobValue(u"Name", u"x"); },
         qxeInvalidFieldType},
        {"a refused BLOB",
         [&] {
             cursor->failBlobCreate = qxeTableFull;
             wrapper->SetBlobValue(u"Query", u"x");
         },
         qxeTableFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raised(c.work).first, c.code);
    }
    // The refused create left nothing behind. The refusal set in the last case must be used up by
    // now, since the next write has to create a BLOB.
    EXPECT_TRUE(cursor->blobs.empty());
    // A failing read raises the cursor's code.
    wrapper->SetBlobValue(u"Query", u"text");
    // Set after the write, because the read needs a stored BLOB to fail on; a null field would
    // just give an empty text.
    cursor->failBlobRead = qxeReadFailure;
    EXPECT_EQ(raised([&] { wrapper->GetBlob(u"Query"); }).first, qxeReadFailure);
}

TEST_F(CursorWrapper, ACursorThatCannotStandOnItsFirstRecordIsFreedWithTheRefusal) {
    TqxAbstractCursor* other = OpenCursor(database);
    ASSERT_NE(database->CursorsHead(), nullptr);
    // The fixture's cursor must leave the database's list first. Then only the other cursor is in
    // it, and an empty list after the refusal proves that the constructor freed that one.
    wrapper->_Release();
    wrapper = nullptr;
    cursor = nullptr;
    // With aDoFirst the constructor reads the first record; the refusal comes out with the
    // cursor's own code.
    EXPECT_EQ(
        raised([&] { TqxInterfacedObject::Create<TqxsdCursorWrapper>(other, u"Log", true); }).first,
        qxeCapabilityNotSupported);
    EXPECT_EQ(database->CursorsHead(), nullptr);
    // The fixture's wrapper is gone already.
    wrapper = TqxInterfacedObject::Create<TqxsdCursorWrapper>(OpenCursor(database), u"Log", false);
    // The reference that the fixture's destructor gives back. The cursor member stays null, so
    // nothing may use it after this point.
    wrapper->_AddRef();
}

} // namespace qxsrSystemStorage_test
