// The server's statement: the frame every statement of the linked SQL engine
// runs in.
//
// The server does not parse SQL. Every statement a server database allocates
// comes from the SQL engine (TqxBaseSqlEngine::StatementAlloc) and derives
// from TqxServerStatement, which turns the contract's public operations into
// calls of four protected ones the SQL engine implements: the calling
// thread's deadline from the statement's Timeout, the session lock (another
// thread inside the session is refused at once with qxeIllegalReentry), the
// protected operation, whose code is the result, and the lock released, also
// when the protected operation raises (the exception then passes on: the
// protected operations are expected to answer codes). Exec also keeps the
// engine's statement counters.
// It lives with the engine contract so that the SQL engine, which sees only
// the contract, can derive from it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/sd/abstract/qxsdAbstractStatement.h"

class TqxServerStatement : public TqxAbstractStatement {
    QX_CLASS(TqxServerStatement, TqxAbstractStatement)
public:
    uint32_t Prepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                     TStream* aStream) override;
    // Not a direct execution any more (the database's direct execution flags
    // it again after allocating); the server engine hears of the run's
    // begin and end around ssExec (bseStatementRunBegin/End), also when it
    // raises.
    uint32_t Exec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream) override;
    uint32_t SetParams(TqxSqlParamList& aParams, TStream* aStream) override;
    uint32_t GetParams(TqxSqlParamList& aParams, TStream* aStream) override;

protected:
    TqxServerStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout);

    virtual uint32_t ssPrepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                               TStream* aStream) = 0;
    virtual uint32_t ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                            TStream* aStream) = 0;
    virtual uint32_t ssSetParams(TqxSqlParamList& aParams, TStream* aStream) = 0;
    // Fills piData of the output entries of aParams (see GetParams of the
    // contract).
    virtual uint32_t ssGetParams(TqxSqlParamList& aParams, TStream* aStream) = 0;

private:
    template <class Work>
    uint32_t ssFrame(Work&& aWork);
};
