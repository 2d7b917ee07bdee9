// The base of the storage's background threads: a timer thread of the
// foundation that runs its work (Execute) every interval, at once when
// signalled, and once after a delay when asked (SignalAfter).
//
// Destroying it asks the thread to end, gives it 10 seconds and then waits
// for it to end and joins it whatever it takes: the object never goes away
// while its thread still runs, and a thread is never killed.
#pragma once

#include <string>

#include "engine/ll/threads/qxllThread.h"

class TqxBackgroundThread : public TqxTimerThread {
public:
    // Runs Execute every aInterval ms at normal priority.
    explicit TqxBackgroundThread(int32_t aInterval);

    // Initialize, then the thread starts under ThreadName.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    bool btTerminated() const { return Terminated(); }
    // How long destruction waits before it says the thread is slow to end,
    // in ms; it waits on for the end after that.
    static constexpr int64_t kEndWait = 10000;
    // Set when a destruction had to wait beyond kEndWait.
    bool btEndedLate() const { return btEndedLate_; }

protected:
    // Runs before the thread starts; nothing here.
    virtual void Initialize() {}
    // One run of the thread's work.
    virtual void Execute() = 0;
    // The thread's name: its class name here.
    virtual std::u16string ThreadName() const;

private:
    void DoTimer() final { Execute(); }

    bool btEndedLate_ = false;
};
