// What the full-text engine tests share: a table of a few fields with a
// full-text descriptor on the in-memory test file, its main indices engine,
// and the tree of full-text table engines built over them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/descriptors/qxsdDataDictionaryFulltext.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/text/qxsdTokenExtractors.h"
#include "engine/sd/text/qxsdTokenIndices.h"
#include "engine/server/fulltext/qxsrFulltextTableEngine.h"
#include "engine/storage/common/qxsrRegistration.h"
#include "engine/storage/indices/qxsrIndexEngineBase.h"
#include "engine/storage/records/qxsrServerDataDict.h"
#include "engine/storage/records/qxsrSubEngineTestSupport.h"

// The code and the text of the engine error aRun raises while aClass is not
// registered; 0 and "" when none.
inline std::pair<uint32_t, std::string> qxErrorWithout(const TqxClass& aClass,
                                                       const std::function<void()>& aRun) {
    TqxRegisterableClasses::Unregister(aClass);
    std::pair<uint32_t, std::string> error{0, ""};
    try {
        aRun();
    } catch (const EqxBaseException& e) {
        error = {e.GetErrorCode(), qxUtf16ToUtf8(e.GetErrorString())};
    }
    TqxRegisterableClasses::Register(aClass);
    return error;
}

// The fields ID (AutoInc), Title (wide string) and Code (Word32); the
// indices 0 "Sequential Access Index", 1 ByID (the location index) and 2
// Tokens (a main-index token key with the location); the full-text
// descriptor with one index "F" and nothing in its hubs yet.
class TqxFulltextTestTable {
public:
    TqxFulltextTestTable() {
        TimeoutSet(0, true);
        qxRegisterDataDictionaryClasses();
        qxsrRegisterClasses();
        qxRegisterFulltextTableEngines();
        TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
        fields.AddField(u"ID", u"", qxtAutoInc, 0, 0, true);
        fields.AddField(u"Title", u"", qxtWideString, 40, 0, false);
        fields.AddField(u"Code", u"", qxtWord32, 0, 0, false);
        TqxMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
        if (indices.IndexCount() == 0)
            indices.AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                             &TqxRefKeyDescriptor::StaticClass());
        static_cast<TqxCompKeyDescriptor*>(
            indices.AddIndex(u"ByID", 0, idNone, u"")->KeyDescriptor())
            ->Add(0);
        auto* tokenKey = static_cast<TqxMainIndexTokenKeyDescriptor*>(
            indices
                .AddIndex(u"Tokens", 0, idAll, u"", &TqxMainIndexTokenKeyDescriptor::StaticClass())
                ->KeyDescriptor());
        tokenKey->SetIncludeLocation(true);
        fulltext = static_cast<TqxFulltextDescriptor*>(dictionary.CustomDescsDescriptor()->AddCustom(
            u"Fulltext", &TqxFulltextDescriptor::StaticClass()));
        index = fulltext->AddFulltextIndex(u"F", nullptr, 1);
    }
    ~TqxFulltextTestTable() {
        tree.reset();
        mainIndices.reset();
        // The classes stay registered: the server's own registration,
        // done once per process, counts on them.
        file.Close();
    }

    // Validates the dictionary (which adds the BLOB storage and the storage
    // handlers) unless told not to, then makes the file, the main indices
    // and the tree.
    void Build(bool aCheckValid = true) {
        if (aCheckValid)
            dictionary.CheckValid(false);
        file.Create(qxbs4k);
        mainIndices =
            TqxBaseIndicesEngine::CreateEngine(dictionary, file.Files(), nullptr, file.Trans());
        tree = TqxBaseFulltextTableEngine::CreateFor(dictionary, file.Files(), mainIndices.get(),
                                                     file.Trans());
    }
    TqxFulltextTableEngine& Tree() { return static_cast<TqxFulltextTableEngine&>(*tree); }
    TqxFulltextIndexTableEngine& Index(int32_t aPosition = 0) {
        return *Tree().ftteGetFulltextIndex(aPosition);
    }

    TqxBufferManager manager{u"/tmp"};
    TqxTestTableFile file{manager};
    TqxServerDataDict dictionary;
    TqxFulltextDescriptor* fulltext = nullptr;
    TqxFulltextIndexDescriptor* index = nullptr;
    std::unique_ptr<TqxBaseIndicesEngine> mainIndices;
    std::unique_ptr<TqxBaseFulltextTableEngine> tree;
};
