/*
 * Holds the process-wide folders and flags, where ustaw_katalogi derives the paths from one folder
 * that folder_programu then returns in place of the application's directory.
 */
#include "card/katalogi.h"

#include <QCoreApplication>

QString katalog_programu;
QString katalog_danych;
QString katalog_slownikow;
bool przerwij = false;
bool serwer_dostepny = false;
bool tryb_testowy = false;

namespace {
QString& folder_ustawiony() {
    // Created on first use, so it is ready even for a call made during static initialisation.
    static QString folder;
    return folder;
}
} // namespace

QString folder_programu() {
    const QString& folder = folder_ustawiony();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void ustaw_katalogi(const QString& folder_programu) {
    folder_ustawiony() = folder_programu;
    katalog_programu = folder_programu;
    if (!katalog_programu.endsWith(u'/'))
        katalog_programu += u'/';
    katalog_danych = katalog_programu + QStringLiteral("dane/");
    katalog_slownikow = katalog_programu + QStringLiteral("dane stale/");
}
