// Fuzz target: SQL text from outside, scanned, parsed and compiled with the
// query builders in place (a query as a statement and every sub-query of a
// value or condition); the statement kinds whose nodes other libraries make
// are read over. Bytes below 0xF0 are characters of their own value; a byte
// from 0xF0 up makes, with the byte after it, a character above 0xFF.
//
// A recognised script compiles to exactly its tokens and codes, or fails
// with an engine error or a building refusal, without leaving a tree. Each
// query built prints as text, and its copy equals it; one that can be
// stored reads back writing the same bytes again, and equal when the script
// is ASCII (the stored code page turns characters it lacks into "?"). Any break stops
// the run.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxsqlFuzzText.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

namespace {

void check(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

// aAscii: the script is ASCII text.
void checkQuery(TqxSqlTableExp* aQuery, bool aAscii) {
    aQuery->ToString();
    std::unique_ptr<TqxSqlNode> copy(aQuery->Clone(nullptr));
    check(copy->Equals(aQuery) && aQuery->Equals(copy.get()));
    std::vector<uint8_t> bytes;
    try {
        bytes = qxTestNodeBytes(*aQuery);
    } catch (const EqxBaseException&) {
        // A TOP start that is no literal, a parameter: refused, not lost.
        return;
    }
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
    check(qxTestNodeBytes(*back) == bytes);
    // Names are stored in the project's code page, which turns characters
    // it lacks into "?": only scripts of ASCII read back equal for sure.
    if (aAscii)
        check(back->Equals(aQuery) && aQuery->Equals(back.get()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qxTestSetQueryBuilders();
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
    bool ascii = true;
    for (char16_t c : text)
        ascii = ascii && c < 0x80;
    for (int32_t i = 0; i < parser.RootNode->GetCount(); ++i)
        if (auto* query = dynamic_cast<TqxSqlTableExp*>(parser.RootNode->GetStatement(i))) {
            try {
                checkQuery(query, ascii);
            } catch (const EqxBaseException&) {
                // A malformed literal reports its conversion error when
                // printed.
            }
        }
    parser.RootNode.reset();
    qxFreeServerWideResolverHub();
    return 0;
}
