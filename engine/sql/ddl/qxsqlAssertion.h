// ASSERT TABLE a = TABLE b [IGNORE ORDER]: the test aid that compares two
// tables column by column and row by row.
//
// The node is built, printed, copied, compared and streamed here and runs in
// qxsqlAssertionRun.cpp: both tables are opened read-only through the
// statement's database proxy (with IGNORE ORDER, copies sorted on all their
// sortable fields), their columns compared by name, type and size, then
// their rows in step; the first difference raises EqxSqlTestException.
//
// Stream body (version 1): first table name (LString), second table name
// (LString), IGNORE ORDER (Bool).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllException.h"
#include "engine/sql/front/qxsqlBase.h"
#include "engine/sql/front/qxsqlNodeList.h"

// The failure of a test aid: ASSERT TABLE's differences, and TRY's refusal
// of a CATCH condition that is not Boolean or of a protected block that
// returned a non-zero code.
QX_DECLARE_EXCEPTION(EqxSqlTestException, EqxBaseException);

class TqxSqlAssertion : public TqxSqlRootNode {
    QX_CLASS(TqxSqlAssertion, TqxSqlRootNode)
public:
    using TqxSqlRootNode::TqxSqlRootNode;

    // The token's text while a token is held, else the text.
    std::u16string GetTableName1Str() const { return qxSqlGetName(FTableName1, FTableName1Str); }
    void SetTableName1Str(std::u16string_view aValue) {
        qxSqlSetName(FTableName1, FTableName1Str, aValue);
    }
    std::u16string GetTableName2Str() const { return qxSqlGetName(FTableName2, FTableName2Str); }
    void SetTableName2Str(std::u16string_view aValue) {
        qxSqlSetName(FTableName2, FTableName2Str, aValue);
    }

    void Assign(const TqxSqlNode& Source) override;
    TqxSqlNode* Clone(TqxSqlNode* AParent) const override;
    // Both names equal ignoring case, and the same IGNORE ORDER flag.
    bool Equals(const TqxSqlNode* ANode) const override;
    // "ASSERT TABLE " name1 " = " name2 [" IGNORE ORDER"].
    std::u16string ToString() const override;
    void Traverse(const TqxSqlCallback& Callback, TqxObject* UserData, bool IncludeNested) override;
    void LoadFromStream(TqxSqlPSMReader& Stream) override;
    void SaveToStream(TqxSqlPSMWriter& Stream) const override;

    void Bind(bool, TqxSqlContext*) override {}
    void Unbind() override {}
    bool Simplify() override { return false; }
    int32_t Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                    int32_t& RecordsRead, int32_t& RowsAffected) override;
    // Either table name equals aTableName (ignoring case).
    bool RefersTo(std::u16string_view aTableName) override;
    bool RefersTo2(std::u16string_view, std::u16string_view) override { return false; }

    const TTokenRecord* FTableName1 = nullptr;
    std::u16string FTableName1Str;
    const TTokenRecord* FTableName2 = nullptr;
    std::u16string FTableName2Str;
    bool FIgnoreOrder = false;
};
