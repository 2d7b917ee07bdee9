// The engine under the generated SQL parser: two passes over a token list.
//
// The recognising pass tries the grammar's rules by recursive descent with
// unlimited backtracking and records in a flat list of integer codes which
// alternative each choice took (0 for the first), whether each optional part
// was there (1 or 0) and how each repetition went (2, 1 and 0). The building
// pass walks the same rules again without testing anything: it reads the
// codes back in the same order, steps over the tokens it knows are there and
// creates the nodes. So no node is ever made for a path that is abandoned.
//
// How generated rules use the primitives:
//   sequence     PushMark; test the items in order; LeaveRule(outcome).
//   choice       PushCode0; try alternative 0; on failure RetryCode(1) and
//                try alternative 1, ...; when the last fails PopMark and
//                fail; when one succeeds DropMark.
//   optional     PushCode1; try the part; success DropMark, failure
//                PopCode0. Never fails.
//   repetition   PushCode1; the first item failing does PopMark and fails.
//   (item, sep,  Then repeatedly DropMark, PushCode2, test the separator,
//    item ...)   AddCode(1) and the next item; at the first failure PopCode0
//                and AddCode(0). A list of k items records 1, the first
//                item's codes, then 2, 1 and the codes of each further item,
//                and finally 0, 0.
//
// The marks live in a fixed stack of 350 inside the parser: that bounds how
// deeply rules may nest. One mark more fails the parse with "Parse stack
// overflow" in every build, and so does very deep nesting in a script.
//
// Every failed Expect notes the type it wanted at the token where it
// failed; only the farthest token's types are kept, and they make the
// syntax error's "expected" text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ll/memory/qxllMemoryManager.h"

class TTokenList;
struct TTokenRecord;

class TBaseParser : public TqxObject {
public:
    static constexpr int32_t kMaxMarks = 350;
    static constexpr int32_t kMaxExpectedTokens = 312;

    // Over aTokens, which the parser does not own.
    explicit TBaseParser(TTokenList* aTokens) : FTokens(aTokens) {}

    // The recognising pass: true when the whole script was recognised.
    virtual bool Parse() = 0;
    // The building pass, after a successful Parse.
    virtual void Compile() = 0;
    // The name of a token type.
    virtual std::u16string TokenName(int32_t aType) const = 0;

    // The farthest token index at which an expected type was noted, -1
    // before the first.
    int32_t FailedTokenIndex() const { return FFailedTokenIndex; }
    int32_t ExpectedTokenCount() const { return FExpectedTokenCount; }
    // The i-th expected type; "Invalid failed token index" (ErtlException)
    // outside 0..ExpectedTokenCount()-1.
    int32_t GetExpectedToken(int32_t aIndex) const;
    // The expected types' names, sorted without duplicates and joined as
    // "A, B, C or D"; a one-character name stands in single quotes (a single
    // quote in double quotes). Meant for after a failed parse.
    std::u16string ExpectedTokensString() const;

    TTokenList* Tokens() const { return FTokens; }
    // The SQL text, set by the statement before the building pass.
    const std::u16string& Source() const { return FSource; }
    void SetSource(std::u16string aSource) { FSource = std::move(aSource); }

protected:
    // Starts a pass at the first token and code; recognition also empties
    // the code list and forgets the expected types.
    void StartPass(bool aRecognising);

    // ---- Recognising pass ----
    // Steps over the token when it has the type; otherwise notes the type as
    // expected. Past the last token nothing matches.
    bool Expect(uint16_t aType);
    // Steps over the token when its type lies in aLow..aHigh; notes nothing.
    bool AcceptRange(uint16_t aLow, uint16_t aHigh);
    void NoteExpected(uint16_t aType);
    void PushMark();
    // A mark, then the code.
    void PushCode(int32_t aCode);
    void PushCode0() { PushCode(0); }
    void PushCode1() { PushCode(1); }
    void PushCode2() { PushCode(2); }
    // Back to the top mark (kept), then the code.
    void RetryCode(int32_t aCode);
    // Back to the top mark (dropped), then the code.
    void PopCode(int32_t aCode);
    void PopCode0() { PopCode(0); }
    // Back to the top mark, dropped.
    void PopMark();
    // Back to the top mark unless aSuccess; the mark is dropped either way.
    void LeaveRule(bool aSuccess);
    // The top mark dropped, keeping position and codes.
    void DropMark();
    // Records the code without a mark; true, so that it can stand in a
    // chain of tests.
    bool AddCode(int32_t aCode) {
        RecordCode(aCode);
        return true;
    }

    // ---- Building pass ----
    // The code at CodePtr, stepping on; past the end the list's index error.
    int32_t NextCode() {
        if (CodePtr < 0 || static_cast<size_t>(CodePtr) >= FCodes.size()) [[unlikely]]
            RaiseCodeIndex();
        return FCodes[static_cast<size_t>(CodePtr++)];
    }
    // The token just stepped over.
    int32_t CurToken() const { return TokenPtr - 1; }
    const TTokenRecord* CurTokenPtr() const;
    int32_t CurTokenAsInt() const;
    int64_t CurTokenAsInt64() const;
    // False when the token is not all digits or does not fit the type.
    bool CurTokenAsIntChecked(int32_t& aValue) const;
    bool CurTokenAsInt64Checked(int64_t& aValue) const;
    // The source from the start of token aFirst to the end of token aLast.
    std::u16string SourceExtract(int32_t aFirst, int32_t aLast) const;

    int32_t TokenPtr = 0; // the next token to look at
    int32_t CodePtr = 0;  // where the next code is recorded or read
    int32_t STP = 0;      // marks in use
    TTokenList* FTokens;
    int32_t FFailedTokenIndex = -1;
    std::vector<int32_t> FCodes;
    std::u16string FSource;
    uint16_t ExpectedTokenList[kMaxExpectedTokens] = {};
    int32_t FExpectedTokenCount = 0;

    struct TMark {
        int32_t TokenIndex;
        int32_t CodePos;
    };
    TMark Stack[kMaxMarks] = {};

private:
    [[noreturn]] void RaiseCodeIndex() const;
    // The codes' list is about to grow: what it takes then (the new list
    // beside the old) counts against the statement's memory limit.
    void ChargeCodes();
    // Writes the code at CodePtr (over an old one or appended) and steps on;
    // codes of abandoned paths past the final CodePtr stay unread.
    void RecordCode(int32_t aCode) {
        if (static_cast<size_t>(CodePtr) < FCodes.size()) {
            FCodes[static_cast<size_t>(CodePtr)] = aCode;
        } else {
            if (FCodes.size() == FCodes.capacity()) [[unlikely]]
                ChargeCodes();
            FCodes.push_back(aCode);
        }
        ++CodePtr;
    }
    void RestoreTop() {
        TokenPtr = Stack[STP - 1].TokenIndex;
        CodePtr = Stack[STP - 1].CodePos;
    }
};
