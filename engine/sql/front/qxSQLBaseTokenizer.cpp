/*
 * Sets the scan position and keeps a last-in, first-out stack of saved ones. Each PushPos needs
 * one PopPos, which restores pointer, line and column together.
 */
#include "engine/sql/front/qxSQLBaseTokenizer.h"

#include "engine/ll/errors/qxllAssert.h"

void TBaseTokenizer::Reset(const char16_t* aBuffer, size_t aLength) {
    StartPtr = CurPtr = aBuffer;
    EndPtr = aBuffer + aLength;
    StartLine = CurLine = 1;
    StartPos = CurPos = 1;
    // Positions saved in an earlier text point into the old buffer.
    STP = 0;
}

void TBaseTokenizer::PushPos() {
    qxAssert(STP < kMaxSavedPositions);
    PtrStack[STP] = CurPtr;
    LineStack[STP] = CurLine;
    PosStack[STP] = CurPos;
    ++STP;
}

bool TBaseTokenizer::PopPos(bool aSuccess) {
    qxAssert(STP > 0);
    --STP;
    if (!aSuccess) {
        CurPtr = PtrStack[STP];
        CurLine = LineStack[STP];
        CurPos = PosStack[STP];
    }
    return aSuccess;
}
