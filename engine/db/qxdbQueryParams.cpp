/*
 * Turns a statement's parameters into typed byte images for the engine and reads output images
 * back into the same parameters. qxQueryParamList sizes each value, has the field mapper choose
 * the engine type and encodes the value as that type; qxQueryParamOutputs decodes by the type kept
 * in each entry. Entries and parameters are paired by position, so neither side may be reordered
 * between the two calls.
 */
#include "engine/db/qxdbQueryParams.h"

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace {

// Code page 65001 is UTF-8. Encoding and decoding must use the same one, or texts outside ASCII
// come back changed.
constexpr uint16_t kQueryParamCodePage = 65001;

// The parameter's data size as the layer counts it: 8-bit texts with their
// terminator, byte values their bytes, fixed types their image.
int32_t qxQueryParamDataSize(const TqxParam& aParam) {
    switch (aParam.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftMemo:
    case ftFmtMemo:
        // The text "abc" counts 4 and an empty text 1, so only null counts 0.
        return aParam.IsNull() ? 0 : int32_t(aParam.Value().AsAnsiString().size()) + 1;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftTypedBinary:
        return aParam.IsNull() ? 0 : int32_t(aParam.Value().AsBytes().size());
    default:
        return aParam.Size();
    }
}

} // namespace

TqxSqlParamList qxQueryParamList(const TqxParams& aParams, bool& aHasOutput) {
    // The loop below only ever sets the flag to true, so a value left by the caller has to be
    // cleared first.
    aHasOutput = false;
    TqxSqlParamList list(static_cast<size_t>(aParams.Count()));
    for (int i = 0; i < aParams.Count(); ++i) {
        const TqxParam& param = aParams.Items(i);
        TqxSqlParamDesc& entry = list[static_cast<size_t>(i)];
        entry.piParamName = param.Name();
        entry.piParamType = static_cast<TqxParamType>(param.ParamType());
        if (param.ParamType() == ptOutput || param.ParamType() == ptInputOutput ||
            param.ParamType() == ptResult)
            aHasOutput = true;
        int32_t size;
        // Wide texts count UTF-16 units without a terminator, so "abc" is 3 here but 4 as an 8-bit
        // text.
        switch (param.DataType()) {
        case ftWideString:
        case ftFixedWideChar:
        case ftWideMemo:
            size = param.IsNull() ? 0 : int32_t(param.Value().AsString().size());
            break;
        case ftLargeint:
            size = 8;
            break;
        case ftGuid:
            size = 16;
            break;
        default:
            size = qxQueryParamDataSize(param);
        }
        int32_t engineSize = 0;
        // Sets the entry's type, which selects the encoding below. It comes before the null test
        // so that a null parameter still carries its type.
        TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(param.DataType(), size,
                                                            entry.piDataType, engineSize);
        if (param.IsNull())
            continue;
        if (entry.piDataType == qxtBlob || entry.piDataType == qxtBlobGraphic) {
            const TqxVariant::TBytes bytes = param.Value().AsBytes();
            entry.piData.assign(bytes.begin(), bytes.end());
        } else if (entry.piDataType == qxtBCD) {
            // The BCD figures 4 and 16 must match the decoding call in qxQueryParamOutputs, which
            // takes them in the other order, 16 first and 4 last.
            entry.piData = qxVariantToByteArray(entry.piDataType, kQueryParamCodePage,
                                                param.Value(), 4, 16);
        } else {
            entry.piData = qxVariantToByteArray(entry.piDataType, kQueryParamCodePage,
                                                param.Value(), 0, 0);
        }
    }
    return list;
}

void qxQueryParamOutputs(const TqxComponent_BCB* aComponent, TqxParams& aParams,
                         const TqxSqlParamList& aList) {
    // Equal lengths are needed before the loops index the list by parameter position.
    if (aList.size() != static_cast<size_t>(aParams.Count()))
        throw EqxDatabaseError::qxcCreate(aComponent, qxeInvalidParameter);
    // All kinds are checked before any value is written, so a mismatch in the last entry leaves
    // every parameter unchanged.
    for (int i = 0; i < aParams.Count(); ++i) {
        if (static_cast<TqxParamType>(aParams.Items(i).ParamType()) !=
            aList[static_cast<size_t>(i)].piParamType)
            throw EqxDatabaseError::qxcCreate(aComponent, qxeInvalidParameter);
    }
    for (int i = 0; i < aParams.Count(); ++i) {
        TqxParam& param = aParams.Items(i);
        if (param.ParamType() != ptOutput && param.ParamType() != ptInputOutput &&
            param.ParamType() != ptResult)
            continue;
        const TqxSqlParamDesc& entry = aList[static_cast<size_t>(i)];
        // Mirrors qxQueryParamList, which leaves the image empty for a null value.
        if (entry.piData.empty())
            param.SetValue(TqxVariant::Null());
        else if (entry.piDataType == qxtBCD)
            param.SetValue(qxFieldBufferToVariant(entry.piDataType, kQueryParamCodePage, 16,
                                                  int32_t(entry.piData.size()),
                                                  entry.piData.data(), 4));
        else
            param.SetValue(qxFieldBufferToVariant(entry.piDataType, kQueryParamCodePage, 0,
                                                  int32_t(entry.piData.size()),
                                                  entry.piData.data(), 0));
    }
}
