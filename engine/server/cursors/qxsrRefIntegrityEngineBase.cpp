#include "engine/server/cursors/qxsrRefIntegrityEngineBase.h"

std::unique_ptr<TqxBaseRefIntegrityEngine>
TqxBaseRefIntegrityEngine::CreateFor(TqxBaseTableDescriptor&, TqxAbstractCursor&) {
    // Root tables refuse foreign keys (15503) until their engine exists.
    return nullptr;
}
