/*
 * Keeps one process-wide routine for making mapping cursors and passes requests on to it, so
 * callers need not know the code that builds them.
 */
#include "engine/sd/abstract/qxsdMappingHandler.h"

#include <atomic>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"

namespace {

std::atomic<TqxMappingCursorFactory> gMappingCursorFactory{nullptr};

} // namespace

void qxSetMappingCursorFactory(TqxMappingCursorFactory aFactory) {
    gMappingCursorFactory = aFactory;
}

TqxSqlAbstractCursor* qxCreateMappingCursor(TqxSqlAbstractCursor* aInner,
                                            std::unique_ptr<TqxBaseMappingHandler> aHandler,
                                            uint32_t& aCode) {
    const TqxMappingCursorFactory factory = gMappingCursorFactory;
    if (!factory) {
        // The inner cursor is a raw pointer and must be freed by hand; aHandler goes with its
        // unique_ptr.
        TqxAbstractServerObject::Free(aInner);
        aCode = qxeCapabilityNotSupported;
        return nullptr;
    }
    return factory(aInner, std::move(aHandler), aCode);
}
