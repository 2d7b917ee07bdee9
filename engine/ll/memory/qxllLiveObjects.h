// The registry of live objects.
//
// Where an object's identity must cross an interface or a stored format as a
// 32-bit value (the original used the object's address), the object is
// registered here for a 32-bit id, and handle and object checks look the id
// up here instead of probing memory. Ids are never 0 and are not handed out
// again while registered. All operations are thread-safe.
#pragma once

#include <cstdint>

// A new id for object (which must not be nullptr).
uint32_t qxRegisterLiveObject(void* object);
// The object registered under id; nullptr when there is none.
void* qxLookupLiveObject(uint32_t id);
// Ends the registration of id; false when id is not registered.
bool qxUnregisterLiveObject(uint32_t id);
