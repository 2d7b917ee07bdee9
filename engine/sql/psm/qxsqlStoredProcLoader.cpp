// The stored procedures a prepared statement of the stored-procedure kind
// runs: the procedure of the name is loaded from the database's stored code
// and run with the client's parameter values, which its OUT and INOUT
// parameters change in place.
#include "engine/sql/psm/qxsqlStoredProcLoader.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/front/qxsqlDatabaseProxy.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/front/qxsqlVariantList.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"

namespace {

// Lets the SQL engine run a procedure of the stored code by its name.
// qxSqlRegisterStoredProcLoader hands loadStoredProc to the engine; loadStoredProc finds the
// CREATE PROCEDURE node through a resolver hub and gives it to a TqxPsmStoredProc, which owns it
// from then on. A run copies the parameter values into a typed list, executes the body on that
// list and copies the values back over the caller's.
class TqxPsmStoredProc final : public IqxSqlStoredProc {
public:
    explicit TqxPsmStoredProc(std::unique_ptr<TqxSqlCREATEPROC> aProcedure)
        : procedure_(std::move(aProcedure)) {}

    std::u16string Name() const override { return procedure_->GetProcNameStr(); }
    int32_t ParamCount() const override { return procedure_->GetProcParmCount(); }
    std::u16string ParamName(int32_t aIndex) const override {
        return procedure_->GetParm(aIndex)->FNameStr;
    }
    void SetDatabase(TqxSqlDatabaseProxy* aProxy) override { procedure_->SetDatabase(aProxy); }
    int32_t ExecuteBody(TqxSqlContext* aContext, std::vector<TqxVariant>& aParams,
                        bool& aLiveResult, TqxAbstractCursor*& aCursor, int32_t& aRecordsRead,
                        int32_t& aRowsAffected) override {
        // Every run binds the body afresh.
        procedure_->Unbind();
        // The list is sized by the values passed in, not by ParamCount(), and both loops pair list
        // and vector by position.
        const int32_t count = int32_t(aParams.size());
        IqxTypedVariantListRef values = qxCreateTypedVariantList(count);
        for (int32_t i = 0; i < count; ++i)
            values->SetValue(i, aParams[size_t(i)], nullptr);
        const int32_t result = procedure_->ExecuteBody(aContext, values.Get(), aLiveResult,
                                                       aCursor, aRecordsRead, aRowsAffected);
        // Every position is read back, IN parameters included, whatever the result code is. An
        // exception from the body skips this loop.
        for (int32_t i = 0; i < count; ++i) {
            TqxVariant value = TqxVariant::Null();
            const TqxLocaleDescriptor* locale = nullptr;
            values->GetValue(i, locale, value);
            aParams[size_t(i)] = value;
        }
        return result;
    }

private:
    std::unique_ptr<TqxSqlCREATEPROC> procedure_;
};

std::unique_ptr<IqxSqlStoredProc> loadStoredProc(TqxSqlDatabaseProxy* aProxy,
                                                 std::u16string_view aName) {
    // The hub of the database's own dictionary takes precedence; the server-wide one serves when
    // the proxy, its dictionary or that dictionary's hub is null.
    TqxBaseResolverHub* hub = qxServerWideResolverHub();
    if (aProxy && aProxy->FPsmDictionary && aProxy->FPsmDictionary->fFunctionResolverHub)
        hub = aProxy->FPsmDictionary->fFunctionResolverHub;
    TqxSqlCREATE* node = hub->LoadProcedure(aProxy, aName, false);
    auto* procedure = dynamic_cast<TqxSqlCREATEPROC*>(node);
    // The cast gives null both for a name that was not found and for a node of another kind. Such
    // a node is still owned here and has to be freed before the throw; with no node at all, the
    // delete does nothing.
    if (!procedure) {
        // A stored function of that name is no procedure.
        if (auto* function = dynamic_cast<TqxSqlAbstractFunc*>(node))
            TqxSqlAbstractFunc::Release(function);
        else
            delete node;
        throw EqxInternalSQLException(qxFormat("A stored procedure with the name %s does not exist",
                                               qxUtf16ToUtf8(aName).c_str()));
    }
    return std::make_unique<TqxPsmStoredProc>(std::unique_ptr<TqxSqlCREATEPROC>(procedure));
}

} // namespace

void qxSqlRegisterStoredProcLoader() {
    qxSqlSetStoredProcLoader(loadStoredProc);
}
