// What the converter tests share: standalone field descriptors, the bytes of
// stored values, and one conversion through the matrix into a target field
// that stands between guard bytes. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/mappers/qxsdFieldMapper.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdMapperRegistration.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"

using TqxBytesOf = std::vector<uint8_t>;

inline TqxBytesOf qxTestLE(uint64_t aValue, int aSize) {
    TqxBytesOf bytes(size_t(aSize), 0);
    for (int i = 0; i < aSize; ++i)
        bytes[size_t(i)] = uint8_t(aValue >> (8 * i));
    return bytes;
}
inline TqxBytesOf i8(int8_t v) {
    return qxTestLE(uint8_t(v), 1);
}
inline TqxBytesOf u8(uint8_t v) {
    return qxTestLE(v, 1);
}
inline TqxBytesOf i16(int16_t v) {
    return qxTestLE(uint16_t(v), 2);
}
inline TqxBytesOf u16(uint16_t v) {
    return qxTestLE(v, 2);
}
inline TqxBytesOf i32(int32_t v) {
    return qxTestLE(uint32_t(v), 4);
}
inline TqxBytesOf u32(uint32_t v) {
    return qxTestLE(v, 4);
}
inline TqxBytesOf i64(int64_t v) {
    return qxTestLE(uint64_t(v), 8);
}
inline TqxBytesOf f32(float v) {
    return qxTestLE(std::bit_cast<uint32_t>(v), 4);
}
inline TqxBytesOf f64(double v) {
    return qxTestLE(std::bit_cast<uint64_t>(v), 8);
}
inline TqxBytesOf f80(long double v) {
    TqxBytesOf bytes(10);
    std::memcpy(bytes.data(), &v, 10);
    return bytes;
}
// A currency form of units of 1/10000.
inline TqxBytesOf cur(int64_t aUnits) {
    return i64(aUnits);
}

// Bytes written as hexadecimal digits, two a byte.
inline TqxBytesOf qxTestHexBytes(const std::string& aHex) {
    TqxBytesOf bytes;
    for (size_t i = 0; i + 1 < aHex.size(); i += 2)
        bytes.push_back(uint8_t(std::stoi(aHex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// What a command (a vector script) writes to its standard output.
inline std::string qxTestCommandOutput(const char* aCommand) {
    std::string output;
    if (FILE* pipe = popen(aCommand, "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

// A field that belongs to no table.
inline std::unique_ptr<TqxFieldDescriptor> qxTestField(TqxFieldType aType, int32_t aUnits = 0,
                                                       int32_t aDecimals = 0,
                                                       std::u16string_view aName = u"F") {
    return std::make_unique<TqxFieldDescriptor>(nullptr, aName, u"", aType, aUnits, aDecimals,
                                                false);
}

// What a conversion did.
struct TqxTestConversion {
    bool routine = false; // the matrix had a routine for the pair
    uint32_t code = 0;    // the routine's result
    TqxBytesOf target;    // the target field's bytes afterwards
    bool guardsIntact = true;
};

inline constexpr uint8_t qxTestFill = 0xAB;
inline constexpr size_t qxTestGuard = 16;

// Converts aSource (the bytes of a source field of aSourceType, units and
// decimals as given) into aTarget, whose bytes start as qxTestFill; without
// aAction the mapping has no descriptor.
inline TqxTestConversion qxTestConvert(TqxFieldType aSourceType, const TqxBytesOf& aSource,
                                       TqxFieldDescriptor& aTarget,
                                       std::optional<TqxDataLossAction> aAction,
                                       int32_t aSourceUnits = 0, int32_t aSourceDecimals = 0) {
    auto source = qxTestField(aSourceType, aSourceUnits, aSourceDecimals, u"S");
    std::optional<TqxFieldMapperDescriptor> mapping;
    if (aAction)
        mapping.emplace(u"S", u"F", *aAction);
    TqxMappingMethod method;
    auto instance = TqxBaseFieldMapper::CreateMapper(*source, nullptr, aTarget, nullptr,
                                                     mapping ? &*mapping : nullptr, method);
    TqxTestConversion result;
    result.routine = method.Assigned();
    if (!result.routine)
        return result;
    // The source stands in a buffer of exactly its length.
    TqxBytesOf sourceBuffer(size_t(source->Length()), 0);
    std::memcpy(sourceBuffer.data(), aSource.data(), std::min(aSource.size(), sourceBuffer.size()));
    TqxBytesOf targetBuffer(size_t(aTarget.Length()) + 2 * qxTestGuard, qxTestFill);
    result.code = method(sourceBuffer.data(), targetBuffer.data() + qxTestGuard);
    result.target.assign(targetBuffer.begin() + qxTestGuard,
                         targetBuffer.begin() + qxTestGuard + aTarget.Length());
    for (size_t i = 0; i < qxTestGuard; ++i)
        if (targetBuffer[i] != qxTestFill ||
            targetBuffer[targetBuffer.size() - 1 - i] != qxTestFill)
            result.guardsIntact = false;
    return result;
}

// A field of a code page (0: without locale); the locale 0x0415 keeps it.
inline std::unique_ptr<TqxFieldDescriptor> qxTestTextField(TqxFieldType aType, int32_t aUnits,
                                                           uint16_t aCodePage,
                                                           int32_t aDecimals = 0,
                                                           std::u16string_view aName = u"F") {
    auto field = qxTestField(aType, aUnits, aDecimals, aName);
    if (aCodePage != 0) {
        TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
        locale->SetLocale(0x0415);
        locale->SetOverrideStorageCodePage(aCodePage);
    }
    return field;
}

// Converts aSource (the bytes of the source field aSourceField, in a buffer
// of exactly its length) into aTarget, whose bytes start as qxTestFill.
inline TqxTestConversion qxTestConvertFields(TqxFieldDescriptor& aSourceField,
                                             const TqxBytesOf& aSource, TqxFieldDescriptor& aTarget,
                                             std::optional<TqxDataLossAction> aAction) {
    std::optional<TqxFieldMapperDescriptor> mapping;
    if (aAction)
        mapping.emplace(u"S", u"F", *aAction);
    TqxMappingMethod method;
    auto instance = TqxBaseFieldMapper::CreateMapper(aSourceField, nullptr, aTarget, nullptr,
                                                     mapping ? &*mapping : nullptr, method);
    TqxTestConversion result;
    result.routine = method.Assigned();
    if (!result.routine)
        return result;
    TqxBytesOf sourceBuffer(size_t(aSourceField.Length()), 0);
    std::memcpy(sourceBuffer.data(), aSource.data(), std::min(aSource.size(), sourceBuffer.size()));
    TqxBytesOf targetBuffer(size_t(aTarget.Length()) + 2 * qxTestGuard, qxTestFill);
    result.code = method(sourceBuffer.data(), targetBuffer.data() + qxTestGuard);
    result.target.assign(targetBuffer.begin() + qxTestGuard,
                         targetBuffer.begin() + qxTestGuard + aTarget.Length());
    for (size_t i = 0; i < qxTestGuard; ++i)
        if (targetBuffer[i] != qxTestFill ||
            targetBuffer[targetBuffer.size() - 1 - i] != qxTestFill)
            result.guardsIntact = false;
    return result;
}

// The text a string field holds (8-bit text as Latin-1 code units).
inline std::u16string qxTestFieldText(TqxFieldType aType, const TqxBytesOf& aField) {
    std::u16string text;
    if (aType == qxtShortString) {
        for (size_t i = 0; i < aField[0] && 1 + i < aField.size(); ++i)
            text += char16_t(aField[1 + i]);
    } else if (aType == qxtNullString || aType == qxtChar) {
        for (size_t i = 0; i < aField.size() && aField[i] != 0; ++i) {
            text += char16_t(aField[i]);
            if (aType == qxtChar)
                break;
        }
    } else {
        for (size_t i = 0; i + 1 < aField.size(); i += 2) {
            const char16_t unit = char16_t(qxGetLE16(aField.data() + i));
            if (unit == 0)
                break;
            text += unit;
            if (aType == qxtWideChar)
                break;
        }
    }
    return text;
}

class TqxMapperTest : public ::testing::Test {
protected:
    void SetUp() override { qxMapperRegisterClasses(); }
};
