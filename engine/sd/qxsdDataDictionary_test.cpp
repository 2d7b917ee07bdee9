#include "engine/sd/qxsdDataDictionary.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllText.h"
#include "engine/sd/qxsdCustomDescriptor.h"
#include "engine/sd/qxsdDefaultValue.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdFileDescriptor.h"
#include "engine/sd/qxsdFilterEngineCallback.h"
#include "engine/sd/qxsdFilterEngineSQL.h"
#include "engine/sd/qxsdFilterEngineSimpleExpression.h"
#include "engine/sd/qxsdIndicesDescriptor.h"
#include "engine/sd/qxsdKeyFieldEngine.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/sd/qxsdStorageDescriptors.h"
#include "engine/sd/qxsdTableMapperDescriptorBase.h"
#include "engine/sd/qxsdValidationEngine.h"

namespace {

// Every family the registration routine fills, with the names a stream may
// give for its members.
TEST(DataDictionaryRegistration, EveryFamilyHoldsItsMembers) {
    qxRegisterDataDictionaryClasses();
    struct Member {
        const TqxClass& cls;
        const char16_t* name;
    };
    const Member descriptors[] = {
        {TqxFileDescriptor::StaticClass(), u"TqxFileDescriptor"},
        {TqxFilesDescriptor::StaticClass(), u"TqxFilesDescriptor"},
        {TqxLocaleDescriptor::StaticClass(), u"TqxLocaleDescriptor"},
        {TqxFieldDescriptor::StaticClass(), u"TqxFieldDescriptor"},
        {TqxFieldsDescriptor::StaticClass(), u"TqxFieldsDescriptor"},
        {TqxConstDefaultValueDescriptor::StaticClass(), u"TqxConstDefaultValueDescriptor"},
        {TqxCurrentDateTimeDefaultValueDescriptor::StaticClass(),
         u"TqxCurrentDateTimeDefaultValueDescriptor"},
        {TqxCurrentUserDefaultValueDescriptor::StaticClass(),
         u"TqxCurrentUserDefaultValueDescriptor"},
        {TqxAutoGuidDefaultValueDescriptor::StaticClass(), u"TqxAutoGuidDefaultValueDescriptor"},
        {TqxEmptyDefaultValueDescriptor::StaticClass(), u"TqxEmptyDefaultValueDescriptor"},
        {TqxFieldValidationsDescriptor::StaticClass(), u"TqxValidationsDescriptor"},
        {TqxFieldsValidationsDescriptor::StaticClass(), u"TqxFieldsValidationsDescriptor"},
        {TqxMinMaxValidationDescriptor::StaticClass(), u"TqxMinMaxValidationDescriptor"},
        {TqxNoChangeValidationDescriptor::StaticClass(), u"TqxNoChangeValidationDescriptor"},
        {TqxSqlCheckValidationDescriptor::StaticClass(), u"TqxSqlCheckValidationDescriptor"},
        {TqxCustomDescsDescriptor::StaticClass(), u"TqxCustomDescsDescriptor"},
        {TqxAuditDescriptor::StaticClass(), u"TqxAuditDescriptor"},
        {TqxHeapRecordDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"},
        {TqxAdvAutoIncDescriptor::StaticClass(), u"TqxAdvAutoIncDescriptor"},
        {TqxBaseStreamDescriptor::StaticClass(), u"TqxBaseStreamDescriptor"},
        {TqxRefKeyDescriptor::StaticClass(), u"TqxRefKeyDescriptor"},
        {TqxCompKeyDescriptor::StaticClass(), u"TqxCompKeyDescriptor"},
        {TqxNoNullCompKeyDescriptor::StaticClass(), u"TqxNoNullCompKeyDescriptor"},
        {TqxKeyFieldDescriptor::StaticClass(), u"TqxKeyFieldDescriptor"},
        {TqxTextKeyFieldDescriptor::StaticClass(), u"TqxTextKeyFieldDescriptor"},
        {TqxExtTextKeyFieldDescriptor::StaticClass(), u"TqxExtTextKeyFieldDescriptor"},
        {TqxIndexDescriptor::StaticClass(), u"TqxIndexDescriptor"},
        {TqxBaseIndicesDescriptor::StaticClass(), u"TqxBaseIndicesDescriptor"},
        {TqxMainIndicesDescriptor::StaticClass(), u"TqxMainIndicesDescriptor"},
        {TqxCallbackFilterDescriptor::StaticClass(), u"TqxCallbackFilterDescriptor"},
        {TqxSimpleExpressionFilterDescriptor::StaticClass(),
         u"TqxSimpleExpressionFilterDescriptor"},
        {TqxSqlFilterDescriptor::StaticClass(), u"TqxSqlFilterDescriptor"},
        {TqxBaseTableMapperDescriptor::StaticClass(), u"TqxBaseTableMapperDescriptor"},
    };
    for (const Member& m : descriptors)
        EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    const Member engines[] = {
        {TqxConstDefaultValueEngine::StaticClass(), u"TqxConstDefaultValueEngine"},
        {TqxCurrentDateTimeDefaultValueEngine::StaticClass(),
         u"TqxCurrentDateTimeDefaultValueEngine"},
        {TqxCurrentUserDefaultValueEngine::StaticClass(), u"TqxCurrentUserDefaultValueEngine"},
        {TqxAutoGuidDefaultValueEngine::StaticClass(), u"TqxAutoGuidDefaultValueEngine"},
        {TqxEmptyDefaultValueEngine::StaticClass(), u"TqxEmptyDefaultValueEngine"},
        {TqxMinMaxValidationEngine::StaticClass(), u"TqxMinMaxValidationEngine"},
        {TqxNoChangeValidationEngine::StaticClass(), u"TqxNoChangeValidationEngine"},
        {TqxSqlCheckValidationEngine::StaticClass(), u"TqxSqlCheckValidationEngine"},
        {TqxCallbackFilterEngine::StaticClass(), u"TqxCallbackFilterEngine"},
        {TqxSimpleExpressionFilterEngine::StaticClass(), u"TqxSimpleExpressionFilterEngine"},
        {TqxSqlFilterEngine::StaticClass(), u"TqxSqlFilterEngine"},
    };
    for (const Member& m : engines)
        EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    // A later call registers nothing twice.
    qxRegisterDataDictionaryClasses();
}

// The key-field engines stand in their own registry, under their own names.
TEST(DataDictionaryRegistration, KeyFieldEnginesStandUnderTheirNames) {
    qxRegisterDataDictionaryClasses();
    TqxDataDictionary dictionary;
    dictionary.FieldsDescriptor()->AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxMainIndicesDescriptor indices(&dictionary, "Indices");
    auto* key =
        static_cast<TqxCompKeyDescriptor*>(indices.AddIndex(u"I", 0, idNone, u"")->KeyDescriptor());
    TqxKeyFieldDescriptor* field = key->Add(0);
    for (const auto& [name, cls] :
         {std::pair{u"", "TqxCompositeKeyFieldEngine"}, {u"numbersonly", "TqxNumbersOnlyCKFE"}}) {
        field->SetKeyFieldEngine(name);
        EXPECT_NO_THROW(TqxCompositeKeyFieldEngine::CheckValidBase(*field));
        EXPECT_EQ(qxUtf16ToUtf8(TqxCompositeKeyFieldEngine::CreateEngine(*field)->ClassName()),
                  cls);
    }
}

} // namespace
