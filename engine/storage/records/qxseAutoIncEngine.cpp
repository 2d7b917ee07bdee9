/*
 * Keeps a table's auto-increment counter as a four-byte little-endian number in a section of the
 * file header. The constructor finds the section's offset, and the other methods add that offset
 * to a header they fetch anew on each call. The stored number is the last value given out, so
 * NextAutoIncValue adds the step before it answers.
 */
#include "engine/storage/records/qxseAutoIncEngine.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/storage/blocks/qxsrBlockAccess.h"

namespace {

constexpr uint32_t kSectionSize = 4;

} // namespace

TqxSimpleAutoIncEngine::TqxSimpleAutoIncEngine(const TqxBaseAutoIncDescriptor* aDescriptor,
                                               TqxBaseTransaction* aTrans,
                                               const TqxBlockAccessList& aFiles)
    : TqxBaseAutoIncEngine(aDescriptor, aTrans, aFiles) {
    if (const auto* advanced = dynamic_cast<const TqxAdvAutoIncDescriptor*>(aDescriptor)) {
        aieInitialValue = advanced->InitialValue();
        aieStep = advanced->Step();
    }
    auto header = baieDataFile->HeaderAccess(aTrans, aTrans != nullptr);
    aieHeaderSection = header->RegisterHeaderSection(aDescriptor->HeaderSection(), kSectionSize,
                                                     aTrans != nullptr, false);
    // Starting one step below the initial value makes the first call answer the initial value
    // itself. The subtraction may wrap: initial 1 with step 5 stores 0xFFFFFFFC.
    if (aTrans != nullptr)
        qxPutLE32(header->Header() + aieHeaderSection, aieInitialValue - aieStep);
}

uint32_t TqxSimpleAutoIncEngine::NextAutoIncValue(TqxBaseTransaction* aTrans) {
    auto header = baieDataFile->HeaderAccess(aTrans, true);
    uint8_t* section = header->Header() + aieHeaderSection;
    const uint32_t last = qxGetLE32(section);
    uint32_t value;
    // The sum is taken in 64 bits so that an overflow shows. For 0xFFFFFFFC and step 5 it is
    // 0x100000001, and since the counter still equals initial minus step, the answer is 1.
    // Otherwise the throw comes before the write and leaves the counter unchanged.
    if (uint64_t{last} + aieStep > 0xFFFFFFFFu) {
        // Only a counter that was never used may wrap to the initial value.
        if (last != aieInitialValue - aieStep)
            throw EqxseAutoIncEngineException(qxeMaximumValidityFailed,
                                              u"Maximum AutoInc value has been reached");
        value = aieInitialValue;
    } else {
        value = last + aieStep;
    }
    qxPutLE32(section, value);
    return value;
}

uint32_t TqxSimpleAutoIncEngine::ReadAutoIncValue(TqxBaseTransaction* aTrans) {
    auto header = baieDataFile->HeaderAccess(aTrans, false);
    return qxGetLE32(header->Header() + aieHeaderSection);
}

void TqxSimpleAutoIncEngine::SetAutoIncValue(TqxBaseTransaction* aTrans, uint32_t aValue) {
    auto header = baieDataFile->HeaderAccess(aTrans, true);
    // Stores the last used value, not the next one: after setting 100 with step 1,
    // NextAutoIncValue answers 101.
    qxPutLE32(header->Header() + aieHeaderSection, aValue);
}

void qxseRegisterAutoIncEngine() {
    TqxBaseSubEngine::RegisterBaseClass(TqxBaseAutoIncEngine::StaticClass(),
                                        &TqxBaseAutoIncEngine::CheckValid);
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleAutoIncEngine::StaticClass(),
                                          qxDefaultStorageEngine);
    TqxBaseSubEngine::RegisterEngineClass(TqxSimpleAutoIncEngine::StaticClass(), {});
}

void qxseUnregisterAutoIncEngine() {
    // Undone in reverse order of registration: the engine class goes before its base class.
    TqxBaseSubEngine::UnregisterEngineClass(TqxSimpleAutoIncEngine::StaticClass());
    TqxBaseSubEngine::UnregisterBaseClass(TqxBaseAutoIncEngine::StaticClass());
}
