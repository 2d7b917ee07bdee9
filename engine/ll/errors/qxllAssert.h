// Assertions: checks of what the engine's own code must guarantee. A failed
// one is a programming error, raised as the run-time library's assertion
// failure "Assertion failure (<file>, line <n>)" so that a test sees it and
// nothing runs on in a broken state. Assertions stay in release builds.
#pragma once

#include "engine/ll/errors/qxllRtlError.h"

QX_DECLARE_RTL_EXCEPTION(EAssertionFailed, ErtlException);

[[noreturn]] void qxAssertFailed(const char* file, int line);

#define qxAssert(condition)                                                                        \
    ((condition) ? static_cast<void>(0) : qxAssertFailed(__FILE__, __LINE__))
