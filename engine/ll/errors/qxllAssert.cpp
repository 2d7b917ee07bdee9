/*
 * Raises a failed assertion as EAssertionFailed, cutting __FILE__ after its last slash to the bare
 * file name.
 */
#include "engine/ll/errors/qxllAssert.h"

#include <cstring>

#include "engine/ll/text/qxllText.h"

void qxAssertFailed(const char* file, int line) {
    const char* slash = std::strrchr(file, '/');
    throw EAssertionFailed(
        qxFmt("Assertion failure (%s, line %d)", slash ? slash + 1 : file, line));
}
