// The table proxy's copies: temporary result tables made from this table
// (a window of rows, sorted on every field, without duplicate rows, with
// other column names), a second cursor on the same table, a new table of
// this table's structure, and the exchange of cursors between two proxies.
// Every copy is filled inside a snapshot transaction of its own; a copy
// that fails is freed before the exception goes on (nobody else holds it).
#include "engine/sql/proxy/qxsqlServerTableProxy.h"

#include <utility>

#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdCustomDescriptor.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldDescriptor.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/sql/front/qxsqlException.h"
#include "engine/sd/descriptors/qxsdLocaleDescriptor.h"
#include "engine/sd/keys/qxsdFilterEngineSQL.h"
#include "engine/sql/front/qxsqlTextHelpers.h"
#include "engine/sql/proxy/qxsqlFieldDefList.h"
#include "engine/sql/proxy/qxsqlLiveCursorMapping.h"
#include "engine/sd/abstract/qxsdMappingHandler.h"
#include "engine/sql/proxy/qxsqlProxyExceptions.h"
#include "engine/sql/proxy/qxsqlProxyNames.h"
#include "engine/sql/proxy/qxsqlRecordCopier.h"
#include "engine/sql/proxy/qxsqlServerDatabaseProxy.h"
#include "engine/sql/proxy/qxsqlServerFieldProxy.h"

// Whatever aWork throws aborts the transaction and goes on unchanged to the caller. The commit
// stands outside the try, so a failure of the commit itself is not followed by an abort.
void TqxSqlServerTableProxy::RunInSnapshot(const std::function<void()>& aWork) {
    FDataBase->StartTransaction({}, false, true, false, false);
    try {
        aWork();
    } catch (...) {
        FDataBase->AbortTransaction();
        throw;
    }
    FDataBase->CommitOrRollBack();
}

// Builds the field definitions for a temporary table from this table's fields in their order.
// CopyAllFields pairs fields by position, so no field may be left out or moved here.
std::unique_ptr<TqxSqlFieldDefList>
TqxSqlServerTableProxy::ExtractFieldDefNamed(const std::vector<std::u16string>* aNames) {
    auto list = std::make_unique<TqxSqlFieldDefList>();
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TqxSqlServerFieldProxy& field = *FieldNC(i);
        const TqxFieldDescriptor& descriptor = *field.Descriptor();
        // A list shorter than the table is allowed: with five fields and three names, the first
        // three are renamed and the last two keep their own names.
        const std::u16string name =
            aNames && size_t(i) < aNames->size() ? (*aNames)[size_t(i)] : descriptor.Name();
        // Hidden fields are carried over with their flag so that positions still agree. Default
        // values are not: the copier writes the fields itself.
        list->AddField(name, descriptor.Description(), descriptor.Type(), field.GetSize(),
                       field.GetDecimals(), 1, 1, false, dtNull, TqxVariant(), field.IsHidden(),
                       descriptor.LocaleDescriptor(), nullptr);
    }
    return list;
}

std::unique_ptr<TqxSqlFieldDefList> TqxSqlServerTableProxy::ExtractFieldDef() {
    return ExtractFieldDefNamed(nullptr);
}

void TqxSqlServerTableProxy::CopyAllFields(TqxSqlRecordCopier& aCopier,
                                           TqxSqlServerTableProxy& aCopy) {
    // The copier is set up once per copy and then run for each row, between Insert and Post. It
    // reads whatever record this table's cursor stands on at that moment.
    for (int32_t i = 0; i < FieldCount(); ++i)
        aCopier.Add(FieldNC(i), aCopy.FieldNC(i));
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::CopyLimited(TqxObject* aOwner, int64_t aRecordCount,
                                                            int64_t aLimitBegin, bool aCopyBlobs,
                                                            bool aIsView) {
    // The unique_ptr frees the temporary table if anything below throws; release gives it to the
    // caller only after the snapshot has ended.
    std::unique_ptr<TqxSqlServerTableProxy> copy(
        FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
    TqxSqlRecordCopier copier(aCopyBlobs, aIsView);
    CopyAllFields(copier, *copy);
    RunInSnapshot([&] {
        // A count of zero or less gives an empty table with the right columns, not an error.
        if (aRecordCount <= 0)
            return;
        bool found = true;
        // aLimitBegin counts moves, starting from where the cursor stands. From before the first
        // row, 3 makes three moves and lands on the third row, which is the first one copied; 0
        // goes to the first row instead.
        if (aLimitBegin > 0) {
            // The skip ends at the first move that finds no record: a start
            // beyond the rows costs no more than the rows themselves.
            for (int64_t skipped = 0; skipped < aLimitBegin && found; ++skipped)
                found = Next();
        } else
            found = First();
        // Next is also called after the last wanted row, but its result is then not used. The loop
        // ends when either the count is reached or the rows run out.
        for (int64_t copied = 0; found && copied < aRecordCount;) {
            copy->Insert();
            copier.Execute();
            copy->Post(false);
            ++copied;
            found = Next();
        }
    });
    return copy.release();
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::CopySortedOnAllFields(TqxObject* aOwner) {
    // Every field that can be sorted, however many there are.
    std::vector<int32_t> columns;
    for (int32_t i = 0; i < FieldCount(); ++i)
        if (!qxSqlIsBlobType(FieldNC(i)->RealType()))
            columns.push_back(i);
    // The index is built on the chosen columns in field order, so the first column decides and
    // later ones break ties. Blob fields are copied but take no part in the order.
    std::unique_ptr<TqxSqlServerTableProxy> copy(FDataBase->CreateTemporaryTableWithIndex(
        aOwner, *ExtractFieldDef(), int32_t(columns.size()), columns.data(), u"#SORTINDEX"));
    RunInSnapshot([&] {
        // A copy cut off (its deadline, a cancel, a lock) fails with the
        // cut's code, as the other copies do.
        if (const uint32_t code =
                stpCursor->sbcCopyRecords(copy->GetCursor(), qxbcmCreateLink, 0, true))
            throw EqxSqlTableProxyException(code);
    });
    // Selected only after the records are in, so that the caller reads the copy in sorted order
    // from the start.
    copy->SetIndex(u"#SORTINDEX");
    return copy.release();
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::CopyUnique(TqxSqlContext* aContext,
                                                           TqxObject* aOwner, bool aCaseSensitive,
                                                           bool aCopyBlobs, bool aIgnoreComposites,
                                                           bool aIsView, bool aIsPresorted) {
    // Each row is compared only with the one before it, so equal rows must be neighbours. A caller
    // that passes aIsPresorted vouches for that; otherwise duplicates further apart would stay.
    if (!aIsPresorted)
        if (const uint32_t code =
                Sort(aContext, AllFieldsBuilder(), nullptr, aCaseSensitive, aIgnoreComposites))
            throw EqxSqlTableProxyException(code);
    std::unique_ptr<TqxSqlServerTableProxy> copy(
        FDataBase->CreateTemporaryTableWithoutIndex(aOwner, *ExtractFieldDef()));
    TqxSqlRecordCopier copier(aCopyBlobs, aIsView);
    CopyAllFields(copier, *copy);
    const int32_t count = FieldCount();
    RunInSnapshot([&] {
        // Batch mode is opened and closed inside the snapshot on both paths. On failure it ends
        // with true before the exception reaches RunInSnapshot and the transaction is aborted.
        copy->BeginBatchPostMode();
        try {
            std::vector<TqxVariant> kept, current(static_cast<size_t>(count));
            Iterate(
                [&](void*) {
                    // A blank-padded text reads padded: 'b' and 'b  ' written
                    // into one such column are one value.
                    for (int32_t i = 0; i < count; ++i)
                        current[size_t(i)] =
                            FieldNC(i)->GetValue(aContext, false, FieldNC(i)->RealType(), true);
                    // Two NULLs are equal; a NULL beside a value is not.
                    bool differs = kept.empty();
                    for (int32_t i = 0; i < count && !differs; ++i) {
                        const TqxVariant& a = kept[size_t(i)];
                        const TqxVariant& b = current[size_t(i)];
                        // The null test comes first, so SameValue is called only with two real
                        // values. For the rows (1, null), (1, null), (1, 5), the second is dropped
                        // and the third kept.
                        differs = a.IsNull() != b.IsNull() ||
                                  (!a.IsNull() && !SameValue(i, a, b, aCaseSensitive));
                    }
                    // With case ignored, the sorted rows a, A, b leave a and b: the first row of
                    // each group is the one that stays.
                    if (differs) {
                        copy->Insert();
                        copier.Execute();
                        copy->Post(false);
                    }
                    // After the first row the swap leaves current as the empty vector that kept
                    // started as; the resize gives it its places back before the next row writes
                    // into them by position.
                    std::swap(kept, current);
                    current.resize(size_t(count));
                    return true;
                },
                nullptr, false, true);
        } catch (...) {
            copy->EndBatchPostMode(true);
            throw;
        }
        copy->EndBatchPostMode(false);
    });
    return copy.release();
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::RenameColumns(
    const std::vector<std::u16string>& aNewNameList, bool aIsView) {
    // The copy goes to this table's own owner, as there is no owner parameter. Only the
    // definitions get the new names; values are still matched by position.
    std::unique_ptr<TqxSqlServerTableProxy> copy(
        FDataBase->CreateTemporaryTableWithoutIndex(FOwner, *ExtractFieldDefNamed(&aNewNameList)));
    TqxSqlRecordCopier copier(false, aIsView);
    CopyAllFields(copier, *copy);
    RunInSnapshot([&] {
        for (bool found = First(); found; found = Next()) {
            copy->Insert();
            copier.Execute();
            copy->Post(false);
        }
    });
    return copy.release();
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::NewOfSameClass(TqxObject* aOwner,
                                                               TqxSqlAbstractCursor* aCursor) {
    // Duplicate creates its proxy through this method and not with new, so that a derived class
    // can supply its own kind.
    return new TqxSqlServerTableProxy(aOwner, FDataBase, aCursor, FName, FAlias, stpOpenMode);
}

TqxSqlServerTableProxy* TqxSqlTableProxyForTriggers::NewOfSameClass(TqxObject* aOwner,
                                                                    TqxSqlAbstractCursor* aCursor) {
    // Gives a trigger proxy where the base method gives a plain one, with the same name, alias and
    // open mode.
    return new TqxSqlTableProxyForTriggers(aOwner, FDataBase, aCursor, FName, FAlias, stpOpenMode);
}

TqxSqlServerTableProxy* TqxSqlServerTableProxy::Duplicate(TqxObject* aOwner) {
    uint32_t code = 0;
    // The new cursor takes over the open mode of the present one. A null result is the sign of
    // failure, and code then holds the reason.
    TqxSqlAbstractCursor* cursor =
        qxSqlDuplicateCursor(stpCursor, stpCursor->sacGetOpenMode(), true, code);
    if (!cursor)
        throw EqxSqlTableProxyException(code);
    TqxSqlServerTableProxy* proxy = NewOfSameClass(aOwner, cursor);
    // Set after construction, because NewOfSameClass has no parameter for it and would otherwise
    // give a proxy not marked as temporary.
    proxy->FIsTemp = true;
    return proxy;
}

void TqxSqlServerTableProxy::CloneTable(std::u16string_view aTargetDatabase,
                                        std::u16string_view aNewTableName, bool aCopyData,
                                        const std::vector<std::u16string>* aNewColumnNames,
                                        bool aThinCopy) {
    // The target may be another database, so deleting, building and opening go through target,
    // while the structure and the records come from this table's cursor.
    TqxSqlServerDatabaseProxy* target = FDataBase->GetServerDatabase(aTargetDatabase);
    if (aNewTableName.empty())
        throw EqxInternalSQLException("Assertion failure");
    const bool temporary = qxSqlIsSingleHashName(aNewTableName);
    // A temporary table of the name is replaced; a stored one is never
    // deleted here: building over it is refused below.
    if (temporary)
        target->DeleteTableEx(aNewTableName);

    TqxDataDictionary dictionary;
    // All changes below are made on this private copy, which is made writable if the source was
    // read-only; the source table's dictionary stays as it is.
    dictionary.Assign(*stpCursor->_Dictionary());
    if (dictionary.ReadOnly())
        dictionary.MakeWritable();
    if (aThinCopy) {
        dictionary.RemoveIndicesDescriptor();
        // Runs backwards because each removal shifts the later entries down. The foreign keys go
        // along with the indices, since their references work through indices that a thin copy no
        // longer has.
        if (TqxCustomDescsDescriptor* customs = dictionary.CustomDescsDescriptor())
            for (int32_t i = customs->CustomCount() - 1; i >= 0; --i)
                if (qxSqlCompareNamesIC(customs->Custom(i)->Name(), u"RefIntegrity") == 0)
                    customs->RemoveCustom(i);
        // A stored thin copy still gets one index, in plain record order. A temporary one is left
        // without.
        if (!temporary)
            dictionary.EnsureIndicesDescriptor()->AddIndex(
                u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                &TqxRefKeyDescriptor::StaticClass());
    }
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    // Names apply by position. A shorter list leaves the remaining columns as they are, but one
    // name too many is an error, raised before the new table is built.
    if (aNewColumnNames)
        for (size_t i = 0; i < aNewColumnNames->size(); ++i) {
            if (int32_t(i) >= fields.FieldCount())
                throw EqxInternalSQLException("Assertion failure");
            fields.RenameField(int32_t(i), (*aNewColumnNames)[i]);
        }
    for (int32_t i = 0; i < fields.FieldCount(); ++i)
        fields.Field(i)->SetDescription(u"");

    if (temporary)
        target->CreateTempTable(aNewTableName, dictionary);
    else if (const uint32_t code = target->ServerDatabase()->TableBuild(
                 false, aNewTableName, u"", dictionary, tsPersistent, false))
        throw EqxSqlDatabaseProxyException(code, u"Unable to create table \"" +
                                                     std::u16string(aNewTableName) +
                                                     u"\". Reason: <[!þOrgþ!>");
    if (!aCopyData)
        return;
    // A stored table is opened for exclusive writing while it is filled, a temporary one in shared
    // mode. The proxy is only needed for the copying and is closed again on return.
    std::unique_ptr<TqxSqlServerTableProxy> created(target->TableByName(
        nullptr, u"", aNewTableName, u"", temporary ? somWriteShared : somWriteExclusive, false, u""));
    if (!created)
        throw EqxInternalSQLException("Internal error: Unable to open newly created table \"%s\"",
                                      std::u16string(aNewTableName));
    if (const uint32_t code = stpCursor->sbcCopyRecords(created->GetCursor(), qxbcmCopyFull, 0, true))
        throw EqxSqlDatabaseProxyException(code);
}

void TqxSqlServerTableProxy::TransplantCursorFrom(TqxSqlServerTableProxy* aSourceTable) {
    // The field proxies keep their places in the record: only a cursor of
    // the same record layout can take the old one's place.
    if (!aSourceTable || !aSourceTable->stpCursor ||
        aSourceTable->FFieldsDescriptor->GetRecordLength() != FRecordLen ||
        aSourceTable->FieldCount() != FieldCount())
        throw EqxInternalSQLException("Assertion failure");
    // The cursors are exchanged, so deleting the source below disposes of this table's old cursor
    // and not of the one just taken over.
    std::swap(stpCursor, aSourceTable->stpCursor);
    std::swap(FFieldsDescriptor, aSourceTable->FFieldsDescriptor);
    // Read before the delete, as the name goes with the source. Its owner is cleared first so that
    // the deletion does not involve it.
    const std::u16string sourceIndex = aSourceTable->CurIndex;
    aSourceTable->FOwner = nullptr;
    delete aSourceTable;
    // The field proxies still point at the old cursor and descriptor, which are gone by now; each
    // must be bound again before a value is read.
    for (int32_t i = 0; i < FieldCount(); ++i)
        FieldNC(i)->Rebind(stpCursor, FFieldsDescriptor);
    CurIndex = u"MustMatchNoIndex";
    // The index the source had is selected again through this proxy. The marker for an unknown
    // index is turned into an empty name, since it is not the name of an index.
    SetIndex(sourceIndex == u"$$$UnKnOwN$$$" ? std::u16string() : sourceIndex);
}

void TqxSqlServerTableProxy::SetMappingCursor(
    TqxSqlContext* aContext, std::u16string_view aFilterExpr,
    const std::vector<std::pair<std::u16string, TqxSqlExprNode*>>& aFieldList) {
    // Needs an open cursor and can succeed once per proxy: a second mapping would be laid over a
    // cursor that already serves the first.
    if (!stpCursor || FMappingCursor)
        throw EqxInternalSQLException("Assertion failure");
    // The result is live: no rows are copied. The handler describes the result's columns and how
    // they map to the base record, and the mapping cursor made at the end reads the base cursor
    // through it.
    auto handler = std::make_unique<TqxSqlLiveCursorMappingHandler>();
    handler->InternalFieldsDescriptor = FFieldsDescriptor;
    handler->InternalCursorProxy = std::make_unique<TqxSqlServerTableProxy>(
        this, FDataBase, stpCursor, FName, FAlias, somWriteShared);
    // This proxy works on the same stpCursor as the table itself, so it is marked to leave that
    // cursor open when it goes.
    handler->InternalCursorProxy->FLeaveOpen = true;

    // The result's columns: calculated ones typed by their expressions,
    // plain ones copies of the base fields.
    TqxFieldsDescriptor& outer = *handler->bmhDictionary->FieldsDescriptor();
    const auto copyField = [&](const TqxFieldDescriptor& aField, std::u16string_view aName) {
        TqxFieldDescriptor* field =
            outer.AddField(aName, aField.Description(), aField.Type(), aField.Units(),
                           aField.Decimals(), aField.Required());
        if (const TqxLocaleDescriptor* locale = aField.LocaleDescriptor())
            field->AddLocaleDescriptor()->Assign(*locale);
        return field;
    };
    for (const auto& [name, node] : aFieldList) {
        // A node means a calculated column; without one the name must be a column of the base
        // table.
        if (node) {
            outer.AddField(qxSqlSafeName(name), u"", node->GetType(aContext),
                           node->GetSize(aContext), node->GetDecimals(aContext), false);
            // Evaluators are held by column position, and empty places mean plain columns. With a
            // plain column at 0 and a calculated one at 1, the list grows from zero to two here:
            // place 0 stays empty and the last place gets the calculator.
            handler->fExprEvaluator.resize(size_t(outer.FieldCount()));
            handler->fExprEvaluator.back() =
                std::make_unique<TqxSqlColumnCalculator>(FFieldsDescriptor, stpCursor, node->ToString());
        } else {
            const int32_t base = FFieldsDescriptor->GetFieldFromName(name);
            if (base < 0)
                throw EqxSqlTableProxyException(
                    qxFormat("Column not found: \"%s\"", std::u16string(name)));
            // The field takes the base table's own spelling of the name, not the one asked for.
            // The maps below find the base field again by this name.
            copyField(*FFieldsDescriptor->Field(base), FFieldsDescriptor->Field(base)->Name());
        }
    }
    // The key columns of the current index stay in the layout, hidden, so
    // that the live result keeps its order and bookmarks.
    if (CurIndex != u"$$$UnKnOwN$$$" && !CurIndex.empty()) {
        // Only a composite key has columns to keep. For an index that is not found, or one with
        // another kind of key, key stays null and no column is added.
        const TqxMainIndicesDescriptor* indices = stpCursor->TableDescriptor()->IndicesDescriptor();
        const int32_t number = indices ? indices->GetIndexFromName(CurIndex) : -1;
        auto* key = number >= 0
                        ? dynamic_cast<TqxCompKeyDescriptor*>(indices->Index(number)->KeyDescriptor())
                        : nullptr;
        for (int32_t k = 0; key && k < key->KeyFieldCount(); ++k) {
            const int32_t base = key->ckdGetKeyField(k)->FieldNumber();
            if (base < 0 || base >= FFieldsDescriptor->FieldCount())
                continue;
            const TqxFieldDescriptor& field = *FFieldsDescriptor->Field(base);
            // A key column that the result already shows is not added a second time.
            if (outer.GetFieldFromName(field.Name()) >= 0)
                continue;
            copyField(field, field.Name())->SetNoClientAccess(true);
        }
    }
    // Plain columns after the last calculated one, and the hidden key columns, have no place yet.
    // The loop over the maps below reads one for every column.
    handler->fExprEvaluator.resize(size_t(outer.FieldCount()));

    if (!aFilterExpr.empty()) {
        // The filter is put on the base cursor, so it can use columns that the result does not
        // show. It must be active before the mapping cursor is laid over it.
        TqxSqlFilterDescriptor filter(aFilterExpr);
        TqxFilterID id = 0;
        uint32_t code = stpCursor->FilterAddCustom(filter, id);
        if (code == 0)
            code = stpCursor->FilterActivate(id);
        if (code != 0)
            throw EqxSqlDatabaseProxyException(code);
    }

    // The maps by name; a calculated column has no counterpart.
    handler->InternalToExternalMap.assign(size_t(FFieldsDescriptor->FieldCount()), -1);
    handler->ExternalToInternalMap.assign(size_t(outer.FieldCount()), -1);
    // With base fields a, b, c and the result b, a sum, a, the map from result to base becomes 1,
    // -1, 0 and the map from base to result 2, 0, -1. The sum and the unused c keep their -1.
    for (int32_t o = 0; o < outer.FieldCount(); ++o) {
        if (handler->fExprEvaluator[size_t(o)])
            continue;
        const int32_t i = FFieldsDescriptor->GetFieldFromName(outer.Field(o)->Name());
        handler->ExternalToInternalMap[size_t(o)] = i;
        if (i >= 0)
            handler->InternalToExternalMap[size_t(i)] = o;
    }

    // The handler is moved into the mapping cursor below, so a plain pointer is taken first. It
    // stays valid only as long as that cursor keeps the handler.
    TqxSqlLiveCursorMappingHandler* live = handler.get();
    uint32_t code = 0;
    TqxSqlAbstractCursor* mapping = qxCreateMappingCursor(stpCursor, std::move(handler), code);
    if (!mapping) {
        // The cursor went with the failed mapping cursor.
        stpCursor = nullptr;
        throw EqxSqlTableProxyException(code);
    }
    // Set only after success, so that a failed attempt does not count as an existing mapping at
    // the check above.
    FMappingCursor = mapping;
    LiveCursorMappingHandler = live;
    // The second proxy reads through the mapping cursor and so sees the result's columns, where
    // the internal one sees the base table's. It can only be made now that the cursor exists, and
    // it too leaves its cursor open.
    live->ExternalCursorProxy = std::make_unique<TqxSqlServerTableProxy>(
        this, FDataBase, mapping, FName, FAlias, somWriteShared);
    live->ExternalCursorProxy->FLeaveOpen = true;
}
