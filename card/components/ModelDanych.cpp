/*
 * Serves a data set to Qt views as cached text. A cell request goes from data() to wartosc(),
 * which splits the row number into a block and an offset, and blok() moves the cursor to read a
 * block that is not cached yet. The link listens to the data set: outside the model's own reads, a
 * change drops the cache and a scroll only forgets the cursor position. Reading happens inside
 * const methods, so the cache and the reading flag are mutable.
 */
#include "card/components/ModelDanych.h"

#include "engine/db/dataset/qxdsDataLink.h"
#include "engine/db/qxdbDataset.h"

namespace {

// Rows read at a time: a screen or two of a grid.
constexpr int kBlok = 64;

void zwolnij(TqxDataSource* aZrodlo) {
    TqxOwnedComponent<TqxDataSource> wlasny(aZrodlo);
}

QString tekst(const std::u16string& aTekst) {
    return QString::fromUtf16(aTekst.data(), qsizetype(aTekst.size()));
}

std::u16string nazwa(const QString& aNazwa) {
    return aNazwa.toStdU16String();
}

} // namespace

// The model's link to its data set: every change but its own moves forgets
// what was read.
class TModelDanych::TLacze : public TqxDataLink {
public:
    explicit TLacze(TModelDanych& aModel) : model_(aModel) {}

protected:
    void ActiveChanged() override { zmiana(); }
    void DataSetChanged() override { zmiana(); }
    void LayoutChanged() override { zmiana(); }
    // A move shows the same rows, from another position.
    void DataSetScrolled(int) override {
        // Cached rows stay valid after an outside move, but the next uncached block must be sought
        // from the first row.
        if (!model_.czyta_)
            model_.pozycja_ = -1;
    }
    void RecordChanged(TqxField*) override { zmiana(); }

private:
    void zmiana() {
        // A reset during blok() would clear bloki_ while it still fills a vector inside that map.
        if (!model_.czyta_)
            model_.odswiez();
    }
    TModelDanych& model_;
};

TModelDanych::TModelDanych(TqxDataset& aDane, std::vector<TKolumna> aKolumny, QObject* aParent,
                           QStringList aPola)
    : QAbstractTableModel(aParent), dane_(aDane), kolumny_(std::move(aKolumny)),
      zrodlo_(new TqxDataSource(nullptr), zwolnij), lacze_(std::make_unique<TLacze>(*this)) {
    for (const TKolumna& kolumna : kolumny_)
        pola_.append(kolumna.pole);
    for (const QString& pole : aPola)
        if (!pola_.contains(pole, Qt::CaseInsensitive))
            pola_.append(pole);
    // The link is connected last, with pola_ complete, because its events call back into the
    // model.
    zrodlo_->SetDataSet(&dane_);
    lacze_->SetDataSource(zrodlo_.get());
}

TModelDanych::~TModelDanych() {
    // The link lets go first, so that detaching the data set is not reported to a model being
    // destroyed.
    lacze_->SetDataSource(nullptr);
    zrodlo_->SetDataSet(nullptr);
}

void TModelDanych::odswiez() {
    beginResetModel();
    wierszy_ = -1;
    pozycja_ = -1;
    bloki_.clear();
    endResetModel();
}

int TModelDanych::rowCount(const QModelIndex& aParent) const {
    if (aParent.isValid() || !dane_.Active())
        return 0;
    // A negative record count is stored as 0, since -1 in wierszy_ means not counted yet.
    if (wierszy_ < 0)
        wierszy_ = std::max(dane_.RecordCount(), 0);
    return wierszy_;
}

int TModelDanych::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : int(kolumny_.size());
}

const std::vector<QStringList>& TModelDanych::blok(int aBlok) const {
    if (const auto at = bloki_.find(aBlok); at != bloki_.end())
        return at->second;
    // Map nodes do not move, so this reference survives the insertion of other blocks; odswiez()
    // ends its life.
    std::vector<QStringList>& wiersze = bloki_[aBlok];
    czyta_ = true;
    try {
        // A block after the one read last continues where it stopped; any
        // other is sought from the first row.
        const int od = aBlok * kBlok;
        // Block 2 starts at row 128: if block 1 left the cursor there, reading simply goes on,
        // otherwise it takes First() and MoveBy(128).
        if (aBlok == 0 || pozycja_ != od) {
            dane_.First();
            // Short of the block the data set ends: the block is empty.
            if (od > 0)
                dane_.MoveBy(od);
        }
        {
            std::vector<TqxField*> pola;
            // A field that is not found stays in the list as null and yields empty text, which
            // keeps the positions in a row equal to those in pola_.
            for (const QString& pole : pola_)
                pola.push_back(dane_.FindField(nazwa(pole)));
            for (int i = 0; i < kBlok && !dane_.Eof(); ++i, dane_.Next()) {
                QStringList wiersz;
                for (TqxField* pole : pola)
                    wiersz.append(pole && !pole->IsNull() ? tekst(pole->AsString()) : QString());
                wiersze.push_back(std::move(wiersz));
            }
            pozycja_ = dane_.Eof() ? -1 : od + int(wiersze.size());
        }
    } catch (...) {
        czyta_ = false;
        pozycja_ = -1;
        // Without this, the partly filled block would be taken for a cached one on the next
        // request.
        bloki_.erase(aBlok);
        throw;
    }
    czyta_ = false;
    return wiersze;
}

QString TModelDanych::wartosc(int aWiersz, const QString& aPole) const {
    const int kolumna = int(pola_.indexOf(aPole, 0));
    if (aWiersz < 0 || aWiersz >= rowCount() || kolumna < 0)
        return QString();
    // Row 130 is offset 2 in block 2. A block can hold fewer rows than the count promised, hence
    // the size check below.
    const std::vector<QStringList>& wiersze = blok(aWiersz / kBlok);
    const size_t w = size_t(aWiersz % kBlok);
    return w < wiersze.size() ? wiersze[w].value(kolumna) : QString();
}

QVariant TModelDanych::data(const QModelIndex& aIndex, int aRole) const {
    if (aRole != Qt::DisplayRole || !aIndex.isValid() || aIndex.column() >= columnCount())
        return QVariant();
    return wartosc(aIndex.row(), kolumny_[size_t(aIndex.column())].pole);
}

QVariant TModelDanych::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aRole != Qt::DisplayRole)
        return QVariant();
    if (aOrientation == Qt::Horizontal)
        return aSection >= 0 && aSection < columnCount()
                   ? QVariant(kolumny_[size_t(aSection)].tytul)
                   : QVariant();
    return QVariant();
}
