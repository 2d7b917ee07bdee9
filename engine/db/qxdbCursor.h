// The cursor component: the state component each engine data set owns, which
// links the data set to its database component. Because it depends on the
// database, the state machine opens session and database before the data
// set's engine cursor, and stopping the database stops it, which closes the
// data set (ShutdownFromCursor).
#pragma once

#include "engine/db/qxdbBase.h"

class TqxDataset;

class TqxCursor : public TqxDataAccessStateComponent {
    QX_CLASS(TqxCursor, TqxDataAccessStateComponent)
public:
    // A component without owner, for aDataSet.
    explicit TqxCursor(TqxDataset* aDataSet);
    // A cursor component of no data set (the class registry's form).
    explicit TqxCursor(TqxComponent_BCB*) : TqxCursor(static_cast<TqxDataset*>(nullptr)) {}
    ~TqxCursor() override;
    void BeforeDestruction() override;

    TqxDataset* DataSet() const { return crDataSet; }
    TqxDatabase* Database() const { return crDatabase; }
    // Needs an inactive component; moves the dependency to the new database.
    void SetDatabase(TqxDatabase* aValue);
    // Passes the data set's effective time-out to its open engine cursor.
    virtual void crTimeoutChanged();

    bool DependsOn(TqxComponent* aComponent) const override;
    void ProcessNotification(TqxComponent* aSender, uint8_t aNotification,
                             const void* aData) override;
    // The data set must be closed first.
    void CheckInactive() override;

protected:
    // Resolves the data set's alias; "DataSet cannot open its database"
    // without a database.
    void DoInitialize() override;
    // Closes the data set.
    void DoStop() override;

private:
    TqxDataset* crDataSet;
    TqxDatabase* crDatabase = nullptr;
};

inline constexpr char16_t qxSDataSetCannotOpenDatabase[] = u"DataSet cannot open its database";
