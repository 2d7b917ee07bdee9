#include "engine/db/qxdbTable.h"

#include "engine/ll/qxllErrorCodes.h"
#include "engine/ll/qxllText.h"
#include "engine/sd/abstract/qxsdAbstractCursor.h"
#include "engine/sd/abstract/qxsdAbstractDatabase.h"
#include "engine/sd/descriptors/qxsdDataDictionary.h"
#include "engine/sd/descriptors/qxsdFieldsDescriptor.h"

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
        if (cursor != nullptr) {
            dsAbstractCursor = cursor;
            ds_Dictionary = cursor->_Dictionary();
            dsTableDescriptor = cursor->TableDescriptor();
            dsFieldsDescriptor = dsTableDescriptor->FieldsDescriptor();
            int32_t recRev = -1;
            dsRecRevField = dsFieldsDescriptor->HasRecRevField(recRev);
        }
        if (code == 0) {
            idIndexName = idResolveIndexName(idFieldsIndex, idFieldsIndex ? idIndexFieldNames
                                                                          : (idDefaultIndex
                                                                                 ? std::u16string()
                                                                                 : idIndexName));
            dsInternalState.Include(disIndexInvalid);
            return;
        }
        if ((code == qxeDatabaseReadOnly || code == qxeTableReadOnly) && !tbReadOnly) {
            ReleaseAbstractCursor();
            tbReadOnly = true;
            continue;
        }
        dsRaise(this, code);
    }
}

bool TqxTable::GetCanModify() {
    TqxDatabase* database = Active() ? Database() : nullptr;
    return Active() && !tbReadOnly && database != nullptr && !database->ReadOnly();
}

bool TqxTable::Exists() {
    if (Active())
        return true;
    if (tbTableName.empty())
        return false;
    try {
        TqxDatabase* database = Database();
        return database != nullptr && database->Exists() &&
               database->TableExists(qxdbTableNameWithoutExtension(tbTableName), tbPassword);
    } catch (...) {
        return false;
    }
}

void TqxTable::SetTableName(std::u16string_view aValue) {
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
    dsInternalWriteOnly = aValue;
}
