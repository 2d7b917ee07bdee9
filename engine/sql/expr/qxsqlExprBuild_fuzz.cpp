// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// expression builders in place: LOGMESSAGE builds its values and SET its
// condition (the test statements of qxsqlBuildTestSupport.h), DECLARE its
// default literal; the other statement kinds are read over. Bytes below 0xF0
// are characters of their own value; a byte from 0xF0 up makes, with the
// byte after it, a character above 0xFF.
//
// A recognised script compiles to exactly its tokens and codes, or fails
// with an engine error or a building refusal, without leaking; what it
// built prints as text or reports a malformed literal. Each condition and
// value is then simplified: the loop ends within its bound, and when the
// text as built parses back, so does the simplified text. Any break stops
// the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"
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

int countNodes(TqxSqlNode* aNode) {
    int count = 0;
    aNode->Traverse([&](TqxSqlNode*, TqxObject*) { ++count; }, nullptr, true);
    return count;
}

// Whether aText compiles again (as a condition or as values).
bool parsesBack(const std::u16string& aText, bool aCondition) {
    TqxTestScript again = aCondition ? qxTestCondition(aText) : qxTestValues(aText);
    return again.error.empty();
}

// Simplifies to the fixed point: at most 4 rewrites per node as built, and
// the printed text, when it parsed back before, still does.
template <class Node>
void simplifyAndReparse(Node* aNode, bool aCondition, const std::u16string& aBuilt) {
    const bool parsed = parsesBack(aBuilt, aCondition);
    const int limit = 4 * countNodes(aNode) + 4;
    int steps = 0;
    try {
        while (aNode->Simplify())
            check(++steps <= limit);
        check(!parsed || parsesBack(aNode->ToString(), aCondition));
    } catch (const EqxBaseException&) {
        // A malformed literal reports its conversion error when printed.
    }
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
                simplifyAndReparse(value, false, value->ToString());
            if (statement->condition_)
                simplifyAndReparse(statement->condition_, true, statement->condition_->ToString());
        } catch (const EqxBaseException&) {
        }
    }
    parser.RootNode.reset();
    qxFreeServerWideResolverHub();
    return 0;
}
