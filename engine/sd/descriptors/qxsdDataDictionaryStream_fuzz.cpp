// Fuzz target: an input is a dictionary stream from outside (a table file's
// "DICT" stream or a peer's reply). It is read into a dictionary; only engine
// exceptions may come out. A stream that reads is written again and read
// back, and the copy must equal it.
//
// The corpus is seeded from valid streams of one rich dictionary in each
// layout (tree for the engine's own version and for older peers, flat of
// versions 2 and 1), written into the first corpus folder when it lacks them.
#include <cstdint>
#include <string>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "platform/files/qxpFuzzSeeds.h"

namespace {

void buildSeedDictionary(TqxDataDictionary& d, bool aTree) {
    d.FilesDescriptor()->AddFile(u"blb", qxbs8k, u"BLOBs");
    d.AddBlobDescriptor()->SetFileNumber(1);
    d.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass());
    auto* record = static_cast<TqxHeapRecordDescriptor*>(
        d.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
    record->AddHeapDescriptor();
    TqxFieldsDescriptor& f = *d.FieldsDescriptor();
    f.AddField(u"Id", u"", qxtAutoInc, 0, 0, false);
    f.AddField(u"Name", u"name", qxtNullString, 20, 0, true);
    f.AddField(u"Wide", u"", qxtWideString, 10, 0, false);
    f.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    f.AddField(u"When", u"", qxtDateTime, 0, 0, false)
        ->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
    static_cast<TqxConstDefaultValueDescriptor*>(
        f.AddField(u"Count", u"", qxtInt32, 0, 0, false)->AddDefaultValue())
        ->SetDefaultValue(TqxVariant(int32_t(3)));
    auto* key = static_cast<TqxCompKeyDescriptor*>(
        d.IndicesDescriptor()->AddIndex(u"ByName", 0, idAll, u"", nullptr)->KeyDescriptor());
    key->Add(1, &TqxTextKeyFieldDescriptor::StaticClass());
    key->Add(0);
    static_cast<TqxAuditDescriptor*>(
        d.CustomDescsDescriptor()->AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass()))
        ->SetUseAudit(true);
    if (!aTree)
        return;
    // What only the tree layout carries.
    d.AddLocaleDescriptor()->SetLocale(1045);
    static_cast<TqxSqlCheckValidationDescriptor*>(
        f.Field(5)->EnsureValidations()->AddValidation(
            u"Positive", &TqxSqlCheckValidationDescriptor::StaticClass()))
        ->SetConstraint(u"Count > 0");
    f.EnsureValidations()->AddValidation(u"Row", &TqxSqlCheckValidationDescriptor::StaticClass());
    TqxNestedTableDescriptor* log = d.TablesDescriptor()->AddTable(u"Archive");
    log->FieldsDescriptor()->AddField(u"Archived At", u"", qxtDateTime, 0, 0, false);
    log->AddRecordDescriptor();
}

void writeSeed(const char* aFolder, const char* aName, const TqxDataDictionary& aDictionary,
               int32_t aClientVersion) {
    TqxMemoryStream stream;
    aDictionary.WriteToStream(stream, aClientVersion);
    qxpWriteFuzzSeed(aFolder, aName, stream.Memory(), size_t(stream.Size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qxRegisterDataDictionaryClasses();
    if (const char* folder = qxpFuzzCorpusFolder(*argc, *argv)) {
        TqxDataDictionary tree;
        buildSeedDictionary(tree, true);
        tree.CheckValid(true);
        writeSeed(folder, "seed-tree-4", tree, qxEngineVersion);
        writeSeed(folder, "seed-tree-3", tree, 20500);
        TqxDataDictionary flat;
        buildSeedDictionary(flat, false);
        writeSeed(folder, "seed-flat-2", flat, qxVersionDictionaryTree - 1);
        flat.SetVersion(1);
        writeSeed(folder, "seed-flat-1", flat, qxEngineVersion);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TqxStaticMemoryStream input(const_cast<uint8_t*>(data), int64_t(size));
    TqxDataDictionary dictionary;
    try {
        dictionary.ReadFromStream(input, u"fuzz");
    } catch (const EqxBaseException&) {
        return 0;
    }
    TqxMemoryStream again;
    dictionary.WriteToStream(again, qxEngineVersion);
    again.SetPosition(0);
    TqxDataDictionary copy;
    copy.ReadFromStream(again, u"fuzz");
    if (!copy.IsEqual(dictionary) || !dictionary.IsEqual(copy))
        __builtin_trap();
    return 0;
}
