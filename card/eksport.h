// The card-file writer's archive steps, shared by the save and the
// installer: the eleven card tables into one card file, never destroying the
// previous file on a failure.
#pragma once

#include <QString>

class TqxpFileSystem;

// The eleven card tables of folder aKatalog (ending in "/"), in tabele_karty
// order by bare name at the default level, into card file aPlik. The archive
// is written into a new file beside aPlik, checked to hold exactly the
// eleven members, each read back against its CRC, and only then renamed
// over aPlik, with the folder synced. On any failure it raises and aPlik is
// as it was; the new file is removed. The table files must be complete and
// free (the card chain's server engine closed).
void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik, TqxpFileSystem& aPliki);
void zapisz_archiwum_karty(const QString& aKatalog, const QString& aPlik);

class Tf_dane;
class Tf_karta;

// The card file a save writes for name aNazwa in folder aFolder: the name
// with its extension replaced by (or given) ".saj". Empty for a name with
// "*" or a blank one, which the save refuses.
QString plik_zapisu(const QString& aFolder, const QString& aNazwa);

// The save of the card into aPlik: the eight card tables closed, the version
// rows written from the about box, the card chain's server engine closed,
// the archive steps, and the engine and the tables opened again on every
// path. On success F_wczytany_plik, the caption and F_zapisane follow and
// true is returned; on a failure the warning is shown, aPlik is as it was
// and false is returned.
bool zapisz_karte(Tf_karta& aOkno, Tf_dane& aDane, const QString& aPlik);
