/*
 * Converts field values where the source, the target or both are BLOBs, on behalf of the field
 * mapping framework. A resolver checks the two types and cursors and builds a mapper, whose
 * constructor picks one conversion routine and stores it, with a pointer to the mapper, in the
 * caller's TqxMappingMethod. When records are mapped, the routine casts that pointer back and
 * moves the content through ReadBlob, WriteBlob or CopyBlob on the two server cursors.
 * BLOB-to-string classes hand the content on to an inner string-to-string mapper. The registration
 * function at the end must run before the framework can find these classes by type pair.
 */
#include "engine/server/mappers/qxsrFieldMapper.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperText.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/server/cursors/qxsrServerTableCursor.h"

namespace {

using TCode = TqxMappingMethod::TCode;

// The pointer is the one bind() stored as a TqxBlobMapper pointer, so the cast must name that same
// base class and not a derived one.
const TqxBlobMapper& selfOf(const void* aSelf) {
    return *static_cast<const TqxBlobMapper*>(aSelf);
}

// A BLOB field in a record holds a 64-bit number, and 0 means there is no BLOB. The copy by memcpy
// is needed because a field can start at any offset in the record, aligned or not.
int64_t blobNumber(const void* aField) {
    int64_t number;
    std::memcpy(&number, aField, sizeof number);
    return number;
}

void setBlobNumber(void* aField, int64_t aNumber) {
    std::memcpy(aField, &aNumber, sizeof aNumber);
}

// The types whose record field is a BLOB number rather than the content itself.
bool isBlob(TqxFieldType aType) {
    return aType == qxtBlob || aType == qxtBlobMemo || aType == qxtBlobGraphic ||
           aType == qxtBlobWideMemo;
}

// The types whose text lies in the record itself. resolveBlob accepts only these and the BLOB
// types.
bool isText(TqxFieldType aType) {
    return aType == qxtShortString || aType == qxtNullString || aType == qxtWideString;
}

// UTF-16 units as the bytes a wide memo holds.
std::string wideBytes(std::u16string_view aText) {
    // Two bytes a unit, low byte first whatever the machine's byte order: U+0142 becomes 42 01.
    std::string bytes(aText.size() * 2, '\0');
    for (size_t i = 0; i < aText.size(); ++i) {
        bytes[2 * i] = char(aText[i] & 0xFF);
        bytes[2 * i + 1] = char(aText[i] >> 8);
    }
    return bytes;
}

// The reverse of wideBytes. The division drops an odd last byte, so 5 bytes give 2 units and a
// single byte gives an empty text.
std::u16string unitsOf(const std::string& aBytes) {
    std::u16string text(aBytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = char16_t(uint8_t(aBytes[2 * i]) | uint8_t(aBytes[2 * i + 1]) << 8);
    return text;
}

// ---- Routines ------------------------------------------------------------------------

uint32_t plainCopy(const void* aSelf, const void* aSource, void* aTarget) {
    // Needs no code page: the content goes from cursor to cursor without being interpreted.
    return selfOf(aSelf).CopyBlob(aSource, aTarget);
}

// Recodes through UTF-16. The target number is zeroed first so that a failed read leaves no stale
// BLOB number behind; for that reason source and target must not be the same memory. A null or
// empty source reads as no bytes, and WriteBlob then answers with bmNullError.
uint32_t memoToMemo(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    setBlobNumber(aTarget, 0);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    const std::string recoded = qxWideStringToString(
        qxStringToWideString(bytes, self.bmSourceCodepage), self.bmTargetCodepage);
    return self.WriteBlob(aTarget, recoded.data(), recoded.size());
}

// The source's code page alone matters here, since the target holds UTF-16.
uint32_t memoToWideMemo(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    setBlobNumber(aTarget, 0);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    const std::string wide = wideBytes(qxStringToWideString(bytes, self.bmSourceCodepage));
    return self.WriteBlob(aTarget, wide.data(), wide.size());
}

// Only the target's code page matters here, and an odd last byte of the memo is lost in unitsOf.
uint32_t wideMemoToMemo(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    setBlobNumber(aTarget, 0);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    const std::string narrow = qxWideStringToString(unitsOf(bytes), self.bmTargetCodepage);
    return self.WriteBlob(aTarget, narrow.data(), narrow.size());
}

// What a string into a BLOB does with the text.
enum TRecode : uint8_t {
    rcBytes,   // the bytes unchanged
    rcNarrow,  // ANSI: widened with the source's code page, narrowed to the target's
    rcWiden,   // ANSI: widened, written as UTF-16
    rcWideToMemo, // UTF-16 narrowed to the target's code page
};

// One template for all string sources; the source type and the recoding are fixed at compile time,
// so each instance keeps just its own branch. An empty string makes no BLOB: the target number
// stays 0 and bmNullError is returned.
template <TqxFieldType Source, TRecode Recode>
uint32_t textToBlob(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    setBlobNumber(aTarget, 0);
    const auto* field = static_cast<const uint8_t*>(aSource);
    const int32_t length = self.bmSourceField->Length();
    // A wide source knows two outcomes: rcWideToMemo narrows to the target's code page, and any
    // other value writes the UTF-16 bytes as they are.
    if constexpr (Source == qxtWideString) {
        const size_t count = qxWideStringCount(field, length);
        if (count == 0)
            return self.bmNullError;
        // The units are read out of the record into a string of their own before they are
        // converted.
        std::u16string text(count, u'\0');
        qxReadWideUnits(field, count, text.data());
        const std::string bytes = Recode == rcWideToMemo
                                      ? qxWideStringToString(text, self.bmTargetCodepage)
                                      : wideBytes(text);
        return self.WriteBlob(aTarget, bytes.data(), bytes.size());
    } else {
        // The helper finds where the text starts and how long it is for the given string type, so
        // the code below need not tell the two ANSI layouts apart.
        size_t count = 0;
        const uint8_t* bytes = qxAnsiTextOf(Source, field, length, count);
        if (count == 0)
            return self.bmNullError;
        const std::string_view text(reinterpret_cast<const char*>(bytes), count);
        if constexpr (Recode == rcBytes) {
            return self.WriteBlob(aTarget, text.data(), text.size());
        } else {
            // A ShortString widens with the target's code page when the two
            // do not both have one that differs.
            const uint16_t from = Source == qxtShortString && Recode == rcWiden &&
                                          !(self.bmSourceCodepage != 0 &&
                                            self.bmTargetCodepage != 0 &&
                                            self.bmSourceCodepage != self.bmTargetCodepage)
                                      ? self.bmTargetCodepage
                                      : self.bmSourceCodepage;
            // For a ShortString into a wide memo, code pages 1250 and 1252 widen with 1250, while
            // 0 and 1252 widen with 1252. A NullString uses the source's code page in both cases.
            const std::u16string wide = qxStringToWideString(text, from);
            const std::string out = Recode == rcNarrow
                                        ? qxWideStringToString(wide, self.bmTargetCodepage)
                                        : wideBytes(wide);
            return self.WriteBlob(aTarget, out.data(), out.size());
        }
    }
}

// BLOB content into a string target through the inner string converter,
// whose source field (a string of the inner source type) stands for the
// content: aText is cut to that field's size, which exceeds what the target
// holds, so the inner routine refuses (strict) or cuts (lenient) a longer
// text and never writes past the target.
uint32_t throughInner(const TqxBlobMapper& aSelf, const std::string& aAnsi, void* aTarget) {
    const TqxFieldDescriptor& inner = *aSelf.bmInnerSource;
    // Zero-filled, so a NullString text shorter than the field is followed by a zero byte that
    // ends it.
    std::vector<uint8_t> field(size_t(inner.Length()), 0);
    const size_t room = size_t(inner.Units());
    if (inner.Type() == qxtShortString) {
        const size_t n = std::min(aAnsi.size(), room);
        // A ShortString keeps its length in the first byte. innerSource makes such a field with
        // 255 units, so the count fits that byte.
        field[0] = uint8_t(n);
        std::memcpy(field.data() + 1, aAnsi.data(), n);
    } else {
        std::memcpy(field.data(), aAnsi.data(), std::min(aAnsi.size(), room));
    }
    // The inner routine's code is returned unchanged, so the strict or lenient outcome is decided
    // there.
    return aSelf.bmInnerMethod(field.data(), aTarget);
}

// The UTF-16 counterpart of throughInner: the text is cut to the units of the inner field, not to
// its bytes, and the rest of the field stays zero.
uint32_t throughInnerWide(const TqxBlobMapper& aSelf, const std::u16string& aText,
                          void* aTarget) {
    const TqxFieldDescriptor& inner = *aSelf.bmInnerSource;
    std::vector<uint8_t> field(size_t(inner.Length()), 0);
    const size_t n = std::min(aText.size(), size_t(inner.Units()));
    qxStoreWideText(field.data(), aText.data(), n);
    return aSelf.bmInnerMethod(field.data(), aTarget);
}

// Reads no more than 255 bytes, the most a ShortString can hold, so a large BLOB is not loaded
// whole: of 300 bytes the first 255 reach the inner converter. An empty BLOB leaves the target
// untouched and returns bmNullError.
uint32_t blobToShortString(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes, 255))
        return code;
    if (bytes.empty())
        return self.bmNullError;
    return throughInner(self, bytes, aTarget);
}

// Loads the whole BLOB, since the end of the text is known only once a zero byte is found. Without
// one, find() gives npos, the largest size_t, and the minimum keeps the full size.
uint32_t blobToNullString(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    // The text ends at its first zero byte.
    bytes.resize(std::min(bytes.size(), bytes.find('\0')));
    // Tested after the cut, so content that begins with a zero byte counts as null too.
    if (bytes.empty())
        return self.bmNullError;
    return throughInner(self, bytes, aTarget);
}

// Widens here with the source's code page, which is why the inner field is already a wide string
// and carries no code page.
uint32_t blobToWideString(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    const std::u16string text = qxStringToWideString(bytes, self.bmSourceCodepage);
    if (text.empty())
        return self.bmNullError;
    return throughInnerWide(self, text, aTarget);
}

// Serves ANSI and wide targets alike: the inner mapper, made for the actual target field, does any
// narrowing.
uint32_t wideMemoToString(const void* aSelf, const void* aSource, void* aTarget) {
    const TqxBlobMapper& self = selfOf(aSelf);
    std::string bytes;
    if (const uint32_t code = self.ReadBlob(aSource, bytes))
        return code;
    const std::u16string text = unitsOf(bytes);
    // Also true for a memo of one byte, which holds no complete unit.
    if (text.empty())
        return self.bmNullError;
    return throughInnerWide(self, text, aTarget);
}

// The field that stands for BLOB content in the inner converter: a string
// of aType, larger than the target holds, in the code page aCodePage.
std::unique_ptr<TqxFieldDescriptor> innerSource(TqxFieldType aType, TqxFieldDescriptor& aTarget,
                                                uint16_t aCodePage) {
    // Counted in text units of the target, not in bytes. A target of 10 units gives an inner field
    // of 4 * 10 + 8 = 48 units.
    const int32_t targetUnits = qxTextUnits(aTarget.Type(), aTarget.Length());
    // Four bytes a character at most, so a cut text is still too long when
    // the whole one is.
    int32_t units = 4 * targetUnits + 8;
    // The length byte of a ShortString allows no more than 255 units, so the formula above does
    // not apply to it.
    if (aType == qxtShortString)
        units = 255;
    auto field = std::make_unique<TqxFieldDescriptor>(nullptr, u"BlobContent", u"", aType, units,
                                                      0, false);
    // Code page 0 means none is set, and the field then gets no locale of its own.
    if (aCodePage != 0) {
        TqxLocaleDescriptor* locale = field->AddLocaleDescriptor();
        if (const TqxLocaleDescriptor* used = aTarget.UsedLocaleDescriptor())
            locale->SetLocale(used->Locale());
        // The locale comes from the target, but the storage code page is the one the BLOB's bytes
        // are in, so the inner mapper reads them correctly.
        locale->SetOverrideStorageCodePage(aCodePage);
    }
    return field;
}

// Shared by all ResolveMapping methods. A null result means that this class cannot map the pair;
// otherwise the caller owns the mapper, and aMapper points into it.
template <class Mapper>
std::unique_ptr<TqxBaseFieldMapper> resolveBlob(TqxFieldDescriptor& aSourceField,
                                                TqxAbstractCursor* aSourceCursor,
                                                TqxFieldDescriptor& aTargetField,
                                                TqxAbstractCursor* aTargetCursor,
                                                const TqxFieldMapperDescriptor* aMapperDesc,
                                                TqxMappingMethod& aMapper) {
    const TqxFieldType s = aSourceField.Type();
    const TqxFieldType t = aTargetField.Type();
    if (!(isBlob(s) || isText(s)) || !(isBlob(t) || isText(t)))
        return nullptr;
    // The casts also give null for a null cursor, so a mapping without both server table cursors
    // is refused: BLOB content can be reached only through them.
    auto* source = dynamic_cast<TqxServerTableCursor*>(aSourceCursor);
    auto* target = dynamic_cast<TqxServerTableCursor*>(aTargetCursor);
    if (source == nullptr || target == nullptr)
        return nullptr;
    // The constructor fills aMapper as a side effect, so the method may be tested only after this.
    auto mapper =
        std::make_unique<Mapper>(aSourceField, aMapper, aMapperDesc, *target, aTargetField, *source);
    // A BLOB-to-string class clears the method when it finds no inner converter. The mapper is
    // then destroyed on return, and no pointer to it remains in aMapper.
    if (!aMapper.Assigned())
        return nullptr;
    return mapper;
}

// Data is a plain pointer to the mapper, so the method may be called only while the mapper lives.
// A later bind replaces an earlier one, which derived constructors rely on.
void bind(const TqxBlobMapper& aSelf, TCode aCode, TqxMappingMethod& aMapper) {
    aMapper.Code = aCode;
    aMapper.Data = static_cast<const TqxBlobMapper*>(&aSelf);
}

// Makes the inner string converter of a BLOB-into-string class; without one
// the class has no routine.
bool makeInner(TqxBlobMapper& aSelf, TqxFieldType aInnerType, uint16_t aCodePage,
               const TqxFieldMapperDescriptor* aMapperDesc) {
    // The inner field must exist before the mapper that is created on it, and both are kept as
    // members because bmInnerMethod is used for as long as this mapper lives.
    aSelf.bmInnerSource = innerSource(aInnerType, *aSelf.bmTargetField, aCodePage);
    // No cursors are passed, since a string-to-string conversion works on the two fields alone.
    // Passing the same descriptor on keeps strict or lenient handling equal inside and outside.
    aSelf.bmInnerMapper = TqxBaseFieldMapper::CreateMapper(
        *aSelf.bmInnerSource, nullptr, *aSelf.bmTargetField, nullptr, aMapperDesc,
        aSelf.bmInnerMethod);
    return aSelf.bmInnerMethod.Assigned();
}

} // namespace

// ---- TqxBlobMapper -------------------------------------------------------------------

TqxBlobMapper::TqxBlobMapper(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,
                             const TqxFieldMapperDescriptor* aMapperDesc,
                             TqxServerTableCursor& aTargetCursor, TqxFieldDescriptor& aTargetField,
                             TqxServerTableCursor& aSourceCursor)
    : bmSourceCursor(&aSourceCursor), bmTargetCursor(&aTargetCursor), bmSourceField(&aSourceField),
      bmTargetField(&aTargetField),
      bmNullError(qxIsLenientMapping(aMapperDesc) ? 1 : qxeInvalidFieldTransformation),
      bmSourceCodepage(qxFieldCodePage(aSourceField)),
      bmTargetCodepage(qxFieldCodePage(aTargetField)) {
    // The default for classes that bind nothing else. Derived constructor bodies run after this
    // and replace or clear it.
    bind(*this, &plainCopy, aMapper);
}

TqxBlobMapper::~TqxBlobMapper() = default;

std::unique_ptr<TqxBaseFieldMapper> TqxBlobMapper::ResolveMapping(
    TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,
    TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,
    const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {
    return resolveBlob<TqxBlobMapper>(aSourceField, aSourceCursor, aTargetField, aTargetCursor,
                                      aMapperDesc, aMapper);
}

// A string target is not written at all; the returned code alone tells the caller that there is no
// value.
uint32_t TqxBlobMapper::Empty(void* aTarget) const {
    if (isBlob(bmTargetField->Type()))
        setBlobNumber(aTarget, 0);
    return bmNullError;
}

// Returns 0 for success and an error code otherwise. A null field and an empty BLOB both succeed
// with aBytes empty, so callers cannot tell them apart and treat both as null.
uint32_t TqxBlobMapper::ReadBlob(const void* aSource, std::string& aBytes, uint32_t aMax) const {
    aBytes.clear();
    const int64_t number = blobNumber(aSource);
    if (number == 0)
        return 0;
    uint32_t length = 0;
    if (const uint32_t code =
            bmSourceCursor->sbcBlobGetLength(bmSourceField->Number(), number, length, false))
        return code;
    // aMax limits what is read, not what is allowed: a longer BLOB is cut without an error.
    length = std::min(length, aMax);
    if (length == 0)
        return 0;
    TqxMemoryStream stream;
    if (const uint32_t code = bmSourceCursor->sbcBlobRead(bmSourceField->Number(), number, 0,
                                                          length, stream, false))
        return code;
    // Takes the size from the stream, so aBytes holds what was delivered and not what was asked
    // for.
    aBytes.assign(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
    return 0;
}

// Creates a new BLOB in the target table and stores its number in the record. On each failure the
// target number is 0, so the record never refers to a BLOB that was not fully written.
uint32_t TqxBlobMapper::WriteBlob(void* aTarget, const void* aData, size_t aCount) const {
    setBlobNumber(aTarget, 0);
    // Empty content makes no BLOB; the result is the null code, 1 for lenient mapping and
    // qxeInvalidFieldTransformation for strict.
    if (aCount == 0)
        return bmNullError;
    const int32_t field = bmTargetField->Number();
    int64_t number = 0;
    if (const uint32_t code = bmTargetCursor->sbcBlobCreate(field, number))
        return code;
    setBlobNumber(aTarget, number);
    // If the write fails, the BLOB just created is deleted again, since no record would refer to
    // it. The write's error is returned, and the result of the deletion is ignored.
    if (const uint32_t code = bmTargetCursor->sbcBlobWrite(field, number, 0, uint32_t(aCount), aData)) {
        bmTargetCursor->sbcBlobDelete(field, number);
        setBlobNumber(aTarget, 0);
        return code;
    }
    return 0;
}

// The source number is read before the target is zeroed, so here the order holds even if both are
// the same field.
uint32_t TqxBlobMapper::CopyBlob(const void* aSource, void* aTarget) const {
    const int64_t number = blobNumber(aSource);
    setBlobNumber(aTarget, 0);
    if (number == 0)
        return bmNullError;
    int64_t copied = 0;
    // The target cursor does the copying, with the source cursor as its argument, and reports the
    // new BLOB's number in copied.
    const uint32_t code = bmTargetCursor->sbcBlobCopyPrim(*bmSourceCursor, bmSourceField->Number(),
                                                          -1, copied, bmTargetField->Number(),
                                                          number);
    // The number is stored only on success; after an error the target keeps the 0 set above.
    if (code == 0)
        setBlobNumber(aTarget, copied);
    return code;
}

// ---- The classes ---------------------------------------------------------------------

#define QX_BLOB_MAPPER_BODY(Self)                                                                  \
    std::unique_ptr<TqxBaseFieldMapper> Self::ResolveMapping(                                      \
        TqxFieldDescriptor& aSourceField, TqxAbstractCursor* aSourceCursor,                        \
        TqxFieldDescriptor& aTargetField, TqxAbstractCursor* aTargetCursor,                        \
        const TqxFieldMapperDescriptor* aMapperDesc, TqxMappingMethod& aMapper) {                  \
        return resolveBlob<Self>(aSourceField, aSourceCursor, aTargetField, aTargetCursor,         \
                                 aMapperDesc, aMapper);                                            \
    }                                                                                              \
    Self::Self(TqxFieldDescriptor& aSourceField, TqxMappingMethod& aMapper,                        \
               const TqxFieldMapperDescriptor* aMapperDesc, TqxServerTableCursor& aTargetCursor,   \
               TqxFieldDescriptor& aTargetField, TqxServerTableCursor& aSourceCursor)              \
        : TqxBlobMapper(aSourceField, aMapper, aMapperDesc, aTargetCursor, aTargetField,           \
                        aSourceCursor)

// The macro supplies ResolveMapping and the constructor's head, so the braces hold the
// constructor's body. Recoding is chosen only when both code pages are known and differ: 1250 to
// 1252 recodes, while 0 to 1252 or 1252 to 1252 keeps the plain copy.
QX_BLOB_MAPPER_BODY(TqxBlobMemoToBlobMemoMapper) {
    if (bmSourceCodepage != 0 && bmTargetCodepage != 0 && bmSourceCodepage != bmTargetCodepage)
        bind(*this, &memoToMemo, aMapper);
}

// Bound without a condition: ANSI bytes must be widened whatever the code pages are.
QX_BLOB_MAPPER_BODY(TqxBlobMemoToBlobWideMemoMapper) {
    bind(*this, &memoToWideMemo, aMapper);
}

QX_BLOB_MAPPER_BODY(TqxBlobWideMemoToBlobMemoMapper) {
    bind(*this, &wideMemoToMemo, aMapper);
}

namespace {

// Chooses by target type, using the code pages that the base constructor has already set. From
// 1250 to 1252, a memo gets rcNarrow; with equal or unknown code pages it gets the bytes as they
// are. A wide memo is widened in each case, and the other BLOB types take raw bytes.
template <TqxFieldType Source>
TCode ansiToBlobRoutine(const TqxBlobMapper& aSelf) {
    const bool differ = aSelf.bmSourceCodepage != 0 && aSelf.bmTargetCodepage != 0 &&
                        aSelf.bmSourceCodepage != aSelf.bmTargetCodepage;
    switch (aSelf.bmTargetField->Type()) {
    case qxtBlobMemo:
        return differ ? &textToBlob<Source, rcNarrow> : &textToBlob<Source, rcBytes>;
    case qxtBlobWideMemo:
        return &textToBlob<Source, rcWiden>;
    default:
        return &textToBlob<Source, rcBytes>;
    }
}

} // namespace

QX_BLOB_MAPPER_BODY(TqxNullStringToBlobMapper) {
    bind(*this, ansiToBlobRoutine<qxtNullString>(*this), aMapper);
}

QX_BLOB_MAPPER_BODY(TqxShortStringToBlobMapper) {
    bind(*this, ansiToBlobRoutine<qxtShortString>(*this), aMapper);
}

// Only a memo is narrowed. The other targets, wide memos among them, receive the UTF-16 bytes.
QX_BLOB_MAPPER_BODY(TqxWideStringToBlobMapper) {
    bind(*this,
         aTargetField.Type() == qxtBlobMemo ? &textToBlob<qxtWideString, rcWideToMemo>
                                            : &textToBlob<qxtWideString, rcBytes>,
         aMapper);
}

// Clearing is necessary when there is no inner converter: the base constructor has bound
// plainCopy, which would write a BLOB number into a string field.
QX_BLOB_MAPPER_BODY(TqxBlobToShortStringMapper) {
    if (makeInner(*this, qxtShortString, bmSourceCodepage, aMapperDesc))
        bind(*this, &blobToShortString, aMapper);
    else
        aMapper.Clear();
}

// The inner field carries the source's code page, so the inner mapper does any recoding.
QX_BLOB_MAPPER_BODY(TqxBlobToNullStringMapper) {
    if (makeInner(*this, qxtNullString, bmSourceCodepage, aMapperDesc))
        bind(*this, &blobToNullString, aMapper);
    else
        aMapper.Clear();
}

// Code page 0, because the inner field holds UTF-16 that blobToWideString has already produced
// from the source's code page.
QX_BLOB_MAPPER_BODY(TqxBlobToWideStringMapper) {
    if (makeInner(*this, qxtWideString, 0, aMapperDesc))
        bind(*this, &blobToWideString, aMapper);
    else
        aMapper.Clear();
}

// Used for both ShortString and NullString targets; the inner mapper is made for whichever the
// target field is.
QX_BLOB_MAPPER_BODY(TqxBlobWideMemoToAnsiStringMapper) {
    if (makeInner(*this, qxtWideString, 0, aMapperDesc))
        bind(*this, &wideMemoToString, aMapper);
    else
        aMapper.Clear();
}

QX_BLOB_MAPPER_BODY(TqxBlobWideMemoToWideStringMapper) {
    if (makeInner(*this, qxtWideString, 0, aMapperDesc))
        bind(*this, &wideMemoToString, aMapper);
    else
        aMapper.Clear();
}

#undef QX_BLOB_MAPPER_BODY

// ---- Registration --------------------------------------------------------------------

void qxsrRegisterBlobFieldMappers() {
    // Registers one class for one source type and each of the listed target types.
    auto add = [](const TqxBaseFieldMapperClass& aClass, TqxFieldType aSource,
                  std::initializer_list<TqxFieldType> aTargets) {
        for (TqxFieldType target : aTargets)
            TqxBaseFieldMapper::RegisterMapper(aClass, aSource, target);
    };
    const auto& plain = TqxBlobMapper::StaticClass();
    for (TqxFieldType source : {qxtBlob, qxtBlobGraphic}) {
        // Blob and graphic content is copied raw even into memos and wide memos, with no recoding.
        add(plain, source, {qxtBlob, qxtBlobMemo, qxtBlobGraphic, qxtBlobWideMemo});
        add(TqxBlobToShortStringMapper::StaticClass(), source, {qxtShortString});
        add(TqxBlobToNullStringMapper::StaticClass(), source, {qxtNullString});
        add(TqxBlobToWideStringMapper::StaticClass(), source, {qxtWideString});
    }
    // A memo goes raw into the untyped BLOBs, but into another memo type through a class that
    // minds code pages.
    add(plain, qxtBlobMemo, {qxtBlob, qxtBlobGraphic});
    add(TqxBlobMemoToBlobMemoMapper::StaticClass(), qxtBlobMemo, {qxtBlobMemo});
    add(TqxBlobMemoToBlobWideMemoMapper::StaticClass(), qxtBlobMemo, {qxtBlobWideMemo});
    add(TqxBlobToShortStringMapper::StaticClass(), qxtBlobMemo, {qxtShortString});
    add(TqxBlobToNullStringMapper::StaticClass(), qxtBlobMemo, {qxtNullString});
    add(TqxBlobToWideStringMapper::StaticClass(), qxtBlobMemo, {qxtWideString});
    // Wide memo to wide memo can be a plain copy, since both sides hold UTF-16.
    add(plain, qxtBlobWideMemo, {qxtBlob, qxtBlobGraphic, qxtBlobWideMemo});
    add(TqxBlobWideMemoToBlobMemoMapper::StaticClass(), qxtBlobWideMemo, {qxtBlobMemo});
    add(TqxBlobWideMemoToAnsiStringMapper::StaticClass(), qxtBlobWideMemo,
        {qxtShortString, qxtNullString});
    add(TqxBlobWideMemoToWideStringMapper::StaticClass(), qxtBlobWideMemo, {qxtWideString});
    // One class for each string type serves all four BLOB targets; its constructor looks at the
    // target type to choose the routine.
    const std::initializer_list<TqxFieldType> blobs = {qxtBlob, qxtBlobMemo, qxtBlobGraphic,
                                                       qxtBlobWideMemo};
    add(TqxNullStringToBlobMapper::StaticClass(), qxtNullString, blobs);
    add(TqxShortStringToBlobMapper::StaticClass(), qxtShortString, blobs);
    add(TqxWideStringToBlobMapper::StaticClass(), qxtWideString, blobs);
}

// Takes each class out once, however many type pairs it was registered for. The list must name the
// same classes as the registration above, so a class added there needs an entry here.
void qxsrUnregisterBlobFieldMappers() {
    for (const TqxBaseFieldMapperClass* cls :
         {&TqxBlobMapper::StaticClass(), &TqxBlobMemoToBlobMemoMapper::StaticClass(),
          &TqxBlobMemoToBlobWideMemoMapper::StaticClass(),
          &TqxBlobWideMemoToBlobMemoMapper::StaticClass(),
          &TqxNullStringToBlobMapper::StaticClass(), &TqxShortStringToBlobMapper::StaticClass(),
          &TqxWideStringToBlobMapper::StaticClass(), &TqxBlobToNullStringMapper::StaticClass(),
          &TqxBlobToShortStringMapper::StaticClass(), &TqxBlobToWideStringMapper::StaticClass(),
          &TqxBlobWideMemoToAnsiStringMapper::StaticClass(),
          &TqxBlobWideMemoToWideStringMapper::StaticClass()})
        TqxBaseFieldMapper::UnregisterMapper(*cls);
}
