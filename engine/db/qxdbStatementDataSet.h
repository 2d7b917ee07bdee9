// Statement data sets: the data set over the result of an SQL statement
// (TqxStatementDataSet) and the query that holds the SQL text (TqxQuery).
//
// The statement is prepared on the database and run with the values of
// Params; a statement that yields rows is shown through the cursor its run
// returns, one that yields none leaves the data set closed with RowsAffected.
// A prepared statement runs step by step; an unprepared one in one direct
// execution of the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/dataset/qxdsDataLink.h"
#include "engine/db/dataset/qxdsIndexDefs.h"
#include "engine/db/dataset/qxdsParams.h"
#include "engine/db/qxdbDataset.h"

class TqxAbstractStatement;
class TqxStatementDataSet;

// The link of a statement data set to the master data source whose fields
// feed its unbound parameters: when the master opens or changes its whole
// record (not in set-key state), an open statement data set runs again.
class TqxStatementDataSetDataLink : public TqxDetailDataLink {
public:
    explicit TqxStatementDataSetDataLink(TqxStatementDataSet* aDataSet)
        : sddlStatementDataSet(aDataSet) {}
    TqxBaseDataSet* DetailDataSet() const override;

protected:
    void ActiveChanged() override;
    void RecordChanged(TqxField* aField) override;
    void CheckBrowseMode() override;

private:
    TqxStatementDataSet* sddlStatementDataSet;
};

inline constexpr char16_t qxSNoSqlStatement[] = u"No SQL statement specified";

class TqxStatementDataSet : public TqxDataset {
    QX_CLASS(TqxStatementDataSet, TqxDataset)
public:
    explicit TqxStatementDataSet(TqxComponent_BCB* aOwner);
    ~TqxStatementDataSet() override;

    // Allocates and prepares the statement; nothing when prepared already.
    virtual void Prepare();
    // Frees the statement; on a closed data set the cursor component is
    // closed too unless it is changing state.
    void Unprepare();
    bool Prepared() const { return sdAbstractStatement != nullptr; }
    void SetPrepared(bool aValue);

    TqxParams& Params() { return sdParams; }
    // Writing Params assigns the values of aValue's namesakes.
    void SetParams(const TqxParams& aValue) { sdParams.AssignValues(aValue); }
    TqxParam& ParamByName(std::u16string_view aName) { return sdParams.ParamByName(aName); }
    int ParamCount() const { return sdParams.Count(); }
    int32_t RowsAffected() const { return sdRowsAffected; }
    int32_t RecordsRead() const { return sdRecordsRead; }
    bool RequestLive() const { return sdRequestLive; }
    void SetRequestLive(bool aValue);
    bool ReadOnly() const { return sdReadOnly; }
    void SetReadOnly(bool aValue) { sdReadOnly = aValue; }
    // The statement's log lines of the last run.
    const std::vector<std::u16string>& Log() const { return sdLog; }
    // The master data source whose fields feed the unbound parameters; a
    // source that already depends on this data set raises "Circular data
    // link with data source [%s]".
    TqxDataSource* DataSource() const { return sdDataLink->DataSource(); }
    void SetDataSource(TqxDataSource* aValue) { sdDataLink->SetDataSource(aValue); }
    TqxDataSource* GetDataSource() const override { return sdDataLink->DataSource(); }
    // Whether a form stores the parameter list as "ParamData": when there
    // are parameters, or when they differ from aAncestor's (the same
    // component of an inherited form, nullptr without one).
    bool ParamDataStored(const TqxStatementDataSet* aAncestor = nullptr) const;

    // ---- Provider support ----
    TqxParams* PSGetParams() { return &sdParams; }
    // Params becomes a copy of aParams (when it has any); then closes and
    // resets.
    void PSSetParams(const TqxParams& aParams) override;

protected:
    // The text to send and its kind.
    virtual void GetStatementText(std::u16string& aText, TqxStatementType& aType) = 0;
    // Runs the statement (Open, and the executions without a result).
    void OpenAbstractCursor() override;
    // Then unprepares a statement that was not prepared before the open.
    void ShutdownFromCursor() override;
    void CursorChanging() override;
    bool GetCanModify() override;
    TqxDatasetListKind dsListKind() const override { return dlkQuery; }
    // The run without opening: the data set must be closed; a cursor that
    // comes back is freed at once.
    void sdExecute();
    // Runs an open data set again with the master's values (controls
    // disabled), unless the master is closed or in set-key state.
    void sdRefreshParams();
    // Every unbound parameter takes the master's field of its name.
    void sdSetParamsFromMaster();

    TqxAbstractStatement* sdAbstractStatement = nullptr;
    int32_t sdRowsAffected = -1;
    int32_t sdRecordsRead = 0;
    TqxParams sdParams;
    bool sdRequestLive = false;
    bool sdReadOnly = false;
    bool sdCanModify = false;
    bool sdExecuted = false;
    bool sdWasPrepared = false;
    std::vector<std::u16string> sdLog;
    std::unique_ptr<TqxStatementDataSetDataLink> sdDataLink;

private:
    friend class TqxStatementDataSetDataLink;
    void sdFreeStatement();
    void sdResetCounters();
    void sdStatementText(std::u16string& aText, TqxStatementType& aType);
    void sdRun();
};

class TqxQuery : public TqxStatementDataSet {
    QX_CLASS(TqxQuery, TqxStatementDataSet)
public:
    explicit TqxQuery(TqxComponent_BCB* aOwner);

    // The SQL lines; assigning a different text unprepares and, with
    // ParamCheck, rebuilds Params (values kept by name).
    const std::vector<std::u16string>& SQL() const { return quSql; }
    void SetSQL(const std::vector<std::u16string>& aLines);
    void SetSQL(std::u16string_view aText);
    bool ParamCheck() const { return quParamCheck; }
    void SetParamCheck(bool aValue) { quParamCheck = aValue; }
    // The text as sent.
    const std::u16string& Text() const { return quText; }
    // Runs the statement without opening the data set.
    void ExecSQL() { sdExecute(); }

    // ---- Provider support ----
    // The layer's order, else the one the ORDER BY of the text gives
    // (nullptr when it orders by an expression or not at all).
    const TqxIndexDef* PSGetDefaultOrder() override;
    // The one table the text names, else empty.
    std::u16string PSGetTableName() override;
    // A non-empty text becomes the SQL text.
    void PSSetCommandText(std::u16string_view aText) override;

protected:
    void GetStatementText(std::u16string& aText, TqxStatementType& aType) override;

private:
    // The SQL lines, each followed by a line break.
    std::u16string quSqlText() const;

    std::u16string quText;
    bool quParamCheck = true;
    std::vector<std::u16string> quSql;
    // The definition PSGetDefaultOrder answered.
    std::unique_ptr<TqxIndexDef> quOrderIndex;
};
