// The column calculator: a calculated column of a live result is computed
// for every base record by compiling its expression once, inside the fixed
// text "SELECT * FROM x WHERE " + expression + ";", and evaluating that
// WHERE against the record buffer it is handed. Every column name the
// statement does not know is answered from the base table's fields and
// the record (the context's external column resolver and getter); BLOB
// fields are read through the cursor, and without a cursor they do not
// resolve.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ll/memory/qxllMemoryManager.h"
#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

class TqxAbstractCursor;
class TqxBaseSqlEngine;
class TqxFieldsDescriptor;
class TqxFieldDescriptor;
class TqxSqlAbstractCursor;
class TqxSqlBlock;
class TqxSqlContext;
class TTokenList;

// The locale identifier and the stored-code dictionary mode of an SQL
// engine; false when it is not one of the SQL engine's class. Registered
// by the SQL engine library when it is initialised, which lies above this
// one.
using TqxSqlEngineSettingsSource = bool (*)(TqxBaseSqlEngine* aEngine, int32_t& aLCID,
                                            TqxSqlPSMDictionaryMode& aMode);
void qxSqlSetEngineSettingsSource(TqxSqlEngineSettingsSource aSource);

class TqxSqlColumnCalculator : public TqxObject {
public:
    // Compiles aSqlText over the fields (not owned) of aCursor's table
    // (not owned; may be nullptr, else an abstract engine cursor). A text
    // that does not scan raises "Invalid token: error at line %d pos %d",
    // one that does not parse "Syntax error at line %d pos %d: %s
    // expected", positions counted in the whole statement text.
    TqxSqlColumnCalculator(TqxFieldsDescriptor* aFieldsDescriptor, TqxObject* aCursor,
                           std::u16string_view aSqlText);
    ~TqxSqlColumnCalculator() override;
    TqxSqlColumnCalculator(const TqxSqlColumnCalculator&) = delete;
    TqxSqlColumnCalculator& operator=(const TqxSqlColumnCalculator&) = delete;

    // The expression's value for the record (aRowBuffer: the base table's
    // record layout; not kept past the call's use).
    TqxVariant GetValue(const uint8_t* aRowBuffer);

    const std::u16string& WideQuery() const { return sfsWideQuery; }

private:
    int32_t ResolveColumn(std::u16string_view aName, TqxFieldType& aType, int32_t& aSize,
                          int32_t& aDecimals, const TqxLocaleDescriptor*& aLocale);
    TqxVariant ColumnValue(int32_t aIndex);
    TqxVariant BlobValue(TqxFieldDescriptor& aField, int64_t aBlobNumber);
    void Release();

    TqxFieldsDescriptor* bsfsFieldsDescriptor;
    TqxObject* bsfsCursor;
    const uint8_t* bsfsRecord = nullptr;
    TqxAbstractCursor* sfsAbstractCursor = nullptr;
    TqxSqlAbstractCursor* sfsServerCursor = nullptr;
    std::unique_ptr<TqxSqlBlock> sfsRootNode;
    std::unique_ptr<TTokenList> sfsTokens;
    std::unique_ptr<TqxSqlContext> sfsLocalContext;
    std::u16string sfsWideQuery;
};
