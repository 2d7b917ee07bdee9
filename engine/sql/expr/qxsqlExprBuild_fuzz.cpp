// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// expression builders in place: LOGMESSAGE builds its values and SET its
// condition (the test statements of qxsqlBuildTestSupport.h), DECLARE its
// default literal; the other statement kinds are read over. Bytes below 0xF0
// are characters of their own value; a byte from 0xF0 up makes, with the
// byte after it, a character above 0xFF.
//
// A recognised script compiles to exactly its tokens and codes, or fails
// with an engine error or a building refusal, without leaking; what it
// built prints as text or reports a malformed literal. Any break stops the
// run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/qxllException.h"
#include "engine/ll/qxllRtlError.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/expr/qxsqlBuildTestSupport.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlFuzzText.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlExprClasses();
    qxTestSetExprBuilders(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = qxSqlFuzzText(data, size);
    TqxSQLTokenizer tokenizer;
    std::unique_ptr<TTokenList> tokens;
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        return 0;

    TqxSQLParser parser(tokens.get());
    if (!parser.Parse())
        return 0;
    const int32_t codes = parser.CodePosition();
    try {
        parser.Compile();
    } catch (const EqxBaseException&) {
        check(parser.RootNode == nullptr);
        return 0;
    } catch (const ErtlException&) {
        check(parser.RootNode == nullptr);
        return 0;
    }
    check(parser.RootNode != nullptr);
    check(parser.TokenPosition() == tokens->Count());
    check(parser.CodePosition() == codes);
    for (int32_t i = 0; i < parser.RootNode->GetCount(); ++i) {
        auto* statement = dynamic_cast<TqxTestExprStatement*>(parser.RootNode->GetStatement(i));
        if (statement == nullptr)
            continue;
        // A malformed literal (a BLOB of an odd number of digits) reports
        // its conversion error when printed.
        try {
            for (TqxSqlSimpleExpression* value : statement->values_)
                value->ToString();
            if (statement->condition_)
                statement->condition_->ToString();
        } catch (const EqxBaseException&) {
        }
    }
    parser.RootNode.reset();
    qxFreeServerWideResolverHub();
    return 0;
}
