// The record a thread's current activity points to (qxSetThreadActivity,
// qxllTimeout.h): whom the thread works for, so that a report of an exception
// raised on it can name the session. A session keeps one record and hands it
// to every thread that enters it.
#pragma once

#include <string>

#include "engine/ll/values/qxllTypes.h"

struct TqxThreadActivity {
    std::u16string UserName;
    std::u16string ConnectedFrom;
    // The session's id (its RemoteID); 0 for none.
    TqxSessionID Session = 0;
    // What the client says about itself.
    std::u16string ClientDescription;
};
