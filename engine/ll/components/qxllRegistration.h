// The registration routine of the low-level library.
//
// Classes and names chosen at run time are registered by an explicit routine
// per library, which the engine calls once at start: static initialisers in
// otherwise unreferenced files are dropped by the linker from static
// libraries. Each library's routine registers its own classes (and its
// integer-constant names) in their families; unregistering removes them in
// reverse order.
#pragma once

// Registers what this library offers by name: the thread-priority names.
// Further calls do nothing until qxllUnregisterClasses.
void qxllRegisterClasses();
void qxllUnregisterClasses();
