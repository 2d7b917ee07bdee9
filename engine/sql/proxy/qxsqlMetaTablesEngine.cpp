// The meta tables of constraints (CHECK, references, foreign keys and their
// columns), aliases, collations, code pages, assemblies and server settings.
#include <array>
#include <memory>
#include <vector>

#include "engine/ll/components/qxllComponent.h"
#include "engine/ll/components/qxllComponentSettings.h"
#include "engine/ll/containers/qxllIterationList.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/abstract/qxsdAbstractSession.h"
#include "engine/sd/abstract/qxsdBaseServerEngine.h"
#include "engine/sd/abstract/qxsdServerObject.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sql/front/qxsqlFunctionStorage.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlResolverHub.h"
#include "engine/sql/proxy/qxsqlMetaTables.h"
#include "engine/sql/proxy/qxsqlMetaTablesSupport.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

// ---- TqxListConfiguration, TqxSetting ---------------------------------------------

TqxSetting::TqxSetting() : TqxBaseSetting(u"", TqxVariant(), TqxSettingType{}) {}

// Copies property by property through the setters. A property added to TqxBaseSetting later has to
// be added here too, or copies made with Assign will lack it.
void TqxSetting::Assign(const TqxBaseSetting& aSource) {
    SetEnforceValues(aSource.EnforceValues());
    SetDefaultValue(aSource.DefaultValue());
    SetValueList(aSource.ValueList());
    SetPropertyName(aSource.PropertyName());
    SetName(aSource.Name());
    SetHint(aSource.Hint());
    SetSettingType(aSource.SettingType());
    SetLabel(aSource._Label());
}

// The configuration passed in may be nullptr; the server settings table below builds one that way
// because it uses the object purely as a collector.
TqxListConfiguration::TqxListConfiguration(TqxBaseServerConfiguration* aConfig)
    : TqxBaseComponentConfiguration(aConfig) {}

// The string list holds plain object pointers, so the settings released into it by SetValue are
// freed here, cast back to the type they were created with.
TqxListConfiguration::~TqxListConfiguration() {
    for (int32_t i = 0; i < fLIst.Count(); ++i)
        delete static_cast<TqxSetting*>(fLIst.Objects(i));
}

// Turns a written value into a list entry. The setting's Name receives the component that is
// current at this moment, PropertyName the name of the value, and DefaultValue the value itself,
// so fCurrentComponent has to be set before a component writes. With fCurrentComponent "A", a call
// for "Port" with 5 gives an entry with Name "A", PropertyName "Port" and DefaultValue 5.
void TqxListConfiguration::SetValue(std::u16string_view aName, const TqxVariant& aValue) {
    auto setting = std::make_unique<TqxSetting>();
    setting->SetName(fCurrentComponent);
    setting->SetPropertyName(aName);
    setting->SetDefaultValue(aValue);
    // The list takes over the setting here, and the destructor deletes it.
    fLIst.AddObject(aName, setting.release());
}

namespace {

using namespace qxsqlMetaValues;

// Strips characters up to and including the space at both ends, which covers tabs, line breaks and
// other control characters too. Blanks inside the text stay: "  A  > 0\r\n" becomes "A  > 0".
std::u16string constraintTrimmed(std::u16string_view aText) {
    size_t begin = 0, end = aText.size();
    while (begin < end && aText[begin] <= u' ')
        ++begin;
    // The test against begin stops this loop for text that is all blank. There the first loop has
    // already moved begin to the end, and the result is an empty string.
    while (end > begin && aText[end - 1] <= u' ')
        --end;
    return std::u16string(aText.substr(begin, end - begin));
}

// A meta table whose rows are a list of the current table (validations,
// references): the walk over the tables that have rows.
class TqxSqlDicTablePerTableList : public TqxSqlDicTable {
public:
    using TqxSqlDicTable::TqxSqlDicTable;
    // Positions on the first row of the first table that has rows. The callback fills the derived
    // class's list for the table under examination and refuses the table when the list is empty,
    // so the walk stops at a table with at least one row.
    bool First() override {
        Nulled = false;
        RecID = 0;
        RowIndex = 0;
        return MoveToTable(0, [this](TqxDataDictionary& aDictionary) {
            return RebuildList(aDictionary) > 0;
        });
    }
    // Steps through the list of the current table first and moves on to a later table when it is
    // used up. With two entries in one table and one in the next, the rows are entries 0 and 1 of
    // the first table, then entry 0 of the second, while RecID runs on as 0, 1, 2.
    bool Next() override {
        Nulled = false;
        // Keeps a call made after the table walk has run past its end from starting another
        // search.
        if (dtTableIndex >= dtTableList.Count())
            return false;
        // RowCount belongs to the list that RebuildList made last, so this comparison holds only
        // as long as list and count are replaced together.
        if (RowIndex + 1 < RowCount)
            ++RowIndex;
        else if (MoveToTable(dtTableIndex + 1, [this](TqxDataDictionary& aDictionary) {
                     return RebuildList(aDictionary) > 0;
                 }))
            RowIndex = 0;
        else
            return false;
        // RecID numbers the rows across all tables, unlike RowIndex, which starts again at 0 in
        // each table.
        ++RecID;
        return true;
    }
    // Position in the current table's list. The field classes use it as an unchecked subscript, so
    // it has to stay below RowCount whenever a row is read.
    int32_t RowIndex = 0;
    int32_t RowCount = 0;

protected:
    // Makes the current table's list; its length.
    virtual int32_t RebuildList(TqxDataDictionary& aDictionary) = 0;
};

// ---- #CHECK_CONSTRAINTS -------------------------------------------------------------

class TqxSqlDicTableChecks : public TqxSqlDicTablePerTableList {
public:
    // The order of the AddColumn calls fixes the column numbers that the field class switches on.
    // A column inserted in the middle shifts the cases of InnerGetValue.
    TqxSqlDicTableChecks(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTablePerTableList(aOwner, aDatabase) {
        AddColumn(u"CHECK_CONSTRAINT_NAME", qxtWideString, 128);
        AddColumn(u"CHECK_CONSTRAINT_TABLE_NAME", qxtWideString, 128);
        AddColumn(u"CHECK_CONSTRAINT_CHECK_CLAUSE", qxtBlobWideMemo, 0);
        AddColumn(u"CHECK_CONSTRAINT_DATABASEALIAS", qxtWideString, 128);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableChecks(aOwner, aDatabase);
    }
    // Borrowed pointers into the dictionary of the current table; the table does not free them.
    // Each RebuildList replaces them.
    std::vector<TqxSqlCheckValidationDescriptor*> CheckList;

protected:
    // Picks the SQL CHECK validations out of the field validations and passes over the other
    // kinds. A dictionary without validations leaves the list empty, which makes the walk skip the
    // table.
    int32_t RebuildList(TqxDataDictionary& aDictionary) override {
        CheckList.clear();
        if (const TqxFieldsValidationsDescriptor* validations =
                aDictionary.FieldsDescriptor()->Validations())
            for (int32_t i = 0; i < validations->ValidationCount(); ++i)
                if (auto* check =
                        dynamic_cast<TqxSqlCheckValidationDescriptor*>(validations->Validation(i)))
                    CheckList.push_back(check);
        // Stores the count as well as returning it: the return value decides whether the table is
        // accepted, and the stored RowCount is what Next compares against.
        return RowCount = int32_t(CheckList.size());
    }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

// Reads one column of the current check. It keeps no state of its own; the owning table's RowIndex
// and CheckList decide which check is meant.
class TqxSqlDicFieldCheck : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        // Has to come before the subscript below, since a nulled row need not have a current entry
        // in the list.
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableChecks*>(Owner());
        const TqxSqlCheckValidationDescriptor& check = *table->CheckList[size_t(table->RowIndex)];
        switch (FIndex) {
        case 0:
            return TqxVariant(check.Name());
        case 1:
            return TqxVariant(table->CurrentTableName());
        case 2:
            // The clause is returned without the white space around it, so line breaks at the ends
            // of the stored constraint do not show in the result.
            return TqxVariant(constraintTrimmed(check.Constraint()));
        default:
            return TqxVariant(table->DatabaseAlias());
        }
    }
};

// Ties the table to its field class. The field casts Owner() back to this table class without a
// check, so it must be created with this table as its owner.
TqxSqlDicField* TqxSqlDicTableChecks::NewField(std::u16string_view aName, int32_t aSize,
                                               TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldCheck(this, aName, aSize, aType, aIndex);
}

// ---- #REFERENCES ----------------------------------------------------------------------

// The referential-integrity descriptors among the dictionary's custom ones.
std::vector<TqxRefIntegrityDescriptor*> refIntegrityDescriptors(TqxDataDictionary& aDictionary) {
    // The returned vector belongs to the caller, but the descriptors in it stay with the
    // dictionary. A dictionary without custom descriptors gives an empty vector. Both #REFERENCES
    // and the foreign key tables collect their input through this function.
    std::vector<TqxRefIntegrityDescriptor*> list;
    if (const TqxCustomDescsDescriptor* customs = aDictionary.CustomDescsDescriptor())
        for (int32_t i = 0; i < customs->CustomCount(); ++i)
            if (auto* ri = dynamic_cast<TqxRefIntegrityDescriptor*>(customs->Custom(i)))
                list.push_back(ri);
    return list;
}

// Gives one row per referential-integrity descriptor, not one per reference. A descriptor holding
// three references is a single row with REFERENCE_COUNT 3, whereas the foreign key table looks at
// those three separately.
class TqxSqlDicTableReferences : public TqxSqlDicTablePerTableList {
public:
    TqxSqlDicTableReferences(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTablePerTableList(aOwner, aDatabase) {
        AddColumn(u"REFERENCING_TABLE", qxtWideString, 128);
        AddColumn(u"REFERENCE_COUNT", qxtInt32, 4);
        AddColumn(u"TABLE_SCHEMA", qxtWideString, 128);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableReferences(aOwner, aDatabase);
    }
    std::vector<TqxRefIntegrityDescriptor*> RefList;

protected:
    // Replaces list and count together, as the Next of the base class requires.
    int32_t RebuildList(TqxDataDictionary& aDictionary) override {
        RefList = refIntegrityDescriptors(aDictionary);
        return RowCount = int32_t(RefList.size());
    }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

// Column 1 asks the current descriptor for its number of references; the other two columns come
// from the table walk and are the same for all rows of one table.
class TqxSqlDicFieldRef : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableReferences*>(Owner());
        switch (FIndex) {
        case 0:
            return TqxVariant(table->CurrentTableName());
        case 1:
            return Number(table->RefList[size_t(table->RowIndex)]->ReferenceCount());
        default:
            return TqxVariant(table->DatabaseAlias());
        }
    }
};

TqxSqlDicField* TqxSqlDicTableReferences::NewField(std::u16string_view aName, int32_t aSize,
                                                   TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldRef(this, aName, aSize, aType, aIndex);
}

// ---- #FOREIGNKEY_CONSTRAINTS and its two column tables -------------------------------

// The rule text of an action, "" for one that is no rule of aDelete's kind.
std::u16string_view ruleText(const TqxBaseActionDescriptor& aAction, bool aDelete) {
    // The kind of rule is found from the class of the action. Delete and modify actions have
    // separate classes, so one action is tested against the four classes of the requested kind and
    // yields "" for the other kind. The views refer to string literals and stay valid after the
    // return.
    if (aDelete) {
        if (dynamic_cast<const TqxCascadeDeleteActionDescriptor*>(&aAction))
            return u"CASCADE";
        if (dynamic_cast<const TqxClearDeleteActionDescriptor*>(&aAction))
            return u"SET NULL";
        if (dynamic_cast<const TqxSetDefaultDeleteActionDescriptor*>(&aAction))
            return u"SET DEFAULT";
        if (dynamic_cast<const TqxBlockDeleteActionDescriptor*>(&aAction))
            return u"RESTRICT";
        return u"";
    }
    if (dynamic_cast<const TqxCascadeModifyActionDescriptor*>(&aAction))
        return u"CASCADE";
    if (dynamic_cast<const TqxClearModifyActionDescriptor*>(&aAction))
        return u"SET NULL";
    if (dynamic_cast<const TqxSetDefaultModifyActionDescriptor*>(&aAction))
        return u"SET DEFAULT";
    if (dynamic_cast<const TqxBlockModifyActionDescriptor*>(&aAction))
        return u"RESTRICT";
    return u"";
}

// The first rule of that kind among the reference's actions, "" without.
std::u16string_view firstRule(const TqxReferenceDescriptor& aReference, bool aDelete) {
    // The order of the actions decides. For the actions block modify, cascade delete, clear
    // delete, the delete rule is "CASCADE" because it precedes the clear action, and the modify
    // rule is "RESTRICT".
    for (int32_t i = 0; i < aReference.ActionCount(); ++i)
        if (const std::u16string_view rule = ruleText(*aReference.Action(i), aDelete); !rule.empty())
            return rule;
    return u"";
}

// Walks tables and, within a table, the references that carry a delete or update rule. The
// reference is stored with the table being referred to, so the walked table is the referenced side
// and the reference's target cursor names the table that holds the foreign key. That direction has
// to be kept in mind when reading the column values below.
class TqxSqlDicTableForeignKeys : public TqxSqlDicTable {
public:
    TqxSqlDicTableForeignKeys(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                              bool aColumns = false)
        : TqxSqlDicTable(aOwner, aDatabase) {
        // The column tables derived from this class have a different set of columns and add it
        // themselves, so nothing may be added or finished for them here.
        if (aColumns)
            return;
        AddColumn(u"FK_CONSTRAINT_TABLE_NAME", qxtWideString, 128);
        AddColumn(u"FK_CONSTRAINT_NAME", qxtWideString, 128);
        AddColumn(u"FK_CONSTRAINT_REFERENCES_TABLE_NAME", qxtWideString, 128);
        AddColumn(u"FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME", qxtWideString, 128);
        AddColumn(u"FK_CONSTRAINT_UPDATE_RULE", qxtWideString, 128);
        AddColumn(u"FK_CONSTRAINT_DELETE_RULE", qxtWideString, 128);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableForeignKeys(aOwner, aDatabase);
    }
    // NextTable is virtual, so a derived class can require more of the first row than that a key
    // exists.
    bool First() override {
        Nulled = false;
        RecID = 0;
        FKIndex = 0;
        return NextTable(0);
    }
    bool Next() override {
        Nulled = false;
        if (dtTableIndex >= dtTableList.Count())
            return false;
        // FKList holds the keys of the current table alone; when they are used up, NextTable
        // replaces the list and sets FKIndex back to 0.
        if (FKIndex + 1 < int32_t(FKList.size()))
            ++FKIndex;
        else if (!NextTable(dtTableIndex + 1))
            return false;
        ++RecID;
        return true;
    }
    // Moves to the first table from aFrom that has foreign keys.
    virtual bool NextTable(int32_t aFrom) {
        // The callback below builds a new list, so an index from the previous table would no
        // longer fit.
        FKIndex = 0;
        return MoveToTable(aFrom, [this](TqxDataDictionary& aDictionary) {
            // The callback runs for each table examined, and keys gathered from a table that was
            // examined before must not remain in the list.
            FKList.clear();
            for (TqxRefIntegrityDescriptor* ri : refIntegrityDescriptors(aDictionary))
                for (int32_t r = 0; r < ri->ReferenceCount(); ++r) {
                    TqxReferenceDescriptor* reference = ri->Reference(r);
                    // A reference with neither a delete nor an update rule is not shown as a
                    // foreign key. One rule is enough; the missing one then appears as NULL in its
                    // column.
                    if (!firstRule(*reference, true).empty() || !firstRule(*reference, false).empty())
                        FKList.push_back(reference);
                }
            return !FKList.empty();
        });
    }
    // Requires a current row: FKIndex is not checked, so this may be called only while FKList is
    // not empty, as after a First or Next that returned true.
    TqxReferenceDescriptor& CurrentKey() const { return *FKList[size_t(FKIndex)]; }
    // A reference without a target cursor gives an empty name, which TargetIndex and
    // TargetDictionary treat as having no target table.
    std::u16string TargetTableName() const {
        const TqxBaseTargetCursorDescriptor* target = CurrentKey().TargetCursor();
        return target ? target->ReferencedTableName() : std::u16string();
    }
    // The target index in the target table's dictionary, or nullptr.
    TqxIndexDescriptor* TargetIndex() {
        // Each step may fail: no target name, no dictionary, no index descriptor, or an index name
        // that is not found. The failures are carried along as nullptr and -1 and end in one
        // nullptr result, so callers need a single check.
        const std::u16string name = TargetTableName();
        TqxDataDictionary* target = name.empty() ? nullptr : FDataBase->GetDictionary(name);
        TqxMainIndicesDescriptor* indices = target ? target->IndicesDescriptor() : nullptr;
        const int32_t index = indices ? indices->GetIndexFromName(CurrentKey().TargetIndex()) : -1;
        return index >= 0 ? indices->Index(index) : nullptr;
    }
    // Looks up the dictionary by the same name as TargetIndex, so a caller that got an index from
    // there can read the field names that belong to it here.
    TqxDataDictionary* TargetDictionary() {
        const std::u16string name = TargetTableName();
        return name.empty() ? nullptr : FDataBase->GetDictionary(name);
    }

    int32_t FKIndex = 0;
    // Borrowed descriptors of the current table's dictionary, replaced whenever another table is
    // examined.
    std::vector<TqxReferenceDescriptor*> FKList;

protected:
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

// Also serves the first two columns of the two column tables, which derive from
// TqxSqlDicTableForeignKeys, so the cast of Owner() holds there as well.
class TqxSqlDicFieldForeignKey : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableForeignKeys*>(Owner());
        TqxReferenceDescriptor& reference = table->CurrentKey();
        // The value numbers of the columns in column order: the first two
        // columns are computed as values 1 and 0.
        static constexpr int32_t kValue[] = {1, 0, 2, 3, 4, 5};
        // FIndex 0 maps to value 1, the target table that holds the foreign key, and FIndex 1 to
        // value 0, the index in that table. From FIndex 2 on the numbers agree: 2 is the walked
        // table, which is the referenced one, and 3 its matching key.
        switch (kValue[FIndex]) {
        case 0: {
            const TqxIndexDescriptor* index = table->TargetIndex();
            if (!index)
                return TqxVariant::Null();
            // An index created by a constraint is shown under the constraint's name; one without
            // such a name is shown under its own index name.
            return TqxVariant(index->ConstraintName().empty() ? index->Name()
                                                              : index->ConstraintName());
        }
        case 1:
            return TqxVariant(table->TargetTableName());
        case 2:
            return TqxVariant(table->CurrentTableName());
        case 3:
            return KeyOfSources(*table->GetDictionary(), reference);
        case 4:
        case 5: {
            // Value 5 is the delete rule and value 4 the update rule. For a reference whose one
            // rule is a cascading delete, column 5 gives "CASCADE" and column 4 gives NULL.
            const std::u16string_view rule = firstRule(reference, kValue[FIndex] == 5);
            return rule.empty() ? TqxVariant::Null() : Text(rule);
        }
        default:
            return TqxVariant::Null();
        }
    }

private:
    // The first unique composite index of the walked table keyed exactly on
    // the reference's sources: its constraint name, else its name; NULL.
    static TqxVariant KeyOfSources(TqxDataDictionary& aDictionary,
                                   const TqxReferenceDescriptor& aReference) {
        const TqxMainIndicesDescriptor* indices = aDictionary.IndicesDescriptor();
        // The null test sits in the loop condition, so a table without indices falls through to
        // the NULL at the end.
        for (int32_t i = 0; indices && i < indices->IndexCount(); ++i) {
            const TqxIndexDescriptor& index = *indices->Index(i);
            const auto* key = dynamic_cast<const TqxCompKeyDescriptor*>(index.KeyDescriptor());
            // An index that allows duplicates cannot identify the referenced row. The comparison
            // of the lengths keeps the loop below within the key's fields and rules out indices
            // that merely begin with the source fields.
            if (index.Dups() == idAll || !key || key->KeyFieldCount() != aReference.SourceCount())
                continue;
            bool same = true;
            for (int32_t s = 0; same && s < aReference.SourceCount(); ++s) {
                const auto* source =
                    dynamic_cast<const TqxFieldSourceDescriptor*>(aReference.Source(s));
                // Fields are compared position by position, so the order counts: sources on fields
                // 3 and 1 match a key on (3, 1) but not one on (1, 3). A source that is not a
                // plain field makes the index fail.
                same = source && source->FieldNumber() == key->ckdGetKeyField(s)->FieldNumber();
            }
            if (same)
                return TqxVariant(index.ConstraintName().empty() ? index.Name()
                                                                 : index.ConstraintName());
        }
        return TqxVariant::Null();
    }
};

TqxSqlDicField* TqxSqlDicTableForeignKeys::NewField(std::u16string_view aName, int32_t aSize,
                                                    TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldForeignKey(this, aName, aSize, aType, aIndex);
}

// Adds a third level to the walk: tables, the keys of a table, and the columns of a key. The
// derived classes supply the column list through FillColumns and the column names through
// ColumnPrefix. Columns has to belong to the key at FKIndex whenever a row is read, so each change
// of FKIndex is followed by FillColumns.
class TqxSqlDicTableForeignKeysColumns : public TqxSqlDicTableForeignKeys {
public:
    // Passes true to keep the base class from adding its six columns. The own columns cannot be
    // added here either, since ColumnPrefix is still pure virtual during this constructor.
    TqxSqlDicTableForeignKeysColumns(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableForeignKeys(aOwner, aDatabase, true) {}
    bool First() override {
        Nulled = false;
        RecID = 0;
        ColumnIndex = 0;
        // Calls the override below, which also fills Columns, so the first row stands on a real
        // column.
        return NextTable(0);
    }
    bool Next() override {
        Nulled = false;
        if (dtTableIndex >= dtTableList.Count())
            return false;
        // Three cases in order: the next column of the same key, the next key of the same table
        // that has columns, and then a later table. For keys with 2, 0 and 1 columns the rows are
        // columns 0 and 1 of the first key and column 0 of the third.
        if (ColumnIndex + 1 < Columns.Count()) {
            ++ColumnIndex;
        } else {
            ColumnIndex = 0;
            bool found = false;
            // Keys with an empty column list are passed over, because a row on one of them would
            // read a column name that is not there.
            while (!found && FKIndex + 1 < int32_t(FKList.size())) {
                ++FKIndex;
                FillColumns();
                found = Columns.Count() > 0;
            }
            if (!found && !NextTable(dtTableIndex + 1))
                return false;
        }
        ++RecID;
        return true;
    }
    // Also fills the columns of the first key that has any, passing on to
    // further tables while none has.
    bool NextTable(int32_t aFrom) override {
        // Starting from dtTableIndex + 1 goes on behind the table just examined. Restarting at
        // aFrom would find the same table again and not end.
        for (int32_t from = aFrom;; from = dtTableIndex + 1) {
            if (!TqxSqlDicTableForeignKeys::NextTable(from))
                return false;
            // The base class has set FKIndex to 0 for the table found. If the loop runs out
            // without finding a column, the outer loop tries the next table with keys.
            for (ColumnIndex = 0; FKIndex < int32_t(FKList.size()); ++FKIndex) {
                FillColumns();
                if (Columns.Count() > 0)
                    return true;
            }
        }
    }
    // The column list of the current key.
    virtual void FillColumns() = 0;
    // The prefix of the last two column names.
    virtual std::u16string ColumnPrefix() const = 0;

    int32_t ColumnIndex = 0;
    // Column names of the current key in key order. An entry may be empty when the field behind it
    // could not be named, but it still counts as a row.
    TqxFastStringListIC Columns;

protected:
    // To be called from the constructor of the most derived class, where ColumnPrefix already
    // resolves to its implementation.
    void AddColumns() {
        // The first two columns are built directly as foreign key fields with the numbers 0 and 1,
        // so they show the target table and its index exactly as in #FOREIGNKEY_CONSTRAINTS. The
        // other two go through NewField and get the field class for columns.
        AddColumn(new TqxSqlDicFieldForeignKey(this, u"FK_CONSTRAINT_TABLE_NAME", 128,
                                               qxtWideString, 0));
        AddColumn(new TqxSqlDicFieldForeignKey(this, u"FK_CONSTRAINT_NAME", 128, qxtWideString, 1));
        AddColumn(ColumnPrefix() + u"_INDEX", qxtInt32, 0);
        AddColumn(ColumnPrefix() + u"_NAME", qxtWideString, 128);
        FinishColumns();
    }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

// Serves columns 2 and 3 of the column tables. The position counts from 0, so the first column of
// a key has index 0.
class TqxSqlDicFieldForeignKeyColumns : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableForeignKeysColumns*>(Owner());
        if (FIndex == 2)
            return Number(table->ColumnIndex);
        return TqxVariant(table->Columns.Strings(table->ColumnIndex));
    }
};

TqxSqlDicField* TqxSqlDicTableForeignKeysColumns::NewField(std::u16string_view aName,
                                                           int32_t aSize, TqxFieldType aType,
                                                           int32_t aIndex) {
    return new TqxSqlDicFieldForeignKeyColumns(this, aName, aSize, aType, aIndex);
}

// Lists the columns on the foreign key side, which are the key fields of the index in the target
// table.
class TqxSqlDicTableForeignKeysReferencingColumns : public TqxSqlDicTableForeignKeysColumns {
public:
    TqxSqlDicTableForeignKeysReferencingColumns(TqxObject* aOwner,
                                                TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableForeignKeysColumns(aOwner, aDatabase) {
        AddColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableForeignKeysReferencingColumns(aOwner, aDatabase);
    }
    // The key fields of the target index, when its key is composite.
    void FillColumns() override {
        // Clearing comes first because the method may find nothing to add. A key whose target
        // index is missing or not composite then has an empty list and gives no rows in this
        // table.
        Columns.Clear();
        const TqxIndexDescriptor* index = TargetIndex();
        const auto* key =
            index ? dynamic_cast<const TqxCompKeyDescriptor*>(index->KeyDescriptor()) : nullptr;
        // TargetDictionary is asked only when a key was found; finding it already required the
        // dictionary of that same target table.
        const TqxFieldsDescriptor* fields =
            key ? TargetDictionary()->FieldsDescriptor() : nullptr;
        for (int32_t i = 0; key && i < key->KeyFieldCount(); ++i) {
            const int32_t field = key->ckdGetKeyField(i)->FieldNumber();
            // A field number outside the target table's fields still adds an empty entry. Leaving
            // it out would shift the positions of the columns after it.
            Columns.Add(field >= 0 && field < fields->FieldCount() ? fields->Field(field)->Name()
                                                                   : std::u16string());
        }
    }
    std::u16string ColumnPrefix() const override { return u"FK_CONSTRAINT_REFERENCING_COLUMNS"; }
};

// Lists the columns on the referenced side, taken from the reference itself and not from an index.
// A key may therefore have rows here while it has none in the referencing table, for instance when
// its target index is not found.
class TqxSqlDicTableForeignKeysReferencedColumns : public TqxSqlDicTableForeignKeysColumns {
public:
    TqxSqlDicTableForeignKeysReferencedColumns(TqxObject* aOwner,
                                               TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableForeignKeysColumns(aOwner, aDatabase) {
        AddColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableForeignKeysReferencedColumns(aOwner, aDatabase);
    }
    // The reference's sources: a field source's field name, else "".
    void FillColumns() override {
        Columns.Clear();
        const TqxReferenceDescriptor& reference = CurrentKey();
        // The source field numbers refer to the walked table, so its own dictionary supplies the
        // names, not that of the target.
        const TqxFieldsDescriptor& fields = *GetDictionary()->FieldsDescriptor();
        for (int32_t s = 0; s < reference.SourceCount(); ++s) {
            const auto* source = dynamic_cast<const TqxFieldSourceDescriptor*>(reference.Source(s));
            // A source of another kind gets -1, fails the range test below and becomes an empty
            // entry, so the list keeps one entry per source.
            const int32_t field = source ? source->FieldNumber() : -1;
            Columns.Add(field >= 0 && field < fields.FieldCount() ? fields.Field(field)->Name()
                                                                  : std::u16string());
        }
    }
    std::u16string ColumnPrefix() const override { return u"FK_CONSTRAINT_REFERENCED_COLUMNS"; }
};

// ---- Lists of the engine: a position over a list taken at First ----------------------

class TqxSqlDicTableEngineList : public TqxSqlDicTable {
public:
    using TqxSqlDicTable::TqxSqlDicTable;
    bool First() override {
        Nulled = false;
        RecID = 0;
        RecIX = 0;
        // Has to run before Count is asked, since the derived lists that are made anew get their
        // length here.
        Rebuild();
        return RecIX < Count();
    }
    bool Next() override {
        Nulled = false;
        // At the end the position stays on the last entry. With three entries RecIX goes 0, 1, 2
        // and the next call returns false; an empty list returns false at once.
        if (RecIX + 1 >= Count())
            return false;
        ++RecIX;
        ++RecID;
        return true;
    }
    // Position in the derived class's list. RecID moves in step with it, as there is no second
    // level here.
    int32_t RecIX = 0;

protected:
    // Takes the list anew (nothing for lists taken at creation).
    virtual void Rebuild() {}
    virtual int32_t Count() const = 0;
};

// ---- #SCHEMAS -------------------------------------------------------------------------

class TqxSqlDicTableSchemas : public TqxSqlDicTableEngineList {
public:
    TqxSqlDicTableSchemas(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableEngineList(aOwner, aDatabase) {
        AddColumn(u"SCHEMA_NAME", qxtWideString, 128);
        AddColumn(u"SCHEMA_PATH", qxtWideString, 260);
        FinishColumns();
        // The aliases as they are when the statement opens the table.
        TqxAbstractSession* session =
            aDatabase->ServerDatabase() ? aDatabase->ServerDatabase()->Session() : nullptr;
        // A failed call empties the list, so that entries filled in before the failure do not
        // appear. Without a database or session the list stays empty and the table simply has no
        // rows.
        if (session && session->AliasGetList(Aliases) != 0)
            Aliases.clear();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableSchemas(aOwner, aDatabase);
    }
    // Owned by the table. First does not read the aliases again, so a second pass over the same
    // table object shows the same list.
    std::vector<std::unique_ptr<TqxAliasDescriptor>> Aliases;

protected:
    int32_t Count() const override { return int32_t(Aliases.size()); }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

// Reads the alias name for column 0 and its path for the other column.
class TqxSqlDicFieldSchema : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableSchemas*>(Owner());
        const TqxAliasDescriptor& alias = *table->Aliases[size_t(table->RecIX)];
        return TqxVariant(FIndex == 0 ? alias.adAlias : alias.adPath);
    }
};

TqxSqlDicField* TqxSqlDicTableSchemas::NewField(std::u16string_view aName, int32_t aSize,
                                                TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldSchema(this, aName, aSize, aType, aIndex);
}

// ---- #COLLATIONS, #CODEPAGES --------------------------------------------------------------

class TqxSqlDicTableSystemList : public TqxSqlDicTableEngineList {
public:
    // Shared base for lists whose entries pair a name with a number; the caller supplies the list
    // and the names of both columns.
    TqxSqlDicTableSystemList(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase,
                             const TStringList& aList, std::u16string_view aIdColumn,
                             std::u16string_view aNameColumn)
        : TqxSqlDicTableEngineList(aOwner, aDatabase), List(aList) {
        AddColumn(aIdColumn, qxtWord32, 4);
        AddColumn(aNameColumn, qxtWideString, 128);
        FinishColumns();
    }
    // A reference and not a copy, so the list passed to the constructor has to live longer than
    // the table.
    const TStringList& List;

protected:
    int32_t Count() const override { return List.Count(); }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldSystemList : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableSystemList*>(Owner());
        // The number is stored in the object pointer of the entry, which is not an address here
        // and must not be followed. The step through uint32_t keeps large values positive:
        // 0xFFFFFFFF comes out as 4294967295 and not as -1.
        if (FIndex == 0)
            return Number(int64_t(
                static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table->List.Objects(table->RecIX)))));
        return Text(table->List.Strings(table->RecIX), 128);
    }
};

TqxSqlDicField* TqxSqlDicTableSystemList::NewField(std::u16string_view aName, int32_t aSize,
                                                   TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldSystemList(this, aName, aSize, aType, aIndex);
}

// Supplies the locale list and column names; rows and values come entirely from the base class.
class TqxSqlDicTableCollations : public TqxSqlDicTableSystemList {
public:
    TqxSqlDicTableCollations(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableSystemList(aOwner, aDatabase, qxLocaleList(), u"COLLATION_ID",
                                   u"COLLATION_NAME") {}
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableCollations(aOwner, aDatabase);
    }
};

// Supplies the code page list in the same way.
class TqxSqlDicTableCodePages : public TqxSqlDicTableSystemList {
public:
    TqxSqlDicTableCodePages(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableSystemList(aOwner, aDatabase, qxCodePageList(), u"CODEPAGE_ID",
                                   u"CODEPAGE_NAME") {}
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableCodePages(aOwner, aDatabase);
    }
};

// ---- #ASSEMBLIES, #ASSEMBLYFUNCTIONS ------------------------------------------------------

TqxBaseResolverHub* resolverHub(TqxSqlServerDatabaseProxy& aDatabase) {
    // Without a PSM dictionary there is no hub, and both assembly tables then have no rows.
    TqxSqlPSMDictionary* dictionary = aDatabase.FPsmDictionary;
    return dictionary ? dictionary->fFunctionResolverHub : nullptr;
}

// Shows the function storages registered with the resolver hub. The list is made in Rebuild, so
// each First reflects the hub as it is at that moment.
class TqxSqlDicTableAssemblies : public TqxSqlDicTableEngineList {
public:
    TqxSqlDicTableAssemblies(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableEngineList(aOwner, aDatabase) {
        AddColumn(u"METATABLE_INDEX", qxtWord32, 4);
        AddColumn(u"ASSEMBLY_NAME", qxtWideString, 128);
        AddColumn(u"ASSEMBLY_TYPE", qxtWideString, 32);
        AddColumn(u"ASSEMBLY_LOCATION", qxtWideString, 1024);
        AddColumn(u"ASSEMBLY_UNLOADABLE", qxtBoolean, 0);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableAssemblies(aOwner, aDatabase);
    }
    // Each function storage of the hub once per SQL name.
    TqxFastStringListIC fAssemblyList;

protected:
    void Rebuild() override {
        fAssemblyList.Clear();
        if (TqxBaseResolverHub* hub = resolverHub(*FDataBase))
            hub->IterateResolvers([this](TqxBaseSqlFunctionResolver* aResolver) {
                auto* storage = dynamic_cast<TqxBaseFunctionStorage*>(aResolver);
                if (storage && fAssemblyList.IndexOf(storage->GetSqlName()) < 0)
                    fAssemblyList.AddObject(storage->GetSqlName(), storage);
            });
    }
    int32_t Count() const override { return fAssemblyList.Count(); }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldAssembly : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableAssemblies*>(Owner());
        // Valid because Rebuild puts nothing but TqxBaseFunctionStorage pointers into the list.
        // The storage is borrowed from the hub, not owned by the list.
        const auto* storage =
            static_cast<const TqxBaseFunctionStorage*>(table->fAssemblyList.Objects(table->RecIX));
        switch (FIndex) {
        case 0:
            // METATABLE_INDEX is the position in the list just taken, counted from 0. It is no
            // lasting identifier: after another First the same storage may have a different
            // number.
            return Number(table->RecIX);
        case 1:
            return Text(storage->GetSqlName(), 128);
        case 2:
            return Text(storage->GetFunctionTypeStr());
        case 3:
            return TqxVariant(storage->FStorageInfo);
        default:
            return TqxVariant(storage->fCanRemove);
        }
    }
};

TqxSqlDicField* TqxSqlDicTableAssemblies::NewField(std::u16string_view aName, int32_t aSize,
                                                   TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldAssembly(this, aName, aSize, aType, aIndex);
}

// Flattens two levels, storages and their functions, into one list at First, so that the simple
// position of the base class is enough for the walk.
class TqxSqlDicTableAssemblyFunctions : public TqxSqlDicTableEngineList {
public:
    TqxSqlDicTableAssemblyFunctions(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableEngineList(aOwner, aDatabase) {
        AddColumn(u"METATABLE_INDEX", qxtWord32, 4);
        AddColumn(u"ASSEMBLY_NAME", qxtWideString, 128);
        AddColumn(u"ASSEMBLY_FUNCTION_NAME", qxtWideString, 128);
        AddColumn(u"ASSEMBLY_FUNCTION_ENABLED", qxtBoolean, 0);
        FinishColumns();
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicTableAssemblyFunctions(aOwner, aDatabase);
    }
    // One entry per function: the storage's SQL name with the function.
    TStringList fAssemblyList;

protected:
    // Unlike the assemblies table, this one makes no check for a name seen before: the SQL name is
    // repeated for each function of a storage. A storage with three functions gives three entries
    // with the same text, and one without functions gives none.
    void Rebuild() override {
        fAssemblyList.Clear();
        if (TqxBaseResolverHub* hub = resolverHub(*FDataBase))
            hub->IterateResolvers([this](TqxBaseSqlFunctionResolver* aResolver) {
                auto* storage = dynamic_cast<TqxBaseFunctionStorage*>(aResolver);
                if (!storage)
                    return;
                const std::u16string name = storage->GetSqlName();
                storage->IterateFunctions([&](TqxBaseSqlFunction* aFunction) {
                    fAssemblyList.AddObject(name, aFunction);
                });
            });
    }
    int32_t Count() const override { return fAssemblyList.Count(); }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;
};

class TqxSqlDicFieldAssemblyFunctions : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        auto* table = static_cast<TqxSqlDicTableAssemblyFunctions*>(Owner());
        // Each entry carries the function as its object and the storage's name as its text, so
        // column 1 is read from the list and columns 2 and 3 from the function.
        auto* function = static_cast<TqxBaseSqlFunction*>(table->fAssemblyList.Objects(table->RecIX));
        switch (FIndex) {
        case 0:
            return Number(table->RecIX);
        case 1:
            return Text(table->fAssemblyList.Strings(table->RecIX), 128);
        case 2: {
            std::u16string name;
            function->GetName(name);
            return Text(name, 128);
        }
        default:
            return TqxVariant(function->GetEnabled());
        }
    }
};

TqxSqlDicField* TqxSqlDicTableAssemblyFunctions::NewField(std::u16string_view aName, int32_t aSize,
                                                          TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldAssemblyFunctions(this, aName, aSize, aType, aIndex);
}

// ---- #SERVER_SETTINGS -------------------------------------------------------------------

class TqxSqlDicServerSettings : public TqxSqlDicTableEngineList {
public:
    // Collects all settings while the table is created: each component writes its configuration
    // into fSettings, and the resulting list is the table. First therefore does not refresh the
    // values; a new table object is needed to see changes.
    TqxSqlDicServerSettings(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase)
        : TqxSqlDicTableEngineList(aOwner, aDatabase),
          fSettings(std::make_unique<TqxListConfiguration>(nullptr)) {
        AddColumn(u"Component", qxtWideString, 256);
        AddColumn(u"Name", qxtWideString, 256);
        AddColumn(u"Value", qxtBlobMemo, 0);
        FinishColumns();
        TqxBaseServerEngine* engine =
            aDatabase->ServerDatabase() ? aDatabase->ServerDatabase()->asoGetServerEngine()
                                        : nullptr;
        // The columns are already finished at this point, so a table without an engine is complete
        // but empty.
        if (!engine)
            return;
        // Components of these classes are left out of the walk over the engine's dependents.
        static const std::array<std::u16string, 3> kLeftOut = {u"TqxSession", u"TqxDatabase",
                                                                u"TqxCursor"};
        std::unique_ptr<TqxIterationList> components = engine->IterateDependentsEx(kLeftOut);
        for (int32_t i = 0; i < components->Count(); ++i) {
            TqxComponent* component = components->Items(i);
            // Set before SaveConfig because SetValue copies it into the settings it creates. A
            // component without a name is shown under its class name, so several unnamed ones of
            // one class share the same text in the Component column.
            fSettings->fCurrentComponent = component->Name().empty()
                                               ? std::u16string(component->ClassName())
                                               : component->Name();
            component->SaveConfig(*fSettings);
        }
    }
    static TqxSqlDicTable* Create(TqxObject* aOwner, TqxSqlServerDatabaseProxy* aDatabase) {
        return new TqxSqlDicServerSettings(aOwner, aDatabase);
    }
    // Needs RecIX below Count, as after a First or Next that returned true.
    const TqxSetting& Current() const {
        return *static_cast<const TqxSetting*>(fSettings->fLIst.Objects(RecIX));
    }

protected:
    int32_t Count() const override { return fSettings->fLIst.Count(); }
    TqxSqlDicField* NewField(std::u16string_view aName, int32_t aSize, TqxFieldType aType,
                             int32_t aIndex) override;

private:
    // Owns the collected settings through its list, so a reference from Current is valid as long
    // as the table exists.
    std::unique_ptr<TqxListConfiguration> fSettings;
};

class TqxSqlDicFieldServerSettings : public TqxSqlDicField {
public:
    using TqxSqlDicField::TqxSqlDicField;
    TqxVariant InnerGetValue() override {
        if (OwnerNulled())
            return TqxVariant::Null();
        // The setting's Name holds the component and its PropertyName the name of the setting, so
        // the columns Component and Name read Name and PropertyName in that order. The value is
        // what SetValue stored as the default value.
        const TqxSetting& setting = static_cast<TqxSqlDicServerSettings*>(Owner())->Current();
        switch (FIndex) {
        case 0:
            return Text(setting.Name());
        case 1:
            return Text(setting.PropertyName());
        default:
            return setting.DefaultValue();
        }
    }
};

TqxSqlDicField* TqxSqlDicServerSettings::NewField(std::u16string_view aName, int32_t aSize,
                                                  TqxFieldType aType, int32_t aIndex) {
    return new TqxSqlDicFieldServerSettings(this, aName, aSize, aType, aIndex);
}

} // namespace

// Connects each meta table name with the factory that creates its table. A new meta table has to
// be added here to be found by its name, so this must have run before statements use these tables.
void qxRegisterSqlEngineMetaTables() {
    qxSqlRegisterMetaTableClass(u"#COLLATIONS", &TqxSqlDicTableCollations::Create);
    qxSqlRegisterMetaTableClass(u"#CODEPAGES", &TqxSqlDicTableCodePages::Create);
    qxSqlRegisterMetaTableClass(u"#CHECK_CONSTRAINTS", &TqxSqlDicTableChecks::Create);
    qxSqlRegisterMetaTableClass(u"#REFERENCES", &TqxSqlDicTableReferences::Create);
    qxSqlRegisterMetaTableClass(u"#SCHEMAS", &TqxSqlDicTableSchemas::Create);
    qxSqlRegisterMetaTableClass(u"#FOREIGNKEY_CONSTRAINTS", &TqxSqlDicTableForeignKeys::Create);
    qxSqlRegisterMetaTableClass(u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS",
                                &TqxSqlDicTableForeignKeysReferencingColumns::Create);
    qxSqlRegisterMetaTableClass(u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS",
                                &TqxSqlDicTableForeignKeysReferencedColumns::Create);
    qxSqlRegisterMetaTableClass(u"#ASSEMBLIES", &TqxSqlDicTableAssemblies::Create);
    qxSqlRegisterMetaTableClass(u"#ASSEMBLYFUNCTIONS", &TqxSqlDicTableAssemblyFunctions::Create);
    qxSqlRegisterMetaTableClass(u"#SERVER_SETTINGS", &TqxSqlDicServerSettings::Create);
}
