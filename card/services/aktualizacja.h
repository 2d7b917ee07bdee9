// The update check's ground work: the version list of the update server and
// its objects, version numbers, the downloads, the connection check and
// starting a program. The check and the installer that use them belong to
// the main window (card/karta/karta_aktualizacja.cpp).
//
// Everything the update server sends is untrusted: a package's name, the
// local folder and the web address are checked before they name a file or
// are opened, and a download counts only when it was answered with status
// 200 and its whole announced length.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One object of the version list.
struct Tobiekt_aktualizacji {
    std::u16string nazwa;             // the first field of its line
    int32_t wersja_serwer = 0;        // the server's version as a number
    std::u16string wersja_serwer_txt; // the server's version as written
    int32_t wersja_lokalna = 0;       // the installed version as a number
    int32_t typ = 0;                  // install kind, 0 to 4
    std::u16string plik;              // the package's file name on the server
    std::u16string www;               // a web page to open instead of installing
    std::u16string obiekt;            // the installed file the object stands for
    std::u16string lokalnie;          // folder below the program folder
    bool zrobione = false;            // up to date
    bool pobrane = false;             // installed in this run
};

// The objects of the last version list read, in its order.
extern std::vector<Tobiekt_aktualizacji> lista_aktualizacji;

// A version text or number that is not well formed.
class EWersja : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "a.b.c.d" -> a*1000 + b*100 + c*10 + d. Each part is a decimal integer
// (digits only, at least one); a part or a result outside 0..2^31-1 raises
// EWersja, as does anything else that is not four such parts.
int32_t wersja_na_liczbe(std::u16string_view wersja);
// n -> "n/1000.(n mod 1000)/100.(n mod 100)/10.n mod 10".
std::u16string liczba_na_wersje(int32_t liczba);

// The objects of a version list: the first line is ignored; each later line
// is name ":" version ";" and four fields label ":" value ";" (kind, package,
// web address, local folder). Labels are not read; blanks before the version
// and each value are skipped. A line that does not have this form, or whose
// version or kind is not a number, is skipped. zrobione and pobrane are false.
std::vector<Tobiekt_aktualizacji> czytaj_liste_aktualizacji(std::u16string_view tekst);

// A package name the server may give: a bare, non-empty file name (no "/",
// "\", "..", drive or NUL).
bool poprawna_nazwa_pakietu(std::u16string_view plik);
// A local folder the server may give: relative, without a ".." part or NUL
// (empty: the program folder itself).
bool poprawny_folder_lokalny(std::u16string_view lokalnie);
// A web address the installer may open: http:// or https:// (in any case)
// with a host.
bool poprawny_adres_www(std::u16string_view www);

// Run after every piece of a download (the window's pending messages);
// nothing when empty.
extern std::function<void()> obsluga_komunikatow;

// The body of the address as text, each line ended by a line feed. The body
// is read as UTF-8, or as code page 1250 when it is not valid UTF-8. Empty
// when the address cannot be reached, answers anything but 200, or sends less
// than it announced.
std::u16string pobierz_tekst(const std::string& adres);
// Writes the body of the address to plik, creating its missing folders. The
// body goes to plik + ".part" first and is renamed to plik only when the
// answer was 200 with its whole announced length; false (and no plik, no
// part file) otherwise.
bool pobierz_plik(const std::string& adres, const std::string& plik);

// Whether a TCP connection to the address's host and port (80 for http, 443
// for https unless the address names one) can be made within the time.
bool polaczenie_dostepne(const std::string& adres,
                         std::chrono::milliseconds czas = std::chrono::seconds(5));

// Starts program with the arguments, each its own entry of the argument
// vector (argv[0] is the program), without a shell. With czekaj the call
// returns when the program has ended, else at once. False when it could not
// be started (which the installer ignores).
bool uruchom_program(const std::string& program, const std::vector<std::string>& argumenty,
                     bool czekaj);

// The single-instance lock of the program: an flock on the file
// "ZORVIK_2015_dziala" in the user's runtime folder ($XDG_RUNTIME_DIR, else a
// folder of the user's own in the temporary folder). The running program
// holds it; the updater waits for it before it replaces anything.
std::string plik_blokady_programu();
// Takes the lock: the descriptor that holds it, or -1 when another process
// holds it (without czekaj) or the file cannot be opened. With czekaj the
// call blocks until the lock is free.
int zablokuj_program(bool czekaj);
// Releases a lock taken by zablokuj_program.
void odblokuj_program(int blokada);
