/*
 * Turns two kinds of engine stream into results: an execution's reply becomes a TqxQueryReply, a
 * failed step's message becomes an EqxDatabaseError. The reply is taken field by field from the
 * current position, each read checked by qxReplyRead, so the order of the calls is the layout of
 * the stream. The message is read from position 0 instead, with checks of its own.
 */
#include "engine/db/qxdbQueryReply.h"

#include "engine/db/qxdbBase.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"

namespace {

// Reads aCount bytes or raises qxeIncompatibleStream.
void qxReplyRead(TStream& aStream, void* aBuffer, int64_t aCount) {
    if (aCount < 0 || aStream.Size() - aStream.Position() < aCount)
        throw EqxDatabaseError::qxCreate(qxeIncompatibleStream);
    aStream.ReadBuffer(aBuffer, static_cast<int32_t>(aCount));
}

int32_t qxReplyInt32(TStream& aStream) {
    int32_t value = 0;
    qxReplyRead(aStream, &value, 4);
    return value;
}

} // namespace

TqxQueryReply qxReadQueryReply(TStream& aStream, bool aWithCursor) {
    TqxQueryReply reply;
    if (aWithCursor) {
        uint8_t live = 0;
        qxReplyRead(aStream, &live, 1);
        reply.live = live != 0;
        reply.indexId = qxReplyInt32(aStream);
    } else {
        reply.rowsAffected = qxReplyInt32(aStream);
    }
    reply.recordsRead = qxReplyInt32(aStream);
    const int32_t lines = qxReplyInt32(aStream);
    if (lines < 0)
        throw EqxDatabaseError::qxCreate(qxeIncompatibleStream);
    for (int32_t i = 0; i < lines; ++i) {
        const int32_t length = qxReplyInt32(aStream);
        // The four bytes of the length are already consumed, so the next line's length follows
        // directly.
        if (length <= 0)
            continue;
        // Checked before the string is made; otherwise a length of 0x7fffffff would allocate about
        // 2 GB before qxReplyRead refused it.
        if (aStream.Size() - aStream.Position() < length)
            throw EqxDatabaseError::qxCreate(qxeIncompatibleStream);
        std::string line(static_cast<size_t>(length), '\0');
        qxReplyRead(aStream, line.data(), length);
        reply.log.push_back(qxStringToWideString(line));
    }
    return reply;
}

void qxRaiseQueryStepError(const TqxComponent_BCB* aComponent, uint32_t aCode,
                           const char* aPattern, TStream* aStream) {
    int32_t length = 0;
    std::string text;
    if (aStream != nullptr && aStream->Size() >= 4) {
        aStream->SetPosition(0);
        aStream->ReadBuffer(&length, 4);
        // The size is at least 4 here, so the difference is not negative: a 12-byte stream leaves
        // 8 bytes for text, and a length of 9 is refused.
        if (length > aStream->Size() - 4)
            throw EqxDatabaseError::qxcCreate(aComponent, aCode, aPattern, "", "");
        if (length > 0) {
            text.resize(static_cast<size_t>(length));
            aStream->ReadBuffer(text.data(), length);
        }
    }
    // The length is still 0 when the stream is null or shorter than 4 bytes, so those cases end
    // here too.
    if (length <= 0)
        throw EqxDatabaseError::qxcCreate(aComponent, aCode);
    throw EqxDatabaseError::qxcCreate(aComponent, aCode, aPattern, "\r\n",
                                      qxRestoreInBandSigns(qxStringToWideString(text)));
}
