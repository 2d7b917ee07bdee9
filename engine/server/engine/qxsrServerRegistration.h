// The server engine's start-up and shut-down: the storage's classes, and the
// server engine as a component class that can be made by name. The engine
// calls them once.
#pragma once

void qxServerRegisterClasses();
void qxServerUnregisterClasses();
