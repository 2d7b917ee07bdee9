// Statements: SQL text or a stored procedure run against a database.
//
// A client allocates a statement from a database (StatementAlloc), prepares
// it, and then per run sets its parameters, executes it (getting a cursor on
// the result when there is one) and reads the output parameters back; a
// prepared statement may run again. The client frees it when done; the
// statements still allocated are freed with their database. Each operation
// writes its reply (messages, errors, the statement's log) into the caller's
// stream, in the SQL engine's layout, and answers an engine error code.
// StatementExecDirect of the database does it all in one call.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdTypes.h"

class TStream;
class TqxAbstractCursor;
class TqxAbstractDatabase;

class TqxAbstractStatement : public TqxAbstractTimeoutObject {
    QX_CLASS(TqxAbstractStatement, TqxAbstractTimeoutObject)
public:
    // Leaves the database's list.
    ~TqxAbstractStatement() override;

    TqxAbstractDatabase* Database() const { return asDatabase; }
    // Allocated by StatementExecDirect, which frees it again.
    bool ExecDirect() const { return asExecDirect; }

    // Compiles SQL text (stQuery) or binds the stored procedure of that name
    // (stStoredProcedure).
    virtual uint32_t Prepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                             TStream* aStream) = 0;
    // Runs the statement; a result comes as a cursor (nullptr otherwise),
    // opened for writing when asked (a live result).
    virtual uint32_t Exec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream) = 0;
    // The values of the statement's parameters; the statement may change
    // the entries in place (it names unnamed ones).
    virtual uint32_t SetParams(TqxSqlParamList& aParams, TStream* aStream) = 0;
    // The output values after a run: the caller passes the list it set (or
    // the statement's parameters, names and directions), the statement fills
    // piData of its qxptOutput, qxptInputOutput and qxptResult entries (an
    // empty piData is a null value) and writes its messages into the stream.
    virtual uint32_t GetParams(TqxSqlParamList& aParams, TStream* aStream) = 0;

    // Answers "<Statement>" (itself) and "<Database>" (its database).
    int32_t CreateInstanceFor(std::u16string_view aName, uint32_t aClassID, void* aOuter,
                              uint32_t aInterfaceID, void** aInterface) override;
    // Adds "Database".
    void DescribeTo(IqxSettingsWriter& aWriter) const override;

protected:
    // Shares the session lock and joins the database's statement list; its
    // options inherit from the database.
    TqxAbstractStatement(TqxAbstractDatabase* aDatabase, uint32_t aTimeout);
    TqxCountedObject asoCountedAs() const override { return coStatement; }
    void asExecDirectSet(bool aValue) { asExecDirect = aValue; }

private:
    friend class TqxAbstractDatabase;

    TqxAbstractDatabase* asDatabase;
    TqxAbstractStatement* asDatabasePrev = nullptr;
    TqxAbstractStatement* asDatabaseNext = nullptr;
    bool asExecDirect = false;
};
