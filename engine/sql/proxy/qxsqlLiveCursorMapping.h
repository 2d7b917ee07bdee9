// The mapping handler of live SELECT results: the result's columns paired
// with the base table's by name, calculated columns computed per record by
// column calculators. The table proxy's SetMappingCursor fills it and hands
// it to the mapping cursor over its cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sd/abstract/qxsdMappingHandler.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sql/proxy/qxsqlColumnCalculator.h"

class TqxFieldsDescriptor;
class TqxSqlServerTableProxy;

class TqxSqlLiveCursorMappingHandler : public TqxBaseMappingHandler {
public:
    // A new, empty outer layout (the handler's dictionary and table
    // descriptor).
    TqxSqlLiveCursorMappingHandler();
    // Clears the owners of the two proxies, then frees them, the
    // calculators and the dictionary.
    ~TqxSqlLiveCursorMappingHandler() override;

    int32_t MapFieldNoIn(int32_t aFieldNo) override;
    int32_t MapFieldNoOut(int32_t aFieldNo) override;
    // Outer record into the inner one: each outer field with an inner
    // counterpart (BLOBs by their number); calculated columns stay out.
    uint32_t MapRecordIn(const uint8_t* aSource, uint8_t* aTarget) override;
    // Inner record into the outer one, then the calculated columns; an
    // exception becomes the mapping cursor's code.
    uint32_t MapRecordOut(const uint8_t* aSource, uint8_t* aTarget) override;

    // Per inner field: its outer field, or -1.
    std::vector<int32_t> InternalToExternalMap;
    // Per outer field: its inner field, or -1.
    std::vector<int32_t> ExternalToInternalMap;
    // Per outer field: the calculator of a calculated column, else nullptr.
    std::vector<std::unique_ptr<TqxSqlColumnCalculator>> fExprEvaluator;
    std::unique_ptr<TqxSqlServerTableProxy> InternalCursorProxy;
    std::unique_ptr<TqxSqlServerTableProxy> ExternalCursorProxy;
    TqxFieldsDescriptor* InternalFieldsDescriptor = nullptr;

private:
    // Copies aFrom's fields into aTo's by aMap (per aFrom field: the aTo
    // field or -1), the proxies pointed at the two records meanwhile.
    void Transfer(TqxSqlServerTableProxy& aFrom, const uint8_t* aSource,
                  TqxSqlServerTableProxy& aTo, uint8_t* aTarget, const std::vector<int32_t>& aMap,
                  bool aCalculate);

    TqxDataDictionary fDictionary;
};
