/*
 * Checks conversion by its round trip: an exception is converted, the last-error slot is
 * inspected, and a code-only EqxBaseException of the same code is raised to see what it recovers.
 * The slot is shared by the tests running on one thread, so a test that depends on its earlier
 * content sets it first. TCollectLog records the log entries and TSource plays the data source,
 * with switches for adding nothing and for failing.
 */
#include "engine/ll/errors/qxllConvertException.h"

#include <gtest/gtest.h>

#include <system_error>

#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllExceptionData.h"
#include "engine/ll/errors/qxllRtlError.h"

namespace qxllConvertException_test {

std::string u8(std::u16string_view s) {
    return qxUtf16ToUtf8(s);
}

// Packs an object as an exception_ptr without a throw statement; the stored type is E, so the
// argument's static type decides which handler the conversion takes.
template <class E>
std::exception_ptr thrown(E e) {
    return std::make_exception_ptr(std::move(e));
}

// Reading the slot must leave it in place: several tests look at it here and afterwards raise an
// exception that still has to find the text.
std::u16string slotText() {
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    return text;
}

uint32_t slotCode() {
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    return code;
}

// Keeps each entry given to WriteString together with its info; the other kinds of output are
// dropped, so a test that counts entries sees text entries only.
class TCollectLog : public TqxBaseLog {
    QX_CLASS(TCollectLog, TqxBaseLog)
public:
    using TqxBaseLog::TqxBaseLog;
    std::vector<std::pair<std::string, TqxLogEntryInfo>> entries;
    void WriteBlock(std::u16string_view, const void*, size_t, const TqxLogEntryInfo&) override {}
    void WriteString(std::u16string_view m, const TqxLogEntryInfo& i) override {
        entries.emplace_back(u8(m), i);
    }
    void WriteStrings(std::span<const std::u16string>, const TqxLogEntryInfo&) override {}
    void WriteLogData(const IqxLogData&) override {}
};

TEST(ConvertException, AnEngineExceptionComesBackWithItsTextAndCustomInformation) {
    const std::u16string text = u"Bad name" + qxCustomInfoTag(u"Field", u"nazwisko");
    const uint32_t code = qxConvertException(thrown(EqxBaseException(qxeInvalidFieldName, text)));
    EXPECT_EQ(code, qxeInvalidFieldName);
    EXPECT_EQ(slotCode(), qxeInvalidFieldName);

    // Raised with the code alone, this exception has to get its text and the Field tag from the
    // slot. The tag comes back as custom information, no longer as part of the error string.
    EqxBaseException again(qxeInvalidFieldName);
    EXPECT_EQ(u8(again.GetErrorString()), "Bad name");
    ASSERT_NE(again.CustomInfosOrNull(), nullptr);
    EXPECT_EQ(u8(again.CustomInfosOrNull()->Value(u"Field")), "nazwisko");
    // The suffix shows the code twice, in hexadecimal and decimal: 0x2736 is 10038.
    EXPECT_STREQ(again.what(), "Orbelle: Bad name [$2736/10038]");
    EXPECT_TRUE(slotText().empty()) << "the raise consumed the slot";
}

TEST(ConvertException, ACodeOnlyEngineExceptionLeavesAnEmptyText) {
    // Empties the slot first, so that no text left by an earlier test can be taken up by the
    // code-only exceptions below.
    EqxBaseException::SetLastConvertedException(0, u"");
    EXPECT_EQ(qxConvertException(thrown(EqxBaseException(qxeInvalidTableName))),
              qxeInvalidTableName);
    EXPECT_TRUE(slotText().empty());
    EXPECT_STREQ(EqxBaseException(qxeInvalidTableName).what(),
                 "Orbelle: Invalid table name. [$2737/10039]");
}

TEST(ConvertException, TheConversionTableCaseByCase) {
    struct Case {
        const char* label;
        std::exception_ptr exception;
        uint32_t code;
        std::u16string text;
    };
    const std::u16string noCodeMessage = u"Orbelle: No code here [no error code]";
    // ENOENT is 2, the number expected in the OSError tag. The message is read from what() because
    // its wording belongs to the standard library.
    const std::system_error osError(ENOENT, std::generic_category(), "open");
    const std::u16string osMessage = qxUtf8ToUtf16(osError.what());
    const Case cases[] = {
        {"engine exception without a code", thrown(EqxBaseException(u"No code here")),
         qxeExceptionWithoutCode, noCodeMessage},
        {"component exception keeps its class's code",
         thrown(EqxStateComponentException(qxeInsufficientMemory)), qxeInsufficientMemory, u""},
        {"operating-system error", thrown(osError), qxeOSError,
         osMessage + qxCustomInfoTag(u"OSError", u"2") +
             qxCustomInfoTag(u"Exception.Class", u"std::system_error") +
             qxCustomInfoTag(u"Exception.Message", osMessage)},
        {"out of memory", thrown(std::bad_alloc()), qxeInsufficientMemory, u""},
        {"conversion error of the run-time library",
         thrown(EConvertError(u"'x' is not a valid integer value")), qxeUnexpectedException,
         u"Unexpected exception object raised: [EConvertError] 'x' is not a valid integer value" +
             qxCustomInfoTag(u"Exception.Class", u"EConvertError") +
             qxCustomInfoTag(u"Exception.Message", u"'x' is not a valid integer value")},
        {"a standard exception", thrown(std::out_of_range("index 5")), qxeUnexpectedException,
         u"Unexpected exception object raised: [std::out_of_range] index 5" +
             qxCustomInfoTag(u"Exception.Class", u"std::out_of_range") +
             qxCustomInfoTag(u"Exception.Message", u"index 5")},
        {"an object that is no exception", thrown(42), qxeUnexpectedException,
         u"Unexpected exception object raised: [int] " +
             qxCustomInfoTag(u"Exception.Class", u"int") +
             qxCustomInfoTag(u"Exception.Message", u"")},
    };
    for (const auto& c : cases) {
        // The stale text makes the empty expectations count: a conversion that skipped the slot
        // for an empty text would leave "stale" behind. The exceptions were built before the loop,
        // so none of them can pick it up.
        EqxBaseException::SetLastConvertedException(0, u"stale");
        EXPECT_EQ(qxConvertException(c.exception), c.code) << c.label;
        EXPECT_EQ(slotCode(), c.code) << c.label;
        EXPECT_EQ(u8(slotText()), u8(c.text)) << c.label;
    }
}

TEST(ConvertException, AnOperatingSystemErrorRaisedAgainKeepsItsTags) {
    qxConvertException(thrown(std::system_error(EACCES, std::generic_category(), "write")));
    EqxBaseException again(qxeOSError);
    // The number has been through the slot as text only, so this shows that the OSError tag is
    // read back as a number.
    EXPECT_EQ(again.GetOSError(), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(u8(again.GetCustomInfos().Value(u"Exception.Class")), "std::system_error");
}

TEST(ConvertException, TheLogEntry) {
    TqxOwnedComponent<TCollectLog> log(new TCollectLog(nullptr));
    EXPECT_EQ(
        qxConvertException(thrown(EqxBaseException(qxeInvalidFieldName, u"Bad name")), log.get()),
        qxeInvalidFieldName);
    ASSERT_EQ(log->entries.size(), 1u);
    const auto& [message, info] = log->entries[0];
    EXPECT_EQ(message, "Exception Cvt: Orbelle: Bad name [$2736/10038]");
    EXPECT_EQ(info.MsgNumber, qxeInvalidFieldName);
    EXPECT_EQ(info.Priority, lpError);
    // The conversion sets only number and priority; category, time and bias are values it never
    // fills in.
    EXPECT_EQ(u8(info.Category), "default");
    EXPECT_EQ(info.When.days, 0.0);
    EXPECT_EQ(info.WhenBias, 0x0FFFFFFF);
}

// Adds two values, a string and a 64-bit integer, which the tests count and find in this order.
// fail is tested before addNothing and wins when both are set.
class TSource : public IqxExceptionData {
public:
    bool addNothing = false;
    bool fail = false;
    void AddExceptionData(IqxExceptionDataContainer& c) override {
        if (fail)
            throw EqxBaseException(u"source failed");
        if (addNothing)
            return;
        c.AddString(u"Table", u"osoby.dat");
        c.AddInt64(u"Row", 7);
    }
};

TEST(ConvertException, ADataSourceAddsItsValuesBehindThePlaceholder) {
    TSource source;
    TqxOwnedComponent<TCollectLog> log(new TCollectLog(nullptr));
    // The exception has a code but no text, so the data tag needs the placeholder in front of it.
    EXPECT_EQ(qxConvertException(thrown(EqxBaseException(qxeCannotOpenFile)), log.get(), &source),
              qxeCannotOpenFile);
    const std::u16string text = slotText();
    EXPECT_EQ(text.rfind(qxCodeMessagePlaceholder, 0), 0u) << "starts with the placeholder";

    EqxBaseException again(qxeCannotOpenFile);
    // The placeholder has given way to the code's message, and the data tag shows up as exception
    // data, not in the message.
    EXPECT_STREQ(again.what(), "Orbelle: Cannot open file. [$2708/9992]");
    ASSERT_TRUE(again.ExceptionDataOrNull());
    ASSERT_EQ(again.ExceptionDataOrNull()->GetCount(), 2);
    EXPECT_EQ(u8(again.ExceptionDataOrNull()->GetValue(0)->GetAsString()), "osoby.dat");
    EXPECT_EQ(again.ExceptionDataOrNull()->GetValue(1)->GetAsInt64(), 7);

    ASSERT_EQ(log->entries.size(), 1u);
    // Message and readable data are joined by a line break into one entry, which is why the log
    // holds a single one.
    EXPECT_EQ(log->entries[0].first, "Exception Cvt: Orbelle: Cannot open file. [$2708/9992]\r\n" +
                                         u8(again.ExceptionDataOrNull()->ToString()));
}

// A source that adds nothing leaves a container with a count of 0, and the text then stays as
// empty as without a source.
TEST(ConvertException, AnEmptyContainerAddsNoTagAndNoPlaceholder) {
    TSource source;
    source.addNothing = true;
    EXPECT_EQ(qxConvertException(thrown(EqxBaseException(qxeInvalidTableName)), nullptr, &source),
              qxeInvalidTableName);
    EXPECT_TRUE(slotText().empty());
}

TEST(ConvertException, AnEngineExceptionsOwnDataTravelsWithIt) {
    EqxBaseException original(qxeInvalidFieldName, u"Bad name");
    original.GetExceptionData()->AddString(u"Field", u"imie");
    TSource source;
    qxConvertException(thrown(original), nullptr, &source);
    EqxBaseException again(qxeInvalidFieldName);
    EXPECT_EQ(u8(again.GetErrorString()), "Bad name");
    ASSERT_TRUE(again.ExceptionDataOrNull());
    // One value of the exception's own plus two from the source; index 0 is still Field, because
    // the copy is made before the source adds to it.
    ASSERT_EQ(again.ExceptionDataOrNull()->GetCount(), 3) << "its own value, then the source's";
    EXPECT_EQ(u8(again.ExceptionDataOrNull()->GetValue(0)->GetName()), "Field");
    EXPECT_EQ(original.ExceptionDataOrNull()->GetCount(), 1) << "the original is left as it was";
}

// The data source runs after the handlers that sort the exception, so what it throws is not
// converted but reaches the caller.
TEST(ConvertException, AFailingDataSourcePassesOn) {
    TSource source;
    source.fail = true;
    EXPECT_THROW(
        qxConvertException(thrown(EqxBaseException(qxeInvalidTableName)), nullptr, &source),
        EqxBaseException);
}

} // namespace qxllConvertException_test
