// CREATE TRIGGER. A trigger is stored in the database's stored-code
// dictionary and listed and removed there; nothing runs it. The node is
// built, printed and streamed here and stored in qxsqlTriggerRun.cpp.
// Assign, Clone and Equals raise "Method not implemented:".
//
// Stream body (version 2; Int, LString, WString, Node and NodeOpt as in
// qxsqlPSMStream.h): version number 40005 (Int, read into StreamVersion);
// from version 2 the locale id of the default string-literal locale (Int, 0
// for none); trigger name, database name as read, target table (LString
// each); description (WString); events (Int: bits 1 INSERT, 2 UPDATE, 4
// DELETE); timing (Int: 0 BEFORE, 1 AFTER); the body block (Node); source
// (WString); the UPDATE OF list (NodeOpt); OLD alias, NEW alias (LString
// each); the WHEN condition (NodeOpt).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/sql/front/qxsqlDDLRoot.h"

class TqxLocaleDescriptor;
class TqxSqlCondExp;
class TqxSqlNodeList;
class TqxSqlStatementBlock;

enum TqxSqlTriggerType : uint8_t { ttBefore, ttAfter };
enum TqxSqlTriggerIntercept : uint8_t { tiInsert, tiUpdate, tiDelete };
// A set of TqxSqlTriggerIntercept: bit 1 << intercept each.
using TqxSqlTriggerInterceptSet = uint8_t;

inline constexpr TqxSqlTriggerInterceptSet qxSqlInterceptBit(TqxSqlTriggerIntercept aIntercept) {
    return TqxSqlTriggerInterceptSet(1u << aIntercept);
}

// CREATE TRIGGER [database.]name (BEFORE / AFTER) event {, event} ON table
// [REFERENCING ...] [DESCRIPTION 'text'] [AS] [FOR EACH ROW] [WHEN (...)]
// body.
class TqxSqlCREATETRIGGER : public TqxSqlCREATE {
    QX_CLASS(TqxSqlCREATETRIGGER, TqxSqlCREATE)
public:
    explicit TqxSqlCREATETRIGGER(TqxSqlNode* AParent);
    ~TqxSqlCREATETRIGGER() override;

    std::u16string GetTriggerNameStr() const;
    std::u16string GetDatabaseNameStr() const;
    std::u16string GetTargetTableStr() const;
    std::u16string GetDescriptionStr() const;
    std::u16string GetOldAliasStr() const;
    std::u16string GetNewAliasStr() const;
    void SetBlock(TqxSqlStatementBlock* aValue);
    void SetUpdateColumnList(TqxSqlNodeList* aValue);
    void SetTriggerCond(TqxSqlCondExp* aValue);
    // The node's database and its body's (every statement's).
    void SetDatabase(TqxSqlDatabaseProxy* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "CREATE TRIGGER " [database "."] name, " AFTER " or " BEFORE", the
    // events (" INSERT ", " UPDATE ", " DELETE "), " ON " target " ",
    // [" WHEN (" condition ") "] and the body's text.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    int32_t GetStreamVersion() const override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    // Stores the node, unchecked, while the target table is held open
    // exclusively ("Error in statement: Unable to obtain exclusive access to
    // table: \"...\"" when it cannot be; "Triggers on temporary tables are
    // not supported"); 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool IsDDLStatement() override { return true; }
    // A table reference anywhere in the body with that name (ignoring case);
    // the target and the WHEN condition do not count.
    bool RefersTo(std::u16string_view aTableName) override;
    // The body's; else the target with a column of the UPDATE OF list.
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlStatementBlock* FBlock = nullptr;
    const TTokenRecord* FDescription = nullptr;
    std::u16string FDescriptionStr;
    const TTokenRecord* FTriggerName = nullptr;
    std::u16string FTriggerNameStr;
    const TTokenRecord* FDatabaseName = nullptr;
    std::u16string FDatabaseNameStr;
    const TTokenRecord* FTargetTable = nullptr;
    std::u16string FTargetTableStr;
    TqxSqlTriggerInterceptSet FTriggerIntercept = 0;
    TqxSqlTriggerType FTriggerType = ttBefore;
    int32_t StreamVersion = 0;
    std::u16string FSource;
    // TqxSqlInsertItem each; nullptr without UPDATE OF.
    TqxSqlNodeList* FUpdateColumnList = nullptr;
    const TTokenRecord* FOldAlias = nullptr;
    std::u16string FOldAliasStr;
    const TTokenRecord* FNewAlias = nullptr;
    std::u16string FNewAliasStr;
    TqxSqlCondExp* FTriggerCond = nullptr;
    // As for a procedure (not owned, or ownedLocale_ when read back).
    const TqxLocaleDescriptor* FDefaultStringLocale = nullptr;

private:
    std::unique_ptr<TqxLocaleDescriptor> ownedLocale_;
};
