/*
 * Converts memo text between its stored bytes and UTF-16, and builds the display text of a record
 * key. mfBind stores the wide flag and code page that the memo's conversions depend on; until it
 * runs, a memo counts as narrow with code page 0. The byte layout of wide text is handled only in
 * GetAsString and SetAsStringValue, which the ANSI and variant accessors call for wide memos.
 */
#include "engine/db/qxdbMemoField.h"

#include "engine/db/qxdbDataset.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

// ---- TqxMemoField ----------------------------------------------------------------------

TqxMemoField::TqxMemoField(TqxComponent_BCB* aOwner) : TqxCustomMemoField(aOwner) {}

void TqxMemoField::mfBind(const TqxFieldsDescriptor& aFields) {
    // Field numbers count from 1 but the descriptor's fields from 0, so number 3 reads Field(2). A
    // number out of range leaves the flag and code page as they were.
    if (FieldNo() < 1 || FieldNo() > aFields.FieldCount())
        return;
    TqxFieldDescriptor& field = *aFields.Field(FieldNo() - 1);
    mfIsWide = field.Type() == qxtBlobWideMemo;
    mfCodePage = field.UsedStorageCodePage();
}

std::u16string TqxMemoField::GetAsString() {
    const std::string bytes = Bytes();
    if (!mfIsWide)
        return qxStringToWideString(bytes, mfCodePage);
    // Each unit takes two bytes, low byte first: 6 bytes give 3 units, and so do 7, because the
    // halving drops an odd last byte.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + i * 2));
    return text;
}

void TqxMemoField::SetAsStringValue(std::u16string_view aValue) {
    if (aValue.empty()) {
        Clear();
        return;
    }
    if (!mfIsWide) {
        SetBytes(qxWideStringToString(aValue, mfCodePage));
        return;
    }
    std::string bytes(aValue.size() * 2, '\0');
    for (size_t i = 0; i < aValue.size(); ++i)
        qxPutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + i * 2, uint16_t(aValue[i]));
    SetBytes(bytes);
}

std::string TqxMemoField::GetAsAnsiString() {
    // A wide memo always goes through the thread's code page.
    if (!mfIsWide)
        return TqxCustomMemoField::GetAsAnsiString();
    return qxWideStringToString(GetAsString(), 0);
}

void TqxMemoField::SetAsAnsiStringValue(std::string_view aValue) {
    // Wide memos decode with code page 0, the one GetAsAnsiString encodes with, so both directions
    // agree.
    if (!mfIsWide)
        TqxCustomMemoField::SetAsAnsiStringValue(aValue);
    else
        SetAsStringValue(qxStringToWideString(aValue, 0));
}

TqxVariant TqxMemoField::GetAsVariant() {
    if (IsNull())
        return TqxVariant::Null();
    return TqxVariant(GetAsString());
}

void TqxMemoField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        Clear();
    else if (aValue.IsString())
        SetAsStringValue(aValue.AsString());
    else
        TqxBlobField::SetAsVariant(aValue);
}

// ---- TqxKeyAsVariantField ----------------------------------------------------------------

TqxKeyAsVariantField::TqxKeyAsVariantField(TqxComponent_BCB* aOwner) : TqxVariantField(aOwner) {
    SetFieldKind(fkCalculated);
    SetFieldName(u"_Key");
}

TqxVariant TqxKeyAsVariantField::GetAsVariant() {
    auto* dataSet = dynamic_cast<TqxDataset*>(DataSet());
    return dataSet ? dataSet->KeyAsVariant() : TqxVariant();
}

std::u16string TqxKeyAsVariantField::GetAsString() {
    const TqxVariant value = GetAsVariant();
    if (!value.IsArray())
        return value.IsNull() ? std::u16string() : value.AsString();
    std::u16string text;
    const auto& items = value.Get<TqxVariant::TArray>();
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text += u", ";
        // A null part adds no text but keeps its separator: the values 5, null, 7 show as "5, ,
        // 7".
        if (!items[i].IsNull())
            text += items[i].AsString();
    }
    return text;
}
