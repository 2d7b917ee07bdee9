// Record copiers between table proxies of server tables: whole records,
// every field copier kind with NULLs, conversions that fail, BLOBs copied or
// linked; and the column lists of tables to create.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyTestSupport.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"

namespace qxsqlRecordCopier_test {

using namespace qxsql_proxy_test;

// "S" and "D" of one layout (integer, text, date, double, GUID, BCD, BLOB,
// memo); "N" of other types for the same names.
class RecordCopier : public ProxyTest {
protected:
    // Later code names fields by number: 0 to 5 are the plain ones, 6 is the BLOB and 7 the memo.
    // The tests take the plain fields as the range below 6, so a new plain field must not go after
    // the BLOBs.
    static void Layout(TqxDataDictionary& d) {
        TqxFieldsDescriptor& f = *d.FieldsDescriptor();
        f.AddField(u"I", u"", qxtInt32, 0, 0, false);
        f.AddField(u"T", u"", qxtWideString, 20, 0, false);
        f.AddField(u"D", u"", qxtDate, 0, 0, false);
        f.AddField(u"F", u"", qxtDouble, 0, 0, false);
        f.AddField(u"G", u"", qxtGuid, 0, 0, false);
        f.AddField(u"B", u"", qxtBCD, 10, 2, false);
        f.AddField(u"Blob", u"", qxtBlob, 0, 0, false);
        f.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
        d.EnsureBlobDescriptor();
    }
    // Leaves one posted record in "S" with a value in each field and the source proxy standing on
    // it. "D" and "N" stay empty; tests insert into them.
    void SetUp() override {
        ProxyTest::SetUp();
        Build(u"S", Layout);
        Build(u"D", Layout);
        // Both names return with other types, integer to 64-bit integer and text to integer, so a
        // copy into "N" has to convert and can't move bytes.
        Build(u"N", [](TqxDataDictionary& d) {
            TqxFieldsDescriptor& f = *d.FieldsDescriptor();
            f.AddField(u"I", u"", qxtInt64, 0, 0, false);
            f.AddField(u"T", u"", qxtInt32, 0, 0, false);
        });
        source.reset(Open(u"S"));
        source->Insert();
        Set(0, TqxVariant(int32_t(42)));
        Set(1, TqxVariant(u"Łódź"));
        Set(2, TqxVariant(TqxDateTime{45000.0}));
        Set(3, TqxVariant(2.5));
        Set(4, TqxVariant(u"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
        Set(5, TqxVariant(TqxCurrency{123400}));
        Set(6, TqxVariant(TqxVariant::TBytes{1, 2, 3, 4, 5}));
        Set(7, TqxVariant(u"notatka"));
        // Post returns an error code, 0 for success. First then reads the stored record back, so
        // the copiers start from a record that is really in the table.
        ASSERT_EQ(source->Post(false), 0u);
        ASSERT_TRUE(source->First());
    }
    // The source proxy goes before its database.
    void TearDown() override {
        source.reset();
        ProxyTest::TearDown();
    }
    // Writes to the record buffer only: it needs an Insert before it, and a Post after it if the
    // table is to have the value.
    void Set(int32_t aField, const TqxVariant& aValue) {
        source->FieldC(aField)->SetValue(aValue, false, false);
    }
    std::unique_ptr<TqxSqlServerTableProxy> source;
};

// Two steps. Copiers over all eight fields show that BLOB pairs rule out the whole-record copy in
// either order; then six plain fields are copied once as a whole record and once field by field,
// and the two record buffers must be equal.
TEST_F(RecordCopier, TheSameLayoutInFieldOrderMovesWholeRecords) {
    std::unique_ptr<TqxSqlServerTableProxy> whole(Open(u"D"));
    std::unique_ptr<TqxSqlServerTableProxy> byField(Open(u"D"));
    TqxSqlRecordCopier inOrder(false, false), reversed(false, false);
    for (int32_t i = 0; i < source->FieldCount(); ++i)
        inOrder.Add(source->FieldC(i), whole->FieldC(i));
    for (int32_t i = source->FieldCount() - 1; i >= 0; --i)
        reversed.Add(source->FieldC(i), byField->FieldC(i));
    // Execute writes to the target's current record, so each target needs its Insert first.
    whole->Insert();
    byField->Insert();
    inOrder.Execute();
    reversed.Execute();
    // BLOB pairs never take part in a whole-record copy; compare the six
    // plain fields through temporary tables of that layout.
    EXPECT_FALSE(inOrder.CopiesWholeRecords());
    EXPECT_FALSE(reversed.CopiesWholeRecords());

    // The list repeats name, type, size and decimals of the source's fields 0 to 5, so the three
    // tables made from it share one record layout. The two 1s are the start and step of an
    // auto-increment.
    TqxSqlFieldDefList defs;
    for (int32_t i = 0; i < 6; ++i) {
        TqxSqlServerFieldProxy* f = source->FieldC(i);
        defs.AddField(f->Name(), u"", f->RealType(), f->GetSize(), f->GetDecimals(), 1, 1, false,
                      dtNull, TqxVariant(), false, nullptr, nullptr);
    }
    std::unique_ptr<TqxSqlServerTableProxy> first(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    std::unique_ptr<TqxSqlServerTableProxy> second(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    std::unique_ptr<TqxSqlServerTableProxy> third(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // Brings the values over from "S" into the first temporary table. Only from there on do source
    // and target have the same layout without BLOBs.
    TqxSqlRecordCopier fill(false, false);
    for (int32_t i = 0; i < 6; ++i)
        fill.Add(source->FieldC(i), first->FieldC(i));
    first->Insert();
    fill.Execute();
    ASSERT_EQ(first->Post(false), 0u);
    ASSERT_TRUE(first->First());
    // Both copiers get the same six pairs. Just the order differs, 0 to 5 against 5 to 0, and that
    // alone decides between whole record and single fields.
    TqxSqlRecordCopier blit(false, false), fieldwise(false, false);
    for (int32_t i = 0; i < 6; ++i)
        blit.Add(first->FieldC(i), second->FieldC(i));
    for (int32_t i = 5; i >= 0; --i)
        fieldwise.Add(first->FieldC(i), third->FieldC(i));
    second->Insert();
    third->Insert();
    blit.Execute();
    fieldwise.Execute();
    EXPECT_TRUE(blit.CopiesWholeRecords());
    EXPECT_FALSE(fieldwise.CopiesWholeRecords());
    // Stops the test if the lengths differ, since the comparison below reads the second table's
    // length from both buffers.
    ASSERT_EQ(second->RecordLen(), third->RecordLen());
    // Compares raw bytes rather than field values, so a difference in any part of the record
    // shows, even one that reading the fields would not tell.
    EXPECT_EQ(std::memcmp(second->RecordBuffer(), third->RecordBuffer(), size_t(second->RecordLen())),
              0);
    // Two buffers that were both left empty would also be equal; one real value rules that out.
    EXPECT_EQ(second->FieldC(1)->GetValue(nullptr, false, qxtWideString, false).AsString(), u"Łódź");
}

// Pairs that begin in field order of one layout copy each field where the
// record does not move whole: a prefix of the fields, every field with a
// computed column after them, a gap, a pair out of order; every field with
// nothing else moves the whole record. Each target field holds its
// source's value (or stays NULL), whatever the copier was made of.
TEST_F(RecordCopier, PairsInFieldOrderCopyEachFieldWhereTheRecordDoesNotMoveWhole) {
    // The same six-field list makes the source here and a fresh target for each case, so layout is
    // never the reason why a record does not move whole.
    TqxSqlFieldDefList defs;
    for (int32_t i = 0; i < 6; ++i) {
        TqxSqlServerFieldProxy* f = source->FieldC(i);
        defs.AddField(f->Name(), u"", f->RealType(), f->GetSize(), f->GetDecimals(), 1, 1, false,
                      dtNull, TqxVariant(), false, nullptr, nullptr);
    }
    std::unique_ptr<TqxSqlServerTableProxy> from(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    TqxSqlRecordCopier fill(false, false);
    for (int32_t i = 0; i < 6; ++i)
        fill.Add(source->FieldC(i), from->FieldC(i));
    from->Insert();
    fill.Execute();
    ASSERT_EQ(from->Post(false), 0u);
    ASSERT_TRUE(from->First());
    // Each field's text, "-" for NULL.
    auto values = [](TqxSqlServerTableProxy& aTable) {
        // The bar after each field keeps the positions apart: a record with only its first three
        // fields set ends in "-|-|-|".
        std::u16string text;
        for (int32_t i = 0; i < aTable.FieldCount(); ++i) {
            TqxSqlServerFieldProxy* f = aTable.FieldC(i);
            text += (f->IsNull() ? u"-" : f->GetValue(nullptr, false, qxtWideString, false).AsString()) + u"|";
        }
        return text;
    };
    const std::u16string all = values(*from);
    // The fields are the pairs in the order in which they are added; computedAfter forbids the
    // whole-record copy once they are in; whole is the answer expected from the copier.
    struct Case {
        const char* name;
        std::vector<int32_t> fields;
        bool computedAfter;
        bool whole;
    } cases[] = {
        {"prefix", {0, 1, 2}, false, false},
        {"every field, then a computed one", {0, 1, 2, 3, 4, 5}, true, false},
        {"a gap", {0, 1, 3, 4, 5}, false, false},
        {"out of order", {0, 1, 2, 3, 5, 4}, false, false},
        {"every field", {0, 1, 2, 3, 4, 5}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TqxSqlServerTableProxy> to(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
        TqxSqlRecordCopier copier(false, false);
        for (int32_t i : c.fields)
            copier.Add(from->FieldC(i), to->FieldC(i));
        // PreventBlit takes the place of a computed column here: the pairs alone would qualify for
        // the whole-record copy, as the last case shows.
        if (c.computedAfter)
            copier.PreventBlit();
        to->Insert();
        // Runs twice on the same target record: a copier is reused for many records, and the
        // second run must give what the first gave.
        for (int run = 0; run < 2; ++run)
            copier.Execute();
        EXPECT_EQ(copier.CopiesWholeRecords(), c.whole);
        // A copier that moves whole records has no field copiers left, so the count is 0;
        // otherwise there is one for each pair, such as 3 for the prefix.
        EXPECT_EQ(copier.CopierCount(), c.whole ? 0 : int32_t(c.fields.size()));
        std::u16string expected;
        // Goes by field number, not by pair order, so the out-of-order case 0, 1, 2, 3, 5, 4
        // expects the same text as the case with every field in order.
        for (int32_t i = 0; i < 6; ++i) {
            const bool copied = std::find(c.fields.begin(), c.fields.end(), i) != c.fields.end();
            TqxSqlServerFieldProxy* f = from->FieldC(i);
            expected += (copied ? f->GetValue(nullptr, false, qxtWideString, false).AsString() : u"-") + u"|";
        }
        EXPECT_EQ(values(*to), expected);
        // Compares with the text taken before any copying as well, which would show a source
        // record changed by the copy.
        if (c.whole) {
            EXPECT_EQ(values(*to), all);
        }
    }
}

// For each kind the copier runs twice on one target record: first with a value, then with the
// source field set to NULL. The second run must clear what the first one wrote.
TEST_F(RecordCopier, ANullSourceGivesANullTargetForEveryCopierKind) {
    std::unique_ptr<TqxSqlServerTableProxy> target(Open(u"D"));
    std::unique_ptr<TqxSqlServerTableProxy> other(Open(u"N"));
    // A second proxy on "S" with a position of its own, so that marking it as a meta table leaves
    // the ordinary source proxy as it is for the "map" pair.
    std::unique_ptr<TqxSqlServerTableProxy> metaSource(Open(u"S"));
    ASSERT_TRUE(metaSource->First());
    // A meta table on one side gives the blit, BLOB, BLOB-reference and
    // calculated copiers.
    metaSource->FIsMetaTable = true;
    // The kind only labels a failure; which copier is made follows from the two proxies, the field
    // types and copyBlobs. "BLOB reference" and "BLOB copy" use the same fields and differ in
    // copyBlobs alone.
    struct Pair {
        const char* kind;
        TqxSqlServerTableProxy* from;
        int32_t source;
        TqxSqlServerTableProxy* to;
        int32_t target;
        bool copyBlobs;
    } pairs[] = {
        {"map", source.get(), 0, other.get(), 0, false},
        {"blit", metaSource.get(), 3, target.get(), 3, false},
        {"BLOB", metaSource.get(), 7, target.get(), 7, false},
        {"BLOB reference", metaSource.get(), 6, target.get(), 6, false},
        {"BLOB copy", metaSource.get(), 6, target.get(), 6, true},
        {"calculated", metaSource.get(), 0, other.get(), 0, false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.kind);
        TqxSqlRecordCopier copier(p.copyBlobs, false);
        copier.Add(p.from->FieldC(p.source), p.to->FieldC(p.target));
        p.to->Insert();
        copier.Execute();
        // Without this check the NULL below would prove nothing, since a copier that never writes
        // would pass it too.
        EXPECT_FALSE(p.to->FieldC(p.target)->IsNull());
        // The same source field NULL.
        p.from->FieldC(p.source)->SetFieldToNull();
        copier.Execute();
        EXPECT_TRUE(p.to->FieldC(p.target)->IsNull());
        // The NULL was set in the buffer and never posted, so reading the record again by its ID
        // brings the value back. Field 6 is the source of two pairs in a row and needs this.
        ASSERT_TRUE(p.from->GetRecordByID(p.from->GetCurrentRecordID(), qxltNoLock) == 0);
    }
}

// Makes 260 fields, numbered 0 to 259, because a number above 255 no longer fits in a byte. The
// narrow copier classes must not be chosen for such a pair.
TEST_F(RecordCopier, FieldNumbersAbove255TakeTheWideCopiers) {
    TqxSqlFieldDefList defs;
    for (int i = 0; i < 260; ++i)
        defs.AddField(u"F" + qxIntToStr(i), u"", qxtInt32, 0, 0, 1, 1, false, dtNull, TqxVariant(),
                      false, nullptr, nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> from(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    std::unique_ptr<TqxSqlServerTableProxy> to(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // The same pairs go through both families: an ordinary source gives map copiers, a source
    // marked as a meta table gives blit copiers.
    for (bool meta : {false, true}) {
        SCOPED_TRACE(meta ? "blit" : "map");
        from->FIsMetaTable = meta;
        TqxSqlRecordCopier copier(false, false);
        copier.Add(from->FieldC(259), to->FieldC(259));
        // Here only the target number is above 255, which must be enough for the wide copier; the
        // value check on field 258 covers it.
        copier.Add(from->FieldC(3), to->FieldC(258));
        EXPECT_EQ(dynamic_cast<TqxSqlNarrowMapFieldCopier*>(copier.Copier(0)), nullptr);
        EXPECT_EQ(dynamic_cast<TqxSqlNarrowBlitFieldCopier*>(copier.Copier(0)), nullptr);
        from->Insert();
        from->FieldC(259)->SetValue(int32_t(77), false, false);
        // Field 3 is chosen on purpose: 259 cut to a byte is 259 - 256 = 3, so a copier that lost
        // the high part would deliver 5 where 77 is expected.
        from->FieldC(3)->SetValue(int32_t(5), false, false);
        to->Insert();
        copier.Execute();
        EXPECT_EQ(to->FieldC(259)->GetValue(nullptr, false, qxtInt32, false).AsInteger(), 77);
        EXPECT_EQ(to->FieldC(258)->GetValue(nullptr, false, qxtInt32, false).AsInteger(), 5);
        // A field that is in no pair must keep the NULL it got from Insert.
        EXPECT_TRUE(to->FieldC(0)->IsNull());
        from->FieldC(259)->SetFieldToNull();
        copier.Execute();
        EXPECT_TRUE(to->FieldC(259)->IsNull());
    }
}

TEST_F(RecordCopier, AMapCopierRaisesTheMappersCodeForTextThatIsNoNumber) {
    Build(u"Txt", [](TqxDataDictionary& d) {
        d.FieldsDescriptor()->AddField(u"T", u"", qxtWideString, 10, 0, false);
    });
    std::unique_ptr<TqxSqlServerTableProxy> text(Open(u"Txt"));
    std::unique_ptr<TqxSqlServerTableProxy> number(Open(u"N"));
    TqxSqlRecordCopier copier(false, false);
    // Target field 1 of "N" is the integer with the text field's name, so this pair needs a mapper
    // from text to integer.
    copier.Add(text->FieldC(0), number->FieldC(1));
    text->Insert();
    text->FieldC(0)->SetValue(TqxVariant(u"17"), false, false);
    number->Insert();
    // The text record is never posted: the copier reads the source's current buffer, so a changed
    // value counts at the next Execute.
    copier.Execute();
    EXPECT_EQ(number->FieldC(1)->GetValue(nullptr, false, qxtInt32, false).AsInteger(), 17);
    text->FieldC(0)->SetValue(TqxVariant(u"abc"), false, false);
    // Caught by hand rather than with EXPECT_THROW, because the code inside the exception is what
    // the test is about.
    try {
        copier.Execute();
        FAIL() << "no exception";
    } catch (const EqxSqlMapFieldCopierException& e) {
        // The exception must carry a real code from the mapper, neither 0 for success nor a bare
        // 1. Which code it is stays open here.
        EXPECT_NE(e.GetErrorCode(), 0u);
        EXPECT_NE(e.GetErrorCode(), 1u);
    }
}

// The same BLOB field is copied twice with the copyBlobs flag off. Only the target's database
// differs, and that decides between a link and a copy of the contents.
TEST_F(RecordCopier, ABaseTableBlobBecomesALinkInATemporaryTableOfTheSameDatabaseOnly) {
    TqxSqlFieldDefList defs;
    defs.AddField(u"Blob", u"", qxtBlob, 0, 0, 1, 1, false, dtNull, TqxVariant(), false, nullptr,
                  nullptr);
    std::unique_ptr<TqxSqlServerTableProxy> scratch(proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // Links are made inside the statement's transaction.
    ASSERT_EQ(proxy->StartTransaction({}, false, false, false, true), 0u);
    TqxSqlRecordCopier link(false, false);
    link.Add(source->FieldC(6), scratch->FieldC(0));
    scratch->Insert();
    link.Execute();
    proxy->Commit();
    // Both checks run after the commit, so the link has to stay readable once the transaction that
    // made it has ended.
    EXPECT_TRUE(scratch->FieldC(0)->GetIsBlobRef());
    EXPECT_EQ(scratch->FieldC(0)->GetValue(nullptr, false, qxtBlob, false).AsBytes(),
              (TqxVariant::TBytes{1, 2, 3, 4, 5}));

    // Another database: the contents are copied.
    std::filesystem::create_directories(utf8(temp.Path("other")));
    ASSERT_EQ(session->AliasAdd(u"Inna", temp.Path("other"), false), 0u);
    // The proxy opens the second database and keeps it as its own, so it closes with the proxy in
    // TearDown, after the temporary table of this test is gone.
    TqxSqlServerDatabaseProxy* other = proxy->GetServerDatabase(u"Inna");
    std::unique_ptr<TqxSqlServerTableProxy> there(other->CreateTemporaryTableWithoutIndex(nullptr, defs));
    // Started on the first proxy only: the second database was opened with the same transaction
    // context, so this transaction covers it too.
    ASSERT_EQ(proxy->StartTransaction({}, false, false, false, true), 0u);
    TqxSqlRecordCopier copy(false, false);
    copy.Add(source->FieldC(6), there->FieldC(0));
    there->Insert();
    copy.Execute();
    proxy->Commit();
    EXPECT_FALSE(there->FieldC(0)->GetIsBlobRef());
    EXPECT_EQ(there->FieldC(0)->GetValue(nullptr, false, qxtBlob, false).AsBytes(),
              (TqxVariant::TBytes{1, 2, 3, 4, 5}));
}

// ---- Column lists ----

TEST(FieldDefList, AutoIncrementChecksSizesAndNames) {
    TqxSqlFieldDefList defs;
    // Shortens AddField to what these checks vary: name, type, width, and the start and step of an
    // auto-increment.
    const auto add = [&](std::u16string_view aName, TqxFieldType aType, int32_t aUnits,
                         int32_t aStart, int32_t aStep) {
        defs.AddField(aName, u"", aType, aUnits, 0, aStart, aStep, false, dtNull, TqxVariant(),
                      false, nullptr, nullptr);
    };
    try {
        // The step of 5 is valid, so the message must come from the start of 0. The next block
        // turns this round, with start 3 and step 0.
        add(u"A", qxtAutoInc, 0, 0, 5);
        FAIL() << "no exception";
    } catch (const ErtlException& e) {
        EXPECT_EQ(e.Message(), u"AutoInc start needs to be larger than 0");
    }
    try {
        add(u"A", qxtAutoInc, 0, 3, 0);
        FAIL() << "no exception";
    } catch (const ErtlException& e) {
        EXPECT_EQ(e.Message(), u"AutoInc step needs to be larger than 0");
    }
    // This works only because the two refused calls left no "A" behind; a name can be in the list
    // once.
    add(u"A", qxtAutoInc, 0, 1, 1);
    add(u"S", qxtWideString, 0, 1, 1);
    // A text column given without a width gets 255.
    EXPECT_EQ(defs.GetField(1)->fdUnits, 255);
    // Names are compared without regard to case, which is also why adding "a" after "A" is refused
    // below.
    EXPECT_TRUE(defs.FieldExists(u"s"));
    EXPECT_THROW(add(u"a", qxtInt32, 0, 1, 1), EqxInternalSQLException);
    defs.SetRequired(u"S");
    EXPECT_TRUE(defs.GetField(1)->fdRequired);
    try {
        defs.SetRequired(u"X");
        FAIL() << "no exception";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_NE(qxUtf16ToUtf8(e.Message()).find("Column not found:\"X\""), std::string::npos);
    }
    // The list holds two fields at this point, numbers 0 and 1, so 2 is the first number out of
    // range.
    EXPECT_THROW(defs.GetField(2), ERangeError);
    // Inserting at 0 moves the others up: "A" becomes field 1 and "S" field 2.
    defs.InsertField(0, u"First", u"", qxtInt16, 0, 0, 1, 1, false, dtNull, TqxVariant(), false,
                     nullptr, nullptr);
    EXPECT_EQ(defs.GetField(0)->fdName, u"First");
}

// Coerces the columns of one query to those of another, as a union needs. Columns pair by
// position, and only the list on which the method is called changes.
TEST(FieldDefList, CoerceTypes) {
    const auto list = [](std::initializer_list<std::tuple<const char16_t*, TqxFieldType, int32_t, int32_t>> aColumns) {
        auto defs = std::make_unique<TqxSqlFieldDefList>();
        for (const auto& [name, type, units, decimals] : aColumns)
            defs->AddField(name, u"", type, units, decimals, 1, 1, false, dtNull, TqxVariant(),
                           false, nullptr, nullptr);
        return defs;
    };
    auto a = list({{u"a", qxtInt32, 0, 0},
                   {u"b", qxtShortString, 10, 0},
                   {u"c", qxtWideString, 5, 0},
                   {u"d", qxtSingle, 0, 0},
                   {u"e", qxtDouble, 0, 0},
                   {u"f", qxtBCD, 8, 2}});
    auto b = list({{u"A", qxtInt64, 0, 0},
                   {u"B", qxtNullString, 30, 0},
                   {u"C", qxtBlobMemo, 0, 0},
                   {u"D", qxtFmtBCD, 12, 4},
                   {u"E", qxtCurrency, 0, 0},
                   {u"F", qxtBCD, 12, 4}});
    a->CoerceTypes(*b);
    // The result may be a type that neither side had: wide text with a memo gives a wide memo, and
    // single with BCD gives double.
    const TqxFieldType expected[] = {qxtInt64,  qxtNullString, qxtBlobWideMemo,
                                     qxtDouble, qxtCurrency,   qxtBCD};
    for (int32_t i = 0; i < 6; ++i)
        EXPECT_EQ(a->GetField(i)->fdType, expected[i]) << i;
    // The wider column wins: 10 and 30 give 30, and BCD 8,2 with 12,4 gives 12,4.
    EXPECT_EQ(a->GetField(1)->fdUnits, 30);
    EXPECT_EQ(a->GetField(5)->fdUnits, 12);
    EXPECT_EQ(a->GetField(5)->fdDecimals, 4);
    auto c = list({{u"x", qxtInt32, 0, 0}});
    auto d = list({{u"y", qxtWideString, 10, 0}});
    // Integer and text have no common type. The message has to name both SQL types and both
    // columns, since the user sees nothing else to find the pair by.
    try {
        c->CoerceTypes(*d);
        FAIL() << "no exception";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_NE(qxUtf16ToUtf8(e.Message())
                      .find("Union/except/intersect error: Types INTEGER and NATIONAL CHARACTER "
                            "are not compatible. Fields x / y"),
                  std::string::npos)
            << qxUtf16ToUtf8(e.Message());
    }
}

TEST(IndexFieldDef, DescriptorTypeNeeded) {
    // The first three cases show the steps from plain to extended: no text handling needs a plain
    // descriptor, while for a text field the locale number decides between simple and extended.
    EXPECT_EQ(TqxIndexFieldDef(0, false, false, false, false, false, false, 0, false, nbTop)
                  .DescriptorTypeNeeded(),
              kfdtPlain);
    EXPECT_EQ(TqxIndexFieldDef(0, false, true, false, false, false, false, 2048, false, nbTop)
                  .DescriptorTypeNeeded(),
              kfdtSimpleText);
    EXPECT_EQ(TqxIndexFieldDef(0, false, true, false, false, false, false, 1045, false, nbTop)
                  .DescriptorTypeNeeded(),
              kfdtExtendedText);
    // Builds the definition from a bit mask: the two bits given set ignore-width and
    // ignore-nonspace, and the other two flags must stay off. Such comparison flags need the
    // extended descriptor.
    const TqxIndexFieldDef flags = TqxIndexFieldDef::Create_2(3, true, false, 0x20000 | 2, 0, nbBottom);
    EXPECT_TRUE(flags.ifdIgnoreWidth);
    EXPECT_TRUE(flags.ifdIgnoreNonSpace);
    EXPECT_FALSE(flags.ifdIgnoreSymbols);
    EXPECT_FALSE(flags.ifdUseStringSort);
    EXPECT_EQ(flags.DescriptorTypeNeeded(), kfdtExtendedText);
}

} // namespace qxsqlRecordCopier_test
