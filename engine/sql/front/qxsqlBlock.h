// Statement blocks: the plain list of statements of a procedural body
// (BEGIN ... END, with ATOMIC transactions and the execution scopes that
// LEAVE, ITERATE and RETURN act on), and the script block at the top of
// every parsed script.
//
// A script is an optional set of switches and statements separated by ";".
// The script block holds its statements in order with the script's
// positional parameters ("?"), the log of a run with its switches (#L, #V),
// the #T time-out and the #OPT options. It is simplified until nothing
// changes, bound to a database and executed statement by statement:
//
//   - Before anything runs, a pass over the statements refuses data
//     definition inside a transaction ("DDL statements cannot execute while
//     a transaction is active"), counting START TRANSACTION up and COMMIT
//     and ROLLBACK down from the database's own state; with the owning
//     statement's option AUTOCOMMITONDDL set (not empty, not starting with
//     "0") such a statement commits the transaction instead and a new one
//     starts after it.
//   - Before each statement the calling thread's time-out and cancel flag
//     are checked.
//   - A non-zero result code of a statement stops the script and is its
//     result; an exception drops the statement's temporary tables and rolls
//     back an explicit transaction before it passes on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/values/qxllVariant.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlCustomSwitch.h"
#include "engine/sql/front/qxsqlLogList.h"

class IqxSqlScriptOwner;

class TqxSqlStatementBlock : public TqxSqlRootNode {
    QX_CLASS(TqxSqlStatementBlock, TqxSqlRootNode)
public:
    explicit TqxSqlStatementBlock(TqxSqlNode* AParent);
    ~TqxSqlStatementBlock() override;

    // The procedural block answers true.
    virtual bool IsPsmBlock() { return false; }

    // Appends a statement (the block frees it); nullptr is ignored.
    void AddStatement(TqxSqlRootNode* Statement);
    // Frees the statements.
    void Clear();
    int32_t GetCount() const { return int32_t(FStatementList.size()); }
    TqxSqlRootNode* GetStatement(int32_t aIndex) const;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    void Unbind() override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    // The statements' Simplify in order, up to the first that changed.
    bool Simplify() override;
    // Each statement's text followed by "; ".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    // Runs a procedural body in its execution scope (see the .cpp).
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    // Written BEGIN ATOMIC.
    bool FAtomic = false;
    // Set by statements during binding when a view was expanded.
    bool AnyViewsBound = false;
    // The statements in order; the block frees them.
    std::vector<TqxSqlRootNode*> FStatementList;

protected:
    // The database of a run: the context's, else the block's own.
    TqxSqlDatabaseProxy* RunDatabase(TqxSqlContext* Context) const;
    void AssignStatements(const TqxSqlStatementBlock& Source);
    bool SameStatements(const TqxSqlStatementBlock& Other) const;
};

// One value of a positional parameter.
struct TqxSqlParameterValue {
    TqxVariant Value;
    TqxFieldType FieldType = qxtInt32;
    const TqxLocaleDescriptor* Locale = nullptr;
};

class TqxSqlBlock : public TqxSqlStatementBlock, public IqxSqlScriptBlock {
    QX_CLASS(TqxSqlBlock, TqxSqlStatementBlock)
public:
    // A script block never has a parent: AParent is ignored.
    explicit TqxSqlBlock(TqxSqlNode* AParent);
    ~TqxSqlBlock() override;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // Each statement's text followed by ";".
    std::u16string ToString() const override;
    // Simplifies every statement that allows it until nothing changes,
    // with the verbose log lines; true when anything changed.
    bool Simplify() override;
    // Runs the script. The counts come in the other order than the
    // statements': rows affected before records read.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RowsAffected, int32_t& RecordsRead) override;

    // Binds every statement to aDatabase with a short-lived context.
    void BindDatabase(TqxSqlDatabaseProxy* aDatabase,
                      const TqxLocaleDescriptor* DefaultStringLiteralLocale);

    // A one-statement script serves as a record filter or CHECK condition;
    // otherwise "Stand-alone SQL statement expected".
    bool WhereIsValidFilterStatement() override;
    void BindWhere(TqxSqlContext* aContext) override;
    TqxSqlTriStateBool EvaluateWhere(TqxSqlContext* Context) override;
    TqxVariant EvaluateFirst(TqxSqlContext* Context) override;
    // nullptr for an empty script.
    TqxSqlRootNode* GetLastStatement() const;

    // ---- Parameters ----
    // A script without markers raises "Error: Attempt to set parameter on
    // non-parameterized query"; an index outside 0..ParmCount-1 raises
    // "Error: Parameter index %d out of range". aParamType is not used. The
    // value is taken over (a caller that keeps its own passes a copy).
    void SetParameter(int32_t Index, TqxVariant Value, int32_t aParamType,
                      const TqxLocaleDescriptor* aLocale, TqxFieldType aFieldType);
    // SetParameter's checks and settings without the value: the value the
    // parameter holds, for a caller that writes the new one in place.
    // Inline where the list is made and the index lies in it (a prepared
    // statement asks for each parameter at every run).
    TqxVariant& ParameterSlot(int32_t Index, const TqxLocaleDescriptor* aLocale,
                              TqxFieldType aFieldType) {
        if (ParmList && Index >= 0 && Index < ParmCount && size_t(Index) < ParmList->size()) {
            TqxSqlParameterValue& parameter = (*ParmList)[size_t(Index)];
            parameter.FieldType = aFieldType;
            parameter.Locale = aLocale;
            return parameter.Value;
        }
        return MakeParameterSlot(Index, aLocale, aFieldType);
    }
    // "Error: Attempt to get parameter on non-parameterized query" without
    // markers or before any value was set; the index checked as above.
    TqxVariant GetParameter(int32_t Index, int32_t aParamType);

    // IqxSqlScriptBlock (GetParmPtr and the type and locale check the
    // index as SetParameter does).
    int32_t GetParmCount() override { return ParmCount; }
    void IncParmCount() override { ++ParmCount; }
    TqxVariant* GetParmPtr(int32_t aIndex) override;
    TqxFieldType GetParameterFieldType(int32_t aIndex) override;
    const TqxLocaleDescriptor* GetParameterLocale(int32_t aIndex) override;
    TqxSqlDatabaseProxy* GetStatementDatabase() override;

    // ---- Switches and log ----
    void AddSwitch(const TTokenRecord* aGroup, const TTokenRecord* aItem,
                   const TTokenRecord* aValue);
    // On: makes the log with the line "Engine version: %5.4f %s"; off:
    // frees it. The current value again does nothing.
    void SetLogging(bool aOn);
    // On: logging on, the line "Verbose=ON", then verbose; off: verbose off.
    void SetVerboseLogging(bool aOn);
    // A line with two blanks per indentation level ("" logs " "), when
    // logging is on; LogVerbose only when verbose logging is on.
    void LogNormal(std::u16string_view aText);
    void LogVerbose(std::u16string_view aText);
    // A text literal's length is its array's, not counted at every call.
    template <size_t N>
    void LogNormal(const char16_t (&aText)[N]) {
        LogNormal(std::u16string_view(aText, N - 1));
    }
    template <size_t N>
    void LogVerbose(const char16_t (&aText)[N]) {
        LogVerbose(std::u16string_view(aText, N - 1));
    }
    void Indent() { ++FIndentation; }
    void Outdent() {
        if (FIndentation > 0)
            --FIndentation;
    }

    int32_t ParmCount = 0;
    // Made by the first SetParameter, with ParmCount entries.
    std::unique_ptr<std::vector<TqxSqlParameterValue>> ParmList;
    int32_t FIndentation = 0;
    bool FLogging = false;
    bool FVerboseLogging = false;
    // Present while logging is on.
    std::unique_ptr<TqxSqlLogList> FLogList;
    // The #T value's token, nullptr without one.
    const TTokenRecord* FTimeoutStr = nullptr;
    // The #OPT switches, made by the first AddSwitch.
    std::unique_ptr<std::vector<std::unique_ptr<TqxSqlCustomSwitch>>> Switches;
    // The prepared statement that owns the block; set by the driver.
    IqxSqlScriptOwner* FOwnerStatement = nullptr;

private:
    TqxSqlParameterValue& ParameterAt(int32_t aIndex);
    // ParameterSlot the first time, or where it refuses.
    TqxVariant& MakeParameterSlot(int32_t Index, const TqxLocaleDescriptor* aLocale,
                                  TqxFieldType aFieldType);
    void ApplySwitches();
    TqxSqlRootNode& SingleStatement() const;
};

// The engine's build description in the log's first line.
inline constexpr char16_t qxSqlEngineBuildDescription[] = u"(Linux x86-64)";
