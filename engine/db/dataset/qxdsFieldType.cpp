/*
 * Answers from a field type, and for sizes also the field's length, what the type is called,
 * whether it is a BLOB and how many bytes its value takes. Nothing here keeps state, and the size
 * function falls back on the BLOB test for types it has no case for.
 */
#include "engine/db/dataset/qxdsFieldType.h"

#include "engine/ll/text/qxllCompare.h"

namespace {

// Indexed by the enum's value, so the order must be that of TFieldType. A missing entry still
// compiles: it shifts the later names and leaves the last one empty.
constexpr std::u16string_view kNames[qxDataSetFieldTypeCount] = {
    u"Unknown",      u"String",      u"SmallInt", u"Integer",       u"Word",
    u"Boolean",      u"Float",       u"Currency", u"BCD",           u"Date",
    u"Time",         u"DateTime",    u"Bytes",    u"VarBytes",      u"AutoInc",
    u"Blob",         u"Memo",        u"Graphic",  u"FmtMemo",       u"ParadoxOle",
    u"DBaseOle",     u"TypedBinary", u"Cursor",   u"FixedChar",     u"WideString",
    u"LargeInt",     u"ADT",         u"Array",    u"Reference",     u"DataSet",
    u"OraBlob",      u"OraClob",     u"Variant",  u"Interface",     u"IDispatch",
    u"Guid",         u"TimeStamp",   u"FMTBcd",   u"FixedWideChar", u"WideMemo",
    u"OraTimeStamp", u"OraInterval", u"LongWord", u"ShortInt",      u"Byte",
    u"Extended",     u"Connection",  u"Params",   u"Stream",        u"TimeStampOffset",
    u"Object",       u"Single"};

} // namespace

std::u16string_view qxFieldTypeName(TFieldType aType) {
    return aType < qxDataSetFieldTypeCount ? kNames[aType] : kNames[ftUnknown];
}

bool qxIsBlobFieldType(TFieldType aType) {
    // ftOraBlob and ftOraClob are not counted here, so their data size is 0.
    switch (aType) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftWideMemo:
        return true;
    default:
        return false;
    }
}

uint32_t qxFieldTypeDataSize(TFieldType aType, int32_t aSize) {
    // A negative length counts as 0, which still leaves a text its closing 0: ftString then takes
    // 1 byte.
    const uint32_t size = aSize > 0 ? uint32_t(aSize) : 0;
    switch (aType) {
    case ftString:
    case ftFixedChar:
        return size + 1;
    case ftWideString:
        // The closing unit is doubled too: 6 units take 14 bytes.
        return (size + 1) * 2;
    case ftGuid:
        return 39;
    case ftBoolean:
    case ftSmallint:
    case ftWord:
        return 2;
    case ftShortint:
    case ftByte:
        return 1;
    case ftInteger:
    case ftLongWord:
    case ftAutoInc:
    case ftDate:
    case ftTime:
        return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftDateTime:
    case ftTimeStamp:
        return 8;
    case ftExtended:
        return 10;
    case ftBCD:
    case ftFMTBcd:
        return 34;
    case ftBytes:
        return size;
    default:
        return qxIsBlobFieldType(aType) ? 8 : 0;
    }
}

bool qxSameFieldName(std::u16string_view a, std::u16string_view b) {
    return qxCompareStringLocaleI(a, b) == 0;
}
