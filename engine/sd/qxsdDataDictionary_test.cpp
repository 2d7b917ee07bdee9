#include "engine/sd/qxsdDataDictionary.h"

#include <gtest/gtest.h>

#include "engine/ll/qxllText.h"
#include "engine/sd/qxsdCustomDescriptor.h"
#include "engine/sd/qxsdDefaultValue.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdFileDescriptor.h"
#include "engine/sd/qxsdLocaleDescriptor.h"
#include "engine/sd/qxsdStorageDescriptors.h"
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
        {TqxSqlCheckValidationDescriptor::StaticClass(), u"TqxSqlCheckValidationDescriptor"},
        {TqxCustomDescsDescriptor::StaticClass(), u"TqxCustomDescsDescriptor"},
        {TqxAuditDescriptor::StaticClass(), u"TqxAuditDescriptor"},
        {TqxHeapRecordDescriptor::StaticClass(), u"TqxHeapRecordDescriptor"},
        {TqxAdvAutoIncDescriptor::StaticClass(), u"TqxAdvAutoIncDescriptor"},
        {TqxBaseStreamDescriptor::StaticClass(), u"TqxBaseStreamDescriptor"},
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
        {TqxSqlCheckValidationEngine::StaticClass(), u"TqxSqlCheckValidationEngine"},
    };
    for (const Member& m : engines)
        EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass(m.cls, m.name), &m.cls)
            << qxUtf16ToUtf8(m.name);
    // A later call registers nothing twice.
    qxRegisterDataDictionaryClasses();
}

} // namespace
