/*
 * Registers the mapper descriptors and field converters as one unit, and removes them again. Both
 * functions hold the same mutex while they test and change one flag, so repeated or concurrent
 * calls run the sequence once until the opposite call undoes it.
 */
#include "engine/mappers/qxsdMapperRegistration.h"

#include <mutex>

#include "engine/mappers/qxsdFieldMapper.h"
#include "engine/mappers/qxsdFieldMapperBinary.h"
#include "engine/mappers/qxsdFieldMapperDates.h"
#include "engine/mappers/qxsdFieldMapperDescriptor.h"
#include "engine/mappers/qxsdFieldMapperParsing.h"
#include "engine/mappers/qxsdFieldMapperStrings.h"
#include "engine/mappers/qxsdRecordMapperDescriptor.h"

namespace {

std::mutex gMutex;
bool gRegistered = false;

} // namespace

void qxMapperRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    qxRegisterFieldMapperDescriptorClasses();
    qxRegisterRecordMapperDescriptorClasses();
    qxRegisterScalarFieldMappers();
    qxRegisterStringFieldMappers();
    qxRegisterParsingFieldMappers();
    qxRegisterDateFieldMappers();
    qxRegisterBinaryFieldMappers();
    // Set last: if a registration throws, the flag stays false and the next call starts the
    // sequence again.
    gRegistered = true;
}

void qxMapperUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    // Exact reverse of the registration order.
    qxUnregisterBinaryFieldMappers();
    qxUnregisterDateFieldMappers();
    qxUnregisterParsingFieldMappers();
    qxUnregisterStringFieldMappers();
    qxUnregisterScalarFieldMappers();
    qxUnregisterRecordMapperDescriptorClasses();
    qxUnregisterFieldMapperDescriptorClasses();
    gRegistered = false;
}
