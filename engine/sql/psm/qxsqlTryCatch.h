// TRY ... CATCH ... END, procedural SQL's only error handler, and SIGNAL,
// which raises a failure with a text of the script's choosing. The nodes
// are built, copied, compared, printed and streamed here and run in
// qxsqlTryCatchRun.cpp.
//
// Stream bodies (version 1; Int, Node and NodeOpt as in qxsqlPSMStream.h):
//   TqxSqlTRY          protected block (Node), CATCH count (Int), the CATCH
//                      phrases (Node each)
//   TqxSqlCatchBlock   condition (Node), statements (NodeOpt)
//   TqxSqlTHROW        the SIGNAL expression (Node)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/sql/front/qxsqlBlock.h"

class TqxSqlCondExp;
class TqxSqlSimpleExpression;

// Raised by SIGNAL, with the code qxeSignalRaised and the SIGNAL's text.
QX_DECLARE_EXCEPTION(EqxSqlSignalException, EqxBaseException);

// A SIGNAL's text is cut to this many characters (UTF-16 code units, a
// surrogate pair never split): it becomes one line of an error message.
inline constexpr size_t qxSqlSignalTextLength = 2000;

// CATCH condition [statements].
class TqxSqlCatchBlock : public TqxSqlNode {
    QX_CLASS(TqxSqlCatchBlock, TqxSqlNode)
public:
    using TqxSqlNode::TqxSqlNode;
    ~TqxSqlCatchBlock() override;

    void SetHandler(TqxSqlStatementBlock* aValue);
    void SetCatchPhrase(TqxSqlCondExp* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // Empty.
    std::u16string ToString() const override { return {}; }
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // nullptr when no statements follow the condition.
    TqxSqlStatementBlock* FHandler = nullptr;
    TqxSqlCondExp* FCatchPhrase = nullptr;
};

// TRY statements CATCH condition [statements] {CATCH ...} END.
class TqxSqlTRY : public TqxSqlRootNode {
    QX_CLASS(TqxSqlTRY, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlTRY() override;

    void SetProtectedBlock(TqxSqlStatementBlock* aValue);
    // Appends a phrase (the TRY keeps it).
    void AddCatchBlock(TqxSqlCatchBlock* aCatchBlock);
    TqxSqlCatchBlock* GetCatchBlock(int32_t aIndex) const;
    int32_t GetCatchBlockCount() const { return int32_t(CatchBlocks.size()); }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "TRY ", the protected block's text, the phrases' (empty) texts, "END".
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    // Every CATCH condition must be Boolean (EqxSqlTestException "CATCH
    // phrases must be Boolean expressions"); the blocks bind as they run.
    void Bind(bool Prebinding, TqxSqlContext* Context) override;
    // Runs the protected block; a failure (an exception, or a non-zero
    // result code raised as EqxSqlTestException) goes to the first CATCH
    // phrase whose condition is true, or out again unchanged.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // The protected block, a CATCH condition or a CATCH block.
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view aTableName, std::u16string_view aColumnName) override;
    // The protected block, then each phrase (statements, then condition), up
    // to the first that changed.
    bool Simplify() override;
    void Unbind() override;

    TqxSqlStatementBlock* FProtectedBlock = nullptr;
    // In source order; the TRY keeps them.
    std::vector<TqxSqlCatchBlock*> CatchBlocks;
};

// SIGNAL expression.
class TqxSqlTHROW : public TqxSqlRootNode {
    QX_CLASS(TqxSqlTHROW, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;
    ~TqxSqlTHROW() override;

    void SetExceptionTextExp(TqxSqlSimpleExpression* aValue);

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    bool Equals(const TqxSqlNode* ANode) const override;
    // "SIGNAL " and the expression's text.
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    // Raises EqxSqlSignalException with the expression's text, cut to
    // qxSqlSignalTextLength characters and kept whole otherwise: the engine's
    // in-band signs in it, and characters the reply's code page lacks, travel
    // as literal signs (qxllInBandText.h) and come back as written.
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    bool RefersTo(std::u16string_view) override { return false; }
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }
    bool Simplify() override;
    void Unbind() override;

    TqxSqlSimpleExpression* FExceptionTextExp = nullptr;
};
