// Fuzz target: arbitrary bytes fill a ShortString, a NullString and a
// WideString source field (length bytes above the field, missing zeros and
// broken multi-byte characters included), and each is converted into every
// target the text converters serve, under both actions. The source and the
// target stand in heap buffers of exactly their lengths, so AddressSanitizer
// sees any read or write outside the two fields; a routine's result is only
// 0 or 10002.
//
// Input: byte 0 the source's code page, byte 1 the target's, byte 2 the
// target's units and scale, the rest the source field's bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/mappers/qxsdFieldMapperBase.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

namespace {

constexpr uint16_t kCodePages[] = {0, 1250, 1252, 932, 936};

std::unique_ptr<TqxFieldDescriptor> field(TqxFieldType aType, int32_t aUnits, int32_t aDecimals,
                                          uint16_t aCodePage, const char16_t* aName) {
    auto result =
        std::make_unique<TqxFieldDescriptor>(nullptr, aName, u"", aType, aUnits, aDecimals, false);
    if (aCodePage != 0) {
        TqxLocaleDescriptor* locale = result->AddLocaleDescriptor();
        locale->SetLocale(0x0415);
        locale->SetOverrideStorageCodePage(aCodePage);
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static const bool registered = [] {
        qxMapperRegisterClasses();
        return true;
    }();
    (void)registered;
    if (aSize < 3)
        return 0;
    const uint16_t sourceCodePage = kCodePages[aData[0] % 5];
    const uint16_t targetCodePage = kCodePages[aData[1] % 5];
    const int32_t targetUnits = 1 + aData[2] % 16;
    const int32_t targetDecimals = (aData[2] >> 4) % 5;
    const uint8_t* payload = aData + 3;
    const size_t payloadSize = aSize - 3;
    const int32_t units = int32_t(payloadSize < 1 ? 1 : payloadSize > 255 ? 255 : payloadSize);
    for (TqxFieldType sourceType : {qxtShortString, qxtNullString, qxtWideString}) {
        auto source = field(sourceType, units, aData[2] & 1 ? units : 0, sourceCodePage, u"S");
        std::vector<uint8_t> sourceBytes(size_t(source->Length()), 0);
        std::memcpy(sourceBytes.data(), payload, std::min(payloadSize, sourceBytes.size()));
        for (int t = 0; t < qxFieldTypeCount; ++t) {
            const auto targetType = TqxFieldType(t);
            if (targetType == qxtInterval)
                continue;
            // A text target whose decimals are set trims (decimals = units).
            const bool text = targetType == qxtShortString || targetType == qxtNullString ||
                              targetType == qxtWideString;
            auto target = field(targetType, targetUnits,
                                text ? (targetDecimals > 0 ? targetUnits : 0) : targetDecimals,
                                targetCodePage, u"T");
            for (TqxDataLossAction action : {dlaFail, dlaBestFit}) {
                TqxFieldMapperDescriptor mapping(u"S", u"T", action);
                TqxMappingMethod method;
                auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, *target, nullptr,
                                                                 &mapping, method);
                if (!method.Assigned())
                    continue;
                // Fresh heap copies of exactly the fields' lengths.
                std::unique_ptr<uint8_t[]> from(new uint8_t[sourceBytes.size()]);
                std::memcpy(from.get(), sourceBytes.data(), sourceBytes.size());
                std::unique_ptr<uint8_t[]> to(new uint8_t[size_t(target->Length())]);
                std::memset(to.get(), 0xAB, size_t(target->Length()));
                const uint32_t code = method(from.get(), to.get());
                if (code != 0 && code != qxeInvalidFieldTransformation)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
