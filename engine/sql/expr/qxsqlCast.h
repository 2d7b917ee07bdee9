// CAST(x AS type): the engine's value conversions from every source kind to
// every target field type.
//
// Stream body: Int 2147483647 (the extended body), Int 1 (its level), Int
// target type, Int decimals, operand?, Int size, WString character set, Int
// code page, WString collation, Int locale, Bool compare flags follow, then
// their own body. A first Int other than 2147483647 is the target type of
// the short body, which ends after the size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/expr/qxsqlSyntaxFunc.h"

class TqxSqlCompareFlags;
struct TTokenRecord;

// The first Int of the extended CAST body.
inline constexpr int32_t qxSqlCastExtendedMarker = 2147483647;

class TqxSqlsfCast : public TqxSqlArgsFunc {
    QX_CLASS(TqxSqlsfCast, TqxSqlArgsFunc)
public:
    using TqxSqlArgsFunc::TqxSqlArgsFunc;
    ~TqxSqlsfCast() override;

    // The operand; nullptr for CAST(NULL AS ...).
    TqxSqlSimpleExpression* Exp() const { return FArg1; }
    void SetExp(TqxSqlSimpleExpression* aNode) { SetArg1(aNode); }
    void SetCompareFlags(TqxSqlCompareFlags* aNode);
    // The names; a new text drops the token.
    std::u16string CharacterSet() const;
    std::u16string CollationName() const;
    void SetCharacterSetStr(std::u16string aText);
    void SetCollationNameStr(std::u16string aText);

    std::u16string GetTitle(bool) override { return u"CAST"; }
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    bool IsAggregate(bool Strict) override;
    bool IsDeterministic(TqxSqlContext* Context, bool aWithinRow) override;
    int32_t GetSize(TqxSqlContext*) override { return FSize; }
    int32_t GetDecimals(TqxSqlContext*) override { return FDecimalPlaces; }
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    void Assign(const TqxSqlNode& Source) override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    int32_t FCodepage = 0;
    const TTokenRecord* FCollationName = nullptr;
    std::u16string FCollationNameStr;
    const TTokenRecord* FCharacterSet = nullptr;
    std::u16string FCharacterSetStr;
    int32_t FLocale = 0;
    TqxFieldType FDataType = qxtInt32;
    int32_t FDecimalPlaces = 0;
    int32_t FSize = 0;
    TqxSqlCompareFlags* FCompareFlags = nullptr;
    // The opening parenthesis, for the messages.
    const TTokenRecord* FLocation = nullptr;

    // "Invalid cast" at the node's place, and aMore.
    [[noreturn]] void RaiseInvalidCast(std::u16string_view aMore = {}) const;

protected:
    TqxFieldType InferType(TqxSqlContext* Context) override;
    TqxVariant Compute(TqxSqlContext* Context) override;

private:
    // The value converted to the target (not NULL).
    TqxVariant Convert(TqxSqlContext* Context, const TqxVariant& aValue);
    TqxVariant ToInteger(const TqxVariant& aValue);
    TqxVariant ToFloat(const TqxVariant& aValue);
    TqxVariant ToText(TqxSqlContext* Context, const TqxVariant& aValue);

    std::unique_ptr<TqxLocaleDescriptor> FLocaleDesc;
};
