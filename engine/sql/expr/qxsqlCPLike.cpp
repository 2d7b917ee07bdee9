/*
 * Evaluates LIKE and MATCH predicates. A LIKE pattern is split at its "%" signs into a lead, a
 * trail and floating parts, and is compiled again only when its text, escape or locale changes.
 * CheckType must run before a row is tested, as it decides how the tested text is read: straight
 * from the record bytes for suitable columns, else through a value. The compiled lead also serves
 * the planner, as an equality or a prefix, and a quick test that drops rows by their first
 * characters. MATCH hands the tested value to its sub-query. Unbind drops the type check, so the
 * next evaluation repeats it.
 */
#include "engine/sql/expr/qxsqlCPLike.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sql/expr/qxsqlCPSubQuery.h"
#include "engine/sql/expr/qxsqlFac.h"
#include "engine/sql/expr/qxsqlFieldRef.h"
#include "engine/sql/expr/qxsqlLiterals.h"
#include "engine/sql/expr/qxsqlTextSearch.h"
#include "engine/sql/expr/qxsqlTriState.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFieldProxy.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/front/qxsqlTableProxy.h"

namespace {


// Accepts a missing expression, which counts as no column. The names are meaningful only after a
// true result.
bool isColumn(TqxSqlSimpleExpression* aExpression, std::u16string& aTable,
              std::u16string& aColumn) {
    return aExpression != nullptr && aExpression->IsColumn(aTable, aColumn);
}


// A mask only when the part holds a "_" (escaped or not).
std::u16string maskIfWild(const std::u16string& aPart, std::u16string aMask) {
    // An empty mask selects the plain comparison in segmentMatches. A part with an escaped "_"
    // keeps its mask, where the blank at that place tells the wildcard comparison to take the
    // character literally.
    return aPart.find(u'_') == std::u16string::npos ? std::u16string() : std::move(aMask);
}

// The callers make sure first that the text has enough units left from aStart, so the available
// count is not below the part's length.
bool segmentMatches(const std::u16string& aPart, const std::u16string& aMask,
                    std::u16string_view aText, int32_t aStart) {
    const int32_t count = int32_t(aPart.size());
    const int32_t available = int32_t(aText.size()) - aStart;
    return aMask.empty()
               ? qxSqlSegmentMatches(aPart.data(), count, aText, aStart, available)
               : qxSqlSegmentMatchesWild(aPart.data(), aMask.data(), count, aStart, available,
                                         aText);
}

} // namespace

// The type's number is the index, so the names must stay in the order of TqxFieldType. A number
// outside the table gives an empty name.
std::u16string_view qxFieldTypeDisplayName(TqxFieldType aType) {
    static constexpr std::array<std::u16string_view, qxFieldTypeCount> names = {
        u"Boolean",      u"Char",        u"Wide Char",  u"Byte",       u"Word16",
        u"Word32",       u"Int8",        u"Int16",      u"Int32",      u"Int64",
        u"AutoInc",      u"Single",      u"Double",     u"Extended",   u"Currency",
        u"Date",         u"Time",        u"DateTime",   u"Interval",   u"BLOB",
        u"BLOB Memo",    u"BLOB Graphic", u"Byte Array", u"ShortString", u"NullString",
        u"WideString",   u"RecRev",      u"GUID",       u"BCD",        u"BLOB Wide Memo",
        u"Formatted BCD"};
    return size_t(aType) < names.size() ? names[size_t(aType)] : std::u16string_view();
}

// ---- TqxSqlLikePattern ------------------------------------------------------------------------

TqxSqlLikePattern::TqxSqlLikePattern(std::u16string_view aSearchPattern,
                                     const TqxLocaleDescriptor* aSearchPatternLocale,
                                     std::u16string_view aEscape, bool aIgnoreCase)
    : FIgnoreCase(aIgnoreCase) {
    // Tested on the pattern as written. "%%" does not set this flag: it becomes one empty floating
    // part, which FindText skips, and so still matches any text that is not NULL.
    MatchAll = aSearchPattern == u"%";
    std::u16string pattern(aSearchPattern);
    if (aIgnoreCase)
        pattern = qxSqlLocaleUpperCase(pattern, aSearchPatternLocale);
    // From here on pattern and mask have equal length and are cut at the same places: pattern
    // holds the characters to compare, mask tells which of them are wildcards. Upper-casing comes
    // before the copy, so a change of length cannot set them apart.
    std::u16string mask = pattern;
    if (!aEscape.empty()) {
        // From the end: an escape character before a character makes that
        // character a literal (a blank in the mask) and goes; an escape
        // after another escape is not applied at that step, so a doubled
        // escape stands for one literal escape; one at the end stays.
        const char16_t escape = aEscape[0];
        // With the escape "\", the pattern a\%b% becomes "a%b%" with the mask "a b%". Only the
        // last "%" is still a wildcard, so the lead is the three characters "a%b".
        for (size_t i = pattern.size(); i >= 2; --i) {
            if (i > pattern.size())
                continue;
            if (pattern[i - 2] == escape && !(i >= 3 && pattern[i - 3] == escape)) {
                mask[i - 1] = u' ';
                pattern.erase(i - 2, 1);
                mask.erase(i - 2, 1);
            }
        }
    }
    FSearchPattern = pattern;
    if (pattern.empty())
        return;
    // The splits search the mask and not the pattern, so an escaped "%" stays inside its part. For
    // a%b%c the lead is "a", the trail "c" and the single floating part "b".
    if (mask[0] != u'%') {
        const size_t b = mask.find(u'%');
        if (b == std::u16string::npos) {
            FLeadPattern = pattern;
            FLeadMask = maskIfWild(FLeadPattern, mask);
            FLeadLen = uint32_t(FLeadPattern.size());
            // Without a wildcard "%" the lead is the whole pattern, and FindText also requires the
            // text to have exactly its length.
            FullMask = true;
            return;
        }
        FLeadPattern = pattern.substr(0, b);
        FLeadMask = maskIfWild(FLeadPattern, mask.substr(0, b));
        FLeadLen = uint32_t(b);
        // Keeps the "%" at the front of both strings; the steps below count on it.
        pattern.erase(0, b);
        mask.erase(0, b);
    }
    // The mask starts with "%" at this point, so it is not empty and the backward search finds
    // one. The trail is cut off behind that "%", which leaves a "%" at the end as well.
    if (mask.back() != u'%') {
        const size_t e = mask.rfind(u'%');
        FTrailPattern = pattern.substr(e + 1);
        FTrailMask = maskIfWild(FTrailPattern, mask.substr(e + 1));
        FTrailLen = uint32_t(FTrailPattern.size());
        pattern.erase(e + 1);
        mask.erase(e + 1);
    }
    if (!mask.empty() && mask[0] == u'%') {
        pattern.erase(0, 1);
        mask.erase(0, 1);
        // Each round takes the text up to the next "%". As the mask ends in "%", nothing is left
        // over; two "%" in a row give an empty part, and a lone "%" gives none.
        for (size_t b = mask.find(u'%'); b != std::u16string::npos; b = mask.find(u'%')) {
            TqxSqlFloatPattern part;
            part.Pattern = pattern.substr(0, b);
            if (aIgnoreCase)
                part.Pattern = qxSqlLocaleUpperCase(part.Pattern, nullptr);
            part.Mask = maskIfWild(part.Pattern, mask.substr(0, b));
            FloatPatterns.push_back(std::move(part));
            pattern.erase(0, b + 1);
            mask.erase(0, b + 1);
        }
    }
}

// Turns the value into text and leaves the matching to FindText. With IGNORE CASE the text is
// upper-cased by its own locale, while the pattern was upper-cased by the pattern's.
bool TqxSqlLikePattern::Find(const TqxVariant& aValue, const TqxLocaleDescriptor* aLocale) const {
    if (MatchAll)
        return true;
    if (aValue.VarType() == TqxVarType::Byte)
        throw EqxInternalSQLException(u"Type mismatch");
    // A string value is matched in place, without a copy, up to its first zero character.
    if (!FIgnoreCase && aValue.VarType() == TqxVarType::UString) {
        const std::u16string& text = aValue.Get<std::u16string>();
        const size_t end = text.find(u'\0');
        return FindText(std::u16string_view(text).substr(0, end));
    }
    std::u16string text = aValue.AsString();
    if (FIgnoreCase)
        text = qxSqlLocaleUpperCase(text, aLocale);
    return FindText(text);
}

// Fixes the lead and the trail first, then looks for the floating parts from left to right in the
// space between them. Taking the first place where a part fits is enough, since it leaves the most
// room for the parts that follow. For a%b%c on "axbxc", start is 1 and end is 4, and "b" is found
// between them.
bool TqxSqlLikePattern::FindText(std::u16string_view aText) const {
    if (MatchAll)
        return true;
    const bool hasLead = FLeadLen > 0, hasTrail = FTrailLen > 0;
    if (aText.empty()) {
        // Every part must be able to match nothing.
        if (hasLead || hasTrail)
            return false;
        for (const TqxSqlFloatPattern& part : FloatPatterns)
            if (!part.Pattern.empty())
                return false;
        return true;
    }
    const int32_t n = int32_t(aText.size());
    int32_t start = 0, end = n;
    if (hasLead) {
        // The length is compared before the characters, so that segmentMatches does not run past
        // the text's end.
        if (n < int32_t(FLeadLen) || !segmentMatches(FLeadPattern, FLeadMask, aText, 0))
            return false;
        start = int32_t(FLeadLen);
    }
    if (FullMask)
        return n == int32_t(FLeadLen);
    if (hasTrail) {
        const int32_t trailStart = n - int32_t(FTrailLen);
        // Lead and trail may not share characters: ab%ba on "aba" has start 2 but trailStart 1,
        // and fails.
        if (trailStart < start || !segmentMatches(FTrailPattern, FTrailMask, aText, trailStart))
            return false;
        end = trailStart;
    }
    // With a lead or a trail, whatever lies between is covered by "%". With neither, the pattern
    // is empty and cannot match this text, which is not empty.
    if (FloatPatterns.empty())
        return hasLead || hasTrail;
    for (const TqxSqlFloatPattern& part : FloatPatterns) {
        const int32_t count = int32_t(part.Pattern.size());
        if (count == 0)
            continue;
        // A floating part has to end before the trail begins, so the room is measured up to end
        // and not up to the text's end.
        if (count > end - start)
            return false;
        const int32_t after =
            part.Mask.empty()
                ? qxSqlFindSegment(part.Pattern.data(), count, aText, end, start)
                : qxSqlFindSegmentWild(part.Pattern.data(), part.Mask.data(), count, aText, end,
                                       start);
        if (after < 0)
            return false;
        start = after;
    }
    return true;
}

// ---- TqxSqlCPLike ------------------------------------------------------------------------------

TqxSqlCPLike::~TqxSqlCPLike() {
    FreeKeptNodes();
}
// FColumnRef points into the tested expression and must not outlive it. Until the next CheckType,
// rows are then read through GetValue's general way.
void TqxSqlCPLike::SetTested(TqxSqlSimpleExpression* aExpression) {
    FColumnRef = nullptr;
    qxSqlKeepExpression(this, FSimpleExp, aExpression);
}
void TqxSqlCPLike::SetPattern(TqxSqlSimpleExpression* aExpression) {
    FColumnRef = nullptr;
    qxSqlKeepExpression(this, FPatternExp, aExpression);
}
void TqxSqlCPLike::SetEscape(TqxSqlSimpleExpression* aExpression) {
    FColumnRef = nullptr;
    qxSqlKeepExpression(this, FEscapeExp, aExpression);
}

// Gives the pattern the type of the tested expression and records what evaluation needs. A blob's
// pattern is matched as a NullString, and types that are not text raise a statement error.
void TqxSqlCPLike::CheckType(TqxSqlContext* Context) {
    FColumnRef = nullptr;
    // The NULL literal has no type: NULL LIKE p is unknown.
    if (FSimpleExp->IsNullLiteral()) {
        TypeChecked = true;
        return;
    }
    const TqxFieldType type = FSimpleExp->GetType(Context);
    switch (type) {
    case qxtChar:
    case qxtWideChar:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        FPatternExp->MatchType(Context, type);
        break;
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtBlobWideMemo:
        FPatternExp->MatchType(Context, qxtNullString);
        break;
    default:
        RaiseStatementError(u"The LIKE operator cannot be applied to columns of type " +
                            std::u16string(qxFieldTypeDisplayName(type)));
    }
    SimpleExpLocaleDesc = FSimpleExp->GetLocaleDesc(Context);
    // A decimals count on a text marks a blank-padded column. Padded must be set before
    // ChooseColumnRead, which reads it.
    Padded = FSimpleExp->GetDecimals(Context) != 0;
    TypeChecked = true;
    ChooseColumnRead(Context);
}

// Decides whether rows may be matched from the record bytes. This takes a plain column holding
// either wide text or zero-ended text in a single-byte code page, where one byte is one character;
// in other cases FColumnRef stays null and the value is fetched.
void TqxSqlCPLike::ChooseColumnRead(TqxSqlContext* Context) {
    FColumnRef = nullptr;
    // Padded text must be trimmed and IGNORE CASE needs upper-casing. Both are done on the fetched
    // value, not on the record bytes.
    if (Padded || FIgnoreCase)
        return;
    TqxSqlFieldRef* ref = FSimpleExp->PlainColumnRef();
    TqxSqlFieldProxy* field = ref ? ref->GetField(Context, false) : nullptr;
    uint16_t codePage = 0;
    const bool text =
        field != nullptr && (field->FType == qxtWideString ||
                             (field->ZeroEndedText(codePage) && qxIsSingleByteCodePage(codePage)));
    if (!text || ref->BoundColumn() != field || field->GetDecimals() != 0 ||
        (field->FOwnerTable && field->FOwnerTable->FIsMetaTable))
        return;
    FColumnRef = ref;
}

// Returns 1 or 0 for the predicate's answer with NOT already applied, -1 for a NULL column, and -2
// when the bytes cannot be used and the caller must take the general way.
int TqxSqlCPLike::MatchColumn(TqxSqlContext* Context) {
    if (FColumnRef == nullptr || FIgnoreCase || Context == nullptr || !Context->PadValues)
        return -2;
    TqxSqlFieldProxy* field = FColumnRef->BoundColumn();
    if (field == nullptr)
        return -2;
    // The column bound now (a table read again may bring another) reads
    // its record bytes as the type check found.
    uint16_t codePage = 0;
    const bool narrow = field->FType != qxtWideString;
    if (narrow && !(field->ZeroEndedText(codePage) && qxIsSingleByteCodePage(codePage)))
        return -2;
    // Asked before the pattern is compiled, so on a NULL column a NULL pattern raises no error,
    // just as in GetValue.
    if (field->IsNull())
        return -1;
    const uint8_t* bytes = field->GetFieldBuffer();
    if (bytes == nullptr)
        return -2;
    // A static pattern is compiled once. Another one may differ from row to row, so Compile runs
    // each time and compares the texts.
    if (!LikePattern || !PatternIsStatic(Context))
        Compile(Context);
    return FindInColumn(field, bytes, narrow, codePage) != FNegated ? 1 : 0;
}

// Answers from the record bytes without building a TqxVariant where that is possible. A NULL
// column is unknown whatever aNot says; -2, a constant or a missing type check leads to the
// inherited way.
TqxSqlTriStateBool TqxSqlCPLike::GetTruth(TqxSqlContext* Context, bool aNot) {
    // GetValue's order: the constant and the type check come first.
    if (!FHasStaticValue && TypeChecked)
        if (const int result = MatchColumn(Context); result != -2)
            return result < 0 ? tsbUnknown : qxSqlBooleanToTri(result == 1, aNot);
    return TqxSqlCP::GetTruth(Context, aNot);
}

// LikePattern must be compiled before the call. The result does not include NOT, which MatchColumn
// applies.
bool TqxSqlCPLike::FindInColumn(TqxSqlFieldProxy* aField, const uint8_t* aBytes, bool aNarrow,
                                uint16_t aCodePage) {
    if (LikePattern->MatchAll)
        return true;
    // The field holds its units and a terminator; the text ends at the
    // first zero, as the proxy's value does.
    size_t room = size_t(std::max(aField->GetSize(), 0)) + 1;
    // A lead followed by "%" alone is decided by the text's first units:
    // a shorter text fails, a longer one matches as its lead does.
    const TqxSqlLikePattern& pattern = *LikePattern;
    // For 'abc%' on a column of size 20, room falls from 21 to 3, so three characters are decoded
    // instead of the whole text.
    if (pattern.FLeadLen > 0 && pattern.FTrailLen == 0 && pattern.FloatPatterns.empty() &&
        !pattern.FullMask)
        room = std::min<size_t>(room, pattern.FLeadLen);
    if (aNarrow) {
        // One character a byte: the first bytes decode to the text's first
        // characters.
        const void* zero = std::memchr(aBytes, 0, room);
        const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - aBytes) : room;
        qxStringToWideString(std::string_view(reinterpret_cast<const char*>(aBytes), n),
                             aCodePage, fColumnText);
        return LikePattern->FindText(std::u16string_view(fColumnText.data(), fColumnText.size()));
    }
    // Texts of up to 256 units, terminator included, are decoded on the stack; longer columns take
    // the heap buffer.
    std::array<char16_t, 256> local;
    std::u16string heap;
    char16_t* text = local.data();
    if (room > local.size()) {
        heap.resize(room);
        text = heap.data();
    }
    const size_t n = qxSqlRecordWideText(aBytes, room, text);
    return LikePattern->FindText(std::u16string_view(text, n));
}

// Sets up the fLead fields for LeadRulesOut and returns the column whose record bytes it may test,
// or null when the lead cannot decide anything. NOT LIKE is refused, because there a text that
// misses the lead is a match. The set-up belongs to the pattern compiled here and the column bound
// now.
TqxSqlFieldProxy* TqxSqlCPLike::PrepareLeadCheck(TqxSqlContext* Context) {
    // The conditions of MatchColumn, under which a row's answer is read
    // from the record bytes alone.
    if (FNegated || FIgnoreCase || FHasStaticValue || Context == nullptr || !Context->PadValues)
        return nullptr;
    if (!TypeChecked)
        CheckType(Context);
    TqxSqlFieldProxy* field = FColumnRef ? FColumnRef->BoundColumn() : nullptr;
    if (field == nullptr)
        return nullptr;
    uint16_t codePage = 0;
    const bool narrow = field->FType != qxtWideString;
    if (narrow && !(field->ZeroEndedText(codePage) && qxIsSingleByteCodePage(codePage)))
        return nullptr;
    if (!LikePattern || !PatternIsStatic(Context))
        Compile(Context);
    // A pattern such as '%abc' has no lead, so the first characters rule out no row.
    if (LikePattern->MatchAll || LikePattern->FLeadLen == 0)
        return nullptr;
    fLeadNarrow = narrow;
    fLeadCodePage = codePage;
    // For the lead "abcde" on a column of size 2 this gives min(3, 5) = 3, which is below the
    // lead's length, and LeadRulesOut then rejects every row without reading a byte.
    fLeadRoom = std::min<size_t>(size_t(std::max(field->GetSize(), 0)) + 1, LikePattern->FLeadLen);
    // The table depends on the code page only, so it is kept from one set-up to the next. Byte 0
    // is left out because it ends the text. A byte that does not decode to exactly one character
    // is marked as not known.
    if (narrow && (!fLeadBytesMade || fLeadBytesCodePage != codePage)) {
        // One byte a character: each byte's character, decoded once.
        for (int b = 1; b < 256; ++b) {
            const char byte = char(b);
            qxStringToWideString(std::string_view(&byte, 1), codePage, fColumnText);
            fLeadByteKnown[size_t(b)] = fColumnText.size() == 1;
            fLeadByteChars[size_t(b)] = fColumnText.size() == 1 ? fColumnText[0] : u'\0';
        }
        fLeadBytesCodePage = codePage;
        fLeadBytesMade = true;
    }
    return field;
}

// True means that the row cannot match; false means only that the lead fits, so the trail and the
// floating parts still have to be tested. Needs a successful PrepareLeadCheck first, and does not
// look at the column's NULL state.
bool TqxSqlCPLike::LeadRulesOut(const uint8_t* aBytes) {
    const TqxSqlLikePattern& pattern = *LikePattern;
    const size_t lead = pattern.FLeadLen;
    // A field of fewer units than the lead holds no text that long.
    if (fLeadRoom < lead)
        return true;
    const char16_t* mask = pattern.FLeadMask.empty() ? nullptr : pattern.FLeadMask.data();
    // The text's first units as FindInColumn decodes them, each against the
    // lead as FindText matches it: a text that ends first is too short.
    for (size_t i = 0; i < lead; ++i) {
        char16_t c;
        if (fLeadNarrow) {
            const uint8_t byte = aBytes[i];
            if (byte == 0)
                return true;
            // Without a single character for this byte, positions in bytes and in text may differ.
            // The whole lead is then decoded and compared in one step, which settles the answer.
            if (!fLeadByteKnown[byte]) {
                const std::u16string_view text = LeadText(aBytes);
                return text.size() < lead ||
                       !segmentMatches(pattern.FLeadPattern, pattern.FLeadMask, text, 0);
            }
            c = fLeadByteChars[byte];
        } else {
            // Copied and not read through a pointer, since a record's bytes need not be aligned
            // for char16_t.
            std::memcpy(&c, aBytes + 2 * i, sizeof c);
            if (c == 0)
                return true;
        }
        // Only a "_" in the mask lets a character pass unseen. An escaped "_" is a blank in the
        // mask and is compared like other characters.
        if ((mask == nullptr || mask[i] != u'_') && c != pattern.FLeadPattern[i])
            return true;
    }
    return false;
}

// Decodes up to fLeadRoom bytes, stopping at a zero. The view points into fColumnText and is good
// only until the next decoding into it.
std::u16string_view TqxSqlCPLike::LeadText(const uint8_t* aBytes) {
    const void* zero = std::memchr(aBytes, 0, fLeadRoom);
    const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - aBytes) : fLeadRoom;
    qxStringToWideString(std::string_view(reinterpret_cast<const char*>(aBytes), n),
                         fLeadCodePage, fColumnText);
    return std::u16string_view(fColumnText.data(), fColumnText.size());
}

// True when the pattern is one parameter and nothing more than the expression and term nodes
// around it. A parameter joined with a literal, or two parameters, fails the test, and so does an
// escape that is not static.
bool TqxSqlCPLike::PatternIsParameter(TqxSqlContext* Context) {
    if (!AllowParameterRange || (FEscapeExp != nullptr && !FEscapeExp->HasStaticValue(Context)))
        return false;
    int32_t parameters = 0;
    bool other = false;
    FPatternExp->Traverse(
        [&](TqxSqlNode* aNode, TqxObject*) {
            if (dynamic_cast<TqxSqlFacParm*>(aNode))
                ++parameters;
            else if (!dynamic_cast<TqxSqlSimpleExpression*>(aNode) &&
                     !dynamic_cast<TqxSqlTerm*>(aNode))
                other = true;
        },
        nullptr, true);
    return parameters == 1 && !other;
}

// The compiled form hangs on the pattern and the escape, so both must be static before it can be
// used again without a check.
bool TqxSqlCPLike::PatternIsStatic(TqxSqlContext* Context) {
    return FPatternExp->HasStaticValue(Context) &&
           (FEscapeExp == nullptr || FEscapeExp->HasStaticValue(Context));
}

// Evaluates pattern and escape on each call but builds a new LikePattern only when one of the
// texts or the locale differs. FIgnoreCase is not part of that comparison, so code that changes it
// must drop LikePattern itself.
void TqxSqlCPLike::Compile(TqxSqlContext* Context) {
    // A NULL pattern or escape cannot become text: the value layer's
    // conversion error, named.
    const auto text = [Context](TqxSqlSimpleExpression* aExp, const char16_t* aWhat) {
        const TqxVariant value = aExp->GetValue(Context);
        if (value.IsNull())
            throw EVariantTypeCastError(std::u16string(u"The ") + aWhat + u" of LIKE is NULL");
        return value.AsString();
    };
    std::u16string pattern = text(FPatternExp, u"pattern");
    std::u16string escape = FEscapeExp ? text(FEscapeExp, u"escape") : std::u16string();
    if (escape.size() > 1)
        throw EqxInternalSQLException(u"The escape of LIKE must be a single character");
    const TqxLocaleDescriptor* locale = FPatternExp->GetLocaleDesc(Context);
    if (LikePattern && pattern == fCompiledPattern && escape == fCompiledEscape &&
        locale == fCompiledLocale)
        return;
    // The constructor reads both strings through views, so they may be moved into the compiled
    // fields only after it has returned.
    LikePattern = std::make_unique<TqxSqlLikePattern>(pattern, locale, escape, FIgnoreCase);
    fCompiledPattern = std::move(pattern);
    fCompiledEscape = std::move(escape);
    fCompiledLocale = locale;
}

// Tries the cheap ways first: the constant, then the record bytes, then the fetched value. A NULL
// tested value returns before the pattern is compiled, so the pattern's errors appear only on rows
// that need it.
TqxVariant TqxSqlCPLike::GetValue(TqxSqlContext* Context) {
    if (FHasStaticValue)
        return ConstantValue;
    if (!TypeChecked)
        CheckType(Context);
    if (const int result = MatchColumn(Context); result != -2)
        return result < 0 ? TqxVariant::Null() : TqxVariant(result == 1);
    TqxVariant value = FSimpleExp->GetValue(Context);
    if (value.IsNull())
        return TqxVariant::Null();
    if (Padded && value.IsString()) {
        // A value of blanks only is matched as it is.
        std::u16string trimmed = qxSqlTrimBlanksAndControls(value.AsString());
        if (!trimmed.empty())
            value = TqxVariant(std::move(trimmed));
    }
    if (!LikePattern || !PatternIsStatic(Context))
        Compile(Context);
    // The inequality acts as an exclusive-or, turning the answer round for NOT LIKE.
    return TqxVariant(LikePattern->Find(value, SimpleExpLocaleDesc) != FNegated);
}

void TqxSqlCPLike::CheckIfStatic(TqxSqlContext* Context) {
    FCheckedIfStatic = true;
    // Must be false while GetValue runs below, which would otherwise hand back the old constant.
    // It becomes true only after the evaluation has succeeded; an exception leaves the predicate
    // not static.
    FHasStaticValue = false;
    if (!FSimpleExp->HasStaticValue(Context) || !PatternIsStatic(Context))
        return;
    ConstantValue = TqxVariant();
    ConstantValue = GetValue(Context);
    FHasStaticValue = true;
}

// Offers the planner a comparison of the column with the literal text at the pattern's start.
// 'abc' gives roEQ with "abc", and 'ab_d%' gives roBeginsWith with "ab". The second is wider than
// the LIKE: "abxx" begins with "ab" but does not match, so the predicate itself still has to be
// tested.
bool TqxSqlCPLike::IsRelationTo(TqxSqlContext* Context, TqxSqlTableProxy* Table,
                                TqxSqlFieldProxy*& FieldReferenced, TqxSqlRelOp& Operator,
                                TqxSqlNode*& ArgExpression, bool& SameCase, bool& IsNullTest,
                                bool RaiseExceptions) {
    (void)RaiseExceptions;
    IsNullTest = false;
    if (!FSimpleExp->IsFieldFrom(Context, Table, FieldReferenced, SameCase, true, true))
        return false;
    // A pattern that is not static is accepted only as a lone parameter, whose present value is
    // read for this plan.
    const bool byParameter = !PatternIsStatic(Context) && PatternIsParameter(Context);
    if (!byParameter && !PatternIsStatic(Context))
        return false;
    if (byParameter) {
        // A NULL pattern is the first row's error, not the plan's.
        if (FPatternExp->GetValue(Context).IsNull())
            return false;
        // Runs even when LikePattern exists, because the parameter may have a new value. The
        // static pattern in the other branch needs compiling only once.
        Compile(Context);
    } else if (!LikePattern) {
        Compile(Context);
    }
    // Cuts the lead at its first wildcard "_", searched in the mask so that an escaped "_" stays
    // in the prefix. An empty mask means that the lead has no "_" at all.
    std::u16string prefix = LikePattern->FLeadPattern;
    if (const size_t wild = LikePattern->FLeadMask.find(u'_'); wild != std::u16string::npos)
        prefix.erase(wild);
    // Patterns such as '%abc' and '_bc' start with a wildcard and leave nothing to compare with.
    if (prefix.empty())
        return false;
    // A parameter's new value comes with a new plan (AllowParameterRange):
    // the former argument belongs to no plan any more.
    if (FArgExpression != nullptr && prefix != fArgPrefix) {
        delete FArgExpression;
        FArgExpression = nullptr;
    }
    // The expression is built once per prefix and stays owned by this node: the caller gets a
    // pointer that ends with a new prefix or with Clear.
    if (FArgExpression == nullptr) {
        fArgPrefix = prefix;
        auto* expression = new TqxSqlSimpleExpression(this);
        auto* term = expression->AddTerm(new TqxSqlTerm(expression));
        auto* factor = static_cast<TqxSqlFacLit*>(term->AddFactor(new TqxSqlFacLit(term)));
        auto* literal = new TqxSQLStringLiteral(factor);
        // The source text of the prefix: quotes doubled.
        std::u16string source;
        // The literal is set from source text, so the prefix O'B has to be written as O''B.
        for (char16_t c : prefix) {
            source += c;
            if (c == u'\'')
                source += c;
        }
        literal->SetValueStr(source);
        factor->SetWrapped(literal);
        FArgExpression = expression;
    }
    ArgExpression = FArgExpression;
    // Equality needs a pattern without any wildcard: no "%" (FullMask) and no "_" in the mask.
    const bool exact =
        LikePattern->FullMask && LikePattern->FLeadMask.find(u'_') == std::u16string::npos;
    if (exact)
        Operator = FNegated ? roNE : roEQ;
    else
        Operator = FNegated ? roDoesNotBeginWith : roBeginsWith;
    SameCase = SameCase && !FIgnoreCase;
    return true;
}

// The tested side must be a column written with this table's name, compared without regard to
// ASCII case, and neither the pattern nor the escape may itself be a plain column.
bool TqxSqlCPLike::IsRelationOnlyTo(std::u16string_view aTableName) {
    std::u16string table, column;
    if (!isColumn(FSimpleExp, table, column) || !qxSameTextAscii(table, aTableName))
        return false;
    return !isColumn(FPatternExp, table, column) &&
           !(FEscapeExp && isColumn(FEscapeExp, table, column));
}

// Decides from the pattern alone, evaluated without a context, whether the LIKE is of no use as a
// prefix filter. 'ab%' needs no scan; '%ab', 'a_c%', 'abc' and a pattern of one character do. An
// escape or a parameter also means a scan. HasParam is set on the way.
bool TqxSqlCPLike::RequiresTableScan() {
    HasParam = false;
    FPatternExp->Traverse(
        [this](TqxSqlNode* aNode, TqxObject*) {
            if (dynamic_cast<TqxSqlFacParm*>(aNode))
                HasParam = true;
        },
        nullptr, true);
    if (!FPatternExp->IsDeterministic(nullptr, false) || HasParam || FEscapeExp != nullptr)
        return true;
    std::u16string pattern;
    // A pattern that cannot be evaluated without a context is answered with a scan and not with an
    // error.
    try {
        pattern = FPatternExp->GetValue(nullptr).AsString();
    } catch (...) {
        return true;
    }
    const size_t percent = pattern.find(u'%');
    return pattern.find(u'_') != std::u16string::npos || pattern.size() < 2 ||
           percent == std::u16string::npos || percent == 0;
}

bool TqxSqlCPLike::IsConstantFilterOn(TqxSqlContext* Context, TqxSqlTableProxy* Table1) {
    if (RequiresTableScan())
        return false;
    TqxSqlFieldProxy* field = nullptr;
    bool sameCase = false;
    return FSimpleExp->IsFieldFrom(Context, Table1, field, sameCase, true, true);
}
// Works by names alone and needs no context. The qualifier, if written, must be the table's alias;
// aColumnName is changed only on success.
bool TqxSqlCPLike::IsConstantFilterOn(TqxSqlContext*, TqxSqlTableProxy* Table1,
                                      std::u16string& aColumnName) {
    if (RequiresTableScan())
        return false;
    std::u16string table, column;
    if (!isColumn(FSimpleExp, table, column) || Table1->FieldByName(column) == nullptr)
        return false;
    if (!table.empty() && !qxSameTextAscii(table, Table1->FAlias))
        return false;
    aColumnName = column;
    return true;
}

// Returns true as soon as something has changed, leaving further steps to another call. Its own
// rewrite turns UPPER(x) LIKE 'AB%' into x LIKE 'AB%' IGNORE CASE.
bool TqxSqlCPLike::Simplify() {
    if (FSimpleExp->Simplify() || FPatternExp->Simplify() || (FEscapeExp && FEscapeExp->Simplify()))
        return true;
    TqxSqlSimpleExpression* argument = nullptr;
    if (!FSimpleExp->IsUpperExpr(argument) || argument == nullptr)
        return false;
    // UPPER(x) LIKE p finds what x LIKE p IGNORE CASE finds only when p
    // holds no lower-case letter: rewrite a static p of that kind only.
    TqxSqlContext* const noContext = nullptr;
    if (!PatternIsStatic(noContext))
        return false;
    try {
        const std::u16string pattern = FPatternExp->GetValue(noContext).AsString();
        // Upper-casing must leave the pattern as it is. 'Ab%' changes to 'AB%' and is refused:
        // UPPER(x) can never hold its "b", while IGNORE CASE would find it.
        if (qxSqlLocaleUpperCase(pattern, FPatternExp->GetLocaleDesc(noContext)) != pattern)
            return false;
    } catch (...) {
        return false;
    }
    // The argument lies inside the UPPER expression, so it is copied before that expression is
    // deleted.
    TqxSqlSimpleExpression* copy = qxSqlCloneExpression(argument, this);
    delete FSimpleExp;
    SetTested(copy);
    FIgnoreCase = true;
    // The old pattern was compiled with regard to case, and Compile would not notice the new flag.
    // The type check is dropped too, as the tested expression is another one now.
    LikePattern.reset();
    TypeChecked = false;
    return true;
}

bool TqxSqlCPLike::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                std::vector<std::u16string>* QualRefList) {
    return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList);
}
// FArgExpression goes as well, so an argument handed out by IsRelationTo must not be used after
// this.
void TqxSqlCPLike::Clear() {
    FColumnRef = nullptr;
    delete FSimpleExp;
    FSimpleExp = nullptr;
    delete FPatternExp;
    FPatternExp = nullptr;
    delete FEscapeExp;
    FEscapeExp = nullptr;
    LikePattern.reset();
    delete FArgExpression;
    FArgExpression = nullptr;
}
bool TqxSqlCPLike::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table) || FPatternExp->DependsOn(Context, Table);
}
bool TqxSqlCPLike::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp->IsDeterministic(Context, aWithinRow) &&
           FPatternExp->IsDeterministic(Context, aWithinRow) &&
           (!FEscapeExp || FEscapeExp->IsDeterministic(Context, aWithinRow));
}
bool TqxSqlCPLike::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp->RefersTo(aTableName) || FPatternExp->RefersTo(aTableName) ||
           (FEscapeExp && FEscapeExp->RefersTo(aTableName));
}
bool TqxSqlCPLike::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp->RefersTo2(aTableName, aColumnName) ||
           FPatternExp->RefersTo2(aTableName, aColumnName) ||
           (FEscapeExp && FEscapeExp->RefersTo2(aTableName, aColumnName));
}
bool TqxSqlCPLike::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp->RefersToContextVars(Context) || FPatternExp->RefersToContextVars(Context) ||
           (FEscapeExp && FEscapeExp->RefersToContextVars(Context));
}
// FColumnRef was chosen for the binding that ends here, and clearing TypeChecked makes the next
// evaluation choose again. The compiled pattern is kept.
void TqxSqlCPLike::Unbind() {
    FPatternExp->Unbind();
    if (FEscapeExp)
        FEscapeExp->Unbind();
    FSimpleExp->Unbind();
    FColumnRef = nullptr;
    TypeChecked = false;
}
// The type check comes last, because it asks the operands for types and locales.
void TqxSqlCPLike::Validate(TqxSqlContext* Context) {
    FSimpleExp->Validate(Context);
    if (FEscapeExp)
        FEscapeExp->Validate(Context);
    FPatternExp->Validate(Context);
    CheckType(Context);
}

// Copies the operands and the two flags; the type check and the compiled pattern are not taken
// over but made on first use. Source must be another node, since Clear frees this one's operands
// before the copying starts.
void TqxSqlCPLike::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCPLike*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    SetTested(qxSqlCloneExpression(source->FSimpleExp, this));
    SetPattern(qxSqlCloneExpression(source->FPatternExp, this));
    SetEscape(qxSqlCloneExpression(source->FEscapeExp, this));
    FNegated = source->FNegated;
    FIgnoreCase = source->FIgnoreCase;
}
TqxSqlNode* TqxSqlCPLike::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
// Compares what was written, not what was worked out: the operands and the flags count, the
// compiled pattern does not. A node of a derived class is not equal.
bool TqxSqlCPLike::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPLike*>(ANode);
    return NodesIdentical(FSimpleExp, other->FSimpleExp) &&
           NodesIdentical(FPatternExp, other->FPatternExp) &&
           NodesIdentical(FEscapeExp, other->FEscapeExp) && FNegated == other->FNegated &&
           FIgnoreCase == other->FIgnoreCase;
}
std::u16string TqxSqlCPLike::ToString() const {
    std::u16string text = FSimpleExp ? FSimpleExp->ToString() : std::u16string();
    if (FNegated)
        text += u" NOT";
    text += u" LIKE ";
    if (FPatternExp)
        text += FPatternExp->ToString();
    if (FEscapeExp)
        text += u" ESCAPE" + FEscapeExp->ToString();
    if (FIgnoreCase)
        text += u" IGNORE CASE";
    return text;
}
void TqxSqlCPLike::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                            bool IncludeNested) {
    Callback(this, UserData);
    FSimpleExp->Traverse(Callback, UserData, IncludeNested);
    FPatternExp->Traverse(Callback, UserData, IncludeNested);
    if (FEscapeExp)
        FEscapeExp->Traverse(Callback, UserData, IncludeNested);
}
// Reads in the order SaveToStream writes: the escape's flag and node, IGNORE CASE, NOT, the
// pattern, then the tested expression.
void TqxSqlCPLike::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    if (Stream.ReadInt() != 0)
        SetEscape(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    FIgnoreCase = Stream.ReadBool();
    FNegated = Stream.ReadBool();
    SetPattern(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    SetTested(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    // The other methods use both operands without a test for null, so a stream lacking one is
    // refused here.
    if (!FPatternExp || !FSimpleExp)
        qxSqlRaiseDamagedStream(u"LIKE without an operand");
}
void TqxSqlCPLike::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FEscapeExp ? 1 : 0);
    if (FEscapeExp)
        Stream.WriteNode(FEscapeExp);
    Stream.WriteBool(FIgnoreCase);
    Stream.WriteBool(FNegated);
    Stream.WriteNode(FPatternExp);
    Stream.WriteNode(FSimpleExp);
}

// ---- TqxSqlCPMatch ------------------------------------------------------------------------------

TqxSqlCPMatch::~TqxSqlCPMatch() {
    FreeKeptNodes();
}
void TqxSqlCPMatch::SetTested(TqxSqlSimpleExpression* aExpression) {
    qxSqlKeepExpression(this, FSimpleExp, aExpression);
}
// A node that this predicate already keeps, as one created under it may be, is not taken over a
// second time.
void TqxSqlCPMatch::SetSubQuery(TqxSqlRootNode* aSubQuery) {
    if (aSubQuery && aSubQuery->Keeper() != this)
        Keep(aSubQuery);
    FSubQuery = aSubQuery;
}

// Runs before the first evaluation and again after Unbind, as GetValue looks at TypeChecked.
void TqxSqlCPMatch::CheckType(TqxSqlContext* Context) {
    // The NULL literal has no type to match (NULL MATCH ... is TRUE); the
    // sub-query's single column is checked all the same.
    SubQuery()->MatchType(
        Context, FSimpleExp->IsNullLiteral() ? qxtBoolean : FSimpleExp->GetType(Context), false);
    TypeChecked = true;
}
// A NULL tested value gets no early answer as in LIKE: it goes to the sub-query's Match, together
// with UNIQUE and the PARTIAL or FULL option.
TqxVariant TqxSqlCPMatch::GetValue(TqxSqlContext* Context) {
    if (!TypeChecked)
        CheckType(Context);
    const TqxVariant value = FSimpleExp->GetValue(Context);
    return TqxVariant(SubQuery()->Match(Context, value, FUnique, FOption));
}
bool TqxSqlCPMatch::AllColumnReferencesQualified(std::u16string_view AliasName,
                                                 std::vector<std::u16string>* QualRefList) {
    return FSimpleExp->AllColumnReferencesQualified(AliasName, QualRefList) &&
           SubQuery()->AllColumnReferencesQualified(AliasName, QualRefList);
}
// Leaves both pointers null, the state in which Assign and LoadFromStream fill the node again.
void TqxSqlCPMatch::Clear() {
    delete FSimpleExp;
    FSimpleExp = nullptr;
    delete FSubQuery;
    FSubQuery = nullptr;
}
bool TqxSqlCPMatch::DependsOn(TqxSqlContext* Context, TqxSqlTableProxy* Table) {
    return FSimpleExp->DependsOn(Context, Table) || SubQuery()->DependsOn(Context, Table);
}
bool TqxSqlCPMatch::IsCorrelatedSubquery(TqxSqlContext* Context) {
    return FSimpleExp && FSimpleExp->IsCorrelatedSubquery(Context);
}
bool TqxSqlCPMatch::IsDeterministic(TqxSqlContext* Context, bool aWithinRow) {
    return FSimpleExp && FSimpleExp->IsDeterministic(Context, aWithinRow);
}
bool TqxSqlCPMatch::RefersTo(std::u16string_view aTableName) {
    return FSimpleExp && FSimpleExp->RefersTo(aTableName);
}
bool TqxSqlCPMatch::RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) {
    return FSimpleExp && FSimpleExp->RefersTo2(aTableName, aColumnName);
}
bool TqxSqlCPMatch::RefersToContextVars(TqxSqlContext* Context) {
    return FSimpleExp && FSimpleExp->RefersToContextVars(Context);
}
bool TqxSqlCPMatch::Simplify() {
    return FSimpleExp->Simplify() || FSubQuery->Simplify();
}
void TqxSqlCPMatch::Unbind() {
    FSimpleExp->Unbind();
    FSubQuery->Unbind();
    TypeChecked = false;
}
void TqxSqlCPMatch::Validate(TqxSqlContext* Context) {
    FSimpleExp->Validate(Context);
}
// The copied sub-query is made under this node and may be absent. TypeChecked is not copied.
void TqxSqlCPMatch::Assign(const TqxSqlNode& Source) {
    auto* source = dynamic_cast<const TqxSqlCPMatch*>(&Source);
    if (source == nullptr)
        RaiseNotCompatible(Source);
    Clear();
    SetTested(qxSqlCloneExpression(source->FSimpleExp, this));
    if (source->FSubQuery)
        SetSubQuery(static_cast<TqxSqlRootNode*>(source->FSubQuery->Clone(this)));
    FUnique = source->FUnique;
    FOption = source->FOption;
}
TqxSqlNode* TqxSqlCPMatch::Clone(TqxSqlNode* AParent) const {
    return CloneAs(ClassType(), AParent);
}
bool TqxSqlCPMatch::Equals(const TqxSqlNode* ANode) const {
    if (!ANode || &ANode->ClassType() != &ClassType())
        return false;
    auto* other = static_cast<const TqxSqlCPMatch*>(ANode);
    return NodesIdentical(FSimpleExp, other->FSimpleExp) &&
           NodesIdentical(FSubQuery, other->FSubQuery) && FUnique == other->FUnique &&
           FOption == other->FOption;
}
// An unspecified option prints nothing, so the text after the operand runs from " MATCH(" to "
// MATCH UNIQUE FULL(".
std::u16string TqxSqlCPMatch::ToString() const {
    std::u16string text = FSimpleExp ? FSimpleExp->ToString() : std::u16string();
    text += u" MATCH";
    if (FUnique)
        text += u" UNIQUE";
    if (FOption == moPartial)
        text += u" PARTIAL";
    else if (FOption == moFull)
        text += u" FULL";
    text += u"(";
    if (FSubQuery)
        text += FSubQuery->ToString();
    text += u")";
    return text;
}
void TqxSqlCPMatch::Traverse(const TqxSqlCallback& Callback, TqxObject* UserData,
                             bool IncludeNested) {
    Callback(this, UserData);
    FSimpleExp->Traverse(Callback, UserData, IncludeNested);
    if (FSubQuery)
        FSubQuery->Traverse(Callback, UserData, IncludeNested);
}
// The option is checked as a number before it becomes an enum value, so a damaged stream cannot
// bring in one outside moUnspec to moFull.
void TqxSqlCPMatch::LoadFromStream(TqxSqlPSMReader& Stream) {
    Clear();
    const int32_t option = Stream.ReadInt();
    if (option < moUnspec || option > moFull)
        qxSqlRaiseDamagedStream(u"Invalid MATCH option");
    FOption = TqxSqlMatchOption(option);
    FUnique = Stream.ReadBool();
    if (Stream.ReadInt() != 0)
        SetTested(Stream.ReadNodeOf<TqxSqlSimpleExpression>(this));
    if (Stream.ReadInt() != 0)
        SetSubQuery(qxSqlReadSubQuery(Stream, this, u"MATCH needs a sub-query"));
    if (!FSimpleExp || !FSubQuery)
        qxSqlRaiseDamagedStream(u"MATCH without an operand");
}
// Both operands are written behind a presence flag. A node without one of them can be saved, but
// LoadFromStream refuses it.
void TqxSqlCPMatch::SaveToStream(TqxSqlPSMWriter& Stream) const {
    Stream.WriteInt(FOption);
    Stream.WriteBool(FUnique);
    Stream.WriteInt(FSimpleExp ? 1 : 0);
    if (FSimpleExp)
        Stream.WriteNode(FSimpleExp);
    Stream.WriteInt(FSubQuery ? 1 : 0);
    if (FSubQuery)
        Stream.WriteNode(FSubQuery);
}
