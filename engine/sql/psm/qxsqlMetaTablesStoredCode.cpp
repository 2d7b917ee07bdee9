// The meta tables of stored code: "#FUNCTIONS", "#PROCEDURES", "#VIEWS",
// "#TRIGGERS", "#PROCEDURE_ARGUMENTS" and "#FUNCTION_ARGUMENTS". Their rows
// come from the database's stored-code dictionary, each read of it under its
// lock for that read only: an object dropped between two rows reads as not
// found (empty description and target, NULL source).
#include "engine/sql/psm/qxsqlMetaTablesStoredCode.h"

#include <memory>

#include "engine/ll/containers/qxllStreams.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/front/qxsqlContext.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlFunctionResolver.h"
#include "engine/sql/front/qxsqlNodeList.h"
#include "engine/sql/front/qxsqlPSMStream.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/psm/qxsqlRoutineDef.h"
#include "engine/sql/psm/qxsqlTriggerDef.h"

namespace {

// Cuts every character up to and including the space from both ends, so tabs, line breaks and
// other control characters go too. For example, " a > 1" followed by a line break gives "a > 1".
// Text made only of such characters leaves begin equal to end and gives an empty string.
std::u16string storedTrimmed(std::u16string_view aText) {
    size_t begin = 0, end = aText.size();
    while (begin < end && aText[begin] <= u' ')
        ++begin;
    while (end > begin && aText[end - 1] <= u' ')
        --end;
    return std::u16string(aText.substr(begin, end - begin));
}

// Keeps at most the first 128 UTF-16 units, the width declared for the name, description and
// target columns that use it; shorter text passes through whole.
TqxVariant text128(std::u16string_view aText) {
    return TqxVariant(std::u16string(aText.substr(0, 128)));
}

// The database's stored-code dictionary, or nullptr (none, or disabled).
TqxSqlServerPSMDictionary* storedCode(TqxSqlServerDatabaseProxy& aDatabase) {
    // The cast gives nullptr both for a null pointer and for a dictionary of another class, so
    // callers need only one test.
    return dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase.FPsmDictionary);
}

// takeList and queryInfo handle skTrigger in their default branches. A kind added here without its
// own case there would be read as a trigger.
enum TStoredKind { skFunction, skProcedure, skView, skTrigger };

// A kind's name list, under the dictionary's lock; empty without one.
void takeList(TqxSqlServerDatabaseProxy& aDatabase, TStoredKind aKind, TqxFastStringListIC& aList) {
    // Cleared before the dictionary is looked up, so a rescan without a dictionary cannot keep the
    // names of an earlier scan.
    aList.Clear();
    TqxSqlServerPSMDictionary* dictionary = storedCode(aDatabase);
    if (!dictionary)
        return;
    // Declared outside the locked block so that the list outlives the lock. The copy into aList
    // then runs after the lock is released, which keeps the locked stretch short.
    std::unique_ptr<TqxFastStringListIC> names;
    {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        switch (aKind) {
        case skFunction:
            names = dictionary->FunctionList();
            break;
        case skProcedure:
            names = dictionary->ProcedureList();
            break;
        case skView:
            names = dictionary->ViewList();
            break;
        default:
            names = dictionary->GetTriggerList();
        }
    }
    // A null list from the dictionary counts as no objects: aList stays empty from the Clear
    // above.
    if (names)
        aList.Assign(*names);
}

// Description, source (and target of a trigger) of a stored object, under
// the lock; false when it is no longer there.
bool queryInfo(TqxSqlServerDatabaseProxy& aDatabase, TStoredKind aKind, std::u16string_view aName,
               std::u16string& aDescription, std::u16string& aSource, std::u16string& aTarget) {
    TqxSqlServerPSMDictionary* dictionary = storedCode(aDatabase);
    if (!dictionary)
        return false;
    // Held until the function returns, so the query in the return statement finishes and fills the
    // output strings before the lock goes.
    TqxSqlPSMDictionaryLock lock(*dictionary);
    switch (aKind) {
    case skFunction:
        return dictionary->FunctionQueryInfo(aName, aDescription, aSource);
    case skProcedure:
        return dictionary->ProcedureQueryInfo(aName, aDescription, aSource);
    case skView:
        return dictionary->ViewQueryInfo(aName, aDescription, aSource);
    default:
        // Only this branch fills aTarget, which comes before the description in this call. For the
        // other kinds aTarget keeps what the caller passed in.
        return dictionary->TriggerQueryInfo(aName, aTarget, aDescription, aSource);
    }
}

// A stored routine's node through the database's resolver hub; a missing
// one raises the hub's error.
std::unique_ptr<TqxSqlCREATE> loadRoutine(TqxSqlServerDatabaseProxy& aDatabase,
                                          std::u16string_view aName) {
    // Works on the base dictionary pointer rather than through storedCode, so a dictionary of
    // another class can serve as long as it has a resolver hub. No dictionary and no hub end in
    // the same exception.
    TqxSqlPSMDictionary* dictionary = aDatabase.FPsmDictionary;
    TqxBaseSqlFunctionResolver* hub = dictionary ? dictionary->fFunctionResolverHub : nullptr;
    if (!hub)
        throw EqxInternalSQLException("A stored procedure with the name %s does not exist",
                                      std::u16string(aName));
    // The node returned by the hub is owned by the caller from here on. Its concrete class is not
    // checked here; callers cast it to the procedure or function node they need.
    return std::unique_ptr<TqxSqlCREATE>(hub->LoadProcedure(&aDatabase, aName, false));
}

// The SQL name of a parameter's or result's type.
std::u16string typeName(TqxFieldType aType, int32_t aDecimals) {
    return qxSqlFieldTypeSqlName(aType, aDecimals);
}

// Any mode other than pmIn and pmOut reads as INOUT.
std::u16string modeText(TqxSqlParmMode aMode) {
    switch (aMode) {
    case pmIn:
        return u"IN";
    case pmOut:
        return u"OUT";
    default:
        return u"INOUT";
    }
}

// ---- #FUNCTIONS, #PROCEDURES, #VIEWS -------------------------------------------------

class TqxSqlDicTableStoredNames : public TqxSqlDicTable {
public:
    // The prefix builds the column names: "VIEW" gives VIEW_INDEX, VIEW_NAME and so on. The order
    // of the AddColumn calls must match the FIndex cases in
    // TqxSqlDicFieldStoredName::InnerGetValue: 0 index, 1 name, 2 description, 3 source.
    TqxSqlDicTableStoredNames(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                              TStoredKind aKind, std::u16string_view aPrefix)
        : TqxSqlDicTable(aOwner, aDatabase), Kind(aKind) {
        const std::u16string prefix(aPrefix);
        AddColumn(prefix + u"_INDEX", qxtWord32, 4);
        AddColumn(prefix + u"_NAME", qxtWideString, 128);
        AddColumn(prefix + u"_DESCRIPTION", qxtWideString, 128);
        AddColumn(prefix + u"_SOURCE", qxtBlobWideMemo, 0);
        // Added last so that it gets index 4 and leaves the indexes shared with functions and
        // procedures alone.
        if (aKind == skView)
            AddColumn(u"TABLE_SCHEMA", qxtWideString, 128);
        FinishColumns();
    }
    // Takes a fresh copy of the name list, so each scan has a fixed set of rows however the
    // dictionary changes meanwhile. Only names are copied; descriptions and sources are looked up
    // when a field is read.
    bool First() override {
        Nulled = false;
        RecID = 0;
        RecIX = 0;
        takeList(*FDataBase, Kind, Names());
        return Names().Count() > 0;
    }
    bool Next() override {
        Nulled = false;
        // Tested before the step, so RecIX stays on the last row when the scan ends. With three
        // names, Next succeeds from 0 and 1 and fails at 2; with an empty list, 0 + 1 >= 0 fails
        // at once.
        if (RecIX + 1 >= Names().Count())
            return false;
        ++RecIX;
        ++RecID;
        return true;
    }
    // Picks the inherited list that belongs to Kind. First, Next and the field class all go
    // through here, so they work on the same list.
    TqxFastStringListIC& Names() {
        return Kind == skFunction ? FunctionList : Kind == skProcedure ? ProcedureList : ViewList;
    }
    const TStoredKind Kind;
    // Zero-based position in Names(). It is also the value of the _INDEX column, so that number is
    // a place in the current list and may differ in a later scan.
    int32_t RecIX = 0;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldStoredName : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    // Index and name come from the list copied by First, while description and source are queried
    // from the dictionary at each read. Reading both columns of one row therefore takes the lock
    // twice.
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        // The static cast relies on these fields being created only by
        // TqxSqlDicTableStoredNames::NewField, which passes the table as owner.
        auto* table = static_cast<TqxSqlDicTableStoredNames*>(Owner());
        const std::u16string name = table->Names().Strings(table->RecIX);
        switch (FIndex) {
        case 0:
            return TqxVariant(int64_t(table->RecIX));
        case 1:
            return text128(name);
        case 2:
        case 3: {
            std::u16string description, source, target;
            const bool found =
                queryInfo(*table->Database(), table->Kind, name, description, source, target);
            if (FIndex == 2)
                return text128(found ? description : std::u16string());
            // Unlike the description, the source is returned at full length, since its column is a
            // memo.
            return found ? TqxVariant(source) : TqxVariant::Null();
        }
        default:
            // Reached only by index 4, the TABLE_SCHEMA column that views alone have; it shows the
            // database alias.
            return TqxVariant(table->DatabaseAlias());
        }
    }
};

// Defined after the field class because it needs the complete type for new, while the field class
// in turn needs the complete table class.
TqxSqlDicField* TqxSqlDicTableStoredNames::NewField(std::u16string_view aName, int32_t aSize,
                                                    TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldStoredName(this, aName, aSize, aType, aIndex);
}

class TqxSqlDicTableFunctions : public TqxSqlDicTableStoredNames {
public:
    TqxSqlDicTableFunctions(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableStoredNames(aOwner, aDatabase, skFunction, u"FUNCTION") {}
    // Static so that its address can be handed to qxSqlRegisterMetaTableClass as a plain factory
    // function. The new table is returned as a raw pointer.
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableFunctions(aOwner, aDatabase);
    }
};

class TqxSqlDicTableProcedures : public TqxSqlDicTableStoredNames {
public:
    TqxSqlDicTableProcedures(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableStoredNames(aOwner, aDatabase, skProcedure, u"PROCEDURE") {}
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableProcedures(aOwner, aDatabase);
    }
};

class TqxSqlDicTableViews : public TqxSqlDicTableStoredNames {
public:
    TqxSqlDicTableViews(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableStoredNames(aOwner, aDatabase, skView, u"VIEW") {}
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableViews(aOwner, aDatabase);
    }
};

// ---- #TRIGGERS --------------------------------------------------------------------------

class TqxSqlDicTableTriggers : public TqxSqlDicTable {
public:
    // The order of these columns is the numbering tested in TqxSqlDicFieldTrigger::InnerGetValue,
    // from 0 for TRIGGER_INDEX to 12 for TRIGGER_FOR_EACH. Inserting a column in the middle shifts
    // all later numbers there.
    TqxSqlDicTableTriggers(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        AddColumn(u"TRIGGER_INDEX", qxtWord32, 4);
        AddColumn(u"TRIGGER_NAME", qxtWideString, 128);
        AddColumn(u"TRIGGER_TARGET", qxtWideString, 128);
        AddColumn(u"TRIGGER_DESCRIPTION", qxtWideString, 128);
        AddColumn(u"TRIGGER_DATABASEALIAS", qxtWideString, 128);
        AddColumn(u"TRIGGER_SOURCE", qxtBlobWideMemo, 0);
        AddColumn(u"TRIGGER_CONDITION", qxtWideString, 0);
        AddColumn(u"TRIGGER_FOR_UPDATE_OF_COLUMN_LIST", qxtWideString, 0);
        AddColumn(u"TRIGGER_TIMING", qxtWideString, 128);
        AddColumn(u"TRIGGER_EVENTS", qxtWideString, 128);
        AddColumn(u"TRIGGER_NEW_REF", qxtWideString, 128);
        AddColumn(u"TRIGGER_OLD_REF", qxtWideString, 128);
        AddColumn(u"TRIGGER_FOR_EACH", qxtWideString, 128);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableTriggers(aOwner, aDatabase);
    }
    bool First() override {
        Nulled = false;
        RecID = 0;
        RecIX = 0;
        // Dropped before the empty-list return, so a rescan that finds no triggers does not keep
        // the node of an earlier row.
        CurTrig.reset();
        takeList(*FDataBase, skTrigger, TriggerList);
        if (TriggerList.Count() == 0)
            return false;
        // The row counts even if Load leaves no node: its name was in the list, and only the
        // columns taken from the node turn NULL.
        Load();
        return true;
    }
    bool Next() override {
        Nulled = false;
        // The node belongs to the row being left, so it goes before the end test. After a false
        // return RecIX still points at the last row, but CurTrig is empty.
        CurTrig.reset();
        if (RecIX + 1 >= TriggerList.Count())
            return false;
        ++RecIX;
        ++RecID;
        Load();
        return true;
    }
    int32_t RecIX = 0;
    // The parsed trigger of the current row, or null. Columns 6 to 11 are read from it, which
    // saves parsing the trigger again for each of them.
    std::unique_ptr<TqxSqlCREATETRIGGER> CurTrig;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    // The row's CREATE TRIGGER node, read from the dictionary under its lock;
    // a trigger dropped meanwhile leaves none.
    void Load() {
        TqxSqlServerPSMDictionary* dictionary = storedCode(*FDataBase);
        if (!dictionary)
            return;
        // Covers the existence test, the opening of the stream and the reading as one step. As the
        // first of these locals it is destroyed last, so TriggerLoadEnd also runs under the lock.
        TqxSqlPSMDictionaryLock lock(*dictionary);
        const std::u16string name = TriggerList.Strings(RecIX);
        if (!dictionary->TriggerExists(name))
            return;
        TStream* stream = dictionary->TriggerLoadBegin(name);
        // Hands the stream back through its destructor, so this happens even when reading the node
        // throws. It is declared before the reader, and so the reader is destroyed while the
        // stream is still open.
        struct LoadEnd {
            TqxSqlServerPSMDictionary& dictionary;
            TStream* stream;
            ~LoadEnd() { dictionary.TriggerLoadEnd(stream); }
        } loadEnd{*dictionary, stream};
        TqxSqlPSMReader reader(*stream);
        CurTrig.reset(reader.ReadNodeOf<TqxSqlCREATETRIGGER>(nullptr));
    }
};

class TqxSqlDicFieldTrigger : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    // Columns fall into three groups by source: 0, 1, 4 and 12 need only the name list or
    // constants, 2, 3 and 5 query the dictionary, and the rest use the node in CurTrig. The cheap
    // ones are answered first, so they have values even for a row without a node.
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableTriggers*>(Owner());
        const std::u16string name = table->TriggerList.Strings(table->RecIX);
        if (FIndex == 0)
            return TqxVariant(int64_t(table->RecIX));
        if (FIndex == 1)
            return text128(name);
        if (FIndex == 4)
            return TqxVariant(table->DatabaseAlias());
        if (FIndex == 12)
            return TqxVariant(std::u16string(u"ROW"));
        if (FIndex == 2 || FIndex == 3 || FIndex == 5) {
            std::u16string description, source, target;
            const bool found =
                queryInfo(*table->Database(), skTrigger, name, description, source, target);
            if (FIndex == 5)
                return found ? TqxVariant(source) : TqxVariant::Null();
            return text128(!found ? std::u16string() : FIndex == 2 ? target : description);
        }
        // Only columns 6 to 11 get this far; without a node they are all NULL.
        const TqxSqlCREATETRIGGER* trigger = table->CurTrig.get();
        if (!trigger)
            return TqxVariant::Null();
        switch (FIndex) {
        case 6:
            // A trigger without a condition gives NULL rather than an empty string; the same holds
            // for the column list below.
            return trigger->FTriggerCond ? TqxVariant(storedTrimmed(trigger->FTriggerCond->ToString()))
                                         : TqxVariant::Null();
        case 7:
            return trigger->FUpdateColumnList
                       ? TqxVariant(storedTrimmed(trigger->FUpdateColumnList->ToString()))
                       : TqxVariant::Null();
        case 8:
            // Any type other than ttBefore reads as AFTER.
            return TqxVariant(
                std::u16string(trigger->FTriggerType == ttBefore ? u"BEFORE" : u"AFTER"));
        case 9: {
            // The intercepts are a bit set, so one trigger can name several events, always in the
            // order insert, update, delete. Each word brings its own trailing space: insert and
            // delete together give "INSERT DELETE ".
            std::u16string events;
            if (trigger->FTriggerIntercept & qxSqlInterceptBit(tiInsert))
                events += u"INSERT ";
            if (trigger->FTriggerIntercept & qxSqlInterceptBit(tiUpdate))
                events += u"UPDATE ";
            if (trigger->FTriggerIntercept & qxSqlInterceptBit(tiDelete))
                events += u"DELETE ";
            return TqxVariant(events);
        }
        case 10:
            return TqxVariant(trigger->GetNewAliasStr());
        // Stands for index 11, TRIGGER_OLD_REF, since 12 was answered above.
        default:
            return TqxVariant(trigger->GetOldAliasStr());
        }
    }
};

TqxSqlDicField* TqxSqlDicTableTriggers::NewField(std::u16string_view aName, int32_t aSize,
                                                 TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldTrigger(this, aName, aSize, aType, aIndex);
}

// ---- #PROCEDURE_ARGUMENTS, #FUNCTION_ARGUMENTS ------------------------------------------

class TqxSqlDicTableProcedureArgs : public TqxSqlDicTable {
public:
    TqxSqlDicTableProcedureArgs(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        AddArgumentColumns(u"PROCEDURE");
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableProcedureArgs(aOwner, aDatabase);
    }
    // The rows are the parameters of all listed procedures in list order; a procedure without
    // parameters has no row. If the procedures have 2, 0 and 1 parameters, the pairs of SPIX and
    // ArgIX run (0,0), (0,1), (2,0), with RecID 0, 1, 2.
    bool First() override {
        Nulled = false;
        RecID = 0;
        SPIX = 0;
        ArgIX = 0;
        takeList(*FDataBase, skProcedure, ProcedureList);
        return LoadFrom(0);
    }
    bool Next() override {
        Nulled = false;
        // CurProc is empty once LoadFrom has found nothing more, so further calls keep returning
        // false.
        if (!CurProc)
            return false;
        if (ArgIX + 1 < CurProc->GetProcParmCount())
            ++ArgIX;
        else if (!LoadFrom(SPIX + 1))
            return false;
        ++RecID;
        return true;
    }
    int32_t SPIX = 0;
    int32_t ArgIX = 0;
    // Set whenever First or Next has returned true, with ArgIX below its parameter count. The
    // field class relies on this when it calls GetParm.
    std::unique_ptr<TqxSqlCREATEPROC> CurProc;

    // Indexes 2 to 7 are decoded by parameterValue, which both argument tables share. The
    // constructor of TqxSqlDicTableFunctionArgs spells out the same layout, so a change of order
    // has to be made in both places and in parameterValue.
    void AddArgumentColumns(std::u16string_view aPrefix) {
        const std::u16string prefix(aPrefix);
        AddColumn(prefix + u"_INDEX", qxtWord32, 4);
        AddColumn(prefix + u"_NAME", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_INDEX", qxtWord32, 4);
        AddColumn(prefix + u"_ARGUMENT_NAME", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_TYPE", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_KIND", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_UNITS", qxtWord32, 4);
        AddColumn(prefix + u"_ARGUMENT_DECIMALS", qxtWord32, 4);
        FinishColumns();
    }

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    // The first procedure from aFrom that has parameters; false when none.
    bool LoadFrom(int32_t aFrom) {
        CurProc.reset();
        ArgIX = 0;
        // Loops on the member itself, so SPIX is left at the procedure found and Next can go on
        // from SPIX + 1. When nothing is found it ends at the list's count.
        for (SPIX = aFrom; SPIX < ProcedureList.Count(); ++SPIX) {
            std::unique_ptr<TqxSqlCREATE> node = loadRoutine(*FDataBase, ProcedureList.Strings(SPIX));
            auto* procedure = dynamic_cast<TqxSqlCREATEPROC*>(node.get());
            if (procedure && procedure->GetProcParmCount() > 0) {
                // Ownership moves from node to CurProc; both pointers refer to the same object, so
                // node must let go. A node that is no procedure or has no parameters is freed by
                // node at the end of the pass.
                node.release();
                CurProc.reset(procedure);
                return true;
            }
        }
        return false;
    }
};

// The columns of one parameter row (both argument tables).
TqxVariant parameterValue(int32_t aColumn, const TqxSqlParmDef& aParameter, int32_t aArgIX) {
    // Columns 0 and 1 never arrive here, because both callers answer them from their name lists.
    // The default branch is column 7, the decimals.
    switch (aColumn) {
    case 2:
        return TqxVariant(int64_t(aArgIX));
    case 3:
        return TqxVariant(aParameter.FNameStr);
    case 4:
        return TqxVariant(typeName(aParameter.FDataType, aParameter.FDecimals));
    case 5:
        return TqxVariant(modeText(aParameter.FMode));
    case 6:
        return TqxVariant(int64_t(aParameter.FSize));
    default:
        return TqxVariant(int64_t(aParameter.FDecimals));
    }
}

class TqxSqlDicFieldProcedureArg : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableProcedureArgs*>(Owner());
        // Index and name come from the list copied by First and need no node.
        if (FIndex == 0)
            return TqxVariant(int64_t(table->SPIX));
        if (FIndex == 1)
            return text128(table->ProcedureList.Strings(table->SPIX));
        return parameterValue(FIndex, *table->CurProc->GetParm(table->ArgIX), table->ArgIX);
    }
};

TqxSqlDicField* TqxSqlDicTableProcedureArgs::NewField(std::u16string_view aName, int32_t aSize,
                                                      TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldProcedureArg(this, aName, aSize, aType, aIndex);
}

class TqxSqlDicTableFunctionArgs : public TqxSqlDicTable {
public:
    TqxSqlDicTableFunctionArgs(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTable(aOwner, aDatabase) {
        const std::u16string prefix(u"FUNCTION");
        AddColumn(prefix + u"_INDEX", qxtWord32, 4);
        AddColumn(prefix + u"_NAME", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_INDEX", qxtWord32, 4);
        AddColumn(prefix + u"_ARGUMENT_NAME", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_TYPE", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_KIND", qxtWideString, 128);
        AddColumn(prefix + u"_ARGUMENT_UNITS", qxtWord32, 4);
        AddColumn(prefix + u"_ARGUMENT_DECIMALS", qxtWord32, 4);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableFunctionArgs(aOwner, aDatabase);
    }
    // Each function starts with a row for its result at ArgIX -1, followed by its parameters.
    // Unlike a procedure, a function without parameters therefore still has one row.
    bool First() override {
        Nulled = false;
        RecID = 0;
        SFIX = 0;
        ArgIX = -1;
        CurFunc.reset();
        takeList(*FDataBase, skFunction, FunctionList);
        if (FunctionList.Count() == 0)
            return false;
        Load();
        return true;
    }
    bool Next() override {
        Nulled = false;
        // With two parameters, ArgIX goes from -1 to 0 to 1 and then 1 < 1 fails, which makes
        // three rows. A function without a node has just its first row, and the scan moves on to
        // the next name.
        if (CurFunc && ArgIX < CurFunc->GetArgCount() - 1) {
            ++ArgIX;
        } else {
            if (SFIX + 1 >= FunctionList.Count())
                return false;
            // Raised only after the bounds test, so SFIX remains a valid index into FunctionList
            // when the scan ends.
            ++SFIX;
            ArgIX = -1;
            Load();
        }
        ++RecID;
        return true;
    }
    int32_t SFIX = 0;
    // -1 for the result row.
    int32_t ArgIX = -1;
    // Null when the loaded node is not a TqxSqlCREATEFUNC. The row then shows only the function's
    // index and name, and its other columns are NULL.
    std::unique_ptr<TqxSqlCREATEFUNC> CurFunc;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    void Load() {
        std::unique_ptr<TqxSqlCREATE> node = loadRoutine(*FDataBase, FunctionList.Strings(SFIX));
        // If the cast fails, this clears the previous function and node frees the unsuitable
        // object. If it succeeds, node must release it below, or the object would be deleted
        // twice.
        CurFunc.reset(dynamic_cast<TqxSqlCREATEFUNC*>(node.get()));
        if (CurFunc)
            node.release();
    }
};

class TqxSqlDicFieldFunctionArg : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableFunctionArgs*>(Owner());
        if (FIndex == 0)
            return TqxVariant(int64_t(table->SFIX));
        if (FIndex == 1)
            return text128(table->FunctionList.Strings(table->SFIX));
        TqxSqlCREATEFUNC* function = table->CurFunc.get();
        if (!function)
            return TqxVariant::Null();
        // Parameter rows share their decoding with the procedure table; only the result row goes
        // on to the switch below.
        if (table->ArgIX >= 0)
            return parameterValue(FIndex, *function->GetParm(table->ArgIX), table->ArgIX);
        switch (FIndex) {
        // The result has neither an argument position nor a name.
        case 2:
        case 3:
            return TqxVariant::Null();
        case 4:
            return TqxVariant(ResultType(*function));
        case 5:
            // Sets the result row apart from parameters, whose kind is IN, OUT or INOUT.
            return TqxVariant(std::u16string(u"RESULT"));
        case 6:
            return TqxVariant(int64_t(function->GetReturnSize()));
        default:
            return TqxVariant(int64_t(function->FReturnDecimals));
        }
    }

private:
    // The table test comes first and wins over whatever FReturnTypeType holds. Only an explicit
    // type has an SQL name; the other cases return a text in angle brackets, because the type
    // follows an argument, is a table or is not known.
    static std::u16string ResultType(TqxSqlCREATEFUNC& aFunction) {
        if (aFunction.ReturnsTable())
            return u"<TABLE>";
        switch (aFunction.FReturnTypeType) {
        case rttExplicit:
            return typeName(aFunction.GetReturnType(), aFunction.FReturnDecimals);
        case rttAsArg1x:
            return u"<as first argument>";
        case rttAsArg2x:
            return u"<as second argument>";
        // A cursor result is shown in the same way as a table result.
        case rttCursor:
            return u"<TABLE>";
        default:
            return u"<Unknown>";
        }
    }
};

TqxSqlDicField* TqxSqlDicTableFunctionArgs::NewField(std::u16string_view aName, int32_t aSize,
                                                     TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldFunctionArg(this, aName, aSize, aType, aIndex);
}

} // namespace

// The table classes sit in the unnamed namespace, so other source files can reach them only
// through the factories registered here. Each name is tied to a Create function, not to an
// instance, so no table is built and no dictionary is read at this point.
void qxRegisterSqlStoredCodeMetaTables() {
    qxSqlRegisterMetaTableClass(u"#FUNCTIONS", &TqxSqlDicTableFunctions::Create);
    qxSqlRegisterMetaTableClass(u"#PROCEDURES", &TqxSqlDicTableProcedures::Create);
    qxSqlRegisterMetaTableClass(u"#PROCEDURE_ARGUMENTS", &TqxSqlDicTableProcedureArgs::Create);
    qxSqlRegisterMetaTableClass(u"#TRIGGERS", &TqxSqlDicTableTriggers::Create);
    qxSqlRegisterMetaTableClass(u"#VIEWS", &TqxSqlDicTableViews::Create);
    qxSqlRegisterMetaTableClass(u"#FUNCTION_ARGUMENTS", &TqxSqlDicTableFunctionArgs::Create);
}
