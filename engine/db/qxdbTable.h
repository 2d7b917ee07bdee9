// The table component: the indexed data set over one table of a database,
// opened by its name ("osoby.dat" and the like) with read-only, exclusive,
// write-only and password settings.
#pragma once

#include <functional>
#include <string>

#include "engine/db/qxdbIndexDataSet.h"
#include "engine/ll/values/qxllTypes.h"

class TqxCompKeyDescriptor;

class TqxBaseTableMapperDescriptor;
class TqxIndexDescriptor;

// (sender, the dictionary about to be created; it may be changed)
using TqxCreateTableEvent = std::function<void(TqxTable& aSender, TqxDataDictionary& aDictionary)>;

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

    // ---- Table maintenance ----
    // The plain forms raise the engine's code, the Ex forms answer it. Those
    // that need a closed data set say so; on a closed one the cursor
    // component is active for the duration (to reach the database).
    void SetOnCreateTable(TqxCreateTableEvent aHandler) { tbOnCreateTable = std::move(aHandler); }
    // Creates the table from FieldDefs and IndexDefs, replacing an existing
    // one (closed data set).
    void CreateTable(TqxTableScope aTableScope = tsPersistent, bool aNoIndices = false) {
        CreateTableEx(qxbs4k, aTableScope, aNoIndices);
    }
    void CreateTableEx(TqxBlockSize aBlockSize, TqxTableScope aTableScope, bool aNoIndices);
    void DeleteTable();
    // On an open table: closes it, empties it and opens it again.
    void EmptyTable();
    void RenameTable(std::u16string_view aNewTableName);
    uint32_t PackTableEx(TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* PackTable();
    uint32_t ReIndexTableEx(int32_t aIndexID, TqxAbstractTaskInfo*& aTaskInfo);
    uint32_t ReIndexTableEx(std::u16string_view aIndexName, TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* ReIndexTable(int32_t aIndexID);
    TqxAbstractTaskInfo* ReIndexTable(std::u16string_view aIndexName);
    uint32_t RestructureTableEx(TqxDataDictionary* aDictionary,
                                TqxBaseTableMapperDescriptor* aMapperDesc,
                                TqxAbstractTaskInfo*& aTaskInfo);
    TqxAbstractTaskInfo* RestructureTable(TqxDataDictionary* aDictionary,
                                          TqxBaseTableMapperDescriptor* aMapperDesc);
    // Adds and builds an index and waits for the build (polling every
    // 250 ms); an open table is closed for it and opened again on its
    // range and record. A failed build drops the new index.
    void AddIndex(std::u16string_view aName, std::u16string_view aFields,
                  TqxIndexOptions aOptions, std::u16string_view aCaseInsFields = {},
                  std::u16string_view aDescFields = {}, bool aNewPrimary = false);
    // Adds the index and starts its build, the task handed to the caller.
    uint32_t AddIndexEx(TqxIndexDescriptor& aIndexDesc, bool aNewPrimary,
                        TqxAbstractTaskInfo*& aTaskInfo);
    void DeleteIndex(std::u16string_view aIndexName);
    void ChangePassword(std::u16string_view aNewPassword);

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
    TqxCreateTableEvent tbOnCreateTable;

private:
    // Runs aWork with the cursor component active (restored afterwards).
    template <class F>
    auto tbWithCursor(F&& aWork);
    std::u16string_view tbName() const { return qxdbTableNameWithoutExtension(tbTableName); }
    // A composite key's fields from a ";"-separated list.
    void tbAddKeyFields(TqxCompKeyDescriptor& aKey, std::u16string_view aFields,
                        bool aAllCaseIns, std::u16string_view aCaseInsFields, bool aAllDesc,
                        std::u16string_view aDescFields);
    uint32_t tbWaitForTask(TqxAbstractTaskInfo* aTaskInfo);
};
