// The token list: what the SQL scanner makes of a text and what the parser
// reads.
//
// A record does not copy its token's characters; it holds their offset into
// the caller's UTF-16 text. Records are written once into pages that never
// move, so every node of an SQL tree keeps plain pointers to the records of
// its names and literals, and the statement keeps the list (and the text it
// points into) for as long as its tree lives.
//
// A page is one 64 KB block of the engine allocator's block pool, aligned on
// 64 KB, so the page of a record is its address with the low 16 bits
// cleared:
//
//   offset  size  field
//        0     8  Next            next page, or nullptr
//        8     8  Text            the source text the records count from
//       16     4  TokenCount      records used in this page
//       20     4  StartLineFirst  1-based line of the page's first token
//       24     4  StartPosFirst   1-based column of the page's first token
//       28     4  PageIndex       0 for the first page, 1 for the next ...
//       32 65500  Tokens          6550 records of 10 bytes:
//
//   record: offset 0  BufferOffset (u32, characters from Text to the token)
//                  4  TokenType2   (u16, see qxSQLTokenTypes.h)
//                  6  Len2         (u32, length in characters)
//
// Token i lies in page i / 6550 at slot i % 6550. Lines and columns are not
// stored per token: they are counted on demand over the text from the
// page's first token, which only error reporting needs. A line feed starts a
// new line; a carriage return is an ordinary character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/memory/qxllMemoryManager.h"

#pragma pack(push, 1)
struct TTokenRecord {
    uint32_t BufferOffset; // characters from the page's Text to the token's first one
    uint16_t TokenType2;
    uint32_t Len2; // in characters; 0 for the end token
};
#pragma pack(pop)
static_assert(sizeof(TTokenRecord) == 10);

// Records per page.
inline constexpr int32_t qxTokensPerPage = 6550;
// Bytes per page, and the alignment of every page.
inline constexpr size_t qxTokenPageSize = 65536;

struct TTokenPage {
    TTokenPage* Next;
    const char16_t* Text;
    int32_t TokenCount;
    int32_t StartLineFirst;
    int32_t StartPosFirst;
    int32_t PageIndex;
    TTokenRecord Tokens[qxTokensPerPage];
};
static_assert(offsetof(TTokenPage, Tokens) == 32);
static_assert(sizeof(TTokenPage) <= qxTokenPageSize);

// The longest text a list can point into, in characters: offsets, lengths,
// lines and columns all stay within 31 bits.
inline constexpr size_t qxMaxTokenTextLength = 0x7FFFFFFE;

// Filled in order by AddToken and never changed afterwards. The index
// operations keep a one-page lookup cache, so one list is read by one thread
// at a time; the record operations below keep no state.
class TTokenList : public TqxObject {
public:
    TTokenList() = default;
    // Gives every page back to the pool.
    ~TTokenList() override;

    // Appends a token from aStart to aEnd (one past its last character),
    // starting at the 1-based line and column given. The first token fixes
    // the text the list points into; later ones must not start before it.
    // A new page (EOutOfMemory when none can be had) is taken when the
    // current one is full.
    void AddToken(const char16_t* aStart, const char16_t* aEnd, int32_t aStartLine,
                  int32_t aStartPos, uint16_t aTokenType) {
        if (!CurPage || CurPage->TokenCount == qxTokensPerPage)
            AddPage(aStart, aStartLine, aStartPos);
        qxAssert(aStart >= FText && aEnd >= aStart &&
                 static_cast<size_t>(aEnd - FText) <= qxMaxTokenTextLength);
        TTokenRecord& record = CurPage->Tokens[CurPage->TokenCount];
        record.BufferOffset = static_cast<uint32_t>(aStart - FText);
        record.TokenType2 = aTokenType;
        record.Len2 = static_cast<uint32_t>(aEnd - aStart);
        ++CurPage->TokenCount;
        ++FCount;
    }

    int32_t Count() const { return FCount; }

    // The index operations raise "Invalid token index" (ErtlException) for an
    // index outside 0..Count()-1.
    uint16_t GetTokenType(int32_t aIndex) const { return TokenPtr(aIndex)->TokenType2; }
    const TTokenRecord* TokenPtr(int32_t aIndex) const;
    const char16_t* GetTokenBufferStart(int32_t aIndex) const;
    // One past the last character.
    const char16_t* GetTokenBufferEnd(int32_t aIndex) const;
    // The token's characters; empty for the end token.
    std::u16string TokenStr(int32_t aIndex) const;
    // The text from the start of token aFirst to the end of token aLast (not
    // before aFirst), with whatever stands between them in the source.
    std::u16string TokenStr(int32_t aFirst, int32_t aLast) const;

    // The characters read as decimal digits, v = v * 10 + (c - '0'), without
    // a look at the characters, wrapping in 32 bits.
    int32_t TokenAsInt(int32_t aIndex) const;
    // Up to 9 characters: TokenAsInt widened; longer: the same in 64 bits,
    // wrapping.
    int64_t TokenAsInt64(int32_t aIndex) const;
    // The checked readings: false when the token is not all decimal digits
    // or its value does not fit the (signed) type; aValue is then unchanged.
    bool TokenAsIntChecked(int32_t aIndex, int32_t& aValue) const;
    bool TokenAsInt64Checked(int32_t aIndex, int64_t& aValue) const;

    // 1-based line and column of the token's first character.
    int32_t GetTokenStartLine(int32_t aIndex) const;
    int32_t GetTokenStartPos(int32_t aIndex) const;
    // Line and column of the first character after the token.
    int32_t GetTokenEndLine(int32_t aIndex) const;
    int32_t GetTokenEndPos(int32_t aIndex) const;
    // The index of the token whose extent holds the 1-based position (its
    // end excluded), -1 when none does.
    int32_t TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos) const;

private:
    // Links a new page whose first token starts as given.
    void AddPage(const char16_t* aStart, int32_t aStartLine, int32_t aStartPos);
    TTokenPage* PageOfIndex(int32_t aIndex) const;
    void CachePage(TTokenPage* aPage) const;

    TTokenPage* Root = nullptr;
    TTokenPage* CurPage = nullptr; // the page being filled
    const char16_t* FText = nullptr;
    int32_t FCount = 0;
    // The page last found for an index beyond the first page, and the
    // indices it holds.
    mutable TTokenPage* LastPage = nullptr;
    mutable int32_t FirstInLastPage = 0;
    mutable int32_t LastInLastPage = -1;
};

// ---- Operations on a record pointer ----------------------------------------------------

// The record's page; a pointer that is not one of the page's used records
// fails an assertion.
TTokenPage* TokenPageOf(const TTokenRecord* aToken);
inline uint32_t TokenLen(const TTokenRecord* aToken) {
    return aToken->Len2;
}
const char16_t* TokenBufferStart(const TTokenRecord* aToken);
int32_t TokenStartLine(const TTokenRecord* aToken);
int32_t TokenStartPos(const TTokenRecord* aToken);
int32_t TokenEndLine(const TTokenRecord* aToken);
int32_t TokenEndPos(const TTokenRecord* aToken);
// Empty for nullptr.
std::u16string TokenText(const TTokenRecord* aToken);
// Without one enclosing pair of single or double quotes (doubled quotes
// inside kept as they stand); empty for nullptr.
std::u16string TokenUnquotedText(const TTokenRecord* aToken);
// The same characters in place, valid as long as the list's text.
std::u16string_view TokenUnquotedView(const TTokenRecord* aToken);
// " at line %d, pos %d" with the token's start; empty for nullptr.
std::u16string TokenLocationText(const TTokenRecord* aToken);
// As TTokenList::TokenAsInt.
int32_t TokenDecimalValue(const TTokenRecord* aToken);
// True for the same record (two nullptrs included); otherwise false when
// either is nullptr, else whether the characters are the same (exactly).
bool TokensEqual(const TTokenRecord* aToken1, const TTokenRecord* aToken2);

// For holders of an untyped token pointer.
inline std::u16string TokenText(const void* aToken) {
    return TokenText(static_cast<const TTokenRecord*>(aToken));
}
inline std::u16string TokenUnquotedText(const void* aToken) {
    return TokenUnquotedText(static_cast<const TTokenRecord*>(aToken));
}
inline std::u16string TokenLocationText(const void* aToken) {
    return TokenLocationText(static_cast<const TTokenRecord*>(aToken));
}
