// Fuzz target: an input is a field mapping from outside (a client's or a
// stored table mapper's), read with CreateFromReader. Only engine exceptions
// may come out; what is read must write back and read back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ll/components/qxllPeerVersions.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdMapperRegistration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static const bool registered = [] {
        qxMapperRegisterClasses();
        return true;
    }();
    (void)registered;
    std::vector<uint8_t> bytes(aData, aData + aSize);
    TqxStaticMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    try {
        TqxReader reader(stream);
        std::unique_ptr<TqxFieldMapperDescriptor> mapping =
            TqxFieldMapperDescriptor::CreateFromReader(reader);
        TqxMemoryStream again;
        {
            TqxWriter writer(again);
            mapping->WriteToWriter(writer, qxEngineVersion);
        }
        again.SetPosition(0);
        TqxReader second(again);
        const auto back = TqxFieldMapperDescriptor::CreateFromReader(second);
        // Names may hold lone surrogates, which the writer's UTF-8 form
        // does not keep; the action and the flag always come back.
        if (back->DataLossAction() != mapping->DataLossAction() ||
            back->ApplyDefault() != mapping->ApplyDefault())
            __builtin_trap();
    } catch (const EqxBaseException&) {
    }
    return 0;
}
