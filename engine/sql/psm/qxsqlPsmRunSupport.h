// What the procedural statements share while they run: an execution scope
// of the context held for a C++ scope, and the procedural-SQL failure.
#pragma once

#include <memory>
#include <string_view>

#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxsqlContext.h"

// Pushes a scope of aType on the context and pops it again however the
// C++ scope ends.
class TqxPsmScope {
public:
    TqxPsmScope(TqxSqlContext* aContext, TqxSqlExecScopeType aType) : context_(aContext) {
        context_->PushExecScope(std::make_unique<TqxSqlExecScope>(aType));
    }
    ~TqxPsmScope() { context_->PopExecScope(); }
    TqxPsmScope(const TqxPsmScope&) = delete;
    TqxPsmScope& operator=(const TqxPsmScope&) = delete;

private:
    TqxSqlContext* context_;
};

// EqxSqlPSMException with the text.
[[noreturn]] inline void qxPsmRaise(std::u16string_view aText) {
    throw EqxSqlPSMException(aText);
}
