// The full-text predicate CONTAINS ( index name , search expression ).
//
// The search expression is an OR of terms, a term an AND of factors, and a
// factor a value expression giving a word, optionally preceded by NOT and by
// STARTS WITH (a prefix search). The nodes only hold that tree: a SELECT
// whose WHERE clause is the CONTAINS predicate alone (GetContainsPrimary of
// the condition) hands it to its row builder, which reads the records out
// of the named full-text index. Evaluated anywhere else the predicate
// raises "CONTAINS cannot be called in this context".
//
// Stored form: none. The classes are not registered with the node stream,
// and the predicate refuses to be written ("CONTAINS cannot be stored in a
// compiled statement"), so a view or routine using it is refused when it is
// created instead of being stored unreadable. The bodies below are those
// the nodes read and write when asked directly:
//   predicate  index name:LString, term count:Int, each term
//   term       factor count:Int, each factor
//   factor     expression, NOT:Bool (a STARTS WITH factor is refused: the
//              body has no place for it)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/expr/qxsqlCond.h"

class TqxSqlSimpleExpression;

// [NOT] [STARTS WITH] word.
class TqxSqlFullTextSearchFactor : public TqxSqlNode {
    QX_CLASS(TqxSqlFullTextSearchFactor, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlFullTextSearchFactor() override;

    TqxSqlSimpleExpression* GetExpr() const { return FExpr; }
    // The word's expression (made under this factor, or taken over).
    void SetExpr(TqxSqlSimpleExpression* aExpression);

    // " NOT " when negated, else " ", then the expression's text.
    std::u16string ToString() const override;
    // A clone of the expression, NOT and STARTS WITH.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, identical expressions, same NOT and same STARTS WITH.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The factor, then the expression.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The expression's step.
    bool Simplify();
    void Unbind();

    TqxSqlSimpleExpression* FExpr = nullptr;
    bool FNegated = false;
    bool FStartsWith = false;
};

// The AND of its factors.
class TqxSqlFullTextSearchTerm : public TqxSqlNode {
    QX_CLASS(TqxSqlFullTextSearchTerm, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlFullTextSearchTerm() override;

    // Appends (the factor made under this term, or taken over).
    TqxSqlFullTextSearchFactor* AddFactor(TqxSqlFullTextSearchFactor* aFactor);
    int32_t GetFactorCount() const { return static_cast<int32_t>(Factors.size()); }
    TqxSqlFullTextSearchFactor* GetFactor(int32_t aIndex) const { return Factors.at(aIndex); }
    // Frees every factor.
    void Clear();

    // The factors' texts with "AND " between two.
    std::u16string ToString() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and the same factors in the same order.
    bool Equals(const TqxSqlNode* ANode) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The first factor whose step changed something.
    bool Simplify();
    void Unbind();

    std::vector<TqxSqlFullTextSearchFactor*> Factors;
};

class TqxSqlCPContains : public TqxSqlCP {
    QX_CLASS(TqxSqlCPContains, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPContains() override;

    // The name token's text without its quotes while it is held, else the
    // text set.
    std::u16string GetIndexNameStr() const;
    // A name other than the current one drops the token.
    void SetIndexNameStr(std::u16string_view aValue);
    // Appends (the term made under this predicate, or taken over).
    TqxSqlFullTextSearchTerm* AddTerm(TqxSqlFullTextSearchTerm* aTerm);
    int32_t GetTermCount() const { return static_cast<int32_t>(Terms.size()); }
    TqxSqlFullTextSearchTerm* GetTerm(int32_t aIndex) const { return Terms.at(aIndex); }

    // "CONTAINS cannot be called in this context".
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext*, bool) override { return true; }
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool DependsOn(TqxSqlContext*, TqxSqlTableProxy*) override { return false; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool RefersToContextVars(TqxSqlContext*) override { return false; }
    bool IsValidFilterStatement() override { return false; }
    bool AllColumnReferencesQualified(std::u16string_view, std::vector<std::u16string>*) override {
        return true;
    }
    void Validate(TqxSqlContext*) override {}
    // The first term whose step changed something.
    bool Simplify() override;
    // Every term, factor and expression.
    void Unbind() override;
    std::u16string GetTitle(bool) override { return u"CONTAINS"; }
    // Frees every term.
    void Clear() override;

    // "CONTAINS(", the index name, ",", the terms with "OR " between two,
    // ")".
    std::u16string ToString() const override;
    // The index name (as text) and clones of every term.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, index names equal ignoring case, the same terms in the
    // same order.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The predicate, then each term.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    // Refused: see above.
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The name as written; nullptr once a name was set as text.
    const TTokenRecord* FIndexName = nullptr;
    std::u16string FIndexNameStr;
    std::vector<TqxSqlFullTextSearchTerm*> Terms;
};

// GetContainsPrimary of a condition term over its factors: the CONTAINS
// predicate of a single factor without NOT (under NOT the predicate is
// evaluated, which raises); beside other factors a CONTAINS predicate raises
// "Combining separate CONTAINS phrases with OR in a single table expression
// is not currently supported"; otherwise nullptr.
TqxSqlCP* qxSqlContainsPrimaryOfTerm(const TqxSqlPtrList<TqxSqlCondFactor*>& aFactors);
// The same for a condition over its terms: a single term's answer; several
// terms raise when any of them holds a CONTAINS predicate.
TqxSqlCP* qxSqlContainsPrimaryOfCondition(const TqxSqlPtrList<TqxSqlCondTerm*>& aTerms);
