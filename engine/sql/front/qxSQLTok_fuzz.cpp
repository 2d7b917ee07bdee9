// Fuzz target: an input is SQL text from outside. Bytes below 0xF0 are
// characters of their own value; a byte from 0xF0 up makes, with the byte
// after it, a character above 0xFF, so that texts stay mostly readable SQL.
//
// The text is scanned with and without layout tokens. With layout the tokens
// must tile the text from its start to its end (or to a NUL); without it they
// must be the same tokens less white space and comments. Both scans agree on
// success. Keywords are what the keyword table says; for short texts every
// token's line and column agree with a plain count. Any break stops the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlFuzzText.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

bool isLayout(uint16_t aType) {
    return aType >= tkComment1 && aType <= tkWhiteSpace;
}

struct TPosition {
    int32_t line, pos;
};

void checkPositions(const std::u16string& aText, const TTokenList& aTokens) {
    std::vector<TPosition> at;
    TPosition p{1, 1};
    for (char16_t c : aText) {
        at.push_back(p);
        p = c == u'\n' ? TPosition{p.line + 1, 1} : TPosition{p.line, p.pos + 1};
    }
    at.push_back(p);
    for (int32_t i = 0; i < aTokens.Count(); ++i) {
        const size_t start = static_cast<size_t>(aTokens.GetTokenBufferStart(i) - aText.data());
        const size_t end = static_cast<size_t>(aTokens.GetTokenBufferEnd(i) - aText.data());
        check(aTokens.GetTokenStartLine(i) == at[start].line);
        check(aTokens.GetTokenStartPos(i) == at[start].pos);
        check(aTokens.GetTokenEndLine(i) == at[end].line);
        check(aTokens.GetTokenEndPos(i) == at[end].pos);
        if (end > start)
            check(aTokens.TokenIndexFromLineAndPos(at[start].line, at[start].pos) == i);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = qxSqlFuzzText(data, size);

    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> laid, plain;
    const bool laidOk = tokenizer.Tokenize(text.data(), text.size(), true, laid);
    const bool plainOk = tokenizer.Tokenize(text.data(), text.size(), false, plain);
    check(laidOk == plainOk && laid && plain);

    // With layout: each token starts where the one before ended.
    const char16_t* at = text.data();
    int32_t j = 0;
    for (int32_t i = 0; i < laid->Count(); ++i) {
        const uint16_t type = laid->GetTokenType(i);
        check(laid->GetTokenBufferStart(i) == at);
        at = laid->GetTokenBufferEnd(i);
        check(at <= text.data() + text.size());
        check(type < qxSqlTokenTypeCount);
        check((type == tkEof) == (i == laid->Count() - 1 && laidOk));
        const std::u16string token = laid->TokenStr(i);
        const int32_t keyword = qxSqlKeywordType(token);
        if (type == tkIdentifier)
            check(keyword == 0);
        else if (type >= tkFirstKeyword)
            check(keyword == type);
        if (isLayout(type))
            continue;
        check(j < plain->Count() && plain->GetTokenType(j) == type &&
              plain->GetTokenBufferStart(j) == laid->GetTokenBufferStart(i) &&
              plain->GetTokenBufferEnd(j) == at);
        ++j;
    }
    check(j == plain->Count());
    if (laidOk)
        check(at == text.data() + text.size() || *at == u'\0');
    else
        check(!qxSqlInvalidTokenText(*plain).empty());

    if (text.size() <= 4096) {
        checkPositions(text, *laid);
        checkPositions(text, *plain);
    }
    return 0;
}
