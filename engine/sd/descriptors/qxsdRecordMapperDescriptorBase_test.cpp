/*
 * Exercises the mapper family through one concrete class, TqxTargetsRecordMapper, which the
 * fixture registers around each test. The first test checks the leading bytes of a written mapper,
 * reads it back and duplicates it. The second feeds hand-written streams to CreateFromReader and
 * compares both the error code and the text.
 */
#include "engine/sd/descriptors/qxsdRecordMapperDescriptorBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdTestSupport.h"

namespace qxsdRecordMapperDescriptorBase_test {

class RecordMapperDescriptors : public ::testing::Test {
protected:
    void SetUp() override {
        TqxRegisterableClasses::Register(TqxTargetsRecordMapper::StaticClass());
    }
    void TearDown() override {
        // Takes the class out again, so other tests in the same process find the registry as it
        // was.
        TqxRegisterableClasses::Unregister(TqxTargetsRecordMapper::StaticClass());
    }
};

std::vector<uint8_t> bytesOf(TqxMemoryStream& stream) {
    // Two pointers in braces pick the vector's range constructor, as they cannot convert to
    // uint8_t elements; the result is a copy of the bytes.
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST_F(RecordMapperDescriptors, ConcreteClassRoundTripsAndDuplicatesIndependently) {
    TqxTargetsRecordMapper mapper;
    mapper.targets = {u"A", u"Zażółć"};
    TqxMemoryStream stream;
    {
        TqxWriter writer(stream);
        mapper.WriteToWriter(writer, qxEngineVersion);
    }
    // Ident of the class, then Integer 1, then the concrete part.
    const std::string name = "TqxTargetsRecordMapper";
    // A type byte and a one-byte length come before the characters. The name has 22 of them, so
    // with Integer 1 and the list marker the head is 2 + 22 + 3 = 27 bytes.
    std::vector<uint8_t> head = {vaIdent, uint8_t(name.size())};
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), {vaInt8, 1, vaList});
    const std::vector<uint8_t> all = bytesOf(stream);
    // Guards the iterator arithmetic below against a stream shorter than the head.
    ASSERT_GE(all.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + head.size()), head);

    stream.SetPosition(0);
    TqxReader reader(stream);
    const auto read = TqxBaseRecordMapperDescriptor::CreateFromReader(reader);
    // The concrete class must consume its whole part and leave nothing behind.
    EXPECT_EQ(reader.Remaining(), 0);
    ASSERT_EQ(&read->ClassType(), &TqxTargetsRecordMapper::StaticClass());
    EXPECT_EQ(static_cast<TqxTargetsRecordMapper&>(*read).targets, mapper.targets);

    const auto copy = mapper.Duplicate();
    ASSERT_EQ(&copy->ClassType(), &TqxTargetsRecordMapper::StaticClass());
    // Changes only the copy; the original keeping its two targets shows that they share no list.
    static_cast<TqxTargetsRecordMapper&>(*copy).targets.push_back(u"B");
    EXPECT_EQ(mapper.targets.size(), 2u);

    // The base itself is not registered, yet duplicates as itself.
    TqxBaseRecordMapperDescriptor base;
    EXPECT_EQ(&base.Duplicate()->ClassType(), &TqxBaseRecordMapperDescriptor::StaticClass());
}

TEST_F(RecordMapperDescriptors, RefusesUnknownClassesVersionsAndDamagedStreams) {
    struct Case {
        const char* what;
        std::function<void(TqxWriter&)> write;
        uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {"the base is not registered",
         [](TqxWriter& w) {
             // The body after the name is well formed, so the name alone must cause the refusal.
             w.WriteIdent(u"TqxBaseRecordMapperDescriptor");
             w.WriteInteger(1);
         },
         qxeUnsupportedDescriptor,
         "RecordMapperDescriptor class is not supported: TqxBaseRecordMapperDescriptor"},
        {"unknown class",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxNoSuchMapper");
             w.WriteInteger(1);
         },
         qxeUnsupportedDescriptor,
         "RecordMapperDescriptor class is not supported: TqxNoSuchMapper"},
        {"version 2",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxTargetsRecordMapper");
             // The class is known here, so the failure comes from the body version check.
             w.WriteInteger(2);
         },
         qxeIncompatibleStream, "Incompatible stream"},
        {"a string for the class", [](TqxWriter& w) { w.WriteString(u"TqxTargetsRecordMapper"); },
         qxeIncompatibleStream, "Incompatible stream"},
        {"the concrete part missing",
         [](TqxWriter& w) {
             // Name and version are right but the stream ends where the list should start; the
             // reader's own error must come out as an incompatible stream.
             w.WriteIdent(u"TqxTargetsRecordMapper");
             w.WriteInteger(1);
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
        stream.SetPosition(0);
        TqxReader reader(stream);
        EXPECT_EQ(engineMessage([&] { TqxBaseRecordMapperDescriptor::CreateFromReader(reader); }),
                  std::make_pair(c.code, std::string(c.text)));
    }
}

} // namespace qxsdRecordMapperDescriptorBase_test
