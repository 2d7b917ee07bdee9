// The nodes of the table definitions: CREATE TABLE with its column
// definitions, table constraints and LIKE sources, CREATE INDEX with its
// segments, DROP INDEX, DROP TABLE and ALTER TABLE.
//
// The nodes are built, printed, copied, compared and streamed here; all of
// them, ALTER TABLE included, run in qxsqlTableDefRun.
//
// Names are held as a token and a text (qxSqlGetName): reading gives the
// token's unquoted text while a token is held, else the text; setting a
// different text drops the token. A database name that is empty reads as the
// database proxy's default database where a node says so. Descriptions are
// wide texts, the token being a string literal read without its quotes.
//
// Stream bodies (after the node header; Int, Bool, LString, WString, Node
// and NodeOpt as in qxsqlPSMStream.h):
//   TqxSqlTableElement     column (Node), CHECK (NodeOpt), compare flags
//                          (NodeOpt), type, size, decimals, default kind
//                          (Int each), the literal (Node, for a literal
//                          default only), description (WString), required
//                          (Bool), locale resolved (Int), collation
//                          (LString), code page resolved (Int), character
//                          set (LString), primary key, unique, references
//                          (Bool each), referenced table (LString),
//                          referenced column (NodeOpt), update and delete
//                          action (Int each), the constraint names of the
//                          primary key, unique, check and references
//                          (LString each), AUTOINC start and step (Int
//                          each, for an AUTOINC column only)
//   TqxSqlTableConstraint (version 2)   CHECK (NodeOpt), name (LString),
//                          column count and columns (Int, Node each),
//                          primary key, unique (Bool each), referenced table
//                          (LString); from version 2: referenced column
//                          count and columns, delete action, update action
//   TqxSqlCloneName        database qualifier, table name (LString each),
//                          the insertion index (Int)
//   TqxSqlCREATETABLE      table name (LString), block, grow and initial
//                          size (Int each), description (WString), storage
//                          engine, encryption engine, encryption key,
//                          default character set (LString each), default
//                          code page resolved (Int), default collation
//                          (LString), default locale resolved (Int), the
//                          query (NodeOpt), its column list (NodeOpt), WITH
//                          NO DATA (Bool), the column definitions, table
//                          constraints and LIKE sources (Int count, Node
//                          each); a statement with a database qualifier or
//                          default compare options is written as version 2
//                          and adds the database name (LString) and the
//                          compare options (NodeOpt), which version 1 lost
//   TqxSqlIndexElement     column (Node), DESC, IGNORE CASE (Bool each),
//                          compare flags (NodeOpt), the locale as held (Int),
//                          null placement (Int); the collation name is not
//                          written
//   TqxSqlCREATEINDEX      unique, primary (Bool each), index name, table
//                          name, database name as read (LString each),
//                          segment count (Int), the segments (Node each)
//   TqxSqlDROPINDEX        database name as read, index name, table name
//                          (LString each), IF EXISTS (Bool)
//   TqxSqlDROPTABLE        table name (LString), IF EXISTS (Bool); a
//                          qualified statement is written as version 2 and
//                          adds the database name (LString), without which
//                          a stored DROP TABLE would drop the table of the
//                          default database
//   TqxSqlALTERTABLE (version 2)   alteration (Int), IF EXISTS (Bool),
//                          column (NodeOpt), default kind (Int), default
//                          literal (NodeOpt), DROP DEFAULT, ADD and DROP NOT
//                          NULL (Bool each), column to add (NodeOpt), table
//                          name, database name as read (LString each),
//                          table and column description (WString each),
//                          constraint to add (NodeOpt), constraint to drop,
//                          constraint name (LString each); from version 2:
//                          access qualifier (Int), CAST, RENAME (Bool each),
//                          new name (LString) and, for a CAST only, type,
//                          decimals, size (Int each), character set
//                          (LString), code page resolved (Int), collation
//                          (LString), locale resolved (Int) and the compare
//                          flags (Node; a CAST written without compare
//                          options writes an empty one)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

class TqxSqlCompareFlags;
class TqxSqlCondExp;
class TqxSqlLiteral;
class TqxSqlSELECT;

enum TqxSqlAlteration : uint8_t {
    saAdd,
    saAlter,
    saDrop,
    saAddConstraint,
    saDropConstraint,
    saSetColumnDescription,
    saSetTableDescription,
    saRenameTable
};

enum TqxSqlAccessQualifier : uint8_t { aqNopref, aqIgnore, aqRestrict };

// The database name of a statement: the name written, else the default
// database of the statement's proxy (when it has one).
std::u16string qxSqlStatementDatabaseName(const TqxSqlRootNode& aStatement,
                                          const TTokenRecord* aToken, const std::u16string& aText);
// A description: the string literal's text without its quotes while a
// token is held, else the text.
std::u16string qxSqlGetDescription(const TTokenRecord* aToken, const std::u16string& aText);
// The opposite order: the text when there is one, else the token's.
std::u16string qxSqlGetTextFirst(const TTokenRecord* aToken, const std::u16string& aText);

// One column definition of CREATE TABLE or ALTER TABLE ... ADD.
class TqxSqlTableElement : public TqxSqlNode {
    QX_CLASS(TqxSqlTableElement, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlTableElement() override;

    std::u16string GetColumnNameStr() const;
    std::u16string GetCharacterSetStr() const {
        return qxSqlGetName(FCharacterSet, FCharacterSetStr);
    }
    std::u16string GetCollationNameStr() const {
        return qxSqlGetName(FCollationName, FCollationNameStr);
    }
    std::u16string GetForeignKeyTableStr() const {
        return qxSqlGetName(FForeignKeyTable, FForeignKeyTableStr);
    }
    std::u16string GetConstraintNamePrimaryStr() const {
        return qxSqlGetName(FConstraintNamePrimary, FConstraintNamePrimaryStr);
    }
    std::u16string GetConstraintNameUniqueStr() const {
        return qxSqlGetName(FConstraintNameUnique, FConstraintNameUniqueStr);
    }
    std::u16string GetConstraintNameCheckStr() const {
        return qxSqlGetName(FConstraintNameCheck, FConstraintNameCheckStr);
    }
    std::u16string GetForeignConstraintNameStr() const {
        return qxSqlGetName(FForeignConstraintName, FForeignConstraintNameStr);
    }
    std::u16string GetDescriptionStr() const {
        return qxSqlGetDescription(FDescription, FDescriptionStr);
    }
    void SetForeignKeyTableStr(std::u16string_view aValue) {
        qxSqlSetName(FForeignKeyTable, FForeignKeyTableStr, aValue);
    }
    void SetDescriptionStr(std::u16string_view aValue);

    // FLocale, or, while it is 0 and a collation name is set, the name
    // resolved once (qxLocaleByName); an unknown name raises "Invalid
    // collation name:%s".
    uint32_t GetLocale() const;
    // The same for the code page and the character set: "Invalid character
    // set:%s".
    int32_t GetCodepage() const;
    int32_t GetUnits() const { return FSize; }
    // The literal's value in the context; Null without a literal.
    TqxVariant GetActualDefaultValue(TqxSqlContext* Context);

    void SetCol(TqxSqlColumn* aValue);
    void SetDefaultValue(TqxSqlLiteral* aValue);
    void SetForeignKeyColumn(TqxSqlColumn* aValue);
    void SetCheck(TqxSqlCondExp* aValue);
    void SetCompareFlags(TqxSqlCompareFlags* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and every field equal, the names compared exactly; the
    // locale and code page as resolved.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node, the column, the default literal, the CHECK, the compare
    // flags.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    mutable int32_t FCodepage = 0;
    const TTokenRecord* FCharacterSet = nullptr;
    std::u16string FCharacterSetStr;
    TqxSqlColumn* FCol = nullptr;
    TqxFieldType FDataType = qxtInt32;
    int32_t FSize = 0;
    bool FRequired = false;
    bool FForeignKey = false;
    bool FPrimaryKey = false;
    bool FUniqueKey = false;
    int32_t FDecimalPlaces = 0;
    TqxSqlDefaultType FDefaultType = dtNull;
    TqxSqlLiteral* FDefaultValue = nullptr;
    const TTokenRecord* FDescription = nullptr;
    std::u16string FDescriptionStr;
    const TTokenRecord* FForeignKeyTable = nullptr;
    std::u16string FForeignKeyTableStr;
    mutable uint32_t FLocale = 0;
    const TTokenRecord* FCollationName = nullptr;
    std::u16string FCollationNameStr;
    TqxSqlColumn* FForeignKeyColumn = nullptr;
    TqxSqlReferenceAction FUpdateAction = raRestrict;
    TqxSqlReferenceAction FDeleteAction = raRestrict;
    const TTokenRecord* FConstraintNamePrimary = nullptr;
    std::u16string FConstraintNamePrimaryStr;
    const TTokenRecord* FConstraintNameUnique = nullptr;
    std::u16string FConstraintNameUniqueStr;
    const TTokenRecord* FConstraintNameCheck = nullptr;
    std::u16string FConstraintNameCheckStr;
    const TTokenRecord* FForeignConstraintName = nullptr;
    std::u16string FForeignConstraintNameStr;
    TqxSqlCondExp* FCheck = nullptr;
    int32_t FIncStart = 1;
    int32_t FIncStep = 1;
    TqxSqlCompareFlags* FCompareFlags = nullptr;
};

// One table constraint: CHECK when FCheck is set, else PRIMARY KEY or
// UNIQUE by the flags, else FOREIGN KEY.
class TqxSqlTableConstraint : public TqxSqlNode {
    QX_CLASS(TqxSqlTableConstraint, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlTableConstraint() override;

    std::u16string GetNameStr() const { return qxSqlGetName(FName, FNameStr); }
    std::u16string GetForeignKeyTableStr() const {
        return qxSqlGetName(FForeignKeyTable, FForeignKeyTableStr);
    }
    void SetForeignKeyTableStr(std::u16string_view aValue) {
        qxSqlSetName(FForeignKeyTable, FForeignKeyTableStr, aValue);
    }
    void SetCheck(TqxSqlCondExp* aValue);

    // The column is kept by the constraint.
    TqxSqlColumn* AddColumn(TqxSqlColumn* ACol);
    TqxSqlColumn* AddForeignColumn(TqxSqlColumn* ACol);
    TqxSqlColumn* GetCol(int32_t Index) const { return ColumnList.at(size_t(Index)); }
    TqxSqlColumn* GetForeignCol(int32_t Index) const { return ForeignColumnList.at(size_t(Index)); }
    int32_t GetColCount() const { return int32_t(ColumnList.size()); }
    int32_t GetForeignColCount() const { return int32_t(ForeignColumnList.size()); }
    // Frees the CHECK and both column lists, empties the referenced table.
    void Clear();

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and every field equal, the names compared exactly.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node and its CHECK.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    // A version-1 record leaves the referenced columns empty and the
    // actions as they are.
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlCondExp* FCheck = nullptr;
    const TTokenRecord* FForeignKeyTable = nullptr;
    std::u16string FForeignKeyTableStr;
    bool FPrimaryKey = false;
    bool FUnique = false;
    std::vector<TqxSqlColumn*> ColumnList;
    std::vector<TqxSqlColumn*> ForeignColumnList;
    TqxSqlReferenceAction FUpdateAction = raRestrict;
    TqxSqlReferenceAction FDeleteAction = raRestrict;
    const TTokenRecord* FName = nullptr;
    std::u16string FNameStr;
};

// One LIKE source of CREATE TABLE.
class TqxSqlCloneName : public TqxSqlNode {
    QX_CLASS(TqxSqlCloneName, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;

    // The stored text first, then the token's.
    std::u16string GetTableNameStr() const { return qxSqlGetTextFirst(FTableName, FTableNameStr); }
    std::u16string GetSchemaNameStr() const {
        return qxSqlGetTextFirst(FSchemaName, FSchemaNameStr);
    }
    void SetTableNameStr(std::u16string_view aValue) {
        qxSqlSetName(FTableName, FTableNameStr, aValue);
    }
    void SetSchemaNameStr(std::u16string_view aValue) {
        qxSqlSetName(FSchemaName, FSchemaNameStr, aValue);
    }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, names equal ignoring case, same index.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FSchemaName = nullptr;
    std::u16string FSchemaNameStr;
    int32_t FIndex = 0;
};

// The operations the simple statements share: nothing to bind
// or simplify, nothing referred to, Traverse visits the node, Execute not
// yet. Not a class of the tree itself.
template <class Base>
class TqxSqlPlainStatement : public Base {
public:
    using Base::Base;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override {
        return this->CloneAs(this->ClassType(), AParent);
    }
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool) override {
        Callback(this, UserData);
    }
    void Bind(bool, TqxSqlContext*) override {}
    int32_t Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) override {
        TqxSqlNode::RaiseNotImplemented(std::u16string(this->ClassName()) + u".Execute");
    }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
};

// CREATE [GLOBAL / LOCAL TEMPORARY] TABLE, with its definitions or AS a
// query.
class TqxSqlCREATETABLE : public TqxSqlCREATE {
    QX_CLASS(TqxSqlCREATETABLE, TqxSqlCREATE)
public:
    using TqxSqlCREATE::TqxSqlCREATE;
    ~TqxSqlCREATETABLE() override;

    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    void SetTableNameStr(std::u16string_view aValue) {
        qxSqlSetName(FTableName, FTableNameStr, aValue);
    }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }
    std::u16string GetDefaultCollationNameStr() const {
        return qxSqlGetName(FDefaultCollationName, FDefaultCOllationNameStr);
    }
    std::u16string GetDefaultCharacterSetStr() const {
        return qxSqlGetName(FDefaultCharacterSet, FDefaultCharacterSetStr);
    }
    std::u16string GetTableDescriptionStr() const {
        return qxSqlGetDescription(FTableDescription, FTableDescriptionStr);
    }
    std::u16string GetEncryptionEngineStr() const {
        return qxSqlGetName(FEncryptionEngine, FEncryptionEngineStr);
    }
    std::u16string GetEncryptionKeyStr() const {
        return qxSqlGetName(FEncryptionKey, FEncryptionKeyStr);
    }
    std::u16string GetStorageEngineStr() const {
        return qxSqlGetName(FStorageEngine, FStorageEngineStr);
    }
    // FDefaultLocale, or the default collation resolved once; an unknown
    // name raises "Invalid collation name:%s %s" (with the token's
    // location) or "Invalid collation name:%s".
    uint32_t GetDefaultLocale() const;
    // The same for the code page: "Invalid character set:%s".
    int32_t GetDefaultCodepage() const;
    // The location text of the table-name token, empty without one.
    std::u16string TableNameLocation() const;

    TqxSqlTableElement* AddElement(TqxSqlTableElement* Element);
    TqxSqlTableConstraint* AddConstraint(TqxSqlTableConstraint* AConstraint);
    // A LIKE source inserted before the column definitions that follow it.
    TqxSqlCloneName* AddCloneName(const TTokenRecord* CloneSchemaName,
                                  const TTokenRecord* CloneTableName);
    TqxSqlCloneName* AddCloneName(TqxSqlCloneName* aCloneNameObj);
    TqxSqlTableElement* GetElement(int32_t Index) const { return ElementList.at(size_t(Index)); }
    TqxSqlTableConstraint* GetConstraint(int32_t Index) const {
        return Constraints.at(size_t(Index));
    }
    int32_t GetElementCount() const { return int32_t(ElementList.size()); }
    int32_t GetConstraintCount() const { return int32_t(Constraints.size()); }
    int32_t GetCloneNameCount() const { return int32_t(CloneNames.size()); }
    // The position of the column definition of that name, ignoring case;
    // -1 when none.
    int32_t ColumnIndex(std::u16string_view Column) const;
    void SetDefaultCompareFlags(TqxSqlCompareFlags* aValue);
    void SetSubQueryColumnList(TqxSqlNodeList* aValue);
    void SetSubQuery(TqxSqlSELECT* aValue);
    // Frees every list's nodes, the query, its column list and the default
    // compare flags.
    void Clear();

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and every field the stored form keeps equal, the names
    // compared exactly.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node and its query.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override;

    mutable uint32_t FDefaultLocale = 0;
    mutable int32_t FDefaultCodepage = 0;
    const TTokenRecord* FDefaultCollationName = nullptr;
    std::u16string FDefaultCOllationNameStr;
    const TTokenRecord* FDefaultCharacterSet = nullptr;
    std::u16string FDefaultCharacterSetStr;
    TqxSqlCompareFlags* FDefaultCompareFlags = nullptr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    int32_t FBlockSize = 4;
    bool FEmptySubQuery = false;
    int32_t FInitialSize = 4;
    int32_t FGrowSize = 1;
    const TTokenRecord* FTableDescription = nullptr;
    std::u16string FTableDescriptionStr;
    std::vector<TqxSqlTableElement*> ElementList;
    std::vector<TqxSqlTableConstraint*> Constraints;
    std::vector<TqxSqlCloneName*> CloneNames;
    const TTokenRecord* FEncryptionEngine = nullptr;
    std::u16string FEncryptionEngineStr;
    const TTokenRecord* FEncryptionKey = nullptr;
    std::u16string FEncryptionKeyStr;
    const TTokenRecord* FStorageEngine = nullptr;
    std::u16string FStorageEngineStr;
    // TqxSqlInsertItem each.
    TqxSqlNodeList* FSubQueryColumnList = nullptr;
    TqxSqlSELECT* FSubQuery = nullptr;
    bool Bound = false;
};

// One segment of CREATE INDEX.
class TqxSqlIndexElement : public TqxSqlNode {
    QX_CLASS(TqxSqlIndexElement, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlIndexElement() override;

    std::u16string GetCollationNameStr() const {
        return qxSqlGetName(FCollationName, FCollationNameStr);
    }
    // FLocaleInt, or the collation resolved once; an unknown name raises
    // "Unknown collation:%s".
    int32_t GetLocale();
    void SetCol(TqxSqlColumn* aValue);
    void SetCompareFlags(TqxSqlCompareFlags* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, column, DESC, IGNORE CASE, compare flags and locale (the
    // null placement is not compared).
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    bool FIgnoreCase = false;
    TqxSqlCompareFlags* FCompareFlags = nullptr;
    TqxNullBehaviour FNullBehaviour = nbTop;
    const TTokenRecord* FCollationName = nullptr;
    std::u16string FCollationNameStr;
    TqxSqlColumn* FCol = nullptr;
    bool FDescending = false;
    int32_t FLocaleInt = 0;
};

// CREATE [UNIQUE / PRIMARY] INDEX name ON [database.]table (segments).
class TqxSqlCREATEINDEX : public TqxSqlCREATE {
    QX_CLASS(TqxSqlCREATEINDEX, TqxSqlCREATE)
public:
    using TqxSqlCREATE::TqxSqlCREATE;
    ~TqxSqlCREATEINDEX() override;

    std::u16string GetIndexNameStr() const { return qxSqlGetName(FIndexName, FIndexNameStr); }
    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }

    TqxSqlIndexElement* AddElement(TqxSqlIndexElement* Element);
    TqxSqlIndexElement* GetElement(int32_t Index) const { return ElementList.at(size_t(Index)); }
    int32_t GetElementCount() const { return int32_t(ElementList.size()); }
    // Frees the segments.
    void Clear();

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class, names equal ignoring case, the flags, the segments in
    // order.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node only.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}

    bool FPrimary = false;
    const TTokenRecord* FIndexName = nullptr;
    std::u16string FIndexNameStr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    bool FUnique = false;
    std::vector<TqxSqlIndexElement*> ElementList;
};

// DROP INDEX [IF EXISTS] [database.]table.index.
class TqxSqlDROPINDEX : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxSqlDROPINDEX, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetIndexNameStr() const { return qxSqlGetName(FIndexName, FIndexNameStr); }
    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNamestr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNamestr);
    }

    void Assign(const TqxSqlNode& Source) override;
    // Same class and IF EXISTS, names equal ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The index deleted; the default index falls back to "Sequential
    // Access Index".
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }

    bool FCheckExists = false;
    const TTokenRecord* FIndexName = nullptr;
    std::u16string FIndexNameStr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNamestr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNamestr;
};

// DROP TABLE [IF EXISTS] [database.]table [RESTRICT].
class TqxSqlDROPTABLE : public TqxSqlPlainStatement<TqxSqlDROP> {
    QX_CLASS(TqxSqlDROPTABLE, TqxSqlDROP)
public:
    using TqxSqlPlainStatement::TqxSqlPlainStatement;

    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // The dependencies checked, the table's triggers deleted, the table
    // deleted.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    bool NeedsUnbinding() override { return true; }

    bool FCheckExists = false;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
};

// ALTER TABLE [database.]table and one alteration.
class TqxSqlALTERTABLE : public TqxSqlALTER {
    QX_CLASS(TqxSqlALTERTABLE, TqxSqlALTER)
public:
    using TqxSqlALTER::TqxSqlALTER;
    ~TqxSqlALTERTABLE() override;

    std::u16string GetTableNameStr() const { return qxSqlGetName(FTableName, FTableNameStr); }
    std::u16string GetDatabaseNameStr() const {
        return qxSqlStatementDatabaseName(*this, FDatabaseName, FDatabaseNameStr);
    }
    std::u16string GetColumnDescriptionStr() const;
    std::u16string GetTableDescriptionStr() const;
    std::u16string GetConstraintToDropStr() const {
        return qxSqlGetName(FConstraintToDrop, FConstraintToDropStr);
    }
    std::u16string GetConstraintNameStr() const {
        return qxSqlGetName(FConstraintName, FConstraintNameStr);
    }
    std::u16string GetNewNameStr() const { return qxSqlGetName(FNewName, FNewNameStr); }
    std::u16string GetCollationNameStr() const {
        return qxSqlGetName(FCollationName, FCollationNameStr);
    }
    std::u16string GetCharacterSetStr() const {
        return qxSqlGetName(FCharacterSet, FCharacterSetStr);
    }
    // FLocale and FCodepage, or the names resolved once; an unknown name
    // gives -1 (nothing is raised).
    int32_t GetNewLocale() const;
    int32_t GetNewCodePage() const;

    void SetCol(TqxSqlColumn* aValue);
    void SetDefaultValue(TqxSqlLiteral* aValue);
    void SetElementToAdd(TqxSqlTableElement* aValue);
    void SetConstraintToAdd(TqxSqlTableConstraint* aValue);
    void SetCompareFlags(TqxSqlCompareFlags* aValue);
    // Frees the column, default literal, column to add and constraint to
    // add; forgets the constraint to drop.
    void Clear();

    int32_t GetStreamVersion() const override;
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Same class and every stored field equal, names ignoring case; a CAST
    // without compare options equals one with empty options.
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    // The node, the column, the default literal, the column and the
    // constraint to add.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    bool NeedsUnbinding() override { return true; }
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}

    bool FAddRequired = false;
    bool FDropRequired = false;
    TqxSqlAlteration FAlteration = saAdd;
    bool FCheckExists = false;
    TqxSqlColumn* FCol = nullptr;
    const TTokenRecord* FColumnDescription = nullptr;
    std::u16string FColumnDescriptionStr;
    TqxSqlTableConstraint* FConstraintToAdd = nullptr;
    const TTokenRecord* FConstraintToDrop = nullptr;
    std::u16string FConstraintToDropStr;
    TqxSqlDefaultType FDefaultType = dtNull;
    TqxSqlLiteral* FDefaultValue = nullptr;
    bool FDropDefault = false;
    TqxSqlTableElement* FElementToAdd = nullptr;
    const TTokenRecord* FTableDescription = nullptr;
    std::u16string FTableDescriptionStr;
    const TTokenRecord* FTableName = nullptr;
    std::u16string FTableNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    const TTokenRecord* FConstraintName = nullptr;
    std::u16string FConstraintNameStr;
    bool FChangeType = false;
    bool FChangeName = false;
    mutable int32_t FCodepage = 0;
    const TTokenRecord* FCollationName = nullptr;
    std::u16string FCollationNameStr;
    const TTokenRecord* FCharacterSet = nullptr;
    std::u16string FCharacterSetStr;
    mutable int32_t FLocale = 0;
    TqxFieldType FDataType = qxtInt32;
    int32_t FDecimalPlaces = 0;
    int32_t FSize = 0;
    TqxSqlCompareFlags* FCompareFlags = nullptr;
    const TTokenRecord* FNewName = nullptr;
    std::u16string FNewNameStr;
    TqxSqlAccessQualifier AccessQualifier = aqNopref;
    bool BestFit = false;
};
