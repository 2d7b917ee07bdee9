// The auto-increment engine family: the 32-bit counter of a table's
// auto-increment field, kept in a header section of a table file.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/storage/records/qxsrBaseSubEngine.h"

class TqxBaseAutoIncDescriptor;

QX_DECLARE_EXCEPTION(EqxBaseAutoIncEngineException, EqxBaseSubEngineException);

class TqxBaseAutoIncEngine : public TqxBaseSubEngine {
public:
    using ClassRefType = TqxSubEngineClassOf<TqxBaseAutoIncEngine, const TqxBaseAutoIncDescriptor*,
                                             TqxBaseTransaction*, const TqxBlockAccessList&>;
    QX_CLASS_FAMILY_ROOT(TqxBaseAutoIncEngine, TqxBaseSubEngine)

public:
    // The family's word in 15503.
    static constexpr const char* kFamilyWord = "autoinc";

    // On the file the descriptor names; aTrans is given when the table is
    // being created.
    TqxBaseAutoIncEngine(const TqxBaseAutoIncDescriptor* aDescriptor, TqxBaseTransaction* aTrans,
                         const TqxBlockAccessList& aFiles);

    // The engine of the table's auto-increment descriptor; nullptr without
    // one; 15503 "autoinc" for an engine name not registered.
    static std::unique_ptr<TqxBaseAutoIncEngine>
    CreateEngine(const TqxBaseTableDescriptor& aDataDict, const TqxBlockAccessList& aFiles,
                 TqxBaseTransaction* aTrans);
    static std::unique_ptr<TqxBaseAutoIncEngine>
    CreateEngine(const TqxBaseAutoIncDescriptor* aDescriptor, const TqxBlockAccessList& aFiles,
                 TqxBaseTransaction* aTrans);
    // The family's check of a table: its auto-increment descriptor's engine.
    static void CheckValid(TqxBaseTableDescriptor& aItem);

    // The next value, stored as the last one handed out.
    virtual uint32_t NextAutoIncValue(TqxBaseTransaction* aTrans) = 0;
    // The last value handed out.
    virtual uint32_t ReadAutoIncValue(TqxBaseTransaction* aTrans) = 0;
    // The next value handed out follows aValue.
    virtual void SetAutoIncValue(TqxBaseTransaction* aTrans, uint32_t aValue) = 0;

    TqxBlockAccess* baieDataFile;
};
