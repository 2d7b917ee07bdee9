// Fuzz target: an input is a whole table file whose indices are those of
// one fixed dictionary (below), so that mutations land in the index header
// block and the nodes. The indices engine opens the file as a table opens;
// every index is walked both ways, searched with every action, revalidated
// through a held path and checked; then, in a transaction that is rolled
// back, keys are inserted and deleted and the held path moves on. Only
// engine exceptions may come out, and no walk may go on longer than the file
// could hold keys.
//
// The corpus is seeded with trees the engine makes, written into the first
// corpus folder when it lacks them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

TqxBufferManager& manager() {
    static TqxBufferManager m(u"/tmp");
    return m;
}

// Records of N (Int32) and S (ShortString 40); indices: the sequential one
// by reference, N with duplicates, S unique, (S, N) with duplicates on nulls
// only.
struct Table {
    Table() {
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
        fields.AddField(u"S", u"", qxtShortString, 40, 0, false);
        TqxMainIndicesDescriptor& indices = *dictionary.IndicesDescriptor();
        const auto add = [&](const char16_t* aName, TqxIndexDups aDups,
                             std::initializer_list<int32_t> aFields) {
            auto& key = static_cast<TqxCompKeyDescriptor&>(
                *indices.AddIndex(aName, 0, aDups, u"", &TqxCompKeyDescriptor::StaticClass())
                     ->KeyDescriptor());
            for (int32_t field : aFields)
                key.Add(field);
        };
        add(u"N", idAll, {0});
        add(u"S", idNone, {1});
        add(u"SN", idNull, {1, 0});
    }
    std::vector<uint8_t> Record(int32_t aN, bool aNullS) {
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        std::vector<uint8_t> record(size_t(fields.GetRecordLength()));
        fields.InitRecord(record.data());
        fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TqxVariant(aN));
        if (!aNullS) {
            char text[24];
            std::snprintf(text, sizeof text, "k%07d", aN * 7919 % 100003);
            fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TqxVariant(qxUtf8ToUtf16(text)));
        }
        return record;
    }

    TqxServerDataDict dictionary;
};

std::string seedTree(uint32_t aRecords, uint32_t aDeleteEvery) {
    Table t;
    TqxTestTableFile table(manager());
    table.Create(qxbs4k);
    TqxBaseTransaction* trans = table.Trans();
    auto indices = TqxBaseIndicesEngine::CreateEngine(t.dictionary, table.Files(), nullptr, trans);
    for (uint32_t i = 1; i <= aRecords; ++i)
        indices->InsertKeys(trans, i, t.Record(int32_t(i % 97), i % 11 == 0).data(), nullptr);
    for (uint32_t i = 1; aDeleteEvery != 0 && i <= aRecords; i += aDeleteEvery)
        indices->DeleteKeys(trans, i, t.Record(int32_t(i % 97), i % 11 == 0).data(), nullptr);
    indices.reset();
    return table.Save();
}

template <class Run>
void attempt(Run aRun) {
    try {
        aRun();
    } catch (const EqxBaseException&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxRegisterDataDictionaryClasses();
    qxsrRegisterClasses();
    TimeoutSet(0, true);
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        qxpWriteFuzzSeed(folder, "seed-one-leaf", seedTree(12, 0));
        qxpWriteFuzzSeed(folder, "seed-two-levels", seedTree(300, 0));
        qxpWriteFuzzSeed(folder, "seed-after-merges", seedTree(400, 3));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    TimeoutSet(0, true);
    static Table t;
    TqxTestTableFile table(manager());
    std::unique_ptr<TqxBaseIndicesEngine> indices;
    try {
        if (table.Open(std::string(reinterpret_cast<const char*>(data), size)) != 0)
            return 0;
        indices = TqxBaseIndicesEngine::CreateEngine(t.dictionary, table.Files(), nullptr, nullptr);
    } catch (const EqxBaseException&) {
        return 0;
    }
    // No tree in the file holds more keys than this; a longer walk is a
    // walk round a circle.
    const size_t bound = size / 4096 * 4096 / 8 + 16;
    const auto walk = [&](TqxBaseIndexEngine& aIndex, TqxBaseTransaction* aTrans, bool aForward) {
        auto path = aIndex.CreateIndexPath();
        size_t steps = 0;
        attempt([&] {
            while (aForward ? aIndex.NextKey(aTrans, *path, nullptr)
                            : aIndex.PrevKey(aTrans, *path, nullptr))
                if (++steps > bound)
                    std::abort();
        });
    };
    std::vector<std::unique_ptr<TqxBaseIndexPath>> held;
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
        auto& index = static_cast<TqxStaticKeyBstarTreeIndexEngine&>(*indices->biseGetIndex(i));
        walk(index, nullptr, true);
        walk(index, nullptr, false);
        attempt([&] { index.CheckTree(nullptr); });
        std::vector<uint8_t> key(index.bieKeyEngine->KeyLength());
        for (int32_t n : {0, 13, 50, 96, 200}) {
            attempt([&] {
                index.bieKeyEngine->BuildKey(t.Record(n, n == 13).data(), key.data(), n + 1, true);
            });
            for (int action = skaEqualFirst; action <= skaAnySmaller; ++action) {
                auto path = index.CreateIndexPath();
                attempt([&] {
                    index.FindKey(nullptr, key.data(), 0, 0, 0, *path, TqxSearchKeyAction(action),
                                  nullptr);
                    index.NextKey(nullptr, *path, nullptr);
                    index.PrevKey(nullptr, *path, nullptr);
                });
                if (action == skaGreaterEqual)
                    held.push_back(std::move(path));
            }
        }
    }
    attempt([&] {
        TqxBaseTransaction* trans = table.Trans();
        for (int32_t i = 1; i <= 60; ++i) {
            const std::vector<uint8_t> record = t.Record(i % 97, i % 11 == 0);
            attempt([&] { indices->DeleteKeys(trans, i, record.data(), nullptr); });
            attempt([&] { indices->InsertKeys(trans, 1000 + i, record.data(), nullptr); });
        }
        for (auto& path : held)
            attempt([&] {
                path->bipIndexEngine->NextKey(trans, *path, nullptr);
                path->bipIndexEngine->PrevKey(trans, *path, nullptr);
            });
        for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
            walk(*indices->biseGetIndex(i), trans, true);
            attempt([&] { indices->biseGetIndex(i)->DeleteAllKeys(trans); });
        }
    });
    held.clear();
    indices.reset();
    table.Rollback();
    return 0;
}
