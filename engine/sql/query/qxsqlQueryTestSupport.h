// SQL text to query trees for the query library's tests, fuzz targets and
// benchmarks: the query builders in place (a statement kind whose nodes a
// later library makes has no builder here; scripts of every kind are
// compiled by the procedural library's tests). Included by tests, fuzz
// targets and benchmarks only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/query/qxsqlQueryRegistration.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

// The classes registered and the query builders in place.
inline void qxTestSetQueryBuilders() {
    qxRegisterDataDictionaryClasses();
    qxRegisterSqlQueryClasses();
}

// A compiled script with its tokens.
struct TqxQueryScript {
    std::unique_ptr<std::u16string> text;
    std::unique_ptr<TTokenList> tokens;
    std::unique_ptr<TqxSqlBlock> block;
    // The error of the scan, parse or build, empty when none.
    std::string error;

    TqxSqlTableExp* query(int32_t aIndex = 0) const {
        if (!block || aIndex >= block->GetCount())
            return nullptr;
        return dynamic_cast<TqxSqlTableExp*>(block->GetStatement(aIndex));
    }
    // The SELECT of a query expression that is one SELECT.
    TqxSqlSELECT* select(int32_t aIndex = 0) const {
        TqxSqlTableExp* exp = query(aIndex);
        if (exp == nullptr || exp->FNonJoinTableExp == nullptr)
            return nullptr;
        return exp->FNonJoinTableExp->FNonJoinTableTerm->FNonJoinTablePrimary->FSelectSt;
    }
};

// The last SELECT nested under aOuter (its only one in a query with one
// sub-query), or nullptr.
inline TqxSqlSELECT* qxTestInnerSelect(TqxSqlSELECT* aOuter) {
    TqxSqlSELECT* inner = nullptr;
    aOuter->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (aNode != aOuter && dynamic_cast<TqxSqlSELECT*>(aNode))
                inner = static_cast<TqxSqlSELECT*>(aNode);
        },
        nullptr, true);
    return inner;
}

// aShortcuts false: every statement built whole, without the builders'
// cheaper ways (the parser's FShortcuts).
inline TqxQueryScript qxTestCompileQuery(std::u16string_view aText, bool aShortcuts = true) {
    TqxQueryScript script;
    script.text = std::make_unique<std::u16string>(aText);
    TqxSQLTokenizer tokenizer;
    if (!tokenizer.Tokenize(script.text->data(), script.text->size(), false, script.tokens)) {
        script.error = "Invalid token";
        return script;
    }
    TqxSQLParser parser(script.tokens.get());
    parser.FShortcuts = aShortcuts;
    if (!parser.Parse()) {
        script.error = qxUtf16ToUtf8(qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::ExpectedOnly));
        return script;
    }
    try {
        parser.Compile();
        script.block = std::move(parser.RootNode);
    } catch (const EqxBaseException& e) {
        script.error = qxUtf16ToUtf8(e.GetErrorString());
    } catch (const ErtlException& e) {
        script.error = qxUtf16ToUtf8(e.Message());
    }
    return script;
}

// The record of a node in the compiled-node stream.
inline std::vector<uint8_t> qxTestNodeBytes(const TqxSqlNode& aNode) {
    TqxMemoryStream stream;
    TqxSqlPSMWriter writer(stream);
    writer.WriteNode(&aNode);
    return std::vector<uint8_t>(static_cast<const uint8_t*>(stream.Memory()),
                                static_cast<const uint8_t*>(stream.Memory()) + stream.Size());
}

// The node read back from such a record: the caller's, or made under (and
// kept by) aParent, which a node that is no statement needs.
inline std::unique_ptr<TqxSqlNode> qxTestReadNode(const std::vector<uint8_t>& aBytes) {
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aBytes.data()), int64_t(aBytes.size()));
    TqxSqlPSMReader reader(stream);
    return std::unique_ptr<TqxSqlNode>(reader.ReadNode(nullptr));
}
inline TqxSqlNode* qxTestReadNodeUnder(const std::vector<uint8_t>& aBytes, TqxSqlNode* aParent) {
    TqxStaticMemoryStream stream(const_cast<uint8_t*>(aBytes.data()), int64_t(aBytes.size()));
    TqxSqlPSMReader reader(stream);
    return reader.ReadNode(aParent);
}
