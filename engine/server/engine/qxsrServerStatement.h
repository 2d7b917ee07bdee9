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
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/sd/abstract/qxsdAbstractStatement.h"

class TqxServerEngine;

class TqxServerStatement : public TqxAbstractStatement {
    QX_CLASS(TqxServerStatement, TqxAbstractStatement)
public:
    uint32_t Prepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                     TStream* aStream) override;
    // Not a direct execution any more (the database's direct execution flags
    // it again after allocating); seExecutingStatements is raised around
    // ssExec (also when it raises), seExecutedStatements after it returned.
    uint32_t Exec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream) override;
    uint32_t SetParams(const TqxSqlParamList& aParams, TStream* aStream) override;
    uint32_t GetParams(TqxSqlParamList& aParams, TStream* aStream) override;

protected:
    TqxServerStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout);

    virtual uint32_t ssPrepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                               TStream* aStream) = 0;
    virtual uint32_t ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                            TStream* aStream) = 0;
    virtual uint32_t ssSetParams(const TqxSqlParamList& aParams, TStream* aStream) = 0;
    // Fills piData of the output entries of aParams (see GetParams of the
    // contract).
    virtual uint32_t ssGetParams(TqxSqlParamList& aParams, TStream* aStream) = 0;

private:
    // The statement's session's server engine (nullptr outside a server).
    TqxServerEngine* ssServerEngine() const;
    template <class Work>
    uint32_t ssFrame(Work&& aWork);
};
