// Qt's own texts in Polish: its file, print and message dialogs speak the
// program's language whatever the machine's locale.
#pragma once

#include <memory>

class QTranslator;

// The system's Polish translation of Qt's base module (qtbase_pl.qm in Qt's
// translations folder), installed on the application for the life of the
// returned object; null, with a line in the log, when the system has none:
// the dialogs then speak English and the program runs all the same. The
// application object must exist.
std::unique_ptr<QTranslator> zaladuj_tlumaczenie_qt();
