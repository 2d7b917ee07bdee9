// SQL text to expression trees for tests and fuzz targets, until the
// statement nodes come: a test statement is registered for two kinds of the
// dispatch, LOGMESSAGE (kind 3), whose values it builds, and SET (kind 11),
// whose condition it builds (SET x = condition). It binds columns over the
// proxy test doubles given to it. The other kinds are read over. Included by
// tests, fuzz targets and benchmarks only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/qxllRtlError.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlSkipBuilders.h"

inline constexpr int32_t qxSqlKindLogMessage = 3;
inline constexpr int32_t qxSqlKindSet = 11;

// The tables new test statements bind their columns over.
inline std::vector<TqxSqlTableProxy*> gqxTestTables;

// The values of LOGMESSAGE or the condition of SET.
class TqxTestExprStatement : public TqxTestBindingStatement {
    QX_CLASS(TqxTestExprStatement, TqxSqlRootNode)
public:
    explicit TqxTestExprStatement(TqxSqlNode* AParent) : TqxTestBindingStatement(AParent) {
        tables_ = gqxTestTables;
    }
    std::vector<TqxSqlSimpleExpression*> values_;
    TqxSqlCondExp* condition_ = nullptr;
};

inline TqxSqlRootNode* qxTestBuildLogMessage(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // LOGMESSAGE '(' [SimpleExpression {',' SimpleExpression}] ')'
    auto* statement = new TqxTestExprStatement(aParent);
    aParser.StepToken();
    aParser.StepToken();
    int32_t state = 0;
    for (int32_t code = aParser.ReadListCode(state); code != 0;
         code = aParser.ReadListCode(state)) {
        if (code == 2)
            aParser.StepToken();
        else
            statement->values_.push_back(
                TqxSqlExprBuilder::BuildSimpleExpression(aParser, statement));
    }
    aParser.StepToken();
    return statement;
}

inline TqxSqlRootNode* qxTestBuildSet(TqxSQLParser& aParser, TqxSqlNode* aParent) {
    // SET (Name ['.' Name]) '=' (NULL / DEFAULT / CondExp)
    auto* statement = new TqxTestExprStatement(aParent);
    aParser.StepToken();
    TqxSqlExprBuilder::BuildName(aParser);
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        TqxSqlExprBuilder::BuildName(aParser);
    }
    aParser.StepToken();
    if (aParser.ReadCode() == 2)
        statement->condition_ = TqxSqlExprBuilder::BuildCondExp(aParser, statement);
    else
        aParser.StepToken();
    return statement;
}

// DECLARE x type DEFAULT literal: the literal, kept by the last DECLARE.
inline std::unique_ptr<TqxTestExprStatement> gqxTestDeclareHolder;
inline TqxSqlLiteral* gqxTestDefault = nullptr;
inline TqxSqlRootNode* qxTestBuildDeclare(TqxSQLParser& aParser, TqxSqlNode*) {
    // DECLARE Name {',' Name} ((DataType [DEFAULT DefaultValue]) / ...)
    aParser.StepToken();
    int32_t state = 0;
    for (int32_t code = aParser.ReadListCode(state); code != 0; code = aParser.ReadListCode(state))
        aParser.StepToken();
    gqxTestDefault = nullptr;
    if (aParser.ReadCode() != 0) {
        aParser.StepToken();
        aParser.StepToken();
        aParser.SkipRule(grSelect);
        return nullptr;
    }
    aParser.BuildDataType();
    if (aParser.ReadCode() == 1) {
        aParser.StepToken();
        // NULL / DefaultLiteral / EMPTY / CURRENT_DATE ...
        if (aParser.ReadCode() == 1) {
            gqxTestDeclareHolder = std::make_unique<TqxTestExprStatement>(nullptr);
            gqxTestDefault =
                TqxSqlExprBuilder::BuildDefaultLiteral(aParser, gqxTestDeclareHolder.get());
        } else {
            aParser.StepToken();
        }
    }
    return nullptr;
}

// Registers the test builders (the rest read over); false removes them.
inline void qxTestSetExprBuilders(bool aRegister) {
    qxSqlSetSkipBuilders(aRegister);
    if (aRegister) {
        TqxSQLParser::SetStatementBuilder(qxSqlKindLogMessage, qxTestBuildLogMessage);
        TqxSQLParser::SetStatementBuilder(qxSqlKindSet, qxTestBuildSet);
        TqxSQLParser::SetStatementBuilder(10, qxTestBuildDeclare);
    }
}

// A compiled script with its tokens.
struct TqxTestScript {
    // The text and its tokens, which the tree points into.
    std::unique_ptr<std::u16string> text;
    std::unique_ptr<TTokenList> tokens;
    std::unique_ptr<TqxSqlBlock> block;
    // The error of the scan, parse or build, empty when none.
    std::string error;

    TqxTestExprStatement* statement(int32_t aIndex = 0) const {
        return static_cast<TqxTestExprStatement*>(block->GetStatement(aIndex));
    }
    TqxSqlCondExp* condition() const { return statement()->condition_; }
    TqxSqlSimpleExpression* value(size_t aIndex = 0) const {
        return statement()->values_[aIndex];
    }
};

inline TqxTestScript qxTestCompile(std::u16string_view aText) {
    TqxTestScript script;
    script.text = std::make_unique<std::u16string>(aText);
    TqxSQLTokenizer tokenizer;
    if (!tokenizer.Tokenize(script.text->data(), script.text->size(), false, script.tokens)) {
        script.error = "Invalid token";
        return script;
    }
    TqxSQLParser parser(script.tokens.get());
    if (!parser.Parse()) {
        script.error =
            u8(qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::ExpectedOnly));
        return script;
    }
    try {
        parser.Compile();
        script.block = std::move(parser.RootNode);
    } catch (const EqxBaseException& e) {
        script.error = u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        script.error = u8(e.Message());
    }
    return script;
}

// "SET x = " and the condition.
inline TqxTestScript qxTestCondition(std::u16string_view aCondition) {
    return qxTestCompile(u"SET x = " + std::u16string(aCondition));
}
// "LOGMESSAGE(" and the values ")".
inline TqxTestScript qxTestValues(std::u16string_view aValues) {
    return qxTestCompile(u"LOGMESSAGE(" + std::u16string(aValues) + u")");
}
