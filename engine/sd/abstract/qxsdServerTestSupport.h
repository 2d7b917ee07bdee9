// Small concrete server classes for the tests of the engine contract: an
// engine, a session, transaction contexts, databases, cursors and
// statements that do their work as public operations (the thread's time-out,
// the session lock, exceptions turned into codes), a fake clock for time-outs
// and an in-memory BLOB store. Included by tests only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ll/components/qxllComponentInfo.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllStreams.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdAbstractStatement.h"
#include "engine/sd/abstract/qxsdAbstractTransContext.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/keys/qxsdFilterEngineBase.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"

// Builds a chain of fake server objects in which each level creates the next: the engine makes
// sessions, a session makes databases and transaction contexts, a database makes cursors and
// statements, and a statement makes a cursor for a SELECT. Their public operations pass a lambda
// to Run, which hands it to the base's atoRunLocked, while the cursor's direct operations skip
// that step. Tests steer the objects through public fields that plan failure codes or count calls.
// One dictionary pointer travels from the fixture to the database and on to the cursor, so it has
// to be set before a cursor is opened.
QX_DECLARE_EXCEPTION(ETestServerEngineException, EqxBaseException);

// The code and message of the last error converted on this thread.
inline std::pair<uint32_t, std::string> qxTestLastError() {
    uint32_t code = 0;
    std::u16string text;
    EqxBaseException::GetLastConvertedException(code, text);
    (void)text;
    // The message is rebuilt from the code alone. The text stored with the last exception is
    // fetched and dropped, so wording given at a throw, such as the one in TableDelete, does not
    // reach the caller of this function.
    return {code, qxUtf16ToUtf8(EqxBaseException(code).GetProcessedErrorString())};
}

// An event a test thread waits for, with a generous bound.
struct TqxTestOneShot {
    TqxpEvent event{true, false};
    void Set() { event.Set(); }
    // Any result other than qxpwSignalled counts as false, so a test whose event never comes fails
    // its check after the bound instead of hanging.
    bool Wait() { return event.Wait(10000) == qxpwSignalled; }
};

// The entries of a description (DescribeTo), children flattened.
class TqxTestDescription : public IqxSettingsWriter {
public:
    // Entries are keyed by name only. When two children write the same name, the later value
    // replaces the earlier one, because BeginChild and EndChild leave no trace of the nesting.
    void WriteValue(std::u16string_view aName, std::u16string_view aValue) override {
        values[qxUtf16ToUtf8(aName)] = qxUtf16ToUtf8(aValue);
    }
    void BeginChild(std::u16string_view) override {}
    void EndChild() override {}
    std::map<std::string, std::string> values;
};

// A clock the tests move by hand (qxSetTickSource); restored on destruction.
class TqxTestClock {
public:
    // The tick source is a plain function without an object, so the time has to be static and is
    // shared by all instances. Two clocks alive at once would disturb each other: the second sets
    // the time back to 1000000, and whichever dies first removes the tick source for both.
    TqxTestClock() {
        // The time is set before the source is installed. In the other order a thread could read
        // the value left by an earlier clock, or 0 for the first one.
        now_.store(1000000);
        qxSetTickSource(&Now);
    }
    ~TqxTestClock() { qxSetTickSource(nullptr); }
    // The addition is atomic, so a test may advance the time while other threads read it through
    // Now. From the start value, Advance(500) makes Now answer 1000500.
    void Advance(TqxTick aMilliseconds) { now_.fetch_add(aMilliseconds); }

private:
    static TqxTick Now() { return now_.load(); }
    static inline std::atomic<TqxTick> now_{0};
};

class TqxTestEngine : public TqxBaseServerEngine {
public:
    using TqxBaseServerEngine::TqxBaseServerEngine;
    TGUID ServerGuid() const override { return {}; }
    std::u16string bseGetServerName() const override { return u"Test"; }
    TqxExceptionClass bseExceptionClass() const override {
        return &qxExceptionOfClass<ETestServerEngineException>;
    }
    uint32_t SessionOpenEx(TqxAbstractSession*& aSession, std::u16string_view aUserName,
                           std::u16string_view aPassword, std::u16string_view aConnectedFrom,
                           uint32_t aTimeout, int32_t aClientVersion) override;
    // Only counts the calls, so a test can check through allClosed how often the base engine
    // reported that its sessions were closed.
    void bseAllSessionsClosed() override { ++allClosed; }

    int allClosed = 0;
};

// An operation the test objects do not offer: qxeCapabilityNotSupported,
// answered as a public operation.
#define QX_TEST_UNSUPPORTED                                                                        \
    { return Unsupported(); }

// The class id every test object answers in QueryInterface with itself.
inline constexpr uint32_t qxTestObjectClassID = 77;

// A direct operation the test cursor does not offer.
#define QX_TEST_DIRECT_UNSUPPORTED                                                                 \
    { return qxeCapabilityNotSupported; }

// What every test object offers: its work as a public operation, and itself
// as the interface of qxTestObjectClassID.
template <class Base>
class TqxTestObject : public Base {
public:
    using Base::Base;
    // The way into the base's locked execution for the operations of all test objects, and public
    // so that a test can run its own lambda as an operation too. The prefix this-> is needed
    // because Base is a template parameter and its members are not found by plain lookup.
    uint32_t Run(const std::function<uint32_t()>& aWork) { return this->atoRunLocked(aWork); }
    // Only the class id decides here: for qxTestObjectClassID the outer object and the interface
    // id are ignored, and other ids go to the base class.
    int32_t QueryInterface(uint32_t aClassID, void* aOuter, uint32_t aInterfaceID,
                           void** aInterface) override {
        if (aClassID != qxTestObjectClassID)
            return Base::QueryInterface(aClassID, aOuter, aInterfaceID, aInterface);
        *aInterface = static_cast<TqxAbstractServerObject*>(this);
        // The pointer is stored as a TqxAbstractServerObject* before it becomes void*. A caller
        // has to cast it back to exactly that type, since a cast straight to the concrete class
        // could give a wrong address if the base does not lie at its start.
        return qxS_OK;
    }

protected:
    uint32_t Unsupported() {
        // The code is thrown rather than returned, so the call also goes through the conversion of
        // exceptions into codes. The explicit return type is required: a lambda that only throws
        // would be deduced as void and would not fit the std::function that Run takes.
        return Run([]() -> uint32_t { throw EqxBaseException(qxeCapabilityNotSupported); });
    }
};

// Models nested transactions with a counter and a flag. Start raises level, commit and rollback
// lower it by one, and the flag set by TransactionCorrupted blocks commits until the outermost
// level is rolled back. No data is saved or restored.
class TqxTestTransContext : public TqxTestObject<TqxAbstractTransContext> {
    QX_CLASS(TqxTestTransContext, TqxAbstractTransContext)
public:
    using TqxTestObject::TqxTestObject;

    uint32_t TransactionStart(bool, bool) override {
        return Run([&] {
            ++level;
            return 0u;
        });
    }
    uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot,
                                  std::span<TqxAbstractCursor* const>) override {
        // The list of cursors is ignored. The call goes to TransactionStart outside Run, so the
        // work is wrapped once and not twice.
        return TransactionStart(aFailSafe, aSnapShot);
    }
    uint32_t TransactionCommit() override {
        return Run([&] {
            if (level == 0)
                return qxeNoTransactionInProgress;
            // A refused commit leaves level as it was, so the caller still has to roll back. With
            // level 2 and the flag set, commit answers qxeCorruptTransaction and level stays 2;
            // the first rollback gives 1 with the flag still set, the second gives 0 and clears
            // it.
            if (corrupted)
                return qxeCorruptTransaction;
            --level;
            return 0u;
        });
    }
    uint32_t TransactionRollback() override {
        return Run([&] {
            if (level == 0)
                return qxeNoTransactionInProgress;
            // The flag survives the rollback of an inner level, because the outer transaction is
            // still corrupted. Only reaching 0 clears it, so that the next transaction starts
            // unmarked.
            if (--level == 0)
                corrupted = false;
            return 0u;
        });
    }
    uint32_t TransactionCorrupted() override {
        return Run([&] {
            if (level == 0)
                return qxeNoTransactionInProgress;
            corrupted = true;
            return 0u;
        });
    }
    uint32_t TransactionGetLevel(int32_t& aTransLevel) override {
        return Run([&] {
            if (level == 0)
                return qxeNoTransactionInProgress;
            // The reported level counts from zero: after one start it is 0, after two starts it is
            // 1. Without a transaction the operation answers an error and leaves aTransLevel
            // untouched.
            aTransLevel = level - 1;
            return 0u;
        });
    }
    // Ends all levels in one step, so level 3 becomes 0 directly. It does not go through Run and
    // does not check for an open transaction; forcedRollbacks therefore counts calls, including
    // those made at level 0.
    void atcForceRollback() override {
        level = 0;
        corrupted = false;
        ++forcedRollbacks;
    }

    int32_t level = 0;
    bool corrupted = false;
    int forcedRollbacks = 0;
};

class TqxTestCursor;
class TqxTestStatement;

// Keeps its aliases in a map in memory and creates transaction contexts and databases. The two
// sides are not connected: DatabaseOpen does not look at the aliases, so a database opens under
// any name.
class TqxTestSession : public TqxTestObject<TqxAbstractSession> {
    QX_CLASS(TqxTestSession, TqxAbstractSession)
public:
    using TqxTestObject::TqxTestObject;

    uint32_t AliasAdd(std::u16string_view aAlias, std::u16string_view aPath, bool) override {
        return Run([&] {
            // Adding an alias that exists already replaces its path without an error. Both strings
            // are copied, so the caller's buffers may go away afterwards.
            aliases[std::u16string(aAlias)] = std::u16string(aPath);
            return 0u;
        });
    }
    uint32_t AliasDelete(std::u16string_view aAlias) override {
        // erase returns the number of entries removed, 0 or 1, which decides between success and
        // qxeUnknownDatabase. The literal is 0u because both branches have to give the unsigned
        // type of the error codes.
        return Run([&] { return aliases.erase(std::u16string(aAlias)) ? 0u : qxeUnknownDatabase; });
    }
    uint32_t AliasModify(std::u16string_view, std::u16string_view, std::u16string_view,
                         bool) override QX_TEST_UNSUPPORTED;
    // Appends to aList without clearing it, so a list used twice holds the aliases twice. The
    // entries come in the map's order, sorted by alias and not by time of adding.
    uint32_t AliasGetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) override {
        return Run([&] {
            for (const auto& [alias, path] : aliases)
                aList.push_back(std::make_unique<TqxAliasDescriptor>(alias, path));
            return 0u;
        });
    }
    uint32_t AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) override {
        return Run([&] {
            const auto found = aliases.find(std::u16string(aAlias));
            // The lookup uses find and not operator[], which would add an empty alias for an
            // unknown name. On failure aPath keeps its old content.
            if (found == aliases.end())
                return qxeUnknownDatabase;
            aPath = found->second;
            return 0u;
        });
    }
    uint32_t PasswordAdd(std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t PasswordRemove(std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t PasswordRemoveAll() override QX_TEST_UNSUPPORTED;
    uint32_t CloseInactiveFolders() override QX_TEST_UNSUPPORTED;
    uint32_t CloseInactiveTables() override QX_TEST_UNSUPPORTED;
    uint32_t DatabaseOpen(TqxAbstractDatabase*& aDatabase, std::u16string_view aAliasType,
                          std::u16string_view aAlias, TqxAbstractTransContext* aTransContext,
                          TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                          uint32_t aTimeout) override;
    uint32_t TransContextCreate(TqxAbstractTransContext*& aTransContext,
                                uint32_t aTimeout) override {
        // Cleared before Run, so the caller gets null also when the work does not run, answers the
        // planned code or throws.
        aTransContext = nullptr;
        return Run([&] {
            // The planned code is read but not cleared. It makes each later call fail as well
            // until the test sets it back to 0, unlike the cursor's BLOB failures, which are used
            // up by one call.
            if (failTransContextCreate != 0)
                return failTransContextCreate;
            aTransContext = TqxAbstractServerObject::Create<TqxTestTransContext>(this, aTimeout);
            return 0u;
        });
    }
    uint32_t GetRegisteredClassList(TqxClassListType, TStringList&) override QX_TEST_UNSUPPORTED;

    // Writes the base's flag directly, without Run and without any check of a password, so a test
    // can put the session in either state.
    void SetAuthenticated(bool aValue) { asAuthenticated = aValue; }

    std::map<std::u16string, std::u16string> aliases;
    // A code TransContextCreate answers instead of making a context.
    uint32_t failTransContextCreate = 0;
};

// A database of one table, whose dictionary the test gives.
class TqxTestDatabase : public TqxTestObject<TqxAbstractDatabase> {
    QX_CLASS(TqxTestDatabase, TqxAbstractDatabase)
public:
    TqxTestDatabase(TqxAbstractSession* aSession, TqxAbstractTransContext* aTransContext,
                    uint32_t aTimeout)
        : TqxTestObject(aSession, aTransContext, aTimeout) {}

    uint32_t TableBuild(bool, std::u16string_view, std::u16string_view, TqxDataDictionary&,
                        TqxTableScope, bool) override QX_TEST_UNSUPPORTED;
    uint32_t TablePack(std::u16string_view, std::u16string_view,
                       TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t TableBackup(std::u16string_view, std::u16string_view, TqxAbstractDatabase*,
                         TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t TableRebuildIndex(std::u16string_view, std::u16string_view, std::u16string_view,
                               int32_t, TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t TableRestructure(std::u16string_view, std::u16string_view, TqxDataDictionary&,
                              TqxBaseTableMapperDescriptor*, bool,
                              TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t TableAddIndex(std::u16string_view, std::u16string_view, TqxIndexDescriptor&,
                           bool) override QX_TEST_UNSUPPORTED;
    uint32_t TableDropIndex(std::u16string_view, std::u16string_view, std::u16string_view,
                            int32_t) override QX_TEST_UNSUPPORTED;
    uint32_t TableRename(std::u16string_view, std::u16string_view,
                         std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t TableRecover(std::u16string_view, std::u16string_view,
                          TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t TableVerifyChecksum(std::u16string_view, std::u16string_view, bool, bool,
                                 TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    // Checks the name only. Deleting "Cards" succeeds but removes nothing, so TableExists still
    // finds the table afterwards. The comparison is exact, and "cards" counts as missing.
    uint32_t TableDelete(std::u16string_view aTableName, std::u16string_view) override {
        return Run([&]() -> uint32_t {
            // Throws where CursorOpen returns the same code. This gives tests an operation whose
            // failure carries its own message through the conversion of exceptions.
            if (aTableName != u"Cards")
                throw EqxBaseException(qxeTableDoesNotExist,
                                       u"Table " + std::u16string(aTableName) + u" is missing.");
            return 0;
        });
    }
    uint32_t TableEmpty(std::u16string_view, std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t TableChangePassword(std::u16string_view, std::u16string_view,
                                 std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t TableExists(std::u16string_view aTableName, std::u16string_view, bool& aExists,
                         bool) override {
        return Run([&] {
            aExists = aTableName == u"Cards";
            return 0u;
        });
    }
    uint32_t TableGetDictionary(std::u16string_view, std::u16string_view,
                                TqxDataDictionary&) override QX_TEST_UNSUPPORTED;
    // Appends the one table name and leaves entries already in the list alone.
    uint32_t TableGetList(TStringList& aList) override {
        return Run([&] {
            aList.Add(u"Cards");
            return 0u;
        });
    }
    uint32_t TableAutoIncGet(std::u16string_view, std::u16string_view,
                             uint32_t&) override QX_TEST_UNSUPPORTED;
    uint32_t GetChangedTables(TStringList&) override QX_TEST_UNSUPPORTED;
    // Defined after the cursor class, because creating a cursor needs the complete type, while
    // that class in turn reads a field of this one. StatementAlloc follows the same pattern.
    uint32_t CursorOpen(TqxAbstractCursor*& aCursor, std::u16string_view aTableName,
                        std::u16string_view aPassword, TqxOpenMode aOpenMode,
                        TqxShareMode aShareMode, uint32_t aTimeout, bool aAllowSystem) override;
    uint32_t StatementAlloc(TqxAbstractStatement*& aStatement, uint32_t aTimeout) override;
    uint32_t GetFreespace(int64_t& aFreeSpace) override {
        return Run([&] {
            // A fixed amount of 1 << 20, that is 1048576, which does not change when BLOBs are
            // written.
            aFreeSpace = 1 << 20;
            return 0u;
        });
    }
    uint32_t GetPath(std::u16string& aPath) override {
        return Run([&] {
            aPath = u"/data/cards";
            return 0u;
        });
    }

    // The dictionary of the table "Cards" (borrowed).
    TqxDataDictionary* dictionary = nullptr;
    // A code StatementAlloc answers instead of making a statement.
    uint32_t failStatementAlloc = 0;
};

// A cursor on the database's table; its BLOBs live in memory. The public
// BLOB operations run the direct ones under the lock, as the server's do. A
// planned failure makes the next call of that kind answer the code.
class TqxTestCursor : public TqxTestObject<TqxSqlAbstractCursor> {
    QX_CLASS(TqxTestCursor, TqxSqlAbstractCursor)
public:
    // Copies the dictionary pointer once, when the cursor is built. A dictionary given to the
    // database later does not reach this cursor, and aDatabase must not be null because it is read
    // here.
    TqxTestCursor(TqxTestDatabase* aDatabase, uint32_t aTimeout)
        : TqxTestObject(aDatabase, aTimeout), dictionary_(aDatabase->dictionary) {}

    TqxDataDictionary* _Dictionary() override { return dictionary_; }
    TqxBaseTableDescriptor* TableDescriptor() override { return dictionary_; }
    std::u16string acGetFullName() const override { return u"Cards"; }

    uint32_t SetToBegin() override QX_TEST_UNSUPPORTED;
    uint32_t SetToCursor(TqxAbstractCursor*) override QX_TEST_UNSUPPORTED;
    uint32_t SetToEnd() override QX_TEST_UNSUPPORTED;
    uint32_t SetToFilter(TqxBaseFilterDescriptor*, TqxBaseFilterDescriptor*,
                         bool) override QX_TEST_UNSUPPORTED;
    uint32_t GetBookmark(uint8_t*, int32_t) override QX_TEST_UNSUPPORTED;
    uint32_t CompareBookmarks(const uint8_t*, const uint8_t*, int32_t,
                              int32_t&) override QX_TEST_UNSUPPORTED;
    uint32_t SetToBookmark(const uint8_t*, int32_t) override QX_TEST_UNSUPPORTED;
    uint32_t BookmarkAsVariant(const uint8_t*, int32_t, TqxVariant&) override QX_TEST_UNSUPPORTED;
    uint32_t RecNoSupported() override QX_TEST_UNSUPPORTED;
    uint32_t RecNoGet(int32_t&, bool) override QX_TEST_UNSUPPORTED;
    uint32_t RecNoSet(int32_t, bool) override QX_TEST_UNSUPPORTED;
    uint32_t RecordGet(TqxLockType, uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordGetNext(TqxLockType, uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordGetPrior(TqxLockType, uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordInsert(TqxLockType, uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordModify(uint8_t*, bool) override QX_TEST_UNSUPPORTED;
    uint32_t RecordDelete(const uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordIsLocked(TqxLockType, TqxLockPresent&) override QX_TEST_UNSUPPORTED;
    uint32_t RecordLockRelease(bool) override QX_TEST_UNSUPPORTED;
    uint32_t AutoIncGet(uint32_t&) override QX_TEST_UNSUPPORTED;
    uint32_t AutoIncSet(uint32_t) override QX_TEST_UNSUPPORTED;
    // Makes the filter engine of the descriptor; its id is the handle.
    uint32_t FilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                             TqxFilterID& aFilterID) override {
        return Run([&]() -> uint32_t {
            // Like the other codes tested without Planned, this one stays in force for later calls
            // until the test resets it. The check comes first, so a planned failure adds no engine
            // and leaves aFilterID alone.
            if (failFilterAdd != 0)
                return failFilterAdd;
            // The cursor owns the engine from here on. The list holds pointers, so an engine keeps
            // its address when the vector grows. If CreateFor throws, nothing has been added and
            // Run turns the exception into a code.
            filters.push_back(TqxBaseFilterEngine::CreateFor(aFilter, this));
            aFilterID = filters.back()->FilterID();
            return 0;
        });
    }
    uint32_t FilterSetTimeout(uint32_t) override QX_TEST_UNSUPPORTED;
    uint32_t FilterActivate(TqxFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t FilterDeactivate(TqxFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t FilterRemove(TqxFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t SwitchToIndex(std::u16string_view, int32_t, bool) override QX_TEST_UNSUPPORTED;
    uint32_t GetIndexID(int32_t&) override QX_TEST_UNSUPPORTED;
    uint32_t SetToKey(TqxSearchKeyAction, int32_t, int32_t, bool,
                      const uint8_t*) override QX_TEST_UNSUPPORTED;
    uint32_t RecordGetForKey(int32_t, int32_t, bool, const uint8_t*, uint8_t*, bool,
                             bool) override QX_TEST_UNSUPPORTED;
    uint32_t RangeReset() override QX_TEST_UNSUPPORTED;
    uint32_t RangeSet(int32_t, int32_t, bool, const uint8_t*, bool, int32_t, int32_t, bool,
                      const uint8_t*, bool) override QX_TEST_UNSUPPORTED;
    uint32_t CompareKeys(int32_t, int32_t, bool, const uint8_t*, bool, const uint8_t*,
                         int32_t&) override QX_TEST_UNSUPPORTED;
    uint32_t KeyFilterAddCustom(const TqxBaseFilterDescriptor& aFilter,
                                TqxKeyFilterID& aKeyFilterID) override {
        // Key filters go into the same list as ordinary filters and obey the same failFilterAdd.
        // Run is entered once, inside the called method.
        return FilterAddCustom(aFilter, aKeyFilterID);
    }
    uint32_t KeyFilterActivate(TqxKeyFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t KeyFilterDeactivate(TqxKeyFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t KeyFilterRemove(TqxKeyFilterID) override QX_TEST_UNSUPPORTED;
    uint32_t RecordGetBatch(int32_t, TqxRecordGetBatchExOptions, TStream&, int32_t,
                            bool) override QX_TEST_UNSUPPORTED;
    uint32_t RecordInsertBatch(TStream&) override QX_TEST_UNSUPPORTED;
    uint32_t CopyRecords(TqxAbstractCursor*, TqxBlobCopyMode,
                         uint32_t) override QX_TEST_UNSUPPORTED;
    uint32_t CopyRecordsEx(TqxAbstractCursor*, TqxBlobCopyMode, uint32_t,
                           bool) override QX_TEST_UNSUPPORTED;
    uint32_t DeleteRecords() override QX_TEST_UNSUPPORTED;

    uint32_t BlobCreate(int32_t, int64_t& aBlobNr) override {
        return Run([&] {
            // The planned code is taken inside Run, so reading and clearing it are covered by the
            // lock. A failed creation uses up no BLOB number.
            if (uint32_t code = Planned(failBlobCreate))
                return code;
            // Numbers start at 1 and only go up: two creations give 1 and 2, and after BLOB 2 is
            // deleted the next one is 3. An old number therefore cannot come to mean a newer BLOB.
            aBlobNr = nextBlob++;
            // operator[] is used for its side effect: it inserts an empty string, which makes the
            // number valid for the other BLOB operations with length 0.
            blobs[aBlobNr];
            return 0u;
        });
    }
    uint32_t BlobCreateFile(int32_t, std::u16string_view, int64_t&) override QX_TEST_UNSUPPORTED;
    // The public BLOB operations run their direct forms under the lock.
    uint32_t BlobDelete(int32_t aFieldNo, int64_t aBlobNr) override {
        // The work is in the direct form, so the public and the direct call cannot drift apart.
        // The direct form must not call back into the public one, which would enter Run a second
        // time.
        return Run([&] { return sbcBlobDelete(aFieldNo, aBlobNr); });
    }
    uint32_t BlobFree(int32_t, int64_t) override QX_TEST_UNSUPPORTED;
    uint32_t BlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                      TStream& aStream, bool aReadOrg) override {
        return Run(
            [&] { return sbcBlobRead(aFieldNo, aBlobNr, aOffset, aLen, aStream, aReadOrg); });
    }
    uint32_t BlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                       const void* aData) override {
        return Run([&] { return sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aData); });
    }
    uint32_t BlobTruncate(int32_t aFieldNo, int64_t aBlobNr, uint32_t aBlobLength) override {
        return Run([&] { return sbcBlobTruncate(aFieldNo, aBlobNr, aBlobLength); });
    }
    uint32_t BlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength,
                           bool aReadOrg) override {
        return Run([&] { return sbcBlobGetLength(aFieldNo, aBlobNr, aLength, aReadOrg); });
    }
    uint32_t BlobModified(int32_t, int64_t, bool&) override QX_TEST_UNSUPPORTED;
    uint32_t TableStreamGetList(TStringList&) override QX_TEST_UNSUPPORTED;
    uint32_t TableStreamWrite(std::u16string_view, TStream&) override QX_TEST_UNSUPPORTED;
    uint32_t TableStreamRead(std::u16string_view, TStream&) override QX_TEST_UNSUPPORTED;
    uint32_t TableStreamDelete(std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t TableIsLocked(TqxLockType, TqxLockPresent&) override QX_TEST_UNSUPPORTED;
    uint32_t TableLockAcquire(TqxLockType) override QX_TEST_UNSUPPORTED;
    uint32_t TableLockRelease(TqxLockType, bool) override QX_TEST_UNSUPPORTED;
    uint32_t Duplicate(TqxOpenMode, TqxAbstractCursor*&) override QX_TEST_UNSUPPORTED;
    uint32_t ChangePassword(std::u16string_view) override QX_TEST_UNSUPPORTED;
    uint32_t GetRecordCount(uint32_t& aRecCount, bool) override {
        return Run([&] {
            // The cursor holds no records, so the count is 0, with or without BLOBs in memory.
            aRecCount = 0;
            return 0u;
        });
    }
    uint32_t GetRecordCountAsync(TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;
    uint32_t GetRecordCountEx(TqxRecordCountOption, uint32_t&, bool) override QX_TEST_UNSUPPORTED;
    uint32_t GetRecordCountExAsync(TqxRecordCountOption,
                                   TqxAbstractTaskInfo*&) override QX_TEST_UNSUPPORTED;

    // ---- Direct operations: no lock, no time-out ----
    uint32_t sbcMarkReadonly() override QX_TEST_DIRECT_UNSUPPORTED;
    std::u16string sbcGetRootName() const override { return u"Cards"; }
    // The position is fixed. No operation moves it, since sbcSetToBegin, sbcSetToEnd and
    // sbcRangeReset have empty bodies.
    TqxIndexPathPosition sbcGetPosition() const override { return ippBof; }
    uint32_t sbcSwitchToIndex(std::u16string_view, int32_t,
                              bool) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcGetIndexID(int32_t&) override QX_TEST_DIRECT_UNSUPPORTED;
    void sbcRangeReset() override {}
    uint32_t sbcRangeSet(int32_t, int32_t, bool, const uint8_t*, bool, int32_t, int32_t, bool,
                         const uint8_t*, bool) override QX_TEST_DIRECT_UNSUPPORTED;
    void sbcSetToBegin() override {}
    void sbcSetToEnd() override {}
    uint32_t sbcRecordInsertBatch(TStream&) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcCopyRecords(TqxAbstractCursor*, TqxBlobCopyMode, uint32_t,
                            bool) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcDeleteRecords() override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcBlobCreateLink(int32_t, std::u16string_view, int64_t,
                               int64_t&) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcBlobGetLength(int32_t, int64_t aBlobNr, uint32_t& aLength, bool) override {
        // The planned failure is taken before the lookup, so it is used up even when the BLOB
        // number is unknown. On either error aLength is left unchanged.
        if (uint32_t code = Planned(failBlobGetLength))
            return code;
        const auto found = blobs.find(aBlobNr);
        if (found == blobs.end())
            return qxeInvalidBlobHandle;
        aLength = uint32_t(found->second.size());
        return 0;
    }
    uint32_t sbcBlobRead(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                         TStream& aStream, bool) override {
        if (uint32_t code = Planned(failBlobRead))
            return code;
        const auto found = blobs.find(aBlobNr);
        if (found == blobs.end())
            return qxeInvalidBlobHandle;
        const std::string& bytes = found->second;
        // Reading at or past the end writes nothing and still succeeds. The check also keeps the
        // subtraction below from wrapping around. A longer request is cut: for a BLOB of 10 bytes,
        // offset 8 and length 5 give min(5, 2), so 2 bytes are written.
        if (aOffset < bytes.size())
            aStream.WriteBuffer(bytes.data() + aOffset,
                                int32_t(std::min<size_t>(aLen, bytes.size() - aOffset)));
        return 0;
    }
    uint32_t sbcBlobDelete(int32_t, int64_t aBlobNr) override {
        // Deleting the same BLOB twice answers qxeInvalidBlobHandle the second time, because erase
        // then removes nothing.
        return blobs.erase(aBlobNr) ? 0u : qxeInvalidBlobHandle;
    }
    uint32_t sbcBlobTruncate(int32_t, int64_t aBlobNr, uint32_t aBlobLength) override {
        const auto found = blobs.find(aBlobNr);
        if (found == blobs.end())
            return qxeInvalidBlobHandle;
        // resize works in both directions: from 10 bytes to 4 it cuts the tail, from 3 to 5 it
        // adds two zero bytes.
        found->second.resize(aBlobLength);
        // Noted only after a successful change, so an unknown BLOB number leaves the length of the
        // previous truncation in place.
        truncatedTo = aBlobLength;
        return 0;
    }
    uint32_t sbcBlobWrite(int32_t, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                          const void* aData) override {
        const auto found = blobs.find(aBlobNr);
        if (found == blobs.end())
            return qxeInvalidBlobHandle;
        std::string& bytes = found->second;
        // The BLOB grows when the write ends past its end, and a gap is filled with zero bytes:
        // writing 3 bytes at offset 4 into an empty BLOB makes it 7 bytes long, with bytes 0 to 3
        // zero. A write inside the BLOB never shortens it. The sum is formed in size_t, so with a
        // 64-bit size_t it does not wrap as a 32-bit sum could.
        if (bytes.size() < size_t(aOffset) + aLen)
            bytes.resize(size_t(aOffset) + aLen);
        std::memcpy(bytes.data() + aOffset, aData, aLen);
        return 0;
    }
    // No BLOB is a link here, and the two output parameters stay untouched.
    bool sbcBlobIsLink(int32_t, int64_t, std::u16string&, int64_t&) override { return false; }
    uint32_t sbcRecordGet(TqxLockType, uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcRecordGetNext(TqxLockType, uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcRecordGetPrior(TqxLockType, uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcRecordInsert(TqxLockType, TqxInsertOptions,
                             uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcRecordModify(uint8_t*, bool) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcRecordDelete(const uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcAutoIncGet() override { return 0; }
    uint32_t sbcGetRecordCount(TqxRecordCountOption, uint32_t&,
                               bool) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcChangePassword(std::u16string_view) override QX_TEST_DIRECT_UNSUPPORTED;
    uint32_t sbcDuplicate(TqxOpenMode, TqxBaseID&, bool) override QX_TEST_DIRECT_UNSUPPORTED;
    // Returns without calling either iterator, which fits a cursor without records.
    void sbcIterate(uint8_t**, const TqxKeyIterator&, const TqxRecordIterator&, bool,
                    void*) override {}
    bool sacHasKey(int32_t, const TqxVariant&) override { return false; }
    int64_t sacGetRefNr() override { return 0; }
    void sacSetRefNr(int64_t) override {}
    void sacSetDefault(uint8_t*, int32_t) override {}
    void sacSetDefaultsInsert(uint8_t*) override {}
    uint32_t sacGetRecordByID(int64_t, uint8_t*) override QX_TEST_DIRECT_UNSUPPORTED;

    // The bytes of each BLOB under its number. A missing key means an invalid handle, while an
    // empty string is a valid BLOB of length 0.
    std::map<int64_t, std::string> blobs;
    int64_t nextBlob = 1;
    uint32_t truncatedTo = 0;
    // Owns the filter engines, which were created with a pointer to this cursor. As a member it is
    // destroyed before the cursor's base part.
    std::vector<std::unique_ptr<TqxBaseFilterEngine>> filters;
    uint32_t failFilterAdd = 0;
    uint32_t failBlobCreate = 0;
    uint32_t failBlobRead = 0;
    uint32_t failBlobGetLength = 0;

private:
    // Returns the code and sets the field to 0 in one step, so a planned failure hits exactly one
    // call. A result of 0 means that nothing was planned and the operation goes on.
    static uint32_t Planned(uint32_t& aCode) { return std::exchange(aCode, 0u); }

    TqxDataDictionary* dictionary_;
};

// A statement that writes what it is asked into its reply streams and fails
// in the phase planned.
class TqxTestStatement : public TqxTestObject<TqxAbstractStatement> {
    QX_CLASS(TqxTestStatement, TqxAbstractStatement)
public:
    TqxTestStatement(TqxTestDatabase* aDatabase, uint32_t aTimeout)
        : TqxTestObject(aDatabase, aTimeout) {}

    // Keeps a copy of the query text for Exec to look at. If the failure is planned for this
    // phase, Reply throws before the work, and the text of an earlier Prepare remains.
    uint32_t Prepare(TqxStatementType, std::u16string_view aQueryText, TStream* aStream) override {
        return Reply(sedPrepare, aStream, [&] {
            text = aQueryText;
            return 0u;
        });
    }
    uint32_t Exec(TqxAbstractCursor*& aCursor, TqxOpenMode, TStream* aStream) override {
        // Cleared before Reply, so a planned failure or a statement that is no SELECT leaves null.
        // In the second case the code is still 0, so a caller has to test the cursor as well.
        aCursor = nullptr;
        return Reply(sedExec, aStream, [&] {
            // Only the exact capital letters at the very start count. "select" or a leading blank
            // gives no cursor.
            if (text.starts_with(u"SELECT"))
                aCursor = TqxAbstractServerObject::Create<TqxTestCursor>(
                    static_cast<TqxTestDatabase*>(Database()), Timeout());
            return 0u;
        });
    }
    uint32_t SetParams(TqxSqlParamList& aParams, TStream* aStream) override {
        return Reply(sedSetParams, aStream, [&] {
            // Only the number of parameters is kept, not their values.
            params = aParams.size();
            return 0u;
        });
    }
    uint32_t GetParams(TqxSqlParamList&, TStream* aStream) override {
        return Reply(sedGetParams, aStream, [] { return 0u; });
    }

    std::u16string text;
    size_t params = 0;
    // The phase that fails with failCode (sedFree: none).
    static inline TqxStatementExecDirectPhase failPhase = sedFree;
    // Used only while failPhase names a phase that runs. These settings and the list of phases are
    // static, so they outlast a statement and also a test: a test that changes them has to put
    // them back and clear the list.
    static inline uint32_t failCode = qxeInvalidParameter;
    // The phases run, by every test statement.
    static inline std::vector<TqxStatementExecDirectPhase> phases;

private:
    // Common path of the four phases: record the phase, write the reply, fail if planned, then do
    // the work. The order decides what a failed phase leaves behind: an entry in phases and a
    // reply in the stream, but no effect of aWork.
    uint32_t Reply(TqxStatementExecDirectPhase aPhase, TStream* aStream,
                   const std::function<uint32_t()>& aWork) {
        return Run([&]() -> uint32_t {
            phases.push_back(aPhase);
            // The semicolon separates replies when several phases write into the same stream.
            const std::string reply = "phase " + std::to_string(int(aPhase)) + ";";
            if (aStream)
                aStream->WriteBuffer(reply.data(), int32_t(reply.size()));
            // Throws inside Run, so the caller gets failCode by way of the exception conversion.
            // With sedFree nothing matches, because none of the four operations passes that phase.
            if (aPhase == failPhase)
                throw EqxBaseException(failCode);
            return aWork();
        });
    }
};

// Accepts any user name and password and ignores the client version. It does not use Run, which
// belongs to the server objects and not to the engine. The definition is inline so that several
// test sources can include the header without defining it twice.
inline uint32_t TqxTestEngine::SessionOpenEx(TqxAbstractSession*& aSession,
                                             std::u16string_view aUserName,
                                             std::u16string_view aPassword,
                                             std::u16string_view aConnectedFrom, uint32_t aTimeout,
                                             int32_t) {
    aSession = TqxAbstractServerObject::Create<TqxTestSession>(this, aTimeout, aUserName, aPassword,
                                                               aConnectedFrom);
    return 0;
}

inline uint32_t TqxTestSession::DatabaseOpen(TqxAbstractDatabase*& aDatabase, std::u16string_view,
                                             std::u16string_view,
                                             TqxAbstractTransContext* aTransContext, TqxOpenMode,
                                             TqxShareMode, uint32_t aTimeout) {
    // Set to null first, so a failure inside Run cannot leave the caller with an old pointer.
    aDatabase = nullptr;
    return Run([&] {
        // The alias, its type and both modes are ignored. The database starts without a
        // dictionary, which the caller has to set before opening a cursor.
        aDatabase = TqxAbstractServerObject::Create<TqxTestDatabase>(this, aTransContext, aTimeout);
        return 0u;
    });
}

inline uint32_t TqxTestDatabase::CursorOpen(TqxAbstractCursor*& aCursor,
                                            std::u16string_view aTableName, std::u16string_view,
                                            TqxOpenMode, TqxShareMode, uint32_t aTimeout, bool) {
    aCursor = nullptr;
    return Run([&]() -> uint32_t {
        // An unknown table is reported by a returned code without an exception, and aCursor stays
        // null. The password and the modes play no part.
        if (aTableName != u"Cards")
            return qxeTableDoesNotExist;
        aCursor = TqxAbstractServerObject::Create<TqxTestCursor>(this, aTimeout);
        return 0;
    });
}

inline uint32_t TqxTestDatabase::StatementAlloc(TqxAbstractStatement*& aStatement,
                                                uint32_t aTimeout) {
    aStatement = nullptr;
    return Run([&]() -> uint32_t {
        // Stays in force until the test resets it to 0, and aStatement is null each time it
        // strikes.
        if (failStatementAlloc != 0)
            return failStatementAlloc;
        aStatement = TqxAbstractServerObject::Create<TqxTestStatement>(this, aTimeout);
        return 0;
    });
}

#undef QX_TEST_UNSUPPORTED
#undef QX_TEST_DIRECT_UNSUPPORTED

// An engine with one session, for the contract's tests.
class TqxServerTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one gets its own engine and session.
    // The checks are EXPECT because the fatal ASSERT macros cannot be used in a constructor; after
    // a failed one the constructor simply runs on.
    TqxServerTest() : engine(new TqxTestEngine(nullptr)) {
        qxRegisterDataDictionaryClasses();
        // The engine has to be open before a session is requested from it.
        engine->Open();
        TqxAbstractSession* opened = nullptr;
        EXPECT_EQ(engine->SessionOpen(opened, u"user", u"", u"direct", 0), 0u);
        // The cast relies on SessionOpenEx of the test engine, which creates a TqxTestSession.
        session = static_cast<TqxTestSession*>(opened);
    }
    // Releases the engine while the other members still exist, because cursors may hold a pointer
    // to the fixture's dictionary. The fixture does not free the session itself.
    ~TqxServerTest() override { engine.reset(); }

    TqxTestDatabase* OpenDatabase(TqxAbstractTransContext* aTransContext = nullptr,
                                  uint32_t aTimeout = 0) {
        TqxAbstractDatabase* database = nullptr;
        EXPECT_EQ(session->DatabaseOpen(database, u"Name", u"Cards", aTransContext, omReadWrite,
                                        smShared, aTimeout),
                  0u);
        auto* test = static_cast<TqxTestDatabase*>(database);
        // A failed EXPECT does not leave the function, so the pointer may be null here. The
        // dictionary is set at this point so that cursors opened later pick it up.
        if (test)
            test->dictionary = &dictionary;
        return test;
    }
    // Needs a database that is not null, best one from OpenDatabase, which has its dictionary
    // already. Returns null after a failure, since CursorOpen clears the pointer first.
    TqxTestCursor* OpenCursor(TqxTestDatabase* aDatabase, uint32_t aTimeout = 0) {
        TqxAbstractCursor* cursor = nullptr;
        EXPECT_EQ(
            aDatabase->CursorOpen(cursor, u"Cards", u"", omReadWrite, smShared, aTimeout, false),
            0u);
        return static_cast<TqxTestCursor*>(cursor);
    }

    // Declared before engine and therefore destroyed after it, so the borrowed pointers in
    // databases and cursors do not outlive it. Tests fill it with the fields they need.
    TqxDataDictionary dictionary;
    TqxOwnedComponent<TqxTestEngine> engine;
    // Borrowed: the fixture never deletes it, and it must not be used once the engine has been
    // reset.
    TqxTestSession* session = nullptr;
};
