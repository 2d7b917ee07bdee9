#include "engine/mappers/qxsdMapperRegistration.h"

#include <mutex>

#include "engine/mappers/qxsdFieldMapper.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"

namespace {

std::mutex gMutex;
bool gRegistered = false;

} // namespace

void qxMapperRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    qxRegisterFieldMapperDescriptorClasses();
    qxRegisterScalarFieldMappers();
    gRegistered = true;
}

void qxMapperUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    qxUnregisterScalarFieldMappers();
    qxUnregisterFieldMapperDescriptorClasses();
    gRegistered = false;
}
