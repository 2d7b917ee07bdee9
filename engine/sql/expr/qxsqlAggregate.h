// Aggregate calls: COUNT, MIN, MAX, SUM, AVG, MED, STD and LIST, each with
// an optional DISTINCT.
//
// TqxSqlAggregate is the node of one call; it knows its function, its
// argument and its result type. The running state of the group being fed
// lives in a counter (TAggCounter and its eight kinds) and, for DISTINCT,
// in a hash set of the values already seen (TqxSqlUniqueVariantList). The
// SELECT creates the counters, resets them at the start of each group,
// feeds one row at a time through Update and reads the group's value
// through the aggregate factor TqxSqlFacAgg.
//
// Sums: integer values add up exactly in 64 bits (a sum out of that range
// raises the value layer's overflow error) and SUM over integers delivers
// an Int64 value; AVG over integers divides that exact sum and truncates
// the quotient. Other numbers add up in a double. Formatted-BCD values,
// which reach the counters as the texts of their numbers, are read as
// numbers, and so are BCD values.
//
// Stream body of TqxSqlAggregate: the function (Int), DISTINCT (Bool),
// whether an argument follows (Bool), the argument node. TqxSqlFacAgg:
// FMulOp (Int), FUnaryMinus (Bool), the aggregate node.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlFac.h"

class TqxLocaleDescriptor;
class TqxSqlColumnListOwner;
class TqxSqlFieldProxy;
class TqxSqlNodeList;

enum TqxSQLAggFunction : int32_t { agCount, agMin, agMax, agSum, agAvg, agMed, agSTD, agList };

// "COUNT", "MIN", ... "LIST".
std::u16string_view qxSqlAggFunctionName(TqxSQLAggFunction aFunction);

// ---- Counters ---------------------------------------------------------------------------------

// The running state of one group. Every operation that a kind does not
// implement raises EqxInternalSQLException "Not implemented".
class TAggCounter : public TqxObject {
public:
    ~TAggCounter() override = default;

    virtual TqxVariant GetMax();
    virtual TqxVariant GetMin();
    virtual TqxVariant GetSum();
    virtual TqxVariant GetAvg(bool aIntegerResult);
    virtual TqxVariant GetMed();
    virtual TqxVariant GetSTD();
    virtual std::u16string GetList();
    // Counts the value (NULL is never passed) and takes it in.
    virtual void Add(const TqxVariant& aValue) = 0;
    virtual void Increment();
    virtual void Reset();

    // Non-NULL values (rows for COUNT(*)) fed since the last reset.
    int64_t FCount = 0;
    bool fDistinct = false;
    // The argument is formatted BCD: texts are the numbers' texts.
    bool fTextsAreNumbers = false;

protected:
    // The value as a number when it is one: an integer (exact) or a float.
    // False for every other kind.
    bool ReadNumber(const TqxVariant& aValue, bool& aIsInteger, int64_t& aInteger,
                    double& aFloat) const;
};

class TAggCounterCount : public TAggCounter {
public:
    void Add(const TqxVariant&) override { ++FCount; }
    void Increment() override { ++FCount; }
    void Reset() override { FCount = 0; }
};

class TAggCounterMin : public TAggCounter {
public:
    TqxVariant GetMin() override { return FMin; }
    void Add(const TqxVariant& aValue) override;
    void Reset() override { FCount = 0; }
    TqxVariant FMin;
};

class TAggCounterMax : public TAggCounter {
public:
    TqxVariant GetMax() override { return FMax; }
    void Add(const TqxVariant& aValue) override;
    void Reset() override { FCount = 0; }
    TqxVariant FMax;
};

// The exact integer part and the floating part of a sum.
struct TAggSum {
    int64_t Integers = 0;
    double Floats = 0;
    bool HasFloats = false;
    // Adds an integer in 64 bits (the value layer's overflow error when the
    // sum leaves them) or a float.
    void Add(bool aIsInteger, int64_t aInteger, double aFloat);
    double AsDouble() const { return double(Integers) + Floats; }
    void Clear() { *this = TAggSum(); }
};

class TAggCounterSum : public TAggCounter {
public:
    // An Int64 when only integers were added, else a double.
    TqxVariant GetSum() override;
    void Add(const TqxVariant& aValue) override;
    void Reset() override;
    TAggSum FSum;
};

class TAggCounterAvg : public TAggCounter {
public:
    // With aIntegerResult the exact sum divided by the count, truncated, as
    // an Int64 (0 over no values); else sum / count as a double, NULL over
    // no values.
    TqxVariant GetAvg(bool aIntegerResult) override;
    void Add(const TqxVariant& aValue) override;
    void Reset() override;
    TAggSum FSum;
};

class TAggCounterMed : public TAggCounter {
public:
    TqxVariant GetMed() override;
    void Add(const TqxVariant& aValue) override;
    void Reset() override;
    // Position i holds the value counted i+1st; 0 for one that was no number.
    std::vector<double> Values;
};

class TAggCounterStd : public TAggCounter {
public:
    // The sample standard deviation (n - 1 in the denominator).
    TqxVariant GetSTD() override;
    void Add(const TqxVariant& aValue) override;
    void Reset() override;
    double FSum = 0;
    std::vector<double> Values;
};

class TAggCounterList : public TAggCounter {
public:
    std::u16string GetList() override;
    void Add(const TqxVariant& aValue) override;
    void Reset() override;
    std::unique_ptr<TqxFastStringListIC> StringValues;
    // The characters gathered: the list is a value that grows.
    uint64_t FLength = 0;
};

// ---- The DISTINCT set -------------------------------------------------------------------------

// A hash of a value by its kind; wide texts hash their sort key under the
// locale (no descriptor: locale 0 and no options).
uint32_t qxSqlVariantHash(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocaleDesc);
// h := (h rotated left by 1) xor b for every byte before the first zero
// byte (or the end).
uint32_t qxSqlHashBytes(const uint8_t* aBytes, size_t aCount);

// The values seen so far in 967 chains.
class TqxSqlUniqueVariantList {
public:
    static constexpr uint32_t ChainCount = 967;
    explicit TqxSqlUniqueVariantList(const TqxLocaleDescriptor* aLocaleDesc);
    ~TqxSqlUniqueVariantList();
    TqxSqlUniqueVariantList(const TqxSqlUniqueVariantList&) = delete;
    TqxSqlUniqueVariantList& operator=(const TqxSqlUniqueVariantList&) = delete;

    // False when an equal value (the value layer's comparison, texts
    // ordinal) is held already; else keeps a copy and answers true.
    bool AddValue(const TqxVariant& aValue);
    void Clear();

private:
    struct TSqlHashEntry {
        TSqlHashEntry* Next;
        TqxVariant Value;
    };
    TSqlHashEntry* HashTable[ChainCount] = {};
    const TqxLocaleDescriptor* FLocaleDesc;
};

// ---- The aggregate node -----------------------------------------------------------------------

class TqxSqlAggregate : public TqxSqlNode {
    QX_CLASS(TqxSqlAggregate, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlAggregate() override;

    TqxSQLAggFunction GetAgFunction() const { return FAgFunction; }
    bool GetDistinct() const { return FDistinct; }
    TAggCounter* GetCounter() const { return FCounter.get(); }
    TqxSqlSimpleExpression* GetSimpleExpression() const { return FSimpleExpression; }
    // Takes the argument over (nullptr for COUNT(*)).
    void SetSimpleExpression(TqxSqlSimpleExpression* aExpression);

    // Appends the node to the SELECT's aggregate list.
    void AddAggregate(TqxSqlNodeList* Target);
    // Sets the SELECT's have-aggregates flag.
    void FlagAggregate(TqxSqlColumnListOwner* Select);
    // A new counter fed from a column of the work table (with DISTINCT the
    // column's type is checked and the set made with its locale). An AVG
    // whose argument (aArgumentType, when given) is an integer type
    // truncates its average, whatever the work column's type.
    void CreateCounter(TqxSqlFieldProxy* aSourceField,
                       std::optional<TqxFieldType> aArgumentType = std::nullopt);
    // A new counter fed by evaluating an expression.
    void CreateCounter(TqxSqlSimpleExpression* aSourceExpression, TqxSqlContext* Context);
    void DeleteCounter();
    // At the start of every group.
    void ResetCounters();
    // Feeds the current row.
    void Update(TqxSqlContext* Context);
    // The value for the group fed so far (the integer 0 without counter).
    TqxVariant GetAggregateValue();
    // False for SUM, AVG, MED and STD over a type that is no number.
    bool ValidType(TqxFieldType aType) const;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType);
    // The argument refers to a column of an outer query.
    bool IsOuterAggregate(TqxSqlContext* Context);

    std::u16string GetTitle(bool Qualified);
    TqxFieldType GetType(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context);
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table);
    bool RefersTo(std::u16string_view aTableName);
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName);
    bool RefersToContextVars(TqxSqlContext* Context);
    bool IsColumnRefExpr();
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList);
    bool Simplify();
    void Unbind();

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSQLAggFunction FAgFunction = agCount;
    TqxSqlSimpleExpression* FSimpleExpression = nullptr;
    bool FDistinct = false;
    std::unique_ptr<TAggCounter> FCounter;
    TqxSqlFieldProxy* FSourceField = nullptr;
    TqxSqlSimpleExpression* FSourceExpression = nullptr;
    std::unique_ptr<TqxSqlUniqueVariantList> ValueList;

private:
    void NewCounter(TqxFieldType aSourceType);
    void CheckDistinctType(TqxFieldType aType, std::u16string_view aWhat, bool aColumn);
    TqxVariant SourceValue(TqxSqlContext* Context);
    // The result type of AVG over a source of type aSourceType is an
    // integer type.
    bool IntegerAvg(TqxFieldType aSourceType) const;
    // Fixed when the counter is made.
    bool fIntegerAvg = false;
};

// ---- The aggregate factor ---------------------------------------------------------------------

class TqxSqlFacAgg : public TqxSqlWrappingFac {
    QX_CLASS(TqxSqlFacAgg, TqxSqlWrappingFac)
public:
    using TqxSqlWrappingFac::TqxSqlWrappingFac;
    ~TqxSqlFacAgg() override;

    TqxSqlNode* Wrapped() const override;
    void SetWrapped(TqxSqlNode* aNode) override;
    void DetermineType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsAggregate(bool) override { return true; }
    // The field references below the factor stand in an aggregate's
    // argument.
    bool IsAggregateNode() const override { return true; }
    bool IsColumnRefExpr() override;
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool Simplify() override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string GetTitle(bool Qualified) override;
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return false; }
    bool IsIndependent() override { return false; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void Unbind() override;

    TqxSqlAggregate* FAggregate = nullptr;
};

// Leading and trailing characters at or below U+0020 removed, except CR and
// LF.
std::u16string qxSqlTrimKeepLineBreaks(std::u16string_view aText);
