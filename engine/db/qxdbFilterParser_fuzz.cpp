// Fuzz target of the filter-text parser: any text gives a block that passes
// the block check, or the engine's own error; nothing else escapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/db/qxdbFilterParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    static TqxFieldDefs* defs = [] {
        auto* d = new TqxFieldDefs(nullptr);
        d->Add(u"id", ftInteger);
        d->Add(u"rola", ftString, 20);
        d->Add(u"nazwisko", ftString, 20);
        d->Add(u"nazwa", ftString, 20);
        d->Add(u"a", ftInteger);
        d->Add(u"b", ftInteger);
        d->Add(u"c", ftFloat);
        d->Add(u"pole z odstepem", ftInteger);
        return d;
    }();
    if (aSize < 1)
        return 0;
    TqxFilterOptions options;
    if (aData[0] & 1)
        options.Include(foCaseInsensitive);
    if (aData[0] & 2)
        options.Include(foNoPartialCompare);
    std::u16string text;
    for (size_t i = 1; i + 1 < aSize; i += 2)
        text.push_back(char16_t(aData[i] | (aData[i + 1] << 8)));
    try {
        const TqxCANExpr block = qxParseFilterText(text, options, *defs, 1250);
        if (!qxCheckCANExpr(block.data(), block.size()).empty())
            std::abort();
    } catch (const EqxBaseException&) {
    }
    return 0;
}
