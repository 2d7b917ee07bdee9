/*
 * Builds the run-time errors from fixed texts or a format; each keeps its UTF-16 message beside a
 * UTF-8 copy, so what() converts nothing.
 */
#include "engine/ll/errors/qxllRtlError.h"

#include "engine/ll/text/qxllText.h"

ErtlException::ErtlException(std::u16string_view message)
    : message_(message), what_(qxUtf16ToUtf8(message)) {}

ErtlException::ErtlException(const char* format, int value) : ErtlException(qxFmt(format, value)) {}

void qxRaiseReadError() {
    throw EReadError(qxSReadError);
}

void qxRaiseInvalidPropertyValue() {
    throw EReadError(qxSInvalidPropertyValue);
}

void qxRaiseWriteError() {
    throw EWriteError(qxSWriteError);
}
