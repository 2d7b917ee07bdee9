// The program's first start on a machine: a program folder without
// "zorvik.ini" gets what it lacks before the first showing checks it — the
// eleven empty card tables, the ten dictionaries built from the seed rows
// compiled into the program, the help document, and "zorvik.ini" last. Every
// file that exists is kept, so a start that was interrupted is finished by
// the next one, and a folder with "zorvik.ini" is left to the checks.
#pragma once

#include <QString>

// The help document's version as shipped, written to "zorvik.ini".
inline constexpr const char* kWersjaPomocy = "1.0.0.0";

// Lays out katalog_programu when it has no "zorvik.ini"; true when it did.
// Raises when a file cannot be made (the start then refuses as step 2 says).
bool pierwszy_start();

// Makes every card table missing from katalog_danych anew, empty, as the
// first start does; the others are kept. Raises when one cannot be made.
void uzupelnij_tabele_karty();
