// A table proxy's live result through SetMappingCursor: the result's
// columns in their order over the base table's records, the current index's
// key columns kept hidden, the SQL filter, BLOBs read from the base table,
// edits that reach the base table and leave its other fields alone, and the
// proxy's Close freeing the mapping cursor with the cursor it wraps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/engine/qxsqlEngineSessionTestSupport.h"
#include "engine/sql/proxy/qxsqlLiveCursorMapping.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace qxsqlLiveCursorMapping_test {

using namespace qxsql_engine_session_test;

// t(id, nazwa, kod, notatka) with ById on id: ids 1..4, kod 10 * id,
// notatka "n<id>".
class LiveCursorMapping : public SqlEngineSessionTest {
protected:
    void SetUp() override {
        SqlEngineSessionTest::SetUp();
        TqxDataDictionary dictionary;
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"id", u"", qxtInt32, 0, 0, false);
        f.AddField(u"nazwa", u"", qxtWideString, 20, 0, false);
        f.AddField(u"kod", u"", qxtInt32, 0, 0, false);
        f.AddField(u"notatka", u"", qxtBlobWideMemo, 0, 0, false);
        static_cast<TqxCompKeyDescriptor*>(dictionary.EnsureIndicesDescriptor()
                                               ->AddIndex(u"ById", 0, idNone, u"",
                                                          &TqxCompKeyDescriptor::StaticClass())
                                               ->KeyDescriptor())
            ->Add(0);
        ASSERT_EQ(database->TableBuild(false, u"t", u"", dictionary, tsPersistent, false), 0u);
        std::unique_ptr<TqxSqlServerTableProxy> fill(Open());
        for (int32_t id = 1; id <= 4; ++id) {
            fill->Insert();
            fill->FieldNC(0)->SetValue(TqxVariant(id), false, false);
            fill->FieldNC(1)->SetValue(TqxVariant(u"P" + std::u16string(1, char16_t(u'0' + id))),
                                       false, false);
            fill->FieldNC(2)->SetValue(TqxVariant(int32_t(10 * id)), false, false);
            fill->FieldNC(3)->SetValue(TqxVariant(u"n" + std::u16string(1, char16_t(u'0' + id))),
                                       false, false);
            ASSERT_EQ(fill->Post(false), 0u);
        }
    }
    TqxSqlServerTableProxy* Open() {
        return Proxy()->TableByName(nullptr, u"", u"t", u"", somWriteShared, true, u"");
    }
    // Each record of the cursor as its fields' values joined by "|".
    static std::vector<std::u16string> Rows(TqxSqlAbstractCursor& aCursor) {
        TqxFieldsDescriptor& f = *aCursor.TableDescriptor()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(f.GetRecordLength()) + 4);
        std::vector<std::u16string> rows;
        aCursor.SetToBegin();
        while (aCursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::u16string row;
            for (int32_t i = 0; i < f.FieldCount(); ++i) {
                if (f.Field(i)->Type() == qxtBlobWideMemo)
                    continue;
                const TqxVariant v = f.fsdGetFieldByIndexAsVariant(record.data(), i);
                row += (i ? u"|" : u"") + (v.IsNull() ? std::u16string(u"NULL") : v.AsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
};

TEST_F(LiveCursorMapping, PresentsTheColumnsWithTheKeyHiddenFilteredAndWritable) {
    std::unique_ptr<TqxSqlServerTableProxy> table(Open());
    table->SetIndex(u"ById");
    table->SetMappingCursor(nullptr, u"kod > 10", {{u"nazwa", nullptr}, {u"notatka", nullptr}});
    TqxSqlAbstractCursor* live = table->GetCursor();
    ASSERT_NE(live, nullptr);
    ASSERT_NE(table->FMappingCursor, nullptr);
    EXPECT_EQ(live, table->FMappingCursor);
    TqxFieldsDescriptor& outer = *live->TableDescriptor()->FieldsDescriptor();
    ASSERT_EQ(outer.FieldCount(), 3);
    EXPECT_EQ(outer.Field(2)->Name(), u"id");
    EXPECT_TRUE(outer.Field(2)->NoClientAccess());
    int32_t index = -1;
    EXPECT_EQ(live->GetIndexID(index), 0u);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Rows(*live), (std::vector<std::u16string>{u"P2|2", u"P3|3", u"P4|4"}));

    // The BLOB column reads the base table's BLOB.
    std::vector<uint8_t> record(size_t(outer.GetRecordLength()) + 4);
    live->SetToBegin();
    ASSERT_EQ(live->RecordGetNext(qxltNoLock, record.data()), 0u);
    bool isNull = true;
    uint8_t blob[8] = {};
    outer.GetRecordField(1, record.data(), isNull, blob);
    ASSERT_FALSE(isNull);
    int64_t number = 0;
    for (int b = 0; b < 8; ++b)
        number |= int64_t(blob[b]) << (8 * b);
    uint32_t length = 0;
    ASSERT_EQ(live->BlobGetLength(1, number, length, false), 0u);
    EXPECT_EQ(length, 4u);

    // An edit reaches the base table; kod stays as stored.
    outer.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(std::u16string(u"Zmiana")));
    ASSERT_EQ(live->RecordModify(record.data(), true), 0u);
    table->Close();
    std::unique_ptr<TqxSqlServerTableProxy> check(Open());
    check->SetIndex(u"ById");
    EXPECT_EQ(Rows(*check->GetCursor()),
              (std::vector<std::u16string>{u"1|P1|10", u"2|Zmiana|20", u"3|P3|30", u"4|P4|40"}));
}

} // namespace qxsqlLiveCursorMapping_test
