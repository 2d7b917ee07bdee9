/*
 * Exercises exception data: trees of named values that are printed for people, written as a base64
 * text, read back, and carried inside an exception's message. The sample tree feeds the tests of
 * printing, round trip, truncation and message, so its order and values are tied to their
 * expectations. Other tests build streams by hand or nest containers to reach the reader's
 * refusals, where the type of the exception is part of the check.
 */
#include "engine/ll/errors/qxllExceptionData.h"

#include <gtest/gtest.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"

namespace qxllExceptionData_test {

// Each call builds a new tree, so no test sees another's changes. Callers address the ten children
// by index (1 Record, 4 Null, 8 Max, 9 Field): a value added anywhere but at the end shifts them
// and breaks the checks.
IqxExceptionDataContainerPtr sampleTree() {
    auto root = qxNewExceptionDataContainer(u"ExceptionData");
    root->AddString(u"Table", u"osoby.dat");
    root->AddInt64(u"Record", -5000000000);
    root->AddBoolean(u"Locked", true);
    root->AddFloat(u"Ratio", 0.25);
    root->AddVariant(u"Null", TqxVariant::Null());
    root->AddVariant(u"Empty", TqxVariant());
    root->AddVariant(u"Name", TqxVariant(u"O'Brien"));
    // Day 42064 counted from 30 December 1899 is 1 March 2015, and the half day is noon:
    // ReadableForm expects 1.03.2015 12:00:00.
    root->AddVariant(u"When", TqxVariant(TqxDateTime{42064.5}));
    // The largest unsigned 32-bit number; read back as signed it would be -1 instead of
    // 4294967295.
    root->AddCardinal(u"Max", 0xFFFFFFFFu);
    auto sub = root->AddContainer(u"Field");
    sub->AddString(u"Text", u"line one\r\nline two");
    sub->AddInt64(u"Size", 40);
    return root;
}

class TDataSource : public IqxExceptionData {
public:
    void AddExceptionData(IqxExceptionDataContainer& container) override {
        container.AddString(u"Source", u"mine");
    }
};

struct TPlain {
    std::u16string ToString() const { return u"plain text"; }
};


TEST(qxllExceptionData, TreeRoundTripsThroughItsTextForm) {
    const auto root = sampleTree();
    const std::u16string text = root->GetAsText(qxEngineVersion);
    const auto back = qxExceptionDataFromText(text)->GetAsContainer();
    EXPECT_EQ(back->ToString(), root->ToString());
    ASSERT_EQ(back->GetCount(), 10);
    EXPECT_EQ(back->GetName(), u"ExceptionData");
    EXPECT_EQ(back->GetValue(1)->GetAsInt64(), -5000000000);
    EXPECT_EQ(back->GetValue(8)->GetAsInt64(), 4294967295);
    EXPECT_EQ(back->GetValue(4)->GetAsVariant().VarType(), TqxVarType::Null);
    EXPECT_EQ(back->GetValue(9)->GetAsContainer()->GetValue(0)->GetAsString(),
              u"line one\r\nline two");
    EXPECT_THROW(back->GetValue(10), ERangeError);
    EXPECT_THROW(back->GetValue(-1), ERangeError);
}

TEST(qxllExceptionData, ReadableForm) {
    // The rules of the printed form: two blanks per level, a comma as the decimal sign, variant
    // strings quoted with inner quotes doubled while plain strings stay bare, and text of several
    // lines moved below its name, one level deeper.
    EXPECT_EQ(sampleTree()->ToString(), u"ExceptionData:\r\n"
                                        u"  Table: osoby.dat\r\n"
                                        u"  Record: -5000000000\r\n"
                                        u"  Locked: True\r\n"
                                        u"  Ratio: 0,25\r\n"
                                        u"  Null: NULL\r\n"
                                        u"  Empty: EMPTY\r\n"
                                        u"  Name: 'O''Brien'\r\n"
                                        u"  When: 1.03.2015 12:00:00\r\n"
                                        u"  Max: 4294967295\r\n"
                                        u"  Field:\r\n"
                                        u"    Text:\r\n"
                                        u"      line one\r\n"
                                        u"      line two\r\n"
                                        u"    Size: 40\r\n");
    auto c = qxNewExceptionDataContainer(u"c");
    // A value that has no string form does not make ToString raise: the conversion's error text is
    // printed in its place.
    c->AddVariant(u"Bytes", TqxVariant(TqxVariant::TBytes{1}));
    EXPECT_EQ(c->ToString(),
              u"c:\r\n  Bytes: [Error: Could not convert variant of type (Array Byte) into type "
              u"(UnicodeString)]\r\n");
}

TEST(qxllExceptionData, ConversionsGoThroughTheVariant) {
    auto c = qxNewExceptionDataContainer(u"c");
    c->AddString(u"n", u"42");
    c->AddFloat(u"f", 2.5);
    EXPECT_EQ(c->GetValue(0)->GetAsInt64(), 42);
    EXPECT_EQ(c->GetValue(1)->GetAsString(), u"2,5");
    EXPECT_THROW(c->GetValue(0)->GetAsContainer(), EqxBaseException);
    try {
        c->GetAsVariant();
        // FAIL records the failure and returns; it throws nothing, so the handler below cannot
        // swallow it.
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeCapabilityNotSupported);
        EXPECT_EQ(e.GetErrorString(), u"AsVariant not supported by TqxExceptionDataBaseValue");
    }
    EXPECT_THROW(c->GetAsString(), EqxBaseException);
}

TEST(qxllExceptionData, AddObject) {
    auto c = qxNewExceptionDataContainer(u"c");
    TDataSource source;
    c->AddObject(u"src", &source);
    TStringList list;
    // Only a line with a name before its "=" becomes a named value; the other two are listed under
    // their index, [1] and [2], with their whole text.
    list.Add(u"a=1");
    list.Add(u"no name");
    list.Add(u"=x");
    c->AddObject(u"list", &list);
    TStringList empty;
    c->AddObject(u"empty", &empty);
    TPlain plain;
    c->AddObject(u"plain", &plain);
    // A null pointer adds nothing, which is why the expected text ends with "plain". The cast
    // gives the pointer a type to go by.
    c->AddObject(u"none", static_cast<TPlain*>(nullptr));
    EXPECT_EQ(c->ToString(), u"c:\r\n"
                             u"  src:\r\n"
                             u"    Source: mine\r\n"
                             u"  list:\r\n"
                             u"    a: 1\r\n"
                             u"    [1]: no name\r\n"
                             u"    [2]: =x\r\n"
                             u"  empty: \r\n"
                             u"  plain: plain text\r\n");
}

TEST(qxllExceptionData, Base64) {
    EXPECT_EQ(qxBase64Encode("ABC"), u"QUJD");
    EXPECT_EQ(qxBase64Encode("AB"), u"QUI=");
    EXPECT_EQ(qxBase64Encode("A"), u"QQ==");
    EXPECT_EQ(qxBase64Decode(u"QUI="), "AB");
    EXPECT_EQ(qxBase64Decode(u"QQ=="), "A");
    // Holds every byte value once, zero included. As 256 is 85 times 3 plus 1, the coded form also
    // ends in padding.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    EXPECT_EQ(qxBase64Decode(qxBase64Encode(all)), all);
}

TEST(qxllExceptionData, MalformedTextFormsRaise) {
    for (const char16_t* badLength : {u"", u"QUJ", u"QUJDQ"}) {
        try {
            qxBase64Decode(badLength);
            ADD_FAILURE() << "accepted a bad length";
        } catch (const ErtlException& e) {
            EXPECT_EQ(e.Message(), u"Base64ToStr: illegal input length!");
        }
    }
    // Bad characters, too many "=", a wrong identifier, an unknown tag, a
    // truncated stream: qxeIncompatibleStream (or the reader's own error for the truncation).
    auto streamText = [](auto write) {
        TqxMemoryStream s;
        {
            // The inner block ends the writer before the stream's memory is read, so anything it
            // passes on only at its end is included.
            TqxWriter w(s);
            write(w);
        }
        return qxBase64Encode(std::string_view(reinterpret_cast<char*>(s.Memory()), s.Size()));
    };
    // Differs from the readable stream further down in its second number, the kind of value: 1
    // there yields an integer, 6 is a kind the reader refuses.
    const std::u16string unknownTag = streamText([](TqxWriter& w) {
        w.WriteIdent(u"EDV");
        w.WriteInteger(1);
        w.WriteInteger(6);
        w.WriteString(u"x");
    });
    const std::u16string wrongIdent = streamText([](TqxWriter& w) {
        w.WriteIdent(u"XYZ");
        w.WriteInteger(1);
    });
    // The three literal texts have four characters each, so they pass the length check and fail on
    // their content.
    for (const std::u16string& bad : {std::u16string(u"QU*D"), std::u16string(u"Q==="),
                                      std::u16string(u"Q=JD"), unknownTag, wrongIdent}) {
        try {
            qxExceptionDataFromText(bad);
            ADD_FAILURE() << "accepted a bad text form";
        } catch (const EqxBaseException& e) {
            EXPECT_EQ(e.GetErrorCode(), qxeIncompatibleStream);
        }
    }
    // The identifier is compared without regard to case.
    const std::u16string lower = streamText([](TqxWriter& w) {
        w.WriteIdent(u"edv");
        w.WriteInteger(1);
        w.WriteInteger(1);
        w.WriteString(u"n");
        w.WriteInteger(7);
    });
    EXPECT_EQ(qxExceptionDataFromText(lower)->GetAsInt64(), 7);
    // Truncated: the reader's error.
    const std::u16string full = sampleTree()->GetAsText(1);
    const std::string bytes = qxBase64Decode(full);
    // The shortened bytes are encoded afresh, so the base64 stays valid and the reader itself
    // meets the early end.
    EXPECT_THROW(qxExceptionDataFromText(qxBase64Encode(bytes.substr(0, bytes.size() - 3))),
                 EReadError);
}

TEST(qxllExceptionData, NestingDeeperThanTheBoundIsRefused) {
    // The root counts as level 0 and depth containers hang below it, each in the one before; c
    // walks down while root keeps the whole chain for writing.
    auto makeNested = [](int depth) {
        auto root = qxNewExceptionDataContainer(u"0");
        auto c = root;
        for (int i = 1; i <= depth; ++i)
            c = c->AddContainer(u"n");
        return root->GetAsText(1);
    };
    EXPECT_NO_THROW(qxExceptionDataFromText(makeNested(qxMaxExceptionDataDepth)));
    try {
        qxExceptionDataFromText(makeNested(qxMaxExceptionDataDepth + 1));
        FAIL();
    } catch (const EqxBaseException& e) {
        EXPECT_EQ(e.GetErrorCode(), qxeIncompatibleStream);
    }
}

TEST(qxllExceptionData, ExceptionCarriesItsDataThroughAMessageText) {
    EqxBaseException plain(qxeInsufficientMemory);
    // Asking this way creates nothing; GetExceptionData makes a container at the first call and
    // hands out the same one afterwards.
    EXPECT_EQ(plain.ExceptionDataOrNull(), nullptr);
    auto data = plain.GetExceptionData();
    EXPECT_EQ(data->GetName(), u"ExceptionData");
    EXPECT_EQ(plain.GetExceptionData(), data);

    const auto tree = sampleTree();
    EqxBaseException e(qxeInvalidFieldName,
                       u"<[!\u00FEOrg\u00FE!>" +
                           qxCustomInfoTag(u"$ExceptionData$", tree->GetAsText(qxEngineVersion)));
    ASSERT_NE(e.ExceptionDataOrNull(), nullptr);
    EXPECT_EQ(e.GetExceptionData()->ToString(), tree->ToString());
    EXPECT_EQ(e.GetCustomInfos().IndexOfName(u"$ExceptionData$"), -1);

    // A text form that cannot be read leaves the exception as it was meant.
    EqxBaseException bad(qxeInvalidFieldName, qxCustomInfoTag(u"$ExceptionData$", u"QUJD"));
    // QUJD is valid base64 for ABC, but no stream of exception data. If the constructor raised
    // over it, the real error would be lost.
    EXPECT_EQ(bad.GetErrorCode(), qxeInvalidFieldName);
    EXPECT_EQ(bad.ExceptionDataOrNull(), nullptr);
}

} // namespace qxllExceptionData_test
