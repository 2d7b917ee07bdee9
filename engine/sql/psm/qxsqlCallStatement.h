// The call of a stored routine as a statement: CALL [database.]name (args)
// runs a procedure; [database.]name (args) without CALL runs a function;
// TABLE (call) offers the call's result as a query primary. The node is
// built, printed and streamed here and run in qxsqlCallRun.cpp. Assign,
// Clone and Equals raise "Method not implemented:".
//
// The routine is loaded by the node's first execution and kept until the
// node is unbound. A routine may not need more data access than the
// routine the call stands in declares (a script allows everything).
//
// Stream body (version 1; Int, Bool, LString and Node as in
// qxsqlPSMStream.h): database name, routine name (LString each), argument
// count (Int), the argument expressions (Node each), without CALL (Bool).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlVariantList.h"

class TqxSqlAbstractFunc;
class TqxSqlCREATEPROC;
class TqxSqlExecParm;
class TqxSqlParmDef;
class TqxSqlSimpleExpression;

class TqxSqlExecStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlExecStatement, TqxSqlRootNode)
public:
    // Out of line: the members' types are complete only in the unit.
    explicit TqxSqlExecStatement(TqxSqlNode* AParent);
    // Frees the arguments, the loaded routines and an owned result table.
    ~TqxSqlExecStatement() override;

    std::u16string GetProcNameStr() const;
    std::u16string GetDatabaseNameStr() const;
    // Appends an argument (the node keeps the expression).
    void AddParm(TqxSqlSimpleExpression* aExpression);
    TqxSqlExecParm* GetParm(int32_t aIndex) const;
    int32_t ArgumentCount() const { return int32_t(FParmList.size()); }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "CALL " [database "."] name "(" the arguments joined by ", " ")", for
    // both forms.
    std::u16string ToString() const override;
    // The node, then each argument expression.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The procedure of the name, loaded and checked on first use ("A stored
    // procedure with the name %s does not exist", "Only proper stored
    // procedures may be invoked using the CALL construct", the data-access
    // text).
    TqxSqlCREATEPROC* TargetProcedure(TqxSqlContext* Context);
    // The function of the name through the database's resolver hub
    // ("Unknown function:\"%s\"", and for a stored one the data-access
    // text).
    TqxSqlAbstractFunc* TargetFunction(TqxSqlContext* Context);
    // The call's result as a table: run once, with a private live flag and
    // counters, and kept (HaveData) for every later question.
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context);

    void Bind(bool, TqxSqlContext*) override {}
    // CALL: the procedure runs with the argument values, then the OUT and
    // INOUT values go back into the arguments (a local, or a column the
    // parent chain resolves). Without CALL: a stored function runs as a
    // statement.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // An argument's, or the called name (ignoring case).
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override { return false; }
    // Every argument's; the loaded routines are freed.
    void Unbind() override;

    const TTokenRecord* FProcName = nullptr;
    std::u16string FProcNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    std::vector<std::unique_ptr<TqxSqlExecParm>> FParmList;
    // The routines loaded for this node; owned.
    TqxSqlCREATEPROC* FTargetProc = nullptr;
    TqxSqlAbstractFunc* FTargetFunc = nullptr;
    // The result as a table, for the table-source use; owned.
    TqxSqlTableProxy* FResultTable = nullptr;
    // Written without CALL: a function is called.
    bool FFunctionCall = false;
    bool HaveData = false;

private:
    void FreeTargets() noexcept;
    // The database the routine lives in.
    TqxSqlDatabaseProxy* CallDatabase(TqxSqlContext* Context);
    // The value list of the arguments for aParams (type-checked).
    IqxTypedVariantListRef ArgumentValues(TqxSqlContext* Context,
                                          const std::vector<TqxSqlParmDef*>& aParams);
    // The OUT and INOUT values back into the arguments.
    void CopyBack(TqxSqlContext* Context, const std::vector<TqxSqlParmDef*>& aParams,
                  IqxTypedVariantList& aValues);
};

// Registers the call's result table behind the query primary TABLE (call)
// (qxSqlSetCallResultHook).
void qxSqlRegisterCallResult();
