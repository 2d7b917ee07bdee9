/*
 * Tests the custom descriptor list and the upkeep of the audit log. The first fixture works on a
 * separate list under the base fixture's dictionary and covers names, streaming and the two static
 * helpers. The second sets up a dictionary with two fields, a and b, and an enabled audit
 * descriptor whose callbacks append to events. Its tests call dictionary.CheckValid and then
 * compare the nested tables, their fields and the event texts, so they pin both the result and the
 * way it was reached.
 */
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"
#include "engine/sd/keys/qxsdValidation.h"

namespace qxsdCustomDescriptor_test {

// The list's parent is the dictionary, so making that read-only also blocks additions here, though
// this isn't the dictionary's own custom list.
class CustomDescriptors : public TqxDictionaryTest {
protected:
    TqxCustomDescsDescriptor customs{&dictionary};
};

TEST_F(CustomDescriptors, NamesAreCheckedAndUnique) {
    customs.AddCustom(u"Fulltext");
    // The same name in another case; the message shows the spelling that was asked for, not the
    // stored one.
    EXPECT_EQ(engineError([&] { customs.AddCustom(u"fulltext"); }),
              std::make_pair(qxeNameNotUnique,
                             std::string("Duplicated custom descriptor name: fulltext")));
    EXPECT_EQ(engineError([&] { customs.AddCustom(u" bad"); }).first, qxeInvalidName);
    EXPECT_EQ(engineError([&] { customs.AddCustom(u""); }).first, qxeInvalidName);
    customs.AddCustom(u"Audit", &TqxAuditDescriptor::StaticClass());
    EXPECT_EQ(customs.GetCustomDescriptorFromName(u"AUDIT"), 1);
    // Position 7 is outside the list and is ignored, so after the removal by name 2 - 1 = 1 entry
    // is left.
    customs.RemoveCustom(7);
    customs.RemoveCustom(u"FULLTEXT");
    EXPECT_EQ(customs.CustomCount(), 1);
    EXPECT_EQ(customs.Custom(0)->ClassName(), u"TqxAuditDescriptor");
    dictionary.MakeReadOnly();
    EXPECT_EQ(engineError([&] { customs.AddCustom(u"X"); }).first, qxeDictionaryReadOnly);
    dictionary.MakeWritable();

    // A stream holds class names, so loading depends on a lookup like this finding the registered
    // class.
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
        customs.SaveToWriter(writer, qxEngineVersion);
    }
    // Loading starts at the current position, which writing has left at the end.
    stream.SetPosition(0);
    TqxCustomDescsDescriptor copy(&dictionary);
    {
        TqxReader reader(stream);
        copy.LoadFromReader(reader);
    }
    EXPECT_TRUE(copy.IsEqual(customs));
    // One flag inside the second entry is enough, which shows that list equality goes down into
    // the entries.
    static_cast<TqxAuditDescriptor*>(copy.Custom(1))->SetUseAudit(false);
    EXPECT_FALSE(copy.IsEqual(customs));

    TqxMemoryStream old;
    TqxWriter writer(old);
    // One below the first version that accepts the list, the nearest value that must be refused.
    EXPECT_EQ(engineError([&] { customs.SaveToWriter(writer, qxVersionDictionaryTree - 1); }).first,
              qxeIncompatibleVersion);
}

TEST_F(CustomDescriptors, OldLogNames) {
    using V = std::vector<std::u16string>;
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log", u"Other"})), "Audit Log Old_1");
    // The lower-case name isn't counted, since the prefix is matched with case; the largest number
    // is 7, not 9.
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(
                  V{u"Audit Log Old_1", u"Audit Log Old_7", u"audit log old_9"})),
              "Audit Log Old_8");
    // Numbers beyond 32 bits and texts that are no number.
    EXPECT_EQ(
        u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log Old_9999999999", u"Audit Log Old_x"})),
        "Audit Log Old_10000000000");
    // A letter and an empty rest both read as -1, which leaves the largest at 0 and gives 1.
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(V{u"Audit Log Old_x", u"Audit Log Old_"})),
              "Audit Log Old_1");
    // Eleven digits are read as their first ten: the name they would give
    // is taken already.
    EXPECT_EQ(u8(TqxAuditDescriptor::NextOldLogName(
                  V{u"Audit Log Old_9999999999", u"Audit Log Old_10000000000"})),
              "Audit Log Old_10000000001");
}

TEST_F(CustomDescriptors, AuditFieldsContainTheSource) {
    TqxDataDictionary source, audit;
    TqxFieldsDescriptor& s = *source.FieldsDescriptor();
    TqxFieldsDescriptor& a = *audit.FieldsDescriptor();
    s.AddField(u"a", u"", qxtWord32, 0, 0, true);
    s.AddField(u"b", u"", qxtNullString, 10, 0, false);
    // Type and required flag differ from the source here: the types count as compatible and the
    // flag isn't compared.
    a.AddField(u"a", u"", qxtAutoInc, 0, 0, false);
    a.AddField(u"b", u"", qxtNullString, 10, 0, false);
    // Two fields against two: the count alone rejects it, as a log needs more fields than its
    // source.
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.AddField(u"Audit Changed At", u"", qxtDateTime, 0, 0, false);
    a.AddField(u"Audit User ID", u"", qxtWideString, 50, 0, false);
    a.AddField(u"Audit Custom Data", u"", qxtWideString, 50, 0, false);
    // Five fields pass the count test and both copies match, so the refusal comes from the missing
    // Audit Update Type.
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.AddField(u"Audit Update Type", u"", qxtWideChar, 0, 0, false);
    EXPECT_TRUE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    // A locale on one side alone is a mismatch; with equal ones on both sides the fields match
    // again.
    s.Field(1)->AddLocaleDescriptor();
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    a.Field(1)->AddLocaleDescriptor();
    EXPECT_TRUE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
    // A rename breaks the match at position 1, though count and types still fit.
    s.Field(1)->ChangeName(u"c");
    EXPECT_FALSE(TqxAuditDescriptor::FieldsDescriptorContainsAllFields(a, s));
}

class AuditLog : public ::testing::Test {
protected:
    void SetUp() override {
        qxRegisterDataDictionaryClasses();
        fields.AddField(u"a", u"first", qxtInt32, 0, 0, true);
        fields.AddField(u"b", u"", qxtNullString, 10, 0, false)
            ->AddLocaleDescriptor()
            ->SetLocale(1045);
        // The dictionary's list owns the descriptor; the fixture keeps a plain pointer for
        // changing its flag and callbacks.
        audit = static_cast<TqxAuditDescriptor*>(dictionary.CustomDescsDescriptor()->AddCustom(
            u"Audit", &TqxAuditDescriptor::StaticClass()));
        audit->SetUseAudit(true);
        // Events keep the order of the calls, which lets a test tell a rename followed by a
        // creation from a discard.
        audit->OnChildtableCreated = [this](std::u16string_view aName) {
            events.push_back("created " + u8(aName));
        };
        audit->OnChildtableRenamed = [this](std::u16string_view aOld, std::u16string_view aNew) {
            events.push_back("renamed " + u8(aOld) + " to " + u8(aNew));
        };
    }

    TqxTablesDescriptor& tables() { return *dictionary.TablesDescriptor(); }
    TqxNestedTableDescriptor* log(std::u16string_view aName = u"Audit Log") {
        // The position is looked up first, so an absent table gives nullptr instead of an access
        // at -1.
        const int32_t i = tables().GetTableIndexFromName(aName);
        return i < 0 ? nullptr : tables().TableDescriptor(i);
    }
    static std::vector<std::string> fieldNames(const TqxBaseTableDescriptor& aTable) {
        std::vector<std::string> names;
        for (int32_t i = 0; i < aTable.FieldsDescriptor()->FieldCount(); ++i)
            names.push_back(u8(aTable.FieldsDescriptor()->Field(i)->Name()));
        return names;
    }

    TqxDataDictionary dictionary;
    // Bound to the dictionary above, so it must be declared after it: members are initialized in
    // declaration order.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    TqxAuditDescriptor* audit = nullptr;
    std::vector<std::string> events;
};

TEST_F(AuditLog, OnlyABuildWithAuditTouchesTheTable) {
    // Audit is on but this is no build; the second call is a build with audit off. Either
    // condition alone leaves the tables untouched.
    dictionary.CheckValid(false);
    audit->SetUseAudit(false);
    dictionary.CheckValid(true);
    EXPECT_EQ(tables().TableCount(), 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(AuditLog, ABuildMakesTheLogAndKeepsItBare) {
    dictionary.CheckValid(true);
    ASSERT_EQ(tables().TableCount(), 1);
    TqxNestedTableDescriptor* made = log();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"created Audit Log"});
    EXPECT_EQ(fieldNames(*made),
              (std::vector<std::string>{"a", "b", "Audit Changed At", "Audit User ID",
                                        "Audit Custom Data", "Audit Update Type"}));
    const TqxFieldsDescriptor& logged = *made->FieldsDescriptor();
    EXPECT_EQ(u8(logged.Field(0)->Description()), "first");
    // The source field a is required, its copy isn't.
    EXPECT_FALSE(logged.Field(0)->Required());
    ASSERT_NE(logged.Field(1)->LocaleDescriptor(), nullptr);
    EXPECT_TRUE(logged.Field(1)->LocaleDescriptor()->IsEqual(*fields.Field(1)->LocaleDescriptor()));
    struct Expected {
        TqxFieldType type;
        int32_t units;
        const char* description;
    };
    const Expected auditFields[] = {{qxtDateTime, 0, "Audit Timestamp"},
                                    {qxtWideString, 50, "User Identification"},
                                    {qxtWideString, 50, ""},
                                    {qxtWideChar, 1, ""}}; // one character, as set up
    for (int32_t i = 0; i < 4; ++i) {
        // The audit fields follow the two copied ones, so they stand at positions 2 to 5.
        const TqxFieldDescriptor* f = logged.Field(2 + i);
        EXPECT_EQ(f->Type(), auditFields[i].type) << i;
        EXPECT_EQ(f->Units(), auditFields[i].units) << i;
        EXPECT_EQ(u8(f->Description()), auditFields[i].description) << i;
    }
    ASSERT_NE(logged.Field(2)->DefaultValue(), nullptr);
    EXPECT_EQ(u8(logged.Field(2)->DefaultValue()->ClassName()),
              "TqxCurrentDateTimeDefaultValueDescriptor");

    const TqxMainIndicesDescriptor* indices = made->IndicesDescriptor();
    ASSERT_NE(indices, nullptr);
    ASSERT_EQ(indices->IndexCount(), 2);
    // Fields 2 and 3 are Audit Changed At and Audit User ID; the second index has them reversed.
    const std::pair<const char*, std::pair<int32_t, int32_t>> expectedKeys[] = {
        {"By Changed At and User ID", {2, 3}}, {"By User ID and Changed At", {3, 2}}};
    for (int32_t i = 0; i < 2; ++i) {
        const TqxIndexDescriptor* index = indices->Index(i);
        EXPECT_EQ(u8(index->Name()), expectedKeys[i].first);
        EXPECT_EQ(index->FileNumber(), 0);
        EXPECT_EQ(index->Dups(), idAll);
        const auto* key = dynamic_cast<const TqxCompKeyDescriptor*>(index->KeyDescriptor());
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->KeyFieldCount(), 2);
        EXPECT_EQ(key->ckdGetKeyField(0)->FieldNumber(), expectedKeys[i].second.first);
        EXPECT_EQ(key->ckdGetKeyField(1)->FieldNumber(), expectedKeys[i].second.second);
    }
    const auto* record = dynamic_cast<const TqxHeapRecordDescriptor*>(made->RecordDescriptor());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(u8(record->RecordEngine()), "Variable");
    ASSERT_NE(record->RecordCompressionDescriptor(), nullptr);
    EXPECT_EQ(u8(record->RecordCompressionDescriptor()->RecordCompressionEngine()), "Smart");

    // Defaults and checks put on the copied fields go at the next build; the
    // audit fields keep theirs.
    TqxFieldsDescriptor& mutableLog = *made->FieldsDescriptor();
    mutableLog.Field(0)->AddDefaultValue()->SetApplyOnModify(true);
    mutableLog.Field(1)->EnsureValidations()->AddValidation(
        u"Fixed", &TqxNoChangeValidationDescriptor::StaticClass());
    mutableLog.EnsureValidations()->AddValidation(u"Check",
                                                  &TqxSqlCheckValidationDescriptor::StaticClass());
    dictionary.CheckValid(true);
    EXPECT_EQ(tables().TableCount(), 1);
    // The same object is still the log: the additions above don't make it outdated, since
    // FieldsDescriptorContainsAllFields doesn't compare defaults or validations.
    EXPECT_EQ(log(), made);
    EXPECT_EQ(mutableLog.Field(0)->DefaultValue(), nullptr);
    EXPECT_EQ(mutableLog.Field(1)->Validations(), nullptr);
    EXPECT_EQ(mutableLog.Validations(), nullptr);
    EXPECT_NE(mutableLog.Field(2)->DefaultValue(), nullptr);
    // Cleaning raises no event, so just the first creation is on record.
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(AuditLog, AChangedTableGetsANewLogAndTheOldIsPutAside) {
    dictionary.CheckValid(true);
    TqxNestedTableDescriptor* first = log();
    // The log has Audit Changed At at position 2 while the source now has c there, so the names
    // differ and the log is outdated.
    fields.AddField(u"c", u"", qxtInt64, 0, 0, false);
    dictionary.CheckValid(true);
    // The pointer is unchanged: putting a log aside renames the table object and doesn't copy it.
    EXPECT_EQ(log(u"Audit Log Old_1"), first);
    ASSERT_NE(log(), nullptr);
    EXPECT_EQ(fieldNames(*log()),
              (std::vector<std::string>{"a", "b", "c", "Audit Changed At", "Audit User ID",
                                        "Audit Custom Data", "Audit Update Type"}));
    // The same count, but another name at position 2. Old_1 is in use, so this log becomes Old_2,
    // and the three tables are the current log and two old ones.
    fields.Field(2)->ChangeName(u"d");
    dictionary.CheckValid(true);
    EXPECT_NE(log(u"Audit Log Old_2"), nullptr);
    EXPECT_EQ(tables().TableCount(), 3);
    EXPECT_EQ(events,
              (std::vector<std::string>{"created Audit Log", "renamed Audit Log to Audit Log Old_1",
                                        "created Audit Log", "renamed Audit Log to Audit Log Old_2",
                                        "created Audit Log"}));

    // When the log may go, it is made anew instead of being put aside.
    audit->OnCanDiscardAuditTable = [](bool& aCanDiscard) { aCanDiscard = true; };
    // The discard is settled before the fields are compared. The new log has 4 + 4 = 8 fields, and
    // the table count stays at 3.
    fields.AddField(u"e", u"", qxtInt32, 0, 0, false);
    events.clear();
    dictionary.CheckValid(true);
    EXPECT_EQ(tables().TableCount(), 3);
    EXPECT_EQ(fieldNames(*log()).size(), 8u);
    EXPECT_EQ(events, std::vector<std::string>{"created Audit Log"});
}

// A table that grew by more fields than the log has beyond its copies: the log
// put aside is cleaned over the fields it has, never past them.
TEST_F(AuditLog, ALogPutAsideMayBeShorterThanTheTable) {
    dictionary.CheckValid(true);
    TqxNestedTableDescriptor* first = log();
    // Six more fields make 8 in the source against 6 in the log, so cleaning must stop at min(8,
    // 6) = 6. The new log gets 8 + 4 = 12.
    for (const char16_t* name : {u"c", u"d", u"e", u"f", u"g", u"h"})
        fields.AddField(name, u"", qxtInt32, 0, 0, false);
    dictionary.CheckValid(true);
    EXPECT_EQ(log(u"Audit Log Old_1"), first);
    EXPECT_EQ(first->FieldsDescriptor()->FieldCount(), 6);
    EXPECT_EQ(log()->FieldsDescriptor()->FieldCount(), 12);
}

TEST_F(AuditLog, AReadOnlyDictionaryRefusesTheUpkeep) {
    dictionary.CheckValid(true);
    dictionary.MakeReadOnly();
    // The log already fits, so nothing has to be made or renamed; the build is refused all the
    // same, whereas plain validation skips the upkeep and reports 0.
    EXPECT_EQ(engineError([&] { dictionary.CheckValid(true); }).first, qxeDictionaryReadOnly);
    EXPECT_EQ(engineError([&] { dictionary.CheckValid(false); }).first, 0u);
    dictionary.MakeWritable();
}

} // namespace qxsdCustomDescriptor_test
