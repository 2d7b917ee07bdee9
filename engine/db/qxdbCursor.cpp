/*
 * Ties a data set to its database by turning the state component's hooks into calls on the data
 * set. SetDatabase, BeforeDestruction and the going-away notice keep crDatabase in step with the
 * database's list of cursors. A cursor without a data set passes through the same steps, minus
 * those calls.
 */
#include "engine/db/qxdbCursor.h"

#include "engine/db/qxdbDataset.h"

TqxCursor::TqxCursor(TqxDataset* aDataSet)
    : TqxDataAccessStateComponent(nullptr), crDataSet(aDataSet) {}

TqxCursor::~TqxCursor() = default;

void TqxCursor::BeforeDestruction() {
    Close();
    // The member is cleared before the old database is told, so code called from there already
    // finds no database here.
    if (TqxDatabase* old = std::exchange(crDatabase, nullptr)) {
        old->dbRemoveCursor(this);
        UnlinkComponents(old);
    }
    TqxDataAccessStateComponent::BeforeDestruction();
}

void TqxCursor::SetDatabase(TqxDatabase* aValue) {
    if (aValue == crDatabase)
        return;
    CheckInactive();
    if (TqxDatabase* old = std::exchange(crDatabase, nullptr)) {
        old->dbRemoveCursor(this);
        UnlinkComponents(old);
    }
    // A database that is being destroyed counts as none, so no link to it is made.
    if (aValue && !aValue->IsDestroying()) {
        crDatabase = aValue;
        LinkComponents(aValue);
        aValue->dbAddCursor(this, crDataSet ? crDataSet->dsListKind() : dlkDataSet);
    }
}

void TqxCursor::crTimeoutChanged() {
    if (crDataSet)
        crDataSet->TimeoutChanged();
}

bool TqxCursor::DependsOn(TqxComponent* aComponent) const {
    return aComponent != nullptr && aComponent == crDatabase;
}

void TqxCursor::ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                                    const void* aData) {
    if (aNotification == qxcnGoingAway && aSender != nullptr && aSender == crDatabase) {
        Close();
        crDatabase->dbRemoveCursor(this);
        crDatabase = nullptr;
    }
    TqxDataAccessStateComponent::ProcessNotification(aSender, aNotification, aData);
}

void TqxCursor::CheckInactive() {
    if (crDataSet)
        crDataSet->CursorChanging();
    TqxDataAccessStateComponent::CheckInactive();
}

void TqxCursor::DoInitialize() {
    // Comes before the test for null, so a database set while the alias is resolved still counts.
    if (crDataSet)
        crDataSet->ResolveAlias();
    if (crDatabase == nullptr)
        qxcRaiseMsg(qxSDataSetCannotOpenDatabase);
    TqxDataAccessStateComponent::DoInitialize();
}

void TqxCursor::DoStop() {
    TqxDataAccessStateComponent::DoStop();
    if (crDataSet)
        crDataSet->ShutdownFromCursor();
}
