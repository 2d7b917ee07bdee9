/*
 * Pins down how value lists behave at their edges: positions outside the list, positions never
 * written, partial overwrites and shared ownership. Lists are made by the factory functions and
 * used through their interfaces. Failures of safe calls are examined in two steps, first the
 * returned code and then the exception that qxSqlSafeCallCheck raises from it. The last test
 * exercises that mechanism without a list.
 */
#include "engine/sql/front/qxsqlVariantList.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlSafeCall.h"

namespace qxsqlVariantList_test {

// A locale descriptor only compared by address here.
const TqxLocaleDescriptor* fakeLocale(uintptr_t aTag) {
    // The tag gives distinct addresses, such as 16 for tag 1 and 144 for tag 9. They must never be
    // dereferenced, as no object lives there.
    return reinterpret_cast<const TqxLocaleDescriptor*>(aTag * 16);
}

// The code of the exception the call raises; 0 when it returns.
uint32_t raisedCode(const std::function<void()>& aCall) {
    // Only EqxBaseException and its descendants become a code; anything else leaves the helper and
    // fails the calling test.
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return e.GetErrorCode();
    }
    return 0;
}

TEST(VariantList, PositionsOutsideTheListFailEveryCheckedOperation) {
    IqxTypedVariantListRef list = qxCreateTypedVariantList(3);
    ASSERT_EQ(list->GetCount(), 3);
    // Writing all three positions first means that a failure below can come only from the index,
    // not from an empty slot.
    for (int32_t i = 0; i < 3; ++i)
        list->SetValue(i, TqxVariant(int32_t(10 + i)), fakeLocale(1), qxtInt32, 4);

    // The values just below and just above the valid range 0..2, and both ends of the integer
    // type.
    for (int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(index);
        // Marker contents, compared after the failed reads to show that the outputs were not
        // changed.
        TqxVariant value(int32_t(7));
        const TqxLocaleDescriptor* locale = fakeLocale(9);
        EXPECT_NE(list->GetValue(index, value), 0);
        // Each failing read is checked before the next one, because the check raises the exception
        // kept from the failed call.
        EXPECT_EQ(raisedCode([&] { qxSqlSafeCallCheck(qxSqlSafeCallFailed); }),
                  qxeNumberOutOfRange);
        EXPECT_NE(list->GetValue(index, locale, value), 0);
        EXPECT_EQ(raisedCode([&] { qxSqlSafeCallCheck(qxSqlSafeCallFailed); }),
                  qxeNumberOutOfRange);
        // Nothing was handed back.
        EXPECT_EQ(value, TqxVariant(int32_t(7)));
        EXPECT_EQ(locale, fakeLocale(9));

        EXPECT_EQ(raisedCode([&] { list->GetLocale(index); }), qxeNumberOutOfRange);
        EXPECT_EQ(raisedCode([&] { list->GetType(index); }), qxeNumberOutOfRange);
        EXPECT_EQ(raisedCode([&] { list->SetValue(index, TqxVariant(1)); }), qxeNumberOutOfRange);
        EXPECT_EQ(raisedCode([&] { list->SetValue(index, TqxVariant(1), nullptr); }),
                  qxeNumberOutOfRange);
        EXPECT_EQ(raisedCode([&] { list->SetValue(index, TqxVariant(1), nullptr, qxtInt32, 4); }),
                  qxeNumberOutOfRange);
        EXPECT_EQ(raisedCode([&] { list->SetValueOnly(index, TqxVariant(1)); }),
                  qxeNumberOutOfRange);
        EXPECT_EQ(list->GetValuePtr(index), nullptr);
    }
    // The list is as it was.
    for (int32_t i = 0; i < 3; ++i) {
        // Also shows that the refused writes did not land on a neighbouring position.
        EXPECT_EQ(list->GetValueFast(i), TqxVariant(int32_t(10 + i)));
        EXPECT_EQ(list->GetType(i), qxtInt32);
    }
}

TEST(VariantList, UnwrittenPositionReadsNullThroughTheLocaleFormOnly) {
    IqxVariantListRef list = qxCreateVariantList(3);
    // Only position 0 is written; position 1 stays empty for the reads below.
    list->SetValue(0, TqxVariant(u"a"), fakeLocale(2));

    TqxVariant value(int32_t(5));
    // Starts as a non-null marker, so the nullptr expected later must have been stored by the
    // call.
    const TqxLocaleDescriptor* locale = fakeLocale(3);
    ASSERT_EQ(list->GetValue(1, locale, value), 0);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(locale, nullptr);
    EXPECT_EQ(list->GetValuePtr(1), nullptr);
    EXPECT_TRUE(list->GetValueFast(1).IsNull());

    // The plain form asserts that the entry exists: a failure code that
    // raises the assertion again.
    value = TqxVariant(int32_t(5));
    int32_t code = list->GetValue(1, value);
    EXPECT_NE(code, 0);
    // The code carries the original exception type across the safe call, here an assertion failure
    // rather than a range error.
    EXPECT_THROW(qxSqlSafeCallCheck(code), EAssertionFailed);
    EXPECT_EQ(value, TqxVariant(int32_t(5)));
    EXPECT_THROW(list->GetLocale(1), EAssertionFailed);

    ASSERT_EQ(list->GetValue(0, locale, value), 0);
    EXPECT_EQ(value, TqxVariant(u"a"));
    EXPECT_EQ(locale, fakeLocale(2));
    ASSERT_NE(list->GetValuePtr(0), nullptr);
    EXPECT_EQ(list->GetValuePtr(0)->LocaleDesc, fakeLocale(2));
}

TEST(VariantList, TypedWritesKeepTheirDescriptionWhenOnlyTheValueChanges) {
    IqxTypedVariantListRef list = qxCreateTypedVariantList(2);
    // Position 0 is inside the list, so these two failures come from the missing entry and not
    // from the index check.
    EXPECT_THROW(list->SetValueOnly(0, TqxVariant(1)), EAssertionFailed);
    EXPECT_THROW(list->GetType(0), EAssertionFailed);

    // Gives all four parts distinct values, so that a part lost by SetValueOnly would show.
    list->SetValue(0, TqxVariant(u"x"), fakeLocale(4), qxtWideString, 20);
    list->SetValueOnly(0, TqxVariant(u"yz"));
    TqxVariantListEntry* entry = list->GetValuePtr(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Value, TqxVariant(u"yz"));
    EXPECT_EQ(entry->LocaleDesc, fakeLocale(4));
    EXPECT_EQ(entry->FieldType, qxtWideString);
    EXPECT_EQ(entry->Size, 20);

    // The untyped write replaces value and locale, not type and size.
    list->SetValue(0, TqxVariant(int32_t(3)), nullptr);
    EXPECT_EQ(list->GetType(0), qxtWideString);
    EXPECT_EQ(list->GetLocale(0), nullptr);
    TqxVariant value;
    ASSERT_EQ(list->GetValue(0, value), 0);
    EXPECT_EQ(value, TqxVariant(int32_t(3)));
}

TEST(VariantList, ListLivesAsLongAsAReference) {
    IqxVariantListRef first = qxCreateVariantList(1);
    first->SetValue(0, TqxVariant(u"kept"));
    IqxVariantListRef second = first;
    // Drops one of two references; the value must still be readable through the other.
    first.Reset();
    EXPECT_EQ(second->GetValueFast(0), TqxVariant(u"kept"));
    // With second as the only holder the count goes from 1 to 2, and the release brings it back to
    // 1. Leaving out that release would keep the list alive after second is gone.
    EXPECT_EQ(second->_AddRef(), 2);
    EXPECT_EQ(second->_Release(), 1);

    // A count of zero is allowed, unlike a negative one, but leaves no valid position, so even
    // index 0 fails.
    IqxVariantListRef empty = qxCreateVariantList(0);
    EXPECT_EQ(empty->GetCount(), 0);
    TqxVariant value;
    EXPECT_NE(empty->GetValue(0, value), 0);
    EXPECT_THROW(qxSqlSafeCallCheck(qxSqlSafeCallFailed), EqxSqlException);
    EXPECT_EQ(raisedCode([] { qxCreateVariantList(-1); }), qxeNumberOutOfRange);
}

TEST(SafeCall, FailureRaisesTheCaughtExceptionOnceThenAnUnexpectedOne) {
    int32_t code = qxSqlSafeCall([] { throw EqxInternalSQLException(u"inner text"); });
    EXPECT_EQ(code, qxSqlSafeCallFailed);
    try {
        qxSqlSafeCallCheck(code);
        FAIL() << "nothing raised";
    } catch (const EqxInternalSQLException& e) {
        EXPECT_EQ(e.GetErrorString(), u"inner text");
    }
    // The first check used up the kept exception, so a second check of the same code finds none
    // and raises the general error.
    EXPECT_EQ(raisedCode([&] { qxSqlSafeCallCheck(code); }), qxeUnexpectedException);
    EXPECT_NO_THROW(qxSqlSafeCallCheck(0));
    EXPECT_EQ(qxSqlSafeCall([] {}), 0);
}

} // namespace qxsqlVariantList_test
