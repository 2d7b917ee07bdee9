// The mappers' start-up and shut-down: the field mapping descriptor in the
// descriptor registry and the converter classes in their cells of the
// matrix. The engine calls them once; further calls do nothing.
#pragma once

void qxMapperRegisterClasses();
void qxMapperUnregisterClasses();
