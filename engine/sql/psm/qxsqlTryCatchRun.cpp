// Running TRY ... CATCH ... END and SIGNAL.
#include <exception>
#include <memory>
#include <string>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllInBandText.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/sql/ddl/qxsqlAssertion.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlSimpleExpression.h"
#include "engine/sql/psm/qxsqlPsmRunSupport.h"
#include "engine/sql/psm/qxsqlTryCatch.h"

void TqxSqlTRY::Bind(bool, TqxSqlContext* Context) {
    for (TqxSqlCatchBlock* phrase : CatchBlocks)
        if (phrase->FCatchPhrase && phrase->FCatchPhrase->GetType(Context) != qxtBoolean)
            throw EqxSqlTestException(u"CATCH phrases must be Boolean expressions");
}

int32_t TqxSqlTRY::Execute(TqxSqlContext* Context, bool& aLiveResult, TqxAbstractCursor*& aCursor,
                           int32_t& RecordsRead, int32_t& RowsAffected) {
    std::exception_ptr failure;
    std::u16string message;
    try {
        TqxPsmScope scope(Context, estMainBlock);
        if (FProtectedBlock) {
            if (FDatabase)
                FProtectedBlock->SetDatabase(FDatabase);
            // A statement that reports its failure by its result is caught
            // like one that raises.
            if (const int32_t result = FProtectedBlock->Execute(Context, aLiveResult, aCursor,
                                                                RecordsRead, RowsAffected))
                throw EqxSqlTestException(uint32_t(result));
        }
        return 0;
    } catch (const EqxBaseException& e) {
        failure = std::current_exception();
        // The engine's plain message: a SIGNAL's own text, a failure known
        // only by its code that code's message, and the code's message put
        // in place of the marker a text may hold for it (the marker is no
        // text a column could store).
        message = e.GetProcessedErrorString();
    } catch (const ErtlException& e) {
        failure = std::current_exception();
        message = e.Message();
    }
    // The text, not the line breaks a message of several lines may end with.
    while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n'))
        message.pop_back();
    Context->FExceptionMessage = message;
    for (TqxSqlCatchBlock* phrase : CatchBlocks) {
        if (!phrase->FCatchPhrase || phrase->FCatchPhrase->AsBoolean(Context) != tsbTrue)
            continue;
        if (!phrase->FHandler)
            return 0;
        TqxPsmScope scope(Context, estMainBlock);
        if (FDatabase)
            phrase->FHandler->SetDatabase(FDatabase);
        return phrase->FHandler->Execute(Context, aLiveResult, aCursor, RecordsRead, RowsAffected);
    }
    std::rethrow_exception(failure);
}

int32_t TqxSqlTHROW::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                             int32_t&) {
    const TqxVariant value =
        FExceptionTextExp ? FExceptionTextExp->GetValue(Context) : TqxVariant::Null();
    std::u16string text = value.IsNull() ? std::u16string() : value.AsString();
    if (text.size() > qxSqlSignalTextLength) {
        size_t length = qxSqlSignalTextLength;
        if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF)
            --length;
        text.resize(length);
    }
    throw EqxSqlSignalException(qxeSignalRaised, qxInBandLiteral(text));
}
