/*
 * Fills a program folder that has no settings file, and can also restore missing card tables
 * alone. The tables are built as a full set in a scratch folder, through a database session opened
 * just for that, and only then copied to where they are missing. Each copy goes through one helper
 * that leaves existing files as they are, so a repeated run adds just what is lacking. The
 * settings are written after all else, because their presence turns the next run into a no-op.
 */
#include "card/pierwszy_start.h"

#include "card/katalogi.h"
#include "card/tabele/stale.h"
#include "card/tabele/tabele_programu.h"
#include "card/ustawienia.h"
#include "engine/all/qxseAutoComponent.h"
#include "engine/db/qxdbBase.h"
#include "platform/ini/qxpIniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

// The seed rows and the help document, compiled in (card/CMakeLists.txt).
const QString kWzorce = QStringLiteral(":/data/dictionaries/");
const QString kPomoc = QStringLiteral(":/card/pomoc/zorvik.chm");

void kopiuj(const QString& aZ, const QString& aDo) {
    if (QFileInfo::exists(aDo))
        return;
    // Beside the target first, then renamed: a file is whole or missing.
    const QString tymczasowy = aDo + QStringLiteral(".nowy");
    // QFile::copy refuses to overwrite, so a temporary file left by an interrupted run would block
    // this one.
    QFile::remove(tymczasowy);
    // Files copied out of the compiled-in resources come out read-only, so the owner is given the
    // right to write before the file gets its final name.
    if (!QFile::copy(aZ, tymczasowy) ||
        !QFile::setPermissions(tymczasowy, QFile::ReadOwner | QFile::WriteOwner |
                                               QFile::ReadGroup | QFile::ReadOther) ||
        !QFile::rename(tymczasowy, aDo)) {
        QFile::remove(tymczasowy);
        throw std::runtime_error("nie można utworzyć pliku " + aDo.toStdString());
    }
}

// The tables the builders make, in a scratch folder, copied where missing.
void tabele(const QString& aKatalog, bool aSlowniki) {
    QDir().mkpath(aKatalog);
    // One missing table is enough to build the whole set; kopiuj then skips those already there.
    // The names are appended directly, so aKatalog has to end with a separator.
    bool brak = false;
    for (std::u16string_view plik : aSlowniki ? std::vector<std::u16string_view>(
                                                    tabele_slownikow.begin(), tabele_slownikow.end())
                                              : std::vector<std::u16string_view>(
                                                    tabele_karty.begin(), tabele_karty.end()))
        brak = brak || !QFileInfo::exists(aKatalog + QString::fromUtf16(plik.data(), qsizetype(plik.size())));
    if (!brak)
        return;
    // Both folders are deleted with their contents when the function is left, by an exception too.
    QTemporaryDir roboczy(katalog_programu + QStringLiteral(".tabele-XXXXXX"));
    QTemporaryDir wzorce;
    if (!roboczy.isValid() || !wzorce.isValid())
        throw std::runtime_error("nie można utworzyć folderu roboczego");
    if (aSlowniki)
        for (const QString& plik : QDir(kWzorce).entryList({QStringLiteral("*.csv")}, QDir::Files))
            kopiuj(kWzorce + plik, wzorce.path() + u'/' + plik);
    {
        TqxOwnedComponent<TqxComponent_BCB> w(new TqxComponent_BCB(nullptr));
        new TqxseAllEngines(w.get());
        TqxStateComponent* sql = qxseCreateSqlEngine(w.get(), u"sql");
        TqxBaseServerEngine* serwer = qxseCreateServerEngine(w.get(), u"serwer", sql);
        auto* sesja = new TqxSession(w.get());
        sesja->SetServerEngine(serwer);
        auto* baza = new TqxDatabase(w.get());
        baza->SetSession(sesja);
        // The builders work in the scratch folder, so a failure halfway leaves no partial table in
        // aKatalog.
        baza->SetAliasPath((roboczy.path() + u'/').toStdU16String());
        if (aSlowniki)
            UtworzSlowniki(*baza, wzorce.path().toStdU16String());
        else
            UtworzTabeleKarty(*baza);
        // Closed from the database down to the SQL engine, before the copying below reads the
        // table files.
        baza->Close();
        sesja->Close();
        serwer->Close();
        sql->Close();
    }
    const QDir zrobione(roboczy.path());
    for (const QString& plik : zrobione.entryList({QStringLiteral("*.dat")}, QDir::Files))
        kopiuj(zrobione.filePath(plik), aKatalog + plik);
}

} // namespace

bool pierwszy_start() {
    const QString ini = katalog_programu + QStringLiteral("zorvik.ini");
    if (QFileInfo::exists(ini))
        return false;
    tabele(katalog_danych, false);
    tabele(katalog_slownikow, true);
    kopiuj(kPomoc, katalog_programu + QStringLiteral("zorvik.chm"));
    // The settings last: their presence says the folder is whole.
    TqxpIniFile ustawienia = otworz_ustawienia();
    ustawienia.WriteString(u"Dane", u"Plik", QString());
    ustawienia.WriteString(u"Font", u"Name", QStringLiteral("Arial"));
    ustawienia.WriteInteger(u"Font", u"Size", 12);
    ustawienia.WriteString(u"pomoc", u"wersja", QString::fromLatin1(kWersjaPomocy));
    ustawienia.WriteString(u"pomoc", u"Obiekt", katalog_programu + QStringLiteral("zorvik.chm"));
    // An exception in any step above leaves before this point, and the next start then goes
    // through the steps again.
    ustawienia.UpdateFile();
    return true;
}

void uzupelnij_tabele_karty() {
    tabele(katalog_danych, false);
}
