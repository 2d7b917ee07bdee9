/*
 * Checks BLOB and memo fields on a test data set whose blobs member shows the stored bytes. The
 * fixture opens it anew for each test. A test brings a record into editing, sets a field through
 * its accessors or a stream, and reads the value back. Error texts are compared whole, so they
 * change together with the data set's messages.
 */
#include "engine/db/dataset/qxdsBlobField.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/db/dataset/qxdsDataSetTestSupport.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"

using qxds_test::TTestDataSet;

namespace qxdsBlobField_test {

// Gives an empty string when nothing is thrown. An exception not derived from EqxBaseException
// passes through to the test.
std::string errorOf(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& error) {
        return qxUtf16ToUtf8(error.Message());
    }
    return {};
}

class BlobFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected error texts contain this name.
        ds->SetName(u"ds1");
        ds->Open();
    }
    TqxField& Field(const char16_t* aName) { return *ds->FieldByName(aName); }

    // The order counts: BlobNumber is called with a field's place in this list counted from 1, so
    // m is 2 and wm is 3.
    TqxOwnedComponent<TTestDataSet> ds{new TTestDataSet(
        nullptr, {{u"id", ftInteger}, {u"m", ftMemo}, {u"wm", ftWideMemo}, {u"bl", ftBlob}})};
};


TEST_F(BlobFieldTest, AMemoOfOneMegabyteIsWrittenAndReadBackThroughStreams) {
    std::u16string text;
    for (int i = 0; text.size() < 1000000; ++i)
        text += u"Zażółć gęślą jaźń " + qxUtf8ToUtf16(std::to_string(i)) + u"\n";
    // The loop overshoots; the cut gives exactly 1000000 units, hence 2000000 bytes in the wide
    // memo. The 8-bit memo takes 1000000 only under a single-byte code page that has the Polish
    // letters.
    text.resize(1000000);
    ds->Append();
    Field(u"id").SetAsInteger(1);
    Field(u"m").SetAsString(text);
    Field(u"wm").SetAsString(text);
    EXPECT_TRUE(Field(u"m").Modified());
    ds->Post();
    ds->First();
    EXPECT_EQ(Field(u"m").AsString(), text);
    EXPECT_EQ(Field(u"wm").AsString(), text);
    EXPECT_EQ(ds->blobs.at(ds->BlobNumber(ds->ActiveBuffer(), 3)).size(), 2000000u); // UTF-16
    EXPECT_EQ(ds->blobs.at(ds->BlobNumber(ds->ActiveBuffer(), 2)).size(), 1000000u); // 8-bit
    EXPECT_TRUE(Field(u"m").Value() == TqxVariant(text));
    EXPECT_GT(ds->closedBlobs, 0);

    // Through the streams themselves, in pieces.
    TqxBlobStreamPtr stream = ds->CreateBlobStream(&Field(u"wm"), bmRead);
    EXPECT_EQ(stream->Size(), 2000000);
    std::string bytes(2000000, '\0');
    int64_t done = 0;
    // 300000 does not divide 2000000: with full reads, six bring 1800000, and the seventh asks for
    // 300000 with 200000 left and must stop at the stream's end.
    while (done < 2000000)
        done += stream->Read(bytes.data() + done, 300000);
    EXPECT_EQ(stream->Read(bytes.data(), 10), 0);
    EXPECT_EQ(uint8_t(bytes[0]), uint8_t(u'Z'));
}

TEST_F(BlobFieldTest, AStreamKeepsAPositionBeyondFourGigabytes) {
    ds->Append();
    Field(u"bl").SetAsAnsiString("abc");
    TqxBlobStreamPtr stream = ds->CreateBlobStream(&Field(u"bl"), bmReadWrite);
    const int64_t beyond = (int64_t(5) << 30) + 7; // 5 GB and 7 bytes
    EXPECT_EQ(stream->Seek(beyond, soFromBeginning), beyond);
    EXPECT_EQ(stream->Position(), beyond);
    EXPECT_EQ(stream->Seek(int64_t(1), soFromCurrent), beyond + 1);
    // The 32-bit form answers the low 32 bits of the position.
    EXPECT_EQ(stream->Seek(int32_t(0), uint16_t(soFromCurrent)), int32_t(uint32_t(beyond + 1)));
    // The position is 5 * 2^30 + 8; without the 4 * 2^30 that do not fit into 32 bits, 2^30 + 8 is
    // left.
    EXPECT_EQ(stream->Seek(int32_t(0), uint16_t(soFromCurrent)), (1 << 30) + 8);
    EXPECT_EQ(stream->Position(), beyond + 1); // unchanged by it
    // One back from the end of "abc" is 2, so seeking far beyond the end did not lengthen the
    // value.
    EXPECT_EQ(stream->Seek(int32_t(-1), uint16_t(soFromEnd)), 2);
    stream->SetSize(int32_t(2));
    EXPECT_EQ(stream->Size(), 2);
    stream.reset();
    EXPECT_EQ(Field(u"bl").AsAnsiString(), "ab");
}

TEST_F(BlobFieldTest, WriteStreamsNeedAnEditedRecordAndStartEmpty) {
    ds->AppendRecord({TqxVariant(int32_t(1))});
    EXPECT_TRUE(Field(u"bl").IsNull());
    EXPECT_EQ(errorOf([&] { ds->CreateBlobStream(&Field(u"bl"), bmWrite); }),
              "Orbelle: ds1 (FieldName: bl): The BLOB stream is being opened for read/write "
              "access but the DataSet is not being edited [no error code]");
    EXPECT_EQ(errorOf([&] { ds->CreateBlobStream(&Field(u"id"), bmRead); }),
              "Orbelle: ds1: Field is not a BLOB [no error code]");
    ds->Edit();
    Field(u"bl").SetAsAnsiString("pierwszy");
    {
        TqxBlobStreamPtr stream = ds->CreateBlobStream(&Field(u"bl"), bmWrite);
        EXPECT_EQ(stream->Size(), 0);
        stream->WriteBuffer("xy", 2);
    }
    EXPECT_EQ(Field(u"bl").AsAnsiString(), "xy");
    {
        TqxBlobStreamPtr stream = ds->CreateBlobStream(&Field(u"bl"), bmReadWrite);
        // A bmReadWrite stream keeps the value "xy", so writing at its end gives "xyz"; bmWrite
        // would have left "z" alone.
        stream->Seek(int64_t(0), soFromEnd);
        stream->WriteBuffer("z", 1);
    }
    EXPECT_EQ(Field(u"bl").AsAnsiString(), "xyz");
    ds->Cancel();
    EXPECT_TRUE(Field(u"bl").IsNull()); // the stored record never had one
}

TEST_F(BlobFieldTest, LoadFromStreamAndSaveToStreamCopyTheValue) {
    ds->Append();
    TqxMemoryStream source;
    source.WriteBuffer("\x00\x01\x02binary", 9);
    // Writing left the position at the end, where LoadFromStream would find nothing to read.
    source.SetPosition(0);
    static_cast<TqxBlobField&>(Field(u"bl")).LoadFromStream(source);
    TqxMemoryStream copy;
    static_cast<TqxBlobField&>(Field(u"bl")).SaveToStream(copy);
    ASSERT_EQ(copy.Size(), 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Memory()), 9),
              std::string("\x00\x01\x02binary", 9));
    const TqxVariant value = Field(u"bl").Value();
    ASSERT_EQ(value.VarType(), TqxVarType::Bytes);
    EXPECT_EQ(value.AsBytes().size(), 9u);
    Field(u"bl").Clear();
    EXPECT_TRUE(Field(u"bl").IsNull());
    EXPECT_TRUE(Field(u"bl").Value().IsNull());
}

} // namespace qxdsBlobField_test
