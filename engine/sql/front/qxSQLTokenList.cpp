/*
 * Keeps the tokens of a scan as records in a chain of pool blocks, and works out texts, numbers,
 * lines and columns from them on demand. A record holds an offset and a length into the script
 * text, which the list only points at, so that text has to stay in place while tokens are read. An
 * index leads to a page and then to a record; from a record alone, masking its address leads back
 * to the page, which supplies the text and the position to count from.
 */
#include "engine/sql/front/qxSQLTokenList.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllRtlError.h"

// Masking in TokenPageOf finds the page start only when a page fills a whole block and blocks
// begin at multiples of their size, so the two sizes must stay equal.
static_assert(qxTokenPageSize == qxBlockSizeBytes(qxbs64k));

namespace {

[[noreturn]] void raiseInvalidTokenIndex() {
    throw ErtlException(u"Invalid token index");
}

TqxBlockPool pagePool() {
    static const TqxBlockPool pool = qxBlockPool(qxbs64k);
    return pool;
}

const char16_t* firstTokenStart(const TTokenPage* aPage) {
    return aPage->Text + aPage->Tokens[0].BufferOffset;
}

int32_t lineFeedsBetween(const char16_t* aFrom, const char16_t* aTo) {
    return static_cast<int32_t>(std::count(aFrom, aTo, u'\n'));
}

// The position reached after stepping over aFrom..aTo from (aLine, aPos).
void stepOver(const char16_t* aFrom, const char16_t* aTo, int32_t& aLine, int32_t& aPos) {
    const char16_t* lastLineFeed = nullptr;
    for (const char16_t* p = aFrom; p < aTo; ++p)
        if (*p == u'\n') {
            lastLineFeed = p;
            ++aLine;
        }
    if (lastLineFeed)
        aPos = 1 + static_cast<int32_t>(aTo - lastLineFeed - 1);
    else
        aPos += static_cast<int32_t>(aTo - aFrom);
}

// v = v * 10 + digit over the characters, wrapping in the unsigned type.
template <class U>
U decimalWrapping(const char16_t* aText, uint32_t aLen) {
    // Unsigned arithmetic makes overflow defined: in 32 bits 4294967297 comes out as 1. Characters
    // are not checked, so the result is a number only for a text of digits.
    U v = 0;
    for (uint32_t i = 0; i < aLen; ++i)
        v = static_cast<U>(v * 10u + static_cast<U>(static_cast<U>(aText[i]) - u'0'));
    return v;
}

template <class T>
bool decimalChecked(const char16_t* aText, uint32_t aLen, T& aValue) {
    if (aLen == 0)
        return false;
    // v * 10 + digit fits while v is below max / 10, or equal to it with a
    // digit up to max % 10 (no division a digit).
    constexpr T kTenth = std::numeric_limits<T>::max() / 10;
    constexpr T kLastDigit = std::numeric_limits<T>::max() % 10;
    T v = 0;
    for (uint32_t i = 0; i < aLen; ++i) {
        const char16_t c = aText[i];
        if (c < u'0' || c > u'9')
            return false;
        const T digit = static_cast<T>(c - u'0');
        // For int32_t the limits are 214748364 and 7: at the last digit of 2147483648, v equals
        // the first and 8 exceeds the second, so the text is refused before v could overflow.
        // aValue is then left alone.
        if (v > kTenth || (v == kTenth && digit > kLastDigit))
            return false;
        v = static_cast<T>(v * 10 + digit);
    }
    aValue = v;
    return true;
}

} // namespace

// ---- TTokenList ------------------------------------------------------------------------

TTokenList::~TTokenList() {
    TTokenPage* page = Root;
    while (page) {
        void* block = page;
        page = page->Next;
        qxBlockPoolDisposeAndNil(pagePool(), block);
    }
}

// aStartLine and aStartPos must be the position of the first token that goes on the new page,
// since positions on it are counted from there. aStart becomes the base of the offsets only on the
// first call; later pages share it.
void TTokenList::AddPage(const char16_t* aStart, int32_t aStartLine, int32_t aStartPos) {
    if (!FText)
        FText = aStart;
    // Token indices stay within 31 bits.
    qxAssert(FCount <= std::numeric_limits<int32_t>::max() - qxTokensPerPage);
    auto* page = static_cast<TTokenPage*>(qxBlockPoolAlloc(pagePool()));
    page->Next = nullptr;
    page->Text = FText;
    page->TokenCount = 0;
    page->StartLineFirst = aStartLine;
    page->StartPosFirst = aStartPos;
    if (CurPage) {
        page->PageIndex = CurPage->PageIndex + 1;
        CurPage->Next = page;
    } else {
        page->PageIndex = 0;
        Root = page;
    }
    CurPage = page;
}

void TTokenList::CachePage(TTokenPage* aPage) const {
    LastPage = aPage;
    FirstInLastPage = aPage->PageIndex * qxTokensPerPage;
    LastInLastPage = FirstInLastPage + qxTokensPerPage - 1;
}

// Tries the cheap ways first: the first page, the page used last, then the one after it; otherwise
// it walks the chain from Root. Reading in order thus moves one link per page. The cache changes
// even though the method is const.
TTokenPage* TTokenList::PageOfIndex(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= FCount)
        raiseInvalidTokenIndex();
    if (aIndex < qxTokensPerPage)
        return Root;
    if (LastPage && aIndex >= FirstInLastPage) {
        if (aIndex <= LastInLastPage)
            return LastPage;
        // Subtracting from the index avoids a sum that could pass the int32_t limit. With 100
        // tokens a page and 200 to 299 cached, 350 gives 250 and takes Next, while 420 gives 320
        // and walks.
        if (aIndex - qxTokensPerPage <= LastInLastPage && LastPage->Next) {
            CachePage(LastPage->Next);
            return LastPage;
        }
    }
    TTokenPage* page = Root;
    for (int32_t n = aIndex / qxTokensPerPage; n > 0 && page; --n)
        page = page->Next;
    if (!page)
        raiseInvalidTokenIndex();
    CachePage(page);
    return page;
}

const TTokenRecord* TTokenList::TokenPtr(int32_t aIndex) const {
    return &PageOfIndex(aIndex)->Tokens[aIndex % qxTokensPerPage];
}

const char16_t* TTokenList::GetTokenBufferStart(int32_t aIndex) const {
    return TokenBufferStart(TokenPtr(aIndex));
}

const char16_t* TTokenList::GetTokenBufferEnd(int32_t aIndex) const {
    const TTokenRecord* token = TokenPtr(aIndex);
    return TokenBufferStart(token) + token->Len2;
}

std::u16string TTokenList::TokenStr(int32_t aIndex) const {
    return TokenText(TokenPtr(aIndex));
}

// Takes the script text as it stands between the two tokens, including white space and comments
// that have no token. Indices in reverse order give an empty text.
std::u16string TTokenList::TokenStr(int32_t aFirst, int32_t aLast) const {
    const char16_t* start = GetTokenBufferStart(aFirst);
    const char16_t* end = GetTokenBufferEnd(aLast);
    if (end <= start)
        return {};
    return std::u16string(start, end);
}

int32_t TTokenList::TokenAsInt(int32_t aIndex) const {
    return TokenDecimalValue(TokenPtr(aIndex));
}

int64_t TTokenList::TokenAsInt64(int32_t aIndex) const {
    const TTokenRecord* token = TokenPtr(aIndex);
    // Nine digits reach 999999999 at most, which fits int32_t, so the 32-bit result is exact;
    // longer texts are computed in 64 bits and wrap beyond that.
    if (token->Len2 <= 9)
        return TokenDecimalValue(token);
    return static_cast<int64_t>(decimalWrapping<uint64_t>(TokenBufferStart(token), token->Len2));
}

bool TTokenList::TokenAsIntChecked(int32_t aIndex, int32_t& aValue) const {
    const TTokenRecord* token = TokenPtr(aIndex);
    return decimalChecked(TokenBufferStart(token), token->Len2, aValue);
}

bool TTokenList::TokenAsInt64Checked(int32_t aIndex, int64_t& aValue) const {
    const TTokenRecord* token = TokenPtr(aIndex);
    return decimalChecked(TokenBufferStart(token), token->Len2, aValue);
}

int32_t TTokenList::GetTokenStartLine(int32_t aIndex) const {
    return TokenStartLine(TokenPtr(aIndex));
}

int32_t TTokenList::GetTokenStartPos(int32_t aIndex) const {
    return TokenStartPos(TokenPtr(aIndex));
}

int32_t TTokenList::GetTokenEndLine(int32_t aIndex) const {
    return TokenEndLine(TokenPtr(aIndex));
}

int32_t TTokenList::GetTokenEndPos(int32_t aIndex) const {
    return TokenEndPos(TokenPtr(aIndex));
}

// Binary search, valid because tokens lie in text order. The end column is exclusive: in "ab c"
// columns 1 and 2 find ab, 3 gives -1 when white space has no token, and 4 finds c. A token of no
// length, such as the end token, is never found.
int32_t TTokenList::TokenIndexFromLineAndPos(int32_t aLine, int32_t aPos) const {
    int32_t lo = 0, hi = FCount - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const TTokenRecord* token = TokenPtr(mid);
        const int32_t startLine = TokenStartLine(token);
        const int32_t startPos = TokenStartPos(token);
        if (aLine < startLine || (aLine == startLine && aPos < startPos)) {
            hi = mid - 1;
            continue;
        }
        const int32_t endLine = TokenEndLine(token);
        const int32_t endPos = TokenEndPos(token);
        if (aLine > endLine || (aLine == endLine && aPos >= endPos)) {
            lo = mid + 1;
            continue;
        }
        return mid;
    }
    return -1;
}

// ---- Record operations -----------------------------------------------------------------

TTokenPage* TokenPageOf(const TTokenRecord* aToken) {
    // Clears the low bits: with a page of 0x10000 bytes, 0x2A1230 gives 0x2A0000. The record must
    // therefore lie in its page; for a copy held elsewhere the result is meaningless.
    auto* page = reinterpret_cast<TTokenPage*>(reinterpret_cast<uintptr_t>(aToken) &
                                               ~uintptr_t{qxTokenPageSize - 1});
    const auto offset =
        reinterpret_cast<const char*>(aToken) - reinterpret_cast<const char*>(&page->Tokens[0]);
    qxAssert(offset >= 0 && offset % sizeof(TTokenRecord) == 0 &&
             offset / static_cast<ptrdiff_t>(sizeof(TTokenRecord)) < page->TokenCount);
    return page;
}

const char16_t* TokenBufferStart(const TTokenRecord* aToken) {
    return TokenPageOf(aToken)->Text + aToken->BufferOffset;
}

int32_t TokenStartLine(const TTokenRecord* aToken) {
    const TTokenPage* page = TokenPageOf(aToken);
    return page->StartLineFirst +
           lineFeedsBetween(firstTokenStart(page), page->Text + aToken->BufferOffset);
}

int32_t TokenStartPos(const TTokenRecord* aToken) {
    const TTokenPage* page = TokenPageOf(aToken);
    const char16_t* first = firstTokenStart(page);
    const char16_t* start = page->Text + aToken->BufferOffset;
    // Walks back to the nearest line feed; the character right after it is column 1. Without one,
    // the column of the page's first token is the base: first token at column 10, this one 5
    // further, column 15.
    for (const char16_t* p = start; p > first;) {
        --p;
        if (*p == u'\n')
            return static_cast<int32_t>(start - p);
    }
    return page->StartPosFirst + static_cast<int32_t>(start - first);
}

int32_t TokenEndLine(const TTokenRecord* aToken) {
    const TTokenPage* page = TokenPageOf(aToken);
    return page->StartLineFirst +
           lineFeedsBetween(firstTokenStart(page),
                            page->Text + aToken->BufferOffset + aToken->Len2);
}

int32_t TokenEndPos(const TTokenRecord* aToken) {
    const char16_t* start = TokenBufferStart(aToken);
    int32_t line = 0;
    int32_t pos = TokenStartPos(aToken);
    stepOver(start, start + aToken->Len2, line, pos);
    return pos;
}

std::u16string TokenText(const TTokenRecord* aToken) {
    if (!aToken)
        return {};
    const char16_t* start = TokenBufferStart(aToken);
    return std::u16string(start, start + aToken->Len2);
}

std::u16string TokenUnquotedText(const TTokenRecord* aToken) {
    return std::u16string(TokenUnquotedView(aToken));
}

std::u16string_view TokenUnquotedView(const TTokenRecord* aToken) {
    if (!aToken)
        return {};
    const char16_t* start = TokenBufferStart(aToken);
    const uint32_t len = aToken->Len2;
    // Strips one pair of equal quotes and leaves doubled ones inside: 'it''s' becomes it''s, and a
    // lone quote stays. The view points into the script text and must not outlive it.
    if (len >= 2 && start[0] == start[len - 1] && (start[0] == u'\'' || start[0] == u'"'))
        return {start + 1, len - 2};
    return {start, len};
}

std::u16string TokenLocationText(const TTokenRecord* aToken) {
    if (!aToken)
        return {};
    // Made for every column reference a statement binds, in case binding
    // fails: the numbers written without a format string.
    char text[64] = " at line ";
    size_t length = std::char_traits<char>::length(text);
    auto append = [&](int32_t aNumber) {
        // The numbers fit: 9 characters, at most 11 for an int32_t, 6 for the middle part and 11
        // again make 37, under the limit of 40. to_chars writes no terminator, so length marks the
        // end.
        length = size_t(std::to_chars(text + length, text + 40, aNumber).ptr - text);
    };
    append(TokenStartLine(aToken));
    for (const char c : std::string_view(", pos "))
        text[length++] = c;
    append(TokenStartPos(aToken));
    return std::u16string(text, text + length);
}

int32_t TokenDecimalValue(const TTokenRecord* aToken) {
    return static_cast<int32_t>(decimalWrapping<uint32_t>(TokenBufferStart(aToken), aToken->Len2));
}

// Compares the text only, with case: select and SELECT differ, and types are not looked at. Two
// null tokens are equal; a null and a real token are not.
bool TokensEqual(const TTokenRecord* aToken1, const TTokenRecord* aToken2) {
    if (aToken1 == aToken2)
        return true;
    if (!aToken1 || !aToken2)
        return false;
    if (aToken1->Len2 != aToken2->Len2)
        return false;
    const char16_t* a = TokenBufferStart(aToken1);
    const char16_t* b = TokenBufferStart(aToken2);
    return a == b || std::equal(a, a + aToken1->Len2, b);
}
