#include "engine/db/qxdbQueryText.h"

namespace {

bool qxQueryNameDelimiter(char16_t aChar) {
    switch (aChar) {
    case u'\t':
    case u'\n':
    case u'\r':
    case u' ':
    case u'(':
    case u')':
    case u'*':
    case u'+':
    case u',':
    case u'-':
    case u'/':
    case u';':
    case u'<':
    case u'=':
    case u'>':
        return true;
    default:
        return false;
    }
}

} // namespace

std::u16string qxRewriteQueryParams(std::u16string_view aText,
                                    std::vector<std::u16string>* aNames) {
    std::u16string result;
    result.reserve(aText.size());
    const size_t size = aText.size();
    size_t blockDepth = 0;
    size_t i = 0;
    auto next = [&](size_t aAt) { return aAt + 1 < size ? aText[aAt + 1] : u'\0'; };
    while (i < size) {
        const char16_t c = aText[i];
        if (blockDepth > 0) {
            // Inside a block comment only its nesting counts.
            if (c == u'*' && next(i) == u'/') {
                --blockDepth;
                result.append(u"*/");
                i += 2;
            } else if (c == u'/' && next(i) == u'*') {
                ++blockDepth;
                result.append(u"/*");
                i += 2;
            } else {
                result.push_back(c);
                ++i;
            }
            continue;
        }
        if (c == u'/' && next(i) == u'*') {
            blockDepth = 1;
            result.append(u"/*");
            i += 2;
            continue;
        }
        if ((c == u'-' && next(i) == u'-') || (c == u'/' && next(i) == u'/')) {
            while (i < size && aText[i] != u'\r' && aText[i] != u'\n')
                result.push_back(aText[i++]);
            continue;
        }
        if (c == u'\'' || c == u'"') {
            // Only the quote that opened the section closes it.
            result.push_back(c);
            ++i;
            while (i < size && aText[i] != c)
                result.push_back(aText[i++]);
            if (i < size) {
                result.push_back(c);
                ++i;
            }
            continue;
        }
        if (c == u':') {
            if (next(i) == u':') {
                result.append(u"::");
                i += 2;
                continue;
            }
            ++i;
            std::u16string name;
            if (i < size && aText[i] == u'"') {
                const size_t close = aText.find(u'"', i + 1);
                const size_t end = close == std::u16string_view::npos ? size : close;
                name = aText.substr(i + 1, end - i - 1);
                i = close == std::u16string_view::npos ? size : close + 1;
            } else {
                const size_t start = i;
                while (i < size && !qxQueryNameDelimiter(aText[i]))
                    ++i;
                name = aText.substr(start, i - start);
            }
            result.push_back(u'?');
            if (aNames != nullptr)
                aNames->push_back(std::move(name));
            continue;
        }
        result.push_back(c);
        ++i;
    }
    return result;
}
