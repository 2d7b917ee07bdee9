// The memory figures the block cache sizes itself by: the foundation's
// memory status, narrowed by the process's control group limit
// (memory.max, when one is set) and by its address-space limit (RLIMIT_AS,
// unlimited when unset). Tests feed figures of their own through a seam.
#pragma once

#include "engine/ll/threads/qxllSystem.h"

// Fills aStatus; false when the figures cannot be had.
bool qxsrMemoryStatus(TqxMemoryStatusEx& aStatus);

// Replaces the source of the figures process-wide; nullptr restores the system's.
using TqxMemoryStatusSource = bool (*)(TqxMemoryStatusEx& aStatus);
void qxsrSetMemoryStatusSource(TqxMemoryStatusSource aSource);

// The system's figures with the two limits applied (the default source),
// read again only when those at hand are a tenth of a second old.
bool qxsrSystemMemoryStatus(TqxMemoryStatusEx& aStatus);
