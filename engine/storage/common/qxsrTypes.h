// Types the storage layer shares with the server: the explanation of a
// refused lock.
#pragma once

#include "engine/ll/containers/qxllStringList.h"

// Lines that explain why a lock was refused, with custom-information tags
// for programs ("LockError.*"); SameSession tells that the conflict was with
// the requester's own session, which waiting would never resolve.
class TqxLockFailureReason : public TStringList {
public:
    void Clear() {
        TStringList::Clear();
        SameSession = false;
    }

    bool SameSession = false;
};
