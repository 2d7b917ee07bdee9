// The generic base of a hand-shaped longest-match scanner: the current
// position with its 1-based line and column, where the token being scanned
// began, and a small stack of saved positions for backing out of a rule that
// fails half-way. Stepping over a line feed starts a new line at column 1;
// every other character moves one column on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/ll/memory/qxllMemoryManager.h"

class TTokenList;

class TBaseTokenizer : public TqxObject {
public:
    // Saved positions a rule may hold at once.
    static constexpr int kMaxSavedPositions = 4;

    // Makes a new list and hands it to aTokens before scanning starts (the
    // caller owns it whatever the outcome), scans aLength characters of
    // aBuffer into it and answers whether the whole text was scanned. With
    // aKeepLayout white space and comments become tokens too.
    virtual bool Tokenize(const char16_t* aBuffer, size_t aLength, bool aKeepLayout,
                          std::unique_ptr<TTokenList>& aTokens) = 0;

protected:
    // Starts at the first character, line 1, column 1.
    void Reset(const char16_t* aBuffer, size_t aLength);

    bool AtEnd() const { return CurPtr >= EndPtr; }
    // Steps over the current character (not at the end).
    void Advance() {
        if (*CurPtr == u'\n') {
            ++CurLine;
            CurPos = 1;
        } else {
            ++CurPos;
        }
        ++CurPtr;
    }
    void AdvanceBy(int32_t aCount) {
        for (int32_t i = 0; i < aCount && !AtEnd(); ++i)
            Advance();
    }
    // The current character, 0 at the end of the text.
    char16_t Peek() const { return AtEnd() ? u'\0' : *CurPtr; }
    // The character aOffset ahead, 0 beyond the end.
    char16_t PeekAt(ptrdiff_t aOffset) const {
        return aOffset < EndPtr - CurPtr ? CurPtr[aOffset] : u'\0';
    }
    // Steps over the current character when it is (is not) aChar; both fail
    // at the end of the text.
    bool MatchChar(char16_t aChar) {
        if (AtEnd() || *CurPtr != aChar)
            return false;
        Advance();
        return true;
    }
    bool MatchNotChar(char16_t aChar) {
        if (AtEnd() || *CurPtr == aChar)
            return false;
        Advance();
        return true;
    }
    // Saves the position; a fifth saved position fails an assertion.
    void PushPos();
    // Drops the saved position, going back to it unless aSuccess; answers
    // aSuccess.
    bool PopPos(bool aSuccess);
    // Marks the current position as the start of a token.
    void MarkStart() {
        StartPtr = CurPtr;
        StartLine = CurLine;
        StartPos = CurPos;
    }

    const char16_t* StartPtr = nullptr;
    int32_t StartLine = 1;
    int32_t StartPos = 1;
    // CurLine and CurPos are kept apart: the column is stored per character,
    // and a load of both as one word after such a store would stall.
    int32_t CurLine = 1;
    const char16_t* CurPtr = nullptr;
    int32_t CurPos = 1;
    const char16_t* EndPtr = nullptr;
    int32_t STP = 0;
    const char16_t* PtrStack[kMaxSavedPositions] = {};
    int32_t LineStack[kMaxSavedPositions] = {};
    int32_t PosStack[kMaxSavedPositions] = {};
};
