/*
 * Binds a data set to a named routine of the SQL engine and reads the engine's lists of routines
 * and their arguments. The statement text is just the routine's name; its arguments come from meta
 * queries on the database, procedures first and functions second, and become entries in Params.
 * ExecStoredProc and OpenStoredProc share a helper that builds a temporary component in a fixed
 * order: database, name, argument list, values. Only then is it run or opened, because the values
 * need existing parameters to go into.
 */
#include "engine/db/qxdbStoredProc.h"

#include <exception>

#include "engine/db/qxdbBase.h"
#include "engine/db/qxdbConversion.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStringList.h"

TqxStoredProc::TqxStoredProc(TqxComponent_BCB* aOwner) : TqxStatementDataSet(aOwner) {}

void TqxStoredProc::SetStoredProcName(std::u16string_view aValue) {
    // Nothing is checked or cleared while loading, so parameters already in Params survive the
    // assignment.
    if (Loading()) {
        spStoredProcName = aValue;
        return;
    }
    CheckInactive();
    // The comparison is exact: "P_COUNT" over "p_count" counts as a new name and clears Params.
    if (aValue == spStoredProcName)
        return;
    spStoredProcName = aValue;
    Unprepare();
    sdParams.Clear();
    if (Designing()) {
        try {
            spLoadParams();
        } catch (const std::exception&) {
        }
    }
}

void TqxStoredProc::Prepare() {
    TqxStatementDataSet::Prepare();
    // A routine without arguments leaves the count at 0, so each Prepare of it asks the database
    // again.
    if (sdParams.Count() == 0)
        spLoadParams();
}

void TqxStoredProc::RefreshParam() {
    // spLoadParams only appends, so without this the old entries would stay in front of the new
    // ones.
    sdParams.Clear();
    spLoadParams();
}

void TqxStoredProc::spLoadParams() {
    TqxDatabase* database = Database();
    if (database == nullptr)
        throw EqxDatabaseError::qxcCreate(this, std::u16string_view(qxSDataSetCannotOpenDatabase));
    TqxSqlParamList list;
    database->GetStoredProcParams(spStoredProcName, list);
    // An empty list can mean an unknown procedure or one without arguments; both lead on to the
    // function query.
    if (list.empty())
        database->GetStoredFuncParams(spStoredProcName, list);
    // The kind is cast by number, so TqxParamKind and the engine's parameter types must keep
    // matching values.
    for (const TqxSqlParamDesc& entry : list)
        sdParams.CreateParam(TqxBaseVclFieldMapper::MapOrbelleToParamType(entry.piDataType),
                             entry.piParamName, static_cast<TqxParamKind>(entry.piParamType));
}

void TqxStoredProc::PSSetCommandText(std::u16string_view aText) {
    if (!aText.empty())
        SetStoredProcName(aText);
}

void TqxStoredProc::GetStatementText(std::u16string& aText, TqxStatementType& aType) {
    aText = spStoredProcName;
    aType = stStoredProcedure;
}

// ---- The database's stored routines ---------------------------------------------------------

namespace {

constexpr int kRoutineListBlockRead = 524288;

// The names in aColumn of every row of aQuery.
void qxRoutineNames(TqxDatabase& aDatabase, std::u16string_view aQuery, std::u16string_view aColumn,
                    TStringList* aList) {
    TqxOwnedComponent<TqxQuery> query =
        aDatabase.OpenQuery(aQuery, {}, kRoutineListBlockRead, false);
    if (!query->Active())
        return;
    // The field object is fetched once; it gives the current row's value as the query moves.
    TqxField* field = query->FieldByName(aColumn);
    for (query->First(); !query->Eof(); query->Next())
        aList->Add(field->AsString());
}

// One entry per argument row of aQuery (its parameter the routine's name);
// aPrefix names the columns ("PROCEDURE" or "FUNCTION").
void qxRoutineParams(TqxDatabase& aDatabase, std::u16string_view aQuery, std::u16string_view aName,
                     const std::u16string& aPrefix, TqxSqlParamList& aParams) {
    // Emptied before the query runs, so a lookup that fails leaves no entries of an earlier
    // routine behind.
    aParams.clear();
    // The name travels as a parameter value, so quotes in it cannot change the SQL text.
    const TqxParamValue values[] = {std::u16string(aName)};
    TqxOwnedComponent<TqxQuery> query = aDatabase.OpenQuery(aQuery, values, 0, false);
    if (!query->Active())
        return;
    TqxField* name = query->FieldByName(aPrefix + u"_ARGUMENT_NAME");
    TqxField* type = query->FieldByName(aPrefix + u"_ARGUMENT_TYPE");
    TqxField* kind = query->FieldByName(aPrefix + u"_ARGUMENT_KIND");
    for (query->First(); !query->Eof(); query->Next()) {
        TqxSqlParamDesc entry;
        entry.piParamName = name->AsString();
        entry.piDataType = qxFieldTypeFromSqlTypeName(type->AsString());
        entry.piParamType = qxParamTypeFromName(kind->AsString());
        aParams.push_back(std::move(entry));
    }
}

} // namespace

void TqxDatabase::GetStoredProcNames(TStringList* aList) {
    if (aList == nullptr)
        qxcRaiseCode(qxeInvalidParameter);
    CheckStarted();
    // The list is emptied only once both checks have passed.
    aList->Clear();
    qxRoutineNames(*this, u"SELECT * from #PROCEDURES", u"PROCEDURE_NAME", aList);
}

void TqxDatabase::GetStoredFuncNames(TStringList* aList) {
    if (aList == nullptr)
        qxcRaiseCode(qxeInvalidParameter);
    CheckStarted();
    aList->Clear();
    qxRoutineNames(*this, u"SELECT * from #FUNCTIONS", u"FUNCTION_NAME", aList);
}

void TqxDatabase::GetStoredProcParams(std::u16string_view aStoredProcName,
                                      TqxSqlParamList& aParams) {
    qxRoutineParams(*this, u"SELECT * FROM #PROCEDURE_ARGUMENTS WHERE PROCEDURE_NAME = :name",
                    aStoredProcName, u"PROCEDURE", aParams);
}

void TqxDatabase::GetStoredFuncParams(std::u16string_view aStoredFuncName,
                                      TqxSqlParamList& aParams) {
    qxRoutineParams(*this, u"SELECT * FROM #FUNCTION_ARGUMENTS WHERE FUNCTION_NAME = :name",
                    aStoredFuncName, u"FUNCTION", aParams);
}

namespace {

// A stored procedure of aDatabase with its parameters from the engine and
// aParams given to them as ExecQuery gives its values.
TqxOwnedComponent<TqxStoredProc> qxStoredProcWithValues(TqxDatabase& aDatabase,
                                                        std::u16string_view aName,
                                                        std::span<const TqxParamValue> aParams) {
    TqxOwnedComponent<TqxStoredProc> proc(new TqxStoredProc(nullptr));
    proc->SetDatabase(&aDatabase);
    proc->SetStoredProcName(aName);
    // Loaded here and not left to Prepare, because SetValues needs the parameters to be there
    // already.
    proc->RefreshParam();
    proc->Params().SetValues(aParams);
    return proc;
}

} // namespace

std::vector<TqxVariant> TqxDatabase::ExecStoredProc(std::u16string_view aStoredProcName,
                                                    std::span<const TqxParamValue> aParams) {
    TqxOwnedComponent<TqxStoredProc> proc = qxStoredProcWithValues(*this, aStoredProcName, aParams);
    proc->ExecProc();
    // The outputs are collected while the component still exists; it is freed on return.
    return proc->Params().OutputValues();
}

TqxOwnedComponent<TqxStoredProc> TqxDatabase::OpenStoredProc(std::u16string_view aStoredProcName,
                                                             std::span<const TqxParamValue> aParams,
                                                             int aBlockReadSize) {
    TqxOwnedComponent<TqxStoredProc> proc = qxStoredProcWithValues(*this, aStoredProcName, aParams);
    // Set while the data set is closed, so the opening already uses it. If Open throws, proc frees
    // the component.
    proc->SetBlockReadSize(aBlockReadSize);
    proc->Open();
    return proc;
}
