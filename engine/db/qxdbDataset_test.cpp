// The engine's data set on the real server engine, through a test table
// whose engine cursor counts the calls of the cursor contract.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/db/qxdbChainTestSupport.h"
#include "engine/db/qxdbCountingCursor.h"
#include "engine/db/qxdbDatasetTestSupport.h"
#include "engine/db/qxdbDataset.h"
#include "engine/db/qxdbMemoField.h"
#include "engine/db/qxdbTestSupport.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdServerTestSupport.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/engine/qxsrServerRegistration.h"
#include "engine/server/engine/qxsrServerTestSupport.h"

namespace qxdbDataset_test {

using qxdb_test::codeOf;
using qxdb_test::messageOf;
using qxdb_test::TCountingCursor;
using qxdb_test::utf8;

using qxdb_test::DatasetTest;
using qxdb_test::TTestTable;

// With no record to change, Edit turns into an insert, so the following Post stores a new first
// row. The second session then reads the table, which shows that the row reached the server and
// not just this data set's own buffer.
TEST_F(DatasetTest, AnEmptyTableEndsAtOnceAndEditAppendsTheFirstRow) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    EXPECT_TRUE(table.Eof());
    EXPECT_TRUE(table.Bof());
    // With no record to read, every field must still answer, and answer null.
    for (int i = 0; i < table.FieldCount(); ++i)
        EXPECT_TRUE(table.Fields(i)->IsNull()) << utf8(table.Fields(i)->FieldName());
    table.Next();
    EXPECT_TRUE(table.Eof());
    table.Edit();
    EXPECT_EQ(table.State(), dsInsert);
    table.FieldByName(u"Name")->SetAsString(u"Łódź");
    table.Post();
    table.Close();

    TTestTable& other = Table(theirs.get());
    other.Open();
    EXPECT_EQ(Names(other), std::vector<std::string>{"Łódź"});
    // The walk in Names has just run off the end, but the last record stays current, so Id can
    // still be read. The test never set it: 1 is the first number the auto-increment gave out.
    EXPECT_EQ(other.FieldByName(u"Id")->AsInteger(), 1);
    EXPECT_EQ(other.RecordCount(), 1);
}

// The object registered with the database is not the data set but its cursor component, named
// after the data set with "_Cursor" added. Changes to the database therefore reach the data set
// through that component: its time-out, its closing and its removal.
TEST_F(DatasetTest, TheCursorComponentFollowsItsDatabase) {
    MakeTable();
    TTestTable& table = Table();
    table.SetName(u"karty");
    EXPECT_EQ(utf8(table.CursorComponent()->Name()), "karty_Cursor");
    ASSERT_EQ(mine->DataSetCount(), 1);
    EXPECT_EQ(mine->DataSets(0), table.CursorComponent());
    table.Open();
    // The call is made on the component, yet the message names the data set "karty". When the
    // database cannot be opened, further down, the message carries the component's name instead.
    EXPECT_EQ(messageOf([&] { table.CursorComponent()->SetDatabase(theirs.get()); }),
              "Orbelle: karty: Cannot perform this operation on an open dataset [no error code]");
    // Time-outs reach the open engine cursor at once.
    table.SetTimeout(1234);
    EXPECT_EQ(table.AbstractCursor()->Timeout(), 1234u);
    // A time-out of -1 means the data set has none of its own and takes the database's, so the
    // 4321 set on the database replaces 1234 in the cursor that is already open.
    table.SetTimeout(-1);
    mine->SetTimeout(4321);
    EXPECT_EQ(table.AbstractCursor()->Timeout(), 4321u);
    // Stopping the database closes the data set.
    mine->Close();
    EXPECT_FALSE(table.Active());
    // The link can be dropped now because closing the database has closed the data set; while it
    // was open the change was refused.
    table.SetDatabase(nullptr);
    EXPECT_EQ(mine->DataSetCount(), 0);
    EXPECT_EQ(messageOf([&] { table.Open(); }),
              "Orbelle: karty_Cursor: DataSet cannot open its database [no error code]");
}

// Every engine type a table can hold (all but the interval) keeps its value
// through post, close and reopen; the record revision is the server's.
TEST_F(DatasetTest, EveryFieldTypeSurvivesPostCloseAndReopen) {
    struct TColumn {
        const char16_t* name;
        TqxFieldType type;
        int32_t units;
        int32_t decimals;
        // An empty value marks a column the server fills itself, here the auto-increment and the
        // record revision. Such a column is not written, and after reopening it is only checked to
        // be not null.
        TqxVariant value;
    };
    // The values are picked to expose a wrong width or sign. Read as signed numbers, 200 would
    // come back as -56, 60000 as -5536 and 4000000000 as -294967296. 1.5, -2.25 and 3.125 are
    // exact in binary, so a single loses nothing. The bytes 1, 2, 0, 3 hold a zero in the middle,
    // which would cut the value short if its end were taken from a terminator.
    const std::vector<TColumn> columns = {
        {u"FBoolean", qxtBoolean, 0, 0, TqxVariant(true)},
        {u"FChar", qxtChar, 0, 0, TqxVariant(std::u16string(u"x"))},
        {u"FWideChar", qxtWideChar, 0, 0, TqxVariant(std::u16string(u"ż"))},
        {u"FByte", qxtByte, 0, 0, TqxVariant(200)},
        {u"FWord16", qxtWord16, 0, 0, TqxVariant(60000)},
        {u"FWord32", qxtWord32, 0, 0, TqxVariant(int64_t(4000000000))},
        {u"FInt8", qxtInt8, 0, 0, TqxVariant(-100)},
        {u"FInt16", qxtInt16, 0, 0, TqxVariant(-30000)},
        {u"FInt32", qxtInt32, 0, 0, TqxVariant(-2000000000)},
        {u"FInt64", qxtInt64, 0, 0, TqxVariant(int64_t(-9000000000000))},
        {u"FAutoInc", qxtAutoInc, 0, 0, TqxVariant()},
        {u"FSingle", qxtSingle, 0, 0, TqxVariant(1.5)},
        {u"FDouble", qxtDouble, 0, 0, TqxVariant(-2.25)},
        {u"FExtended", qxtExtended, 0, 0, TqxVariant(3.125)},
        {u"FCurrency", qxtCurrency, 0, 0, TqxVariant(12.34)},
        {u"FDate", qxtDate, 0, 0, TqxVariant(TqxDateTime{45000.0})},
        {u"FTime", qxtTime, 0, 0, TqxVariant(TqxDateTime{0.5})},
        {u"FDateTime", qxtDateTime, 0, 0, TqxVariant(TqxDateTime{45000.25})},
        {u"FBlob", qxtBlob, 0, 0, TqxVariant(TqxVariant::TBytes{1, 2, 0, 3})},
        {u"FMemo", qxtBlobMemo, 0, 0, TqxVariant(std::u16string(u"notatka"))},
        {u"FGraphic", qxtBlobGraphic, 0, 0, TqxVariant(TqxVariant::TBytes{9, 8})},
        {u"FBytes", qxtByteArray, 4, 0, TqxVariant(TqxVariant::TBytes{5, 6, 7, 8})},
        {u"FShort", qxtShortString, 20, 0, TqxVariant(std::u16string(u"krótki"))},
        {u"FNull", qxtNullString, 20, 0, TqxVariant(std::u16string(u"zerowy"))},
        {u"FWide", qxtWideString, 20, 0, TqxVariant(std::u16string(u"szeroki ąę"))},
        {u"FRev", qxtRecRev, 0, 0, TqxVariant()},
        {u"FGuid", qxtGuid, 0, 0,
         TqxVariant(std::u16string(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"))},
        {u"FBcd", qxtBCD, 10, 2, TqxVariant(12.5)},
        {u"FWideMemo", qxtBlobWideMemo, 0, 0, TqxVariant(std::u16string(u"szeroka ść"))},
        {u"FFmtBcd", qxtFmtBCD, 12, 3, TqxVariant(-7.125)},
    };
    TqxDataDictionary dictionary;
    for (const TColumn& column : columns)
        dictionary.FieldsDescriptor()->AddField(column.name, u"", column.type, column.units,
                                                column.decimals, false);
    // The columns include an auto-increment and several BLOB types, so the dictionary gets the
    // descriptor for each. The number and date table of the next test has neither kind and goes
    // without them.
    dictionary.EnsureAutoIncDescriptor();
    dictionary.EnsureBlobDescriptor();
    mine->CreateTable(true, u"Typy", u"", &dictionary, tsPersistent);

    TTestTable& table = Table(nullptr, u"Typy");
    table.Open();
    table.Append();
    for (const TColumn& column : columns)
        if (!column.value.IsEmpty())
            table.FieldByName(column.name)->SetValue(column.value);
    // The data set is in insert state here, so the refusal comes from the field itself. The failed
    // write leaves the insert going, and the Post below still succeeds.
    EXPECT_EQ(codeOf([&] { table.FieldByName(u"FRev")->SetAsInteger(5); }), qxeFieldReadOnly);
    table.Post();
    // The revision is kept from the first post so that the edit at the end of the test has
    // something to differ from.
    const int64_t revision = table.FieldByName(u"FRev")->AsLargeInt();
    table.Close();
    table.Open();
    ASSERT_FALSE(table.Eof());
    for (const TColumn& column : columns) {
        SCOPED_TRACE(utf8(column.name));
        TqxField* field = table.FieldByName(column.name);
        if (column.value.IsEmpty()) {
            EXPECT_FALSE(field->IsNull());
            continue;
        }
        // The comparison follows the kind of value: text as UTF-8, BLOBs and byte arrays byte by
        // byte. All the rest, the boolean and the dates included, are compared as doubles.
        if (column.value.IsString())
            EXPECT_EQ(utf8(field->AsString()), utf8(column.value.AsString()));
        else if (column.value.VarType() == TqxVarType::Bytes)
            EXPECT_EQ(field->AsVariant().AsBytes(), column.value.AsBytes());
        else
            EXPECT_DOUBLE_EQ(field->AsFloat(), column.value.AsDouble());
    }
    table.Edit();
    table.FieldByName(u"FInt32")->SetAsInteger(7);
    table.Post();
    // Only FInt32 was changed, yet the revision differs, so the server renews it on a post that
    // never touches the field.
    EXPECT_NE(table.FieldByName(u"FRev")->AsLargeInt(), revision);
}

// Integer and date-time fields read their value straight from the record of
// the data set's state: null gives 0 and Null, the old value of an edit
// comes from the record before it, the new one from the edited record.
TEST_F(DatasetTest, NumbersAndDatesReadFromTheRecordOfTheState) {
    struct TColumn {
        const char16_t* name;
        TqxFieldType type;
        // One double holds every test value exactly, from the integer -2000000000 to the date-time
        // 45000.25, so a single table of columns serves integers and dates alike.
        double value;
    };
    const TColumn columns[] = {
        {u"FInt8", qxtInt8, -100}, {u"FInt16", qxtInt16, -30000},
        {u"FWord16", qxtWord16, 60000}, {u"FInt32", qxtInt32, -2000000000},
        {u"FDate", qxtDate, 45000}, {u"FTime", qxtTime, 0.5},
        {u"FDateTime", qxtDateTime, 45000.25},
    };
    TqxDataDictionary dictionary;
    for (const TColumn& column : columns)
        dictionary.FieldsDescriptor()->AddField(column.name, u"", column.type, 0, 0, false);
    mine->CreateTable(true, u"Liczby", u"", &dictionary, tsPersistent);

    TTestTable& table = Table(nullptr, u"Liczby");
    table.Open();
    // Posting an untouched insert stores a record whose fields are all null. It serves twice: for
    // the reads of null just below and as the old record of the edit after them.
    table.Append();
    table.Post();
    for (const TColumn& column : columns) {
        SCOPED_TRACE(utf8(column.name));
        TqxField* field = table.FieldByName(column.name);
        EXPECT_TRUE(field->Value().IsNull());
        EXPECT_EQ(field->AsInteger(), 0);
        EXPECT_EQ(field->AsDateTime().days, 0.0);
    }
    table.Edit();
    // Date and time columns must be given a TqxDateTime. The integer branch would cut the fraction
    // off and turn the time 0.5 into 0.
    for (const TColumn& column : columns)
        table.FieldByName(column.name)->SetValue(column.type == qxtDate || column.type == qxtTime ||
                                                         column.type == qxtDateTime
                                                     ? TqxVariant(TqxDateTime{column.value})
                                                     : TqxVariant(int32_t(column.value)));
    // Nothing is posted yet, so both records exist side by side: OldValue still sees the null of
    // the stored record, while the plain reads give the value just set.
    for (const TColumn& column : columns) {
        SCOPED_TRACE(utf8(column.name));
        TqxField* field = table.FieldByName(column.name);
        EXPECT_TRUE(field->OldValue().IsNull());
        EXPECT_DOUBLE_EQ(field->AsFloat(), column.value);
        if (column.type == qxtDate || column.type == qxtTime || column.type == qxtDateTime)
            EXPECT_DOUBLE_EQ(field->AsDateTime().days, column.value);
        else
            EXPECT_EQ(field->AsInteger(), int32_t(column.value));
    }
    table.Post();
    table.Close();
    table.Open();
    for (const TColumn& column : columns) {
        SCOPED_TRACE(utf8(column.name));
        EXPECT_DOUBLE_EQ(table.FieldByName(column.name)->AsFloat(), column.value);
    }
    // Moving past the only record sets Eof but does not clear the record buffer, so the fields go
    // on showing the last record's values.
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(table.FieldByName(u"FInt32")->AsInteger(), -2000000000) << "the last record stays";
}

// Under optimistic locks a conflict comes to light only at Post, so another session can delete a
// record that is being edited. Without the option the edit holds a lock on the record, and the
// last part shows that lock keeping a rival out.
TEST_F(DatasetTest, OptimisticLocksAndPostAndEdit) {
    MakeTable(false, u"BezRev");
    MakeTable(true);
    AddRows({u"Adam", u"Ewa"});

    TTestTable& plain = Table(nullptr, u"BezRev");
    plain.SetOptions({dsoOptimisticLocks});
    plain.Open();
    plain.Append();
    plain.Post();
    // The missing revision field is noticed by Edit and no earlier: setting the option, opening,
    // appending and posting all go through on this table.
    EXPECT_EQ(messageOf([&] { plain.Edit(); }),
              "Orbelle: <unnamed TTestTable instance>: A RecRev field is required for optimistic "
              "locking [$3001/12289]");

    TTestTable& table = Table();
    table.SetOptions({dsoOptimisticLocks});
    table.Open();
    // This edit does not keep the other session from deleting the same record, which the next
    // lines rely on.
    table.Edit();
    table.FieldByName(u"Name")->SetAsString(u"Adam 2");
    TTestTable& other = Table(theirs.get());
    other.Open();
    other.Delete();
    EXPECT_EQ(codeOf([&] { table.Post(); }), qxeRecordDeletedByOther);
    // A failed Post leaves the data set in edit state with its changes, so the edit has to be
    // cancelled before the test goes on.
    EXPECT_EQ(table.State(), dsEdit);
    table.Cancel();
    // Deleting a record another session deleted already succeeds.
    table.Refresh();
    EXPECT_NO_THROW(table.Delete());

    // PostAndEdit keeps the new record locked and in edit state.
    TTestTable& locked = Table();
    locked.Open();
    locked.Append();
    locked.FieldByName(u"Name")->SetAsString(u"Zofia");
    locked.PostAndEdit();
    EXPECT_EQ(locked.State(), dsEdit);
    EXPECT_EQ(utf8(locked.FieldByName(u"Name")->AsString()), "Zofia");
    EXPECT_EQ(locked.IsRecordLocked(), lpYesByUs);
    TTestTable& rival = Table(theirs.get());
    // The rival's Edit is expected to fail on the lock, and the short time-out of 50 ms keeps the
    // test from waiting out a longer one.
    rival.SetTimeout(50);
    rival.Open();
    rival.Last();
    // The check makes sure the rival stands on the locked record; on any other record its Edit
    // would prove nothing about the lock.
    ASSERT_EQ(utf8(rival.FieldByName(u"Name")->AsString()), "Zofia");
    EXPECT_NE(codeOf([&] { rival.Edit(); }), 0u);
    // This Post, unlike PostAndEdit, ends the edit and gives the record lock back, which lets the
    // rival in.
    locked.Post();
    EXPECT_NO_THROW(rival.Edit());
    rival.Cancel();
}

// A BLOB stream splits a long read into calls of at most its chunk size. The counting cursor shows
// how many engine calls one Read takes, and the later parts show when a stream may be open at all.
TEST_F(DatasetTest, MemoFieldsTravelInChunks) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    table.Append();
    const std::string big(1000000, 'q');
    auto* note = dynamic_cast<TqxMemoField*>(table.FieldByName(u"Note"));
    ASSERT_NE(note, nullptr);
    note->SetAsAnsiString(big);
    auto* wide = dynamic_cast<TqxMemoField*>(table.FieldByName(u"Wide"));
    ASSERT_NE(wide, nullptr);
    EXPECT_TRUE(wide->IsWideMemo());
    wide->SetAsString(u"abc");
    table.Post();

    // The size of the stream is in bytes: the three characters of "abc" take two bytes each in a
    // wide memo, which gives 6.
    TqxBlobStreamPtr stream = table.CreateBlobStream(wide, bmRead);
    EXPECT_EQ(stream->Seek(int64_t(0), soFromEnd), 6);
    stream.reset();
    table.CloseBlob(wide);

    // The buffer is 10 bytes longer than the memo, so Read is asked for more than there is and
    // must return the memo's size, not the buffer's.
    std::vector<char> buffer(big.size() + 10);
    const struct {
        int32_t chunk;
        int calls;
    } cases[] = {{qxDefaultBlobChunkSize, 2}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        stream = table.CreateBlobStream(note, bmRead);
        static_cast<TqxBlobStream&>(*stream).SetChunkSize(c.chunk);
        // Earlier calls are forgotten first, so that the count covers this one Read alone.
        table.counting->calls.clear();
        EXPECT_EQ(stream->Read(buffer.data(), int32_t(buffer.size())), int32_t(big.size()));
        EXPECT_EQ(table.counting->Calls("BlobRead"), c.calls);
        stream.reset();
        table.CloseBlob(note);
        EXPECT_EQ(std::string(buffer.data(), big.size()), big);
    }
    // An empty text makes the memo null.
    table.Edit();
    wide->SetAsString(u"");
    EXPECT_TRUE(wide->IsNull());
    // The stream is kept in a variable outside the lambda, so it is still open after the
    // exception. The refused Post leaves the edit as it was, and the same Post succeeds once the
    // stream is released.
    EXPECT_EQ(messageOf([&] {
                  stream = table.CreateBlobStream(note, bmRead);
                  table.Post();
              }),
              "Orbelle: <unnamed TTestTable instance>: All BLOB streams must be freed before "
              "executing this operation [no error code]");
    stream.reset();
    table.Post();
    EXPECT_TRUE(table.FieldByName(u"Wide")->IsNull());
    // The Post above ended the edit, so a stream for writing is refused now, while one for reading
    // needs no edit state.
    EXPECT_EQ(messageOf([&] { table.CreateBlobStream(note, bmWrite); }),
              "Orbelle: <unnamed TTestTable instance> (FieldName: Note): The BLOB stream is "
              "being opened for read/write access but the DataSet is not being edited "
              "[no error code]");
    EXPECT_EQ(codeOf([&] { table.CreateBlobStream(nullptr, bmRead); }), qxeInvalidParameter);
    EXPECT_EQ(codeOf([&] { table.CreateBlobStream(table.FieldByName(u"Name"), bmRead); }),
              qxeNotABlob);
}

// A chunked BLOB read takes no snapshot: each chunk comes from the record as it is at that moment.
// If another session replaces the memo halfway, the result is a mix of both texts; if it deletes
// the record, the read ends early with a shorter count and no error.
TEST_F(DatasetTest, ABlobReadFollowsItsRecord) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    table.Append();
    table.FieldByName(u"Note")->SetAsAnsiString(std::string(3000, 'a'));
    table.Post();
    TTestTable& other = Table(theirs.get());
    other.Open();

    // The order of the cases matters. The first starts from 3000 letters a, reads 1000 of them,
    // then gets 2000 letters b from the replaced memo. It leaves 3000 letters b behind, so the
    // second case reads 1000 letters b before the record is gone.
    const struct {
        const char* name;
        bool deleteIt;
        std::string expected;
    } cases[] = {
        {"replaced", false, std::string(1000, 'a') + std::string(2000, 'b')},
        {"deleted", true, std::string(1000, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The data set takes up what the other session wrote in the case before; otherwise it
        // would still hold the older record.
        table.Refresh();
        TqxBlobStreamPtr stream = table.CreateBlobStream(table.FieldByName(u"Note"), bmRead);
        static_cast<TqxBlobStream&>(*stream).SetChunkSize(1000);
        int reads = 0;
        // The hook is called for each cursor call by name, and returning 0 lets the call go on.
        // The counter rises only for BlobRead, because the name is tested first. The other data
        // set has its own cursor, so its calls do not come back into this hook.
        table.counting->onCall = [&](const std::string& aName) -> uint32_t {
            if (aName != "BlobRead" || ++reads != 2)
                return 0;
            // Between the first and the second chunk another session
            // changes the record.
            other.Refresh();
            other.First();
            if (c.deleteIt) {
                other.Delete();
            } else {
                other.Edit();
                other.FieldByName(u"Note")->SetAsAnsiString(std::string(3000, 'b'));
                other.Post();
            }
            return 0;
        };
        std::string read(4000, '\0');
        const int32_t count = stream->Read(read.data(), int32_t(read.size()));
        // The hook refers to variables of this loop pass, so it is removed before they go out of
        // scope.
        table.counting->onCall = nullptr;
        read.resize(size_t(count));
        EXPECT_EQ(read.size(), c.expected.size());
        EXPECT_EQ(read, c.expected);
        stream.reset();
    }
}

TEST_F(DatasetTest, AddFileBlobReplacesTheBlob) {
    MakeTable();
    // The file is put into the database's folder, and the calls below pass its bare name only.
    std::ofstream(utf8(folder) + "/plik.txt", std::ios::binary) << "z pliku";
    TTestTable& table = Table();
    table.Open();
    table.Append();
    // The field needs a BLOB already, or there would be nothing to truncate and free when the
    // file's BLOB replaces it.
    table.FieldByName(u"Note")->SetAsAnsiString("stary");
    EXPECT_EQ(codeOf([&] { table.AddFileBlob(table.FieldByName(u"Name"), u"plik.txt"); }),
              qxeNotABlob);
    // The Ex form returns the error code, where AddFileBlob raises it as an exception.
    EXPECT_EQ(table.AddFileBlobEx(table.FieldByName(u"Note"), nullptr), qxeInvalidParameter);
    // The BLOB the field holds is cut to nothing and freed before the file's
    // takes its place.
    table.counting->calls.clear();
    std::vector<std::string> order;
    table.counting->onCall = [&](const std::string& aName) -> uint32_t {
        order.push_back(aName);
        return 0;
    };
    table.AddFileBlob(table.FieldByName(u"Note"), u"plik.txt");
    table.counting->onCall = nullptr;
    // The whole list is compared, so an extra cursor call fails the test just as a wrong order
    // does.
    EXPECT_EQ(order, (std::vector<std::string>{"BlobTruncate", "BlobFree", "BlobCreateFile"}));
    EXPECT_TRUE(table.FieldByName(u"Note")->Modified());
    table.Post();
    table.Close();
    table.Open();
    EXPECT_EQ(table.FieldByName(u"Note")->AsAnsiString(), "z pliku");
}

TEST_F(DatasetTest, KeyOfATwoFieldIndexShowsBothValues) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, true);
    dictionary.FieldsDescriptor()->AddField(u"Name", u"", qxtShortString, 20, 0, true);
    TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    auto& key = static_cast<TqxCompKeyDescriptor&>(
        *indices->AddIndex(u"ByBoth", 0, idNone, u"", &TqxCompKeyDescriptor::StaticClass())
             ->KeyDescriptor());
    // The key takes the fields by their index in the order they are added, Id and then Name. The
    // key field shows its parts in that order, so the record of 7 and Ala reads "7, Ala".
    key.Add(0);
    key.Add(1);
    mine->CreateTable(true, u"Klucze", u"", &dictionary, tsPersistent);
    TTestTable& table = Table(nullptr, u"Klucze");
    // The index name has to be set before Open, because the test table switches its cursor to the
    // index while opening.
    table.indexName = u"ByBoth";
    // The option adds the field _Key to the data set and is therefore set before Open; an open
    // data set refuses it.
    table.SetOptions({dsoAddKeyAsVariantField});
    table.Open();
    table.Append();
    table.FieldByName(u"Id")->SetAsInteger(7);
    table.FieldByName(u"Name")->SetAsString(u"Ala");
    table.Post();
    TqxField* keyField = table.FieldByName(u"_Key");
    ASSERT_NE(keyField, nullptr);
    EXPECT_EQ(utf8(keyField->AsString()), "7, Ala");
    EXPECT_TRUE(table.KeyAsVariant().IsArray());
}

TEST_F(DatasetTest, FlipOrderReversesEveryDirection) {
    MakeTable();
    AddRows({u"A", u"B", u"C"});
    TTestTable& table = Table();
    // The test reads RecNo, so record numbers are switched on before opening.
    table.SetOptions({dsoRecNoSupport});
    table.Open();
    table.First();
    const TqxBookmark a = table.GetBookmark();
    table.Next();
    const TqxBookmark b = table.GetBookmark();
    EXPECT_EQ(table.CompareBookmarks(a, b), -1);
    EXPECT_EQ(table.RecNo(), 2);
    // Both bookmarks were taken before the order was turned and stay usable after it. Only their
    // comparison changes sign: A against B gave -1 and now gives 1.
    table.SetFlipOrder(true);
    EXPECT_EQ(Names(table), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(Names(table, false), (std::vector<std::string>{"A", "B", "C"}));
    table.First();
    // Record numbers follow the order shown, not the stored one. Of the three rows C now has
    // number 1, and A, which was first, has number 3.
    EXPECT_EQ(table.RecNo(), 1);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    EXPECT_EQ(table.CompareBookmarks(a, b), 1);
    // An empty bookmark comes before a real one, and turning the order round does not reverse
    // this.
    EXPECT_EQ(table.CompareBookmarks({}, b), -1);
    table.GotoBookmark(a);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "A");
    EXPECT_EQ(table.RecNo(), 3);
    EXPECT_TRUE(table.BookmarkValid(b));
    EXPECT_EQ(codeOf([&] { table.GotoBookmark(TqxBookmark{1, 2}); }), qxeBookmarksDoNotMatch);
}

// A failing comparison is raised instead of being taken for an order.
TEST_F(DatasetTest, CompareBookmarksRaisesTheCursorsFailure) {
    MakeTable();
    AddRows({u"A", u"B"});
    TTestTable& table = Table();
    table.Open();
    const TqxBookmark a = table.GetBookmark();
    table.Next();
    const TqxBookmark b = table.GetBookmark();
    // A code other than 0 from the hook becomes the result of the cursor call, so the comparison
    // fails without a truly broken bookmark.
    table.counting->onCall = [](const std::string& aName) -> uint32_t {
        return aName == "CompareBookmarks" ? qxeBookmarksDoNotMatch : 0;
    };
    // Both orders are tried because flipping reverses the result of a comparison, and an error
    // must get through unchanged in either case.
    for (bool flip : {false, true}) {
        table.SetFlipOrder(flip);
        EXPECT_EQ(codeOf([&] { table.CompareBookmarks(a, b); }), qxeBookmarksDoNotMatch);
    }
    table.counting->onCall = nullptr;
}

TEST_F(DatasetTest, AFilteredReadRepeatsAfterTheFilterTimesOut) {
    MakeTable();
    AddRows({u"A", u"B", u"C"});
    // The test clock moves only when it is told to, so the time-outs below pass without any real
    // waiting.
    TqxTestClock clock;
    TTestTable& table = Table();
    table.Open();
    // A filter that passes only "C" and lets 600 ms pass on each record, so
    // every read of the 500 ms filter time-out ends after one record.
    struct TCookie {
        // The filter is a plain function without captures, so the clock and the field descriptors
        // it needs travel in the cookie.
        TqxTestClock* clock;
        TqxFieldsDescriptor* fields;
    } cookie{&clock, table.FieldsDescriptor()};
    TqxFilterID filter = 0;
    ASSERT_EQ(table.AbstractCursor()->FilterAddCallback(
                  &cookie,
                  [](void* aCookie, const uint8_t* aRecord) -> bool {
                      auto& self = *static_cast<TCookie*>(aCookie);
                      self.clock->Advance(600);
                      return self.fields->fsdGetFieldByIndexAsVariant(aRecord, 1).AsString() ==
                             u"C";
                  },
                  filter),
              0u);
    ASSERT_EQ(table.AbstractCursor()->FilterActivate(filter), 0u);
    // A and B are rejected and each costs 600 ms, which ends the read with a time-out. The data
    // set repeats the read until C passes, so First succeeds after several RecordGetNext calls.
    table.First();
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    EXPECT_GT(table.counting->Calls("RecordGetNext"), 1);

    int asked = 0;
    // Without a handler the data set goes on repeating by itself. With one it asks after a
    // time-out, and a cancel ends the read with the error at the first question.
    table.SetOnServerFilterTimeout([&](TqxDataset&, bool& aCancel) {
        ++asked;
        aCancel = true;
    });
    EXPECT_EQ(codeOf([&] { table.First(); }), qxeFilterTimedOut);
    EXPECT_EQ(asked, 1);
}

TEST_F(DatasetTest, OptionsStatesAndVersion) {
    MakeTable();
    AddRows({u"A", u"B"});
    TTestTable& table = Table();
    table.SetName(u"tabela");
    EXPECT_EQ(utf8(table.Version()), "4.0005 (Linux x86-64)");
    table.SetActiveRuntime(true);
    EXPECT_TRUE(table.Active());
    table.Edit();
    EXPECT_EQ(messageOf([&] { table.SetOptions({dsoOptimisticLocks}); }),
              "Orbelle: tabela: DataSet in editing mode [no error code]");
    // Only some options are tied to the edit state: record numbers can be switched on in the
    // middle of an edit, optimistic locks cannot.
    EXPECT_NO_THROW(table.SetOptions({dsoRecNoSupport}));
    table.Cancel();
    EXPECT_EQ(messageOf([&] {
                  table.SetOptions({dsoRecNoSupport, dsoAddKeyAsVariantField});
              }),
              "Orbelle: tabela: Cannot perform this operation on an open dataset [no error code]");
    // Field writes outside the edit states and on the record revision.
    EXPECT_EQ(messageOf([&] { table.FieldByName(u"Name")->SetAsString(u"X"); }),
              "Orbelle: tabela: DataSet not in editing mode [no error code]");
    // The count is already complete when its status is asked for. The task object belongs to the
    // caller, who frees it.
    TqxAbstractTaskInfo* task = nullptr;
    table.RecordCountAsync(task);
    ASSERT_NE(task, nullptr);
    bool completed = false;
    TqxTaskStatus status;
    EXPECT_EQ(task->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    TqxAbstractServerObject::Free(task);
    table.SetActiveRuntime(false);
    EXPECT_FALSE(table.Active());
}

// A unidirectional data set closed from its own scroll event only lets its
// window go.
TEST_F(DatasetTest, AUnidirectionalDataSetClosedFromItsScrollEventStaysOpen) {
    MakeTable();
    AddRows({u"A", u"B"});
    TTestTable& table = Table();
    table.SetUniDirectional(true);
    table.Open();
    bool closeNow = true;
    // The handler is attached after Open, and the flag lets the test choose whether it closes the
    // data set. Next sets off the scroll event, and the Close from inside it must leave the data
    // set active. With the flag off, the last Close comes from outside the event and takes effect.
    table.SetAfterScroll([&](TqxBaseDataSet& aDataSet) {
        if (closeNow)
            aDataSet.Close();
    });
    table.Next();
    EXPECT_TRUE(table.Active());
    closeNow = false;
    table.Close();
    EXPECT_FALSE(table.Active());
}

TEST_F(DatasetTest, InsertDefaultsApplyWhenTheInsertBegins) {
    TqxDataDictionary dictionary;
    TqxFieldDescriptor* field =
        dictionary.FieldsDescriptor()->AddField(u"Ile", u"", qxtInt32, 0, 0, false);
    auto* constant = static_cast<TqxConstDefaultValueDescriptor*>(field->AddDefaultValue());
    constant->SetDefaultValue(TqxVariant(int32_t(42)));
    // The default is applied on the client side, so 42 is in the field right after Append, before
    // anything is posted.
    constant->SetApplyAt({aaClient});
    mine->CreateTable(true, u"Domyslne", u"", &dictionary, tsPersistent);
    TTestTable& table = Table(nullptr, u"Domyslne");
    table.Open();
    table.Append();
    EXPECT_EQ(table.FieldByName(u"Ile")->AsInteger(), 42);
    // Cancel drops the new row together with its default, and the table is empty as before.
    table.Cancel();
    EXPECT_TRUE(table.Eof());
}

// When the session goes, the data set is closed and forgets it.
TEST_F(DatasetTest, SessionRemovalClosesTheDataSet) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    ASSERT_EQ(table.Session(), first.get());
    // Destroying the session takes its database along. The data set object itself lives on,
    // because the fixture owns it, and must no longer point to either of them.
    first.reset();
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Session(), nullptr);
    EXPECT_EQ(table.Database(), nullptr);
}

TEST_F(DatasetTest, PositionsCopiesLocksAndStreams) {
    MakeTable();
    MakeTable(true, u"Kopia");
    AddRows({u"A", u"B", u"C"});
    TTestTable& table = Table();
    table.Open();
    TTestTable& twin = Table();
    twin.Open();
    twin.Last();
    // The twin is a second data set on the same table in the same session, so its position can be
    // taken over. The data set of the other session is refused just below, although it is open on
    // the same table.
    table.GotoCurrent(&twin);
    EXPECT_EQ(utf8(table.FieldByName(u"Name")->AsString()), "C");
    TTestTable& foreign = Table(theirs.get());
    foreign.Open();
    EXPECT_EQ(codeOf([&] { table.GotoCurrent(&foreign); }), qxeCursorOfAnotherTable);

    TTestTable& copy = Table(nullptr, u"Kopia");
    copy.Open();
    // Source and target must belong to the same session; the next call makes the same copy from a
    // data set of the target's session.
    EXPECT_EQ(codeOf([&] { copy.CopyRecords(&foreign, true, 0); }), qxeDifferentSessions);
    copy.CopyRecords(&table, true, 0);
    EXPECT_EQ(Names(copy), (std::vector<std::string>{"A", "B", "C"}));
    copy.DeleteRecords();
    EXPECT_TRUE(copy.Eof());
    EXPECT_EQ(copy.RecordCount(), 0);

    // One lock is looked at from both sides: its owner sees it as its own, the other session as
    // another's.
    table.LockTable(qxltWriteLock);
    EXPECT_EQ(table.IsTableLocked(qxltWriteLock), lpYesByUs);
    EXPECT_EQ(foreign.IsTableLocked(qxltWriteLock), lpYesByAnother);
    table.UnlockTable(qxltWriteLock);
    EXPECT_EQ(table.IsTableLocked(qxltWriteLock), lpNotAtAll);

    // A named stream is stored with the table and not with the data set, so what this session
    // writes the other one reads. Once it is deleted, ReadStreamEx reports an error code other
    // than 0.
    TqxAnsiStringStream written("ustawienia");
    table.WriteStream(u"Opcje", written);
    TqxAnsiStringStream read;
    EXPECT_EQ(foreign.ReadStreamEx(u"Opcje", read), 0u);
    EXPECT_EQ(read.DataString(), "ustawienia");
    table.DeleteStream(u"Opcje");
    TqxAnsiStringStream gone;
    EXPECT_NE(foreign.ReadStreamEx(u"Opcje", gone), 0u);
}

TEST_F(DatasetTest, ProviderSupportGoesThroughTheDatabase) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    EXPECT_EQ(utf8(table.PSGetQuoteChar()), "\"");
    EXPECT_TRUE(table.PSIsSQLBased());
    EXPECT_TRUE(table.PSIsSQLSupported());
    EXPECT_FALSE(table.PSInTransaction());
    // The data set has no transaction of its own: the call starts one on its database, as the
    // check on the database shows.
    table.PSStartTransaction();
    EXPECT_TRUE(table.PSInTransaction());
    EXPECT_TRUE(mine->InTransaction());
    table.Append();
    table.Post();
    // The argument false rolls the transaction back, so the row just posted is gone, and after the
    // reset the table is empty again.
    table.PSEndTransaction(false);
    EXPECT_FALSE(table.PSInTransaction());
    table.PSReset();
    EXPECT_TRUE(table.Eof());
    const EqxDatabaseError error = EqxDatabaseError::qxcCreate(&table, qxeRecordDeletedByOther);
    const EqxUpdateError previous(u"poprzedni", 0, 77);
    // The update error takes its text and code from the database error. From the previous error it
    // takes the 77, which comes back as PreviousError.
    const std::unique_ptr<EqxUpdateError> update = table.PSGetUpdateException(error, &previous);
    ASSERT_NE(update, nullptr);
    EXPECT_NE(update->Message().find(error.Message()), std::u16string::npos);
    EXPECT_TRUE(update->Message() == error.Message()) << "the prefix shows once";
    EXPECT_EQ(update->PreviousError(), 77);
    EXPECT_EQ(update->UpdateErrorCode(), int(qxeRecordDeletedByOther));
}

// A data set named by alias opens the session's implicit database of it.
TEST_F(DatasetTest, AnAliasLinksTheSessionsImplicitDatabase) {
    MakeTable();
    first->AddAlias(u"karty", folder, false);
    TTestTable& table = Table();
    table.tableName = u"Karty";
    // The spaces round the alias are trimmed. Table() had already linked a database, and naming an
    // alias drops that link; no new one is made before Open.
    table.SetAliasName(u" karty ");
    EXPECT_EQ(utf8(table.AliasName()), "karty");
    EXPECT_EQ(table.CursorComponent()->Database(), nullptr);
    // The alias was added to this session, so the data set needs the session before Open can find
    // the implicit database.
    table.SetSession(first.get());
    table.Open();
    ASSERT_NE(table.Database(), nullptr);
    EXPECT_TRUE(table.Database()->Implicit());
    EXPECT_EQ(table.Database()->Session(), first.get());
    EXPECT_EQ(messageOf([&] { table.SetAliasName(u"inne"); }),
              "Orbelle: <unnamed TTestTable instance>: Cannot perform this operation on an open "
              "dataset [no error code]");
    table.Close();
    // A database and an alias exclude each other: linking a database explicitly clears the alias.
    table.SetDatabase(mine.get());
    EXPECT_EQ(utf8(table.AliasName()), "");
}

// A shorter text written over a longer one leaves zeros after its end in
// the table file, not the old text's tail; the file is read as bytes.
TEST_F(DatasetTest, AShorterTextLeavesZerosAfterItsEndInTheFile) {
    MakeTable();
    TTestTable& table = Table();
    table.Open();
    const std::u16string longName = u"Aaaaa-the-tail-of-a-forty-character-nam";
    ASSERT_EQ(longName.size(), 39u);
    table.Append();
    // The 39 characters and one more fill the field's 40 exactly, so every byte of it holds old
    // text before the shorter one is written.
    table.FieldByName(u"Name")->SetAsString(longName + u"e");
    table.Post();
    table.Edit();
    table.FieldByName(u"Name")->SetAsString(u"Abcde");
    table.Post();
    table.Close();
    // Both sessions let go of the table before its file is read directly from disk.
    mine->Close();
    theirs->Close();
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(utf8(folder)))
        if (entry.path().filename().string().starts_with("Karty")) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
    ASSERT_FALSE(bytes.empty());
    // The searched words lie behind the first five characters, the only ones "Abcde" overwrites,
    // so they would still be found if the rest of the field were left alone.
    EXPECT_EQ(bytes.find("the-tail-of"), std::string::npos) << "the old text can be read back";
    const size_t at = bytes.find("Abcde");
    ASSERT_NE(at, std::string::npos);
    // The new text takes 5 of the field's 40 bytes, and the 35 after it must all be zero.
    EXPECT_EQ(bytes.substr(at + 5, 35), std::string(35, '\0'));
}

} // namespace qxdbDataset_test
