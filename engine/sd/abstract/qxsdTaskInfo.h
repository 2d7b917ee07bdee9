// Background tasks as a client sees them.
//
// Long maintenance (pack, restructure, index rebuild, recovery, checksum
// verification, record counts) runs as a task of the session. A client polls
// the task info with GetStatus until it reports completion, may Cancel it at
// any time, and frees it; freeing an unfinished task cancels it first. The
// session frees the tasks still left when it is cleaned up.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TqxAbstractSession;

class TqxAbstractTaskInfo : public TqxExtendableServerObject {
    QX_CLASS(TqxAbstractTaskInfo, TqxExtendableServerObject)
public:
    // Leaves the session's task list.
    ~TqxAbstractTaskInfo() override;

    virtual uint32_t GetStatus(bool& aCompleted, TqxTaskStatus& aStatus) = 0;
    virtual uint32_t Cancel() = 0;

    // Adds "Session".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;
    // Answers the path element "<TaskInfo>" (itself).
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;

protected:
    // Joins the tail of the session's task list.
    explicit TqxAbstractTaskInfo(TqxAbstractSession* aSession);
    // Cancels the task, then the inherited step.
    void PrepareDestroy() override;

private:
    friend class TqxAbstractSession;

    TqxAbstractTaskInfo* atiSessionPrev = nullptr;
    TqxAbstractTaskInfo* atiSessionNext = nullptr;
};

// A task the SQL engine runs on the calling thread.
class TqxSqlAbstractTaskInfo : public TqxAbstractTaskInfo {
    QX_CLASS(TqxSqlAbstractTaskInfo, TqxAbstractTaskInfo)
public:
    // Runs the task's work.
    virtual void Execute() = 0;

protected:
    using TqxAbstractTaskInfo::TqxAbstractTaskInfo;
};
