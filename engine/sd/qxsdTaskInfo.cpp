/*
 * Links a task info into its session's doubly linked list at construction and takes it out at
 * destruction, both under asTaskInfosPadlock. In between, it answers instance requests whose names
 * begin with <TaskInfo> and passes other names to the base class. Preparing for destruction
 * cancels the task first.
 */
#include "engine/sd/qxsdTaskInfo.h"

#include "engine/ll/qxllException.h"
#include "engine/sd/qxsdAbstractSession.h"

namespace {

constexpr std::u16string_view kTaskInfo = u"<TaskInfo>";

} // namespace

TqxAbstractTaskInfo::TqxAbstractTaskInfo(TqxAbstractSession* aSession)
    : TqxExtendableServerObject(aSession) {
    // Without a session there is no list to join; the destructor makes the same test.
    if (aSession == nullptr)
        return;
    TqxPadlockGuard guard(aSession->asTaskInfosPadlock);
    atiSessionPrev = aSession->asTaskInfosTail;
    if (atiSessionPrev)
        atiSessionPrev->atiSessionNext = this;
    else
        aSession->asTaskInfosHead = this;
    aSession->asTaskInfosTail = this;
}

TqxAbstractTaskInfo::~TqxAbstractTaskInfo() {
    TqxAbstractSession* session = Session();
    if (session == nullptr)
        return;
    TqxPadlockGuard guard(session->asTaskInfosPadlock);
    // A missing neighbour means this entry is at that end of the list, so the session's pointer
    // moves instead. For a sole entry both head and tail become null.
    if (atiSessionPrev)
        atiSessionPrev->atiSessionNext = atiSessionNext;
    else
        session->asTaskInfosHead = atiSessionNext;
    if (atiSessionNext)
        atiSessionNext->atiSessionPrev = atiSessionPrev;
    else
        session->asTaskInfosTail = atiSessionPrev;
    atiSessionPrev = atiSessionNext = nullptr;
}

void TqxAbstractTaskInfo::PrepareDestroy() {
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
    const size_t dot = aName.find(u'.');
    if (aName.substr(0, dot) == kTaskInfo) {
        // "<TaskInfo>.Name" goes on as "Name"; "<TaskInfo>" alone goes on as "<Self>". The npos
        // test matters: npos + 1 wraps to 0, so rest would be the whole name again and the call
        // would recurse without end.
        const std::u16string_view rest =
            dot == std::u16string_view::npos ? std::u16string_view() : aName.substr(dot + 1);
        return CreateInstanceFor(rest.empty() ? std::u16string_view(u"<Self>") : rest, aClassID,
                                 aOuter, aInterfaceID, aInterface);
    }
    return TqxExtendableServerObject::CreateInstanceFor(aName, aClassID, aOuter, aInterfaceID,
                                                        aInterface);
}
