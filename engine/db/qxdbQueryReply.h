// What a query reads of the SQL engine's streams: the reply of an execution
// and the message of a failed step.
//
// Every length in them is checked against what remains of the stream: a
// broken reply raises qxeIncompatibleStream, a broken message stream the
// step's code with its prefix and no text; nothing is ever read beyond the
// stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TStream;
class TqxComponent_BCB;

// The step patterns of the messages; "%s%s" takes the line break and the
// engine's text.
inline constexpr const char* qxQueryPreparePattern = "Query preparation failed: %s%s";
inline constexpr const char* qxQuerySetParamsPattern = "Query set parameters failed: %s%s";
inline constexpr const char* qxQueryExecPattern = "Query execution failed: %s%s";
inline constexpr const char* qxQueryGetParamsPattern = "Query get parameters failed: %s%s";

struct TqxQueryReply {
    // With a cursor: the result's live flag and its index id.
    bool live = false;
    int32_t indexId = 0;
    // Without a cursor: the rows the statement changed.
    int32_t rowsAffected = -1;
    int32_t recordsRead = 0;
    // The statement's log lines (ANSI in the stream).
    std::vector<std::u16string> log;
};

// The reply read from the stream's current position; aWithCursor: the
// execution gave a cursor. A line of length 0 or less adds nothing.
TqxQueryReply qxReadQueryReply(TStream& aStream, bool aWithCursor);

// Raises EqxDatabaseError for aComponent of a failed step (aCode not 0) from
// its message stream, read from the start: int32 length and that many ANSI
// bytes. A text is given as aPattern with "\r\n" and the text; an empty
// stream or a length of 0 or less raises the code alone; a length past the
// end of the stream raises the code with aPattern and no text.
[[noreturn]] void qxRaiseQueryStepError(const TqxComponent_BCB* aComponent, uint32_t aCode,
                                        const char* aPattern, TStream* aStream);
