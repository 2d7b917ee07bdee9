/*
 * Tests the custom descriptor list and the audit descriptor through their public methods: name
 * rules, removal, streaming, old log names and the comparison of audit and source fields. Every
 * test uses a fixture that registers the descriptor classes first and holds a list whose parent is
 * a data dictionary. Errors are compared by code, and in one case by text, through engineError.
 */
#include "engine/sd/qxsdCustomDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllText.h"
#include "engine/sd/qxsdDataDictionary.h"
#include "engine/sd/qxsdFieldDescriptor.h"
#include "engine/sd/qxsdFieldsDescriptor.h"
#include "engine/sd/qxsdLocaleDescriptor.h"

namespace {

std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Runs the call and returns the code and text of an engine exception, or code 0 if none came.
// Exceptions of other types pass through and fail the test.
std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        return {e.GetErrorCode(), u8(e.GetErrorString())};
    }
    return {0, "(nothing raised)"};
}

class CustomDescriptors : public ::testing::Test {
protected:
    void SetUp() override { qxRegisterDataDictionaryClasses(); }
    TqxDataDictionary dictionary;
    // Declared after the dictionary, so it is destroyed before its parent.
    TqxCustomDescsDescriptor customs{&dictionary};
};

TEST_F(CustomDescriptors, NamesAreCheckedAndUnique) {
    customs.AddCustom(u"Fulltext");
    EXPECT_EQ(engineError([&] { customs.AddCustom(u"fulltext"); }),
              std::make_pair(10009u, std::string("Duplicated custom descriptor name: fulltext")));
    // A leading space and an empty name both fail the identifier check, which comes before the
    // search for duplicates.
    EXPECT_EQ(engineError([&] { customs.AddCustom(u" bad"); }).first, 10068u);
    EXPECT_EQ(engineError([&] { customs.AddCustom(u""); }).first, 10068u);
    customs.AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    EXPECT_EQ(customs.GetCustomDescriptorFromName(u"AUDIT"), 1);
    // Position 7 is out of range and must be ignored; the removal by name then takes entry 0, so
    // the audit entry moves down to position 0.
    customs.RemoveCustom(7);
    customs.RemoveCustom_2(u"FULLTEXT");
    EXPECT_EQ(customs.CustomCount(), 1);
    EXPECT_EQ(customs.Custom(0)->ClassName(), u"TqxAuditDescriptor");
    dictionary.MakeReadOnly();
    // The list has no read-only state of its own here; the error 15500 comes from the dictionary
    // above it.
    EXPECT_EQ(engineError([&] { customs.AddCustom(u"X"); }).first, 15500u);
    dictionary.MakeWritable();

    EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                  TqxBaseCustomDescriptor::StaticClass(), u"TqxAuditDescriptor"),
              &TqxAuditDescriptor::StaticClass());
    EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(
                  TqxCustomDescsDescriptor::StaticClass(), u"TqxCustomDescsDescriptor"),
              &TqxCustomDescsDescriptor::StaticClass());
}

TEST_F(CustomDescriptors, ListAndAuditStreamBackEqual) {
    customs.AddCustom(u"RefIntegrity");
    static_cast<TqxAuditDescriptor*>(
        customs.AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass()))
        ->SetUseAudit(true);
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        customs.SaveToWriter(writer, qxEngineClientVersion);
    }
    // The writer left the position at the end of its data, so the stream is rewound before
    // reading.
    stream.SetPosition(0);
    TqxCustomDescsDescriptor copy(&dictionary);
    {
        TqxReader reader(stream);
        copy.LoadFromReader(reader);
    }
    EXPECT_TRUE(copy.IsEqual(customs));
    // One changed flag in the second entry must be enough to make the lists differ.
    static_cast<TqxAuditDescriptor*>(copy.Custom(1))->SetUseAudit(false);
    EXPECT_FALSE(copy.IsEqual(customs));

    TqxMemoryStream old;
    TqxWriter writer(old);
    // One below the lowest version that SaveToWriter accepts.
    EXPECT_EQ(engineError([&] { customs.SaveToWriter(writer, 19999); }).first, 12039u);
}

TEST_F(CustomDescriptors, OldLogNames) {
    using V = std::vector<std::u16string>;
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log", u"Other"})), "Audit Log Old_1");
    // The lower-case name does not match the prefix, so 7 is the largest number and not 9.
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(
                  V{u"Audit Log Old_1", u"Audit Log Old_7", u"audit log old_9"})),
              "Audit Log Old_8");
    // Numbers beyond 32 bits and texts that are no number.
    EXPECT_EQ(
        u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log Old_9999999999", u"Audit Log Old_x"})),
        "Audit Log Old_10000000000");
    // Neither text holds a number, so the numbering starts at 1.
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log Old_x", u"Audit Log Old_"})),
              "Audit Log Old_1");
}

TEST_F(CustomDescriptors, AuditFieldsContainTheSource) {
    TqxDataDictionary source, audit;
    TqxFieldsDescriptor& s = *source.FieldsDescriptor();
    TqxFieldsDescriptor& a = *audit.FieldsDescriptor();
    s.AddField(u"a", u"", qxtWord32, 0, 0, true);
    s.AddField(u"b", u"", qxtNullString, 10, 0, false);
    // An auto-increment field against a 32-bit one: the types differ but are compatible. The last
    // argument differs too and must not matter.
    a.AddField(u"a", u"", qxtAutoInc, 0, 0, false);
    a.AddField(u"b", u"", qxtNullString, 10, 0, false);
    // Two fields against two: the audit table has nothing beyond the source, so the count alone
    // decides.
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.AddField(u"Audit Changed At", u"", qxtDateTime, 0, 0, false);
    a.AddField(u"Audit User ID", u"", qxtWideString, 50, 0, false);
    a.AddField(u"Audit Custom Data", u"", qxtWideString, 50, 0, false);
    // Five fields now pass the count, but Audit Update Type is still missing.
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.AddField(u"Audit Update Type", u"", qxtWideChar, 0, 0, false);
    EXPECT_TRUE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    // A locale on the source side alone breaks the match until the audit field gets an equal one.
    s.Field(1)->AddLocaleDescriptor();
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.Field(1)->AddLocaleDescriptor();
    EXPECT_TRUE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    s.Field(1)->ChangeName(u"c");
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
}

} // namespace
