#include "engine/storage/buffers/qxllBackgroundThread.h"

#include <typeinfo>

#include "engine/ll/components/qxllClasses.h"

TqxBackgroundThread::TqxBackgroundThread(int32_t aInterval)
    : TqxTimerThread(aInterval, qxtpNormal) {}

void TqxBackgroundThread::AfterConstruction() {
    Initialize();
    SetName(ThreadName());
    TqxTimerThread::AfterConstruction();
}

void TqxBackgroundThread::BeforeDestruction() {
    Terminate();
    // Wakes the thread, which ends instead of running its work.
    Signal();
    btEndedLate_ = !WaitForEx(kEndWait);
    // Joins, however long the work still runs.
    TqxTimerThread::BeforeDestruction();
}

std::u16string TqxBackgroundThread::ThreadName() const {
    return qxTypeName(typeid(*this));
}
