// Running the procedural statements: DECLARE, SET, IF, WHILE, REPEAT, LEAVE
// and ITERATE, in the execution scopes of the statement context. Every scope
// pushed here is popped again however the statement ends, so that an
// exception passing through loops and blocks leaves the stack as it found
// it (an ATOMIC block rolls its own transaction back, qxsqlBlock.h).
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/psm/qxsqlProcedural.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

// The block run in a block scope of its own; 0 without a block.
int32_t runBranch(TqxSqlStatementBlock* aBlock, TqxSqlContext* Context, bool& aLiveResult,
                  TqxAbstractCursor*& aCursor, int32_t& RecordsRead, int32_t& RowsAffected) {
    if (!aBlock)
        return 0;
    TqxPsmScope scope(Context, estBlock);
    return aBlock->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
}

bool isTrue(TqxSqlCondExp* aCondition, TqxSqlContext* Context) {
    return aCondition && aCondition->AsBoolean(Context) == tsbTrue;
}

bool isTextType(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

} // namespace

// ---- DECLARE ----------------------------------------------------------------------------------

int32_t TqxSqlDECLAREStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                        int32_t&, int32_t&) {
    // The locals were defined, with their defaults, when the run began: a
    // DECLARE in a loop does not reset them.
    if (!FCursorSelect)
        return 0;
    // The next OPEN runs the query afresh.
    FCursorSelect->Unbind();
    for (const auto& local : FLocalList) {
        TqxSqlParmDef* definition = nullptr;
        if (Context->LookUpLocal(local->FNameStr, definition) && definition)
            definition->FCursorSelect = FCursorSelect;
    }
    return 0;
}

// ---- SET --------------------------------------------------------------------------------------

int32_t TqxSqlSETStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                    int32_t&) {
    const std::u16string target = GetTargetStr();
    if (FIsNew) {
        if (FValueSourceType == vstDefault)
            qxPsmRaise(u"DEFAULT cannot be used in this context");
        bool outer = false;
        const bool mustSucceed = FValueSourceType == vstNull;
        TqxSqlFieldProxy* field = FParent ? FParent->BindColumn(Context, false, GetTargetAliasStr(),
                                                                target, TokenLocationText(FTarget),
                                                                this, bsNormal, outer, mustSucceed)
                                          : nullptr;
        if (!field) {
            if (mustSucceed)
                RaiseUnknownColumn_2(GetTargetAliasStr(), target);
            qxPsmRaise(u"Cannot bind field in " + ToString());
        }
        auto* server = dynamic_cast<TqxSqlServerFieldProxy*>(field);
        if (!server)
            qxPsmRaise(u"Cannot bind field in " + ToString());
        const TqxVariant value = FSource ? FSource->GetValue(Context) : TqxVariant::Null();
        server->SetValue(value, false, false);
        return 0;
    }
    switch (FValueSourceType) {
    case vstNull:
        Context->SetValue(target, TqxVariant::Null(), nullptr);
        return 0;
    case vstDefault:
        Context->SetToDefault(target);
        return 0;
    case vstExpression:
        break;
    }
    TqxSqlParmDef* definition = nullptr;
    if (!Context->LookUpLocal(target, definition) || !definition)
        qxPsmRaise(u"Could not resolve \"" + target + u"\"");
    if (definition->FDataType == qxtDateTime && FSource->GetType(Context) == qxtTime)
        qxPsmRaise(u"You cannot directly assign an expression of type TIME to a variable of type "
                   u"TIMESTAMP");
    FSource->MatchType(Context, definition->FDataType);
    TqxVariant value = FSource->GetValue(Context);
    if (isTextType(definition->FDataType) && !value.IsNull()) {
        // The text must fit the declared width, trailing blanks aside; the
        // text itself is kept.
        const bool wide =
            definition->FDataType == qxtWideChar || definition->FDataType == qxtWideString;
        const int32_t size = std::max(definition->FSize, 1);
        value = TqxVariant(value.AsString());
        // The trial needs room for the text only (a code unit takes at most
        // 3 bytes of a code page), not for the whole declared width.
        const int64_t length = int64_t(value.Get<std::u16string>().size());
        const int32_t room =
            int32_t(std::min<int64_t>(size, std::max<int64_t>(1, wide ? length : 3 * length)));
        std::vector<uint8_t> buffer(size_t(wide ? 2 * room + 2 : room + 1));
        // A text that does not fit is the statement's own error, as for a
        // column, naming the local.
        try {
            qxVariantToFieldBuffer(definition->FDataType, uint16_t(definition->FCodePage),
                                   int32_t(buffer.size()), buffer.data(), value,
                                   definition->FDecimals, room);
        } catch (const EqxBaseException& e) {
            throw EqxInternalSQLException(e.GetProcessedErrorString() + u" [Local: " + target +
                                          u"]");
        } catch (const ErtlException& e) {
            throw EqxInternalSQLException(e.Message() + u" [Local: " + target + u"]");
        }
    }
    Context->SetValue(target, value, nullptr);
    return 0;
}

void TqxSqlSETStatement::Bind(bool Prebinding, TqxSqlContext* Context) {
    if (Prebinding || FIsNew || !FSource || !Context)
        return;
    TqxSqlParmDef* definition = nullptr;
    if (Context->LookUpLocal(GetTargetStr(), definition) && definition &&
        definition->FDataType == qxtDateTime && FSource->GetType(Context) == qxtTime)
        qxPsmRaise(u"You cannot directly assign an expression of type TIME to a variable of type "
                   u"TIMESTAMP");
}

// ---- IF, WHILE, REPEAT ------------------------------------------------------------------------

int32_t TqxSqlIfStatement::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                   TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                                   int32_t& RowsAffected) {
    if (isTrue(FCondition, Context))
        return runBranch(FBlock1, Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    for (TqxSqlElseIfBlock* block : FElseIfBlocks)
        if (isTrue(block->FCondition, Context))
            return runBranch(block->FBlock, Context, aLiveResult, aCursor, RecordsRead,
                             RowsAffected);
    return runBranch(FBlock2, Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
}

bool TqxSqlLoopParts::RunBody(TqxSqlContext* Context, bool& aLiveResult,
                              TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                              int32_t& RowsAffected, int32_t& aResult) {
    TqxPsmScope scope(Context, estLoop);
    aResult =
        FBlock ? FBlock->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected) : 0;
    // The body's own scope is gone: the innermost is the loop's.
    return aResult == 0 && !Context->BreakCalled();
}

int32_t TqxSqlWHILE::Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                             int32_t& RecordsRead, int32_t& RowsAffected) {
    int32_t result = 0;
    while (isTrue(FCond, Context))
        if (!RunBody(Context, aLiveResult, aCursor, RecordsRead, RowsAffected, result))
            break;
    return result;
}

int32_t TqxSqlREPEAT::Execute(TqxSqlContext* Context, bool& aLiveResult,
                              TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                              int32_t& RowsAffected) {
    int32_t result = 0;
    do {
        if (!RunBody(Context, aLiveResult, aCursor, RecordsRead, RowsAffected, result))
            break;
    } while (!isTrue(FCond, Context));
    return result;
}

// ---- LEAVE and ITERATE ------------------------------------------------------------------------

int32_t TqxSqlBreakStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                      int32_t&) {
    Context->Break();
    return 0;
}

int32_t TqxSqlContinueStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&,
                                         int32_t&, int32_t&) {
    Context->Continue();
    return 0;
}
