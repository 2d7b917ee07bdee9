/*
 * Moves the values of BLOB and memo fields between memory and the streams of their data set. The
 * string and variant accessors come down to Bytes and SetBytes, which open a stream, copy and
 * close the BLOB even when the copy throws; a null variant goes to Clear instead. The code page is
 * asked for at each conversion, so 8-bit text reads back right only under the code page it was
 * written in.
 */
#include "engine/db/dataset/qxdsBlobField.h"

#include "engine/db/dataset/qxdsDataSet.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

uint16_t blobThreadCodePage() {
    return uint16_t(qxThreadLocaleCodePage());
}

// Reads a stream from its position to its end.
std::string readAll(TStream& aStream) {
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const int32_t read = aStream.Read(chunk, int32_t(sizeof chunk));
        // A short read does not end the loop; only a count of zero or less does.
        if (read <= 0)
            break;
        bytes.append(chunk, size_t(read));
    }
    return bytes;
}

void writeAll(TStream& aStream, std::string_view aBytes) {
    while (!aBytes.empty()) {
        // Pieces of at most 1048576 bytes keep the count within int32_t for a value of whatever
        // size: 2500000 bytes go out as 1048576, 1048576 and 402848.
        const int32_t count = int32_t(std::min<size_t>(aBytes.size(), 1 << 20));
        aStream.WriteBuffer(aBytes.data(), count);
        aBytes.remove_prefix(size_t(count));
    }
}

} // namespace

TqxBlobField::TqxBlobField(TqxComponent_BCB* aOwner) : TqxField(aOwner) {
    SetDataType(ftBlob);
}

TqxBlobStreamPtr TqxBlobField::OpenStream(TqxBlobStreamMode aMode) {
    if (DataSet() == nullptr)
        FieldError(u"Field has no dataset");
    return DataSet()->CreateBlobStream(this, aMode);
}

void TqxBlobField::CloseStream(TqxBlobStreamPtr& aStream) {
    // The stream goes first, so whatever its destruction still does to the BLOB is done before
    // CloseBlob.
    aStream.reset();
    if (DataSet() != nullptr)
        DataSet()->CloseBlob(this);
}

std::string TqxBlobField::Bytes() {
    TqxBlobStreamPtr stream = OpenStream(bmRead);
    std::string bytes;
    try {
        bytes = readAll(*stream);
    } catch (...) {
        CloseStream(stream);
        throw;
    }
    CloseStream(stream);
    return bytes;
}

// Empty input still opens and closes the write stream, which drops the old value without writing a
// byte.
void TqxBlobField::SetBytes(std::string_view aBytes) {
    TqxBlobStreamPtr stream = OpenStream(bmWrite);
    try {
        writeAll(*stream, aBytes);
    } catch (...) {
        CloseStream(stream);
        throw;
    }
    CloseStream(stream);
}

void TqxBlobField::LoadFromStream(TStream& aStream) {
    // The source is read to its end before the BLOB is opened for writing, so a source that throws
    // leaves the field as it was.
    SetBytes(readAll(aStream));
}

void TqxBlobField::SaveToStream(TStream& aStream) {
    writeAll(aStream, Bytes());
}

TqxVariant TqxBlobField::GetAsVariant() {
    // Asked first, so that a field without a BLOB gives Null and not an empty byte array.
    if (IsNull())
        return TqxVariant::Null();
    const std::string bytes = Bytes();
    return TqxVariant(TqxVariant::TBytes(bytes.begin(), bytes.end()));
}

void TqxBlobField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty()) {
        Clear();
        return;
    }
    if (aValue.IsString()) {
        SetBytes(aValue.AsAnsiString());
        return;
    }
    const TqxVariant::TBytes bytes = aValue.AsBytes();
    SetBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::u16string TqxBlobField::GetAsString() {
    return qxStringToWideString(Bytes(), blobThreadCodePage());
}

void TqxBlobField::SetAsStringValue(std::u16string_view aValue) {
    SetBytes(qxWideStringToString(aValue, blobThreadCodePage()));
}

// ---- Memo fields ----------------------------------------------------------------------

TqxCustomMemoField::TqxCustomMemoField(TqxComponent_BCB* aOwner) : TqxBlobField(aOwner) {
    // Replaces the ftBlob set by the base constructor. IsWide stays false until the type is
    // changed to ftWideMemo.
    SetDataType(ftMemo);
}

std::u16string TqxCustomMemoField::GetAsString() {
    const std::string bytes = Bytes();
    if (!IsWide())
        return qxStringToWideString(bytes, blobThreadCodePage());
    // Two bytes make a unit, and an odd last byte is left out: 5 bytes give 2 units.
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(qxGetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + i * 2));
    return text;
}

void TqxCustomMemoField::SetAsStringValue(std::u16string_view aValue) {
    if (!IsWide()) {
        SetBytes(qxWideStringToString(aValue, blobThreadCodePage()));
        return;
    }
    std::string bytes(aValue.size() * 2, '\0');
    for (size_t i = 0; i < aValue.size(); ++i)
        qxPutLE16(reinterpret_cast<uint8_t*>(bytes.data()) + i * 2, uint16_t(aValue[i]));
    SetBytes(bytes);
}

// The bytes of an 8-bit memo go out unconverted; a wide memo is decoded to UTF-16 first and then
// converted.
std::string TqxCustomMemoField::GetAsAnsiString() {
    return IsWide() ? qxWideStringToString(GetAsString(), blobThreadCodePage()) : Bytes();
}

void TqxCustomMemoField::SetAsAnsiStringValue(std::string_view aValue) {
    if (IsWide())
        SetAsStringValue(qxStringToWideString(aValue, blobThreadCodePage()));
    else
        SetBytes(aValue);
}

TqxVariant TqxCustomMemoField::GetAsVariant() {
    if (IsNull())
        return TqxVariant::Null();
    return TqxVariant(GetAsString());
}

void TqxCustomMemoField::SetAsVariant(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        Clear();
    else
        SetAsStringValue(aValue.AsString());
}
