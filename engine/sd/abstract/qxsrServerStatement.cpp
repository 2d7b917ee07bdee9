#include "engine/sd/abstract/qxsrServerStatement.h"

#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"

TqxServerStatement::TqxServerStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TqxAbstractStatement(aDatabase, aTimeout) {}

template <class Work>
uint32_t TqxServerStatement::ssFrame(Work&& aWork) {
    TimeoutSet(Timeout(), false);
    return atoRunUnderLock(aWork);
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
