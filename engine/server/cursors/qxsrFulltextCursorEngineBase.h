// What a table cursor holds of its table's full-text indices: one engine
// tree, made to match the table's full-text table engines, that keeps them in
// step with the records the cursor changes. The family's classes are found
// from the table engine's class name with "TableEngine" replaced by
// "CursorEngine".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"

class TqxAbstractCursor;
class TqxBaseFulltextTableEngine;
class TqxBaseTransaction;

QX_DECLARE_EXCEPTION(EqxBaseFulltextCursorEngineException, EqxBaseException);

class TqxBaseFulltextCursorEngine : public TqxBaseRegisterableEngine {
public:
    using ClassRefType =
        TqxClassOf<TqxBaseFulltextCursorEngine, TqxBaseFulltextTableEngine*, TqxAbstractCursor*>;
    QX_CLASS_FAMILY_ROOT(TqxBaseFulltextCursorEngine, TqxBaseRegisterableEngine)

public:
    static constexpr const char* kFamilyWord = "Fulltext";

    TqxBaseFulltextCursorEngine(TqxBaseFulltextTableEngine*, TqxAbstractCursor*) {}

    // nullptr when aTableEngine is nil (the table has no full text); else the
    // class registered for the table engine's class, made with both
    // arguments; 15503 "Unknown Fulltext engine" when there is none.
    static std::unique_ptr<TqxBaseFulltextCursorEngine>
    CreateFor(TqxBaseFulltextTableEngine* aTableEngine, TqxAbstractCursor* aCursor);

    // Brings the indices in step with one record change: an insert gives no
    // old record and reference 0, a delete no new record and reference 0.
    // 0 for success, else the code that ends the change; index failures are
    // raised.
    virtual uint32_t UpdateIndex(TqxBaseTransaction* aTrans, const uint8_t* aOldRecord,
                                 int64_t aOldRefNr, const uint8_t* aNewRecord,
                                 int64_t aNewRefNr) = 0;
};
