// The table proxy's constraints: CHECK validations, the two sides of a
// foreign key, and the questions DROP and ALTER ask before removing what
// another table depends on.
//
// A foreign key lives in two dictionaries, each under "RefIntegrity": the
// detail (referring) table requires a record of the master through the
// master's unique index; the master carries its update and delete actions
// to the detail through the detail's index "$SQL$FOREIGNKEY$DETAIL$INDEX#"
// + n + "$" + master name. The detail side is made first; a master side
// that then fails takes the detail side back, so that no half of a key is
// left behind.
#include <memory>

#include "engine/ll/values/qxllFormat.h"
#include "engine/mappers/qxsdTableMapperDescriptor.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdDataDictionaryRefInt.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdValidation.h"
#include "engine/sql/front/qxSQLParse.h"
#include "engine/sql/front/qxSQLTok.h"
#include "engine/sql/front/qxSQLTokenList.h"
#include "engine/sql/front/qxsqlBlock.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

namespace {

constexpr std::u16string_view kDefaultCheckName = u"$SQL$DEFAULTCHECK";
constexpr std::u16string_view kDetailIndexPrefix = u"$SQL$FOREIGNKEY$DETAIL$INDEX#";

bool sameName(std::u16string_view a, std::u16string_view b) {
    return qxSqlCompareNamesIC(a, b) == 0;
}

// Without a colon, find gives npos and substr returns the whole name, so "orders" and
// "orders:items" both give "orders". The second test in addReference relies on this to see that
// two names share one dictionary.
std::u16string_view beforeColon(std::u16string_view aName) {
    return aName.substr(0, aName.find(u':'));
}

// Adds a reference from aOwnName to aTargetName to the dictionary: a clone
// of the cursor for the table itself, a relative target inside one
// dictionary, else a table target by name.
TqxReferenceDescriptor& addReference(TqxDataDictionary& aDictionary, std::u16string_view aOwnName,
                                     std::u16string_view aTargetName,
                                     std::u16string_view aTargetIndex) {
    // The descriptor is ensured rather than looked up, so that the first foreign key of a table
    // has somewhere to go. The reference returned at the end belongs to the dictionary; callers
    // add sources and actions to it in place.
    TqxRefIntegrityDescriptor& refInt = qxEnsureRefIntegrityDescriptor(aDictionary);
    TqxReferenceDescriptor* reference;
    const size_t colon = aTargetName.find(u':');
    // The own name is tested first because a name with a colon also shares its own prefix and
    // would otherwise become a relative target. From "orders:items", the target "orders:items"
    // becomes a clone, "orders:notes" a relative target named "notes", and "customers" a table
    // target with its full name.
    if (sameName(aOwnName, aTargetName)) {
        reference = refInt.AddReference(nullptr, &TqxCloneTargetCursorDescriptor::StaticClass());
    } else if (colon != std::u16string_view::npos &&
               sameName(beforeColon(aOwnName), beforeColon(aTargetName))) {
        reference = refInt.AddReference(nullptr, &TqxRelativeTargetCursorDescriptor::StaticClass());
        // The cast is sound because AddReference was given this very class for the target cursor;
        // class and cast have to change together. Only the part after the colon is stored, as the
        // dictionary itself supplies the rest.
        static_cast<TqxRelativeTargetCursorDescriptor*>(reference->TargetCursor())
            ->SetTableName(aTargetName.substr(colon + 1));
    } else {
        reference = refInt.AddReference(nullptr, &TqxTableTargetCursorDescriptor::StaticClass());
        static_cast<TqxTableTargetCursorDescriptor*>(reference->TargetCursor())
            ->SetTableName(aTargetName);
    }
    reference->SetTargetIndex(aTargetIndex);
    return *reference;
}

// Sources are added in the order of the key's columns. RemoveConstraint later compares source s
// with key field s of the local index, so the same order must be used for the sources and for the
// index.
void addSource(TqxReferenceDescriptor& aReference, int32_t aField) {
    auto* source = static_cast<TqxFieldSourceDescriptor*>(aReference.AddSource());
    source->SetFieldNumber(aField);
    source->SetSkipOnNull(true);
}

// Actions skip nulls just as the sources do, so a key column left null does not set off the check
// or the cascade.
void addAction(TqxReferenceDescriptor& aReference, const TqxClass& aClass) {
    aReference.AddAction(&aClass)->SetSkipOnNull(true);
}

// Any value besides cascade, set null and set default ends in the block action, so a clause that
// names no action still protects the detail records. deleteActionClass falls back in the same way.
const TqxClass& updateActionClass(TqxSqlReferenceAction aAction) {
    switch (aAction) {
    case raCascade: return TqxCascadeModifyActionDescriptor::StaticClass();
    case raSetNull: return TqxClearModifyActionDescriptor::StaticClass();
    case raSetDefault: return TqxSetDefaultModifyActionDescriptor::StaticClass();
    default: return TqxBlockModifyActionDescriptor::StaticClass();
    }
}

const TqxClass& deleteActionClass(TqxSqlReferenceAction aAction) {
    switch (aAction) {
    case raCascade: return TqxCascadeDeleteActionDescriptor::StaticClass();
    case raSetNull: return TqxClearDeleteActionDescriptor::StaticClass();
    case raSetDefault: return TqxSetDefaultDeleteActionDescriptor::StaticClass();
    default: return TqxBlockDeleteActionDescriptor::StaticClass();
    }
}

// The name a reference's target table goes by (its own table for a clone).
std::u16string targetTableName(const TqxReferenceDescriptor& aReference,
                               std::u16string_view aOwnName) {
    // The clone target is tested first: it stands for the table that owns the dictionary, so the
    // answer is the caller's aOwnName.
    if (dynamic_cast<const TqxCloneTargetCursorDescriptor*>(aReference.TargetCursor()))
        return std::u16string(aOwnName);
    if (auto* table =
            dynamic_cast<const TqxTableTargetCursorDescriptor*>(aReference.TargetCursor()))
        return table->TableName();
    // What is left, such as a relative target, has to work out its name, and that can raise an
    // exception. The empty name returned then equals no real table name, so the callers'
    // comparisons pass over the reference instead of failing.
    try {
        return aReference.TargetCursor()->ReferencedTableName();
    } catch (const EqxBaseException&) {
        return {};
    }
}

// Tells the two sides of a key apart. qxSqlAddDetailReference adds the target-required action,
// while AddMasterConstraint2 adds just an update and a delete action, so finding it marks the
// detail side.
bool hasTargetRequired(const TqxReferenceDescriptor& aReference) {
    for (int32_t i = 0; i < aReference.ActionCount(); ++i)
        if (dynamic_cast<const TqxTargetRequiredActionDescriptor*>(aReference.Action(i)))
            return true;
    return false;
}

// The CHECK validations of a dictionary, in order.
std::vector<TqxSqlCheckValidationDescriptor*> checksOf(TqxDataDictionary& aDictionary) {
    std::vector<TqxSqlCheckValidationDescriptor*> checks;
    // Validations of other classes are left out by the cast, and a dictionary without validations
    // gives an empty list. The pointers still belong to the dictionary and must not be used after
    // it changes or goes.
    if (TqxFieldsValidationsDescriptor* validations = aDictionary.FieldsDescriptor()->Validations())
        for (int32_t i = 0; i < validations->ValidationCount(); ++i)
            if (auto* check = dynamic_cast<TqxSqlCheckValidationDescriptor*>(validations->Validation(i)))
                checks.push_back(check);
    return checks;
}

// The CHECK expression as the WHERE of a query over "x", compiled; the
// answer of aAsk on its block.
template <class Ask>
bool askCheck(std::u16string_view aExpression, Ask&& aAsk) {
    // The parser takes whole statements, so a bare expression is wrapped first: price > 0 becomes
    // SELECT * FROM x WHERE price > 0; and is then parsed like any query. The name x is what
    // OwnCheckRefersTo asks for, so the two must stay the same.
    const std::u16string text = u"SELECT * FROM x WHERE " + std::u16string(aExpression) + u";";
    std::unique_ptr<TTokenList> tokens;
    TqxSQLTokenizer tokenizer;
    // A failed run may leave no token list at all, in which case the message falls back to a fixed
    // position.
    if (!tokenizer.Tokenize(text.data(), text.size(), false, tokens))
        throw EqxInternalSQLException(tokens ? qxSqlInvalidTokenText(*tokens)
                                             : std::u16string(u"Invalid token: error at line 1 pos 1"));
    TqxSQLParser parser(tokens.get());
    if (!parser.Parse())
        throw EqxInternalSQLException(
            qxSqlSyntaxErrorText(parser, TqxSqlSyntaxErrorForm::ExpectedOnly));
    // The block is taken out of the parser so that this function owns it. Being declared last, it
    // is destroyed before the parser and the tokens it was made from. A parse that yields no block
    // answers false without calling aAsk.
    parser.Compile();
    std::unique_ptr<TqxSqlBlock> block = std::move(parser.RootNode);
    return block && aAsk(*block);
}

// Null until a probe is set, and then qxSqlProbeMasterSide does nothing. AddForeignKeyConstraint
// calls it between opening the master and changing it, when the detail side is already stored.
TqxSqlMasterSideProbe gMasterSideProbe = nullptr;

} // namespace

// Replaces any earlier probe; passing null switches it off again.
void qxSqlSetMasterSideProbe(TqxSqlMasterSideProbe aProbe) {
    gMasterSideProbe = aProbe;
}

void qxSqlProbeMasterSide(std::u16string_view aMasterName) {
    if (gMasterSideProbe)
        gMasterSideProbe(aMasterName);
}

void qxSqlAddDetailReference(TqxDataDictionary& aDictionary, std::u16string_view aOwnName,
                             std::u16string_view aTargetName, std::u16string_view aTargetIndex,
                             const std::vector<int32_t>& aColumns) {
    // Makes the detail side in the dictionary it is given, without checking the columns or the
    // target index and without restructuring. The caller decides when the dictionary is applied.
    TqxReferenceDescriptor& reference =
        addReference(aDictionary, aOwnName, aTargetName, aTargetIndex);
    for (const int32_t column : aColumns)
        addSource(reference, column);
    addAction(reference, TqxTargetRequiredActionDescriptor::StaticClass());
}

// ---- CHECK -------------------------------------------------------------------------------------

void TqxSqlServerTableProxy::AddCheckConstraint(std::u16string_view aName,
                                                std::u16string_view aExpression) {
    // The work is done on the dictionary copy handed to the lambda, so an exception raised inside
    // it leaves the table's own dictionary untouched.
    RestructureOrRaise([&](TqxDataDictionary& aCopy) {
        TqxFieldsValidationsDescriptor& validations = *aCopy.FieldsDescriptor()->EnsureValidations();
        // An unnamed CHECK is "$SQL$DEFAULTCHECK"; the dictionary holds each
        // validation name once, so a later unnamed one takes the first free
        // "$SQL$DEFAULTCHECK" + n instead of failing as a duplicate.
        std::u16string name(aName);
        if (name.empty()) {
            name = kDefaultCheckName;
            // The number starts at 0, so three unnamed checks in a row end in CHECK, CHECK0 and
            // CHECK1. If the middle one is dropped, the next unnamed one takes CHECK0 again.
            for (int32_t n = 0; validations.GetValidationDescriptorFromName(name) >= 0; ++n)
                name = std::u16string(kDefaultCheckName) + qxIntToStr(n);
        }
        auto* check = static_cast<TqxSqlCheckValidationDescriptor*>(
            validations.AddValidation(name, &TqxSqlCheckValidationDescriptor::StaticClass()));
        // The expression is kept as text. RefersTo reads it back and compiles it each time it is
        // asked, so what is stored here must be able to stand after WHERE.
        check->SetConstraint(aExpression);
        check->SetErrorMessage(u"CHECK CONSTRAINT \"" + std::u16string(aExpression) + u"\" failed");
        return true;
    });
}

// The match is on the name alone. The result tells the caller whether something was removed, so a
// missing name is reported by false and not by an exception here.
bool TqxSqlServerTableProxy::DropCheckConstraintByName(std::u16string_view aName) {
    bool found = false;
    RestructureOrRaise([&](TqxDataDictionary& aCopy) {
        TqxFieldsValidationsDescriptor* validations = aCopy.FieldsDescriptor()->Validations();
        // Without validations the loop starts at -1 and does not run. It stops after one removal,
        // so the positions that shift afterwards are not read again.
        for (int32_t i = validations ? validations->ValidationCount() - 1 : -1; i >= 0; --i)
            if (sameName(validations->Validation(i)->Name(), aName)) {
                validations->RemoveValidation(i);
                found = true;
                break;
            }
        // False goes back to RestructureOrRaise when nothing matched, as the copy then holds no
        // change worth applying.
        return found;
    });
    return found;
}

// ---- Foreign keys ------------------------------------------------------------------------------

void TqxSqlServerTableProxy::AddMasterConstraint2(std::u16string_view aDetailTableName,
                                                  std::u16string_view aDetailIndexName,
                                                  const std::vector<std::u16string>& aFieldList,
                                                  bool aListHasMasterFields,
                                                  TqxSqlReferenceAction aUpdateAction,
                                                  TqxSqlReferenceAction aDeleteAction,
                                                  TqxDataDictionary& aDictionary) {
    // Settles which master columns the reference starts from. Columns written in the clause are
    // taken as they are; otherwise the detail's column names serve if the master has them all, and
    // failing that a matching unique index supplies them.
    std::vector<std::u16string> columns;
    bool allColumns = true;
    for (const std::u16string& name : aFieldList)
        allColumns = allColumns && aDictionary.GetFieldFromName(name) >= 0;
    if (aListHasMasterFields || allColumns) {
        columns = aFieldList;
    } else {
        // Example: the detail column custId has no namesake in the master, but the master has a
        // suitable index on id alone. The list has one name and the index one segment, so the
        // columns become id. The loop ends at the first index that fits, so index order decides
        // between several.
        for (int32_t i = 0; i < GetIndexCount() && columns.empty(); ++i) {
            TqxIndexDups dups;
            bool filtered = false;
            int32_t count = 0;
            TqxSqlIndexSegmentInfoArray segments;
            std::u16string constraint;
            GetIndexProperties(IndexName(i), dups, filtered, count, segments, constraint);
            // An index counts only if its duplicates setting is idNull, it has no filter, and it
            // has as many segments as the clause has columns. A filtered index leaves records out
            // and so cannot vouch for the whole table.
            if (dups != idNull || filtered || count != int32_t(aFieldList.size()))
                continue;
            for (const TqxSqlIndexSegmentInfo& segment : segments)
                columns.push_back(FieldNC(segment.FieldNo)->Descriptor()->Name());
        }
        if (columns.empty())
            throw EqxInternalSQLException("The master table in a references clause must have a "
                                          "unique or primary key that matches the referenced "
                                          "columns");
    }
    // Names become field numbers before addReference is called, so an unknown column raises its
    // error while the dictionary still has no half-built reference.
    std::vector<int32_t> numbers;
    for (const std::u16string& name : columns) {
        const int32_t number = aDictionary.GetFieldFromName(name);
        if (number < 0)
            throw EqxInternalSQLException("Invalid master column (%s) in REFERENCES clause", name);
        numbers.push_back(number);
    }
    // Seen from the master, the target is the detail table and its index. If both are the same
    // table, addReference makes a clone target.
    TqxReferenceDescriptor& reference =
        addReference(aDictionary, FName, aDetailTableName, aDetailIndexName);
    for (const int32_t number : numbers)
        addSource(reference, number);
    addAction(reference, updateActionClass(aUpdateAction));
    addAction(reference, deleteActionClass(aDeleteAction));
}

void TqxSqlServerTableProxy::AddMasterConstraint(std::u16string_view aDetailTableName,
                                                 std::u16string_view aDetailIndexName,
                                                 const std::vector<std::u16string>& aFieldList,
                                                 bool aListHasMasterFields,
                                                 TqxSqlReferenceAction aUpdateAction,
                                                 TqxSqlReferenceAction aDeleteAction) {
    // Applies the master side to this table in a restructure of its own. A key of a table on
    // itself does not come this way: AddForeignKeyConstraint calls AddMasterConstraint2 on the
    // copy it is already changing.
    RestructureOrRaise([&](TqxDataDictionary& aCopy) {
        AddMasterConstraint2(aDetailTableName, aDetailIndexName, aFieldList, aListHasMasterFields,
                             aUpdateAction, aDeleteAction, aCopy);
        return true;
    });
}

void TqxSqlServerTableProxy::AddForeignKeyConstraint(TqxSqlForeignKeyConstraint& aConstraint,
                                                     TqxSqlServerTableProxy& aMasterTable) {
    // Runs in up to three stages: a trial of the master side, the detail side with its index, then
    // the real master side. A table that refers to itself needs only the middle stage, because
    // both sides go into one dictionary in one restructure.
    const bool self = sameName(aConstraint.FTableName, FName);
    std::vector<std::u16string> masterColumns = aConstraint.FForeignColumns;
    // Remembers whether the clause named master columns. If not, the detail's names are filled in
    // below, and the false value lets AddMasterConstraint2 look for a unique index when those
    // names do not exist in the master.
    const bool listHasMaster = !masterColumns.empty();
    if (!listHasMaster)
        for (const int32_t column : aConstraint.FColumns)
            masterColumns.push_back(FieldNC(column)->Descriptor()->Name());

    // The master side is tried on a scratch copy first: its errors come
    // before anything is changed.
    std::unique_ptr<TqxSqlServerTableProxy> master;
    if (!self) {
        master.reset(FDataBase->TableByName(nullptr, u"", aConstraint.FTableName, u"",
                                            somWriteExclusive, false, u""));
        if (!master)
            throw EqxInternalSQLException("Table \"%s\" could not be opened", aConstraint.FTableName);
        // The trial passes an empty index name because the detail index has no name yet. The
        // scratch dictionary is thrown away, so just the exceptions of this call matter.
        TqxDataDictionary scratch;
        scratch.Assign(*master->GetCursor()->_Dictionary());
        master->AddMasterConstraint2(FName, u"", masterColumns, listHasMaster,
                                     aConstraint.FUpdateAction, aConstraint.FDeleteAction, scratch);
        // The master is open for exclusive writing; it is released here so that it is not held
        // during the detail's restructure, and opened again for the last stage.
        master.reset();
    }

    // Taken before the detail side is added: this is the state the catch block below goes back to.
    TqxDataDictionary before;
    before.Assign(*stpCursor->_Dictionary());
    std::u16string indexName;
    // indexName is declared outside and filled inside the lambda, since the master side needs the
    // same name afterwards as its target index.
    RestructureOrRaise([&](TqxDataDictionary& aCopy) {
        qxSqlAddDetailReference(aCopy, FName, aConstraint.FTableName, aConstraint.FIndexName,
                                aConstraint.FColumns);

        TqxMainIndicesDescriptor& indices = *aCopy.EnsureIndicesDescriptor();
        // Finds the first free number. If a key to customers already holds the name with
        // #0$customers, a second key to that master gets #1$customers, so each key has its own
        // index.
        for (int32_t n = 0;; ++n) {
            indexName = std::u16string(kDetailIndexPrefix) + qxIntToStr(n) + u"$" +
                        aConstraint.FTableName;
            if (indices.GetIndexFromName(indexName) < 0)
                break;
        }
        const std::u16string constraintName =
            aConstraint.FName.empty() ? indexName : aConstraint.FName;
        // An unnamed key takes its index name as constraint name. The check runs over the
        // constraint names of the table's indices before the new one is added, as the new index
        // would otherwise be compared with itself.
        for (int32_t i = 0; i < indices.IndexCount(); ++i)
            if (sameName(indices.Index(i)->ConstraintName(), constraintName))
                throw EqxInternalSQLException("Duplicate constraint name:%s", constraintName);
        // Duplicates are allowed (idAll) because many detail records may refer to one master
        // record. The master's update and delete actions find those records through this index.
        TqxIndexDescriptor* index = indices.AddIndex(indexName, 0, idAll, u"SQL generated key",
                                                     &TqxCompKeyDescriptor::StaticClass());
        index->SetConstraintName(constraintName);
        auto* key = static_cast<TqxCompKeyDescriptor*>(index->KeyDescriptor());
        for (const int32_t column : aConstraint.FColumns)
            key->Add(column);
        // Here aMasterTable is this table again, so its side goes into the same copy. Either both
        // sides are applied or neither, and nothing has to be undone.
        if (self)
            aMasterTable.AddMasterConstraint2(FName, indexName, masterColumns, listHasMaster,
                                              aConstraint.FUpdateAction,
                                              aConstraint.FDeleteAction, aCopy);
        return true;
    });
    if (self)
        return;
    // From here on the detail side is stored. A master that cannot be opened, a failing probe and
    // a failing restructure all lead to the same undo below.
    try {
        master.reset(FDataBase->TableByName(nullptr, u"", aConstraint.FTableName, u"",
                                            somWriteExclusive, false, u""));
        if (!master)
            throw EqxInternalSQLException("Table \"%s\" could not be opened", aConstraint.FTableName);
        qxSqlProbeMasterSide(aConstraint.FTableName);
        master->AddMasterConstraint(FName, indexName, masterColumns, listHasMaster,
                                    aConstraint.FUpdateAction, aConstraint.FDeleteAction);
    } catch (const EqxBaseException&) {
        // The detail side goes again: the table is put back as it was.
        master.reset();
        // The dictionary is read afresh, since the stored one now holds the new reference and
        // index. Fields are mapped by name from now to before, which keeps the records while the
        // detail side disappears. If it cannot be read, the undo is skipped and the first
        // exception still goes on.
        TqxSqlAbstractDatabase& server = *FDataBase->ServerDatabase();
        TqxDataDictionary now;
        if (server.TableGetDictionary(FName, u"", now) == 0) {
            TqxTableMapperDescriptor mapper;
            mapper.MapAllTablesAndFieldsByName(now, before, dlaFail);
            qxSqlRunRestructure(server, FName, before, mapper);
        }
        throw;
    }
}

void TqxSqlServerTableProxy::RemoveConstraint(std::u16string_view aRefTableName,
                                              std::u16string_view aRefIndex,
                                              std::u16string_view aLocalIndex) {
    RestructureOrRaise([&](TqxDataDictionary& aCopy) {
        const TqxCustomDescsDescriptor* customs = aCopy.CustomDescsDescriptor();
        if (customs == nullptr || customs->CustomCount() == 0)
            throw EqxInternalSQLException("No RI descriptor found");
        // Stays null if the local index is missing or has no composite key; the columns are then
        // not compared, and the table and index names alone decide.
        const TqxCompKeyDescriptor* localKey = nullptr;
        if (const TqxMainIndicesDescriptor* indices = aCopy.IndicesDescriptor())
            if (TqxIndexDescriptor* local = indices->GetDescriptorFromName(aLocalIndex))
                localKey = dynamic_cast<const TqxCompKeyDescriptor*>(local->KeyDescriptor());
        for (int32_t c = 0; c < customs->CustomCount(); ++c) {
            auto* refInt = dynamic_cast<TqxRefIntegrityDescriptor*>(customs->Custom(c));
            if (refInt == nullptr)
                continue;
            for (int32_t r = 0; r < refInt->ReferenceCount(); ++r) {
                TqxReferenceDescriptor& reference = *refInt->Reference(r);
                if (!sameName(targetTableName(reference, FName), aRefTableName))
                    continue;
                // An empty aRefIndex means that the caller does not care which index the reference
                // goes through.
                if (!aRefIndex.empty() && !sameName(reference.TargetIndex(), aRefIndex))
                    continue;
                if (localKey) {
                    // The count is checked first so that key field s exists for every source s.
                    // Sources may cover just the leading key fields: for a key on fields 2 and 5,
                    // a reference from 2 matches and one from 5 does not.
                    bool matches = reference.SourceCount() <= localKey->KeyFieldCount();
                    for (int32_t s = 0; matches && s < reference.SourceCount(); ++s) {
                        auto* source =
                            dynamic_cast<const TqxFieldSourceDescriptor*>(reference.Source(s));
                        matches = source != nullptr &&
                                  source->FieldNumber() == localKey->ckdGetKeyField(s)->FieldNumber();
                    }
                    if (!matches)
                        continue;
                }
                // Returns at once after the removal: one call takes out one reference, and the
                // loop's positions no longer hold.
                refInt->RemoveReference(r);
                return true;
            }
        }
        return true;
    });
}

// ---- Questions ---------------------------------------------------------------------------------

bool TqxSqlServerTableProxy::RefersTo(std::u16string_view aTableName) {
    // A foreign key counts only from its detail side. The master side also names the other table,
    // but carries actions to it and does not depend on its records.
    if (const TqxRefIntegrityDescriptor* refInt =
            qxFindRefIntegrityDescriptor(*stpCursor->_Dictionary()))
        for (int32_t r = 0; r < refInt->ReferenceCount(); ++r) {
            const TqxReferenceDescriptor& reference = *refInt->Reference(r);
            if (hasTargetRequired(reference) &&
                sameName(targetTableName(reference, FName), aTableName))
                return true;
        }
    // If no key matches, the CHECK expressions are asked. The empty column name makes any mention
    // of the table enough.
    return RefersTo(aTableName, {});
}

bool TqxSqlServerTableProxy::FirstForeignKey(std::u16string& aOtherTable, bool& aIsDetail) {
    // With no reference the result is false and both output parameters stay as the caller left
    // them.
    const TqxRefIntegrityDescriptor* refInt =
        qxFindRefIntegrityDescriptor(*stpCursor->_Dictionary());
    if (!refInt || refInt->ReferenceCount() == 0)
        return false;
    // A detail side first: it names the table whose record it requires.
    for (int32_t r = 0; r < refInt->ReferenceCount(); ++r)
        if (hasTargetRequired(*refInt->Reference(r))) {
            aOtherTable = targetTableName(*refInt->Reference(r), FName);
            aIsDetail = true;
            return true;
        }
    // No reference requires a target, so all are master sides, and the first one stands for them.
    aOtherTable = targetTableName(*refInt->Reference(0), FName);
    aIsDetail = false;
    return true;
}

bool TqxSqlServerTableProxy::ReferencesThrough(std::u16string_view aTableName,
                                               std::u16string_view aIndexName) {
    // Unlike RefersTo, this counts both sides of a key: what matters is that the reference uses
    // the given index of the other table.
    if (const TqxRefIntegrityDescriptor* refInt =
            qxFindRefIntegrityDescriptor(*stpCursor->_Dictionary()))
        for (int32_t r = 0; r < refInt->ReferenceCount(); ++r) {
            const TqxReferenceDescriptor& reference = *refInt->Reference(r);
            if (sameName(targetTableName(reference, FName), aTableName) &&
                sameName(reference.TargetIndex(), aIndexName))
                return true;
        }
    return false;
}

bool TqxSqlServerTableProxy::RefersTo(std::u16string_view aTableName,
                                      std::u16string_view aColumnName) {
    // Each expression is compiled again on every call, and the first that answers yes ends the
    // search. One that no longer parses raises its syntax error here.
    for (TqxSqlCheckValidationDescriptor* check : checksOf(*stpCursor->_Dictionary()))
        if (askCheck(check->Constraint(), [&](TqxSqlBlock& aBlock) {
                return aColumnName.empty() ? aBlock.RefersTo(aTableName)
                                           : aBlock.RefersTo2(aTableName, aColumnName);
            }))
            return true;
    return false;
}

bool TqxSqlServerTableProxy::OwnCheckRefersTo(std::u16string_view aColumnName) {
    // The expression stands in a query over "x", whose column it names.
    return RefersTo(u"x", aColumnName);
}

bool TqxSqlServerTableProxy::IndexHasReferences(std::u16string_view aIndexName,
                                                std::u16string& aRefTableName) {
    // An unknown index is an error, so that false can mean just one thing: the index exists and
    // nothing refers to it.
    const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
    if (indices == nullptr || indices->GetIndexFromName(aIndexName) < 0)
        throw EqxInternalSQLException("Index descriptor for index \"%s\" not found",
                                      std::u16string(aIndexName));
    bool found = false;
    // References to an index are stored with the table that refers, so other dictionaries have to
    // be searched. The detail index of a foreign key is found too, because the master's reference
    // names it as its target.
    FDataBase->ServerDatabase()->sdIterateDictionaries(
        [&](TqxDataDictionary* aDictionary, void*) {
            if (const TqxRefIntegrityDescriptor* refInt = qxFindRefIntegrityDescriptor(*aDictionary))
                for (int32_t r = 0; r < refInt->ReferenceCount(); ++r) {
                    const TqxReferenceDescriptor& reference = *refInt->Reference(r);
                    // The dictionary's own name is passed so that a clone target resolves to the
                    // table being visited; a table's key on itself is thus found as well.
                    if (sameName(targetTableName(reference, aDictionary->BaseName()), FName) &&
                        sameName(reference.TargetIndex(), aIndexName)) {
                        aRefTableName = aDictionary->BaseName();
                        found = true;
                    }
                }
            // The search goes on after a match, so with several referring tables aRefTableName
            // ends up as the last one visited. It is not touched when nothing matches.
            return irContinue;
        },
        false, true, nullptr);
    return found;
}
