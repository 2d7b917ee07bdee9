// Running EXECUTE IMMEDIATE and LOGMESSAGE.
#include <cmath>
#include <memory>
#include <string>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sql/expr/qxsqlFieldTypes.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/psm/qxsqlDynamicSql.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/psm/qxsqlRoutineLocals.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

// The dynamic texts running on this thread, one inside the other.
thread_local int32_t tExecuteDepth = 0;

// Scope guard that counts one running dynamic text for as long as it lives. The destructor also
// runs when an exception unwinds, so a failed text gives its level back.
class TExecuteDepth {
public:
    TExecuteDepth() {
        // Tested before the increment: a constructor that throws gets no destructor call, so a
        // refused level must leave the count untouched.
        if (tExecuteDepth >= qxSqlMaxExecuteImmediateDepth)
            throw EqxInternalSQLException(
                qxFormat("EXECUTE IMMEDIATE nested more than %d levels deep",
                         int(qxSqlMaxExecuteImmediateDepth)));
        ++tExecuteDepth;
    }
    ~TExecuteDepth() { --tExecuteDepth; }
    // A copy would lower the count a second time for a single increment.
    TExecuteDepth(const TExecuteDepth&) = delete;
    TExecuteDepth& operator=(const TExecuteDepth&) = delete;
};

// Tabs, line breaks and NUL count as blank, being at or below U+0020; a no-break space (U+00A0)
// does not.
bool isBlankOrControl(char16_t aChar) {
    return aChar <= u' ';
}

// A value as LOGMESSAGE writes it.
std::u16string logText(const TqxVariant& aValue) {
    if (aValue.IsNull() || aValue.IsEmpty())
        return u"<null>";
    if (aValue.VarType() == TqxVarType::Date) {
        // The whole part of days is the date and the fraction the time: 0.5 prints as a time, 2.0
        // as a date, 2.25 as both. Exactly 0 satisfies both tests and prints as a time, because
        // timeOnly is asked first.
        const double days = aValue.AsDateTime().days;
        const bool timeOnly = std::trunc(days) == 0;
        const bool dateOnly = days == std::trunc(days);
        const char16_t* format = timeOnly   ? u"hh:nn:ss"
                                 : dateOnly ? u"yyyy-mm-dd"
                                            : u"yyyy-mm-dd hh:nn:ss";
        return qxFormatDateTime(format, days, qxDefaultFormatSettings());
    }
    return aValue.AsString();
}

} // namespace

int32_t TqxSqlExecuteStatement::Execute(TqxSqlContext* Context, bool& aLiveResult,
                                        TqxAbstractCursor*& aCursor, int32_t& RecordsRead,
                                        int32_t& RowsAffected) {
    // The type is checked before the value is computed, so EXECUTE IMMEDIATE 1 is refused without
    // evaluating its argument.
    if (!FSimplex || !qxSqlIsStringType(FSimplex->GetType(Context)))
        qxPsmRaise(u"Expression passed to EXECUTE IMMEDIATE must be of one of the character "
                   u"types");
    const TqxVariant value = FSimplex->GetValue(Context);
    // NULL becomes an empty text and so ends in the same error as a blank one.
    const std::u16string text = value.IsNull() ? std::u16string() : value.AsString();
    size_t first = 0;
    size_t last = text.size();
    // The two scans only decide whether anything but blanks is there; for three spaces both ends
    // meet at 3. The tokenizer below still gets the untrimmed text, so error positions count from
    // its true start.
    while (first < last && isBlankOrControl(text[first]))
        ++first;
    while (last > first && isBlankOrControl(text[last - 1]))
        --last;
    if (first == last)
        throw EqxInternalSQLException(u"EXECUTE IMMEDIATE: Query argument is empty " +
                                      TokenLocationText(FSimplex->FLocation));
    // Held until this method returns, so an EXECUTE IMMEDIATE inside the script finds the count
    // already raised.
    TExecuteDepth depth;
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    // A failed call may leave tokens null, in which case there is no token to describe and the
    // fixed text is used.
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        throw EqxInternalSQLException(tokens ? qxSqlInvalidTokenText(*tokens)
                                             : std::u16string(u"Invalid token: error at line 1 "
                                                              u"pos 1"));
    // The parser gets a plain pointer; tokens keeps ownership and is declared earlier, so it
    // outlives the parser.
    TqxSQLParser parser(tokens.get());
    if (!parser.Parse())
        throw EqxInternalSQLException(
            qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::ExpectedOnly));
    parser.Compile();
    std::unique_ptr<TqxSqlBlock> script = std::move(parser.RootNode);
    // The locals of this text, this run's: nothing of the caller's is seen
    // and nothing of the text's own reaches the caller.
    FLocals = std::make_unique<TStringList>();
    qxSqlPsmCollectLocals(script.get(), *FLocals);
    TqxSqlContext context(Context->FDataBase, Context->FDefaultStringLiteralLocale);
    context.DefineLocals(FLocals.get());
    // A database set on the statement itself wins over the one of the calling context.
    TqxSqlDatabaseProxy* database = FDatabase ? FDatabase : Context->FDataBase;
    script->BindDatabase(database, context.FDefaultStringLiteralLocale);
    // The script block counts rows affected before records read.
    const int32_t result =
        script->Execute(&context, aLiveResult, aCursor, RowsAffected, RecordsRead);
    FLocals.reset();
    return result;
}

int32_t TqxSqlLogStatement::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                    int32_t&) {
    // The cast gives null when there is no parent or it is not a script block.
    auto* block = dynamic_cast<TqxSqlBlock*>(GetParentBlock());
    // Without a script, or with its logging off, nothing is evaluated.
    if (!block || !block->FLogging)
        return 0;
    std::u16string line;
    // Builds one line from all arguments: 'a', NULL, 'b' gives "a, <null>, b", and an empty list
    // gives an empty line that is still logged.
    for (size_t i = 0; i < FParmList.size(); ++i) {
        if (i)
            line += u", ";
        TqxSqlSimpleExpression* argument = FParmList[i]->FValueExp;
        line += logText(argument ? argument->GetValue(Context) : TqxVariant::Null());
    }
    // Reached only after every argument has been evaluated, so one that throws leaves no partial
    // line in the log.
    block->LogNormal(line);
    return 0;
}
