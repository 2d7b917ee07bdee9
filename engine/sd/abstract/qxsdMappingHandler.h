// A mapping handler: how a mapping cursor presents an inner cursor through
// another record layout. "In" is outer to inner, "out" inner to outer; a
// field without a counterpart maps to -1. The server's mapping cursor uses
// a handler, the SQL engine makes the one of live results; both see only
// this class. The server registers the routine that makes mapping cursors
// (qxSetMappingCursorFactory) when it is initialised.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/ll/memory/qxllMemoryManager.h"

class TqxBaseTableDescriptor;
class TqxDataDictionary;
class TqxSqlAbstractCursor;

class TqxBaseMappingHandler : public TqxObject {
public:
    ~TqxBaseMappingHandler() override = default;

    // Called once by the mapping cursor that uses the handler.
    virtual void Initialize(TqxSqlAbstractCursor* aMappingCursor) { bmhMappingCursor = aMappingCursor; }
    virtual int32_t MapFieldNoIn(int32_t aFieldNo) = 0;
    virtual int32_t MapFieldNoOut(int32_t aFieldNo) = 0;
    // An engine error code; 0 on success.
    virtual uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) = 0;
    virtual uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) = 0;

    // The outer layout (not owned here; the handler that makes it owns it).
    TqxDataDictionary* bmhDictionary = nullptr;
    TqxBaseTableDescriptor* bmhTableDescriptor = nullptr;
    // The cursor that uses the handler (not owned).
    TqxSqlAbstractCursor* bmhMappingCursor = nullptr;
};

// A mapping cursor over aInner (a server cursor) with aHandler; it takes
// over both. nullptr with a code when it cannot be made (aInner and
// aHandler are freed then).
using TqxMappingCursorFactory = TqxSqlAbstractCursor* (*)(
    TqxSqlAbstractCursor* aInner, std::unique_ptr<TqxBaseMappingHandler> aHandler,
    uint32_t& aCode);
void qxSetMappingCursorFactory(TqxMappingCursorFactory aFactory);
// Through the registered routine; 12289 without one.
TqxSqlAbstractCursor* qxCreateMappingCursor(TqxSqlAbstractCursor* aInner,
                                            std::unique_ptr<TqxBaseMappingHandler> aHandler,
                                            uint32_t& aCode);
