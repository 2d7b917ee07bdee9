// Server sessions: the server side of a client's session.
//
// A session keeps the table passwords its client supplied, resolves a
// database name (an alias through the engine's alias handler, or a folder
// path) to a folder, opens databases on it under the folder's sharing rules,
// makes transaction contexts and answers a few engine-wide requests. All the
// objects it makes share its re-entrant session lock.
//
// Sharing between the databases of one folder (D = a database already open):
//
//   new request            refused (qxeExclusiveUseRefused) when
//   smExclusive            any D is open
//   any, D smExclusive     always
//   smShared, writing      a D is smShareRead
//   smShareRead            a D writes, or the new one writes beside a
//                          smShareRead D
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sd/abstract/qxsdAbstractSession.h"

class TqxServerEngine;
class TqxServerFolder;
class TqxServerTransContext;

// The database a server session opens on a folder: (session, share mode,
// open mode, time-out, folder, alias, transaction context or nullptr). The
// database registers itself with the folder (sfDatabaseRegister).
using TqxServerDatabaseClass = TqxAbstractDatabase* (*)(TqxAbstractSession* aSession,
                                                        TqxShareMode aShareMode,
                                                        TqxOpenMode aOpenMode, uint32_t aTimeout,
                                                        TqxServerFolder* aFolder,
                                                        std::u16string_view aAlias,
                                                        TqxServerTransContext* aTransContext);
// The class of the server's databases, once their unit registers it; until
// then opening a database answers qxeCapabilityNotSupported. nullptr
// restores none.
void qxsrSetServerDatabaseClass(TqxServerDatabaseClass aClass);

// Whether a database opened aOpenMode/aShareMode may join one open as
// aOpenOpenMode/aOpenShareMode: 0 or qxeExclusiveUseRefused.
uint32_t qxsrShareConflict(TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                           TqxOpenMode aOpenOpenMode, TqxShareMode aOpenShareMode);

// A folder path as the folder list keys it: trimmed; a "#" name as it is;
// else the canonical path of an existing directory with a trailing "/".
// qxeAliasDirectoryMissing when the directory does not exist.
uint32_t qxsrFolderKey(std::u16string_view aPath, std::u16string& aKey);

class TqxServerSession : public TqxAbstractSession {
    QX_CLASS(TqxServerSession, TqxAbstractSession)
public:
    TqxServerSession(TqxServerEngine* aServerEngine, int32_t aClientVersion,
                     std::u16string_view aConnectedFrom, std::u16string_view aPassword,
                     std::u16string_view aUserName, uint32_t aTimeout);
    ~TqxServerSession() override;

    int32_t ClientVersion() const override { return ssClientVersion; }
    // The option "SQL_DEFAULT_LOCALE" (own, then the engine's) read once: a
    // number above 0 gives a locale marked as the string literals' default.
    TqxLocaleDescriptor* ClientDefaultLocale() const override;
    TqxServerEngine* ServerEngine() const;

    uint32_t AliasAdd(std::u16string_view aAlias, std::u16string_view aPath,
                      bool aEnforce) override;
    uint32_t AliasDelete(std::u16string_view aAlias) override;
    uint32_t AliasModify(std::u16string_view aAlias, std::u16string_view aNewName,
                         std::u16string_view aNewPath, bool aEnforce) override;
    // Entries whose alias is no valid alias name are dropped, even when the
    // handler failed.
    uint32_t AliasGetList(std::vector<std::unique_ptr<TqxAliasDescriptor>>& aList) override;
    uint32_t AliasGetPath(std::u16string_view aAlias, std::u16string& aPath) override;

    uint32_t PasswordAdd(std::u16string_view aPassword) override;
    uint32_t PasswordRemove(std::u16string_view aPassword) override;
    uint32_t PasswordRemoveAll() override;

    uint32_t CloseInactiveFolders() override;
    uint32_t CloseInactiveTables() override;

    // aAliasType "Name" (an alias) or "Path" (a folder; "#..." in memory).
    uint32_t DatabaseOpen(TqxAbstractDatabase*& aDatabase, std::u16string_view aAliasType,
                          std::u16string_view aAlias, TqxAbstractTransContext* aTransContext,
                          TqxOpenMode aOpenMode, TqxShareMode aShareMode,
                          uint32_t aTimeout) override;
    uint32_t TransContextCreate(TqxAbstractTransContext*& aTransContext,
                                uint32_t aTimeout) override;
    uint32_t GetRegisteredClassList(TqxClassListType aClassListType, TStringList& aList) override;

    // Fails the session permanently.
    void Kick() { asSetFailed(true, false); }

    // The implementations.
    // A database on a known folder; aIgnoreShare skips the sharing rules
    // (the databases' maintenance work).
    uint32_t ssDatabaseOpen(TqxAbstractDatabase*& aDatabase, std::u16string_view aAlias,
                            TqxAbstractTransContext* aTransContext, TqxServerFolder* aFolder,
                            TqxOpenMode aOpenMode, TqxShareMode aShareMode, bool aIgnoreShare,
                            uint32_t aTimeout);
    uint32_t ssPasswordAdd(std::u16string_view aPassword);
    uint32_t ssPasswordRemove(std::u16string_view aPassword);
    uint32_t ssPasswordRemoveAll();
    // The session's passwords, aExtraPassword (when not empty), and what the
    // extenders add after eaBuildPasswords.
    void ssBuildPasswordList(std::u16string_view aAlias, std::u16string_view aTableName,
                             std::vector<std::u16string>& aList,
                             std::u16string_view aExtraPassword);
    const std::vector<std::u16string>& Passwords() const { return ssPasswords; }

private:
    // The frame of the alias operations: deadline, a handler, extenders
    // before and after.
    template <class Call>
    uint32_t AliasCall(const char* aName, TqxEngineAction aAction,
                       std::initializer_list<TqxVarRec> aArgs, Call&& aCall);
    // An engine-wide request between the extenders' before and after.
    uint32_t EngineRequest(TqxEngineAction aAction, uint32_t (TqxServerEngine::*aRequest)());
    // The deadline, the session lock and aWork.
    template <class Work>
    uint32_t Locked(Work&& aWork);

    int32_t ssClientVersion;
    std::vector<std::u16string> ssPasswords;
    mutable std::unique_ptr<TqxLocaleDescriptor> ssClientDefaultLocale;
    mutable bool ssClientDefaultLocaleChecked = false;
};

// Makes the server engine's sessions TqxServerSession (called once at
// start-up).
void qxsrRegisterServerSessions();
