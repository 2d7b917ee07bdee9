/*
 * Implements lists of UTF-16 strings with object pointers, where two plugged-in objects set how
 * strings are stored and compared. A string passes through the transformer before it is stored,
 * and a search text before it is compared, so both sides have the same form; the comparer then
 * decides order and equality. TqxWideStrings builds text, stream, file and name=value handling on
 * a few element operations, which TqxWideStringList supplies over an array of slots with optional
 * sorting. Changes are announced by Changing before and Changed after, and BeginUpdate and
 * EndUpdate fold a group of changes into one such pair.
 */
#include "engine/ll/containers/qxllWideStringList.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/ll/components/qxllClasses.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllText.h"
#include "platform/files/qxpFiles.h"

namespace {

constexpr char16_t kLineSeparator = 0x2028;
constexpr char16_t kParagraphSeparator = 0x2029;

std::u16string_view viewOf(const TqxWideString& s) {
    return {s.data(), s.size()};
}

TqxWideString arrayOf(std::u16string_view s) {
    return TqxWideString(s.begin(), s.end());
}

uint16_t resolveCodePage(uint16_t aCodePage) {
    return aCodePage == qxDefaultCodePageMarker ? qxDefaultCodePage() : aCodePage;
}

// ---- String folding ---------------------------------------------------------

constexpr uint32_t kKnownFoldFlags = qxMAP_FOLDCZONE | qxMAP_PRECOMPOSED | qxMAP_COMPOSITE |
                                     qxMAP_FOLDDIGITS | qxMAP_EXPAND_LIGATURES;

// The stand-in of the system's string folding: the length of the folded text
// (written into aDest when aDestLength is not 0), or 0 with errno set, as the
// system's call fails: EINVAL for flags it refuses, ENOBUFS when aDest is too
// small.
int foldString(uint32_t aFlags, const char16_t* aSource, int32_t aSourceLength, char16_t* aDest,
               int32_t aDestLength) {
    const bool compose = aFlags & qxMAP_PRECOMPOSED;
    const bool decompose = aFlags & qxMAP_COMPOSITE;
    const bool compatibility = aFlags & (qxMAP_FOLDCZONE | qxMAP_EXPAND_LIGATURES);
    if (aFlags == 0 || (aFlags & ~kKnownFoldFlags) || (compose && decompose) ||
        ((aFlags & qxMAP_EXPAND_LIGATURES) && (compose || decompose)) || aSourceLength < 0 ||
        aDestLength < 0) {
        errno = EINVAL;
        return 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    // Compatibility folding picks NFKD together with qxMAP_COMPOSITE and NFKC otherwise.
    // qxMAP_FOLDDIGITS alone leaves normalizer null, and the text goes unchanged to the digit
    // step.
    const icu::Normalizer2* normalizer = nullptr;
    if (compatibility)
        normalizer = decompose ? icu::Normalizer2::getNFKDInstance(err)
                               : icu::Normalizer2::getNFKCInstance(err);
    else if (compose)
        normalizer = icu::Normalizer2::getNFCInstance(err);
    else if (decompose)
        normalizer = icu::Normalizer2::getNFDInstance(err);
    if (U_FAILURE(err)) {
        errno = EINVAL;
        return 0;
    }
    icu::UnicodeString text(false, reinterpret_cast<const UChar*>(aSource), aSourceLength);
    icu::UnicodeString folded;
    if (normalizer)
        normalizer->normalize(text, folded, err);
    else
        folded = text;
    if (U_FAILURE(err)) {
        errno = EINVAL;
        return 0;
    }
    // Walks by code point, so a surrogate pair is looked up as one character. U+0665, the
    // Arabic-Indic five, has the digit value 5 and becomes "5"; characters without a digit value
    // of 0 to 9 are copied. The text can get shorter, so its length is taken after this step.
    if (aFlags & qxMAP_FOLDDIGITS) {
        icu::UnicodeString digits;
        for (int32_t i = 0; i < folded.length();) {
            const UChar32 c = folded.char32At(i);
            const int32_t value = u_charDigitValue(c);
            if (value >= 0 && value <= 9)
                digits.append(UChar(u'0' + value));
            else
                digits.append(c);
            i += U16_LENGTH(c);
        }
        folded = digits;
    }
    const int32_t length = folded.length();
    // A destination length of 0 asks for the size only, so the call that is to write must bring a
    // buffer that is not empty.
    if (aDestLength == 0)
        return length;
    if (length > aDestLength) {
        errno = ENOBUFS;
        return 0;
    }
    folded.extract(0, length, reinterpret_cast<UChar*>(aDest));
    return length;
}

// Refusals of the list.
[[noreturn]] void raiseSortedListError() {
    throw EStringListError(qxSSortedListError);
}

} // namespace

// ---- Comparers --------------------------------------------------------------

int TqxWideStringByteComparer::Compare(const TqxWideString& a, const TqxWideString& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        // Memory order: the low byte decides before the high byte.
        const uint8_t lowA = uint8_t(a[i] & 0xFF), lowB = uint8_t(b[i] & 0xFF);
        // 0x0100 against 0x0002 compares 0x00 with 0x02, so the first sorts lower although its
        // value is higher. When the low bytes agree the high bytes must differ, because equal
        // units were skipped above.
        if (lowA != lowB)
            return lowA < lowB ? -1 : 1;
        return (a[i] >> 8) < (b[i] >> 8) ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int TqxBaseWideStringCompareStringComparer::Compare(const TqxWideString& a,
                                                    const TqxWideString& b) {
    // Empty strings sort before all others and are settled here, without the locale compare.
    if (a.empty() || b.empty()) {
        if (a.size() == b.size())
            return 0;
        return a.empty() ? -1 : 1;
    }
    return qxLCCompareString(viewOf(a), viewOf(b), bwscscLocale, bwscscFlags);
}

// ---- Transformers -----------------------------------------------------------

void TqxWideStringNullTransformer::Transform(const TqxWideString& aInput, TqxWideString& aOutput) {
    aOutput = aInput;
}

void TqxWideStringFoldStringTransformer::Transform(const TqxWideString& aInput,
                                                   TqxWideString& aOutput) {
    // foldString returns 0 for a failure, so an empty input is answered here; its folded length of
    // 0 would be taken for an error.
    if (aInput.empty()) {
        aOutput.clear();
        return;
    }
    if (aInput.size() > size_t(INT32_MAX) / 4) {
        errno = EINVAL;
        qxRaiseLastOSError(u"TqxWideStringFoldStringTransformer.Transform/FoldStringW/1");
    }
    const auto inputLength = static_cast<int32_t>(aInput.size());
    const int needed = foldString(wsfstFlags, aInput.data(), inputLength, nullptr, 0);
    if (needed == 0)
        qxRaiseLastOSError(u"TqxWideStringFoldStringTransformer.Transform/FoldStringW/1");
    // needed is not 0 here, so the buffer has room and the second call writes instead of
    // measuring. It returns the units written, and the buffer is cut to that length before it
    // becomes the output.
    TqxWideString buffer(size_t(needed) + 5);
    const int written = foldString(wsfstFlags, aInput.data(), inputLength, buffer.data(),
                                   static_cast<int32_t>(buffer.size()));
    if (written == 0)
        qxRaiseLastOSError(u"TqxWideStringFoldStringTransformer.Transform/FoldStringW/2");
    buffer.resize(size_t(written));
    aOutput = std::move(buffer);
}

TqxWideStringLocaleMappingTransformer::TqxWideStringLocaleMappingTransformer(uint32_t aLocale,
                                                                             uint32_t aFlags)
    : wslmtLocale(aLocale), wslmtFlags(aFlags) {
    // A sort key is a string of bytes, not text that a list could hold, so the flag is refused
    // when the transformer is built.
    if (aFlags & qxLCMAP_SORTKEY)
        throw EqxWideStringLocaleMappingTransformerException(
            qxeCapabilityNotSupported,
            u"LCMAP_SORTKEY is not supported by TqxWideStringLocaleMappingTransformer");
}

void TqxWideStringLocaleMappingTransformer::Transform(const TqxWideString& aInput,
                                                      TqxWideString& aOutput) {
    if (aInput.empty()) {
        aOutput.clear();
        return;
    }
    qxLCMapString(viewOf(aInput), wslmtLocale, wslmtFlags, aOutput);
}

void TqxWideStringTruncateTransformer::Transform(const TqxWideString& aInput,
                                                 TqxWideString& aOutput) {
    const size_t limit = wsttMaxLength > 0 ? size_t(wsttMaxLength) : 0;
    if (aInput.size() <= limit) {
        aOutput = aInput;
        return;
    }
    // A cut must not leave half a surrogate pair. With a limit of 3 and the units "a", "b",
    // 0xD83D, 0xDE00, the last unit kept would be the high surrogate 0xD83D, so only 2 units stay.
    // A limit of 0 skips the test, which would read before the start.
    size_t kept = limit;
    if (kept > 0 && aInput[kept - 1] >= 0xD800 && aInput[kept - 1] <= 0xDBFF)
        --kept;
    aOutput.assign(aInput.begin(), aInput.begin() + std::ptrdiff_t(kept));
}

void TqxWideStringTransformerHub::Transform(const TqxWideString& aInput, TqxWideString& aOutput) {
    // The two buffers change roles after each step, so a transformer gets the output of the one
    // before it and the order in wsthTransformers matters. From the second step on, next still
    // holds an older text, so a transformer must replace its output completely. With no
    // transformers the input is copied unchanged.
    TqxWideString current = aInput;
    TqxWideString next;
    for (const IqxWideStringTransformerRef& transformer : wsthTransformers) {
        transformer->Transform(current, next);
        std::swap(current, next);
    }
    aOutput = std::move(current);
}

// ---- TqxWideStrings ---------------------------------------------------------

TqxWideStrings::TqxWideStrings(IqxWideStringComparerRef aComparer,
                               IqxWideStringTransformerRef aTransformer)
    : wsComparer(std::move(aComparer)), wsTransformer(std::move(aTransformer)) {
    // A missing comparer or transformer is replaced by the byte comparer or the null transformer,
    // because CompareStrings and TransformString use the references without testing them.
    if (!wsComparer)
        wsComparer = TqxInterfacedObject::Create<TqxWideStringByteComparer>();
    if (!wsTransformer)
        wsTransformer = TqxInterfacedObject::Create<TqxWideStringNullTransformer>();
}

// Entries are added under the target's own rules: a sorted target orders them itself and may
// ignore or refuse duplicates, so indexes need not match this list's.
void TqxWideStrings::AssignTo(TStringList& aTarget) const {
    aTarget.Clear();
    for (int32_t i = 0; i < Count(); ++i)
        aTarget.AddObject(viewOf(wsGetString(i)), wsGetObject(i));
}

void TqxWideStrings::AssignTo(TqxWideStrings& aTarget) const {
    aTarget.Assign(*this);
}

void TqxWideStrings::Assign(const TqxWideStrings& aSource) {
    if (&aSource == this)
        return;
    // The bracket makes Clear and the additions one change. EndUpdate must run on an exception
    // too, or the count would stay up and later changes would go unannounced; entries added before
    // the exception remain.
    BeginUpdate();
    try {
        Clear();
        AddStrings(aSource);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqxWideStrings::Assign(const TStringList& aSource) {
    BeginUpdate();
    try {
        Clear();
        AddStrings(aSource, qxDefaultCodePageMarker);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqxWideStrings::DefineProperties(TqxWriter& aWriter, const TqxWideStrings* aAncestor) const {
    // With an ancestor the difference decides, so an empty list is still written, as an empty
    // text, when the ancestor has entries. Without one, an empty list writes nothing.
    const bool store = aAncestor ? !Equals(*aAncestor) : Count() > 0;
    if (!store)
        return;
    aWriter.WriteIdent(kWideStringsProperty);
    aWriter.WriteWideString(viewOf(GetText()));
}

void TqxWideStrings::ReadWideStringsProperty(TqxReader& aReader) {
    const TValueType type = aReader.NextValue();
    if (type != vaString && type != vaLString && type != vaUTF8String && type != vaWString)
        throw EReadError(qxSInvalidPropertyValue);
    SetText(arrayOf(aReader.ReadString()));
}

TqxWideString TqxWideStrings::GetText() const {
    return GetSeparatedText(kLineSeparator);
}

// Splits at NUL, LF, VT, FF, CR, U+2028 and U+2029, so it reads both plain text files and the form
// GetText writes. Two breaks in a row give an empty entry: "a", LF, LF, "b" becomes "a", "" and
// "b". A break at the very end adds no further entry.
void TqxWideStrings::SetText(const TqxWideString& aText) {
    BeginUpdate();
    try {
        Clear();
        size_t pos = 0;
        const size_t n = aText.size();
        while (pos < n) {
            const size_t start = pos;
            while (pos < n) {
                const char16_t c = aText[pos];
                if (c == 0 || (c >= 0x000A && c <= 0x000D) || c == kLineSeparator ||
                    c == kParagraphSeparator)
                    break;
                ++pos;
            }
            Add(TqxWideString(aText.begin() + std::ptrdiff_t(start),
                              aText.begin() + std::ptrdiff_t(pos)));
            if (pos < n) {
                // Takes CR LF as one break; stepping over CR alone would make LF start an empty
                // entry.
                if (aText[pos] == 0x000D && pos + 1 < n && aText[pos + 1] == 0x000A)
                    ++pos;
                ++pos;
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TqxWideStrings::CompareStrings(const TqxWideString& a, const TqxWideString& b) const {
    return wsComparer->Compare(a, b);
}

TqxWideString TqxWideStrings::TransformString(const TqxWideString& s) const {
    TqxWideString out;
    wsTransformer->Transform(s, out);
    return out;
}

// Appends through Insert, which TqxWideStringList refuses on a sorted list; that class therefore
// has an Add of its own that finds the place.
int32_t TqxWideStrings::Add(const TqxWideString& s) {
    const int32_t result = Count();
    Insert(result, s);
    return result;
}

int32_t TqxWideStrings::Add(std::u16string_view s) {
    return Add(arrayOf(s));
}

int32_t TqxWideStrings::Add(std::string_view s, uint16_t aCodePage) {
    TqxWideString wide;
    qxStringToWideString(s, resolveCodePage(aCodePage), wide);
    return Add(wide);
}

// The object goes to the index Add returned, since a sorted list may place the string anywhere.
// When a duplicate is ignored, that index is the existing entry's, and its object is replaced by
// aObject.
int32_t TqxWideStrings::AddObject(const TqxWideString& s, void* aObject) {
    const int32_t result = Add(s);
    wsPutObject(result, aObject);
    return result;
}

int32_t TqxWideStrings::AddObject(std::u16string_view s, void* aObject) {
    return AddObject(arrayOf(s), aObject);
}

int32_t TqxWideStrings::AddObject(std::string_view s, uint16_t aCodePage, void* aObject) {
    TqxWideString wide;
    qxStringToWideString(s, resolveCodePage(aCodePage), wide);
    return AddObject(wide, aObject);
}

void TqxWideStrings::Insert(int32_t aIndex, std::u16string_view s) {
    Insert(aIndex, arrayOf(s));
}

void TqxWideStrings::Insert(int32_t aIndex, std::string_view s, uint16_t aCodePage) {
    TqxWideString wide;
    qxStringToWideString(s, resolveCodePage(aCodePage), wide);
    Insert(aIndex, wide);
}

void TqxWideStrings::InsertObject(int32_t aIndex, const TqxWideString& s, void* aObject) {
    Insert(aIndex, s);
    wsPutObject(aIndex, aObject);
}

void TqxWideStrings::InsertObject(int32_t aIndex, std::u16string_view s, void* aObject) {
    InsertObject(aIndex, arrayOf(s), aObject);
}

void TqxWideStrings::InsertObject(int32_t aIndex, std::string_view s, uint16_t aCodePage,
                                  void* aObject) {
    TqxWideString wide;
    qxStringToWideString(s, resolveCodePage(aCodePage), wide);
    InsertObject(aIndex, wide, aObject);
}

// The code page goes unused, as a TStringList already holds UTF-16 text.
void TqxWideStrings::AddStrings(const TStringList& aStrings, uint16_t) {
    BeginUpdate();
    try {
        for (int32_t i = 0; i < aStrings.Count(); ++i)
            AddObject(arrayOf(aStrings.Strings(i)), aStrings.Objects(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqxWideStrings::AddStrings(const TqxWideStrings& aStrings) {
    // A list added to itself adds each of its strings once.
    const int32_t count = aStrings.Count();
    BeginUpdate();
    try {
        for (int32_t i = 0; i < count; ++i)
            AddObject(aStrings.wsGetString(i), aStrings.wsGetObject(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqxWideStrings::Exchange(int32_t aIndex1, int32_t aIndex2) {
    BeginUpdate();
    try {
        // The first entry is kept aside because its slot is overwritten before the second is
        // written. wsPutString may transform the strings again, which TqxWideStringList avoids by
        // swapping whole items.
        const TqxWideString string1 = wsGetString(aIndex1);
        void* object1 = wsGetObject(aIndex1);
        wsPutString(aIndex1, wsGetString(aIndex2));
        wsPutObject(aIndex1, wsGetObject(aIndex2));
        wsPutString(aIndex2, string1);
        wsPutObject(aIndex2, object1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// aNewIndex counts positions after the removal: in a, b, c, Move(0, 2) deletes a, leaving b, c,
// and inserts it at 2, giving b, c, a. String and object are read first because Delete discards
// them.
void TqxWideStrings::Move(int32_t aCurIndex, int32_t aNewIndex) {
    if (aCurIndex == aNewIndex)
        return;
    BeginUpdate();
    try {
        const TqxWideString s = wsGetString(aCurIndex);
        void* object = wsGetObject(aCurIndex);
        Delete(aCurIndex);
        InsertObject(aNewIndex, s, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TqxWideString TqxWideStrings::GetSeparatedText(const TqxWideString& aSeparators) const {
    TqxWideString out;
    const int32_t count = Count();
    for (int32_t i = 0; i < count; ++i) {
        const TqxWideString s = wsGetString(i);
        out.insert(out.end(), s.begin(), s.end());
        if (i + 1 < count)
            out.insert(out.end(), aSeparators.begin(), aSeparators.end());
    }
    return out;
}

TqxWideString TqxWideStrings::GetSeparatedText(char16_t aSeparator) const {
    return GetSeparatedText(TqxWideString{aSeparator});
}

int32_t TqxWideStrings::IndexOf(const TqxWideString& s) const {
    // Stored strings have been transformed, so the sought one must be as well: under a transformer
    // that truncates to 3 units, "abcd" finds the stored "abc".
    const TqxWideString wanted = TransformString(s);
    for (int32_t i = 0; i < Count(); ++i)
        if (CompareStrings(wsGetString(i), wanted) == 0)
            return i;
    return -1;
}

int32_t TqxWideStrings::IndexOf(std::u16string_view s) const {
    return IndexOf(arrayOf(s));
}

int32_t TqxWideStrings::IndexOfObject(const void* aObject) const {
    for (int32_t i = 0; i < Count(); ++i)
        if (wsGetObject(i) == aObject)
            return i;
    return -1;
}

// Equality is the comparer's, so under a locale comparer strings with different units may count as
// equal. Object pointers are not compared.
bool TqxWideStrings::Equals(const TqxWideStrings& aStrings) const {
    const int32_t count = Count();
    if (count != aStrings.Count())
        return false;
    for (int32_t i = 0; i < count; ++i)
        if (CompareStrings(wsGetString(i), aStrings.wsGetString(i)) != 0)
            return false;
    return true;
}

TqxWideString TqxWideStrings::wsGetName(int32_t aIndex) const {
    TqxWideString s = wsGetString(aIndex);
    const auto equals = std::find(s.begin(), s.end(), u'=');
    if (equals == s.end())
        return {};
    s.erase(equals, s.end());
    return s;
}

// Entries without "=" are passed over, so an index other than -1 leads to an entry that has one;
// wsGetValue relies on this.
int32_t TqxWideStrings::IndexOfName(const TqxWideString& aName) const {
    const TqxWideString wanted = TransformString(aName);
    for (int32_t i = 0; i < Count(); ++i) {
        const TqxWideString s = wsGetString(i);
        // The whole entry is searched for its "=", wherever it lies.
        const auto equals = std::find(s.begin(), s.end(), u'=');
        if (equals == s.end())
            continue;
        if (CompareStrings(TqxWideString(s.begin(), equals), wanted) == 0)
            return i;
    }
    return -1;
}

TqxWideString TqxWideStrings::wsGetValue(const TqxWideString& aName) const {
    const int32_t i = IndexOfName(aName);
    if (i < 0)
        return {};
    // After the entry's own "=": the name stored may differ in length from
    // aName when the transformer or the comparer does not keep lengths.
    const TqxWideString s = wsGetString(i);
    const auto equals = std::find(s.begin(), s.end(), u'=');
    // equals is not the end, because IndexOfName chose this entry for its "=". For "name=" the
    // range starts at the end and gives an empty value.
    return TqxWideString(equals + 1, s.end());
}

// An empty value deletes the entry, or does nothing when the name is absent. A replacement goes
// through wsPutString, which a sorted TqxWideStringList refuses.
void TqxWideStrings::wsSetValue(const TqxWideString& aName, const TqxWideString& aValue) {
    const int32_t i = IndexOfName(aName);
    if (aValue.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    TqxWideString entry = aName;
    entry.push_back(u'=');
    entry.insert(entry.end(), aValue.begin(), aValue.end());
    if (i < 0)
        Add(entry);
    else
        wsPutString(i, entry);
}

// SetUpdateState runs while the count is still 0, since Changing keeps silent at any other count.
// EndUpdate lowers the count first for the same reason. Each call must be paired with one
// EndUpdate.
void TqxWideStrings::BeginUpdate() {
    if (wsUpdateCount == 0)
        SetUpdateState(true);
    ++wsUpdateCount;
}

void TqxWideStrings::EndUpdate() {
    --wsUpdateCount;
    if (wsUpdateCount == 0)
        SetUpdateState(false);
}

// Reads from the current position to the end. A byte order mark outranks both parameters: FF FE 41
// 00 and FE FF 00 41 each give "A", and the mark is left out of the text. Without a mark,
// aForceUnicode means little-endian UTF-16; otherwise the bytes are converted from aCodePage.
void TqxWideStrings::LoadFromStream(TStream& aStream, bool aForceUnicode, uint16_t aCodePage) {
    const int64_t position = aStream.Position();
    const int64_t size = aStream.Size();
    const int64_t remaining = size > position ? size - position : 0;
    if (remaining > INT32_MAX)
        throw EReadError(qxSReadError);
    std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
    if (!bytes.empty())
        aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));

    TqxWideString text;
    const auto utf16 = [&](size_t aFrom, bool aBigEndian) {
        const size_t units = (bytes.size() - aFrom) / 2; // an odd last byte is ignored
        text.resize(units);
        for (size_t i = 0; i < units; ++i) {
            const uint8_t first = bytes[aFrom + 2 * i], second = bytes[aFrom + 2 * i + 1];
            text[i] =
                aBigEndian ? char16_t((first << 8) | second) : char16_t(first | (second << 8));
        }
    };
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        utf16(2, false);
    else if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        utf16(2, true);
    else if (aForceUnicode)
        utf16(0, false);
    else
        qxStringToWideString(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            resolveCodePage(aCodePage), text);

    // The list is first touched here, after reading and decoding, so an exception before this
    // point leaves its entries as they were.
    BeginUpdate();
    try {
        SetText(text);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqxWideStrings::SaveToStream(TStream& aStream, bool aUnicode, bool aWithBOM,
                                  uint16_t aCodePage) const {
    const TqxWideString text = GetText();
    // aWithBOM has no effect on this branch; a mark is written for UTF-16 output alone.
    if (!aUnicode) {
        TqxBytes bytes;
        qxWideStringToString(text, resolveCodePage(aCodePage), bytes);
        if (bytes.size() > size_t(INT32_MAX))
            throw EWriteError(qxSWriteError);
        if (!bytes.empty())
            aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return;
    }
    // Keeps the byte count within int32_t: at most 1073741822 units make 2147483644 bytes, plus 2
    // for the mark.
    if (text.size() > size_t(INT32_MAX - 2) / 2)
        throw EWriteError(qxSWriteError);
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    if (aWithBOM) {
        bytes.push_back(0xFF);
        bytes.push_back(0xFE);
    }
    for (char16_t c : text) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    if (!bytes.empty())
        aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TqxWideStrings::LoadFromFile(const std::u16string& aFileName, bool aForceUnicode,
                                  uint16_t aCodePage) {
    TqxMemoryStream content;
    try {
        // Others may read and write the file meanwhile.
        std::unique_ptr<TqxpFile> file = qxpLocalFileSystem().Open(
            qxUtf16ToUtf8(aFileName), {.access = TqxpAccess::Read,
                                       .share = TqxpShare::ReadWrite,
                                       .creation = TqxpCreation::OpenExisting});
        const uint64_t size = file->Size();
        if (size > uint64_t(INT32_MAX)) {
            errno = EFBIG;
            qxRaiseLastOSError(aFileName);
        }
        content.SetSize(int64_t(size));
        // Others may shorten the file after Size was asked, so fewer bytes can arrive; the stream
        // is cut to what was read.
        const size_t read = file->ReadAt(0, content.Memory(), size_t(size));
        content.SetSize(int64_t(read));
        file->Close();
    } catch (const EqxpFileError& e) {
        // An error without a code is reported as EIO, since an errno of 0 would stand for no
        // error.
        errno = e.Errno() != 0 ? e.Errno() : EIO;
        qxRaiseLastOSError(aFileName);
    }
    content.SetPosition(0);
    LoadFromStream(content, aForceUnicode, aCodePage);
}

void TqxWideStrings::SaveToFile(const std::u16string& aFileName, bool aUnicode, bool aWithBOM,
                                uint16_t aCodePage) const {
    // The text is encoded in memory before the file is opened, because CreateAlways empties an
    // existing file; a conversion that throws leaves the old content in place.
    TqxMemoryStream content;
    SaveToStream(content, aUnicode, aWithBOM, aCodePage);
    try {
        std::unique_ptr<TqxpFile> file = qxpLocalFileSystem().Open(
            qxUtf16ToUtf8(aFileName), {.access = TqxpAccess::Write,
                                       .share = TqxpShare::None,
                                       .creation = TqxpCreation::CreateAlways});
        if (content.Size() > 0)
            file->WriteAt(0, content.Memory(), size_t(content.Size()));
        file->Close();
    } catch (const EqxpFileError& e) {
        errno = e.Errno() != 0 ? e.Errno() : EIO;
        qxRaiseLastOSError(aFileName);
    }
}

// ---- TqxWideStringList ------------------------------------------------------

TqxWideStringList::TqxWideStringList(IqxWideStringComparerRef aComparer,
                                     IqxWideStringTransformerRef aTransformer)
    : TqxWideStrings(std::move(aComparer), std::move(aTransformer)) {}

TqxWideStringList::~TqxWideStringList() {
    wslOnChange = nullptr;
    wslOnChanging = nullptr;
    wslList.clear();
    wslCount = 0;
}

// Tests against wslCount and not the size of wslList, since slots behind the count exist but hold
// no entries.
void TqxWideStringList::CheckIndex(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= wslCount)
        throw EStringListError(qxSStringListIndexError, aIndex);
}

// wslList is sized to the capacity, so slots from wslCount on are spare. A capacity below the
// count cuts off the last entries, and wslCount is lowered with it to stay within the slots.
void TqxWideStringList::SetCapacity(int32_t aCapacity) {
    if (aCapacity < 0)
        throw EStringListError(qxSListCapacityError, aCapacity);
    if (aCapacity < wslCount)
        wslCount = aCapacity;
    wslList.resize(size_t(aCapacity));
    wslList.shrink_to_fit();
}

void TqxWideStringList::Grow() {
    const int32_t capacity = GetCapacity();
    // Starting at 0 the capacity goes 4, 8, 12, 28, 44, 60, 76, 95: by 4 up to 8, then by 16 up to
    // 64, then by a quarter.
    const int32_t delta = capacity > 64 ? capacity / 4 : (capacity > 8 ? 16 : 4);
    SetCapacity(capacity + delta);
}

TqxWideString TqxWideStringList::wsGetString(int32_t aIndex) const {
    return StringAt(aIndex);
}

// The reference points into the slot, so a later insertion, deletion or sort may change or
// invalidate it; wsGetString returns a copy instead.
const TqxWideString& TqxWideStringList::StringAt(int32_t aIndex) const {
    CheckIndex(aIndex);
    return wslList[size_t(aIndex)].wsiString;
}

void TqxWideStringList::wsPutString(int32_t aIndex, const TqxWideString& s) {
    if (wslSorted)
        raiseSortedListError();
    CheckIndex(aIndex);
    // Transformed before Changing, so an exception from the transformer leaves the entry as it was
    // and no notice without its counterpart.
    TqxWideString stored = TransformString(s);
    Changing();
    wslList[size_t(aIndex)].wsiString = std::move(stored);
    Changed();
}

void* TqxWideStringList::wsGetObject(int32_t aIndex) const {
    CheckIndex(aIndex);
    return wslList[size_t(aIndex)].wsiObject;
}

void TqxWideStringList::wsPutObject(int32_t aIndex, void* aObject) {
    CheckIndex(aIndex);
    Changing();
    wslList[size_t(aIndex)].wsiObject = aObject;
    Changed();
}

void TqxWideStringList::Clear() {
    if (wslCount == 0)
        return;
    Changing();
    wslList.clear();
    wslList.shrink_to_fit();
    wslCount = 0;
    Changed();
}

int32_t TqxWideStringList::Add(const TqxWideString& s) {
    int32_t result = wslCount;
    // Find sets result to a match or to the sorted place. In an unsorted list it stays at the
    // count and duplicates are not looked for. dupAccept inserts in front of the match found.
    if (wslSorted && Find(s, result)) {
        switch (wslDuplicates) {
        case dupIgnore:
            return result;
        case dupError:
            throw EStringListError(qxSDuplicateString);
        case dupAccept:
            break;
        }
    }
    InsertItem(result, TransformString(s));
    return result;
}

void TqxWideStringList::Insert(int32_t aIndex, const TqxWideString& s) {
    if (wslSorted)
        raiseSortedListError();
    if (aIndex < 0 || aIndex > wslCount)
        throw EStringListError(qxSStringListIndexError, aIndex);
    InsertItem(aIndex, TransformString(s));
}

// Expects a string already transformed and an index from 0 to wslCount. With 3 entries and aIndex
// 1, slots 1 and 2 move to 2 and 3, back to front so that none is overwritten before it has moved.
// Grow must come first, as the shift needs one spare slot.
void TqxWideStringList::InsertItem(int32_t aIndex, TqxWideString s) {
    Changing();
    if (wslCount == GetCapacity())
        Grow();
    // Shift the items behind the place up by one; the last slot is free.
    std::move_backward(wslList.begin() + aIndex, wslList.begin() + wslCount,
                       wslList.begin() + wslCount + 1);
    wslList[size_t(aIndex)] = TqxWideStringItem{std::move(s), nullptr};
    ++wslCount;
    Changed();
}

void TqxWideStringList::Delete(int32_t aIndex) {
    CheckIndex(aIndex);
    Changing();
    std::move(wslList.begin() + aIndex + 1, wslList.begin() + wslCount, wslList.begin() + aIndex);
    --wslCount;
    // When the last entry is deleted nothing is shifted, so this reset is what discards its string
    // and object pointer.
    wslList[size_t(wslCount)] = TqxWideStringItem{};
    Changed();
}

void TqxWideStringList::Exchange(int32_t aIndex1, int32_t aIndex2) {
    CheckIndex(aIndex1);
    CheckIndex(aIndex2);
    Changing();
    std::swap(wslList[size_t(aIndex1)], wslList[size_t(aIndex2)]);
    Changed();
}

int32_t TqxWideStringList::IndexOf(const TqxWideString& s) const {
    if (!wslSorted)
        return TqxWideStrings::IndexOf(s);
    int32_t index = -1;
    return Find(s, index) ? index : -1;
}

// Needs the entries in CompareStrings order. It stops at the first match it meets, which need not
// be the first of several equal entries: in b, b, b it returns index 1. Without a match aIndex is
// the place where s belongs, 0 in an empty list.
bool TqxWideStringList::Find(const TqxWideString& s, int32_t& aIndex) const {
    const TqxWideString wanted = TransformString(s);
    int32_t lo = 0;
    int32_t hi = wslCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareStrings(wslList[size_t(mid)].wsiString, wanted);
        if (c < 0) {
            lo = mid + 1;
        } else if (c > 0) {
            hi = mid - 1;
        } else {
            aIndex = mid;
            return true;
        }
    }
    aIndex = lo;
    return false;
}

void TqxWideStringList::QuickSort(int32_t aLow, int32_t aHigh) {
    // Hoare partitioning around the middle item; the smaller part is sorted
    // by recursion and the larger one by the loop, so the depth stays within
    // log2 of the count whatever the order of the input.
    while (aLow < aHigh) {
        int32_t i = aLow;
        int32_t j = aHigh;
        // A copy, because the swaps below may move the pivot's item to another slot while it is
        // still being compared against.
        const TqxWideString pivot = wslList[size_t(aLow + (aHigh - aLow) / 2)].wsiString;
        while (i <= j) {
            // The bounds hold even for a comparer that is not consistent.
            while (i < aHigh && CompareStrings(wslList[size_t(i)].wsiString, pivot) < 0)
                ++i;
            while (j > aLow && CompareStrings(wslList[size_t(j)].wsiString, pivot) > 0)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(wslList[size_t(i)], wslList[size_t(j)]);
                // Both indexes move on after a swap, even between equal items, so the loop also
                // ends when all entries are equal.
                ++i;
                --j;
            }
        }
        // Now [aLow, j] <= pivot <= [i, aHigh].
        if (j - aLow < aHigh - i) {
            QuickSort(aLow, j);
            aLow = i;
        } else {
            QuickSort(i, aHigh);
            aHigh = j;
        }
    }
}

void TqxWideStringList::Sort() {
    // A list marked sorted is taken to be in order and fewer than 2 entries need no sorting, so
    // neither case gives a notice.
    if (wslSorted || wslCount < 2)
        return;
    Changing();
    QuickSort(0, wslCount - 1);
    Changed();
}

void TqxWideStringList::SetSorted(bool aSorted) {
    if (aSorted == wslSorted)
        return;
    if (aSorted)
        Sort();
    // Must follow Sort, which returns at once when wslSorted is already set.
    wslSorted = aSorted;
}

void TqxWideStringList::Changed() {
    if (wsUpdateCount == 0 && wslOnChange)
        wslOnChange(*this);
}

void TqxWideStringList::Changing() {
    if (wsUpdateCount == 0 && wslOnChanging)
        wslOnChanging(*this);
}

// Gives one notice when the outermost bracket opens and one when it closes, whatever happens
// between: assigning 100 strings outside any other bracket calls each handler once.
void TqxWideStringList::SetUpdateState(bool aUpdating) {
    if (aUpdating)
        Changing();
    else
        Changed();
}
