// SQL text to expression trees for tests and fuzz targets, until the
// statement nodes come: a test statement is registered for two kinds of the
// dispatch, LOGMESSAGE (kind 3), whose values it builds, and SET (kind 11),
// whose condition it builds (SET x = condition). It binds columns over the
// proxy test doubles given to it. The other kinds are read over. Sub-queries
// are a double over rows the test gives (TqxTestSubQuery). Included by
// tests, fuzz targets and benchmarks only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlExprBuild.h"
#include "engine/sql/expr/qxsqlExprTestSupport.h"
#include "engine/sql/expr/qxsqlSubQuery.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"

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

// ---- A sub-query over rows given in a list ----------------------------------------------------

// What a test query answers: its rows (each of Columns values), whether it
// is volatile (runs again for each question) and dependent.
struct TqxTestQueryData {
    std::vector<std::vector<TqxVariant>> Rows;
    int32_t Columns = 1;
    TqxFieldType Type = qxtInt32;
    bool Volatile = false;
    bool Dependent = false;
    bool Where = false;
};

// The queries of the test, by their text ("SELECT b FROM u").
inline std::map<std::u16string, TqxTestQueryData> gqxTestQueries;

// Stands for a SELECT used as a sub-query (and for the query expression of
// UNIQUE); counts its runs.
class TqxTestSubQuery : public TStubStatement<TqxSqlRootNode>, public IqxSqlSubQuery {
    QX_CLASS(TqxTestSubQuery, TqxSqlRootNode)
public:
    using TStubStatement::TStubStatement;

    void Assign(const TqxSqlNode& Source) override {
        TStubStatement::Assign(Source);
        auto& source = static_cast<const TqxTestSubQuery&>(Source);
        text_ = source.text_;
        data_ = source.data_;
    }
    bool Equals(const TqxSqlNode* ANode) const override {
        auto* other = dynamic_cast<const TqxTestSubQuery*>(ANode);
        return other && other->text_ == text_;
    }
    std::u16string ToString() const override { return u" " + text_; }
    void Bind(bool, TqxSqlContext*) override { ++binds_; }
    void Unbind() override { ++unbinds_; }
    bool WhereIsValidFilterStatement() override { return true; }

    // Runs the query when it has not run, or always when volatile.
    void Run() {
        if (!ran_ || data_.Volatile) {
            ++runs_;
            ran_ = true;
        }
    }
    bool CheckForValue(TqxSqlContext*, const TqxVariant& Value, bool aPadSpace) override {
        if (Value.IsNull())
            return false;
        if (data_.Columns != 1)
            throw EqxInternalSQLException(u"Error in IN clause: Single-column query expected");
        Run();
        for (const std::vector<TqxVariant>& row : data_.Rows) {
            TqxVariant value = row[0];
            if (value.IsNull())
                continue;
            if (aPadSpace && value.IsString()) {
                std::u16string text = value.AsString();
                while (!text.empty() && text.back() <= u' ')
                    text.pop_back();
                value = TqxVariant(text);
            }
            if (qxSqlValueEquals(value, Value))
                return true;
        }
        return false;
    }
    // The quantifiers by the three-valued rules, whatever the row order.
    TqxVariant CheckAllValues(TqxSqlContext*, TqxSqlRelOp RelOp, const TqxVariant& Val) override {
        Run();
        if (Val.IsNull())
            return data_.Rows.empty() ? TqxVariant(true) : TqxVariant::Null();
        bool null = false;
        for (const std::vector<TqxVariant>& row : data_.Rows) {
            if (row[0].IsNull())
                null = true;
            else if (!qxSqlTestRelOp(RelOp, Val, row[0], nullptr, nullptr, false, false, true))
                return TqxVariant(false);
        }
        return null ? TqxVariant::Null() : TqxVariant(true);
    }
    TqxVariant CheckAnyValue(TqxSqlContext*, TqxSqlRelOp RelOp, const TqxVariant& Val) override {
        Run();
        if (Val.IsNull())
            return data_.Rows.empty() ? TqxVariant(false) : TqxVariant::Null();
        bool null = false;
        for (const std::vector<TqxVariant>& row : data_.Rows) {
            if (row[0].IsNull())
                null = true;
            else if (qxSqlTestRelOp(RelOp, Val, row[0], nullptr, nullptr, false, false, true))
                return TqxVariant(true);
        }
        return null ? TqxVariant::Null() : TqxVariant(false);
    }
    bool CheckNonEmpty(TqxSqlContext*) override {
        Run();
        return !data_.Rows.empty();
    }
    // Two rows are equal when every value is and none is NULL.
    bool CheckNoDups(TqxSqlContext*) override {
        Run();
        const std::vector<std::vector<TqxVariant>>& rows = data_.Rows;
        for (size_t i = 0; i < rows.size(); ++i)
            for (size_t j = i + 1; j < rows.size(); ++j) {
                bool equal = true;
                for (size_t k = 0; k < rows[i].size() && equal; ++k)
                    equal = !rows[i][k].IsNull() && !rows[j][k].IsNull() &&
                            qxSqlValueEquals(rows[i][k], rows[j][k]);
                if (equal)
                    return false;
            }
        return true;
    }
    TqxSqlTableProxy* GetResultTable(TqxSqlContext*, bool aNeedData) override {
        if (aNeedData)
            Run();
        return nullptr;
    }
    TqxFieldType GetType(TqxSqlContext*) override { return data_.Type; }
    int32_t GetSize(TqxSqlContext*) override { return 0; }
    int32_t GetDecimals(TqxSqlContext*) override { return 0; }
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext*) override { return nullptr; }
    // A scalar sub-query: NULL without rows; two rows, then two columns,
    // raise the scalar errors.
    TqxVariant GetValue(TqxSqlContext*) override {
        Run();
        if (data_.Rows.empty())
            return TqxVariant::Null();
        if (data_.Rows.size() > 1)
            qxSqlRaiseScalarSubQueryRows(text_, data_.Rows[0][0], data_.Rows[1][0]);
        if (data_.Columns > 1)
            qxSqlRaiseSingleValueQuery(text_);
        return data_.Rows[0][0];
    }
    bool Match(TqxSqlContext*, const TqxVariant& Value, bool aUnique,
               TqxSqlMatchOption) override {
        if (Value.IsNull())
            return true;
        Run();
        int found = 0;
        for (const std::vector<TqxVariant>& row : data_.Rows)
            found += !row[0].IsNull() && qxSqlValueEquals(row[0], Value) ? 1 : 0;
        return aUnique ? found == 1 : found >= 1;
    }
    void MatchType(TqxSqlContext*, TqxFieldType, bool AllowMultiple) override {
        if (!AllowMultiple && data_.Columns != 1)
            RaiseStatementError(u"Single-column sub-query expected");
    }
    int32_t GetColumnCount() override { return data_.Columns; }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return data_.Dependent; }
    bool IsDependent() override { return data_.Dependent; }
    bool DependsOn(TqxSqlContext*, TqxSqlTableProxy*) override { return false; }
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    bool HasWhere() override { return data_.Where; }
    void CheckWhereType(TqxSqlContext*) override {}

    std::u16string text_;
    TqxTestQueryData data_;
    int runs_ = 0;
    int binds_ = 0;
    int unbinds_ = 0;

private:
    bool ran_ = false;
};

// The query builder of the tests: a sub-query node over the rows its text
// names in gqxTestQueries (none: no rows).
inline TqxSqlNode* qxTestBuildQuery(TqxSQLParser& aParser, TqxSqlNode* aParent,
                                    TqxSqlRule aRule) {
    const int32_t first = aParser.TokenPosition();
    aParser.SkipRule(aRule);
    auto* query = new TqxTestSubQuery(aParent);
    query->text_ = aParser.Extract(first, aParser.TokenPosition() - 1);
    if (auto found = gqxTestQueries.find(query->text_); found != gqxTestQueries.end())
        query->data_ = found->second;
    return query;
}

// Registers the test builders; false removes them.
inline void qxTestSetExprBuilders(bool aRegister) {
    TqxSQLParser::SetStatementBuilder(qxSqlKindLogMessage,
                                      aRegister ? qxTestBuildLogMessage : nullptr);
    TqxSQLParser::SetStatementBuilder(qxSqlKindSet, aRegister ? qxTestBuildSet : nullptr);
    TqxSQLParser::SetStatementBuilder(10, aRegister ? qxTestBuildDeclare : nullptr);
    TqxSqlExprBuilder::SetQueryBuilder(aRegister ? qxTestBuildQuery : nullptr);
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

// What a call raised: an engine exception's text, or a run-time library
// exception's class and text; "(nothing raised)" when it returned.
inline std::string qxTestErrorText(const std::function<void()>& aCall) {
    try {
        aCall();
    } catch (const EqxBaseException& e) {
        return u8(e.GetErrorString());
    } catch (const ErtlException& e) {
        return std::string(e.ClassName()) + ": " + u8(e.Message());
    }
    return "(nothing raised)";
}

inline const char* qxTestTriName(TqxSqlTriStateBool aValue) {
    return aValue == tsbTrue ? "TRUE" : aValue == tsbFalse ? "FALSE" : "UNKNOWN";
}

// The truth of a condition over the current rows of the test tables:
// "TRUE", "FALSE", "UNKNOWN", or "!" and the error of the build or the
// evaluation.
inline std::string qxTestTruth(std::u16string_view aCondition, TqxSqlContext* aContext) {
    TqxTestScript s = qxTestCondition(aCondition);
    if (!s.error.empty())
        return "!" + s.error;
    try {
        return qxTestTriName(s.condition()->AsBoolean(aContext));
    } catch (const EqxBaseException& e) {
        return "!" + u8(e.GetErrorString());
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}
