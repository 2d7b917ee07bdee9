// Building the program's table files from their descriptions
// (opisy_tabel.h) through the table component: the card tables empty, the
// dictionaries filled from their seed rows. The program's start calls this
// when the files are missing.
//
// Every table gets the Polish locale (0x0415): its texts are stored in code
// page 1250.
#pragma once

#include <string>

class TqxDatabase;

// The eleven card tables of tabele_karty, empty, in the folder of aBaza
// (replacing tables of the same names).
void UtworzTabeleKarty(TqxDatabase& aBaza);

// The ten dictionaries of tabele_slownikow in the folder of aBaza, each
// filled with the rows of "<table name without .dat>.csv" in
// aKatalogWzorcow (UTF-8, a header line of the table's columns, comma
// separated, quoted where a value holds a comma, a quote or a line end; an
// empty integer is null). A file that is missing or does not fit its table
// (another header, a value that is no integer, a text longer than its column
// or outside code page 1250) stops the build with an EqxDatabaseError naming
// the table, the column and the row; a value is never cut.
void UtworzSlowniki(TqxDatabase& aBaza, const std::u16string& aKatalogWzorcow);
