// Fuzz target of the query text rewriter: any text is rewritten without a
// crash, and every colon the result keeps outside quoted sections and
// comments belongs to a "::"; each name has its "?". The provider's naming
// of "?" leaves none outside quoted sections and comments, and the table
// name and ORDER BY readers take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/db/qxdbQueryText.h"

namespace {

// The characters outside quotes and comments, scanned independently of the
// rewriter: aCode(i) for each, answering how many more it takes.
template <class Code>
void forEachCode(const std::u16string& aText, Code&& aCode) {
    const size_t size = aText.size();
    size_t depth = 0;
    char16_t quote = 0;
    bool line = false;
    for (size_t i = 0; i < size; ++i) {
        const char16_t c = aText[i];
        const char16_t n = i + 1 < size ? aText[i + 1] : 0;
        if (line) {
            line = c != u'\r' && c != u'\n';
        } else if (quote != 0) {
            if (c == quote)
                quote = 0;
        } else if (depth > 0) {
            if (c == u'*' && n == u'/') {
                --depth;
                ++i;
            } else if (c == u'/' && n == u'*') {
                ++depth;
                ++i;
            }
        } else if (c == u'/' && n == u'*') {
            depth = 1;
            ++i;
        } else if ((c == u'-' && n == u'-') || (c == u'/' && n == u'/')) {
            line = true;
            ++i;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        } else {
            i += aCode(i);
        }
    }
}

// Aborts on a colon outside quotes and comments that is not part of "::".
void checkColons(const std::u16string& aText) {
    forEachCode(aText, [&](size_t aAt) -> size_t {
        if (aText[aAt] != u':')
            return 0;
        if (aAt + 1 >= aText.size() || aText[aAt + 1] != u':')
            std::abort();
        return 1;
    });
}

// Aborts on a "?" outside quotes and comments.
void checkNoMarks(const std::u16string& aText) {
    forEachCode(aText, [&](size_t aAt) -> size_t {
        if (aText[aAt] == u'?')
            std::abort();
        return 0;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
    std::u16string text;
    for (size_t i = 0; i + 1 < aSize; i += 2)
        text.push_back(char16_t(aData[i] | (aData[i + 1] << 8)));
    // Mostly the characters that matter, so that the fuzzer meets them often.
    if (aSize % 2 == 1) {
        static constexpr char16_t kAlphabet[] = u":'\"/*-\r\n ab()=?";
        for (char16_t& c : text)
            c = kAlphabet[c % (sizeof(kAlphabet) / sizeof(char16_t) - 1)];
    }
    std::vector<std::u16string> names;
    const std::u16string sent = qxRewriteQueryParams(text, &names);
    checkColons(sent);
    if (qxRewriteQueryParams(text, nullptr) != sent)
        std::abort();
    // A name may hold a "?" of its own, which goes with it.
    size_t marks = 0;
    for (char16_t c : sent)
        marks += c == u'?';
    if (marks < names.size())
        std::abort();
    checkNoMarks(qxNameQueryPlaceholders(text));
    (void)qxQueryTableName(text);
    (void)qxQueryOrderBy(text);
    return 0;
}
