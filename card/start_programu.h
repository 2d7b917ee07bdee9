// The program's start routine, run by its entry: the single-instance rule,
// the windows and the data module made, the first showing of the main
// window, the message loop. Tests run it as the entry does.
#pragma once

#include <QStringList>

// aParametry: the command line, the program file first. A second start
// while the first runs ends at once, without a window or a message. The
// single-instance lock is held until the message loop ends. SIGINT and
// SIGTERM close the main window as the menu "Koniec" does. The environment
// may name the central service (ZORVIK_USLUGA) and the update server
// (ZORVIK_AKTUALIZACJE) instead of the loopback stand-ins. Qt's Polish
// translation is loaded for the run (zaladuj_tlumaczenie_qt). Always 0.
int start_programu(const QStringList& aParametry);
