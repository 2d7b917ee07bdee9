// BLOB fields: values too large for a record buffer, read and written
// through streams the data set hands out (CreateBlobStream). Their field data
// in a record buffer is the 8-byte BLOB number, null when there is no BLOB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/db/dataset/qxdsField.h"
#include "engine/ll/components/qxllComponentBCB.h"

class TStream;

// What a BLOB stream is opened for; a write stream starts empty.
enum TqxBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// A stream of CreateBlobStream; freeing it closes the BLOB.
using TqxBlobStreamPtr = std::unique_ptr<TStream, TqxComponentDeleter>;

// Binary BLOBs (ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle,
// ftTypedBinary); the base of the memo fields. Value is a byte array.
class TqxBlobField : public TqxField {
    QX_CLASS(TqxBlobField, TqxField)
public:
    explicit TqxBlobField(TqxComponent_BCB* aOwner);
    uint32_t DataSize() const override { return 8; }
    // The BLOB's bytes from (into) a stream, at its position.
    void LoadFromStream(TStream& aStream);
    void SaveToStream(TStream& aStream);
    // The BLOB's bytes.
    std::string Bytes();
    void SetBytes(std::string_view aBytes);
    void SetDataTypeOf(TFieldType aType) { SetDataType(aType); }

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
    std::u16string GetAsString() override;
    void SetAsStringValue(std::u16string_view aValue) override;
    std::string GetAsAnsiString() override { return Bytes(); }
    void SetAsAnsiStringValue(std::string_view aValue) override { SetBytes(aValue); }
    // Opens a stream on this field, and closes the BLOB when it is freed.
    TqxBlobStreamPtr OpenStream(TqxBlobStreamMode aMode);
    void CloseStream(TqxBlobStreamPtr& aStream);
};

// Text BLOBs: ftMemo holds 8-bit text in the thread's code page, ftWideMemo
// UTF-16 units. Value is the text.
class TqxCustomMemoField : public TqxBlobField {
    QX_CLASS(TqxCustomMemoField, TqxBlobField)
public:
    explicit TqxCustomMemoField(TqxComponent_BCB* aOwner);
    bool IsWide() const { return DataType() == ftWideMemo; }

protected:
    TqxVariant GetAsVariant() override;
    void SetAsVariant(const TqxVariant& aValue) override;
    std::u16string GetAsString() override;
    void SetAsStringValue(std::u16string_view aValue) override;
    std::string GetAsAnsiString() override;
    void SetAsAnsiStringValue(std::string_view aValue) override;
};
