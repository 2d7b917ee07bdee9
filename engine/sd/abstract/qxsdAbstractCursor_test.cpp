/*
 * Exercises a table cursor from the outside: each test declares fields in a dictionary or opens
 * plain cursors, then checks results against state that the test cursor exposes. Values travel as
 * variants into one record buffer and back. BLOB fields hold only a number there, which is the key
 * into the cursor's map of BLOB contents. Fields have to be added before the cursor is opened,
 * because the record is allocated for the layout of that moment. Later tests add filter engines,
 * call the cursor from a second thread while the first is inside it, and close cursors until their
 * database goes too.
 */
#include "engine/sd/abstract/qxsdAbstractCursor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdAbstractCursor_test {

// A cursor on a table whose fields the test adds; the table's locale gives
// text the code page 1250.
class Cursors : public TqxServerTest {
protected:
    Cursors() {
        dictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        database = OpenDatabase();
    }
    // A cursor over the fields added so far, with a record of their layout.
    TqxTestCursor* Open() {
        // Meant to be called once per test, after the last AddField: the fixture keeps one cursor
        // and one record, and the destructor releases only that pair.
        cursor = OpenCursor(database);
        record = cursor->RecordBufferAlloc();
        return cursor;
    }
    ~Cursors() override {
        // The record goes back to the cursor that allocated it. A test that opens its cursors
        // itself leaves this pointer null, so there is nothing to release.
        if (cursor)
            cursor->RecordBufferFree(record);
    }
    TqxFieldsDescriptor& Fields() { return *dictionary.FieldsDescriptor(); }
    // Reads the raw eight bytes of a BLOB field, bypassing the variant conversion, and decodes
    // them low byte first: 05 00 00 00 00 00 00 00 gives 5. A null field gives -1, which no stored
    // BLOB uses as its number.
    int64_t BlobNumber(int32_t aField) {
        bool isNull = true;
        uint8_t number[8] = {};
        Fields().GetRecordField(aField, record, isNull, number);
        return isNull ? -1 : int64_t(qxGetLE64(number));
    }
    // Goes through the cursor's conversion, so a BLOB field yields its contents here, where
    // BlobNumber yields the number.
    TqxVariant Get(int32_t aField) {
        TqxVariant value;
        cursor->acGetFieldAsVariant(record, aField, value);
        return value;
    }

    TqxTestDatabase* database = nullptr;
    TqxTestCursor* cursor = nullptr;
    uint8_t* record = nullptr;
};

// Spells out UTF-16 low byte first whatever the host's byte order, as wide memos are stored. For
// example, u"xyz" becomes the six bytes 78 00 79 00 7A 00.
std::string bytesOf(std::u16string_view aText) {
    std::string bytes;
    for (char16_t c : aText) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

TEST_F(Cursors, EveryFieldTypeIsReadAndWrittenAsAVariant) {
    struct Case {
        TqxFieldType type;
        int32_t units, decimals;
        TqxVariant value;
        std::string blob; // the BLOB's bytes, for BLOB fields
    };
    // A case's position doubles as its field number, so the order must match the order of the
    // AddField calls. The three-byte BLOB is built with an explicit length because a plain C
    // string would end at its zero byte. The single-precision case uses 0.5, which has an exact
    // binary form and so survives narrowing. The memo text expects one byte per character, the
    // wide memo two.
    const std::vector<Case> cases = {
        {qxtBoolean, 0, 0, TqxVariant(true), {}},
        {qxtChar, 0, 0, TqxVariant(u"ł"), {}},
        {qxtWideChar, 0, 0, TqxVariant(u"Ω"), {}},
        {qxtByte, 0, 0, TqxVariant(uint8_t(250)), {}},
        {qxtWord16, 0, 0, TqxVariant(uint16_t(65000)), {}},
        {qxtWord32, 0, 0, TqxVariant(int32_t(2000000000)), {}},
        {qxtInt8, 0, 0, TqxVariant(int8_t(-100)), {}},
        {qxtInt16, 0, 0, TqxVariant(int16_t(-30000)), {}},
        {qxtInt32, 0, 0, TqxVariant(int32_t(-2000000000)), {}},
        {qxtInt64, 0, 0, TqxVariant(int64_t(-9000000000000000000)), {}},
        {qxtAutoInc, 0, 0, TqxVariant(int32_t(17)), {}},
        {qxtSingle, 0, 0, TqxVariant(0.5), {}},
        {qxtDouble, 0, 0, TqxVariant(-1234.125), {}},
        {qxtExtended, 0, 0, TqxVariant(3.0e100), {}},
        {qxtCurrency, 0, 0, TqxVariant(TqxCurrency{-123456789}), {}},
        {qxtDate, 0, 0, TqxVariant(TqxDateTime{42064}), {}},
        {qxtTime, 0, 0, TqxVariant(TqxDateTime{0.75}), {}},
        {qxtDateTime, 0, 0, TqxVariant(TqxDateTime{42064.5}), {}},
        {qxtBlob, 0, 0, TqxVariant(TqxVariant::TBytes{1, 0, 255}), std::string("\x01\x00\xFF", 3)},
        {qxtBlobMemo, 0, 0, TqxVariant(u"Zażółć gęślą"),
         "\x5a\x61\xbf\xf3\xb3\xe6\x20\x67\xea\x9c\x6c\xb9"},
        {qxtBlobGraphic, 0, 0, TqxVariant(TqxVariant::TBytes{0x89, 'P', 'N', 'G'}), "\x89PNG"},
        {qxtByteArray, 3, 0, TqxVariant(TqxVariant::TBytes{9, 8, 7}), {}},
        {qxtShortString, 12, 0, TqxVariant(u"Zażółć"), {}},
        {qxtNullString, 12, 0, TqxVariant(u"gęślą"), {}},
        {qxtWideString, 12, 0, TqxVariant(u"jaźń ∑"), {}},
        {qxtRecRev, 0, 0, TqxVariant(int32_t(5)), {}},
        {qxtGuid, 0, 0, TqxVariant(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), {}},
        {qxtBCD, 10, 2, TqxVariant(TqxCurrency{1234500}), {}},
        {qxtBlobWideMemo, 0, 0, TqxVariant(u"jaźń ∑"), bytesOf(u"jaźń ∑")},
        {qxtFmtBCD, 12, 3, TqxVariant(StrToBcd(u"-98765.432")), {}},
    };
    // Every type a table accepts, once; an interval is none, and its value
    // has no variant form (an internal error).
    ASSERT_EQ(cases.size(), size_t(qxFieldTypeCount) - 1);
    // Each field is named after its type, and the lookup by name further down depends on that.
    for (const Case& c : cases)
        Fields().AddField(qxFieldTypeIdent(c.type), u"", c.type, c.units, c.decimals, false);
    // Added last, so the interval's number follows those of the cases and does not shift them.
    const int32_t interval =
        Fields().AddField(u"Interval", u"", qxtInterval, 0, 0, false)->Number();
    Open();
    EXPECT_THROW(cursor->acSetFieldFromVariant(record, interval, TqxVariant(1.5)),
                 EAssertionFailed);
    // All fields are written before any is read back, so a write that spilled into a neighbouring
    // field would show up in the second loop.
    for (size_t i = 0; i < cases.size(); ++i)
        cursor->acSetFieldFromVariant(record, int32_t(i), cases[i].value);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(u8(qxFieldTypeIdent(c.type)));
        const TqxVariant back = Get(int32_t(i));
        expectSameFieldValue(back, c.value);
        if (c.type == qxtBlobMemo || c.type == qxtBlobWideMemo) {
            EXPECT_EQ(back.VarType(), TqxVarType::UString) << "memos read as wide text";
        }
        if (qxIsBlobFieldType(c.type)) {
            // The number is taken from the record and looked up with at(), so a field left null or
            // pointing to no BLOB throws instead of passing.
            EXPECT_EQ(cursor->blobs.at(BlobNumber(int32_t(i))), c.blob) << "as stored";
        }
    }
    // One BLOB for each of the four BLOB cases; the refused interval write created none.
    EXPECT_EQ(cursor->blobs.size(), 4u);

    // The cursor answers filter engines for every field, BLOBs included.
    IqxFieldsAccess& access = *cursor;
    EXPECT_TRUE(access.CanReadBlobs());
    // The interval counts here as well: the cases cover one type fewer than qxFieldTypeCount, and
    // it makes up the difference.
    EXPECT_EQ(access.GetFieldCount(), qxFieldTypeCount);
    const int32_t memo = access.GetFieldFromName(u"QXTBLOBMEMO");
    EXPECT_EQ(u8(access.GetFieldByIndexAsVariant(record, memo).AsString()), "Zażółć gęślą");
    access.SetFieldFromVariant(record, memo, TqxVariant(u"nowy"));
    // The twelve stored bytes shrink to four, so nothing of the longer text may remain after the
    // new one.
    EXPECT_EQ(cursor->blobs.at(BlobNumber(memo)), "nowy");
    EXPECT_EQ(access.GetFieldDescriptor(memo)->GetUsedStorageCodePage(), 1250);
    EXPECT_EQ(access.GetSourceReserved(), 0);
    EXPECT_EQ(access.GetFirstFieldOffset(), 0);
}

TEST_F(Cursors, EmptyValuesDeleteTheBlobAndAnEmptyBlobReadsAsNull) {
    Fields().AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    Fields().AddField(u"Wide", u"", qxtBlobWideMemo, 0, 0, false);
    Fields().AddField(u"Data", u"", qxtBlob, 0, 0, false);
    Open();
    const TqxVariant text(u"abc");
    const TqxVariant bytes(TqxVariant::TBytes{1, 2, 3});
    struct Case {
        const char* name;
        int32_t field;
        // A reference to one of the two variants above, which outlive the table.
        const TqxVariant& before;
        TqxVariant value;
    };
    const Case cases[] = {
        {"Null on a memo", 0, text, TqxVariant::Null()},
        {"Empty on a memo", 0, text, TqxVariant()},
        {"empty text on a memo", 0, text, TqxVariant(u"")},
        {"empty text on a wide memo", 1, text, TqxVariant(u"")},
        {"Null on a BLOB", 2, bytes, TqxVariant::Null()},
        {"an empty array", 2, bytes, TqxVariant(TqxVariant::TBytes{})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursor->acSetFieldFromVariant(record, c.field, c.before);
        // The number has to be saved now, because the next write makes the field null and the
        // record no longer tells which BLOB it had.
        const int64_t blob = BlobNumber(c.field);
        // Proves that the first write created a BLOB; without it, the check that the BLOB is gone
        // would pass for nothing.
        ASSERT_GT(blob, 0);
        cursor->acSetFieldFromVariant(record, c.field, c.value);
        EXPECT_EQ(cursor->blobs.count(blob), 0u) << "the BLOB is deleted";
        EXPECT_EQ(BlobNumber(c.field), -1) << "the field is null";
        EXPECT_TRUE(Get(c.field).IsNull());
        EXPECT_TRUE(cursor->blobs.empty());
    }

    // A shorter text reuses the BLOB and cuts it to its own length.
    cursor->acSetFieldFromVariant(record, 1, TqxVariant(u"0123456789"));
    const int64_t wide = BlobNumber(1);
    cursor->acSetFieldFromVariant(record, 1, TqxVariant(u"xyz"));
    EXPECT_EQ(BlobNumber(1), wide);
    // Three characters of two bytes each; the longer text before it took 20 bytes.
    EXPECT_EQ(cursor->truncatedTo, 6u);
    EXPECT_EQ(cursor->blobs.at(wide), bytesOf(u"xyz"));

    // A BLOB of length 0 reads as Null, like a null field.
    int64_t empty = 0;
    // Created directly, since writing an empty value through a variant deletes the BLOB. Its
    // number is then put into the record by hand, giving a field that is not null but whose BLOB
    // has no bytes.
    ASSERT_EQ(cursor->BlobCreate(0, empty), 0u);
    uint8_t number[8];
    qxPutLE64(number, uint64_t(empty));
    Fields().SetRecordField(0, record, number);
    EXPECT_TRUE(Get(0).IsNull());
}

// A failing BLOB call raises its code; the record keeps what it had.
TEST_F(Cursors, AFailingBlobCallRaisesItsCode) {
    Fields().AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    Open();
    EXPECT_EQ(engineError([&] {
                  cursor->failBlobCreate = qxeTableReadOnly;
                  cursor->acSetFieldFromVariant(record, 0, TqxVariant(u"abc"));
              }).first,
              qxeTableReadOnly);
    EXPECT_EQ(BlobNumber(0), -1) << "still null";
    // Succeeds without resetting failBlobCreate, so an injected failure is spent by the call it
    // hits.
    cursor->acSetFieldFromVariant(record, 0, TqxVariant(u"abc"));
    struct Case {
        const char* name;
        // A pointer to member lets one loop choose which of the cursor's calls is to fail.
        uint32_t TqxTestCursor::*failure;
        uint32_t code;
    };
    const Case cases[] = {
        {"length", &TqxTestCursor::failBlobGetLength, qxeRecordDeleted},
        {"read", &TqxTestCursor::failBlobRead, qxeCorruptFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cursor->*c.failure = c.code;
        EXPECT_EQ(engineError([&] { Get(0); }).first, c.code);
        // The second read gets the whole text, so the failed one changed neither the record nor
        // the BLOB.
        EXPECT_EQ(u8(Get(0).AsString()), "abc");
    }
}

TEST_F(Cursors, ARecordBufferStartsWithEveryFieldNull) {
    Fields().AddField(u"Id", u"", qxtInt32, 0, 0, false);
    Fields().AddField(u"Name", u"", qxtShortString, 20, 0, false);
    Fields().AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    Open();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(Fields().IsRecordFieldNull(i, record));
    cursor->acSetFieldFromVariant(record, 0, TqxVariant(int32_t(7)));
    EXPECT_FALSE(Fields().IsRecordFieldNull(0, record));
    // Field 0 holds 7 at this point, so the null seen afterwards comes from the clearing and not
    // from the allocation.
    cursor->RecordBufferClear(record);
    EXPECT_TRUE(Fields().IsRecordFieldNull(0, record));
    // A null buffer is accepted and must not crash.
    cursor->RecordBufferClear(nullptr);
    // The 4 bytes after the record are the caller's too.
    record[Fields().GetRecordLength() + 3] = 1;
}

TEST_F(Cursors, FiltersAreAddedThroughTheCustomFormAndNamedByTheirEngine) {
    Fields().AddField(u"Id", u"", qxtInt32, 0, 0, false);
    Open();
    // Builds the condition Id = 5. The expression gives the field the number 1, while the record
    // calls below address the same field as 0.
    TqxCANExprBuilder builder;
    const TqxCANExpr expression = builder.Build(
        builder.Compare(qxcoEqual, false, 0, builder.Field(1, "Id"), builder.Int32Constant(5)));
    struct Case {
        const char* name;
        // Wraps four entry points with different parameters in one signature, so that the same
        // checks run on each.
        std::function<uint32_t(TqxFilterID&)> add;
        const char16_t* engineClass;
    };
    // Static, so the callback can use it without a capture; its address also serves as the cookie.
    static int calls = 0;
    const TqxFilterCallback callback = [](void* aCookie, const uint8_t* aRecord) {
        ++calls;
        // Matches only if the cookie comes back unchanged and a record is passed along.
        return aCookie == &calls && aRecord != nullptr;
    };
    const Case cases[] = {
        {"expression", [&](TqxFilterID& id) { return cursor->FilterAddExpression(expression, id); },
         u"TqxSimpleExpressionFilterEngine"},
        {"key expression",
         [&](TqxFilterID& id) { return cursor->KeyFilterAddExpression(expression, id); },
         u"TqxSimpleExpressionFilterEngine"},
        {"callback",
         [&](TqxFilterID& id) { return cursor->FilterAddCallback(&calls, callback, id); },
         u"TqxCallbackFilterEngine"},
        {"key callback",
         [&](TqxFilterID& id) { return cursor->KeyFilterAddCallback(&calls, callback, id); },
         u"TqxCallbackFilterEngine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TqxFilterID id = 0;
        ASSERT_EQ(c.add(id), 0u);
        TqxBaseFilterEngine& engine = *cursor->filters.back();
        EXPECT_EQ(id, engine.FilterID());
        EXPECT_NE(id, 0u);
        EXPECT_EQ(engine.ClassName(), c.engineClass);
        // The cast yields the pointer to the cursor's IqxFieldsSource part, which is what the
        // engine holds.
        EXPECT_EQ(engine.FieldsSource(), static_cast<IqxFieldsSource*>(cursor));

        cursor->failFilterAdd = qxeInvalidParameter;
        // Preset to a value other than zero, so the zero found afterwards must have been written
        // by the failing call.
        id = 99;
        EXPECT_EQ(c.add(id), qxeInvalidParameter);
        EXPECT_EQ(id, 0u);
        // Cleared so that the next case can add its filter.
        cursor->failFilterAdd = 0;
    }
    // The expression's engine reads the record through the cursor, in the
    // default code page.
    auto& simple = static_cast<TqxSimpleExpressionFilterEngine&>(*cursor->filters[0]);
    EXPECT_EQ(simple.CodePage(), qxDefaultCodePage());
    simple.SetActive(true);
    cursor->acSetFieldFromVariant(record, 0, TqxVariant(int32_t(5)));
    EXPECT_TRUE(simple.MatchesBuffer(record));
    cursor->acSetFieldFromVariant(record, 0, TqxVariant(int32_t(6)));
    EXPECT_FALSE(simple.MatchesBuffer(record));
    // Index 2 is the third case, the plain callback: the refused additions left no entries in the
    // list.
    auto& byCallback = *cursor->filters[2];
    byCallback.SetActive(true);
    EXPECT_TRUE(byCallback.MatchesBuffer(record));
    // Only the match just made reached the callback; adding the filters and evaluating the
    // expression did not.
    EXPECT_EQ(calls, 1);
}

// Direct operations take neither the lock nor a time-out: their callers
// hold both. Another thread is refused the public form of the same call.
TEST_F(Cursors, DirectOperationsTakeNoLock) {
    Fields().AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    Open();
    cursor->acSetFieldFromVariant(record, 0, TqxVariant(u"abc"));
    const int64_t blob = BlobNumber(0);
    // The first signal tells the other thread that this one is inside the cursor; the second keeps
    // this one there until both calls have been tried.
    TqxTestOneShot inside, tried;
    // directCode starts at 1, so the zero expected later must come from the call itself.
    uint32_t publicCode = 0, directCode = 1, length = 0;
    std::thread other([&] {
        ASSERT_TRUE(inside.Wait());
        publicCode = engineError([&] {
                         uint32_t ignored = 0;
                         cursor->BlobGetLength(0, blob, ignored, false);
                     }).first;
        directCode = cursor->sbcBlobGetLength(0, blob, length, false);
        tried.Set();
    });
    // Run holds the cursor for as long as the function it is given is running, which creates the
    // conflict the other thread meets.
    cursor->Run([&] {
        inside.Set();
        EXPECT_TRUE(tried.Wait());
        return 0u;
    });
    // The results are written by the other thread, so they may be read only after the join.
    other.join();
    EXPECT_EQ(publicCode, qxeIllegalReentry);
    EXPECT_EQ(directCode, 0u);
    EXPECT_EQ(length, 3u);

    // What the SQL cursor implements itself.
    EXPECT_FALSE(cursor->sacIsWrapper());
    EXPECT_EQ(cursor->OpenMode(), omReadOnly);
    EXPECT_EQ(u8(cursor->RootName()), "Cards");
    int closeRequests = 0;
    cursor->SetOnRequestClose([&](TqxSqlAbstractCursor& aSender) {
        EXPECT_EQ(&aSender, cursor);
        ++closeRequests;
    });
    cursor->OnRequestClose()(*cursor);
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(Cursors, NestedTransactionsAreNotOfferedByTheBase) {
    Open();
    // The inner handlers check the exception's class and rethrow the expected one, so
    // engineMessage can still take its code and text.
    const auto [code, text] = engineMessage([&] {
        try {
            cursor->RequestNestedTransactions();
        } catch (const ETestServerEngineException&) {
            throw; // the engine's own exception class
        } catch (...) {
            ADD_FAILURE() << "not the engine's exception class";
        }
    });
    EXPECT_EQ(code, qxeCapabilityNotSupported);
    EXPECT_EQ(text, "RequestNestedTransactions is not supported by TqxTestCursor");
}

// The SQL engine lets go of a database of its own while result cursors on it
// are open: the last of them frees it.
TEST_F(Cursors, TheLastCursorFreesADatabaseThatAskedForIt) {
    // Opened without the fixture's Open, so the fixture's own cursor stays null and its destructor
    // does not touch cursors freed here.
    TqxTestCursor* first = OpenCursor(database);
    TqxTestCursor* second = OpenCursor(database);
    // Cursors on one database are linked in the order they were opened.
    EXPECT_EQ(first->DatabaseNext(), second);
    EXPECT_EQ(second->DatabasePrev(), first);
    first->Free();
    EXPECT_EQ(engine->DatabaseCount(), 1) << "without asking";
    database->SetCursorAutoFree(true);
    // Brings the count back to two, so freeing the second cursor shows that the request takes
    // effect only with the last one.
    first = OpenCursor(database);
    second->Free();
    EXPECT_EQ(engine->DatabaseCount(), 1) << "one cursor left";
    // Closing the last cursor takes the database with it, so the database pointer must not be used
    // from here on.
    EXPECT_EQ(first->Close(), 0u);
    EXPECT_EQ(engine->DatabaseCount(), 0);
    EXPECT_EQ(engine->CursorCount(), 0);
    EXPECT_EQ(engine->TransContextCount(), 0);
}

} // namespace qxsdAbstractCursor_test
