// What a table cursor holds of its table's full-text indices: one engine
// that keeps them in step with the records the cursor changes. The engines
// come with full-text indices; until then no open table has any, since
// tables with full-text descriptors are not opened.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/qxllMemoryManager.h"

class TqxAbstractCursor;
class TqxServerBaseTable;

class TqxBaseFulltextCursorEngine : public TqxObject {
public:
    // The engine for aCursor on aTable's full-text indices; nullptr when the
    // table has none.
    static std::unique_ptr<TqxBaseFulltextCursorEngine> CreateFor(TqxServerBaseTable& aTable,
                                                                  TqxAbstractCursor& aCursor);

    // Brings the indices in step with one record change (either record may
    // be nullptr: an insert or a delete).
    virtual void UpdateIndex(const uint8_t* aOldRecord, const uint8_t* aNewRecord,
                             int64_t aRefNr) = 0;
};
