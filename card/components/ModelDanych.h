// A read-only table model over a data set, for the program's grids bound to
// the data module's dictionary queries: the columns it is given (a field of
// the data set each, with its title), the rows the data set shows, read as
// the view asks for them, a block of rows at a time. A change of the data
// set (opened, closed, filtered, refreshed) is followed by a reset.
//
// Reading moves the data set's cursor; nothing else of the program moves
// the cursors of these queries.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TqxDataSource;
class TqxDataset;

class TModelDanych : public QAbstractTableModel {
    Q_OBJECT

public:
    // A shown column: the field's name and the column's title.
    struct TKolumna {
        QString pole;
        QString tytul;
    };

    // aPola: every field a row keeps (the shown ones are taken also when
    // not named).
    TModelDanych(TqxDataset& aDane, std::vector<TKolumna> aKolumny, QObject* aParent,
                 QStringList aPola = {});
    ~TModelDanych() override;

    int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& aParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation,
                        int aRole = Qt::DisplayRole) const override;

    // The text of field aPole (one the row keeps) of row aWiersz; empty for
    // a null, a row outside the data set or an unknown field.
    QString wartosc(int aWiersz, const QString& aPole) const;
    // Forgets what was read: the next question reads the data set again.
    void odswiez();

private:
    class TLacze;
    // The rows of block aBlok, read from the data set.
    const std::vector<QStringList>& blok(int aBlok) const;

    TqxDataset& dane_;
    std::vector<TKolumna> kolumny_;
    // The fields a row keeps, the shown columns first.
    QStringList pola_;
    std::unique_ptr<TqxDataSource, void (*)(TqxDataSource*)> zrodlo_;
    std::unique_ptr<TLacze> lacze_;
    // Read lazily: the row count (-1 not yet known) and the blocks of rows.
    mutable int wierszy_ = -1;
    mutable std::map<int, std::vector<QStringList>> bloki_;
    // The row the data set stands on after the block read last; -1 when
    // unknown.
    mutable int pozycja_ = -1;
    // The model moves the data set: its own events change nothing.
    mutable bool czyta_ = false;
};
