#include "engine/server/cursors/qxsrFulltextCursorEngineBase.h"

std::unique_ptr<TqxBaseFulltextCursorEngine>
TqxBaseFulltextCursorEngine::CreateFor(TqxServerBaseTable&, TqxAbstractCursor&) {
    // Root tables refuse full-text descriptors (15503) until their engines
    // exist.
    return nullptr;
}
