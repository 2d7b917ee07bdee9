/*
 * Keeps the engine's list of live statements, writes the statement log and loads and saves the
 * engine's settings. LogStatementStart opens the log on demand, stores the query with its
 * passwords masked and gives back the row's bookmark, by which LogStatementEnd finds the row again
 * to complete it. The log's session, database and table are shared by all statements and touched
 * only under the log padlock, while the list has a padlock of its own. Stopping lets go of the log
 * first, then stops the base component, and frees the remaining statements last.
 */
#include "engine/sql/engine/qxsqlEngine.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/values/qxllDates.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsrSystemStorage.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sql/front/qxsqlDDLRoot.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlPSMStream.h"

namespace {

// Written ahead of the engine's own settings and compared for equality on loading, so a change in
// the order or number of the streamed values needs a new number here.
constexpr int32_t kSqlEngineStreamVersion = 1;
// The engine's own version, the client version of the log session.
constexpr int32_t kSqlEngineClientVersion = 40005;
// Given to each of the three opens of the log: session, database and cursor.
constexpr uint32_t kStmtLogTimeout = 10000;

// These names are the keys under which LoadConfig and SaveConfig find the values; with another
// spelling, values already saved would no longer be found.
constexpr char16_t kStmtLogTableName[] = u"StmtLogTableName";
constexpr char16_t kStmtLogPathName[] = u"StmtLogPathName";
constexpr char16_t kStmtLogging[] = u"StmtLogging";
constexpr char16_t kUseFieldCache[] = u"UseFieldCache";
constexpr char16_t kSQLScriptFolder[] = u"SQLScriptFolder";

// The ten fields of the statement-log table.
void sqeBuildLogDictionary(TqxDataDictionary& aDictionary) {
    // The last argument makes a field required. Finished, StartTime and AliasName are, so
    // LogStatementStart has to fill them before it posts; EndTime, ErrorCode and ErrorString stay
    // optional because they are known only when the statement ends.
    TqxFieldsDescriptor& f = *aDictionary.FieldsDescriptor();
    f.AddField(u"LogID", u"", qxtAutoInc, 10, 0, true);
    f.AddField(u"Finished", u"", qxtBoolean, 0, 0, true);
    f.AddField(u"StartTime", u"", qxtDateTime, 0, 0, true);
    f.AddField(u"EndTime", u"", qxtDateTime, 0, 0, false);
    f.AddField(u"AliasName", u"", qxtWideString, 100, 0, true);
    f.AddField(u"UserName", u"", qxtWideString, 100, 0, false);
    f.AddField(u"Timeout", u"", qxtWord32, 10, 0, false);
    f.AddField(u"ErrorCode", u"", qxtInt32, 0, 0, false);
    f.AddField(u"ErrorString", u"", qxtBlobMemo, 0, 0, false);
    f.AddField(u"Query", u"", qxtBlobMemo, 0, 0, false);
}

// Anything above 0x7F counts as a word character, so a name with national letters stays one word
// and no keyword is found in the middle of it.
bool sqeIsWordChar(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'$' || c == u'#' || c > 0x7F;
}

// Only ASCII letters change, which is enough to compare with the keywords, and the length stays
// the same.
std::u16string sqeUpper(std::u16string_view aWord) {
    std::u16string upper(aWord);
    for (char16_t& c : upper)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - u'a' + u'A');
    return upper;
}

} // namespace

// ---- Password masking ----------------------------------------------------------------------------

std::u16string qxSqlMaskPasswords(std::u16string_view aText) {
    // One pass from left to right copies everything except the masked literals. Literals, quoted
    // names and comments are each taken whole, so a keyword or a semicolon inside them neither
    // starts nor ends the masking.
    std::u16string out;
    out.reserve(aText.size());
    // The last two words of the statement; masking from a password clause
    // to the statement's end.
    std::u16string previous;
    bool masking = false;
    size_t i = 0;
    while (i < aText.size()) {
        const char16_t c = aText[i];
        if (c == u'\'') {
            // A doubled quote belongs to the literal. For 'a''b' at position 0 the scan meets
            // quotes at 2 and 3, jumps to 4 and stops at the closing quote at 5, so the literal is
            // one piece and is masked once.
            size_t end = i + 1;
            while (end < aText.size()) {
                if (aText[end] == u'\'') {
                    if (end + 1 < aText.size() && aText[end + 1] == u'\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // The replacement has a fixed length, so the log does not show how long the password
            // was.
            if (masking)
                out += u"'****'";
            else
                out.append(aText.substr(i, std::min(end + 1, aText.size()) - i));
            // For a literal that is never closed, end equals the text's size and i goes one past
            // it; the loop's test is "less than", so it simply ends.
            i = end + 1;
            continue;
        }
        if (c == u'"' || c == u'[') {
            const char16_t close = c == u'"' ? u'"' : u']';
            size_t end = aText.find(close, i + 1);
            end = end == std::u16string_view::npos ? aText.size() : end + 1;
            out.append(aText.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == u'-' && i + 1 < aText.size() && aText[i + 1] == u'-') {
            // The line break is left out of the copied comment and goes through the ordinary path
            // on the next round.
            size_t end = aText.find(u'\n', i);
            end = end == std::u16string_view::npos ? aText.size() : end;
            out.append(aText.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == u'/' && i + 1 < aText.size() && aText[i + 1] == u'*') {
            size_t end = aText.find(u"*/", i + 2);
            end = end == std::u16string_view::npos ? aText.size() : end + 2;
            out.append(aText.substr(i, end - i));
            i = end;
            continue;
        }
        if (sqeIsWordChar(c)) {
            size_t end = i;
            while (end < aText.size() && sqeIsWordChar(aText[end]))
                ++end;
            const std::u16string word = sqeUpper(aText.substr(i, end - i));
            // Only the word just before counts, whatever the case of the letters: "Alter
            // SystemPassword 'x'" gives ALTER, then SYSTEMPASSWORD, and 'x' comes out masked.
            // Spaces and comments leave the previous word alone, so a comment between the two
            // words does not hide the pair.
            if ((previous == u"SET" && word == u"PASSWORDS") ||
                (previous == u"ALTER" && word == u"SYSTEMPASSWORD") ||
                (previous == u"ENCRYPT" && word == u"WITH"))
                masking = true;
            previous = word;
            out.append(aText.substr(i, end - i));
            i = end;
            continue;
        }
        // The next statement starts afresh: its literals are kept, and a word from before the
        // semicolon cannot form a pair with one after it.
        if (c == u';') {
            masking = false;
            previous.clear();
        }
        out += c;
        ++i;
    }
    return out;
}

// ---- TqxSqlEngine -------------------------------------------------------------------------------

TqxSqlEngine::TqxSqlEngine(TqxComponent_BCB* aOwner)
    : TqxBaseSqlEngine(aOwner), sqeStmtLogTableName(u"QueryLog") {
    SetDisplayCategory(u"SQL Engine");
}

// All this happens in the destructor's body, while the list and both padlocks still exist for the
// statements that unlink themselves. The inner block gives up the log padlock before
// FreeStatements takes the list's.
TqxSqlEngine::~TqxSqlEngine() {
    // A component destroyed while started stops first (the statements go).
    {
        TqxPadlockGuard guard(sqeStmtLogPadlock);
        ReleaseLog();
    }
    FreeStatements();
}

void TqxSqlEngine::SetDictionaryMode(TqxSqlPSMDictionaryMode aValue) {
    CheckInactive();
    sqeDictionaryMode = aValue;
}

int32_t TqxSqlEngine::StatementCount() const {
    // The padlock is held only for the walk, so the count may be out of date by the time the
    // caller reads it.
    TqxPadlockGuard guard(const_cast<TqxPadlock&>(sqeStatementsPadlock));
    int32_t count = 0;
    for (TqxSqlStatement* s = sqeStatementsHead; s != nullptr; s = s->sqsSqlEngineNext)
        ++count;
    return count;
}

bool TqxSqlEngine::ProxyInUse(const TqxSqlDatabaseProxy* aProxy) const {
    TqxPadlockGuard guard(const_cast<TqxPadlock&>(sqeStatementsPadlock));
    for (TqxSqlStatement* s = sqeStatementsHead; s != nullptr; s = s->sqsSqlEngineNext)
        if (s->sqsDatabaseProxy == aProxy)
            return true;
    return false;
}

void TqxSqlEngine::PrepareShutdown() {
    TqxPadlockGuard guard(sqeStmtLogPadlock);
    ReleaseLog();
}

uint32_t TqxSqlEngine::StatementAlloc(TqxAbstractDatabase* aDatabase,
                                      TqxAbstractStatement*& aStatement, uint32_t aTimeout) {
    // The cast also gives null for a null database, so that case raises the same error, before
    // anything is created.
    auto* database = dynamic_cast<TqxSqlAbstractDatabase*>(aDatabase);
    if (database == nullptr)
        RaiseComponentError(u"Invalid class typecast");
    aStatement = TqxAbstractServerObject::Create<TqxSqlStatement>(this, database, aTimeout);
    return 0;
}

void TqxSqlEngine::DoStop() {
    {
        // The log padlock is held for this block only, never while the component stops or
        // statements are freed.
        TqxPadlockGuard guard(sqeStmtLogPadlock);
        ReleaseLog();
    }
    TqxBaseSqlEngine::DoStop();
    FreeStatements();
}

void TqxSqlEngine::FreeStatements() {
    // Returns only when the list is empty, so it also waits for statements that other threads are
    // freeing. The padlock is taken anew in each round, because those threads need it to unlink
    // theirs.
    for (;;) {
        TqxSqlStatement* claimed = nullptr;
        {
            TqxPadlockGuard guard(sqeStatementsPadlock);
            if (sqeStatementsHead == nullptr)
                return;
            // ClaimRelease sets the destroying mark as it asks, so exactly one thread wins a
            // statement. If A is being freed elsewhere and B is not, this round passes over A and
            // takes B; later rounds find only A and yield until it has left the list.
            for (TqxSqlStatement* s = sqeStatementsHead; s != nullptr; s = s->sqsSqlEngineNext)
                if (s->ClaimRelease()) {
                    claimed = s;
                    break;
                }
            // Out of the list before the padlock goes: no other thread frees
            // it now, and its own unlinking finds nothing to do.
            if (claimed != nullptr)
                UnlinkStatementLocked(claimed);
        }
        if (claimed == nullptr) {
            // Only statements other threads are freeing are left.
            std::this_thread::yield();
            continue;
        }
        // Freed the server object's way, outside the padlock (freeing takes
        // the database's statement padlock, under which a database being
        // freed frees its statements, which unlink here), so that a client
        // still holding its handle is refused (qxeInvalidHandle).
        qxReleaseAndNil(claimed);
    }
}

// New statements go to the tail, so the list stays in the order of linking.
void TqxSqlEngine::LinkStatement(TqxSqlStatement* aStatement) {
    TqxPadlockGuard guard(sqeStatementsPadlock);
    aStatement->sqsSqlEnginePrev = sqeStatementsTail;
    aStatement->sqsSqlEngineNext = nullptr;
    if (sqeStatementsTail != nullptr)
        sqeStatementsTail->sqsSqlEngineNext = aStatement;
    else
        sqeStatementsHead = aStatement;
    sqeStatementsTail = aStatement;
}

void TqxSqlEngine::UnlinkStatement(TqxSqlStatement* aStatement) {
    TqxPadlockGuard guard(sqeStatementsPadlock);
    UnlinkStatementLocked(aStatement);
}

// The caller holds the statements padlock. A second call for the same statement does nothing: its
// links are null by then, and head and tail change only if they point to it. For a single
// statement in the list, both become null.
void TqxSqlEngine::UnlinkStatementLocked(TqxSqlStatement* aStatement) {
    if (aStatement->sqsSqlEngineNext != nullptr)
        aStatement->sqsSqlEngineNext->sqsSqlEnginePrev = aStatement->sqsSqlEnginePrev;
    else if (sqeStatementsTail == aStatement)
        sqeStatementsTail = aStatement->sqsSqlEnginePrev;
    if (aStatement->sqsSqlEnginePrev != nullptr)
        aStatement->sqsSqlEnginePrev->sqsSqlEngineNext = aStatement->sqsSqlEngineNext;
    else if (sqeStatementsHead == aStatement)
        sqeStatementsHead = aStatement->sqsSqlEngineNext;
    aStatement->sqsSqlEnginePrev = nullptr;
    aStatement->sqsSqlEngineNext = nullptr;
}

// ---- Statement log --------------------------------------------------------------------------------

void TqxSqlEngine::ReleaseLog() {
    // The caller holds the log padlock. The release goes from the inside out, since the table was
    // opened through the database and the database through the session. The table's field is
    // cleared before its reference is given up.
    if (sqeStmtLogTable != nullptr) {
        TqxsdCursorWrapper* table = sqeStmtLogTable;
        sqeStmtLogTable = nullptr;
        table->_Release();
    }
    TqxAbstractServerObject::Close(sqeStmtLogDatabase);
    sqeStmtLogDatabase = nullptr;
    TqxAbstractServerObject::Close(sqeStmtLogSession);
    sqeStmtLogSession = nullptr;
}

bool TqxSqlEngine::OpenLog(TqxSqlStatement* aStatement) {
    // The caller holds the log padlock. Each of the three levels is opened only when its field is
    // null, so after the first statement the calls normally find everything open and return true
    // at once.
    if (sqeStmtLogSession == nullptr) {
        TqxBaseServerEngine* server = aStatement->Database()->asoGetServerEngine();
        if (server == nullptr)
            return false;
        TqxAbstractSession* session = nullptr;
        if (server->SessionOpenEx(session, u"", u"", u"", kStmtLogTimeout,
                                  kSqlEngineClientVersion) != 0)
            return false;
        // The new session goes into its field only after ReleaseLog, which would otherwise close
        // it together with what was open before.
        TqxAbstractSession* kept = session;
        sqeStmtLogSession = nullptr;
        ReleaseLog();
        sqeStmtLogSession = kept;
    }
    if (sqeStmtLogDatabase == nullptr) {
        // A table cannot outlast the database it was opened through, so it is dropped and opened
        // again below.
        if (sqeStmtLogTable != nullptr) {
            sqeStmtLogTable->_Release();
            sqeStmtLogTable = nullptr;
        }
        TqxAbstractDatabase* database = nullptr;
        if (sqeStmtLogSession->DatabaseOpen(database, u"Path", sqeStmtLogPathName, nullptr,
                                            omReadWrite, smShared, kStmtLogTimeout) != 0)
            return false;
        sqeStmtLogDatabase = database;
        bool exists = false;
        if (database->TableExists(sqeStmtLogTableName, u"", exists, false) != 0)
            return false;
        // The log table is built on first use.
        if (!exists) {
            TqxDataDictionary dictionary;
            sqeBuildLogDictionary(dictionary);
            if (database->TableBuild(false, sqeStmtLogTableName, u"", dictionary, tsPersistent,
                                     false) != 0)
                return false;
        }
    }
    if (sqeStmtLogTable == nullptr) {
        TqxAbstractCursor* cursor = nullptr;
        if (sqeStmtLogDatabase->CursorOpen(cursor, sqeStmtLogTableName, u"", omReadWrite,
                                           smShared, kStmtLogTimeout, false) != 0)
            return false;
        // The size for index 0 is kept because LogStatementStart needs it for its buffer each time
        // it takes a bookmark.
        sqeStmtBookmarkSize = cursor->_Dictionary()->BookmarkSize(0);
        sqeStmtLogTable =
            TqxInterfacedObject::Create<TqxsdCursorWrapper>(cursor, sqeStmtLogTableName, false);
        // This is the engine's own reference, given back by the _Release in ReleaseLog.
        sqeStmtLogTable->_AddRef();
    }
    return true;
}

std::vector<uint8_t> TqxSqlEngine::LogStatementStart(TqxSqlStatement* aStatement) {
    // Held until the row is posted and its bookmark read: all statements share one cursor, and
    // another thread's insert in between would move it to a different row.
    TqxPadlockGuard guard(sqeStmtLogPadlock);
    if (!OpenLog(aStatement))
        return {};
    sqeStmtLogTable->_Insert();
    try {
        auto* database = static_cast<TqxSqlAbstractDatabase*>(aStatement->Database());
        sqeStmtLogTable->_SetFieldByName(u"AliasName", TqxVariant(database->Alias()));
        TqxAbstractSession* session = database->Session();
        sqeStmtLogTable->_SetFieldByName(
            u"UserName", TqxVariant(session != nullptr ? session->UserName() : std::u16string()));
        // LogStatementEnd turns this to true, so a row that still says false belongs to a
        // statement that is running or was never completed in the log.
        sqeStmtLogTable->_SetFieldByName(u"Finished", TqxVariant(false));
        sqeStmtLogTable->_SetFieldByName(u"StartTime", TqxVariant(qxNow()));
        sqeStmtLogTable->_SetFieldByName(u"Timeout",
                                         TqxVariant(static_cast<int64_t>(TimeoutRemaining())));
        // The masking comes before the text reaches the table, so the literals it replaces are not
        // written there.
        sqeStmtLogTable->SetBlobValue(u"Query", qxSqlMaskPasswords(aStatement->Source()));
        sqeStmtLogTable->_Post();
        // The bookmark is taken after the post, when the row exists in the table; it is what the
        // caller hands to LogStatementEnd.
        std::vector<uint8_t> row(static_cast<size_t>(sqeStmtBookmarkSize));
        qxRaiseOnError(sqeStmtLogTable->Cursor()->GetBookmark(row.data(), sqeStmtBookmarkSize));
        return row;
    } catch (...) {
        // An error while the row is filled or posted does not reach the statement being logged.
        // The empty result tells LogStatementEnd that there is no row to complete.
        try {
            sqeStmtLogTable->_Cancel();
        } catch (...) {
        }
        return {};
    }
}

void TqxSqlEngine::LogStatementEnd(std::vector<uint8_t>& aRow, std::u16string_view aMessage,
                                   uint32_t aCode) {
    TqxPadlockGuard guard(sqeStmtLogPadlock);
    // The bookmark is moved out and the caller's vector emptied, so a second call with the same
    // vector writes nothing.
    std::vector<uint8_t> row = std::move(aRow);
    aRow.clear();
    // The table may have been released since the statement started, for instance by
    // PrepareShutdown, or the row may be gone; in either case the end is not logged.
    if (sqeStmtLogTable == nullptr || row.empty() ||
        sqeStmtLogTable->Cursor()->SetToBookmark(row.data(), int32_t(row.size())) != 0)
        return;
    sqeStmtLogTable->_Edit();
    try {
        sqeStmtLogTable->_SetFieldByName(u"Finished", TqxVariant(true));
        sqeStmtLogTable->_SetFieldByName(u"EndTime", TqxVariant(qxNow()));
        sqeStmtLogTable->_SetFieldByName(u"ErrorCode", TqxVariant(static_cast<int32_t>(aCode)));
        sqeStmtLogTable->SetBlobValue(u"ErrorString", aMessage);
        sqeStmtLogTable->_Post();
    } catch (...) {
        try {
            sqeStmtLogTable->_Cancel();
        } catch (...) {
        }
    }
}

// ---- Settings -------------------------------------------------------------------------------------

// ---- Triggers ----

bool TqxSqlEngine::LoadTriggersForTable(
    TqxSqlDatabaseProxy* aProxy, std::u16string_view aTableName,
    std::unique_ptr<std::vector<std::unique_ptr<TqxSqlNode>>>& aList) {
    // The name is trimmed before it is tested and looked up, so surrounding blanks do not matter.
    const std::u16string name = qxTrim(aTableName);
    if (name.starts_with(u"UnnamedTable"))
        return false;
    aList.reset();
    TqxSqlPSMDictionary* dictionary = aProxy ? aProxy->FPsmDictionary : nullptr;
    if (!dictionary)
        return false;
    // Held until the return, so the list of names and the streams loaded from it come from the
    // same state of the dictionary.
    TqxSqlPSMDictionaryLock lock(*dictionary);
    const std::unique_ptr<TqxFastStringListIC> names = dictionary->TriggerListByTarget(name);
    for (int32_t i = 0; i < names->Count(); ++i) {
        // Each TriggerLoadBegin is matched by one TriggerLoadEnd, also when reading the node
        // raises; the error then goes on to the caller, with the triggers read so far still in
        // aList.
        TStream* stream = dictionary->TriggerLoadBegin(names->Strings(i));
        std::unique_ptr<TqxSqlNode> node;
        try {
            TqxSqlPSMReader reader(*stream);
            node.reset(reader.ReadNode(nullptr, &TqxSqlCREATE::StaticClass()));
        } catch (...) {
            dictionary->TriggerLoadEnd(stream);
            throw;
        }
        dictionary->TriggerLoadEnd(stream);
        if (!aList)
            aList = std::make_unique<std::vector<std::unique_ptr<TqxSqlNode>>>();
        aList->push_back(std::move(node));
    }
    // The list is made only with the first trigger, so a table without triggers leaves aList null
    // and gives false.
    return aList != nullptr;
}

void TqxSqlEngine::GetConfigSettings(TqxBaseSettings& aSettings) {
    TqxBaseSqlEngine::GetConfigSettings(aSettings);
    // The name is passed twice, as the setting's name and as its last argument. A null label
    // leaves the setting without a call to SetLabel.
    auto add = [&](const char16_t* aName, TqxSettingType aType, const char16_t* aLabel) {
        auto setting = std::make_unique<TqxBaseSetting>(aName, TqxVariant(u""), aType, aName);
        if (aLabel != nullptr)
            setting->SetLabel(aLabel);
        aSettings.AddSetting(std::move(setting));
    };
    add(kStmtLogTableName, qxstString, u"Statement Log Table Name");
    add(kStmtLogPathName, qxstString, u"Statement Log Path Name");
    add(kStmtLogging, qxstBoolean, u"Statement Logging");
    add(kUseFieldCache, qxstBoolean, nullptr);
    add(kSQLScriptFolder, qxstString, u"SQL Script Folder");
}

void TqxSqlEngine::LoadConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseSqlEngine::LoadConfig(aConfig);
    // The present value is the default, so a key absent from the configuration leaves the setting
    // as it was.
    sqeStmtLogTableName =
        aConfig.GetValue(kStmtLogTableName, TqxVariant(sqeStmtLogTableName)).AsString();
    sqeStmtLogPathName =
        aConfig.GetValue(kStmtLogPathName, TqxVariant(sqeStmtLogPathName)).AsString();
    // The folder is created here because OpenLog later opens it as a database path. A failure is
    // ignored, so a bad log folder does not stop the configuration from loading; OpenLog then
    // returns false and nothing is logged.
    if (!sqeStmtLogPathName.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(qxUtf16ToUtf8(sqeStmtLogPathName), ignored);
    }
    sqeStmtLogging = aConfig.GetValue(kStmtLogging, TqxVariant(sqeStmtLogging)).AsBoolean();
    // The value is read and dropped, since UseFieldCache is always false.
    aConfig.GetValue(kUseFieldCache, TqxVariant(false));
    // Unlike the settings above, a missing key gives the fixed name "SQLScripts", not the folder
    // set before.
    sqeSQLScriptFolder = aConfig.GetValue(kSQLScriptFolder, TqxVariant(u"SQLScripts")).AsString();
}

void TqxSqlEngine::SaveConfig(TqxBaseComponentConfiguration& aConfig) {
    TqxBaseSqlEngine::SaveConfig(aConfig);
    aConfig.SetValue(kStmtLogTableName, TqxVariant(sqeStmtLogTableName));
    aConfig.SetValue(kStmtLogPathName, TqxVariant(sqeStmtLogPathName));
    aConfig.SetValue(kStmtLogging, TqxVariant(sqeStmtLogging));
    aConfig.SetValue(kUseFieldCache, TqxVariant(false));
    aConfig.SetValue(kSQLScriptFolder, TqxVariant(sqeSQLScriptFolder));
}

void TqxSqlEngine::LoadSettingsFromStream(TqxReader& aReader) {
    TqxBaseSqlEngine::LoadSettingsFromStream(aReader);
    // Values in the stream carry no names, so another version cannot be read in part. The reads
    // below must keep the order of the writes in SaveSettingsToStream.
    if (aReader.ReadInteger() != kSqlEngineStreamVersion)
        RaiseComponentError(qxeIncompatibleStream);
    sqeStmtLogTableName = aReader.ReadWideString();
    sqeStmtLogPathName = aReader.ReadWideString();
    sqeStmtLogging = aReader.ReadBoolean();
    // Takes the place of UseFieldCache in the stream; without this read the script folder would be
    // read from the wrong position.
    aReader.ReadBoolean();
    sqeSQLScriptFolder = aReader.ReadWideString();
}

void TqxSqlEngine::SaveSettingsToStream(TqxWriter& aWriter) {
    TqxBaseSqlEngine::SaveSettingsToStream(aWriter);
    aWriter.WriteInteger(kSqlEngineStreamVersion);
    aWriter.WriteWideString(sqeStmtLogTableName);
    aWriter.WriteWideString(sqeStmtLogPathName);
    aWriter.WriteBoolean(sqeStmtLogging);
    // Always false, written to keep the place that LoadSettingsFromStream skips.
    aWriter.WriteBoolean(false);
    aWriter.WriteWideString(sqeSQLScriptFolder);
}
