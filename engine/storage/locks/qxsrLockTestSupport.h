// What the tests of record, table and transaction locks share: a refusal's
// text and a deadline for the calling thread. Included by tests only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/storage/common/qxsrTypes.h"

// The reason's lines, each ended by "\n".
inline std::string qxTestReasonText(const TqxLockFailureReason& aReason) {
    std::string text;
    for (int32_t i = 0; i < aReason.Count(); ++i)
        text += qxUtf16ToUtf8(aReason.Strings(i)) + "\n";
    return text;
}

// Sets the calling thread's deadline for a scope (0: none).
struct TqxTestDeadline {
    explicit TqxTestDeadline(uint32_t aMilliseconds) { TimeoutSet(aMilliseconds, true); }
    ~TqxTestDeadline() { TimeoutSet(0, true); }
};
