// The nodes of the other definition statements: CREATE, ALTER and DROP
// ALIAS, USE, ALTER SYSTEMPASSWORD, DROP ROUTINE (PROCEDURE, FUNCTION),
// DROP TRIGGER, CREATE and DROP ASSEMBLY, CREATE and DROP VIEW.
//
// As with the table definitions (qxsqlTableDef.h) the nodes are built,
// printed, copied, compared and streamed here; they run in
// qxsqlObjectDefRun.cpp (the views in qxsqlViewRun.cpp). USE sets the
// database proxy's default database already while it is bound, so that the
// statements after it bind their names against that database; a script
// whose preparation or run fails puts the default database back
// (qxsqlStatement.cpp).
//
// Stream bodies (after the node header):
//   TqxSqlCREATEALIAS      alias name, path (LString each), ENFORCE (Bool)
//   TqxSqlALTERALIAS       alias name, new name, path (LString each),
//                          ENFORCE (Bool)
//   TqxSqlDROPALIAS        alias name (LString)
//   TqxSqlUseAlias         alias name (LString)
//   TqxSqlAlterSystemPassword   never written (SaveToStream raises)
//   TqxSqlDROPTRIGGER      trigger name, database name as read (LString
//                          each), IF EXISTS (Bool)
//   TqxSqlDROPROUTINE      database name as read, routine name (LString
//                          each), IF EXISTS, restrict (Bool each); the kind
//                          is not written: a routine read back is any kind
//   TqxsqlCREATEASSEMBLY   type, name, path (WString each)
//   TqxsqlDROPASSEMBLY     name (WString); IF EXISTS is not written
//   TqxSqlCREATEVIEW       view name, database name as read (LString
//                          each), column list (NodeOpt), query (Node),
//                          description (WString); the source text is kept
//                          beside the node, not in it
//   TqxSqlDROPVIEW         view name, database name as read (LString each),
//                          IF EXISTS (Bool)
// ALTER SYSTEMPASSWORD is not registered with the stream (a routine that
// holds one cannot be stored); USE is, for a procedure may run it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/ddl/qxsqlTableDef.h"

class TqxBaseSqlFunctionResolver;
class TqxSqlTableExp;

enum TqxSqlRoutineType : uint8_t { rtAny, rtProcedure, rtFunction };

// The name of a stored procedure's node, empty for any other node: DROP
// ROUTINE asks it of its parents. The procedural library registers it.
using TqxSqlRoutineNameHook = std::u16string (*)(const TqxSqlNode* aNode);
void qxSqlSetRoutineNameHook(TqxSqlRoutineNameHook aHook);

// CREATE ALIAS name FROM ('path' [ENFORCE] / MEMORY).
class TqxSqlCREATEALIAS : public TqxSqlPlainStatement<TqxSqlRootNode> {
    QX_CLASS(TqxSqlCREATEALIAS, TqxSqlRootNode)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetAliasNameStr() const { return qxSqlGetName(FAliasName, FAliasNameStr); }
    std::u16string GetAliasPathStr() const { return qxSqlGetName(FAliasPath, FAliasPathStr); }

    void Assign(const TqxSqlNode& Source) override;
    // Names and path equal ignoring case, the same ENFORCE.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // The session's AliasAdd (FROM MEMORY: a new in-memory path); its code.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    const TTokenRecord* FAliasName = nullptr;
    std::u16string FAliasNameStr;
    const TTokenRecord* FAliasPath = nullptr;
    std::u16string FAliasPathStr;
    bool FEnforce = false;
    bool FInMemory = false;
};

// ALTER ALIAS name SET ((PATH TO ('path' [ENFORCE] / MEMORY)) / (NAME TO
// name)); PATH TO MEMORY leaves neither a path nor a new name.
class TqxSqlALTERALIAS : public TqxSqlPlainStatement<TqxSqlRootNode> {
    QX_CLASS(TqxSqlALTERALIAS, TqxSqlRootNode)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetAliasNameStr() const { return qxSqlGetName(FAliasName, FAliasNameStr); }
    std::u16string GetAliasNewNameStr() const {
        return qxSqlGetName(FAliasNewName, FAliasNewNameStr);
    }
    std::u16string GetAliasPathStr() const { return qxSqlGetName(FAliasPath, FAliasPathStr); }

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // The session's AliasModify, the path kept without SET PATH TO; its code.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    const TTokenRecord* FAliasName = nullptr;
    std::u16string FAliasNameStr;
    const TTokenRecord* FAliasNewName = nullptr;
    std::u16string FAliasNewNameStr;
    const TTokenRecord* FAliasPath = nullptr;
    std::u16string FAliasPathStr;
    bool FEnforce = false;
};

// DROP ALIAS [IF EXISTS] name.
class TqxSqlDROPALIAS : public TqxSqlPlainStatement<TqxSqlRootNode> {
    QX_CLASS(TqxSqlDROPALIAS, TqxSqlRootNode)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetAliasNameStr() const { return qxSqlGetName(FAliasName, FAliasNameStr); }

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // The session's AliasDelete; with IF EXISTS an unknown alias is no fault.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    bool fCheckExists = false;
    const TTokenRecord* FAliasName = nullptr;
    std::u16string FAliasNameStr;
};

// USE (name / DEFAULT_ALIAS).
class TqxSqlUseAlias : public TqxSqlPlainStatement<TqxSqlRootNode> {
    QX_CLASS(TqxSqlUseAlias, TqxSqlRootNode)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    // Empty for DEFAULT_ALIAS.
    std::u16string GetAliasNameStr() const { return qxSqlGetName(FAlias, fAliasNameStr); }

    void Assign(const TqxSqlNode& Source) override;
    // Never equal to any node.
    bool Equals(const TqxSqlNode*) const override { return false; }
    // Empty.
    std::u16string ToString() const override { return {}; }
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The database proxy's default database becomes the alias.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    // The same as Bind; 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    std::u16string fAliasNameStr;
    const TTokenRecord* FAlias = nullptr;
};

// ALTER SYSTEMPASSWORD TO 'password' [ENCRYPTION [ENGINE] 'engine'].
class TqxSqlAlterSystemPassword : public TqxSqlPlainStatement<TqxSqlRootNode> {
    QX_CLASS(TqxSqlAlterSystemPassword, TqxSqlRootNode)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    // Copies nothing.
    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode*) const override { return false; }
    std::u16string ToString() const override { return {}; }
    void LoadFromStream(TqxSqlPSMReader&) override {}
    // Raises "ALTER SYSTEMPASSWORD cannot be stored in a compiled
    // statement": no reader could make the node again, so a routine that
    // holds one is refused instead of stored unreadable.
    void SaveToStream(TqxSqlPSMWriter&) const override;
    // Re-keys the database's stored-code tables; nothing without a password.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    const TTokenRecord* FSystemPassword = nullptr;
    const TTokenRecord* FEncryptionEngine = nullptr;
};

// DROP TRIGGER [IF EXISTS] [database.]name.
class TqxSqlDROPTRIGGER : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxSqlDROPTRIGGER, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetTriggerNameStr() const { return qxSqlGetName(FTriggerName, FTriggerNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // Drops the stored trigger while its table (when it exists) is held
    // exclusively; "Unknown trigger:%s" unless IF EXISTS.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    const TTokenRecord* FTriggerName = nullptr;
    std::u16string FTriggerNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    bool FCheckExists = false;
};

// DROP (ROUTINE / PROCEDURE / FUNCTION) [IF EXISTS] [database.]name
// [RESTRICT] [NORESTRICT].
class TqxSqlDROPROUTINE : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxSqlDROPROUTINE, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetRoutineNameStr() const { return qxSqlGetName(FRoutineName, FRoutineNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "DROP ROUTINE " whatever the kind.
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // Drops the stored routine of the kind after the dependency checks
    // (unless NORESTRICT); the not-found texts unless IF EXISTS.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    const TTokenRecord* FRoutineName = nullptr;
    std::u16string FRoutineNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    bool FCheckExists = false;
    bool FRestrict = true;
    TqxSqlRoutineType FRoutineType = rtAny;
};

// CREATE [SCRIPT / NET] ASSEMBLY name [AUTHORIZATION owner] FROM 'path'.
class TqxsqlCREATEASSEMBLY : public TqxSqlPlainStatement<TqxSqlCREATE> {
    QX_CLASS(TqxsqlCREATEASSEMBLY, TqxSqlCREATE)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetAssemblyNameStr() const {
        return qxSqlGetName(fAssemblyName, FAssemblyNameStr);
    }
    std::u16string GetAssemblyPathStr() const {
        return qxSqlGetName(fAssemblyPath, fAssemblyPathStr);
    }

    // Type, name and path.
    void Assign(const TqxSqlNode& Source) override;
    // The same name, exactly.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // A name the process-wide hub has is refused; every type is refused,
    // for no resolver class of an assembly type exists.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    // "SCRIPT", "NET" or empty.
    std::u16string fAssemblyType;
    std::u16string fAssemblyPathStr;
    std::u16string FAssemblyNameStr;
    const TTokenRecord* fAssemblyName = nullptr;
    const TTokenRecord* fAssemblyPath = nullptr;
    bool fNameExists = false;
};

// DROP ASSEMBLY [IF EXISTS] name.
class TqxsqlDROPASSEMBLY : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxsqlDROPASSEMBLY, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetAssemblyNameStr() const {
        return qxSqlGetName(fAssemblyName, FAssemblyNameStr);
    }

    // The name alone.
    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // Frees the resolver of the process-wide hub of that name; one that
    // cannot be removed ("InternalStorage") is refused.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    std::u16string FAssemblyNameStr;
    const TTokenRecord* fAssemblyName = nullptr;
    TqxBaseSqlFunctionResolver* fResolver = nullptr;
    bool fCheckExists = false;
};

// CREATE VIEW [database.]name [(columns)] [DESCRIPTION 'text'] AS query.
class TqxSqlCREATEVIEW : public TqxSqlRootNode {
    QX_CLASS(TqxSqlCREATEVIEW, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlCREATEVIEW() override;

    std::u16string GetViewNameStr() const { return qxSqlGetName(FViewName, FViewNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }
    std::u16string GetDescriptionStr() const {
        return qxSqlGetDescription(FDescription, FDescriptionStr);
    }
    void SetColumnList(TqxSqlNodeList* aValue);
    void SetTableExp(TqxSqlTableExp* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Names equal ignoring case, identical column lists and queries.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node only.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // A query that cannot be stored (a TOP start that is no literal, say)
    // raises its writer's error.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    int32_t GetParameterCount() override { return 0; }
    void Bind(bool, TqxSqlContext*) override {}
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    // The query's.
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    // TqxSqlInsertItem each; nullptr without a list.
    TqxSqlNodeList* FColumnList = nullptr;
    std::u16string FSource;
    TqxSqlTableExp* FTableExp = nullptr;
    const TTokenRecord* FViewName = nullptr;
    std::u16string FViewNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    const TTokenRecord* FDescription = nullptr;
    std::u16string FDescriptionStr;
};

// DROP VIEW [IF EXISTS] [database.]name [RESTRICT].
class TqxSqlDROPVIEW : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxSqlDROPVIEW, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetViewNameStr() const { return qxSqlGetName(FViewName, FViewNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool IsDDLStatement() override { return true; }
    // Refuses while a stored trigger, function, procedure, view or a
    // table's constraint refers to the view (qxsqlViewRun.cpp).
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    bool FCheckExists = false;
    const TTokenRecord* FViewName = nullptr;
    std::u16string FViewNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
};

// ---- Stored views (qxsqlViewRun.cpp) ----------------------------------------------------------

class TqxSqlBlock;
class TqxSqlServerDatabaseProxy;
class TqxSqlServerTableProxy;
class TqxSqlTableRef;

// Stores aNode as the view aViewName of the database's stored-code
// dictionary; a node that cannot be written leaves no row.
void qxSqlStoreView(TqxSqlServerDatabaseProxy* aDatabase, std::u16string_view aViewName,
                    std::u16string_view aDescription, TqxSqlCREATEVIEW& aNode,
                    std::u16string_view aSource);
// The rows of the stored view aViewName in a new table proxy owned by aItem
// (its columns renamed by the view's column list); nullptr when the
// database has no such view. With aBlock the view's text goes to its
// verbose log. Views opened within views nest to a fixed depth.
TqxSqlServerTableProxy* qxSqlOpenView(TqxSqlTableRef* aItem, TqxSqlBlock* aBlock,
                                      TqxSqlContext* Context, std::u16string_view aViewName,
                                      TqxSqlServerDatabaseProxy* aDatabase);
// Puts qxSqlOpenView behind the FROM item's view hook.
void qxSqlRegisterViewOpening();
