// The literal nodes: constants written in SQL text.
//
// The builder makes a literal with pointers to the tokens it was written
// with; the literal keeps them until its text is first needed (ValueStr),
// converts that text lazily, once, and reports its type, size, decimals and
// locale to the expression around it. Reading ValueStr gives the token's
// text while a token is held, else the stored text; writing it stores the
// text and drops the tokens, but only when the text differs, so that a
// literal keeps its location as long as it can.
//
// Every conversion starts from the source text (ValueStr), never from an
// earlier conversion's result: a literal asked to convert again (after
// MatchType) gives the same value, whatever quotes or escapes it holds.
//
// Stream bodies follow the node header of the compiled-node stream:
//   NULL        nothing
//   Boolean     Bool (UNKNOWN cannot be written: it holds NULL, which one
//               Boolean cannot carry)
//   integer     Int64
//   float, date, time, timestamp, GUID   ValueStr as LString
//   string      ValueStr as WString, FIsUnicode as Bool
//   Unicode     ValueStr as WString, EscapeStr as WString
//   BLOB        ValueNewFormatStr as LString, ValueOldFormatStr as LString
// The interval literal is in qxsqlIntervalLiteral.h, beside its arithmetic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllTypes.h"
#include "engine/sql/front/qxsqlLiteral.h"

class TqxSqlNullLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlNullLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    // qxtBoolean when the context allows NULL; otherwise "Literal NULL
    // cannot be used in this context".
    TqxFieldType GetType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // Accepts every type.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "NULL".
    std::u16string ToString() const override;
    // Calls nothing.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
};

class TqxSqlBooleanLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlBooleanLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    TqxFieldType GetType(TqxSqlContext* Context) override;
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // qxtBoolean only.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // " TRUE", " FALSE", " UNKNOWN".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    // UNKNOWN raises EqxInternalSQLException: the stored tree is refused
    // rather than read back as FALSE.
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // True, False, or NULL for UNKNOWN.
    TqxVariant FValue = false;
};

class TqxSqlIntegerLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlIntegerLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    // qxtInt32 for -2147483647 to 2147483647, else qxtInt64.
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // Always a 64-bit integer.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // The numbers qxtByte to qxtCurrency, the three string types, BCD and
    // FmtBCD; qxtBoolean only under the session's NONSTRICTASSIGNMENT.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // " " and the decimal value.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    int64_t FValue = 0;
};

// The base of literals that read one token's text as written.
class TqxSqlTextLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlTextLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    // The token's text while one is held (see the classes), else the stored
    // text.
    virtual std::u16string GetValueStr() const;
    // Stores the text and drops the token when it differs; the conversion
    // is to be made again.
    void SetValueStr(std::u16string_view aValue);
    // " at line %d, pos %d" of the token; empty without one.
    std::u16string LocationStr() const;

    // Same class, ValueStr equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // ValueStr as LString.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // Same class; takes over ValueStr (as text) and the token for its
    // location.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;

    const TTokenRecord* FValue = nullptr;
    std::u16string FValueStr;
    mutable bool Converted = false;
};

class TqxSqlFloatLiteral : public TqxSqlTextLiteral {
    QX_CLASS(TqxSqlFloatLiteral, TqxSqlTextLiteral)
public:
    using TqxSqlTextLiteral::TqxSqlTextLiteral;

    // qxtDouble (converting first).
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // DoubleValue; a text that is no number raises EConvertError.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    int32_t GetSize(TqxSqlContext* Context) override;     // 4
    int32_t GetDecimals(TqxSqlContext* Context) override; // 4
    // The numbers qxtByte to qxtCurrency, qxtRecRev, BCD, FmtBCD.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    // ValueStr.
    std::u16string ToString() const override;

    double DoubleValue = 0;
    TqxFieldType FType = qxtDouble;

private:
    // Reads ValueStr; Converted only when the whole text is a number.
    void Convert();
};

// Character strings: 'a' 'b', N'c'. ValueStr is the source text without the
// enclosing quotes, quote pairs still doubled.
class TqxSQLStringLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSQLStringLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    // The first part goes to OneValue, later ones to MultiValueList.
    void AddValue(const TTokenRecord* aToken);
    // The stored text when not empty; else the parts without their quotes,
    // joined (and stored); else the empty text.
    std::u16string GetValueStr() const;
    void SetValueStr(std::u16string_view aValue);
    std::u16string LocationStr() const;

    // qxtWideString when FIsUnicode, else qxtNullString.
    TqxFieldType GetType(TqxSqlContext* Context) override;
    // The converted text.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // The converted text's length in characters; the decimals are the same.
    int32_t GetSize(TqxSqlContext* Context) override;
    int32_t GetDecimals(TqxSqlContext* Context) override;
    // The context's default string-literal locale.
    const TqxLocaleDescriptor* GetLocaleDesc(TqxSqlContext* Context) override;
    // Its own type and the text, memo and BLOB types.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // ValueStr equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    // The value in single quotes, inner quotes doubled.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    mutable std::u16string FValueStr;
    mutable std::vector<const TTokenRecord*> MultiValueList;
    mutable const TTokenRecord* OneValue = nullptr;
    mutable bool Converted = false;
    bool FIsUnicode = false;

protected:
    // The value from the source text.
    virtual std::u16string ConvertText(const std::u16string& aSource) const;
    const std::u16string& ConvertedText() const;

private:
    mutable std::u16string converted_;
};

// U&'...' [UESCAPE '...'].
class TqxSqlUnicodeLiteral : public TqxSQLStringLiteral {
    QX_CLASS(TqxSqlUnicodeLiteral, TqxSQLStringLiteral)
public:
    using TqxSQLStringLiteral::TqxSQLStringLiteral;

    // The stored escape text when not empty; else the escape token's text
    // without its quotes; else one backslash.
    std::u16string GetEscapeStr() const;
    void SetEscapeStr(std::u16string_view aValue);

    // qxtWideString.
    TqxFieldType GetType(TqxSqlContext* Context) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // ValueStr and EscapeStr equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    // " U&" and the text in single quotes, then " UESCAPE" and the escape
    // in single quotes unless it is the backslash.
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FEscape = nullptr;
    std::u16string FEscapeStr;

protected:
    // Quote pairs made one, then the escapes decoded; EqxSqlException for a
    // bad escape character or sequence.
    std::u16string ConvertText(const std::u16string& aSource) const override;
};

// X'0A1B' (parts joined) or [0A1B].
class TqxSqlBlobLiteral : public TqxSqlLiteral {
    QX_CLASS(TqxSqlBlobLiteral, TqxSqlLiteral)
public:
    using TqxSqlLiteral::TqxSqlLiteral;

    // Appends a quoted part of the X form.
    void AddValueNewFormat(const TTokenRecord* aToken);
    // The X form's parts as written, quotes included, joined once and kept.
    std::u16string GetValueNewFormatStr() const;
    void SetValueNewFormatStr(std::u16string_view aValue);
    // The bracketed form's text (token or stored).
    std::u16string GetValueOldFormatStr() const;
    void SetValueOldFormatStr(std::u16string_view aValue);

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtBlob
    // The bytes as a byte array.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // The number of bytes.
    int32_t GetSize(TqxSqlContext* Context) override;
    // Accepts every type.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "[" two upper-case hexadecimal digits per byte "]".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    mutable std::u16string FValueNewFormatStr;
    const TTokenRecord* FValueOldFormat = nullptr;
    std::u16string FValueOldFormatStr;
    mutable std::vector<const TTokenRecord*> ValueNewFormatList;
    mutable bool Converted = false;
    mutable TqxVariant::TBytes RawValue;
    mutable int32_t FSize = 0;

private:
    void Convert() const;
};

// DATE, TIME and TIMESTAMP literals: ValueStr is the token's text with its
// quotes.
class TqxSqlDateLiteral : public TqxSqlTextLiteral {
    QX_CLASS(TqxSqlDateLiteral, TqxSqlTextLiteral)
public:
    using TqxSqlTextLiteral::TqxSqlTextLiteral;

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtDate
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // qxtDate, qxtDateTime; converts after accepting.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    // " DATE " and ValueStr.
    std::u16string ToString() const override;

    TqxDateTime DateValue;

protected:
    // "Error in statement: Syntax error in date literal" and the location
    // for a text that is no date.
    virtual void Convert();
};

class TqxSqlTimeLiteral : public TqxSqlDateLiteral {
    QX_CLASS(TqxSqlTimeLiteral, TqxSqlDateLiteral)
public:
    using TqxSqlDateLiteral::TqxSqlDateLiteral;

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtTime
    // qxtTime, qxtDateTime.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    std::u16string ToString() const override;

protected:
    void Convert() override;
};

class TqxSqlTimestampLiteral : public TqxSqlDateLiteral {
    QX_CLASS(TqxSqlTimestampLiteral, TqxSqlDateLiteral)
public:
    using TqxSqlDateLiteral::TqxSqlDateLiteral;

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtDateTime
    // qxtTime, qxtDateTime (not qxtDate).
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    std::u16string ToString() const override;

protected:
    void Convert() override;
};

class TqxSqlGuidLiteral : public TqxSqlTextLiteral {
    QX_CLASS(TqxSqlGuidLiteral, TqxSqlTextLiteral)
public:
    using TqxSqlTextLiteral::TqxSqlTextLiteral;

    // The token's text without its quotes, A to Z upper-cased.
    std::u16string GetValueStr() const override;

    TqxFieldType GetType(TqxSqlContext* Context) override; // qxtGuid
    // Converts first (the text must be a GUID), then the upper-cased text.
    TqxVariant GetValue(TqxSqlContext* Context) override;
    // qxtGuid; converts after accepting.
    void MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) override;
    // " GUID " and ValueStr in single quotes.
    std::u16string ToString() const override;

    TGUID FNativeValue;

private:
    // EConvertError "'%s' is not a valid GUID value".
    void Convert();
};

// The text in single quotes with every inner single quote doubled.
std::u16string qxSqlQuotedText(std::u16string_view aText);
// Every pair of single quotes made one, left to right.
std::u16string qxSqlUndoubleQuotes(std::u16string_view aText);
