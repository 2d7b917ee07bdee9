// The stored-code dictionary of a database: its stored procedures, views,
// functions and triggers, each kept as the compiled-node stream of its
// CREATE statement in one of four enciphered system tables:
//
//   "$SQL$PROCEDURES", "$SQL$VIEWS", "$SQL$FUNCTIONS"
//       Name (NullString 128, required), Description (WideString 128),
//       Code (Blob), Source (BlobWideMemo), Filler (ByteArray 16)
//   "$SQL$TRIGGERS"
//       Name, Target (NullString 128, required), Description, Code, Source,
//       Order (Word32), Disabled (Boolean), Filler
//
// with the unique index "ixName" on Name (and "ixTarget" on Target,
// duplicates allowed), both ignoring case. "ixName" is every table's
// current index between operations, so names are found without regard to
// case and lists come in name order. The tables are made when missing
// (block size 4 KB, initial size 4, grow size 1, the encryption engine
// "ma2unckohgq" and the built-in system password, which the dictionary
// always adds to the session), and their name columns are brought to
// NullString when an older table has another string type there.
//
// The database proxy makes the dictionary (qxSqlRegisterStoredCodeDictionary
// installs the routine); in dmDisabled it has no tables: exists, query
// information and the refers-to checks answer false, the lists are empty,
// and add, drop and load raise 12289.
//
// Callers hold the dictionary's lock (Lock/Unlock, re-entrant) around whole
// sequences: add begin, the node written, add end (or add abort when the
// node could not be written); exists, load begin, the node read, load end;
// and around the refers-to checks, which load every stored object of a kind.
// The lock is one for all the dictionaries of a folder in this process, so
// that another session's CREATE, DROP or ALTER never comes between a row
// found and its node read: a stored node is read whole or not at all.
//
// The order of the padlocks around the dictionary, the one order every
// operation keeps:
//   1. a resolver hub's list (a function lookup walks it and loads a stored
//      routine under this dictionary's lock);
//   2. this dictionary's lock (stored code is read and written through the
//      database's tables under it);
//   3. the database's folder table padlock (sadLockTables, and every table
//      opened, listed or made through the database: its stored-code tables
//      are opened under 2);
//   4. the database's extender padlock (a cursor made or freed tells the
//      database's extenders, under it).
// Nothing that takes 1 runs under 2, 3 or 4: the hub and the resolvers are
// made before the table lock in the constructor, and a stored routine is
// loaded under 2 only after the hub's list is taken.
// So at the database's end, which its proxy's extender learns under 4, the
// dictionary only closes its tables (CloseTables); the hub and the
// resolvers, whose freeing takes the hubs' lists (1), go with the
// dictionary when the proxy is freed, with none of the database's padlocks
// held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/ll/errors/qxllException.h"
#include "engine/ll/containers/qxllList.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

class TStream;
class TqxStoredProcsResolver;
class TqxTriggerResolver;

QX_DECLARE_EXCEPTION(EqxSqlPSMException, EqxBaseException);

// The password the dictionary creates its tables with: a GUID in braces.
extern const char16_t qxSqlBuiltInSystemPassword[];

// The four kinds of stored code, in the order their tables are handled.
enum TqxSqlStoredCodeKind : uint8_t { sckProcedure, sckView, sckFunction, sckTrigger };

class TqxSqlServerPSMDictionary : public TqxSqlPSMDictionary {
public:
    // Opens or makes the four tables (none in dmDisabled); raises when one
    // cannot be opened (10503), leaving nothing behind.
    TqxSqlServerPSMDictionary(TqxSqlServerDatabaseProxy* aDatabase, TqxSqlPSMDictionaryMode aMode);
    ~TqxSqlServerPSMDictionary() override;

    void Lock() override;
    void Unlock() override;

    TqxSqlPSMDictionaryMode Mode() const { return fMode; }
    // The resolver through which the database's triggers are stored and
    // dropped.
    TqxTriggerResolver* TriggerResolver() const { return fTriggerResolver; }
    // The open proxy on the kind's table; nullptr in dmDisabled.
    TqxSqlServerTableProxy* Table(TqxSqlStoredCodeKind aKind) const { return fTables[aKind]; }

    // ---- Adding ----
    TStream* ProcedureAddBegin(std::u16string_view aName) override;
    TStream* FunctionAddBegin(std::u16string_view aName) override;
    TStream* TriggerAddBegin(std::u16string_view aName) override;
    TStream* ViewAddBegin(std::u16string_view aName);
    void ProcedureAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                         std::u16string_view aSource, TStream* aStream) override;
    void FunctionAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                        std::u16string_view aSource, TStream* aStream) override;
    void TriggerAddEnd(std::u16string_view aName, std::u16string_view aTargetTableName,
                       std::u16string_view aDescription, std::u16string_view aSource,
                       TStream* aStream) override;
    void ViewAddEnd(std::u16string_view aName, std::u16string_view aDescription,
                    std::u16string_view aSource, TStream* aStream);
    // Frees the stream; nothing is stored.
    void ProcedureAddAbort(std::u16string_view aName, TStream* aStream) override;
    void FunctionAddAbort(std::u16string_view aName, TStream* aStream) override;
    void TriggerAddAbort(std::u16string_view aName, TStream* aStream) override;
    void ViewAddAbort(std::u16string_view aName, TStream* aStream);

    // ---- Looking up ----
    bool ProcedureExists(std::u16string_view aName) override;
    bool FunctionExists(std::u16string_view aName) override;
    bool TriggerExists(std::u16string_view aName);
    bool ViewExists(std::u16string_view aName);
    // Every name of the kind in name order.
    std::unique_ptr<TqxFastStringListIC> ProcedureList();
    std::unique_ptr<TqxFastStringListIC> FunctionList();
    std::unique_ptr<TqxFastStringListIC> GetTriggerList();
    std::unique_ptr<TqxFastStringListIC> ViewList();
    std::unique_ptr<TqxFastStringListIC> TriggerListByTarget(
        std::u16string_view aTableName) override;
    // False when nothing of that name is stored.
    bool ProcedureQueryInfo(std::u16string_view aName, std::u16string& aDescription,
                            std::u16string& aSource);
    bool FunctionQueryInfo(std::u16string_view aName, std::u16string& aDescription,
                           std::u16string& aSource);
    bool TriggerQueryInfo(std::u16string_view aName, std::u16string& aTarget,
                          std::u16string& aDescription, std::u16string& aSource);
    bool ViewQueryInfo(std::u16string_view aName, std::u16string& aDescription,
                       std::u16string& aSource);

    // ---- Loading ----
    TStream* ProcedureLoadBegin(std::u16string_view aName) override;
    TStream* FunctionLoadBegin(std::u16string_view aName) override;
    TStream* TriggerLoadBegin(std::u16string_view aName) override;
    TStream* ViewLoadBegin(std::u16string_view aName);
    void ProcedureLoadEnd(TStream* aStream) override;
    void FunctionLoadEnd(TStream* aStream) override;
    void TriggerLoadEnd(TStream* aStream) override;
    void ViewLoadEnd(TStream* aStream);

    // ---- Dropping ----
    void ProcedureDrop(std::u16string_view aName) override;
    void FunctionDrop(std::u16string_view aName) override;
    void TriggerDrop(std::u16string_view aName) override;
    void ViewDrop(std::u16string_view aName);

    // ---- Dependencies ----
    // Whether a stored object of the kind refers to the table (or to its
    // column); when it does, aName is the first such object's name. A
    // function named like aName on entry, and a procedure or view named
    // like the table, is passed over by the table form; a view that cannot
    // be read counts as not referring, any other read failure passes on.
    bool AnyProcedureRefersTo(std::u16string_view aTableName, std::u16string& aName);
    bool AnyFunctionRefersTo(std::u16string_view aTableName, std::u16string& aName);
    bool AnyTriggerRefersTo(std::u16string_view aTableName, std::u16string& aName);
    bool AnyViewRefersTo(std::u16string_view aTableName, std::u16string& aName);
    bool AnyProcedureRefersTo(std::u16string_view aTableName, std::u16string_view aColumnName,
                              std::u16string& aName);
    bool AnyFunctionRefersTo(std::u16string_view aTableName, std::u16string_view aColumnName,
                             std::u16string& aName);
    bool AnyTriggerRefersTo(std::u16string_view aTableName, std::u16string_view aColumnName,
                            std::u16string& aName);
    bool AnyViewRefersTo(std::u16string_view aTableName, std::u16string_view aColumnName,
                         std::u16string& aName);

    // Re-keys the four tables with aPassword (added to the session first),
    // under the dictionary's lock, all or none: when one fails, the tables
    // already re-keyed get their old password back and the failure is
    // raised. aEncryptionEngine is not used. dmDisabled raises 12289.
    void ChangeSystemPassword(std::u16string_view aEncryptionEngine, std::u16string_view aPassword);

    // The four tables closed; the resolvers and the hub stay.
    void CloseTables() override;

protected:
    // The re-keying of one table; a code.
    virtual uint32_t ChangeTablePassword(TqxSqlServerTableProxy& aTable,
                                         std::u16string_view aPassword);
    // The Name of the table's current row, as the lists read it.
    virtual std::u16string RowName(TqxSqlServerTableProxy& aTable);

private:
    // The tables, the resolvers and the hub.
    void FreeParts();
    void CheckEnabled() const;
    void CheckLocked() const;
    TqxSqlServerTableProxy& CheckedTable(TqxSqlStoredCodeKind aKind) const;
    static void CheckNameIndex(TqxSqlServerTableProxy& aTable);
    // Opens or makes the kind's table and its indices.
    void SetUpTable(TqxSqlStoredCodeKind aKind, bool aWritable);
    // The four tables and their indices made, where missing, through a
    // database of their own on aDatabase's folder, in no transaction.
    void SetUpOutsideTransaction(TqxSqlAbstractDatabase& aDatabase);
    TqxSqlServerTableProxy* OpenTable(TqxSqlStoredCodeKind aKind, bool aWritable);
    void CreateTable(TqxSqlStoredCodeKind aKind);
    // Upgrades the name columns; false when they are NullString already.
    bool UpgradeNameColumns(TqxSqlStoredCodeKind aKind);
    // Positions the table on the name; false when no row has it.
    bool Locate(TqxSqlServerTableProxy& aTable, std::u16string_view aName);

    TStream* AddBegin(TqxSqlStoredCodeKind aKind, std::u16string_view aName);
    void AddEnd(TqxSqlStoredCodeKind aKind, std::u16string_view aName,
                std::u16string_view aTarget, std::u16string_view aDescription,
                std::u16string_view aSource, TStream* aStream);
    void AddAbort(TStream* aStream);
    bool Exists(TqxSqlStoredCodeKind aKind, std::u16string_view aName);
    std::unique_ptr<TqxFastStringListIC> List(TqxSqlStoredCodeKind aKind);
    bool QueryInfo(TqxSqlStoredCodeKind aKind, std::u16string_view aName, std::u16string* aTarget,
                   std::u16string& aDescription, std::u16string& aSource);
    TStream* LoadBegin(TqxSqlStoredCodeKind aKind, std::u16string_view aName);
    void LoadEnd(TStream* aStream);
    void Drop(TqxSqlStoredCodeKind aKind, std::u16string_view aName);
    bool AnyRefersTo(TqxSqlStoredCodeKind aKind, std::u16string_view aTableName,
                     const std::u16string_view* aColumnName, std::u16string& aName);

    // One lock for every dictionary of a folder, whichever session's: a
    // stored node is read whole while no other session writes one.
    std::shared_ptr<std::recursive_mutex> FLock;
    int32_t FLocked = 0;
    TqxSqlServerDatabaseProxy* FDatabase;
    TqxSqlPSMDictionaryMode fMode;
    TqxTriggerResolver* fTriggerResolver = nullptr;
    TqxStoredProcsResolver* fStoredProcsResolver = nullptr;
    TqxSqlServerTableProxy* fTables[4] = {};
};

// Makes the database proxies make their stored-code dictionaries from now
// on (qxSqlSetPSMDictionaryFactory); part of the library's registration.
void qxSqlRegisterStoredCodeDictionary();
