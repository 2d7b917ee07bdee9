/*
 * Brings the table storage's process-wide registrations up and down as one unit, guarded by a
 * mutex and a flag. The first qxsrRegisterClasses call does the work and later ones return at
 * once; qxsrUnregisterClasses does the reverse job and allows a new start. Calls are not counted,
 * so one unregister undoes any number of registers. The flush thread starts after the
 * registrations and stops before they are withdrawn.
 */
#include "engine/storage/common/qxsrRegistration.h"

#include <mutex>

#include "engine/storage/records/qxseAutoIncEngine.h"
#include "engine/storage/indices/qxseBstarTreeIndexEngine.h"
#include "engine/storage/blobs/qxseHeapEngine.h"
#include "engine/storage/journals/qxseJournalEngine.h"
#include "engine/storage/sorting/qxseMergeSortEngine.h"
#include "engine/storage/blobs/qxseSegmentedBlobEngine.h"
#include "engine/storage/blobs/qxseSimpleBlobEngine.h"
#include "engine/storage/indices/qxseSimpleIndicesEngine.h"
#include "engine/storage/records/qxseStaticRecordEngine.h"
#include "engine/storage/records/qxseStreamEngine.h"
#include "engine/storage/files/qxseTemporaryStorageChunked.h"
#include "engine/storage/records/qxseVariableRecordEngine.h"
#include "engine/storage/ciphers/qxsrBlowfishRC4EncryptionEngine.h"
#include "engine/storage/blocks/qxsrFileHeaders.h"
#include "engine/storage/files/qxsrFileImplWin32.h"
#include "engine/storage/keys/qxsrFilterEngineHub.h"
#include "engine/storage/keys/qxsrKeyEngine.h"
#include "engine/storage/keys/qxsrTokenKeyEngine.h"

namespace {

// The address of this function also serves as its identity: the same pointer that is set at
// start-up is handed to the clear call at shut-down.
std::unique_ptr<TqxBaseFile> newBaseWin32File(TqxpFileSystem& aFileSystem) {
    return std::make_unique<TqxBaseWin32File>(aFileSystem);
}

std::unique_ptr<TqxBaseFile> newOverlappedWin32File(TqxpFileSystem& aFileSystem) {
    return std::make_unique<TqxOverlappedWin32File>(aFileSystem);
}

// Held for the whole of either function and not recursive, so no step called from them may call
// back into them.
std::mutex gMutex;
bool gRegistered = false;

} // namespace

void qxsrRegisterClasses() {
    std::lock_guard lock(gMutex);
    if (gRegistered)
        return;
    qxSetDefaultFileInfoClass(&newBaseWin32File);
    qxSetTableFileInfoClass(&newOverlappedWin32File);
    TqxBaseFileHeaderAccessFactory::Register(Tqx1xFileHeaderAccessFactory::StaticClass(),
                                             qxHeaderSignature1x);
    TqxBaseFileHeaderAccessFactory::Register(Tqx2xFileHeaderAccessFactory::StaticClass(),
                                             qxHeaderSignature2x);
    qxRegisterEncryptionEngines();
    // A class set before start-up is kept; the chunked one just fills an empty slot.
    if (qxRegisteredTempStorageClass() == nullptr)
        qxSetRegisteredTempStorageClass(&TqxChunkedTempStorage::Class());
    qxseRegisterStreamEngine();
    qxseRegisterAutoIncEngine();
    qxseRegisterStaticRecordEngine();
    qxseRegisterSimpleBlobEngine();
    qxseRegisterSegmentedBlobEngine();
    qxRegisterJournalEngines();
    qxRegisterKeyEngines();
    qxRegisterTokenKeyEngines();
    qxRegisterFilterHub();
    qxseRegisterHeapEngines();
    qxseRegisterVariableRecordEngine();
    qxseRegisterSimpleIndicesEngine();
    qxseRegisterBstarTreeIndexEngine();
    qxseRegisterMergeSortEngine();
    qxStartFlushThread();
    // Set last, so if a step throws, the flag stays false and the next call runs the steps again
    // from the beginning.
    gRegistered = true;
}

void qxsrUnregisterClasses() {
    std::lock_guard lock(gMutex);
    if (!gRegistered)
        return;
    // Stopped while the engines are still registered, so the thread does not run during their
    // removal.
    qxStopFlushThread();
    qxseUnregisterMergeSortEngine();
    qxseUnregisterVariableRecordEngine();
    qxseUnregisterHeapEngines();
    qxUnregisterFilterHub();
    qxseUnregisterSegmentedBlobEngine();
    qxseUnregisterSimpleBlobEngine();
    qxseUnregisterBstarTreeIndexEngine();
    qxseUnregisterSimpleIndicesEngine();
    qxseUnregisterStaticRecordEngine();
    qxseUnregisterAutoIncEngine();
    qxseUnregisterStreamEngine();
    qxUnregisterJournalEngines();
    qxUnregisterTokenKeyEngines();
    qxUnregisterKeyEngines();
    // Cleared just when the chunked class is still the one in place; a class chosen by other code
    // stays registered.
    if (qxRegisteredTempStorageClass() == &TqxChunkedTempStorage::Class())
        qxSetRegisteredTempStorageClass(nullptr);
    qxUnregisterEncryptionEngines();
    TqxBaseFileHeaderAccessFactory::UnRegister(Tqx2xFileHeaderAccessFactory::StaticClass());
    TqxBaseFileHeaderAccessFactory::UnRegister(Tqx1xFileHeaderAccessFactory::StaticClass());
    qxClearTableFileInfoClass(&newOverlappedWin32File);
    qxClearDefaultFileInfoClass(&newBaseWin32File);
    // From here qxsrRegisterClasses will do its full work again.
    gRegistered = false;
}
