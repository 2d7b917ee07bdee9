/*
 * Carries out a client session's requests on the server: alias upkeep, table passwords, opening
 * databases and engine-wide calls. An open turns the given name into a path, the path into a
 * folder key and the key into a folder object, which sessions share; ssDatabaseOpen then applies
 * the sharing rules under the folder's lock and calls the registered database class. That class is
 * process-wide and has to be set before an open can succeed, while the password list belongs to
 * one session. Results are codes with 0 for success, and exceptions in the alias, open and engine
 * requests are converted to codes.
 */
#include "engine/server/engine/qxsrServerSession.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <exception>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllNameRule.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/ll/text/qxllStrings.h"
#include "engine/ll/text/qxllText.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdCatalogChanges.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/abstract/qxsdServerEngine.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/server/engine/qxsrAliasHandler.h"
#include "engine/server/engine/qxsrServerEngine.h"
#include "engine/server/folders/qxsrServerFolder.h"
#include "engine/server/folders/qxsrServerTransaction.h"
#include "engine/storage/records/qxsrAutoIncEngineBase.h"
#include "engine/storage/ciphers/qxsrEncryptionEngine.h"

namespace {

// Read by each open and written by qxsrSetServerDatabaseClass; atomic so that a change on one
// thread does not race with an open on another.
std::atomic<TqxServerDatabaseClass> gDatabaseClass{nullptr};

constexpr std::u16string_view kDefaultLocaleOption = u"SQL_DEFAULT_LOCALE";

// Sets the message and hands back its code, so a caller can return the result directly. aWhat
// completes the sentence, for example "AliasAdd requires an AliasHandler".
uint32_t needsAliasHandler(const char* aWhat) {
    return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported, "%s requires an AliasHandler",
                                          aWhat);
}

// Adapts the general session-making signature to the constructor, whose arguments come in a
// different order. The downcast is unchecked, so aEngine must be a TqxServerEngine.
TqxAbstractSession* makeServerSession(TqxBaseServerEngine* aEngine, std::u16string_view aUserName,
                                      int32_t aClientVersion, uint32_t aTimeout,
                                      std::u16string_view aConnectedFrom,
                                      std::u16string_view aPassword) {
    return TqxAbstractServerObject::Create<TqxServerSession>(static_cast<TqxServerEngine*>(aEngine),
                                                             aClientVersion, aConnectedFrom,
                                                             aPassword, aUserName, aTimeout);
}

// Appends to aList without clearing it and uses only the names, so an entry whose class is nullptr
// is fine here.
void addEntries(const TqxClassEntries& aEntries, TStringList& aList) {
    for (const TqxClassEntry& entry : aEntries)
        aList.Add(entry.name);
}

} // namespace

void qxsrSetServerDatabaseClass(TqxServerDatabaseClass aClass) {
    gDatabaseClass.store(aClass);
}

void qxsrRegisterServerSessions() {
    qxsrSetServerSessionClass(&makeServerSession);
}

uint32_t qxsrShareConflict(TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                           TqxOpenMode aOpenOpenMode, TqxShareMode aOpenShareMode) {
    // Anything but omReadOnly counts as writing, omWriteOnly included.
    const bool writes = aOpenMode != omReadOnly;
    // The rules are not symmetric. With an smShareRead writer already open, a new smShared reader
    // is let in, because the second test needs a writing newcomer. In the opposite order, a new
    // smShareRead reader beside an open smShared writer is refused by the last test. Two
    // smShareRead readers pass every test and get 0.
    const bool refused = aOpenShareMode == smExclusive || aShareMode == smExclusive ||
                         (aShareMode == smShared && writes && aOpenShareMode == smShareRead) ||
                         (aShareMode == smShareRead && ((aOpenShareMode == smShareRead && writes) ||
                                                        aOpenOpenMode != omReadOnly));
    return refused ? qxeExclusiveUseRefused : 0;
}

// On failure aKey holds the trimmed input, not a usable key. An empty path gives 0 and an empty
// key, and like a "#" name it does not touch the file system.
uint32_t qxsrFolderKey(std::u16string_view aPath, std::u16string& aKey) {
    aKey = qxTrim(aPath);
    if (aKey.empty() || aKey.front() == u'#')
        return 0;
    // The canonical path: links and "." / ".." resolved, so that one
    // directory is one folder whatever way it is named.
    const std::string path = qxUtf16ToUtf8(aKey);
    // realpath writes up to PATH_MAX bytes into a buffer supplied by the caller. It also succeeds
    // for an ordinary file, which is why the S_ISDIR test follows.
    char resolved[PATH_MAX];
    struct stat info {};
    if (::realpath(path.c_str(), resolved) == nullptr || ::stat(resolved, &info) != 0 ||
        !S_ISDIR(info.st_mode))
        return qxeAliasDirectoryMissing;
    aKey = qxUtf8ToUtf16(resolved);
    // "/data/x/../y" resolves to "/data/y", if no links are involved, and becomes "/data/y/". The
    // root is already "/" and has length 1, so it gets no second slash.
    if (aKey.size() > 1 && aKey.back() != u'/')
        aKey += u'/';
    return 0;
}

// ---- session ------------------------------------------------------------------

TqxServerSession::TqxServerSession(TqxServerEngine* aServerEngine, int32_t aClientVersion,
                                   std::u16string_view aConnectedFrom,
                                   std::u16string_view aPassword, std::u16string_view aUserName,
                                   uint32_t aTimeout)
    : TqxAbstractSession(aServerEngine, aTimeout, aUserName, aPassword, aConnectedFrom),
      ssClientVersion(aClientVersion) {}

TqxServerSession::~TqxServerSession() = default;

TqxServerEngine* TqxServerSession::ServerEngine() const {
    return static_cast<TqxServerEngine*>(TqxAbstractSession::ServerEngine());
}

// Returns a pointer the session keeps owning, or nullptr when the option gives no usable number.
// Both outcomes are remembered, so a later change of the option has no effect on this session.
TqxLocaleDescriptor* TqxServerSession::ClientDefaultLocale() const {
    if (!ssClientDefaultLocaleChecked) {
        // Set before the lookup, so a missing or malformed option is not read again on the next
        // call.
        ssClientDefaultLocaleChecked = true;
        std::u16string value;
        const_cast<TqxServerSession*>(this)->esoOptionGetEffective(kDefaultLocaleOption, value);
        const std::string text = qxUtf16ToUtf8(qxTrim(value));
        char* end = nullptr;
        // For an empty text end stays nullptr and the next test fails. "1033" is accepted, "1033x"
        // is not because end stops at the x, and "0" and "-5" fail the range check.
        const long locale = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
        if (end != nullptr && *end == '\0' && locale > 0 && locale <= INT32_MAX) {
            auto descriptor = std::make_unique<TqxLocaleDescriptor>(nullptr);
            descriptor->SetIsDefaultStringLiteralLocale(true);
            descriptor->SetLocale(static_cast<uint32_t>(locale));
            // Stored only once it is fully set up, so the member is either nullptr or complete.
            ssClientDefaultLocale = std::move(descriptor);
        }
    }
    return ssClientDefaultLocale.get();
}

template <class Work>
uint32_t TqxServerSession::Locked(Work&& aWork) {
    return atoRunLocked(std::forward<Work>(aWork));
}

// Runs aCall only when the engine has an alias handler and no extender refused the action
// beforehand. A non-zero result from aCall returns at once, so extenders get the second
// notification only for an operation that succeeded. aArgs is passed to both notifications, which
// lets an address in it show the extenders the finished output.
template <class Call>
uint32_t TqxServerSession::AliasCall(const char* aName, TqxEngineAction aAction,
                                     std::initializer_list<TqxVarRec> aArgs, Call&& aCall) {
    TimeoutSet(Timeout(), false);
    try {
        TqxBaseAliasHandler* handler = ServerEngine()->AliasHandler();
        if (handler == nullptr)
            return needsAliasHandler(aName);
        if (const uint32_t refused = NotifyExtenders(aAction, true, aArgs))
            return refused;
        if (const uint32_t result = aCall(*handler))
            return result;
        // The result is ignored because the operation has already been carried out and can no
        // longer be refused.
        NotifyExtenders(aAction, false, aArgs);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerSession::AliasAdd(std::u16string_view aAlias, std::u16string_view aPath,
                                    bool aEnforce) {
    // An empty alias skips the name check and goes to the handler as it is.
    if (!aAlias.empty())
        if (const uint32_t code = qxValidateAliasName(aAlias, false))
            return code;
    return AliasCall(
        "AliasAdd", eaAliasAdd, {aAlias, aPath, aEnforce},
        [&](TqxBaseAliasHandler& aHandler) { return aHandler.Add(aAlias, aPath, aEnforce); });
}

uint32_t TqxServerSession::AliasDelete(std::u16string_view aAlias) {
    if (const uint32_t code = qxValidateAliasName(aAlias, true))
        return code;
    return AliasCall("AliasDelete", eaAliasDelete, {aAlias},
                     [&](TqxBaseAliasHandler& aHandler) { return aHandler.Delete(aAlias); });
}

uint32_t TqxServerSession::AliasModify(std::u16string_view aAlias, std::u16string_view aNewName,
                                       std::u16string_view aNewPath, bool aEnforce) {
    if (const uint32_t code = qxValidateAliasName(aAlias, true))
        return code;
    return AliasCall("AliasModify", eaAliasModify, {aAlias, aNewName, aNewPath, aEnforce},
                     [&](TqxBaseAliasHandler& aHandler) {
                         return aHandler.Modify(aAlias, aNewName, aNewPath, aEnforce);
                     });
}

uint32_t TqxServerSession::AliasGetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) {
    // Extenders receive the address of the caller's vector. The filtering below happens inside the
    // call, so the second notification already sees the reduced list.
    const TqxVarRec list = static_cast<const void*>(&aList);
    return AliasCall("AliasGetList", eaAliasGetList, {list}, [&](TqxBaseAliasHandler& aHandler) {
        // The result is kept while the list is filtered and returned afterwards. The loop runs
        // from the end so that an erase does not shift entries still to be checked, and it tests i
        // before decrementing, so an empty list does not wrap the unsigned index.
        const uint32_t result = aHandler.GetList(aList);
        // A name the rules refuse could not be used to open anything.
        for (size_t i = aList.size(); i-- > 0;)
            if (qxCheckIdentifier(aList[i]->adAlias, qxeInvalidAliasName, false, true) != 0)
                aList.erase(aList.begin() + static_cast<std::ptrdiff_t>(i));
        return result;
    });
}

uint32_t TqxServerSession::AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) {
    if (const uint32_t code = qxValidateAliasName(aAlias, true))
        return code;
    // Passed as an address so that the notification after the call can see the path the handler
    // filled in.
    const TqxVarRec path = static_cast<const void*>(&aPath);
    return AliasCall(
        "AliasGetPath", eaAliasGetPath, {aAlias, path},
        [&](TqxBaseAliasHandler& aHandler) { return aHandler.GetPath(aAlias, aPath); });
}

uint32_t TqxServerSession::PasswordAdd(std::u16string_view aPassword) {
    return Locked([&] { return ssPasswordAdd(aPassword); });
}

uint32_t TqxServerSession::PasswordRemove(std::u16string_view aPassword) {
    return Locked([&] { return ssPasswordRemove(aPassword); });
}

uint32_t TqxServerSession::PasswordRemoveAll() {
    return Locked([&] { return ssPasswordRemoveAll(); });
}

// Takes no lock itself; PasswordAdd runs it under the session lock. The same split holds for the
// two removal methods.
uint32_t TqxServerSession::ssPasswordAdd(std::u16string_view aPassword) {
    // The tables a statement may open change with the passwords.
    qxCatalogChanged();
    // An empty password cannot be stored, which fits ssBuildPasswordList, where an empty extra
    // password means none.
    if (aPassword.empty())
        return qxeInvalidParameter;
    // The comparison is exact, so "abc" and "ABC" are two different entries.
    if (std::find(ssPasswords.begin(), ssPasswords.end(), aPassword) != ssPasswords.end())
        return qxeNameNotUnique;
    ssPasswords.emplace_back(aPassword);
    return 0;
}

uint32_t TqxServerSession::ssPasswordRemove(std::u16string_view aPassword) {
    // Comes before the checks, so a removal that is refused also counts as a catalog change.
    qxCatalogChanged();
    if (aPassword.empty())
        return qxeInvalidParameter;
    // ssPasswordAdd refuses duplicates, so the first match is the only one and a single erase is
    // enough.
    const auto it = std::find(ssPasswords.begin(), ssPasswords.end(), aPassword);
    if (it == ssPasswords.end())
        return qxeObjectNotFound;
    ssPasswords.erase(it);
    return 0;
}

// Succeeds on an empty list as well, unlike removing a single password that is not there.
uint32_t TqxServerSession::ssPasswordRemoveAll() {
    qxCatalogChanged();
    ssPasswords.clear();
    return 0;
}

void TqxServerSession::ssBuildPasswordList(std::u16string_view aAlias,
                                           std::u16string_view aTableName,
                                           std::vector<std::u16string>& aList,
                                           std::u16string_view aExtraPassword) {
    // A copy, so the extra password and whatever the extenders add apply to this list only and do
    // not stay in the session. The session's own passwords come first; the extra one is appended
    // without a duplicate check.
    aList = ssPasswords;
    if (!aExtraPassword.empty())
        aList.emplace_back(aExtraPassword);
    NotifyExtenders(eaBuildPasswords, false,
                    {aAlias, aTableName, TqxVarRec(static_cast<const void*>(&aList))});
}

// aRequest points to a member function of the engine, which lets requests without arguments share
// this frame. A refusal by an extender prevents the call, a non-zero result is returned without
// the second notification, and an exception becomes a code.
uint32_t TqxServerSession::EngineRequest(TqxEngineAction aAction,
                                         uint32_t (TqxServerEngine::*aRequest)()) {
    TimeoutSet(Timeout(), false);
    try {
        if (const uint32_t refused = NotifyExtenders(aAction, true))
            return refused;
        const uint32_t result = (ServerEngine()->*aRequest)();
        if (result == 0)
            NotifyExtenders(aAction, false);
        return result;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerSession::CloseInactiveFolders() {
    return EngineRequest(eaCloseInactiveFolders, &TqxServerEngine::seCloseInactiveFolders);
}

uint32_t TqxServerSession::CloseInactiveTables() {
    return EngineRequest(eaCloseInactiveTables, &TqxServerEngine::seCloseInactiveTables);
}

uint32_t TqxServerSession::DatabaseOpen(TqxAbstractDatabase*& aDatabase,
                                        std::u16string_view aAliasType, std::u16string_view aAlias,
                                        TqxAbstractTransContext* aTransContext,
                                        TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                                        uint32_t aTimeout) {
    TimeoutSet(Timeout(), false);
    // Cleared before anything can fail, so each early return below leaves the caller with nullptr
    // and not an old pointer.
    aDatabase = nullptr;
    try {
        std::u16string path;
        // Stays empty when the folder is given by path; the database is then made with an empty
        // alias.
        std::u16string_view alias;
        if (qxSameTextAscii(aAliasType, u"Name")) {
            if (const uint32_t code = qxValidateAliasName(aAlias, true))
                return code;
            TqxBaseAliasHandler* handler = ServerEngine()->AliasHandler();
            if (handler == nullptr)
                return needsAliasHandler("AliasType = 'Name'");
            if (const uint32_t code = handler->GetPath(aAlias, path))
                return code;
            alias = aAlias;
        } else if (qxSameTextAscii(aAliasType, u"Path")) {
            path = aAlias;
        } else {
            return EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                                  "AliasType '%s' not supported", aAliasType);
        }
        // Two spellings of one directory must give the same key, because the sharing rules compare
        // only databases on the same folder object. The path is resolved before the folder lock is
        // taken, so other sessions do not wait on that file system access.
        std::u16string key;
        if (const uint32_t code = qxsrFolderKey(path, key))
            return code;
        TqxServerEngine& engine = *ServerEngine();
        // Held from the search until the open has finished. Otherwise two sessions opening the
        // same path could both find no folder and each make one. The locks are taken in the order
        // engine folders, session databases, folder databases; taking them in another order
        // elsewhere could deadlock.
        TqxPadlockGuard guard(engine.seFoldersPadlock);
        auto* folder = static_cast<TqxServerFolder*>(engine.seFindFolder(key));
        if (folder == nullptr)
            folder = TqxAbstractServerObject::Create<TqxServerFolder>(&engine, key);
        return ssDatabaseOpen(aDatabase, alias, aTransContext, folder, aOpenMode, aShareMode, false,
                              aTimeout);
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerSession::ssDatabaseOpen(TqxAbstractDatabase*& aDatabase,
                                          std::u16string_view aAlias,
                                          TqxAbstractTransContext* aTransContext,
                                          TqxServerFolder* aFolder, TqxOpenMode aOpenMode,
                                          TqxShareMode aShareMode, bool aIgnoreShare,
                                          uint32_t aTimeout) {
    // Repeated here because this method is also open to callers that do not come through
    // DatabaseOpen.
    aDatabase = nullptr;
    // Widened first, so the sharing check and the new database both see omReadWrite.
    if (aOpenMode == omWriteOnly)
        aOpenMode = omReadWrite;
    // The session's list of databases before the folder's, in the order of
    // the session's clean-up (which unregisters its databases from their
    // folders while it holds its list): the new database joins both lists.
    TqxPadlockGuard databases(DatabasesPadlock());
    // Covers both the sharing check and the making of the database, so no other open can join the
    // folder between the two.
    TqxPadlockGuard guard(aFolder->sfDatabasesPadlock);
    // Each step below runs its main work only while this is 0, so the first failure is the one
    // reported.
    uint32_t result = 0;
    try {
        // A folder another program holds is left alone: nothing of it is
        // recovered, read or written here.
        result = aFolder->sfCheckInUse();
        // Recovery before the mode is settled: a recovery that leaves a
        // journal makes the folder read-only.
        if (result == 0)
            aFolder->sfCheckJournals(aAlias);
        // The mode is lowered without an error, and before the sharing check. On a read-only
        // folder, a request for omReadWrite with smShareRead is therefore treated as a reader and
        // may join an open smShareRead reader, which a writable folder would refuse.
        if (aFolder->ReadOnly())
            aOpenMode = omReadOnly;
        // Stops at the first conflict. With no database open on the folder the loop does nothing,
        // so even smExclusive is granted.
        if (!aIgnoreShare)
            for (const TqxServerFolderDatabase* open = aFolder->DatabasesHead();
                 open != nullptr && result == 0; open = open->sfdNext)
                result =
                    qxsrShareConflict(aOpenMode, aShareMode, open->sfdOpenMode, open->sfdShareMode);
        if (result == 0) {
            // Loaded once, so the pointer tested for nullptr is the same one that is called, even
            // if the registration changes meanwhile.
            const TqxServerDatabaseClass databaseClass = gDatabaseClass.load();
            if (databaseClass == nullptr) {
                result = EqxBaseException::qxSetMessage(qxeCapabilityNotSupported,
                                                        "%s is not supported by %s", "DatabaseOpen",
                                                        "TqxServerSession");
            } else {
                // The cast gives nullptr for a context of another class as well as for none, so
                // the database sees only a server context or nullptr. Its registration with the
                // folder changes the lists that both locks above protect.
                aDatabase = databaseClass(this, aShareMode, aOpenMode, aTimeout, aFolder, aAlias,
                                          dynamic_cast<TqxServerTransContext*>(aTransContext));
                // The folder's option reaches the context the database uses,
                // unless the database was made to commit without waiting.
                if (aFolder->ForceFailSafe() && aDatabase->FailSafe())
                    if (auto* context =
                            dynamic_cast<TqxServerTransContext*>(aDatabase->TransContext()))
                        context->SetForceFailSafe(true);
            }
        }
    } catch (...) {
        // The exception may come from the fail-safe step, after the database was made. Freeing it
        // and clearing the pointer keeps the caller from getting an object together with an error
        // code.
        TqxAbstractServerObject::Free(aDatabase);
        aDatabase = nullptr;
        result = asoConvertException(std::current_exception());
    }
    // Outside the try block, so it runs after success, refusal and exception alike. DatabaseOpen
    // may have made the folder just for this call, and a refused open leaves it without a
    // database.
    aFolder->sfUpdateInactive();
    return result;
}

uint32_t TqxServerSession::TransContextCreate(TqxAbstractTransContext*& aTransContext,
                                              uint32_t aTimeout) {
    // Cleared first, so a failed creation leaves nullptr beside the error code.
    aTransContext = nullptr;
    try {
        aTransContext = TqxAbstractServerObject::Create<TqxServerTransContext>(this, aTimeout);
        return 0;
    } catch (...) {
        return asoConvertException(std::current_exception());
    }
}

uint32_t TqxServerSession::GetRegisteredClassList(TqxClassListType aClassListType,
                                                  TStringList& aList) {
    try {
        // Each way out of this method has to reach EndUpdate; the normal path and the catch block
        // both call it.
        aList.BeginUpdate();
        aList.Clear();
        // The list is already empty when the extenders see it. Names they add at this point are
        // kept, since the registered ones are appended later. A refusal skips the lookup and
        // returns their code.
        uint32_t result =
            NotifyExtenders(eaGetRegisteredClassList, true,
                            {int64_t{aClassListType}, static_cast<const void*>(&aList)});
        if (result == 0) {
            TqxClassEntries entries;
            switch (aClassListType) {
            case setAutoIncEngines:
                TqxBaseRegisterableEngine::GetRegisteredEngines(TqxBaseAutoIncEngine::StaticClass(),
                                                                entries, false);
                break;
            case setBlobEngines:
                TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(
                    TqxBaseBlobDescriptor::StaticClass(), entries, false);
                break;
            case setEncryptionEngines: {
                // This registry answers with plain names, so each is wrapped in an entry with a
                // nullptr class to go through addEntries like the rest.
                std::vector<std::u16string> names;
                TqxBaseEncryptionEngine::GetRegisteredEngines(names, true);
                for (const std::u16string& name : names)
                    entries.push_back({name, nullptr});
                break;
            }
            case setDefaultDescriptors:
                TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(
                    TqxBaseDefaultValueDescriptor::StaticClass(), entries, false);
                break;
            case setValidationDescriptors:
                TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(
                    TqxBaseFieldValidationDescriptor::StaticClass(), entries, false);
                break;
            case setRecordDescriptors:
                TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(
                    TqxBaseRecordDescriptor::StaticClass(), entries, false);
                break;
            case setRIActionDescriptors:
                TqxBaseRegisterableDescriptor::GetRegisteredDescriptors(
                    TqxBaseActionDescriptor::StaticClass(), entries, false);
                break;
            default:
                // An unknown list type adds no names and, with a non-zero result, also skips the
                // second notification.
                result = qxeObjectNotFound;
                break;
            }
            addEntries(entries, aList);
            if (result == 0)
                NotifyExtenders(eaGetRegisteredClassList, false,
                                {int64_t{aClassListType}, static_cast<const void*>(&aList)});
        }
        aList.EndUpdate();
        return result;
    } catch (...) {
        aList.EndUpdate();
        return asoConvertException(std::current_exception());
    }
}
