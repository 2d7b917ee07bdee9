// EXECUTE IMMEDIATE, which parses and runs an SQL text computed at run
// time, and LOGMESSAGE, which writes one line to the statement log of the
// script that runs it. The nodes are built, copied, compared, printed and
// streamed here and run in qxsqlDynamicSqlRun.cpp.
//
// A dynamic text runs as a script of its own: its own locals, its own log,
// the caller's database, result cursor and counters. Dynamic texts nest at
// most qxSqlMaxExecuteImmediateDepth deep on a thread, so that a text that
// executes itself ends with an error instead of exhausting the stack.
//
// Stream bodies (version 1; Int and Node as in qxsqlPSMStream.h):
//   TqxSqlExecuteStatement   the expression (Node)
//   TqxSqlLogStatement       argument count (Int), the argument expressions
//                            (Node each)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlBase.h"

class TqxSqlExecParm;
class TqxSqlSimpleExpression;
class TStringList;

// How deep EXECUTE IMMEDIATE statements may nest on one thread.
inline constexpr int32_t qxSqlMaxExecuteImmediateDepth = 32;

// EXECUTE IMMEDIATE expression.
class TqxSqlExecuteStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlExecuteStatement, TqxSqlRootNode)
public:
    // Out of line: the members' types are complete only in the unit.
    explicit TqxSqlExecuteStatement(TqxSqlNode* AParent);
    ~TqxSqlExecuteStatement() override;

    void SetSimplex(TqxSqlSimpleExpression* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // The same class and identical expressions.
    bool Equals(const TqxSqlNode* ANode) const override;
    // "EXECUTE IMMEDIATE " and the expression's text.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    // Tokenizes, parses, builds, binds and runs the expression's text (see
    // the unit's head); the script's result code.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlSimpleExpression* FSimplex = nullptr;
    // The locals the dynamic text declares, made by each run.
    std::unique_ptr<TStringList> FLocals;
};

// LOGMESSAGE ([expression {, expression}]). Equals raises "Method not
// implemented:".
class TqxSqlLogStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlLogStatement, TqxSqlRootNode)
public:
    // Out of line: the members' types are complete only in the unit.
    explicit TqxSqlLogStatement(TqxSqlNode* AParent);
    ~TqxSqlLogStatement() override;

    // Appends an argument (the node keeps the expression).
    void AddParm(TqxSqlSimpleExpression* aExpression);
    int32_t GetParmCount() const { return int32_t(FParmList.size()); }

    // Clears the arguments and adds a clone of each of the source's.
    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "LOG(" the arguments joined by ", " ")".
    std::u16string ToString() const override;
    // The node only.
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    // With the enclosing script's logging on, one line of the arguments'
    // texts joined by ", " ("<null>" for NULL; numbers in the invariant
    // form, dates as ISO texts); otherwise nothing is evaluated. 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // Any argument's.
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override { return false; }
    void Unbind() override;

    std::vector<std::unique_ptr<TqxSqlExecParm>> FParmList;
};
