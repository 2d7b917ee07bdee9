// Any bytes as Unicode category records or as a wide-string list's stream:
// no crash, no write out of bounds, and what is accepted holds together.
//
// The first byte chooses: 0 reads the rest as category records; otherwise its
// bits choose forced Unicode and the code page of a wide-string list load.
#include <cstdlib>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideStringCategories.h"
#include "engine/ll/containers/qxllWideStringList.h"

namespace {

void categories(const uint8_t* aData, size_t aSize) {
    TqxCharacterCategoryTable table;
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aData), int64_t(aSize));
    try {
        table.LoadFromStream(stream);
    } catch (const EqxCharacterCategoriesException&) {
        if (table.PageCount() != 0)
            std::abort(); // a refused load changed the table
        return;
    }
    for (int c = 0; c < qxCharacterCategoryCount; ++c) {
        TqxCharacterCategories set;
        set.Include(TqxCharacterCategory(c));
        for (const TqxRange& range : table.Ranges(TqxCharacterCategory(c))) {
            if (range.low < 0 || range.low > range.high || range.high > 0x10FFFF)
                std::abort();
            if (range.low <= 0xFFFF &&
                (!table.CharInCategories(char16_t(range.low), set) ||
                 !table.CharInCategories(char16_t(range.high > 0xFFFF ? 0xFFFF : range.high), set)))
                std::abort();
        }
    }
}

void list(uint8_t aMode, const uint8_t* aData, size_t aSize) {
    static const uint16_t kCodePages[] = {qxDefaultCodePageMarker, 1250, 1252, 65001};
    const bool force = aMode & 1;
    const uint16_t codePage = kCodePages[(aMode >> 1) & 3];
    TqxWideStringList first;
    TqxStaticMemoryStream input(const_cast<uint8_t*>(aData), int64_t(aSize));
    first.LoadFromStream(input, force, codePage);

    // Saved in Unicode and read back, the lines come back as they were, but
    // for a last empty line: a break at the very end of a text adds none.
    TqxMemoryStream stream;
    first.SaveToStream(stream, true, true);
    stream.SetPosition(0);
    TqxWideStringList second;
    second.LoadFromStream(stream);
    int32_t expected = first.Count();
    if (expected > 0 && first.StringAt(expected - 1).empty())
        --expected;
    if (second.Count() != expected)
        std::abort();
    for (int32_t i = 0; i < expected; ++i)
        if (second.StringAt(i) != first.StringAt(i))
            std::abort();

    // The same lines in a sorted list come out in order and are found.
    TqxWideStringList sorted;
    sorted.SetDuplicates(dupAccept);
    sorted.SetSorted(true);
    sorted.AddStrings(first);
    for (int32_t i = 1; i < sorted.Count(); ++i)
        if (sorted.CompareStrings(sorted.StringAt(i - 1), sorted.StringAt(i)) > 0)
            std::abort();
    for (int32_t i = 0; i < first.Count(); ++i) {
        int32_t at = -1;
        if (!sorted.Find(first.StringAt(i), at) ||
            sorted.CompareStrings(sorted.StringAt(at), first.StringAt(i)) != 0)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] == 0)
        categories(data + 1, size - 1);
    else
        list(data[0], data + 1, size - 1);
    return 0;
}
