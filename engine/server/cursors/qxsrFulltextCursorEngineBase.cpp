/*
 * Gives a cursor the full-text engine that matches its table's; the null test in front lets a
 * table without full text go through the same call and end up with no engine.
 */
#include "engine/server/cursors/qxsrFulltextCursorEngineBase.h"

#include "engine/server/fulltext/qxsrFulltextEngineSupport.h"

std::unique_ptr<TqxBaseFulltextCursorEngine>
TqxBaseFulltextCursorEngine::CreateFor(TqxBaseFulltextTableEngine* aTableEngine,
                                       TqxAbstractCursor* aCursor) {
    if (aTableEngine == nullptr)
        return nullptr;
    return qx_fulltext_engines::classFor<TqxBaseFulltextCursorEngine,
                                         EqxBaseFulltextCursorEngineException>(
               *aTableEngine, u"TableEngine", u"CursorEngine")
        .Create(aTableEngine, aCursor);
}
