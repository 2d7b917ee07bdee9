// The LIKE and MATCH predicates.
//
// x [NOT] LIKE pattern [ESCAPE e] [IGNORE CASE] compiles the pattern into a
// TqxSqlLikePattern: a fixed lead part before the first "%", a fixed trail
// part after the last, and the floating parts between, each with a mask
// where "_" matches any one character. The escape character makes the "%",
// "_" or escape character after it a literal; doubled, it stands for itself.
// A static pattern is compiled once, any other once per row. A NULL x gives
// NULL; a NULL pattern or escape fails with the value layer's conversion
// error. An empty text matches a pattern without lead and trail parts whose
// floating parts are all empty ('' LIKE '%%' is TRUE).
//
// For the planner LIKE offers the pattern's fixed prefix: x LIKE 'abc'
// relates x = 'abc', x LIKE 'abc%' x % 'abc' (begins with), and NOT turns
// them into <> and %%. Simplify rewrites UPPER(x) LIKE p into x LIKE p
// IGNORE CASE, but only when p is static and equals its own upper-case form,
// so that the rewrite never changes the rows found.
//
// x MATCH [UNIQUE] [PARTIAL | FULL | SIMPLE] (SELECT ...) asks the sub-query
// whether it holds the value (exactly once with UNIQUE); a NULL x is TRUE.
//
// Stream bodies (after the node header):
//   LIKE   1:Int and the escape node, or 0:Int; IGNORE CASE:Bool; NOT:Bool;
//          the pattern node; the x node
//   MATCH  FOption:Int, FUnique:Bool, then x and the sub-query, each as
//          1:Int and the node or 0:Int
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/text/qxllWideString.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/expr/qxsqlSubQuery.h"

class TqxLocaleDescriptor;

// A part between two wildcard "%"s, with its mask (empty when the part has
// no "_").
struct TqxSqlFloatPattern {
    std::u16string Pattern;
    std::u16string Mask;
};

class TqxSqlLikePattern {
public:
    // Compiles aSearchPattern (with the escape's first character, when
    // aEscape is not empty).
    TqxSqlLikePattern(std::u16string_view aSearchPattern,
                      const TqxLocaleDescriptor* aSearchPatternLocale, std::u16string_view aEscape,
                      bool aIgnoreCase);

    // Whether aValue (read as text; upper-cased for aLocale with IGNORE
    // CASE) matches; a Byte value raises "Type mismatch".
    bool Find(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocale) const;
    // The same on a text.
    bool FindText(std::u16string_view aText) const;

    std::u16string FSearchPattern;
    std::u16string FLeadPattern, FLeadMask;
    std::u16string FTrailPattern, FTrailMask;
    std::vector<TqxSqlFloatPattern> FloatPatterns;
    bool FullMask = false;
    bool MatchAll = false;
    bool FIgnoreCase = false;
    uint32_t FLeadLen = 0;
    uint32_t FTrailLen = 0;
};

class TqxSqlCPLike : public TqxSqlCP {
    QX_CLASS(TqxSqlCPLike, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPLike() override;

    // Make the expression (made under this predicate, or taken over) x, the
    // pattern or the escape.
    void SetTested(TqxSqlSimpleExpression* aExpression);
    void SetPattern(TqxSqlSimpleExpression* aExpression);
    void SetEscape(TqxSqlSimpleExpression* aExpression);

    // "Error in statement: The LIKE operator cannot be applied to columns
    // of type %s" for a value that is no text.
    void CheckType(TqxSqlContext* Context) override;
    bool IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                      TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                      TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                      bool RaiseExceptions) override;
    bool IsRelationOnlyTo(std::u16string_view aTableName) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool) override { return u"LIKE"; }
    TqxVariant GetValue(TqxSqlContext* Context) override;
    TqxSqlTriStateBool GetTruth(TqxSqlContext* Context, bool aNot) override;
    using TqxSqlCP::IsConstantFilterOn;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) override;
    bool IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1,
                            std::u16string& aColumnName) override;
    bool IsCorrelatedSubquery(TqxSqlContext*) override { return false; }
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override;
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext* Context) override;
    void CheckIfStatic(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlStaticValue ConstantValue;
    TqxSqlSimpleExpression* FArgExpression = nullptr;
    TqxSqlSimpleExpression* FEscapeExp = nullptr;
    bool FIgnoreCase = false;
    bool FNegated = false;
    TqxSqlSimpleExpression* FSimpleExp = nullptr;
    TqxSqlSimpleExpression* FPatternExp = nullptr;
    std::unique_ptr<TqxSqlLikePattern> LikePattern;
    // What LikePattern was compiled from: a pattern that may change from
    // row to row (a parameter, a column) is compiled again only when one of
    // them changes.
    std::u16string fCompiledPattern;
    std::u16string fCompiledEscape;
    const TqxLocaleDescriptor* fCompiledLocale = nullptr;
    const TqxLocaleDescriptor* SimpleExpLocaleDesc = nullptr;
    bool Padded = false;
    bool HasParam = false;
    // Decided by the type check: x is a plain column of a wide-text type,
    // or of 8-bit texts in a code page of one byte per character, without
    // decimals, matched without IGNORE CASE, so its text is read straight
    // from the record bytes of its field proxy.
    TqxSqlFieldRef* FColumnRef = nullptr;
    // An 8-bit text's characters decoded from the record bytes.
    TqxWideString fColumnText;
    // What PrepareLeadCheck found of x: 8-bit text in fLeadCodePage, and
    // the units of it that decide the lead.
    bool fLeadNarrow = false;
    uint16_t fLeadCodePage = 0;
    size_t fLeadRoom = 0;
    // Each byte's character in the code page fLeadBytesCodePage, and
    // whether the byte alone decodes to exactly one character.
    std::array<char16_t, 256> fLeadByteChars{};
    std::array<bool, 256> fLeadByteKnown{};
    uint16_t fLeadBytesCodePage = 0;
    bool fLeadBytesMade = false;
    // Set by a SELECT that plans its rows again whenever its parameters
    // change: a pattern that is a parameter alone then offers its prefix to
    // the planner as a literal pattern does, from its value at planning.
    bool AllowParameterRange = false;
    // The prefix FArgExpression holds.
    std::u16string fArgPrefix;

    // Before a walk of an index whose keys hold x's record bytes: the column
    // x is, when LeadRulesOut may be asked of those bytes in this run (x read
    // from its record bytes as GetTruth reads it, the pattern matched with
    // its case and beginning with fixed units); else nullptr. Types the
    // predicate first where no row has yet.
    TqxSqlFieldProxy* PrepareLeadCheck(TqxSqlContext* Context);
    // The text whose bytes begin at aBytes (as the record holds x; all zero
    // for NULL) matches no text the pattern matches: it is shorter than the
    // pattern's lead or begins otherwise. Only after PrepareLeadCheck.
    bool LeadRulesOut(const uint8_t* aBytes);

private:
    // The pattern is one parameter, and the escape, when given, is static.
    bool PatternIsParameter(TqxSqlContext* Context);
    // Sets FColumnRef (the end of the type check).
    void ChooseColumnRead(TqxSqlContext* Context);
    // The result for x's field: FindText over its text in the record bytes
    // aBytes.
    // A text of 8-bit characters is in the code page aCodePage.
    bool FindInColumn(TqxSqlFieldProxy* aField, const uint8_t* aBytes, bool aNarrow = false,
                      uint16_t aCodePage = 0);
    // The 8-bit text's first units (at most fLeadRoom) decoded whole.
    std::u16string_view LeadText(const uint8_t* aBytes);
    // With FColumnRef bound and usable: 1 TRUE, 0 FALSE, -1 NULL; else -2.
    int MatchColumn(TqxSqlContext* Context);
    // Compiles the pattern from the pattern's and the escape's values,
    // unless LikePattern was compiled from the same ones.
    void Compile(TqxSqlContext* Context);
    bool PatternIsStatic(TqxSqlContext* Context);
};

class TqxSqlCPMatch : public TqxSqlCP {
    QX_CLASS(TqxSqlCPMatch, TqxSqlCP)
public:
    using TqxSqlCP::TqxSqlCP;
    ~TqxSqlCPMatch() override;

    void SetTested(TqxSqlSimpleExpression* aExpression);
    // The sub-query node (made under this predicate, or taken over).
    void SetSubQuery(TqxSqlRootNode* aSubQuery);
    IqxSqlSubQuery* SubQuery() const { return qxSqlSubQueryOf(FSubQuery); }

    void CheckType(TqxSqlContext* Context) override;
    bool AllColumnReferencesQualified(std::u16string_view AliasName,
                                      std::vector<std::u16string>* QualRefList) override;
    void Clear() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    std::u16string GetTitle(bool) override { return u"MATCH"; }
    TqxVariant GetValue(TqxSqlContext* Context) override;
    bool IsCorrelatedSubquery(TqxSqlContext* Context) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    bool IsValidFilterStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool RequiresTableScan() override { return true; }
    bool Simplify() override;
    void Unbind() override;
    void Validate(TqxSqlContext* Context) override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlMatchOption FOption = moUnspec;
    TqxSqlSimpleExpression* FSimpleExp = nullptr;
    TqxSqlRootNode* FSubQuery = nullptr;
    bool FUnique = false;
};

// The display name of a field type ("Boolean", "Char", "Wide Char" ...
// "Formatted BCD").
std::u16string_view qxFieldTypeDisplayName(TqxFieldType aType);
