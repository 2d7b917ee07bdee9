// The table and field proxies on server tables: fields by position and
// name, moving, record ids, ranges, batch posting, BLOB reads and writes,
// read-only tables and swapped record buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"

namespace qxsqlServerTableProxy_test {

using namespace qxsql_proxy_test;

// "T": Id auto-increment, A, B, C integers with the index "ABC" on them,
// Nazwa text; "M": Id integer and a memo stored in code page 1250.
class TableProxy : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"T", [](TqxDataDictionary& d) {
            AddIdABCNazwa(d);
            AddIndex(d, u"ABC", {1, 2, 3});
        });
        Build(u"M", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"Id", u"", qxtInt32, 0, 0, true);
            TqxFieldDescriptor* memo = f.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
            memo->AddLocaleDescriptor()->SetOverrideStorageCodePage(1250);
            f.AddField(u"Dane", u"", qxtBlob, 0, 0, false);
            d.EnsureBlobDescriptor();
        });
    }
    // Inserts rows (A, B, C) into "T".
    void Fill(std::initializer_list<std::array<TqxVariant, 3>> aRows) {
        std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
        for (const auto& row : aRows) {
            t->Insert();
            for (int i = 0; i < 3; ++i)
                t->FieldC(1 + i)->SetValue(row[size_t(i)], false, false);
            ASSERT_EQ(t->Post(false), 0u);
        }
    }
    // The A values the table shows in its current index and range.
    static std::vector<int32_t> Scan(TqxSqlServerTableProxy& aTable, int aField = 1) {
        std::vector<int32_t> values;
        for (bool ok = aTable.First(); ok; ok = aTable.Next())
            values.push_back(
                aTable.FieldC(aField)->IsNull()
                    ? -1
                    : aTable.FieldC(aField)->GetValue(nullptr, false, qxtInt32, false).AsInteger());
        return values;
    }
};

TEST_F(TableProxy, FieldsByPositionAndName) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"t"));
    EXPECT_EQ(t->FName, u"T");
    ASSERT_EQ(t->FieldCount(), 5);
    EXPECT_EQ(t->FieldByName(u"nazwa"), t->FieldC(4));
    EXPECT_EQ(t->FieldByName(u"NAZWA"), t->FieldC(4));
    EXPECT_EQ(t->FieldByName(u"brak"), nullptr);
    for (int32_t bad : {-1, 5}) {
        try {
            t->FieldC(bad);
            FAIL() << bad;
        } catch (const ERangeError& e) {
            EXPECT_EQ(e.Message(), u"Field Index out of range (" + qxIntToStr(bad) + u")");
        }
    }
    // A second proxy of the same table shares the server table's name index.
    std::unique_ptr<TqxSqlServerTableProxy> u(Open(u"T"));
    TqxSqlFieldProxyListExtender* shared = qxSqlSharedFieldNameList(t.get());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(qxSqlSharedFieldNameList(u.get()), shared);
    EXPECT_EQ(shared->Find(u"c"), 3);
    EXPECT_EQ(u->FieldByName(u"c"), u->FieldC(3));
    // The auto-increment column reads as an unsigned 32-bit column.
    EXPECT_EQ(t->FieldC(0)->FType, qxtWord32);
    EXPECT_EQ(t->FieldC(0)->RealType(), qxtAutoInc);
    EXPECT_EQ(t->FieldC(4)->QualName(), u"T.Nazwa");
    EXPECT_EQ(t->VisibleFieldCount(), 5);
    EXPECT_EQ(t->FirstVisibleField(), t->FieldC(0));

    // A temporary result table has no shared index: the linear search finds
    // its names in any letter case.
    TqxSqlFieldDefList defs;
    defs.AddField(u"Kolumna", u"", qxtGuid, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> r(
        proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    EXPECT_EQ(qxSqlSharedFieldNameList(r.get()), nullptr);
    EXPECT_EQ(r->FieldByName(u"KOLUMNA"), r->FieldC(0));
    EXPECT_EQ(r->FieldC(0)->GetHashBufferSize(), 320);
}

TEST_F(TableProxy, MovingAndRecordIds) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    EXPECT_FALSE(t->First());
    EXPECT_TRUE(t->HasNoRecord());
    EXPECT_EQ(t->GetCurrentRecordID(), 0);
    EXPECT_TRUE(t->RangeIsEmpty());
    Fill({{int32_t(3), int32_t(0), int32_t(0)}, {int32_t(1), int32_t(0), int32_t(0)}});
    ASSERT_TRUE(t->First());
    const int64_t first = t->GetCurrentRecordID();
    EXPECT_NE(first, 0);
    ASSERT_TRUE(t->Last());
    const int64_t last = t->GetCurrentRecordID();
    EXPECT_NE(last, first);
    EXPECT_FALSE(t->Next());
    ASSERT_EQ(t->GetRecordByID(first, qxltNoLock), 0u);
    EXPECT_EQ(t->GetCurrentRecordID(), first);
    EXPECT_EQ(t->GetRecordCount(), 2u);
    // Iterating without copying hands the server's own record memory over.
    int seen = 0;
    t->Iterate([&](void*) { return ++seen < 5; }, nullptr, false, false);
    EXPECT_EQ(seen, 2);
    EXPECT_NE(t->RecordBuffer(), nullptr);
    EXPECT_TRUE(t->HasNoRecord());
}

TEST_F(TableProxy, RangesOnAThreeFieldIndex) {
    Fill({{int32_t(1), int32_t(1), int32_t(1)},
          {int32_t(1), int32_t(2), int32_t(1)},
          {int32_t(2), int32_t(1), int32_t(1)},
          {TqxVariant::Null(), int32_t(1), int32_t(1)},
          {int32_t(3), int32_t(3), int32_t(3)}});
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T", somReadOnly));
    ASSERT_EQ(t->GetCursor()->sbcSwitchToIndex(u"ABC", 0, false), 0u);
    ASSERT_EQ(t->GetSegments(), 3);
    // No low key, a two-field high key: everything up to (2, 1).
    t->SetRange({}, {int32_t(2), int32_t(1)}, 0, 2, true, true, 0);
    EXPECT_EQ(Scan(*t), (std::vector<int32_t>{-1, 1, 1, 2}));
    // A lone NULL stays the key of both sides.
    t->SetRange1(TqxVariant::Null());
    EXPECT_EQ(Scan(*t), (std::vector<int32_t>{-1}));
    t->SetRange1(int32_t(1));
    EXPECT_EQ(Scan(*t, 2), (std::vector<int32_t>{1, 2}));
    // A trailing NULL is dropped: one value per side.
    t->SetRange({int32_t(1), TqxVariant::Null()}, {int32_t(1), TqxVariant::Null()}, 1, 1, true,
                true, 0);
    EXPECT_EQ(Scan(*t, 2), (std::vector<int32_t>{1, 2}));
    // A value the key field cannot hold shortens its side instead of failing.
    t->SetRange({TqxVariant(u"x")}, {int32_t(1)}, 1, 1, true, true, 0);
    EXPECT_EQ(Scan(*t), (std::vector<int32_t>{-1, 1, 1}));
    t->ClearRange();
    EXPECT_EQ(Scan(*t).size(), 5u);
    // The read-only table took the key values while SetRange ran, but takes
    // no other write.
    EXPECT_THROW(t->FieldC(1)->SetValue(int32_t(5), false, false), EqxInternalSQLException);
}

// Values written into a record through the field proxies: a 32-bit integer
// into a 32-bit column, a double into a double column and a text into a
// zero-ended text column of a one-byte code page are written in place, every
// other pair by the general conversion. Each leaves the field's bytes the
// general way leaves (a shorter text over a longer one zeroes the rest) and
// the field not NULL; a text the column cannot hold, or that is too long,
// is refused as before, and cut only when asked.
TEST_F(TableProxy, ValuesWrittenIntoTheRecordKeepTheirBytesAndRefusals) {
    Build(u"V", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"I", u"", qxtInt32, 0, 0, false);
        f.AddField(u"D", u"", qxtDouble, 0, 0, false);
        f.AddField(u"S", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetOverrideStorageCodePage(1250);
        f.AddField(u"L", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetOverrideStorageCodePage(1252);
        f.AddField(u"R", u"", qxtNullString, 6, 0, false)
            ->AddLocaleDescriptor()
            ->SetOverrideStorageCodePage(1251);
        f.AddField(u"P", u"", qxtNullString, 6, 6, false)
            ->AddLocaleDescriptor()
            ->SetOverrideStorageCodePage(1250);
    });
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"V"));
    const auto bytesOf = [](std::initializer_list<int> aBytes) {
        std::string bytes;
        for (int b : aBytes)
            bytes += char(b);
        return bytes;
    };
    enum TAnswer { Stored, Refused10019, Refused };
    struct TCase {
        const char* name;
        int32_t field;
        TqxVariant value;
        bool truncate;
        TAnswer answer;
        std::string bytes; // the field's bytes, zeros after them
    };
    const TCase cases[] = {
        {"int32", 0, int32_t(7), false, Stored, bytesOf({7, 0, 0, 0})},
        {"smallest int32", 0, int32_t(INT32_MIN), false, Stored, bytesOf({0, 0, 0, 0x80})},
        {"int64 into int32", 0, int64_t(-2), false, Stored, bytesOf({0xFE, 0xFF, 0xFF, 0xFF})},
        {"int64 out of range", 0, int64_t(1) << 40, false, Refused, ""},
        {"text into int32", 0, TqxVariant(u"12"), false, Stored, bytesOf({12, 0, 0, 0})},
        {"double", 1, 0.25, false, Stored, bytesOf({0, 0, 0, 0, 0, 0, 0xD0, 0x3F})},
        {"negative zero", 1, -0.0, false, Stored, bytesOf({0, 0, 0, 0, 0, 0, 0, 0x80})},
        {"int32 into double", 1, int32_t(-1), false, Stored,
         bytesOf({0, 0, 0, 0, 0, 0, 0xF0, 0xBF})},
        {"text", 2, TqxVariant(u"abc"), false, Stored, "abc"},
        {"Polish text", 2, TqxVariant(u"Łódź"), false, Stored, bytesOf({0xA3, 0xF3, 'd', 0x9F})},
        {"empty text", 2, TqxVariant(u""), false, Stored, ""},
        {"text filling the field", 2, TqxVariant(u"sześć!"), false, Stored,
         bytesOf({'s', 'z', 'e', 0x9C, 0xE6, '!'})},
        {"trailing blanks kept", 2, TqxVariant(u"ab  "), false, Stored, "ab  "},
        {"text too long", 2, TqxVariant(u"siedem7"), false, Refused, ""},
        {"text too long, cut", 2, TqxVariant(u"siedem7"), true, Stored, "siedem"},
        {"a NUL", 2, TqxVariant(std::u16string(u"a\0b", 3)), false, Refused10019, ""},
        {"a letter the code page lacks", 2, TqxVariant(u"Привет"), false, Refused10019, ""},
        {"a lone surrogate", 2, TqxVariant(std::u16string(1, char16_t(0xD800))), false,
         Refused10019, ""},
        {"code page 1252", 3, TqxVariant(u"café"), false, Stored, bytesOf({'c', 'a', 'f', 0xE9})},
        {"Polish letter in 1252", 3, TqxVariant(u"ż"), false, Refused10019, ""},
        {"code page 1251", 4, TqxVariant(u"Привет"), false, Stored,
         bytesOf({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})},
        {"padded column trims", 5, TqxVariant(u"ab  "), false, Stored, "ab"},
        {"int32 into text", 2, int32_t(42), false, Stored, "42"},
    };
    // What each field holds before: a longer value that must leave nothing.
    const TqxVariant before[] = {int32_t(-1), 1e300, TqxVariant(u"zzzzzz"),
                                 TqxVariant(u"zzzzzz"), TqxVariant(u"zzzzzz"),
                                 TqxVariant(u"zzzzzz")};
    t->Insert();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TqxSqlServerFieldProxy* field = t->FieldC(c.field);
        ASSERT_TRUE(field->SetValue(before[c.field], false, true));
        const std::string old(reinterpret_cast<const char*>(field->GetFieldBuffer()),
                              size_t(field->Descriptor()->Length()));
        try {
            EXPECT_TRUE(field->SetValue(c.value, c.truncate, true));
            ASSERT_EQ(c.answer, Stored);
        } catch (const EqxBaseException& e) {
            ASSERT_NE(c.answer, Stored);
            if (c.answer == Refused10019) {
                EXPECT_EQ(e.GetErrorCode(), uint32_t(qxeTranslateOutOfBounds));
                // Refused before anything was written.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(field->GetFieldBuffer()),
                                      size_t(field->Descriptor()->Length())),
                          old);
            }
            continue;
        }
        EXPECT_FALSE(field->IsNull());
        std::string expected = c.bytes;
        expected.resize(size_t(field->Descriptor()->Length()), '\0');
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field->GetFieldBuffer()),
                              size_t(field->Descriptor()->Length())),
                  expected);
    }
}

// A table cursor that writes down what SetRange hands to the server.
class TRangeCursor : public TqxServerTableCursor {
    QX_CLASS(TRangeCursor, TqxServerTableCursor)
public:
    using TqxServerTableCursor::TqxServerTableCursor;
    uint32_t sbcRangeSet(int32_t aFieldCount1, int32_t aPartialLen1, bool aDirectKey1,
                         const uint8_t* aKeyData1, bool aKeyIncl1, int32_t aFieldCount2,
                         int32_t aPartialLen2, bool aDirectKey2, const uint8_t* aKeyData2,
                         bool aKeyIncl2) override {
        counts = {aFieldCount1, aFieldCount2};
        keys = {aKeyData1 != nullptr, aKeyData2 != nullptr};
        return TqxServerTableCursor::sbcRangeSet(aFieldCount1, aPartialLen1, aDirectKey1, aKeyData1,
                                                 aKeyIncl1, aFieldCount2, aPartialLen2, aDirectKey2,
                                                 aKeyData2, aKeyIncl2);
    }
    std::pair<int32_t, int32_t> counts{-1, -1};
    std::pair<bool, bool> keys{false, false};
};

TEST_F(TableProxy, SetRangeCountsAndKeysGivenToTheServer) {
    std::unique_ptr<TqxSqlServerTableProxy> plain(Open(u"T", somReadOnly));
    auto& table = static_cast<TqxServerTableCursor*>(plain->GetCursor())->Table();
    auto* cursor = TqxAbstractServerObject::Create<TRangeCursor>(database, &table, 0u, omReadOnly,
                                                                 smShared, false);
    TqxSqlServerTableProxy t(nullptr, proxy, cursor, u"T", u"", somReadOnly);
    ASSERT_EQ(cursor->sbcSwitchToIndex(u"ABC", 0, false), 0u);
    const std::vector<TqxVariant> three = {int32_t(1), int32_t(2), int32_t(3)};
    t.SetRange(three, three, 0, 2, true, true, 0);
    EXPECT_EQ(cursor->counts, (std::pair<int32_t, int32_t>{0, 2}));
    EXPECT_EQ(cursor->keys, (std::pair<bool, bool>{false, true}));
    // With a partial length one more value is written per side; the counts
    // stay.
    t.SetRange(three, three, 0, 2, true, true, 3);
    EXPECT_EQ(cursor->counts, (std::pair<int32_t, int32_t>{0, 2}));
    EXPECT_EQ(cursor->keys, (std::pair<bool, bool>{true, true}));
    // Counts above the index's key fields are cut to them.
    t.SetRange(three, three, 5, 5, true, true, 0);
    EXPECT_EQ(cursor->counts, (std::pair<int32_t, int32_t>{3, 3}));
    // A lone NULL is a key; a lone unassigned value is not.
    t.SetRange1(TqxVariant::Null());
    EXPECT_EQ(cursor->keys, (std::pair<bool, bool>{true, true}));
    t.SetRange({TqxVariant::Null()}, {TqxVariant()}, 1, 1, true, true, 0);
    EXPECT_EQ(cursor->keys, (std::pair<bool, bool>{true, false}));
}

TEST_F(TableProxy, BatchPostingFlushesEvery512Records) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        t->Empty();
        t->BeginBatchPostMode();
        EXPECT_THROW(t->BeginBatchPostMode(), EqxInternalSQLException);
        for (int i = 0; i < 1025; ++i) {
            t->Insert();
            t->FieldC(1)->SetValue(int32_t(i), false, false);
            ASSERT_EQ(t->Post(false), 0u);
            if (i == 512) {
                EXPECT_EQ(Count(u"T"), 512u) << "the first 512 went before the 513th";
            }
        }
        EXPECT_EQ(Count(u"T"), 1024u);
        EXPECT_EQ(t->BatchPostPending(), 1);
        t->EndBatchPostMode(cancel);
        EXPECT_EQ(Count(u"T"), cancel ? 1024u : 1025u);
        EXPECT_THROW(t->EndBatchPostMode(false), EqxInternalSQLException);
    }
}

// A first batch held back (HoldFirstBatch) is written whole once past its
// rows or its bytes, where these exceed the usual batch of 512; the batches
// after it are the usual size, and every row is written in the end. Rows
// held back are taken whole by TakeBatchRows, the table left empty.
TEST_F(TableProxy, AHeldBackFirstBatchGoesOncePastItsLimits) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    const int64_t row = t->RecordLen() + 4;
    struct Case {
        int32_t rows;
        int64_t bytes;
        uint32_t firstBatch;
    };
    const Case cases[] = {
        {0, 0, 512},                   // none held back
        {300, 1 << 20, 512},           // less than a batch
        {1024, 1 << 20, 1024},         // by rows
        {1024, 600 * row, 600},        // by bytes: 600 rows fill them
        {1024, 600 * row - 1, 599},    // one byte short of 600 rows
    };
    const int32_t posted = 1600;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.bytes) + " bytes");
        t->Empty();
        t->BeginBatchPostMode();
        if (c.rows > 0)
            t->HoldFirstBatch(c.rows, c.bytes);
        int32_t firstWrite = -1;
        for (int32_t i = 0; i < posted; ++i) {
            t->Insert();
            t->FieldC(1)->SetValue(i, false, false);
            ASSERT_EQ(t->Post(false), 0u);
            if (firstWrite < 0 && i > 0 && t->BatchPostPending() == 1) {
                firstWrite = i;
                EXPECT_EQ(Count(u"T"), c.firstBatch);
            }
        }
        EXPECT_EQ(firstWrite, int32_t(c.firstBatch));
        EXPECT_EQ(t->BatchPostPending(), int32_t((posted - c.firstBatch - 1) % 512 + 1));
        t->EndBatchPostMode(false);
        EXPECT_EQ(Count(u"T"), uint32_t(posted));
    }
    t->Empty();
    t->BeginBatchPostMode();
    t->HoldFirstBatch(1024, 1 << 20);
    for (int32_t i = 0; i < 1000; ++i) {
        t->Insert();
        t->FieldC(1)->SetValue(i, false, false);
        ASSERT_EQ(t->Post(false), 0u);
    }
    std::unique_ptr<TqxMemoryStream> rows;
    ASSERT_TRUE(t->TakeBatchRows(1024, 1 << 20, rows));
    t->EndBatchPostMode(false);
    EXPECT_EQ(Count(u"T"), 0u);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->Size(), 8 + 1000 * row);
    int32_t count = 0;
    std::memcpy(&count, rows->Memory() + 4, 4);
    EXPECT_EQ(count, 1000);
}

TEST_F(TableProxy, ATableWithABlobFieldPostsEachRecordAtOnce) {
    std::unique_ptr<TqxSqlServerTableProxy> m(Open(u"M"));
    m->BeginBatchPostMode();
    m->Insert();
    m->FieldC(0)->SetValue(int32_t(1), false, false);
    ASSERT_EQ(m->Post(false), 0u);
    EXPECT_EQ(Count(u"M"), 1u);
    // Id is required: the insert error comes from Post itself.
    m->Insert();
    EXPECT_THROW(m->Post(false), EqxSqlDatabaseProxyException);
    EXPECT_NE(m->Post(true), 0u);
    m->EndBatchPostMode(false);
    EXPECT_EQ(Count(u"M"), 1u);
}

TEST_F(TableProxy, PostRemembersTheAutoIncrementValue) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    t->Insert();
    ASSERT_EQ(t->Post(false), 0u);
    t->Insert();
    ASSERT_EQ(t->Post(false), 0u);
    EXPECT_EQ(proxy->sdpLastAutoInc, 2u);
    EXPECT_EQ(database->LastAutoInc(), 2u);
    EXPECT_EQ(proxy->LastAutoincValue().AsInteger(), 2);
}

TEST_F(TableProxy, BlobWritesAndReads) {
    std::unique_ptr<TqxSqlServerTableProxy> m(Open(u"M"));
    TqxSqlServerFieldProxy* memo = m->FieldC(1);
    TqxSqlServerFieldProxy* data = m->FieldC(2);
    m->Insert();
    m->FieldC(0)->SetValue(int32_t(1), false, false);
    // A memo is stored in its code page 1250 and read back decoded.
    EXPECT_TRUE(memo->SetValue(TqxVariant(u"Zażółć gęślą jaźń"), false, false));
    const int64_t memoBlob = memo->GetBLOBNo();
    ASSERT_NE(memoBlob, 0);
    TqxMemoryStream raw;
    uint32_t length = 0;
    ASSERT_EQ(m->GetCursor()->sbcBlobGetLength(1, memoBlob, length, false), 0u);
    ASSERT_EQ(m->GetCursor()->sbcBlobRead(1, memoBlob, 0, length, raw, false), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.Memory()), size_t(raw.Size())),
              "Za\xbf\xf3\xb3\xe6 g\xea\x9cl\xb9 ja\x9f\xf1");
    EXPECT_EQ(memo->GetValue(nullptr, false, qxtBlobMemo, false).AsString(), u"Zażółć gęślą jaźń");
    EXPECT_FALSE(memo->GetIsBlobRef());
    // 10 bytes over 100 truncate the BLOB.
    ASSERT_TRUE(data->SetValue(TqxVariant(TqxVariant::TBytes(100, 7)), false, false));
    const int64_t blob = data->GetBLOBNo();
    ASSERT_TRUE(data->SetValue(TqxVariant(TqxVariant::TBytes(10, 9)), false, false));
    EXPECT_EQ(data->GetBLOBNo(), blob);
    ASSERT_EQ(m->GetCursor()->sbcBlobGetLength(2, blob, length, false), 0u);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(data->GetValue(nullptr, false, qxtBlob, false).AsBytes(), TqxVariant::TBytes(10, 9));
    ASSERT_EQ(m->Post(false), 0u);
    // An empty text deletes the BLOB and nulls the field; so does NULL.
    EXPECT_TRUE(memo->SetValue(TqxVariant(u""), false, false));
    EXPECT_TRUE(memo->IsNull());
    EXPECT_NE(m->GetCursor()->sbcBlobGetLength(1, memoBlob, length, false), 0u);
    EXPECT_FALSE(data->SetValue(TqxVariant::Null(), false, false));
    EXPECT_TRUE(data->IsNull());
    EXPECT_TRUE(data->GetValue(nullptr, false, qxtBlob, false).IsNull());
}

// Values longer than the slices BLOBs are copied in come back whole: a
// memo in its code page (a surrogate pair across the first cut is one
// character, one "?"), a byte array and a wide memo; a shorter value
// written over a long one leaves no tail of it.
TEST_F(TableProxy, ValuesOfSeveralSlicesComeBackWhole) {
    Build(u"L", [](TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false)
            ->AddLocaleDescriptor()
            ->SetOverrideStorageCodePage(1250);
        f.AddField(u"Dane", u"", qxtBlob, 0, 0, false);
        f.AddField(u"Szeroki", u"", qxtBlobWideMemo, 0, 0, false);
        d.EnsureBlobDescriptor();
    });
    constexpr size_t kSlice = size_t(4) << 20;
    std::u16string memo;
    for (const std::u16string_view word = u"Zażółć gęślą jaźń "; memo.size() < 2 * kSlice + 5;)
        memo += word;
    memo[kSlice - 1] = u'\xD83D';
    memo[kSlice] = u'\xDE00';
    std::u16string memoRead = memo;
    memoRead.replace(kSlice - 1, 2, u"?");
    TqxVariant::TBytes bytes(2 * kSlice + 3);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 % 251);
    std::u16string wide(kSlice / 2 * 3 + 1, u'ą');
    wide[kSlice / 2 - 1] = u'\xD83D';
    wide[kSlice / 2] = u'\xDE00';
    const struct {
        const char* what;
        int32_t field;
        TqxVariant value;
        TqxVariant read;
    } cases[] = {
        {"a memo", 0, TqxVariant(memo), TqxVariant(memoRead)},
        {"a shorter memo over it", 0, TqxVariant(memo.substr(0, kSlice + 10)),
         TqxVariant(memoRead.substr(0, kSlice + 9))},
        {"a byte array", 1, TqxVariant(bytes), TqxVariant(bytes)},
        {"a shorter byte array over it", 1, TqxVariant(TqxVariant::TBytes(kSlice + 1, 5)),
         TqxVariant(TqxVariant::TBytes(kSlice + 1, 5))},
        {"a wide memo", 2, TqxVariant(wide), TqxVariant(wide)},
    };
    std::unique_ptr<TqxSqlServerTableProxy> l(Open(u"L"));
    l->Insert();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TqxSqlServerFieldProxy* field = l->FieldC(c.field);
        ASSERT_TRUE(field->SetValue(c.value, false, false));
        EXPECT_TRUE(field->GetValue(nullptr, false, field->RealType(), false) == c.read);
    }
    EXPECT_EQ(l->Post(false), 0u);
}

TEST_F(TableProxy, FailingBlobWritesAreReportedNotDropped) {
    {
        std::unique_ptr<TqxSqlServerTableProxy> m(Open(u"M"));
        m->Insert();
        m->FieldC(0)->SetValue(int32_t(1), false, false);
        m->FieldC(2)->SetValue(TqxVariant(TqxVariant::TBytes(100, 7)), false, false);
        ASSERT_EQ(m->Post(false), 0u);
    }
    // A read-only table whose record was read into a buffer of the caller's:
    // the proxy lets the write through, the server refuses to create the
    // BLOB, and the refusal reaches the caller instead of a memo being lost.
    std::unique_ptr<TqxSqlServerTableProxy> m(Open(u"M", somReadOnly));
    ASSERT_TRUE(m->First());
    std::vector<uint8_t> buffer(m->RecordBuffer(), m->RecordBuffer() + m->RecordLen() + 4);
    m->SwapRecordBuffer(buffer.data());
    const struct {
        const char* name;
        int32_t field;
        size_t bytes;
    } cases[] = {
        {"create", 1, 4}, // the memo has no BLOB yet
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            m->FieldC(c.field)->SetValue(TqxVariant(TqxVariant::TBytes(c.bytes, 1)), false, false);
            FAIL() << "no exception";
        } catch (const EqxSqlFieldProxyException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeTableReadOnly);
        }
    }
    m->SwapRecordBuffer(m->RecordBufferOrg());
    // The stored BLOB kept its 100 bytes.
    std::unique_ptr<TqxSqlServerTableProxy> again(Open(u"M", somReadOnly));
    ASSERT_TRUE(again->First());
    EXPECT_EQ(again->FieldC(2)->GetValue(nullptr, false, qxtBlob, false).AsBytes(),
              TqxVariant::TBytes(100, 7));
}

TEST_F(TableProxy, ReadOnlyTablesRefuseWritesUnlessTheBufferIsSwapped) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T", somReadOnly));
    ASSERT_TRUE(t->FIsReadOnly);
    try {
        t->FieldC(4)->SetValue(TqxVariant(u"x"), false, false);
        FAIL() << "no exception";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_NE(qxUtf16ToUtf8(e.Message())
                      .find("The value of column T.Nazwa cannot be modified in this context"),
                  std::string::npos);
    }
    std::vector<uint8_t> other(size_t(t->RecordLen()) + 4, 0);
    t->FieldsDescriptor().InitRecord(other.data());
    uint8_t* own = t->SwapRecordBuffer(other.data());
    EXPECT_TRUE(t->FieldC(4)->SetValue(TqxVariant(u"x"), false, false));
    EXPECT_EQ(t->FieldC(4)->GetValue(nullptr, false, qxtWideString, false).AsString(), u"x");
    EXPECT_EQ(own, t->RecordBufferOrg());
    // Destroyed while the foreign buffer is current: only its own buffer is
    // freed (the sanitizers would see a foreign free).
    t.reset();
}

TEST_F(TableProxy, ConversionErrorsNameTheField) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    t->Insert();
    try {
        t->FieldC(1)->SetValue(TqxVariant(u"abc"), false, false);
        FAIL() << "no exception";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_NE(qxUtf16ToUtf8(e.Message()).find(" [Field: A]"), std::string::npos)
            << qxUtf16ToUtf8(e.Message());
    }
}

TEST_F(TableProxy, DestroyNotificationsAndTriggerRows) {
    std::unique_ptr<TqxSqlServerTableProxy> t(Open(u"T"));
    int a = 0, b = 0;
    static const int tagA = 0, tagB = 0;
    t->AddDestroyNotifification(&tagA, [&](TqxSqlServerTableProxy&) { ++a; });
    t->AddDestroyNotifification(&tagA, [&](TqxSqlServerTableProxy&) { ++a; });
    t->AddDestroyNotifification(&tagB, [&](TqxSqlServerTableProxy&) { ++b; });
    t->RemoveDestroyNotifification(&tagA);
    t.reset();
    EXPECT_EQ(a, 0) << "every registration of the tag goes";
    EXPECT_EQ(b, 1);

    // A trigger row proxy never registers a close request.
    TqxAbstractCursor* cursor = nullptr;
    ASSERT_EQ(database->CursorOpen(cursor, u"T", u"", omReadOnly, smShared, 0, false), 0u);
    auto* sqlCursor = dynamic_cast<TqxSqlAbstractCursor*>(cursor);
    bool asked = false;
    sqlCursor->SetOnRequestClose([&](TqxSqlAbstractCursor&) { asked = true; });
    {
        TqxSqlTableProxyForTriggers rows(nullptr, proxy, sqlCursor, u"NEW", u"", somReadOnly);
        rows.FLeaveOpen = true;
        rows.SetCloseNotification(nullptr);
    }
    ASSERT_TRUE(sqlCursor->OnRequestClose());
    sqlCursor->OnRequestClose()(*sqlCursor);
    EXPECT_TRUE(asked);
    cursor->Free();
}

} // namespace qxsqlServerTableProxy_test
