// Statement builders for tests and fuzz targets: every statement kind whose
// nodes this library does not make is read over (its codes and tokens) and
// leaves no node, except DECLARE, whose data type is built as values. So a
// whole recognised script compiles, and the building pass can be checked to
// end exactly at the last token and code. Included by tests and fuzz
// targets only.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "engine/sql/front/qxSQLParse.h"

// The rule of statement kind aKind.
inline TqxSqlRule qxSqlStatementRule(int32_t aKind) {
    const TqxSqlGrammar& grammar = qxSqlGrammar();
    const TqxSqlGrammarItem& dispatch = grammar.Items[size_t(grammar.RuleItem[grStatement])];
    return TqxSqlRule(grammar.Items[size_t(dispatch.Parts[size_t(aKind)])].Value);
}

template <int32_t Kind>
TqxSqlRootNode* qxSqlSkipStatement(TqxSQLParser& aParser, TqxSqlNode*) {
    aParser.SkipRule(qxSqlStatementRule(Kind));
    return nullptr;
}

// DECLARE names (DataType [DEFAULT DefaultValue]) / (CURSOR FOR Select).
inline TqxSqlDataTypeValues gqxSqlDeclared;
inline TqxSqlRootNode* qxSqlSkipDeclare(TqxSQLParser& aParser, TqxSqlNode*) {
    aParser.StepToken();
    int32_t state = 0;
    for (int32_t code = aParser.ReadListCode(state); code != 0; code = aParser.ReadListCode(state))
        aParser.StepToken();
    if (aParser.ReadCode() == 0) {
        gqxSqlDeclared = aParser.BuildDataType();
        if (aParser.ReadCode() == 1) {
            aParser.StepToken();
            aParser.SkipRule(grDefaultValue);
        }
    } else {
        aParser.StepToken();
        aParser.StepToken();
        aParser.SkipRule(grSelect);
    }
    return nullptr;
}

// Registers the builders above for every kind this library does not build;
// aRegister false removes them again.
inline void qxSqlSetSkipBuilders(bool aRegister) {
    constexpr int32_t kDeclare = 10;
    [&]<int32_t... K>(std::integer_sequence<int32_t, K...>) {
        ((K != qxSqlKindSetPasswords && K != qxSqlKindCompoundStatement &&
                  K != qxSqlKindEnableDisable
              ? TqxSQLParser::SetStatementBuilder(K, !aRegister      ? nullptr
                                                     : K == kDeclare ? qxSqlSkipDeclare
                                                                     : qxSqlSkipStatement<K>)
              : void()),
         ...);
    }
    (std::make_integer_sequence<int32_t, qxSqlStatementKindCount>{});
}
