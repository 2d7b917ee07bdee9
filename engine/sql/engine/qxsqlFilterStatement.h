// The statements behind SQL filters and CHECK constraints: the data
// dictionary's filter and validation engines make one per filter or
// constraint through the classes the SQL engine installs
// (SqlFilterStatementClass, qxInstallSqlCheckStatementClass).
//
// Both wrap the condition as "SELECT * FROM x WHERE " + text + ";", parse
// and compile it once, and evaluate the WHERE per record: the column names
// resolve to the fields of the record under test (the base classes'
// resolvers and getters), not to a table x. A filter passes a record only
// when the condition is true; a CHECK refuses it only when it is false, so
// an unknown (NULL) result passes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sd/keys/qxsdValidationEngine.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"

class TqxAbstractCursor;
class TqxSqlAbstractCursor;
class TqxSqlBlock;
class TqxSqlContext;
class TqxSqlServerDatabaseProxy;
class TTokenList;


class TqxSqlFilterStatement : public TqxBaseSqlFilterStatement {
    QX_CLASS(TqxSqlFilterStatement, TqxBaseSqlFilterStatement)
public:
    // Builds and binds the condition. The fields source's cursor, when it is
    // one of an SQL-capable database, gives the database proxy and the
    // literal locale; without one the columns resolve through the fields
    // source alone. A text that is not one stand-alone WHERE raises "The
    // statement \"%s\" cannot be used as a stand-alone SQL filter statement".
    TqxSqlFilterStatement(IqxFieldsSource* aFieldsSource, std::u16string_view aSqlText);
    ~TqxSqlFilterStatement() override;

protected:
    // True only when the condition is true for the buffer under test.
    bool Evaluate() override;

private:
    TqxAbstractCursor* sfsAbstractCursor = nullptr;
    std::unique_ptr<TqxSqlBlock> sfsRootNode;
    std::unique_ptr<TTokenList> sfsTokens;
    std::unique_ptr<TqxSqlContext> sfsLocalContext;
    std::u16string sfsWideQuery;
};

class TqxSqlCheckStatement : public TqxBaseSqlCheckStatement {
public:
    // aCursor: the cursor whose records are checked; its database must be
    // an SQL-capable one with a session.
    TqxSqlCheckStatement(TqxFieldsDescriptor* aFieldsDescriptor, std::u16string_view aSqlText,
                         TqxObject* aCursor, TqxFieldDescriptor* aFieldDescriptor);
    ~TqxSqlCheckStatement() override;

    // The installed class: a new statement.
    static std::unique_ptr<TqxBaseSqlCheckStatement> Make(TqxFieldsDescriptor* aFields,
                                                          TqxFieldDescriptor* aField,
                                                          TqxObject* aCursor,
                                                          std::u16string_view aSqlText);

    // With a cursor.
    bool CanReadBlobs() override;
    // The BLOB's content (aReadOrg: its committed content, for the old
    // record): a memo as text in the field's code page, a wide memo as
    // wide text, any other BLOB as bytes; NULL when empty or without a
    // cursor. A failing read raises EqxSqlCheckStatementException.
    TqxVariant GetBlobValue(TqxFieldDescriptor* aField, bool aReadOrg, int64_t aBlobNumber) override;
    // Updating when an old record is set, else inserting; false only when
    // the condition is false.
    bool Evaluate() override;

private:
    TqxSqlAbstractCursor* scsServerCursor = nullptr;
    std::unique_ptr<TqxSqlBlock> scsRootNode;
    std::unique_ptr<TTokenList> scsTokens;
    std::unique_ptr<TqxSqlContext> scsLocalContext;
    std::u16string scsWideQuery;
};
