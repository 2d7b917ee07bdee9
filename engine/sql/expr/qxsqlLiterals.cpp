/*
 * Implements the literal nodes of SQL expressions, from NULL and numbers to strings, BLOBs, dates
 * and GUIDs. Apart from NULL, Boolean and integer literals, a node holds its spelling, as a
 * scanner token or as its own text, and converts it when the value is needed; Converted records
 * that, and a change of the spelling clears it. MatchType accepts the type expected by the
 * surrounding expression or raises, and GetValue delivers the value. Assign and the streams carry
 * the spelling over, and the receiving node converts it again. Tokens are only pointed at, so they
 * must outlive the nodes that hold them.
 */
#include "engine/sql/expr/qxsqlLiterals.h"

#include <charconv>
#include <string>

#include "engine/ll/text/qxllCompare.h"
#include "engine/ll/text/qxllGuidText.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/descriptors/qxsdFmtBcd.h"
#include "engine/sql/expr/qxsqlExprNode.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// Gives the source as a T for Assign, or raises. The class must be exactly the same: a derived one
// is refused too, since the comparison is by the identity of the class object.
template <class T>
const T& sameClass(const TqxSqlNode& aThis, const TqxSqlNode& aSource) {
    if (&aSource.ClassType() != &aThis.ClassType())
        aThis.RaiseNotCompatible(aSource);
    return static_cast<const T&>(aSource);
}

// The counterpart for Equals: no node or a node of another class gives nullptr, so that a
// comparison answers false where an assignment would raise.
template <class T>
const T* sameClassOrNull(const TqxSqlNode& aThis, const TqxSqlNode* aNode) {
    return aNode && &aNode->ClassType() == &aThis.ClassType() ? static_cast<const T*>(aNode)
                                                              : nullptr;
}

bool equalIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return qxCompareStringLocaleI(a, b) == 0;
}

// The types a character string literal may be matched against besides its own.
bool isTextMemoOrBlob(TqxFieldType aType) {
    switch (aType) {
    case qxtChar:
    case qxtWideChar:
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
    case qxtBlobWideMemo:
        return true;
    default:
        return false;
    }
}

// 0 to 15 for a hexadecimal digit of either case, so 'B' and 'b' are both 11; -1 tells the caller
// that the character is none.
int hexValue(char16_t aChar) {
    if (aChar >= u'0' && aChar <= u'9')
        return aChar - u'0';
    if (aChar >= u'A' && aChar <= u'F')
        return aChar - u'A' + 10;
    if (aChar >= u'a' && aChar <= u'f')
        return aChar - u'a' + 10;
    return -1;
}

// Changes only a to z, so the result does not depend on a locale, and digits, braces and hyphens
// pass unchanged.
std::u16string asciiUpper(std::u16string aText) {
    for (char16_t& c : aText)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return aText;
}

// Marked noreturn so that it can end a branch that has no value to return.
[[noreturn]] void raiseUnicodeSyntax() {
    throw EqxSqlException(u"Syntax error in Unicode escape sequence");
}

} // namespace

// Adds the outer quotes and doubles each inner one: O'Brien becomes 'O''Brien'. The text must come
// in with its quote pairs already undone, or they would be doubled a second time.
std::u16string qxSqlQuotedText(std::u16string_view aText) {
    std::u16string result = u"'";
    for (char16_t c : aText) {
        result += c;
        if (c == u'\'')
            result += c;
    }
    return result + u"'";
}

// Reduces quote pairs from left to right: four quotes in a row give two, three give two as well,
// since the last has no partner and stays. Outer quotes are not removed here.
std::u16string qxSqlUndoubleQuotes(std::u16string_view aText) {
    std::u16string result;
    result.reserve(aText.size());
    for (size_t i = 0; i < aText.size(); ++i) {
        result += aText[i];
        if (aText[i] == u'\'' && i + 1 < aText.size() && aText[i + 1] == u'\'')
            ++i;
    }
    return result;
}

// ---- NULL -------------------------------------------------------------------------------------

TqxFieldType TqxSqlNullLiteral::GetType(TqxSqlContext* Context) {
    // NULL has no type of its own, so it is allowed only where the context says so; without a
    // context it is refused as well. Where it is allowed it reports qxtBoolean.
    if (Context == nullptr || !Context->AllowNull)
        throw EqxInternalSQLException(u"Literal NULL cannot be used in this context");
    return qxtBoolean;
}
TqxVariant TqxSqlNullLiteral::GetValue(TqxSqlContext*) {
    return TqxVariant::Null();
}
// NULL fits every type, so there is nothing to refuse.
void TqxSqlNullLiteral::MatchType(TqxSqlContext*, TqxFieldType) {}
void TqxSqlNullLiteral::Assign(const TqxSqlNode& Source) {
    // There is nothing to copy, but the call still raises for a source of another class.
    sameClass<TqxSqlNullLiteral>(*this, Source);
}
TqxSqlNode* TqxSqlNullLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlNullLiteral::Equals(const TqxSqlNode* ANode) const {
    return sameClassOrNull<TqxSqlNullLiteral>(*this, ANode) != nullptr;
}
std::u16string TqxSqlNullLiteral::ToString() const {
    return u"NULL";
}
void TqxSqlNullLiteral::Traverse(const TqxSqlCallback&, TqxObject*, bool) {}
void TqxSqlNullLiteral::LoadFromStream(TqxSqlPSMReader&) {}
void TqxSqlNullLiteral::SaveToStream(TqxSqlPSMWriter&) const {}

// ---- Boolean ----------------------------------------------------------------------------------

TqxFieldType TqxSqlBooleanLiteral::GetType(TqxSqlContext*) {
    return qxtBoolean;
}
TqxVariant TqxSqlBooleanLiteral::GetValue(TqxSqlContext*) {
    // A variant and not a plain bool, because NULL in it stands for UNKNOWN.
    return FValue;
}
void TqxSqlBooleanLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtBoolean)
        RaiseTypeMismatch(u"");
}
void TqxSqlBooleanLiteral::Assign(const TqxSqlNode& Source) {
    FValue = sameClass<TqxSqlBooleanLiteral>(*this, Source).FValue;
}
TqxSqlNode* TqxSqlBooleanLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlBooleanLiteral::Equals(const TqxSqlNode* ANode) const {
    auto* other = sameClassOrNull<TqxSqlBooleanLiteral>(*this, ANode);
    return other && other->FValue == FValue;
}
std::u16string TqxSqlBooleanLiteral::ToString() const {
    // UNKNOWN as written: the NULL literal is no Boolean.
    if (FValue.IsNull())
        return u" UNKNOWN";
    return FValue.AsBoolean() ? u" TRUE" : u" FALSE";
}
void TqxSqlBooleanLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlBooleanLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    FValue = Stream.ReadBool();
}
void TqxSqlBooleanLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    // The stream body is a single Bool, which has no room for a third state, so UNKNOWN is refused
    // before anything is written.
    if (FValue.IsNull())
        throw EqxInternalSQLException(
            u"The literal UNKNOWN cannot be stored in a compiled statement");
    Stream.WriteBool(FValue.AsBoolean());
}

// ---- Integer ----------------------------------------------------------------------------------

TqxFieldType TqxSqlIntegerLiteral::GetType(TqxSqlContext*) {
    // The range is symmetric: 2147483647 and -2147483647 are qxtInt32, while 2147483648 and
    // -2147483648 are qxtInt64.
    return FValue >= -2147483647 && FValue <= 2147483647 ? qxtInt32 : qxtInt64;
}
TqxVariant TqxSqlIntegerLiteral::GetValue(TqxSqlContext*) {
    return TqxVariant(FValue);
}
void TqxSqlIntegerLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    // The first test covers a whole run of numeric types and so depends on the order of the
    // TqxFieldType enumerators: a type inserted between qxtByte and qxtCurrency is accepted
    // without further ado.
    if ((ExpectedType >= qxtByte && ExpectedType <= qxtCurrency) ||
        ExpectedType == qxtShortString || ExpectedType == qxtNullString ||
        ExpectedType == qxtWideString || ExpectedType == qxtBCD || ExpectedType == qxtFmtBCD)
        return;
    if (ExpectedType == qxtBoolean) {
        // An integer passes for a Boolean only when the statement allows non-strict assignment;
        // the message names the option to the user.
        if (qxSqlNonStrictAssignment(this))
            return;
        RaiseTypeMismatch(u"(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT "
                          u"option for query if needed.)");
    }
    RaiseTypeMismatch(u"");
}
void TqxSqlIntegerLiteral::Assign(const TqxSqlNode& Source) {
    FValue = sameClass<TqxSqlIntegerLiteral>(*this, Source).FValue;
}
TqxSqlNode* TqxSqlIntegerLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlIntegerLiteral::Equals(const TqxSqlNode* ANode) const {
    auto* other = sameClassOrNull<TqxSqlIntegerLiteral>(*this, ANode);
    return other && other->FValue == FValue;
}
std::u16string TqxSqlIntegerLiteral::ToString() const {
    // The leading space keeps the number apart from whatever was printed before it.
    return u" " + qxUtf8ToUtf16(std::to_string(FValue));
}
void TqxSqlIntegerLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlIntegerLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    FValue = Stream.ReadInt64();
}
void TqxSqlIntegerLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt64(FValue);
}

// ---- Literals of one token --------------------------------------------------------------------

std::u16string TqxSqlTextLiteral::GetValueStr() const {
    // A token that is still held wins over the stored text, so whoever stores a text has to drop
    // the token as well.
    return FValue ? TokenText(FValue) : FValueStr;
}
void TqxSqlTextLiteral::SetValueStr(std::u16string_view aValue) {
    // An equal text changes nothing, which keeps the token, and with it the location for error
    // messages, as well as a finished conversion.
    if (GetValueStr() == aValue)
        return;
    FValueStr = aValue;
    FValue = nullptr;
    Converted = false;
}
std::u16string TqxSqlTextLiteral::LocationStr() const {
    return TokenLocationText(FValue);
}
bool TqxSqlTextLiteral::Equals(const TqxSqlNode* ANode) const {
    // The exact class is compared, so DATE and TIMESTAMP literals with the same text are not equal
    // although both are text literals.
    auto* other = sameClassOrNull<TqxSqlTextLiteral>(*this, ANode);
    return other && equalIgnoringCase(GetValueStr(), other->GetValueStr());
}
void TqxSqlTextLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlTextLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetValueStr(Stream.ReadLString());
}
void TqxSqlTextLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetValueStr());
}
void TqxSqlTextLiteral::Assign(const TqxSqlNode& Source) {
    auto& source = sameClass<TqxSqlTextLiteral>(*this, Source);
    // The copy points at the same token as the source and so keeps its location; nothing here
    // takes ownership of it.
    FValue = source.FValue;
    FValueStr = source.FValueStr;
    Converted = false;
}
TqxSqlNode* TqxSqlTextLiteral::Clone(TqxSqlNode* AParent) const {
    // Creating by ClassType() gives the class of the actual node, so literals built on this one
    // need no Clone of their own.
    return CloneAs(ClassType(), AParent);
}

// ---- Float ------------------------------------------------------------------------------------

void TqxSqlFloatLiteral::Convert() {
    // Quietly returns without setting Converted when the text is no number; GetType and GetValue
    // decide what that means. The character test keeps out words such as "nan", which
    // std::from_chars would accept.
    const std::string text = qxUtf16ToUtf8(GetValueStr());
    // The scanner's form only: digits, a point and an exponent.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be used up: in "1.5e" the number ends before the "e", so the text is
    // rejected. A value beyond the range of double, such as 1e999, comes back as an error and is
    // rejected too.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return;
    DoubleValue = value;
    FType = qxtDouble;
    Converted = true;
}
TqxFieldType TqxSqlFloatLiteral::GetType(TqxSqlContext*) {
    // Does not raise for a malformed text: FType is then returned as it stands, and the error is
    // left to GetValue.
    if (!Converted)
        Convert();
    return FType;
}
TqxVariant TqxSqlFloatLiteral::GetValue(TqxSqlContext*) {
    if (!Converted)
        Convert();
    // Still not converted after the attempt means that the text is malformed.
    if (!Converted)
        throw EConvertError(u"'" + GetValueStr() + u"' is not a valid floating point value");
    return TqxVariant(DoubleValue);
}
int32_t TqxSqlFloatLiteral::GetSize(TqxSqlContext*) {
    return 4;
}
int32_t TqxSqlFloatLiteral::GetDecimals(TqxSqlContext*) {
    return 4;
}
void TqxSqlFloatLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    // Decided from the type alone, without converting. Unlike an integer, a float literal is not
    // accepted for text types.
    if ((ExpectedType >= qxtByte && ExpectedType <= qxtCurrency) || ExpectedType == qxtRecRev ||
        ExpectedType == qxtBCD || ExpectedType == qxtFmtBCD)
        return;
    RaiseTypeMismatch(u"");
}
std::u16string TqxSqlFloatLiteral::ToString() const {
    return GetValueStr();
}

// ---- Character string -------------------------------------------------------------------------

void TqxSQLStringLiteral::AddValue(const TTokenRecord* aToken) {
    // A single token needs no list. When the second one arrives, both move into MultiValueList and
    // OneValue is cleared, so at most one of the two is in use. Add all tokens before the text is
    // first read: GetValueStr keeps a non-empty result and does not look at later ones.
    if (OneValue == nullptr && MultiValueList.empty()) {
        OneValue = aToken;
    } else {
        if (MultiValueList.empty())
            MultiValueList.push_back(OneValue);
        OneValue = nullptr;
        MultiValueList.push_back(aToken);
    }
    Converted = false;
}
std::u16string TqxSQLStringLiteral::GetValueStr() const {
    // Joins the tokens on first use, so 'ab' 'cd' gives abcd, and remembers the result. Quote
    // pairs stay doubled here; ConvertText resolves them. An empty literal is worked out again at
    // each call, as the empty FValueStr cannot be told from one not yet filled.
    if (!FValueStr.empty())
        return FValueStr;
    if (!MultiValueList.empty()) {
        std::u16string joined;
        for (const TTokenRecord* token : MultiValueList)
            joined += TokenUnquotedText(token);
        FValueStr = joined;
        MultiValueList.clear();
    } else if (OneValue) {
        FValueStr = TokenUnquotedText(OneValue);
    }
    return FValueStr;
}
void TqxSQLStringLiteral::SetValueStr(std::u16string_view aValue) {
    // Reading the old text first also joins pending tokens, so the comparison is with the complete
    // literal.
    if (GetValueStr() == aValue)
        return;
    FValueStr = aValue;
    OneValue = nullptr;
    MultiValueList.clear();
    Converted = false;
}
std::u16string TqxSQLStringLiteral::LocationStr() const {
    // A literal of several parts is located by its first token.
    if (OneValue)
        return TokenLocationText(OneValue);
    return MultiValueList.empty() ? std::u16string() : TokenLocationText(MultiValueList.front());
}
std::u16string TqxSQLStringLiteral::ConvertText(const std::u16string& aSource) const {
    // The step a derived literal replaces: TqxSqlUnicodeLiteral resolves its escapes here, while
    // the caching around it stays the same.
    return qxSqlUndoubleQuotes(aSource);
}
const std::u16string& TqxSQLStringLiteral::ConvertedText() const {
    if (!Converted) {
        // From the source text every time: an earlier result is never
        // converted again.
        converted_ = ConvertText(GetValueStr());
        Converted = true;
    }
    return converted_;
}
TqxFieldType TqxSQLStringLiteral::GetType(TqxSqlContext*) {
    return FIsUnicode ? qxtWideString : qxtNullString;
}
TqxVariant TqxSQLStringLiteral::GetValue(TqxSqlContext*) {
    return TqxVariant(ConvertedText());
}
int32_t TqxSQLStringLiteral::GetSize(TqxSqlContext*) {
    // Counts UTF-16 units of the value and not of the spelling: it''s counts 4.
    return static_cast<int32_t>(ConvertedText().size());
}
int32_t TqxSQLStringLiteral::GetDecimals(TqxSqlContext* Context) {
    return GetSize(Context);
}
const TqxLocaleDescriptor* TqxSQLStringLiteral::GetLocaleDesc(TqxSqlContext* Context) {
    return Context ? Context->FDefaultStringLiteralLocale : nullptr;
}
void TqxSQLStringLiteral::MatchType(TqxSqlContext* Context, TqxFieldType ExpectedType) {
    if (ExpectedType == GetType(Context))
        return;
    // Other text, memo and BLOB types are accepted, and anything else raises with the location of
    // the literal.
    if (!isTextMemoOrBlob(ExpectedType))
        RaiseTypeMismatch(LocationStr());
    // Makes the next read convert again. The result is the same, because the conversion starts
    // from the untouched spelling.
    Converted = false;
}
void TqxSQLStringLiteral::Assign(const TqxSqlNode& Source) {
    auto& source = sameClass<TqxSQLStringLiteral>(*this, Source);
    // Takes the joined text and no tokens, so the copy does not depend on the token list and has
    // no location.
    FValueStr = source.GetValueStr();
    OneValue = nullptr;
    MultiValueList.clear();
    FIsUnicode = source.FIsUnicode;
    Converted = false;
}
TqxSqlNode* TqxSQLStringLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSQLStringLiteral::Equals(const TqxSqlNode* ANode) const {
    auto* other = sameClassOrNull<TqxSQLStringLiteral>(*this, ANode);
    return other && equalIgnoringCase(GetValueStr(), other->GetValueStr());
}
std::u16string TqxSQLStringLiteral::ToString() const {
    // The stored spelling still has its quote pairs, so they are undone before quoting: it''s
    // becomes it's and then 'it''s'. Quoting it directly would give four quotes in the middle.
    return qxSqlQuotedText(qxSqlUndoubleQuotes(GetValueStr()));
}
void TqxSQLStringLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSQLStringLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    SetValueStr(Stream.ReadWString());
    FIsUnicode = Stream.ReadBool();
}
void TqxSQLStringLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteWString(GetValueStr());
    Stream.WriteBool(FIsUnicode);
}

// ---- Unicode string ---------------------------------------------------------------------------

std::u16string TqxSqlUnicodeLiteral::GetEscapeStr() const {
    // A stored text comes first, then the UESCAPE token, and without either the escape is the
    // backslash.
    if (!FEscapeStr.empty())
        return FEscapeStr;
    if (FEscape)
        return TokenUnquotedText(FEscape);
    return u"\\";
}
void TqxSqlUnicodeLiteral::SetEscapeStr(std::u16string_view aValue) {
    if (GetEscapeStr() == aValue)
        return;
    FEscapeStr = aValue;
    // With the token gone, storing an empty text brings back the backslash.
    FEscape = nullptr;
    Converted = false;
}
TqxFieldType TqxSqlUnicodeLiteral::GetType(TqxSqlContext*) {
    return qxtWideString;
}
std::u16string TqxSqlUnicodeLiteral::ConvertText(const std::u16string& aSource) const {
    const std::u16string escapeText = GetEscapeStr();
    if (escapeText.size() != 1)
        throw EqxSqlException(u"A Unicode escape sequence must be a single character");
    const char16_t escape = escapeText[0];
    // These characters could not be told from the rest of the literal: a hexadecimal digit might
    // belong to an escape, and "+" introduces the six-digit form. Above 0xFF nothing is checked.
    if (escape <= 0xFF && (escape < 0x20 || escape == u' ' || escape == u'"' || escape == u'\'' ||
                           escape == u'+' || hexValue(escape) >= 0))
        throw EqxSqlException(u"Invalid Unicode escape character specified");
    // Quote pairs first: they belong to the literal's spelling, while a quote
    // an escape makes is a character of the value.
    const std::u16string text = qxSqlUndoubleQuotes(aSource);
    // Reads exactly aCount hexadecimal digits from aFirst on, or raises when the text ends early
    // or another character turns up. With at most six digits the value takes 24 bits and cannot
    // overflow. The four digits 00E9 give 0xE9.
    auto digits = [&](size_t aFirst, size_t aCount) {
        if (aFirst + aCount > text.size())
            raiseUnicodeSyntax();
        uint32_t value = 0;
        for (size_t i = aFirst; i < aFirst + aCount; ++i) {
            const int digit = hexValue(text[i]);
            if (digit < 0)
                raiseUnicodeSyntax();
            value = value << 4 | uint32_t(digit);
        }
        return value;
    };
    std::u16string result;
    result.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != escape) {
            result += text[i++];
            continue;
        }
        // Must come before the other forms: a doubled escape character stands for the character
        // itself. An escape at the very end of the text fits neither this nor the next test and
        // fails in digits.
        if (i + 1 < text.size() && text[i + 1] == escape) {
            result += escape;
            i += 2;
        } else if (i + 1 < text.size() && text[i + 1] == u'+') {
            const uint32_t code = digits(i + 2, 6);
            // A code point of Unicode, never a surrogate.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                raiseUnicodeSyntax();
            if (code < 0x10000) {
                result += char16_t(code);
            } else {
                // Splits a code point above 0xFFFF into a surrogate pair; 0xD7C0 is 0xD800 less
                // 0x40, which takes off the 0x10000 in the same step. For 0x1F600 the shift gives
                // 0x7D, so the pair is 0xD83D and 0xDE00.
                result += char16_t(0xD7C0 + (code >> 10));
                result += char16_t(0xDC00 + (code & 0x3FF));
            }
            // The escape character, the "+" and six digits.
            i += 8;
        } else {
            // Surrogates are let through in this form, so a character above 0xFFFF can also be
            // written as two escapes: \D83D\DE00 gives the same text as \+01F600.
            const uint32_t code = digits(i + 1, 4);
            if (code == 0)
                raiseUnicodeSyntax();
            result += char16_t(code);
            i += 5;
        }
    }
    return result;
}
void TqxSqlUnicodeLiteral::Assign(const TqxSqlNode& Source) {
    // The inherited Assign raises unless the source has exactly this node's class, so it must run
    // before the cast below.
    TqxSQLStringLiteral::Assign(Source);
    auto& source = static_cast<const TqxSqlUnicodeLiteral&>(Source);
    // Copies the escape in effect, whether it came from a text, a token or the default, and again
    // leaves the token behind.
    FEscapeStr = source.GetEscapeStr();
    FEscape = nullptr;
}
TqxSqlNode* TqxSqlUnicodeLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlUnicodeLiteral::Equals(const TqxSqlNode* ANode) const {
    auto* other = sameClassOrNull<TqxSqlUnicodeLiteral>(*this, ANode);
    return other && equalIgnoringCase(GetValueStr(), other->GetValueStr()) &&
           equalIgnoringCase(GetEscapeStr(), other->GetEscapeStr());
}
std::u16string TqxSqlUnicodeLiteral::ToString() const {
    // As written, so that the text reads back as the same value.
    std::u16string text = u" U&" + qxSqlQuotedText(qxSqlUndoubleQuotes(GetValueStr()));
    const std::u16string escape = GetEscapeStr();
    // The backslash is what a missing UESCAPE clause means, so it is not printed.
    if (escape != u"\\")
        text += u" UESCAPE " + qxSqlQuotedText(escape);
    return text;
}
void TqxSqlUnicodeLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    // The text and then the escape, in the order SaveToStream writes them. The escape is stored
    // even when it is the default backslash.
    SetValueStr(Stream.ReadWString());
    SetEscapeStr(Stream.ReadWString());
}
void TqxSqlUnicodeLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteWString(GetValueStr());
    Stream.WriteWString(GetEscapeStr());
}

// ---- BLOB -------------------------------------------------------------------------------------

void TqxSqlBlobLiteral::AddValueNewFormat(const TTokenRecord* aToken) {
    ValueNewFormatList.push_back(aToken);
    Converted = false;
}
std::u16string TqxSqlBlobLiteral::GetValueNewFormatStr() const {
    // Joins the parts as written, quotes included, so X'01' '02' becomes '01''02'. The text is
    // appended and the list emptied, so that a part is taken over once and parts added later go to
    // the end.
    if (!ValueNewFormatList.empty()) {
        for (const TTokenRecord* token : ValueNewFormatList)
            FValueNewFormatStr += TokenText(token);
        ValueNewFormatList.clear();
    }
    return FValueNewFormatStr;
}
void TqxSqlBlobLiteral::SetValueNewFormatStr(std::u16string_view aValue) {
    // This call also empties the token list; tokens left in it would later be appended to the new
    // text.
    if (GetValueNewFormatStr() == aValue)
        return;
    FValueNewFormatStr = aValue;
    Converted = false;
}
std::u16string TqxSqlBlobLiteral::GetValueOldFormatStr() const {
    return FValueOldFormat ? TokenText(FValueOldFormat) : FValueOldFormatStr;
}
void TqxSqlBlobLiteral::SetValueOldFormatStr(std::u16string_view aValue) {
    if (GetValueOldFormatStr() == aValue)
        return;
    FValueOldFormatStr = aValue;
    // GetValueOldFormatStr prefers the token, so the new text would stay hidden behind it.
    FValueOldFormat = nullptr;
    Converted = false;
}
void TqxSqlBlobLiteral::Convert() const {
    std::u16string digits;
    // The bracketed form wins when it is present; the quoted one is looked at only when this is
    // empty.
    const std::u16string old = GetValueOldFormatStr();
    if (old.empty()) {
        const std::u16string text = GetValueNewFormatStr();
        if (text.size() <= 2)
            throw EqxInternalSQLException(u"BLOB literal can't be empty");
        if (text.front() != u'\'' || text.back() != u'\'')
            throw EqxInternalSQLException(
                u"Invalid character in BLOB literal: " +
                std::u16string(1, text.front() != u'\'' ? text.front() : text.back()));
        // The parts of X'01' '02' were joined as written: each pair of
        // quotes inside is the seam between two parts.
        const std::u16string inner = text.substr(1, text.size() - 2);
        // Works on the joined text, so '01''02' gives the digits 0102. The count of digits is
        // checked over the whole, which lets a byte be split between two parts.
        for (size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] == u'\'' && i + 1 < inner.size() && inner[i + 1] == u'\'') {
                ++i;
                continue;
            }
            digits += inner[i];
        }
        // Needed besides the length test above: two empty parts join to four quotes, which pass
        // that test but hold no digit.
        if (digits.empty())
            throw EqxInternalSQLException(u"BLOB literal can't be empty");
        if (digits.size() % 2 != 0)
            throw EqxInternalSQLException(
                u"BLOB literal does not have an even number of characters");
    } else {
        qxAssert(old.size() >= 2 && old.front() == u'[' && old.back() == u']');
        digits = old.substr(1, old.size() - 2);
        // An odd digit at the end is ignored.
        digits.resize(digits.size() / 2 * 2);
    }
    TqxVariant::TBytes bytes(digits.size() / 2);
    for (size_t j = 0; j < bytes.size(); ++j) {
        const int high = hexValue(digits[2 * j]);
        const int low = hexValue(digits[2 * j + 1]);
        // Reports the first bad character of the pair.
        if (high < 0 || low < 0)
            throw EqxInternalSQLException(u"Invalid character in BLOB literal: " +
                                          std::u16string(1, digits[high < 0 ? 2 * j : 2 * j + 1]));
        // The digits A and B give 10 * 16 + 11 = 171.
        bytes[j] = uint8_t(high * 16 + low);
    }
    // The members are set only after every digit has passed, so a failure leaves them as they were
    // and the next call tries again.
    RawValue = std::move(bytes);
    FSize = static_cast<int32_t>(RawValue.size());
    Converted = true;
}
TqxFieldType TqxSqlBlobLiteral::GetType(TqxSqlContext*) {
    return qxtBlob;
}
TqxVariant TqxSqlBlobLiteral::GetValue(TqxSqlContext*) {
    if (!Converted)
        Convert();
    return TqxVariant(RawValue);
}
int32_t TqxSqlBlobLiteral::GetSize(TqxSqlContext*) {
    // The size is the number of bytes, which is known only after conversion; asking for it can
    // therefore raise for a malformed literal.
    if (!Converted)
        Convert();
    return FSize;
}
void TqxSqlBlobLiteral::MatchType(TqxSqlContext*, TqxFieldType) {}
void TqxSqlBlobLiteral::Assign(const TqxSqlNode& Source) {
    auto& source = sameClass<TqxSqlBlobLiteral>(*this, Source);
    // Fetching the text joins the source's pending tokens, so the copy starts with complete texts
    // and an empty list.
    FValueNewFormatStr = source.GetValueNewFormatStr();
    ValueNewFormatList.clear();
    FValueOldFormatStr = source.GetValueOldFormatStr();
    FValueOldFormat = nullptr;
    Converted = false;
}
TqxSqlNode* TqxSqlBlobLiteral::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlBlobLiteral::Equals(const TqxSqlNode* ANode) const {
    auto* other = sameClassOrNull<TqxSqlBlobLiteral>(*this, ANode);
    if (other == nullptr)
        return false;
    // Compares the spellings first, which needs no conversion and lets a malformed literal equal
    // another of the same spelling.
    if (equalIgnoringCase(GetValueNewFormatStr(), other->GetValueNewFormatStr()) &&
        equalIgnoringCase(GetValueOldFormatStr(), other->GetValueOldFormatStr()))
        return true;
    // X'0A0B' and its printed form [0A0B] hold the same bytes.
    try {
        if (!Converted)
            Convert();
        if (!other->Converted)
            other->Convert();
    } catch (const EqxBaseException&) {
        // A literal that cannot be converted has no bytes to compare, so it equals nothing of
        // another spelling. The comparison itself does not raise for it.
        return false;
    }
    return RawValue == other->RawValue;
}
std::u16string TqxSqlBlobLiteral::ToString() const {
    // Prints the bytes in brackets whichever way they were written, so X'0a0b' comes out as
    // [0A0B]. A malformed literal raises here.
    if (!Converted)
        Convert();
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string result = u"[";
    for (uint8_t b : RawValue) {
        result += kDigits[b >> 4];
        result += kDigits[b & 15];
    }
    return result + u"]";
}
void TqxSqlBlobLiteral::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) {
    Callback(this, UserData);
}
void TqxSqlBlobLiteral::LoadFromStream(TqxSqlPSMReader& Stream) {
    // Both spellings are stored, the quoted one first, and Convert chooses between them after
    // loading.
    SetValueNewFormatStr(Stream.ReadLString());
    SetValueOldFormatStr(Stream.ReadLString());
}
void TqxSqlBlobLiteral::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteLString(GetValueNewFormatStr());
    Stream.WriteLString(GetValueOldFormatStr());
}

// ---- Date, time, timestamp --------------------------------------------------------------------

void TqxSqlDateLiteral::Convert() {
    const std::u16string text = GetValueStr();
    // The form is checked before the conversion, so a bad text gets the statement's own error
    // message. Converted is set last and stays false after a failure.
    if (!qxIsSqlDateLiteral(text))
        RaiseStatementError(u"Syntax error in date literal" + LocationStr());
    // The time and timestamp literals fill the same DateValue from their own Convert.
    DateValue = TqxDateTime{qxSqlDateLiteralToDateTime(text)};
    Converted = true;
}
TqxFieldType TqxSqlDateLiteral::GetType(TqxSqlContext*) {
    return qxtDate;
}
TqxVariant TqxSqlDateLiteral::GetValue(TqxSqlContext*) {
    if (!Converted)
        Convert();
    return TqxVariant(DateValue);
}
void TqxSqlDateLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtDate && ExpectedType != qxtDateTime)
        RaiseTypeMismatch(u"");
    // Converting during the type check reports a malformed date before the first row is evaluated,
    // and GetValue then finds the value ready.
    if (!Converted)
        Convert();
}
std::u16string TqxSqlDateLiteral::ToString() const {
    return u" DATE " + GetValueStr();
}

void TqxSqlTimeLiteral::Convert() {
    const std::u16string text = GetValueStr();
    if (!qxIsSqlTimeLiteral(text))
        RaiseStatementError(u"Syntax error in time literal");
    DateValue = TqxDateTime{qxSqlTimeLiteralToDateTime(text)};
    Converted = true;
}
TqxFieldType TqxSqlTimeLiteral::GetType(TqxSqlContext*) {
    return qxtTime;
}
void TqxSqlTimeLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    // A time may stand for a full timestamp but not for a date.
    if (ExpectedType != qxtTime && ExpectedType != qxtDateTime)
        RaiseTypeMismatch(u"");
    if (!Converted)
        Convert();
}
std::u16string TqxSqlTimeLiteral::ToString() const {
    return u" TIME " + GetValueStr();
}

void TqxSqlTimestampLiteral::Convert() {
    const std::u16string text = GetValueStr();
    if (!qxIsSqlTimestampLiteral(text))
        RaiseStatementError(u"Syntax error in time stamp literal");
    DateValue = TqxDateTime{qxSqlTimestampLiteralToDateTime(text)};
    Converted = true;
}
TqxFieldType TqxSqlTimestampLiteral::GetType(TqxSqlContext*) {
    return qxtDateTime;
}
void TqxSqlTimestampLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtTime && ExpectedType != qxtDateTime)
        RaiseTypeMismatch(u"");
    if (!Converted)
        Convert();
}
std::u16string TqxSqlTimestampLiteral::ToString() const {
    return u" TIMESTAMP " + GetValueStr();
}

// ---- GUID -------------------------------------------------------------------------------------

std::u16string TqxSqlGuidLiteral::GetValueStr() const {
    // A token's text is upper-cased and stripped of its quotes at each call, while a stored text
    // is returned as it was set.
    return FValue ? asciiUpper(TokenUnquotedText(FValue)) : FValueStr;
}
void TqxSqlGuidLiteral::Convert() {
    FNativeValue = qxStrToGuid(GetValueStr());
    Converted = true;
}
TqxFieldType TqxSqlGuidLiteral::GetType(TqxSqlContext*) {
    return qxtGuid;
}
TqxVariant TqxSqlGuidLiteral::GetValue(TqxSqlContext*) {
    if (!Converted)
        Convert();
    // The value handed out is the text of the GUID; the binary form from Convert stays in
    // FNativeValue.
    return TqxVariant(GetValueStr());
}
void TqxSqlGuidLiteral::MatchType(TqxSqlContext*, TqxFieldType ExpectedType) {
    if (ExpectedType != qxtGuid)
        RaiseTypeMismatch(u"");
    if (!Converted)
        Convert();
}
std::u16string TqxSqlGuidLiteral::ToString() const {
    // Puts the quotes back that GetValueStr takes off, unlike the date and time forms, which print
    // their spelling unchanged.
    return u" GUID " + qxSqlQuotedText(GetValueStr());
}
