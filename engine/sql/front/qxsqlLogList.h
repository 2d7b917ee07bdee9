// The lines of a script run's log. Each line is stamped with the
// milliseconds since the line before it: "[" + at least six digits with
// leading zeros + "] " + the text. The first line carries 0. Used on the
// running thread only.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/ll/containers/qxllList.h"
#include "engine/ll/threads/qxllTimeout.h"

class TqxSqlLogList : public TqxFastStringListIC {
public:
    // Adds aText with its stamp and answers the line's index.
    int32_t Add(std::u16string_view aText);

    // The tick (monotonic ms) of the last line added, 0 before the first.
    TqxTick LastLog = 0;
};
