// The update check at every start and the installer of what it found newer
// (the objects of the update server's version list, see
// card/services/aktualizacja.h).
//
// The installer trusts nothing from the network: a package is downloaded to
// a temporary name, counts only when it came whole with status 200, is opened
// as an archive with its CRC checked and unpacked, by the members' bare
// names, into a staging folder; only then are the target files replaced, by
// renaming over them. An object that fails keeps its files and its recorded
// version, is reported once, and the start goes on.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QUrl;
class Tf_karta;

// The update server's production folder (ending in "/"); its test folder is
// this + "test/". By default the local update stand-in.
QString serwer_aktualizacji();
void ustaw_serwer_aktualizacji(const QString& adres);
// The folder the program uses: the test folder when tryb_testowy.
QString adres_bazowy_aktualizacji();

// What the check and the installer do through the desktop and the system;
// tests record them.
struct TUslugiAktualizacji {
    // The desktop's "open" of a web address.
    std::function<bool(const QUrl&)> otworz;
    // Starting a program (uruchom_program).
    std::function<bool(const std::string&, const std::vector<std::string>&, bool)> uruchom;
    // Ending the application.
    std::function<void()> zakoncz;
};
TUslugiAktualizacji& uslugi_aktualizacji();
// Back to the system's own.
void domyslne_uslugi_aktualizacji();

// The path of the program file as the updater is told it.
QString plik_programu();

// The installed version of the objects of kind aRodzaj in "s_wersje.dat":
// the first column of the select on the data module's Query2; "0.0.0.0"
// when there is no data module or the query fails or finds nothing.
QString wersja_slownika(Tf_karta& okno, const QString& aRodzaj);
// The statement that records version aWersja for kind aRodzaj in
// "s_wersje.dat", both as SQL literals (apostrophes doubled).
QString polecenie_wersji(const QString& aRodzaj, const QString& aWersja);

// Steps 1 to 7 of the check against the version list at adres_listy: true
// when nothing has to be installed (or the server did not answer, then
// serwer_dostepny is false), false when some object is newer.
bool sprawdz_aktualizacje(Tf_karta& okno, const QString& adres_listy);
// Installs the newer objects of lista_aktualizacji from the folder at
// adres_bazowy, after asking. The data module's two engine chains are closed
// while files are replaced and opened again on every way out but the
// hand-over to the updater or to a web page. A new card table structure
// (kind 3) keeps the card in "tmp/dane_tmp.saj" and reads it back into the
// new tables; when that fails the previous tables are put back from it.
void instaluj_aktualizacje(Tf_karta& okno, const QString& adres_bazowy);
