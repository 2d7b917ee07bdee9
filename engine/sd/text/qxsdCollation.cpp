/*
 * Compares text and makes sort keys through ICU collators, and decodes 8-bit text for that
 * purpose. TqxCollation::Get hands out one shared collation per locale and flag set, whose slot
 * number leads each thread to its private clone, so the global lock is needed for the lookup but
 * not for comparing. Code page data is likewise built once under its own mutex and then kept.
 * Single-byte text is decoded through a 256-entry table, while multi-byte text goes through an ICU
 * converter held per thread.
 */
#include "engine/sd/text/qxsdCollation.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllLocaleTable.h"
#include "engine/ll/memory/qxllStackBuffer.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

[[noreturn]] void raiseOSError(const char16_t* aContext) {
    // ICU reports failures through UErrorCode and not errno, so a definite value is set before the
    // raise.
    errno = EINVAL;
    qxRaiseLastOSError(aContext);
}

// ---- Code pages --------------------------------------------------------------------

// The ICU converter of a code page, opened under the names the engine's code
// page conversions use.
UConverter* openConverter(uint16_t aCodePage) {
    // These code pages need names that the numeric patterns further down would not produce. A name
    // chosen here is final: if ICU cannot open it, the result is null and no other name is tried.
    const char* special = nullptr;
    switch (aCodePage) {
    case 65001:
        special = "UTF-8";
        break;
    case 65000:
        special = "UTF-7";
        break;
    case 20127:
        special = "US-ASCII";
        break;
    case 20866:
        special = "KOI8-R";
        break;
    case 21866:
        special = "KOI8-U";
        break;
    case 54936:
        special = "GB18030";
        break;
    case 51932:
        special = "EUC-JP";
        break;
    case 51949:
        special = "EUC-KR";
        break;
    case 50220:
        special = "ISO-2022-JP";
        break;
    case 932:
        special = "windows-31j";
        break;
    default:
        break;
    }
    UErrorCode err = U_ZERO_ERROR;
    if (special != nullptr) {
        UConverter* c = ucnv_open(special, &err);
        return U_SUCCESS(err) ? c : nullptr;
    }
    char name[32];
    // The ISO 8859 parts are numbered from 28591, so subtracting 28590 gives the part: 28605
    // becomes ISO-8859-15.
    if (aCodePage >= 28591 && aCodePage <= 28605) {
        std::snprintf(name, sizeof name, "ISO-8859-%u", unsigned(aCodePage - 28590));
        UConverter* c = ucnv_open(name, &err);
        return U_SUCCESS(err) ? c : nullptr;
    }
    // These are the UTF-16 and UTF-32 code pages. Returning null keeps the loop below from trying
    // them as byte code pages; callers turn null into an error.
    if (aCodePage == 1200 || aCodePage == 1201 || aCodePage == 12000 || aCodePage == 12001)
        return nullptr;
    for (const char* form : {"windows-%u", "cp%u", "ibm-%u"}) {
        std::snprintf(name, sizeof name, form, unsigned(aCodePage));
        // ICU calls do nothing when handed an error code that already shows failure, so it is
        // cleared for each try. Code page 437 is tried as windows-437, cp437 and ibm-437, in that
        // order.
        err = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &err);
        if (U_SUCCESS(err))
            return c;
    }
    return nullptr;
}

struct TConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// A converter per code page and thread: converters keep state.
UConverter* threadConverter(uint16_t aCodePage, const char16_t* aContext) {
    thread_local std::unordered_map<uint16_t, TConverterPtr> converters;
    auto it = converters.find(aCodePage);
    if (it == converters.end()) {
        TConverterPtr c(openConverter(aCodePage));
        if (!c)
            raiseOSError(aContext);
        // Only an opened converter is stored, so a code page that failed is tried again next time.
        // The map owns the converter, which is closed when the thread ends; the pointer returned
        // must not pass to another thread.
        it = converters.emplace(aCodePage, std::move(c)).first;
    }
    return it->second.get();
}

struct TCodePageEntry {
    TqxCodePageInfo info;
    std::vector<char16_t> table;
};

std::mutex& codePageMutex() {
    static std::mutex m;
    return m;
}

// Callers must hold codePageMutex. Entries live on the heap and are not erased, so the references
// qxCodePageInfo returns outlast a rehash of the map.
std::unordered_map<uint16_t, std::unique_ptr<TCodePageEntry>>& codePages() {
    static std::unordered_map<uint16_t, std::unique_ptr<TCodePageEntry>> pages;
    return pages;
}

// ---- Character iterator over single-byte text -------------------------------------------

struct TByteIterContext {
    const uint8_t* bytes;
    const char16_t* table;
};

int32_t U_CALLCONV byteIterGetIndex(UCharIterator* it, UCharIteratorOrigin origin) {
    switch (origin) {
    case UITER_ZERO:
    case UITER_START:
        return 0;
    case UITER_CURRENT:
        return it->index;
    default:
        return it->length;
    }
}

int32_t U_CALLCONV byteIterMove(UCharIterator* it, int32_t delta, UCharIteratorOrigin origin) {
    int64_t pos;
    switch (origin) {
    case UITER_ZERO:
    case UITER_START:
        pos = delta;
        break;
    case UITER_CURRENT:
        pos = int64_t(it->index) + delta;
        break;
    default:
        pos = int64_t(it->length) + delta;
        break;
    }
    // The position is computed in 64 bits and then clamped to 0..length, so a large delta neither
    // overflows nor leaves the text. With length 5 and index 3, a delta of 4 gives 5.
    it->index = int32_t(pos < 0 ? 0 : (pos > it->length ? it->length : pos));
    return it->index;
}

UBool U_CALLCONV byteIterHasNext(UCharIterator* it) {
    return it->index < it->length;
}

UBool U_CALLCONV byteIterHasPrevious(UCharIterator* it) {
    return it->index > 0;
}

UChar32 U_CALLCONV byteIterCurrent(UCharIterator* it) {
    const auto* c = static_cast<const TByteIterContext*>(it->context);
    return it->index < it->length ? c->table[c->bytes[it->index]] : U_SENTINEL;
}

UChar32 U_CALLCONV byteIterNext(UCharIterator* it) {
    const auto* c = static_cast<const TByteIterContext*>(it->context);
    // Returns the unit at the index and then steps forward, while byteIterPrevious steps back
    // first and then returns. The index therefore lies between two units, and U_SENTINEL marks
    // either end without moving it.
    return it->index < it->length ? c->table[c->bytes[it->index++]] : U_SENTINEL;
}

UChar32 U_CALLCONV byteIterPrevious(UCharIterator* it) {
    const auto* c = static_cast<const TByteIterContext*>(it->context);
    return it->index > 0 ? c->table[c->bytes[--it->index]] : U_SENTINEL;
}

uint32_t U_CALLCONV byteIterGetState(const UCharIterator* it) {
    return uint32_t(it->index);
}

void U_CALLCONV byteIterSetState(UCharIterator* it, uint32_t state, UErrorCode* err) {
    if (U_FAILURE(*err))
        return;
    // A state is simply an index. The length itself is accepted, since it is the position after
    // the last unit.
    if (state > uint32_t(it->length))
        *err = U_INDEX_OUTOFBOUNDS_ERROR;
    else
        it->index = int32_t(state);
}

// The iterator stores only a pointer to the context, so the context and the bytes behind it must
// outlive the iterator. The length must fit in int32_t, which CompareBytesIterating tests first.
void setByteIterator(UCharIterator& it, TByteIterContext& context, size_t length) {
    it = UCharIterator{};
    it.context = &context;
    it.length = int32_t(length);
    it.start = 0;
    it.index = 0;
    it.limit = int32_t(length);
    it.getIndex = byteIterGetIndex;
    it.move = byteIterMove;
    it.hasNext = byteIterHasNext;
    it.hasPrevious = byteIterHasPrevious;
    it.current = byteIterCurrent;
    it.next = byteIterNext;
    it.previous = byteIterPrevious;
    it.getState = byteIterGetState;
    it.setState = byteIterSetState;
}

// ---- Collations -----------------------------------------------------------------------

constexpr uint32_t kRelevantFlags = qxNORM_IGNORECASE | qxNORM_IGNORENONSPACE |
                                    qxNORM_IGNORESYMBOLS | qxSORT_STRINGSORT |
                                    qxNORM_IGNOREKANATYPE | qxNORM_IGNOREWIDTH;

// The map owns the collations through pointers, so references from Get survive a rehash. The slots
// member is the next free slot number; it and the map are used under the mutex.
struct TCollations {
    std::mutex mutex;
    std::unordered_map<uint64_t, std::unique_ptr<TqxCollation>> byKey;
    size_t slots = 0;
};

TCollations& collations() {
    static TCollations c;
    return c;
}

// Each thread's clones, by slot.
struct TThreadCollators {
    std::vector<UCollator*> slots;
    ~TThreadCollators() {
        for (UCollator* c : slots)
            if (c != nullptr)
                ucol_close(c);
    }
};

thread_local TThreadCollators tCollators;

int toResult(UCollationResult r) {
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Where a text decoded for comparison goes.
using TDecodeBuffer = TqxStackBuffer<char16_t, qxCollationStackUnits>;

} // namespace

const TqxCodePageInfo& qxCodePageInfo(uint16_t aCodePage) {
    const uint16_t codePage = qxResolveCodePage(aCodePage);
    // The lock is held while a missing entry is built, so two threads cannot build the same one.
    // If building throws, nothing is stored and a later call tries again.
    std::lock_guard<std::mutex> lock(codePageMutex());
    auto& pages = codePages();
    auto it = pages.find(codePage);
    if (it != pages.end())
        return it->second->info;
    auto entry = std::make_unique<TCodePageEntry>();
    entry->info.codePage = codePage;
    if (codePage == 1250 || codePage == 1252) {
        entry->info.maxCharSize = 1;
    } else {
        TConverterPtr c(openConverter(codePage));
        if (!c)
            raiseOSError(u"qxCodePageInfo/GetCPInfo");
        entry->info.maxCharSize = ucnv_getMaxCharSize(c.get());
    }
    entry->info.table = nullptr;
    if (entry->info.maxCharSize == 1) {
        // Byte by byte through the engine's own conversion, so that keys
        // decode exactly as the rest of the engine decodes text.
        entry->table.resize(256);
        for (int b = 0; b < 256; ++b) {
            const char byte = char(b);
            const std::u16string wide = qxStringToWideString(std::string_view(&byte, 1), codePage);
            // A byte that does not decode to exactly one code unit gets the replacement character,
            // so every byte has an entry and the table lookup needs no test.
            entry->table[size_t(b)] = wide.size() == 1 ? wide[0] : char16_t(0xFFFD);
        }
        entry->info.table = entry->table.data();
    }
    return pages.emplace(codePage, std::move(entry)).first->second->info;
}

bool qxIsMultiByteCodePage(uint16_t aCodePage) {
    return qxCodePageInfo(aCodePage).maxCharSize > 1;
}

size_t qxDecodeCodePage(const TqxCodePageInfo& aInfo, const uint8_t* aBytes, size_t aCount,
                        char16_t* aOut, size_t aCapacity, const char16_t* aContext) {
    if (aCount == 0)
        return 0;
    if (const char16_t* table = aInfo.table) {
        const size_t n = aCount < aCapacity ? aCount : aCapacity;
        for (size_t i = 0; i < n; ++i)
            aOut[i] = table[aBytes[i]];
        return n;
    }
    // ICU takes lengths as int32_t, so larger sizes are refused before the casts below.
    if (aCount > size_t(INT32_MAX) || aCapacity > size_t(INT32_MAX))
        raiseOSError(aContext);
    UConverter* c = threadConverter(aInfo.codePage, aContext);
    // The converter is reused by this thread's calls, so decoding starts from its initial state
    // and not from where an earlier text stopped.
    ucnv_resetToUnicode(c);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(c, reinterpret_cast<UChar*>(aOut), int32_t(aCapacity),
                                    reinterpret_cast<const char*>(aBytes), int32_t(aCount), &err);
    // Running out of room is not an error here: the output is cut at the capacity. ICU then
    // returns the full length needed, so the count is clamped; with room for 4 units and 6 needed,
    // the result is 4.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING && err != U_BUFFER_OVERFLOW_ERROR)
        raiseOSError(aContext);
    return size_t(n) < aCapacity ? size_t(n) : aCapacity;
}

// ---- TqxCollation -------------------------------------------------------------------------

TqxCollation::TqxCollation(uint32_t aLocale, uint32_t aFlags, size_t aSlot)
    : locale_(aLocale), flags_(aFlags), slot_(aSlot), prototype_(nullptr) {
    const char* icuLocale = aLocale == 0 ? "" : qxIcuLocaleOf(qxResolveLocale(aLocale));
    UErrorCode err = U_ZERO_ERROR;
    prototype_ = ucol_open(icuLocale, &err);
    if (U_FAILURE(err) || prototype_ == nullptr)
        raiseOSError(u"TqxCollation/ucol_open");
    const bool ignoreCase = aFlags & qxNORM_IGNORECASE;
    const bool ignoreMarks = aFlags & qxNORM_IGNORENONSPACE;
    const bool ignoreKanaOrWidth = aFlags & (qxNORM_IGNOREKANATYPE | qxNORM_IGNOREWIDTH);
    UColAttributeValue strength = UCOL_TERTIARY;
    bool caseLevel = false;
    // Ignoring accents is tested first because primary strength is the lowest and also drops case,
    // kana type and width; the case level brings back only case. Flag 2 alone thus makes "a" equal
    // to "á" but not to "A", while 1 and 2 together make all three equal. Ignoring case with kana
    // type or width needs only the second branch, as secondary strength drops all of them.
    if (ignoreMarks) {
        strength = UCOL_PRIMARY;
        caseLevel = !ignoreCase;
    } else if (ignoreCase) {
        strength = UCOL_SECONDARY;
    } else if (ignoreKanaOrWidth) {
        strength = UCOL_SECONDARY;
        caseLevel = true;
    }
    ucol_setAttribute(prototype_, UCOL_STRENGTH, strength, &err);
    ucol_setAttribute(prototype_, UCOL_CASE_LEVEL, caseLevel ? UCOL_ON : UCOL_OFF, &err);
    if (aFlags & qxNORM_IGNORESYMBOLS)
        ucol_setAttribute(prototype_, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &err);
    // One test covers all the calls above, since ICU skips a call once the error code shows
    // failure. The collator is closed by hand because the destructor does not run when the
    // constructor throws.
    if (U_FAILURE(err)) {
        ucol_close(prototype_);
        raiseOSError(u"TqxCollation/ucol_setAttribute");
    }
}

TqxCollation::~TqxCollation() {
    ucol_close(prototype_);
}

const TqxCollation& TqxCollation::Get(uint32_t aLocale, uint32_t aFlags) {
    uint32_t locale = aLocale;
    if (locale == qxLOCALE_SYSTEM_DEFAULT || locale == qxLOCALE_USER_DEFAULT)
        locale = qxDefaultLocale();
    const uint32_t flags = aFlags & kRelevantFlags;
    // Locale in the upper half, flags in the lower: locale 0x0409 with flag 1 gives
    // 0x0000040900000001. The default pseudo-identifiers are resolved beforehand, so they share
    // the entry of the locale they stand for.
    const uint64_t key = (uint64_t(locale) << 32) | flags;
    TCollations& all = collations();
    std::lock_guard<std::mutex> lock(all.mutex);
    auto it = all.byKey.find(key);
    if (it != all.byKey.end())
        return *it->second;
    std::unique_ptr<TqxCollation> made(new TqxCollation(locale, flags, all.slots));
    // The number advances only after construction has succeeded, so a locale that fails uses up no
    // slot.
    ++all.slots;
    return *all.byKey.emplace(key, std::move(made)).first->second;
}

UCollator* TqxCollation::ThreadCollator() const {
    std::vector<UCollator*>& slots = tCollators.slots;
    if (slot_ < slots.size() && slots[slot_] != nullptr)
        return slots[slot_];
    // Slots are numbered across all threads, so a thread whose first collation has slot 5 grows
    // its list to 6 entries and leaves 0 to 4 null. If cloning fails, the slot stays null and the
    // next call tries again.
    if (slot_ >= slots.size())
        slots.resize(slot_ + 1, nullptr);
    UErrorCode err = U_ZERO_ERROR;
    UCollator* clone = ucol_clone(prototype_, &err);
    if (U_FAILURE(err) || clone == nullptr)
        raiseOSError(u"TqxCollation/ucol_clone");
    slots[slot_] = clone;
    return clone;
}

int TqxCollation::Compare(const char16_t* aA, size_t aLengthA, const char16_t* aB,
                          size_t aLengthB) const {
    // ICU takes a negative length to mean null-terminated text, so a size that would turn negative
    // in the cast must not get through.
    if (aLengthA > size_t(INT32_MAX) || aLengthB > size_t(INT32_MAX))
        raiseOSError(u"TqxCollation.Compare");
    return toResult(ucol_strcoll(ThreadCollator(), reinterpret_cast<const UChar*>(aA),
                                 int32_t(aLengthA), reinterpret_cast<const UChar*>(aB),
                                 int32_t(aLengthB)));
}

int TqxCollation::CompareBytes(const uint8_t* aA, size_t aLengthA, const uint8_t* aB,
                               size_t aLengthB, const TqxCodePageInfo& aCodePage) const {
    // One code unit per byte is enough for either side, so the byte counts also serve as
    // capacities for decoding.
    TDecodeBuffer bufferA(aLengthA), bufferB(aLengthB);
    char16_t* a = bufferA.data();
    char16_t* b = bufferB.data();
    if (const char16_t* table = aCodePage.table) {
        for (size_t i = 0; i < aLengthA; ++i)
            a[i] = table[aA[i]];
        for (size_t i = 0; i < aLengthB; ++i)
            b[i] = table[aB[i]];
        return Compare(a, aLengthA, b, aLengthB);
    }
    const char16_t* context = u"TqxCollation.CompareBytes";
    const size_t unitsA = qxDecodeCodePage(aCodePage, aA, aLengthA, a, aLengthA, context);
    const size_t unitsB = qxDecodeCodePage(aCodePage, aB, aLengthB, b, aLengthB, context);
    return Compare(a, unitsA, b, unitsB);
}

int TqxCollation::CompareBytesIterating(const uint8_t* aA, size_t aLengthA, const uint8_t* aB,
                                        size_t aLengthB, const TqxCodePageInfo& aCodePage) const {
    // Without a table there is no way to step byte by byte, so multi-byte text is decoded in full
    // instead. Overlong text takes the same route and meets the length checks there.
    if (aCodePage.table == nullptr || aLengthA > size_t(INT32_MAX) || aLengthB > size_t(INT32_MAX))
        return CompareBytes(aA, aLengthA, aB, aLengthB, aCodePage);
    TByteIterContext contextA{aA, aCodePage.table}, contextB{aB, aCodePage.table};
    UCharIterator a, b;
    setByteIterator(a, contextA, aLengthA);
    setByteIterator(b, contextB, aLengthB);
    UErrorCode err = U_ZERO_ERROR;
    const UCollationResult r = ucol_strcollIter(ThreadCollator(), &a, &b, &err);
    if (U_FAILURE(err))
        raiseOSError(u"TqxCollation.CompareBytesIterating");
    return toResult(r);
}

TqxBytes TqxCollation::SortKey(std::u16string_view aText) const {
    if (aText.size() > size_t(INT32_MAX))
        raiseOSError(u"TqxCollation.SortKey");
    UCollator* c = ThreadCollator();
    const auto* src = reinterpret_cast<const UChar*>(aText.data());
    const int32_t length = int32_t(aText.size());
    // 64 bytes is a first guess. When the key is longer, ICU returns the size needed, and a second
    // call fills a buffer of that size: a 90-byte key takes two calls, a 40-byte key one.
    TqxBytes key(64);
    int32_t n = ucol_getSortKey(c, src, length, key.data(), int32_t(key.size()));
    if (n > int32_t(key.size())) {
        key.resize(size_t(n));
        n = ucol_getSortKey(c, src, length, key.data(), n);
    }
    // The length counts the key's terminating zero byte, so even empty text gives a positive
    // number and zero can only mean failure. That zero byte stays in the returned key.
    if (n <= 0)
        raiseOSError(u"TqxCollation.SortKey");
    key.resize(size_t(n));
    return key;
}
