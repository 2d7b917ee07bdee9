// Locale-aware text comparison for keys and filters, on ICU collators.
//
// This is the engine's stand-in for the system's locale string comparison:
// a locale identifier (an LCID, as stored in the dictionary) and the
// comparison flags of the locale descriptor select one ICU collator.
//
// Locale: LCID 0 is ICU's root collation; the default pseudo-identifiers
// (0x0400, 0x0800) stand for the project's default locale (never the
// machine's); every other identifier maps through the locale table
// (qxIcuLocaleOf), sort variants included.
//
// Flags (the values of qxllWideString.h) and the collator attributes they set:
//   none                     tertiary strength
//   ignore case (1)          secondary strength
//   ignore non-space (2)     primary strength, with the case level on unless
//                            case is ignored too: accents go, case stays
//   ignore symbols (4)       alternate handling "shifted": punctuation,
//                            symbols and spaces are ignored
//   ignore kana type (65536), ignore width (131072)
//                            ICU keeps kana type and width differences on the
//                            tertiary level together with case, so either flag
//                            lowers the strength to secondary and turns the
//                            case level on: case still counts, kana type and
//                            width do not. ICU cannot drop one of the two and
//                            keep the other.
//   string sort (4096)       ICU orders punctuation and symbols as characters
//                            of their own before digits and letters, which is
//                            the string sort. The system's default word sort,
//                            which gives only the hyphen and the apostrophe a
//                            minimal weight, has no ICU counterpart: both
//                            settings give the string sort.
//
// Threads: one collator per (locale, flags) is opened once and kept until the
// process ends; a thread compares with its own clone of it (ucol_clone, made
// on the thread's first use), found by a slot number, so that comparisons
// take no lock. Comparing 8-bit text decodes the bytes into buffers on the
// stack (up to qxCollationStackUnits code units each, no heap allocation);
// longer texts use the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/text/qxllWideString.h"

struct UCollator;

// Code units each side of a comparison may take on the stack.
inline constexpr size_t qxCollationStackUnits = 512;

// A code page as the key engines need it: whether it is multi-byte, and for a
// single-byte one the code unit of every byte.
struct TqxCodePageInfo {
    uint16_t codePage = 0;   // resolved: never 0 or 3
    int32_t maxCharSize = 1; // bytes of the longest character
    const char16_t* table;   // 256 code units; nullptr for multi-byte ones
};

// The information of a code page (0 and 3: the default code page), made once
// and kept. A code page that cannot be had raises the operating-system
// error "qxCodePageInfo/GetCPInfo".
const TqxCodePageInfo& qxCodePageInfo(uint16_t aCodePage);
// Whether the code page has characters of more than one byte.
bool qxIsMultiByteCodePage(uint16_t aCodePage);
// Decodes aCount bytes into at most aCapacity code units; the number
// written. aCapacity of aCount code units is always enough. A failure raises
// the operating-system error with aContext.
size_t qxDecodeCodePage(const TqxCodePageInfo& aInfo, const uint8_t* aBytes, size_t aCount,
                        char16_t* aOut, size_t aCapacity, const char16_t* aContext);

class TqxCollation {
public:
    // The collation for a locale and flags; made once, kept until the process
    // ends. A locale ICU cannot open raises the operating-system error.
    static const TqxCollation& Get(uint32_t aLocale, uint32_t aFlags);

    uint32_t Locale() const { return locale_; }
    uint32_t Flags() const { return flags_; }

    // -1, 0 or 1.
    int Compare(const char16_t* aA, size_t aLengthA, const char16_t* aB, size_t aLengthB) const;
    int Compare(std::u16string_view aA, std::u16string_view aB) const {
        return Compare(aA.data(), aA.size(), aB.data(), aB.size());
    }
    // Two 8-bit texts of one code page, decoded on the stack.
    int CompareBytes(const uint8_t* aA, size_t aLengthA, const uint8_t* aB, size_t aLengthB,
                     const TqxCodePageInfo& aCodePage) const;
    // The same through character iterators over the bytes of a single-byte
    // code page (multi-byte code pages decode as above); kept to measure the
    // two ways against each other.
    int CompareBytesIterating(const uint8_t* aA, size_t aLengthA, const uint8_t* aB,
                              size_t aLengthB, const TqxCodePageInfo& aCodePage) const;
    // The sort key of a text: sort keys compare bytewise in collation order.
    TqxBytes SortKey(std::u16string_view aText) const;

    // The calling thread's collator (its clone of the shared one).
    UCollator* ThreadCollator() const;

    TqxCollation(const TqxCollation&) = delete;
    TqxCollation& operator=(const TqxCollation&) = delete;
    ~TqxCollation();

private:
    TqxCollation(uint32_t aLocale, uint32_t aFlags, size_t aSlot);

    uint32_t locale_;
    uint32_t flags_;
    size_t slot_;          // index of this collation's clone in each thread
    UCollator* prototype_; // cloned by each thread, never used to compare
};
