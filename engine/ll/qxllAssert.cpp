/*
 * Turns a failed assertion into an EAssertionFailed exception that names the line and the file
 * without its directories.
 */
#include "engine/ll/qxllAssert.h"

#include <cstring>

#include "engine/ll/qxllText.h"

void qxAssertFailed(const char* file, int line) {
    const char* slash = std::strrchr(file, '/');
    throw EAssertionFailed(
        qxFmt("Assertion failure (%s, line %d)", slash ? slash + 1 : file, line));
}
