// The program's folders and its other process-wide values. The folders are
// set when the main window is created, with "/" between folders and at the
// end.
#pragma once

#include <QString>

// The folder of the program file.
extern QString katalog_programu;
// The card folder: katalog_programu + "dane/".
extern QString katalog_danych;
// The dictionary folder: katalog_programu + "dane stale/".
extern QString katalog_slownikow;

// Sets the three folders from the program's folder ("/" is appended when it
// does not end in one); that folder is then the program's folder.
void ustaw_katalogi(const QString& folder_programu);
// The program's folder: the program file's folder, or the one last given to
// ustaw_katalogi (tests lay a program folder out elsewhere).
QString folder_programu();

// The abort flag: cleared before an operation that may be cancelled, set
// when a section fails validation, when the user answers "Wróć" to the store
// question and when the installer ends the program. Callers test it after
// the operation and stop when it is set.
extern bool przerwij;
// The update server answered during the update check at start.
extern bool serwer_dostepny;
// The command line holds the parameter "test" (in any case).
extern bool tryb_testowy;
