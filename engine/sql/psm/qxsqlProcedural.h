// The procedural statements: DECLARE, SET, IF with ELSEIF and ELSE, WHILE,
// REPEAT, LEAVE and ITERATE.
//
// They stand in routine and trigger bodies and in scripts. The nodes are
// built, copied, compared, printed and streamed here and run in
// qxsqlProceduralRun. A nested BEGIN ... END and the bodies of the branches
// and loops are plain statement blocks. The locals a body declares are
// defined, each set to its default, when its run begins
// (qxsqlRoutineLocals.h), so a DECLARE itself does nothing to a typed local.
//
// Stream bodies (version 1; Int, Bool, LString, Node and NodeOpt as in
// qxsqlPSMStream.h):
//   TqxSqlDECLAREStatement  tag -3 (Int), local count (Int), then per local
//       name (LString), type, decimals, size (Int each), character set,
//       collation (LString each), locale, code page, default kind (Int
//       each), default literal, cursor query (NodeOpt each). Decimals come
//       before size here. Older records read too: a first Int that is not
//       negative is the count, the locals without cursor queries; a first
//       Int of -2 is followed by the count, the locals without cursor
//       queries, and then one cursor query (NodeOpt) of the last local.
//   TqxSqlSETStatement      target (LString), source kind (Int),
//       expression (NodeOpt), qualified (Bool), qualifier (LString)
//   TqxSqlIfStatement       condition (Node), THEN block, ELSE block
//       (NodeOpt each), ELSEIF count (Int), the ELSEIF blocks (Node each)
//   TqxSqlElseIfBlock       condition (Node), block (Node)
//   TqxSqlWHILE, TqxSqlREPEAT   condition (Node), body block (Node)
//   TqxSqlBreakStatement, TqxSqlContinueStatement   nothing
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDataType.h"

class TqxSqlCondExp;
class TqxSqlSELECT;

// Where SET takes its value from.
enum TqxSqlValueSourceType : uint8_t { vstNull, vstDefault, vstExpression };

// DECLARE name {, name} (type [DEFAULT default] / CURSOR FOR query).
class TqxSqlDECLAREStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlDECLAREStatement, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlDECLAREStatement() override;

    void SetCursorSelect(TqxSqlSELECT* aValue);
    // One typed local per name, each with its own copy of aDefault, which
    // is freed (nullptr for none); the texts of the type's tokens unquoted.
    void AddLocals(const std::vector<std::u16string>& aNames, TqxSqlLiteral* aDefault,
                   TqxSqlDefaultType aDefaultType, const TqxSqlDataTypeValues& aType);
    // The cursor of the node's query.
    void AddLocal(std::u16string_view aName);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "DECLARE " and the names joined by ", ".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The cursor query, when not pre-binding.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    std::vector<std::unique_ptr<TqxSqlParmDef>> FLocalList;
    TqxSqlSELECT* FCursorSelect = nullptr;
};

// SET [qualifier.]name = (NULL / DEFAULT / condition).
class TqxSqlSETStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlSETStatement, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlSETStatement() override;

    std::u16string GetTargetStr() const;
    std::u16string GetTargetAliasStr() const;
    void SetSource(TqxSqlCondExp* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "SET " [qualifier "."] target " = " and the expression's text, or
    // " NULL" without an expression.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // Not pre-binding: a TIME expression into a TIMESTAMP local is refused.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    // The target is qualified (a trigger's NEW row).
    bool FIsNew = false;
    const TTokenRecord* FTarget = nullptr;
    std::u16string FTargetStr;
    // nullptr for NULL and DEFAULT.
    TqxSqlCondExp* FSource = nullptr;
    TqxSqlValueSourceType FValueSourceType = vstNull;
    const TTokenRecord* FTargetAlias = nullptr;
    std::u16string FTargetAliasStr;
};

// ELSEIF condition THEN statements.
class TqxSqlElseIfBlock : public TqxSqlNode {
    QX_CLASS(TqxSqlElseIfBlock, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlElseIfBlock() override;

    void SetCondition(TqxSqlCondExp* aValue);
    void SetBlock(TqxSqlStatementBlock* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // " ELSEIF " condition " THEN " block.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    TqxSqlCondExp* FCondition = nullptr;
    TqxSqlStatementBlock* FBlock = nullptr;
};

// IF condition THEN statements {ELSEIF ...} [ELSE statements] END IF.
class TqxSqlIfStatement : public TqxSqlRootNode {
    QX_CLASS(TqxSqlIfStatement, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlIfStatement() override;

    void SetCondition(TqxSqlCondExp* aValue);
    void SetBlock1(TqxSqlStatementBlock* aValue);
    void SetBlock2(TqxSqlStatementBlock* aValue);
    // Appends an ELSEIF block made of aCondition and aBlock.
    void AddElseIfBlock(TqxSqlCondExp* aCondition, TqxSqlStatementBlock* aBlock);
    int32_t GetElseIfCount() const { return int32_t(FElseIfBlocks.size()); }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The blocks'.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    // The condition, the THEN and the ELSE block.
    bool Simplify() override;
    void Unbind() override;

    TqxSqlCondExp* FCondition = nullptr;
    TqxSqlStatementBlock* FBlock1 = nullptr;
    // nullptr without ELSE.
    TqxSqlStatementBlock* FBlock2 = nullptr;
    // In source order; the node keeps them.
    std::vector<TqxSqlElseIfBlock*> FElseIfBlocks;
};

// The base of the loops: a statement block whose own statement list stays
// empty; never stored by itself.
class TqxPSMSqlStatementBlock : public TqxSqlStatementBlock {
    QX_CLASS(TqxPSMSqlStatementBlock, TqxSqlStatementBlock)
public:
    using TqxSqlStatementBlock::TqxSqlStatementBlock;
    bool IsPsmBlock() override { return true; }
};

// The parts both loops hold, the condition and the body, and what they do
// with them; the class registry sees the loop classes alone.
class TqxSqlLoopParts : public TqxPSMSqlStatementBlock {
public:
    using TqxPSMSqlStatementBlock::TqxPSMSqlStatementBlock;
    ~TqxSqlLoopParts() override;

    void SetCond(TqxSqlCondExp* aValue);
    void SetBlock(TqxSqlStatementBlock* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // The body's.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    bool Simplify() override;
    void Unbind() override;

    TqxSqlCondExp* FCond = nullptr;
    TqxSqlStatementBlock* FBlock = nullptr;

protected:
    // One run of the body in a loop scope of its own: true when the loop
    // goes on (the body returned 0 and no LEAVE broke the loop).
    bool RunBody(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                 int32_t& RecordsRead, int32_t& RowsAffected, int32_t& aResult);
};

// WHILE condition DO statements END WHILE.
class TqxSqlWHILE : public TqxSqlLoopParts {
    QX_CLASS(TqxSqlWHILE, TqxPSMSqlStatementBlock)
public:
    using TqxSqlLoopParts::TqxSqlLoopParts;
    std::u16string ToString() const override;
    // While the condition is true (unknown ends it), the body; the last
    // body's result, 0 when it never ran.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};

// REPEAT statements UNTIL condition END REPEAT.
class TqxSqlREPEAT : public TqxSqlLoopParts {
    QX_CLASS(TqxSqlREPEAT, TqxPSMSqlStatementBlock)
public:
    using TqxSqlLoopParts::TqxSqlLoopParts;
    std::u16string ToString() const override;
    // The body, then again while the condition is not true (false and
    // unknown repeat).
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};

// What LEAVE and ITERATE, statements without parts, do alike; the class
// registry sees the two statement classes alone.
class TqxSqlBareStatement : public TqxSqlRootNode {
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader&) override {}
    void SaveToStream(TqxSqlPSMWriter&) const override {}

    void Bind(bool, TqxSqlContext*) override {}
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override { return false; }
    void Unbind() override {}
};

// LEAVE: ends the innermost loop.
class TqxSqlBreakStatement : public TqxSqlBareStatement {
    QX_CLASS(TqxSqlBreakStatement, TqxSqlRootNode)
public:
    using TqxSqlBareStatement::TqxSqlBareStatement;
    std::u16string ToString() const override { return u"BREAK"; }
    // Breaks every scope up to and including the innermost loop ("BREAK may
    // not appear outside loops" without one); 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};

// ITERATE: goes on with the innermost loop's next test.
class TqxSqlContinueStatement : public TqxSqlBareStatement {
    QX_CLASS(TqxSqlContinueStatement, TqxSqlRootNode)
public:
    using TqxSqlBareStatement::TqxSqlBareStatement;
    std::u16string ToString() const override { return u"CONTINUE"; }
    // Ends the innermost loop's current run ("CONTINUE may not appear
    // outside loops" without one); 0.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
};
