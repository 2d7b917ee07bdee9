// The mapping cursor over a table cursor, with a handler that pairs fields
// by name: reads and writes through the outer layout, the kept index and
// its bookmarks, the refused and forwarded operations, renaming, filters.
#include "engine/server/cursors/qxsrServerCursorMapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineCallback.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerCursorMapping_test {

// Pairs the outer fields with the inner fields of the same names.
class TNameMapping : public TqxBaseMappingHandler {
public:
    // The outer layout follows the order of aNames, so {Surname, Id} makes Surname outer field 0
    // and Id outer field 1, whatever their inner numbers. A name must exist in aInner, since the
    // descriptor found for it is dereferenced directly.
    TNameMapping(TqxFieldsDescriptor& aInner, const std::vector<std::u16string>& aNames)
        : inner_(aInner) {
        TqxFieldsDescriptor& outer = *dictionary_.FieldsDescriptor();
        for (const std::u16string& name : aNames) {
            const TqxFieldDescriptor& field = *aInner.Field(aInner.GetFieldFromName(name));
            outer.AddField(name, u"", field.Type(), field.Units(), field.Decimals(), false);
        }
        // One dictionary serves both as the mapped dictionary and as the table descriptor. Both
        // base pointers refer to a member of this object, so they are valid just as long as the
        // handler lives.
        bmhDictionary = &dictionary_;
        bmhTableDescriptor = &dictionary_;
    }
    // The pairing is looked up by the outer field's current name and stored nowhere. Renaming an
    // outer field therefore parts it from its inner field; the rename test reads and writes no
    // record after its rename.
    int32_t MapFieldNoIn(int32_t aFieldNo) override {
        return inner_.GetFieldFromName(dictionary_.FieldsDescriptor()->Field(aFieldNo)->Name());
    }
    int32_t MapFieldNoOut(int32_t aFieldNo) override {
        return dictionary_.FieldsDescriptor()->GetFieldFromName(inner_.Field(aFieldNo)->Name());
    }
    // Sets just the inner fields that have an outer namesake and leaves the rest of aTarget as it
    // was, so the caller must pass a target that already holds a usable inner record.
    uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) override {
        Copy(*dictionary_.FieldsDescriptor(), aSource, inner_, aTarget, true);
        return 0;
    }
    uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) override {
        Copy(inner_, aSource, *dictionary_.FieldsDescriptor(), aTarget, false);
        return 0;
    }

private:
    // Walks the outer fields in both directions, because the outer layout is the smaller set, and
    // swaps the two numbers by aIn. With {Surname, Id}, o = 0 gives i = 1: mapping in copies 0 to
    // 1, mapping out copies 1 to 0.
    void Copy(TqxFieldsDescriptor& aFrom, const uint8_t* aSource, TqxFieldsDescriptor& aTo,
              uint8_t* aTarget, bool aIn) {
        TqxFieldsDescriptor& outer = *dictionary_.FieldsDescriptor();
        for (int32_t o = 0; o < outer.FieldCount(); ++o) {
            const int32_t i = MapFieldNoIn(o);
            const int32_t from = aIn ? o : i;
            const int32_t to = aIn ? i : o;
            std::vector<uint8_t> value(size_t(aFrom.Field(from)->Length()) + 8);
            bool isNull = false;
            aFrom.GetRecordField(from, aSource, isNull, value.data());
            // NULL travels as a null pointer. Passing the zeroed value buffer instead would turn a
            // NULL integer into a stored 0.
            aTo.SetRecordField(to, aTarget, isNull ? nullptr : value.data());
        }
    }

    // A reference into the inner cursor's dictionary, not a copy, so that dictionary must outlive
    // any mapping call.
    TqxFieldsDescriptor& inner_;
    TqxDataDictionary dictionary_;
};

// Numbers in the inner layout. They fit an outer record only where the name list happens to agree:
// with {Surname, Id}, outer field 1 is Id, not Surname.
constexpr int32_t kId = 0;
constexpr int32_t kSurname = 1;
constexpr int32_t kCode = 2;

class ServerCursorMapping : public ServerIndexTest {
protected:
    // People(Id, Surname, Code) with ById (unique) and ByCode; five rows,
    // Id i with Surname "P<i>" and Code 10 * i.
    TqxServerTableCursor& Table() {
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Surname", u"", qxtWideString, 20, 0, false);
        fields.AddField(u"Code", u"", qxtInt32, 0, 0, false);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(kId);
        AddKey(*indices, u"ByCode", true).Add(kCode);
        EXPECT_EQ(database->TableBuild(false, u"People", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, u"People", u"", omReadWrite, smShared, 0, false), 0u);
        auto& cursor = *static_cast<TqxServerTableCursor*>(opened);
        TqxFieldsDescriptor& f = *cursor._Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(f.GetRecordLength()) + 4);
        // The rows go in out of Id order on purpose: a pass that returns 1 to 5 must have followed
        // the index, while a storage-order pass would start with 3.
        for (int32_t id : {3, 1, 5, 2, 4}) {
            f.InitRecord(record.data());
            f.fsdSetFieldByIndexAsVariant(record.data(), kId, TqxVariant(id));
            // One character holds the digit, so this works for ids 0 to 9.
            f.fsdSetFieldByIndexAsVariant(record.data(), kSurname,
                                          TqxVariant(u"P" + std::u16string(1, char16_t(u'0' + id))));
            f.fsdSetFieldByIndexAsVariant(record.data(), kCode, TqxVariant(int32_t(10 * id)));
            EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
        return cursor;
    }
    // The mapping cursor takes over aInner, so a test frees the mapping cursor alone. If nothing
    // of the expected class comes back the result is null, which the callers check before they use
    // it.
    TqxServerMappingCursor* Map(TqxServerTableCursor& aInner, std::vector<std::u16string> aNames) {
        uint32_t code = 0;
        auto* mapped = dynamic_cast<TqxServerMappingCursor*>(TqxServerMappingCursor::Make(
            &aInner,
            std::make_unique<TNameMapping>(*aInner._Dictionary()->FieldsDescriptor(), aNames),
            code));
        EXPECT_EQ(code, 0u);
        return mapped;
    }
    // The outer field's value of each record, in the cursor's order.
    static std::vector<TqxVariant> Column(TqxServerMappingCursor& aCursor, int32_t aField) {
        TqxFieldsDescriptor& f = *aCursor._Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(f.GetRecordLength()) + 4);
        std::vector<TqxVariant> values;
        // Moves the cursor: it is rewound first and left where reading stopped, so a test that
        // needs a position must set it again afterwards.
        aCursor.SetToBegin();
        // Stops at the first nonzero code, whether that is the end or an error. An error therefore
        // shows up as a list that is too short, which the callers catch by comparing values or
        // size.
        while (aCursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            values.push_back(f.fsdGetFieldByIndexAsVariant(record.data(), aField));
        return values;
    }
    // NULL becomes -1, a value that none of the rows made by Table() holds.
    static std::vector<int32_t> Ints(const std::vector<TqxVariant>& aValues) {
        std::vector<int32_t> ints;
        for (const TqxVariant& v : aValues)
            ints.push_back(v.IsNull() ? -1 : int32_t(v.AsInt64()));
        return ints;
    }
};

TEST_F(ServerCursorMapping, KeepsTheCurrentIndexAsIndexZeroWithItsBookmarks) {
    TqxServerTableCursor& inner = Table();
    // ById has Id as its one key column, and Id is in the outer layout chosen below, which is the
    // condition for keeping the index.
    ASSERT_EQ(inner.SwitchToIndex(u"ById", 0, false), 0u);
    TqxServerMappingCursor* cursor = Map(inner, {u"Surname", u"Id"});
    ASSERT_NE(cursor, nullptr);
    int32_t index = -1;
    EXPECT_EQ(cursor->GetIndexID(index), 0u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Ints(Column(*cursor, 1)), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    // A bookmark of the third record brings the inner cursor back there.
    std::vector<uint8_t> record(size_t(cursor->_Dictionary()->FieldsDescriptor()->GetRecordLength()) + 4);
    cursor->SetToBegin();
    // Three steps along ById end on Id 3, the record that the bookmark will name.
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    int32_t size = 0;
    ASSERT_EQ(cursor->sbcGetBookmarkSize(size), 0u);
    std::vector<uint8_t> bookmark(static_cast<size_t>(size));
    ASSERT_EQ(cursor->GetBookmark(bookmark.data(), size), 0u);
    cursor->SetToBegin();
    // Steps to Id 1 first, so that a SetToBookmark that moved nothing would leave 1 in the record
    // and not the expected 3.
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor->SetToBookmark(bookmark.data(), size), 0u);
    ASSERT_EQ(cursor->RecordGet(qxltNoLock, record.data()), 0u);
    EXPECT_EQ(cursor->_Dictionary()->FieldsDescriptor()->fsdGetFieldByIndexAsVariant(record.data(), 1)
                  .AsInt64(),
              3);
    // Starts at 9 so that the 0 checked below must have been written by the comparison.
    int32_t compared = 9;
    EXPECT_EQ(cursor->CompareBookmarks(bookmark.data(), bookmark.data(), size, compared), 0u);
    EXPECT_EQ(compared, 0);
    // Frees the inner cursor and the handler as well; inner must not be used after this.
    TqxAbstractServerObject::Free(cursor);
}

TEST_F(ServerCursorMapping, WithoutACurrentIndexKeepsTheSequentialAccessIndex) {
    // Every stored table has its index by record reference (index 0): an
    // inner cursor on no index is put on it, and it is kept.
    TqxServerTableCursor& inner = Table();
    // Puts the inner cursor on no index, which the negative number checked below confirms before
    // the mapping cursor is made.
    ASSERT_EQ(inner.SwitchToIndex({}, -1, false), 0u);
    int32_t innerIndex = 0;
    ASSERT_EQ(inner.GetIndexID(innerIndex), 0u);
    ASSERT_LT(innerIndex, 0);
    ASSERT_NE(dynamic_cast<TqxRefKeyDescriptor*>(
                  inner.TableDescriptor()->IndicesDescriptor()->Index(0)->KeyDescriptor()),
              nullptr);
    // Surname is in no declared key, yet an index can still be kept, since the one at 0 is keyed
    // by record reference and not by field values.
    TqxServerMappingCursor* cursor = Map(inner, {u"Surname"});
    ASSERT_NE(cursor, nullptr);
    int32_t index = -1;
    EXPECT_EQ(cursor->GetIndexID(index), 0u);
    EXPECT_EQ(index, 0);
    // innerIndex was negative before the mapping, so a 0 here shows that the mapping cursor itself
    // moved the inner cursor to that index.
    cursor->InnerCursor()->sbcGetIndexID(innerIndex);
    EXPECT_EQ(innerIndex, 0);
    EXPECT_EQ(Column(*cursor, 0).size(), 5u);
    int32_t size = 0;
    ASSERT_EQ(cursor->sbcGetBookmarkSize(size), 0u);
    std::vector<uint8_t> bookmark(static_cast<size_t>(size));
    cursor->SetToBegin();
    // Passing nullptr moves the cursor without delivering a record, which is enough to reach the
    // second row for a bookmark.
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, nullptr), 0u);
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, nullptr), 0u);
    ASSERT_EQ(cursor->GetBookmark(bookmark.data(), size), 0u);
    cursor->SetToBegin();
    EXPECT_EQ(cursor->SetToBookmark(bookmark.data(), size), 0u);
    TqxAbstractServerObject::Free(cursor);
}

TEST_F(ServerCursorMapping, RefusesKeysAndRangesAndAnswersTheSlotsItCannotServe) {
    TqxServerTableCursor& inner = Table();
    ASSERT_EQ(inner.SwitchToIndex(u"ById", 0, false), 0u);
    TqxServerMappingCursor* cursor = Map(inner, {u"Id", u"Surname"});
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->sbcSwitchToIndex(u"", 3, false), 0u);
    EXPECT_EQ(cursor->sbcSwitchToIndex(u"ById", -1, false), 0u);
    // A switch to a different index is refused by return code, and the text left behind names the
    // operation and the class. Nothing is thrown here, unlike in the slots tried at the end of
    // this test.
    EXPECT_EQ(cursor->sbcSwitchToIndex(u"ByCode", 2, false), qxeCapabilityNotSupported);
    EXPECT_EQ(qxTestLastError().second, "sbcSwitchToIndex is not supported by TqxServerMappingCursor");
    EXPECT_EQ(cursor->sbcRangeSet(1, 0, false, nullptr, true, 1, 0, false, nullptr, true),
              qxeCapabilityNotSupported);
    // Must go through quietly although setting a range was just refused, because the reset has an
    // empty body.
    cursor->sbcRangeReset();
    uint8_t key[16] = {};
    int32_t result = 0;
    EXPECT_EQ(cursor->sbcCompareKeys(1, 0, true, key, true, key, result), qxeCapabilityNotSupported);
    EXPECT_EQ(cursor->sacGetRecordByID(1, nullptr), qxeCapabilityNotSupported);
    EXPECT_EQ(qxTestLastError().second, "sacGetRecordByID is not supported by TqxServerMappingCursor");
    // The unary plus turns each lambda into a plain function pointer. Without it the three
    // closures have different types and the braced list could not be deduced.
    for (auto call : {+[](TqxServerMappingCursor& c) { c.sacGetRefNr(); },
                      +[](TqxServerMappingCursor& c) { c.sacSetRefNr(1); },
                      +[](TqxServerMappingCursor& c) { c.sacHasKey(0, TqxVariant(1)); }}) {
        // These slots return a value or nothing at all, so an exception is their one way to report
        // the code; returning normally counts as a failure.
        try {
            call(*cursor);
            ADD_FAILURE() << "nothing raised";
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeCapabilityNotSupported);
        }
    }
    TqxAbstractServerObject::Free(cursor);
}

TEST_F(ServerCursorMapping, WritesKeepInnerFieldsOutsideTheLayoutAndRenamesStayOutside) {
    TqxServerTableCursor& inner = Table();
    ASSERT_EQ(inner.SwitchToIndex(u"ById", 0, false), 0u);
    TqxServerMappingCursor* cursor = Map(inner, {u"Id", u"Surname"});
    ASSERT_NE(cursor, nullptr);
    TqxFieldsDescriptor& outer = *cursor->_Dictionary()->FieldsDescriptor();
    std::vector<uint8_t> record(size_t(outer.GetRecordLength()) + 4);
    cursor->SetToBegin();
    ASSERT_EQ(cursor->RecordGetNext(qxltNoLock, record.data()), 0u);
    // Changes the outer buffer only. The stored row changes when RecordModify maps that buffer in,
    // and Code, which the layout lacks, has to come through as 10.
    outer.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(u"Zmieniony")));
    ASSERT_EQ(cursor->RecordModify(record.data(), true), 0u);
    // An insert through the layout leaves Code NULL.
    outer.InitRecord(record.data());
    outer.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int32_t(9)));
    outer.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(std::u16string(u"Nowy")));
    ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u);
    // Id is already the name of outer field 0, so the new name is checked against the outer layout
    // before anything is changed.
    EXPECT_EQ(cursor->sbcRenameField(1, u"Id"), qxeNameNotUnique);
    EXPECT_EQ(cursor->sbcRenameField(1, u"Nazwisko"), 0u);
    // outer refers to the live dictionary, so the new name is visible without fetching the
    // descriptor again. The reference ends with the Free below.
    EXPECT_EQ(outer.Field(1)->Name(), u"Nazwisko");
    TqxAbstractServerObject::Free(cursor);

    TqxAbstractCursor* opened = nullptr;
    ASSERT_EQ(database->CursorOpen(opened, u"People", u"", omReadOnly, smShared, 0, false), 0u);
    auto& check = *static_cast<TqxServerTableCursor*>(opened);
    TqxFieldsDescriptor& f = *check._Dictionary()->FieldsDescriptor();
    // A fresh cursor on the stored table still finds the old name, which shows that the rename
    // touched the outer layout alone.
    EXPECT_EQ(f.Field(kSurname)->Name(), u"Surname");
    ASSERT_EQ(check.SwitchToIndex(u"ById", 0, false), 0u);
    std::vector<uint8_t> row(size_t(f.GetRecordLength()) + 4);
    std::vector<std::u16string> seen;
    check.SetToBegin();
    while (check.RecordGetNext(qxltNoLock, row.data()) == 0) {
        const TqxVariant code = f.fsdGetFieldByIndexAsVariant(row.data(), kCode);
        seen.push_back(f.fsdGetFieldByIndexAsVariant(row.data(), kSurname).AsString() + u":" +
                       (code.IsNull() ? u"NULL" : code.AsString()));
    }
    // In ById order the inserted Id 9 comes last. The first row carries the new surname beside its
    // old Code, and the last has no Code because nothing in the layout could supply one.
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"Zmieniony:10", u"P2:20", u"P3:30", u"P4:40",
                                                 u"P5:50", u"Nowy:NULL"}));
    TqxAbstractServerObject::Free(&check);
}

} // namespace qxsrServerCursorMapping_test
