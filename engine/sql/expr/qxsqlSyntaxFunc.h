// The syntax functions over texts and dates: CHAR_LENGTH, OCTET_LENGTH,
// POSITION, SUBSTRING, TRIM, EXTRACT and SYSTEM_ROW#.
//
// Stream bodies (an optional node is a Boolean, then the node when true):
//   CHAR_LENGTH   argument, Int unit
//   OCTET_LENGTH  argument
//   POSITION      searched-for text, searched text?, Int unit
//   SUBSTRING     text, start, length?, Int unit
//   TRIM          first expression, second?, Int side
//   EXTRACT       argument, Int field
//   SYSTEM_ROW#   nothing
// TRIM(side FROM x) is held as FArg1 = x without FArg2, which means the
// same and has a stored form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/expr/qxsqlIntervalLiteral.h"
#include "engine/sql/expr/qxsqlSimpleFunc.h"

enum TqxSqlCharLenResultUnit : int32_t { clruCharCount, clruBytes };
enum TqxSqlLTB : int32_t { ltbBoth, ltbLeading, ltbTrailing };

// The shared frame: up to three argument expressions, every one optional
// here (each class says which it needs), asked in order by the queries.
class TqxSqlArgsFunc : public TqxSqlSimpleFunc {
    QX_CLASS(TqxSqlArgsFunc, TqxSqlSimpleFunc)
public:
    using TqxSqlSimpleFunc::TqxSqlSimpleFunc;
    ~TqxSqlArgsFunc() override;

    void SetArg1(TqxSqlSimpleExpression* aNode) { Own(FArg1, aNode); }
    void SetArg2(TqxSqlSimpleExpression* aNode) { Own(FArg2, aNode); }
    void SetArg3(TqxSqlSimpleExpression* aNode) { Own(FArg3, aNode); }

    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool RefersToContextVars(TqxSqlContext* Context) override;
    bool Simplify() override;
    bool DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    void Unbind() override;
    // Static when every argument present is.
    void CheckIfStatic(TqxSqlContext* Context) override;
    TqxFieldType GetType(TqxSqlContext* Context) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, arguments and setting.
    bool Equals(const TqxSqlNode* ANode) const override;
    void Assign(const TqxSqlNode& Source) override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // The kept value while static, else the computed one.
    TqxVariant GetValue(TqxSqlContext* Context) override;

    TqxSqlSimpleExpression* FArg1 = nullptr;
    TqxSqlSimpleExpression* FArg2 = nullptr;
    TqxSqlSimpleExpression* FArg3 = nullptr;

protected:
    // The class's one setting (unit, side, field); 0 without one.
    virtual int32_t Setting() const { return 0; }
    virtual void SetSetting(int32_t aValue) { (void)aValue; }
    // Checks the arguments and answers the type.
    virtual TqxFieldType InferType(TqxSqlContext* Context) = 0;
    // The value when not static.
    virtual TqxVariant Compute(TqxSqlContext* Context) = 0;
    void FreeArgs();
    // Reads and checks the setting of a stream body.
    int32_t ReadSetting(TqxSqlPSMReader& Stream, int32_t aLast);
};

class TqxSqlsfCharLen : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfCharLen, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"CHARACTER_LENGTH"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool Strict) override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlCharLenResultUnit FResultUnit = clruCharCount;

protected:
    int32_t Setting() const override { return FResultUnit; }
    void SetSetting(int32_t aValue) override { FResultUnit = TqxSqlCharLenResultUnit(aValue); }
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;
};

class TqxSqlsfOctetLen : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfOctetLen, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"OCTET_LENGTH"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool Strict) override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

protected:
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;
};

class TqxSqlsfPosition : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfPosition, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"POSITION"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool) override { return false; }
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlCharLenResultUnit FResultUnit = clruCharCount;

protected:
    int32_t Setting() const override { return FResultUnit; }
    void SetSetting(int32_t aValue) override { FResultUnit = TqxSqlCharLenResultUnit(aValue); }
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;
};

class TqxSqlsfSubString : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfSubString, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"SUBSTRING"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool) override { return false; }
    int32_t GetSize(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlCharLenResultUnit FPositionUnits = clruCharCount;

protected:
    int32_t Setting() const override { return FPositionUnits; }
    void SetSetting(int32_t aValue) override { FPositionUnits = TqxSqlCharLenResultUnit(aValue); }
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;
};

class TqxSqlsfTrim : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfTrim, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"TRIM"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool Strict) override;
    int32_t GetSize(TqxSqlContext* Context) override;
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlLTB FLTB = ltbBoth;

protected:
    int32_t Setting() const override { return FLTB; }
    void SetSetting(int32_t aValue) override { FLTB = TqxSqlLTB(aValue); }
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;

private:
    // The expression of the text: FArg2 when present, else FArg1.
    TqxSqlSimpleExpression* Text() const { return FArg2 ? FArg2 : FArg1; }
    [[noreturn]] void RaiseTrimCharacter() const;
};

class TqxSqlsfExtract : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfExtract, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"EXTRACT"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool) override { return false; }
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    TqxSqlIntervalDef FXDef = iUnspec;

protected:
    int32_t Setting() const override { return FXDef; }
    void SetSetting(int32_t aValue) override { FXDef = TqxSqlIntervalDef(aValue); }
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;
};

// NULL on its own; the SELECT and the comparison number the rows with it.
class TqxSqlsfSystemRow : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfSystemRow, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    std::u16string GetTitle(bool) override { return u"SYSTEM_ROW#"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool) override { return false; }
    bool IsDeterministic(TqxSqlContext*, bool) override { return false; }
    std::u16string ToString() const override { return u" SYSTEM_ROW#"; }
    void LoadFromStream(TqxSqlPSMReader&) override {}
    void SaveToStream(TqxSqlPSMWriter&) const override {}

protected:
    TqxFieldType InferType(TqxSqlContext*) override { return qxtWord32; }
    TqxVariant Compute(TqxSqlContext*) override { return TqxVariant::Null(); }
};

// The value as text: a byte array one character per byte.
std::u16string qxSqlValueAsText(const TqxVariant& aValue);
