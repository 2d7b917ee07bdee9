#include "engine/sd/abstract/qxsrServerStatement.h"

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"

TqxServerStatement::TqxServerStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TqxAbstractStatement(aDatabase, aTimeout) {}

template <class Work>
uint32_t TqxServerStatement::ssFrame(Work&& aWork) {
    TimeoutSet(Timeout(), false);
    // The session lock through the statement's own reference, as a cursor's
    // reads use it, instead of a counted reference taken and given back for
    // every call (a prepared statement run for each row sets its parameters
    // and runs): no operation of a statement frees the statement, and a
    // permanently failed session whose clean-up frees it when the lock is
    // left keeps the lock alive itself until it is left.
    return atoRunHolding(atoLock.Get(), aWork);
}

uint32_t TqxServerStatement::Prepare(TqxStatementType aStatementType,
                                     std::u16string_view aQueryText, TStream* aStream) {
    return ssFrame([&] { return ssPrepare(aStatementType, aQueryText, aStream); });
}

uint32_t TqxServerStatement::Exec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                                  TStream* aStream) {
    return ssFrame([&] {
        asExecDirectSet(false);
        TqxBaseServerEngine* engine = asoGetServerEngine();
        if (engine == nullptr)
            return ssExec(aCursor, aOpenMode, aStream);
        engine->bseStatementRunBegin();
        uint32_t result;
        try {
            result = ssExec(aCursor, aOpenMode, aStream);
        } catch (...) {
            engine->bseStatementRunEnd(false);
            throw;
        }
        engine->bseStatementRunEnd(true);
        return result;
    });
}

uint32_t TqxServerStatement::SetParams(TqxSqlParamList& aParams, TStream* aStream) {
    return ssFrame([&] { return ssSetParams(aParams, aStream); });
}

uint32_t TqxServerStatement::GetParams(TqxSqlParamList& aParams, TStream* aStream) {
    return ssFrame([&] { return ssGetParams(aParams, aStream); });
}
