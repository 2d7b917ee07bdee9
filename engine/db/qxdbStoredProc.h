// The stored procedure: a statement data set that calls a stored procedure
// (or stored function) of the SQL engine by name.
//
// Its parameters come from the engine: RefreshParam, and Prepare when Params
// is empty, load the procedure's argument list (the function's when the
// database knows no procedure of that name).
#pragma once

#include <string>
#include <string_view>

#include "engine/db/qxdbStatementDataSet.h"

class TqxStoredProc : public TqxStatementDataSet {
    QX_CLASS(TqxStoredProc, TqxStatementDataSet)
public:
    explicit TqxStoredProc(TqxComponent_BCB* aOwner);

    const std::u16string& StoredProcName() const { return spStoredProcName; }
    // The data set must be closed (not while read from a form, when the name
    // is only stored); a different name unprepares and clears Params, and at
    // design time loads the new parameters (errors ignored).
    void SetStoredProcName(std::u16string_view aValue);
    // Prepares; then, when Params is empty, loads the parameters.
    void Prepare() override;
    // Params becomes the procedure's parameter list.
    void RefreshParam();
    // Runs the procedure without opening the data set.
    void ExecProc() { sdExecute(); }

    // ---- Provider support ----
    // A non-empty text becomes StoredProcName.
    void PSSetCommandText(std::u16string_view aText) override;

protected:
    void GetStatementText(std::u16string& aText, TqxStatementType& aType) override;

private:
    void spLoadParams();

    std::u16string spStoredProcName;
};
