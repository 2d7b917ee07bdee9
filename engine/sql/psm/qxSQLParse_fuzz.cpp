// Fuzz target: an input is SQL text from outside, scanned and parsed. Bytes
// below 0xF0 are characters of their own value; a byte from 0xF0 up makes,
// with the byte after it, a character above 0xFF.
//
// A recognised script reads back over the rule table to exactly its tokens
// and codes, and compiles with the builder of every statement kind of the
// language to exactly them too, or fails with an engine error, without
// leaking. A failed parse gives its error text. For small scripts the
// parse is run again trying every rule: the result, the codes and the expected tokens must be the
// same. Any break stops the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlFuzzText.h"
#include "engine/sql/psm/qxsqlPsmTestSupport.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

// Retried rules without kept outcomes cost time exponential in the nesting
// of parentheses: the plain run is for shallow scripts only.
bool shallow(const TTokenList& aTokens) {
    int32_t open = 0;
    for (int32_t i = 0; i < aTokens.Count(); ++i)
        open += aTokens.GetTokenType(i) == tkLeftParen ? 1 : 0;
    return aTokens.Count() <= 200 && open <= 6;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetPsmBuilders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = qxSqlFuzzText(data, size);
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return 0;

    TqxSQLParser parser(tokens.get());
    const bool ok = parser.Parse();
    const int32_t codes = parser.CodePosition();
    if (!ok) {
        check(!qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::WithFoundToken).empty());
    } else {
        parser.RestartBuilding();
        parser.SkipRule(grScript);
        check(parser.TokenPosition() == tokens->Count());
        check(parser.CodePosition() == codes);
        try {
            parser.Compile();
            check(parser.RootNode != nullptr);
            check(parser.TokenPosition() == tokens->Count());
            check(parser.CodePosition() == codes);
        } catch (const EqxBaseException&) {
            check(parser.RootNode == nullptr);
        }
    }

    if (shallow(*tokens)) {
        TqxSQLParser plain(tokens.get());
        plain.FShortcuts = false;
        check(plain.Parse() == ok);
        if (ok) {
            check(plain.CodePosition() == codes);
            for (int32_t i = 0; i < codes; ++i)
                check(plain.Codes()[size_t(i)] == parser.Codes()[size_t(i)]);
        } else {
            check(plain.FailedTokenIndex() == parser.FailedTokenIndex());
            check(plain.ExpectedTokensString() == parser.ExpectedTokensString());
        }
    }
    return 0;
}
