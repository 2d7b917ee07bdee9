/*
 * Runs a parser over a token list in two passes that share the token position, the code position
 * and the code list. While recognising, a mark saves both positions on a fixed stack, so a failed
 * path is undone by restoring two integers and later codes overwrite its own. StartPass has to
 * come before either pass. Noted expectations survive backtracking, because restoring a mark does
 * not touch them, and end up in the error text.
 */
#include "engine/sql/front/qxSQLBaseParser.h"

#include <algorithm>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlNodeMemory.h"

namespace {

[[noreturn]] void raiseParseStackOverflow() {
    throw ErtlException(u"Parse stack overflow");
}

} // namespace

// The building pass resets only the positions, since it reads the codes that recognition left in
// FCodes. Zeroing STP also discards marks left on the stack when an exception ended the previous
// pass.
void TBaseParser::StartPass(bool aRecognising) {
    TokenPtr = 0;
    CodePtr = 0;
    STP = 0;
    if (aRecognising) {
        FCodes.clear();
        FFailedTokenIndex = -1;
        FExpectedTokenCount = 0;
    }
}

// ---- Recognising pass ------------------------------------------------------------------

bool TBaseParser::Expect(uint16_t aType) {
    if (TokenPtr < FTokens->Count() && FTokens->GetTokenType(TokenPtr) == aType) {
        ++TokenPtr;
        return true;
    }
    NoteExpected(aType);
    return false;
}

bool TBaseParser::AcceptRange(uint16_t aLow, uint16_t aHigh) {
    if (TokenPtr >= FTokens->Count())
        return false;
    const uint16_t type = FTokens->GetTokenType(TokenPtr);
    if (type < aLow || type > aHigh)
        return false;
    ++TokenPtr;
    return true;
}

void TBaseParser::NoteExpected(uint16_t aType) {
    // With 2 as the farthest token so far, a failure at 4 replaces the list, one at 2 adds to it
    // and one at 1 is ignored. Repeated types are stored again and take up room.
    if (FFailedTokenIndex < TokenPtr) {
        ExpectedTokenList[0] = aType;
        FExpectedTokenCount = 1;
        FFailedTokenIndex = TokenPtr;
    } else if (FFailedTokenIndex == TokenPtr && FExpectedTokenCount < kMaxExpectedTokens) {
        ExpectedTokenList[FExpectedTokenCount++] = aType;
    }
}

void TBaseParser::PushMark() {
    if (STP >= kMaxMarks)
        raiseParseStackOverflow();
    Stack[STP].TokenIndex = TokenPtr;
    Stack[STP].CodePos = CodePtr;
    ++STP;
}

void TBaseParser::PushCode(int32_t aCode) {
    PushMark();
    RecordCode(aCode);
}

void TBaseParser::RetryCode(int32_t aCode) {
    qxAssert(STP > 0);
    // CodePos is the slot of the choice's own code, so the new code replaces it: after PushCode(0)
    // at slot 5, RetryCode(1) writes 1 into slot 5 and recording goes on at 6.
    RestoreTop();
    RecordCode(aCode);
}

void TBaseParser::PopCode(int32_t aCode) {
    PopMark();
    RecordCode(aCode);
}

void TBaseParser::PopMark() {
    qxAssert(STP > 0);
    RestoreTop();
    --STP;
}

void TBaseParser::LeaveRule(bool aSuccess) {
    qxAssert(STP > 0);
    if (!aSuccess)
        RestoreTop();
    --STP;
}

void TBaseParser::DropMark() {
    qxAssert(STP > 0);
    --STP;
}

// ---- Building pass ---------------------------------------------------------------------

void TBaseParser::RaiseCodeIndex() const {
    throw EListError(qxSListIndexError, CodePtr);
}

const TTokenRecord* TBaseParser::CurTokenPtr() const {
    return FTokens->TokenPtr(TokenPtr - 1);
}

int32_t TBaseParser::CurTokenAsInt() const {
    return FTokens->TokenAsInt(TokenPtr - 1);
}

int64_t TBaseParser::CurTokenAsInt64() const {
    return FTokens->TokenAsInt64(TokenPtr - 1);
}

bool TBaseParser::CurTokenAsIntChecked(int32_t& aValue) const {
    return FTokens->TokenAsIntChecked(TokenPtr - 1, aValue);
}

bool TBaseParser::CurTokenAsInt64Checked(int64_t& aValue) const {
    return FTokens->TokenAsInt64Checked(TokenPtr - 1, aValue);
}

std::u16string TBaseParser::SourceExtract(int32_t aFirst, int32_t aLast) const {
    return FTokens->TokenStr(aFirst, aLast);
}

// ---- Error report ----------------------------------------------------------------------

int32_t TBaseParser::GetExpectedToken(int32_t aIndex) const {
    if (aIndex < 0 || aIndex >= FExpectedTokenCount)
        throw ErtlException(u"Invalid failed token index");
    return ExpectedTokenList[aIndex];
}

std::u16string TBaseParser::ExpectedTokensString() const {
    TStringList names;
    names.SetSorted(true);
    names.SetDuplicates(dupIgnore);
    for (int32_t i = 0; i < FExpectedTokenCount; ++i) {
        std::u16string name = TokenName(ExpectedTokenList[i]);
        if (name.size() == 1)
            name = name == u"'" ? u"\"'\"" : u"'" + name + u"'";
        names.Add(name);
    }
    std::u16string text;
    const int32_t count = names.Count();
    for (int32_t i = 0; i < count; ++i) {
        // Of three names, the second follows a comma and the third "or"; a single name gets no
        // separator.
        if (i > 0)
            text += i == count - 1 ? u" or " : u", ";
        text += names.Strings(i);
    }
    return text;
}

void TBaseParser::ChargeCodes() {
    // At capacity 1024 this charges 1024 * 4 * 2 = 8192 bytes. The minimum of 16 makes a list
    // without capacity count as 128 bytes instead of 0.
    qxSqlChargeStatementMemory(uint64_t(std::max<size_t>(FCodes.capacity(), 16)) *
                               sizeof(int32_t) * 2);
}
