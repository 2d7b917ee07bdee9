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
