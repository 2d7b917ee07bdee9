/*
 * Checks how a field mapping is streamed. A helper writes a mapping to bytes and another reads
 * bytes back through the class's own reader entry, and the tests join them: literal bytes pin the
 * layout, round trips cover the actions and the flag, and damaged or cut streams must fail with
 * engine codes. The classes have to be registered before a stream is read, since the reader finds
 * the mapping's class by the name at the front of the stream.
 */
#include "engine/mappers/qxsdFieldMapperDescriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdFieldMapperDescriptor_test {

// Registration runs again before each test here, so it has to bear being repeated in one process;
// the last test checks that it does.
class FieldMapperDescriptors : public ::testing::Test {
protected:
    void SetUp() override { qxMapperRegisterClasses(); }
};

// The inner scope destroys the writer before the stream's memory is copied, so that anything it
// held back until then is in the returned bytes.
std::vector<uint8_t> written(const TqxFieldMapperDescriptor& aMapping) {
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        aMapping.WriteToWriter(writer, qxEngineVersion);
    }
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

// Reads from a private copy, so the caller's vector stays as it was. The copy is declared before
// the stream and the reader and therefore outlives both.
std::unique_ptr<TqxFieldMapperDescriptor> readBack(const std::vector<uint8_t>& aBytes) {
    std::vector<uint8_t> copy = aBytes;
    TqxStaticMemoryStream stream(copy.data(), int64_t(copy.size()));
    TqxReader reader(stream);
    return TqxFieldMapperDescriptor::CreateFromReader(reader);
}

// Lays out a short text token as tag, length byte and characters: tag 6 with "Old" gives 6, 3,
// 'O', 'l', 'd'. One length byte holds at most 255, so longer texts do not fit this helper.
void append(std::vector<uint8_t>& aBytes, uint8_t aTag, const std::string& aText) {
    aBytes.push_back(aTag);
    aBytes.push_back(uint8_t(aText.size()));
    aBytes.insert(aBytes.end(), aText.begin(), aText.end());
}

// Compares with literal bytes because a round trip would still pass if writer and reader changed
// together. The order is class name, source, target, action name, version, flag.
TEST_F(FieldMapperDescriptors, StreamBytesAreTheWritersTags) {
    TqxFieldMapperDescriptor mapping(u"Old", u"New", dlaBestFit);
    EXPECT_FALSE(mapping.ApplyDefault());
    mapping.SetApplyDefault(true);
    // Ident (7) of the class name, three Strings (6) with a length byte, the
    // version as an 8-bit Integer (2), and True (9).
    std::vector<uint8_t> want;
    append(want, 7, "TqxFieldMapperDescriptor");
    append(want, 6, "Old");
    append(want, 6, "New");
    append(want, 6, "dlaBestFit");
    want.insert(want.end(), {2, 1, 9});
    EXPECT_EQ(written(mapping), want);

    // No source, dlaFail, no default: the empty text, which the writer gives
    // as a wide String (18) with a 4-byte length, and False (8).
    TqxFieldMapperDescriptor noSource(u"", u"T", dlaFail);
    want.clear();
    append(want, 7, "TqxFieldMapperDescriptor");
    want.insert(want.end(), {18, 0, 0, 0, 0});
    append(want, 6, "T");
    append(want, 6, "dlaFail");
    want.insert(want.end(), {2, 1, 8});
    EXPECT_EQ(written(noSource), want);
}

// The names are not ASCII, so the round trip also covers the text encoding. Three actions with two
// flag values make six combinations.
TEST_F(FieldMapperDescriptors, RoundTripsEveryActionAndFlag) {
    for (TqxDataLossAction action : {dlaFail, dlaNull, dlaBestFit})
        for (bool applyDefault : {false, true}) {
            // Gives each combination its own number in a failure message: an action of value 1
            // with the flag set shows as 3.
            SCOPED_TRACE(int(action) * 2 + applyDefault);
            TqxFieldMapperDescriptor mapping(u"Zażółć", u"gęślą jaźń", action);
            mapping.SetApplyDefault(applyDefault);
            const auto back = readBack(written(mapping));
            EXPECT_EQ(back->ClassName(), u"TqxFieldMapperDescriptor");
            EXPECT_EQ(back->SourceName(), u"Zażółć");
            EXPECT_EQ(back->TargetName(), u"gęślą jaźń");
            EXPECT_EQ(back->DataLossAction(), action);
            EXPECT_EQ(back->ApplyDefault(), applyDefault);
        }
}

TEST_F(FieldMapperDescriptors, ActionNamesReadIgnoringCase) {
    // Starts at a value other than the first expected one, so a lookup that returned true without
    // setting the action would be noticed.
    TqxDataLossAction action = dlaFail;
    EXPECT_TRUE(qxDataLossActionByName(u"DLABESTFIT", action));
    EXPECT_EQ(action, dlaBestFit);
    EXPECT_TRUE(qxDataLossActionByName(u"dlaNull", action));
    EXPECT_EQ(action, dlaNull);
    EXPECT_FALSE(qxDataLossActionByName(u"dlaMaybe", action));
    EXPECT_FALSE(qxDataLossActionByName(u"", action));
    EXPECT_EQ(qxDataLossActionName(dlaFail), u"dlaFail");
}

TEST_F(FieldMapperDescriptors, RefusedStreamsGiveTheirCodesAndTexts) {
    struct Case {
        const char* what;
        std::function<void(TqxWriter&)> write;
        uint32_t code;
        const char* text;
    };
    // Each stream is well formed up to its one flaw, so the expected code can only come from that
    // flaw. An unknown class has a code of its own, with the name in the text; the others share
    // one code and text.
    const std::vector<Case> cases = {
        {"unknown class",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxNoSuchMapping");
             w.WriteString(u"A");
         },
         qxeUnsupportedDescriptor,
         "FieldMapperDescriptor class is not supported: TqxNoSuchMapping"},
        {"version 2",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxFieldMapperDescriptor");
             w.WriteString(u"A");
             w.WriteString(u"B");
             w.WriteString(u"dlaNull");
             // The writer gives version 1; the action and the flag around this number are valid,
             // which leaves the version as the sole reason for refusal.
             w.WriteInteger(2);
             w.WriteBoolean(true);
         },
         qxeIncompatibleStream, "Incompatible stream"},
        {"unknown action",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxFieldMapperDescriptor");
             w.WriteString(u"A");
             w.WriteString(u"B");
             w.WriteString(u"dlaMaybe");
             w.WriteInteger(1);
             w.WriteBoolean(true);
         },
         qxeIncompatibleStream, "Incompatible stream"},
        {"an Integer where a name stands",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxFieldMapperDescriptor");
             // The source name should stand here, so the refusal comes at the first field and
             // nothing needs to follow.
             w.WriteInteger(5);
         },
         qxeIncompatibleStream, "Incompatible stream"},
        {"no Boolean",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxFieldMapperDescriptor");
             w.WriteString(u"A");
             w.WriteString(u"B");
             w.WriteString(u"dlaFail");
             w.WriteInteger(1);
             // A String token stands in the place of the flag; all the fields before it are good.
             w.WriteString(u"x");
         },
         qxeIncompatibleStream, "Incompatible stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqxMemoryStream stream;
        {
            TqxWriter writer(stream);
            c.write(writer);
        }
        // Writing leaves the position at the end; without going back the reader would find no data
        // and fail for the wrong reason.
        stream.SetPosition(0);
        TqxReader reader(stream);
        EXPECT_EQ(engineMessage([&] { TqxFieldMapperDescriptor::CreateFromReader(reader); }),
                  std::make_pair(c.code, std::string(c.text)));
    }
}

TEST_F(FieldMapperDescriptors, EveryTruncationIsAnIncompatibleStream) {
    TqxFieldMapperDescriptor mapping(u"Źródło", u"Cel", dlaNull);
    const std::vector<uint8_t> bytes = written(mapping);
    // Covers each proper prefix, from no bytes at all to all but the last one, so cuts inside a
    // token and between two tokens are both met.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(length));
        EXPECT_EQ(engineMessage([&] { readBack(cut); }).first, qxeIncompatibleStream);
    }
    // The uncut bytes still read, which shows that the failures above came from the cutting.
    EXPECT_EQ(readBack(bytes)->SourceName(), u"Źródło");
}

TEST_F(FieldMapperDescriptors, RegisteredUnderItsClassNameAndOnce) {
    EXPECT_EQ(TqxFieldMapperDescriptor::FindDescriptorClass<TqxFieldMapperDescriptor>(
                  u"TqxFieldMapperDescriptor"),
              &TqxFieldMapperDescriptor::StaticClass());
    // SetUp has registered the classes already; this repeat must not add a second entry, which the
    // count of 1 below confirms.
    qxMapperRegisterClasses();
    TqxClassEntries entries;
    TqxFieldMapperDescriptor::GetRegisteredDescriptors(TqxFieldMapperDescriptor::StaticClass(),
                                                       entries, true);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, u"TqxFieldMapperDescriptor");
}

} // namespace qxsdFieldMapperDescriptor_test
