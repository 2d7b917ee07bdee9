// Packs of tables: what stays of a large table with half its records
// deleted; tables that must be packed before they can be written again (text
// keys stored under another collation version, a dictionary of the first
// version), written to and searched by their indices after the pack; nested
// tables and named streams carried over.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/server/blobs/qxsrBlobHandlerBase.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tasks/qxsrServerIndexTestSupport.h"

using namespace qxsr_test;
using namespace qxsr_index_test;

namespace qxsrServerPack_test {

// Karta: Id AutoInc (unique index ById), Name (Polish text: the field's own
// locale, which a dictionary of the first version can hold; index ByName),
// Note BlobMemo, Amount Int64, Ratio Double, Year Int32, Active Boolean.
constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kNote = 2;

class ServerPack : public ServerIndexTest {
protected:
    static std::u16string number(int64_t aValue) { return qxUtf8ToUtf16(std::to_string(aValue)); }
    // The record aId's name: Polish words whose order the collation decides
    // (every 11th record has none).
    static std::u16string nameOf(int32_t aId) {
        static const char16_t* const kWords[] = {u"Łódź", u"łąka",   u"Żaba", u"zając", u"Ćma",
                                                 u"cień", u"Ósemka", u"osa",  u"Śliwa", u"sęk"};
        return std::u16string(kWords[aId % 10]) + u" " + number(aId % 997);
    }
    // The record aId's memo: aSize bytes of text that tell it from any other.
    static std::string memoOf(int32_t aId, size_t aSize) {
        std::string memo = "notatka " + std::to_string(aId) + ": ";
        while (memo.size() < aSize)
            memo += "zażółć gęślą jaźń " + std::to_string(aId * 7 + int32_t(memo.size())) + " ";
        memo.resize(aSize);
        return memo;
    }

    void Describe(TqxDataDictionary& aDictionary) {
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
        fields.AddField(u"Name", u"", qxtShortString, 42, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(0x0415);
        fields.AddField(u"Note", u"", qxtBlobMemo, 0, 0, false);
        fields.AddField(u"Amount", u"", qxtInt64, 0, 0, false);
        fields.AddField(u"Ratio", u"", qxtDouble, 0, 0, false);
        fields.AddField(u"Year", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"Active", u"", qxtBoolean, 0, 0, false);
        aDictionary.EnsureBlobDescriptor();
        aDictionary.EnsureAutoIncDescriptor();
        TqxMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(kId);
        AddKey(*indices, u"ByName", true).Add(kName);
    }

    // Karta with aRecords records (ids 1 up), each with a memo of aMemo
    // bytes; committed every 5000 records. aFirstVersion: the dictionary's
    // parts numbered as a reader of the first version's form numbers them,
    // so that the table's blocks belong to them once its dictionary is
    // stored in that form.
    void MakeTable(int32_t aRecords, size_t aMemo, bool aFirstVersion = false) {
        TqxDataDictionary dictionary;
        if (aFirstVersion) {
            TqxDataDictionary described;
            Describe(described);
            described.SetVersion(1);
            TqxMemoryStream stream;
            described.WriteToStream(stream, qxEngineVersion);
            stream.SetPosition(0);
            dictionary.ReadFromStream(stream, u"Karta");
            // The records are written in the present layout: it is the
            // first version's only where the fields end on a 4-byte bound.
            ASSERT_EQ(dictionary.FieldsDescriptor()->LogRecLen() % 4, 0);
        } else {
            Describe(dictionary);
        }
        ASSERT_EQ(database->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        for (int32_t id = 1; id <= aRecords; ++id) {
            if (id % 5000 == 1) {
                ASSERT_EQ(database->TransactionStart(false, false), 0u);
            }
            fields.InitRecord(record.data());
            if (id % 11 != 0)
                fields.fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(nameOf(id)));
            fields.fsdSetFieldByIndexAsVariant(record.data(), 3,
                                               TqxVariant(int64_t(id) * 1000000007));
            fields.fsdSetFieldByIndexAsVariant(record.data(), 4, TqxVariant(id / 8.0));
            if (id % 3 != 0)
                fields.fsdSetFieldByIndexAsVariant(record.data(), 5, TqxVariant(1900 + id % 200));
            fields.fsdSetFieldByIndexAsVariant(record.data(), 6, TqxVariant(id % 2 == 1));
            if (aMemo > 0) {
                int64_t blob = 0;
                ASSERT_EQ(cursor.BlobCreate(kNote, blob), 0u);
                const std::string memo = memoOf(id, aMemo);
                ASSERT_EQ(cursor.BlobWrite(kNote, blob, 0, uint32_t(memo.size()), memo.data()), 0u);
                qxSetRecordBlobNr(fields, kNote, record.data(), blob);
            }
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
            if (id % 5000 == 0 || id == aRecords) {
                ASSERT_EQ(database->TransactionCommit(), 0u);
            }
        }
        EXPECT_EQ(cursor.Close(), 0u);
    }

    TqxServerTableCursor& Cursor(const char16_t* aTable = u"Karta") {
        TqxAbstractCursor* opened = nullptr;
        EXPECT_EQ(database->CursorOpen(opened, aTable, u"", omReadWrite, smShared, 0, false), 0u)
            << qxTestLastError().second;
        return *static_cast<TqxServerTableCursor*>(opened);
    }

    // Every record of Karta in the order of ById: each field as text, the
    // memo checked against memoOf (aMemo bytes) and left out; the indices'
    // check; nothing is kept of a memo but whether it was right.
    std::vector<std::string> Records(size_t aMemo, std::string* aIndices = nullptr) {
        std::vector<std::string> records;
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        EXPECT_EQ(cursor.SwitchToIndex(u"ById", 0, false), 0u);
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0) {
            std::string text;
            const int32_t id = fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger();
            for (int32_t f = 0; f < fields.FieldCount(); ++f) {
                if (f == kNote)
                    continue;
                text += fields.IsRecordFieldNull(f, record.data())
                            ? std::string("-")
                            : utf8(fields.fsdGetFieldByIndexAsVariant(record.data(), f).AsString());
                text += "|";
            }
            if (aMemo > 0) {
                TqxMemoryStream memo;
                EXPECT_FALSE(fields.IsRecordFieldNull(kNote, record.data()));
                EXPECT_EQ(cursor.BlobRead(kNote, qxRecordBlobNr(fields, kNote, record.data()), 0,
                                          0xFFFFFFFF, memo, false),
                          0u);
                if (std::string(reinterpret_cast<const char*>(memo.Memory()),
                                size_t(memo.Size())) != memoOf(id, aMemo))
                    text += "another memo";
            }
            records.push_back(std::move(text));
        }
        if (aIndices != nullptr)
            *aIndices = checkIndicesTrue(cursor.Table());
        EXPECT_EQ(cursor.Close(), 0u);
        return records;
    }

    uint64_t TableBytes() {
        uint64_t bytes = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().stem() == "Karta")
                bytes += entry.file_size();
        return bytes;
    }

    // Karta's stored dictionary changed by aChange, as an older program or
    // another collation library would have left it; the engine started
    // afresh so that the table is read from its files again.
    void Outdate(const std::function<void(TqxDataDictionary&)>& aChange) {
        TqxServerTableCursor& cursor = Cursor();
        TqxMemoryStream stored;
        ASSERT_EQ(cursor.sbcTableStreamRead(u"DICT", stored, true), 0u);
        stored.SetPosition(0);
        TqxDataDictionary dictionary;
        dictionary.ReadFromStream(stored, u"Karta");
        aChange(dictionary);
        TqxMemoryStream changed;
        dictionary.WriteToStream(changed, qxEngineVersion);
        changed.SetPosition(0);
        ASSERT_EQ(cursor.sbcTableStreamWrite(u"DICT", changed, true), 0u);
        EXPECT_EQ(cursor.Close(), 0u);
        Restart();
        database = OpenDatabase();
    }
    // aLocale as stored by a collation library of another version.
    static void OtherCollationVersion(TqxLocaleDescriptor& aLocale) {
        ASSERT_NE(aLocale.BuildVersion(), nullptr);
        const TqxNLSVersionInfo build = *aLocale.BuildVersion();
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            writer.WriteInteger(3);
            writer.WriteListBegin();
            writer.WriteListEnd();
            writer.WriteInteger(aLocale.ID());
            writer.WriteString(u"");
            writer.WriteInteger(2);
            writer.WriteInteger(int32_t(aLocale.Locale()));
            for (const bool option :
                 {aLocale.IgnoreKanaType(), aLocale.IgnoreNonSpace(), aLocale.IgnoreSymbols(),
                  aLocale.IgnoreWidth(), aLocale.UseStringSort()})
                writer.WriteBoolean(option);
            writer.WriteInteger(aLocale.OverrideStorageCodePage());
            writer.WriteBoolean(true);
            writer.WriteInteger(int32_t(build.dwNLSVersion + 1));
            writer.WriteInteger(int32_t(build.dwDefinedVersion));
            writer.WriteInteger(int32_t(build.dwEffectiveId));
            writer.WriteGuid(build.guidCustomVersion);
        }
        stream.SetPosition(0);
        TqxReader reader(stream);
        aLocale.LoadFromReader(reader);
        ASSERT_FALSE(aLocale.GetCurrentLocaleVersionEqualToBuildVersion());
    }

    TqxTaskStatus Pack(const char16_t* aTable = u"Karta") {
        TqxAbstractTaskInfo* task = nullptr;
        EXPECT_EQ(database->TablePack(aTable, u"", task), 0u) << qxTestLastError().second;
        return task != nullptr ? finishTask(task) : TqxTaskStatus{};
    }

    // The tables the database names as needing a pack.
    std::vector<std::string> NeedingPack() {
        void* found = nullptr;
        EXPECT_EQ(database->CreateInstanceFor(u"<Self>", qxAbstractDatabase31000ClassID, nullptr, 0,
                                              &found),
                  qxS_OK);
        std::vector<std::u16string> tables;
        EXPECT_EQ(static_cast<IqxAbstractDatabase31000*>(found)->GetTablesNeedingPack(tables), 0u);
        std::vector<std::string> names;
        for (const auto& table : tables)
            names.push_back(utf8(table));
        return names;
    }
};

// 100,000 records with a Polish name under its index and a 2 KB memo each,
// every second one deleted: after the pack exactly the others are there,
// every field and memo as it was, the indices as the checker wants them,
// the files smaller, and the next record numbered on from the counter.
TEST_F(ServerPack, HalfOfALargeTableDeletedLeavesExactlyTheOtherHalf) {
#if defined(QX_SANITIZE) || defined(QX_TSAN)
    constexpr int32_t kRecords = 20000;
#else
    constexpr int32_t kRecords = 100000;
#endif
    constexpr size_t kMemo = 2048;
    MakeTable(kRecords, kMemo);
    {
        TqxServerTableCursor& cursor = Cursor();
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        ASSERT_EQ(database->TransactionStart(false, false), 0u);
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            if (fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger() % 2 == 0) {
                ASSERT_EQ(cursor.RecordDelete(record.data()), 0u) << qxTestLastError().second;
            }
        ASSERT_EQ(database->TransactionCommit(), 0u);
        EXPECT_EQ(cursor.Close(), 0u);
    }
    const std::vector<std::string> before = Records(kMemo);
    ASSERT_EQ(before.size(), size_t(kRecords / 2));
    const uint64_t bytesBefore = TableBytes();

    const TqxTaskStatus status = Pack();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsTotalRecs, uint32_t(kRecords / 2));
    EXPECT_EQ(status.tsRecsWritten, uint32_t(kRecords / 2));
    EXPECT_EQ(status.tsPercentDone, 100);

    std::string indices;
    const std::vector<std::string> after = Records(kMemo, &indices);
    EXPECT_EQ(indices, "");
    ASSERT_EQ(after.size(), before.size());
    for (size_t n = 0; n < after.size(); ++n)
        ASSERT_EQ(after[n], before[n]) << "record " << n;
    EXPECT_EQ(after.front().substr(0, 2), "1|");
    const uint64_t bytesAfter = TableBytes();
    EXPECT_LT(bytesAfter, bytesBefore * 3 / 4) << bytesBefore << " -> " << bytesAfter;

    TqxServerTableCursor& cursor = Cursor();
    TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
    std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
    fields.InitRecord(record.data());
    ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u) << qxTestLastError().second;
    EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), kId).AsInteger(), kRecords + 1);
    EXPECT_EQ(cursor.Close(), 0u);
    TStringList tables;
    ASSERT_EQ(database->TableGetList(tables), 0u);
    EXPECT_EQ(tables.Count(), 1);
}

// A table whose text keys were stored under another collation version, and
// one with a dictionary of the first version, open read-only and are named
// as needing a pack; packed, they are written to and searched through their
// indices, with the records as they were, and are no longer named.
TEST_F(ServerPack, AnOutdatedTableIsWritableWithUsableIndicesAfterThePack) {
    const struct {
        const char* what;
        std::function<void(TqxDataDictionary&)> outdate;
        bool firstVersion;
    } cases[] = {
        {"text keys of another collation version",
         [](TqxDataDictionary& aDictionary) {
             OtherCollationVersion(
                 *aDictionary.FieldsDescriptor()->Field(kName)->LocaleDescriptor());
         },
         false},
        {"a dictionary of the first version",
         [](TqxDataDictionary& aDictionary) { aDictionary.SetVersion(1); }, true},
    };
    constexpr size_t kMemo = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTable(500, kMemo, c.firstVersion);
        const std::vector<std::string> before = Records(kMemo);
        Outdate(c.outdate);
        EXPECT_EQ(NeedingPack(), std::vector<std::string>{"Karta"});
        {
            TqxServerTableCursor& cursor = Cursor();
            std::vector<uint8_t> record(
                size_t(cursor.Table().sbtFieldsDescriptor->GetRecordLength()));
            cursor.Table().sbtFieldsDescriptor->InitRecord(record.data());
            EXPECT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), qxeHigherTableLevelRequired);
            EXPECT_EQ(cursor.SwitchToIndex(u"ByName", 0, false),
                      c.firstVersion ? 0u : qxeHigherTableLevelRequired);
            EXPECT_EQ(cursor.Close(), 0u);
        }
        const TqxTaskStatus status = Pack();
        ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
        EXPECT_TRUE(NeedingPack().empty());
        EXPECT_EQ(Records(kMemo), before);
        {
            TqxServerTableCursor& cursor = Cursor();
            TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
            std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), kName, TqxVariant(u"Ąbecadło"));
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
            ASSERT_EQ(cursor.SwitchToIndex(u"ByName", 0, false), 0u) << qxTestLastError().second;
            size_t count = 0;
            cursor.SetToBegin();
            while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0)
                ++count;
            EXPECT_EQ(count, before.size() + 1);
            EXPECT_EQ(checkIndicesTrue(cursor.Table()), "");
            EXPECT_EQ(cursor.Close(), 0u);
        }
        // Opened afresh, the packed table is as written.
        Restart();
        database = OpenDatabase();
        EXPECT_TRUE(NeedingPack().empty());
        EXPECT_EQ(Records(0).size(), before.size() + 1);
        ASSERT_EQ(database->TableDelete(u"Karta", u""), 0u) << qxTestLastError().second;
    }
}

// A table with a nested table and named streams, records deleted from both
// levels: the pack keeps the records left at each level and every stream.
TEST_F(ServerPack, NestedTablesAndNamedStreamsComeOver) {
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"Id", u"", qxtInt32, 0, 0, false);
    TqxNestedTableDescriptor* lines = dictionary.TablesDescriptor()->AddTable(u"Lines");
    lines->AddRecordDescriptor();
    lines->FieldsDescriptor()->AddField(u"Line", u"", qxtInt32, 0, 0, false);
    lines->FieldsDescriptor()->AddField(u"Text", u"", qxtShortString, 20, 0, false);
    ASSERT_EQ(database->TableBuild(false, u"Karta", u"", dictionary, tsPersistent, false), 0u)
        << qxTestLastError().second;
    // aCount records numbered 1 up, then those whose number aDeleted
    // picks deleted.
    const auto fill = [&](const char16_t* aTable, int32_t aCount,
                          const std::function<bool(int32_t)>& aDeleted) {
        TqxServerTableCursor& cursor = Cursor(aTable);
        TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        for (int32_t n = 1; n <= aCount; ++n) {
            fields.InitRecord(record.data());
            fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(n));
            if (fields.FieldCount() > 1)
                fields.fsdSetFieldByIndexAsVariant(record.data(), 1,
                                                   TqxVariant(u"wiersz " + number(n)));
            ASSERT_EQ(cursor.RecordInsert(qxltNoLock, record.data()), 0u);
        }
        cursor.SetToBegin();
        while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0)
            if (aDeleted(fields.fsdGetFieldByIndexAsVariant(record.data(), 0).AsInteger())) {
                ASSERT_EQ(cursor.RecordDelete(record.data()), 0u);
            }
        EXPECT_EQ(cursor.Close(), 0u);
    };
    fill(u"Karta", 40, [](int32_t n) { return n % 4 == 0; });
    fill(u"Karta:Lines", 300, [](int32_t n) { return n % 3 != 0; });
    const std::vector<std::pair<std::u16string, std::string>> streams = {
        {u"Opis", "opis tabeli"}, {u"Uklad", std::string(20000, 'u')}, {u"Pusty", ""}};
    {
        TqxServerTableCursor& cursor = Cursor();
        for (const auto& [name, bytes] : streams) {
            TqxMemoryStream stream;
            stream.Write(bytes.data(), int64_t(bytes.size()));
            stream.SetPosition(0);
            ASSERT_EQ(cursor.TableStreamWrite(name, stream), 0u);
        }
        EXPECT_EQ(cursor.Close(), 0u);
    }
    // The numbers left at a level, and the streams.
    const auto state = [&] {
        std::string text;
        for (const char16_t* table : {u"Karta", u"Karta:Lines"}) {
            TqxServerTableCursor& cursor = Cursor(table);
            TqxFieldsDescriptor& fields = *cursor.Table().sbtFieldsDescriptor;
            std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
            cursor.SetToBegin();
            while (cursor.RecordGetNext(qxltNoLock, record.data()) == 0)
                for (int32_t f = 0; f < fields.FieldCount(); ++f)
                    text += utf8(fields.fsdGetFieldByIndexAsVariant(record.data(), f).AsString()) +
                            (f + 1 < fields.FieldCount() ? " " : ",");
            text += " " + checkIndicesTrue(cursor.Table()) + "; ";
            EXPECT_EQ(cursor.Close(), 0u);
        }
        TqxServerTableCursor& cursor = Cursor();
        for (const auto& [name, bytes] : streams) {
            TqxMemoryStream stream;
            EXPECT_EQ(cursor.TableStreamRead(name, stream), 0u);
            text +=
                utf8(name) + "=" +
                std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size())) +
                ";";
        }
        EXPECT_EQ(cursor.Close(), 0u);
        return text;
    };
    const std::string before = state();
    ASSERT_NE(before.find("wiersz 3,"), std::string::npos);
    const TqxTaskStatus status = Pack();
    ASSERT_EQ(status.tsErrorCode, 0u) << utf8(status.tsErrorMessage);
    EXPECT_EQ(status.tsRecsWritten, 30u + 100u);
    EXPECT_EQ(state(), before);
}

} // namespace qxsrServerPack_test
