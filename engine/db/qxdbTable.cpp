/*
 * Opens a table's cursor on the abstract database and does the work that concerns whole tables and
 * their indexes. Maintenance calls run through tbWithCursor, which opens the database-side cursor
 * when it is closed and afterwards restores its state. Lengthy jobs produce a task object, either
 * handed to the caller or polled and freed by tbWaitForTask. EmptyTable and AddIndex accept an
 * open table, closing and reopening it around the work. Index changes mark idIndexDefs as out of
 * date, so that the definitions are read again.
 */
#include "engine/db/qxdbTable.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/db/qxdbConversion.h"
#include "engine/ll/errors/qxllErrorCodes.h"
#include "engine/sd/abstract/qxsdTaskInfo.h"
#include "engine/sd/descriptors/qxsdFileDescriptor.h"
#include "engine/sd/descriptors/qxsdIndexDescriptor.h"
#include "engine/sd/descriptors/qxsdIndicesDescriptor.h"
#include "engine/sd/keys/qxsdKeyDescriptor.h"
#include "engine/ll/text/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

// Makes at most two attempts. When write access is refused because the table or database is
// read-only, tbReadOnly is set and the second pass asks for omReadOnly; the same code on that pass
// is raised.
void TqxTable::OpenAbstractCursor() {
    TqxDatabase* database = Database();
    for (;;) {
        const TqxOpenMode openMode =
            (tbReadOnly || database->ReadOnly()) ? omReadOnly : omReadWrite;
        const TqxShareMode shareMode = tbExclusive ? smExclusive : smShared;
        TqxAbstractDatabase* abstract = database->AbstractDatabase();
        TqxAbstractCursor* cursor = nullptr;
        const uint32_t code =
            abstract->CursorOpen(cursor, qxdbTableNameWithoutExtension(tbTableName), tbPassword, openMode, shareMode,
                                 uint32_t(EffectiveTimeout()), abstract->ExplicitAllowSystem());
        // Tested apart from the code, so a cursor delivered together with an error is stored and
        // ReleaseAbstractCursor can give it back before the retry.
        if (cursor != nullptr) {
            dsAbstractCursor = cursor;
            ds_Dictionary = cursor->_Dictionary();
            dsTableDescriptor = cursor->TableDescriptor();
            dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
            int32_t recRev = -1;
            dsRecRevField = dsFieldsDescriptor->HasRecRevField(recRev);
        }
        if (code == 0) {
            // The index is given by a field list, as the default (an empty name) or by name. The
            // resolved name is stored, so later code need not know which way was used.
            idIndexName = idResolveIndexName(idFieldsIndex, idFieldsIndex ? idIndexFieldNames
                                                                          : (idDefaultIndex
                                                                                 ? std::u16string()
                                                                                 : idIndexName));
            dsInternalState.Include(disIndexInvalid);
            return;
        }
        if ((code == qxeDatabaseReadOnly || code == qxeTableReadOnly) && !tbReadOnly) {
            ReleaseAbstractCursor();
            // The flag stays set after the open: GetCanModify then answers false, and later opens
            // ask for read access until SetReadOnly(false) is called.
            tbReadOnly = true;
            continue;
        }
        // This has to leave by an exception; a return would send the loop round again.
        dsRaise(this, code);
    }
}

bool TqxTable::GetCanModify() {
    // The database is asked for only when the table is active, so a closed table is answered
    // without touching it.
    TqxDatabase* database = Active() ? Database() : nullptr;
    return Active() && !tbReadOnly && database != nullptr && !database->ReadOnly();
}

bool TqxTable::Exists() {
    if (Active())
        return true;
    if (tbTableName.empty())
        return false;
    // Every failure on the way, such as a database that cannot be reached, counts as "does not
    // exist".
    try {
        TqxDatabase* database = Database();
        return database != nullptr && database->Exists() &&
               database->TableExists(qxdbTableNameWithoutExtension(tbTableName), tbPassword);
    } catch (...) {
        return false;
    }
}

void TqxTable::SetTableName(std::u16string_view aValue) {
    // Names that differ only in ASCII case mean the same table: "karty" may replace "Karty" even
    // while it is open, and no event is sent.
    if (qxSameTextAscii(aValue, tbTableName)) {
        tbTableName = aValue;
        return;
    }
    CheckInactive();
    tbTableName = aValue;
    DataEvent(dePropertyChange, 0);
}

void TqxTable::SetPassword(std::u16string_view aValue) {
    CheckInactive();
    tbPassword = aValue;
    DataEvent(dePropertyChange, 0);
}

void TqxTable::SetReadOnly(bool aValue) {
    // Setting the current value again is allowed on an open table; only a real change needs it
    // closed.
    if (aValue == tbReadOnly)
        return;
    CheckInactive();
    tbReadOnly = aValue;
}

void TqxTable::SetExclusive(bool aValue) {
    if (aValue == tbExclusive)
        return;
    CheckInactive();
    tbExclusive = aValue;
}

void TqxTable::SetWriteOnly(bool aValue) {
    if (aValue == dsWriteOnly)
        return;
    CheckInactive();
    dsWriteOnly = aValue;
    // Both flags are kept in step; the table must be closed for either to change.
    dsInternalWriteOnly = aValue;
}

// ---- Table maintenance -------------------------------------------------------------------------

template <class F>
auto TqxTable::tbWithCursor(F&& aWork) {
    // A cursor that was already open belongs to its earlier user and must still be open
    // afterwards.
    const bool wasActive = dsCursor->Active();
    if (!wasActive)
        dsCursor->Open();
    // Closes the cursor even when the work throws. Errors from Close are swallowed, because an
    // exception leaving a destructor during unwinding would end the program. The guard is created
    // after Open, so a failed Open is not followed by a Close.
    struct TRestore {
        TqxCursor* cursor;
        bool close;
        ~TRestore() {
            if (close) {
                try {
                    cursor->Close();
                } catch (...) {
                }
            }
        }
    } restore{dsCursor.get(), !wasActive};
    // The result is computed before the guard closes the cursor, so the work runs with the cursor
    // open throughout.
    return aWork(*Database());
}

namespace {

// The engine's text types, whose key fields take a locale and a case rule.
bool qxtbIsTextType(TqxFieldType aType) {
    return aType == qxtChar || aType == qxtWideChar || aType == qxtShortString ||
           aType == qxtNullString || aType == qxtWideString;
}

// Compares whole names without regard to ASCII case: "NAME" is found in a list holding "Name", but
// "Nam" is not. An empty name list matches nothing.
bool qxtbInList(std::u16string_view aList, std::u16string_view aName) {
    for (const std::u16string& name : qxSplitFieldList(aList))
        if (qxSameTextAscii(name, aName))
            return true;
    return false;
}

} // namespace

void TqxTable::tbAddKeyFields(TqxCompKeyDescriptor& aKey, std::u16string_view aFields,
                              bool aAllCaseIns, std::u16string_view aCaseInsFields, bool aAllDesc,
                              std::u16string_view aDescFields) {
    // Taken by value because a trailing semicolon is cut off: "Name;" must be looked up as "Name".
    for (std::u16string name : qxSplitFieldList(aFields)) {
        if (!name.empty() && name.back() == u';')
            name.pop_back();
        const TqxFieldDef* def = FieldDefs().Find(name);
        if (def == nullptr)
            dsRaise(this, qxeInvalidFieldName);
        // FieldNo counts from 1 and the key from 0, so FieldNo 3 gives 2. A definition without a
        // number uses its position in FieldDefs.
        const int32_t fieldNo = def->FieldNo > 0 ? def->FieldNo - 1 : FieldDefs().IndexOf(name);
        const TFieldType type = def->DataType;
        const bool text = type == ftString || type == ftFixedChar || type == ftWideString;
        // The text descriptor class is requested for text fields only; the cast below relies on
        // that choice.
        TqxKeyFieldDescriptor* keyField =
            aKey.Add(fieldNo, text ? &TqxExtTextKeyFieldDescriptor::StaticClass() : nullptr);
        if (text)
            static_cast<TqxTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase(
                aAllCaseIns || qxtbInList(aCaseInsFields, name));
        // Descending when the whole index is, or when this field is in the descending list.
        keyField->SetAscending(!(aAllDesc || qxtbInList(aDescFields, name)));
    }
}

void TqxTable::CreateTableEx(TqxBlockSize aBlockSize, TqxTableScope aTableScope,
                             bool aNoIndices) {
    CheckInactive();
    if (tbTableName.empty())
        dsRaise(this, qxeInvalidTableName);
    // Without definitions the table is built from the data set's own fields; only data fields
    // count, since calculated or lookup fields have no storage.
    if (FieldDefs().Count() == 0)
        for (int i = 0; i < FieldCount(); ++i)
            if (Fields(i)->FieldKind() == fkData) {
                TqxFieldDef& def = FieldDefs().AddFieldDef();
                def.Name = Fields(i)->FieldName();
                def.DataType = Fields(i)->DataType();
                def.Size = Fields(i)->Size();
                def.SetRequired(Fields(i)->Required());
            }
    TqxDataDictionary dictionary;
    if (dictionary.FilesDescriptor()->FileCount() > 0)
        dictionary.FilesDescriptor()->File(0)->SetBlockSize(aBlockSize);
    TqxFieldsDescriptor& fields = *dictionary.FieldsDescriptor();
    for (int i = 0; i < FieldDefs().Count(); ++i) {
        const TqxFieldDef& def = FieldDefs().Items(i);
        // The dictionary is still local here, so an unsupported type stops the call before
        // anything is created in the database.
        if (TqxBaseVclFieldMapper::AddDescriptorForFieldDef(fields, def) == nullptr)
            dsRaise(this, qxeInvalidFieldType,
                    qxFormat("Field type \"%s\" specified for field \"%s\" is not supported",
                             qxUtf16ToUtf8(qxFieldTypeName(def.DataType)).c_str(),
                             qxUtf16ToUtf8(def.Name).c_str()));
    }
    if (aNoIndices) {
        dictionary.RemoveIndicesDescriptor();
    } else if (idIndexDefs->Count() > 0) {
        TqxMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
        for (int i = 0; i < idIndexDefs->Count(); ++i) {
            const TqxIndexDef& def = idIndexDefs->Items(i);
            // Skipped definitions mean that the loop counter is not the number of the index in the
            // new dictionary.
            if (def.Fields().empty() || def.Name() == qxSequentialAccessIndexName)
                continue;
            const TqxIndexOptions options = def.Options();
            // The field names resolve against the new dictionary's fields.
            for (const std::u16string& name : qxSplitFieldList(def.Fields()))
                if (fields.GetFieldFromName(name) < 0)
                    dsRaise(this, qxeInvalidFieldName);
            // A unique index allows no duplicate keys, any other allows them all. By now each
            // field name has been checked.
            TqxIndexDescriptor* index =
                indices->AddIndex(def.Name(), 0, options.Contains(ixUnique) ? idNone : idAll, u"",
                                  &TqxCompKeyDescriptor::StaticClass());
            auto& key = static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor());
            for (const std::u16string& name : qxSplitFieldList(def.Fields())) {
                const int32_t fieldNo = fields.GetFieldFromName(name);
                const bool text = qxtbIsTextType(fields.Field(fieldNo)->Type());
                TqxKeyFieldDescriptor* keyField =
                    key.Add(fieldNo, text ? &TqxExtTextKeyFieldDescriptor::StaticClass() : nullptr);
                // Only text keys have a case rule; the cast is valid because the text class was
                // requested under the same condition.
                if (text)
                    static_cast<TqxTextKeyFieldDescriptor*>(keyField)->SetIgnoreCase(
                        options.Contains(ixCaseInsensitive) ||
                        qxtbInList(def.CaseInsFields(), name));
                keyField->SetAscending(
                    !(options.Contains(ixDescending) || qxtbInList(def.DescFields(), name)));
            }
            // The index just added is the last one, so its number comes from the count and not
            // from i.
            if (options.Contains(ixPrimary))
                indices->SetDefaultIndex(indices->IndexCount() - 1);
        }
    }
    // Called when the dictionary is complete but before the table exists, so changes made by the
    // handler go into the new table.
    if (tbOnCreateTable)
        tbOnCreateTable(*this, dictionary);
    tbWithCursor([&](TqxDatabase& aDatabase) {
        aDatabase.CreateTable(true, tbName(), tbPassword, &dictionary, aTableScope);
        return 0;
    });
    // The definitions now describe a new table and must be read from it at the next use.
    idIndexDefs->SetUpdated(false);
}

void TqxTable::DeleteTable() {
    CheckInactive();
    tbWithCursor([&](TqxDatabase& aDatabase) {
        aDatabase.DeleteTable(tbName(), tbPassword);
        return 0;
    });
}

void TqxTable::EmptyTable() {
    if (!Active()) {
        tbWithCursor([&](TqxDatabase& aDatabase) {
            aDatabase.EmptyTable(tbName(), tbPassword);
            return 0;
        });
        return;
    }
    // Pending edits are settled before the table closes.
    CheckBrowseMode();
    Close();
    try {
        tbWithCursor([&](TqxDatabase& aDatabase) {
            aDatabase.EmptyTable(tbName(), tbPassword);
            return 0;
        });
    } catch (...) {
        // The table was open on entry, so it is opened again before the original error goes on to
        // the caller.
        Open();
        throw;
    }
    Open();
}

void TqxTable::RenameTable(std::u16string_view aNewTableName) {
    CheckInactive();
    tbWithCursor([&](TqxDatabase& aDatabase) {
        aDatabase.RenameTable(tbName(), qxdbTableNameWithoutExtension(aNewTableName), tbPassword);
        return 0;
    });
    // Reached only if the rename succeeded, so a failure keeps the old name. The engine gets the
    // name without its extension, while the property keeps it as given.
    SetTableName(aNewTableName);
}

uint32_t TqxTable::PackTableEx(TqxAbstractTaskInfo*& aTaskInfo) {
    CheckInactive();
    // The engine's code is returned, not raised; PackTable is the form that turns it into an
    // exception.
    return tbWithCursor([&](TqxDatabase& aDatabase) {
        return aDatabase.PackTableEx(tbName(), tbPassword, aTaskInfo);
    });
}

TqxAbstractTaskInfo* TqxTable::PackTable() {
    TqxAbstractTaskInfo* task = nullptr;
    dsCheck(PackTableEx(task));
    // The task is passed on without waiting for it, so packing may still be running when the
    // caller gets it.
    return task;
}

uint32_t TqxTable::ReIndexTableEx(int32_t aIndexID, TqxAbstractTaskInfo*& aTaskInfo) {
    CheckInactive();
    return tbWithCursor([&](TqxDatabase& aDatabase) {
        return aDatabase.ReIndexTableEx(tbName(), tbPassword, aIndexID, aTaskInfo);
    });
}

uint32_t TqxTable::ReIndexTableEx(std::u16string_view aIndexName,
                                  TqxAbstractTaskInfo*& aTaskInfo) {
    // Same contract as the form with an index number: the code is returned and the task arrives
    // through the reference.
    CheckInactive();
    return tbWithCursor([&](TqxDatabase& aDatabase) {
        return aDatabase.ReIndexTableEx(tbName(), tbPassword, aIndexName, aTaskInfo);
    });
}

TqxAbstractTaskInfo* TqxTable::ReIndexTable(int32_t aIndexID) {
    TqxAbstractTaskInfo* task = nullptr;
    // An error code is raised here, so a caller that gets a result knows the request was accepted.
    dsCheck(ReIndexTableEx(aIndexID, task));
    return task;
}

TqxAbstractTaskInfo* TqxTable::ReIndexTable(std::u16string_view aIndexName) {
    TqxAbstractTaskInfo* task = nullptr;
    dsCheck(ReIndexTableEx(aIndexName, task));
    return task;
}

uint32_t TqxTable::RestructureTableEx(TqxDataDictionary* aDictionary,
                                      TqxBaseTableMapperDescriptor* aMapperDesc,
                                      TqxAbstractTaskInfo*& aTaskInfo) {
    CheckInactive();
    return tbWithCursor([&](TqxDatabase& aDatabase) {
        return aDatabase.RestructureTableEx(tbName(), tbPassword, aDictionary, aMapperDesc,
                                            aTaskInfo);
    });
}

TqxAbstractTaskInfo* TqxTable::RestructureTable(TqxDataDictionary* aDictionary,
                                                TqxBaseTableMapperDescriptor* aMapperDesc) {
    TqxAbstractTaskInfo* task = nullptr;
    // The restructure is only started here; its final outcome has to be read from the task's
    // status.
    dsCheck(RestructureTableEx(aDictionary, aMapperDesc, task));
    return task;
}

uint32_t TqxTable::tbWaitForTask(TqxAbstractTaskInfo* aTaskInfo) {
    // No task means there is nothing to wait for, which counts as success.
    if (aTaskInfo == nullptr)
        return 0;
    uint32_t code = 0;
    for (;;) {
        bool completed = false;
        TqxTaskStatus status;
        code = aTaskInfo->GetStatus(completed, status);
        // Code 0 so far only says that the status could be read; a finished job brings its own
        // result in tsErrorCode.
        if (code == 0 && completed)
            code = status.tsErrorCode;
        if (code != 0 || completed)
            break;
        // Blocks the calling thread and asks again every quarter of a second, so a job of one
        // second takes about four rounds.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // The task is freed after success and after failure alike, so the caller must not use it
    // again.
    TqxAbstractServerObject::Free(aTaskInfo);
    return code;
}

uint32_t TqxTable::AddIndexEx(TqxIndexDescriptor& aIndexDesc, bool aNewPrimary,
                              TqxAbstractTaskInfo*& aTaskInfo) {
    CheckInactive();
    // Set first, so the caller sees no task when adding the index fails early.
    aTaskInfo = nullptr;
    return tbWithCursor([&](TqxDatabase& aDatabase) {
        TqxAbstractDatabase* database = aDatabase.AbstractDatabase();
        uint32_t code = database->TableAddIndex(tbName(), tbPassword, aIndexDesc, aNewPrimary);
        if (code != 0)
            return code;
        // Adding only registers the index; the rebuild fills it from the records, and its task
        // goes to the caller.
        code = database->TableRebuildIndex(tbName(), tbPassword, aIndexDesc.Name(), -1,
                                           aTaskInfo);
        // If the rebuild cannot start, the index is dropped again so that no unfilled one remains.
        // A failure later on, within the task, is for the caller to handle.
        if (code != 0) {
            aTaskInfo = nullptr;
            database->TableDropIndex(tbName(), tbPassword, aIndexDesc.Name(), -1);
        }
        idIndexDefs->SetUpdated(false);
        return code;
    });
}

void TqxTable::AddIndex(std::u16string_view aName, std::u16string_view aFields,
                        TqxIndexOptions aOptions, std::u16string_view aCaseInsFields,
                        std::u16string_view aDescFields, bool aNewPrimary) {
    // tbAddKeyFields looks the names up in FieldDefs, so these must be filled first.
    if (FieldDefs().Count() == 0)
        UpdateFieldDefs();
    idIndexDefs->Update();
    // The new index takes the next free number: with two definitions present it gets number 2.
    std::unique_ptr<TqxIndexDescriptor> index = TqxIndexDescriptor::CreateStandalone(
        idIndexDefs->Count(), aName, 0, &TqxCompKeyDescriptor::StaticClass());
    index->SetDups(aOptions.Contains(ixUnique) ? idNone : idAll);
    // Done while the table is still open, so an unknown field name raises before anything has been
    // closed.
    tbAddKeyFields(static_cast<TqxCompKeyDescriptor&>(*index->KeyDescriptor()), aFields,
                   aOptions.Contains(ixCaseInsensitive), aCaseInsFields,
                   aOptions.Contains(ixDescending), aDescFields);
    const bool wasActive = Active();
    TqxBookmark bookmark;
    std::vector<uint8_t> rangeStart, rangeEnd;
    if (wasActive) {
        CheckBrowseMode();
        bookmark = GetBookmark();
        // The range keys are copied out as raw bytes, because Close may discard the buffers they
        // stand in.
        const auto* start = reinterpret_cast<const uint8_t*>(idKeyBuffers[3]);
        const auto* end = reinterpret_cast<const uint8_t*>(idKeyBuffers[4]);
        rangeStart.assign(start, start + idKeyBufferSize);
        rangeEnd.assign(end, end + idKeyBufferSize);
        Close();
    }
    // An engine error is kept as a code and not raised at once, so that the table can be reopened
    // first.
    uint32_t code = 0;
    try {
        code = tbWithCursor([&](TqxDatabase& aDatabase) {
            TqxAbstractDatabase* database = aDatabase.AbstractDatabase();
            uint32_t answer = database->TableAddIndex(tbName(), tbPassword, *index, aNewPrimary);
            if (answer != 0)
                return answer;
            TqxAbstractTaskInfo* task = nullptr;
            answer = database->TableRebuildIndex(tbName(), tbPassword, index->Name(), -1, task);
            // Unlike AddIndexEx this waits for the rebuild, so the drop below also covers a job
            // that fails halfway.
            if (answer == 0)
                answer = tbWaitForTask(task);
            if (answer != 0)
                database->TableDropIndex(tbName(), tbPassword, index->Name(), -1);
            return answer;
        });
    } catch (...) {
        // After an exception the table is only reopened; its range and record are not restored.
        idIndexDefs->SetUpdated(false);
        if (wasActive)
            Open();
        throw;
    }
    idIndexDefs->SetUpdated(false);
    // Reopened also after a failure, on the saved range and record.
    if (wasActive) {
        Open();
        // The bytes fit only if the key buffer has the same size after reopening; otherwise the
        // range is left out.
        if (int32_t(rangeStart.size()) == idKeyBufferSize) {
            std::memcpy(idKeyBuffers[1], rangeStart.data(), rangeStart.size());
            std::memcpy(idKeyBuffers[2], rangeEnd.data(), rangeEnd.size());
            ApplyRange();
        }
        // Done after the range is applied, so the record is looked up within it. A bookmark whose
        // size no longer matches is ignored.
        if (!bookmark.empty() && int(bookmark.size()) == BookmarkSize())
            GotoBookmark(bookmark);
    }
    // Only now, with the table open again, is a failed build reported.
    dsCheck(code);
}

void TqxTable::DeleteIndex(std::u16string_view aIndexName) {
    // The name is checked against fresh definitions, and before the closed check: an unknown index
    // raises qxeIndexDoesNotExist even on an open table.
    idIndexDefs->Update();
    if (idIndexDefs->FindIndexForName(aIndexName) == nullptr)
        dsRaise(this, qxeIndexDoesNotExist);
    CheckInactive();
    tbWithCursor([&](TqxDatabase& aDatabase) {
        // Raising inside the work still closes the borrowed cursor, and the definitions stay
        // marked as current because nothing was dropped.
        dsCheck(aDatabase.AbstractDatabase()->TableDropIndex(tbName(), tbPassword, aIndexName, -1));
        return 0;
    });
    idIndexDefs->SetUpdated(false);
}

void TqxTable::ChangePassword(std::u16string_view aNewPassword) {
    // The change goes through the table's own cursor, so the table has to be open.
    CheckActive();
    dsCheck(dsAbstractCursor->ChangePassword(aNewPassword));
    // Stored only after the engine accepted it, so a refused change leaves the password that still
    // opens the table.
    tbPassword = aNewPassword;
}
