// What the predicates and factors of this library ask of a sub-query.
//
// A sub-query is a statement node (a SELECT, or for UNIQUE a query
// expression) held by the predicate as a node of its own; the statement
// library's SELECT implements this interface beside its node operations,
// and the predicates reach it through qxSqlSubQueryOf. The statement's own
// operations (Bind, Unbind, Simplify, RefersTo, RefersTo2,
// RefersToContextVars, ToString, Equals, Clone, Traverse, the node stream)
// are asked through the node.
//
// Running: a sub-query runs on first use and keeps its result; it runs again
// for each question when it is volatile (dependent on an outer query,
// referring to context variables, evaluated for a data-set filter, or placed
// in a procedural loop, SET or DECLARE).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCompare.h"
#include "engine/sql/front/qxsqlBase.h"

class TqxLocaleDescriptor;
class TqxSqlContext;
class TqxSqlTableProxy;

enum TqxSqlMatchOption : uint8_t { moUnspec, moPartial, moFull };

class IqxSqlSubQuery {
public:
    virtual ~IqxSqlSubQuery() = default;

    // Whether Value is among the values of the single visible column; false
    // for NULL; "Error in IN clause: Single-column query expected" for any
    // other number of columns. With aPadSpace a NullString column's value
    // is trimmed first.
    virtual bool CheckForValue(TqxSqlContext* Context, const TqxVariant& Value,
                               bool aPadSpace) = 0;
    // Val RelOp every row's value: FALSE when some row fails, else NULL when
    // a row value is NULL, else TRUE (also for no rows). A NULL Val gives
    // TRUE for no rows and NULL otherwise. The order of the rows never
    // changes the answer.
    virtual TqxVariant CheckAllValues(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                      const TqxVariant& Val) = 0;
    // Val RelOp some row's value: TRUE when some row passes; else NULL when
    // a row value (or Val) is NULL, FALSE otherwise (and for no rows).
    virtual TqxVariant CheckAnyValue(TqxSqlContext* Context, TqxSqlRelOp RelOp,
                                     const TqxVariant& Val) = 0;
    // Whether the result has a row.
    virtual bool CheckNonEmpty(TqxSqlContext* Context) = 0;
    // Whether the result has no two equal rows.
    virtual bool CheckNoDups(TqxSqlContext* Context) = 0;
    // The result table, prepared, and with aNeedData run.
    virtual TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, bool aNeedData) = 0;
    // The single column's type, size, decimals and locale.
    virtual TqxFieldType GetType(TqxSqlContext* Context) = 0;
    virtual int32_t GetSize(TqxSqlContext* Context) = 0;
    virtual int32_t GetDecimals(TqxSqlContext* Context) = 0;
    virtual const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) = 0;
    // The value of the first row's single column; NULL without rows. A
    // second row raises qxSqlRaiseScalarSubQueryRows, then a second visible
    // column qxSqlRaiseSingleValueQuery (qxsqlCPSubQuery.h).
    virtual TqxVariant GetValue(TqxSqlContext* Context) = 0;
    // True for a NULL Value; otherwise whether the result holds a row of
    // Value (with aUnique exactly one). The option changes nothing.
    virtual bool Match(TqxSqlContext* Context, const TqxVariant& Value, bool aUnique,
                       TqxSqlMatchOption aOption) = 0;
    // Without AllowMultiple a select list of other than one item raises
    // "Single-column sub-query expected"; prepares the result table.
    virtual void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType,
                           bool AllowMultiple) = 0;
    // The number of items of the select list.
    virtual int32_t GetColumnCount() = 0;
    // The dependent flag after binding: the query refers to an outer query.
    virtual bool IsCorrelatedSubquery(TqxSqlContext* Context) = 0;
    virtual bool IsDependent() = 0;
    // Whether the sub-query is bound now: it may hold a result that serves
    // the whole statement run.
    virtual bool IsBound() { return false; }
    // The WHERE or HAVING condition depends on the table.
    virtual bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) = 0;
    virtual bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                              std::vector<std::u16string>* QualRefList) = 0;
    // Whether the query has a WHERE condition, and its type check in a
    // bound query (raising its type errors).
    virtual bool HasWhere() = 0;
    virtual void CheckWhereType(TqxSqlContext* Context) = 0;
    // The row ranges read the outer table by this query's values: its
    // result is then left in the order it is made.
    virtual void SetSpecialInSubquery() {}
    // A query of one column of one named table whose rows are that
    // column's values as stored (no WHERE, grouping, HAVING or TOP): the
    // column, the table and its database. False for any other query.
    virtual bool IsColumnOfOneTable(std::u16string& aColumn, std::u16string& aTable,
                                    std::u16string& aDatabase) {
        (void)aColumn;
        (void)aTable;
        (void)aDatabase;
        return false;
    }
};

// The interface of a sub-query node; nullptr for another node.
inline IqxSqlSubQuery* qxSqlSubQueryOf(TqxSqlNode* aNode) {
    return dynamic_cast<IqxSqlSubQuery*>(aNode);
}
