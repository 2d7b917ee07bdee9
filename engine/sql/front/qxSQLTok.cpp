/*
 * Cuts an SQL text into typed tokens in one pass and holds the keyword table that tells keywords
 * from identifiers. Tokenize marks where a token starts, chooses a rule by its first character and
 * lets a Scan method move the current position past it; the stretch in between becomes the token.
 * A Scan method that can fail part way saves the position with PushPos and has PopPos put it back
 * on failure, so another rule can try the same text. Where no rule fits, the whole scan fails.
 */
#include "engine/sql/front/qxSQLTok.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace {

// Character classes below 128; every character from 125 up is an
// identifier character.
enum : uint8_t {
    ccIdentifier = 1,     // may start and continue an identifier
    ccIdentifierPart = 2, // may continue an identifier ("@" may also start one)
    ccName = 4,           // may stand inside a double-quoted name
    ccHex = 8,
    ccDigit = 16,
};

// Filled at compile time and indexed by character code. The classes are bits because one character
// can be in several: 'A' is in four of them, while '0' may continue an identifier but not start
// one.
struct TCharClasses {
    uint8_t c[128] = {};
    constexpr TCharClasses() {
        // The loop also meets the NUL that ends the literal; the test inside keeps character 0 out
        // of the class.
        for (char16_t ch : u"!#$\\^_`{}~")
            if (ch)
                c[ch] |= ccIdentifier | ccIdentifierPart;
        c[127] |= ccIdentifier | ccIdentifierPart;
        for (int ch = 'A'; ch <= 'Z'; ++ch)
            c[ch] |= ccIdentifier | ccIdentifierPart | ccName;
        for (int ch = 'a'; ch <= 'z'; ++ch)
            c[ch] |= ccIdentifier | ccIdentifierPart | ccName;
        for (int ch = '0'; ch <= '9'; ++ch)
            c[ch] |= ccIdentifierPart | ccName | ccHex | ccDigit;
        c[u'@'] |= ccIdentifierPart;
        for (char16_t ch : u" !#$%&()+-.:@[\\]^_{}~")
            if (ch)
                c[ch] |= ccName;
        for (int ch = 'A'; ch <= 'F'; ++ch)
            c[ch] |= ccHex;
        for (int ch = 'a'; ch <= 'f'; ++ch)
            c[ch] |= ccHex;
    }
};
constexpr TCharClasses kClasses;

// The bound is tested first because the table has just 128 entries; larger codes need no lookup.
inline bool isIdentifierPart(char16_t c) {
    return c >= 128 || (kClasses.c[c] & (ccIdentifier | ccIdentifierPart));
}
// Unlike a bare identifier, a quoted name takes no character from 128 up. The double quote, '<'
// and '>' are not in the class either, so the loops over a name stop at them.
inline bool isNameChar(char16_t c) {
    return c < 128 && (kClasses.c[c] & ccName);
}
inline bool isHex(char16_t c) {
    return c < 128 && (kClasses.c[c] & ccHex);
}
inline bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Worked out from the names at compile time, so the limit follows by itself when a longer keyword
// is added.
constexpr size_t longestKeyword() {
    size_t n = 0;
    for (int32_t type = tkFirstKeyword; type <= tkLastKeyword; ++type)
        n = std::max(n, qxSqlTokenNames[type].size());
    return n;
}
// A longer identifier is never looked up.
constexpr size_t kLongestKeyword = longestKeyword();

} // namespace

namespace {

struct TKeywordTree {
    // The stored values are the token types themselves. The tree answers 0 for an absent key, so
    // no keyword may have the type 0.
    TKeywordTree() {
        for (int32_t type = tkFirstKeyword; type <= tkLastReservedKeyword; ++type)
            tree.InsertStr(qxSqlTokenNames[type], type);
        for (int32_t type = tkFirstNonReservedKeyword; type <= tkLastKeyword; ++type)
            tree.InsertStr(qxSqlTokenNames[type], type);
    }
    TTernaryTree tree;
};

} // namespace

const TTernaryTree& qxSqlKeywordTree() {
    // Built on the first call and shared by later ones; the language has other threads wait while
    // one builds it.
    static const TKeywordTree keywords;
    return keywords.tree;
}

int32_t qxSqlKeywordType(std::u16string_view aText) {
    // The letters a to z count as capitals, so "select" and "SELECT" give the same type. A word
    // that is no keyword gives 0.
    return qxSqlKeywordTree().SearchUC(aText);
}

bool IsReservedKeyword(std::u16string_view aText) {
    const int32_t type = qxSqlKeywordType(aText);
    // Both bounds count: the lower one turns away the 0 of an unknown word, the upper one the
    // non-reserved keywords, which may still serve as names.
    return type >= tkFirstKeyword && type <= tkLastReservedKeyword;
}

std::u16string qxSqlInvalidTokenText(const TTokenList& aTokens) {
    int32_t line = 1, pos = 1;
    if (const int32_t count = aTokens.Count()) {
        line = aTokens.GetTokenEndLine(count - 1);
        pos = aTokens.GetTokenEndPos(count - 1);
    }
    // The fixed words take 34 characters and two 32-bit numbers at most 22, so the text with its
    // NUL fits.
    char text[80];
    const int n =
        std::snprintf(text, sizeof text, "Invalid token: error at line %d pos %d", line, pos);
    return std::u16string(text, text + n);
}

// ---- Token rules -----------------------------------------------------------------------

// Identifier characters never include a line feed: only the column moves.
void TqxSQLTokenizer::ScanIdentifier() {
    // Starts behind the first character, which the caller has already accepted; that matters for
    // "@", which the table lists only as a continuing character.
    const char16_t* p = CurPtr + 1;
    while (p < EndPtr && isIdentifierPart(*p))
        ++p;
    CurPos += static_cast<int32_t>(p - CurPtr);
    CurPtr = p;
}

bool TqxSQLTokenizer::ScanQuotedTempName() {
    PushPos();
    bool ok = MatchChar(u'"') && MatchChar(u'<');
    if (ok) {
        // Stops at '>' because that is no name character, so the two closing characters can be
        // matched next.
        while (!AtEnd() && isNameChar(*CurPtr))
            Advance();
        ok = MatchChar(u'>') && MatchChar(u'"');
    }
    return PopPos(ok);
}

bool TqxSQLTokenizer::ScanQuotedName() {
    PushPos();
    bool ok = MatchChar(u'"');
    if (ok) {
        // Nothing between the quotes is accepted too. A doubled quote is no escape here: "a""b"
        // ends at the second quote and gives two tokens.
        while (!AtEnd() && isNameChar(*CurPtr))
            Advance();
        ok = MatchChar(u'"');
    }
    return PopPos(ok);
}

bool TqxSQLTokenizer::ScanString() {
    PushPos();
    Advance();
    while (!AtEnd()) {
        if (*CurPtr == u'\'') {
            Advance();
            // A quote right after a quote stands for one quote inside the string, so 'it''s' is a
            // single token, while 'ab' 'cd' with a blank between gives two.
            if (!MatchChar(u'\''))
                return PopPos(true);
        } else {
            Advance();
        }
    }
    // The text ended before a closing quote, so the position goes back and Tokenize gives up the
    // scan.
    return PopPos(false);
}

bool TqxSQLTokenizer::ScanDigits() {
    const char16_t* p = CurPtr;
    while (p < EndPtr && isDigit(*p))
        ++p;
    CurPos += static_cast<int32_t>(p - CurPtr);
    // Taken before CurPtr moves. Without a digit the position is unchanged and the answer is
    // false.
    const bool any = p != CurPtr;
    CurPtr = p;
    return any;
}

bool TqxSQLTokenizer::ScanExponent() {
    PushPos();
    bool ok = MatchChar(u'E') || MatchChar(u'e');
    if (ok) {
        if (!MatchChar(u'+'))
            MatchChar(u'-');
        // A sign or an E without digits behind it is no exponent. In "1.5e" the position returns
        // to the e, which then starts an identifier.
        ok = ScanDigits();
    }
    return PopPos(ok);
}

// Digits, then a point with any digits and an optional exponent, or an
// exponent.
bool TqxSQLTokenizer::ScanFloat() {
    PushPos();
    bool ok = ScanDigits();
    if (ok) {
        if (MatchChar(u'.')) {
            // Both results are dropped on purpose of the rule: "1." is already complete, and
            // digits or an exponent only lengthen it.
            ScanDigits();
            ScanExponent();
        } else {
            // Without a point the exponent is required. For "12" or "12e" the whole attempt is
            // undone, and Tokenize reads 12 as an integer.
            ok = ScanExponent();
        }
    }
    return PopPos(ok);
}

// A point, at least one digit, an optional exponent.
bool TqxSQLTokenizer::ScanPointFloat() {
    PushPos();
    const bool ok = MatchChar(u'.') && ScanDigits();
    if (ok)
        ScanExponent();
    return PopPos(ok);
}

// "--" or "//" up to the end of the line: the carriage return or line feed
// that ends it belongs to it; so does the end of the text.
bool TqxSQLTokenizer::ScanLineComment() {
    // Serves both "--" and "//": the second character only has to repeat the first.
    const char16_t first = *CurPtr;
    if (PeekAt(1) != first)
        return false;
    CurPtr += 2;
    CurPos += 2;
    const char16_t* p = CurPtr;
    while (p < EndPtr && *p != u'\r' && *p != u'\n')
        ++p;
    CurPos += static_cast<int32_t>(p - CurPtr);
    CurPtr = p;
    // Goes through Advance and not a bare increment, because the character may be a line feed,
    // which has to move the line count.
    if (!AtEnd())
        Advance();
    return true;
}

bool TqxSQLTokenizer::ScanBlockComment() {
    if (PeekAt(1) != u'*' || (unclosedCommentAt_ && CurPtr > unclosedCommentAt_))
        return false;
    PushPos();
    AdvanceBy(2);
    while (!AtEnd()) {
        if (*CurPtr == u'*' && PeekAt(1) == u'/') {
            AdvanceBy(2);
            return PopPos(true);
        }
        Advance();
    }
    PopPos(false);
    unclosedCommentAt_ = CurPtr;
    return false;
}

bool TqxSQLTokenizer::ScanBinary() {
    PushPos();
    Advance();
    bool ok = false;
    // Takes digits in pairs, and at least one pair is needed. "[0A0B]" passes; in "[0A0]" the loop
    // stops before the odd 0, where no "]" matches, and "[]" is refused as well.
    while (!AtEnd() && isHex(*CurPtr) && isHex(PeekAt(1))) {
        AdvanceBy(2);
        ok = true;
    }
    return PopPos(ok && MatchChar(u']'));
}

// ---- The scan --------------------------------------------------------------------------

bool TqxSQLTokenizer::Tokenize(const char16_t* aBuffer, size_t aLength, bool aKeepLayout,
                               std::unique_ptr<TTokenList>& aTokens) {
    // Made before the length is checked, so the caller gets a list after a refusal too. Tokens
    // found before a failure stay in it, which is what qxSqlInvalidTokenText reads.
    aTokens = std::make_unique<TTokenList>();
    if (aLength > qxMaxTokenTextLength)
        return false;
    TTokenList& tokens = *aTokens;
    Reset(aBuffer, aLength);
    // Points into the text of the scan before, so it must be cleared before comparing positions in
    // this one.
    unclosedCommentAt_ = nullptr;
    const TTernaryTree& keywords = qxSqlKeywordTree();
    try {
        while (!AtEnd()) {
            MarkStart();
            const char16_t c = *CurPtr;
            uint16_t type;
            bool keep = true;
            switch (c) {
            case 0:
                // Zero characters may end the text; anything after them
                // fails the scan rather than be dropped unread.
                for (const char16_t* p = CurPtr; p < EndPtr; ++p)
                    if (*p != 0)
                        return false;
                // The end token stands at the first zero, so "a" followed by zeros gives the same
                // two tokens as "a" alone.
                tokens.AddToken(CurPtr, CurPtr, CurLine, CurPos, tkEof);
                return true;
            case 9:
            case 10:
            case 13:
            case 32:
                // A run of blanks, tabs and line ends becomes one token, kept only when the caller
                // wants the layout.
                do
                    Advance();
                while (!AtEnd() &&
                       (*CurPtr == 32 || *CurPtr == 10 || *CurPtr == 13 || *CurPtr == 9));
                type = tkWhiteSpace;
                keep = aKeepLayout;
                break;
            case u'"':
                if (ScanQuotedTempName())
                    type = tkQuotedTempName;
                else if (ScanQuotedName())
                    type = tkQuotedName;
                else
                    return false;
                break;
            case u'\'':
                if (!ScanString())
                    return false;
                type = tkCharacterStringLiteral;
                break;
            case u'.':
                // Tried before the plain dot, so "a.5" gives a and the number .5, not a dot
                // between two tokens.
                if (ScanPointFloat()) {
                    type = tkFloatLiteral;
                } else {
                    Advance();
                    type = tkDot;
                }
                break;
            case u'-':
                // The comment has the first try, so "a--b" ends at a; two minus operators need a
                // blank between them.
                if (ScanLineComment()) {
                    type = tkComment2;
                    keep = aKeepLayout;
                } else {
                    Advance();
                    type = tkMinus;
                }
                break;
            case u'/':
                // A slash is an operator only after both kinds of comment have been ruled out.
                if (ScanLineComment()) {
                    type = tkComment1;
                    keep = aKeepLayout;
                } else if (ScanBlockComment()) {
                    type = tkComment3;
                    keep = aKeepLayout;
                } else {
                    Advance();
                    type = tkSlash;
                }
                break;
            case u'%':
                Advance();
                type = MatchChar(u'%') ? tkPercentPercent : tkPercent;
                break;
            case u':':
                Advance();
                type = MatchChar(u':') ? tkColonColon : tkColon;
                break;
            case u'<':
                Advance();
                // The longer operators are tried first; otherwise "<=" would fall apart into "<"
                // and "=".
                type = MatchChar(u'=') ? tkLessEqual : MatchChar(u'>') ? tkNotEqual : tkLess;
                break;
            case u'>':
                Advance();
                type = MatchChar(u'=') ? tkGreaterEqual : tkGreater;
                break;
            case u'|':
                // A single bar is no operator of the language and fails the scan.
                if (PeekAt(1) != u'|')
                    return false;
                AdvanceBy(2);
                type = tkConcat;
                break;
            case u'&':
                type = tkAmpersand;
                Advance();
                break;
            case u'(':
                type = tkLeftParen;
                Advance();
                break;
            case u')':
                type = tkRightParen;
                Advance();
                break;
            case u'*':
                type = tkStar;
                Advance();
                break;
            case u'+':
                type = tkPlus;
                Advance();
                break;
            case u',':
                type = tkComma;
                Advance();
                break;
            case u';':
                type = tkSemicolon;
                Advance();
                break;
            case u'=':
                type = tkEqual;
                Advance();
                break;
            case u'?':
                type = tkQuestion;
                Advance();
                break;
            case u'[':
                if (!ScanBinary())
                    return false;
                type = tkBracketedBinaryStringLiteral;
                break;
            case u'0':
            case u'1':
            case u'2':
            case u'3':
            case u'4':
            case u'5':
            case u'6':
            case u'7':
            case u'8':
            case u'9':
                // The float goes first, since an integer is also the beginning of a float. A minus
                // sign is not part of the number: "-1.5" gives two tokens.
                if (ScanFloat()) {
                    type = tkFloatLiteral;
                } else {
                    ScanDigits();
                    type = tkUnsignedIntegerLiteral;
                }
                break;
            // Identifiers whose first character begins no keyword.
            case u'!':
            case u'$':
            case u'@':
            case u'Q':
            case u'Z':
            case u'\\':
            case u'^':
            case u'_':
            case u'`':
            case u'q':
            case u'z':
            case u'{':
            case u'}':
            case u'~':
                ScanIdentifier();
                type = tkIdentifier;
                break;
            default:
                if (c >= 127) {
                    ScanIdentifier();
                    type = tkIdentifier;
                } else if ((c >= u'A' && c <= u'Y') || (c >= u'a' && c <= u'y') || c == u'#') {
                    // The whole word is taken before it is looked up, so "selected" does not
                    // become SELECT followed by a rest. "#L+" stops at the plus sign, which is no
                    // identifier character, and leaves #L for the table.
                    ScanIdentifier();
                    const auto length = static_cast<size_t>(CurPtr - StartPtr);
                    const int32_t keyword =
                        length <= kLongestKeyword
                            ? keywords.SearchUC(std::u16string_view(StartPtr, length))
                            : 0;
                    type = keyword ? static_cast<uint16_t>(keyword) : uint16_t{tkIdentifier};
                } else {
                    // "]" and the control characters.
                    return false;
                }
                break;
            }
            // Dropped layout still moves the position, so the tokens after it keep their true
            // lines and columns.
            if (keep)
                tokens.AddToken(StartPtr, CurPtr, StartLine, StartPos, type);
        }
        // An end token of no length closes each successful scan, at the place behind the last
        // character; an empty text gives just this one.
        tokens.AddToken(CurPtr, CurPtr, CurLine, CurPos, tkEof);
        return true;
    } catch (const std::exception&) {
        // An exception thrown while scanning, such as a failed allocation, is reported like an
        // invalid text.
        return false;
    }
}
