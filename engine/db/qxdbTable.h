// The table component: the indexed data set over one table of a database,
// opened by its name ("osoby.dat" and the like) with read-only, exclusive,
// write-only and password settings.
#pragma once

#include <string>

#include "engine/db/qxdbIndexDataSet.h"

class TqxTable : public TqxIndexDataSet {
    QX_CLASS(TqxTable, TqxIndexDataSet)
public:
    explicit TqxTable(TqxComponent_BCB* aOwner) : TqxIndexDataSet(aOwner) {}

    const std::u16string& TableName() const { return tbTableName; }
    // A name equal ignoring case only takes over the new letter case; another
    // one needs a closed data set.
    virtual void SetTableName(std::u16string_view aValue);
    const std::u16string& Password() const { return tbPassword; }
    virtual void SetPassword(std::u16string_view aValue);
    bool ReadOnly() const { return tbReadOnly; }
    void SetReadOnly(bool aValue);
    bool Exclusive() const { return tbExclusive; }
    void SetExclusive(bool aValue);
    bool WriteOnly() const { return dsWriteOnly; }
    void SetWriteOnly(bool aValue);
    bool StoreDefs() const { return tbStoreDefs; }
    void SetStoreDefs(bool aValue) { tbStoreDefs = aValue; }
    bool FieldDefsStored() override { return tbStoreDefs && FieldDefs().Count() > 0; }
    bool IndexDefsStored() { return tbStoreDefs && idIndexDefs->Count() > 0; }

    // True when active; else when TableName is set, the database exists and
    // the table exists in it (any failure answers false).
    bool Exists();

    std::u16string PSGetTableName() override { return tbTableName; }
    void PSSetCommandText(std::u16string_view aText) override {
        if (!aText.empty())
            SetTableName(aText);
    }
    TqxDatasetListKind dsListKind() const override { return dlkTable; }

protected:
    void OpenAbstractCursor() override;
    bool GetCanModify() override;

    std::u16string tbTableName;
    std::u16string tbPassword;
    bool tbStoreDefs = false;
    bool tbReadOnly = false;
    bool tbExclusive = false;
};
