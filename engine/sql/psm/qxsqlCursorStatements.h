// The cursor statements OPEN, FETCH and CLOSE. A cursor is a local declared
// with a query (DECLARE name CURSOR FOR query, qxsqlProcedural.h). The nodes
// are built, copied, compared, printed and streamed here and run in
// qxsqlCursorRun.cpp; the outcome of the last one is the context's fetch
// status, which "@@FETCH_STATUS" reads.
//
// Stream bodies (version 1; Byte, Int, LString and NodeOpt as in
// qxsqlPSMStream.h):
//   TqxSqlOpenStatement    cursor name (LString), the OPEN keyword's line (Int)
//   TqxSqlCloseStatement   cursor name (LString)
//   TqxSqlFetchStatement   cursor name (LString), position (Byte), position
//                          expression (NodeOpt), target count (Int), the
//                          target names (LString each)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlBase.h"

class TqxSqlSimpleExpression;

enum TqxSqlFetchPosition : uint8_t {
    fpCurrent,
    fpNext,
    fpPrior,
    fpFirst,
    fpLast,
    fpAbsolute,
    fpRelative
};

// What the three statements share: the cursor's name, and no binding.
class TqxSqlCursorStatement : public TqxSqlRootNode {
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    std::u16string GetCursorNameStr() const;

    void Bind(bool, TqxSqlContext*) override {}
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;

    const TTokenRecord* FCursorName = nullptr;
    std::u16string FCursorNameStr;
};

// OPEN name.
class TqxSqlOpenStatement : public TqxSqlCursorStatement {
    QX_CLASS(TqxSqlOpenStatement, TqxSqlRootNode)
public:
    using TqxSqlCursorStatement::TqxSqlCursorStatement;

    // Name and source line.
    void Assign(const TqxSqlNode& Source) override;
    // Class, the name ignoring case.
    bool Equals(const TqxSqlNode* ANode) const override;
    // "OPEN " name.
    std::u16string ToString() const override;
    // The cursor's result table made; fetch status 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
};

// CLOSE name.
class TqxSqlCloseStatement : public TqxSqlCursorStatement {
    QX_CLASS(TqxSqlCloseStatement, TqxSqlRootNode)
public:
    using TqxSqlCursorStatement::TqxSqlCursorStatement;

    void Assign(const TqxSqlNode& Source) override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "CLOSE " name.
    std::u16string ToString() const override;
    // The result table forgotten; fetch status -1.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
};

// FETCH [position] FROM name INTO local {, local}; no position is CURRENT.
class TqxSqlFetchStatement : public TqxSqlCursorStatement {
    QX_CLASS(TqxSqlFetchStatement, TqxSqlRootNode)
public:
    using TqxSqlCursorStatement::TqxSqlCursorStatement;
    ~TqxSqlFetchStatement() override;

    void SetPosExpr(TqxSqlSimpleExpression* aValue);
    // The INTO names, the tokens' unquoted texts.
    void AddTargets(const std::vector<const TTokenRecord*>& aTokens);

    void Assign(const TqxSqlNode& Source) override;
    // Class, the name ignoring case, position, position expression and
    // targets (exactly).
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;
    bool Simplify() override;
    void Unbind() override;
    // Moves as the position says and copies the row into the targets; the
    // fetch status 0 when a row was found, 1 when not (targets unchanged).
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;

    TqxSqlFetchPosition FPosition = fpCurrent;
    std::vector<std::u16string> FTargets;
    // Of ABSOLUTE and RELATIVE; nullptr otherwise.
    TqxSqlSimpleExpression* FPosExpr = nullptr;
};
