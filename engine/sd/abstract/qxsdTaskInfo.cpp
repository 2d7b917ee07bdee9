/*
 * Keeps each task info in its session's task list and resolves the path element that names a task
 * info. A task info links itself in when constructed and unlinks itself when destroyed, both under
 * the session's task-info padlock; one without a session belongs to no list.
 */
#include "engine/sd/abstract/qxsdTaskInfo.h"

#include "engine/ll/errors/qxllException.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"

namespace {

constexpr std::u16string_view kTaskInfo = u"<TaskInfo>";

} // namespace

TqxAbstractTaskInfo::TqxAbstractTaskInfo(TqxAbstractSession* aSession)
    : TqxExtendableServerObject(aSession) {
    if (aSession == nullptr)
        return;
    TqxPadlockGuard guard(aSession->asTaskInfosPadlock);
    qxChainAppend(aSession->asTaskInfosHead, aSession->asTaskInfosTail, this,
                  &TqxAbstractTaskInfo::atiSessionPrev, &TqxAbstractTaskInfo::atiSessionNext);
}

TqxAbstractTaskInfo::~TqxAbstractTaskInfo() {
    TqxAbstractSession* session = Session();
    if (session == nullptr)
        return;
    TqxPadlockGuard guard(session->asTaskInfosPadlock);
    qxChainRemove(session->asTaskInfosHead, session->asTaskInfosTail, this,
                  &TqxAbstractTaskInfo::atiSessionPrev, &TqxAbstractTaskInfo::atiSessionNext);
}

void TqxAbstractTaskInfo::PrepareDestroy() {
    // Cancel is pure virtual in this class, so it has to run while the derived object is still
    // whole; called from the destructor here it could not reach the override.
    Cancel();
    TqxExtendableServerObject::PrepareDestroy();
}

void TqxAbstractTaskInfo::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxExtendableServerObject::DescribeTo(aWriter);
    aWriter.WriteValue(u"Session", qxServerObjectText(Session()));
}

int32_t TqxAbstractTaskInfo::CreateInstanceFor(std::u16string_view aName, uint32_t aClassID,
                                               void* aOuter, uint32_t aInterfaceID,
                                               void** aInterface) {
    const TqxInstancePath path = qxSplitInstancePath(aName);
    // Each leading element of this name is stripped by one recursion; what remains, even if empty,
    // goes to the inherited lookup.
    if (path.head == kTaskInfo)
        return CreateInstanceFor(path.rest, aClassID, aOuter, aInterfaceID, aInterface);
    return TqxExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                        aInterface);
}
