/*
 * Copies a record between the base table's layout and a live result's layout by pointing two table
 * proxies at the caller's buffers and moving the values field by field. MapRecordOut and
 * MapRecordIn run the same Transfer with source, target and map exchanged, and only the outward
 * direction adds the calculated columns. The maps and both proxies have to be filled in before the
 * first record is mapped. The proxies are shared by both directions, so a handler carries one copy
 * at a time.
 */
#include "engine/sql/proxy/qxsqlLiveCursorMapping.h"

#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

TqxSqlLiveCursorMappingHandler::TqxSqlLiveCursorMappingHandler() {
    bmhDictionary = &fDictionary;
    bmhTableDescriptor = &fDictionary;
}

TqxSqlLiveCursorMappingHandler::~TqxSqlLiveCursorMappingHandler() {
    for (std::unique_ptr<TqxSqlServerTableProxy>* proxy :
         {&InternalCursorProxy, &ExternalCursorProxy})
        if (*proxy) {
            (*proxy)->FOwner = nullptr;
            proxy->reset();
        }
    fExprEvaluator.clear();
}

int32_t TqxSqlLiveCursorMappingHandler::MapFieldNoIn(int32_t aFieldNo) {
    // A number outside the map gives -1, the same answer as a field without a counterpart.
    return aFieldNo >= 0 && size_t(aFieldNo) < ExternalToInternalMap.size()
               ? ExternalToInternalMap[size_t(aFieldNo)]
               : -1;
}

int32_t TqxSqlLiveCursorMappingHandler::MapFieldNoOut(int32_t aFieldNo) {
    return aFieldNo >= 0 && size_t(aFieldNo) < InternalToExternalMap.size()
               ? InternalToExternalMap[size_t(aFieldNo)]
               : -1;
}

void TqxSqlLiveCursorMappingHandler::Transfer(TqxSqlServerTableProxy& aFrom,
                                              const uint8_t* aSource, TqxSqlServerTableProxy& aTo,
                                              uint8_t* aTarget, const std::vector<int32_t>& aMap,
                                              bool aCalculate) {
    uint8_t* fromBuffer = aFrom.SwapRecordBuffer(const_cast<uint8_t*>(aSource));
    uint8_t* toBuffer = aTo.SwapRecordBuffer(aTarget);
    // Gives both proxies their former buffers back on every way out, so an exception in a
    // conversion leaves neither pointing at the caller's record.
    struct TRestore {
        TqxSqlServerTableProxy& from;
        TqxSqlServerTableProxy& to;
        uint8_t* fromBuffer;
        uint8_t* toBuffer;
        ~TRestore() {
            from.SwapRecordBuffer(fromBuffer);
            to.SwapRecordBuffer(toBuffer);
        }
    } restore{aFrom, aTo, fromBuffer, toBuffer};
    // With the map {0, -1, 1}, field 0 goes to field 0, field 1 is skipped and field 2 goes to
    // field 1.
    for (size_t i = 0; i < aMap.size(); ++i) {
        const int32_t target = aMap[i];
        if (target < 0)
            continue;
        TqxSqlServerFieldProxy& source = *aFrom.FieldNC(int32_t(i));
        TqxSqlServerFieldProxy& field = *aTo.FieldNC(target);
        // Both layouts refer to the same BLOB.
        if (source.IsBlob())
            field.SetBLOBNo(source.GetBLOBNo());
        else
            field.SetValue(source.GetValue(nullptr, false, source.FType, true), false, true);
    }
    if (!aCalculate)
        return;
    // The calculators read the inner record aSource, not the outer one just filled, so a
    // calculated column can use base fields that the result leaves out.
    for (size_t o = 0; o < fExprEvaluator.size(); ++o)
        if (fExprEvaluator[o])
            aTo.FieldNC(int32_t(o))->SetValue(fExprEvaluator[o]->GetValue(aSource), false, true);
}

uint32_t TqxSqlLiveCursorMappingHandler::MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) {
    try {
        Transfer(*InternalCursorProxy, aSource, *ExternalCursorProxy, aTarget,
                 InternalToExternalMap, true);
    } catch (...) {
        return bmhMappingCursor ? bmhMappingCursor->asoConvertException(std::current_exception())
                                : qxeCapabilityNotSupported;
    }
    return 0;
}

uint32_t TqxSqlLiveCursorMappingHandler::MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) {
    // Nothing is caught here: a failed conversion reaches the caller as an exception, not as a
    // code.
    Transfer(*ExternalCursorProxy, aSource, *InternalCursorProxy, aTarget, ExternalToInternalMap,
             false);
    return 0;
}
