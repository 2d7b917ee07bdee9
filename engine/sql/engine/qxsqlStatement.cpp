#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <utility>

#include "engine/ll/errors/qxllAssert.h"
#include "engine/ll/components/qxllComponentLog.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllError.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/components/qxllRegisterableEngine.h"
#include "engine/ll/errors/qxllRtlError.h"
#include "engine/ll/containers/qxllLittleEndian.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/ll/text/qxllWideString.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/sd/abstract/qxsdSimpleLock.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFieldBuffer.h"
#include "engine/sql/engine/qxsqlEngine.h"
#include "engine/sql/expr/qxsqlValue.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlDeadline.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFunctionResolver.h"
#include "engine/sql/front/qxsqlNodeMemory.h"
#include "engine/sql/front/qxsqlSetPasswords.h"
#include "engine/sql/query/qxsqlSelect.h"
#include "engine/sql/query/qxsqlTableExp.h"

namespace {

TqxSqlStoredProcLoader sqsStoredProcLoader = nullptr;

// A prepared tree that building and binding counted more bytes for is not
// kept when freed.
constexpr uint64_t kKeptBytesLimit = 1 << 20;

// Parameter values travel in UTF-8.
constexpr uint16_t kParamCodePage = 65001;
// Client versions from which a result's index id follows its live flag.
constexpr int32_t kIndexIdClientVersion = 20000;

bool sqsIsInputKind(TqxParamType aType) {
    return aType == qxptUnknown || aType == qxptInput || aType == qxptInputOutput;
}

bool sqsIsOutputKind(TqxParamType aType) {
    return aType == qxptOutput || aType == qxptInputOutput || aType == qxptResult;
}

void sqsWriteInt32(TStream& aStream, int32_t aValue) {
    aStream.WriteBuffer(&aValue, 4);
}

// Length and bytes of a text in the project's code page.
void sqsWriteText(TStream& aStream, std::u16string_view aText) {
    const std::string bytes = qxWideStringToString(aText);
    sqsWriteInt32(aStream, static_cast<int32_t>(bytes.size()));
    if (!bytes.empty())
        aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The exception's own message.
std::u16string sqsExceptionMessage(const std::exception_ptr& aException) {
    try {
        std::rethrow_exception(aException);
    } catch (const EqxBaseException& e) {
        return e.GetErrorString();
    } catch (const ErtlException& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return qxUtf8ToUtf16(e.what());
    } catch (...) {
    }
    return {};
}

// The error text of a failed call's reply, never empty: a code raised
// without a text of its own gives the code's message, also where the text
// only marks the place of that message.
std::u16string sqsReplyMessage(uint32_t aCode, std::u16string aMessage) {
    const size_t marker = aMessage.find(qxCodeMessagePlaceholder);
    if (marker != std::u16string::npos)
        return aMessage.replace(marker, qxCodeMessagePlaceholder.size(), qxErrorCodeMessage(aCode));
    if (qxTrim(aMessage).empty())
        return qxErrorCodeMessage(aCode);
    return aMessage;
}

// The lines as one comma text: a line with a blank, comma or quote, or an
// empty one, in double quotes with its quotes doubled.
std::u16string sqsCommaText(const TStringList& aLines) {
    std::u16string text;
    for (int32_t i = 0; i < aLines.Count(); ++i) {
        const std::u16string& line = aLines.Strings(i);
        if (i > 0)
            text += u',';
        const bool quote =
            line.empty() || line.find_first_of(u" ,\"\t\r\n") != std::u16string::npos;
        if (!quote) {
            text += line;
            continue;
        }
        text += u'"';
        for (char16_t c : line) {
            if (c == u'"')
                text += u'"';
            text += c;
        }
        text += u'"';
    }
    return text;
}

// The bytes a fixed-size parameter type needs; 0 for the types whose value
// has a length of its own (BLOB values come as their content), -1 for a
// type no parameter can have.
int32_t sqsParamFixedSize(TqxFieldType aType) {
    switch (aType) {
    case qxtInterval:
        return -1;
    case qxtBlob:
    case qxtBlobMemo:
    case qxtBlobGraphic:
    case qxtBlobWideMemo:
        return 0;
    default:
        return qxFieldTypeFixedSize(aType);
    }
}

// The name an unnamed parameter gets: ":" and its position from 1.
std::u16string sqsPositionalName(size_t aPosition) {
    char16_t digits[24];
    char16_t* end = std::end(digits);
    char16_t* first = end;
    do {
        *--first = char16_t(u'0' + aPosition % 10);
        aPosition /= 10;
    } while (aPosition != 0);
    *--first = u':';
    return std::u16string(first, end);
}

// The value of a parameter's bytes, checked against what its type needs
// before anything is read.
TqxVariant sqsParamValue(int32_t aIndex, const TqxSqlParamDesc& aParam) {
    const TqxByteArray& data = aParam.piData;
    const int32_t size = static_cast<int32_t>(data.size());
    const uint8_t* bytes = data.data();
    const int32_t fixed = sqsParamFixedSize(aParam.piDataType);
    bool fits = fixed == 0 || size == fixed;
    switch (aParam.piDataType) {
    case qxtShortString:
        fits = size >= 1 && bytes[0] <= size - 1;
        break;
    case qxtWideString:
    case qxtBlobWideMemo:
        fits = size % 2 == 0;
        break;
    case qxtFmtBCD:
        fits = size >= 2;
        break;
    default:
        break;
    }
    if (!fits)
        throw EqxSqlException(qxeInvalidParameter,
                              qxFormat("Parameter %d: %d bytes do not make a value of its "
                                       "data type",
                                       int(aIndex + 1), int(size)));
    switch (aParam.piDataType) {
    // BLOB values come as their content, not as a reference.
    case qxtBlob:
    case qxtBlobGraphic:
        return TqxVariant(TqxVariant::TBytes(bytes, bytes + size));
    case qxtBlobMemo: {
        const void* zero = std::memchr(bytes, 0, size_t(size));
        const size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - bytes) : size_t(size);
        return TqxVariant(qxStringToWideString(
            std::string_view(reinterpret_cast<const char*>(bytes), n), kParamCodePage));
    }
    default:
        return qxFieldBufferToVariant(aParam.piDataType, kParamCodePage, 0, size, bytes, 0);
    }
}

} // namespace

void qxSqlSetStoredProcLoader(TqxSqlStoredProcLoader aLoader) {
    sqsStoredProcLoader = aLoader;
}

// ---- TqxSqlStatement
// ------------------------------------------------------------------------------

TqxSqlStatement::TqxSqlStatement(TqxSqlEngine* aEngine, TqxSqlAbstractDatabase* aDatabase,
                                 uint32_t aTimeout)
    : TqxServerStatement(aDatabase, aTimeout), sqsSqlEngine(aEngine) {
    sqsSqlEngine->LinkStatement(this);
}

TqxSqlStatement::~TqxSqlStatement() {
    // A table that another session needs may be letting go of this tree on
    // that session's thread, under the session lock it borrowed: the tree
    // goes after that, and no such borrow starts while it goes.
    struct TTreeHold {
        IqxSimpleLock* lock;
        ~TTreeHold() {
            if (lock)
                lock->EndBorrow();
        }
    } hold{SessionLock() && SessionLock()->BorrowAfterBorrowers() ? SessionLock() : nullptr};
    sqsSqlEngine->UnlinkStatement(this);
    FreePrepared();
    sqsStoredProcParms.clear();
    if (sqsDatabaseProxy != nullptr) {
        // The proxy is the database's, shared by its statements: what it
        // keeps for them (temporary tables, secondary databases, the
        // explicit transaction) goes with the last of them.
        if (!sqsDatabaseProxy->DestroyPrepared() && !sqsSqlEngine->ProxyInUse(sqsDatabaseProxy)) {
            // CleanUp clears the explicit-transaction flag: the transaction
            // it stands for ends too, so that the flag and the server agree.
            if (sqsDatabaseProxy->FExplicitTransInProgress) {
                try {
                    sqsDatabaseProxy->AbortTransaction();
                } catch (...) {
                }
            }
            sqsDatabaseProxy->CleanUp();
        }
        qxSqlReleaseDatabaseProxy(sqsDatabaseProxy);
    }
}

void TqxSqlStatement::PrepareDestroy() {
    TqxServerStatement::PrepareDestroy();
}

const std::vector<TqxSqlRootNode*>& TqxSqlStatement::ParameterStatements() {
    // Taken again only when a statement node was made, freed or moved
    // anywhere since (a run of the same tree usually makes none).
    const uint64_t generation = TqxSqlRootNode::StatementsGeneration();
    if (sqsParamStatementsValid && generation == sqsParamStatementsGeneration)
        return sqsParamStatements;
    sqsParamStatementsValid = false;
    sqsParamStatements.clear();
    // Only those that take parameters: the others are told of none.
    sqsRootNode->Traverse(
        [this](TqxSqlNode* aNode, TqxObject*) {
            if (TqxSqlRootNode* statement = aNode->AsRootNode();
                statement != nullptr && statement->GetParameterCount() > 0)
                sqsParamStatements.push_back(statement);
        },
        nullptr, true);
    sqsParamStatementsGeneration = generation;
    sqsParamStatementsValid = true;
    return sqsParamStatements;
}

void TqxSqlStatement::FreePrepared() {
    sqsParamStatementsValid = false;
    sqsParamStatements.clear();
    sqsLocalsLent = nullptr;
    sqsLocals.reset();
    if (std::exchange(sqsKeepable, false))
        KeepPrepared();
    sqsRan = false;
    sqsRootNode.reset();
    sqsTokens.reset();
    sqsStoredProc.reset();
}

void TqxSqlStatement::KeepPrepared() {
    TqxSqlServerDatabaseProxy* proxy = sqsDatabaseProxy;
    if (proxy == nullptr || proxy->DestroyPrepared() || sqsRootNode == nullptr ||
        sqsStoredProc != nullptr || sqsPreparedBytes > kKeptBytesLimit)
        return;
    TqxSqlBlock& root = *sqsRootNode;
    // Parameter values set, or a run made with them, are not a fresh
    // preparation's; nor is a tree still running. A tree bound to a
    // temporary table or to another database (which go at the end of the
    // statements) is not kept, nor one bound while any is at hand.
    if ((root.ParmCount > 0 && (sqsRan || root.ParmList != nullptr)) ||
        root.snLockContainer->UseCount() != 0 || proxy->SecondaryCount() != 0 ||
        proxy->TempTableCount() != 0 ||
        static_cast<TqxSqlTableExp*>(root.GetStatement(0))->RefersToTemp())
        return;
    // Kept unbound: a kept tree holds no table open, so that nothing it
    // read can be kept from changing (a table bound through an outer join
    // is not let go when asked); its next run binds it again.
    root.Unbind();
    TqxSqlKeptStatements::TEntry entry;
    entry.Key = std::move(sqsKeptKey);
    entry.PreparedBytes = sqsPreparedBytes;
    entry.WideQuery = std::move(sqsWideQuery);
    entry.Tokens = std::move(sqsTokens);
    root.FOwnerStatement = nullptr;
    entry.Root = std::move(sqsRootNode);
    // Only the list's own room is allocated: a failure there frees the
    // entry as FreePrepared would have, and the text is prepared afresh
    // next time.
    try {
        TqxSqlKeptStatements::Of(*proxy).Keep(std::move(entry));
    } catch (const std::bad_alloc&) {
    }
}

bool TqxSqlStatement::TakeKept(const TqxSqlKeptStatements::TKey& aKey) {
    FreePrepared();
    // Only a proxy the database has already: a new one is made where a
    // preparation makes it (after the passwords of SET PASSWORDS).
    TqxSqlServerDatabaseProxy* proxy =
        sqsDatabaseProxy != nullptr ? sqsDatabaseProxy : qxSqlExistingDatabaseProxy(Database());
    if (proxy == nullptr || proxy->DestroyPrepared())
        return false;
    TqxSqlKeptStatements* kept = TqxSqlKeptStatements::Find(*proxy);
    TqxSqlKeptStatements::TEntry entry;
    if (kept == nullptr || !kept->Take(aKey, entry))
        return false;
    sqsWideQuery = std::move(entry.WideQuery);
    sqsTokens = std::move(entry.Tokens);
    sqsRootNode = std::move(entry.Root);
    sqsRootNode->FOwnerStatement = this;
    sqsSource = aKey.Text;
    sqsPreparedBytes = entry.PreparedBytes;
    sqsKeptKey = std::move(entry.Key);
    sqsKeepable = true;
    return true;
}

bool TqxSqlStatement::PlainQuery() const {
    if (sqsStoredProc != nullptr || sqsRootNode == nullptr)
        return false;
    const TqxSqlBlock& root = *sqsRootNode;
    if (root.GetCount() != 1 || root.Switches != nullptr || root.FLogging ||
        root.FVerboseLogging || root.FTimeoutStr != nullptr)
        return false;
    const TqxSqlRootNode* statement = root.GetStatement(0);
    if (statement == nullptr || &statement->ClassType() != &TqxSqlTableExp::StaticClass())
        return false;
    const TqxSqlSELECT* select = static_cast<const TqxSqlTableExp*>(statement)->SingleSelect();
    return select != nullptr && &select->ClassType() == &TqxSqlSELECT::StaticClass() &&
           select->GetTargetTableStr().empty();
}

void TqxSqlStatement::ParseQuery(std::u16string_view aText) {
    FreePrepared();
    sqsWideQuery = std::make_unique<std::u16string>(aText);
    TqxSQLTokenizer tokenizer;
    if (!tokenizer.Tokenize(sqsWideQuery->data(), sqsWideQuery->size(), false, sqsTokens)) {
        const std::u16string text = sqsTokens
                                        ? qxSqlInvalidTokenText(*sqsTokens)
                                        : std::u16string(u"Invalid token: error at line 1 pos 1");
        sqsTokens.reset();
        throw EqxInternalSQLException(text);
    }
    TqxSQLParser parser(sqsTokens.get());
    if (!parser.Parse())
        throw EqxInternalSQLException(
            qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::WithFoundToken));
    parser.SetSource(std::u16string(aText));
    parser.Compile();
    std::unique_ptr<TqxSqlBlock> root = std::move(parser.RootNode);
    qxAssert(root != nullptr);
    sqsSource = aText;
    root->FOwnerStatement = this;
    root->Simplify();
    sqsRootNode = std::move(root);
}

void TqxSqlStatement::PrepareStoredProc(std::u16string_view aName) {
    EnsureDatabaseProxy();
    FreePrepared();
    sqsStoredProcParms.clear();
    sqsStoredProcParmTypes.clear();
    if (sqsStoredProcLoader == nullptr)
        throw EqxSqlException(qxeCapabilityNotSupported,
                              u"Stored procedures are not supported by this engine");
    sqsStoredProc = sqsStoredProcLoader(sqsDatabaseProxy, aName);
    if (sqsStoredProc == nullptr)
        throw EqxInternalSQLException(qxFormat("A stored procedure with the name %s does not exist",
                                               qxUtf16ToUtf8(aName).c_str()));
    const int32_t count = sqsStoredProc->ParamCount();
    sqsStoredProcParms.assign(size_t(count), TqxVariant::Null());
    sqsStoredProcParmTypes.assign(size_t(count), qxtBoolean);
}

void TqxSqlStatement::EnsureDatabaseProxy() {
    // Only this statement's thread writes the field, so it reads it freely;
    // the engine reads it from other threads (ProxyInUse) under the
    // statement list's padlock, which the write therefore takes. The proxy
    // is found outside it: that padlock is never held over other locks.
    if (sqsDatabaseProxy != nullptr)
        return;
    TqxSqlServerDatabaseProxy* proxy =
        qxSqlDatabaseProxyFor(Database(), sqsSqlEngine->LCID(), sqsSqlEngine->DictionaryMode());
    TqxPadlockGuard guard(sqsSqlEngine->sqeStatementsPadlock);
    sqsDatabaseProxy = proxy;
}

void TqxSqlStatement::BindRoot() {
    if (sqsRootNode == nullptr) {
        if (sqsStoredProc != nullptr)
            sqsStoredProc->SetDatabase(sqsDatabaseProxy);
        return;
    }
    TqxAbstractSession* session = Database()->Session();
    sqsRootNode->BindDatabase(sqsDatabaseProxy,
                              session != nullptr ? session->ClientDefaultLocale() : nullptr);
}

uint32_t TqxSqlStatement::ssPrepare(TqxStatementType aStatementType, std::u16string_view aQueryText,
                                    TStream* aStream) {
    if (const uint32_t code = NotifyExtenders(
            eaStatementPrepare, true,
            {int64_t(aStatementType), aQueryText, static_cast<const void*>(aStream)}))
        return code;
    uint32_t result = 0;
    TimeoutNestEnter();
    try {
        // What the building pass and binding take is counted against the
        // engine's limit per statement; the text counts four times, as a
        // literal in it is held that often (token, node, value, row).
        TqxSqlStatementMemory memory(sqsSqlEngine->StatementMemoryLimit());
        qxSqlChargeStatementMemory(uint64_t(aQueryText.size()) * sizeof(char16_t) * 4);
        const bool hadProxy = sqsDatabaseProxy != nullptr;
        if (hadProxy)
            sqsDefaultDatabaseBefore = sqsDatabaseProxy->fDefaultDatabaseStr;
        // What binding reads beside the tables, read before it binds: a
        // change of the catalog while it binds makes the tree one that is
        // not reused.
        TqxSqlKeptStatements::TKey key;
        key.Text = aQueryText;
        key.Engine = sqsSqlEngine;
        key.Catalog = qxCatalogChanges();
        key.Options = esoOptionsChangeCount();
        if (TqxAbstractSession* session = Database()->Session())
            key.Locale = session->ClientDefaultLocale();
        const uint64_t routines = qxSqlStoredRoutinesRead();
        bool taken = false;
        if (aStatementType == stStoredProcedure) {
            PrepareStoredProc(aQueryText);
        } else {
            if (TqxSqlServerDatabaseProxy* proxy = sqsDatabaseProxy != nullptr
                                                       ? sqsDatabaseProxy
                                                       : qxSqlExistingDatabaseProxy(Database()))
                key.DefaultDatabase = proxy->fDefaultDatabaseStr;
            taken = TakeKept(key);
            if (!taken)
                ParseQuery(aQueryText);
        }
        if (sqsRootNode != nullptr && !taken) {
            // The passwords at the head of the script apply before the proxy
            // is got: its stored-code dictionary opens enciphered tables,
            // which the system password may guard.
            for (int32_t i = 0; i < sqsRootNode->GetCount(); ++i) {
                auto* passwords = dynamic_cast<TqxSqlSetPasswords*>(sqsRootNode->GetStatement(i));
                if (passwords == nullptr)
                    break;
                passwords->ExecuteDirect(Database());
            }
        }
        EnsureDatabaseProxy();
        if (!hadProxy)
            sqsDefaultDatabaseBefore = sqsDatabaseProxy->fDefaultDatabaseStr;
        if (!taken) {
            BindRoot();
            sqsPreparedBytes = memory.Used();
            // Kept when freed only where the key says all binding read: no
            // stored routine (nor temporary table, nor other database:
            // KeepPrepared, as a query binds at its first run).
            sqsKeepable = aStatementType == stQuery && PlainQuery() &&
                          qxSqlStoredRoutinesRead() == routines &&
                          key.DefaultDatabase == sqsDatabaseProxy->fDefaultDatabaseStr;
            if (sqsKeepable)
                sqsKeptKey = std::move(key);
        }
    } catch (...) {
        // A value error a user caused answers its own SQL error.
        sqsKeepable = false;
        const std::exception_ptr error = qxSqlUserErrorOf(std::current_exception());
        result = asoConvertException(error);
        if (aStream != nullptr)
            sqsWriteText(*aStream, sqsReplyMessage(result, sqsExceptionMessage(error)));
        // A USE of a script that does not prepare leaves no trace.
        if (sqsDatabaseProxy != nullptr)
            sqsDatabaseProxy->fDefaultDatabaseStr = sqsDefaultDatabaseBefore;
    }
    TimeoutNestLeave();
    if (result == 0)
        NotifyExtenders(eaStatementPrepare, false,
                        {int64_t(aStatementType), aQueryText, static_cast<const void*>(aStream)});
    return result;
}

void TqxSqlStatement::WriteRunReply(TqxAbstractCursor* aCursor, bool aLive, int32_t aRowsAffected,
                                    int32_t aRecordsRead, TStream& aStream) {
    int64_t position = 0;
    TqxSqlLogList* log = sqsRootNode != nullptr ? sqsRootNode->FLogList.get() : nullptr;
    if (aCursor != nullptr) {
        aCursor->IsResultSet = true;
        qxRaiseOnError(aCursor->SetToBegin());
        TqxAbstractSession* session = Database()->Session();
        const int32_t clientVersion = session != nullptr ? session->ClientVersion() : 0;
        // The dictionary is written first, behind the handle's 4 bytes, and
        // the handle then: a reply stream that starts empty grows once for
        // both instead of once for each.
        const int64_t handleAt = aStream.Position();
        aStream.SetPosition(handleAt + 4);
        aCursor->_Dictionary()->WriteToStreamKept(aStream, clientVersion);
        position = aStream.Position();
        aStream.SetPosition(handleAt);
        // The handle the data-set layer resolves (LookupByID), not the
        // cursor's address.
        sqsWriteInt32(aStream, static_cast<int32_t>(aCursor->RemoteID()));
        aStream.SetPosition(position);
        // Asked of the class chain at every run, not by a cast's search.
        auto* sqlCursor =
            aCursor->ClassType().InheritsFrom(TqxSqlAbstractCursor::StaticClass())
                ? static_cast<TqxSqlAbstractCursor*>(aCursor)
                : nullptr;
        if (!aLive && sqlCursor != nullptr)
            qxRaiseOnError(sqlCursor->sbcMarkReadonly());
        // The live flag, the index id and the two counts in one write.
        uint8_t tail[13];
        int32_t length = 0;
        tail[length++] = aLive ? 1 : 0;
        if (clientVersion >= kIndexIdClientVersion) {
            int32_t indexId = -1;
            if (sqlCursor == nullptr || sqlCursor->sbcGetIndexID(indexId) != 0)
                indexId = -1;
            qxPutLE32(tail + length, uint32_t(indexId));
            length += 4;
        }
        qxPutLE32(tail + length, uint32_t(aRecordsRead));
        qxPutLE32(tail + length + 4, uint32_t(log != nullptr ? log->Count() : 0));
        length += 8;
        aStream.WriteBuffer(tail, length);
    } else {
        // No cursor: its zero and the three counts in one write (a prepared
        // INSERT run for each row answers so on every run).
        const int32_t counts[4] = {0, aRowsAffected, aRecordsRead,
                                   log != nullptr ? log->Count() : 0};
        position = aStream.Position() + 4;
        aStream.WriteBuffer(counts, sizeof counts);
    }
    if (log != nullptr) {
        for (int32_t i = 0; i < log->Count(); ++i)
            sqsWriteText(aStream, log->Strings(i));
        log->Clear();
    }
    aStream.SetPosition(position);
}

uint32_t TqxSqlStatement::Run(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode, TStream* aStream,
                              std::u16string& aMessage) {
    if (sqsRootNode == nullptr && sqsStoredProc == nullptr) {
        aMessage = qxErrorCodeMessage(qxeNotApplicable);
        return EqxBaseException::qxSetMessage(qxeNotApplicable, aMessage);
    }
    aCursor = nullptr;
    TqxAbstractSession* session = Database()->Session();
    qxAssert(sqsDatabaseProxy != nullptr && session != nullptr);
    // A run of anything but a plain query may change what binding finds (a
    // DDL statement, USE, a routine's body): the kept statements bound
    // before it serve neither while it runs nor after. A plain query that
    // fails, or that reads a stored routine, is not kept, and counts as
    // such a run; nor is one whose result is live (the client's cursor
    // writes through it).
    if (aOpenMode == omReadWrite)
        sqsKeepable = false;
    struct TRunEnd {
        TqxSqlStatement& statement;
        const bool plain;
        const uint64_t routines;
        bool succeeded = false;
        ~TRunEnd() {
            if (plain && (!succeeded || qxSqlStoredRoutinesRead() != routines))
                statement.sqsKeepable = false;
            if (!statement.sqsKeepable)
                qxCatalogChanged();
        }
    } runEnd{*this, sqsKeepable, qxSqlStoredRoutinesRead()};
    if (!runEnd.plain)
        qxCatalogChanged();
    sqsRan = true;
    // What the run holds and the large values it makes are counted against
    // the same limit as the building was, from where the building ended.
    TqxSqlStatementMemory memory(sqsSqlEngine->StatementMemoryLimit(),
                                 TqxSqlStatementMemory::Running, sqsPreparedBytes);
    TqxSqlContext context(sqsDatabaseProxy, session->ClientDefaultLocale());
    context.ExecDirect = ExecDirect();
    // A script's declared locals live for the whole run, as a routine's do.
    // Which they are is fixed by the prepared text: gathered once.
    if (sqsLocalsLent == nullptr) {
        TStringList locals;
        if (sqsStoredProc == nullptr)
            qxSqlCollectLocals(sqsRootNode.get(), locals);
        if (locals.Count() == 0) {
            sqsLocalsLent = &TqxSqlLocalsTemplate::InternalOnlyTemplate();
        } else {
            sqsLocals = std::make_unique<TqxSqlLocalsTemplate>(&locals);
            sqsLocalsLent = sqsLocals.get();
        }
    }
    // The values go back, each made NULL (what it held freed), whichever
    // way the run ends; the next run's locals take them as they are.
    struct TLocalsBack {
        std::vector<TqxSqlLocalValue>& room;
        TqxSqlContext& context;
        ~TLocalsBack() {
            room = std::move(context.FLocalValues);
            for (TqxSqlLocalValue& local : room) {
                if (!local.value.IsNull())
                    local.value = TqxVariant::Null();
                local.locale = nullptr;
            }
        }
    } localsBack{sqsLocalValues, context};
    context.FLocalValues = std::move(sqsLocalValues);
    context.DefineLocals(*sqsLocalsLent);
    bool live = aOpenMode == omReadWrite;
    int32_t rowsAffected = 0;
    int32_t recordsRead = 0;
    int32_t result = 0;
    const uint64_t changesEnded = qxSqlChangesEnded();
    try {
        if (sqsStoredProc != nullptr)
            result = sqsStoredProc->ExecuteBody(&context, sqsStoredProcParms, live, aCursor,
                                                recordsRead, rowsAffected);
        else
            result = sqsRootNode->Execute(&context, live, aCursor, rowsAffected, recordsRead);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        uint32_t code = 0;
        try {
            std::rethrow_exception(error);
        } catch (const EqxBaseException& e) {
            code = e.GetErrorCode();
        } catch (...) {
        }
        const std::u16string what =
            sqsStoredProc != nullptr ? u"Store procedure that failed:\r\n" + sqsStoredProc->Name()
                                     : u"Query that failed:\r\n" + sqsSource;
        const std::u16string lines[] = {what};
        TqxLogEntryInfo info;
        info.MsgNumber = code;
        info.Priority = lpError;
        sqsSqlEngine->lcLogs(lines, info);
        throw;
    }
    // A run that ended past its deadline answers so, never OK; unless it
    // ended a change: that judged the deadline before its commit, and a
    // failure answered now would leave the change made.
    if (result == 0 && qxSqlChangesEnded() == changesEnded) {
        try {
            qxSqlCheckDeadlinePassed();
        } catch (...) {
            if (aCursor != nullptr) {
                aCursor->Free();
                aCursor = nullptr;
            }
            throw;
        }
    }
    if (result != 0) {
        // A code without an exception: the reply still says what it is.
        aMessage = qxErrorCodeMessage(uint32_t(result));
        return uint32_t(result);
    }
    if (aStream != nullptr)
        WriteRunReply(aCursor, live, rowsAffected, recordsRead, *aStream);
    runEnd.succeeded = true;
    return 0;
}

uint32_t TqxSqlStatement::PriorityWindow() {
    const uint64_t changes = esoOptionsChangeCount();
    if (changes == sqsPriorityWindowAt)
        return sqsPriorityWindow;
    std::u16string option;
    if (esoOptionGetEffective(u"PRIORITY_REDUCTION_TIMEOUT", option) != 0)
        option = u"0";
    uint32_t window = 0;
    try {
        window = static_cast<uint32_t>(std::stoul(qxUtf16ToUtf8(option)));
    } catch (...) {
        window = 0;
    }
    sqsPriorityWindow = window;
    sqsPriorityWindowAt = changes;
    return window;
}

uint32_t TqxSqlStatement::ssExec(TqxAbstractCursor*& aCursor, TqxOpenMode aOpenMode,
                                 TStream* aStream) {
    const bool logging = sqsSqlEngine->StmtLogging();
    std::vector<uint8_t> logRow;
    if (logging)
        logRow = sqsSqlEngine->LogStatementStart(this);
    // Without an extender of the action nothing is told (a prepared
    // statement run for each row asks at every run).
    if (ExtendersTake(eaStatementExec))
        if (const uint32_t code =
                NotifyExtenders(eaStatementExec, true,
                                {static_cast<const void*>(&aCursor), int64_t(aOpenMode),
                                 static_cast<const void*>(aStream)}))
            return code;
    std::u16string message;
    uint32_t result = 0;
    std::exception_ptr error;
    TimeoutNestEnter();
    const uint32_t window = PriorityWindow();
    if (window != 0)
        TimeoutLongOperationBegin(window);
    try {
        result = Run(aCursor, aOpenMode, aStream, message);
    } catch (...) {
        error = qxSqlUserErrorOf(std::current_exception());
        result = asoConvertException(error);
        uint32_t converted = 0;
        EqxBaseException::GetLastConvertedException(converted, message);
        if (message.empty())
            message = sqsExceptionMessage(error);
        message = sqsReplyMessage(result, std::move(message));
        if (sqsRootNode != nullptr && sqsRootNode->FLogList != nullptr)
            message += qxCustomInfoTag(u"SqlLog", sqsCommaText(*sqsRootNode->FLogList));
    }
    if (window != 0)
        TimeoutLongOperationEnd();
    TimeoutNestLeave();
    // A USE of a script that fails leaves no trace.
    if (result != 0 && sqsDatabaseProxy != nullptr)
        sqsDatabaseProxy->fDefaultDatabaseStr = sqsDefaultDatabaseBefore;
    if (result != 0 && aStream != nullptr) {
        aStream->SetSize(0);
        aStream->SetPosition(0);
        sqsWriteText(*aStream, message);
    }
    if (result == 0 && ExtendersTake(eaStatementExec))
        NotifyExtenders(eaStatementExec, false,
                        {static_cast<const void*>(&aCursor), int64_t(aOpenMode),
                         static_cast<const void*>(aStream)});
    if (logging)
        sqsSqlEngine->LogStatementEnd(logRow, error ? message : std::u16string(), result);
    if (error && aStream == nullptr)
        std::rethrow_exception(error);
    return result;
}

uint32_t TqxSqlStatement::ssSetParams(TqxSqlParamList& aParams, TStream* aStream) {
    if (ExtendersTake(eaStatementSetParams))
        if (const uint32_t code = NotifyExtenders(
                eaStatementSetParams, true,
                {static_cast<const void*>(&aParams), static_cast<const void*>(aStream)}))
            return code;
    try {
        for (size_t i = 0; i < aParams.size(); ++i) {
            TqxSqlParamDesc& param = aParams[i];
            // A text over a text the parameter holds from the run before is
            // written into it (the text up to its first zero), without a
            // new value made and the old one freed for each run.
            if (sqsStoredProc == nullptr && sqsRootNode != nullptr &&
                param.piDataType == qxtWideString && sqsIsInputKind(param.piParamType) &&
                !param.piData.empty() && param.piData.size() % 2 == 0) {
                if (param.piParamName.empty())
                    param.piParamName = sqsPositionalName(i + 1);
                TqxVariant& held =
                    sqsRootNode->ParameterSlot(int32_t(i), nullptr, param.piDataType);
                if (std::u16string* text = held.GetIf<std::u16string>()) {
                    const uint8_t* bytes = param.piData.data();
                    const size_t limit = param.piData.size() / 2;
                    size_t units = 0;
                    // Four units at a time while none of them is zero (a
                    // word with a zero 16-bit lane shows a borrow in it),
                    // then one at a time.
                    for (; units + 4 <= limit; units += 4) {
                        uint64_t word;
                        std::memcpy(&word, bytes + 2 * units, sizeof word);
                        if (((word - 0x0001000100010001ull) & ~word & 0x8000800080008000ull) != 0)
                            break;
                    }
                    while (units < limit && (bytes[2 * units] | bytes[2 * units + 1]) != 0)
                        ++units;
                    text->resize(units);
                    // Little-endian units are the host's own on such a
                    // host: copied as they lie.
                    if constexpr (std::endian::native == std::endian::little) {
                        std::memcpy(text->data(), bytes, 2 * units);
                    } else {
                        for (size_t n = 0; n < units; ++n)
                            (*text)[n] = qxGetLE16(bytes + 2 * n);
                    }
                } else {
                    held = sqsParamValue(int32_t(i), param);
                }
                continue;
            }
            // So is an integer or a double over one of its type: the bytes
            // are written into the value the parameter holds.
            if (sqsStoredProc == nullptr && sqsRootNode != nullptr &&
                sqsIsInputKind(param.piParamType) &&
                ((param.piDataType == qxtInt32 && param.piData.size() == 4) ||
                 (param.piDataType == qxtDouble && param.piData.size() == 8))) {
                if (param.piParamName.empty())
                    param.piParamName = sqsPositionalName(i + 1);
                TqxVariant& held =
                    sqsRootNode->ParameterSlot(int32_t(i), nullptr, param.piDataType);
                const uint8_t* bytes = param.piData.data();
                if (param.piDataType == qxtInt32) {
                    if (int32_t* number = held.GetIf<int32_t>()) {
                        *number = int32_t(qxGetLE32(bytes));
                        continue;
                    }
                } else if (double* number = held.GetIf<double>()) {
                    const uint64_t bits = qxGetLE64(bytes);
                    std::memcpy(number, &bits, sizeof bits);
                    continue;
                }
                held = sqsParamValue(int32_t(i), param);
                continue;
            }
            TqxVariant value = TqxVariant::Null();
            if (sqsIsInputKind(param.piParamType) && !param.piData.empty())
                value = sqsParamValue(int32_t(i), param);
            if (sqsStoredProc != nullptr) {
                if (i < sqsStoredProcParms.size()) {
                    sqsStoredProcParms[i] = std::move(value);
                    sqsStoredProcParmTypes[i] = param.piDataType;
                }
                continue;
            }
            if (param.piParamName.empty())
                param.piParamName = sqsPositionalName(i + 1);
            if (sqsRootNode == nullptr)
                return EqxBaseException::qxSetMessage(qxeNotApplicable,
                                                      qxErrorCodeMessage(qxeNotApplicable));
            sqsRootNode->SetParameter(int32_t(i), std::move(value), param.piParamType, nullptr,
                                      param.piDataType);
        }
        if (sqsRootNode != nullptr)
            for (TqxSqlRootNode* statement : ParameterStatements())
                statement->ParametersChanged();
    } catch (...) {
        return asoConvertException(qxSqlUserErrorOf(std::current_exception()));
    }
    if (ExtendersTake(eaStatementSetParams))
        NotifyExtenders(eaStatementSetParams, false,
                        {static_cast<const void*>(&aParams), static_cast<const void*>(aStream)});
    return 0;
}

uint32_t TqxSqlStatement::ssGetParams(TqxSqlParamList& aParams, TStream* aStream) {
    if (const uint32_t code = NotifyExtenders(
            eaStatementGetParams, true,
            {static_cast<const void*>(&aParams), static_cast<const void*>(aStream)}))
        return code;
    try {
        for (size_t i = 0; i < aParams.size(); ++i) {
            TqxSqlParamDesc& param = aParams[i];
            if (!sqsIsOutputKind(param.piParamType))
                continue;
            TqxVariant value;
            if (sqsStoredProc != nullptr)
                value = i < sqsStoredProcParms.size() ? sqsStoredProcParms[i] : TqxVariant::Null();
            else if (sqsRootNode != nullptr)
                value = sqsRootNode->GetParameter(int32_t(i), param.piParamType);
            else
                return EqxBaseException::qxSetMessage(qxeNotApplicable,
                                                      qxErrorCodeMessage(qxeNotApplicable));
            const TqxFormatSettings& format = sqsDatabaseProxy != nullptr
                                                  ? sqsDatabaseProxy->sdpFormatSettings
                                                  : TqxFormatSettings();
            param.piData =
                qxVariantToByteArrayFmt(format, param.piDataType, kParamCodePage, value, 0, 0);
        }
        if (aStream != nullptr) {
            TqxWriter writer(*aStream);
            writer.WriteInteger(static_cast<int32_t>(aParams.size()));
            for (const TqxSqlParamDesc& param : aParams) {
                writer.WriteInteger(static_cast<int32_t>(param.piDataType));
                if (!sqsIsOutputKind(param.piParamType)) {
                    writer.WriteInteger(int32_t(0));
                    continue;
                }
                writer.WriteInteger(static_cast<int32_t>(param.piData.size()));
                if (!param.piData.empty()) {
                    writer.WriteListBegin();
                    writer.Write(param.piData.data(), static_cast<int32_t>(param.piData.size()));
                    writer.WriteListEnd();
                }
            }
        }
    } catch (...) {
        return asoConvertException(qxSqlUserErrorOf(std::current_exception()));
    }
    NotifyExtenders(eaStatementGetParams, false,
                    {static_cast<const void*>(&aParams), static_cast<const void*>(aStream)});
    return 0;
}

void TqxSqlStatement::DescribeTo(IqxSettingsWriter& aWriter) const {
    TqxServerStatement::DescribeTo(aWriter);
    if (sqsStoredProc != nullptr) {
        aWriter.WriteValue(u"StoredProc", sqsStoredProc->Name());
        if (!sqsStoredProcParms.empty()) {
            aWriter.BeginChild(u"Params");
            const int32_t count =
                std::min<int32_t>(int32_t(sqsStoredProcParms.size()), sqsStoredProc->ParamCount());
            for (int32_t i = 0; i < count; ++i)
                aWriter.WriteValue(sqsStoredProc->ParamName(i),
                                   sqsStoredProcParms[size_t(i)].AsString());
            aWriter.EndChild();
        }
        return;
    }
    aWriter.WriteValue(u"Source", sqsSource);
    if (sqsRootNode != nullptr && sqsRootNode->ParmCount > 0) {
        aWriter.BeginChild(u"Params");
        for (int32_t i = 0; i < sqsRootNode->ParmCount; ++i) {
            const TqxVariant* value =
                sqsRootNode->ParmList != nullptr ? sqsRootNode->GetParmPtr(i) : nullptr;
            aWriter.WriteValue(u"Param[" + qxUtf8ToUtf16(std::to_string(i)) + u"]",
                               value != nullptr && !value->IsNull() ? value->AsString() : u"Null");
        }
        aWriter.EndChild();
    }
}
