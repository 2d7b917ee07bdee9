// The table storage's start-up and shut-down: the file classes that table
// files are made of, the header-access factories of "QX!1" and "QX!2", the
// encryption engines, the sub-engine families and their engines, the key
// engines, the filter hub, the process's flush thread, the temporary
// storage class and the default sort engine. The engine calls them once.
#pragma once

void qxsrRegisterClasses();
void qxsrUnregisterClasses();
