/*
 * Converts BLOB and string field values through the server's mapper matrix and reads back what
 * reached the target table. BuildSource and BuildTarget lay out the two tables, NewBlob stores
 * source content, Convert runs one mapping on a raw field value, and Content reads a BLOB by the
 * number found in the converted bytes. BLOBs are addressed by field number, which is the position
 * of the Field call in the builder, so reordering those calls breaks the numbers written in the
 * tests. Tests that start a transaction roll it back at their end; the copy into a second database
 * deliberately starts none.
 */
#include "engine/server/mappers/qxsrFieldMapper.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/mappers/qxsrMapperTestSupport.h"

using namespace qxsr_test;

namespace qxsrFieldMapper_test {

// A table cursor whose BLOB writes fail, as a full disk would make them.
class TFailingWritesCursor : public TqxServerTableCursor {
public:
    using TqxServerTableCursor::TqxServerTableCursor;
    // Creation of a BLOB is not overridden, so the new BLOB already exists when its first write
    // fails.
    uint32_t sbcBlobWrite(int32_t, int64_t, uint32_t, uint32_t, const void*) override {
        return qxeWriteFailure;
    }
    // Notes the number and still deletes through the base class, so a test can count the clean-up
    // without changing its effect.
    uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
        deleted.push_back(aBlobNr);
        return TqxServerTableCursor::sbcBlobDelete(aFieldNo, aBlobNr);
    }
    std::vector<int64_t> deleted;
};

// Adds BLOB tables and single conversions to the shared fixture. Its Field hides the one of the
// base class: the last argument here is a code page, not the required flag.
class BlobMappers : public TqxMapperTableTest {
protected:
    // A field of a code page (0: the table's locale only).
    static TqxFieldDescriptor* Field(TqxDataDictionary& aDictionary, const char16_t* aName,
                                     TqxFieldType aType, int32_t aUnits = 0,
                                     uint16_t aCodePage = 0) {
        // The class name is needed here; an unqualified call would find this same function and
        // recurse.
        TqxFieldDescriptor* field = TqxMapperTableTest::Field(aDictionary, aName, aType, aUnits);
        // A locale descriptor on the field itself overrides the storage code page. It carries the
        // same locale as the table, so fields that differ in code page differ in nothing else.
        if (aCodePage != 0) {
            TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
            locale->SetLocale(0x0415);
            locale->SetOverrideStorageCodePage(aCodePage);
        }
        return field;
    }
    // The field numbers follow from the order of these calls: Blob 0, Memo 1, Wide 2, Null 3,
    // Short 4.
    static void BuildSource(TqxDataDictionary& d) {
        d.AddLocaleDescriptor()->SetLocale(0x0415);
        Field(d, u"Blob", qxtBlob);
        Field(d, u"Memo", qxtBlobMemo, 0, 1250);
        Field(d, u"Wide", qxtBlobWideMemo);
        Field(d, u"Null", qxtNullString, 10, 1250);
        Field(d, u"Short", qxtShortString, 10, 1250);
    }
    // The field numbers are Memo1252 0, Memo1250 1, Wide 2, Short20 3, WideString3 4 and Blob 5.
    // New fields belong at the end, or the numbers passed to Content have to change with them.
    static void BuildTarget(TqxDataDictionary& d) {
        d.AddLocaleDescriptor()->SetLocale(0x0415);
        Field(d, u"Memo1252", qxtBlobMemo, 0, 1252);
        Field(d, u"Memo1250", qxtBlobMemo, 0, 1250);
        Field(d, u"Wide", qxtBlobWideMemo);
        Field(d, u"Short20", qxtShortString, 20, 1250);
        Field(d, u"WideString3", qxtWideString, 3);
        Field(d, u"Blob", qxtBlob);
    }
    // Empty content leaves a BLOB that was created but never written, which is a different source
    // value from BLOB number 0. The checks are EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    int64_t NewBlob(TqxServerTableCursor& aCursor, int32_t aField, const std::string& aBytes) {
        int64_t number = 0;
        EXPECT_EQ(aCursor.sbcBlobCreate(aField, number), 0u);
        if (!aBytes.empty()) {
            EXPECT_EQ(aCursor.sbcBlobWrite(aField, number, 0, uint32_t(aBytes.size()),
                                           aBytes.data()),
                      0u);
        }
        return number;
    }
    // Asks for the length first and reads exactly that many bytes, so a stored terminator or
    // padding would show up in the comparison. A length of 0 skips the read and gives an empty
    // string.
    static std::string Content(TqxServerTableCursor& aCursor, int32_t aField, int64_t aNumber) {
        uint32_t length = 0;
        EXPECT_EQ(aCursor.sbcBlobGetLength(aField, aNumber, length, false), 0u);
        TqxMemoryStream stream;
        if (length > 0) {
            EXPECT_EQ(aCursor.sbcBlobRead(aField, aNumber, 0, length, stream, false), 0u);
        }
        return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    }
    // One conversion of the source field into the target field through the
    // matrix: its code, the target's bytes (with guards around them).
    struct TResult {
        // False when the matrix offers no conversion for the pair. The code then stays 0 and the
        // target stays empty, so a code of 0 alone does not show that a conversion ran.
        bool routine = false;
        uint32_t code = 0;
        std::vector<uint8_t> target;
        // Turns false when a byte just before or just after the target field was changed.
        bool guardsIntact = true;
    };
    // Looks up the routine for the pair of fields, calls it on the raw source value and returns a
    // copy of the target field's bytes. The data loss action is part of the mapping, so each
    // action needs a Convert of its own.
    static TResult Convert(TqxServerTableCursor& aSource, const char16_t* aSourceField,
                           const std::vector<uint8_t>& aValue, TqxServerTableCursor& aTarget,
                           const char16_t* aTargetField, TqxDataLossAction aAction) {
        TqxFieldMapperDescriptor mapping(aSourceField, aTargetField, aAction);
        TqxMappingMethod method;
        // CreateMapper fills in method; the returned instance is held in a local until the call
        // further down is over.
        auto instance = TqxBaseFieldMapper::CreateMapper(aSource, aTarget, mapping, method);
        TResult result;
        result.routine = method.Assigned();
        if (!result.routine)
            return result;
        TqxFieldDescriptor* target =
            Fields(aTarget).Field(Fields(aTarget).GetFieldFromName(aTargetField));
        // Sixteen guard bytes stand on each side of the field. ShortString(20) takes 21 bytes, so
        // the buffer has 53: guards at 0 to 15, the field at 16 to 36, guards at 37 to 52. The
        // field itself also starts as 0xAB, so a BLOB number of 0 read later was really written by
        // the routine.
        std::vector<uint8_t> buffer(size_t(target->Length()) + 32, 0xAB);
        result.code = method(aValue.data(), buffer.data() + 16);
        result.target.assign(buffer.begin() + 16, buffer.begin() + 16 + target->Length());
        // Walks both guards at once, from the outer ends inwards: with 53 bytes, i = 15 checks
        // bytes 15 and 37, the two that touch the field.
        for (size_t i = 0; i < 16; ++i)
            if (buffer[i] != 0xAB || buffer[buffer.size() - 1 - i] != 0xAB)
                result.guardsIntact = false;
        return result;
    }
    // A BLOB field holds its BLOB number as 8 bytes in the machine's byte order, and this builds
    // such a field value.
    static std::vector<uint8_t> Number(int64_t aNumber) {
        std::vector<uint8_t> bytes(8);
        std::memcpy(bytes.data(), &aNumber, 8);
        return bytes;
    }
    // The reverse of Number. It reads 8 bytes without checking the size, so it is meant for the
    // target bytes of a BLOB field.
    static int64_t NumberOf(const std::vector<uint8_t>& aBytes) {
        int64_t number = 0;
        std::memcpy(&number, aBytes.data(), 8);
        return number;
    }
};

// Memos between code pages: 1250 into 1252 re-coded; equal code pages
// copied as they are; into a wide memo widened; a wide memo of 7 bytes is
// 3 units.
TEST_F(BlobMappers, MemosAreRecodedOrCopied) {
    TqxServerTableCursor& source = Table(u"Src", &BuildSource);
    TqxServerTableCursor& target = Table(u"Dst", &BuildTarget);
    // One transaction covers the source BLOBs and the converted ones, and the rollback at the end
    // discards them together.
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    const std::string text1250 = qxWideStringToString(u"Zażółć gęślą jaźń", 1250);
    const int64_t memo = NewBlob(source, 1, text1250);

    // Characters that 1252 lacks are replaced, not refused: the code is 0 even with dlaFail, and
    // the expected text goes through the same lossy conversion.
    const auto recoded = Convert(source, u"Memo", Number(memo), target, u"Memo1252", dlaFail);
    ASSERT_TRUE(recoded.routine);
    ASSERT_EQ(recoded.code, 0u);
    EXPECT_EQ(Content(target, 0, NumberOf(recoded.target)),
              qxWideStringToString(qxStringToWideString(text1250, 1250), 1252));

    const auto copied = Convert(source, u"Memo", Number(memo), target, u"Memo1250", dlaFail);
    ASSERT_EQ(copied.code, 0u);
    // The target gets a BLOB number of its own, which Content then looks up in the target table.
    EXPECT_NE(NumberOf(copied.target), 0);
    EXPECT_EQ(Content(target, 1, NumberOf(copied.target)), text1250);

    const auto widened = Convert(source, u"Memo", Number(memo), target, u"Wide", dlaFail);
    ASSERT_EQ(widened.code, 0u);
    const std::u16string wide = u"Zażółć gęślą jaźń";
    // The 17 characters become 34 bytes of UTF-16, with no terminator stored after them.
    EXPECT_EQ(Content(target, 2, NumberOf(widened.target)),
              std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2));

    // Seven bytes of a wide memo: three units, the last byte unused.
    const int64_t odd = NewBlob(source, 2, std::string("A\0B\0C\0D", 7));
    // The source was built with an explicit length of 7, because a plain literal would end at its
    // first zero byte. The units are A, B and C; the lone D has no second byte and is dropped
    // without an error, even with dlaFail.
    const auto narrowed = Convert(source, u"Wide", Number(odd), target, u"Memo1250", dlaFail);
    ASSERT_EQ(narrowed.code, 0u);
    EXPECT_EQ(Content(target, 1, NumberOf(narrowed.target)), "ABC");
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// Nothing to store: strict 10002, lenient 1, BLOB number 0 either way.
TEST_F(BlobMappers, EmptySourcesStoreNothing) {
    TqxServerTableCursor& source = Table(u"Src", &BuildSource);
    TqxServerTableCursor& target = Table(u"Dst", &BuildTarget);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    // An existing BLOB without content must give the same result as BLOB number 0.
    const int64_t empty = NewBlob(source, 1, "");
    struct Case {
        const char16_t* from;
        std::vector<uint8_t> value;
        const char16_t* to;
    };
    // Eleven zero bytes are the empty value of both string fields of 10 characters. The pairs
    // cover BLOB to BLOB with equal and different code pages, string to BLOB, and BLOB to string.
    const Case cases[] = {
        {u"Memo", Number(0), u"Memo1250"},  {u"Memo", Number(0), u"Memo1252"},
        {u"Memo", Number(empty), u"Wide"},  {u"Blob", Number(0), u"Blob"},
        {u"Null", std::vector<uint8_t>(11, 0), u"Memo1250"},
        {u"Short", std::vector<uint8_t>(11, 0), u"Wide"},
        {u"Memo", Number(0), u"Short20"},
    };
    // Seven pairs with three actions each give 21 conversions. dlaNull counts as strict here and
    // returns the same code as dlaFail; dlaBestFit alone turns the empty source into code 1.
    for (const Case& c : cases)
        for (auto [action, code] : {std::pair{dlaFail, uint32_t(qxeInvalidFieldTransformation)},
                                    std::pair{dlaNull, uint32_t(qxeInvalidFieldTransformation)},
                                    std::pair{dlaBestFit, 1u}}) {
            SCOPED_TRACE(utf8(std::u16string(c.from) + u" > " + c.to) + " " +
                         std::to_string(int(action)));
            const auto got = Convert(source, c.from, c.value, target, c.to, action);
            ASSERT_TRUE(got.routine);
            EXPECT_EQ(got.code, code);
            // Short20 holds text, not a BLOB number, so for it the code and the guards are checked
            // and the content is not.
            if (std::u16string_view(c.to) != u"Short20") {
                EXPECT_EQ(NumberOf(got.target), 0);
            }
            EXPECT_TRUE(got.guardsIntact);
        }
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// A 1000-byte BLOB into ShortString(20) and WideString(3): the text is
// bounded by the target, refused strictly, cut leniently, and nothing is
// written past the field.
TEST_F(BlobMappers, BlobContentFitsTheStringTarget) {
    TqxServerTableCursor& source = Table(u"Src", &BuildSource);
    TqxServerTableCursor& target = Table(u"Dst", &BuildTarget);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    // The letters a to z repeat, so every prefix is predictable: the first 20 bytes are a to t.
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += char('a' + i % 26);
    // The same bytes go in as a plain BLOB and as a memo, so both kinds of source must give
    // identical results in the loop.
    const int64_t blob = NewBlob(source, 0, bytes);
    const int64_t memo = NewBlob(source, 1, bytes);
    for (const char16_t* from : {u"Blob", u"Memo"}) {
        SCOPED_TRACE(utf8(from));
        const auto value = Number(std::u16string_view(from) == u"Blob" ? blob : memo);
        const auto strict = Convert(source, from, value, target, u"Short20", dlaFail);
        ASSERT_TRUE(strict.routine);
        EXPECT_EQ(strict.code, qxeInvalidFieldTransformation);
        EXPECT_TRUE(strict.guardsIntact);
        // Cutting to fit returns 0, unlike the 1 that dlaBestFit returns for an empty source.
        const auto lenient = Convert(source, from, value, target, u"Short20", dlaBestFit);
        EXPECT_EQ(lenient.code, 0u);
        // The first byte is the length, and the 20 characters after it fill the field to its last
        // byte.
        ASSERT_EQ(lenient.target[0], 20);
        EXPECT_EQ(std::string(lenient.target.begin() + 1, lenient.target.end()),
                  bytes.substr(0, 20));
        EXPECT_TRUE(lenient.guardsIntact);

        EXPECT_EQ(Convert(source, from, value, target, u"WideString3", dlaFail).code,
                  qxeInvalidFieldTransformation);
        const auto wide = Convert(source, from, value, target, u"WideString3", dlaBestFit);
        EXPECT_EQ(wide.code, 0u);
        // Three characters and a terminating zero unit make 8 bytes; each source byte became one
        // 16-bit unit, low byte first.
        EXPECT_EQ(wide.target, (std::vector<uint8_t>{'a', 0, 'b', 0, 'c', 0, 0, 0}));
        EXPECT_TRUE(wide.guardsIntact);
    }
    // A short text fits strictly.
    const int64_t shortBlob = NewBlob(source, 0, "abc");
    const auto fits = Convert(source, u"Blob", Number(shortBlob), target, u"Short20", dlaFail);
    EXPECT_EQ(fits.code, 0u);
    // The literal is split because a, b and c are hex digits and would otherwise be taken into the
    // escape. The bytes after the text are not compared.
    EXPECT_EQ(std::string(fits.target.begin(), fits.target.begin() + 4), "\x03" "abc");
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// Strings into new BLOBs; a write that fails deletes the new BLOB and
// leaves BLOB number 0.
TEST_F(BlobMappers, StringsBecomeNewBlobsAndFailedWritesLeaveNone) {
    TqxServerTableCursor& source = Table(u"Src", &BuildSource);
    TqxServerTableCursor& target = Table(u"Dst", &BuildTarget);
    ASSERT_EQ(database->TransactionStart(false, false), 0u);
    // A ShortString(10) value: the length 4, then the four bytes 0xB9, l, a and !, then unused
    // zeros.
    std::vector<uint8_t> shortValue(11, 0);
    shortValue[0] = 4;
    std::memcpy(&shortValue[1], "\xB9la!", 4); // "ąla!" in 1250
    const auto wide = Convert(source, u"Short", shortValue, target, u"Wide", dlaFail);
    ASSERT_EQ(wide.code, 0u);
    const std::u16string want = u"ąla!";
    EXPECT_EQ(Content(target, 2, NumberOf(wide.target)),
              std::string(reinterpret_cast<const char*>(want.data()), 8));
    // As with memos, a character missing from the target's code page becomes a question mark and
    // does not fail under dlaFail.
    const auto memo = Convert(source, u"Short", shortValue, target, u"Memo1252", dlaFail);
    EXPECT_EQ(Content(target, 0, NumberOf(memo.target)), "?la!"); // no a-ogonek in 1252
    const auto same = Convert(source, u"Short", shortValue, target, u"Memo1250", dlaFail);
    EXPECT_EQ(Content(target, 1, NumberOf(same.target)), "\xB9la!");

    // Same layout as the normal target, so the field name and the chosen routine stay the same and
    // the failing write is the one difference.
    auto& failing = Table<TFailingWritesCursor>(u"Failing", &BuildTarget);
    // Short goes from a string into a BLOB, Memo is re-coded from one BLOB into another; both
    // paths have to clean up after the failed write.
    for (const char16_t* from : {u"Short", u"Memo"}) {
        SCOPED_TRACE(utf8(from));
        // Reset for each source, so that the size checked below counts the deletions of one
        // conversion.
        failing.deleted.clear();
        const std::vector<uint8_t> value =
            std::u16string_view(from) == u"Short"
                ? shortValue
                : Number(NewBlob(source, 1, qxWideStringToString(u"tekst", 1250)));
        const auto got = Convert(source, from, value, failing, u"Memo1252", dlaFail);
        ASSERT_TRUE(got.routine);
        // The write's own code comes back unchanged, not a general transformation error.
        EXPECT_EQ(got.code, qxeWriteFailure);
        EXPECT_EQ(NumberOf(got.target), 0);
        EXPECT_EQ(failing.deleted.size(), 1u);
    }
    ASSERT_EQ(database->TransactionRollback(), 0u);
}

// A BLOB copied into a table of another database with no transaction
// running: the copy runs in a transaction of its own on the target, as the
// target's other BLOB writes do, and the new BLOB is stored.
TEST_F(BlobMappers, ABlobCopiesIntoAnotherDatabaseOutsideATransaction) {
    TqxServerTableCursor& source = Table(u"Src", &BuildSource);
    const std::u16string path = temp.Path("db2");
    std::filesystem::create_directories(utf8(path));
    // Table creates its tables in whatever database points to, so the member is switched for one
    // call and put back. TearDown rolls back through this member and expects the first database
    // there.
    TqxServerDatabase* const first = database;
    TqxAbstractDatabase* opened = nullptr;
    ASSERT_EQ(session->DatabaseOpen(opened, u"Path", path, nullptr, omReadWrite, smShared, 0), 0u);
    auto* const second = dynamic_cast<TqxServerDatabase*>(opened);
    ASSERT_NE(second, nullptr);
    database = second;
    // The cursor and the table of the second database join the shared lists all the same, so
    // TearDown frees them with the others.
    TqxServerTableCursor& target = Table(u"Dst", &BuildTarget);
    database = first;

    // Source field, its content, target field: a plain copy each.
    const struct {
        const char16_t* from;
        // Must match the field order in BuildSource, as toNo must match the one in BuildTarget.
        int32_t fromNo;
        // The binary content has a zero byte in the middle, hence the explicit length: 7 + 3 + 8 =
        // 18. A copy that treated it as text would end after 7 bytes.
        std::string content;
        const char16_t* to;
        int32_t toNo;
    } cases[] = {{u"Blob", 0, std::string("binary \0\1\2 content", 18), u"Blob", 5},
                 {u"Memo", 1, "memo text", u"Memo1250", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(utf8(c.to));
        const int64_t number = NewBlob(source, c.fromNo, c.content);
        // No transaction is running on either database at this point.
        const auto copied = Convert(source, c.from, Number(number), target, c.to, dlaFail);
        ASSERT_TRUE(copied.routine);
        ASSERT_EQ(copied.code, 0u) << qxTestLastError().second;
        ASSERT_NE(NumberOf(copied.target), 0);
        EXPECT_EQ(Content(target, c.toNo, NumberOf(copied.target)), c.content);
    }
}

// The matrix with the server's classes: 466 + 40 = 506 cells, one class each.
TEST_F(BlobMappers, TheMatrixHoldsFiveHundredAndSixCells) {
    int cells = 0;
    int blobCells = 0;
    // Takes an int because the loops below run over plain numbers and cast to the field type for
    // the lookup.
    auto isBlob = [](int t) {
        return t == qxtBlob || t == qxtBlobMemo || t == qxtBlobGraphic || t == qxtBlobWideMemo;
    };
    for (int s = 0; s < qxFieldTypeCount; ++s)
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const auto cell = TqxBaseFieldMapper::RegisteredMappers(TqxFieldType(s), TqxFieldType(t));
            // Two classes in one cell would make the choice of mapper ambiguous.
            ASSERT_LE(cell.size(), 1u);
            cells += int(cell.size());
            // A cell counts as soon as either side is a BLOB type, and a pair of two BLOB types
            // still counts once.
            if (!cell.empty() && (isBlob(s) || isBlob(t)))
                ++blobCells;
        }
    EXPECT_EQ(cells, 506);
    EXPECT_EQ(blobCells, 40);
    EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(qxtBlobMemo, qxtBlobMemo)[0],
              &TqxBlobMemoToBlobMemoMapper::StaticClass());
    // A graphic BLOB shares the mapper class of the plain BLOB; the class is compared by address.
    EXPECT_EQ(TqxBaseFieldMapper::RegisteredMappers(qxtBlobGraphic, qxtWideString)[0],
              &TqxBlobToWideStringMapper::StaticClass());
}

} // namespace qxsrFieldMapper_test
