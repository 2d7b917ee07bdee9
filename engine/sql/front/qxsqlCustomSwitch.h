// One #OPT switch of a script: an option to set or clear on an engine object
// (the statement, database, transaction context or session) when the script
// runs. It holds token records, so it lives no longer than the script's
// token list; the script block owns it.
#pragma once

#include "engine/ll/memory/qxllMemoryManager.h"

struct TTokenRecord;

class TqxSqlCustomSwitch : public TqxObject {
public:
    // The owner group's token, the option name's and the value's (nullptr
    // when the switch clears the option).
    TqxSqlCustomSwitch(const TTokenRecord* aGroup, const TTokenRecord* aItem,
                       const TTokenRecord* aValue)
        : FSwitchName(aItem), FSwitchGroup(aGroup), FSwitchValue(aValue) {}

    const TTokenRecord* FSwitchName;
    const TTokenRecord* FSwitchGroup;
    const TTokenRecord* FSwitchValue;
};
