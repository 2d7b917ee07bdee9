/*
 * Loads Qt's Polish texts from Qt's own translations folder and hands the installed translator to
 * the caller.
 */
#include "card/tlumaczenie_qt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

std::unique_ptr<QTranslator> zaladuj_tlumaczenie_qt() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto tlumaczenie = std::make_unique<QTranslator>();
    // Installing is tried only after a successful load; if either fails, the unique_ptr frees the
    // translator.
    if (!tlumaczenie->load(QStringLiteral("qtbase_pl"), folder) ||
        !QCoreApplication::installTranslator(tlumaczenie.get())) {
        qWarning("ZORVIK: Qt's Polish translation qtbase_pl.qm is not in %s",
                 qUtf8Printable(folder));
        return nullptr;
    }
    // The translator's own destructor takes it off the application.
    return tlumaczenie;
}
