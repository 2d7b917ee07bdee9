/*
 * Keeps each object's version data in a section of the program's INI file, which is opened anew
 * for every read and write.
 */
#include "card/ustawienia.h"

#include "card/katalogi.h"
#include "engine/ll/text/qxllWideString.h"

#include <string_view>

QString plik_ustawien() {
    // The name is appended directly, so katalog_programu must end with its separator.
    return katalog_programu + QStringLiteral("zorvik.ini");
}

TqxpIniFile otworz_ustawienia() {
    return TqxpIniFile::Open(plik_ustawien(), [](QByteArrayView bytes) {
        return QString::fromStdU16String(qxStringToWideString(
            std::string_view(bytes.data(), static_cast<size_t>(bytes.size())), 1250));
    });
}

TWersjaObiektu wczytaj_wersje_obiektu(const QString& obiekt) {
    const TqxpIniFile ini = otworz_ustawienia();
    // A missing version reads as 0.0.0.0.
    return {ini.ReadString(obiekt, u"wersja", QStringLiteral("0.0.0.0")),
            ini.ReadString(obiekt, u"Obiekt", QString())};
}

void zapisz_wersje_obiektu(const QString& obiekt, const TWersjaObiektu& wersja) {
    TqxpIniFile ini = otworz_ustawienia();
    ini.WriteString(obiekt, u"wersja", wersja.wersja);
    ini.WriteString(obiekt, u"Obiekt", wersja.Obiekt);
    // Called once, after both values are set.
    ini.UpdateFile();
}
