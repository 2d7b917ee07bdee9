// The definitions of stored routines: CREATE FUNCTION, CREATE PROCEDURE and
// the RETURN statement of a function's body.
//
// A routine is stored as its own CREATE node in the database's stored-code
// dictionary and read back for every call; the node read back is the
// routine a call runs. The nodes are built, copied, compared, printed and
// streamed here; executing a CREATE checks the routine and stores it
// (qxsqlRoutineDefRun.cpp); calls run the node read back
// (qxsqlRoutineRun.cpp).
//
// Every call runs in a context of its own whose locals are the routine's
// parameters, the locals its DECLARE statements make anywhere in the body
// and, for a function, the result local "$$RESULT$$"; the caller's default
// database is restored at its end, also when it fails. Calls nest at most
// qxSqlMaxRoutineCallDepth deep on a thread, so that a routine that calls
// itself without end fails instead of overflowing the stack.
//
// Stream bodies (after the node header; Int, Bool, LString, WString, Node
// and NodeOpt as in qxsqlPSMStream.h):
//   TqxSqlCREATEFUNC (version 1)   version number 40005 (Int, read into
//       StreamVersion), name (LString), description (WString), parameter
//       count, then per parameter name (LString), type, size, decimals
//       (Int each), character set, collation (LString each), locale, code
//       page (Int each); result type, size, decimals (Int each); the block,
//       the value expression, the SELECT (NodeOpt each); source (WString);
//       NULL behaviour, SQL access (Int each), deterministic (Bool). Not
//       written: RETURNS TABLE, LANGUAGE CLR, the result's character set,
//       code page, collation and locale, the database name and the
//       parameters' defaults (read back as IN without default).
//   TqxSqlCREATEPROC (version 2)   version number 40005 (Int); from
//       version 2 the locale id of the default string-literal locale (Int,
//       0 for none); name (LString), description (WString), parameter
//       count, then per parameter name (LString), type, size, decimals,
//       mode (Int each), character set, collation (LString each), locale,
//       code page (Int each); the body block (Node); source (WString); NULL
//       behaviour, SQL access (Int each).
//   TqxSqlRETURN (version 1)   kind (Int): 0 and the value expression
//       (Node), 1 and the SELECT (Node), 2 for a bare RETURN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlAbstractFunc.h"

class IqxTypedVariantList;
class TqxLocaleDescriptor;
class TqxSqlCondExp;
class TqxSqlSELECT;
class TqxSqlStatementBlock;
class TStringList;

enum TqxSqlNullBehavior : uint8_t { nbNone, nbNullOnNull, nbCalledWithNulls };
enum TqxSqlAccessIndicator : uint8_t { saNoSQL, saContainsSQL, saReadsData, saModifiesData };

// The characteristic clauses of a routine; a routine that names none has
// the start values.
struct TqxSqlRoutineCharacteristics {
    TqxSqlNullBehavior NullBehavior = nbNone;
    TqxSqlAccessIndicator SqlAccess = saContainsSQL;
    bool IsCLR = false;
    bool IsDeterministic = false;
};

// The version number written into the stored routines and triggers.
inline constexpr int32_t qxSqlRoutineStreamVersion = 40005;
// How deep routine calls may nest on one thread.
inline constexpr int32_t qxSqlMaxRoutineCallDepth = 32;
// The name of a function's result local.
inline constexpr char16_t qxSqlResultLocal[] = u"$$RESULT$$";

// The values of a routine parameter as the parser gives them.
struct TqxSqlParamValues {
    std::u16string Name;
    TqxFieldType FieldType = qxtInt32;
    int32_t Size = 0;
    int32_t Decimals = 0;
    std::u16string CharacterSet;
    int32_t CodePage = 0;
    std::u16string CollationName;
    int32_t Locale = 0;
};

// CREATE FUNCTION [database.]name (parameters) RETURNS (type / TABLE)
// characteristics [DESCRIPTION 'text'] [AS] body.
class TqxSqlCREATEFUNC : public TqxSqlAbstractFunc {
    QX_CLASS(TqxSqlCREATEFUNC, TqxSqlAbstractFunc)
public:
    explicit TqxSqlCREATEFUNC(TqxSqlNode* AParent);
    ~TqxSqlCREATEFUNC() override;

    std::u16string GetDatabaseNameStr() const;
    void SetBlock(TqxSqlStatementBlock* aValue);
    void SetValueExp(TqxSqlCondExp* aValue);
    void SetSelect(TqxSqlSELECT* aValue);

    // Appends an IN parameter; a name already in the list (ignoring case)
    // raises EqxInternalSQLException "Duplicate name in parameter
    // list:\"%s\" %s" with the location of the function's name.
    void AddParam(const TqxSqlParamValues& aValues, std::unique_ptr<TqxSqlLiteral> aDefault,
                  TqxSqlDefaultType aDefaultType);
    // Whether the function returns a table: with a block body, whether at
    // least one RETURN was met and every RETURN returns a query; else
    // whether the body is a query.
    bool ReturnsTable();

    int32_t GetArgCount() override { return GetParmCount(); }
    bool IsDeterministic() override { return FCharacteristics.IsDeterministic; }
    // A call in an expression: the value of "$$RESULT$$" after the block,
    // the value expression's, or for a query the text
    // "$$ENCAPSULATED$$CURSOR" and the result cursor's handle as eight
    // upper-case hexadecimal digits. A NULL argument to a function that
    // returns NULL on NULL input gives NULL without running the body; a
    // block that answers a code raises it.
    void GetValue(IqxTypedVariantList* aArgs, TqxSqlFieldRef* aOwner, TqxVariant& aResult,
                  TqxSqlContext* Context) override;
    // A call as a statement (without CALL): the block's code with its
    // result cursor, the value expression's value as the code, or the
    // query's cursor.
    int32_t ExecuteBody(TqxSqlContext* Context, IqxTypedVariantList* aArgs, bool& aLiveResult,
                        TqxAbstractCursor*& aCursor, int32_t& RecordsRead, int32_t& RowsAffected);
    // A call as a FROM item: the cursor the block or the query hands back
    // as a new read-only table proxy, which the caller takes over (it is
    // forgotten here when freed). A value-expression function raises
    // "Invalid function call".
    TqxSqlTableProxy* GetResultTable(TqxSqlContext* Context, IqxTypedVariantList* aArgs) override;
    // The routine's locals, made by the first call.
    TStringList& Locals();
    bool IsStoredSqlFunction() override { return true; }
    bool ModifiesSqlData() override { return FCharacteristics.SqlAccess == saModifiesData; }
    bool ReturnsTableOrQuery() override { return ReturnsTable(); }

    // Name, database name, result type, size and decimals, RETURNS TABLE,
    // the body, the parameters, source and characteristics.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Class, names and database names ignoring case, RETURNS TABLE, the
    // bodies and the parameters.
    bool Equals(const TqxSqlNode* ANode) const override;
    // "TqxSqlCREATEFUNC.ToString - not impl".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The body is not bound with the CREATE statement.
    void Bind(bool, TqxSqlContext*) override {}
    // Checks the definition and stores the node in the database's stored
    // code; 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    // The body's: a table it reads or a routine it calls.
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override;
    void Unbind() override;

    // Exactly one of the three is set, none for an EXTERNAL body.
    TqxSqlCondExp* FValueExp = nullptr;
    TqxSqlStatementBlock* FBlock = nullptr;
    // The routine's locals, made by its first call.
    std::unique_ptr<TStringList> FLocals;
    int32_t StreamVersion = 0;
    // The result local "$$RESULT$$", made with the locals.
    std::unique_ptr<TqxSqlParmDef> FResultDef;
    bool FIsTableFunction = false;
    std::u16string FSource;
    TqxSqlSELECT* FSelect = nullptr;
    // The last result of a call as a FROM item, owned while its owner is
    // this node.
    TqxSqlTableProxy* FResultTable = nullptr;
    TqxSqlRoutineCharacteristics FCharacteristics;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;

private:
    // Forgets FResultTable (freeing it while this node owns it).
    void ForgetResultTable() noexcept;
};

// CREATE PROCEDURE [database.]name ([IN / OUT / INOUT] name type, ...)
// characteristics [DESCRIPTION 'text'] [AS] body. Not callable from an
// expression; Assign, Clone and Equals raise "Method not implemented:".
class TqxSqlCREATEPROC : public TqxSqlCREATE {
    QX_CLASS(TqxSqlCREATEPROC, TqxSqlCREATE)
public:
    explicit TqxSqlCREATEPROC(TqxSqlNode* AParent);
    ~TqxSqlCREATEPROC() override;

    std::u16string GetProcNameStr() const;
    std::u16string GetDatabaseNameStr() const;
    std::u16string GetDescriptionStr() const;
    int32_t GetProcParmCount() const { return int32_t(FParmList.size()); }
    // EListError outside the list.
    TqxSqlParmDef* GetParm(int32_t aIndex) const;
    void SetBlock(TqxSqlStatementBlock* aValue);
    // The node's database and its block's (every statement's).
    void SetDatabase(TqxSqlDatabaseProxy* aValue);

    // Runs the procedure with the argument values (one per parameter, in
    // declaration order, or none): the block's code. The final values of
    // the OUT and INOUT parameters go back into aArgs, also after a code,
    // not after an exception.
    int32_t ExecuteBody(TqxSqlContext* Context, IqxTypedVariantList* aArgs, bool& aLiveResult,
                        TqxAbstractCursor*& aCursor, int32_t& RecordsRead, int32_t& RowsAffected);
    // The routine's locals, made by the first call.
    TStringList& Locals();

    // Appends a parameter of aMode; the duplicate check of CREATE FUNCTION
    // with the procedure name's location.
    void AddParam(const TqxSqlParamValues& aValues, std::unique_ptr<TqxSqlLiteral> aDefault,
                  TqxSqlDefaultType aDefaultType, TqxSqlParmMode aMode);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "CREATE PROCEDURE " name "(" the parameter names run together ") AS "
    // and the block's text.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    int32_t GetStreamVersion() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    // Checks the definition and stores the node in the database's stored
    // code, with the context's default string-literal locale; 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    // The body, then each parameter's cursor query (none).
    bool Simplify() override;
    void Unbind() override;

    // Always a block: a single statement is wrapped into one.
    TqxSqlStatementBlock* FBlock = nullptr;
    const TTokenRecord* FDescription = nullptr;
    std::u16string FDescriptionStr;
    const TTokenRecord* FProcName = nullptr;
    std::u16string FProcNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    std::vector<std::unique_ptr<TqxSqlParmDef>> FParmList;
    int32_t StreamVersion = 0;
    std::unique_ptr<TStringList> FLocals;
    std::u16string FSource;
    TqxSqlRoutineCharacteristics FCharacteristics;
    // The default locale of string literals of the statement that created
    // the procedure (not owned, or ownedLocale_ when read back); nullptr
    // for none.
    const TqxLocaleDescriptor* FDefaultStringLocale = nullptr;

private:
    std::unique_ptr<TqxLocaleDescriptor> ownedLocale_;
};

// RETURN [value / query]: at most one of the two is set.
class TqxSqlRETURN : public TqxSqlRootNode {
    QX_CLASS(TqxSqlRETURN, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlRETURN() override;

    void SetSelect(TqxSqlSELECT* aValue);
    void SetCondExp(TqxSqlCondExp* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "RETURN" and the value's or the query's text.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // Routine bodies are never bound: "Method not implemented:TqxSqlRETURN.Bind"
    // is met by a RETURN outside any routine.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    // Refused inside TRY and in a procedure; stores the value into
    // "$$RESULT$$" or runs the query into the call's cursor, then ends the
    // body; 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlSELECT* FSelect = nullptr;
    TqxSqlCondExp* FCondExp = nullptr;
};
