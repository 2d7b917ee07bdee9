// The engine's own field classes: memo fields that know how the engine
// stores their text, and the "_Key" field that shows the current record's
// key.
#pragma once

#include <cstdint>

#include "engine/db/dataset/qxdsBlobField.h"
#include "engine/db/dataset/qxdsField.h"

class TqxFieldsDescriptor;

// A memo of the engine: UTF-16 units in a wide memo (qxtBlobWideMemo), else
// bytes of the field's storage code page. An empty text makes it null.
class TqxMemoField : public TqxCustomMemoField {
    QX_CLASS(TqxMemoField, TqxCustomMemoField)
public:
    explicit TqxMemoField(TqxComponent_BCB* aOwner);

    bool IsWideMemo() const { return mfIsWide; }
    uint16_t CodePage() const { return mfCodePage; }
    // Takes the engine field's kind and code page (the data set binds it).
    void mfBind(const TqxFieldsDescriptor& aFields);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
    std::u16string GetAsString() override;
    void SetAsStringValue(std::u16string_view aValue) override;
    std::u16string GetAsWideString() override { return GetAsString(); }
    void SetAsWideStringValue(std::u16string_view aValue) override { SetAsStringValue(aValue); }
    std::string GetAsAnsiString() override;
    void SetAsAnsiStringValue(std::string_view aValue) override;

private:
    bool mfIsWide = false;
    uint16_t mfCodePage = 0;
};

// The calculated field "_Key": the data set's KeyAsVariant; a key of several
// fields shows as its values joined by ", ". Writing does nothing.
class TqxKeyAsVariantField : public TqxVariantField {
    QX_CLASS(TqxKeyAsVariantField, TqxVariantField)
public:
    explicit TqxKeyAsVariantField(TqxComponent_BCB* aOwner);

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant&) override {}
    std::u16string GetAsString() override;
    std::u16string GetAsWideString() override { return GetAsString(); }
};
