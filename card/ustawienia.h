// The settings file "zorvik.ini" in the program folder: the card file last
// used ([Dane]), the program font ([Font]), the main window's geometry
// ([Widok], see Tf_karta::wczytaj_ustawienia) and one section per update
// object, named by the object, with its installed version and its path.
//
// The file is written in UTF-8; one that is not valid UTF-8 was written by an
// earlier version of the program and is read in code page 1250.
#pragma once

#include "platform/ini/qxpIniFile.h"

#include <QString>

// katalog_programu + "zorvik.ini".
QString plik_ustawien();
// The settings file as it is on disk (empty when it is missing).
TqxpIniFile otworz_ustawienia();

// What the settings file says of an update object.
struct TWersjaObiektu {
    QString wersja; // four dot-separated numbers, "0.0.0.0" when unknown
    QString Obiekt; // the object's path on disk, empty when unknown
};
TWersjaObiektu wczytaj_wersje_obiektu(const QString& obiekt);
// Records an installed object; raises EqxpIniFileError when the file cannot
// be written or the object's name cannot be a section name.
void zapisz_wersje_obiektu(const QString& obiekt, const TWersjaObiektu& wersja);
