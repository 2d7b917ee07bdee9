// The table mapper: what a restructure, pack, backup or recovery carries over
// from an old table (and its nested tables) into a new one, with a record
// mapper of field mappings for each table.
//
// Stream form: the base's body (qxsdTableMapperDescriptorBase), then
// Integer 1. Table mappers travel between client and server: reading one is
// reading outside input, and every failure is 15498 or 15499.
#pragma once

#include "engine/mappers/qxsdRecordMapperDescriptor.h"
#include "engine/sd/descriptors/qxsdTableMapperDescriptorBase.h"

class TqxBaseTableDescriptor;

QX_DECLARE_EXCEPTION(EqxTableMapperDescriptorException, EqxBaseTableMapperDescriptorException);

class TqxTableMapperDescriptor : public TqxBaseTableMapperDescriptor {
    QX_CLASS(TqxTableMapperDescriptor, TqxBaseTableMapperDescriptor)
public:
    TqxTableMapperDescriptor() = default;

    // A new record mapper (TqxRecordMapperDescriptor) mapping the fields of
    // aOldTable to those of aNewTable by name, and a nested table mapper,
    // mapped the same way, for every nested table both have (ignoring case;
    // named as in aOldTable). A nested mapper of that name present already
    // raises 10009.
    void MapAllTablesAndFieldsByName(TqxBaseTableDescriptor& aOldTable,
                                     TqxBaseTableDescriptor& aNewTable,
                                     TqxDataLossAction aDataLossAction);

    // The record mapper when it is a TqxRecordMapperDescriptor, else nullptr.
    TqxRecordMapperDescriptor* Mappings() const {
        return dynamic_cast<TqxRecordMapperDescriptor*>(RecordMapper());
    }

    void SaveToWriter(TqxWriter& aWriter, int32_t aClientVersion) const override;
    // The base's body, then an Integer that must be 1 (else 15498).
    void LoadFromReader(TqxReader& aReader) override;
};
