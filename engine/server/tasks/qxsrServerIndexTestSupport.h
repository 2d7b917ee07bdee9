// What the tests of index rebuilds, sorts and their crashes check of a
// table's indices: each index's entries walked in order, the same built from
// scratch out of the stored records, the tree's own invariants, and a key
// search for every record. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFulltextIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/sd/text/qxsdTokenKeys.h"
#include "engine/server/engine/qxsrServerSessionTestSupport.h"
#include "engine/server/tables/qxsrServerDatabase.h"
#include "engine/server/tables/qxsrServerTable.h"
#include "engine/server/tasks/qxsrServerTask.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/records/qxsrRecordEngineBase.h"

namespace qxsr_index_test {

// A started engine, a session and a server database on the test's folder.
class ServerIndexTest : public qxsr_test::ServerSessionTest {
protected:
    void SetUp() override {
        ServerSessionTest::SetUp();
        qxRegisterDataDictionaryClasses();
        qxsrRegisterServerDatabases();
        Start(Options());
        database = OpenDatabase();
        ASSERT_NE(database, nullptr);
    }
    void TearDown() override {
        ServerSessionTest::TearDown();
        qxsrWaitForTaskThreads();
    }
    // The engine's options; none here.
    virtual TqxServerEngineOptions Options() const { return {}; }
    TqxServerDatabase* OpenDatabase() {
        TqxAbstractDatabase* opened = nullptr;
        EXPECT_EQ(session->DatabaseOpen(opened, u"Path", Dir(), nullptr, omReadWrite, smShared, 0),
                  0u);
        return dynamic_cast<TqxServerDatabase*>(opened);
    }
    // A composite index aName (duplicates allowed when aDups) on no field
    // yet: the caller adds them.
    static TqxCompKeyDescriptor& AddKey(TqxMainIndicesDescriptor& aIndices, const char16_t* aName,
                                        bool aDups) {
        return static_cast<TqxCompKeyDescriptor&>(
            *aIndices
                 .AddIndex(aName, 0, aDups ? idAll : idNone, u"",
                           &TqxCompKeyDescriptor::StaticClass())
                 ->KeyDescriptor());
    }

    // Table aName with a full-text index: Id (an unsigned number, the words'
    // location, unique index 1) and Title (its words in index kTextTokens),
    // aCount records whose titles run against their ids.
    void MakeTextTable(const char16_t* aName, int32_t aCount) {
        TqxDataDictionary dictionary;
        DescribeText(dictionary);
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        AddKey(*indices, u"ById", false).Add(0);
        static_cast<TqxMainIndexTokenKeyDescriptor*>(
            indices->AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
                ->KeyDescriptor())
            ->SetMaxTokenSize(10);
        auto* fulltext = static_cast<TqxFulltextDescriptor*>(
            dictionary.CustomDescsDescriptor()->AddCustom(u"Fulltext",
                                                          &TqxFulltextDescriptor::StaticClass()));
        TqxFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"F", nullptr, 1);
        index->AddFieldTokenExtractor(1, u"Title");
        static_cast<TqxMainIndexTokenIndexDescriptor*>(
            index->AddTokenIndex(u"Main", &TqxMainIndexTokenIndexDescriptor::StaticClass()))
            ->SetMainIndexNumber(kTextTokens);
        ASSERT_EQ(database->TableBuild(false, aName, u"", dictionary, tsPersistent, false), 0u)
            << qxTestLastError().second;
        TqxAbstractCursor* cursor = nullptr;
        ASSERT_EQ(database->CursorOpen(cursor, aName, u"", omReadWrite, smShared, 0, false), 0u);
        TqxFieldsDescriptor& stored = *cursor->_Dictionary()->FieldsDescriptor();
        std::vector<uint8_t> record(size_t(stored.GetRecordLength()));
        for (int32_t id = 1; id <= aCount; ++id) {
            stored.InitRecord(record.data());
            stored.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(int64_t(id)));
            stored.fsdSetFieldByIndexAsVariant(
                record.data(), 1,
                TqxVariant(u"słowo " + qxUtf8ToUtf16(std::to_string(aCount - id))));
            ASSERT_EQ(cursor->RecordInsert(qxltNoLock, record.data()), 0u)
                << qxTestLastError().second;
        }
        EXPECT_EQ(cursor->Close(), 0u);
    }
    static constexpr int32_t kTextTokens = 2;
    // The fields of that table.
    static void DescribeText(TqxDataDictionary& aDictionary) {
        aDictionary.AddLocaleDescriptor()->SetLocale(0x0415);
        TqxFieldsDescriptor& fields = *aDictionary.FieldsDescriptor();
        fields.AddField(u"Id", u"", qxtWord32, 0, 0, false);
        fields.AddField(u"Title", u"", qxtShortString, 60, 0, false);
    }

    TqxServerDatabase* database = nullptr;
};

// One index entry: its key bytes and record reference.
using Entry = std::pair<std::vector<uint8_t>, int64_t>;

// The entries of aIndex in its order, as aTrans sees them.
inline std::vector<Entry> indexEntries(TqxBaseIndexEngine& aIndex,
                                       TqxBaseTransaction* aTrans = nullptr) {
    std::vector<Entry> entries;
    auto path = aIndex.CreateIndexPath();
    path->SetToBof();
    while (aIndex.NextKey(aTrans, *path, nullptr) && path->IsOnKey())
        entries.emplace_back(path->Key, path->RefNr);
    return entries;
}

// Every stored record of aTable in storage order: reference and bytes.
inline std::vector<std::pair<int64_t, std::vector<uint8_t>>>
storedRecords(TqxServerBaseTable& aTable, TqxBaseTransaction* aTrans = nullptr) {
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> records;
    std::vector<uint8_t> record(size_t(aTable.sbtFieldsDescriptor->GetRecordLength()));
    TqxRefNr refNr = 0;
    for (;;) {
        TqxRefNr next = 0;
        aTable.sbtRecordEngine->ReadNextRecord(aTrans, refNr, next, record.data());
        if (next == 0)
            break;
        refNr = next;
        records.emplace_back(refNr, record);
    }
    return records;
}

// The entries an index built from scratch out of aTable's stored records
// would hold, in the index's order (equal keys by reference).
inline std::vector<Entry> entriesFromScratch(TqxServerBaseTable& aTable, TqxBaseIndexEngine& aIndex,
                                             TqxBaseTransaction* aTrans = nullptr) {
    const TqxBaseKeyEngine& keys = *aIndex.bieKeyEngine;
    std::vector<Entry> entries;
    for (const auto& [refNr, record] : storedRecords(aTable, aTrans)) {
        std::vector<uint8_t> key(keys.KeyLength());
        const uint32_t code = keys.BuildKey(record.data(), key.data(), refNr, false);
        if (code == 1)
            continue;
        qxRaiseOnError(code);
        entries.emplace_back(std::move(key), refNr);
    }
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        const int order = keys.CompareKey(a.first.data(), b.first.data());
        return order != 0 ? order < 0 : a.second < b.second;
    });
    return entries;
}

// What is wrong with aTable's indices, empty when nothing is: each B*-tree
// passes its invariant check, holds exactly the entries built from scratch
// (keys equal by the key engine's comparison, references equal), and finds
// every record's key by a key search.
inline std::string checkIndicesTrue(TqxServerBaseTable& aTable,
                                    TqxBaseTransaction* aTrans = nullptr) {
    if (!aTable.sbtIndicesEngine)
        return {};
    for (int32_t i = 0; i < aTable.sbtIndicesEngine->GetIndexCount(); ++i) {
        TqxBaseIndexEngine& index = *aTable.sbtIndicesEngine->biseGetIndex(i);
        const std::string name = "index " + std::to_string(i) + ": ";
        try {
            if (auto* tree = dynamic_cast<TqxStaticKeyBstarTreeIndexEngine*>(&index))
                tree->CheckTree(aTrans);
        } catch (const std::exception& e) {
            return name + e.what();
        }
        const std::vector<Entry> have = indexEntries(index, aTrans);
        const std::vector<Entry> want = entriesFromScratch(aTable, index, aTrans);
        if (have.size() != want.size())
            return name + std::to_string(have.size()) + " entries, the records make " +
                   std::to_string(want.size());
        const TqxBaseKeyEngine& keys = *index.bieKeyEngine;
        for (size_t n = 0; n < have.size(); ++n) {
            // Equal keys of a duplicate-allowing index may stand in another
            // order than their references when the tree does not order them.
            if (keys.CompareKey(have[n].first.data(), want[n].first.data()) != 0)
                return name + "entry " + std::to_string(n) + " holds another key";
            if (index.bieKeysAreRefs || !index.bieDups)
                if (have[n].second != want[n].second)
                    return name + "entry " + std::to_string(n) + " names another record";
        }
        if (index.bieDups) {
            std::vector<int64_t> a, b;
            for (const auto& e : have)
                a.push_back(e.second);
            for (const auto& e : want)
                b.push_back(e.second);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            if (a != b)
                return name + "the entries name other records";
        }
        // Every record of a small table, a spread of a few thousand of a
        // large one.
        auto path = index.CreateIndexPath();
        const size_t step = std::max<size_t>(1, want.size() / 4000);
        for (size_t n = 0; n < want.size(); n += step) {
            const auto& [key, refNr] = want[n];
            if (!index.FindKey(aTrans, key.data(), 0, 0, 0, *path, skaEqualFirst, nullptr) ||
                !path->IsOnKey() || keys.CompareKey(path->Key.data(), key.data()) != 0)
                return name + "the key of record " + std::to_string(refNr) + " is not found";
        }
    }
    return {};
}

// Polls aTask until it reports completion (aWhileRunning between two polls,
// else a yield) and answers its last status; the task stays.
inline TqxTaskStatus awaitTask(TqxAbstractTaskInfo* aTask,
                               const std::function<void(TqxAbstractTaskInfo&)>& aWhileRunning = {}) {
    TqxTaskStatus status;
    bool completed = false;
    do {
        if (aWhileRunning)
            aWhileRunning(*aTask);
        else
            std::this_thread::yield();
        EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
    } while (!completed);
    return status;
}

// awaitTask, then frees the task.
inline TqxTaskStatus finishTask(TqxAbstractTaskInfo* aTask,
                                const std::function<void(TqxAbstractTaskInfo&)>& aWhileRunning = {}) {
    const TqxTaskStatus status = awaitTask(aTask, aWhileRunning);
    aTask->Free();
    return status;
}

} // namespace qxsr_index_test
