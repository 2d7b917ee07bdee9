// Fuzz target: an input is a CANExpr block from outside. It is checked; a
// block that passes is made into a simple-expression filter and evaluated on
// a record and on no record, and the same bytes are read as the block of a
// filter descriptor stream. When the first byte is odd the stated size is set
// to the input's length, so that inputs get past the size check to the nodes.
// Only engine exceptions may come out; anything else stops the run.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sd/keys/qxsdCANExpr.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSimpleExpression.h"

namespace {

// A record with a field of every kind the evaluation reads, some null.
struct TFixture {
    TFixture() {
        qxRegisterDataDictionaryClasses();
        TqxFieldsDescriptor& f = *dictionary.FieldsDescriptor();
        f.AddField(u"I", u"", qxtInt32, 0, 0, false);
        f.AddField(u"D", u"", qxtDouble, 0, 0, false);
        f.AddField(u"S", u"", qxtNullString, 8, 0, false);
        f.AddField(u"H", u"", qxtShortString, 8, 0, false);
        f.AddField(u"W", u"", qxtWideString, 8, 0, false);
        f.AddField(u"B", u"", qxtBoolean, 0, 0, false);
        f.AddField(u"T", u"", qxtDateTime, 0, 0, false);
        f.AddField(u"F", u"", qxtFmtBCD, 10, 2, false);
        f.AddField(u"G", u"", qxtGuid, 0, 0, false);
        f.AddField(u"Y", u"", qxtByteArray, 4, 0, false);
        f.AddField(u"N", u"", qxtInt64, 0, 0, false);
        record.resize(size_t(f.GetRecordLength()));
        f.InitRecord(record.data());
        f.fsdSetFieldByIndexAsVariant(record.data(), 0, int32_t(5));
        f.fsdSetFieldByIndexAsVariant(record.data(), 1, 0.5);
        f.fsdSetFieldByIndexAsVariant(record.data(), 2, TqxVariant(u"abc"));
        f.fsdSetFieldByIndexAsVariant(record.data(), 3, TqxVariant(u"xyz"));
        f.fsdSetFieldByIndexAsVariant(record.data(), 4, TqxVariant(u"łódź"));
        f.fsdSetFieldByIndexAsVariant(record.data(), 5, true);
        f.fsdSetFieldByIndexAsVariant(record.data(), 7, 1.25);
    }
    TqxDataDictionary dictionary;
    std::vector<uint8_t> record;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFixture fixture;
    std::vector<uint8_t> block(data, data + size);
    if (size >= 4 && size <= 0xFFFF && (data[0] & 1)) {
        block[2] = uint8_t(size);
        block[3] = uint8_t(size >> 8);
    }
    if (qxCheckCANExpr(block.data(), block.size()).empty()) {
        try {
            TqxSimpleExpressionFilterDescriptor descriptor(block, 1250);
            auto engine =
                TqxBaseFilterEngine::CreateFor(descriptor, fixture.dictionary.FieldsDescriptor());
            engine->ActivateFilter(0);
            engine->MatchesBuffer(fixture.record.data());
            engine->MatchesBuffer(nullptr);
        } catch (const EqxBaseException&) {
        }
    }
    if (block.size() <= 0xFFFF) {
        TqxMemoryStream stream;
        const char name[] = "TqxSimpleExpressionFilter";
        const uint8_t header[] = {uint8_t(sizeof name - 1)};
        stream.WriteBuffer(header, 1);
        stream.WriteBuffer(name, sizeof name - 1);
        const uint8_t body[] = {1, uint8_t(block.size()), uint8_t(block.size() >> 8)};
        stream.WriteBuffer(body, 3);
        if (!block.empty())
            stream.WriteBuffer(block.data(), int32_t(block.size()));
        stream.SetPosition(0);
        std::unique_ptr<TqxBaseFilterDescriptor> filter;
        TqxBaseFilterDescriptor::CreateFromStream(stream, filter);
    }
    return 0;
}
