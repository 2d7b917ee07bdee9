#include "card/katalogi.h"

QString katalog_programu;
QString katalog_danych;
QString katalog_slownikow;
bool przerwij = false;
bool serwer_dostepny = false;
bool tryb_testowy = false;

void ustaw_katalogi(const QString& folder_programu) {
    katalog_programu = folder_programu;
    if (!katalog_programu.endsWith(u'/'))
        katalog_programu += u'/';
    katalog_danych = katalog_programu + QStringLiteral("dane/");
    katalog_slownikow = katalog_programu + QStringLiteral("dane stale/");
}
