// The address space the engine's memory manager reserves at its start.
//
// The manager wants 1,024 regions of 4 MB. Where the process may map less
// (ulimit -v), it halves the reservation until it takes at most half of what
// the process may still map, down to kqxMinReservedRegions regions, and
// notes the smaller reservation for the engine's log. Below that floor the
// manager does not start: every allocation then raises
// EMemoryReservationFailed, whose text says why, and a program that calls
// qxMemoryManagerStart first can say so and end.
#pragma once

#include <string>

#include "engine/ll/memory/qxllMemoryManager.h"

// The floor: 16 regions (64 MB), 5 of them the emergency reserve.
inline constexpr unsigned kqxMinReservedRegions = 16;

// The manager could not reserve even the floor.
class EMemoryReservationFailed : public EOutOfMemory {
public:
    explicit EMemoryReservationFailed(std::string aText) : text_(std::move(aText)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const char* ClassName() const { return "EMemoryReservationFailed"; }

private:
    std::string text_;
};

// Starts the manager when it has not started; false (with the sentence that
// says why in aWhy) when it could not reserve its address space.
bool qxMemoryManagerStart(std::string& aWhy);
// The regions reserved (0 before the start or when it failed).
unsigned qxMemoryReservedRegions();
// The sentence for the engine's log when the reservation is smaller than
// the manager wants; empty when it is whole.
std::string qxMemoryReservationNote();
