// The program's folders: process-wide, set when the main window is created,
// with "/" between folders and at the end.
#pragma once

#include <QString>

// The folder of the program file.
extern QString katalog_programu;
// The card folder: katalog_programu + "dane/".
extern QString katalog_danych;
// The dictionary folder: katalog_programu + "dane stale/".
extern QString katalog_slownikow;

// Sets the three folders from the program's folder ("/" is appended when it
// does not end in one).
void ustaw_katalogi(const QString& folder_programu);
