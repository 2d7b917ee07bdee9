// The nodes that put a sub-query into a condition or a value:
//   TqxSqlAllOrAnyClause  x op ALL / ANY / SOME (SELECT ...), the right side
//                         of a comparison (qxsqlCPSimple.h)
//   TqxSqlCPExists        EXISTS (SELECT ...)
//   TqxSqlCPUnique        UNIQUE (query expression, set operations allowed)
//   TqxSqlFacSub          (SELECT ...) used as a value
// Each owns its sub-query and asks it through IqxSqlSubQuery
// (qxsqlSubQuery.h); the sub-query decides when it runs. EXISTS and UNIQUE
// are never unknown.
//
// Stream bodies (after the node header):
//   ALL/ANY clause   FAll:Bool, then the sub-query node
//   EXISTS, UNIQUE   the sub-query node
//   sub-query factor FMulOp:Int, FUnaryMinus:Bool, then the sub-query node
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlSubQuery.h"

class TqxSqlPSMReader;

// The scalar sub-query's errors, raised by a sub-query's GetValue:
// EqxInternalSQLException "Scalar sub-query expected:\"%s\". First two row
// values in sub-query result were: (%s),(%s)" (a NULL value shown as
// "<null>"), and EqxSqlException "Single-value query expected:\"%s\"";
// aText is the sub-query's text.
[[noreturn]] void qxSqlRaiseScalarSubQueryRows(std::u16string_view aText,
                                               const TqxVariant& aValue1,
                                               const TqxVariant& aValue2);
[[noreturn]] void qxSqlRaiseSingleValueQuery(std::u16string_view aText);

// Reads a sub-query node under aOwner; aError (a damaged stream) when the
// record holds another node.
TqxSqlRootNode* qxSqlReadSubQuery(TqxSqlPSMReader& Stream, TqxSqlNode* aOwner,
                                  std::u16string_view aError);

class TqxSqlAllOrAnyClause : public TqxSqlNode {
    QX_CLASS(TqxSqlAllOrAnyClause, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlAllOrAnyClause() override;

    // The sub-query node (made under this clause, or taken over).
    void SetSubQuery(TqxSqlRootNode* aSubQuery);
    IqxSqlSubQuery* SubQuery() const { return qxSqlSubQueryOf(FSubQuery); }

    // Val (not NULL) RelOp the sub-query's rows: TRUE, FALSE or NULL.
    TqxVariant Evaluate(TqxSqlContext* Context, TqxSqlRelOp RelOp, const TqxVariant& Val);
    // The sub-query's, any number of columns allowed (the first is compared).
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool Simplify();
    void Unbind();

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // " ALL (" or " ANY (", the sub-query, ")"; SOME prints as ANY.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlRootNode* FSubQuery = nullptr;
    bool FAll = false;
};

// The base of EXISTS and UNIQUE: a predicate over one query node.
class TqxSqlCPQuery : public TqxSqlCP {
    QX_CLASS(TqxSqlCPQuery, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPQuery() override;

    // The query node (made under this predicate, or taken over).
    void SetSubQuery(TqxSqlRootNode* aSubQuery);
    // The query's sub-query answers; "Method not implemented:" with the
    // query's class and aOperation for a query that has none yet.
    IqxSqlSubQuery* SubQuery(std::u16string_view aOperation) const;

    // Frees the sub-query (EXISTS).
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool IsDeterministic(TqxSqlContext*, bool) override { return false; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext*) override {}

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // " " + the keyword + " (", the query, ")".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlRootNode* FSubQuery = nullptr;

protected:
    virtual std::u16string_view Keyword() const = 0;
};

class TqxSqlCPExists : public TqxSqlCPQuery {
    QX_CLASS(TqxSqlCPExists, TqxSqlCPQuery)
public:
    using TqxSqlCPQuery::TqxSqlCPQuery;

    // Whether the sub-query's result has a row.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // Bound without a context: not dependent; false when binding fails.
    bool IsValidFilterStatement() override;
    bool RequiresTableScan() override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    std::u16string GetTitle(bool) override { return u"EXISTS"; }

protected:
    std::u16string_view Keyword() const override { return u"EXISTS"; }
};

class TqxSqlCPUnique : public TqxSqlCPQuery {
    QX_CLASS(TqxSqlCPUnique, TqxSqlCPQuery)
public:
    using TqxSqlCPQuery::TqxSqlCPQuery;

    // Whether the query's result has no two equal rows.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsValidFilterStatement() override { return true; }
    bool RequiresTableScan() override { return true; }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return true; }
    // Only a SELECT answers; a query with set operations is not qualified.
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    std::u16string GetTitle(bool) override { return u"UNIQUE"; }
    // Nothing: the query expression goes with the predicate.
    void Clear() override {}

protected:
    std::u16string_view Keyword() const override { return u"UNIQUE"; }
};

// A SELECT in parentheses used as a value: the first column of its single
// row, NULL without rows.
class TqxSqlFacSub : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacSub, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacSub() override;

    IqxSqlSubQuery* SubQuery() const { return qxSqlSubQueryOf(FSubQuery); }

    TqxSqlNode* Wrapped() const override { return FSubQuery; }
    // A sub-query node, else a damaged stream.
    void SetWrapped(TqxSqlNode* aNode) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool) override { return u"SUB"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool Simplify() override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext*, bool) override { return false; }
    bool IsIndependent() override { return false; }
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Unbind() override;
    // The factor prefix, " (", the sub-query, ")".
    std::u16string ToString() const override;

    TqxSqlRootNode* FSubQuery = nullptr;
};
