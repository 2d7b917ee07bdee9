// What a table cursor asks of the referential-integrity engine of its table:
// a notification of every record change, before and after it. The engine
// itself (the references and their actions) comes with foreign keys; until
// then no table has one, since tables with foreign keys are not opened.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/sd/abstract/qxsdServerObject.h"

class TqxAbstractCursor;
class TqxBaseTableDescriptor;

class TqxBaseRefIntegrityEngine : public TqxObject {
public:
    // The engine for aCursor on a table of aTable; nullptr when the table
    // has no foreign keys.
    static std::unique_ptr<TqxBaseRefIntegrityEngine> CreateFor(TqxBaseTableDescriptor& aTable,
                                                                TqxAbstractCursor& aCursor);

    // 0, or the code that refuses the change (before it) / that reports a
    // failed action (after it).
    virtual uint32_t Notify(TqxEngineAction aAction, bool aBefore, TqxVarRecs aArgs) = 0;
};
