// Running the table definitions: CREATE TABLE (its column definitions, LIKE
// sources, keys and CHECK texts handed to the database proxy's CreateTable,
// or the AS form cloned from the query's result), CREATE INDEX, DROP INDEX
// and DROP TABLE. Every failure is raised; the table proxies each run opens
// are released on every exit.
//
// Foreign keys come with ALTER TABLE: until then a REFERENCES clause or a
// FOREIGN KEY constraint is refused with qxeCapabilityNotSupported before
// anything is made, and DROP TABLE and DROP INDEX have no foreign keys to
// look after.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/qxllError.h"
#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllException.h"
#include "engine/ll/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sql/ddl/qxsqlStoredCodeDictionary.h"
#include "engine/sql/ddl/qxsqlTableDef.h"
#include "engine/sql/expr/qxsqlCond.h"
#include "engine/sql/expr/qxsqlNativeComparer.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/front/qxsqlPSMDictionary.h"
#include "engine/sql/front/qxsqlStoredProcsResolver.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"
#include "engine/sql/query/qxsqlSelect.h"

namespace {

constexpr std::u16string_view kDdlRunSequentialIndex = u"Sequential Access Index";
constexpr std::u16string_view kDdlRunForeignDetailIndex = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";

// A table proxy of a statement: its owner cleared, then freed.
struct TqxDdlRunTableRelease {
    void operator()(TqxSqlServerTableProxy* aTable) const {
        aTable->FOwner = nullptr;
        delete aTable;
    }
};
using TqxDdlRunTable = std::unique_ptr<TqxSqlServerTableProxy, TqxDdlRunTableRelease>;

// The database proxy of that name, as the statement's proxy gives it.
TqxSqlServerDatabaseProxy* ddlRunDatabase(TqxSqlRootNode& aStatement, std::u16string_view aName) {
    if (aStatement.FDatabase == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    auto* database = dynamic_cast<TqxSqlServerDatabaseProxy*>(aStatement.FDatabase->GetDatabase(aName));
    if (database == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    return database;
}

// The database's stored-code dictionary; nullptr when it has none.
TqxSqlServerPSMDictionary* ddlRunDictionary(TqxSqlServerDatabaseProxy& aDatabase) {
    return dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase.FPsmDictionary);
}

TqxDdlRunTable ddlRunOpenExclusive(TqxSqlRootNode& aStatement, TqxSqlServerDatabaseProxy& aDatabase,
                                   std::u16string_view aName) {
    return TqxDdlRunTable(
        aDatabase.TableByName(&aStatement, u"", aName, u"", somWriteExclusive, false, u""));
}

// The position of the field definition of that name (no regard to case), -1
// when none.
int32_t ddlRunFieldPosition(const TqxSqlFieldDefList& aFields, std::u16string_view aName) {
    for (int32_t i = 0; i < aFields.GetCount(); ++i)
        if (qxSqlCompareNamesIC(aFields.GetField(i)->fdName, aName) == 0)
            return i;
    return -1;
}

std::u16string ddlRunTrim(std::u16string_view aText) {
    size_t begin = 0, end = aText.size();
    while (begin < end && aText[begin] <= u' ')
        ++begin;
    while (end > begin && aText[end - 1] <= u' ')
        --end;
    return std::u16string(aText.substr(begin, end - begin));
}

// The kind and value of a copied column's default, from the source field's
// default-value descriptor.
void ddlRunCopiedDefault(const TqxFieldDescriptor& aField, TqxSqlDefaultType& aType,
                         TqxVariant& aValue) {
    aType = dtNull;
    aValue = TqxVariant();
    TqxBaseDefaultValueDescriptor* descriptor = aField.DefaultValue();
    if (descriptor == nullptr)
        return;
    if (auto* constant = dynamic_cast<TqxConstDefaultValueDescriptor*>(descriptor)) {
        aType = dtLiteral;
        aValue = constant->GetDefaultValue();
    } else if (dynamic_cast<TqxEmptyDefaultValueDescriptor*>(descriptor)) {
        aType = dtEmpty;
    } else if (dynamic_cast<TqxAutoGuidDefaultValueDescriptor*>(descriptor)) {
        aType = dtNewGuid;
    } else if (dynamic_cast<TqxCurrentDateTimeDefaultValueDescriptor*>(descriptor)) {
        switch (aField.Type()) {
        case qxtDate: aType = dtDate; break;
        case qxtTime: aType = dtTime; break;
        case qxtDateTime: aType = dtDateTime; break;
        default: break;
        }
    } else if (dynamic_cast<TqxCurrentUserDefaultValueDescriptor*>(descriptor)) {
        aType = dtCurrentUser;
    }
}

bool ddlRunAnyFlag(const TqxSqlCompareFlags* aFlags) {
    return aFlags && (aFlags->FIgnoreSymbols || aFlags->FIgnoreNonSpace || aFlags->FIgnoreWidth ||
                      aFlags->FIgnoreKanaType || aFlags->FUseStringSort);
}

// CREATE TABLE's lists for CreateTable.
struct TqxDdlRunKeys {
    std::vector<int32_t> indexes;
    std::vector<std::u16string> checks;
    std::vector<std::u16string> constraintNames;
    // The positions of each key so far, for the repeated-key check.
    std::vector<std::vector<int32_t>> keys;

    void Begin(bool aPrimary, std::u16string_view aName) {
        indexes.insert(indexes.end(), {2, aPrimary ? 1 : 0, int32_t(constraintNames.size())});
        constraintNames.emplace_back(aName);
    }
    // The key's positions ended with -1; a key with the positions of an
    // earlier one raises.
    void End(const std::vector<int32_t>& aPositions, std::u16string_view aColumns) {
        for (int32_t position : aPositions)
            indexes.insert(indexes.end(), {position, 0});
        indexes.push_back(-1);
        if (std::find(keys.begin(), keys.end(), aPositions) != keys.end())
            throw EqxInternalSQLException("Multiple unique constraints defined for columns %s",
                                          std::u16string(aColumns));
        keys.push_back(aPositions);
    }
    void AddCheck(TqxSqlCondExp& aCondition, std::u16string_view aName) {
        const std::u16string text = aCondition.ToString();
        if (!aCondition.IsValidFilterStatement())
            throw EqxInternalSQLException("The check condition \"%s\" is invalid", text);
        checks.push_back(std::u16string(aName) + u"@" + text);
    }
};

} // namespace

// ---- CREATE TABLE ------------------------------------------------------------------------------

void TqxSqlCREATETABLE::Bind(bool, TqxSqlContext* Context) {
    if (Bound || FSubQuery == nullptr)
        return;
    try {
        FSubQuery->Bind(false, Context);
        Bound = true;
    } catch (const EqxBaseException& e) {
        FSubQuery->Unbind();
        if (e.Message().find(u"Ambiguous") != std::u16string::npos)
            throw;
    }
}

void TqxSqlCREATETABLE::Unbind() {
    if (FSubQuery)
        FSubQuery->Unbind();
    Bound = false;
}

int32_t TqxSqlCREATETABLE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    Bind(false, Context);
    CheckNotAtomic();
    const std::u16string databaseName = GetDatabaseNameStr();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, databaseName);
    const std::u16string tableName = GetTableNameStr();
    const std::u16string location = TableNameLocation();
    if (TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(target)) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        if (dictionary->ViewExists(tableName))
            throw EqxInternalSQLException(
                "Error %s: A table (view) named \"%s\" already exists in the target database",
                location, tableName);
    }

    if (FSubQuery) {
        // The name is looked for where the table is made: in the database
        // the qualifier names.
        if (target.TableExists(tableName, u""))
            throw EqxInternalSQLException(
                "Error %s: A table named \"%s\" already exists in the target database", location,
                tableName);
        FSubQuery->SetDatabase(FDatabase);
        auto* result =
            dynamic_cast<TqxSqlServerTableProxy*>(FSubQuery->GetResultTable(Context, !FEmptySubQuery));
        if (result == nullptr)
            throw EqxInternalSQLException("Assertion failure");
        std::vector<std::u16string> names;
        if (FSubQueryColumnList)
            for (int32_t i = 0; i < FSubQueryColumnList->GetCount(); ++i)
                names.push_back(
                    static_cast<TqxSqlInsertItem*>(FSubQueryColumnList->GetItem(i))->GetColumnNameStr());
        result->CloneTable(databaseName, tableName, !FEmptySubQuery,
                           FSubQueryColumnList ? &names : nullptr, true);
        return 0;
    }

    TqxBlockSize blockSize = qxbs4k;
    switch (FBlockSize) {
    case 4: blockSize = qxbs4k; break;
    case 8: blockSize = qxbs8k; break;
    case 16: blockSize = qxbs16k; break;
    case 32: blockSize = qxbs32k; break;
    case 64: blockSize = qxbs64k; break;
    default: throw EqxInternalSQLException("Invalid block size specified for CREATE TABLE");
    }
    int32_t primaryKeys = 0;
    for (const TqxSqlTableElement* element : ElementList)
        primaryKeys += element->FPrimaryKey ? 1 : 0;
    for (const TqxSqlTableConstraint* constraint : Constraints)
        primaryKeys += constraint->FPrimaryKey ? 1 : 0;
    if (primaryKeys > 1)
        throw EqxInternalSQLException("Only one primary key definition may exist per table");
    for (const TqxSqlTableElement* element : ElementList)
        if (element->FForeignKey)
            throw EqxInternalSQLException(qxeCapabilityNotSupported,
                                          qxErrorCodeMessage(qxeCapabilityNotSupported));
    for (const TqxSqlTableConstraint* constraint : Constraints)
        if (!constraint->FCheck && !constraint->FPrimaryKey && !constraint->FUnique)
            throw EqxInternalSQLException(qxeCapabilityNotSupported,
                                          qxErrorCodeMessage(qxeCapabilityNotSupported));

    // The column definitions.
    TqxSqlFieldDefList fields;
    for (TqxSqlTableElement* element : ElementList) {
        std::unique_ptr<TqxLocaleDescriptor> locale;
        const uint32_t localeId = element->GetLocale();
        const int32_t codepage = element->GetCodepage();
        const TqxSqlCompareFlags* flags = element->FCompareFlags;
        if (localeId != 0 || codepage != 0 || ddlRunAnyFlag(flags)) {
            locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
            locale->SetLocale(localeId);
            locale->SetOverrideStorageCodePage(uint16_t(codepage));
            if (flags)
                locale->SetFlags((flags->FIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
                                 (flags->FIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
                                 (flags->FIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
                                 (flags->FIgnoreWidth ? qxLocaleIgnoreWidth : 0) |
                                 (flags->FUseStringSort ? qxLocaleStringSort : 0));
        }
        try {
            const int32_t units = element->GetUnits();
            const TqxVariant defaultValue = element->GetActualDefaultValue(Context);
            const std::u16string description = element->GetDescriptionStr();
            const std::u16string name = element->GetColumnNameStr();
            fields.AddField(name, description, element->FDataType, units, element->FDecimalPlaces,
                            element->FIncStart, element->FIncStep, element->FRequired,
                            element->FDefaultType, defaultValue, false, locale.get(), nullptr);
        } catch (const EqxBaseException& e) {
            throw EqxBaseException(std::u16string_view(
                e.Message() + TokenLocationText(element->FCol ? element->FCol->FColumnName : nullptr)));
        }
    }

    // The LIKE sources, last first; of their AUTOINC and RECREV columns only
    // the first met keeps its type.
    std::vector<TqxDdlRunTable> sources;
    bool autoIncKept = false, recRevKept = false;
    for (auto it = CloneNames.rbegin(); it != CloneNames.rend(); ++it) {
        TqxSqlCloneName& clone = **it;
        TqxSqlServerDatabaseProxy& database = *ddlRunDatabase(*this, clone.GetSchemaNameStr());
        const std::u16string sourceName = clone.GetTableNameStr();
        sources.emplace_back(
            database.TableByName(this, u"", sourceName, u"", somReadOnly, false, u""));
        if (!sources.back()) {
            sources.pop_back();
            RaiseUnableToOpenTable(sourceName, TokenLocationText(clone.FTableName));
        }
        TqxSqlServerTableProxy& source = *sources.back();
        for (int32_t i = source.FieldCount() - 1; i >= 0; --i) {
            TqxSqlServerFieldProxy& field = *source.FieldNC(i);
            const TqxFieldDescriptor& descriptor = *field.Descriptor();
            TqxFieldType type = field.RealType();
            bool& kept = type == qxtAutoInc ? autoIncKept : recRevKept;
            if (type == qxtAutoInc || type == qxtRecRev) {
                if (kept)
                    type = qxtWord32;
                kept = true;
            }
            TqxSqlDefaultType defaultType;
            TqxVariant defaultValue;
            ddlRunCopiedDefault(descriptor, defaultType, defaultValue);
            std::unique_ptr<TqxLocaleDescriptor> locale;
            if (const TqxLocaleDescriptor* sourceLocale = descriptor.LocaleDescriptor()) {
                locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
                locale->Assign(*sourceLocale);
            }
            fields.InsertField(clone.FIndex, descriptor.Name(), u"", type, field.GetSize(),
                               field.GetDecimals(), 1, 1, descriptor.Required(), defaultType,
                               defaultValue, false, std::move(locale), nullptr);
        }
    }

    // Keys and CHECK texts of the column definitions.
    TqxDdlRunKeys keys;
    for (TqxSqlTableElement* element : ElementList) {
        const std::u16string name = element->GetColumnNameStr();
        if (element->FPrimaryKey || element->FUniqueKey) {
            keys.Begin(element->FPrimaryKey, element->FPrimaryKey
                                                 ? element->GetConstraintNamePrimaryStr()
                                                 : element->GetConstraintNameUniqueStr());
            keys.End({ddlRunFieldPosition(fields, name)}, name);
        }
        if (element->FCheck)
            keys.AddCheck(*element->FCheck, element->GetConstraintNameCheckStr());
    }
    // The table constraints.
    for (TqxSqlTableConstraint* constraint : Constraints) {
        if (constraint->FCheck) {
            keys.AddCheck(*constraint->FCheck, constraint->GetNameStr());
            continue;
        }
        keys.Begin(constraint->FPrimaryKey, constraint->GetNameStr());
        std::vector<std::u16string> names;
        for (const TqxSqlColumn* column : constraint->ColumnList) {
            std::u16string name = ddlRunTrim(column->GetColumnNameStr());
            for (const std::u16string& earlier : names)
                if (qxSqlCompareNamesIC(earlier, name) == 0)
                    throw EqxInternalSQLException(
                        "Compound constraints may refer to the same column only once");
            names.push_back(std::move(name));
        }
        std::vector<int32_t> positions;
        std::u16string columns;
        for (const std::u16string& name : names) {
            const int32_t element = ColumnIndex(name);
            const int32_t position = ddlRunFieldPosition(
                fields, element >= 0 ? GetElement(element)->GetColumnNameStr() : name);
            if (position < 0)
                throw EqxInternalSQLException("Unknown constraint column:\"%s\"", name);
            positions.push_back(position);
            if (constraint->FPrimaryKey)
                fields.SetRequired(name);
            columns += (columns.empty() ? u"" : u", ") + name;
        }
        keys.End(positions, columns);
    }

    const TqxSqlCompareFlags* flags = FDefaultCompareFlags;
    target.CreateTable(&target, tableName, fields, keys.indexes, blockSize, FInitialSize, FGrowSize,
                       GetTableDescriptionStr(), GetStorageEngineStr(), GetEncryptionEngineStr(),
                       GetEncryptionKeyStr(), {}, GetDefaultLocale(),
                       uint32_t(GetDefaultCodepage()), GetEncryptionKeyStr(), keys.checks,
                       keys.constraintNames, tsPersistent, flags && flags->FIgnoreSymbols,
                       flags && flags->FIgnoreNonSpace, flags && flags->FIgnoreWidth,
                       flags && flags->FIgnoreKanaType, flags && flags->FUseStringSort);
    return 0;
}

// ---- CREATE INDEX ------------------------------------------------------------------------------

int32_t TqxSqlCREATEINDEX::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    CheckNotAtomic();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, GetDatabaseNameStr());
    const std::u16string tableName = GetTableNameStr();
    TqxDdlRunTable table = ddlRunOpenExclusive(*this, target, tableName);
    if (!table)
        RaiseUnableToOpenTable(tableName, TokenLocationText(FTableName));
    if (table->FIsTemp && table->GetRecordCount() > 0)
        throw EqxInternalSQLException(
            "You cannot add an index to a non-empty # table. Use a ## or ### table instead");
    std::vector<std::u16string> names;
    std::vector<TqxIndexFieldDef> segments;
    for (TqxSqlIndexElement* element : ElementList) {
        const std::u16string column = element->FCol ? element->FCol->GetColumnNameStr() : u"";
        TqxSqlServerFieldProxy* field = table->FieldByNameEx(column);
        if (field == nullptr)
            throw EqxInternalSQLException(
                "Column %s referenced in CREATE INDEX not found in table %s", column, tableName);
        names.push_back(column);
        const TqxSqlCompareFlags* flags = element->FCompareFlags;
        segments.emplace_back(field->Descriptor()->Number(), element->FDescending,
                              element->FIgnoreCase, flags && flags->FIgnoreKanaType,
                              flags && flags->FIgnoreNonSpace, flags && flags->FIgnoreSymbols,
                              flags && flags->FIgnoreWidth, uint32_t(element->GetLocale()),
                              flags && flags->FUseStringSort, element->FNullBehaviour);
    }
    const std::u16string indexName = GetIndexNameStr();
    const std::u16string oldDefault = table->DefaultIndex();
    try {
        table->AddIndex(indexName, FUnique || FPrimary ? idNull : idAll, FPrimary, segments, u"");
    } catch (const EqxSqlTableProxyException& e) {
        if (e.GetErrorCode() != qxeIndexAlreadyExists && table->GetCursor()) {
            // Whatever was made of the index goes again; a failure of that
            // clean-up leaves the first failure to be told.
            try {
                const bool wasDefault = qxSqlCompareNamesIC(table->DefaultIndex(), indexName) == 0;
                if (table->IndexExists(indexName))
                    table->DeleteIndex(indexName);
                if (wasDefault)
                    table->SetDefaultIndex(kDdlRunSequentialIndex);
            } catch (const EqxBaseException&) {
            }
            table.reset();
        }
        throw;
    }
    if (FPrimary) {
        try {
            table->EnsureRequired(names);
        } catch (const EqxBaseException&) {
            // A key column holds NULLs: the new index goes again and the
            // old default comes back, so that the failed statement leaves
            // the table as it found it. The restructure closed the table.
            try {
                TqxDdlRunTable again = ddlRunOpenExclusive(*this, target, tableName);
                if (again && again->IndexExists(indexName)) {
                    again->DeleteIndex(indexName);
                    again->SetDefaultIndex(oldDefault.empty() ? kDdlRunSequentialIndex
                                                              : std::u16string_view(oldDefault));
                }
            } catch (const EqxBaseException&) {
            }
            throw;
        }
    }
    return 0;
}

// ---- DROP INDEX --------------------------------------------------------------------------------

int32_t TqxSqlDROPINDEX::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    CheckNotAtomic();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, GetDatabaseNameStr());
    const std::u16string indexName = GetIndexNameStr();
    if (indexName.find(kDdlRunForeignDetailIndex) != std::u16string::npos)
        throw EqxInternalSQLException("Can't drop implicit SQL constraint index with DROP INDEX. Use "
                                      "ALTER TABLE ... DROP CONSTRAINT instead");
    const std::u16string tableName = GetTableNameStr();
    TqxDdlRunTable table = ddlRunOpenExclusive(*this, target, tableName);
    if (!table)
        RaiseUnableToOpenTable(tableName, TokenLocationText(FTableName));
    // The server drops a missing index without a word: the statement says
    // so itself.
    if (!table->IndexExists(indexName)) {
        if (FCheckExists)
            return 0;
        throw EqxSqlTableProxyException(qxeIndexDoesNotExist,
                                        qxErrorCodeMessage(qxeIndexDoesNotExist));
    }
    const bool wasDefault = qxSqlCompareNamesIC(table->DefaultIndex(), indexName) == 0;
    table->DeleteIndex(indexName);
    if (wasDefault)
        table->SetDefaultIndex(kDdlRunSequentialIndex);
    return 0;
}

// ---- DROP TABLE --------------------------------------------------------------------------------

int32_t TqxSqlDROPTABLE::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&, int32_t&) {
    CheckNotAtomic();
    const std::u16string databaseName = GetDatabaseNameStr();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, databaseName);
    const std::u16string tableName = GetTableNameStr();
    if (FCheckExists && !target.TableExists(tableName, u""))
        return 0;
    TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(target);
    if (dictionary && !tableName.starts_with(u"#")) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        std::u16string name;
        if (dictionary->AnyTriggerRefersTo(tableName, name))
            throw EqxInternalSQLException(
                "The table \"%s\" cannot be dropped. It is referred to from the trigger \"%s\"",
                tableName, name);
        if (dictionary->AnyFunctionRefersTo(tableName, name))
            throw EqxInternalSQLException("The table \"%s\" cannot be dropped. It is referred to "
                                          "from the user-defined function \"%s\"",
                                          tableName, name);
        if (dictionary->AnyProcedureRefersTo(tableName, name))
            throw EqxInternalSQLException("The table \"%s\" cannot be dropped. It is referred to "
                                          "from the stored procedure \"%s\"",
                                          tableName, name);
        if (dictionary->AnyViewRefersTo(tableName, name))
            throw EqxInternalSQLException(
                "The table \"%s\" cannot be dropped. It is referred to from the view \"%s\"",
                tableName, name);
    }
    {
        TqxDdlRunTable table = ddlRunOpenExclusive(*this, target, tableName);
        if (!table) {
            const std::u16string location = TokenLocationText(FTableName);
            const bool exists = target.TableExists(tableName, u"");
            if (&target == FDatabase)
                throw EqxInternalSQLException(
                    exists ? "Can't DROP table. Unable to open table for exclusive use:\"%s\" %s"
                           : "Can't DROP table. No such table:\"%s\" %s",
                    tableName, location);
            throw EqxInternalSQLException(
                exists ? "Can't DROP table. Unable to open table for exclusive use:\"%s\".\"%s\" %s"
                       : "Can't DROP table. No such table:\"%s\".\"%s\" %s",
                databaseName, tableName, location);
        }
    }
    if (dictionary) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        std::unique_ptr<TqxFastStringListIC> triggers = dictionary->TriggerListByTarget(tableName);
        for (int32_t i = 0; triggers && i < triggers->Count(); ++i) {
            if (TqxTriggerResolver* resolver = dictionary->TriggerResolver())
                resolver->DeleteTrigger(&target, triggers->Strings(i));
            else
                dictionary->TriggerDrop(triggers->Strings(i));
        }
    }
    target.DeleteTable(tableName);
    return 0;
}
