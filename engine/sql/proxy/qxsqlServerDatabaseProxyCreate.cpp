// CreateTable: the data dictionary of a table a statement creates, and the
// build of the table (or the temporary result set of a "#" name).
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/ll/values/qxllFormat.h"
#include "engine/ll/text/qxllLocales.h"
#include "engine/ll/threads/qxllTimeout.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDefaultValue.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/descriptors/qxsdStorageDescriptors.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/ll/containers/qxllStringList.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

namespace {

// Whether a DEFAULT literal's kind suits the field type.
bool qxsdpcDefaultSuits(TqxFieldType aType, const TqxVariant& aValue) {
    // The type of the literal alone decides, not its value; CreateTable has already passed over
    // null and empty defaults before it calls this.
    const TqxVarType kind = aValue.VarType();
    switch (aType) {
    // Kinds are matched without conversion: a boolean field takes a Boolean literal but not the
    // number 1, and a date field does not take a date written as a string.
    case qxtBoolean:
        return kind == TqxVarType::Boolean;
    case qxtChar:
    case qxtWideChar:
    case qxtBlobMemo:
    case qxtShortString:
    case qxtNullString:
    case qxtWideString:
        return kind == TqxVarType::UString || kind == TqxVarType::AnsiString;
    case qxtDate:
    case qxtTime:
    case qxtDateTime:
        return kind == TqxVarType::Date;
    default:
        break;
    }
    // Relies on the order of the field type enumeration: a type placed between qxtByte and
    // qxtCurrency counts as numeric here. The two BCD types are named apart from that range. An
    // integer field with the string "x" reaches the inner switch, matches none of the numeric
    // kinds and gives false.
    if ((aType >= qxtByte && aType <= qxtCurrency) || aType == qxtBCD || aType == qxtFmtBCD) {
        switch (kind) {
        case TqxVarType::SmallInt:
        case TqxVarType::Integer:
        case TqxVarType::Single:
        case TqxVarType::Double:
        case TqxVarType::Currency:
        case TqxVarType::ShortInt:
        case TqxVarType::Byte:
        case TqxVarType::Word:
        case TqxVarType::LongWord:
        case TqxVarType::Int64:
        case TqxVarType::UInt64:
            return true;
        default:
            return false;
        }
    }
    // Field types named neither in the switch nor in the numeric test accept a literal of any
    // kind.
    return true;
}

} // namespace

// Fills a local dictionary in steps: file sizes, record engine, locale, fields, indices, CHECKs,
// foreign keys. The fields must come before the indices and keys, which address columns by their
// position in aFieldDef. An error in these steps leaves no new table, because TableBuild and
// CreateTempTable run after them. For a permanent table the master sides of the foreign keys are
// then written one by one, and undone if a later one fails. Failures reach the caller as
// exceptions; there is no return code.
void TqxSqlServerDatabaseProxy::CreateTable(
    TqxObject*, std::u16string_view aTableName, const TqxSqlFieldDefList& aFieldDef,
    const std::vector<int32_t>& aIndexes, TqxBlockSize aBlockSize, TqxGrowSize aInitialSize,
    TqxGrowSize aGrowSize, std::u16string_view aDescription, std::u16string_view aStorageEngine,
    std::u16string_view aEncryptionEngine, std::u16string_view,
    const std::vector<TqxSqlForeignKeyConstraint*>& aForeignKeyConstraints,
    uint32_t aDefaultLocale, uint32_t aDefaultCodepage, std::u16string_view aTableKey,
    const std::vector<std::u16string>& aCheckConstraints,
    const std::vector<std::u16string>& aConstraintNames, TqxTableScope aTableScope,
    bool aIgnoreSymbols, bool aIgnoreNonSpace, bool aIgnoreWidth, bool aIgnoreKanaType,
    bool aUseStringSort) {
    // Comes first, so an empty name is reported as such even when the fields or indices are also
    // invalid.
    if (aTableName.empty())
        throw EqxInternalSQLException(qxeInvalidTableName);
    // Either the form of the name or the scope is enough to make the table temporary, so a "#"
    // name passed with tsPersistent still ends in CreateTempTable.
    const bool temporary = qxSqlIsSingleHashName(aTableName) || aTableScope == tsTempUnnamed;
    // A foreign key to the new table itself is added by CREATE TABLE once
    // the table exists.
    for (const TqxSqlForeignKeyConstraint* key : aForeignKeyConstraints)
        if (qxSqlCompareNamesIC(key->FTableName, aTableName) == 0)
            throw EqxInternalSQLException("Assertion failure");

    // Local to this call: whatever is thrown while it is being filled just discards it.
    TqxDataDictionary dictionary;
    TqxFileDescriptor* file = dictionary.FilesDescriptor()->File(0);
    file->SetBlockSize(aBlockSize);
    file->SetInitialSize(aInitialSize);
    file->SetGrowSize(aGrowSize);
    file->SetDescription(aDescription);
    // The engine name is compared without regard to ASCII letter case. Any other name, an empty
    // one included, has no effect here, and the dictionary keeps the record descriptor it was
    // created with.
    if (qxSameTextAscii(aStorageEngine, u"Variable")) {
        auto* record = static_cast<TqxHeapRecordDescriptor*>(
            dictionary.AddRecordDescriptor(&TqxHeapRecordDescriptor::StaticClass()));
        record->SetRecordEngine(u"Variable");
        record->AddRecordCompressionDescriptor(nullptr);
    }
    dictionary.SetEncryptionEngine(aEncryptionEngine);

    // The table's locale.
    const bool anyFlag =
        aIgnoreSymbols || aIgnoreNonSpace || aIgnoreWidth || aIgnoreKanaType || aUseStringSort;
    // Locale 0 and locale 2048 both count as "none given". So 2048 with code page 0 and no flags
    // adds no descriptor, while 2048 with code page 1250 adds one that carries both values.
    if ((aDefaultLocale != 0 && aDefaultLocale != 2048) || aDefaultCodepage != 0 || anyFlag) {
        if (aDefaultLocale != 0 && aDefaultLocale != 2048 && !qxIsKnownLocale(aDefaultLocale))
            throw EqxInternalSQLException("Invalid locale id:%d", int32_t(aDefaultLocale));
        // Must stay ahead of the narrowing to 16 bits below: 77777 is refused here, whereas the
        // cast alone would turn it into 12241.
        if (aDefaultCodepage != 0 && !qxIsKnownCodePage(aDefaultCodepage))
            throw EqxInternalSQLException("Invalid code page id:%d", int32_t(aDefaultCodepage));
        TqxLocaleDescriptor* locale = dictionary.AddLocaleDescriptor();
        locale->SetLocale(aDefaultLocale);
        locale->SetOverrideStorageCodePage(uint16_t(aDefaultCodepage));
        // The flags are independent bits, so several options can be set together; with none set
        // the value is 0.
        locale->SetFlags((aIgnoreKanaType ? qxLocaleIgnoreKanaType : 0) |
                         (aIgnoreNonSpace ? qxLocaleIgnoreNonSpace : 0) |
                         (aIgnoreSymbols ? qxLocaleIgnoreSymbols : 0) |
                         (aIgnoreWidth ? qxLocaleIgnoreWidth : 0) |
                         (aUseStringSort ? qxLocaleStringSort : 0));
    }

    // The fields.
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    // Fields are added in list order, so the position of a definition is also its field number.
    // The column numbers in aIndexes and in the foreign keys depend on this.
    for (int32_t i = 0; i < aFieldDef.GetCount(); ++i) {
        const TqxSqlFieldDefProxyRec& def = *aFieldDef.GetField(i);
        TqxFieldDescriptor* field = fields.AddField(def.fdName, def.fdDescription, def.fdType,
                                                    def.fdUnits, def.fdDecimals, def.fdRequired);
        // The contents are assigned into a descriptor that belongs to the new field, so the one in
        // the definition list is not shared with the dictionary.
        if (def.fdLocaleDesc)
            field->AddLocaleDescriptor()->Assign(*def.fdLocaleDesc);
        if (def.fdInternalField)
            field->SetNoClientAccess(true);
        switch (def.fdDefaultType) {
        case dtLiteral:
            // DEFAULT NULL is treated like no DEFAULT at all: the field gets no default
            // descriptor, and the type check below is not reached.
            if (def.fdDefaultValue.IsNull() || def.fdDefaultValue.IsEmpty())
                break;
            // Checked before the descriptor is added, so that a mismatch is reported with the
            // field's name while the statement is still being prepared.
            if (!qxsdpcDefaultSuits(def.fdType, def.fdDefaultValue))
                throw EqxInternalSQLException("Type mismatch in DEFAULT expression for field \"%s\"",
                                              def.fdName);
            static_cast<TqxConstDefaultValueDescriptor*>(
                field->AddDefaultValue(&TqxConstDefaultValueDescriptor::StaticClass()))
                ->SetDefaultValue(def.fdDefaultValue);
            break;
        case dtEmpty:
            field->AddDefaultValue(&TqxEmptyDefaultValueDescriptor::StaticClass());
            break;
        // The three kinds share one descriptor class, and which of them was asked for is not
        // recorded in the descriptor here.
        case dtDate:
        case dtTime:
        case dtDateTime:
            field->AddDefaultValue(&TqxCurrentDateTimeDefaultValueDescriptor::StaticClass());
            break;
        case dtNewGuid:
            field->AddDefaultValue(&TqxAutoGuidDefaultValueDescriptor::StaticClass());
            break;
        case dtCurrentUser:
            field->AddDefaultValue(&TqxCurrentUserDefaultValueDescriptor::StaticClass());
            break;
        // Kinds not listed above, dtNull among them, leave the field without a default.
        default:
            break;
        }
        // Start 1 with step 1 needs no descriptor of its own. If either differs, both are written:
        // start 10 with step 1 stores 10 and 1.
        if (def.fdType == qxtAutoInc && (def.fdIncStart != 1 || def.fdIncStep != 1)) {
            auto* autoInc = static_cast<TqxAdvAutoIncDescriptor*>(
                dictionary.AddAutoIncDescriptor(&TqxAdvAutoIncDescriptor::StaticClass()));
            autoInc->SetInitialValue(TqxAutoIncStepRange(def.fdIncStart));
            autoInc->SetStep(TqxAutoIncStepRange(def.fdIncStep));
        }
    }

    // The indices: uniqueness code, primary-key flag, constraint-name
    // position, then (column, descending) pairs ending with -1.
    TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    // No default index until a primary key sets one further down; a table without a primary key
    // keeps -1.
    indices->SetDefaultIndex(-1);
    int32_t primaryCount = 0, plainCount = 0, uniqueCount = 0;
    size_t at = 0;
    // A group needs its three leading numbers to be read at all. For {2, 1, -1, 0, 0, -1} the code
    // is 2, primary is true and no name is given; column 0 ascending follows, the -1 at position 5
    // closes the group, and reading goes on at 6.
    while (at + 3 <= aIndexes.size()) {
        const int32_t code = aIndexes[at];
        const bool primary = aIndexes[at + 1] != 0;
        const int32_t namePosition = aIndexes[at + 2];
        at += 3;
        // Code 0 gives idNone and 1 gives idAll, the plain index. Any other value, such as the 2
        // used for primary and unique keys, gives idNull.
        const TqxIndexDups dups = code == 0 ? idNone : code == 1 ? idAll : idNull;
        std::u16string name;
        // Primary, plain and unique keys are numbered by separate counters, each from 0. A primary
        // key followed by two unique keys gives PRIMARYKEY$INDEX#0, UNIQUE$INDEX#0 and
        // UNIQUE$INDEX#1.
        if (primary)
            name = u"$SQL$PRIMARYKEY$INDEX#" + qxIntToStr(primaryCount++);
        else if (dups == idAll)
            name = u"$SQL$INDEX#" + qxIntToStr(plainCount++);
        else
            name = u"$SQL$UNIQUE$INDEX#" + qxIntToStr(uniqueCount++);
        // The position refers to aConstraintNames; -1 or a position past its end means that no
        // name was given. The test for a negative value has to come before the cast to size_t.
        std::u16string constraint =
            namePosition >= 0 && size_t(namePosition) < aConstraintNames.size()
                ? aConstraintNames[size_t(namePosition)]
                : std::u16string();
        // Primary and unique keys without a name take the index name as constraint name. A plain
        // index is not a constraint and stays without one.
        if (constraint.empty() && (primary || dups != idAll))
            constraint = name;
        TqxIndexDescriptor* index = indices->AddIndex(name, 0, dups, u"SQL generated key",
                                                      &TqxCompKeyDescriptor::StaticClass());
        if (!constraint.empty())
            index->SetConstraintName(constraint);
        auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        // The end mark is looked for at column positions only. The number after a column is its
        // descending flag, and both are consumed together, which keeps the reading in step.
        while (at < aIndexes.size() && aIndexes[at] != -1) {
            const int32_t column = aIndexes[at];
            const bool descending = at + 1 < aIndexes.size() && aIndexes[at + 1] != 0;
            at += 2;
            // Guards the lookup below against a column number outside the fields just added.
            if (column < 0 || column >= fields.FieldCount())
                throw EqxInternalSQLException("Assertion failure");
            TqxFieldDescriptor* field = fields.Field(column);
            // Large object columns cannot be ordered, so they are refused as key parts. The
            // foreign key columns further down get the same test.
            if (qxSqlIsBlobType(field->Type()))
                throw EqxSqlTableProxyException(
                    "Columns of large object type are not allowed in contexts where ordering is "
                    "required: %s.",
                    field->Name());
            TqxKeyFieldDescriptor* keyField = key->Add(column);
            keyField->SetAscending(!descending);
            // Set for ascending and descending columns alike.
            keyField->SetNullBehaviour(nbTop);
        }
        ++at; // the -1
        // The index just added is the last one, so its position is the count less one. The
        // dictionary already holds an index before the first AddIndex, which puts a primary key
        // that comes first at position 1.
        if (primary)
            indices->SetDefaultIndex(indices->IndexCount() - 1);
    }

    // CHECK constraints: "name@expression", an empty name numbered.
    for (size_t r = 0; r < aCheckConstraints.size(); ++r) {
        // The split is at the first "@", so any further "@" stays in the expression. A text
        // without "@" is taken whole as the expression.
        const std::u16string& text = aCheckConstraints[r];
        const size_t split = text.find(u'@');
        std::u16string name = split == std::u16string::npos ? std::u16string() : text.substr(0, split);
        const std::u16string expression =
            split == std::u16string::npos ? text : text.substr(split + 1);
        // The number is the position in the list, not a count of the unnamed ones: in {"ok@Id >
        // 0", "@Kod <> ''"} the second becomes $SQL$DEFAULTCHECK1, and number 0 is not used.
        if (name.empty())
            name = u"$SQL$DEFAULTCHECK" + qxIntToStr(int32_t(r));
        auto* check = static_cast<TqxSqlCheckValidationDescriptor*>(
            fields.EnsureValidations()->AddValidation(
                name, &TqxSqlCheckValidationDescriptor::StaticClass()));
        check->SetConstraint(expression);
        check->SetErrorMessage(u"CHECK CONSTRAINT \"" + expression + u"\" failed");
    }

    // Foreign keys: the detail references and their indices here; each
    // master side is tried on a copy of the master first, so that a master
    // that cannot take it stops the statement before anything is built.
    std::vector<std::u16string> detailIndices;
    std::vector<std::vector<std::u16string>> masterColumns;
    for (size_t k = 0; k < aForeignKeyConstraints.size(); ++k) {
        const TqxSqlForeignKeyConstraint& key = *aForeignKeyConstraints[k];
        qxSqlAddDetailReference(dictionary, aTableName, key.FTableName, key.FIndexName,
                                key.FColumns);
        // The position k keeps the names apart when two keys refer to the same master table.
        const std::u16string indexName = u"$SQL$FOREIGNKEY$DETAIL$INDEX#" +
                                          qxIntToStr(int32_t(k)) + u"$" + key.FTableName;
        // Duplicates are allowed, since many detail rows may refer to the same master row.
        TqxIndexDescriptor* index = indices->AddIndex(indexName, 0, idAll, u"SQL generated key",
                                                      &TqxCompKeyDescriptor::StaticClass());
        index->SetConstraintName(key.FName.empty() ? indexName : key.FName);
        auto* keyDescriptor = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        // Starts with the master columns the statement named. If it named none, the loop below
        // fills in the detail column names: columns 0 and 2 of a table (Id, Kod, Nazwa) give {Id,
        // Nazwa}. The explicit flag passed to the master side tells the two cases apart.
        std::vector<std::u16string> columns = key.FForeignColumns;
        for (const int32_t column : key.FColumns) {
            if (column < 0 || column >= fields.FieldCount())
                throw EqxInternalSQLException("Assertion failure");
            TqxFieldDescriptor* field = fields.Field(column);
            if (qxSqlIsBlobType(field->Type()))
                throw EqxSqlTableProxyException(
                    "Columns of large object type are not allowed in contexts where ordering is "
                    "required: %s.",
                    field->Name());
            keyDescriptor->Add(column);
            if (key.FForeignColumns.empty())
                columns.push_back(field->Name());
        }
        std::unique_ptr<TqxSqlServerTableProxy> master(
            TableByName(this, u"", key.FTableName, u"", somWriteExclusive, false, u""));
        if (!master)
            throw EqxInternalSQLException("Table \"%s\" could not be opened", key.FTableName);
        TqxDataDictionary scratch;
        // The trial constraint goes into this copy, which is dropped at the end of the pass; the
        // real master side is written after the table has been built.
        scratch.Assign(*master->GetCursor()->_Dictionary());
        master->AddMasterConstraint2(aTableName, indexName, columns, !key.FForeignColumns.empty(),
                                     key.FUpdateAction, key.FDeleteAction, scratch);
        master->FOwner = nullptr;
        // Both lists grow by one entry per key, so entry k belongs to foreign key k. The later
        // loop and its rollback depend on this.
        detailIndices.push_back(indexName);
        masterColumns.push_back(std::move(columns));
    }

    // Whether the temporary name is free is tested inside CreateTempTable, so errors in the
    // definition are reported before a name that is already taken.
    if (temporary) {
        CreateTempTable(aTableName, dictionary);
        return;
    }
    // Its failure is raised ahead of the try block on purpose: the rollback there deletes
    // aTableName, which must not happen when this call did not build that table.
    const uint32_t code =
        fServerDatabase->TableBuild(false, aTableName, aTableKey, dictionary, aTableScope, true);
    if (code != 0)
        throw EqxSqlDatabaseProxyException(code);

    // The master sides, once the detail table stands; one that fails takes
    // the earlier ones and the new table back with it.
    size_t done = 0;
    // The count goes up after a master side has been written in full. With three keys and a
    // failure in the second, done is 1, so the rollback removes the constraint of key 0 alone.
    try {
        for (; done < aForeignKeyConstraints.size(); ++done) {
            const TqxSqlForeignKeyConstraint& key = *aForeignKeyConstraints[done];
            std::unique_ptr<TqxSqlServerTableProxy> master(
                TableByName(this, u"", key.FTableName, u"", somWriteExclusive, false, u""));
            if (!master)
                throw EqxInternalSQLException("Table \"%s\" could not be opened", key.FTableName);
            // Cleared before the calls that can throw, so the table no longer has an owner
            // whichever way the unique_ptr comes to delete it.
            master->FOwner = nullptr;
            qxSqlProbeMasterSide(key.FTableName);
            master->AddMasterConstraint(aTableName, detailIndices[done], masterColumns[done],
                                        !key.FForeignColumns.empty(), key.FUpdateAction,
                                        key.FDeleteAction);
        }
    } catch (const EqxBaseException&) {
        for (size_t k = 0; k < done; ++k) {
            // An error while undoing one key is swallowed, so that the remaining keys are still
            // tried and the caller gets the first error instead of this one.
            try {
                std::unique_ptr<TqxSqlServerTableProxy> master(
                    TableByName(this, u"", aForeignKeyConstraints[k]->FTableName, u"",
                                somWriteExclusive, false, u""));
                if (master) {
                    master->FOwner = nullptr;
                    master->RemoveConstraint(aTableName, detailIndices[k], u"");
                }
            } catch (const EqxBaseException&) {
            }
        }
        // The new table goes last, after the constraints on the masters that name it.
        fServerDatabase->TableDelete(aTableName, aTableKey);
        // Rethrows the exception that started the rollback; those caught inside the loop are
        // finished by now.
        throw;
    }
}

// Finds the index of aTableName that a foreign key in aRefTableName can point at, and returns its
// name. Given columns, it looks for a unique index over exactly these columns in the same order.
// Given an empty list, it takes the default index and writes that index's column names back to
// aColumnList. If nothing fits it throws, so the caller need not test for an empty result.
std::u16string TqxSqlServerDatabaseProxy::IndexNameFromColumnList(
    std::u16string_view aTableName, std::u16string_view aRefTableName,
    std::vector<std::u16string>& aColumnList, int32_t aColumnCount,
    TqxSqlServerTableProxy* aRefTable, const TqxSqlForeignKeyConstraint& aFC,
    const std::vector<std::u16string>& aSrcCols, std::u16string_view aPosition) {
    std::unique_ptr<TqxSqlServerTableProxy> opened;
    TqxSqlServerTableProxy* table = aRefTable;
    // The table passed in is used only when a table refers to itself; for two different names
    // aRefTable is ignored and aTableName is opened here.
    if (qxSqlCompareNamesIC(aTableName, aRefTableName) != 0 || table == nullptr) {
        opened.reset(TableByName(this, u"", aTableName, u"", somWriteExclusive, false, u""));
        if (!opened)
            throw EqxInternalSQLException("Table \"%s\" could not be opened",
                                          std::u16string(aTableName) + std::u16string(aPosition));
        opened->FOwner = nullptr;
        table = opened.get();
    }
    // The parameter is a position in the key and hides the function's text parameter of the same
    // name. A position without a recorded type counts as qxtInt32.
    auto typeAt = [&](size_t aPosition) {
        return aPosition < aFC.FColumnTypes.size() ? aFC.FColumnTypes[aPosition] : qxtInt32;
    };
    // GetIndexProperties also delivers the constraint name, which neither search needs, so it is
    // dropped here.
    const auto properties = [&](int32_t aIndex, TqxIndexDups& aDups, bool& aFiltered,
                                int32_t& aCount, TqxSqlIndexSegmentInfoArray& aSegments) {
        std::u16string constraint;
        table->GetIndexProperties(table->IndexName(aIndex), aDups, aFiltered, aCount, aSegments,
                                  constraint);
    };
    if (!aColumnList.empty()) {
        // Checked ahead of the search, so that a misspelt column gets its own message and not the
        // one about a missing unique key.
        for (const std::u16string& name : aColumnList)
            if (table->FieldByNameEx(name) == nullptr)
                throw EqxInternalSQLException(
                    "Error: Table \"%s\" does not contain a column named \"%s\"",
                    std::u16string(aTableName), name);
        for (int32_t i = 0; i < table->GetIndexCount(); ++i) {
            TqxIndexDups dups;
            bool filtered = false;
            int32_t count = 0;
            TqxSqlIndexSegmentInfoArray segments;
            properties(i, dups, filtered, count, segments);
            // Both unique kinds will do here, but not a filtered index, which need not cover every
            // row. The column count must match exactly: an index on (A, B) does not serve a
            // reference to (A).
            if ((dups != idNone && dups != idNull) || filtered ||
                count != int32_t(aColumnList.size()) || segments.size() != aColumnList.size())
                continue;
            bool matches = true;
            // Order counts: for the list (A, B) an index on (B, A) fails at the first segment. An
            // incompatible type only rules out this index, and the search goes on.
            for (size_t s = 0; matches && s < segments.size(); ++s) {
                const TqxSqlServerFieldProxy* field = table->FieldNC(segments[s].FieldNo);
                matches = qxSqlCompareNamesIC(field->Descriptor()->Name(), aColumnList[s]) == 0 &&
                          qxSqlFieldTypesCompatible(field->Descriptor()->Type(), typeAt(s));
            }
            if (matches)
                return table->IndexName(i);
        }
        std::u16string columns;
        for (const std::u16string& name : aSrcCols)
            columns += (columns.empty() ? u"" : u", ") + name;
        throw EqxInternalSQLException(
            "Table \"%s\" does not have a unique key, which matches the constraint column list. "
            "Referring table:%s. Column(s):%s. Constraint name:%s",
            std::u16string(aTableName), std::u16string(aRefTableName), columns, aFC.FName);
    }
    const std::u16string defaultIndex = table->DefaultIndex();
    for (int32_t i = 0; i < table->GetIndexCount(); ++i) {
        TqxIndexDups dups;
        bool filtered = false;
        int32_t count = 0;
        TqxSqlIndexSegmentInfoArray segments;
        properties(i, dups, filtered, count, segments);
        // Stricter than the search above: the index must be the default one and have idNull. The
        // number of referring columns stands in for the missing column list.
        if (dups != idNull || filtered || count != aColumnCount ||
            qxSqlCompareNamesIC(table->IndexName(i), defaultIndex) != 0)
            continue;
        for (size_t s = 0; s < segments.size(); ++s) {
            const TqxFieldDescriptor& field = *table->FieldNC(segments[s].FieldNo)->Descriptor();
            // Throws instead of trying the next index, because no index but the default one can
            // qualify.
            if (!qxSqlFieldTypesCompatible(field.Type(), typeAt(s)))
                throw EqxInternalSQLException(
                    "Type mismatch on foreign reference key. Column:\"%s\" (Column type: %s - "
                    "referring type: %s)",
                    field.Name(), qxSqlTypeName(field.Type(), field.Decimals(), field.Units()),
                    qxSqlTypeName(typeAt(s), 0, 0));
        }
        // Hands the columns found back to the caller, in key order, in place of the empty list.
        aColumnList.clear();
        for (const TqxSqlIndexSegmentInfo& segment : segments)
            aColumnList.push_back(table->FieldNC(segment.FieldNo)->Descriptor()->Name());
        return table->IndexName(i);
    }
    throw EqxInternalSQLException(
        "Error: Table %s does not have a primary key, which matches the requested implicit "
        "foreign key reference. Referring table:%s. Constraint name:%s",
        std::u16string(aTableName), std::u16string(aRefTableName), aFC.FName);
}

namespace {

// Shared loop behind the three questions below: opens the tables of the database one after
// another, read-only, and stops at the first for which aAsk returns true. aRefTableName is written
// only on such a hit and otherwise keeps its old value.
template <class Ask>
bool anyTable(TqxSqlServerDatabaseProxy& aProxy, std::u16string_view aTableName,
              std::u16string& aRefTableName, Ask&& aAsk) {
    TStringList names;
    if (const uint32_t code = aProxy.ServerDatabase()->TableGetList(names))
        throw EqxSqlDatabaseProxyException(code);
    for (int32_t i = 0; i < names.Count(); ++i) {
        const std::u16string& name = names.Strings(i);
        // Names containing $SQL$ are passed over, and so is the table asked about, so a table that
        // refers to itself does not count as referred to.
        if (name.find(u"$SQL$") != std::u16string::npos ||
            qxSqlCompareNamesIC(name, aTableName) == 0)
            continue;
        std::unique_ptr<TqxSqlServerTableProxy> table(
            aProxy.TableByName(nullptr, u"", name, u"", somReadOnly, true, u""));
        if (table && aAsk(*table)) {
            aRefTableName = name;
            return true;
        }
    }
    return false;
}

} // namespace

// The result says that at least one other table refers to it; aRefTableName names the first one
// met, not the full set.
bool TqxSqlServerDatabaseProxy::AnyTableRefersTo(std::u16string_view aTableName,
                                                 std::u16string& aRefTableName) {
    return anyTable(*this, aTableName, aRefTableName,
                    [&](TqxSqlServerTableProxy& aTable) { return aTable.RefersTo(aTableName); });
}

// Narrower form: a table counts only if its reference involves the given column.
bool TqxSqlServerDatabaseProxy::AnyTableRefersTo(std::u16string_view aTableName,
                                                 std::u16string_view aColumnName,
                                                 std::u16string& aRefTableName) {
    return anyTable(*this, aTableName, aRefTableName, [&](TqxSqlServerTableProxy& aTable) {
        return aTable.RefersTo(aTableName, aColumnName);
    });
}

// Asks about one index of the table, where the two above ask about the table or a column.
bool TqxSqlServerDatabaseProxy::AnyTableReferencesThrough(std::u16string_view aTableName,
                                                          std::u16string_view aIndexName,
                                                          std::u16string& aRefTableName) {
    return anyTable(*this, aTableName, aRefTableName, [&](TqxSqlServerTableProxy& aTable) {
        return aTable.ReferencesThrough(aTableName, aIndexName);
    });
}

// Keeps the new result set in sdpTempTables, under the name as given, and does not go through
// TableBuild. Both name checks come before the result set is created, so a refusal leaves nothing
// to release.
void TqxSqlServerDatabaseProxy::CreateTempTable(std::u16string_view aTableName,
                                                TqxDataDictionary& aDictionary) {
    if (sdpTempTables.count(std::u16string(aTableName)))
        throw EqxSqlProxyException("Temporary table \"%s\" already exists",
                                   std::u16string(aTableName));
    if (qxSqlIsMetaTableName(aTableName))
        throw EqxSqlProxyException("\"%s\" is a reserved table name", std::u16string(aTableName));
    // The creation is given the time that remains, not a fresh timeout.
    TqxSqlAbstractCursor* cursor = fServerDatabase->sadCreateResultSet(aDictionary, TimeoutRemaining());
    if (!cursor)
        throw EqxInternalSQLException("Assertion failure");
    sdpTempTables.emplace(std::u16string(aTableName), cursor);
}
