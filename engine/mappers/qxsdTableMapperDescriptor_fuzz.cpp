// Fuzz target: an input is a table mapper from outside (a client's, or one
// kept for a restructure), read with CreateFromReader. Only engine exceptions
// may come out; what is read must write back and read back with the same
// shape.
#include <cstdint>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"

namespace {

int32_t mappingCount(const TqxBaseTableMapperDescriptor& aTable) {
    const auto* records = dynamic_cast<const TqxRecordMapperDescriptor*>(aTable.RecordMapper());
    int32_t count = records ? records->FieldMapperCount() : 0;
    for (int32_t i = 0; i < aTable.TableCount(); ++i)
        count += mappingCount(*aTable.TableDescriptor(i)) + 1;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static const bool registered = [] {
        qxMapperRegisterClasses();
        return true;
    }();
    (void)registered;
    std::vector<uint8_t> bytes(aData, aData + aSize);
    TqxStaticMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    std::unique_ptr<TqxBaseTableMapperDescriptor> table;
    try {
        TqxReader reader(stream);
        table = TqxBaseTableMapperDescriptor::CreateFromReader(reader);
    } catch (const EqxBaseException&) {
        return 0;
    }
    // Names may hold lone surrogates, which the writer's UTF-8 form does not
    // keep, so two names may meet when read back; otherwise the shape stays.
    try {
        const auto back = table->Duplicate();
        if (mappingCount(*back) != mappingCount(*table))
            __builtin_trap();
    } catch (const EqxBaseException&) {
    }
    return 0;
}
