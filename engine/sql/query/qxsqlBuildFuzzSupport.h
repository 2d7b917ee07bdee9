// The run the statement-building fuzz targets share: SQL text from outside
// (bytes as in qxsqlFuzzText.h), scanned, parsed and compiled with whatever
// builders the target registered.
//
// A recognised script compiles to exactly its tokens and codes, or fails
// with an engine error or a building refusal, without leaving a tree. Each
// statement the target picks prints as text, and its copy equals it; one
// that can be stored reads back writing the same bytes again, and equal when
// the script is ASCII (the stored code page turns characters it lacks into
// "?"). Any break stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/front/qxsqlFuzzText.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/query/qxsqlQueryTestSupport.h"

inline void qxSqlFuzzCheck(bool aCondition) {
    if (!aCondition)
        __builtin_trap();
}

// Text, copy and stored form of one statement; aAscii: the script is ASCII.
inline void qxSqlFuzzCheckNode(TqxSqlRootNode* aStatement, bool aAscii) {
    aStatement->ToString();
    std::unique_ptr<TqxSqlNode> copy(aStatement->Clone(nullptr));
    qxSqlFuzzCheck(copy->Equals(aStatement) && aStatement->Equals(copy.get()));
    std::vector<uint8_t> bytes;
    try {
        bytes = qxTestNodeBytes(*aStatement);
    } catch (const EqxBaseException&) {
        // What may not be stored (a TOP start that is no literal, a
        // parameter where none may stand) is refused, not lost.
        return;
    }
    std::unique_ptr<TqxSqlNode> back = qxTestReadNode(bytes);
    qxSqlFuzzCheck(qxTestNodeBytes(*back) == bytes);
    if (aAscii)
        qxSqlFuzzCheck(back->Equals(aStatement) && aStatement->Equals(back.get()));
}

// One input; aPicked says which statements of the block are checked;
// aVisit, when given, is then called with each of them.
inline int qxSqlFuzzBuild(const uint8_t* aData, size_t aSize,
                          bool (*aPicked)(TqxSqlRootNode* aStatement),
                          void (*aVisit)(TqxSqlRootNode* aStatement) = nullptr) {
    const std::u16string text = qxSqlFuzzText(aData, aSize);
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
        qxSqlFuzzCheck(parser.RootNode == nullptr);
        return 0;
    } catch (const ErtlException&) {
        qxSqlFuzzCheck(parser.RootNode == nullptr);
        return 0;
    }
    qxSqlFuzzCheck(parser.RootNode != nullptr);
    qxSqlFuzzCheck(parser.TokenPosition() == tokens->Count());
    qxSqlFuzzCheck(parser.CodePosition() == codes);
    bool ascii = true;
    for (char16_t c : text)
        ascii = ascii && c < 0x80;
    for (int32_t i = 0; i < parser.RootNode->GetCount(); ++i) {
        TqxSqlRootNode* statement = parser.RootNode->GetStatement(i);
        if (!aPicked(statement))
            continue;
        try {
            qxSqlFuzzCheckNode(statement, ascii);
        } catch (const EqxBaseException&) {
            // A malformed literal reports its conversion error when printed.
        }
        if (aVisit)
            aVisit(statement);
    }
    parser.RootNode.reset();
    qxFreeServerWideResolverHub();
    return 0;
}
