/*
 * Converts field values between the engine's record layout and the buffers of the data set layer,
 * and maps field descriptors, field definitions and parameter types between the two type systems.
 * A registry holds one prototype object per engine type; lookups by engine or layer type pick the
 * prototype, which either hands out its own conversion routines or creates a mapper instance
 * carrying the field's units, padding or precision. A routine is a function pointer paired with
 * the mapper it runs on, so that mapper must outlive it. Registration must come before any lookup,
 * and unregistering leaves earlier routines of the prototypes without their object.
 */
#include "engine/db/qxdbConversion.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "engine/db/dataset/qxdsField.h"
#include "engine/db/qxdbBase.h"
#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/values/qxllBcd.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllGuidText.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"

namespace {

// ---- The registries ---------------------------------------------------------------

struct TRegistries {
    // Guards the class list and both tables. The lookups hold it just long enough to read one
    // pointer, so what they answer stays usable only until qxUnregisterVclFieldMappers destroys
    // the classes.
    std::mutex mutex;
    // The registered classes, owned; the two tables point into them.
    std::vector<std::unique_ptr<TqxBaseVclFieldMapper>> classes;
    // Both tables are indexed directly by the enumerator value. An entry left at nullptr means
    // that no class handles the type, and the lookups pass that nullptr on to their callers.
    std::array<const TqxBaseVclFieldMapper*, qxFieldTypeCount> byOrbelle{};
    std::array<const TqxBaseVclFieldMapper*, qxDataSetFieldTypeCount> byVcl{};
};

// The static is built on first use, which C++ makes thread-safe, so registration may run from
// another unit's static initialisation without depending on the order of the units.
TRegistries& registries() {
    static TRegistries r;
    return r;
}

// ---- Routine helpers --------------------------------------------------------------

template <class TSelf, void (*F)(const TSelf&, const void*, void*)>
void thunk(const TqxBaseVclFieldMapper& aSelf, const void* aFrom, void* aTo) {
    // The cast holds because bound() is the one place that pairs this thunk with an object, and it
    // accepts nothing but a TSelf. Pairing the code with a different mapper by hand would break
    // it.
    F(static_cast<const TSelf&>(aSelf), aFrom, aTo);
}

// Stores the address of aSelf without owning it. F is a template argument, so each routine gets a
// thunk with an address of its own; qxShortStringText relies on this to recognise a routine by its
// address.
template <class TSelf, void (*F)(const TSelf&, const void*, void*)>
TqxVclMapperMethod bound(const TSelf& aSelf) {
    return TqxVclMapperMethod{&thunk<TSelf, F>, &aSelf};
}

// A routine that needs nothing of its mapper.
template <void (*F)(const void*, void*)>
void plain(const TqxBaseVclFieldMapper&, const void* aFrom, void* aTo) {
    F(aFrom, aTo);
}

// The mapper is stored although the routine ignores it, so both kinds of routine are called the
// same way, with a valid object in Data.
template <void (*F)(const void*, void*)>
TqxVclMapperMethod boundPlain(const TqxBaseVclFieldMapper& aSelf) {
    return TqxVclMapperMethod{&plain<F>, &aSelf};
}

// Serves both directions where the two layouts are the same. The instantiation is also an
// identity: qxPlainCopySize recognises a raw copy by this function's address, so a field type
// moved to an equivalent routine of its own would no longer be reported as a plain copy.
template <size_t N>
void copyBytes(const void* aFrom, void* aTo) {
    std::memcpy(aTo, aFrom, N);
}

const uint8_t* bytesOf(const void* p) {
    return static_cast<const uint8_t*>(p);
}
uint8_t* bytesOf(void* p) {
    return static_cast<uint8_t*>(p);
}

// ---- Boolean, characters, floats, currency, GUID ------------------------------------

void booleanToVcl(const void* aFrom, void* aTo) {
    // The engine keeps a boolean in one byte and the layer in two. Any non-zero byte counts as
    // true and is widened to the full 0xFFFF, so 0x01 and 0xFF give the same layer value; the way
    // back writes 0xFF for any non-zero word.
    const uint16_t value = *bytesOf(aFrom) != 0 ? 0xFFFF : 0;
    std::memcpy(aTo, &value, 2);
}
void booleanToOrbelle(const void* aFrom, void* aTo) {
    uint16_t value;
    std::memcpy(&value, aFrom, 2);
    *bytesOf(aTo) = value != 0 ? 0xFF : 0;
}

void ansiCharToVcl(const void* aFrom, void* aTo) {
    // The layer sees a single character as a string of size 1, so it needs a terminating 0 that
    // the engine field does not have. The layer buffer must hold 2 bytes. The way back is
    // copyBytes<1>, which drops the 0 again.
    bytesOf(aTo)[0] = bytesOf(aFrom)[0];
    bytesOf(aTo)[1] = 0;
}
void wideCharToVcl(const void* aFrom, void* aTo) {
    std::memcpy(aTo, aFrom, 2);
    // The terminator is one whole UTF-16 unit, so the layer buffer needs 4 bytes for the 2 stored
    // ones.
    std::memset(bytesOf(aTo) + 2, 0, 2);
}

void singleToVcl(const void* aFrom, void* aTo) {
    float value;
    std::memcpy(&value, aFrom, 4);
    // Every float is exact as a double, so reading loses nothing.
    const double wide = value;
    std::memcpy(aTo, &wide, 8);
}
void singleToOrbelle(const void* aFrom, void* aTo) {
    double value;
    std::memcpy(&value, aFrom, 8);
    // Storing rounds to the nearest float, so a value may not come back as it was written: 0.1 is
    // read back as about 0.100000001.
    const float narrow = static_cast<float>(value);
    std::memcpy(aTo, &narrow, 4);
}

[[noreturn]] void bcdOverflow() {
    throw EqxBcdOverflow(qxeNumberOutOfRange, std::u16string_view(u"BCD overflow"));
}

void currencyToVcl(const void* aFrom, void* aTo) {
    int64_t units;
    std::memcpy(&units, aFrom, 8);
    // The stored integer counts ten-thousandths: 12345 becomes 1.2345. A double holds whole
    // numbers exactly only up to 2 to the 53rd, so larger counts may lose their last units here.
    const double value = static_cast<double>(units) / 10000.0;
    std::memcpy(aTo, &value, 8);
}
// The double x 10000 rounded to the nearest, ties to even; what has no
// 64-bit count of units (NaN, infinities, products beyond the range) is an
// overflow rather than an undefined conversion.
void currencyToOrbelle(const void* aFrom, void* aTo) {
    double value;
    std::memcpy(&value, aFrom, 8);
    // In the default rounding mode 1.2345 gives 12345, a product of 2.5 gives 2 and one of 3.5
    // gives 4. The range is checked on this rounded value, because that is what gets converted.
    const double scaled = std::nearbyint(value * 10000.0);
    // The bounds are not symmetric: -2^63 is a valid int64_t, while 2^63 is one past the largest,
    // hence >= at the top. The largest int64_t has no exact double, so it can't serve as the
    // limit. NaN needs the isfinite test, since it would pass both comparisons.
    if (!std::isfinite(scaled) || scaled < -9223372036854775808.0 ||
        scaled >= 9223372036854775808.0)
        bcdOverflow();
    const int64_t units = static_cast<int64_t>(scaled);
    std::memcpy(aTo, &units, 8);
}

// 32 hexadecimal digits, 4 hyphens and 2 braces. It matches the size of 38 that the GUID class
// reports to the layer; with the 0 the layer buffer takes 39 bytes.
constexpr size_t kGuidTextLength = 38;

void guidToVcl(const void* aFrom, void* aTo) {
    const std::string text = qxGuidToAnsiStr(qxBytesToGuid(bytesOf(aFrom)));
    // Caps the copy so that the 0 lands at index 38 at the latest, inside the 39 bytes, whatever
    // length the formatter returns.
    const size_t n = std::min(text.size(), kGuidTextLength);
    std::memcpy(aTo, text.data(), n);
    bytesOf(aTo)[n] = 0;
}
void guidToOrbelle(const void* aFrom, void* aTo) {
    const char* text = static_cast<const char*>(aFrom);
    size_t n = 0;
    // Reads one character more than a GUID text has. A text that is too long therefore reaches
    // qxStrToGuid with 39 characters instead of being cut to 38 that might look valid. A missing 0
    // can't run the loop further than that.
    while (n < kGuidTextLength + 1 && text[n] != 0)
        ++n;
    std::u16string wide;
    // The cast to uint8_t comes first because char may be signed: byte 0xE9 must become U+00E9,
    // not 0xFFE9.
    for (size_t i = 0; i < n; ++i)
        wide.push_back(char16_t(uint8_t(text[i])));
    qxGuidToBytes(qxStrToGuid(wide), bytesOf(aTo));
}

// Stands in the write slot of the record revision class, so an attempt to store such a field
// raises qxeFieldReadOnly and leaves the record untouched. TqxStaticVclFieldMapper::MapDescriptor
// also marks the field read-only for the layer.
void recRevToOrbelle(const void*, void*) {
    throw EqxDatabaseError::qxCreate(qxeFieldReadOnly, u"RecRev fields are read-only");
}

// ---- Strings -----------------------------------------------------------------------

// Blanks from aLength up to aWidth, then the 0.
template <class C>
void padAndTerminate(C* aTo, size_t aLength, size_t aWidth) {
    // With length 2 and width 5, "ab" becomes "ab", three blanks and a 0 at index 5. A width of 0
    // adds no blanks and only terminates the text at aLength. The buffer must hold the larger of
    // the two plus one unit.
    for (size_t i = aLength; i < aWidth; ++i)
        aTo[i] = C(' ');
    aTo[std::max(aLength, aWidth)] = 0;
}

template <class C>
size_t lengthWithoutTrailingBlanks(const C* aText, size_t aLength) {
    // A text of blanks only comes out with length 0, so a padded field can't tell it from an empty
    // one.
    while (aLength > 0 && aText[aLength - 1] == C(' '))
        --aLength;
    return aLength;
}

// The length of a 0-terminated text, at most aMax.
template <class C>
size_t boundedLength(const C* aText, size_t aMax) {
    // The limit is tested before the unit is read, so a text that fills its buffer without a 0 is
    // not read past the end.
    size_t n = 0;
    while (n < aMax && aText[n] != 0)
        ++n;
    return n;
}

// A short string's characters: its length byte cut to the field's units.
size_t shortStringLength(const uint8_t* aField, int32_t aUnits) {
    // The length byte comes from the record and may exceed the field: 200 in a field of 20 units
    // gives 20. Negative units count as 0.
    return std::min<size_t>(aField[0], size_t(std::max(aUnits, 0)));
}

// The text to store from a layer buffer: at most aUnits characters (the
// buffer holds aUnits and a 0), trailing blanks removed when padded.
template <class C>
size_t vclLength(const C* aFrom, int32_t aUnits, bool aPadded) {
    const size_t n = boundedLength(aFrom, size_t(std::max(aUnits, 0)));
    return aPadded ? lengthWithoutTrailingBlanks(aFrom, n) : n;
}

// Asked again for each conversion rather than kept in the mapper, so the result follows the thread
// that does the conversion and its current locale.
uint16_t threadCodePage() {
    return uint16_t(qxThreadLocaleCodePage());
}

// The code page functions report failure by a result code, so errno is set here to give
// qxRaiseLastOSError an error to raise. The action text names the class and the routine. Since
// this never returns, the switch in translateToOrbelle needs no return after its default case.
[[noreturn]] void translationFailed(const TqxBaseStringVclFieldMapper& aSelf, bool aPadded) {
    errno = EILSEQ;
    std::u16string action = aSelf.MapperClassName();
    action += aPadded ? u".MapVclDataToOrbelleTranslatePadded" : u".MapVclDataToOrbelleTranslate";
    qxRaiseLastOSError(action);
}

[[noreturn]] void translationFailedToVcl(const TqxBaseStringVclFieldMapper& aSelf) {
    errno = EILSEQ;
    qxRaiseLastOSError(std::u16string(aSelf.MapperClassName()) + u".MapOrbelleDataToVclTranslate");
}

// The thread's code page is the field's storage code page and one of one
// byte a character: a translation either way gives the same bytes.
bool storedAsShown(const TqxBaseStringVclFieldMapper& aSelf) {
    // The storage code page is resolved before the comparison, so a symbolic value for a default
    // page matches the real page it stands for. The single-byte condition matters to the callers,
    // which cut and trim the text by bytes and could split a multi-byte character.
    const uint16_t codePage = threadCodePage();
    return qxResolveCodePage(aSelf.bsvfmStorageCodepage) == codePage &&
           qxIsSingleByteCodePage(codePage);
}

// Stored bytes in the storage code page -> the thread's code page, at most
// aRoom bytes into aTo; answers the count.
size_t translateToVcl(const TqxBaseStringVclFieldMapper& aSelf, const uint8_t* aStored,
                      size_t aCount, uint8_t* aTo, size_t aRoom) {
    // Skips the way through UTF-16 and copies the bytes as they are. Bytes that the code page
    // leaves undefined then pass through instead of raising an error.
    if (storedAsShown(aSelf)) {
        const size_t n = std::min(aCount, aRoom);
        std::memcpy(aTo, aStored, n);
        return n;
    }
    // A short string's text fits the stack; a longer one takes the heap.
    std::array<char16_t, 256> local;
    std::u16string heap;
    std::span<char16_t> wide(local.data(), aCount);
    // The wide buffer gets one unit of room per stored byte. Up to 256 bytes use the local array;
    // for more, the span is pointed at the heap string before anything is written through it.
    if (aCount > local.size()) {
        heap.resize(aCount);
        wide = std::span<char16_t>(heap.data(), aCount);
    }
    size_t written = 0;
    if (qxCodePageToWide(aSelf.bsvfmStorageCodepage, aStored, aCount, wide.data(), wide.size(),
                         written) != qxcrDone)
        translationFailedToVcl(aSelf);
    size_t out = 0;
    const TqxCodePageResult r =
        qxWideToCodePage(threadCodePage(), wide.data(), written, aTo, aRoom, out);
    // Reading cuts a text that grew in translation, where storing raises an error. One UTF-16 unit
    // is dropped per turn until the rest fits: with room for 3 bytes and two characters of 2 bytes
    // each, the second attempt keeps one character and answers 2. If not even one fits, the text
    // is shown empty.
    if (r == qxcrInsufficientRoom) {
        // Shown cut to the field: keep the whole characters that fit.
        for (size_t n = written; n > 0; --n)
            if (qxWideToCodePage(threadCodePage(), wide.data(), n, aTo, aRoom, out) == qxcrDone)
                return out;
        return 0;
    }
    if (r != qxcrDone)
        translationFailedToVcl(aSelf);
    return out;
}

// A layer text in the thread's code page -> the storage code page, at most
// aUnits bytes into aTo; answers the count.
size_t translateToOrbelle(const TqxBaseStringVclFieldMapper& aSelf, const uint8_t* aText,
                          size_t aCount, bool aPadded, uint8_t* aTo, size_t aUnits) {
    // An empty text needs no conversion. This also covers a field without units, for which
    // vclReadLimit allows no characters, so aUnits is not used in that case.
    if (aCount == 0)
        return 0;
    if (storedAsShown(aSelf)) {
        const size_t n = aPadded ? lengthWithoutTrailingBlanks(aText, aCount) : aCount;
        // A text too long for the field is refused rather than cut, so no characters are lost
        // silently on the way into the record.
        if (n > aUnits)
            throw EqxDatabaseError::qxCreate(
                u"Insufficient field size after translation into storage codepage");
        std::memcpy(aTo, aText, n);
        return n;
    }
    std::u16string wide(aCount, u'\0');
    size_t written = 0;
    if (qxCodePageToWide(threadCodePage(), aText, aCount, wide.data(), wide.size(), written) !=
        qxcrDone)
        translationFailed(aSelf, aPadded);
    // The blanks go before the text is translated, so padding the layer added does not count
    // against aUnits.
    if (aPadded)
        written = lengthWithoutTrailingBlanks(wide.data(), written);
    size_t out = 0;
    // aTo may already hold part of the text when this fails. The callers write the length byte or
    // the terminator only after a successful return, so after an exception the field's content
    // must not be taken as a valid new value.
    switch (qxWideToCodePage(aSelf.bsvfmStorageCodepage, wide.data(), written, aTo, aUnits, out)) {
    case qxcrDone:
        return out;
    case qxcrInsufficientRoom:
        throw EqxDatabaseError::qxCreate(
            u"Insufficient field size after translation into storage codepage");
    default:
        translationFailed(aSelf, aPadded);
    }
}

// The most bytes a layer text is read with before translation: a short
// string holds 256, a null string 65536, and the layer's buffer no more than
// the field's units (and its 0).
size_t vclReadLimit(const TqxBaseStringVclFieldMapper& aSelf) {
    const size_t limit = aSelf.OrbelleFieldType() == qxtShortString ? 256 : 65536;
    // The smaller limit wins: a short string of 20 units is read for at most 20 bytes, and a null
    // string of 100000 units for at most 65536. Negative units give 0.
    return std::min(limit, size_t(std::max(aSelf.vsvfmUnits, 0)));
}

// Short strings.
void shortToVcl(const TqxBaseStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
                bool aPadded, bool aTranslate) {
    const uint8_t* field = bytesOf(aFrom);
    uint8_t* to = bytesOf(aTo);
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    // The text starts at field + 1, after the length byte. The count is already cut to the units,
    // so the layer buffer needs units + 1 bytes in either branch.
    size_t n = shortStringLength(field, aSelf.vsvfmUnits);
    if (aTranslate)
        n = translateToVcl(aSelf, field + 1, n, to, units);
    else
        std::memcpy(to, field + 1, n);
    // The padding is capped at the units, because a wider one would put blanks and the 0 beyond
    // the layer buffer. Unpadded texts pass width 0 and are only terminated.
    padAndTerminate(to, n, aPadded ? std::min<size_t>(aSelf.bpvfmPadding, units) : 0);
}
void shortToOrbelle(const TqxBaseStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
                    bool aPadded, bool aTranslate) {
    const uint8_t* text = bytesOf(aFrom);
    uint8_t* field = bytesOf(aTo);
    size_t n;
    if (aTranslate) {
        const size_t count = boundedLength(text, vclReadLimit(aSelf));
        // The destination starts after the length byte, which is written once the translated
        // length is known; translation may change the number of bytes.
        n = translateToOrbelle(aSelf, text, count, aPadded, field + 1, size_t(aSelf.vsvfmUnits));
    } else {
        n = vclLength(text, aSelf.vsvfmUnits, aPadded);
        std::memcpy(field + 1, text, n);
    }
    // One byte holds lengths up to 255, so this form relies on fields of no more than 255 units.
    field[0] = uint8_t(n);
    // Nothing of a longer text written before stays after this one.
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    // With 10 units and "abc", byte 0 holds 3, bytes 1 to 3 the text, and the 7 bytes 4 to 10 are
    // cleared. Equal texts therefore leave equal bytes in the record, whatever was stored before.
    if (n < units)
        std::memset(field + 1 + n, 0, units - n);
}

// Null strings.
void nullToVcl(const TqxBaseStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
               bool aPadded, bool aTranslate) {
    const uint8_t* field = bytesOf(aFrom);
    uint8_t* to = bytesOf(aTo);
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    // A stored text that fills all its units needs no 0 to be found: the search stops at the
    // units. The layer's copy gets its 0 from padAndTerminate.
    size_t n = boundedLength(field, units);
    if (aTranslate)
        n = translateToVcl(aSelf, field, n, to, units);
    else
        std::memcpy(to, field, n);
    padAndTerminate(to, n, aPadded ? std::min<size_t>(aSelf.bpvfmPadding, units) : 0);
}
void nullToOrbelle(const TqxBaseStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
                   bool aPadded, bool aTranslate) {
    const uint8_t* text = bytesOf(aFrom);
    uint8_t* field = bytesOf(aTo);
    size_t n;
    if (aTranslate) {
        const size_t count = boundedLength(text, vclReadLimit(aSelf));
        n = translateToOrbelle(aSelf, text, count, aPadded, field, size_t(aSelf.vsvfmUnits));
    } else {
        n = vclLength(text, aSelf.vsvfmUnits, aPadded);
        std::memcpy(field, text, n);
    }
    // The 0 and nothing of a longer text written before after it.
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    // The stored field is units + 1 bytes long. With 10 units and a text of 3, the 8 bytes from 3
    // to 10 are cleared; with a full text of 10 only the 0 at index 10 is written.
    std::memset(field + n, 0, std::max(units, n) + 1 - n);
}

// The eight routines of a string class from its two converters: plain,
// padded, translating and translating padded; a translating routine falls
// back to the plain one while the bound field does not transliterate.
template <void (*ToVcl)(const TqxBaseStringVclFieldMapper&, const void*, void*, bool, bool),
          void (*ToOrbelle)(const TqxBaseStringVclFieldMapper&, const void*, void*, bool, bool)>
struct TStringRoutines {
    static void toVcl(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        ToVcl(s, f, t, false, false);
    }
    static void toOrbelle(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        ToOrbelle(s, f, t, false, false);
    }
    static void toVclPadded(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        ToVcl(s, f, t, true, false);
    }
    static void toOrbellePadded(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        ToOrbelle(s, f, t, true, false);
    }
    static void toVclTranslate(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        // The fallback is decided at each call, not when the routine is bound, so switching the
        // field's transliteration on or off takes effect on the next value without a new mapper.
        ToVcl(s, f, t, false, s.Translates());
    }
    static void toOrbelleTranslate(const TqxBaseStringVclFieldMapper& s, const void* f, void* t) {
        ToOrbelle(s, f, t, false, s.Translates());
    }
    static void toVclTranslatePadded(const TqxBaseStringVclFieldMapper& s, const void* f,
                                     void* t) {
        ToVcl(s, f, t, true, s.Translates());
    }
    static void toOrbelleTranslatePadded(const TqxBaseStringVclFieldMapper& s, const void* f,
                                         void* t) {
        ToOrbelle(s, f, t, true, s.Translates());
    }
};
using TShortRoutines = TStringRoutines<shortToVcl, shortToOrbelle>;
using TNullRoutines = TStringRoutines<nullToVcl, nullToOrbelle>;

// Wide strings: up to the 0 or the field's units, then the 0.
void wideToVclImpl(const TqxWideStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
                   bool aPadded) {
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    std::u16string text(units, u'\0');
    // Works on an aligned copy, since the field may lie at an odd address in the record where
    // direct access to UTF-16 units is not allowed. All units are read, even those after the 0, so
    // the source must span the full width.
    std::memcpy(text.data(), aFrom, units * 2);
    const size_t n = boundedLength(text.data(), units);
    text.resize(n);
    std::u16string out(text);
    const size_t width = aPadded ? std::min<size_t>(aSelf.bpvfmPadding, units) : 0;
    // Only the text, its blanks and the 0 are written. With 10 units, a text of 3 and no padding,
    // that is 4 units or 8 bytes, and the rest of the layer buffer keeps its old content.
    out.resize(std::max(n, width) + 1);
    padAndTerminate(out.data(), n, width);
    std::memcpy(aTo, out.data(), out.size() * 2);
}
void wideToOrbelleImpl(const TqxWideStringVclFieldMapper& aSelf, const void* aFrom, void* aTo,
                       bool aPadded) {
    const size_t units = size_t(std::max(aSelf.vsvfmUnits, 0));
    std::u16string text(units, u'\0');
    // The layer buffer is read over its full width of units * 2 bytes, even for a short text, so
    // it must be that large.
    std::memcpy(text.data(), aFrom, units * 2);
    const size_t n = vclLength(text.data(), aSelf.vsvfmUnits, aPadded);
    // The 0 and nothing of a longer text written before after it.
    text.resize(std::max(n, units) + 1);
    // Unlike the way to the layer, this always writes the whole field: with 10 units, 11 UTF-16
    // units or 22 bytes, with zeros after the text.
    std::fill(text.begin() + std::ptrdiff_t(n), text.end(), u'\0');
    std::memcpy(aTo, text.data(), text.size() * 2);
}
void wideToVcl(const TqxWideStringVclFieldMapper& s, const void* f, void* t) {
    wideToVclImpl(s, f, t, false);
}
void wideToVclPadded(const TqxWideStringVclFieldMapper& s, const void* f, void* t) {
    wideToVclImpl(s, f, t, true);
}
void wideToOrbelle(const TqxWideStringVclFieldMapper& s, const void* f, void* t) {
    wideToOrbelleImpl(s, f, t, false);
}
void wideToOrbellePadded(const TqxWideStringVclFieldMapper& s, const void* f, void* t) {
    wideToOrbelleImpl(s, f, t, true);
}

void byteArrayCopy(const TqxByteArrayVclFieldMapper& aSelf, const void* aFrom, void* aTo) {
    // No terminator and no length is kept, so both buffers must hold exactly the field's units.
    // One routine serves both directions.
    std::memcpy(aTo, aFrom, size_t(std::max(aSelf.vsvfmUnits, 0)));
}

// ---- BCD ----------------------------------------------------------------------------

void bcdToVcl(const TqxBcdVclFieldMapper&, const void* aFrom, void* aTo) {
    int64_t units;
    std::memcpy(&units, aFrom, 8);
    TBcd bcd;
    // The record holds a count of ten-thousandths, like a currency field: 12345 becomes the BCD
    // value 1.2345. The 32 and 4 are the precision and the decimals passed for the result.
    CurrToBcd(units, bcd, 32, 4);
    std::memcpy(aTo, &bcd, sizeof bcd);
}

// The value cut to the places and checked against the digits.
TBcd normalized(const void* aFrom, int32_t aPrecision, int32_t aDecimals) {
    TBcd source;
    std::memcpy(&source, aFrom, sizeof source);
    TBcd target;
    qxBcdToFmtBcdBufferChecked(source, target, aPrecision, aDecimals, qxBcdTrailingDigitsLost);
    return target;
}

void bcdToOrbelle(const TqxBcdVclFieldMapper& aSelf, const void* aFrom, void* aTo) {
    TBcd value;
    // SetShape clears the flag for 20 digits with 4 decimals, the full shape of the stored form,
    // so such values go straight to BcdToCurr. Any other shape is first cut and checked, so that
    // digits the field does not declare are not stored.
    if (aSelf.bcdfmNeedNormalize)
        value = normalized(aFrom, aSelf.bcdfmPrecision, aSelf.bcdfmDecimals);
    else
        std::memcpy(&value, aFrom, sizeof value);
    int64_t units;
    // A value can satisfy the declared digits and still exceed the 64-bit count, so this check is
    // needed after normalising as well.
    if (!BcdToCurr(value, units))
        bcdOverflow();
    std::memcpy(aTo, &units, 8);
}

void fmtBcdToVcl(const TqxFmtBcdVclFieldMapper& aSelf, const void* aFrom, void* aTo) {
    TBcd bcd;
    // Takes only as many bytes as the field occupies, and never more than a TBcd, so the
    // neighbouring fields of the record are not read.
    std::memcpy(&bcd, aFrom, std::min<size_t>(size_t(aSelf.fbfmLength), sizeof bcd));
    std::memcpy(aTo, &bcd, sizeof bcd);
}

void fmtBcdToOrbelle(const TqxFmtBcdVclFieldMapper& aSelf, const void* aFrom, void* aTo) {
    // Normalised on every write, in contrast to bcdToOrbelle, and before anything is copied: a
    // value that fails the check raises while the field still has its old content.
    const TBcd value = normalized(aFrom, aSelf.fbfmPrecision, aSelf.fbfmDecimals);
    std::memcpy(aTo, &value, std::min<size_t>(size_t(aSelf.fbfmLength), sizeof value));
}

// ---- Registration --------------------------------------------------------------------

template <class T>
const T* addClass(TRegistries& r) {
    // The caller must hold the registry's mutex. Each class lives in its own heap block, so the
    // pointer returned stays valid while the vector grows.
    r.classes.push_back(std::make_unique<T>());
    return static_cast<const T*>(r.classes.back().get());
}

} // namespace

// ---- The static classes ---------------------------------------------------------------

#define QX_STATIC(Name, Engine, Vcl, Size, ToVcl, ToOrbelle)                                        \
    TqxFieldType Name::OrbelleFieldType() const { return Engine; }                                 \
    TFieldType Name::VclFieldType() const { return Vcl; }                                          \
    uint16_t Name::VclFieldSize() const { return Size; }                                           \
    TqxVclMapperMethod Name::MapOrbelleDataToVcl() const { return boundPlain<ToVcl>(*this); }      \
    TqxVclMapperMethod Name::MapVclDataToOrbelle() const { return boundPlain<ToOrbelle>(*this); }

// Each row gives the engine type, the layer type and size, then the routines to the layer and to
// the engine. Rows with copyBytes have the same layout on both sides, and the number is the
// field's byte count. Several engine types share one layer type: Single and Double both show as
// ftFloat, so the layer type alone does not lead back to the engine type.
QX_STATIC(TqxBooleanVclFieldMapper, qxtBoolean, ftBoolean, 0, booleanToVcl, booleanToOrbelle)
QX_STATIC(TqxAnsiCharVclFieldMapper, qxtChar, ftString, 1, ansiCharToVcl, copyBytes<1>)
QX_STATIC(TqxWideCharVclFieldMapper, qxtWideChar, ftWideString, 1, wideCharToVcl, copyBytes<2>)
QX_STATIC(TqxByte8VclFieldMapper, qxtByte, ftByte, 0, copyBytes<1>, copyBytes<1>)
QX_STATIC(TqxWord16VclFieldMapper, qxtWord16, ftWord, 0, copyBytes<2>, copyBytes<2>)
QX_STATIC(TqxWord32VclFieldMapper, qxtWord32, ftLongWord, 0, copyBytes<4>, copyBytes<4>)
QX_STATIC(TqxAutoIncVclFieldMapper, qxtAutoInc, ftAutoInc, 0, copyBytes<4>, copyBytes<4>)
QX_STATIC(TqxRecRevVclFieldMapper, qxtRecRev, ftLongWord, 0, copyBytes<4>, recRevToOrbelle)
QX_STATIC(TqxInt8VclFieldMapper, qxtInt8, ftShortint, 0, copyBytes<1>, copyBytes<1>)
QX_STATIC(TqxInt16VclFieldMapper, qxtInt16, ftSmallint, 0, copyBytes<2>, copyBytes<2>)
QX_STATIC(TqxInt32VclFieldMapper, qxtInt32, ftInteger, 0, copyBytes<4>, copyBytes<4>)
QX_STATIC(TqxInt64VclFieldMapper, qxtInt64, ftLargeint, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxBaseBlobVclFieldMapper, qxtBlob, ftBlob, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxBlobVclFieldMapper, qxtBlob, ftBlob, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxMemoVclFieldMapper, qxtBlobMemo, ftMemo, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxWideMemoVclFieldMapper, qxtBlobWideMemo, ftWideMemo, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxGraphicVclFieldMapper, qxtBlobGraphic, ftGraphic, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxSingleVclFieldMapper, qxtSingle, ftFloat, 0, singleToVcl, singleToOrbelle)
QX_STATIC(TqxDoubleVclFieldMapper, qxtDouble, ftFloat, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxExtendedVclFieldMapper, qxtExtended, ftExtended, 0, copyBytes<10>, copyBytes<10>)
QX_STATIC(TqxCurrencyVclFieldMapper, qxtCurrency, ftCurrency, 0, currencyToVcl, currencyToOrbelle)
QX_STATIC(TqxGuidVclFieldMapper, qxtGuid, ftGuid, 38, guidToVcl, guidToOrbelle)
QX_STATIC(TqxDateVclFieldMapper, qxtDate, ftDate, 0, copyBytes<4>, copyBytes<4>)
QX_STATIC(TqxTimeVclFieldMapper, qxtTime, ftTime, 0, copyBytes<4>, copyBytes<4>)
QX_STATIC(TqxDateTimeVclFieldMapper, qxtDateTime, ftDateTime, 0, copyBytes<8>, copyBytes<8>)
QX_STATIC(TqxIntervalVclFieldMapper, qxtInterval, ftDateTime, 0, copyBytes<8>, copyBytes<8>)

#undef QX_STATIC

// ---- The base and the three families ------------------------------------------------------

namespace {

// The attributes every class starts from.
void baseAttributes(const TqxFieldDescriptor& aFieldDescriptor, TFieldType& aFieldType,
                    uint16_t& aSize, TqxFieldAttributes& aAttributes) {
    // Resets all three results first, so the MapDescriptor methods must call this before they set
    // anything. A type without a class keeps ftUnknown and size 0.
    aFieldType = ftUnknown;
    aSize = 0;
    aAttributes = {};
    // A field closed to clients still appears in the layer, but hidden and read-only.
    // GetMapperForDescriptor matches this by handing out no routines for it.
    if (aFieldDescriptor.NoClientAccess()) {
        aAttributes.Include(faHiddenCol);
        aAttributes.Include(faReadonly);
    }
    if (aFieldDescriptor.Required())
        aAttributes.Include(faRequired);
}

} // namespace

TqxFieldDescriptor* TqxBaseVclFieldMapper::AddDescriptor(TqxFieldsDescriptor& aFieldsDescriptor,
                                                         const TqxFieldDef& aFieldDef) const {
    // Size goes in the first number's place and Precision in the second.
    // TqxInstantiatedVclFieldMapper passes them the other way round.
    return aFieldsDescriptor.AddField(aFieldDef.Name, u"", OrbelleFieldType(), aFieldDef.Size,
                                      aFieldDef.Precision, aFieldDef.Required());
}

void TqxBaseVclFieldMapper::MapParamTypeAndSize(int32_t, TqxFieldType& aType,
                                                int32_t& aSize) const {
    aType = OrbelleFieldType();
    int32_t units = 0, decimals = 0, length = 0;
    bool required = false;
    // SetupField derives the byte length from the type, and that length is the parameter's size.
    // The size the caller passed is ignored, since these types have a fixed length.
    TqxFieldDescriptor::SetupField(aType, units, decimals, required, length);
    aSize = length;
}

// Does nothing by default. The string classes override it, because their translation depends on a
// setting of the bound field.
void TqxBaseVclFieldMapper::Bind(TqxField*) {}

void TqxStaticVclFieldMapper::MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor,
                                            TFieldType& aFieldType, uint16_t& aSize,
                                            TqxFieldAttributes& aAttributes) const {
    baseAttributes(aFieldDescriptor, aFieldType, aSize, aAttributes);
    aFieldType = VclFieldType();
    aSize = VclFieldSize();
    // The record revision shares its layer type with an ordinary 32-bit word, so this attribute is
    // what tells the layer not to write it.
    if (OrbelleFieldType() == qxtRecRev)
        aAttributes.Include(faReadonly);
}

std::unique_ptr<TqxBaseVclFieldMapper> TqxStaticVclFieldMapper::CreateMapper(
    const TqxFieldDescriptor&, TqxVclMapperMethod& aOrbelleToVcl,
    TqxVclMapperMethod& aVclToOrbelle) const {
    // The routines point at the registered class itself, since a static class has nothing to
    // remember per field. The nullptr returned therefore does not mean failure: the caller finds
    // its result in the two methods.
    aOrbelleToVcl = MapOrbelleDataToVcl();
    aVclToOrbelle = MapVclDataToOrbelle();
    return nullptr;
}

void TqxInstantiatedVclFieldMapper::MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor,
                                                  TFieldType& aFieldType, uint16_t& aSize,
                                                  TqxFieldAttributes& aAttributes) const {
    baseAttributes(aFieldDescriptor, aFieldType, aSize, aAttributes);
    aFieldType = VclFieldType();
    aSize = VclFieldSize();
}

std::unique_ptr<TqxBaseVclFieldMapper> TqxInstantiatedVclFieldMapper::CreateMapper(
    const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
    TqxVclMapperMethod& aVclToOrbelle) const {
    // The routines are taken from the new instance, not from the registered class, because they
    // read its precision and decimals. The caller must keep the returned mapper for as long as it
    // uses them; moving the unique_ptr does not move the object.
    std::unique_ptr<TqxInstantiatedVclFieldMapper> mapper = Create(aFieldDescriptor);
    aOrbelleToVcl = mapper->MapOrbelleDataToVcl();
    aVclToOrbelle = mapper->MapVclDataToOrbelle();
    return mapper;
}

TqxFieldDescriptor* TqxInstantiatedVclFieldMapper::AddDescriptor(
    TqxFieldsDescriptor& aFieldsDescriptor, const TqxFieldDef& aFieldDef) const {
    // For these types the units hold the precision, as the Create methods read them back. A
    // definition with Precision 10 and Size 2 becomes a field of 10 digits with 2 decimals.
    return aFieldsDescriptor.AddField(aFieldDef.Name, u"", OrbelleFieldType(), aFieldDef.Precision,
                                      aFieldDef.Size, aFieldDef.Required());
}

void TqxVariableSizeVclFieldMapper::MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor,
                                                  TFieldType& aFieldType, uint16_t& aSize,
                                                  TqxFieldAttributes& aAttributes) const {
    baseAttributes(aFieldDescriptor, aFieldType, aSize, aAttributes);
    aFieldType = VclFieldType();
    // The layer's size has 16 bits: 70000 units are reported as 65535, where a plain cast would
    // wrap to 4464. The routines use the mapper's own unit count and are not affected by this.
    aSize = uint16_t(std::clamp(aFieldDescriptor.Units(), 0, 0xFFFF));
}

std::unique_ptr<TqxBaseVclFieldMapper> TqxVariableSizeVclFieldMapper::CreateMapper(
    const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aOrbelleToVcl,
    TqxVclMapperMethod& aVclToOrbelle) const {
    // The order matters. Create stores the units, the plain routines are set as defaults, and
    // Setup runs last because it may replace them with padded or translating ones.
    std::unique_ptr<TqxVariableSizeVclFieldMapper> mapper = Create(aFieldDescriptor.Units());
    aOrbelleToVcl = mapper->MapOrbelleDataToVcl();
    aVclToOrbelle = mapper->MapVclDataToOrbelle();
    mapper->Setup(aFieldDescriptor, aOrbelleToVcl, aVclToOrbelle);
    return mapper;
}

void TqxVariableSizeVclFieldMapper::MapParamTypeAndSize(int32_t aParamSize, TqxFieldType& aType,
                                                        int32_t& aSize) const {
    aType = OrbelleFieldType();
    // Here the parameter's size does count: it is turned into units, and SetupField turns the
    // units into the byte length of the engine's form.
    int32_t units = VclSizeToUnits(aParamSize), decimals = 0, length = 0;
    bool required = false;
    TqxFieldDescriptor::SetupField(aType, units, decimals, required, length);
    aSize = length;
}

// A hook for the derived classes. Left as it is, the plain routines chosen in CreateMapper stay in
// place.
void TqxVariableSizeVclFieldMapper::Setup(const TqxFieldDescriptor&, TqxVclMapperMethod&,
                                          TqxVclMapperMethod&) {}

TqxFieldDescriptor* TqxBasePaddingVclFieldMapper::AddDescriptor(
    TqxFieldsDescriptor& aFieldsDescriptor, const TqxFieldDef& aFieldDef) const {
    TqxFieldDescriptor* field =
        TqxVariableSizeVclFieldMapper::AddDescriptor(aFieldsDescriptor, aFieldDef);
    // A fixed-width string is marked by setting the decimals to its units: one of 10 characters
    // gets decimals 10. MapDescriptor and Setup read the padding width from there. UpdateSetup has
    // to follow, so the descriptor takes the changed value into account.
    if (field != nullptr &&
        (aFieldDef.DataType == ftFixedChar || aFieldDef.Attributes.Contains(faFixed))) {
        field->SetDecimals(field->Units());
        field->UpdateSetup();
    }
    return field;
}

void TqxBasePaddingVclFieldMapper::MapDescriptor(const TqxFieldDescriptor& aFieldDescriptor,
                                                 TFieldType& aFieldType, uint16_t& aSize,
                                                 TqxFieldAttributes& aAttributes) const {
    TqxVariableSizeVclFieldMapper::MapDescriptor(aFieldDescriptor, aFieldType, aSize,
                                                 aAttributes);
    // The reverse of AddDescriptor: for string fields, decimals above 0 mean fixed width, so the
    // layer sees the attribute the field was defined with.
    if (aFieldDescriptor.Decimals() > 0)
        aAttributes.Include(faFixed);
}

void TqxBasePaddingVclFieldMapper::Setup(const TqxFieldDescriptor& aFieldDescriptor,
                                         TqxVclMapperMethod& aOrbelleToVcl,
                                         TqxVclMapperMethod& aVclToOrbelle) {
    // A width of 0 means no padding and leaves the plain routines alone. The width is stored in
    // the mapper because the padded routines read it at each conversion.
    bpvfmPadding = uint16_t(std::clamp(aFieldDescriptor.Decimals(), 0, 0xFFFF));
    if (bpvfmPadding != 0) {
        aOrbelleToVcl = MapOrbelleDataToVclPadded();
        aVclToOrbelle = MapVclDataToOrbellePadded();
    }
}

void TqxBaseStringVclFieldMapper::Bind(TqxField* aField) {
    // Anything but a string field, nullptr included, clears the binding, and the mapper then stops
    // translating. The pointer is not owned, so the field must outlive the mapper or be unbound
    // first.
    bsvfmField = dynamic_cast<TqxStringField*>(aField) != nullptr ? aField : nullptr;
}

bool TqxBaseStringVclFieldMapper::Translates() const {
    // The static_cast holds because Bind keeps a field only after a dynamic_cast to this type
    // succeeded. Until a field is bound the answer is false and the bytes are copied unchanged.
    const auto* field = static_cast<const TqxStringField*>(bsvfmField);
    return bsvfmStorageCodepage != 0 && field != nullptr && field->Transliterate();
}

void TqxBaseStringVclFieldMapper::Setup(const TqxFieldDescriptor& aFieldDescriptor,
                                        TqxVclMapperMethod& aOrbelleToVcl,
                                        TqxVclMapperMethod& aVclToOrbelle) {
    // The base must run first: it sets bpvfmPadding, which picks between the two kinds of
    // translating routines below.
    TqxBasePaddingVclFieldMapper::Setup(aFieldDescriptor, aOrbelleToVcl, aVclToOrbelle);
    // The dictionary's reader of the locale is not const.
    auto& descriptor = const_cast<TqxFieldDescriptor&>(aFieldDescriptor);
    // 0 stands for no translation: a field without a locale descriptor keeps the plain or padded
    // routines chosen by the base.
    bsvfmStorageCodepage =
        descriptor.GetUsedLocaleDescriptor() != nullptr ? descriptor.GetUsedStorageCodePage() : 0;
    if (bsvfmStorageCodepage != 0) {
        aOrbelleToVcl =
            bpvfmPadding != 0 ? MapOrbelleDataToVclTranslatePadded() : MapOrbelleDataToVclTranslate();
        aVclToOrbelle =
            bpvfmPadding != 0 ? MapVclDataToOrbelleTranslatePadded() : MapVclDataToOrbelleTranslate();
    }
}

// ---- The variable-size classes ------------------------------------------------------------

TqxVclMapperMethod TqxByteArrayVclFieldMapper::MapOrbelleDataToVcl() const {
    return bound<TqxByteArrayVclFieldMapper, byteArrayCopy>(*this);
}
TqxVclMapperMethod TqxByteArrayVclFieldMapper::MapVclDataToOrbelle() const {
    return bound<TqxByteArrayVclFieldMapper, byteArrayCopy>(*this);
}
std::unique_ptr<TqxVariableSizeVclFieldMapper> TqxByteArrayVclFieldMapper::Create(
    int32_t aUnits) const {
    auto mapper = std::make_unique<TqxByteArrayVclFieldMapper>();
    mapper->vsvfmUnits = aUnits;
    return mapper;
}

TqxVclMapperMethod TqxWideStringVclFieldMapper::MapOrbelleDataToVcl() const {
    return bound<TqxWideStringVclFieldMapper, wideToVcl>(*this);
}
TqxVclMapperMethod TqxWideStringVclFieldMapper::MapVclDataToOrbelle() const {
    return bound<TqxWideStringVclFieldMapper, wideToOrbelle>(*this);
}
TqxVclMapperMethod TqxWideStringVclFieldMapper::MapOrbelleDataToVclPadded() const {
    return bound<TqxWideStringVclFieldMapper, wideToVclPadded>(*this);
}
TqxVclMapperMethod TqxWideStringVclFieldMapper::MapVclDataToOrbellePadded() const {
    return bound<TqxWideStringVclFieldMapper, wideToOrbellePadded>(*this);
}
std::unique_ptr<TqxVariableSizeVclFieldMapper> TqxWideStringVclFieldMapper::Create(
    int32_t aUnits) const {
    auto mapper = std::make_unique<TqxWideStringVclFieldMapper>();
    mapper->vsvfmUnits = aUnits;
    return mapper;
}

// Generates the members of one string class. The routines are bound to TqxBaseStringVclFieldMapper
// and not to the class itself, so qxShortStringText can compare against thunks of that one type.
// All of them read the units, which Create sets on the new instance.
#define QX_STRING(Name, Routines)                                                                   \
    TqxVclMapperMethod Name::MapOrbelleDataToVcl() const {                                         \
        return bound<TqxBaseStringVclFieldMapper, Routines::toVcl>(*this);                         \
    }                                                                                              \
    TqxVclMapperMethod Name::MapVclDataToOrbelle() const {                                         \
        return bound<TqxBaseStringVclFieldMapper, Routines::toOrbelle>(*this);                     \
    }                                                                                              \
    TqxVclMapperMethod Name::MapOrbelleDataToVclPadded() const {                                   \
        return bound<TqxBaseStringVclFieldMapper, Routines::toVclPadded>(*this);                   \
    }                                                                                              \
    TqxVclMapperMethod Name::MapVclDataToOrbellePadded() const {                                   \
        return bound<TqxBaseStringVclFieldMapper, Routines::toOrbellePadded>(*this);               \
    }                                                                                              \
    TqxVclMapperMethod Name::MapOrbelleDataToVclTranslate() const {                                \
        return bound<TqxBaseStringVclFieldMapper, Routines::toVclTranslate>(*this);                \
    }                                                                                              \
    TqxVclMapperMethod Name::MapVclDataToOrbelleTranslate() const {                                \
        return bound<TqxBaseStringVclFieldMapper, Routines::toOrbelleTranslate>(*this);            \
    }                                                                                              \
    TqxVclMapperMethod Name::MapOrbelleDataToVclTranslatePadded() const {                          \
        return bound<TqxBaseStringVclFieldMapper, Routines::toVclTranslatePadded>(*this);          \
    }                                                                                              \
    TqxVclMapperMethod Name::MapVclDataToOrbelleTranslatePadded() const {                          \
        return bound<TqxBaseStringVclFieldMapper, Routines::toOrbelleTranslatePadded>(*this);      \
    }                                                                                              \
    std::unique_ptr<TqxVariableSizeVclFieldMapper> Name::Create(int32_t aUnits) const {            \
        auto mapper = std::make_unique<Name>();                                                    \
        mapper->vsvfmUnits = aUnits;                                                               \
        return mapper;                                                                             \
    }

// The two classes differ only in the storage form their routines handle: a length byte before the
// text, or a 0 after it.
QX_STRING(TqxShortStringVclFieldMapper, TShortRoutines)
QX_STRING(TqxNullStringVclFieldMapper, TNullRoutines)

bool qxShortStringText(const TqxVclMapperMethod& aOrbelleToVcl, const uint8_t* aField,
                       size_t aSize, std::u16string& aText) {
    using TMapper = TqxBaseStringVclFieldMapper;
    // Recognises the routine by its address. Only the unpadded short string routines qualify;
    // padded ones would have to add blanks, so they answer false and the caller has to run the
    // routine itself. On false aText is left untouched.
    const auto code = aOrbelleToVcl.Code;
    if (code != &thunk<TMapper, TShortRoutines::toVcl> &&
        code != &thunk<TMapper, TShortRoutines::toVclTranslate>)
        return false;
    const auto& mapper = static_cast<const TMapper&>(*aOrbelleToVcl.Data);
    // The translating routine still qualifies when it would not change the bytes, that is, when
    // the field does not transliterate or both code pages are the same single-byte one.
    if (code != &thunk<TMapper, TShortRoutines::toVcl> && mapper.Translates() &&
        !storedAsShown(mapper))
        return false;
    // The length is the smallest of the length byte, the units and aSize, so a damaged length byte
    // doesn't lead past what the caller allows.
    const size_t n = std::min(shortStringLength(aField, mapper.vsvfmUnits), aSize);
    const char* text = reinterpret_cast<const char*>(aField + 1);
    // The text ends at an embedded 0, just as a reader of the layer's 0-terminated buffer would
    // see it. The conversion uses the thread's code page, which is the one layer texts are in.
    aText = qxStringToWideString(std::string_view(text, ::strnlen(text, n)), threadCodePage());
    return true;
}

#undef QX_STRING

// Answers how many bytes a routine copies unchanged, so a caller can copy them itself. 0 means the
// routine has to be called. That is also the answer for an empty method and for byte arrays, whose
// length is kept in the mapper and not in the routine's type.
size_t qxPlainCopySize(const TqxVclMapperMethod& aMethod) {
    const auto code = aMethod.Code;
    if (code == &plain<copyBytes<1>>)
        return 1;
    if (code == &plain<copyBytes<2>>)
        return 2;
    if (code == &plain<copyBytes<4>>)
        return 4;
    if (code == &plain<copyBytes<8>>)
        return 8;
    if (code == &plain<copyBytes<10>>)
        return 10;
    return 0;
}

// ---- BCD classes -------------------------------------------------------------------------

void TqxBcdVclFieldMapper::SetShape(int32_t aPrecision, int32_t aDecimals) {
    bcdfmPrecision = aPrecision;
    bcdfmDecimals = aDecimals;
    // Precision 0 means that no shape was given. Decimals outside 1 to 4 become 4, and the
    // precision leaves 16 digits before the point: decimals 2 give 18, and decimals 0 give 4 and
    // 20.
    if (bcdfmPrecision == 0) {
        if (bcdfmDecimals < 1 || bcdfmDecimals > 4)
            bcdfmDecimals = 4;
        bcdfmPrecision = bcdfmDecimals + 16;
    }
    // 20 digits with 4 decimals is the one shape that skips the normalising step in bcdToOrbelle.
    bcdfmNeedNormalize = !(bcdfmDecimals == 4 && bcdfmPrecision == 20);
}

TqxVclMapperMethod TqxBcdVclFieldMapper::MapOrbelleDataToVcl() const {
    return bound<TqxBcdVclFieldMapper, bcdToVcl>(*this);
}
TqxVclMapperMethod TqxBcdVclFieldMapper::MapVclDataToOrbelle() const {
    return bound<TqxBcdVclFieldMapper, bcdToOrbelle>(*this);
}
std::unique_ptr<TqxInstantiatedVclFieldMapper> TqxBcdVclFieldMapper::Create(
    const TqxFieldDescriptor& aFieldDescriptor) const {
    auto mapper = std::make_unique<TqxBcdVclFieldMapper>();
    // The descriptor's units are the precision here, in line with the order in which AddDescriptor
    // passes them.
    mapper->SetShape(aFieldDescriptor.Units(), aFieldDescriptor.Decimals());
    return mapper;
}

TqxVclMapperMethod TqxFmtBcdVclFieldMapper::MapOrbelleDataToVcl() const {
    return bound<TqxFmtBcdVclFieldMapper, fmtBcdToVcl>(*this);
}
TqxVclMapperMethod TqxFmtBcdVclFieldMapper::MapVclDataToOrbelle() const {
    return bound<TqxFmtBcdVclFieldMapper, fmtBcdToOrbelle>(*this);
}
std::unique_ptr<TqxInstantiatedVclFieldMapper> TqxFmtBcdVclFieldMapper::Create(
    const TqxFieldDescriptor& aFieldDescriptor) const {
    auto mapper = std::make_unique<TqxFmtBcdVclFieldMapper>();
    mapper->fbfmPrecision = aFieldDescriptor.Units();
    mapper->fbfmDecimals = aFieldDescriptor.Decimals();
    // The stored length comes from the descriptor, and both routines use it to limit how much of a
    // TBcd they copy.
    mapper->fbfmLength = aFieldDescriptor.Length();
    return mapper;
}

// ---- The class operations --------------------------------------------------------------

const TqxBaseVclFieldMapper* TqxBaseVclFieldMapper::ClassForOrbelleType(TqxFieldType aType) {
    TRegistries& r = registries();
    std::lock_guard lock(r.mutex);
    // Types outside the table and types without a class both answer nullptr, so callers need only
    // one check. This is also the result for any type before registration.
    return size_t(aType) < r.byOrbelle.size() ? r.byOrbelle[aType] : nullptr;
}

const TqxBaseVclFieldMapper* TqxBaseVclFieldMapper::ClassForVclType(TFieldType aType) {
    TRegistries& r = registries();
    std::lock_guard lock(r.mutex);
    return size_t(aType) < r.byVcl.size() ? r.byVcl[aType] : nullptr;
}

void TqxBaseVclFieldMapper::MapOrbelleDescriptorToVcl(const TqxFieldDescriptor& aFieldDescriptor,
                                                      TFieldType& aFieldType, uint16_t& aSize,
                                                      TqxFieldAttributes& aAttributes) {
    // Done here as well as in MapDescriptor, so that the results are defined when no class is
    // found: the layer then gets ftUnknown with the access attributes still set.
    baseAttributes(aFieldDescriptor, aFieldType, aSize, aAttributes);
    if (const TqxBaseVclFieldMapper* c = ClassForOrbelleType(aFieldDescriptor.Type()))
        c->MapDescriptor(aFieldDescriptor, aFieldType, aSize, aAttributes);
}

std::unique_ptr<TqxBaseVclFieldMapper> TqxBaseVclFieldMapper::GetMapperForDescriptor(
    const TqxFieldDescriptor& aFieldDescriptor, TqxVclMapperMethod& aMapperOrbelleToVcl,
    TqxVclMapperMethod& aMapperVclToOrbelle) {
    // Emptied first, because the methods are what tells the caller whether the field can be
    // converted. The returned pointer can't do that: it is nullptr for the static classes as well
    // as for a field without a mapper.
    aMapperOrbelleToVcl = {};
    aMapperVclToOrbelle = {};
    if (aFieldDescriptor.NoClientAccess())
        return nullptr;
    const TqxBaseVclFieldMapper* c = ClassForOrbelleType(aFieldDescriptor.Type());
    if (c == nullptr)
        return nullptr;
    return c->CreateMapper(aFieldDescriptor, aMapperOrbelleToVcl, aMapperVclToOrbelle);
}

TqxFieldDescriptor* TqxBaseVclFieldMapper::AddDescriptorForFieldDef(
    TqxFieldsDescriptor& aFieldsDescriptor, const TqxFieldDef& aFieldDef) {
    const TqxBaseVclFieldMapper* c = ClassForVclType(aFieldDef.DataType);
    // nullptr means that the layer type has no engine counterpart, and no field was added to the
    // descriptor.
    return c != nullptr ? c->AddDescriptor(aFieldsDescriptor, aFieldDef) : nullptr;
}

void TqxBaseVclFieldMapper::MapParamTypeAndSizeToOrbelle(TFieldType aParamType,
                                                         int32_t aParamSize, TqxFieldType& aType,
                                                         int32_t& aSize) {
    // For a layer type without a class only the size is set. aType keeps the value the caller put
    // there, so it has to be initialised before the call.
    aSize = 0;
    if (const TqxBaseVclFieldMapper* c = ClassForVclType(aParamType))
        c->MapParamTypeAndSize(aParamSize, aType, aSize);
}

TFieldType TqxBaseVclFieldMapper::MapOrbelleToParamType(TqxFieldType aType) {
    const TqxBaseVclFieldMapper* c = ClassForOrbelleType(aType);
    return c != nullptr ? c->ParamType() : ftUnknown;
}

// ---- Registration ------------------------------------------------------------------------

void qxRegisterVclFieldMappers() {
    TRegistries& r = registries();
    std::lock_guard lock(r.mutex);
    // A second call changes nothing, so routines that point at the registered classes stay valid.
    // After qxUnregisterVclFieldMappers the list is empty and registering works again.
    if (!r.classes.empty())
        return;
    // By engine type, in this order.
    const TqxBaseVclFieldMapper* const byEngine[] = {
        addClass<TqxBooleanVclFieldMapper>(r),     addClass<TqxAnsiCharVclFieldMapper>(r),
        addClass<TqxWideCharVclFieldMapper>(r),    addClass<TqxByte8VclFieldMapper>(r),
        addClass<TqxWord16VclFieldMapper>(r),      addClass<TqxWord32VclFieldMapper>(r),
        addClass<TqxInt8VclFieldMapper>(r),        addClass<TqxInt16VclFieldMapper>(r),
        addClass<TqxInt32VclFieldMapper>(r),       addClass<TqxInt64VclFieldMapper>(r),
        addClass<TqxAutoIncVclFieldMapper>(r),     addClass<TqxRecRevVclFieldMapper>(r),
        addClass<TqxSingleVclFieldMapper>(r),      addClass<TqxDoubleVclFieldMapper>(r),
        addClass<TqxExtendedVclFieldMapper>(r),    addClass<TqxCurrencyVclFieldMapper>(r),
        addClass<TqxBcdVclFieldMapper>(r),         addClass<TqxFmtBcdVclFieldMapper>(r),
        addClass<TqxDateVclFieldMapper>(r),        addClass<TqxTimeVclFieldMapper>(r),
        addClass<TqxDateTimeVclFieldMapper>(r),    addClass<TqxIntervalVclFieldMapper>(r),
        addClass<TqxBlobVclFieldMapper>(r),        addClass<TqxMemoVclFieldMapper>(r),
        addClass<TqxWideMemoVclFieldMapper>(r),    addClass<TqxGraphicVclFieldMapper>(r),
        addClass<TqxByteArrayVclFieldMapper>(r),   addClass<TqxShortStringVclFieldMapper>(r),
        addClass<TqxNullStringVclFieldMapper>(r),  addClass<TqxWideStringVclFieldMapper>(r),
        addClass<TqxGuidVclFieldMapper>(r),
    };
    // A new engine type without an entry in the list stops the build here. Only the number is
    // compared: a class listed twice in place of another would pass and leave a table entry empty.
    static_assert(std::size(byEngine) == qxFieldTypeCount);
    // This table must be filled before the layer types below, which copy their entries from it. A
    // layer type set earlier would get nullptr.
    for (const TqxBaseVclFieldMapper* c : byEngine)
        r.byOrbelle[c->OrbelleFieldType()] = c;
    // By layer type, as each class registers itself.
    auto vcl = [&](TFieldType aType, TqxFieldType aEngine) { r.byVcl[aType] = r.byOrbelle[aEngine]; };
    vcl(ftBoolean, qxtBoolean);
    vcl(ftByte, qxtByte);
    vcl(ftWord, qxtWord16);
    vcl(ftLongWord, qxtWord32);
    vcl(ftShortint, qxtInt8);
    vcl(ftSmallint, qxtInt16);
    vcl(ftInteger, qxtInt32);
    vcl(ftLargeint, qxtInt64);
    vcl(ftAutoInc, qxtAutoInc);
    // The layer's float has 8 bytes, so new fields become Double. A Single field also shows as
    // ftFloat, but a definition made from it comes back as Double.
    vcl(ftFloat, qxtDouble);
    vcl(ftExtended, qxtExtended);
    vcl(ftCurrency, qxtCurrency);
    vcl(ftBCD, qxtBCD);
    vcl(ftFMTBcd, qxtFmtBCD);
    vcl(ftGuid, qxtGuid);
    vcl(ftDate, qxtDate);
    vcl(ftTime, qxtTime);
    vcl(ftDateTime, qxtDateTime);
    // Shares the date-time class, so a time stamp definition creates an ordinary date-time field.
    vcl(ftTimeStamp, qxtDateTime);
    // Binary layer types without an engine type of their own all become plain BLOBs.
    for (TFieldType t : {ftBlob, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary})
        vcl(t, qxtBlob);
    vcl(ftMemo, qxtBlobMemo);
    vcl(ftWideMemo, qxtBlobWideMemo);
    vcl(ftGraphic, qxtBlobGraphic);
    vcl(ftBytes, qxtByteArray);
    // New strings are stored 0-terminated. The short string and single character types are not
    // reached from any layer type in this table; they are only found by engine type.
    vcl(ftString, qxtNullString);
    // Uses the same class as ftString. The fixed width comes from
    // TqxBasePaddingVclFieldMapper::AddDescriptor, which checks the definition for this type.
    vcl(ftFixedChar, qxtNullString);
    vcl(ftWideString, qxtWideString);
}

void qxUnregisterVclFieldMappers() {
    TRegistries& r = registries();
    std::lock_guard lock(r.mutex);
    // The tables are cleared before the classes they point into are destroyed. Routines obtained
    // from static classes must no longer be called after this, since their Data pointed at those
    // objects; mappers created per field are owned by their callers and remain.
    r.byOrbelle.fill(nullptr);
    r.byVcl.fill(nullptr);
    r.classes.clear();
}
