// The Unicode category table: which categories and properties
// (TqxCharacterCategory) each character has.
//
// The category separator token filter of the full-text engines asks it
// whether a character separates words. The table lives in engine/ll, beside
// the wide-string lists, so that every layer above the foundation can ask it.
//
// Its data is the program's resource "QX_UNICODEDATA" / "CATEGORIES", a run
// of records, each replacing the range list of one category:
//
//    offset  size   field
//         0     1   category ordinal (0 .. 54)
//         1     4   N: range count, little-endian signed 32-bit
//         5   8*N   N ranges: low, high code point, each little-endian
//                   signed 32-bit, inclusive, 0 <= low <= high <= 0x10FFFF
//
// The ranges are generated from ICU's character properties by
// tools/unicodecategories (qxllWideStringCategoriesData.cpp). Only the Basic
// Multilingual Plane is entered into the lookup pages: 256 pages of 256
// seven-byte category sets, indexed by the high and the low byte of a UTF-16
// code unit, made when a character of the page first gets a category.
//
// Everything read is checked before anything changes: an ordinal above 54, a
// count that is negative or runs past the data, a record cut short, or a
// range outside 0 .. 0x10FFFF or with low above high is refused with
// qxeIncompatibleStream, and the table stays as it was.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/threads/qxllSync.h"
#include "engine/ll/text/qxllWideString.h"

class TStream;

QX_DECLARE_EXCEPTION(EqxCharacterCategoriesException, EqxBaseException);

// One range of code points, both ends inclusive.
struct TqxRange {
    int32_t low;
    int32_t high;
};

// Number of categories that can hold ranges (ccLetterUppercase .. ccAssigned).
inline constexpr int qxCharacterCategoryCount = ccAssigned + 1;

class TqxCharacterCategoryTable {
public:
    TqxCharacterCategoryTable() = default;
    TqxCharacterCategoryTable(const TqxCharacterCategoryTable&) = delete;
    TqxCharacterCategoryTable& operator=(const TqxCharacterCategoryTable&) = delete;

    // Reads records from the stream's position to its end and enters them;
    // a record replaces the ranges of its category. Refuses bad data with
    // EqxCharacterCategoriesException (qxeIncompatibleStream), changing
    // nothing.
    void LoadFromStream(TStream& aStream);

    // The categories of a UTF-16 code unit: none on a page without entries.
    TqxCharacterCategories CategoriesOf(char16_t aChar) const;
    // Whether the character has at least one of the categories.
    bool CharInCategories(char16_t aChar, const TqxCharacterCategories& aCategories) const;
    const std::vector<TqxRange>& Ranges(TqxCharacterCategory aCategory) const {
        return ranges_[aCategory];
    }
    // Pages that hold at least one character with a category.
    size_t PageCount() const;

private:
    using TPage = std::array<TqxCharacterCategories, 256>;

    // Range lists, one per category.
    std::array<std::vector<TqxRange>, qxCharacterCategoryCount> ranges_;
    // Lookup pages by the high byte of a code unit; nullptr: no categories.
    std::array<std::unique_ptr<TPage>, 256> pages_;
};

// The process-wide table, loaded from the resource at the first call under
// the unit's padlock; a failure to load propagates and leaves it unloaded, to
// be tried again by the next call.
const TqxCharacterCategoryTable& qxCharacterCategoryTable();

// Whether the character has at least one of the categories (the category
// test of the category separator token filter).
bool qxCharInCategories(char16_t aChar, const TqxCharacterCategories& aCategories);

// Opens the resource "QX_UNICODEDATA" / "CATEGORIES" of the program as a
// read-only stream over the built-in records.
std::unique_ptr<TStream> qxOpenCategoriesResource();

// The built-in records (qxllWideStringCategoriesData.cpp, generated).
extern const uint8_t qxCategoriesResourceData[];
extern const size_t qxCategoriesResourceSize;
