// The SQL scanner: turns the UTF-16 text of a script into a token list.
//
// It dispatches on the first character of each token and matches the
// longest token that starts there; identifiers are looked up in the keyword
// table (a ternary tree of the keyword names of qxSQLTokenTypes.h, made once
// per process). A text that holds something no token rule matches fails the
// scan; the list then holds the tokens before it and no end token, and the
// statement drivers report the end of the last one as the place of the
// error.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/front/qxSQLBaseTokenizer.h"
#include "engine/sql/front/qxSQLTernaryTree.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxSQLTokenTypes.h"

class TqxSQLTokenizer : public TBaseTokenizer {
public:
    // Texts longer than qxMaxTokenTextLength characters fail the scan at
    // once. A NUL character where a token would start ends the scan
    // successfully there. Any exception of the scan (out of memory) ends it
    // with false.
    bool Tokenize(const char16_t* aBuffer, size_t aLength, bool aKeepLayout,
                  std::unique_ptr<TTokenList>& aTokens) override;

private:
    // Each rule matches whole, or fails leaving the position where it began.
    void ScanIdentifier();
    bool ScanQuotedTempName();
    bool ScanQuotedName();
    bool ScanString();
    bool ScanDigits();
    bool ScanExponent();
    bool ScanFloat();
    bool ScanPointFloat();
    bool ScanLineComment();
    bool ScanBlockComment();
    bool ScanBinary();

    // Where a block comment was last found unclosed: no "*/" follows it, so
    // no later "/*" can close either.
    const char16_t* unclosedCommentAt_ = nullptr;
};

// What the statement drivers report for a failed scan: "Invalid token: error
// at line %d pos %d" with the end line and column of the last token in the
// list (white space after it is not counted), or line 1 pos 1 when the list
// is empty.
std::u16string qxSqlInvalidTokenText(const TTokenList& aTokens);

// The keyword table: token names 34 to 240, then 239 to 325, with their
// types.
const TTernaryTree& qxSqlKeywordTree();
// The keyword type of a text (letters in any case), 0 when it is none.
int32_t qxSqlKeywordType(std::u16string_view aText);
// True when the text is a reserved keyword (types 34 to 240).
bool IsReservedKeyword(std::u16string_view aText);
