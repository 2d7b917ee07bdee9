// Running the table definitions: CREATE TABLE (its column definitions, LIKE
// sources, keys, CHECK texts and foreign keys handed to the database proxy's
// CreateTable, or the AS form cloned from the query's result; a foreign key
// to the new table itself is added by an ALTER TABLE once it exists), CREATE
// INDEX, DROP INDEX, DROP TABLE and ALTER TABLE. Every failure is raised;
// the table proxies each run opens are released on every exit.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/ll/errors/qxllError.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/errors/qxllException.h"
#include "engine/ll/text/qxllText.h"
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

// The name a table's default index is set to when the index that was the default is deleted, in
// CREATE INDEX's clean-up and in DROP INDEX.
constexpr std::u16string_view kDdlRunSequentialIndex = u"Sequential Access Index";
// The mark of an index that stands for the detail side of a foreign key. It is looked for anywhere
// in an index name, and finding it is how the statements below tell such an index from a key index
// or a plain one.
constexpr std::u16string_view kDdlRunForeignDetailIndex = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";

// The master table named in a detail index's name: the text after the "$"
// that ends the number.
std::u16string ddlRunMasterOf(std::u16string_view aIndexName) {
    // For "$SQL$FOREIGNKEY$DETAIL$INDEX#12$Orders" the result is "Orders". A name without the
    // prefix, or with no "$" after it, gives an empty string.
    const size_t prefix = aIndexName.find(kDdlRunForeignDetailIndex);
    if (prefix == std::u16string_view::npos)
        return {};
    // The search starts behind the prefix, because the prefix holds "$" signs of its own. The
    // first "$" found there ends the number, so a master name that itself holds one stays whole:
    // "3$A$B" after the prefix gives "A$B".
    const size_t dollar = aIndexName.find(u'$', prefix + kDdlRunForeignDetailIndex.size());
    return dollar == std::u16string_view::npos ? std::u16string()
                                               : std::u16string(aIndexName.substr(dollar + 1));
}


// A table proxy of a statement: its owner cleared, then freed.
struct TqxDdlRunTableRelease {
    // A unique_ptr does not call its deleter for a null pointer, so aTable is not tested here. An
    // empty TqxDdlRunTable, the result of a failed open, can therefore go out of scope like any
    // other.
    void operator()(TqxSqlServerTableProxy* aTable) const {
        aTable->FOwner = nullptr;
        delete aTable;
    }
};
using TqxDdlRunTable = std::unique_ptr<TqxSqlServerTableProxy, TqxDdlRunTableRelease>;

// The database proxy of that name, as the statement's proxy gives it.
TqxSqlServerDatabaseProxy* ddlRunDatabase(TqxSqlRootNode& aStatement, std::u16string_view aName) {
    // Needed before any statement runs: FDatabase must be set, also on a statement built in code,
    // such as the ALTER TABLE that CREATE TABLE makes for a reference to itself.
    if (aStatement.FDatabase == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    // The cast gives nullptr both for a null result and for a proxy of another class, so either
    // raises here and callers can use the returned pointer without a test.
    auto* database = dynamic_cast<TqxSqlServerDatabaseProxy*>(aStatement.FDatabase->GetDatabase(aName));
    if (database == nullptr)
        throw EqxInternalSQLException("Assertion failure");
    return database;
}

// The database's stored-code dictionary; nullptr when it has none.
TqxSqlServerPSMDictionary* ddlRunDictionary(TqxSqlServerDatabaseProxy& aDatabase) {
    // A null FPsmDictionary and a dictionary of another class both end as nullptr. Callers take
    // that to mean that no stored code exists and skip their view, trigger, function and procedure
    // checks.
    return dynamic_cast<TqxSqlServerPSMDictionary*>(aDatabase.FPsmDictionary);
}

// A table another session holds refuses the change with the lock conflict.
TqxDdlRunTable ddlRunOpenExclusive(TqxSqlRootNode& aStatement, TqxSqlServerDatabaseProxy& aDatabase,
                                   std::u16string_view aName) {
    // The result can be empty. Callers test it and raise with the location of the name in the
    // statement, which is not known here.
    return TqxDdlRunTable(aDatabase.TableForChange(&aStatement, aName));
}

// The name of the foreign key of table aDetail whose master is aMaster
// (its detail index's name); empty when none is found.
std::u16string ddlRunForeignKeyOn(TqxSqlRootNode& aStatement,
                                  TqxSqlServerDatabaseProxy& aDatabase,
                                  std::u16string_view aDetail, std::u16string_view aMaster) {
    // Opened read-only, since just the index names are read, and released on return. DROP TABLE
    // uses the result to name the constraint in its message, so a table that cannot be opened
    // gives an empty string instead of an error.
    TqxDdlRunTable detail(
        aDatabase.TableByName(&aStatement, u"", aDetail, u"", somReadOnly, false, u""));
    if (!detail)
        return {};
    // The first match in index order is returned. With two foreign keys from the same detail to
    // the same master, the message built from it names one of them.
    for (int32_t i = 0; i < detail->GetIndexCount(); ++i) {
        const std::u16string index = detail->IndexName(i);
        if (index.find(kDdlRunForeignDetailIndex) != std::u16string::npos &&
            qxSqlCompareNamesIC(ddlRunMasterOf(index), aMaster) == 0)
            return index;
    }
    return {};
}

// The position of the field definition of that name (no regard to case), -1
// when none.
int32_t ddlRunFieldPosition(const TqxSqlFieldDefList& aFields, std::u16string_view aName) {
    // The result is a position in the list as it stands at the time of the call. CREATE TABLE
    // therefore asks for positions after the LIKE columns are inserted, because those insertions
    // move the definitions behind them.
    for (int32_t i = 0; i < aFields.GetCount(); ++i)
        if (qxSqlCompareNamesIC(aFields.GetField(i)->fdName, aName) == 0)
            return i;
    return -1;
}

std::u16string ddlRunTrim(std::u16string_view aText) {
    size_t begin = 0, end = aText.size();
    // Every character up to and including the space counts as blank, so tabs and line ends go as
    // well: a tab, "Id" and a space give "Id". The second loop stops at begin, so a text of blanks
    // alone gives an empty string.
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
    // Both results are set before the descriptor is looked at. A field without a default, or with
    // a kind of descriptor that no branch below knows, then yields dtNull and an empty value
    // instead of what the caller's variables held.
    aType = dtNull;
    aValue = TqxVariant();
    TqxBaseDefaultValueDescriptor* descriptor = aField.DefaultValue();
    if (descriptor == nullptr)
        return;
    // Of the kinds told apart here, just the constant carries a value. The others are fully
    // described by aType, and aValue stays empty for them.
    if (auto* constant = dynamic_cast<TqxConstDefaultValueDescriptor*>(descriptor)) {
        aType = dtLiteral;
        aValue = constant->GetDefaultValue();
    } else if (dynamic_cast<TqxEmptyDefaultValueDescriptor*>(descriptor)) {
        aType = dtEmpty;
    } else if (dynamic_cast<TqxAutoGuidDefaultValueDescriptor*>(descriptor)) {
        aType = dtNewGuid;
    } else if (dynamic_cast<TqxCurrentDateTimeDefaultValueDescriptor*>(descriptor)) {
        // One descriptor class serves dates, times and date-times, so the field's own type decides
        // which default is meant. On a field of any other type the default is left out, as dtNull.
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

// A null pointer and an object with no flag set both give false. The column loop of CREATE TABLE
// relies on this to make no locale descriptor for a column that asks for nothing special.
bool ddlRunAnyFlag(const TqxSqlCompareFlags* aFlags) {
    return aFlags && (aFlags->FIgnoreSymbols || aFlags->FIgnoreNonSpace || aFlags->FIgnoreWidth ||
                      aFlags->FIgnoreKanaType || aFlags->FUseStringSort);
}

// CREATE TABLE's lists for CreateTable.
struct TqxDdlRunKeys {
    // One flat list for all keys. Each key is a 2, then 1 for primary or 0, then the place of its
    // name in constraintNames, then a pair of field position and 0 for each column, and a closing
    // -1. A first key that is primary, over positions 0 and 3, reads 2, 1, 0, 0, 0, 3, 0, -1.
    std::vector<int32_t> indexes;
    std::vector<std::u16string> checks;
    std::vector<std::u16string> constraintNames;
    // The positions of each key so far, for the repeated-key check.
    std::vector<std::vector<int32_t>> keys;

    // The size of constraintNames is taken before the name is added, so it is the index the name
    // gets. Swapping the two lines would make each key point one name too far. An unnamed
    // constraint still adds its empty name, which keeps the numbers in step.
    void Begin(bool aPrimary, std::u16string_view aName) {
        indexes.insert(indexes.end(), {2, aPrimary ? 1 : 0, int32_t(constraintNames.size())});
        constraintNames.emplace_back(aName);
    }
    // The key's positions ended with -1; a key with the positions of an
    // earlier one raises.
    void End(const std::vector<int32_t>& aPositions, std::u16string_view aColumns) {
        // End must follow the Begin of the same key, with no other Begin between them, since both
        // append to the same list.
        for (int32_t position : aPositions)
            indexes.insert(indexes.end(), {position, 0});
        indexes.push_back(-1);
        // The positions are compared in order: (0, 1) after (0, 1) raises, while (1, 0) counts as
        // a different key. A primary key and a unique key over the same columns also clash, as the
        // kind is not compared. The raise comes after the lists have grown, which does no harm
        // because the statement ends with it.
        if (std::find(keys.begin(), keys.end(), aPositions) != keys.end())
            throw EqxInternalSQLException("Multiple unique constraints defined for columns %s",
                                          std::u16string(aColumns));
        keys.push_back(aPositions);
    }
    void AddCheck(TqxSqlCondExp& aCondition, std::u16string_view aName) {
        // The text serves twice, in the error message and in the stored entry. An entry is the
        // name, "@" and the text, so a check without a name begins with "@".
        const std::u16string text = aCondition.ToString();
        if (!aCondition.IsValidFilterStatement())
            throw EqxInternalSQLException("The check condition \"%s\" is invalid", text);
        checks.push_back(std::u16string(aName) + u"@" + text);
    }
};

} // namespace

// ---- CREATE TABLE ------------------------------------------------------------------------------

void TqxSqlCREATETABLE::Bind(bool, TqxSqlContext* Context) {
    // A statement without a subquery has nothing to bind. A subquery that is already bound is left
    // alone, so Execute can call Bind whether or not it was called before.
    if (Bound || FSubQuery == nullptr)
        return;
    try {
        FSubQuery->Bind(false, Context);
        Bound = true;
    } catch (const EqxBaseException& e) {
        // A failed bind is undone and Bound stays false, so a later call tries again. The error is
        // dropped unless its message contains "Ambiguous", which makes the wording of that message
        // part of the behaviour: changing it would change which errors reach the caller here.
        FSubQuery->Unbind();
        if (e.Message().find(u"Ambiguous") != std::u16string::npos)
            throw;
    }
}

void TqxSqlCREATETABLE::Unbind() {
    if (FSubQuery)
        FSubQuery->Unbind();
    // Cleared also when there is no subquery. Without this, the next Bind would return at once and
    // leave the subquery unbound.
    Bound = false;
}

int32_t TqxSqlCREATETABLE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    Bind(false, Context);
    CheckNotAtomic();
    const std::u16string databaseName = GetDatabaseNameStr();
    // The database comes from the qualifier of the new table's name, and the look-ups and the
    // creation below go through it rather than through the statement's own database.
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, databaseName);
    const std::u16string tableName = GetTableNameStr();
    const std::u16string location = TableNameLocation();
    if (TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(target)) {
        // The lock object lives for this block, so it is gone before the query runs or the table
        // is made. Tables and views share one set of names, which is why a view of this name
        // refuses the table.
        TqxSqlPSMDictionaryLock lock(*dictionary);
        if (dictionary->ViewExists(tableName))
            throw EqxInternalSQLException(
                "Error %s: A table (view) named \"%s\" already exists in the target database",
                location, tableName);
    }

    // The AS form takes its columns from the query and returns inside this block. The block size,
    // column definitions, LIKE sources, keys and foreign keys handled further down play no part in
    // it.
    if (FSubQuery) {
        // The name is looked for where the table is made: in the database
        // the qualifier names.
        if (target.TableExists(tableName, u""))
            throw EqxInternalSQLException(
                "Error %s: A table named \"%s\" already exists in the target database", location,
                tableName);
        FSubQuery->SetDatabase(FDatabase);
        // The same flag, FEmptySubQuery negated, goes to GetResultTable and to CloneTable below,
        // so the query and the copy agree on whether rows are wanted. A null result or one of
        // another class raises.
        auto* result =
            dynamic_cast<TqxSqlServerTableProxy*>(FSubQuery->GetResultTable(Context, !FEmptySubQuery));
        if (result == nullptr)
            throw EqxInternalSQLException("Assertion failure");
        std::vector<std::u16string> names;
        if (FSubQueryColumnList)
            for (int32_t i = 0; i < FSubQueryColumnList->GetCount(); ++i)
                names.push_back(
                    static_cast<TqxSqlInsertItem*>(FSubQueryColumnList->GetItem(i))->GetColumnNameStr());
        // The address of names is passed just when a column list was written. A null pointer thus
        // means that the query's own names are used, which an empty list could not say as clearly.
        result->CloneTable(databaseName, tableName, !FEmptySubQuery,
                           FSubQueryColumnList ? &names : nullptr, true);
        return 0;
    }

    TqxBlockSize blockSize = qxbs4k;
    // Just these five sizes are accepted, and any other value, 0 among them, raises before a table
    // is opened or made.
    switch (FBlockSize) {
    case 4: blockSize = qxbs4k; break;
    case 8: blockSize = qxbs8k; break;
    case 16: blockSize = qxbs16k; break;
    case 32: blockSize = qxbs32k; break;
    case 64: blockSize = qxbs64k; break;
    default: throw EqxInternalSQLException("Invalid block size specified for CREATE TABLE");
    }
    // Both ways of writing a primary key are counted together: a column marked PRIMARY KEY plus a
    // PRIMARY KEY table constraint gives 2 and raises. LIKE sources do not count, because their
    // columns are copied but not their keys.
    int32_t primaryKeys = 0;
    for (const TqxSqlTableElement* element : ElementList)
        primaryKeys += element->FPrimaryKey ? 1 : 0;
    for (const TqxSqlTableConstraint* constraint : Constraints)
        primaryKeys += constraint->FPrimaryKey ? 1 : 0;
    if (primaryKeys > 1)
        throw EqxInternalSQLException("Only one primary key definition may exist per table");

    // The column definitions.
    TqxSqlFieldDefList fields;
    for (TqxSqlTableElement* element : ElementList) {
        std::unique_ptr<TqxLocaleDescriptor> locale;
        const uint32_t localeId = element->GetLocale();
        const int32_t codepage = element->GetCodepage();
        const TqxSqlCompareFlags* flags = element->FCompareFlags;
        // With no locale, no code page and no flag set, locale stays null and AddField is told so.
        // One of the three is enough to build a descriptor, in which the other parts keep what
        // they were given, possibly 0.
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
        // Reading the units, the default or the names can raise as well as AddField itself, so all
        // of it lies in the try. The error is raised again with the place of the column name in
        // the statement added. The new exception is a plain EqxBaseException, whatever class the
        // first one had.
        try {
            const int32_t units = element->GetUnits();
            const TqxVariant defaultValue = element->GetActualDefaultValue(Context);
            const std::u16string description = element->GetDescriptionStr();
            const std::u16string name = element->GetColumnNameStr();
            // The locale is lent for the call: the unique_ptr frees it at the end of this turn of
            // the loop. InsertField, used for the LIKE columns, is given the pointer itself
            // instead.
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
    // Two flags, because one AUTOINC column and one RECREV column may both be kept. They are
    // shared by all sources, and as the walk goes backwards, the column that keeps its type is the
    // last one of its kind in the last source that has one.
    bool autoIncKept = false, recRevKept = false;
    // Going backwards keeps the insertion places right, given that the sources stand in the order
    // of their FIndex: columns put in for a later source do not move the place of an earlier one.
    for (auto it = CloneNames.rbegin(); it != CloneNames.rend(); ++it) {
        TqxSqlCloneName& clone = **it;
        TqxSqlServerDatabaseProxy& database = *ddlRunDatabase(*this, clone.GetSchemaNameStr());
        const std::u16string sourceName = clone.GetTableNameStr();
        // The proxies stay in this vector until Execute ends, so the sources remain open while the
        // new table is created and are released on each way out.
        sources.emplace_back(
            database.TableByName(this, u"", sourceName, u"", somReadOnly, false, u""));
        if (!sources.back()) {
            sources.pop_back();
            RaiseUnableToOpenTable(sourceName, TokenLocationText(clone.FTableName));
        }
        TqxSqlServerTableProxy& source = *sources.back();
        // Each field is inserted at the same FIndex, so the fields are walked from the last to the
        // first to come out in source order. With definitions A and B, FIndex 1 and source fields
        // X and Y, the list becomes A, Y, B and then A, X, Y, B.
        for (int32_t i = source.FieldCount() - 1; i >= 0; --i) {
            TqxSqlServerFieldProxy& field = *source.FieldNC(i);
            const TqxFieldDescriptor& descriptor = *field.Descriptor();
            TqxFieldType type = field.RealType();
            // For a type other than AUTOINC this refers to the RECREV flag, even if the field is a
            // plain one. That is harmless, since the flag is read and set just for the two types
            // tested next.
            bool& kept = type == qxtAutoInc ? autoIncKept : recRevKept;
            if (type == qxtAutoInc || type == qxtRecRev) {
                // A second column of the kind becomes an ordinary qxtWord32 column, so it keeps
                // its place and name in the new table but no longer numbers itself.
                if (kept)
                    type = qxtWord32;
                kept = true;
            }
            TqxSqlDefaultType defaultType;
            TqxVariant defaultValue;
            ddlRunCopiedDefault(descriptor, defaultType, defaultValue);
            std::unique_ptr<TqxLocaleDescriptor> locale;
            if (const TqxLocaleDescriptor* sourceLocale = descriptor.LocaleDescriptor()) {
                // The descriptor returned by the field belongs to the source, and the new
                // definition needs one that it can own. So a fresh descriptor takes over the
                // source's settings and is moved into InsertField below.
                locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
                locale->Assign(*sourceLocale);
            }
            // What is carried over is the name, type, size, decimals, the required mark, the
            // default and the locale. The description is left empty and the increment start and
            // step are both 1, whatever the source has.
            fields.InsertField(clone.FIndex, descriptor.Name(), u"", type, field.GetSize(),
                               field.GetDecimals(), 1, 1, descriptor.Required(), defaultType,
                               defaultValue, false, std::move(locale), nullptr);
        }
    }

    // Keys and CHECK texts of the column definitions.
    TqxDdlRunKeys keys;
    for (TqxSqlTableElement* element : ElementList) {
        const std::u16string name = element->GetColumnNameStr();
        // A column marked both primary and unique gets one key, the primary one, with the primary
        // constraint's name. Two keys over the same column would be refused by End as a repeated
        // key.
        if (element->FPrimaryKey || element->FUniqueKey) {
            keys.Begin(element->FPrimaryKey, element->FPrimaryKey
                                                 ? element->GetConstraintNamePrimaryStr()
                                                 : element->GetConstraintNameUniqueStr());
            keys.End({ddlRunFieldPosition(fields, name)}, name);
        }
        // Tested apart from the keys, so a column can have a key and a CHECK. The checks of the
        // columns come before those of the table constraints in the list.
        if (element->FCheck)
            keys.AddCheck(*element->FCheck, element->GetConstraintNameCheckStr());
    }
    // Foreign keys of the column definitions; one to the new table itself
    // waits for the table (an ALTER TABLE after it).
    std::vector<std::unique_ptr<TqxSqlForeignKeyConstraint>> foreignKeys;
    // Holds names and not field positions, because the ALTER TABLE made from it looks its columns
    // up by name in the finished table.
    struct TqxDeferredReference {
        std::u16string name;
        std::vector<std::u16string> columns;
        std::vector<std::u16string> referencedColumns;
        TqxSqlReferenceAction update;
        TqxSqlReferenceAction remove;
    };
    std::vector<TqxDeferredReference> deferred;
    for (TqxSqlTableElement* element : ElementList) {
        if (!element->FForeignKey)
            continue;
        const std::u16string name = element->GetColumnNameStr();
        const std::u16string referenced = element->GetForeignKeyTableStr();
        const std::u16string referencedColumn =
            element->FForeignKeyColumn ? element->FForeignKeyColumn->GetColumnNameStr() : u"";
        // Compared without regard to case, so a table created as "Node" may refer to itself as
        // "NODE". The index name of the referenced table is asked for below, and a table that does
        // not exist yet could not answer.
        if (qxSqlCompareNamesIC(referenced, tableName) == 0) {
            deferred.push_back({element->GetForeignConstraintNameStr(),
                                {name},
                                {referencedColumn.empty() ? name : referencedColumn},
                                element->FUpdateAction,
                                element->FDeleteAction});
            continue;
        }
        auto key = std::make_unique<TqxSqlForeignKeyConstraint>();
        key->FName = element->GetForeignConstraintNameStr();
        key->FUpdateAction = element->FUpdateAction;
        key->FDeleteAction = element->FDeleteAction;
        key->FTableName = referenced;
        key->AddColumn(ddlRunFieldPosition(fields, name), element->FDataType);
        std::vector<std::u16string> columns;
        if (!referencedColumn.empty())
            columns.push_back(referencedColumn);
        // Without a referenced column the column list is empty and the count of 1 is passed in its
        // place; with one, the count is 0. The null pointer stands where ALTER TABLE passes its
        // open table: here the detail table has not been made yet.
        key->FIndexName = target.IndexNameFromColumnList(referenced, tableName, columns,
                                                         referencedColumn.empty() ? 1 : 0, nullptr,
                                                         *key, {name}, location);
        if (!referencedColumn.empty())
            key->AddForeignColumnName(referencedColumn);
        // The vector owns the key. CreateTable receives plain pointers to it, so foreignKeys must
        // outlive that call.
        foreignKeys.push_back(std::move(key));
    }
    // The table constraints.
    for (TqxSqlTableConstraint* constraint : Constraints) {
        // The kind of a table constraint is found by elimination: a CHECK first, then anything
        // that is neither primary nor unique is taken as a foreign key, and what is left is a
        // primary or unique key.
        if (constraint->FCheck) {
            keys.AddCheck(*constraint->FCheck, constraint->GetNameStr());
            continue;
        }
        if (!constraint->FPrimaryKey && !constraint->FUnique) {
            const std::u16string referenced = constraint->GetForeignKeyTableStr();
            std::vector<std::u16string> names;
            // The names are trimmed because they are compared with the field names, and that
            // comparison ignores case but is not shown to ignore blanks.
            for (const TqxSqlColumn* column : constraint->ColumnList)
                names.push_back(ddlRunTrim(column->GetColumnNameStr()));
            std::vector<std::u16string> foreignNames;
            for (const TqxSqlColumn* column : constraint->ForeignColumnList)
                foreignNames.push_back(ddlRunTrim(column->GetColumnNameStr()));
            // Its columns are not looked up in the field list here. The ALTER TABLE does that when
            // it runs, so an unknown column in such a reference is raised after the table has been
            // created.
            if (qxSqlCompareNamesIC(referenced, tableName) == 0) {
                deferred.push_back({constraint->GetNameStr(), names,
                                    foreignNames.empty() ? names : foreignNames,
                                    constraint->FUpdateAction, constraint->FDeleteAction});
                continue;
            }
            auto key = std::make_unique<TqxSqlForeignKeyConstraint>();
            key->FName = constraint->GetNameStr();
            key->FTableName = referenced;
            key->FUpdateAction = constraint->FUpdateAction;
            key->FDeleteAction = constraint->FDeleteAction;
            // The order of the columns is kept, since the first column of the key answers to the
            // first referenced column, and so on. A name that is not in the field list raises
            // before the referenced table is asked for an index.
            for (const std::u16string& name : names) {
                const int32_t position = ddlRunFieldPosition(fields, name);
                if (position < 0)
                    throw EqxInternalSQLException(
                        "Column %s referenced in table constraint not found in table %s", name,
                        tableName);
                key->AddColumn(position, fields.GetField(position)->fdType);
            }
            // The call works on a copy, so foreignNames still holds the names as written when they
            // are added to the key afterwards. For FOREIGN KEY (A, B) with no referenced columns
            // the list is empty and the count passed is 2.
            std::vector<std::u16string> columns = foreignNames;
            key->FIndexName = target.IndexNameFromColumnList(
                referenced, tableName, columns, foreignNames.empty() ? int32_t(names.size()) : 0,
                nullptr, *key, names, location);
            for (const std::u16string& name : foreignNames)
                key->AddForeignColumnName(name);
            foreignKeys.push_back(std::move(key));
            continue;
        }
        keys.Begin(constraint->FPrimaryKey, constraint->GetNameStr());
        std::vector<std::u16string> names;
        for (const TqxSqlColumn* column : constraint->ColumnList) {
            std::u16string name = ddlRunTrim(column->GetColumnNameStr());
            // Names are compared without regard to case, so (Id, ID) raises. This runs over the
            // whole list before positions are looked up, so a repeated column is told before an
            // unknown one.
            for (const std::u16string& earlier : names)
                if (qxSqlCompareNamesIC(earlier, name) == 0)
                    throw EqxInternalSQLException(
                        "Compound constraints may refer to the same column only once");
            names.push_back(std::move(name));
        }
        std::vector<int32_t> positions;
        std::u16string columns;
        for (const std::u16string& name : names) {
            // The index of a column among the elements is not its position in the field list once
            // LIKE columns are inserted: with two of them ahead of it, element 0 stands at
            // position 2. So the element gives its name, and the name gives the position. A column
            // that is no element, such as a copied one, is looked up by the name as written.
            const int32_t element = ColumnIndex(name);
            const int32_t position = ddlRunFieldPosition(
                fields, element >= 0 ? GetElement(element)->GetColumnNameStr() : name);
            if (position < 0)
                throw EqxInternalSQLException("Unknown constraint column:\"%s\"", name);
            positions.push_back(position);
            // The columns of a primary key are made required before the table is created. Those of
            // a UNIQUE constraint are left as they were defined.
            if (constraint->FPrimaryKey)
                fields.SetRequired(name);
            columns += (columns.empty() ? u"" : u", ") + name;
        }
        keys.End(positions, columns);
    }

    // Plain pointers borrowed from foreignKeys, in the same order. Nothing may be added to or
    // removed from the owners before CreateTable returns.
    std::vector<TqxSqlForeignKeyConstraint*> foreignKeyList;
    for (const auto& key : foreignKeys)
        foreignKeyList.push_back(key.get());
    const TqxSqlCompareFlags* flags = FDefaultCompareFlags;
    // The table comes into being here, after the definitions, keys and checks have been tested
    // above. The five compare flags are plain booleans in the order symbols, non-space, width,
    // kana type, string sort, so swapping two would compile unnoticed. A statement without default
    // flags passes false for each.
    target.CreateTable(&target, tableName, fields, keys.indexes, blockSize, FInitialSize, FGrowSize,
                       GetTableDescriptionStr(), GetStorageEngineStr(), GetEncryptionEngineStr(),
                       GetEncryptionKeyStr(), foreignKeyList, GetDefaultLocale(),
                       uint32_t(GetDefaultCodepage()), GetEncryptionKeyStr(), keys.checks,
                       keys.constraintNames, tsPersistent, flags && flags->FIgnoreSymbols,
                       flags && flags->FIgnoreNonSpace, flags && flags->FIgnoreWidth,
                       flags && flags->FIgnoreKanaType, flags && flags->FUseStringSort);

    // The references to the table itself, now that it exists.
    for (const TqxDeferredReference& reference : deferred) {
        // A complete statement is built in code and run, so that a reference to the table itself
        // goes through the same steps as one written by the user. FTableName is passed along for
        // its location: errors then point at the table name in the CREATE TABLE text.
        TqxSqlALTERTABLE alter(nullptr);
        alter.FAlteration = saAddConstraint;
        alter.FTableNameStr = tableName;
        alter.FTableName = FTableName;
        alter.FDatabaseNameStr = databaseName;
        auto* constraint = new TqxSqlTableConstraint(&alter);
        alter.SetConstraintToAdd(constraint);
        // Neither FCheck nor a primary or unique mark is set on the constraint. That is what makes
        // the ALTER TABLE treat it as a foreign key.
        constraint->FNameStr = reference.name;
        constraint->SetForeignKeyTableStr(tableName);
        constraint->FUpdateAction = reference.update;
        constraint->FDeleteAction = reference.remove;
        for (const std::u16string& name : reference.columns)
            constraint->AddColumn(new TqxSqlColumn(constraint))->SetColumnNameStr(name);
        for (const std::u16string& name : reference.referencedColumns)
            constraint->AddForeignColumn(new TqxSqlColumn(constraint))->SetColumnNameStr(name);
        // Must be set before Execute, because the look-up of the database raises on a statement
        // that has none.
        alter.FDatabase = FDatabase;
        // Execute demands these result variables, but an ALTER TABLE returns no rows and they are
        // not read. A failure arrives as an exception and leaves the loop, so later references are
        // not tried.
        bool live = false;
        TqxAbstractCursor* cursor = nullptr;
        int32_t read = 0, affected = 0;
        alter.Execute(Context, live, cursor, read, affected);
    }
    return 0;
}

// ---- CREATE INDEX ------------------------------------------------------------------------------

int32_t TqxSqlCREATEINDEX::Execute(TqxSqlContext*, bool&, TqxAbstractCursor*&, int32_t&,
                                   int32_t&) {
    CheckNotAtomic();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, GetDatabaseNameStr());
    const std::u16string tableName = GetTableNameStr();
    // The proxy is kept for the whole statement, through the making of the index and, on failure,
    // its removal.
    TqxDdlRunTable table = ddlRunOpenExclusive(*this, target, tableName);
    if (!table)
        RaiseUnableToOpenTable(tableName, TokenLocationText(FTableName));
    if (table->FIsTemp && table->GetRecordCount() > 0)
        throw EqxInternalSQLException(
            "You cannot add an index to a non-empty # table. Use a ## or ### table instead");
    // The two lists run side by side: segments describes the index for AddIndex, while names is
    // what EnsureRequired needs later for a primary index.
    std::vector<std::u16string> names;
    std::vector<TqxIndexFieldDef> segments;
    for (TqxSqlIndexElement* element : ElementList) {
        const std::u16string column = element->FCol ? element->FCol->GetColumnNameStr() : u"";
        // An element without a column gives an empty name, which ends in the same error as an
        // unknown column if the table has no such field.
        TqxSqlServerFieldProxy* field = table->FieldByNameEx(column);
        if (field == nullptr)
            throw EqxInternalSQLException(
                "Column %s referenced in CREATE INDEX not found in table %s", column, tableName);
        names.push_back(column);
        const TqxSqlCompareFlags* flags = element->FCompareFlags;
        // The booleans stand in the order kana type, non-space, symbols, width, with the string
        // sort after the locale. AddField and CreateTable take them in another order, so a list of
        // flags cannot be copied from one call to the other.
        segments.emplace_back(field->Descriptor()->Number(), element->FDescending,
                              element->FIgnoreCase, flags && flags->FIgnoreKanaType,
                              flags && flags->FIgnoreNonSpace, flags && flags->FIgnoreSymbols,
                              flags && flags->FIgnoreWidth, uint32_t(element->GetLocale()),
                              flags && flags->FUseStringSort, element->FNullBehaviour);
    }
    const std::u16string indexName = GetIndexNameStr();
    // Read before the index is added, as the default may be a different one afterwards. It is what
    // the table gets back if the primary index has to be taken out again.
    const std::u16string oldDefault = table->DefaultIndex();
    try {
        // A primary index is made as a unique one even if UNIQUE was not written, hence the test
        // of both flags.
        table->AddIndex(indexName, FUnique || FPrimary ? idNull : idAll, FPrimary, segments, u"");
    } catch (const EqxSqlTableProxyException& e) {
        // If the name was already taken, the index of that name was there before this statement,
        // and cleaning up would delete the user's own index. Without a cursor there is no open
        // table to clean up in. In both cases the error just goes on.
        if (e.GetErrorCode() != qxeIndexAlreadyExists && table->GetCursor()) {
            // Whatever was made of the index goes again; a failure of that
            // clean-up leaves the first failure to be told.
            try {
                // Asked before the deletion, because the default has to be moved away from an
                // index that is gone, while a default that is some other index must stay.
                const bool wasDefault = qxSqlCompareNamesIC(table->DefaultIndex(), indexName) == 0;
                if (table->IndexExists(indexName))
                    table->DeleteIndex(indexName);
                if (wasDefault)
                    table->SetDefaultIndex(kDdlRunSequentialIndex);
            } catch (const EqxBaseException&) {
            }
            table.reset();
        }
        // Raises the first error again. An error caught inside the clean-up has ended with its own
        // handler by now, so it does not take the place of the first.
        throw;
    }
    if (FPrimary) {
        try {
            // The index is made first and the columns made required second, so a failure here has
            // to undo an index that was added successfully.
            table->EnsureRequired(names);
        } catch (const EqxBaseException&) {
            // A key column holds NULLs: the new index goes again and the
            // old default comes back, so that the failed statement leaves
            // the table as it found it. The restructure closed the table.
            try {
                TqxDdlRunTable again = ddlRunOpenExclusive(*this, target, tableName);
                if (again && again->IndexExists(indexName)) {
                    again->DeleteIndex(indexName);
                    // An empty old default cannot be set back as a name, so the sequential index
                    // is used in that case.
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
    // Tested on the name alone, before the table is opened. Deleting such an index by itself would
    // leave the master's side of the foreign key behind.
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
        // FCheckExists covers the index and not the table: a table that cannot be opened has
        // raised before this point.
        if (FCheckExists)
            return 0;
        throw EqxSqlTableProxyException(qxeIndexDoesNotExist,
                                        qxErrorCodeMessage(qxeIndexDoesNotExist));
    }
    std::u16string referring;
    // An index that a foreign key of another table relies on must stay. The call fills in the name
    // of that table for the message.
    if (table->IndexHasReferences(indexName, referring))
        throw EqxInternalSQLException(
            "Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
            tableName, indexName, referring);
    // The answer is taken while the index still exists. After the deletion the default is set to
    // the sequential index, so that the table does not go on naming an index it no longer has.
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
    // With FCheckExists a missing table ends the statement quietly, before the dependency checks.
    // Without it the statement goes on and the failed open below reports the missing table.
    if (FCheckExists && !target.TableExists(tableName, u""))
        return 0;
    TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(target);
    // Tables whose name begins with "#", which takes in the "##" and "###" forms, skip the search
    // through stored code, and further down the search for tables that refer to them.
    if (dictionary && !tableName.starts_with(u"#")) {
        // One lock spans all four searches, so the dictionary is the same for each. The first hit
        // refuses the drop, and name then holds the object found.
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
    if (!tableName.starts_with(u"#")) {
        std::u16string other;
        if (target.AnyTableRefersTo(tableName, other)) {
            // Tables whose foreign keys form a cycle are each referred to
            // from another: the text names the key whose drop lets this one
            // go.
            const std::u16string key = ddlRunForeignKeyOn(*this, target, other, tableName);
            if (!key.empty())
                throw EqxInternalSQLException(
                    "The table \"%s\" cannot be dropped. It is referred to from the table "
                    "\"%s\". Drop that reference first: ALTER TABLE \"%s\" DROP CONSTRAINT "
                    "\"%s\"",
                    tableName, other, other, key);
            throw EqxInternalSQLException(
                "The table \"%s\" cannot be dropped. It is referred to from the table \"%s\"",
                tableName, other);
        }
    }
    {
        // DROP TABLE says itself why it could not have the table.
        TqxDdlRunTable table(
            target.TableByName(this, u"", tableName, u"", somWriteExclusive, false, u""));
        // An empty result does not say why the open failed, so the table is looked for once more
        // to tell a table in use from one that does not exist.
        if (!table) {
            const std::u16string location = TokenLocationText(FTableName);
            const bool exists = target.TableExists(tableName, u"");
            // When the table lies in the statement's own database its name is enough. For any
            // other database the message names that as well.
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
        // The foreign keys in which the table is the detail: each master
        // forgets its side first.
        std::vector<std::u16string> detailIndices;
        // The names are gathered before anything is changed, because the loop below closes the
        // table, and its index list cannot be walked after that.
        for (int32_t i = 0; i < table->GetIndexCount(); ++i)
            if (table->IndexName(i).find(kDdlRunForeignDetailIndex) != std::u16string::npos)
                detailIndices.push_back(table->IndexName(i));
        const std::u16string location = TokenLocationText(FTableName);
        for (const std::u16string& index : detailIndices) {
            const std::u16string master = ddlRunMasterOf(index);
            // A table that refers to itself is its own master, so the constraint is removed on
            // this very table and no second proxy is opened.
            if (qxSqlCompareNamesIC(master, tableName) == 0) {
                // An earlier turn may have released the table. With one index for master M
                // followed by one for the table itself, the first turn closes the table and the
                // second has to open it again.
                if (!table)
                    table = ddlRunOpenExclusive(*this, target, tableName);
                if (!table)
                    RaiseUnableToOpenTable(tableName, location);
                table->RemoveConstraint(tableName, u"", index);
                table.reset();
                continue;
            }
            // This table's proxy is let go before the master is opened, and masterTable is freed
            // at the end of each turn. So after the loop, or at the end of the enclosing block at
            // the latest, no proxy opened here still holds the table that is about to be deleted.
            table.reset();
            TqxDdlRunTable masterTable = ddlRunOpenExclusive(*this, target, master);
            if (!masterTable)
                RaiseUnableToOpenTable(master, location);
            // The place of the index name picks the side that is removed: as the second argument
            // it is the master's side, as the third the detail's. The detail's side needs no
            // removal here, as it goes with the table.
            masterTable->RemoveConstraint(tableName, index, u"");
        }
    }
    if (dictionary) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        // The triggers of the table are dropped after its constraints and before the table. The
        // list is fetched once and owned here, so deleting triggers from the dictionary does not
        // disturb the loop. It may be null, which the loop condition tests.
        std::unique_ptr<TqxFastStringListIC> triggers = dictionary->TriggerListByTarget(tableName);
        for (int32_t i = 0; triggers && i < triggers->Count(); ++i) {
            // With a resolver the deletion goes through it and is told the database; without one
            // the entry is dropped from the dictionary directly.
            if (TqxTriggerResolver* resolver = dictionary->TriggerResolver())
                resolver->DeleteTrigger(&target, triggers->Strings(i));
            else
                dictionary->TriggerDrop(triggers->Strings(i));
        }
    }
    // Comes last, when the proxies are released and the dependants dealt with. If a step above
    // raises, the table itself is still there.
    target.DeleteTable(tableName);
    return 0;
}

// ---- ALTER TABLE -------------------------------------------------------------------------------

namespace {

// The dependency messages of a column by what is done to it.
enum TqxDdlRunColumnChange : uint8_t { ccDropped, ccRenamed, ccRecast };

// The words fit into "cannot be ..." in the messages. A value added to the enumeration needs a
// case here, or it would be reported as "recast".
const char* ddlRunChangeWord(TqxDdlRunColumnChange aChange) {
    switch (aChange) {
    case ccDropped: return "dropped";
    case ccRenamed: return "renamed";
    default: return "recast";
    }
}

[[noreturn]] void ddlRunColumnReferred(TqxDdlRunColumnChange aChange, std::u16string_view aTable,
                                       std::u16string_view aColumn, const char* aObjectKind,
                                       std::u16string_view aObject) {
    // Just fixed words are joined into the format, while table, column and object names are passed
    // as arguments. A "%" in a name is therefore printed and not read as a format mark. A result
    // is: The column "T.C" cannot be dropped. It is referred to from the view "V".
    const std::string format = std::string("The column \"%s.%s\" cannot be ") +
                               ddlRunChangeWord(aChange) + ". It is referred to from the " +
                               aObjectKind + " \"%s\"";
    throw EqxInternalSQLException(format.c_str(), std::u16string(aTable), std::u16string(aColumn),
                                  std::u16string(aObject));
}

// What depends on the column: stored code, an index, the table's own CHECK
// or another table; the first found refuses the change.
void ddlRunCheckColumn(TqxSqlServerDatabaseProxy& aDatabase, TqxSqlServerTableProxy& aTable,
                       std::u16string_view aTableName, std::u16string_view aColumn,
                       TqxDdlRunColumnChange aChange) {
    // The stored code is searched under one lock, which ends with this block. The searches for
    // keys, checks and other tables that follow run without it.
    if (TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(aDatabase)) {
        TqxSqlPSMDictionaryLock lock(*dictionary);
        std::u16string name;
        if (dictionary->AnyTriggerRefersTo(aTableName, aColumn, name))
            ddlRunColumnReferred(aChange, aTableName, aColumn, "trigger", name);
        if (dictionary->AnyFunctionRefersTo(aTableName, aColumn, name))
            ddlRunColumnReferred(aChange, aTableName, aColumn, "user-defined function", name);
        if (dictionary->AnyProcedureRefersTo(aTableName, aColumn, name))
            ddlRunColumnReferred(aChange, aTableName, aColumn, "stored procedure", name);
        if (dictionary->AnyViewRefersTo(aTableName, aColumn, name))
            ddlRunColumnReferred(aChange, aTableName, aColumn, "view", name);
    }
    std::u16string index;
    // An index message names the column alone, without its table, and so has its own format
    // instead of using ddlRunColumnReferred.
    if (aTable.AnyKeyRefersTo(aColumn, index)) {
        const std::string format = std::string("The column \"%s\" cannot be ") +
                                   ddlRunChangeWord(aChange) +
                                   ". It is referred to from the index \"%s\"";
        throw EqxInternalSQLException(format.c_str(), std::u16string(aColumn), index);
    }
    // A CHECK of the table itself would fail every later change of a row.
    if (aTable.OwnCheckRefersTo(aColumn))
        ddlRunColumnReferred(aChange, aTableName, aColumn, "table", aTableName);
    std::u16string other;
    if (aDatabase.AnyTableRefersTo(aTableName, aColumn, other))
        ddlRunColumnReferred(aChange, aTableName, aColumn, "table", other);
}

// Several methods of the table proxy report failure by a returned code, with 0 for success,
// instead of raising. Their calls are wrapped in this function, as a code that is just dropped
// would let the statement end as if it had worked.
void ddlRunRaiseCode(uint32_t aCode) {
    if (aCode != 0)
        throw EqxSqlException(aCode);
}

} // namespace

int32_t TqxSqlALTERTABLE::Execute(TqxSqlContext* Context, bool&, TqxAbstractCursor*&, int32_t&,
                                  int32_t&) {
    CheckNotAtomic();
    TqxSqlServerDatabaseProxy& target = *ddlRunDatabase(*this, GetDatabaseNameStr());
    const std::u16string tableName = GetTableNameStr();
    TqxDdlRunTable table = ddlRunOpenExclusive(*this, target, tableName);
    if (!table)
        RaiseUnableToOpenTableAt(FTableName);
    // The old proxy is released before the table is opened again, so the statement does not stand
    // in its own way. After a call, references to the old proxy and to its fields are dead, and
    // the returned one must be used. It raises when the table cannot be had again.
    const auto reopen = [&]() -> TqxSqlServerTableProxy& {
        table.reset();
        table = ddlRunOpenExclusive(*this, target, tableName);
        if (!table)
            RaiseUnableToOpenTableAt(FTableName);
        return *table;
    };
    const std::u16string location = TokenLocationText(FTableName);
    // Empty for alterations that name no column, such as adding a constraint or renaming the
    // table.
    const std::u16string column = FCol ? FCol->GetColumnNameStr() : u"";

    switch (FAlteration) {
    case saAdd: {
        TqxSqlTableElement& element = *FElementToAdd;
        const TqxSqlCompareFlags* flags = element.FCompareFlags;
        const std::u16string name = element.GetColumnNameStr();
        // The column is added first, because the key and the foreign key below refer to it. Each
        // of those steps opens the table anew, so that it works on the table with the new column
        // in it.
        ddlRunRaiseCode(table->AddField(
            name, element.FDataType, element.GetUnits(), element.FDecimalPlaces, element.FIncStart,
            element.FIncStep, element.GetDescriptionStr(), element.GetLocale(),
            uint32_t(element.GetCodepage()), element.FDefaultType,
            element.GetActualDefaultValue(Context), element.FRequired,
            flags && flags->FIgnoreSymbols, flags && flags->FIgnoreNonSpace,
            flags && flags->FIgnoreWidth, flags && flags->FIgnoreKanaType,
            flags && flags->FUseStringSort));
        if (element.FPrimaryKey || element.FUniqueKey) {
            TqxSqlServerTableProxy& again = reopen();
            // The name for a primary key is fixed, while the one for a unique key is formed by the
            // table from the prefix, since there can be several.
            const std::u16string indexName = element.FPrimaryKey
                                                 ? std::u16string(u"$SQL$PRIMARYKEY$INDEX#")
                                                 : again.UniqueKeyName(u"$SQL$UNIQUE$INDEX#");
            again.AddIndex(indexName, {name}, idNull, element.FPrimaryKey, false);
        }
        if (element.FForeignKey) {
            TqxSqlServerTableProxy& again = reopen();
            TqxSqlForeignKeyConstraint key;
            key.FName = element.GetForeignConstraintNameStr();
            key.FUpdateAction = element.FUpdateAction;
            key.FDeleteAction = element.FDeleteAction;
            key.FTableName = element.GetForeignKeyTableStr();
            // The number is read from the reopened table, where the new column already has its
            // place. The data type comes from the element.
            key.AddColumn(again.FieldByNameEx(name)->Descriptor()->Number(), element.FDataType);
            const std::u16string referenced =
                element.FForeignKeyColumn ? element.FForeignKeyColumn->GetColumnNameStr() : u"";
            std::vector<std::u16string> columns;
            if (!referenced.empty())
                columns.push_back(referenced);
            // The same look-up as in CREATE TABLE, with the count of 1 when no referenced column
            // is written. Here the detail table exists and is passed along.
            key.FIndexName = target.IndexNameFromColumnList(
                key.FTableName, tableName, columns, referenced.empty() ? 1 : 0, &again, key,
                {name}, location);
            if (!referenced.empty())
                key.AddForeignColumnName(referenced);
            again.AddForeignKeyConstraint(key, again);
        }
        return 0;
    }
    case saAlter:
        // The branches are tried in a fixed order, name, type, required mark, default, and the
        // first that applies is the one change the statement makes.
        if (FChangeName) {
            // With aqRestrict everything that names the column refuses the rename. With any other
            // qualifier such dependants are left as they are, but the table's own CHECK still
            // refuses, because it would go on naming a column that no longer exists.
            if (AccessQualifier == aqRestrict)
                ddlRunCheckColumn(target, *table, tableName, column, ccRenamed);
            else if (table->OwnCheckRefersTo(column))
                ddlRunColumnReferred(ccRenamed, tableName, column, "table", tableName);
            ddlRunRaiseCode(table->RenameField(column, GetNewNameStr()));
        } else if (FChangeType) {
            // With another qualifier a change of type is not checked against anything, not even
            // the table's own CHECK: the column keeps its name, so what refers to it still finds
            // it.
            if (AccessQualifier == aqRestrict)
                ddlRunCheckColumn(target, *table, tableName, column, ccRecast);
            std::unique_ptr<TqxLocaleDescriptor> locale;
            const int32_t localeId = GetNewLocale();
            const int32_t codepage = GetNewCodePage();
            // The descriptor stays null when no locale, code page or flags object is given, and
            // CastField then gets a null pointer. A flags object is enough to build one, even if
            // none of its flags is set.
            if (localeId != 0 || codepage != 0 || FCompareFlags) {
                locale = std::make_unique<TqxLocaleDescriptor>(nullptr);
                locale->SetLocale(uint32_t(localeId));
                locale->SetOverrideStorageCodePage(uint16_t(codepage));
                if (const TqxSqlCompareFlags* flags = FCompareFlags)
                    locale->SetFlags((flags->FIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
                                     (flags->FIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
                                     (flags->FIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
                                     (flags->FIgnoreWidth ? qxLocaleIgnoreWidth : 0) |
                                     (flags->FUseStringSort ? qxLocaleStringSort : 0));
            }
            ddlRunRaiseCode(table->CastField(column, FDataType, FDecimalPlaces, FSize, locale.get(),
                                             BestFit));
        } else if (FAddRequired || FDropRequired) {
            // One call serves both directions: FAddRequired is true to set the mark and false to
            // take it away.
            ddlRunRaiseCode(table->AlterRequiredConstraint(column, FAddRequired));
        } else if (FDropDefault || FDefaultType == dtNull) {
            // Setting the default to NULL is handled as dropping it.
            ddlRunRaiseCode(table->ClearDefaultValue(column));
        } else if (FDefaultType == dtLiteral) {
            // A literal default without a value expression is passed as the Null variant, so
            // GetValue is not called on a null pointer.
            ddlRunRaiseCode(table->SetDefaultValue(
                column, FDefaultValue ? FDefaultValue->GetValue(Context) : TqxVariant::Null()));
        } else {
            // The kinds dealt with above do not get here. Each flag is a comparison with one value
            // of FDefaultType, so at most one of them is true.
            ddlRunRaiseCode(table->SetDefaultSpecial(
                column, FDefaultType == dtEmpty, FDefaultType == dtDate, FDefaultType == dtTime,
                FDefaultType == dtDateTime, FDefaultType == dtNewGuid,
                FDefaultType == dtCurrentUser));
        }
        return 0;
    case saDrop: {
        if (table->FieldByNameEx(column) == nullptr) {
            if (FCheckExists)
                return 0;
            throw EqxInternalSQLException("Column \"%s\".\"%s\" not found", table->FName, column);
        }
        // Unlike the rename and the change of type, a drop is checked whatever the qualifier says.
        // The existence test stands before it, so a missing column is told as missing, or passed
        // over with FCheckExists.
        ddlRunCheckColumn(target, *table, tableName, column, ccDropped);
        const uint32_t code = table->DeleteField(column);
        // This code gets a text of its own, for the case that the table would be left without a
        // column. Any other code but 0 is raised by the line after it with its usual message.
        if (code == qxeInvalidRecordStructure)
            throw EqxSqlException(code,
                                  u"The table descriptor requires a minimum of one column definition");
        ddlRunRaiseCode(code);
        return 0;
    }
    case saAddConstraint: {
        TqxSqlTableConstraint& constraint = *FConstraintToAdd;
        // A CHECK has no column list to resolve and is finished here. It is tested first, as in
        // CREATE TABLE, and its validity before anything is written to the table.
        if (constraint.FCheck) {
            if (!constraint.FCheck->IsValidFilterStatement())
                throw EqxInternalSQLException("The check condition \"%s\" is invalid",
                                              constraint.FCheck->ToString());
            table->AddCheckConstraint(constraint.GetNameStr(), constraint.FCheck->ToString());
            return 0;
        }
        std::vector<std::u16string> names;
        // These pointers lead to fields of the open table and are good until table is reset or
        // reopened. After that just the copied names may be used.
        std::vector<TqxSqlServerFieldProxy*> fieldProxies;
        for (const TqxSqlColumn* each : constraint.ColumnList) {
            names.push_back(ddlRunTrim(each->GetColumnNameStr()));
            TqxSqlServerFieldProxy* field = table->FieldByNameEx(names.back());
            if (field == nullptr)
                throw EqxInternalSQLException(
                    "Column %s referenced in table constraint not found in table %s", names.back(),
                    tableName);
            fieldProxies.push_back(field);
        }
        if (constraint.FPrimaryKey || constraint.FUnique) {
            std::vector<TqxIndexFieldDef> segments;
            // The segments take their locale and compare rules from the columns themselves, so
            // that the key judges two values equal by the same rules as the column. A column
            // without a locale gives 0 and false throughout.
            for (TqxSqlServerFieldProxy* field : fieldProxies) {
                const TqxFieldDescriptor& descriptor = *field->Descriptor();
                const TqxLocaleDescriptor* locale = descriptor.LocaleDescriptor();
                segments.emplace_back(descriptor.Number(), false, false,
                                      locale && locale->IgnoreKanaType(),
                                      locale && locale->IgnoreNonSpace(),
                                      locale && locale->IgnoreSymbols(),
                                      locale && locale->IgnoreWidth(), locale ? locale->Locale() : 0,
                                      locale && locale->UseStringSort(), nbTop);
            }
            const std::u16string indexName = constraint.FPrimaryKey
                                                 ? std::u16string(u"$SQL$PRIMARYKEY$INDEX#")
                                                 : table->UniqueKeyName(u"$SQL$UNIQUE$INDEX#");
            // Refuses a second key over the same segments before the index is made, much as the
            // repeated-key check does in CREATE TABLE.
            table->CheckThatUniqueKeyDoesNotExist(segments);
            // A constraint without a name goes by the name of its index. DROP CONSTRAINT finds it
            // in either case, since it looks for an index of the given name first and then asks
            // IndexNameByProperty.
            const std::u16string constraintName =
                constraint.GetNameStr().empty() ? indexName : constraint.GetNameStr();
            table->AddIndex(indexName, idNull, constraint.FPrimaryKey, segments, constraintName);
            // From here on the field proxies are gone. The primary key branch opens the table
            // again and works with the names alone.
            table.reset();
            if (constraint.FPrimaryKey) {
                try {
                    // As in CREATE INDEX, a column that cannot be made required means that the new
                    // index has to go again. The clean-up keeps its own errors to itself, and the
                    // one raised is the one that made the statement fail.
                    reopen().EnsureRequired(names);
                } catch (const EqxBaseException&) {
                    try {
                        TqxSqlServerTableProxy& again = reopen();
                        if (again.IndexExists(indexName))
                            again.DeleteIndex(indexName);
                    } catch (const EqxBaseException&) {
                    }
                    throw;
                }
            }
            return 0;
        }
        TqxSqlForeignKeyConstraint key;
        key.FTableName = constraint.GetForeignKeyTableStr();
        key.FName = constraint.GetNameStr();
        key.FUpdateAction = constraint.FUpdateAction;
        key.FDeleteAction = constraint.FDeleteAction;
        for (TqxSqlServerFieldProxy* field : fieldProxies)
            key.AddColumn(field->Descriptor()->Number(), field->Descriptor()->Type());
        std::vector<std::u16string> foreignNames;
        for (const TqxSqlColumn* each : constraint.ForeignColumnList)
            foreignNames.push_back(ddlRunTrim(each->GetColumnNameStr()));
        std::vector<std::u16string> columns = foreignNames;
        // The table is passed for the detail side, which CREATE TABLE cannot do. The list is a
        // copy, so foreignNames is unchanged when its names are added to the key afterwards.
        key.FIndexName = target.IndexNameFromColumnList(
            key.FTableName, tableName, columns, foreignNames.empty() ? int32_t(names.size()) : 0,
            table.get(), key, names, location);
        for (const std::u16string& name : foreignNames)
            key.AddForeignColumnName(name);
        table->AddForeignKeyConstraint(key, *table);
        return 0;
    }
    case saDropConstraint: {
        const std::u16string name = GetConstraintToDropStr();
        if (name.empty())
            throw EqxInternalSQLException("Name of constraint to drop cannot be blank");
        // CHECK constraints are looked for first, so a CHECK wins over an index or key of the same
        // name. When one is dropped the statement is done.
        if (table->DropCheckConstraintByName(name))
            return 0;
        TqxSqlServerTableProxy& open = reopen();
        // The user may give the name of the index itself or the constraint name kept with it. All
        // tests below go by the index name, since its prefix tells what kind of constraint it is.
        std::u16string indexName =
            open.IndexExists(name) ? name : open.IndexNameByProperty(name, FCheckExists);
        if (indexName.empty())
            return 0;
        std::u16string referring;
        // A unique or primary key on which a foreign key of another table relies is kept, by the
        // same test and message as in DROP INDEX.
        if (indexName.find(u"$SQL$UNIQUE$INDEX#") != std::u16string::npos ||
            indexName.find(u"$SQL$PRIMARYKEY$INDEX#") != std::u16string::npos) {
            if (open.IndexHasReferences(indexName, referring))
                throw EqxInternalSQLException(
                    "Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                    tableName, indexName, referring);
            open.DeleteIndex(indexName);
            return 0;
        }
        if (indexName.find(kDdlRunForeignDetailIndex) != std::u16string::npos) {
            const std::u16string master = ddlRunMasterOf(indexName);
            // Worked out once and used to the end of the branch: for a table that refers to itself
            // both sides of the constraint lie in this table, so no other one is looked for.
            const bool self = qxSqlCompareNamesIC(master, tableName) == 0;
            // A master that is gone under that name (renamed by an older
            // version, which carried no reference along) keeps nothing of
            // this constraint: the detail side alone is removed.
            const bool masterGone = !self && !target.TableExists(master, u"");
            if (!self && !masterGone) {
                // A trial open. It makes sure that the master can be had before the detail side is
                // removed, so a master in use refuses the statement while both sides are still
                // whole. The proxy is released at the end of the block and the master opened again
                // later.
                TqxDdlRunTable probe = ddlRunOpenExclusive(*this, target, master);
                if (!probe)
                    RaiseUnableToOpenTable(master, location);
            }
            // First the detail side on this table, with the index name as third argument, then the
            // index if the removal has left it, then the master side.
            open.RemoveConstraint(master, u"", indexName);
            TqxSqlServerTableProxy& again = reopen();
            if (again.IndexExists(indexName))
                again.DeleteIndex(indexName);
            // Released before the master side is dealt with. When the table refers to itself, the
            // master opened below is this same table.
            table.reset();
            if (masterGone) {
                // The master side is found by what it names: this table
                // through the index just dropped.
                std::u16string renamed;
                // The index name leads back to the master, whatever it is called now. If no table
                // answers to it there is nothing left to remove, and the statement ends as done.
                if (target.AnyTableReferencesThrough(tableName, indexName, renamed)) {
                    TqxDdlRunTable masterTable = ddlRunOpenExclusive(*this, target, renamed);
                    if (!masterTable)
                        RaiseUnableToOpenTable(renamed, location);
                    masterTable->RemoveConstraint(tableName, indexName, u"");
                }
                return 0;
            }
            TqxDdlRunTable masterTable =
                ddlRunOpenExclusive(*this, target, self ? tableName : master);
            if (!masterTable)
                RaiseUnableToOpenTable(self ? tableName : master, location);
            masterTable->RemoveConstraint(tableName, indexName, u"");
            return 0;
        }
        // Reached for an index that carries none of the three prefixes. It is dropped like a plain
        // index, unless it is not there or a foreign key of another table relies on it.
        if (!open.IndexExists(indexName)) {
            if (FCheckExists)
                return 0;
            throw EqxInternalSQLException("Invalid DROP CONSTRAINT statement");
        }
        if (open.IndexHasReferences(indexName, referring))
            throw EqxInternalSQLException(
                "Index \"%s\".\"%s\" cannot be dropped. It is being referenced from table \"%s\"",
                tableName, indexName, referring);
        open.DeleteIndex(indexName);
        return 0;
    }
    case saSetColumnDescription:
        ddlRunRaiseCode(table->SetColumnDescription(column, GetColumnDescriptionStr()));
        return 0;
    case saSetTableDescription:
        ddlRunRaiseCode(table->SetDescription(GetTableDescriptionStr()));
        return 0;
    case saRenameTable: {
        // The references of a foreign key, on both sides, name the other
        // table, and the detail's index carries the master's name: a renamed
        // table would leave them naming a table that is gone. A rename is
        // therefore refused while a foreign key names the table, whatever the
        // qualifier; dropping the constraint first lets it go ahead.
        std::u16string keyOther;
        bool keyDetail = false;
        // Has to be asked while the table is open, yet the answer is acted on later, after the
        // qualifier's own checks. keyDetail tells the direction: true when this table is the one
        // that refers to keyOther.
        const bool hasKey = table->FirstForeignKey(keyOther, keyDetail);
        // The rename below goes to the server by name, so this statement's exclusive hold must be
        // given up first.
        table.reset();
        // These checks come before the foreign key tests, so with aqRestrict a trigger, function,
        // procedure or view is named first when both stand in the way.
        if (AccessQualifier == aqRestrict) {
            if (TqxSqlServerPSMDictionary* dictionary = ddlRunDictionary(target)) {
                TqxSqlPSMDictionaryLock lock(*dictionary);
                std::u16string name;
                // Stays null when no search finds anything. The four are tried in turn and the
                // first hit sets the word and the name for the one message below.
                const char* kind = nullptr;
                if (dictionary->AnyTriggerRefersTo(tableName, name))
                    kind = "trigger";
                else if (dictionary->AnyFunctionRefersTo(tableName, name))
                    kind = "user-defined function";
                else if (dictionary->AnyProcedureRefersTo(tableName, name))
                    kind = "stored procedure";
                else if (dictionary->AnyViewRefersTo(tableName, name))
                    kind = "view";
                if (kind)
                    throw EqxInternalSQLException(
                        (std::string("The table \"%s\" cannot be renamed. It is referred to from "
                                     "the ") +
                         kind + " \"%s\"")
                            .c_str(),
                        tableName, name);
            }
            std::u16string other;
            if (target.AnyTableRefersTo(tableName, other))
                throw EqxInternalSQLException(
                    "The table \"%s\" cannot be renamed. It is referred to from the table \"%s\"",
                    tableName, other);
        }
        // Two texts for one refusal, so that the user learns on which table the constraint has to
        // be dropped: this one when it is the detail, the other when it is the master.
        if (hasKey && keyDetail)
            throw EqxInternalSQLException(
                "The table \"%s\" cannot be renamed. It refers to the table \"%s\" through a "
                "foreign key",
                tableName, keyOther);
        if (hasKey)
            throw EqxInternalSQLException(
                "The table \"%s\" cannot be renamed. It is referred to from the table \"%s\"",
                tableName, keyOther);
        return int32_t(target.ServerDatabase()->TableRename(tableName, GetNewNameStr(), u""));
    }
    }
    return 0;
}
