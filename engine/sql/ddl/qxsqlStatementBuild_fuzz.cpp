// Fuzz target: SQL text from outside, scanned, parsed and compiled with
// every statement builder up to the definitions library in place (queries,
// INSERT with the merge of consecutive INSERTs, UPDATE, DELETE, the
// transaction statements, ASSERT TABLE); the kinds whose nodes later
// libraries make are read over. Bytes as in qxsqlFuzzText.h.
//
// A recognised script compiles to exactly its tokens and codes, or fails
// with an engine error or a building refusal, without leaving a tree. Each
// statement built prints as text, and its copy equals it; one that can be
// stored reads back writing the same bytes again, and equal when the script
// is ASCII (the stored code page turns characters it lacks into "?"). Any
// break stops the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/ddl/qxsqlDdlRegistration.h"
#include "engine/sql/engine/qxsqlEngineTestSupport.h"
#include "engine/sql/front/qxsqlFuzzText.h"
#include "engine/sql/front/qxsqlResolverHub.h"

namespace {

void checkStatement(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

void checkNode(TqxSqlRootNode* aStatement, bool aAscii) {
    aStatement->ToString();
    std::unique_ptr<TqxSqlNode> copy(aStatement->Clone(nullptr));
    checkStatement(copy->Equals(aStatement) && aStatement->Equals(copy.get()));
    std::vector<uint8_t> bytes;
    try {
        bytes = qxTestNodeBytes(*aStatement);
    } catch (const EqxBaseException&) {
        // A parameter where none may be stored: refused, not lost.
        return;
    }
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
    checkStatement(qxTestNodeBytes(*back) == bytes);
    if (aAscii)
        checkStatement(back->Equals(aStatement) && aStatement->Equals(back.get()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetEngineBuilders();
    qxRegisterSqlDdlClasses();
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
        checkStatement(parser.RootNode == nullptr);
        return 0;
    } catch (const ErtlException&) {
        checkStatement(parser.RootNode == nullptr);
        return 0;
    }
    checkStatement(parser.RootNode != nullptr);
    checkStatement(parser.TokenPosition() == tokens->Count());
    checkStatement(parser.CodePosition() == codes);
    bool ascii = true;
    for (char16_t c : text)
        ascii = ascii && c < 0x80;
    for (int32_t i = 0; i < parser.RootNode->GetCount(); ++i) {
        TqxSqlRootNode* statement = parser.RootNode->GetStatement(i);
        if (dynamic_cast<TqxSqlStatementBlock*>(statement))
            continue;
        try {
            checkNode(statement, ascii);
        } catch (const EqxBaseException&) {
            // A malformed literal reports its conversion error when printed.
        }
    }
    parser.RootNode.reset();
    qxFreeServerWideResolverHub();
    return 0;
}
