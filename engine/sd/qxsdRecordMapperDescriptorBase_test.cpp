/*
 * Checks that a record mapper survives being written to a stream and read back, that a duplicate
 * is independent, and that bad input is refused. A small concrete mapper adds a list of strings to
 * the base's body; the fixture registers it for the length of each test, because the reader picks
 * the class by the name it finds in the stream. The tests write into a memory stream, rewind it
 * and hand a reader to CreateFromReader. Failures are compared by code and by the text that
 * engineError cuts out of the full message.
 */
#include "engine/sd/qxsdRecordMapperDescriptorBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/ll/qxllStreams.h"
#include "engine/ll/qxllText.h"

namespace {

std::pair<uint32_t, std::string> engineError(const std::function<void()>& call) {
    try {
        call();
    } catch (const EqxBaseException& e) {
        // The text the user sees, without the product prefix and the code.
        std::string text = qxUtf16ToUtf8(e.Message());
        // Cuts after the first separator, so a later one inside the text survives. For "P:
        // Incompatible stream [S]" the colon is at 1, the rest starts at 3, and the last line cuts
        // before the bracket, leaving "Incompatible stream".
        text = text.substr(text.find(": ") + 2);
        return {e.GetErrorCode(), text.substr(0, text.rfind(" ["))};
    }
    return {0, "(nothing raised)"};
}

// A record mapper as the concrete ones are made: its body continues the
// base's after the version.
class TqxPairRecordMapper : public TqxBaseRecordMapperDescriptor {
    QX_CLASS(TqxPairRecordMapper, TqxBaseRecordMapperDescriptor)

public:
    std::vector<std::u16string> targets;

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override {
        // The base part has to come first, as LoadFromReader reads in the same order; a swap in
        // one of them would make the streams unreadable.
        TqxBaseRecordMapperDescriptor::SaveToWriter(aWriter, aClientVersion);
        aWriter.WriteListBegin();
        for (const auto& target : targets)
            aWriter.WriteString(target);
        // The end mark closes the list, so no count is stored and the reader simply goes on until
        // it meets the mark.
        aWriter.WriteListEnd();
    }
    void LoadFromReader(TqxReader& aReader) override {
        TqxBaseRecordMapperDescriptor::LoadFromReader(aReader);
        // Loading replaces what the mapper held before; without this the strings read would be
        // added to the old ones.
        targets.clear();
        aReader.ReadListBegin();
        while (!aReader.EndOfList())
            targets.push_back(aReader.ReadString());
        aReader.ReadListEnd();
    }
};

// Registers the concrete mapper before each test and takes it out again, so the class does not
// stay known to other tests in the same program.
class RecordMapperDescriptors : public ::testing::Test {
protected:
    void SetUp() override { TqxRegisterableClasses::Register(TqxPairRecordMapper::StaticClass()); }
    void TearDown() override {
        TqxRegisterableClasses::Unregister(TqxPairRecordMapper::StaticClass());
    }
};

// Copies from the start of the memory up to its size, whatever the current position of the stream
// is.
std::vector<uint8_t> bytesOf(TqxMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST_F(RecordMapperDescriptors, ConcreteClassRoundTripsAndDuplicatesIndependently) {
    TqxPairRecordMapper mapper;
    // The second string has letters outside ASCII, so the round trip covers the encoding as well.
    mapper.targets = {u"A", u"Zażółć"};
    TqxMemoryStream stream;
    {
        // The block ends the writer's life before the bytes are examined and the stream is
        // rewound.
        TqxWriter writer(stream);
        mapper.WriteToWriter(writer, 40005);
    }
    // Ident of the class, then Integer 1, then the concrete part.
    const std::string name = "TqxPairRecordMapper";
    // The name has 19 characters, so the head is the ident mark, the byte 19, the name, and three
    // more bytes for the version and the start of the list: 24 bytes together.
    std::vector<uint8_t> head = {vaIdent, uint8_t(name.size())};
    head.insert(head.end(), name.begin(), name.end());
    head.insert(head.end(), {vaInt8, 1, vaList});
    const std::vector<uint8_t> all = bytesOf(stream);
    // Guards the iterator arithmetic in the next line, which would run past the end of a shorter
    // stream.
    ASSERT_GE(all.size(), head.size());
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + head.size()), head);

    stream.SetPosition(0);
    TqxReader reader(stream);
    const auto read = TqxBaseRecordMapperDescriptor::CreateFromReader(reader);
    // Nothing may be left over: the load must have consumed the end mark of the list too.
    EXPECT_EQ(reader.Remaining(), 0);
    // Has to stop the test on a mismatch, because the static_cast that follows is unchecked.
    ASSERT_EQ(&read->ClassType(), &TqxPairRecordMapper::StaticClass());
    EXPECT_EQ(static_cast<TqxPairRecordMapper&>(*read).targets, mapper.targets);

    const auto copy = mapper.Duplicate();
    ASSERT_EQ(&copy->ClassType(), &TqxPairRecordMapper::StaticClass());
    // Changes the copy alone; the original must still have its 2 targets, so the two share no
    // list.
    static_cast<TqxPairRecordMapper&>(*copy).targets.push_back(u"B");
    EXPECT_EQ(mapper.targets.size(), 2u);

    // The base itself is not registered, yet duplicates as itself.
    TqxBaseRecordMapperDescriptor base;
    EXPECT_EQ(&base.Duplicate()->ClassType(), &TqxBaseRecordMapperDescriptor::StaticClass());
}

// Separates two kinds of refusal: a well-formed class name that is not registered gives 15499,
// while content that does not fit the expected layout gives 15498.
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
             w.WriteIdent(u"TqxBaseRecordMapperDescriptor");
             w.WriteInteger(1);
         },
         15499, "RecordMapperDescriptor class is not supported: TqxBaseRecordMapperDescriptor"},
        {"unknown class",
         [](TqxWriter& w) {
             w.WriteIdent(u"TqxNoSuchMapper");
             w.WriteInteger(1);
         },
         15499, "RecordMapperDescriptor class is not supported: TqxNoSuchMapper"},
        {"version 2",
         [](TqxWriter& w) {
             // The class is registered here, so the refusal comes from the version number and not
             // from the name.
             w.WriteIdent(u"TqxPairRecordMapper");
             w.WriteInteger(2);
         },
         15498, "Incompatible stream"},
        {"a string for the class", [](TqxWriter& w) { w.WriteString(u"TqxPairRecordMapper"); },
         15498, "Incompatible stream"},
        {"the concrete part missing",
         [](TqxWriter& w) {
             // Stops right after a valid version, so the base part loads and the concrete part
             // finds no list to begin.
             w.WriteIdent(u"TqxPairRecordMapper");
             w.WriteInteger(1);
         },
         15498, "Incompatible stream"},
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
        EXPECT_EQ(engineError([&] { TqxBaseRecordMapperDescriptor::CreateFromReader(reader); }),
                  std::make_pair(c.code, std::string(c.text)));
    }
}

} // namespace
