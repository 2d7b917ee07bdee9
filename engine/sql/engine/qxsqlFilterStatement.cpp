/*
 * Turns the text of an SQL condition into a compiled tree and evaluates that tree against the
 * record under test. Both statement classes build through filterCompile, attach a database proxy,
 * and give the context a resolver for column names and a getter for column values, both of which
 * call back into the statement. The filter also validates and binds its condition while
 * constructing. Evaluate then reuses the stored tree and context, so nothing is parsed again per
 * record. Teardown goes through filterRelease, from the destructors and from constructors that
 * fail.
 */
#include "engine/sql/engine/qxsqlFilterStatement.h"

#include <algorithm>
#include <cstring>

#include "engine/ll/values/qxllDates.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

namespace {

// The condition as the WHERE of a one-table query, tokenized, parsed and
// compiled.
std::unique_ptr<TqxSqlBlock> filterCompile(std::u16string_view aSqlText, std::u16string& aWideQuery,
                                           std::unique_ptr<TTokenList>& aTokens) {
    // For example, a > 1 becomes SELECT * FROM x WHERE a > 1; in the caller's string. Both
    // constructors pass a member here, so the buffer given to the tokenizer lives as long as the
    // tokens do.
    aWideQuery = u"SELECT * FROM x WHERE " + std::u16string(aSqlText) + u";";
    TqxSQLTokenizer tokenizer;
    if (!tokenizer.Tokenize(aWideQuery.data(), aWideQuery.size(), false, aTokens)) {
        // The message is built from the token list, so it has to be taken before the list is
        // reset. The fixed text covers a tokenizer that failed without producing a list.
        const std::u16string text = aTokens ? qxSqlInvalidTokenText(*aTokens)
                                            : std::u16string(u"Invalid token: error at line 1 pos 1");
        aTokens.reset();
        throw EqxInternalSQLException(text);
    }
    TqxSQLParser parser(aTokens.get());
    if (!parser.Parse())
        throw EqxInternalSQLException(
            qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::WithFoundToken));
    parser.Compile();
    // The parser is a local, so the tree is moved out of it to survive the return.
    std::unique_ptr<TqxSqlBlock> root = std::move(parser.RootNode);
    if (!root)
        throw EqxInternalSQLException(u"Assertion failure");
    return root;
}

// The database proxy of a cursor of an SQL-capable database, else nullptr.
TqxSqlServerDatabaseProxy* filterDatabaseProxy(TqxAbstractCursor* aCursor) {
    if (!aCursor)
        return nullptr;
    // A database of another kind fails this cast and yields nullptr, which the filter accepts and
    // the check statement rejects.
    auto* database = dynamic_cast<TqxSqlAbstractDatabase*>(aCursor->Database());
    if (!database)
        return nullptr;
    // The proxy the database keeps, or one with the SQL engine's defaults
    // (the system-default locale, the persistent dictionary).
    return qxSqlDatabaseProxyFor(database, 2048, dmPersistant);
}

// Each link from proxy to session may be missing; the result is then nullptr rather than an error,
// so callers can ask before validating the proxy.
const TqxLocaleDescriptor* filterLiteralLocale(TqxSqlServerDatabaseProxy* aProxy) {
    if (!aProxy || !aProxy->sdpDatabase || !aProxy->sdpDatabase->Session())
        return nullptr;
    return aProxy->sdpDatabase->Session()->ClientDefaultLocale();
}

// Frees the tree, the tokens and the context; the proxy stays with its
// database.
void filterRelease(std::unique_ptr<TqxSqlBlock>& aRoot, std::unique_ptr<TTokenList>& aTokens,
                   std::unique_ptr<TqxSqlContext>& aContext) {
    // The proxy is reachable only through the tree, so it is read before the tree is freed. It is
    // released last, after the tree and context that were given it are gone.
    TqxSqlServerDatabaseProxy* proxy =
        aRoot ? static_cast<TqxSqlServerDatabaseProxy*>(aRoot->FDatabase) : nullptr;
    aRoot.reset();
    aTokens.reset();
    aContext.reset();
    if (proxy)
        qxSqlReleaseDatabaseProxy(proxy);
}

} // namespace

// ---- TqxSqlFilterStatement ----------------------------------------------------------------------

TqxSqlFilterStatement::TqxSqlFilterStatement(IqxFieldsSource* aFieldsSource,
                                             std::u16string_view aSqlText)
    : TqxBaseSqlFilterStatement(aFieldsSource, aSqlText) {
    // Null when the fields source is not a cursor; the filter then runs with no proxy and no
    // literal locale.
    sfsAbstractCursor = dynamic_cast<TqxAbstractCursor*>(aFieldsSource);
    try {
        sfsRootNode = filterCompile(aSqlText, sfsWideQuery, sfsTokens);
        TqxSqlServerDatabaseProxy* proxy = filterDatabaseProxy(sfsAbstractCursor);
        if (proxy)
            sfsRootNode->SetDatabase(proxy);
        sfsLocalContext =
            std::make_unique<TqxSqlContext>(proxy, filterLiteralLocale(proxy));
        // The lambdas capture this, which is sound because the statement owns the context and
        // frees it in its destructor.
        sfsLocalContext->FExternalColumnResolver =
            [this](std::u16string_view aName, TqxFieldType& aType, int32_t& aSize,
                   int32_t& aDecimals, const TqxLocaleDescriptor*& aLocale) {
                // FindField fills a pointer to a non-const locale, which cannot bind to the const
                // output parameter, hence the intermediate variable.
                TqxLocaleDescriptor* locale = nullptr;
                const int32_t field = FindField(aName, aType, aSize, aDecimals, locale);
                aLocale = locale;
                return field < 0 ? -1 : field;
            };
        sfsLocalContext->FExternalColumnGetter = [this](int32_t aIndex) {
            return FieldValue(aIndex);
        };
        sfsLocalContext->FIsSqlFilter = true;
        if (!sfsRootNode->WhereIsValidFilterStatement())
            throw EqxInternalSQLException(qxFormat(
                "The statement \"%s\" cannot be used as a stand-alone SQL filter statement",
                aSqlText));
        // Binding comes last because the resolver, the getter and the filter flag must already be
        // in place on the context.
        sfsRootNode->BindWhere(sfsLocalContext.get());
    } catch (...) {
        // A constructor that throws never runs its own destructor, so the proxy would not be
        // released without this call.
        filterRelease(sfsRootNode, sfsTokens, sfsLocalContext);
        throw;
    }
}

TqxSqlFilterStatement::~TqxSqlFilterStatement() {
    filterRelease(sfsRootNode, sfsTokens, sfsLocalContext);
}

bool TqxSqlFilterStatement::Evaluate() {
    // Comparing with tsbTrue folds unknown into false: with a NULL, a > 1 gives unknown and the
    // record is left out.
    return sfsRootNode->EvaluateWhere(sfsLocalContext.get()) == tsbTrue;
}

// ---- TqxSqlCheckStatement -----------------------------------------------------------------------

TqxSqlCheckStatement::TqxSqlCheckStatement(TqxFieldsDescriptor* aFieldsDescriptor,
                                           std::u16string_view aSqlText, TqxObject* aCursor,
                                           TqxFieldDescriptor* aFieldDescriptor)
    : TqxBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText) {
    // Kept beside the base class's cursor so that BLOB reads can prefer the server cursor's own
    // calls.
    scsServerCursor = dynamic_cast<TqxSqlAbstractCursor*>(aCursor);
    try {
        scsRootNode = filterCompile(aSqlText, scsWideQuery, scsTokens);
        TqxSqlServerDatabaseProxy* proxy =
            filterDatabaseProxy(dynamic_cast<TqxAbstractCursor*>(aCursor));
        const TqxLocaleDescriptor* locale = filterLiteralLocale(proxy);
        // Stricter than the filter: a check statement needs a proxy, a database and a session, and
        // construction fails without them.
        if (!proxy || !proxy->sdpDatabase || !proxy->sdpDatabase->Session())
            throw EqxInternalSQLException(u"Assertion failure");
        scsRootNode->SetDatabase(proxy);
        scsLocalContext = std::make_unique<TqxSqlContext>(proxy, locale);
        scsLocalContext->FExternalColumnResolver =
            [this](std::u16string_view aName, TqxFieldType& aType, int32_t& aSize,
                   int32_t& aDecimals, const TqxLocaleDescriptor*& aLocale) {
                // On a negative number the output parameters are left untouched and only -1 is
                // reported.
                const TqxResolvedName resolved = ResolveName(aName);
                if (resolved.Number < 0)
                    return int32_t(-1);
                aType = resolved.Type;
                aSize = resolved.Units;
                aDecimals = resolved.Decimals;
                aLocale = resolved.Locale;
                return resolved.Number;
            };
        scsLocalContext->FExternalColumnGetter = [this](int32_t aIndex) {
            return GetValue(aIndex);
        };
    } catch (...) {
        filterRelease(scsRootNode, scsTokens, scsLocalContext);
        throw;
    }
}

TqxSqlCheckStatement::~TqxSqlCheckStatement() {
    filterRelease(scsRootNode, scsTokens, scsLocalContext);
}

// The parameter order differs from the constructor's, where the text comes second and the field
// last.
std::unique_ptr<TqxBaseSqlCheckStatement> TqxSqlCheckStatement::Make(
    TqxFieldsDescriptor* aFields, TqxFieldDescriptor* aField, TqxObject* aCursor,
    std::u16string_view aSqlText) {
    return std::make_unique<TqxSqlCheckStatement>(aFields, aSqlText, aCursor, aField);
}

// Tests only that a cursor object was given; if it is of neither supported cursor type,
// GetBlobValue returns NULL.
bool TqxSqlCheckStatement::CanReadBlobs() {
    return bscsCursor != nullptr;
}

TqxVariant TqxSqlCheckStatement::GetBlobValue(TqxFieldDescriptor* aField, bool aReadOrg,
                                              int64_t aBlobNumber) {
    auto* cursor = dynamic_cast<TqxAbstractCursor*>(bscsCursor);
    if (!aField || (!scsServerCursor && !cursor))
        return TqxVariant::Null();
    const int32_t field = aField->Number();
    uint32_t length = 0;
    // The length is asked for first: it sizes the read and the buffers below, and a zero ends the
    // call before any read.
    uint32_t code = scsServerCursor
                        ? scsServerCursor->sbcBlobGetLength(field, aBlobNumber, length, aReadOrg)
                        : cursor->BlobGetLength(field, aBlobNumber, length, aReadOrg);
    if (code != 0)
        throw EqxSqlCheckStatementException(code);
    if (length == 0)
        return TqxVariant::Null();
    TqxMemoryStream stream;
    code = scsServerCursor
               ? scsServerCursor->sbcBlobRead(field, aBlobNumber, 0, length, stream, aReadOrg)
               : cursor->BlobRead(field, aBlobNumber, 0, length, stream, aReadOrg);
    if (code != 0)
        throw EqxSqlCheckStatementException(code);
    // Caps the copy at the announced length, since the buffer in the default case holds exactly
    // that many bytes.
    const size_t read = std::min(size_t(stream.Size()), size_t(length));
    const uint8_t* bytes = stream.Memory();
    switch (aField->Type()) {
    // Whole two-byte units only: a length of 7 gives 3 characters and copies at most 6 bytes.
    // Characters the read did not reach stay zero.
    case qxtBlobWideMemo: {
        std::u16string text(length / 2, u'\0');
        std::memcpy(text.data(), bytes, std::min(read, size_t(length / 2) * 2));
        return TqxVariant(std::move(text));
    }
    // Converts just the bytes that arrived, so a short read gives a shorter text without zero
    // padding.
    case qxtBlobMemo:
        return TqxVariant(
            qxStringToWideString(std::string_view(reinterpret_cast<const char*>(bytes), read),
                                 aField->UsedStorageCodePage()));
    // The result always has the announced length: with length 10 and 6 bytes read, the last 4
    // bytes are zero.
    default: {
        TqxVariant::TBytes data(length, 0);
        std::memcpy(data.data(), bytes, read);
        return TqxVariant(std::move(data));
    }
    }
}

bool TqxSqlCheckStatement::Evaluate() {
    // Set on every call, before evaluation, because one statement can serve both inserts and
    // updates.
    scsLocalContext->FTriggerAction = bscsOldRecord ? taUpdating : taInserting;
    return scsRootNode->EvaluateWhere(scsLocalContext.get()) != tsbFalse;
}
