/*
 * Builds small field lists in memory, attaches validation descriptors to them, and checks which
 * records the resulting handlers accept or refuse. The usual path is to add fields, add a
 * validation through EnsureValidations, call CheckValid where a key field is needed, create a
 * handler for one side (client or server) and pass it old and new record buffers. Refusals are
 * read back as a pair of error code and text, with code 0 when nothing was raised. CHECK
 * constraints go through a statement class installed globally, so a small test statement is
 * installed where needed and uninstalled after each test. Further tests cover streaming, equality,
 * name lookup and class registration of the descriptors.
 */
#include "engine/sd/keys/qxsdValidationEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdValidationEngine_test {

// A stand-in for the SQL engine's statement: "positive NAME" holds when the
// named value is above 0; "raise" raises while evaluating.
class TestStatement : public TqxBaseSqlCheckStatement {
public:
    using TqxBaseSqlCheckStatement::TqxBaseSqlCheckStatement;
    // The prefix "positive " is 9 code units long, so substr(9) leaves the name: "positive old"
    // yields "old". Text other than "raise" must have at least 9 code units, or substr throws. A
    // null value counts as a failed check, just as 0 or a negative number does.
    bool Evaluate() override {
        if (SqlText() == u"raise")
            throw EqxBaseException(1, u"boom");
        const TqxVariant value = GetValue(ResolveName(SqlText().substr(9)).Number);
        return !value.IsNull() && value.AsInteger() > 0;
    }
    // The address of this function identifies the class: the same pointer goes to the install call
    // and to the uninstall call in TearDown.
    static std::unique_ptr<TqxBaseSqlCheckStatement> Make(TqxFieldsDescriptor* aFields,
                                                          TqxFieldDescriptor* aField,
                                                          TqxObject* aCursor,
                                                          std::u16string_view aSqlText) {
        return std::make_unique<TestStatement>(aFields, aField, aCursor, aSqlText);
    }
};

class Validations : public TqxDictionaryTest {
protected:
    // The installed class is global and would otherwise carry over into later tests, such as the
    // one expecting an error when no SQL engine is there. This also runs after tests that
    // installed nothing.
    void TearDown() override { qxUninstallSqlCheckStatementClass(&TestStatement::Make); }

    // Builds a record from pairs of field index and value. Fields not listed stay as InitRecord
    // leaves them, which is null. Values are handed over as the address of an int32_t, so this
    // fits only four-byte integer fields.
    std::vector<uint8_t> record(std::initializer_list<std::pair<int32_t, int32_t>> values) {
        std::vector<uint8_t> r(size_t(fields.GetRecordLength()));
        fields.InitRecord(r.data());
        for (const auto& [field, value] : values)
            fields.SetRecordField(field, r.data(), reinterpret_cast<const uint8_t*>(&value));
        return r;
    }

    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
};

TEST_F(Validations, NoChecksNoHandlerAndRequiredOnlyOnTheServer) {
    // A field that is not required gives nothing to check, and CreateFor then returns null instead
    // of an empty handler. Callers must therefore test the result before using it.
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    EXPECT_EQ(TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr), nullptr);
    fields.AddField(u"B", u"", qxtInt32, 0, 0, true);
    // The required flag of B is enforced on the server alone, so the client still gets no handler.
    EXPECT_EQ(TqxValidationsHandler::CreateFor(&fields, aaClient, nullptr), nullptr);
    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);
    // Field A is null here and passes, because only B is required.
    handler->ValidateRecord(nullptr, record({{1, 4}}).data());
    const auto [code, text] = engineError([&] {
        handler->ValidateRecord(nullptr, record({{0, 4}}).data());
    });
    EXPECT_EQ(code, qxeFieldValueRequired);
    // No validation was added by hand: the required flag produces a check under the name
    // "$required", which is reported like a named one.
    EXPECT_NE(text.find("Field validation \"$required\" for field \"B\" failed: "),
              std::string::npos)
        << text;
    // ValidateField looks at the one field whose index is given. In the same empty record, index 0
    // (A, optional) passes and index 1 (B, required) fails.
    EXPECT_EQ(engineError([&] { handler->ValidateField(nullptr, record({}).data(), 0); }).first,
              0u);
    EXPECT_EQ(engineError([&] { handler->ValidateField(nullptr, record({}).data(), 1); }).first,
              qxeFieldValueRequired);
}

TEST_F(Validations, ChecksRunOnTheirSideAndCheckNeedsAnSqlEngine) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    auto* check =
        static_cast<TqxSqlCheckValidationDescriptor*>(fields.EnsureValidations()->AddValidation(
            u"Positive", &TqxSqlCheckValidationDescriptor::StaticClass()));
    check->SetConstraint(u"positive A");
    check->SetApplyAt({aaClient, aaServer});
    // The client side is dropped from the set without an error, because a CHECK constraint is
    // evaluated on the server only. A caller that needs to know where it applies has to read the
    // set back.
    EXPECT_EQ(check->GetApplyAt(), TqxApplyAtSet{aaServer});
    EXPECT_EQ(TqxValidationsHandler::CreateFor(&fields, aaClient, nullptr), nullptr);

    // Creating the handler succeeds even with no statement class installed. The error comes when a
    // record is validated, whatever its values: 1 would satisfy the constraint.
    auto without = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_EQ(engineError([&] {
                  without->ValidateRecord(nullptr, record({{0, 1}}).data());
              }),
              std::make_pair(qxeCapabilityNotSupported,
                             std::string("Evaluation of CHECK constraint requires an SQL engine")));

    qxInstallSqlCheckStatementClass(&TestStatement::Make);
    // The handler is created anew after the class is installed, and again after each change to the
    // descriptor below, so the test does not depend on an existing handler noticing such changes.
    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    handler->ValidateRecord(nullptr, record({{0, 1}}).data());
    auto [code, text] = engineError([&] {
        handler->ValidateRecord(nullptr, record({{0, -1}}).data());
    });
    EXPECT_EQ(code, qxeExpressionValidityFailed);
    EXPECT_NE(text.find("Fields validation \"Positive\" failed: "), std::string::npos) << text;
    // A check on the record as a whole begins with "Fields validation" and names no field, unlike
    // the "Field validation ... for field" form of a check attached to one field.
    EXPECT_EQ(text.find("for field"), std::string::npos);

    // The descriptor's own message replaces the text after the prefix, while the prefix with the
    // validation name stays. The value 0 is the boundary: it is not above 0 and so fails.
    check->SetErrorMessage(u"A must be positive");
    handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    EXPECT_EQ(engineError([&] {
                  handler->ValidateRecord(nullptr, record({{0, 0}}).data());
              }),
              std::make_pair(qxeExpressionValidityFailed,
                             std::string("Fields validation \"Positive\" failed: "
                                         "A must be positive")));

    // An exception raised while evaluating is reported as a failed check. The statement raises
    // with code 1, but the caller sees qxeExpressionValidityFailed.
    check->SetConstraint(u"raise");
    handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    EXPECT_EQ(engineError([&] {
                  handler->ValidateRecord(nullptr, record({{0, 1}}).data());
              }).first,
              qxeExpressionValidityFailed);
}

TEST_F(Validations, FieldCheckSeesNewAndOld) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxFieldDescriptor* b = fields.AddField(u"B", u"", qxtInt32, 0, 0, false);
    auto* check =
        static_cast<TqxSqlCheckValidationDescriptor*>(b->EnsureValidations()->AddValidation(
            u"OldPositive", &TqxSqlCheckValidationDescriptor::StaticClass()));
    // In a check attached to a field, "old" means the previous value of that same field, so no
    // field name is needed.
    check->SetConstraint(u"positive old");
    qxInstallSqlCheckStatementClass(&TestStatement::Make);
    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);
    // The old value 3 is positive, so the new value -3 does not matter. Swapping the two records
    // below makes the same check fail, which proves that the old record is the one read.
    handler->ValidateRecord(record({{1, 3}}).data(), record({{1, -3}}).data());
    const auto [code, text] = engineError([&] {
        handler->ValidateRecord(record({{1, -3}}).data(), record({{1, 3}}).data());
    });
    EXPECT_EQ(code, qxeExpressionValidityFailed);
    EXPECT_NE(text.find("Field validation \"OldPositive\" for field \"B\" failed: "),
              std::string::npos)
        << text;
}

TEST_F(Validations, NameResolution) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxFieldDescriptor* b = fields.AddField(u"B", u"", qxtInt32, 0, 0, false);
    fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    // The two statements differ only in their field: the first belongs to B, the second to the
    // record as a whole, where a bare "new" or "old" has nothing to refer to.
    TestStatement forField(&fields, b, nullptr, u"");
    TestStatement forRecord(&fields, nullptr, nullptr, u"");
    struct Case {
        TestStatement& statement;
        std::u16string name;
        int32_t number;
    };
    // New values use the field index itself, and old ones add 65536, so "old$b" is 65536 + 1 =
    // 65537. The checked field itself uses 65535 in place of an index: "new" is 65535 and "old" is
    // 65536 + 65535 = 131071. Names match without regard to case. An unknown name gives -1, and so
    // does a blob field such as Memo, although it exists.
    const Case cases[] = {
        {forField, u"new", 65535},    {forField, u"OLD", 131071}, {forField, u"a", 0},
        {forField, u"old$b", 65537},  {forRecord, u"NEW", -1},    {forRecord, u"B", 1},
        {forRecord, u"OLD$A", 65536}, {forRecord, u"Nope", -1},   {forRecord, u"MEMO", -1},
        {forRecord, u"OLD$Nope", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.statement.ResolveName(c.name).Number, c.number) << u8(c.name);
    // The resolved type is that of B, the field the statement belongs to.
    EXPECT_EQ(forField.ResolveName(u"new").Type, qxtInt32);

    const auto oldRecord = record({{0, 10}, {1, 11}});
    const auto newRecord = record({{0, 20}});
    EXPECT_TRUE(forRecord.GetValue(0).IsNull());
    // Outside an evaluation the statement holds no records.
    struct Probe : TestStatement {
        using TestStatement::TestStatement;
        std::vector<TqxVariant> seen;
        bool Evaluate() override {
            // One number of each kind is read while the records are attached: new A and B, old A
            // and B, then the checked field's new and old value.
            for (int32_t n : {0, 1, 65536, 65537, 65535, 131071})
                seen.push_back(GetValue(n));
            return true;
        }
    } probe(&fields, b, nullptr, u"");
    // The checked field's values are passed as pointers of their own beside the whole records. The
    // null pointer for the new value means that the field is null, which agrees with newRecord,
    // where B was not set.
    probe.ValidateField(oldRecord.data() + b->Offset(), oldRecord.data(), nullptr,
                        newRecord.data());
    ASSERT_EQ(probe.seen.size(), 6u);
    EXPECT_EQ(probe.seen[0].AsInteger(), 20);
    EXPECT_TRUE(probe.seen[1].IsNull());
    EXPECT_EQ(probe.seen[2].AsInteger(), 10);
    EXPECT_EQ(probe.seen[3].AsInteger(), 11);
    // This null comes from the null field pointer, while the one at index 1 comes from the record.
    // The old value 11 is likewise reached by both routes, as 65537 and as 131071.
    EXPECT_TRUE(probe.seen[4].IsNull());
    EXPECT_EQ(probe.seen[5].AsInteger(), 11);
}

TEST_F(Validations, ListsRefuseBadEntriesAndStream) {
    TqxFieldDescriptor* a = fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxFieldsValidationsDescriptor* records = fields.EnsureValidations();
    // A list takes only validation classes of its own kind, so the list for whole records refuses
    // a class meant for a single field.
    EXPECT_EQ(engineError([&] {
                  records->AddValidation(u"X", &TqxBaseFieldValidationDescriptor::StaticClass());
              }),
              std::make_pair(qxeInvalidParameter,
                             std::string("TqxFieldsValidationsDescriptor.AddValidation: "
                                         "aClass must be of type "
                                         "TqxBaseFieldsValidationDescriptor but is of type "
                                         "TqxBaseFieldValidationDescriptor")));
    EXPECT_EQ(engineError([&] { records->AddValidation(u" bad"); }).first, qxeInvalidName);
    auto* check = static_cast<TqxSqlCheckValidationDescriptor*>(
        records->AddValidation(u"Check", &TqxSqlCheckValidationDescriptor::StaticClass()));
    check->SetConstraint(u"A > 0");
    check->SetErrorMessage(u"bad A");
    // Names are unique without regard to case: "check" collides with the existing "Check".
    EXPECT_EQ(engineError([&] { records->AddValidation(u"check"); }),
              std::make_pair(qxeNameNotUnique,
                             std::string("Duplicated validation descriptor name: check")));
    // An empty set of sides is a legal setting, and it has to survive the round trip through the
    // stream below.
    a->EnsureValidations()
        ->AddValidation(u"Field", &TqxSqlCheckValidationDescriptor::StaticClass())
        ->SetApplyAt({});

    TqxMemoryStream stream;
    {
        // The writer's block ends before the stream is rewound, so writing is finished when the
        // reader starts.
        TqxWriter writer(stream);
        fields.SaveToWriter(writer, qxEngineVersion);
    }
    stream.SetPosition(0);
    TqxDataDictionary other;
    {
        TqxReader reader(stream);
        other.FieldsDescriptor()->LoadFromReader(reader);
    }
    EXPECT_TRUE(other.FieldsDescriptor()->IsEqual(fields));
    auto* copy = static_cast<TqxSqlCheckValidationDescriptor*>(
        other.FieldsDescriptor()->Validations()->Validation(0));
    EXPECT_EQ(u8(copy->ErrorMessage()), "bad A");
    // The constraint now differs from the original in the case of one letter only. That is enough
    // to break equality, although name lookup ignores case.
    copy->SetConstraint(u"a > 0");
    EXPECT_FALSE(other.FieldsDescriptor()->IsEqual(fields));

    records->RemoveValidation(u"CHECK");
    EXPECT_EQ(records->ValidationCount(), 0);
    // Removing by an index beyond the end is quietly ignored; here the list is already empty.
    records->RemoveValidation(5);

    TqxMemoryStream old;
    TqxWriter writer(old);
    EXPECT_EQ(engineError([&] {
                  // The list is empty by now, so the refusal comes from the version alone: one
                  // below qxVersionDictionaryTree cannot hold validations. The pointer is cleared
                  // because its descriptor was removed from the list above.
                  check = nullptr, records->SaveToWriter(writer, qxVersionDictionaryTree - 1);
              }).first,
              qxeIncompatibleVersion);
}

TEST_F(Validations, MinMaxComparesUnderItsKeyField) {
    TqxFieldDescriptor* a = fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    auto* range = static_cast<TqxMinMaxValidationDescriptor*>(a->EnsureValidations()->AddValidation(
        u"Range", &TqxMinMaxValidationDescriptor::StaticClass()));
    EXPECT_TRUE(range->MinAsVariant().IsNull());
    range->SetMinAsVariant(TqxVariant(int32_t(10)));
    // The bound is kept as bytes in the field's own format, four for an int32 field. An empty
    // buffer means that there is no bound on that side.
    EXPECT_EQ(range->Min().size(), 4u);
    EXPECT_TRUE(range->Max().empty());
    EXPECT_EQ(range->KeyField(), nullptr);
    // CheckValid does more than check: it adds the key field that defines the order for the
    // comparison. Without it no handler can be created for this validation.
    range->CheckValid(false);
    ASSERT_NE(range->KeyField(), nullptr);
    EXPECT_EQ(range->KeyField()->FieldNumber(), INT32_MIN);
    EXPECT_EQ(range->KeyField()->Field(), a);

    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);
    // A null value passes a minimum. The bound itself is inclusive, so 10 passes, and with no
    // maximum set 1000 passes as well.
    handler->ValidateRecord(nullptr, record({}).data());
    handler->ValidateRecord(nullptr, record({{0, 10}}).data());
    handler->ValidateRecord(nullptr, record({{0, 1000}}).data());
    auto [code, text] = engineError([&] {
        handler->ValidateRecord(nullptr, record({{0, 9}}).data());
    });
    EXPECT_EQ(code, qxeMinimumValidityFailed);
    EXPECT_NE(text.find("Field validation \"Range\" for field \"A\" failed: "), std::string::npos)
        << text;

    // A descending key field turns the order round.
    range->KeyField()->SetAscending(false);
    handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    // In descending order larger numbers come first, so 5 lies after the minimum 10 and passes,
    // while 15 lies before it and is refused.
    handler->ValidateRecord(nullptr, record({{0, 5}}).data());
    EXPECT_EQ(engineError([&] {
                  handler->ValidateRecord(nullptr, record({{0, 15}}).data());
              }).first,
              qxeMinimumValidityFailed);
    // The ascending order has to be restored, or the maximum set next would be compared the wrong
    // way round.
    range->KeyField()->SetAscending(true);

    range->SetMaxAsVariant(TqxVariant(int32_t(20)));
    EXPECT_EQ(range->MaxAsVariant().AsInteger(), 20);
    handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    // The maximum is inclusive too: 20 passes and 21 is refused.
    handler->ValidateRecord(nullptr, record({{0, 20}}).data());
    EXPECT_EQ(engineError([&] {
                  handler->ValidateRecord(nullptr, record({{0, 21}}).data());
              }).first,
              qxeMaximumValidityFailed);

    // The bound is emptied by Null and by a value the field cannot take.
    range->SetMaxAsVariant(TqxVariant::Null());
    EXPECT_TRUE(range->Max().empty());
    range->SetMaxAsVariant(TqxVariant(int32_t(20)));
    // The old bound is dropped before the failed conversion is reported, so after the exception
    // there is no maximum, rather than the earlier 20.
    EXPECT_ANY_THROW(range->SetMaxAsVariant(TqxVariant(u"twenty")));
    EXPECT_TRUE(range->Max().empty());
}

TEST_F(Validations, MinMaxOnTextHonoursTheCaseOption) {
    TqxFieldDescriptor* s = fields.AddField(u"S", u"", qxtNullString, 8, 0, false);
    auto* upTo = static_cast<TqxMinMaxValidationDescriptor*>(s->EnsureValidations()->AddValidation(
        u"UpToM", &TqxMinMaxValidationDescriptor::StaticClass()));
    upTo->SetMaxAsVariant(TqxVariant(u"m"));
    // Text goes through a variant, because record() can only supply four-byte integers.
    auto textRecord = [&](std::u16string_view value) {
        std::vector<uint8_t> r(size_t(fields.GetRecordLength()));
        fields.InitRecord(r.data());
        fields.fsdSetFieldByIndexAsVariant(r.data(), 0, TqxVariant(value));
        return r;
    };
    // This adds a default key field, which compares by code unit: "Z" is 90 and "m" is 109, so "Z"
    // lies within the maximum.
    upTo->CheckValid(false);
    upTo->SetApplyAt({aaClient});
    auto handler = TqxValidationsHandler::CreateFor(&fields, aaClient, nullptr);
    ASSERT_NE(handler, nullptr);
    // By code unit values "Z" lies before "m"; without regard to case after it.
    handler->ValidateRecord(nullptr, textRecord(u"Z").data());
    // The new key field takes the place of the default one, since a validation holds a single key
    // field. Ignoring case, "M" equals the bound and passes, while "Z" sorts after "m" and fails.
    static_cast<TqxTextKeyFieldDescriptor*>(
        upTo->AddKeyField(&TqxTextKeyFieldDescriptor::StaticClass()))
        ->SetIgnoreCase(true);
    handler = TqxValidationsHandler::CreateFor(&fields, aaClient, nullptr);
    handler->ValidateRecord(nullptr, textRecord(u"M").data());
    EXPECT_EQ(engineError([&] { handler->ValidateRecord(nullptr, textRecord(u"Z").data()); }).first,
              qxeMaximumValidityFailed);
}

// A bound set before its field was widened in place is compared within its own
// bytes (AddressSanitizer sees a read past it).
TEST_F(Validations, BoundsOfAFieldWidenedLaterAreReadWithinThemselves) {
    TqxFieldDescriptor* n = fields.AddField(u"N", u"", qxtInt32, 0, 0, false);
    auto* upTo = static_cast<TqxMinMaxValidationDescriptor*>(n->EnsureValidations()->AddValidation(
        u"UpTo20", &TqxMinMaxValidationDescriptor::StaticClass()));
    // The bound is stored in four bytes, the size of the field at this moment. Changing the
    // field's type later does not convert it.
    upTo->SetMaxAsVariant(TqxVariant(int32_t(20)));
    upTo->CheckValid(false);
    n->SetType(qxtInt64);
    // The wider type changes the record layout, so lengths and offsets must be worked out again
    // before a record is allocated or filled.
    fields.UpdateSetupAndOffsets();
    ASSERT_EQ(upTo->Max().size(), 4u);
    EXPECT_EQ(upTo->MaxAsVariant().AsInteger(), 20);

    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);
    // The record is built by hand because record() passes the address of an int32_t, which is too
    // short for a field that now holds eight bytes.
    std::vector<uint8_t> r(size_t(fields.GetRecordLength()));
    fields.InitRecord(r.data());
    fields.fsdSetFieldByIndexAsVariant(r.data(), 0, TqxVariant(int64_t(20)));
    handler->ValidateRecord(nullptr, r.data());
    fields.fsdSetFieldByIndexAsVariant(r.data(), 0, TqxVariant(int64_t(21)));
    EXPECT_EQ(engineError([&] { handler->ValidateRecord(nullptr, r.data()); }).first,
              qxeMaximumValidityFailed);
}

TEST_F(Validations, NoChangeLetsASetValueStay) {
    fields.AddField(u"A", u"", qxtInt32, 0, 0, false);
    TqxFieldDescriptor* b = fields.AddField(u"B", u"", qxtInt32, 0, 0, false);
    // CheckValid is called for its side effect: this validation also needs a key field, here to
    // tell whether two values are equal.
    b->EnsureValidations()
        ->AddValidation(u"Fixed", &TqxNoChangeValidationDescriptor::StaticClass())
        ->CheckValid(false);
    auto handler = TqxValidationsHandler::CreateFor(&fields, aaServer, nullptr);
    ASSERT_NE(handler, nullptr);
    // An empty vector stands for an absent record and is passed on as a null pointer. It cannot be
    // confused with a real one, because a record with two fields has a length above zero.
    struct Case {
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
        uint32_t code;
    };
    // A null old value leaves the field open, so null to 5 is allowed. Once set, 5 may neither
    // become 6 nor go back to null, while a change to A alone (null to 7) is no concern of this
    // check.
    const Case cases[] = {
        {{}, record({{1, 5}}), 0},                              // insert
        {record({{1, 5}}), {}, 0},                              // delete
        {record({}), record({{1, 5}}), 0},                      // set for the first time
        {record({{1, 5}}), record({{0, 7}, {1, 5}}), 0},        // unchanged
        {record({{1, 5}}), record({{1, 6}}), qxeFieldReadOnly}, // changed
        {record({{1, 5}}), record({}), qxeFieldReadOnly},       // cleared
    };
    for (const Case& c : cases) {
        const auto [code, text] = engineError([&] {
            handler->ValidateRecord(c.before.empty() ? nullptr : c.before.data(),
                                    c.after.empty() ? nullptr : c.after.data());
        });
        EXPECT_EQ(code, c.code) << text;
        if (code != 0) {
            EXPECT_NE(text.find("Field validation \"Fixed\" for field \"B\" failed: "),
                      std::string::npos)
                << text;
        }
    }
}

TEST_F(Validations, MinMaxAndNoChangeDescriptorsCheckStreamAndCompare) {
    TqxFieldDescriptor* a = fields.AddField(u"A", u"", qxtNullString, 6, 0, false);
    TqxFieldDescriptor* memo = fields.AddField(u"Memo", u"", qxtBlobMemo, 0, 0, false);
    EXPECT_EQ(engineError([&] {
                  fields.EnsureValidations()->AddValidation(
                      u"X", &TqxMinMaxValidationDescriptor::StaticClass());
              }).first,
              qxeInvalidParameter);
    // Adding either class to a blob field is accepted; the field type is looked at only in
    // CheckValid.
    for (const TqxClass* cls : {&TqxMinMaxValidationDescriptor::StaticClass(),
                                &TqxNoChangeValidationDescriptor::StaticClass()}) {
        TqxBaseFieldValidationDescriptor* onBlob =
            memo->EnsureValidations()->AddValidation(u"OnBlob", cls);
        EXPECT_EQ(engineError([&] { onBlob->CheckValid(false); }),
                  std::make_pair(qxeInvalidFieldDescriptor,
                                 "\"" + u8(cls->ClassName()) +
                                     "\" is not supported for field type \"qxtBlobMemo\""));
        // The list is emptied so that the second round can use the name "OnBlob" again, and so
        // that no invalid entry is left to be streamed and checked further down.
        memo->RemoveValidations();
    }

    auto* range = static_cast<TqxMinMaxValidationDescriptor*>(a->EnsureValidations()->AddValidation(
        u"Range", &TqxMinMaxValidationDescriptor::StaticClass()));
    range->SetMinAsVariant(TqxVariant(u"b"));
    range->SetMaxAsVariant(TqxVariant(u"x"));
    static_cast<TqxTextKeyFieldDescriptor*>(
        range->AddKeyField(&TqxTextKeyFieldDescriptor::StaticClass()))
        ->SetIgnoreCase(true);
    // A refused class must leave the existing key field untouched, so the pointer is kept and
    // compared after the error.
    const TqxKeyFieldDescriptor* kept = range->KeyField();
    EXPECT_EQ(
        engineError([&] { range->AddKeyField(&TqxMinMaxValidationDescriptor::StaticClass()); }),
        std::make_pair(qxeUnsupportedDescriptor,
                       std::string("KeyFieldDescriptor class is not supported: "
                                   "TqxMinMaxValidationDescriptor")));
    EXPECT_EQ(range->KeyField(), kept);
    auto* fixed = a->EnsureValidations()->AddValidation(
        u"Fixed", &TqxNoChangeValidationDescriptor::StaticClass());
    fixed->SetApplyAt({aaClient});

    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        fields.SaveToWriter(writer, qxEngineVersion);
    }
    stream.SetPosition(0);
    TqxDataDictionary other;
    {
        TqxReader reader(stream);
        other.FieldsDescriptor()->LoadFromReader(reader);
    }
    EXPECT_TRUE(other.FieldsDescriptor()->IsEqual(fields));
    TqxFieldValidationsDescriptor* copies = other.FieldsDescriptor()->Field(0)->Validations();
    auto* rangeCopy = static_cast<TqxMinMaxValidationDescriptor*>(copies->Validation(0));
    EXPECT_EQ(u8(rangeCopy->MinAsVariant().AsString()), "b");
    EXPECT_EQ(rangeCopy->Max(), range->Max());
    ASSERT_NE(rangeCopy->KeyField(), nullptr);
    EXPECT_EQ(u8(rangeCopy->KeyField()->ClassName()), "TqxTextKeyFieldDescriptor");
    // The loaded key field must point to the field in its own dictionary, not to the one in the
    // dictionary it was saved from.
    EXPECT_EQ(rangeCopy->KeyField()->Field(), other.FieldsDescriptor()->Field(0));
    auto* fixedCopy = static_cast<TqxNoChangeValidationDescriptor*>(copies->Validation(1));
    // CheckValid was never called on the original, so it had no key field, and loading does not
    // add one.
    EXPECT_EQ(fixedCopy->KeyField(), nullptr);
    EXPECT_EQ(fixedCopy->GetApplyAt(), TqxApplyAtSet{aaClient});

    // Bounds and key fields take part in equality.
    rangeCopy->SetMaxAsVariant(TqxVariant(u"y"));
    EXPECT_FALSE(rangeCopy->IsEqual(*range));
    rangeCopy->SetMaxAsVariant(TqxVariant(u"x"));
    EXPECT_TRUE(rangeCopy->IsEqual(*range));
    static_cast<TqxTextKeyFieldDescriptor*>(rangeCopy->KeyField())->SetIgnoreCase(false);
    EXPECT_FALSE(rangeCopy->IsEqual(*range));
    rangeCopy->RemoveKeyField();
    EXPECT_FALSE(rangeCopy->IsEqual(*range));
    // One side now has a key field and the other has none, which counts as a difference even
    // though all else is the same.
    fixedCopy->AddKeyField();
    EXPECT_FALSE(fixedCopy->IsEqual(*fixed));

    // A copy through Assign is equal again.
    rangeCopy->Assign(*range);
    EXPECT_TRUE(rangeCopy->IsEqual(*range));

    // An engine needs the key field that the check adds.
    rangeCopy->RemoveKeyField();
    // Creating the handler already fails here, before any record is validated, because the range
    // has no key field.
    EXPECT_EQ(engineError([&] {
                  TqxValidationsHandler::CreateFor(other.FieldsDescriptor(), aaServer, nullptr);
              }).first,
              qxeObjectNotFound);
    // The key field added for the comparison above is taken away again. This validation applies on
    // the client, so that side is the one created.
    fixedCopy->RemoveKeyField();
    EXPECT_EQ(engineError([&] {
                  TqxValidationsHandler::CreateFor(other.FieldsDescriptor(), aaClient, nullptr);
              }).first,
              qxeObjectNotFound);
    // One call on the field list reaches the validations of its fields and restores the key fields
    // removed above, after which a handler can be created.
    other.FieldsDescriptor()->CheckValid(false);
    EXPECT_NE(TqxValidationsHandler::CreateFor(other.FieldsDescriptor(), aaClient, nullptr),
              nullptr);

    // A body is read only for a field.
    TqxMinMaxValidationDescriptor loose(nullptr, u"Loose");
    stream.SetPosition(0);
    TqxMemoryStream body;
    {
        TqxWriter writer(body);
        range->SaveToWriter(writer, qxEngineVersion);
    }
    body.SetPosition(0);
    TqxReader reader(body);
    EXPECT_EQ(engineError([&] { loose.LoadFromReader(reader); }).first, qxeObjectNotFound);
}

TEST_F(Validations, EveryClassIsRegistered) {
    // Each class must be found under its name as the very same class object.
    // TqxFieldValidationsDescriptor answers to a second name as well, TqxValidationsDescriptor, so
    // both have to stay registered.
    const std::pair<const TqxClass*, std::u16string> descriptors[] = {
        {&TqxFieldValidationsDescriptor::StaticClass(), u"TqxFieldValidationsDescriptor"},
        {&TqxFieldValidationsDescriptor::StaticClass(), u"TqxValidationsDescriptor"},
        {&TqxFieldsValidationsDescriptor::StaticClass(), u"TqxFieldsValidationsDescriptor"},
        {&TqxMinMaxValidationDescriptor::StaticClass(), u"TqxMinMaxValidationDescriptor"},
        {&TqxNoChangeValidationDescriptor::StaticClass(), u"TqxNoChangeValidationDescriptor"},
        {&TqxSqlCheckValidationDescriptor::StaticClass(), u"TqxSqlCheckValidationDescriptor"},
    };
    for (const auto& [cls, name] : descriptors)
        EXPECT_EQ(TqxBaseRegisterableDescriptor::FindDescriptorClass(*cls, name), cls) << u8(name);
    // TqxNotNullValidationEngine is the one engine here with no matching name among the
    // descriptors above; a required field is checked without a descriptor having been added.
    const std::pair<const TqxClass*, std::u16string> engines[] = {
        {&TqxFieldsValidationsEngine::StaticClass(), u"TqxFieldsValidationsEngine"},
        {&TqxFieldValidationsEngine::StaticClass(), u"TqxFieldValidationsEngine"},
        {&TqxMinMaxValidationEngine::StaticClass(), u"TqxMinMaxValidationEngine"},
        {&TqxNoChangeValidationEngine::StaticClass(), u"TqxNoChangeValidationEngine"},
        {&TqxNotNullValidationEngine::StaticClass(), u"TqxNotNullValidationEngine"},
        {&TqxSqlCheckValidationEngine::StaticClass(), u"TqxSqlCheckValidationEngine"},
    };
    for (const auto& [cls, name] : engines)
        EXPECT_EQ(TqxBaseRegisterableEngine::FindEngineClass(*cls, name), cls) << u8(name);
}

} // namespace qxsdValidationEngine_test
